/*
 * Drives downloads from their start to their final database row against a scripted yt-dlp engine,
 * and checks what the progress monitor writes, reports, restarts and cleans up on the way. A test
 * fills the scripted engine with event steps, starts a download, waits for the run to settle, then
 * reads the row, the engine's recorded requests and the captured reports. A step can also run an
 * action as it is played, which is how files appear, the clock moves and other owners change the
 * row in the middle of a run. Cancellation signals hold chosen steps or workspace removals, so
 * races are played in a fixed order. Scripts must be in place before the download is started.
 */
#include "features/downloads/run/download_progress_monitor.h"

#include "features/downloads/records/download_error_code.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/downloads/run/ytdlp_runs.h"

#include "features/downloads/domain/usecases/start_run_test_support.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using testing::errorEvent;
using testing::progressEvent;
using Step = testing::ScriptedYtDlpEngine::Step;
using MonitorScript = testing::ScriptedYtDlpEngine::Script;

// Extends the shared start-run fixture with a count of progress writes taken inside the database,
// so the throttling is measured by the statements that really reach the table.
class DownloadProgressMonitorTest : public testing::StartRunTest {
 protected:
  void SetUp() override {
    StartRunTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before the database is used.
    if (IsSkipped()) return;
    useBranches(services());
    exec(QStringLiteral("CREATE TABLE progress_writes (at INTEGER)"));
    // The trigger fires for an update that names downloaded_bytes, even if the value stays the
    // same, so repeated writes are counted too.
    exec(QStringLiteral("CREATE TRIGGER count_progress_writes AFTER UPDATE OF downloaded_bytes ON downloads "
                        "BEGIN INSERT INTO progress_writes VALUES (1); END"));
  }

  // The clock is set as the step is played, not when the script is built, so each event is seen at
  // its own time.
  Step at(qint64 ms, engines::YtDlpProgressEvent event) {
    return Step{std::move(event), [this, ms] { nowMs_ = 1000000 + ms; }, false};
  }
  static Step event(engines::YtDlpProgressEvent e) { return Step{std::move(e), {}, false}; }
  // Only the path is filled in. The file itself must be written by the step's action, or
  // completion fails because it finds no output.
  engines::YtDlpDownloadComplete completeAt(const QString& path) const {
    engines::YtDlpDownloadComplete complete;
    complete.outputPath = path;
    return complete;
  }
  // The fixture's column helper gives a database NULL as the text null, which is what the tests
  // compare with for an unset error or folder.
  QString status(qint64 id) { return column(id, QStringLiteral("status")); }
  QString error(qint64 id) { return column(id, QStringLiteral("error_message")); }
};

TEST_F(DownloadProgressMonitorTest, ProgressIsWrittenAtMostOnceASecondAndTheDownloadCompletesOnce) {
  const QString workspace = tempDir().filePath(QStringLiteral("engine/1_work"));
  const QString output = QDir(saveFolder_).filePath(QStringLiteral("clip [720p].mp4"));
  MonitorScript script;
  script.tempDir = workspace;
  // The first event is written at 0 ms. Those at 300 and 600 ms fall within the same second and
  // reach memory only, while 1400 ms is more than a second after the last write. The last two come
  // just 10 ms apart but are written because they are at 99.5 % or above.
  script.steps = {at(0, progressEvent(10, 100, 1000)),    at(300, progressEvent(40, 400, 1000)),
                  at(600, progressEvent(50, std::nullopt, std::nullopt)), at(1400, progressEvent(60, 600, 1000)),
                  at(1410, progressEvent(99.6, 996, 1000)), at(1420, progressEvent(100, 1000, 1000))};
  // The file has to exist with its full size by the time the completion is handled, so the step's
  // action creates it.
  script.steps.append(Step{completeAt(output), [this] { writeFile(QStringLiteral("clip [720p].mp4"), 1000); }, false});
  scripted_->scripts = {script};

  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/clip.mp4"), QStringLiteral("clip"),
                                                    QStringLiteral("720p")));
  EXPECT_EQ(created.filename, QStringLiteral("clip [720p].mp4"));
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(status(created.id), QStringLiteral("completed")) << error(created.id).toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("total_bytes")).toLongLong(), 1000);
  EXPECT_EQ(column(created.id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  EXPECT_FALSE(QFileInfo::exists(workspace)) << "the workspace outlived the completion";
  // 0 ms, 1400 ms and the two at 99.5 % and above; the completion writes the sizes once more.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM progress_writes")), 5);
  EXPECT_EQ(snapshots_.size(), 6) << "every event reaches the in-memory snapshot";
  // The downloaded count never goes back, and 50 % of an unknown total counts the last known size.
  for (const ports::DownloadProgressSnapshot& snapshot : snapshots_) EXPECT_GE(snapshot.downloadedBytes, 100);
  // The third event has neither a byte count nor a total; 50 % of the last known 1000 bytes gives
  // 500.
  EXPECT_EQ(snapshots_[2].downloadedBytes, 500);
  ASSERT_FALSE(scripted_->requests.isEmpty());
  // The name is fixed in advance, but the extension stays a yt-dlp placeholder for the engine to
  // fill in.
  EXPECT_EQ(scripted_->requests.first().outputTemplate, QStringLiteral("clip [720p].%(ext)s"));
}

// The engine's stream stays open after its completion while the delivered files are flushed to
// the disk. The row turns completed at the completion itself; the workspace, whose journal a
// crash before that flush needs, goes only once the engine's removal (which waits for it) ends.
TEST_F(DownloadProgressMonitorTest, TheRowCompletesAtTheCompletionWhileTheEngineStillFlushesTheDelivery) {
  const QString workspace = tempDir().filePath(QStringLiteral("engine/1_work"));
  const QString output = QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"));
  // Two separate signals hold the end of the stream and the removal of the workspace, so the test
  // can look at the row while both are still pending.
  core::CancellationSignal flushed;
  MonitorScript script;
  script.tempDir = workspace;
  script.steps = {event(progressEvent(100, 1000, 1000))};
  script.steps.append(Step{completeAt(output), [this] { writeFile(QStringLiteral("clip.mp4"), 1000); }, false});
  // The stream's end, once the flush is over.
  script.steps.append(Step{std::nullopt, {}, false, flushed});
  scripted_->scripts = {script};
  core::CancellationSignal removal;
  scripted_->discardHold = removal;

  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/clip.mp4")));
  // The stream is still held at this point, so the row can only have completed on the completion
  // event itself.
  ASSERT_TRUE(pumpUntilTrue([&] { return status(created.id) == QStringLiteral("completed"); }, std::chrono::seconds(30)))
      << "the row waited for the end of the engine's stream: " << status(created.id).toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("total_bytes")).toLongLong(), 1000);
  // Waiting until the removal has begun matters: before that, a folder still recorded on the row
  // would prove nothing about the order.
  ASSERT_TRUE(pumpUntilTrue([this] { return scripted_->discardsWaiting == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(column(created.id, QStringLiteral("temp_dir_path")), workspace) << "the folder left the row before its removal";

  // Only now may the folder leave the row, which therefore has to be polled for rather than read
  // once.
  removal.cancel();
  flushed.cancel();
  EXPECT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("temp_dir_path")) == QStringLiteral("null"); },
                            std::chrono::seconds(30)));
  EXPECT_TRUE(scriptEnded()) << "the run's stream was left running";
  EXPECT_EQ(status(created.id), QStringLiteral("completed"));
  EXPECT_EQ(scripted_->discarded, QStringList{workspace});
}

