/*
 * Runs the backend fetches of start-up one after another and passes their results to the stores
 * and callbacks it was given. `run` loads the flags, starts the periodic refresher, then loads the
 * remote configuration and the announcements; later ticks go through `refreshAnnouncementsIfDue`.
 * A failed flag or announcement fetch is logged and leaves the earlier values in place.
 */
#include "core/backend/backend_startup_steps.h"

#include "core/backend/announcements.h"
#include "core/backend/backend_service.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/feature_flag_refresher.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::backend {

using core::appLogger;

BackendStartupSteps::BackendStartupSteps(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

// Coroutines still waiting hold their own copy of the flag's pointer, so they can read it after
// this object is gone. It is a plain bool, so destruction and resumption have to happen on the
// same thread.
BackendStartupSteps::~BackendStartupSteps() { *alive_ = false; }

QDateTime BackendStartupSteps::now() const {
  return dependencies_.clock ? dependencies_.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

bool BackendStartupSteps::refresherRunning() const { return refresher_ && refresher_->isRunning(); }

QCoro::Task<void> BackendStartupSteps::run(bool registered) {
  if (!registered || !dependencies_.backend) co_return;
  const std::shared_ptr<bool> alive = alive_;
  co_await refreshFlags();
  if (!*alive) co_return;
  // Created after the first fetch, so the refresher does not compete with it. The flag is tested
  // before `this` is used, and nothing captured is read after the await.
  refresher_ = std::make_unique<FeatureFlagRefresher>([this, alive]() -> QCoro::Task<void> {
    if (*alive) co_await refreshFlags();
  });
  refresher_->start();
  if (dependencies_.remoteConfig) {
    remoteConfig_ = co_await dependencies_.remoteConfig->loadIfStale();
    if (!*alive) co_return;
    appLogger.info(QStringLiteral("Loaded %1 remote config(s)").arg(remoteConfig_.size()));
  }
  co_await fetchAnnouncements();
}

QCoro::Task<void> BackendStartupSteps::refreshFlags() {
  const std::shared_ptr<bool> alive = alive_;
  // The local copy keeps the service alive during the request even if this object is destroyed
  // meanwhile. The backend is not tested for null here; `run` does that.
  const std::shared_ptr<BackendService> backend = dependencies_.backend;
  const core::Result<QList<FeatureFlagResponse>> fetched = co_await backend->getFlags();
  if (!*alive) co_return;
  if (fetched.isFailure()) {
    appLogger.warning(QStringLiteral("Feature flags fetch failed (non-critical): ") + fetched.exceptionOrNull()->toString());
    co_return;
  }
  // Stored first, so that a callback asking `flags()` already sees the new list.
  flags_ = fetched.dataOrThrow();
  EngineKillSwitches::apply(flags_, dependencies_.preferences);
  if (dependencies_.handEngineSwitches) dependencies_.handEngineSwitches(EngineKillSwitches::activeKeys(flags_));
  if (dependencies_.handFlags) dependencies_.handFlags(flags_);
  appLogger.info(QStringLiteral("Loaded %1 feature flag(s)").arg(flags_.size()));
}

QCoro::Task<void> BackendStartupSteps::fetchAnnouncements() {
  if (!dependencies_.announcements) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<BackendService> backend = dependencies_.backend;
  // Noted before the request, so a failed attempt also counts towards the 30 minutes: after a
  // failure at 10:00, a tick at 10:10 fetches nothing.
  announcementsFetchStartedAt_ = now();
  const core::Result<std::vector<AnnouncementResponse>> fetched = co_await backend->getAnnouncements();
  if (!*alive) co_return;
  if (fetched.isFailure()) {
    appLogger.warning(QStringLiteral("Announcements fetch failed (non-critical): ") + fetched.exceptionOrNull()->toString());
    co_return;
  }
  // Dismissals and the time are read after the await, so an announcement dismissed during the
  // request is taken into account.
  const QSet<QString> remembered =
      dependencies_.preferences ? rememberedAnnouncementDismissals(*dependencies_.preferences) : QSet<QString>();
  std::vector<AnnouncementResponse> shown =
      visibleAnnouncements(fetched.dataOrThrow(), dependencies_.announcements->dismissedIds(), now(), remembered);
  if (!shown.empty()) appLogger.info(QStringLiteral("Loaded %1 active announcement(s)").arg(shown.size()));
  // An empty list is handed over too; only the log line is left out.
  dependencies_.announcements->setAnnouncements(std::move(shown));
}

QCoro::Task<void> BackendStartupSteps::refreshAnnouncementsIfDue() {
  if (!dependencies_.backend || !announcementsRefreshDue(announcementsFetchStartedAt_, now())) co_return;
  co_await fetchAnnouncements();
}

}  // namespace app::backend
