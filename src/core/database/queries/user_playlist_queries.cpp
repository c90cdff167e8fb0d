/*
 * Reads and writes user playlists and their ordered entries, and builds the paged listings shown
 * for them. An entry is keyed by playlist and media item, carries a position, and may name the
 * download that owns the item. Changes to the set or order of entries run in one transaction that
 * works out positions, writes them and advances the playlist's revision once. Reordering goes the
 * other way round: it first advances the revision from the value the caller expects, and only then
 * rewrites positions, so a caller with an outdated view gets a PlaylistRevisionConflict. The
 * private append, remove and reorder helpers open no transaction around their inner steps unless
 * they say so, and pass the scope they are given to each statement. Reads are plain selects mapped
 * into row structs, with keyset cursors for the two paged ones.
 */
#include "core/database/queries/user_playlist_queries.h"

#include "core/database/database_errors.h"
#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

namespace app::database {

using core::Result;
using query_detail::failureOf;
using query_detail::idRuns;
using query_detail::inList;
using query_detail::stateError;
using query_detail::whereColumn;

// ---- PlaylistRevisionConflict ----

PlaylistRevisionConflict::PlaylistRevisionConflict() { setWhat(toString()); }

QString PlaylistRevisionConflict::typeName() const { return QStringLiteral("PlaylistRevisionConflict"); }

QString PlaylistRevisionConflict::toString() const { return QStringLiteral("playlist_revision_conflict"); }

// The exception carries no data, so two of them are equal as soon as the type matches.
bool PlaylistRevisionConflict::equals(const core::Exception& other) const {
  return dynamic_cast<const PlaylistRevisionConflict*>(&other) != nullptr;
}

// A constant hash keeps the rule that equal exceptions have equal hashes, because all instances
// compare equal.
std::size_t PlaylistRevisionConflict::hash() const { return 0x5072; }

core::ExceptionPtr PlaylistRevisionConflict::clone() const {
  return std::make_shared<PlaylistRevisionConflict>(*this);
}

// Tests the dynamic type and not the text. A null pointer is answered with false, since a
// dynamic_cast of null yields null.
bool isPlaylistRevisionConflict(const core::ExceptionPtr& error) {
  return dynamic_cast<const PlaylistRevisionConflict*>(error.get()) != nullptr;
}

namespace {

// Table names for change notification. Statements given as SQL text are passed together with the
// tables they touch, so these have to match the names inside that text.
constexpr QLatin1String kUserPlaylists{"user_playlists"};
constexpr QLatin1String kUserPlaylistItems{"user_playlist_items"};

// The offending value is optional: it is given when one argument is out of range and left out when
// the complaint is about a pair of arguments.
core::ExceptionPtr argumentError(const char* name, const char* message, std::optional<QString> value = std::nullopt) {
  return std::make_shared<const ArgumentError>(QString::fromLatin1(name), QString::fromLatin1(message),
                                               std::move(value));
}

core::ExceptionPtr revisionConflict() { return std::make_shared<const PlaylistRevisionConflict>(); }

// "%" + the trimmed, lower-cased search + "%"; nothing for a blank search. "%" and "_" in the
// search keep their pattern meaning.
std::optional<QString> searchPattern(const std::optional<QString>& search) {
  // Absent and blank searches both give nothing, so callers add no condition at all instead of
  // matching against "%%". For example "  Rock " becomes "%rock%", to be compared with a column
  // passed through LOWER.
  if (!search) return std::nullopt;
  const QString trimmed = search->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return QLatin1Char('%') + trimmed.toLower() + QLatin1Char('%');
}

// Reads a column where absence has no meaning of its own: a value without text becomes empty text.
// Use optionalTextOf where the caller must tell the two apart.
QString textOf(const SqlRow& row, const QString& column) { return row.value(column).toText().value_or(QString()); }

std::optional<QString> optionalTextOf(const SqlRow& row, const QString& column) { return row.value(column).toText(); }

// A value that gives no integer counts as 0, which suits counts and sums. Nullable ids and
// durations are read with toInteger directly so that absence survives.
qint64 integerOf(const SqlRow& row, const QString& column) { return row.value(column).toInteger().value_or(0); }

// The given ids in order, without repeats and without those in `taken` (which collects them).
template <typename T, typename List>
List takeNew(const List& given, QSet<T>& taken) {
  // Given 5, 3, 5, 9 with 3 already taken, the result is 5, 9 and the set afterwards holds 3, 5,
  // 9. The order of the input is kept because the callers turn it into positions.
  List fresh;
  for (const T& id : given) {
    if (taken.contains(id)) continue;
    taken.insert(id);
    fresh.push_back(id);
  }
  return fresh;
}

// The text stops after WHERE, so the caller has to append at least one condition. Left joins keep
// an entry whose item has no download or no asset; its filename then falls back from the download
// to the asset to empty text, and its availability to "missing". The inner select picks a single
// asset, an available one first and then the lowest id, so the asset join cannot multiply entries.
QString detailPageSelect() {
  return QStringLiteral(
      "SELECT i.media_item_id AS mid, i.download_id AS did, i.position AS pos, COALESCE(d.filename, a.filename, '') AS "
      "fname, d.title AS dtitle, d.thumbnail AS thumb, d.platform AS platform, d.duration AS duration, "
      "COALESCE(a.availability, 'missing') AS availability FROM user_playlist_items i LEFT JOIN downloads d ON "
      "d.media_item_id = i.media_item_id LEFT JOIN physical_assets a ON a.id = (SELECT pa.id FROM physical_assets pa "
      "WHERE pa.media_item_id = i.media_item_id ORDER BY CASE WHEN pa.availability = 'available' THEN 0 ELSE 1 END, "
      "pa.id LIMIT 1) WHERE ");
}

// The overview first narrows to the page's playlists (same filter, order and limit as the outer
// query) and sums up only those, one lookup per figure and playlist: nothing is grouped over all
// entries. The thumbnails walk idx_user_playlist_items_order and stop at the first hits instead of
// sorting a playlist's entries. The unavailable count joins the asset instead of probing with NOT
// EXISTS, which gives the same count because physical_assets.media_item_id is unique.
QString summaryPageHead() {
  // The text ends inside the derived table, right after "user_playlists p ", so that the caller's
  // filter lands there and limits which playlists are summed up. It contains no placeholders,
  // which lets the caller bind only the filter values and the limit. "IS NOT 'available'" is also
  // true for NULL, so an entry without an asset counts as unavailable; "<>" would drop it. The sum
  // is wrapped in COALESCE because SUM over no rows is NULL.
  return QStringLiteral(
      "SELECT pg.id AS pid, pg.title AS ptitle, pg.revision AS prev, pg.updated_at AS pupdated, (SELECT COUNT(*) FROM "
      "user_playlist_items c WHERE c.playlist_id = pg.id) AS item_count, (SELECT COALESCE(SUM(COALESCE(d.duration, "
      "0)), "
      "0) FROM user_playlist_items s JOIN downloads d ON d.media_item_id = s.media_item_id WHERE s.playlist_id = "
      "pg.id) "
      "AS total_duration, (SELECT d1.thumbnail FROM user_playlist_items i1 JOIN downloads d1 ON d1.media_item_id = "
      "i1.media_item_id WHERE i1.playlist_id = pg.id AND d1.thumbnail IS NOT NULL ORDER BY i1.position, "
      "i1.media_item_id LIMIT 1) AS thumb_primary, (SELECT d2.thumbnail FROM user_playlist_items i2 JOIN downloads d2 "
      "ON d2.media_item_id = i2.media_item_id WHERE i2.playlist_id = pg.id AND d2.thumbnail IS NOT NULL ORDER BY "
      "i2.position, i2.media_item_id LIMIT 1 OFFSET 1) AS thumb_secondary, (SELECT COUNT(*) FROM user_playlist_items u "
      "LEFT JOIN physical_assets a ON a.media_item_id = u.media_item_id WHERE u.playlist_id = pg.id AND a.availability "
      "IS NOT 'available') AS unavailable_count FROM (SELECT p.id, p.title, p.revision, p.updated_at FROM "
      "user_playlists p ");
}
// Closes the derived table opened by summaryPageHead and takes the limit as the last placeholder.
// The order is stated twice: inside it decides which playlists make the page, outside it fixes the
// order of the result, which SQL does not carry over from a derived table.
QString summaryPageTail() {
  return QStringLiteral("ORDER BY p.updated_at DESC, p.id ASC LIMIT ?) pg ORDER BY pg.updated_at DESC, pg.id ASC");
}

}  // namespace

// The media queries work on the same database object, so identities created during an append can
// join the append's transaction through the shared scope.
UserPlaylistQueries::UserPlaylistQueries(GeneratedAppDatabase& db, QueryClock clock)
    : db_(db), media_(db), clock_(std::move(clock)) {}

// An empty clock means the system time; a supplied one determines every updated_at written here.
QDateTime UserPlaylistQueries::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// ---- playlists ----

QCoro::Task<Result<void>> UserPlaylistQueries::upsertUserPlaylist(QString playlistId, QString title,
                                                                  QueryScope scope) {
  // Only the written columns are updated on conflict: revision and created_at of a known row stay.
  UserPlaylistsCompanion playlist;
  playlist.id = std::move(playlistId);
  playlist.title = std::move(title);
  // The new updated_at also moves the playlist to the front of the listings, which sort by it in
  // descending order.
  playlist.updatedAt = now();
  InsertOptions upsert;
  upsert.onConflict = UpsertClause{};
  auto written = co_await insertInto(db_.userPlaylists(), std::move(playlist), std::move(upsert), std::move(scope));
  if (written.isFailure()) co_return failureOf<void>(written);
  co_return Result<void>::success();
}

QCoro::Task<Result<bool>> UserPlaylistQueries::userPlaylistExists(QString playlistId, QueryScope scope) {
  SqlStatement select(QStringLiteral("SELECT 1 FROM user_playlists WHERE id = ?1 LIMIT 1"), sqlArgs(playlistId));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<bool>(found);
  // Only the presence of a row matters; the selected constant is never read.
  co_return Result<bool>::success(!found.dataOrThrow().isEmpty());
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::renameUserPlaylist(QString playlistId, QString title,
                                                                    QueryScope scope) {
  // The revision is left alone, so a revision a caller holds for reordering stays valid across a
  // rename. The answer is the number of changed rows, 0 for an unknown id.
  UserPlaylistsCompanion changes;
  changes.title = std::move(title);
  changes.updatedAt = now();
  SqlWhere byId = whereColumn("id", playlistId);
  co_return co_await updateTable(db_.userPlaylists(), std::move(changes), std::move(byId), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::deleteUserPlaylist(QString playlistId, QueryScope scope) {
  SqlWhere byId = whereColumn("id", playlistId);
  // Deletes whether or not the playlist has entries and answers the number of deleted playlist
  // rows, 0 for an unknown id.
  co_return co_await deleteFrom(db_.userPlaylists(), std::move(byId), std::move(scope));
}

QCoro::Task<Result<bool>> UserPlaylistQueries::deleteUserPlaylistIfEmpty(QString playlistId, QueryScope scope) {
  // The check and the delete share one transaction, so the answer about entries still holds when
  // the row is deleted. The lambda captures by reference: the parameters live in this coroutine's
  // frame, so the transaction has to be awaited here and not handed off. The same holds for the
  // other transactions below.
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
        SqlStatement anyEntry(QStringLiteral("SELECT 1 FROM user_playlist_items WHERE playlist_id = ?1 LIMIT 1"),
                              sqlArgs(playlistId));
        auto found = co_await db_.runSelect(std::move(anyEntry), tx);
        if (found.isFailure()) co_return failureOf<bool>(found);
        // A playlist with entries is a normal "no", not a failure.
        if (!found.dataOrThrow().isEmpty()) co_return Result<bool>::success(false);
        SqlWhere byId = whereColumn("id", playlistId);
        auto deleted = co_await deleteFrom(db_.userPlaylists(), std::move(byId), tx);
        if (deleted.isFailure()) co_return failureOf<bool>(deleted);
        // True means that this call removed the row. An unknown playlist passes the entry check,
        // deletes 0 rows and therefore answers false.
        co_return Result<bool>::success(deleted.dataOrThrow() == 1);
      },
      scope);
}

// ---- entries ----

QCoro::Task<Result<qint64>> UserPlaylistQueries::createUserPlaylistWithDownloads(std::vector<qint64> downloadIds,
                                                                                 QString playlistId, QString title,
                                                                                 QueryScope scope) {
  // Rejected before the transaction starts, so an empty selection leaves no empty playlist behind.
  if (downloadIds.empty()) {
    co_return Result<qint64>::failure(argumentError("downloadIds", "must not be empty", QStringLiteral("[]")));
  }
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        // The playlist row comes first because the append ends by advancing the revision of an
        // existing row. With an id that is already known this retitles that playlist and appends
        // to it.
        auto upserted = co_await upsertUserPlaylist(playlistId, title, tx);
        if (upserted.isFailure()) co_return failureOf<qint64>(upserted);
        co_return co_await appendDownloads(std::move(downloadIds), playlistId, tx);
      },
      scope);
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::addDownloadsToUserPlaylist(std::vector<qint64> downloadIds,
                                                                            QString playlistId, QueryScope scope) {
  // Unlike creation, adding nothing is a success with count 0; the revision and updated_at do not
  // move.
  if (downloadIds.empty()) co_return Result<qint64>::success(0);
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        // The ids are moved out of the captured parameter, so this body relies on being run once.
        co_return co_await appendDownloads(std::move(downloadIds), playlistId, tx);
      },
      scope);
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::addMediaItemsToUserPlaylist(QStringList mediaItemIds,
                                                                             QString playlistId, QueryScope scope) {
  // An empty list ends here without a transaction, as for downloads.
  if (mediaItemIds.isEmpty()) co_return Result<qint64>::success(0);
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        co_return co_await appendMediaItems(std::move(mediaItemIds), playlistId, tx);
      },
      scope);
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::removeDownloadFromUserPlaylist(qint64 downloadId,
                                                                                QString playlistId,
                                                                                QueryScope scope) {
  // Matches on the download id, so an entry stored without one cannot be removed this way;
  // removeMediaItemFromUserPlaylist reaches it.
  SqlValue match(downloadId);
  co_return co_await removeEntries("download_id", std::move(match), std::move(playlistId), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::removeMediaItemFromUserPlaylist(QString mediaItemId,
                                                                                 QString playlistId,
                                                                                 QueryScope scope) {
  SqlValue match(std::move(mediaItemId));
  co_return co_await removeEntries("media_item_id", std::move(match), std::move(playlistId), std::move(scope));
}

// The column name is put into the SQL text and cannot be bound, so it must stay a fixed name from
// the code. Only the value is bound.
QCoro::Task<Result<qint64>> UserPlaylistQueries::removeEntries(const char* column, SqlValue value, QString playlistId,
                                                               QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        SqlWhere matching = whereColumn("playlist_id", playlistId);
        // The added placeholder follows the one for playlist_id, so the value has to be pushed
        // after the playlist id already in the argument list.
        matching.sql += QStringLiteral(" AND \"%1\" = ?").arg(QLatin1String(column));
        matching.args.push_back(value);
        auto deleted = co_await deleteFrom(db_.userPlaylistItems(), std::move(matching), tx);
        // Covers two exits that share a result type: the failure is passed on, and a delete that
        // matched nothing answers 0 without renumbering or advancing the revision.
        if (deleted.isFailure() || deleted.dataOrThrow() == 0) co_return deleted;
        // Closes the gap left behind: with positions 0, 1, 2, 3 and the entry at 1 removed, the
        // rest becomes 0, 1, 2.
        auto resequenced = co_await resequenceUserPlaylist(playlistId, tx);
        if (resequenced.isFailure()) co_return failureOf<qint64>(resequenced);
        // Advancing the revision makes a reorder based on the old entries fail with a conflict.
        auto touched = co_await touchUserPlaylist(playlistId, tx);
        if (touched.isFailure()) co_return failureOf<qint64>(touched);
        co_return deleted;
      },
      scope);
}

