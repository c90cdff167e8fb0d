#pragma once

// The user's two reporting switches: kept in the preference store (with the legacy single switch
// of older versions) and held in memory by the one policy that gates reporting for the whole run.

#include "core/reporting/telemetry_switches.h"

#include <QtCore/QObject>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

namespace telemetry_keys {
inline constexpr char kCrashReports[] = "telemetry_crash_reports_enabled";
inline constexpr char kUsage[] = "telemetry_usage_enabled";
inline constexpr char kLegacy[] = "telemetry_enabled";
inline constexpr char kLegacyMirrored[] = "telemetry_enabled_mirrored";
}  // namespace telemetry_keys

class TelemetryService final {
 public:
  // Brings a store of an older version to the two switches: a missing switch takes the legacy
  // value (on when that is missing too); both switches on with the legacy key off and not mirrored
  // means the user turned reporting off in between, so both go off. The legacy keys are then
  // rewritten from the switches.
  static QCoro::Task<Result<void>> migrate(std::shared_ptr<preferences::PreferenceStore> store);
  // Drops the state of the removed "last ping" reporting.
  static QCoro::Task<Result<void>> clearLegacyPingState(std::shared_ptr<preferences::PreferenceStore> store);
  static bool isUsageEnabledIn(const preferences::PreferenceStore& store);
  static bool isCrashReportsEnabledIn(const preferences::PreferenceStore& store);
  static QCoro::Task<Result<void>> setUsageEnabled(std::shared_ptr<preferences::PreferenceStore> store, bool enabled);
  static QCoro::Task<Result<void>> setCrashReportsEnabled(std::shared_ptr<preferences::PreferenceStore> store,
                                                          bool enabled);
};

class TelemetryPolicy final : public QObject, public reporting::TelemetrySwitchPolicy {
  Q_OBJECT
 public:
  TelemetryPolicy(bool crashReports, bool usage, QObject* parent = nullptr);

  bool crashReportsEnabled() const override { return crashReports_; }
  bool usageEnabled() const override { return usage_; }
  void setSwitches(std::optional<bool> crashReports, std::optional<bool> usage) override;

 Q_SIGNALS:
  // Only for a switch whose value changed.
  void diagnosticsChanged(bool enabled);
  void usageChanged(bool enabled);

 private:
  bool crashReports_;
  bool usage_;
};

// Stores what the settings screen changes.
class StoredTelemetrySwitches final : public reporting::TelemetrySwitchStore {
 public:
  explicit StoredTelemetrySwitches(std::shared_ptr<preferences::PreferenceStore> store) : store_(std::move(store)) {}

  QCoro::Task<Result<void>> setUsageEnabled(bool enabled) override;
  QCoro::Task<Result<void>> setCrashReportsEnabled(bool enabled) override;

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

}  // namespace app::core
