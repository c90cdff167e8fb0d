#pragma once

// The calls into the native core. Each fails at once with a NativeBridgeException (not
// initialised) before start-up loaded the library; a refusal of the native core is a
// NativeCoreError with its message.

#include "bridge/native_records.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::bridge {

// Native transfers (HTTP and HTTPS only). "download not found" for an unknown transfer id.
QCoro::Task<core::Result<void>> downloadManagerInit(quint32 maxConcurrent);
QCoro::Task<core::Result<void>> downloadStart(QString transferId, QString url, QString outputPath,
                                              std::optional<quint64> resumeOffset = std::nullopt,
                                              std::optional<quint64> speedLimit = std::nullopt,
                                              std::optional<quint32> segments = std::nullopt,
                                              std::optional<QString> userAgent = std::nullopt,
                                              std::optional<QString> proxyUrl = std::nullopt);
// As downloadStart, replaying a browser request: headers as a JSON object of name to value, the
// Cookie header, the method and the body in Base64. Headers and cookies go to the URL's origin
// only, never to another host a redirect leads to.
QCoro::Task<core::Result<void>> downloadStartWithHeaders(QString transferId, QString url, QString outputPath,
                                                         std::optional<quint64> resumeOffset,
                                                         std::optional<quint64> speedLimit,
                                                         std::optional<quint32> segments,
                                                         std::optional<QString> userAgent,
                                                         std::optional<QString> proxyUrl,
                                                         std::optional<QString> headersJson,
                                                         std::optional<QString> cookieHeader,
                                                         std::optional<QString> method,
                                                         std::optional<QString> bodyBase64);
QCoro::Task<core::Result<DownloadProgressDto>> downloadGetProgress(QString transferId);
QCoro::Task<core::Result<void>> downloadPause(QString transferId);
QCoro::Task<core::Result<void>> downloadResume(QString transferId);
QCoro::Task<core::Result<void>> downloadCancel(QString transferId);
// Forgets a transfer; the file stays where it is.
QCoro::Task<core::Result<void>> downloadCleanup(QString transferId);

// The download daemon. Commands name the revision they expect; an outdated one fails with a
// NativeCoreError containing "revisionConflict".
QCoro::Task<core::Result<DownloadDaemonCreateJobDto>> downloadDaemonCreateJob(QString commandId,
                                                                              std::optional<QString> browserIntentId,
                                                                              QString url, QString outputPath);
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonPauseJob(QString commandId, QString jobId,
                                                                           qint64 expectedRevision);
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonResumeJob(QString commandId, QString jobId,
                                                                            qint64 expectedRevision);
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonCancelJob(QString commandId, QString jobId,
                                                                            qint64 expectedRevision);
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonRetryJob(QString commandId, QString jobId,
                                                                           qint64 expectedRevision);
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonRemoveJob(QString commandId, QString jobId,
                                                                            qint64 expectedRevision);
// Priority: 10 low, 50 normal, 90 high.
QCoro::Task<core::Result<DownloadDaemonCommandDto>> downloadDaemonSetPriority(QString commandId, QString jobId,
                                                                              qint64 expectedRevision,
                                                                              quint32 priority);
// Every job, the events after `afterSequence` and the latest sequence; waits up to `waitMs`
// (clamped to 30,000) for an event when there is none yet.
QCoro::Task<core::Result<DownloadDaemonSnapshotDto>> downloadDaemonWatchSnapshot(qint64 afterSequence,
                                                                                 quint32 waitMs);

// Starts native crash capture: one JSON report per panic in `panicDirectory`.
QCoro::Task<core::Result<void>> initTelemetry(QString panicDirectory, QString release);
// The contract digest of the loaded library.
QCoro::Task<core::Result<QString>> nativeBridgeAbi();
// The progress in one line of yt-dlp output; nothing for a line that carries none.
QCoro::Task<core::Result<std::optional<YtDlpProgressDto>>> ytdlpParseProgress(QString line);

// Not available on this platform: fails with a NativeCoreError starting "unsupported".
QCoro::Task<core::Result<bool>> nativeYoutubeCommandAttempt(QString attemptId, QString command);

}  // namespace app::bridge
