#include "features/engines/public/native/download_native_data_source.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/signal_wait.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <algorithm>

namespace app::engines {

using core::appLogger;
using core::Result;

namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay{250};
constexpr std::chrono::milliseconds kLongestRetryDelay{5000};

NativeDownloadDaemonJob jobFromDto(const bridge::DownloadDaemonJobDto& dto) {
  NativeDownloadDaemonJob job;
  job.jobId = dto.jobId;
  job.commandId = dto.commandId;
  job.browserIntentId = dto.browserIntentId;
  job.url = dto.url;
  job.outputPath = dto.outputPath;
  job.state = dto.state;
  job.revision = dto.revision;
  job.downloadedBytes = static_cast<qint64>(dto.downloadedBytes);
  job.totalBytes = static_cast<qint64>(dto.totalBytes);
  job.errorCode = dto.errorMessage;
  job.updatedAtMs = dto.updatedAtMs;
  return job;
}

Result<NativeDownloadDaemonCommandOutcome> commandOutcome(const Result<bridge::DownloadDaemonCommandDto>& answer) {
  using R = Result<NativeDownloadDaemonCommandOutcome>;
  if (answer.isFailure()) return R::failure(answer.exceptionOrNull());
  return R::success(NativeDownloadDaemonCommandOutcome{answer.dataOrThrow().revision});
}

// The outcome of a daemon command once the bridge has answered.
QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> commandOutcomeOf(
    QCoro::Task<Result<bridge::DownloadDaemonCommandDto>> call) {
  const Result<bridge::DownloadDaemonCommandDto> answer = co_await std::move(call);
  co_return commandOutcome(answer);
}

}  // namespace

QString nativeFailureText(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("null");
  if (const auto* native = dynamic_cast<const bridge::NativeCoreError*>(error.get())) return native->message();
  if (const auto* bridgeError = dynamic_cast<const bridge::NativeBridgeException*>(error.get())) {
    return bridgeError->message();
  }
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

// ----- progress watch

NativeProgressWatch::NativeProgressWatch(const DownloadNativeDataSource& source, QString transferId,
                                         std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), source_(source), transferId_(std::move(transferId)), interval_(interval) {
  QTimer::singleShot(0, this, [this] { pollNext(); });
}

NativeProgressWatch::~NativeProgressWatch() = default;

void NativeProgressWatch::cancel() {
  if (finished_) return;
  finish();
}

void NativeProgressWatch::finish() {
  finished_ = true;
  Q_EMIT finished();
}

void NativeProgressWatch::pollNext() {
  if (finished_) return;
  poll();
}

QCoro::Task<> NativeProgressWatch::poll() {
  QPointer<NativeProgressWatch> self(this);
  QCoro::Task<Result<NativeDownloadProgress>> reading = source_.getProgress(transferId_);
  const Result<NativeDownloadProgress> result = co_await reading;
  if (!self || self->finished_) co_return;

  NativeDownloadProgress value;
  const bool failed = result.isFailure();
  if (failed) {
    appLogger.error(QStringLiteral("[Native] Progress poll error for ") + transferId_, result.exceptionOrNull());
    value.status = QStringLiteral("failed");
    value.error = QStringLiteral("Progress poll error: ") + nativeFailureText(result.exceptionOrNull());
  } else {
    value = result.dataOrThrow();
  }
  Q_EMIT progress(value);
  // A listener may have cancelled or deleted the watch.
  if (!self || finished_) co_return;
  if (failed || value.isTerminal()) {
    finish();
    co_return;
  }
  QTimer::singleShot(interval_, this, [this] { pollNext(); });
}

// ----- daemon watch

NativeDaemonProjectionWatch::NativeDaemonProjectionWatch(const DownloadNativeDataSource& source,
                                                         std::chrono::milliseconds wait, QObject* parent)
    : QObject(parent), source_(source), wait_(wait) {
  running_ = true;
  QTimer::singleShot(0, this, [this] { run(); });
}

NativeDaemonProjectionWatch::~NativeDaemonProjectionWatch() = default;

void NativeDaemonProjectionWatch::cancel() { cancelled_ = true; }

QCoro::Task<> NativeDaemonProjectionWatch::stopped(std::chrono::milliseconds limit) {
  if (!running_) co_return;
  (void)co_await core::waitForSignal(this, &NativeDaemonProjectionWatch::ended, limit);
}

QCoro::Task<> NativeDaemonProjectionWatch::run() {
  QPointer<NativeDaemonProjectionWatch> self(this);
  NativeDownloadDaemonProjection last = NativeDownloadDaemonProjection::disconnected();
  std::chrono::milliseconds delay = kFirstRetryDelay;
  while (!cancelled_) {
    QCoro::Task<Result<NativeDownloadDaemonProjection>> reading =
        source_.readDaemonProjection(last.lastSequence, wait_);
    const Result<NativeDownloadDaemonProjection> result = co_await reading;
    if (!self) co_return;
    if (cancelled_) break;
    if (result.isSuccess()) {
      last = result.dataOrThrow();
      delay = kFirstRetryDelay;
      Q_EMIT projection(last);
      if (!self) co_return;
      continue;
    }
    appLogger.debug(QStringLiteral("[VRX] Shadow projection disconnected: "), result.exceptionOrNull());
    Q_EMIT projection(NativeDownloadDaemonProjection::disconnected(last.jobs, last.lastSequence));
    if (!self) co_return;
    if (cancelled_) break;
    QCoro::Task<> pausing = QCoro::sleepFor(delay);
    co_await pausing;
    if (!self) co_return;
    delay = std::clamp(delay * 2, kFirstRetryDelay, kLongestRetryDelay);
  }
  running_ = false;
  Q_EMIT ended();
}

// ----- data source

QString DownloadNativeDataSource::generateNativeId(const QString& first, const QString& second) {
  static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
  return QUuid::createUuidV5(urlNamespace, (first + QLatin1String("::") + second).toUtf8())
      .toString(QUuid::WithoutBraces);
}

// Direct transfers fetch web links only; anything else (file:, smb:, ...) is refused before it
// reaches the engine.
std::optional<QString> DownloadNativeDataSource::refusedUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    return QStringLiteral("Only http and https links can be downloaded directly");
  }
  return std::nullopt;
}