// The monitor keeps the repository alive, but the database under it may go (the container or
// the test torn down) while the completion's removal of the workspace waits for its worker.
TEST_F(DownloadProgressMonitorTest, ASettlementWaitingOnItsWorkerWhenTheDatabaseGoesTouchesItNoMore) {
  const QString workspace = tempDir().filePath(QStringLiteral("engine/1_work"));
  const QString output = QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"));
  MonitorScript script;
  script.tempDir = workspace;
  script.steps = {event(progressEvent(100, 1000, 1000))};
  script.steps.append(Step{completeAt(output), [this] { writeFile(QStringLiteral("clip.mp4"), 1000); }, false});
  scripted_->scripts = {script};
  core::CancellationSignal removal;
  scripted_->discardHold = removal;

  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/clip.mp4")));
  // The completion has been written and its removal is held, so the run is now suspended between
  // its two database writes.
  ASSERT_TRUE(pumpUntilTrue([this] { return scripted_->discardsWaiting == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(status(created.id), QStringLiteral("completed"));
  EXPECT_EQ(column(created.id, QStringLiteral("temp_dir_path")), workspace);

  // A weak reference lets the test watch the repository's lifetime without extending it.
  const std::weak_ptr<DownloadRepositoryImpl> repository = repository_;
  // The fixture's own references go before the check, so what still holds the repository
  // afterwards is the waiting run.
  branches_.reset();
  repository_.reset();
  close();
  ASSERT_FALSE(repository.expired()) << "the monitor holds its services while it waits";

  removal.cancel();
  // Expiry shows that the run has returned and let go of its services. It does so with the
  // database closed, so clearing the folder on the row must be skipped.
  EXPECT_TRUE(pumpUntilTrue([&] { return repository.expired(); }, std::chrono::seconds(30)))
      << "the monitor never returned";
  EXPECT_FALSE(QFileInfo::exists(workspace)) << "the removal itself runs to its end";

  // The row kept its folder, which the next start's sweep takes.
  open();
  EXPECT_EQ(status(created.id), QStringLiteral("completed"));
  EXPECT_EQ(column(created.id, QStringLiteral("temp_dir_path")), workspace);
}

// Each case plays a stream that ends without a completed file. A pause or interruption leaves the
// row as it was, even when an error came first, because whoever stopped the run owns the next
// status. A cancellation is stored without an error text, and an empty stream is a failure in
// itself.
TEST_F(DownloadProgressMonitorTest, StreamsThatEndWithoutAnOutcomeSettleByTheirFlags) {
  struct Case {
    const char* what;
    QList<Step> steps;
    const char* status;
    // Null means the row must carry no error text at all.
    const char* errorContains;
  };
  const QList<Case> cases{
      {"no event at all", {}, "failed", "Download ended unexpectedly"},
      {"a pause after an error writes nothing",
       {event(errorEvent(engines::YtDlpErrorType::networkError, QStringLiteral("boom"))), event(engines::YtDlpDownloadPaused{})},
       "downloading", nullptr},
      {"an interruption writes nothing", {event(progressEvent(5, 5, 100)), event(engines::YtDlpDownloadInterrupted{})},
       "downloading", nullptr},
      {"a cancellation", {event(progressEvent(5, 5, 100)), event(engines::YtDlpDownloadCancelled{})}, "cancelled", nullptr},
      {"a deferred live start nobody takes back", {event(engines::YtDlpLiveStartupDeferred{})}, "failed",
       "Live stream did not begin within the startup grace"},
  };
  for (const Case& c : cases) {
    scripted_->scripts = {MonitorScript{std::nullopt, c.steps}};
    const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/a.mp4")));
    ASSERT_TRUE(scriptEnded()) << c.what;
    // Cases that write nothing offer no change to wait for, so the test gives a late write time to
    // show up before it reads the row.
    testing::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(status(created.id), QString::fromLatin1(c.status)) << c.what << ": " << error(created.id).toStdString();
    if (c.errorContains) {
      EXPECT_TRUE(error(created.id).contains(QString::fromLatin1(c.errorContains))) << c.what;
    } else {
      EXPECT_EQ(error(created.id), QStringLiteral("null")) << c.what;
    }
  }
}

// An error outside the run's guarded steps (here the engine's stream breaks) fails the row with the
// text a run from the stored plan leaves on a row it abandoned.
TEST_F(DownloadProgressMonitorTest, AnErrorOutsideTheRunsStepsFailsTheRowNamingItAsAStoredPlanRunDoes) {
  const QString reason = QStringLiteral("an unforeseen engine state");
  // The action throws in place of delivering its event, so the exception comes out of the stream
  // itself and not out of a handled error event.
  scripted_->scripts = {MonitorScript{std::nullopt, {Step{progressEvent(5, 5, 100), [this, reason] {
                                                            // The stream ends with the throw.
                                                            --scripted_->running;
                                                            throw std::runtime_error(reason.toStdString());
                                                          },
                                                          false}}}};
  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/broken.mp4")));
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(status(created.id), QStringLiteral("failed"));
  YtDlpRunEndFacts facts;
  facts.abandonReason = reason;
  // The expected text comes from the same settlement table that a run from a stored plan uses, so
  // the two paths are compared with each other and not with a copied string.
  const QString storedPlanText =
      YtDlpRunSettlements::of(YtDlpRunEnd::endedUnexpectedly, YtDlpRunPath::retry, facts).storedText(false);
  EXPECT_TRUE(error(created.id).endsWith(reason)) << error(created.id).toStdString();
  // The wording of the two texts may differ; the error code parsed from each must not.
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(error(created.id)), DownloadErrorCodeX::fromStoredMessage(storedPlanText));
  EXPECT_TRUE(error(created.id).contains(QStringLiteral("yt-dlp download failed: "))) << error(created.id).toStdString();
}

// The error comes after another owner took the row: the row keeps what that owner wrote, as a run
// from the stored plan leaves a row it abandoned that is no longer its own.
TEST_F(DownloadProgressMonitorTest, AnErrorOutsideTheRunsStepsLeavesARowAnotherOwnerTookAsThatOwnerWroteIt) {
  // Each case says how the row changes hands while the run is still streaming: by a new status, by
  // a claim in the engine, by both, or not at all. Only in the last of these may the run write its
  // failure.
  struct Case {
    const char* what;
    // The status the other owner wrote; none: the row stays as the run left it.
    const char* takenAs;
    // The engine holds the row's work for another run.
    bool claimed;
    const char* status;
  };
  const QList<Case> cases{
      {"still the run's", nullptr, false, "failed"},
      {"paused by the user", "paused", false, "paused"},
      {"cancelled by the user", "cancelled", false, "cancelled"},
      {"completed by another run", "completed", false, "completed"},
      {"claimed by a run from the stored plan", nullptr, true, "downloading"},
      {"claimed and merging", "merging", true, "merging"},
  };
  for (const Case& c : cases) {
    // Holds the breaking step until the row has been taken, so the error is sure to come after the
    // change of owner.
    core::CancellationSignal taken;
    const auto breakStream = [this] {
      // The stream ends with the throw.
      --scripted_->running;
      throw std::runtime_error("an unforeseen engine state");
    };
    scripted_->scripts = {MonitorScript{std::nullopt, {Step{progressEvent(5, 5, 100), breakStream, false, taken}}}};
    const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/taken.mp4")));
    // A held step shows that the run is inside its stream; changing the row earlier could collide
    // with the start's own writes.
    ASSERT_TRUE(pumpUntilTrue([this] { return scripted_->stepsHeld == 1; })) << c.what;
    if (c.takenAs) {
      exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"),
           database::sqlArgs(QString::fromLatin1(c.takenAs), created.id));
    }
    // With a claim alone the status still reads downloading, so the run cannot learn from the row
    // that it has lost it.
    if (c.claimed) scripted_->heldWork.insert(created.id);
    taken.cancel();
    // Waits for the run to return and not for a final status, since a row left paused, downloading
    // or merging never gets one here.
    ASSERT_TRUE(pumpUntilTrue([this] { return repository_->ytDlpRuns().runningAtCreationCount() == 0; }))
        << c.what << ": the run never returned";
    EXPECT_EQ(status(created.id), QString::fromLatin1(c.status)) << c.what << ": " << error(created.id).toStdString();
    if (c.takenAs || c.claimed) {
      EXPECT_EQ(error(created.id), QStringLiteral("null")) << c.what;
    } else {
      EXPECT_TRUE(error(created.id).contains(QStringLiteral("yt-dlp download failed: "))) << error(created.id).toStdString();
    }
  }
}

// The row was read as the run's, and the user's pause (or another owner's end) lands before the
// failure is written: here while the write waits out a busy database. The row keeps what landed.
TEST_F(DownloadProgressMonitorTest, AnErrorOutsideTheRunsStepsKeepsAStatusThatLandsBeforeItsFailureIsWritten) {
  for (const char* landed : {"paused", "completed", "cancelled"}) {
    qint64 id = 0;
    int waits = 0;
    StartRunServices s = services();
    // This hook stands in for the pause between two attempts at a write. It runs after the first
    // attempt has failed and before the second, which is exactly the gap where another owner's
    // status has to land.
    s.seams.transientRetryWait = [this, landed, &id, &waits](std::chrono::milliseconds) -> QCoro::Task<> {
      if (++waits == 1) {
        // Removing the trigger lets the second attempt reach the table, so what protects the
        // landed status is the write's own comparison and not the simulated lock.
        exec(QStringLiteral("DROP TRIGGER busy_failure_write"));
        exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"),
             database::sqlArgs(QString::fromLatin1(landed), id));
      }
      co_return;
    };
    useBranches(s);
    core::CancellationSignal broken;
    const auto breakStream = [this] {
      // The stream ends with the throw.
      --scripted_->running;
      throw std::runtime_error("an unforeseen engine state");
    };
    scripted_->scripts = {MonitorScript{std::nullopt, {Step{progressEvent(5, 5, 100), breakStream, false, broken}}}};
    const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/raced.mp4")));
    // The hook captures id by reference and uses it once the stream breaks, so it must be set
    // before the signal below is released.
    id = created.id;
    ASSERT_TRUE(pumpUntilTrue([this] { return scripted_->stepsHeld == 1; })) << landed;
    // The database is busy for the first write of the failure, whatever it compares.
    exec(QStringLiteral("CREATE TRIGGER busy_failure_write BEFORE UPDATE OF status ON downloads "
                        "WHEN NEW.status = 'failed' BEGIN SELECT RAISE(ABORT, 'database is locked'); END"));
    broken.cancel();
    ASSERT_TRUE(pumpUntilTrue([this] { return repository_->ytDlpRuns().runningAtCreationCount() == 0; }))
        << landed << ": the run never returned";
    // One wait means two attempts: the first met the lock, and the second found the changed status
    // and gave up without trying again.
    EXPECT_EQ(waits, 1) << landed << ": the failure's write met the busy database once";
    EXPECT_EQ(status(created.id), QString::fromLatin1(landed)) << landed << ": " << error(created.id).toStdString();
    EXPECT_EQ(error(created.id), QStringLiteral("null")) << landed;
  }
}

