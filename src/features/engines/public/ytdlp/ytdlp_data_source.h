#pragma once

// The yt-dlp engine: analyses links and runs one contained yt-dlp download per download id.
//
// A download run goes: workspace (reported through the callback), command line, a work lease
// from the admission gate for the launch only, the contained process group, output lines through
// the native progress parser into progress events, and at the end one final event. Pause and
// resume stop and continue the whole process group; cancel stops it and deletes the workspace
// unless asked to keep it; a stop for restart ends the run as paused with its workspace kept.
//
//   auto events = source.downloadWithProgress(request, [](const QString& folder) { ... });
//   for (auto it = co_await events.begin(); it != events.end(); co_await ++it) handle(*it);
//
// YouTube downloads run as a series of process attempts planned by the attempt policy and kept
// alive through media 403s by the HTTP recovery: each attempt records the streams it transfers
// (identity sidecar), a failed one leaves checkpoint copies of its partials and an entry in the
// workspace's recovery receipt, and the next one restores and continues them.
//
// Everything runs on the main event loop. There is no native YouTube engine here: its entries
// answer that nothing runs there.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/process/contained_process_runner.h"
#include "core/tools/ytdlp_capabilities.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/youtube/kept_youtube_read.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/youtube/youtube_download_identity.h"
#include "features/engines/youtube/youtube_http_recovery.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"
#include "features/engines/ytdlp/ytdlp_tools.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
struct MediaOutputRequest;
}

namespace app::core {
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::engines {

class YtDlpKeptReads;
class YtDlpAttemptDriver;
class YtDlpWarmStarts;
class YtDlpYouTubeAttempts;

// A classified yt-dlp failure travelling in a Result.
class YtDlpFailure final : public core::Exception {
 public:
  explicit YtDlpFailure(YtDlpException failure);

  const YtDlpException& failure() const { return failure_; }

  QString typeName() const override { return QStringLiteral("YtDlpException"); }
  // "YtDlpException(<type>): <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  YtDlpException failure_;
};

// The classified failure inside a Result's exception, when it is one.
const YtDlpException* ytDlpFailureOf(const core::ExceptionPtr& error);

// yt-dlp writes a progress line for every block it fetches; its output is read at the event
// stream's polls, which hand the lines on anyway, rather than at every line. The rest outlasts a
// poll period so that only a run nobody polls yet ends it by itself; the tool's exit reads at once.
inline core::ContainedProcessSettings ytdlpProcessSettings() {
  core::ContainedProcessSettings settings;
  settings.readPacing = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(settings.pollPeriod);
  return settings;
}

class YtDlpDataSource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // Tool paths, the yt-dlp version and what it supports.
    QPointer<core::BinaryManager> binaryManager;
    // Launches take a work lease here; none: launches are not admitted by anyone.
    QPointer<core::ProcessWorkAdmissionGate> processGate;
    core::ContainedProcessSettings processSettings = ytdlpProcessSettings();
    // Null: the app run's shared gateway.
    QPointer<core::ContainedProcessGateway> gateway;
    // Empty: YtDlpWorkspace::defaultRootPath().
    QString workspaceRoot;
    // Added to an analysis' own time limit for the tool's start-up.
    std::chrono::seconds analysisStartupAllowance{15};
    // The remote YouTube attempt policy for an installed yt-dlp version; none, or an answer of
    // none: the built-in policy.
    std::function<QCoro::Task<std::optional<YouTubeAttemptPolicy>>(QString ytDlpVersion)> loadYouTubePolicy;
    // Netscape cookie text the app can supply for a link (a browser session); none: it cannot.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> cookieExporter;
    // The synthetic watch page of a fresh built-in browser snapshot of a YouTube link; none when
    // there is none. Kept for the runs that need a browser context.
    std::function<std::optional<QString>(const QString& url)> youtubeWebViewSnapshot;
    // Analytics events (name, properties); none: not reported.
    std::function<void(const QString& name, const QVariantMap& properties)> trackEvent;
    // Which links run under YouTube attempts and recovery; none: those the platform detector
    // names YouTube.
    std::function<bool(const QString& url)> isYouTubeLink;
    // The HTTP recovery's state folder, wait before a strategy and the remote switch that turns
    // off restarts of unprotected partials; none: their defaults.
    YouTubeHttpRecovery::DirectoryProvider youtubeRecoveryDirectory;
    YouTubeHttpRecovery::DelayProvider youtubeRecoveryDelay;
    YouTubeHttpRecovery::EngineSwitch unprovenPartialRestartOff;
    // YouTube analyses are kept for a while so that the download that follows needs no second
    // analysis.
    bool keepYouTubeReads = true;
    // The same for the analyses of other links.
    bool keepLinkReads = true;
    // An analysis starts yt-dlp processes ahead for the runs that follow it (the format choice
    // and the download), when the installed yt-dlp can be started that way. Off unless asked:
    // a waiting process lives on after the run that started it.
    bool warmStarts = false;
    // The time kept analyses are dated and aged by; none: the system clock.
    std::function<QDateTime()> clock;
    // HEAD status of a thumbnail URL; none: kept analyses get no thumbnail check.
    ThumbnailStatusProbe thumbnailProbe;
    QUrl thumbnailOrigin = QUrl(QString::fromLatin1(YouTubeReadReuse::kThumbnailOrigin));
  };

