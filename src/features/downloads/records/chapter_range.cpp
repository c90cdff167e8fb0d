/*
 * Converts section bounds from milliseconds to microseconds, turning values that do not fit into
 * no bound, and hashes chapter ranges.
 */
#include "features/downloads/records/chapter_range.h"

#include "core/errors/text_form.h"
#include "core/logging/app_logger.h"

#include <limits>

namespace app::downloads {

std::size_t ChapterRange::hash() const {
  // Built from the same two counts that equality compares, so equal ranges hash alike.
  return core::hashCombine(core::hashOf(start.count()), core::hashOf(end.count()));
}

std::optional<Duration> chapterBoundFromMilliseconds(std::int64_t milliseconds) {
  // One millisecond is 1000 microseconds, so dividing the limits first finds overflow without
  // causing it. With a 64-bit count the largest accepted value is 9223372036854775 ms.
  constexpr std::int64_t kLargest = std::numeric_limits<Duration::rep>::max() / 1000;
  constexpr std::int64_t kSmallest = std::numeric_limits<Duration::rep>::min() / 1000;
  if (milliseconds > kLargest || milliseconds < kSmallest) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

std::optional<Duration> storedSectionBound(const std::optional<std::int64_t>& milliseconds, const char* which) {
  if (!milliseconds) return std::nullopt;
  // Negative values are refused here, although the plain conversion accepts them: -1 gives no
  // bound and a warning, 0 is a valid start.
  const std::optional<Duration> bound = *milliseconds >= 0 ? chapterBoundFromMilliseconds(*milliseconds) : std::nullopt;
  if (!bound) {
    core::appLogger.warning(QStringLiteral("Stored section %1 %2 ms is out of range; downloading without a section")
                                .arg(QLatin1String(which))
                                .arg(*milliseconds));
  }
  return bound;
}

}  // namespace app::downloads
