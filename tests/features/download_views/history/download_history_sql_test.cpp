/*
 * Checks the SQL pieces the download history is built from, at two levels. The first tests call
 * the builders directly and compare the fragment text and its bound values, without a database.
 * The fixture tests open an AppDatabase on a file in the temp directory, run the app_ SQL
 * functions through customSelect and compare the answers with a second route to the same result:
 * the session record's own id, or plain LIKE. Fragments use ? placeholders bound by position, so
 * their text and args must stay in step.
 */
#include "features/download_views/history/download_history_sql.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/sql_functions.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::download_views::history {
namespace {

using testing::awaitTask;

TEST(DownloadHistorySqlTest, LikeEscapingDoublesBackslashesFirst) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("100%"), QStringLiteral("100\\%")},
      {QStringLiteral("a_b"), QStringLiteral("a\\_b")},
      {QStringLiteral("C:\\x"), QStringLiteral("C:\\\\x")},
      {QStringLiteral("\\%_"), QStringLiteral("\\\\\\%\\_")},
      {QStringLiteral("it's \"q\""), QStringLiteral("it's \"q\"")},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escapeHistoryLike(text), escaped) << text.toStdString();
}

TEST(DownloadHistorySqlTest, EveryUserValueIsBoundNeverWrittenIntoTheText) {
  DownloadHistoryQuery query;
  query.searchText = QStringLiteral("  O'Brien 50%  ");
  query.platform = QStringLiteral(" tik'tok ");
  query.statuses = {QStringLiteral("failed"), QStringLiteral("paused")};
  query.tags = {QStringLiteral(" Music ")};
  query.watchFilter = QStringLiteral("unwatched");
  query.progressDownloadIds = {7};
  const HistorySqlFragment downloads = historyDownloadWhere(query, QStringLiteral("a"));
  EXPECT_FALSE(downloads.sql.contains(QStringLiteral("Brien")));
  EXPECT_FALSE(downloads.sql.contains(QStringLiteral("tik")));
  // A missing or extra argument would shift every value after it onto the wrong condition.
  EXPECT_EQ(downloads.sql.count(QLatin1Char('?')), static_cast<qsizetype>(downloads.args.size()));
  // The input had outer blanks and capitals: it arrives trimmed and in lower case. The first and
  // last % are the search's wildcards, the escaped one is the user's.
  EXPECT_EQ(downloads.args.front(), database::SqlValue(QStringLiteral("%o'brien 50\\%%")));
  EXPECT_EQ(downloads.args.back(), database::SqlValue(QStringLiteral("music")));

  const HistorySqlFragment executions = historyExecutionWhere(query, QStringLiteral("s"), QStringLiteral("s.g"));
  EXPECT_FALSE(executions.sql.contains(QStringLiteral("Brien")));
  EXPECT_EQ(executions.sql.count(QLatin1Char('?')), static_cast<qsizetype>(executions.args.size()));
  // In SQL a -- comment runs to the end of its line, so whatever follows this marker in the
  // fragment must start on a new line to take effect.
  EXPECT_TRUE(executions.sql.contains(QStringLiteral("-- vault-direct-downloads-ok:")));
}

TEST(DownloadHistorySqlTest, StatusesMapToExecutionStatesInTheOrderMet) {
  // Four statuses give six different states, so one status can stand for several. The lists are
  // compared with their order.
  EXPECT_EQ(historyExecutionStatesForStatuses({QStringLiteral("failed"), QStringLiteral("queued"),
                                               QStringLiteral("pending"), QStringLiteral("paused")}),
            (QStringList{QStringLiteral("completed_with_errors"), QStringLiteral("needs_attention"),
                         QStringLiteral("failed"), QStringLiteral("enumerating"), QStringLiteral("preparing"),
                         QStringLiteral("queueing")}));
  // A status without an execution state adds nothing. A caller has to tell this empty list from
  // having asked for no status at all.
  EXPECT_TRUE(historyExecutionStatesForStatuses({QStringLiteral("waitingForNetwork")}).isEmpty());
}

