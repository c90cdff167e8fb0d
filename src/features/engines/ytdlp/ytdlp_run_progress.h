#pragma once

// From yt-dlp's output lines to progress updates. The native parser reads the numbers; this part
// picks the lines worth parsing, names the post-processing phase from the tool's tag and keeps the
// update rate to one per output poll.

#include "bridge/native_records.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::engines {

// Lines of the progress template, yt-dlp's "[download]" lines and its post-processor lines all
// start with a bracketed tag; nothing else carries progress.
bool mayCarryProgress(const QString& line);
// A transfer reading of the progress template; a newer one makes an older unparsed one useless.
bool isTransferReadingLine(const QString& line);

// The phase of a parsed reading: the native status, with post-processing refined by the tag
// ("[Merger]" merging, "[VideoRemuxer]" remuxing, "[VideoConvertor]"/"[ExtractAudio]" converting).
YtDlpDownloadStatus phaseOf(const QString& nativeStatus, const QString& line);
YtDlpProgress toProgress(const bridge::YtDlpProgressDto& reading, const QString& line);

// Lets through every phase change, every reading at or above 99.5 % and otherwise one transfer
// reading per interval.
class YtDlpProgressThrottle final {
 public:
  using Clock = std::chrono::steady_clock;
  explicit YtDlpProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : interval_(interval) {}

  bool admit(const YtDlpProgress& progress, Clock::time_point now = Clock::now());

 private:
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> lastAdmitted_;
  std::optional<YtDlpDownloadStatus> lastStatus_;
};

}  // namespace app::engines
