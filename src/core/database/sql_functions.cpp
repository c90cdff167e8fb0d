#include "core/database/sql_functions.h"

#include <sqlite3.h>

namespace app::database {

namespace {

QString sqlFunctionText(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return bytes == nullptr ? QString() : QString::fromUtf8(bytes, sqlite3_value_bytes(value));
}

void sqlFunctionExecutionGroupId(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 3 || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  std::optional<QString> playlist;
  if (sqlite3_value_type(argv[2]) != SQLITE_NULL) playlist = sqlFunctionText(argv[2]);
  const QByteArray out =
      executionDownloadGroupId(sqlFunctionText(argv[0]), sqlFunctionText(argv[1]), playlist).toUtf8();
  sqlite3_result_text(context, out.constData(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

QString executionDownloadGroupId(const QString& sourceKind, const QString& id,
                                 const std::optional<QString>& sourcePlaylistId) {
  if (sourceKind == QLatin1String("single_media") && id.startsWith(QLatin1String("hero-"))) {
    return QStringLiteral("single_") + id;
  }
  const QString playlist = sourcePlaylistId.value_or(QString()).trimmed();
  if (playlist.isEmpty()) return QStringLiteral("batch_") + id;
  QString hex;
  for (QChar c : id) {
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')) hex.append(c);
  }
  hex = hex.toLower().leftJustified(16, QLatin1Char('0'), true);
  return playlist + QStringLiteral("__sel_") + hex;
}

bool registerAppSqlFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function_v2(db, "app_execution_group_id", 3, flags, nullptr, &sqlFunctionExecutionGroupId,
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace app::database
