// The user's commands on one download through the notifier, over the real repository and a real
// database file, and the stall watchdog as the status pipeline drives it (its timer ticked by
// hand).

#include "core/l10n/localization_layer.h"
#include "downloads_notifier_test_support.h"
#include "features/downloads/queue/automatic_retry_schedule.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// The repository's lifecycle, except that a pause can be made to lose a race against the download
// finishing.
class NotifierCommandsLifecycle final : public testing::ForwardingLifecycle {
public:
  using ForwardingLifecycle::ForwardingLifecycle;

  // With the flag set, the real pause is never called. The row is written as completed first and
  // the failure is returned afterwards, so a caller that looks at the row after the refusal finds
  // it finished. Naming the changed table lets the watchers of downloads hear of the write.
  Task<void> pauseDownload(qint64 id) override {
    if (!completeWhilePausing) co_return co_await ForwardingLifecycle::pauseDownload(id);
    (void)co_await database->customStatement(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = ?1"),
                                             database::sqlArgs(id),
                                             {database::TableUpdate::updated(QStringLiteral("downloads"))});
    co_return core::Result<void>::failure(core::AppException::download(QStringLiteral("This download can no longer be paused.")));
  }

  // Not owned. SetUp points it at the fixture's database, which has to outlive each pause made
  // through this class.
  database::AppDatabase* database = nullptr;
  bool completeWhilePausing = false;
};

// What the tests know of the latest stall timer. The active flag is shared with the timer object,
// so it can still be read after the notifier has destroyed the timer.
struct NotifierCommandsTimers {
  int made = 0;
  std::function<void()> tick;
  std::shared_ptr<bool> active;
};

// No time passes here: cancel only clears the shared flag, and a tick happens when a test calls
// the stored callback itself.
class NotifierCommandsTimer final : public StallTimer {
public:
  explicit NotifierCommandsTimer(std::shared_ptr<bool> active) : active_(std::move(active)) {}
  void cancel() override { *active_ = false; }
  bool isActive() const override { return *active_; }

private:
  std::shared_ptr<bool> active_;
};

class DownloadsNotifierCommandsTest : public DownloadsNotifierTest {
protected:
  // The base setup builds the database and the default parts; this one then swaps the repository
  // for one with the replaceable lifecycle. It has to be done before a test calls createNotifier.
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    auto repository =
        std::make_shared<testing::LifecycleReplacedRepository<NotifierCommandsLifecycle>>(repositoryDependencies());
    commands_ = repository->replacedLifecycle();
    commands_->database = db_.get();
    repository_ = repository;
    // Slot admission is built anew over the new repository's rows, so that it counts from the same
    // repository the commands write through.
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      // Real time: an armed retry (30 s at the first attempt) stays armed while a test looks at
      // it; shortened, it fired between the check that it was armed and the next one on a busy machine.
      deps.followUp.retryTimeScale = 1;
      deps.notices.stallTimerFactory = [this](std::chrono::milliseconds, std::function<void()> callback) {
        ++timers_.made;
        timers_.tick = std::move(callback);
        // Each timer gets a flag of its own. Cancelling an older timer therefore cannot make the
        // current one look stopped.
        timers_.active = std::make_shared<bool>(true);
        return std::make_unique<NotifierCommandsTimer>(timers_.active);
      };
      deps.notices.trackStallEvent = [this](const QString& event, const QVariantMap& properties) {
        events_.append({event, properties});
      };
    };
  }

  // The hooks given to the notifier capture this fixture and write to timers_ and events_. Those
  // members are destroyed before the base class's members, so the notifier has to be disposed of
  // and dropped here, while they still exist.
  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    commands_.reset();
    DownloadsNotifierTest::TearDown();
  }

  qint64 row(DownloadStatus status, const QString& method = QStringLiteral("ytdlp")) {
    return insertRow(status, QStringLiteral("https://example.test/v"),
                     [&method](NewDownloadRow& r) { r.downloadMethod = method; });
  }
  // Writes the status straight into the table, past the lifecycle's own commands. The notifier
  // learns of it only through its watch on the table, so tests poll or drain afterwards.
  void setStatus(qint64 id, DownloadStatus status) {
    execWatched(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(name(status), id));
  }
  // False before the first timer has been made, when there is no flag to read yet.
  bool stallTimerRunning() const { return timers_.active && *timers_.active; }
  int eventCount(const QString& event) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == event; }));
  }

  std::shared_ptr<NotifierCommandsLifecycle> commands_;
  NotifierCommandsTimers timers_;
  QList<std::pair<QString, QVariantMap>> events_;
};

