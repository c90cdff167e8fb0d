/*
 * Runs the yt-dlp program for downloads and link analyses, and turns what it prints into progress
 * events, media descriptions and typed failures. A download is driven by a coroutine that goes on
 * by itself and writes to a channel, while a generator hands the channel's events to the caller.
 * The two sides share one Run per download id. Its stop field is the central switch: control
 * methods set it first and then stop the work, and finishRun reads it before it looks at any exit
 * code. An analysis has no Run; it claims a process started ahead or starts a fresh one, strips
 * the request lines from the output and parses the rest on a worker. Most steps suspend, so the
 * source's continued existence is tested through a QPointer before its members are used again.
 */
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "core/process/cancellation_signal.h"

#include "bridge/native_calls.h"
#include "core/errors/process_exceptions.h"
#include "core/files/private_files.h"
#include "core/files/write_back.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/engines/ytdlp/ytdlp_early_probes.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/engines/ytdlp/ytdlp_kept_reads.h"
#include "features/engines/ytdlp/ytdlp_relay_session.h"
#include "features/engines/ytdlp/ytdlp_run_delivery.h"
#include "features/engines/ytdlp/ytdlp_attempt_driver.h"
#include "features/engines/ytdlp/ytdlp_run_progress.h"
#include "features/engines/ytdlp/ytdlp_run_state.h"
#include "features/engines/ytdlp/ytdlp_warm_starts.h"
#include "features/engines/ytdlp/ytdlp_youtube_attempts.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/media_output_service.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <deque>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

}  // namespace

// --- the attempt driver (see ytdlp_attempt_driver.h) --------------------------------------------

namespace ytdlp_support {

// Collects everything a contained process prints into one answer, for callers that want a result
// rather than a stream. Only an answer marked exited carries output; cancelled, timed out and
// unusable ones come with an empty run, so the first half of the pair must be tested before the
// second is read.
QCoro::Task<std::pair<ClaimedEnd, ClaimedRun>> collectContainedRun(
    std::shared_ptr<core::ContainedProcessHandle> handle, std::chrono::milliseconds limit,
    std::shared_ptr<const core::CancellationSignal> stop) {
  using Answer = std::pair<ClaimedEnd, ClaimedRun>;
  core::Result<std::shared_ptr<core::ContainedProcessEventStream>> claimed = handle->events();
  if (claimed.isFailure()) co_return Answer{ClaimedEnd::unusable, {}};
  const std::shared_ptr<core::ContainedProcessEventStream> stream = *claimed.dataOrNull();
  // The handlers hold this state by shared pointer, so an event that arrives late writes into
  // memory that still exists, whatever has become of the coroutine frame.
  struct State {
    ClaimedRun run;
    bool exited = false;
    bool cut = false;
  };
  // The run keeps the text and exit code, exited records that an exit event came at all, and cut
  // records that some output was lost. The exit code alone could not tell a missing exit from a
  // real one.
  auto state = std::make_shared<State>();
  core::OneShot<core::Unit> closed;
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::occurred, stream.get(),
                   [state](const core::ContainedProcessEvent& event) {
                     if (const auto* output = std::get_if<core::ContainedProcessOutput>(&event)) {
                       QString& text = output->stream == QLatin1String("stdout") ? state->run.standardOutput
                                                                                 : state->run.standardError;
                       text += output->line + QLatin1Char('\n');
                       // The stream reports a shortened line through a marker line of its own. A
                       // single shortened line is enough to spoil a JSON document, so the whole
                       // answer is given up; that the marker also lands in the text does not
                       // matter then.
                       if (output->line.startsWith(QLatin1String("contained_process_")) &&
                           output->line.contains(QLatin1String("_line_truncated"))) {
                         state->cut = true;
                       }
                     } else if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                       state->run.exitCode = exit->exitCode;
                       state->exited = true;
                     }
                   });
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::failed, stream.get(),
                   [state](const core::ExceptionPtr&) { state->cut = true; });
  // The handler completes its own copy of closed. Copies share one completion, which is why the
  // loop below sees it.
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(),
                   [closed]() mutable { closed.complete(core::Unit{}); });
  // Listening starts only after all three handlers are connected, so that no early line, failure
  // or close goes unnoticed.
  stream->listen();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<ClaimedEnd> stopped;
  // The order of the tests settles ties: a stream that has closed counts as ended even past the
  // deadline, and a stop wins over a deadline reached in the same round.
  while (!closed.isCompleted()) {
    if (stop && stop->isCompleted()) {
      stopped = ClaimedEnd::cancelled;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      stopped = ClaimedEnd::timedOut;
    }
    if (stopped) {
      stream->cancel();
      // The answer is held back until the stream has closed, so the caller does not go on to
      // remove the command's private files while events of this run are still coming.
      co_await closed.wait();
      co_return Answer{*stopped, {}};
    }
    // The wait is cut into slices of 50 ms because neither the stop signal nor the deadline wakes
    // it; a stop is therefore noticed within about that time.
    co_await closed.waitFor(50ms);
  }
  // A stream that closed without an exit event, or lost part of its output, gives no usable answer
  // even if the text looks complete.
  if (!state->exited || state->cut) co_return Answer{ClaimedEnd::unusable, {}};
  ClaimedRun run = state->run;
  co_return Answer{ClaimedEnd::exited, std::move(run)};
}

// Makes the tool reach the relay directly. An inherited proxy setting would otherwise send
// requests for the relay's local address through that proxy. Both spellings are set because
// environment names are case sensitive on many systems.
void relayedEnvironment(YtDlpCommand& command) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    command.environment.insert(QString::fromLatin1(name), QString());
  }
  // The star exempts every host from proxying, which covers a proxy the tool might learn of from
  // somewhere other than the variables emptied above.
  for (const char* name : {"no_proxy", "NO_PROXY"})
    command.environment.insert(QString::fromLatin1(name), QStringLiteral("*"));
}

// Results of the removal are ignored on purpose of its callers' needs: it is also called after a
// failed write, when some of the listed files do not exist yet.
void removePrivateFiles(const YtDlpCommand& command) {
  for (const YtDlpPrivateFile& file : command.privateFiles) QFile::remove(file.path);
}

}  // namespace ytdlp_support

namespace {

YtDlpProgressEvent failed(YtDlpErrorType type, QString message) {
  return YtDlpDownloadError{YtDlpException{type, std::move(message), {}}};
}

// yt-dlp's words for a live stream that has not begun yet.
bool saysLiveNotStarted(const QString& message) {
  static const QRegularExpression pattern(
      QStringLiteral("live event will begin|live stream (?:has not|hasn't) (?:started|begun)|is not live yet|"
                     "waiting for (?:the )?(?:live )?stream to start"),
      QRegularExpression::CaseInsensitiveOption);
  // The phrase may stand anywhere in the message and in any case: "This live event will begin in 2
  // hours" matches through its middle part.
  return pattern.match(message).hasMatch();
}

// A run that brings no cookies of its own takes the ones the app can supply for its link (the
// browser's session); the text goes to a private file, never onto the command line.
QCoro::Task<> supplyExportedCookies(std::function<QCoro::Task<std::optional<QString>>(QString url)> exporter,
                                    YtDlpDownloadRequest& request) {
  // Blank text counts as not given, so a cookie file setting of two spaces does not keep the
  // exported cookies from being used.
  const auto given = [](const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); };
  if (!exporter || !request.allowCookieSnapshot || given(request.cookiesFile) ||
      given(request.cookiesNetscapeContent) || given(request.cookiesFromBrowser)) {
    co_return;
  }
  // Cookies are a help, not a condition: if the exporter throws, the run goes on without them. The
  // log line leaves out the exception's text.
  try {
    QCoro::Task<std::optional<QString>> exporting = exporter(request.url);
    std::optional<QString> exported = co_await std::move(exporting);
    // Blank exported text is dropped, so the request never ends up with an empty cookie file in
    // place of no cookies.
    if (given(exported)) request.cookiesNetscapeContent = std::move(exported);
  } catch (...) {
    core::appLogger.debug(QStringLiteral("[yt-dlp] no cookies could be exported for the run"));
  }
}

// Names a run in log lines by its id alone, without link or title. Download 7 becomes "download
// #7", or "vault download #7" when the run is content blind.
QString attemptTag(qint64 downloadId, bool contentBlind) {
  return contentBlind ? QStringLiteral("vault download #%1").arg(downloadId)
                      : QStringLiteral("download #%1").arg(downloadId);
}

}  // namespace

// The driver keeps references and plain pointers to parts its owner holds, so those parts must
// outlive it. The two mark sets are the owner's as well: drive adds to them when a run ends, and
// the owner's control methods read and clear them.
YtDlpAttemptDriver::YtDlpAttemptDriver(YtDlpDataSource& source, const YtDlpDataSource::Options& options,
                                       YtDlpTools& tools, YtDlpWorkspace& workspace, YtDlpKeptReads& keptReads,
                                       YtDlpWarmStarts* warm, YtDlpYouTubeAttempts& youtube,
                                       QSet<qint64>& cancelledMarks, QSet<qint64>& pausedMarks)
    : source_(source),
      options_(options),
      tools_(tools),
      workspace_(workspace),
      keptReads_(&keptReads),
      warm_(warm),
      youtube_(&youtube),
      runner_(options.processSettings, options.gateway.data()),
      cancelledMarks_(cancelledMarks),
      pausedMarks_(pausedMarks) {}

YtDlpAttemptDriver::~YtDlpAttemptDriver() = default;

