// The routes into the main window in the host started for real: shortcuts typed by another X
// client reach their destinations, and a website link handed over by a second launch is routed
// towards home.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>

namespace app::host {
namespace {

// The share of pixels that differ between two pictures of one size (1 when the sizes differ).
double shellWindowDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1.0;
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

using testing::xdotool;

class ShellRoutesWindowTest : public testing::HostWindowTest {
 protected:
  void key(const QString& window, const QString& keys) {
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).has_value());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), keys}).has_value());
  }
  // The next settled picture that differs from `from` (by more than a spinner's worth).
  QImage waitForChangeFrom(const QString& window, const QImage& from) {
    return waitForSettledPicture(window, [&](const QImage& p) { return shellWindowDifference(p, from) > 0.001; });
  }
  // A settled picture that then stands still for `still` (spinners aside): the update strip leaves
  // some time after its log line, later still on a loaded machine.
  QImage waitForStillPicture(const QString& window, std::chrono::milliseconds still = std::chrono::seconds(3)) {
    QImage picture = waitForSettledPicture(window);
    QElapsedTimer since;
    since.start();
    testing::runUntil(
        [&] {
          const QImage now = pictureOf(window);
          if (!now.isNull() && shellWindowDifference(now, picture) > 0.001) {
            picture = waitForSettledPicture(window);
            since.restart();
          }
          return since.elapsed() >= still.count();
        },
        std::chrono::seconds(90));
    return picture;
  }
  void save(const QImage& picture, const QString& name) {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }
};

TEST_F(ShellRoutesWindowTest, CtrlCommaOpensSettingsCtrlNComesHomeAndAHandedOverLinkIsRoutedToHome) {
  const QProcessEnvironment environment = launchEnvironment();
  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty()) << "the host showed no window";
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home"))) << logText().toStdString();
  // The routes start one turn after the shell; the background start-up ends well after that.
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  // The start's yt-dlp update (from a release host nobody answers) shows its strip above the
  // page until it gives up; the pictures compared below are taken after it.
  ASSERT_TRUE(waitForLog(QStringLiteral("yt-dlp update failed"))) << logText().toStdString();

  const QImage home = waitForStillPicture(window);
  ASSERT_FALSE(home.isNull());
  save(home, QStringLiteral("shell-routes-home.png"));

  key(window, QStringLiteral("ctrl+comma"));
  const QImage settings = waitForChangeFrom(window, home);
  ASSERT_FALSE(settings.isNull()) << "Ctrl+, changed nothing";
  save(settings, QStringLiteral("shell-routes-settings.png"));

  key(window, QStringLiteral("ctrl+n"));
  ASSERT_FALSE(waitForChangeFrom(window, settings).isNull()) << "Ctrl+N changed nothing";
  // The first changed frame may still be mid-switch; the page is compared once it has settled.
  const QImage back = waitForSettledPicture(window);
  save(back, QStringLiteral("shell-routes-home-again.png"));
  // Home again: the page is home's; only the focus may have moved.
  EXPECT_LT(shellWindowDifference(back, home), 0.01);

  // From settings, a website link of a second launch brings the window home, where the home
  // screen asks and, on yes, takes it: its analysis asks the server, which has nothing there.
  testing::LoopbackHttpServer server;
  server.setStatus(QStringLiteral("/v.mp4"), 404);
  key(window, QStringLiteral("ctrl+comma"));
  // A change from the page as it is now (home with its field focused), settled.
  ASSERT_FALSE(waitForChangeFrom(window, back).isNull()) << "Ctrl+, changed nothing the second time";
  const QImage settingsAgain = waitForSettledPicture(window);
  save(settingsAgain, QStringLiteral("shell-routes-settings-again.png"));
  QProcess second;
  second.setProcessEnvironment(environment);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(testing::hostExecutable(), {QStringLiteral("tarnu://download?url=") +
                                           QString::fromUtf8(QUrl::toPercentEncoding(server.url(QStringLiteral("/v.mp4"))))});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);
  answerYesToTheDownloadQuestion(window);
  EXPECT_TRUE(testing::runUntil([&] { return server.requestCount(QStringLiteral("/v.mp4")) > 0; }, 60s))
      << "home did not take the link: " << logText().toStdString();
  ASSERT_FALSE(waitForChangeFrom(window, settingsAgain).isNull()) << "the link did not bring the window home";
  const QImage routed = waitForSettledPicture(window);
  save(routed, QStringLiteral("shell-routes-link-at-home.png"));
  // Home's link card stands where settings shows its own page; below it the list now has a row
  // and a toast, so the whole pictures of home and settings differ from it about alike.
  auto linkCard = [](const QImage& picture) {
    return picture.copy(QRect(picture.width() / 5, picture.height() / 20, picture.width() * 4 / 5,
                              picture.height() / 4));
  };
  EXPECT_LT(shellWindowDifference(linkCard(routed), linkCard(home)),
            shellWindowDifference(linkCard(routed), linkCard(settingsAgain)));
  // The link's download reads the server's 404 and fails; quitting while it still ran would ask
  // first, as for any download in progress.
  ASSERT_TRUE(waitForLog(QStringLiteral("failed in download"))) << logText().toStdString();
  save(waitForStillPicture(window), QStringLiteral("shell-routes-link-failed.png"));

  key(window, QStringLiteral("ctrl+q"));
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << logText().toStdString();
  EXPECT_EQ(host_.exitCode(), 0);
}

}  // namespace
}  // namespace app::host
