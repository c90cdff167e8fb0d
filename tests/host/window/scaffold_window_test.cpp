// The main window's scaffold in the running host executable, driven from outside as a user would:
// the keyboard alone (xdotool), drops from a real XDND drag source, the status banners from the
// tool search path and a stand-in NetworkManager, and its pictures in high contrast.

#include "host/window/host_window_fixture.h"
#include "support/fake_desktop_portal.h"
#include "support/fake_network_manager.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

// The rail of this brand, top to bottom: the brand block, Home, Converter, Browser, Support,
// About, Settings, the language picker and the theme toggle.
constexpr int kScaffoldRailStops = 9;
constexpr int kScaffoldSettingsStop = 6;
// The rail's destination items among those stops (Home to Settings).
constexpr int kScaffoldFirstItemStop = 1;
// Under the test's window manager the title bar is its own: the window strip takes no room.
constexpr int kScaffoldWindowStripHeight = 0;
constexpr int kScaffoldRailWidth = 240;
// The home page before the rail: the header's link field, its paste button, the start button,
// Clipboard, Batch, and the automation row's switch, three pickers, save folder and settings;
// then the download manager's empty-state action and its four tabs.
constexpr int kScaffoldHomeStops = 16;
// The batch link import dialog's window title in English.
const QString kScaffoldBatchImportTitle = QStringLiteral("Batch download");

// Where two pictures of the same window differ; empty when they are the same.
QRect scaffoldChangedArea(const QImage& before, const QImage& after) {
  if (before.size() != after.size()) return QRect(QPoint(0, 0), after.size());
  int left = after.width();
  int top = after.height();
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      if (before.pixel(x, y) == after.pixel(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Where two pictures of the same window differ inside the rail (below the window strip), in the
// rail's own coordinates; empty when the rail is the same.
QRect scaffoldRailChange(const QImage& before, const QImage& after) {
  const QRect rail(0, kScaffoldWindowStripHeight, kScaffoldRailWidth, after.height() - kScaffoldWindowStripHeight);
  return scaffoldChangedArea(before.copy(rail), after.copy(rail));
}

std::string scaffoldRectText(const QRect& rect) {
  return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

class ScaffoldWindowTest : public testing::HostWindowTest {
 protected:
  void TearDown() override {
    stopDragSource();
    testing::HostWindowTest::TearDown();
  }

  void stopDragSource() {
    if (dragSource_.state() != QProcess::NotRunning) {
      dragSource_.kill();
      dragSource_.waitForFinished(10000);
    }
    dragSourceOutput_.clear();
  }

  // The host started with `environment` under a window manager, on its scaffold; the window's id.
  QString openScaffold(const QProcessEnvironment& environment) {
    startWindowManager();
    startHost(environment);
    return waitForScaffold();
  }

  // Waits for the scaffold in a started host, its window mapped and painted; the window's id.
  QString waitForScaffold() {
    const QString window = waitForWindow();
    if (window.isEmpty()) return {};
    if (!waitForLog(QStringLiteral("[Startup] First screen: home"))) return {};
    if (waitForSettledPicture(window).isNull()) return {};
    return window;
  }

  // The window active, the pointer parked where it hovers nothing, painting settled.
  QImage activate(const QString& window) {
    EXPECT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).has_value());
    EXPECT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("1599"), QStringLiteral("999")}).has_value());
    return settledPicture(window);
  }

  // The picture once painting has settled after an input (no change over 150 ms). It is looked at
  // every 50 ms, so a change is seen soon after it is painted and the 150 ms count from there.
  QImage settledPicture(const QString& window) {
    QImage previous = pictureOf(window);
    QElapsedTimer unchanged;
    unchanged.start();
    QImage settled;
    testing::runUntil(
        [&] {
          testing::runFor(50ms);
          const QImage picture = pictureOf(window);
          if (picture != previous) {
            previous = picture;
            unchanged.restart();
          } else if (unchanged.elapsed() >= 150) {
            settled = picture;
          }
          return !settled.isNull();
        },
        20s);
    return settled;
  }

  // The picture once it differs from `before` in `area` and has settled: a destination that loads
  // its engine first (the browser) paints nothing new while it loads.
  QImage changedPicture(const QString& window, const QImage& before, const QRect& area) {
    testing::runUntil([&] { return pictureOf(window).copy(area) != before.copy(area); }, 20s);
    return settledPicture(window);
  }

  void key(const QString& name) {
    std::string failure;
    ASSERT_TRUE(xdotool({QStringLiteral("key"), name}, &failure).has_value()) << failure;
  }

  // Tab `count` times, in one xdotool call.
  void pressTab(int count) {
    QStringList arguments{QStringLiteral("key")};
    for (int i = 0; i < count; ++i) arguments << QStringLiteral("Tab");
    std::string failure;
    ASSERT_TRUE(xdotool(arguments, &failure).has_value()) << failure;
  }

  // Tab `count` times; the picture after the last.
  QImage tab(const QString& window, int count = 1) {
    if (count > 0) pressTab(count);
    if (HasFatalFailure()) return {};
    return settledPicture(window);
  }

  static void save(const QImage& picture, const QString& name) {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name))) << name.toStdString();
  }

  // The focus stops of `count` presses of Tab as the focus ring shows them: each is where the
  // picture changed against `baseline`, a picture without a ring.
  std::vector<QRect> railStops(const QString& window, const QImage& baseline, int count) {
    std::vector<QRect> stops;
    for (int i = 0; i < count; ++i) stops.push_back(scaffoldChangedArea(baseline, tab(window)));
    return stops;
  }

  // The same inside the rail only: empty while focus is on the page.
  std::vector<QRect> railOnlyStops(const QString& window, const QImage& baseline, int count) {
    std::vector<QRect> stops;
    for (int i = 0; i < count; ++i) stops.push_back(scaffoldRailChange(baseline, tab(window)));
    return stops;
  }

  QRect windowGeometry(const QString& window) {
    const QStringList lines = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                                  .value_or(QString())
                                  .split(QLatin1Char('\n'));
    QMap<QString, int> values;
    for (const QString& line : lines) values[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1).toInt();
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
  }

  // Starts the drag source at x, y offering `formats`; false when it did not show.
  bool startDragSource(int x, int y, const QStringList& formats) {
    dragSource_.setProcessChannelMode(QProcess::SeparateChannels);
    dragSource_.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    dragSource_.setProcessEnvironment(environment);
    dragSource_.start(testing::testProgram(QStringLiteral("xdnd_drag_source")),
                      QStringList{QString::number(x), QString::number(y)} + formats);
    if (!dragSource_.waitForStarted(30000)) return false;
    return testing::runUntil([&] { return dragSourceOutput_.append(dragSource_.readAllStandardOutput()).contains("ready"); },
                             30s);
  }

  // A drag from the source's middle to `target` (screen coordinates) with the mouse alone; the
  // picture of `window` while the drag hovers it, then the drop.
  QImage dragOnto(const QString& window, QPoint source, QPoint target) {
    const auto move = [](QPoint at) {
      return QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("sleep"), QStringLiteral("0.15")};
    };
    QStringList press = move(source);
    press << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
    EXPECT_TRUE(xdotool(press).has_value());
    // Small steps, as a hand moves: every step is an XDND position message.
    QStringList path;
    for (int step = 1; step <= 8; ++step) path << move(source + (target - source) * step / 8);
    path << move(target + QPoint(4, 4)) << move(target);
    EXPECT_TRUE(xdotool(path).has_value());
    const QImage hovering = settledPicture(window);
    EXPECT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}).has_value());
    return hovering;
  }

  bool waitForDragSourceEnd() {
    return testing::runUntil(
        [&] {
          dragSourceOutput_.append(dragSource_.readAllStandardOutput());
          return dragSourceOutput_.contains("dropped") || dragSource_.state() == QProcess::NotRunning;
        },
        30s);
  }

  // The visible window whose title starts with `title` (the title adds the application's name); no
  // other client here has such a title. Empty when there is none.
  QString hostWindowNamed(const QString& title) {
    const QStringList found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^") + QRegularExpression::escape(title)})
            .value_or(QString())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return found.isEmpty() ? QString() : found.last();
  }

  QString waitForHostWindowNamed(const QString& title) {
    QString found;
    testing::runUntil(
        [&] {
          found = hostWindowNamed(title);
          return !found.isEmpty() || host_.state() == QProcess::NotRunning;
        },
        30s);
    return found;
  }

  QProcess dragSource_;
  QByteArray dragSourceOutput_;
};

