/*
 * Turns operations on download rows into parameterised SQL, awaits it on the shared database and
 * answers with a Result. Writes start as a companion holding the changed columns. A where clause
 * carries the status guard in the UPDATE itself, so test and write cannot be separated by another
 * writer, and the count of changed rows tells whether the guard matched. Work that spans several
 * statements runs in a transaction whose inner scope is handed to each step, including the calls
 * into the media queries. Most plain field setters funnel through updateById, and the two bulk
 * clears through hideMatching.
 */
#include "core/database/queries/download_queries.h"

#include "core/database/schema/vault_capacity_lock.h"
#include "database/generated_app_database.h"

#include <algorithm>

namespace app::database {

using core::Result;
using query_detail::failureOf;
using query_detail::idRuns;
using query_detail::inList;
using query_detail::readDownload;
using query_detail::whereColumn;

// "paused" is left out, so a progress report that arrives after a pause matches no row and cannot
// overwrite what the pause stored. Both progress writers take their guard from this list:
// updateDownloadProgress binds it, checkpointStatementSql writes it into the text.
const QStringList& activeDownloadStatuses() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const QStringList statuses{
      QStringLiteral("pending"),   QStringLiteral("queued"),   QStringLiteral("downloading"),
      QStringLiteral("postProcessing"), QStringLiteral("merging"), QStringLiteral("remuxing"),
      QStringLiteral("converting"), QStringLiteral("waitingForNetwork")};
  return statuses;
}

// "paused" is accepted, so a transfer that finishes just as it is paused can still complete;
// "queued" and "waitingForNetwork" are not. The two completion texts in
// firstDownloadWriteStatements carry seven status placeholders, one for each entry here, so a
// change in the length of this list has to be made there too.
const QStringList& completableDownloadStatuses() {
  static const QStringList statuses{QStringLiteral("pending"),        QStringLiteral("downloading"),
                                    QStringLiteral("postProcessing"), QStringLiteral("merging"),
                                    QStringLiteral("remuxing"),       QStringLiteral("converting"),
                                    QStringLiteral("paused")};
  return statuses;
}

// "completed" and "failed" are missing, so a late cancel leaves a finished row as it is.
// "cancelled" is present, so a second cancel can still store a different error message; with the
// same message onlyWhereSomethingChanges filters it out.
const QStringList& cancellableDownloadStatuses() {
  static const QStringList statuses{
      QStringLiteral("pending"),    QStringLiteral("queued"),  QStringLiteral("downloading"),
      QStringLiteral("postProcessing"), QStringLiteral("merging"), QStringLiteral("remuxing"),
      QStringLiteral("converting"), QStringLiteral("paused"),  QStringLiteral("waitingForNetwork"),
      QStringLiteral("cancelled")};
  return statuses;
}

namespace {

constexpr QLatin1String kCancelled{"cancelled"};
constexpr QLatin1String kCompleted{"completed"};
constexpr QLatin1String kFailed{"failed"};

// `"id" = ? AND "status" IN (?, ...)`
SqlWhere idWithStatusIn(qint64 id, const QStringList& statuses) {
  SqlWhere where = whereColumn("id", id);
  where.sql += QStringLiteral(" AND \"status\" IN (%1)").arg(inList(static_cast<std::size_t>(statuses.size())));
  // Values go in after the id, in list order, because placeholders are bound by position: id 7
  // with two statuses gives the arguments 7, first status, second status.
  for (const QString& status : statuses) where.args.emplace_back(status);
  return where;
}

// Narrows `where` to rows where one of the written columns, the time of the change aside, takes
// another value: a write that would change nothing changes no row, so nobody reads the list again
// for it. A column written as an expression is not compared, and the write is left as it is.
void onlyWhereSomethingChanges(SqlWhere& where, const DownloadsCompanion& changes) {
  // Conditions and values are gathered apart from `where`, so the early return for an expression
  // leaves the caller's clause untouched instead of half extended.
  QStringList differs;
  SqlValues args;
  for (const BoundColumn& column : changes.toColumns(true)) {
    if (column.name == QLatin1String("updated_at")) continue;
    // An expression has no value to bind, so the whole narrowing is given up, even for plain
    // columns already gathered. incrementRetryCount relies on this.
    if (column.expression) return;
    // IS NOT treats NULL as an ordinary value: NULL IS NOT 'a' is true and NULL IS NOT NULL is
    // false. With != both would be NULL, and a column could never go from empty to set or back.
    differs.append(QLatin1Char('"') + column.name + QStringLiteral("\" IS NOT ?"));
    args.push_back(column.value);
  }
  // With no column left but the time there is nothing to compare, and the write goes through as a
  // plain stamp.
  if (differs.isEmpty()) return;
  where.sql += QStringLiteral(" AND (") + differs.join(QStringLiteral(" OR ")) + QLatin1Char(')');
  // Appended behind the values already in `where`, since the new placeholders stand at the end of
  // its text. The changed value is thus bound twice in the UPDATE, once in SET and once here.
  for (SqlValue& arg : args) where.args.push_back(std::move(arg));
}

// Drops the row count, so an update that matched nothing is reported as success. Callers that must
// tell the difference read the count themselves.
QCoro::Task<Result<void>> asVoid(QCoro::Task<Result<qint64>> write) {
  auto done = co_await std::move(write);
  if (done.isFailure()) co_return failureOf<void>(done);
  co_return Result<void>::success();
}

}  // namespace

