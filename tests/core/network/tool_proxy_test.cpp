#include "core/network/tool_proxy.h"

#include "core/network/http_client.h"
#include "core/network/tool_http_client.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <coroutine>

namespace app::core {
namespace {

class ToolRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ToolProxy::resetForTesting();
    ToolProxy::setEnvironment([this] { return environment_; });
    ToolProxy::setSystemReader([this]() -> QCoro::Task<SystemProxySettings> { co_return system_; });
    ToolProxy::setClock([this] { return now_; });
  }
  void TearDown() override {
    ToolProxy::resetForTesting();
    ToolProxy::setEnvironment({});
    ToolProxy::setSystemReader({});
    ToolProxy::setReachability({});
    ToolProxy::setClock({});
  }

  ProxyEnvironment environment_;
  SystemProxySettings system_;
  QDateTime now_ = QDateTime(QDate(2026, 12, 31), QTime(12, 0));
};

quint16 closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

TEST_F(ToolRouteTest, RoutesPutAnsweredCandidatesBeforeDirectAndSilentOnesAfter) {
  const QUrl remote(QStringLiteral("https://releases.example.org/tool"));
  SystemProxySettings system;
  system.https = QStringLiteral("b:3128");
  struct Row {
    const char* name;
    QUrl url;
    std::optional<QString> app;
    ProxyEnvironment environment;
    QSet<QString> unreachable;
    QString route;
  };
  const std::vector<Row> rows = {
      {"loopback goes direct", QUrl(QStringLiteral("http://127.0.0.1:9/x")), QStringLiteral("PROXY a:8080"), {}, {}, QStringLiteral("DIRECT")},
      {"localhost goes direct", QUrl(QStringLiteral("http://localhost/x")), QStringLiteral("PROXY a:8080"), {}, {}, QStringLiteral("DIRECT")},
      {"a silent app proxy is tried after direct", remote, QStringLiteral("PROXY a:8080"), {}, {QStringLiteral("a:8080")},
       QStringLiteral("PROXY b:3128; DIRECT; PROXY a:8080")},
      {"the same address once, in the app's place", remote, QStringLiteral("PROXY b:3128"), {}, {}, QStringLiteral("PROXY b:3128; DIRECT")},
      {"environment proxies count as answered", remote, std::nullopt, {{QStringLiteral("https_proxy"), QStringLiteral("http://user:secret@e:3129")}},
       {QStringLiteral("e:3129")}, QStringLiteral("PROXY b:3128; DIRECT; PROXY e:3129")},
      {"no_proxy exempts a domain", remote, std::nullopt,
       {{QStringLiteral("https_proxy"), QStringLiteral("e:3129")}, {QStringLiteral("no_proxy"), QStringLiteral(".example.org")}}, {},
       QStringLiteral("PROXY b:3128; DIRECT")},
      {"garbage in the environment is no proxy", remote, std::nullopt, {{QStringLiteral("HTTPS_PROXY"), QStringLiteral("::not a proxy::")}}, {},
       QStringLiteral("PROXY b:3128; DIRECT")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(toolProxyRoute(row.url, row.app, row.environment, system, row.unreachable), row.route);
  }
}

TEST_F(ToolRouteTest, SystemSettingsComeFromGsettingsInManualModeWithTheirBypassPatterns) {
  const QString manual = QStringLiteral(
      "org.gnome.system.proxy autoconfig-url ''\n"
      "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', '*.Local', '.corp', '<local>']\n"
      "org.gnome.system.proxy mode 'manual'\n"
      "org.gnome.system.proxy.http host 'proxy.lan'\n"
      "org.gnome.system.proxy.http port 3128\n"
      "org.gnome.system.proxy.https host 'secure.lan'\n"
      "org.gnome.system.proxy.https port 0\n");
  const SystemProxySettings settings = SystemProxySettings::parseGsettings(manual);
  EXPECT_EQ(settings.http, QStringLiteral("proxy.lan:3128"));
  EXPECT_FALSE(settings.https);  // port 0
  EXPECT_EQ(settings.exceptions, (QStringList{QStringLiteral("localhost"), QStringLiteral("127.0.0.0/8"), QStringLiteral("*.local"),
                                               QStringLiteral(".corp"), QStringLiteral("<local>")}));
  struct Bypass {
    const char* host;
    bool bypassed;
  };
  for (const Bypass& b : {Bypass{"printer", true}, Bypass{"mac.local", true}, Bypass{"127.0.0.5", false}, Bypass{"a.corp", true},
                          Bypass{"x.y.corp", true}, Bypass{"corp", true} /* <local> */, Bypass{"example.org", false}}) {
    EXPECT_EQ(!settings.proxyFor(QUrl(QStringLiteral("http://") + QString::fromLatin1(b.host) + QStringLiteral("/"))).has_value(), b.bypassed)
        << b.host;
  }
  EXPECT_FALSE(proxyBypassMatches(QStringLiteral(".corp"), QStringLiteral("corp")));
  for (const QString& other : {QString(QStringLiteral("org.gnome.system.proxy mode 'none'\norg.gnome.system.proxy.http host 'p'\norg.gnome.system.proxy.http port 1\n")),
                               QStringLiteral("nonsense\x01\x02"), QString()}) {
    EXPECT_EQ(SystemProxySettings::parseGsettings(other), SystemProxySettings{});
  }
}

TEST_F(ToolRouteTest, AFakeGsettingsOnThePathIsReadAndASlowOrMissingOneGivesNothing) {
  testing::TempDir dir;
  const QString script = dir.filePath(QStringLiteral("gsettings"));
  const auto writeScript = [&](const QByteArray& body) {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
  writeScript("echo \"org.gnome.system.proxy mode 'manual'\"\necho \"org.gnome.system.proxy.https host 'sys.lan'\"\n"
              "echo \"org.gnome.system.proxy.https port 8443\"\necho \"org.gnome.system.proxy ignore-hosts ['*.intra']\"\n");
  const SystemProxySettings read = testing::awaitTask(SystemProxySettings::read());
  EXPECT_EQ(read.https, QStringLiteral("sys.lan:8443"));
  EXPECT_EQ(read.exceptions, QStringList{QStringLiteral("*.intra")});
  writeScript("sleep 30\n");
  EXPECT_EQ(testing::awaitTask(SystemProxySettings::read(std::chrono::milliseconds(300))), SystemProxySettings{});
  writeScript("exit 3\n");
  EXPECT_EQ(testing::awaitTask(SystemProxySettings::read()), SystemProxySettings{});
  qputenv("PATH", "/nonexistent");
  EXPECT_EQ(testing::awaitTask(SystemProxySettings::read()), SystemProxySettings{});
  qputenv("PATH", path);
}

// The desktop's settings as the process reads them by itself: gsettings runs once however many
// callers ask, at the same time or later, and its answer routes each host as the parse says.
TEST_F(ToolRouteTest, TheSystemSettingsAreReadByOneGsettingsRunForEveryCaller) {
  testing::TempDir dir;
  const QString script = dir.filePath(QStringLiteral("gsettings"));
  const QString runs = dir.filePath(QStringLiteral("runs"));
  const QByteArray output = "org.gnome.system.proxy mode 'manual'\n"
                            "org.gnome.system.proxy.http host 'sys.lan'\n"
                            "org.gnome.system.proxy.http port 3128\n"
                            "org.gnome.system.proxy ignore-hosts ['localhost', '*.intra', '10.0.0.0/8']\n";
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho run >> '" + QFile::encodeName(runs) + "'\ncat <<'EOF'\n" + output + "EOF\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
  ToolProxy::setSystemReader({});
  ToolProxy::setReachability([](QString) -> QCoro::Task<bool> { co_return true; });

  QCoro::Task<void> first = ToolProxy::systemSettingsRead();
  QCoro::Task<void> second = ToolProxy::systemSettingsRead();
  testing::awaitTask(std::move(first));
  testing::awaitTask(std::move(second));
  testing::awaitTask(ToolProxy::systemSettingsRead());
  testing::awaitTask(ToolProxy::ready());
  qputenv("PATH", path);

  QFile counted(runs);
  ASSERT_TRUE(counted.open(QIODevice::ReadOnly));
  EXPECT_EQ(counted.readAll(), QByteArray("run\n"));
  const SystemProxySettings expected = SystemProxySettings::parseGsettings(QString::fromUtf8(output));
  for (const char* link : {"http://media.example/a.mp4", "http://host.intra/a", "http://127.0.0.1:8080/a",
                           "http://10.0.0.7/a", "https://media.example/a"}) {
    SCOPED_TRACE(link);
    const QUrl url(QString::fromLatin1(link));
    EXPECT_EQ(ToolProxy::findProxy(url), toolProxyRoute(url, std::nullopt, environment_, expected, {}));
  }
  EXPECT_EQ(ToolProxy::findProxy(QUrl(QStringLiteral("http://media.example/a.mp4"))),
            QStringLiteral("PROXY sys.lan:3128; DIRECT"));
}

TEST_F(ToolRouteTest, ReadyProbesOnceWithinThirtySecondsUnlessTheAppProxyChanges) {
  int probes = 0;
  ToolProxy::setReachability([&](QString) -> QCoro::Task<bool> {
    ++probes;
    co_return false;
  });
  ToolProxy::useAppProxy(QStringLiteral("http://user:pw@a.lan:8080"));
  testing::awaitTask(ToolProxy::ready());
  const int first = probes;
  EXPECT_EQ(first, 1);
  testing::awaitTask(ToolProxy::ready());
  EXPECT_EQ(probes, first);
  EXPECT_EQ(ToolProxy::summary(), QStringLiteral("app (unreachable)"));
  ToolProxy::useAppProxy(QStringLiteral("http://c.lan:8080"));
  testing::awaitTask(ToolProxy::ready());
  EXPECT_EQ(probes, first + 1);
  now_ = now_.addSecs(30);
  testing::awaitTask(ToolProxy::ready());
  EXPECT_EQ(probes, first + 2);
  ToolProxy::useAppProxy(std::nullopt);
  EXPECT_EQ(ToolProxy::summary(), QStringLiteral("none"));
}

TEST_F(ToolRouteTest, TheAppProxyCarriesToolRequestsAndADeadOneFallsBehindDirect) {
  testing::LoopbackHttpServer origin;
  origin.addBody(QStringLiteral("/sums"), "digest\n");
  testing::LoopbackProxy proxy;
  // The origin stands for a remote host: route it by a name that is not loopback.
  const QUrl remote(QStringLiteral("http://origin.invalid:%1/sums").arg(origin.port()));
  ToolProxy::useAppProxy(proxy.url());
  testing::awaitTask(ToolProxy::ready());
  const ToolHttpResponse carried = testing::awaitTask(ToolHttpClient::shared()->request("GET", remote, {}, std::chrono::seconds(10)));
  EXPECT_EQ(carried.status, 200) << carried.error.toStdString();
  EXPECT_EQ(carried.body, "digest\n");
  EXPECT_TRUE(proxy.requestLines().contains(QStringLiteral("GET %1 HTTP/1.1").arg(remote.toString()))) << proxy.requestLines().join(u'\n').toStdString();

  // A dead proxy: after its probe the route is direct first.
  ToolProxy::useAppProxy(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
  testing::awaitTask(ToolProxy::ready());
  const QUrl direct(origin.url(QStringLiteral("/sums")).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")));
  EXPECT_TRUE(ToolProxy::findProxy(remote).startsWith(QStringLiteral("DIRECT; PROXY 127.0.0.1:")));
  EXPECT_EQ(ToolProxy::summary(), QStringLiteral("app (unreachable)"));
  EXPECT_EQ(ToolProxy::findProxy(direct), QStringLiteral("DIRECT"));
}

// The desktop's proxy settings are read after the window is up: a request that comes before the
// read has finished waits for it and goes the way the settings say, never straight out meanwhile.
TEST_F(ToolRouteTest, ARequestBeforeTheSystemSettingsAreReadWaitsForThemAndTakesTheirProxy) {
  testing::LoopbackHttpServer origin;
  origin.addBody(QStringLiteral("/sums"), "digest\n");
  testing::LoopbackProxy proxy;
  const QUrl remote(QStringLiteral("http://origin.invalid:%1/sums").arg(origin.port()));
  // Holds the read until the test lets it finish.
  struct HeldRead {
    std::coroutine_handle<> waiting;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiting = handle; }
    void await_resume() const noexcept {}
  } settingsRead;
  bool asked = false;
  const QString systemProxy = QUrl(proxy.url()).authority();
  ToolProxy::setSystemReader([&]() -> QCoro::Task<SystemProxySettings> {
    asked = true;
    co_await settingsRead;
    SystemProxySettings manual;
    manual.http = systemProxy;
    co_return manual;
  });
  ToolProxy::setReachability([](QString) -> QCoro::Task<bool> { co_return true; });

  std::optional<ToolHttpResponse> answer;
  const auto send = [&]() -> QCoro::Task<> {
    answer = co_await ToolHttpClient::shared()->request("GET", remote, {}, std::chrono::seconds(10));
  };
  QCoro::Task<> sending = send();
  ASSERT_TRUE(testing::runUntil([&] { return asked || answer.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(asked) << "the request went out without the system settings";
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(proxy.requestLines().isEmpty());
  EXPECT_TRUE(origin.requests().isEmpty());

  ASSERT_TRUE(settingsRead.waiting);
  QTimer::singleShot(0, [&settingsRead] { settingsRead.waiting.resume(); });
  testing::awaitTask(std::move(sending));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200) << answer->error.toStdString();
  EXPECT_TRUE(proxy.requestLines().contains(QStringLiteral("GET %1 HTTP/1.1").arg(remote.toString())))
      << proxy.requestLines().join(u'\n').toStdString();
}

// What a client that takes one proxy gets of the route: its first entry, credentials and all, or
// none where the route starts direct.
TEST_F(ToolRouteTest, ASingleProxyClientTakesTheRoutesFirstEntry) {
  const QUrl remote(QStringLiteral("https://media.example/clip.mp4"));
  const struct {
    const char* name;
    std::optional<QString> app;
    QString environmentProxy;
    QSet<QString> answering;
    QUrl url;
    std::optional<QString> expected;
  } cases[] = {
      {"app proxy with its credentials", QStringLiteral("http://user:pw@a.lan:8080"), {}, {QStringLiteral("a.lan:8080")},
       remote, QStringLiteral("http://user:pw@a.lan:8080")},
      {"socks app proxy", QStringLiteral("socks5://s.lan:1080"), {}, {QStringLiteral("s.lan:1080")}, remote,
       QStringLiteral("socks5://s.lan:1080")},
      {"dead app proxy behind an answering environment one", QStringLiteral("http://a.lan:8080"),
       QStringLiteral("http://e.lan:3128"), {QStringLiteral("e.lan:3128")}, remote, QStringLiteral("http://e.lan:3128")},
      {"nothing answers", QStringLiteral("http://a.lan:8080"), {}, {}, remote, std::nullopt},
      {"no proxy at all", std::nullopt, {}, {}, remote, std::nullopt},
      {"loopback goes direct", QStringLiteral("http://a.lan:8080"), {}, {QStringLiteral("a.lan:8080")},
       QUrl(QStringLiteral("http://127.0.0.1:8000/clip.mp4")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolProxy::resetForTesting();
    environment_.clear();
    if (!c.environmentProxy.isEmpty()) environment_.insert(QStringLiteral("https_proxy"), c.environmentProxy);
    const QSet<QString> answering = c.answering;
    ToolProxy::setReachability([answering](QString address) -> QCoro::Task<bool> { co_return answering.contains(address); });
    ToolProxy::useAppProxy(c.app);
    testing::awaitTask(ToolProxy::ready());
    EXPECT_EQ(ToolProxy::firstRouteProxyUrl(c.url), c.expected) << ToolProxy::findProxy(c.url).toStdString();
  }
}

TEST_F(ToolRouteTest, AppProxiesParseAndTheSharedClientIgnoresClose) {
  const std::optional<AppProxy> proxy = AppProxy::parse(QStringLiteral("http://us%40er:p%3Aw@[::1]:8080"));
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->address(), QStringLiteral("[::1]:8080"));
  EXPECT_EQ(proxy->user, QStringLiteral("us@er"));
  EXPECT_EQ(proxy->password, QStringLiteral("p:w"));
  EXPECT_FALSE(AppProxy::parse(QStringLiteral("http://host")));
  EXPECT_EQ(AppProxy::parse(QStringLiteral("socks5://s:1080"))->routeEntry(), QStringLiteral("SOCKS5 s:1080"));

  testing::LoopbackHttpServer origin;
  origin.addBody(QStringLiteral("/x"), "ok");
  const std::shared_ptr<HttpClient> shared = HttpClient::shared();
  shared->close();
  HttpClientRequest request;
  request.url = QUrl(origin.url(QStringLiteral("/x")));
  const ToolHttpResponse after = testing::awaitTask(HttpClient::shared()->send(request));
  EXPECT_EQ(after.status, 200) << after.error.toStdString();
}

}  // namespace
}  // namespace app::core