// Starts a run and passes on its events until the channel ends. The run does not depend on this
// generator being read to its end; only the guard below ties the two together.
QCoro::AsyncGenerator<YtDlpProgressEvent> YtDlpAttemptDriver::downloadAttempt(YtDlpDownloadRequest request,
                                                                              TempDirCallback onTempDir) {
  const qint64 downloadId = request.downloadId;
  // One run per download id: two tools writing into the same workspace would spoil each other's
  // files. The second caller gets a failure event and the first run is left as it is.
  if (runs_.contains(downloadId)) {
    co_yield failed(YtDlpErrorType::unknown, QStringLiteral("A yt-dlp run for this download is already active"));
    co_return;
  }
  auto run = std::make_shared<Run>();
  run->downloadId = downloadId;
  run->contentBlind = request.contentBlind;
  // One progress update per output poll at most.
  run->throttle =
      YtDlpProgressThrottle(std::chrono::duration_cast<std::chrono::milliseconds>(options_.processSettings.pollPeriod));
  // Registered before drive is called, because a QCoro task runs at once up to its first
  // suspension, and from then on pause, cancel and restart must find the run by its id.
  runs_.insert(downloadId, run);
  const std::shared_ptr<YtDlpDataSource::EventChannel> channel = run->channel;

  // A reader that gives up early must not leave the tool running: its run stops, keeping the
  // workspace so nothing is lost.
  struct AbandonGuard {
    QPointer<YtDlpDataSource> source;
    YtDlpAttemptDriver* driver;
    std::weak_ptr<Run> run;
    // Runs on every way out of the generator. After a normal end finished is set, and after a
    // requested stop the reason is set, so in both cases nothing happens; only a reader that left
    // in the middle of a live run causes a cancel.
    ~AbandonGuard() {
      const std::shared_ptr<Run> active = run.lock();
      if (!source || !active || active->finished || active->stop != Run::Stop::none) return;
      active->stop = Run::Stop::cancel;
      active->preserveWorkspace = true;
      // A destructor cannot await. The task has already started when it is returned and continues
      // after this variable is gone, with the run kept alive by the shared pointer it was given.
      QCoro::Task<void> stopping = driver->stopRun(active);
      Q_UNUSED(stopping);
    }
  } guard{QPointer<YtDlpDataSource>(&source_), this, run};

  // The run goes on by itself; this stream only reads what it reports.
  QCoro::Task<void> driving = drive(run, std::move(request), std::move(onTempDir));
  // An empty value means that drive has closed the channel. The final event was pushed before
  // that, so it has been handed on by the time the loop ends.
  while (true) {
    QCoro::Task<std::optional<YtDlpProgressEvent>> waiting = channel->next();
    std::optional<YtDlpProgressEvent> event = co_await std::move(waiting);
    if (!event) break;
    co_yield std::move(*event);
  }
  // The stream ends once its delivery is durable; its reader has had the result before.
  if (!run->workspace.isEmpty()) co_await media_output::MediaOutputCheckpoint::awaitDeferredDelivery(run->workspace);
}

// Takes one attempt from tool lookup to its final event: prepare the workspace, try to resume a
// finished transfer, otherwise launch the tool. Whatever happens in between, including an
// exception, ends in the closing steps at the bottom, which run exactly once and whose order
// matters.
QCoro::Task<void> YtDlpAttemptDriver::drive(std::shared_ptr<Run> run, YtDlpDownloadRequest request,
                                            TempDirCallback onTempDir) {
  // The source owns this driver, so if self is empty after a suspension then runs_, tools_ and the
  // other members are gone too and only the run itself may be touched.
  QPointer<YtDlpDataSource> self(&source_);
  // The ending reported when the source disappears before another step has set one.
  YtDlpProgressEvent last = YtDlpDownloadInterrupted{};
  try {
    if (run->stop == Run::Stop::none) {
      QCoro::Task<void> resolving = tools_.resolve();
      co_await std::move(resolving);
    }
    if (self && run->stop == Run::Stop::none) {
      // A given workspace of this download is resumed from; otherwise its durable one is used.
      const std::optional<QString> existing = request.existingTempDir;
      core::Result<QString> prepared = core::Result<QString>::success(QString());
      // A given folder is taken only if it still exists and is recognised as this download's own.
      // A stale path or another download's folder falls through to the durable workspace, so
      // foreign files are never resumed from.
      if (existing && !existing->trimmed().isEmpty() && QFileInfo(*existing).isDir() &&
          workspace_.belongsToDownload(run->downloadId, *existing)) {
        prepared = core::Result<QString>::success(QDir(*existing).absolutePath());
      } else {
        // On the save folder's file system, so that the output step's file is linked into it.
        const YtDlpWorkspace beside = workspace_.besideFolder(request.saveFolder);
        prepared = beside.ensureDurableWorkspace(run->downloadId);
        // The second try makes sense only when the two roots differ; with the same root it would
        // repeat the failure just seen.
        if (prepared.isFailure() && beside.rootPath() != workspace_.rootPath()) {
          core::appLogger.info(
              QStringLiteral("[yt-dlp] No workspace beside the save folder of %1; the temporary folder is used")
                  .arg(attemptTag(run->downloadId, run->contentBlind)));
          prepared = workspace_.ensureDurableWorkspace(run->downloadId);
        }
      }
      if (prepared.isFailure()) {
        // The workspace stays empty here and no stop is set, so none of the later branches applies
        // and this failure is what the reader gets.
        last = failed(YtDlpErrorType::unknown, prepared.exceptionOrNull()->toString());
      } else {
        run->workspace = *prepared.dataOrNull();
        // The folder is announced before any transfer begins, so the caller can remember it even
        // if the run breaks off. An exception from the callback is logged and does not cost the
        // user the download.
        if (onTempDir) {
          try {
            onTempDir(run->workspace);
          } catch (...) {
            core::appLogger.warning(QStringLiteral("[yt-dlp] Temp folder callback failed for %1")
                                        .arg(attemptTag(run->downloadId, run->contentBlind)),
                                    core::exceptionFromCurrent());
          }
        }
      }
    }
    // A transfer that already finished resumes at its output step; sources found changed or given
    // up are transferred again under a fresh journal.
    std::optional<YtDlpProgressEvent> resumed;
    // Completed transfers are recognised by checkpoint state in the workspace. The output step
    // then either returns the run's final event, or nothing, which means that its sources must be
    // fetched again.
    if (self && !run->workspace.isEmpty() && run->stop == Run::Stop::none && !request.skipDownload &&
        hasMediaCheckpointState(run->workspace)) {
      QCoro::Task<std::optional<YtDlpProgressEvent>> resuming = completeThroughPipeline(run, request, true);
      resumed = co_await std::move(resuming);
      if (self && !resumed && run->stop == Run::Stop::none) {
        core::appLogger.info(QStringLiteral("[yt-dlp] Sources of %1 are transferred again")
                                 .arg(attemptTag(run->downloadId, run->contentBlind)));
        // Nothing of the old transfer is trusted: its files, the output step's folders and the
        // journal go; a link is removed as a link.
        const QFileInfoList entries =
            QDir(run->workspace).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
          // Files the engine keeps for its own bookkeeping survive the clearing; everything else
          // would be mistaken for usable parts of the new transfer.
          if (isInternalArtifactName(entry.fileName())) continue;
          // isDir follows links, so a link to a folder passes it as well. Without the second test
          // the recursive removal would empty the folder the link points to.
          if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
          } else {
            QFile::remove(entry.filePath());
          }
        }
      }
    }
    std::optional<YtDlpProgressEvent> refused;
    // Only one of these branches runs. A resumed result comes first because the run is then
    // already over, and a stop comes before any further preparation.
    if (resumed) {
      last = std::move(*resumed);
    } else if (self && run->stop != Run::Stop::none && !run->workspace.isEmpty()) {
      QCoro::Task<YtDlpProgressEvent> finishing = finishRun(run, request, std::nullopt);
      last = co_await std::move(finishing);
    } else if (self && !run->workspace.isEmpty() && youtube_->isYouTubeLink(request.url)) {
      // An event returned by the preparation replaces the launch and becomes the run's ending; no
      // value means that the attempt may go ahead.
      QCoro::Task<std::optional<YtDlpProgressEvent>> preparing = youtube_->prepareAttempt(run, request);
      refused = co_await std::move(preparing);
    } else if (self && !run->workspace.isEmpty() && !request.skipDownload && !request.adaptiveOneShotRequest &&
               !(request.resolvedMediaInfoJson && !request.resolvedMediaInfoJson->trimmed().isEmpty())) {
      // The analysis the user just saw spares the download a second one.
      QCoro::Task<std::optional<QString>> taking =
          keptReads_->takeKeptLinkRead(request.url, request.proxyUrl, run->downloadId, run->contentBlind);
      std::optional<QString> kept = co_await std::move(taking);
      if (kept) request.resolvedMediaInfoJson = std::move(kept);
    }
    if (resumed || (self && run->stop != Run::Stop::none && !run->workspace.isEmpty())) {
      // Ended above.
    } else if (refused) {
      last = std::move(*refused);
    } else if (self && (!run->workspace.isEmpty() || run->stop != Run::Stop::none)) {
      // YouTube attempts choose their cookies themselves.
      if (run->stop == Run::Stop::none && !youtube_->isYouTubeLink(request.url)) {
        QCoro::Task<> supplying = supplyExportedCookies(options_.cookieExporter, request);
        co_await std::move(supplying);
      }
      // A stop that came before there was a workspace also ends up here. launchAndWatch starts
      // nothing in that case and lets finishRun choose the matching event.
      QCoro::Task<YtDlpProgressEvent> watching = launchAndWatch(run, request);
      last = co_await std::move(watching);
    }
  } catch (...) {
    last = failed(YtDlpErrorType::unknown, core::exceptionFromCurrent()->toString());
  }
  // Set before the final event is pushed. The progress pump tests it before each push, so no
  // update can follow the ending, and stopRun no longer waits for a run that is already closing.
  run->finished = true;
  if (run->earlyProbes) run->earlyProbes->cancel();
  // Taken out of the table before the final event goes out, so a reader that reacts to that event
  // by starting the download again is not told that a run is still active. The comparison makes
  // sure that only this run's own entry goes.
  if (self && runs_.value(run->downloadId) == run) runs_.remove(run->downloadId);
  if (self) {
    // Marks outlive the run and tell the source how it ended. A refusal or a shutdown leaves none.
    if (run->stop == Run::Stop::cancel) cancelledMarks_.insert(run->downloadId);
    if (run->stop == Run::Stop::restart) pausedMarks_.insert(run->downloadId);
  }
  // The push has to come before the close, or the reader would see the end of the stream without a
  // result.
  run->channel->push(std::move(last));
  run->channel->close();
  // Comes last: it releases everyone waiting in stopRun, and by then the run is out of the table
  // and its result is delivered.
  run->ended.complete(core::Unit{});
}

