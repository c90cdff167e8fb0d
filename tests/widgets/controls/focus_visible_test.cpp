// Keyboard focus visibility driven by real input under Xvfb (xdotool), and the ring widgets.

#include "widgets/controls/focus_visible.h"

#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <iostream>

namespace app::controls {
namespace {

using namespace std::chrono_literals;

// A rounded corner is stored in a QPainterPath as a CurveToElement, while a square outline has
// only moves and lines, so one such element settles the question. An empty path also gives false,
// so a caller must rule that out before it reads false as "square".
bool focusHasCurves(const QPainterPath& path) {
  for (int i = 0; i < path.elementCount(); ++i) {
    if (path.elementAt(i).type == QPainterPath::CurveToElement) return true;
  }
  return false;
}

// True only if xdotool started, ended within 30 s and exited normally with code 0. The wait blocks
// without running this thread's event loop, so the input it causes is handled later, when the test
// runs the loop through runUntil or runFor.
bool focusXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Counts key repeats that reach the application.
class FocusRepeatCounter final : public QObject {
 public:
  int repeats = 0;

 protected:
  // Installed on qApp, this sees a key event at each object it is delivered to, so one repeat can
  // count more than once; the total is good for zero or not zero. The base call returns false, so
  // the event still reaches its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->isAutoRepeat()) ++repeats;
    return QObject::eventFilter(watched, event);
  }
};

// Each test starts with an active window, first_ focused and the keyboard flag off. FocusVisible
// is one instance for the whole process, so a value set in one test would otherwise carry over
// into the next.
class FocusVisibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::pelmor));
    window_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window_.get());
    // The bottom margin of 200 in a window 400 high keeps everything below y = 200 free of
    // buttons, which clickEmptyArea relies on.
    column->setContentsMargins(60, 60, 60, 200);
    first_ = new QPushButton(QStringLiteral("First"), window_.get());
    second_ = new QPushButton(QStringLiteral("Second"), window_.get());
    second_->setProperty("kind", QStringLiteral("filled"));
    column->addWidget(first_);
    column->addWidget(second_);
    column->addStretch();
    window_->setGeometry(100, 100, 500, 400);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(testing::runUntil([this] { return window_->isActiveWindow(); }, 10s));
    // xdotool key sends to whichever window has the X input focus, so that focus must be here
    // before a test presses a key.
    ASSERT_TRUE(focusXdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window_->winId())}));
    first_->setFocus();
    // Set after the focus change, so that nothing setFocus does to the flag can survive into the
    // test.
    FocusVisible::instance().setKeyboard(false);
    testing::runFor(50ms);
  }

  // A window without an overlay counts as showing no ring, the same as an overlay whose rect is
  // empty.
  bool ringShown() {
    FocusRingOverlay* overlay = FocusRingOverlay::of(window_.get());
    return overlay != nullptr && overlay->ringRect().has_value();
  }

  // Flag and overlay must agree within 3 s. Polling is needed because real input arrives through
  // the X server some time after xdotool has returned.
  bool settleOn(bool expected) {
    return testing::runUntil([&] { return FocusVisible::instance().value() == expected && ringShown() == expected; }, 3s);
  }

  void clickEmptyArea() {
    // The point lies in the free bottom margin, as 330 is between 200 and 400. xdotool works in
    // screen coordinates, hence the mapping.
    const QPoint spot = window_->mapToGlobal(QPoint(250, 330));
    ASSERT_TRUE(focusXdotool({QStringLiteral("mousemove"), QString::number(spot.x()),
                              QString::number(spot.y())}));
    ASSERT_TRUE(focusXdotool({QStringLiteral("click"), QStringLiteral("1")}));
  }

  std::unique_ptr<QWidget> window_;
  QPushButton* first_ = nullptr;
  QPushButton* second_ = nullptr;
};

