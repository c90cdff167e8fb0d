#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace app::native {

// One progress reading from a line of yt-dlp output.
struct YtDlpProgress {
  double progress = 0.0;  // percent, 0 to 100
  std::optional<std::uint64_t> downloadedBytes;
  std::optional<std::uint64_t> totalBytes;
  std::optional<double> speed;  // bytes per second
  std::optional<std::uint64_t> etaSeconds;
  // "downloading", "postprocessing", "finished" or "error"; points at a static text.
  std::string_view status;

  bool operator==(const YtDlpProgress&) const = default;
};

// Reads the lines of NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE, yt-dlp's own "[download]" progress
// lines, post-processor lines and "ERROR:" lines; nothing for every other line.
std::optional<YtDlpProgress> parseYtDlpProgressLine(std::string_view line);

}  // namespace app::native
