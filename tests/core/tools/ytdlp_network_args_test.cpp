#include "core/tools/ytdlp_network_args.h"

#include "core/process/process_helper.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;

TEST(YtdlpProxyArgsTest, PassesAddressesWithoutCredentialsUnchanged) {
  struct Case {
    std::optional<QString> proxy;
    QStringList expected;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {QString(), {}},
      // Only emptiness is tested; blanks go through as they are.
      {QStringLiteral("   "), {QStringLiteral("--proxy"), QStringLiteral("   ")}},
      {QStringLiteral("http://127.0.0.1:8080"), {QStringLiteral("--proxy"), QStringLiteral("http://127.0.0.1:8080")}},
      {QStringLiteral("socks5://proxy.example:1080/"), {QStringLiteral("--proxy"), QStringLiteral("socks5://proxy.example:1080/")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy.value_or(QStringLiteral("<null>")).toStdString());
    EXPECT_EQ(ytdlpProxyArgs(c.proxy), c.expected);
    EXPECT_EQ(ytdlpProxyRoute(c.proxy), (YtdlpProxyRoute{c.expected, {}}));
  }
}

TEST(YtdlpProxyArgsTest, CredentialsNeverReachTheCommandLine) {
  const QString proxy = QStringLiteral("http://alice:s3cr%40t@proxy.example:3128");

  // Arguments alone cannot authenticate, so they name the proxy without the user information:
  // the run fails at the proxy rather than leaking the password or going out directly.
  EXPECT_EQ(ytdlpProxyArgs(proxy), (QStringList{QStringLiteral("--proxy"), QStringLiteral("http://proxy.example:3128")}));

  const YtdlpProxyRoute route = ytdlpProxyRoute(proxy);
  EXPECT_TRUE(route.arguments.isEmpty());
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    EXPECT_EQ(route.environment.value(QString::fromLatin1(name)), proxy) << name;
  }
  // Inherited bypass lists must not send any host around the proxy.
  EXPECT_EQ(route.environment.value(QStringLiteral("no_proxy"), QStringLiteral("unset")), QString());
  EXPECT_EQ(route.environment.value(QStringLiteral("NO_PROXY"), QStringLiteral("unset")), QString());
}

TEST(YtdlpProxyArgsTest, StripsOnlyTheUserInformation) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("http://u:p@h:1"), QStringLiteral("http://h:1")},
      {QStringLiteral("socks5://user@h:1080/"), QStringLiteral("socks5://h:1080/")},
      {QStringLiteral("http://u:p@ss@h:1"), QStringLiteral("http://h:1")},
      // An "@" after the authority is not user information.
      {QStringLiteral("http://h:1/a@b"), QStringLiteral("http://h:1/a@b")},
      {QStringLiteral("not a url @ all"), QStringLiteral("not a url @ all")},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(withoutProxyCredentials(input), expected) << input.toStdString();
}

TEST(YtdlpGeoBypassArgsTest, FollowsTheSwitchTheCodeAndTheBrand) {
  const BrandConfig& tarnu = BrandConfig::resolve(Brand::tarnu);
  const QStringList plain{QStringLiteral("--geo-bypass")};
  struct Case {
    std::optional<QString> code;
    bool enabled;
    QStringList expected;
  };
  const Case cases[] = {
      {QStringLiteral(" us "), true, {QStringLiteral("--geo-bypass-country"), QStringLiteral("US")}},
      {QStringLiteral("De"), true, {QStringLiteral("--geo-bypass-country"), QStringLiteral("DE")}},
      {QStringLiteral("usa"), true, plain},
      {QStringLiteral("u1"), true, plain},
      {QStringLiteral(""), true, plain},
      {std::nullopt, true, plain},
      {QStringLiteral("US"), false, {}},
      {std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.value_or(QStringLiteral("<null>")).toStdString() + (c.enabled ? " on" : " off"));
    EXPECT_EQ(ytdlpGeoBypassArgs(c.code, c.enabled, tarnu), c.expected);
  }

  for (const Brand brand : {Brand::brantiko, Brand::dorvick}) {
    EXPECT_EQ(ytdlpGeoBypassArgs(QStringLiteral("fr"), true, BrandConfig::resolve(brand)),
              (QStringList{QStringLiteral("--geo-bypass-country"), QStringLiteral("FR")}));
  }
  EXPECT_TRUE(ytdlpGeoBypassArgs(QStringLiteral("fr"), true, BrandConfig::resolve(Brand::pelmor)).isEmpty());
}

TEST(YtdlpNetworkRouteTest, CombinesTheProxyAndGeoSettings) {
  YtdlpNetworkSettings state;
  state.proxyUrl = QStringLiteral("http://u:p@127.0.0.1:3128");
  state.geoBypass = true;
  state.geoBypassCountry = QStringLiteral("jp");
  const YtdlpProxyRoute route = ytdlpNetworkRoute(state, BrandConfig::resolve(Brand::tarnu));
  EXPECT_EQ(route.arguments, (QStringList{QStringLiteral("--geo-bypass-country"), QStringLiteral("JP")}));
  EXPECT_EQ(route.environment.value(QStringLiteral("https_proxy")), *state.proxyUrl);

  EXPECT_EQ(ytdlpNetworkRoute(YtdlpNetworkSettings{}, BrandConfig::resolve(Brand::tarnu)), YtdlpProxyRoute{});
}

// A forward proxy on loopback that records the head of each request and answers with a page.
class RecordingProxy {
 public:
  RecordingProxy() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          buffer_[socket] += socket->readAll();
          if (!buffer_[socket].contains("\r\n\r\n")) return;
          heads_.append(buffer_.take(socket));
          const QByteArray page = "<html><head><title>t</title></head><body>nothing here</body></html>";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(page.size()) + "\r\n\r\n" + page);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString address(const QString& userInfo = {}) const {
    return QStringLiteral("http://") + (userInfo.isEmpty() ? QString() : userInfo + u'@') +
           QStringLiteral("127.0.0.1:") + QString::number(server_.serverPort());
  }
  const QList<QByteArray>& heads() const { return heads_; }

 private:
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffer_;
  QList<QByteArray> heads_;
};

// Debian's yt-dlp really goes through the proxy either way the route is given.
TEST(YtdlpProxyRouteTest, TheInstalledYtDlpUsesBothRoutes) {
  const QString ytDlp = testing::installedSystemTool(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";

  for (const QString& userInfo : {QString(), QStringLiteral("alice:s3cret")}) {
    SCOPED_TRACE(userInfo.toStdString());
    RecordingProxy proxy;
    const YtdlpProxyRoute route = ytdlpProxyRoute(proxy.address(userInfo));
    QStringList arguments{QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("--simulate")};
    arguments += route.arguments;
    arguments.append(QStringLiteral("http://media.invalid/clip"));
    TimedRunOptions options;
    options.environment = route.environment;
    const auto run = testing::awaitValue(ProcessHelper::runDirectWithTimeout(ytDlp, arguments, 60s, options));
    ASSERT_TRUE(run.isSuccess()) << run.toString().toStdString();

    ASSERT_FALSE(proxy.heads().isEmpty()) << run.dataOrThrow().standardError.toStdString();
    const QByteArray head = proxy.heads().first();
    EXPECT_TRUE(head.startsWith("GET http://media.invalid/clip")) << head.constData();
    EXPECT_EQ(head.contains("Proxy-Authorization: Basic " + QByteArray("alice:s3cret").toBase64()), !userInfo.isEmpty())
        << head.constData();
    EXPECT_FALSE(arguments.join(u' ').contains(QStringLiteral("s3cret")));
  }
}

}  // namespace
}  // namespace app::core
