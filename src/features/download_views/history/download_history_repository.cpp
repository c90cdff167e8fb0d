/*
 * Reads the download history from SQLite a page at a time, builds full entries for the rows found,
 * and watches for changes. A page load picks one statement for its sort and filters, fetches one
 * row more than a page, sums the members of the kept entries and turns them into entry objects, in
 * one transaction so that rows and revision agree. Playlist sessions and download groups are
 * merged into one order, and a group shown as an execution is left out as a group of its own. One
 * remembered count, tied to query and revision, spares repeated counting.
 */
#include "features/download_views/history/download_history_repository.h"

#include "core/database/app_database.h"
#include "core/database/migrations/schema_indexes.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/typed_statements.h"
#include "core/errors/app_exception.h"
#include "core/utils/detached_task.h"
#include "database/downloads_table.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/download_views/history/download_history_sql.h"
#include "features/downloads/public/data/download_mapper.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

namespace app::download_views::history {

using core::Result;
using database::QueryScope;
using database::SqlRow;
using database::SqlValue;
using database::SqlValues;
using database::query_detail::failureOf;

// A listed row before its details are loaded. entryKey identifies the row in the list,
// downloadEntryKey the download group whose members are summed for it. In the page statements they
// differ for executions, where the first is built from the session id ('execution:' and the id)
// and the second from the group id ('source:' and the group). loadPage keeps sortValue to build
// the next cursor, and matchedCount stays empty where the statement gave NULL.
struct DownloadHistoryRepository::Candidate {
  QString entryKey;
  QString downloadEntryKey;
  QString entryKind;
  std::optional<QString> groupId;
  QDateTime sortDate;
  std::optional<qint64> matchedCount;
  SqlValue sortValue;
};

// The member sums by entryKey, with the revision read by the same statement. The revision stays
// empty when there were no candidates or no rows came back, and loadPage handles both cases.
struct DownloadHistoryRepository::Summaries {
  QHash<QString, SqlRow> rows;
  std::optional<DownloadHistoryRevision> revision;
};

namespace {

constexpr QLatin1String kHistoryRepoTerminalStatuses{"('completed', 'failed', 'cancelled')"};
QString historyRepoTerminalStates() {
  return QStringLiteral("('completed', 'completed_with_errors', 'needs_attention', 'cancelled', 'failed')");
}
const QStringList& historyRepoReadTables() {
  static const QStringList values{
      QStringLiteral("downloads"), QStringLiteral("download_tags"), QStringLiteral("playlist_execution_sessions"),
      QStringLiteral("playlist_execution_items"), QStringLiteral("download_history_revisions")};
  return values;
}

std::optional<QString> historyRepoText(const SqlValue& value) {
  if (value.isNull()) return std::nullopt;
  return value.toText();
}

qint64 historyRepoInt(const SqlValue& value) { return value.toInteger().value_or(0); }

// Times are read as whole seconds since the epoch. NULL therefore becomes the epoch itself, and
// historyRepoOptionalInstant is there for columns where having no time is a valid answer.
QDateTime historyRepoInstant(const SqlValue& value) {
  return QDateTime::fromSecsSinceEpoch(value.toInteger().value_or(0));
}

std::optional<QDateTime> historyRepoOptionalInstant(const SqlValue& value) {
  if (value.isNull()) return std::nullopt;
  return historyRepoInstant(value);
}

// A count of 3 gives "?, ?, ?". A count of 0 gives empty text and thus an empty IN list, so the
// callers leave out the query when they have no ids.
QString historyRepoMarks(qsizetype count) {
  QStringList marks;
  for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

// The kind and group id of a grouped key, taken from its prefix so that the grouping rule is
// written once (the key expression, which the history indexes are built on).
QString historyRepoKindFromKey(const QString& key) {
  // The lengths in substr are those of the prefixes, colon included: seven characters for
  // 'source:' and 'tiktok:', eight for 'gallery:'. The key 'tiktok:42' gives 'tiktok_post', and a
  // key with none of the prefixes, such as an ordinary 'download:' key, gives 'download'.
  return QStringLiteral(
             "CASE WHEN substr(%1, 1, 7) = 'source:' THEN 'source_group' WHEN substr(%1, 1, 7) = 'tiktok:' THEN "
             "'tiktok_post' WHEN substr(%1, 1, 8) = 'gallery:' THEN 'image_group' ELSE 'download' END")
      .arg(key);
}

// SQL counts characters from 1, so the group id starts at 8 after a seven character prefix and at
// 9 after 'gallery:'. 'source:abc' gives 'abc', and an ordinary key gives NULL. The prefixes must
// stay the same as in historyRepoKindFromKey, or an entry would get a group kind without its group
// id.
QString historyRepoGroupFromKey(const QString& key) {
  return QStringLiteral(
             "CASE WHEN substr(%1, 1, 7) IN ('source:', 'tiktok:') THEN substr(%1, 8) WHEN substr(%1, 1, 8) = "
             "'gallery:' THEN substr(%1, 9) ELSE NULL END")
      .arg(key);
}

// ---- candidate statements ----
//
// Three shapes pick a page (see loadPage): the general statement for filters and non-date sorts,
// the date statement, and the bounded default view. They share the sessions with their group id
// (ses) and the execution group keys (egk). Each statement text goes with its values in
// placeholder order.

constexpr QLatin1String kHistoryRepoOrdinaryKey{"('download:' || printf('%020d', id))"};

// The line break at the end is needed: an SQL comment runs to the end of its line, and without the
// break it would swallow the WHERE or ON text that callers append.
QString historyRepoVisibleRowsComment(const char* why) {
  return QStringLiteral("\n-- vault-direct-downloads-ok: ") + QString::fromLatin1(why) + QLatin1Char('\n');
}

// ses and egk; every statement starts with them. ses keeps only the columns the session rules,
// filters and sorts read: copying whole session rows was a good part of a page's time.
QString historyRepoSessionCtes() {
  // The text opens the WITH clause and ends after egk, so the next piece has to begin with a comma
  // and another table or with the final SELECT. egk holds the group keys of sessions that are
  // history rows. The statements exclude those keys from their grouped entries, because the same
  // downloads are already shown under the execution. MATERIALIZED makes SQLite work out ses once,
  // although several parts of a statement read it.
  return QStringLiteral(
             "WITH ses AS MATERIALIZED (SELECT s.id, s.state, s.history_projection, s.created_at, s.title, "
             "s.source_url, s.uploader, s.source_platform, ") +
         executionGroupIdSql(QStringLiteral("s")) +
         QStringLiteral(
             " AS g FROM playlist_execution_sessions s), "
             "egk AS MATERIALIZED (SELECT 'source:' || s.g AS entry_key FROM ses s WHERE ") +
         executionUsesHistoryRowSql(QStringLiteral("s"), QStringLiteral("s.g")) + QLatin1Char(')');
}

// Ordinary entries test the same grouping expression for 0, so a visible row can't be listed both
// as an entry of its own and as a member of a group.
QString historyRepoGroupedRowsSql() {
  return historyVisibleSql({}) + QStringLiteral(" AND ") + database::downloadHistoryGroupedSql() +
         QStringLiteral(" = 1");
}

// The grouped entry `alias` has a visible unfinished member (an index probe, no row read).
QString historyRepoGroupUnfinishedSql(const QString& alias) {
  // The alias must belong to the enclosing query, whose entry_key ties the probe to one entry. A
  // single unfinished member is enough: a group with nine finished downloads and one running is
  // unfinished as a whole. The bounded default view uses this test both plain and negated, which
  // puts a group on one side only.
  return QStringLiteral("EXISTS (SELECT 1 FROM downloads") +
         historyRepoVisibleRowsComment("unfinished visible members of one grouped entry") + QStringLiteral("WHERE ") +
         historyRepoGroupedRowsSql() + QStringLiteral(" AND ") + database::downloadHistoryUnfinishedSql() +
         QStringLiteral(" AND (") + database::downloadHistoryKeySql() + QStringLiteral(") = ") + alias +
         QStringLiteral(".entry_key)");
}

// The candidate columns of grouped entries given as (entry_key, sort_date) rows of `source`.
HistorySqlFragment historyRepoGroupedEntries(const HistorySqlFragment& source) {
  // The column order here is that of the ordinary and execution entries. UNION ALL matches columns
  // by position, not by name, so a change in one of them has to be made in the others too.
  // matched_count is NULL at this stage, and the filtered date statement puts its own count in its
  // place.
  const QString key = QStringLiteral("r.entry_key");
  HistorySqlFragment out(QStringLiteral("SELECT r.entry_key, r.entry_key AS download_entry_key, ") +
                         historyRepoKindFromKey(key) + QStringLiteral(" AS entry_kind, ") +
                         historyRepoGroupFromKey(key) +
                         QStringLiteral(" AS group_id, r.sort_date, NULL AS matched_count FROM ("));
  out.add(source);
  out.add(QStringLiteral(") r"));
  return out;
}

// Grouped entries in date order, read from the grouped rows in time order: a row stands for its
// entry when it is the entry's earliest visible member (an index probe), so the scan stops after
// `limit` entries instead of dating every group. `rowBound` narrows the rows scanned, and
// `entryCondition` the entries (alias g); execution groups are left out.
HistorySqlFragment historyRepoGroupedByDate(const std::optional<DownloadHistoryCursor>& cursor,
                                           const DownloadHistorySortSpec& spec, qint64 limit,
                                           const HistorySqlFragment& rowBound = {},
                                           const HistorySqlFragment& entryCondition = {}) {
  const QString key = database::downloadHistoryKeySql();
  HistorySqlFragment rows(QStringLiteral("SELECT g.entry_key, g.sort_date FROM (SELECT (") + key +
                          QStringLiteral(") AS entry_key, created_at AS sort_date, id FROM downloads") +
                          historyRepoVisibleRowsComment("grouped visible rows only") + QStringLiteral("WHERE ") +
                          historyRepoGroupedRowsSql());
  rows.add(rowBound);
  // The bound includes the cursor's own date, because entries with the same date and a later key
  // are still to come. It just narrows the scan; historyCursorWhere further down makes the exact
  // cut.
  if (cursor) {
    rows.add(HistorySqlFragment(QStringLiteral(" AND created_at %1= ?")
                                    .arg(spec.descending() ? QStringLiteral("<") : QStringLiteral(">")),
                                {historyInstantValue(cursor->dateValue.value_or(QDateTime()))}));
  }
  // Time and id are compared together, so members with equal times still leave exactly one row for
  // the entry. With members (time 100, id 7), (100, 9) and (120, 3), only id 7 has no earlier one,
  // and the entry is dated 100. The inner columns without a prefix are those of the probed row,
  // while g is the row being tested.
  rows.add(QStringLiteral(") g WHERE NOT EXISTS (SELECT 1 FROM downloads") +
           historyRepoVisibleRowsComment("an earlier visible member of the same entry") + QStringLiteral("WHERE ") +
           historyRepoGroupedRowsSql() + QStringLiteral(" AND (") + key +
           QStringLiteral(") = g.entry_key AND (created_at, id) < (g.sort_date, g.id)) AND g.entry_key NOT IN (SELECT "
                          "entry_key FROM egk)"));
  rows.add(entryCondition);
  rows.add(QStringLiteral(" AND "));
  // The text before this ends in AND, so historyCursorWhere has to return a condition for the
  // first page too. The order in which pieces are added is also the order of their values: row
  // bound, cursor date, entry condition, cursor, limit.
  rows.add(historyCursorWhere(cursor, spec, QStringLiteral("g")));
  rows.add(HistorySqlFragment(QStringLiteral(" ORDER BY g.sort_date %1, g.entry_key %1 LIMIT ?").arg(spec.direction),
                              {SqlValue(limit)}));
  return historyRepoGroupedEntries(rows);
}

// Ordinary visible downloads as entries, newest or oldest first by their own columns (their key
// orders as their id does), so that the ordinary-row indexes give the order and stop after the
// limit. `condition` narrows the rows further.
HistorySqlFragment historyRepoOrdinaryEntries(const HistorySqlFragment& condition,
                                              const std::optional<DownloadHistoryCursor>& cursor, bool descending,
                                              qint64 limit, const QString& alias = {}) {
  const QString dir = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
  // The order by id agrees with the order by key because the key pads the id to 20 digits: as
  // text, 9 comes before 10 only when both have the same length. The outer SELECT * is needed
  // since SQLite takes no ORDER BY or LIMIT directly on one part of a UNION ALL.
  HistorySqlFragment out(QStringLiteral("SELECT * FROM (SELECT ") + kHistoryRepoOrdinaryKey +
                         QStringLiteral(" AS entry_key, ") + kHistoryRepoOrdinaryKey +
                         QStringLiteral(" AS download_entry_key, 'download' AS entry_kind, NULL AS group_id, created_at "
                                        "AS sort_date, NULL AS matched_count FROM downloads ") +
                         alias + historyRepoVisibleRowsComment("ordinary visible rows only") + QStringLiteral("WHERE ") +
                         historyVisibleSql({}) + QStringLiteral(" AND ") + database::downloadHistoryGroupedSql() +
                         QStringLiteral(" = 0"));
  out.add(condition);
  if (cursor) {
    // The keyset condition over the row's own columns, after a bound the index can start from.
    const QString op = descending ? QStringLiteral("<") : QStringLiteral(">");
    // The date fills three placeholders and the key the fourth. With newest first and a cursor at
    // time 500 with id 40, a row at 499 passes, as does id 39 at 500, while ids 40 and 41 at 500
    // do not.
    const SqlValue date = historyInstantValue(cursor->dateValue.value_or(QDateTime()));
    out.add(HistorySqlFragment(QStringLiteral(" AND created_at %1= ? AND (created_at %1 ? OR (created_at = ? AND ").arg(op) +
                                   kHistoryRepoOrdinaryKey + QLatin1Char(' ') + op + QStringLiteral(" ?))"),
                               {date, date, date, SqlValue(cursor->entryKey)}));
  }
  out.add(HistorySqlFragment(QStringLiteral(" ORDER BY created_at %1, id %1 LIMIT ?)").arg(dir), {SqlValue(limit)}));
  return out;
}

QString historyRepoExecutionColumns() {
  return QStringLiteral(
      "'execution:' || s.id AS entry_key, 'source:' || s.g AS download_entry_key, 'execution' AS entry_kind, s.id AS "
      "group_id, s.created_at AS sort_date");
}

// The sessions that are history rows and pass the query's execution filters, as entries.
HistorySqlFragment historyRepoExecutionEntries(const DownloadHistoryQuery& query, const QString& extraColumns,
                                               const QString& join = {}) {
  HistorySqlFragment out(QStringLiteral("SELECT ") + historyRepoExecutionColumns() + extraColumns +
                         QStringLiteral(" FROM ses s ") + join + QStringLiteral("WHERE ") +
                         executionUsesHistoryRowSql(QStringLiteral("s"), QStringLiteral("s.g")) +
                         QStringLiteral(" AND "));
  out.add(historyExecutionWhere(query, QStringLiteral("s"), QStringLiteral("s.g")));
  return out;
}

// Up to `limit` rows of `source` past the cursor in the sort order, as a select of its own.
HistorySqlFragment historyRepoFirstAfter(const QString& source, const std::optional<DownloadHistoryCursor>& cursor,
                                         const DownloadHistorySortSpec& spec, const QString& alias, qint64 limit) {
  // source is the name of a table from the WITH clause or a select in parentheses. It goes into
  // the text as it is, like the sort column and direction, since SQL has no placeholders for
  // names. Without a cursor the first rows of the order come back, which the finished pool of the
  // default view relies on.
  const QString dir = spec.direction;
  HistorySqlFragment out(QStringLiteral("SELECT * FROM (SELECT * FROM ") + source + QLatin1Char(' ') + alias +
                         QStringLiteral(" WHERE "));
  out.add(historyCursorWhere(cursor, spec, alias));
  out.add(HistorySqlFragment(QStringLiteral(" ORDER BY %1.%2 %3, %1.entry_key %3 LIMIT ?)").arg(alias, spec.column, dir),
                             {SqlValue(limit)}));
  return out;
}

// Grouped rows no older (newest first) or no newer (oldest first) than the last entry of the page
// `page` holds without grouped entries: a grouped entry beyond it cannot reach the page. Without
// a full page there is no bound.
HistorySqlFragment historyRepoWithinPage(const QString& page, const DownloadHistorySortSpec& spec) {
  // The offset is the page size, so with 60 entries to a page it picks the 61st row, the extra one
  // that only tells whether more follow. If that row is dated 900 in the newest first order,
  // grouped rows at 900 still count, as their key may place them before it, and rows at 899 are
  // dropped. With fewer rows the subquery is NULL, and COALESCE puts in the smallest or largest
  // 64-bit integer, which lets all dates through.
  const bool descending = spec.descending();
  return HistorySqlFragment(QStringLiteral(" AND created_at %1 COALESCE((SELECT sort_date FROM %2 ORDER BY sort_date %3, "
                                           "entry_key %3 LIMIT 1 OFFSET ?), %4)")
                                .arg(descending ? QStringLiteral(">=") : QStringLiteral("<="), page, spec.direction,
                                     descending ? QStringLiteral("-9223372036854775808")
                                                : QStringLiteral("9223372036854775807")),
                            {SqlValue(qint64{DownloadHistoryQuery::pageSize})});
}

// The date sort without filters: each kind stops after 61 rows past the cursor, then the union
// is ordered once. The ordinary and execution entries go first, so that the grouped scan can
// stop at the last of them.
HistorySqlFragment historyRepoDateStatement(const DownloadHistoryQuery& query, const DownloadHistorySortSpec& spec) {
  // One row beyond the page is fetched so that loadPage can tell whether there is more without a
  // count.
  const qint64 limit = DownloadHistoryQuery::pageSize + 1;
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(", ee AS ("));
  out.add(historyRepoExecutionEntries(query, QStringLiteral(", NULL AS matched_count")));
  out.add(QStringLiteral("), nb AS MATERIALIZED (SELECT * FROM ("));
  out.add(historyRepoOrdinaryEntries({}, query.cursor, spec.descending(), limit));
  out.add(QStringLiteral(" UNION ALL "));
  out.add(historyRepoFirstAfter(QStringLiteral("ee"), query.cursor, spec, QStringLiteral("e"), limit));
  out.add(HistorySqlFragment(QStringLiteral(") ORDER BY sort_date %1, entry_key %1 LIMIT ?)").arg(spec.direction),
                             {SqlValue(limit)}));
  // matching_count_total is NULL here, which tells loadPage that this statement knows no total.
  // Grouped entries within the bound may push rows of nb off the page, so the union is ordered and
  // cut again: up to 61 rows from each side shrink to 61.
  out.add(QStringLiteral(" SELECT c.*, NULL AS matching_count_total FROM (SELECT * FROM nb UNION ALL "));
  out.add(historyRepoGroupedByDate(query.cursor, spec, limit, historyRepoWithinPage(QStringLiteral("nb"), spec)));
  out.add(HistorySqlFragment(
      QStringLiteral(") c ORDER BY c.sort_date %1, c.entry_key %1 LIMIT ?").arg(spec.direction), {SqlValue(limit)}));
  return out;
}

// The filters over the downloads alias `a`, for the row tests of the statements below. The
// alias keeps a tag test's "id" off the tag table's own.
HistorySqlFragment historyRepoRowFilters(const DownloadHistoryQuery& query, const QString& a) {
  HistorySqlFragment out(QStringLiteral(" AND "));
  out.add(historyDownloadWhere(query, a));
  return out;
}

// The date sort with filters: as the date statement, with the ordinary rows tested on the way
// down the date index and a grouped entry taken when one of its visible members passes, so that
// a search many rows match stops at the page instead of ranking every match. Only the page's
// entries count their matching members.
HistorySqlFragment historyRepoFilteredDateStatement(const DownloadHistoryQuery& query,
                                                   const DownloadHistorySortSpec& spec) {
  // The filter values for downloads are bound three times, for the aliases d, fc and fg, and the
  // pieces are added in the order in which they stand in the text. Moving a piece means moving its
  // values with it, which works out as long as text and values are added together as one fragment.
  const qint64 limit = DownloadHistoryQuery::pageSize + 1;
  const QString key = database::downloadHistoryKeySql();
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(", ee AS ("));
  out.add(historyRepoExecutionEntries(query, QStringLiteral(", NULL AS matched_count")));
  out.add(QStringLiteral("), nb AS MATERIALIZED (SELECT * FROM ("));
  out.add(historyRepoOrdinaryEntries(historyRepoRowFilters(query, QStringLiteral("d")), query.cursor,
                                     spec.descending(), limit, QStringLiteral("d")));
  out.add(QStringLiteral(" UNION ALL "));
  out.add(historyRepoFirstAfter(QStringLiteral("ee"), query.cursor, spec, QStringLiteral("e"), limit));
  out.add(HistorySqlFragment(QStringLiteral(") ORDER BY sort_date %1, entry_key %1 LIMIT ?)").arg(spec.direction),
                             {SqlValue(limit)}));
  // An execution gets NULL instead of a count, and materialize leaves its matched count unset to
  // agree with that. For other entries the subquery counts the visible members that pass: a group
  // of 12 with 3 hits gets 3.
  out.add(QStringLiteral(" SELECT c.entry_key, c.download_entry_key, c.entry_kind, c.group_id, c.sort_date, CASE WHEN "
                         "c.entry_kind = 'execution' THEN NULL ELSE (SELECT COUNT(*) FROM downloads fc") +
          historyRepoVisibleRowsComment("the filters begin with visibility") + QStringLiteral("WHERE (") + key +
          QStringLiteral(") = c.entry_key"));
  out.add(historyRepoRowFilters(query, QStringLiteral("fc")));
  out.add(QStringLiteral(") END AS matched_count, NULL AS matching_count_total FROM (SELECT * FROM nb UNION ALL "));
  // A group enters the list as soon as one visible member passes, but it keeps the date of its
  // earliest visible member. With members at 100 and 300 of which only the one at 300 matches, the
  // entry is still placed at 100, as in the general statement.
  HistorySqlFragment passes(QStringLiteral(" AND EXISTS (SELECT 1 FROM downloads fg") +
                            historyRepoVisibleRowsComment("the filters begin with visibility") +
                            QStringLiteral("WHERE (") + key + QStringLiteral(") = g.entry_key"));
  passes.add(historyRepoRowFilters(query, QStringLiteral("fg")));
  passes.add(QStringLiteral(")"));
  out.add(historyRepoGroupedByDate(query.cursor, spec, limit, historyRepoWithinPage(QStringLiteral("nb"), spec),
                                   passes));
  out.add(HistorySqlFragment(
      QStringLiteral(") c ORDER BY c.sort_date %1, c.entry_key %1 LIMIT ?").arg(spec.direction), {SqlValue(limit)}));
  return out;
}

// The name order without filters: ordinary entries from the front of their name index past the
// cursor, grouped entries named from the grouped-row index, and the execution entries, each
// stopping after a page; the union is ordered once.
HistorySqlFragment historyRepoNameStatement(const DownloadHistoryQuery& query, const DownloadHistorySortSpec& spec) {
  const qint64 limit = DownloadHistoryQuery::pageSize + 1;
  const QString dir = spec.direction;
  const QString op = spec.descending() ? QStringLiteral("<") : QStringLiteral(">");
  const QString name = database::downloadHistoryOrdinaryNameSql();
  // The empty text stands here while there is no cursor, and then nothing below uses it. loadPage
  // has already refused a cursor that lacks the value its sort needs.
  const SqlValue text(query.cursor ? query.cursor->textValue.value_or(QString()) : QString());
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(", ee AS ("));
  // sort_name sits between sort_date and matched_count in each of the united selects, because
  // UNION ALL goes by position. The sort expression is an optional that is read without a test, so
  // spec.column must be a column that historyExecutionSortSql knows.
  out.add(historyRepoExecutionEntries(query, QStringLiteral(", ") +
                                                 *historyExecutionSortSql(spec.column, QStringLiteral("s"), {}) +
                                                 QStringLiteral(" AS sort_name, NULL AS matched_count")));
  out.add(QStringLiteral(") SELECT c.*, NULL AS matching_count_total FROM (SELECT * FROM (SELECT ") +
          kHistoryRepoOrdinaryKey + QStringLiteral(" AS entry_key, ") + kHistoryRepoOrdinaryKey +
          QStringLiteral(" AS download_entry_key, 'download' AS entry_kind, NULL AS group_id, created_at AS sort_date, ") +
          name + QStringLiteral(" AS sort_name, NULL AS matched_count FROM downloads") +
          historyRepoVisibleRowsComment("ordinary visible rows only") + QStringLiteral("WHERE ") +
          historyVisibleSql({}) + QStringLiteral(" AND ") + database::downloadHistoryGroupedSql() +
          QStringLiteral(" = 0"));
  if (query.cursor) {
    // The keyset condition over the row's own name, after a bound the index can start from.
    out.add(HistorySqlFragment(QStringLiteral(" AND %1 %2= ? AND (%1 %2 ? OR (%1 = ? AND %3 %2 ?))")
                                   .arg(name, op, kHistoryRepoOrdinaryKey),
                               {text, text, text, SqlValue(query.cursor->entryKey)}));
  }
  // Equal names are ordered by id, which agrees with the key order used for the cursor, so a page
  // that ends among equal names goes on with the next id.
  out.add(HistorySqlFragment(QStringLiteral(" ORDER BY %1 %2, id %2 LIMIT ?) UNION ALL ").arg(name, dir),
                             {SqlValue(limit)}));
  out.add(historyRepoFirstAfter(QStringLiteral("ee"), query.cursor, spec, QStringLiteral("e"), limit));
  // Grouped entries from the front of the kept group names past the cursor; only the page's
  // entries are dated, an index probe each (the unary plus drops the column's text affinity,
  // which would keep the key expression's index from serving the comparison).
  out.add(QStringLiteral(" UNION ALL SELECT * FROM (SELECT g.entry_key, g.entry_key AS download_entry_key, ") +
          historyRepoKindFromKey(QStringLiteral("g.entry_key")) + QStringLiteral(" AS entry_kind, ") +
          historyRepoGroupFromKey(QStringLiteral("g.entry_key")) +
          QStringLiteral(" AS group_id, (SELECT MIN(created_at) FROM downloads") +
          historyRepoVisibleRowsComment("grouped visible rows only") + QStringLiteral("WHERE ") +
          historyRepoGroupedRowsSql() + QStringLiteral(" AND (") + database::downloadHistoryKeySql() +
          QStringLiteral(") = +g.entry_key) AS sort_date, g.sort_name, NULL AS matched_count FROM "
                         "download_history_group_names g WHERE g.entry_key NOT IN (SELECT entry_key FROM egk) AND "));
  if (query.cursor && query.cursor->textValue) {
    // A bound the name index can start from; the keyset condition below decides.
    out.add(HistorySqlFragment(QStringLiteral("g.sort_name %1= ? AND ").arg(op), {text}));
  }
  out.add(historyCursorWhere(query.cursor, spec, QStringLiteral("g")));
  out.add(HistorySqlFragment(
      QStringLiteral(" ORDER BY g.sort_name %1, g.entry_key %1 LIMIT ?)) c ORDER BY c.sort_name %1, c.entry_key %1 "
                     "LIMIT ?")
          .arg(dir),
      {SqlValue(limit), SqlValue(limit)}));
  return out;
}