QCoro::Task<Result<qint64>> DownloadQueries::insertDownload(DownloadsCompanion download, QueryScope scope) {
  // The first download stored: its row's writes compile now, before the insert runs.
  db_.compileWritesAhead();
  // The lambda borrows `download` from this coroutine's frame, which stays alive because the
  // transaction is awaited here. Statements inside take `tx`, not `scope`; with `scope` they would
  // not belong to this transaction.
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        InsertOptions plainInsert;
        auto inserted = co_await insertInto(db_.downloads(), std::move(download), plainInsert, tx);
        if (inserted.isFailure()) co_return inserted;
        const qint64 id = inserted.dataOrThrow();
        // Comes after the insert because the identity is made for a stored row, found by its new
        // id. Returning the failure from the lambda undoes the insert as well.
        auto identity = co_await media_.materializeMediaIdentity(id, tx);
        if (identity.isFailure()) co_return failureOf<qint64>(identity);
        co_return Result<qint64>::success(id);
      },
      scope);
}

QCoro::Task<Result<std::optional<Download>>> DownloadQueries::getDownloadById(qint64 id, QueryScope scope) {
  co_return co_await readDownload(db_, id, std::move(scope));
}

// The values are literals, so args starts empty and a caller can append further conditions and
// their arguments in step, as getDownloadsByStatus does.
SqlWhere DownloadQueries::visibleDownloadsFilter() {
  SqlWhere where;
  where.sql = QStringLiteral("\"is_vaulted\" = 0 AND \"history_visible\" = 1");
  return where;
}

SqlStatement DownloadQueries::visibleDownloads(const QString& orderBy) const {
  return buildSelect(db_.downloads(), visibleDownloadsFilter(), orderBy);
}

QCoro::Task<Result<std::vector<Download>>> DownloadQueries::getAllDownloads(QueryScope scope) {
  SqlWhere visible = visibleDownloadsFilter();
  // Creation times are whole seconds: among downloads of the same second the later one leads.
  co_return co_await selectFrom(db_.downloads(), std::move(visible), QStringLiteral("\"created_at\" DESC, \"id\" DESC"),
                                std::move(scope));
}