// A merge that stops making progress is ended by a watchdog the test ticks by hand, so no real
// time passes. The script holds no completion, which leaves the exhausted budget as the one way
// for the run to settle.
TEST_F(DownloadProgressMonitorTest, AStalledMergeFailsWithItsBudgetAndTheProcessIsStoppedKeepingItsWorkspace) {
  MonitorScript script;
  script.steps = {event(progressEvent(100, 1000, 1000)), event(progressEvent(100, 1000, 1000, engines::YtDlpDownloadStatus::merging)),
                  event(progressEvent(100, 1000, 1000, engines::YtDlpDownloadStatus::merging)), Step{std::nullopt, {}, true}};
  scripted_->scripts = {script};
  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/m.mp4")));
  ASSERT_TRUE(pumpUntilTrue([&] { return !watchdogs_.isEmpty() && status(created.id) == QLatin1String("merging"); }));
  // The second merging event must not start another watchdog, or a repeated event would keep
  // extending the budget.
  EXPECT_EQ(watchdogs_.size(), 1) << "one watchdog for the whole merge";
  EXPECT_EQ(budgets_.first(), std::chrono::seconds(300));
  // The 60 ticks here use up 300 seconds, and the 960 in the conversion test use up 4800, the same
  // ratio. A changed budget needs its loop count changed with it.
  for (int tick = 0; tick < 60; ++tick) watchdogs_.first()->tick();
  ASSERT_TRUE(settled(created.id));
  // The process is stopped exactly once, with the argument that keeps its workspace.
  EXPECT_EQ(scripted_->cancels, QList<bool>{true});
  EXPECT_EQ(status(created.id), QStringLiteral("failed"));
  EXPECT_EQ(error(created.id), QStringLiteral("ffmpegError:FFmpeg merge exceeded 5m"));
}