// In a descending sort the next page holds smaller sizes, or the same size with a smaller key.
// After size 12 and key source:yt_x, a row of size 12 with key source:yt_a still follows, while
// one of size 13 has been passed. Without the key, rows of equal size at a page's edge would be
// skipped.
TEST(DownloadHistorySqlTest, KeysetConditionBindsTheSortValueTwiceThenTheKey) {
  DownloadHistoryCursor cursor;
  cursor.entryKey = QStringLiteral("source:yt_x");
  cursor.numberValue = 12;
  const HistorySqlFragment where =
      historyCursorWhere(cursor, downloadHistorySortSpec(QStringLiteral("sizeLargest")), QStringLiteral("c"));
  EXPECT_EQ(where.sql, QStringLiteral("(c.sort_size < ? OR (c.sort_size = ? AND c.entry_key < ?))"));
  EXPECT_EQ(where.args, (database::SqlValues{12, 12, QStringLiteral("source:yt_x")}));
  // The first page has no cursor; a condition that is true for every row lets the caller join it
  // like any other.
  EXPECT_EQ(historyCursorWhere(std::nullopt, downloadHistorySortSpec({})).sql, QStringLiteral("1 = 1"));
}

class ExecutionGroupIdSqlTest : public testing::TempDirTest {};

// The SQL function and the session record give the same id; the plain "first 16 characters
// without hyphens" rule agrees only for UUID-shaped ids.
TEST_F(ExecutionGroupIdSqlTest, SqlFunctionFollowsTheSessionRecord) {
  database::AppDatabase db(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("g.db")),
                                                           database::holdWalIndexInProcess));
  struct Case {
    const char* id;
    // False demands that the two rules differ, so a function that merely cut the id to 16
    // characters would fail on those cases.
    bool plainRuleAgrees;
  };
  const Case cases[] = {{"0f3c2a1b-9d8e-4f70-a1b2-c3d4e5f60718", true},
                        {"0F3C2A1B-9D8E-4F70-A1B2-C3D4E5F60718", true},
                        {"ab12", false},
                        {"run-42-zz", false},
                        {"xyz-hello-world-123456789", false}};
  for (const Case& c : cases) {
    executions::PlaylistExecutionSession session;
    session.id = QString::fromLatin1(c.id);
    session.sourcePlaylistId = QStringLiteral(" PLlist ");
    auto rows = awaitTask(db.customSelect(QStringLiteral("SELECT app_execution_group_id(?, ?, ?)"),
                                          {session.sourceKind, session.id, *session.sourcePlaylistId}));
    ASSERT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    const QString fromSql = rows.dataOrThrow().rows.front().at(0).toText().value_or(QString());
    EXPECT_EQ(fromSql, session.downloadGroupId()) << c.id;
    EXPECT_TRUE(fromSql.startsWith(QStringLiteral("PLlist__sel_"))) << c.id;
    // remove() changes session.id in place, so this must stay after the query and after
    // downloadGroupId(), which need the id with its hyphens.
    const QString plain =
        QStringLiteral("PLlist__sel_") + session.id.remove(QLatin1Char('-')).left(16).toLower();
    EXPECT_EQ(plain == fromSql, c.plainRuleAgrees) << c.id;
  }
  // Branches the loop does not reach: single_media gives single_ plus the id, hyphen kept and
  // playlist PL left out; fixed_collection with a blank playlist gives batch_; a NULL id gives
  // NULL, not a name that unrelated rows would share.
  auto special = awaitTask(db.customSelect(
      QStringLiteral("SELECT app_execution_group_id('single_media', 'hero-1', 'PL'), "
                     "app_execution_group_id('fixed_collection', 'x1', '  '), app_execution_group_id('a', NULL, 'PL')")));
  ASSERT_TRUE(special.isSuccess());
  const auto& row = special.dataOrThrow().rows.front();
  EXPECT_EQ(row.at(0).toText(), QStringLiteral("single_hero-1"));
  EXPECT_EQ(row.at(1).toText(), QStringLiteral("batch_x1"));
  EXPECT_TRUE(row.at(2).isNull());
  EXPECT_TRUE(awaitTask(db.close()).isSuccess());
}

