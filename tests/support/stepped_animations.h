#pragma once

// Drives every Qt animation of the process by a clock the test moves, so a test can look at an
// animation part of the way through without depending on how fast the machine is.

#include <QtCore/QAbstractAnimation>
#include <QtCore/QCoreApplication>

namespace app::testing {

class SteppedAnimations final : public QAnimationDriver {
 public:
  SteppedAnimations() { install(); }
  ~SteppedAnimations() override { uninstall(); }
  Q_DISABLE_COPY_MOVE(SteppedAnimations)

  // Moves the clock on by `ms`, advances the running animations and lets the layouts settle.
  void step(qint64 ms) {
    // Animations started since the last step join the clock first.
    QCoreApplication::processEvents();
    now_ += ms;
    advance();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // Since the driver last started, as Qt asks.
  qint64 elapsed() const override { return now_ - startedAt_; }

 protected:
  void start() override {
    startedAt_ = now_;
    QAnimationDriver::start();
  }

 private:
  qint64 now_ = 0;
  qint64 startedAt_ = 0;
};

}  // namespace app::testing