QCoro::Task<Result<void>> DownloadNativeDataSource::startDownload(
    QString transferId, QString url, QString outputPath, std::optional<QString> cookieHeader,
    std::optional<QString> headersJson, std::optional<qint64> speedLimitBytesPerSecond,
    std::optional<quint32> segments, std::optional<QString> proxyUrl, std::optional<QString> userAgent,
    std::optional<quint64> resumeOffset, std::optional<QString> requestMethod,
    std::optional<QString> requestBodyBase64) const {
  if (const std::optional<QString> refusal = refusedUrl(url)) {
    co_return Result<void>::failure(core::AppException::download(*refusal, url));
  }
  const bool browserContext = cookieHeader || headersJson || requestMethod || requestBodyBase64;
  const std::optional<quint64> limit =
      speedLimitBytesPerSecond && *speedLimitBytesPerSecond >= 1
          ? std::optional<quint64>(static_cast<quint64>(*speedLimitBytesPerSecond))
          : std::nullopt;

  QString line = QStringLiteral("🚀 [Native] Starting download: ") + transferId;
  if (limit) line += QStringLiteral(" (limit: %1B/s)").arg(*limit);
  if (segments && *segments >= 2) line += QStringLiteral(" (segments: %1)").arg(*segments);
  if (proxyUrl) line += QStringLiteral(" (proxy configured)");
  if (browserContext) line += QStringLiteral(" (browser context)");
  appLogger.info(line);

  if (browserContext) {
    QCoro::Task<Result<void>> started = bridge::downloadStartWithHeaders(
        transferId, url, outputPath, resumeOffset, limit, segments, userAgent, proxyUrl, headersJson, cookieHeader,
        requestMethod, requestBodyBase64);
    co_return co_await started;
  }
  QCoro::Task<Result<void>> started =
      bridge::downloadStart(transferId, url, outputPath, resumeOffset, limit, segments, userAgent, proxyUrl);
  co_return co_await started;
}

QCoro::Task<Result<NativeDownloadProgress>> DownloadNativeDataSource::getProgress(QString transferId) const {
  using R = Result<NativeDownloadProgress>;
  QCoro::Task<Result<bridge::DownloadProgressDto>> asking = bridge::downloadGetProgress(transferId);
  const Result<bridge::DownloadProgressDto> answer = co_await asking;
  if (answer.isFailure()) co_return R::failure(answer.exceptionOrNull());
  const bridge::DownloadProgressDto& dto = answer.dataOrThrow();
  co_return R::success(NativeDownloadProgress::fromRawStatus(static_cast<qint64>(dto.downloadedBytes), dto.status,
                                                             static_cast<qint64>(dto.totalBytes)));
}

NativeProgressWatch* DownloadNativeDataSource::watchProgress(const QString& transferId, QObject* parent) const {
  return new NativeProgressWatch(*this, transferId, kProgressPollInterval, parent);
}

QCoro::Task<Result<void>> DownloadNativeDataSource::pauseDownload(QString transferId) const {
  appLogger.info(QStringLiteral("⏸️ [Native] Pausing download: ") + transferId);
  QCoro::Task<Result<void>> call = bridge::downloadPause(transferId);
  co_return co_await call;
}

