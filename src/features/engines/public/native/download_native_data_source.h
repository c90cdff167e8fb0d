#pragma once

// The native core's transfer engine and download daemon as the download code uses them: starting,
// steering and polling direct HTTP transfers, and the daemon's jobs and snapshots. Holds no state;
// one instance is shared by every caller. Streams are QObjects that emit until they end or their
// owner cancels them.

#include "core/errors/result.h"
#include "features/engines/native/native_download_progress.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::engines {

class DownloadNativeDataSource;

// Polls one transfer: reads at once, then every 500 ms, until a terminal reading (which is still
// emitted) or cancel(). A failed read is emitted as one "failed" reading and ends the stream. The
// first read happens after control returns to the event loop, so connect right after creation.
class NativeProgressWatch final : public QObject {
  Q_OBJECT

 public:
  ~NativeProgressWatch() override;

  const QString& transferId() const { return transferId_; }
  bool isFinished() const { return finished_; }
  // Stops polling; no reading is emitted after this.
  void cancel();

 Q_SIGNALS:
  void progress(const app::engines::NativeDownloadProgress& reading);
  // After the last reading (or cancel()).
  void finished();

 private:
  friend class DownloadNativeDataSource;
  NativeProgressWatch(const DownloadNativeDataSource& source, QString transferId,
                      std::chrono::milliseconds interval, QObject* parent);
  void pollNext();
  QCoro::Task<> poll();
  void finish();

  const DownloadNativeDataSource& source_;
  QString transferId_;
  std::chrono::milliseconds interval_;
  bool finished_ = false;
};

// Long-polls the daemon: each read waits up to `wait` for a change after the last sequence. A
// failed read emits the last known jobs as disconnected and retries after 250 ms, doubling up to
// 5 s; a successful read resets the delay. Runs until cancel().
class NativeDaemonProjectionWatch final : public QObject {
  Q_OBJECT

 public:
  ~NativeDaemonProjectionWatch() override;

  // Stops reading; nothing is emitted after this.
  void cancel();
  // Completes once no read is in flight any more (at once when none is), or when `limit` has
  // passed (a negative limit waits for good).
  QCoro::Task<> stopped(std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

 Q_SIGNALS:
  void projection(const app::engines::NativeDownloadDaemonProjection& projection);
  void ended();

 private:
  friend class DownloadNativeDataSource;
  NativeDaemonProjectionWatch(const DownloadNativeDataSource& source, std::chrono::milliseconds wait, QObject* parent);
  QCoro::Task<> run();

  const DownloadNativeDataSource& source_;
  std::chrono::milliseconds wait_;
  bool cancelled_ = false;
  bool running_ = false;
};

class DownloadNativeDataSource final {
 public:
  static constexpr std::chrono::milliseconds kProgressPollInterval{500};
  static constexpr std::chrono::milliseconds kDaemonWatchWait{25000};
  static constexpr std::chrono::milliseconds kDaemonMaxWait{30000};

  DownloadNativeDataSource() = default;
  Q_DISABLE_COPY_MOVE(DownloadNativeDataSource)

  // A version-5 UUID in the URL namespace of first + "::" + second: the same pair always names the
  // same transfer, so a resumed download finds its engine state again.
  static QString generateNativeId(const QString& first, const QString& second);
  // Why a link cannot be fetched directly (only http and https with a host can); nothing when it can.
  static std::optional<QString> refusedUrl(const QString& url);

  // Starts a transfer; with any browser context (cookie header, headers JSON, method or body) it
  // replays that request. Only http and https URLs are accepted. A speed limit below 1 means none.
  QCoro::Task<core::Result<void>> startDownload(QString transferId, QString url, QString outputPath,
                                                std::optional<QString> cookieHeader,
                                                std::optional<QString> headersJson,
                                                std::optional<qint64> speedLimitBytesPerSecond,
                                                std::optional<quint32> segments, std::optional<QString> proxyUrl,
                                                std::optional<QString> userAgent,
                                                std::optional<quint64> resumeOffset = std::nullopt,
                                                std::optional<QString> requestMethod = std::nullopt,
                                                std::optional<QString> requestBodyBase64 = std::nullopt) const;

  QCoro::Task<core::Result<NativeDownloadProgress>> getProgress(QString transferId) const;
  // The caller owns the watch (give it a parent or hold it); polling every 500 ms.
  NativeProgressWatch* watchProgress(const QString& transferId, QObject* parent = nullptr) const;

  // An unknown transfer fails with a text containing "download not found".
  QCoro::Task<core::Result<void>> pauseDownload(QString transferId) const;
  QCoro::Task<core::Result<void>> resumeDownload(QString transferId) const;
  QCoro::Task<core::Result<void>> cancelDownload(QString transferId) const;
  // Makes the engine forget the transfer; a failure is only logged.
  QCoro::Task<> cleanupDownload(QString transferId) const;

  // The daemon. Commands name the revision they expect; an outdated one fails with a text
  // containing "revisionConflict".
  QCoro::Task<core::Result<NativeDownloadDaemonCreateOutcome>> createDaemonJob(QString commandId,
                                                                               std::optional<QString> browserIntentId,
                                                                               QString outputPath, QString url) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> pauseDaemonJob(QString commandId,
                                                                               qint64 expectedRevision,
                                                                               QString jobId) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> resumeDaemonJob(QString commandId,
                                                                                qint64 expectedRevision,
                                                                                QString jobId) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> cancelDaemonJob(QString commandId,
                                                                                qint64 expectedRevision,
                                                                                QString jobId) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> retryDaemonJob(QString commandId,
                                                                               qint64 expectedRevision,
                                                                               QString jobId) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> removeDaemonJob(QString commandId,
                                                                                qint64 expectedRevision,
                                                                                QString jobId) const;
  QCoro::Task<core::Result<NativeDownloadDaemonCommandOutcome>> setDaemonJobPriority(QString commandId,
                                                                                     qint64 expectedRevision,
                                                                                     QString jobId,
                                                                                     quint32 priority) const;
  // Every job and the latest sequence; waits up to `wait` (clamped to 0..30 s) for a change after
  // `afterSequence`.
  QCoro::Task<core::Result<NativeDownloadDaemonProjection>> readDaemonProjection(
      qint64 afterSequence = 0, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;
  // The caller owns the watch. `wait` is the long-poll bound of each read.
  NativeDaemonProjectionWatch* watchDaemonProjection(QObject* parent = nullptr,
                                                     std::chrono::milliseconds wait = kDaemonWatchWait) const;
};

// The error text of a failure as callers search it ("download not found", "revisionConflict").
QString nativeFailureText(const core::ExceptionPtr& error);

}  // namespace app::engines
