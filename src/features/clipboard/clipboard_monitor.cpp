#include "features/clipboard/public/clipboard_monitor.h"

#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QVariantMap>

namespace app::clipboard {

using core::Result;

namespace {

Result<void> failure(const QString& message) {
  return Result<void>::failure(std::make_shared<const core::PlainException>(message));
}

Result<void> replyResult(const desktop::MethodReply& reply) {
  if (reply.isSuccess()) return Result<void>::success();
  return failure(reply.toString());
}

}  // namespace

QString name(ClipboardMonitorConsumer consumer) {
  switch (consumer) {
    case ClipboardMonitorConsumer::floatingCapture: return QStringLiteral("floatingCapture");
    case ClipboardMonitorConsumer::radar: return QStringLiteral("radar");
  }
  return {};
}

QString toString(ClipboardMonitorConsumer consumer) {
  return QStringLiteral("ClipboardMonitorConsumer.") + name(consumer);
}

// ---- NativeClipboardSource ----

NativeClipboardSource::NativeClipboardSource(QPointer<desktop::MethodChannel> methods,
                                             QPointer<desktop::MethodChannel> events, QObject* parent)
    : ClipboardSource(parent), methods_(std::move(methods)), events_(std::move(events)) {}

NativeClipboardSource::~NativeClipboardSource() {
  if (started_) unlisten();
}

void NativeClipboardSource::listen() {
  if (!events_) return;
  QPointer<NativeClipboardSource> self(this);
  events_->setLibraryHandler([self](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    // Only texts count; anything else the host might send is ignored.
    if (self && self->started_ && method == QLatin1String("event") && arguments.typeId() == QMetaType::QString) {
      const QString text = arguments.toString();
      if (!text.trimmed().isEmpty()) Q_EMIT self->changed(text);
    }
    if (result) result(desktop::MethodReply::success());
  });
  events_->invokeOnHost(QStringLiteral("listen"));
}

void NativeClipboardSource::unlisten() {
  if (!events_) return;
  events_->setLibraryHandler({});
  events_->invokeOnHost(QStringLiteral("cancel"));
}

QCoro::Task<Result<void>> NativeClipboardSource::start(std::chrono::milliseconds interval) {
  if (started_) co_return Result<void>::success();
  started_ = true;
  listen();
  QPointer<NativeClipboardSource> self(this);
  QVariantMap arguments;
  arguments.insert(QStringLiteral("intervalMs"), qlonglong(interval.count()));
  const desktop::MethodReply reply = co_await desktop::callHost(methods_, QStringLiteral("start"), arguments, kHostLimit);
  if (!self) co_return failure(QStringLiteral("NativeClipboardSource.start() called after dispose()"));
  if (reply.isError()) {
    started_ = false;
    unlisten();
    core::appLogger.error(QStringLiteral("[NativeClipboard] start() failed"), reply.toString());
    co_return replyResult(reply);
  }
  // No host handler: passed on, and the monitor's clean-up stops the source.
  if (!reply.isSuccess()) co_return replyResult(reply);
  core::appLogger.info(QStringLiteral("[NativeClipboard] started, interval=%1ms").arg(interval.count()));
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> NativeClipboardSource::stop() {
  if (!started_) co_return Result<void>::success();
  started_ = false;
  unlisten();
  const desktop::MethodReply reply = co_await desktop::callHost(methods_, QStringLiteral("stop"), {}, kHostLimit);
  if (reply.isError()) core::appLogger.error(QStringLiteral("[NativeClipboard] stop() failed"), reply.toString());
  core::appLogger.info(QStringLiteral("[NativeClipboard] stopped"));
  co_return Result<void>::success();
}

// ---- ClipboardMonitorService ----

ClipboardMonitorService::ClipboardMonitorService(ClipboardSource* source, Clock clock, QObject* parent)
    : QObject(parent), source_(source), clock_(std::move(clock)) {}

ClipboardMonitorService::~ClipboardMonitorService() { QObject::disconnect(subscription_); }

// In UTC: the duplicate test compares every seen link's time with now, and local times would each
// consult the time zone rules (a look at /etc/localtime) for every comparison.
QDateTime ClipboardMonitorService::now() const { return clock_ ? clock_().toUTC() : QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> ClipboardMonitorService::waitForTurn(quint64 ticket) {
  QPointer<ClipboardMonitorService> self(this);
  while (self && self->serving_ != ticket) co_await qCoro(self.data(), &ClipboardMonitorService::turnEnded);
}

void ClipboardMonitorService::endTurn() {
  ++serving_;
  Q_EMIT turnEnded();
}

QCoro::Task<Result<void>> ClipboardMonitorService::acquire(ClipboardMonitorConsumer consumer) {
  const quint64 ticket = nextTicket_++;
  QPointer<ClipboardMonitorService> self(this);
  co_await waitForTurn(ticket);
  if (!self) co_return failure(QStringLiteral("ClipboardMonitorService has been disposed"));
  Result<void> result = Result<void>::success();
  if (disposed_) {
    result = failure(QStringLiteral("ClipboardMonitorService has been disposed"));
  } else if (consumers_.insert(consumer).second && !running_) {
    result = co_await startSource();
    if (!self) co_return result;
    if (result.isFailure()) consumers_.erase(consumer);
  }
  endTurn();
  co_return result;
}

QCoro::Task<Result<void>> ClipboardMonitorService::release(ClipboardMonitorConsumer consumer) {
  const quint64 ticket = nextTicket_++;
  QPointer<ClipboardMonitorService> self(this);
  co_await waitForTurn(ticket);
  if (!self) co_return Result<void>::success();
  Result<void> result = Result<void>::success();
  if (consumers_.erase(consumer) > 0 && consumers_.empty()) {
    result = co_await stopSource();
    if (!self) co_return result;
  }
  endTurn();
  co_return result;
}

QCoro::Task<void> ClipboardMonitorService::dispose() {
  const quint64 ticket = nextTicket_++;
  QPointer<ClipboardMonitorService> self(this);
  co_await waitForTurn(ticket);
  if (!self) co_return;
  if (!disposed_) {
    disposed_ = true;
    consumers_.clear();
    const Result<void> stopped = co_await stopSource();
    if (!self) co_return;
    if (stopped.isFailure()) core::appLogger.error(QStringLiteral("[ClipboardMonitor] stop on dispose failed"), stopped.toString());
  }
  endTurn();
}

QCoro::Task<Result<void>> ClipboardMonitorService::startSource() {
  if (!source_) co_return failure(QStringLiteral("ClipboardMonitorService has no clipboard source"));
  subscription_ = connect(source_, &ClipboardSource::changed, this, &ClipboardMonitorService::handleChange);
  // Running before the host confirms, so that changes arriving during the start count.
  running_ = true;
  QPointer<ClipboardMonitorService> self(this);
  QPointer<ClipboardSource> source = source_;
  const Result<void> started = co_await source->start(kPollInterval);
  if (!self) co_return started;
  if (started.isSuccess()) {
    core::appLogger.info(QStringLiteral("[ClipboardMonitor] started, baseline=<empty>"));
    co_return started;
  }
  running_ = false;
  QObject::disconnect(subscription_);
  if (source) {
    const Result<void> cleaned = co_await source->stop();
    if (cleaned.isFailure()) {
      core::appLogger.error(QStringLiteral("[ClipboardMonitor] cleanup after start failure failed"), cleaned.toString());
    }
  }
  co_return started;
}

QCoro::Task<Result<void>> ClipboardMonitorService::stopSource() {
  if (!running_) co_return Result<void>::success();
  running_ = false;
  QObject::disconnect(subscription_);
  QPointer<ClipboardMonitorService> self(this);
  Result<void> stopped = Result<void>::success();
  if (QPointer<ClipboardSource> source = source_) stopped = co_await source->stop();
  if (!self) co_return stopped;
  seen_.clear();
  if (stopped.isSuccess()) core::appLogger.info(QStringLiteral("[ClipboardMonitor] stopped"));
  co_return stopped;
}

void ClipboardMonitorService::handleChange(const QString& text) {
  try {
    if (!running_ || disposed_) return;
    if (text.size() > kMaxTextLength) {
      core::appLogger.debug(QStringLiteral("[ClipboardMonitor] text of %1 characters skipped").arg(text.size()));
      return;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    Q_EMIT textChanged(trimmed);
    const std::optional<QString> url = normalizeEligibleMediaUrl(trimmed);
    if (!url) return;
    const UrlClassification classification = classifier_.classify(*url);
    if (isDuplicate(*url)) {
      core::appLogger.debug(QStringLiteral("[ClipboardMonitor] dedup skip: ") + *url);
      return;
    }
    seen_.append({*url, now()});
    core::appLogger.info(QStringLiteral("[ClipboardMonitor] URL detected: %1/%2")
                             .arg(core::name(classification.platform), downloads::name(classification.urlType)));
    Q_EMIT urlDetected(*url);
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[ClipboardMonitor] handler error"), error);
  }
}

std::optional<QString> ClipboardMonitorService::normalizeEligibleMediaUrl(const QString& text) const {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > kMaxTextLength) return std::nullopt;
  // A text holding a NUL is binary data that happens to decode, never a copied link.
  if (trimmed.contains(QChar(u'\0'))) return std::nullopt;
  const QString normalized = core::Validators::normalizeDownloadableInput(trimmed);
  if (classifier_.classify(normalized).isKnownUrlType()) return normalized;
  if (core::Validators::isLikelyMediaUrl(normalized)) return normalized;
  return std::nullopt;
}

void ClipboardMonitorService::allowRetry(const QString& text) {
  const QString key = normalizeEligibleMediaUrl(text).value_or(text.trimmed());
  seen_.removeIf([&key](const std::pair<QString, QDateTime>& entry) { return entry.first == key; });
}

bool ClipboardMonitorService::isDuplicate(const QString& url) {
  if (!seen_.isEmpty()) {
    const QDateTime current = now();
    // An entry exactly 60 s old still counts.
    seen_.removeIf([&current](const std::pair<QString, QDateTime>& entry) {
      return entry.second.msecsTo(current) > std::chrono::milliseconds(kDedupWindow).count();
    });
  }
  for (const auto& entry : seen_) {
    if (entry.first == url) return true;
  }
  return false;
}

}  // namespace app::clipboard
