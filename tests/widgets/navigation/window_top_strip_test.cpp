/*
 * Tests the strip along a window's top edge at three levels: the route observer and root surface
 * alone, the choice of who draws the title bar as a plain function, and the strip inside a shown
 * window. The shared fixture builds a new window and strip on each show() call, and that window
 * owns the strip. Desktop tests add a running window manager, send pointer input through the
 * xdotool program, and poll with runUntil until the window reacts. Input arrives from another
 * process, so the event loop has to run between sending it and checking its effect.
 */
#include "widgets/navigation/window_top_strip.h"

#include "core/config/brand_config.h"
#include "core/desktop/desktop_session.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/navigation/native_caption_surface.h"
#include "widgets/navigation/nav_rail_palette.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// True only if xdotool ended by itself within 30 seconds with exit code 0; a program that cannot
// be started also gives false. The call blocks without running the event loop, so the window
// handles the input only once the caller runs the loop again.
bool stripXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(NativeCaptionSurfaceObserverTest, KeepsTheRouteStackAndItsRoot) {
  int switches = 0;
  NativeCaptionSurfaceObserver observer([&switches](bool) { ++switches; });
  observer.didPush(QStringLiteral("shell"));
  observer.didPush(QStringLiteral("settings"));
  observer.didPush(QStringLiteral("shell"));  // already open: moves to the top
  EXPECT_EQ(observer.routes(), (std::vector<QString>{QStringLiteral("settings"), QStringLiteral("shell")}));
  // The root is the first route pushed, not the bottom of the stack: "settings" is at the bottom
  // now, yet "shell" keeps the role.
  EXPECT_EQ(observer.rootRoute(), QStringLiteral("shell"));
  // The new name takes the old one's position, and because "shell" was the root, the root role
  // passes to "update_gate" as well.
  observer.didReplace(QStringLiteral("update_gate"), QStringLiteral("shell"));
  EXPECT_EQ(observer.rootRoute(), QStringLiteral("update_gate"));
  EXPECT_EQ(observer.routes(), (std::vector<QString>{QStringLiteral("settings"), QStringLiteral("update_gate")}));
  // With no old route to replace, the new one lands on top of the stack.
  observer.didReplace(QStringLiteral("dialog"), std::nullopt);
  EXPECT_EQ(observer.routes().back(), QStringLiteral("dialog"));
  // The root is popped from under "dialog". No route that is still open inherits the role, so the
  // root becomes empty.
  observer.didPop(QStringLiteral("update_gate"));
  EXPECT_FALSE(observer.rootRoute().has_value());
  observer.setShellSurfaceExposed(false);
  EXPECT_FALSE(observer.shellSurfaceExposed());
  // There is no native caption surface on this desktop: nothing is ever switched.
  EXPECT_EQ(switches, 0);
  EXPECT_FALSE(observer.applied());
}

TEST(NativeCaptionSurfaceObserverTest, RootSurfacesReportWhetherTheShellIsExposed) {
  // Declared before the surface that reports to it, so it is destroyed after that surface.
  NativeCaptionSurfaceObserver observer;
  NativeCaptionRootSurface setup(&observer, false, new QWidget);
  setup.show();
  // Showing the widget is not enough: the observer follows the exposed flag, which started as
  // false.
  EXPECT_FALSE(observer.shellSurfaceExposed());
  setup.setExposed(true);
  EXPECT_TRUE(observer.shellSurfaceExposed());
}

