/*
 * Runs one new yt-dlp download from its first attempt to the last write on its database row. run()
 * builds a driver, which carries out attempts, and a settler, which writes the end; onEnd only
 * records how an attempt ended, and settle() then picks the settlement or a YouTube restart. A
 * restart changes the shared context through carryRestart, and the next request is built from it.
 * The database may close during any wait, so storeGone() is asked again before rows are touched.
 * committed_ marks that a terminal write has returned, after which a late error must not write
 * another.
 */
#include "features/downloads/run/download_progress_monitor.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/run/delivered_output.h"
#include "features/downloads/run/run_description_checks.h"
#include "features/downloads/run/youtube_restarts.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/downloads/run/ytdlp_run_plan.h"
#include "features/downloads/run/ytdlp_run_settler.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/domain/services/post_processing_budgets.h"
#include "features/downloads/domain/services/post_processing_watchdog.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_download_run.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/downloads/records/chapter_range.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cmath>

namespace app::downloads {

using core::appLogger;

namespace {

// The failure report's metadata: every text scrubbed of links, paths and secrets.
QVariant monitorScrubbedValue(const QVariant& value) {
  // Lists and maps are walked recursively, so a text nested in a map inside a list is scrubbed
  // too. Map keys are kept as they are, and numbers and booleans come back unchanged.
  switch (value.typeId()) {
    case QMetaType::QString: return reporting::scrubString(value.toString());
    case QMetaType::QStringList: {
      QStringList texts;
      for (const QString& text : value.toStringList()) texts.append(reporting::scrubString(text));
      return texts;
    }
    case QMetaType::QVariantList: {
      QVariantList items;
      for (const QVariant& item : value.toList()) items.append(monitorScrubbedValue(item));
      return items;
    }
    case QMetaType::QVariantMap: {
      QVariantMap map = value.toMap();
      // The map is a copy of what the variant holds, so the values can be replaced during the walk
      // without altering the caller's metadata.
      for (auto it = map.begin(); it != map.end(); ++it) it.value() = monitorScrubbedValue(it.value());
      return map;
    }
    default: return value;
  }
}

// A null pointer means that nobody tracks the database's life, and it then counts as present. Only
// a pointer to false means gone.
bool isGone(const std::shared_ptr<const bool>& liveness) { return liveness && !*liveness; }

}  // namespace

// ---- live start gate ----

LiveDownloadStartedSignalGate::LiveDownloadStartedSignalGate(bool armed, qint64 downloadId, Callback callback)
    : armed_(armed), downloadId_(downloadId), callback_(std::move(callback)) {}

// Tells the callback once that a live download has really begun. Either sign is enough: 0 bytes
// with progress 0.4 opens the gate, while 0 bytes with progress 0 does not. The result is true
// only for the observation that opened it.
QCoro::Task<bool> LiveDownloadStartedSignalGate::observe(qint64 downloadedBytes, double progress) {
  if (!armed_ || fired_ || (downloadedBytes <= 0 && progress <= 0)) co_return false;
  if (callback_) co_await callback_(downloadId_);
  // Set after the callback has finished, so a callback that throws leaves the gate unfired and a
  // later observation tries again.
  fired_ = true;
  co_return true;
}

// ---- per-attempt state ----

struct DownloadProgressMonitor::AttemptState {
  // How one attempt ended, as onEnd recorded it. runAttempt makes a new object for each attempt,
  // so a flag or error from a failed attempt cannot decide how its successor is settled.
  bool paused = false;
  bool cancelled = false;
  bool interrupted = false;
  bool liveStartupDeferred = false;
  // Kept as a copy because the event is gone by the time settle, decideRestart and carryRestart
  // read it. They must do so before the next runAttempt replaces this state.
  std::optional<engines::YtDlpException> lastError;
  std::optional<engines::YtDlpDownloadComplete> completion;
};

// id_ is read through the member context_, since the parameter has been moved from by then.
// Members are initialised in declaration order, so context_ has to be declared before id_.
DownloadProgressMonitor::DownloadProgressMonitor(std::shared_ptr<const StartRunServices> services,
                                                 std::shared_ptr<YtDlpRunContext> context,
                                                 std::shared_ptr<const bool> storeLiveness)
    : services_(std::move(services)),
      context_(std::move(context)),
      storeLiveness_(std::move(storeLiveness)),
      id_(context_->record.id),
      description_(std::make_shared<RunDescriptionOutcome>()) {}

// Defaulted here and not in the header, because destroying the attempt state needs the full
// AttemptState type, which is defined only in this source.
DownloadProgressMonitor::~DownloadProgressMonitor() = default;

QString DownloadProgressMonitor::formatSpeed(std::optional<double> speed) {
  // The negated comparison also catches NaN, which fails every ordering test, so an absent, zero,
  // negative or NaN speed reads "0 B/s". Further examples: 1536 gives "1.5 KB/s" and 1048576 gives
  // "1.0 MB/s"; larger speeds stay in MB/s.
  if (!speed || !(*speed > 0)) return QStringLiteral("0 B/s");
  if (*speed < 1024) return QStringLiteral("%1 B/s").arg(std::llround(*speed));
  if (*speed < 1048576) return QStringLiteral("%1 KB/s").arg(*speed / 1024, 0, 'f', 1);
  return QStringLiteral("%1 MB/s").arg(*speed / 1048576, 0, 'f', 1);
}

// Reduces an error to the code of its scrubbed vault form. Vault runs log and store this in place
// of the error's own text, which could name a file or a link.
QString DownloadProgressMonitor::scrubbed(const core::ExceptionPtr& error) const {
  return vault::scrubVaultError(error).code();
}

// ---- the run ----

QCoro::Task<> DownloadProgressMonitor::run() {
  // Holds the monitor until this coroutine ends. The settler and the restarts capture a plain this
  // and the driver's callbacks a weak pointer, so both depend on it. The monitor must already be
  // owned by a shared_ptr, or shared_from_this throws.
  const auto keepAlive = shared_from_this();
  const YtDlpRunContext& context = *context_;
  // The gate is armed only for plans that require process tree containment; for other plans
  // observe() returns false without calling back.
  liveGate_ = std::make_unique<LiveDownloadStartedSignalGate>(context.plan.requireProcessTreeContainment, id_,
                                                              services_->reports.markLiveDownloadStarted);
  allowCookieSnapshot_ = context.youtubeAttempt ? context.youtubeAttempt->allowCookieSnapshot() : true;
  // The driver comes first, because makeSettler copies driver_ into the settler and its callbacks.
  driver_ = makeDriver();
  settler_ = makeSettler();

  // The error is carried out of the handler in this variable because C++ does not allow co_await
  // inside a catch block, and the recovery below has to wait for the database.
  core::ExceptionPtr failure;
  try {
    co_await driver_->snapshotSaveFolder(context.savePath);
    YouTubeRestarts restarts = makeRestarts();
    YouTubeRestarts::Turns turns;
    // One turn is an attempt followed by its settlement. settle() returns a restart decision if
    // another attempt should follow, and an empty Ended if the run is over. restarts is captured
    // by reference, which holds because it lives in this frame until the loop has been awaited.
    turns.attempt = [this, &restarts]() -> QCoro::Task<YouTubeRestarts::Ended> {
      co_await runAttempt();
      co_return co_await settle(restarts);
    };
    turns.carry = [this](const YouTubeRestarts::Ended& ended) {
      carryRestart(ended.restart);
      return true;
    };
    turns.refused = [this](const YouTubeRestarts::Ended&) -> QCoro::Task<> {
      // The restart did not begin: the failure is the run's last word.
      if (storeGone()) co_return;
      // lastError is set whenever this is reached: settle() asks for a restart only in the branch
      // where the engine reported an error. It also skipped commonCleanup for the restart, so the
      // cleanup is done here.
      co_await settler_->settleFailure(*attempt_->lastError, firstFailure_);
      commonCleanup();
    };
    co_await restarts.loop(std::move(turns));
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  // Needed on both paths: an attempt that threw never reached the stop at the top of settle().
  stopWatchdog();
  // The row stays as it was for the next start's recovery.
  if (storeGone()) {
    appLogger.debug(QStringLiteral("[yt-dlp] The database of download #%1 went before its run ended").arg(id_));
    commonCleanup();
    co_return;
  }
  if (!failure) co_return;

  // The row has had its terminal write, so an error thrown afterwards is only logged. Going on
  // would let the abandoned-run path put a failure over a completion.
  if (committed_) {
    if (context.isVault) {
      appLogger.warning(QStringLiteral("[yt-dlp] Vault post-completion error after terminal commit: ") + scrubbed(failure));
    } else {
      appLogger.warning(QStringLiteral("⚠️ [yt-dlp] Post-completion error after terminal commit — keeping committed "
                                       "status: ") +
                        failure->toString());
    }
    commonCleanup();
    co_return;
  }
  // From here the run broke off without a terminal write. The reason goes into the facts, from
  // which the settler derives the text and code for the row; a vault run gives only the scrubbed
  // code.
  YtDlpRunEndFacts abandoned;
  if (context.isVault) {
    appLogger.error(QStringLiteral("[yt-dlp] Vault background monitoring failed: ") + scrubbed(failure));
    abandoned.abandonReason = scrubbed(failure);
  } else {
    appLogger.error(QStringLiteral("❌ [yt-dlp] Background monitoring failed"), failure);
    abandoned.abandonReason = core::readableMessage(failure);
  }
  // The last word on the row, only while it is still this run's (the rule a run from the stored
  // plan keeps): a row another owner took keeps what that owner wrote. Otherwise a failure here
  // must not leave the row active with nothing behind it; the text is the one a run from the
  // stored plan leaves on a row it abandoned.
  try {
    YtDlpAbandonedRow left;
    // attempt_ is still null if the error came before the first attempt, for example from
    // snapshotSaveFolder.
    left.leftToPauseOrShutdown = attempt_ && (attempt_->paused || attempt_->interrupted);
    left.heldByEngine = services_->engine && services_->engine->ownsDownloadWork(id_);
    const core::Result<DownloadEntity> current = co_await services_->repository->rows()->getDownloadById(id_);
    if (current.isSuccess()) left.status = current.dataOrThrow().status;
    // Asked again because the database may have closed while the row was being read.
    if (storeGone()) {
      commonCleanup();
      co_return;
    }
    if (YtDlpRunSettlements::settlesAbandoned(left)) {
      // Compared with the status just read and set in one statement: a pause, cancel or
      // completion that lands before the write keeps the row.
      const YtDlpRunSettlement settled = settler_->settlementOf(YtDlpRunEnd::endedUnexpectedly, std::move(abandoned));
      if (!co_await failTerminal(settled.message, settled.code, left.status)) {
        appLogger.info(QStringLiteral("[yt-dlp] Download #%1 changed before its failure was written; its row keeps "
                                      "its state")
                           .arg(id_));
      }
    } else {
      appLogger.info(QStringLiteral("[yt-dlp] Download #%1 is no longer its run's; its row keeps its state").arg(id_));
    }
  } catch (...) {
    appLogger.error(QStringLiteral("[yt-dlp] Could not record the failure of download #%1").arg(id_));
  }
  commonCleanup();
}

// Assembled anew on every call, because carryRestart changes the context's plan between attempts.
// A plan kept from the first attempt would still hold the media info that a restart dropped.
YtDlpRunPlan DownloadProgressMonitor::runPlan() const {
  const YtDlpRunContext& context = *context_;
  YtDlpRunPlan run;
  run.downloadId = id_;
  run.url = context.url;
  run.savePath = context.savePath;
  run.fileName = context.fileName;
  run.plan = context.plan;
  // The caller's cookies: never stored with the plan, never deleted here.
  run.plan.cookiesFile = context.cookiesFile;
  run.plan.cookiesFromBrowser = context.cookiesFromBrowser;
  run.qualityLabel = context.qualityLabel;
  run.sectionStartMs = context.record.sectionStartMs;
  run.sectionEndMs = context.record.sectionEndMs;
  run.requireAudioStream = context.requireAudioStream;
  run.isVault = context.isVault;
  return run;
}

// Turns the current context and the state of earlier attempts into the engine's request.
// runAttempt must have set attemptIndex_ before, and driver_ must exist, since both are read here.
engines::YtDlpDownloadRequest DownloadProgressMonitor::buildRequest() const {
  const YtDlpRunContext& context = *context_;
  const YtDlpRunPlan run = runPlan();
  engines::YtDlpDownloadRequest request = run.request();
  request.youtubeGvsPoToken = context.youtubeGvsPoToken;
  request.requireWebViewSnapshot = context.requireWebViewSnapshot;
  // Taken from the member and not from the context, as a restart that switches to another YouTube
  // attempt updates this value too.
  request.allowCookieSnapshot = allowCookieSnapshot_;
  request.youtubeRefreshFormat = context.youtubeRefreshFormat;
  // Passes on the folder the driver holds at this moment, so a repeated attempt can work with the
  // partial files of the one before.
  request.existingTempDir = driver_->workingFolder();
  // Tells that this download depends on a one-shot request, and stays true after the request
  // itself was taken. That is how a later attempt can notice that it is missing.
  request.adaptiveOneShotRequest = context.adaptiveOneShotRequest != nullptr;
  // Handed over once; a later attempt of the same download finds it gone and fails as such.
  if (context.adaptiveOneShotRequest) request.oneShotRequest = context.adaptiveOneShotRequest->takeForRelay();
  request.youtubeAttempt = context.youtubeAttempt;
  request.youtubeRecoveryChainId = context.youtubeRecoveryChainId;
  request.youtubeProcessAttemptIndex = attemptIndex_;
  request.youtubeHlsFallback = hlsFallbackUsed_;
  if (context.describedByRun) {
    RunDescriptionChecks::Dependencies checks;
    checks.rows = services_->repository->rows();
    checks.remember = services_->reports.rememberAnalysis;
    checks.keepDuplicate = context.keepDuplicate;
    // The same outcome object is given to the settler in makeSettler, so what the checks find
    // during the run is known when the run is settled.
    checks.outcome = description_;
    request.describeGate = run.describeGate(std::move(checks));
  }

  if (services_->refererHolder) {
    // Applied last, once the fields above are filled. The returned list is logged for runs outside
    // the vault only, as header names without their values.
    const QStringList withheld = services_->refererHolder->applyTo(request, context.refererScope);
    if (!withheld.isEmpty() && !context.isVault) {
      appLogger.debug(QStringLiteral("[yt-dlp] Headers kept to their origin are not sent for #%1: %2")
                          .arg(id_)
                          .arg(withheld.join(QStringLiteral(", "))));
    }
  }
  return request;
}

// Wires the driver to the database, the engine and the clocks. Callbacks that need only the
// repository, the id and the liveness flag copy those; the ones that need the monitor hold it
// weakly, because the monitor owns the driver and a strong pointer back would keep both alive
// forever.
std::shared_ptr<YtDlpRunDriver> DownloadProgressMonitor::makeDriver() {
  const std::shared_ptr<DownloadRepository> repository = services_->repository;
  const std::shared_ptr<YtDlpRunEngine> engine = services_->engine;
  const qint64 id = id_;
  YtDlpRunDriver::Engine engineSide = YtDlpRunDriver::engineOf(engine);

  std::weak_ptr<DownloadProgressMonitor> weak = weak_from_this();
  // Each step of the driver may come after a wait the database did not survive.
  const std::shared_ptr<const bool> stored = storeLiveness_;
  YtDlpRunDriver::Row row;
  row.storeWorkingFolder = [repository, id, stored](std::optional<QString> folder) -> QCoro::Task<> {
    if (isGone(stored)) co_return;
    // The result is dropped on purpose: a folder or progress value that could not be stored does
    // not stop the download.
    static_cast<void>(co_await repository->rows()->updateTempDirPath(id, std::move(folder)));
  };
  row.recordLive = [snapshot = services_->reports.progressSnapshot, id, stored](qint64 downloaded, qint64 total,
                                                                                qint64 speed) {
    if (snapshot && !isGone(stored)) snapshot(ports::DownloadProgressSnapshot{id, downloaded, total, speed});
  };
  row.writeProgress = [repository, id, stored](qint64 downloaded, qint64 speed, qint64 total) -> QCoro::Task<> {
    if (isGone(stored)) co_return;
    static_cast<void>(co_await repository->rows()->updateDownloadProgress(id, downloaded, speed, total));
  };
  row.moveIfCurrent = [repository, id, stored](QList<DownloadStatus> expected,
                                               DownloadStatus status) -> QCoro::Task<bool> {
    if (isGone(stored)) co_return false;
    const core::Result<bool> moved = co_await repository->rows()->transitionDownloadStatusIfCurrent(std::move(expected), id, status);
    // False covers three cases alike: the database is gone, the write failed, or the row was no
    // longer in one of the expected states. The driver may treat the move as done only on true.
    co_return moved.isSuccess() && moved.dataOrThrow();
  };
  row.readStatus = [repository, id, stored]() -> QCoro::Task<std::optional<DownloadStatus>> {
    if (isGone(stored)) co_return std::nullopt;
    const core::Result<DownloadEntity> current = co_await repository->rows()->getDownloadById(id);
    // An unreadable row gives no status, the same answer as a closed database, so the driver never
    // receives a made-up one.
    if (current.isFailure()) co_return std::nullopt;
    co_return current.dataOrThrow().status;
  };
  row.observeStart = [weak](qint64 downloaded, double progress) -> QCoro::Task<> {
    const auto self = weak.lock();
    if (self && self->liveGate_ && !self->storeGone()) co_await self->liveGate_->observe(downloaded, progress);
  };

  YtDlpRunDriver::Watch watch;
  watch.nowMs = services_->seams.nowMs;
  watch.makeWatchdog = services_->seams.makeWatchdog;
  watch.mediaOutputProgressAt = services_->seams.mediaOutputProgressAt;
  // Works out how long post-processing may take from the plan, the byte count and whether a
  // conversion was seen. The optional adjust hook has the last word. If the monitor is already
  // gone, the merge minimum is returned, as there is no plan left to judge by.
  watch.budget = [weak, adjust = services_->seams.adjustBudget](qint64 bytes, bool conversionSeen) {
    const auto self = weak.lock();
    if (!self) return PostProcessingBudgets::kMergeMinimum;
    const RetryDownloadPlan& plan = self->context_->plan;
    std::chrono::seconds budget =
        PostProcessingBudgets::attemptBudget(plan.extractAudio, bytes, conversionSeen, plan.recodeVideo,
                                             self->context_->qualityLabel, plan.maxVideoHeight,
                                             self->context_->durationSeconds);
    return adjust ? adjust(budget) : budget;
  };
  watch.onTimeout = [weak](std::chrono::seconds budget) {
    const auto self = weak.lock();
    if (!self) return;
    // Both hooks are needed: one names the encoder in use for this download, the other retires it.
    // With either missing, or no encoder named, the timeout is only logged here.
    if (self->services_->seams.mediaOutputEncoder && self->services_->seams.retireHardwareEncoder) {
      if (const std::optional<QString> encoder = self->services_->seams.mediaOutputEncoder(self->id_)) {
        self->services_->seams.retireHardwareEncoder(*encoder);
      }
    }
    appLogger.error(QStringLiteral("⏰ [FFmpeg] Post-processing timeout (%1) — killing process")
                        .arg(PostProcessingBudgets::formatDurationForLog(budget)));
  };
  return std::make_shared<YtDlpRunDriver>(id_, context_->isVault, std::move(engineSide), std::move(row),
                                          std::move(watch));
}

// Starts one attempt with clean state. The index is taken before the request is built, because
// buildRequest copies it: with nextAttemptIndex_ at 2, this attempt is number 2 and the following
// one gets 3.
QCoro::Task<> DownloadProgressMonitor::runAttempt() {
  attempt_ = std::make_unique<AttemptState>();
  attemptIndex_ = nextAttemptIndex_++;
  engines::YtDlpDownloadRequest request = buildRequest();
  std::weak_ptr<DownloadProgressMonitor> weak = weak_from_this();
  co_await driver_->runAttempt(std::move(request), [weak](engines::YtDlpProgressEvent event) -> QCoro::Task<bool> {
    const auto self = weak.lock();
    // Returning false ends the listening, which is also the answer when the monitor no longer
    // exists to record the event.
    if (!self) co_return false;
    self->onEnd(event);
    // After its completion the engine's stream only waits for the delivered files to reach the
    // disk; the row is settled now, and the working folder's removal waits for that flush itself.
    co_return !std::holds_alternative<engines::YtDlpDownloadComplete>(event);
  });
}

// Only records the end; the row is written later by settle(), once the driver has returned. Events
// that are none of these kinds, such as plain progress, fall through and change nothing. For a
// vault run neither the output path nor the error text is logged.
void DownloadProgressMonitor::onEnd(const engines::YtDlpProgressEvent& event) {
  const bool vault = context_->isVault;
  if (const auto* complete = std::get_if<engines::YtDlpDownloadComplete>(&event)) {
    onComplete(*complete);
    appLogger.info(vault ? QStringLiteral("[yt-dlp] Vault payload completed")
                         : QStringLiteral("✅ [yt-dlp] Completed: ") + complete->outputPath);
  } else if (const auto* error = std::get_if<engines::YtDlpDownloadError>(&event)) {
    if (vault) {
      appLogger.error(QStringLiteral("[yt-dlp] Vault engine error"));
    } else {
      appLogger.error(QStringLiteral("❌ [yt-dlp] Error: ") + error->error.message);
    }
    attempt_->lastError = error->error;
  } else if (std::holds_alternative<engines::YtDlpDownloadCancelled>(event)) {
    appLogger.warning(QStringLiteral("🛑 [yt-dlp] Cancelled"));
    attempt_->cancelled = true;
  } else if (std::holds_alternative<engines::YtDlpDownloadPaused>(event)) {
    appLogger.info(QStringLiteral("⏸️ [yt-dlp] Paused"));
    attempt_->paused = true;
  } else if (std::holds_alternative<engines::YtDlpDownloadInterrupted>(event)) {
    appLogger.warning(QStringLiteral("[yt-dlp] Interrupted by app shutdown"));
    attempt_->interrupted = true;
  } else if (std::holds_alternative<engines::YtDlpLiveStartupDeferred>(event)) {
    attempt_->liveStartupDeferred = true;
  }
}

void DownloadProgressMonitor::onComplete(const engines::YtDlpDownloadComplete& complete) { attempt_->completion = complete; }

void DownloadProgressMonitor::stopWatchdog() {
  // driver_ is null until run() has made it.
  if (driver_) driver_->stopWatchdog();
}

// Reports how a YouTube attempt went, and does nothing for other downloads. A completion wins over
// an error; an attempt with neither, such as a paused one, sends nothing.
void DownloadProgressMonitor::emitAttemptOutcome() {
  if (!context_->youtubeAttempt) return;
  const AttemptState& state = *attempt_;
  engines::YtDlpDataSource::YouTubeAttemptOutcome outcome;
  outcome.recoveryChainId = context_->youtubeRecoveryChainId;
  outcome.recoveryReason = recoveryReason_;
  outcome.processAttemptIndex = attemptIndex_;
  qint64 partial = driver_->maxDownloaded();
  if (state.lastError) {
    // The larger count wins. If the driver saw 4000000 bytes and the error's details name 5000000,
    // 5000000 is reported; without that detail the 0 leaves the driver's figure standing.
    partial = std::max(partial, ytDlpDetailNumber(state.lastError->details, engines::kYtDlpDetailPartialBytes).value_or(0));
  }
  outcome.partialBytes = partial;
  if (state.completion) {
    outcome.selectedFormatIdentity = state.completion->youtubeSelectedFormatIdentity;
    outcome.engineRevision = state.completion->youtubeEngineRevision;
    services_->engine->emitYouTubeAttemptOutcome(*context_->youtubeAttempt, true, outcome);
  } else if (state.lastError) {
    outcome.selectedFormatIdentity = ytDlpDetailTexts(state.lastError->details, engines::kYtDlpDetailSelectedFormatIdentity);
    outcome.engineRevision = ytDlpDetailText(state.lastError->details, engines::kYtDlpDetailEngineRevision);
    outcome.errorCode = state.lastError->effectiveDownloadErrorCode();
    services_->engine->emitYouTubeAttemptOutcome(*context_->youtubeAttempt, false, outcome);
  }
}

// ---- settlement ----

QCoro::Task<YouTubeRestarts::Ended> DownloadProgressMonitor::settle(YouTubeRestarts& restarts) {
  // Decides what an ended attempt means for the row. The order of the tests matters, since one
  // attempt can carry several marks: pause and shutdown come first, then a deferred live start,
  // the watchdog, completion, cancellation and finally errors.
  stopWatchdog();
  if (storeGone()) co_return YouTubeRestarts::Ended{};
  emitAttemptOutcome();
  const AttemptState& state = *attempt_;
  // The row is left untouched and commonCleanup is skipped, as a paused or interrupted download is
  // not over.
  if (state.paused || state.interrupted) co_return YouTubeRestarts::Ended{};
  if (state.liveStartupDeferred) {
    co_await settler_->settleDeferredLiveStart();
    commonCleanup();
    co_return YouTubeRestarts::Ended{};
  }
  // Tested before the engine's own end, because killing the process can make the engine report an
  // error or a cancellation as well. Audio extraction is exempt: its attempts are settled by what
  // the engine reported.
  if (driver_->attempt().watchdogFired && !context_->plan.extractAudio) {
    co_await settleTimeout();
  } else if (state.completion) {
    co_await settler_->settleCompletion(*state.completion, context_->sourceUrl.value_or(context_->url));
  } else if (state.cancelled) {
    co_await settler_->settleCancellation();
  } else if (!state.lastError) {
    // The stream stopped without any end event, so there is no error to pass on and the run is
    // settled as an unexpected end.
    co_await settler_->failAs(YtDlpRunEnd::endedUnexpectedly);
  } else {
    const YouTubeRestartDecision restart = co_await decideRestart(restarts);
    if (restart.kind != YouTubeRestartKind::none) {
      // Returns without commonCleanup, because the next attempt still uses the context. The
      // working folder and the driver go along for the restart.
      co_return YouTubeRestarts::Ended{restart, driver_->workingFolder(), driver_};
    }
    // Deciding on the restart may have waited, so the database is checked again before the failure
    // is written.
    if (storeGone()) co_return YouTubeRestarts::Ended{};
    co_await settler_->settleFailure(*attempt_->lastError, firstFailure_);
  }
  commonCleanup();
  co_return YouTubeRestarts::Ended{};
}

QCoro::Task<> DownloadProgressMonitor::settleTimeout() {
  const YtDlpRunDriver::Attempt& state = driver_->attempt();
  if (context_->plan.recodeVideo || state.conversionSeen) {
    appLogger.info(QStringLiteral("⏰ [FFmpeg] Recode exceeded %1.")
                       .arg(PostProcessingBudgets::formatDurationForLog(state.budget)));
  }
  // The extra log line above is for recodes alone; every timeout ends in the same settlement.
  co_await settler_->failAs(YtDlpRunEnd::postProcessingTimedOut);
}

// Gives the settler its view of the run and the callbacks through which it writes the row. Values
// that can change during the run, like the plan, working folder and quality label, are passed as
// functions, so the settler reads them when it settles and not as they were when it was made.
std::unique_ptr<YtDlpRunSettler> DownloadProgressMonitor::makeSettler() {
  const YtDlpRunContext& context = *context_;
  const std::shared_ptr<DownloadRepository> repository = services_->repository;
  const qint64 id = id_;
  YtDlpRunSettler::Run run;
  run.path = YtDlpRunPath::newDownload;
  run.downloadId = id;
  run.vault = context.isVault;
  run.driver = driver_;
  run.plan = [this] { return runPlan(); };
  run.integrity = services_->fileIntegrity;
  if (context.describedByRun) run.description = description_;
  run.workingFolder = [driver = driver_] { return driver->workingFolder(); };

  // The settler lives as long as this monitor, which its run keeps alive.
  YtDlpRunSettler::Row row;
  row.gone = [this] { return storeGone(); };
  row.clearWorkingFolder = [this, repository, id]() -> QCoro::Task<> {
    if (storeGone()) co_return;
    static_cast<void>(co_await repository->rows()->updateTempDirPath(id, std::nullopt));
  };
  // The status argument is ignored, so this failure is written without comparing the row's current
  // state. Only the abandoned path in run() makes the compared write.
  row.fail = [this](YtDlpRunSettlement settled, std::optional<DownloadStatus>) -> QCoro::Task<> {
    static_cast<void>(co_await failTerminal(settled.message, settled.code));
  };
  row.cancel = [this, repository, id]() -> QCoro::Task<bool> {
    const core::Result<void> written = co_await writeStoredTerminal(
        QStringLiteral("cancelDownload"),
        [repository, id] { return repository->rows()->updateDownloadStatus(id, DownloadStatus::cancelled); });
    // Set before the result is examined: even a cancellation that could not be recorded must not
    // be followed by a failure written from run().
    committed_ = true;
    if (written.isFailure()) {
      appLogger.warning(QStringLiteral("[yt-dlp] The cancellation of download #%1 could not be recorded").arg(id));
      co_return false;
    }
    co_return true;
  };
  row.complete = [this, repository, id](qint64 size, QString fileName) -> QCoro::Task<bool> {
    // The name is passed on only if it differs from the record's. With "a.mp4" in the record, a
    // delivered "a.mp4" gives no name and a delivered "a.mkv" gives the new one.
    const std::optional<QString> filename =
        fileName == context_->record.filename ? std::nullopt : std::optional<QString>(fileName);
    const core::Result<void> committed = co_await writeStoredTerminal(
        QStringLiteral("completeDownload"),
        [repository, id, size, filename] { return repository->lifecycle()->completeDownload(id, size, size, filename); });
    committed_ = true;
    if (committed.isFailure()) {
      appLogger.warning(QStringLiteral("[yt-dlp] The completion of download #%1 could not be recorded: %2")
                            .arg(id)
                            .arg(context_->isVault ? scrubbed(committed.exceptionOrNull())
                                                   : committed.exceptionOrNull()->toString()));
    }
    if (storeGone()) co_return false;
    // A completed link's sniffed context has served its purpose.
    if (services_->refererHolder) services_->refererHolder->remove(context_->url);
    co_return true;
  };
  row.qualityLabel = [this] { return context_->qualityLabel; };
  row.writeLabel = [repository, id](QString label) -> QCoro::Task<> {
    static_cast<void>(
        co_await repository->rows()->updateDownloadMetadata(id, std::nullopt, std::nullopt, std::nullopt, label));
  };
  row.discardWorkingFolder = [engine = services_->engine, id](QString folder) -> QCoro::Task<bool> {
    co_return co_await engine->discardTempDownload(id, folder);
  };
  row.withdraw = [repository, id]() -> QCoro::Task<core::Result<void>> {
    co_return co_await repository->ytDlpRuns().withdraw(id);
  };
  row.requeueDeferredLiveStart = [requeue = services_->reports.requeueDeferredLiveStart, id]() -> QCoro::Task<bool> {
    if (!requeue) co_return false;
    // Only an explicit true counts as requeued. A missing callback, an empty answer and false all
    // tell the settler that nobody took the download over.
    co_return (co_await requeue(id)) == std::optional<bool>(true);
  };
  row.nameAsFailedRead = [this, repository, id]() -> QCoro::Task<> {
    static_cast<void>(co_await repository->rows()->updateLocation(
        id, ExtractionFailureRecord::fileNameFor(context_->record.browserUrl()), context_->savePath));
  };
  row.report = [this](DownloadErrorCode code, const QString& message, const QVariantMap& details) {
    reportFailure(code, message, details);
  };
  return std::make_unique<YtDlpRunSettler>(std::move(run), std::move(row));
}

// The seams capture this directly, which holds because the returned object lives in the frame of
// run(), and run() keeps the monitor alive.
YouTubeRestarts DownloadProgressMonitor::makeRestarts() {
  const std::shared_ptr<DownloadRepository> repository = services_->repository;
  const std::shared_ptr<YtDlpRunEngine> engine = services_->engine;
  const qint64 id = id_;
  YouTubeRestarts::Seams seams;
  seams.gone = [this] { return storeGone(); };
  seams.partialBytesIn = [engine](QString folder) { return engine->partialBytesInDirectory(std::move(folder)); };
  seams.discardWorkingFolder = [engine, id](QString folder) { return engine->discardTempDownload(id, std::move(folder)); };
  seams.clearWorkingFolder = [this, repository, id]() -> QCoro::Task<> {
    if (storeGone()) co_return;
    static_cast<void>(co_await repository->rows()->updateTempDirPath(id, std::nullopt));
  };
  return YouTubeRestarts(id, context_->isVault, std::move(seams));
}

QCoro::Task<YouTubeRestartDecision> DownloadProgressMonitor::decideRestart(YouTubeRestarts& restarts) {
  const YtDlpRunContext& context = *context_;
  // Without a YouTube attempt there is nothing to restart; the default decision is of kind none,
  // and settle() goes on to write the failure.
  if (!context.youtubeAttempt) co_return YouTubeRestartDecision{};
  YouTubeRestarts::FailedAttempt failed{*attempt_->lastError, driver_->workingFolder(), driver_->maxDownloaded(), {}, {}};
  // The counters tell the rules what this chain has already used up, so that refreshes and the HLS
  // fallback can be limited across attempts.
  failed.chain.refreshesUsed = locatorRefreshesUsed_;
  failed.chain.hlsFallbackUsed = hlsFallbackUsed_;
  failed.run.hasOneShotRequest = context.adaptiveOneShotRequest != nullptr;
  failed.run.policy = context.youtubePolicy;
  failed.run.attempt = context.youtubeAttempt;
  // A path made only of blanks counts as no login, the same as no path at all.
  failed.run.hasLogin = context.cookiesFile && !context.cookiesFile->trimmed().isEmpty();
  // Without a setting to ask, lower HLS quality is allowed.
  failed.run.allowLowerHlsQuality = services_->qualityFallbackEnabled ? services_->qualityFallbackEnabled() : true;
  failed.run.requireWebViewSnapshot = context.requireWebViewSnapshot;
  co_return co_await restarts.decide(failed);
}

// Puts a decided restart into the shared state that the next buildRequest reads. It has to run
// while attempt_ is still the failed attempt, since an authentication switch saves that attempt's
// error.
void DownloadProgressMonitor::carryRestart(const YouTubeRestartDecision& decision) {
  YtDlpRunContext& context = *context_;
  switch (decision.kind) {
    case YouTubeRestartKind::none: return;
    case YouTubeRestartKind::locatorRefresh:
      // Counts the refresh that is about to happen: a decision made with 0 used leaves 1 here,
      // which decideRestart hands to the rules next time.
      locatorRefreshesUsed_ = decision.refreshesUsed + 1;
      // Drops the media info resolved earlier, so that the next attempt does not reuse the
      // locators that just failed.
      context.plan.resolvedMediaInfoJson.reset();
      break;
    case YouTubeRestartKind::hlsFallback:
      context.youtubeAttempt = decision.nextAttempt;
      allowCookieSnapshot_ = decision.nextAttempt->allowCookieSnapshot();
      context.plan.resolvedMediaInfoJson.reset();
      hlsFallbackUsed_ = true;
      break;
    case YouTubeRestartKind::authSwitch:
      context.youtubeAttempt = decision.nextAttempt;
      allowCookieSnapshot_ = decision.nextAttempt->allowCookieSnapshot();
      // Only the first error is kept over repeated switches. The settler receives it beside the
      // last one, so the failure that started the chain is not lost.
      if (!firstFailure_) firstFailure_ = *attempt_->lastError;
      break;
  }
  // Read by emitAttemptOutcome after the next attempt, which then reports why it was started.
  recoveryReason_ = recoveryReasonOf(decision.kind);
}

void DownloadProgressMonitor::reportFailure(DownloadErrorCode code, const QString& message, const QVariantMap& details) {
  try {
    if (!services_->reports.reportFailure) return;
    const YtDlpRunContext& context = *context_;
    // Starts from the error's details, so the entries inserted below replace details of the same
    // name. The version is the exception: one already present is kept.
    QVariantMap metadata = details;
    metadata.insert(QStringLiteral("download_method"), storedTag(context.record.engine));
    // This build runs the distribution's yt-dlp.
    metadata.insert(QStringLiteral("yt_dlp_channel"), QStringLiteral("debian"));
    if (!metadata.contains(QString::fromLatin1(engines::kYtDlpDetailVersion))) {
      // The version comes from the hook if it gives one, then from the engine, and otherwise reads
      // "unknown".
      std::optional<QString> version = services_->seams.ytDlpVersion ? services_->seams.ytDlpVersion() : std::nullopt;
      if (!version && services_->engine) version = services_->engine->ytDlpVersion();
      metadata.insert(QString::fromLatin1(engines::kYtDlpDetailVersion), version.value_or(QStringLiteral("unknown")));
    }
    metadata.insert(QStringLiteral("quality_label"), context.record.qualityLabel.value_or(QString()));
    metadata.insert(QStringLiteral("platform"), context.record.platform);
    metadata.insert(QStringLiteral("local_cookies_file_present"), context.cookiesFile.has_value());
    metadata.insert(QStringLiteral("local_cookies_from_browser"), context.cookiesFromBrowser.value_or(QString()));
    metadata.insert(QStringLiteral("fallback_chain_cursor"), 0);
    metadata.insert(QStringLiteral("fallback_chain_length"), context.cookiesFromBrowserFallbackChain.size());
    metadata.insert(QStringLiteral("cookie_retry_attempted"), false);
    metadata.insert(QStringLiteral("app_retry_count"), 0);
    metadata.insert(QStringLiteral("terminal_error_code"), name(code));
    metadata.insert(QStringLiteral("effective_error_code"), name(code));
    metadata.insert(QStringLiteral("attempt_index"), 0);
    if (const auto status = FailureTextFacts::httpStatusCode(message)) metadata.insert(QStringLiteral("http_status_code"), *status);
    if (const auto protocol = FailureTextFacts::formatProtocol(message)) metadata.insert(QStringLiteral("format_protocol"), *protocol);
    // Nothing that names the user, a file or a signed link leaves the device.
    const QVariantMap scrubbedMetadata = monitorScrubbedValue(metadata).toMap();
    // A copy is changed, because the context's record must keep its real link, folder and file
    // name for the settlement.
    DownloadEntity download = context.record;
    DownloadEntityChanges changes;
    changes.url = reporting::scrubString(download.url);
    changes.savePath = QString();
    changes.filename = QString();
    download = download.copyWith(changes);
    services_->reports.reportFailure(download, code, reporting::scrubString(name(code) + QLatin1Char(':') + message),
                                     QStringLiteral("download"), scrubbedMetadata);
  } catch (...) {
    // The report is best effort.
  }
}

// Writes the failure on the row. With onlyFrom given, the write happens only if the row still has
// that status. True means that the failure was recorded; false means the database was gone, the
// write failed, or the row had changed.
QCoro::Task<bool> DownloadProgressMonitor::failTerminal(QString message, std::optional<DownloadErrorCode> code,
                                                        std::optional<DownloadStatus> onlyFrom) {
  if (storeGone()) co_return false;
  message = boundedFailureText(message);
  // Whether the compared write found the row as it was read; an unchecked write always does.
  auto stillAsRead = std::make_shared<bool>(true);
  // stillAsRead is shared with the writing closure, which is moved into the write helper and so
  // cannot hand its finding back through a local.
  const core::Result<void> written = co_await writeStoredTerminal(
      QStringLiteral("failDownload"),
      [repository = services_->repository, id = id_, message, code, onlyFrom,
       stillAsRead]() -> QCoro::Task<core::Result<void>> {
        if (!onlyFrom) co_return co_await repository->lifecycle()->failDownload(id, message, code);
        const core::Result<bool> compared =
            co_await repository->lifecycle()->failDownloadIfStatus(id, *onlyFrom, message, code);
        // A failed statement is passed on as a failure. A row that had merely changed is not one:
        // the write reports success and stillAsRead becomes false, so the two cases stay apart.
        if (compared.isFailure()) co_return core::Result<void>::failure(compared.exceptionOrNull());
        *stillAsRead = compared.dataOrThrow();
        co_return core::Result<void>::success();
      });
  // Also set when the write failed, so that an error thrown later does not lead run() to a second
  // terminal write. The early return for a closed database leaves it unset.
  committed_ = true;
  if (written.isFailure()) {
    appLogger.warning(QStringLiteral("[yt-dlp] The failure of download #%1 could not be recorded").arg(id_));
    co_return false;
  }
  co_return *stillAsRead;
}

// Wraps a terminal write so that the liveness check is part of the write itself and is repeated on
// each try. Checking once before the call would miss a database that closes between two tries.
QCoro::Task<core::Result<void>> DownloadProgressMonitor::writeStoredTerminal(
    QString label, std::function<QCoro::Task<core::Result<void>>()> write) {
  // A busy database is tried again after a wait; one that went during it gets no statement.
  auto stored = [liveness = storeLiveness_, write = std::move(write)]() -> QCoro::Task<core::Result<void>> {
    if (isGone(liveness)) {
      // A closed database is returned as a failure result and not thrown, so callers handle it
      // like any other write that did not succeed.
      co_return core::Result<void>::failure(std::make_shared<database::StateError>(QStringLiteral("database_closed")));
    }
    co_return co_await write();
  };
  co_return co_await writeTerminal(*services_, std::move(label), std::move(stored));
}

// Ends the context's claim on the one-shot request and forgets the cookies path. If an error
// follows the cleanup in settle(), run() calls this again, so both steps have to bear being
// repeated.
void DownloadProgressMonitor::commonCleanup() {
  if (context_->adaptiveOneShotRequest) context_->adaptiveOneShotRequest->discard();
  // This branch never owns a cookies file: the caller's file is never deleted here.
  context_->cookiesFileToDelete.reset();
}

}  // namespace app::downloads
