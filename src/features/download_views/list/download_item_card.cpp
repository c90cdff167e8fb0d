/*
 * Turns a stored download into a row view, decides what the row shows, measures where each part
 * goes, paints it and tells which part a point hits. downloadRowViewFrom builds the row from the
 * record and the live inputs; content() and layout() read it without a painter, and paint() draws
 * from both. Geometry is worked out left to right and mirrored only while drawing, and the layout
 * that paint() returns is the mirrored one that hitTest() needs. Rounded fills, rings, thumbnails,
 * shaped text and text widths live in function-level static caches without locks, so measuring and
 * painting must stay on one thread.
 */
#include "features/download_views/public/list/download_item_card.h"

#include "core/files/file_utils.h"
#include "core/platform/platform_detector.h"
#include "core/utils/formatters.h"
#include "features/download_views/list/download_display_progress_bar.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/download_views/list/selection_checkbox.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_failure_text.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QCache>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStaticText>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace app::download_views {
namespace {

using l10n::AppLocalizations;

constexpr double kCardPadStart = 16;
constexpr double kCardPadEnd = 8;
// Compared with the content width, after both side paddings are taken off. A row 1003 wide has
// 1003 - 16 - 8 = 979 left and is narrow; a row 1004 wide has 980 and is not.
constexpr double kCardNarrowWidth = 980;
constexpr double kCardStatusLaneWidth = 220;
constexpr double kCardSelectionWidth = 48;
constexpr double kCardThumbnailRadius = 6;
constexpr double kCardMetaSeparatorGap = 4;
// Still images of failed YouTube analyses.
constexpr auto kCardYouTubeStillHost = "https://i.ytimg.com";

// The record's notion of active: queued is not (the status function counts it).
bool cardIsActive(downloads::DownloadStatus status) {
  return status == downloads::DownloadStatus::downloading || status == downloads::DownloadStatus::pending || isProcessing(status);
}

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with factor
// 0.4 ends at 0.2, and a fully transparent colour stays transparent.
QColor cardAlpha(QColor colour, double factor) {
  colour.setAlphaF(colour.alphaF() * factor);
  return colour;
}

// Rounds up so that a fractional line is not cut at the bottom: size 14 with factor 1.25 gives
// 17.5, so 18.
int cardLineHeight(int size, double factor) { return static_cast<int>(std::ceil(size * factor)); }

int cardTitleSize(const DownloadItemCardStyle& style) {
  return style.compact ? 14 : core::brandTraits(style.look.brand).list.titlePixelSize;
}

int cardMetaSize(const DownloadItemCardStyle& style) {
  if (style.tableRows()) return style.compact ? 12 : 14;
  return 12;
}

QFont cardMetaFont(const DownloadItemCardStyle& style) {
  return DownloadListStyle::font(cardMetaSize(style), style.tableRows() ? 400 : 500);
}

// The minimum decides for the sizes in use: 12 * 1.25 = 15 is raised to 18 in table rows and 19 in
// card rows, and 14 gives 18 already. The metadata and reason lines share this height.
int cardMetaLineHeight(const DownloadItemCardStyle& style) {
  return std::max(cardLineHeight(cardMetaSize(style), 1.25), style.tableRows() ? 18 : 19);
}

QColor cardMainText(const DownloadListTheme& look) {
  return look.dark() ? QColor::fromRgb(theme::AppColors::palette(look.brand).darkLightText)
                     : QColor::fromRgb(look.scheme().onSurface);
}

QString cardDiskFullTitle() { return downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::diskFull); }

// Mirrors rectangles laid out left to right into a right-to-left row.
struct CardPlacer {
  // The rectangle to mirror within, which must be the whole row, or parts would move out of it.
  QRectF row;
  bool rtl = false;
  QRectF operator()(const QRectF& r) const {
    if (!rtl) return r;
    // Swaps the distances to the two edges and keeps the size. In a row from 0 to 1000, a part
    // from 16 to 136 moves to 864 to 984. Applying it twice gives the first rectangle again, so a
    // part must be mirrored exactly once.
    return QRectF(row.left() + row.right() - r.right(), r.top(), r.width(), r.height());
  }
};


// Drawings a row repeats on every frame (rounded fills, the state rail, the framed thumbnail, the
// progress ring), kept as device pixels. The key names everything a drawing shows besides its
// size, so a changed value draws anew instead of invalidating anything.
enum class CardDrawing : quint8 { roundedFill, surface, rail, thumbnail, favicon, shimmer, ring };

// The meaning of the number fields depends on `kind`: `detail` holds a scaled radius, a corner, a
// start angle or a scaled opacity, and `extra` a span angle or the right-to-left flag. Whatever a
// drawing callback reads that can differ between rows must go into one of them, or a row would
// show another row's pixels.
struct CardDrawingKey {
  CardDrawing kind = CardDrawing::roundedFill;
  QRgb colour = 0;
  QRgb second = 0;
  // The QPixmap::cacheKey() of the picture drawn, 0 for drawings without one.
  qint64 picture = 0;
  int detail = 0;
  int extra = 0;
  // Size in device pixels. cardPaintCached fills it in, so callers leave it empty.
  QSize pixels;
  bool operator==(const CardDrawingKey&) const = default;
};

// QCache finds this through argument-dependent lookup, so it has to stay in the namespace of the
// key. It may use only fields that operator== compares, since equal keys must hash alike.
size_t qHash(const CardDrawingKey& key, size_t seed = 0) noexcept {
  return qHashMulti(seed, static_cast<int>(key.kind), key.colour, key.second, key.picture, key.detail, key.extra,
                    key.pixels.width(), key.pixels.height());
}

QCache<CardDrawingKey, QPixmap>& cardDrawings() {
  // The limit is the sum of the costs given at insertion, 8192 KiB here, not a number of entries.
  // When it is passed, QCache drops the drawings used longest ago.
  static QCache<CardDrawingKey, QPixmap> cache(8 * 1024);  // KiB
  return cache;
}

// A copy of device pixels lands exactly where drawing would: the painter only translates, and by
// whole device pixels.
bool cardPixelAligned(const QPainter& painter, const QRectF& box, qreal ratio) {
  // Scaling, rotation or shearing would resample a copied pixmap, so under such a transform the
  // caller draws directly.
  const QTransform& transform = painter.worldTransform();
  if (transform.type() > QTransform::TxTranslate) return false;
  // The tolerance absorbs floating-point noise. At a ratio of 1.5 a left edge at 10 falls on
  // device pixel 15 and may be copied, while one at 11 falls on 16.5 and may not.
  const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  return whole((box.left() + transform.dx()) * ratio) && whole((box.top() + transform.dy()) * ratio) &&
         whole(box.width() * ratio) && whole(box.height() * ratio);
}

