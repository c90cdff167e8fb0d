// The sign-in rules: which pages mean what, which cookies prove a session, and how a page's own
// cookie text is read.

#include "features/browser/domain/services/login_user_agent_policy.h"
#include "features/browser/domain/services/platform_login_rules.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

QSet<QString> names(std::initializer_list<const char*> list) {
  QSet<QString> set;
  for (const char* name : list) set.insert(QString::fromLatin1(name));
  return set;
}

TEST(PlatformLoginRulesTest, AuthMarkersNeedEveryRequiredNameAndOneOfTheAlternatives) {
  struct Case {
    const char* platform;
    QSet<QString> cookies;
    bool signedIn;
    QStringList missing;
  };
  const Case cases[] = {
      {"youtube", names({"LOGIN_INFO"}), false, {}},  // no API-SID: not signed in, nothing listed
      {"youtube", names({"LOGIN_INFO", "__Secure-3PAPISID"}), true, {}},
      {"youtube", names({"SAPISID"}), false, {"LOGIN_INFO"}},
      {"facebook", names({"c_user"}), false, {"xs"}},
      {"facebook", names({"xs", "c_user", "datr"}), true, {}},
      {"instagram", names({"sessionid"}), true, {}},
      {"x", names({"auth_token"}), true, {}},
      {"twitter", names({"ct0"}), false, {"auth_token"}},
      {"reddit", names({"token_v2"}), false, {"reddit_session"}},
      {"vimeo", names({"vuid"}), false, {}},  // no rule: never signed in by markers
  };
  for (const Case& c : cases) {
    const QString platform = QString::fromLatin1(c.platform);
    EXPECT_EQ(PlatformLoginRules::hasRequiredAuthMarker(platform, c.cookies), c.signedIn) << c.platform;
    EXPECT_EQ(PlatformLoginRules::missingMarkerNames(platform, c.cookies), c.missing) << c.platform;
  }
}

TEST(PlatformLoginRulesTest, AFinishedPageIsJudgedByTheFirstMatchingRule) {
  struct Case {
    const char* platform;
    const char* url;
    LoginPageVerdict verdict;
  };
  const Case cases[] = {
      {"instagram", "https://www.instagram.com/accounts/login/?next=/", LoginPageVerdict::stillOnSignInPage},
      {"instagram", "https://www.instagram.com/explore/", LoginPageVerdict::successPage},
      {"instagram", "https://www.instagram.com/someone/", LoginPageVerdict::platformDomain},
      {"youtube", "https://accounts.google.com/ServiceLogin?continue=https://www.youtube.com/", LoginPageVerdict::stillOnSignInPage},
      {"youtube", "https://www.youtube.com/signin?next=/", LoginPageVerdict::stillOnSignInPage},
      {"youtube", "https://m.youtube.com/watch?v=abc", LoginPageVerdict::youtubeReadiness},
      {"youtube", "https://youtube.com/", LoginPageVerdict::youtubeReadiness},
      {"youtube", "https://myaccount.google.com/", LoginPageVerdict::none},
      {"facebook", "https://m.facebook.com/login.php", LoginPageVerdict::stillOnSignInPage},
      {"facebook", "https://www.facebook.com/?sk=h_chr", LoginPageVerdict::successPage},
      {"x", "https://x.com/i/flow/login", LoginPageVerdict::stillOnSignInPage},
      {"x", "https://x.com/home", LoginPageVerdict::successPage},
      {"x", "https://twitter.com/someone", LoginPageVerdict::platformDomain},
      // "twitter" has no page tables: its pages never decide anything.
      {"twitter", "https://twitter.com/home", LoginPageVerdict::none},
      {"vimeo", "https://vimeo.com/log_in", LoginPageVerdict::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformLoginRules::checkPage(QString::fromLatin1(c.platform), QString::fromLatin1(c.url)), c.verdict)
        << c.platform << ' ' << c.url;
  }
}

TEST(PlatformLoginRulesTest, RelatedDomainsAreReadInOrderAndUnknownPlatformsUseTheirDotCom) {
  EXPECT_EQ(PlatformLoginRules::relatedCookieDomains(QStringLiteral("youtube")).size(), 8);
  EXPECT_EQ(PlatformLoginRules::relatedCookieDomains(QStringLiteral("youtube")).first(), QStringLiteral("youtube.com"));
  EXPECT_EQ(PlatformLoginRules::relatedCookieDomains(QStringLiteral("instagram")),
            (QStringList{QStringLiteral("instagram.com"), QStringLiteral("facebook.com")}));
  EXPECT_EQ(PlatformLoginRules::relatedCookieDomains(QStringLiteral("x")),
            (QStringList{QStringLiteral("twitter.com"), QStringLiteral("x.com")}));
  EXPECT_EQ(PlatformLoginRules::relatedCookieDomains(QStringLiteral("vimeo")), QStringList{QStringLiteral("vimeo.com")});
}

