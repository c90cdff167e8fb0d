/*
 * Checks how the main window's geometry is worked out, stored and brought back. The first two
 * tests call pure functions on rectangles and need no window. The others go through the fixture's
 * start(), which attaches a new window to the static WindowService and initializes it from a
 * shared preference store. Since that store outlives the window and the service state, calling
 * start() twice acts as a restart, and the scripted disk behind it counts the writes.
 */
#include "widgets/desktop/window_service.h"

#include "core/desktop/desktop_session.h"
#include "core/desktop/host_channel.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using settings::testing::finish;
using settings::testing::openStore;

TEST(WindowGeometryTest, RestoredStateOfStoredFigures) {
  const QRectF laptop(0, 25, 1440, 900);
  const QRectF wide(0, 0, 1920, 1080);
  const QRectF small(0, 0, 1000, 700);
  // Centring on the laptop area gives x = (1440 - 1200) / 2 = 120 and y = 25 + (900 - 800) / 2 =
  // 75. A width of 3000 is cut to 0.9 * 1920 = 1728. The position (-90, 950) is accepted but moved
  // to x = 0 and y = 1080 - 800 = 280, so that the whole window fits. A rejected position falls
  // back to the centre, here (360, 140).
  const struct {
    const char* name;
    QRectF workArea;
    double width, height;
    std::optional<double> x, y;
    RestoredWindowState expected;
  } cases[] = {
      {"first start is centred", laptop, 1200, 800, std::nullopt, std::nullopt, {{1200, 800}, {120, 75}, false}},
      {"too wide is cut to 90 %", wide, 3000, 800, 10, 10, {{1728, 800}, {10, 10}, false}},
      {"a small screen fixes the size", small, 300, 5000, 0, 0, {{1000, 700}, {0, 0}, false}},
      {"x at right - 100 is rejected", wide, 1200, 800, 1820, 10, {{1200, 800}, {360, 140}, false}},
      {"within the tolerance, then clamped", wide, 1200, 800, -90, 950, {{1200, 800}, {0, 280}, false}},
      {"one coordinate alone is no position", wide, 1200, 800, 5, std::nullopt, {{1200, 800}, {360, 140}, false}},
  };
  for (const auto& c : cases) {
    // The function takes height before width, the reverse of the table's columns.
    EXPECT_EQ(WindowService::restoreWindowState(false, c.x, c.y, c.workArea, c.height, c.width), c.expected) << c.name;
  }
  EXPECT_TRUE(WindowService::restoreWindowState(true, {}, {}, wide, 800, 1200).maximized);

  // The visible rectangle comes first, then the full screen size, then a fixed 1280 x 800. An
  // empty rectangle counts as none, as the second line shows.
  EXPECT_EQ(WindowService::workAreaOf(std::nullopt, std::nullopt), QRectF(0, 0, 1280, 800));
  EXPECT_EQ(WindowService::workAreaOf(QRectF(0, 0, 0, 0), QSizeF(1600, 900)), QRectF(0, 0, 1600, 900));
  EXPECT_EQ(WindowService::workAreaOf(QRectF(10, 20, 100, 200), QSizeF(1600, 900)), QRectF(10, 20, 100, 200));
}