// Expects a scope that is already a transaction, which both callers provide: the membership check,
// the highest position and the inserts depend on nothing changing in between. Downloads already in
// the playlist are skipped and keep their position.
QCoro::Task<Result<qint64>> UserPlaylistQueries::appendDownloads(std::vector<qint64> downloadIds, QString playlistId,
                                                                 QueryScope scope) {
  using R = Result<qint64>;
  QSet<qint64> taken;
  // The lookup is split to bound the number of variables per statement: 900 distinct ids are asked
  // for in runs of 400, 400 and 100. The set gathers the hits of all runs before anything is
  // filtered.
  for (const std::vector<qint64>& run : idRuns(downloadIds, MediaQueries::kIdRunLength)) {
    // The playlist id fills the first placeholder, so it has to precede the ids of the IN list.
    SqlValues args = sqlArgs(playlistId);
    for (qint64 id : run) args.emplace_back(id);
    SqlStatement present(QStringLiteral("SELECT download_id FROM user_playlist_items WHERE playlist_id = ? AND "
                                        "download_id IN (%1)")
                             .arg(inList(run.size())),
                         std::move(args));
    auto found = co_await db_.runSelect(std::move(present), scope);
    if (found.isFailure()) co_return failureOf<qint64>(found);
    for (const SqlRow& row : found.dataOrThrow().rows) {
      if (auto id = row.at(0).toInteger()) taken.insert(*id);
    }
  }
  // Filters the caller's list and not the runs, because idRuns sorts ascending. A request for 9,
  // 2, 5 with 2 already present appends 9 and then 5.
  const std::vector<qint64> fresh = takeNew<qint64>(downloadIds, taken);
  // If nothing is new the playlist is left untouched, so repeating the same request does not
  // invalidate a revision held elsewhere.
  if (fresh.empty()) co_return R::success(0);

  auto highest = co_await maxPosition(playlistId, scope);
  if (highest.isFailure()) co_return highest;
  // An empty playlist reports -1, so its first entry gets position 0. With a highest position of
  // 4, two new entries get 5 and 6.
  qint64 position = highest.dataOrThrow() + 1;
  for (qint64 downloadId : fresh) {
    // Creates the identity of a download that has none; refuses a vaulted row without one.
    auto mediaItemId = co_await media_.mediaItemIdForDownload(downloadId, scope);
    // One download without a usable identity ends the whole append with its failure; it is not
    // skipped.
    if (mediaItemId.isFailure()) co_return failureOf<qint64>(mediaItemId);
    UserPlaylistItemsCompanion others;
    others.downloadId = downloadId;
    UserPlaylistItemsCompanion entry =
        UserPlaylistItemsCompanion::insert(playlistId, mediaItemId.dataOrThrow(), position++, std::move(others));
    InsertOptions plainInsert;
    auto inserted = co_await insertInto(db_.userPlaylistItems(), std::move(entry), plainInsert, scope);
    if (inserted.isFailure()) co_return inserted;
  }
  // One step for the whole append: the revision grows by 1 however many entries were added.
  auto touched = co_await touchUserPlaylist(playlistId, scope);
  if (touched.isFailure()) co_return failureOf<qint64>(touched);
  co_return R::success(static_cast<qint64>(fresh.size()));
}

