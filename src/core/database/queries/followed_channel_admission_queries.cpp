/*
 * Moves discovered items through their admission states and lists those an automatic download may
 * still take. A caller first claims an item, and only if that returns true goes on to complete,
 * fail or reset it. The guards sit in the WHERE clauses, so the stored state alone decides who
 * holds a claim. Recovery turns claims left open into failures with a special code, and the
 * pending list picks up exactly that code besides untouched items.
 */
#include "core/database/queries/followed_channel_admission_queries.h"

#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace app::database {

using core::Result;

namespace {

constexpr QLatin1String kNotRequested{"notRequested"};
constexpr QLatin1String kAdmitting{"admitting"};
constexpr QLatin1String kAdmitted{"admitted"};
// Covers both real failures and interrupted claims; only the error code stored beside it tells
// them apart.
constexpr QLatin1String kAdmissionFailed{"failed"};

// Gives each column a name carrying its table alias, such as i."id" AS "i.id", so that columns
// both joined tables have, like id, stay apart when map reads the row by alias.
QString admissionPrefixedColumns(const TableInfo& table, const QString& alias) {
  QStringList parts;
  for (const GeneratedColumn* column : table.columns()) {
    parts << QStringLiteral("%1.\"%2\" AS \"%1.%2\"").arg(alias, column->name());
  }
  return parts.join(QStringLiteral(", "));
}

// Drops the row count: an update that matched no row is a success too, so callers do not learn
// from it that an id is unknown.
Result<void> done(const Result<qint64>& changed) {
  if (changed.isFailure()) return Result<void>::failure(changed.exceptionOrNull());
  return Result<void>::success();
}

}  // namespace

FollowedChannelAdmissionQueries::FollowedChannelAdmissionQueries(GeneratedAppDatabase& db, QueryClock clock)
    : db_(db), clock_(std::move(clock)) {}

QDateTime FollowedChannelAdmissionQueries::now() const {
  return clock_ ? clock_() : QDateTime::currentDateTime();
}

QCoro::Task<Result<bool>> FollowedChannelAdmissionQueries::tryBeginSubscriptionAdmission(qint64 itemId,
                                                                                         QueryScope scope) {
  SubscriptionDiscoveredItemsCompanion claim;
  claim.admissionState = kAdmitting;
  claim.lastAdmissionErrorCode = Value<QString>::null();
  claim.updatedAt = now();
  // When two callers race, the first update moves the row to "admitting" and the second no longer
  // matches, so it changes 0 rows and returns false.
  SqlWhere guard{QStringLiteral("\"id\" = ? AND \"admission_state\" IN (?, ?)"), sqlArgs(itemId, kNotRequested, kAdmissionFailed)};
  auto changed =
      co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(claim), std::move(guard), std::move(scope));
  if (changed.isFailure()) co_return Result<bool>::failure(changed.exceptionOrNull());
  co_return Result<bool>::success(changed.dataOrThrow() == 1);
}

QCoro::Task<Result<void>> FollowedChannelAdmissionQueries::completeSubscriptionAdmission(qint64 itemId,
                                                                                         qint64 downloadId,
                                                                                         QueryScope scope) {
  SubscriptionDiscoveredItemsCompanion completion;
  completion.admissionState = kAdmitted;
  completion.downloadId = downloadId;
  // The code is cleared here as well because completion accepts any state, including a failed one
  // that still carries a code.
  completion.lastAdmissionErrorCode = Value<QString>::null();
  completion.updatedAt = now();
  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(itemId)};
  auto changed =
      co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(completion), std::move(byId), std::move(scope));
  co_return done(changed);
}

QCoro::Task<Result<void>> FollowedChannelAdmissionQueries::failSubscriptionAdmission(qint64 itemId, QString errorCode,
                                                                                     QueryScope scope) {
  // The download id is not touched. Passing the interrupted code here would make the item eligible
  // for the automatic download again.
  SubscriptionDiscoveredItemsCompanion failure;
  failure.admissionState = kAdmissionFailed;
  failure.lastAdmissionErrorCode = std::move(errorCode);
  failure.updatedAt = now();
  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(itemId)};
  auto changed =
      co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(failure), std::move(byId), std::move(scope));
  co_return done(changed);
}

