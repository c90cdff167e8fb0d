/*
 * Filters usage events and keeps them in a bounded in-memory list. `track` drops events while
 * usage is off, strips properties that `looksPersonal` flags and appends the rest under a mutex;
 * `recorded` hands out a copy under the same mutex.
 */
#include "core/backend/local_analytics_service.h"

#include "core/logging/app_logger.h"

#include <utility>

namespace app::backend {

LocalAnalyticsService::LocalAnalyticsService(std::function<bool()> usageEnabled) : usageEnabled_(std::move(usageEnabled)) {}

// Only strings are examined. Any slash is enough, so "and/or" is left out as well.
bool LocalAnalyticsService::looksPersonal(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return false;
  const QString text = value.toString();
  return text.contains(QLatin1String("://")) || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) ||
         text.startsWith(QLatin1Char('~'));
}

void LocalAnalyticsService::track(const QString& event, const AnalyticsProperties& properties) {
  // With no `usageEnabled_` function, events are recorded.
  if (event.isEmpty() || (usageEnabled_ && !usageEnabled_())) return;
  Event kept{event, {}, QDateTime::currentDateTimeUtc()};
  for (const auto& [name, value] : properties) {
    if (looksPersonal(value)) {
      // The value itself is not logged, for the same reason.
      core::appLogger.warning(QStringLiteral("[Analytics] left out property ") + name + QStringLiteral(" of ") + event);
      continue;
    }
    kept.properties.emplace_back(name, value);
  }
  // Locked only now, so the usage callback and the logging run outside the mutex.
  const std::lock_guard lock(mutex_);
  if (int(events_.size()) >= kMaxEvents) events_.erase(events_.begin());
  events_.push_back(std::move(kept));
}

std::vector<LocalAnalyticsService::Event> LocalAnalyticsService::recorded() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace app::backend
