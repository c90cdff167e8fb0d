/*
 * Stores playlist executions as a session row with item rows, reads them back once or as live
 * watches, and repairs items left in mid-preparation. An execution enters through accept as
 * 'enumerating'; materializeItems then writes its items and moves it to 'preparing', or
 * failEnumeration ends it as 'failed'. Both refuse a session that has left 'enumerating' or whose
 * control intent is not 'run'. The four bases of the repository work on the same database and
 * clock. The reconciliation base also remembers whether a session exists, until a table-change
 * notice makes it forget. Database failures travel back as Result values.
 */
#include "features/executions/public/data/playlist_execution_repository.h"

#include "core/database/database_errors.h"
#include "core/database/watched_query.h"
#include "features/executions/data/playlist_execution_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>

namespace app::executions {

using database::QueryResult;
using database::QueryScope;
using database::SqlStatement;
using database::TableUpdate;
using store::unixSeconds;

namespace {

// Slices of this many seeds keep one statement's batch short while the whole list stays one
// transaction.
constexpr qsizetype kMaterializeSliceSize = 250;
// Caps watchPendingItemSessions. That query sorts newest first, so with 60 matching sessions the
// 10 oldest are left out.
constexpr int kPendingItemSessionsLimit = 50;

// The eleven placeholders are filled by position from the sqlArgs call in materializeItems, so a
// column added or moved here has to be added or moved there too. The last two, created_at and
// updated_at, receive the same stamp.
QString itemInsert() {
  return QStringLiteral(
      "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, title, author, "
      "thumbnail, flat_metadata_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
}

// Builds a condition with the state texts written into the SQL itself, so it binds no parameters
// and can be joined to a statement without shifting the numbering of its arguments.
QString repositoryNonTerminalSessions() {
  return QStringLiteral("state IN (") + store::sqlTextList(nonTerminalSessionStateTexts()) + QLatin1Char(')');
}

// Maps the raw rows of a watch through the table's own mapper. The first row that fails to map
// fails the whole result, so a listener gets the complete list or an error, never a shortened
// list.
core::Result<QList<PlaylistExecutionSession>> repositorySessionsOf(const database::PlaylistExecutionSessionsTable& table,
                                                                  const QueryResult& result) {
  using R = core::Result<QList<PlaylistExecutionSession>>;
  QList<PlaylistExecutionSession> out;
  out.reserve(static_cast<qsizetype>(result.rows.size()));
  for (const database::SqlRow& row : result.rows) {
    auto mapped = table.map(row);
    if (mapped.isFailure()) return R::failure(mapped.exceptionOrNull());
    out.append(PlaylistExecutionSession::fromRow(mapped.dataOrThrow()));
  }
  return R::success(std::move(out));
}

// Follows the same all-or-nothing rule as repositorySessionsOf: one unreadable item row turns the
// page into a failure, and the items mapped before it are dropped.
core::Result<QList<PlaylistExecutionItem>> repositoryItemsOf(const database::PlaylistExecutionItemsTable& table,
                                                            const QueryResult& result) {
  using R = core::Result<QList<PlaylistExecutionItem>>;
  QList<PlaylistExecutionItem> out;
  out.reserve(static_cast<qsizetype>(result.rows.size()));
  for (const database::SqlRow& row : result.rows) {
    auto mapped = table.map(row);
    if (mapped.isFailure()) return R::failure(mapped.exceptionOrNull());
    out.append(PlaylistExecutionItem::fromRow(mapped.dataOrThrow()));
  }
  return R::success(std::move(out));
}

std::optional<QString> repositoryOptionalText(const database::SqlRow& row, const QString& column) {
  return row.value(column).toText();
}

// Turns the aggregate rows of store::historySummarySql() into summaries. The column names used
// below are the contract with that SQL. This mapping has no failure path: a count that does not
// read as an integer becomes 0.
QHash<QString, PlaylistExecutionHistorySummary> repositorySummariesOf(const QueryResult& result) {
  QHash<QString, PlaylistExecutionHistorySummary> out;
  for (const database::SqlRow& row : result.rows) {
    PlaylistExecutionHistorySummary summary;
    const auto count = [&row](const char* column) {
      return row.value(QString::fromLatin1(column)).toInteger().value_or(0);
    };
    summary.itemCount = count("item_count");
    summary.completedCount = count("completed_count");
    summary.failedCount = count("failed_count");
    summary.cancelledCount = count("cancelled_count");
    summary.activeCount = count("active_count");
    summary.transferringCount = count("transferring_count");
    summary.waitingLiveCount = count("waiting_live_count");
    summary.checkingLiveCount = count("checking_live_count");
    summary.recoveringCount = count("recovering_count");
    summary.missedCount = count("missed_count");
    summary.firstTitle = repositoryOptionalText(row, QStringLiteral("first_title"));
    summary.firstAuthor = repositoryOptionalText(row, QStringLiteral("first_author"));
    summary.firstThumbnail = repositoryOptionalText(row, QStringLiteral("first_thumbnail"));
    summary.firstUrl = repositoryOptionalText(row, QStringLiteral("first_url"));
    summary.firstPlatform = repositoryOptionalText(row, QStringLiteral("first_platform"));
    summary.firstFailureMessage = repositoryOptionalText(row, QStringLiteral("first_failure_message"));
    // Without an integer here nextStartAt stays unset, which keeps "nothing scheduled" apart from
    // a start at second 0.
    if (const std::optional<qint64> start = row.value(QStringLiteral("next_start_at")).toInteger()) {
      summary.nextStartAt = database::dateTimeFromUnixSeconds(*start);
    }
    // QHash::insert replaces an existing entry, so this relies on the query giving one row per
    // execution; of two rows with the same id the later one would win.
    out.insert(row.value(QStringLiteral("execution_id")).toText().value_or(QString()), summary);
  }
  return out;
}

// Sessions preparation may continue, oldest first.
QCoro::Task<core::Result<QList<PlaylistExecutionSession>>> repositoryRecoverableSessions(database::AppDatabase& db) {
  using R = core::Result<QList<PlaylistExecutionSession>>;
  // States named positively: a state text no version wrote reads as failed, which is terminal.
  const QString where = QStringLiteral(
      "state IN ('enumerating', 'preparing', 'queueing', 'active') AND "
      "control_intent NOT IN ('pause', 'cancel') AND "
      "organization_state <> 'needs_attention'");
  // Creation times are stored in whole seconds, so two sessions can share one. The id as second
  // key keeps their order the same from run to run. The condition holds its values as literals,
  // hence the empty argument list.
  auto rows = co_await database::selectFrom(db.playlistExecutionSessions(), {where, {}},
                                            QStringLiteral("\"created_at\" ASC, \"id\" ASC"));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<PlaylistExecutionSession> out;
  for (const auto& row : rows.dataOrThrow()) out.append(PlaylistExecutionSession::fromRow(row));
  co_return R::success(std::move(out));
}

}  // namespace

// Adds up the rows in one pass, in whatever order they come. The counters overlap and leave some
// states out, so they need not add up to itemCount. Four rows that are completed, downloading,
// queued and skipped give itemCount 4, completedCount 1, activeCount 2 and transferringCount 1;
// the skipped row shows in itemCount alone.
PlaylistExecutionHistorySummary summarizeExecutionItems(const std::vector<database::PlaylistExecutionItemRow>& items) {
  PlaylistExecutionHistorySummary out;
  out.itemCount = static_cast<qint64>(items.size());
  for (const auto& row : items) {
    const PlaylistExecutionItemState state = PlaylistExecutionItemStates::fromWire(row.state);
    const bool liveWatch = row.triggerKind == QLatin1String("liveWatch");
    const bool recovering = row.archiveFallbackState == QLatin1String("startup_grace_retry");
    switch (state) {
      case PlaylistExecutionItemState::completed: ++out.completedCount; break;
      // An item that needs attention counts as failed, and the first failure message below treats
      // the two states alike.
      case PlaylistExecutionItemState::failed:
      case PlaylistExecutionItemState::needsAttention: ++out.failedCount; break;
      case PlaylistExecutionItemState::cancelled: ++out.cancelledCount; break;
      case PlaylistExecutionItemState::missed: ++out.missedCount; break;
      case PlaylistExecutionItemState::enriching:
      case PlaylistExecutionItemState::extracting:
      case PlaylistExecutionItemState::queued: ++out.activeCount; break;
      // A transferring item is also an active one, so transferringCount never exceeds activeCount.
      case PlaylistExecutionItemState::downloading:
      case PlaylistExecutionItemState::postProcessing:
        ++out.activeCount;
        ++out.transferringCount;
        break;
      default: break;
    }
    // The live counters come on top of the state counters above. A row with a probe lease that is
    // also recovering raises both checkingLiveCount and recoveringCount. Waiting is what remains:
    // a skeleton row with neither a lease nor a recovery under way.
    if (liveWatch) {
      if (row.probeLeaseOwnerId) ++out.checkingLiveCount;
      if (recovering) ++out.recoveringCount;
      if (state == PlaylistExecutionItemState::skeleton && !row.probeLeaseOwnerId && !recovering) {
        ++out.waitingLiveCount;
      }
      // Keeps the earliest start. Rows starting at 10, 5 and 8 leave 5, and a row without a start
      // changes nothing.
      if (row.scheduledStartAt && (!out.nextStartAt || *row.scheduledStartAt < *out.nextStartAt)) {
        out.nextStartAt = row.scheduledStartAt;
      }
    }
    // The row at position 0 stands for the execution in lists. If the given rows hold no such
    // position, the first* fields stay unset.
    if (row.position == 0) {
      out.firstTitle = row.title;
      out.firstAuthor = row.author;
      out.firstThumbnail = row.thumbnail;
      out.firstUrl = row.canonicalUrl;
      out.firstPlatform = row.sourcePlatform;
      // The message belongs to the first item alone. A failure at position 3 raises failedCount
      // but leaves firstFailureMessage unset.
      if (state == PlaylistExecutionItemState::failed || state == PlaylistExecutionItemState::needsAttention) {
        out.firstFailureMessage = row.errorMessage;
      }
    }
  }
  return out;
}

// Connects the listener before starting the query, so a result emitted during start() is not
// missed. The query is both sender and context object, so the connection ends when the query is
// destroyed, and whatever the listener captures has to stay valid until then.
void startExecutionWatch(database::WatchedQuery& query,
                         std::function<void(const core::Result<database::QueryResult>&)> listener) {
  query.setKeepsLatest(false);
  QObject::connect(&query, &database::WatchedQuery::emitted, &query, std::move(listener));
  query.start();
}

// The clock sits behind a shared pointer, so copies of this access object read the same one. The
// pointer is set even when the given function is empty; now() tests the function, not the pointer.
PlaylistExecutionTableAccess::PlaylistExecutionTableAccess(database::AppDatabase& db, Clock clock)
    : db_(db), clock_(std::make_shared<const Clock>(std::move(clock))) {}

QDateTime PlaylistExecutionTableAccess::now() const {
  // Whole seconds: what the schema stores is what every later comparison reads back.
  const QDateTime at = *clock_ ? (*clock_)() : QDateTime::currentDateTimeUtc();
  // A clock reading of 12:00:05.900 becomes 12:00:05. Without the cut, a value held in memory
  // would differ from the same value read back from its column. The result is in UTC whatever time
  // zone the clock reports.
  return QDateTime::fromSecsSinceEpoch(at.toSecsSinceEpoch(), Qt::UTC);
}

PlaylistExecutionItemWrites::PlaylistExecutionItemWrites(PlaylistExecutionTableAccess access)
    : PlaylistExecutionTableAccess(std::move(access)) {}

PlaylistExecutionReads::PlaylistExecutionReads(PlaylistExecutionTableAccess access)
    : PlaylistExecutionTableAccess(std::move(access)) {}

PlaylistExecutionControl::PlaylistExecutionControl(PlaylistExecutionTableAccess access)
    : PlaylistExecutionTableAccess(std::move(access)) {}

// Whether any execution is stored, as last read, and how many changes to the executions' tables
// were told since this object began.
struct PlaylistExecutionReconciliation::Presence {
  // Unset means unknown, and holdsExecutions has to ask the database. A value is the answer of the
  // last look that no change overtook.
  std::optional<bool> any;
  // Compared for equality before and after a query, so what matters is that it moves with each
  // relevant notice, not how large it is.
  quint64 changes = 0;
  QMetaObject::Connection watching;
  // The connection's context object is the database, so without this it would stay in place for as
  // long as the database lives.
  ~Presence() { QObject::disconnect(watching); }
};

// The presence state is shared, so a copy of this object would use the same cached answer and the
// same connection.
PlaylistExecutionReconciliation::PlaylistExecutionReconciliation(PlaylistExecutionTableAccess access)
    : PlaylistExecutionTableAccess(std::move(access)), presence_(std::make_shared<Presence>()) {
  // The slot holds the state weakly. A strong pointer stored in the connection would keep Presence
  // alive, and its destructor, which is what removes the connection, would not run when the last
  // owner goes.
  std::weak_ptr<Presence> presence = presence_;
  presence_->watching = QObject::connect(&db_, &database::DatabaseBase::tablesChanged, &db_,
                                         [presence](const QSet<QString>& tables) {
                                           const std::shared_ptr<Presence> held = presence.lock();
                                           if (!held) return;
                                           // A change to either table drops the answer, whether
                                           // rows came or went. The notice carries table names and
                                           // not the outcome, so forgetting is the one reaction
                                           // that fits an insert as well as a delete.
                                           if (tables.contains(QString::fromLatin1(store::kSessions)) ||
                                               tables.contains(QString::fromLatin1(store::kItems))) {
                                             held->any.reset();
                                             ++held->changes;
                                           }
                                         });
}

// Answers from the cache when it can, and otherwise looks for one session row. A failed query is
// passed on and leaves the cache unset, so the next call tries again.
PlaylistExecutionReconciliation::Task<bool> PlaylistExecutionReconciliation::holdsExecutions() {
  using R = core::Result<bool>;
  // The local copy keeps the state alive while the coroutine is suspended in the query, since it
  // is read and written again afterwards.
  const std::shared_ptr<Presence> presence = presence_;
  if (presence->any) co_return R::success(*presence->any);
  // Has to be read before the query is awaited. If it is 7 here and a write raises it to 8 during
  // the wait, the answer is still returned but not remembered.
  const quint64 changesBefore = presence->changes;
  auto rows = co_await db_.runSelect(
      SqlStatement(QStringLiteral("SELECT EXISTS (SELECT 1 FROM playlist_execution_sessions)")));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  // Leans towards true: no row, or a value that is not an integer, counts as "there may be
  // executions". The caller hears false when the database has actually answered 0.
  const bool any = rows.dataOrThrow().rows.empty() ||
                   rows.dataOrThrow().rows.front().at(0).toInteger().value_or(1) != 0;
  // A change told while the look ran may be one it did not see: the next call looks again.
  if (presence->changes == changesBefore) presence->any = any;
  co_return R::success(any);
}

PlaylistExecutionRepository::PlaylistExecutionRepository(database::AppDatabase& db, Clock clock)
    : PlaylistExecutionRepository(PlaylistExecutionTableAccess(db, std::move(clock))) {}

// Each base receives its own copy of the access object. The copies point to the same database and
// the same clock, so times taken by different bases come from one source.
PlaylistExecutionRepository::PlaylistExecutionRepository(const PlaylistExecutionTableAccess& access)
    : PlaylistExecutionItemWrites(access),
      PlaylistExecutionReads(access),
      PlaylistExecutionControl(access),
      PlaylistExecutionReconciliation(access) {}

// ---- acceptance and items ----

PlaylistExecutionItemWrites::Task<void> PlaylistExecutionItemWrites::accept(PlaylistExecutionCommand command) {
  // Read once, so createdAt and updatedAt of a new session are equal.
  const QDateTime at = now();
  database::PlaylistExecutionSessionsCompanion others;
  others.sourcePlaylistId = command.sourcePlaylistId;
  others.thumbnail = command.thumbnail;
  others.uploader = command.uploader;
  others.reportedTotal = command.reportedTotal;
  others.selectedVideoIdsJson = encodeVideoIdList(command.selectedVideoIds);
  others.presetByVideoIdJson = command.presetByVideoIdJson;
  others.createFolder = command.createFolder;
  others.createPlayerPlaylist = command.createPlayerPlaylist;
  others.resolvedCollectionId = command.resolvedCollectionId;
  others.destinationPath = command.destinationPath;
  others.requestedCollectionName = command.requestedCollectionName;
  others.requestedPlayerPlaylistName = command.requestedPlayerPlaylistName;
  others.createdAt = at;
  others.updatedAt = at;
  // A session starts as 'enumerating', the state that materializeItems and failEnumeration look
  // for. The values passed directly are the ones the insert requires; the rest travel in the
  // companion filled above.
  auto companion = database::PlaylistExecutionSessionsCompanion::insert(
      command.id, command.sourceUrl, command.title, wireValue(PlaylistExecutionState::enumerating),
      wireValue(command.selectionMode), command.defaultPresetJson, others);
  auto inserted = co_await database::insertInto(db_.playlistExecutionSessions(), std::move(companion));
  if (inserted.isFailure()) co_return core::Result<void>::failure(inserted.exceptionOrNull());
  co_return core::Result<void>::success();
}

// Writes the item rows of an enumerated playlist and moves the session on, in one transaction. The
// result is true when the items were stored and false when the session is missing, has left
// 'enumerating' or is not meant to run. A session that already has items is a failure.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::materializeItems(
    QString executionId, QList<PlaylistExecutionItemSeed> seeds, qint64 enumerationWarningCount) {
  using R = core::Result<bool>;
  const QDateTime at = now();
  const qint64 stamp = unixSeconds(at);
  // Captures by reference, which holds because this coroutine's frame, with the parameters passed
  // by value, stays alive until the transaction below has been awaited.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // Read through the transaction's scope, so the state and intent tested here belong to the same
    // unit of work as the writes that depend on them.
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    const std::optional<database::PlaylistExecutionSessionRow>& row = session.dataOrThrow();
    // A paused or cancelled execution is listed again once it runs.
    if (!row || row->state != QLatin1String("enumerating") || row->controlIntent != QLatin1String("run")) {
      co_return R::success(false);
    }
    auto existing = co_await store::itemCount(db_, executionId, tx);
    if (existing.isFailure()) co_return R::failure(existing.exceptionOrNull());
    // Items under a session still marked 'enumerating' are not expected, since the insert and the
    // state change share a transaction. Stopping here keeps a second list from being added to the
    // first.
    if (existing.dataOrThrow() != 0) {
      co_return R::failure(database::StateError(QStringLiteral("playlist_execution_already_materialized")));
    }
    // 600 seeds give three batches: 0 to 249, 250 to 499 and 500 to 599. An empty list skips the
    // loop, and the session still moves on, with a resolved total of 0.
    for (qsizetype start = 0; start < seeds.size(); start += kMaterializeSliceSize) {
      std::vector<database::SqlValues> argSets;
      const qsizetype end = std::min(seeds.size(), start + kMaterializeSliceSize);
      argSets.reserve(static_cast<std::size_t>(end - start));
      for (qsizetype i = start; i < end; ++i) {
        const PlaylistExecutionItemSeed& seed = seeds.at(i);
        // A skipped seed is stored as well, so it keeps its position and counts in the resolved
        // total; its state is what sets it apart from the rows waiting as 'skeleton'.
        const QString state = wireValue(seed.skipped ? PlaylistExecutionItemState::skipped
                                                     : PlaylistExecutionItemState::skeleton);
        argSets.push_back(database::sqlArgs(executionId, seed.videoId, seed.canonicalUrl, seed.position, state,
                                            seed.title, seed.author, seed.thumbnail, seed.flatMetadataJson, stamp,
                                            stamp));
      }
      std::vector<database::BatchedStatement> slice;
      slice.emplace_back(itemInsert(), std::move(argSets));
      // The scope argument ties each slice to the surrounding transaction; without it the slices
      // would not be written as part of it.
      auto written = co_await db_.runBatch(std::move(slice),
                                           database::tableUpdates(TableUpdate::inserted(QString::fromLatin1(store::kItems))),
                                           tx);
      if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    }
    // Comes after the items, so 'preparing' is not set before the rows it speaks of are written.
    // The WHERE clause names the id alone because state and intent were checked earlier in this
    // transaction. An error summary left from before is cleared.
    auto updated = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET resolved_total = ?, enumeration_warning_count = ?, "
                       "state = 'preparing', error_summary = NULL, updated_at = ? WHERE id = ?"),
        database::sqlArgs(static_cast<qint64>(seeds.size()), enumerationWarningCount, stamp, executionId),
        store::sessionsUpdated(), tx);
    if (updated.isFailure()) co_return R::failure(updated.exceptionOrNull());
    co_return R::success(true);
  };
  co_return co_await db_.transaction(body);
}