QCoro::Task<Result<std::vector<Download>>> DownloadQueries::getDownloadsByStatus(QString status, QueryScope scope) {
  SqlWhere where = visibleDownloadsFilter();
  where.sql += QStringLiteral(" AND \"status\" = ?");
  where.args.emplace_back(std::move(status));
  co_return co_await selectFrom(db_.downloads(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<std::vector<Download>>> DownloadQueries::getDownloadsByIdsAndStatuses(std::vector<qint64> ids,
                                                                                         QStringList statuses,
                                                                                         QueryScope scope) {
  using R = Result<std::vector<Download>>;
  // Each status is bound again in every run, so a repeated one would only cost placeholders.
  statuses.removeDuplicates();
  // Splits the ids so that one statement never binds an unbounded number of them; SQLite limits
  // the parameters of a statement. The runs are separate statements and no transaction is opened
  // here, so a caller that needs one snapshot across them passes a scope that provides it.
  const std::vector<std::vector<qint64>> runs = idRuns(std::move(ids), MediaQueries::kIdRunLength);
  std::vector<Download> rows;
  if (runs.empty() || statuses.isEmpty()) co_return R::success(std::move(rows));
  for (const std::vector<qint64>& run : runs) {
    SqlWhere where;
    where.sql = QStringLiteral("\"id\" IN (%1) AND \"status\" IN (%2)")
                    .arg(inList(run.size()), inList(static_cast<std::size_t>(statuses.size())));
    // Ids before statuses, the order of the two IN lists in the text.
    for (qint64 id : run) where.args.emplace_back(id);
    for (const QString& status : statuses) where.args.emplace_back(status);
    // `scope` is copied, not moved, because the next run needs it again.
    auto found = co_await selectFrom(db_.downloads(), std::move(where), QString(), scope);
    // One failing run fails the whole call; rows collected from earlier runs are dropped, so a
    // caller never mistakes a partial list for a full one.
    if (found.isFailure()) co_return found;
    for (Download& row : std::move(found).dataOrThrow()) rows.push_back(std::move(row));
  }
  co_return R::success(std::move(rows));
}

QCoro::Task<Result<std::optional<Download>>> DownloadQueries::getDownloadBySourceReference(QString reference,
                                                                                          QueryScope scope) {
  using R = Result<std::optional<Download>>;
  SqlWhere where;
  where.sql = QStringLiteral("(\"url\" = ? OR \"source_url\" = ?) AND \"status\" NOT IN (?, ?)");
  where.args = sqlArgs(reference, reference, kFailed, kCancelled);
  // The LIMIT rides on the order text, which ends the statement. The sort decides which match
  // survives: of ids 8 and 9 created in the same second, 9 is answered.
  auto found = co_await selectFrom(db_.downloads(), std::move(where), QStringLiteral("\"created_at\" DESC, \"id\" DESC LIMIT 1"),
                                   std::move(scope));
  if (found.isFailure()) co_return failureOf<std::optional<Download>>(found);
  std::vector<Download> rows = std::move(found).dataOrThrow();
  // Finding nothing is a success with an empty optional; failure is kept for the database itself.
  if (rows.empty()) co_return R::success(std::nullopt);
  co_return R::success(std::move(rows.front()));
}

// Called within the caller's transaction after the row's own update, so it reads the file name and
// total size that were just written.
QCoro::Task<Result<void>> DownloadQueries::markAssetAvailable(qint64 id, QueryScope scope) {
  auto read = co_await readDownload(db_, id, scope);
  if (read.isFailure()) co_return failureOf<void>(read);
  const std::optional<Download> before = std::move(read).dataOrThrow();
  // A row that no longer exists has no asset to mark, which is not an error.
  if (!before) co_return Result<void>::success();
  // A vaulted row lost its identity to the vault's strip; completing it must not bring one back.
  if (!before->mediaItemId && before->isVaulted) co_return Result<void>::success();

  auto mediaItemId = co_await media_.mediaItemIdForDownload(id, scope);
  if (mediaItemId.isFailure()) co_return failureOf<void>(mediaItemId);
  // Read again because the identity call may have written to the row; the asset is filled from the
  // state after it, not from `before`.
  auto reread = co_await readDownload(db_, id, scope);
  if (reread.isFailure()) co_return failureOf<void>(reread);
  const std::optional<Download> row = std::move(reread).dataOrThrow();
  if (!row) co_return Result<void>::success();

  PhysicalAssetsCompanion asset;
  asset.path = row->savePath;
  asset.filename = row->filename;
  asset.sizeBytes = row->totalBytes;
  asset.availability = QString::fromLatin1(media_availability::available);
  asset.updatedAt = QDateTime::currentDateTime();
  // The asset is found through the media item, not the download id. This is an update and never an
  // insert: where the item has no asset row, nothing changes and the answer is still success.
  SqlWhere byItem = whereColumn("media_item_id", mediaItemId.dataOrThrow());
  co_return co_await asVoid(updateTable(db_.physicalAssets(), std::move(asset), std::move(byItem), scope));
}

QCoro::Task<Result<void>> DownloadQueries::updateDownloadStatus(qint64 id, QString status,
                                                                std::optional<QString> errorMessage,
                                                                QueryScope scope) {
  // One transaction, so that a completed row and its asset never disagree.
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        DownloadsCompanion changes;
        changes.status = status;
        changes.updatedAt = QDateTime::currentDateTime();
        // Assigned even when absent, so a message from an earlier failure does not survive the
        // next status.
        changes.errorMessage = errorMessage;
        SqlWhere guarded;
        // Two guards: a cancel needs a cancellable status, any other change needs a row that is
        // not cancelled. So "downloading" written to a cancelled row changes nothing, and neither
        // does "cancelled" written to a completed one.
        if (status == kCancelled) {
          guarded = idWithStatusIn(id, cancellableDownloadStatuses());
        } else {
          guarded = whereColumn("id", id);
          guarded.sql += QStringLiteral(" AND \"status\" != ?");
          guarded.args.emplace_back(kCancelled);
        }
        // Has to run before `changes` is moved into the update below.
        onlyWhereSomethingChanges(guarded, changes);
        auto changed = co_await updateTable(db_.downloads(), std::move(changes), std::move(guarded), tx);
        if (changed.isFailure()) co_return failureOf<void>(changed);
        // Zero rows means the guard refused or the same status and message were already stored.
        // Writing "completed" twice with the same message therefore marks the asset once.
        if (changed.dataOrThrow() != 1 || status != kCompleted) co_return Result<void>::success();
        co_return co_await markAssetAvailable(id, tx);
      },
      scope);
}

QCoro::Task<Result<bool>> DownloadQueries::transitionDownloadStatusIfCurrent(qint64 id, QStringList expected,
                                                                             QString status,
                                                                             std::optional<QString> errorMessage,
                                                                             bool resetProgress, QueryScope scope) {
  // With no expected status nothing can match, so no statement is built around an empty IN list.
  if (expected.isEmpty()) co_return Result<bool>::success(false);
  DownloadsCompanion changes;
  changes.status = std::move(status);
  changes.updatedAt = QDateTime::currentDateTime();
  changes.errorMessage = errorMessage;
  // total_bytes is left alone; only the progress made so far is forgotten.
  if (resetProgress) {
    changes.downloadedBytes = qint64{0};
    changes.speed = qint64{0};
  }
  // Not narrowed by onlyWhereSomethingChanges, so false means that the status was not an expected
  // one, never that the values were the same. If two callers move a row from "queued" to
  // "downloading", the second finds "downloading" and gets false. Cancelled rows have no
  // protection of their own here: listing "cancelled" in `expected` lets a row leave that state.
  SqlWhere guarded = idWithStatusIn(id, expected);
  auto changed = co_await updateTable(db_.downloads(), std::move(changes), std::move(guarded), std::move(scope));
  if (changed.isFailure()) co_return failureOf<bool>(changed);
  co_return Result<bool>::success(changed.dataOrThrow() == 1);
}

QCoro::Task<Result<bool>> DownloadQueries::completeDownloadIfActive(qint64 id, qint64 downloadedBytes,
                                                                    qint64 totalBytes,
                                                                    std::optional<QString> filename,
                                                                    QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
        DownloadsCompanion changes;
        changes.status = kCompleted;
        changes.downloadedBytes = downloadedBytes;
        // A size of 0 or -1 counts as not known and leaves the stored total in place.
        if (totalBytes >= 1) changes.totalBytes = totalBytes;
        if (filename) changes.filename = *filename;
        changes.speed = qint64{0};
        changes.updatedAt = QDateTime::currentDateTime();
        changes.errorMessage = std::nullopt;
        // No comparison of values is needed: "completed" is not among the completable statuses, so
        // a matching row always changes.
        SqlWhere guarded = idWithStatusIn(id, completableDownloadStatuses());
        auto changed = co_await updateTable(db_.downloads(), std::move(changes), std::move(guarded), tx);
        if (changed.isFailure()) co_return failureOf<bool>(changed);
        // A second completion, or one that loses to a cancel, ends here without touching the
        // asset.
        if (changed.dataOrThrow() != 1) co_return Result<bool>::success(false);
        // Must follow the update, since the asset copies the new file name and total from the row.
        // A failure here takes the completion back with it.
        auto asset = co_await markAssetAvailable(id, tx);
        if (asset.isFailure()) co_return failureOf<bool>(asset);
        co_return Result<bool>::success(true);
      },
      scope);
}

