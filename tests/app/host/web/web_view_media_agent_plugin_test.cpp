// Attaching the media agent to web views: argument shapes and limits, once per view, and views
// the registry does not know.

#include "app/host/web/web_view_media_agent_plugin.h"

#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_test_support.h"
#include "app/host/web/web_view_registry.h"
#include "core/desktop/host_channel.h"

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineWidgets/QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace app::host::web {
namespace {

const desktop::MethodReply kInvalidMediaAgent =
    desktop::MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Invalid media agent"));

QVariantMap attachArguments(const QVariant& identifier, const QVariant& sources) {
  return {{QStringLiteral("webViewIdentifier"), identifier}, {QStringLiteral("sources"), sources}};
}

QVariantList textList(const QStringList& texts) {
  QVariantList list;
  for (const QString& text : texts) list.append(text);
  return list;
}

// `count` sources of together exactly `bytes` UTF-8 bytes, written mostly with two-byte letters so
// that their length in characters is far below their length in bytes.
QVariantList sourcesOfBytes(int count, qint64 bytes) {
  QStringList sources;
  const qint64 each = bytes / count;
  for (int index = 0; index < count; ++index) {
    const qint64 size = index == count - 1 ? bytes - each * (count - 1) : each;
    QString source(static_cast<qsizetype>(size / 2), QChar(0x00E9));  // é
    if (size % 2 == 1) source.append(QLatin1Char(';'));
    sources.append(source);
  }
  return textList(sources);
}

class WebViewMediaAgentPluginTest : public WebProfileTest {
 protected:
  void TearDown() override {
    views_.clear();
    WebProfileTest::TearDown();
  }

  QWebEngineView& addView(qint64 identifier) {
    auto view = std::make_unique<QWebEngineView>();
    view->setPage(new QWebEnginePage(&profile(), view.get()));
    registry_.add(identifier, view.get());
    views_.push_back(std::move(view));
    return *views_.back();
  }

  static qsizetype agentScriptCount(QWebEngineView& view) {
    qsizetype count = 0;
    for (const QWebEngineScript& script : view.page()->scripts().toList()) {
      if (script.name().startsWith(QStringLiteral("media-agent-"))) ++count;
    }
    return count;
  }

  WebViewRegistry registry_;
  WebViewMediaAgentPlugin plugin_{&registry_};
  std::vector<std::unique_ptr<QWebEngineView>> views_;
};

TEST_F(WebViewMediaAgentPluginTest, ArgumentsOfTheWrongShapeAreRefusedAndLeaveTheViewUnattached) {
  QWebEngineView& view = addView(7);
  const QVariantList one = textList({QStringLiteral("1;")});
  const QVariant cases[] = {
      QVariant(),
      QVariant(QVariantMap{}),
      QVariant(QVariantList{7, one}),
      QVariant(attachArguments(QStringLiteral("7"), one)),
      QVariant(attachArguments(true, one)),
      QVariant(QVariantMap{{QStringLiteral("sources"), one}}),
      QVariant(QVariantMap{{QStringLiteral("webViewIdentifier"), 7}}),
      QVariant(attachArguments(7, QStringLiteral("1;"))),
      QVariant(attachArguments(7, QVariantList{})),
      QVariant(attachArguments(7, QVariantList{QStringLiteral("1;"), 2})),
      QVariant(attachArguments(7, QVariantList{QStringLiteral("1;"), QVariant::fromValue(nullptr)})),
      QVariant(attachArguments(7, textList(QStringList(9, QStringLiteral("1;"))))),
      QVariant(attachArguments(7, sourcesOfBytes(8, WebViewMediaAgentPlugin::kMaxSourceBytes + 1))),
      QVariant(attachArguments(7, sourcesOfBytes(1, WebViewMediaAgentPlugin::kMaxSourceBytes + 1))),
      QVariant(attachArguments(std::numeric_limits<double>::quiet_NaN(), one)),
  };
  for (const QVariant& arguments : cases) {
    EXPECT_EQ(app::testing::awaitTask(plugin_.handleMethodCall(QStringLiteral("attach"), arguments)),
              kInvalidMediaAgent)
        << arguments.toMap().keys().join(u',').toStdString();
  }
  EXPECT_FALSE(plugin_.isAttached(7));
  EXPECT_EQ(agentScriptCount(view), 0);
  EXPECT_EQ(plugin_.attach(attachArguments(7, one)), desktop::MethodReply::success(true));
}

TEST_F(WebViewMediaAgentPluginTest, EightSourcesOfExactlyTheByteLimitAttachAsDocumentStartScriptsInAllFrames) {
  QWebEngineView& view = addView(1);
  ASSERT_EQ(plugin_.attach(attachArguments(1, sourcesOfBytes(8, WebViewMediaAgentPlugin::kMaxSourceBytes))),
            desktop::MethodReply::success(true));
  const QList<QWebEngineScript> scripts = view.page()->scripts().toList();
  ASSERT_EQ(scripts.size(), 8);
  for (const QWebEngineScript& script : scripts) {
    EXPECT_EQ(script.injectionPoint(), QWebEngineScript::DocumentCreation);
    EXPECT_TRUE(script.runsOnSubFrames());
    EXPECT_EQ(script.worldId(), kMediaAgentWorldId);
  }
}

TEST_F(WebViewMediaAgentPluginTest, ASecondAttachAnswersFalseAndAddsNoSecondCopy) {
  QWebEngineView& view = addView(3);
  QWebEngineScript own;
  own.setName(QStringLiteral("page-helper"));
  own.setSourceCode(QStringLiteral("1;"));
  view.page()->scripts().insert(own);

  // A fractional identifier counts as the whole number it starts with.
  EXPECT_EQ(plugin_.attach(attachArguments(3.9, textList({QStringLiteral("a;"), QStringLiteral("a;")}))),
            desktop::MethodReply::success(true));
  EXPECT_EQ(plugin_.attach(attachArguments(qint64(3), textList({QStringLiteral("b;")}))), desktop::MethodReply::success(false));
  EXPECT_EQ(agentScriptCount(view), 2);
  EXPECT_EQ(view.page()->scripts().find(QStringLiteral("page-helper")).size(), 1);
}

TEST_F(WebViewMediaAgentPluginTest, AnUnknownViewIsNotFoundUntilItExists) {
  const QVariantMap arguments = attachArguments(11, textList({QStringLiteral("1;")}));
  EXPECT_EQ(plugin_.attach(arguments),
            desktop::MethodReply::error(QStringLiteral("WEBVIEW_NOT_FOUND"), QStringLiteral("WKWebView is unavailable")));
  QWebEngineView& view = addView(11);
  EXPECT_EQ(plugin_.attach(arguments), desktop::MethodReply::success(true));
  EXPECT_EQ(agentScriptCount(view), 1);

  // A view that is gone is not found, and one that never got the scripts is still attachable.
  addView(12);
  views_.pop_back();
  EXPECT_EQ(plugin_.attach(attachArguments(12, textList({QStringLiteral("1;")}))).code,
            QStringLiteral("WEBVIEW_NOT_FOUND"));
}

TEST_F(WebViewMediaAgentPluginTest, WithoutARegistryValidArgumentsMeetTheRegistryErrorAndBadOnesStillFailFirst) {
  WebViewMediaAgentPlugin unregistered;
  EXPECT_EQ(unregistered.attach(attachArguments(1, textList({QStringLiteral("1;")}))).code,
            QStringLiteral("WEBVIEW_REGISTRY_UNAVAILABLE"));
  EXPECT_EQ(unregistered.attach(attachArguments(1, QVariantList{})), kInvalidMediaAgent);
  EXPECT_EQ(app::testing::awaitTask(unregistered.handleMethodCall(QStringLiteral("detach"), {})),
            desktop::MethodReply::notImplemented());
  EXPECT_EQ(WebViewMediaAgentPlugin::channelName(QStringLiteral("com.tarnu.app")),
            QStringLiteral("com.tarnu.app/macos_webview_media_agent"));
}

// The browser binds both of its channels the way the desktop channels are bound.
TEST_F(WebViewMediaAgentPluginTest, BothBrowserChannelsAnswerCallsByNameThroughTheSharedBinding) {
  desktop::HostMessenger messenger;
  const QString prefix = QStringLiteral("com.tarnu.app");
  const auto call = [&messenger](const QString& channel, const QString& method, const QVariant& arguments) {
    std::optional<desktop::MethodReply> reply;
    messenger.channel(channel).invokeOnHost(method, arguments, [&reply](const desktop::MethodReply& answer) { reply = answer; });
    EXPECT_TRUE(app::testing::runUntil([&reply] { return reply.has_value(); }, std::chrono::seconds(30)));
    return reply.value_or(desktop::MethodReply::error(QStringLiteral("NO_REPLY"), {}));
  };

  bindHostHandler(messenger.channel(WebViewMediaAgentPlugin::channelName(prefix)), plugin_);
  QWebEngineView& view = addView(21);
  EXPECT_EQ(call(WebViewMediaAgentPlugin::channelName(prefix), QStringLiteral("attach"),
                 attachArguments(21, textList({QStringLiteral("1;")}))),
            desktop::MethodReply::success(true));
  EXPECT_EQ(agentScriptCount(view), 1);

  CookiePlugin cookies(&profile(), [](const QString&) {});
  bindHostHandler(messenger.channel(CookiePlugin::channelName(prefix)), cookies);
  EXPECT_EQ(call(CookiePlugin::channelName(prefix), QStringLiteral("getCookiesForDomain"), QVariantMap{}),
            desktop::MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Missing 'domain' argument")));
  messenger.channel(CookiePlugin::channelName(prefix)).setHostHandler({});
}

}  // namespace
}  // namespace app::host::web