TEST_F(DownloadsNotifierCommandsTest, APauseThatCannotRunSaysWhyUnlessTheDownloadSettledMeanwhile) {
  const qint64 merging = row(DownloadStatus::merging);
  const qint64 queued = row(DownloadStatus::queued);
  // Downloading, but no engine runs it.
  const qint64 orphan = row(DownloadStatus::downloading);
  const qint64 finishing = row(DownloadStatus::downloading);
  // With automatic starts on, the queued row could leave its status before its refusal is checked.
  settings_.autoStartDownloads = false;
  createNotifier();
  ASSERT_TRUE(settle());
  // Finishing while the pause runs: done, and nothing to report.
  commands_->completeWhilePausing = true;
  // The lifecycle answers with a failure, yet the command reports success and sets no error,
  // because the row turns out to be completed.
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().pauseDownload(finishing)));
  EXPECT_FALSE(notifier_->state().error.has_value());
  EXPECT_EQ(statusOf(finishing), DownloadStatus::completed);
  // The flag must be off again before the refusals below, or each of those pauses would complete
  // its row instead of being refused.
  commands_->completeWhilePausing = false;
  drain();

  const struct {
    qint64 id;
    QString error;
  } refusals[] = {
      {merging, l10n::translate(QStringLiteral("downloads.pauseProcessing"))},
      {queued, l10n::translate(QStringLiteral("downloads.pauseFailed"))},
      {orphan, l10n::translate(QStringLiteral("downloads.pauseFailed"))},
  };
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(testing::awaitTask(notifier_->commands().pauseDownload(refusal.id))) << refusal.id;
    EXPECT_EQ(notifier_->state().error, refusal.error) << refusal.id;
  }
  // If both keys gave the same text, the table above could not tell the processing refusal from
  // the general one.
  EXPECT_NE(l10n::translate(QStringLiteral("downloads.pauseProcessing")),
            l10n::translate(QStringLiteral("downloads.pauseFailed")));
}

TEST_F(DownloadsNotifierCommandsTest, CancelWithdrawsWhatWouldStartTheDownloadAgain) {
  // The downloading row takes the only slot for the whole test, so the start requested below has
  // to wait.
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  settings_.autoRetryEnabled = true;
  const qint64 running = row(DownloadStatus::downloading);
  const qint64 requested = row(DownloadStatus::queued);
  const qint64 failing = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());

  // A start asked for while the slot is taken stays requested.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(requested)), StartNowOutcome::waitingForSlot);
  ASSERT_TRUE(notifier_->queue().starts().isRequested(requested));
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(requested)));
  EXPECT_FALSE(notifier_->queue().starts().isRequested(requested));
  EXPECT_EQ(statusOf(requested), DownloadStatus::cancelled);

  // A failure with a retry armed: the cancel is not needed for the failed row, but the retry goes.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed', error_message = ?1 WHERE id = ?2"),
              database::sqlArgs(QStringLiteral("ERROR: Unable to download webpage: HTTP Error 503: Service Unavailable"),
                                failing));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->retries().automatic().scheduler().hasPendingRetry(failing); }));
  // The row has already failed, so the cancel has nothing to stop. It still answers true and
  // removes the armed retry.
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(failing)));
  EXPECT_FALSE(notifier_->retries().automatic().scheduler().hasPendingRetry(failing));

  // A row deleted meanwhile needs no cancel.
  exec(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(running));
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(running)));
  EXPECT_FALSE(notifier_->state().error.has_value());

  // Handed out as a value, it is the same command; once the notifier is gone it does nothing.
  const qint64 another = row(DownloadStatus::queued);
  const auto cancel = notifier_->commands().cancelAction();
  EXPECT_TRUE(testing::awaitTask(cancel(another)));
  EXPECT_EQ(statusOf(another), DownloadStatus::cancelled);
  notifier_->dispose();
  // After dispose the answer is false, and the stored action can still be called without the
  // notifier behind it.
  EXPECT_FALSE(testing::awaitTask(cancel(another)));
}

