// The browser's bookmarks and history in the running host, driven from outside with xdotool:
// the new tab page's platform cells, the toolbar's bookmark toggle and its toasts, the address
// drop-down with its keys, which pages the history keeps, and removals and clearing that hold
// across a restart of the host.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtGui/QColor>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace app::host::browser_stores {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

// In the 1200 by 800 window under the window manager's title bar.
const QPoint kRailBrowser(85, 234);
const QPoint kPageProbe(720, 560);
const QRect kToastBand(240, 680, 960, 120);
// The compact toolbar on a page: the bookmark toggle at the address field's end, history, the
// security shield, the menu.
const QPoint kBookmarkToggle(1075, 57);
const QPoint kHistoryButton(1114, 57);
const QPoint kMoreButton(1179, 57);
// The new tab page: its search field, the row of cells and the add cell at its end.
const QPoint kNewTabSearch(720, 334);
const QRect kCellLabels(440, 436, 560, 44);
const QPoint kAddCell(943, 406);
// The history panel's clear button, in its own window.
const QPoint kHistoryClear(610, 27);

struct Page {
  const char* path;
  QRgb colour;
};
const Page kRed{"/red", qRgb(200, 30, 30)};
const Page kGreen{"/green", qRgb(30, 160, 60)};
const Page kBlue{"/blue", qRgb(30, 60, 200)};

