// Both channels with a real page from loopback: a page with an iframe that sets an ordinary and
// an HTTP-only cookie, and a media agent that must run in both frames, out of the page's reach.

#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_test_support.h"
#include "app/host/web/web_view_media_agent_plugin.h"
#include "app/host/web/web_view_registry.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QtCore/QObject>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runUntil;

// The page's own script looks for the agent's objects and for the message transport.
constexpr char kTopPage[] = R"(<!doctype html>
<html><head><title>top</title>
<script>
  document.documentElement.dataset.pageSees =
      typeof window.agentMarker + ',' + typeof window.agentPost + ',' + typeof window.qt;
</script></head>
<body><iframe src="/frame"></iframe></body></html>)";

constexpr char kFramePage[] = R"(<!doctype html><html><body>frame</body></html>)";

// Runs at the creation of every document: leaves a marker in its own world and, for the test, the
// path of the document it ran in on the shared document.
constexpr char kAgent[] = R"(
  window.agentMarker = location.pathname;
  window.agentPost = function () { return 'agent'; };
  document.addEventListener('DOMContentLoaded', function () {
    document.documentElement.dataset.agentRanIn = location.pathname;
  });
)";

class WebChannelsPageTest : public WebProfileTest {
 protected:
  void SetUp() override {
    WebProfileTest::SetUp();
    server_.setBehavior(QStringLiteral("/"), {.body = QByteArray(kTopPage),
                                              .contentType = "text/html",
                                              .setCookies = {"plain=visible; Path=/", "secret=hidden; Path=/; HttpOnly"}});
    server_.addBody(QStringLiteral("/frame"), kFramePage, "text/html");
    view_ = std::make_unique<QWebEngineView>();
    view_->setPage(new QWebEnginePage(&profile(), view_.get()));
    view_->resize(800, 600);
    view_->show();
    registry_.add(42, view_.get());
  }
  void TearDown() override {
    view_.reset();
    WebProfileTest::TearDown();
  }

  void load() {
    bool finished = false;
    bool ok = false;
    QObject::connect(view_->page(), &QWebEnginePage::loadFinished, [&](bool success) {
      finished = true;
      ok = success;
    });
    view_->load(QUrl(server_.url(QStringLiteral("/"))));
    ASSERT_TRUE(runUntil([&] { return finished; }, 60s));
    ASSERT_TRUE(ok);
  }

  QVariant inAgentWorld(const QString& script) { return runScript(*view_->page(), script, kMediaAgentWorldId); }
  QVariant inPageWorld(const QString& script) { return runScript(*view_->page(), script, QWebEngineScript::MainWorld); }

  app::testing::LoopbackHttpServer server_;
  WebViewRegistry registry_;
  std::unique_ptr<QWebEngineView> view_;
};

TEST_F(WebChannelsPageTest, ThePageCookiesHttpOnlyIncludedReachTheChannel) {
  CookiePlugin plugin(&profile());
  load();
  // The page's scripts see only the ordinary cookie.
  EXPECT_EQ(inPageWorld(QStringLiteral("document.cookie")), QStringLiteral("plain=visible"));

  QVariantList cookies;
  ASSERT_TRUE(runUntil(
      [&] {
        cookies = awaitTask(plugin.getCookiesForDomain(QVariantMap{{QStringLiteral("domain"), QStringLiteral("127.0.0.1")}}))
                      .value.toList();
        return cookies.size() == 2;
      },
      30s));
  EXPECT_EQ(awaitTask(plugin.getAllCookies()), cookies);
  QVariantMap byName;
  for (const QVariant& cookie : cookies) byName.insert(cookie.toMap().value(QStringLiteral("name")).toString(), cookie);
  const QVariantMap plain = byName.value(QStringLiteral("plain")).toMap();
  const QVariantMap secret = byName.value(QStringLiteral("secret")).toMap();
  EXPECT_EQ(plain.value(QStringLiteral("value")), QStringLiteral("visible"));
  EXPECT_EQ(plain.value(QStringLiteral("isHttpOnly")), false);
  EXPECT_EQ(secret.value(QStringLiteral("value")), QStringLiteral("hidden"));
  EXPECT_EQ(secret.value(QStringLiteral("isHttpOnly")), true);
  EXPECT_EQ(secret.value(QStringLiteral("domain")), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(secret.value(QStringLiteral("isSessionOnly")), true);
}

TEST_F(WebChannelsPageTest, TheAgentRunsInEveryFrameInAWorldThePageCannotReach) {
  // The agent's message transport lives in the agent's world only.
  QWebChannel channel;
  QObject receiver;
  channel.registerObject(QStringLiteral("receiver"), &receiver);
  view_->page()->setWebChannel(&channel, kMediaAgentWorldId);

  WebViewMediaAgentPlugin plugin(&registry_);
  ASSERT_EQ(plugin.attach(QVariantMap{{QStringLiteral("webViewIdentifier"), 42},
                                      {QStringLiteral("sources"), QVariantList{QString::fromUtf8(kAgent)}}}),
            desktop::MethodReply::success(true));
  load();

  EXPECT_EQ(inAgentWorld(QStringLiteral("window.agentMarker")), QStringLiteral("/"));
  EXPECT_EQ(inAgentWorld(QStringLiteral("typeof qt.webChannelTransport")), QStringLiteral("object"));
  const QString frameRan = QStringLiteral(
      "document.querySelector('iframe').contentDocument.documentElement.dataset.agentRanIn");
  ASSERT_TRUE(runUntil([&] { return inAgentWorld(frameRan) == QStringLiteral("/frame"); }, 30s));

  // Neither the page's own script at load nor later scripts of the page find the agent or its transport.
  EXPECT_EQ(inPageWorld(QStringLiteral("document.documentElement.dataset.pageSees")),
            QStringLiteral("undefined,undefined,undefined"));
  EXPECT_EQ(inPageWorld(QStringLiteral("typeof window.agentMarker + ',' + typeof window.agentPost + ',' + typeof window.qt")),
            QStringLiteral("undefined,undefined,undefined"));
  EXPECT_EQ(inPageWorld(QStringLiteral("typeof document.querySelector('iframe').contentWindow.agentMarker")),
            QStringLiteral("undefined"));
}

}  // namespace
}  // namespace app::host::web