QCoro::Task<Result<void>> DownloadQueries::updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed,
                                                                  QueryScope scope) {
  DownloadsCompanion changes;
  changes.downloadedBytes = downloadedBytes;
  changes.speed = speed;
  changes.updatedAt = QDateTime::currentDateTime();
  SqlWhere guarded = idWithStatusIn(id, activeDownloadStatuses());
  // A tick that repeats the stored bytes and speed changes no row, and updated_at stays as it was.
  onlyWhereSomethingChanges(guarded, changes);
  co_return co_await asVoid(updateTable(db_.downloads(), std::move(changes), std::move(guarded), std::move(scope)));
}

// The statuses are written as quoted literals, not bound, so the text is the same on every call
// and only the four numbered values vary. They come from the fixed list above, which contains no
// quotes.
QString DownloadQueries::checkpointStatementSql() {
  QStringList quoted;
  for (const QString& status : activeDownloadStatuses()) quoted.append(QLatin1Char('\'') + status + QLatin1Char('\''));
  return QStringLiteral(
             "UPDATE downloads SET downloaded_bytes = ?1, speed = ?2, updated_at = ?3 WHERE id = ?4 AND status IN (") +
         quoted.join(QLatin1String(", ")) + QLatin1Char(')');
}

// Each text has to equal what the builders produce, down to column order and number of
// placeholders; otherwise the real write still compiles during the first download. The "IS NOT ?"
// endings are those of onlyWhereSomethingChanges, and the five placeholders of the claim fit a
// transition with five expected statuses. A change to the columns of such a write belongs here
// too.
QStringList DownloadQueries::firstDownloadWriteStatements() {
  // As the row writes build them: the insert of a new row, the metadata, working folder, quality
  // and total of the run, the claim and completion guards (with and without a new file name), the
  // media identity, the thumbnail and the move into the save folder.
  QStringList statements{
      QStringLiteral(
          "INSERT INTO \"downloads\" (\"url\", \"filename\", \"save_path\", \"status\", \"thumbnail\", \"platform\", "
          "\"error_message\", \"title\", \"description\", \"uploader\", \"duration\", \"view_count\", \"upload_date\", "
          "\"download_method\", \"quality_label\", \"chapters_json\", \"source_url\", \"playlist_id\", "
          "\"playlist_title\", \"playlist_index\", \"section_start_ms\", \"section_end_ms\", \"browser_intent_id\", "
          "\"execution_plan_json\", \"source_kind\", \"source_id\", \"source_selection_id\", \"source_collection_url\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"updated_at\" = ?, \"title\" = ? WHERE \"id\" = ? AND (\"title\" IS NOT ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"updated_at\" = ?, \"temp_dir_path\" = ? WHERE \"id\" = ? AND "
                     "(\"temp_dir_path\" IS NOT ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"updated_at\" = ?, \"quality_label\" = ? WHERE \"id\" = ? AND "
                     "(\"quality_label\" IS NOT ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"total_bytes\" = ?, \"updated_at\" = ? WHERE \"id\" = ? AND "
                     "(\"total_bytes\" IS NOT ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"status\" = ?, \"updated_at\" = ?, \"error_message\" = ? WHERE \"id\" = ? "
                     "AND \"status\" IN (?, ?, ?, ?, ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"media_item_id\" = ? WHERE \"id\" = ?"),
      QStringLiteral("UPDATE \"downloads\" SET \"local_thumbnail_path\" = ?, \"updated_at\" = ? WHERE \"id\" = ? AND "
                     "(\"local_thumbnail_path\" IS NOT ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"filename\" = ?, \"status\" = ?, \"total_bytes\" = ?, "
                     "\"downloaded_bytes\" = ?, \"speed\" = ?, \"updated_at\" = ?, \"error_message\" = ? WHERE \"id\" = ? "
                     "AND \"status\" IN (?, ?, ?, ?, ?, ?, ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"status\" = ?, \"total_bytes\" = ?, \"downloaded_bytes\" = ?, \"speed\" = ?, "
                     "\"updated_at\" = ?, \"error_message\" = ? WHERE \"id\" = ? AND \"status\" IN (?, ?, ?, ?, ?, ?, ?)"),
      QStringLiteral("UPDATE \"downloads\" SET \"filename\" = ?, \"save_path\" = ?, \"updated_at\" = ? WHERE \"id\" = ?"),
  };
  // Taken from the function that checkpointDownloadProgress itself uses, so these two cannot drift
  // apart.
  statements.append(checkpointStatementSql());
  return statements;
}