TEST_F(ScaffoldWindowTest, TheKeyboardAloneWalksTheRailSwitchesOnEnterAndFocusLandsOnTheDestination) {
  const QString window = openScaffold(launchEnvironment());
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage home = activate(window);
  save(home, QStringLiteral("scaffold-keys-home.png"));

  // A new window has focus on its destination: Tab walks the home page's header, then round the
  // rail, the ring showing at each stop, top to bottom, and back to the header's link field.
  constexpr int kTurn = kScaffoldHomeStops + kScaffoldRailStops;
  const std::vector<QRect> stops = railOnlyStops(window, home, kTurn + 1);
  for (int i = 0; i < kScaffoldHomeStops; ++i) {
    EXPECT_TRUE(stops[i].isEmpty()) << i << ": the rail changed at a page stop: " << scaffoldRectText(stops[i]);
  }
  const auto railStop = [&stops](int i) { return stops[kScaffoldHomeStops + i]; };
  for (int i = 0; i < kScaffoldRailStops; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(railStop(i).isEmpty()) << "no focus ring";
    if (i > 0) EXPECT_GT(railStop(i).top(), railStop(i - 1).bottom()) << scaffoldRectText(railStop(i));
  }
  EXPECT_TRUE(stops.back().isEmpty()) << "Tab did not go round: " << scaffoldRectText(stops.back());

  // From the link field to Settings and Enter: the page and the rail's selection change, and focus
  // leaves the rail for the destination, so the next Tab starts the rail again instead of going
  // on to the language.
  const QImage onSettings = tab(window, kScaffoldHomeStops + kScaffoldSettingsStop);
  EXPECT_EQ(scaffoldRailChange(home, onSettings), railStop(kScaffoldSettingsStop));
  save(onSettings, QStringLiteral("scaffold-keys-ring-on-settings.png"));
  ASSERT_NO_FATAL_FAILURE(key(QStringLiteral("Return")));
  // The page is awaited, not the first still picture: a loaded machine may paint the key late.
  const QImage settings = changedPicture(
      window, onSettings, QRect(kScaffoldRailWidth + 2, kScaffoldWindowStripHeight, onSettings.width(), onSettings.height()));
  save(settings, QStringLiteral("scaffold-keys-settings.png"));
  const QRect switched = scaffoldChangedArea(onSettings, settings);
  EXPECT_GT(switched.right(), kScaffoldRailWidth + 40) << "the page did not change: " << scaffoldRectText(switched);
  EXPECT_FALSE(scaffoldRailChange(onSettings, settings).isEmpty()) << "the selection did not move";

  // Round the rail by Tab and Enter on every destination item, twice, and home again: each item
  // shows a page of its own, and home comes back as it was on its first visit.
  // The ring is on the rail's first stop now; after every switch focus is on the destination
  // again, from where Tab walks the page's own stops (home's header, the browser's toolbar)
  // before the rail: Tab goes on until the ring shows in the rail, on its first stop.
  // `presses` counts the presses it took. When it holds a count already (the page's stops are
  // known from the first round), all but the last two presses go at once, after which the rail
  // must still be as it was; the rest are awaited one by one as in the first round.
  const auto tabIntoRail = [&](int* presses = nullptr) -> QRect {
    QImage before = settledPicture(window);
    int done = 0;
    if (presses != nullptr && *presses > 2) {
      done = *presses - 2;
      const QImage ahead = tab(window, done);
      EXPECT_TRUE(scaffoldRailChange(before, ahead).isEmpty())
          << "the ring reached the rail before the page's stops were done: "
          << scaffoldRectText(scaffoldRailChange(before, ahead));
      before = ahead;
    }
    for (int i = done; i < 6 * kScaffoldHomeStops; ++i) {
      const QImage after = tab(window);
      const QRect change = scaffoldRailChange(before, after);
      if (!change.isEmpty()) {
        if (presses != nullptr) *presses = i + 1;
        return change;
      }
      before = after;
    }
    ADD_FAILURE() << "Tab never reached the rail";
    return {};
  };
  // The presses from each page (by its stop in the rail) into the rail, counted on its first visit.
  std::map<int, int> pressesIntoRail;
  // The settings page has stops of its own; after them the ring comes back to the rail's first.
  EXPECT_EQ(tabIntoRail(&pressesIntoRail[kScaffoldSettingsStop]), railStop(0));
  bool inRail = true;
  QImage previous = settings;
  std::vector<QImage> pages;
  int shown = kScaffoldSettingsStop;
  for (int pass = 0; pass < 2; ++pass) {
    for (int item = kScaffoldFirstItemStop; item <= kScaffoldSettingsStop; ++item) {
      SCOPED_TRACE(QStringLiteral("pass %1, stop %2").arg(pass).arg(item).toStdString());
      if (!inRail) EXPECT_FALSE(tabIntoRail(&pressesIntoRail[shown]).isEmpty()) << "Tab did not reach the rail";
      // Tab through a page's own stops changes the page (the studio's sidebar scrolls to its
      // focused row): the switch is seen against the picture just before Enter, so a page that
      // loads its engine first is not taken for the old one.
      const QImage ready = tab(window, item);
      key(QStringLiteral("Return"));
      // An input that did not reach the window ends the walk: the pictures after it say nothing.
      ASSERT_FALSE(HasFatalFailure());
      inRail = false;
      const QRect content = QRect(kScaffoldRailWidth + 2, kScaffoldWindowStripHeight, previous.width(), previous.height());
      const QImage page = changedPicture(window, ready, content);
      EXPECT_FALSE(page.copy(content) == previous.copy(content)) << "the page did not change";
      if (pass == 0) pages.push_back(page);
      if (pass == 1) EXPECT_TRUE(page.copy(content) == pages[item - kScaffoldFirstItemStop].copy(content));
      previous = page;
      shown = item;
    }
  }
  tabIntoRail(&pressesIntoRail[shown]);
  tab(window, kScaffoldFirstItemStop);
  key(QStringLiteral("Return"));
  const QImage back = settledPicture(window);
  save(back, QStringLiteral("scaffold-keys-home-again.png"));
  EXPECT_TRUE(back == pages.front()) << scaffoldRectText(scaffoldChangedArea(pages.front(), back));
  quitWithCtrlQ(window);
}

