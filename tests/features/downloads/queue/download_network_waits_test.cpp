// The network waits on their own, over the real repository and a real database file: which
// connection changes bring waiting rows back, what a recheck does with a reachable and an
// unreachable internet, and which rows the queue keeps for itself. The queue is a recorder.

#include "features/downloads/queue/download_network_waits.h"

#include "../queue/queue_test_support.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// Stands in for the internet check. The answer is read from `reachable` when the coroutine runs,
// so a test can switch it between two rechecks without building the part again.
class NetworkWaitsReachability final : public ports::NetworkReachabilityService {
public:
  QCoro::Task<bool> isInternetReachable() override {
    ++asked;
    co_return reachable;
  }
  bool reachable = true;
  int asked = 0;
};

class DownloadNetworkWaitsTest : public testing::QueueRepositoryTest {
protected:
  // The part goes before the base fixture takes the repository down, because its dependencies hold
  // the repository and its callbacks read this fixture. A test that never called create() leaves
  // `waits_` null.
  void TearDown() override {
    if (waits_) waits_->dispose();
    waits_.reset();
    QueueRepositoryTest::TearDown();
  }

  // Builds a part with no memory of earlier connection kinds or wakes. Set `wifiOnly_` before the
  // call: the dispatch guard is only given to the part when the flag is on at this moment, while
  // the other flags are read again at each callback.
  void create() {
    DownloadNetworkWaits::Dependencies deps;
    deps.repository = repository_->rows();
    if (wifiOnly_) {
      deps.dispatchGuard = std::make_shared<DownloadDispatchGuard>(
          [] { return true; }, [this]() -> QCoro::Task<bool> { co_return onWifi_; });
    }
    deps.reachability = reachability_;
    deps.hasLink = [this]() -> QCoro::Task<bool> { co_return link_; };
    deps.clock = [this] { return clock_; };
    deps.wifiOnly = [this] { return wifiOnly_; };
    // The restored delay is short enough to wait out in a test. The recheck periods are an hour,
    // so no timer fires during a case and rechecks happen only where a test calls recheck()
    // itself.
    deps.timings.restoredDelay = 20ms;
    deps.timings.firstRecheck = 1h;
    deps.timings.recheckPeriod = 1h;
    // Reads the table afresh at each call, so a status written by plain SQL is what the part sees
    // next.
    deps.downloads = [this] { return rows(); };
    deps.recoveryPending = [this](qint64 id) { return pending_.contains(id); };
    // Only notes the id. Nothing carries the row further, so a row brought back stays queued for
    // the test to check.
    deps.requestStart = [this](qint64 id) { requested_.append(id); };
    deps.runPass = [this] { ++passes_; };
    waits_ = DownloadNetworkWaits::create(std::move(deps));
  }

  QList<DownloadEntity> rows() {
    core::Result<QList<DownloadEntity>> all = testing::awaitTask(repository_->rows()->getAllDownloads());
    return all.isSuccess() ? all.dataOrThrow() : QList<DownloadEntity>{};
  }

  // The age is written against the test's own clock, in seconds: with the clock at 08:00,
  // waitingRow(3600) has been waiting since 07:00. The update overrides whatever time queuedRow()
  // stored.
  qint64 waitingRow(qint64 updatedSecsAgo = 0) {
    const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::waitingForNetwork);
    exec(QStringLiteral("UPDATE downloads SET updated_at = ?1 WHERE id = ?2"),
         database::sqlArgs(clock_.toSecsSinceEpoch() - updatedSecsAgo, id));
    return id;
  }

  // Writes past the repository and names only the status column, so the part hears nothing of the
  // change until it next reads the rows.
  void setStatus(qint64 id, DownloadStatus status) {
    exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(name(status), id));
  }

  QDateTime clock_ = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
  std::shared_ptr<NetworkWaitsReachability> reachability_ = std::make_shared<NetworkWaitsReachability>();
  std::shared_ptr<DownloadNetworkWaits> waits_;
  QSet<qint64> pending_;
  QList<qint64> requested_;
  int passes_ = 0;
  bool wifiOnly_ = false;
  bool onWifi_ = true;
  bool link_ = true;
};