class WindowTopStripTest : public ::testing::Test {
 protected:
  // Every test starts from Tarnu's light theme, whatever brand it later passes to show().
  void SetUp() override { theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu)); }
  void TearDown() override {
    // The window goes first, so resetting the direction does not lay it out again. The direction
    // is application-wide and would otherwise carry over into the next test.
    window_.reset();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    app::testing::runFor(20ms);
  }

  // A frameless window by default: the strip shows its own controls whether a manager runs or not.
  WindowTopStrip* show(Brand brand, int width, bool slot = true, bool frameless = true) {
    // Replacing the window also deletes the strip of an earlier show(), so pointers to that strip
    // or its children must not be used after a second call.
    window_ = std::make_unique<QWidget>();
    // Set before the window is shown, because Qt hides a visible window when its flags change.
    window_->setWindowFlag(Qt::FramelessWindowHint, frameless);
    auto* box = new QVBoxLayout(window_.get());
    box->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout hands it to the window, which deletes it.
    strip_ = new WindowTopStrip(brand, [this] { ++brandTaps_; }, slot);
    box->addWidget(strip_);
    box->addStretch(1);
    window_->resize(width, 700);
    window_->show();
    // These checks are EXPECT because gtest's ASSERT macros only compile in functions that return
    // void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Being exposed does not prove that the requested size has arrived. The width is awaited
    // separately, then a short run of the loop lets the layout settle.
    EXPECT_TRUE(app::testing::runUntil([this, width] { return window_->width() == width; }, 3s));
    app::testing::runFor(60ms);
    return strip_;
  }

  std::unique_ptr<QWidget> window_;
  // Borrowed from window_; valid until the next show() or TearDown.
  WindowTopStrip* strip_ = nullptr;
  int brandTaps_ = 0;
};