// The counterpart of appendDownloads for media item ids, with the same need for an enclosing
// transaction. The ids are taken as they are: no identity is created for them here.
QCoro::Task<Result<qint64>> UserPlaylistQueries::appendMediaItems(QStringList mediaItemIds, QString playlistId,
                                                                  QueryScope scope) {
  using R = Result<qint64>;
  // The set removes repeats for the lookup only. Its iteration order is arbitrary, which does not
  // matter because the new entries are later taken from the original list.
  QSet<QString> distinct(mediaItemIds.begin(), mediaItemIds.end());
  const QStringList unique(distinct.begin(), distinct.end());
  QSet<QString> taken;
  // Walks the distinct ids in steps of the run length; mid() returns a shorter last run when fewer
  // ids remain.
  for (qsizetype start = 0; start < unique.size(); start += static_cast<qsizetype>(MediaQueries::kIdRunLength)) {
    const QStringList run = unique.mid(start, static_cast<qsizetype>(MediaQueries::kIdRunLength));
    SqlValues args = sqlArgs(playlistId);
    for (const QString& id : run) args.emplace_back(id);
    SqlStatement present(QStringLiteral("SELECT media_item_id FROM user_playlist_items WHERE playlist_id = ? AND "
                                        "media_item_id IN (%1)")
                             .arg(inList(static_cast<std::size_t>(run.size()))),
                         std::move(args));
    auto found = co_await db_.runSelect(std::move(present), scope);
    if (found.isFailure()) co_return failureOf<qint64>(found);
    for (const SqlRow& row : found.dataOrThrow().rows) {
      if (auto id = row.at(0).toText()) taken.insert(*id);
    }
  }
  // Back to the caller's list, so the entries are appended in the order requested and a repeated
  // id is added once, at its first place.
  const QStringList fresh = takeNew<QString>(mediaItemIds, taken);
  if (fresh.isEmpty()) co_return R::success(0);

  auto highest = co_await maxPosition(playlistId, scope);
  if (highest.isFailure()) co_return highest;
  qint64 position = highest.dataOrThrow() + 1;
  for (const QString& mediaItemId : fresh) {
    // Looks up the download naming the item so that the entry can also be found and reordered by
    // download id.
    SqlStatement owner(QStringLiteral("SELECT id FROM downloads WHERE media_item_id = ?1"), sqlArgs(mediaItemId));
    auto found = co_await db_.runSelect(std::move(owner), scope);
    if (found.isFailure()) co_return failureOf<qint64>(found);
    const QueryResult& rows = found.dataOrThrow();
    UserPlaylistItemsCompanion others;
    // An item that no download names is still added, with no download id. Such an entry is missing
    // from getUserPlaylistMemberships and can only be removed by its media item id.
    others.downloadId = rows.isEmpty() ? std::nullopt : rows.rows.front().at(0).toInteger();
    UserPlaylistItemsCompanion entry =
        UserPlaylistItemsCompanion::insert(playlistId, mediaItemId, position++, std::move(others));
    InsertOptions plainInsert;
    auto inserted = co_await insertInto(db_.userPlaylistItems(), std::move(entry), plainInsert, scope);
    if (inserted.isFailure()) co_return inserted;
  }
  // As with downloads, the revision advances once, after all inserts have succeeded.
  auto touched = co_await touchUserPlaylist(playlistId, scope);
  if (touched.isFailure()) co_return failureOf<qint64>(touched);
  co_return R::success(static_cast<qint64>(fresh.size()));
}

