/*
 * Checks the generated table descriptions against literal expectations, without opening a
 * database. Most tests build a DescribedDatabase, take table objects from it and compare the SQL
 * text, names, keys, defaults and constraints they report. Two table-driven tests look up schema
 * entities and compare them with lists of expected values, and the last test expands delete and
 * update notices through the references between tables. A schema change has to be repeated here,
 * sometimes in several places: a new column can alter a statement, a column count and a list of
 * fields.
 */
#include "core/database/schema/table_info.h"
#include "database/generated_app_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace app::database {
namespace {

// The names keep the order of the given columns, so comparing the result with a QStringList checks
// order as well as content. They are field names such as savePath, not SQL names such as
// save_path.
QStringList fieldNames(const std::vector<const GeneratedColumn*>& columns) {
  QStringList names;
  for (const GeneratedColumn* column : columns) names << column->fieldName();
  return names;
}

// Collects the columns an insert has to supply, in column order. For downloads that gives url,
// filename, savePath and status: id is NOT NULL too but is generated by AUTOINCREMENT, and
// total_bytes has a default, so neither is listed.
QStringList requiredFields(const TableInfo& table) {
  QStringList names;
  for (const GeneratedColumn* column : table.columns()) {
    if (column->isRequiredOnInsert()) names << column->fieldName();
  }
  return names;
}

// A database object that never opens: the table objects need one to be attached to.
class DescribedDatabase final : public GeneratedAppDatabase {
public:
  // A null executor is enough because the tests read only descriptions and propagation rules; a
  // test that ran a query would need a real one.
  DescribedDatabase() : GeneratedAppDatabase(nullptr) {}
  int schemaVersion() const override { return 1; }
};

// Some statements are compared whole, so a change in spacing, quoting, column order or a default
// breaks them. For other tables just the tail or one column definition is compared, and the rest
// of their text is not covered here.
TEST(TableDescriptionTest, CreateStatementsAreExact) {
  DescribedDatabase db;
  EXPECT_EQ(
      db.appSettings().createStatement(),
      QStringLiteral("CREATE TABLE IF NOT EXISTS \"app_settings\" (\"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL, "
                     "PRIMARY KEY (\"key\"));"));

  // The default expression for time columns, put in place of %1 below. One arg() call replaces
  // every %1, so it fills both created_at and updated_at of downloads. The %s inside it is no
  // place marker for arg(), since those are a percent sign followed by digits.
  const QString now = QStringLiteral("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))");
  EXPECT_EQ(
      db.downloads().createStatement(),
      QStringLiteral(
          "CREATE TABLE IF NOT EXISTS \"downloads\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
          "\"url\" TEXT NOT NULL, \"filename\" TEXT NOT NULL, \"save_path\" TEXT NOT NULL, \"status\" TEXT NOT NULL, "
          "\"total_bytes\" INTEGER NOT NULL DEFAULT 0, \"downloaded_bytes\" INTEGER NOT NULL DEFAULT 0, "
          "\"speed\" INTEGER NOT NULL DEFAULT 0, \"thumbnail\" TEXT NULL, \"local_thumbnail_path\" TEXT NULL, "
          "\"platform\" TEXT NOT NULL DEFAULT 'unknown', \"created_at\" INTEGER NOT NULL DEFAULT %1, "
          "\"updated_at\" INTEGER NOT NULL DEFAULT %1, \"error_message\" TEXT NULL, "
          "\"retry_count\" INTEGER NOT NULL DEFAULT 0, \"title\" TEXT NULL, \"description\" TEXT NULL, "
          "\"uploader\" TEXT NULL, \"duration\" INTEGER NULL, \"view_count\" INTEGER NULL, \"upload_date\" TEXT NULL, "
          "\"download_method\" TEXT NOT NULL DEFAULT 'unknown', \"quality_label\" TEXT NULL, "
          "\"chapters_json\" TEXT NULL, \"user_note\" TEXT NOT NULL DEFAULT '', "
          "\"is_watched\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_watched\" IN (0, 1)), \"scheduled_at\" INTEGER NULL, "
          "\"queue_position\" INTEGER NULL, \"source_url\" TEXT NOT NULL DEFAULT '', "
          "\"priority\" INTEGER NOT NULL DEFAULT 0, \"recurrence_rule_json\" TEXT NULL, \"temp_dir_path\" TEXT NULL, "
          "\"playlist_id\" TEXT NULL, \"playlist_title\" TEXT NULL, \"playlist_index\" INTEGER NULL, "
          "\"section_start_ms\" INTEGER NULL, \"section_end_ms\" INTEGER NULL, \"browser_intent_id\" TEXT NULL, "
          "\"is_vaulted\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_vaulted\" IN (0, 1)), "
          "\"execution_plan_json\" TEXT NULL, \"source_kind\" TEXT NULL, \"source_id\" TEXT NULL, "
          "\"source_selection_id\" TEXT NULL, \"source_collection_url\" TEXT NULL, \"media_item_id\" TEXT NULL UNIQUE, "
          "\"history_visible\" INTEGER NOT NULL DEFAULT 1 CHECK (\"history_visible\" IN (0, 1)));")
          .arg(now));

  // Table-level clauses in their order: primary key, unique keys, custom constraints.
  EXPECT_EQ(
      db.downloadHistoryRevisions().createStatement(),
      QStringLiteral("CREATE TABLE IF NOT EXISTS \"download_history_revisions\" (\"id\" INTEGER NOT NULL DEFAULT 1, "
                     "\"membership\" INTEGER NOT NULL DEFAULT 0, \"lifecycle\" INTEGER NOT NULL DEFAULT 0, "
                     "\"metadata\" INTEGER NOT NULL DEFAULT 0, \"updated_at\" INTEGER NOT NULL DEFAULT %1, "
                     "PRIMARY KEY (\"id\"), CHECK (id = 1));")
          .arg(now));
  // Only the tail is compared, which holds the table-level clauses. The custom constraint appears
  // with its column names unquoted, exactly as customConstraints() returns it, while the primary
  // key names are quoted. The whole statement is printed on failure.
  const QString items = db.playlistExecutionItems().createStatement();
  EXPECT_TRUE(
      items.endsWith(QStringLiteral("PRIMARY KEY (\"execution_id\", \"video_id\"), UNIQUE (execution_id, position));")))
      << items.toStdString();
  // A unique key declared through columns is written with quoted names, unlike the custom UNIQUE
  // clause above. It follows the last column directly, so this table has no table-level PRIMARY
  // KEY clause.
  const QString discovered = db.subscriptionDiscoveredItems().createStatement();
  EXPECT_TRUE(discovered.endsWith(
      QStringLiteral("\"updated_at\" INTEGER NOT NULL DEFAULT %1, UNIQUE (\"subscription_id\", \"remote_media_id\"));")
          .arg(now)))
      << discovered.toStdString();
  // Here id has neither a default nor AUTOINCREMENT, yet an insert may leave it out: SQLite makes
  // a single INTEGER primary key an alias of the rowid and fills it in. That is why this table has
  // no required columns in the family test below.
  EXPECT_EQ(db.vaultCapacityLocks().createStatement(),
            QStringLiteral("CREATE TABLE IF NOT EXISTS \"vault_capacity_locks\" (\"id\" INTEGER NOT NULL, "
                           "\"revision\" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (\"id\"));"));
  // The trailing comma and space are part of the match, so the definition must end right after the
  // default. The real default has to be written as 0.0, not 0.
  EXPECT_TRUE(
      db.conversionJobs().createStatement().contains(QStringLiteral("\"progress\" REAL NOT NULL DEFAULT 0.0, ")));
  EXPECT_TRUE(db.vaultItems().createStatement().contains(QStringLiteral("\"encrypted_metadata\" BLOB NOT NULL, ")));
  // Column-level clauses have a fixed order too: nullability, then UNIQUE, then the reference with
  // its delete action.
  EXPECT_TRUE(db.physicalAssets().createStatement().contains(
      QStringLiteral("\"media_item_id\" TEXT NOT NULL UNIQUE REFERENCES media_items (id) ON DELETE CASCADE, ")));
}

// Builds a one-column table by hand, with no database attached, because creating a definition
// needs just the spec. The quote in it's must come out doubled, as 'it''s'; a single one would end
// the SQL literal after "it".
TEST(TableDescriptionTest, TextDefaultsDoubleTheirQuotes) {
  TableSpec spec;
  spec.name = QStringLiteral("notes");
  spec.columns.push_back({QStringLiteral("body"), QStringLiteral("body"), ColumnType::text, false,
                          ColumnDefault::of(SqlValue(QStringLiteral("it's"))), std::nullopt, false, false});
  // The key is given as positions in spec.columns, so 0 means body. It does not show up in the
  // column's own definition below, which has no PRIMARY KEY text.
  spec.primaryKey = {0};
  const TableInfo table(spec, nullptr);
  EXPECT_EQ(table.columns().front()->definition(), QStringLiteral("\"body\" TEXT NOT NULL DEFAULT 'it''s'"));
}

// One expected table description. The cases fill the members by position, so a member that is
// added or moved here must be added or moved in every case.
struct FamilyCase {
  const char* table;
  const char* tableClass;
  const char* rowClass;
  const char* companionClass;  // "" when the table has none
  // Counts all columns, nullable ones included; the 46 of downloads can be counted off in its
  // CREATE statement above.
  std::size_t columns;
  // Expected hasImplicitRowId(). It is false where the key is a single column that an insert may
  // leave out, as with id in downloads, and true where the key must be supplied, as with the text
  // key of app_settings or the two-column key of media_tags.
  bool rowid;
  // Field names in column order, as requiredFields() returns them; empty when an insert may leave
  // out every column.
  QStringList required;
  // Field names in key order; two entries stand for a composite key.
  QStringList primaryKey;
};

// Cases are matched to the schema entities by index, not by name, so they must stand in the order
// of allSchemaEntities(). A table inserted in the middle needs its case at the same position, or
// the cases after it are compared with the wrong tables.
TEST(TableDescriptionTest, EveryTableHasItsClassesColumnsKeysAndRequiredColumns) {
  const std::vector<FamilyCase> cases = {
      {"downloads",
       "DownloadsTable",
       "Download",
       "DownloadsCompanion",
       46,
       false,
       {"url", "filename", "savePath", "status"},
       {"id"}},
      {"media_items", "MediaItemsTable", "MediaItemRow", "MediaItemsCompanion", 3, true, {"id"}, {"id"}},
      {"physical_assets",
       "PhysicalAssetsTable",
       "PhysicalAssetRow",
       "PhysicalAssetsCompanion",
       8,
       true,
       {"id", "mediaItemId", "path", "filename"},
       {"id"}},
      {"media_annotations",
       "MediaAnnotationsTable",
       "MediaAnnotationRow",
       "MediaAnnotationsCompanion",
       3,
       true,
       {"mediaItemId"},
       {"mediaItemId"}},
      {"media_tags",
       "MediaTagsTable",
       "MediaTagRow",
       "MediaTagsCompanion",
       3,
       true,
       {"mediaItemId", "tag"},
       {"mediaItemId", "tag"}},
      {"library_media_metadata",
       "LibraryMediaMetadataTable",
       "LibraryMediaMetadataRow",
       "LibraryMediaMetadataCompanion",
       15,
       true,
       {"mediaItemId", "normalizedPath", "sizeBytes", "modifiedMillis", "mediaType"},
       {"mediaItemId"}},
      {"app_settings", "AppSettingsTable", "AppSetting", "", 2, true, {"key", "value"}, {"key"}},
      {"subscribed_channels",
       "SubscribedChannelsTable",
       "SubscribedChannelRow",
       "SubscribedChannelsCompanion",
       24,
       false,
       {"channelId", "channelName", "webpageUrl"},
       {"id"}},
      {"subscription_discovered_items",
       "SubscriptionDiscoveredItemsTable",
       "SubscriptionDiscoveredItemRow",
       "SubscriptionDiscoveredItemsCompanion",
       16,
       false,
       {"subscriptionId", "remoteMediaId", "sourceUrl", "title"},
       {"id"}},
      {"download_tags",
       "DownloadTagsTable",
       "DownloadTag",
       "DownloadTagsCompanion",
       4,
       false,
       {"downloadId", "tag"},
       {"id"}},
      {"conversion_jobs",
       "ConversionJobsTable",
       "ConversionJobRow",
       "ConversionJobsCompanion",
       17,
       true,
       {"id", "inputPath", "outputPath", "inputFilename", "outputFilename", "status", "configJson", "createdAt"},
       {"id"}},
      {"user_playlists",
       "UserPlaylistsTable",
       "UserPlaylist",
       "UserPlaylistsCompanion",
       5,
       true,
       {"id", "title"},
       {"id"}},
      {"user_playlist_items",
       "UserPlaylistItemsTable",
       "UserPlaylistItem",
       "UserPlaylistItemsCompanion",
       5,
       true,
       {"playlistId", "mediaItemId", "position"},
       {"playlistId", "mediaItemId"}},
      {"library_collections",
       "LibraryCollectionsTable",
       "LibraryCollectionRow",
       "LibraryCollectionsCompanion",
       7,
       true,
       {"id", "name", "nameKey"},
       {"id"}},
      {"library_collection_assignments",
       "LibraryCollectionAssignmentsTable",
       "LibraryCollectionAssignmentRow",
       "LibraryCollectionAssignmentsCompanion",
       5,
       true,
       {"mediaItemId", "collectionId"},
       {"mediaItemId"}},
      {"library_file_operations",
       "LibraryFileOperationsTable",
       "LibraryFileOperationRow",
       "LibraryFileOperationsCompanion",
       9,
       true,
       {"id", "kind", "phase"},
       {"id"}},
      {"playlist_execution_sessions",
       "PlaylistExecutionSessionsTable",
       "PlaylistExecutionSessionRow",
       "PlaylistExecutionSessionsCompanion",
       42,
       true,
       {"id", "sourceUrl", "title", "state", "selectionMode", "defaultPresetJson"},
       {"id"}},
      {"playlist_execution_items",
       "PlaylistExecutionItemsTable",
       "PlaylistExecutionItemRow",
       "PlaylistExecutionItemsCompanion",
       35,
       true,
       {"executionId", "videoId", "canonicalUrl", "position", "state"},
       {"executionId", "videoId"}},
      {"browser_intent_journal_entries",
       "BrowserIntentJournalEntriesTable",
       "BrowserIntentJournalEntry",
       "BrowserIntentJournalEntriesCompanion",
       10,
       true,
       {"intentId", "handoffId", "handoffVersion", "envelopeJson", "state"},
       {"intentId"}},
      {"download_engine_links",
       "DownloadEngineLinksTable",
       "DownloadEngineLink",
       "DownloadEngineLinksCompanion",
       7,
       false,
       {"commandId"},
       {"downloadId"}},
      {"vault_items",
       "VaultItemsTable",
       "VaultItem",
       "VaultItemsCompanion",
       9,
       true,
       {"id", "encryptedMetadata"},
       {"id"}},
      {"vault_objects",
       "VaultObjectsTable",
       "VaultObject",
       "VaultObjectsCompanion",
       6,
       true,
       {"id", "vaultItemId"},
       {"id"}},
      {"vault_operations",
       "VaultOperationsTable",
       "VaultOperation",
       "VaultOperationsCompanion",
       8,
       true,
       {"id", "kind", "phase"},
       {"id"}},
      {"vault_capacity_reservations",
       "VaultCapacityReservationsTable",
       "VaultCapacityReservation",
       "VaultCapacityReservationsCompanion",
       9,
       true,
       {"id", "commandId", "vaultItemId", "kind"},
       {"id"}},
      {"vault_capacity_locks",
       "VaultCapacityLocksTable",
       "VaultCapacityLock",
       "VaultCapacityLocksCompanion",
       2,
       false,
       {},
       {"id"}},
      {"download_history_revisions",
       "DownloadHistoryRevisionsTable",
       "DownloadHistoryRevisionRow",
       "",
       5,
       false,
       {},
       {"id"}},
      {"download_history_group_names",
       "DownloadHistoryGroupNamesTable",
       "DownloadHistoryGroupNameRow",
       "",
       2,
       true,
       {"entryKey"},
       {"entryKey"}},
  };

  DescribedDatabase db;
  const std::vector<const TableInfo*> entities = db.allSchemaEntities();
  // This has to be an ASSERT: the loop indexes entities by the positions of cases, and a shorter
  // entity list would be read past its end.
  ASSERT_EQ(entities.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FamilyCase& expected = cases[i];
    const TableInfo& table = *entities[i];
    // Adds the table name to each failure message in this pass; otherwise the shared lines below
    // would not tell which table failed.
    SCOPED_TRACE(expected.table);
    EXPECT_EQ(table.actualTableName(), QLatin1String(expected.table));
    EXPECT_EQ(table.spec().tableClass, QLatin1String(expected.tableClass));
    EXPECT_EQ(table.spec().rowClass, QLatin1String(expected.rowClass));
    EXPECT_EQ(table.spec().companionClass, QLatin1String(expected.companionClass));
    EXPECT_EQ(table.columns().size(), expected.columns);
    EXPECT_EQ(table.spec().hasImplicitRowId(), expected.rowid);
    EXPECT_EQ(requiredFields(table), expected.required);
    EXPECT_EQ(fieldNames(table.primaryKey()), expected.primaryKey);
  }
  // The literal count has to be raised together with the cases when a table is added.
  EXPECT_EQ(db.knownTables().size(), 27);
}

// Covers columns that an insert may leave out but may not set to null, because a default or a
// generated value fills the gap. In vault_capacity_locks both id and revision are NOT NULL and
// neither is required, so both are listed. Tables without a case here are not checked.
TEST(TableDescriptionTest, ColumnsThatCannotBeNullMatchTheValidationTable) {
  // Columns beside the required ones for which a present null fails, by table.
  const std::vector<std::pair<const char*, QStringList>> cases = {
      {"subscribed_channels",
       {"id", "subscribedAt", "hasNewVideos", "isPaused", "watchMode", "autoDownloadLookbackHours",
        "consecutiveFailureCount"}},
      {"subscription_discovered_items", {"id", "discoveredAt", "readState", "admissionState", "updatedAt"}},
      {"playlist_execution_sessions",
       {"sourceKind", "sourcePlatform", "createFolder", "createPlayerPlaylist", "acceptedItemCount",
        "historyProjection", "requestedAction", "controlIntent", "organizationState", "enumerationWarningCount",
        "createdAt", "updatedAt"}},
      {"playlist_execution_items",
       {"sourcePlatform", "attemptCount", "abnormalDeathCount", "consecutiveProbeFailures",
        "consecutiveUnchangedProbeCount", "createdAt", "updatedAt"}},
      {"browser_intent_journal_entries", {"attempts", "createdAt", "updatedAt"}},
      {"download_engine_links", {"downloadId", "engineRevision", "lastEventSequence", "boundAt", "updatedAt"}},
      {"vault_items", {"totalSizeBytes", "objectCount", "status", "createdAt", "vaultedAt"}},
      {"vault_objects", {"role", "cipherSizeBytes", "status", "createdAt"}},
      {"vault_operations", {"commitStarted", "createdAt", "updatedAt"}},
      {"vault_capacity_reservations", {"phase", "createdAt", "updatedAt"}},
      {"vault_capacity_locks", {"id", "revision"}},
  };
  DescribedDatabase db;
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    // Kept in a local so that begin(), end() and the found iterator all belong to the same vector.
    const auto entities = db.allSchemaEntities();
    // The init capture is needed because name is a structured binding, which a lambda cannot
    // capture directly before C++20.
    const auto found = std::find_if(entities.begin(), entities.end(), [&name = name](const TableInfo* table) {
      return table->actualTableName() == QLatin1String(name);
    });
    // Stops the test before found is dereferenced in the loop below; a misspelt table name ends up
    // here.
    ASSERT_NE(found, entities.end());
    QStringList notNull;
    for (const GeneratedColumn* column : (*found)->columns()) {
      // Required columns are skipped because the family test already lists them. Nullable ones are
      // skipped since null is a valid value for them. What remains is compared in column order.
      if (!column->isNullable() && !column->isRequiredOnInsert()) notNull << column->fieldName();
    }
    EXPECT_EQ(notNull, expected);
  }
}

