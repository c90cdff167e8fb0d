/*
 * Binds download rows to native daemon jobs and carries state both ways between them. Snapshots
 * from the daemon watch queue in pending_, drain() applies them in order, and
 * reconcileProjection() finds or creates each job's ownership record, advances its revision and
 * lets projectJob() write the row. Commands go the other way: command() reads the stored revision,
 * sends a receipt built from it, records the answered revision and catches up from a fresh
 * snapshot on a conflict. The ownership record is the shared state, and its revision and event
 * sequence decide which writer is current. A record must be prepared before its job is created and
 * bound before commands are accepted.
 */
#include "features/downloads/data/daemon_download_ownership_service.h"

#include "core/database/database_errors.h"
#include "core/database/schema/typed_statements.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/public/native/direct_download_workspace.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <utility>

namespace app::downloads {

using core::appLogger;
using core::Result;
using database::DownloadEngineLink;
using database::QueryScope;

namespace {

using OptionalLink = std::optional<DownloadEngineLink>;

core::ExceptionPtr stateFailure(const QString& message) {
  return std::make_shared<const database::StateError>(message);
}

constexpr std::chrono::milliseconds kDisposeWait{1000};

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// States after which projectJob() drops the job's speed sample. "cancelling" and "removing" are
// left out because the job is still moving towards its end.
bool isTerminalState(const QString& state) {
  return state == QLatin1String("completed") || state == QLatin1String("failed") ||
         state == QLatin1String("cancelled") || state == QLatin1String("removed");
}

// Matches the whole kind exactly, including case. An empty answer is not an error: it lets
// storedErrorForDaemonFailure() try again with only the text before the colon.
std::optional<DownloadErrorCode> codeForFailureKind(const QString& kind) {
  static const QHash<QString, DownloadErrorCode> table{
      {QStringLiteral("authenticationRequired"), DownloadErrorCode::loginRequired},
      {QStringLiteral("accessDenied"), DownloadErrorCode::accessDenied},
      {QStringLiteral("sourceNotFound"), DownloadErrorCode::contentUnavailable},
      {QStringLiteral("sourceChanged"), DownloadErrorCode::contentUnavailable},
      {QStringLiteral("rangeNotSatisfiable"), DownloadErrorCode::contentUnavailable},
      {QStringLiteral("rateLimited"), DownloadErrorCode::rateLimited},
      {QStringLiteral("serverError"), DownloadErrorCode::serverError},
      {QStringLiteral("diskFull"), DownloadErrorCode::diskFull},
      {QStringLiteral("permissionDenied"), DownloadErrorCode::permissionDenied},
      {QStringLiteral("pathNotFound"), DownloadErrorCode::pathNotFound},
      {QStringLiteral("networkOffline"), DownloadErrorCode::networkOffline},
      {QStringLiteral("networkTimeout"), DownloadErrorCode::networkTimeout},
      {QStringLiteral("connectionRefused"), DownloadErrorCode::connectionRefused},
      {QStringLiteral("sslError"), DownloadErrorCode::sslError},
  };
  const auto found = table.constFind(kind);
  if (found == table.constEnd()) return std::nullopt;
  return *found;
}

// Folder and base name of a daemon output path, in the path style the path is written in.
struct PathParts {
  QString folder;
  QString fileName;
};

// Splits at the last separator: "/srv/dl/a.bin" gives "/srv/dl" and "a.bin", and "/a.bin" keeps
// "/" as its folder. A bare name, or a path ending in a separator, gives nothing, and
// importBrowserJob() then leaves the job alone.
std::optional<PathParts> splitOutputPath(const QString& path) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
  // A backslash anywhere is enough, so network paths without a drive letter count too. The style
  // comes from the text and not from the platform this runs on.
  const bool windows = drive.match(path).hasMatch() || path.contains(QLatin1Char('\\'));
  qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (windows) slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
  if (slash < 0) return std::nullopt;  // the folder would be "."
  PathParts parts;
  parts.fileName = path.mid(slash + 1);
  parts.folder = slash == 0 ? path.left(1) : path.left(slash);
  // "C:" alone means the current directory of that drive, not its root. For "C:\a.bin" the cut at
  // index 2 leaves "C:", so the separator is put back to give "C:\".
  if (windows && parts.folder.endsWith(QLatin1Char(':'))) parts.folder += path.at(slash);
  if (parts.fileName.isEmpty() || parts.folder.isEmpty() || parts.folder == QLatin1String(".")) return std::nullopt;
  return parts;
}

}  // namespace