TEST_F(ScaffoldWindowTest, DropsFromARealDragSourceReachTheHomeRoutes) {
  const QString window = openScaffold(launchEnvironment());
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage idle = activate(window);
  const QRect frame = windowGeometry(window);
  ASSERT_FALSE(frame.isEmpty());
  const QPoint target = frame.center();
  // The source sits in the screen's corner, clear of the window.
  const QPoint sourceAt(1460, 860);
  const QPoint source = sourceAt + QPoint(60, 60);
  ASSERT_FALSE(frame.contains(source)) << scaffoldRectText(frame);

  // A browser's drag of one link: home takes it and its analysis asks the server.
  testing::LoopbackHttpServer server;
  server.setStatus(QStringLiteral("/watch"), 404);
  const QString link = server.url(QStringLiteral("/watch?v=one"));
  ASSERT_TRUE(startDragSource(sourceAt.x(), sourceAt.y(),
                              {QStringLiteral("text/uri-list=") + link, QStringLiteral("text/plain=") + link}));
  const QImage hovering = dragOnto(window, source, target);
  save(hovering, QStringLiteral("scaffold-drop-hover.png"));
  EXPECT_FALSE(scaffoldChangedArea(idle, hovering).isEmpty()) << "no drop overlay";
  ASSERT_TRUE(waitForDragSourceEnd());
  EXPECT_TRUE(dragSourceOutput_.contains("dropped copy")) << dragSourceOutput_.toStdString();
  EXPECT_TRUE(testing::runUntil([&] { return server.requestCount(QStringLiteral("/watch")) > 0; }, 60s))
      << "home did not take the dropped link: " << logText().toStdString();
  stopDragSource();
  // The list below is dragged once that analysis has ended: under load it can still run then.
  EXPECT_TRUE(waitForLog(QStringLiteral("[Home] Analysis failed for"), 60s)) << logText().toStdString();

  // A file manager's drag: two links, a list file of three, a file of 1 MiB + 1 byte and a FIFO
  // named "list.txt". The five links are for the batch import.
  const QString lists = tempDir().filePath(QStringLiteral("dropped"));
  ASSERT_TRUE(QDir().mkpath(lists + QStringLiteral("/fifo")));
  const QString three = tempDir().writeFile(
      QStringLiteral("dropped/three.txt"), "https://example.com/a\nhttps://example.com/b\nhttps://example.com/c\n");
  const QString big = tempDir().writeFile(QStringLiteral("dropped/big.txt"), QByteArray(1024 * 1024 + 1, 'x'));
  const QString fifo = lists + QStringLiteral("/fifo/list.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QStringList items{QStringLiteral("https://example.com/one"), QStringLiteral("https://example.com/two"),
                          QUrl::fromLocalFile(three).toString(), QUrl::fromLocalFile(big).toString(),
                          QUrl::fromLocalFile(fifo).toString()};
  // The source stays until the dialog shows: the host asks it for the data after the drop.
  const auto dropTheList = [&] {
    ASSERT_TRUE(startDragSource(sourceAt.x(), sourceAt.y(),
                                {QStringLiteral("text/uri-list=") + items.join(QLatin1Char('\n'))}));
    dragOnto(window, source, target);
    ASSERT_TRUE(waitForDragSourceEnd());
    EXPECT_TRUE(dragSourceOutput_.contains("dropped copy")) << dragSourceOutput_.toStdString();
  };
  // Several links go to the batch import: its dialog opens over the window, and Escape closes it.
  dropTheList();
  QString batch = waitForHostWindowNamed(kScaffoldBatchImportTitle);
  ASSERT_FALSE(batch.isEmpty()) << "no batch import dialog: " << logText().toStdString();
  stopDragSource();
  EXPECT_NE(batch, window);
  save(settledPicture(batch), QStringLiteral("scaffold-drop-batch-import.png"));
  ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), batch}).has_value());
  key(QStringLiteral("Escape"));
  EXPECT_TRUE(testing::runUntil([&] { return hostWindowNamed(kScaffoldBatchImportTitle).isEmpty(); }, 20s))
      << "Escape did not close the batch import";
  EXPECT_EQ(host_.state(), QProcess::Running);

  // Ctrl+Q quits while the modal dialog is up and has the keyboard. The window is brought back in
  // front first, as before the first drag.
  activate(window);
  dropTheList();
  batch = waitForHostWindowNamed(kScaffoldBatchImportTitle);
  ASSERT_FALSE(batch.isEmpty()) << "no batch import dialog the second time: " << logText().toStdString();
  stopDragSource();
  quitWithCtrlQ(batch);
}

