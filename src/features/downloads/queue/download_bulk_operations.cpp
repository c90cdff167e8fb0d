/*
 * Applies download commands to many rows at once, and keeps the failed rows that stand for links
 * whose extraction went wrong. Candidates are mostly picked from the board's current state, then
 * handed to the single-download commands, the batch file service or the repository. Failures are
 * gathered into counts, messages or a published error, so one bad id does not stop the others.
 * Coroutines that use members after a co_await rely on a shared_ptr held in their own frame or
 * their caller's. Disposal is separate from lifetime: work already running may still finish, but
 * its state changes are no longer published.
 */
#include "features/downloads/public/queue/download_bulk_operations.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/domain/usecases/download_command_usecases.h"
#include "features/downloads/public/queue/download_commands.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/media_output/public/run/download_thumbnail_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <sys/stat.h>

namespace app::downloads {

namespace {

// Anything at the path, a dangling link included.
bool notifierBulkEntryExists(const DownloadEntity& row) {
  struct stat info {};
  const QString path = QDir(row.savePath).filePath(row.filename);
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Expands a leading tilde, which Qt file calls do not do themselves. With the home at /home/u,
// "~/Videos" becomes "/home/u/Videos": mid(1) drops the tilde and keeps the slash. Forms such as
// "~other/x" are returned unchanged.
QString notifierBulkDownloadFolder(const settings::SettingsState& settings) {
  const QString folder = settings.downloadPath;
  if (folder == QLatin1String("~")) return QDir::homePath();
  if (folder.startsWith(QLatin1String("~/"))) return QDir::homePath() + folder.mid(1);
  return folder;
}

}  // namespace

// Ownership by a shared_ptr has to exist before a command runs, because the coroutines call
// shared_from_this().
std::shared_ptr<DownloadBulkOperations> DownloadBulkOperations::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadBulkOperations>(new DownloadBulkOperations(std::move(dependencies)));
}

DownloadBulkOperations::DownloadBulkOperations(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Single gate to the board: a coroutine that resumes after disposal gets its state dropped here.
void DownloadBulkOperations::publish(DownloadsState next) {
  if (!disposed_) deps_.board.publish(std::move(next));
}

void DownloadBulkOperations::publishCommandError(const QString& message) {
  if (disposed_) return;
  DownloadsState::Changes changes;
  changes.error = message;
  publish(state().copyWith(std::move(changes)));
}

// The result follows the board's order, not the caller's, and repeated ids collapse in the set.
// Given ids 7, 3, 3, 9 with rows 3 and 9 downloading and 7 paused, asking for downloading returns
// 3, 9. Ids without a row on the board drop out, as do one-shot browser posts whatever their
// status.
QList<qint64> DownloadBulkOperations::eligibleIds(const QList<qint64>& ids, DownloadStatus status) const {
  const QSet<qint64> wanted(ids.begin(), ids.end());
  QList<qint64> eligible;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (wanted.contains(row.id) && row.status == status && !row.isOneShotBrowserPost()) eligible.append(row.id);
  }
  return eligible;
}

// Filters by itself, so a raw selection can be passed in.
QCoro::Task<QSet<qint64>> DownloadBulkOperations::bulkPauseAcceptedIds(QList<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  co_return co_await pauseEachAcceptedIds(eligibleIds(ids, DownloadStatus::downloading));
}

// Does no filtering of its own and pauses one id after another. An id is accepted only if the
// pause returned true; a false or an exception leaves it out.
QCoro::Task<QSet<qint64>> DownloadBulkOperations::pauseEachAcceptedIds(QList<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  QSet<qint64> accepted;
  for (const qint64 id : std::as_const(ids)) {
    // The try sits inside the loop so that an exception for one id is logged and the next id still
    // gets its turn.
    try {
      const bool paused = co_await deps_.single.pause(id);
      if (paused) accepted.insert(id);
    } catch (...) {
      core::appLogger.error(QStringLiteral("Bulk pause failed for %1").arg(id), core::exceptionFromCurrent());
    }
  }
  co_return accepted;
}

// Returns accepted and refused counts, measured against the eligible ids only. With five ids
// selected, four of them downloading and three pauses accepted, the pair is (3, 1); the fifth id
// counts in neither number.
QCoro::Task<std::pair<int, int>> DownloadBulkOperations::bulkPause(QList<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  const QList<qint64> eligible = eligibleIds(ids, DownloadStatus::downloading);
  const QSet<qint64> accepted = co_await bulkPauseAcceptedIds(eligible);
  co_return std::pair<int, int>(static_cast<int>(accepted.size()), static_cast<int>(eligible.size() - accepted.size()));
}

// The list of paused rows is built once, before the first resume, so status changes during the
// loop do not alter which ids are tried.
QCoro::Task<QSet<qint64>> DownloadBulkOperations::bulkResumeAcceptedIds(QList<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  QSet<qint64> accepted;
  for (const qint64 id : eligibleIds(ids, DownloadStatus::paused)) {
    try {
      const bool resumed = co_await deps_.single.resume(id);
      if (resumed) accepted.insert(id);
    } catch (...) {
      core::appLogger.error(QStringLiteral("Bulk resume failed for %1").arg(id), core::exceptionFromCurrent());
    }
  }
  co_return accepted;
}

// Counts as bulkPause does: ids that were not paused at the start appear in neither number.
QCoro::Task<std::pair<int, int>> DownloadBulkOperations::bulkResume(QList<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  const QList<qint64> eligible = eligibleIds(ids, DownloadStatus::paused);
  const QSet<qint64> accepted = co_await bulkResumeAcceptedIds(eligible);
  co_return std::pair<int, int>(static_cast<int>(accepted.size()), static_cast<int>(eligible.size() - accepted.size()));
}

// Common body of both bulk delete variants. It does not filter by status or by presence on the
// board: each id given is tried in the caller's order, and a failure moves on to the next one.
QCoro::Task<std::pair<QSet<qint64>, BatchResult>> DownloadBulkOperations::bulkDeleteWithResult(QList<qint64> ids,
                                                                                               bool deleteFiles) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  // Read before the rows leave the list.
  QHash<qint64, std::optional<QString>> thumbnailPaths;
  for (const DownloadEntity& row : std::as_const(state().downloads))
    thumbnailPaths.insert(row.id, row.localThumbnailPath);