// Pins a position that a column count would not notice: swapping two columns keeps the count at 42
// but changes the order of the fields.
TEST(TableDescriptionTest, SessionsKeepTheLimitColumnAfterThePlayerPlaylistFlag) {
  DescribedDatabase db;
  const QStringList fields = fieldNames(db.playlistExecutionSessions().columns());
  const auto flag = fields.indexOf(QStringLiteral("createPlayerPlaylist"));
  // indexOf() gives -1 for a missing name, and flag + 1 would then be 0 and compare the first
  // column instead. The ASSERT stops that.
  ASSERT_GE(flag, 0);
  EXPECT_EQ(fields.at(flag + 1), QStringLiteral("acceptedItemLimit"));
  // Being nullable, the limit is absent from both the required and the not-null lists above, so
  // its nullability and type are checked here.
  EXPECT_TRUE(db.playlistExecutionSessions().acceptedItemLimit().isNullable());
  EXPECT_EQ(db.playlistExecutionSessions().acceptedItemLimit().type(), ColumnType::integer);
}

// The first checks compare addresses, not values: repeated calls must return the same table and
// column objects, so that code may hold pointers to them while the database object lives.
TEST(TableDescriptionTest, DescriptorsAreMadeOnceAndCarryTheAliasedName) {
  DescribedDatabase db;
  const DownloadsTable& downloads = db.downloads();
  EXPECT_EQ(&db.downloads(), &downloads);
  EXPECT_EQ(&downloads.savePath(), &downloads.savePath());
  // Position 3 follows from the column order id, url, filename, save_path. The list must point to
  // the very object the accessor returns, not to an equal copy.
  EXPECT_EQ(downloads.columns().at(3), &downloads.savePath());
  EXPECT_EQ(downloads.savePath().name(), QStringLiteral("save_path"));
  EXPECT_EQ(downloads.savePath().tableName(), QStringLiteral("downloads"));
  EXPECT_EQ(downloads.savePath().qualifiedName(), QStringLiteral("\"downloads\".\"save_path\""));
  EXPECT_TRUE(downloads.id().isAutoIncrement());
  EXPECT_EQ(downloads.platform().defaultValue(), ColumnDefault::of(SqlValue(QStringLiteral("unknown"))));
  EXPECT_EQ(downloads.createdAt().defaultValue()->kind, ColumnDefault::Kind::currentTime);
  // The constraint text is just the CHECK clause, without the name, type or default that
  // definition() puts in front of it.
  EXPECT_EQ(downloads.isWatched().constraintText(), QStringLiteral("CHECK (\"is_watched\" IN (0, 1))"));
  EXPECT_EQ(downloads.title().definition(), QStringLiteral("\"title\" TEXT NULL"));

  // In an SQLite upsert, excluded names the row that could not be inserted, so columns have to be
  // qualifiable with that name. An alias changes the qualifier but keeps the real table name and
  // the attached database.
  const DownloadsTable excluded = downloads.createAlias(QStringLiteral("excluded"));
  EXPECT_EQ(excluded.aliasedName(), QStringLiteral("excluded"));
  EXPECT_EQ(excluded.actualTableName(), QStringLiteral("downloads"));
  EXPECT_EQ(excluded.attachedDatabase(), downloads.attachedDatabase());
  EXPECT_EQ(excluded.url().qualifiedName(), QStringLiteral("\"excluded\".\"url\""));
  // Equality takes the alias into account: the same table under another name is different, while
  // an alias equal to the table's own name compares equal even though it is a separate object.
  // Equal tables must also give equal hashes, or lookups in hashed containers would miss them.
  EXPECT_FALSE(excluded == downloads);
  EXPECT_TRUE(downloads.createAlias(QStringLiteral("downloads")) == downloads);
  EXPECT_EQ(downloads.createAlias(QStringLiteral("downloads")).hash(), downloads.hash());
  // The casts pick the comparison of the common base, since the two objects have different table
  // classes.
  EXPECT_FALSE(static_cast<const TableInfo&>(db.mediaItems()) == static_cast<const TableInfo&>(db.downloads()));
}

