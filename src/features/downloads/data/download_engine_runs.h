#pragma once

// The controls over the repository's engine runs that the wiring, the quit flow and tests use:
// how many monitors still run and their stops before the database closes, a stored yt-dlp run
// once more, the proxy password lookup, and the work lease of the update hold. The runs
// themselves belong to the repository, which outlives this.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {

namespace ports {
class VaultDirectDownloadAdmission;
}

class GalleryDownloadRuns;
class NativeDownloadRun;
class YtDlpRuns;
struct YtdlpRetryRunInput;

class DownloadEngineRuns final {
 public:
  struct Dependencies {
    NativeDownloadRun* native = nullptr;
    GalleryDownloadRuns* gallery = nullptr;
    YtDlpRuns* ytdlp = nullptr;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // None: nothing holds work back.
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  };

  explicit DownloadEngineRuns(Dependencies dependencies);
  ~DownloadEngineRuns();
  Q_DISABLE_COPY_MOVE(DownloadEngineRuns)

  // Native progress monitors that have not returned yet, stopped ones on their way out included.
  int runningNativeMonitorCount() const;
  // Stops every native progress monitor and waits until each has returned; called before the
  // database closes, so that no monitor reads or writes a row after it.
  QCoro::Task<void> stopNativeMonitors();
  // Gallery downloads whose monitor still runs.
  int runningGalleryMonitorCount() const;
  // Stops every gallery run and waits until each monitor has returned, leaving their rows for the
  // next start; called before the database closes.
  QCoro::Task<void> stopGalleryMonitors();
  // yt-dlp retry runs whose monitor still waits for them.
  int runningYtdlpRetryMonitorCount() const;
  // Interrupts every yt-dlp run the retries started and waits until each monitor has returned,
  // leaving their rows for the next start; called before the database closes.
  QCoro::Task<void> stopYtdlpRetryMonitors();

  // Runs a stored yt-dlp download once more and writes every outcome to its row; the retry
  // preparation calls it after moving the row to downloading. A failure is an error outside the
  // run's guarded steps (database, engine), which leaves the row for the caller to settle.
  QCoro::Task<core::Result<void>> runYtdlpRetry(YtdlpRetryRunInput input);
  // The password of a stored proxy address (which keeps its user name); none: the address runs as stored.
  using ProxyPasswordLookup = std::function<QCoro::Task<std::optional<QString>>(QString address)>;
  // For the gallery runs and the yt-dlp retries alike.
  void setProxyPasswordLookup(ProxyPasswordLookup lookup);

  // Runs `action` under a work lease of the admission gate (none without a gate); refused at once
  // with the held-for-update failure. The lease covers the action only.
  QCoro::Task<void> runWithWorkAdmission(std::function<QCoro::Task<void>()> action,
                                         std::optional<qint64> resumingDownloadId = std::nullopt);

 private:
  Dependencies deps_;
};

}  // namespace app::downloads
