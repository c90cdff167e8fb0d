#include "core/database/sql_functions.h"

#include "core/database/sqlite_calls.h"

#include <string>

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

char sqlFunctionFoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The literal between the outer "%" of a "%...%" pattern with backslash escapes, ASCII letters
// folded; nothing when the pattern has another shape or a wildcard of its own inside.
std::optional<std::string> sqlFunctionContainsNeedle(const char* pattern, int size) {
  if (size < 2 || pattern[0] != '%' || pattern[size - 1] != '%') return std::nullopt;
  std::string needle;
  needle.reserve(static_cast<std::size_t>(size));
  for (int i = 1; i < size - 1; ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= size - 1) return std::nullopt;
      c = pattern[++i];
    } else if (c == '%' || c == '_') {
      return std::nullopt;
    }
    needle.push_back(sqlFunctionFoldAscii(c));
  }
  return needle;
}

bool sqlFunctionContains(const char* text, int size, const std::string& needle) {
  const int length = static_cast<int>(needle.size());
  if (length == 0) return true;
  const char first = needle.front();
  for (int i = 0; i + length <= size; ++i) {
    if (sqlFunctionFoldAscii(text[i]) != first) continue;
    int j = 1;
    while (j < length && sqlFunctionFoldAscii(text[i + j]) == needle[static_cast<std::size_t>(j)]) ++j;
    if (j == length) return true;
  }
  return false;
}

// app_history_like_any(pattern, text...): 1 when one of the texts is LIKE the pattern with the
// escape character backslash, else 0. Only "%literal%" patterns are taken (anything else is an
// error): one call per row instead of a LIKE per column, and a plain byte search in place of
// the general matcher. Folding ASCII letters alone over UTF-8 bytes is what LIKE does without
// ICU: bytes below 0x80 never occur inside a multi-byte character.
void sqlFunctionHistoryLikeAny(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* needle = static_cast<const std::string*>(sqlite3_get_auxdata(context, 0));
  std::optional<std::string> parsed;
  if (needle == nullptr) {
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    parsed = sqlFunctionContainsNeedle(pattern, sqlite3_value_bytes(argv[0]));
    if (!parsed) {
      sqlite3_result_error(context, "app_history_like_any takes a %literal% pattern", -1);
      return;
    }
    needle = &*parsed;
    // Kept for the following rows of the statement; SQLite may also drop it at once.
    sqlite3_set_auxdata(context, 0, new std::string(*parsed),
                        [](void* data) { delete static_cast<std::string*>(data); });
  }
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    if (sqlFunctionContains(text, sqlite3_value_bytes(argv[i]), *needle)) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  sqlite3_result_int(context, 0);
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
                                    nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "app_history_like_any", -1, flags, nullptr, &sqlFunctionHistoryLikeAny,
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace app::database
