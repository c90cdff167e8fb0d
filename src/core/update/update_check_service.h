#pragma once

// One update check: the backend first; when it does not vouch for its answer, the signed release
// manifest. A valid offer goes to the update notifier, is published and counted, and a mandatory
// one from the backend starts downloading at once. A manifest offer is never mandatory, and only
// an authoritative backend answer or an unknown installed version withdraws a published offer.

#include "core/update/app_update_check.h"
#include "core/update/update_check_response.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::backend {
class AnalyticsService;
class BackendService;
}  // namespace app::backend

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;
class ReleaseKeyRing;
class ReleaseManifestSource;

class UpdateCheckService final {
 public:
  struct Dependencies {
    // None: the backend is never asked, as when it failed.
    std::shared_ptr<backend::BackendService> backend;
    // None: no fallback, which then fails.
    std::shared_ptr<ReleaseManifestSource> releases;
    // The keys the manifest must be signed by; none, or a ring without keys: the host is not asked.
    std::shared_ptr<ReleaseKeyRing> keys;
    // Keeps the ring's accepted successor keys after a manifest named a new one.
    std::function<void(const QStringList& acceptedKeys)> keepAcceptedKeys;
    QPointer<AppUpdateNotifier> offers;
    QPointer<AutoUpdateNotifier> updates;
    // None: nothing is counted.
    std::shared_ptr<backend::AnalyticsService> analytics;
    // The installed version, none while unknown; the package's version by default.
    std::function<std::optional<QString>()> installedVersion;
  };

  explicit UpdateCheckService(Dependencies dependencies);
  ~UpdateCheckService();
  Q_DISABLE_COPY_MOVE(UpdateCheckService)

  // Never throws.
  QCoro::Task<AppUpdateCheckOutcome> performUpdateCheck();
  QCoro::Task<AppUpdateCheckOutcome> checkVersionJsonFallback();
  // False for an offer with unusable artifacts; `honourMandatory` says whether its mandatory flag
  // counts.
  bool resolveAndNotifyUpdate(const UpdateCheckResponse& offer, bool honourMandatory);
  bool notifyUpdate(const UpdateCheckResponse& offer);
  void clearUpdateOffer();

 private:
  using Properties = std::vector<std::pair<QString, QVariant>>;
  QCoro::Task<AppUpdateCheckOutcome> runCheck();
  void trackUpdateOffer(const QString& event, const UpdateCheckResponse& offer, Properties extra);
  void track(const QString& event, const Properties& properties);
  std::optional<QString> installedVersion() const;

  Dependencies dependencies_;
  bool warnedNoKeys_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::core