// ---- reordering ----

QCoro::Task<Result<void>> UserPlaylistQueries::reorderUserPlaylist(std::vector<qint64> downloadIds,
                                                                   QString playlistId, QueryScope scope) {
  // For callers that hold no revision: the current one is read and used as the expected one.
  SqlStatement read(QStringLiteral("SELECT revision FROM user_playlists WHERE id = ?1"), sqlArgs(playlistId));
  auto found = co_await db_.runSelect(std::move(read), scope);
  if (found.isFailure()) co_return failureOf<void>(found);
  // An unknown playlist gets its own code here. Without this check it would surface as a revision
  // conflict, because the update further down would match no row.
  if (found.dataOrThrow().isEmpty()) co_return Result<void>::failure(stateError("user_playlist_not_found"));
  const qint64 revision = found.dataOrThrow().rows.front().at(0).toInteger().value_or(0);
  // A change committed after the read makes this a revision conflict, never a stale reorder.
  auto reordered =
      co_await reorderUserPlaylistAtRevision(revision, std::move(downloadIds), std::move(playlistId), scope);
  if (reordered.isFailure()) co_return failureOf<void>(reordered);
  co_return Result<void>::success();
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::reorderUserPlaylistAtRevision(qint64 expectedRevision,
                                                                               std::vector<qint64> downloadIds,
                                                                               QString playlistId,
                                                                               QueryScope scope) {
  // Translates download ids into media item ids inside the same transaction as the reorder, so the
  // mapping and the rewritten positions are based on the same entries.
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        SqlWhere byPlaylist = whereColumn("playlist_id", playlistId);
        auto entries = co_await selectFrom(db_.userPlaylistItems(), std::move(byPlaylist), QString(), tx);
        if (entries.isFailure()) co_return failureOf<qint64>(entries);
        QHash<qint64, QString> mediaOfDownload;
        for (const UserPlaylistItem& entry : entries.dataOrThrow()) {
          // Entries without a download cannot be named by this call. They are not lost:
          // reorderMembers puts every entry that was not named after the named ones.
          if (entry.downloadId) mediaOfDownload.insert(*entry.downloadId, entry.mediaItemId);
        }
        QStringList mediaItemIds;
        for (qint64 downloadId : downloadIds) {
          const auto found = mediaOfDownload.constFind(downloadId);
          // A download that is not in the playlist is dropped silently, since the caller's list
          // may be partial or contain strangers.
          if (found != mediaOfDownload.constEnd()) mediaItemIds.append(*found);
        }
        co_return co_await reorderMembers(expectedRevision, std::move(mediaItemIds), playlistId, tx);
      },
      scope);
}

