#pragma once

// Watches the system clipboard while at least one consumer holds the monitor, and turns each
// change into two streams: every non-blank clipboard text (trimmed), and the media links among
// them, normalized and reported at most once in 60 s. The clipboard itself is polled by the host,
// which pushes each changed text over the clipboard event channel; this side only listens.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/clipboard/public/url_pattern_service.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace app::desktop {
class MethodChannel;
}

namespace app::clipboard {

enum class ClipboardMonitorConsumer { floatingCapture, radar };

QString name(ClipboardMonitorConsumer consumer);
// "ClipboardMonitorConsumer.radar".
QString toString(ClipboardMonitorConsumer consumer);

// A source of clipboard texts.
class ClipboardSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ClipboardSource() override = default;

  virtual QCoro::Task<core::Result<void>> start(std::chrono::milliseconds interval) = 0;
  virtual QCoro::Task<core::Result<void>> stop() = 0;

 Q_SIGNALS:
  // A clipboard text as received (untrimmed, never blank).
  void changed(const QString& text);
};

// The host's clipboard watch: "start" and "stop" on the method channel, the texts as "event"
// calls on the event channel, which this source listens to while started.
class NativeClipboardSource final : public ClipboardSource {
  Q_OBJECT

 public:
  // How long the host may take to answer "start" or "stop".
  static constexpr std::chrono::milliseconds kHostLimit{5000};

  NativeClipboardSource(QPointer<desktop::MethodChannel> methods, QPointer<desktop::MethodChannel> events,
                        QObject* parent = nullptr);
  ~NativeClipboardSource() override;
  Q_DISABLE_COPY_MOVE(NativeClipboardSource)

  QCoro::Task<core::Result<void>> start(std::chrono::milliseconds interval) override;
  QCoro::Task<core::Result<void>> stop() override;
  bool isStarted() const { return started_; }

 private:
  void listen();
  void unlisten();

  QPointer<desktop::MethodChannel> methods_;
  QPointer<desktop::MethodChannel> events_;
  bool started_ = false;
};

class ClipboardMonitorService final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kDedupWindow{60};
  static constexpr std::chrono::milliseconds kPollInterval{500};
  // Longer texts are no copied link and are not looked at at all: a 10 MB clipboard must not
  // cost the event loop a scan for links.
  static constexpr qsizetype kMaxTextLength = 64 * 1024;

  using Clock = std::function<QDateTime()>;

  // The source is not owned. `clock` gives the local time (the system clock when empty).
  explicit ClipboardMonitorService(ClipboardSource* source, Clock clock = {}, QObject* parent = nullptr);
  ~ClipboardMonitorService() override;
  Q_DISABLE_COPY_MOVE(ClipboardMonitorService)

  // Registers the consumer and starts the source for the first one. Fails after dispose() with
  // "ClipboardMonitorService has been disposed", or with the source's start error (the consumer
  // is then not registered).
  QCoro::Task<core::Result<void>> acquire(ClipboardMonitorConsumer consumer);
  // Unregisters the consumer and stops the source when none is left.
  QCoro::Task<core::Result<void>> release(ClipboardMonitorConsumer consumer);
  // Stops for good; both streams end. Idempotent.
  QCoro::Task<void> dispose();

  // The normalized link when the text is an eligible media link.
  std::optional<QString> normalizeEligibleMediaUrl(const QString& text) const;
  // Forgets one link, so that copying it again is reported at once.
  void allowRetry(const QString& text);
  void resetDedup() { seen_.clear(); }

  bool isRunning() const { return running_; }
  bool isDisposed() const { return disposed_; }
  bool holds(ClipboardMonitorConsumer consumer) const { return consumers_.contains(consumer); }

 Q_SIGNALS:
  // Every non-blank clipboard text, trimmed.
  void textChanged(const QString& text);
  // The eligible media links, each at most once in 60 s.
  void urlDetected(const QString& url);

 private:
  // The lifecycle operations run one after another, in the order they were asked for.
  QCoro::Task<void> waitForTurn(quint64 ticket);
  void endTurn();

  QCoro::Task<core::Result<void>> startSource();
  QCoro::Task<core::Result<void>> stopSource();
  void handleChange(const QString& text);
  bool isDuplicate(const QString& url);
  QDateTime now() const;

  QPointer<ClipboardSource> source_;
  Clock clock_;
  UrlPatternService classifier_;
  QList<std::pair<QString, QDateTime>> seen_;
  std::set<ClipboardMonitorConsumer> consumers_;
  QMetaObject::Connection subscription_;
  quint64 nextTicket_ = 0;
  quint64 serving_ = 0;
  bool running_ = false;
  bool disposed_ = false;

 Q_SIGNALS:
  void turnEnded();
};

}  // namespace app::clipboard