// Draws `draw` (a painter at the box's top left, logical pixels) through the cache. A drawing of
// several overlapping layers composes differently under a dimmed painter, so it is then drawn
// directly, as is anything a copy would not reproduce.
template <typename Draw>
void cardPaintCached(QPainter& painter, const QRectF& box, CardDrawingKey key, bool layered, const Draw& draw) {
  // Besides having nothing to show, an empty box would lead to an image without pixels, which no
  // painter can be opened on.
  if (box.isEmpty()) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // A cancelled row is dimmed to 0.85 by paint(), so its thumbnail takes this direct path.
  // Single-layer drawings such as the rail can still be copied, as fading the copy gives the same
  // result as fading the drawing.
  if ((layered && painter.opacity() < 1.0) || !cardPixelAligned(painter, box, ratio)) {
    painter.save();
    // Moves the origin to the box, so a callback draws at (0, 0) whether it gets this painter or
    // the one on the cached image.
    painter.translate(box.topLeft());
    draw(painter, box.size());
    painter.restore();
    return;
  }
  // The alignment check has shown both products to be whole, so rounding only removes
  // floating-point noise.
  key.pixels = QSize(qRound(box.width() * ratio), qRound(box.height() * ratio));
  // The cache owns the pixmap, and a later insertion may delete it. The pointer is therefore used
  // for the one draw below and not kept.
  const QPixmap* cached = cardDrawings().object(key);
  if (!cached) {
    QImage image(key.pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels, so whatever the callback leaves uncovered, such as the
    // area outside rounded corners, must be cleared first.
    image.fill(Qt::transparent);
    {
      // The block ends this painter before the image is converted, so all drawing has reached the
      // image by then.
      QPainter p(&image);
      // A fresh painter starts without these hints. paint() sets the same two on the row's
      // painter, so cached and direct drawings look alike.
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      draw(p, box.size());
    }
    auto* made = new QPixmap(QPixmap::fromImage(image));
    made->setDevicePixelRatio(ratio);
    // Four bytes a pixel, in KiB: 200 x 100 pixels cost 80000 / 1024 = 78. The minimum of 1 keeps
    // tiny drawings from counting as free, since a 3 x 40 rail would otherwise cost 0 and such
    // entries could pile up without limit.
    const int cost = std::max(1, static_cast<int>(qint64(key.pixels.width()) * key.pixels.height() * 4 / 1024));
    // insert() takes ownership even when it refuses: a drawing dearer than the whole cache is
    // deleted at once, so `made` must not be touched afterwards. 2100 x 1000 pixels cost 8203 and
    // are refused, and the drawing is then made directly on the row.
    if (!cardDrawings().insert(key, made, cost)) {
      painter.save();
      painter.translate(box.topLeft());
      draw(painter, box.size());
      painter.restore();
      return;
    }
    cached = cardDrawings().object(key);
  }
  // The painter's opacity applies here, so the cached pixels must hold the undimmed drawing.
  painter.drawPixmap(box.topLeft(), *cached);
}

void cardPaintRoundedFill(QPainter& painter, const QRectF& box, const QColor& colour, double radius) {
  // Leaves before the lookup, so invisible fills do not take up cache entries.
  if (colour.alpha() == 0) return;
  CardDrawingKey key;
  key.kind = CardDrawing::roundedFill;
  key.colour = colour.rgba();
  // The radius is keyed in steps of 1/64 pixel, because the key holds integers: 6 becomes 384 and
  // 6.5 becomes 416.
  key.detail = qRound(radius * 64);
  cardPaintCached(painter, box, key, false, [&colour, radius](QPainter& p, const QSizeF& size) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
  });
}

// `now` is asked only by a ring without a known value.
template <typename Now>
void cardPaintCircularProgress(QPainter& painter, const QRectF& box, const QColor& colour,
                               std::optional<double> value, const Now& now) {
  // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock, so 90 * 16
  // starts the arc at the top.
  int startAngle = 90 * 16;
  int spanAngle = 0;
  if (value) {
    // Negative spans run clockwise. A shown value of 0.25 gives 0.25 * 360 * 16 = 1440, so a span
    // of -1440, a quarter turn from twelve to three o'clock.
    spanAngle = -static_cast<int>(std::lround(shownProgressValue(*value) * 360 * 16));
  } else {
    // Turns once a second with the repaints the row already gets.
    const QDateTime at = now();
    // Only the milliseconds within the current second count, so no animation state is kept: 250 ms
    // gives 250 * 360 / 1000 = 90 degrees. An invalid time leaves the arc at 0 degrees.
    const int start = static_cast<int>((at.isValid() ? at.time().msec() : 0) * 360 / 1000);
    startAngle = -start * 16;
    spanAngle = 270 * 16;
  }
  CardDrawingKey key;
  key.kind = CardDrawing::ring;
  key.colour = colour.rgba();
  // Both angles are in the key, so each step of the ring is a drawing of its own. Steps no longer
  // shown fall out of the cache as others are used.
  key.detail = startAngle;
  key.extra = spanAngle;
  // Marked as layered because the arc lies over the track: on a dimmed painter the two would blend
  // differently than a faded copy.
  cardPaintCached(painter, box, key, true, [&colour, startAngle, spanAngle](QPainter& p, const QSizeF& size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 2 px pen lies outside the path, so without this inset the cached image would cut
    // off the ring's outer edge.
    const QRectF ring = QRectF(QPointF(0, 0), size).adjusted(1, 1, -1, -1);
    QColor track = colour;
    // This sets the alpha outright, unlike cardAlpha, so the track has the same strength whatever
    // alpha `colour` has.
    track.setAlphaF(0.2);
    p.setPen(QPen(track, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, startAngle, spanAngle);
    p.restore();
  });
}

// One line centred in `box` as drawText centres it, from glyphs shaped once per text and font.
void cardDrawCentredText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                         const QColor& colour) {
  // The text laid out for one font, with the size that centring needs, so that a hit measures
  // nothing.
  struct Shaped {
    QStaticText text;
    double width = 0;
    double height = 0;
  };
  struct Key {
    QString text;
    QFont font;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept { return qHashMulti(0, key.text, key.font); }
  };
  // Never destroyed: fonts must not outlive the application's font machinery at exit.
  static auto& shaped = *new std::unordered_map<Key, Shaped, KeyHash>;
  // Emptied as a whole instead of evicting single entries. This has to come before the lookup,
  // since clearing later would leave `line` pointing at a destroyed entry.
  if (shaped.size() > 1024) shaped.clear();
  auto found = shaped.find(Key{text, font});
  if (found == shaped.end()) {
    Shaped made;
    const QFontMetricsF metrics(font);
    made.width = metrics.horizontalAdvance(text);
    // Leading is left out, so the glyphs themselves are centred and not the line with its spacing.
    made.height = metrics.ascent() + metrics.descent();
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    made.text.setText(text);
    // QStaticText otherwise guesses the format, and a text that looks like markup would be laid
    // out as rich text.
    made.text.setTextFormat(Qt::PlainText);
    made.text.setTextOption(option);
    made.text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Does the layout now, for the untransformed case. Drawing with another font or a transform
    // beyond translation would make Qt lay the text out again.
    made.text.prepare(QTransform(), font);
    found = shaped.emplace(Key{text, font}, std::move(made)).first;
  }
  const Shaped& line = found->second;
  // drawStaticText uses the painter's font, so it has to be the one the text was prepared with.
  painter.setFont(font);
  painter.setPen(colour);
  // The position is the top left of the text, not its baseline. A text 40 wide in a box 100 wide
  // starts 30 from the left; one wider than the box sticks out equally on both sides, as nothing
  // is cut here.
  painter.drawStaticText(QPointF(box.left() + (box.width() - line.width) / 2, box.top() + (box.height() - line.height) / 2),
                         line.text);
}

QFont cardBadgeFont() { return DownloadListStyle::font(10, 600); }

void cardPaintBadgeText(QPainter& painter, const QRectF& box, const QString& text, int radius) {
  // Caps the corner at half the height, which gives a pill: a badge 14 high gets at most 7
  // whatever radius the brand asks for.
  const double r = std::min<double>(radius, box.height() / 2);
  cardPaintRoundedFill(painter, box, QColor(0, 0, 0, 217), r);
  cardDrawCentredText(painter, box, text, cardBadgeFont(), Qt::white);
}

void cardDrawText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
                  Qt::LayoutDirection direction) {
  paintOverflowText(painter, box, text, font, colour, direction);
}

// Measured once per text and font: every frame lays the same metadata lines out again.
double cardTextWidth(const QString& text, const QFont& font) {
  struct Key {
    QString text;
    QFont font;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept { return qHashMulti(0, key.text, key.font); }
  };
  // Shared by all rows and emptied as a whole above 4096 entries. Widths are returned by value, so
  // clearing leaves no caller with a dangling result.
  static auto& widths = *new std::unordered_map<Key, double, KeyHash>;  // never destroyed, as above
  if (widths.size() > 4096) widths.clear();
  Key key{text, font};
  if (const auto known = widths.find(key); known != widths.end()) return known->second;
  // Measures the flattened one-line form and rounds up, so a rectangle of this width holds the
  // full advance. Callers that size a text's rectangle add one more pixel as slack.
  const double width = std::ceil(QFontMetricsF(font).horizontalAdvance(plainOneLineText(text)));
  widths.emplace(std::move(key), width);
  return width;
}

// The height comes from the font size and not from the text: 12 plus twice padV, so 14 for the
// quality badge and 16 for the duration.
QSizeF cardBadgeSize(const QString& text, double padH, double padV) {
  return {cardTextWidth(text, cardBadgeFont()) + 2 * padH, std::ceil(10 * 1.2) + 2 * padV};
}