PlaylistExecutionItemWrites::Task<qint64> PlaylistExecutionItemWrites::countItems(QString executionId) {
  co_return co_await store::itemCount(db_, std::move(executionId), {});
}

// Check and change are one UPDATE, so no pause, cancel or finished enumeration can slip in between
// them. The error text lands in error_summary, and the end time equals the update time.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::failEnumeration(QString executionId,
                                                                                     QString error) {
  using R = core::Result<bool>;
  const qint64 stamp = unixSeconds(now());
  auto changed = co_await store::update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET state = 'failed', error_summary = ?, updated_at = ?, "
                     "terminal_at = ? WHERE id = ? AND state = 'enumerating' AND control_intent = 'run'"),
      database::sqlArgs(error, stamp, stamp, executionId), store::sessionsUpdated(), {});
  if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
  // False means that no row matched: the session is gone, has left 'enumerating' or is not set to
  // run. A second call for the same session therefore returns false and keeps the first error
  // text.
  co_return R::success(changed.dataOrThrow() == 1);
}

// ---- reads and watches ----

PlaylistExecutionReads::Task<std::optional<PlaylistExecutionSession>> PlaylistExecutionReads::getSession(
    QString executionId) {
  using R = core::Result<std::optional<PlaylistExecutionSession>>;
  auto row = co_await store::sessionRow(db_, executionId, {});
  if (row.isFailure()) co_return R::failure(row.exceptionOrNull());
  // An unknown id is a success with no value; failure is kept for a query that did not work.
  if (!row.dataOrThrow()) co_return R::success(std::nullopt);
  co_return R::success(PlaylistExecutionSession::fromRow(*row.dataOrThrow()));
}

