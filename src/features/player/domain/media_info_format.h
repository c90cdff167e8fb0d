#pragma once

// The media information dialog's facts: how each value is written, and which rows the dialog shows
// from what the player decoded and the download record. Missing or non-positive values read "—".

#include "features/player/public/media_player.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::player {

inline constexpr char16_t kMediaInfoPlaceholder[] = u"\u2014";

QString formatFileSize(qint64 bytes);
QString formatSampleRate(std::optional<qint64> hertz);
QString formatChannels(const std::optional<QString>& layout, std::optional<int> count);
QString formatBitrate(std::optional<qint64> kbps);
std::optional<qint64> bitsPerSecondToKbps(std::optional<qint64> bitsPerSecond);
QString formatResolution(std::optional<int> width, std::optional<int> height);
QString formatCodecName(const std::optional<QString>& codec);

enum class MediaInfoSection { video, audio, file };
enum class MediaInfoField { codec, resolution, frameRate, bitrate, pixelFormat, channels, sampleRate, fileName, fileSize };

struct MediaInfoRow {
  MediaInfoField field;
  QString value;
  bool operator==(const MediaInfoRow&) const = default;
};
struct MediaInfoGroup {
  MediaInfoSection section;
  QList<MediaInfoRow> rows;
  bool operator==(const MediaInfoGroup&) const = default;
};

struct MediaInfoSources {
  std::optional<MediaTrack> videoTrack;  // the selected ones
  std::optional<MediaTrack> audioTrack;
  MediaStreamParameters parameters;
  QString fileName;
  qint64 totalBytes = 0;
};

// The sections and rows in their order. The track's own values come first; the audio parameters
// fill in channels and sample rate only where the track has none. The video codec is the selected
// video track's, as libmpv names it; frame rate and video bitrate are not shown.
QList<MediaInfoGroup> mediaInfoGroups(const MediaInfoSources& sources);

}  // namespace app::player