// Moving from merging to converting replaces the budget, since a conversion takes far longer than
// a merge. The second converting event adds no third watchdog, so the new budget is granted once.
TEST_F(DownloadProgressMonitorTest, AConversionGetsAFreshBudgetOnceAndATimedOutConversionNamesItsTarget) {
  MonitorScript script;
  script.steps = {event(progressEvent(100, 1000, 1000, engines::YtDlpDownloadStatus::merging)),
                  event(progressEvent(100, 1000, 1000, engines::YtDlpDownloadStatus::converting)),
                  event(progressEvent(100, 1000, 1000, engines::YtDlpDownloadStatus::converting)), Step{std::nullopt, {}, true}};
  scripted_->scripts = {script};
  DecidedDownloadStart start = ytdlpStart(QStringLiteral("https://media.test/c.mp4"), QStringLiteral("c"),
                                          QStringLiteral("2160p"));
  start.record.duration = 600;
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(pumpUntilTrue([&] { return watchdogs_.size() == 2 && status(created.id) == QLatin1String("converting"); }));
  // The merge gets its 300 seconds as before; this 600-second video at 2160p gets 4800 for the
  // conversion, which the error text below spells as 1h 20m.
  EXPECT_EQ(budgets_, (QList<std::chrono::seconds>{std::chrono::seconds(300), std::chrono::seconds(4800)}));
  // The last watchdog is the conversion's own; the first belongs to the merge that is already
  // over.
  for (int tick = 0; tick < 960; ++tick) watchdogs_.last()->tick();
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(error(created.id),
            QStringLiteral("ffmpegError:FFmpeg post-processing exceeded 1h 20m while converting to MP4. Try MKV/WebM for "
                           "high-resolution YouTube videos to avoid a slow full conversion."));
}

