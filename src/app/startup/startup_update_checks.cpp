#include "app/startup/startup_update_checks.h"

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

}  // namespace app::core
