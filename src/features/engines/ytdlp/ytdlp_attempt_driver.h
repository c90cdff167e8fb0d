#pragma once

// The attempt driver of the yt-dlp engine: one contained yt-dlp process attempt per download, from
// its workspace to its final event. It prepares the workspace, resumes a finished transfer at its
// output step, launches the tool under a work lease, turns its output lines into progress, and
// ends the run as done, failed, cancelled, paused or interrupted. YouTube attempts and plain runs
// both launch through it. Private to the engine; the data source owns it and keeps the marks of
// cancelled and restarted downloads.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace app::engines {

// Shared by the analysis and the runs.
namespace ytdlp_support {

// How much of the tool's error stream is kept for classifying a failure.
inline constexpr int kStderrTailLines = 40;

struct ClaimedRun {
  int exitCode = -1;
  QString standardOutput;
  QString standardError;
};

enum class ClaimedEnd { exited, timedOut, cancelled, unusable };

// The output and exit of a run already started. It is stopped when `limit` passes or `stop`
// completes; unusable when its output could not be kept whole (too many lines, a line cut).
QCoro::Task<std::pair<ClaimedEnd, ClaimedRun>> collectContainedRun(
    std::shared_ptr<core::ContainedProcessHandle> handle, std::chrono::milliseconds limit,
    std::shared_ptr<const core::CancellationSignal> stop = {});

// yt-dlp of a relayed attempt talks to loopback only: no proxy of the environment comes between.
void relayedEnvironment(YtDlpCommand& command);
void removePrivateFiles(const YtDlpCommand& command);

}  // namespace ytdlp_support

class YtDlpAttemptDriver final {
 public:
  using Run = YtDlpDataSource::Run;
  using TempDirCallback = YtDlpDataSource::TempDirCallback;

  // Everything but the runner belongs to `source` and outlives the driver; `warm` may be null.
  YtDlpAttemptDriver(YtDlpDataSource& source, const YtDlpDataSource::Options& options, YtDlpTools& tools,
                     YtDlpWorkspace& workspace, YtDlpKeptReads& keptReads, YtDlpWarmStarts* warm,
                     YtDlpYouTubeAttempts& youtube, QSet<qint64>& cancelledMarks, QSet<qint64>& pausedMarks);
  ~YtDlpAttemptDriver();
  Q_DISABLE_COPY_MOVE(YtDlpAttemptDriver)

  // One process attempt of a download. A second one for a download that already runs ends at
  // once with an error.
  QCoro::AsyncGenerator<YtDlpProgressEvent> downloadAttempt(YtDlpDownloadRequest request, TempDirCallback onTempDir);
  // Stops the run's output step and process and completes once the run has ended.
  QCoro::Task<void> stopRun(std::shared_ptr<Run> run);

  // The download's run, or none.
  std::shared_ptr<Run> find(qint64 downloadId) const { return runs_.value(downloadId); }
  QList<std::shared_ptr<Run>> active() const { return runs_.values(); }

 private:
  QCoro::Task<void> drive(std::shared_ptr<Run> run, YtDlpDownloadRequest request, TempDirCallback onTempDir);
  QCoro::Task<YtDlpProgressEvent> launchAndWatch(std::shared_ptr<Run> run, const YtDlpDownloadRequest& request);
  // The formats of a selection that yt-dlp would join, chosen ahead from the run's info JSON so
  // that each is transferred on its own; empty when there is nothing to join or it cannot tell.
  QCoro::Task<QStringList> selectSeparateFormats(std::shared_ptr<Run> run, YtDlpDownloadRequest request);
  QCoro::Task<YtDlpProgressEvent> finishRun(std::shared_ptr<Run> run, const YtDlpDownloadRequest& request,
                                            std::optional<int> exitCode);
  // The output step of a finished transfer, or of one found in the workspace's checkpoint: the
  // final event, or nothing when the run was stopped meanwhile or (`resuming`) the sources must be
  // transferred again.
  QCoro::Task<std::optional<YtDlpProgressEvent>> completeThroughPipeline(std::shared_ptr<Run> run,
                                                                         YtDlpDownloadRequest request, bool resuming);
  void onOutput(const std::shared_ptr<Run>& run, const QString& stream, const QString& line);
  // Reads the description a run of the link alone printed and has the download's checks look at
  // it; `atExit`: yt-dlp has ended, so a description still missing never comes.
  QCoro::Task<void> takeDescription(std::shared_ptr<Run> run, bool atExit);
  // Waits until the description is accepted or can no longer be.
  QCoro::Task<void> settleDescription(std::shared_ptr<Run> run);
  QCoro::Task<void> pumpProgress(std::shared_ptr<Run> run);
  YtDlpException failureWithDetails(YtDlpException failure, const QString& workspace) const;
  // A contained yt-dlp run of `arguments`: a process started ahead when one waits, else a new one.
  QCoro::Task<core::Result<std::shared_ptr<core::ContainedProcessHandle>>> startContainedYtDlp(
      QStringList arguments, QString attemptId, QMap<QString, QString> environment);

  // Coroutines check the source after each wait: the driver goes with it.
  YtDlpDataSource& source_;
  const YtDlpDataSource::Options& options_;
  YtDlpTools& tools_;
  YtDlpWorkspace& workspace_;
  YtDlpKeptReads* keptReads_;
  YtDlpWarmStarts* warm_;
  YtDlpYouTubeAttempts* youtube_;
  core::ContainedProcessRunner runner_;
  QHash<qint64, std::shared_ptr<Run>> runs_;
  QSet<qint64>& cancelledMarks_;
  QSet<qint64>& pausedMarks_;
  quint64 attemptCounter_ = 0;
};

}  // namespace app::engines