QCoro::Task<Result<void>> DownloadQueries::checkpointDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed,
                                                                      QueryScope scope) {
  // In the order ?1 to ?4, the id last. The time is bound as whole epoch seconds. Values are not
  // compared first, so a stalled transfer still moves updated_at with each checkpoint.
  SqlValues args = sqlArgs(downloadedBytes, speed, QDateTime::currentSecsSinceEpoch(), id);
  // No declared tables: running transfers write this often and must not wake the download list.
  TableUpdates none;
  co_return co_await db_.customStatement(checkpointStatementSql(), std::move(args), std::move(none),
                                         std::move(scope));
}

// Has no status guard, so it also writes to cancelled, vaulted and hidden rows; status changes
// belong in the guarded methods. An unknown id is a success that changes nothing.
QCoro::Task<Result<void>> DownloadQueries::updateById(qint64 id, DownloadsCompanion changes, QueryScope scope) {
  SqlWhere byId = whereColumn("id", id);
  onlyWhereSomethingChanges(byId, changes);
  co_return co_await asVoid(updateTable(db_.downloads(), std::move(changes), std::move(byId), std::move(scope)));
}

QCoro::Task<Result<qint64>> DownloadQueries::updateByIdUnannounced(qint64 id, DownloadsCompanion changes,
                                                                  QueryScope scope) {
  SqlWhere byId = whereColumn("id", id);
  onlyWhereSomethingChanges(byId, changes);
  // Does the steps of an update by hand, because the table changes to declare are only open to
  // choice at runUpdate. Columns that fail the check end the call before any statement runs.
  auto columns = checkedColumns(db_.downloads(), changes, false);
  if (columns.isFailure()) co_return Result<qint64>::failure(columns.exceptionOrNull());
  auto statement = buildUpdate(db_.downloads(), columns.dataOrThrow(), byId);
  if (statement.isFailure()) co_return Result<qint64>::failure(statement.exceptionOrNull());
  TableUpdates none;
  co_return co_await db_.runUpdate(std::move(statement).dataOrThrow(), std::move(none), std::move(scope));
}