TEST_F(FocusVisibleTest, TabShowsTheRingAndAClickHidesIt) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "./dev installs xdotool";
  EXPECT_FALSE(ringShown());
  // Focus starts on first_, so a single Tab must land on second_.
  ASSERT_TRUE(focusXdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
  ASSERT_TRUE(settleOn(true));
  EXPECT_TRUE(second_->hasFocus());
  // The ring is drawn 2 px outside the control: its rect is the control's.
  EXPECT_EQ(FocusRingOverlay::of(window_.get())->ringRect()->toRect(),
            QRect(second_->mapTo(window_.get(), QPoint(0, 0)), second_->size()));

  clickEmptyArea();
  EXPECT_TRUE(settleOn(false));
  // Down is no Tab, yet an ordinary key press is enough to bring the ring back.
  ASSERT_TRUE(focusXdotool({QStringLiteral("key"), QStringLiteral("Down")}));
  EXPECT_TRUE(settleOn(true));
}

TEST_F(FocusVisibleTest, TheRingFollowsAControlThatAMovingRowCarries) {
  // A row that a layout moves while the control keeps its place inside it: the control itself
  // hears of no move.
  auto* row = new QWidget(window_.get());
  // The row is never added to the column, so the layout does not fight the moves below. The button
  // starts at (60 + 20, 250 + 10) = (80, 260) in the window.
  row->setGeometry(60, 250, 300, 60);
  auto* carried = new QPushButton(QStringLiteral("Carried"), row);
  carried->setGeometry(20, 10, 120, 32);
  row->show();
  FocusVisible::instance().setKeyboard(true);
  carried->setFocus(Qt::TabFocusReason);
  const auto ringAroundCarried = [&] {
    const FocusRingOverlay* overlay = FocusRingOverlay::of(window_.get());
    // Worked out afresh at each poll, since the position in the window changes with the row while
    // carried->pos() stays (20, 10). The 4 px margin checks that the overlay also covers the space
    // around the control where the ring is drawn.
    const QRect edge(carried->mapTo(window_.get(), QPoint(0, 0)), carried->size());
    return overlay != nullptr && overlay->isVisible() && overlay->ringRect() && overlay->ringRect()->toRect() == edge &&
           overlay->geometry().contains(edge.adjusted(-4, -4, 4, 4));
  };
  ASSERT_TRUE(testing::runUntil(ringAroundCarried, 3s));
  // The first step moves the row only vertically, putting the button at (80, 130); the second only
  // horizontally, to (180, 130). Each direction is thus checked alone.
  for (const QPoint to : {QPoint(60, 120), QPoint(160, 120)}) {
    row->move(to);
    EXPECT_TRUE(testing::runUntil(ringAroundCarried, 3s))
        << "the overlay stayed at " << FocusRingOverlay::of(window_.get())->geometry().x() << ","
        << FocusRingOverlay::of(window_.get())->geometry().y() << " with the row at " << to.x() << "," << to.y();
  }
  FocusVisible::instance().setKeyboard(false);
}

TEST_F(FocusVisibleTest, ModifiersShortcutsAndHeldKeyRepeatsDoNotShowTheRing) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "./dev installs xdotool";
  // The list covers bare modifiers and also combinations with an ordinary key: even Tab must not
  // show the ring while Ctrl is down.
  for (const char* keys : {"shift", "ctrl", "alt", "super", "Caps_Lock", "ctrl+c", "ctrl+Tab", "alt+f"}) {
    ASSERT_TRUE(focusXdotool({QStringLiteral("key"), QString::fromLatin1(keys)}));
    // Something that must not happen cannot be polled for, so the test gives the event a fixed
    // time to arrive and then looks.
    testing::runFor(80ms);
    EXPECT_FALSE(FocusVisible::instance().value()) << keys;
    EXPECT_FALSE(ringShown()) << keys;
  }
  // Caps Lock went on above; put it back.
  ASSERT_TRUE(focusXdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}));

  FocusRepeatCounter counter;
  qApp->installEventFilter(&counter);
  // Only keydown is sent, so x stays down through the click below until the keyup.
  ASSERT_TRUE(focusXdotool({QStringLiteral("keydown"), QStringLiteral("x")}));
  EXPECT_TRUE(settleOn(true)) << "a new key press shows the ring";
  clickEmptyArea();
  ASSERT_TRUE(settleOn(false));
  // The key is still held: the server repeats it, and the repeats change nothing.
  testing::runFor(1200ms);
  EXPECT_FALSE(FocusVisible::instance().value());
  ASSERT_TRUE(focusXdotool({QStringLiteral("keyup"), QStringLiteral("x")}));
  qApp->removeEventFilter(&counter);
  // Without repeats the check above covers only a silently held key, so the run says so instead of
  // failing.
  if (counter.repeats == 0) std::cerr << "note: the X server sent no key repeats\n";
}

