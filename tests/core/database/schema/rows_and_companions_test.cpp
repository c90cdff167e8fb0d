/*
 * Checks how the schema's row and companion types turn into text, JSON, column maps and SQL,
 * without running a statement. A companion holds a partial write whose values are absent, null,
 * plain or an SQL expression, while a row holds a complete record. Values flow one way through
 * toColumns, validateIntegrity and the statement builders, and back through each table's map,
 * which reads an SqlRow into a typed row. The tests compare exact strings, so the order of fields
 * and columns is part of what they fix. Stored times are whole Unix seconds, while JSON carries
 * milliseconds.
 */
#include "core/database/database_errors.h"
#include "core/database/schema/invalid_data_exception.h"
#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace app::database {
namespace {

// Passes nullptr to its base, so the tests use it just as a source of table objects. Validating,
// mapping and building statements need those objects alone; nothing here awaits a query on this
// database.
class DetachedDatabase final : public GeneratedAppDatabase {
public:
  DetachedDatabase() : GeneratedAppDatabase(nullptr) {}
  int schemaVersion() const override { return 1; }
};

// Names and values are paired by position, so both lists must have the same order and length. The
// names sit behind a shared pointer to a const list, the form SqlRow takes them in.
SqlRow resultRow(const QStringList& columns, SqlValues values) {
  return SqlRow(std::make_shared<const QStringList>(columns), std::move(values));
}

// Fixes the day and leaves the zone to the machine, so expected seconds have to be computed with
// toSecsSinceEpoch and cannot be written as constants.
QDateTime local(int hour, int minute, int second, int millisecond = 0) {
  return QDateTime(QDate(2024, 3, 1), QTime(hour, minute, second, millisecond), Qt::LocalTime);
}

TEST(SchemaDateTimeTest, KeepsWholeSecondsTowardZeroAndReadsBackLocal) {
  // The 999 milliseconds are dropped and not rounded: 12:00:00.999 is stored as the second of
  // 12:00:00, where rounding would give 12:00:01.
  const QDateTime almostNoon = local(12, 0, 0, 999);
  EXPECT_EQ(toSqlValue(almostNoon), SqlValue(local(12, 0, 0).toSecsSinceEpoch()));
  const QDateTime readBack = dateTimeFromUnixSeconds(*toSqlValue(almostNoon).integer());
  EXPECT_TRUE(fieldEquals(readBack, local(12, 0, 0)));
  EXPECT_EQ(readBack.timeSpec(), Qt::LocalTime);
  // JSON times are in milliseconds, so a remainder of 0 after dividing by 1000 shows that no
  // fraction of a second survived the round trip.
  EXPECT_EQ(fieldJson(readBack).get<std::int64_t>() % 1000, 0);

  // Times before 1970 tell truncation from flooring: -1500 ms becomes -1 and -500 ms becomes 0,
  // where flooring would give -2 and -1. After 1970 the two agree, as 1999 ms gives 1 either way.
  EXPECT_EQ(dateTimeToUnixSeconds(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -1);
  EXPECT_EQ(dateTimeToUnixSeconds(QDateTime::fromMSecsSinceEpoch(-500, Qt::UTC)), 0);
  EXPECT_EQ(dateTimeToUnixSeconds(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), 1);
  // A default-constructed QDateTime is invalid and has no second to store, so it becomes SQL NULL
  // and not 0, which would read back as 1970.
  EXPECT_TRUE(toSqlValue(QDateTime()).isNull());
}

TEST(SchemaRowTest, TextFormsListEveryFieldInOrder) {
  EXPECT_EQ((AppSetting{.key = "theme", .value = "dark"}).toString(),
            QStringLiteral("AppSetting(key: theme, value: dark)"));
  EXPECT_EQ((VaultCapacityLock{.id = 1, .revision = 3}).toString(),
            QStringLiteral("VaultCapacityLock(id: 1, revision: 3)"));

  // Fields left out of the braces keep their member defaults. That is why filename and savePath
  // print as nothing after the colon, while the empty optional title prints the word null.
  const Download download{.id = 7, .url = "https://example.com/v", .title = std::nullopt, .historyVisible = true};
  const QString text = download.toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Download(id: 7, url: https://example.com/v, filename: , savePath: , ")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("mediaItemId: null, historyVisible: true)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(", title: null, ")));
  // Each field writes one colon followed by a space, so this counts the fields. The colon in the
  // URL is followed by a slash and adds nothing. A field added to Download or removed from it
  // changes the number.
  EXPECT_EQ(text.count(QStringLiteral(": ")), 46);

  // A whole double keeps its decimal, so 0.0 does not print as 0, and a time prints in local form
  // with three digits of milliseconds even when they are zero.
  const ConversionJobRow job{.id = "j", .progress = 0.0, .createdAt = local(8, 30, 0)};
  EXPECT_TRUE(job.toString().contains(QStringLiteral("progress: 0.0, ")));
  EXPECT_TRUE(job.toString().contains(QStringLiteral("createdAt: 2024-03-01 08:30:00.000, ")))
      << job.toString().toStdString();
}

TEST(SchemaCompanionTest, TextFormsShowPresentAndAbsentValuesAndRowIdLast) {
  // In a companion, leaving a member out means absent, while std::nullopt means a present null;
  // the text keeps them apart as Value.absent() and Value(null). A blob shows its length alone, so
  // its bytes do not reach messages built from this text.
  const VaultItemsCompanion item{.id = "v1", .downloadId = std::nullopt, .encryptedMetadata = QByteArray("abc")};
  EXPECT_EQ(
      item.toString(),
      QStringLiteral("VaultItemsCompanion(id: Value(v1), downloadId: Value(null), totalSizeBytes: Value.absent(), "
                     "objectCount: Value.absent(), status: Value.absent(), encryptedMetadata: Value(blob(3 bytes)), "
                     "createdAt: Value.absent(), vaultedAt: Value.absent(), lastOpenedAt: Value.absent(), "
                     "rowid: Value.absent())"));
  // The expected text ends with updatedAt: unlike the vault item above, this companion lists no
  // rowid entry.
  EXPECT_EQ(DownloadEngineLinksCompanion{.commandId = "c"}.toString(),
            QStringLiteral("DownloadEngineLinksCompanion(downloadId: Value.absent(), commandId: Value(c), "
                           "engineJobId: Value.absent(), engineRevision: Value.absent(), "
                           "lastEventSequence: Value.absent(), boundAt: Value.absent(), updatedAt: Value.absent())"));
  // An expression is marked with sql: in the text, so it cannot be mistaken for a string value
  // with the same characters.
  EXPECT_TRUE(VaultCapacityLocksCompanion{.revision = Value<qint64>::sql("revision + 1")}.toString().contains(
      QStringLiteral("revision: Value(sql: revision + 1)")));
}

TEST(SchemaCompanionTest, InsertTakesTheRequiredColumnsAndKeepsTheOthers) {
  const auto companion = DownloadsCompanion::insert("https://a", "a.mp4", "/tmp", "pending",
                                                    {.url = "ignored", .title = "Clip", .scheduledAt = std::nullopt});
  EXPECT_EQ(companion.url, Value<QString>("https://a"));
  EXPECT_EQ(companion.status, Value<QString>("pending"));
  EXPECT_EQ(companion.title, Value<QString>("Clip"));
  EXPECT_TRUE(companion.scheduledAt.isNull());
  EXPECT_TRUE(companion.id.isAbsent());
  // Absent values such as id get no entry, while scheduled_at stays because a null was given
  // explicitly. The statement builders write the columns they find here, so this difference
  // decides whether a column is written as NULL or not mentioned.
  EXPECT_EQ(companion.toColumns().names(),
            (QStringList{"url", "filename", "save_path", "status", "title", "scheduled_at"}));

  const auto job =
      ConversionJobsCompanion::insert("j1", "/in.mkv", "/out.mp4", "in.mkv", "out.mp4", "queued", "{}", local(9, 0, 0));
  // Times are already converted to integer seconds in the column map, so whatever binds these
  // values needs no knowledge of QDateTime.
  EXPECT_EQ(job.toColumns().find("created_at")->value, SqlValue(local(9, 0, 0).toSecsSinceEpoch()));
}

TEST(SchemaRowTest, ColumnMapsHoldNonNullableFieldsAndNullablesWhenSet) {
  const MediaTagRow tag{.mediaItemId = "m", .tag = "x", .createdAt = local(1, 2, 3)};
  EXPECT_EQ(tag.toColumns().names(), (QStringList{"media_item_id", "tag", "created_at"}));

  const UserPlaylistItem item{
      .playlistId = "user_1", .mediaItemId = "m", .downloadId = std::nullopt, .position = 2, .addedAt = local(1, 0, 0)};
  // By default a nullable field that is null is left out of the map. Passing false keeps it as an
  // explicit NULL, which a write needs when it has to clear a value already stored.
  EXPECT_FALSE(item.toColumns().contains("download_id"));
  ASSERT_TRUE(item.toColumns(false).contains("download_id"));
  EXPECT_TRUE(item.toColumns(false).find("download_id")->value.isNull());
  EXPECT_EQ(item.toColumns().find("position")->value, SqlValue(2));

  const SubscribedChannelRow channel{.channelId = "c", .hasNewVideos = true};
  // Booleans are stored as 1 and 0. The unset is_paused still appears, since a field that cannot
  // be null is part of the map whatever its value.
  EXPECT_EQ(channel.toColumns().find("has_new_videos")->value, SqlValue(1));
  EXPECT_EQ(channel.toColumns().find("is_paused")->value, SqlValue(0));
}

TEST(SchemaRowTest, JsonUsesFieldNamesInOrderAndTypedForms) {
  // The blob is given an explicit length of 2 and comes out as unsigned numbers, so the byte 0xff
  // reads 255 and not -1. The times are built from UTC instants, which keeps 5000 and 6000 the
  // same in any zone. Null fields stay in the object as null.
  const VaultItem item{.id = "v",
                       .downloadId = std::nullopt,
                       .totalSizeBytes = 12,
                       .status = "active",
                       .encryptedMetadata = QByteArray("\x01\xff", 2),
                       .createdAt = QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC),
                       .vaultedAt = QDateTime::fromMSecsSinceEpoch(6000, Qt::UTC)};
  EXPECT_EQ(item.toJson().dump(),
            R"({"id":"v","downloadId":null,"totalSizeBytes":12,"objectCount":0,"status":"active",)"
            R"("encryptedMetadata":[1,255],"createdAt":5000,"vaultedAt":6000,"lastOpenedAt":null})");
  const VaultOperation operation{.commitStarted = true};
  EXPECT_EQ(operation.toJson().at("commitStarted"), true);
  EXPECT_EQ(ConversionJobRow{.progress = 0.5}.toJson().at("progress"), 0.5);
}

TEST(SchemaRowTest, EqualityComparesEveryFieldAndHashesAgree) {
  const VaultItem base{.id = "v", .encryptedMetadata = QByteArray("secret"), .createdAt = local(1, 0, 0)};

  struct Case {
    const char* name;
    std::function<void(VaultItem&)> change;
    bool equal;
  };
  // Each change is applied to a fresh copy of base. Blobs compare by content, so building the same
  // text in a new buffer leaves the rows equal. A download id of 0 differs from null, and a UTC
  // time differs from a local one even at the same instant, because the time spec takes part in
  // the comparison.
  const std::vector<Case> cases = {
      {"same values in another buffer", [](VaultItem& row) { row.encryptedMetadata = QByteArray("secre") + 't'; },
       true},
      {"one byte differs", [](VaultItem& row) { row.encryptedMetadata[0] = 'S'; }, false},
      {"nullable set where the other is null", [](VaultItem& row) { row.downloadId = 0; }, false},
      {"same instant in UTC", [](VaultItem& row) { row.createdAt = row.createdAt.toUTC(); }, false},
      {"same instant, both local", [](VaultItem& row) { row.createdAt = local(1, 0, 0); }, true},
      {"another instant", [](VaultItem& row) { row.createdAt = row.createdAt.addSecs(1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultItem other = base;
    c.change(other);
    EXPECT_EQ(other == base, c.equal);
    // Equal rows must share a hash for hashed containers to work. Unequal rows may collide, so
    // nothing is asserted about theirs.
    if (c.equal) {
      EXPECT_EQ(other.hash(), base.hash());
    }
  }
  EXPECT_TRUE(base == base);
}

TEST(SchemaRowTest, CopyWithReplacesPresentFieldsAndClearsNullOnes) {
  const PlaylistExecutionItemRow row{
      .executionId = "e", .videoId = "v", .state = "skeleton", .attemptCount = 2, .errorMessage = "boom"};
  const QDateTime now = local(10, 0, 0);
  // Present members replace, absent ones keep, and a present null clears a nullable field:
  // attemptCount goes from 2 to 3, videoId stays "v" and errorMessage loses "boom".
  const PlaylistExecutionItemRow claimed = row.copyWith({.state = "enriching",
                                                         .attemptCount = row.attemptCount + 1,
                                                         .runtimeOwnerId = "owner",
                                                         .runtimeClaimedAt = now,
                                                         .errorMessage = std::nullopt,
                                                         .updatedAt = now});
  EXPECT_EQ(claimed.state, QStringLiteral("enriching"));
  EXPECT_EQ(claimed.attemptCount, 3);
  EXPECT_EQ(claimed.runtimeOwnerId, QStringLiteral("owner"));
  EXPECT_EQ(claimed.errorMessage, std::nullopt);
  EXPECT_EQ(claimed.videoId, QStringLiteral("v"));
  EXPECT_EQ(row.state, QStringLiteral("skeleton"));
  // A field that cannot be null keeps its value when given a null.
  EXPECT_EQ(row.copyWith({.state = std::nullopt}).state, QStringLiteral("skeleton"));
}

TEST(SchemaValidationTest, ReportsMissingRequiredAndNullNotNullableColumnsInColumnOrder) {
  DetachedDatabase db;
  const QString required = QLatin1String(kRequiredMessage);
  const QString notNullable = QLatin1String(kNotNullableMessage);
  using Failures = std::vector<ValidationFailure>;

  // The results are computed while the list of cases is built, so the loop below merely compares
  // them.
  struct Case {
    const char* name;
    ValidationResults results;
    Failures expected;
  };
  // The last argument is true for an insert, where a missing column without a default is a
  // failure; without it the check treats the companion as an update and accepts missing columns. A
  // null in a column that cannot be null fails either way. Failures carry the field name, such as
  // encryptedMetadata, and follow column order: a null url is listed before a missing status,
  // although the two are different kinds of failure.
  const std::vector<Case> cases = {
      {"vault item insert with only an id",
       db.vaultItems().validateIntegrity(VaultItemsCompanion{.id = "v"}, true),
       {{"encryptedMetadata", required}}},
      {"vault item update of the status",
       db.vaultItems().validateIntegrity(VaultItemsCompanion{.status = "restoreInterrupted"}, false),
       {}},
      {"vault item update of the status to null",
       db.vaultItems().validateIntegrity(VaultItemsCompanion{.status = std::nullopt}, false),
       {{"status", notNullable}}},
      {"nullable column present as null",
       db.vaultItems().validateIntegrity(
           VaultItemsCompanion{.id = "v", .downloadId = std::nullopt, .encryptedMetadata = QByteArray()}, true),
       {}},
      {"channel insert without the auto-increment id",
       db.subscribedChannels().validateIntegrity(
           SubscribedChannelsCompanion{.channelId = "c", .channelName = "n", .webpageUrl = "https://w"}, true),
       {}},
      {"channel insert without anything",
       db.subscribedChannels().validateIntegrity(SubscribedChannelsCompanion{}, true),
       {{"channelId", required}, {"channelName", required}, {"webpageUrl", required}}},
      {"engine link insert without the integer key",
       db.downloadEngineLinks().validateIntegrity(DownloadEngineLinksCompanion{.commandId = "c"}, true),
       {}},
      {"lock insert without anything",
       db.vaultCapacityLocks().validateIntegrity(VaultCapacityLocksCompanion{}, true),
       {}},
      {"download insert without status",
       db.downloads().validateIntegrity(DownloadsCompanion{.url = "u", .filename = "f", .savePath = "p"}, true),
       {{"status", required}}},
      {"download insert with a null title present",
       db.downloads().validateIntegrity(DownloadsCompanion::insert("u", "f", "p", "pending", {.title = std::nullopt}),
                                        true),
       {}},
      {"download update with a null url",
       db.downloads().validateIntegrity(DownloadsCompanion{.url = std::nullopt}),
       {{"url", notNullable}}},
      {"download insert with a null url and no status",
       db.downloads().validateIntegrity(DownloadsCompanion{.url = std::nullopt, .filename = "f", .savePath = "p"},
                                        true),
       {{"url", notNullable}, {"status", required}}},
      {"expressions pass unchecked",
       db.vaultCapacityLocks().validateIntegrity(VaultCapacityLocksCompanion{.revision = Value<qint64>::sql("NULL")},
                                                 false),
       {}},
      {"conversion job insert without created_at",
       db.conversionJobs().validateIntegrity(ConversionJobsCompanion{.id = "j",
                                                                     .inputPath = "i",
                                                                     .outputPath = "o",
                                                                     .inputFilename = "i",
                                                                     .outputFilename = "o",
                                                                     .status = "queued",
                                                                     .configJson = "{}"},
                                             true),
       {{"createdAt", required}}},
      {"a whole row is always complete",
       db.appSettings().validateIntegrity(AppSetting{.key = "k", .value = ""}, true),
       {}},
      {"session insert without its preset",
       db.playlistExecutionSessions().validateIntegrity(
           PlaylistExecutionSessionsCompanion{
               .id = "e", .sourceUrl = "s", .title = "t", .state = "preparing", .selectionMode = "explicit"},
           true),
       {{"defaultPresetJson", required}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.results.failures(), c.expected) << c.results.toString().toStdString();
  }
}

TEST(SchemaValidationTest, RefusalTextNamesTheWriteAndEveryFailingColumn) {
  DetachedDatabase db;
  const VaultItemsCompanion companion{.id = "v1"};
  // Validation problems come back as a failed Result, not as a thrown exception.
  auto checked = checkedColumns(db.vaultItems(), companion, true);
  ASSERT_TRUE(checked.isFailure());
  // The raw pointer is borrowed from the exception that checked holds, so checked has to stay
  // alive as long as refusal is used.
  const auto* refusal = dynamic_cast<const InvalidDataException*>(checked.exceptionOrNull().get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->message(),
            QStringLiteral("Sorry, ") + companion.toString() +
                QStringLiteral(" cannot be used for that because: \n"
                               "• encryptedMetadata: This value was required, but isn't present\n"));
  EXPECT_TRUE(refusal->message().startsWith(
      QStringLiteral("Sorry, VaultItemsCompanion(id: Value(v1), downloadId: Value.absent(), ")));
  EXPECT_EQ(core::readableMessage(*refusal), refusal->message());

  // Three columns fail for two different reasons, and the bullets still follow column order. The
  // expected ending starts right after "because:", which also shows that the omitted id is not
  // reported.
  auto twoLines =
      checkedColumns(db.subscribedChannels(), SubscribedChannelsCompanion{.channelName = std::nullopt}, true);
  const auto* second = dynamic_cast<const InvalidDataException*>(twoLines.exceptionOrNull().get());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->message().endsWith(QStringLiteral(
      "because: \n• channelId: This value was required, but isn't present\n"
      "• channelName: This column is not nullable and doesn't have a default value. Null fields thus can't be "
      "inserted.\n• webpageUrl: This value was required, but isn't present\n")));
}

TEST(SchemaMapTest, ReadsColumnsByNameOrPrefixAndConvertsByType) {
  DetachedDatabase db;
  const QStringList names{"id", "revision"};
  // An integer field accepts a real and drops its fraction, so 4.9 is read as 4.
  auto plain = db.vaultCapacityLocks().map(resultRow(names, {SqlValue(1), SqlValue(4.9)}));
  ASSERT_TRUE(plain.isSuccess()) << plain.toString().toStdString();
  EXPECT_EQ(plain.dataOrThrow(), (VaultCapacityLock{.id = 1, .revision = 4}));

  // With the prefix "l" the lookup uses "l.id" and "l.revision". The unprefixed 9s are decoys that
  // would show up if the prefix were ignored. Numeric text converts too, so "12" becomes 12.
  auto prefixed = db.vaultCapacityLocks().map(
      resultRow({"id", "revision", "l.id", "l.revision"}, {SqlValue(9), SqlValue(9), SqlValue(1), SqlValue("12")}),
      QStringLiteral("l"));
  ASSERT_TRUE(prefixed.isSuccess()) << prefixed.toString().toStdString();
  EXPECT_EQ(prefixed.dataOrThrow(), (VaultCapacityLock{.id = 1, .revision = 12}));

  const QStringList operationColumns{"id",          "vault_item_id", "kind",      "phase", "commit_started",
                                     "detail_json", "created_at",    "updated_at"};
  // The 2 for commit_started is read as true, so the value does not have to be exactly 1. The
  // stored seconds come back as local times.
  auto operation = db.vaultOperations().map(resultRow(
      operationColumns, {SqlValue("o"), SqlValue::null(), SqlValue("moveToVault"), SqlValue("prepared"), SqlValue(2),
                         SqlValue::null(), SqlValue(qint64{1700000000}), SqlValue(qint64{1700000001})}));
  ASSERT_TRUE(operation.isSuccess()) << operation.toString().toStdString();
  EXPECT_TRUE(operation.dataOrThrow().commitStarted);
  EXPECT_EQ(operation.dataOrThrow().vaultItemId, std::nullopt);
  EXPECT_EQ(operation.dataOrThrow().createdAt, QDateTime::fromSecsSinceEpoch(1700000000));
  EXPECT_EQ(operation.dataOrThrow().createdAt.timeSpec(), Qt::LocalTime);
}

TEST(SchemaMapTest, RefusesRowsThatCannotBelongToTheTable) {
  DetachedDatabase db;
  struct Case {
    const char* name;
    SqlRow row;
  };
  // In each case the id is good and revision is the column at fault, so the message can be checked
  // for that one quoted name.
  const std::vector<Case> cases = {
      {"NULL in a column that cannot be null", resultRow({"id", "revision"}, {SqlValue(1), SqlValue::null()})},
      {"a column missing from the result", resultRow({"id"}, {SqlValue(1)})},
      {"text where a number belongs", resultRow({"id", "revision"}, {SqlValue(1), SqlValue("many")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = db.vaultCapacityLocks().map(c.row);
    ASSERT_TRUE(mapped.isFailure());
    EXPECT_NE(dynamic_cast<const FormatException*>(mapped.exceptionOrNull().get()), nullptr);
    EXPECT_TRUE(mapped.exceptionOrNull()->toString().contains(QStringLiteral("\"revision\"")));
  }
}

TEST(SchemaMapTest, RefusesStoredTimesWhoseMillisecondsDoNotFit) {
  DetachedDatabase db;
  const QStringList columns{"id",          "vault_item_id", "kind",      "phase", "commit_started",
                            "detail_json", "created_at",    "updated_at"};
  // The largest count of seconds whose milliseconds still fit in 64 bits: 9223372036854775807 /
  // 1000 gives 9223372036854775. One second more would need 9223372036854776000 milliseconds,
  // which overflows.
  const qint64 limit = std::numeric_limits<qint64>::max() / 1000;
  struct Case {
    const char* name;
    SqlValue createdAt;
    bool reads;
  };
  // Just created_at varies; updated_at is always readable, so a refusal has to name created_at.
  // Numeric text goes through the same limit as an integer.
  const std::vector<Case> cases = {
      {"a time in this century", SqlValue(qint64{1700000000}), true},
      {"a time in the year 5138", SqlValue(qint64{100000000000}), true},
      {"one second past the limit", SqlValue(limit + 1), false},
      {"the largest integer", SqlValue(std::numeric_limits<qint64>::max()), false},
      {"the smallest integer", SqlValue(std::numeric_limits<qint64>::min()), false},
      {"numeric text past the limit", SqlValue(QStringLiteral("178100000081000030")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = db.vaultOperations().map(resultRow(
        columns, {SqlValue("o"), SqlValue::null(), SqlValue("moveToVault"), SqlValue("prepared"), SqlValue(0),
                  SqlValue::null(), c.createdAt, SqlValue(qint64{1700000001})}));
    EXPECT_EQ(mapped.isSuccess(), c.reads) << mapped.toString().toStdString();
    if (mapped.isFailure()) EXPECT_TRUE(mapped.exceptionOrNull()->toString().contains(QStringLiteral("\"created_at\"")));
  }
  // Called directly, the converter answers with an invalid QDateTime at both ends of the range,
  // whereas map above reports the same situation as a failure.
  EXPECT_FALSE(dateTimeFromUnixSeconds(limit + 1).isValid());
  EXPECT_FALSE(dateTimeFromUnixSeconds(-limit - 1).isValid());
}

TEST(SchemaStatementTest, UpsertsUpdateFromTheExcludedRow) {
  DetachedDatabase db;
  // An empty UpsertClause is enough: the conflict target becomes the key column, and the update
  // sets just the remaining column from the row that could not be inserted.
  auto upsert = buildInsert(db.appSettings(), AppSetting{.key = "k", .value = "v"}.toColumns(),
                            InsertOptions{.onConflict = UpsertClause{}});
  ASSERT_TRUE(upsert.isSuccess());
  EXPECT_EQ(upsert.dataOrThrow().sql,
            QStringLiteral("INSERT INTO \"app_settings\" (\"key\", \"value\") VALUES (?, ?) ON CONFLICT (\"key\") DO "
                           "UPDATE SET \"value\" = \"excluded\".\"value\""));
  EXPECT_EQ(upsert.dataOrThrow().args, (SqlValues{SqlValue("k"), SqlValue("v")}));

  // The expression is written into the statement as it stands, so the one placeholder left belongs
  // to the where clause.
  auto update = buildUpdate(db.vaultCapacityLocks(),
                            VaultCapacityLocksCompanion{.revision = Value<qint64>::sql("revision + 1")}.toColumns(),
                            SqlWhere{QStringLiteral("\"id\" = ?"), {SqlValue(1)}});
  ASSERT_TRUE(update.isSuccess());
  EXPECT_EQ(update.dataOrThrow().sql,
            QStringLiteral("UPDATE \"vault_capacity_locks\" SET \"revision\" = revision + 1 WHERE \"id\" = ?"));

  // Column names become part of the SQL text and cannot be bound like values, so the builder
  // refuses a name the table does not have. An update without columns is refused as well, since
  // SET needs at least one assignment.
  ColumnMap foreign;
  foreign.put(QStringLiteral("name; DROP TABLE downloads"), SqlValue(1));
  EXPECT_TRUE(buildInsert(db.downloads(), foreign, {}).isFailure());
  EXPECT_TRUE(buildUpdate(db.downloads(), ColumnMap(), {}).isFailure());
}

}  // namespace
}  // namespace app::database
