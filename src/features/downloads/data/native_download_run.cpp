/*
 * Takes a stored download row through a transfer in the native engine and writes the outcome back
 * to the row. A start collects the browser's request data and the proxy, claims the row, opens a
 * workspace and hands the transfer to a detached polling coroutine. That coroutine records
 * progress and, on success, moves the file from the workspace to its save path. Each poller owns a
 * shared Transfer, whose stop signal ends it and whose ended signal tells waiters that it has
 * returned. The maps share these objects: the current monitor of a download, monitors still on
 * their way out, and transfers kept for a resume.
 */
#include "features/downloads/data/native_download_run.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_proxy.h"
#include "core/process/process_work_admission_gate.h"
#include "core/process/one_shot.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/native/direct_download_workspace.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

using repository_shared::kProgressWriteIntervalMs;


QString nativeErrorText(const core::ExceptionPtr& error) { return repository_shared::engineErrorText(error); }

// The transfer engine's header form: one JSON object of name to value.
QString requestHeadersJson(const QList<QPair<QString, QString>>& headers) {
  // Inserting under an existing key replaces its value, so of two headers with exactly the same
  // name the later one is sent. Names that differ in case stay separate entries.
  QJsonObject object;
  for (const auto& [name, value] : headers) object.insert(name, value);
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Runs `body` and answers its failure instead of throwing it.
template <typename Body>
QCoro::Task<core::ExceptionPtr> nativeFailureOf(Body body) {
  // Success comes back as a null pointer, so callers test the answer like a condition and decide
  // themselves whether a failure matters.
  Result<void> done = co_await core::runCatching(std::move(body));
  co_return done.exceptionOrNull();
}

}  // namespace

// Everything the monitor of one transfer needs, passed along instead of kept on the repository.
// Each monitor has a transfer of its own: a stopped one never touches its row again.
struct NativeDownloadRun::Transfer {
  qint64 downloadId = 0;
  QString transferId;
  // Switches log lines to forms without error text, file path or transfer id. Some failure details
  // stored in the row become fixed codes as well.
  bool vaultBound = false;
  QString workspaceDirectory;
  QString transferFile;
  // Kept by the transfer, so a poll in flight outlives the run.
  std::shared_ptr<engines::DownloadNativeDataSource> engine;
  // Expires when the NativeDownloadRun is destroyed, so a monitor waking from a suspension can
  // tell whether the maps and deps_ still exist.
  std::weak_ptr<int> runAlive;
  // Key in liveMonitors_. The download id would not do, because a stopped monitor and its
  // successor for the same download can be live together.
  quint64 generation = 0;
  // Set when the download was paused, cancelled or started again, or the run closes.
  core::OneShot<core::Unit> stop;
  // Set once the monitor has returned.
  core::OneShot<core::Unit> ended;
  // A one-shot POST's work admission, given back when its monitor returns.
  core::ProcessAdmissionLeasePtr workLease;

  // The same transfer for a new monitor.
  std::shared_ptr<Transfer> again() const {
    // Both signals fire once, and those of a stopped transfer have already fired, so reusing the
    // object would end the new monitor at its first check. The generation and the lifetime
    // reference are left out because watch sets them, and a work lease stays with the old
    // transfer.
    auto next = std::make_shared<Transfer>();
    next->downloadId = downloadId;
    next->transferId = transferId;
    next->vaultBound = vaultBound;
    next->workspaceDirectory = workspaceDirectory;
    next->transferFile = transferFile;
    next->engine = engine;
    return next;
  }
};

NativeDownloadRun::NativeDownloadRun(Dependencies dependencies) : deps_(std::move(dependencies)) {}

NativeDownloadRun::~NativeDownloadRun() {
  // A destructor cannot await, so it only signals. Each poller holds its own reference to its
  // Transfer and can still read the signal after the maps are gone.
  for (const std::shared_ptr<Transfer>& run : std::as_const(liveMonitors_)) run->stop.complete({});
}

void NativeDownloadRun::forgetPausedTransfer(qint64 id) { pausedTransfers_.remove(id); }

