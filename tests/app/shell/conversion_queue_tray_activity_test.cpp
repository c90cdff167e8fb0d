/*
 * Runs a real ConversionQueueNotifier over a database in a temporary folder and checks what three
 * readers make of its jobs: the tray activity, the studio's job count and the window lifecycle. A
 * test adds one job, reads the counts, cancels the job and reads them again. Admission, cancelling
 * and signals are those of the app; the window, the quit question and the exit are replaced by
 * callbacks that record or give fixed answers. The queue, its repository and the lifecycle share
 * one admission gate.
 */
#include "app/shell/conversion_queue_tray_activity.h"
#include "app/shell/window_lifecycle.h"
#include "app/startup/app_quit_flow.h"
#include "app/wiring/studio_screen_wiring.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/studio/domain/studio_job_count.h"
#include "support/await_task.h"
#include "support/quit_end_recorder.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <memory>

namespace app::shell {
namespace {

using core::QuitWorkMeasurement;
using core::Result;
using testing::awaitTask;

// The tray counts the real queue's unfinished jobs and hears when that number changes. The
// queue's tool lookup never answers here, so an admitted job waits at its start.
class ConversionQueueTrayActivityTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // The conversion datasource gets a lookup that finds nothing, as no conversion gets as far as
    // running here.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess tools;
    // A lambda cannot capture a member by value, hence the local copy. Copies share their
    // completion, so completing never_ in TearDown reaches the lookup waiting on this one.
    core::OneShot<std::optional<QString>> never = never_;
    tools.ffmpegPath = [never]() -> QCoro::Task<std::optional<QString>> { co_return co_await never.wait(); };
    tools.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(tools), gate_,
                                                                   [] { return false; }, [] {});
    // Stored jobs are loaded asynchronously, and the tests read the counts right after setup, so
    // loading has to be over first.
    awaitTask(queue_->waitUntilLoaded());
    input_ = tempDir().filePath(QStringLiteral("clip.mkv"));
    QFile file(input_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte will do: the job waits for its tool and does not get to the point of converting the
    // file.
    file.write("x");
  }

