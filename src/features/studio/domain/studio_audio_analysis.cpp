/*
 * Runs ffmpeg over an input and turns its error output into silent ranges or loudness values. Both
 * scans first refuse an existing path that is not a regular file, then wait for a run bounded by
 * the time limit and the stop signal, and pass the log to the matching parser. Loudness values
 * also carry the file's stamp, which loudnessIsFresh later compares with the disk.
 */
#include "features/studio/domain/studio_audio_analysis.h"

#include "core/process/process_helper.h"
#include "features/studio/domain/studio_audio_recipes.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

namespace app::studio {

namespace {

struct FileStamp {
  // -1 marks a missing or irregular file, as a real size is never negative.
  qint64 bytes = -1;
  qint64 modifiedMs = -1;
};

FileStamp stampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return {};
  return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// Only a regular file is scanned: a FIFO named like a clip would hold ffmpeg until the limit.
std::optional<core::Result<core::ProcessResult>> refuseOdd(const QString& input) {
  // A missing path is let through, so that case is left to the ffmpeg run.
  const QFileInfo info(input);
  if (info.exists() && !info.isFile())
    return core::Result<core::ProcessResult>::failure(core::PlainException(QStringLiteral("Not a regular file: ") + input));
  return std::nullopt;
}

}  // namespace

std::chrono::milliseconds studioScanTimeLimit(qint64 durationMs) {
  // A ten-minute input gets 60,000 + 60,000 ms, two minutes. An unknown length, zero or negative,
  // gets the bare minute.
  return std::chrono::milliseconds(60000 + std::max<qint64>(0, durationMs) / 10);
}

QCoro::Task<core::Result<QList<MsRange>>> detectSilence(QString ffmpeg, QString input, SilenceLevel level,
                                                        qint64 durationMs, core::CancellationSignal stop) {
  using Out = core::Result<QList<MsRange>>;
  if (auto refused = refuseOdd(input)) co_return Out::failure(refused->exceptionOrNull());
  core::TimedRunOptions options;
  options.cancellation = stop;
  options.stderrEncoding = core::ProcessTextEncoding::system;
  const core::Result<core::ProcessResult> run = co_await core::ProcessHelper::runDirectWithTimeout(
      ffmpeg, silenceDetectArguments(input, level), studioScanTimeLimit(durationMs), options);
  if (run.isFailure()) co_return Out::failure(run.exceptionOrNull());
  // ffmpeg writes its filter reports to standard error; the null output leaves nothing to read
  // elsewhere.
  co_return parseSilenceLog(run.dataOrThrow().standardError, durationMs);
}

QCoro::Task<core::Result<LoudnessValues>> measureLoudness(QString ffmpeg, QString input, int target, qint64 durationMs,
                                                          core::CancellationSignal stop) {
  using Out = core::Result<LoudnessValues>;
  if (auto refused = refuseOdd(input)) co_return Out::failure(refused->exceptionOrNull());
  // Stamped before the scan: if the file changes while ffmpeg reads it, the old stamp no longer
  // matches and the values count as stale. A stamp taken afterwards would hide that change.
  const FileStamp before = stampOf(input);
  core::TimedRunOptions options;
  options.cancellation = stop;
  options.stderrEncoding = core::ProcessTextEncoding::system;
  const core::Result<core::ProcessResult> run = co_await core::ProcessHelper::runDirectWithTimeout(
      ffmpeg, loudnessMeasureArguments(input, target), studioScanTimeLimit(durationMs), options);
  if (run.isFailure()) co_return Out::failure(run.exceptionOrNull());
  std::optional<LoudnessValues> values = parseLoudnormReport(run.dataOrThrow().standardError);
  if (!values) co_return Out::failure(core::PlainException(QStringLiteral("No loudness in the report")));
  values->path = input;
  values->bytes = before.bytes;
  values->modifiedMs = before.modifiedMs;
  co_return Out::success(*values);
}

bool loudnessIsFresh(const LoudnessValues& values, const QString& path) {
  // Values without a stamp are never fresh; otherwise -1 would equal the -1 of a file that is
  // gone.
  if (values.path != path || values.bytes < 0) return false;
  const FileStamp now = stampOf(path);
  return now.bytes == values.bytes && now.modifiedMs == values.modifiedMs;
}

}  // namespace app::studio
