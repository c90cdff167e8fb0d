// The built-in browser's cookies for downloads: the snapshot's rules over cookie lists, and the
// whole way from a real browser profile through the host's cookie channel into a lease file.

#include "features/browser/services/webview_cookie_snapshot_service.h"

#include "app/host/host_channel_handler.h"
#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_test_support.h"
#include "bridge/native_bridge.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/platform/video_platform.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"
#include "features/downloads/queue/download_cookie_exporter.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEnginePage>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::browser {
namespace {

using core::VideoPlatform;
using namespace std::chrono_literals;

// Follows the browser's cookies from a list to a download. The first tests apply the service's
// static rules to lists built with jarCookie, and the next one gives the service a fake reader
// that records which domains are asked. The fixture tests then use a real profile: CookiePlugin
// answers on a method channel, the service turns the answer into Netscape text, and a lease store
// or yt-dlp uses it. Those tests wait until the profile holds its cookies before taking a
// snapshot, and take the host handler off the channel at the end.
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
    // Everything that starts with # is dropped here. The HttpOnly cookies in the later tests are
    // expected to pass this filter, so they must be written as plain lines without a #HttpOnly_
    // prefix.
    if (!line.startsWith(u'#')) lines.append(line);
  }
  return lines;
}

// Reads the sixth tab-separated field, which section counts as 5: the line ".vimeo.com TRUE / TRUE
// 1900000000 sid abc" gives sid. A missing text and a text without cookies both give an empty
// list, so callers that care check the optional first.
QStringList namesIn(const std::optional<QString>& text) {
  QStringList names;
  if (!text) return names;
  for (const QString& line : cookieLines(*text)) names.append(line.section(u'\t', 5, 5));
  return names;
}

TEST(WebViewCookieSnapshotRules, APlatformGetsItsCookiesOnlyWithItsSignInMarkers) {
  // One instant serves every case, which makes the expiry edge exact: a cookie that expires at now
  // is still written, and one that expired a second earlier is not.
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    const char* name;
    VideoPlatform platform;
    // Decides the two TikTok cases: the same _waftokenid is enough for a download and gives
    // nothing for a page.
    bool downloadMode;
    QList<NativeCookie> cookies;
    std::optional<QStringList> written;  // none: no text at all
  };
  // The order of the rows matters, because the check after the loop takes row 11, the one with two
  // cookies named a, by its index. A row added above it shifts that index.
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
    // Names are compared in order, so the snapshot has to keep the order of the cookie list.
    if (text && c.written) EXPECT_EQ(namesIn(text), *c.written) << c.name;
  }

  // Names cannot tell which of the two cookies named a was kept, so this looks at the value. The
  // first line must end in second: the later value, written in the earlier cookie's place.
  const std::optional<QString> later = WebViewCookieSnapshotService::platformSnapshot(
      cases[11].cookies, VideoPlatform::vimeo, true, now);
  ASSERT_TRUE(later);
  EXPECT_TRUE(cookieLines(*later).first().endsWith(QStringLiteral("\tsecond")));
}

