#pragma once

// The gallery-dl branch of a new download: it names the output, builds the stored gallery plan,
// creates the record, admits or parks it, and asks the repository to start gallery-dl. It does
// not wait for the download.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {

struct StartRunServices;

struct GalleryDownloadRun final {
  GalleryDownloadRun() = delete;

  static QCoro::Task<core::Result<DownloadEntity>> start(std::shared_ptr<const StartRunServices> services,
                                                         DecidedDownloadStart start);

  // The item range a quality key selects ("gallerydl:3-5" gives "3-5"); none for whole galleries.
  static std::optional<QString> parseGalleryDlRange(const QString& qualityKey);
  // "<platform>_<uploader>[_<post id>]", sanitised.
  static QString buildGalleryDlFilenameBase(const QString& url, const std::optional<QString>& uploader,
                                            const QString& platformName);
  // The last non-empty path segment, at most 20 characters; empty when there is none.
  static QString extractPostId(const QString& url);
  // N of "gallerydl:browser:all:N" for N from 2 to 96.
  static std::optional<int> browserGalleryItemCount(const QString& qualityKey);
  // "M4A 128kbps", or the format alone without a bitrate.
  static QString formatGalleryAudioQualityLabel(const QString& audioFormat, std::optional<qint64> bitrateKbps);
};

}  // namespace app::downloads
