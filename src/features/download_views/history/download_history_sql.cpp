/*
 * Builds the SQL text and bound values for querying download history over two row sources, single
 * downloads and playlist executions. Each filter becomes a fragment whose question marks and
 * argument list grow in step, so fragments can be joined as long as text and values are appended
 * in the same order. One set of functions turns a query into WHERE conditions for downloads,
 * another does so for executions and reaches their downloads through a group id matched against
 * playlist_id. The sort functions give both sources comparable values under the same column names,
 * and the cursor condition continues a listing from such a value and the entry key. Nothing here
 * runs a statement or keeps state between calls.
 */
#include "features/download_views/history/download_history_sql.h"

#include <algorithm>

namespace app::download_views::history {

namespace {

// The iteration order of a QSet is not stable, so the values are sorted to give equal queries the
// same SQL text and the same order of bound values.
QStringList historySqlSorted(const QSet<QString>& set) {
  QStringList out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A count of 3 gives "?, ?, ?" and 0 gives an empty string, so callers test for an empty list
// before they write an IN clause.
QString historySqlPlaceholders(qsizetype count) {
  QStringList marks;
  marks.reserve(count);
  for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

// The columns matched against one bound LIKE pattern by app_history_like_any, which is a LIKE
// per column with the backslash escape joined with OR, in one call per row. A LIKE per column was
// most of the cost of a search over every row; the columns are not lower-cased either, since
// LIKE already ignores ASCII case and lower() only folds ASCII. NULL columns never match.
HistorySqlFragment historySqlLikeAny(const QStringList& columns, const QString& pattern) {
  // The columns are spliced in as text and must be column expressions built in code; only the
  // pattern is bound. The SQL function has to be registered on the connection that runs the
  // statement.
  return HistorySqlFragment(QStringLiteral("app_history_like_any(?, ") + columns.join(QStringLiteral(", ")) +
                                QStringLiteral(")"),
                            {database::SqlValue(pattern)});
}

// The search text is escaped before the outer wildcards are added, so only those two act as
// wildcards: 50%_a becomes %50\%\_a%.
QString historySqlSearchPattern(const DownloadHistoryQuery& query) {
  return QStringLiteral("%") + escapeHistoryLike(query.normalizedSearch()) + QStringLiteral("%");
}

// A visible download of the execution's group (by playlist id) that also satisfies `condition`.
QString historySqlGroupMember(const QString& alias, const QString& groupId, const QString& condition) {
  // The SQL comment inside the literal runs to the end of its line, so the \n after it must stay
  // or the WHERE clause would be swallowed. All four markers are filled by one arg call, which
  // doesn't rescan inserted text, so percent signs inside the condition survive.
  return QStringLiteral(
             "EXISTS (SELECT 1 FROM downloads %1 "
             "-- vault-direct-downloads-ok: group member test keeps visible rows only\n"
             "WHERE %1.playlist_id = %2 AND %3 AND %4)")
      .arg(alias, groupId, historyVisibleSql(alias), condition);
}

}  // namespace

// Placeholders are positional, so the other fragment's values go at the end, just as its text
// does. No separator is inserted; callers supply the spaces and the AND or OR themselves.
HistorySqlFragment& HistorySqlFragment::add(const HistorySqlFragment& other) {
  sql += other.sql;
  args.insert(args.end(), other.args.begin(), other.args.end());
  return *this;
}

// For text without placeholders. A question mark added this way would need its value pushed onto
// args separately, in the same order.
HistorySqlFragment& HistorySqlFragment::add(const QString& text) {
  sql += text;
  return *this;
}

QString escapeHistoryLike(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return out;
}

// Times are compared as whole seconds since the epoch, so milliseconds are dropped: 12.9 s is
// bound as 12. Filters and cursors both go through here and so agree on the unit.
database::SqlValue historyInstantValue(const QDateTime& instant) {
  return database::SqlValue(static_cast<qint64>(instant.toSecsSinceEpoch()));
}

// An empty alias yields the bare column name, for statements that read a single unaliased table.
QString historyColumn(const QString& alias, const QString& column) {
  return alias.isEmpty() ? column : alias + QLatin1Char('.') + column;
}

QString historyVisibleSql(const QString& alias) {
  return QStringLiteral("%1 = 0 AND %2 = 1")
      .arg(historyColumn(alias, QStringLiteral("is_vaulted")), historyColumn(alias, QStringLiteral("history_visible")));
}

// In '%%2' the first percent sign is the LIKE wildcard and %2 is the marker, so .mp4 gives
// lower(filename) LIKE '%.mp4'. The extensions must be lower case, and the list must not be empty,
// since that would leave bare parentheses. A row with a NULL filename matches none of the tests.
QString historyExtensionSql(const QString& alias, const QStringList& extensions) {
  QStringList tests;
  const QString column = QStringLiteral("lower(%1)").arg(historyColumn(alias, QStringLiteral("filename")));
  for (const QString& extension : extensions) tests << QStringLiteral("%1 LIKE '%%2'").arg(column, extension);
  return QLatin1Char('(') + tests.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// The leading dot is part of each entry, so a name that merely ends in the same letters does not
// match. The list is static, which lets callers hold a reference to it.
const QStringList& historyImageExtensions() {
  static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".bmp"),
                                QStringLiteral(".avif")};
  return list;
}

const QStringList& historyVideoExtensions() {
  static const QStringList list{QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".webm"),
                                QStringLiteral(".avi"), QStringLiteral(".mov"), QStringLiteral(".flv"),
                                QStringLiteral(".m4v")};
  return list;
}

const QStringList& historyAudioExtensions() {
  static const QStringList list{QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".aac"),
                                QStringLiteral(".wav"), QStringLiteral(".flac"), QStringLiteral(".ogg"),
                                QStringLiteral(".opus")};
  return list;
}