QCoro::Task<Result<void>> DownloadNativeDataSource::resumeDownload(QString transferId) const {
  appLogger.info(QStringLiteral("▶️ [Native] Resuming download: ") + transferId);
  QCoro::Task<Result<void>> call = bridge::downloadResume(transferId);
  co_return co_await call;
}

QCoro::Task<Result<void>> DownloadNativeDataSource::cancelDownload(QString transferId) const {
  appLogger.info(QStringLiteral("❌ [Native] Cancelling download: ") + transferId);
  QCoro::Task<Result<void>> call = bridge::downloadCancel(transferId);
  co_return co_await call;
}

QCoro::Task<> DownloadNativeDataSource::cleanupDownload(QString transferId) const {
  appLogger.info(QStringLiteral("🧹 [Native] Cleaning up download: ") + transferId);
  QCoro::Task<Result<void>> call = bridge::downloadCleanup(transferId);
  const Result<void> done = co_await call;
  if (done.isFailure()) {
    appLogger.debug(QStringLiteral("[Native] Cleanup skipped for ") + transferId + QStringLiteral(": "),
                    done.exceptionOrNull());
  }
}

QCoro::Task<Result<NativeDownloadDaemonCreateOutcome>> DownloadNativeDataSource::createDaemonJob(
    QString commandId, std::optional<QString> browserIntentId, QString outputPath, QString url) const {
  using R = Result<NativeDownloadDaemonCreateOutcome>;
  if (const std::optional<QString> refusal = refusedUrl(url)) {
    co_return R::failure(core::AppException::download(*refusal, url));
  }
  QCoro::Task<Result<bridge::DownloadDaemonCreateJobDto>> call =
      bridge::downloadDaemonCreateJob(commandId, browserIntentId, url, outputPath);
  const Result<bridge::DownloadDaemonCreateJobDto> answer = co_await call;
  if (answer.isFailure()) co_return R::failure(answer.exceptionOrNull());
  co_return R::success(NativeDownloadDaemonCreateOutcome{jobFromDto(answer.dataOrThrow().job)});
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::pauseDaemonJob(
    QString commandId, qint64 expectedRevision, QString jobId) const {
  return commandOutcomeOf(bridge::downloadDaemonPauseJob(std::move(commandId), std::move(jobId), expectedRevision));
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::resumeDaemonJob(
    QString commandId, qint64 expectedRevision, QString jobId) const {
  return commandOutcomeOf(bridge::downloadDaemonResumeJob(std::move(commandId), std::move(jobId), expectedRevision));
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::cancelDaemonJob(
    QString commandId, qint64 expectedRevision, QString jobId) const {
  return commandOutcomeOf(bridge::downloadDaemonCancelJob(std::move(commandId), std::move(jobId), expectedRevision));
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::retryDaemonJob(
    QString commandId, qint64 expectedRevision, QString jobId) const {
  return commandOutcomeOf(bridge::downloadDaemonRetryJob(std::move(commandId), std::move(jobId), expectedRevision));
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::removeDaemonJob(
    QString commandId, qint64 expectedRevision, QString jobId) const {
  return commandOutcomeOf(bridge::downloadDaemonRemoveJob(std::move(commandId), std::move(jobId), expectedRevision));
}

QCoro::Task<Result<NativeDownloadDaemonCommandOutcome>> DownloadNativeDataSource::setDaemonJobPriority(
    QString commandId, qint64 expectedRevision, QString jobId, quint32 priority) const {
  return commandOutcomeOf(bridge::downloadDaemonSetPriority(std::move(commandId), std::move(jobId), expectedRevision,
                                                            priority));
}

QCoro::Task<Result<NativeDownloadDaemonProjection>> DownloadNativeDataSource::readDaemonProjection(
    qint64 afterSequence, std::chrono::milliseconds wait) const {
  using R = Result<NativeDownloadDaemonProjection>;
  const auto waitMs = static_cast<quint32>(std::clamp(wait, std::chrono::milliseconds(0), kDaemonMaxWait).count());
  QCoro::Task<Result<bridge::DownloadDaemonSnapshotDto>> call =
      bridge::downloadDaemonWatchSnapshot(afterSequence, waitMs);
  const Result<bridge::DownloadDaemonSnapshotDto> answer = co_await call;
  if (answer.isFailure()) co_return R::failure(answer.exceptionOrNull());
  NativeDownloadDaemonProjection projection;
  projection.connected = true;
  for (const bridge::DownloadDaemonJobDto& dto : answer.dataOrThrow().jobs) projection.jobs.insert(dto.jobId, jobFromDto(dto));
  projection.lastSequence = answer.dataOrThrow().latestSequence;
  co_return R::success(std::move(projection));
}

NativeDaemonProjectionWatch* DownloadNativeDataSource::watchDaemonProjection(QObject* parent,
                                                                            std::chrono::milliseconds wait) const {
  return new NativeDaemonProjectionWatch(*this, wait, parent);
}

}  // namespace app::engines
