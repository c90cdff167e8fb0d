#pragma once

// The YouTube side of the yt-dlp engine: attempts planned by the attempt policy, the HTTP recovery
// around them, and what each attempt leaves in its workspace for the next one (identity sidecar,
// checkpoint copies, recovery receipt). Private to the engine; the data source launches each
// process attempt it plans.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {

class YtDlpKeptReads;
class YtDlpTools;
class YtDlpWorkspace;

class YtDlpYouTubeAttempts final {
 public:
  using TempDirCallback = YtDlpDataSource::TempDirCallback;
  using Outcome = YtDlpDataSource::YouTubeAttemptOutcome;
  // Runs one planned process attempt of a download.
  using LaunchAttempt =
      std::function<QCoro::AsyncGenerator<YtDlpProgressEvent>(YtDlpDownloadRequest request, TempDirCallback onTempDir)>;

  YtDlpYouTubeAttempts(const YtDlpDataSource::Options& options, YtDlpTools& tools, YtDlpKeptReads& keptReads,
                       YtDlpWorkspace& workspace, LaunchAttempt launch);
  ~YtDlpYouTubeAttempts();
  Q_DISABLE_COPY_MOVE(YtDlpYouTubeAttempts)

  bool isYouTubeLink(const QString& url) const;
  // "yt-dlp:<version>:no-pot".
  QString engineRevision() const;
  // The remote policy when the loader gives one, else the built-in one.
  QCoro::Task<YouTubeAttemptPolicy> resolvePolicy();
  void emitOutcome(const YouTubeAttempt& attempt, bool success, const Outcome& outcome);

  // Whether the download runs through the HTTP recovery.
  bool usesRecovery(const YtDlpDownloadRequest& request) const;
  QCoro::AsyncGenerator<YtDlpProgressEvent> downloadThroughRecovery(YtDlpDownloadRequest request,
                                                                    TempDirCallback onTempDir);
  YouTubeHttpRecovery& recovery() { return *recovery_; }
  // A cancel that comes while the recovery waits between attempts: whether the workspace goes.
  void discardWhenCancelled(qint64 downloadId, bool discard) { cancelDiscards_.insert(downloadId, discard); }

  // Plans one process attempt in its workspace (attempt, identity sidecar, checkpoints restored,
  // exact or HLS format); an error event when the attempt cannot run.
  QCoro::Task<std::optional<YtDlpProgressEvent>> prepareAttempt(std::shared_ptr<YtDlpDataSource::Run> run,
                                                                YtDlpDownloadRequest& request);
  // After a failed attempt: checkpoints, the receipt entry and the recovery details.
  QCoro::Task<YtDlpException> recordFailedAttempt(std::shared_ptr<YtDlpDataSource::Run> run, YtDlpException failure);
  // The streams the finished transfer used, read from its identity sidecar.
  QCoro::Task<void> readDeliveredFormats(std::shared_ptr<YtDlpDataSource::Run> run);

 private:
  using Run = YtDlpDataSource::Run;
  using YouTubeAttemptState = YtDlpDataSource::YouTubeAttemptState;

  QCoro::AsyncGenerator<YtDlpProgressEvent> launchAttempt(std::shared_ptr<const YtDlpDownloadRequest> request,
                                                          std::optional<QString> tempDir,
                                                          std::optional<YouTubeAttempt> attempt, bool isRelaunch,
                                                          int processAttemptIndex,
                                                          YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory);
  static QCoro::Task<void> reportTempDirectory(std::shared_ptr<TempDirCallback> callback,
                                               std::shared_ptr<QString> lastFolder, QString folder);
  QCoro::Task<qint64> partialBytes(QString folder) const;
  QCoro::Task<std::optional<YouTubeAttempt>> otherAuthenticationAttempt(
      std::shared_ptr<const YtDlpDownloadRequest> request, std::optional<YouTubeAttempt> attempt);

  const YtDlpDataSource::Options& options_;
  YtDlpTools& tools_;
  YtDlpKeptReads& keptReads_;
  YtDlpWorkspace& workspace_;
  LaunchAttempt launch_;
  std::unique_ptr<YouTubeHttpRecovery> recovery_;
  // Downloads cancelled while their recovery waited between attempts, by whether their workspace
  // goes.
  QHash<qint64, bool> cancelDiscards_;
};

}  // namespace app::engines
