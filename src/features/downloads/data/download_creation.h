#pragma once

// Creating a download row: the vault admission, the destination folder, the playlist context the
// link was queued under and the caller's scopes, then the insert (retried while the database is
// busy) and the row read back. It starts nothing; the repository's createDownload hands over here.

#include "core/utils/task_forward.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {

namespace ports {
class VaultDirectDownloadAdmission;
}

class DownloadLocalDataSource;
class PlaylistContextHolder;
struct CreateDownloadRequest;
struct DownloadCreationContext;
struct DownloadEntity;

class DownloadCreation final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // The playlist context that batch flows stamp before their downloads start.
    std::shared_ptr<PlaylistContextHolder> playlistContextHolder;
    // Waits of the transient database retry; a real timer when not given.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> transientRetryWait;
  };

  explicit DownloadCreation(Dependencies dependencies);
  ~DownloadCreation();
  Q_DISABLE_COPY_MOVE(DownloadCreation)

  const std::shared_ptr<PlaylistContextHolder>& playlistContextHolder() const { return deps_.playlistContextHolder; }

  // The stored row, mapped; the vault admission and the folder checks refuse before anything is written.
  QCoro::Task<core::Result<DownloadEntity>> createDownload(CreateDownloadRequest request,
                                                           DownloadCreationContext context);

 private:
  QCoro::Task<DownloadEntity> createBody(CreateDownloadRequest request, DownloadCreationContext context);

  Dependencies deps_;
};

}  // namespace app::downloads