// The tool's words without the marks meant for a log: yt-dlp's "ERROR: " before each message,
// and the English "Extraction failed: " that batch records of older versions stored.
QString cardToolWords(const QString& detail) {
  // The repeated group removes stacked marks in one go, and the multiline option lets `^` match at
  // each line. "ERROR: Extraction failed: no video" becomes "no video", while a mark in the middle
  // of a line stays. The match is case-sensitive.
  static const QRegularExpression marks(QStringLiteral("^(?:[ \\t]*(?:Extraction failed|ERROR):[ \\t]*)+"),
                                        QRegularExpression::MultilineOption);
  // remove() changes its string in place, so it works on a copy of the caller's text.
  return QString(detail).remove(marks).trimmed();
}

}  // namespace

// Asks the shown status, not the stored one, so it agrees with the label and icon of the row.
bool DownloadRowView::processingStatus() const { return isProcessing(shownStatus); }

// Splits a stored error into a short line for the row and a fuller text of several lines. Without
// a stored error the code falls back to unknown with an empty detail, so the result still has a
// title.
DownloadFailureReason downloadFailureReason(const std::optional<QString>& storedError) {
  const std::optional<downloads::DownloadErrorCode> code = downloads::DownloadErrorCodeX::fromStoredMessage(storedError);
  QString detail = downloads::DownloadErrorCodeX::detailFromStoredMessage(storedError).value_or(QString()).trimmed();
  // A message without a known code is kept whole as the detail, so that its words are not lost.
  if (!code && storedError) detail = storedError->trimmed();
  // This must run before the comparison below: "ERROR: Failed" first becomes "Failed" and is then
  // recognised as saying nothing.
  detail = cardToolWords(detail);
  // A bare "Failed" of an older record says no more than the row's status does.
  if (detail.compare(AppLocalizations::statusFailed(), Qt::CaseInsensitive) == 0 ||
      detail.compare(QLatin1String("Failed"), Qt::CaseInsensitive) == 0) {
    detail.clear();
  }
  const downloads::DownloadErrorCode shown = code.value_or(downloads::DownloadErrorCode::unknown);
  const downloads::DownloadFailureText text = downloads::DownloadFailureText::of(shown, detail);
  const QString& title = text.title;
  const QString& hint = text.hint;
  DownloadFailureReason reason;
  QStringList full{title};
  // Only the first line of the detail goes into the row. With the detail "no formats\nsee log" the
  // line reads title · no formats, while `reason.detail` keeps both lines.
  if (shown == downloads::DownloadErrorCode::unknown && !detail.isEmpty()) {
    // The tool's own words say more than "something failed".
    reason.line = title + QStringLiteral(" · ") + detail.section(QLatin1Char('\n'), 0, 0).trimmed();
  } else {
    reason.line = hint.isEmpty() ? title : title + QStringLiteral(" · ") + hint;
  }
  if (!hint.isEmpty()) full << hint;
  if (!detail.isEmpty()) full << detail;
  // Title, hint and detail in that order, one below the other, with empty ones left out so that no
  // blank line appears.
  reason.detail = full.join(QLatin1Char('\n'));
  return reason;
}

// Collects what a row needs from the record and the live inputs, so the card functions never go
// back to the entity. The order matters in places: the title is settled before the placeholder
// check, and the disk-full fields before the failure reason.
DownloadRowView downloadRowViewFrom(const downloads::DownloadEntity& download, const DownloadRowInputs& inputs) {
  DownloadRowView row;
  // Live counts win over the record's. The same pair feeds the metadata, the progress and the
  // transfer text below, so these cannot disagree within one row.
  const qint64 downloaded = inputs.liveDownloadedBytes.value_or(download.downloadedBytes);
  const qint64 total = inputs.liveTotalBytes.value_or(download.totalBytes);
  row.id = download.id;
  row.status = download.status;
  // Two statuses live side by side: `shownStatus` drives wording, icon and colour, while `status`
  // keeps the record's own and decides `active`, the progress and whether the file can be opened.
  row.shownStatus = displayedStatus(download.status, inputs.waitingForSlot);
  row.active = cardIsActive(download.status);
  QString title = download.title.value_or(QString()).trimmed();
  // A title of blanks counts as missing and gives way to the file name. If that is blank too, the
  // next line keeps it untrimmed.
  if (title.isEmpty()) title = download.filenameWithoutExtension().trimmed();
  row.title = title.isEmpty() ? download.filenameWithoutExtension() : title;
  row.fileExtension = download.fileExtension();
  row.fileKind = downloadFileKind(row.fileExtension);
  row.metadataParts = downloadMetadataParts(download, false, total);
  row.sourceName = sourceDisplayName(download.platform.trimmed(), download.browserUrl());
  row.progress = determinateDownloadProgress(download.status, downloaded, total);
  row.transferMetric = downloadTransferMetric(download.status, downloaded, total);
  if (const auto label = effectiveDownloadQualityLabel(download)) {
    // A label that formats to nothing, or that contains "browser" in any letter case, leaves the
    // badge unset instead of drawing an empty or unhelpful box.
    const QString badge = formatQualityLabel(*label).trimmed();
    if (!badge.isEmpty() && !badge.contains(QLatin1String("browser"), Qt::CaseInsensitive)) row.qualityBadge = badge;
  }
  row.duration = download.formattedDuration();
  row.extractionFailure = isExtractionFailurePlaceholder(download);
  // Records made before they were titled after their link's file carry the host as their title.
  if (row.extractionFailure &&
      row.title == downloads::ExtractionFailureRecord::fileNameFor(download.browserUrl()).chopped(4)) {
    // The test above drops the last four characters of the generated file name, so only a title
    // equal to the rest of that name is replaced. Another title on a placeholder row stays as it
    // is.
    row.title = downloads::ExtractionFailureRecord::fallbackTitleFor(download.browserUrl());
  }
  // A thumbnail of the record's own wins. Only failed extractions get a still built from the video
  // id, and without an id the source stays empty, leaving the fallback address or the placeholder.
  if (const auto thumbnail = effectiveDownloadThumbnail(download)) {
    row.thumbnailSource = *thumbnail;
  } else if (row.extractionFailure) {
    if (const auto videoId = core::PlatformDetector::extractYouTubeVideoId(download.browserUrl()))
      row.thumbnailSource = QString::fromLatin1(kCardYouTubeStillHost) + QStringLiteral("/vi/") + *videoId +
                            QStringLiteral("/hqdefault.jpg");
  }
  row.thumbnailFallback = download.thumbnail.value_or(QString()).trimmed();
  row.platform = download.platform.trimmed();
  row.faviconUri = downloadSourceFaviconUri(download);
  row.queuePosition = download.queuePosition;
  row.recoveryAttempt = inputs.recoveryAttempt;
  row.createdAt = download.createdAt;
  row.fileMissing = inputs.fileMissing;
  row.selected = inputs.selected;
  // Asks the shown status as well, so a record that still carries a disk-full error from an
  // earlier try is not marked once it shows another status.
  row.diskFull = row.shownStatus == downloads::DownloadStatus::failed &&
                 downloads::DownloadErrorCodeX::fromStoredMessage(download.errorMessage) == downloads::DownloadErrorCode::diskFull;
  if (row.diskFull) row.diskFullHint = downloads::diskFullHintFor(download.errorMessage);
  if (row.shownStatus == downloads::DownloadStatus::failed) {
    const DownloadFailureReason reason = downloadFailureReason(download.errorMessage);
    // For a full disk the hint replaces both texts. A non-empty reason also makes layout() add a
    // line, so this assignment changes the height of the row.
    row.failureReason = row.diskFull ? row.diskFullHint : reason.line;
    row.failureDetail = row.diskFull ? row.diskFullHint : reason.detail;
  }
  // hitTest() and content() both rely on this flag, so the open mark appears just where a tap
  // would open something.
  row.canOpenFromThumbnail = download.status == downloads::DownloadStatus::completed && !inputs.fileMissing &&
                             row.fileKind != DownloadFileKind::other;
  // A row that is not processing carries only the id, so no start time of a finished step can
  // reach its text.
  if (isProcessing(row.shownStatus))
    row.processing = processingStateOf(download.id, inputs.waitingForOutputSlot, inputs.postProcessStartedAt);
  else
    row.processing.downloadId = download.id;
  row.stall = stallLineFor(download.id, download.status, download.isOneShotBrowserPost(), inputs.stall,
                           inputs.restartSupported);
  return row;
}

