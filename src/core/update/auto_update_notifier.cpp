/*
 * Holds one UpdateState and guards its way from download to install. downloadUpdate() hands a
 * request to the supplied downloader, which reports through setState(). installAndRestart() passes
 * the offer, the refusal, the admission lease and the file check in that order before the
 * installer runs, and failInstall() decides whether the file is kept. installing_ and
 * downloadActive_ stay set across the awaits to turn away a second call, and a QPointer tells
 * afterwards whether the object still exists.
 */
#include "core/update/auto_update_notifier.h"

#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/update_install_failure.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QPointer>

namespace app::core {

bool hasCurrentUpdateInstallAuthority(const UpdateState& state, const std::optional<UpdateCheckResponse>& offer) {
  // A ready 1.4.0 loses its authority as soon as the offer moves to 1.5.0, or when the same
  // version is offered with another checksum.
  if (!state.isReadyToInstall() || !offer || !offer->update_available) return false;
  return offer->version == state.version && offer->checksum.compare(state.checksum, Qt::CaseInsensitive) == 0;
}

AutoUpdateNotifier::AutoUpdateNotifier(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  // Install authority depends on the offer as well as on the state, so a new offer is announced
  // through this object's own signal too.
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

// Version and source are read from the state at the time of the call, so the state has to be set
// first. An empty version is left out unless the caller allows it.
void AutoUpdateNotifier::sendEvent(const QString& event, QVariantMap properties, bool versionMayBeEmpty) const {
  if (!dependencies_.lifecycleEvent) return;
  if (!state_.version.isEmpty() || versionMayBeEmpty) properties.insert(QStringLiteral("version"), state_.version);
  properties.insert(QStringLiteral("source"), state_.source);
  properties.insert(QStringLiteral("platform"), QStringLiteral("linux"));
  dependencies_.lifecycleEvent(event, properties);
}

namespace {

QString failureText(const Exception& failure) {
  if (const auto* state = dynamic_cast<const UpdateInstallStateError*>(&failure)) return state->message();
  if (const auto* plain = dynamic_cast<const PlainException*>(&failure)) return plain->message();
  return failure.toString();
}

}  // namespace

void AutoUpdateNotifier::failInstall(const Exception& failure) {
  appLogger.error(QStringLiteral("Update install failed: ") + failure.toString());
  const std::optional<QString> code = classifyInstallFailure(failure);
  const bool dropped = installFailureDropsArtifact(code);
  const QString error = QStringLiteral("Install failed: ") + failureText(failure);
  UpdateState next = state_;
  // A dropped file takes its checksum, path and signature with it, so nothing is left to install.
  // Version and source are carried over because the event sent below reads them from the state.
  if (dropped) {
    if (!state_.filePath.isEmpty()) QFile::remove(state_.filePath);
    next = UpdateState{};
    next.version = state_.version;
    next.source = state_.source;
  }
  next.status = dropped ? UpdateStatus::idle : UpdateStatus::readyToInstall;
  next.error = error;
  // A full disk is the user's to mend: the dialog says so, and the verified image stays for the retry.
  next.failureKind = code == QLatin1String(kUpdateInstallDiskFull) ? UpdateFailureKind::diskFull : UpdateFailureKind::install;
  setState(std::move(next));
  sendEvent(QStringLiteral("update_install_failed"), {{QStringLiteral("error_code"), code.value_or(QStringLiteral("exception"))},
                                                       {QStringLiteral("artifact_dropped"), dropped},
                                                       {QStringLiteral("error"), failureText(failure)}});
}

QCoro::Task<void> AutoUpdateNotifier::installAndRestart() {
  // installing_ is needed beside the status, which still says readyToInstall while the admission
  // is awaited.
  if (installing_ || !state_.isReadyToInstall()) co_return;
  if (!hasCurrentInstallAuthority()) {
    UpdateState stale = state_;
    stale.error = QString::fromLatin1(kNoLongerAvailableError);
    stale.failureKind.reset();
    setState(std::move(stale));
    co_return;
  }
  // Asked before the admission, so no running work is held up for an install that cannot happen
  // here.
  if (dependencies_.installRefusal) {
    if (const std::optional<QString> where = dependencies_.installRefusal()) {
      UpdateState refused = state_;
      refused.error = QString::fromLatin1(kMoveToApplicationsError);
      setState(std::move(refused));
      sendEvent(QStringLiteral("update_install_needs_applications"), {{QStringLiteral("app_location"), *where}}, true);
      co_return;
    }
  }
  QPointer<AutoUpdateNotifier> self(this);
  installing_ = true;
  // A copy, because clearHooks() or setHooks() may replace the member while the call is suspended.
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
  // A refusal and a throwing admission end alike. The status stays readyToInstall, and installing_
  // is cleared before the signal, so the install can be asked for again at once.
  if (!lease) {
    installing_ = false;
    UpdateState waiting = state_;
    waiting.error = QString::fromLatin1(kWaitingForIdleError);
    appLogger.warning(QStringLiteral("[Update] Install of %1 refused: %2").arg(waiting.version, waiting.error));
    setState(std::move(waiting));
    sendEvent(QString::fromLatin1(kWaitingForIdleEvent), {}, true);
    co_return;
  }
  // Taken after the admission wait; the file check and the installer both work on this copy,
  // whatever setState() brings meanwhile.
  const UpdateState ready = state_;
  UpdateState installing = ready;
  installing.status = UpdateStatus::installing;
  installing.error.clear();
  installing.failureKind.reset();
  setState(std::move(installing));
  sendEvent(QStringLiteral("update_install_started"), {});

  // This failure stands when the file verifies but no installer is supplied.
  Result<void> installed = Result<void>::failure(
      UpdateInstallStateError(QStringLiteral("Update handoff returned without terminating the app")));
  // Whatever set the ready state, only the file that still verifies is installed: a state that names
  // none has nothing to install.
  std::optional<QString> changed;
  // `changed` holds the reason for refusing the file; no value means that it still verifies.
  if (ready.filePath.isEmpty()) {
    changed = QString::fromLatin1(kUpdateArtifactUnavailable);
  } else {
    changed = dependencies_.trustedKeys ? co_await validateUpdateArtifactIntegrity(ready.checksum, ready.filePath,
                                                                                   ready.signature, dependencies_.trustedKeys())
                                        : co_await validateUpdateArtifactIntegrity(ready.checksum, ready.filePath);
  }
  if (!self) co_return;
  if (changed) {
    appLogger.warning(QStringLiteral("[Update] Install of %1 refused: %2 (%3)")
                          .arg(ready.version, *changed,
                               ready.filePath.isEmpty() ? QStringLiteral("no downloaded image named") : ready.filePath));
    installed = Result<void>::failure(UpdateInstallStateError(*changed));
  } else if (const Installer install = dependencies_.install) {
    try {
      installed = co_await install(ready);
    } catch (const std::exception& error) {
      installed = Result<void>::failure(PlainException(QString::fromUtf8(error.what())));
    }
  }
  if (!self) co_return;
  // After a success the status stays `installing`, which goes on blocking downloadUpdate(),
  // reset() and another install although this flag is cleared.
  installing_ = false;
  if (installed.isSuccess()) {
    // Held until the process ends: nothing new may start behind the restart.
    restartLease_ = std::move(lease);
    co_return;
  }
  // Released before resume() runs, because the lease keeps new work from starting.
  lease->release();
  // Brings back the path, version and source from before the install, from which failInstall()
  // builds its state and event.
  setState(ready);
  failInstall(*installed.exceptionOrNull());
  // Read only now, so hooks set or cleared during the install are respected.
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
  // Text of blanks alone counts as missing. The trimming is for this test only; the request is
  // passed on as it came.
  if (request.address.trimmed().isEmpty() || request.checksum.trimmed().isEmpty()) {
    appLogger.warning(QStringLiteral("Update download refused: the offer names no address or no checksum"));
    co_return;
  }
  const Downloader download = dependencies_.download;
  if (!download) co_return;
  QPointer<AutoUpdateNotifier> self(this);
  // Set before the downloader is called, since its first setState() can reach a listener that asks
  // for a download again.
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
  // Recovery is cancelled first, so a retry waiting for its time does not start on a cleared
  // state.
  if (dependencies_.cancelRecovery) dependencies_.cancelRecovery();
  setState(UpdateState{});
}

bool AutoUpdateNotifier::prepareForOffer(const QString& version) {
  // The version in hand passes even while it is downloading or installing, and its state is left
  // alone.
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
  // The conditions under which reset() does nothing were ruled out above. With 1.5.0 waiting to
  // retry, an offer of 1.6.0 cancels that retry, empties the state and may be shown.
  reset();
  return true;
}

}  // namespace app::core