TEST_F(DownloadsNotifierCommandsTest, AResumeThatWaitsForASlotIsNotStartedTwice) {
  settings_.maxConcurrentDownloads = 1;
  const qint64 running = row(DownloadStatus::downloading);
  const qint64 paused = row(DownloadStatus::paused);
  createNotifier();
  ASSERT_TRUE(settle());
  // True means that the resume was accepted, not that it has started: the row stays paused and its
  // id joins waitingForSlotIds.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().resumeDownload(paused)));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().waitingForSlotIds.contains(paused); }));
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);

  // Asked again while it waits: nothing starts, and the answer is whether the gate is open.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().resumeDownload(paused)));
  gate_->setUpdateRequired(true);
  // Refused while an update is required, but the resume parked earlier is not dropped. It still
  // runs once the slot frees.
  EXPECT_FALSE(testing::awaitTask(notifier_->retries().resumeDownload(paused)));
  gate_->setUpdateRequired(false);
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);

  // The slot frees: the parked resume runs and the row goes back in line, then starts.
  finish(running);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(paused) == DownloadStatus::downloading; }));
  // The resume was asked for three times, and the download must start only once.
  EXPECT_EQ(started_.count(paused), 1);
  EXPECT_TRUE(notifier_->state().waitingForSlotIds.isEmpty());
}

