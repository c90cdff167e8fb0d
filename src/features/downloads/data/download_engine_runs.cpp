/*
 * Gathers the native, gallery and yt-dlp runners behind one object that forwards their monitor
 * counts and stops. Its own logic is small: it works out whether a yt-dlp retry writes to the
 * vault, gives both process-based runners the proxy password lookup, and wraps an action in a work
 * lease.
 */
#include "features/downloads/data/download_engine_runs.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/native_download_run.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/run/ytdlp_runs.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

DownloadEngineRuns::DownloadEngineRuns(Dependencies dependencies) : deps_(std::move(dependencies)) {
  Q_ASSERT(deps_.native && deps_.gallery && deps_.ytdlp);
}

DownloadEngineRuns::~DownloadEngineRuns() = default;

int DownloadEngineRuns::runningNativeMonitorCount() const { return deps_.native->runningMonitorCount(); }

QCoro::Task<> DownloadEngineRuns::stopNativeMonitors() { co_await deps_.native->stopAll(); }

int DownloadEngineRuns::runningGalleryMonitorCount() const { return deps_.gallery->runningMonitorCount(); }

QCoro::Task<> DownloadEngineRuns::stopGalleryMonitors() { co_await deps_.gallery->stopAll(); }

int DownloadEngineRuns::runningYtdlpRetryMonitorCount() const { return deps_.ytdlp->runningStoredCount(); }

QCoro::Task<> DownloadEngineRuns::stopYtdlpRetryMonitors() { co_await deps_.ytdlp->stopStored(); }

QCoro::Task<core::Result<void>> DownloadEngineRuns::runYtdlpRetry(YtdlpRetryRunInput input) {
  // Worked out before `input` is moved into the run on the next line. Without a vault admission no
  // path counts as vault.
  const bool isVault = deps_.vaultAdmission && deps_.vaultAdmission->looksLikeInboxPath(input.savePath);
  co_return co_await deps_.ytdlp->run(std::move(input), isVault);
}

void DownloadEngineRuns::setProxyPasswordLookup(ProxyPasswordLookup lookup) {
  // The gallery gets a copy and yt-dlp the original; moving first would leave the gallery an empty
  // lookup.
  deps_.gallery->setProxyPasswordLookup(lookup);
  deps_.ytdlp->setProxyPasswordLookup(std::move(lookup));
}

// Takes the action by value, so its captures stay alive in this frame until it has finished.
// Without a gate it runs directly.
QCoro::Task<> DownloadEngineRuns::runWithWorkAdmission(std::function<QCoro::Task<>()> action,
                                                       std::optional<qint64> resumingDownloadId) {
  if (!deps_.workAdmissionGate) {
    co_await action();
    co_return;
  }
  const core::ProcessAdmissionLeasePtr lease = deps_.workAdmissionGate->tryAcquireWork(resumingDownloadId);
  if (!lease) throw core::heldForUpdate();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    // Held back so that the lease is released on both outcomes before the error goes on to the
    // caller.
    failure = std::current_exception();
  }
  lease->release();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace app::downloads
