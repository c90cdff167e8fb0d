// The built-in browser's cookies for downloads: the snapshot's rules over cookie lists, and the
// whole way from a real browser profile through the host's cookie channel into a lease file.

#include "features/browser/services/webview_cookie_snapshot_service.h"

#include "app/host/host_channel_handler.h"
#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_test_support.h"
#include "core/desktop/host_channel.h"
#include "core/platform/video_platform.h"
#include "features/downloads/queue/cookie_lease_store.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::browser {
namespace {

using core::VideoPlatform;
using namespace std::chrono_literals;

NativeCookie jarCookie(const QString& name, const QString& value = QStringLiteral("v"),
                       const QString& domain = QStringLiteral(".youtube.com"),
                       std::optional<QDateTime> expires = std::nullopt) {
  NativeCookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = domain;
  cookie.expires = expires;
  return cookie;
}

// The cookie lines of a snapshot, without the comment header.
QStringList cookieLines(const QString& text) {
  QStringList lines;
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith(u'#')) lines.append(line);
  }
  return lines;
}

QStringList namesIn(const std::optional<QString>& text) {
  QStringList names;
  if (!text) return names;
  for (const QString& line : cookieLines(*text)) names.append(line.section(u'\t', 5, 5));
  return names;
}

TEST(WebViewCookieSnapshotRules, APlatformGetsItsCookiesOnlyWithItsSignInMarkers) {
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    const char* name;
    VideoPlatform platform;
    bool downloadMode;
    QList<NativeCookie> cookies;
    std::optional<QStringList> written;  // none: no text at all
  };
  const QList<Case> cases{
      {"youtube without LOGIN_INFO", VideoPlatform::youtube, true, {jarCookie("SAPISID")}, std::nullopt},
      {"youtube signed in", VideoPlatform::youtube, true,
       {jarCookie("LOGIN_INFO"), jarCookie("SAPISID")}, QStringList{"LOGIN_INFO", "SAPISID"}},
      {"a timestamp without its session goes", VideoPlatform::youtube, true,
       {jarCookie("LOGIN_INFO"), jarCookie("__Secure-3PAPISID"), jarCookie("__Secure-1PSIDTS")},
       QStringList{"LOGIN_INFO", "__Secure-3PAPISID"}},
      {"a timestamp with its session stays", VideoPlatform::youtube, true,
       {jarCookie("LOGIN_INFO"), jarCookie("SAPISID"), jarCookie("__Secure-1PSIDTS"), jarCookie("__Secure-1PSID")},
       QStringList{"LOGIN_INFO", "SAPISID", "__Secure-1PSIDTS", "__Secure-1PSID"}},
      {"tiktok waf token for a download", VideoPlatform::tiktok, true,
       {jarCookie("_waftokenid", "t", ".tiktok.com")}, QStringList{"_waftokenid"}},
      {"tiktok waf token for a page", VideoPlatform::tiktok, false, {jarCookie("_waftokenid", "t", ".tiktok.com")},
       std::nullopt},
      {"facebook needs both", VideoPlatform::facebook, true, {jarCookie("c_user", "1", ".facebook.com")}, std::nullopt},
      {"facebook with both", VideoPlatform::facebook, true,
       {jarCookie("c_user", "1", ".facebook.com"), jarCookie("xs", "2", ".facebook.com")},
       QStringList{"c_user", "xs"}},
      {"vimeo has no rule", VideoPlatform::vimeo, true, {jarCookie("vuid", "1", ".vimeo.com")}, QStringList{"vuid"}},
      {"empty names and values are no cookies", VideoPlatform::vimeo, true,
       {jarCookie("vuid", "", ".vimeo.com"), jarCookie("", "1", ".vimeo.com")}, std::nullopt},
      {"expired a second ago", VideoPlatform::vimeo, true,
       {jarCookie("old", "1", ".vimeo.com", now.addSecs(-1)), jarCookie("now", "1", ".vimeo.com", now)},
       QStringList{"now"}},
      {"the later of two alike in the first's place", VideoPlatform::vimeo, true,
       {jarCookie("a", "first", ".vimeo.com"), jarCookie("b", "1", ".vimeo.com"), jarCookie("a", "second", ".vimeo.com")},
       QStringList{"a", "b"}},
      // A value with a tab or a line break would write cookies of its own into the file.
      {"a cookie that would break its line", VideoPlatform::vimeo, true,
       {jarCookie("evil", "x\n.bank.example\tTRUE\t/\tFALSE\t0\tsid\tstolen", ".vimeo.com"),
        jarCookie("tab", "a\tb", ".vimeo.com"), jarCookie("ok", "1", ".vimeo.com")},
       QStringList{"ok"}},
  };
  for (const Case& c : cases) {
    const std::optional<QString> text =
        WebViewCookieSnapshotService::platformSnapshot(c.cookies, c.platform, c.downloadMode, now);
    EXPECT_EQ(text.has_value(), c.written.has_value()) << c.name;
    if (text && c.written) EXPECT_EQ(namesIn(text), *c.written) << c.name;
  }

  const std::optional<QString> later = WebViewCookieSnapshotService::platformSnapshot(
      cases[11].cookies, VideoPlatform::vimeo, true, now);
  ASSERT_TRUE(later);
  EXPECT_TRUE(cookieLines(*later).first().endsWith(QStringLiteral("\tsecond")));
}

