#include "features/capture/domain/capture_preferences.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace app::capture {

QString wireName(SnoozeDuration duration) {
  switch (duration) {
    case SnoozeDuration::thirtyMinutes: return QStringLiteral("thirtyMinutes");
    case SnoozeDuration::oneHour: return QStringLiteral("oneHour");
    case SnoozeDuration::fourHours: return QStringLiteral("fourHours");
    case SnoozeDuration::oneDay: return QStringLiteral("oneDay");
    case SnoozeDuration::untilManuallyResumed: return QStringLiteral("untilManuallyResumed");
  }
  return {};
}

QString toString(SnoozeDuration duration) { return QStringLiteral("SnoozeDuration.") + wireName(duration); }

std::optional<SnoozeDuration> snoozeDurationFromWire(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  if (*text == QLatin1String("untilEndOfDay")) return SnoozeDuration::oneDay;
  for (const SnoozeDuration value : {SnoozeDuration::thirtyMinutes, SnoozeDuration::oneHour, SnoozeDuration::fourHours,
                                     SnoozeDuration::oneDay, SnoozeDuration::untilManuallyResumed}) {
    if (wireName(value) == *text) return value;
  }
  return std::nullopt;
}

std::optional<QDateTime> resolveEnd(SnoozeDuration duration, const QDateTime& start) {
  switch (duration) {
    case SnoozeDuration::thirtyMinutes: return start.addSecs(1800);
    case SnoozeDuration::oneHour: return start.addSecs(3600);
    case SnoozeDuration::fourHours: return start.addSecs(14400);
    case SnoozeDuration::oneDay: return start.addSecs(86400);
    case SnoozeDuration::untilManuallyResumed: return std::nullopt;
  }
  return std::nullopt;
}

bool SnoozeState::isActive(const QDateTime& now) const {
  if (!duration) return false;
  if (*duration == SnoozeDuration::untilManuallyResumed) return true;
  return endsAt && now < *endsAt;
}

QString SnoozeState::toString() const {
  return QStringLiteral("SnoozeState(endsAt: %1, duration: %2)")
      .arg(endsAt ? endsAt->toString(Qt::ISODateWithMs) : QStringLiteral("null"),
           duration ? capture::toString(*duration) : QStringLiteral("null"));
}

CapturePreferencesNotifier::CapturePreferencesNotifier(std::shared_ptr<CapturePreferencesStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  core::runDetached(load(this, alive_, store_), QStringLiteral("[CapturePrefs]"));
}

CapturePreferencesNotifier::~CapturePreferencesNotifier() { *alive_ = false; }

QCoro::Task<void> CapturePreferencesNotifier::load(CapturePreferencesNotifier* self, std::shared_ptr<bool> alive,
                                                   std::shared_ptr<CapturePreferencesStore> store) {
  std::optional<CapturePreferences> loaded;
  try {
    if (store) loaded = co_await store->read();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[CapturePrefs] initial load failed, keeping defaults"),
                            core::exceptionFromCurrent());
  }
  if (!*alive) co_return;
  if (!self->settled_ && loaded) self->publish(*loaded);
  if (!self->settled_) {
    self->settled_ = true;
    Q_EMIT self->settledChanged();
  }
}

void CapturePreferencesNotifier::publish(CapturePreferences next) {
  if (next == state_) return;
  state_ = next;
  Q_EMIT changed();
}

QCoro::Task<bool> CapturePreferencesNotifier::setEnabled(bool enabled) {
  if (!*alive_) co_return false;
  const std::shared_ptr<bool> alive = alive_;
  const bool wasSettled = settled_;
  settled_ = true;
  publish(state_.copyWith(enabled));
  if (!wasSettled) Q_EMIT settledChanged();
  const std::shared_ptr<CapturePreferencesStore> store = store_;
  try {
    if (!store) throw std::runtime_error("no capture preferences store");
    co_await store->write(CapturePreferences{enabled});
  } catch (...) {
    core::appLogger.error(QStringLiteral("[CapturePrefs] persist failed"), core::exceptionFromCurrent());
    co_return false;
  }
  co_return true;
}

}  // namespace app::capture
