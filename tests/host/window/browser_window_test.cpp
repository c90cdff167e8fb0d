// The built-in browser in the running host, driven from outside as a user would (xdotool): the
// rail opens it, typed loopback addresses render in tabs that the keyboard opens, walks and
// closes, and the navigation rules meet names that are not local, which the engine's resolver maps
// to the loopback server. A second start opens a failed download's page from its row.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_certificates.h"

#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QColor>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

// In the 1200 by 800 window: the rail's Browser item, a point inside the page under the browser's
// bars, and the band at the bottom where toasts show, right of the rail.
const QPoint kRailBrowser(85, 234);
const QPoint kPageProbe(720, 560);
// The page beside the rail, and the new tab page's row of cell labels.
const QRect kPageArea(250, 240, 940, 540);
const QRect kCellLabels(440, 436, 560, 44);
const QRect kToastBand(240, 680, 960, 120);
// The browser toolbar's reload button.
const QPoint kToolbarReload(326, 58);
// The home list's first row under the window manager's title bar.
const QPoint kFailedRow(600, 314);

struct PageColour {
  const char* path;
  QRgb colour;
};
const PageColour kRed{"/red", qRgb(200, 30, 30)};
const PageColour kGreen{"/green", qRgb(30, 160, 60)};
const PageColour kBlue{"/blue", qRgb(30, 60, 200)};
const PageColour kLocal{"/local", qRgb(230, 150, 20)};
const PageColour kFramed{"/framed", qRgb(120, 40, 160)};
const PageColour kFailedPage{"/failed-video", qRgb(20, 150, 150)};
const PageColour kUpgraded{"/plain", qRgb(150, 110, 60)};

QByteArray colouredPage(QRgb colour, const QByteArray& title, const QByteArray& more = {}) {
  const QByteArray hex = QColor(colour).name().toLatin1();
  return "<!doctype html><html><head><title>" + title + "</title><style>html,body{margin:0;height:100%;background:" + hex +
         "}</style></head><body>" + more + "</body></html>";
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

// A right click as a user makes it: the pointer rests on the page first, so that the engine knows
// where it is before the button goes down.
void rightClick(const QString& window, QPoint at) {
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                       QString::number(at.y())}).has_value());
  testing::runFor(400ms);
  ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("3")}).has_value());
  testing::runFor(100ms);
  ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("3")}).has_value());
}

class BrowserWindowTest : public testing::HostWindowTest {
 protected:
  void SetUp() override {
    HostWindowTest::SetUp();
    for (const PageColour& page : {kRed, kGreen, kBlue, kLocal, kFailedPage})
      server_.addBody(QString::fromLatin1(page.path), colouredPage(page.colour, QByteArray(page.path + 1)), "text/html");
    // A frame from an ad host and one from a name that is only mapped, neither upgraded: frames
    // keep their scheme.
    const QByteArray frames = "<iframe src=\"http://doubleclick.net:" + QByteArray::number(server_.port()) +
                              "/ad-frame\"></iframe><iframe src=\"http://plain.test:" +
                              QByteArray::number(server_.port()) + "/frame\"></iframe>";
    server_.addBody(QString::fromLatin1(kFramed.path), colouredPage(kFramed.colour, "framed", frames), "text/html");
    server_.addBody(QStringLiteral("/ad-frame"), "<html><body>ad</body></html>", "text/html");
    server_.addBody(QStringLiteral("/ad-popup"), "<html><body>ad</body></html>", "text/html");
    // Opens two windows by itself as it loads: one of its own site, one of an ad host.
    const QByteArray popups = "<script>window.open('/green-popup'); window.open('http://doubleclick.net:" +
                              QByteArray::number(server_.port()) + "/ad-popup');</script>";
    server_.addBody(QStringLiteral("/popups"), colouredPage(kFramed.colour, "popups", popups), "text/html");
    server_.addBody(QStringLiteral("/green-popup"), colouredPage(kGreen.colour, "green-popup"), "text/html");
    server_.addBody(QStringLiteral("/frame"), "<html><body>frame</body></html>", "text/html");
    server_.addBody(QStringLiteral("/plain"), colouredPage(qRgb(0, 0, 0), "plain"), "text/html");
    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    secure_ = std::make_unique<testing::LoopbackHttpServer>(
        testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    secure_->addBody(QString::fromLatin1(kUpgraded.path), colouredPage(kUpgraded.colour, "upgraded"), "text/html");
  }

  void TearDown() override {
    HostWindowTest::TearDown();
    server_.stop();
    if (secure_) secure_->stop();
  }

  // The engine runs without its sandbox as root only; test names resolve to the loopback servers,
  // whose certificate names 127.0.0.1 only, which this engine is told to accept.
  QProcessEnvironment browserEnvironment() {
    QProcessEnvironment environment = launchEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       QStringLiteral("--ignore-certificate-errors "
                                      "--host-resolver-rules=\"MAP plain.test 127.0.0.1, MAP doubleclick.net 127.0.0.1, "
                                      "MAP vimeo.com 127.0.0.1\""));
    return environment;
  }

