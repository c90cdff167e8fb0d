#include "core/tools/ytdlp_update_watch.h"

#include "core/tools/tool_async.h"
#include "support/await_task.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::core {
namespace {

struct UpdateCall {
  bool urgent = false;
};

struct WatchEvent {
  QString name;
  QMap<QString, QString> properties;
};

// A success carries a new version and no error code, a failure the reverse. Tests that need a
// field to be absent reset it afterwards.
BinaryUpdateRecord historyRecord(const QString& id, bool success, const QDateTime& at) {
  BinaryUpdateRecord record;
  record.id = id;
  record.timestamp = at;
  record.success = success;
  record.oldVersion = QStringLiteral("2026.03.10");
  if (success) {
    record.newVersion = QStringLiteral("2026.03.11");
  } else {
    record.errorCode = BinaryUpdateErrorCode::httpError;
  }
  return record;
}

// watch_ is the last member and so the first to be destroyed, before the fields its callbacks
// read.
class YtdlpUpdateWatchTest : public ::testing::Test {
 protected:
  // Six hours keeps the timer from firing during a test. The timer test replaces this watch with
  // one that has a 20 ms period.
  void SetUp() override { watch_ = makeWatch(std::chrono::hours(6)); }

  std::unique_ptr<YtdlpUpdateWatch> makeWatch(std::chrono::milliseconds period) {
    YtdlpUpdateWatch::Operations ops;
    ops.runUpdate = [this](bool urgent) { return runUpdate(urgent); };
    ops.readHistory = [this] { return history_; };
    ops.anyDownloadActive = [this] { return downloadActive_; };
    ops.autoUpdateEnabled = [this] { return autoUpdate_; };
    ops.probeTool = [this](BinaryType type) { return probe(type); };
    ops.track = [this](const QString& name, const QMap<QString, QString>& properties) {
      events_.append({name, properties});
    };
    ops.clock = [this] { return now_; };
    return std::make_unique<YtdlpUpdateWatch>(std::move(ops), period);
  }

  // The order matters: the call is noted before the wait, so a held attempt can be seen, and the
  // record is added before the exception, so a failing attempt can still leave one behind.
  QCoro::Task<void> runUpdate(bool urgent) {
    calls_.append({urgent});
    if (gate_) {
      // Keeps the outcome alive during the wait even if the test changes gate_.
      const std::shared_ptr<tools_detail::SharedOutcome<bool>> waitFor = gate_;
      co_await waitFor->wait();
    }
    // Newest first, so the added record goes to the front.
    if (recordToAdd_) history_.prepend(*recordToAdd_);
    if (failRun_) throw std::runtime_error("the update broke");
  }

  // A tool that is not in probes_ fails with an exception. As this is a coroutine, the exception
  // reaches the watch when it awaits the task, not when it calls the function.
  QCoro::Task<std::optional<ToolProbe>> probe(BinaryType type) {
    if (!probes_.contains(type)) throw std::runtime_error("no such tool");
    std::optional<ToolProbe> found = probes_.value(type);
    co_return found;
  }

  // Keeps the order of sending, so the last entry is the most recent event of that name.
  QList<WatchEvent> eventsNamed(const QString& name) const {
    QList<WatchEvent> out;
    for (const WatchEvent& event : events_) {
      if (event.name == name) out.append(event);
    }
    return out;
  }

