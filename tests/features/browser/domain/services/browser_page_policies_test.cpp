// The browser's pure page policies: https upgrades, content filters, search addresses, content
// page detection and navigation decisions.

#include "features/browser/domain/entities/search_engine.h"
#include "features/browser/domain/services/browser_navigation_policy.h"
#include "features/browser/domain/services/content_filter_services.h"
#include "features/browser/domain/services/https_enforcement_service.h"
#include "features/browser/domain/services/video_url_detector.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using core::VideoPlatform;

TEST(HttpsEnforcementService, UpgradesPublicPlainHttpOnly) {
  struct Case {
    const char* url;
    bool upgrade;
    bool insecure;
  };
  const Case cases[] = {
      {"http://localhost:8080/page", false, false},
      {"http://192.168.1.20/", false, false},
      {"http://127.0.0.1:5000/", false, false},
      {"http://0.0.0.0/", false, false},
      {"http://[::1]:80/", false, false},
      {"http://10.0.0.5/", false, false},
      {"http://172.16.0.1/", false, false},
      {"http://172.31.255.255/", false, false},
      {"http://172.15.0.1/", true, true},
      {"http://172.32.0.1/", true, true},
      // A name whose first label is 10 is a name, not a private address.
      {"http://10.example.com/", true, true},
      {"http://192.168.example.com/", true, true},
      {"http://172.20.example.com/", true, true},
      {"http://plain.test/", true, true},
      {"HTTP://Plain.Test/a", true, true},
      {"https://plain.test/", false, false},
      {"about:blank", false, false},
      {"data:text/html,hi", false, false},
      {"not a url at all", false, false},
      {"", false, false},
  };
  const HttpsEnforcementService service;
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    EXPECT_EQ(service.shouldUpgrade(url), c.upgrade) << c.url;
    EXPECT_EQ(service.isInsecure(url), c.insecure) << c.url;
    // An address that is not to be upgraded must come back unchanged, so a caller may pass one
    // without asking shouldUpgrade first. "not a url at all" returns as itself and an empty string
    // stays empty.
    if (!c.upgrade) EXPECT_EQ(service.upgradeUrl(url), url) << c.url;
  }
}

// The port, path, query and fragment must survive character for character. Port 8080 is kept, not
// swapped for the https default, and %20 stays escaped, so a rebuild of the address that decoded
// or normalised its parts would fail here.
TEST(HttpsEnforcementService, UpgradeChangesOnlyTheScheme) {
  const HttpsEnforcementService service;
  EXPECT_EQ(service.upgradeUrl(QStringLiteral("http://plain.test:8080/a/b?x=1&y=%20#frag")),
            QStringLiteral("https://plain.test:8080/a/b?x=1&y=%20#frag"));
  // The scheme is recognised in upper case and written back in lower case.
  EXPECT_EQ(service.upgradeUrl(QStringLiteral("HTTP://plain.test/")), QStringLiteral("https://plain.test/"));
}

// A host matches when it equals a listed name or ends with a dot and that name.
// STATS.G.DOUBLECLICK.NET qualifies whatever its letter case and port; notdoubleclick.net lacks
// the dot, and doubleclick.net.example.org has the listed name at the wrong end. A plain suffix or
// substring search would block one or both of the last two.
TEST(AdBlockService, BlocksListedHostsAndTheirSubdomains) {
  struct Case {
    const char* url;
    bool blocked;
  };
  const Case cases[] = {
      {"https://doubleclick.net/ad", true},
      {"http://STATS.G.DOUBLECLICK.NET:8080/x?y", true},
      {"https://cdn.taboola.com/lib.js", true},
      {"https://notdoubleclick.net/", false},
      {"https://doubleclick.net.example.org/", false},
      {"https://media.example/", false},
      {"about:blank", false},
      {"", false},
  };
  // The name given here goes into the scripts the service generates. These verdicts depend on the
  // host alone.
  const AdBlockService service(QStringLiteral("tarnu"));
  for (const Case& c : cases) EXPECT_EQ(service.shouldBlock(QString::fromLatin1(c.url)), c.blocked) << c.url;
}

