#pragma once

// The app's own update once it is downloaded: its state, and the install that restarts the app.
// The shell installs two hooks: the install admission, which decides whether running work allows
// the install now and hands over the admission gate's install lease, and the resumption of work
// that was paused for an install that then failed. Fetching and verifying the update belong to
// the update service, which feeds setState(); the download and the install are the downloader and
// the installer it supplies.

#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_check.h"
#include "core/update/release_signature.h"
#include "core/update/update_check_response.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>

namespace app::core {

class AppUpdateNotifier;

enum class UpdateStatus { idle, downloading, waitingToRetry, verifying, readyToInstall, installing, failed };

enum class UpdateFailureKind { network, diskFull, storage, integrity, install, other };

struct UpdateState {
  UpdateStatus status = UpdateStatus::idle;
  // Of the downloaded update; empty until one is downloaded.
  QString version;
  QString checksum;
  // Shown with the state; empty when there is none.
  QString error;
  // Of the running download, 0 to 1; the downloader may report anything, readers clamp.
  double progress = 0;
  std::optional<UpdateFailureKind> failureKind;
  qint64 totalBytes = 0;
  qint64 receivedBytes = 0;
  // The verified image; set only while it is ready.
  QString filePath;
  // Who started the attempt that led here ("banner_click", "automatic_retry").
  QString source = QStringLiteral("unknown");
  // The detached signature the image was verified with; checked again right before the install.
  QByteArray signature;

  bool isReadyToInstall() const { return status == UpdateStatus::readyToInstall; }
  bool operator==(const UpdateState&) const = default;
};

// One request to fetch the offered installer. `source` says who asked ("banner_click",
// "mandatory_auto") for the usage record.
struct UpdateDownloadRequest {
  QString address;
  QString checksum;
  QString version;
  qint64 size = 0;
  QString source;

  bool operator==(const UpdateDownloadRequest&) const = default;
};

// True when the downloaded update is ready and is the very build on offer: same version, same
// checksum (letter case aside).
bool hasCurrentUpdateInstallAuthority(const UpdateState& state, const std::optional<UpdateCheckResponse>& offer);

class AutoUpdateNotifier final : public QObject {
  Q_OBJECT

 public:
  // The install lease when the install may start now, else null.
  using InstallAdmission = std::function<QCoro::Task<ProcessAdmissionLeasePtr>()>;
  using ResumeAfterFailedInstall = std::function<QCoro::Task<void>()>;
  // Installs `ready` and restarts the app: the real one ends the process and never completes;
  // a success means the restart is under way. A failure changed nothing the running copy uses; an
  // UpdateInstallStateError or FileSystemException in it names its code (classifyInstallFailure).
  using Installer = std::function<QCoro::Task<Result<void>>(UpdateState ready)>;
  // The where-value of a running copy that cannot replace itself ("system_package"), else none.
  using InstallRefusal = std::function<std::optional<QString>()>;
  // Fetches and verifies the installer with automatic recovery, reporting through setState();
  // completes when it stops working on the request.
  using Downloader = std::function<QCoro::Task<void>(UpdateDownloadRequest request)>;

  static constexpr char kWaitingForIdleError[] =
      "Waiting for active downloads or conversions to finish before installing";
  static constexpr char kWaitingForIdleEvent[] = "update_install_waiting_for_idle";
  // The installer's refusal to update a copy that cannot replace itself where it is installed.
  static constexpr char kMoveToApplicationsError[] = "Cannot update a copy installed by the system's package manager";
  static constexpr char kNoLongerAvailableError[] = "Update is no longer available. Check for updates again.";

  struct Dependencies {
    // The current offer; none: nothing is ever offered.
    const AppUpdateNotifier* offers = nullptr;
    // None: every install is given up.
    Installer install;
    // Runs an update check now and completes with its outcome; none: the offer stays as it is.
    std::function<QCoro::Task<AppUpdateCheckOutcome>()> checkNow;
    // Lifecycle events for the usage record, with their properties; none: not recorded.
    std::function<void(const QString& event, const QVariantMap& properties)> lifecycleEvent;
    // None: every copy may replace itself.
    InstallRefusal installRefusal;
    // None: nothing is ever downloaded.
    Downloader download;
    // Cancels a pending recovery of the download (a retry waiting for its time); none: nothing to cancel.
    std::function<void()> cancelRecovery;
    // Whether a request is still being worked on between its attempts; none: only while the
    // downloader's call runs.
    std::function<bool()> requestPending;
    // Whether an attempt is transferring or verifying; none: while the downloader's call runs.
    std::function<bool()> attemptInFlight;
    // The release keys trusted now, which the image's signature must still verify against right
    // before the install; none: only its SHA-256 is checked again.
    std::function<QList<MinisignPublicKey>()> trustedKeys;
  };

