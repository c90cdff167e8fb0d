#include "app/host/desktop/clipboard_monitor_plugin.h"

#include "app/host/desktop/x11_selection_reader.h"
#include "core/desktop/host_channel.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <limits>
#include <utility>

namespace app::desktop {

using desktop::MethodReply;

namespace {

// Another client's clipboard is asked over a connection of our own, off the GUI thread: an owner
// that never answers costs this long, and a text larger than this is not taken.
constexpr std::chrono::milliseconds kForeignReadLimit{3000};
constexpr qsizetype kForeignReadMaxBytes = 16 * 1024 * 1024;

QFuture<X11SelectionRead> readForeignClipboard() {
  return QtConcurrent::run([display = qgetenv("DISPLAY")] {
    return readX11ClipboardText(display, kForeignReadLimit, kForeignReadMaxBytes);
  });
}

std::optional<QString> textOf(const X11SelectionRead& read) {
  if (read.outcome != X11SelectionRead::Outcome::text) return std::nullopt;
  return read.text;
}

}  // namespace

ClipboardMonitorPlugin::ClipboardMonitorPlugin(QClipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard) {
  if (clipboard_) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) ++changeCount_;
    });
  }
}

ClipboardMonitorPlugin::~ClipboardMonitorPlugin() = default;

QString ClipboardMonitorPlugin::methodChannelName() {
  return desktop::channelPrefix() + QStringLiteral("/clipboard_monitor/methods");
}

QString ClipboardMonitorPlugin::eventChannelName() {
  return desktop::channelPrefix() + QStringLiteral("/clipboard_monitor/events");
}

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
    std::optional<QString> text;
    if (readsForeignOwner()) {
      text = textOf(co_await readForeignClipboard());
    } else {
      text = plainText();
    }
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
  if (!readsForeignOwner()) {
    deliver(plainText());
    return;
  }
  // One read at a time; a change during it is read once more after it.
  if (reading_) {
    rereadWanted_ = true;
    return;
  }
  reading_ = true;
  auto* watcher = new QFutureWatcher<X11SelectionRead>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    reading_ = false;
    deliver(textOf(watcher->result()));
    if (std::exchange(rereadWanted_, false)) emitText();
  });
  watcher->setFuture(readForeignClipboard());
}

void ClipboardMonitorPlugin::deliver(const std::optional<QString>& text) {
  if (!text || text->isEmpty() || !eventSink_) return;
  eventSink_(*text);
}

bool ClipboardMonitorPlugin::readsForeignOwner() const {
  // Our own clipboard is read in place; elsewhere than on X the platform's clipboard is the only way.
  return clipboard_ && QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard_->ownsClipboard();
}

std::optional<QString> ClipboardMonitorPlugin::plainText() const {
  if (!clipboard_) return std::nullopt;
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text();
}

}  // namespace app::desktop