QCoro::Task<Result<qint64>> UserPlaylistQueries::reorderUserPlaylistByMediaAtRevision(qint64 expectedRevision,
                                                                                      QStringList mediaItemIds,
                                                                                      QString playlistId,
                                                                                      QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
        co_return co_await reorderMembers(expectedRevision, std::move(mediaItemIds), playlistId, tx);
      },
      scope);
}

// Needs an enclosing transaction, which both callers open, because the revision is advanced before
// the entries are read and rewritten.
QCoro::Task<Result<qint64>> UserPlaylistQueries::reorderMembers(qint64 expectedRevision, QStringList mediaItemIds,
                                                                QString playlistId, QueryScope scope) {
  using R = Result<qint64>;
  // Compare-and-set first: an order computed from entries another writer has changed is never written.
  UserPlaylistsCompanion advance;
  // With an expected revision of 7 the row is updated to 8 only while it still holds 7.
  advance.revision = expectedRevision + 1;
  advance.updatedAt = now();
  SqlWhere atRevision = whereColumn("id", playlistId);
  atRevision.sql += QStringLiteral(" AND \"revision\" = ?");
  atRevision.args.emplace_back(expectedRevision);
  auto advanced = co_await updateTable(db_.userPlaylists(), std::move(advance), std::move(atRevision), scope);
  if (advanced.isFailure()) co_return advanced;
  // No matching row means either that the revision has moved on or that the playlist does not
  // exist; both are reported as a conflict.
  if (advanced.dataOrThrow() != 1) co_return R::failure(revisionConflict());

  auto current = co_await userPlaylistMediaItemIds(playlistId, scope);
  if (current.isFailure()) co_return failureOf<qint64>(current);
  const QStringList entries = std::move(current).dataOrThrow();
  // An empty playlist has nothing to write, yet the call succeeds and the revision has still
  // advanced.
  if (!entries.isEmpty()) {
    const QSet<QString> members(entries.begin(), entries.end());
    QSet<QString> taken;
    QStringList order;
    // With entries A, B, C, D and a request of C, X, A, C, the order starts as C, A: the stranger
    // X and the repeated C are passed over.
    for (const QString& id : mediaItemIds) {
      if (!members.contains(id) || taken.contains(id)) continue;
      taken.insert(id);
      order.append(id);
    }
    // Entries that were not named follow in their current order, which completes the example to C,
    // A, B, D. Every entry therefore receives a position and none is left sharing one with a moved
    // entry.
    for (const QString& id : entries) {
      if (!taken.contains(id)) order.append(id);
    }
    auto written = co_await writeUserPlaylistPositions(playlistId, std::move(order), scope);
    if (written.isFailure()) co_return failureOf<qint64>(written);
  }
  // The caller can use this as the expected revision of its next reorder. touchUserPlaylist must
  // not be called on this path, because a second step would make the returned number outdated at
  // once.
  co_return R::success(expectedRevision + 1);
}