// Call it on the inputs before downloadRowViewFrom, which prefers these counts to the ones in the
// record.
void applyProgressSnapshot(DownloadRowInputs& inputs, const downloads::ports::DownloadProgressSnapshot& snapshot) {
  inputs.liveDownloadedBytes = snapshot.downloadedBytes;
  inputs.liveTotalBytes = snapshot.totalBytes;
}

// Used both for drawing the title and for deciding on its tooltip, so the two judge the text with
// the same font.
QFont DownloadItemCard::titleFont(const DownloadItemCardStyle& style) {
  return DownloadListStyle::font(cardTitleSize(style), 400);
}

QString DownloadItemCard::metadataText(const DownloadRowView& row, const DownloadItemCardStyle& style) {
  QStringList parts;
  // Only table rows name the source here. A row with two parts and a source reads source  ·  part
  // ·  part, and a card row shows just the parts.
  if (style.tableRows() && !row.sourceName.trimmed().isEmpty()) parts << row.sourceName;
  parts << row.metadataParts;
  return parts.join(QStringLiteral("  ·  "));
}

// Text for the lane of card rows. A queued row at position 3 gives its label followed by " · #3";
// without a position or transfer figures the label stands alone.
QString DownloadItemCard::statusLaneText(const DownloadRowView& row) {
  const QString label = displayLabel(row.shownStatus);
  switch (row.shownStatus) {
    case downloads::DownloadStatus::downloading:
    case downloads::DownloadStatus::paused:
      return row.transferMetric ? label + QStringLiteral(" · ") + *row.transferMetric : label;
    case downloads::DownloadStatus::queued:
      return row.queuePosition ? label + QStringLiteral(" · #") + QString::number(*row.queuePosition) : label;
    case downloads::DownloadStatus::failed: return row.diskFull ? cardDiskFullTitle() : label;
    default: return label;
  }
}

QString DownloadItemCard::tableStatusLabel(const DownloadRowView& row) {
  // Retrying comes before everything else, so an active row with an attempt number shows neither
  // transfer figures nor a queue position. The attempt is ignored once the stored status is no
  // longer active.
  if (row.recoveryAttempt && row.active)
    return AppLocalizations::downloadsRetrying(*row.recoveryAttempt, QStringLiteral("3"));
  if (row.shownStatus == downloads::DownloadStatus::failed && row.diskFull) return cardDiskFullTitle();
  const QString label = displayLabel(row.shownStatus);
  // Joined by a space, not a dot: tableStatusText() puts the dot before the processing detail, and
  // the metadata line has one before the status.
  if ((row.shownStatus == downloads::DownloadStatus::downloading || row.shownStatus == downloads::DownloadStatus::paused) &&
      row.transferMetric)
    return label + QLatin1Char(' ') + *row.transferMetric;
  if (row.shownStatus == downloads::DownloadStatus::queued && row.queuePosition)
    return label + QStringLiteral(" #") + QString::number(*row.queuePosition);
  return label;
}

QString DownloadItemCard::tableStatusText(const DownloadRowView& row, const QDateTime& now) {
  const QString label = tableStatusLabel(row);
  if (!row.processingStatus()) return label;
  // The clock matters only for processing rows, which is why content() may pass an invalid time
  // for the others. An invalid time here falls back to the current one.
  const auto detail = row.processing.detail(now.isValid() ? now : QDateTime::currentDateTime());
  return detail ? label + QStringLiteral(" · ") + *detail : label;
}

QString DownloadItemCard::accessibleLabel(const DownloadRowView& row) {
  QStringList parts{plainOneLineText(row.title)};
  parts << (row.diskFull ? row.diskFullHint : displayLabel(row.shownStatus));
  // On a disk-full row downloadRowViewFrom sets the reason to the same hint that was just added,
  // so it would be read out twice.
  if (!row.diskFull && !row.failureReason.isEmpty()) parts << row.failureReason;
  if (row.transferMetric) parts << *row.transferMetric;
  return parts.join(QStringLiteral(", "));
}

// Needs the mirrored layout that paint() returns, since the point is in real coordinates. The
// order of the tests is the order of precedence, and whatever no part claims counts as the row
// itself.
DownloadItemCardPart DownloadItemCard::hitTest(const DownloadItemCardLayout& layout, const DownloadRowView& row,
                                               const DownloadItemCardState& state, const QPointF& point) {
  if (!layout.row.contains(point)) return DownloadItemCardPart::none;
  if (layout.stallLine) {
    // A point on the stall line but beside its buttons falls through to the tests below, so it
    // usually selects or opens the row like any other spot.
    switch (stallLineButtonAt(*layout.stallLine, point)) {
      case StallLineButton::restart: return DownloadItemCardPart::stallRestart;
      case StallLineButton::keepWaiting: return DownloadItemCardPart::stallKeepWaiting;
      case StallLineButton::none: break;
    }
  }
  // The selection target takes taps even where a table row hides its box: hovering shows it.
  if (layout.selectionTarget.contains(point)) return DownloadItemCardPart::selectionTarget;
  if (layout.actionLane && layout.actionLane->contains(point)) return DownloadItemCardPart::actionLane;
  // While rows are being selected, a tap on the picture must act on the row, so the thumbnail
  // stops being a target of its own.
  if (row.canOpenFromThumbnail && !state.selectionMode && layout.thumbnail.contains(point))
    return DownloadItemCardPart::thumbnail;
  return DownloadItemCardPart::row;
}

// Only tableStatusText() shows a time that runs on, so card rows need no periodic repaint for it.
bool DownloadItemCard::needsTicker(const DownloadRowView& row, const DownloadItemCardStyle& style) {
  return style.tableRows() && row.processingStatus() && row.processing.ticks();
}

QString DownloadItemCard::selectionAccessibleLabel(const DownloadRowView& row) {
  return AppLocalizations::homeSelectDownload() + QStringLiteral(": ") + plainOneLineText(row.title);
}

QString DownloadItemCard::thumbnailAccessibleLabel(const DownloadRowView& row) {
  switch (row.fileKind) {
    case DownloadFileKind::image: return AppLocalizations::downloadsViewAll();
    case DownloadFileKind::audio: return AppLocalizations::downloadsPlayAudioTooltip();
    default: return AppLocalizations::downloadsPlayVideoTooltip();
  }
}

bool DownloadItemCard::showsStateRail(const DownloadRowView& row, const DownloadItemCardState& state) {
  // Failed rows and rows in selection mode lose the rail whatever else holds, so this comes before
  // the list of states that have one.
  if (state.selectionMode || row.shownStatus == downloads::DownloadStatus::failed) return false;
  return cardIsActive(row.shownStatus) || row.shownStatus == downloads::DownloadStatus::paused ||
         row.shownStatus == downloads::DownloadStatus::cancelled;
}

// The first match wins: selected or focused, then the status tint, then hover. Hovering an active
// card row therefore changes nothing in its background.
QColor DownloadItemCard::background(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                    const DownloadItemCardState& state) {
  const DownloadListTheme& look = style.look;
  const theme::AppSemanticColors roles = look.roles();
  if (row.selected || state.focused) return QColor::fromRgb(roles.accentContainer);
  if (!style.tableRows() && row.active)
    return cardAlpha(getDownloadStatusContainerColor(look, row.shownStatus), look.dark() ? 0.4 : 0.25);
  if (state.hovered) {
    // Only the table-row palette has a dark row-hover colour of its own.
    if (look.dark() && style.tableRows()) return QColor::fromRgb(theme::AppColors::palette(look.brand).homeDarkCardHover);
    return QColor::fromRgb(roles.surface3);
  }
  // Zero alpha lets paint() leave out the surface altogether when there is no border either.
  return Qt::transparent;
}

