/*
 * Runs a stored download again through yt-dlp until its row is settled. `launch` starts `run` and
 * a `monitor` for it; `runChain` repeats `runFrom` for as long as a YouTube restart is earned, and
 * `carryRestart` turns one process's end into the next one's inputs. The driver's events reach
 * `onEvent`, which leads to the settler or to a restart noted on the run. `monitor` settles a row
 * that was left running, and `stopAll` interrupts the engine until the monitors have returned. The
 * coroutines share the owner's lifetime token and the database's flag, and check them after waits.
 */
#include "features/downloads/run/ytdlp_retry_runs.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/run/delivered_output.h"
#include "features/downloads/run/youtube_restarts.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/downloads/run/ytdlp_run_plan.h"
#include "features/downloads/run/ytdlp_run_settler.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/domain/services/post_processing_budgets.h"
#include "features/downloads/domain/services/post_processing_watchdog.h"
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"
#include "features/downloads/run/download_progress_monitor.h"
#include "features/downloads/records/chapter_range.h"
#include "features/engines/public/youtube/youtube_failure_phase.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"
#include "features/media_output/public/run/media_output_progress.h"
#include "features/settings/public/data/proxy_credentials.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace app::downloads {

using core::appLogger;
using core::Result;

namespace {

using repository_shared::isYouTubeUrl;

}  // namespace

// What one run of the chain hands to the next, apart from the input. The defaults describe a
// chain's first run; `carryRestart` builds a fresh set for each restart, so a field it does not
// copy falls back to its default.
struct YtDlpRetryRuns::Options {
  bool allowCookieFallback = true;
  bool allowCookieSnapshot = true;
  bool allowLocatorRefresh = true;
  std::optional<engines::YouTubeAttempt> youtubeAttempt;
  std::optional<engines::YouTubeAttemptPolicy> youtubePolicy;
  bool youtubeHlsFallback = false;
  // Where this run's process stands in the chain: 0 on a first start, one more for each restart. A
  // stored receipt can raise it in `setUpYouTube`.
  qint64 youtubeProcessAttemptIndex = 0;
  // Set on restarts of a YouTube chain. Besides naming the chain, its presence tells
  // `setUpYouTube` that this is a continuation, so the folder's receipt is not looked for again.
  std::optional<QString> youtubeRecoveryChainId;
  // A restart continues the run that took it.
  std::optional<YtDlpRunDriver::SaveFolderSnapshot> saveFolder;
  RunDescriptionAnswers describeAnswers;
  // What the chain's attempt before an authentication switch met, which its failure shows.
  std::optional<engines::YtDlpException> firstFailure;
};

// The state of one engine process. `runFrom` fills it step by step, and the driver's callbacks
// reach it through weak pointers, since the run owns the driver. It outlives its process for as
// long as `runChain` needs it to carry a restart.
struct YtDlpRetryRuns::Run {
  YtdlpRetryRunInput input;
  Options options;
  bool isVault = false;
  bool isYouTube = false;
  // True when the working folder already holds media-output state. `setUpYouTube` then resolves no
  // YouTube policy and looks for no receipt.
  bool hasMediaCheckpoint = false;
  std::optional<QString> recoveryChainId;
  qint64 processAttemptIndex = 0;
  // The engine process: its folder, its progress and its post-processing watchdog.
  std::shared_ptr<YtDlpRunDriver> driver;
  DownloadEntity record;
  std::optional<qint64> height;
  std::optional<qint64> durationSeconds;
  // False when the row's quality label says the download is video only, so that a result without
  // sound is not held against it.
  bool requireAudioStream = true;
  // Set once a failure or a cancellation has been settled, and handed to a later cancellation so
  // that the settler knows the row already has its end.
  bool terminalFailureRecorded = false;
  // YouTube attempts: the policy, the workspace's receipt, the chain's bookkeeping and the
  // restart the run asks for after its last event.
  std::optional<engines::YouTubeAttemptPolicy> policy;
  // Kept when it belongs to this download and its last attempt holds checkpoints; otherwise empty,
  // and the run starts a recovery chain of its own.
  std::optional<engines::YouTubeRecoveryReceipt> receipt;
  QString recoveryReason;
  qint64 locatorRefreshesUsed = 0;
  bool locatorRefreshAllowed = false;
  std::optional<engines::YouTubeAttempt> attempt;
  // Filled by `asksForRestart` while the process is still closing, and read by `runChain` after it
  // has closed. Empty means that the chain ends with this run.
  std::optional<YouTubeRestartDecision> restart;
  // The failure behind `restart`. An authentication switch passes it on as the chain's
  // `firstFailure`.
  std::optional<engines::YtDlpException> restartFailure;
  // Signals a live-watched download's start once.
  std::unique_ptr<LiveDownloadStartedSignalGate> liveGate;
  // A run that describes its media: what the checks made of the description.
  std::shared_ptr<RunDescriptionOutcome> description;
  // The settlement it shares with a new download's first run, and the row as its failure or its
  // completion last read it.
  std::unique_ptr<YtDlpRunSettler> settler;
  std::optional<DownloadEntity> current;

  const std::optional<RetryDownloadPlan>& plan() const { return input.plan; }
  qint64 id() const { return input.downloadId; }
  // The folder the driver reported comes first, then the one the run was given. An empty string
  // counts as no folder in both, so callers get either a usable path or nullopt.
  std::optional<QString> workingFolder() const {
    if (const std::optional<QString>& reported = driver->workingFolder(); reported && !reported->isEmpty()) {
      return reported;
    }
    if (input.workingFolder && !input.workingFolder->isEmpty()) return input.workingFolder;
    return std::nullopt;
  }
  // Includes the bytes that lay in the working folder before the process started, because
  // `runFrom` seeds the driver's maximum with them.
  qint64 highestDownloaded() const { return driver->maxDownloaded(); }
  bool timedOut() const { return driver->attempt().watchdogFired; }
  qint64 watchdogBudgetSeconds() const { return driver->attempt().budget.count(); }
  void stopWatchdog() { driver->stopWatchdog(); }
};

// ---- public entry ----

