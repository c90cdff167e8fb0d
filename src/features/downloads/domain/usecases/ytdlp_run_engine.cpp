/*
 * Adapts the yt-dlp data source to the small engine interface that the runs call. The factory at
 * the end wraps a shared source in a private class whose methods pass their calls straight on. The
 * engine holds nothing but that shared pointer, which keeps the source alive for as long as the
 * engine lives.
 */
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

namespace {

class DataSourceRunEngine final : public YtDlpRunEngine {
 public:
  explicit DataSourceRunEngine(std::shared_ptr<engines::YtDlpDataSource> source) : source_(std::move(source)) {}

  QCoro::AsyncGenerator<engines::YtDlpProgressEvent> downloadWithProgress(engines::YtDlpDownloadRequest request,
                                                                 TempDirCallback onTempDir) override {
    return source_->downloadWithProgress(std::move(request), std::move(onTempDir));
  }
  QCoro::Task<void> cancelByDownloadId(qint64 downloadId, bool preserveWorkspace) override {
    return source_->cancelByDownloadId(downloadId, preserveWorkspace);
  }
  bool isAwaitingMediaOutputSlot(qint64 downloadId) const override {
    return source_->isAwaitingMediaOutputSlot(downloadId);
  }
  QCoro::Task<bool> discardTempDownload(qint64 downloadId, QString folder) override {
    return source_->workspace().discardTempDownload(downloadId, std::move(folder));
  }
  QCoro::Task<qint64> partialBytesInDirectory(QString folder) override {
    // The count is a plain synchronous call and co_return just wraps its result. A QCoro task
    // starts at once, so the folder is read on the caller's thread before the task is handed back.
    co_return engines::partialBytesInDirectory(folder);
  }
  QCoro::Task<engines::YouTubeAttemptPolicy> resolveYouTubeAttemptPolicy() override {
    return source_->resolveYouTubeAttemptPolicy();
  }
  void emitYouTubeAttemptOutcome(const engines::YouTubeAttempt& attempt, bool success,
                                 const engines::YtDlpDataSource::YouTubeAttemptOutcome& outcome) override {
    source_->emitYouTubeAttemptOutcome(attempt, success, outcome);
  }
  std::optional<QString> ytDlpVersion() const override { return source_->tools().ytDlpVersion(); }
  bool isYouTubeLink(const QString& url) const override { return source_->isYouTubeLink(url); }
  bool ownsDownloadWork(qint64 downloadId) const override { return source_->ownsDownloadWork(downloadId); }

 private:
  std::shared_ptr<engines::YtDlpDataSource> source_;
};

}  // namespace

std::shared_ptr<YtDlpRunEngine> YtDlpRunEngine::over(std::shared_ptr<engines::YtDlpDataSource> source) {
  // No source gives a null engine instead of an empty one, because the methods above dereference
  // source_ without a check.
  if (!source) return nullptr;
  return std::make_shared<DataSourceRunEngine>(std::move(source));
}

}  // namespace app::downloads
