/*
 * Builds the schema of a new file in one pass and brings an older file forward one version at a
 * time. An upgrade turns each version number into a list of actions, and a runner awaits them in
 * order, stopping at the first failure, which travels back unchanged to the caller. Creation takes
 * no part in those lists: it makes the tables, then the index sets, then the infrastructure and
 * rows that need both. The two paths meet in the shared index and data steps, so a change to one
 * path usually needs its counterpart in the other.
 */
#include "core/database/migrations/schema_upgrade.h"

#include "core/database/migrations/data_steps.h"
#include "core/database/migrations/schema_indexes.h"
#include "core/database/migrations/schema_steps.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "database/generated_app_database.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace app::database {

using core::Result;

namespace {

// One action of an upgrade step.
struct StepAction {
  // The kind decides which fields the runner reads: addColumn takes label, table and column,
  // createTable takes label and table, and custom takes only `run`. The rest stay empty.
  enum class Kind { addColumn, createTable, custom };
  Kind kind = Kind::custom;
  QString label;
  QString table;
  QString column;
  // Set for custom actions only; calling an empty std::function throws std::bad_function_call, so
  // a custom action must carry a callable.
  std::function<QCoro::Task<Result<void>>(GeneratedAppDatabase&, QueryScope)> run;
};

// The column's type and default are not given here: they come from its present definition when the
// action runs. The column must therefore still be part of that definition, even for a very old
// step.
StepAction add(const char* label, const char* table, const char* column) {
  return {StepAction::Kind::addColumn, QString::fromLatin1(label), QString::fromLatin1(table),
          QString::fromLatin1(column), {}};
}

// The table is made in its present shape, not in the shape it had at that version. Upgrading from
// 4, step 5 creates subscribed_channels with is_paused already in it, and step 40 then finds the
// column there and only costs a warning.
StepAction create(const char* label, const char* table) {
  return {StepAction::Kind::createTable, QString::fromLatin1(label), QString::fromLatin1(table), {}, {}};
}

StepAction custom(std::function<QCoro::Task<Result<void>>(GeneratedAppDatabase&, QueryScope)> run) {
  return {StepAction::Kind::custom, {}, {}, {}, std::move(run)};
}

// Runs the actions only when `table` exists.
StepAction whenTableExists(const char* table, std::vector<StepAction> actions);

// The list is held by reference across every co_await, so the caller has to keep it alive until
// the task ends. Both callers do so by awaiting the task while their own frame holds the list. An
// empty list succeeds at once.
QCoro::Task<Result<void>> runActions(GeneratedAppDatabase& db, QueryScope scope, const std::vector<StepAction>& actions) {
  for (const StepAction& action : actions) {
    Result<void> done = Result<void>::success();
    switch (action.kind) {
      case StepAction::Kind::addColumn:
        done = co_await addColumnFromDefinition(db, scope, action.label, action.table, action.column);
        break;
      case StepAction::Kind::createTable:
        done = co_await createWholeTable(db, scope, action.label, action.table);
        break;
      case StepAction::Kind::custom:
        done = co_await action.run(db, scope);
        break;
    }
    // Later actions may depend on this one, such as an index on a table just created, so the rest
    // of the list is not tried.
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

StepAction whenTableExists(const char* table, std::vector<StepAction> actions) {
  const QString name = QString::fromLatin1(table);
  // std::function copies its closure, and the braced lists in upgradeStep copy their actions, so
  // the nested list sits behind a shared pointer: a copy adds an owner instead of duplicating the
  // list.
  auto shared = std::make_shared<std::vector<StepAction>>(std::move(actions));
  return custom([name, shared](GeneratedAppDatabase& db, QueryScope scope) -> QCoro::Task<Result<void>> {
    // Copied into the frame: the closure may go before the coroutine finishes.
    const QString table = name;
    // This second owner lives in the coroutine frame and keeps the list alive while runActions
    // walks it by reference.
    const auto steps = shared;
    auto exists = co_await db.tableExists(table, scope);
    if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
    // An absent table counts as success, so the upgrade goes on to the next action instead of
    // failing on an ALTER TABLE.
    if (!exists.dataOrThrow()) co_return Result<void>::success();
    co_return co_await runActions(db, scope, *steps);
  });
}

// The media identity must exist before any other step: later steps and the queries rely on it.
QCoro::Task<Result<void>> mediaIdentityPreStep(GeneratedAppDatabase& db, QueryScope scope) {
  auto items = co_await createWholeTable(db, scope, QStringLiteral("v28.mediaItems"), QStringLiteral("media_items"));
  if (items.isFailure()) co_return items;
  auto assets =
      co_await createWholeTable(db, scope, QStringLiteral("v28.physicalAssets"), QStringLiteral("physical_assets"));
  if (assets.isFailure()) co_return assets;
  // The statement below is raw and bypasses the wrapper, so a second run would fail on a duplicate
  // column. Asking first is what makes this part repeatable after an upgrade that stopped later
  // on.
  auto keyed = co_await db.hasColumn(QStringLiteral("downloads"), QStringLiteral("media_item_id"), scope);
  if (keyed.isFailure()) co_return Result<void>::failure(keyed.exceptionOrNull());
  if (!keyed.dataOrThrow()) {
    // Uniqueness comes from the index of step 28: ADD COLUMN cannot carry UNIQUE.
    auto added =
        co_await runSchemaStatement(db, scope, QStringLiteral("ALTER TABLE downloads ADD COLUMN media_item_id TEXT NULL"));
    if (added.isFailure()) co_return added;
  }
  // No check is needed for this column, because the wrapper accepts one that is already present.
  co_return co_await addColumnFromDefinition(db, scope, QStringLiteral("v28.historyVisible"),
                                             QStringLiteral("downloads"), QStringLiteral("history_visible"));
}

// The list for reaching `version` from the one before it. Order within a list matters: columns and
// tables come first, then the indexes over them, then the steps that fill or convert data. A
// number without a case, 43 for instance, gives an empty list, and the upgrade passes over it.
std::vector<StepAction> upgradeStep(int version) {
  switch (version) {
    case 2: return {add("v2.thumbnail", "downloads", "thumbnail")};
    case 3: return {add("v3.platform", "downloads", "platform")};
    case 4:
      return {add("v4.title", "downloads", "title"),
              add("v4.description", "downloads", "description"),
              add("v4.uploader", "downloads", "uploader"),
              add("v4.duration", "downloads", "duration"),
              add("v4.viewCount", "downloads", "view_count"),
              add("v4.uploadDate", "downloads", "upload_date"),
              add("v4.downloadMethod", "downloads", "download_method"),
              custom([](GeneratedAppDatabase& db, QueryScope scope) {
                // Has to follow the action that adds download_method, since the statement reads
                // and writes that column. A repeat is harmless to rows already converted, as they
                // no longer hold 'unknown'. The lambda captures nothing and hands back the task
                // itself, so no closure has to outlive it.
                return runSchemaStatement(
                    db, std::move(scope),
                    QStringLiteral("UPDATE downloads SET download_method = 'api' WHERE download_method = 'unknown'"));
              })};
    case 5: return {create("v5.subscribedChannels", "subscribed_channels")};
    case 6: return {add("v6.qualityLabel", "downloads", "quality_label")};
    case 7: return {add("v7.chaptersJson", "downloads", "chapters_json")};
    case 8: return {add("v8.userNote", "downloads", "user_note")};
    case 9: return {create("v9.downloadTags", "download_tags")};
    case 10: return {add("v10.isWatched", "downloads", "is_watched")};
    case 11: return {add("v11.scheduledAt", "downloads", "scheduled_at")};
    case 12: return {add("v12.queuePosition", "downloads", "queue_position")};
    case 13: return {add("v13.sourceUrl", "downloads", "source_url")};
    case 14: return {add("v14.priority", "downloads", "priority")};
    case 15: return {add("v15.recurrenceRuleJson", "downloads", "recurrence_rule_json")};
    case 16: return {add("v16.tempDirPath", "downloads", "temp_dir_path")};
    case 17: return {custom(createV17Indexes)};
    case 18: return {create("v18.conversionJobs", "conversion_jobs")};
    case 19:
      return {add("v19.playlistId", "downloads", "playlist_id"), add("v19.playlistTitle", "downloads", "playlist_title"),
              add("v19.playlistIndex", "downloads", "playlist_index")};
    case 20:
      return {create("v20.userPlaylists", "user_playlists"), create("v20.userPlaylistItems", "user_playlist_items")};
    case 21:
      return {add("v21.sectionStartMs", "downloads", "section_start_ms"),
              add("v21.sectionEndMs", "downloads", "section_end_ms")};
    case 22:
      return {add("v22.browserIntentId", "downloads", "browser_intent_id"),
              create("v22.browserIntentJournalEntries", "browser_intent_journal_entries"), custom(createV22Indexes)};
    case 23:
      return {add("v23.isVaulted", "downloads", "is_vaulted"), create("v23.vaultItems", "vault_items"),
              create("v23.vaultObjects", "vault_objects"), create("v23.vaultOperations", "vault_operations"),
              custom(createV23Indexes)};
    case 24: return {create("v24.downloadEngineLinks", "download_engine_links")};
    case 25: return {add("v25.executionPlanJson", "downloads", "execution_plan_json")};
    case 26:
      // The lock row comes last because its table is created earlier in this same list.
      return {create("v26.vaultCapacityReservations", "vault_capacity_reservations"),
              create("v26.vaultCapacityLocks", "vault_capacity_locks"), custom(createV26Indexes),
              custom(ensureVaultCapacityLockRow)};
    case 27:
      // The four source columns and the three tables precede the indexes, and the backfill runs at
      // the end, when all of them exist.
      return {add("v27.sourceKind", "downloads", "source_kind"),
              add("v27.sourceId", "downloads", "source_id"),
              add("v27.sourceSelectionId", "downloads", "source_selection_id"),
              add("v27.sourceCollectionUrl", "downloads", "source_collection_url"),
              create("v27.libraryCollections", "library_collections"),
              create("v27.libraryCollectionAssignments", "library_collection_assignments"),
              create("v27.libraryFileOperations", "library_file_operations"),
              custom(createV27Indexes),
              custom(backfillV27SourceIdentity)};
    // By this point mediaIdentityPreStep has run in the same upgrade: its condition holds exactly
    // when the loop reaches 28.
    case 28: return {custom(migrateV28)};
    case 29: return {whenTableExists("user_playlists", {add("v29.userPlaylistsRevision", "user_playlists", "revision")})};
    case 30: return {custom(migrateV30VaultPrivacy)};
    case 31:
      return {create("v31.mediaAnnotations", "media_annotations"), create("v31.mediaTags", "media_tags"),
              custom(migrateV31MediaAnnotations)};
    case 32: return {create("v32.libraryMediaMetadata", "library_media_metadata")};
    case 33:
      return {create("v33.playlistExecutionSessions", "playlist_execution_sessions"),
              create("v33.playlistExecutionItems", "playlist_execution_items"), custom(createV33Indexes)};
    case 34: return {custom(migrateV34LibraryTimestampStorage)};
    case 35: return {custom(migrateV35SourceExecutions), custom(createV35Indexes)};
    case 36:
      // Step 33 creates this table from its present definition, so an upgrade from below 33
      // already has the column here; one from 33, 34 or 35 gains it now.
      return {add("v36.batchSubmissionId", "playlist_execution_sessions", "batch_submission_id"),
              custom(createV36Indexes)};
    case 37: return {custom(baselineV37SourceExecutionNotifications)};
    case 38:
      return {add("v38.playlistExecutionItemDownloadIds", "playlist_execution_items", "download_ids_json")};
    case 39:
      return {whenTableExists("downloads", {add("v39.localThumbnailPath", "downloads", "local_thumbnail_path")})};
    case 40:
      // Only the column additions depend on subscribed_channels. The new table and the indexes
      // after it are made whether or not that table exists.
      return {whenTableExists(
                  "subscribed_channels",
                  {add("v40.subscribedChannels.isPaused", "subscribed_channels", "is_paused"),
                   add("v40.subscribedChannels.watchMode", "subscribed_channels", "watch_mode"),
                   add("v40.subscribedChannels.autoDownloadLookbackHours", "subscribed_channels",
                       "auto_download_lookback_hours"),
                   add("v40.subscribedChannels.autoDownloadOptionsJson", "subscribed_channels",
                       "auto_download_options_json"),
                   add("v40.subscribedChannels.autoDownloadEnabledAt", "subscribed_channels",
                       "auto_download_enabled_at"),
                   add("v40.subscribedChannels.lastSuccessfulCheck", "subscribed_channels", "last_successful_check"),
                   add("v40.subscribedChannels.nextCheckAt", "subscribed_channels", "next_check_at"),
                   add("v40.subscribedChannels.consecutiveFailureCount", "subscribed_channels",
                       "consecutive_failure_count"),
                   add("v40.subscribedChannels.lastCheckErrorCode", "subscribed_channels", "last_check_error_code")}),
              create("v40.subscriptionDiscoveredItems", "subscription_discovered_items"), custom(createV40Indexes)};
    case 41: return {custom(createV41Indexes)};
    case 42:
      return {create("v42.downloadHistoryRevisions", "download_history_revisions"),
              custom(ensureV42DownloadHistoryRevisionInfrastructure)};
    case 44: return {custom(rebuildDownloadHistoryIndexes)};
    // Runs the step 42 function once more, so files already at 42, 43 or 44 pass through its
    // present form too; an upgrade from below 42 calls it twice.
    case 45: return {custom(ensureV42DownloadHistoryRevisionInfrastructure), custom(createV45Indexes)};
    case 46:
      return {create("v46.downloadHistoryGroupNames", "download_history_group_names"),
              custom(ensureDownloadHistoryGroupNames), custom(fillDownloadHistoryGroupNames)};
    default: return {};
  }
}

}  // namespace

QCoro::Task<Result<void>> createSchema(GeneratedAppDatabase& db, QueryScope scope) {
  // Tables come first because every later call builds on them.
  auto tables = co_await db.createAllTables(scope);
  if (tables.isFailure()) co_return tables;
  using IndexSet = QCoro::Task<Result<void>> (*)(GeneratedAppDatabase&, QueryScope);
  // Holds each index set that upgradeStep uses, so a new file ends up with the same indexes as an
  // upgraded one. A set added to a step belongs here as well, with the array size raised to match:
  // a size larger than the list leaves a null pointer that the loop would call.
  static const std::array<IndexSet, 11> indexSets{createV17Indexes, createV22Indexes, createV23Indexes,
                                                  createV26Indexes, createV27Indexes, createV33Indexes,
                                                  createV35Indexes, createV36Indexes, createV40Indexes,
                                                  createV41Indexes, createV45Indexes};
  for (IndexSet set : indexSets) {
    auto done = co_await set(db, scope);
    if (done.isFailure()) co_return done;
  }
  auto history = co_await ensureV42DownloadHistoryRevisionInfrastructure(db, scope);
  if (history.isFailure()) co_return history;
  auto names = co_await ensureDownloadHistoryGroupNames(db, scope);
  if (names.isFailure()) co_return names;
  // The upgrade path adds this row in step 26; a new file never runs that step, so it is added
  // here.
  co_return co_await ensureVaultCapacityLockRow(db, scope);
}

// The version reached is not written here. If an upgrade from 26 to 46 fails in step 33, a repeat
// with the same `from` starts again at 27 and goes through the finished steps a second time.
QCoro::Task<Result<void>> upgradeSchema(GeneratedAppDatabase& db, QueryScope scope, int from, int to) {
  // True exactly when the loop below will include step 28. From 20 to 46 the pre-step runs even
  // before step 21; from 28 to 46, or from 10 to 20, it is left out.
  if (from <= 27 && to >= 28) {
    auto pre = co_await mediaIdentityPreStep(db, scope);
    if (pre.isFailure()) co_return pre;
  }
  // Version 1 has no step, so a `from` of 0 or 1 starts at 2. With `from` equal to `to` the loop
  // body never runs and the result is success.
  for (int version = std::max(from + 1, 2); version <= to; ++version) {
    const std::vector<StepAction> actions = upgradeStep(version);
    auto done = co_await runActions(db, scope, actions);
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

}  // namespace app::database
