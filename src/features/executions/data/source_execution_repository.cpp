/*
 * Records accepted source executions in the session and item tables and steers each session
 * through its organisation states with guarded updates. An acceptance is validated first; then,
 * inside one transaction, its submission id is looked up, and either the stored rows are compared
 * with it or a new session and its items are inserted. Organisation goes from pending to
 * preparing, then to ready or needs_attention, and a retry leads back to pending. Those steps are
 * conditional UPDATEs, so the changed row count tells a caller whether it won the step. The four
 * parts of the repository share one database and one clock, and two watched queries turn table
 * changes into signals.
 */
#include "features/executions/public/data/source_execution_repository.h"

#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/database/watched_query.h"
#include "core/utils/outside_json.h"
#include "features/executions/data/source_execution_store_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>

#include <nlohmann/json.hpp>

namespace app::executions {

using namespace store;

namespace store {

// Absent, empty, oversized, unparsable and non-object input all give an empty object, so callers
// can look up keys without checking first. They cannot tell these cases from a stored empty
// object.
Json readNotificationState(const std::optional<QString>& stored) {
  if (!stored || stored->isEmpty()) return Json::object();
  const QByteArray bytes = stored->toUtf8();
  // The limit counts UTF-8 bytes, not characters, which is why the text is converted first. It is
  // 65536 bytes inclusive: 40000 two-byte characters make 80000 bytes and are turned away although
  // the string is shorter than the limit.
  if (bytes.size() > 64 * 1024) return Json::object();
  Json state = core::readOutsideOrderedJson(core::outsideJsonText(bytes), nullptr, 8);
  if (state.is_discarded() || !state.is_object()) return Json::object();
  return state;
}

// dump() without arguments gives compact text and throws when a string in the state is not valid
// UTF-8, so members have to be put in as UTF-8.
QString writeNotificationState(const Json& state) { return QString::fromStdString(state.dump()); }

// Returns a copy: a change to the result does not reach `state` until the caller assigns it back
// under the key. A missing key and a member of another type both read as an empty object.
Json objectMember(const Json& state, const char* key) {
  const auto found = state.find(key);
  if (found == state.end() || !found->is_object()) return Json::object();
  return *found;
}

// Keeps absent apart from empty: a stored "" comes back as a present, empty string, while a
// missing key, a null or a number gives nullopt.
std::optional<std::string> stringMember(const Json& state, const char* key) {
  const auto found = state.find(key);
  if (found == state.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The SQL, arguments and scope are taken by value so that they live in the coroutine frame across
// the suspension; `db` is a reference and must outlive the task. Passing the transaction's scope
// makes the read part of that transaction. A failed query comes back as a failure carrying the
// same exception.
QCoro::Task<core::Result<std::vector<SqlRow>>> select(database::AppDatabase& db, QString sql, SqlValues args,
                                                      QueryScope scope) {
  using R = core::Result<std::vector<SqlRow>>;
  auto found = co_await db.customSelect(std::move(sql), std::move(args), std::move(scope));
  if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
  co_return R::success(std::move(found).dataOrThrow().rows);
}

}  // namespace store

namespace {

using R0 = core::Result<void>;

// Has to list each column that sourceSessionMatches reads. Title, thumbnail, uploader and reported
// total are not among them, so a replay that differs from the stored session in these alone still
// counts as the same submission.
QString sessionMatchColumns() {
  return QStringLiteral(
      "id, batch_submission_id, source_kind, source_platform, canonical_source_id, canonical_source_url, source_url, "
      "default_preset_json, accepted_item_count, destination_path, requested_collection_name, "
      "requested_player_playlist_name, selected_video_ids_json");
}

// The item counterpart, read by sourceItemMatches. Two of the columns have no partner in the
// accepted item: flat_metadata_json and last_probe_at are fetched to decide how the rest is
// judged.
QString itemMatchColumns() {
  return QStringLiteral(
      "position, source_platform, canonical_media_id, video_id, raw_url, canonical_url, title, author, thumbnail, "
      "requested_preset_json, trigger_kind, live_status, flat_metadata_json, scheduled_start_at, last_probe_at");
}

// Null, empty and whitespace-only text count alike, so a requested name of "  " does not switch on
// the create flags of a new session.
bool sourceStoreBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// Wraps a conflict code as an exception. Failed validation and a reused submission id both reach
// the caller this way, told apart by the code.
core::ExceptionPtr sourceStoreConflict(const QString& code) {
  return std::make_shared<const SourceExecutionAcceptanceConflict>(code);
}

// Compares the row with what acceptOne would have written for this acceptance, so a default or
// fallback changed there must change here too. Optional fields are compared as optionals: an
// absent value does not equal a present, empty one.
bool sourceSessionMatches(const SqlRow& row, const SourceExecutionAcceptance& acceptance) {
  // The same fallback as in the insert. Without a canonical URL the source URL is stored in both
  // columns; comparing the column with the absent optional instead would turn an identical replay
  // into a conflict.
  const QString canonicalUrl = acceptance.canonicalSourceUrl.value_or(acceptance.sourceUrl);
  const QStringList selected = decodeSelectedIds(textOf(row, "selected_video_ids_json"));
  if (textOr(row, "id") != acceptance.executionId) return false;
  if (textOf(row, "batch_submission_id") != acceptance.batchSubmissionId) return false;
  if (textOf(row, "source_kind") != storedName(acceptance.sourceKind)) return false;
  if (textOf(row, "source_platform") != core::name(acceptance.sourcePlatform)) return false;
  if (textOf(row, "canonical_source_id") != acceptance.canonicalSourceId) return false;
  if (textOf(row, "canonical_source_url") != canonicalUrl) return false;
  if (textOf(row, "source_url") != acceptance.sourceUrl) return false;
  if (textOf(row, "default_preset_json") != acceptance.defaultPresetJson) return false;
  if (intOf(row, "accepted_item_count") != qint64(acceptance.items.size())) return false;
  if (textOf(row, "destination_path") != acceptance.organization.destinationPath) return false;
  if (textOf(row, "requested_collection_name") != acceptance.organization.requestedCollectionName) return false;
  if (textOf(row, "requested_player_playlist_name") != acceptance.organization.requestedPlayerPlaylistName) {
    return false;
  }
  // The size check has to come before the loop, which indexes the accepted items by the position
  // in the stored list. Order counts: stored ids a, b against a replay with b, a is a mismatch.
  if (selected.size() != acceptance.items.size()) return false;
  for (qsizetype at = 0; at < selected.size(); ++at) {
    if (selected[at] != acceptance.items[at].mediaId) return false;
  }
  return true;
}

// Judges one stored item against one accepted item; the caller does the pairing and has already
// compared the counts. Fields fixed at acceptance are checked first, those the live watch may
// rewrite come last.
bool sourceItemMatches(const SqlRow& row, const SourceExecutionAcceptedItem& item) {
  if (intOf(row, "position") != qint64(item.position)) return false;
  if (textOf(row, "source_platform") != core::name(item.platform)) return false;
  // acceptOne writes the media id to both columns, so the fallback to video_id matters for rows
  // whose canonical id is null.
  if (textOf(row, "canonical_media_id").value_or(textOr(row, "video_id")) != item.mediaId) return false;
  if (textOf(row, "raw_url").value_or(textOr(row, "canonical_url")) != item.rawUrl) return false;
  // Mirrors the insert, which stores the raw URL here when the item has no canonical one.
  if (textOf(row, "canonical_url") != item.canonicalUrl.value_or(item.rawUrl)) return false;
  if (textOf(row, "title") != item.title || textOf(row, "author") != item.author) return false;
  if (textOf(row, "thumbnail") != item.thumbnail) return false;
  if (textOf(row, "requested_preset_json") != item.requestedPresetJson) return false;
  // acceptOne inserts NULL into this column, so a row that holds text here cannot be the untouched
  // result of an explicit acceptance.
  if (textOf(row, "flat_metadata_json")) return false;
  // What the live watcher writes once it has looked at an item (its live state, the announced
  // start, the trigger of an admitted stream, the probe times) is bookkeeping, like the item's state:
  // a replay of the acceptance must not turn into a conflict because the watch went on.
  if (intOf(row, "last_probe_at")) return true;
  // Reached only by items without a probe time, whose trigger, live status and start must still
  // equal the accepted values.
  if (textOf(row, "trigger_kind") != storedName(item.triggerKind)) return false;
  if (textOf(row, "live_status") != item.liveStatus) return false;
  return intOf(row, "scheduled_start_at") == storedSeconds(item.scheduledStartAt);
}

}  // namespace

// The clock sits behind a shared pointer, so copies made of this access use the same clock object
// instead of each copying the function.
SourceExecutionTableAccess::SourceExecutionTableAccess(database::AppDatabase& db, Clock clock)
    : db_(db), clock_(std::make_shared<const Clock>(std::move(clock))) {}

// The test asks whether the function holds a target, not whether the pointer is set: calling an
// empty std::function would throw, so the wall clock steps in. Both sources pass through
// toStoredInstant.
QDateTime SourceExecutionTableAccess::now() const {
  return toStoredInstant(*clock_ ? (*clock_)() : QDateTime::currentDateTime());
}

SourceExecutionAcceptances::SourceExecutionAcceptances(SourceExecutionTableAccess access)
    : SourceExecutionTableAccess(std::move(access)) {}

SourceExecutionOrganizationClaims::SourceExecutionOrganizationClaims(SourceExecutionTableAccess access)
    : SourceExecutionTableAccess(std::move(access)) {}

SourceExecutionLiveWatchStore::SourceExecutionLiveWatchStore(SourceExecutionTableAccess access)
    : SourceExecutionTableAccess(std::move(access)) {}

SourceExecutionOutbox::SourceExecutionOutbox(SourceExecutionTableAccess access)
    : SourceExecutionTableAccess(std::move(access)) {}

// Builds one access and delegates, so the clock is wrapped a single time and shared by all four
// bases.
SourceExecutionRepository::SourceExecutionRepository(database::AppDatabase& db, Clock clock)
    : SourceExecutionRepository(SourceExecutionTableAccess(db, std::move(clock))) {}

// Each base gets its own copy of the access, yet all refer to the same database and clock. The own
// `db_` is taken from a named base because a bare `db_` in this initialiser would mean the member
// being initialised. Bases are constructed before members, so the reference is ready by then.
SourceExecutionRepository::SourceExecutionRepository(const SourceExecutionTableAccess& access)
    : SourceExecutionAcceptances(access),
      SourceExecutionOrganizationClaims(access),
      SourceExecutionLiveWatchStore(access),
      SourceExecutionOutbox(access),
      db_(SourceExecutionAcceptances::db_) {}

// Defined here because the header only forward-declares WatchedQuery, and destroying the
// unique_ptr members needs the complete type.
SourceExecutionRepository::~SourceExecutionRepository() = default;

// The qualification is needed: a bare now() would call this method again without end.
QDateTime SourceExecutionRepository::now() const { return SourceExecutionAcceptances::now(); }

// A second call returns at once, since `liveWork_` is already set; otherwise the running queries
// would be replaced. Both queries are connected before either is started, so a first result cannot
// arrive without a listener.
void SourceExecutionRepository::watchChanges() {
  if (liveWork_) return;
  const QStringList executionTables{kSessions, kItems};
  liveWork_ = db_.watch(database::SqlStatement(QStringLiteral(
                            "SELECT COUNT(i.video_id) FROM playlist_execution_items i JOIN playlist_execution_sessions "
                            "s ON s.id = i.execution_id WHERE i.trigger_kind = 'liveWatch'")),
                        executionTables);
  liveWork_->setUsesReadConnection(true);
  // `this` is also the context object, so the connection ends with the repository and the captured
  // pointer is not used after its destruction.
  connect(liveWork_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            if (result.isFailure()) {
              Q_EMIT liveWorkStreamFailed(result.exceptionOrNull()->toString());
              return;
            }
            const auto& rows = result.dataOrThrow().rows;
            // No row or no integer value reads as zero.
            const qint64 count = rows.empty() ? 0 : rows.front().at(0).toInteger().value_or(0);
            // Sent for each successful result, even if the number is unchanged: one live item may
            // have replaced another while the count stayed at 3. Listeners should take it as a
            // hint to look again, not as a difference.
            Q_EMIT liveWorkRevisionChanged(count);
          });
  // Downloads are listed as well, so a change in that table alone also refreshes the active count.
  const QStringList activityTables{kSessions, kItems, kDownloads};
  activeCount_ = db_.watch(
      database::SqlStatement(QStringLiteral("SELECT COUNT(*) FROM (") + activeExecutionIdsSql() + QStringLiteral(")")),
      activityTables);
  activeCount_->setUsesReadConnection(true);
  activeCount_->setKeepsLatest(false);
  connect(activeCount_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            // The tray shows the last known count while a query fails.
            if (result.isFailure()) return;
            const auto& rows = result.dataOrThrow().rows;
            const int count = rows.empty() ? 0 : static_cast<int>(rows.front().at(0).toInteger().value_or(0));
            // Passes on changes only. The first result gets through even when it is 0, because the
            // empty optional equals no number: results 0, 0, 2, 2 send 0 and 2.
            if (lastActiveCount_ == count) return;
            // Stored before the signal goes out, so a directly connected slot that asks for
            // lastActiveExecutionCount() already gets the new number.
            lastActiveCount_ = count;
            Q_EMIT activeExecutionCountChanged(count);
          });
  liveWork_->start();
  activeCount_->start();
}

// ---- acceptance ----

QString SourceExecutionAcceptances::validate(const SourceExecutionAcceptance& acceptance) {
  // The first rule that fails decides the returned code, and an empty string means valid. Trimming
  // serves the blank test alone; the ids are stored as given.
  if (acceptance.executionId.trimmed().isEmpty() || acceptance.submissionId.trimmed().isEmpty()) {
    return QStringLiteral("execution_and_submission_ids_are_required");
  }
  if (acceptance.items.isEmpty()) return QStringLiteral("empty_selection");
  // An identity is platform plus media id, so the same media id may occur twice in a selection if
  // the platforms differ.
  QSet<QPair<QString, QString>> identities;
  QSet<int> positions;
  for (const SourceExecutionAcceptedItem& item : acceptance.items) {
    if (item.mediaId.trimmed().isEmpty() || item.rawUrl.trimmed().isEmpty()) {
      return QStringLiteral("item_identity_and_url_are_required");
    }
    const QPair<QString, QString> identity(core::name(item.platform), item.mediaId);
    if (identities.contains(identity)) return QStringLiteral("duplicate_item_identity");
    identities.insert(identity);
    // Positions must be unique and not negative, but need not be contiguous: 0, 3, 7 passes, while
    // 0, 3, 3 fails.
    if (item.position < 0 || positions.contains(item.position)) {
      return QStringLiteral("invalid_or_duplicate_item_position");
    }
    positions.insert(item.position);
  }
  return {};
}

// The rules for single acceptances run over the whole batch first, so an invalid item anywhere is
// reported ahead of a problem between acceptances.
QString SourceExecutionAcceptances::validateBatch(const QList<SourceExecutionAcceptance>& acceptances) {
  if (acceptances.isEmpty()) return QStringLiteral("empty_batch");
  for (const SourceExecutionAcceptance& acceptance : acceptances) {
    const QString code = validate(acceptance);
    if (!code.isEmpty()) return code;
  }
  QSet<QString> executionIds;
  QSet<QString> submissionIds;
  QSet<QString> batchIds;
  bool blankBatchId = false;
  for (const SourceExecutionAcceptance& acceptance : acceptances) {
    // A repeated submission id must be stopped here: within the shared transaction the second
    // acceptance would find the rows of the first and be taken for a replay or a conflict.
    if (executionIds.contains(acceptance.executionId) || submissionIds.contains(acceptance.submissionId)) {
      return QStringLiteral("duplicate_batch_execution_or_submission_id");
    }
    executionIds.insert(acceptance.executionId);
    submissionIds.insert(acceptance.submissionId);
  }
  for (const SourceExecutionAcceptance& acceptance : acceptances) {
    // A blank id is remembered in a flag because it would otherwise go unnoticed: for "b1" and
    // null the set holds one entry and the size test alone would pass. "b1" and " b1 " count as
    // shared, since the ids are trimmed before they are compared.
    if (sourceStoreBlank(acceptance.batchSubmissionId)) {
      blankBatchId = true;
      continue;
    }
    batchIds.insert(acceptance.batchSubmissionId->trimmed());
  }
  if (blankBatchId || batchIds.size() != 1) return QStringLiteral("batch_submission_id_must_be_shared");
  return {};
}

// Validation comes before the transaction, so a bad request does not take the write lock. The
// lambda captures by reference; that holds because `acceptance` was taken by value into this
// coroutine's frame, which stays alive until the awaited transaction has ended.
SourceExecutionAcceptances::Task<SourceExecutionAcceptanceResult> SourceExecutionAcceptances::acceptExplicit(
    SourceExecutionAcceptance acceptance) {
  using R = core::Result<SourceExecutionAcceptanceResult>;
  const QString code = validate(acceptance);
  if (!code.isEmpty()) co_return R::failure(sourceStoreConflict(code));
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<SourceExecutionAcceptanceResult> {
    co_return co_await acceptOne(acceptance, tx);
  });
}