TEST_F(DownloadProgressMonitorTest, TheLiveStartIsSignalledOnceAndAThrowingCallbackDoesNotStopTheDownload) {
  for (const bool throws : {false, true}) {
    throwOnLiveStart_ = throws;
    // Both passes share one fixture, so the record is cleared and each pass gets its own file
    // name. Otherwise the second download would meet the first one's output.
    liveStarts_.clear();
    const QString name = throws ? QStringLiteral("live2") : QStringLiteral("live1");
    const QString output = QDir(saveFolder_).filePath(name + QStringLiteral(".mp4"));
    MonitorScript script;
    // Live events carry no total size, and the byte count grows from 0 over 1 to 50. Several
    // events are needed so that a signal which failed can be tried again before the stream
    // completes.
    script.steps = {event(progressEvent(0, 0, std::nullopt)), event(progressEvent(0, 1, std::nullopt)),
                    event(progressEvent(1, 50, std::nullopt)),
                    Step{completeAt(output), [this, name] { writeFile(name + QStringLiteral(".mp4"), 10); }, false}};
    scripted_->scripts = {script};
    const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/live.mp4"), name));
    ASSERT_TRUE(settled(created.id));
    EXPECT_EQ(status(created.id), QStringLiteral("completed")) << error(created.id).toStdString();
    EXPECT_EQ(liveStarts_.size(), throws ? 2 : 1) << "a failed signal is tried again, a delivered one never";
  }
}

// The reported path is not taken at its word: the file must exist, hold at least one byte, and
// have the extension the row was started with. A verified media checkpoint lifts the last of these
// rules, so a .webm can complete a download that was started as .mp4.
TEST_F(DownloadProgressMonitorTest, CompletionChecksTheFileAndTheContainerBeforeItCommits) {
  struct Case {
    const char* what;
    QString file;
    qint64 size;  // -1: no file
    bool verifiedCheckpoint;
    const char* status;
    const char* stored;
  };
  const QList<Case> cases{
      {"missing", QStringLiteral("gone.mp4"), -1, false, "failed",
       "pathNotFound:Output file not found after download (merge may have failed)"},
      {"empty", QStringLiteral("empty.mp4"), 0, false, "failed",
       "ffmpegError:Download produced an empty file (merge may have failed)"},
      {"another container", QStringLiteral("other.webm"), 100, false, "failed",
       "Container mismatch — expected .mp4 but output is .webm. The source may not provide a mp4-native stream."},
      {"a verified checkpoint", QStringLiteral("kept.webm"), 100, true, "completed", nullptr},
  };
  for (const Case& c : cases) {
    const QString path = QDir(saveFolder_).filePath(c.file);
    engines::YtDlpDownloadComplete complete = completeAt(path);
    complete.hasVerifiedMediaCheckpoint = c.verifiedCheckpoint;
    MonitorScript script;
    // A negative size leaves the file out altogether, which is a different failure from a file of
    // zero bytes.
    script.steps = {Step{complete, [&] { if (c.size >= 0) writeFile(c.file, c.size); }, false}};
    scripted_->scripts = {script};
    const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/x.mp4"), QStringLiteral("x")));
    ASSERT_TRUE(settled(created.id)) << c.what;
    EXPECT_EQ(status(created.id), QString::fromLatin1(c.status)) << c.what;
    if (c.stored) {
      // Only the end is compared, since a stored error may begin with its code. The expected text
      // is read as UTF-8 because one of the messages contains a long dash.
      EXPECT_TRUE(error(created.id).endsWith(QString::fromUtf8(c.stored))) << c.what << ": " << error(created.id).toStdString();
    } else {
      // The row started out with an .mp4 name and must now point at the file that was really
      // delivered.
      EXPECT_EQ(column(created.id, QStringLiteral("filename")), c.file) << "the delivered name is recorded";
    }
  }
}