DaemonDownloadOwnershipService::DaemonDownloadOwnershipService(database::AppDatabase& db,
                                                               const engines::DownloadNativeDataSource& nativeDataSource,
                                                               Timings timings, QObject* parent)
    : QObject(parent),
      db_(db),
      native_(nativeDataSource),
      timings_(timings),
      links_(db),
      downloads_(db),
      rows_(db) {}

DaemonDownloadOwnershipService::DaemonDownloadOwnershipService(database::AppDatabase& db,
                                                               const engines::DownloadNativeDataSource& nativeDataSource,
                                                               QObject* parent)
    : DaemonDownloadOwnershipService(db, nativeDataSource, Timings{}, parent) {}

// Only cancels and cannot wait, since a destructor cannot suspend. The watch is null when
// startProjection() was never called or the watch object is already gone.
DaemonDownloadOwnershipService::~DaemonDownloadOwnershipService() {
  if (watch_) watch_->cancel();
}

// Several daemon states share one status: "verifying" and "finalizing" both show as
// post-processing, and "cancelling" and "removing" already read as cancelled before the daemon is
// done. With an empty answer projectJob() leaves the row as it is and importBrowserJob() does not
// create one.
std::optional<QString> DaemonDownloadOwnershipService::downloadStatusForDaemonState(const QString& state) {
  static const QHash<QString, QString> table{
      {QStringLiteral("queued"), QStringLiteral("queued")},
      {QStringLiteral("transferring"), QStringLiteral("downloading")},
      {QStringLiteral("paused"), QStringLiteral("paused")},
      {QStringLiteral("waitingForNetwork"), QStringLiteral("waitingForNetwork")},
      {QStringLiteral("verifying"), QStringLiteral("postProcessing")},
      {QStringLiteral("finalizing"), QStringLiteral("postProcessing")},
      {QStringLiteral("completed"), QStringLiteral("completed")},
      {QStringLiteral("failed"), QStringLiteral("failed")},
      {QStringLiteral("cancelling"), QStringLiteral("cancelled")},
      {QStringLiteral("cancelled"), QStringLiteral("cancelled")},
      {QStringLiteral("removing"), QStringLiteral("cancelled")},
      {QStringLiteral("removed"), QStringLiteral("cancelled")},
  };
  const auto found = table.constFind(state);
  if (found == table.constEnd()) return std::nullopt;
  return *found;
}

// The full daemon text is kept after the code, so "diskFull: 3 MB short" is stored as the diskFull
// code name, a colon and that whole text. An unrecognised kind gets the unknown code but keeps its
// text; a missing or blank one gets a fixed message.
QString DaemonDownloadOwnershipService::storedErrorForDaemonFailure(const std::optional<QString>& errorCode) {
  if (!errorCode || errorCode->trimmed().isEmpty()) {
    return name(DownloadErrorCode::unknown) + QStringLiteral(":Daemon transfer failed");
  }
  // The daemon words its failures "<kind>" or "<kind>: <detail>".
  std::optional<DownloadErrorCode> code = codeForFailureKind(*errorCode);
  // The first lookup fails when a detail follows the kind, so this one takes the part before the
  // first colon: "diskFull: 3 MB short" is looked up as "diskFull".
  if (!code) code = codeForFailureKind(errorCode->section(QLatin1Char(':'), 0, 0).trimmed());
  return name(code.value_or(DownloadErrorCode::unknown)) + QLatin1Char(':') + *errorCode;
}

// Pausing job "j7" at revision 4 gives "vrx-pause-j7-r4". Once the stored revision reaches 5 the
// same action gets a new id, so it no longer looks like a repeat of the earlier one.
QString DaemonDownloadOwnershipService::commandReceipt(const QString& word, const QString& jobId, qint64 revision) {
  return QStringLiteral("vrx-") + word + QLatin1Char('-') + jobId + QStringLiteral("-r") + QString::number(revision);
}

// ----- projection

void DaemonDownloadOwnershipService::startProjection() {
  // claimAndCreateDirectJob() calls this on each claim, so the guard keeps a second watch from
  // being connected. The flag is never reset, so projection does not start again after dispose().
  if (started_) return;
  started_ = true;
  watch_ = native_.watchDaemonProjection(this, timings_.projectionWait);
  connect(watch_, &engines::NativeDaemonProjectionWatch::projection, this,
          [this](const engines::NativeDownloadDaemonProjection& projection) {
            // A snapshot taken while disconnected is dropped before it can touch a row. Checking
            // disposed_ keeps a late signal from refilling the queue that dispose() empties.
            if (!projection.connected || disposed_) return;
            pending_.push_back(projection);
            // The returned task is not awaited. A QCoro task starts running at the call and
            // carries on after its handle is dropped, so the slot returns at the first suspension.
            drain();
          });
}

