#pragma once

// Local thumbnails of completed downloads, so lists keep a picture when the remote address stops
// working: the analysed thumbnail fetched over HTTP(S), else a frame of the downloaded file
// grabbed by ffmpeg (a TikTok image post uses its own image first). Jobs run one at a time, at most
// one per download; deleting a download cancels its job and leaves nothing behind.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BrandConfig;
}

namespace app::media_output {

class DownloadThumbnailService final {
 public:
  using FolderSource = std::function<QCoro::Task<QString>()>;
  using FfmpegSource = std::function<QCoro::Task<std::optional<QString>>()>;
  using PathWriter = std::function<QCoro::Task<void>(qint64 downloadId, std::optional<QString> path)>;

  static constexpr qint64 kMaxImageBytes = 8'388'608;

  DownloadThumbnailService(FolderSource folder, FfmpegSource ffmpeg, PathWriter writePath);
  ~DownloadThumbnailService();
  DownloadThumbnailService(const DownloadThumbnailService&) = delete;
  DownloadThumbnailService& operator=(const DownloadThumbnailService&) = delete;

  // Completes when the download's job has ended, at once when nothing was queued.
  QCoro::Task<void> ensureThumbnail(downloads::DownloadEntity download);
  QCoro::Task<void> ensureThumbnails(QList<downloads::DownloadEntity> downloads);
  QCoro::Task<void> deleteThumbnail(qint64 downloadId, std::optional<QString> localPath);
  void dispose();

  // What the fetch of a remote thumbnail calls itself: "Mozilla/5.0 <app name>-Thumbnail/1.0".
  static QByteArray userAgent(const core::BrandConfig& brand);

  static QStringList buildFfmpegThumbnailArguments(const QString& input, const QString& output,
                                                   const std::optional<QString>& seek);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace app::media_output