TEST(ContentFilters, HostListsComeFromTheDataFiles) {
  const QStringList ads = adBlockHostList();
  const QStringList signIn = popupSignInHostList();
  // Both lists must hold something before the loop below, which would pass without checking a
  // single entry if they were empty.
  ASSERT_FALSE(ads.isEmpty());
  ASSERT_FALSE(signIn.isEmpty());
  for (const QString& host : ads + signIn) {
    // Matching ignores the letter case of the page's host, so the entries keep to one spelling,
    // lower case.
    EXPECT_EQ(host, host.toLower());
    // A stray space would turn an entry into a name that no real host can equal, and the entry
    // would silently stop working.
    EXPECT_FALSE(host.contains(QLatin1Char(' ')));
  }
  EXPECT_TRUE(signIn.contains(QStringLiteral("accounts.google.com")));
}

// The brand here differs from the one other tests pass, so a script with a fixed name in it would
// fail.
TEST(ContentFilters, ScriptsCarryTheBrandIdentifiers) {
  const QString hide = AdBlockService(QStringLiteral("pelmor")).generateHideAdsScript();
  // The quotes are part of the search: the whole string in the script must be the brand followed
  // by -adblock, not a longer name that contains it.
  EXPECT_TRUE(hide.contains(QStringLiteral("\"pelmor-adblock\"")));
  EXPECT_TRUE(hide.contains(QStringLiteral("ins.adsbygoogle")));
  const PopupBlockerService popups(QStringLiteral("pelmor"));
  EXPECT_TRUE(popups.generateBlockPopupsScript().contains(QStringLiteral("window.__pelmor_popup_blocked")));
  // The argument defaults to false, which leaves this guard out. With true the script compares
  // window.self with window.top, which are the same object in a top-level page and differ inside a
  // frame.
  EXPECT_FALSE(popups.generateBlockPopupsScript().contains(QStringLiteral("window.self === window.top")));
  EXPECT_TRUE(popups.generateBlockPopupsScript(true).contains(QStringLiteral("window.self === window.top")));
  // The sign-in hosts are written into the script itself as quoted strings, because the page
  // cannot ask the C++ side for them.
  EXPECT_TRUE(popups.generateBlockPopupsScript().contains(QStringLiteral("'accounts.google.com'")));
}

// A space becomes %20, not a plus sign, and & becomes %26, since a bare & would end the query and
// start another parameter. The parameter name belongs to the engine: p for Yahoo, q for the other
// two.
TEST(SearchEngines, QueryIsEncodedAsAUriComponent) {
  EXPECT_EQ(SearchEngines::queryUrl(SearchEngine::google, QStringLiteral("cats & dogs")),
            QStringLiteral("https://www.google.com/search?q=cats%20%26%20dogs"));
  // These punctuation marks stay as they are, the same set that JavaScript's encodeURIComponent
  // leaves alone.
  EXPECT_EQ(SearchEngines::queryUrl(SearchEngine::yahoo, QStringLiteral("a-b_c.d!e~f*g'h(i)")),
            QStringLiteral("https://search.yahoo.com/search?p=a-b_c.d!e~f*g'h(i)"));
  // The accented letter is escaped as its two UTF-8 bytes, C3 and A9. The marks after it would
  // change the address if left bare: # would start a fragment and + would be read as a space.
  EXPECT_EQ(SearchEngines::queryUrl(SearchEngine::duckDuckGo, QStringLiteral("é/?#+")),
            QStringLiteral("https://duckduckgo.com/?q=%C3%A9%2F%3F%23%2B"));
  // Names are matched exactly, letter case included, so the display spelling with a capital D
  // finds no engine.
  EXPECT_EQ(SearchEngines::fromName(QStringLiteral("duckDuckGo")), SearchEngine::duckDuckGo);
  EXPECT_EQ(SearchEngines::fromName(QStringLiteral("DuckDuckGo")), std::nullopt);
}

