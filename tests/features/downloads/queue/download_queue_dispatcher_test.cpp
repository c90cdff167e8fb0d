// The queue dispatcher on its own, over the real repository and a real database file: what a pass
// starts, how the automatic-dispatch holds stop it, and the parking lot of recoveries that wait for
// a slot. The notifier's state is a plain value the test keeps in step with the table.

#include "features/downloads/queue/download_queue_dispatcher.h"

#include "../queue/queue_test_support.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/queue/download_slot_admission_service.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

class DownloadQueueDispatcherTest : public testing::QueueRepositoryTest {
protected:
  void SetUp() override {
    QueueRepositoryTest::SetUp();
    settings_.maxConcurrentDownloads = 1;
    gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  }

  void TearDown() override {
    if (dispatcher_) dispatcher_->dispose();
    dispatcher_.reset();
    QueueRepositoryTest::TearDown();
  }

  void create() {
    DownloadQueueDispatcher::Dependencies deps;
    deps.repository = repository_;
    deps.workAdmissionGate = gate_;
    deps.slotAdmission = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    deps.settings = [this] { return settings_; };
    deps.queueKickDelay = 10ms;
    deps.retryQueued = [this](qint64 id, std::optional<RetryDownloadPlan>) {
      started_.append(id);
      return testing::retryStarted(moveToDownloading(id));
    };
    deps.board.state = [this]() -> const DownloadsState& { return state_; };
    deps.board.publish = [this](DownloadsState next) {
      state_ = std::move(next);
      ++publishes_;
    };
    deps.board.retryInFlight = [this](qint64 id) { return inFlight_.contains(id); };
    dispatcher_ = DownloadQueueDispatcher::create(std::move(deps));
  }

  // The list as the table's watch would deliver it.
  void refresh() {
    core::Result<QList<DownloadEntity>> all = testing::awaitTask(repository_->rows()->getAllDownloads());
    ASSERT_TRUE(all.isSuccess());
    DownloadsState::Changes changes;
    changes.downloads = all.dataOrThrow();
    changes.waitingForSlotIds = state_.waitingForSlotIds;
    state_ = state_.copyWith(std::move(changes));
  }

  DownloadEntity rowOf(qint64 id) {
    core::Result<DownloadEntity> row = testing::awaitTask(repository_->rows()->getDownloadById(id));
    EXPECT_TRUE(row.isSuccess());
    return row.isSuccess() ? row.dataOrThrow() : DownloadEntity{};
  }

  void setStatus(qint64 id, DownloadStatus status) {
    exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(name(status), id));
  }

  // A recovery whose start, and whose replay when `replayStarts`, moves the row to downloading.
  struct Recovery {
    int replays = 0;
    int starts = 0;
    bool replayStarts = true;
  };
  core::Result<bool> admit(qint64 id, const std::shared_ptr<Recovery>& recovery, std::optional<quint64> token = {}) {
    const quint64 used = token.value_or(dispatcher_->parking().tokenFor(id));
    auto replay = [this, recovery, id]() -> QCoro::Task<bool> {
      ++recovery->replays;
      if (!recovery->replayStarts) co_return false;
      co_return (co_await moveFromPausedToDownloading(id)).isSuccess();
    };
    auto start = [this, recovery, id]() -> QCoro::Task<core::Result<void>> {
      ++recovery->starts;
      co_return co_await moveFromPausedToDownloading(id);
    };
    return testing::awaitTask(dispatcher_->admitRecovery(rowOf(id), replay, start, used));
  }

  QCoro::Task<core::Result<void>> moveFromPausedToDownloading(qint64 id) {
    core::Result<bool> moved = co_await source_->transitionDownloadStatusIfCurrent({DownloadStatus::paused}, id,
                                                                                 DownloadStatus::downloading);
    if (moved.isFailure()) co_return core::Result<void>::failure(moved.exceptionOrNull());
    co_return core::Result<void>::success();
  }

  settings::SettingsState settings_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_;
  std::shared_ptr<DownloadQueueDispatcher> dispatcher_;
  DownloadsState state_;
  int publishes_ = 0;
  QSet<qint64> inFlight_;
  QList<qint64> started_;
};