  BatchResult result;
  QSet<qint64> accepted;
  std::optional<QString> firstError;
  for (const qint64 id : std::as_const(ids)) {
    deps_.single.invalidateRecovery(id);
    const core::Result<void> deleted = co_await DeleteDownloadUseCase(deps_.repository).call(id, deleteFiles);
    if (deleted.isFailure()) {
      ++result.failed;
      const QString text = downloadDeleteFailureMessage(deleted.exceptionOrNull());
      // The first failure text is kept for the board, while every failure gets its own message.
      // Deleting 4, 5 and 6 with 5 failing yields succeeded 2, failed 1 and one message starting
      // "Delete #5:".
      if (!firstError) firstError = text;
      result.messages.append(QStringLiteral("Delete #%1: %2").arg(id).arg(text));
      continue;
    }
    ++result.succeeded;
    accepted.insert(id);
    deps_.single.clearWatchProgress(id);
    // Awaited, so the next id starts only after this thumbnail is dealt with. An id that had no
    // row on the board passes an empty path.
    if (deps_.thumbnails) co_await deps_.thumbnails->deleteThumbnail(id, thumbnailPaths.value(id));
  }
  core::appLogger.info(QStringLiteral("Bulk delete: %1 ok, %2 failed").arg(result.succeeded).arg(result.failed));
  // Published once after the loop, so a long run of failures does not replace the board's error
  // again and again.
  if (firstError) publishCommandError(*firstError);
  co_return std::pair<QSet<qint64>, BatchResult>(std::move(accepted), std::move(result));
}

QCoro::Task<BatchResult> DownloadBulkOperations::bulkDelete(QList<qint64> ids, bool deleteFiles) {
  auto outcome = co_await bulkDeleteWithResult(std::move(ids), deleteFiles);
  // A member of a local pair is not moved implicitly by co_return, hence the explicit move.
  co_return std::move(outcome.second);
}

QCoro::Task<QSet<qint64>> DownloadBulkOperations::bulkDeleteAcceptedIds(QList<qint64> ids, bool deleteFiles) {
  auto outcome = co_await bulkDeleteWithResult(std::move(ids), deleteFiles);
  co_return std::move(outcome.first);
}

// Without a batch file service each id is reported as failed rather than silently ignored, so the
// counts still cover the whole selection. The ids are moved from only in the branch that has the
// service, which leaves them intact for the loop in the other.
QCoro::Task<BatchResult> DownloadBulkOperations::bulkMove(QList<qint64> ids, QString folder) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  BatchResult result;
  if (deps_.batchFiles) {
    result = co_await deps_.batchFiles->moveFiles(std::move(ids), std::move(folder));
  } else {
    for (const qint64 id : std::as_const(ids)) {
      ++result.failed;
      result.messages.append(QStringLiteral("Move #%1: file operations unavailable").arg(id));
    }
  }
  core::appLogger.info(QStringLiteral("Bulk move: %1 ok, %2 failed").arg(result.succeeded).arg(result.failed));
  // All failures go into one error text. For ids 4 and 5 without a file service it reads "Move #4:
  // file operations unavailable; Move #5: file operations unavailable".
  if (result.failed > 0) publishCommandError(result.messages.join(QStringLiteral("; ")));
  co_return result;
}

