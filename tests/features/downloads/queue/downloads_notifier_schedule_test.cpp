// Scheduled and recurring starts through the notifier and the scheduler timer that start-up runs,
// over the real repository and a real database file. Clocks are the tests' own; the recurring
// case runs a day of its clock in a few seconds.

#include "app/wiring/downloads_queue_startup.h"
#include "downloads_notifier_test_support.h"
#include "features/downloads/queue/download_scheduler_service.h"

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// The repository's retry is watched: a recurring download that finished starts again through it,
// from the beginning, and moves to downloading the way a started run would.
class ScheduleRestartRepository final : public DownloadRepositoryImpl {
public:
  using DownloadRepositoryImpl::DownloadRepositoryImpl;

  Task<RetryStart> retryDownload(qint64 id, bool, bool, std::optional<RetryDownloadPlan>,
                                 RetryDownloadOptions options) override {
    restarts.append({id, options.restartFromBeginning});
    co_return co_await testing::retryStarted(database->customStatement(
        QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(id),
        {database::TableUpdate::updated(QStringLiteral("downloads"))}));
  }

  database::AppDatabase* database = nullptr;
  QList<std::pair<qint64, bool>> restarts;
};

class DownloadsNotifierScheduleTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    restarts_ = std::make_shared<ScheduleRestartRepository>(repositoryDependencies());
    restarts_->database = db_.get();
    repository_ = restarts_;
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      deps.fileChecks.clock = [this] { return now(); };
      if (refusal_) {
        deps.queue.retryQueued = [this](qint64 id,
                                        std::optional<RetryDownloadPlan>) -> QCoro::Task<core::Result<RetryStart>> {
          started_.append(id);
          co_return core::Result<RetryStart>::failure(core::AppException::download(*refusal_));
        };
      }
    };
  }

  void TearDown() override {
    owner_.reset();
    DownloadsNotifierTest::TearDown();
  }

  // The test clock: fixed unless scaled, then running `scale_` times faster than the wall clock.
  QDateTime now() const {
    if (scale_ <= 1 && !running_.isValid()) return clock_;
    return clock_.addMSecs(static_cast<qint64>(static_cast<double>(running_.elapsed()) * scale_));
  }

  qint64 scheduledRow(const std::optional<QDateTime>& at, const std::optional<QString>& ruleJson = std::nullopt,
                      DownloadStatus status = DownloadStatus::pending) {
    const qint64 id = queuedRow(0, std::nullopt, 1000, status);
    if (at) EXPECT_TRUE(testing::awaitTask(repository_->rows()->updateScheduledAt(id, *at)).isSuccess());
    if (ruleJson) {
      execWatched(QStringLiteral("UPDATE downloads SET recurrence_rule_json = ?1 WHERE id = ?2"),
                  database::sqlArgs(*ruleJson, id));
    }
    return id;
  }

  std::optional<QDateTime> scheduledAt(qint64 id) {
    return testing::awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow().scheduledAt;
  }

  void check() {
    drain();
    testing::awaitTask(notifier_->schedules().checkAndStartDue());
    drain();
  }

  DownloadSchedulerService* startScheduler() {
    owner_ = std::make_unique<QObject>();
    DownloadSchedulerService::Options options;
    options.clock = [this] { return now(); };
    options.timeScale = scale_;
    return startDownloadScheduler(notifier_, gate_.get(), nullptr, owner_.get(), std::move(options));
  }

  // Whole seconds: the table keeps times to the second.
  QDateTime clock_ = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
  double scale_ = 1;
  QElapsedTimer running_;
  std::optional<QString> refusal_;
  std::shared_ptr<ScheduleRestartRepository> restarts_;
  std::unique_ptr<QObject> owner_;
};

TEST_F(DownloadsNotifierScheduleTest, ARowScheduledOneSecondAheadStartsThenAndNotBefore) {
  clock_ = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
  running_.start();
  createNotifier();
  const qint64 id = scheduledRow(std::nullopt);
  ASSERT_TRUE(settle());
  // The next whole second but one from now, not from the test's start: a loaded machine may spend
  // more than a second setting up, and a time already past is not a schedule.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(now().toSecsSinceEpoch() + 2);
  testing::awaitTask(notifier_->schedules().scheduleFor(id, at, RecurrenceRule{}));
  ASSERT_TRUE(
      testing::runUntil([&] { return notifier_->schedules().earliestScheduledAt() == at; }, std::chrono::seconds(5)));

  DownloadSchedulerService* scheduler = startScheduler();
  ASSERT_TRUE(testing::runUntil([&] { return scheduler->runCount() >= 1; }, std::chrono::seconds(5)));
  if (now() < at) {
    EXPECT_EQ(statusOf(id), DownloadStatus::pending);
    ASSERT_TRUE(scheduler->armedDelay().has_value()) << "no timer for the scheduled second";
    EXPECT_LE(*scheduler->armedDelay(), std::chrono::milliseconds(2000));
  }
  ASSERT_TRUE(testing::runUntil([&] { return statusOf(id) == DownloadStatus::downloading; }, std::chrono::seconds(10)));
  EXPECT_GE(now(), at);
  EXPECT_EQ(started_, QList<qint64>{id});
  EXPECT_EQ(scheduledAt(id), std::nullopt) << "a single start clears its time";
}