// The two leftover-looking files differ in when they appeared: the user's file was there before
// the run, the other is written during it. Going by the name alone would delete both.
TEST_F(DownloadProgressMonitorTest, TheDeliveredQualityIsWhatTheLabelSaysAndOnlyThisRunsLeftoversGo) {
  // A user's own file that merely looks like a leftover stays.
  const QString users = writeFile(QStringLiteral("show [2160p].f137.mp4"), 10);
  const QString output = QDir(saveFolder_).filePath(QStringLiteral("show [2160p].mp4"));
  engines::YtDlpDownloadComplete complete = completeAt(output);
  // The engine delivers less than was asked for, so the row's label must drop from 2160p to 1440p.
  // The file keeps the name it was saved under.
  complete.actualVideoHeight = 1440;
  MonitorScript script;
  script.steps = {Step{complete,
                       [this] {
                         writeFile(QStringLiteral("show [2160p].mp4"), 100);
                         writeFile(QStringLiteral("show [2160p].f251.webm"), 10);
                       },
                       false}};
  scripted_->scripts = {script};
  const DownloadEntity created =
      startOk(ytdlpStart(QStringLiteral("https://media.test/s.mp4"), QStringLiteral("show"), QStringLiteral("2160p")));
  ASSERT_TRUE(settled(created.id));
  // The leftover may be removed after the row has settled, so its absence is polled for.
  ASSERT_TRUE(pumpUntilTrue([&] { return !QFileInfo::exists(QDir(saveFolder_).filePath(QStringLiteral("show [2160p].f251.webm"))); }));
  EXPECT_EQ(column(created.id, QStringLiteral("quality_label")), QStringLiteral("1440p"));
  EXPECT_TRUE(QFileInfo::exists(users));
  EXPECT_TRUE(QFileInfo::exists(output));
}

// The same private values are planted in the engine's message, in its metadata and in the start's
// own address, so a report that cleans just one of these still fails the test.
TEST_F(DownloadProgressMonitorTest, TheFailureReportCarriesNoLinkTokenAndNoHomePath) {
  const QString message = QStringLiteral("ERROR: unable to download https://media.test/v.mp4?token=SECRET123 to "
                                         "/home/alice/Videos/x.mp4: HTTP Error 404: Not Found");
  scripted_->scripts = {MonitorScript{std::nullopt, {event(errorEvent(engines::YtDlpErrorType::notFound, message,
                                                                {{QStringLiteral("url"), QStringLiteral("https://media.test/v.mp4?token=SECRET123")}}))}}};
  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/v.mp4?token=SECRET123")));
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(status(created.id), QStringLiteral("failed"));
  EXPECT_TRUE(error(created.id).startsWith(QStringLiteral("videoNotFound:"))) << error(created.id).toStdString();
  ASSERT_EQ(reports_.size(), 1);
  const Report& report = reports_.first();
  // Joins the report's texts and its metadata into one string, so a value that slips into an
  // unexpected metadata key is found as well.
  const QString everything = report.message + report.download.url + report.download.savePath +
                             QString::fromUtf8(QJsonDocument::fromVariant(report.metadata).toJson());
  EXPECT_FALSE(everything.contains(QStringLiteral("SECRET123"))) << everything.toStdString();
  EXPECT_FALSE(everything.contains(QStringLiteral("/home/alice"))) << everything.toStdString();
  EXPECT_EQ(report.metadata.value(QStringLiteral("yt_dlp_channel")), QStringLiteral("debian"));
  // The status code is supplied nowhere but in the engine's message, so it has to be read from
  // that text and must survive the redaction.
  EXPECT_EQ(report.metadata.value(QStringLiteral("http_status_code")).toInt(), 404);
  EXPECT_EQ(report.phase, QStringLiteral("download"));
}

// The engine's message names a file, and for a vault download that name must not reach the row or
// a report. The stored text is therefore built from the error code alone.
TEST_F(DownloadProgressMonitorTest, AVaultDownloadStoresOnlyCodesAndSendsNoReport) {
  // The reservation is set up first, because the start refers to it by its id.
  vaultReservation(QStringLiteral("res-1"));
  scripted_->scripts = {MonitorScript{std::nullopt, {event(errorEvent(engines::YtDlpErrorType::accessDenied,
                                                                QStringLiteral("HTTP Error 403 for /home/alice/Secret.mp4")))}}};
  DecidedDownloadStart start = ytdlpStart(QStringLiteral("https://media.test/secret.mp4"), QStringLiteral("Secret"));
  start.record.vaultReservationId = QStringLiteral("res-1");
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(error(created.id), QStringLiteral("accessDenied:vault_download_engine_error_accessDenied"));
  EXPECT_TRUE(reports_.isEmpty());
  ASSERT_FALSE(scripted_->requests.isEmpty());
  // The engine is told about the restriction too, since it handles names and messages before the
  // monitor sees them.
  EXPECT_TRUE(scripted_->requests.first().contentBlind);
}

// ---- YouTube restarts ----

QVariantMap monitorRecoverable403(qint64 refreshesUsed) {
  return {{QStringLiteral("looks_like_http_403"), true},
          {QStringLiteral("youtube_identity_sidecar_valid"), true},
          {QStringLiteral("youtube_recovery_checkpoint_valid"), true},
          {QStringLiteral("youtube_recovery_receipt_valid"), true},
          {QStringLiteral("youtube_locator_refresh_eligible"), true},
          {QStringLiteral("youtube_locator_refreshes_used"), refreshesUsed},
          {QStringLiteral("partial_bytes"), 5000000}};
}