  explicit AutoUpdateNotifier(Dependencies dependencies, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AutoUpdateNotifier)

  const UpdateState& state() const { return state_; }
  // Emits `changed` only when the state differs.
  void setState(UpdateState state);
  // The offer of the last update check, or none.
  std::optional<UpdateCheckResponse> offer() const;
  bool hasCurrentInstallAuthority() const { return hasCurrentUpdateInstallAuthority(state_, offer()); }

  // The update service supplies the installer once it knows how to install.
  void setInstaller(Installer install) { dependencies_.install = std::move(install); }
  void setInstallRefusal(InstallRefusal refusal) { dependencies_.installRefusal = std::move(refusal); }
  // Whether the running copy cannot replace itself where it is installed.
  bool cannotReplaceItself() const { return dependencies_.installRefusal && dependencies_.installRefusal().has_value(); }
  void setDownloader(Downloader download) { dependencies_.download = std::move(download); }
  void setTrustedKeys(std::function<QList<MinisignPublicKey>()> keys) { dependencies_.trustedKeys = std::move(keys); }
  // The usage record that takes the install's lifecycle events.
  void setLifecycleEvent(std::function<void(const QString& event, const QVariantMap& properties)> event) {
    dependencies_.lifecycleEvent = std::move(event);
  }
  // "update_install_handoff_started": the installer runs and the process is about to end.
  void recordHandoffStarted() const { sendEvent(QStringLiteral("update_install_handoff_started"), {}); }
  // The download's recovery, which keeps a request alive across attempts.
  void setRecovery(std::function<void()> cancel, std::function<bool()> pending, std::function<bool()> attemptInFlight) {
    dependencies_.cancelRecovery = std::move(cancel);
    dependencies_.requestPending = std::move(pending);
    dependencies_.attemptInFlight = std::move(attemptInFlight);
  }
  // Whoever answers update checks supplies the check once it can run one.
  void setCheckNow(std::function<QCoro::Task<AppUpdateCheckOutcome>()> checkNow) {
    dependencies_.checkNow = std::move(checkNow);
  }
  // Whether anything answers checkForUpdatesNow().
  bool canCheck() const { return static_cast<bool>(dependencies_.checkNow); }

  // `owner` tags the hooks, so that an owner that goes clears only its own.
  void setHooks(const void* owner, InstallAdmission admission, ResumeAfterFailedInstall resume);
  void clearHooks(const void* owner);
  const void* hooksOwner() const { return hooksOwner_; }

  // `failed` when nothing checks or the check threw.
  QCoro::Task<AppUpdateCheckOutcome> checkForUpdatesNow();
  // When the ready update is still the one on offer: asks the install admission for a lease,
  // checks the file's SHA-256 (and signature) once more and installs with it; a state that names no
  // file, or a file gone, changed or not a regular file, is refused and dropped for a new download. Without a lease the state keeps the
  // waiting error; a failed install releases the lease, resumes the paused work and keeps the
  // file for another try unless it can no longer be used. Never throws.
  QCoro::Task<void> installAndRestart();
  // Hands the request to the downloader. Ignored while installing, while an earlier request is
  // still being worked on, without an address, and without a checksum: an installer that cannot
  // be verified is never fetched. Never throws.
  QCoro::Task<void> downloadUpdate(UpdateDownloadRequest request);
  bool isDownloadRequestActive() const {
    return downloadActive_ || (dependencies_.requestPending && dependencies_.requestPending());
  }
  // Cancels a pending download recovery and returns to idle; nothing while an attempt runs or
  // while installing.
  void reset();
  // Whether an offer of `version` may be shown now: always for the version already in hand; for
  // another one not while a download, verification or install runs, else after clearing what a
  // finished or failed one left.
  bool prepareForOffer(const QString& version);

 Q_SIGNALS:
  void changed();

 private:
  void sendEvent(const QString& event, QVariantMap properties, bool versionMayBeEmpty = false) const;
  void failInstall(const Exception& failure);

  Dependencies dependencies_;
  UpdateState state_;
  const void* hooksOwner_ = nullptr;
  InstallAdmission admission_;
  ResumeAfterFailedInstall resume_;
  bool installing_ = false;
  bool downloadActive_ = false;
  ProcessAdmissionLeasePtr restartLease_;
};

}  // namespace app::core
