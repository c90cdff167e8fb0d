#include "features/downloads/run/ytdlp_runs.h"

#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/usecases/ytdlp_download_run.h"
#include "features/downloads/run/download_progress_monitor.h"

#include <QCoro/QCoroTask>

#include <atomic>

namespace app::downloads {

namespace {

std::atomic<int> liveYtDlpRunOwners{0};

}  // namespace

namespace {

YtDlpRetryRuns::Dependencies withdrawingThrough(YtDlpRetryRuns::Dependencies dependencies, YtDlpRuns* owner) {
  dependencies.removeWithdrawn = [owner](qint64 id) { return owner->withdraw(id); };
  return dependencies;
}

}  // namespace

YtDlpRuns::YtDlpRuns(YtDlpRetryRuns::Dependencies dependencies)
    : storeLiveness_(dependencies.localDataSource ? dependencies.localDataSource->databaseLiveness() : nullptr),
      rows_(dependencies.rows),
      removeWithdrawn_(dependencies.removeWithdrawn),
      stored_(std::make_unique<YtDlpRetryRuns>(withdrawingThrough(std::move(dependencies), this))) {
  ++liveYtDlpRunOwners;
}

YtDlpRuns::~YtDlpRuns() { --liveYtDlpRunOwners; }

int YtDlpRuns::liveOwnerCount() { return liveYtDlpRunOwners.load(); }

void YtDlpRuns::launch(std::shared_ptr<const StartRunServices> services, std::shared_ptr<YtDlpRunContext> context) {
  const qint64 id = context->record.id;
  // The monitor keeps the repository alive, but not the database under it: it stops touching the
  // rows once that has gone (a container or test torn down while a settlement waits on a worker).
  auto monitor = std::make_shared<DownloadProgressMonitor>(std::move(services), std::move(context), storeLiveness_);
  launchAtCreation(id, [monitor] { return monitor->run(); });
}

void YtDlpRuns::launchAtCreation(qint64 downloadId, std::function<QCoro::Task<>()> run) {
  launches_.append({downloadId, Launch::admittedAtCreation});
  runningAtCreation_.insert(downloadId, 0);
  // Detached on purpose: the start returns while the download goes on; the coroutine keeps the
  // run (and what its callable holds) alive until it settles.
  static_cast<void>([](std::function<QCoro::Task<>()> body, YtDlpRuns* self, std::weak_ptr<int> alive,
                       qint64 id) -> QCoro::Task<> {
    co_await body();
    if (!alive.expired()) self->runningAtCreation_.remove(id, 0);
  }(std::move(run), this, lifetime_, downloadId));
}

void YtDlpRuns::launch(YtdlpRetryRunInput input, bool isVault) {
  launches_.append({input.downloadId, Launch::storedPlan});
  RunDescriptionAnswers answers = heldAnswers_.take(input.downloadId);
  stored_->launch(std::move(input), isVault, std::move(answers));
}

QCoro::Task<core::Result<void>> YtDlpRuns::run(YtdlpRetryRunInput input, bool isVault) {
  launches_.append({input.downloadId, Launch::storedPlan});
  RunDescriptionAnswers answers = heldAnswers_.take(input.downloadId);
  co_return co_await stored_->run(std::move(input), isVault, std::move(answers));
}

QCoro::Task<core::Result<void>> YtDlpRuns::withdraw(qint64 downloadId) {
  if (!removeWithdrawn_) co_return core::Result<void>::success();
  // Read before the row goes: the picture's path is the row's.
  std::optional<QString> thumbnail;
  if (rows_) {
    const core::Result<DownloadEntity> row = co_await rows_->getDownloadById(downloadId);
    if (row.isSuccess()) thumbnail = row.dataOrThrow().localThumbnailPath;
  }
  const core::Result<void> removed = co_await removeWithdrawn_(downloadId);
  if (removed.isSuccess() && withdrawnCleanup_) withdrawnCleanup_(downloadId, thumbnail);
  co_return removed;
}

void YtDlpRuns::holdDescriptionAnswers(qint64 downloadId, RunDescriptionAnswers answers) {
  if (!answers.remember && !answers.keepDuplicate) return;
  heldAnswers_.insert(downloadId, std::move(answers));
}

void YtDlpRuns::setProxyPasswordLookup(YtDlpRetryRuns::ProxyPasswordLookup lookup) {
  stored_->setProxyPasswordLookup(std::move(lookup));
}

}  // namespace app::downloads