// ec carries is_terminal as an additional column. Naming the shared columns drops it, so that the
// finished and unfinished executions fit the other parts of the unions.
QString historyRepoCandidateColumns() {
  return QStringLiteral("entry_key, download_entry_key, entry_kind, group_id, sort_date, matched_count");
}

// The newest first default view: every unfinished entry and the 100 newest finished ones. The
// finished pool is the same on every page; grouped entries only enter it when they are newer than
// the 100th finished ordinary or execution entry, so that grouped scan stops there. The page
// without unfinished grouped entries comes next, from the unfinished-row indexes past the cursor,
// and the scan for unfinished grouped entries stops at its last entry.
HistorySqlFragment historyRepoBoundedHomeStatement(const DownloadHistoryQuery& query,
                                                   const DownloadHistorySortSpec& spec) {
  const qint64 limit = DownloadHistoryQuery::pageSize + 1;
  // The finished pool is built with this empty cursor on each page, so that the same 100 entries
  // are meant throughout. If it started at the page's cursor, a later page would bring in up to
  // 100 older finished entries, and the cap would no longer hold for the list as a whole.
  const std::optional<DownloadHistoryCursor> none;
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(", ec AS MATERIALIZED ("));
  out.add(historyRepoExecutionEntries(query, QStringLiteral(", NULL AS matched_count, CASE WHEN s.state IN ") +
                                                 historyRepoTerminalStates() +
                                                 QStringLiteral(" THEN 1 ELSE 0 END AS is_terminal")));
  out.add(QStringLiteral("), of AS MATERIALIZED ("));
  // The unary plus in front of status keeps SQLite from choosing an index on that column, which
  // leaves the date order of the ordinary rows to drive the scan and stop it at 100.
  out.add(historyRepoOrdinaryEntries(QStringLiteral(" AND +status IN ") + kHistoryRepoTerminalStatuses, none, true, 100));
  out.add(QStringLiteral("), ef AS MATERIALIZED ("));
  out.add(historyRepoFirstAfter(
      QStringLiteral("(SELECT ") + historyRepoCandidateColumns() + QStringLiteral(" FROM ec WHERE is_terminal = 1)"),
      none, spec, QStringLiteral("e"), 100));
  out.add(QStringLiteral("), fin AS (SELECT * FROM (SELECT * FROM of UNION ALL SELECT * FROM ef UNION ALL "));
  // Offset 99 is the 100th finished entry in date order. If of and ef together hold fewer than
  // 100, the subquery is NULL and the fallback sets no lower limit for the grouped rows, since the
  // pool still has room.
  const HistorySqlFragment newerThanHundredth(
      QStringLiteral(" AND created_at >= COALESCE((SELECT sort_date FROM (SELECT sort_date, entry_key FROM of UNION ALL "
                     "SELECT sort_date, entry_key FROM ef) ORDER BY sort_date DESC, entry_key DESC LIMIT 1 OFFSET 99), "
                     "-9223372036854775808)"));
  // Groups with an unfinished member are kept out of the pool, because the last part of the
  // statement lists them. Without the negated test such a group could appear twice and take up a
  // finished place.
  out.add(historyRepoGroupedByDate(none, spec, 100, newerThanHundredth,
                                   QStringLiteral(" AND NOT ") + historyRepoGroupUnfinishedSql(QStringLiteral("g"))));
  out.add(QStringLiteral(") ORDER BY sort_date DESC, entry_key DESC LIMIT 100), nb AS MATERIALIZED (SELECT * FROM (SELECT "
                         "* FROM fin UNION ALL "));
  out.add(historyRepoOrdinaryEntries(QStringLiteral(" AND ") + database::downloadHistoryUnfinishedSql(), query.cursor,
                                     true, limit));
  out.add(QStringLiteral(" UNION ALL "));
  out.add(historyRepoFirstAfter(
      QStringLiteral("(SELECT ") + historyRepoCandidateColumns() + QStringLiteral(" FROM ec WHERE is_terminal = 0)"),
      query.cursor, spec, QStringLiteral("e"), limit));
  out.add(QStringLiteral(") h WHERE "));
  // The unfinished parts have already been cut at the cursor, but the finished pool has not, so
  // the condition is applied to the whole. It leaves the rows that were cut before as they are.
  out.add(historyCursorWhere(query.cursor, spec, QStringLiteral("h")));
  out.add(HistorySqlFragment(QStringLiteral(" ORDER BY h.sort_date DESC, h.entry_key DESC LIMIT ?)"), {SqlValue(limit)}));
  out.add(QStringLiteral(" SELECT h.*, NULL AS matching_count_total FROM (SELECT * FROM nb UNION ALL "));
  out.add(historyRepoGroupedByDate(query.cursor, spec, limit, historyRepoWithinPage(QStringLiteral("nb"), spec),
                                   QStringLiteral(" AND ") + historyRepoGroupUnfinishedSql(QStringLiteral("g"))));
  out.add(HistorySqlFragment(QStringLiteral(") h ORDER BY h.sort_date DESC, h.entry_key DESC LIMIT ?"), {SqlValue(limit)}));
  return out;
}

