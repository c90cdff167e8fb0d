/*
 * Edits the blur and overlay panels' part of the studio state and turns that state into ffmpeg
 * settings. Areas, points and caption places are kept as fractions of the upright frame, and the
 * blur recipe turns them into pixels only when it is built. The blur recipe takes one of three
 * forms: a graph that moves one area along the points, a single fixed region, or a chain with one
 * link for each area. The overlay recipe either joins one drawtext filter for each caption or
 * fills in the watermark fields. Both start from pictureConfig, and the editing functions change
 * only the state they are given.
 */
#include "features/studio/domain/studio_picture_recipes.h"

#include "features/conversion/public/domain/number_format.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"

#include <QtCore/QSize>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::fixedNumber;

namespace {

// Fractions of the frame: 0.35 + 0.3 ends at 0.65, which leaves 0.35 on the far side, so the
// square is centred. It also stands in for the selected area when the list is empty.
const QRectF kNewBlurRect(0.35, 0.35, 0.3, 0.3);

// Without a probed size: none. ffmpeg turns a picture with a display matrix upright before the
// filters see it, and the areas are drawn over the upright picture.
std::optional<QSize> uprightSize(const StudioState& state) {
  if (!state.info || !state.info->width || !state.info->height || *state.info->width < 1 || *state.info->height < 1)
    return std::nullopt;
  const QSize stored(static_cast<int>(*state.info->width), static_cast<int>(*state.info->height));
  // A quarter turn swaps the sides: 1920x1080 with a rotation of 90 gives 1080x1920. A rotation of
  // -90 leaves a remainder of -90, which is not 0 either, so it swaps them too; 180 does not.
  return state.info->rotation % 180 != 0 ? stored.transposed() : stored;
}

qint64 rounded(double value) { return conversion::roundHalfAway(value); }
// A side in pixels: rounded, made even, at least 2.
qint64 sidePixels(double fraction, qint64 full) { return std::max<qint64>(2, evenDown(std::max<qint64>(0, rounded(fraction * full)))); }
// A left or top edge in pixels. Unlike a side it may be 0, and a negative fraction ends at 0.
qint64 edgePixels(double fraction, qint64 full) { return evenDown(std::max<qint64>(0, rounded(fraction * full))); }
// Pulled back so that the area ends at the frame's edge, never before 0.
qint64 keptInside(qint64 at, qint64 side, qint64 full) { return std::max<qint64>(0, at + side > full ? full - side : at); }

QString n(qint64 value) { return QString::number(value); }

// The blur or pixelation of an area of w x h pixels. boxblur refuses a radius beyond a quarter of
// the smaller side (its half-size colour planes), so a small area gets the largest it takes.
QString blurEffect(const StudioState& state, qint64 w, qint64 h) {
  if (state.blurType == BlurType::pixelate) {
    // Shrinking and then enlarging with the nearest pixel makes the blocks. With strength 10, a
    // 300x120 area goes down to 30x12 and back up. When the block is larger than the area, as with
    // 20 / 30 = 0, the clamp keeps one pixel, because scale reads 0 as the input's own size.
    const qint64 s = std::clamp(state.blurStrength, 4, 30);
    return QStringLiteral("scale=%1:%2,scale=%3:%4:flags=neighbor")
        .arg(n(std::clamp<qint64>(w / s, 1, w)), n(std::clamp<qint64>(h / s, 1, h)), n(w), n(h));
  }
  // For a 100x40 area the limit is 40 / 4 = 10, so a strength of 20 becomes a radius of 10.
  const qint64 radius = std::clamp<qint64>(state.blurStrength, 0, std::min(w, h) / 4);
  return QStringLiteral("boxblur=") + n(radius);
}

// The settings both tools share. Format, codec and crf follow the source's path, or the defaults
// of StudioVideoOut when no file is chosen. The filters touch only the picture, so the sound is
// copied without encoding it again.
ConversionConfig pictureConfig(const StudioState& state) {
  const StudioVideoOut out = state.filePath ? videoOutFor(*state.filePath) : StudioVideoOut{};
  ConversionConfig config;
  config.outputFormat = out.format;
  config.videoCodec = out.codec;
  config.crf = out.crf;
  config.encoderPreset = QStringLiteral("medium");
  config.audioCodec = AudioCodecOption::copy;
  return config;
}

// The graph must name its last output [out]. Explicit maps switch off ffmpeg's own choice of
// streams, so the sound has to be asked for as well; the question mark lets a source without sound
// pass instead of failing.
QStringList graphArgs(const QString& graph) {
  return {QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-map"),
          QStringLiteral("0:a?")};
}

// Works on its own copy, so the caller's list stays as it is. Points with the same time keep their
// order.
QList<BlurKey> sortedKeys(QList<BlurKey> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const BlurKey& a, const BlurKey& b) { return a.ms < b.ms; });
  return keys;
}

