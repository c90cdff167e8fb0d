#pragma once

// The marks that let an optional tool count as skipped for a week after its install failed. They
// live in the preferences as the local time of the failure; without preferences nothing is kept.

#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

// Prefix of the marks' preference keys.
inline constexpr char kOptionalSkipMarkPrefix[] = "binary_optional_skipped_";

class OptionalSkipMarks final {
 public:
  // `clock` dates new marks; none: the system clock.
  OptionalSkipMarks(std::shared_ptr<preferences::PreferenceStore> preferences, std::function<QDateTime()> clock);

  // A mark younger than 7 days.
  bool isActive(BinaryType type) const;
  // Marks the tool as skipped now; a write that fails is not retried.
  void mark(BinaryType type);
  // Removes the marks of `only` (none: every tool); failures end it silently.
  QCoro::Task<void> clear(std::optional<QList<BinaryType>> only = std::nullopt);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::function<QDateTime()> clock_;
};

}  // namespace app::core
