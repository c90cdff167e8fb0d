#pragma once

// Turns a secondary window (floating capture, picture-in-picture) into a floating panel once its
// content asks: a frameless tool window above the others, on every desktop, translucent, with
// rounded corners. One per secondary window, bound to that window's content view.

#include "app/host/host_channel_handler.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWidget;

namespace app::desktop {

class FloatingCapturePanelPlugin final : public QObject, public host::HostChannelHandler {
  Q_OBJECT

 public:
  static constexpr qreal kCornerRadius = 16.0;

  explicit FloatingCapturePanelPlugin(QWidget* view, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(FloatingCapturePanelPlugin)

  static QString methodChannelName();

  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

 private:
  QCoro::Task<desktop::MethodReply> configurePanel();

  QPointer<QWidget> view_;
};

}  // namespace app::desktop
