// Rows waiting for the network: the rechecks that run only while such rows exist, the requeue
// once the reachability endpoint (a loopback server here) answers again, and the one-at-a-time
// escape of rows that waited ten minutes with a link the probe cannot reach through.

#include "downloads_notifier_test_support.h"
#include "core/backend/network_monitor_service.h"
#include "core/backend/network_reachability_service.h"
#include "features/downloads/queue/shared_reachability.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;

class DownloadsNotifierNetworkTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    server_.setStatus(QStringLiteral("/ping"), 204);
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      deps.fileChecks.clock = [this] { return clock_; };
      deps.waits.waitingFirstRecheck = milliseconds(30);
      deps.waits.waitingRecheckPeriod = milliseconds(100);
      backend::NetworkReachabilityService::Options probe;
      probe.monitor = std::make_shared<backend::NetworkMonitorService>([] { return std::nullopt; });
      probe.endpoints = QList<backend::ReachabilityEndpoint>{{QUrl(endpoint_), {}}};
      probe.probeTimeout = milliseconds(300);
      probe.cacheLifetime = milliseconds(0);
      probe_ = std::make_shared<backend::NetworkReachabilityService>(std::move(probe));
      deps.waits.reachability = std::make_shared<SharedReachability>(probe_);
      deps.waits.hasLink = [this]() -> QCoro::Task<bool> { co_return link_; };
    };
  }

  qint64 waitingRow(qint64 updatedSecsAgo = 0) {
    const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::waitingForNetwork);
    exec(QStringLiteral("UPDATE downloads SET updated_at = ?1 WHERE id = ?2"),
         database::sqlArgs(clock_.toSecsSinceEpoch() - updatedSecsAgo, id));
    return id;
  }
  void setStatus(qint64 id, DownloadStatus status) {
    execWatched(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(name(status), id));
  }
  // Lets `n` more rechecks run.
  void rechecks(int n) {
    const int target = notifier_->networkWaits().recheckCount() + n;
    ASSERT_TRUE(
        testing::runUntil([&] { return notifier_->networkWaits().recheckCount() >= target; }, milliseconds(10000)));
    drain();
  }

  testing::LoopbackHttpServer server_;
  QString endpoint_ = server_.url(QStringLiteral("/ping"));
  QDateTime clock_ = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
  bool link_ = true;
  std::shared_ptr<backend::NetworkReachabilityService> probe_;
};

TEST_F(DownloadsNotifierNetworkTest, AWaitingRowIsRequeuedOnceTheEndpointAnswersAgain) {
  server_.setDelay(QStringLiteral("/ping"), milliseconds(3000));  // longer than the probe waits
  link_ = false;  // and no escape
  const qint64 id = waitingRow();
  createNotifier();
  ASSERT_TRUE(settle());
  rechecks(3);
  EXPECT_EQ(statusOf(id), DownloadStatus::waitingForNetwork);
  EXPECT_GE(probe_->probeCount(), 1);

  server_.setDelay(QStringLiteral("/ping"), milliseconds(0));
  ASSERT_TRUE(testing::runUntil([&] { return statusOf(id) == DownloadStatus::downloading; }, milliseconds(10000)));
  EXPECT_EQ(started_, QList<qint64>{id});
}

// Connectivity coming back requeues the waiting rows after its short debounce, whatever the probe
// says; rows of other statuses stay as they are.
TEST_F(DownloadsNotifierNetworkTest, ReturningConnectivityRequeuesWaitingRows) {
  endpoint_ = QStringLiteral("http://127.0.0.1:1/ping");  // refused: never reachable
  link_ = false;
  const qint64 waiting = waitingRow();
  const qint64 paused = queuedRow(0, std::nullopt, 1100, DownloadStatus::paused);
  createNotifier();
  ASSERT_TRUE(settle());
  notifier_->connectivityChanged({QStringLiteral("none")});
  rechecks(2);
  EXPECT_EQ(statusOf(waiting), DownloadStatus::waitingForNetwork);
  notifier_->connectivityChanged({QStringLiteral("ethernet")});
  ASSERT_TRUE(testing::runUntil([&] { return statusOf(waiting) == DownloadStatus::downloading; }, milliseconds(5000)));
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);
  EXPECT_EQ(started_, QList<qint64>{waiting});
}