// Line feed, carriage return and tab are control characters too, so callers must test for those
// three first if they are to become spaces. Halves of a surrogate pair have a category of their
// own and are kept.
bool isDroppedFromCaption(QChar c) {
  const QChar::Category category = c.category();
  return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

}  // namespace

// ---- blur ----

QRectF blurPrimary(const StudioState& state) {
  if (state.blurRects.isEmpty()) return kNewBlurRect;
  // The index is held to the list, so an outdated selection still gives an existing area.
  return state.blurRects.at(std::clamp<qsizetype>(state.selBlurIndex, 0, state.blurRects.size() - 1));
}

void addBlurRegion(StudioState& state) {
  state.blurRects.append(kNewBlurRect);
  state.selBlurIndex = static_cast<int>(state.blurRects.size() - 1);
}

void removeBlurRegion(StudioState& state, int index) {
  if (state.blurRects.size() <= 1 || index < 0 || index >= state.blurRects.size()) return;
  state.blurRects.removeAt(index);
  // With three areas and index 2 selected, removing any one of them leaves two, and the selection
  // moves to 1.
  if (state.selBlurIndex >= state.blurRects.size()) state.selBlurIndex = static_cast<int>(state.blurRects.size() - 1);
}

// The size is settled before the place, because the furthest allowed left edge is 1 - w. An area
// at 0.9, 0.5 with sides 0.3 and 0.01 becomes 0.3 x 0.02 at 0.7, 0.5.
QRectF clampBlurRect(const QRectF& rect) {
  // A rectangle drawn towards the top or left has negative sides; this swaps its edges so that the
  // clamps see positive ones.
  const QRectF r = rect.normalized();
  const double w = std::clamp(r.width(), kBlurMinSide, 1.0);
  const double h = std::clamp(r.height(), kBlurMinSide, 1.0);
  return QRectF(std::clamp(r.left(), 0.0, 1.0 - w), std::clamp(r.top(), 0.0, 1.0 - h), w, h);
}

void upsertBlurKey(StudioState& state, QPointF centre) {
  const qint64 t = state.blurPos.count();
  const double x = std::clamp(centre.x(), 0.0, 1.0);
  const double y = std::clamp(centre.y(), 0.0, 1.0);
  // The first point in reach wins, which is the earlier one in a sorted list. With points at 1000
  // and 1300 and the playhead at 1150, the point at 1000 is taken.
  const auto near = std::find_if(state.blurKeys.begin(), state.blurKeys.end(),
                                 [t](const BlurKey& key) { return std::abs(key.ms - t) <= kBlurKeySnapMs; });
  // The point takes the playhead's time as well as the new centre, so a point at 1000 pinned again
  // at 1150 now lies at 1150.
  if (near != state.blurKeys.end()) {
    *near = BlurKey{t, x, y};
  } else {
    state.blurKeys.append(BlurKey{t, x, y});
  }
  // An appended point may belong in the middle, and a moved one may have passed a neighbour.
  state.blurKeys = sortedKeys(state.blurKeys);
}

void removeBlurKey(StudioState& state, int index) {
  if (index < 0 || index >= state.blurKeys.size()) return;
  state.blurKeys.removeAt(index);
}

QPointF blurCenterAt(const StudioState& state, qint64 ms) {
  const QList<BlurKey> keys = sortedKeys(state.blurKeys);
  // Without points the area rests where the selected area was drawn.
  if (keys.isEmpty()) return blurPrimary(state).center();
  if (ms <= keys.first().ms) return {keys.first().x, keys.first().y};
  if (ms >= keys.last().ms) return {keys.last().x, keys.last().y};
  for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
    const BlurKey& a = keys.at(i);
    const BlurKey& b = keys.at(i + 1);
    if (a.ms <= ms && ms <= b.ms) {
      // With x = 0.2 at 1000 and x = 0.6 at 3000, the time 1500 gives f = 0.25 and x = 0.3. Two
      // points at the same time would divide by zero, hence the test.
      const double f = b.ms == a.ms ? 0.0 : static_cast<double>(ms - a.ms) / static_cast<double>(b.ms - a.ms);
      return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    }
  }
  return {keys.last().x, keys.last().y};
}

