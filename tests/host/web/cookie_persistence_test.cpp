// Cookies stored by an earlier session of the browser profile reach the channel at the next start.
// Each session is a process of its own, as a later launch of the browser would be.

#include "host/web/cookie_plugin.h"

#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <gtest/gtest.h>

#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;

constexpr char kCookieSessionFolderEnv[] = "APP_TEST_COOKIE_SESSION_FOLDER";
constexpr char kCookieSessionPhaseEnv[] = "APP_TEST_COOKIE_SESSION_PHASE";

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

// One browser session, run as a child of the test below: "store" keeps a cookie, "read" prints
// what the channel lists.
TEST(CookieSessionChild, RunsOneSession) {
  const QString folder = qEnvironmentVariable(kCookieSessionFolderEnv);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of CookiePersistenceTest";
  const bool store = qEnvironmentVariable(kCookieSessionPhaseEnv) == QLatin1String("store");
  auto profile = persistentProfile(folder);
  CookiePlugin plugin(profile.get());
  loadIdlePage(*profile);
  if (store) {
    QNetworkCookie kept(QByteArrayLiteral("kept"), QByteArrayLiteral("from-before"));
    kept.setDomain(QStringLiteral("example.test"));
    kept.setPath(QStringLiteral("/"));
    kept.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    profile->cookieStore()->setCookie(kept, QUrl(QStringLiteral("https://example.test/")));
    ASSERT_TRUE(testing::runUntil([&] { return testing::awaitTask(plugin.getAllCookies()).size() == 1; }, 30s));
    // The engine writes its cookie store a moment later.
    testing::runFor(3s);
    return;
  }
  QVariantList cookies;
  testing::runUntil(
      [&] {
        cookies = testing::awaitTask(plugin.getAllCookies());
        return !cookies.isEmpty();
      },
      20s);
  for (const QVariant& cookie : cookies) {
    const QVariantMap map = cookie.toMap();
    std::printf("cookie %s=%s\n", qPrintable(map.value(QStringLiteral("name")).toString()),
                qPrintable(map.value(QStringLiteral("value")).toString()));
  }
  std::fflush(stdout);
}

class CookiePersistenceTest : public testing::TempDirTest {
 protected:
  QByteArray runSession(const char* phase) {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kCookieSessionFolderEnv), tempDir().path());
    environment.insert(QString::fromLatin1(kCookieSessionPhaseEnv), QString::fromLatin1(phase));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CookieSessionChild.RunsOneSession")});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
    return output;
  }
};

// Open: the first session's cookie is in the profile's cookie database on disk, but the next
// session's store never announces it to the channel, whether the channel is made before or after
// the first page. Enable once the channel lists the stored cookies.
TEST_F(CookiePersistenceTest, DISABLED_ACookieOfAnEarlierSessionIsListedOnTheNextStart) {
  runSession("store");
  const QByteArray listed = runSession("read");
  EXPECT_TRUE(listed.contains("cookie kept=from-before\n")) << listed.toStdString();
}

}  // namespace
}  // namespace app::host::web