// Starts one yt-dlp process and stays with it until its stream has closed and its last progress
// lines are handled, then lets finishRun turn the exit code into an event. Failures before the
// launch are returned directly, as there is no exit code to judge.
QCoro::Task<YtDlpProgressEvent> YtDlpAttemptDriver::launchAndWatch(std::shared_ptr<Run> run,
                                                                   const YtDlpDownloadRequest& request) {
  QPointer<YtDlpDataSource> self(&source_);
  if (run->stop != Run::Stop::none) {
    QCoro::Task<YtDlpProgressEvent> finishing = finishRun(run, request, std::nullopt);
    co_return co_await std::move(finishing);
  }
  if (!tools_.ytDlpPath()) co_return failed(YtDlpErrorType::binaryNotFound, QStringLiteral("yt-dlp is not installed"));

  // Changes for this one process go into a copy. finishRun is given the request as it came in,
  // without the format ids or the dropped description gate.
  YtDlpDownloadRequest launched = request;
  // A relayed run names the relay, not the link: its description could not be told from another's.
  if (YtDlpRelaySession::wanted(launched)) launched.describeGate.reset();
  // Format ids already in the request are used as they are. YouTube attempts are left out because
  // they make their own choice beforehand in prepareAttempt.
  if (launched.separateFormatIds.isEmpty() && !youtube_->isYouTubeLink(launched.url)) {
    QCoro::Task<QStringList> selecting = selectSeparateFormats(run, launched);
    launched.separateFormatIds = co_await std::move(selecting);
    // The selection can take a minute, long enough for the source to go away or a stop to arrive,
    // so both are tested before anything is launched.
    if (!self) co_return YtDlpDownloadInterrupted{};
    if (run->stop != Run::Stop::none) {
      QCoro::Task<YtDlpProgressEvent> finishing = finishRun(run, request, std::nullopt);
      co_return co_await std::move(finishing);
    }
  }
  // One relay per process attempt. It lives in this frame, so every way out of the attempt
  // (an end, a failure, a cancel, a stop for restart, an exception) closes it.
  std::unique_ptr<YtDlpRelaySession> relay;
  if (YtDlpRelaySession::wanted(launched)) {
    QCoro::Task<YtDlpRelaySession::Started> starting = YtDlpRelaySession::start(launched);
    YtDlpRelaySession::Started started = co_await std::move(starting);
    if (!self) co_return YtDlpDownloadInterrupted{};
    // Without its relay the run cannot proceed as requested, so the failure is reported as the
    // run's result and no process is started.
    if (started.failure) co_return YtDlpDownloadError{*started.failure};
    relay = std::move(started.session);
  }
  YtDlpCommand command = buildDownloadCommand(launched, tools_.capabilities(), run->workspace, tools_.ffmpegPath());
  // Only a run that will print a description gets a gate. Where describe stays null, as in a
  // relayed run, output is not searched for a description and the delivery does not wait for one.
  if (ytdlpRunPrintsDescription(launched, tools_.capabilities())) {
    run->describe = launched.describeGate;
    run->describedLink = launched.url;
  }
  if (relay) {
    // The command has to be in its final form here, because its private files are written next and
    // its arguments and environment are used right after.
    ytdlp_support::relayedEnvironment(command);
    moveUrlToPrivateFile(command, QDir(command.workspace).filePath(QString::fromLatin1(kYtDlpRunUrlFileName)));
  }
  for (const YtDlpPrivateFile& file : command.privateFiles) {
    const core::Result<void> written = core::writePrivateFile(file.path, file.content);
    if (written.isFailure()) {
      // Some of the files may already be on disk, possibly with cookies in them, so they are
      // removed before the failure is returned.
      ytdlp_support::removePrivateFiles(command);
      co_return failed(YtDlpErrorType::unknown, written.exceptionOrNull()->toString());
    }
  }

  // The lease covers the launch only; a running tool holds no admission.
  core::ProcessAdmissionLeasePtr lease;
  if (options_.processGate) {
    // No lease means that the gate takes no more work, and the launch is given up rather than
    // queued. Without a gate the launch needs no permission.
    lease = options_.processGate->tryAcquireWork(run->downloadId);
    if (!lease) {
      ytdlp_support::removePrivateFiles(command);
      co_return failed(YtDlpErrorType::unknown, core::ProcessWorkAdmissionClosed().toString());
    }
  }
  // The counter belongs to the driver and grows with each launch, so repeated attempts stay
  // distinct: with the counter at 4, download 12 gets "ytdlp-12-5".
  const QString attemptId = QStringLiteral("ytdlp-%1-%2").arg(run->downloadId).arg(++attemptCounter_);
  QCoro::Task<core::Result<std::shared_ptr<core::ContainedProcessHandle>>> starting =
      startContainedYtDlp(command.arguments, attemptId, command.environment);
  const core::Result<std::shared_ptr<core::ContainedProcessHandle>> started = co_await std::move(starting);
  // Given back whether the start succeeded or not, before either outcome is handled, so that a
  // failed launch does not hold its place.
  if (lease) lease->release();
  if (started.isFailure()) {
    ytdlp_support::removePrivateFiles(command);
    co_return failed(YtDlpErrorType::binaryUnavailable,
                     QStringLiteral("yt-dlp could not be started: %1").arg(started.exceptionOrNull()->toString()));
  }
  // From here on pause, resume and stop reach the process itself; before this they could only
  // leave a flag on the run.
  run->handle = *started.dataOrNull();
  if (tools_.ffmpegPath() && !launched.skipDownload) {
    // A head of the video is written only for an output the in-process remux can make: one that
    // ffmpeg makes would copy the whole video for nothing. Where the media decides that, its
    // description does.
    run->earlyProbes = std::make_shared<YtDlpEarlyProbes>(media_output::MediaProbe::ffprobeBesideFfmpeg(*tools_.ffmpegPath()),
                                                          launched, run->describe != nullptr);
  }
  core::Result<std::shared_ptr<core::ContainedProcessEventStream>> claimed = run->handle->events();
  if (claimed.isFailure()) {
    ytdlp_support::removePrivateFiles(command);
    co_return failed(YtDlpErrorType::unknown, claimed.exceptionOrNull()->toString());
  }
  run->stream = *claimed.dataOrNull();
  // Paused before its process started: held from its start.
  if (run->suspended && !run->handle->pause()) {
    core::appLogger.warning(
        QStringLiteral("[yt-dlp] the paused run of download #%1 could not be held at its start").arg(run->downloadId));
    // The process is running, so the flag must not claim a pause. Otherwise a later pause would be
    // turned down as already in force.
    run->suspended = false;
  }
  // The run owns the stream and the stream's connections own these handlers. A strong pointer in
  // them would close a circle, and neither would ever be freed.
  const std::weak_ptr<Run> weakRun = run;
  QObject::connect(run->stream.get(), &core::ContainedProcessEventStream::occurred, run->stream.get(),
                   [this, self, weakRun](const core::ContainedProcessEvent& event) {
                     const std::shared_ptr<Run> active = weakRun.lock();
                     if (!active || !self) return;
                     if (const auto* output = std::get_if<core::ContainedProcessOutput>(&event)) {
                       onOutput(active, output->stream, output->line);
                     } else if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                       // The exit code is only noted here. The run ends with the closed event,
                       // since output may still arrive around the exit.
                       active->exitCode = exit->exitCode;
                     }
                   });
  QObject::connect(run->stream.get(), &core::ContainedProcessEventStream::failed, run->stream.get(),
                   [weakRun](const core::ExceptionPtr& error) {
                     // Kept for finishRun, which uses it only if no exit code came; a real exit
                     // code says more.
                     if (const std::shared_ptr<Run> active = weakRun.lock()) active->streamError = error;
                   });
  QObject::connect(run->stream.get(), &core::ContainedProcessEventStream::closed, run->stream.get(), [weakRun] {
    if (const std::shared_ptr<Run> active = weakRun.lock()) active->closed.complete(core::Unit{});
  });
  run->stream->listen();
  // A stop asked for while the tool was being launched applies now.
  if (run->stop != Run::Stop::none) {
    // When such a stop was requested stopRun found no handle to cancel and went on to wait for the
    // run's end. Without this call the tool would work on until it finished by itself.
    QCoro::Task<bool> cancelling = run->handle->cancelAndWait();
    co_await std::move(cancelling);
  }

  const core::OneShot<core::Unit> closed = run->closed;
  QCoro::Task<core::Unit> closing = closed.wait();
  co_await std::move(closing);
  // Lines already read still become progress before the final event.
  while (run->pumping) {
    // The waiter creates the signal and the pump completes it when its queue is empty. pumping is
    // tested again after waking, so the loop does not rely on the signal alone.
    if (!run->pumped) run->pumped.emplace();
    const core::OneShot<core::Unit> pumped = *run->pumped;
    QCoro::Task<core::Unit> draining = pumped.wait();
    co_await std::move(draining);
  }
  // The tool has ended, so the files it was given on its command line are no longer read and can
  // go; cookies among them stay on disk no longer than the run.
  ytdlp_support::removePrivateFiles(command);
  // The transfer is over: nothing of the output step goes through the relay.
  if (relay) relay->close();
  if (!self) co_return YtDlpDownloadInterrupted{};
  // The exit code may still be empty if the stream closed without reporting one. finishRun treats
  // that as a failure, not as success.
  QCoro::Task<YtDlpProgressEvent> finishing = finishRun(run, request, run->exitCode);
  co_return co_await std::move(finishing);
}