  // Under a window manager, which draws the title bar: the window has no strip of its own.
  QString startOnHome() {
    if (windowManager_.state() == QProcess::NotRunning) startWindowManager();
    startHost(browserEnvironment());
    const QString window = waitForWindow();
    if (window.isEmpty() || !waitForLog(QStringLiteral("[Startup] First screen: home"))) return {};
    if (waitForSettledPicture(window).isNull()) return {};
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    return window;
  }

  // Keys to whichever window has the keyboard (a menu).
  static void rawKeys(const QStringList& names) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150")};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  // Keys to the main window, which has the keyboard.
  void keys(const QStringList& names) {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow()});
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  static void click(const QString& window, QPoint at, int button = 1) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QString::number(button)})
                    .has_value());
  }

  // The address typed into the active tab's address field (Ctrl+L selects what it holds).
  void typeAddress(const QString& address) {
    keys({QStringLiteral("ctrl+l")});
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), address}).has_value());
    keys({QStringLiteral("Return")});
  }

  // The main window as it is now: the first page view makes Qt give the window a GL surface,
  // for which it replaces the window's native window.
  QString mainWindow() { return waitForWindow(); }

  // The main window's picture once two pictures 100 ms apart agree and `accept` takes it; null when
  // none did within `limit`. The window is looked up for every picture: it can be replaced meanwhile.
  QImage settledMainPicture(const std::function<bool(const QImage&)>& accept, std::chrono::milliseconds limit = 60s) {
    return settledPictureOf([this] { return mainWindow(); }, accept, limit, 100ms);
  }

  // The screen's picture once it differs from `before` and two pictures 100 ms apart agree: a menu
  // has opened and painted. Null when it did not within `limit`.
  static QImage settledScreenChange(const QImage& before, std::chrono::milliseconds limit = 20s) {
    QImage previous;
    QImage settled;
    testing::runUntil(
        [&] {
          const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
          if (screen != before && screen == previous) settled = screen;
          previous = screen;
          if (settled.isNull()) testing::runFor(100ms);
          return !settled.isNull();
        },
        limit);
    return settled;
  }

  // Whether the page area shows `colour` within the time a page takes to render.
  bool showsPage(QRgb colour, std::chrono::milliseconds limit = 60s) {
    return testing::runUntil(
        [&] {
          const QImage picture = pictureOf(mainWindow());
          return picture.rect().contains(kPageProbe) && near(picture.pixel(kPageProbe), colour);
        },
        limit);
  }

  // The main window's place on the screen; empty when the window manager does not tell it.
  QRect windowOnScreen() {
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), mainWindow()}).value_or(QString());
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    if (!at.hasMatch() || !size.hasMatch()) return {};
    return {at.captured(1).toInt(), at.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt()};
  }

  // The screen's picture of the main window's bottom band: toasts are windows of their own.
  QImage toastBand() {
    const QRect window = windowOnScreen();
    if (window.isEmpty()) return {};
    const QRect band(window.left() + kToastBand.left(), window.top() + window.height() - kToastBand.height(),
                     window.width() - kToastBand.left(), kToastBand.height());
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(band);
  }

  // A right click on the page at `at` that opens its menu, a window of its own below and after the
  // pointer: a click the page missed while it was busy is made once more.
  void openPageMenu(QPoint at, QRgb pageColour) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(rightClick(mainWindow(), at));
      const bool shown = testing::runUntil(
          [&] {
            const QRect window = windowOnScreen();
            const QPoint inMenu = window.topLeft() + at + QPoint(40, 12);
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return !window.isEmpty() && screen.rect().contains(inMenu) && !near(screen.pixel(inMenu), pageColour);
          },
          5s);
      if (shown) return;
      rawKeys({QStringLiteral("Escape")});
    }
  }

  QString pageColourText() {
    const QImage picture = pictureOf(mainWindow());
    return picture.rect().contains(kPageProbe) ? QColor(picture.pixel(kPageProbe)).name() : QStringLiteral("no picture");
  }

  QString address(const PageColour& page) const { return server_.url(QString::fromLatin1(page.path)); }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  void quit(const QString& window) {
    xdotool({QStringLiteral("windowactivate"), window});
    keys({QStringLiteral("ctrl+q")});
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
    // A clean exit: the engine's pages and profile went down without a crash or a leak report.
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
  }

  testing::LoopbackHttpServer server_;
  std::unique_ptr<testing::LoopbackHttpServer> secure_;
};

