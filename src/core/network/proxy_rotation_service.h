#pragma once

// The user's proxy list taken in turns, skipping proxies that failed, and the proxy of one
// operation: captured once at its start so that every request of it goes the same way even when
// the rotation moves on.

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::core {

class ProxyRotationService final {
 public:
  // Entries that are not valid proxy addresses are dropped; the rest keep their order.
  explicit ProxyRotationService(const QStringList& proxies);

  const QStringList& proxies() const { return proxies_; }

  // Nothing for an empty list. Otherwise the first proxy from the current position that has not
  // failed, moving the position past it; once every proxy has failed they all get another chance,
  // starting from the first.
  std::optional<QString> nextProxy();
  void markFailed(const QString& proxy);

 private:
  QStringList proxies_;
  QSet<QString> failed_;
  qsizetype position_ = 0;
};

struct ProxyRouteSnapshot {
  // None: a direct connection.
  std::optional<QString> proxyUrl;

  bool operator==(const ProxyRouteSnapshot&) const = default;
};

// Answers the proxy for a new operation; each call may advance the rotation.
using ProxySnapshotResolver = std::function<std::optional<QString>()>;

ProxyRouteSnapshot captureProxyRoute(const ProxySnapshotResolver& resolver);

}  // namespace app::core
