#include "core/update/auto_update_notifier.h"

#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app::core {

bool hasCurrentUpdateInstallAuthority(const UpdateState& state, const std::optional<UpdateCheckResponse>& offer) {
  if (!state.isReadyToInstall() || !offer || !offer->update_available) return false;
  return offer->version == state.version && offer->checksum.compare(state.checksum, Qt::CaseInsensitive) == 0;
}

AutoUpdateNotifier::AutoUpdateNotifier(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  if (dependencies_.offers) connect(dependencies_.offers, &AppUpdateNotifier::changed, this, &AutoUpdateNotifier::changed);
}

void AutoUpdateNotifier::setState(UpdateState state) {
  if (state == state_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

std::optional<UpdateCheckResponse> AutoUpdateNotifier::offer() const {
  return dependencies_.offers ? dependencies_.offers->state() : std::nullopt;
}

void AutoUpdateNotifier::setHooks(const void* owner, InstallAdmission admission, ResumeAfterFailedInstall resume) {
  hooksOwner_ = owner;
  admission_ = std::move(admission);
  resume_ = std::move(resume);
}

void AutoUpdateNotifier::clearHooks(const void* owner) {
  if (owner != hooksOwner_) return;
  hooksOwner_ = nullptr;
  admission_ = nullptr;
  resume_ = nullptr;
}

QCoro::Task<AppUpdateCheckOutcome> AutoUpdateNotifier::checkForUpdatesNow() {
  if (!dependencies_.checkNow) co_return AppUpdateCheckOutcome::failed;
  try {
    co_return co_await dependencies_.checkNow();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Update check failed: "), error);
  }
  co_return AppUpdateCheckOutcome::failed;
}

QCoro::Task<void> AutoUpdateNotifier::installAndRestart() {
  if (installing_ || !hasCurrentInstallAuthority()) co_return;
  QPointer<AutoUpdateNotifier> self(this);
  installing_ = true;
  const InstallAdmission admission = admission_;
  ProcessAdmissionLeasePtr lease;
  if (admission) {
    try {
      lease = co_await admission();
    } catch (const std::exception& error) {
      appLogger.warning(QStringLiteral("Update install admission failed: "), error);
    }
  }
  if (!self) co_return;
  if (!lease) {
    installing_ = false;
    UpdateState waiting = state_;
    waiting.error = QString::fromLatin1(kWaitingForIdleError);
    setState(std::move(waiting));
    if (dependencies_.lifecycleEvent) dependencies_.lifecycleEvent(QString::fromLatin1(kWaitingForIdleEvent));
    co_return;
  }
  const UpdateState ready = state_;
  UpdateState installing = ready;
  installing.status = UpdateStatus::installing;
  installing.error.clear();
  setState(std::move(installing));
  bool restarting = false;
  if (const Installer install = dependencies_.install) {
    try {
      restarting = co_await install(ready);
    } catch (const std::exception& error) {
      appLogger.warning(QStringLiteral("Update install failed: "), error);
    }
  }
  if (!self) co_return;
  installing_ = false;
  if (restarting) {
    // Held until the process ends: nothing new may start behind the restart.
    restartLease_ = std::move(lease);
    co_return;
  }
  lease->release();
  setState(ready);
  const ResumeAfterFailedInstall resume = resume_;
  if (!resume) co_return;
  try {
    co_await resume();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Could not resume work after a failed install: "), error);
  }
}

QCoro::Task<void> AutoUpdateNotifier::downloadUpdate(UpdateDownloadRequest request) {
  if (installing_ || state_.status == UpdateStatus::installing || isDownloadRequestActive()) co_return;
  if (request.address.trimmed().isEmpty() || request.checksum.trimmed().isEmpty()) {
    appLogger.warning(QStringLiteral("Update download refused: the offer names no address or no checksum"));
    co_return;
  }
  const Downloader download = dependencies_.download;
  if (!download) co_return;
  QPointer<AutoUpdateNotifier> self(this);
  downloadActive_ = true;
  try {
    co_await download(std::move(request));
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Update download failed: "), error);
  }
  if (!self) co_return;
  downloadActive_ = false;
}

void AutoUpdateNotifier::reset() {
  if (installing_ || state_.status == UpdateStatus::installing) return;
  if (dependencies_.attemptInFlight && dependencies_.attemptInFlight()) return;
  if (dependencies_.cancelRecovery) dependencies_.cancelRecovery();
  setState(UpdateState{});
}

bool AutoUpdateNotifier::prepareForOffer(const QString& version) {
  if (state_.version == version) return true;
  if (installing_) return false;
  // A request between attempts may be dropped; one whose attempt runs may not.
  if (dependencies_.attemptInFlight ? dependencies_.attemptInFlight()
                                    : downloadActive_ && state_.status != UpdateStatus::waitingToRetry) {
    return false;
  }
  switch (state_.status) {
    case UpdateStatus::downloading:
    case UpdateStatus::verifying:
    case UpdateStatus::installing:
      return false;
    case UpdateStatus::idle:
      return true;
    case UpdateStatus::waitingToRetry:
    case UpdateStatus::readyToInstall:
    case UpdateStatus::failed:
      break;
  }
  reset();
  return true;
}

}  // namespace app::core
