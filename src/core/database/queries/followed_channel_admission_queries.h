#pragma once

// Admission of discovered items of followed channels into downloads. The claim is one guarded
// update (item id and an admissible state in the same WHERE), so one item is never admitted twice
// even when the user's request and the automatic download reach it at the same moment. None of
// these opens a transaction of its own.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/queries/followed_channel_queries.h"
#include "core/errors/result.h"
#include "database/generated_app_database.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <vector>

namespace app::database {

class FollowedChannelAdmissionQueries final {
public:
  // A failure with this code is offered again to the automatic download.
  static constexpr QLatin1String kInterruptedCode{"interrupted"};

  explicit FollowedChannelAdmissionQueries(GeneratedAppDatabase& db, QueryClock clock = {});

  // "notRequested" or "failed" -> "admitting"; true only when this call made the change.
  QCoro::Task<core::Result<bool>> tryBeginSubscriptionAdmission(qint64 itemId, QueryScope scope = {});
  // Any state -> "admitted" with the download.
  QCoro::Task<core::Result<void>> completeSubscriptionAdmission(qint64 itemId, qint64 downloadId,
                                                                QueryScope scope = {});
  // Any state -> "failed" with the code.
  QCoro::Task<core::Result<void>> failSubscriptionAdmission(qint64 itemId, QString errorCode, QueryScope scope = {});
  // "admitting" -> "notRequested"; nothing in any other state.
  QCoro::Task<core::Result<void>> resetSubscriptionAdmission(qint64 itemId, QueryScope scope = {});
  // Every open claim (left by a stopped process) -> "failed" with "interrupted"; rows changed.
  QCoro::Task<core::Result<qint64>> recoverInterruptedSubscriptionAdmissions(QueryScope scope = {});
  // The channel's items an automatic download may still take: not requested or interrupted,
  // discovered at or after `enabledAt`, published within the two bounds (inclusive); oldest
  // discoveries first, at most `limit`.
  QCoro::Task<core::Result<std::vector<SubscriptionItemWithChannel>>> getPendingSubscriptionAutoDownloadItems(
      QDateTime earliestPublishedAt, QDateTime enabledAt, int limit, QDateTime latestPublishedAt,
      qint64 subscriptionId, QueryScope scope = {});

private:
  QDateTime now() const;

  GeneratedAppDatabase& db_;
  QueryClock clock_;
};

}  // namespace app::database
