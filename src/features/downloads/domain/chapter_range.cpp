/*
 * Hashes a chapter range from its two microsecond counts and turns milliseconds into a chapter
 * bound without overflow.
 */
#include "features/downloads/domain/chapter_range.h"

#include "core/errors/text_form.h"

#include <limits>

namespace app::downloads {

std::size_t ChapterRange::hash() const {
  return core::hashCombine(core::hashOf(start.count()), core::hashOf(end.count()));
}

std::optional<Duration> chapterBoundFromMilliseconds(std::int64_t milliseconds) {
  // Conversion multiplies by 1000; with a 64-bit count, 9223372036854775 is the largest input that
  // passes.
  constexpr std::int64_t kLargest = std::numeric_limits<Duration::rep>::max() / 1000;
  constexpr std::int64_t kSmallest = std::numeric_limits<Duration::rep>::min() / 1000;
  if (milliseconds > kLargest || milliseconds < kSmallest) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace app::downloads
