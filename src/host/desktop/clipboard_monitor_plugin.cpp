#include "host/desktop/clipboard_monitor_plugin.h"

#include <QCoro/QCoroTask>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>

#include <algorithm>
#include <limits>

namespace app::desktop {

using host::MethodReply;

ClipboardMonitorPlugin::ClipboardMonitorPlugin(QClipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard) {
  if (clipboard_) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) ++changeCount_;
    });
  }
}

ClipboardMonitorPlugin::~ClipboardMonitorPlugin() = default;

QString ClipboardMonitorPlugin::methodChannelName() { return QStringLiteral("tarnu.clipboard_monitor/methods"); }

QString ClipboardMonitorPlugin::eventChannelName() { return QStringLiteral("tarnu.clipboard_monitor/events"); }

QCoro::Task<MethodReply> ClipboardMonitorPlugin::handleMethodCall(QString method, QVariant arguments) {
  if (method == QLatin1String("start")) {
    startMonitoring(arguments);
    co_return MethodReply::success(true);
  }
  if (method == QLatin1String("stop")) {
    stopMonitoring();
    co_return MethodReply::success(true);
  }
  if (method == QLatin1String("readText")) {
    const std::optional<QString> text = plainText();
    co_return MethodReply::success(text ? QVariant(*text) : QVariant());
  }
  co_return MethodReply::notImplemented();
}

void ClipboardMonitorPlugin::onListen(const QVariant&, EventSink sink) { eventSink_ = std::move(sink); }

void ClipboardMonitorPlugin::onCancel(const QVariant&) {
  eventSink_ = nullptr;
  stopMonitoring();
}

std::optional<int> ClipboardMonitorPlugin::pollingIntervalMs() const {
  if (!timer_) return std::nullopt;
  return timer_->interval();
}

void ClipboardMonitorPlugin::startMonitoring(const QVariant& arguments) {
  int interval = kDefaultIntervalMs;
  const QVariant value =
      arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap().value(QStringLiteral("intervalMs")) : QVariant();
  // Whole numbers only; a fraction or a text keeps the default.
  if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
    // A zero or negative interval would spin the event loop; the fastest poll is one per millisecond.
    interval = static_cast<int>(std::clamp<qint64>(value.toLongLong(), 1, std::numeric_limits<int>::max()));
  }
  lastChangeCount_ = changeCount_;
  stopMonitoring();
  timer_ = new QTimer(this);
  timer_->setInterval(interval);
  connect(timer_, &QTimer::timeout, this, &ClipboardMonitorPlugin::checkClipboard);
  timer_->start();
}

void ClipboardMonitorPlugin::stopMonitoring() {
  delete timer_;
  timer_ = nullptr;
}

void ClipboardMonitorPlugin::checkClipboard() {
  if (changeCount_ == lastChangeCount_) return;
  // Recorded first, so that every change is examined once whatever happens next.
  lastChangeCount_ = changeCount_;
  emitText();
}

void ClipboardMonitorPlugin::emitText() {
  const std::optional<QString> text = plainText();
  if (!text || text->isEmpty() || !eventSink_) return;
  eventSink_(*text);
}

std::optional<QString> ClipboardMonitorPlugin::plainText() const {
  if (!clipboard_) return std::nullopt;
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text();
}

}  // namespace app::desktop
