#pragma once

#include <chrono>
#include <cstddef>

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

}  // namespace app::downloads