TEST(WindowGeometryTest, FloatingCaptureWindowPlacement) {
  const QRectF visible(0, 25, 1440, 875);
  // The window is 300 x 420 and keeps 24 from the edges: 1440 - 300 - 24 = 1116 and 900 - 420 - 24
  // = 456.
  EXPECT_EQ(WindowGeometryService::bottomRightPosition(visible), QPointF(1116, 456));
  // A width of 340 leaves 40 beside the window, too little for a margin of 24 on both sides; the
  // result of 20 splits it evenly.
  EXPECT_EQ(WindowGeometryService::clampPosition({5000, 0}, QRectF(0, 0, 340, 900)).x(), 20);
  EXPECT_EQ(WindowGeometryService::visibleRect({1920, 1080}, std::nullopt, std::nullopt), QRectF(0, 0, 1920, 1080));

  const QRectF left(0, 0, 1000, 800);
  const QRectF right(1000, 0, 1000, 800);
  // The window's centre (1155, 310) lies on the right display, which decides the choice although
  // the left one is the fallback.
  EXPECT_EQ(WindowGeometryService::chooseDisplayForWindow({left, right}, left, QRectF(1005, 100, 300, 420)), right);
  // Centre outside both: the larger overlap wins; no overlap at all: the fallback.
  EXPECT_EQ(WindowGeometryService::chooseDisplayForWindow({left, right}, left, QRectF(1800, 700, 300, 420)), right);
  EXPECT_EQ(WindowGeometryService::chooseDisplayForWindow({left, right}, left, QRectF(5000, 5000, 300, 420)), left);
  EXPECT_EQ(WindowGeometryService::chooseDisplayForWindow({}, right, QRectF(0, 0, 1, 1)), right);

  const QRectF screen(0, 0, 1600, 1000);
  // The bottom right spot on this screen: 1600 - 324 and 1000 - 444. The first obstacle below ends
  // at x = 976 + 300 = 1276, just where the window begins. The second has its top at 500, so the
  // free place above it is 500 - 420 - 12 = 68, with a gap of 12.
  const QPointF wanted(1276, 556);
  // Touching edges are no overlap; an obstacle off the screen is ignored.
  EXPECT_EQ(WindowGeometryService::avoidOverlaps({QRectF(976, 556, 300, 100), QRectF(3000, 0, 100, 100)}, wanted, screen), wanted);
  // Covered from below-left: the first free candidate, above the obstacle.
  EXPECT_EQ(WindowGeometryService::avoidOverlaps({QRectF(1200, 500, 400, 500)}, wanted, screen), QPointF(1276, 68));
  // Covering everything: no candidate does better than staying.
  EXPECT_EQ(WindowGeometryService::avoidOverlaps({screen}, wanted, screen), wanted);
}

class WindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    disk_ = std::make_shared<settings::testing::ScriptedDisk>();
    preferences_ = openStore(dir_.filePath(QStringLiteral("preferences.json")), disk_);
  }
  void TearDown() override { WindowService::reset(); }

  // A fresh main window, as a new start of the process would have.
  std::unique_ptr<QMainWindow> start(bool hidden) {
    // The caller owns the window while the service gets a plain pointer, so the result has to be
    // kept for as long as the service is used.
    auto window = std::make_unique<QMainWindow>();
    WindowService::attach(window.get(), preferences_, &lifecycle_);
    testing::awaitTask(WindowService::initialize(hidden));
    return window;
  }

  QRect work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  testing::TempDir dir_;
  std::shared_ptr<settings::testing::ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  desktop::MethodChannel lifecycle_{QStringLiteral("com.tarnu.app/app_lifecycle")};
};

TEST_F(WindowServiceTest, GeometryOutlivesARestartAndBadFiguresFallBackToTheDefaults) {
  int placed = 0;
  // The handler must be in place before start(), because the message is sent while the window is
  // being initialized.
  lifecycle_.setHostHandler([&placed](const QString& method, const QVariant&, const desktop::MethodResult& result) {
    if (method == QLatin1String("windowPlaced")) ++placed;
    result(desktop::MethodReply::success());
  });
  // Mistyped and far off-screen figures.
  finish(preferences_->setString(QStringLiteral("window_width"), QStringLiteral("wide")));
  finish(preferences_->setDouble(QStringLiteral("window_x"), 90000));
  finish(preferences_->setDouble(QStringLiteral("window_y"), 10));
  auto first = start(false);
  EXPECT_EQ(placed, 1);
  ASSERT_TRUE(testing::runUntil([&] { return first->isVisible(); }, 5s));
  // The stored text is no usable width, so the default of 1200 applies.
  EXPECT_EQ(first->size(), QSize(1200, 800));
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Tarnu"));
  EXPECT_EQ(first->minimumSize(), QSize(1024, 720));

  first->resize(1100, 760);
  first->move(work().left() + 40, work().top() + 30);
  // The window manager carries out a move some time after the request. Saving earlier could store
  // the old position.
  ASSERT_TRUE(testing::runUntil([&] { return first->pos() == QPoint(work().left() + 40, work().top() + 30); }, 5s));
  finish(WindowService::saveWindowState());
  first.reset();
  // Drops the service's state as well as the window, so that only the preferences can carry the
  // figures over.
  WindowService::reset();

  auto second = start(false);
  ASSERT_TRUE(testing::runUntil([&] { return second->isVisible(); }, 5s));
  EXPECT_EQ(second->size(), QSize(1100, 760));
  EXPECT_TRUE(testing::runUntil([&] { return second->pos() == QPoint(work().left() + 40, work().top() + 30); }, 5s))
      << second->pos().x() << "," << second->pos().y();
}