// The applying_ flag admits one running drain at a time; a call made meanwhile returns at once,
// because the running loop will reach the new entry. Queue order is kept, so an older snapshot is
// applied before a newer one.
QCoro::Task<> DaemonDownloadOwnershipService::drain() {
  if (applying_) co_return;
  applying_ = true;
  // The service can be deleted while this coroutine is suspended or while a slot of the signal
  // runs. Members may be touched again only after this pointer has been checked.
  QPointer<DaemonDownloadOwnershipService> self(this);
  while (!pending_.empty()) {
    engines::NativeDownloadDaemonProjection next = std::move(pending_.front());
    pending_.pop_front();
    QCoro::Task<Result<int>> applying = reconcileProjection(std::move(next));
    const Result<int> applied = co_await applying;
    if (!self) co_return;
    // A failed snapshot is logged and not queued again; the loop goes on with the next one, and
    // the signal is still emitted so that waiters are not left behind.
    if (applied.isFailure()) {
      appLogger.error(QStringLiteral("[VRX] Failed to apply daemon projection"), applied.exceptionOrNull());
    }
    // A projection that arrives during the signal starts a chain of its own once this one is over.
    const bool more = !pending_.empty();
    // The flag has to fall before the signal: dispose() wakes on the signal and then rereads it,
    // and could otherwise wait for another signal that never comes. Returning on the saved value
    // of more keeps this loop from competing with a drain started by a slot.
    if (!more) applying_ = false;
    Q_EMIT projectionApplied();
    if (!self || !more) co_return;
  }
  applying_ = false;
}

QCoro::Task<> DaemonDownloadOwnershipService::dispose() {
  // Set first, so that nothing delivered while the watch is stopping gets queued.
  disposed_ = true;
  QPointer<DaemonDownloadOwnershipService> self(this);
  if (watch_) {
    QPointer<engines::NativeDaemonProjectionWatch> watch = watch_;
    watch->cancel();
    // A long poll in flight may hold for its whole wait; give it a moment, not the full wait.
    QCoro::Task<> stopping = watch->stopped(kDisposeWait);
    co_await stopping;
    if (!self) co_return;
  }
  // Queued snapshots are discarded before the wait, so only the one already being applied is
  // finished.
  pending_.clear();
  while (applying_) {
    co_await qCoro(this, &DaemonDownloadOwnershipService::projectionApplied);
    if (!self) co_return;
  }
  speedSamples_.clear();
}

// Looks for each job's record by job id, then by command id, then tries to adopt the job. The
// first failure ends the pass, and jobs handled before it stay written. command() and
// removeForLibraryDelete() also call this directly, outside applying_, so passes can interleave at
// any co_await; the answers of the link queries decide whether a job is still current.
QCoro::Task<Result<int>> DaemonDownloadOwnershipService::reconcileProjection(engines::NativeDownloadDaemonProjection projection) {
  using R = Result<int>;
  int projected = 0;
  for (const engines::NativeDownloadDaemonJob& job : std::as_const(projection.jobs)) {
    QCoro::Task<Result<OptionalLink>> byJob = links_.getDownloadEngineLinkByJobId(job.jobId);
    Result<OptionalLink> found = co_await byJob;
    if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
    if (!found.dataOrThrow()) {
      // Finds a record that was prepared but not yet bound, as when a snapshot shows the new job
      // before claimAndCreateDirectJob() has handled the create answer.
      QCoro::Task<Result<OptionalLink>> byCommand = links_.getDownloadEngineLinkByCommandId(job.commandId);
      found = co_await byCommand;
      if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
    }
    if (!found.dataOrThrow()) {
      QCoro::Task<Result<OptionalLink>> adopting = importBrowserJob(job);
      found = co_await adopting;
      if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
    }
    // Still no record means the job is neither claimed here nor adoptable. It is skipped without
    // an error and is not counted.
    if (!found.dataOrThrow()) continue;
    const DownloadEngineLink link = *found.dataOrThrow();

    // An unbound record is bound here, since reconcileDownloadEngineLink() and projectJob() both
    // look it up by job id. A refusal skips this job only.
    if (!link.engineJobId) {
      QCoro::Task<Result<bool>> confirming = confirmOwnership(link.commandId, job.jobId, job.revision);
      const Result<bool> confirmed = co_await confirming;
      if (confirmed.isFailure()) co_return R::failure(confirmed.exceptionOrNull());
      if (!confirmed.dataOrThrow()) continue;
    }
    // The record is advanced before the row is written, because projectJob() compares the job with
    // the stored revision. When the advance is refused, the row is left untouched.
    QCoro::Task<Result<bool>> advancing =
        links_.reconcileDownloadEngineLink(job.jobId, job.revision, projection.lastSequence);
    const Result<bool> advanced = co_await advancing;
    if (advanced.isFailure()) co_return R::failure(advanced.exceptionOrNull());
    if (!advanced.dataOrThrow()) continue;

    QCoro::Task<Result<bool>> projecting = projectJob(job);
    const Result<bool> written = co_await projecting;
    if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    ++projected;
  }
  co_return R::success(projected);
}

