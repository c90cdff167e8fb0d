#pragma once

// Whether the internet answers, asked of a few well-known endpoints over HTTP: reachable as soon as
// one of them answers with any status. An answer younger than the reuse period is given again
// without probing. The endpoints are a setting, so tests point them at loopback servers.

#include "features/downloads/data/repository_ports.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::backend {
class NetworkReachabilityService;
}

namespace app::downloads {

struct ReachabilityProbeSettings {
  QStringList endpoints{QStringLiteral("https://www.google.com/generate_204"),
                        QStringLiteral("https://cloudflare.com/cdn-cgi/trace"),
                        QStringLiteral("https://www.apple.com/library/test/success.html")};
  // Per endpoint.
  std::chrono::milliseconds timeout = std::chrono::seconds(3);
  std::chrono::milliseconds reuseAnswerFor = std::chrono::seconds(3);

  bool operator==(const ReachabilityProbeSettings&) const = default;
};

// The app's one reachability service (shared probe, its own endpoints setting) for the rows that
// wait for the network.
class SharedReachability final : public ports::NetworkReachabilityService {
public:
  explicit SharedReachability(std::shared_ptr<backend::NetworkReachabilityService> service) : service_(std::move(service)) {}
  QCoro::Task<bool> isInternetReachable() override;

private:
  std::shared_ptr<backend::NetworkReachabilityService> service_;
};

class InternetReachabilityProbe final : public ports::NetworkReachabilityService {
public:
  explicit InternetReachabilityProbe(ReachabilityProbeSettings settings = {},
                                     std::function<QDateTime()> clock = nullptr);

  QCoro::Task<bool> isInternetReachable() override;
  // Probes actually sent (tests, diagnostics).
  int probeCount() const { return probeCount_; }

private:
  ReachabilityProbeSettings settings_;
  std::function<QDateTime()> clock_;
  std::optional<QDateTime> answeredAt_;
  bool lastAnswer_ = false;
  int probeCount_ = 0;
};

}  // namespace app::downloads
