/*
 * Reduces one preference string to a three-way answer and switches it between its two written
 * values. Each state query reads the preferences again, while a separate flag remembers whether
 * "may_hold" is known to be written. markMayHold() skips its write only when both agree, and
 * markNoneStored() withdraws the flag.
 */
#include "features/browser/data/services/browser_request_context_record.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::browser {

namespace {

constexpr QLatin1String kNoneStored{"none_stored"};
constexpr QLatin1String kMayHold{"may_hold"};

}  // namespace

BrowserRequestContextRecord::BrowserRequestContextRecord(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {
  mayHoldOnDisk_ = state() == State::mayHold;
}

QString BrowserRequestContextRecord::preferenceKey() { return QStringLiteral("browser_request_contexts_v1"); }

void BrowserRequestContextRecord::startFresh(preferences::PreferenceStore& preferences) {
  // An existing entry stays as it is, so a stored "may_hold" is never reset here.
  if (preferences.containsKey(preferenceKey())) return;
  static_cast<void>(preferences.setString(preferenceKey(), kNoneStored));
}

BrowserRequestContextRecord::State BrowserRequestContextRecord::state() const {
  const core::Result<std::optional<QString>> stored = preferences_->getString(preferenceKey());
  // A failed read, a missing entry and unrecognised text all end as unknown, never as noneStored.
  if (stored.isFailure() || !stored.dataOrThrow()) return State::unknown;
  if (*stored.dataOrThrow() == kNoneStored) return State::noneStored;
  if (*stored.dataOrThrow() == kMayHold) return State::mayHold;
  return State::unknown;
}

QCoro::Task<bool> BrowserRequestContextRecord::markMayHold() {
  // After a failed write state() can already say mayHold; the flag is still false then, so the
  // write is tried again.
  if (mayHoldOnDisk_ && state() == State::mayHold) co_return true;
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  const bool written = co_await preferences->setString(preferenceKey(), kMayHold);
  if (!written) {
    core::appLogger.warning(QStringLiteral("Browser request context not stored: the preferences could not be written"));
    co_return false;
  }
  mayHoldOnDisk_ = true;
  co_return true;
}

void BrowserRequestContextRecord::markNoneStored() {
  // Cleared whatever becomes of the unawaited write, so the next markMayHold() writes again.
  mayHoldOnDisk_ = false;
  static_cast<void>(preferences_->setString(preferenceKey(), kNoneStored));
}

}  // namespace app::browser