// Only the centre moves; the size is that of the selected area throughout. buildBlurConfig holds
// its edges in the same way, from 0 to the frame less the side.
QRectF blurRectAt(const StudioState& state, qint64 ms) {
  const QRectF primary = blurPrimary(state);
  const double w = primary.width();
  const double h = primary.height();
  const QPointF c = blurCenterAt(state, ms);
  // A centre at 0.95 with a width of 0.3 would start at 0.8 and is pulled back to 0.7. The outer
  // max has the last word, so an area wider than the frame starts at 0.
  const double left = std::max(0.0, std::min(c.x() - w / 2, 1.0 - w));
  const double top = std::max(0.0, std::min(c.y() - h / 2, 1.0 - h));
  return QRectF(left, top, w, h);
}

// Times are in seconds and must ascend, since the tree below compares t with them. The result
// contains commas, so it has to stand in quotes inside a filter graph.
QString blurInterpExpr(const QList<double>& times, const QList<double>& values, double max) {
  const auto v = [](double value) { return fixedNumber(value, 1); };
  const auto s = [](double seconds) { return fixedNumber(seconds, 3); };
  // Entries without a partner in the other list are ignored.
  const qsizetype count = std::min(times.size(), values.size());
  QString body;
  if (count == 0) {
    body = QStringLiteral("0");
  } else if (count == 1) {
    body = v(values.first());
  } else {
    // Piece 0 is before the first point, piece k the stretch from point k-1 to point k, piece
    // `count` after the last point; piece k ends at time k.
    const auto piece = [&](qsizetype k) -> QString {
      if (k == 0) return v(values.first());
      if (k == count) return v(values.last());
      const qsizetype i = k - 1;
      const double d = times.at(i + 1) - times.at(i);
      // A stretch this short would be written as 0.000 with three decimals, and ffmpeg would
      // divide by zero, so the piece jumps to its end value.
      if (d < 0.0005) return v(values.at(i + 1));
      // From 100 at 1 s to 300 at 3 s this is 100+(200)*(t-1)/2, apart from the decimals, which
      // gives 200 at 2 s. The brackets around the difference let it be negative.
      return v(values.at(i)) + QStringLiteral("+(") + v(values.at(i + 1) - values.at(i)) + QStringLiteral(")*(t-") + s(times.at(i)) +
             QStringLiteral(")/") + s(d);
    };
    // Covers pieces lo to hi by halving them. Since mid stays below hi, times.at(mid) is in range
    // even though there is one piece more than there are points. With 300 points the 301 pieces
    // need at most 9 nested ifs.
    const std::function<QString(qsizetype, qsizetype)> node = [&](qsizetype lo, qsizetype hi) -> QString {
      if (lo == hi) return piece(lo);
      const qsizetype mid = lo + (hi - lo) / 2;
      return QStringLiteral("if(lt(t,") + s(times.at(mid)) + QStringLiteral("),") + node(lo, mid) + QLatin1Char(',') +
             node(mid + 1, hi) + QLatin1Char(')');
    };
    body = node(0, count);
  }
  return QStringLiteral("min(") + v(max) + QStringLiteral(",max(0,") + body + QStringLiteral("))");
}

