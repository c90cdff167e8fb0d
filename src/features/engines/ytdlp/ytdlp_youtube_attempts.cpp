// The YouTube half of the yt-dlp engine: attempts planned by the attempt policy, the HTTP recovery
// around them, and what each attempt leaves in its workspace for the next one (identity sidecar,
// checkpoint copies, recovery receipt, promotion journal).

#include "core/backend/engine_kill_switches.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"
#include "features/engines/ytdlp/ytdlp_kept_reads.h"
#include "features/engines/ytdlp/ytdlp_run_delivery.h"
#include "features/engines/ytdlp/ytdlp_run_state.h"
#include "features/engines/ytdlp/ytdlp_tools.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/engines/ytdlp/ytdlp_youtube_attempts.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

namespace app::engines {
namespace {

// Runs yt-dlp downloads of YouTube links as a chain of attempts whose workspace can be picked up
// again after a failure. downloadThroughRecovery hands a set of callbacks to YouTubeHttpRecovery,
// which launches processes through launchAttempt and turns to otherAuthenticationAttempt for the
// opposite login mode. For a single attempt, prepareAttempt picks the plan, restores protected
// partials and edits the request, and it must run first because recordFailedAttempt and
// readDeliveredFormats dereference the run->youtube state it stores. recordFailedAttempt then
// checks what the process left and saves a new checkpoint and receipt entry, which a later
// prepareAttempt with the same download id and chain id reads back.
constexpr char kAttemptSourceKey[] = "source";
// Both guard names are stored under the "source" key of the failure details. recordFailedAttempt
// also reads this one back to decide whether to restore, so the value written and the value
// compared must stay the same constant.
constexpr char kAttemptIdentityGuard[] = "youtube_recovery_identity_guard";
constexpr char kAttemptProgressGuard[] = "youtube_recovery_progress_guard";

QString hlsRefusal() {
  return QStringLiteral(
      "Automatic lower-quality fallback is disabled. The retained YouTube partial was not replaced by HLS.");
}

// Blank text counts as absent, so a cookie field holding only spaces does not stop the exporter
// from being asked.
bool attemptHasText(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// Gives the height of the tallest video stream, or nullopt when no format has both a video codec
// and a height. With an audio-only format and videos of 720 and 1080 the result is 1080.
std::optional<qint64> largestVideoHeight(const YouTubeDownloadIdentity& identity) {
  std::optional<qint64> height;
  for (const YouTubeSelectedFormatIdentity& format : identity.formats()) {
    if (format.videoCodec == QLatin1String("none") || !format.height) continue;
    if (!height || *format.height > *height) height = format.height;
  }
  return height;
}

}  // namespace

// The recovery_ initializer reads options_, so options_ has to be declared before it in the class.
// A switch supplied in the options replaces the global one; otherwise the lambda asks
// EngineKillSwitches again on each call, so a change of the switch is seen without rebuilding this
// object.
YtDlpYouTubeAttempts::YtDlpYouTubeAttempts(const YtDlpDataSource::Options& options, YtDlpTools& tools,
                                           YtDlpKeptReads& keptReads, YtDlpWorkspace& workspace, LaunchAttempt launch)
    : options_(options),
      tools_(tools),
      keptReads_(keptReads),
      workspace_(workspace),
      launch_(std::move(launch)),
      recovery_(std::make_unique<YouTubeHttpRecovery>(options_.youtubeRecoveryDirectory, options_.youtubeRecoveryDelay,
                                                      options_.unprovenPartialRestartOff
                                                          ? options_.unprovenPartialRestartOff
                                                          : YouTubeHttpRecovery::EngineSwitch([] { return backend::EngineKillSwitches::unprovenPartialRestartOff(); }))) {}

// Defined here because unique_ptr can delete only a complete type, and this file has the full
// YouTubeHttpRecovery.
YtDlpYouTubeAttempts::~YtDlpYouTubeAttempts() = default;

// --- policy and outcomes --------------------------------------------------------------------

bool YtDlpYouTubeAttempts::isYouTubeLink(const QString& url) const {
  // A supplied predicate decides alone; platform detection is not consulted as a second opinion.
  if (options_.isYouTubeLink) return options_.isYouTubeLink(url);
  return core::PlatformDetector::detectPlatform(url) == core::VideoPlatform::youtube;
}

bool YtDlpDataSource::shouldUseHttpChunkingForUrl(const QString& url) { return usesHttpChunking(url); }

// Identifies the engine in outcomes, failure details and receipt entries. Without a known version
// it reads "yt-dlp:unknown:no-pot".
QString YtDlpYouTubeAttempts::engineRevision() const {
  return QStringLiteral("yt-dlp:%1:no-pot").arg(tools_.ytDlpVersion().value_or(QStringLiteral("unknown")));
}

// Prefers the policy from the supplied loader. A loader that is not set, returns nothing or throws
// leads to the built-in policy for the same version, so callers get a policy in each of these
// cases.
QCoro::Task<YouTubeAttemptPolicy> YtDlpYouTubeAttempts::resolvePolicy() {
  QCoro::Task<void> resolving = tools_.resolve();
  // The tools are resolved before the version is read, since the policy is chosen by that version.
  co_await std::move(resolving);
  const QString version = tools_.ytDlpVersion().value_or(QStringLiteral("unknown"));
  if (options_.loadYouTubePolicy) {
    try {
      QCoro::Task<std::optional<YouTubeAttemptPolicy>> loading = options_.loadYouTubePolicy(version);
      std::optional<YouTubeAttemptPolicy> remote = co_await std::move(loading);
      if (remote) co_return *remote;
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[YouTube policy] Remote policy unavailable; using the built-in policy"),
                              core::exceptionFromCurrent());
    }
  }
  co_return YouTubeAttemptPolicy::builtin(version);
}

// Reports one attempt to the log and, if a tracker is set, to analytics. An engine revision
// carried by the outcome wins over the current one.
void YtDlpYouTubeAttempts::emitOutcome(const YouTubeAttempt& attempt, bool success, const Outcome& outcome) {
  QVariantMap properties{
      {QStringLiteral("success"), success},
      {QStringLiteral("auth_mode"), name(attempt.authMode())},
      {QStringLiteral("attempt_index"), attempt.attemptIndex()},
      {QStringLiteral("transport"), name(attempt.transport())},
      {QStringLiteral("policy_revision"), attempt.policyRevision()},
      {QStringLiteral("policy_source"), storedText(attempt.policySource())},
      {QStringLiteral("execution_key"), attempt.executionKey()},
      {QStringLiteral("recovery_reason"), outcome.recoveryReason},
      {QStringLiteral("process_attempt_index"), outcome.processAttemptIndex},
      {QStringLiteral("partial_bytes"), outcome.partialBytes},
      {QStringLiteral("selected_format_identity"), outcome.selectedFormatIdentity.join(QLatin1Char('+'))},
      {QStringLiteral("engine_revision"), outcome.engineRevision.value_or(engineRevision())},
  };
  // The chain id and the error code are left out when absent rather than sent as empty values.
  if (outcome.recoveryChainId) properties.insert(QStringLiteral("recovery_chain_id"), *outcome.recoveryChainId);
  if (outcome.errorCode) properties.insert(QStringLiteral("error_code"), name(*outcome.errorCode));
  core::appLogger.info(QStringLiteral("[YouTube attempt] %1 %2 attempt=%3 process=%4 reason=%5%6")
                           .arg(success ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                                name(attempt.authMode()))
                           .arg(attempt.attemptIndex())
                           .arg(outcome.processAttemptIndex)
                           .arg(outcome.recoveryReason,
                                outcome.errorCode ? QStringLiteral(" code=") + name(*outcome.errorCode) : QString()));
  // A tracker that throws costs one debug line; the exception must not reach the download that is
  // being reported.
  if (options_.trackEvent) {
    try {
      options_.trackEvent(QStringLiteral("youtube_download_attempt"), properties);
    } catch (...) {
      core::appLogger.debug(QStringLiteral("[YouTube attempt] analytics event not sent"));
    }
  }
}

// --- the recovery around the attempts ---------------------------------------------------------

bool YtDlpYouTubeAttempts::usesRecovery(const YtDlpDownloadRequest& request) const {
  // Adaptive one-shot requests and requests that skip the download go without the recovery, as do
  // links that are not YouTube.
  if (!isYouTubeLink(request.url) || request.adaptiveOneShotRequest || request.skipDownload) return false;
  // A folder that already holds media checkpoint state also stays outside this recovery. A request
  // without a folder passes.
  return !(request.existingTempDir && hasMediaCheckpointState(*request.existingTempDir));
}

QCoro::AsyncGenerator<YtDlpProgressEvent> YtDlpYouTubeAttempts::downloadThroughRecovery(YtDlpDownloadRequest request,
                                                                                        TempDirCallback onTempDir) {
  const qint64 downloadId = request.downloadId;
  // The chain id has to be settled before the request becomes const below. prepareAttempt ignores
  // an invalid id, and the attempt would then have no identity sidecar and no receipt, leaving
  // nothing to resume from.
  if (!request.youtubeRecoveryChainId || !youtube_values::isValidRecoveryChainId(*request.youtubeRecoveryChainId)) {
    request.youtubeRecoveryChainId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  // The callbacks below and the coroutines they start share this one immutable request. The
  // argument is moved from here on, so later code reads through shared.
  const auto shared = std::make_shared<const YtDlpDownloadRequest>(std::move(request));
  const auto callback = std::make_shared<TempDirCallback>(std::move(onTempDir));
  // Starting from the existing folder keeps the caller from being told about a folder it supplied
  // itself, and gives the cancel branch below a folder to discard even if no new one is reported.
  const auto lastFolder = std::make_shared<QString>(shared->existingTempDir.value_or(QString()));
  // Drops a discard mark left under this id by an earlier run, for example one whose generator was
  // abandoned before its final cleanup. Such a mark would make a cancel of this run delete its
  // folder.
  cancelDiscards_.remove(downloadId);

  YouTubeHttpRecovery::RunRequest run;
  run.attempt = shared->youtubeAttempt;
  run.downloadId = downloadId;
  run.processAttemptIndex = int(shared->youtubeProcessAttemptIndex);
  run.newHttpRecoveryCycle = shared->newHttpRecoveryCycle;
  run.url = shared->url;
  run.existingTempDir = shared->existingTempDir;
  run.resolveAuthenticationAttempt = [this, shared](std::optional<YouTubeAttempt> attempt) {
    return otherAuthenticationAttempt(shared, std::move(attempt));
  };
  run.discardTempDirectory = [this, downloadId](QString folder) { return workspace_.discardTempDownload(downloadId, folder); };
  run.partialBytes = [this](QString folder) { return partialBytes(std::move(folder)); };
  run.onTempDirectory = [callback, lastFolder](QString folder) { return reportTempDirectory(callback, lastFolder, folder); };
  run.launch = [this, shared](std::optional<QString> tempDir, std::optional<YouTubeAttempt> attempt, bool isRelaunch,
                              int processAttemptIndex, YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory) {
    return launchAttempt(shared, std::move(tempDir), std::move(attempt), isRelaunch, processAttemptIndex,
                         std::move(onTempDirectory));
  };

  QCoro::AsyncGenerator<YtDlpProgressEvent> events = recovery_->run(std::move(run));
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    YtDlpProgressEvent event = std::move(*it);
    // A cancel that came while the recovery waited between attempts finds no process to stop;
    // the workspace goes here unless the cancel keeps it.
    if (std::holds_alternative<YtDlpDownloadCancelled>(event) && cancelDiscards_.take(downloadId) &&
        !lastFolder->isEmpty()) {
      // Awaited before the event is yielded, so the discard has finished by the time the consumer
      // sees the cancellation.
      QCoro::Task<bool> discarding = workspace_.discardTempDownload(downloadId, *lastFolder);
      co_await std::move(discarding);
    }
    co_yield std::move(event);
  }
  cancelDiscards_.remove(downloadId);
}

QCoro::Task<void> YtDlpYouTubeAttempts::reportTempDirectory(std::shared_ptr<TempDirCallback> callback,
                                                            std::shared_ptr<QString> lastFolder, QString folder) {
  // The recovery and the attempt it then launches both name a new folder; the caller hears it once.
  if (*lastFolder == folder) co_return;
  *lastFolder = folder;
  // The folder is remembered even without a callback, because the cancel branch of
  // downloadThroughRecovery needs it. Calling an empty std::function would throw.
  if (*callback) (*callback)(folder);
  co_return;
}

QCoro::Task<qint64> YtDlpYouTubeAttempts::partialBytes(QString folder) const {
  co_return engines::partialMediaBytesInDirectory(folder);
}

// Builds the request for one process and forwards its events unchanged. Each launch gets its own
// copy, as prepareAttempt writes format, cookies and sidecar path into the request and those must
// not leak into the next process.
QCoro::AsyncGenerator<YtDlpProgressEvent> YtDlpYouTubeAttempts::launchAttempt(
    std::shared_ptr<const YtDlpDownloadRequest> request, std::optional<QString> tempDir,
    std::optional<YouTubeAttempt> attempt, bool isRelaunch, int processAttemptIndex,
    YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory) {
  YtDlpDownloadRequest attemptRequest = *request;
  // prepareAttempt looks for a kept analysis only when this is set, so a relaunch reads the link
  // afresh, in line with the reset below.
  attemptRequest.youtubeMayUseKeptRead = !isRelaunch;
  attemptRequest.existingTempDir = std::move(tempDir);
  attemptRequest.youtubeAttempt = std::move(attempt);
  attemptRequest.youtubeProcessAttemptIndex = processAttemptIndex;
  // An analysis handed over for the first process is stale for a relaunch.
  if (isRelaunch) attemptRequest.resolvedMediaInfoJson.reset();
  QCoro::AsyncGenerator<YtDlpProgressEvent> events =
      launch_(std::move(attemptRequest), [onTempDirectory](const QString& folder) {
        if (!onTempDirectory) return;
        QCoro::Task<void> reporting = onTempDirectory(folder);
        Q_UNUSED(reporting);
      });
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) co_yield std::move(*it);
}

