#pragma once

// Ending a running download early without losing its data: a live recording is stopped and
// saved as a completed file, and a stalled download is stopped as a pause that keeps its
// workspace so that the resume continues it.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
struct MediaOutputRequest;
}

namespace app::media_output::ports {
class FileIntegrityService;
}

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

class DownloadLocalDataSource;
struct DownloadEntity;

namespace ports {
class VaultDirectDownloadAdmission;
}  // namespace ports

class LiveRecordingCapture final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Absent: nothing is savable and nothing restarts.
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // Checks a saved recording; absent: it is taken as it is.
    std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService;
    // Steps of the repository; they throw.
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    std::function<QCoro::Task<bool>(qint64 id, qint64 bytes, QString filename, DownloadEntity snapshot)>
        completeIfActive;
    std::function<QCoro::Task<bool>(qint64 id)> isDaemonOwned;
    // The repository's own answer whether a stalled download restarts without loss.
    std::function<QCoro::Task<bool>(qint64 id)> canRestart;
    // Stops a gallery run as a pause and waits for its monitor.
    std::function<QCoro::Task<void>(qint64 id)> pauseGallery;
    // Moves a downloading row to paused unless it completed first.
    std::function<QCoro::Task<bool>(qint64 id)> commitPause;
  };

  explicit LiveRecordingCapture(Dependencies dependencies);
  ~LiveRecordingCapture();
  Q_DISABLE_COPY_MOVE(LiveRecordingCapture)

  // The row is a live recording whatever its status.
  static bool isLiveRecording(const DownloadEntity& row);
  // A resume or retry that would start a new capture over a savable one is refused; throws.
  QCoro::Task<void> resumeGuard(const DownloadEntity& row);
  // What a saved live recording becomes, from the row's plan (or its file name without one).
  static media_output::MediaOutputRequest outputRequest(const DownloadEntity& row);

  // Stops the capture and saves what it recorded as the completed file; throws.
  QCoro::Task<void> stopAndSave(qint64 id);
  QCoro::Task<bool> canRestartStalled(qint64 id);
  // Stops a stalled download as a pause that keeps its workspace; throws.
  QCoro::Task<void> stopForRestart(qint64 id);

 private:
  Dependencies deps_;
};

}  // namespace app::downloads