// A recognised host is not enough: the path or query must name a single item. Channel and profile
// pages, an empty v parameter and an address without a scheme are all negative, and so is a
// YouTube-like path on a foreign host.
TEST(VideoUrlDetector, RecognisesSingleContentPages) {
  struct Case {
    const char* url;
    VideoPlatform platform;  // unknown: negative
  };
  // Neighbouring rows mark the limits of a rule. A YouTube live id has exactly eleven characters:
  // abcdefghijk passes, while abc and the twelve-letter form fail, yet shorts and youtu.be accept
  // three. On Vimeo the digits must fill the first segment, so 12345/abc passes and 12345abc
  // fails. SoundCloud needs two segments, and discover or you in first place is not an artist.
  // Bilibili refuses a bare number where a BV id is expected.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=abc", VideoPlatform::youtube},
      {"https://www.youtube.com/watch?v=", VideoPlatform::unknown},
      {"https://www.youtube.com/watch", VideoPlatform::unknown},
      {"https://www.youtube.com/live/abcdefghijk", VideoPlatform::youtube},
      {"https://www.youtube.com/live/abc", VideoPlatform::unknown},
      {"https://www.youtube.com/live/abcdefghijkl", VideoPlatform::unknown},
      {"https://www.youtube.com/Shorts/AbC", VideoPlatform::youtube},
      {"https://youtu.be/abc", VideoPlatform::youtube},
      {"https://www.youtube.com/@channel", VideoPlatform::unknown},
      {"https://www.tiktok.com/@user/video/123", VideoPlatform::tiktok},
      {"https://vt.tiktok.com/ZS123/", VideoPlatform::tiktok},
      {"https://www.tiktok.com/@user", VideoPlatform::unknown},
      {"https://www.instagram.com/reel/Cx_1/", VideoPlatform::instagram},
      {"https://www.facebook.com/watch/?v=123", VideoPlatform::facebook},
      {"https://www.facebook.com/watch/live", VideoPlatform::unknown},
      {"https://www.facebook.com/page/videos/123", VideoPlatform::facebook},
      {"https://x.com/user/status/123", VideoPlatform::twitter},
      {"https://www.reddit.com/r/a/comments/xyz/t/", VideoPlatform::reddit},
      {"https://www.pinterest.com/pin/123/", VideoPlatform::pinterest},
      {"https://vimeo.com/12345", VideoPlatform::vimeo},
      {"https://vimeo.com/12345/abc", VideoPlatform::vimeo},
      {"https://vimeo.com/channels/12345", VideoPlatform::unknown},
      {"https://vimeo.com/12345abc", VideoPlatform::unknown},
      {"https://www.dailymotion.com/video/x7", VideoPlatform::dailymotion},
      {"https://soundcloud.com/artist/track", VideoPlatform::soundcloud},
      {"https://soundcloud.com/artist", VideoPlatform::unknown},
      {"https://soundcloud.com/discover/sets", VideoPlatform::unknown},
      {"https://soundcloud.com/you/likes", VideoPlatform::unknown},
      {"https://www.bilibili.com/video/BV1xx411c7mD", VideoPlatform::bilibili},
      {"https://www.bilibili.com/video/12345", VideoPlatform::unknown},
      {"https://www.threads.net/@user/post/AbC", VideoPlatform::threads},
      {"https://www.linkedin.com/posts/abc", VideoPlatform::unknown},
      {"https://media.example/watch?v=abc", VideoPlatform::unknown},
      {"www.youtube.com/watch?v=abc", VideoPlatform::unknown},
      {"", VideoPlatform::unknown},
  };
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    const VideoUrlDetection detection = VideoUrlDetector::detect(url);
    // The result carries the input address back unchanged, for negative and empty rows too.
    EXPECT_EQ(detection.url, url);
    // The flag and the platform must agree: a page is a content page exactly when its platform is
    // not unknown.
    EXPECT_EQ(detection.isContentPage, c.platform != VideoPlatform::unknown) << c.url;
    EXPECT_EQ(detection.platform, c.platform) << c.url;
  }
}