// The id comes from an SQL function that must be registered on the connection; it takes
// source_kind, id and source_playlist_id in that order.
QString executionGroupIdSql(const QString& alias) {
  return QStringLiteral("app_execution_group_id(%1, %2, %3)")
      .arg(historyColumn(alias, QStringLiteral("source_kind")), historyColumn(alias, QStringLiteral("id")),
           historyColumn(alias, QStringLiteral("source_playlist_id")));
}

// True when an item has got as far as real work: it names a download, carries an id list that is
// neither blank nor '[]', or is in a state from queued through completed. An item in another state
// with no download ids doesn't count.
QString materializedItemSql(const QString& i) {
  return QStringLiteral(
             "(%1.download_id IS NOT NULL OR (%1.download_ids_json IS NOT NULL AND trim(%1.download_ids_json) NOT IN "
             "('', '[]')) OR %1.state IN ('queued', 'downloading', 'post_processing', 'completed'))")
      .arg(i);
}

// Any projection other than 'item' gets a row of its own. An 'item' execution gets one only when
// it ended badly and left nothing behind to show instead: a failed one with no materialized items
// and no downloads qualifies, while a single hidden download in its group rules it out.
QString executionUsesHistoryRowSql(const QString& s, const QString& g) {
  return QStringLiteral(
             "(%1.history_projection <> 'item' OR (%1.state IN ('failed', 'completed_with_errors', 'needs_attention') "
             "AND NOT EXISTS (SELECT 1 FROM playlist_execution_items ri WHERE ri.execution_id = %1.id AND %3) "
             "AND NOT EXISTS (SELECT 1 FROM downloads ro\n"
             "-- vault-direct-downloads-ok: any output at all counts here, hidden and vaulted ones too\n"
             "WHERE ro.playlist_id = %2)))")
      .arg(s, g, materializedItemSql(QStringLiteral("ri")));
}

// One visible download admits the execution. If downloads exist but all are hidden or vaulted, it
// stays out, which is why the second branch looks at every download and not just visible ones.
// With no downloads at all it is admitted only if no item was materialized, so an execution whose
// items once had output does not come back when that output is gone.
QString executionHasVisibleHistorySql(const QString& s, const QString& g) {
  return QStringLiteral(
             "(EXISTS (SELECT 1 FROM downloads av\n"
             "-- vault-direct-downloads-ok: a visible output admits the execution\n"
             "WHERE av.playlist_id = %2 AND %4) "
             "OR (NOT EXISTS (SELECT 1 FROM downloads ao\n"
             "-- vault-direct-downloads-ok: no output at all, hidden and vaulted ones included\n"
             "WHERE ao.playlist_id = %2) "
             "AND NOT EXISTS (SELECT 1 FROM playlist_execution_items ai WHERE ai.execution_id = %1.id AND %3)))")
      .arg(s, g, materializedItemSql(QStringLiteral("ai")), historyVisibleSql(QStringLiteral("av")));
}

