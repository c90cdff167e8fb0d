#pragma once

// The next start closes the loop of an install of the app's own update: it leaves at once while
// the host's installer still works on the install, compares the running version with the one the
// pending-install marker promised, reports "update_install_completed" or
// "update_install_not_applied" with the installer's last step, and keeps a counted record of
// updates that did not apply (for the required-update dialog and the in-app notice).

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

struct UpdateNotAppliedRecord {
  QString targetVersion;
  qint64 count = 1;
  std::optional<QString> handoffStep;
  std::optional<QString> appLocation;
  std::optional<QString> lastStartedAt;

  // The copy must be installed elsewhere first (a system package cannot replace itself).
  bool needsApplicationsFolder() const { return appLocation == QStringLiteral("system_package"); }
  bool matchesOffer(const QString& version) const;
  bool operator==(const UpdateNotAppliedRecord&) const = default;
};

class UpdateInstallAckService final {
 public:
  UpdateInstallAckService() = delete;

  static constexpr char kPendingInstallKey[] = "app_update_pending_install_v1";
  static constexpr char kNotAppliedKey[] = "app_update_not_applied_v1";

  using Emit = std::function<void(const QString& event, const QVariantMap& properties)>;
  using Flush = std::function<QCoro::Task<bool>()>;

  // "<support>/update_handoff_status"
  static QString handoffStatusFile(const QString& supportDirectory);
  // True while the installer whose pid the status file's lock names still runs in installer mode.
  static bool handoffScriptRunning(const QString& statusFile);
  static QCoro::Task<void> markHandoffStarted(std::shared_ptr<preferences::PreferenceStore> preferences,
                                              QString previousVersion, QString source, QString targetVersion);
  // `endSelf` runs (and should not return) while an installer still holds the lock.
  static QCoro::Task<void> reconcileOnStartup(std::shared_ptr<preferences::PreferenceStore> preferences, QString current,
                                              Flush flush, QString statusFile, Emit emit, std::function<void()> endSelf);
  // The stored record while it still applies; a stale or malformed one is removed.
  static QCoro::Task<std::optional<UpdateNotAppliedRecord>> readNotApplied(
      std::shared_ptr<preferences::PreferenceStore> preferences, QString current);
  static QCoro::Task<std::optional<UpdateNotAppliedRecord>> rememberNotApplied(
      std::shared_ptr<preferences::PreferenceStore> preferences, QString current, QMap<QString, QString> status,
      std::optional<QString> startedAt, QString target);
  // "handoff_step" and "app_location" from the status file, each only when it is a plain token.
  static QMap<QString, QString> readHandoffStatus(const QString& statusFile);
  // Negative, zero or positive: parts split at non-digits, a missing part counting as 0.
  static int compareVersions(const QString& a, const QString& b);
};

}  // namespace app::core