TEST(WebViewCookieSnapshotRules, TheTextIsANetscapeCookieFile) {
  // The expiry has 999 milliseconds on top of the full second. The file holds whole seconds and
  // the fraction is cut, not rounded, so 1900000000 is expected below.
  NativeCookie domain = jarCookie("sid", "abc", ".vimeo.com", QDateTime::fromMSecsSinceEpoch(1'900'000'000'999));
  domain.isSecure = true;
  // A domain without a leading dot belongs to that one host, which the second field shows as
  // FALSE. With no expiry set, the fifth field is 0, the mark of a session cookie.
  NativeCookie host = jarCookie("host", "1", "vimeo.com");
  host.path = QStringLiteral("/watch");
  const std::optional<QString> text =
      WebViewCookieSnapshotService::platformSnapshot({domain, host}, VideoPlatform::vimeo, true, QDateTime::currentDateTime());
  ASSERT_TRUE(text);
  const QStringList lines = text->split(u'\n');
  // Guards the fixed indexes up to 5. The split keeps empty parts, so the blank line after the
  // header has an index of its own.
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("# Netscape HTTP Cookie File"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("# http")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("# This file was generated by ")));
  EXPECT_EQ(lines[3], QString());
  EXPECT_EQ(lines[4], QStringLiteral(".vimeo.com\tTRUE\t/\tTRUE\t1900000000\tsid\tabc"));
  EXPECT_EQ(lines[5], QStringLiteral("vimeo.com\tFALSE\t/watch\tFALSE\t0\thost\t1"));
  EXPECT_TRUE(text->endsWith(u'\n'));

  // The description puts a placeholder where the value was, so printing a cookie does not reveal
  // the session it stands for.
  EXPECT_EQ(host.toString(), QStringLiteral("NativeCookie(name=host, value=<redacted>, domain=vimeo.com, httpOnly=false)"));

  // Expiry in seconds or in milliseconds is the same instant; a missing path is the root.
  const NativeCookie seconds = NativeCookie::fromMap({{"name", "a"}, {"value", "b"}, {"expiresDate", 1'900'000'000.5}});
  const NativeCookie millis = NativeCookie::fromMap({{"name", "a"}, {"value", "b"}, {"expiresDate", 1'900'000'000'500.0}});
  EXPECT_EQ(seconds, millis);
  EXPECT_EQ(seconds.path, QStringLiteral("/"));
  // An expiry of 0 means none was given. Read as a date it would be 1970, and the cookie would
  // count as expired.
  EXPECT_FALSE(NativeCookie::fromMap({{"name", "a"}, {"expiresDate", 0}}).expires);
}

TEST(WebViewCookieSnapshotRules, MoreCookiesThanTheLimitGiveNone) {
  QList<NativeCookie> cookies;
  for (int i = 0; i < WebViewCookieSnapshotService::kCookieLimit; ++i) {
    // Each cookie has its own name, because cookies alike are merged and could blur what is being
    // counted.
    cookies.append(jarCookie(QStringLiteral("c%1").arg(i), QStringLiteral("1"), QStringLiteral(".vimeo.com")));
  }
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_TRUE(WebViewCookieSnapshotService::platformSnapshot(cookies, VideoPlatform::vimeo, true, now));
  cookies.append(jarCookie(QStringLiteral("one-more"), QStringLiteral("1"), QStringLiteral(".vimeo.com")));
  // One cookie past the limit gives no text at all; the list is not cut down to the limit.
  EXPECT_FALSE(WebViewCookieSnapshotService::platformSnapshot(cookies, VideoPlatform::vimeo, true, now));
}

TEST(WebViewCookieSnapshotRules, PlatformsReadTheirOwnDomain) {
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::youtube), QStringLiteral("www.youtube.com"));
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::twitter), QStringLiteral("x.com"));
  EXPECT_EQ(WebViewCookieSnapshotService::snapshotDomain(VideoPlatform::vimeo), QStringLiteral("vimeo.com"));
  // The two lookups differ for the same platform: snapshotDomain gives x.com, while
  // getPlatformDomain takes a name and gives twitter.com for X. Changing one does not change the
  // other.
  EXPECT_EQ(NativeCookieExtractor::getPlatformDomain(QStringLiteral("X")), QStringLiteral("twitter.com"));
  EXPECT_EQ(NativeCookieExtractor::getPlatformDomain(QStringLiteral("Reddit")), QStringLiteral("reddit.com"));
}

TEST(WebViewCookieSnapshotRules, RequestLinksNameAtMostEightHosts) {
  // linksOf and hostsOf build matching lists: linksOf(2) holds links to h0.example and h1.example,
  // and hostsOf(2) holds just those two names.
  const auto linksOf = [](int count) {
    QStringList urls;
    for (int i = 0; i < count; ++i) urls.append(QStringLiteral("https://h%1.example/a").arg(i));
    return urls;
  };
  const auto hostsOf = [](int count) {
    QStringList hosts;
    for (int i = 0; i < count; ++i) hosts.append(QStringLiteral("h%1.example").arg(i));
    return hosts;
  };
  struct Case {
    const char* name;
    QStringList urls;
    std::optional<QStringList> hosts;  // none: refused with the host limit
  };
  // The limit counts different hosts, not links. The ninth link to H0.example folds into
  // h0.example and leaves eight, while linksOf(9) brings h8.example as a ninth host and is
  // refused. A port is not part of the host, so a.example:8080 gives a.example.
  const QList<Case> cases{
      {"first seen order, case folded, repeats once",
       {"https://B.example/x", "http://a.example:8080/y", "https://b.example/z"},
       QStringList{"b.example", "a.example"}},
      {"other schemes, user information and no host are skipped",
       {"ftp://f.example/", "https://user:pw@u.example/", "https://user@u.example/", "file:///etc/hosts", "not a url",
        "data:text/plain,x", "https://ok.example/"},
       QStringList{"ok.example"}},
      {"nothing usable", {"ftp://f.example/"}, QStringList{}},
      {"eight hosts", linksOf(8), hostsOf(8)},
      {"nine links of eight hosts", linksOf(8) + QStringList{"https://H0.example/again"}, hostsOf(8)},
      {"nine hosts", linksOf(9), std::nullopt},
  };
  for (const Case& c : cases) {
    const core::Result<QStringList> hosts = WebViewCookieSnapshotService::requestHosts(c.urls);
    // Stops before the branches below, since dataOrThrow on a failure, or reading an exception
    // from a success, would hide which case went wrong.
    ASSERT_EQ(hosts.isFailure(), !c.hosts) << c.name;
    if (c.hosts) {
      EXPECT_EQ(hosts.dataOrThrow(), *c.hosts) << c.name;
    } else {
      EXPECT_EQ(hosts.exceptionOrNull()->toString(), QStringLiteral("FormatException: cookie_snapshot_host_limit"))
          << c.name;
    }
  }
}