namespace {

// The download filter conditions after the given visibility test.
HistorySqlFragment historySqlDownloadWhere(const DownloadHistoryQuery& query, const QString& a, const QString& visible) {
  auto col = [&a](const char* name) { return historyColumn(a, QString::fromLatin1(name)); };
  // The visibility test opens the condition and must not be empty, because every filter below
  // starts with AND.
  HistorySqlFragment out(visible);
  const QString search = query.normalizedSearch();
  if (!search.isEmpty()) {
    const QStringList columns{col("title"), col("filename"), col("uploader"), col("url"), col("source_url"),
                              col("playlist_title")};
    out.add(QStringLiteral(" AND ")).add(historySqlLikeAny(columns, historySqlSearchPattern(query)));
  }
  if (const auto platform = query.trimmedPlatform()) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1 = ?").arg(col("platform")), {database::SqlValue(*platform)}));
  }
  if (!query.statuses.isEmpty()) {
    const QStringList statuses = historySqlSorted(query.statuses);
    out.sql += QStringLiteral(" AND %1 IN (%2)").arg(col("status"), historySqlPlaceholders(statuses.size()));
    for (const QString& status : statuses) out.args.push_back(database::SqlValue(status));
  }
  // The range includes its start and excludes its end, so adjacent ranges share no row: with 100
  // and 200, a row created at 200 belongs to the next range.
  if (query.createdFrom) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1 >= ?").arg(col("created_at")),
                               {historyInstantValue(*query.createdFrom)}));
  }
  if (query.createdBefore) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1 < ?").arg(col("created_at")),
                               {historyInstantValue(*query.createdBefore)}));
  }
  if (query.mediaType == QLatin1String("video")) {
    out.sql += QStringLiteral(" AND ") + historyExtensionSql(a, historyVideoExtensions());
  } else if (query.mediaType == QLatin1String("audio")) {
    out.sql += QStringLiteral(" AND ") + historyExtensionSql(a, historyAudioExtensions());
  } else if (query.mediaType == QLatin1String("image")) {
    out.sql += QStringLiteral(" AND ") + historyExtensionSql(a, historyImageExtensions());
  }
  // Sorted for the same reason as the other sets: the order of the bound ids stays the same for
  // equal queries.
  QList<qint64> progress(query.progressDownloadIds.begin(), query.progressDownloadIds.end());
  std::sort(progress.begin(), progress.end());
  if (query.watchFilter == QLatin1String("watched")) {
    out.sql += QStringLiteral(" AND %1 = 1").arg(col("is_watched"));
  } else if (query.watchFilter == QLatin1String("watching")) {
    // With no ids in progress nothing can be watching, so a constant false stands in for an empty
    // IN list.
    if (progress.isEmpty()) {
      out.sql += QStringLiteral(" AND 0 = 1");
    } else {
      out.sql += QStringLiteral(" AND %1 IN (%2)").arg(col("id"), historySqlPlaceholders(progress.size()));
      for (qint64 id : progress) out.args.push_back(database::SqlValue(id));
    }
  } else if (query.watchFilter == QLatin1String("unwatched")) {
    // Unwatched also leaves out rows in progress. With progress ids 3 and 7, an unwatched row 3 is
    // found under watching but not here.
    out.sql += QStringLiteral(" AND %1 = 0").arg(col("is_watched"));
    if (!progress.isEmpty()) {
      out.sql += QStringLiteral(" AND %1 NOT IN (%2)").arg(col("id"), historySqlPlaceholders(progress.size()));
      for (qint64 id : progress) out.args.push_back(database::SqlValue(id));
    }
  }
  // Each tag gets its own EXISTS, so a download must carry all of them; one IN list would accept
  // any single one. The tag is trimmed and lower-cased when bound, so " Rock " is looked up as
  // "rock".
  for (const QString& tag : historySqlSorted(query.tags)) {
    out.sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM download_tags ht WHERE ht.download_id = %1 AND ht.tag = ?)")
                   .arg(col("id"));
    out.args.push_back(database::SqlValue(tag.trimmed().toLower()));
  }
  return out;
}

}  // namespace