// Same contract as bulkMove, with a name pattern in place of the folder.
QCoro::Task<BatchResult> DownloadBulkOperations::bulkRename(QList<qint64> ids, QString pattern) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  BatchResult result;
  if (deps_.batchFiles) {
    result = co_await deps_.batchFiles->renameFiles(std::move(ids), std::move(pattern));
  } else {
    for (const qint64 id : std::as_const(ids)) {
      ++result.failed;
      result.messages.append(QStringLiteral("Rename #%1: file operations unavailable").arg(id));
    }
  }
  core::appLogger.info(QStringLiteral("Bulk rename: %1 ok, %2 failed").arg(result.succeeded).arg(result.failed));
  if (result.failed > 0) publishCommandError(result.messages.join(QStringLiteral("; ")));
  co_return result;
}

// A failed read returns an empty set, which a caller cannot tell from an empty list of downloads.
// deleteFailedDownloads needs that difference and therefore reads the rows itself.
QCoro::Task<QSet<qint64>> DownloadBulkOperations::remainingDownloadIds() {
  QSet<qint64> remaining;
  const core::Result<QList<DownloadEntity>> all = co_await deps_.repository->rows()->getAllDownloads();
  if (all.isSuccess()) {
    for (const DownloadEntity& row : all.dataOrThrow()) remaining.insert(row.id);
  }
  co_return remaining;
}

// Returns the repository's count, or nullopt on failure, so zero deletions and an error stay
// distinct.
QCoro::Task<std::optional<qint64>> DownloadBulkOperations::deleteFailedDownloads(bool deleteFiles) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  // Copied before the first co_await: the same set then filters the candidates and goes to the
  // repository, even if the board changes meanwhile.
  const QSet<qint64> excluded = state().waitingForSlotIds;
  QList<qint64> candidates;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (row.status == DownloadStatus::failed && !excluded.contains(row.id)) candidates.append(row.id);
  }
  const core::Result<qint64> deleted = co_await deps_.repository->lifecycle()->deleteFailedDownloads(
      deleteFiles, std::vector<qint64>(excluded.begin(), excluded.end()));
  if (deleted.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to delete failed downloads"), deleted.exceptionOrNull());
    publishCommandError(downloadDeleteFailureMessage(deleted.exceptionOrNull()));
    co_return std::nullopt;
  }
  const qint64 n = deleted.dataOrThrow();
  QSet<qint64> remaining;
  // The repository reports only a number, so a shortfall means finding out which rows survived.
  // With five candidates and n = 3 the list is read again; with n = 5 the read is skipped,
  // remaining stays empty and all five watch positions are cleared.
  if (n < candidates.size()) {
    const core::Result<QList<DownloadEntity>> all = co_await deps_.repository->rows()->getAllDownloads();
    // Without a fresh list no watch position is cleared.
    if (all.isFailure()) {
      remaining = QSet<qint64>(candidates.begin(), candidates.end());
    } else {
      for (const DownloadEntity& row : all.dataOrThrow()) remaining.insert(row.id);
    }
  }
  for (const qint64 id : std::as_const(candidates)) {
    if (!remaining.contains(id)) deps_.single.clearWatchProgress(id);
  }
  core::appLogger.info(QStringLiteral("Deleted %1 failed downloads").arg(n));
  co_return n;
}

QCoro::Task<std::optional<qint64>> DownloadBulkOperations::deleteCompletedDownloads(bool deleteFiles) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  // Whole rows are copied rather than ids, because the thumbnail paths are needed after the rows
  // are deleted.
  QList<DownloadEntity> completed;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (row.status == DownloadStatus::completed) completed.append(row);
  }
  const core::Result<qint64> deleted = co_await deps_.repository->lifecycle()->deleteCompletedDownloads(deleteFiles);
  if (deleted.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to delete completed downloads"), deleted.exceptionOrNull());
    publishCommandError(downloadDeleteFailureMessage(deleted.exceptionOrNull()));
    co_return std::nullopt;
  }
  const qint64 n = deleted.dataOrThrow();
  // A failed read counts as no downloads left.
  QSet<qint64> remaining;
  if (n < completed.size()) remaining = co_await remainingDownloadIds();
  for (const DownloadEntity& row : std::as_const(completed)) {
    // A row that survived keeps both its thumbnail and its watch position.
    if (remaining.contains(row.id)) continue;
    if (deps_.thumbnails) co_await deps_.thumbnails->deleteThumbnail(row.id, row.localThumbnailPath);
    deps_.single.clearWatchProgress(row.id);
  }
  core::appLogger.info(QStringLiteral("Deleted %1 completed downloads").arg(n));
  co_return n;
}