TEST(WebViewCookieSnapshotRules, RequestSnapshotsJoinTheHostsReadsWithoutSignInRules) {
  const QDateTime now = QDateTime::currentDateTime();
  // No sign-in marker and no timestamp pairing apply here.
  const WebViewCookieSnapshotService::Snapshot joined = WebViewCookieSnapshotService::requestSnapshot(
      {{jarCookie("SAPISID", "1", ".youtube.com"), jarCookie("__Secure-1PSIDTS", "t", ".youtube.com")},
       {jarCookie("edge", "2", "cdn.example"), jarCookie("gone", "3", "cdn.example", now.addSecs(-5))}},
      now);
  ASSERT_FALSE(joined.isFailure());
  EXPECT_EQ(namesIn(joined.dataOrThrow()), (QStringList{"SAPISID", "__Secure-1PSIDTS", "edge"}));
  // Having no usable cookie is a success that holds no text, which callers must tell apart from a
  // failure. The cookie here has an empty value and so does not count.
  const WebViewCookieSnapshotService::Snapshot empty =
      WebViewCookieSnapshotService::requestSnapshot({{}, {jarCookie("blank", "", "a.example")}}, now);
  ASSERT_FALSE(empty.isFailure());
  EXPECT_FALSE(empty.dataOrThrow());

  // The limit counts the cookies of all hosts together.
  QList<NativeCookie> first;
  QList<NativeCookie> second;
  // Each list alone stays far below the limit; 1024 and 1024 make exactly 2048, which is still
  // accepted. The one cookie added later brings the sum to 2049.
  for (int i = 0; i < 1024; ++i) first.append(jarCookie(QStringLiteral("a%1").arg(i), "1", "a.example"));
  for (int i = 0; i < 1024; ++i) second.append(jarCookie(QStringLiteral("b%1").arg(i), "1", "b.example"));
  EXPECT_FALSE(WebViewCookieSnapshotService::requestSnapshot({first, second}, now).isFailure()) << "2,048 cookies";
  second.append(jarCookie("one-more", "1", "b.example"));
  const WebViewCookieSnapshotService::Snapshot over = WebViewCookieSnapshotService::requestSnapshot({first, second}, now);
  ASSERT_TRUE(over.isFailure()) << "2,049 cookies";
  EXPECT_EQ(over.exceptionOrNull()->toString(), QStringLiteral("FormatException: cookie_snapshot_cookie_limit"));
}