// Two running values build the layout: `end` moves left as blocks are cut from the right, and `y`
// moves down through the text column. The height of `rect` is ignored and the row's own height
// results, which lets heightFor() pass 0.
DownloadItemCardLayout DownloadItemCard::layout(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                                const DownloadItemCardState& state, const QRectF& rect) {
  const DownloadListRowGeometry geometry = style.geometry();
  const bool tableRows = style.tableRows();
  const double padV = style.compact ? 4 : 8;
  DownloadItemCardLayout out;
  out.row = rect;
  // Laid out left to right; a right-to-left row is mirrored when painted.
  out.content = rect.adjusted(kCardPadStart, padV, -kCardPadEnd, -padV);
  out.narrow = out.content.width() < kCardNarrowWidth;
  const double thumbW = geometry.thumbnailWidth();
  const double thumbH = geometry.thumbnailHeight();
  const double top = out.content.top();
  out.thumbnail = QRectF(out.content.left(), top, thumbW, thumbH);

  // The right edge of the space still free. In a roomy card row 1200 wide with an action lane of
  // 100 it goes 1192, 1144 after the selection target, 1036 after the lane and 800 after the
  // status lane; the last gap of 16 ends the text at 784.
  double end = out.content.right();
  out.selectionTarget = QRectF(end - kCardSelectionWidth, top, kCardSelectionWidth, thumbH);
  // Only the drawing depends on this. The space is taken either way, so the text does not shift
  // when the pointer enters the row.
  out.selectionTargetShown = !tableRows || state.selectionMode || state.hovered;
  end -= kCardSelectionWidth;
  if (!state.selectionMode) {
    // A width set on the row replaces the default. The progress bar below repeats this choice, and
    // both must agree for the bar to end where the lanes do.
    const double lane = row.actionLaneWidth > 0 ? row.actionLaneWidth : geometry.actionLaneWidth();
    out.actionLane = QRectF(end - 8 - lane, top, lane, thumbH);
    end -= 8 + lane;
  }
  if (!tableRows && !out.narrow) {
    out.statusLane = QRectF(end - 16 - kCardStatusLaneWidth, top, kCardStatusLaneWidth, thumbH);
    end -= 16 + kCardStatusLaneWidth;
  }
  end -= style.compact ? 8 : 16;
  const double textLeft = out.thumbnail.right() + (style.compact ? 12 : 16);
  // In a very narrow row the fixed blocks can use up more than there is, and this keeps the text
  // rectangles from getting a negative width.
  const double textWidth = std::max(0.0, end - textLeft);

  const double titleH = cardLineHeight(cardTitleSize(style), 1.25);
  double y = top;
  out.title = QRectF(textLeft, y, textWidth, titleH);
  y += titleH + (style.compact ? 2 : 4);
  const double metaH = cardMetaLineHeight(style);
  out.metadata = QRectF(textLeft, y, textWidth, metaH);
  y += metaH;
  // Space for the reason exists only when there is one, so rows without a failure stay shorter.
  // paint() relies on this and tests only the rectangle.
  if (!row.failureReason.isEmpty()) {
    y += style.compact ? 1 : 2;
    out.reason = QRectF(textLeft, y, textWidth, metaH);
    y += metaH;
  }
  if (tableRows && row.progress) {
    y += 4;
    out.progressBar = QRectF(textLeft, y, textWidth, kDownloadProgressBarHeight);
    y += kDownloadProgressBarHeight;
  }
  // With no room beside the text, the bar and the status move below it and make the row taller.
  if (!tableRows && out.narrow) {
    if (row.progress) {
      y += 8;
      out.progressBar = QRectF(textLeft, y, textWidth, kDownloadProgressBarHeight);
      y += kDownloadProgressBarHeight;
    }
    // The lane is left out where it adds nothing: a failed row has its reason line, and a
    // completed one needs no status unless its file is missing.
    if (row.shownStatus != downloads::DownloadStatus::failed && (row.status != downloads::DownloadStatus::completed || row.fileMissing)) {
      y += 8;
      out.statusLane = QRectF(textLeft, y, textWidth, 18);
      y += 18;
    }
  }
  out.textColumn = QRectF(textLeft, top, textWidth, y - top);
  // The taller of picture and text column decides where anything spanning the row may start, so
  // this must follow the last change to `y`.
  double bottom = std::max(out.thumbnail.bottom(), y);
  if (!tableRows && !out.narrow && row.progress) {
    const double laneWidth = row.actionLaneWidth > 0 ? row.actionLaneWidth : geometry.actionLaneWidth();
    // What the bar leaves free at the right. With a lane of 100 this is 8 + 48 + 116 = 172, so in
    // the row 1200 wide the bar ends at 1020, the right edge of the status lane. In selection mode
    // only 56 remain.
    const double inset = 8 + kCardSelectionWidth + (state.selectionMode ? 0 : laneWidth + 16);
    const double left = out.content.left() + thumbW + 16;
    out.progressBar = QRectF(left, bottom + 8, std::max(0.0, out.content.right() - inset - left), kDownloadProgressBarHeight);
    bottom += 8 + kDownloadProgressBarHeight;
  }
  if (row.stall) {
    // The area has no height because layoutStallLine works that out. The left margin given with it
    // lines the message up with the text column.
    const QRectF area(out.content.left(), bottom, out.content.width(), 0);
    out.stallLine = layoutStallLine(*row.stall, area, {thumbW + (style.compact ? 12 : 16), 4, 0, 0});
    bottom = out.stallLine->bounds.bottom();
  }
  out.content.setBottom(bottom);
  // The row's own top is subtracted, as `bottom` is absolute. With a top of 500, a bottom of 572
  // and a padding of 8 the row is 80 high, or the minimum height if that is more.
  out.row.setHeight(std::max<double>(geometry.rowMinHeight(), bottom + padV - rect.top()));
  return out;
}

// Runs the same layout() that paint() uses, so a row gets the height it will be drawn with.
// Rounded up, so a fraction of a pixel is not cut off. The state passed must match the one
// painted.
int DownloadItemCard::heightFor(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                const DownloadItemCardState& state, double width) {
  return static_cast<int>(std::ceil(layout(row, style, state, QRectF(0, 0, width, 0)).row.height()));
}

// Uses only the width of the title rectangle, which mirroring does not change, so either form of
// the layout will do.
std::optional<QString> DownloadItemCard::titleTooltip(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                                      const DownloadItemCardLayout& layout) {
  return overflowTooltip(row.title, titleFont(style), layout.title.width(), style.direction);
}

