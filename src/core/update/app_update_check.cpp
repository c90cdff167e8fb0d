/*
 * Puts a second test behind the notifier's check: an offer counts as an update only when it is
 * newer than the running build. The offer is read after the await, because the check is what
 * leaves it there. A standard exception from the check is logged and reported as `failed`.
 */
#include "core/update/app_update_check.h"

#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_check_rules.h"

#include <QCoro/QCoroTask>

namespace app::core {

NotifierUpdateCheck::NotifierUpdateCheck(AutoUpdateNotifier& updates, const AppUpdateNotifier& offers,
                                         QString runningVersion)
    : updates_(updates), offers_(offers), runningVersion_(std::move(runningVersion)) {}

QCoro::Task<AppUpdateCheckOutcome> NotifierUpdateCheck::checkForUpdatesNow() {
  if (!updates_.canCheck()) co_return AppUpdateCheckOutcome::failed;
  AppUpdateCheckOutcome outcome = AppUpdateCheckOutcome::failed;
  try {
    outcome = co_await updates_.checkForUpdatesNow();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Manual update check failed: "), error);
    co_return AppUpdateCheckOutcome::failed;
  }
  // An offer of this very build, or an older one, is no update.
  const std::optional<UpdateCheckResponse>& answer = offers_.state();
  // Without an offer there is nothing to compare, so the outcome stands. With 1.4.0 running, an
  // offer of 1.3.9 turns `updateAvailable` into `upToDate`.
  if (outcome == AppUpdateCheckOutcome::updateAvailable && answer && !isNewerVersion(answer->version, runningVersion_)) {
    co_return AppUpdateCheckOutcome::upToDate;
  }
  co_return outcome;
}

}  // namespace app::core