TEST_F(BrowserWindowTest, TheRailsBrowserLoadsTypedPagesInTabsAndItsRulesMeetNamesThatAreNotLocal) {
  ASSERT_TRUE(server_.isRunning());
  QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();

  // The rail's Browser: the engine loads on first use, and a typed address renders in the tab.
  const QImage home = pictureOf(window);
  click(window, kRailBrowser);
  // The browser's new tab page in home's place, painted (the engine's load shows a moving
  // indicator until it is done): the page area is another, and the row of cells shows.
  const QImage opened = settledMainPicture([&](const QImage& picture) {
    return picture.size() == home.size() && picture.copy(kPageArea) != home.copy(kPageArea) &&
           distinctColours(picture.copy(kCellLabels)) > 4;
  });
  ASSERT_FALSE(opened.isNull()) << "the browser did not open";
  save(opened, QStringLiteral("browser-opened.png"));
  typeAddress(address(kRed));
  const bool shown = showsPage(kRed.colour);
  save(pictureOf(mainWindow()), QStringLiteral("browser-typed-page.png"));
  ASSERT_TRUE(shown) << pageColourText().toStdString() << logText().toStdString();
  save(pictureOf(mainWindow()), QStringLiteral("browser-typed-page.png"));
  EXPECT_GT(server_.requestCount(QStringLiteral("/red")), 0);

  // Three tabs: Ctrl+T opens a blank one with the address field ready; Ctrl+Shift+] and [ walk
  // them round; Ctrl+W closes the active one and its left neighbour takes over.
  keys({QStringLiteral("ctrl+t")});
  typeAddress(address(kGreen));
  EXPECT_TRUE(showsPage(kGreen.colour)) << pageColourText().toStdString();
  keys({QStringLiteral("ctrl+t")});
  typeAddress(address(kBlue));
  EXPECT_TRUE(showsPage(kBlue.colour)) << pageColourText().toStdString();
  save(pictureOf(mainWindow()), QStringLiteral("browser-three-tabs.png"));
  keys({QStringLiteral("ctrl+shift+bracketright")});
  EXPECT_TRUE(showsPage(kRed.colour, 10s)) << "next from the last tab: " << pageColourText().toStdString();
  keys({QStringLiteral("ctrl+shift+bracketleft")});
  EXPECT_TRUE(showsPage(kBlue.colour, 10s)) << "previous from the first tab: " << pageColourText().toStdString();
  keys({QStringLiteral("ctrl+shift+bracketleft")});
  EXPECT_TRUE(showsPage(kGreen.colour, 10s)) << pageColourText().toStdString();
  keys({QStringLiteral("ctrl+shift+bracketright"), QStringLiteral("ctrl+w")});
  EXPECT_TRUE(showsPage(kGreen.colour, 10s)) << "after closing the last tab: " << pageColourText().toStdString();
  // Switching back showed each page as it was left, without loading it again.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/red")), 1);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/blue")), 1);

  // Up to ten tabs; the eleventh is refused with a toast at the bottom.
  for (int open = 2; open < 10; ++open) keys({QStringLiteral("ctrl+t")});
  // The new tabs have taken the green page's place.
  ASSERT_FALSE(settledMainPicture([](const QImage& picture) {
                 return picture.rect().contains(kPageProbe) && !near(picture.pixel(kPageProbe), kGreen.colour);
               }).isNull())
      << "no new tab";
  const QImage tenTabs = toastBand();
  keys({QStringLiteral("ctrl+t")});
  EXPECT_TRUE(testing::runUntil([&] { return toastBand() != tenTabs; }, 10s)) << "no toast for the eleventh tab";
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("browser-eleventh-tab-toast.png"));
  for (int open = 10; open > 2; --open) keys({QStringLiteral("ctrl+w")});
  EXPECT_TRUE(showsPage(kGreen.colour, 20s)) << pageColourText().toStdString();

  // Plain http to a name that is not local is re-issued over https before any request goes out:
  // the page comes from the https server on the port that was typed. Plain http to the loopback
  // address is not.
  typeAddress(QStringLiteral("http://plain.test:%1/plain").arg(secure_->port()));
  EXPECT_TRUE(showsPage(kUpgraded.colour)) << pageColourText().toStdString();
  EXPECT_GT(secure_->requestCount(QStringLiteral("/plain")), 0);
  typeAddress(address(kLocal));
  EXPECT_TRUE(showsPage(kLocal.colour)) << pageColourText().toStdString();
  EXPECT_GT(server_.requestCount(QStringLiteral("/local")), 0);

  // A frame from an ad host is refused before it asks; a frame from a mapped name that is no ad
  // host loads, so the refusal is the filter's and not the resolver's.
  typeAddress(address(kFramed));
  EXPECT_TRUE(showsPage(kFramed.colour)) << pageColourText().toStdString();
  EXPECT_TRUE(testing::runUntil([&] { return server_.requestCount(QStringLiteral("/frame")) > 0; }, 30s));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/ad-frame")), 0);
  save(pictureOf(mainWindow()), QStringLiteral("browser-framed-page.png"));

  // Pop-ups a page opens by itself: the one of its own site opens as a new tab in front, the ad
  // host's is refused before it asks.
  typeAddress(address(kFramed).replace(QStringLiteral("/framed"), QStringLiteral("/popups")));
  EXPECT_TRUE(showsPage(kGreen.colour)) << "no pop-up tab: " << pageColourText().toStdString();
  EXPECT_GT(server_.requestCount(QStringLiteral("/green-popup")), 0);
  // The ad host's pop-up leaves no trace to wait on: the time it has to ask is given.
  testing::runFor(1s);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/ad-popup")), 0);
  save(pictureOf(mainWindow()), QStringLiteral("browser-popup-tab.png"));
  keys({QStringLiteral("ctrl+w")});
  EXPECT_TRUE(showsPage(kFramed.colour, 20s)) << "the opener after closing the pop-up: " << pageColourText().toStdString();

  quit(mainWindow());

  // After the next start, a failed download's "Open in browser" from its row's menu: the browser,
  // not loaded yet in this run, opens on the download's page.
  QDir().mkpath(tempDir().filePath(QStringLiteral("Downloads")));
  ASSERT_TRUE(execute("INSERT INTO downloads (url, filename, save_path, status, platform, download_method, title) "
                      "VALUES (?1, 'failed-video.mp4', ?2, 'failed', 'generic', 'native', 'failed-video')",
                      {address(kFailedPage).toUtf8(), tempDir().filePath(QStringLiteral("Downloads")).toUtf8()}));
  window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  // The menu of a failed download: Try again, Report error, Source, Edit note, Delete; Source holds
  // Copy link and Open in browser. Each step waits for the menu it opens.
  testing::runFor(2s);
  const QImage noMenu = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  click(mainWindow(), kFailedRow, 3);
  const QImage menu = settledScreenChange(noMenu);
  ASSERT_FALSE(menu.isNull()) << "no menu";
  rawKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")});
  const QImage sourceMenu = settledScreenChange(menu);
  ASSERT_FALSE(sourceMenu.isNull()) << "no Source menu";
  save(sourceMenu, QStringLiteral("browser-failed-row-source-menu.png"));
  rawKeys({QStringLiteral("Down"), QStringLiteral("Return")});
  EXPECT_TRUE(showsPage(kFailedPage.colour)) << pageColourText().toStdString();
  save(pictureOf(mainWindow()), QStringLiteral("browser-failed-download-page.png"));
  EXPECT_GT(server_.requestCount(QString::fromLatin1(kFailedPage.path)), 0);
  quit(mainWindow());
}