TEST(BrowserNavigationPolicy, DecidesUpgradeBeforeBlocking) {
  struct Case {
    bool adBlock;
    bool https;
    bool mainFrame;
    const char* url;
    BrowserNavigationDecision decision;
  };
  using D = BrowserNavigationDecision;
  const Case cases[] = {
      {true, true, true, "http://plain.test/", D::upgradeToHttps},
      {true, true, false, "http://plain.test/", D::allow},
      {true, false, true, "http://plain.test/", D::allow},
      {true, true, true, "http://doubleclick.net/", D::upgradeToHttps},
      {true, true, true, "https://doubleclick.net/", D::block},
      {true, true, false, "http://doubleclick.net/", D::block},
      {false, true, false, "http://doubleclick.net/", D::allow},
      {true, true, true, "http://127.0.0.1:8080/", D::allow},
  };
  // Both services are handed over whatever the switches say; the switches decide whether their
  // answers count. With adBlock off, a listed host in a subframe is allowed although the service
  // would block it.
  const AdBlockService ads(QStringLiteral("tarnu"));
  const HttpsEnforcementService https;
  for (const Case& c : cases) {
    // Two arguments share a name: https is the service, and c.https is the switch that turns
    // upgrades on.
    EXPECT_EQ(decideBrowserNavigation(c.adBlock, ads, https, c.https, c.mainFrame, QString::fromLatin1(c.url)),
              c.decision)
        << c.url << " main " << c.mainFrame;
  }
}

