// The page controller's engine-free rules: which addresses get a page, what a log may keep of an
// address, and which addresses the desktop may be handed.

#include "features/browser/web/app_web_view_controller.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

TEST(SanitizeWebViewNavigationUrlTest, KeepsOnlySchemeHostAndAPortOfItsOwn) {
  const struct {
    const char* url;
    const char* kept;
  } cases[] = {
      {"no scheme at all", "<invalid-url>"},
      {"", "<invalid-url>"},
      {"about:blank", "about:blank"},
      {"mailto:someone@example.com", "mailto:<redacted>"},
      {"https://user:pw@Example.com/a/b?token=secret#frag", "https://example.com/"},
      {"https://example.com:8443/path", "https://example.com:8443/"},
      {"https://example.com:443/path", "https://example.com/"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1/"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/"},
      {"http://[::1]:9000/x", "http://[::1]:9000/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeWebViewNavigationUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.kept)) << c.url;
  }
}

TEST(ShouldCreateAppWebViewTest, OnlyForAddressesBeyondBlank) {
  EXPECT_FALSE(shouldCreateAppWebView(QString()));
  EXPECT_FALSE(shouldCreateAppWebView(QStringLiteral("   ")));
  EXPECT_FALSE(shouldCreateAppWebView(QStringLiteral(" about:blank ")));
  EXPECT_TRUE(shouldCreateAppWebView(QStringLiteral("https://example.com/")));
  EXPECT_TRUE(shouldCreateAppWebView(QStringLiteral("anything")));
}

TEST(WebViewBreadcrumbTest, EveryBreadcrumbReachesTheSinkWithItsPrefix) {
  QList<std::pair<QString, QVariantMap>> seen;
  setWebViewBreadcrumbSink([&seen](const QString& message, const QVariantMap& data) { seen.append({message, data}); });
  emitWebViewBreadcrumb(QStringLiteral("load_started"), {{QStringLiteral("url"), QStringLiteral("https://example.com/")}});
  setWebViewBreadcrumbSink({});
  emitWebViewBreadcrumb(QStringLiteral("after"), {});
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen.at(0).first, QStringLiteral("webview.load_started"));
  EXPECT_EQ(seen.at(0).second.value(QStringLiteral("url")), QStringLiteral("https://example.com/"));
}

TEST(OpenInDesktopBrowserTest, RefusesEverythingButWebAddressesWithAHost) {
  // None of these reaches the desktop (so none is opened by this test).
  for (const char* url : {"mailto:someone@example.com", "file:///etc/passwd", "javascript:alert(1)", "custom-app://open",
                          "https://", "ftp://example.com/file"}) {
    EXPECT_FALSE(openInDesktopBrowser(QUrl(QString::fromUtf8(url)))) << url;
  }
}

}  // namespace
}  // namespace app::browser
