#pragma once

// The queue's stall watch: the watchdog with what it samples (the list, the registry's live
// readings, encoder reports, rows waiting for a slot or for their output), its reports turned
// into analytics events, and progress readings that recheck a visible stall at once.

#include "features/downloads/public/queue/download_stall_watchdog.h"

#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

namespace app::downloads {

class DownloadProgressRegistry;

class DownloadStallWatch final {
public:
  struct Dependencies {
    // Makes the watchdog's periodic timer; none: a Qt timer.
    StallTimerFactory timerFactory;
    // Records "download_stalled" and "download_recovered"; none: nothing is recorded.
    std::function<void(const QString& event, const QVariantMap& properties)> trackEvent;
    // Downloads under a running YouTube recovery, which is progress of its own; none: none.
    std::function<QSet<qint64>()> recoveringDownloadIds;
    // None: the rows' stored values.
    std::shared_ptr<DownloadProgressRegistry> progressRegistry;
    // The output of `id` waits its turn; none: never.
    std::function<bool(qint64 id)> hasQueuedOutput;
    std::function<QList<DownloadEntity>()> downloads;
    std::function<QSet<qint64>()> waitingForSlotIds;
  };

  explicit DownloadStallWatch(Dependencies dependencies);
  ~DownloadStallWatch();
  DownloadStallWatch(const DownloadStallWatch&) = delete;
  DownloadStallWatch& operator=(const DownloadStallWatch&) = delete;

  DownloadStallWatchdog& watchdog() { return *watchdog_; }
  // The list's statuses changed: watches follow the listed rows, and the timer runs while any
  // row holds a slot.
  void syncWithList(const QHash<qint64, DownloadStatus>& statusById);
  void dispose();
  QList<StallSample> sample() const;

private:
  void trackReport(const QString& event, const StallReport& report) const;

  Dependencies deps_;
  bool disposed_ = false;
  std::unique_ptr<DownloadStallWatchdog> watchdog_;
};

}  // namespace app::downloads