// mk: the entry keys of the downloads that pass the filters, with how many do. Every visible row
// is read once, in table order. A search reads the rows index instead when it exists: the
// matching rows are listed before they are grouped, so that no index in key order is preferred
// to it, and visibility is written so that the index qualifies.
HistorySqlFragment historyRepoMatchedKeysCte(const DownloadHistoryQuery& query, bool searchIndex) {
  // A key without a matching download has no row in mk, so its entry drops out of a filtered list
  // without a further test. A group of 12 of which 3 pass gives its key with 3. GROUP BY 1 refers
  // to the first selected column, the key.
  const QString key = database::downloadHistoryKeySql();
  if (searchIndex && !query.normalizedSearch().isEmpty()) {
    HistorySqlFragment out(QStringLiteral(", mr AS MATERIALIZED (SELECT (") + key +
                           QStringLiteral(") AS entry_key FROM downloads d") +
                           historyRepoVisibleRowsComment("the filters begin with visibility") + QStringLiteral("WHERE "));
    out.add(historyDownloadWhere(query, QStringLiteral("d")));
    out.add(QStringLiteral("), mk AS MATERIALIZED (SELECT entry_key, COUNT(*) AS matched_count FROM mr GROUP BY 1)"));
    return out;
  }
  HistorySqlFragment out(QStringLiteral(", mk AS MATERIALIZED (SELECT (") + key +
                         QStringLiteral(") AS entry_key, COUNT(*) AS matched_count FROM downloads d") +
                         historyRepoVisibleRowsComment("the filters begin with visibility") + QStringLiteral("WHERE "));
  out.add(historyDownloadScanWhere(query, QStringLiteral("d")));
  out.add(QStringLiteral(" GROUP BY 1)"));
  return out;
}