TEST(WebViewCookieSnapshotRules, TheTextIsANetscapeCookieFile) {
  NativeCookie domain = jarCookie("sid", "abc", ".vimeo.com", QDateTime::fromMSecsSinceEpoch(1'900'000'000'999));
  domain.isSecure = true;
  NativeCookie host = jarCookie("host", "1", "vimeo.com");
  host.path = QStringLiteral("/watch");
  const std::optional<QString> text =
      WebViewCookieSnapshotService::platformSnapshot({domain, host}, VideoPlatform::vimeo, true, QDateTime::currentDateTime());
  ASSERT_TRUE(text);
  const QStringList lines = text->split(u'\n');
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("# Netscape HTTP Cookie File"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("# http")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("# This file was generated by ")));
  EXPECT_EQ(lines[3], QString());
  EXPECT_EQ(lines[4], QStringLiteral(".vimeo.com\tTRUE\t/\tTRUE\t1900000000\tsid\tabc"));
  EXPECT_EQ(lines[5], QStringLiteral("vimeo.com\tFALSE\t/watch\tFALSE\t0\thost\t1"));
  EXPECT_TRUE(text->endsWith(u'\n'));

  EXPECT_EQ(host.toString(), QStringLiteral("NativeCookie(name=host, value=<redacted>, domain=vimeo.com, httpOnly=false)"));

  // Expiry in seconds or in milliseconds is the same instant; a missing path is the root.
  const NativeCookie seconds = NativeCookie::fromMap({{"name", "a"}, {"value", "b"}, {"expiresDate", 1'900'000'000.5}});
  const NativeCookie millis = NativeCookie::fromMap({{"name", "a"}, {"value", "b"}, {"expiresDate", 1'900'000'000'500.0}});
  EXPECT_EQ(seconds, millis);
  EXPECT_EQ(seconds.path, QStringLiteral("/"));
  EXPECT_FALSE(NativeCookie::fromMap({{"name", "a"}, {"expiresDate", 0}}).expires);
}

TEST(WebViewCookieSnapshotRules, MoreCookiesThanTheLimitGiveNone) {
  QList<NativeCookie> cookies;
  for (int i = 0; i < WebViewCookieSnapshotService::kCookieLimit; ++i) {
    cookies.append(jarCookie(QStringLiteral("c%1").arg(i), QStringLiteral("1"), QStringLiteral(".vimeo.com")));
  }
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_TRUE(WebViewCookieSnapshotService::platformSnapshot(cookies, VideoPlatform::vimeo, true, now));
  cookies.append(jarCookie(QStringLiteral("one-more"), QStringLiteral("1"), QStringLiteral(".vimeo.com")));
  EXPECT_FALSE(WebViewCookieSnapshotService::platformSnapshot(cookies, VideoPlatform::vimeo, true, now));
}

TEST(WebViewCookieSnapshotRules, PlatformsReadTheirOwnDomain) {
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::youtube), QStringLiteral("www.youtube.com"));
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::twitter), QStringLiteral("x.com"));
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::vimeo), QStringLiteral("vimeo.com"));
  EXPECT_EQ(NativeCookieExtractor::getPlatformDomain(QStringLiteral("X")), QStringLiteral("twitter.com"));
  EXPECT_EQ(NativeCookieExtractor::getPlatformDomain(QStringLiteral("Reddit")), QStringLiteral("reddit.com"));
}