// Plans the same recovery under the opposite login mode. nullopt means there is no other side to
// try: either no attempt was given, or the anonymous one has no cookies to switch to.
QCoro::Task<std::optional<YouTubeAttempt>> YtDlpYouTubeAttempts::otherAuthenticationAttempt(
    std::shared_ptr<const YtDlpDownloadRequest> request, std::optional<YouTubeAttempt> attempt) {
  if (!attempt) co_return std::nullopt;
  QCoro::Task<YouTubeAttemptPolicy> resolving = resolvePolicy();
  const YouTubeAttemptPolicy policy = co_await std::move(resolving);
  // Going from authenticated to anonymous needs no cookies, so this direction returns before the
  // cookie checks.
  if (attempt->authMode() == YouTubeAuthMode::authenticated) {
    co_return policy.recoveryAttempt(YouTubeAuthMode::anonymous, attempt->requireWebViewSnapshot());
  }
  // To the authenticated side only with cookies to send.
  bool cookies = attemptHasText(request->cookiesFile) || attemptHasText(request->cookiesNetscapeContent) ||
                 attemptHasText(request->cookiesFromBrowser);
  if (!cookies && options_.cookieExporter) {
    try {
      QCoro::Task<std::optional<QString>> exporting = options_.cookieExporter(request->url);
      const std::optional<QString> exported = co_await std::move(exporting);
      // The exported text is only tested here, not kept. prepareAttempt exports again when the
      // authenticated attempt is really prepared.
      cookies = attemptHasText(exported);
    } catch (...) {
      // A failed export counts as having no cookies, which ends in nullopt instead of an exception
      // inside the recovery.
      cookies = false;
    }
  }
  if (!cookies) co_return std::nullopt;
  co_return policy.recoveryAttempt(YouTubeAuthMode::authenticated, attempt->requireWebViewSnapshot());
}