// ---- order and positions ----

QCoro::Task<Result<void>> UserPlaylistQueries::touchUserPlaylist(QString playlistId, QueryScope scope) {
  // The increment happens inside the statement, so the current revision need not be read first. An
  // unknown playlist changes no row and is not reported.
  SqlStatement touch(QStringLiteral("UPDATE user_playlists SET revision = revision + 1, updated_at = ?1 WHERE id = ?2"),
                     sqlArgs(toSqlValue(now()), playlistId));
  // The SQL text is opaque to the notification, so the changed table is named by hand; watchers of
  // user_playlists depend on it.
  TableUpdates updates = tableUpdates(TableUpdate::updated(kUserPlaylists));
  auto touched = co_await db_.runUpdate(std::move(touch), std::move(updates), std::move(scope));
  if (touched.isFailure()) co_return failureOf<void>(touched);
  co_return Result<void>::success();
}

// Answers -1 for a playlist without entries, so that callers can add 1 without a special case. MAX
// over no rows is NULL, which COALESCE turns into -1; the two fallbacks below give the same
// answer.
QCoro::Task<Result<qint64>> UserPlaylistQueries::maxPosition(const QString& playlistId, QueryScope scope) {
  SqlStatement select(
      QStringLiteral("SELECT COALESCE(MAX(position), -1) AS max_pos FROM user_playlist_items WHERE playlist_id = ?1"),
      sqlArgs(playlistId));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<qint64>(found);
  const QueryResult& result = found.dataOrThrow();
  if (result.isEmpty()) co_return Result<qint64>::success(-1);
  co_return Result<qint64>::success(result.rows.front().value(QStringLiteral("max_pos")).toInteger().value_or(-1));
}

QCoro::Task<Result<QStringList>> UserPlaylistQueries::userPlaylistMediaItemIds(QString playlistId, QueryScope scope) {
  // added_at settles the order of entries that share a position, so renumbering them keeps the
  // older one in front.
  SqlStatement select(QStringLiteral("SELECT media_item_id AS mid FROM user_playlist_items WHERE playlist_id = ?1 "
                                     "ORDER BY position ASC, added_at ASC"),
                      sqlArgs(playlistId));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<QStringList>(found);
  QStringList ids;
  for (const SqlRow& row : found.dataOrThrow().rows) ids.append(textOf(row, QStringLiteral("mid")));
  co_return Result<QStringList>::success(std::move(ids));
}

QCoro::Task<Result<void>> UserPlaylistQueries::writeUserPlaylistPositions(QString playlistId,
                                                                          QStringList mediaItemIds,
                                                                          QueryScope scope) {
  // Without entries there are no argument sets, so no batch is sent.
  if (mediaItemIds.isEmpty()) co_return Result<void>::success();
  // One update per entry, in list order, handed to the connection in one batch.
  std::vector<SqlValues> argSets;
  argSets.reserve(static_cast<std::size_t>(mediaItemIds.size()));
  qint64 position = 0;
  // The values follow the numbered placeholders: position, playlist, media item. Positions count
  // from 0 in list order, so a list that leaves out entries would give some of them a position
  // that is already in use; both callers pass the complete order.
  for (const QString& mediaItemId : mediaItemIds) argSets.push_back(sqlArgs(position++, playlistId, mediaItemId));
  std::vector<BatchedStatement> statements;
  statements.emplace_back(
      QStringLiteral("UPDATE user_playlist_items SET position = ?1 WHERE playlist_id = ?2 AND media_item_id = ?3"),
      std::move(argSets));
  TableUpdates updates = tableUpdates(TableUpdate::updated(kUserPlaylistItems));
  co_return co_await db_.runBatch(std::move(statements), std::move(updates), std::move(scope));
}

