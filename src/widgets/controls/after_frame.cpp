#include "widgets/controls/after_frame.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <memory>

namespace app::controls {

namespace {

class AfterFrameFilter final : public QObject {
 public:
  AfterFrameFilter(QWidget* window, std::function<void()> step) : QObject(window), window_(window), step_(std::move(step)) {
    window->installEventFilter(this);
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this] { finish(); });
    limit->start(500);
    window->update();
  }

  void finish() {
    if (done_) return;
    done_ = true;
    if (window_) window_->removeEventFilter(this);
    // Posted now, so it runs once the paint this request starts is over.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step_), Qt::QueuedConnection);
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && watched == window_ && event->type() == QEvent::UpdateRequest) finish();
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void()> step_;
  bool done_ = false;
};

void runAfterWindowFrame(QWidget* widget, std::function<void()> step) {
  QWidget* window = widget ? widget->window() : nullptr;
  if (!window || !window->isVisible()) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
    return;
  }
  new AfterFrameFilter(window, std::move(step));
}

}  // namespace

void scheduleAfterNextFrame(QWidget* widget, std::function<void()> step) {
  // The step usually touches the widget that asked; it never runs on one that is gone.
  runAfterWindowFrame(widget, [guard = QPointer<QWidget>(widget), hadWidget = widget != nullptr, step = std::move(step)] {
    if (hadWidget && !guard) return;
    step();
  });
}

QCoro::Task<void> afterNextFrame(QWidget* widget) {
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  // Completes even when the widget goes first: the awaiting caller must not wait forever.
  runAfterWindowFrame(widget, [promise] { promise->finish(); });
  co_await future;
}

}  // namespace app::controls

