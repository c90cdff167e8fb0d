#include "widgets/controls/frame_hold.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace app::core {
namespace {

using namespace std::chrono_literals;

// A child that remembers the value it painted and how often it painted.
class PaintProbe final : public QWidget {
 public:
  using QWidget::QWidget;
  void show(int value) {
    value_ = value;
    update();
  }
  int paints = 0;
  int painted = -1;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    painted = value_;
  }

 private:
  int value_ = 0;
};

class FrameHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    probe_ = new PaintProbe(window_.get());
    layout->addWidget(probe_);
    window_->resize(200, 120);
    window_->show();
    ASSERT_TRUE(until([&] { return probe_->paints > 0; }));
    settle();
    probe_->paints = 0;
  }

  // Runs the event loop for a while, long enough for any posted repaint to be painted.
  static void settle(std::chrono::milliseconds span = 60ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  static bool until(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  std::unique_ptr<QWidget> window_;
  PaintProbe* probe_ = nullptr;
};

// The changes made while held are painted once, in their last state, when the hold ends; a
// second hold keeps the window until it ends too.
TEST_F(FrameHoldTest, ChangesWhileHeldArePaintedOnceInTheirLastStateWhenEveryHoldEnds) {
  FrameHold outer(probe_, 60s);
  FrameHold inner(probe_, 60s);
  EXPECT_TRUE(outer.isHeld());
  probe_->show(1);
  settle();
  probe_->show(2);
  settle();
  EXPECT_EQ(probe_->paints, 0);

  inner.release();
  EXPECT_FALSE(inner.isHeld());
  settle();
  EXPECT_EQ(probe_->paints, 0);

  outer.release();
  ASSERT_TRUE(until([&] { return probe_->paints > 0; }));
  settle();
  EXPECT_EQ(probe_->paints, 1);
  EXPECT_EQ(probe_->painted, 2);

  // Released, the window paints as before.
  probe_->show(3);
  ASSERT_TRUE(until([&] { return probe_->painted == 3; }));
}

// A hold nobody releases ends at its limit; one with nothing to paint asks for no paint.
TEST_F(FrameHoldTest, AHoldEndsAtItsLimitAndOneWithNothingKeptPaintsNothing) {
  FrameHold forgotten(probe_, 30ms);
  probe_->show(4);
  ASSERT_TRUE(until([&] { return probe_->painted == 4; }));
  EXPECT_FALSE(forgotten.isHeld());
  EXPECT_EQ(probe_->paints, 1);

  probe_->paints = 0;
  {
    FrameHold idle(probe_, 60s);
    settle();
  }
  settle();
  EXPECT_EQ(probe_->paints, 0);
}

// A hidden window holds nothing; a window gone while held leaves a hold that ends quietly.
TEST_F(FrameHoldTest, AHiddenWindowIsNotHeldAndAWindowGoneMeanwhileEndsTheHoldQuietly) {
  window_->hide();
  EXPECT_FALSE(FrameHold(probe_, 60s).isHeld());
  EXPECT_FALSE(FrameHold(nullptr, 60s).isHeld());

  window_->show();
  FrameHold held(probe_, 60s);
  ASSERT_TRUE(held.isHeld());
  probe_->show(5);
  window_.reset();
  EXPECT_FALSE(held.isHeld());
  held.release();
  settle();

  // Moved, a hold is the new owner's to end.
  auto window = std::make_unique<QWidget>();
  window->show();
  FrameHold first(window.get(), 60s);
  FrameHold second(std::move(first));
  EXPECT_FALSE(first.isHeld());
  EXPECT_TRUE(second.isHeld());
  second = FrameHold();
  EXPECT_FALSE(second.isHeld());
}

}  // namespace
}  // namespace app::core
