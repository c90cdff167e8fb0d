/*
 * Builds the text rows of the media information dialog from the selected tracks, the stream
 * parameters and the file's name and size. mediaInfoGroups picks a source for each value and
 * passes it through the matching formatter. The formatters turn an unusable value into the
 * placeholder themselves, so missing data can be handed on as it is. Nothing is kept between calls
 * except the constant table of codec names.
 */
#include "features/player/domain/media_info_format.h"

#include <QtCore/QHash>

#include <cmath>

namespace app::player {

namespace {

QString placeholder() { return QString::fromUtf16(kMediaInfoPlaceholder); }

// 48000 → "48,000": a comma before every digit whose distance to the end is a multiple of three.
QString groupedDigits(qint64 value) {
  // Expects a value of at least 1, which both callers check first: a minus sign would be counted
  // as a digit and -123 would come out as "-,123".
  const QString digits = QString::number(value);
  QString grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // The test on i keeps a comma from leading the text when the length is itself a multiple of
    // three, as in 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QLatin1Char(',');
    grouped += digits.at(i);
  }
  return grouped;
}

bool blank(const std::optional<QString>& text) { return !text || text->isEmpty(); }

// The player names a layout it cannot tell "unknown" and the count ("unknown2"): no name at all.
bool namedLayout(const std::optional<QString>& layout) {
  // The blank check comes first because it guards the dereference; formatChannels also relies on
  // it when it touches the first character.
  return !blank(layout) && !layout->trimmed().startsWith(QLatin1String("unknown"), Qt::CaseInsensitive);
}

}  // namespace

QString formatFileSize(qint64 bytes) {
  // A size of 0 is treated as not known rather than written as "0 B".
  if (bytes < 1) return placeholder();
  constexpr qint64 kKilo = 1024;
  constexpr qint64 kMega = kKilo * 1024;
  constexpr qint64 kGiga = kMega * 1024;
  // The unit is chosen before rounding to one decimal: 1536 gives "1.5 KB", and 1048575, one byte
  // short of a megabyte, gives "1024.0 KB".
  const auto scaled = [bytes](qint64 unit, const char* suffix) {
    return QString::number(double(bytes) / double(unit), 'f', 1) + QLatin1String(suffix);
  };
  if (bytes >= kGiga) return scaled(kGiga, " GB");
  if (bytes >= kMega) return scaled(kMega, " MB");
  if (bytes >= kKilo) return scaled(kKilo, " KB");
  return QString::number(bytes) + QLatin1String(" B");
}

QString formatSampleRate(std::optional<qint64> hertz) {
  if (!hertz || *hertz < 1) return placeholder();
  return groupedDigits(*hertz) + QLatin1String(" Hz");
}

QString formatChannels(const std::optional<QString>& layout, std::optional<int> count) {
  if (!layout && !count) return placeholder();
  // Without a usable layout name the count stands alone, so "unknown6" with 6 reads "6ch"; a count
  // of 0 or less gives the placeholder.
  if (!namedLayout(layout)) return count && *count > 0 ? QString::number(*count) + QLatin1String("ch") : placeholder();
  QString shown = *layout;
  // The text cannot be empty here, since namedLayout accepted it. "stereo" with 2 becomes "Stereo
  // (2ch)", while "5.1" has no letter to raise and becomes "5.1 (6ch)" with 6.
  shown[0] = shown.at(0).toUpper();
  if (count && *count >= 1) shown += QStringLiteral(" (%1ch)").arg(*count);
  return shown;
}

QString formatBitrate(std::optional<qint64> kbps) {
  if (!kbps || *kbps < 1) return placeholder();
  return groupedDigits(*kbps) + QLatin1String(" kbps");
}

std::optional<qint64> bitsPerSecondToKbps(std::optional<qint64> bitsPerSecond) {
  if (!bitsPerSecond) return std::nullopt;
  // Rounds to the nearest whole number, halves away from zero: 128500 gives 129. Anything under
  // 500 gives 0, which formatBitrate then shows as the placeholder.
  return static_cast<qint64>(std::llround(double(*bitsPerSecond) / 1000.0));
}

