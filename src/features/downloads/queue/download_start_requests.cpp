/*
 * List changes prune settled start requests, while a dispatch mark keeps a row from being handed
 * over twice at once.
 */
#include "features/downloads/queue/download_start_requests.h"

namespace app::downloads {

void DownloadStartRequests::retainRows(const QHash<qint64, DownloadStatus>& statusById) {
  for (auto it = requested_.begin(); it != requested_.end();) {
    const auto status = statusById.constFind(*it);
    if (status == statusById.constEnd() || (*status != DownloadStatus::queued && *status != DownloadStatus::pending))
      it = requested_.erase(it);
    else
      ++it;
  }
}

// Each true answer needs a matching endDispatch(), or later starts of that row are refused.
bool DownloadStartRequests::beginDispatch(qint64 id) {
  if (dispatching_.contains(id)) return false;
  dispatching_.insert(id);
  return true;
}

std::optional<QString> DownloadStartRequests::failure(qint64 id) const {
  const auto found = failures_.constFind(id);
  if (found == failures_.constEnd()) return std::nullopt;
  return *found;
}

}  // namespace app::downloads
