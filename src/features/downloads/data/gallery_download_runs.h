#pragma once

// Gallery downloads: the start of a stored gallery row, the monitor that turns the engine's
// events into one completed row or one completed row per file, the reuse of files delivered
// before an interruption, partial outcomes of browser collections, the gallery pause and cancel,
// and the file check of delivered gallery files.
//
// Everything runs on the event loop; the in-memory sets order the operations on one id: one
// monitor per id, a pause marks the id before it stops the run so that the monitor leaves the
// row to it, and a cancel writes the row first so that the monitor removes what the run
// delivered.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class YtDlpDataSource;
struct GalleryDownloadPlan;
}

namespace app::core {
template <typename T>
class OneShot;
}

namespace app::downloads {

class DownloadLocalDataSource;
class PlaylistContextHolder;
struct CreateDownloadRequest;
struct DownloadEntity;

class GalleryDownloadRuns final {
 public:
  // The dependencies come in two parts; `Dependencies` joins them.
  struct Sources {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Absent: a gallery start is refused.
    std::shared_ptr<engines::ports::GalleryDlDataSource> galleryDlDataSource;
    // Its ffmpeg runs the gallery's conversions and finds the ffprobe of the file check.
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<PlaylistContextHolder> playlistContextHolder;
    // Checks delivered files; absent: missing and empty files fail and media files must open in ffprobe.
    std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService;
  };
  // Steps of the repository. The Result ones answer; the others throw.
  struct RepositorySteps {
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    std::function<QCoro::Task<core::Result<DownloadEntity>>(CreateDownloadRequest request)> createDownload;
    std::function<QCoro::Task<core::Result<void>>(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                                  std::optional<QString> filename)>
        completeDownload;
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> deleteDownload;
    std::function<QCoro::Task<core::Result<void>>(qint64 id, QString message, std::optional<DownloadErrorCode> code,
                                                  std::optional<QString> classificationMessage)>
        failDownload;
    // Moves a downloading row to paused unless it completed first.
    std::function<QCoro::Task<bool>(qint64 id)> commitPause;
    // Removes a file the run wrote after the row was cancelled, only inside the row's save folder.
    std::function<QCoro::Task<void>(const DownloadEntity& row, const QString& path)> removeOutputWrittenAfterCancel;
  };
  struct Dependencies : Sources, RepositorySteps {};

  // The password of a stored proxy address (which keeps its user name); none: the address runs as stored.
  using ProxyPasswordLookup = std::function<QCoro::Task<std::optional<QString>>(QString address)>;

  explicit GalleryDownloadRuns(Dependencies dependencies);
  ~GalleryDownloadRuns();
  Q_DISABLE_COPY_MOVE(GalleryDownloadRuns)

  void setProxyPasswordLookup(ProxyPasswordLookup lookup) { proxyPasswordLookup_ = std::move(lookup); }

  // Claims the row and starts its run; the monitor goes on detached. Throws.
  QCoro::Task<void> start(const DownloadEntity& row, std::optional<QString> cookiesFile,
                          std::optional<QString> cookiesFromBrowser, std::optional<QString> proxyUrl,
                          std::optional<qint64> maxSpeedBytes);
  // Stops the run and waits for its monitor; concurrent pauses of one id share one. Throws.
  QCoro::Task<void> pause(qint64 id);
  // Stops the run of the row's plan and waits for its monitor.
  QCoro::Task<void> cancel(const DownloadEntity& row);
  // A pause of the row is under way.
  bool isPausing(qint64 id) const { return pausingIds_.contains(id); }
  // The run moved its row to downloading and its monitor has not ended.
  bool isRunning(qint64 id) const { return runningIds_.contains(id); }
  // Gallery downloads whose monitor still runs.
  int runningMonitorCount() const { return static_cast<int>(activeMonitorIds_.size()); }
  // Stops every run and waits until each monitor has returned, leaving their rows for the next start.
  QCoro::Task<void> stopAll();
  // Stops every monitor without waiting: the owner goes.
  void abandonAll() noexcept;
  // The file check of delivered gallery files.
  QCoro::Task<media_output::ports::FileIntegrityResult> verifyFile(QString path);

 private:
  struct Run;
  struct Outcome;
  // Detached; never fails: its errors end in the row.
  QCoro::Task<void> monitor(std::shared_ptr<Run> run);
  QCoro::Task<void> monitorBody(std::shared_ptr<Run> run);
  QCoro::Task<void> onEvent(std::shared_ptr<Run> run, engines::GalleryDlProgressEvent event);
  QCoro::Task<void> settleOutcome(std::shared_ptr<Run> run, Outcome outcome);
  QCoro::Task<void> pauseBody(qint64 id);
  QCoro::Task<bool> isStopped(qint64 id);
  QCoro::Task<QList<QPair<std::optional<int>, QString>>> adoptPublishedOutputs(
      const DownloadEntity& row, const engines::GalleryDownloadPlan& plan, const std::optional<QList<int>>& selection);
  // Creates and completes a child row for one delivered file; false when none stands for it.
  // With a group, the child joins it at the index number minus 1.
  QCoro::Task<bool> recordChild(const DownloadEntity& row, const QString& path, int number, int count,
                                const QString& creationFailureLog, std::optional<QString> groupId = std::nullopt);
  QCoro::Task<void> discardUnfinishedChild(qint64 childId);
  // Fails the row with the gallery failure text of `text` (the first failure of the row kept).
  QCoro::Task<void> fail(const Run& run, const QString& text, std::optional<DownloadErrorCode> code = std::nullopt);
  QCoro::Task<void> storePlan(qint64 id, const engines::GalleryDownloadPlan& plan);

  Dependencies deps_;
  ProxyPasswordLookup proxyPasswordLookup_;
  // Gallery starts claimed until their monitor ends.
  QSet<qint64> activeMonitorIds_;
  // Gallery runs that moved their row to downloading, until their monitor ends.
  QSet<qint64> runningIds_;
  // Gallery pauses under way.
  QSet<qint64> pausingIds_;
  // The run of each running gallery monitor.
  QHash<qint64, std::shared_ptr<Run>> monitors_;
  // The gallery pause in flight, shared by concurrent pauses of one id (its failure, or null).
  QHash<qint64, std::shared_ptr<core::OneShot<core::ExceptionPtr>>> pauseOperations_;
  // Monitors hold a weak reference and stop once this object is gone.
  std::shared_ptr<int> monitorLifetime_ = std::make_shared<int>(0);
};

}  // namespace app::downloads
