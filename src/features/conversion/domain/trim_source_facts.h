#pragma once

// What ffprobe tells about the seconds around a stream-copy trim's start: whether a keyframe lies
// within one frame of it (the copy can stay), and whether the video is 10-bit or HDR (the copy stays
// from the keyframe before). Neither means the cut is re-encoded to be exact.

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::conversion {

struct TrimSourceFacts {
  std::optional<bool> startsOnKeyframe;
  // Only with startsOnKeyframe true: the start to use.
  std::optional<qint64> keyframeStartMs;
  std::optional<bool> highBitDepth;

  // Reads only the packets from two seconds before to two seconds after the start.
  static QStringList ffprobeArgs(const QString& inputPath, qint64 startMs);
  static TrimSourceFacts fromProbe(const nlohmann::json& object, qint64 startMs);
  // Seconds per frame of a rate such as "30000/1001"; nothing for 0/0 or a text that does not read.
  static std::optional<double> frameSeconds(const QString& rate);
  static std::optional<bool> highBitDepthOf(const std::optional<QString>& pixFmt, const std::optional<QString>& colorTransfer);
  static bool isDeepPixelFormat(const QString& pixFmt);

  bool operator==(const TrimSourceFacts&) const = default;
};

}  // namespace app::conversion