// A queued row's resume asks for an immediate start only when automatic starts are off; behind a
// required update it is refused.
TEST_F(DownloadsNotifierCommandsTest, ResumingAQueuedRow) {
  // Each case gives the two settings, then the expected answer and whether a start request is left
  // behind. With automatic starts on, the resume is accepted without a request, since the queue
  // will reach the row by itself.
  const struct {
    const char* what;
    bool autoStart;
    bool updateRequired;
    bool accepted;
    bool requested;
  } cases[] = {
      {"automatic starts off", false, false, true, true},
      {"automatic starts on", true, false, true, false},
      {"an update is required", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.maxConcurrentDownloads = 1;
    settings_.autoStartDownloads = c.autoStart;
    // The slot is taken, so nothing starts and a request stays visible.
    const qint64 running = row(DownloadStatus::downloading);
    const qint64 queued = row(DownloadStatus::queued);
    createNotifier();
    ASSERT_TRUE(settle());
    gate_->setUpdateRequired(c.updateRequired);
    EXPECT_EQ(testing::awaitTask(notifier_->retries().resumeDownload(queued)), c.accepted);
    EXPECT_EQ(notifier_->queue().starts().isRequested(queued), c.requested);
    EXPECT_EQ(statusOf(queued), DownloadStatus::queued);
    gate_->setUpdateRequired(false);
    // The notifier is disposed of before the rows are completed; otherwise the freed slot could
    // start the queued row. Completing both rows leaves the single slot free for the next case.
    notifier_->dispose();
    setStatus(running, DownloadStatus::completed);
    setStatus(queued, DownloadStatus::completed);
  }
}

TEST_F(DownloadsNotifierCommandsTest, DeleteRefusalsKeepTheRowAndWhatWaitsForIt) {
  settings_.autoRetryEnabled = true;
  const qint64 downloading = row(DownloadStatus::downloading);
  // The name climbs out of the row's save folder, so the delete has to refuse the file.
  const qint64 outside = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/v"),
                                   [](NewDownloadRow& r) { r.filename = QStringLiteral("../outside.mp4"); });
  const qint64 failing = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());

  EXPECT_FALSE(testing::awaitTask(notifier_->commands().deleteDownload(downloading, true)));
  EXPECT_TRUE(notifier_->state().error.has_value());
  EXPECT_EQ(rowCount(), 3);

  // A file that cannot be removed (it lies outside its save folder) leaves the row.
  EXPECT_FALSE(testing::awaitTask(notifier_->commands().deleteDownload(outside, true)));
  EXPECT_EQ(notifier_->state().error, l10n::translate(QStringLiteral("downloads.fileNotDeleted")));
  EXPECT_EQ(rowCount(), 3);

  // A completed-only delete of a row that is not completed touches neither the row nor its retry.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed', error_message = ?1 WHERE id = ?2"),
              database::sqlArgs(QStringLiteral("ERROR: Unable to download webpage: HTTP Error 503: Service Unavailable"),
                                failing));
  // The retry has to be armed before the refused delete, or the check that it survives would prove
  // nothing.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->retries().automatic().scheduler().hasPendingRetry(failing); }));
  EXPECT_FALSE(testing::awaitTask(notifier_->commands().deleteDownloadEntry(failing, true, false)));
  EXPECT_TRUE(notifier_->retries().automatic().scheduler().hasPendingRetry(failing));
  EXPECT_EQ(statusOf(failing), DownloadStatus::failed);
  // A plain delete withdraws the retry and hides the row.
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(failing)));
  EXPECT_FALSE(notifier_->retries().automatic().scheduler().hasPendingRetry(failing));
  // The list is polled because it may follow the command's answer. The lambda is true once no
  // entry has the id.
  ASSERT_TRUE(pumpUntilTrue([&] {
    for (const DownloadEntity& r : notifier_->state().downloads) {
      if (r.id == failing) return false;
    }
    return true;
  }));
}

TEST_F(DownloadsNotifierCommandsTest, DeletingWithTheFileRemovesBoth) {
  const qint64 id = row(DownloadStatus::completed);
  // The row sets neither a folder nor a name, so this path has to match what insertRow fills in by
  // default.
  QFile file(QDir(tempDir().path()).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("media");
  file.close();
  QList<qint64> cleared;
  // This replaces the fixture's hook instead of adding to it, so the hand-ticked stall timer and
  // the event record are not in place here. The only row is completed, so this test has no
  // download to watch for a stall.
  adjust_ = [&cleared](DownloadsNotifier::Dependencies& deps) {
    deps.followUp.clearWatchProgress = [&cleared](qint64 downloadId) -> QCoro::Task<core::Result<void>> {
      cleared.append(downloadId);
      // The failure is deliberate: the delete must still answer true and remove both the file and
      // the row.
      co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("no position")));
    };
  };
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(id, true)));
  EXPECT_FALSE(file.exists());
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(cleared, QList<qint64>{id}) << "its watch position goes too; a failure there is only logged";
}