HistorySqlFragment historyDownloadWhere(const DownloadHistoryQuery& query, const QString& a) {
  return historySqlDownloadWhere(query, a, historyVisibleSql(a));
}

// Differs from historyDownloadWhere only in how visibility is written, so filters and bound values
// are identical and a statement can switch between the two.
HistorySqlFragment historyDownloadScanWhere(const DownloadHistoryQuery& query, const QString& a) {
  return historySqlDownloadWhere(query, a, historyVisibleScanSql(a));
}

// Must keep selecting the same rows as historyVisibleSql; a change to the visibility rule belongs
// in both.
QString historyVisibleScanSql(const QString& alias) {
  // A unary plus keeps a term from matching an index; without these two terms no partial index
  // of visible rows qualifies, so the planner reads the table in order (or by another filter's
  // index) instead of visiting every row through a key-ordered index.
  return QStringLiteral("+%1 = 0 AND +%2 = 1")
      .arg(historyColumn(alias, QStringLiteral("is_vaulted")), historyColumn(alias, QStringLiteral("history_visible")));
}

// The result keeps the order of the input and holds each state once, so pending and queued
// together give three states, not six. Statuses without an execution counterpart, such as paused,
// add nothing, and the result can then be empty.
QStringList historyExecutionStatesForStatuses(const QStringList& statuses) {
  QStringList out;
  auto addAll = [&out](std::initializer_list<const char*> states) {
    for (const char* state : states) {
      const QString text = QString::fromLatin1(state);
      if (!out.contains(text)) out << text;
    }
  };
  for (const QString& status : statuses) {
    if (status == QLatin1String("pending") || status == QLatin1String("queued")) {
      addAll({"enumerating", "preparing", "queueing"});
    } else if (status == QLatin1String("downloading") || status == QLatin1String("postProcessing") ||
               status == QLatin1String("merging") || status == QLatin1String("remuxing") ||
               status == QLatin1String("converting")) {
      addAll({"active"});
    } else if (status == QLatin1String("completed")) {
      addAll({"completed"});
    } else if (status == QLatin1String("failed")) {
      addAll({"completed_with_errors", "needs_attention", "failed"});
    } else if (status == QLatin1String("cancelled")) {
      addAll({"cancelled"});
    }
  }
  return out;
}

