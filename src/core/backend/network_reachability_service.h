#pragma once

// Whether the internet can actually be reached: a GET to each of a list of public endpoints at
// once, redirects not followed, reachable at the first response head of any status within 4 s.
// The answer is kept for 3 s and concurrent askers share one probe. The endpoints are a setting,
// so tests point them at loopback.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::preferences {
class PreferenceStore;
}

namespace app::backend {

class NetworkMonitorService;

struct ReachabilityEndpoint {
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;

  bool operator==(const ReachabilityEndpoint&) const = default;
};

// A list of URLs, one per entry, replacing the default endpoints.
inline constexpr char kReachabilityEndpointsKey[] = "reachability_endpoints";

class NetworkReachabilityService final {
 public:
  struct Options {
    std::shared_ptr<NetworkMonitorService> monitor;
    // The defaults unless given.
    std::optional<QList<ReachabilityEndpoint>> endpoints;
    std::function<QDateTime()> clock;
    std::chrono::milliseconds probeTimeout{4000};
    std::chrono::milliseconds cacheLifetime{3000};
    // A body still arriving after the answer is read away up to this much, then dropped.
    qint64 drainLimit = 64 * 1024;
    // The shared manager unless given.
    QNetworkAccessManager* network = nullptr;
  };

  explicit NetworkReachabilityService(Options options);
  ~NetworkReachabilityService();
  Q_DISABLE_COPY_MOVE(NetworkReachabilityService)

  static QList<ReachabilityEndpoint> defaultEndpoints();
  // The setting's endpoints when it names any valid http or https URL, else the defaults.
  static QList<ReachabilityEndpoint> endpointsFrom(const preferences::PreferenceStore* preferences);

  // Never fails.
  QCoro::Task<bool> isInternetReachable();
  // The monitor's online answer with errors counted as online.
  QCoro::Task<bool> hasLink();

  // Probes started (tests, diagnostics).
  int probeCount() const { return probeCount_; }

 private:
  struct Probe;
  std::shared_ptr<Probe> startProbe();

  Options options_;
  std::optional<QPair<QDateTime, bool>> lastAnswer_;
  std::shared_ptr<Probe> running_;
  int probeCount_ = 0;
};

}  // namespace app::backend