// adc: the aggregate sort value of each execution's own download group, for the execution sorts
// that read it.
QString historyRepoExecutionGroupSortCte(const DownloadHistorySortSpec& spec) {
  const QString key = database::downloadHistoryKeySql();
  return QStringLiteral(", adc AS MATERIALIZED (SELECT (") + key + QStringLiteral(") AS entry_key, ") +
         *historyDownloadSortSql(spec.column, {}) + QStringLiteral(" AS ") + spec.column +
         QStringLiteral(" FROM downloads") + historyRepoVisibleRowsComment("visible members of execution groups") +
         QStringLiteral("WHERE ") + historyVisibleSql({}) + QStringLiteral(" AND (") + key +
         QStringLiteral(") IN (SELECT entry_key FROM egk) GROUP BY 1)");
}

// A sort whose execution expression reads adc has to be named here; otherwise the general
// statement would refer to a table it does not join. The other sorts do without the additional
// pass over the downloads.
bool historyRepoExecutionSortReadsGroup(const DownloadHistorySortSpec& spec) {
  return spec.column == QLatin1String("sort_size") || spec.column == QLatin1String("sort_duration") ||
         spec.column == QLatin1String("sort_views") || spec.column == QLatin1String("sort_uploader");
}

// The general statement's candidates as "cand": download entries (with filters only those with
// matching downloads, and their sort values from the visible members of just those keys) and
// execution entries.
HistorySqlFragment historyRepoGeneralCandidateCtes(const DownloadHistoryQuery& query, const DownloadHistorySortSpec& spec,
                                                   bool searchIndex) {
  // With filters, mk decides which download entries exist, while their date and sort value still
  // come from all their visible members. Without filters, one pass over the visible rows groups
  // them directly. Both ways give de the same columns, so the rest of the statement doesn't depend
  // on which was taken.
  const bool filtered = query.hasFilters();
  const bool dated = spec.column == QLatin1String("sort_date");
  const QString key = database::downloadHistoryKeySql();
  HistorySqlFragment out(historyRepoSessionCtes());
  if (filtered) {
    out.add(historyRepoMatchedKeysCte(query, searchIndex));
    // One probe of the entry-summary index per matching key.
    auto perKey = [&key](const QString& aggregate) {
      return QStringLiteral("(SELECT ") + aggregate + QStringLiteral(" FROM downloads") +
             historyRepoVisibleRowsComment("the visible members of one entry") + QStringLiteral("WHERE ") +
             historyVisibleSql({}) + QStringLiteral(" AND (") + key + QStringLiteral(") = m.entry_key)");
    };
    out.sql += QStringLiteral(", de AS (SELECT m.entry_key, m.entry_key AS download_entry_key, ") +
               historyRepoKindFromKey(QStringLiteral("m.entry_key")) + QStringLiteral(" AS entry_kind, ") +
               historyRepoGroupFromKey(QStringLiteral("m.entry_key")) + QStringLiteral(" AS group_id, ") +
               perKey(QStringLiteral("MIN(created_at)")) + QStringLiteral(" AS sort_date");
    // For a date sort the sort column is sort_date, which is selected already, and a second column
    // of that name would be ambiguous. The execution entries below leave the extra column out
    // under the same test; if only one side did, the union would have unequal column counts.
    if (!dated) {
      out.sql += QStringLiteral(", ") + perKey(*historyDownloadSortSql(spec.column, {})) + QStringLiteral(" AS ") +
                 spec.column;
    }
    out.sql += QStringLiteral(", m.matched_count FROM mk m WHERE m.entry_key NOT IN (SELECT entry_key FROM egk))");
  } else {
    // vd carries the columns that the sort expressions may read, together with the key, so a new
    // sort on another column of downloads needs that column added here.
    out.sql += QStringLiteral(
                   ", vd AS MATERIALIZED (SELECT id, created_at, status, title, filename, playlist_title, total_bytes, "
                   "duration, view_count, uploader, (") +
               key + QStringLiteral(") AS entry_key FROM downloads") +
               historyRepoVisibleRowsComment("visible rows only") + QStringLiteral("WHERE ") + historyVisibleSql({}) +
               QStringLiteral("), de AS (SELECT entry_key, entry_key AS download_entry_key, ") +
               historyRepoKindFromKey(QStringLiteral("entry_key")) + QStringLiteral(" AS entry_kind, ") +
               historyRepoGroupFromKey(QStringLiteral("entry_key")) +
               QStringLiteral(" AS group_id, MIN(created_at) AS sort_date");
    if (!dated) {
      out.sql += QStringLiteral(", ") + *historyDownloadSortSql(spec.column, {}) + QStringLiteral(" AS ") + spec.column;
    }
    out.sql += QStringLiteral(", NULL AS matched_count FROM vd WHERE entry_key NOT IN (SELECT entry_key FROM egk) "
                              "GROUP BY entry_key)");
  }
  QString executionSort;
  QString join;
  if (!dated) {
    executionSort = QStringLiteral(", ") +
                    *historyExecutionSortSql(spec.column, QStringLiteral("s"), QStringLiteral("adc")) +
                    QStringLiteral(" AS ") + spec.column;
    // adc is added before ee, which joins it. It is a LEFT JOIN, so an execution whose group has
    // no visible downloads stays in the list, just without a group value.
    if (historyRepoExecutionSortReadsGroup(spec)) {
      out.sql += historyRepoExecutionGroupSortCte(spec);
      join = QStringLiteral("LEFT JOIN adc ON adc.entry_key = 'source:' || s.g ");
    }
  }
  out.add(QStringLiteral(", ee AS ("));
  out.add(historyRepoExecutionEntries(query, executionSort + QStringLiteral(", NULL AS matched_count"), join));
  out.add(QStringLiteral("), cand AS (SELECT * FROM de UNION ALL SELECT * FROM ee)"));
  return out;
}

HistorySqlFragment historyRepoGeneralStatement(const DownloadHistoryQuery& query, const DownloadHistorySortSpec& spec,
                                              bool searchIndex) {
  HistorySqlFragment out = historyRepoGeneralCandidateCtes(query, spec, searchIndex);
  // The window count is taken after WHERE and before LIMIT, so a returned row carries the number
  // of entries that pass. With 200 matches the rows of the first page say 200; behind a cursor
  // after 60 entries they would say 140, and for that reason loadPage reads the total on a first
  // page only.
  out.add(QStringLiteral(" SELECT cand.*, COUNT(*) OVER () AS matching_count_total FROM cand WHERE "));
  out.add(historyCursorWhere(query.cursor, spec));
  out.add(HistorySqlFragment(QStringLiteral(" ORDER BY %1 %2, entry_key %2 LIMIT ?").arg(spec.column, spec.direction),
                             {SqlValue(DownloadHistoryQuery::pageSize + 1)}));
  return out;
}

// ---- count statements ----

// The grouped entries that are no execution's own group, counted on the grouped-entry indexes.
QString historyRepoGroupedEntryCountSql(const QString& condition) {
  // DISTINCT counts a group once, however many of its rows pass the condition. The whole is in
  // parentheses so that callers can add or subtract it, and condition brings its own leading AND.
  return QStringLiteral("(SELECT COUNT(*) FROM (SELECT DISTINCT (") + database::downloadHistoryKeySql() +
         QStringLiteral(") AS entry_key FROM downloads") + historyRepoVisibleRowsComment("grouped visible rows only") +
         QStringLiteral("WHERE ") + historyRepoGroupedRowsSql() + condition +
         QStringLiteral(") WHERE entry_key NOT IN (SELECT entry_key FROM egk))");
}

// The default view: every unfinished entry, and the finished ones up to 100. Unfinished ordinary
// rows and grouped keys are counted on their indexes; the finished grouped entries (all grouped
// entries less the unfinished ones) are counted only while the other finished ones stay below 100.
HistorySqlFragment historyRepoBoundedHomeCount(const DownloadHistoryQuery& query) {
  // n holds one row with the partial counts, and the final SELECT adds them. Say 3 ordinary, 2
  // grouped and 1 execution entries are unfinished, 40 others are finished, and there are 30
  // groups in all. Then 28 groups are finished, 40 + 28 = 68 stays below 100, and the result is 6
  // + 68 = 74. With 130 others finished, the CASE gives 100 without looking at the groups, and the
  // result is 106.
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(", ec AS MATERIALIZED ("));
  out.add(historyRepoExecutionEntries(query, QStringLiteral(", CASE WHEN s.state IN ") + historyRepoTerminalStates() +
                                                 QStringLiteral(" THEN 1 ELSE 0 END AS is_terminal")));
  out.add(QStringLiteral("), n AS MATERIALIZED (SELECT (SELECT COUNT(*) FROM downloads") +
          historyRepoVisibleRowsComment("ordinary visible unfinished rows only") + QStringLiteral("WHERE ") +
          historyVisibleSql({}) + QStringLiteral(" AND ") + database::downloadHistoryGroupedSql() +
          QStringLiteral(" = 0 AND ") + database::downloadHistoryUnfinishedSql() +
          QStringLiteral(") AS ordinary_unfinished, ") +
          historyRepoGroupedEntryCountSql(QStringLiteral(" AND ") + database::downloadHistoryUnfinishedSql()) +
          QStringLiteral(" AS grouped_unfinished, (SELECT COUNT(*) FROM ec WHERE is_terminal = 0) AS execution_unfinished, "
                         "(SELECT COUNT(*) FROM ("));
  out.add(historyRepoOrdinaryEntries(QStringLiteral(" AND +status IN ") + kHistoryRepoTerminalStatuses, std::nullopt,
                                     true, 100));
  out.add(QStringLiteral(")) + (SELECT COUNT(*) FROM ec WHERE is_terminal = 1) AS other_finished) SELECT "
                         "ordinary_unfinished + grouped_unfinished + execution_unfinished + CASE WHEN other_finished >= "
                         "100 THEN 100 ELSE MIN(100, other_finished + ") +
          historyRepoGroupedEntryCountSql({}) +
          QStringLiteral(" - grouped_unfinished) END AS entry_count FROM n"));
  return out;
}