  QDateTime now_ = QDateTime(QDate(2026, 3, 11), QTime(12, 0), Qt::LocalTime);
  std::optional<bool> autoUpdate_ = true;
  bool downloadActive_ = false;
  bool failRun_ = false;
  QList<BinaryUpdateRecord> history_;
  std::optional<BinaryUpdateRecord> recordToAdd_;
  std::shared_ptr<tools_detail::SharedOutcome<bool>> gate_;
  QMap<BinaryType, ToolProbe> probes_{{BinaryType::ytDlp, {QStringLiteral("2026.03.10"), ToolLocation::managed}}};
  QList<UpdateCall> calls_;
  QList<WatchEvent> events_;
  std::unique_ptr<YtdlpUpdateWatch> watch_;
};

// Two launches while the first attempt is held must lead to one call and one timer, and both
// callers return once the attempt ends.
TEST_F(YtdlpUpdateWatchTest, LaunchStartsOneTimerAndSharesARunningAttempt) {
  gate_ = std::make_shared<tools_detail::SharedOutcome<bool>>();
  int finished = 0;
  const auto launch = [&finished](YtdlpUpdateWatch* watch) -> QCoro::Task<void> {
    co_await watch->launch();
    ++finished;
  };
  launch(watch_.get());
  launch(watch_.get());
  EXPECT_TRUE(watch_->timerActive());
  // Holds without running the event loop: the probe answers at once, so launch reaches the update
  // before its first real wait.
  ASSERT_EQ(calls_.size(), 1);
  EXPECT_FALSE(calls_[0].urgent);

  gate_->complete(true);
  ASSERT_TRUE(testing::runUntil([&finished] { return finished == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(calls_.size(), 1);

  // Once the first has ended, a later launch runs again.
  testing::awaitTask(watch_->launch());
  // The second call shows that sharing ends with the attempt and does not turn later launches into
  // no-ops.
  EXPECT_EQ(calls_.size(), 2);
  EXPECT_TRUE(watch_->timerActive());

  watch_->dispose();
  EXPECT_FALSE(watch_->timerActive());
}

// Launch itself is not held by an active download, hence the one call at the start. Only the
// timer's attempts are held back.
TEST_F(YtdlpUpdateWatchTest, TheTimerRunsPeriodicAttemptsWhileNoDownloadIsActive) {
  watch_ = makeWatch(std::chrono::milliseconds(20));
  downloadActive_ = true;
  testing::awaitTask(watch_->launch());
  ASSERT_EQ(calls_.size(), 1);
  // Room for about ten periods of 20 ms, all of which have to be skipped.
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(calls_.size(), 1);

  downloadActive_ = false;
  // At least 2 and not exactly 2, since several periods may pass before the condition is looked at
  // again.
  ASSERT_TRUE(testing::runUntil([this] { return calls_.size() >= 2; }, std::chrono::seconds(30)));
  EXPECT_FALSE(calls_.last().urgent);
  watch_->dispose();
}

TEST_F(YtdlpUpdateWatchTest, ABlockedDownloadRunsUrgentlyUnlessARecentUpdateFailed) {
  struct Case {
    const char* label;
    std::optional<bool> setting;
    std::optional<BinaryUpdateRecord> newest;
    bool runs;
  };
  // The limit after a failure is six hours and the border itself is allowed: 5 * 3600 = 18000
  // seconds is refused, 6 * 3600 = 21600 runs. A recent success does not hold an attempt back, and
  // a setting that cannot be read counts as off.
  const Case cases[] = {
      {"setting off", false, std::nullopt, false},
      {"setting unreadable", std::nullopt, std::nullopt, false},
      {"no history", true, std::nullopt, true},
      {"last update succeeded a minute ago", true, historyRecord(QStringLiteral("s"), true, now_.addSecs(-60)), true},
      {"failed 5 hours ago", true, historyRecord(QStringLiteral("f5"), false, now_.addSecs(-5 * 3600)), false},
      {"failed 6 hours ago", true, historyRecord(QStringLiteral("f6"), false, now_.addSecs(-6 * 3600)), true},
      {"failed 7 hours ago", true, historyRecord(QStringLiteral("f7"), false, now_.addSecs(-7 * 3600)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls_.clear();
    autoUpdate_ = c.setting;
    history_.clear();
    if (c.newest) history_.append(*c.newest);
    testing::awaitTask(watch_->blocked());
    ASSERT_EQ(calls_.size(), c.runs ? 1 : 0);
    if (c.runs) EXPECT_TRUE(calls_[0].urgent);
  }
  // Only blocked was called here, and that does not start the timer.
  EXPECT_FALSE(watch_->timerActive());
}

// Unlike blocked, this way in does not ask for the setting: it is off and the urgent attempt still
// runs.
TEST_F(YtdlpUpdateWatchTest, OutdatedRunsUrgentlyWhateverTheSetting) {
  autoUpdate_ = false;
  testing::awaitTask(watch_->outdated());
  ASSERT_EQ(calls_.size(), 1);
  EXPECT_TRUE(calls_[0].urgent);
}

// A system copy makes the launch attempt urgent, but only while automatic updates are on. With the
// setting off the attempt is still made as a normal one, so the update itself can apply the
// setting.
TEST_F(YtdlpUpdateWatchTest, LaunchIsUrgentWhileOnlyTheSystemsYtDlpIsThere) {
  probes_[BinaryType::ytDlp] = {QStringLiteral("2023.03.04"), ToolLocation::system};
  testing::awaitTask(watch_->launch());
  ASSERT_EQ(calls_.size(), 1);
  EXPECT_TRUE(calls_[0].urgent);

  autoUpdate_ = false;
  testing::awaitTask(watch_->launch());
  ASSERT_EQ(calls_.size(), 2);
  EXPECT_FALSE(calls_[1].urgent);
  watch_->dispose();
}

TEST_F(YtdlpUpdateWatchTest, ANewHistoryRecordBecomesAResultEvent) {
  // Already there before the attempt, so it must not be reported. Only the record that appears
  // during the attempt counts.
  history_.append(historyRecord(QStringLiteral("old"), false, now_.addDays(-2)));
  recordToAdd_ = historyRecord(QStringLiteral("new"), true, now_);
  testing::awaitTask(watch_->outdated());

  QList<WatchEvent> results = eventsNamed(QStringLiteral("ytdlp_update_result"));
  ASSERT_EQ(results.size(), 1);
  // Refers into results, which is assigned again further down, so it must not be read after that
  // point.
  const QMap<QString, QString>& updated = results[0].properties;
  EXPECT_EQ(updated.value(QStringLiteral("trigger")), QStringLiteral("outdated"));
  EXPECT_EQ(updated.value(QStringLiteral("urgent")), QStringLiteral("true"));
  EXPECT_EQ(updated.value(QStringLiteral("outcome")), QStringLiteral("updated"));
  EXPECT_EQ(updated.value(QStringLiteral("from")), QStringLiteral("2026.03.10"));
  EXPECT_EQ(updated.value(QStringLiteral("to")), QStringLiteral("2026.03.11"));
  EXPECT_FALSE(updated.contains(QStringLiteral("error_code")));
  EXPECT_TRUE(updated.contains(QStringLiteral("duration_ms")));

  // A run that adds nothing sends nothing.
  recordToAdd_.reset();
  testing::awaitTask(watch_->outdated());
  EXPECT_EQ(eventsNamed(QStringLiteral("ytdlp_update_result")).size(), 1);

  BinaryUpdateRecord failure = historyRecord(QStringLiteral("failed"), false, now_);
  // Without an old version or an error code the event says "unknown" for both, while the missing
  // new version is left out altogether.
  failure.oldVersion.reset();
  failure.errorCode.reset();
  recordToAdd_ = failure;
  testing::awaitTask(watch_->launch());
  results = eventsNamed(QStringLiteral("ytdlp_update_result"));
  ASSERT_EQ(results.size(), 2);
  const QMap<QString, QString>& failed = results[1].properties;
  EXPECT_EQ(failed.value(QStringLiteral("trigger")), QStringLiteral("launch"));
  EXPECT_EQ(failed.value(QStringLiteral("urgent")), QStringLiteral("false"));
  EXPECT_EQ(failed.value(QStringLiteral("outcome")), QStringLiteral("failed"));
  EXPECT_EQ(failed.value(QStringLiteral("from")), QStringLiteral("unknown"));
  EXPECT_EQ(failed.value(QStringLiteral("error_code")), QStringLiteral("unknown"));
  EXPECT_FALSE(failed.contains(QStringLiteral("to")));
  watch_->dispose();
}

// The exception must not reach the caller: awaitTask returns normally although the update threw.
TEST_F(YtdlpUpdateWatchTest, AFailingRunIsSwallowedAndTheNextOneStarts) {
  failRun_ = true;
  recordToAdd_ = historyRecord(QStringLiteral("r1"), false, now_);
  testing::awaitTask(watch_->outdated());
  // The record written before the failure still counts.
  EXPECT_EQ(eventsNamed(QStringLiteral("ytdlp_update_result")).size(), 1);

  failRun_ = false;
  recordToAdd_.reset();
  testing::awaitTask(watch_->outdated());
  // The second call proves that the failed attempt no longer counts as running. Otherwise the
  // later call would have joined it.
  EXPECT_EQ(calls_.size(), 2);
}

// Covers three kinds of probe result: a full answer, a tool found without a readable version, and
// a failed probe. The last one gives "unknown" with the location "missing" and does not stop the
// report for the others.
TEST_F(YtdlpUpdateWatchTest, ReportsEveryToolsVersionAndWhereItLives) {
  probes_[BinaryType::ytDlp] = {QStringLiteral("2023.03.04"), ToolLocation::system};
  probes_[BinaryType::ffmpeg] = {std::nullopt, ToolLocation::managed};
  // deno's probe fails.
  testing::awaitTask(watch_->reportVersions());

  const QList<WatchEvent> reports = eventsNamed(QStringLiteral("binary_versions"));
  ASSERT_EQ(reports.size(), 1);
  const QMap<QString, QString> expected{
      {QStringLiteral("auto_update"), QStringLiteral("true")},
      {QStringLiteral("yt_dlp"), QStringLiteral("2023.03.04")},
      {QStringLiteral("yt_dlp_location"), QStringLiteral("system")},
      {QStringLiteral("ffmpeg"), QStringLiteral("unknown")},
      {QStringLiteral("ffmpeg_location"), QStringLiteral("managed")},
      {QStringLiteral("deno"), QStringLiteral("unknown")},
      {QStringLiteral("deno_location"), QStringLiteral("missing")},
  };
  EXPECT_EQ(reports[0].properties, expected);

  // A setting that cannot be read is left out of the event and not reported as false.
  autoUpdate_.reset();
  testing::awaitTask(watch_->reportVersions());
  EXPECT_FALSE(eventsNamed(QStringLiteral("binary_versions")).last().properties.contains(QStringLiteral("auto_update")));
  // Reporting versions must not start an update.
  EXPECT_TRUE(calls_.isEmpty());
}

}  // namespace
}  // namespace app::core
