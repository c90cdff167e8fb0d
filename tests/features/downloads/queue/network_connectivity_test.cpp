#include "features/downloads/queue/network_connectivity.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(NetworkConnectivityTest, WifiOnlyAcceptsWifiAndWiredOnly) {
  EXPECT_TRUE(NetworkConnectivity::allowsWifiOnly({QStringLiteral("wifi")}));
  EXPECT_TRUE(NetworkConnectivity::allowsWifiOnly({QStringLiteral("mobile"), QStringLiteral("ethernet")}));
  EXPECT_FALSE(NetworkConnectivity::allowsWifiOnly({QStringLiteral("mobile")}));
  EXPECT_FALSE(NetworkConnectivity::allowsWifiOnly({QStringLiteral("none")}));

  // Whatever this machine has: without a backend it counts as online on Wi-Fi, with one the
  // answer follows its connection kinds.
  NetworkConnectivity connectivity;
  if (!connectivity.hasBackend()) {
    EXPECT_TRUE(testing::awaitTask(connectivity.isWifi()));
    EXPECT_FALSE(connectivity.kinds().contains(QStringLiteral("none")));
  } else {
    EXPECT_FALSE(connectivity.kinds().isEmpty());
  }
}

}  // namespace
}  // namespace app::downloads
