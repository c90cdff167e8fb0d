#include "core/network/proxy_rotation_service.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(ProxyRotationServiceTest, TurnsThroughValidProxiesSkippingFailedOnesUntilAllFailed) {
  ProxyRotationService rotation({QStringLiteral("http://a.example:1"), QStringLiteral("not a proxy"),
                                 QStringLiteral("http://b.example:2"), QStringLiteral("http://c.example:3")});
  EXPECT_EQ(rotation.proxies().size(), 3);
  EXPECT_EQ(rotation.nextProxy(), QStringLiteral("http://a.example:1"));
  rotation.markFailed(QStringLiteral("http://b.example:2"));
  EXPECT_EQ(rotation.nextProxy(), QStringLiteral("http://c.example:3"));
  EXPECT_EQ(rotation.nextProxy(), QStringLiteral("http://a.example:1"));
  rotation.markFailed(QStringLiteral("http://a.example:1"));
  rotation.markFailed(QStringLiteral("http://c.example:3"));
  // Every proxy failed: all get another chance, from the first.
  EXPECT_EQ(rotation.nextProxy(), QStringLiteral("http://a.example:1"));
  EXPECT_EQ(rotation.nextProxy(), QStringLiteral("http://b.example:2"));

  EXPECT_EQ(ProxyRotationService({}).nextProxy(), std::nullopt);
  EXPECT_EQ(captureProxyRoute({}).proxyUrl, std::nullopt);
}

}  // namespace
}  // namespace app::core