YtDlpRetryRuns::YtDlpRetryRuns(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      storeLiveness_(deps_.localDataSource ? deps_.localDataSource->databaseLiveness() : nullptr) {}

YtDlpRetryRuns::~YtDlpRetryRuns() = default;

// The chain runs inside `runCatching`, so its outcome comes back as a Result, from which `monitor`
// reads the error.
QCoro::Task<Result<void>> YtDlpRetryRuns::run(YtdlpRetryRunInput input, bool isVault, RunDescriptionAnswers answers) {
  Options options;
  options.describeAnswers = std::move(answers);
  // The closure is mutable because it moves its captured input and options into the chain; it can
  // therefore run once.
  auto body = [this, input = std::move(input), options = std::move(options), isVault]() mutable -> QCoro::Task<> {
    co_await runChain(std::move(input), std::move(options), isVault);
  };
  co_return co_await core::runCatching(std::move(body));
}

// Starts the run without waiting for it. The id is registered first because a QCoro task begins at
// once: a run that ended before its first wait would otherwise remove its entry before it was
// added, and `stopAll` would wait for it for good.
void YtDlpRetryRuns::launch(YtdlpRetryRunInput input, bool isVault, RunDescriptionAnswers answers) {
  const qint64 id = input.downloadId;
  runningMonitors_.insert(id, 0);
  QCoro::Task<Result<void>> running = run(std::move(input), isVault, std::move(answers));
  QCoro::Task<> monitoring = monitor(id, std::move(running), isVault);
  // Dropping the task object does not stop the coroutine: a QCoro task runs on detached, and
  // `monitor` owns the run's task from here.
  Q_UNUSED(monitoring);
}

qint64 YtDlpRetryRuns::postProcessingBudgetSeconds(bool extractAudio, qint64 bytes,
                                                   const std::optional<QString>& target, std::optional<qint64> height,
                                                   std::optional<qint64> durationSeconds) {
  return PostProcessingBudgets::resolvePostProcessingTimeout(extractAudio, bytes, target, height, durationSeconds)
      .count();
}

namespace {

// What a run checks after every wait: its owner (the repository) and the database under it. The
// database can go while the repository still lives (the container torn down, the application
// quitting); a run that finds it gone writes nothing more and leaves its row to the next start.
struct Survival {
  // Expires with the repository, whose members must not be touched after that.
  std::weak_ptr<int> owner;
  // Turns false when the database goes. A null pointer means there is no database to watch, and
  // then the owner alone decides.
  std::shared_ptr<const bool> store;
  bool gone() const { return owner.expired() || (store && !*store); }
};

}  // namespace

// ---- the run ----

QCoro::Task<> YtDlpRetryRuns::runChain(YtdlpRetryRunInput input, Options options, bool isVault) {
  const Survival alive{lifetime_, storeLiveness_};
  YouTubeRestarts restarts = makeRestarts(input.downloadId, isVault);
  // The run whose process ended last, and the inputs of the next one.
  std::shared_ptr<Run> last;
  YouTubeRestarts::Turns turns;
  // The captured references point into this coroutine's frame, which stays alive because
  // `runChain` awaits the loop to its end.
  turns.attempt = [this, &last, &input, &options, isVault, alive]() -> QCoro::Task<YouTubeRestarts::Ended> {
    // `input` is moved from here. That is sound because the loop asks for another attempt after
    // `carryRestart` has filled it again from the ended run's copy.
    last = co_await runFrom(std::move(input), options, isVault);
    // An empty Ended has no driver, which ends the loop. It is also the answer when the owner or
    // the database went, whatever restart the run had noted.
    if (alive.gone() || !last->restart) co_return YouTubeRestarts::Ended{};
    co_return YouTubeRestarts::Ended{*last->restart, last->workingFolder(), last->driver};
  };
  turns.carry = [&last, &input, &options](const YouTubeRestarts::Ended& ended) {
    return carryRestart(*last, ended, input, options);
  };
  co_await restarts.loop(std::move(turns));
}

// Prepares and runs one engine process. It returns the run on early ends too, such as a missing
// save folder; `restart` is still empty then, so the chain stops there.
QCoro::Task<std::shared_ptr<YtDlpRetryRuns::Run>> YtDlpRetryRuns::runFrom(YtdlpRetryRunInput input,
                                                                          const Options& options, bool isVault) {
  auto run = std::make_shared<Run>();
  run->input = std::move(input);
  run->options = options;
  const qint64 id = run->id();
  const QString savePath = run->input.savePath;
  // The repository may close during any wait (the application quitting, its process still
  // running); nothing of it is touched after a wait it did not survive.
  const Survival alive{lifetime_, storeLiveness_};

  run->isVault = isVault;
  run->isYouTube = isYouTubeUrl(run->input.url);
  run->driver = makeDriver(run);
  // Started from its link alone: this run reads the media and describes it before the transfer.
  if (run->plan() && run->plan()->describedByRun && !run->isVault) {
    // Made before the settler, which copies this pointer. The request's gate writes its findings
    // into the same object, and that is how the settler learns of them.
    run->description = std::make_shared<RunDescriptionOutcome>();
  }
  // Comes after the driver is made, because the settler takes its own pointer to it.
  run->settler = makeSettler(run);
  // Asked before `setUpYouTube`, which reads the answer to decide whether a policy and a receipt
  // matter at all.
  if (run->input.workingFolder && !run->input.workingFolder->isEmpty() && deps_.mediaCheckpointHasState) {
    run->hasMediaCheckpoint = co_await deps_.mediaCheckpointHasState(*run->input.workingFolder);
    if (alive.gone()) co_return run;
  }
  co_await setUpYouTube(run);
  if (alive.gone()) co_return run;

  const Result<QString> folder = co_await core::FileUtils::ensureDirectoryExists(savePath);
  if (alive.gone()) co_return run;
  if (folder.isFailure()) {
    const core::ExceptionPtr error = folder.exceptionOrNull();
    // A file-system error is an expected end and settles the row below. Any other error is thrown
    // again by `dataOrThrow` and leaves the chain, to be reported by `monitor`.
    if (!dynamic_cast<const core::FileSystemException*>(error.get())) folder.dataOrThrow();
    // The vault's line is scrubbed and leaves out the save path; the other names both. The same
    // split runs through the log lines of this class.
    if (run->isVault) {
      appLogger.warning(QStringLiteral("[DL-001 retry-folder] Vault staging unavailable for retry #%1: %2")
                            .arg(id)
                            .arg(reporting::scrubString(error->toString())));
    } else {
      appLogger.error(QStringLiteral("❌ [DL-001 retry-folder] Save folder unavailable for retry #%1: %2 at %3")
                          .arg(id)
                          .arg(error->toString(), savePath));
    }
    co_await run->settler->failAs(YtDlpRunEnd::saveFolderMissing);
    co_return run;
  }
  // An existing folder can still refuse writes. Testing it now gives the row a clear reason before
  // a process is started for nothing.
  const bool writable = co_await core::FileUtils::canWriteToDirectory(savePath);
  if (alive.gone()) co_return run;
  if (!writable) {
    if (run->isVault) {
      appLogger.warning(QStringLiteral("[DL-001 retry-folder] Vault staging is not writable for retry #%1").arg(id));
    } else {
      appLogger.error(
          QStringLiteral("❌ [DL-001 retry-folder] Save folder not writable for retry #%1 at %2").arg(id).arg(savePath));
    }
    co_await run->settler->failAs(YtDlpRunEnd::saveFolderNotWritable);
    co_return run;
  }

  // A restart keeps the snapshot of the chain's first run. A new one would take in whatever the
  // earlier process left in the save folder, as if it had been there before the download.
  if (options.saveFolder) {
    run->driver->setSaveFolderSnapshot(options.saveFolder);
  } else {
    co_await run->driver->snapshotSaveFolder(savePath);
    if (alive.gone()) co_return run;
  }
  if (run->input.workingFolder && !run->input.workingFolder->isEmpty()) {
    // Seeds the maximum with the bytes already on disk. With 2000 bytes kept and a failure before
    // the first progress event, the run still reports 2000 and not 0, which matters to the restart
    // rules.
    run->driver->setMaxDownloaded(engines::partialBytesInDirectory(*run->input.workingFolder));
    if (alive.gone()) co_return run;
  }
  // Read after the folder checks and before the request: the label, the duration and the browser
  // address of this row shape the plan and the post-processing budget.
  run->record = co_await deps_.requireDownload(id);
  if (alive.gone()) co_return run;
  run->driver->setBudgetBytesFloor(run->record.totalBytes);
  if (run->record.qualityLabel) {
    // The height stays empty when the label holds none that can be parsed, and the budget is then
    // worked out without it.
    if (const std::optional<int> parsed = QualityResolutionParser::parseHeight(*run->record.qualityLabel)) {
      run->height = *parsed;
    }
  }
  // A duration below 1 is treated as unknown, so the budget is not computed from a length of zero.
  if (run->record.duration && *run->record.duration >= 1) run->durationSeconds = run->record.duration;
  // The match ignores case: "1080p Video Only" gives false, while "1080p" or a missing label gives
  // true.
  run->requireAudioStream =
      !run->record.qualityLabel.value_or(QString()).toLower().contains(QLatin1String("video only"));
  // Needs the policy and the receipt from `setUpYouTube`, and must come before `requestFor`, which
  // copies the attempt into the request.
  planAttempt(*run);
  if (deps_.onLiveDownloadStarted) {
    run->liveGate = std::make_unique<LiveDownloadStartedSignalGate>(true, id, deps_.onLiveDownloadStarted);
  }

  engines::YtDlpDownloadRequest request = co_await requestFor(*run);
  if (alive.gone()) co_return run;
  // The event handler holds the run weakly, so that the run is not kept alive through its own
  // driver. An event that arrives after the run or its owner has gone is refused.
  std::weak_ptr<Run> weakRun = run;
  co_await run->driver->runAttempt(
      std::move(request),
      [this, weakRun, alive](engines::YtDlpProgressEvent event) -> QCoro::Task<bool> {
        const auto current = weakRun.lock();
        if (!current || alive.gone()) co_return false;
        co_return co_await onEvent(current, std::move(event));
      },
      [alive] { return !alive.gone(); });
  // The terminal events stop the watchdog themselves; this covers a process whose stream ended
  // without one of them.
  run->stopWatchdog();
  co_return run;
}

// Builds the plan from the run as it stands at the call. A run without a stored plan gets a
// default one, and the proxy address is the stored one, without a password looked up for the
// request.
YtDlpRunPlan YtDlpRetryRuns::runPlanOf(const Run& run) {
  YtDlpRunPlan runPlan;
  runPlan.downloadId = run.id();
  runPlan.url = run.input.url;
  runPlan.savePath = run.input.savePath;
  runPlan.fileName = run.input.fileName;
  runPlan.plan = run.plan().value_or(RetryDownloadPlan{});
  runPlan.qualityLabel = run.record.qualityLabel;
  runPlan.sectionStartMs = run.input.sectionStartMs;
  runPlan.sectionEndMs = run.input.sectionEndMs;
  runPlan.requireAudioStream = run.requireAudioStream;
  runPlan.isVault = run.isVault;
  // True when the file still bears the name a failed read gives it, worked out again here from the
  // row's browser address and compared with the input's name.
  runPlan.namedAsFailedRead = run.input.fileName == ExtractionFailureRecord::fileNameFor(run.record.browserUrl());
  return runPlan;
}

// Works on its own copy of the plan, so that a password added below goes into the request and not
// into the run, whose plan may be carried on or handed to the settler.
QCoro::Task<engines::YtDlpDownloadRequest> YtDlpRetryRuns::requestFor(const Run& run) {
  std::optional<RetryDownloadPlan> plan = run.plan();
  // The stored address lacks its password; it comes back from the credential store and travels
  // to the engine, which hands it to yt-dlp through the environment.
  if (plan && plan->proxyUrl && settings::proxyHasUser(*plan->proxyUrl) &&
      !settings::splitProxyPassword(*plan->proxyUrl).password && proxyPasswordLookup_) {
    // Reached when the proxy address has a user but no password and a lookup is set. If the store
    // has no answer, the request goes out with the address as it was stored.
    const std::optional<QString> password = co_await proxyPasswordLookup_(*plan->proxyUrl);
    if (password) plan = plan->withProxyPassword(*password);
  }
  YtDlpRunPlan runPlan = runPlanOf(run);
  if (plan) runPlan.plan = *plan;

  engines::YtDlpDownloadRequest request = runPlan.request();
  request.newHttpRecoveryCycle = run.input.newHttpRecoveryCycle;
  // Empty after an authentication switch, which starts without the old folder. For a locator
  // refresh or an HLS fallback it is the folder the previous process left.
  request.existingTempDir = run.input.workingFolder;
  request.requireWebViewSnapshot = false;
  request.allowCookieSnapshot = run.options.allowCookieSnapshot;
  // Attempt, chain id and process index go together: the same three are reported with the
  // attempt's outcome, which lets a result be matched to its process.
  request.youtubeAttempt = run.attempt;
  request.youtubeRecoveryChainId = run.recoveryChainId;
  request.youtubeProcessAttemptIndex = run.processAttemptIndex;
  request.youtubeHlsFallback = run.options.youtubeHlsFallback;

  if (run.description) {
    RunDescriptionChecks::Dependencies checks;
    checks.rows = deps_.rows;
    checks.remember = run.options.describeAnswers.remember;
    // The answers were given when the run was launched. `carryRestart` copies them, so the media's
    // description in a later process of the chain meets the same ones.
    checks.keepDuplicate = run.options.describeAnswers.keepDuplicate;
    checks.outcome = run.description;
    request.describeGate = runPlan.describeGate(std::move(checks));
  }

  if (run.input.requestContext) {
    const QStringList withheld = applyRequestContext(*run.input.requestContext, request);
    if (!withheld.isEmpty()) {
      appLogger.debug(QStringLiteral("[YtDlp retry] Headers kept to their origin are not sent for #%1: %2")
                          .arg(run.id())
                          .arg(withheld.join(QStringLiteral(", "))));
    }
  }
  co_return request;
}

// Handles the events that end the run or hand its row to somebody else; the rest, progress among
// them, pass through with true. Completion returns the settler's own answer, while a pause, an
// interruption and a deferred live start return false.
QCoro::Task<bool> YtDlpRetryRuns::onEvent(std::shared_ptr<Run> run, engines::YtDlpProgressEvent event) {
  const qint64 id = run->id();
  if (auto* complete = std::get_if<engines::YtDlpDownloadComplete>(&event)) {
    co_return co_await onComplete(run, std::move(*complete));
  }
  // Returns true even when the failure earned a restart: that is kept on the run and taken up by
  // `runChain` after the process has closed.
  if (auto* error = std::get_if<engines::YtDlpDownloadError>(&event)) {
    co_await onError(run, std::move(error->error));
    co_return true;
  }
  if (std::holds_alternative<engines::YtDlpDownloadCancelled>(event)) {
    co_await onCancelled(run);
    co_return true;
  }
  if (std::holds_alternative<engines::YtDlpDownloadPaused>(event) || std::holds_alternative<engines::YtDlpDownloadInterrupted>(event)) {
    run->stopWatchdog();
    // The pause or the shutdown owns the row; the run's settlement must leave it alone.
    pausedOrInterrupted_.insert(id);
    if (std::holds_alternative<engines::YtDlpDownloadPaused>(event)) {
      appLogger.info(QStringLiteral("⏸️ yt-dlp retry paused for #%1").arg(id));
    } else {
      appLogger.warning(QStringLiteral("yt-dlp retry interrupted by app shutdown for #%1").arg(id));
    }
    co_return false;
  }
  if (std::holds_alternative<engines::YtDlpLiveStartupDeferred>(event)) {
    // The watchdog is stopped before the settler waits, so a timeout cannot fire while the row is
    // being settled.
    run->stopWatchdog();
    co_await run->settler->settleDeferredLiveStart();
    co_return false;
  }
  co_return true;
}

// Wires the driver to the engine, the row and the post-processing watchdog. The callbacks hold the
// rows and the id by value and the run weakly: a strong pointer would form a circle, run to driver
// to callback and back, and neither would be freed.
std::shared_ptr<YtDlpRunDriver> YtDlpRetryRuns::makeDriver(const std::shared_ptr<Run>& run) {
  const std::shared_ptr<engines::YtDlpDataSource> engine = deps_.ytDlpDataSource;
  const std::shared_ptr<DownloadLocalDataSource> rows = deps_.localDataSource;
  const qint64 id = run->id();
  const std::weak_ptr<Run> weakRun = run;

  YtDlpRunDriver::Engine engineSide = YtDlpRunDriver::engineOf(engine);

  // Each step of the driver may come after a wait the database did not survive.
  const std::shared_ptr<const bool> stored = storeLiveness_;
  // Tests the database and not the owner: these callbacks hold the data source themselves and
  // touch no member of the repository.
  const auto gone = [stored] { return stored && !*stored; };
  YtDlpRunDriver::Row row;
  row.storeWorkingFolder = [rows, id, gone](std::optional<QString> folder) -> QCoro::Task<> {
    if (gone()) co_return;
    (co_await rows->fields().updateTempDirPath(id, std::move(folder))).dataOrThrow();
  };
  // Mind the order of the numbers: live counts come as downloaded, total, speed, while
  // `writeProgress` below gets downloaded, speed, total. They share one type, so a swap would
  // compile.
  row.recordLive = [registry = deps_.progressRegistry, id](qint64 downloaded, qint64 total, qint64 speed) {
    if (registry) registry->recordLive({id, downloaded, total, speed});
  };
  row.writeProgress = [rows, id, gone](qint64 downloaded, qint64 speed, qint64 total) -> QCoro::Task<> {
    if (gone()) co_return;
    (co_await rows->updateDownloadProgressWithTotal(id, downloaded, speed, total)).dataOrThrow();
  };
  // Moves the status when the row is still in one of the expected ones, and tells whether it did.
  // A pause or a cancel that came first therefore wins, and the driver learns of it from false.
  row.moveIfCurrent = [rows, id, gone](QList<DownloadStatus> expected, DownloadStatus status) -> QCoro::Task<bool> {
    if (gone()) co_return false;
    co_return (co_await rows->transitionDownloadStatusIfCurrent(std::move(expected), id, status)).dataOrThrow();
  };
  // nullopt stands for both a missing row and a database that has gone; the driver cannot tell
  // them apart here.
  row.readStatus = [rows, id, gone]() -> QCoro::Task<std::optional<DownloadStatus>> {
    if (gone()) co_return std::nullopt;
    const auto stored = (co_await rows->getDownloadById(id)).dataOrThrow();
    if (!stored) co_return std::nullopt;
    co_return DownloadMapper::toDomain(*stored).status;
  };
  // Passes the run's highest byte count in place of the one it is given, so the gate sees a number
  // that includes bytes kept from an earlier process.
  row.observeStart = [weakRun](qint64, double progress) -> QCoro::Task<> {
    const auto current = weakRun.lock();
    if (current && current->liveGate) co_await current->liveGate->observe(current->highestDownloaded(), progress);
  };

  YtDlpRunDriver::Watch watch;
  watch.mediaOutputProgressAt = [](qint64 downloadId) -> std::optional<QDateTime> {
    if (const auto record = media_output::MediaOutputProgress::instance().of(downloadId)) return record->at;
    return std::nullopt;
  };
  // Asked again with the current bytes, so the time allowed follows the size. If the run has gone,
  // the shortest merge budget stands in.
  watch.budget = [weakRun](qint64 bytes, bool conversionSeen) {
    const auto current = weakRun.lock();
    if (!current) return PostProcessingBudgets::kMergeMinimum;
    // A conversion that was actually seen counts as a target even when the plan asked for none.
    // With no `recodeVideo` the target is nullopt until then, and "output" afterwards.
    const std::optional<QString> target = conversionSeen
                                              ? std::optional<QString>(QStringLiteral("output"))
                                              : (current->plan() ? current->plan()->recodeVideo : std::nullopt);
    const bool extractAudio = current->plan() && current->plan()->extractAudio;
    return std::chrono::seconds(
        postProcessingBudgetSeconds(extractAudio, bytes, target, current->height, current->durationSeconds));
  };
  // If the timed-out job had recorded a hardware encoder, that encoder is retired on the shared
  // instance, so the effect reaches beyond this download.
  watch.onTimeout = [id](std::chrono::seconds) {
    if (const auto record = media_output::MediaOutputProgress::instance().of(id); record && record->encoder) {
      media_output::H264HardwareEncoder::instance().retire(*record->encoder);
    }
    appLogger.warning(QStringLiteral("⏰ [FFmpeg retry] Post-processing timeout — killing process for #%1").arg(id));
  };
  return std::make_shared<YtDlpRunDriver>(id, run->isVault, std::move(engineSide), std::move(row), std::move(watch));
}

// Reports the attempt's success first and settles afterwards, because `settleCompletion` takes
// `complete` by move and the outcome copies two of its fields.
QCoro::Task<bool> YtDlpRetryRuns::onComplete(std::shared_ptr<Run> run, engines::YtDlpDownloadComplete complete) {
  run->stopWatchdog();
  if (run->attempt) {
    engines::YtDlpDataSource::YouTubeAttemptOutcome outcome;
    outcome.recoveryChainId = run->recoveryChainId;
    outcome.recoveryReason = run->recoveryReason;
    outcome.processAttemptIndex = run->processAttemptIndex;
    outcome.partialBytes = run->highestDownloaded();
    outcome.selectedFormatIdentity = complete.youtubeSelectedFormatIdentity;
    outcome.engineRevision = complete.youtubeEngineRevision;
    deps_.ytDlpDataSource->emitYouTubeAttemptOutcome(*run->attempt, true, outcome);
  }
  co_return co_await run->settler->settleCompletion(std::move(complete), run->input.url);
}

// A restart is considered before anything is settled. If one is earned, the row keeps its active
// status, so that `begin` can claim it after the process has closed.
QCoro::Task<> YtDlpRetryRuns::onError(std::shared_ptr<Run> run, engines::YtDlpException failure) {
  // The repository may close while a step below waits; nothing of it is touched after that.
  const Survival alive{lifetime_, storeLiveness_};
  const qint64 id = run->id();
  run->stopWatchdog();
  const DownloadErrorCode code = failure.effectiveDownloadErrorCode();
  if (co_await asksForRestart(run, failure, code) || alive.gone()) co_return;

  // The settled code may differ from the raw one that the restart rules saw. The vault's line
  // shows this code in place of the message.
  const DownloadErrorCode settled = YtDlpRunDriver::settledFailureCode(failure);
  // Passes on what the chain met before an authentication switch, so that the settler can show
  // that reason. On other chains it is empty and this failure speaks for itself.
  if (co_await run->settler->settleFailure(failure, run->options.firstFailure)) run->terminalFailureRecorded = true;
  if (alive.gone()) co_return;
  if (run->timedOut()) {
    if (run->isVault) {
      appLogger.error(QStringLiteral("yt-dlp Vault retry failed for #%1 (post-process timeout)").arg(id));
    } else {
      appLogger.error(
          QStringLiteral("❌ yt-dlp retry failed for #%1 (post-process timeout): %2").arg(id).arg(failure.message));
    }
  } else if (run->isVault) {
    appLogger.error(QStringLiteral("yt-dlp Vault retry failed for #%1 (%2)").arg(id).arg(name(settled)));
  } else {
    appLogger.error(QStringLiteral("❌ yt-dlp retry failed for #%1: %2").arg(id).arg(failure.message));
  }
}

// The settler is told whether a failure was already recorded, and its answer updates the flag for
// a further cancellation.
QCoro::Task<> YtDlpRetryRuns::onCancelled(std::shared_ptr<Run> run) {
  run->stopWatchdog();
  if (co_await run->settler->settleCancellation(run->terminalFailureRecorded)) run->terminalFailureRecorded = true;
}

std::unique_ptr<YtDlpRunSettler> YtDlpRetryRuns::makeSettler(const std::shared_ptr<Run>& run) {
  const qint64 id = run->id();
  const std::shared_ptr<DownloadLocalDataSource> rows = deps_.localDataSource;
  const Survival alive{lifetime_, storeLiveness_};
  // The settler belongs to the run, and each step checks that the owner (and with it the run's
  // own run) is still there before it touches either.
  Run* const self = run.get();
  YtDlpRunSettler::Run settling;
  settling.path = YtDlpRunPath::retry;
  settling.downloadId = id;
  settling.vault = run->isVault;
  settling.driver = run->driver;
  // A function and not a finished plan, because the settler is made before the row is read: label,
  // audio rule and file name must be those of the moment of settling.
  settling.plan = [self] { return runPlanOf(*self); };
  settling.integrity = deps_.fileIntegrityService;
  settling.description = run->description;
  settling.workingFolder = [self] { return self->workingFolder(); };

  YtDlpRunSettler::Row row;
  // Tests both the owner and the database, unlike the driver's callbacks, since several hooks
  // below go through the owner's dependencies or the run.
  row.gone = [alive] { return alive.gone(); };
  row.clearWorkingFolder = [rows, id, alive]() -> QCoro::Task<> {
    if (alive.gone()) co_return;
    (co_await rows->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
  };
  row.fail = [rows, id, alive, vault = run->isVault](YtDlpRunSettlement settled,
                                                     std::optional<DownloadStatus> status) -> QCoro::Task<> {
    if (alive.gone()) co_return;
    (co_await rows->updateDownloadStatus(id, status.value_or(settled.status), settled.storedText(vault))).dataOrThrow();
  };
  row.cancel = [rows, id, alive]() -> QCoro::Task<bool> {
    if (alive.gone()) co_return false;
    (co_await rows->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
    appLogger.info(QStringLiteral("🚫 yt-dlp retry cancelled for #%1").arg(id));
    co_return true;
  };
  // Commit only while the row is still active; a row cancelled meanwhile loses the late file.
  row.complete = [this, self, id, alive](qint64 size, QString fileName) -> QCoro::Task<bool> {
    // Reads the row afresh and keeps it as `current`. The label, the naming and the clean-up hooks
    // below use that copy, so they work from the row as it was at completion.
    const DownloadEntity current = co_await deps_.requireDownload(id);
    if (alive.gone()) co_return false;
    self->current = current;
    // Passes a name when it changed: "clip.mp4" delivered for a row that already says "clip.mp4"
    // gives nullopt, while "clip.mkv" is passed on.
    const std::optional<QString> filename =
        fileName == current.filename ? std::nullopt : std::optional<QString>(fileName);
    co_return co_await deps_.completeIfActive(id, size, filename, current);
  };
  row.qualityLabel = [self]() -> std::optional<QString> {
    return self->current ? self->current->qualityLabel : std::nullopt;
  };
  // Runs after the completion was committed, so a failed label write is logged and goes no
  // further: the download stays completed.
  row.writeLabel = [rows, id](QString label) -> QCoro::Task<> {
    const Result<void> written =
        co_await rows->fields().updateDownloadMetadata(id, std::nullopt, std::nullopt, std::nullopt, label);
    if (written.isFailure()) {
      appLogger.debug(QStringLiteral("[Resolution] delivered label update failed after retry completion for #%1: %2")
                          .arg(id)
                          .arg(written.toString()));
    }
  };
  row.discardWorkingFolder = [engine = deps_.ytDlpDataSource, id](QString folder) -> QCoro::Task<bool> {
    co_return co_await engine->workspace().discardTempDownload(id, folder);
  };
  // This hook and the next stay empty when the owner supplied no counterpart, which the settler
  // can see by testing them.
  if (deps_.removeWithdrawn) {
    row.withdraw = [remove = deps_.removeWithdrawn, id] { return remove(id); };
  }
  if (deps_.onLiveStartupDeferred) {
    row.requeueDeferredLiveStart = [requeue = deps_.onLiveStartupDeferred, id] { return requeue(id); };
  }
  // Uses the row as last read, or the one from the start of the run if neither a failure nor a
  // completion has read it since.
  row.nameAsFailedRead = [rows, self, id]() -> QCoro::Task<> {
    const QString browserUrl = self->current ? self->current->browserUrl() : self->record.browserUrl();
    static_cast<void>(co_await rows->fields().updateLocation(id, ExtractionFailureRecord::fileNameFor(browserUrl),
                                                             self->input.savePath));
  };
  // Also refreshes `current`, on which the next hook relies for the status the row had before the
  // probe.
  row.waitsForNetwork = [this, self, id, alive](DownloadErrorCode code) -> QCoro::Task<bool> {
    const DownloadEntity current = co_await deps_.requireDownload(id);
    if (alive.gone()) co_return false;
    self->current = current;
    co_return co_await deps_.waitsForNetwork(code, current);
  };
  row.settledDuringProbe = [this, self, id](DownloadErrorCode code) -> QCoro::Task<bool> {
    // The status from before the probe goes along so that a change made while it ran can be told
    // apart. Without an earlier read it is nullopt.
    const std::optional<DownloadStatus> before =
        self->current ? std::optional<DownloadStatus>(self->current->status) : std::nullopt;
    co_return co_await deps_.settledDuringProbe(id, code, before);
  };
  row.afterCompletion = [this, self, id]() -> QCoro::Task<> {
    // The browser's secrets are deleted once the download is complete, since a retry may still
    // need them until then. The intent id comes from the row read at completion.
    co_await deps_.deleteBrowserSecrets(self->current ? self->current->browserIntentId : std::nullopt, id);
    if (self->isVault) {
      appLogger.info(QStringLiteral("yt-dlp Vault retry completed for #%1").arg(id));
    } else {
      appLogger.info(QStringLiteral("✅ yt-dlp retry completed for #%1").arg(id));
    }
  };
  return std::make_unique<YtDlpRunSettler>(std::move(settling), std::move(row));
}

// ---- YouTube attempts ----

QCoro::Task<> YtDlpRetryRuns::setUpYouTube(std::shared_ptr<Run> run) {
  // A restart brings its policy along in the options, so the chain keeps to one; a first run
  // resolves it from the engine. With a media checkpoint there is none, and `planAttempt` then
  // makes no attempt of its own.
  const Options& options = run->options;
  if (!run->hasMediaCheckpoint) {
    if (options.youtubePolicy) {
      run->policy = options.youtubePolicy;
    } else if (run->isYouTube) {
      run->policy = co_await deps_.ytDlpDataSource->resolveYouTubeAttemptPolicy();
    }
  }
  const std::optional<QString> given =
      run->input.workingFolder && !run->input.workingFolder->isEmpty() ? run->input.workingFolder : std::nullopt;
  bool checkpointed = false;
  // Looked for on a chain's first run alone: a restart already has its chain id. The folder must
  // be named, and a run with a media checkpoint skips the search.
  if (!run->hasMediaCheckpoint && run->isYouTube && !options.youtubeRecoveryChainId && given) {
    checkpointed = co_await engines::YouTubeRecoveryCheckpoint::hasCheckpoint(*given);
  }
  if (checkpointed) {
    std::optional<engines::YouTubeRecoveryReceipt> receipt = co_await engines::YouTubeRecoveryReceipt::read(*given);
    // The receipt must name this download and its last attempt must hold checkpoints. Otherwise it
    // is ignored, and a new chain id is made below.
    if (receipt && receipt->operationId() == run->id() && !receipt->attempts().constLast().checkpoints().isEmpty()) {
      run->receipt = std::move(receipt);
    }
  }

  // The order counts: a running chain's id comes first, then the one a stored receipt holds, and a
  // new one last. A run for another site gets none.
  if (options.youtubeRecoveryChainId) {
    run->recoveryChainId = options.youtubeRecoveryChainId;
  } else if (run->receipt) {
    run->recoveryChainId = run->receipt->recoveryChainId();
  } else if (run->isYouTube) {
    run->recoveryChainId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  run->processAttemptIndex = options.youtubeProcessAttemptIndex;
  if (run->receipt) {
    // Counts on from the receipt: with 0 in the options and 2 as the receipt's last index, this
    // process is 3. A higher index from the options stands.
    run->processAttemptIndex =
        std::max(run->processAttemptIndex, run->receipt->attempts().constLast().processAttemptIndex() + 1);
  }

  // The order of these tests matters. An HLS fallback also has a chain id and a folder and would
  // pass for a locator refresh if it were not caught first. An authentication switch has the id
  // but no folder, so it falls through to the third test.
  if (options.youtubeHlsFallback) {
    run->recoveryReason = QStringLiteral("hls_fallback");
  } else if (run->receipt || (options.youtubeRecoveryChainId && given)) {
    run->recoveryReason = QStringLiteral("locator_refresh");
  } else if (options.youtubeAttempt && options.youtubeAttempt->attemptIndex() == 1) {
    run->recoveryReason = QStringLiteral("auth_switch");
  } else {
    run->recoveryReason = QStringLiteral("initial");
  }

  const QString mode = run->receipt ? run->receipt->attempts().constLast().authMode() : QString();
  run->locatorRefreshesUsed = run->receipt ? run->receipt->locatorRefreshesUsedForAuthMode(mode) : 0;
  // Needs the options to allow it, no HLS fallback under way and, where a receipt exists, its
  // consent for the mode of its last attempt.
  run->locatorRefreshAllowed = options.allowLocatorRefresh && !options.youtubeHlsFallback &&
                               (!run->receipt || run->receipt->canRefreshLocatorForAuthMode(mode));
}

// Chooses the attempt for this process. One that a restart brought is used as it is; without a
// policy there is none. Otherwise the receipt's last mode decides between continuing and starting
// anew.
void YtDlpRetryRuns::planAttempt(Run& run) const {
  run.attempt = run.options.youtubeAttempt;
  if (run.attempt || !run.policy) return;
  std::optional<engines::YouTubeAuthMode> mode;
  // A mode that cannot be parsed leaves `mode` empty, and the run then plans an initial attempt as
  // if there were no receipt.
  if (run.receipt) mode = engines::tryParseYouTubeAuthMode(run.receipt->attempts().constLast().authMode());
  if (run.options.youtubeHlsFallback && mode) {
    const bool allowLower = deps_.isQualityFallbackEnabled ? deps_.isQualityFallbackEnabled() : true;
    run.attempt = run.policy->hlsFallbackAttempt(allowLower, *mode, false);
  } else if (!mode) {
    run.attempt = run.policy->initialAttempt(false, run.plan() ? run.plan()->youtubeAvailability : std::nullopt);
  } else {
    run.attempt = run.policy->recoveryAttempt(*mode, false);
  }
}

// Reports the failed attempt, then asks the rules for a restart. True means that it is noted on
// the run and the row is still unsettled; on false the caller must settle the failure.
QCoro::Task<bool> YtDlpRetryRuns::asksForRestart(std::shared_ptr<Run> run, const engines::YtDlpException& failure,
                                                 DownloadErrorCode code) {
  const QVariantMap& details = failure.details;
  const qint64 detailPartial = ytDlpDetailNumber(details, engines::kYtDlpDetailPartialBytes).value_or(0);
  // The outcome is reported whether or not a restart follows, so each process with an attempt
  // leaves its own record.
  if (run->attempt) {
    engines::YtDlpDataSource::YouTubeAttemptOutcome outcome;
    outcome.recoveryChainId = run->recoveryChainId;
    outcome.recoveryReason = run->recoveryReason;
    outcome.processAttemptIndex = run->processAttemptIndex;
    // With 1500 bytes counted by the run and 1800 in the failure's details, 1800 is reported. A
    // detail that is missing counts as 0.
    outcome.partialBytes = std::max(run->highestDownloaded(), detailPartial);
    outcome.selectedFormatIdentity = ytDlpDetailTexts(details, engines::kYtDlpDetailSelectedFormatIdentity);
    outcome.engineRevision = ytDlpDetailText(details, engines::kYtDlpDetailEngineRevision);
    outcome.errorCode = code;
    deps_.ytDlpDataSource->emitYouTubeAttemptOutcome(*run->attempt, false, outcome);
  }
  if (!run->isYouTube) co_return false;

  // The two empty braces are the chain and the run, which are filled in below.
  YouTubeRestarts::FailedAttempt failed{failure, run->workingFolder(), run->highestDownloaded(), {}, {}};
  failed.chain.refreshesUsed = run->locatorRefreshesUsed;
  failed.chain.refreshAllowed = run->locatorRefreshAllowed;
  failed.chain.hlsFallbackUsed = run->options.youtubeHlsFallback;
  failed.chain.authSwitchAllowed = run->options.allowCookieFallback;
  failed.run.policy = run->policy;
  failed.run.attempt = run->attempt;
  // A cookies path made of spaces counts as no login, since it is trimmed before the test.
  failed.run.hasLogin = run->plan() && run->plan()->cookiesFile && !run->plan()->cookiesFile->trimmed().isEmpty();
  // Without a setting to ask, a lower HLS quality is allowed; `planAttempt` uses the same default.
  failed.run.allowLowerHlsQuality = deps_.isQualityFallbackEnabled ? deps_.isQualityFallbackEnabled() : true;
  // The restart waits for the process to close; the row is claimed for it then.
  const YouTubeRestartDecision decision = co_await makeRestarts(run->id(), run->isVault).decide(std::move(failed));
  if (decision.kind == YouTubeRestartKind::none) co_return false;
  run->restart = decision;
  run->restartFailure = failure;
  co_return true;
}

// Builds a fresh helper with the same seams for the loop and for each decision. Sharing one is not
// needed, as what a chain must remember lives in the options and the run.
YouTubeRestarts YtDlpRetryRuns::makeRestarts(qint64 id, bool isVault) const {
  const std::shared_ptr<DownloadLocalDataSource> rows = deps_.localDataSource;
  const Survival alive{lifetime_, storeLiveness_};
  YouTubeRestarts::Seams seams;
  seams.gone = [alive] { return alive.gone(); };
  seams.partialBytesIn = [](QString folder) -> QCoro::Task<qint64> { co_return engines::partialBytesInDirectory(folder); };
  seams.discardWorkingFolder = [engine = deps_.ytDlpDataSource, id](QString folder) -> QCoro::Task<bool> {
    co_return co_await engine->workspace().discardTempDownload(id, folder);
  };
  seams.clearWorkingFolder = [rows, id, alive]() -> QCoro::Task<> {
    if (alive.gone()) co_return;
    (co_await rows->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
  };
  return YouTubeRestarts(id, isVault, std::move(seams));
}

// Turns an ended run and its restart into the next run's input and options. It checks what the
// restart needs first, so a refusal leaves `options` unchanged.
bool YtDlpRetryRuns::carryRestart(const Run& run, const YouTubeRestarts::Ended& ended, YtdlpRetryRunInput& input,
                                  Options& options) {
  const std::optional<QString>& folder = ended.workingFolder;
  const YouTubeRestartDecision& decision = ended.restart;
  // A refresh needs the folder it will resume from. The HLS fallback also needs a policy, the old
  // attempt and the next one. An authentication switch needs a plan, from which cookies may be
  // taken, and the next attempt, but no folder.
  const bool ready = [&] {
    switch (decision.kind) {
      case YouTubeRestartKind::none: return false;
      case YouTubeRestartKind::locatorRefresh: return folder.has_value();
      case YouTubeRestartKind::hlsFallback: return run.policy && run.attempt && folder && decision.nextAttempt;
      case YouTubeRestartKind::authSwitch: return run.plan() && decision.nextAttempt;
    }
    return false;
  }();
  if (!ready) return false;

  // A restart counts its own process attempts on from this one.
  input = run.input;
  Options next;
  next.youtubePolicy = run.policy;
  next.youtubeRecoveryChainId = run.recoveryChainId;
  // A process with index 0 that earns a restart is followed by one with index 1, whichever kind of
  // restart it is.
  next.youtubeProcessAttemptIndex = run.processAttemptIndex + 1;
  next.allowCookieSnapshot = run.options.allowCookieSnapshot;
  next.saveFolder = run.driver->saveFolderSnapshot();
  next.describeAnswers = run.options.describeAnswers;
  // Carried through every kind, so a failure kept at a switch is still there if the switched mode
  // goes on to earn a further restart.
  next.firstFailure = run.options.firstFailure;
  const auto withoutResolvedInfo =
      [](const std::optional<RetryDownloadPlan>& plan) -> std::optional<RetryDownloadPlan> {
    if (!plan) return plan;
    BrowserPlanOverrides overrides;
    overrides.resolvedMediaInfoJson = std::nullopt;
    return plan->copyWithBrowserOverrides(overrides);
  };

  switch (decision.kind) {
    case YouTubeRestartKind::none: return false;
    case YouTubeRestartKind::locatorRefresh:
      // Keeps the folder, so that the new process goes on from the partial files in it.
      input.workingFolder = folder;
      input.plan = withoutResolvedInfo(run.plan());
      next.allowCookieFallback = run.options.allowCookieFallback;
      next.allowLocatorRefresh = true;
      // The same attempt again: mode and route stay as they were, which is what sets a refresh
      // apart from the other two kinds.
      next.youtubeAttempt = run.attempt;
      break;
    case YouTubeRestartKind::hlsFallback:
      input.workingFolder = folder;
      input.plan = withoutResolvedInfo(run.plan());
      // Neither a cookie fallback nor a locator refresh may follow, so the chain does not go back
      // to a step it has already left behind.
      next.allowCookieFallback = false;
      next.allowLocatorRefresh = false;
      next.youtubeAttempt = decision.nextAttempt;
      next.youtubeHlsFallback = true;
      break;
    case YouTubeRestartKind::authSwitch: {
      const bool authenticated = decision.nextAttempt->authMode() == engines::YouTubeAuthMode::authenticated;
      // `begin` discards the old folder after this. Left in the input, it would come back as the
      // run's working folder until the driver reported a new one.
      input.workingFolder = std::nullopt;
      // A switch to the authenticated mode keeps the plan and its cookies. A switch away removes
      // them, and the line on snapshots below keeps them from coming back by that way.
      input.plan = authenticated ? run.plan() : std::optional<RetryDownloadPlan>(run.plan()->withoutCookies());
      // One switch per chain: with this false, the rules are told that another is not allowed.
      next.allowCookieFallback = false;
      next.allowCookieSnapshot = authenticated;
      next.allowLocatorRefresh = true;
      next.youtubeAttempt = decision.nextAttempt;
      // The user sees why the first attempt failed, not the switched one's reason (the settler's
      // rule, as on a first start).
      if (!next.firstFailure) next.firstFailure = run.restartFailure;
      break;
    }
  }
  options = std::move(next);
  return true;
}

// ---- the monitor ----

QCoro::Task<> YtDlpRetryRuns::monitor(qint64 id, QCoro::Task<Result<void>> run, bool isVault) {
  // Waits for the run, logs its error and has a row that is still running settled. This happens
  // after a normal end as well, where `settleAbandoned` finds nothing left to do.
  const Survival alive{lifetime_, storeLiveness_};
  core::ExceptionPtr error;
  try {
    const Result<void> outcome = co_await std::move(run);
    error = outcome.exceptionOrNull();
  } catch (...) {
    // An exception thrown past the Result is turned into the same kind of error, so both ways of
    // failing meet in one place.
    error = core::exceptionFromCurrent();
  }
  // Tests the owner alone. With the database gone but the owner alive, the error is still logged
  // and the entry below is still removed, which `stopAll` depends on.
  if (alive.owner.expired()) co_return;
  if (error) {
    if (isVault) {
      appLogger.warning(
          QStringLiteral("Vault yt-dlp retry monitor failed: %1").arg(reporting::scrubString(error->toString())));
    } else {
      appLogger.warning(QStringLiteral("yt-dlp retry monitoring failed: %1").arg(error->toString()));
    }
  }
  core::ExceptionPtr settleFailure;
  if (!alive.gone()) {
    try {
      co_await settleAbandoned(id, isVault, error);
    } catch (...) {
      // Kept and not logged at once, because the owner may have gone during the wait and is
      // checked first.
      settleFailure = core::exceptionFromCurrent();
    }
  }
  if (alive.owner.expired()) co_return;
  if (settleFailure) {
    appLogger.warning(QStringLiteral("yt-dlp retry settle failed for #%1: %2").arg(id).arg(settleFailure->toString()));
  }
  // Comes last, after the settling, so that `stopAll` does not return while this monitor is still
  // writing to the row.
  runningMonitors_.remove(id, 0);
}

QCoro::Task<> YtDlpRetryRuns::stopAll() {
  // Holds the engine itself for the length of the loop, so that the waits below do not depend on
  // the owner for it.
  const std::shared_ptr<engines::YtDlpDataSource> engine = deps_.ytDlpDataSource;
  if (!engine) co_return;
  const std::weak_ptr<int> alive = lifetime_;
  // An interrupted run ends with its process and leaves its row for the next start; a run that
  // was still being prepared gets its process later, so the interruption repeats until every
  // monitor has returned. Only the retries' own runs are stopped: runs the engine has for others
  // (new downloads) are theirs to end.
  QElapsedTimer sinceInterrupt;
  while (!runningMonitors_.isEmpty()) {
    // The timer is invalid on the first pass, so the first interruption goes out at once. After
    // that it repeats when more than 1000 ms have passed, while the loop looks for returned
    // monitors about every 20 ms.
    if (!sinceInterrupt.isValid() || sinceInterrupt.hasExpired(1000)) {
      // A copy of the keys, because monitors may return and remove their entries while an
      // interruption is awaited.
      const QList<qint64> ids = runningMonitors_.uniqueKeys();
      for (const qint64 id : ids) {
        co_await engine->interruptByDownloadId(id);
        if (alive.expired()) co_return;
      }
      sinceInterrupt.start();
    }
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(std::chrono::milliseconds(20));
    // Gives the event loop its turn; without this wait the monitors could not advance, and the
    // loop would not end.
    co_await qCoro(tick).waitForTimeout();
    if (alive.expired()) co_return;
  }
}

// Settles a row whose run ended without doing so. A row that is finished, paused, left to a
// shutdown or still worked on by the engine is weighed by `settlesAbandoned` and may be left as it
// is.
QCoro::Task<> YtDlpRetryRuns::settleAbandoned(qint64 id, bool isVault, core::ExceptionPtr error) {
  YtDlpRunEndFacts facts;
  facts.vault = isVault;
  if (error) facts.abandonReason = core::readableMessage(error);
  const YtDlpRunSettlement settlement =
      YtDlpRunSettlements::of(YtDlpRunEnd::endedUnexpectedly, YtDlpRunPath::retry, facts);
  // The code stands in for a failure that has none of its own, so the network question and the log
  // line have something to go by.
  const DownloadErrorCode code = settlement.code.value_or(DownloadErrorCode::unknown);
  // The repository may close while this settles (the application quitting): nothing of it is
  // touched after a wait it did not survive.
  const Survival alive{lifetime_, storeLiveness_};
  const std::shared_ptr<DownloadLocalDataSource> source = deps_.localDataSource;
  const std::optional<database::Download> stored = (co_await source->getDownloadById(id)).dataOrThrow();
  const std::optional<DownloadEntity> row =
      stored ? std::optional<DownloadEntity>(DownloadMapper::toDomain(*stored)) : std::nullopt;
  if (alive.gone()) co_return;
  // Asked before the facts are gathered, because it waits: a pause mark or the engine's hold read
  // earlier could be out of date by the time they are used.
  const bool waits = co_await deps_.waitsForNetwork(code, row);
  if (alive.gone()) co_return;
  YtDlpAbandonedRow left;
  if (row) left.status = row->status;
  // Taking the mark out also clears it, so a pause of this run does not keep a later run of the
  // same download from being settled.
  left.leftToPauseOrShutdown = pausedOrInterrupted_.remove(id);
  left.heldByEngine = deps_.ytDlpDataSource && deps_.ytDlpDataSource->ownsDownloadWork(id);
  if (!YtDlpRunSettlements::settlesAbandoned(left)) co_return;
  DownloadStatus settled = settlement.status;
  // Changes the status alone: a row that waits for the network still stores the text of the
  // unexpected end.
  if (waits) settled = DownloadStatus::waitingForNetwork;
  // Compared and set: a pause or a cancel that lands meanwhile keeps the row.
  const bool moved = (co_await source->transitionDownloadStatusIfCurrent(YtDlpRunSettlements::runningStatuses(), id,
                                                                         settled, settlement.storedText(isVault)))
                         .dataOrThrow();
  // Logged when the row really moved. If another change came first, the transition returns false
  // and there is nothing to report.
  if (moved && !alive.gone()) {
    appLogger.warning(QStringLiteral("yt-dlp retry for #%1 ended without a terminal status (%2); row settled")
                          .arg(id)
                          .arg(name(code)));
  }
}

}  // namespace app::downloads
