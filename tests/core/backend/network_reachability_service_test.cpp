#include "core/backend/network_reachability_service.h"

#include "core/backend/network_monitor_service.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

namespace app::backend {
namespace {

using app::testing::LoopbackHttpServer;

// A port that refuses: bound once, then closed.
QUrl refusingUrl() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  const quint16 port = server.serverPort();
  server.close();
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

class ReachabilityTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetworkReachabilityService> service(QList<ReachabilityEndpoint> endpoints,
                                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(4000)) {
    NetworkReachabilityService::Options options;
    options.endpoints = std::move(endpoints);
    options.clock = [this] { return now_; };
    options.probeTimeout = timeout;
    options.monitor = std::make_shared<NetworkMonitorService>([] { return std::optional<QList<ConnectionKind>>(); });
    return std::make_unique<NetworkReachabilityService>(std::move(options));
  }

  QDateTime now_ = QDateTime(QDate(2026, 12, 31), QTime(12, 0));
};

TEST_F(ReachabilityTest, AllRefusingIsUnreachableAndOneAnsweringWithAnyStatusIsReachable) {
  QList<ReachabilityEndpoint> refusing;
  for (int i = 0; i < 5; ++i) refusing.append({refusingUrl(), {}});
  EXPECT_FALSE(app::testing::awaitTask(service(refusing)->isInternetReachable()));

  for (const int status : {404, 302, 200}) {
    SCOPED_TRACE(status);
    LoopbackHttpServer answering;
    answering.setStatus(QStringLiteral("/"), status);
    if (status == 302) answering.setRedirect(QStringLiteral("/"), QStringLiteral("/portal"));
    QList<ReachabilityEndpoint> endpoints = refusing.mid(0, 4);
    endpoints.append({QUrl(answering.url(QStringLiteral("/"))), {{"accept", "application/dns-json"}}});
    EXPECT_TRUE(app::testing::awaitTask(service(endpoints)->isInternetReachable()));
    EXPECT_EQ(answering.requestsFor(QStringLiteral("/")).front().header("accept"), "application/dns-json");
    EXPECT_EQ(answering.requestCount(QStringLiteral("/portal")), 0);
  }
  EXPECT_TRUE(app::testing::awaitTask(service({})->isInternetReachable()));
}

TEST_F(ReachabilityTest, SilentEndpointsAreUnreachableAtTheLimit) {
  LoopbackHttpServer silent;
  silent.setDelay(QStringLiteral("/"), std::chrono::seconds(30));
  EXPECT_FALSE(app::testing::awaitTask(service({{QUrl(silent.url(QStringLiteral("/"))), {}}}, std::chrono::milliseconds(300))->isInternetReachable()));
  silent.stop();
}

TEST_F(ReachabilityTest, ConcurrentAskersShareOneProbeAndTheAnswerIsKeptForThreeSeconds) {
  LoopbackHttpServer answering;
  answering.setStatus(QStringLiteral("/"), 204);
  answering.setDelay(QStringLiteral("/"), std::chrono::milliseconds(200));
  auto reachability = service({{QUrl(answering.url(QStringLiteral("/"))), {}}});
  int answered = 0;
  std::vector<QCoro::Task<void>> askers;
  for (int i = 0; i < 100; ++i) {
    askers.push_back([](NetworkReachabilityService& s, int& count) -> QCoro::Task<void> {
      if (co_await s.isInternetReachable()) ++count;
    }(*reachability, answered));
  }
  ASSERT_TRUE(app::testing::runUntil([&] { return answered == 100; }, std::chrono::seconds(20)));
  EXPECT_EQ(reachability->probeCount(), 1);
  EXPECT_EQ(answering.requestCount(QStringLiteral("/")), 1);
  now_ = now_.addMSecs(2999);
  EXPECT_TRUE(app::testing::awaitTask(reachability->isInternetReachable()));
  EXPECT_EQ(reachability->probeCount(), 1);
  now_ = now_.addMSecs(1);
  EXPECT_TRUE(app::testing::awaitTask(reachability->isInternetReachable()));
  EXPECT_EQ(reachability->probeCount(), 2);
}

TEST(NetworkMonitorTest, ConnectionKindsGiveOnlineAndWifiAndAFailedQuestionItsDefaults) {
  using Kinds = QList<ConnectionKind>;
  struct Case {
    std::optional<Kinds> kinds;
    bool online;
    bool onlineAssumed;
    bool wifi;
  };
  const Case cases[] = {
      {Kinds{ConnectionKind::wifi}, true, true, true},     {Kinds{ConnectionKind::ethernet}, true, true, true},
      {Kinds{ConnectionKind::mobile}, true, true, false},  {Kinds{ConnectionKind::none}, false, false, false},
      {Kinds{}, true, true, false},                        {std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    NetworkMonitorService monitor([&] { return c.kinds; });
    EXPECT_EQ(app::testing::awaitTask(monitor.isOnline()), c.online);
    EXPECT_EQ(app::testing::awaitTask(monitor.isOnline(true)), c.onlineAssumed);
    EXPECT_EQ(app::testing::awaitTask(monitor.isWifi()), c.wifi);
  }
}

}  // namespace
}  // namespace app::backend
