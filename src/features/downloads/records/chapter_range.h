#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace app::downloads {

// Time spans of media (durations, section bounds, chapter ranges), microsecond precise.
using Duration = std::chrono::microseconds;

// One chosen chapter (or section) of a download: where it starts and where it ends.
struct ChapterRange {
  Duration start{0};
  Duration end{0};

  bool operator==(const ChapterRange&) const = default;
  std::size_t hash() const;
};

// A bound given in whole milliseconds; nothing when it lies beyond what microseconds can hold
// (about 9.2e15 ms either way).
std::optional<Duration> chapterBoundFromMilliseconds(std::int64_t milliseconds);

// A stored download's section bound: nothing when none is stored, and nothing (with a log line)
// when the stored value lies out of range, as a corrupt row's would; the download then has no
// section rather than a bound that overflows.
std::optional<Duration> storedSectionBound(const std::optional<std::int64_t>& milliseconds, const char* which);

}  // namespace app::downloads
