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
// Everything runs on the main event loop. There is no native YouTube engine here: its entries
// answer that nothing runs there.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/process/contained_process_runner.h"
#include "core/tools/ytdlp_capabilities.h"
#include "features/downloads/data/ytdlp/ytdlp_command_builder.h"
#include "features/downloads/data/ytdlp/ytdlp_download_request.h"
#include "features/downloads/data/ytdlp/ytdlp_error_classifier.h"
#include "features/downloads/data/ytdlp/ytdlp_events.h"
#include "features/downloads/data/ytdlp/ytdlp_workspace.h"
#include "features/downloads/domain/video_info.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::downloads {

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

class YtDlpDataSource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // Tool paths, the yt-dlp version and what it supports.
    QPointer<core::BinaryManager> binaryManager;
    // Launches take a work lease here; none: launches are not admitted by anyone.
    QPointer<core::ProcessWorkAdmissionGate> processGate;
    core::ContainedProcessSettings processSettings;
    // Null: the app run's shared gateway.
    QPointer<core::ContainedProcessGateway> gateway;
    // Empty: YtDlpWorkspace::defaultRootPath().
    QString workspaceRoot;
    // Added to an analysis' own time limit for the tool's start-up.
    std::chrono::seconds analysisStartupAllowance{15};
  };

  using TempDirCallback = std::function<void(const QString& folder)>;

  explicit YtDlpDataSource(Options options, QObject* parent = nullptr);
  ~YtDlpDataSource() override;
  Q_DISABLE_COPY_MOVE(YtDlpDataSource)

  // Finds the installed yt-dlp (path, version, supported options) and ffmpeg once; concurrent
  // and later calls share the answer.
  QCoro::Task<void> initialize();
  std::optional<QString> ytDlpPath() const { return ytDlpPath_; }
  std::optional<QString> ytDlpVersion() const { return ytDlpVersion_; }
  // The ffmpeg the engine resolved at initialisation; none when ffmpeg is not installed.
  std::optional<QString> ffmpegPath() const { return ffmpegPath_; }
  // What the installed yt-dlp supports; empty before initialisation.
  const core::YtDlpCapabilities& capabilities() const { return capabilities_; }

  // Analyses one link (`yt-dlp -J`, flat entries for playlists when asked) into the video
  // information. Fails with a YtDlpFailure: classified tool failures, type timeout past
  // `timeout` (plus the start-up allowance), binaryNotFound without yt-dlp.
  QCoro::Task<core::Result<VideoInfo>> extractInfo(YtDlpAnalysisRequest request,
                                                   std::chrono::seconds timeout = std::chrono::seconds(60));

  // Runs one download. The stream starts the run when first awaited and ends after its final
  // event. A second run for a download id that already runs ends at once with an error.
  QCoro::AsyncGenerator<YtDlpProgressEvent> downloadWithProgress(YtDlpDownloadRequest request,
                                                                 TempDirCallback onTempDir = {});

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
  // No native YouTube engine runs here.
  QCoro::Task<int> activeNativeYouTubeDownloads() const;
  QCoro::Task<bool> shutdownNativeYouTube();

  // Working folders (see YtDlpWorkspace).
  const YtDlpWorkspace& workspace() const { return workspace_; }
  QString durableWorkspaceFor(qint64 downloadId) const { return workspace_.durableWorkspaceFor(downloadId); }
  QCoro::Task<bool> discardTempDownload(qint64 downloadId, QString folder) const;
  QCoro::Task<bool> discardFinishedCheckpoint(qint64 downloadId, QString folder) const;
  void cleanupTempDownloads(const QStringList& protectedFolders) const;
  QCoro::Task<bool> hasOrphanedHlsPartial(QString folder) const;
  QCoro::Task<bool> hasSavableLiveRecording(QString folder) const;
  QCoro::Task<bool> stopKeepsProgress(QString folder, bool isYouTube) const;
  QCoro::Task<qint64> partialBytesInDirectory(QString folder) const;
  QCoro::Task<qint64> ytDlpIntermediateBytesInDirectory(QString folder) const;
  static std::optional<ExtensionMismatch> detectFinalExtensionMismatch(const std::optional<QString>& audioFormat,
                                                                       bool extractAudio, const QString& path,
                                                                       const std::optional<QString>& videoFormat);

 private:
  struct Run;
  class EventChannel;

  QCoro::Task<void> resolveTools();
  QCoro::Task<void> drive(std::shared_ptr<Run> run, YtDlpDownloadRequest request, TempDirCallback onTempDir);
  QCoro::Task<YtDlpProgressEvent> launchAndWatch(std::shared_ptr<Run> run, const YtDlpDownloadRequest& request);
  QCoro::Task<YtDlpProgressEvent> finishRun(std::shared_ptr<Run> run, const YtDlpDownloadRequest& request,
                                            std::optional<int> exitCode);
  void onOutput(const std::shared_ptr<Run>& run, const QString& stream, const QString& line);
  QCoro::Task<void> pumpProgress(std::shared_ptr<Run> run);
  QCoro::Task<void> stopRun(std::shared_ptr<Run> run);
  YtDlpException failureWithDetails(YtDlpException failure, const QString& workspace) const;

  Options options_;
  YtDlpWorkspace workspace_;
  core::ContainedProcessRunner runner_;
  bool toolsResolved_ = false;
  std::shared_ptr<core::OneShot<core::Unit>> resolving_;
  std::optional<QString> ytDlpPath_;
  std::optional<QString> ytDlpVersion_;
  std::optional<QString> ffmpegPath_;
  core::YtDlpCapabilities capabilities_;
  QHash<qint64, std::shared_ptr<Run>> runs_;
  QSet<qint64> cancelledMarks_;
  QSet<qint64> pausedMarks_;
  quint64 attemptCounter_ = 0;
};

}  // namespace app::downloads
