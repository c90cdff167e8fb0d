#include "widgets/controls/frame_hold.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <utility>

namespace app::core {

// Installed on the held window, which owns it: it goes with the window.
class FrameHoldFilter final : public QObject {
 public:
  FrameHoldFilter(QWidget* window, std::chrono::milliseconds limit) : QObject(window), window_(window) {
    window->installEventFilter(this);
    QTimer::singleShot(limit, this, [this] { end(); });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    window_->removeEventFilter(this);
    // The repaint manager sends no new request while one it sent is unanswered: answer it now.
    if (kept_) QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    deleteLater();
  }
  bool ended() const { return ended_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (ended_ || watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    kept_ = true;
    return true;
  }

 private:
  QWidget* window_;
  bool kept_ = false;
  bool ended_ = false;
};

FrameHold::FrameHold(QWidget* widget, std::chrono::milliseconds limit) {
  QWidget* window = widget ? widget->window() : nullptr;
  // A window not on screen paints nothing to hold.
  if (window && window->isVisible()) filter_ = new FrameHoldFilter(window, limit);
}

FrameHold::~FrameHold() { release(); }

FrameHold::FrameHold(FrameHold&& other) noexcept : filter_(std::exchange(other.filter_, nullptr)) {}

FrameHold& FrameHold::operator=(FrameHold&& other) noexcept {
  if (this != &other) {
    release();
    filter_ = std::exchange(other.filter_, nullptr);
  }
  return *this;
}

void FrameHold::release() {
  if (filter_) filter_->end();
  filter_ = nullptr;
}

bool FrameHold::isHeld() const { return filter_ && !filter_->ended(); }

}  // namespace app::core