PlaylistExecutionReads::Task<QList<PlaylistExecutionSession>> PlaylistExecutionReads::getSessions() {
  using R = core::Result<QList<PlaylistExecutionSession>>;
  // Uses the order of watchSessions, so a one-time read and a watch list the sessions alike.
  auto rows = co_await database::selectFrom(db_.playlistExecutionSessions(), {},
                                            QStringLiteral("\"created_at\" DESC, \"id\" ASC"));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<PlaylistExecutionSession> out;
  out.reserve(static_cast<qsizetype>(rows.dataOrThrow().size()));
  for (const auto& row : rows.dataOrThrow()) out.append(PlaylistExecutionSession::fromRow(row));
  co_return R::success(std::move(out));
}

PlaylistExecutionReads::Task<QHash<QString, PlaylistExecutionSession>> PlaylistExecutionReads::getSessionsByIds(
    QSet<QString> executionIds) {
  using R = core::Result<QHash<QString, PlaylistExecutionSession>>;
  QHash<QString, PlaylistExecutionSession> out;
  // With no ids there is nothing to match, so the database is not asked.
  if (executionIds.isEmpty()) co_return R::success(std::move(out));
  // The ids travel as one JSON array in one parameter, so their number does not run into SQLite's
  // limit on bound parameters. An id without a session has no entry in the result.
  auto rows = co_await database::selectFrom(
      db_.playlistExecutionSessions(),
      {QStringLiteral("\"id\" IN (SELECT value FROM json_each(?))"), database::sqlArgs(jsonTextArray(executionIds.values()))});
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  for (const auto& row : rows.dataOrThrow()) out.insert(row.id, PlaylistExecutionSession::fromRow(row));
  co_return R::success(std::move(out));
}