// Answers false, not failure, when there is nothing to write: the record or row is gone, the job
// is older than the record, or its state is unknown. The job is taken by value so that it stays
// alive in the coroutine across suspensions.
QCoro::Task<Result<bool>> DaemonDownloadOwnershipService::projectJob(engines::NativeDownloadDaemonJob job) {
  using R = Result<bool>;
  QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLinkByJobId(job.jobId);
  const Result<OptionalLink> link = co_await reading;
  if (link.isFailure()) co_return R::failure(link.exceptionOrNull());
  // Only older revisions are turned away: with 7 stored, a job at 6 is ignored while one at 7 is
  // written. Callers normally arrive with an equal revision, having just stored it.
  if (!link.dataOrThrow() || job.revision < link.dataOrThrow()->engineRevision) co_return R::success(false);
  const qint64 downloadId = link.dataOrThrow()->downloadId;
  QCoro::Task<Result<std::optional<database::Download>>> readingRow = downloads_.getDownloadById(downloadId);
  const Result<std::optional<database::Download>> row = co_await readingRow;
  if (row.isFailure()) co_return R::failure(row.exceptionOrNull());
  if (!row.dataOrThrow()) co_return R::success(false);

  // Without a time from the daemon the local clock is used, so speed samples still have a usable
  // time.
  const qint64 at = job.updatedAtMs > 0 ? job.updatedAtMs : nowMs();
  qint64 speed = 0;
  const auto sample = speedSamples_.constFind(job.jobId);
  // Speed is the average since the previous sample in bytes per second: from 1,000,000 to
  // 1,500,000 bytes in 250 ms gives 500,000 * 1000 / 250 = 2,000,000. The strict time check also
  // prevents division by zero. A first sample, or a byte count that has dropped after a restart,
  // gives 0.
  if (job.state == QLatin1String("transferring") && sample != speedSamples_.constEnd() && at > sample->epochMs &&
      job.downloadedBytes >= sample->bytes) {
    speed = (job.downloadedBytes - sample->bytes) * 1000 / (at - sample->epochMs);
  }
  // Must follow the calculation, since inserting overwrites the old sample and may invalidate the
  // iterator. It runs in every state, so the first speed after a pause is measured from the latest
  // snapshot and not from before the pause.
  speedSamples_.insert(job.jobId, SpeedSample{job.downloadedBytes, at});

  const std::optional<QString> status = downloadStatusForDaemonState(job.state);
  if (!status) {
    appLogger.warning(QStringLiteral("[VRX] Ignoring unknown daemon state: ") + job.state);
    co_return R::success(false);
  }
  std::optional<QString> error;
  if (job.state == QLatin1String("failed")) error = storedErrorForDaemonFailure(job.errorCode);

  QCoro::Task<Result<bool>> writing = rows_.projectDaemonDownload(job.downloadedBytes, job.jobId, job.revision, error,
                                                                 speed, DownloadStatuses::fromDbString(*status),
                                                                 job.totalBytes);
  const Result<bool> written = co_await writing;
  // The sample goes whether or not the write succeeded; otherwise the hash would keep an entry for
  // each finished job.
  if (isTerminalState(job.state)) speedSamples_.remove(job.jobId);
  co_return written;
}

// Binds a prepared record to a job and may be repeated. The create answer and a snapshot can both
// try to bind the same record, so a refused write is followed by a reread to see whether the
// wanted binding is already there.
QCoro::Task<Result<bool>> DaemonDownloadOwnershipService::confirmOwnership(QString commandId, QString jobId,
                                                                           qint64 revision) {
  using R = Result<bool>;
  QCoro::Task<Result<bool>> binding = links_.confirmDownloadDaemonOwnership(commandId, jobId, revision);
  const Result<bool> bound = co_await binding;
  if (bound.isFailure() || bound.dataOrThrow()) co_return bound;
  // The projection may have bound the record first.
  QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLinkByCommandId(commandId);
  const Result<OptionalLink> link = co_await reading;
  if (link.isFailure()) co_return R::failure(link.exceptionOrNull());
  const OptionalLink& record = link.dataOrThrow();
  // If the create answered revision 1 and a snapshot has already bound the same job at revision 2,
  // this is true. A record that is missing, unbound, tied to another job or behind the given
  // revision gives false.
  co_return R::success(record && record->engineJobId == jobId && record->engineRevision >= revision);
}