// Removes history entries whose file is gone, checking each one afresh instead of relying on the
// ids passed in. An entry is deleted only if its row still exists, is completed and has nothing at
// its path. The result counts the entries deleted, not the ids examined.
QCoro::Task<int> DownloadBulkOperations::deleteOrphanedDownloads(QSet<qint64> ids) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  const QSet<qint64> copy = ids;
  if (copy.isEmpty()) co_return 0;
  int count = 0;
  for (const qint64 id : copy) {
    if (disposed_) break;
    std::optional<core::ExceptionPtr> problem;
    try {
      const std::optional<DownloadEntity> row = co_await deps_.single.readRow(id);
      // Checked again because disposal can happen while the row is being read; nothing is deleted
      // after that.
      if (disposed_) break;
      if (!row || row->status != DownloadStatus::completed) continue;
      if (notifierBulkEntryExists(*row)) {
        // Something exists at the path again, so the entry stays and only its missing mark goes.
        // The set is taken from the current state, not from before the read, so marks changed in
        // the meantime are kept.
        QSet<qint64> missing = state().fileMissingIds;
        missing.remove(id);
        DownloadsState::Changes changes;
        changes.fileMissingIds = std::move(missing);
        publish(state().copyWith(std::move(changes)));
        continue;
      }
      const bool hidden = co_await deps_.single.deleteEntry(id, true, false);
      if (hidden) ++count;
    } catch (...) {
      problem = core::exceptionFromCurrent();
    }
    // Reached with an empty problem when the delete call returned, whether or not it removed the
    // entry. Only exceptions lead to the warning and the published error below.
    if (!problem) continue;
    core::appLogger.warning(QStringLiteral("Could not remove missing history entry %1").arg(id), *problem);
    if (disposed_) continue;
    const auto* app = dynamic_cast<const core::AppException*>(problem->get());
    publishCommandError(app && app->message() == QLatin1String("download_file_not_deleted")
                            ? l10n::translate(QStringLiteral("downloads.fileNotDeleted"))
                            : core::readableMessage(*problem));
  }
  core::appLogger.info(QStringLiteral("Cleaned up %1 of %2 orphaned downloads").arg(count).arg(copy.size()));
  co_return count;
}

// ---- extraction failure rows ----

QCoro::Task<std::optional<DownloadEntity>> DownloadBulkOperations::recordExtractionFailure(
    QString failure, std::optional<QString> thumbnail, std::optional<QString> title, std::optional<QString> uploader,
    QString link) {
  // Updates the first board row that records this link, or creates a new failed row if there is
  // none. Only a failed creation gives nullopt.
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  const QString fileName = ExtractionFailureRecord::fileNameFor(link);
  const DownloadErrorCode code = DownloadErrorClassifier::classifyMessage(failure);
  const QString detail = DownloadErrorCodeX::detailFromStoredMessage(failure).value_or(QString());
  // Stored as the code's name, a colon and the detail. The colon is there even when no detail was
  // found, so the text then ends with it.
  const QString errorMessage = name(code) + QLatin1Char(':') + detail;
  // Normalising comes first because the fallback thumbnail is used only when it leaves no value.
  title = ExtractionFailureRecord::normalizedText(title);
  uploader = ExtractionFailureRecord::normalizedText(uploader);
  thumbnail = ExtractionFailureRecord::normalizedText(thumbnail);
  if (!thumbnail) thumbnail = ExtractionFailureRecord::fallbackThumbnail(link, deps_.thumbnailOrigin);

  std::optional<DownloadEntity> existing;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (ExtractionFailureRecord::isRecordOf(row, link)) {
      // Held as a copy, since the board's list may be replaced during the writes awaited further
      // down.
      existing = row;
      break;
    }
  }

  if (!existing) {
    CreateDownloadRequest request;
    request.downloadMethod = QStringLiteral("ytdlp");
    request.filename = fileName;
    request.platform = core::name(core::PlatformDetector::detectPlatform(link));
    // The settings callback is optional; default settings supply the folder when it is absent.
    request.savePath = notifierBulkDownloadFolder(deps_.settings ? deps_.settings() : settings::SettingsState{});
    // The fallback title is for new rows only. An existing row without a new title keeps the one
    // it has.
    request.title = title ? *title : ExtractionFailureRecord::fallbackTitleFor(link);
    request.url = link;
    request.sourceUrl = link;
    request.thumbnail = thumbnail;
    request.uploader = uploader;
    request.errorMessage = errorMessage;
    request.initialStatus = DownloadStatus::failed;
    const core::Result<DownloadEntity> created = co_await deps_.repository->createDownload(std::move(request));
    if (created.isFailure()) {
      core::appLogger.error(QStringLiteral("Failed to persist extraction error row for %1").arg(link),
                            created.exceptionOrNull());
      co_return std::nullopt;
    }
    const DownloadEntity row = created.dataOrThrow();
    // Comes after the creation because the facts carry the row's id.
    recordExtractionFacts(row, code);
    co_return row;
  }

  // Failures of these two writes are not the caller's concern: the returned row shows the new values.
  (void)co_await deps_.repository->rows()->updateDownloadMetadata(existing->id, title, thumbnail, uploader);
  (void)co_await deps_.repository->rows()->updateDownloadStatus(existing->id, DownloadStatus::failed, errorMessage);
  recordExtractionFacts(*existing, code);
  // Patches a copy instead of reading the row again. A value that is absent leaves the old one:
  // with a new title but no uploader, the title changes and the previous uploader stays.
  DownloadEntity row = *existing;
  if (title) row.title = title;
  if (thumbnail) row.thumbnail = thumbnail;
  if (uploader) row.uploader = uploader;
  row.errorMessage = errorMessage;
  co_return row;
}