PlaylistExecutionReads::Task<QList<PlaylistExecutionItem>> PlaylistExecutionReads::getItemsPage(QString executionId,
                                                                                                int limit, int offset) {
  using R = core::Result<QList<PlaylistExecutionItem>>;
  // SQLite reads a negative LIMIT as no limit at all, so both numbers are raised to at least 0: a
  // limit of -1 gives an empty page instead of the whole list. They are written into the order
  // clause as text, while the execution id is bound.
  auto rows = co_await store::itemRows(db_, QStringLiteral("\"execution_id\" = ?"), database::sqlArgs(executionId),
                                       QStringLiteral("\"position\" ASC LIMIT ") + QString::number(std::max(limit, 0)) +
                                           QStringLiteral(" OFFSET ") + QString::number(std::max(offset, 0)),
                                       {});
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<PlaylistExecutionItem> out;
  for (const auto& row : rows.dataOrThrow()) out.append(PlaylistExecutionItem::fromRow(row));
  co_return R::success(std::move(out));
}

PlaylistExecutionReads::Task<std::optional<PlaylistExecutionItem>> PlaylistExecutionReads::getItemAtPosition(
    QString executionId, qint64 position) {
  using R = core::Result<std::optional<PlaylistExecutionItem>>;
  // If two rows share a position, the lowest video_id wins, so repeated calls return the same
  // item.
  auto rows = co_await store::itemRows(db_, QStringLiteral("\"execution_id\" = ? AND \"position\" = ?"),
                                       database::sqlArgs(executionId, position), QStringLiteral("\"video_id\" ASC LIMIT 1"), {});
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  if (rows.dataOrThrow().empty()) co_return R::success(std::nullopt);
  co_return R::success(PlaylistExecutionItem::fromRow(rows.dataOrThrow().front()));
}

