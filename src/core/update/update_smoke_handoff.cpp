/*
 * Drives an install from a local installer file, with no update check and no download. parse
 * yields a request only in a build with the feature compiled in and with the environment variable
 * set. run then describes the file as an offer, sets the hooks that admit the install, puts the
 * updater in the ready state and calls installAndRestart. Offer, hooks and state must all be in
 * place before that call. If it returns, no handoff took place, and run exits with a code of its
 * own.
 */
#include "core/update/update_smoke_handoff.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace app::core {

bool UpdateSmokeHandoff::compiledIn() {
#if defined(APP_UPDATE_SMOKE_ENABLED) && APP_UPDATE_SMOKE_ENABLED
  // The macro must be defined and not zero; defining it as 0 leaves the feature out.
  return true;
#else
  return false;
#endif
}

std::optional<UpdateSmokeRequest> UpdateSmokeHandoff::parse(const QStringList& arguments,
                                                            const QProcessEnvironment& environment) {
  if (!compiledIn()) return std::nullopt;
  // For the brand word "acme" the variable is ACME_UPDATE_SMOKE, and only the exact value "1"
  // counts.
  const QString variable = BrandConfig::current().brandWord().toUpper() + QStringLiteral("_UPDATE_SMOKE");
  if (environment.value(variable) != QStringLiteral("1")) return std::nullopt;
  // Three numbers without leading zeros: "1.20.3" matches, "1.02.3" and "1.2" do not.
  static const QRegularExpression kVersion(QStringLiteral("^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)$"));
  static const QString kInstall = QStringLiteral("--update-smoke-install=");
  static const QString kVersionSwitch = QStringLiteral("--update-smoke-version=");
  UpdateSmokeRequest request;
  // Unknown arguments are passed over, and when a switch is repeated the last one wins.
  for (const QString& argument : arguments) {
    if (argument.startsWith(kInstall)) {
      request.installerPath = argument.mid(kInstall.size()).trimmed();
    } else if (argument.startsWith(kVersionSwitch)) {
      request.version = argument.mid(kVersionSwitch.size()).trimmed();
    }
    if (argument == QStringLiteral("--update-smoke-stranded-profile")) request.strandedProfile = true;
  }
  // Both path and version are required; a version switch that was not given leaves an empty text,
  // which the pattern refuses.
  if (request.installerPath.isEmpty() || !kVersion.match(request.version).hasMatch()) return std::nullopt;
  return request;
}

// A coroutine: the request and the functions are taken by value and live in its frame, but the two
// notifiers are references and must outlive it.
QCoro::Task<void> UpdateSmokeHandoff::run(AppUpdateNotifier& offers, AutoUpdateNotifier& updates,
                                          UpdateSmokeRequest request,
                                          std::function<ProcessAdmissionLeasePtr()> admission,
                                          std::function<void(int code)> exit, UpdateSmokeStrandedProfile stranded) {
  QFile file(request.installerPath);
  if (!QFileInfo(request.installerPath).isFile() || !file.open(QIODevice::ReadOnly)) {
    appLogger.error(QStringLiteral("Update smoke: installer not found at ") + request.installerPath);
    exit(kMissingInstallerExit);
    co_return;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads the open file to its end in pieces, so a large installer is not held in memory.
  hash.addData(&file);
  const QString checksum = QString::fromLatin1(hash.result().toHex());
  const qint64 size = file.size();
  file.close();
  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = request.version;
  offer.current_version = AppConstants::appVersion();
  offer.checksum = checksum;
  offer.file_size = size;
  // Never fetched: the install reads the file where it is.
  offer.download_url = QStringLiteral("https://update-smoke.invalid/") + QFileInfo(request.installerPath).fileName();
  offers.setAnswer(offer);
  // The hooks are registered under this variable's address; its value plays no part. Being static,
  // the address stays valid after the coroutine has ended.
  static const int kSmokeOwner = 0;
  if (request.strandedProfile) {
    // An absent function is turned into a failure, because calling an empty std::function would
    // throw.
    const Result<int> seeded =
        stranded.seed ? co_await stranded.seed()
                      : Result<int>::failure(PlainException(QStringLiteral("this start has no stranded profile")));
    if (seeded.isFailure()) {
      appLogger.error(QStringLiteral("Update smoke: could not seed"), seeded.exceptionOrNull());
      co_return;
    }
    appLogger.warning(QStringLiteral("Update smoke: seeded a stranded execution with %1 queued item(s)")
                          .arg(seeded.dataOrThrow()));
    // The stranded execution must not count as running work: the gate's lease only while the
    // durable snapshot counts no running execution.
    updates.setHooks(
        &kSmokeOwner,
        [admission, count = stranded.activeExecutions]() -> QCoro::Task<ProcessAdmissionLeasePtr> {
          const Result<int> counted =
              count ? co_await count()
                    : Result<int>::failure(PlainException(QStringLiteral("no activity snapshot")));
          // A count that cannot be read is treated like running work: the lease stays empty.
          if (counted.isFailure()) {
            appLogger.error(QStringLiteral("Update smoke: could not read the active work"), counted.exceptionOrNull());
            co_return ProcessAdmissionLeasePtr{};
          }
          // If the seeded execution were still counted, the count would be 1 and the lease empty;
          // with 0 the real admission is asked.
          if (counted.dataOrThrow() >= 1) {
            appLogger.error(QStringLiteral("Update smoke: active-work gate refused the install with %1 execution(s) counted")
                                .arg(counted.dataOrThrow()));
            co_return ProcessAdmissionLeasePtr{};
          }
          co_return admission ? admission() : ProcessAdmissionLeasePtr{};
        },
        nullptr);
  } else {
    // The gate's lease alone: no window measures running work here.
    updates.setHooks(
        &kSmokeOwner,
        [admission]() -> QCoro::Task<ProcessAdmissionLeasePtr> { co_return admission ? admission() : nullptr; },
        nullptr);
  }
  // The offer's version and checksum are repeated here, and full progress with equal byte counts
  // describes a finished download.
  UpdateState ready{UpdateStatus::readyToInstall, request.version, checksum, {}};
  ready.progress = 1;
  ready.filePath = request.installerPath;
  ready.totalBytes = size;
  ready.receivedBytes = size;
  ready.source = QStringLiteral("ci_smoke");
  // The install checks the archive's signature again, as for a download: the pipeline puts the
  // archive's detached signature beside it.
  QFile signature(request.installerPath + QStringLiteral(".minisig"));
  // The read is capped, so an oversized file is not loaded whole. Without a signature file the
  // field stays as it was and the install decides.
  if (signature.open(QIODevice::ReadOnly)) ready.signature = signature.read(kMaxSignatureFileBytes);
  updates.setState(ready);
  appLogger.warning(QStringLiteral("Update smoke: driving installAndRestart for ") + request.version +
                    QStringLiteral(" from ") + request.installerPath);
  co_await updates.installAndRestart();
  // Read after the install has returned, when the state holds the reason it stopped, if one was
  // recorded.
  const QString error = updates.state().error;
  appLogger.error(QStringLiteral("Update smoke: handoff did not occur: ") +
                  (error.isEmpty() ? QStringLiteral("no error recorded") : error));
  exit(kNoHandoffExit);
}

}  // namespace app::core