// The one-call column test answers as the LIKE per column it stands for, on texts where a
// byte search could go wrong: case, letters outside ASCII, escapes, repeats, NULL columns.
TEST_F(ExecutionGroupIdSqlTest, LikeAnyAnswersAsOneLikePerColumn) {
  database::AppDatabase db(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("l.db")),
                                                           database::holdWalIndexInProcess));
  struct Case {
    QString search;
    std::optional<QString> first;
    std::optional<QString> second;
  };
  // Some pairs aim at one slip each. For aab in aaab, a search that does not step back after a
  // partial match misses the hit. For abc, the text must not be pieced together across columns.
  // The 299 letters are one too few, and the 301 capitals match only if ASCII case is folded.
  const Case cases[] = {
      {QStringLiteral("clip"), QStringLiteral("My CLIP 1"), std::nullopt},
      {QStringLiteral("é"), QStringLiteral("CAFÉ"), QStringLiteral("x")},
      {QStringLiteral("é"), QStringLiteral("café"), std::nullopt},
      {QStringLiteral("100%"), QStringLiteral("1000"), QStringLiteral("100% live")},
      {QStringLiteral("a_b"), QStringLiteral("axb"), QStringLiteral("a_b")},
      {QStringLiteral("c:\\x"), QStringLiteral("C:\\X"), std::nullopt},
      {QStringLiteral("aab"), QStringLiteral("aaab"), std::nullopt},
      {QStringLiteral("abc"), QStringLiteral("ab"), QStringLiteral("")},
      {QStringLiteral("'\""), std::nullopt, QStringLiteral("it's \"q\"")},
      {QStringLiteral("日本"), QStringLiteral("の日本語"), std::nullopt},
      {QString(300, QLatin1Char('z')), QString(299, QLatin1Char('z')), QString(301, QLatin1Char('Z'))},
  };
  for (const Case& c : cases) {
    // The outer % signs are added after escaping, or they would be escaped too and stop being
    // wildcards.
    const QString pattern = QStringLiteral("%") + escapeHistoryLike(c.search.toLower()) + QStringLiteral("%");
    const database::SqlValue first = c.first ? database::SqlValue(*c.first) : database::SqlValue();
    const database::SqlValue second = c.second ? database::SqlValue(*c.second) : database::SqlValue();
    // Numbered parameters let both expressions read the same three values. LIKE on a NULL column
    // gives NULL, and NULL OR 0 is still NULL; COALESCE makes that 0, the answer expected of the
    // function when nothing matches.
    auto rows = awaitTask(db.customSelect(
        QStringLiteral("SELECT app_history_like_any(?1, ?2, ?3), COALESCE(?2 LIKE ?1 ESCAPE '\\' OR ?3 LIKE ?1 ESCAPE "
                       "'\\', 0)"),
        {pattern, first, second}));
    ASSERT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    const auto& row = rows.dataOrThrow().rows.front();
    EXPECT_EQ(row.at(0).toInteger(), row.at(1).toInteger()) << c.search.toStdString();
  }
  // Only the patterns the history writes are taken.
  auto refused = awaitTask(db.customSelect(QStringLiteral("SELECT app_history_like_any('a%b', 'axb')")));
  // The pattern a%b lacks the outer % signs and has a bare one inside. LIKE would match axb, a
  // plain text search would not, so the call fails instead of giving a different answer.
  EXPECT_TRUE(refused.isFailure());
  EXPECT_TRUE(awaitTask(db.close()).isSuccess());
}

}  // namespace
}  // namespace app::download_views::history
