#pragma once

// The share menu for one downloaded file, anchored at the control that asked for it. The desktop
// has no share sheet, so it offers what one does here by hand: copy the file itself (to paste into
// a file manager or a chat), copy the link it came from when the caller gives one ("link" in the
// arguments), or show it in its folder. A copy is confirmed in a toast over the view; nothing is
// reported back to the caller.

#include "app/host/host_channel_handler.h"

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

  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

  // Where the menu opens, in the view's coordinates (y grows downwards there too): the anchor cut
  // to the view, or the zero rectangle without an anchor or when nothing of it is inside.
  static QRectF pickerRect(const std::optional<QRectF>& anchor, const QSizeF& viewSize);

  // The file manager's ShowItems; the folder opens through the desktop when it does not answer.
  // The file is always passed as a file URI, never as a command-line argument.
  static void showInFolder(const QString& path);

 private:
  QCoro::Task<desktop::MethodReply> shareFile(QVariant arguments);

  QPointer<QWidget> view_;
};

}  // namespace app::desktop
