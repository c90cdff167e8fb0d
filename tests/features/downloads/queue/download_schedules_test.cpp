// The scheduled starts on their own, over the real repository and a real database file: which rows
// are due, how refusals are counted and given up, and how recurring rows are re-armed. The
// queue's starts are stand-ins that record what they were asked and answer as told.

#include "features/downloads/queue/download_schedules.h"

#include "../queue/queue_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// The start callbacks only record and answer; they leave the row alone. Any change of status or
// schedule seen in the table therefore comes from DownloadSchedules itself.
class DownloadSchedulesTest : public testing::QueueRepositoryTest {
protected:
  void SetUp() override {
    QueueRepositoryTest::SetUp();
    settings_.maxConcurrentDownloads = 2;
  }
  void TearDown() override {
    if (schedules_) schedules_->dispose();
    schedules_.reset();
    QueueRepositoryTest::TearDown();
  }

  // Settings, clock, gate and rows are read through lambdas at each check, so a test can change
  // them between two checks without building the object again.
  void create() {
    DownloadSchedules::Dependencies deps;
    deps.repository = repository_;
    deps.settings = [this] { return settings_; };
    deps.clock = [this] { return clock_; };
    deps.downloads = [this] { return rows(); };
    deps.gateClosed = [this] { return gateClosed_; };
    // The outcome has three meanings: no value is a start, a text is a refusal with its reason,
    // and an empty text is a start held back for now.
    deps.startQueued = [this](DownloadEntity row, int limit) -> QCoro::Task<DownloadSchedules::StartOutcome> {
      started_.append({row.id, limit});
      // A copy: QCoro moves from what co_return names.
      co_return DownloadSchedules::StartOutcome(startAnswer_);
    };
    // Restarts succeed in every test; only queued starts can be steered, through startAnswer_.
    deps.restartFinished = [this](qint64 id) -> QCoro::Task<DownloadSchedules::StartOutcome> {
      restarted_.append(id);
      co_return std::nullopt;
    };
    deps.publishError = [this](const QString& message) { errors_.append(message); };
    schedules_ = DownloadSchedules::create(std::move(deps));
  }

  // Reads the table on each call, so no refresh step is needed. A failed read gives an empty list,
  // which looks the same as nothing being scheduled.
  QList<DownloadEntity> rows() {
    core::Result<QList<DownloadEntity>> all = testing::awaitTask(repository_->rows()->getAllDownloads());
    return all.isSuccess() ? all.dataOrThrow() : QList<DownloadEntity>{};
  }

  // The rule is written with plain SQL after the time is set, so the row can hold any status and
  // any time, including one already past that scheduleFor would refuse.
  qint64 scheduledRow(const QDateTime& at, DownloadStatus status = DownloadStatus::pending,
                      const std::optional<QString>& ruleJson = std::nullopt) {
    const qint64 id = queuedRow(0, std::nullopt, 1000, status);
    EXPECT_TRUE(testing::awaitTask(repository_->rows()->updateScheduledAt(id, at)).isSuccess());
    if (ruleJson) {
      exec(QStringLiteral("UPDATE downloads SET recurrence_rule_json = ?1 WHERE id = ?2"),
           database::sqlArgs(*ruleJson, id));
    }
    return id;
  }

  std::optional<QDateTime> scheduledAt(qint64 id) {
    return testing::awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow().scheduledAt;
  }

  QList<qint64> startedIds() const {
    QList<qint64> ids;
    for (const auto& [id, limit] : started_) ids.append(id);
    return ids;
  }

  // One pass, run by hand. No timer is involved and clock_ stands still, so repeated checks see
  // the same moment.
  void check() { testing::awaitTask(schedules_->checkAndStartDue()); }

  // Whole seconds: the table keeps times to the second.
  QDateTime clock_ = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
  settings::SettingsState settings_;
  std::shared_ptr<DownloadSchedules> schedules_;
  DownloadSchedules::StartOutcome startAnswer_;
  QList<std::pair<qint64, int>> started_;
  QList<qint64> restarted_;
  QStringList errors_;
  bool gateClosed_ = false;
};

// The three times sit at 60 s before, exactly at and 60 s after the clock; a time equal to the
// clock already counts as due.
TEST_F(DownloadSchedulesTest, OnlyRowsWhoseTimeHasComeStartAndOnlyWhileTheGateIsOpen) {
  const qint64 due = scheduledRow(clock_.addSecs(-60));
  const qint64 now = scheduledRow(clock_);
  const qint64 later = scheduledRow(clock_.addSecs(60));
  // A finished row that does not recur has had its one start.
  scheduledRow(clock_.addSecs(-60), DownloadStatus::completed);
  create();

  // A closed gate postpones the starts without using them up: the same two rows start at the next
  // check, once it is open.
  gateClosed_ = true;
  check();
  EXPECT_TRUE(started_.isEmpty());

  gateClosed_ = false;
  check();
  const QList<qint64> ids = startedIds();
  // Compared as sets because the order of starts within one check is not part of the rule.
  EXPECT_EQ(QSet<qint64>(ids.begin(), ids.end()), (QSet<qint64>{due, now}));
  // The limit handed to the start is the maxConcurrentDownloads of the settings.
  EXPECT_EQ(started_.first().second, 2);
  EXPECT_TRUE(restarted_.isEmpty());
  // A single start clears its schedule.
  EXPECT_FALSE(scheduledAt(due));
  EXPECT_EQ(scheduledAt(later), clock_.addSecs(60));
}