TEST_F(DownloadProgressMonitorTest, AYouTube403MidTransferRefreshesThreeTimesThenTriesHlsThenFails) {
  scripted_->youtube = true;
  const QString workspace = tempDir().filePath(QStringLiteral("engine/yt_work"));
  QList<MonitorScript> scripts;
  // The counts 0, 1 and 2 each earn a refresh. At 3 the refreshes are used up and the next attempt
  // goes over HLS, whose own 403 then ends the run: four scripts here and one more below make five
  // requests.
  for (qint64 used = 0; used < 4; ++used) {
    scripts.append(MonitorScript{workspace, {event(progressEvent(50, 5000000, 10000000)),
                                      event(errorEvent(engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden"),
                                                       monitorRecoverable403(used)))}});
  }
  scripts.append(MonitorScript{workspace, {event(errorEvent(engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden (hls)"),
                                                     monitorRecoverable403(3)))}});
  scripted_->scripts = scripts;
  DecidedDownloadStart start = ytdlpStart(QStringLiteral("https://example.test/www.youtube.com/watch.mp4"));
  // Only the first attempt may start from this stored media info. The restarts have to go without
  // it, which the loop over the later requests checks.
  start.plan->resolvedMediaInfoJson = QStringLiteral("{}");
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id));
  // The row's final status alone does not show that the last attempt's stream has ended, and the
  // recorded requests are read next.
  ASSERT_TRUE(scriptEnded());
  EXPECT_EQ(scripted_->outcomeReasons,
            (QStringList{QStringLiteral("initial"), QStringLiteral("locator_refresh"), QStringLiteral("locator_refresh"),
                         QStringLiteral("locator_refresh"), QStringLiteral("hls_fallback")}));
  ASSERT_EQ(scripted_->requests.size(), 5);
  EXPECT_TRUE(scripted_->requests[0].resolvedMediaInfoJson.has_value());
  for (int i = 1; i < 5; ++i) {
    // Every restart continues in the first attempt's workspace under the same recovery chain, so
    // the partial download is kept while the attempt index counts on from 0.
    EXPECT_EQ(scripted_->requests[i].existingTempDir, std::optional<QString>(workspace)) << i;
    EXPECT_FALSE(scripted_->requests[i].resolvedMediaInfoJson.has_value()) << i;
    EXPECT_EQ(scripted_->requests[i].youtubeProcessAttemptIndex, i);
    EXPECT_EQ(scripted_->requests[i].youtubeRecoveryChainId, scripted_->requests[0].youtubeRecoveryChainId);
  }
  EXPECT_TRUE(scripted_->requests[4].youtubeHlsFallback);
  EXPECT_EQ(scripted_->requests[4].youtubeAttempt->transport(), engines::YouTubeTransport::hls);
  EXPECT_EQ(status(created.id), QStringLiteral("failed"));
  // The stored error is that of the last attempt, which the hls suffix tells apart from the four
  // before it.
  EXPECT_EQ(error(created.id), QStringLiteral("accessDenied:HTTP Error 403: Forbidden (hls)"));
}

// A refusal before any byte arrives is answered by one switch to the user's cookies. Nothing has
// been transferred, so the new attempt starts from an empty workspace and the old one is deleted.
// When it fails as well, no third attempt follows.
TEST_F(DownloadProgressMonitorTest, AnAnonymous403BeforeAnyByteSwitchesToAuthenticatedOnceAndReportsTheFirstFailure) {
  scripted_->youtube = true;
  const QString workspace = tempDir().filePath(QStringLiteral("engine/auth_work"));
  // No partial bytes and no recovery data are listed, which sets this 403 apart from the
  // recoverable kind.
  const QVariantMap before{{QStringLiteral("looks_like_http_403"), true}};
  scripted_->scripts = {
      MonitorScript{workspace, {event(errorEvent(engines::YtDlpErrorType::loginRequired, QStringLiteral("Sign in to confirm your age"), before))}},
      MonitorScript{std::nullopt, {event(errorEvent(engines::YtDlpErrorType::formatNotAvailable, QStringLiteral("Requested format is not available")))}}};
  DecidedDownloadStart start = ytdlpStart(QStringLiteral("https://example.test/www.youtube.com/members.mp4"));
  const QString cookies = tempDir().filePath(QStringLiteral("cookies.txt"));
  {
    QFile file(cookies);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Netscape HTTP Cookie File\n");
  }
  // The switch needs a cookies file to turn to, yet its presence must not make the first attempt
  // authenticated.
  start.cookiesFile = cookies;
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id));
  ASSERT_EQ(scripted_->requests.size(), 2);
  EXPECT_EQ(scripted_->requests[0].youtubeAttempt->authMode(), engines::YouTubeAuthMode::anonymous);
  EXPECT_EQ(scripted_->requests[1].youtubeAttempt->authMode(), engines::YouTubeAuthMode::authenticated);
  EXPECT_FALSE(scripted_->requests[1].existingTempDir.has_value()) << "a clean workspace after the switch";
  EXPECT_TRUE(scripted_->requests[1].allowCookieSnapshot);
  EXPECT_FALSE(QFileInfo::exists(workspace));
  EXPECT_EQ(scripted_->outcomeReasons.last(), QStringLiteral("auth_switch"));
  // The first failure tells the user what is wrong; the second one's missing format would hide it.
  EXPECT_EQ(error(created.id), QStringLiteral("loginRequired:Sign in to confirm your age"));
  EXPECT_TRUE(QFileInfo::exists(cookies)) << "the caller's cookies file is never deleted";
}

