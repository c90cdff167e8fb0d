/*
 * Rules for comparing audio bitrates and for putting the delivered one in file names. A shared
 * tolerance decides, both when filtering offered rates and when correcting labels, whether two
 * rates count as the same. For a rename, DeliveredAudioStem::of finds the label in the stem,
 * deliveredAudioLabel decides whether it is wrong, and apply swaps the stem on matching names.
 */
#include "features/media_output/public/plan/audio_bitrate_rules.h"

#include "features/downloads/records/video_info.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

namespace app::media_output {

namespace {

// Halves away from zero, as std::lround does.
int bitrateRounded(double value) { return static_cast<int>(std::lround(value)); }

const QRegularExpression& bitrateLabelPattern() {
  static const QRegularExpression pattern(QStringLiteral("^(.+) · (\\d+)kbps$"));
  return pattern;
}

}  // namespace

// Eight percent, but at least 6: 320 gives 25.6, rounded to 26, while 64 gives 5 and is raised to
// 6.
int audioBitrateToleranceKbps(int kbps) { return std::clamp(bitrateRounded(kbps * 0.08), 6, 100000); }

// Drops offers clearly above the source and adds the source's own rate when no kept offer is near
// it. From {320, 192, 128}, a source of 130 keeps {128}; a source of 160 gives {160, 128}, as 128
// is 32 away and its tolerance is 10.
QList<int> reachableAudioBitrates(const QList<int>& offered, double sourceKbps) {
  const int source = bitrateRounded(sourceKbps);
  QList<int> kept;
  for (const int bitrate : offered) {
    if (bitrate <= source || bitrate - source <= audioBitrateToleranceKbps(bitrate)) kept.append(bitrate);
  }
  const bool closeToSource = std::any_of(kept.begin(), kept.end(), [source](int bitrate) {
    return std::abs(bitrate - source) <= audioBitrateToleranceKbps(bitrate);
  });
  if (!closeToSource) kept.prepend(source);
  return kept;
}

// Takes the first entry as the highest, so the list must run from high to low. With {160, 128},
// 192 becomes 160 and 128 stays; an empty list caps nothing.
int capAudioBitrate(int kbps, const QList<int>& reachable) {
  if (!reachable.isEmpty() && reachable.first() < kbps) return reachable.first();
  return kbps;
}

// Gives the highest rate among the raw audio-only choices whose codec fits the format, or nothing
// for formats other than m4a and opus.
std::optional<double> nativeAudioKbpsFor(const QString& format, const QList<downloads::Quality>& qualities) {
  QStringList prefixes;
  if (format == QLatin1String("m4a")) {
    prefixes = {QStringLiteral("mp4a"), QStringLiteral("aac")};
  } else if (format == QLatin1String("opus")) {
    prefixes = {QStringLiteral("opus")};
  } else {
    return std::nullopt;
  }
  std::optional<double> best;
  for (const downloads::Quality& quality : qualities) {
    if (!quality.isAudioOnly || !quality.encryptedUrl.startsWith(QLatin1String("ytdlp:raw:")) || !quality.acodec) continue;
    const QString codec = quality.acodec->toLower();
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QString& prefix) { return codec.startsWith(prefix); })) {
      continue;
    }
    // One choice of unknown rate makes every comparison a guess.
    if (!quality.tbr || !(*quality.tbr > 0)) return std::nullopt;
    if (!best || *quality.tbr > *best) best = quality.tbr;
  }
  return best;
}

// Gives a corrected label only when one is needed. For "MP3 · 320kbps", a delivered 256 is 64 off
// and yields "MP3 · 256kbps"; 300 lies within the tolerance of 26 and yields nothing. FLAC and WAV
// labels are left alone.
std::optional<QString> deliveredAudioLabel(int deliveredKbps, const QString& label) {
  if (deliveredKbps <= 0) return std::nullopt;
  const QRegularExpressionMatch match = bitrateLabelPattern().match(label.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QString format = match.captured(1);
  bool ok = false;
  const int labelled = match.captured(2).toInt(&ok);
  if (!ok || format == QLatin1String("FLAC") || format == QLatin1String("WAV")) return std::nullopt;
  if (std::abs(deliveredKbps - labelled) <= audioBitrateToleranceKbps(labelled)) return std::nullopt;
  return format + QStringLiteral(" · ") + QString::number(deliveredKbps) + QStringLiteral("kbps");
}

// Reads 320 from "Song [MP3 · 320kbps] (2).mp3"; the copy number is optional. Digits too large for
// an int give nothing.
std::optional<int> deliveredNameKbps(const QString& fileName) {
  static const QRegularExpression pattern(QStringLiteral("\\[[^\\[\\]]+ · (\\d+)kbps\\](?: \\(\\d+\\))?\\.[^.]+$"));
  const QRegularExpressionMatch match = pattern.match(fileName);
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const int kbps = match.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  return kbps;
}

// The bracket must end the stem, so a name with a copy number after it gives nothing.
std::optional<DeliveredAudioStem> DeliveredAudioStem::of(const QString& fileName, int deliveredKbps) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return std::nullopt;
  const QString stem = fileName.left(dot);
  static const QRegularExpression pattern(QStringLiteral("\\[([^\\[\\]]+ · \\d+kbps)\\]$"));
  const QRegularExpressionMatch match = pattern.match(stem);
  if (!match.hasMatch()) return std::nullopt;
  const std::optional<QString> corrected = deliveredAudioLabel(deliveredKbps, match.captured(1));
  if (!corrected) return std::nullopt;
  return DeliveredAudioStem{stem, stem.left(match.capturedStart(0)) + QLatin1Char('[') + *corrected + QLatin1Char(']')};
}

// The dot after the stem keeps a longer name that merely begins alike from being changed.
QString DeliveredAudioStem::apply(const QString& fileName) const {
  if (fileName == producedStem || fileName.startsWith(producedStem + QLatin1Char('.'))) {
    return deliveredStem + fileName.mid(producedStem.size());
  }
  return fileName;
}

}  // namespace app::media_output