// A day of the clock passes in three seconds. The daily row starts, is re-armed for the same time
// the next day, finishes, and starts again from the beginning when that day comes.
TEST_F(DownloadsNotifierScheduleTest, ADailyRowStartsAgainTheNextDay) {
  scale_ = 86400.0 / 3;
  running_.start();
  createNotifier();
  const qint64 id = scheduledRow(std::nullopt);
  ASSERT_TRUE(settle());
  // Eight hours of the clock: one second, ample for the write below.
  const QDateTime first = QDateTime::fromSecsSinceEpoch(now().toSecsSinceEpoch() + 8 * 3600);
  testing::awaitTask(notifier_->schedules().scheduleFor(id, first, RecurrenceRule{RecurrenceType::daily, {}}));
  ASSERT_EQ(scheduledAt(id), first) << "the machine was too slow for the scaled clock";
  DownloadSchedulerService* scheduler = startScheduler();

  ASSERT_TRUE(testing::runUntil([&] { return statusOf(id) == DownloadStatus::downloading; }, std::chrono::seconds(10)));
  EXPECT_EQ(started_, QList<qint64>{id});
  ASSERT_TRUE(testing::runUntil([&] { return scheduledAt(id) == first.addDays(1); }, std::chrono::seconds(5)));
  finish(id);
  EXPECT_TRUE(restarts_->restarts.isEmpty()) << "restarted before its next day";

  ASSERT_TRUE(testing::runUntil([&] { return statusOf(id) == DownloadStatus::downloading; }, std::chrono::seconds(15)));
  EXPECT_GE(now(), first.addDays(1));
  ASSERT_EQ(restarts_->restarts.size(), 1);
  EXPECT_EQ(restarts_->restarts.first(), std::make_pair(id, true)) << "a recurring run starts from the beginning";
  ASSERT_TRUE(testing::runUntil([&] { return scheduledAt(id) == first.addDays(2); }, std::chrono::seconds(5)));
  EXPECT_TRUE(scheduler->isStarted());
}

TEST_F(DownloadsNotifierScheduleTest, TheThirdRefusalFailsASingleRowAndReArmsARecurringOne) {
  refusal_ = QStringLiteral("The site refused the request.");
  createNotifier();
  // The list's next change clears a shown error, so every error shown is collected.
  QStringList shown;
  QObject::connect(notifier_.get(), &DownloadsNotifier::changed, [&] {
    if (notifier_->state().error && (shown.isEmpty() || shown.last() != *notifier_->state().error))
      shown.append(*notifier_->state().error);
  });
  const QDateTime at = clock_.addSecs(-1);
  const qint64 single = scheduledRow(at);
  const qint64 daily = scheduledRow(at, RecurrenceRule{RecurrenceType::daily, {}}.toJson());
  ASSERT_TRUE(settle());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    check();
    EXPECT_EQ(statusOf(single), DownloadStatus::pending);
    EXPECT_EQ(statusOf(daily), DownloadStatus::pending);
    EXPECT_EQ(scheduledAt(daily), at) << "a refused row stays due";
  }
  check();
  EXPECT_EQ(statusOf(single), DownloadStatus::failed);
  EXPECT_EQ(column(single, QStringLiteral("error_message")).contains(*refusal_), true);
  EXPECT_EQ(statusOf(daily), DownloadStatus::pending);
  EXPECT_EQ(scheduledAt(daily), at.addDays(1));
  EXPECT_TRUE(shown.contains(*refusal_)) << "the recurring row's last refusal is not shown";
  EXPECT_EQ(started_.count(single), 3);
  EXPECT_EQ(started_.count(daily), 3);
  check();
  EXPECT_EQ(started_.size(), 6) << "nothing is due any more";
}