TEST(WebViewCookieSnapshotReads, PageAndDownloadLinksReadTheirPlatformAndRequestLinksTheirHosts) {
  QStringList asked;
  // The reader below looks into this hash by reference, so the entry replaced later in the test
  // changes what the same service reads.
  QHash<QString, QList<NativeCookie>> store{
      {QStringLiteral("tiktok.com"), {jarCookie("_waftokenid", "t", ".tiktok.com")}},
      {QStringLiteral("a.example"), {jarCookie("sid", "1", "a.example")}},
  };
  WebViewCookieSnapshotService service([&](QString domain) -> QCoro::Task<std::optional<QList<NativeCookie>>> {
    asked.append(domain);
    // An unknown domain gives an empty list inside the optional: a read that worked and found
    // nothing, as for b.example below.
    co_return store.value(domain);
  });
  const QString tiktok = QStringLiteral("https://www.tiktok.com/@someone/video/7000000000000000000");
  EXPECT_TRUE(app::testing::awaitTask(service.netscapeForDownloadUrl(tiktok)));
  EXPECT_FALSE(app::testing::awaitTask(service.netscapeForUrl(tiktok))) << "page mode needs a session cookie";
  const WebViewCookieSnapshotService::Snapshot thrown = app::testing::awaitTask(service.netscapeForDownloadUrlOrThrow(tiktok));
  ASSERT_FALSE(thrown.isFailure());
  EXPECT_EQ(namesIn(thrown.dataOrThrow()), QStringList{"_waftokenid"});
  // Three calls make three reads, one each, so no answer is reused from an earlier call. The www
  // of the link is gone, because the platform's own domain is asked and not the link's host.
  EXPECT_EQ(asked, (QStringList{"tiktok.com", "tiktok.com", "tiktok.com"}));

  asked.clear();
  // The store does hold a cookie for a.example, so the missing text comes from the rule for page
  // links and not from an empty store.
  EXPECT_FALSE(app::testing::awaitTask(service.netscapeForUrl(QStringLiteral("https://a.example/page"))));
  EXPECT_TRUE(asked.isEmpty()) << "a page of no known platform asks nothing";
  // Links given as request links go by host instead of platform, so the same a.example now gets
  // its cookie. The empty read for b.example adds nothing and does not fail the snapshot.
  const WebViewCookieSnapshotService::Snapshot requests = app::testing::awaitTask(
      service.netscapeForRequestUrls({QStringLiteral("https://a.example/v.m3u8"), QStringLiteral("https://b.example/")}));
  ASSERT_FALSE(requests.isFailure());
  EXPECT_EQ(namesIn(requests.dataOrThrow()), QStringList{"sid"});
  EXPECT_EQ(asked, (QStringList{"a.example", "b.example"}));

  asked.clear();
  QStringList nine;
  for (int i = 0; i < 9; ++i) nine.append(QStringLiteral("https://h%1.example/").arg(i));
  const WebViewCookieSnapshotService::Snapshot refused = app::testing::awaitTask(service.netscapeForRequestUrls(nine));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(refused.exceptionOrNull()->toString(), QStringLiteral("FormatException: cookie_snapshot_host_limit"));
  EXPECT_TRUE(asked.isEmpty()) << "nine hosts are refused before any read";

  // Too many cookies for a platform: none for the plain variants, the code for the throwing one.
  QList<NativeCookie> many;
  // The loop runs up to and including the limit, which makes one cookie more than is allowed.
  for (int i = 0; i <= WebViewCookieSnapshotService::kCookieLimit; ++i) {
    many.append(jarCookie(QStringLiteral("c%1").arg(i), "1", ".tiktok.com"));
  }
  store.insert(QStringLiteral("tiktok.com"), many);
  EXPECT_FALSE(app::testing::awaitTask(service.netscapeForDownloadUrl(tiktok)));
  // The two download variants differ in how they tell this: the plain one gives no text, so it
  // looks like a missing sign-in, while this one fails with the reason.
  const WebViewCookieSnapshotService::Snapshot limited = app::testing::awaitTask(service.netscapeForDownloadUrlOrThrow(tiktok));
  ASSERT_TRUE(limited.isFailure());
  EXPECT_EQ(limited.exceptionOrNull()->toString(), QStringLiteral("FormatException: cookie_snapshot_cookie_limit"));
}

// Adds a running web engine and a messenger to the profile fixture, so the tests can store cookies
// in a real browser profile and read them back through a channel as the app does.
class BrowserCookieExportTest : public host::web::WebProfileTest {
 protected:
  void SetUp() override {
    WebProfileTest::SetUp();
    // A fatal assertion leaves just the function it stands in. The wrapper carries it on, so SetUp
    // stops too when the engine does not start.
    ASSERT_NO_FATAL_FAILURE(startEngine());
  }

  // Puts one Set-Cookie header into the profile as if the origin had sent it. Without a Domain
  // attribute the origin's host becomes the cookie's host. The store takes the cookie
  // asynchronously, so callers must wait until getAllCookies shows it before they take a snapshot.
  void setCookie(const QByteArray& setCookie, const QString& origin) {
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    ASSERT_EQ(parsed.size(), 1) << setCookie.constData();
    profile().cookieStore()->setCookie(parsed.first(), QUrl(origin));
  }

  desktop::HostMessenger messenger_;
};