// The visible ordinary rows and the distinct grouped keys that are no execution's own group, each
// counted as a range of an index that leads with the key: `condition` narrows the rows further.
QString historyRepoKeyRangeCountsSql(const QString& condition) {
  // condition stands in the text twice, so a caller whose condition has placeholders must supply
  // their values twice. The result is a bare sum without outer parentheses, which suits callers
  // that only add more terms to it.
  const QString key = database::downloadHistoryKeySql();
  return QStringLiteral("(SELECT COUNT(*) FROM downloads d") + historyRepoVisibleRowsComment("ordinary visible rows only") +
         QStringLiteral("WHERE ") + historyVisibleSql(QStringLiteral("d")) + QStringLiteral(" AND ") +
         database::downloadHistoryOrdinaryKeyRangeSql() + condition +
         QStringLiteral(") + (SELECT COUNT(*) FROM (SELECT DISTINCT (") + key +
         QStringLiteral(") AS entry_key FROM downloads d") + historyRepoVisibleRowsComment("grouped visible rows only") +
         QStringLiteral("WHERE ") + historyVisibleSql(QStringLiteral("d")) + QStringLiteral(" AND ") +
         database::downloadHistoryGroupedKeyRangeSql() + condition +
         QStringLiteral(") WHERE entry_key NOT IN (SELECT entry_key FROM egk))");
}

// Without filters: ordinary rows, grouped keys and sessions, each counted on its own.
HistorySqlFragment historyRepoUnfilteredCount(const DownloadHistoryQuery& query) {
  HistorySqlFragment out(historyRepoSessionCtes() + QStringLiteral(" SELECT ") + historyRepoKeyRangeCountsSql({}) +
                         QStringLiteral(" + (SELECT COUNT(*) FROM ("));
  out.add(historyRepoExecutionEntries(query, {}));
  out.add(QStringLiteral(")) AS entry_count"));
  return out;
}

// With filters: the matching keys that are no execution's group, and the matching sessions. With
// the rows index the matching rows are counted from it, a key range at a time, so that no row is
// grouped or sorted; without it every visible row is read once, in table order.
HistorySqlFragment historyRepoFilteredCount(const DownloadHistoryQuery& query, bool rowsIndex) {
  HistorySqlFragment out(historyRepoSessionCtes());
  if (rowsIndex) {
    // The filters come twice, once per range, with their values.
    HistorySqlFragment filters(QStringLiteral(" AND "));
    filters.add(historyDownloadWhere(query, QStringLiteral("d")));
    const QString counts = historyRepoKeyRangeCountsSql(filters.sql);
    out.add(QStringLiteral(" SELECT ") + counts);
    // Only the text of the filters went into counts, so their values are added by hand, once for
    // each range. They must be in place before the execution filters add theirs, because values
    // are matched to placeholders by position: filters with values a and b give a, b, a, b.
    out.args.insert(out.args.end(), filters.args.begin(), filters.args.end());
    out.args.insert(out.args.end(), filters.args.begin(), filters.args.end());
    out.add(QStringLiteral(" + (SELECT COUNT(*) FROM ("));
  } else {
    out.add(historyRepoMatchedKeysCte(query, false));
    out.add(QStringLiteral(" SELECT (SELECT COUNT(*) FROM mk WHERE entry_key NOT IN (SELECT entry_key FROM egk)) + "
                           "(SELECT COUNT(*) FROM ("));
  }
  out.add(historyRepoExecutionEntries(query, {}));
  out.add(QStringLiteral(")) AS entry_count"));
  return out;
}

// One row per candidate of `from` (cand c joined with its members v) with the sums of the
// members. The rows index holds every column read here, so a large group is summed without
// visiting its rows.
QString historyRepoSummaryAggregates(const QString& from) {
  // The LEFT JOIN in from keeps an entry without visible members as a row where v is NULL;
  // COUNT(v.id) then gives 0, and so do the sums through COALESCE. The representative is the
  // lowest id among members with playlist_index 0, or else the lowest id: members 12 (index 1), 15
  // (index 0) and 18 (index 0) give 15. A NULL download_method makes NOT IN yield NULL, so such a
  // member does not turn can_pause on.
  return QStringLiteral(
             "SELECT c.entry_key, c.execution_id, "
             "COALESCE(MIN(CASE WHEN v.playlist_index = 0 THEN v.id END), MIN(v.id)) AS representative_id, "
             "COALESCE(MAX(v.playlist_title), MIN(v.title), MIN(v.filename)) AS entry_title, "
             "COUNT(v.id) AS logical_member_count, COUNT(v.id) AS output_count, "
             "COALESCE(SUM(v.total_bytes), 0) AS sort_size, COALESCE(SUM(v.downloaded_bytes), 0) AS downloaded_size, "
             "COUNT(CASE WHEN v.status IN ('pending', 'queued') THEN 1 END) AS pending_count, "
             "COUNT(CASE WHEN v.status IN ('downloading', 'postProcessing', 'merging', 'remuxing', 'converting') THEN 1 "
             "END) AS active_count, "
             "COUNT(CASE WHEN v.status IN ('paused', 'waitingForNetwork') THEN 1 END) AS paused_waiting_count, "
             "COUNT(CASE WHEN v.status = 'completed' THEN 1 END) AS completed_count, "
             "COUNT(CASE WHEN v.status = 'failed' THEN 1 END) AS failed_count, "
             "COUNT(CASE WHEN v.status = 'cancelled' THEN 1 END) AS cancelled_count, "
             "COUNT(CASE WHEN v.filename LIKE '%.mp4' THEN 1 END) AS mp4_count, "
             "COUNT(CASE WHEN v.filename LIKE '%.mp3' THEN 1 END) AS mp3_count, "
             "COUNT(CASE WHEN v.filename LIKE '%.jpg' OR v.filename LIKE '%.jpeg' THEN 1 END) AS jpg_count, "
             "MAX(CASE WHEN v.status = 'downloading' AND v.download_method NOT IN ('native_post_once', "
             "'ytdlp_post_once') THEN 1 ELSE 0 END) AS can_pause ") +
         from + QStringLiteral(" GROUP BY c.entry_key, c.execution_id");
}

core::ExceptionPtr historyRepoStale() { return std::make_shared<const StaleDownloadHistoryCursorException>(); }

// Checks the one field that the sort will compare. The date and name statements put in a default
// for a missing value, so a cursor let through without it would start the page at the wrong place.
bool historyRepoCursorHasValue(const DownloadHistoryCursor& cursor, DownloadHistorySortValueKind kind) {
  switch (kind) {
    case DownloadHistorySortValueKind::date: return cursor.dateValue.has_value();
    case DownloadHistorySortValueKind::text: return cursor.textValue.has_value();
    case DownloadHistorySortValueKind::number: return cursor.numberValue.has_value();
  }
  return false;
}

}  // namespace

DownloadHistoryRepository::DownloadHistoryRepository(database::AppDatabase& db) : db_(db) {}

DownloadHistoryRepository::~DownloadHistoryRepository() = default;

DownloadHistoryRepository::Task<DownloadHistoryRevision> DownloadHistoryRepository::readRevision() {
  co_return co_await readRevisionIn(QueryScope());
}

DownloadHistoryRepository::Task<DownloadHistoryRevision> DownloadHistoryRepository::readRevisionIn(QueryScope scope) {
  using R = Result<DownloadHistoryRevision>;
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT membership, lifecycle, metadata FROM download_history_revisions"), {}, std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const auto& result = rows.dataOrThrow();
  // The table is expected to hold a single row. None or several would leave no clear revision to
  // compare pages with, so both fail as a storage error instead of picking a row.
  if (result.rows.size() != 1) {
    co_return R::failure(core::AppException::storage(
        QStringLiteral("download_history_revisions holds %1 rows, not 1").arg(result.rows.size())));
  }
  const SqlRow& row = result.rows.front();
  co_return R::success({historyRepoInt(row.at(0)), historyRepoInt(row.at(1)), historyRepoInt(row.at(2))});
}