// Scheduled yt-dlp starts take a slot like every other start: with the one slot taken the due row
// waits, uncounted, and starts once the slot frees.
TEST_F(DownloadsNotifierScheduleTest, ScheduledStartsWaitForAFreeSlot) {
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  createNotifier();
  const qint64 running = queuedRow(0, std::nullopt, 900, DownloadStatus::downloading);
  const qint64 due = scheduledRow(clock_.addSecs(-5));
  ASSERT_TRUE(settle());
  for (int run = 0; run < 4; ++run) check();
  EXPECT_EQ(statusOf(due), DownloadStatus::pending) << "started past the limit or failed as refused";
  EXPECT_TRUE(started_.isEmpty());
  finish(running);
  check();
  EXPECT_EQ(statusOf(due), DownloadStatus::downloading);
}

TEST_F(DownloadsNotifierScheduleTest, TimesThatAreNotInTheFutureAreRefused) {
  createNotifier();
  const qint64 id = scheduledRow(std::nullopt);
  ASSERT_TRUE(settle());
  const std::pair<const char*, QDateTime> times[] = {
      {"now", clock_},
      {"a second ago", clock_.addSecs(-1)},
      {"the epoch", QDateTime::fromSecsSinceEpoch(0)},
      {"no time", QDateTime()},
  };
  for (const auto& [name, time] : times) {
    SCOPED_TRACE(name);
    testing::awaitTask(notifier_->schedules().scheduleFor(id, time, RecurrenceRule{RecurrenceType::daily, {}}));
    EXPECT_EQ(notifier_->state().error, QStringLiteral("Scheduled time must be in the future."));
    EXPECT_EQ(scheduledAt(id), std::nullopt);
    EXPECT_EQ(column(id, QStringLiteral("recurrence_rule_json")), QStringLiteral("null"));
  }
}

// Stored rules and times that are odd or stale start a due row once and leave a well-formed next
// time (or none): never a second start in the same minute.
TEST_F(DownloadsNotifierScheduleTest, OddRulesAndStaleTimesStartOnceAndMoveToTheFuture) {
  struct Case {
    const char* name;
    QDateTime at;
    QString rule;
    std::optional<QDateTime> next;  // none: cleared
  };
  const QDateTime threeDaysAgo = clock_.addDays(-3).addSecs(-3600);  // 07:00 three days ago
  const Case cases[] = {
      {"malformed text", clock_.addSecs(-60), QStringLiteral("{\"type\": daily"), std::nullopt},
      {"unknown type", clock_.addSecs(-60), QStringLiteral("{\"type\":\"hourly\"}"), std::nullopt},
      {"weekly without weekdays", clock_.addSecs(-60), QStringLiteral("{\"type\":\"weekly\",\"daysOfWeek\":[]}"),
       clock_.addSecs(-60).addDays(7)},
      {"daily, app closed three days", threeDaysAgo, RecurrenceRule{RecurrenceType::daily, {}}.toJson(),
       clock_.addDays(1).addSecs(-3600)},
  };
  createNotifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    started_.clear();
    const qint64 id = scheduledRow(c.at, c.rule);
    ASSERT_TRUE(settle());
    check();
    check();
    EXPECT_EQ(started_, QList<qint64>{id});
    EXPECT_EQ(scheduledAt(id), c.next);
    finish(id);  // its slot is free for the next case
  }
  const qint64 epoch = scheduledRow(QDateTime::fromSecsSinceEpoch(0), RecurrenceRule{RecurrenceType::daily, {}}.toJson());
  ASSERT_TRUE(settle());
  started_.clear();
  check();
  EXPECT_EQ(started_, QList<qint64>{epoch});
  const std::optional<QDateTime> next = scheduledAt(epoch);
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, clock_);
  EXPECT_LE(*next, clock_.addDays(1));
}

// The clock set back after a recurring start: the next time is then further away, nothing is due,
// and the finished row is not started again early.
TEST_F(DownloadsNotifierScheduleTest, AClockSetBackStartsNothing) {
  createNotifier();
  const qint64 id = scheduledRow(clock_.addSecs(-1), RecurrenceRule{RecurrenceType::daily, {}}.toJson());
  ASSERT_TRUE(settle());
  check();
  ASSERT_EQ(statusOf(id), DownloadStatus::downloading);
  finish(id);
  clock_ = clock_.addDays(-2);
  for (int run = 0; run < 3; ++run) check();
  EXPECT_EQ(statusOf(id), DownloadStatus::completed);
  EXPECT_TRUE(restarts_->restarts.isEmpty());
  EXPECT_EQ(notifier_->schedules().earliestScheduledAt(), clock_.addDays(3).addSecs(-1));
}

}  // namespace
}  // namespace app::downloads