TEST_F(DownloadQueueDispatcherTest, APassStartsWhatTheRequestsAndTheAutomaticChoiceAllow) {
  struct Case {
    const char* what;
    bool autoStart;
    int limit;
    bool requestSecond;
    QList<int> started;  // indices into the two queued rows
  };
  const QList<Case> cases = {
      {"automatic start takes the better row", true, 1, false, {0}},
      {"a requested start goes before the automatic choice", true, 1, true, {1}},
      {"with automatic start off only the requested row starts", false, 2, true, {1}},
      {"with automatic start off and no request nothing starts", false, 2, false, {}},
      {"two free slots take both", true, 2, false, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(QStringLiteral("DELETE FROM downloads"));
    started_.clear();
    settings_.autoStartDownloads = c.autoStart;
    settings_.maxConcurrentDownloads = c.limit;
    const QList<qint64> rows = {queuedRow(0, 1), queuedRow(0, 2)};
    create();
    refresh();
    if (c.requestSecond) dispatcher_->starts().request(rows[1]);
    testing::awaitTask(dispatcher_->processQueue());
    QList<qint64> expected;
    for (const int index : c.started) expected.append(rows[index]);
    // As vectors: Qt compares two empty lists through a null pointer.
    EXPECT_EQ(std::vector<qint64>(started_.begin(), started_.end()),
              std::vector<qint64>(expected.begin(), expected.end()));
    for (const qint64 id : expected) EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
    // A request that started is done with; one that could not start stays.
    EXPECT_FALSE(dispatcher_->starts().isRequested(rows[1]) && started_.contains(rows[1]));
    dispatcher_->dispose();
  }
}

TEST_F(DownloadQueueDispatcherTest, HoldsStopPassesUntilTheLastOneEnds) {
  settings_.autoStartDownloads = true;
  const qint64 id = queuedRow();
  create();
  refresh();
  dispatcher_->holds().begin();
  dispatcher_->holds().begin();
  testing::awaitTask(dispatcher_->processQueue());
  EXPECT_EQ(dispatcher_->queuePassCount(), 0);
  dispatcher_->holds().end();
  testing::awaitTask(dispatcher_->processQueue());
  EXPECT_TRUE(started_.isEmpty());
  // The last hold's end runs the pass itself.
  dispatcher_->holds().end();
  ASSERT_TRUE(pumpUntilTrue([&] { return started_ == QList<qint64>{id}; }));
  // A hold dropped without a pass (start-up) leaves the count where it was: none below zero.
  dispatcher_->holds().drop();
  dispatcher_->holds().end();
  EXPECT_GE(dispatcher_->queuePassCount(), 1);
}

TEST_F(DownloadQueueDispatcherTest, ARecoveryWithoutAFreeSlotIsParkedAndTheNextPassReplaysIt) {
  settings_.autoStartDownloads = false;
  const qint64 running = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  create();
  refresh();
  const auto recovery = std::make_shared<Recovery>();
  const core::Result<bool> admitted = admit(id, recovery);
  ASSERT_TRUE(admitted.isSuccess());
  // Parked with the gate open counts as accepted; nothing started yet.
  EXPECT_TRUE(admitted.dataOrThrow());
  EXPECT_EQ(recovery->starts, 0);
  EXPECT_TRUE(dispatcher_->parking().isParked(id));
  EXPECT_EQ(state_.waitingForSlotIds, QSet<qint64>{id});

  // A retry of the same row in flight keeps the replay waiting.
  setStatus(running, DownloadStatus::completed);
  refresh();
  inFlight_.insert(id);
  testing::awaitTask(dispatcher_->processQueue());
  EXPECT_EQ(recovery->replays, 0);

  // A replay that leaves the row as it was keeps it parked for the next pass.
  inFlight_.clear();
  recovery->replayStarts = false;
  testing::awaitTask(dispatcher_->processQueue());
  EXPECT_EQ(recovery->replays, 1);
  EXPECT_TRUE(dispatcher_->parking().isParked(id));

  recovery->replayStarts = true;
  testing::awaitTask(dispatcher_->processQueue());
  EXPECT_EQ(recovery->replays, 2);
  EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
  EXPECT_FALSE(dispatcher_->parking().isParked(id));
  EXPECT_FALSE(dispatcher_->parking().isReplaying(id));
  EXPECT_TRUE(state_.waitingForSlotIds.isEmpty());
}

TEST_F(DownloadQueueDispatcherTest, AParkedRecoveryFollowsItsRow) {
  struct Case {
    const char* what;
    DownloadStatus parkedAs;
    std::optional<DownloadStatus> listedAs;  // none: the row left the list
    bool stillParked;
  };
  const QList<Case> cases = {
      {"same status", DownloadStatus::paused, DownloadStatus::paused, true},
      {"the row moved on", DownloadStatus::paused, DownloadStatus::downloading, false},
      {"the row is gone", DownloadStatus::failed, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(QStringLiteral("DELETE FROM downloads"));
    queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
    const qint64 id = queuedRow(0, std::nullopt, 1000, c.parkedAs);
    create();
    refresh();
    ASSERT_TRUE(admit(id, std::make_shared<Recovery>()).isSuccess());
    ASSERT_TRUE(dispatcher_->parking().isParked(id));
    QHash<qint64, DownloadStatus> listed;
    if (c.listedAs) listed.insert(id, *c.listedAs);
    dispatcher_->syncWithList(listed);
    EXPECT_EQ(dispatcher_->parking().isParked(id), c.stillParked);
    EXPECT_EQ(state_.waitingForSlotIds.contains(id), c.stillParked);
    dispatcher_->dispose();
  }
}

TEST_F(DownloadQueueDispatcherTest, OnlyAParkedResumeOfAPausedRowCanBeWithdrawn) {
  queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  const qint64 paused = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  const qint64 failed = queuedRow(0, std::nullopt, 1000, DownloadStatus::failed);
  create();
  refresh();
  ASSERT_TRUE(admit(paused, std::make_shared<Recovery>()).isSuccess());
  ASSERT_TRUE(admit(failed, std::make_shared<Recovery>()).isSuccess());
  dispatcher_->starts().request(paused);
  EXPECT_TRUE(dispatcher_->withdrawWaitingResume(paused));
  EXPECT_FALSE(dispatcher_->parking().isParked(paused));
  EXPECT_FALSE(dispatcher_->starts().isRequested(paused));
  EXPECT_FALSE(dispatcher_->withdrawWaitingResume(failed));
  EXPECT_TRUE(dispatcher_->parking().isParked(failed));
  EXPECT_EQ(state_.waitingForSlotIds, QSet<qint64>{failed});
}

TEST_F(DownloadQueueDispatcherTest, AReplacedAttemptStartsNothing) {
  settings_.maxConcurrentDownloads = 3;
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  create();
  refresh();
  const quint64 stale = dispatcher_->parking().tokenFor(id);
  EXPECT_EQ(dispatcher_->parking().tokenFor(id), stale);
  dispatcher_->invalidateRecovery(id);
  EXPECT_FALSE(dispatcher_->parking().isTokenCurrent(id, stale));

  const auto recovery = std::make_shared<Recovery>();
  const core::Result<bool> admitted = admit(id, recovery, stale);
  ASSERT_TRUE(admitted.isSuccess());
  EXPECT_FALSE(admitted.dataOrThrow());
  EXPECT_EQ(recovery->starts, 0);
  EXPECT_FALSE(dispatcher_->parking().isParked(id));
  EXPECT_EQ(statusOf(id), DownloadStatus::paused);

  // The current attempt starts at once with a slot free, and its token is spent.
  const quint64 current = dispatcher_->parking().tokenFor(id);
  EXPECT_NE(current, stale);
  const core::Result<bool> started = admit(id, recovery, current);
  ASSERT_TRUE(started.isSuccess());
  EXPECT_TRUE(started.dataOrThrow());
  EXPECT_EQ(recovery->starts, 1);
  EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
  EXPECT_FALSE(dispatcher_->parking().isTokenCurrent(id, current));
}

TEST_F(DownloadQueueDispatcherTest, AClosedGateRefusesStartNowWithItsReason) {
  const qint64 id = queuedRow();
  create();
  refresh();
  gate_->setUpdateRequired(true);
  EXPECT_EQ(testing::awaitTask(dispatcher_->startNow(id)), StartNowOutcome::refused);
  EXPECT_TRUE(state_.error.has_value());
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_FALSE(dispatcher_->starts().isRequested(id));
}

}  // namespace
}  // namespace app::downloads
