/*
 * Works out from ffprobe output whether a trim start falls on a keyframe and whether the video has
 * a high bit depth. ffprobeArgs asks for exactly the fields that fromProbe reads, so the two must
 * change together, and both need the same startMs. Malformed or absent JSON fields become empty
 * optionals instead of errors, and the facts that depend on them are left unset.
 */
#include "features/conversion/domain/trim_source_facts.h"

#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace app::conversion {

namespace {

std::optional<QString> textField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// A number given as JSON text or as a JSON number.
std::optional<double> realField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  bool ok = false;
  const double value = QString::fromStdString(found->get<std::string>()).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

QStringList TrimSourceFacts::ffprobeArgs(const QString& inputPath, qint64 startMs) {
  const double s = double(startMs) / 1000.0;
  // Reads two seconds either side of the start, clamped at zero: a startMs of 500 gives the
  // interval "0.000%2.500".
  const double from = std::max(0.0, s - 2.0);
  const double to = s + 2.0;
  return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
          QStringLiteral("-select_streams"), QStringLiteral("V:0"), QStringLiteral("-read_intervals"),
          QString::number(from, 'f', 3) + QLatin1Char('%') + QString::number(to, 'f', 3), QStringLiteral("-show_entries"),
          QStringLiteral("stream=pix_fmt,color_transfer,avg_frame_rate,r_frame_rate:format=start_time:packet=pts_time,flags"),
          QStringLiteral("-of"), QStringLiteral("json"), inputPath};
}

// Length of one frame from a rate written as a fraction: "25/1" gives 0.04 s. An unknown rate such
// as "0/0" gives none.
std::optional<double> TrimSourceFacts::frameSeconds(const QString& rate) {
  const QStringList parts = rate.split(QLatin1Char('/'));
  if (parts.size() != 2) return std::nullopt;
  bool okNumerator = false;
  bool okDenominator = false;
  const double numerator = parts[0].trimmed().toDouble(&okNumerator);
  const double denominator = parts[1].trimmed().toDouble(&okDenominator);
  // Written as !(x > 0) so that NaN is refused along with zero and negatives.
  if (!okNumerator || !okDenominator || !(numerator > 0) || !(denominator > 0)) return std::nullopt;
  const double seconds = denominator / numerator;
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Goes by the format name alone: "yuv420p10le" and "p010le" match, "yuv420p" does not. "nv12"
// stays out because the first alternative demands a byte-order suffix.
bool TrimSourceFacts::isDeepPixelFormat(const QString& pixFmt) {
  static const QRegularExpression deep(QStringLiteral(
      "(?:\\D(?:9|1[0-6])(?:le|be)$)|(?:^(?:p[0-4]1[026]|y21[026]|xv3[06]|v30x)(?:le|be)?$)|(?:^v[24]10$)"));
  return deep.match(pixFmt).hasMatch();
}

std::optional<bool> TrimSourceFacts::highBitDepthOf(const std::optional<QString>& pixFmt,
                                                    const std::optional<QString>& colorTransfer) {
  // These are the HDR transfer curves PQ and HLG; they decide the answer before the pixel format
  // is looked at.
  if (colorTransfer == QLatin1String("smpte2084") || colorTransfer == QLatin1String("arib-std-b67")) return true;
  if (pixFmt && !pixFmt->isEmpty()) return isDeepPixelFormat(*pixFmt);
  return std::nullopt;
}

TrimSourceFacts TrimSourceFacts::fromProbe(const nlohmann::json& object, qint64 startMs) {
  // Stands in for a missing stream, so the field lookups below simply find nothing.
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* stream = &empty;
  if (object.is_object()) {
    const auto streams = object.find("streams");
    if (streams != object.end() && streams->is_array() && !streams->empty() && streams->front().is_object()) {
      stream = &streams->front();
    }
  }
  TrimSourceFacts facts;
  facts.highBitDepth = highBitDepthOf(textField(*stream, "pix_fmt"), textField(*stream, "color_transfer"));
  std::optional<double> frame;
  if (const auto average = textField(*stream, "avg_frame_rate")) frame = frameSeconds(*average);
  // The average rate is preferred; r_frame_rate serves only when the average is absent or
  // unusable.
  if (!frame) {
    if (const auto real = textField(*stream, "r_frame_rate")) frame = frameSeconds(*real);
  }
  const auto packets = object.is_object() ? object.find("packets") : object.end();
  // Without a frame length or packet list the keyframe question stays unanswered, which differs
  // from the explicit false further down. Past this line object is known to be a JSON object.
  if (!frame || packets == object.end() || !packets->is_array()) return facts;

  double base = 0.0;
  const auto format = object.find("format");
  if (format != object.end() && format->is_object()) base = realField(*format, "start_time").value_or(0.0);
  const double target = double(startMs) / 1000.0;

  std::optional<double> closest;
  for (const nlohmann::json& packet : *packets) {
    if (!packet.is_object()) continue;
    const std::optional<QString> flags = textField(packet, "flags");
    if (!flags || !flags->contains(QLatin1Char('K'))) continue;
    const std::optional<double> pts = realField(packet, "pts_time");
    if (!pts) continue;
    // Packet times include the container's start offset, while startMs counts from zero: with
    // start_time 1.4, a packet at 3.4 lies at 2.0 s.
    const double t = *pts - base;
    if (!closest || std::abs(t - target) < std::abs(*closest - target)) closest = t;
  }
  if (!closest) {
    facts.startsOnKeyframe = false;
    return facts;
  }
  // One frame of tolerance plus half a millisecond for rounding; at 25 fps that is 0.0405 s either
  // way.
  if (std::abs(*closest - target) <= *frame + 0.0005) {
    facts.startsOnKeyframe = true;
    // The first whole ms at or after the keyframe: a start before it would seek to the keyframe
    // before, and one a whole ms after it would give the keyframe a negative time, which the
    // player then drops, so the copy would begin a frame late.
    const double ceiled = std::ceil(*closest * 1000.0 - 0.001);
    // A keyframe at 2.0333 s gives 2034. Values too large for a sound conversion to qint64 fall
    // back to startMs.
    const qint64 keyframeMs = ceiled >= double(std::numeric_limits<qint64>::max() / 2) ? startMs : qint64(ceiled);
    // The start is never moved earlier: with startMs 2000 and a keyframe at 1.980 s it stays 2000.
    facts.keyframeStartMs = std::max(startMs, keyframeMs);
  } else {
    facts.startsOnKeyframe = false;
  }
  return facts;
}

}  // namespace app::conversion
