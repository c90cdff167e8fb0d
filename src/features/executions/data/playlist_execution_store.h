#pragma once

// The statements the units of the playlist execution repository share. Internal to the repository:
// every value from outside is bound as a parameter, lists as one JSON array read with json_each;
// only the repository's own state texts are written into SQL.

#include "core/database/app_database.h"
#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"
#include "database/playlist_execution_items_table.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/executions/domain/execution_common.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"

#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <optional>
#include <vector>

namespace app::executions::store {

using database::AppDatabase;
using database::PlaylistExecutionItemRow;
using database::PlaylistExecutionSessionRow;
using database::QueryScope;
using database::SqlValues;
using database::TableUpdates;
template <typename T>
using Task = QCoro::Task<core::Result<T>>;
using ItemRows = std::vector<PlaylistExecutionItemRow>;

inline constexpr const char* kSessions = "playlist_execution_sessions";
inline constexpr const char* kItems = "playlist_execution_items";

TableUpdates sessionsUpdated();
TableUpdates itemsUpdated();
TableUpdates sessionsAndItemsUpdated();

// The grouped per-execution summary of the history (sessions with a submission id only).
const QString& historySummarySql();
// "'a', 'b'": for the repository's own constant texts only.
QString sqlTextList(const QStringList& texts);
qint64 unixSeconds(const QDateTime& at);

Task<std::optional<PlaylistExecutionSessionRow>> sessionRow(AppDatabase& db, QString executionId, QueryScope scope);
// SELECT * FROM items WHERE <where> ORDER BY <orderBy>.
Task<ItemRows> itemRows(AppDatabase& db, QString where, SqlValues args, QString orderBy, QueryScope scope);
// The first column of the first row as an integer; 0 without rows.
Task<qint64> scalar(AppDatabase& db, QString sql, SqlValues args, QueryScope scope);
// How many items the execution has.
Task<qint64> itemCount(AppDatabase& db, QString executionId, QueryScope scope);
Task<qint64> update(AppDatabase& db, QString sql, SqlValues args, TableUpdates updates, QueryScope scope);

// Every download the execution's items name, first-seen order.
Task<QList<qint64>> linkedIds(AppDatabase& db, QString executionId, QueryScope scope);
// The stored status of each given download that has a row.
Task<QHash<qint64, QString>> downloadStatuses(AppDatabase& db, QList<qint64> ids, QueryScope scope);

// One item write under the claim: matched by execution and video id, and by owner and attempt when
// given. True only when exactly one row changed.
Task<bool> guardedItemWrite(AppDatabase& db, QString assignments, SqlValues assignmentArgs, QString executionId,
                            QString videoId, std::optional<QString> runtimeOwnerId,
                            std::optional<QString> runtimeAttemptId, QueryScope scope);
Task<bool> writeItemState(AppDatabase& db, QString executionId, QString videoId,
                          std::optional<QString> runtimeOwnerId, std::optional<QString> runtimeAttemptId,
                          std::optional<PlaylistExecutionItemState> state, std::optional<QString> errorMessage,
                          QDateTime at, QueryScope scope);
// The session state with the error summary rule of a state change (a stored control failure kept
// while the state is not terminal, its previous summary restored when it is).
Task<void> writeSessionState(AppDatabase& db, QString executionId, PlaylistExecutionState state, QDateTime at,
                             QueryScope scope);

// The stored control failure of (succeeded, failed) over the summary `stored`; failures never
// nest: the summary before the first one is carried on.
QString controlFailureSummary(const std::optional<QString>& stored, qint64 succeeded, qint64 failed);

// The retry of the items in `states` (of one video when given), in one transaction.
Task<PlaylistExecutionRetryBatch> prepareItemsForRetry(AppDatabase& db, QString executionId, QStringList states,
                                                       std::optional<QString> videoId, bool resetAbnormalDeathCount,
                                                       QDateTime at, QueryScope scope);

}  // namespace app::executions::store