// Prefers a process started ahead and falls back to a fresh start. Callers get the same kind of
// handle either way. The attempt id is used by the fresh start only.
QCoro::Task<core::Result<std::shared_ptr<core::ContainedProcessHandle>>> YtDlpAttemptDriver::startContainedYtDlp(
    QStringList arguments, QString attemptId, QMap<QString, QString> environment) {
  using R = core::Result<std::shared_ptr<core::ContainedProcessHandle>>;
  QPointer<YtDlpDataSource> self(&source_);
  // launchAndWatch has already returned for a missing path, so the empty default is not what
  // normally gets started.
  const QString program = tools_.ytDlpPath().value_or(QString());
  if (warm_) {
    QCoro::Task<std::shared_ptr<core::ContainedProcessHandle>> claiming = warm_->claim(program, environment, arguments);
    std::shared_ptr<core::ContainedProcessHandle> warm = co_await std::move(claiming);
    if (warm) co_return R::success(std::move(warm));
    // The runner used below belongs to this driver, which is gone together with the source.
    if (!self) co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, QStringLiteral("Engine closed"), {}}));
  }
  QList<core::ContainedProcessEnvironment> list;
  for (auto it = environment.cbegin(); it != environment.cend(); ++it) list.append({it.key(), it.value()});
  QCoro::Task<R> starting = runner_.start(program, std::move(arguments), std::move(attemptId), std::move(list));
  co_return co_await std::move(starting);
}

// Finds out which formats yt-dlp would join for this request, so that the run can fetch them as
// separate files. An empty list means that the run keeps its ordinary selection, and every problem
// on the way gives that same answer instead of failing the download.
QCoro::Task<QStringList> YtDlpAttemptDriver::selectSeparateFormats(std::shared_ptr<Run> run,
                                                                   YtDlpDownloadRequest request) {
  QPointer<YtDlpDataSource> self(&source_);
  const std::optional<YtDlpCommand> command =
      buildFormatSelectionCommand(request, tools_.capabilities(), run->workspace);
  if (!command || !tools_.ytDlpPath()) co_return QStringList();
  // Most links offer one file: no second yt-dlp start for them, nor for a request that already
  // names its pair exactly. The document can be large.
  struct Reading {
    bool mayJoin = false;
    QStringList exact;
  };
  // The worker gets its own copies of the document and the format text, so it reads nothing from
  // this coroutine or from the source, either of which may change while it runs.
  auto checking =
      QtConcurrent::run([info = request.resolvedMediaInfoJson->toUtf8(), format = request.format.value_or(QString())] {
        Reading reading;
        reading.mayJoin = ytdlpInfoMayJoinFormats(info);
        // Exact ids are looked for only if the document offers formats to join and the request
        // names a format; a blank format leaves the decision to yt-dlp.
        if (reading.mayJoin && !format.trimmed().isEmpty()) reading.exact = ytdlpExactFormatIds(info, format.trimmed());
        return reading;
      });
  const Reading reading = co_await checking;
  if (!self || !reading.mayJoin) co_return QStringList();
  // The request already spells out its formats, so the answer is complete and neither private
  // files nor a process are needed.
  if (!reading.exact.isEmpty()) co_return reading.exact;
  for (const YtDlpPrivateFile& file : command->privateFiles) {
    if (core::writePrivateFile(file.path, file.content).isFailure()) {
      ytdlp_support::removePrivateFiles(*command);
      co_return QStringList();
    }
  }
  // A process started ahead answers without yt-dlp's start-up; otherwise it runs as a plain child.
  std::shared_ptr<core::ContainedProcessHandle> warm;
  if (warm_) {
    QCoro::Task<std::shared_ptr<core::ContainedProcessHandle>> claiming =
        warm_->claim(*tools_.ytDlpPath(), command->environment, command->arguments);
    warm = co_await std::move(claiming);
    if (!self) co_return QStringList();
  }
  std::optional<ytdlp_support::ClaimedRun> answer;
  if (warm) {
    // The run's stop is not passed on. A stop that arrives meanwhile is acted on by launchAndWatch
    // when the selection returns, at the latest after the 60 seconds allowed here.
    QCoro::Task<std::pair<ytdlp_support::ClaimedEnd, ytdlp_support::ClaimedRun>> collecting =
        ytdlp_support::collectContainedRun(std::move(warm), 60s);
    const std::pair<ytdlp_support::ClaimedEnd, ytdlp_support::ClaimedRun> collected = co_await std::move(collecting);
    if (collected.first == ytdlp_support::ClaimedEnd::exited) answer = collected.second;
  } else {
    // The plain child gets the same 60 seconds as a process started ahead. There is no second try:
    // a claimed process that gave no usable answer leaves the list empty.
    core::TimedRunOptions runOptions;
    runOptions.environment = command->environment;
    QCoro::Task<core::Result<core::ProcessResult>> running =
        core::ProcessHelper::runDirectWithTimeout(*tools_.ytDlpPath(), command->arguments, 60s, runOptions);
    const core::Result<core::ProcessResult> ran = co_await std::move(running);
    if (ran.isSuccess())
      answer = ytdlp_support::ClaimedRun{ran.dataOrNull()->exitCode, ran.dataOrNull()->standardOutput};
  }
  // Removed for both ways of running, before the answer is judged, so that the early returns below
  // leave nothing behind.
  ytdlp_support::removePrivateFiles(*command);
  if (!self) co_return QStringList();
  // A selection that fails here fails the same way in the run, which reports it.
  if (!answer || answer->exitCode != 0) co_return QStringList();
  const QStringList ids = ytdlpSelectedFormatIds(answer->standardOutput);
  // Two or more ids mean separate transfers that are joined later. A single id is a single file,
  // which the ordinary run handles without help, so it is reported as an empty list.
  co_return ids.size() > 1 ? ids : QStringList();
}

