#pragma once

// What the units of the source execution store share: reading columns of raw rows, the statement
// helpers and the notification state JSON. Only for the store's own units.

#include "core/database/app_database.h"
#include "core/database/sql_value.h"
#include "core/database/table_updates.h"
#include "features/executions/data/playlist_execution_store.h"
#include "features/executions/domain/execution_common.h"
#include "features/executions/public/domain/source_execution_models.h"

#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::executions::store {

using database::QueryScope;
using database::SqlRow;
using database::SqlValue;
using database::SqlValues;
using Json = nlohmann::ordered_json;

inline constexpr QLatin1String kDownloads{"downloads"};

inline std::optional<QString> textOf(const SqlRow& row, const char* column) {
  return row.value(QString::fromLatin1(column)).toText();
}
inline QString textOr(const SqlRow& row, const char* column) { return textOf(row, column).value_or(QString()); }
inline std::optional<qint64> intOf(const SqlRow& row, const char* column) {
  return row.value(QString::fromLatin1(column)).toInteger();
}
inline std::optional<QDateTime> timeOf(const SqlRow& row, const char* column) {
  return fromStoredSeconds(intOf(row, column));
}
inline SqlValue secondsValue(const std::optional<QDateTime>& time) {
  const std::optional<qint64> seconds = storedSeconds(time);
  return seconds ? SqlValue(*seconds) : SqlValue();
}
inline SqlValue textValue(const std::optional<QString>& text) { return text ? SqlValue(*text) : SqlValue(); }

// The notification state: null, empty, unreadable, not an object, deeper than 8 levels or over
// 64 KiB read as an empty object.
Json readNotificationState(const std::optional<QString>& stored);
// Compact: the outbox's claims search the stored text for fragments.
QString writeNotificationState(const Json& state);
// A member that is an object, else an empty object.
Json objectMember(const Json& state, const char* key);
std::optional<std::string> stringMember(const Json& state, const char* key);

// download_ids_json as a JSON array for json_each: anything else reads as an empty one.
inline QString jsonArrayOrEmpty(const QString& column) {
  return QStringLiteral("CASE WHEN json_valid(%1) THEN CASE WHEN json_type(%1) = 'array' THEN %1 ELSE '[]' END "
                        "ELSE '[]' END")
      .arg(column);
}

// The ids of the active executions, each once: running, meant to run, organisation not stopped, with
// an unfinished item not yet handed to a download or whose download is still unfinished.
inline QString activeExecutionIdsSql() {
  return QStringLiteral(
             "SELECT DISTINCT s.id FROM playlist_execution_sessions s JOIN playlist_execution_items i ON "
             "i.execution_id = s.id LEFT JOIN downloads d ON d.id = i.download_id WHERE s.state IN ('enumerating', "
             "'preparing', 'queueing', 'active') AND s.control_intent = 'run' AND (s.organization_state IS NULL OR "
             "s.organization_state <> 'needs_attention') AND i.state IN ('skeleton', 'enriching', 'extracting', "
             "'queued', 'downloading', 'post_processing') AND (i.state IN ('skeleton', 'enriching', 'extracting') OR "
             "(d.id IS NOT NULL AND d.status NOT IN ('completed', 'failed', 'cancelled')) OR EXISTS (SELECT 1 FROM "
             "json_each(%1) j JOIN downloads dj ON dj.id = j.value WHERE j.type = 'integer' AND dj.status NOT IN "
             "('completed', 'failed', 'cancelled')))")
      .arg(jsonArrayOrEmpty(QStringLiteral("i.download_ids_json")));
}

// What a session becomes from its items: "active" while any item is unfinished, else the derived
// terminal state with the error summary of the first failing item (or the fallback).
struct SessionRefresh {
  QString state;
  std::optional<QString> errorSummary;
  bool terminal = false;
};
struct ItemOutcome {
  QString state;
  std::optional<QString> errorMessage;
};
SessionRefresh refreshFromItems(const std::vector<ItemOutcome>& items, const std::optional<QString>& fallbackError);
// The statement that writes a refresh (id ?1, state ?2, summary ?3, terminal_at ?4, now ?5).
QString sessionRefreshSql();
SqlValues sessionRefreshArgs(const QString& executionId, const SessionRefresh& refresh, qint64 nowSeconds);

// One statement helper per kind, failing as the database reports.
QCoro::Task<core::Result<std::vector<SqlRow>>> select(database::AppDatabase& db, QString sql, SqlValues args,
                                                      QueryScope scope);

// The shared failure type.
template <typename T, typename U>
core::Result<T> failureOf(const core::Result<U>& failed) {
  return core::Result<T>::failure(failed.exceptionOrNull());
}

}  // namespace app::executions::store