// --- one attempt ----------------------------------------------------------------------------

QCoro::Task<std::optional<YtDlpProgressEvent>> YtDlpYouTubeAttempts::prepareAttempt(std::shared_ptr<Run> run,
                                                                                    YtDlpDownloadRequest& request) {
  // The rest of this method edits the request in place and collects what it decides in state,
  // which moves into run->youtube on both exits. A returned event is a refusal to start the
  // process; nullopt means go ahead.
  QCoro::Task<YouTubeAttemptPolicy> resolving = resolvePolicy();
  const YouTubeAttemptPolicy policy = co_await std::move(resolving);
  auto state = std::make_unique<YouTubeAttemptState>();
  state->saveFolder = request.saveFolder;
  state->processAttemptIndex = request.youtubeProcessAttemptIndex;
  if (request.youtubeRecoveryChainId && youtube_values::isValidRecoveryChainId(*request.youtubeRecoveryChainId)) {
    state->chainId = request.youtubeRecoveryChainId;
  }

  // What an earlier attempt of this chain left in the workspace.
  std::optional<YouTubeRecoveryReceipt> receipt;
  if (state->chainId) {
    QCoro::Task<std::optional<YouTubeRecoveryReceipt>> reading = YouTubeRecoveryReceipt::read(run->workspace);
    receipt = co_await std::move(reading);
    // Both the download id and the chain id must match. A receipt from another operation describes
    // other partials, and restoring from it would mix their streams into this download.
    if (receipt && (receipt->operationId() != run->downloadId || receipt->recoveryChainId() != *state->chainId)) {
      receipt.reset();
    }
  }
  std::optional<YouTubeAuthMode> receiptMode;
  // constLast requires a non-empty list, so a receipt that was read is taken to hold at least one
  // attempt. If its mode cannot be parsed, receiptMode stays empty but the receipt is still used
  // for restoring below.
  if (receipt) receiptMode = tryParseYouTubeAuthMode(receipt->attempts().constLast().authMode());

  // The plan is chosen by precedence: an attempt named by the caller, then an HLS fallback, then a
  // recovery in the mode of the last recorded attempt, then a first attempt. An HLS fallback
  // without a recorded mode runs anonymously.
  if (request.youtubeAttempt) {
    state->attempt = request.youtubeAttempt;
  } else if (request.youtubeHlsFallback) {
    state->attempt = policy.hlsFallbackAttempt(true, receiptMode.value_or(YouTubeAuthMode::anonymous),
                                               request.requireWebViewSnapshot);
  } else if (receiptMode) {
    state->attempt = policy.recoveryAttempt(*receiptMode, request.requireWebViewSnapshot);
  } else {
    state->attempt = policy.initialAttempt(request.requireWebViewSnapshot);
  }
  // Written back so that the code launching the process sees the same plan as the state.
  request.youtubeAttempt = state->attempt;
  request.allowCookieSnapshot = state->attempt->allowCookieSnapshot();
  // An authenticated attempt without cookies of its own takes the ones the app can supply.
  if (state->attempt->authMode() == YouTubeAuthMode::authenticated && options_.cookieExporter &&
      !attemptHasText(request.cookiesFile) && !attemptHasText(request.cookiesNetscapeContent) && !attemptHasText(request.cookiesFromBrowser)) {
    try {
      QCoro::Task<std::optional<QString>> exporting = options_.cookieExporter(request.url);
      std::optional<QString> exported = co_await std::move(exporting);
      // A blank export leaves the request as it was, and the authenticated attempt goes ahead
      // without cookies.
      if (attemptHasText(exported)) request.cookiesNetscapeContent = std::move(exported);
    } catch (...) {
      core::appLogger.debug(QStringLiteral("[YouTube attempt] no cookies could be exported for an authenticated attempt"));
    }
  }

  // A first attempt may start from the analysis the user just made instead of reading the link again.
  if (request.youtubeMayUseKeptRead && !attemptHasText(request.resolvedMediaInfoJson)) {
    // The lookup is made with the planned clients and the proxy as well as the link, so it has to
    // follow the choice of the attempt. An analysis already present in the request takes
    // precedence and skips it.
    QCoro::Task<std::optional<QString>> taking =
        keptReads_.takeKeptYouTubeRead(request.url, state->attempt->clients().join(QLatin1Char(',')), request.proxyUrl);
    std::optional<QString> kept = co_await std::move(taking);
    if (kept) {
      request.resolvedMediaInfoJson = std::move(kept);
      state->startedFromKeptRead = true;
    }
  }

  if (receipt) {
    // The partials go on from their last protected state, under exactly the streams they began with.
    const YouTubeRecoveryAttemptReceipt& last = receipt->attempts().constLast();
    // recordFailedAttempt compares the streams and files of this process with these two values, so
    // they must describe the state from before the launch.
    state->retainedIdentity = last.identity();
    state->retainedCheckpoints = last.checkpoints();
    QCoro::Task<bool> restoring = YouTubeRecoveryCheckpoint::restore(last.checkpoints(), run->workspace);
    // A failed restore does not stop the attempt here. It is remembered, and recordFailedAttempt
    // then treats the workspace as damaged.
    state->restoreFailed = !co_await std::move(restoring);
    if (state->attempt->transport() == YouTubeTransport::direct) {
      // Bytes can be appended only to the same stream, so the recorded selector overrides the
      // requested format. HLS attempts get their own selector further down.
      if (const std::optional<QString> exact = last.identity().exactFormatSelector()) request.format = exact;
    }
  } else if (request.existingTempDir) {
    QCoro::Task<bool> checking = YouTubeRecoveryCheckpoint::hasWorkingMediaPartial(run->workspace);
    const bool partial = co_await std::move(checking);
    // Media data without a checkpoint has nothing to vouch for which streams it came from. The
    // mark reaches the failure details if this attempt does not manage to protect the data either.
    state->unprovenPartial = partial && !holdsYouTubeRecoveryCheckpoint(run->workspace);
  }

  if (state->attempt->transport() == YouTubeTransport::hls) {
    // The retained partial's height is the one to match when the plan names none.
    std::optional<qint64> retainedHeight;
    if (receipt) {
      for (const YouTubeRecoveryAttemptReceipt& recorded : receipt->attempts()) {
        if (recorded.transport() != name(YouTubeTransport::direct)) continue;
        // Later entries overwrite earlier ones, so the last direct attempt with a known height
        // counts, not the tallest. Direct attempts at 1080 and then 720, followed by an HLS one,
        // give 720.
        if (const std::optional<qint64> height = largestVideoHeight(recorded.identity())) retainedHeight = height;
      }
    }
    try {
      request.format = YouTubeAttemptPolicy::hlsFormatSelector(state->attempt->allowLowerHlsQuality(),
                                                               request.extractAudio, request.maxVideoHeight,
                                                               retainedHeight, request.targetVideoHeight);
      // Sort options would change which stream yt-dlp ranks best within the selector, so they are
      // dropped once the selector has been built.
      request.sortOptions.reset();
    } catch (...) {
      // The state is stored even for a refusal, since recordFailedAttempt dereferences it without
      // a check.
      run->youtube = std::move(state);
      co_return YtDlpDownloadError{YtDlpException{YtDlpErrorType::formatNotAvailable, hlsRefusal(), {}}};
    }
  }

  if (state->chainId && !request.liveFromStart) {
    // The name contains the chain id and the process index, so processes with different indexes do
    // not read each other's identity. Live-from-start and chainless attempts keep an empty path,
    // which later code takes as no identity.
    state->sidecarPath = QDir(run->workspace)
                             .filePath(YouTubeDownloadIdentity::sidecarFileName(*state->chainId,
                                                                                state->processAttemptIndex));
    request.youtubeIdentitySidecar = state->sidecarPath;
  }
  run->youtube = std::move(state);
  co_return std::nullopt;
}

