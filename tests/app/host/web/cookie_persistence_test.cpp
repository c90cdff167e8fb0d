// Cookies stored by an earlier session of the browser profile reach the channel at the next start.
// Each session is a process of its own, as a later launch of the browser would be.

#include "app/host/web/cookie_plugin.h"

#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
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
constexpr char kCookieSessionPageEnv[] = "APP_TEST_COOKIE_SESSION_PAGE";

std::unique_ptr<QWebEngineProfile> persistentProfile(const QString& folder) {
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("persisted"));
  profile->setPersistentStoragePath(folder + QStringLiteral("/profile"));
  profile->setCachePath(folder + QStringLiteral("/cache"));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  return profile;
}

// Loads `url` (an idle page when empty) and answers the page's own view of its cookies.
QString loadPage(QWebEngineProfile& profile, const QString& url = {}) {
  QWebEnginePage page(&profile);
  bool finished = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&finished] { finished = true; });
  if (url.isEmpty()) {
    page.setHtml(QStringLiteral("<html><body>idle</body></html>"));
  } else {
    page.setUrl(QUrl(url));
  }
  EXPECT_TRUE(testing::runUntil([&finished] { return finished; }, 60s));
  std::optional<QVariant> cookies;
  page.runJavaScript(QStringLiteral("document.cookie"), [&cookies](const QVariant& value) { cookies = value; });
  testing::runUntil([&cookies] { return cookies.has_value(); }, 30s);
  return cookies.value_or(QVariant()).toString();
}

// One browser session, run as a child of the test below: "store" keeps a cookie, "read" prints
// what the channel lists.
TEST(CookieSessionChild, RunsOneSession) {
  const QString folder = qEnvironmentVariable(kCookieSessionFolderEnv);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of CookiePersistenceTest";
  const bool store = qEnvironmentVariable(kCookieSessionPhaseEnv) == QLatin1String("store");
  auto profile = persistentProfile(folder);
  // Made with the profile, before its first page, as the browser does.
  CookiePlugin plugin(profile.get());
  const QString seen = loadPage(*profile, qEnvironmentVariable(kCookieSessionPageEnv));
  std::printf("page %s\n", qPrintable(seen));
  if (store) {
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
  QByteArray runSession(const char* phase, const QString& page) {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kCookieSessionFolderEnv), tempDir().path());
    environment.insert(QString::fromLatin1(kCookieSessionPhaseEnv), QString::fromLatin1(phase));
    environment.insert(QString::fromLatin1(kCookieSessionPageEnv), page);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CookieSessionChild.RunsOneSession")});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
    return output;
  }
};

// The engine announces only cookies that change while it runs; one it kept from the session
// before is only in its database, where the page of the next session finds it too.
TEST_F(CookiePersistenceTest, ACookieOfAnEarlierSessionIsListedOnTheNextStart) {
  testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/set"), "<html><body>set</body></html>", "text/html");
  server.addHeader(QStringLiteral("/set"), "Set-Cookie", "kept=from-before; Max-Age=86400; Path=/");
  server.addBody(QStringLiteral("/read"), "<html><body>read</body></html>", "text/html");
  runSession("store", server.url(QStringLiteral("/set")));
  const QByteArray listed = runSession("read", server.url(QStringLiteral("/read")));
  EXPECT_TRUE(listed.contains("page kept=from-before\n")) << listed.toStdString();
  EXPECT_EQ(listed.count("cookie kept=from-before\n"), 1) << listed.toStdString();
}

}  // namespace
}  // namespace app::host::web
