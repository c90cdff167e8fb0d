#include "app/startup/startup_update_checks.h"

#include "app/shell/update_install_handoff_stand_in.h"

#include "core/config/brand_config.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_settings.h"
#include "core/update/release_trust.h"
#include "core/update/update_check_service.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRandomGenerator>

#include <algorithm>

namespace app::core {

StartupUpdateChecks::StartupUpdateChecks(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

StartupUpdateChecks::~StartupUpdateChecks() { *alive_ = false; }

std::chrono::seconds StartupUpdateChecks::randomJitter() {
  return std::chrono::seconds(QRandomGenerator::global()->bounded(static_cast<int>(AppUpdateCheckCoordinator::kMaxJitter.count()) + 1));
}

AppUpdateCheckCoordinator& StartupUpdateChecks::ensureUpdateCheckCoordinator() {
  if (coordinator_) return *coordinator_;
  const std::shared_ptr<bool> alive = alive_;
  auto check = [this, alive]() -> QCoro::Task<AppUpdateCheckOutcome> {
    if (!*alive) co_return AppUpdateCheckOutcome::failed;
    co_return co_await tick();
  };
  const std::chrono::seconds jitter = std::clamp(dependencies_.jitter.value_or(randomJitter()), std::chrono::seconds(0),
                                                 AppUpdateCheckCoordinator::kMaxJitter);
  coordinator_ = AppUpdateCheckCoordinator::create(std::move(check), jitter, dependencies_.timers).dataOrThrow();
  return *coordinator_;
}

void StartupUpdateChecks::start() { ensureUpdateCheckCoordinator().start(); }

QCoro::Task<AppUpdateCheckOutcome> StartupUpdateChecks::checkForUpdatesNow() {
  co_return co_await ensureUpdateCheckCoordinator().checkNow();
}

QCoro::Task<AppUpdateCheckOutcome> StartupUpdateChecks::tick() {
  // Each refresh decides by itself whether it is due.
  if (dependencies_.refreshAnnouncementsIfDue) {
    runDetached(dependencies_.refreshAnnouncementsIfDue(), QStringLiteral("[Updates] announcements refresh"));
  }
  if (dependencies_.refreshHeartbeatIfDue) {
    runDetached(dependencies_.refreshHeartbeatIfDue(), QStringLiteral("[Updates] heartbeat refresh"));
  }
  if (!dependencies_.check) co_return AppUpdateCheckOutcome::failed;
  const std::shared_ptr<UpdateCheckService> check = dependencies_.check;
  co_return co_await check->performUpdateCheck();
}

std::shared_ptr<StartupUpdateChecks> createStartupUpdateChecks(const AppUpdateCheckParts& parts) {
  // The stand-in answers checks from its folder; real ones would withdraw its offers.
  if (!qEnvironmentVariableIsEmpty(shell::UpdateStandIn::kEnvironmentVariable)) return nullptr;
  const std::shared_ptr<settings::PreferenceStore> preferences = parts.preferences;
  UpdateCheckService::Dependencies check;
  check.backend = parts.backend;
  check.releases = std::make_shared<ReleaseManifestSource>(std::make_shared<HttpClient>(),
                                                           releaseEndpointRoot(preferences.get()),
                                                           BrandConfig::current().brandWord());
  check.keys = releaseKeyRing(preferences.get());
  check.keepAcceptedKeys = [preferences](const QStringList& accepted) {
    if (!preferences) return;
    runDetached(
        [](std::shared_ptr<settings::PreferenceStore> store, QStringList keys) -> QCoro::Task<void> {
          co_await store->setStringList(QString::fromLatin1(kAcceptedReleaseKeysKey), std::move(keys));
        }(preferences, accepted),
        QStringLiteral("[Updates] keeping the release keys"));
  };
  check.offers = parts.offers;
  check.updates = parts.updates;
  check.analytics = parts.analytics;
  auto checks = std::make_shared<StartupUpdateChecks>(
      StartupUpdateChecks::Dependencies{.check = std::make_shared<UpdateCheckService>(std::move(check))});
  if (parts.updates != nullptr) {
    parts.updates->setCheckNow([weak = std::weak_ptr<StartupUpdateChecks>(checks)]() -> QCoro::Task<AppUpdateCheckOutcome> {
      const std::shared_ptr<StartupUpdateChecks> living = weak.lock();
      if (!living) co_return AppUpdateCheckOutcome::failed;
      co_return co_await living->checkForUpdatesNow();
    });
  }
  return checks;
}

}  // namespace app::core