TEST_F(WindowTopStripTest, TheBrandSlotFollowsTheRailWidthAndDorvickShowsItsBlockOnlyWhenWide) {
  // 1119 is one pixel below the width where the slot grows: 72 wide here, 240 at 1120.
  show(Brand::dorvick, 1119);
  EXPECT_EQ(strip_->height(), 40);
  EXPECT_EQ(strip_->brandSlot()->width(), 72);
  EXPECT_FALSE(strip_->stripBrand()->isVisible());
  window_->resize(1120, 700);
  ASSERT_TRUE(app::testing::runUntil([this] { return strip_->brandSlot()->width() == 240; }, 3s));
  EXPECT_TRUE(strip_->stripBrand()->isVisible());
  EXPECT_EQ(strip_->dragRegion()->geometry().left(), 240);
  QTest::mouseClick(strip_->stripBrand(), Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(brandTaps_, 1);

  // Pelmor has the slot without a block; Tarnu has no slot at all.
  show(Brand::pelmor, 1300);
  // Null here, unlike Dorvick's block in a narrow window, which exists but is hidden. Code that
  // uses stripBrand() has to allow for both.
  EXPECT_EQ(strip_->stripBrand(), nullptr);
  EXPECT_EQ(strip_->brandSlot()->width(), 240);
  show(Brand::tarnu, 1300, false);
  EXPECT_FALSE(strip_->brandSlot()->isVisible());
  // The drag area runs up to the window's three controls at the end.
  EXPECT_EQ(strip_->dragRegion()->geometry(), strip_->rect().adjusted(0, 0, -3 * kWindowControlWidth, 0));
  // QRect::right() is left + width - 1, so a control flush with the end has its right edge at
  // width - 1.
  EXPECT_EQ(strip_->closeButton()->geometry().right(), strip_->width() - 1);
}

TEST_F(WindowTopStripTest, RightToLeftMovesTheSlotToTheRightEndAndTheControlsAndMessagesButtonToTheLeft) {
  for (const bool rtl : {false, true}) {
    // Set before show(), so the window is built in the direction under test.
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    show(Brand::dorvick, 1200);
    auto* messages = new QPushButton(QStringLiteral("Messages"));
    strip_->setMessagesButton(messages);
    // The new button gets its geometry from a layout pass, which needs the event loop.
    app::testing::runFor(20ms);
    const QRect slot = strip_->brandSlot()->geometry();
    const QRect button = messages->geometry();
    const int controls = 3 * kWindowControlWidth;
    if (rtl) {
      EXPECT_EQ(slot.right(), strip_->width() - 1);
      EXPECT_EQ(strip_->closeButton()->geometry().left(), 0);
      // The order is mirrored too: close sits at the outer left edge and minimize is innermost.
      // Its last column is controls - 1, so the drag area begins at controls.
      EXPECT_EQ(strip_->minimizeButton()->geometry().right(), controls - 1);
      EXPECT_EQ(strip_->dragRegion()->geometry().left(), controls);
      EXPECT_EQ(button.left(), controls + 8);
      // The slot's rule faces the content: its left edge.
      const QImage shot = strip_->brandSlot()->grab().toImage();
      EXPECT_EQ(QColor(shot.pixel(0, 20)).rgb(), NavRailPalette::of(Brand::dorvick).rule.rgb());
    } else {
      EXPECT_EQ(slot.left(), 0);
      EXPECT_EQ(strip_->closeButton()->geometry().right(), strip_->width() - 1);
      // Both directions leave 8 free columns between the button and the controls. Here the first
      // control starts at width - controls, so the button's right edge must be at width - controls
      // - 9.
      EXPECT_EQ(strip_->width() - controls - 1 - button.right(), 8);
    }
    // One pixel of tolerance covers integer rounding: a 32 pixel button at top 4 has its centre at
    // (4 + 35) / 2 = 19, while half of the strip's 40 is 20.
    EXPECT_NEAR(button.center().y(), strip_->height() / 2, 1);
    for (QAbstractButton* control : {strip_->minimizeButton(), strip_->maximizeButton(), strip_->closeButton()}) {
      EXPECT_TRUE(control->isVisible());
      EXPECT_FALSE(control->accessibleName().isEmpty());
    }
  }
}

// Who draws the title bar, from what the desktop says.
TEST(WindowChromeTest, OnlyAManagerThatFramesTheWindowWithATitleBarCollapsesTheStrip) {
  struct Case {
    bool frameless;
    WindowManagerState state;
    WindowChrome expected;
  };
  // A frameless window gets its own controls whatever the manager reports. Otherwise a running
  // manager is assumed to draw a title bar until a measured frame top says otherwise; 1 is too
  // small to count and 24 is enough.
  const Case cases[] = {
      {false, {false, std::nullopt}, WindowChrome::ownControls},
      {false, {true, std::nullopt}, WindowChrome::managerTitleBar},  // not framed yet
      {false, {true, 24}, WindowChrome::managerTitleBar},
      {false, {true, 1}, WindowChrome::ownControls},                 // a border, no title bar
      {false, {true, 0}, WindowChrome::ownControls},
      {true, {true, 24}, WindowChrome::ownControls},
      {true, {false, std::nullopt}, WindowChrome::ownControls},
  };
  for (const Case& c : cases) {
    // An unmeasured frame top prints as -1, which keeps it apart from a measured 0.
    EXPECT_EQ(windowChromeFor(c.frameless, c.state), c.expected)
        << c.frameless << " " << c.state.running << " " << c.state.frameTop.value_or(-1);
  }
}

// Adds a running window manager to the fixture. Each test asks for it again, since one of them
// stops the manager. A fatal failure in SetUp makes gtest skip the test body.
class WindowTopStripDesktopTest : public WindowTopStripTest {
 protected:
  void SetUp() override {
    WindowTopStripTest::SetUp();
    ASSERT_TRUE(desktop_session::ensureWindowManager());
  }
};

TEST_F(WindowTopStripDesktopTest, DraggingTheStripMovesTheWindowAndDoubleClicksMaximizeAndRestore) {
  show(Brand::tarnu, 900, false);
  window_->move(120, 120);
  ASSERT_TRUE(app::testing::runUntil([this] { return window_->windowHandle()->isExposed(); }, 5s));
  app::testing::runFor(300ms);
  const QPoint before = window_->frameGeometry().topLeft();
  const QPoint grip = strip_->dragRegion()->mapToGlobal(QPoint(300, 20));
  ASSERT_TRUE(stripXdotool({QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y())}));
  ASSERT_TRUE(stripXdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  // Ten small moves with the loop running in between let the application see the press and then
  // the motion. They add up to (150, 80), a distance of 230, of which the check asks for more than
  // 100.
  for (int step = 1; step <= 10; ++step) {
    app::testing::runFor(30ms);
    ASSERT_TRUE(stripXdotool({QStringLiteral("mousemove"), QString::number(grip.x() + step * 15),
                              QString::number(grip.y() + step * 8)}));
  }
  app::testing::runFor(100ms);
  ASSERT_TRUE(stripXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  EXPECT_TRUE(app::testing::runUntil(
      [this, before] { return (window_->frameGeometry().topLeft() - before).manhattanLength() > 100; }, 5s))
      << "window stayed at " << window_->frameGeometry().x() << "," << window_->frameGeometry().y();

  // A double click maximizes; the clicks of one quick gesture toggle once.
  const QPoint spot = strip_->dragRegion()->mapToGlobal(QPoint(300, 20));
  ASSERT_TRUE(stripXdotool({QStringLiteral("mousemove"), QString::number(spot.x()), QString::number(spot.y())}));
  // Longer than Qt's default double-click interval of 400 ms, so the press that ended the drag
  // does not pair with the clicks that follow.
  app::testing::runFor(600ms);
  // Four clicks 60 ms apart could count as two double clicks, which would maximize and restore at
  // once.
  ASSERT_TRUE(stripXdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("4"),
                            QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}));
  EXPECT_TRUE(app::testing::runUntil([this] { return window_->isMaximized(); }, 5s));
  // Leaves time for a late second toggle to show up before the count is checked.
  app::testing::runFor(1200ms);
  EXPECT_EQ(strip_->toggleCount(), 1);
  EXPECT_TRUE(window_->isMaximized());
  EXPECT_TRUE(strip_->knownMaximized());

  // A second double click restores.
  const QPoint again = strip_->dragRegion()->mapToGlobal(QPoint(300, 20));
  // The position is mapped again because maximizing moved the strip on the screen.
  ASSERT_TRUE(stripXdotool({QStringLiteral("mousemove"), QString::number(again.x()), QString::number(again.y())}));
  ASSERT_TRUE(stripXdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                            QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}));
  EXPECT_TRUE(app::testing::runUntil([this] { return !window_->isMaximized(); }, 5s));
  EXPECT_EQ(strip_->toggleCount(), 2);
  EXPECT_FALSE(strip_->knownMaximized());
}