TEST_F(ScaffoldWindowTest, WithoutGalleryDlOnTheSearchPathTheToolBannerShowsAndItsRepairClearsIt) {
  startWindowManager();
  // The start gate opens the scaffold only when every tool is there, and the banner reads the
  // same list: gallery-dl is there at the start (a stand-in on the search path, the system's own
  // hidden) and goes while the user is in another window.
  const QString searchFolder = tempDir().filePath(QStringLiteral("search-path"));
  ASSERT_TRUE(QDir().mkpath(searchFolder));
  testing::FakeTool galleryDl;
  galleryDl.out("1.27.2");
  const QString standIn = testing::writeScriptTool(searchFolder, QStringLiteral("gallery-dl"), galleryDl);
  ASSERT_FALSE(standIn.isEmpty());
  QProcessEnvironment environment = launchEnvironment();
  environment.insert(QStringLiteral("PATH"), searchFolder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
  startHostWithoutSystemProgram(environment, QStringLiteral("gallery-dl"));
  const QString window = waitForScaffold();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage before = activate(window);
  EXPECT_FALSE(logText().contains(QStringLiteral("missing-binaries")));

  ASSERT_TRUE(QFile::remove(standIn));
  // Another window to go to (the drag source serves as one), and back.
  ASSERT_TRUE(startDragSource(1460, 860, {QStringLiteral("text/plain=elsewhere")}));
  const QString other = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(dragSource_.processId())})
                            .value_or(QString())
                            .section(QLatin1Char('\n'), -1);
  ASSERT_FALSE(other.isEmpty());
  ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other}).has_value());
  testing::runFor(300ms);
  activate(window);
  ASSERT_TRUE(waitForLog(QStringLiteral("[Shell] Status banners: missing-binaries: Missing tools: gallery-dl"), 30s))
      << logText().toStdString();
  const QImage banner = settledPicture(window);
  save(banner, QStringLiteral("scaffold-banner-missing-gallery-dl.png"));
  const QRect shown = scaffoldChangedArea(before, banner);
  EXPECT_GT(shown.bottom(), banner.height() * 3 / 4) << "no banner at the bottom: " << scaffoldRectText(shown);

  // The banner's action is the page's last stop: Tab reaches it after home's header and goes on
  // to the rail's start; one turn passes every stop once.
  constexpr int kTurn = kScaffoldHomeStops + kScaffoldRailStops + 1;
  std::vector<QRect> stops;
  std::vector<QRect> railChanges;
  for (int i = 0; i < kTurn + 1; ++i) {
    const QImage picture = tab(window);
    stops.push_back(scaffoldChangedArea(banner, picture));
    railChanges.push_back(scaffoldRailChange(banner, picture));
  }
  std::string walked;
  for (const QRect& stop : stops) walked += scaffoldRectText(stop) + "; ";
  int action = -1;
  // The action's ring is the only change that reaches the banner at the bottom.
  for (int i = 0; i < kTurn; ++i) {
    if (stops[i].left() > kScaffoldRailWidth && stops[i].bottom() > banner.height() * 3 / 4) action = i;
  }
  ASSERT_GE(action, 0) << "Tab never reached the banner: " << walked;
  EXPECT_EQ(stops[kTurn], stops[0]) << "Tab did not go round: " << walked;
  const auto topRailStop = std::min_element(railChanges.begin(), railChanges.end(), [](const QRect& a, const QRect& b) {
    return !a.isEmpty() && (b.isEmpty() || a.top() < b.top());
  });
  EXPECT_GT(stops[(action + kTurn - 1) % kTurn].right(), kScaffoldRailWidth) << "not from the page: " << walked;
  EXPECT_EQ(railChanges[action + 1], *topRailStop) << "not on to the rail's start: " << walked;

  // The repair finds gallery-dl again once it is back, and the banner goes.
  ASSERT_FALSE(testing::writeScriptTool(searchFolder, QStringLiteral("gallery-dl"), galleryDl).isEmpty());
  // Focus is where the first of the turn's presses left it.
  const QImage onAction = tab(window, action);
  EXPECT_EQ(scaffoldChangedArea(banner, onAction), stops[action]);
  key(QStringLiteral("Return"));
  ASSERT_TRUE(waitForLog(QStringLiteral("[Shell] Status banners: missing-binaries: Repairing gallery-dl"), 30s))
      << logText().toStdString();
  ASSERT_TRUE(waitForLog(QStringLiteral("[Shell] Status banners: none"), 60s)) << logText().toStdString();
  // The success toast counts down for a few seconds at the bottom corner: pictures are taken until
  // it shows there (below home's header, whose look the walk by Tab has touched).
  QImage repaired;
  QRect toast;
  const bool toastShown = testing::runUntil(
      [&] {
        repaired = pictureOf(window);
        const QRect lower(0, repaired.height() / 2, repaired.width(), repaired.height() - repaired.height() / 2);
        toast = scaffoldChangedArea(before.copy(lower), repaired.copy(lower)).translated(lower.topLeft());
        return !toast.isEmpty() && toast.left() > repaired.width() / 2 && toast.top() > repaired.height() * 3 / 4;
      },
      10s);
  save(repaired, QStringLiteral("scaffold-banner-repaired-toast.png"));
  EXPECT_TRUE(toastShown) << "no toast at the bottom corner: " << scaffoldRectText(toast);
  quitWithCtrlQ(window);
}

