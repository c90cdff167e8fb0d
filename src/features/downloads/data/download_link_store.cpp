/*
 * Forwards lookups and writes of a download's outside links to the shared link queries, handing
 * their results back unchanged, failures included. An ownership link is addressed by command id
 * while it is pending and by job id once confirmed, so the calls run prepare, confirm, reconcile.
 * The set of owned ids is the exception: it is read here with its own SQL on the same database.
 */
#include "features/downloads/data/download_link_store.h"

#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

using core::Result;
using database::SqlRow;
using database::query_detail::failureOf;

// Both members work on the caller's database, held by reference, so it must outlive this store.
DownloadLinkStore::DownloadLinkStore(database::AppDatabase& db) : db_(db), links_(db) {}

// ---- browser intents ----

QCoro::Task<Result<std::optional<database::Download>>> DownloadLinkStore::getDownloadByBrowserIntentId(
    QString intentId, Scope scope) {
  // The id and scope are taken by value, so the coroutine frame owns them across suspension; a
  // reference could dangle once the caller's expression ends.
  co_return co_await links_.getDownloadByBrowserIntentId(std::move(intentId), std::move(scope));
}

QCoro::Task<Result<std::optional<database::BrowserIntentJournalEntry>>>
DownloadLinkStore::getBrowserIntentJournalByDownloadId(qint64 downloadId, Scope scope) {
  co_return co_await links_.getBrowserIntentJournalByDownloadId(downloadId, std::move(scope));
}

// ---- daemon ownership ----

QCoro::Task<Result<std::optional<database::DownloadEngineLink>>> DownloadLinkStore::getDaemonOwnership(
    qint64 downloadId, Scope scope) {
  co_return co_await links_.getDownloadEngineLink(downloadId, std::move(scope));
}

QCoro::Task<Result<std::optional<database::DownloadEngineLink>>>
DownloadLinkStore::getDaemonOwnershipByCommandId(QString commandId, Scope scope) {
  co_return co_await links_.getDownloadEngineLinkByCommandId(std::move(commandId), std::move(scope));
}

QCoro::Task<Result<std::optional<database::DownloadEngineLink>>> DownloadLinkStore::getDaemonOwnershipByJobId(
    QString jobId, Scope scope) {
  co_return co_await links_.getDownloadEngineLinkByJobId(std::move(jobId), std::move(scope));
}

QCoro::Task<Result<void>> DownloadLinkStore::prepareDaemonOwnership(QString commandId, qint64 downloadId,
                                                                          Scope scope) {
  co_return co_await links_.prepareDownloadDaemonOwnership(std::move(commandId), downloadId, std::move(scope));
}

QCoro::Task<Result<bool>> DownloadLinkStore::confirmDaemonOwnership(QString commandId, QString jobId,
                                                                          qint64 revision, Scope scope) {
  co_return co_await links_.confirmDownloadDaemonOwnership(std::move(commandId), std::move(jobId), revision,
                                                           std::move(scope));
}

// Takes no command id, so a link that is still pending, with no job yet, cannot be addressed here.
QCoro::Task<Result<bool>> DownloadLinkStore::reconcileDaemonOwnership(QString jobId, qint64 revision,
                                                                            qint64 eventSequence, Scope scope) {
  co_return co_await links_.reconcileDownloadEngineLink(std::move(jobId), revision, eventSequence, std::move(scope));
}

// The query has no filter, so pending links count as owned too. An empty table is a success with
// an empty set.
QCoro::Task<Result<QSet<qint64>>> DownloadLinkStore::getDaemonOwnedDownloadIds(Scope scope) {
  auto found = co_await db_.customSelect(QStringLiteral("SELECT download_id FROM download_engine_links"), {},
                                         std::move(scope));
  // Returning here keeps dataOrThrow below from throwing on a failed query.
  if (found.isFailure()) co_return failureOf<QSet<qint64>>(found);
  QSet<qint64> ids;
  for (const SqlRow& row : found.dataOrThrow().rows) {
    // A value that does not read as an integer is skipped, not reported; rows 7, 9 give {7, 9}.
    if (auto id = row.at(0).toInteger()) ids.insert(*id);
  }
  co_return Result<QSet<qint64>>::success(std::move(ids));
}

}  // namespace app::downloads