QCoro::Task<Result<void>> UserPlaylistQueries::resequenceUserPlaylist(QString playlistId, QueryScope scope) {
  // Reads the present order and writes it back as 0, 1, 2 and so on. Relative order is unchanged
  // and the revision is not advanced, which is left to the caller.
  auto current = co_await userPlaylistMediaItemIds(playlistId, scope);
  if (current.isFailure()) co_return failureOf<void>(current);
  co_return co_await writeUserPlaylistPositions(std::move(playlistId), std::move(current).dataOrThrow(),
                                                std::move(scope));
}

// ---- reads ----

QCoro::Task<Result<std::vector<UserPlaylistCountRow>>> UserPlaylistQueries::getUserPlaylistSummaries(
    QueryScope scope) {
  using Rows = std::vector<UserPlaylistCountRow>;
  // The count is a subselect per playlist and not a join, so a playlist without entries still
  // appears, with count 0.
  SqlStatement select(QStringLiteral(
      "SELECT p.id AS pid, p.title AS ptitle, (SELECT COUNT(*) FROM user_playlist_items i  WHERE i.playlist_id = p.id) "
      "AS cnt FROM user_playlists p ORDER BY p.updated_at DESC"));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<Rows>(found);
  Rows rows;
  for (const SqlRow& row : found.dataOrThrow().rows) {
    UserPlaylistCountRow mapped;
    mapped.playlistId = textOf(row, QStringLiteral("pid"));
    mapped.title = textOf(row, QStringLiteral("ptitle"));
    mapped.count = integerOf(row, QStringLiteral("cnt"));
    rows.push_back(std::move(mapped));
  }
  co_return Result<Rows>::success(std::move(rows));
}

QCoro::Task<Result<std::vector<UserPlaylistMembershipRow>>> UserPlaylistQueries::getUserPlaylistMemberships(
    QueryScope scope) {
  using Rows = std::vector<UserPlaylistMembershipRow>;
  // One row per entry: a download in two playlists appears twice. Entries without a download are
  // excluded, which is why the download id below can be read as a plain integer.
  SqlStatement select(QStringLiteral(
      "SELECT i.download_id AS m_did, i.playlist_id AS m_pid, i.position AS m_pos, p.title AS m_ptitle FROM "
      "user_playlist_items i INNER JOIN user_playlists p ON p.id = i.playlist_id WHERE i.download_id IS NOT NULL "
      "ORDER BY p.updated_at DESC, p.id ASC, i.position ASC"));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<Rows>(found);
  Rows rows;
  for (const SqlRow& row : found.dataOrThrow().rows) {
    UserPlaylistMembershipRow mapped;
    mapped.downloadId = integerOf(row, QStringLiteral("m_did"));
    mapped.playlistId = textOf(row, QStringLiteral("m_pid"));
    mapped.playlistTitle = textOf(row, QStringLiteral("m_ptitle"));
    mapped.position = integerOf(row, QStringLiteral("m_pos"));
    rows.push_back(std::move(mapped));
  }
  co_return Result<Rows>::success(std::move(rows));
}

std::unique_ptr<WatchedQuery> UserPlaylistQueries::watchUserPlaylistChanges() {
  // The selected value says nothing about what changed; an emission is only a signal to read
  // again. user_playlists does not occur in the statement, so it has to be listed for renames and
  // revision changes to be noticed.
  SqlStatement select(QStringLiteral("SELECT 1 FROM user_playlist_items LIMIT 1"));
  return db_.watch(std::move(select), {kUserPlaylists, kUserPlaylistItems});
}

QCoro::Task<Result<std::vector<UserPlaylistEntryRow>>> UserPlaylistQueries::getUserPlaylistDetailPage(
    QString playlistId, int limit, std::optional<qint64> afterPosition, std::optional<QString> afterMediaItemId,
    std::optional<QString> search, QueryScope scope) {
  using Rows = std::vector<UserPlaylistEntryRow>;
  // Checked before any SQL is built. The bounds in the message are fixed text and have to be kept
  // in step with the constant.
  if (limit < 1 || limit > kMaxDetailPageLimit) {
    co_return Result<Rows>::failure(argumentError("limit", "must be between 1 and 500", QString::number(limit)));
  }
  // Half a cursor is refused, because the position alone cannot tell entries sharing that position
  // apart.
  if (afterPosition.has_value() != afterMediaItemId.has_value()) {
    co_return Result<Rows>::failure(
        argumentError("afterPosition", "afterPosition and afterMediaItemId must be supplied together"));
  }

  // The placeholders are unnumbered, so conditions and arguments must be added in the same order.
  // The playlist condition always exists and completes the WHERE that detailPageSelect ends with.
  QStringList conditions{QStringLiteral("i.playlist_id = ?")};
  SqlValues args = sqlArgs(playlistId);
  if (const std::optional<QString> pattern = searchPattern(search)) {
    // Either the title or the filename may match, so the pattern is bound twice. COALESCE turns a
    // missing title into empty text, which keeps the comparison from becoming NULL.
    conditions.append(QStringLiteral("(LOWER(COALESCE(d.title, '')) LIKE ? OR LOWER(COALESCE(d.filename, a.filename, "
                                     "'')) LIKE ?)"));
    args.emplace_back(*pattern);
    args.emplace_back(*pattern);
  }
  if (afterPosition) {
    // Continues behind the last row of the previous page. After position 3 and item "m2", the page
    // takes entries at position 3 with an id above "m2", then those at 4 and beyond. The
    // comparison has to mirror the ORDER BY below, or pages would repeat or skip entries.
    conditions.append(QStringLiteral("(i.position > ? OR (i.position = ? AND i.media_item_id > ?))"));
    args.emplace_back(*afterPosition);
    args.emplace_back(*afterPosition);
    args.emplace_back(*afterMediaItemId);
  }
  // The limit is the last placeholder in the text, so it is pushed after all filter values.
  args.emplace_back(limit);
  SqlStatement select(detailPageSelect() + conditions.join(QStringLiteral(" AND ")) +
                          QStringLiteral(" ORDER BY i.position ASC, i.media_item_id ASC LIMIT ?"),
                      std::move(args));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<Rows>(found);
  Rows rows;
  rows.reserve(found.dataOrThrow().rows.size());
  for (const SqlRow& row : found.dataOrThrow().rows) {
    UserPlaylistEntryRow mapped;
    mapped.mediaItemId = textOf(row, QStringLiteral("mid"));
    // Stays absent for an entry without a download; turning it into 0 would look like a real id.
    mapped.downloadId = row.value(QStringLiteral("did")).toInteger();
    mapped.position = integerOf(row, QStringLiteral("pos"));
    mapped.filename = textOf(row, QStringLiteral("fname"));
    mapped.title = optionalTextOf(row, QStringLiteral("dtitle"));
    mapped.thumbnail = optionalTextOf(row, QStringLiteral("thumb"));
    mapped.platform = optionalTextOf(row, QStringLiteral("platform"));
    mapped.durationSeconds = row.value(QStringLiteral("duration")).toInteger();
    mapped.availability = textOf(row, QStringLiteral("availability"));
    rows.push_back(std::move(mapped));
  }
  co_return Result<Rows>::success(std::move(rows));
}