TEST_F(ScaffoldWindowTest, AStandInNetworkManagerTurnsTheOfflineBannerOnAndOff) {
  testing::FakeNetworkManager manager;
  ASSERT_TRUE(manager.start(tempDir())) << manager.busErrors().toStdString();
  QProcessEnvironment environment = launchEnvironment();
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), manager.address());
  startHost(environment);
  const QString window = waitForScaffold();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage online = activate(window);
  EXPECT_FALSE(logText().contains(QStringLiteral("Status banners: offline")));

  ASSERT_TRUE(manager.announce(testing::FakeNetworkManager::kStateDisconnected,
                               testing::FakeNetworkManager::kConnectivityNone));
  ASSERT_TRUE(waitForLog(QStringLiteral("[Shell] Status banners: offline: You're offline. Check your internet connection."),
                         30s))
      << logText().toStdString();
  const QImage offline = settledPicture(window);
  save(offline, QStringLiteral("scaffold-banner-offline.png"));
  EXPECT_GT(scaffoldChangedArea(online, offline).bottom(), offline.height() * 3 / 4);

  ASSERT_TRUE(manager.announce(testing::FakeNetworkManager::kStateConnectedGlobal,
                               testing::FakeNetworkManager::kConnectivityFull));
  ASSERT_TRUE(waitForLog(QStringLiteral("[Shell] Status banners: none"), 30s)) << logText().toStdString();
  EXPECT_TRUE(settledPicture(window) == online);
  quitWithCtrlQ(window);
}

TEST_F(ScaffoldWindowTest, HighContrastLightAndDarkAtBothWindowSizes) {
  // The desktop asks for high contrast and a light look; later for a dark one.
  testing::FakeDesktopPortal portal;
  const QString appearance = QStringLiteral("org.freedesktop.appearance");
  portal.set(appearance, QStringLiteral("contrast"), QVariant::fromValue(1u), false);
  portal.set(appearance, QStringLiteral("color-scheme"), QVariant::fromValue(2u), false);
  ASSERT_TRUE(portal.start());
  // No window manager: the window takes exactly the sizes asked.
  startHost(launchEnvironment());
  const QString window = waitForScaffold();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return portal.reads > 0; }, 30s));

  for (const bool dark : {false, true}) {
    // The look follows the desktop's change while the window is open.
    if (dark) {
      portal.set(appearance, QStringLiteral("color-scheme"), QVariant::fromValue(1u), true);
      EXPECT_TRUE(testing::runUntil([&] { return meanLightness(pictureOf(window)) < 60; }, 20s));
    }
    for (const QSize size : {QSize(1600, 1000), QSize(1100, 800)}) {
      SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(dark ? "dark" : "light").arg(size.width()).arg(size.height()).toStdString());
      ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), window, QStringLiteral("0"), QStringLiteral("0")}).has_value());
      ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), window, QString::number(size.width()),
                           QString::number(size.height())})
                      .has_value());
      QImage picture;
      ASSERT_TRUE(testing::runUntil(
          [&] {
            picture = settledPicture(window);
            return picture.size() == size;
          },
          20s));
      save(picture, QStringLiteral("scaffold-high-contrast-%1-%2x%3.png")
                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                        .arg(size.width())
                        .arg(size.height()));
      const int mean = meanLightness(picture);
      if (dark) EXPECT_LT(mean, 60);
      if (!dark) EXPECT_GT(mean, 200);
      // The strip's bottom rule stands out from the strip (a soft rule all but vanished here),
      // where the strip shows: under the manager's title bar it takes no room at all.
      if (kScaffoldWindowStripHeight > 0) {
        const QRgb rule = picture.pixel(picture.width() / 2, kScaffoldWindowStripHeight - 1);
        const QRgb strip = picture.pixel(picture.width() / 2, kScaffoldWindowStripHeight / 2);
        EXPECT_GE(theme::AppColors::contrastRatio(rule, strip), 3.0) << std::hex << rule << " on " << strip;
      }
    }
  }
  quitWithCtrlQ(window);
}