// The step's action cancels the row just before the 403 is handled. The failure itself would allow
// a refresh, so the stored status is the one thing that can hold the restart back.
TEST_F(DownloadProgressMonitorTest, ACancelThatWinsOverARestartKeepsTheRowCancelled) {
  scripted_->youtube = true;
  const QString workspace = tempDir().filePath(QStringLiteral("engine/race_work"));
  // The user cancels while the failed attempt is being settled.
  scripted_->scripts = {MonitorScript{workspace,
                               {event(progressEvent(50, 5000000, 10000000)),
                                Step{errorEvent(engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403"),
                                                monitorRecoverable403(0)),
                                     [this] { exec(QStringLiteral("UPDATE downloads SET status = 'cancelled'")); }, false}}},
                        MonitorScript{workspace, {event(engines::YtDlpDownloadCancelled{})}}};
  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://example.test/www.youtube.com/r.mp4")));
  // A restart that must not happen gives nothing to wait for, so the test lets time pass. The
  // second script is there to be played if one did happen, and would show up as a second request.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(scripted_->requests.size(), 1) << "nothing restarts behind the cancel";
  EXPECT_EQ(status(created.id), QStringLiteral("cancelled"));
}

TEST_F(DownloadProgressMonitorTest, AnUnknownErrorWithAHugeMessageFailsWithABoundedText) {
  // Just over a million characters, with the readable line at the very end, as a runaway process
  // output might look.
  const QString huge = QString(1 << 20, QLatin1Char('x')) + QStringLiteral("\nsomething nobody knows");
  scripted_->scripts = {MonitorScript{std::nullopt, {event(errorEvent(engines::YtDlpErrorType::unknown, huge))}}};
  const DownloadEntity created = startOk(ytdlpStart(QStringLiteral("https://media.test/u.mp4")));
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(status(created.id), QStringLiteral("failed"));
  // The limit applies to the stored text as a whole, including what the monitor puts in front of
  // the engine's message.
  EXPECT_LE(error(created.id).size(), 2100);
  ASSERT_EQ(reports_.size(), 1);
}

// Calls the retry helper directly with a write that fails twice as locked and then succeeds.
// Giving up on the first failure would leave a finished run's row looking as if it were still
// active.
TEST_F(DownloadProgressMonitorTest, TerminalWritesSurviveABusyDatabase) {
  StartRunServices s = services();
  int calls = 0;
  // The coroutine reaches the counter through its closure, so it is awaited within this one
  // expression, while the closure and the counter are both still alive.
  const core::Result<void> written = testing::awaitTask(writeTerminal(s, QStringLiteral("failDownload"), [&calls]() -> QCoro::Task<core::Result<void>> {
    ++calls;
    if (calls < 3) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("database is locked")));
    co_return core::Result<void>::success();
  }));
  EXPECT_TRUE(written.isSuccess());
  EXPECT_EQ(calls, 3);
}

// Speeds step up by 1024, so 1536 gives 1.5 KB/s and 2,097,152 gives 2.0 MB/s; plain bytes are
// shown without decimals and a missing speed as zero.
TEST(DownloadProgressMonitorNamesTest, SpeedsAndLeftoverNames) {
  EXPECT_EQ(DownloadProgressMonitor::formatSpeed(std::nullopt), QStringLiteral("0 B/s"));
  EXPECT_EQ(DownloadProgressMonitor::formatSpeed(512.4), QStringLiteral("512 B/s"));
  EXPECT_EQ(DownloadProgressMonitor::formatSpeed(1536), QStringLiteral("1.5 KB/s"));
  EXPECT_EQ(DownloadProgressMonitor::formatSpeed(2097152), QStringLiteral("2.0 MB/s"));
  // The stem contains brackets and parentheses on purpose: they have to match literally and not
  // act as pattern characters.
  const QString stem = QStringLiteral("My (Clip) [1080p]");
  EXPECT_TRUE(YtDlpRunDriver::isAdaptiveLeftoverName(stem + QStringLiteral(".f137.mp4"), stem));
  // A leftover is the stem followed by a format id and an extension. The id may contain letters
  // and hyphens, as the next two names show.
  EXPECT_TRUE(YtDlpRunDriver::isAdaptiveLeftoverName(stem + QStringLiteral(".f251-drc.webm"), stem));
  EXPECT_TRUE(YtDlpRunDriver::isAdaptiveLeftoverName(stem + QStringLiteral(".fhls-720.mp4"), stem));
  // The finished file shares the stem but has no format id, so a looser match would delete the
  // download itself.
  EXPECT_FALSE(YtDlpRunDriver::isAdaptiveLeftoverName(stem + QStringLiteral(".mp4"), stem));
  EXPECT_FALSE(YtDlpRunDriver::isAdaptiveLeftoverName(QStringLiteral("Other.f137.mp4"), stem));
}

}  // namespace
}  // namespace app::downloads