QCoro::Task<> NativeDownloadRun::start(const DownloadEntity& row, std::optional<qint64> maxSpeedBytes,
                                       std::optional<QString> proxyUrl, bool vaultBound,
                                       core::ProcessAdmissionLeasePtr startLease) {
  const qint64 id = row.id;
  const bool postOnce = row.engine == DownloadEngine::nativePostOnce;
  // watchResumed makes the same call with the same two fields when it has no kept transfer, so
  // both places must change together.
  const QString transferId = engines::DownloadNativeDataSource::generateNativeId(row.url, row.filename);

  // A one-shot POST is taken out of the vault before the claim, so even a refused claim uses it up.
  std::optional<ports::DirectRequestContext> post;
  std::optional<ports::DirectRequestContext> browserRequest;
  // Without a vault, or when the vault has no request to give, the start throws before the claim,
  // and the row's status is not touched here.
  if (postOnce) {
    if (deps_.directRequestVault) post = co_await deps_.directRequestVault->consumeOneShotPost(id, row.url);
    if (!post)
      throw AppException::download(QStringLiteral("The one-shot browser POST request is no longer available."));
    browserRequest = post;
  } else if (deps_.directRequestVault) {
    browserRequest = co_await deps_.directRequestVault->read(id, row.url);
  }
  // The page's headers and cookies go with the request, as the browser sent them.
  std::optional<QString> cookieHeader;
  std::optional<QString> headersJson;
  if (browserRequest) {
    cookieHeader = browserRequest->cookieHeader;
    if (!browserRequest->requestHeaders.isEmpty()) headersJson = requestHeadersJson(browserRequest->requestHeaders);
  }
  if (!deps_.nativeDataSource)
    throw AppException::download(QStringLiteral("The native download engine is unavailable."));
  // Without a proxy of its own the transfer follows the route every other client takes (app,
  // environment or system proxy once it answered, else direct); the core takes one proxy, so the
  // first entry.
  if (!proxyUrl) {
    co_await core::ToolProxy::ready();
    proxyUrl = core::ToolProxy::firstRouteProxyUrl(QUrl(row.url));
  }

  // A refused claim is a normal return, not an error: the caller gets no exception, and no
  // workspace, transfer or monitor comes into being.
  if (!co_await deps_.claimStart(id)) {
    core::appLogger.info(QStringLiteral("[Native] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }

  // From here the row says downloading: a start that fails must not leave it so without an engine.
  std::optional<engines::DirectDownloadWorkspace> workspace;
  std::optional<quint64> resumeOffset;
  // One catch around the whole setup sends a failure of the workspace, the row update or the
  // engine to the same failRow call. The workspace path is stored before the engine starts, so the
  // row already names the folder when bytes arrive.
  const core::ExceptionPtr startFailure = co_await nativeFailureOf([&]() -> QCoro::Task<> {
    const bool resumable = row.engine == DownloadEngine::native && row.downloadedBytes > 0;
    workspace = (co_await engines::DirectDownloadWorkspace::open(resumable, id, row.filename, row.tempDirPath, row.savePath))
                    .dataOrThrow();
    (co_await deps_.localDataSource->fields().updateTempDirPath(id, workspace->directory)).dataOrThrow();
    // The offset is the size of the partial file, not the row's byte count, which is written only
    // at intervals. With 5,000,000 in the row and 5,200,000 bytes on disk, the transfer resumes at
    // 5,200,000. A missing or empty file leaves the offset unset.
    if (resumable) {
      const QFileInfo partial(workspace->transferFile);
      if (partial.exists() && partial.size() > 0) resumeOffset = static_cast<quint64>(partial.size());
    }
    // A POST is fetched in one piece.
    std::optional<quint32> segments;
    std::optional<QString> requestMethod;
    std::optional<QString> requestBody;
    if (post) {
      segments = 1;
      requestMethod = post->method;
      requestBody = post->bodyBase64;
    }
    const Result<void> started = co_await deps_.nativeDataSource->startDownload(
        transferId, row.url, workspace->transferFile, cookieHeader, headersJson, maxSpeedBytes, segments, proxyUrl,
        std::nullopt, resumeOffset, requestMethod, requestBody);
    started.dataOrThrow();
  });
  // If the failure cannot be stored, that is only logged, and the caller still receives the
  // original start error.
  if (startFailure) {
    const QString text = nativeErrorText(startFailure);
    core::appLogger.error(vaultBound ? QStringLiteral("❌ [Native] Vault download %1 could not start").arg(id)
                                     : QStringLiteral("❌ [Native] Download %1 could not start: %2").arg(id).arg(text));
    const core::ExceptionPtr notStored = co_await nativeFailureOf([&]() { return deps_.failRow(id, text); });
    if (notStored) core::appLogger.warning(QStringLiteral("Failed to persist Native start failure of %1").arg(id));
    core::raise(startFailure);
  }

  // A cancel can land while the engine is starting, when no monitor exists yet to notice it.
  // Reading the row again catches that case and cancels the new transfer here.
  const DownloadEntity again = co_await deps_.requireDownload(id);
  if (again.status == DownloadStatus::cancelled) {
    const Result<void> cancelled = co_await deps_.nativeDataSource->cancelDownload(transferId);
    // A transfer the engine no longer knows counts as cancelled. Other failures are raised, but
    // only after the cleanup.
    if (cancelled.isFailure() &&
        !download_rules::isMissingNativeTransferError(engines::nativeFailureText(cancelled.exceptionOrNull()))) {
      co_await deps_.nativeDataSource->cleanupDownload(transferId);
      core::raise(cancelled.exceptionOrNull());
    }
    co_await deps_.nativeDataSource->cleanupDownload(transferId);
    core::appLogger.info(QStringLiteral("[Native] Cancel won while download %1 was starting.").arg(id));
    co_return;
  }

  if (vaultBound) {
    core::appLogger.info(QStringLiteral("Vault download %1 started via Native engine").arg(id));
  } else {
    QString line = QStringLiteral("🚀 Download %1 started via Native engine (uuid: %2)").arg(id).arg(transferId);
    if (resumeOffset) line += QStringLiteral(" (resuming from %1 bytes)").arg(*resumeOffset);
    core::appLogger.info(line);
  }

  auto run = std::make_shared<Transfer>();
  run->downloadId = id;
  run->transferId = transferId;
  run->vaultBound = vaultBound;
  run->workspaceDirectory = workspace->directory;
  run->transferFile = workspace->transferFile;
  run->engine = deps_.nativeDataSource;
  // The lease moves into the transfer only now, after the last exit that creates no monitor. On
  // earlier exits it is left to the parameter and ends with this call.
  if (postOnce) run->workLease = std::move(startLease);
  pausedTransfers_.remove(id);
  watch(std::move(run));
}

// ---- the monitor ----

void NativeDownloadRun::watch(std::shared_ptr<Transfer> run) {
  const qint64 id = run->downloadId;
  // The previous monitor is only signalled; it stays in liveMonitors_ until it returns. The new
  // transfer needs its generation, lifetime reference and both map entries before poll is called,
  // because a QCoro task runs at once up to its first suspension.
  if (const std::shared_ptr<Transfer> previous = monitors_.value(id)) previous->stop.complete({});
  run->generation = ++lastGeneration_;
  run->runAlive = lifetime_;
  monitors_.insert(id, run);
  liveMonitors_.insert(run->generation, run);
  // Detached on purpose: the start returns while the transfer runs. The monitor catches its own errors.
  static_cast<void>(poll(std::move(run)));
}

QCoro::Task<> NativeDownloadRun::stopMonitor(qint64 id) {
  // Taking the transfer out first means the returning monitor no longer finds itself in monitors_.
  // It is put among the paused ones before the wait, so it can be found there meanwhile. Never
  // await this from inside the same monitor's own work: ended is set only when poll finishes, so
  // the wait would not end.
  const std::shared_ptr<Transfer> run = monitors_.take(id);
  if (!run) co_return;
  pausedTransfers_.insert(id, run);
  run->stop.complete({});
  co_await run->ended.wait();
}

QCoro::Task<> NativeDownloadRun::stopAll() {
  // Works on a copy because monitors remove themselves from liveMonitors_ while this waits. All
  // are signalled before the first wait, so they wind down side by side. Unlike stopMonitor, this
  // keeps no transfer for a resume.
  const QList<std::shared_ptr<Transfer>> live = liveMonitors_.values();
  monitors_.clear();
  for (const std::shared_ptr<Transfer>& run : live) run->stop.complete({});
  for (const std::shared_ptr<Transfer>& run : live) co_await run->ended.wait();
}

QCoro::Task<> NativeDownloadRun::watchResumed(const DownloadEntity& row) {
  std::shared_ptr<Transfer> kept = pausedTransfers_.take(row.id);
  std::shared_ptr<Transfer> run;
  if (kept) {
    run = kept->again();
  } else {
    // Paused before this repository saw its start: the row names the workspace.
    const engines::DirectDownloadWorkspace workspace =
        (co_await engines::DirectDownloadWorkspace::open(false, row.id, row.filename, row.tempDirPath, row.savePath))
            .dataOrThrow();
    run = std::make_shared<Transfer>();
    run->downloadId = row.id;
    run->transferId = engines::DownloadNativeDataSource::generateNativeId(row.url, row.filename);
    // No start has told this object whether the download is vault-bound, so the save path decides.
    run->vaultBound = deps_.vaultAdmission->looksLikeInboxPath(row.savePath);
    run->workspaceDirectory = workspace.directory;
    run->transferFile = workspace.transferFile;
    run->engine = deps_.nativeDataSource;
  }
  watch(std::move(run));
}

QCoro::Task<> NativeDownloadRun::poll(std::shared_ptr<Transfer> run) {
  const std::weak_ptr<int> alive = run->runAlive;
  const qint64 id = run->downloadId;
  const auto stopped = [&run] { return run->stop.isCompleted(); };
  qint64 lastWriteMs = 0;  // the first reading is written at once
  bool ended = false;
  const core::ExceptionPtr failure = co_await nativeFailureOf([&]() -> QCoro::Task<> {
    while (!ended) {
      // The stop is checked before the answer is used: a reading that arrives after a pause or a
      // restart is dropped and cannot overwrite the row's newer state.
      Result<engines::NativeDownloadProgress> polled = co_await run->engine->getProgress(run->transferId);
      if (stopped()) co_return;
      engines::NativeDownloadProgress reading;
      // A failed poll call is turned into a failed reading, so it ends the transfer through the
      // same branch as a failure reported by the engine.
      if (polled.isFailure()) {
        reading.status = QStringLiteral("failed");
        reading.error = QStringLiteral("Progress poll error: ") + engines::nativeFailureText(polled.exceptionOrNull());
      } else {
        reading = polled.dataOrThrow();
      }
      if (reading.status == QLatin1String("completed")) {
        ended = true;
        co_await complete(*run);
      } else if (reading.status == QLatin1String("failed")) {
        ended = true;
        const QString text = reading.error.value_or(QString()).trimmed();
        const QString failureText = text.isEmpty() ? QStringLiteral("Download failed") : text;
        // Caught here so that a row that cannot be written does not keep the engine's cleanup from
        // running.
        const core::ExceptionPtr persisted = co_await nativeFailureOf([&]() { return deps_.failRow(id, failureText); });
        if (persisted) {
          core::appLogger.warning(
              run->vaultBound
                  ? QStringLiteral("Failed to persist Vault Native download failure")
                  : QStringLiteral("Failed to persist Native download failure: %1").arg(nativeErrorText(persisted)));
        }
        co_await deps_.nativeDataSource->cleanupDownload(run->transferId);
      } else if (reading.status == QLatin1String("cancelled")) {
        ended = true;
        (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
        // The row is read for its browser intent id, which the transfer does not carry. If the row
        // is gone, the secrets step is skipped and the cleanup still runs.
        if (const auto stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow()) {
          const DownloadEntity row = DownloadMapper::toDomain(*stored);
          co_await deps_.deleteBrowserSecrets(row.browserIntentId, id);
        }
        co_await deps_.nativeDataSource->cleanupDownload(run->transferId);
      } else {
        co_await onProgress(*run, reading, lastWriteMs);
      }
      if (ended || stopped()) co_return;
      // A stop cuts the wait short.
      co_await run->stop.waitFor(engines::DownloadNativeDataSource::kProgressPollInterval);
      if (stopped()) co_return;
    }
  });
  // Gone with the run: nothing of it may be touched.
  if (!alive.expired()) {
    // Reached by exceptions from storing progress, completing or recording a cancel. After a stop
    // the error is dropped, since the row then belongs to whoever stopped the monitor.
    if (failure && !stopped()) {
      const QString text = nativeErrorText(failure);
      if (run->vaultBound) {
        core::appLogger.error(QStringLiteral("Vault Native progress monitor failed for %1").arg(id));
      } else {
        core::appLogger.error(QStringLiteral("❌ Progress poll error for Native download %1: %2").arg(id).arg(text));
      }
      const QString stored = run->vaultBound ? QStringLiteral("vault_native_progress_unknown")
                                             : QStringLiteral("Progress monitoring failed: ") + text;
      co_await nativeFailureOf([&]() { return deps_.failRow(id, stored); });
    }
    // Checked a second time because failRow may suspend, and the run can be destroyed meanwhile.
    if (!alive.expired()) {
      // Compares the transfer, not just the id. If generation 3 was replaced by generation 4, the
      // end of 3 must leave 4 in monitors_ and remove only key 3 from liveMonitors_.
      if (monitors_.value(id) == run) monitors_.remove(id);
      liveMonitors_.remove(run->generation);
    }
  }
  // Stands outside the lifetime check so the lease is given back even when the run is gone. It
  // comes before ended, so whoever waits for the monitor finds the admission already released.
  if (run->workLease) std::exchange(run->workLease, {})->release();
  run->ended.complete({});
}

QCoro::Task<> NativeDownloadRun::onProgress(const Transfer& run, engines::NativeDownloadProgress reading, qint64& lastWriteMs) {
  if (reading.status != QLatin1String("downloading")) co_return;  // "paused", "queued", ...: keep polling
  // The registry gets each downloading reading, while the row is written only once the interval
  // since the last write has passed.
  if (deps_.progressRegistry) {
    deps_.progressRegistry->recordLive({run.downloadId, reading.downloadedBytes, reading.totalBytes, 0});
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - lastWriteMs < kProgressWriteIntervalMs) co_return;
  (co_await deps_.localDataSource->updateDownloadProgressWithTotal(run.downloadId, reading.downloadedBytes, 0,
                                                                   reading.totalBytes))
      .dataOrThrow();
  lastWriteMs = now;
}

QCoro::Task<> NativeDownloadRun::complete(const Transfer& run) {
  const qint64 id = run.downloadId;
  // Read afresh because the row may have been deleted or cancelled during the transfer. With no
  // row there is nothing to promote for, and only the engine's record is cleaned up.
  const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
  if (!stored) {
    co_await deps_.nativeDataSource->cleanupDownload(run.transferId);
    co_return;
  }
  const DownloadEntity row = DownloadMapper::toDomain(*stored);

  const QFileInfo output(run.transferFile);
  if (!output.exists() || output.size() == 0) {
    // The engine finished the transfer and wrote nothing: the server's answer was empty (the
    // engine makes no file for a body without bytes), not a missing folder.
    const DownloadErrorCode code = DownloadErrorCode::serverError;
    if (run.vaultBound) {
      core::appLogger.error(QStringLiteral("[Native] Vault output file missing or empty"));
    } else {
      core::appLogger.error(QStringLiteral("❌ [Native] Output file missing or empty: %1").arg(run.transferFile));
    }
    const QString detail =
        run.vaultBound ? QStringLiteral("vault_download_failed") : DownloadErrorClassifier::emptyAnswerDetail();
    (co_await deps_.localDataSource->failDownload(DownloadErrorCodeX::toStoredMessage(code, detail), id)).dataOrThrow();
    co_await deps_.nativeDataSource->cleanupDownload(run.transferId);
    co_return;
  }
  if (row.status == DownloadStatus::cancelled) {
    // The bytes stay in the workspace.
    co_await deps_.nativeDataSource->cleanupDownload(run.transferId);
    co_return;
  }

  const engines::DirectDownloadWorkspace workspace{run.workspaceDirectory, run.transferFile};
  // The name and folder stored next come from the path promote returns, not from the row, so the
  // row follows the file to where it really landed. The row is then read again to give the commit
  // a snapshot with that location.
  const QString promoted = (co_await workspace.promote(row.savePath, row.filename)).dataOrThrow();
  const QFileInfo promotedInfo(promoted);
  (co_await deps_.localDataSource->fields().updateLocation(id, promotedInfo.fileName(), promotedInfo.absolutePath()))
      .dataOrThrow();

  const DownloadEntity promotedRow = co_await deps_.requireDownload(id);

  // A cancel that came first owns the outcome; the commit then removes the promoted file.
  const qint64 bytes = promotedInfo.size();
  if (!co_await deps_.completeIfActive(id, bytes, promotedRow)) {
    co_await deps_.nativeDataSource->cleanupDownload(run.transferId);
    co_return;
  }
  // rmdir removes only an empty folder. If anything is left in it, both the folder and the row's
  // path to it stay. A failure to clear the path is ignored, because the download is already
  // complete.
  if (QDir().rmdir(run.workspaceDirectory)) {
    co_await nativeFailureOf([&]() -> QCoro::Task<> {
      (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
    });
  }
  // Waits until the completion is committed; the failure branches leave the secrets alone, as a
  // later retry may need them.
  co_await deps_.deleteBrowserSecrets(promotedRow.browserIntentId, id);
  co_await deps_.nativeDataSource->cleanupDownload(run.transferId);
  core::appLogger.info(QStringLiteral("✅ Native download %1 completed").arg(id));
}

}  // namespace app::downloads
