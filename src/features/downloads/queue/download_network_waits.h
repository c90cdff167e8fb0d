#pragma once

// Rows waiting for the network come back when connectivity returns, when a periodic recheck finds
// the internet reachable, and, one at a time, when a row has waited ten minutes with a local link
// the probe cannot reach through (a faulty probe must not strand downloads). Bringing a row back
// puts it in line and asks the queue for a start; the queue does the rest.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::downloads::ports {
class NetworkReachabilityService;
}

namespace app::downloads {

class DownloadDispatchGuard;
class DownloadRowRepository;

class DownloadNetworkWaits final : public QObject, public std::enable_shared_from_this<DownloadNetworkWaits> {
  Q_OBJECT

public:
  struct Timings {
    std::chrono::milliseconds restoredDelay = std::chrono::seconds(3);
    std::chrono::milliseconds firstRecheck = std::chrono::seconds(5);
    std::chrono::milliseconds recheckPeriod = std::chrono::seconds(60);
    // How long a row waits with a link the probe cannot reach through before it is tried anyway.
    std::chrono::milliseconds escapeAfter = std::chrono::minutes(10);
  };
  struct Dependencies {
    std::shared_ptr<DownloadRowRepository> repository;
    // None: the Wi-Fi-only rule never blocks.
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    // Whether the internet answers; none: always.
    std::shared_ptr<ports::NetworkReachabilityService> reachability;
    // Whether the machine has a local link at all; none: it has.
    std::function<QCoro::Task<bool>()> hasLink;
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
    std::function<bool()> wifiOnly;
    Timings timings;
    // The current list.
    std::function<QList<DownloadEntity>()> downloads;
    // Completes once start-up recovery is over; none: at once.
    std::function<QCoro::Task<void>()> startupRecovered;
    // A recovery of `id` is parked or replaying: the queue brings it back itself.
    std::function<bool(qint64 id)> recoveryPending;
    // A row put back in line is asked to start; then one pass runs.
    std::function<void(qint64 id)> requestStart;
    std::function<void()> runPass;
  };

  static std::shared_ptr<DownloadNetworkWaits> create(Dependencies dependencies);
  ~DownloadNetworkWaits() override;
  Q_DISABLE_COPY_MOVE(DownloadNetworkWaits)

  void dispose();
  // The machine's connection kinds ("wifi", "ethernet", "cellular", "none", ...).
  void connectivityChanged(const QStringList& kinds);
  // The list changed: the rechecks run while any row waits for the network.
  void syncWithList();
  QCoro::Task<void> recheck();
  // Puts the waiting rows (all, or only `onlyIds`) back in line and runs a pass.
  QCoro::Task<void> retryWaiting(std::optional<QSet<qint64>> onlyIds);

  int recheckCount() const { return recheckCount_; }
  bool hasRecheckTimers() const { return recheckTimer_ != nullptr; }

private:
  struct Escape {
    QDateTime at;
    int wakes = 0;
  };
  explicit DownloadNetworkWaits(Dependencies dependencies);
  void stopRechecks();
  void onRecheckTimer();
  void runDetached(std::function<QCoro::Task<void>(std::shared_ptr<DownloadNetworkWaits>)> work, QString what);

  Dependencies deps_;
  bool disposed_ = false;
  QTimer restoredTimer_;
  std::optional<QStringList> lastConnectivity_;
  std::unique_ptr<QTimer> recheckKickTimer_;
  std::unique_ptr<QTimer> recheckTimer_;
  QHash<qint64, Escape> escapes_;
  int recheckCount_ = 0;
};

}  // namespace app::downloads