// Runs acceptOne for each entry inside one shared transaction. Replays and new executions may be
// mixed, as each result carries its own replay flag.
SourceExecutionAcceptances::Task<QList<SourceExecutionAcceptanceResult>>
SourceExecutionAcceptances::acceptExplicitBatch(QList<SourceExecutionAcceptance> acceptances) {
  using R = core::Result<QList<SourceExecutionAcceptanceResult>>;
  const QString code = validateBatch(acceptances);
  if (!code.isEmpty()) co_return R::failure(sourceStoreConflict(code));
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<QList<SourceExecutionAcceptanceResult>> {
    QList<SourceExecutionAcceptanceResult> results;
    results.reserve(acceptances.size());
    for (const SourceExecutionAcceptance& acceptance : acceptances) {
      auto accepted = co_await acceptOne(acceptance, tx);
      // Handing the failure out of the transaction body is what keeps the batch all or nothing: if
      // the second of three acceptances fails, the third is not tried and the first is not kept.
      if (accepted.isFailure()) co_return failureOf<QList<SourceExecutionAcceptanceResult>>(accepted);
      results.append(accepted.dataOrThrow());
    }
    co_return R::success(std::move(results));
  });
}

// Must run inside a transaction, with `tx` passed to every statement, so that no other writer gets
// between the lookup and the insert. The submission id is the idempotency key: an identical replay
// returns the stored id with true, a new execution returns its id with false.
SourceExecutionAcceptances::Task<SourceExecutionAcceptanceResult> SourceExecutionAcceptances::acceptOne(
    const SourceExecutionAcceptance& acceptance, QueryScope tx) {
  using R = core::Result<SourceExecutionAcceptanceResult>;
  // Take the write lock before the first read: another process accepting the same submission at the
  // same moment then waits and finds these rows, instead of failing on a stale snapshot.
  auto locked = co_await db_.customStatement(
      QStringLiteral("UPDATE playlist_execution_sessions SET id = id WHERE 0"), {}, {}, tx);
  if (locked.isFailure()) co_return failureOf<SourceExecutionAcceptanceResult>(locked);

  auto stored = co_await select(db_,
                                QStringLiteral("SELECT ") + sessionMatchColumns() +
                                    QStringLiteral(" FROM playlist_execution_sessions WHERE submission_id = ?1"),
                                database::sqlArgs(acceptance.submissionId), tx);
  if (stored.isFailure()) co_return failureOf<SourceExecutionAcceptanceResult>(stored);
  if (!stored.dataOrThrow().empty()) {
    const SqlRow session = stored.dataOrThrow().front();
    const QString sessionId = textOr(session, "id");
    auto items = co_await select(db_,
                                 QStringLiteral("SELECT ") + itemMatchColumns() +
                                     QStringLiteral(" FROM playlist_execution_items WHERE execution_id = ?1 "
                                                    "ORDER BY position ASC"),
                                 database::sqlArgs(sessionId), tx);
    if (items.isFailure()) co_return failureOf<SourceExecutionAcceptanceResult>(items);
    const std::vector<SqlRow>& rows = items.dataOrThrow();
    // Comparing the counts first keeps the index into `acceptance.items` in range, and `same` ends
    // the loop at the first difference.
    bool same = sourceSessionMatches(session, acceptance) && rows.size() == std::size_t(acceptance.items.size());
    for (std::size_t at = 0; same && at < rows.size(); ++at) {
      same = sourceItemMatches(rows[at], acceptance.items[qsizetype(at)]);
    }
    // Nothing has been written at this point, so the stored execution stays as it was.
    if (!same) co_return R::failure(sourceStoreConflict(QStringLiteral("submission_id_reused_with_different_payload")));
    co_return R::success({sessionId, true});
  }

  // Read once, so the session's created_at and updated_at and those of its items carry the same
  // second.
  const QDateTime at = now();
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  QStringList selected;
  selected.reserve(acceptance.items.size());
  // Kept in item order, because sourceSessionMatches later compares this list with the items index
  // by index.
  for (const SourceExecutionAcceptedItem& item : acceptance.items) selected.append(item.mediaId);
  const SourceExecutionOrganizationRequest& organization = acceptance.organization;
  // The order of these values is the numbering ?1 to ?23 in the statement below. Some are used
  // more than once: ?4 fills both source id columns, ?13, the item count, fills the resolved
  // total, the limit and the accepted count, and ?23 fills both timestamps. Inserting a value in
  // the middle shifts all the numbers after it.
  SqlValues sessionArgs = database::sqlArgs(
      acceptance.executionId, storedName(acceptance.sourceKind), core::name(acceptance.sourcePlatform),
      textValue(acceptance.canonicalSourceId), acceptance.canonicalSourceUrl.value_or(acceptance.sourceUrl),
      acceptance.submissionId, textValue(acceptance.batchSubmissionId), acceptance.sourceUrl, acceptance.title,
      textValue(acceptance.thumbnail), textValue(acceptance.uploader),
      acceptance.reportedTotal ? SqlValue(*acceptance.reportedTotal) : SqlValue(), qint64(acceptance.items.size()),
      encodeSelectedIds(selected), acceptance.defaultPresetJson, !sourceStoreBlank(organization.requestedCollectionName),
      !sourceStoreBlank(organization.requestedPlayerPlaylistName), storedName(acceptance.historyProjection()),
      storedName(acceptance.requestedAction), textValue(organization.destinationPath),
      textValue(organization.requestedCollectionName), textValue(organization.requestedPlayerPlaylistName), nowSeconds);
  // The literals set the starting point: control intent 'run' and organisation 'pending' are what
  // claimOrganizationPreparation looks for.
  database::SqlStatement insertSession(
      QStringLiteral(
          "INSERT INTO playlist_execution_sessions (id, source_kind, source_platform, canonical_source_id, "
          "canonical_source_url, submission_id, batch_submission_id, source_playlist_id, source_url, title, thumbnail, "
          "uploader, reported_total, resolved_total, state, selection_mode, selected_video_ids_json, "
          "default_preset_json, create_folder, create_player_playlist, accepted_item_limit, accepted_item_count, "
          "history_projection, requested_action, control_intent, destination_path, requested_collection_name, "
          "requested_player_playlist_name, organization_state, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6, ?7, ?4, ?8, ?9, ?10, ?11, ?12, ?13, 'preparing', 'explicit', ?14, ?15, ?16, ?17, ?13, ?13, ?18, ?19, "
          "'run', ?20, ?21, ?22, 'pending', ?23, ?23)"),
      std::move(sessionArgs));
  // Names the session table as changed; both queries in watchChanges list it among their tables.
  auto inserted = co_await db_.runInsert(std::move(insertSession),
                                         database::tableUpdates(database::TableUpdate::inserted(kSessions)), tx);
  if (inserted.isFailure()) co_return failureOf<SourceExecutionAcceptanceResult>(inserted);

  std::vector<SqlValues> itemArgs;
  itemArgs.reserve(std::size_t(acceptance.items.size()));
  // Seven days are 604800 seconds: a live item accepted at second 1000 gets next_probe_at 1000 and
  // watch_deadline_at 605800.
  constexpr qint64 kWatchWindowSeconds = 7 * 24 * 3600;
  for (const SourceExecutionAcceptedItem& item : acceptance.items) {
    // Items with another trigger get neither a probe time nor a deadline. For live ones the first
    // probe is set to the acceptance time itself; a later scheduled start does not move it.
    const bool live = item.triggerKind == SourceExecutionTriggerKind::liveWatch;
    itemArgs.push_back(database::sqlArgs(
        acceptance.executionId, item.mediaId, core::name(item.platform), item.rawUrl, item.canonicalUrl.value_or(item.rawUrl),
        qint64(item.position), textValue(item.title), textValue(item.author), textValue(item.thumbnail),
        textValue(item.requestedPresetJson), storedName(item.triggerKind), textValue(item.liveStatus),
        secondsValue(item.scheduledStartAt), live ? SqlValue(nowSeconds) : SqlValue(),
        live ? SqlValue(nowSeconds + kWatchWindowSeconds) : SqlValue(), nowSeconds));
  }
  // One statement with one set of arguments per item. Validation has refused empty selections, so
  // there is at least one set.
  std::vector<database::BatchedStatement> batch;
  batch.emplace_back(
      QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_media_id, source_platform, "
                     "raw_url, canonical_url, position, state, title, author, thumbnail, flat_metadata_json, "
                     "requested_preset_json, trigger_kind, live_status, scheduled_start_at, next_probe_at, "
                     "watch_deadline_at, archive_deadline_at, created_at, updated_at) VALUES (?1, ?2, ?2, ?3, ?4, ?5, "
                     "?6, 'skeleton', ?7, ?8, ?9, NULL, ?10, ?11, ?12, ?13, ?14, ?15, NULL, ?16, ?16)"),
      std::move(itemArgs));
  auto items = co_await db_.runBatch(std::move(batch), database::tableUpdates(database::TableUpdate::inserted(kItems)), tx);
  if (items.isFailure()) co_return failureOf<SourceExecutionAcceptanceResult>(items);
  co_return R::success({acceptance.executionId, false});
}