// Gives a job started from the browser its own row and record. An empty answer means the job
// cannot be adopted, for instance because it lacks an intent id, and reconcileProjection() then
// passes over it.
QCoro::Task<Result<OptionalLink>> DaemonDownloadOwnershipService::importBrowserJob(engines::NativeDownloadDaemonJob job) {
  using R = Result<OptionalLink>;
  const QString intentId = job.browserIntentId.value_or(QString()).trimmed();
  if (intentId.isEmpty() || job.url.isEmpty() || job.outputPath.isEmpty() || job.commandId.isEmpty()) {
    co_return R::success(std::nullopt);
  }
  // The row and its ownership record are written in one transaction, so each query here must be
  // given tx. The lambda is itself a coroutine and reads its captures from the closure object, so
  // body has to stay a named local until the transaction has been awaited.
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<std::optional<qint64>>> {
    using T = Result<std::optional<qint64>>;
    QCoro::Task<Result<std::optional<database::Download>>> finding = links_.getDownloadByBrowserIntentId(intentId, tx);
    const Result<std::optional<database::Download>> found = co_await finding;
    if (found.isFailure()) co_return T::failure(found.exceptionOrNull());
    qint64 downloadId = 0;
    // A row that already carries this intent id is reused, so seeing the same job again does not
    // add a second download.
    if (found.dataOrThrow()) {
      downloadId = found.dataOrThrow()->id;
    } else {
      const std::optional<PathParts> parts = splitOutputPath(job.outputPath);
      const std::optional<QString> status = downloadStatusForDaemonState(job.state);
      // Decided before anything is inserted, so leaving here writes nothing.
      if (!parts || !status) co_return T::success(std::nullopt);
      database::DownloadsCompanion others;
      others.browserIntentId = intentId;
      others.downloadMethod = QStringLiteral("native");
      others.platform = QStringLiteral("browser");
      others.sourceUrl = job.url;
      others.title = parts->fileName;
      database::DownloadsCompanion row =
          database::DownloadsCompanion::insert(job.url, parts->fileName, parts->folder, *status, std::move(others));
      QCoro::Task<Result<qint64>> inserting = downloads_.insertDownload(std::move(row), tx);
      const Result<qint64> inserted = co_await inserting;
      if (inserted.isFailure()) co_return T::failure(inserted.exceptionOrNull());
      downloadId = inserted.dataOrThrow();
    }
    QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLink(downloadId, tx);
    const Result<OptionalLink> link = co_await reading;
    if (link.isFailure()) co_return T::failure(link.exceptionOrNull());
    if (!link.dataOrThrow()) {
      QCoro::Task<Result<void>> preparing = links_.prepareDownloadDaemonOwnership(job.commandId, downloadId, tx);
      const Result<void> prepared = co_await preparing;
      if (prepared.isFailure()) co_return T::failure(prepared.exceptionOrNull());
    } else if (link.dataOrThrow()->commandId != job.commandId) {
      // One intent belongs to one command. A record with the same command id is simply a repeat
      // and falls through to success.
      co_return T::failure(stateFailure(QStringLiteral("Browser intent ") + intentId +
                                        QStringLiteral(" is already owned by another command")));
    }
    co_return T::success(downloadId);
  };
  const Result<std::optional<qint64>> adopted = co_await db_.transaction(body);
  if (adopted.isFailure()) co_return R::failure(adopted.exceptionOrNull());
  if (!adopted.dataOrThrow()) co_return R::success(std::nullopt);
  const qint64 downloadId = *adopted.dataOrThrow();

  // Binding comes after the transaction because confirmOwnership() runs its queries without tx and
  // needs the prepared record to be there.
  QCoro::Task<Result<bool>> confirming = confirmOwnership(job.commandId, job.jobId, job.revision);
  const Result<bool> confirmed = co_await confirming;
  if (confirmed.isFailure()) co_return R::failure(confirmed.exceptionOrNull());
  if (!confirmed.dataOrThrow()) co_return R::success(std::nullopt);
  // Read again so that the caller gets the record with its job id filled in and does not bind it a
  // second time.
  QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLink(downloadId);
  co_return co_await reading;
}

// ----- claiming and commands