TEST_F(WindowServiceTest, ABackgroundStartStaysHiddenAndMaximizesAtTheFirstShow) {
  finish(preferences_->setBool(QStringLiteral("window_maximized"), true));
  auto window = start(true);
  testing::runFor(200ms);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isMaximized());
  EXPECT_TRUE(WindowService::pendingMaximize());
  // The window is not maximized yet, but saving now must keep the stored true; the pending wish
  // counts, not the current state.
  finish(WindowService::saveWindowState());
  EXPECT_EQ(preferences_->getBool(QStringLiteral("window_maximized")).dataOrThrow(), true);

  finish(WindowService::show());
  ASSERT_TRUE(testing::runUntil([&] { return window->isVisible() && window->isMaximized(); }, 5s));
  EXPECT_FALSE(WindowService::pendingMaximize());

  // Toggle hides a visible window and brings it back.
  finish(WindowService::toggle());
  EXPECT_FALSE(window->isVisible());
  finish(WindowService::toggle());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowServiceTest, DebouncedSavesCollapseAndABlockerCancelsThem) {
  auto window = start(false);
  // The start may have written something itself, so later counts are relative to this one.
  const int before = disk_->writes();
  for (int i = 0; i < 5; ++i) {
    WindowService::saveWindowStateDebounced();
    testing::runFor(50ms);
  }
  ASSERT_TRUE(testing::runUntil([&] { return disk_->writes() >= before + 5; }, 5s));
  testing::runFor(700ms);
  // One save: five keys.
  EXPECT_EQ(disk_->writes(), before + 5);

  bool blocked = false;
  // Only the addresses of owner and other matter: they identify who installed the hooks, and the
  // values are never read.
  int owner = 0;
  WindowService::installHooks(&owner, [&blocked] { return blocked; }, {});
  WindowService::saveWindowStateDebounced();
  // The blocker turns true only after the request, so its answer at the moment the delayed save
  // falls due is what counts.
  blocked = true;
  testing::runFor(700ms);
  EXPECT_EQ(disk_->writes(), before + 5);
  // A throwing blocker blocks too.
  WindowService::installHooks(&owner, []() -> bool { throw std::runtime_error("broken"); }, {});
  finish(WindowService::saveWindowState());
  EXPECT_EQ(disk_->writes(), before + 5);
  int other = 0;
  // Clearing under a different owner must leave the installed hooks alone, so the save below is
  // still blocked.
  WindowService::clearHooks(&other);
  finish(WindowService::saveWindowState());
  EXPECT_EQ(disk_->writes(), before + 5);
  WindowService::clearHooks(&owner);
  // Unblocked, a save writes only what changed since the last one: nothing, then the new size.
  finish(WindowService::saveWindowState());
  EXPECT_EQ(disk_->writes(), before + 5);
  const QSize grown = window->size() + QSize(40, 30);
  window->resize(grown);
  ASSERT_TRUE(testing::runUntil([&] { return window->size() == grown; }, 5s));
  finish(WindowService::saveWindowState());
  // Width and height both changed while the position and the maximized state did not, which makes
  // two more writes: 5 + 2 = 7.
  EXPECT_EQ(disk_->writes(), before + 7);
}

}  // namespace
}  // namespace app::desktop