// ---- organisation claims ----

namespace {

// Callers must bind the execution id as ?1 and can number their own values from ?2. A session that
// has ended, or whose control intent is not 'run', matches no row, so the claim, completion and
// failure steps leave it alone.
QString sourceOrganizationGuard() {
  return QStringLiteral("id = ?1 AND control_intent = 'run' AND state NOT IN (") + terminalSessionStatesSql() +
         QStringLiteral(")");
}

}  // namespace

// Test and change are one statement, so of two callers racing for a pending session one changes a
// row and gets true; the other finds 'preparing', changes none and gets false. False is no error
// and also covers an unknown id or a session held back by the guard.
SourceExecutionOrganizationClaims::Task<bool> SourceExecutionOrganizationClaims::claimOrganizationPreparation(
    QString executionId) {
  auto changed = co_await update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET organization_state = 'preparing', updated_at = ?2 WHERE ") +
          sourceOrganizationGuard() + QStringLiteral(" AND organization_state = 'pending'"),
      database::sqlArgs(executionId, now().toSecsSinceEpoch()),
      database::tableUpdates(database::TableUpdate::updated(kSessions)), {});
  if (changed.isFailure()) co_return failureOf<bool>(changed);
  co_return core::Result<bool>::success(changed.dataOrThrow() == 1);
}

