#pragma once

// What the prober found in an input file, and the labels the studio shows for it.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <cstddef>
#include <optional>

namespace app::conversion {

struct MediaInfo {
  QString path;
  QString filename;
  qint64 size = 0;
  std::optional<std::chrono::milliseconds> duration;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<qint64> width;
  std::optional<qint64> height;
  // The turn of the stored picture when it is shown (its display matrix), in degrees; ffmpeg applies
  // it before any filter, so a quarter turn swaps the width and height filters see.
  int rotation = 0;
  std::optional<qint64> channels;
  // The picture's frame rate as ffprobe writes it ("30/1", "30000/1001") and the sound's sample
  // rate: parts that differ in either cannot be joined by stream copy.
  std::optional<QString> frameRate;
  std::optional<qint64> sampleRate;
  bool videoPresent = false;
  bool audioPresent = false;
  QStringList subtitleLanguages;

  // MM:SS, or HH:MM:SS from an hour on; "N/A" without a duration.
  QString durationLabel() const;
  // "8K", "4K", "2K" or "<height>p"; "N/A" without a height.
  QString qualityLabel() const;
  // "<width>x<height>"; "N/A" unless both are known.
  QString resolutionLabel() const;
  QString toString() const;

  // The same file when path and size are.
  friend bool operator==(const MediaInfo& lhs, const MediaInfo& rhs) { return lhs.path == rhs.path && lhs.size == rhs.size; }
  std::size_t hash() const;
};

}  // namespace app::conversion
