/*
 * Turns a failure into a stored code and text, then writes the row as failed or waitingForNetwork.
 * Both entry points run failBody, which reads the row, picks the code, may add the name of the
 * full disk, asks waitsForNetwork and rereads the row through settledDuringProbe before it writes.
 * The reread has to follow the probe, because a probe can take seconds and a pause or cancel may
 * land meanwhile. Inside failBody database errors travel as exceptions, and the entry points turn
 * them into failed results.
 */
#include "features/downloads/data/download_failure_writer.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/records/download_error_classifier.h"

#include "core/desktop/disk_space_service.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>
#include <QtCore/QTimer>

#include <chrono>

namespace app::downloads {

using core::appLogger;
using core::Result;

namespace {

// Plain functions on purpose: a conditional expression of class type inside a coroutine is
// miscompiled by the compiler we build with (its temporary is destroyed twice).
std::optional<DownloadStatus> failureStatusOf(const std::optional<DownloadEntity>& row) {
  if (!row) return std::nullopt;
  return row->status;
}
QString failureDetailFor(bool vaultTarget, const QString& message) {
  if (vaultTarget) return QStringLiteral("vault_download_failed");
  return message;
}

// The mount point of the volume that holds `folder` (its nearest existing ancestor); empty when it
// cannot be told. Reads the mount table, so it runs off the event loop.
QString volumeRootOf(const QString& folder) {
  // The path is made absolute and cleaned first, so each absolutePath() drops one segment: for
  // /mnt/a/b with only /mnt present, the volume of /mnt is looked up. The root test ends the climb
  // when nothing on the path exists.
  QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
  while (!info.exists() && !info.isRoot()) info.setFile(info.absolutePath());
  const QStorageInfo storage(info.absoluteFilePath());
  return storage.isValid() ? storage.rootPath() : QString();
}

}  // namespace

DownloadFailureWriter::DownloadFailureWriter(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadFailureWriter::~DownloadFailureWriter() = default;

QCoro::Task<Result<void>> DownloadFailureWriter::failDownload(qint64 id, QString errorMessage,
                                                              std::optional<DownloadErrorCode> errorCode,
                                                              std::optional<QString> classificationMessage) {
  // No body lambda here: the texts stay in this frame and the body reads them by reference.
  try {
    // The bool is dropped on purpose: a row that settled during the probe is a success here, so
    // this result does not tell whether the failure was written.
    static_cast<void>(co_await failBody(id, errorMessage, errorCode, classificationMessage));
  } catch (...) {
    co_return Result<void>::failure(core::exceptionFromCurrent());
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<bool>> DownloadFailureWriter::failDownloadIfStatus(qint64 id, DownloadStatus expected,
                                                                      QString errorMessage,
                                                                      std::optional<DownloadErrorCode> errorCode) {
  // False covers two cases alike: the row settled while the network was checked, or its status was
  // no longer `expected` at the write.
  bool written = false;
  try {
    written = co_await failBody(id, errorMessage, errorCode, std::nullopt, expected);
  } catch (...) {
    co_return Result<bool>::failure(core::exceptionFromCurrent());
  }
  co_return Result<bool>::success(written);
}

QString DownloadFailureWriter::storedFailureText(bool vaultTarget, DownloadErrorCode code, const QString& message) {
  // The engine's text may name the file or its folder: a vault download never stores it.
  return DownloadErrorCodeX::toStoredMessage(code, failureDetailFor(vaultTarget, message));
}

QCoro::Task<bool> DownloadFailureWriter::failBody(qint64 id, const QString& message,
                                                  std::optional<DownloadErrorCode> errorCode,
                                                  const std::optional<QString>& classificationMessage,
                                                  std::optional<DownloadStatus> expected) {
  const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
  // A missing row is no error. `row` stays empty, so the vault, disk, one-shot and live recording
  // checks below all pass it by, and the code is still worked out from the texts.
  const std::optional<DownloadEntity> row = DownloadMapper::toDomainIfStored(stored);
  DownloadErrorCode code = DownloadErrorCode::unknown;
  // The most certain source wins: a code from the caller, then the separate classification text,
  // then a code already carried by the message, and only then a guess from its words. Asking the
  // classifier earlier could replace a code that was stored before.
  if (errorCode) {
    code = *errorCode;
  } else if (classificationMessage) {
    code = DownloadErrorClassifier::classifyMessage(*classificationMessage);
  } else if (const auto own = DownloadErrorCodeX::fromStoredMessage(message)) {
    code = *own;
  } else {
    code = DownloadErrorClassifier::classifyMessage(message);
  }
  const bool vaultTarget = row && deps_.vaultAdmission->looksLikeInboxPath(row->savePath);
  QString detail = message;
  // Nothing is added when the message already names a volume or carries a parsed shortfall. A
  // vault row is left out as well, since storedFailureText replaces its detail anyway.
  if (code == DownloadErrorCode::diskFull && row && !vaultTarget && !row->savePath.isEmpty() &&
      !diskFullVolumeOf(message) && !desktop::DiskSpaceShortfall::parse(message)) {
    // The tool only says "no space left"; the row names the disk that is full.
    const QString folder = row->savePath;
    const QString root = co_await QtConcurrent::run([folder] { return volumeRootOf(folder); });
    if (!root.isEmpty()) detail = withDiskFullVolume(message, root);
  }
  const QString text = storedFailureText(vaultTarget, code, detail);
  const bool waits = co_await waitsForNetwork(code, row);
  if (co_await settledDuringProbe(id, code, failureStatusOf(row))) co_return false;
  // With `expected`, the status is part of the write itself. Without it, the recheck above is what
  // protects a row that settled during the probe.
  if (expected) {
    // One statement compares and writes: a pause, cancel or completion that landed since the
    // caller read the row keeps it.
    const DownloadStatus settled = waits ? DownloadStatus::waitingForNetwork : DownloadStatus::failed;
    const bool moved =
        (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent({*expected}, id, settled, text)).dataOrThrow();
    if (!moved) {
      appLogger.info(QStringLiteral("Failure of #%1 not written: the row is no longer %2").arg(id).arg(name(*expected)));
      co_return false;
    }
  } else if (waits) {
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::waitingForNetwork, text)).dataOrThrow();
  } else {
    (co_await deps_.localDataSource->failDownload(text, id)).dataOrThrow();
  }
  if (waits) {
    appLogger.info(QStringLiteral("📶 Download %1 waiting for network (%2)").arg(id).arg(name(code)));
  } else {
    appLogger.info(QStringLiteral("❌ Download %1 failed (%2)").arg(id).arg(name(code)));
  }
  co_return true;
}

QCoro::Task<bool> DownloadFailureWriter::waitsForNetwork(DownloadErrorCode code,
                                                         const std::optional<DownloadEntity>& row) {
  // A one-shot POST is failed even when the network is down, because it cannot simply be sent
  // again once the network is back.
  if (row && isOneShotPost(row->engine)) co_return false;
  // Without a probe the code has to decide alone: networkOffline waits, and every other code fails
  // the row.
  if (!deps_.networkReachability) co_return code == DownloadErrorCode::networkOffline;
  if (!download_rules::networkFailureCodes().contains(code)) co_return false;
  if (row && LiveRecordingCapture::isLiveRecording(*row)) co_return false;
  // A probe that does not answer in time counts as reachable: the failure is then written.
  auto reachable = std::make_shared<std::optional<bool>>();
  // The probe may outlive this frame when the deadline comes first. It therefore takes its
  // pointers as parameters, which are copied into its own coroutine frame; captures would die with
  // the lambda.
  auto probe = [](std::shared_ptr<ports::NetworkReachabilityService> service,
                  std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    const bool answer = co_await service->isInternetReachable();
    *out = answer;
  };
  // A QCoro task starts at once, so the probe is already under way while the loop below waits. If
  // the service throws, the error stays in this task, which nobody awaits, and the answer stays
  // empty as with a timeout.
  QCoro::Task<> running = probe(deps_.networkReachability, reachable);
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(deps_.reachabilityProbeLimit);
  // Looks every 20 ms, so the default limit of 8 s allows at most about 400 rounds. Awaiting the
  // tick keeps the event loop running, which both the probe and the deadline timer need.
  while (!reachable->has_value() && deadline.isActive()) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(std::chrono::milliseconds(20));
    co_await qCoro(tick).waitForTimeout();
  }
  // Only an explicit "not reachable" makes the row wait; an empty answer gives false.
  co_return reachable->has_value() && !**reachable;
}

QCoro::Task<bool> DownloadFailureWriter::settledDuringProbe(qint64 id, DownloadErrorCode code,
                                                            std::optional<DownloadStatus> statusBefore) {
  // Spares the second read when no probe can have run for this code.
  if (!deps_.networkReachability || !download_rules::networkFailureCodes().contains(code)) co_return false;
  const std::optional<database::Download> now = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
  if (!now) co_return false;
  const DownloadStatus status = DownloadStatuses::fromDbString(now->status);
  // Only a change during the probe counts. A row read as paused and still paused gives false and
  // is written; one read as downloading and now paused goes on to the test below.
  if (statusBefore && status == *statusBefore) co_return false;
  if (status == DownloadStatus::paused || status == DownloadStatus::cancelled || status == DownloadStatus::completed) {
    appLogger.info(QStringLiteral("Failure of #%1 not written: the row became %2 while the network was checked")
                       .arg(id)
                       .arg(name(status)));
    co_return true;
  }
  // Any other new status, such as a move back to the queue, does not hold the failure back.
  co_return false;
}

}  // namespace app::downloads