// Where the studio's parts lie in the 1200 by 800 window (window coordinates, this brand): the
// rail's Converter item, the file zone before a file is chosen, the tool's settings below it, and
// the compress panel's process button once the workspace is scrolled to its end with a file chosen.
const QPoint kStudioRailConverter(92, 186);
const QRect kStudioFileZone(509, 226, 659, 165);
const QRect kStudioSettingsArea(509, 400, 659, 240);
const QPoint kStudioProcessButton(838, 588);
// The studio sidebar's first tool row, how many rows follow it to the subtitle tool (the last),
// and the tool's header at the top of the workspace.
const QPoint kStudioFirstTool(356, 103);
constexpr int kStudioToolsAfterTheFirst = 17;
const QRect kStudioToolHeader(509, 75, 659, 45);
// The subtitle tool with a clip of one track, its workspace scrolled to the end: the preview's
// picture, play button and position text, the track's row and its "+0.5s", and the save button.
const QRect kStudioSubtitleStage(528, 56, 620, 96);
const QPoint kStudioSubtitlePlay(543, 181);
const QRect kStudioSubtitlePosition(1076, 172, 74, 18);
const QRect kStudioSubtitleTrackRow(529, 267, 618, 104);
const QPoint kStudioSubtitleShiftLater(802, 344);
const QPoint kStudioSubtitleSave(837, 457);
// The strip over home where the tool check's notice shows while it runs.
const QRect kStudioHomeNoticeStrip(250, 41, 240, 9);

// The status and output path of every conversion job row in the database at `path`.
QList<QPair<QString, QString>> studioJobRows(const QString& path) {
  QList<QPair<QString, QString>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status, output_path FROM conversion_jobs", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.append({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                     QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))});
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// Every file under `folder`, recursively.
QStringList studioFilesUnder(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

TEST_F(ScaffoldWindowTest, TheStudioOpensFromTheRailTakesADroppedClipAndWritesItsJobIntoTheChosenFolder) {
  const QString outputDir = tempDir().filePath(QStringLiteral("studio-out"));
  ASSERT_TRUE(QDir().mkpath(outputDir));
  writePreferences(QByteArray(R"("studio.output_dir": ")") + outputDir.toUtf8() + "\"");
  const QString clip = tempDir().filePath(QStringLiteral("clips/talk.mp4"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).path()));
  ASSERT_TRUE(testing::makeMediaFile(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi",
                                            "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-c:a", "aac",
                                            "-shortest"}));
  const QString window = openScaffold(launchEnvironment());
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage home = activate(window);
  const QRect frame = windowGeometry(window);
  ASSERT_EQ(frame.size(), QSize(1200, 800)) << scaffoldRectText(frame);
  // The tool check's notice over home goes first: the page moves when it leaves.
  ASSERT_TRUE(testing::runUntil([&] { return distinctColours(pictureOf(window).copy(kStudioHomeNoticeStrip)) <= 3; }, 60s))
      << "the notice over the page stays";

  // The rail's Converter by the pointer: the studio takes the page and the rail's selection moves.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                       QString::number(kStudioRailConverter.x()), QString::number(kStudioRailConverter.y()),
                       QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  const QRect content(kScaffoldRailWidth + 2, 0, home.width() - kScaffoldRailWidth - 2, home.height());
  // The pointer is parked away from the page again, so no hover look is in the pictures.
  testing::runUntil([&] { return pictureOf(window).copy(kStudioFileZone) != home.copy(kStudioFileZone); }, 30s);
  const QImage studio = activate(window);
  save(studio, QStringLiteral("studio-e2e-studio.png"));
  EXPECT_NE(studio.copy(content), home.copy(content)) << "the page did not change";
  EXPECT_FALSE(scaffoldRailChange(home, studio).isEmpty()) << "the rail's selection did not move";
  EXPECT_GT(distinctColours(studio.copy(kStudioFileZone)), 8) << "no file zone";

  // A file manager's drag of the clip onto the file zone: the zone alone lights while it hovers
  // (no overlay of the whole window), and the dropped clip is probed: its summary row takes the
  // zone's place and the tool's settings show below it.
  const QPoint sourceAt(1460, 860);
  const QPoint source = sourceAt + QPoint(60, 60);
  ASSERT_FALSE(frame.contains(source)) << scaffoldRectText(frame);
  ASSERT_TRUE(startDragSource(sourceAt.x(), sourceAt.y(), {QStringLiteral("text/uri-list=") + QUrl::fromLocalFile(clip).toString()}));
  const QImage hovering = dragOnto(window, source, frame.topLeft() + kStudioFileZone.center() - QPoint(0, 30));
  save(hovering, QStringLiteral("studio-e2e-drop-hover.png"));
  const QRect lit = scaffoldChangedArea(studio, hovering);
  // The zone's whole border and fill change, not a pointer's few pixels.
  EXPECT_GT(lit.width(), kStudioFileZone.width() * 9 / 10) << "the zone did not light: " << scaffoldRectText(lit);
  EXPECT_GT(lit.height(), kStudioFileZone.height() * 9 / 10) << "the zone did not light: " << scaffoldRectText(lit);
  EXPECT_TRUE(kStudioFileZone.adjusted(-2, -2, 2, 2).contains(lit)) << "lit outside the zone: " << scaffoldRectText(lit);
  ASSERT_TRUE(waitForDragSourceEnd());
  EXPECT_TRUE(dragSourceOutput_.contains("dropped copy")) << dragSourceOutput_.toStdString();
  stopDragSource();
  ASSERT_TRUE(testing::runUntil(
      [&] { return pictureOf(window).copy(kStudioSettingsArea) != studio.copy(kStudioSettingsArea); }, 60s))
      << "the dropped clip was not taken in: " << logText().toStdString();
  const QImage chosen = settledPicture(window);
  save(chosen, QStringLiteral("studio-e2e-dropped.png"));
  EXPECT_NE(chosen.copy(kStudioFileZone), studio.copy(kStudioFileZone)) << "no summary row";
  EXPECT_FALSE(logText().contains(QStringLiteral("[Home] Analysis"))) << "the drop went to home";

  // The workspace scrolled to its end by the wheel, then the process button by the pointer.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("1190"),
                       QStringLiteral("500"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("25"),
                       QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("5")})
                  .has_value());
  const QImage scrolled = settledPicture(window);
  save(scrolled, QStringLiteral("studio-e2e-scrolled.png"));
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                       QString::number(kStudioProcessButton.x()), QString::number(kStudioProcessButton.y()),
                       QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());

  // The job runs through the real queue into the chosen folder: its row completes there, and the
  // output is a whole video with its sound.
  QList<QPair<QString, QString>> rows;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        rows = studioJobRows(databasePath());
        return (rows.size() == 1 && rows[0].first == QStringLiteral("completed")) || host_.state() != QProcess::Running;
      },
      180s))
      << "no completed job: " << logText().toStdString();
  ASSERT_EQ(rows.size(), 1);
  ASSERT_EQ(rows[0].first, QStringLiteral("completed")) << logText().toStdString();
  const QString output = rows[0].second;
  EXPECT_EQ(QFileInfo(output).absolutePath(), QFileInfo(outputDir).absoluteFilePath());
  ASSERT_TRUE(testing::runUntil([&] { return QFileInfo(output).size() > 0; }, 30s)) << output.toStdString();
  const QStringList layout = testing::probedLayout(output);
  EXPECT_TRUE(layout.contains(QStringLiteral("h264")) && layout.contains(QStringLiteral("aac"))) << layout.join(',').toStdString();
  EXPECT_EQ(testing::probedVideoHeight(output), 240);
  save(settledPicture(window), QStringLiteral("studio-e2e-completed.png"));
  quitWithCtrlQ(window);

  // Nothing else written: the folder holds the output alone, the clip's folder the clip alone, and
  // no other media or partial file is anywhere under the profile's home.
  EXPECT_EQ(studioFilesUnder(outputDir), QStringList{output});
  EXPECT_EQ(studioFilesUnder(QFileInfo(clip).path()), QStringList{clip});
  static const QStringList kMediaSuffixes{QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm"),
                                          QStringLiteral("mov"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                                          QStringLiteral("aac"), QStringLiteral("part"), QStringLiteral("tmp")};
  for (const QString& file : studioFilesUnder(tempDir().path())) {
    if (file == output || file == clip) continue;
    EXPECT_FALSE(kMediaSuffixes.contains(QFileInfo(file).suffix().toLower()) ||
                 QFileInfo(file).fileName().startsWith(QFileInfo(output).completeBaseName()))
        << "written elsewhere: " << file.toStdString();
  }
}