// An idle queue sets no recheck timer and wakes for nothing; the rechecks run while a row waits
// and stop with the last waiting row.
TEST_F(DownloadsNotifierNetworkTest, RechecksRunOnlyWhileRowsWait) {
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::completed);
  createNotifier();
  ASSERT_TRUE(settle());
  testing::runFor(milliseconds(500));
  EXPECT_EQ(notifier_->networkWaits().recheckCount(), 0);
  EXPECT_FALSE(notifier_->networkWaits().hasRecheckTimers());

  link_ = false;
  server_.setStatus(QStringLiteral("/ping"), 204);
  setStatus(id, DownloadStatus::waitingForNetwork);
  ASSERT_TRUE(testing::runUntil([&] { return notifier_->networkWaits().hasRecheckTimers(); }, milliseconds(5000)));
  ASSERT_TRUE(testing::runUntil([&] { return notifier_->networkWaits().recheckCount() >= 1; }, milliseconds(5000)));
  // Reachable: the row went back in line and started; the timers went with it.
  ASSERT_TRUE(testing::runUntil([&] { return !notifier_->networkWaits().hasRecheckTimers(); }, milliseconds(5000)));
  EXPECT_TRUE(testing::runUntil([&] { return statusOf(id) == DownloadStatus::downloading; }, milliseconds(5000)));
  const int after = notifier_->networkWaits().recheckCount();
  testing::runFor(milliseconds(500));
  EXPECT_EQ(notifier_->networkWaits().recheckCount(), after);
}

TEST_F(DownloadsNotifierNetworkTest, WifiOnlyOnACellularConnectionRequeuesNothing) {
  wifiOnly_ = true;
  onWifi_ = false;
  settings_.wifiOnlyMode = true;
  const qint64 id = waitingRow(3600);
  createNotifier();
  ASSERT_TRUE(settle());
  rechecks(3);
  EXPECT_EQ(statusOf(id), DownloadStatus::waitingForNetwork);
  EXPECT_TRUE(server_.requestsFor(QStringLiteral("/ping")).isEmpty()) << "probed while Wi-Fi-only blocks";
}

// With a link but no answer, rows that waited ten minutes come back one per recheck, oldest
// first, each at most three times; a row without a link, or waiting less, stays.
TEST_F(DownloadsNotifierNetworkTest, TheEscapeTakesOneRowAtATimeAtMostThreeTimes) {
  endpoint_ = QStringLiteral("http://127.0.0.1:1/ping");  // refused: never reachable
  link_ = false;
  const qint64 older = waitingRow(700);
  const qint64 old = waitingRow(650);
  const qint64 recent = waitingRow(100);
  createNotifier();
  ASSERT_TRUE(settle());
  rechecks(2);
  EXPECT_TRUE(started_.isEmpty()) << "escaped without a link";

  link_ = true;
  ASSERT_TRUE(testing::runUntil([&] { return !started_.isEmpty(); }, milliseconds(5000)));
  EXPECT_EQ(started_.first(), older);
  ASSERT_TRUE(testing::runUntil([&] { return started_.size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(started_.at(1), old);
  rechecks(3);
  EXPECT_EQ(statusOf(recent), DownloadStatus::waitingForNetwork);
  setStatus(recent, DownloadStatus::completed);

  // `older` falls back twice more; each time it waits ten minutes from its last forced retry.
  for (int wake = 2; wake <= 4; ++wake) {
    SCOPED_TRACE(wake);
    started_.clear();
    setStatus(older, DownloadStatus::waitingForNetwork);
    rechecks(2);
    EXPECT_TRUE(started_.isEmpty()) << "forced again before ten minutes";
    clock_ = clock_.addSecs(601);
    if (wake <= 3) {
      EXPECT_TRUE(testing::runUntil([&] { return started_.size() == 1; }, milliseconds(5000)));
    } else {
      rechecks(3);
      EXPECT_TRUE(started_.isEmpty());
    }
  }
  EXPECT_EQ(statusOf(older), DownloadStatus::waitingForNetwork) << "forced back a fourth time";
}

// The download list's cancel on a paused download whose resume waits for a slot withdraws that
// resume; anything else is left as it is.
TEST_F(DownloadsNotifierNetworkTest, WithdrawingAWaitingResumeOnlyTakesBackPausedOnes) {
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  queuedRow(0, std::nullopt, 900, DownloadStatus::downloading);
  const qint64 paused = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  const qint64 queued = queuedRow(0, std::nullopt, 1100, DownloadStatus::queued);
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().resumeDownload(paused)));
  ASSERT_EQ(notifier_->state().waitingForSlotIds, QSet<qint64>{paused});

  EXPECT_FALSE(notifier_->queue().withdrawWaitingResume(queued));
  EXPECT_TRUE(notifier_->queue().withdrawWaitingResume(paused));
  EXPECT_FALSE(notifier_->queue().withdrawWaitingResume(paused)) << "withdrawn twice";
  EXPECT_TRUE(notifier_->state().waitingForSlotIds.isEmpty());
  EXPECT_FALSE(notifier_->queue().starts().isRequested(paused));
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);
}

}  // namespace
}  // namespace app::downloads