QCoro::Task<Result<void>> DownloadQueries::incrementRetryCount(qint64 id, QueryScope scope) {
  DownloadsCompanion changes;
  // The database does the addition on the stored value: two increments starting from 2 end at 4,
  // where reading and writing back could leave 3. As an expression it also escapes the comparison
  // in updateById, so the write is never skipped.
  changes.retryCount = Value<qint64>::sql(QStringLiteral("\"retry_count\" + 1"));
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await updateById(id, std::move(changes), std::move(scope));
}

// For a row already at 0 the comparison in updateById matches nothing, so its updated_at does not
// move either.
QCoro::Task<Result<void>> DownloadQueries::resetRetryCount(qint64 id, QueryScope scope) {
  DownloadsCompanion changes;
  changes.retryCount = qint64{0};
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await updateById(id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadQueries::updateTempDirPath(qint64 id, std::optional<QString> path,
                                                             QueryScope scope) {
  DownloadsCompanion changes;
  changes.tempDirPath = path;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await updateById(id, std::move(changes), std::move(scope));
}

// source_url keeps its value, so getDownloadBySourceReference can still find the row by that one
// as well as by the new url.
QCoro::Task<Result<void>> DownloadQueries::updateUrl(qint64 id, QString url, QueryScope scope) {
  DownloadsCompanion changes;
  changes.url = std::move(url);
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await updateById(id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadQueries::updateScheduledAt(qint64 id, std::optional<QDateTime> time,
                                                             QueryScope scope) {
  DownloadsCompanion changes;
  changes.scheduledAt = time;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await updateById(id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadQueries::updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson,
                                                                    QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        // Taken before the write and through `tx`, so that lock and update share one transaction;
        // if it cannot be had, the rule stays unchanged.
        auto locked = co_await acquireVaultCapacityWriteLock(db_, tx);
        if (locked.isFailure()) co_return locked;
        DownloadsCompanion changes;
        changes.recurrenceRuleJson = ruleJson;
        changes.updatedAt = QDateTime::currentDateTime();
        co_return co_await updateById(id, std::move(changes), tx);
      },
      scope);
}

// Bypasses updateById, whose comparison would drop the write for a row already flagged as watched.
QCoro::Task<Result<void>> DownloadQueries::updateIsWatched(qint64 id, QueryScope scope) {
  DownloadsCompanion changes;
  changes.isWatched = true;
  changes.updatedAt = QDateTime::currentDateTime();
  // Watched again is still news: the stamp moves each time, though the flag was already set.
  co_return co_await asVoid(
      updateTable(db_.downloads(), std::move(changes), whereColumn("id", id), std::move(scope)));
}

QCoro::Task<Result<void>> DownloadQueries::hideDownloadFromHistory(qint64 id, bool removeHistoryProjection,
                                                                   QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        // Deleted in the same transaction as the flag, so records and visibility change together.
        // The deletion does not depend on the row still being visible.
        if (removeHistoryProjection) {
          std::vector<qint64> ids{id};
          auto projected = co_await media_.deleteItemProjectedExecutionsForDownloadIds(std::move(ids), tx);
          if (projected.isFailure()) co_return projected;
        }
        DownloadsCompanion hidden;
        hidden.historyVisible = false;
        co_return co_await updateById(id, std::move(hidden), tx);
      },
      scope);
}

// `clearable` serves both the select and the update, so it is passed on without being moved. It
// must hold a complete condition, as its text directly follows WHERE.
QCoro::Task<Result<qint64>> DownloadQueries::hideMatching(SqlWhere clearable, QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        SqlStatement select(QStringLiteral("SELECT id FROM downloads WHERE ") + clearable.sql, clearable.args);
        auto found = co_await db_.runSelect(std::move(select), tx);
        if (found.isFailure()) co_return failureOf<qint64>(found);
        std::vector<qint64> ids;
        for (const SqlRow& row : found.dataOrThrow().rows) {
          if (auto id = row.at(0).toInteger()) ids.push_back(*id);
        }
        // The ids have to be collected before the update: both callers filter on history_visible =
        // 1, and hidden rows would no longer match.
        auto projected = co_await media_.deleteItemProjectedExecutionsForDownloadIds(std::move(ids), tx);
        if (projected.isFailure()) co_return failureOf<qint64>(projected);
        DownloadsCompanion hidden;
        hidden.historyVisible = false;
        // Since that filter leaves out rows hidden earlier, the count covers newly hidden ones
        // only.
        co_return co_await updateTable(db_.downloads(), std::move(hidden), clearable, tx);
      },
      scope);
}

