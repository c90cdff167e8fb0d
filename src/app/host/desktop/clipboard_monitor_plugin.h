#pragma once

// The host side of the clipboard watch: pushes the text of every new clipboard content to the
// library while it polls, and reads the clipboard on demand. X11 has no change count, so the
// clipboard's own change signal (XFixes ownership events) counts one up, and the polling timer
// compares that count as it would a pasteboard's. Another client's clipboard is read off the GUI
// thread with a time limit, so an owner that never answers cannot freeze the window.

#include "app/host/host_channel_handler.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QClipboard;
class QTimer;

namespace app::desktop {

class ClipboardMonitorPlugin final : public QObject, public host::HostChannelHandler {
  Q_OBJECT

 public:
  // Receives one text per event.
  using EventSink = std::function<void(const QVariant&)>;

  static constexpr int kDefaultIntervalMs = 500;

  explicit ClipboardMonitorPlugin(QClipboard* clipboard, QObject* parent = nullptr);
  ~ClipboardMonitorPlugin() override;
  Q_DISABLE_COPY_MOVE(ClipboardMonitorPlugin)

  static QString methodChannelName();
  static QString eventChannelName();

  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

  // The event channel: listening does not start polling; cancelling stops it.
  void onListen(const QVariant& arguments, EventSink sink);
  void onCancel(const QVariant& arguments);

  // One timer tick: examines the clipboard when its change count moved since the last look.
  void checkClipboard();

  std::int64_t changeCount() const { return changeCount_; }
  // While another client's clipboard is being read off the GUI thread.
  bool isReading() const { return reading_; }
  // The polling interval while polling; none while stopped.
  std::optional<int> pollingIntervalMs() const;

 private:
  void startMonitoring(const QVariant& arguments);
  void stopMonitoring();
  void emitText();
  void deliver(const std::optional<QString>& text);
  bool readsForeignOwner() const;
  std::optional<QString> plainText() const;

  QPointer<QClipboard> clipboard_;
  EventSink eventSink_;
  QTimer* timer_ = nullptr;
  std::int64_t changeCount_ = 0;
  std::int64_t lastChangeCount_ = 0;
  bool reading_ = false;
  bool rereadWanted_ = false;
};

}  // namespace app::desktop
