#include "app/host/desktop/floating_capture_panel_plugin.h"

#include "app/host/desktop/x11_panel_hints.h"
#include "core/desktop/host_channel.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <chrono>

namespace app::desktop {

using desktop::MethodReply;

namespace {

// Without a compositor nothing is translucent, so the corners are cut by a window shape, which has
// to follow every resize.
class PanelCornerMask final : public QObject {
 public:
  explicit PanelCornerMask(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("panelCornerMask"));
    window->installEventFilter(this);
    apply();
  }

  void apply() {
    QPainterPath path;
    path.addRoundedRect(QRectF(window_->rect()), FloatingCapturePanelPlugin::kCornerRadius,
                        FloatingCapturePanelPlugin::kCornerRadius);
    window_->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Resize) apply();
    return false;
  }

 private:
  QWidget* window_;
};

// The window manager drops a window's wishes when it is hidden, so they are set again before every
// show, while the window is not mapped yet. A window manager still forgetting the previous mapping
// can erase them after that, so once the window is managed and shown they are asked for once more.
class PanelHintsKeeper final : public QObject {
 public:
  explicit PanelHintsKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("panelHintsKeeper"));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWindow* handle = window_->windowHandle();
    if (watched == window_ && event->type() == QEvent::Show && handle) {
      applyAllDesktopsAbove(handle->winId(), false);
      if (handle != watchedHandle_) {
        if (watchedHandle_) watchedHandle_->removeEventFilter(this);
        watchedHandle_ = handle;
        handle->installEventFilter(this);
      }
      askWhenExposed_ = true;
    } else if (watched == handle && handle && event->type() == QEvent::Expose && askWhenExposed_ && handle->isExposed()) {
      askWhenExposed_ = false;
      applyAllDesktopsAbove(handle->winId(), true);
    }
    return false;
  }

 private:
  QWidget* window_;
  QPointer<QWindow> watchedHandle_;
  bool askWhenExposed_ = false;
};

void applyPanelCorners(QWidget* window) {
  const QWindow* handle = window->windowHandle();
  const bool drawsAlpha = compositorRunning() && handle && handle->format().hasAlpha();
  auto* mask = window->findChild<PanelCornerMask*>(QStringLiteral("panelCornerMask"), Qt::FindDirectChildrenOnly);
  if (drawsAlpha) {
    delete mask;
    window->clearMask();
  } else if (mask) {
    mask->apply();
  } else {
    new PanelCornerMask(window);
  }
}

}  // namespace

FloatingCapturePanelPlugin::FloatingCapturePanelPlugin(QWidget* view, QObject* parent) : QObject(parent), view_(view) {}

QString FloatingCapturePanelPlugin::methodChannelName() {
  return desktop::channelPrefix() + QStringLiteral("/floating_capture/native");
}

QCoro::Task<MethodReply> FloatingCapturePanelPlugin::handleMethodCall(QString method, QVariant) {
  if (method == QLatin1String("configurePanel")) {
    MethodReply reply = co_await configurePanel();
    co_return reply;
  }
  co_return MethodReply::notImplemented();
}

QCoro::Task<MethodReply> FloatingCapturePanelPlugin::configurePanel() {
  // Window changes run in a later turn of the event loop, never inside the caller's.
  QPointer<FloatingCapturePanelPlugin> self(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  QWidget* view = self ? self->view_.data() : nullptr;
  QWidget* window = view ? view->window() : nullptr;
  if (!window || !window->windowHandle()) {
    co_return MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Popup window not attached yet"));
  }

  const bool wasVisible = window->isVisible();
  // "Above the others" comes from the window-manager hints below, not from Qt's stays-on-top flag:
  // changing that flag makes Qt's X11 backend replace the native window, and the widget then paints
  // into the one that is gone.
  const Qt::WindowFlags wanted = (window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::FramelessWindowHint;
  if (!window->findChild<PanelHintsKeeper*>(QStringLiteral("panelHintsKeeper"), Qt::FindDirectChildrenOnly)) {
    new PanelHintsKeeper(window);
  }
  // Changing the flags hides the window; equal flags change nothing, so a second call keeps it mapped.
  if (window->windowFlags() != wanted) window->setWindowFlags(wanted);
  window->setAttribute(Qt::WA_TranslucentBackground);
  if (wasVisible && !window->isVisible()) window->show();
  // A window shown just now got its hints from the keeper before it was mapped; one that stayed
  // mapped is managed, so the window manager is asked.
  if (window->isVisible() && window->windowHandle()) applyAllDesktopsAbove(window->windowHandle()->winId(), true);
  applyPanelCorners(window);
  co_return MethodReply::success(true);
}

}  // namespace app::desktop