QString formatResolution(std::optional<int> width, std::optional<int> height) {
  if (!width || !height || *width < 1 || *height < 1) return placeholder();
  return QString::number(*width) + QChar(0x00D7) + QString::number(*height);
}

QString formatCodecName(const std::optional<QString>& codec) {
  if (blank(codec)) return placeholder();
  static const QHash<QString, QString> names{
      {QStringLiteral("h264"), QStringLiteral("H.264")}, {QStringLiteral("h265"), QStringLiteral("H.265")},
      {QStringLiteral("hevc"), QStringLiteral("H.265")}, {QStringLiteral("vp8"), QStringLiteral("VP8")},
      {QStringLiteral("vp9"), QStringLiteral("VP9")},    {QStringLiteral("av1"), QStringLiteral("AV1")},
      {QStringLiteral("aac"), QStringLiteral("AAC")},    {QStringLiteral("opus"), QStringLiteral("Opus")},
      {QStringLiteral("mp3"), QStringLiteral("MP3")},    {QStringLiteral("flac"), QStringLiteral("FLAC")},
      {QStringLiteral("vorbis"), QStringLiteral("Vorbis")}, {QStringLiteral("ac3"), QStringLiteral("AC3")},
      {QStringLiteral("eac3"), QStringLiteral("EAC3")},  {QStringLiteral("pcm"), QStringLiteral("PCM")},
  };
  // Keys are lower case, so the lookup lowers the name first and "HEVC" is found too. A codec
  // missing from the table is shown in capitals: "prores" becomes "PRORES".
  const auto found = names.constFind(codec->toLower());
  return found != names.cend() ? *found : codec->toUpper();
}

QList<MediaInfoGroup> mediaInfoGroups(const MediaInfoSources& sources) {
  const MediaStreamParameters& parameters = sources.parameters;
  const std::optional<MediaTrack>& track = sources.audioTrack;
  // Layout, count and rate are each chosen on their own, so one row may combine the track's count
  // with the parameters' layout. An unnamed layout from the parameters can still pass here;
  // formatChannels deals with it.
  const std::optional<QString> layout =
      track && namedLayout(track->channelLayout) ? track->channelLayout : parameters.audioChannelLayout;
  const std::optional<int> count = track && track->channelCount ? track->channelCount : parameters.audioChannelCount;
  const std::optional<int> rate = track && track->sampleRate ? track->sampleRate : parameters.audioSampleRate;
  // Rows without a value stay in place and carry this text, so a section has the same rows
  // whatever the sources hold. The video frame rate and bitrate rows take it unconditionally.
  const QString none = placeholder();
  return {
      {MediaInfoSection::video,
       {{MediaInfoField::codec, formatCodecName(sources.videoTrack ? sources.videoTrack->codec : std::nullopt)},
        {MediaInfoField::resolution, formatResolution(parameters.videoWidth, parameters.videoHeight)},
        {MediaInfoField::frameRate, none},
        {MediaInfoField::bitrate, none},
        {MediaInfoField::pixelFormat, blank(parameters.pixelFormat) ? none : *parameters.pixelFormat}}},
      {MediaInfoSection::audio,
       {{MediaInfoField::codec, formatCodecName(track ? track->codec : std::nullopt)},
        {MediaInfoField::channels, formatChannels(layout, count)},
        {MediaInfoField::sampleRate, formatSampleRate(rate ? std::optional<qint64>(*rate) : std::nullopt)},
        {MediaInfoField::bitrate, formatBitrate(bitsPerSecondToKbps(track ? track->bitsPerSecond : std::nullopt))}}},
      {MediaInfoSection::file,
       {{MediaInfoField::fileName, sources.fileName.isEmpty() ? none : sources.fileName},
        {MediaInfoField::fileSize, formatFileSize(sources.totalBytes)}}},
  };
}

}  // namespace app::player