TEST_F(DownloadNetworkWaitsTest, AConnectionThatCountsBringsWaitingRowsBackOnce) {
  struct Case {
    const char* name;
    bool wifiOnly;
    QStringList kinds;
    bool brought;
  };
  const QList<Case> cases = {
      {"wifi", false, {QStringLiteral("wifi")}, true},
      {"cellular", false, {QStringLiteral("cellular")}, true},
      {"none", false, {QStringLiteral("none")}, false},
      {"nothing", false, {}, false},
      {"cellular under wifi-only", true, {QStringLiteral("cellular")}, false},
      {"ethernet under wifi-only", true, {QStringLiteral("none"), QStringLiteral("ethernet")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(QStringLiteral("DELETE FROM downloads"));
    requested_.clear();
    wifiOnly_ = c.wifiOnly;
    const qint64 id = waitingRow();
    create();
    waits_->connectivityChanged(c.kinds);
    // A case that should bring the row back ends as soon as it does. One that should not has to
    // sit out the full 200 ms, ten times the restored delay, before silence proves anything.
    testing::runUntil([this] { return passes_ > 0 && !requested_.isEmpty(); }, c.brought ? 5000ms : 200ms);
    // Compared by size first: Qt's list comparison trips the sanitizer on two empty lists.
    ASSERT_EQ(requested_.size(), c.brought ? 1 : 0);
    if (c.brought) EXPECT_EQ(requested_.first(), id);
    EXPECT_EQ(statusOf(id), c.brought ? DownloadStatus::queued : DownloadStatus::waitingForNetwork);
    if (c.brought) {
      // The same kinds again are no change.
      requested_.clear();
      // The row waits again, so if nothing is requested now, the unchanged kinds are the reason
      // and not the lack of a waiting row.
      setStatus(id, DownloadStatus::waitingForNetwork);
      waits_->connectivityChanged(c.kinds);
      testing::runUntil([] { return false; }, 100ms);
      EXPECT_TRUE(requested_.isEmpty());
    }
    // Ends this case's part before the next one empties the table and builds its own.
    waits_->dispose();
  }
}

TEST_F(DownloadNetworkWaitsTest, AReachableRecheckBringsBackAllButTheRowsTheQueueKeeps) {
  const qint64 plain = waitingRow();
  const qint64 parked = waitingRow();
  const qint64 other = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  // A row with a recovery pending belongs to the queue, so the recheck must leave it waiting even
  // though the internet is reachable.
  pending_ = {parked};
  create();
  testing::awaitTask(waits_->recheck());
  EXPECT_EQ(requested_, QList<qint64>{plain});
  EXPECT_EQ(statusOf(plain), DownloadStatus::queued);
  EXPECT_EQ(statusOf(parked), DownloadStatus::waitingForNetwork);
  EXPECT_EQ(statusOf(other), DownloadStatus::paused);
  // One recheck runs one queue pass, after picking its rows.
  EXPECT_EQ(passes_, 1);
}

TEST_F(DownloadNetworkWaitsTest, AnUnreachableInternetLetsOnlyTheOldestLongWaitTryAgainThreeTimesAtMost) {
  reachability_->reachable = false;
  const qint64 fresh = waitingRow(60);
  const qint64 oldest = waitingRow(3600);
  const qint64 older = waitingRow(1800);
  create();

  // Without a link not even the hour-old row gets a try.
  link_ = false;
  testing::awaitTask(waits_->recheck());
  EXPECT_TRUE(requested_.isEmpty());

  link_ = true;
  testing::awaitTask(waits_->recheck());
  // With a link but no internet, one row is let through as a probe: 3600 seconds of waiting beats
  // 1800 and 60.
  EXPECT_EQ(requested_, QList<qint64>{oldest});
  EXPECT_EQ(statusOf(fresh), DownloadStatus::waitingForNetwork);

  // Its wake counts from now: the next long wait is the other old row.
  setStatus(oldest, DownloadStatus::waitingForNetwork);
  testing::awaitTask(waits_->recheck());
  EXPECT_EQ(requested_, (QList<qint64>{oldest, older}));

  // Every ten minutes one more row wakes, each at most three times in all.
  requested_.clear();
  // Ten steps are more than the tries that remain. Two rows have used one of their three, which
  // leaves 2 + 2 + 3 = 7 wakes, so the last steps must pass without any.
  for (int step = 0; step < 10; ++step) {
    // All three rows wait again at each step, so only the spacing and the limit per row can keep
    // one from being picked.
    for (const qint64 id : {oldest, older, fresh}) setStatus(id, DownloadStatus::waitingForNetwork);
    clock_ = clock_.addSecs(11 * 60);
    testing::awaitTask(waits_->recheck());
    // At most one wake per recheck: after the first step one request at most, after the second
    // two.
    EXPECT_LE(requested_.size(), step + 1);
  }
  EXPECT_EQ(requested_.count(oldest), 2);
  EXPECT_EQ(requested_.count(older), 2);
  EXPECT_EQ(requested_.count(fresh), 3);
}

// The timers follow the list at each sync: off with a queued row, on once it waits, off again when
// it downloads.
TEST_F(DownloadNetworkWaitsTest, RechecksRunOnlyWhileARowWaits) {
  const qint64 id = queuedRow();
  create();
  waits_->syncWithList();
  EXPECT_FALSE(waits_->hasRecheckTimers());
  setStatus(id, DownloadStatus::waitingForNetwork);
  waits_->syncWithList();
  EXPECT_TRUE(waits_->hasRecheckTimers());
  setStatus(id, DownloadStatus::downloading);
  waits_->syncWithList();
  EXPECT_FALSE(waits_->hasRecheckTimers());
}

}  // namespace
}  // namespace app::downloads