// Platform and date filters test the execution's own columns, while search and status accept a
// match on either the execution or one of its visible downloads. Both s and g are needed: s must
// be a real alias, since columns are written as s plus a dot, and g is the expression compared
// with playlist_id.
HistorySqlFragment historyExecutionWhere(const DownloadHistoryQuery& query, const QString& s, const QString& g) {
  HistorySqlFragment out(executionHasVisibleHistorySql(s, g));
  const QString search = query.normalizedSearch();
  if (!search.isEmpty()) {
    const QString pattern = historySqlSearchPattern(query);
    HistorySqlFragment own =
        historySqlLikeAny({s + QStringLiteral(".title"), s + QStringLiteral(".source_url"), s + QStringLiteral(".uploader")},
                          pattern);
    HistorySqlFragment members = historySqlLikeAny(
        {QStringLiteral("sm.title"), QStringLiteral("sm.filename"), QStringLiteral("sm.uploader")}, pattern);
    // The execution's own test is appended before the member test, and its value with it. The
    // pattern is therefore bound twice, once for each call. Because the member test includes
    // visibility, a hidden download can't make its execution turn up in a search.
    out.add(QStringLiteral(" AND (")).add(own).add(QStringLiteral(" OR "));
    out.add(HistorySqlFragment(historySqlGroupMember(QStringLiteral("sm"), g, members.sql), members.args));
    out.add(QStringLiteral(")"));
  }
  if (const auto platform = query.trimmedPlatform()) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1.source_platform = ?").arg(s), {database::SqlValue(*platform)}));
  }
  if (query.createdFrom) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1.created_at >= ?").arg(s),
                               {historyInstantValue(*query.createdFrom)}));
  }
  if (query.createdBefore) {
    out.add(HistorySqlFragment(QStringLiteral(" AND %1.created_at < ?").arg(s),
                               {historyInstantValue(*query.createdBefore)}));
  }
  // Audio and image need at least one visible download with a matching extension, so an execution
  // without downloads drops out. Video adds no condition at this step.
  if (query.mediaType == QLatin1String("audio") || query.mediaType == QLatin1String("image")) {
    const QStringList& extensions =
        query.mediaType == QLatin1String("audio") ? historyAudioExtensions() : historyImageExtensions();
    out.sql += QStringLiteral(" AND ") +
               historySqlGroupMember(QStringLiteral("mm"), g, historyExtensionSql(QStringLiteral("mm"), extensions));
  }
  // For "failed" this gives three state placeholders and one status placeholder, and the values
  // are pushed in that order. For "paused" there are no states, so the state test and its OR are
  // left out and only a member with that status can match.
  if (!query.statuses.isEmpty()) {
    const QStringList statuses = historySqlSorted(query.statuses);
    const QStringList states = historyExecutionStatesForStatuses(statuses);
    out.sql += QStringLiteral(" AND (");
    if (!states.isEmpty()) {
      out.sql += QStringLiteral("%1.state IN (%2) OR ").arg(s, historySqlPlaceholders(states.size()));
      for (const QString& state : states) out.args.push_back(database::SqlValue(state));
    }
    out.sql += historySqlGroupMember(QStringLiteral("st"), g,
                                     QStringLiteral("st.status IN (%1)").arg(historySqlPlaceholders(statuses.size())));
    for (const QString& status : statuses) out.args.push_back(database::SqlValue(status));
    out.sql += QLatin1Char(')');
  }
  // Tags and watch state belong to downloads, so one visible member has to pass the whole download
  // filter by itself. With a tag and a search both set, the same download must carry the tag and
  // match the search; a match on the execution's title alone no longer suffices. Dates, platform,
  // status and media type are tested on that member as well.
  if (!query.tags.isEmpty() || query.watchFilter != QLatin1String("all")) {
    const HistorySqlFragment member = historyDownloadWhere(query, QStringLiteral("fd"));
    out.add(HistorySqlFragment(QStringLiteral(" AND EXISTS (SELECT 1 FROM downloads fd "
                                              "-- vault-direct-downloads-ok: the member filters include visibility\n"
                                              "WHERE fd.playlist_id = %1 AND ")
                                   .arg(g) +
                                   member.sql + QLatin1Char(')'),
                               member.args));
  }
  return out;
}

// Lower ranks are more active, so MIN over a group shows its busiest member: one downloading row
// among ten completed ones gives 0. The numbers share a scale with historyExecutionStatusRankSql
// and have to change together with it.
QString historyDownloadStatusRankSql(const QString& c) {
  return QStringLiteral(
             "CASE %1 WHEN 'downloading' THEN 0 WHEN 'postProcessing' THEN 1 WHEN 'merging' THEN 1 WHEN 'remuxing' THEN 1 "
             "WHEN 'converting' THEN 1 WHEN 'pending' THEN 2 WHEN 'queued' THEN 2 WHEN 'waitingForNetwork' THEN 3 "
             "WHEN 'paused' THEN 4 WHEN 'failed' THEN 5 WHEN 'completed' THEN 6 WHEN 'cancelled' THEN 7 ELSE 8 END")
      .arg(c);
}

// Uses the download scale, so failed is 5 and completed 6 in both. Ranks 1, 3 and 4 have no
// execution state and are skipped.
QString historyExecutionStatusRankSql(const QString& c) {
  return QStringLiteral(
             "CASE %1 WHEN 'active' THEN 0 WHEN 'preparing' THEN 2 WHEN 'queueing' THEN 2 WHEN 'enumerating' THEN 2 "
             "WHEN 'needs_attention' THEN 5 WHEN 'completed_with_errors' THEN 5 WHEN 'failed' THEN 5 "
             "WHEN 'completed' THEN 6 WHEN 'cancelled' THEN 7 ELSE 8 END")
      .arg(c);
}