// Makes the decisions that need no painter: badges, marks, texts and opacities. paint() only
// carries them out, so a new rule about what a row shows belongs here.
DownloadCardContent DownloadItemCard::content(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                              const DownloadItemCardState& state) {
  const bool tableRows = style.tableRows();
  DownloadCardContent out;
  if (row.shownStatus == downloads::DownloadStatus::cancelled) out.opacity = 0.85;
  // Focus wins over the status border, so an active row that has the focus shows a single border.
  if (state.focused) out.border = CardBorder::focus;
  else if (row.active) out.border = CardBorder::status;
  out.stateRail = showsStateRail(row, state);

  if (row.shownStatus == downloads::DownloadStatus::failed) {
    out.greyscale = true;
    // paint() later divides by this opacity to undo it, so the values set here must stay above 0.
    out.pictureOpacity = 0.68;
  } else if (row.shownStatus == downloads::DownloadStatus::cancelled) {
    out.greyscale = true;
    out.pictureOpacity = 0.42;
  } else if (row.shownStatus == downloads::DownloadStatus::paused) {
    out.pictureOpacity = 0.7;
  }
  // Says that there is an address to try, not that a picture will arrive. paint() still falls back
  // to the placeholder when none is delivered.
  out.pictureSource = !row.thumbnailSource.isEmpty() || !row.thumbnailFallback.isEmpty();
  // A still shimmer: a pending row repaints too rarely for a moving one.
  if (!out.pictureSource && row.shownStatus == downloads::DownloadStatus::pending) out.placeholder = CardPlaceholder::shimmer;
  if (tableRows && !style.compact) out.qualityBadge = row.qualityBadge;
  const QString platformKey = row.platform.toLower();
  // Rows without a platform, with "unknown" or "youtube" in any letter case, and audio rows get no
  // badge. Table rows name their source in the metadata line instead.
  out.platformBadge = !tableRows && !platformKey.isEmpty() && platformKey != QLatin1String("unknown") &&
                      platformKey != QLatin1String("youtube") && row.fileKind != DownloadFileKind::audio;
  if (!style.compact) out.durationBadge = row.duration;
  if (row.canOpenFromThumbnail && !state.selectionMode) {
    out.openShade = state.thumbnailHovered;
    out.openFocusRing = state.thumbnailFocused;
    out.openMark = state.thumbnailHovered || state.thumbnailFocused;
  }

  // A missing file comes first, so a completed download whose file is gone does not show the check
  // mark.
  if (row.fileMissing) out.lead = CardMetadataLead::fileMissing;
  else if (!tableRows && row.status == downloads::DownloadStatus::completed) out.lead = CardMetadataLead::completedCheck;
  out.metadata = metadataText(row, style);
  out.inlineStatus = tableRows;
  if (tableRows) {
    // Makes paint() split the line without looking at the width of the status text, which changes
    // while the time runs on.
    out.statusKeepsShare = row.processingStatus();
    out.inlineSegment = out.metadata;
    if (!style.compact && row.createdAt.isValid()) {
      const QString added = AppLocalizations::downloadsAddedOn(core::Formatters::formatDateTime(row.createdAt));
      out.inlineSegment = out.inlineSegment.isEmpty() ? added : out.inlineSegment + QStringLiteral("  ·  ") + added;
    }
    // Completed table rows leave the text unset, so paint() draws just their icon after the
    // separator.
    if (row.status != downloads::DownloadStatus::completed) {
      // The clock is read only by rows that show it.
      const QDateTime now = !row.processingStatus() ? QDateTime()
                            : state.now.isValid()   ? state.now
                                                    : QDateTime::currentDateTime();
      out.inlineStatusText = tableStatusText(row, now);
    }
  } else {
    // The note is drawn right after the metadata text, and paint() skips that whole branch when
    // the text is empty.
    out.diskFullNote = row.diskFull && !out.metadata.isEmpty();
  }
  out.progressRing = row.shownStatus == downloads::DownloadStatus::downloading;
  out.statusLaneText = statusLaneText(row);
  out.statusLaneAlert = row.shownStatus == downloads::DownloadStatus::failed;
  if (row.shownStatus == downloads::DownloadStatus::paused) out.progressFill = CardProgressFill::paused;
  else if (row.shownStatus == downloads::DownloadStatus::queued) out.progressFill = CardProgressFill::status;
  out.selectionFocusRing = state.selectionFocused;
  out.focusRing = state.focused;
  return out;
}

// For callers without a prepared content. One that keeps a DownloadCardContent passes it to the
// overload below, and it must then come from the same row, style and state.
DownloadItemCardLayout DownloadItemCard::paint(QPainter& painter, const QRectF& rect, const DownloadRowView& row,
                                               const DownloadItemCardStyle& style, const DownloadItemCardState& state,
                                               controls::DownloadRowImages* images, const ActionLanePainter& actionLane) {
  return paint(painter, rect, row, content(row, style, state), style, state, images, actionLane);
}

