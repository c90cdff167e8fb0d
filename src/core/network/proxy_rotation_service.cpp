/*
 * Hands out the valid proxies of a list in turn, using a position and a set of failed entries.
 */
#include "core/network/proxy_rotation_service.h"

#include "core/links/proxy_url.h"

namespace app::core {

ProxyRotationService::ProxyRotationService(const QStringList& proxies) {
  for (const QString& entry : proxies) {
    if (const std::optional<QString> normalized = normalizeProxyUrl(entry)) proxies_.append(*normalized);
  }
}

std::optional<QString> ProxyRotationService::nextProxy() {
  const qsizetype count = proxies_.size();
  if (count == 0) return std::nullopt;
  // With A, B and C, position 1 and B failed, step 1 picks C and the position becomes (2 + 1) % 3
  // = 0.
  for (qsizetype step = 0; step < count; ++step) {
    const qsizetype index = (position_ + step) % count;
    if (failed_.contains(proxies_.at(index))) continue;
    position_ = (index + 1) % count;
    return proxies_.at(index);
  }
  failed_.clear();
  position_ = count > 1 ? 1 : 0;
  return proxies_.first();
}

void ProxyRotationService::markFailed(const QString& proxy) {
  // Only the normalised text that nextProxy() hands out matches an entry; other texts are ignored.
  if (proxies_.contains(proxy)) failed_.insert(proxy);
}

ProxyRouteSnapshot captureProxyRoute(const ProxySnapshotResolver& resolver) {
  ProxyRouteSnapshot snapshot;
  if (resolver) snapshot.proxyUrl = resolver();
  return snapshot;
}

}  // namespace app::core