QByteArray colouredPage(QRgb colour, const QByteArray& title) {
  return "<!doctype html><html><head><title>" + title + "</title><style>html,body{margin:0;height:100%;background:" +
         QColor(colour).name().toLatin1() + "}</style></head><body></body></html>";
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

class BrowserStoresWindowTest : public testing::HostWindowTest {
 protected:
  void SetUp() override {
    HostWindowTest::SetUp();
    for (const Page& page : {kRed, kGreen, kBlue})
      server_.addBody(QString::fromLatin1(page.path), colouredPage(page.colour, QByteArray(page.path + 1)), "text/html");
  }

  void TearDown() override {
    HostWindowTest::TearDown();
    server_.stop();
  }

  // Every name but the loopback address resolves nowhere: a platform cell opened by mistake
  // cannot reach the internet.
  QProcessEnvironment browserEnvironment() {
    QProcessEnvironment environment = launchEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       QStringLiteral("--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\""));
    return environment;
  }

  // The host on home, then the rail's Browser.
  QString startInBrowser() {
    if (windowManager_.state() == QProcess::NotRunning) startWindowManager();
    // The log holds every start of the test: this start's line is the one after those before.
    const QString firstScreen = QStringLiteral("[Startup] First screen: home");
    const qsizetype starts = logText().count(firstScreen);
    startHost(browserEnvironment());
    const QString window = waitForWindow();
    if (window.isEmpty() ||
        !testing::runUntil([&] { return logText().count(firstScreen) > starts || host_.state() == QProcess::NotRunning; },
                           120s) ||
        host_.state() == QProcess::NotRunning) {
      return {};
    }
    const QImage home = waitForSettledPicture(window);
    if (home.isNull()) return {};
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    click(window, kRailBrowser);
    // The new tab page in home's place, painted: the page area is another, and its row of cells shows.
    const QRect pageArea(250, 240, 940, 540);
    if (settledMainPicture([&](const QImage& picture) {
          return picture.size() == home.size() && picture.copy(pageArea) != home.copy(pageArea) &&
                 distinctColours(picture.copy(kCellLabels)) > 4;
        }).isNull()) {
      return {};
    }
    return mainWindow();
  }

  // The main window's picture once two pictures 100 ms apart agree and `accept` takes it; null when
  // none did within `limit`. The window is looked up for every picture: it can be replaced meanwhile.
  QImage settledMainPicture(const std::function<bool(const QImage&)>& accept, std::chrono::milliseconds limit = 60s) {
    return settledPictureOf([this] { return mainWindow(); }, accept, limit, 100ms);
  }

  // The screen's picture of `area` (in the main window's coordinates; popups and menus included).
  QImage screenArea(const QRect& area) {
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), mainWindow()}).value_or(QString());
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    if (!at.hasMatch()) return {};
    return screen().copy(area.translated(at.captured(1).toInt(), at.captured(2).toInt()));
  }

  // Once the screen in `area` differs from `before` and has held still over 100 ms: a popup, menu
  // or drop-down has shown (or gone) and painted. False when it did not within `limit`.
  bool areaChangesAndSettles(const QRect& area, const QImage& before, std::chrono::milliseconds limit = 20s) {
    QImage previous;
    return testing::runUntil(
        [&] {
          const QImage picture = screenArea(area);
          const bool settled = !picture.isNull() && picture != before && picture == previous;
          previous = picture;
          if (!settled) testing::runFor(100ms);
          return settled;
        },
        limit);
  }

  // Once the screen in `area` shows `expected` again (a popup over it has closed).
  bool areaComesBack(const QRect& area, const QImage& expected, std::chrono::milliseconds limit = 20s) {
    return testing::runUntil([&] { return screenArea(area) == expected; }, limit);
  }

  // Once the host's window `id` is no longer shown.
  bool windowCloses(const QString& id, std::chrono::milliseconds limit = 20s) {
    return testing::runUntil(
        [&] {
          return !testing::visibleWindowsOfProcess(host_.processId()).contains(id);
        },
        limit);
  }

  // The menu's area under its button at the toolbar's end, and the address field's drop-down.
  static QRect menuArea() { return QRect(1150, 72, 200, 90); }
  static QRect dropDownArea() { return QRect(400, 76, 480, 64); }

  // The menu's first entry (bookmarks, while history has its own button), its panel once shown;
  // the open menu is saved as `menuShot` when given.
  QString openBookmarksPanel(const QString& menuShot = {}) {
    const QImage closedMenu = screenArea(menuArea());
    click(mainWindow(), kMoreButton);
    EXPECT_TRUE(areaChangesAndSettles(menuArea(), closedMenu)) << "no menu";
    if (!menuShot.isEmpty()) save(screen(), menuShot);
    rawKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    const QString panel = waitForWindowNamed(QStringLiteral("Bookmarks"));
    if (!panel.isEmpty()) waitForSettledPicture(panel);
    return panel;
  }

  // Start-up's tool check shows a strip above the browser's bars for a while: wait until the
  // bars sit where the positions above expect them.
  bool waitForSettledChrome() {
    return testing::runUntil(
        [&] {
          // The strip's text runs where the tab bar is plain without it.
          const QImage strip = pictureOf(mainWindow()).copy(255, 2, 240, 10);
          return !strip.isNull() && distinctColours(strip) <= 4;
        },
        90s);
  }

  // The host's visible window whose title starts with `title` (toasts are windows too), once
  // it shows; activated, so that keys reach it.
  QString waitForWindowNamed(const QString& title) {
    QString found;
    testing::runUntil(
        [&] {
          const QStringList named =
              xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(host_.processId()), QStringLiteral("--name"), QLatin1Char('^') + title})
                  .value_or(QString())
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
          // The name is matched on the main window's native children too: the panel is the one
          // narrower than the main window.
          for (const QString& id : named) {
            const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), id}).value_or(QString());
            const QRegularExpressionMatch size =
                QRegularExpression(QStringLiteral("Geometry: (\\d+)x")).match(geometry);
            if (size.hasMatch() && size.captured(1).toInt() < 1000) found = id;
          }
          return !found.isEmpty();
        },
        20s);
    if (!found.isEmpty()) xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), found});
    return found;
  }

  // The first page view gives the window a GL surface, for which Qt replaces its native window.
  QString mainWindow() { return waitForWindow(); }

  void keys(const QStringList& names, int delay = 80) {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow()});
    rawKeys(names, delay);
  }

  // Keys to whichever window has the keyboard (a dialog, a menu).
  static void rawKeys(const QStringList& names, int delay = 150) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QString::number(delay)};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  static void type(const QString& text) {
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}).has_value());
  }

  static void click(const QString& window, QPoint at, int button = 1) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QString::number(button)})
                    .has_value());
  }

  void typeAddress(const QString& address) {
    keys({QStringLiteral("ctrl+l")});
    type(address);
    // Enter with no suggestion highlighted opens the typed text.
    keys({QStringLiteral("Return")});
  }

  bool showsPage(QRgb colour, std::chrono::milliseconds limit = 60s) {
    return testing::runUntil(
        [&] {
          const QImage picture = pictureOf(mainWindow());
          return picture.rect().contains(kPageProbe) && near(picture.pixel(kPageProbe), colour);
        },
        limit);
  }

  QString pageColourText() {
    const QImage picture = pictureOf(mainWindow());
    return picture.rect().contains(kPageProbe) ? QColor(picture.pixel(kPageProbe)).name() : QStringLiteral("no picture");
  }

  // The screen's picture of the main window's bottom band: toasts are windows of their own.
  QImage toastBand() {
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), mainWindow()}).value_or(QString());
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    if (!at.hasMatch() || !size.hasMatch()) return {};
    const QRect window(at.captured(1).toInt(), at.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt());
    const QRect band(window.left() + kToastBand.left(), window.top() + window.height() - kToastBand.height(),
                     window.width() - kToastBand.left(), kToastBand.height());
    return screen().copy(band);
  }

  static QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // The toolbar's bookmark toggle as drawn now (filled while the page shown is stored).
  QImage bookmarkToggleLook() {
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), mainWindow()}).value_or(QString());
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    if (!at.hasMatch()) return {};
    const QPoint centre = QPoint(at.captured(1).toInt(), at.captured(2).toInt()) + kBookmarkToggle;
    return screen().copy(QRect(centre - QPoint(12, 12), QSize(24, 24)));
  }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("browser-stores-") + name)));
  }

  // The addresses of a stored page list ("browser_bookmarks_data", "browser_history_data").
  QStringList storedUrls(const char* key) const {
    QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(no preferences)")};
    const QJsonValue list = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key));
    QStringList urls;
    for (const QJsonValue& element : QJsonDocument::fromJson(list.toString().toUtf8()).array())
      urls << element.toObject().value(QLatin1String("url")).toString();
    return urls;
  }

  bool storedBecomes(const char* key, const QStringList& urls, std::chrono::milliseconds limit = 30s) {
    return testing::runUntil([&] { return storedUrls(key) == urls; }, limit);
  }

  void quit() {
    keys({QStringLiteral("ctrl+q")});
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
  }

  QString address(const Page& page) const { return server_.url(QString::fromLatin1(page.path)); }

  testing::LoopbackHttpServer server_;
};

