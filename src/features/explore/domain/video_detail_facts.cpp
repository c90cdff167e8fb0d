/*
 * Reduces a video's analysis to a few formats and the short texts shown for them. detailFormats
 * makes one pass over the available qualities and depends on their order, since the first format
 * of a height wins; detailFactsLine then describes the first video and the first audio format it
 * kept. The small helpers return nothing or false for unusable values, and the callers append a
 * part only when there is one, so no stray separator appears.
 */
#include "features/explore/domain/video_detail_facts.h"

#include "core/utils/formatters.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <cmath>

namespace app::explore {
namespace {

struct Prefix {
  const char* prefix;
  const char* shown;
};

QString byPrefix(const QString& codec, std::initializer_list<Prefix> table) {
  for (const Prefix& entry : table) {
    // A full codec string carries a profile after its name: "avc1.640028" starts with "avc1" and
    // becomes "H.264".
    if (codec.startsWith(QLatin1String(entry.prefix))) return QString::fromLatin1(entry.shown);
  }
  return codec;
}

// Infinity would pass the test against 0, and callers hand the value to llround, which has no
// defined result for infinity or NaN.
bool positive(std::optional<double> value) { return value && std::isfinite(*value) && *value > 0; }

// yt-dlp writes "none" for a stream the format does not have, so that word counts as absent.
bool presentCodec(const std::optional<QString>& codec) {
  return codec && !codec->isEmpty() && *codec != QLatin1String("none");
}

// The height a video label names ("1080p", "1080p60"); else the whole label stands for one.
QString heightKey(const QString& label) {
  // For "1080p60" this stops at 4 with "p" next, so the key is "1080", the same as for "1080p".
  // "1080" alone has no "p" and is returned whole; the size check keeps at() within the label.
  qsizetype digits = 0;
  while (digits < label.size() && label.at(digits).isDigit()) ++digits;
  if (digits > 0 && digits < label.size() && label.at(digits) == QLatin1Char('p')) return label.left(digits);
  return label;
}

}  // namespace

QString shortAudioCodec(const QString& codec) {
  return byPrefix(codec, {{"mp4a", "AAC"}, {"opus", "Opus"}, {"vorbis", "Vorbis"}, {"flac", "FLAC"}});
}

QString shortVideoCodec(const QString& codec) {
  return byPrefix(
      codec,
      {{"avc1", "H.264"}, {"av01", "AV1"}, {"vp9", "VP9"}, {"vp09", "VP9"}, {"hev1", "H.265"}, {"hvc1", "H.265"}});
}

std::optional<QString> bitrateText(std::optional<double> kbps) {
  if (!positive(kbps)) return std::nullopt;
  // 2500 is divided to 2.5 and shown in Mbps; 128.4 stays in kbps and is rounded to 128.
  if (*kbps >= 1000) return QString::number(*kbps / 1000, 'f', 1) + QStringLiteral(" Mbps");
  return QString::number(std::llround(*kbps)) + QStringLiteral(" kbps");
}

std::optional<QString> qualitySizeText(std::optional<qint64> bytes) {
  if (!bytes || *bytes <= 0) return std::nullopt;
  // Units are powers of 1024 although the labels read KB, MB and GB: 1572864 bytes are 1.5 MB.
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024;
  constexpr double kGiB = kMiB * 1024;
  const auto size = static_cast<double>(*bytes);
  if (size < kMiB) return QString::number(size / kKiB, 'f', 0) + QStringLiteral(" KB");
  if (size < kGiB) return QString::number(size / kMiB, 'f', 1) + QStringLiteral(" MB");
  return QString::number(size / kGiB, 'f', 2) + QStringLiteral(" GB");
}

QString detailDate(const QDateTime& date) { return core::Formatters::formatDate(date); }

DetailFormats detailFormats(const downloads::VideoInfo& info) {
  DetailFormats formats;
  QSet<QString> heights;
  for (const downloads::Quality& quality : info.availableQualities) {
    if (quality.isAudioOnly) {
      // Audio formats past the limit are dropped, but the loop goes on, because video formats may
      // still follow.
      if (formats.audio.size() < kDetailAudioCards) formats.audio.append(quality);
      continue;
    }
    if (quality.mediaType != downloads::MediaType::video) continue;
    // The "best" shortcut stands for whichever format is highest, not for one of them.
    if (quality.encryptedUrl.startsWith(QLatin1String("ytdlp:best"))) continue;
    // Skips instead of ending the loop, so that audio formats listed after the fifth video are
    // still collected.
    if (formats.video.size() >= kDetailVideoCards) continue;
    const QString height = heightKey(quality.qualityText);
    // With "1080p" listed before "1080p60" the second is dropped, as both have the key "1080".
    if (heights.contains(height)) continue;
    heights.insert(height);
    formats.video.append(quality);
  }
  return formats;
}

QString detailFactsLine(const downloads::VideoInfo& info) {
  const DetailFormats formats = detailFormats(info);
  // Both pointers reach into `formats`, which must therefore outlive their use and stay unchanged.
  const downloads::Quality* video = formats.video.isEmpty() ? nullptr : &formats.video.first();
  const downloads::Quality* audio = formats.audio.isEmpty() ? nullptr : &formats.audio.first();
  QStringList parts;
  if (video) {
    if (const auto bitrate = bitrateText(video->tbr)) parts << *bitrate;
  }
  if (audio && presentCodec(audio->acodec)) parts << shortAudioCodec(*audio->acodec);
  // A rate of 29.97 shows as "30 FPS". The upload date steps in when there is no video format as
  // well as when its rate is unusable.
  if (video && positive(video->fps)) {
    parts << QString::number(std::llround(*video->fps)) + QStringLiteral(" FPS");
  } else if (info.uploadDate && info.uploadDate->isValid()) {
    parts << detailDate(*info.uploadDate);
  }
  return parts.join(QStringLiteral("  ·  "));
}

QString qualityCardTitle(const downloads::Quality& format) { return format.qualityText; }

QString qualityCardDetail(const downloads::Quality& format, FormatType type) {
  QStringList parts;
  // The card's kind comes from the caller and is not read from the format.
  if (type == FormatType::video && presentCodec(format.vcodec)) parts << shortVideoCodec(*format.vcodec);
  if (positive(format.fps)) parts << QString::number(std::llround(*format.fps)) + QStringLiteral(" FPS");
  if (const auto size = qualitySizeText(format.filesizeBytes)) parts << *size;
  return parts.join(QStringLiteral(" • "));
}

}  // namespace app::explore