PlaylistExecutionReads::Task<QList<PlaylistExecutionSession>> PlaylistExecutionReads::getRecoverableSessions() {
  co_return co_await repositoryRecoverableSessions(db_);
}

// The watching counterpart of getItemsPage, with the same clamping and order, but here limit and
// offset are bound as parameters. The page is fixed when the watch is created; another page needs
// another watch.
PlaylistExecutionWatch<QList<PlaylistExecutionItem>> PlaylistExecutionReads::watchItemsPage(QString executionId,
                                                                                            int limit, int offset) {
  SqlStatement statement(QStringLiteral("SELECT * FROM playlist_execution_items WHERE execution_id = ? "
                                        "ORDER BY position ASC LIMIT ? OFFSET ?"),
                         database::sqlArgs(executionId, std::max(limit, 0), std::max(offset, 0)));
  std::shared_ptr<database::WatchedQuery> query = db_.watch(std::move(statement), {QString::fromLatin1(store::kItems)});
  query->setUsesReadConnection(true);
  // The mapper captures the table and not this object, so it can outlive the repository but not
  // the database that owns the table.
  const database::PlaylistExecutionItemsTable* table = &db_.playlistExecutionItems();
  return {std::move(query), [table](const QueryResult& result) { return repositoryItemsOf(*table, result); }};
}

