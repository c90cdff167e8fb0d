/*
 * Stores the two reporting switches, keeps the older single switch in step with them, and holds
 * the values in force in memory. A read falls back from the switch to the legacy key and then to
 * on. A change first migrates the store, then writes the one switch, then rewrites both legacy
 * keys from the pair, stopping at the first failed write. TelemetryPolicy neither reads nor writes
 * the store, so a caller has to update both sides.
 */
#include "core/reporting/telemetry_policy.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::core {
namespace {

// A failed read looks the same as a missing key, so callers move on to their fallback.
std::optional<bool> telemetryStoredBool(const preferences::PreferenceStore& store, const char* key) {
  const Result<std::optional<bool>> value = store.getBool(QLatin1String(key));
  return value.isSuccess() ? value.dataOrThrow() : std::nullopt;
}

bool telemetrySwitchIn(const preferences::PreferenceStore& store, const char* key) {
  if (const std::optional<bool> stored = telemetryStoredBool(store, key)) return *stored;
  return telemetryStoredBool(store, telemetry_keys::kLegacy).value_or(true);
}

Result<void> telemetryWriteFailed(const char* key) {
  return Result<void>::failure(
      AppException::storage(QStringLiteral("The reporting switch %1 could not be stored").arg(QLatin1String(key))));
}

QCoro::Task<Result<void>> telemetryWrite(std::shared_ptr<preferences::PreferenceStore> store, const char* key,
                                         bool value) {
  const bool written = co_await store->setBool(QLatin1String(key), value);
  co_return written ? Result<void>::success() : telemetryWriteFailed(key);
}

// One legacy value has to stand for two switches, so it is on only when both are: crash reports on
// and usage off gives false. The mirrored key gets the same value, which lets migrate() tell this
// false from one written by something else.
QCoro::Task<Result<void>> telemetryRewriteLegacy(std::shared_ptr<preferences::PreferenceStore> store) {
  const bool both = telemetrySwitchIn(*store, telemetry_keys::kCrashReports) && telemetrySwitchIn(*store, telemetry_keys::kUsage);
  for (const char* key : {telemetry_keys::kLegacy, telemetry_keys::kLegacyMirrored}) {
    const Result<void> written = co_await telemetryWrite(store, key, both);
    if (written.isFailure()) co_return written;
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> telemetrySet(std::shared_ptr<preferences::PreferenceStore> store, const char* key,
                                       bool enabled) {
  // Has to come before the write. With only the legacy key stored, as true, turning usage off
  // would otherwise rewrite that key to false, and crash reports, still without a value of its
  // own, would fall back to it and go off too.
  const Result<void> migrated = co_await TelemetryService::migrate(store);
  if (migrated.isFailure()) co_return migrated;
  const Result<void> written = co_await telemetryWrite(store, key, enabled);
  if (written.isFailure()) co_return written;
  co_return co_await telemetryRewriteLegacy(store);
}

}  // namespace

QCoro::Task<Result<void>> TelemetryService::migrate(std::shared_ptr<preferences::PreferenceStore> store) {
  const std::optional<bool> legacy = telemetryStoredBool(*store, telemetry_keys::kLegacy);
  // Taken before the loop fills the gaps: a switch filled from the legacy value must not count as
  // one the store already held.
  const bool hadCrash = telemetryStoredBool(*store, telemetry_keys::kCrashReports).has_value();
  const bool hadUsage = telemetryStoredBool(*store, telemetry_keys::kUsage).has_value();
  for (const char* key : {telemetry_keys::kCrashReports, telemetry_keys::kUsage}) {
    if (telemetryStoredBool(*store, key)) continue;
    const Result<void> written = co_await telemetryWrite(store, key, legacy.value_or(true));
    if (written.isFailure()) co_return written;
  }
  const std::optional<bool> mirrored = telemetryStoredBool(*store, telemetry_keys::kLegacyMirrored);
  // A legacy false with a mirrored false is the result of telemetryRewriteLegacy and changes
  // nothing. With the mirrored key true or missing, the false is taken as set from elsewhere and
  // turns both switches off.
  if (hadCrash && hadUsage && legacy == false && mirrored != false) {
    for (const char* key : {telemetry_keys::kCrashReports, telemetry_keys::kUsage}) {
      const Result<void> written = co_await telemetryWrite(store, key, false);
      if (written.isFailure()) co_return written;
    }
  }
  if (legacy) co_return co_await telemetryRewriteLegacy(store);
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> TelemetryService::clearLegacyPingState(std::shared_ptr<preferences::PreferenceStore> store) {
  for (const QString& key : {QStringLiteral("telemetry_last_ping"), QStringLiteral("telemetry_last_ping_at")}) {
    // An absent key is skipped, so a repeated run has nothing to remove and succeeds.
    if (!store->containsKey(key)) continue;
    const bool removed = co_await store->remove(key);
    if (!removed) co_return telemetryWriteFailed("telemetry_last_ping");
  }
  co_return Result<void>::success();
}

bool TelemetryService::isUsageEnabledIn(const preferences::PreferenceStore& store) {
  return telemetrySwitchIn(store, telemetry_keys::kUsage);
}

bool TelemetryService::isCrashReportsEnabledIn(const preferences::PreferenceStore& store) {
  return telemetrySwitchIn(store, telemetry_keys::kCrashReports);
}

QCoro::Task<Result<void>> TelemetryService::setUsageEnabled(std::shared_ptr<preferences::PreferenceStore> store,
                                                            bool enabled) {
  co_return co_await telemetrySet(std::move(store), telemetry_keys::kUsage, enabled);
}

QCoro::Task<Result<void>> TelemetryService::setCrashReportsEnabled(std::shared_ptr<preferences::PreferenceStore> store,
                                                                   bool enabled) {
  co_return co_await telemetrySet(std::move(store), telemetry_keys::kCrashReports, enabled);
}

TelemetryPolicy::TelemetryPolicy(bool crashReports, bool usage, QObject* parent)
    : QObject(parent), crashReports_(crashReports), usage_(usage) {}

void TelemetryPolicy::setSwitches(std::optional<bool> crashReports, std::optional<bool> usage) {
  const bool crashChanged = crashReports && *crashReports != crashReports_;
  const bool usageChanged_ = usage && *usage != usage_;
  // Both fields are set before the first signal, so a listener that asks the policy sees the new
  // pair and not a mix.
  if (crashReports) crashReports_ = *crashReports;
  if (usage) usage_ = *usage;
  if (crashChanged) Q_EMIT diagnosticsChanged(crashReports_);
  if (usageChanged_) Q_EMIT usageChanged(usage_);
}

QCoro::Task<Result<void>> StoredTelemetrySwitches::setUsageEnabled(bool enabled) {
  co_return co_await TelemetryService::setUsageEnabled(store_, enabled);
}

QCoro::Task<Result<void>> StoredTelemetrySwitches::setCrashReportsEnabled(bool enabled) {
  co_return co_await TelemetryService::setCrashReportsEnabled(store_, enabled);
}

}  // namespace app::core