// Chooses the run's final event. The stop reason comes first, then the exit code. The method calls
// itself without an exit code when a stop arrives during one of its own waits; an empty code never
// equals 0, so the second pass cannot enter the delivery branches again.
QCoro::Task<YtDlpProgressEvent> YtDlpAttemptDriver::finishRun(std::shared_ptr<Run> run,
                                                              const YtDlpDownloadRequest& request,
                                                              std::optional<int> exitCode) {
  QPointer<YtDlpDataSource> self(&source_);
  const QString tag = attemptTag(run->downloadId, run->contentBlind);
  switch (run->stop) {
    case Run::Stop::cancel:
      // A cancel removes the partial files unless the caller asked to keep them, as an abandoned
      // reader does. Failing to remove them does not change the result; the run is still reported
      // as cancelled.
      if (!run->preserveWorkspace && !run->workspace.isEmpty()) {
        QCoro::Task<bool> discarding = workspace_.discardTempDownload(run->downloadId, run->workspace);
        const bool discarded = co_await std::move(discarding);
        if (!discarded)
          core::appLogger.warning(QStringLiteral("[yt-dlp] Workspace of %1 stayed after cancel").arg(tag));
      }
      co_return YtDlpDownloadCancelled{};
    // A restart and a shutdown both leave the workspace in place, so the next run of the same
    // download can continue from it. They differ only in the event the reader gets.
    case Run::Stop::restart: co_return YtDlpDownloadPaused{};
    case Run::Stop::shutdown: co_return YtDlpDownloadInterrupted{};
    case Run::Stop::refuse: {
      if (!run->workspace.isEmpty()) {
        QCoro::Task<bool> discarding = workspace_.discardTempDownload(run->downloadId, run->workspace);
        co_await std::move(discarding);
      }
      // The checks may refuse a run with a reason or without one. With a reason the reader gets an
      // error, otherwise the run counts as cancelled. The files are gone in both cases.
      if (run->refusal && run->refusal->failure) co_return YtDlpDownloadError{*run->refusal->failure};
      co_return YtDlpDownloadCancelled{};
    }
    case Run::Stop::none: break;
  }

  if (exitCode == 0 && !request.skipDownload && run->describe) {
    // Nothing is delivered before the media's description has been read and accepted.
    QCoro::Task<void> settling = settleDescription(run);
    co_await std::move(settling);
    // The checks may have refused the media while this method waited, which sets the stop reason.
    // Going through the method again gives that reason its own ending.
    if (run->stop != Run::Stop::none) {
      QCoro::Task<YtDlpProgressEvent> stopping = finishRun(run, request, std::nullopt);
      co_return co_await std::move(stopping);
    }
    // Success of the tool is not enough here. If the description was missing, unreadable or of
    // another link, the files are held back, and the failure reports how many bytes are there.
    if (run->described != Run::Described::accepted) {
      co_return YtDlpDownloadError{failureWithDetails(
          {YtDlpErrorType::unknown,
           QStringLiteral("yt-dlp gave no readable description of the media it downloaded, so nothing was delivered"),
           {}},
          run->workspace)};
    }
  }

  if (exitCode == 0 && !request.skipDownload) {
    std::optional<qint64> height;
    // The tallest video found counts, and entries without a height, such as audio, are passed
    // over: 720, none and 1080 give 1080.
    for (const YtDlpDownloadIdentity& identity : readDownloadIdentities(run->workspace)) {
      if (identity.height && (!height || *identity.height > *height)) height = identity.height;
    }
    if (run->youtube) {
      QCoro::Task<void> reading = youtube_->readDeliveredFormats(run);
      co_await std::move(reading);
    }
    QCoro::Task<std::optional<YtDlpProgressEvent>> completing = completeThroughPipeline(run, request, false);
    std::optional<YtDlpProgressEvent> completed = co_await std::move(completing);
    // A stop that arrived during the output step decides the ending, whatever that step returned.
    // No result without a stop goes on to the failure branch below, where a missing exit code is
    // classified as -1.
    if (run->stop != Run::Stop::none || !completed) {
      QCoro::Task<YtDlpProgressEvent> stopping = finishRun(run, request, std::nullopt);
      co_return co_await std::move(stopping);
    }
    if (auto* complete = std::get_if<YtDlpDownloadComplete>(&*completed)) {
      // A height measured by the output step is kept. The one from the download's own records only
      // fills a gap.
      if (!complete->actualVideoHeight) complete->actualVideoHeight = height;
      if (run->youtube) {
        complete->youtubeEngineRevision = youtube_->engineRevision();
        complete->usedHlsFallback =
            run->youtube->attempt && run->youtube->attempt->transport() == YouTubeTransport::hls;
        for (const YouTubeSelectedFormatIdentity& format : run->youtube->deliveredFormats) {
          complete->youtubeSelectedFormatIdentity << format.formatId;
        }
      }
    }
    co_return std::move(*completed);
  }

  if (exitCode == 0) {
    // A run without media (captions only): its files are published as they are.
    QStringList files = finishedMediaFiles(run->workspace);
    // Exit code 0 without any file is treated as a failure, since there would be nothing to show
    // the user as the result.
    if (files.isEmpty()) {
      co_return YtDlpDownloadError{failureWithDetails(
          {YtDlpErrorType::unknown, QStringLiteral("yt-dlp finished without an output file"), {}}, run->workspace)};
    }
    QCoro::Task<core::Result<YtDlpDelivery>> delivering = deliverFinishedFiles(files, request.saveFolder);
    const core::Result<YtDlpDelivery> delivered = co_await std::move(delivering);
    if (delivered.isFailure()) {
      core::appLogger.warning(QStringLiteral("[yt-dlp] Delivery failed for %1").arg(tag));
      // The workspace is not discarded on this path, so the files that could not be delivered are
      // still there.
      co_return YtDlpDownloadError{
          failureWithDetails({YtDlpErrorType::unknown, delivered.exceptionOrNull()->toString(), {}}, run->workspace)};
    }
    if (self) {
      // Done only after the delivery has succeeded, because until then the workspace holds the
      // only copy. Whether the removal worked is not checked: the files are already in the save
      // folder.
      QCoro::Task<bool> discarding = workspace_.discardTempDownload(run->downloadId, run->workspace);
      co_await std::move(discarding);
    }
    YtDlpDownloadComplete complete;
    complete.outputPath = delivered.dataOrNull()->outputPath;
    co_return complete;
  }

  YtDlpException failure;
  // A broken stream without an exit code is reported with its own error. In all other cases the
  // kept error lines tell the cause, with -1 standing for an exit code that never came.
  if (!exitCode && run->streamError) {
    failure = {YtDlpErrorType::unknown, run->streamError->toString(), {}};
  } else {
    failure = classifyFailure(run->stderrTail, exitCode.value_or(-1));
  }
  // A stream that has not begun is no failure. It is returned before the details are added and
  // before the YouTube side records a failed attempt, so waiting for the start does not count
  // against anything.
  if (saysLiveNotStarted(failure.message)) co_return YtDlpLiveStartupDeferred{failure.message};
  failure = failureWithDetails(std::move(failure), run->workspace);
  if (run->youtube && self) {
    QCoro::Task<YtDlpException> recording = youtube_->recordFailedAttempt(run, std::move(failure));
    failure = co_await std::move(recording);
  }
  co_return YtDlpDownloadError{std::move(failure)};
}

// Adds what the failure display needs: the bytes already fetched and, if known, the tool's
// version. The bytes are counted in the folder at the time of the call, so it has to be called
// before a workspace is discarded.
YtDlpException YtDlpAttemptDriver::failureWithDetails(YtDlpException failure, const QString& workspace) const {
  const qint64 partial = engines::partialMediaBytesInDirectory(workspace);
  failure.details.insert(QString::fromLatin1(kYtDlpDetailPartialBytes), partial);
  if (tools_.ytDlpVersion()) failure.details.insert(QString::fromLatin1(kYtDlpDetailVersion), *tools_.ytDlpVersion());
  return failure;
}

// Takes one line from the running tool. Error lines only feed the kept tail and the YouTube phase;
// everything else may announce the description, name a file to probe or carry progress. It must
// not block, as it is called from the stream's event.
void YtDlpAttemptDriver::onOutput(const std::shared_ptr<Run>& run, const QString& stream, const QString& line) {
  if (stream == QLatin1String("stderr")) {
    // yt-dlp may end the "ERROR: " prefix with a carriage return (clearing its progress line), which
    // splits the failure in two lines; they are one.
    if (!run->stderrTail.isEmpty() && run->stderrTail.back().trimmed() == QLatin1String("ERROR:")) {
      // The kept "ERROR:" is replaced, not followed, by the joined text: "ERROR:" and then "Video
      // unavailable" become the one line "ERROR: Video unavailable". Classification and the
      // YouTube phase both see that whole line.
      run->stderrTail.back() = QStringLiteral("ERROR: ") + line.trimmed();
      if (run->youtube) run->youtube->phase.observe(run->stderrTail.back());
      return;
    }
    if (run->youtube) run->youtube->phase.observe(line);
    run->stderrTail.append(line);
    // Only the newest lines are kept, because the cause of a failure stands near the end and a
    // talkative run must not grow the list without limit.
    if (run->stderrTail.size() > ytdlp_support::kStderrTailLines) run->stderrTail.removeFirst();
    return;
  }
  if (run->youtube) run->youtube->phase.observe(line);
  if (run->describe && run->described == Run::Described::waiting) {
    // yt-dlp names the file before it writes it; any later line finds it written.
    if (run->descriptionAnnounced) {
      // takeDescription changes the state before it first suspends, so the next line does not
      // start a second read. If the file was not there after all, the state goes back to waiting
      // and a later line tries again.
      QCoro::Task<void> reading = takeDescription(run, false);
      Q_UNUSED(reading);
    } else if (line.contains(QLatin1String(kYtDlpRunDescriptionFileName))) {
      run->descriptionAnnounced = true;
    }
  }
  // yt-dlp names each file before it writes it: a stream's video is read as its fragments arrive.
  if (static const QLatin1String destination("[download] Destination: ");
      run->earlyProbes && line.startsWith(destination)) {
    // What follows the prefix is the file's name as the tool prints it: "[download] Destination:
    // clip.mp4" passes on "clip.mp4".
    run->earlyProbes->followFile(run->workspace, line.mid(destination.size()));
  }
  if (!mayCarryProgress(line)) return;
  run->progressLines.push_back(line);
  // A pump that is already running will reach the new line by itself. A second one would parse
  // side by side with it, and updates could overtake each other.
  if (!run->pumping) {
    QCoro::Task<void> pumping = pumpProgress(run);
    Q_UNUSED(pumping);
  }
}

// Works through the queued lines one at a time and pushes the updates worth showing. Parsing
// suspends, so new lines may join the queue between rounds, and the loop ends only when it finds
// the queue empty or the run finished.
QCoro::Task<void> YtDlpAttemptDriver::pumpProgress(std::shared_ptr<Run> run) {
  // Set before the first suspension, so that onOutput sees it on the very next line.
  run->pumping = true;
  while (!run->progressLines.empty() && !run->finished) {
    const QString line = run->progressLines.front();
    run->progressLines.pop_front();
    if (isTransferReadingLine(line)) {
      const auto now = std::chrono::steady_clock::now();
      // Every tenth of a second: the disk may write slower than the transfer comes in, and what it
      // has not been handed by the end is what the flush before the output step waits for.
      if (now - run->lastWriteBack >= std::chrono::milliseconds(100)) {
        // After a start at 0 ms, readings at 40 and 90 ms start nothing and one at 120 ms does.
        // This stands before the skipping below, so readings that are never parsed still keep the
        // write-back going.
        run->lastWriteBack = now;
        // A stream's fragments live only until yt-dlp appends them to the stream's file; written
        // out, each would cost the disk its size once more.
        core::startFolderWriteBack(run->workspace, run->writingBack, isFragmentFileName);
      }
    }
    // Only the newest of several waiting transfer readings is worth a parse.
    if (isTransferReadingLine(line) && !run->progressLines.empty() &&
        isTransferReadingLine(run->progressLines.front())) {
      // Only neighbours are skipped. With 10 %, 11 % and a finished line waiting, 10 % is dropped
      // and 11 % is parsed, because the line after it is no transfer reading; changes of state are
      // therefore not lost.
      continue;
    }
    QCoro::Task<core::Result<std::optional<bridge::YtDlpProgressDto>>> parsing = bridge::ytdlpParseProgress(line);
    const core::Result<std::optional<bridge::YtDlpProgressDto>> parsed = co_await std::move(parsing);
    const std::optional<bridge::YtDlpProgressDto> reading = parsed.dataOrNull();
    if (!reading) continue;
    const YtDlpProgress progress = toProgress(*reading, line);
    // The final error event carries the failure.
    if (progress.status == YtDlpDownloadStatus::error) continue;
    // Noted before the throttle can turn the update down, because hasReleasedNetworkSlot reads it
    // to tell that the transfer no longer needs the network.
    if (isPostProcessingPhase(progress.status)) run->transferOver = true;
    // A finished file's last pages go out while yt-dlp moves on or exits.
    if (progress.status == YtDlpDownloadStatus::finished) {
      // Done regardless of the 100 ms spacing, and it restarts that spacing, so the next file's
      // first reading does not trigger another write-back straight away.
      run->lastWriteBack = std::chrono::steady_clock::now();
      core::startFolderWriteBack(run->workspace, run->writingBack, isFragmentFileName);
    }
    // A format's file is complete once yt-dlp says it finished: it is probed while the next one
    // is fetched.
    if (progress.status == YtDlpDownloadStatus::finished && run->earlyProbes)
      run->earlyProbes->probeFinishedFiles(run->workspace);
    // finished is tested again because the run may have ended while this line was being parsed,
    // and nothing may come after the final event.
    if (!run->throttle.admit(progress) || run->finished) continue;
    run->channel->push(YtDlpProgressUpdate{progress});
  }
  run->pumping = false;
  // pumping is already false and the signal already taken out when the waiter wakes. In the other
  // order the waiter could find the pump still marked as running and wait on a signal that is used
  // up.
  if (run->pumped) std::exchange(run->pumped, std::nullopt)->complete(core::Unit{});
}