PlaylistExecutionWatch<QList<PlaylistExecutionSession>> PlaylistExecutionReads::watchSessions() {
  SqlStatement statement(QStringLiteral("SELECT * FROM playlist_execution_sessions ORDER BY created_at DESC, id ASC"));
  // Names the sessions table alone, since the statement reads nothing from the items; a write to
  // an item is not a reason to read the list again.
  std::shared_ptr<database::WatchedQuery> query = db_.watch(std::move(statement), {QString::fromLatin1(store::kSessions)});
  query->setUsesReadConnection(true);
  const database::PlaylistExecutionSessionsTable* table = &db_.playlistExecutionSessions();
  return {std::move(query), [table](const QueryResult& result) { return repositorySessionsOf(*table, result); }};
}

PlaylistExecutionWatch<QList<PlaylistExecutionSession>> PlaylistExecutionReads::watchPendingItemSessions() {
  // Each part put together here is a constant of the program, so the statement has no arguments.
  // It limits the list to sessions whose history_projection is 'item' and whose state is not
  // terminal.
  SqlStatement statement(QStringLiteral("SELECT * FROM playlist_execution_sessions WHERE history_projection = 'item' "
                                        "AND ") +
                         repositoryNonTerminalSessions() + QStringLiteral(" ORDER BY created_at DESC, id ASC LIMIT ") +
                         QString::number(kPendingItemSessionsLimit));
  std::shared_ptr<database::WatchedQuery> query = db_.watch(std::move(statement), {QString::fromLatin1(store::kSessions)});
  query->setUsesReadConnection(true);
  const database::PlaylistExecutionSessionsTable* table = &db_.playlistExecutionSessions();
  return {std::move(query), [table](const QueryResult& result) { return repositorySessionsOf(*table, result); }};
}

PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>>
PlaylistExecutionReads::watchHistorySummaries() {
  // Here SQL does the counting, while getItemSummaries counts in C++ through
  // summarizeExecutionItems. Both fill the same type, so a changed counting rule has to be
  // considered in both places. Both tables are named so that a change to either one refreshes the
  // summaries.
  std::shared_ptr<database::WatchedQuery> query =
      db_.watch(SqlStatement(store::historySummarySql()),
                {QString::fromLatin1(store::kSessions), QString::fromLatin1(store::kItems)});
  query->setUsesReadConnection(true);
  return {std::move(query), [](const QueryResult& result) {
            return core::Result<QHash<QString, PlaylistExecutionHistorySummary>>::success(
                repositorySummariesOf(result));
          }};
}

PlaylistExecutionReads::Task<QHash<QString, PlaylistExecutionHistorySummary>>
PlaylistExecutionReads::getItemSummaries() {
  using R = core::Result<QHash<QString, PlaylistExecutionHistorySummary>>;
  // The grouping below compares neighbouring rows, so the sort by execution_id is essential: an
  // execution split into two runs would have its first summary overwritten by the second.
  auto rows = co_await store::itemRows(db_, {}, {}, QStringLiteral("\"execution_id\" ASC, \"position\" ASC"), {});
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QHash<QString, PlaylistExecutionHistorySummary> out;
  std::vector<database::PlaylistExecutionItemRow> group;
  // Closes the group collected so far. The test for emptiness matters because front() on an empty
  // vector is undefined, and the last call below runs even when no rows were read.
  const auto flush = [&out, &group] {
    if (!group.empty()) out.insert(group.front().executionId, summarizeExecutionItems(group));
    group.clear();
  };
  for (auto& row : rows.dataOrThrow()) {
    // Has to come before the row is moved into the group, while its execution id can still be
    // read.
    if (!group.empty() && group.front().executionId != row.executionId) flush();
    group.push_back(std::move(row));
  }
  // Stores the last group, which no following row closes. For rows A0, A1, B0 the loop stores A
  // with two items when it meets B0, and this call stores B with one. Executions without items get
  // no entry.
  flush();
  co_return R::success(std::move(out));
}