// The first row of the page area, down the column at x: the bars and any strip above the page
// end there.
int pageTop(const QImage& picture, int x, QRgb colour) {
  for (int y = 40; y < picture.height(); ++y) {
    if (near(picture.pixel(x, y), colour)) return y;
  }
  return -1;
}

TEST_F(BrowserWindowTest, ASeriesPageOffersItsDownloadOnceAndAcceptingReachesHome) {
  // A series page of the loopback site: the analysis that home then starts stays on loopback too.
  const PageColour series{"/show/season-2", qRgb(40, 120, 170)};
  server_.addBody(QString::fromLatin1(series.path), colouredPage(series.colour, "season"), "text/html");
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  click(window, kRailBrowser);
  testing::runFor(5s);
  typeAddress(address(series));
  ASSERT_TRUE(showsPage(series.colour)) << pageColourText().toStdString() << logText().toStdString();
  // The strip comes once the page has finished and pushes the page down by its height.
  testing::runFor(2s);
  const int column = kPageProbe.x();
  const QImage offeredPicture = pictureOf(mainWindow());
  save(offeredPicture, QStringLiteral("browser-suggestion-banner.png"));
  // Nothing runs, so the download strip at the bottom is not there: the page reaches the bottom.
  EXPECT_TRUE(near(offeredPicture.pixel(column, offeredPicture.height() - 10), series.colour));
  const int offered = pageTop(offeredPicture, column, series.colour);
  ASSERT_GT(offered, 0);
  // "Download all" sits at the strip's trailing end, left of its close button.
  click(mainWindow(), QPoint(offeredPicture.width() - 100, offered - 18));
  // Home takes the page like a typed link: its analysis finds no media on it.
  const QString homeTookIt = QStringLiteral("[Home] Analysis failed for");
  ASSERT_TRUE(waitForLog(homeTookIt, 60s)) << logText().toStdString();
  testing::runFor(2s);
  save(pictureOf(mainWindow()), QStringLiteral("browser-suggestion-accepted-home.png"));
  // Back in the browser the page shows without the strip, and a reload brings none.
  click(mainWindow(), kRailBrowser);
  EXPECT_TRUE(showsPage(series.colour, 20s)) << pageColourText().toStdString();
  const int accepted = pageTop(pictureOf(mainWindow()), column, series.colour);
  EXPECT_LT(accepted, offered);
  const int loads = server_.requestCount(QString::fromLatin1(series.path));
  // The toolbar's reload, the third button of the bar.
  click(mainWindow(), kToolbarReload);
  EXPECT_TRUE(testing::runUntil([&] { return server_.requestCount(QString::fromLatin1(series.path)) > loads; }, 20s));
  testing::runFor(3s);
  EXPECT_EQ(pageTop(pictureOf(mainWindow()), column, series.colour), accepted) << "no strip after the reload";
  save(pictureOf(mainWindow()), QStringLiteral("browser-suggestion-after-reload.png"));
  EXPECT_EQ(logText().count(homeTookIt), 1);
  quit(mainWindow());
}


