/*
 * Gives the start-run tests their stage: a fake engine that replays scripted events, builders for
 * progress and error events, and a fixture that wires either the fake or the real engine to a real
 * repository. A test queues scripts, calls useBranches(services()) and then startOk(), which needs
 * the branches in place. From there it watches the database row through settled(), or the fake's
 * counters through scriptEnded(). What the run reports goes into lists on the fixture, by way of
 * callbacks that capture it, so TearDown() lets go of the branches before anything those callbacks
 * use.
 */
#pragma once

// The start runs over a real database file and the real repository, with either the real yt-dlp
// engine or a scripted one for what the real tool cannot show here (YouTube's answers, a stalled
// post-processing step). Time is the test's: the progress clock and the watchdog ticks.

#include "core/process/cancellation_signal.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/domain/usecases/engine_start_branches.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::testing {

// Plays scripted process attempts, one per call of downloadWithProgress.
class ScriptedYtDlpEngine final : public downloads::YtDlpRunEngine {
 public:
  // The parts of a step act in a fixed order: heldUntil, before, untilCancelled, event. A step
  // with untilCancelled ends the stream, so its own event and the steps after it are not played.
  struct Step {
    std::optional<engines::YtDlpProgressEvent> event;
    // Runs before the event is given (moves the clock, writes a file, ...).
    std::function<void()> before;
    // Holds the stream until the download is cancelled, then ends it with a cancellation.
    bool untilCancelled = false;
    // When set, the step waits for it to complete first (the test acts on the row meanwhile).
    std::optional<core::CancellationSignal> heldUntil;
  };
  // The folder is created and announced before the first step. Without tempDir the callback is not
  // called, as with an attempt that ends before it has a workspace.
  struct Script {
    std::optional<QString> tempDir;
    QList<Step> steps;
  };

  // Taken from the front, one per attempt. An attempt that finds the list empty plays an empty
  // script: no folder, no event, just the end of the stream.
  QList<Script> scripts;
  QList<engines::YtDlpDownloadRequest> requests;
  QList<bool> cancels;  // preserveWorkspace of each cancel
  QStringList discarded;
  // Filled together with outcomeSuccesses, so equal indexes belong to the same attempt.
  QStringList outcomeReasons;
  QList<bool> outcomeSuccesses;
  qint64 partialBytesOnDisk = 0;
  bool youtube = false;
  // Attempts whose stream has not ended. It goes down exactly once per attempt: at the normal end,
  // on cancellation, in a throwing step's own code, or in the destructor of Dropped.
  int running = 0;
  // Downloads the engine holds work for (another run's).
  QSet<qint64> heldWork;
  // Lets a test wait until a step has really reached its hold before it touches the row.
  int stepsHeld = 0;
  // When set, a discard waits for it to complete, as the workspace's removal waits for its worker.
  std::optional<core::CancellationSignal> discardHold;
  int discardsWaiting = 0;

  QCoro::AsyncGenerator<engines::YtDlpProgressEvent> downloadWithProgress(engines::YtDlpDownloadRequest request,
                                                                            TempDirCallback onTempDir) override {
    requests.append(request);
    ++running;
    // A reader that drops the stream after its last event ends the run as its end would.
    struct Dropped {
      int& running;
      bool counted = true;
      ~Dropped() {
        if (counted) --running;
      }
    } dropped{running};
    // The script moves into the coroutine's own frame, so a test may change the list while this
    // attempt is suspended.
    const Script script = scripts.isEmpty() ? Script{} : scripts.takeFirst();
    if (script.tempDir) {
      QDir().mkpath(*script.tempDir);
      if (onTempDir) onTempDir(*script.tempDir);
    }
    // One flag serves the whole engine and each attempt clears it here, so a cancel made before
    // this point does not end the steps below.
    cancelled_ = false;
    for (const Step& step : script.steps) {
      if (step.heldUntil) {
        ++stepsHeld;
        // Only the signal releases this wait. A cancel that arrives meanwhile is noticed later, by
        // a step with untilCancelled.
        co_await step.heldUntil->wait();
        --stepsHeld;
      }
      if (step.before) {
        try {
          step.before();
        } catch (...) {
          // A step that breaks the stream counts its end itself.
          dropped.counted = false;
          throw;
        }
      }
      if (step.untilCancelled) {
        while (!cancelled_) co_await downloads::waitFor(std::chrono::milliseconds(5));
        // The count goes down before the event is handed out, because the reader may drop the
        // stream on receiving it and the lines after the yield would then not run. Clearing the
        // flag first keeps the destructor from counting the same end twice.
        dropped.counted = false;
        --running;
        engines::YtDlpProgressEvent cancelled = engines::YtDlpDownloadCancelled{};
        co_yield cancelled;
        co_return;
      }
      if (step.event) {
        // The step is const, so the event is copied into a local that stays alive while the reader
        // looks at it.
        engines::YtDlpProgressEvent event = *step.event;
        co_yield event;
      }
    }
    dropped.counted = false;
    --running;
  }
  // Ignores the id: a cancel for any download ends whichever scripted stream is waiting. It
  // returns at once, and the stream notices on its next 5 ms poll, so running may still be 1 when
  // this completes.
  QCoro::Task<void> cancelByDownloadId(qint64, bool preserveWorkspace) override {
    cancels.append(preserveWorkspace);
    cancelled_ = true;
    co_return;
  }
  bool isAwaitingMediaOutputSlot(qint64) const override { return false; }
  QCoro::Task<bool> discardTempDownload(qint64, QString folder) override {
    discarded.append(folder);
    if (discardHold) {
      // The signal is copied into the frame so that a test can clear or replace discardHold while
      // this call is suspended.
      const core::CancellationSignal hold = *discardHold;
      ++discardsWaiting;
      co_await hold.wait();
      --discardsWaiting;
    }
    // The folder is recorded before the wait and removed after it, so a test can see a discard
    // that was asked for but has not happened yet. The answer is true whether or not the removal
    // worked.
    QDir(folder).removeRecursively();
    co_return true;
  }
  QCoro::Task<qint64> partialBytesInDirectory(QString) override { co_return partialBytesOnDisk; }
  QCoro::Task<engines::YouTubeAttemptPolicy> resolveYouTubeAttemptPolicy() override {
    // Built for the same version that ytDlpVersion() answers, so a run sees one consistent tool.
    co_return engines::YouTubeAttemptPolicy::builtin(QStringLiteral("2023.03.04"));
  }
  void emitYouTubeAttemptOutcome(const engines::YouTubeAttempt&, bool success,
                                 const engines::YtDlpDataSource::YouTubeAttemptOutcome& outcome) override {
    outcomeReasons.append(outcome.recoveryReason);
    outcomeSuccesses.append(success);
  }
  std::optional<QString> ytDlpVersion() const override { return QStringLiteral("2023.03.04"); }
  // The test's switch decides, not the address, so an ordinary test URL can take the YouTube path.
  bool isYouTubeLink(const QString&) const override { return youtube; }
  bool ownsDownloadWork(qint64 downloadId) const override { return heldWork.contains(downloadId); }