TEST_F(BrowserCookieExportTest, ADownloadLinkGetsItsSitesSignedInCookiesFromTheBrowserProfileInAPrivateLease) {
  host::web::CookiePlugin plugin(&profile(), [](const QString&) {});
  desktop::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  host::bindHostHandler(channel, plugin);
  setCookie("LOGIN_INFO=signed-in; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  setCookie("SAPISID=sapi; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  // PREF is no sign-in marker, yet it is expected in the text: once the markers are present, the
  // platform's other cookies come along.
  setCookie("PREF=f6; Domain=youtube.com; Path=/", QStringLiteral("https://www.youtube.com/"));
  setCookie("elsewhere=1", QStringLiteral("https://example.com/"));
  // Waits for all four cookies, the unrelated one included. A snapshot taken earlier could miss a
  // marker and give nothing, or pass the check on elsewhere just because that cookie had not
  // arrived.
  ASSERT_TRUE(app::testing::runUntil([&] { return app::testing::awaitTask(plugin.getAllCookies()).size() == 4; }, 30s));

  const std::shared_ptr<WebViewCookieSnapshotService> service = WebViewCookieSnapshotService::overChannel(&channel);
  const std::optional<QString> text =
      app::testing::awaitTask(service->netscapeForDownloadUrl(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk")));
  ASSERT_TRUE(text);
  const QStringList names = namesIn(text);
  // Compared as sets, because the order in which the browser's store lists its cookies is not part
  // of what is tested.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
            (QSet<QString>{QStringLiteral("LOGIN_INFO"), QStringLiteral("SAPISID"), QStringLiteral("PREF")}));
  EXPECT_FALSE(text->contains(QStringLiteral("elsewhere")));
  EXPECT_FALSE(app::testing::awaitTask(service->netscapeForDownloadUrl(QStringLiteral("https://example.com/clip.mp4"))))
      << "a site of no known platform gets none of the user's cookies";

  // The queue's lease of that text: owner-only, the text as it is, gone when released.
  const QString folder = tempDir().filePath(QStringLiteral("leases"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // mkpath leaves the folder's rights to the process umask, so they are narrowed to the owner
  // before leases are written there.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  downloads::CookieLeaseStore leases(service, folder);
  // The short youtu.be link must lead to the same platform, and so to the same cookies, as the
  // long link above.
  const std::optional<QString> lease =
      app::testing::awaitTask(leases.leaseUnheld(QStringLiteral("https://youtu.be/abcdefghijk")));
  ASSERT_TRUE(lease);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(*lease).constData(), &info), 0);
  // The mask drops the file type bits that stat reports in the same field, leaving the rights:
  // read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile file(*lease);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The lease comes from a snapshot of its own, so the cookie lines are compared and the comment
  // header is left out.
  EXPECT_EQ(cookieLines(QString::fromUtf8(file.readAll())), cookieLines(*text));
  file.close();
  leases.release(*lease);
  EXPECT_FALSE(QFile::exists(*lease));
  // The plugin is a local and is destroyed before the fixture's messenger, so its handler is taken
  // off the channel first.
  channel.setHostHandler({});
}

// The profile holds a signed-in session, but the host answers only after the read budget: the
// queue's fresh lease fails with the time-out instead of going on without cookies, and no lease
// file is left; the late answer changes nothing, and a host in time gives the lease.
TEST_F(BrowserCookieExportTest, AHostThatAnswersTooLateGivesTheQueueTheTimeOutAndNoLease) {
  host::web::CookiePlugin plugin(&profile(), [](const QString&) {});
  setCookie("LOGIN_INFO=signed-in; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  setCookie("SAPISID=sapi; Domain=youtube.com; Path=/; Secure", QStringLiteral("https://www.youtube.com/"));
  ASSERT_TRUE(app::testing::runUntil([&] { return app::testing::awaitTask(plugin.getAllCookies()).size() == 2; }, 30s));
  desktop::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  // A call that reached the host and waits for its answer. Keeping the result callback is what
  // leaves the caller waiting, and the method and arguments allow the plugin to answer the same
  // call later.
  struct Held {
    QString method;
    QVariant arguments;
    desktop::MethodResult result;
  };
  QList<Held> held;
  channel.setHostHandler([&held](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    held.append({method, arguments, std::move(result)});
  });
  const QString folder = tempDir().filePath(QStringLiteral("leases"));
  ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
  // A budget of 300 ms stands in for the default of 3000 ms, so the test reaches the time-out
  // quickly.
  downloads::CookieLeaseStore leases(WebViewCookieSnapshotService::overChannel(&channel, 300ms), folder);
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");

  // The 7 is the download's id; the same id is used for the second attempt and for releasing the
  // lease at the end.
  const core::Result<std::optional<QString>> late = app::testing::awaitTask(leases.freshLeaseFor(link, 7));
  ASSERT_TRUE(late.isFailure());
  EXPECT_TRUE(downloads::WebViewCookieSnapshotTimeoutException::isTimeout(late.exceptionOrNull()))
      << late.exceptionOrNull()->toString().toStdString();
  // One call for one link: the time-out does not lead to a second try on the channel.
  ASSERT_EQ(held.size(), 1);
  for (const Held& call : std::as_const(held)) {
    // The late answer comes from the real plugin and holds the signed-in cookies. If the finished
    // call still took it, it would have all it needs to write a lease.
    call.result(app::testing::awaitTask(plugin.handleMethodCall(call.method, call.arguments)));
  }
  // Gives the event loop time to carry out whatever the late answer might set off, before the
  // checks that nothing happened.
  app::testing::runFor(100ms);
  EXPECT_TRUE(leases.leasedDownloadIds().isEmpty());
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

  // Replaces the handler that held its calls. The same store, link and id must now succeed, so the
  // earlier time-out leaves nothing behind that blocks a new lease.
  host::bindHostHandler(channel, plugin);
  const core::Result<std::optional<QString>> inTime = app::testing::awaitTask(leases.freshLeaseFor(link, 7));
  ASSERT_TRUE(inTime.isSuccess()) << inTime.exceptionOrNull()->toString().toStdString();
  // A second check is needed because a success can also mean that there are no cookies and
  // therefore no lease file.
  ASSERT_TRUE(inTime.dataOrThrow());
  QFile lease(*inTime.dataOrThrow());
  ASSERT_TRUE(lease.open(QIODevice::ReadOnly));
  // Name and value stand next to each other at the end of a cookie line, so this finds the real
  // session value and not just the name.
  EXPECT_TRUE(lease.readAll().contains("LOGIN_INFO\tsigned-in"));
  leases.releaseFor(7);
  channel.setHostHandler({});
}

TEST_F(BrowserCookieExportTest, NoBrowserOrASilentOneMeansNoCookies) {
  const QString youtube = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  // The browser's side of the channel is bound only once the browser exists.
  desktop::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  // Neither a channel without a host handler nor a null channel is an error for this variant: both
  // simply give no text, so a download can go on without cookies.
  EXPECT_FALSE(app::testing::awaitTask(WebViewCookieSnapshotService::overChannel(&channel)->netscapeForDownloadUrl(youtube)));
  EXPECT_FALSE(app::testing::awaitTask(WebViewCookieSnapshotService::overChannel(nullptr)->netscapeForDownloadUrl(youtube)));

  // A host that keeps its calls unanswered: the read budget ends the wait (without it the wait
  // would never end), and an answer that comes later changes nothing.
  QList<desktop::MethodResult> unanswered;
  channel.setHostHandler([&unanswered](const QString&, const QVariant&, desktop::MethodResult result) {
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
  // The replies are kept beyond the end of the wait, so each must still be callable after its
  // caller has stopped waiting.
  for (const desktop::MethodResult& answer : std::as_const(unanswered)) answer(desktop::MethodReply::success(QVariantList{login}));
  app::testing::runFor(100ms);

  // The variant the queue uses tells the time-out apart; the request-link snapshot gives none,
  // having asked every host at once, so the whole snapshot keeps to one budget.
  unanswered.clear();
  const WebViewCookieSnapshotService::Snapshot timedOut =
      app::testing::awaitTask(service->netscapeForDownloadUrlOrThrow(youtube));
  ASSERT_TRUE(timedOut.isFailure());
  EXPECT_TRUE(downloads::WebViewCookieSnapshotTimeoutException::isTimeout(timedOut.exceptionOrNull()));
  // The message carries the budget in milliseconds, so it changes with the value given to
  // overChannel.
  EXPECT_EQ(timedOut.exceptionOrNull()->toString(), QStringLiteral("WebView cookie capture timed out after 300ms"));
  EXPECT_EQ(downloads::WebViewCookieSnapshotTimeoutException(WebViewCookieSnapshotService::kReadBudget).toString(),
            QStringLiteral("WebView cookie capture timed out after 3000ms"));
  const QStringList requestUrls{QStringLiteral("https://a.example/"), QStringLiteral("https://b.example/"),
                                 QStringLiteral("https://c.example/")};
  const WebViewCookieSnapshotService::Snapshot requests =
      app::testing::awaitTask(service->netscapeForRequestUrls(requestUrls));
  // Unlike the queue's variant, a time-out here is a success without text, so callers cannot tell
  // it from hosts that have no cookies.
  EXPECT_FALSE(requests.isFailure());
  EXPECT_FALSE(requests.dataOrThrow());
  // One call from the queue's variant above and one for each of the three hosts make four.
  EXPECT_EQ(unanswered.size(), 4);
  // Asked at once: a host that answers only once the last host has been asked is still within the
  // budget (asked one after another, the first would wait out its budget unanswered).
  QList<desktop::MethodResult> held;
  channel.setHostHandler([&held](const QString&, const QVariant&, desktop::MethodResult result) {
    held.append(std::move(result));
    // The first two calls return without an answer, and the third releases all three. This works
    // only if the service asks the later hosts while the first is still waiting.
    if (held.size() < 3) return;
    const QVariantMap cookie{{QStringLiteral("name"), QStringLiteral("SID")},
                             {QStringLiteral("value"), QStringLiteral("held")},
                             {QStringLiteral("domain"), QStringLiteral(".a.example")}};
    for (const desktop::MethodResult& answer : std::as_const(held)) answer(desktop::MethodReply::success(QVariantList{cookie}));
  });
  const WebViewCookieSnapshotService::Snapshot answered =
      app::testing::awaitTask(service->netscapeForRequestUrls(requestUrls));
  ASSERT_FALSE(answered.isFailure());
  // Text is present only if the answers came within the budget, which separates this run from the
  // silent one above that also succeeded.
  ASSERT_TRUE(answered.dataOrThrow());
  EXPECT_TRUE(answered.dataOrThrow()->contains(QStringLiteral("held"))) << answered.dataOrThrow()->toStdString();
  EXPECT_EQ(held.size(), 3);
  channel.setHostHandler({});
}

TEST_F(BrowserCookieExportTest, RequestLinksGetTheCookiesOfTheirHostsFromTheProfile) {
  host::web::CookiePlugin plugin(&profile(), [](const QString&) {});
  desktop::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  host::bindHostHandler(channel, plugin);
  // These cookies have no Domain attribute, so each belongs to the host of its origin alone. They
  // are not marked Secure, which suits the plain http origins.
  setCookie("session=page; Path=/; HttpOnly", QStringLiteral("http://media.example/"));
  setCookie("cdn=edge; Path=/", QStringLiteral("http://cdn.example/"));
  setCookie("other=1; Path=/", QStringLiteral("http://unrelated.example/"));
  ASSERT_TRUE(app::testing::runUntil([&] { return app::testing::awaitTask(plugin.getAllCookies()).size() == 3; }, 30s));

  const std::shared_ptr<WebViewCookieSnapshotService> service = WebViewCookieSnapshotService::overChannel(&channel);
  // Two usable hosts remain: CDN.example is folded to lower case and matches its cookie. The last
  // two links both name unrelated.example but are skipped, one for its scheme and one for its user
  // name, so the cookie stored for that host must stay out.
  const WebViewCookieSnapshotService::Snapshot snapshot = app::testing::awaitTask(service->netscapeForRequestUrls(
      {QStringLiteral("http://media.example/watch"), QStringLiteral("http://CDN.example/seg.ts"),
       QStringLiteral("ftp://unrelated.example/"), QStringLiteral("http://user@unrelated.example/")}));
  ASSERT_FALSE(snapshot.isFailure());
  const std::optional<QString> text = snapshot.dataOrThrow();
  ASSERT_TRUE(text);
  const QStringList names = namesIn(text);
  // The HttpOnly session cookie is expected as well. Scripts on a page cannot read such a cookie,
  // so it has to come from the browser's store.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()), (QSet<QString>{QStringLiteral("session"), QStringLiteral("cdn")}));
  channel.setHostHandler({});
}


// A page of a site no platform rule knows sets an HttpOnly session cookie in the real profile; a
// media link sniffed on that page is downloaded by the real yt-dlp with that cookie, which only the
// app's own profile holds: from the cookie file, and through the relay when a header of the page is
// kept to its origin.
TEST_F(BrowserCookieExportTest, ASniffedMediaDownloadCarriesThePagesHttpOnlyCookieFromTheProfile) {
  const core::Result<void> bridge = bridge::NativeBridge::initialize();
  // Without the native bridge the engine cannot be tried here, so the test is skipped and not
  // failed.
  if (bridge.isFailure()) GTEST_SKIP() << "native bridge: " << bridge.toString().toStdString();
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  ASSERT_TRUE(server.isRunning());
  server.addBody(QStringLiteral("/watch.html"), "<html><body><video src=\"/clip.mp4\"></video></body></html>", "text/html");
  server.addSetCookie(QStringLiteral("/watch.html"), "session=page-secret; Path=/; HttpOnly");
  const QString mediaPath = QStringLiteral("/") + clips.relativePath(clips.mp4);

  host::web::CookiePlugin plugin(&profile(), [](const QString&) {});
  desktop::MethodChannel& channel = messenger_.channel(NativeCookieExtractor::channelName());
  host::bindHostHandler(channel, plugin);
  {
    // The page lives just for this block. The download that follows therefore depends on what the
    // profile kept and not on an open page.
    QWebEnginePage page(&profile());
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&loaded] { loaded = true; });
    page.load(QUrl(server.url(QStringLiteral("/watch.html"))));
    ASSERT_TRUE(app::testing::runUntil([&] { return loaded; }, 60s));
    // loadFinished also comes after a failed load, and the store may take the cookie a little
    // later. Waiting for the cookie itself covers both.
    ASSERT_TRUE(app::testing::runUntil([&] { return !app::testing::awaitTask(plugin.getAllCookies()).isEmpty(); }, 30s));
  }

  // Shared by this test and the engine's cookie exporter, so what is stamped later is seen when
  // the engine asks for the cookies of a link.
  auto sniffer = std::make_shared<downloads::DownloadRefererHolder>();
  const std::shared_ptr<WebViewCookieSnapshotService> service = WebViewCookieSnapshotService::overChannel(&channel);
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = tempDir().filePath(QStringLiteral("appdata"));
  // The engine's options take a plain pointer to this object. It is declared before the engine and
  // so is destroyed after it.
  core::BinaryManager tools(std::move(toolOptions));
  engines::YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
  // Captures both shared pointers by value, so the service and the holder live as long as the
  // exporter that the engine keeps.
  options.cookieExporter = [service, sniffer](QString url) {
    return downloads::exportDownloadCookies(service, sniffer, std::move(url));
  };
  engines::YtDlpDataSource engine(std::move(options));
  app::testing::awaitDone(engine.initialize());
  ASSERT_TRUE(engine.tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";

  // yt-dlp reads the cookie file itself; with a header kept to the origin the relay reads it and
  // adds the cookie to each request it forwards, and the origin refuses anything without the header.
  for (const bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "through the relay" : "cookie file");
    // Forgets the requests of the run before, so the checks at the end look at this run alone.
    server.clearRequests();
    const QList<QPair<QString, QString>> scope{{QStringLiteral("x-scope"), QStringLiteral("granted")}};
    std::optional<QMap<QString, downloads::SniffHeaders>> byOrigin;
    if (relayed) {
      // Keys the header by the server's base URL. The same pair goes into the request's scopes
      // below under the same key, so the sniffed data and the download request agree on the
      // origin.
      byOrigin = QMap<QString, downloads::SniffHeaders>{{server.baseUrl(), {{scope[0].first, scope[0].second}}}};
      server.setRequiredHeaders({{"x-scope", "granted"}});
    }
    // Records the watch page as the place where the media link was found. The link belongs to no
    // known platform, so this record is what connects it to the page's cookies.
    sniffer->stamp(server.url(mediaPath), server.url(QStringLiteral("/watch.html")), QStringLiteral("Sniffed clip"),
                   std::nullopt, false, byOrigin);

    engines::YtDlpDownloadRequest request;
    request.url = server.url(mediaPath);
    request.downloadId = relayed ? 2 : 1;
    // Each run saves into its own folder. Otherwise yt-dlp could find the first run's file under
    // the same title and skip the second download, and no request would be made.
    request.saveFolder = tempDir().filePath(relayed ? QStringLiteral("save-relayed") : QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(request.saveFolder));
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = 5;
    // With no retries a refused request ends the run, so a missing cookie or header is not hidden
    // behind repeated tries.
    request.maxRetries = 0;
    if (relayed) request.requestHeaderScopes.insert(server.baseUrl(), scope);
    const auto events = app::testing::collect(engine.downloadWithProgress(request));
    ASSERT_TRUE(app::testing::runUntil([&] { return events->ended; }, 120s)) << "the run did not end";
    // A run can end without success, so the last event must be the completed one; if it is not,
    // that event is printed to show what happened instead.
    ASSERT_TRUE(events->lastAs<engines::YtDlpDownloadComplete>())
        << (events->last() ? app::testing::describe(*events->last()).toStdString() : std::string("no event"));
    const QList<app::testing::RecordedRequest> fetched = server.requestsFor(mediaPath);
    // Without this check the loop below would pass on an empty list and prove nothing about the
    // cookie.
    ASSERT_FALSE(fetched.isEmpty());
    // A download may take several requests, and each one must carry the cookie, not just the
    // first.
    for (const app::testing::RecordedRequest& made : fetched) {
      EXPECT_TRUE(made.header("Cookie").contains("session=page-secret")) << made.header("Cookie").constData();
      // In the relayed run each request must ask the origin for the body without compression.
      if (relayed) EXPECT_EQ(made.header("Accept-Encoding"), QByteArray("identity"));
    }
  }
  channel.setHostHandler({});
}

}  // namespace
}  // namespace app::browser
