#pragma once

// A span of caption time to keep, and the ffmpeg arguments that clip a caption file to one window
// or lay several windows out on an edited timeline.
//
// Times go into the bitstream filters as whole ticks of the caption stream's own time base:
// Debian's ffmpeg 5.1 does not evaluate TB/tb in the noise and setts filters of caption streams.
// setts runs before noise (a noise drop ahead of setts loses cues), and noise then drops every
// cue whose new duration is not positive. The stream is copied, not re-encoded: setts holds back
// one packet that the caption encoder path never flushes, so re-encoding loses the last cue. The
// output format must therefore be the input's own.

#include "core/errors/result.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>

namespace app::media_output {

struct SubtitleTimelineSegment;

// A caption stream's time base as ffprobe reports it ("1/1000").
struct SubtitleTimeBase {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1000;

  // "1/1000"; nothing unless both parts are positive integers.
  static std::optional<SubtitleTimeBase> parse(const QString& text);
  // Microseconds in whole ticks, halves away from zero.
  std::int64_t ticks(std::int64_t microseconds) const;

  bool operator==(const SubtitleTimeBase&) const = default;
};

class MediaSubtitleWindow final {
 public:
  static constexpr std::int64_t kMaxUs = 9007199254740991;  // 2^53 - 1, exact in a double

  // Fails with FormatException("Invalid subtitle window") unless 0 <= start < end <= 2^53 - 1.
  static core::Result<MediaSubtitleWindow> create(std::int64_t startUs, std::int64_t endUs);

  std::int64_t startUs() const { return startUs_; }
  std::int64_t endUs() const { return endUs_; }

  // Keeps the cues of the window, cut at its edges, moved so the window starts at zero. `format`
  // is "srt", "vtt" or "ass". Argument errors: distinct non-empty files, a known format.
  core::Result<QStringList> arguments(const QString& input, const QString& output, const QString& format,
                                      SubtitleTimeBase timeBase) const;

  // Keeps the cues that meet any segment's window and moves each to its place on the output
  // timeline. 1 to 32 segments, in order on both timelines (touching is in order).
  static core::Result<QStringList> piecewiseArguments(const QString& input, const QString& output,
                                                      const QList<SubtitleTimelineSegment>& segments,
                                                      const QString& format, SubtitleTimeBase timeBase);

  bool operator==(const MediaSubtitleWindow&) const = default;

 private:
  MediaSubtitleWindow(std::int64_t startUs, std::int64_t endUs) : startUs_(startUs), endUs_(endUs) {}

  std::int64_t startUs_;
  std::int64_t endUs_;
};

// The source span `window` placed on the output timeline from `outputStartUs`.
struct SubtitleTimelineSegment {
  std::int64_t outputStartUs = 0;
  MediaSubtitleWindow window;

  bool operator==(const SubtitleTimelineSegment&) const = default;
};

}  // namespace app::media_output