// Hides rows in spite of its name; no download row is deleted.
QCoro::Task<Result<qint64>> DownloadQueries::deleteFailedDownloads(std::vector<qint64> keep, QueryScope scope) {
  // std::unique removes only neighbouring duplicates, hence the sort: {5, 3, 5} becomes {3, 5, 5},
  // then {3, 5}, and two placeholders are enough.
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  SqlWhere clearable;
  clearable.sql = QStringLiteral("\"status\" = ? AND \"history_visible\" = 1");
  clearable.args.emplace_back(kFailed);
  // With nothing to keep the clause is left out, so every visible failed row matches.
  if (!keep.empty()) {
    clearable.sql += QStringLiteral(" AND \"id\" NOT IN (%1)").arg(inList(keep.size()));
    for (qint64 id : keep) clearable.args.emplace_back(id);
  }
  co_return co_await hideMatching(std::move(clearable), std::move(scope));
}

// Vaulted rows are skipped here, unlike in deleteFailedDownloads, so completed vault entries keep
// their flag and their execution records.
QCoro::Task<Result<qint64>> DownloadQueries::deleteCompletedDownloads(QueryScope scope) {
  SqlWhere clearable;
  clearable.sql = QStringLiteral("\"status\" = ? AND \"is_vaulted\" = 0 AND \"history_visible\" = 1");
  clearable.args.emplace_back(kCompleted);
  co_return co_await hideMatching(std::move(clearable), std::move(scope));
}

}  // namespace app::database
