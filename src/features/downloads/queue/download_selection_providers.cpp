/*
 * Each setter ignores a value equal to the current one; otherwise it stores the value before
 * emitting changed(), so directly connected listeners already read the new one.
 */
#include "features/downloads/public/queue/download_selection_providers.h"

namespace app::downloads {

void DownloadIdSetProvider::set(QSet<qint64> ids) {
  if (ids == value_) return;
  value_ = std::move(ids);
  Q_EMIT changed();
}

void FocusedDownloadIndexProvider::set(std::optional<int> index) {
  if (index == value_) return;
  value_ = index;
  Q_EMIT changed();
}

void FocusedDownloadItemProvider::set(std::optional<QString> key) {
  if (key == value_) return;
  value_ = std::move(key);
  Q_EMIT changed();
}

}  // namespace app::downloads