// Adds to the failure what the recovery needs to know and protects the partial for the next
// attempt. The order matters: the identity is read, the guards may reject it and restore the old
// state, and only an identity that survives leads to a checkpoint, then a receipt entry, then
// pruning.
QCoro::Task<YtDlpException> YtDlpYouTubeAttempts::recordFailedAttempt(std::shared_ptr<Run> run,
                                                                      YtDlpException failure) {
  YouTubeAttemptState& state = *run->youtube;
  const QString workspace = run->workspace;
  // A post-processing failure is never reported as a media 403, even if the transfer phase saw
  // one.
  const bool media403 = failure.type != YtDlpErrorType::postProcessingFailed && state.phase.mediaHttp403();
  failure.details.insert(QStringLiteral("media_download_http_403"), media403);
  failure.details.insert(QString::fromLatin1(kYtDlpDetailEngineRevision), engineRevision());

  std::optional<YouTubeDownloadIdentity> identity;
  if (!state.sidecarPath.isEmpty()) {
    QCoro::Task<std::optional<YouTubeDownloadIdentity>> reading = YouTubeDownloadIdentity::readLastValid(state.sidecarPath);
    identity = co_await std::move(reading);
  }
  if (identity) {
    QStringList formatIds;
    for (const YouTubeSelectedFormatIdentity& format : identity->formats()) formatIds << format.formatId;
    failure.details.insert(QString::fromLatin1(kYtDlpDetailSelectedFormatIdentity), formatIds);
  }

  // Guards: a process that took other streams, or shortened what was protected, must not leave
  // its damage behind; the protected state comes back and the failure says why.
  if (state.retainedIdentity && identity && !state.retainedIdentity->isAppendCompatibleWith(*identity)) {
    failure.details.insert(QString::fromLatin1(kAttemptSourceKey), QString::fromLatin1(kAttemptIdentityGuard));
    // Clearing the identity keeps the foreign streams from being checkpointed below.
    identity.reset();
  }
  if (!state.retainedCheckpoints.isEmpty()) {
    QCoro::Task<YouTubeRecoveryProgressState> inspecting =
        YouTubeRecoveryCheckpoint::inspectWorkingProgress(state.retainedCheckpoints, workspace);
    const YouTubeRecoveryProgressState progress = co_await std::move(inspecting);
    // A restore that failed before the launch counts as damage even if the files now look valid,
    // because the process did not start from the protected state.
    const bool damaged = progress == YouTubeRecoveryProgressState::invalid || state.restoreFailed;
    // Uses the same key as the identity guard, so when both apply the progress guard is the one
    // reported.
    if (damaged) failure.details.insert(QString::fromLatin1(kAttemptSourceKey), QString::fromLatin1(kAttemptProgressGuard));
    if (damaged || failure.details.value(QString::fromLatin1(kAttemptSourceKey)).toString() == QLatin1String(kAttemptIdentityGuard)) {
      // Brings the protected files back for either guard. The result is not examined; the identity
      // is cleared in both cases, so this attempt adds no receipt entry.
      QCoro::Task<bool> restoring = YouTubeRecoveryCheckpoint::restore(state.retainedCheckpoints, workspace);
      co_await std::move(restoring);
      identity.reset();
    }
  }

  // Measured when the failure was classified; a guard restores only attempts it then refuses.
  const qint64 partial = failure.details.value(QString::fromLatin1(kYtDlpDetailPartialBytes)).toLongLong();
  const bool identityValid = identity.has_value();
  bool checkpointValid = false;
  std::optional<YouTubeRecoveryReceipt> receipt;
  // A checkpoint needs proven streams, downloaded bytes, a plan and a chain id. Without any one of
  // them the earlier receipt and copies stay as they are.
  if (identityValid && partial > 0 && state.attempt && state.chainId) {
    QCoro::Task<YouTubeRecoveryCheckpointResult> checkpointing =
        state.retainedCheckpoints.isEmpty()
            ? YouTubeRecoveryCheckpoint::create(state.saveFolder, workspace)
            : YouTubeRecoveryCheckpoint::advance(state.retainedCheckpoints, state.processAttemptIndex, state.saveFolder,
                                                 workspace);
    const YouTubeRecoveryCheckpointResult checkpoints = co_await std::move(checkpointing);
    checkpointValid = checkpoints.isSuccess();
    if (checkpointValid) {
      // A locator refresh can only cure a 403 of the media transfer.
      const YouTubeRecoveryAttemptReceipt entry(state.processAttemptIndex, name(state.attempt->authMode()),
                                                state.attempt->policyRevision(), state.attempt->executionKey(),
                                                engineRevision(), partial, *identity, *checkpoints.entries(), media403,
                                                name(state.attempt->transport()));
      // Appended only after the copies exist, so the receipt does not name a checkpoint that was
      // never made.
      QCoro::Task<std::optional<YouTubeRecoveryReceipt>> appending =
          YouTubeRecoveryReceipt::appendAttemptAtomic(workspace, run->downloadId, *state.chainId, entry);
      receipt = co_await std::move(appending);
      if (receipt) {
        // Pruning waits until the new entry is stored. If the append fails, the receipt on disk
        // may still name the older copies, and deleting them would leave the next attempt nothing
        // to restore.
        QCoro::Task<> pruning =
            YouTubeRecoveryCheckpoint::pruneUnreferenced(receipt->attempts().constLast().checkpoints(), workspace);
        co_await std::move(pruning);
      }
    }
  }
  failure.details.insert(QStringLiteral("youtube_identity_sidecar_valid"), identityValid);
  failure.details.insert(QStringLiteral("youtube_recovery_checkpoint_valid"), checkpointValid);
  failure.details.insert(QStringLiteral("youtube_recovery_receipt_valid"), receipt.has_value());
  // Refreshes are counted per login mode, so one used anonymously is asked about separately from
  // an authenticated one. Without a receipt the eligibility is false and the count is absent, not
  // zero.
  if (receipt && state.attempt) {
    const QString mode = name(state.attempt->authMode());
    failure.details.insert(QStringLiteral("youtube_locator_refresh_eligible"),
                           receipt->canRefreshLocatorForAuthMode(mode));
    failure.details.insert(QStringLiteral("youtube_locator_refreshes_used"),
                           receipt->locatorRefreshesUsedForAuthMode(mode));
  } else {
    failure.details.insert(QStringLiteral("youtube_locator_refresh_eligible"), false);
  }
  // Once the partial has been checkpointed it is no longer unproven, so the mark is left out even
  // if the attempt began with such data.
  if (state.unprovenPartial && !checkpointValid) failure.details.insert(QStringLiteral("youtube_unproven_partial"), true);
  if (state.startedFromKeptRead) failure.details.insert(QStringLiteral("youtube_started_from_kept_read"), true);
  co_return failure;
}

// Copies the formats recorded in the sidecar into the state. Without a sidecar path or a valid
// identity deliveredFormats stays untouched and no error is raised.
QCoro::Task<void> YtDlpYouTubeAttempts::readDeliveredFormats(std::shared_ptr<Run> run) {
  YouTubeAttemptState& state = *run->youtube;
  if (state.sidecarPath.isEmpty()) co_return;
  QCoro::Task<std::optional<YouTubeDownloadIdentity>> reading = YouTubeDownloadIdentity::readLastValid(state.sidecarPath);
  if (const std::optional<YouTubeDownloadIdentity> identity = co_await std::move(reading)) {
    state.deliveredFormats = identity->formats();
  }
}

}  // namespace app::engines
