// Cookies stored by an earlier session of the browser profile reach the channel at start-up.

#include "host/web/cookie_plugin.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <gtest/gtest.h>

#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<QWebEngineProfile> persistentProfile(const QString& folder) {
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("persisted"));
  profile->setPersistentStoragePath(folder + QStringLiteral("/profile"));
  profile->setCachePath(folder + QStringLiteral("/cache"));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  return profile;
}

void loadIdlePage(QWebEngineProfile& profile) {
  QWebEnginePage page(&profile);
  bool finished = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&finished] { finished = true; });
  page.setHtml(QStringLiteral("<html><body>idle</body></html>"));
  ASSERT_TRUE(testing::runUntil([&finished] { return finished; }, 60s));
}

class CookiePersistenceTest : public testing::TempDirTest {};

// Open: the cookie is in the profile's store on disk, but the reopened profile never announces it
// to the channel's copy (loading all cookies before or after the first page). Both sessions run
// in one process here, where the engine may still hold the first profile's store; a later session
// of the browser is a new process, which this check should become.
TEST_F(CookiePersistenceTest, DISABLED_ACookieOfAnEarlierSessionIsListedOnTheNextStart) {
  const QString folder = tempDir().path();
  {
    auto profile = persistentProfile(folder);
    CookiePlugin plugin(profile.get());
    loadIdlePage(*profile);
    QNetworkCookie kept(QByteArrayLiteral("kept"), QByteArrayLiteral("from-before"));
    kept.setDomain(QStringLiteral("example.test"));
    kept.setPath(QStringLiteral("/"));
    kept.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    profile->cookieStore()->setCookie(kept, QUrl(QStringLiteral("https://example.test/")));
    ASSERT_TRUE(testing::runUntil([&] { return testing::awaitTask(plugin.getAllCookies()).size() == 1; }, 30s));
  }
  // Let the engine write its store before the profile is opened again.
  testing::runFor(2s);

  auto profile = persistentProfile(folder);
  CookiePlugin plugin(profile.get());
  loadIdlePage(*profile);
  QVariantList cookies;
  EXPECT_TRUE(testing::runUntil(
      [&] {
        cookies = testing::awaitTask(plugin.getAllCookies());
        return !cookies.isEmpty();
      },
      30s));
  ASSERT_EQ(cookies.size(), 1);
  EXPECT_EQ(cookies.first().toMap().value(QStringLiteral("value")), QStringLiteral("from-before"));
}

}  // namespace
}  // namespace app::host::web