class BrowserCookieExportTest : public host::web::WebProfileTest {
 protected:
  void SetUp() override {
    WebProfileTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startEngine());
  }

  void setCookie(const QByteArray& setCookie, const QString& origin) {
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    ASSERT_EQ(parsed.size(), 1) << setCookie.constData();
    profile().cookieStore()->setCookie(parsed.first(), QUrl(origin));
  }

  host::HostMessenger messenger_;
};

TEST_F(BrowserCookieExportTest, ADownloadLinkGetsItsSitesSignedInCookiesFromTheBrowserProfileInAPrivateLease) {
  host::web::CookiePlugin plugin(&profile(), [](const QString&) {});
  host::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  host::bindHostHandler(channel, plugin);
  setCookie("LOGIN_INFO=signed-in; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  setCookie("SAPISID=sapi; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  setCookie("PREF=f6; Domain=youtube.com; Path=/", QStringLiteral("https://www.youtube.com/"));
  setCookie("elsewhere=1", QStringLiteral("https://example.com/"));
  ASSERT_TRUE(app::testing::runUntil([&] { return app::testing::awaitTask(plugin.getAllCookies()).size() == 4; }, 30s));

  const std::shared_ptr<WebViewCookieSnapshotService> service = WebViewCookieSnapshotService::overChannel(&channel);
  const std::optional<QString> text =
      app::testing::awaitTask(service->netscapeForDownloadUrl(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk")));
  ASSERT_TRUE(text);
  const QStringList names = namesIn(text);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
            (QSet<QString>{QStringLiteral("LOGIN_INFO"), QStringLiteral("SAPISID"), QStringLiteral("PREF")}));
  EXPECT_FALSE(text->contains(QStringLiteral("elsewhere")));
  EXPECT_FALSE(app::testing::awaitTask(service->netscapeForDownloadUrl(QStringLiteral("https://example.com/clip.mp4"))))
      << "a site of no known platform gets none of the user's cookies";

  // The queue's lease of that text: owner-only, the text as it is, gone when released.
  const QString folder = tempDir().filePath(QStringLiteral("leases"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  downloads::CookieLeaseStore leases(service, folder);
  const std::optional<QString> lease =
      app::testing::awaitTask(leases.leaseUnheld(QStringLiteral("https://youtu.be/abcdefghijk")));
  ASSERT_TRUE(lease);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(*lease).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile file(*lease);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(cookieLines(QString::fromUtf8(file.readAll())), cookieLines(*text));
  file.close();
  leases.release(*lease);
  EXPECT_FALSE(QFile::exists(*lease));
  channel.setHostHandler({});
}

TEST_F(BrowserCookieExportTest, NoBrowserOrASilentOneMeansNoCookies) {
  const QString youtube = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  // The browser's side of the channel is bound only once the browser exists.
  host::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  EXPECT_FALSE(app::testing::awaitTask(WebViewCookieSnapshotService::overChannel(&channel)->netscapeForDownloadUrl(youtube)));
  EXPECT_FALSE(app::testing::awaitTask(WebViewCookieSnapshotService::overChannel(nullptr)->netscapeForDownloadUrl(youtube)));

  // A host that keeps its calls unanswered: the read budget ends the wait (without it the wait
  // would never end), and an answer that comes later changes nothing.
  QList<host::MethodResult> unanswered;
  channel.setHostHandler([&unanswered](const QString&, const QVariant&, host::MethodResult result) {
    unanswered.append(std::move(result));
  });
  const std::shared_ptr<WebViewCookieSnapshotService> service = WebViewCookieSnapshotService::overChannel(&channel, 300ms);
  EXPECT_FALSE(app::testing::awaitTask(service->netscapeForDownloadUrl(youtube)));
  EXPECT_EQ(unanswered.size(), 1);
  EXPECT_FALSE(app::testing::awaitTask(service->netscapeForDownloadUrl(QStringLiteral("https://example.com/a"))));
  EXPECT_EQ(unanswered.size(), 1) << "a link of no known platform asks nothing";
  const QVariantMap login{{QStringLiteral("name"), QStringLiteral("LOGIN_INFO")},
                          {QStringLiteral("value"), QStringLiteral("late")},
                          {QStringLiteral("domain"), QStringLiteral(".youtube.com")}};
  for (const host::MethodResult& answer : std::as_const(unanswered)) answer(host::MethodReply::success(QVariantList{login}));
  app::testing::runFor(100ms);
  channel.setHostHandler({});
}

}  // namespace
}  // namespace app::browser
