/*
 * Checks the variant that carries SQL values in and out of statements, and the rules that spread a
 * table change to dependent tables. Values are bound to an in-memory SQLite connection and read
 * back, then converted without a database. The propagation test is pure computation: one set of
 * rules is expanded for several inputs and compared with the full expected lists.
 */
#include "core/database/sql_value.h"

#include "core/database/sqlite_connection.h"
#include "core/database/table_updates.h"
#include "database_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace app::database {
namespace {

TEST(SqlValueTest, EveryStorageClassSurvivesARoundTripThroughSqlite) {
  auto connection = testing::rawConnection(QStringLiteral(":memory:"));
  ASSERT_TRUE(connection);
  // The largest 64-bit integer would not survive a detour through a double, as doubles just below
  // it lie 1024 apart. The byte array is given its length because it starts with a zero byte,
  // where a C string would end.
  const std::vector<SqlValue> values{
      SqlValue(),
      SqlValue(std::numeric_limits<qint64>::min()),
      SqlValue(std::numeric_limits<qint64>::max()),
      SqlValue(-0.5),
      SqlValue(QStringLiteral("naïve ✓ \"quoted\" 'single'")),
      SqlValue(QString()),
      SqlValue(QByteArray("\x00\x01\xff", 3)),
      SqlValue(QByteArray()),
  };
  for (const SqlValue& value : values) {
    SCOPED_TRACE(value.toString().toStdString());
    auto rows = connection->select(SqlStatement(QStringLiteral("SELECT ?1, typeof(?1)"), {value}));
    ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
    const SqlRow& row = rows.dataOrThrow().rows.at(0);
    EXPECT_EQ(row.at(0), value);
    // SQLite binds a blob with a null pointer as NULL, so an empty byte array is easily lost on
    // the way in; typeof shows what arrived.
    if (value.type() == SqlValue::Type::blob) {
      EXPECT_EQ(row.at(1), SqlValue("blob")) << "an empty blob stays a blob";
    }
  }
}

// toInteger cuts towards zero, so -2.9 gives -2 and not -3, and blanks around a number in text are
// ignored. Text that is no number gives nothing, where SQLite's own CAST would give 0. toText
// keeps the blanks.
TEST(SqlValueTest, LenientReadsFollowTheColumnRules) {
  struct Case {
    SqlValue value;
    std::optional<qint64> integer;
    std::optional<QString> text;
  };
  const std::vector<Case> cases{
      {SqlValue(7), 7, QStringLiteral("7")},
      {SqlValue(2.9), 2, QStringLiteral("2.9")},
      {SqlValue(-2.9), -2, QStringLiteral("-2.9")},
      {SqlValue(QStringLiteral(" 42 ")), 42, QStringLiteral(" 42 ")},
      {SqlValue(QStringLiteral("abc")), std::nullopt, QStringLiteral("abc")},
      {SqlValue(), std::nullopt, std::nullopt},
      {SqlValue(true), 1, QStringLiteral("1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toString().toStdString());
    EXPECT_EQ(c.value.toInteger(), c.integer);
    EXPECT_EQ(c.value.toText(), c.text);
  }
  // SQL calls 1 and 1.0 equal, but this comparison does not, which lets the round trip above
  // notice a changed storage class.
  EXPECT_NE(SqlValue(1), SqlValue(1.0)) << "the storage class is part of the value";
  EXPECT_EQ(SqlValue(std::optional<QString>()), SqlValue());
}

// In the second case, deleting media_items gives deletions of physical_assets and
// user_playlist_items; the first of these has a rule of its own, which adds the update of library.
// A mere update of media_items matches no rule and comes out alone.
TEST(ChangePropagationTest, ExpandsTransitivelyByKindWithoutDuplicates) {
  const ChangePropagation rules({
      ChangePropagationRule{QStringLiteral("media_items"), UpdateKind::deletion,
                            {TableUpdate::deleted(QStringLiteral("physical_assets")),
                             TableUpdate::deleted(QStringLiteral("user_playlist_items"))}},
      ChangePropagationRule{QStringLiteral("downloads"), UpdateKind::deletion,
                            {TableUpdate::deleted(QStringLiteral("download_tags")),
                             TableUpdate::updated(QStringLiteral("user_playlist_items"))}},
      ChangePropagationRule{QStringLiteral("user_playlists"), UpdateKind::deletion,
                            {TableUpdate::deleted(QStringLiteral("user_playlist_items"))}},
      ChangePropagationRule{QStringLiteral("physical_assets"), UpdateKind::deletion,
                            {TableUpdate::updated(QStringLiteral("library"))}},
  });
  struct Case {
    TableUpdates in;
    TableUpdates out;
  };
  // In the last case user_playlist_items comes out twice, updated through downloads and deleted
  // through user_playlists: entries are distinct by table and kind together.
  const std::vector<Case> cases{
      {{TableUpdate::updated(QStringLiteral("media_items"))}, {TableUpdate::updated(QStringLiteral("media_items"))}},
      {{TableUpdate::deleted(QStringLiteral("media_items"))},
       {TableUpdate::deleted(QStringLiteral("media_items")), TableUpdate::deleted(QStringLiteral("physical_assets")),
        TableUpdate::deleted(QStringLiteral("user_playlist_items")), TableUpdate::updated(QStringLiteral("library"))}},
      {{TableUpdate::deleted(QStringLiteral("downloads")), TableUpdate::deleted(QStringLiteral("user_playlists"))},
       {TableUpdate::deleted(QStringLiteral("downloads")), TableUpdate::deleted(QStringLiteral("user_playlists")),
        TableUpdate::deleted(QStringLiteral("download_tags")), TableUpdate::updated(QStringLiteral("user_playlist_items")),
        TableUpdate::deleted(QStringLiteral("user_playlist_items"))}},
  };
  for (const Case& c : cases) EXPECT_EQ(rules.expand(c.in), c.out);
}

}  // namespace
}  // namespace app::database
