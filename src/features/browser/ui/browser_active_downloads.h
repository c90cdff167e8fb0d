#pragma once

// The downloads the browser's overlay follows: every download of the list whose status is
// active (pending through converting, queued included), wherever it was started, in the list's
// order, with the live progress readings in place of the stored ones. Progress ticks reach
// listeners by id, so that only their rows are drawn again.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <memory>

namespace app::downloads {
class DownloadProgressRegistry;
class DownloadsNotifier;
}  // namespace app::downloads

namespace app::browser {

class BrowserActiveDownloads final : public QObject {
  Q_OBJECT

 public:
  explicit BrowserActiveDownloads(std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                  QObject* parent = nullptr);
  // Follows the notifier's list and the registry for as long as both live.
  static BrowserActiveDownloads* following(const std::shared_ptr<downloads::DownloadsNotifier>& notifier,
                                           std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                           QObject* parent);

  // Active entries of `list`, each with its live reading when the registry has one.
  static QList<downloads::DownloadEntity> activeOf(const QList<downloads::DownloadEntity>& list,
                                                   const downloads::DownloadProgressRegistry* registry);

  const QList<downloads::DownloadEntity>& downloads() const { return downloads_; }
  const QList<downloads::DownloadEntity>& active() const { return active_; }
  int count() const { return int(active_.size()); }
  qint64 totalSpeed() const { return totalSpeed_; }

  // The notifier's list; an equal list changes nothing.
  void setDownloads(const QList<downloads::DownloadEntity>& list);
  // Readings of these downloads changed in the registry.
  void onProgress(const QSet<qint64>& ids);

 Q_SIGNALS:
  // The active list changed in membership, order or any field other than progress.
  void changed();
  // Only the progress of these active downloads changed.
  void progressChanged(const QSet<qint64>& ids);
  // Every new list of the notifier, with the one before it.
  void downloadsChanged(const QList<app::downloads::DownloadEntity>& previous,
                        const QList<app::downloads::DownloadEntity>& next);

 private:
  void sumSpeed();

  std::shared_ptr<downloads::DownloadProgressRegistry> registry_;
  QList<downloads::DownloadEntity> downloads_;
  QList<downloads::DownloadEntity> active_;
  // Where each active download stands in `downloads_`.
  QHash<qint64, qsizetype> rowById_;
  qint64 totalSpeed_ = 0;
  bool hasList_ = false;
};

}  // namespace app::browser