// Reads the media's description and has it checked, moving the state from waiting through reading
// and checking to accepted or untrusted. atExit decides what a missing file means: while the tool
// runs it may still appear, after its end it will not.
QCoro::Task<void> YtDlpAttemptDriver::takeDescription(std::shared_ptr<Run> run, bool atExit) {
  QPointer<YtDlpDataSource> self(&source_);
  // Set before anything suspends. onOutput starts a read only in the waiting state, so this keeps
  // it to one read at a time.
  run->described = Run::Described::reading;
  core::OneShot<core::Unit> done;
  // Lets settleDescription wait for a read that onOutput has started and that nobody else awaits.
  run->describedDone = done;
  const QString path = QDir(run->workspace).filePath(QString::fromLatin1(kYtDlpRunDescriptionFileName));
  QFuture<YtDlpRunDescription> reading =
      QtConcurrent::run([path, link = run->describedLink] { return readRunDescription(path, link); });
  YtDlpRunDescription description = co_await reading;
  const QString tag = attemptTag(run->downloadId, run->contentBlind);
  if (run->earlyProbes && description.reading != YtDlpRunDescriptionReading::absent) {
    // The probes learn of the media as soon as the file has been read, before the checks. An
    // unreadable file tells them that nothing will be known; a file merely missing so far tells
    // them nothing, since it may still come.
    run->earlyProbes->mediaDescribed(description.info ? std::optional(ytdlpMediaExtrasOf(*description.info)) : std::nullopt);
  } else if (run->earlyProbes && atExit) {
    run->earlyProbes->mediaDescribed(std::nullopt);
  }
  switch (description.reading) {
    case YtDlpRunDescriptionReading::absent:
      // During the run the state goes back to waiting and the next line tries again. At the end it
      // becomes untrusted, which also ends the loop in settleDescription.
      run->described = atExit ? Run::Described::untrusted : Run::Described::waiting;
      if (atExit) core::appLogger.warning(QStringLiteral("[yt-dlp] %1 ended without describing its media").arg(tag));
      break;
    case YtDlpRunDescriptionReading::unreadable:
      run->described = Run::Described::untrusted;
      core::appLogger.warning(QStringLiteral("[yt-dlp] The description %1 printed is unreadable").arg(tag));
      break;
    case YtDlpRunDescriptionReading::otherLink:
      run->described = Run::Described::untrusted;
      core::appLogger.warning(QStringLiteral("[yt-dlp] The description %1 printed is of another link").arg(tag));
      break;
    case YtDlpRunDescriptionReading::read: {
      run->described = Run::Described::checking;
      const std::shared_ptr<YtDlpRunDescriptionGate> gate = run->describe;
      // The info and the document are handed over for good. The probes took what they need from
      // the info above, and only the reading result may be used after this.
      QCoro::Task<YtDlpRunVerdict> checking =
          gate->described(std::move(*description.info), std::move(description.document));
      YtDlpRunVerdict refusal = co_await std::move(checking);
      // The state stays at checking, but the waiters are still released below. settleDescription
      // then finds no signal and leaves its loop.
      if (!self) break;
      if (!refusal.stop) {
        run->described = Run::Described::accepted;
        break;
      }
      core::appLogger.info(QStringLiteral("[yt-dlp] The checks of %1 stopped it before delivery").arg(tag));
      // Stored before the stop reason is set, because finishRun looks up the refusal's failure as
      // soon as it sees that reason.
      run->refusal = std::move(refusal);
      run->described = Run::Described::untrusted;
      // A stop already requested keeps its own reason, so a user's cancel is not turned into a
      // refusal by a check that ends later.
      if (run->stop == Run::Stop::none && !run->finished) {
        run->stop = Run::Stop::refuse;
        // Not waited for: the delivery may be the one waiting for this check.
        if (run->handle) {
          QCoro::Task<bool> cancelling = run->handle->cancelAndWait();
          Q_UNUSED(cancelling);
        }
      }
      break;
    }
  }
  // Cleared before it is completed, so that a waiter which wakes and loops does not wait on a used
  // signal again.
  run->describedDone.reset();
  done.complete(core::Unit{});
}

// Brings the description to a final state before the delivery. A read in progress is waited for;
// if none is running, a last one is made here.
QCoro::Task<void> YtDlpAttemptDriver::settleDescription(std::shared_ptr<Run> run) {
  while (run->described == Run::Described::waiting || run->described == Run::Described::reading ||
         run->described == Run::Described::checking) {
    if (run->described == Run::Described::waiting) {
      // With atExit set the read cannot return to waiting, so this branch is taken at most once
      // per ending and the loop comes to an end.
      QCoro::Task<void> reading = takeDescription(run, true);
      co_await std::move(reading);
      continue;
    }
    // Checking without a signal is what takeDescription leaves behind when the source has gone.
    // There is nothing left to wait for, and the caller sees a description that was not accepted.
    if (!run->describedDone) break;
    const core::OneShot<core::Unit> done = *run->describedDone;
    QCoro::Task<core::Unit> waiting = done.wait();
    co_await std::move(waiting);
  }
}

// Ends a run's work and returns when drive has completed its closing steps. Callers set the stop
// reason first; without it finishRun would report the cancelled process as a failure. Several
// callers may wait on the same run.
QCoro::Task<void> YtDlpAttemptDriver::stopRun(std::shared_ptr<Run> run) {
  if (run->earlyProbes) run->earlyProbes->cancel();
  // The local copy keeps the output service alive while its cancel is awaited. The later steps
  // test finished again, since the run may have ended during any of these waits.
  if (const std::shared_ptr<media_output::MediaOutputService> output = run->output; output && !run->finished) {
    QCoro::Task<void> cancelling = output->cancel();
    co_await std::move(cancelling);
  }
  if (run->handle && !run->finished) {
    QCoro::Task<bool> cancelling = run->handle->cancelAndWait();
    co_await std::move(cancelling);
  }
  if (!run->finished) {
    const core::OneShot<core::Unit> ended = run->ended;
    QCoro::Task<core::Unit> ending = ended.wait();
    co_await std::move(ending);
  }
}

// --- YtDlpFailure ---------------------------------------------------------------------------

YtDlpFailure::YtDlpFailure(YtDlpException failure) : failure_(std::move(failure)) { setWhat(toString()); }

QString YtDlpFailure::toString() const {
  return QStringLiteral("YtDlpException(%1): %2").arg(name(failure_.type), failure_.message);
}

// A failure of another exception type is never equal: the cast gives null for it.
bool YtDlpFailure::equals(const core::Exception& other) const {
  const auto* same = dynamic_cast<const YtDlpFailure*>(&other);
  return same && same->failure_ == failure_;
}

// Uses only the message and the type. Equal failures therefore hash alike, while two that differ
// only in their details may share a hash, which costs a comparison and nothing more.
std::size_t YtDlpFailure::hash() const { return qHash(failure_.message) ^ static_cast<std::size_t>(failure_.type); }

core::ExceptionPtr YtDlpFailure::clone() const { return std::make_shared<const YtDlpFailure>(*this); }

// Returns the details inside an error, or null if the error is of another kind or empty. The
// pointer leads into the error object, so it must not be kept longer than the error.
const YtDlpException* ytDlpFailureOf(const core::ExceptionPtr& error) {
  const auto* failure = dynamic_cast<const YtDlpFailure*>(error.get());
  return failure ? &failure->failure() : nullptr;
}

// --- YtDlpDataSource ------------------------------------------------------------------------