TEST_F(BrowserStoresWindowTest, BookmarksAndHistoryFollowTheUserAndHoldAcrossARestart) {
  ASSERT_TRUE(server_.isRunning());
  const QString window = startInBrowser();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitForSettledChrome()) << "the tool update strip stayed";

  // The new tab page with no bookmarks: the four platform cells, then the add cell. Bookmarking
  // YouTube's home page through the add cell takes its cell over; removing the bookmark from its
  // cell by keyboard brings the platform's cell back.
  const QImage empty = pictureOf(mainWindow());
  save(empty, QStringLiteral("new-tab.png"));
  // The main window is taken before the dialog shows: once it does, the last window found is the
  // dialog.
  const QString main = mainWindow();
  click(main, kAddCell);
  const QString addDialog = waitForOtherWindow(main);
  ASSERT_FALSE(addDialog.isEmpty()) << "no add dialog";
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), addDialog});
  ASSERT_FALSE(waitForSettledPicture(addDialog).isNull()) << "the add dialog did not paint";
  type(QStringLiteral("www.youtube.com"));
  rawKeys({QStringLiteral("Return")});
  EXPECT_TRUE(storedBecomes("browser_bookmarks_data", {QStringLiteral("https://www.youtube.com")}))
      << storedUrls("browser_bookmarks_data").join(' ').toStdString();
  EXPECT_TRUE(testing::runUntil([&] { return pictureOf(mainWindow()).copy(kCellLabels) != empty.copy(kCellLabels); }, 10s))
      << "the bookmark did not take the cell over";
  save(pictureOf(mainWindow()), QStringLiteral("new-tab-youtube-bookmarked.png"));
  // From the search field, Tab reaches the cells (at the add cell, clicked last); Left walks to
  // the first.
  click(mainWindow(), kNewTabSearch);
  keys({QStringLiteral("Tab"), QStringLiteral("Left"), QStringLiteral("Left"), QStringLiteral("Left"),
        QStringLiteral("Left"), QStringLiteral("Delete")});
  EXPECT_TRUE(storedBecomes("browser_bookmarks_data", {})) << storedUrls("browser_bookmarks_data").join(' ').toStdString();
  EXPECT_TRUE(testing::runUntil([&] { return pictureOf(mainWindow()).copy(kCellLabels) == empty.copy(kCellLabels); }, 10s))
      << "the platform's cell did not come back";
  save(pictureOf(mainWindow()), QStringLiteral("new-tab-youtube-removed.png"));

  // History: a page visited twice is kept once; about:blank and data: pages never.
  typeAddress(address(kRed));
  ASSERT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString() << logText().toStdString();
  typeAddress(address(kGreen));
  ASSERT_TRUE(showsPage(kGreen.colour)) << pageColourText().toStdString();
  typeAddress(address(kRed));
  ASSERT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString();
  // Each page is awaited on screen, so that the history has had every load to keep or leave.
  typeAddress(QStringLiteral("about:blank"));
  ASSERT_TRUE(showsPage(qRgb(255, 255, 255))) << pageColourText().toStdString();
  const QImage blank = settledMainPicture([](const QImage&) { return true; });
  typeAddress(QStringLiteral("data:text/html,<body style='background:%231e3cc8'>data</body>"));
  ASSERT_FALSE(settledMainPicture([&](const QImage& picture) { return picture != blank; }).isNull())
      << "nothing came of the typed data page";
  typeAddress(address(kBlue));
  ASSERT_TRUE(testing::runUntil([&] { return server_.requestCount(QString::fromLatin1(kBlue.path)) > 0; }, 60s));
  ASSERT_TRUE(showsPage(kBlue.colour)) << pageColourText().toStdString();
  EXPECT_TRUE(storedBecomes("browser_history_data", {address(kBlue), address(kRed), address(kGreen)}))
      << storedUrls("browser_history_data").join(' ').toStdString();

  // The drop-down: Down and Enter open the highlighted suggestion.
  const int redLoads = server_.requestCount(QString::fromLatin1(kRed.path));
  const QImage noDropDown = screenArea(dropDownArea());
  keys({QStringLiteral("ctrl+l")});
  type(server_.url(QStringLiteral("/re")));
  EXPECT_TRUE(areaChangesAndSettles(dropDownArea(), noDropDown)) << "no drop-down";
  save(screen(), QStringLiteral("drop-down.png"));
  keys({QStringLiteral("Down"), QStringLiteral("Return")});
  EXPECT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString();
  EXPECT_GT(server_.requestCount(QString::fromLatin1(kRed.path)), redLoads);
  // Enter with nothing highlighted opens the typed text, not the suggestion shown.
  const int greenLoads = server_.requestCount(QString::fromLatin1(kGreen.path));
  const QImage noGreenDropDown = screenArea(dropDownArea());
  keys({QStringLiteral("ctrl+l")});
  type(server_.url(QStringLiteral("/gr")));
  EXPECT_TRUE(areaChangesAndSettles(dropDownArea(), noGreenDropDown)) << "no drop-down";
  keys({QStringLiteral("Return")});
  EXPECT_TRUE(testing::runUntil([&] { return server_.requestCount(QStringLiteral("/gr")) > 0; }, 20s));
  EXPECT_EQ(server_.requestCount(QString::fromLatin1(kGreen.path)), greenLoads);
  typeAddress(address(kRed));
  ASSERT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString();
  // Escape closes the drop-down and puts the page's address back: Enter then loads that page.
  const QImage noBlueDropDown = screenArea(dropDownArea());
  keys({QStringLiteral("ctrl+l")});
  type(server_.url(QStringLiteral("/bl")));
  EXPECT_TRUE(areaChangesAndSettles(dropDownArea(), noBlueDropDown)) << "no drop-down";
  const int redBefore = server_.requestCount(QString::fromLatin1(kRed.path));
  keys({QStringLiteral("Escape")});
  EXPECT_TRUE(areaComesBack(dropDownArea(), noBlueDropDown)) << "the drop-down stayed";
  save(screen(), QStringLiteral("drop-down-escaped.png"));
  keys({QStringLiteral("ctrl+l"), QStringLiteral("Return")});
  EXPECT_TRUE(testing::runUntil([&] { return server_.requestCount(QString::fromLatin1(kRed.path)) > redBefore; }, 20s));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/bl")), 0);
  EXPECT_TRUE(showsPage(kRed.colour)) << pageColourText().toStdString();

  // The toolbar's toggle: each press stores or removes the page and says so in a toast (a press's
  // toast takes the place of the one before it).
  for (const QStringList& expected : {QStringList{address(kRed)}, QStringList{}, QStringList{address(kRed)}}) {
    const QImage before = toastBand();
    click(mainWindow(), kBookmarkToggle);
    EXPECT_TRUE(testing::runUntil([&] { return toastBand() != before; }, 10s)) << "no toast";
    save(screen(), QStringLiteral("toggle-%1.png").arg(expected.size()));
    EXPECT_TRUE(storedBecomes("browser_bookmarks_data", expected))
        << storedUrls("browser_bookmarks_data").join(' ').toStdString();
  }
  // The stored red page's toggle is filled; once the toolbar has taken the green page it is not,
  // and only then does a press store the green one (sooner, under load, it can land on the old page's
  // state or on no page).
  const QImage storedLook = bookmarkToggleLook();
  typeAddress(address(kGreen));
  ASSERT_TRUE(showsPage(kGreen.colour)) << pageColourText().toStdString();
  EXPECT_TRUE(testing::runUntil([&] { return bookmarkToggleLook() != storedLook; }, 20s)) << "the toggle kept the red page's look";
  const QImage beforeGreen = toastBand();
  click(mainWindow(), kBookmarkToggle);
  EXPECT_TRUE(testing::runUntil([&] { return toastBand() != beforeGreen; }, 10s)) << "no toast";
  EXPECT_TRUE(storedBecomes("browser_bookmarks_data", {address(kGreen), address(kRed)}))
      << storedUrls("browser_bookmarks_data").join(' ').toStdString();

  // The bookmarks panel (the menu's first entry while history has its own button): the newest
  // row removed by keyboard.
  const QString bookmarksPanel = openBookmarksPanel();
  ASSERT_FALSE(bookmarksPanel.isEmpty()) << "no bookmarks panel";
  const QImage panelShown = pictureOf(bookmarksPanel);
  save(screen(), QStringLiteral("bookmarks-panel.png"));
  rawKeys({QStringLiteral("Down")});
  EXPECT_FALSE(waitForSettledPicture(bookmarksPanel, [&](const QImage& p) { return p != panelShown; }).isNull())
      << "no row highlighted";
  save(screen(), QStringLiteral("bookmarks-panel-row.png"));
  rawKeys({QStringLiteral("Delete")});
  EXPECT_TRUE(storedBecomes("browser_bookmarks_data", {address(kRed)}))
      << storedUrls("browser_bookmarks_data").join(' ').toStdString();
  rawKeys({QStringLiteral("Escape")});
  EXPECT_TRUE(windowCloses(bookmarksPanel)) << "the bookmarks panel stayed";

  // The history panel: clear all, once confirmed.
  click(mainWindow(), kHistoryButton);
  const QString historyPanel = waitForWindowNamed(QStringLiteral("History"));
  ASSERT_FALSE(historyPanel.isEmpty()) << "no history panel";
  ASSERT_FALSE(waitForSettledPicture(historyPanel).isNull());
  click(historyPanel, kHistoryClear);
  const QString question = waitForWindowNamed(QStringLiteral("Clear history"));
  ASSERT_FALSE(question.isEmpty()) << "no question";
  ASSERT_FALSE(waitForSettledPicture(question).isNull());
  save(screen(), QStringLiteral("history-clear-question.png"));
  rawKeys({QStringLiteral("Tab"), QStringLiteral("Return")});
  EXPECT_TRUE(storedBecomes("browser_history_data", {})) << storedUrls("browser_history_data").join(' ').toStdString();
  save(screen(), QStringLiteral("history-cleared.png"));
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), historyPanel});
  rawKeys({QStringLiteral("Escape")});
  EXPECT_TRUE(windowCloses(historyPanel)) << "the history panel stayed";
  quit();

  // After a restart the removal and the clearing hold, on disk and in the panels.
  EXPECT_EQ(storedUrls("browser_bookmarks_data").join(' ').toStdString(), address(kRed).toStdString());
  EXPECT_EQ(storedUrls("browser_history_data").join(' ').toStdString(), "");
  ASSERT_FALSE(startInBrowser().isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitForSettledChrome());
  save(pictureOf(mainWindow()), QStringLiteral("after-restart.png"));
  const QString panelAfterRestart = openBookmarksPanel(QStringLiteral("after-restart-menu.png"));
  ASSERT_FALSE(panelAfterRestart.isEmpty()) << "no bookmarks panel after the restart";
  save(screen(), QStringLiteral("bookmarks-panel-after-restart.png"));
  rawKeys({QStringLiteral("Escape")});
  EXPECT_TRUE(windowCloses(panelAfterRestart)) << "the bookmarks panel stayed";
  EXPECT_EQ(storedUrls("browser_bookmarks_data").join(' ').toStdString(), address(kRed).toStdString());
  EXPECT_EQ(storedUrls("browser_history_data").join(' ').toStdString(), "");
  quit();
}

}  // namespace
}  // namespace app::host::browser_stores