QCoro::Task<Result<engines::NativeDownloadDaemonCreateOutcome>> DaemonDownloadOwnershipService::claimAndCreateDirectJob(
    QString commandId, qint64 downloadId, std::optional<QString> browserIntentId, QString targetPath, QString url) {
  using R = Result<engines::NativeDownloadDaemonCreateOutcome>;
  // The daemon writes exactly there: the name must stay a plain name of its folder.
  if (const auto refusal = engines::DirectDownloadWorkspace::refusedFileName(QFileInfo(targetPath).fileName())) {
    co_return R::failure(core::AppException::validation(*refusal));
  }
  if (const auto refusal = engines::DownloadNativeDataSource::refusedUrl(url)) {
    co_return R::failure(core::AppException::download(*refusal, url));
  }
  QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLink(downloadId);
  const Result<OptionalLink> link = co_await reading;
  if (link.isFailure()) co_return R::failure(link.exceptionOrNull());
  // Nothing is stored until both refusals above have passed. The record is then written before the
  // daemon is asked, so a job whose create answer is lost can still be matched by command id from
  // a snapshot. A repeat by the same command goes on with the existing record.
  if (!link.dataOrThrow()) {
    QCoro::Task<Result<void>> preparing = links_.prepareDownloadDaemonOwnership(commandId, downloadId);
    const Result<void> prepared = co_await preparing;
    if (prepared.isFailure()) co_return R::failure(prepared.exceptionOrNull());
  } else if (link.dataOrThrow()->commandId != commandId) {
    co_return R::failure(stateFailure(QStringLiteral("Download %1 is already claimed by another daemon command")
                                          .arg(downloadId)));
  }

  // Started after the record exists, so that a snapshot listing the new job finds it.
  startProjection();

  QCoro::Task<Result<engines::NativeDownloadDaemonCreateOutcome>> creating =
      native_.createDaemonJob(commandId, browserIntentId, targetPath, url);
  const Result<engines::NativeDownloadDaemonCreateOutcome> created = co_await creating;
  // The record stays prepared but unbound, so the same command id can claim again while any other
  // is refused.
  if (created.isFailure()) co_return created;
  const engines::NativeDownloadDaemonJob job = created.dataOrThrow().job;

  QCoro::Task<Result<bool>> confirming = confirmOwnership(commandId, job.jobId, job.revision);
  const Result<bool> confirmed = co_await confirming;
  if (confirmed.isFailure()) co_return R::failure(confirmed.exceptionOrNull());
  if (!confirmed.dataOrThrow()) {
    co_return R::failure(stateFailure(QStringLiteral("Daemon ownership receipt conflicts with local state")));
  }
  // Only a failure matters here. A false answer can just mean that a snapshot has already stored a
  // newer revision.
  QCoro::Task<Result<bool>> projecting = projectJob(job);
  const Result<bool> projected = co_await projecting;
  if (projected.isFailure()) co_return R::failure(projected.exceptionOrNull());
  co_return created;
}

QCoro::Task<Result<bool>> DaemonDownloadOwnershipService::recordCommandAnswer(DownloadEngineLink record,
                                                                              qint64 revision) {
  using R = Result<bool>;
  const QString jobId = record.engineJobId.value_or(QString());
  // The projection runs alongside and may move the stored sequence (or the revision itself) on
  // between our read and this write; catch up with it a few times before calling the answer stale.
  for (int round = 0; round < kMaxCommandAttempts; ++round) {
    QCoro::Task<Result<bool>> recording =
        links_.reconcileDownloadEngineLink(jobId, revision, record.lastEventSequence);
    const Result<bool> recorded = co_await recording;
    if (recorded.isFailure() || recorded.dataOrThrow()) co_return recorded;
    QCoro::Task<Result<OptionalLink>> rereading = links_.getDownloadEngineLinkByJobId(jobId);
    const Result<OptionalLink> latest = co_await rereading;
    if (latest.isFailure()) co_return R::failure(latest.exceptionOrNull());
    // The record is gone or the job now belongs to another download, so the answer must not be
    // recorded against it.
    if (!latest.dataOrThrow() || latest.dataOrThrow()->downloadId != record.downloadId) co_return R::success(false);
    // The projection got there first: for an answer at revision 5, a stored 5 or 6 already covers
    // it.
    if (latest.dataOrThrow()->engineRevision >= revision) co_return R::success(true);
    // The revision is still behind and the sequence has not moved, so writing the same values
    // again would be refused again. Only a changed sequence is worth another round, made with the
    // newer record.
    if (latest.dataOrThrow()->lastEventSequence == record.lastEventSequence) co_return R::success(false);
    record = *latest.dataOrThrow();
  }
  co_return R::success(false);
}

QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::command(qint64 downloadId,
                                                                                                QString word,
                                                                                                Send send) {
  using R = Result<engines::NativeDownloadDaemonCommandOutcome>;
  // The loop has no condition of its own; it ends through the returns below. The record is read
  // anew on each attempt, so a retry uses the current revision and therefore a different receipt.
  for (int attempt = 1;; ++attempt) {
    QCoro::Task<Result<OptionalLink>> reading = links_.getDownloadEngineLink(downloadId);
    const Result<OptionalLink> link = co_await reading;
    if (link.isFailure()) co_return R::failure(link.exceptionOrNull());
    if (!link.dataOrThrow()) {
      co_return R::failure(stateFailure(QStringLiteral("Download %1 is not daemon-owned").arg(downloadId)));
    }
    const DownloadEngineLink record = *link.dataOrThrow();
    // The record was prepared but no job is bound to it yet, so there is neither a job id to
    // address nor a daemon revision to expect.
    if (!record.engineJobId) {
      co_return R::failure(
          stateFailure(QStringLiteral("Download %1 is awaiting daemon create reconciliation").arg(downloadId)));
    }
    const QString jobId = *record.engineJobId;
    const QString receipt = commandReceipt(word, jobId, record.engineRevision);

    core::ExceptionPtr failure;
    QCoro::Task<R> sending = send(receipt, record.engineRevision, jobId);
    const R answer = co_await sending;
    if (answer.isSuccess()) {
      // The daemon has accepted the command at this point. The caller still gets a failure if the
      // local record cannot be brought to the answered revision.
      QCoro::Task<Result<bool>> recording = recordCommandAnswer(record, answer.dataOrThrow().revision);
      const Result<bool> recorded = co_await recording;
      if (recorded.isFailure()) {
        failure = recorded.exceptionOrNull();
      } else if (recorded.dataOrThrow()) {
        co_return answer;
      } else {
        failure = stateFailure(QStringLiteral("Daemon command receipt is stale or conflicts locally"));
      }
    } else {
      failure = answer.exceptionOrNull();
    }

    // The conflict is recognised by its word in the failure text, so that wording matters. Any
    // other failure ends the command at once; conflicts on attempts 1 and 2 are retried and one on
    // attempt 3 is returned.
    if (attempt >= kMaxCommandAttempts || !failure->toString().contains(QLatin1String("revisionConflict"))) {
      co_return R::failure(failure);
    }
    // Catch up with the daemon, then try again under the revision it now has.
    QCoro::Task<Result<engines::NativeDownloadDaemonProjection>> snapshot = native_.readDaemonProjection();
    const Result<engines::NativeDownloadDaemonProjection> current = co_await snapshot;
    if (current.isFailure()) co_return R::failure(current.exceptionOrNull());
    // This moves the stored revision forward, which the next attempt reads: a pause refused at
    // revision 4 may go out again as "vrx-pause-j7-r6".
    QCoro::Task<Result<int>> applying = reconcileProjection(current.dataOrThrow());
    const Result<int> applied = co_await applying;
    if (applied.isFailure()) co_return R::failure(applied.exceptionOrNull());
  }
}

// Turns a data source method into the Send that command() expects, so the five commands that name
// only a job share one retry loop.
QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::jobCommand(qint64 downloadId,
                                                                                                   QString word,
                                                                                                   JobCall call) {
  // The lambda captures the data source by reference and not the service, so the data source must
  // outlive the running command.
  const engines::DownloadNativeDataSource& native = native_;
  Send send = [&native, call](QString commandId, qint64 revision, QString jobId) {
    return (native.*call)(std::move(commandId), revision, std::move(jobId));
  };
  QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> running = command(downloadId, std::move(word), send);
  co_return co_await running;
}

// The word becomes part of the receipt, so it must stay distinct for each kind of command. The
// same holds for the four below.
QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::pause(qint64 downloadId) {
  return jobCommand(downloadId, QStringLiteral("pause"), &engines::DownloadNativeDataSource::pauseDaemonJob);
}

QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::resume(qint64 downloadId) {
  return jobCommand(downloadId, QStringLiteral("resume"), &engines::DownloadNativeDataSource::resumeDaemonJob);
}

QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::cancel(qint64 downloadId) {
  return jobCommand(downloadId, QStringLiteral("cancel"), &engines::DownloadNativeDataSource::cancelDaemonJob);
}

QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::retry(qint64 downloadId) {
  return jobCommand(downloadId, QStringLiteral("retry"), &engines::DownloadNativeDataSource::retryDaemonJob);
}

QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::remove(qint64 downloadId) {
  return jobCommand(downloadId, QStringLiteral("remove"), &engines::DownloadNativeDataSource::removeDaemonJob);
}

// The priority is part of the word, giving "vrx-priority-90-j7-r4". Two different priorities sent
// against one revision thus have different ids and are not taken for repeats of each other.
QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> DaemonDownloadOwnershipService::setPriority(qint64 downloadId,
                                                                                                    quint32 priority) {
  const engines::DownloadNativeDataSource& native = native_;
  Send send = [&native, priority](QString commandId, qint64 revision, QString jobId) {
    return native.setDaemonJobPriority(std::move(commandId), revision, std::move(jobId), priority);
  };
  QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> running =
      command(downloadId, QStringLiteral("priority-") + QString::number(priority), send);
  co_return co_await running;
}

QCoro::Task<Result<void>> DaemonDownloadOwnershipService::removeForLibraryDelete(qint64 downloadId) {
  using R = Result<void>;
  const auto deadline = std::chrono::steady_clock::now() + timings_.removalDeadline;
  qint64 lastSequence = 0;
  bool cancelSent = false;
  while (true) {
    // Checked only between rounds, so a read or command already under way can finish after the
    // deadline. The steady clock keeps changes to the system time from shortening or stretching
    // it.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return R::failure(std::make_shared<const core::TimeoutException>(
          QStringLiteral("Timed out waiting for daemon removal before library delete"), timings_.removalDeadline));
    }
    // The first read asks from sequence 0 without waiting, to get the current snapshot at once.
    // Later reads pass the last sequence seen and may wait up to removalPollWait. The value is
    // fixed before lastSequence changes, so the first round also sleeps at the end.
    const bool waits = lastSequence != 0;
    QCoro::Task<Result<engines::NativeDownloadDaemonProjection>> reading =
        native_.readDaemonProjection(lastSequence, waits ? timings_.removalPollWait : std::chrono::milliseconds(0));
    const Result<engines::NativeDownloadDaemonProjection> projection = co_await reading;
    if (projection.isFailure()) co_return R::failure(projection.exceptionOrNull());
    lastSequence = projection.dataOrThrow().lastSequence;
    QCoro::Task<Result<int>> applying = reconcileProjection(projection.dataOrThrow());
    const Result<int> applied = co_await applying;
    if (applied.isFailure()) co_return R::failure(applied.exceptionOrNull());

    QCoro::Task<Result<OptionalLink>> readingLink = links_.getDownloadEngineLink(downloadId);
    const Result<OptionalLink> link = co_await readingLink;
    if (link.isFailure()) co_return R::failure(link.exceptionOrNull());
    // Stays empty while the download has no bound job or the snapshot does not list it. No command
    // is sent then, and the loop goes on until the state appears or the deadline passes.
    std::optional<QString> state;
    if (link.dataOrThrow() && link.dataOrThrow()->engineJobId) {
      const auto job = projection.dataOrThrow().jobs.constFind(*link.dataOrThrow()->engineJobId);
      if (job != projection.dataOrThrow().jobs.constEnd()) state = job->state;
    }
    if (state == QLatin1String("removed")) co_return R::success();
    // A job at rest needs only the remove command. Its acceptance is enough, and the loop does not
    // wait to see "removed".
    if (state == QLatin1String("cancelled") || state == QLatin1String("failed") ||
        state == QLatin1String("completed")) {
      QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> removing = remove(downloadId);
      const Result<engines::NativeDownloadDaemonCommandOutcome> removed = co_await removing;
      if (removed.isFailure()) co_return R::failure(removed.exceptionOrNull());
      co_return R::success();
    }
    // These states are already on their way to an end, so the loop only watches them; a job that
    // is finalizing is removed once it has completed.
    const bool settling = state == QLatin1String("removing") || state == QLatin1String("cancelling") ||
                          state == QLatin1String("finalizing");
    // The flag is set before the command goes out, so a job still shown as running in the next
    // snapshot is not cancelled twice. A failed cancel ends the whole removal.
    if (state && !settling && !cancelSent) {
      cancelSent = true;
      QCoro::Task<Result<engines::NativeDownloadDaemonCommandOutcome>> cancelling = cancel(downloadId);
      const Result<engines::NativeDownloadDaemonCommandOutcome> cancelled = co_await cancelling;
      if (cancelled.isFailure()) co_return R::failure(cancelled.exceptionOrNull());
    }
    if (!waits) {
      // The read did not wait: pace the loop ourselves.
      QCoro::Task<> pausing = QCoro::sleepFor(timings_.removalPollWait);
      co_await pausing;
    }
  }
}

}  // namespace app::downloads