// Unique keys and custom constraints are reported separately. A UNIQUE written as custom text, as
// in playlist_execution_items, or on a single column, as media_item_id in downloads, does not
// count as a unique key, so the loop expects an empty list for those tables.
TEST(TableDescriptionTest, KeysAndTableConstraints) {
  DescribedDatabase db;
  const auto unique = db.subscriptionDiscoveredItems().uniqueKeys();
  // Guards the front() call below, which is undefined on an empty vector.
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(fieldNames(unique.front()), (QStringList{"subscriptionId", "remoteMediaId"}));
  for (const TableInfo* table : db.allSchemaEntities()) {
    // Compares pointers, which works because the entity list holds the same object that the
    // accessor returns.
    if (table != &db.subscriptionDiscoveredItems()) {
      EXPECT_TRUE(table->uniqueKeys().empty()) << table->actualTableName().toStdString();
    }
  }
  EXPECT_EQ(db.playlistExecutionItems().customConstraints(), QStringList{"UNIQUE (execution_id, position)"});
  EXPECT_EQ(db.downloadHistoryRevisions().customConstraints(), QStringList{"CHECK (id = 1)"});
  // Only the number of constraints is checked here, not their text.
  EXPECT_EQ(db.libraryFileOperations().customConstraints().size(), 1);
  EXPECT_TRUE(db.downloads().customConstraints().isEmpty());
}

