/*
 * Each call builds one typed statement on the app_settings table and awaits it; lookup and delete
 * share one key condition, while the write is an upsert. A failed statement comes back as a failed
 * result.
 */
#include "core/database/schema/app_settings_queries.h"

#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

namespace app::database {

using core::Result;

namespace {
// The key is bound as a parameter, so quotes inside it need no escaping. The column name is quoted
// because KEY is an SQL keyword.
SqlWhere byKey(const QString& key) { return {QStringLiteral("\"key\" = ?"), {SqlValue(key)}}; }
}  // namespace

QCoro::Task<Result<std::optional<QString>>> getSetting(GeneratedAppDatabase& db, QString key, QueryScope scope) {
  using R = Result<std::optional<QString>>;
  auto rows = co_await selectFrom(db.appSettings(), byKey(key), {}, std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const std::vector<AppSetting>& found = rows.dataOrThrow();
  // A missing row is a success holding nothing, which callers can tell apart from a failed read.
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(found.front().value);
}

QCoro::Task<Result<void>> setSetting(GeneratedAppDatabase& db, QString key, QString value, QueryScope scope) {
  AppSetting row{.key = std::move(key), .value = std::move(value)};
  InsertOptions upsert{.onConflict = UpsertClause{}};
  auto inserted = co_await insertInto(db.appSettings(), std::move(row), std::move(upsert), std::move(scope));
  if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<qint64>> deleteSetting(GeneratedAppDatabase& db, QString key, QueryScope scope) {
  co_return co_await deleteFrom(db.appSettings(), byKey(key), std::move(scope));
}

}  // namespace app::database