  using TempDirCallback = std::function<void(const QString& folder)>;

  explicit YtDlpDataSource(Options options, QObject* parent = nullptr);
  ~YtDlpDataSource() override;
  Q_DISABLE_COPY_MOVE(YtDlpDataSource)

  // Finds the installed yt-dlp (path, version, supported options) and ffmpeg once; concurrent
  // and later calls share the answer.
  QCoro::Task<void> initialize();
  // The tools found at initialisation.
  const YtDlpTools& tools() const { return tools_; }
  // A link is being typed: one yt-dlp is started ahead for its analysis (without a proxy), when
  // the installed yt-dlp can be started that way; tools not known yet are looked up first.
  void prepareForAnalysis();

  // Analyses one link (`yt-dlp -J`, flat entries for playlists when asked) into the video
  // information. Fails with a YtDlpFailure: classified tool failures, type timeout past
  // `timeout` (plus the start-up allowance), binaryNotFound without yt-dlp.
  QCoro::Task<core::Result<downloads::VideoInfo>> extractInfo(YtDlpAnalysisRequest request,
                                                   std::chrono::seconds timeout = std::chrono::seconds(60));

  // Runs one download. The stream starts the run when first awaited and ends after its final
  // event. A second run for a download id that already runs ends at once with an error. YouTube
  // downloads go through the HTTP recovery, except one-shot adaptive requests, subtitle-only runs
  // and runs that resume from a media output checkpoint.
  QCoro::AsyncGenerator<YtDlpProgressEvent> downloadWithProgress(YtDlpDownloadRequest request,
                                                                 TempDirCallback onTempDir = {});

  // The remote attempt policy when the loader gives one, else the built-in one for the installed
  // yt-dlp version ("unknown" without one).
  QCoro::Task<YouTubeAttemptPolicy> resolveYouTubeAttemptPolicy();
  // Reports the outcome of one YouTube process attempt (log and analytics).
  struct YouTubeAttemptOutcome {
    std::optional<QString> recoveryChainId;
    QString recoveryReason;
    qint64 processAttemptIndex = 0;
    qint64 partialBytes = 0;
    QStringList selectedFormatIdentity;
    std::optional<QString> engineRevision;
    std::optional<downloads::DownloadErrorCode> errorCode;  // failures only
  };
  void emitYouTubeAttemptOutcome(const YouTubeAttempt& attempt, bool success, const YouTubeAttemptOutcome& outcome);
  // "yt-dlp:<version>:no-pot": no PO-token provider runs here.
  QString youtubeEngineRevision() const;
  // Whether the link runs under YouTube attempts.
  bool isYouTubeLink(const QString& url) const;
  // Whether yt-dlp transfers this link in HTTP chunks (the chunk size of the run applies to plain
  // HTTP(S) transfers; other schemes and manifests' own segments are not chunked).
  static bool shouldUseHttpChunkingForUrl(const QString& url);
  YouTubeHttpRecovery& youtubeRecovery();
  // The analyses kept for the downloads that follow them.
  const YtDlpKeptReads& keptReads() const { return *keptReads_; }

