/*
 * Stores the quality fallback switch in the preference store, and gives the studio folder's base a
 * write that reports success and keeps nothing.
 */
#include "features/settings/ui/settings_page_services.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::settings {

namespace {
constexpr QLatin1String kQualityFallbackKey{"quality_fallback_enabled"};
}

QualityFallbackSwitch::QualityFallbackSwitch(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent)
    : ExternalSwitch(parent), store_(std::move(store)) {}

bool QualityFallbackSwitch::value() const {
  // No store, a failed read and an absent value each read as on; a stored false is what turns the
  // switch off.
  if (!store_) return true;
  const core::Result<std::optional<bool>> stored = store_->getBool(kQualityFallbackKey);
  if (stored.isFailure()) return true;
  const std::optional<bool>& value = stored.dataOrThrow();
  return !value || *value;
}

QCoro::Task<bool> QualityFallbackSwitch::set(bool value) {
  // The switch may be destroyed while the write is awaited, so the coroutine holds the store
  // itself and guards `this`.
  const std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (!store) co_return false;
  const QPointer<QualityFallbackSwitch> self(this);
  const bool stored = co_await store->setBool(kQualityFallbackKey, value);
  if (self) Q_EMIT self->changed();
  co_return stored;
}

QCoro::Task<core::Result<void>> StudioOutputFolder::setFolder(QString) {
  co_return core::Result<void>::success();
}

}  // namespace app::settings
