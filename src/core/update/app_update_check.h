#pragma once

// The update check a user asks for by hand (the about screen): runs the app's update check now and
// reads the offer it left. A build where nothing answers update checks reports `failed`.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;

enum class AppUpdateCheckOutcome { updateAvailable, upToDate, failed };

class AppUpdateCheck {
 public:
  virtual ~AppUpdateCheck() = default;
  // Never throws.
  virtual QCoro::Task<AppUpdateCheckOutcome> checkForUpdatesNow() = 0;
};

// The outcome of AutoUpdateNotifier::checkForUpdatesNow, except that an offer that is not newer
// than the running build is up to date; nothing that checks: failed. Both notifiers outlive the
// check.
class NotifierUpdateCheck final : public AppUpdateCheck {
 public:
  NotifierUpdateCheck(AutoUpdateNotifier& updates, const AppUpdateNotifier& offers, QString runningVersion);
  QCoro::Task<AppUpdateCheckOutcome> checkForUpdatesNow() override;

 private:
  AutoUpdateNotifier& updates_;
  const AppUpdateNotifier& offers_;
  QString runningVersion_;
};

}  // namespace app::core