TEST_F(DownloadsNotifierCommandsTest, NotesAreCutBetweenCodePointsAndLoseTrailingSpace) {
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  // Notes are limited to 200 UTF-16 units. 195 letters and 55 spaces are cut to 200 units, then
  // lose the 5 spaces still left. After 199 letters a pair would fill units 200 and 201, so it is
  // dropped whole; after 198 letters it ends exactly at 200 and stays. 50,000 pairs shrink to 100,
  // and a note of only spaces is stored as empty text.
  const struct {
    const char* what;
    QString note;
    QString stored;
  } cases[] = {
      {"short", QStringLiteral("keep this "), QStringLiteral("keep this")},
      {"250 units with spaces at the cut", QString(195, u'a') + QString(55, u' '), QString(195, u'a')},
      {"a pair across the limit", QString(199, u'b') + smile + QStringLiteral("tail"), QString(199, u'b')},
      {"a pair ending at the limit", QString(198, u'c') + smile + QStringLiteral("tail"), QString(198, u'c') + smile},
      {"100,000 pairs", smile.repeated(50000), smile.repeated(100)},
      {"only spaces", QStringLiteral("   \t\n"), QString()},
  };
  const qint64 id = row(DownloadStatus::completed);
  createNotifier();
  ASSERT_TRUE(settle());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(testing::awaitTask(notifier_->commands().saveUserNote(id, c.note)).isSuccess());
    const QString stored = column(id, QStringLiteral("user_note"));
    EXPECT_EQ(stored, c.stored);
    EXPECT_LE(stored.size(), 200);
    // A high surrogate at the end would mean that a pair was cut in half.
    EXPECT_TRUE(stored.isEmpty() || !stored.back().isHighSurrogate());
  }
}

TEST_F(DownloadsNotifierCommandsTest, StopAndSaveOfARowThatIsNoRecordingIsRefusedWithItsReason) {
  const qint64 id = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  // The row is an ordinary download in progress. The refusal must set an error and leave the
  // download running.
  EXPECT_FALSE(testing::awaitTask(notifier_->commands().stopAndSaveDownload(id)));
  EXPECT_TRUE(notifier_->state().error.has_value());
  EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
}

TEST_F(DownloadsNotifierCommandsTest, PostProcessStartIsKnownOnlyWhileProcessing) {
  const qint64 id = row(DownloadStatus::downloading);
  settings_.autoStartDownloads = false;
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(notifier_->statusFollowUp().postProcessStartedAt(id).has_value());
  setStatus(id, DownloadStatus::merging);
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->statusFollowUp().postProcessStartedAt(id).has_value(); }));
  const QDateTime started = *notifier_->statusFollowUp().postProcessStartedAt(id);
  setStatus(id, DownloadStatus::converting);
  // The converting status has to reach the notifier before the comparison; without the drain the
  // time would match simply because nothing had happened yet.
  drain();
  EXPECT_EQ(notifier_->statusFollowUp().postProcessStartedAt(id), started) << "one processing stretch";
  setStatus(id, DownloadStatus::completed);
  ASSERT_TRUE(pumpUntilTrue([&] { return !notifier_->statusFollowUp().postProcessStartedAt(id).has_value(); }));
}

// ---- the stall watchdog in the status pipeline ----

TEST_F(DownloadsNotifierCommandsTest, TheStallTimerRunsOnlyWhileADownloadIsActive) {
  settings_.autoStartDownloads = false;
  const qint64 id = row(DownloadStatus::queued);
  // Completed and paused rows are there to show that they do not start the timer either.
  row(DownloadStatus::completed);
  row(DownloadStatus::paused);
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_EQ(timers_.made, 0) << "an idle queue wakes nobody";

  setStatus(id, DownloadStatus::downloading);
  ASSERT_TRUE(pumpUntilTrue([&] { return stallTimerRunning(); }));
  setStatus(id, DownloadStatus::merging);
  drain();
  // Going from downloading to merging keeps the timer that is already running; a second one would
  // raise the count to 2.
  EXPECT_EQ(timers_.made, 1) << "one timer across the active statuses";
  setStatus(id, DownloadStatus::completed);
  ASSERT_TRUE(pumpUntilTrue([&] { return !stallTimerRunning(); }));
  drain();
  EXPECT_EQ(timers_.made, 1);
}

