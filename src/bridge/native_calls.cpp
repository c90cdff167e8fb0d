/*
 * Turns typed calls into byte messages for the native core and hands them to callNative with a
 * name for the call, a function id and a reader for the reply. Fields carry no names here, so the
 * order of the Writer calls is the message layout and has to match what the core reads for that
 * id. Helpers hold the layouts that several calls share. No function here is a coroutine:
 * arguments are encoded in the caller's thread before the task is returned, and no state is kept
 * between calls.
 */
#include "bridge/native_calls.h"

#include "bridge/native_dispatch.h"

#include <algorithm>

namespace app::bridge {
namespace {

using core::Result;
using core::Unit;
using native::wire::Reader;
using native::wire::Writer;

// toStdString encodes as UTF-8. A null QString and an empty one both become an empty string, so
// that difference does not survive the crossing.
std::string utf8(const QString& text) { return text.toStdString(); }

// Keeps absent apart from empty: nullopt stays nullopt, while an optional holding "" becomes a
// present, empty string. A plain QString argument still picks the overload above, as the exact
// match.
std::optional<std::string> utf8(const std::optional<QString>& text) {
  return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

// Reply reader for calls that succeed without a value. It takes nothing from the reader and yields
// the Unit that stands for void.
Unit nothing(Reader&) { return {}; }

// Shared by the commands whose whole message is one transfer id; the function id alone tells pause
// from cancel. The id is copied into the message before this returns, so the reference need not
// outlive the call. A command with a further argument needs its own layout.
QCoro::Task<Result<void>> transferCommand(const char* call, std::int32_t functionId, const QString& transferId) {
  Writer arguments;
  arguments.text(utf8(transferId));
  return callNative<void>(call, functionId, arguments.take(), true, nothing);
}

// Common layout of the daemon commands: scope, command id, job id, expected revision, then the
// priority if there is one. Both ids are plain strings, so swapping them compiles and sends the
// wrong message.
QCoro::Task<Result<DownloadDaemonCommandDto>> daemonCommand(const char* call, std::int32_t functionId,
                                                            const QString& commandId, const QString& jobId,
                                                            qint64 expectedRevision,
                                                            std::optional<quint32> priority = std::nullopt) {
  Writer arguments;
  arguments.optionalText(std::nullopt);  // the daemon scope, never given
  arguments.text(utf8(commandId));
  arguments.text(utf8(jobId));
  arguments.i64(expectedRevision);
  // Without a priority nothing is written, not even a mark of absence, so the message ends after
  // the revision. The test is for presence, not value: a priority of 0 is still sent.
  if (priority) arguments.u32(*priority);
  return callNative<DownloadDaemonCommandDto>(call, functionId, arguments.take(), true, wire::readDaemonCommand);
}

// The common beginning of both start messages. A field added or moved here changes the two layouts
// together, so the core's readers for both function ids must follow.
void writeStartArguments(Writer& arguments, const QString& transferId, const QString& url, const QString& outputPath,
                         std::optional<quint64> resumeOffset, std::optional<quint64> speedLimit,
                         std::optional<quint32> segments, const std::optional<QString>& userAgent,
                         const std::optional<QString>& proxyUrl) {
  arguments.text(utf8(transferId));
  arguments.text(utf8(url));
  arguments.text(utf8(outputPath));
  // The optional fields are handed to the writer even when empty, unlike the priority in
  // daemonCommand, so that each keeps its place in the sequence.
  arguments.optionalU64(resumeOffset);
  arguments.optionalU64(speedLimit);
  arguments.optionalU32(segments);
  arguments.optionalText(utf8(userAgent));
  arguments.optionalText(utf8(proxyUrl));
}

}  // namespace

// The limit is forwarded as given, with no range check here; 0 goes through as 0.
QCoro::Task<Result<void>> downloadManagerInit(quint32 maxConcurrent) {
  Writer arguments;
  arguments.u32(maxConcurrent);
  return callNative<void>("downloadManagerInit", NATIVE_CORE_DOWNLOAD_MANAGER_INIT, arguments.take(), true, nothing);
}

QCoro::Task<Result<void>> downloadStart(QString transferId, QString url, QString outputPath,
                                        std::optional<quint64> resumeOffset, std::optional<quint64> speedLimit,
                                        std::optional<quint32> segments, std::optional<QString> userAgent,
                                        std::optional<QString> proxyUrl) {
  Writer arguments;
  writeStartArguments(arguments, transferId, url, outputPath, resumeOffset, speedLimit, segments, userAgent, proxyUrl);
  return callNative<void>("downloadStart", NATIVE_CORE_DOWNLOAD_START, arguments.take(), true, nothing);
}

// Same message as downloadStart up to the proxy, followed by four more optional texts under a
// function id of its own. The JSON and the Base64 body are passed on as text without being parsed
// or checked here.
QCoro::Task<Result<void>> downloadStartWithHeaders(QString transferId, QString url, QString outputPath,
                                                   std::optional<quint64> resumeOffset,
                                                   std::optional<quint64> speedLimit, std::optional<quint32> segments,
                                                   std::optional<QString> userAgent, std::optional<QString> proxyUrl,
                                                   std::optional<QString> headersJson,
                                                   std::optional<QString> cookieHeader, std::optional<QString> method,
                                                   std::optional<QString> bodyBase64) {
  Writer arguments;
  writeStartArguments(arguments, transferId, url, outputPath, resumeOffset, speedLimit, segments, userAgent, proxyUrl);
  arguments.optionalText(utf8(headersJson));
  arguments.optionalText(utf8(cookieHeader));
  arguments.optionalText(utf8(method));
  arguments.optionalText(utf8(bodyBase64));
  return callNative<void>("downloadStartWithHeaders", NATIVE_CORE_DOWNLOAD_START_WITH_HEADERS, arguments.take(), true,
                          nothing);
}

// Sends the same single-id message as transferCommand, but needs a reply reader because this call
// returns a record.
QCoro::Task<Result<DownloadProgressDto>> downloadGetProgress(QString transferId) {
  Writer arguments;
  arguments.text(utf8(transferId));
  return callNative<DownloadProgressDto>("downloadGetProgress", NATIVE_CORE_DOWNLOAD_GET_PROGRESS, arguments.take(),
                                         true, wire::readDownloadProgress);
}

QCoro::Task<Result<void>> downloadPause(QString transferId) {
  return transferCommand("downloadPause", NATIVE_CORE_DOWNLOAD_PAUSE, transferId);
}

QCoro::Task<Result<void>> downloadResume(QString transferId) {
  return transferCommand("downloadResume", NATIVE_CORE_DOWNLOAD_RESUME, transferId);
}

QCoro::Task<Result<void>> downloadCancel(QString transferId) {
  return transferCommand("downloadCancel", NATIVE_CORE_DOWNLOAD_CANCEL, transferId);
}

QCoro::Task<Result<void>> downloadCleanup(QString transferId) {
  return transferCommand("downloadCleanup", NATIVE_CORE_DOWNLOAD_CLEANUP, transferId);
}

// Has a layout of its own: the optional browser intent sits between the command id and the URL,
// and no revision is sent because the job does not exist yet.
QCoro::Task<Result<DownloadDaemonCreateJobDto>> downloadDaemonCreateJob(QString commandId,
                                                                        std::optional<QString> browserIntentId,
                                                                        QString url, QString outputPath) {
  Writer arguments;
  arguments.optionalText(std::nullopt);  // the daemon scope, never given
  arguments.text(utf8(commandId));
  arguments.optionalText(utf8(browserIntentId));
  arguments.text(utf8(url));
  arguments.text(utf8(outputPath));
  return callNative<DownloadDaemonCreateJobDto>("downloadDaemonCreateJob", NATIVE_CORE_DAEMON_CREATE_JOB,
                                                arguments.take(), true, wire::readDaemonCreateJob);
}

QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonPauseJob(QString commandId, QString jobId,
                                                                     qint64 expectedRevision) {
  return daemonCommand("downloadDaemonPauseJob", NATIVE_CORE_DAEMON_PAUSE_JOB, commandId, jobId, expectedRevision);
}

QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonResumeJob(QString commandId, QString jobId,
                                                                      qint64 expectedRevision) {
  return daemonCommand("downloadDaemonResumeJob", NATIVE_CORE_DAEMON_RESUME_JOB, commandId, jobId, expectedRevision);
}

QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonCancelJob(QString commandId, QString jobId,
                                                                      qint64 expectedRevision) {
  return daemonCommand("downloadDaemonCancelJob", NATIVE_CORE_DAEMON_CANCEL_JOB, commandId, jobId, expectedRevision);
}

QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonRetryJob(QString commandId, QString jobId,
                                                                     qint64 expectedRevision) {
  return daemonCommand("downloadDaemonRetryJob", NATIVE_CORE_DAEMON_RETRY_JOB, commandId, jobId, expectedRevision);
}

QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonRemoveJob(QString commandId, QString jobId,
                                                                      qint64 expectedRevision) {
  return daemonCommand("downloadDaemonRemoveJob", NATIVE_CORE_DAEMON_REMOVE_JOB, commandId, jobId, expectedRevision);
}

// The one daemon command that passes a priority, so its message is one u32 longer than the others.
// The number is not checked against the three named levels.
QCoro::Task<Result<DownloadDaemonCommandDto>> downloadDaemonSetPriority(QString commandId, QString jobId,
                                                                        qint64 expectedRevision, quint32 priority) {
  return daemonCommand("downloadDaemonSetPriority", NATIVE_CORE_DAEMON_SET_PRIORITY, commandId, jobId,
                       expectedRevision, priority);
}

QCoro::Task<Result<DownloadDaemonSnapshotDto>> downloadDaemonWatchSnapshot(qint64 afterSequence, quint32 waitMs) {
  Writer arguments;
  arguments.optionalText(std::nullopt);  // the daemon scope, never given
  arguments.i64(afterSequence);
  // A wait of 45000 is sent as 30000, while 5000 or 0 is unchanged. The explicit quint32 is needed
  // because the literal is an int and std::min could not deduce one common type.
  arguments.u32(std::min<quint32>(waitMs, 30000));
  return callNative<DownloadDaemonSnapshotDto>("downloadDaemonWatchSnapshot", NATIVE_CORE_DAEMON_WATCH_SNAPSHOT,
                                               arguments.take(), true, wire::readDaemonSnapshot);
}

// The release is written before the directory, the reverse of the parameter order. Both are texts,
// so the compiler would not notice a swap.
QCoro::Task<Result<void>> initTelemetry(QString panicDirectory, QString release) {
  Writer arguments;
  arguments.optionalText(std::string());
  arguments.text(utf8(release));
  arguments.text(utf8(panicDirectory));
  return callNative<void>("initTelemetry", NATIVE_CORE_INIT_TELEMETRY, arguments.take(), false, nothing);
}

QCoro::Task<Result<QString>> nativeBridgeAbi() {
  // The call has no arguments, hence the empty message. The digest is returned just as reported,
  // with no trimming or comparison at this point.
  return callNative<QString>("nativeBridgeAbi", NATIVE_CORE_BRIDGE_ABI, std::string(), false,
                             [](Reader& reader) { return QString::fromStdString(reader.text()); });
}

// The result has two layers: a failed Result means the call itself failed, while a successful one
// holding nullopt means the line carried no progress. Callers have to test both.
QCoro::Task<Result<std::optional<YtDlpProgressDto>>> ytdlpParseProgress(QString line) {
  Writer arguments;
  arguments.text(utf8(line));
  return callNative<std::optional<YtDlpProgressDto>>("ytdlpParseProgress", NATIVE_CORE_YTDLP_PARSE_PROGRESS,
                                                     arguments.take(), false, wire::readOptionalYtDlpProgress);
}

QCoro::Task<Result<bool>> nativeYoutubeCommandAttempt(QString attemptId, QString command) {
  Writer arguments;
  arguments.text(utf8(attemptId));
  arguments.text(utf8(command));
  // The boolean is read from a successful reply; a refusal arrives as the Result's error, so false
  // and failure stay distinct.
  return callNative<bool>("nativeYoutubeCommandAttempt", NATIVE_CORE_YOUTUBE_COMMAND_ATTEMPT, arguments.take(), true,
                          [](Reader& reader) { return reader.boolean(); });
}

}  // namespace app::bridge