ConversionConfig buildBlurConfig(const StudioState& state) {
  const std::optional<QSize> size = uprightSize(state);
  // An unknown size leaves W and H at 0, which rules out both graph forms below.
  const qint64 W = size ? size->width() : 0;
  const qint64 H = size ? size->height() : 0;
  const QRectF primary = blurPrimary(state);
  const qint64 bw = sidePixels(primary.width(), W);
  const qint64 bh = sidePixels(primary.height(), H);
  ConversionConfig config = pictureConfig(state);

  if (state.blurTracking && !state.blurKeys.isEmpty() && W > 0 && H > 0) {
    QList<double> times, xs, ys;
    for (const BlurKey& key : sortedKeys(state.blurKeys)) {
      times << static_cast<double>(key.ms) / 1000.0;
      // Points mark the centre, while crop and overlay want the left edge: x = 0.5 in 1920 with a
      // side of 576 gives 960 - 288 = 672. The expression may then run from 0 to 1344.
      xs << key.x * static_cast<double>(W) - static_cast<double>(bw) / 2;
      ys << key.y * static_cast<double>(H) - static_cast<double>(bh) / 2;
    }
    const QString X = blurInterpExpr(times, xs, static_cast<double>(std::max<qint64>(0, W - bw)));
    const QString Y = blurInterpExpr(times, ys, static_cast<double>(std::max<qint64>(0, H - bh)));
    // The picture is split because a labelled output can be used only once. Crop and overlay get
    // the same x and y, so the patch lands where it was cut. Crop works out its place for each
    // frame but its size only once, which is why only the place is an expression.
    config.extraArgs = graphArgs(QStringLiteral("[0:v]split[base][t];[t]crop=%1:%2:x='%3':y='%4',%5[b];[base][b]overlay=x='%3':y='%4'[out]")
                                     .arg(n(bw), n(bh), X, Y, blurEffect(state, bw, bh)));
    return config;
  }

  // Tracking without points also ends here, and then only the selected area is hidden, however
  // many there are.
  if (state.blurTracking || state.blurRects.size() < 2 || W < 1 || H < 1) {
    conversion::BlurRegion region;
    // Held inside the frame as the graph forms are: ffmpeg's crop would pull the cut back by
    // itself while the overlay laid it at the asked place, shifting the hidden patch.
    region.x = W > 0 ? keptInside(edgePixels(primary.left(), W), bw, W) : 0;
    region.y = H > 0 ? keptInside(edgePixels(primary.top(), H), bh, H) : 0;
    region.width = bw;
    region.height = bh;
    region.type = state.blurType == BlurType::pixelate ? QStringLiteral("pixelate") : QStringLiteral("blur");
    region.strength = state.blurStrength;
    config.blurRegion = region;
    return config;
  }

  QString graph;
  const qsizetype last = state.blurRects.size() - 1;
  // Each link reads the picture left by the one before: the first turns 0:v into b0, the next b0
  // into b1, and the last ends in out. Where areas overlap, a later one works on pixels that are
  // already hidden. The index in the labels keeps them unique across the graph.
  for (qsizetype i = 0; i <= last; ++i) {
    const QRectF& area = state.blurRects.at(i);
    const qint64 rw = sidePixels(area.width(), W);
    const qint64 rh = sidePixels(area.height(), H);
    const qint64 rx = keptInside(edgePixels(area.left(), W), rw, W);
    const qint64 ry = keptInside(edgePixels(area.top(), H), rh, H);
    const QString in = i == 0 ? QStringLiteral("0:v") : QStringLiteral("b") + n(i - 1);
    const QString out = i == last ? QStringLiteral("out") : QStringLiteral("b") + n(i);
    graph += QStringLiteral("[%1]split[base%2][c%2];[c%2]crop=%3:%4:%5:%6,%7[bl%2];[base%2][bl%2]overlay=%5:%6[%8];")
                 .arg(in, n(i), n(rw), n(rh), n(rx), n(ry), blurEffect(state, rw, rh), out);
  }
  // Drops the semicolon after the last link. At least two links were written, so the text is not
  // empty.
  graph.chop(1);
  config.extraArgs = graphArgs(graph);
  return config;
}

// ---- overlay ----

QString captionDrawnText(const QString& text) {
  QString out;
  out.reserve(std::min<qsizetype>(text.size(), kCaptionMaxChars));
  for (QChar c : text) {
    // Tested before the dropped characters, which include these three. A carriage return followed
    // by a line feed gives two spaces.
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) {
      out += QLatin1Char(' ');
    } else if (!isDroppedFromCaption(c)) {
      out += c;
    }
    if (out.size() >= kCaptionMaxChars) break;
  }
  if (out.size() > kCaptionMaxChars) out.truncate(kCaptionMaxChars);
  // Never half a character drawn.
  if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  return out;
}

// Counts by the same rules as captionDrawnText, so the two must change together. Exactly 500 kept
// characters are not a cut; the 501st is.
bool captionIsCut(const QString& text) {
  qsizetype kept = 0;
  for (QChar c : text) {
    const bool spaced = c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t');
    if ((spaced || !isDroppedFromCaption(c)) && ++kept > kCaptionMaxChars) return true;
  }
  return false;
}