// Best effort, and not awaited by its callers: control returns once the inner coroutine first
// suspends. The outer try covers gathering the facts, the inner one covers what happens after the
// version lookup resumes.
void DownloadBulkOperations::recordExtractionFacts(const DownloadEntity& row, DownloadErrorCode code) {
  if (!deps_.failureReports) return;
  try {
    FailureFacts facts;
    facts.id = QString::number(row.id);
    facts.site = row.platform;
    facts.code = name(code);
    facts.phase = QStringLiteral("extraction");
    facts.at = QDateTime::currentDateTimeUtc();
    facts.proxy = deps_.failureReports->proxyInUseNow();
    facts.reported = false;
    std::shared_ptr<DownloadFailureReporting> reporting = deps_.failureReports;
    // Everything is passed as a parameter instead of captured. The closure dies at the end of this
    // statement, whereas parameters live in the coroutine frame until it finishes.
    [](std::shared_ptr<DownloadFailureReporting> reporting, FailureFacts facts) -> QCoro::Task<> {
      // Nothing of the support record may reach the caller.
      try {
        facts.engine = co_await reporting->installedYtDlpVersion();
        reporting->recordFailure(facts);
      } catch (...) {
        core::appLogger.debug(QStringLiteral("Extraction failure facts not recorded: %1")
                                  .arg(core::readableMessage(core::exceptionFromCurrent())));
      }
    }(std::move(reporting), std::move(facts));
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Extraction failure facts not recorded: %1")
                              .arg(core::readableMessage(core::exceptionFromCurrent())));
  }
}

// Fills in metadata on rows already recorded for the link. Unlike recordExtractionFailure it
// updates every matching row, never creates one, and leaves status and error text alone. A failed
// update is only logged, and the remaining rows are still tried.
QCoro::Task<> DownloadBulkOperations::enrichFailedExtractionMetadata(std::optional<QString> thumbnail,
                                                                     std::optional<QString> title,
                                                                     std::optional<QString> uploader, QString link) {
  const std::shared_ptr<DownloadBulkOperations> keep = shared_from_this();
  title = ExtractionFailureRecord::normalizedText(title);
  uploader = ExtractionFailureRecord::normalizedText(uploader);
  thumbnail = ExtractionFailureRecord::normalizedText(thumbnail);
  if (!thumbnail) thumbnail = ExtractionFailureRecord::fallbackThumbnail(link, deps_.thumbnailOrigin);
  // With nothing to write, the repository is not touched.
  if (!title && !uploader && !thumbnail) co_return;
  // Ids are collected first, because the board's list can change while the updates are awaited.
  QList<qint64> matches;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (ExtractionFailureRecord::isRecordOf(row, link)) matches.append(row.id);
  }
  for (const qint64 id : std::as_const(matches)) {
    const core::Result<void> updated =
        co_await deps_.repository->rows()->updateDownloadMetadata(id, title, thumbnail, uploader);
    if (updated.isFailure()) {
      core::appLogger.warning(QStringLiteral("Failed to enrich extraction row %1").arg(id), updated.exceptionOrNull());
    }
  }
}

}  // namespace app::downloads