// A delete also changes other tables: children with cascading references lose rows, and children
// whose reference is cleared are updated. Apart from the two size checks at the end, the test
// looks for expected entries and does not reject additional ones.
TEST(TableDescriptionTest, DeletesCountForTheTablesTheirReferencesCascadeOrClear) {
  DescribedDatabase db;
  const ChangePropagation propagation = db.changePropagation();
  // Expands a delete on one table into pairs of table and kind. The set drops repeats, so a table
  // reached by several routes counts once per kind, but it can still appear with both kinds.
  auto expanded = [&](const char* table) {
    std::set<std::pair<QString, UpdateKind>> found;
    for (const TableUpdate& update : propagation.expand({TableUpdate::deleted(QLatin1String(table))})) {
      found.insert({update.table, update.kind});
    }
    return found;
  };
  // Looks for the exact pair, so a child that is present with the other kind does not satisfy the
  // check.
  auto has = [](const auto& set, const char* table, UpdateKind kind) {
    return set.count({QLatin1String(table), kind}) == 1;
  };

  // These children are keyed to the media item and their rows go with it, hence deletion for each
  // of them.
  const auto media = expanded("media_items");
  for (const char* child : {"physical_assets", "media_annotations", "media_tags", "library_media_metadata",
                            "user_playlist_items", "library_collection_assignments"}) {
    EXPECT_TRUE(has(media, child, UpdateKind::deletion)) << child;
  }
  const auto downloads = expanded("downloads");
  EXPECT_TRUE(has(downloads, "download_tags", UpdateKind::deletion));
  EXPECT_TRUE(has(downloads, "download_engine_links", UpdateKind::deletion));
  EXPECT_TRUE(has(downloads, "vault_capacity_reservations", UpdateKind::deletion));
  // Here the child row stays and is reported as an update. The kind depends on the parent:
  // user_playlist_items is a deletion when a media item goes, but an update when a download goes.
  for (const char* child : {"user_playlist_items", "library_collection_assignments", "subscription_discovered_items",
                            "playlist_execution_items", "browser_intent_journal_entries", "vault_items"}) {
    EXPECT_TRUE(has(downloads, child, UpdateKind::update)) << child;
  }
  // The remaining parents are expanded separately, as each delete has to reach its own child
  // table.
  EXPECT_TRUE(has(expanded("user_playlists"), "user_playlist_items", UpdateKind::deletion));
  EXPECT_TRUE(has(expanded("playlist_execution_sessions"), "playlist_execution_items", UpdateKind::deletion));
  EXPECT_TRUE(has(expanded("vault_items"), "vault_objects", UpdateKind::deletion));
  // ON DELETE RESTRICT refuses the delete: a collection's children are never changed by it.
  EXPECT_EQ(expanded("library_collections").size(), 2u);
  // Inserts and updates count for their own table only.
  EXPECT_EQ(propagation.expand({TableUpdate::updated(QStringLiteral("downloads"))}).size(), 1u);
}

}  // namespace
}  // namespace app::database