 private:
  bool cancelled_ = false;
};

// Leave downloaded or total empty to play a tool that does not know its sizes. The speed is fixed.
inline engines::YtDlpProgressEvent progressEvent(double percent, std::optional<qint64> downloaded,
                                                   std::optional<qint64> total,
                                                   engines::YtDlpDownloadStatus status =
                                                       engines::YtDlpDownloadStatus::downloading) {
  engines::YtDlpProgress progress;
  progress.progress = percent;
  progress.downloadedBytes = downloaded;
  progress.totalBytes = total;
  progress.speed = 1000.0;
  progress.status = status;
  return engines::YtDlpProgressUpdate{progress};
}

// The failure travels as an ordinary event of the stream. To make the stream itself break, throw
// from a step's before instead.
inline engines::YtDlpProgressEvent errorEvent(engines::YtDlpErrorType type, const QString& message,
                                                QVariantMap details = {}) {
  engines::YtDlpException error;
  error.type = type;
  error.message = message;
  error.details = std::move(details);
  return engines::YtDlpDownloadError{error};
}

class StartRunTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip or return in the base SetUp() leaves only that function, so it has to be checked
    // again here.
    if (IsSkipped()) return;
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(saveFolder_));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
    options.youtubeRecoveryDirectory = [this] { return tempDir().filePath(QStringLiteral("recovery")); };
    options.youtubeRecoveryDelay = [] { return std::chrono::milliseconds(0); };
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));

    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<OpenVaultAdmission>();
    // Retries keep their count but lose their pauses, here and in the run's own seam further down.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    deps.reachabilityProbeLimit = std::chrono::milliseconds(10);
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
    scripted_ = std::make_shared<ScriptedYtDlpEngine>();
    referers_ = std::make_shared<downloads::DownloadRefererHolder>();
  }

  void TearDown() override {
    branches_.reset();
    // Monitors still running hold the services; let them settle before the database goes.
    pumpUntilTrue([this] { return scripted_ == nullptr || scripted_->running == 0; }, std::chrono::seconds(5));
    repository_.reset();
    // Processes of the real engine are interrupted while the event loop can still be pumped, and
    // only then is the engine released.
    if (ytDlp_) awaitDone(ytDlp_->interruptAll());
    ytDlp_.reset();
    DownloadDataTest::TearDown();
  }

  // Services over the scripted engine (or the real one), with the test's clock and watchdogs.
  downloads::StartRunServices services(bool realEngine = false) {
    // The callbacks capture the fixture, so the services must not outlive it.
    downloads::StartRunServices s;
    s.repository = repository_;
    s.engine = realEngine ? downloads::YtDlpRunEngine::over(ytDlp_) : std::shared_ptr<downloads::YtDlpRunEngine>(scripted_);
    s.reports.reportFailure = [this](const downloads::DownloadEntity& download, downloads::DownloadErrorCode code,
                                     const QString& message, const QString& phase, const QVariantMap& metadata) {
      reports_.append({download, code, message, phase, metadata});
    };
    s.reports.progressSnapshot = [this](const downloads::ports::DownloadProgressSnapshot& snapshot) {
      snapshots_.append(snapshot);
    };
    s.reports.markLiveDownloadStarted = [this](qint64 id) -> QCoro::Task<bool> {
      liveStarts_.append(id);
      // Thrown inside a coroutine, so the exception is kept in the task and surfaces where the run
      // awaits it. The id is already recorded by then.
      if (throwOnLiveStart_) throw std::runtime_error("source execution unavailable");
      co_return true;
    };
    s.refererHolder = referers_;
    // The frozen clock applies to the real engine too: nowMs_ moves only when a test changes it.
    s.seams.nowMs = [this] { return nowMs_; };
    if (!realEngine) {
      s.seams.makeWatchdog = [this](std::chrono::seconds budget, downloads::PostProcessingWatchdog::Hooks hooks) {
        auto watchdog = std::make_unique<downloads::PostProcessingWatchdog>(
            budget, std::move(hooks), downloads::PostProcessingWatchdog::TickSource::external);
        // The run owns the watchdog; this is a plain pointer for ticking it by hand, valid only
        // while the run keeps it. The budget at the same index in budgets_ is the one it was made
        // with.
        watchdogs_.append(watchdog.get());
        budgets_.append(budget);
        return watchdog;
      };
    }
    s.seams.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    return s;
  }

  void useBranches(downloads::StartRunServices s) {
    branches_ = std::make_unique<downloads::EngineStartBranches>(std::move(s));
  }

  downloads::DecidedDownloadStart ytdlpStart(const QString& url, const QString& title = QStringLiteral("clip"),
                                             std::optional<QString> label = std::nullopt) {
    downloads::DecidedDownloadStart start;
    start.branch = downloads::StartBranch::ytdlp;
    downloads::RetryDownloadPlan plan;
    plan.socketTimeout = 5;
    // No retries by the tool itself, so one scripted or served failure is one failure of the run.
    // Tests that need retries raise this in the plan.
    plan.maxRetries = 0;
    plan.videoFormat = QStringLiteral("mp4");
    plan.requireProcessTreeContainment = true;
    start.plan = plan;
    start.record.downloadMethod = QStringLiteral("ytdlp");
    // Not the name the file ends up with: that is built from title and label, such as "clip
    // [720p].mp4".
    start.record.filename = QStringLiteral("placeholder.mp4");
    start.record.platform = QStringLiteral("generic");
    start.record.savePath = saveFolder_;
    start.record.title = title;
    start.record.url = url;
    start.record.qualityLabel = std::move(label);
    start.requireAudioStream = false;
    return start;
  }

  // A failed start is reported but does not stop the test, which goes on with a default entity.
  // Check the id where later steps depend on it.
  downloads::DownloadEntity startOk(downloads::DecidedDownloadStart start) {
    const core::Result<downloads::DownloadEntity> created = awaitResult(branches_->start(std::move(start)));
    EXPECT_TRUE(created.isSuccess()) << failureOf(created);
    return created.isSuccess() ? created.dataOrThrow() : downloads::DownloadEntity{};
  }

  // Polls the stored status, so it returns when the row says the run is over, which can be before
  // the workspace is gone. waitingForNetwork also ends the wait; queued does not and runs into the
  // limit.
  bool settled(qint64 id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    static const QStringList terminal{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled"),
                                      QStringLiteral("waitingForNetwork")};
    return pumpUntilTrue([&] { return terminal.contains(column(id, QStringLiteral("status"))); }, limit);
  }

  // Both conditions are needed. Between two attempts running is 0 while a script is still queued,
  // and during the last attempt the queue is empty while running is 1.
  bool scriptEnded() {
    return pumpUntilTrue([this] { return scripted_->running == 0 && scripted_->scripts.isEmpty(); },
                         std::chrono::seconds(10));
  }

  // The file is closed when the local goes out of scope, so its full size is on disk when the path
  // is returned.
  QString writeFile(const QString& name, qint64 size) {
    const QString path = QDir(saveFolder_).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'm'));
    return path;
  }

  // Filled by position in reportFailure, so the order of the fields matters.
  struct Report {
    downloads::DownloadEntity download;
    downloads::DownloadErrorCode code;
    QString message;
    QString phase;
    QVariantMap metadata;
  };

  QString saveFolder_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
  std::shared_ptr<ScriptedYtDlpEngine> scripted_;
  std::shared_ptr<downloads::DownloadRefererHolder> referers_;
  std::unique_ptr<downloads::EngineStartBranches> branches_;
  QList<Report> reports_;
  QList<downloads::ports::DownloadProgressSnapshot> snapshots_;
  QList<qint64> liveStarts_;
  // Makes the live-start callback fail after it has recorded the id.
  bool throwOnLiveStart_ = false;
  qint64 nowMs_ = 1000000;
  QList<downloads::PostProcessingWatchdog*> watchdogs_;
  QList<std::chrono::seconds> budgets_;
};

}  // namespace app::testing