// Works only from 'preparing', so a completion that arrives after a failure returns false and
// leaves the row untouched. All three resolved values are written, replacing earlier ones. The
// session's own `state` is not changed here.
SourceExecutionOrganizationClaims::Task<bool> SourceExecutionOrganizationClaims::completeOrganizationPreparation(
    QString executionId, std::optional<QString> collectionId, std::optional<QString> collectionPath,
    std::optional<QString> playerPlaylistId) {
  auto changed = co_await update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET organization_state = 'ready', resolved_collection_id = ?2, "
                     "resolved_collection_path = ?3, resolved_player_playlist_id = ?4, error_summary = NULL, "
                     "updated_at = ?5 WHERE ") +
          sourceOrganizationGuard() + QStringLiteral(" AND organization_state = 'preparing'"),
      database::sqlArgs(executionId, textValue(collectionId), textValue(collectionPath), textValue(playerPlaylistId),
                        now().toSecsSinceEpoch()),
      database::tableUpdates(database::TableUpdate::updated(kSessions)), {});
  if (changed.isFailure()) co_return failureOf<bool>(changed);
  co_return core::Result<bool>::success(changed.dataOrThrow() == 1);
}

SourceExecutionOrganizationClaims::Task<bool> SourceExecutionOrganizationClaims::failOrganizationPreparation(
    QString executionId, QString errorCode) {
  // Checked before the database is touched, so a session is not marked as failed without a reason
  // in error_summary.
  if (errorCode.trimmed().isEmpty()) {
    co_return core::Result<bool>::failure(
        database::ArgumentError(QStringLiteral("errorCode"), QStringLiteral("must not be blank")));
  }
  // A single reading gives terminal_at and updated_at the same value.
  const qint64 at = now().toSecsSinceEpoch();
  auto changed = co_await update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET state = 'needs_attention', organization_state = "
                     "'needs_attention', error_summary = ?2, terminal_at = ?3, updated_at = ?3 WHERE ") +
          sourceOrganizationGuard() + QStringLiteral(" AND organization_state = 'preparing'"),
      database::sqlArgs(executionId, errorCode, at), database::tableUpdates(database::TableUpdate::updated(kSessions)),
      {});
  if (changed.isFailure()) co_return failureOf<bool>(changed);
  co_return core::Result<bool>::success(changed.dataOrThrow() == 1);
}

