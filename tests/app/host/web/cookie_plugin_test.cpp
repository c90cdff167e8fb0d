// The cookies channel on a real persistent browser profile, with cookies put into its store the
// way pages would.

#include "app/host/web/cookie_plugin.h"

#include "app/host/web/web_test_support.h"
#include "support/await_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runUntil;

QSet<QString> namesOf(const QVariantList& maps) {
  QSet<QString> names;
  for (const QVariant& map : maps) names.insert(map.toMap().value(QStringLiteral("name")).toString());
  return names;
}

QVariantMap cookieNamed(const QVariantList& maps, const QString& name) {
  for (const QVariant& map : maps) {
    if (map.toMap().value(QStringLiteral("name")).toString() == name) return map.toMap();
  }
  ADD_FAILURE() << "no cookie " << name.toStdString();
  return {};
}

class CookiePluginTest : public WebProfileTest {
 protected:
  void SetUp() override {
    WebProfileTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    plugin_ = makePlugin();
  }
  void TearDown() override {
    plugin_.reset();
    WebProfileTest::TearDown();
  }

  std::unique_ptr<CookiePlugin> makePlugin() {
    return std::make_unique<CookiePlugin>(&profile(), [this](const QString& line) { lines_.append(line); });
  }

  // Puts a cookie into the store as if `origin` had sent `setCookie`.
  void setCookie(const QByteArray& setCookie, const QString& origin) {
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    ASSERT_EQ(parsed.size(), 1) << setCookie.constData();
    profile().cookieStore()->setCookie(parsed.first(), QUrl(origin));
  }

  // The store tells of its changes later: waits until the channel lists `count` cookies.
  QVariantList waitForCookies(CookiePlugin& plugin, qsizetype count) {
    QVariantList all;
    const bool reached = runUntil(
        [&] {
          all = awaitTask(plugin.getAllCookies());
          return all.size() == count;
        },
        30s);
    EXPECT_TRUE(reached) << "cookies seen: " << namesOf(all).values().join(u',').toStdString();
    return all;
  }
  QVariantList waitForCookies(qsizetype count) { return waitForCookies(*plugin_, count); }

  QVariantList forDomain(const QString& domain) {
    const desktop::MethodReply reply = awaitTask(plugin_->getCookiesForDomain(QVariantMap{{QStringLiteral("domain"), domain}}));
    EXPECT_TRUE(reply.isSuccess());
    return reply.value.toList();
  }

  CookiePlugin& plugin() { return *plugin_; }
  const QStringList& lines() const { return lines_; }

 private:
  std::unique_ptr<CookiePlugin> plugin_;
  QStringList lines_;
};