QString escapeDrawtext(const QString& text) {
  QString out = text;
  // Backslashes go first; later, the ones added before % and : would be doubled themselves.
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  // The quotes protect the text only while the graph is split into filters. The options are then
  // split at colons, so 5:30 has to be passed as 5\:30.
  out.replace(QLatin1Char(':'), QStringLiteral("\\:"));
  // A backslash does not escape a quote inside single quotes, and a plain one would end the text,
  // so the typographic apostrophe replaces it.
  out.replace(QLatin1Char('\''), QChar(0x2019));
  out.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return out;
}

QString captionFilter(const Caption& caption) {
  // The text is cut before it is escaped, so added backslashes do not count towards the limit and
  // no escape is cut in two. The stored place is the text's centre: at x = 0.5 in a 1280 wide
  // frame, a text 200 wide starts at 540.
  QString filter = QStringLiteral("drawtext=text='") + escapeDrawtext(captionDrawnText(caption.text)) +
                   QStringLiteral("':expansion=none:fontsize=") + QString::number(caption.size) + QStringLiteral(":fontcolor=") +
                   caption.colour + QStringLiteral(":x=(w*") + fixedNumber(caption.x, 4) + QStringLiteral("-text_w/2):y=(h*") +
                   fixedNumber(caption.y, 4) + QStringLiteral("-text_h/2)");
  if (caption.outline) filter += QStringLiteral(":borderw=2:bordercolor=black");
  if (caption.bgBar) filter += QStringLiteral(":box=1:boxcolor=black@0.5:boxborderw=14");
  // Both ends count as shown. The quotes keep the comma inside between() from being read as the
  // start of the next filter.
  if (caption.timed) {
    filter += QStringLiteral(":enable='between(t,") + fixedNumber(static_cast<double>(caption.startMs) / 1000.0, 2) +
              QLatin1Char(',') + fixedNumber(static_cast<double>(caption.endMs) / 1000.0, 2) + QStringLiteral(")'");
  }
  return filter;
}

void addCaption(StudioState& state) {
  const qint64 d = studioDurationMs(state);
  const qint64 start = std::clamp<qint64>(state.captionPos.count(), 0, d);
  // Three seconds, cut at the end of the file: a start at 8500 in 10000 ms ends at 10000, not
  // 11500. Without a known length the caption runs from 0 to 3000 but is not timed, so it shows
  // throughout.
  const qint64 end = std::clamp<qint64>(start + 3000, 0, d != 0 ? d : 3000);
  Caption caption;
  caption.timed = d > 0;
  caption.startMs = start;
  caption.endMs = end;
  state.captions.append(caption);
  state.selCaptionIndex = static_cast<int>(state.captions.size() - 1);
  state.captionText.clear();
}

void selectCaption(StudioState& state, int index) {
  if (index < 0 || index >= state.captions.size()) return;
  state.selCaptionIndex = index;
  state.captionText = state.captions.at(index).text;
}

void removeCaption(StudioState& state, int index) {
  if (index < 0 || index >= state.captions.size()) return;
  state.captions.removeAt(index);
  if (state.selCaptionIndex >= state.captions.size()) state.selCaptionIndex = static_cast<int>(state.captions.size() - 1);
  // Reloaded even when the index is unchanged, because another caption may now stand there. Unlike
  // blur areas, the last caption can go; the index is then -1 and the editor's text empty.
  state.captionText = state.selCaptionIndex >= 0 ? state.captions.at(state.selCaptionIndex).text : QString();
}

ConversionConfig buildOverlayConfig(const StudioState& state) {
  ConversionConfig config = pictureConfig(state);
  if (state.overlayMode == OverlayMode::text) {
    QStringList filters;
    for (const Caption& caption : state.captions) {
      // Judged by what would be drawn, so a caption of only spaces or control characters adds no
      // filter.
      if (!captionDrawnText(caption.text).trimmed().isEmpty()) filters << captionFilter(caption);
    }
    // The captions are drawn in list order, later ones on top. With none to draw no filter is
    // passed at all.
    if (!filters.isEmpty()) config.extraArgs = QStringList{QStringLiteral("-vf"), filters.join(QLatin1Char(','))};
    return config;
  }
  config.watermarkPath = state.logoPath;
  config.watermarkPosition = conversion::WatermarkPosition::bottomRight;
  config.watermarkX = state.logoX;
  config.watermarkY = state.logoY;
  config.watermarkScale = state.logoScale;
  return config;
}

}  // namespace app::studio