TEST_F(FocusVisibleTest, RingWidgetsFollowTheirControlAndTheFocusedSegment) {
  KeyboardFocusRing ring(first_, KeyboardFocusRingOptions{4, 3});
  EXPECT_EQ(ring.objectName(), QStringLiteral("keyboard_focus_ring"));
  FocusVisible::instance().setKeyboard(true);
  first_->setFocus();
  ASSERT_TRUE(testing::runUntil([&] { return ring.isVisible(); }, 2s));
  // With these options the ring reaches 3 px beyond the control on each side.
  EXPECT_EQ(ring.geometry(), first_->geometry().adjusted(-3, -3, 3, 3));
  // The window's own overlay leaves this control to its ring.
  EXPECT_FALSE(ringShown());
  // A replaced control is followed.
  ring.setTarget(second_);
  second_->setFocus();
  ASSERT_TRUE(testing::runUntil([&] { return ring.isVisible() && ring.geometry() == second_->geometry().adjusted(-3, -3, 3, 3); }, 2s));
  FocusVisible::instance().setKeyboard(false);
  EXPECT_TRUE(testing::runUntil([&] { return !ring.isVisible(); }, 2s));

  RailFocusRing rail(first_, 8);
  EXPECT_EQ(rail.objectName(), QStringLiteral("rail_focus_ring"));

  auto* segments = new SegmentedButton(window_.get());
  segments->addSegment(QStringLiteral("A"));
  segments->addSegment(QStringLiteral("B"));
  segments->addSegment(QStringLiteral("C"));
  window_->layout()->addWidget(segments);
  testing::runFor(50ms);
  FocusVisible::instance().setKeyboard(true);
  // Segment 1 of three has a neighbour on both sides, so it has no outer corner to round.
  segments->segment(1)->setFocus();
  testing::runFor(50ms);
  // A middle segment's outline is square; the first one is rounded on its outer side only.
  const QPainterPath middle = segments->ring()->outlinePath();
  ASSERT_FALSE(middle.isEmpty());
  EXPECT_FALSE(focusHasCurves(middle));
  segments->segment(0)->setFocus();
  testing::runFor(50ms);
  const QPainterPath first = segments->ring()->outlinePath();
  EXPECT_TRUE(focusHasCurves(first));
  EXPECT_FALSE(ringShown()) << "segments are outlined by their group";
  FocusVisible::instance().setKeyboard(false);
  // Read with no event loop run in between, so the outline must empty as soon as the flag goes
  // off.
  EXPECT_TRUE(segments->ring()->outlinePath().isEmpty());
}

// Rows build their ring before they are put in a layout: the ring must follow the row into its
// parent instead of staying a parentless widget that shows as a window of its own.
TEST_F(FocusVisibleTest, ARingMadeBeforeItsControlHasAParentFollowsItIntoTheWindow) {
  auto* late = new QPushButton(QStringLiteral("Late"));
  auto* ring = new KeyboardFocusRing(late, KeyboardFocusRingOptions{4, 3});
  ASSERT_EQ(ring->parentWidget(), nullptr);
  // Adding the button to the layout makes it a child of window_; the ring, still parentless, has
  // to notice that and move along.
  window_->layout()->addWidget(late);
  late->show();
  FocusVisible::instance().setKeyboard(true);
  late->setFocus();
  ASSERT_TRUE(testing::runUntil([&] { return ring->isVisible(); }, 2s));
  EXPECT_EQ(ring->parentWidget(), window_.get());
  EXPECT_FALSE(ring->isWindow());
  EXPECT_EQ(ring->geometry(), late->geometry().adjusted(-3, -3, 3, 3));
  FocusVisible::instance().setKeyboard(false);
  EXPECT_TRUE(testing::runUntil([&] { return !ring->isVisible(); }, 2s));
}

}  // namespace
}  // namespace app::controls