// What the X clipboard holds now.
QString clipboardText() {
  QProcess clipboard;
  clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
  if (!clipboard.waitForFinished(10000)) return {};
  return QString::fromUtf8(clipboard.readAllStandardOutput()).trimmed();
}

// A right click on a page opens the page menu: on a platform's video page (its name mapped to
// loopback) the download comes first, so "copy" is the second entry; elsewhere it is the first.
TEST_F(BrowserWindowTest, ARightClickOffersTheDownloadOnAVideoPageAndCopyPutsTheAddressOnTheClipboard) {
  const PageColour video{"/123456789", qRgb(150, 60, 160)};
  secure_->addBody(QString::fromLatin1(video.path), colouredPage(video.colour, "video"), "text/html");
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  click(window, kRailBrowser);
  testing::runFor(5s);

  // A page that is no video: "copy" is the menu's first entry.
  typeAddress(address(kRed));
  ASSERT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString();
  openPageMenu(kPageProbe, kRed.colour);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("browser-page-menu-plain.png"));
  rawKeys({QStringLiteral("Down"), QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return clipboardText() == address(kRed); }, 10s))
      << clipboardText().toStdString() << logText().toStdString();

  // The video page: the download leads, "copy" follows it.
  const QString page = QStringLiteral("https://vimeo.com:%1%2").arg(secure_->port()).arg(QString::fromLatin1(video.path));
  typeAddress(page);
  ASSERT_TRUE(showsPage(video.colour)) << pageColourText().toStdString() << logText().toStdString();
  openPageMenu(kPageProbe, video.colour);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("browser-page-menu-video.png"));
  rawKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
  EXPECT_TRUE(testing::runUntil([&] { return clipboardText() == page; }, 10s)) << clipboardText().toStdString();
  quit(mainWindow());
}

}  // namespace
}  // namespace app::host