// There are three answers, not two: javascript, file and chrome addresses get neverLoad, while
// unknown or foreign schemes such as mailto, ftp and customapp get refuse. The scheme is compared
// without regard to case and after leading blanks are dropped, so " JavaScript:alert(1)" cannot
// pass as something else.
TEST(BrowserNavigationPolicy, OnlyWebSchemesLoad) {
  struct Case {
    const char* url;
    BrowserSchemeVerdict verdict;
  };
  using V = BrowserSchemeVerdict;
  const Case cases[] = {
      {"https://media.example/", V::load},
      {"HTTP://media.example/", V::load},
      {"about:blank", V::load},
      {"data:text/html,x", V::load},
      {"javascript:alert(1)", V::neverLoad},
      {" JavaScript:alert(1)", V::neverLoad},
      {"file:///etc/passwd", V::neverLoad},
      {"chrome://settings", V::neverLoad},
      {"mailto:someone@media.example", V::refuse},
      {"customapp://open?x", V::refuse},
      {"ftp://media.example/", V::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(browserSchemeVerdict(QString::fromLatin1(c.url)), c.verdict) << c.url;
}

TEST(BrowserNavigationPolicy, ExternalPagesAreWebAddressesWithAHost) {
  struct Case {
    const char* url;
    bool external;
  };
  const Case cases[] = {
      {"https://media.example/a", true},  {"http://127.0.0.1/", true}, {"mailto:a@media.example", false},
      {"file:///etc/passwd", false},      {"http:///x", false},        {"customapp://open", false},
      {"javascript:alert(1)", false},     {"", false},
  };
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    EXPECT_EQ(externalBrowserPageUri(url).has_value(), c.external) << c.url;
    int launches = 0;
    // The opener reports success whenever it runs, so the result depends on the address check
    // alone. The count shows that a refused address never reaches the opener and an accepted one
    // reaches it once.
    const bool launched = tryLaunchExternalBrowserPage(url, [&launches](const QUrl&) { return ++launches > 0; });
    EXPECT_EQ(launched, c.external) << c.url;
    EXPECT_EQ(launches, c.external ? 1 : 0) << c.url;
  }
  // An exception from the opener must come out as false, not travel on to the caller. The lambda
  // spells out its bool result because a body that just throws would be deduced as void.
  EXPECT_FALSE(tryLaunchExternalBrowserPage(QStringLiteral("https://media.example/"),
                                            [](const QUrl&) -> bool { throw std::runtime_error("no opener"); }));
}

// Three rules compare a page's address with the tab's and then require certain flags. They differ
// on a missing address: an error without one is taken to be the tab's own, whereas a completion or
// a piece of work without one is refused.
TEST(BrowserNavigationPolicy, PageErrorsAndLateAnswersBelongToTheirPage) {
  const QString tab = QStringLiteral("https://media.example/a");
  EXPECT_TRUE(shouldShowBrowserPageError(tab, std::nullopt, true, false, true));
  EXPECT_TRUE(shouldShowBrowserPageError(tab, QString(), true, false, true));
  EXPECT_TRUE(shouldShowBrowserPageError(tab, tab, true, false, true));
  // The comparison covers the whole address; sharing a host with the tab is not enough.
  EXPECT_FALSE(shouldShowBrowserPageError(tab, QStringLiteral("https://media.example/other"), true, false, true));
  // From here each call changes one argument of an accepted call, so every condition is shown to
  // be able to refuse by itself.
  EXPECT_FALSE(shouldShowBrowserPageError(tab, tab, true, false, false));
  EXPECT_FALSE(shouldShowBrowserPageError(tab, tab, true, true, true));
  EXPECT_FALSE(shouldShowBrowserPageError(tab, tab, false, false, true));
  EXPECT_FALSE(shouldShowBrowserPageError(QString(), tab, true, false, true));

  EXPECT_TRUE(shouldAcceptBrowserPageCompletion(tab, tab, true, true));
  EXPECT_FALSE(shouldAcceptBrowserPageCompletion(QStringLiteral("https://media.example/b"), tab, true, true));
  EXPECT_FALSE(shouldAcceptBrowserPageCompletion(tab, tab, false, true));
  EXPECT_FALSE(shouldAcceptBrowserPageCompletion(tab, tab, true, false));
  EXPECT_FALSE(shouldAcceptBrowserPageCompletion(tab, std::nullopt, true, true));

  EXPECT_TRUE(shouldAcceptBrowserPageWork(tab, true, true, tab));
  // Addresses are compared as plain text, with no normalising: a trailing slash is enough to make
  // it another page.
  EXPECT_FALSE(shouldAcceptBrowserPageWork(tab, true, true, tab + QLatin1Char('/')));
  EXPECT_FALSE(shouldAcceptBrowserPageWork(tab, false, true, tab));
  EXPECT_FALSE(shouldAcceptBrowserPageWork(tab, true, false, tab));
  EXPECT_FALSE(shouldAcceptBrowserPageWork(std::nullopt, true, true, tab));
}

TEST(BrowserNavigationPolicy, TypedTextIsAnAddressOrASearch) {
  struct Case {
    const char* text;
    std::optional<const char*> address;
  };
  const Case cases[] = {
      {"cats", "https://www.google.com/search?q=cats"},
      {"media.example cats", "https://www.google.com/search?q=media.example%20cats"},
      {"media.example/watch", "https://media.example/watch"},
      {"  http://plain.test/  ", "http://plain.test/"},
      {"https://media.example/", "https://media.example/"},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QString> resolved = resolveTypedAddress(QString::fromLatin1(c.text), SearchEngine::google);
    // This stops the test on a mismatch, so the check below may read both optionals.
    ASSERT_EQ(resolved.has_value(), c.address.has_value()) << c.text;
    if (resolved) EXPECT_EQ(*resolved, QString::fromLatin1(*c.address)) << c.text;
  }
}

TEST(BrowserNavigationPolicy, MountAndRequestAddresses) {
  const QString blank = QStringLiteral("about:blank");
  const QString page = QStringLiteral("https://media.example/a");
  // A blank second address gives way to the first, and a real second address wins over it. With no
  // first address the blank one is returned.
  EXPECT_EQ(browserUrlForMount(page, blank), page);
  EXPECT_EQ(browserUrlForMount(std::nullopt, blank), blank);
  EXPECT_EQ(browserUrlForMount(page, QStringLiteral("https://media.example/b")), QStringLiteral("https://media.example/b"));
  // The blank page does not count as a committed page, even with spaces around it.
  EXPECT_EQ(committedBrowserPageUrl(QStringLiteral(" about:blank ")), std::nullopt);
  // A request for the address already current is not handled; one that leads elsewhere is,
  // including the first step away from the blank page.
  EXPECT_FALSE(shouldHandleBrowserNavigationRequest(page, page));
  EXPECT_TRUE(shouldHandleBrowserNavigationRequest(page, QStringLiteral("https://media.example/b")));
  EXPECT_TRUE(shouldHandleBrowserNavigationRequest(blank, page));
}

}  // namespace
}  // namespace app::browser