// Presses at a global position, moves by the given offset in ten steps and releases. It returns
// false at the first xdotool call that fails.
bool stripDrag(const QPoint& from, const QPoint& by) {
  if (!stripXdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())})) return false;
  if (!stripXdotool({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
  for (int step = 1; step <= 10; ++step) {
    app::testing::runFor(30ms);
    // Multiplying before dividing keeps the steps exact: for (150, 80), step 3 gives (45, 24) and
    // step 10 ends on the full offset.
    const QPoint at = from + by * step / 10;
    if (!stripXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())})) return false;
  }
  app::testing::runFor(100ms);
  return stripXdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Clicks the widget's centre as mapped at this moment, so the window must have stopped moving and
// be on screen.
bool stripClick(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return stripXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) &&
         stripXdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// Window id 0 grabs the whole screen, so the picture includes a manager's title bar. The result of
// save() is not checked: the picture is a record, not an assertion.
void stripScreenshot(const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  screen->grabWindow(0).save(QDir(app::testing::screenshotDirectory()).filePath(name + QStringLiteral(".png")));
}

// A decorated window under openbox has no strip; without a manager the strip shows the window's
// own controls and they move, resize, maximize, minimize and close it; a manager that starts
// again takes the title bar back.
TEST_F(WindowTopStripDesktopTest, TheStripCollapsesUnderTheManagersTitleBarAndWithoutAManagerItsControlsWork) {
  show(Brand::tarnu, 900, false, /*frameless=*/false);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("content"));
  window_->layout()->setSpacing(0);
  // Index 1 is right after the strip, ahead of the stretch that show() added. With the spacing at
  // 0, the content's top shows exactly how much height the strip takes.
  static_cast<QVBoxLayout*>(window_->layout())->insertWidget(1, content, 1);
  window_->move(200, 150);
  // Waits for the real frame, whose top lies above the client area. The chrome value alone would
  // not prove it, since managerTitleBar is also the answer before the window is framed.
  ASSERT_TRUE(app::testing::runUntil([this] { return window_->frameGeometry().top() < window_->geometry().top(); }, 5s));
  ASSERT_TRUE(app::testing::runUntil([this] { return strip_->chrome() == WindowChrome::managerTitleBar; }, 3s));
  app::testing::runFor(200ms);
  EXPECT_FALSE(strip_->isVisible());
  EXPECT_EQ(content->geometry().top(), 0) << "no empty band above the content";
  window_->setWindowTitle(QStringLiteral("Under openbox"));
  stripScreenshot(QStringLiteral("window-strip-openbox"));

  ASSERT_TRUE(desktop_session::stopWindowManager());
  ASSERT_TRUE(app::testing::runUntil([this] { return strip_->chrome() == WindowChrome::ownControls; }, 5s));
  ASSERT_TRUE(app::testing::runUntil([this] { return strip_->isVisible() && strip_->closeButton()->isVisible(); }, 3s));
  app::testing::runFor(200ms);
  EXPECT_EQ(content->geometry().top(), kWindowTopStripHeight);
  // x plus width is the column just past the button, so it equals the window's width without a -
  // 1.
  EXPECT_EQ(strip_->closeButton()->mapTo(window_.get(), QPoint(0, 0)).x() + kWindowControlWidth, window_->width());
  stripScreenshot(QStringLiteral("window-strip-no-manager"));

  // A drag on the strip moves the window.
  QPoint before = window_->pos();
  ASSERT_TRUE(stripDrag(strip_->dragRegion()->mapToGlobal(QPoint(200, 20)), QPoint(150, 80)));
  EXPECT_TRUE(app::testing::runUntil([&] { return (window_->pos() - before).manhattanLength() > 150; }, 5s))
      << "window stayed at " << window_->x() << "," << window_->y();

  // The bottom right corner resizes it.
  const QSize sizeBefore = window_->size();
  // Starts two pixels inside the corner and pulls by (60, 40); the check accepts 40 of the 60 in
  // width.
  ASSERT_TRUE(stripDrag(window_->mapToGlobal(QPoint(window_->width() - 2, window_->height() - 2)), QPoint(60, 40)));
  EXPECT_TRUE(app::testing::runUntil([&] { return window_->width() >= sizeBefore.width() + 40; }, 5s))
      << window_->width() << "x" << window_->height();

  // Maximize takes the screen's free area and restore gives the place back.
  const QRect normal = window_->geometry();
  stripScreenshot(QStringLiteral("window-strip-no-manager-resized"));
  ASSERT_TRUE(stripClick(strip_->maximizeButton()));
  // Read after the drag and resize, so normal above holds the changed geometry that restore has to
  // bring back.
  const QRect screen = window_->screen()->availableGeometry();
  EXPECT_TRUE(app::testing::runUntil([&] { return window_->geometry() == screen; }, 5s));
  EXPECT_EQ(strip_->maximizeButton()->accessibleName(), QStringLiteral("Restore"));
  // Waits out the double-click interval, so the next click counts as a new single click on the
  // button.
  app::testing::runFor(QApplication::doubleClickInterval() * 1ms + 100ms);
  ASSERT_TRUE(stripClick(strip_->maximizeButton()));
  EXPECT_TRUE(app::testing::runUntil([&] { return window_->geometry() == normal; }, 5s));
  EXPECT_EQ(strip_->maximizeButton()->accessibleName(), QStringLiteral("Maximize"));

  // Minimize withdraws the window (nobody could give an icon back); close closes it.
  ASSERT_TRUE(stripClick(strip_->minimizeButton()));
  EXPECT_TRUE(app::testing::runUntil([&] { return !window_->isVisible(); }, 5s));
  window_->show();
  // The click is aimed at a screen position, so the window must be back on screen first.
  ASSERT_TRUE(app::testing::runUntil([&] { return window_->windowHandle()->isExposed(); }, 5s));
  app::testing::runFor(200ms);
  ASSERT_TRUE(stripClick(strip_->closeButton()));
  // Closing only hides the window; window_ still owns it, so it can be shown again below.
  EXPECT_TRUE(app::testing::runUntil([&] { return !window_->isVisible(); }, 5s));

  // A manager that starts takes the title bar back.
  window_->show();
  ASSERT_TRUE(desktop_session::ensureWindowManager());
  // The longer limit covers the manager's start and its taking over a window that is already open.
  EXPECT_TRUE(app::testing::runUntil([this] { return strip_->chrome() == WindowChrome::managerTitleBar && !strip_->isVisible(); }, 10s));
}

}  // namespace
}  // namespace app::navigation