YtDlpDataSource::YtDlpDataSource(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      workspace_(options_.workspaceRoot.isEmpty() ? YtDlpWorkspace() : YtDlpWorkspace(options_.workspaceRoot)),
      tools_(options_.binaryManager),
      keptReads_(std::make_unique<YtDlpKeptReads>(
          YtDlpKeptReads::Options{options_.keepYouTubeReads, options_.keepLinkReads, options_.clock,
                                  options_.thumbnailProbe, options_.thumbnailOrigin},
          workspace_)),
      youtube_(std::make_unique<YtDlpYouTubeAttempts>(
          options_, tools_, *keptReads_, workspace_, [this](YtDlpDownloadRequest request, TempDirCallback onTempDir) {
            // driver_ does not exist yet when this function is handed over. It may only be called
            // once the constructor has finished.
            return driver_->downloadAttempt(std::move(request), std::move(onTempDir));
          })) {
  // Without this option warm_ stays null. The users of warm_ test for that and start yt-dlp
  // afresh.
  if (options_.warmStarts) {
    YtDlpWarmStarts::Options warm;
    warm.processSettings = options_.processSettings;
    warm.gateway = options_.gateway;
    warm_ = std::make_unique<YtDlpWarmStarts>(std::move(warm));
  }
  // Built last, because it takes the finished YouTube part and the plain pointer to warm_; created
  // earlier, it would hold null for the latter even with warm starts on.
  driver_ = std::make_unique<YtDlpAttemptDriver>(*this, options_, tools_, workspace_, *keptReads_, warm_.get(),
                                                 *youtube_, cancelledMarks_, pausedMarks_);
}

YtDlpDataSource::~YtDlpDataSource() = default;

bool YtDlpDataSource::isYouTubeLink(const QString& url) const { return youtube_->isYouTubeLink(url); }
QString YtDlpDataSource::youtubeEngineRevision() const { return youtube_->engineRevision(); }
QCoro::Task<YouTubeAttemptPolicy> YtDlpDataSource::resolveYouTubeAttemptPolicy() { return youtube_->resolvePolicy(); }
void YtDlpDataSource::emitYouTubeAttemptOutcome(const YouTubeAttempt& attempt, bool success,
                                                const YouTubeAttemptOutcome& outcome) {
  youtube_->emitOutcome(attempt, success, outcome);
}
YouTubeHttpRecovery& YtDlpDataSource::youtubeRecovery() { return youtube_->recovery(); }

// Looks up the tools in advance. It is no precondition for the rest: each analysis and each
// download run asks for the lookup itself.
QCoro::Task<void> YtDlpDataSource::initialize() {
  QCoro::Task<void> resolving = tools_.resolve();
  co_await std::move(resolving);
}

// --- analysis -------------------------------------------------------------------------------

void YtDlpDataSource::prepareForAnalysis() {
  if (!warm_) return;
  // With the tools known, a process can be started at once. If yt-dlp is known to be missing
  // nothing is started, and the analysis itself reports that.
  if (tools_.isResolved()) {
    if (tools_.ytDlpPath()) warm_->prestart(*tools_.ytDlpPath(), {}, 1);
    return;
  }
  // The first link of a new profile: the tools are looked up first (their capabilities were read
  // at start-up), so that this link's analysis too finds yt-dlp started.
  core::runDetached(
      [](QPointer<YtDlpDataSource> self) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->tools_.resolve();
        if (self && self->warm_ && self->tools_.ytDlpPath()) self->warm_->prestart(*self->tools_.ytDlpPath(), {}, 1);
      }(QPointer<YtDlpDataSource>(this)),
      QStringLiteral("[yt-dlp] Starting yt-dlp ahead"));
}

// Asks yt-dlp to describe a link and returns the parsed result. A failure carries a type that
// tells a missing tool, a time limit and an unusable program apart. The parsed result is returned
// even if the source disappears while it is being read; only the keeping of the output is skipped
// then.
QCoro::Task<core::Result<downloads::VideoInfo>> YtDlpDataSource::extractInfo(YtDlpAnalysisRequest request,
                                                                  std::chrono::seconds timeout) {
  using R = core::Result<downloads::VideoInfo>;
  QPointer<YtDlpDataSource> self(this);
  QCoro::Task<void> resolving = tools_.resolve();
  co_await std::move(resolving);
  if (!self) co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, QStringLiteral("Engine closed"), {}}));
  if (!tools_.ytDlpPath()) {
    co_return R::failure(YtDlpFailure({YtDlpErrorType::binaryNotFound, QStringLiteral("yt-dlp is not installed"), {}}));
  }
  // The lookup above may have taken a while, so a cancel that came in meanwhile is honoured before
  // any process or relay is started.
  if (request.stop && request.stop->isCompleted()) {
    co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, QStringLiteral("Analysis cancelled"), {}}));
  }
  // Path and version are copied because they are used after long waits, when the source that holds
  // them may no longer exist.
  const QString program = *tools_.ytDlpPath();
  const std::optional<QString> version = tools_.ytDlpVersion();
  const QString analysedUrl = request.url;
  std::unique_ptr<YtDlpRelaySession> relay;
  if (YtDlpRelaySession::wanted(request)) {
    YtDlpRelaySession::Started started = YtDlpRelaySession::start(request);
    if (started.failure) co_return R::failure(YtDlpFailure(std::move(*started.failure)));
    relay = std::move(started.session);
  }
  YtDlpCommand command = buildAnalysisCommand(request, tools_.capabilities());
  if (relay) {
    ytdlp_support::relayedEnvironment(command);
    // An analysis has no workspace: its URL file goes into the private root under a name of its own.
    const core::Result<QString> privateRoot = core::privateTempRoot();
    if (privateRoot.isFailure()) {
      co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, privateRoot.exceptionOrNull()->toString(), {}}));
    }
    // The private root is shared by all analyses, so a fresh random name keeps two running side by
    // side from overwriting each other's link.
    const QString name = QStringLiteral(".analysis-url-%1.txt").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    moveUrlToPrivateFile(command, QDir(*privateRoot.dataOrNull()).filePath(name));
  }
  for (const YtDlpPrivateFile& file : command.privateFiles) {
    const core::Result<void> written = core::writePrivateFile(file.path, file.content);
    if (written.isFailure()) {
      ytdlp_support::removePrivateFiles(command);
      co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, written.exceptionOrNull()->toString(), {}}));
    }
  }

  // The allowance is added on top of what the caller asked for: 30 s with an allowance of 5 s ends
  // after 35 s. The timeout message still names the caller's 30 s.
  const std::chrono::milliseconds limit = timeout + options_.analysisStartupAllowance;
  // A yt-dlp already waiting (typed links, a download a moment ago) spares the analysis its start;
  // an answer it could not deliver whole is asked again of a fresh run.
  std::optional<core::Result<core::ProcessResult>> answered;
  // A relayed analysis neither claims a waiting process nor starts one ahead; it goes straight to
  // the fresh run below.
  if (warm_ && !relay) {
    QCoro::Task<std::shared_ptr<core::ContainedProcessHandle>> claiming =
        warm_->claim(program, command.environment, command.arguments);
    std::shared_ptr<core::ContainedProcessHandle> warm = co_await std::move(claiming);
    if (!self) {
      ytdlp_support::removePrivateFiles(command);
      co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, QStringLiteral("Engine closed"), {}}));
    }
    // The format choice and the download that follow find yt-dlp started: started now, they get
    // ready while this analysis runs rather than after it.
    if (!request.flatPlaylist) warm_->prestart(program, command.environment, 2);
    if (warm) {
      QCoro::Task<std::pair<ytdlp_support::ClaimedEnd, ytdlp_support::ClaimedRun>> collecting =
          ytdlp_support::collectContainedRun(std::move(warm), limit, request.stop);
      const std::pair<ytdlp_support::ClaimedEnd, ytdlp_support::ClaimedRun> collected = co_await std::move(collecting);
      switch (collected.first) {
        case ytdlp_support::ClaimedEnd::exited:
          answered = core::Result<core::ProcessResult>::success(core::ProcessResult{
              0, collected.second.exitCode, collected.second.standardOutput, collected.second.standardError});
          break;
        // A time limit or a cancel is a final answer and is passed on as a failure. Only output
        // that did not come whole leaves answered empty and leads to a second run.
        case ytdlp_support::ClaimedEnd::timedOut:
          answered = core::Result<core::ProcessResult>::failure(
              core::TimeoutException(QStringLiteral("yt-dlp analysis"), limit));
          break;
        case ytdlp_support::ClaimedEnd::cancelled:
          answered = core::Result<core::ProcessResult>::failure(core::ProcessCancelledException());
          break;
        case ytdlp_support::ClaimedEnd::unusable:
          core::appLogger.info(QStringLiteral("[yt-dlp] The analysis is run again: its output did not come whole"));
          break;
      }
    }
  }
  // None was waiting: the ones for what follows start beside the fresh run.
  if (self && warm_ && !request.flatPlaylist && !relay) warm_->prestart(program, command.environment, 2);

  // Reached without an answer when no process was waiting, when a relay is used or when the
  // claimed one's output was unusable. In the last case the fresh run gets the full time limit
  // again.
  if (!answered) {
    core::TimedRunOptions runOptions;
    runOptions.environment = command.environment;
    if (request.stop) runOptions.cancellation = *request.stop;
    QCoro::Task<core::Result<core::ProcessResult>> running =
        core::ProcessHelper::runDirectWithTimeout(program, command.arguments, limit, runOptions);
    answered = co_await std::move(running);
  }
  const core::Result<core::ProcessResult> ran = std::move(*answered);
  // Both the private files and the relay serve the process, so they go only now that it has ended,
  // and before any of the returns below.
  ytdlp_support::removePrivateFiles(command);
  if (relay) relay->close();

  if (ran.isFailure()) {
    const core::ExceptionPtr error = ran.exceptionOrNull();
    // The claimed process reports its time limit above with this same exception type, so both ways
    // of running give the caller one message.
    if (dynamic_cast<const core::TimeoutException*>(error.get()) != nullptr) {
      co_return R::failure(YtDlpFailure(
          {YtDlpErrorType::timeout, QStringLiteral("yt-dlp analysis timed out after %1 s").arg(timeout.count()), {}}));
    }
    // A cancel is recognised by the signal, not by the error, so it is reported as cancelled even
    // if the process failed in some other way while stopping.
    if (request.stop && request.stop->isCompleted()) {
      co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, QStringLiteral("Analysis cancelled"), {}}));
    }
    co_return R::failure(YtDlpFailure({YtDlpErrorType::binaryUnavailable, error->toString(), {}}));
  }
  core::ProcessResult result = *ran.dataOrNull();
  // The request lines carry the cookies: they go here, before anything reads or keeps the output.
  const YtDlpTrafficSplit traffic = splitTraffic(result.standardOutput, QDateTime::currentDateTimeUtc());
  // From here on only the remaining output is used: by the parser and by what is kept for a later
  // download.
  result.standardOutput = traffic.output;
  if (result.exitCode != 0) {
    const QStringList lines = result.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Passes on only the last lines, as a download run does. With 3 lines more than the limit the
    // first 3 are left out; with fewer than the limit the start is held at 0 and all of them go
    // in.
    YtDlpException failure = classifyFailure(
        lines.mid(std::max<qsizetype>(0, lines.size() - ytdlp_support::kStderrTailLines)), result.exitCode);
    if (version) failure.details.insert(QString::fromLatin1(kYtDlpDetailVersion), *version);
    // A waiting time found in the traffic is handed on with the failure, so the caller can know
    // how long to hold off.
    if (traffic.retryAfterSeconds) {
      failure.details.insert(QString::fromLatin1(kYtDlpDetailRetryAfterSeconds), *traffic.retryAfterSeconds);
    }
    co_return R::failure(YtDlpFailure(std::move(failure)));
  }
  // A description can run to tens of megabytes; it is read on a worker, away from the event loop.
  auto reading = QtConcurrent::run(
      [output = result.standardOutput, url = analysedUrl] { return YtDlpInfoReader::read(output.toUtf8(), url); });
  const core::Result<downloads::VideoInfo> read = co_await reading;
  if (read.isFailure()) {
    co_return R::failure(YtDlpFailure({YtDlpErrorType::unknown, read.exceptionOrNull()->toString(), {}}));
  }
  // A relayed analysis names local URLs that die with its relay: nothing of it is kept.
  if (self && !request.flatPlaylist && !relay) {
    if (isYouTubeLink(request.url)) {
      // Kept as the tool printed it, not as parsed, so that a following download can be given the
      // same description and skip an extraction of its own.
      keptReads_->keepYouTubeRead(request, result.standardOutput);
    } else {
      keptReads_->keepLinkRead(request, result.standardOutput);
    }
  }
  co_return read;
}