TEST_F(CookiePluginTest, DomainRequestsFindTheSiteItsSubdomainsAndItsParentsButNoSiblingsOrLookAlikes) {
  setCookie("host=1", QStringLiteral("http://example.com/"));
  setCookie("dot=1; Domain=example.com", QStringLiteral("http://example.com/"));
  setCookie("www=1", QStringLiteral("http://www.example.com/"));
  setCookie("other=1", QStringLiteral("http://other.example.com/"));
  setCookie("lookalike=1", QStringLiteral("http://badexample.com/"));
  setCookie("hyphen=1", QStringLiteral("http://bad-example.com/"));
  const QVariantList all = waitForCookies(6);
  ASSERT_EQ(cookieNamed(all, QStringLiteral("host")).value(QStringLiteral("domain")), QStringLiteral("example.com"));
  ASSERT_EQ(cookieNamed(all, QStringLiteral("dot")).value(QStringLiteral("domain")), QStringLiteral(".example.com"));

  struct Case {
    QString wanted;
    QSet<QString> names;
  };
  const Case cases[] = {
      {QStringLiteral("example.com"), {"host", "dot", "www", "other"}},
      {QStringLiteral("EXAMPLE.Com"), {"host", "dot", "www", "other"}},
      {QStringLiteral("www.example.com"), {"host", "dot", "www"}},
      {QStringLiteral("deep.www.example.com"), {"host", "dot", "www"}},
      {QStringLiteral("badexample.com"), {"lookalike"}},
      {QStringLiteral("bad-example.com"), {"hyphen"}},
      {QStringLiteral("my-example.com"), {}},
      {QStringLiteral("com"), {"host", "dot", "www", "other", "lookalike", "hyphen"}},
      {QStringLiteral("example.org"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesOf(forDomain(c.wanted)), c.names) << c.wanted.toStdString();
  }
}

TEST_F(CookiePluginTest, CookieMapsCarryAllNineKeysWithNullsForSessionAndMissingPolicy) {
  setCookie("session=s; Path=/", QStringLiteral("http://example.com/"));
  setCookie("kept=k; Path=/account; Expires=Fri, 01 Jan 2100 12:00:00 GMT; HttpOnly",
            QStringLiteral("http://example.com/"));
  setCookie("secure=x; Secure; Max-Age=3600", QStringLiteral("https://example.com/"));
  const QVariantList all = waitForCookies(3);

  const QStringList keys{"domain",   "expiresDate", "isHttpOnly", "isSecure",       "isSessionOnly",
                         "name",     "path",        "sameSitePolicy", "value"};
  for (const QVariant& map : all) EXPECT_EQ(map.toMap().keys(), keys);

  const QVariantMap session = cookieNamed(all, QStringLiteral("session"));
  EXPECT_EQ(session.value(QStringLiteral("value")), QStringLiteral("s"));
  EXPECT_EQ(session.value(QStringLiteral("path")), QStringLiteral("/"));
  EXPECT_TRUE(session.value(QStringLiteral("expiresDate")).isNull());
  EXPECT_EQ(session.value(QStringLiteral("isSessionOnly")), true);
  EXPECT_TRUE(session.value(QStringLiteral("sameSitePolicy")).isNull());
  EXPECT_EQ(session.value(QStringLiteral("isHttpOnly")), false);
  EXPECT_EQ(session.value(QStringLiteral("isSecure")), false);

  const QVariantMap kept = cookieNamed(all, QStringLiteral("kept"));
  EXPECT_EQ(kept.value(QStringLiteral("path")), QStringLiteral("/account"));
  EXPECT_EQ(kept.value(QStringLiteral("expiresDate")).typeId(), QMetaType::Double);
  EXPECT_EQ(kept.value(QStringLiteral("expiresDate")).toDouble(), 4102488000.0);
  EXPECT_EQ(kept.value(QStringLiteral("isSessionOnly")), false);
  EXPECT_EQ(kept.value(QStringLiteral("isHttpOnly")), true);

  const QVariantMap secure = cookieNamed(all, QStringLiteral("secure"));
  EXPECT_EQ(secure.value(QStringLiteral("isSecure")), true);
}

// The engine's store does not pass on a cookie's same-site policy; a cookie that has one keeps it
// in its map.
TEST(CookieMapTest, SameSitePoliciesAreLaxStrictOrNull) {
  const struct {
    QNetworkCookie::SameSite policy;
    QVariant expected;
  } cases[] = {
      {QNetworkCookie::SameSite::Lax, QStringLiteral("lax")},
      {QNetworkCookie::SameSite::Strict, QStringLiteral("strict")},
      {QNetworkCookie::SameSite::None, QVariant::fromValue(nullptr)},
      {QNetworkCookie::SameSite::Default, QVariant::fromValue(nullptr)},
  };
  for (const auto& c : cases) {
    QNetworkCookie cookie("n", "v");
    cookie.setSameSitePolicy(c.policy);
    EXPECT_EQ(CookiePlugin::cookieToDictionary(cookie).value(QStringLiteral("sameSitePolicy")), c.expected);
  }
}

TEST_F(CookiePluginTest, ADomainThatIsNotTextIsRefusedAsInvalidArguments) {
  const QVariant cases[] = {
      QVariant(),
      QVariant(QVariantMap{}),
      QVariant(QVariantMap{{QStringLiteral("domain"), 42}}),
      QVariant(QVariantMap{{QStringLiteral("domain"), 4.2}}),
      QVariant(QVariantMap{{QStringLiteral("domain"), QVariant::fromValue(nullptr)}}),
      QVariant(QVariantMap{{QStringLiteral("host"), QStringLiteral("example.com")}}),
      QVariant(QStringLiteral("example.com")),
      QVariant(QVariantList{QStringLiteral("example.com")}),
  };
  for (const QVariant& arguments : cases) {
    EXPECT_EQ(awaitTask(plugin().handleMethodCall(QStringLiteral("getCookiesForDomain"), arguments)),
              desktop::MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Missing 'domain' argument")))
        << arguments.typeName();
  }
}

TEST_F(CookiePluginTest, ARemovedCookieIsGoneAndAReplacedOneIsListedOnce) {
  setCookie("early=1; Max-Age=3600", QStringLiteral("http://example.com/"));
  setCookie("other=1; Max-Age=3600", QStringLiteral("http://example.org/"));
  waitForCookies(2);

  setCookie("other=2; Max-Age=3600", QStringLiteral("http://example.org/"));
  QNetworkCookie early("early", "1");
  early.setPath(QStringLiteral("/"));
  profile().cookieStore()->deleteCookie(early, QUrl(QStringLiteral("http://example.com/")));
  QVariantList left;
  ASSERT_TRUE(runUntil(
      [&] {
        left = awaitTask(plugin().getAllCookies());
        return left.size() == 1 && left.first().toMap().value(QStringLiteral("value")) == QStringLiteral("2");
      },
      30s));
  EXPECT_EQ(namesOf(left), QSet<QString>{"other"});
}

TEST_F(CookiePluginTest, ClearingRemovesEveryCookieAndAnswersTrueAlsoOnAnEmptyStore) {
  EXPECT_EQ(awaitTask(plugin().handleMethodCall(QStringLiteral("clearCookies"), {})), desktop::MethodReply::success(true));

  setCookie("a=1; Max-Age=3600", QStringLiteral("http://example.com/"));
  setCookie("b=1", QStringLiteral("http://example.org/"));
  waitForCookies(2);
  QSet<QString> removed;
  QObject::connect(profile().cookieStore(), &QWebEngineCookieStore::cookieRemoved, &plugin(),
                   [&removed](const QNetworkCookie& cookie) { removed.insert(QString::fromUtf8(cookie.name())); });
  EXPECT_TRUE(awaitTask(plugin().clearCookies()));
  EXPECT_TRUE(awaitTask(plugin().getAllCookies()).isEmpty());

  // The profile's store itself is emptied: it tells of both removals. A plug-in made after the
  // clearing shares the profile's copy, so it does not bring the removed cookies back from the
  // database, which the engine updates in batches, and it sees the one cookie set afterwards.
  std::unique_ptr<CookiePlugin> fresh = makePlugin();
  setCookie("after=1", QStringLiteral("http://example.net/"));
  QSet<QString> seen;
  EXPECT_TRUE(runUntil(
      [&] {
        seen = namesOf(awaitTask(fresh->getAllCookies()));
        return seen == QSet<QString>{"after"};
      },
      30s))
      << "cookies seen: " << QStringList(seen.values()).join(u',').toStdString();
  EXPECT_TRUE(runUntil([&] { return removed.contains(QStringLiteral("a")) && removed.contains(QStringLiteral("b")); }, 30s))
      << "removals told: " << QStringList(removed.values()).join(u',').toStdString();
}

TEST_F(CookiePluginTest, TheDiagnosticDumpWritesCountsNeverValues) {
  EXPECT_EQ(awaitTask(plugin().debugGetAllCookies()), QVariantList{});
  EXPECT_EQ(lines(), (QStringList{"[CookiePlugin] WKWebsiteDataStore has 0 cookies",
                                  "[CookiePlugin] Cookies by domain: [:]"}));

  setCookie("token=s3cr3t-value; HttpOnly", QStringLiteral("http://example.com/"));
  setCookie("pref=dark-mode-value", QStringLiteral("http://example.com/"));
  setCookie("lang=de-value; Domain=example.org", QStringLiteral("http://example.org/"));
  waitForCookies(3);

  const QVariantList dump = awaitTask(plugin().debugGetAllCookies());
  ASSERT_EQ(dump.size(), 3);
  for (const QVariant& map : dump) {
    EXPECT_EQ(map.toMap().value(QStringLiteral("source")), QStringLiteral("WKWebsiteDataStore"));
    EXPECT_EQ(map.toMap().size(), 10);
  }
  EXPECT_EQ(cookieNamed(dump, QStringLiteral("token")).value(QStringLiteral("value")), QStringLiteral("s3cr3t-value"));
  EXPECT_EQ(lines().mid(2), (QStringList{"[CookiePlugin] WKWebsiteDataStore has 3 cookies",
                                         "[CookiePlugin] Cookies by domain: [\".example.org\": 1, \"example.com\": 2]"}));
  for (const QString& line : lines()) EXPECT_FALSE(line.contains(QStringLiteral("-value"))) << line.toStdString();
}

TEST_F(CookiePluginTest, MethodsAreDispatchedByNameAndUnknownOnesAreNotImplemented) {
  setCookie("a=1", QStringLiteral("http://example.com/"));
  const QVariantList all = waitForCookies(1);
  EXPECT_EQ(awaitTask(plugin().handleMethodCall(QStringLiteral("getAllCookies"), QStringLiteral("ignored"))),
            desktop::MethodReply::success(all));
  EXPECT_EQ(awaitTask(plugin().handleMethodCall(QStringLiteral("getCookiesForDomain"),
                                                QVariantMap{{QStringLiteral("domain"), QStringLiteral("example.com")}})),
            desktop::MethodReply::success(all));
  EXPECT_EQ(awaitTask(plugin().handleMethodCall(QStringLiteral("getCookies"), {})), desktop::MethodReply::notImplemented());
  EXPECT_EQ(CookiePlugin::channelName(QStringLiteral("com.tarnu.app")), QStringLiteral("com.tarnu.app/native_cookies"));
}

}  // namespace
}  // namespace app::host::web
