#pragma once

// What start-up asks of the backend once the device is registered: the feature flags (then every
// 3 hours), with the engine switches they carry; the remote configuration when its cache is
// older than 6 hours; and the announcements, shown without those the user dismissed and outside
// their times, fetched again at most every 30 minutes. Each step logs and swallows its failure.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::backend {

class AnnouncementsNotifier;
class BackendService;
class FeatureFlagRefresher;
class RemoteConfigCacheService;

class BackendStartupSteps final {
 public:
  struct Dependencies {
    std::shared_ptr<BackendService> backend;
    // Keeps the stored engine switches and the announcement dismissals; none: neither is kept.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::shared_ptr<RemoteConfigCacheService> remoteConfig;
    std::shared_ptr<AnnouncementsNotifier> announcements;
    // The engine switches whose owners live above this layer, by the keys that are on.
    std::function<void(const QStringList& activeEngineKeys)> handEngineSwitches;
    // Every list of flags fetched, for the features that follow one of them.
    std::function<void(const QList<FeatureFlagResponse>& flags)> handFlags;
    // The wall clock unless given.
    std::function<QDateTime()> clock;
  };

  explicit BackendStartupSteps(Dependencies dependencies);
  ~BackendStartupSteps();
  Q_DISABLE_COPY_MOVE(BackendStartupSteps)

  // Without a registration nothing is fetched and the stored switches stay in force.
  QCoro::Task<void> run(bool registered);

  QCoro::Task<void> refreshFlags();
  QCoro::Task<void> fetchAnnouncements();
  // The periodic tick's test: a new fetch once 30 minutes have passed since the last one began.
  QCoro::Task<void> refreshAnnouncementsIfDue();

  const QList<FeatureFlagResponse>& flags() const { return flags_; }
  const QList<RemoteConfigResponse>& remoteConfig() const { return remoteConfig_; }
  bool refresherRunning() const;

 private:
  QDateTime now() const;

  Dependencies dependencies_;
  std::unique_ptr<FeatureFlagRefresher> refresher_;
  QList<FeatureFlagResponse> flags_;
  QList<RemoteConfigResponse> remoteConfig_;
  std::optional<QDateTime> announcementsFetchStartedAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::backend