TEST(PlatformLoginRulesTest, ScriptResultsLoseOnePairOfQuotesOnly) {
  struct Case {
    QVariant result;
    const char* text;
  };
  const Case cases[] = {
      {QVariant(QStringLiteral("\"a=1; b=2\"")), "a=1; b=2"},
      {QVariant(QStringLiteral("  'a=1'  ")), "a=1"},
      {QVariant(QStringLiteral("\"")), "\""},  // one character is not a pair
      {QVariant(QStringLiteral("\"a=1'")), "\"a=1'"},
      {QVariant(QStringLiteral("\" a=1 \"")), "a=1"},
      {QVariant(), ""},
      {QVariant::fromValue(nullptr), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformLoginRules::normalizeJavaScriptCookieResult(c.result), QString::fromUtf8(c.text)) << c.text;
  }
}

TEST(PlatformLoginRulesTest, PageCookiesBecomeSecureCookiesOfThePlatformDomainWithoutBrokenParts) {
  const QList<NativeCookie> cookies = PlatformLoginRules::documentCookiesToNativeCookies(
      QStringLiteral("instagram"), QStringLiteral("a=1; =orphan; empty=; b = two=2 ;; justtext; c=3"));
  ASSERT_EQ(cookies.size(), 3);
  EXPECT_EQ(cookies.at(0).name, QStringLiteral("a"));
  EXPECT_EQ(cookies.at(1).name, QStringLiteral("b"));
  EXPECT_EQ(cookies.at(1).value, QStringLiteral("two=2"));
  EXPECT_EQ(cookies.at(2).name, QStringLiteral("c"));
  for (const NativeCookie& cookie : cookies) {
    EXPECT_EQ(cookie.domain, QStringLiteral(".instagram.com"));
    EXPECT_EQ(cookie.path, QStringLiteral("/"));
    EXPECT_TRUE(cookie.isSecure);
    EXPECT_FALSE(cookie.isHttpOnly);
    EXPECT_FALSE(cookie.expires.has_value());
  }
  // "x" is Twitter's second name.
  EXPECT_EQ(PlatformLoginRules::documentCookiesToNativeCookies(QStringLiteral("x"), QStringLiteral("k=v")).first().domain,
            QStringLiteral(".twitter.com"));
}

TEST(LoginUserAgentPolicyTest, TheFirstAcceptableRemoteValueWinsElseTheFallback) {
  const QString safari18 = QStringLiteral(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15");
  const QString fallback = QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/108 Safari/537.36");
  const QString key = LoginUserAgentPolicy::kRemoteKey.toString();
  struct Case {
    const char* name;
    QList<RemoteConfigEntry> entries;
    QString agent;
  };
  const Case cases[] = {
      {"suffix removed", {{key, safari18 + QStringLiteral(",gzip(gfe)")}}, safari18},
      {"suffix with spaces", {{key, QStringLiteral("  ") + safari18 + QStringLiteral(" ,  gzip(gfe)  ")}}, safari18},
      {"too short", {{key, QStringLiteral("Mozilla/5.0 short")}}, fallback},
      {"not a browser", {{key, QStringLiteral("curl/8.0 ") + safari18}}, fallback},
      {"other key", {{QStringLiteral("login_user_agent"), safari18}}, fallback},
      {"no entries", {}, fallback},
      {"failing first does not hide a passing second",
       {{key, QStringLiteral("Mozilla/5.0 short")}, {QStringLiteral("other"), QStringLiteral("x")}, {key, safari18}},
       safari18},
      {"first passing wins", {{key, safari18}, {key, fallback}}, safari18},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginUserAgentPolicy::resolve(c.entries, fallback), c.agent) << c.name;
}

TEST(LoginUserAgentPolicyTest, TheEngineAgentLosesItsEngineTokenOnly) {
  EXPECT_EQ(LoginUserAgentPolicy::chromiumAgentOf(QStringLiteral(
                "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 "
                "Chrome/102.0.5005.177 Safari/537.36")),
            QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.177 "
                           "Safari/537.36"));
  EXPECT_EQ(LoginUserAgentPolicy::chromiumAgentOf(QString()), LoginUserAgentPolicy::fallbackUserAgent());
}

}  // namespace
}  // namespace app::browser
