#pragma once

// What the download runs ask of the yt-dlp engine, as one small interface: the data source serves
// it in the app (YtDlpRunEngine::over); tests give a stand-in where the real tool cannot show a
// case (YouTube's own answers).

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class YtDlpRunEngine {
 public:
  using TempDirCallback = engines::YtDlpDataSource::TempDirCallback;

  virtual ~YtDlpRunEngine() = default;

  virtual QCoro::AsyncGenerator<engines::YtDlpProgressEvent> downloadWithProgress(engines::YtDlpDownloadRequest request,
                                                                         TempDirCallback onTempDir) = 0;
  virtual QCoro::Task<void> cancelByDownloadId(qint64 downloadId, bool preserveWorkspace) = 0;
  virtual bool isAwaitingMediaOutputSlot(qint64 downloadId) const = 0;
  virtual QCoro::Task<bool> discardTempDownload(qint64 downloadId, QString folder) = 0;
  virtual QCoro::Task<qint64> partialBytesInDirectory(QString folder) = 0;
  virtual QCoro::Task<engines::YouTubeAttemptPolicy> resolveYouTubeAttemptPolicy() = 0;
  virtual void emitYouTubeAttemptOutcome(const engines::YouTubeAttempt& attempt, bool success,
                                         const engines::YtDlpDataSource::YouTubeAttemptOutcome& outcome) = 0;
  virtual std::optional<QString> ytDlpVersion() const = 0;
  virtual bool isYouTubeLink(const QString& url) const = 0;
  // The engine still holds work for the download (a process, a recovery, a live finalization).
  virtual bool ownsDownloadWork(qint64 downloadId) const = 0;

  // The engine of the app: the yt-dlp data source.
  static std::shared_ptr<YtDlpRunEngine> over(std::shared_ptr<engines::YtDlpDataSource> source);
};

}  // namespace app::downloads