// Every expression is an aggregate, so it belongs in a statement that groups downloads into
// entries. The date is that of the earliest member. Sums fall back to 0 when all values are NULL,
// which keeps the sort value comparable for the cursor. An unknown column gives nullopt.
std::optional<QString> historyDownloadSortSql(const QString& column, const QString& a) {
  auto col = [&a](const char* name) { return historyColumn(a, QString::fromLatin1(name)); };
  if (column == QLatin1String("sort_date")) return QStringLiteral("MIN(%1)").arg(col("created_at"));
  if (column == QLatin1String("sort_name")) {
    return QStringLiteral("lower(COALESCE(MAX(%1), MIN(%2), MIN(%3)))")
        .arg(col("playlist_title"), col("title"), col("filename"));
  }
  if (column == QLatin1String("sort_size")) return QStringLiteral("COALESCE(SUM(%1), 0)").arg(col("total_bytes"));
  if (column == QLatin1String("sort_status")) {
    return QStringLiteral("MIN(%1)").arg(historyDownloadStatusRankSql(col("status")));
  }
  if (column == QLatin1String("sort_duration")) return QStringLiteral("COALESCE(SUM(%1), 0)").arg(col("duration"));
  if (column == QLatin1String("sort_views")) return QStringLiteral("COALESCE(SUM(%1), 0)").arg(col("view_count"));
  if (column == QLatin1String("sort_uploader")) return QStringLiteral("lower(COALESCE(MIN(%1), ''))").arg(col("uploader"));
  return std::nullopt;
}

// These are plain row expressions, not aggregates. The adc alias must provide sort_uploader,
// sort_size, sort_duration and sort_views; where they are NULL, the sums count as 0 and the
// uploader as an empty string.
std::optional<QString> historyExecutionSortSql(const QString& column, const QString& s, const QString& adc) {
  if (column == QLatin1String("sort_date")) return QStringLiteral("%1.created_at").arg(s);
  if (column == QLatin1String("sort_name")) return QStringLiteral("lower(%1.title)").arg(s);
  if (column == QLatin1String("sort_status")) return historyExecutionStatusRankSql(s + QStringLiteral(".state"));
  if (column == QLatin1String("sort_uploader")) {
    return QStringLiteral("lower(COALESCE(%1.uploader, %2.sort_uploader, ''))").arg(s, adc);
  }
  if (column == QLatin1String("sort_size") || column == QLatin1String("sort_duration") ||
      column == QLatin1String("sort_views")) {
    // The column name goes into the SQL as text, which works because the test above has narrowed
    // it to three fixed names that adc also uses.
    return QStringLiteral("COALESCE(%1.%2, 0)").arg(adc, column);
  }
  return std::nullopt;
}

// Selects the rows that come strictly after the cursor. Descending from value 100 and key b, it
// takes every row below 100 and, at exactly 100, only keys below b, so the last row shown is not
// repeated. The statement has to order by the sort column and then entry_key, both in the
// direction of the spec.
HistorySqlFragment historyCursorWhere(const std::optional<DownloadHistoryCursor>& cursor,
                                      const DownloadHistorySortSpec& spec, const QString& alias) {
  // A first page gets a condition that is always true, so callers can join it with AND without a
  // special case.
  if (!cursor) return HistorySqlFragment(QStringLiteral("1 = 1"));
  const QString op = spec.descending() ? QStringLiteral("<") : QStringLiteral(">");
  const QString column = historyColumn(alias, spec.column);
  const QString key = historyColumn(alias, QStringLiteral("entry_key"));
  database::SqlValue value;
  // The value must be bound as the type the sort column yields; dates go through the same
  // conversion to seconds as the filters.
  switch (spec.valueKind) {
    case DownloadHistorySortValueKind::date:
      if (cursor->dateValue) value = historyInstantValue(*cursor->dateValue);
      break;
    case DownloadHistorySortValueKind::text:
      if (cursor->textValue) value = database::SqlValue(*cursor->textValue);
      break;
    case DownloadHistorySortValueKind::number:
      if (cursor->numberValue) value = database::SqlValue(*cursor->numberValue);
      break;
  }
  // The sort value is bound twice, once for the strict comparison and once for the tie, followed
  // by the key.
  return HistorySqlFragment(QStringLiteral("(%1 %2 ? OR (%1 = ? AND %3 %2 ?))").arg(column, op, key),
                            {value, value, database::SqlValue(cursor->entryKey)});
}

}  // namespace app::download_views::history
