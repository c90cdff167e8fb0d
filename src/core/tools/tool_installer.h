#pragma once

// Installs, repairs and safely replaces the tools of the registry. Each tool changes under its
// mutation lease; a caller that waited while another install of the tool completed is told so
// without a second download. The installer belongs to the registry and registers what it installs
// there.

#include "core/process/cancellation_signal.h"
#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_mutation_gate.h"
#include "core/tools/binary_sources.h"
#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>

namespace app::core {

class BinaryDownloader;
class BinaryManager;

namespace tools_detail {
template <typename T>
class SharedOutcome;
}  // namespace tools_detail

class ToolInstaller final {
 public:
  explicit ToolInstaller(BinaryManager& manager);
  ~ToolInstaller();
  Q_DISABLE_COPY_MOVE(ToolInstaller)

  // Installs every missing required tool, one after another. An optional tool that fails is
  // skipped for 7 days and the run goes on; a required one ends the run with an error event.
  QCoro::Task<void> downloadAllMissing(BinaryManagerSink sink, CancellationSignal cancel = {});
  // Installs one tool under its mutation lease; a caller that waited while another install of the
  // tool completed gets one completed event without a download.
  QCoro::Task<void> downloadBinary(BinaryType type, BinaryDownloadSink sink, CancellationSignal cancel = {});
  // The install step itself; the caller holds the tool's lease. `intoDir` defaults to the tool
  // folder, `resolved` to the registry's resolveBinaryInfo.
  QCoro::Task<void> downloadBinaryUnlocked(BinaryType type, BinaryDownloadSink sink,
                                           std::optional<QString> intoDir = std::nullopt,
                                           std::optional<BinaryInfo> resolved = std::nullopt,
                                           CancellationSignal cancel = {});
  // Grows by one with every successful installation of the tool.
  int installGeneration(BinaryType type) const;

  BinaryMutationGate& mutationGate(BinaryType type);
  // True when the tool is usable afterwards. Concurrent callers share one run; three failures in a
  // row answer false at once until 300 s have passed since the last one.
  QCoro::Task<bool> triggerRepair(BinaryType type);
  // Replaces the tool-folder yt-dlp (or installs one beside a system yt-dlp) without ever leaving
  // the application without a working yt-dlp. The last event is completed or error.
  QCoro::Task<void> updateBinarySafely(BinaryDownloadSink sink, CancellationSignal cancel = {});

 private:
  struct RepairFailure {
    QDateTime at;
    QString reason;
  };

  QCoro::Task<bool> runRepair(BinaryType type);
  QCoro::Task<bool> runRepairUnlocked(BinaryType type);
  QCoro::Task<void> updateBinarySafelyUnlocked(BinaryDownloadSink sink, CancellationSignal cancel);
  QCoro::Task<void> waitForToolProxy();

  BinaryManager& manager_;
  std::unique_ptr<BinaryDownloader> downloader_;
  std::map<BinaryType, std::shared_ptr<BinaryMutationGate>> gates_;
  std::map<BinaryType, int> installGenerations_;
  std::map<BinaryType, std::shared_ptr<tools_detail::SharedOutcome<bool>>> repairInFlight_;
  std::map<BinaryType, int> repairFailureStreak_;
  std::map<BinaryType, RepairFailure> repairLastFailure_;
};

}  // namespace app::core