// Works in stages that build on each other: choose and run the statement, copy up to a page of
// candidates, sum their members, check the cursor's revision, build the entries, find the count
// and make the next cursor. These reads share one transaction, so a write in between can't make
// the entries, the count and the revision disagree. A stage that fails ends the load with its
// error.
DownloadHistoryRepository::Task<DownloadHistoryPage> DownloadHistoryRepository::loadPage(DownloadHistoryQuery query,
                                                                                        bool includeMatchingCount) {
  using R = Result<DownloadHistoryPage>;
  const QString fingerprint = query.fingerprint();
  // A cursor points into the order of the query that made it. With a query of another fingerprint
  // it could skip or repeat entries, so it is refused before anything is read. A cursor without a
  // fingerprint is let through.
  if (query.cursor && query.cursor->fingerprint && *query.cursor->fingerprint != fingerprint) {
    co_return R::failure(historyRepoStale());
  }
  const DownloadHistorySortSpec spec = downloadHistorySortSpec(query.sortOption);
  if (query.cursor && !historyRepoCursorHasValue(*query.cursor, spec.valueKind)) {
    co_return R::failure(core::AppException::validation(QStringLiteral("cursor lacks the sort value")));
  }
  std::optional<CountSlot> newSlot;
  // The body captures the query, the sort and newSlot by reference. That holds because this
  // coroutine waits for the transaction to finish before they go out of scope.
  auto body = [&](QueryScope tx) -> Task<DownloadHistoryPage> {
    const bool dated = query.sortOption == QLatin1String("dateNewest") || query.sortOption == QLatin1String("dateOldest");
    const bool searchIndex = !query.normalizedSearch().isEmpty() && co_await hasSearchIndex(tx);
    const bool named = spec.column == QLatin1String("sort_name");
    // The order of the tests matters. A date sort with filters comes first, then the unfiltered
    // name sort; what still has filters or another sort goes to the general statement. What is
    // left is a date sort without filters, which is either the bounded default view or the plain
    // date statement.
    const HistorySqlFragment statement =
        dated && query.hasFilters()            ? historyRepoFilteredDateStatement(query, spec)
        : named && !query.hasFilters()         ? historyRepoNameStatement(query, spec)
        : query.hasFilters() || !dated         ? historyRepoGeneralStatement(query, spec, searchIndex)
        : query.usesBoundedHomeProjection()    ? historyRepoBoundedHomeStatement(query, spec)
                                               : historyRepoDateStatement(query, spec);
    auto selected = co_await db_.customSelect(statement.sql, statement.args, tx);
    if (selected.isFailure()) co_return failureOf<DownloadHistoryPage>(selected);
    const auto& rows = selected.dataOrThrow().rows;

    DownloadHistoryPage page;
    // With 61 rows there is a further page and 60 are kept; with exactly 60 the list ends here and
    // no cursor is made.
    page.hasMore = rows.size() > static_cast<std::size_t>(DownloadHistoryQuery::pageSize);
    QList<Candidate> candidates;
    const std::size_t kept = std::min(rows.size(), static_cast<std::size_t>(DownloadHistoryQuery::pageSize));
    for (std::size_t i = 0; i < kept; ++i) {
      const SqlRow& row = rows[i];
      Candidate candidate;
      candidate.entryKey = row.value(QStringLiteral("entry_key")).toText().value_or(QString());
      candidate.downloadEntryKey = row.value(QStringLiteral("download_entry_key")).toText().value_or(QString());
      candidate.entryKind = row.value(QStringLiteral("entry_kind")).toText().value_or(QString());
      candidate.groupId = historyRepoText(row.value(QStringLiteral("group_id")));
      candidate.sortDate = historyRepoInstant(row.value(QStringLiteral("sort_date")));
      if (const SqlValue& matched = row.value(QStringLiteral("matched_count")); !matched.isNull()) {
        candidate.matchedCount = matched.toInteger();
      }
      candidate.sortValue = row.value(spec.column);
      candidates.append(std::move(candidate));
    }

    std::optional<DownloadHistoryRevision> revision;
    // An empty page has no summary rows to carry the revision, so it is read on its own. Otherwise
    // it comes with the summaries and saves a query.
    if (rows.empty()) {
      auto read = co_await readRevisionIn(tx);
      if (read.isFailure()) co_return failureOf<DownloadHistoryPage>(read);
      revision = read.dataOrThrow();
    }
    auto summaries = co_await loadSummaries(candidates, tx);
    if (summaries.isFailure()) co_return failureOf<DownloadHistoryPage>(summaries);
    if (!revision) revision = summaries.dataOrThrow().revision;
    if (!revision) co_return R::failure(core::AppException::storage(QStringLiteral("history revision row missing")));
    page.revision = *revision;
    // The check waits until here because the present revision arrives with the summaries. If the
    // history has changed since the cursor's page in a way that revisionImpact calls invalidating,
    // the two pages would not fit together, so the caller gets the stale cursor error instead of a
    // page with gaps or repeats. Other changes let the load go on.
    if (query.cursor && query.cursor->revision &&
        query.revisionImpact(*query.cursor->revision, page.revision) == DownloadHistoryRevisionImpact::invalidate) {
      co_return R::failure(historyRepoStale());
    }
    auto entries = co_await materialize(candidates, summaries.dataOrThrow(), query.hasFilters(), tx);
    if (entries.isFailure()) co_return failureOf<DownloadHistoryPage>(entries);
    page.entries = entries.dataOrThrow();

    std::optional<qint64> freeCount;
    // The general statement gives a total along the way. It is used for a first page only, because
    // behind a cursor the earlier entries are missing from it. The statements that select NULL
    // leave freeCount empty.
    if (!query.cursor && !rows.empty()) {
      const SqlValue& total = rows.front().value(QStringLiteral("matching_count_total"));
      if (!total.isNull()) freeCount = total.toInteger();
    }
    if (freeCount && !includeMatchingCount) {
      page.matchingCount = freeCount;
      newSlot = CountSlot{fingerprint, page.revision, *freeCount};
    }
    if (includeMatchingCount) {
      std::optional<qint64> count = freeCount;
      // The remembered count serves when it belongs to the same query and no change since then
      // invalidates it. This applies to later pages too, so paging with counts need not count
      // again each time.
      if (!count && countSlot_ && countSlot_->fingerprint == fingerprint &&
          !query.countInvalidatedBy(countSlot_->revision, page.revision)) {
        count = countSlot_->count;
      }
      if (!count) {
        auto counted = co_await countEntries(query, searchIndex, tx);
        if (counted.isFailure()) co_return failureOf<DownloadHistoryPage>(counted);
        count = counted.dataOrThrow();
      }
      page.matchingCount = count;
      newSlot = CountSlot{fingerprint, page.revision, *count};
    }

    // The cursor is made from the last kept entry and not from the extra row, which is to be the
    // first of the next page. Only the field that fits the sort's value kind is set, the one
    // historyRepoCursorHasValue will ask for.
    if (page.hasMore && !candidates.isEmpty()) {
      const Candidate& last = candidates.back();
      DownloadHistoryCursor next;
      next.entryKey = last.entryKey;
      switch (spec.valueKind) {
        case DownloadHistorySortValueKind::date: next.dateValue = historyRepoInstant(last.sortValue); break;
        case DownloadHistorySortValueKind::text: next.textValue = last.sortValue.toText().value_or(QString()); break;
        case DownloadHistorySortValueKind::number: next.numberValue = historyRepoInt(last.sortValue); break;
      }
      next.fingerprint = fingerprint;
      next.revision = page.revision;
      page.nextCursor = std::move(next);
    }
    co_return R::success(std::move(page));
  };
  auto loaded = co_await db_.transaction(body);
  // Written only after the transaction held, in one step: a failed load keeps the old slot.
  if (loaded.isSuccess() && newSlot) countSlot_ = std::move(newSlot);
  co_return loaded;
}

DownloadHistoryRepository::Task<qint64> DownloadHistoryRepository::countMatching(DownloadHistoryQuery query) {
  using R = Result<qint64>;
  // The count covers the whole list, so a cursor in the query is dropped first.
  query.cursor.reset();
  const QString fingerprint = query.fingerprint();
  std::optional<CountSlot> newSlot;
  auto body = [&](QueryScope tx) -> Task<qint64> {
    // The revision is read in the same transaction as the count, so the slot can't pair a count
    // with the revision of another moment. It also decides whether the remembered count still
    // holds, in which case nothing is counted and newSlot stays empty.
    auto revision = co_await readRevisionIn(tx);
    if (revision.isFailure()) co_return R::failure(revision.exceptionOrNull());
    const DownloadHistoryRevision& now = revision.dataOrThrow();
    if (countSlot_ && countSlot_->fingerprint == fingerprint && !query.countInvalidatedBy(countSlot_->revision, now)) {
      co_return R::success(countSlot_->count);
    }
    const bool searchIndex = !query.normalizedSearch().isEmpty() && co_await hasSearchIndex(tx);
    auto counted = co_await countEntries(query, searchIndex, tx);
    if (counted.isFailure()) co_return counted;
    newSlot = CountSlot{fingerprint, now, counted.dataOrThrow()};
    co_return counted;
  };
  auto counted = co_await db_.transaction(body);
  if (counted.isSuccess() && newSlot) countSlot_ = std::move(newSlot);
  co_return counted;
}

QCoro::Task<bool> DownloadHistoryRepository::hasSearchIndex(QueryScope scope) {
  if (searchIndex_) co_return *searchIndex_;
  auto rows = co_await db_.customSelect(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"),
                                        {SqlValue(database::downloadHistoryRowsIndexName())}, std::move(scope));
  // A failed look is not remembered: the next search asks again.
  if (rows.isFailure()) co_return false;
  searchIndex_ = !rows.dataOrThrow().rows.empty();
  co_return *searchIndex_;
}

