// The completed-file checks and the start-up pass on their own, over a real database file and real
// files in the test's folder; the queue they hold and kick is a log of calls.

#include "features/downloads/queue/download_file_checks.h"

#include "../queue/queue_part_test_support.h"
#include "core/errors/app_exception.h"
#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

class DownloadFileChecksTest : public testing::QueuePartTest {
protected:
  void TearDown() override {
    if (checks_) checks_->dispose();
    tools_->complete(true);
    QCoreApplication::processEvents();
    checks_.reset();
    QueuePartTest::TearDown();
  }

  DownloadFileChecks::Dependencies dependencies() {
    DownloadFileChecks::Dependencies deps;
    deps.repository = repository_;
    std::shared_ptr<core::OneShot<bool>> tools = tools_;
    deps.toolsReady = [tools]() -> QCoro::Task<> { co_await tools->wait(); };
    deps.recoverOnStartup = [this]() -> QCoro::Task<core::Result<qint64>> {
      log_.append(QStringLiteral("recover"));
      co_return recovered_;
    };
    deps.timings.quietPeriod = 20ms;
    deps.timings.maxWait = 100ms;
    // The rows are made just before each case: a scan that overtakes the start-up one must not
    // leave them for later as rows that changed a moment ago.
    deps.timings.settlePeriod = 0ms;
    deps.timings.startupQueueKick = 500ms;
    deps.timings.queueKick = 100ms;
    deps.board.state = [this]() -> const DownloadsState& { return state(); };
    deps.board.publish = [this](DownloadsState next) { publish(std::move(next)); };
    deps.queue.holdDispatch = [this] { log_.append(QStringLiteral("hold")); };
    deps.queue.dropHold = [this] { log_.append(QStringLiteral("drop")); };
    deps.queue.kick = [this](std::optional<std::chrono::milliseconds> delay) {
      log_.append(delay ? QStringLiteral("kick %1").arg(delay->count()) : QStringLiteral("kick"));
    };
    return deps;
  }

  void create() {
    checks_ = DownloadFileChecks::create(dependencies());
    checks_->onStartupRecovered(&context_, [this] { log_.append(QStringLiteral("recovered")); });
  }

  // The first list as the watch delivers it: the state takes it, then the checks hear of it.
  void deliverFirstList() {
    refresh();
    checks_->listDelivered(state().downloads, true);
  }

  std::shared_ptr<core::OneShot<bool>> tools_ = std::make_shared<core::OneShot<bool>>();
  core::Result<qint64> recovered_ = core::Result<qint64>::success(0);
  std::shared_ptr<DownloadFileChecks> checks_;
  QObject context_;
  QStringList log_;
};