TEST_F(DownloadsNotifierCommandsTest, AStallIsReportedAndEndsWithCancelOrCompletion) {
  settings_.autoStartDownloads = false;
  const qint64 cancelled = row(DownloadStatus::downloading);
  const qint64 completed = row(DownloadStatus::downloading);
  // Set before the notifier exists, so its first load of the row already carries the label.
  exec(QStringLiteral("UPDATE downloads SET quality_label = '1080p' WHERE id = ?1"), database::sqlArgs(completed));
  createNotifier();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(stallTimerRunning());
  // The first tick only records where each download stands, and the next ten find no change. Ten
  // ticks of 30 seconds are 300 seconds, which gives the 5 minutes and 300000 ms checked below.
  for (int i = 0; i < 11; ++i) timers_.tick();
  DownloadStallWatchdog& watchdog = notifier_->stallWatchdog();
  ASSERT_EQ(watchdog.stalls().size(), 2);
  EXPECT_EQ(watchdog.stallOf(cancelled)->minutes(), 5);
  ASSERT_EQ(eventCount(QStringLiteral("download_stalled")), 2);
  // The event of the 1080p download, whichever of the two was reported first.
  QVariantMap stalled;
  // The download key starts with the row's id and a colon. Matching the colon as well keeps id 1
  // from being taken for id 12.
  for (const auto& [event, properties] : events_) {
    if (event == QLatin1String("download_stalled") &&
        properties.value(QStringLiteral("download_key")).toString().startsWith(QStringLiteral("%1:").arg(completed))) {
      stalled = properties;
    }
  }
  ASSERT_FALSE(stalled.isEmpty());
  EXPECT_EQ(stalled.value(QStringLiteral("phase")).toString(), QStringLiteral("download"));
  EXPECT_EQ(stalled.value(QStringLiteral("stalled_ms")).toLongLong(), 300000);
  EXPECT_EQ(stalled.value(QStringLiteral("quality_bucket")).toString(), QStringLiteral("1080"));

  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(cancelled)));
  ASSERT_TRUE(pumpUntilTrue([&] { return !watchdog.stallOf(cancelled).has_value(); }));
  EXPECT_EQ(eventCount(QStringLiteral("download_recovered")), 0) << "a cancelled stall did not recover";

  // Completion ends a stall as a recovery and is counted as one, unlike the cancel above. With no
  // active download left, the timer stops as well.
  finish(completed);
  ASSERT_TRUE(pumpUntilTrue([&] { return watchdog.stalls().isEmpty(); }));
  EXPECT_EQ(eventCount(QStringLiteral("download_recovered")), 1);
  ASSERT_TRUE(pumpUntilTrue([&] { return !stallTimerRunning(); }));
}


// The restart ends the stall window before it stops anything, so a refused restart leaves no
// stale stall line behind; the attempt's report is not repeated.
TEST_F(DownloadsNotifierCommandsTest, ARestartEndsTheStallWindowFirst) {
  settings_.autoStartDownloads = false;
  // Downloading with no engine behind it: the restart is refused.
  const qint64 id = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  for (int i = 0; i < 11; ++i) timers_.tick();
  ASSERT_TRUE(notifier_->stallWatchdog().stallOf(id).has_value());
  // Refused because no engine runs the row. The error is shown and the status stays, but the stall
  // entry is already gone.
  EXPECT_FALSE(testing::awaitTask(notifier_->restartStalledDownload(id)));
  EXPECT_TRUE(notifier_->state().error.has_value());
  EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
  EXPECT_FALSE(notifier_->stallWatchdog().stallOf(id).has_value());
  // Eleven more ticks make one new baseline and ten unchanged ticks. Had the old window gone on,
  // the count would be 21 and not 10.
  for (int i = 0; i < 11; ++i) timers_.tick();
  EXPECT_EQ(notifier_->stallWatchdog().stallOf(id)->ticks, 10) << "a new window counts from the start";
  // The second stall belongs to the same attempt, so it is shown again but its event is not sent
  // twice.
  EXPECT_EQ(eventCount(QStringLiteral("download_stalled")), 1);
}

}  // namespace
}  // namespace app::downloads
