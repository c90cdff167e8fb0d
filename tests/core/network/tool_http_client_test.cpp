#include "core/network/tool_http_client.h"

#include "core/network/http_client.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>


namespace app::core {
namespace {

using app::testing::LoopbackHttpServer;
using std::chrono::milliseconds;

class ToolHttpClientTest : public ::testing::Test {
 protected:
  ToolHttpResponse exchange(const QByteArray& method, const QString& url, milliseconds limit = milliseconds(5000),
                            qint64 maxBody = 1024) {
    return app::testing::awaitTask(client_.request(method, QUrl(url), {{"User-Agent", "Probe/1"}}, limit, maxBody));
  }

  LoopbackHttpServer server_;
  ToolHttpClient client_;
};

TEST_F(ToolHttpClientTest, AnswersAreReturnedAsTheyCameWithoutFollowingRedirects) {
  server_.addBody(QStringLiteral("/sums"), "digest  name\n");
  server_.setRedirect(QStringLiteral("/moved"), QStringLiteral("/sums"), 301);
  server_.setStatus(QStringLiteral("/gone"), 410);

  const ToolHttpResponse body = exchange("GET", server_.url(QStringLiteral("/sums")));
  EXPECT_TRUE(body.answered());
  EXPECT_EQ(body.status, 200);
  EXPECT_EQ(body.body, "digest  name\n");
  EXPECT_EQ(server_.requestsFor(QStringLiteral("/sums")).front().header("User-Agent"), "Probe/1");

  const ToolHttpResponse moved = exchange("HEAD", server_.url(QStringLiteral("/moved")));
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("LOCATION"), server_.url(QStringLiteral("/sums")).toUtf8());
  EXPECT_EQ(server_.requestCount(QStringLiteral("/sums")), 1);

  const ToolHttpResponse gone = exchange("GET", server_.url(QStringLiteral("/gone")));
  EXPECT_TRUE(gone.answered());
  EXPECT_EQ(gone.status, 410);
}

TEST_F(ToolHttpClientTest, LimitsEndTheExchangeWithAFailure) {
  server_.addBody(QStringLiteral("/big"), QByteArray(4096, 'x'));
  server_.addBody(QStringLiteral("/slow"), "late");
  server_.setDelay(QStringLiteral("/slow"), milliseconds(5000));
  struct Case {
    QString url;
    milliseconds limit;
    QString error;
    bool timedOut;
  };
  const std::vector<Case> cases = {
      {server_.url(QStringLiteral("/big")), milliseconds(5000), QStringLiteral("response too large"), false},
      {server_.url(QStringLiteral("/slow")), milliseconds(100), QStringLiteral("timeout"), true},
      {QStringLiteral("file:///etc/passwd"), milliseconds(5000), QStringLiteral("unsupported URL: file:///etc/passwd"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    const ToolHttpResponse response = exchange("GET", c.url, c.limit);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.timedOut, c.timedOut);
    EXPECT_EQ(response.status, 0);
  }
}

// A server that takes the connection and then says nothing (no TLS handshake): the request never
// goes out and the connect limit ends the exchange long before its own limit. A server that reads
// the request and holds its answer is past the connect limit: only the exchange's limit ends it.
TEST(HttpClientConnectLimitTest, AConnectionThatNeverCarriesTheRequestEndsAtTheConnectLimit) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QList<QTcpSocket*> taken;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) taken.append(socket);
  });
  HttpClient client;
  HttpClientRequest request;
  request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()));
  request.limit = std::chrono::minutes(10);
  request.connectLimit = milliseconds(300);
  const ToolHttpResponse silentAnswer = app::testing::awaitTask(client.send(request));
  EXPECT_TRUE(silentAnswer.timedOut);
  EXPECT_EQ(silentAnswer.error, QStringLiteral("timeout"));
  EXPECT_FALSE(taken.isEmpty());

  LoopbackHttpServer server;
  server.addBody(QStringLiteral("/slow"), "late");
  server.setDelay(QStringLiteral("/slow"), milliseconds(1500));
  request.url = QUrl(server.url(QStringLiteral("/slow")));
  request.limit = milliseconds(5000);
  const ToolHttpResponse held = app::testing::awaitTask(client.send(request));
  EXPECT_TRUE(held.answered()) << held.error.toStdString();
  EXPECT_EQ(held.body, "late");
}

TEST(ToolProxyTest, SummaryNamesTheEnvironmentWhenAProxyIsSet) {
  const QByteArray saved = qgetenv("https_proxy");
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    qunsetenv(name);
  app::testing::awaitTask(toolProxyReady());
  EXPECT_EQ(toolProxySummary(), QStringLiteral("none"));
  qputenv("https_proxy", "http://127.0.0.1:9");
  EXPECT_EQ(toolProxySummary(), QStringLiteral("env"));
  if (saved.isEmpty()) {
    qunsetenv("https_proxy");
  } else {
    qputenv("https_proxy", saved);
  }
}

TEST_F(ToolHttpClientTest, TheApplicationProxyCarriesRequestsUntilItIsCleared) {
  // The loopback server plays the proxy: a request for another host reaches it in absolute form.
  SharedClientProxySink sink;
  sink.useAppProxy(server_.baseUrl() + QStringLiteral("/"));
  EXPECT_EQ(toolProxySummary(), QStringLiteral("app"));
  const ToolHttpResponse viaProxy = exchange("GET", QStringLiteral("http://media.invalid/clip.mp4"));
  sink.useAppProxy(std::nullopt);
  EXPECT_TRUE(viaProxy.answered()) << viaProxy.error.toStdString();
  const QList<app::testing::RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen.first().target.contains("media.invalid")) << seen.first().target.toStdString();

  // Cleared, or never a valid address: requests go their own way again.
  sink.useAppProxy(QStringLiteral("not a proxy"));
  EXPECT_NE(toolProxySummary(), QStringLiteral("app"));
  EXPECT_FALSE(exchange("GET", QStringLiteral("http://media.invalid/clip.mp4")).answered());
  EXPECT_EQ(server_.requests().size(), 1);
}

}  // namespace
}  // namespace app::core
