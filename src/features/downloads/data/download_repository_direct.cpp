// Starting stored rows and the downloads the native download daemon owns: the start goes to
// DownloadDirectStarts, the native transfer itself runs in NativeDownloadRun.

#include "features/downloads/data/download_direct_starts.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/native_download_run.h"

namespace app::downloads {

using core::Result;

// ---- public operations ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::startDownload(qint64 id, StartDownloadOptions options,
                                                                 core::ProcessRecoveryScope recovery) {
  auto body = [this, id, options = std::move(options), recovery = std::move(recovery)]() {
    return starts_->start(id, options, recovery);
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<bool>> DownloadRepositoryImpl::isDaemonOwned(qint64 id) {
  auto body = [this, id]() { return isDaemonOwnedRow(id); };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<QSet<qint64>>> DownloadRepositoryImpl::getDaemonOwnedDownloadIds() {
  co_return co_await localDataSource_->links().getDaemonOwnedDownloadIds();
}

QCoro::Task<> DownloadRepositoryImpl::failNativeRow(qint64 id, QString text) {
  QCoro::Task<Result<void>> failing = lifecycle()->failDownload(id, std::move(text));
  const Result<void> failed = co_await std::move(failing);
  failed.dataOrThrow();
}

}  // namespace app::downloads