TEST_F(DownloadSchedulesTest, ARefusedStartIsTriedAgainAndGivenUpAtTheThirdRefusal) {
  const qint64 id = scheduledRow(clock_.addSecs(-5));
  create();
  startAnswer_ = QStringLiteral("The site refused the request.");
  check();
  check();
  // After two refusals the row still waits with its schedule in place, which is what makes the
  // third check try it again.
  EXPECT_EQ(statusOf(id), DownloadStatus::pending);
  EXPECT_TRUE(scheduledAt(id));
  check();
  EXPECT_EQ(started_.size(), 3);
  EXPECT_EQ(statusOf(id), DownloadStatus::failed);
  // Only a part is compared, so the stored message may carry more text around the reason.
  EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(QStringLiteral("The site refused the request.")));
}

TEST_F(DownloadSchedulesTest, AHeldStartIsNeitherCountedNorReArmed) {
  const qint64 id = scheduledRow(clock_.addSecs(-5));
  create();
  // An empty string is still a value, which tells a held start from a successful one.
  startAnswer_ = QString();
  // Four checks go one past the third refusal, so a hold that was counted would have failed the
  // row by now.
  for (int run = 0; run < 4; ++run) check();
  EXPECT_EQ(started_.size(), 4);
  EXPECT_EQ(statusOf(id), DownloadStatus::pending);
  EXPECT_EQ(scheduledAt(id), clock_.addSecs(-5));
}

TEST_F(DownloadSchedulesTest, AFinishedDailyRowRestartsAndIsReArmedForItsNextFutureOccurrence) {
  const QString daily = RecurrenceRule{RecurrenceType::daily, {}}.toJson();
  // Missed three days: the next occurrence is tomorrow at the same time, not one of the missed ones.
  const qint64 id = scheduledRow(clock_.addDays(-3).addSecs(-3600), DownloadStatus::completed, daily);
  create();
  check();
  // A finished row goes through restartFinished, while a pending one goes through startQueued.
  EXPECT_EQ(restarted_, QList<qint64>{id});
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_EQ(scheduledAt(id), clock_.addDays(1).addSecs(-3600));
  EXPECT_EQ(RecurrenceRule::fromJson(column(id, QStringLiteral("recurrence_rule_json"))).type,
            RecurrenceType::daily);
}

TEST_F(DownloadSchedulesTest, ATimeInThePastIsRefusedWithoutTouchingTheRow) {
  const qint64 id = scheduledRow(clock_.addSecs(600));
  create();
  // One second late is enough for a refusal, and a daily rule does not save it, although its next
  // occurrence would lie in the future. The earlier time stays.
  testing::awaitTask(schedules_->scheduleFor(id, clock_.addSecs(-1), RecurrenceRule{RecurrenceType::daily, {}}));
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Scheduled time must be in the future.")});
  EXPECT_EQ(scheduledAt(id), clock_.addSecs(600));

  testing::awaitTask(schedules_->scheduleFor(id, clock_.addSecs(60), RecurrenceRule{}));
  EXPECT_EQ(scheduledAt(id), clock_.addSecs(60));
  EXPECT_EQ(errors_.size(), 1);
}

TEST_F(DownloadSchedulesTest, TheEarliestScheduleCountsPendingRowsAndFinishedRecurringOnes) {
  const QString daily = RecurrenceRule{RecurrenceType::daily, {}}.toJson();
  create();
  EXPECT_FALSE(schedules_->earliestScheduledAt());
  // Neither a queued row nor a finished single start is waiting for its time.
  scheduledRow(clock_.addSecs(10), DownloadStatus::queued);
  // These two have earlier times than the rows added below, so counting either would change the
  // answers that follow.
  scheduledRow(clock_.addSecs(20), DownloadStatus::failed);
  EXPECT_FALSE(schedules_->earliestScheduledAt());
  scheduledRow(clock_.addSecs(300));
  EXPECT_EQ(schedules_->earliestScheduledAt(), clock_.addSecs(300));
  // Cancelled counts as finished, and its daily rule keeps it in the running: 30 s now beats the
  // pending row's 300 s.
  scheduledRow(clock_.addSecs(30), DownloadStatus::cancelled, daily);
  EXPECT_EQ(schedules_->earliestScheduledAt(), clock_.addSecs(30));
}

}  // namespace
}  // namespace app::downloads