// Accepts only sessions in which both the state and the organisation need attention; one whose
// organisation is 'ready' stays as it is. It resets to 'pending' and does not claim, so
// claimOrganizationPreparation has to follow. Clearing the notification state drops what was
// recorded there for the failed attempt.
SourceExecutionOrganizationClaims::Task<bool> SourceExecutionOrganizationClaims::retryOrganizationPreparation(
    QString executionId, std::optional<std::optional<QString>> destinationPath) {
  // The outer optional says whether to replace, the inner one with what: nullopt keeps the stored
  // path, a present but empty inner value clears it, and a path overwrites it. The value bound as
  // ?3 when keeping is ignored by the CASE.
  const bool replace = destinationPath.has_value();
  auto changed = co_await update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET state = 'preparing', organization_state = 'pending', "
                     "destination_path = CASE WHEN ?2 THEN ?3 ELSE destination_path END, notification_state_json = "
                     "NULL, error_summary = NULL, terminal_at = NULL, updated_at = ?4 WHERE id = ?1 AND state = "
                     "'needs_attention' AND control_intent = 'run' AND organization_state = 'needs_attention'"),
      database::sqlArgs(executionId, replace, replace ? textValue(*destinationPath) : SqlValue(),
                        now().toSecsSinceEpoch()),
      database::tableUpdates(database::TableUpdate::updated(kSessions)), {});
  if (changed.isFailure()) co_return failureOf<bool>(changed);
  co_return core::Result<bool>::success(changed.dataOrThrow() == 1);
}

// ---- control ----

SourceExecutionRepository::Task<void> SourceExecutionRepository::setControlIntent(
    QString executionId, work::SourceExecutionControlIntent intent) {
  // Unlike the claims, this has no condition on the state and does not look at the number of
  // changed rows, so an unknown id also reports success. An intent other than 'run' makes the
  // claim, completion, failure and retry updates match nothing until 'run' is set again.
  auto changed = co_await update(
      db_, QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = ?2, updated_at = ?3 WHERE id = ?1"),
      database::sqlArgs(executionId, work::sourceExecutionControlIntentName(intent), now().toSecsSinceEpoch()),
      database::tableUpdates(database::TableUpdate::updated(kSessions)), {});
  if (changed.isFailure()) co_return failureOf<void>(changed);
  co_return R0::success();
}

}  // namespace app::executions