// The subtitle streams of `file` as "codec,language", in stream order.
QStringList studioSubtitleStreams(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                          QStringLiteral("s"), QStringLiteral("-show_entries"),
                                          QStringLiteral("stream=codec_name:stream_tags=language"), QStringLiteral("-of"),
                                          QStringLiteral("csv=p=0"), file});
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The subtitle tool in the running app, by pointer and keyboard: a clip with an "eng" text track is
// dropped in, its preview plays and holds, the track is moved half a second later and saved into a
// copy through the real queue, and the copy reads back with that one track at its new times.
TEST_F(ScaffoldWindowTest, TheSubtitleToolPlaysItsPreviewAndSavesAShiftedTrackIntoACopy) {
  const QString outputDir = tempDir().filePath(QStringLiteral("studio-out"));
  ASSERT_TRUE(QDir().mkpath(outputDir));
  writePreferences(QByteArray(R"("studio.output_dir": ")") + outputDir.toUtf8() + "\"");
  const QString cues = tempDir().filePath(QStringLiteral("cues.srt"));
  {
    QFile file(cues);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n");
  }
  const QString clip = tempDir().filePath(QStringLiteral("clips/talk.mkv"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).path()));
  ASSERT_TRUE(testing::makeMediaFile(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi",
                                            "-i", "sine=frequency=330:duration=4", "-i", cues, "-map", "0:v", "-map", "1:a",
                                            "-map", "2:s", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s",
                                            "srt", "-metadata:s:s:0", "language=eng"}));
  const QString window = openScaffold(launchEnvironment());
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage home = activate(window);
  const QRect frame = windowGeometry(window);
  ASSERT_EQ(frame.size(), QSize(1200, 800)) << scaffoldRectText(frame);
  ASSERT_TRUE(testing::runUntil([&] { return distinctColours(pictureOf(window).copy(kStudioHomeNoticeStrip)) <= 3; }, 60s))
      << "the notice over the page stays";

  // The rail's Converter by the pointer, then the studio's first tool by the pointer and the
  // sidebar's last, the subtitle tool, by the keyboard: Tab walks the tool rows, Return opens one.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                       QString::number(kStudioRailConverter.x()), QString::number(kStudioRailConverter.y()),
                       QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  testing::runUntil([&] { return pictureOf(window).copy(kStudioFileZone) != home.copy(kStudioFileZone); }, 30s);
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                       QString::number(kStudioFirstTool.x()), QString::number(kStudioFirstTool.y()),
                       QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  const QImage compress = activate(window);
  save(compress, QStringLiteral("studio-subtitles-e2e-compress.png"));
  pressKeys(window, QStringList(kStudioToolsAfterTheFirst, QStringLiteral("Tab")) << QStringLiteral("Return"));
  const QImage tool = changedPicture(window, compress, kStudioToolHeader);
  save(tool, QStringLiteral("studio-subtitles-e2e-tool.png"));

  // The clip dragged from a file manager onto the file zone: its text track is read and listed.
  const QPoint sourceAt(1460, 860);
  const QPoint source = sourceAt + QPoint(60, 60);
  ASSERT_TRUE(startDragSource(sourceAt.x(), sourceAt.y(), {QStringLiteral("text/uri-list=") + QUrl::fromLocalFile(clip).toString()}));
  dragOnto(window, source, frame.topLeft() + kStudioFileZone.center() - QPoint(0, 30));
  ASSERT_TRUE(waitForDragSourceEnd());
  EXPECT_TRUE(dragSourceOutput_.contains("dropped copy")) << dragSourceOutput_.toStdString();
  stopDragSource();
  // The preview's video widget makes the window draw through OpenGL: the window is made anew
  // under another id, so each look and input below asks for the window showing now.
  QString shown = window;
  QImage loaded;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        shown = waitForWindow();
        loaded = settledPicture(shown);
        return !loaded.isNull() && loaded.copy(kStudioSettingsArea) != tool.copy(kStudioSettingsArea) &&
               waitForWindow() == shown;
      },
      60s))
      << "the dropped clip was not taken in: " << logText().toStdString();
  save(loaded, QStringLiteral("studio-subtitles-e2e-loaded.png"));

  // The workspace scrolled to its end by the wheel: the track list and the save button.
  const auto scrollToTheEnd = [&] {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), shown, QStringLiteral("1190"),
                         QStringLiteral("500"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("40"),
                         QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("5")})
                    .has_value());
  };
  scrollToTheEnd();
  const QImage scrolled = settledPicture(shown);
  save(scrolled, QStringLiteral("studio-subtitles-e2e-scrolled.png"));
  EXPECT_GT(distinctColours(scrolled.copy(kStudioSubtitleTrackRow)), 8) << "no track row";
  const auto click = [&](QPoint at) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), shown, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  };

  // The preview plays the clip: its moving picture and its position text change, then a second
  // press holds it.
  click(kStudioSubtitlePlay);
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QImage now = pictureOf(shown);
        return !now.isNull() && now.copy(kStudioSubtitleStage) != scrolled.copy(kStudioSubtitleStage) &&
               now.copy(kStudioSubtitlePosition) != scrolled.copy(kStudioSubtitlePosition);
      },
      60s))
      << "the preview did not play: " << logText().toStdString();
  save(pictureOf(shown), QStringLiteral("studio-subtitles-e2e-playing.png"));
  click(kStudioSubtitlePlay);
  const QImage held = settledPicture(shown);
  ASSERT_FALSE(held.isNull());
  save(held, QStringLiteral("studio-subtitles-e2e-held.png"));
  EXPECT_NE(held.copy(kStudioSubtitlePosition), scrolled.copy(kStudioSubtitlePosition)) << "the position went back";

  // The track moved half a second later by its "+0.5s" (the edited track's row grows the panel,
  // so the workspace is scrolled to its end again), then saved into a copy of the video.
  click(kStudioSubtitleShiftLater);
  scrollToTheEnd();
  const QImage shifted = settledPicture(shown);
  save(shifted, QStringLiteral("studio-subtitles-e2e-shifted.png"));
  EXPECT_NE(shifted.copy(kStudioSubtitleTrackRow), held.copy(kStudioSubtitleTrackRow)) << "the row does not show the edit";
  click(kStudioSubtitleSave);
  QList<QPair<QString, QString>> rows;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        rows = studioJobRows(databasePath());
        return (rows.size() == 1 && rows[0].first == QStringLiteral("completed")) || host_.state() != QProcess::Running;
      },
      180s))
      << "no completed job: " << rows.size() << " " << (rows.isEmpty() ? std::string() : rows[0].first.toStdString()) << " "
      << logText().right(3000).toStdString();
  const QString output = rows[0].second;
  EXPECT_EQ(QFileInfo(output).absolutePath(), QFileInfo(outputDir).absoluteFilePath());
  ASSERT_TRUE(testing::runUntil([&] { return QFileInfo(output).size() > 0; }, 30s)) << output.toStdString();
  save(settledPicture(waitForWindow()), QStringLiteral("studio-subtitles-e2e-saved.png"));

  // The copy holds the one track, tagged as it was, with its cues half a second later; the picture
  // and sound are copied.
  EXPECT_EQ(studioSubtitleStreams(output), QStringList{QStringLiteral("subrip,eng")});
  EXPECT_EQ(testing::probedLayout(output).mid(1, 2), testing::probedLayout(clip).mid(1, 2));
  QProcess extract;
  extract.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                           QStringLiteral("-i"), output, QStringLiteral("-map"), QStringLiteral("0:s:0"),
                                           QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
  ASSERT_TRUE(extract.waitForFinished(30000));
  const QString track = QString::fromUtf8(extract.readAllStandardOutput());
  const QRegularExpressionMatch first =
      QRegularExpression(QStringLiteral("(\\d\\d):(\\d\\d):(\\d\\d),(\\d{3}) --> (\\d\\d):(\\d\\d):(\\d\\d),(\\d{3})\\s+First cue"))
          .match(track);
  ASSERT_TRUE(first.hasMatch()) << track.toStdString();
  const auto msAt = [&](int group) {
    return ((first.captured(group).toInt() * 60 + first.captured(group + 1).toInt()) * 60 + first.captured(group + 2).toInt()) *
               1000 + first.captured(group + 3).toInt();
  };
  // Read from the container's start, as the track was muxed (the sound's encoder delay aside).
  EXPECT_NEAR(msAt(1), 1000, 50) << track.toStdString();
  EXPECT_NEAR(msAt(5), 2000, 50) << track.toStdString();
  EXPECT_TRUE(track.contains(QStringLiteral("Second cue"))) << track.toStdString();
  quitWithCtrlQ(waitForWindow());
}

}  // namespace
}  // namespace app::host