DownloadItemCardLayout DownloadItemCard::paint(QPainter& painter, const QRectF& rect, const DownloadRowView& row,
                                               const DownloadCardContent& shown, const DownloadItemCardStyle& style,
                                               const DownloadItemCardState& state, controls::DownloadRowImages* images,
                                               const ActionLanePainter& actionLane) {
  // Stays in left-to-right coordinates for the whole function. Each rectangle goes through `place`
  // when drawn, and mirroring `lay` itself would turn parts back.
  const DownloadItemCardLayout lay = layout(row, style, state, rect);
  const DownloadListTheme& look = style.look;
  const theme::AppSemanticColors roles = look.roles();
  const theme::StatusColors status = look.status();
  const bool rtl = style.direction == Qt::RightToLeft;
  const CardPlacer place{lay.row, rtl};
  const QColor statusColour = getDownloadStatusColor(look, row.shownStatus);
  // The clock is read only by rows that show it.
  std::optional<QDateTime> clock;
  // Reads the time at most once, so every part of the row that asks gets the same moment. The
  // returned reference points into `clock` and is good only within this call.
  const auto now = [&clock, &state]() -> const QDateTime& {
    if (!clock) clock = state.now.isValid() ? state.now : QDateTime::currentDateTime();
    return *clock;
  };
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int corner = DownloadListStyle::listCornerRadius(look.brand);

  painter.save();
  painter.setLayoutDirection(style.direction);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Multiplies the opacity the caller set, so a list that is itself fading still dims this row
  // further.
  if (shown.opacity < 1.0) painter.setOpacity(painter.opacity() * shown.opacity);

  // Surface, border and clip.
  const QColor fill = background(row, style, state);
  QColor border = Qt::transparent;
  if (shown.border == CardBorder::focus) border = DownloadListStyle::focusColor(look);
  else if (shown.border == CardBorder::status) border = cardAlpha(statusColour, look.dark() ? 0.25 : 0.15);
  if (fill.alpha() > 0 || border.alpha() > 0) {
    CardDrawingKey key;
    key.kind = CardDrawing::surface;
    key.colour = fill.rgba();
    key.second = border.rgba();
    key.detail = corner;
    cardPaintCached(painter, lay.row, key, true, [&fill, &border, corner](QPainter& p, const QSizeF& size) {
      const QRectF surface(QPointF(0, 0), size);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(surface, corner, corner);
      if (border.alpha() == 0) return;
      p.setPen(QPen(border, 1));
      p.setBrush(Qt::NoBrush);
      // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole pixels
      // inside the surface.
      p.drawRoundedRect(surface.adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
    });
  }
  // A rectangular clip: a path clip sends every later fill and glyph of the row through span
  // clipping, which costs more than the rest of the row. Only the rail meets the rounded corners.
  painter.setClipRect(lay.row, Qt::IntersectClip);
  if (shown.stateRail) {
    // The start edge of the rounded surface, 3 px wide.
    const QColor railColour = cardAlpha(statusColour, 0.85);
    const QRectF railBox = place(QRectF(lay.row.left(), lay.row.top(), 3, lay.row.height()));
    CardDrawingKey key;
    key.kind = CardDrawing::rail;
    key.colour = railColour.rgba();
    key.detail = corner;
    // The rounded corners sit on the other side in a right-to-left row, so the two shapes need
    // separate entries.
    key.extra = rtl ? 1 : 0;
    // The width is not in the key because any surface wide enough gives the same 3 px strip. The
    // minimum keeps both corners at full size: with a corner of 12 the surface is at least 27
    // wide.
    const double surfaceWidth = std::max(lay.row.width(), 3.0 + 2 * corner);
    cardPaintCached(painter, railBox, key, false, [&](QPainter& p, const QSizeF& size) {
      QPainterPath surface;
      // In a right-to-left row the surface is shifted so that its right edge meets the strip's:
      // with a width of 1000 it starts at 3 - 1000 = -997.
      surface.addRoundedRect(QRectF(rtl ? size.width() - surfaceWidth : 0, 0, surfaceWidth, size.height()), corner, corner);
      QPainterPath rail;
      rail.addRect(QRectF(QPointF(0, 0), size));
      p.fillPath(surface.intersected(rail), railColour);
    });
  }

  // Thumbnail.
  {
    const QRectF box = place(lay.thumbnail);
    painter.save();
    // A container colour of 0 counts as not set and gives way to the plain surface colour.
    const QColor boxFill = QColor::fromRgb(look.scheme().surfaceContainerHighest ? look.scheme().surfaceContainerHighest
                                                                                  : look.scheme().surface);
    const double pictureOpacity = shown.pictureOpacity;
    const bool greyscale = shown.greyscale;
    std::optional<QPixmap> picture;
    if (images && shown.pictureSource)
      picture = images->thumbnail(row.thumbnailSource, row.thumbnailFallback, box.size().toSize(), ratio, greyscale);
    if (picture && !picture->isNull()) {
      // The box's fill and the picture clipped to its corners, composed once per picture.
      CardDrawingKey key;
      key.kind = CardDrawing::thumbnail;
      key.colour = boxFill.rgba();
      // The cacheKey changes with the pixmap's content, so a picture that arrives later gets a new
      // entry. Greyscale is asked for when fetching the picture and needs no field here.
      key.picture = picture->cacheKey();
      key.detail = qRound(pictureOpacity * 1000);
      cardPaintCached(painter, box, key, true, [&](QPainter& p, const QSizeF& size) {
        const QRectF local(QPointF(0, 0), size);
        QPainterPath clip;
        clip.addRoundedRect(local, kCardThumbnailRadius, kCardThumbnailRadius);
        // Painted before the opacity is lowered, so a faded picture lets this fill show through
        // and not the row behind it.
        p.fillPath(clip, boxFill);
        p.save();
        p.setOpacity(p.opacity() * pictureOpacity);
        p.setClipPath(clip, Qt::IntersectClip);
        // Inside this callback `shown` is the size of the picture and hides the outer content. The
        // pixel size is first divided by the picture's own ratio, then fitted whole: 1280 x 720 in
        // a box of 120 x 80 becomes 120 x 67.5, leaving 6.25 above and below.
        const QSizeF shown = (QSizeF(picture->size()) / picture->devicePixelRatio()).scaled(size, Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(local.center().x() - shown.width() / 2, local.center().y() - shown.height() / 2,
                            shown.width(), shown.height()),
                     *picture, QRectF(QPointF(0, 0), QSizeF(picture->size())));
        p.restore();
      });
    } else {
      cardPaintRoundedFill(painter, box, boxFill, kCardThumbnailRadius);
      // Follows the fill on purpose, so only the shimmer or the file icon is faded and the box
      // behind stays solid.
      painter.setOpacity(painter.opacity() * pictureOpacity);
      if (shown.placeholder == CardPlaceholder::shimmer) {
        const QColor base = QColor::fromRgb(roles.surface2);
        const QColor middle = QColor::fromRgb(roles.surface3);
        CardDrawingKey key;
        key.kind = CardDrawing::shimmer;
        key.colour = base.rgba();
        key.second = middle.rgba();
        cardPaintCached(painter, box, key, false, [&base, &middle](QPainter& p, const QSizeF& size) {
          QLinearGradient shimmer(QPointF(0, 0), QPointF(size.width(), 0));
          shimmer.setColorAt(0, base);
          shimmer.setColorAt(0.5, middle);
          shimmer.setColorAt(1, base);
          QPainterPath clip;
          clip.addRoundedRect(QRectF(QPointF(0, 0), size), kCardThumbnailRadius, kCardThumbnailRadius);
          p.fillPath(clip, shimmer);
        });
      } else {
        const QColor kind = getFileTypeColor(look, row.fileExtension, row.shownStatus);
        cardPaintRoundedFill(painter, box, cardAlpha(kind, 0.14), kCardThumbnailRadius);
        paintDownloadIcon(painter, getFileIcon(row.fileExtension),
                          QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32), kind);
      }
      // Undoes the fading by division so that badges and marks keep full strength. This works only
      // while pictureOpacity is above 0.
      painter.setOpacity(painter.opacity() / pictureOpacity);
    }
    const int badgeRadius = DownloadListStyle::badgeRadius(look.brand);
    if (shown.qualityBadge) {
      const QSizeF size = cardBadgeSize(*shown.qualityBadge, 4, 1);
      // Placed in left-to-right terms and then mirrored as a whole, so the badge moves to the
      // other corner. content() gives this badge to table rows and the platform badge to card
      // rows, so the two do not meet in this corner.
      cardPaintBadgeText(painter, place(QRectF(lay.thumbnail.left() + 5, lay.thumbnail.top() + 5, size.width(), size.height())),
                         *shown.qualityBadge, badgeRadius);
    }
    if (shown.platformBadge && images) {
      const QRectF badge = place(QRectF(lay.thumbnail.left() + 4, lay.thumbnail.top() + 4, 20, 20));
      cardPaintRoundedFill(painter, badge, QColor(0, 0, 0, 153), std::min<double>(badgeRadius, 10));
      // The source rectangle counts the pixmap's own pixels, hence 16 * ratio, while the target is
      // in logical pixels.
      painter.drawPixmap(badge.adjusted(2, 2, -2, -2), images->platformIcon(row.platform, 16, ratio),
                         QRectF(0, 0, 16 * ratio, 16 * ratio));
    }
    if (shown.durationBadge) {
      const QSizeF size = cardBadgeSize(*shown.durationBadge, 4, 2);
      cardPaintBadgeText(painter,
                         place(QRectF(lay.thumbnail.right() - 4 - size.width(), lay.thumbnail.bottom() - 4 - size.height(),
                                      size.width(), size.height())),
                         *shown.durationBadge, badgeRadius);
    }
    // Drawn after the badges, so they darken together with the picture, while the focus ring and
    // play mark below stay bright.
    if (shown.openShade) cardPaintRoundedFill(painter, box, QColor(0, 0, 0, 61), kCardThumbnailRadius);
    if (shown.openFocusRing) {
      painter.setPen(QPen(DownloadListStyle::focusColor(look), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), kCardThumbnailRadius, kCardThumbnailRadius);
    }
    if (shown.openMark) {
      const QRectF circle(box.center().x() - 19, box.center().y() - 19, 38, 38);
      painter.setPen(QPen(QColor(255, 255, 255, 199), 1));
      painter.setBrush(QColor(0, 0, 0, 184));
      painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
      paintDownloadIcon(painter, DownloadIcon::playArrow, QRectF(circle.center().x() - 10.5, circle.center().y() - 10.5, 21, 21),
                        Qt::white);
    }
    painter.restore();
  }

  // Title.
  cardDrawText(painter, place(lay.title), row.title, titleFont(style), QColor::fromRgb(roles.text), style.direction);

  // Metadata line, laid out left to right and placed.
  {
    const QRectF line = lay.metadata;
    // Advances from left to right in both directions; `place` mirrors each piece when it is drawn.
    double x = line.left();
    const double right = line.right();
    bool lead = false;
    if (shown.lead == CardMetadataLead::fileMissing) {
      const double w = fileMissingBadgeWidth(right - x);
      paintFileMissingBadge(painter, place(QRectF(x, line.top(), w, line.height())), look);
      x += w;
      lead = true;
    } else if (shown.lead == CardMetadataLead::completedCheck) {
      paintDownloadIcon(painter, DownloadIcon::checkCircle, place(QRectF(x, line.center().y() - 7.5, 15, 15)),
                        QColor::fromRgb(status.success));
      x += 15;
      lead = true;
    }
    const QString& text = shown.metadata;
    const QFont metaFont = cardMetaFont(style);
    const QColor muted = QColor::fromRgb(roles.textMuted);
    if (shown.inlineStatus) {
      // The gap belongs to the mark before it, so a line without a badge or check starts flush
      // with the title.
      if (lead) x += 8;
      const QRectF mark(x, line.center().y() - 8, 16, 16);
      std::optional<QPixmap> favicon;
      if (images && row.faviconUri) favicon = images->favicon(*row.faviconUri, 16, ratio);
      if (favicon && !favicon->isNull()) {
        CardDrawingKey key;
        key.kind = CardDrawing::favicon;
        key.picture = favicon->cacheKey();
        cardPaintCached(painter, place(mark), key, false, [&favicon](QPainter& p, const QSizeF& size) {
          QPainterPath clip;
          clip.addRoundedRect(QRectF(QPointF(0, 0), size), 3, 3);
          p.setClipPath(clip, Qt::IntersectClip);
          p.drawPixmap(QRectF(QPointF(0, 0), size), *favicon, QRectF(QPointF(0, 0), QSizeF(favicon->size())));
        });
      } else if (images) {
        // Stands in for a favicon that is not set or not there yet. Both take the same 16 px, so
        // the text does not move when the favicon arrives.
        const QString key = row.platform.isEmpty() ? QStringLiteral("unknown") : row.platform;
        painter.drawPixmap(place(mark), images->platformIcon(key, 16, ratio), QRectF(0, 0, 16 * ratio, 16 * ratio));
      }
      x += 16 + 4;
      const double width = std::max(0.0, right - x);
      const QString& segment = shown.inlineSegment;
      const QFont statusFont = DownloadListStyle::font(cardMetaSize(style), 600);
      const double separatorW = kCardMetaSeparatorGap * 2 + cardTextWidth(QStringLiteral("·"), metaFont);
      // The 14 px indicator, plus a gap of 4 and the text if there is one.
      const double statusNatural =
          14 + (shown.inlineStatusText ? 4 + cardTextWidth(*shown.inlineStatusText, statusFont) : 0);
      double segmentW = 0;
      if (shown.statusKeepsShare) {
        // Keeps 30 percent and 24 px for the status whatever its text: of 400 the metadata gets at
        // most 400 - 144 = 256. A running time therefore does not push the line around.
        const double cap = std::max(0.0, width - (0.3 * width + 24));
        segmentW = std::min(cap, cardTextWidth(segment, metaFont) + 1);
      } else {
        // The status keeps its own width while it fits in half the line; the metadata yields first.
        const double statusShare = std::min(statusNatural + separatorW, width * 0.5);
        // With a width of 400 and a status that needs 106 with its separator, the metadata may
        // take 294. A status needing 250 is held to 200, and the metadata gets the other 200.
        segmentW = std::min(cardTextWidth(segment, metaFont) + 1, std::max(0.0, width - statusShare));
      }
      if (!segment.isEmpty())
        cardDrawText(painter, place(QRectF(x, line.top(), segmentW, line.height())), segment, metaFont, muted,
                     style.direction);
      x += segmentW;
      // Separator and status.
      const QRectF sep(x, line.top(), separatorW, line.height());
      painter.setFont(metaFont);
      painter.setPen(muted);
      painter.drawText(place(sep), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("·"));
      x += separatorW;
      const QRectF indicator(x, line.center().y() - 7, 14, 14);
      if (shown.progressRing)
        cardPaintCircularProgress(painter, place(indicator), statusColour, row.progress, now);
      else
        paintDownloadIcon(painter, getDownloadStatusIcon(row.shownStatus), place(indicator), statusColour);
      x += 14;
      if (shown.inlineStatusText) {
        x += 4;
        // The status takes whatever is left of the line, and the width is held at 0 when the
        // pieces before it have used everything up.
        cardDrawText(painter, place(QRectF(x, line.top(), std::max(0.0, right - x), line.height())),
                     *shown.inlineStatusText, statusFont, statusColour, style.direction);
      }
    } else if (!text.isEmpty()) {
      if (lead) x += 8;
      double textRight = right;
      const QFont diskFont = DownloadListStyle::font(12, 600);
      double diskW = 0;
      if (shown.diskFullNote) {
        // The note gets at most half of what is left: of 300 no more than 150, so the metadata
        // ends 158 before the right edge.
        diskW = std::min(cardTextWidth(cardDiskFullTitle(), diskFont) + 1, std::max(0.0, (right - x) * 0.5));
        textRight = right - diskW - 8;
      }
      // Limited to the width the text needs, so that the note follows right after it and not at
      // the end of the line.
      const double textW = std::min(cardTextWidth(text, metaFont) + 1, std::max(0.0, textRight - x));
      cardDrawText(painter, place(QRectF(x, line.top(), textW, line.height())), text, metaFont, muted, style.direction);
      if (shown.diskFullNote)
        cardDrawText(painter, place(QRectF(x + textW + 8, line.top(), diskW, line.height())), cardDiskFullTitle(),
                     diskFont, statusColour, style.direction);
    }
  }

  // The failure's reason, cut to one line.
  if (lay.reason) {
    cardDrawText(painter, place(*lay.reason), row.failureReason, cardMetaFont(style),
                 statusColour, style.direction);
  }

  // Status lane of card rows.
  if (lay.statusLane) {
    const QRectF lane = *lay.statusLane;
    const QFont font = DownloadListStyle::font(12, 600);
    const QString& text = shown.statusLaneText;
    // Takes off the icon of 16 and the gap of 4, so that a long text is shortened and does not run
    // out of the lane.
    const double textW = std::min(cardTextWidth(text, font) + 1, std::max(0.0, lane.width() - 20));
    // Centred in its box when beside the text; at the start under it in a narrow row.
    const double contentW = 16 + 4 + textW;
    // In a lane 220 wide a text of 80 gives a content of 100, which starts 60 from the lane's left
    // edge.
    const double left = lay.narrow ? lane.left() : lane.center().x() - contentW / 2;
    const QRectF indicator(left, lane.center().y() - 8, 16, 16);
    if (shown.progressRing)
      cardPaintCircularProgress(painter, place(indicator), statusColour, row.progress, now);
    else
      paintDownloadIcon(painter, getDownloadStatusIcon(row.shownStatus), place(indicator), statusColour);
    cardDrawText(painter, place(QRectF(left + 20, lane.top(), textW, lane.height())), text, font,
                 shown.statusLaneAlert ? statusColour : cardMainText(look), style.direction);
  }

  // Inline progress.
  if (lay.progressBar && row.progress) {
    QColor fill = QColor::fromRgb(status.statusActive);
    if (shown.progressFill == CardProgressFill::paused) fill = QColor::fromRgb(status.statusPaused);
    else if (shown.progressFill == CardProgressFill::status) fill = statusColour;
    // A value in `drawnProgress` moves only this bar, which lets it glide between updates. The
    // ring and the texts keep to the row's own figures.
    paintDownloadProgressBar(painter, place(*lay.progressBar), state.drawnProgress.value_or(*row.progress),
                             {fill, DownloadListStyle::progressTrack(look), DownloadListStyle::interactiveOutline(look)});
  }

  // Action lane slot.
  if (lay.actionLane && actionLane) actionLane(painter, place(*lay.actionLane));

  // Selection target.
  if (lay.selectionTargetShown) {
    const QRectF area = place(lay.selectionTarget);
    // A square of 38 in the middle of the wider target, so taps are accepted somewhat beyond the
    // drawn box.
    const QRectF box(area.center().x() - 19, area.center().y() - 19, 38, 38);
    if (shown.selectionFocusRing) {
      painter.setPen(QPen(DownloadListStyle::focusColor(look), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    paintSelectionCheckbox(painter, box, {row.selected, false, false}, look);
  }

  // Stall line, without its backdrop.
  if (lay.stallLine && row.stall) {
    // Mirrors a copy, because `lay` is mirrored once more for the returned layout and a second
    // pass would turn the parts back.
    StallLineGeometry stall = *lay.stallLine;
    stall.bounds = place(stall.bounds);
    stall.message = place(stall.message);
    if (stall.restart) stall.restart = place(*stall.restart);
    stall.keepWaiting = place(stall.keepWaiting);
    paintStallLine(painter, stall, *row.stall, look, false, state.stallHovered);
  }

  // Focus ring over everything.
  if (shown.focusRing) {
    // Lifts the clip so that the ring is not cut where it meets the row's edge. The restore()
    // below brings the caller's clip back.
    painter.setClipping(false);
    painter.setPen(QPen(DownloadListStyle::focusColor(look), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(lay.row.adjusted(1, 1, -1, -1), corner, corner);
  }
  painter.restore();

  // The caller hit-tests in the row's real (mirrored) coordinates.
  DownloadItemCardLayout placed = lay;
  // The row rectangle needs no such step, since it is mapped onto itself. For a left-to-right row
  // each of these assignments leaves the part where it was.
  placed.thumbnail = place(lay.thumbnail);
  placed.title = place(lay.title);
  placed.metadata = place(lay.metadata);
  if (lay.reason) placed.reason = place(*lay.reason);
  placed.textColumn = place(lay.textColumn);
  placed.selectionTarget = place(lay.selectionTarget);
  if (lay.statusLane) placed.statusLane = place(*lay.statusLane);
  if (lay.actionLane) placed.actionLane = place(*lay.actionLane);
  if (lay.progressBar) placed.progressBar = place(*lay.progressBar);
  if (lay.stallLine) {
    // `placed` is a copy of `lay`, so its stall line is set whenever this one is. The restart
    // button is optional and needs a test of its own.
    placed.stallLine->bounds = place(lay.stallLine->bounds);
    placed.stallLine->message = place(lay.stallLine->message);
    if (lay.stallLine->restart) placed.stallLine->restart = place(*lay.stallLine->restart);
    placed.stallLine->keepWaiting = place(lay.stallLine->keepWaiting);
  }
  return placed;
}

}  // namespace app::download_views