TEST_F(DownloadFileChecksTest, TheStartUpPassHoldsTheQueueUntilRecoveryThenKicksItAndScansTheFirstList) {
  struct Case {
    const char* what;
    core::Result<qint64> recovered;
    QString kick;
  };
  const QList<Case> cases = {
      {"rows put back in line wait the longer start-up delay", core::Result<qint64>::success(2),
       QStringLiteral("kick 500")},
      {"nothing recovered still kicks after the queue's delay", core::Result<qint64>::success(0),
       QStringLiteral("kick 100")},
      {"a failed recovery still releases the queue",
       core::Result<qint64>::failure(core::AppException::storage(QStringLiteral("disk gone"))),
       QStringLiteral("kick 100")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(QStringLiteral("DELETE FROM downloads"));
    state_ = DownloadsState{};
    log_.clear();
    tools_ = std::make_shared<core::OneShot<bool>>();
    recovered_ = c.recovered;
    const qint64 present = completedRow(QStringLiteral("present.mp4"), true);
    const qint64 gone = completedRow(QStringLiteral("gone.mp4"), false);
    create();
    deliverFirstList();

    // Held from the first list on; recovery waits for the tools.
    EXPECT_EQ(log_, QStringList{QStringLiteral("hold")});
    EXPECT_FALSE(checks_->isStartupRecovered());
    tools_->complete(true);
    // The waiters hear of it from the event loop, after the queue was released.
    ASSERT_TRUE(pumpUntilTrue([this] { return log_.contains(QStringLiteral("recovered")); }));
    EXPECT_TRUE(checks_->isStartupRecovered());
    EXPECT_EQ(log_, (QStringList{QStringLiteral("hold"), QStringLiteral("recover"), QStringLiteral("drop"), c.kick,
                                 QStringLiteral("recovered")}));

    // A scan overtaken by a later one ends without applying its answer: wait for the one that does.
    ASSERT_TRUE(pumpUntilTrue([&] { return checks_->finishedFileScans() >= 1 && !state().fileMissingIds.isEmpty(); }));
    EXPECT_EQ(state().fileMissingIds, QSet<qint64>{gone});
    EXPECT_FALSE(state().fileMissingIds.contains(present));
    checks_->dispose();
    checks_.reset();
  }
}

TEST_F(DownloadFileChecksTest, DisposedBeforeTheToolsAreReadyTheSignalIsReleasedAndNothingRuns) {
  completedRow(QStringLiteral("gone.mp4"), false);
  create();
  deliverFirstList();
  checks_->dispose();
  tools_->complete(true);
  ASSERT_TRUE(pumpUntilTrue([this] { return log_.contains(QStringLiteral("recovered")); }));
  EXPECT_EQ(log_, (QStringList{QStringLiteral("hold"), QStringLiteral("drop"), QStringLiteral("recovered")}));
  EXPECT_TRUE(state().fileMissingIds.isEmpty());
  EXPECT_EQ(publishes_, 0);
}

TEST_F(DownloadFileChecksTest, TheUsersSingleCheckFlagsOnlyCompletedRowsAndClearsAFileThatCameBack) {
  const qint64 completed = completedRow(QStringLiteral("a.mp4"), false);
  const qint64 paused = insertRow(DownloadStatus::paused, QStringLiteral("https://example.test/p"),
                                  [](NewDownloadRow& row) { row.filename = QStringLiteral("p.mp4"); });
  create();
  refresh();
  const QString folder = tempDir().path();

  checks_->revalidateFile(paused, folder, QStringLiteral("p.mp4"));
  EXPECT_TRUE(state().fileMissingIds.isEmpty());
  checks_->revalidateFile(completed, folder, QStringLiteral("a.mp4"));
  EXPECT_EQ(state().fileMissingIds, QSet<qint64>{completed});
  writeFile(QStringLiteral("a.mp4"));
  checks_->revalidateFile(completed, folder, QStringLiteral("a.mp4"));
  EXPECT_TRUE(state().fileMissingIds.isEmpty());
}

TEST_F(DownloadFileChecksTest, ARewrittenRowIsOnlyEverClearedAndFlagsFollowTheRowsThatStayCompleted) {
  const qint64 flagged = completedRow(QStringLiteral("flagged.mp4"), false);
  const qint64 other = completedRow(QStringLiteral("other.mp4"), false);
  create();
  refresh();
  const QString folder = tempDir().path();
  checks_->revalidateFile(flagged, folder, QStringLiteral("flagged.mp4"));
  ASSERT_EQ(state().fileMissingIds, QSet<qint64>{flagged});

  // A rewrite of the flagged row is seen; the unflagged one is never a rewrite.
  const QList<DownloadEntity> before = state().downloads;
  exec(QStringLiteral("UPDATE downloads SET title = 'renamed' WHERE id IN (?1, ?2)"),
       database::sqlArgs(flagged, other));
  refresh();
  const QList<DownloadEntity> rewritten = checks_->flaggedRowsRewritten(before, state().downloads);
  ASSERT_EQ(rewritten.size(), 1);
  EXPECT_EQ(rewritten.first().id, flagged);

  // Its file is back: the re-check clears it, and the missing file of the other row flags nothing.
  writeFile(QStringLiteral("flagged.mp4"));
  checks_->recheckRewritten(rewritten + QList<DownloadEntity>{rowOf(other)});
  ASSERT_TRUE(pumpUntilTrue([this] { return state().fileMissingIds.isEmpty(); }));
  pumpUntilTrue([] { return false; }, 100ms);
  EXPECT_TRUE(state().fileMissingIds.isEmpty());

  // A flag outlives the list only for rows still completed.
  checks_->revalidateFile(other, folder, QStringLiteral("other.mp4"));
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), database::sqlArgs(other));
  refresh();
  EXPECT_TRUE(checks_->missingIdsStillCompleted(state().downloads).isEmpty());
}

}  // namespace
}  // namespace app::downloads