QCoro::Task<Result<std::vector<UserPlaylistSummaryRow>>> UserPlaylistQueries::getUserPlaylistSummaryPage(
    int limit, std::optional<QString> playlistId, std::optional<QString> search,
    std::optional<QDateTime> afterUpdatedAt, std::optional<QString> afterPlaylistId, QueryScope scope) {
  using Rows = std::vector<UserPlaylistSummaryRow>;
  if (limit < 1 || limit > kMaxSummaryPageLimit) {
    co_return Result<Rows>::failure(argumentError("limit", "must be between 1 and 200", QString::number(limit)));
  }
  // Both halves of the cursor are needed, since several playlists can share one updated_at.
  if (afterUpdatedAt.has_value() != afterPlaylistId.has_value()) {
    co_return Result<Rows>::failure(
        argumentError("afterUpdatedAt", "afterUpdatedAt and afterPlaylistId must be supplied together"));
  }

  // No condition is mandatory here, so the list may stay empty and the WHERE keyword is added only
  // when it is needed. Those that are present are combined with AND.
  QStringList conditions;
  SqlValues args;
  if (playlistId) {
    conditions.append(QStringLiteral("p.id = ?"));
    args.emplace_back(*playlistId);
  }
  if (const std::optional<QString> pattern = searchPattern(search)) {
    conditions.append(QStringLiteral("LOWER(p.title) LIKE ?"));
    args.emplace_back(*pattern);
  }
  if (afterUpdatedAt) {
    // The cursor time is converted the same way as the stored column so that the equality can
    // match. Newer playlists come first, so the next page holds earlier times, and among equal
    // times the larger ids. After time 100 and id "b", a playlist "c" at 100 still follows, then
    // those at 99 and below.
    const SqlValue after = toSqlValue(*afterUpdatedAt);
    conditions.append(QStringLiteral("(p.updated_at < ? OR (p.updated_at = ? AND p.id > ?))"));
    args.push_back(after);
    args.push_back(after);
    args.emplace_back(*afterPlaylistId);
  }
  args.emplace_back(limit);
  // The closing space separates the last condition from the "ORDER BY" that summaryPageTail starts
  // with.
  const QString where =
      conditions.isEmpty() ? QString() : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(' ');
  // The filter goes between the two fixed parts and so inside the derived table, where the limit
  // also applies; the figures are computed for the selected playlists only.
  SqlStatement select(summaryPageHead() + where + summaryPageTail(), std::move(args));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<Rows>(found);
  Rows rows;
  rows.reserve(found.dataOrThrow().rows.size());
  for (const SqlRow& row : found.dataOrThrow().rows) {
    UserPlaylistSummaryRow mapped;
    mapped.playlistId = textOf(row, QStringLiteral("pid"));
    mapped.title = textOf(row, QStringLiteral("ptitle"));
    // "prev" is the column alias of the playlist's current revision, not of an earlier one. It is
    // the value to pass as the expected revision of a reorder.
    mapped.revision = integerOf(row, QStringLiteral("prev"));
    // The column holds whole seconds, so changes within the same second tie and are ordered by
    // playlist id.
    mapped.updatedAt = dateTimeFromUnixSeconds(integerOf(row, QStringLiteral("pupdated")));
    mapped.itemCount = integerOf(row, QStringLiteral("item_count"));
    mapped.totalDurationSeconds = integerOf(row, QStringLiteral("total_duration"));
    mapped.primaryThumbnail = optionalTextOf(row, QStringLiteral("thumb_primary"));
    // Absent when fewer than two entries have a thumbnail, because the select skips the first hit.
    mapped.secondaryThumbnail = optionalTextOf(row, QStringLiteral("thumb_secondary"));
    mapped.unavailableCount = integerOf(row, QStringLiteral("unavailable_count"));
    rows.push_back(std::move(mapped));
  }
  co_return Result<Rows>::success(std::move(rows));
}

}  // namespace app::database