// --- download runs --------------------------------------------------------------------------

QCoro::AsyncGenerator<YtDlpProgressEvent> YtDlpDataSource::downloadWithProgress(YtDlpDownloadRequest request,
                                                                                TempDirCallback onTempDir) {
  // Decided before the request is moved into either branch; afterwards it could no longer be
  // asked.
  const bool recovered = youtube_->usesRecovery(request);
  QCoro::AsyncGenerator<YtDlpProgressEvent> events =
      recovered ? youtube_->downloadThroughRecovery(std::move(request), std::move(onTempDir))
                : driver_->downloadAttempt(std::move(request), std::move(onTempDir));
  // Events are passed through unchanged and in order, so a reader cannot tell a direct attempt
  // from one that recovery supervises.
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) co_yield std::move(*it);
}

// --- control --------------------------------------------------------------------------------

QCoro::Task<bool> YtDlpDataSource::pauseByDownloadId(qint64 downloadId) {
  // Between two attempts there is no process to suspend: the recovery itself stops as paused.
  if (youtube_->recovery().isRecovering(downloadId)) {
    youtube_->recovery().stop(downloadId, true);
    co_return true;
  }
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  // Pausing is refused for an unknown download, for one that is already stopping and for one
  // already paused, so a true answer means that this call made the change.
  if (!run || run->stop != Run::Stop::none || run->suspended) co_return false;
  // A run whose process has not started yet (its row already shows it downloading) is held:
  // the process is stopped as soon as it starts.
  if (run->handle && !run->handle->pause()) co_return false;
  // Set after the process has accepted the pause. Without a process the flag is the whole pause,
  // and launchAndWatch applies it after the start.
  run->suspended = true;
  co_return true;
}

// The counterpart of pausing, with the same order: the flag is cleared only after the process has
// resumed, so a failed resume leaves the run paused and can be tried again. Before the launch,
// clearing the flag is all that is needed.
QCoro::Task<bool> YtDlpDataSource::resumeByDownloadId(qint64 downloadId) {
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  if (!run || !run->suspended) co_return false;
  if (run->handle && !run->handle->resume()) co_return false;
  run->suspended = false;
  co_return true;
}

// Answers false for every id, which tells the caller that nothing was paused here.
QCoro::Task<bool> YtDlpDataSource::pauseNativeYouTubeByDownloadId(qint64 /*downloadId*/) { co_return false; }

QCoro::Task<bool> YtDlpDataSource::resumeNativeYouTubeByDownloadId(qint64 /*downloadId*/) { co_return false; }

// Cancels a download in whatever state it is and returns when its run has ended. The mark is set
// even if nothing is running, and stays until prepareRetryAfterCancellation clears it.
QCoro::Task<void> YtDlpDataSource::cancelByDownloadId(qint64 downloadId, bool preserveWorkspace) {
  cancelledMarks_.insert(downloadId);
  if (youtube_->recovery().hasRun(downloadId)) {
    // Said before the recovery is stopped, so that it already knows on ending whether the files
    // are to go.
    youtube_->discardWhenCancelled(downloadId, !preserveWorkspace);
    youtube_->recovery().stop(downloadId);
  }
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  if (!run) co_return;
  // A cancel may replace a pending restart, whose files would otherwise be kept for a run that is
  // not wanted any more. It does not replace a shutdown, a refusal or an earlier cancel, so the
  // first cancel's choice about the workspace stands.
  if (run->stop == Run::Stop::none || run->stop == Run::Stop::restart) {
    run->stop = Run::Stop::cancel;
    run->preserveWorkspace = preserveWorkspace;
  }
  QCoro::Task<void> stopping = driver_->stopRun(run);
  co_await std::move(stopping);
}

// A download can be busy without a process of its own, for instance while recovery is between two
// attempts, so all three places are asked.
bool YtDlpDataSource::ownsDownloadWork(qint64 downloadId) const {
  return driver_->find(downloadId) != nullptr || youtube_->recovery().hasRun(downloadId) ||
         liveFinalizations_.contains(downloadId);
}

// Clears the traces of an earlier cancel or pause so that a new run starts clean. It refuses while
// work is still going on, because that work's ending would set its mark again.
bool YtDlpDataSource::prepareRetryAfterCancellation(qint64 downloadId) {
  if (ownsDownloadWork(downloadId)) return false;
  cancelledMarks_.remove(downloadId);
  pausedMarks_.remove(downloadId);
  return true;
}

// Needs a launched process that is not already stopping. Between two attempts of a recovery there
// is none to stop.
bool YtDlpDataSource::canStopForRestart(qint64 downloadId) const {
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  return run && run->handle && run->stop == Run::Stop::none && !youtube_->recovery().isRecovering(downloadId);
}

QCoro::Task<bool> YtDlpDataSource::stopForRestartByDownloadId(qint64 downloadId) {
  if (!canStopForRestart(downloadId)) co_return false;
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  // Nothing suspends between the test above and this line, so the run found is still the one that
  // was tested. drive adds the same mark again at the end, which changes nothing in a set.
  run->stop = Run::Stop::restart;
  pausedMarks_.insert(downloadId);
  QCoro::Task<void> stopping = driver_->stopRun(run);
  co_await std::move(stopping);
  co_return true;
}

bool YtDlpDataSource::isAwaitingMediaOutputSlot(qint64 downloadId) const {
  return options_.processGate && options_.processGate->hasQueuedOutput(downloadId);
}

// False as well when no run exists, so a caller cannot take it as proof that a finished download
// has let go of the network.
bool YtDlpDataSource::hasReleasedNetworkSlot(qint64 downloadId) const {
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  return run && run->transferOver;
}

QCoro::Task<void> YtDlpDataSource::interruptAll() {
  youtube_->recovery().shutdown();
  // This list holds its own references, because each run removes itself from the driver's table
  // while the loops below are still going.
  const QList<std::shared_ptr<Run>> active = driver_->active();
  // All runs get their reason before the first one is awaited. While one is being stopped the
  // others can move on, and without the reason they might start or deliver something in the
  // meantime.
  for (const std::shared_ptr<Run>& run : active) {
    if (run->stop == Run::Stop::none) run->stop = Run::Stop::shutdown;
  }
  for (const std::shared_ptr<Run>& run : active) {
    QCoro::Task<void> stopping = driver_->stopRun(run);
    co_await std::move(stopping);
  }
  // Deliveries still being made durable finish before the app lets go of them.
  co_await media_output::MediaOutputCheckpoint::settleDeferredDeliveries();
}

// Stops one download for a shutdown, keeping its workspace. A reason already set is left alone, so
// a cancel under way still ends as a cancel; this call then just waits for it.
QCoro::Task<void> YtDlpDataSource::interruptByDownloadId(qint64 downloadId) {
  youtube_->recovery().interrupt(downloadId);
  const std::shared_ptr<Run> run = driver_->find(downloadId);
  if (!run) co_return;
  if (run->stop == Run::Stop::none) run->stop = Run::Stop::shutdown;
  QCoro::Task<void> stopping = driver_->stopRun(run);
  co_await std::move(stopping);
}

QCoro::Task<int> YtDlpDataSource::activeNativeYouTubeDownloads() const { co_return 0; }

// Only the recovery is told to shut down here. Running processes are not waited for; interruptAll
// does that.
QCoro::Task<bool> YtDlpDataSource::shutdownNativeYouTube() {
  youtube_->recovery().shutdown();
  co_return true;
}

}  // namespace app::engines