QCoro::Task<Result<void>> FollowedChannelAdmissionQueries::resetSubscriptionAdmission(qint64 itemId,
                                                                                      QueryScope scope) {
  SubscriptionDiscoveredItemsCompanion reset;
  reset.admissionState = kNotRequested;
  reset.updatedAt = now();
  // The state test keeps a late reset from undoing an admission that has already completed or
  // failed. The error code needs no clearing, since the claim did that.
  SqlWhere guard{QStringLiteral("\"id\" = ? AND \"admission_state\" = ?"), sqlArgs(itemId, kAdmitting)};
  auto changed =
      co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(reset), std::move(guard), std::move(scope));
  co_return done(changed);
}

QCoro::Task<Result<qint64>> FollowedChannelAdmissionQueries::recoverInterruptedSubscriptionAdmissions(
    QueryScope scope) {
  SubscriptionDiscoveredItemsCompanion recovered;
  recovered.admissionState = kAdmissionFailed;
  recovered.lastAdmissionErrorCode = kInterruptedCode;
  recovered.updatedAt = now();
  // There is no test of age or owner: a claim still being worked on would be failed too, so this
  // must run before new claims are made.
  SqlWhere open{QStringLiteral("\"admission_state\" = ?"), sqlArgs(kAdmitting)};
  co_return co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(recovered), std::move(open),
                                 std::move(scope));
}

QCoro::Task<Result<std::vector<SubscriptionItemWithChannel>>>
FollowedChannelAdmissionQueries::getPendingSubscriptionAutoDownloadItems(QDateTime earliestPublishedAt,
                                                                         QDateTime enabledAt, int limit,
                                                                         QDateTime latestPublishedAt,
                                                                         qint64 subscriptionId, QueryScope scope) {
  using Pairs = std::vector<SubscriptionItemWithChannel>;
  // Items without a publication date are left out, because comparing NULL with either bound is
  // never true. Other failures stay out as well, since only the interrupted code is accepted.
  QString sql =
      QStringLiteral("SELECT %1, %2 FROM subscription_discovered_items i JOIN subscribed_channels c ON c.id = "
                     "i.subscription_id WHERE i.subscription_id = ? AND (i.admission_state = ? OR "
                     "(i.admission_state = ? AND i.last_admission_error_code = ?)) AND i.discovered_at >= ? AND "
                     "i.published_at >= ? AND i.published_at <= ? ORDER BY i.discovered_at ASC LIMIT ?")
          .arg(admissionPrefixedColumns(db_.subscriptionDiscoveredItems(), QStringLiteral("i")),
               admissionPrefixedColumns(db_.subscribedChannels(), QStringLiteral("c")));
  // The values follow the order of the question marks, not that of the parameters. SQLite reads a
  // negative LIMIT as no limit, so -1 is raised to 0 and returns nothing.
  SqlValues args = sqlArgs(subscriptionId, kNotRequested, kAdmissionFailed, kInterruptedCode, toSqlValue(enabledAt),
                           toSqlValue(earliestPublishedAt), toSqlValue(latestPublishedAt), std::max(limit, 0));
  auto rows = co_await db_.customSelect(std::move(sql), std::move(args), std::move(scope));
  if (rows.isFailure()) co_return Result<Pairs>::failure(rows.exceptionOrNull());
  Pairs pairs;
  for (const SqlRow& row : rows.dataOrThrow().rows) {
    // One row that cannot be mapped fails the whole call; no partial list is returned.
    auto item = db_.subscriptionDiscoveredItems().map(row, QStringLiteral("i"));
    if (item.isFailure()) co_return Result<Pairs>::failure(item.exceptionOrNull());
    auto channel = db_.subscribedChannels().map(row, QStringLiteral("c"));
    if (channel.isFailure()) co_return Result<Pairs>::failure(channel.exceptionOrNull());
    pairs.push_back({std::move(item).dataOrThrow(), std::move(channel).dataOrThrow()});
  }
  co_return Result<Pairs>::success(std::move(pairs));
}

}  // namespace app::database