  void TearDown() override {
    // The order matters. The queue goes first, so the released lookup cannot start a job on it.
    // Then the lookup is completed, which lets its coroutine end, and the database is closed last,
    // when the queue no longer uses it.
    queue_.reset();
    never_.complete(std::nullopt);
    // Two rounds, so that work posted during the first one also gets its turn before the database
    // closes.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  core::OneShot<std::optional<QString>> never_;
  std::unique_ptr<database::AppDatabase> db_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  QString input_;
};

TEST_F(ConversionQueueTrayActivityTest, CountsUnfinishedJobsAndTellsWhenTheyChange) {
  ConversionQueueTrayActivity activity(*queue_);
  int told = 0;
  QObject::connect(&activity, &ConversionQueueActivity::activeJobCountChanged, [&told] { ++told; });
  EXPECT_EQ(activity.activeJobCount(), 0);

  // The admission completes although the job itself is stuck at its tool lookup, so this wait
  // returns.
  const auto admitted = awaitTask(queue_->addToQueue({}, input_, std::nullopt));
  ASSERT_TRUE(admitted.isSuccess());
  EXPECT_EQ(activity.activeJobCount(), 1);
  EXPECT_EQ(queue_->activeCount(), 1);
  // At least one signal is required and not exactly one, because the queue may announce an
  // admission in several steps.
  EXPECT_GE(told, 1);

  // Taken just before the cancel, so the signals of the admission cannot satisfy the last check.
  const int before = told;
  awaitTask(queue_->cancelJob(admitted.dataOrThrow().id));
  EXPECT_EQ(activity.activeJobCount(), 0);
  EXPECT_GT(told, before);
}

// The studio's mode bar counts every job the queue holds: a cancelled job stays in the history
// and counts until it is removed.
TEST_F(ConversionQueueTrayActivityTest, TheStudiosCountIsEveryJobTheQueueHoldsFinishedOrNot) {
  const std::unique_ptr<studio::StudioJobCount> count = studio::studioJobCountOf(*queue_);
  int told = 0;
  QObject::connect(count.get(), &studio::StudioJobCount::changed, [&told] { ++told; });
  EXPECT_EQ(count->count(), 0);

  const auto admitted = awaitTask(queue_->addToQueue({}, input_, std::nullopt));
  ASSERT_TRUE(admitted.isSuccess());
  EXPECT_EQ(count->count(), 1);
  EXPECT_GE(told, 1);

  awaitTask(queue_->cancelJob(admitted.dataOrThrow().id));
  // The same cancel that brings the tray's count to 0 leaves this one at 1.
  EXPECT_EQ(count->count(), 1);

  // Taken after the cancel, so the removal itself has to send a signal.
  const int before = told;
  EXPECT_TRUE(awaitTask(queue_->removeJob(admitted.dataOrThrow().id)));
  EXPECT_EQ(count->count(), 0);
  EXPECT_GT(told, before);
}

// The shell reads the real queue as the app wires it: a job waiting at its start is running work
// for the tray, the quit question and a required update; once it is cancelled it is none.
TEST_F(ConversionQueueTrayActivityTest, AJobOfTheQueueShowsInTheTrayAsksBeforeAQuitAndHoldsARequiredUpdate) {
  QList<QuitWorkMeasurement> trayStatus;
  QList<QuitWorkMeasurement> asked;
  testing::QuitEndRecorder ends;
  WindowLifecycle::Dependencies d;
  // Both download sources are empty, so the work seen below comes from the queue or from its
  // stored jobs.
  d.work.listedDownloads = [] { return QList<downloads::DownloadEntity>{}; };
  d.work.storedDownloads = []() -> QCoro::Task<Result<std::vector<downloads::DownloadEntity>>> {
    co_return Result<std::vector<downloads::DownloadEntity>>::success({});
  };
  d.work.queuedConversions = [this] { return queue_->queuedCount(); };
  d.work.runningConversions = [this] { return queue_->activeCount(); };
  // Counts the unfinished jobs in the database and not in the queue's memory, so a cancel has to
  // reach the stored row as well.
  d.work.storedUnfinishedConversions = [this] { return core::countStoredUnfinishedConversions(*db_); };
  d.gate = [this] { return &gate_; };
  d.minimizeToTray = [] { return false; };
  d.window.canHideWindow = []() -> QCoro::Task<bool> { co_return true; };
  // The callback gets tasks first, while the measurement starts with conversions, so the two are
  // swapped here. One waiting job and no download become {1, 0}.
  d.window.updateTrayStatus = [&trayStatus](int tasks, int conversions) { trayStatus.append({conversions, tasks}); };
  d.window.showWindow = []() -> QCoro::Task<void> { co_return; };
  d.window.hideWindow = [] {};
  d.window.minimizeWindow = [] {};
  d.window.saveWindowState = []() -> QCoro::Task<void> { co_return; };
  d.window.saveWindowStateDebounced = [] {};
  d.window.notify = [](QString, QString) {};
  // Answers no each time, so a quit that has to ask ends there, and the list shows how often it
  // asked and about what.
  d.confirm = [&asked](QuitWorkMeasurement current, QuitWorkMeasurement) -> QCoro::Task<bool> {
    asked.append(current);
    co_return false;
  };
  // The recorder takes the place of the real exit, which would end the test process.
  d.stamp = ends.stamp();
  d.exit = ends.exit();
  WindowLifecycle lifecycle(std::move(d));

  const auto admitted = awaitTask(queue_->addToQueue({}, input_, std::nullopt));
  ASSERT_TRUE(admitted.isSuccess());
  // The minimize-to-tray setting is off, yet the window is hidden and not closed while the job is
  // unfinished.
  EXPECT_EQ(awaitTask(lifecycle.onWindowClose()), desktop::WindowCloseAction::hide);
  EXPECT_EQ(trayStatus, (QList<QuitWorkMeasurement>{{1, 0}}));
  awaitTask(lifecycle.quitNow(core::QuitSources::trayMenu()));
  EXPECT_EQ(asked, (QList<QuitWorkMeasurement>{{1, 0}}));
  // The question was answered with no, so the quit did not go through.
  EXPECT_TRUE(ends.exits().isEmpty());
  const Result<core::ActiveWorkActivity> busy = awaitTask(lifecycle.activeWorkActivity(true));
  ASSERT_TRUE(busy.isSuccess());
  EXPECT_EQ(busy.dataOrThrow().activeConversions, 1);
  EXPECT_TRUE(busy.dataOrThrow().blocksMandatoryInstall());

  awaitTask(queue_->cancelJob(admitted.dataOrThrow().id));
  const Result<core::ActiveWorkActivity> idle = awaitTask(lifecycle.activeWorkActivity(true));
  ASSERT_TRUE(idle.isSuccess());
  EXPECT_FALSE(idle.dataOrThrow().blocksMandatoryInstall());
  awaitTask(lifecycle.quitNow(core::QuitSources::trayMenu()));
  // Still the one question from before: with the job cancelled, the second quit goes ahead without
  // asking and exits once with code 0.
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(ends.exits(), QList<int>{0});
}

}  // namespace
}  // namespace app::shell