// Reports which of the given links already belong to a stored execution or item. The links are
// trimmed and the result holds the trimmed form, so a caller has to compare with trimmed text.
PlaylistExecutionWatch<QSet<QString>> PlaylistExecutionReads::watchAcceptedSourceUrls(QStringList urls) {
  QStringList candidates;
  QSet<QString> seen;
  for (const QString& url : urls) {
    const QString trimmed = url.trimmed();
    // Blank links and repeats are dropped: " a ", "a" and "" leave the single candidate "a".
    if (trimmed.isEmpty() || seen.contains(trimmed)) continue;
    seen.insert(trimmed);
    candidates.append(trimmed);
  }
  // With no candidates the answer is a fixed empty set, and no query is created.
  if (candidates.isEmpty()) return PlaylistExecutionWatch<QSet<QString>>(QSet<QString>());
  // One parameter, read four times: any number of links binds as one JSON array.
  SqlStatement statement(
      QStringLiteral("SELECT source_url AS url FROM playlist_execution_sessions "
                     "WHERE source_url IN (SELECT value FROM json_each(?1)) "
                     "UNION SELECT canonical_source_url AS url FROM playlist_execution_sessions "
                     "WHERE canonical_source_url IN (SELECT value FROM json_each(?1)) "
                     "UNION SELECT raw_url AS url FROM playlist_execution_items "
                     "WHERE raw_url IN (SELECT value FROM json_each(?1)) "
                     "UNION SELECT canonical_url AS url FROM playlist_execution_items "
                     "WHERE canonical_url IN (SELECT value FROM json_each(?1))"),
      database::sqlArgs(jsonTextArray(candidates)));
  std::shared_ptr<database::WatchedQuery> query = db_.watch(
      std::move(statement), {QString::fromLatin1(store::kSessions), QString::fromLatin1(store::kItems)});
  query->setUsesReadConnection(true);
  return {std::move(query), [](const QueryResult& result) {
            QSet<QString> out;
            for (const database::SqlRow& row : result.rows) {
              if (std::optional<QString> url = row.at(0).toText()) out.insert(*url);
            }
            return core::Result<QSet<QString>>::success(std::move(out));
          }};
}

PlaylistExecutionReconciliation::Task<void> PlaylistExecutionReconciliation::deleteExecution(QString executionId) {
  // The statement names the sessions table, but the notice names both tables, so watches on items
  // refresh too and the cached answer of holdsExecutions is dropped. The number of deleted rows is
  // not looked at, so an id that matches nothing also ends in success.
  auto deleted = co_await db_.runDelete(
      SqlStatement(QStringLiteral("DELETE FROM playlist_execution_sessions WHERE id = ?"), database::sqlArgs(executionId)),
      database::tableUpdates(TableUpdate::deleted(QString::fromLatin1(store::kSessions)),
                             TableUpdate::deleted(QString::fromLatin1(store::kItems))));
  if (deleted.isFailure()) co_return core::Result<void>::failure(deleted.exceptionOrNull());
  co_return core::Result<void>::success();
}

// Puts right items whose preparation stopped half-way, in the sessions that
// repositoryRecoverableSessions selects; paused and cancelled sessions are left as they are. Items
// without a download go back to the start, and items that already have one are marked failed.
PlaylistExecutionReconciliation::Task<void> PlaylistExecutionReconciliation::recoverInterruptedPreparation() {
  using R = core::Result<void>;
  auto sessions = co_await repositoryRecoverableSessions(db_);
  if (sessions.isFailure()) co_return R::failure(sessions.exceptionOrNull());
  if (sessions.dataOrThrow().isEmpty()) co_return R::success();
  QStringList ids;
  for (const PlaylistExecutionSession& session : sessions.dataOrThrow()) ids.append(session.id);
  // Both updates use this one list, so they work on the same sessions even if others become
  // recoverable in the meantime.
  const QString recoverable = jsonTextArray(ids);
  const qint64 stamp = unixSeconds(now());
  // Each update alone is idempotent, so the two need no common transaction.
  auto released = co_await store::update(
      db_,
      QStringLiteral("UPDATE playlist_execution_items SET state = 'skeleton', updated_at = ? "
                     "WHERE execution_id IN (SELECT value FROM json_each(?)) AND state IN ('enriching', 'extracting') "
                     "AND download_id IS NULL AND runtime_owner_id IS NULL"),
      database::sqlArgs(stamp, recoverable), store::itemsUpdated(), {});
  if (released.isFailure()) co_return R::failure(released.exceptionOrNull());
  // Takes the items that have a download id, so it never overlaps with the update above, which
  // requires that id to be NULL. An 'extracting' item with a download becomes 'failed', and its
  // runtime claim is cleared so that no owner remains on a finished row. The 'skeleton' state is
  // included here because an item can carry a download id in that state too.
  auto failed = co_await store::update(
      db_,
      QStringLiteral("UPDATE playlist_execution_items SET state = 'failed', error_message = 'retry_dispatch_interrupted', "
                     "runtime_owner_id = NULL, runtime_attempt_id = NULL, runtime_claimed_at = NULL, updated_at = ? "
                     "WHERE execution_id IN (SELECT value FROM json_each(?)) "
                     "AND state IN ('skeleton', 'enriching', 'extracting') AND download_id IS NOT NULL"),
      database::sqlArgs(stamp, recoverable), store::itemsUpdated(), {});
  if (failed.isFailure()) co_return R::failure(failed.exceptionOrNull());
  co_return R::success();
}

}  // namespace app::executions
