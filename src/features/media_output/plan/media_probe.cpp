/*
 * Runs ffprobe on a media file and hands back the decoded answer or the reason there is none.
 * probe() goes from a cancellation check to the process, then to decodeMediaProbe() on a worker
 * thread, and last to a look at the file itself. The error helpers turn a failed tool run into one
 * short message. A set of paths, shared by copies of the probe, keeps the decoder warnings of one
 * path from being logged again.
 */
#include "features/media_output/public/plan/media_probe.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace app::media_output {

namespace {

core::ExceptionPtr probeCancellationError(const core::CancellationSignal& cancellation) {
  if (const core::ExceptionPtr error = cancellation.error(); error) return error;
  return std::make_shared<const core::ProcessCancelledException>();
}

}  // namespace

// Keeps the last two non-blank lines. A longer text loses its start: the ellipsis plus 239
// characters come to the same limit of 240.
std::optional<QString> mediaToolErrorTail(const QString& standardError) {
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
  QStringList lines;
  for (const QString& line : standardError.split(breaks)) {
    if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
  }
  if (lines.isEmpty()) return std::nullopt;
  const QString tail = lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QStringLiteral(" | "));
  if (tail.size() <= 240) return tail;
  return QChar(0x2026) + tail.right(239);
}

// A full disk is looked for first and replaces the whole message, lead and exit code included.
// Otherwise the text reads like "Could not probe media (exit 1): last lines".
core::ExceptionPtr mediaToolFailure(const QString& lead, const core::ProcessResult& run) {
  if (core::ConversionDiskFull::matches(run.standardError)) {
    return std::make_shared<const database::StateError>(QString::fromLatin1(kMediaDiskFullMessage));
  }
  QString message = lead + QStringLiteral(" (exit %1)").arg(run.exitCode);
  if (const std::optional<QString> tail = mediaToolErrorTail(run.standardError)) message += QStringLiteral(": ") + *tail;
  return std::make_shared<const database::StateError>(message);
}

MediaProbe::MediaProbe(QString ffprobeProgram, core::CancellationSignal cancellation)
    : ffprobe_(std::move(ffprobeProgram)),
      cancellation_(std::move(cancellation)),
      loggedPaths_(std::make_shared<QSet<QString>>()) {}

// The pattern is tied to the end, so /opt/ffmpeg/bin/ffmpeg becomes /opt/ffmpeg/bin/ffprobe and
// the folder keeps its name. A path with another ending comes back unchanged.
QString MediaProbe::ffprobeBesideFfmpeg(const QString& ffmpegPath) {
  static const QRegularExpression tail(QStringLiteral("ffmpeg(\\.exe)?$"));
  const bool exe = ffmpegPath.endsWith(QLatin1String(".exe"));
  QString path = ffmpegPath;
  return path.replace(tail, exe ? QStringLiteral("ffprobe.exe") : QStringLiteral("ffprobe"));
}

QCoro::Task<core::Result<core::ProcessResult>> MediaProbe::runFfprobe(QStringList arguments) {
  core::TimedRunOptions options;
  options.cancellation = cancellation_;
  co_return co_await core::ProcessHelper::runDirectWithTimeout(ffprobe_, std::move(arguments), kFfprobeTimeLimit,
                                                               std::move(options));
}

QCoro::Task<core::Result<MediaOutputSource>> MediaProbe::probe(QString path) {
  using Outcome = core::Result<MediaOutputSource>;
  // These copies serve the code after the awaits, which then reads no member of the probe. The
  // path is a by-value parameter, so the coroutine owns it as well.
  const core::CancellationSignal cancellation = cancellation_;
  const std::shared_ptr<QSet<QString>> loggedPaths = loggedPaths_;
  if (cancellation.isCompleted()) co_return Outcome::failure(probeCancellationError(cancellation));

  // Only local files may be opened: a download that is really a playlist must not make ffprobe
  // fetch its segments from the network.
  const QStringList arguments{QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-protocol_whitelist"),
                              QStringLiteral("file"),
                              QStringLiteral("-show_streams"),
                              QStringLiteral("-show_format"),
                              QStringLiteral("-show_chapters"),
                              QStringLiteral("-of"),
                              QStringLiteral("json"),
                              // A relative name that starts with "-" would be read as an option.
                              path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path};
  const core::Result<core::ProcessResult> run = co_await runFfprobe(arguments);
  // Asked before the run's own failure, so a run stopped by cancellation reports the cancellation
  // and not a process error.
  if (cancellation.isCompleted()) co_return Outcome::failure(probeCancellationError(cancellation));
  if (run.isFailure()) co_return Outcome::failure(run.exceptionOrNull());
  const core::ProcessResult& result = run.dataOrThrow();
  if (result.exitCode != 0) co_return Outcome::failure(mediaToolFailure(QStringLiteral("Could not probe media"), result));

  // An answer can be large (thousands of streams, chapters or tags); it is read on a worker.
  auto reading = QtConcurrent::run([path, output = result.standardOutput, errors = result.standardError] {
    return decodeMediaProbe(path, output, errors);
  });
  Outcome decoded = co_await reading;
  if (decoded.isFailure()) co_return decoded;
  const QFileInfo file(path);
  if (!file.isFile() || file.size() == 0) {
    co_return Outcome::failure(database::StateError(QStringLiteral("Media is empty")));
  }
  const MediaOutputSource& source = decoded.dataOrThrow();
  if (!source.probeWarnings.isEmpty() && !loggedPaths->contains(path)) {
    // Marked before the summary is built, so a path whose warnings are all filtered out is not
    // summarized again either.
    loggedPaths->insert(path);
    if (const std::optional<QString> summary = decoderMessageSummary(path, source.probeWarnings)) {
      core::appLogger.warning(*summary);
    }
  }
  co_return decoded;
}

}  // namespace app::media_output