DownloadHistoryRepository::Task<qint64> DownloadHistoryRepository::countEntries(const DownloadHistoryQuery& query,
                                                                               bool searchIndex, QueryScope scope) {
  using R = Result<qint64>;
  // The bounded default view is tested first because it needs its own cap of 100 finished entries.
  // The three statements return one row with one number, which is why the code below can read
  // column 0 without knowing which one ran.
  const HistorySqlFragment statement = query.usesBoundedHomeProjection() ? historyRepoBoundedHomeCount(query)
                                       : query.hasFilters()              ? historyRepoFilteredCount(query, searchIndex)
                                                                         : historyRepoUnfilteredCount(query);
  auto rows = co_await db_.customSelect(statement.sql, statement.args, std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const auto& result = rows.dataOrThrow().rows;
  co_return R::success(result.empty() ? 0 : historyRepoInt(result.front().at(0)));
}

DownloadHistoryRepository::Task<DownloadHistoryRepository::Summaries> DownloadHistoryRepository::loadSummaries(
    const QList<Candidate>& candidates, QueryScope scope) {
  using R = Result<Summaries>;
  // VALUES needs at least one tuple, so an empty page is answered without a query. The result then
  // has no revision, and loadPage reads it separately.
  if (candidates.isEmpty()) co_return R::success(Summaries{});
  const QString key = database::downloadHistoryKeySql();
  QStringList tuples;
  SqlValues args;
  for (const Candidate& candidate : candidates) {
    // Three placeholders per candidate, filled in the order of the cand columns: 60 entries bind
    // 180 values.
    tuples << QStringLiteral("(?, ?, ?)");
    args.push_back(SqlValue(candidate.entryKey));
    args.push_back(SqlValue(candidate.downloadEntryKey));
    // The id is NULL for other kinds. Their rows then find no partner in the item sums, so the
    // execution columns come back NULL, except for the waiting, checking and recovering counts,
    // which are made 0.
    args.push_back(candidate.entryKind == QLatin1String("execution") && candidate.groupId ? SqlValue(*candidate.groupId)
                                                                                          : SqlValue());
  }
  // The extension counts use LIKE alone, which already ignores ASCII case: a lower() per member
  // row was a large part of summing up a big group.
  const QString sql =
      QStringLiteral("WITH cand(entry_key, download_entry_key, execution_id) AS (VALUES ") +
      tuples.join(QStringLiteral(", ")) +
      QStringLiteral(
          "), ds AS (") +
      historyRepoSummaryAggregates(QStringLiteral(
          "FROM cand c LEFT JOIN downloads v\n"
          "-- vault-direct-downloads-ok: members of the page's entries, visible rows only\n"
          "ON ") + historyVisibleSql(QStringLiteral("v")) + QStringLiteral(" AND (") + key +
                                   QStringLiteral(") = c.download_entry_key")) +
      QStringLiteral(
          "), "
          "vi AS MATERIALIZED (SELECT i.* FROM playlist_execution_items i WHERE i.execution_id IN (SELECT execution_id "
          "FROM cand WHERE execution_id IS NOT NULL) AND (NOT ") +
      materializedItemSql(QStringLiteral("i")) +
      QStringLiteral(
          " OR EXISTS (SELECT 1 FROM downloads ld\n"
          "-- vault-direct-downloads-ok: an item counts through a visible output\n"
          "WHERE ld.id = i.download_id AND ") +
      historyVisibleSql(QStringLiteral("ld")) +
      QStringLiteral(
          "))), "
          "es AS (SELECT execution_id, COUNT(*) AS execution_item_count, "
          "COUNT(CASE WHEN state = 'completed' THEN 1 END) AS execution_completed_count, "
          "COUNT(CASE WHEN state IN ('failed', 'needs_attention') THEN 1 END) AS execution_failed_count, "
          "COUNT(CASE WHEN state = 'cancelled' THEN 1 END) AS execution_cancelled_count, "
          "COUNT(CASE WHEN state IN ('enriching', 'extracting', 'queued', 'downloading', 'post_processing') THEN 1 "
          "END) AS execution_active_count, "
          "COUNT(CASE WHEN state IN ('downloading', 'post_processing') THEN 1 END) AS execution_transferring_count, "
          "COUNT(CASE WHEN state = 'missed' THEN 1 END) AS execution_missed_count, "
          "COUNT(CASE WHEN trigger_kind = 'liveWatch' AND state = 'skeleton' AND probe_lease_owner_id IS NULL AND "
          "COALESCE(archive_fallback_state, '') <> 'startup_grace_retry' THEN 1 END) AS execution_waiting_live_count, "
          "COUNT(CASE WHEN trigger_kind = 'liveWatch' AND probe_lease_owner_id IS NOT NULL THEN 1 END) AS "
          "execution_checking_live_count, "
          "COUNT(CASE WHEN trigger_kind = 'liveWatch' AND archive_fallback_state = 'startup_grace_retry' THEN 1 END) "
          "AS execution_recovering_count, "
          "MIN(CASE WHEN trigger_kind = 'liveWatch' THEN scheduled_start_at END) AS execution_next_start_at "
          "FROM vi GROUP BY execution_id), "
          "fi AS (SELECT execution_id, video_id FROM (SELECT execution_id, video_id, ROW_NUMBER() OVER (PARTITION BY "
          "execution_id ORDER BY position, video_id) AS rn FROM vi) WHERE rn = 1), "
          "ff AS (SELECT f.execution_id, MIN(i.title) AS execution_first_title, MIN(i.author) AS "
          "execution_first_author, MIN(i.thumbnail) AS execution_first_thumbnail, MIN(i.canonical_url) AS "
          "execution_first_url, MIN(i.source_platform) AS execution_first_platform, MIN(CASE WHEN i.state IN "
          "('failed', 'needs_attention') THEN i.error_message END) AS execution_first_failure_message FROM fi f JOIN "
          "playlist_execution_items i ON i.execution_id = f.execution_id AND i.video_id = f.video_id GROUP BY "
          "f.execution_id) "
          "SELECT ds.*, es.execution_item_count, es.execution_completed_count, es.execution_failed_count, "
          "es.execution_cancelled_count, es.execution_active_count, es.execution_transferring_count, "
          "es.execution_missed_count, "
          "COALESCE(es.execution_waiting_live_count, 0) AS execution_waiting_live_count, "
          "COALESCE(es.execution_checking_live_count, 0) AS execution_checking_live_count, "
          "COALESCE(es.execution_recovering_count, 0) AS execution_recovering_count, es.execution_next_start_at, "
          "ff.execution_first_title, ff.execution_first_author, ff.execution_first_thumbnail, ff.execution_first_url, "
          "ff.execution_first_platform, ff.execution_first_failure_message, r.membership AS "
          "history_membership_revision, r.lifecycle AS history_lifecycle_revision, r.metadata AS "
          "history_metadata_revision FROM ds LEFT JOIN es ON es.execution_id = ds.execution_id LEFT JOIN ff ON "
          "ff.execution_id = ds.execution_id CROSS JOIN download_history_revisions r");
  // ds sums the downloads of an entry. For executions, vi adds the items that materializedItemSql
  // does not match and those with a visible output, so a materialized item whose output is hidden
  // or gone does not count. fi picks the first item by position and ff reads its texts. The
  // revision row is cross joined onto the result; should that table be empty, no rows come back
  // and the revision stays unset, which loadPage reports as an error.
  auto rows = co_await db_.customSelect(sql, std::move(args), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  Summaries out;
  for (const SqlRow& row : rows.dataOrThrow().rows) {
    if (!out.revision) {
      out.revision = DownloadHistoryRevision{historyRepoInt(row.value(QStringLiteral("history_membership_revision"))),
                                             historyRepoInt(row.value(QStringLiteral("history_lifecycle_revision"))),
                                             historyRepoInt(row.value(QStringLiteral("history_metadata_revision")))};
    }
    out.rows.insert(row.value(QStringLiteral("entry_key")).toText().value_or(QString()), row);
  }
  co_return R::success(std::move(out));
}

DownloadHistoryRepository::Task<QHash<qint64, downloads::DownloadEntity>> DownloadHistoryRepository::loadDownloadsByIds(
    QList<qint64> ids, QueryScope scope) {
  using R = Result<QHash<qint64, downloads::DownloadEntity>>;
  if (ids.isEmpty()) co_return R::success({});
  database::SqlWhere where;
  // No visibility test: the ids come from visible rows of the same transaction.
  where.sql = QStringLiteral("\"id\" IN (%1)").arg(historyRepoMarks(ids.size()));
  for (qint64 id : ids) where.args.push_back(SqlValue(id));
  auto rows = co_await database::selectFrom(db_.downloads(), std::move(where), QString(), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QHash<qint64, downloads::DownloadEntity> out;
  for (const auto& row : rows.dataOrThrow()) {
    downloads::DownloadEntity entity = downloads::DownloadMapper::toDomain(row);
    // The id is copied before the entity is moved into the hash. The hash has no order of its own,
    // so callers walk their id or candidate list to restore it, and an id without a row is simply
    // absent.
    const qint64 id = entity.id;
    out.insert(id, std::move(entity));
  }
  co_return R::success(std::move(out));
}

// Walks the candidates in page order and joins each with its summary row, its representative
// download and, for an execution, its session. Downloads and sessions are loaded beforehand in one
// query each instead of one per entry. An entry is left out when its summary row is missing or
// when an execution has no session, so the result can be shorter than the candidate list and must
// not be matched to it by position.
DownloadHistoryRepository::Task<QList<DownloadHistoryEntry>> DownloadHistoryRepository::materialize(
    const QList<Candidate>& candidates, const Summaries& summaries, bool useMatchedCount, QueryScope scope) {
  using R = Result<QList<DownloadHistoryEntry>>;
  QList<qint64> representativeIds;
  QSet<qint64> seenIds;
  for (const SqlRow& row : summaries.rows) {
    const SqlValue& id = row.value(QStringLiteral("representative_id"));
    if (!id.isNull() && !seenIds.contains(*id.toInteger())) {
      seenIds.insert(*id.toInteger());
      representativeIds.append(*id.toInteger());
    }
  }
  auto downloads = co_await loadDownloadsByIds(representativeIds, scope);
  if (downloads.isFailure()) co_return R::failure(downloads.exceptionOrNull());

  QStringList sessionIds;
  for (const Candidate& candidate : candidates) {
    if (candidate.entryKind == QLatin1String("execution") && candidate.groupId &&
        !sessionIds.contains(*candidate.groupId)) {
      sessionIds.append(*candidate.groupId);
    }
  }
  QHash<QString, executions::PlaylistExecutionSession> sessions;
  if (!sessionIds.isEmpty()) {
    database::SqlWhere where;
    where.sql = QStringLiteral("\"id\" IN (%1)").arg(historyRepoMarks(sessionIds.size()));
    for (const QString& id : sessionIds) where.args.push_back(SqlValue(id));
    auto rows = co_await database::selectFrom(db_.playlistExecutionSessions(), std::move(where), QString(), scope);
    if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
    for (const auto& row : rows.dataOrThrow()) {
      auto session = executions::PlaylistExecutionSession::fromRow(row);
      sessions.insert(session.id, std::move(session));
    }
  }

  const QHash<qint64, downloads::DownloadEntity>& byId = downloads.dataOrThrow();
  QList<DownloadHistoryEntry> out;
  out.reserve(candidates.size());
  for (const Candidate& candidate : candidates) {
    const auto found = summaries.rows.constFind(candidate.entryKey);
    if (found == summaries.rows.constEnd()) continue;
    const SqlRow& row = *found;
    DownloadHistoryEntry entry;
    entry.entryKey = candidate.entryKey;
    entry.kind = downloadHistoryEntryKindFromWire(candidate.entryKind);
    entry.groupId = candidate.groupId;
    entry.sortDate = candidate.sortDate;
    if (entry.kind == DownloadHistoryEntryKind::execution) {
      const auto session = candidate.groupId ? sessions.constFind(*candidate.groupId) : sessions.constEnd();
      if (session == sessions.constEnd()) continue;  // deleted meanwhile
      entry.session = *session;
    }
    if (const SqlValue& id = row.value(QStringLiteral("representative_id")); !id.isNull()) {
      if (const auto it = byId.constFind(*id.toInteger()); it != byId.constEnd()) entry.representative = *it;
    }
    // The item columns are NULL when no item of the execution counted, and then the entry has no
    // execution summary rather than one full of zeros.
    if (entry.kind == DownloadHistoryEntryKind::execution &&
        !row.value(QStringLiteral("execution_item_count")).isNull()) {
      executions::PlaylistExecutionHistorySummary summary;
      summary.itemCount = historyRepoInt(row.value(QStringLiteral("execution_item_count")));
      summary.completedCount = historyRepoInt(row.value(QStringLiteral("execution_completed_count")));
      summary.failedCount = historyRepoInt(row.value(QStringLiteral("execution_failed_count")));
      summary.cancelledCount = historyRepoInt(row.value(QStringLiteral("execution_cancelled_count")));
      summary.activeCount = historyRepoInt(row.value(QStringLiteral("execution_active_count")));
      summary.transferringCount = historyRepoInt(row.value(QStringLiteral("execution_transferring_count")));
      summary.waitingLiveCount = historyRepoInt(row.value(QStringLiteral("execution_waiting_live_count")));
      summary.checkingLiveCount = historyRepoInt(row.value(QStringLiteral("execution_checking_live_count")));
      summary.recoveringCount = historyRepoInt(row.value(QStringLiteral("execution_recovering_count")));
      summary.missedCount = historyRepoInt(row.value(QStringLiteral("execution_missed_count")));
      summary.firstTitle = historyRepoText(row.value(QStringLiteral("execution_first_title")));
      summary.firstAuthor = historyRepoText(row.value(QStringLiteral("execution_first_author")));
      summary.firstThumbnail = historyRepoText(row.value(QStringLiteral("execution_first_thumbnail")));
      summary.firstUrl = historyRepoText(row.value(QStringLiteral("execution_first_url")));
      summary.firstPlatform = historyRepoText(row.value(QStringLiteral("execution_first_platform")));
      summary.firstFailureMessage = historyRepoText(row.value(QStringLiteral("execution_first_failure_message")));
      summary.nextStartAt = historyRepoOptionalInstant(row.value(QStringLiteral("execution_next_start_at")));
      entry.executionSummary = std::move(summary);
    }
    DownloadHistoryEntrySummary& s = entry.summary;
    s.outputCount = historyRepoInt(row.value(QStringLiteral("output_count")));
    // For an execution with counted items, the items are the members, not the downloads made so
    // far: 20 items with 5 visible downloads give 20 members and 5 outputs. Without item counts
    // both numbers come from the downloads.
    s.memberCount = entry.executionSummary && entry.executionSummary->itemCount >= 1
                        ? entry.executionSummary->itemCount
                        : historyRepoInt(row.value(QStringLiteral("logical_member_count")));
    s.pendingCount = historyRepoInt(row.value(QStringLiteral("pending_count")));
    s.activeCount = historyRepoInt(row.value(QStringLiteral("active_count")));
    s.pausedOrWaitingCount = historyRepoInt(row.value(QStringLiteral("paused_waiting_count")));
    s.completedCount = historyRepoInt(row.value(QStringLiteral("completed_count")));
    s.failedCount = historyRepoInt(row.value(QStringLiteral("failed_count")));
    s.cancelledCount = historyRepoInt(row.value(QStringLiteral("cancelled_count")));
    s.totalBytes = historyRepoInt(row.value(QStringLiteral("sort_size")));
    s.downloadedBytes = historyRepoInt(row.value(QStringLiteral("downloaded_size")));
    for (const char* extension : {"mp4", "mp3", "jpg"}) {
      const qint64 count = historyRepoInt(row.value(QString::fromLatin1(extension) + QStringLiteral("_count")));
      if (count > 0) s.extensionCounts.emplace_back(QString::fromLatin1(extension), count);
    }
    if (entry.kind != DownloadHistoryEntryKind::execution) {
      s.matchedCount = useMatchedCount ? candidate.matchedCount : std::optional<qint64>(s.outputCount);
    }
    // A session speaks for its execution even when a representative download exists. Its canonical
    // address is preferred, with sourceUrl as the fallback.
    if (entry.session) {
      s.platform = entry.session->sourcePlatform;
      s.sourceUrl = entry.session->canonicalSourceUrl ? entry.session->canonicalSourceUrl
                                                      : std::optional<QString>(entry.session->sourceUrl);
    } else if (entry.representative) {
      s.platform = entry.representative->platform;
      s.sourceUrl = entry.representative->browserUrl();
    }
    s.canPause = historyRepoInt(row.value(QStringLiteral("can_pause"))) > 0;
    entry.title = historyRepoText(row.value(QStringLiteral("entry_title")));
    if (!entry.title && entry.session) entry.title = entry.session->title;
    out.append(std::move(entry));
  }
  co_return R::success(std::move(out));
}

DownloadHistoryRepository::Task<DownloadHistoryLifecyclePatch> DownloadHistoryRepository::refreshVisibleEntries(
    QList<DownloadHistoryEntry> entries) {
  using R = Result<DownloadHistoryLifecyclePatch>;
  // The summary statement binds three values per entry, so its size grows with the list. A longer
  // list is refused, and the caller has to send it in chunks.
  if (entries.size() > maxRefreshEntries) {
    co_return R::failure(core::AppException::validation(
        QStringLiteral("refreshVisibleEntries takes at most %1 entries").arg(maxRefreshEntries)));
  }
  auto body = [&](QueryScope tx) -> Task<DownloadHistoryLifecyclePatch> {
    // The candidates are rebuilt from the shown entries instead of being selected again. Order and
    // sort date are thus carried over while details and sums are read anew, and the result can't
    // bring in new entries. An execution whose session is gone is left out.
    QList<Candidate> candidates;
    bool anyMatched = false;
    for (const DownloadHistoryEntry& entry : entries) {
      Candidate candidate;
      candidate.entryKey = entry.entryKey;
      candidate.entryKind = wireText(entry.kind);
      candidate.groupId = entry.groupId;
      candidate.sortDate = entry.sortDate;
      candidate.matchedCount = entry.summary.matchedCount;
      // Takes the place of hasFilters, which is not known here. If one shown entry has a matched
      // count, materialize uses the carried counts and does not count matches again; otherwise it
      // falls back to the outputs.
      anyMatched = anyMatched || entry.summary.matchedCount.has_value();
      if (entry.kind == DownloadHistoryEntryKind::execution) {
        // Has to agree with the 'source:' || s.g of the page statements, because the sums look for
        // the execution's downloads under that key. The entry key itself is built from the session
        // id and names no download group.
        candidate.downloadEntryKey = entry.session ? QStringLiteral("source:") + entry.session->downloadGroupId()
                                                   : entry.entryKey;
      } else {
        candidate.downloadEntryKey = entry.entryKey;
      }
      candidates.append(std::move(candidate));
    }
    auto summaries = co_await loadSummaries(candidates, tx);
    if (summaries.isFailure()) co_return failureOf<DownloadHistoryLifecyclePatch>(summaries);
    auto rebuilt = co_await materialize(candidates, summaries.dataOrThrow(), anyMatched, tx);
    if (rebuilt.isFailure()) co_return failureOf<DownloadHistoryLifecyclePatch>(rebuilt);
    // Read in the same transaction, so the caller can take this revision as the one the patched
    // rows stand for. It is a query of its own because an empty list yields no summary rows to
    // carry it.
    auto revision = co_await readRevisionIn(tx);
    if (revision.isFailure()) co_return failureOf<DownloadHistoryLifecyclePatch>(revision);
    co_return R::success(DownloadHistoryLifecyclePatch{rebuilt.dataOrThrow(), revision.dataOrThrow()});
  };
  co_return co_await db_.transaction(body);
}

DownloadHistoryRepository::Task<DownloadHistoryMemberPage> DownloadHistoryRepository::loadMemberPage(
    DownloadHistoryEntry entry, std::optional<DownloadHistoryMemberCursor> cursor) {
  using R = Result<DownloadHistoryMemberPage>;
  // The switch picks a condition with one value to bind, and that value goes first in the
  // statement, ahead of the cursor and the limit. An entry without the representative, session or
  // group id its kind needs is refused before a transaction is opened.
  QString condition;
  SqlValue value;
  switch (entry.kind) {
    case DownloadHistoryEntryKind::download:
      if (!entry.representative) {
        co_return R::failure(core::AppException::validation(QStringLiteral("download entry without representative")));
      }
      condition = QStringLiteral("id = ?");
      value = SqlValue(entry.representative->id);
      break;
    case DownloadHistoryEntryKind::execution:
      if (!entry.session) {
        co_return R::failure(core::AppException::validation(QStringLiteral("execution entry without session")));
      }
      condition = QStringLiteral("playlist_id = ?");
      // The downloads carry the session's group id in playlist_id, not the session id, so the
      // session is asked for its group.
      value = SqlValue(entry.session->downloadGroupId());
      break;
    default:
      if (!entry.groupId) {
        co_return R::failure(core::AppException::validation(QStringLiteral("group entry without group id")));
      }
      value = SqlValue(*entry.groupId);
      if (entry.kind == DownloadHistoryEntryKind::sourceGroup) {
        condition = QStringLiteral("playlist_id = ?");
      } else if (entry.kind == DownloadHistoryEntryKind::tiktokPost) {
        condition = QStringLiteral("source_kind = 'tiktok_post' AND source_selection_id = ?");
      } else {
        condition = QStringLiteral("download_method = 'gallerydl' AND url = ? AND ") +
                    historyExtensionSql({}, historyImageExtensions());
      }
      break;
  }
  auto body = [&](QueryScope tx) -> Task<DownloadHistoryMemberPage> {
    QString sql = QStringLiteral(
                      "SELECT id, playlist_index, created_at FROM downloads\n"
                      "-- vault-direct-downloads-ok: members of one entry, visible rows only\n"
                      "WHERE ") +
                  historyVisibleSql({}) + QStringLiteral(" AND ") + condition;
    SqlValues args{value};
    if (cursor) {
      // NULL has to be replaced, since comparing row values that hold a NULL can give NULL, which
      // would drop the row. Members without an index sort last: after a cursor at index 3, whose
      // values start (0, 3), index 4 passes and so does an unnumbered member, which starts (1,
      // 2147483647). The tuple must follow the same order as the ORDER BY below, or pages would
      // skip or repeat members.
      sql += QStringLiteral(
          " AND (CASE WHEN playlist_index IS NULL THEN 1 ELSE 0 END, COALESCE(playlist_index, 2147483647), "
          "created_at, id) > (?, ?, ?, ?)");
      args.push_back(SqlValue(cursor->playlistIndexIsNull ? 1 : 0));
      args.push_back(SqlValue(cursor->playlistIndex.value_or(2147483647)));
      args.push_back(database::SqlValue(static_cast<qint64>(cursor->createdAt.toSecsSinceEpoch())));
      args.push_back(SqlValue(cursor->id));
    }
    sql += QStringLiteral(" ORDER BY playlist_index IS NULL, playlist_index, created_at, id LIMIT ?");
    args.push_back(SqlValue(DownloadHistoryMemberPage::pageSize + 1));
    auto rows = co_await db_.customSelect(sql, std::move(args), tx);
    if (rows.isFailure()) co_return failureOf<DownloadHistoryMemberPage>(rows);
    const auto& result = rows.dataOrThrow().rows;
    DownloadHistoryMemberPage page;
    page.hasMore = result.size() > static_cast<std::size_t>(DownloadHistoryMemberPage::pageSize);
    const std::size_t kept = std::min(result.size(), static_cast<std::size_t>(DownloadHistoryMemberPage::pageSize));
    QList<qint64> ids;
    for (std::size_t i = 0; i < kept; ++i) ids.append(historyRepoInt(result[i].at(0)));
    auto loaded = co_await loadDownloadsByIds(ids, tx);
    if (loaded.isFailure()) co_return failureOf<DownloadHistoryMemberPage>(loaded);
    for (qint64 id : ids) {
      if (const auto it = loaded.dataOrThrow().constFind(id); it != loaded.dataOrThrow().constEnd()) {
        page.downloads.append(*it);
      }
    }
    if (page.hasMore) {
      // hasMore means that kept equals the page size, so there is a last row. The cursor is taken
      // from the raw row and not from page.downloads, where an id that found no download would be
      // missing.
      const SqlRow& last = result[kept - 1];
      DownloadHistoryMemberCursor next;
      next.playlistIndexIsNull = last.at(1).isNull();
      if (!next.playlistIndexIsNull) next.playlistIndex = last.at(1).toInteger();
      next.createdAt = historyRepoInstant(last.at(2));
      next.id = historyRepoInt(last.at(0));
      page.nextCursor = next;
    }
    co_return R::success(std::move(page));
  };
  co_return co_await db_.transaction(body);
}

std::unique_ptr<DownloadHistoryRevisionWatch> DownloadHistoryRepository::watchRevision(QObject* parent) {
  return std::make_unique<DownloadHistoryRevisionWatch>(db_, parent);
}

// ---- revision watch ----

DownloadHistoryRevisionWatch::DownloadHistoryRevisionWatch(database::AppDatabase& db, QObject* parent)
    : QObject(parent), db_(db), reader_(std::make_shared<DownloadHistoryRepository>(db)), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(probeDelayMs);
  connect(timer_, &QTimer::timeout, this, &DownloadHistoryRevisionWatch::probe);
  // One listed table is enough to schedule a probe, so the loop stops at the first hit. Passing
  // this as the context ends the connection together with the watch.
  connect(&db_, &database::DatabaseBase::tablesChanged, this, [this](const QSet<QString>& tables) {
    for (const QString& table : historyRepoReadTables()) {
      if (tables.contains(table)) {
        schedule();
        return;
      }
    }
  });
  // The current revision reaches the listener once, shortly after it starts listening.
  schedule();
}

DownloadHistoryRevisionWatch::~DownloadHistoryRevisionWatch() = default;

void DownloadHistoryRevisionWatch::schedule() {
  // A burst keeps the first timer: one probe per window, not one per write.
  if (!timer_->isActive()) timer_->start();
}

void DownloadHistoryRevisionWatch::probe() {
  // Starts one read without waiting for it. The coroutine gets the watch and the reader as
  // parameters because those are copied into its frame; captures would stay in the lambda object,
  // which may be gone when the read resumes.
  ++probes_;
  // The reader is shared with the probe, so a probe that outlives the watch still ends cleanly;
  // its result is then dropped.
  core::runDetached(
      [](QPointer<DownloadHistoryRevisionWatch> watch,
         std::shared_ptr<DownloadHistoryRepository> reader) -> QCoro::Task<void> {
        auto read = co_await reader->readRevision();
        if (watch.isNull()) co_return;
        // After a failure last_ stays as it was, so the next read that succeeds is still compared
        // with the last revision that was passed on.
        if (read.isFailure()) {
          Q_EMIT watch->failed(read.exceptionOrNull()->toString());
          co_return;
        }
        const DownloadHistoryRevision revision = read.dataOrThrow();
        // A write to a listed table need not change the revision, and then nothing is emitted. The
        // first successful read has no earlier value to match and is passed on in any case.
        if (watch->last_ && *watch->last_ == revision) co_return;
        watch->last_ = revision;
        Q_EMIT watch->revisionChanged(revision);
      }(QPointer<DownloadHistoryRevisionWatch>(this), reader_),
      QStringLiteral("history revision probe"));
}

}  // namespace app::download_views::history
