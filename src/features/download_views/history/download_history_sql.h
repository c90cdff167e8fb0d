#pragma once

// The SQL pieces every history statement is assembled from. Texts are fixed; every value that
// comes from the user or a cursor is a "?" whose value is appended to the fragment's arguments in
// placeholder order, so fragments concatenate by joining texts and appending arguments.

#include "core/database/sql_value.h"
#include "features/download_views/history/download_history_values.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::download_views::history {

struct HistorySqlFragment {
  QString sql;
  database::SqlValues args;

  HistorySqlFragment() = default;
  HistorySqlFragment(QString text, database::SqlValues values = {}) : sql(std::move(text)), args(std::move(values)) {}

  // Appends text and values.
  HistorySqlFragment& add(const HistorySqlFragment& other);
  HistorySqlFragment& add(const QString& text);
  bool operator==(const HistorySqlFragment&) const = default;
};

// "%" and "_" match themselves after this (with ESCAPE '\').
QString escapeHistoryLike(const QString& text);

// Instants are stored as whole seconds since the epoch.
database::SqlValue historyInstantValue(const QDateTime& instant);

// Column reference with an optional alias ("a.status" or "status").
QString historyColumn(const QString& alias, const QString& column);

// is_vaulted = 0 AND history_visible = 1.
QString historyVisibleSql(const QString& alias);
// The lower-cased file name ends in one of the extensions (with the dot).
QString historyExtensionSql(const QString& alias, const QStringList& extensions);
const QStringList& historyImageExtensions();
const QStringList& historyVideoExtensions();
const QStringList& historyAudioExtensions();

// The playlist id the downloads of session `alias` carry (the registered SQL function).
QString executionGroupIdSql(const QString& alias);
// The item has or had an output: a linked download, a non-empty id list or a downloading state.
QString materializedItemSql(const QString& itemAlias);
// The session is one history row (given its group id expression).
QString executionUsesHistoryRowSql(const QString& sessionAlias, const QString& groupId);
// The session may appear at all: a visible output, or no output and nothing materialised yet.
QString executionHasVisibleHistorySql(const QString& sessionAlias, const QString& groupId);

// The filters of the query over the downloads alias; visibility always.
HistorySqlFragment historyDownloadWhere(const DownloadHistoryQuery& query, const QString& alias);
// The same conditions for a statement that reads every visible row: visibility is written so that
// no partial index of visible rows is chosen (historyVisibleScanSql).
HistorySqlFragment historyDownloadScanWhere(const DownloadHistoryQuery& query, const QString& alias);
// is_vaulted = 0 AND history_visible = 1, in a form no index is chosen by.
QString historyVisibleScanSql(const QString& alias);
// The filters of the query over a session alias and its group id expression; admission always.
HistorySqlFragment historyExecutionWhere(const DownloadHistoryQuery& query, const QString& sessionAlias,
                                         const QString& groupId);
// The execution states the download statuses stand for, in the order met.
QStringList historyExecutionStatesForStatuses(const QStringList& statuses);

QString historyDownloadStatusRankSql(const QString& statusColumn);
QString historyExecutionStatusRankSql(const QString& stateColumn);

// Aggregate sort expression over the grouped visible downloads (alias), or for an execution over
// the session and the aggregate row of its own download group (which may be absent). None for a
// column the sort table does not name.
std::optional<QString> historyDownloadSortSql(const QString& column, const QString& alias);
std::optional<QString> historyExecutionSortSql(const QString& column, const QString& sessionAlias,
                                               const QString& groupAlias);

// The keyset condition after the cursor; 1 = 1 without one. The cursor must carry the value of
// the spec's kind.
HistorySqlFragment historyCursorWhere(const std::optional<DownloadHistoryCursor>& cursor,
                                      const DownloadHistorySortSpec& spec, const QString& alias = {});

}  // namespace app::download_views::history
