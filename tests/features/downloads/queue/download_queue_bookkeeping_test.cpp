// The dispatcher's bookkeeping parts on their own: the recovery tokens and parked recoveries, and
// the start requests, dispatches and start failures.

#include "features/downloads/queue/download_recovery_parking.h"
#include "features/downloads/queue/download_start_requests.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

DownloadRecoveryParking::Parked parkedAs(DownloadStatus status, quint64 identity) {
  return DownloadRecoveryParking::Parked{[]() -> QCoro::Task<bool> { co_return false; }, status, identity};
}

TEST(DownloadRecoveryParkingTest, ATokenStaysUntilItIsDroppedAndIsNeverHandedOutAgain) {
  DownloadRecoveryParking parking;
  const quint64 first = parking.tokenFor(7);
  EXPECT_EQ(parking.tokenFor(7), first);
  EXPECT_EQ(parking.currentToken(7), first);
  EXPECT_NE(parking.tokenFor(8), first);
  parking.invalidate(7);
  EXPECT_FALSE(parking.isTokenCurrent(7, first));
  EXPECT_FALSE(parking.currentToken(7).has_value());
  const quint64 second = parking.tokenFor(7);
  EXPECT_NE(second, first);
  EXPECT_TRUE(parking.isTokenCurrent(7, second));
}

TEST(DownloadRecoveryParkingTest, SettlingKeepsTheTokenOfAParkedOrReplayingRecovery) {
  struct Case {
    const char* what;
    bool parked;
    bool replaying;
    bool settleWithCurrent;
    bool tokenKept;
  };
  const Case cases[] = {
      {"finished attempt", false, false, true, false},
      {"parked", true, false, true, true},
      {"replaying", false, true, true, true},
      {"an older attempt settles", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadRecoveryParking parking;
    const quint64 token = parking.tokenFor(1);
    if (c.parked) parking.park(1, parkedAs(DownloadStatus::paused, token));
    if (c.replaying) parking.beginReplay(1);
    parking.settleToken(1, c.settleWithCurrent ? token : token + 100);
    EXPECT_EQ(parking.isTokenCurrent(1, token), c.tokenKept);
  }
}

TEST(DownloadRecoveryParkingTest, ParkedRecoveriesFollowTheirRowsAndClearingForgetsEverything) {
  DownloadRecoveryParking parking;
  parking.park(1, parkedAs(DownloadStatus::paused, 1));
  parking.park(2, parkedAs(DownloadStatus::failed, 2));
  parking.park(3, parkedAs(DownloadStatus::paused, 3));
  QHash<qint64, DownloadStatus> listed{{1, DownloadStatus::paused}, {2, DownloadStatus::queued}};
  parking.retainRows(listed);
  EXPECT_EQ(parking.parkedIdSet(), QSet<qint64>{1});
  ASSERT_TRUE(parking.parked(1).has_value());
  EXPECT_EQ(parking.parked(1)->identity, 1u);
  EXPECT_FALSE(parking.parked(2).has_value());

  const quint64 token = parking.tokenFor(1);
  parking.beginReplay(1);
  parking.clear();
  EXPECT_FALSE(parking.hasParked());
  EXPECT_FALSE(parking.isReplaying(1));
  EXPECT_FALSE(parking.isTokenCurrent(1, token));
}

TEST(DownloadStartRequestsTest, RequestsLastWhileTheirRowIsQueuedOrPending) {
  DownloadStartRequests starts;
  for (qint64 id : {1, 2, 3, 4}) starts.request(id);
  QHash<qint64, DownloadStatus> listed{
      {1, DownloadStatus::queued}, {2, DownloadStatus::pending}, {3, DownloadStatus::downloading}};
  starts.retainRows(listed);
  EXPECT_TRUE(starts.isRequested(1));
  EXPECT_TRUE(starts.isRequested(2));
  EXPECT_FALSE(starts.isRequested(3));
  EXPECT_FALSE(starts.isRequested(4)) << "left the list";
  starts.withdraw(1);
  starts.withdraw(2);
  EXPECT_FALSE(starts.hasRequests());
}

TEST(DownloadStartRequestsTest, ARowIsDispatchedOnceAtATimeAndKeepsItsLastFailure) {
  DownloadStartRequests starts;
  EXPECT_TRUE(starts.beginDispatch(5));
  EXPECT_FALSE(starts.beginDispatch(5));
  EXPECT_TRUE(starts.isDispatching(5));
  starts.endDispatch(5);
  EXPECT_TRUE(starts.beginDispatch(5));

  EXPECT_FALSE(starts.failure(5).has_value());
  starts.noteFailure(5, QStringLiteral("first"));
  starts.noteFailure(5, QStringLiteral("second"));
  EXPECT_EQ(starts.failure(5), QStringLiteral("second"));
  starts.forgetFailure(5);
  EXPECT_FALSE(starts.failure(5).has_value());
}

}  // namespace
}  // namespace app::downloads
