#pragma once

// The share menu for one downloaded file, anchored at the control that asked for it: open it with
// an application of the user's choice, show it in its folder, or copy its path. The desktop does
// what was chosen; nothing is reported back.

#include "host/host_channel_handler.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>

#include <optional>

class QWidget;

namespace app::desktop {

class ActionsPlugin final : public QObject, public host::HostChannelHandler {
  Q_OBJECT

 public:
  // `view`: the main window's content, in whose coordinates anchors are given.
  explicit ActionsPlugin(QWidget* view, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(ActionsPlugin)

  static QString methodChannelName();

  QCoro::Task<host::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

  // Where the menu opens, in the view's coordinates (y grows downwards there too): the anchor cut
  // to the view, or the zero rectangle without an anchor or when nothing of it is inside.
  static QRectF pickerRect(const std::optional<QRectF>& anchor, const QSizeF& viewSize);

  // The desktop's own services; each falls back to opening through the desktop when its service
  // does not answer. The file is always passed as a file URI, never as a command-line argument.
  static void openWith(const QString& path);
  static void showInFolder(const QString& path);
  static void copyPath(const QString& path);

 private:
  QCoro::Task<host::MethodReply> shareFile(QVariant arguments);

  QPointer<QWidget> view_;
};

}  // namespace app::desktop
