#include "features/browser/ui/browser_active_downloads.h"

#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/downloads_notifier.h"

namespace app::browser {

using downloads::DownloadEntity;

namespace {

DownloadEntity withLiveReading(const DownloadEntity& download, const downloads::DownloadProgressRegistry* registry) {
  if (registry == nullptr) return download;
  const std::optional<downloads::DownloadProgressSnapshot> reading = registry->snapshotFor(download.id);
  if (!reading) return download;
  DownloadEntity live = download;
  live.downloadedBytes = reading->downloadedBytes;
  live.totalBytes = reading->totalBytes;
  live.speed = reading->speed;
  return live;
}

}  // namespace

BrowserActiveDownloads::BrowserActiveDownloads(std::shared_ptr<downloads::DownloadProgressRegistry> registry, QObject* parent)
    : QObject(parent), registry_(std::move(registry)) {
  if (registry_) {
    QObject::connect(registry_.get(), &downloads::DownloadProgressRegistry::changed, this,
                     &BrowserActiveDownloads::onProgress);
  }
}

BrowserActiveDownloads* BrowserActiveDownloads::following(const std::shared_ptr<downloads::DownloadsNotifier>& notifier,
                                                          std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                                          QObject* parent) {
  auto* active = new BrowserActiveDownloads(std::move(registry), parent);
  if (notifier) {
    std::weak_ptr<downloads::DownloadsNotifier> held = notifier;
    QObject::connect(notifier.get(), &downloads::DownloadsNotifier::changed, active, [active, held] {
      if (const auto list = held.lock()) active->setDownloads(list->state().downloads);
    });
    active->setDownloads(notifier->state().downloads);
  }
  return active;
}

QList<DownloadEntity> BrowserActiveDownloads::activeOf(const QList<DownloadEntity>& list,
                                                       const downloads::DownloadProgressRegistry* registry) {
  QList<DownloadEntity> active;
  for (const DownloadEntity& download : list) {
    if (downloads::isActive(download.status)) active << withLiveReading(download, registry);
  }
  return active;
}

void BrowserActiveDownloads::sumSpeed() {
  totalSpeed_ = 0;
  for (const DownloadEntity& download : active_) totalSpeed_ += qMax<qint64>(0, download.speed);
}

void BrowserActiveDownloads::setDownloads(const QList<DownloadEntity>& list) {
  if (hasList_ && list == downloads_) return;
  const QList<DownloadEntity> previous = std::exchange(downloads_, list);
  const bool hadList = std::exchange(hasList_, true);
  rowById_.clear();
  for (qsizetype i = 0; i < downloads_.size(); ++i) {
    if (downloads::isActive(downloads_.at(i).status)) rowById_.insert(downloads_.at(i).id, i);
  }
  QList<DownloadEntity> next = activeOf(downloads_, registry_.get());
  if (next != active_) {
    active_ = std::move(next);
    sumSpeed();
    Q_EMIT changed();
  }
  if (hadList) Q_EMIT downloadsChanged(previous, downloads_);
}

void BrowserActiveDownloads::onProgress(const QSet<qint64>& ids) {
  QSet<qint64> moved;
  for (DownloadEntity& download : active_) {
    if (!ids.contains(download.id)) continue;
    // The stored row, then its reading: a reading that went leaves the stored values.
    const auto at = rowById_.constFind(download.id);
    DownloadEntity live = withLiveReading(at == rowById_.cend() ? download : downloads_.at(*at), registry_.get());
    if (live == download) continue;
    download = std::move(live);
    moved.insert(download.id);
  }
  if (moved.isEmpty()) return;
  sumSpeed();
  Q_EMIT progressChanged(moved);
}

}  // namespace app::browser
