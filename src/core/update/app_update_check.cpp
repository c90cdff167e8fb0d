#include "core/update/app_update_check.h"

#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QVersionNumber>

namespace app::core {

bool isLaterVersion(const QString& offered, const QString& running) {
  qsizetype offeredRest = 0;
  qsizetype runningRest = 0;
  const QVersionNumber later = QVersionNumber::fromString(offered, &offeredRest);
  const QVersionNumber now = QVersionNumber::fromString(running, &runningRest);
  if (later.isNull() || now.isNull()) return true;
  return QVersionNumber::compare(later, now) > 0;
}

NotifierUpdateCheck::NotifierUpdateCheck(AutoUpdateNotifier& updates, const AppUpdateNotifier& offers,
                                         QString runningVersion)
    : updates_(updates), offers_(offers), runningVersion_(std::move(runningVersion)) {}

QCoro::Task<AppUpdateCheckOutcome> NotifierUpdateCheck::checkForUpdatesNow() {
  if (!updates_.canCheck()) co_return AppUpdateCheckOutcome::failed;
  try {
    co_await updates_.checkForUpdatesNow();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Manual update check failed: "), error);
    co_return AppUpdateCheckOutcome::failed;
  }
  const std::optional<UpdateCheckResponse>& answer = offers_.state();
  if (!answer) co_return AppUpdateCheckOutcome::failed;
  if (answer->update_available && isLaterVersion(answer->version, runningVersion_)) {
    co_return AppUpdateCheckOutcome::updateAvailable;
  }
  co_return AppUpdateCheckOutcome::upToDate;
}

}  // namespace app::core