  // Suspends the run's whole process group; false when nothing runs for the id (or it is
  // already suspended).
  QCoro::Task<bool> pauseByDownloadId(qint64 downloadId);
  // Continues a suspended group; false when there is none.
  QCoro::Task<bool> resumeByDownloadId(qint64 downloadId);
  QCoro::Task<bool> pauseNativeYouTubeByDownloadId(qint64 downloadId);
  QCoro::Task<bool> resumeNativeYouTubeByDownloadId(qint64 downloadId);
  // Stops the run and completes once it has ended; its stream then reports the cancellation.
  // The workspace is deleted unless `preserveWorkspace`.
  QCoro::Task<void> cancelByDownloadId(qint64 downloadId, bool preserveWorkspace = false);

  // Any work of the download still held: a run being prepared, running, stopping or delivering.
  bool ownsDownloadWork(qint64 downloadId) const;
  // False while ownsDownloadWork holds; otherwise clears the cancelled and paused marks.
  bool prepareRetryAfterCancellation(qint64 downloadId);
  bool canStopForRestart(qint64 downloadId) const;
  // Stops the run as paused (not cancelled), keeping its workspace; whether it did.
  QCoro::Task<bool> stopForRestartByDownloadId(qint64 downloadId);
  // The download waits in the admission gate's output queue; false without a gate.
  bool isAwaitingMediaOutputSlot(qint64 downloadId) const;
  // The transfer is over and only output work remains.
  bool hasReleasedNetworkSlot(qint64 downloadId) const;
  bool wasCancelled(qint64 downloadId) const { return cancelledMarks_.contains(downloadId); }
  bool wasStoppedForRestart(qint64 downloadId) const { return pausedMarks_.contains(downloadId); }

  // Stops every run; their streams report the interruption. For the application's quit.
  QCoro::Task<void> interruptAll();
  // Stops one download's run the same way.
  QCoro::Task<void> interruptByDownloadId(qint64 downloadId);
  // No native YouTube engine runs here.
  QCoro::Task<int> activeNativeYouTubeDownloads() const;
  QCoro::Task<bool> shutdownNativeYouTube();

  // Working folders (see YtDlpWorkspace).
  const YtDlpWorkspace& workspace() const { return workspace_; }

  // Live recordings (ytdlp_live_finalize.cpp). Stops the capture's process group, moves its
  // largest captured partial into a new workspace of the download (told to `onWorkspace` before
  // anything else happens to it), checks it with ffprobe, turns it into a file for `request` and
  // publishes that in `saveFolder` without replacing anything; answers the published path. A
  // second call for the same download while one runs fails with "Live finalization is already
  // active"; other failures are YtDlpFailure values or state errors with their own texts.
  using LiveWorkspaceCallback = std::function<QCoro::Task<void>(QString folder)>;
  QCoro::Task<core::Result<QString>> stopAndFinalizeLiveHls(QString fileName, qint64 downloadId,
                                                            LiveWorkspaceCallback onWorkspace, QString saveFolder,
                                                            media_output::MediaOutputRequest request, QString tempFolder);

 private:
  struct Run;
  struct YouTubeAttemptState;
  class EventChannel;

  // The YouTube side plans attempts and keeps the run state's YouTube half; the attempt driver runs
  // each process attempt.
  friend class YtDlpYouTubeAttempts;
  friend class YtDlpAttemptDriver;

  Options options_;
  YtDlpWorkspace workspace_;
  YtDlpTools tools_;
  std::unique_ptr<YtDlpKeptReads> keptReads_;
  std::unique_ptr<YtDlpWarmStarts> warm_;
  QSet<qint64> cancelledMarks_;
  QSet<qint64> pausedMarks_;
  std::unique_ptr<YtDlpYouTubeAttempts> youtube_;
  std::unique_ptr<YtDlpAttemptDriver> driver_;
  // Downloads whose live recording is being finalised.
  QSet<qint64> liveFinalizations_;
};

}  // namespace app::engines
