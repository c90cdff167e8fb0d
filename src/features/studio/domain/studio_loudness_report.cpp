/*
 * Measures the input and output of normalising jobs with ffmpeg's ebur128 filter and turns the
 * figures into log lines and a tile text. planned() stores a report under the job's id, with
 * starting figures from the caller. Queue changes for that id reach onJobChanged, which launches
 * measureOutput detached once the job is completed. That coroutine runs measureFile on the input,
 * then on the output, and writes the results into the same report. The set of ids being measured
 * keeps a second measurement of a job from starting while one runs. Reports and jobs can change
 * during the waits, so both are looked up again before anything is stored.
 */
#include "features/studio/domain/studio_loudness_report.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/domain/number_format.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_audio_analysis.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace app::studio {

namespace {

QString reportFigure(double value) { return conversion::fixedNumber(value, 1); }

// A signed figure in its own left-to-right isolate, so a right-to-left line keeps its sign in front.
QString reportIsolated(double value) { return QChar(0x2066) + reportFigure(value) + QChar(0x2069); }

QString figuresLine(const LoudnessFigures& f) {
  return QStringLiteral("I %1 LUFS, LRA %2 LU, true peak %3 dBTP")
      .arg(reportFigure(f.integrated), reportFigure(f.range), reportFigure(f.truePeak));
}

}  // namespace

QStringList ebur128Arguments(const QString& path) {
  // The null muxer throws the decoded audio away, so ffmpeg runs only for what the filter prints.
  // peak=true is needed for the "True peak:" section, without which parseEbur128Summary returns
  // nothing. -nostdin keeps ffmpeg from reading the application's standard input.
  return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
          QStringLiteral("-map"),     QStringLiteral("0:a:0"),        QStringLiteral("-af"),      QStringLiteral("ebur128=peak=true"),
          QStringLiteral("-f"),       QStringLiteral("null"),         QStringLiteral("-")};
}

std::optional<LoudnessFigures> parseEbur128Summary(const QString& text) {
  // Only the summary counts: the running lines before it carry the same names.
  const qsizetype start = text.lastIndexOf(QStringLiteral("Summary:"));
  if (start < 0) return std::nullopt;
  const QString summary = text.mid(start);
  // Finds the section heading first and then the first line after it that starts with the name, so
  // a name is only looked for from its own section on. From "    I:   -23.0 LUFS" the pattern
  // captures "-23.0" and leaves the unit. The colon right after the name keeps "LRA low:" from
  // matching "LRA".
  const auto read = [&summary](const QString& section, const QString& name) -> std::optional<double> {
    const qsizetype at = summary.indexOf(section);
    if (at < 0) return std::nullopt;
    const QRegularExpression pattern(QStringLiteral("^\\s*") + QRegularExpression::escape(name) + QStringLiteral(":\\s*(\\S+)"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = pattern.match(summary, at);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
  };
  const std::optional<double> i = read(QStringLiteral("Integrated loudness:"), QStringLiteral("I"));
  const std::optional<double> lra = read(QStringLiteral("Loudness range:"), QStringLiteral("LRA"));
  const std::optional<double> peak = read(QStringLiteral("True peak:"), QStringLiteral("Peak"));
  if (!i || !lra || !peak) return std::nullopt;
  return LoudnessFigures{*i, *lra, *peak};
}

QStringList loudnessReportLogLines(const StudioLoudnessReport& report) {
  QStringList lines;
  if (report.route == LoudnessRoute::linear) {
    lines.append(QStringLiteral("[kvel] Loudness route: linear (loudnorm with the measured values, linear=true)"));
  } else {
    // Only a gain of zero or more needs its sign added: 3.5 is written as "+3.5 dB".
    lines.append(QStringLiteral("[kvel] Loudness route: gain and limiter (%1 dB, then a true-peak limiter at -1.5 dBTP)")
                     .arg((report.gainDb >= 0 ? QStringLiteral("+") : QString()) + reportFigure(report.gainDb)));
  }
  lines.append(QStringLiteral("[kvel] Loudness before: ") + figuresLine(report.before));
  lines.append(report.after ? QStringLiteral("[kvel] Loudness after: ") + figuresLine(*report.after)
                            : QStringLiteral("[kvel] Loudness after: not measured"));
  return lines;
}

QString loudnessReportTileText(const StudioLoudnessReport& report) {
  const QString route = l10n::translate(report.route == LoudnessRoute::linear ? QStringLiteral("studio.loudness.routeLinear")
                                                                               : QStringLiteral("studio.loudness.routeGainLimiter"));
  // Covers both an output still waiting to be measured and one whose measurement failed; the tile
  // shows the input's figures alone in either case.
  if (!report.after) {
    return l10n::translate(QStringLiteral("studio.loudness.tileBefore"), {{QStringLiteral("route"), route},
                                                                          {QStringLiteral("i"), reportIsolated(report.before.integrated)},
                                                                          {QStringLiteral("lra"), reportIsolated(report.before.range)},
                                                                          {QStringLiteral("tp"), reportIsolated(report.before.truePeak)}});
  }
  return l10n::translate(QStringLiteral("studio.loudness.tileBeforeAfter"),
                         {{QStringLiteral("route"), route},
                          {QStringLiteral("iBefore"), reportIsolated(report.before.integrated)},
                          {QStringLiteral("iAfter"), reportIsolated(report.after->integrated)},
                          {QStringLiteral("lraBefore"), reportIsolated(report.before.range)},
                          {QStringLiteral("lraAfter"), reportIsolated(report.after->range)},
                          {QStringLiteral("tpBefore"), reportIsolated(report.before.truePeak)},
                          {QStringLiteral("tpAfter"), reportIsolated(report.after->truePeak)}});
}

// ---- StudioLoudnessReports ----

StudioLoudnessReports::StudioLoudnessReports(conversion::ConversionQueueNotifier* queue, Ports ports, QObject* parent)
    : QObject(parent), queue_(queue), ports_(std::move(ports)) {
  // Without a queue, reports can still be planned and read, but nothing is ever measured, because
  // onJobChanged returns early.
  if (queue_) connect(queue_, &conversion::ConversionQueueNotifier::jobChanged, this, &StudioLoudnessReports::onJobChanged);
}

// Inserting under an id that already has a report replaces it, including its output figures. The
// report must be in the hash before onJobChanged is called, which ignores ids it can't find there.
void StudioLoudnessReports::planned(const QString& jobId, const LoudnessPlan& plan, const LoudnessValues& input) {
  StudioLoudnessReport report;
  report.route = plan.route;
  report.gainDb = plan.gainDb;
  report.before = {input.inputI, input.inputLra, input.inputTp};
  reports_.insert(jobId, report);
  Q_EMIT changed(jobId);
  // A job that finished before it was announced is measured now.
  onJobChanged(jobId);
}

// The pointer leads into the hash, so it is good only until the reports next change. Look it up
// again after changed() or any wait rather than keeping it.
const StudioLoudnessReport* StudioLoudnessReports::find(const QString& jobId) const {
  const auto found = reports_.constFind(jobId);
  return found == reports_.constEnd() ? nullptr : &*found;
}

void StudioLoudnessReports::onJobChanged(const QString& jobId) {
  const auto found = reports_.find(jobId);
  // The queue announces its other jobs through the same signal; those without a report end here.
  if (found == reports_.end() || !queue_) return;
  const std::optional<conversion::ConversionJob> job = queue_->job(jobId);
  if (!job) return;
  if (job->status != conversion::ConversionStatus::completed) {
    // A retried job runs again: its output is measured anew once it completes.
    if (found->after || found->afterFailed) {
      found->after.reset();
      found->afterFailed = false;
      Q_EMIT changed(jobId);
    }
    return;
  }
  // A completed job may be announced more than once. One that is measured, failed or in progress
  // is left alone, so a failed measurement is tried again only after the job has left the
  // completed state and come back to it.
  if (found->after || found->afterFailed || measuring_.contains(jobId)) return;
  // Must come before the launch: the coroutine runs at once up to its first real wait, and with no
  // ffmpegPath port it ends within this call. Inserted afterwards, the id would never be removed
  // and the job would count as being measured for good.
  measuring_.insert(jobId);
  const qint64 durationMs = job->duration ? job->duration->count() : 0;
  core::runDetached(measureOutput(jobId, job->inputPath, job->outputPath, durationMs), QStringLiteral("[Studio]"));
}

// The strings are taken by value because the coroutine outlives the caller's expressions. Members
// are read only before the wait for ffmpeg, and what follows uses locals alone, so it can finish
// after this object has gone.
QCoro::Task<core::Result<LoudnessFigures>> StudioLoudnessReports::measureFile(QString ffmpeg, QString path, qint64 durationMs) {
  using Out = core::Result<LoudnessFigures>;
  // A missing file, a folder or a pipe is refused here, before an ffmpeg process is started for
  // it.
  if (!QFileInfo(path).isFile()) co_return Out::failure(core::PlainException(QStringLiteral("not a regular file: ") + path));
  core::TimedRunOptions options;
  options.cancellation = ports_.closing;
  options.stderrEncoding = core::ProcessTextEncoding::system;
  const core::Result<core::ProcessResult> run =
      co_await core::ProcessHelper::runDirectWithTimeout(ffmpeg, ebur128Arguments(path), studioScanTimeLimit(durationMs), options);
  if (run.isFailure()) co_return Out::failure(run.exceptionOrNull());
  // ffmpeg logs to standard error, so the filter's summary is there. The exit code is not
  // consulted here: a run counts as measured when the summary can be read.
  const std::optional<LoudnessFigures> figures = parseEbur128Summary(run.dataOrThrow().standardError);
  if (!figures) co_return Out::failure(core::PlainException(QStringLiteral("no loudness summary in ebur128's output for ") + path));
  co_return Out::success(*figures);
}

QCoro::Task<void> StudioLoudnessReports::measureOutput(QString jobId, QString input, QString output, qint64 durationMs) {
  // The task is detached and may outlast this object. The guard is checked after each wait, before
  // any member is touched or measureFile is called again.
  const QPointer<StudioLoudnessReports> self(this);
  const std::optional<QString> ffmpeg = ports_.ffmpegPath ? co_await ports_.ffmpegPath() : std::nullopt;
  if (!self) co_return;
  QString failure;
  std::optional<LoudnessFigures> before;
  std::optional<LoudnessFigures> after;
  if (!ffmpeg) {
    failure = QStringLiteral("ffmpeg is not available");
  } else {
    // Both ends on the same meter: the measuring pass's figures are loudnorm's own, whose range
    // reads differently from ebur128's.
    const core::Result<LoudnessFigures> in = co_await measureFile(*ffmpeg, input, durationMs);
    if (!self) co_return;
    // An input that can't be measured is not a failure: the report keeps the figures given to
    // planned().
    if (in.isSuccess()) before = in.dataOrThrow();
    const core::Result<LoudnessFigures> out = co_await measureFile(*ffmpeg, output, durationMs);
    if (!self) co_return;
    if (out.isSuccess()) after = out.dataOrThrow();
    else failure = out.exceptionOrNull()->toString();
  }
  // Cleared before the early returns below, so that a later completion of the job can start a new
  // measurement.
  measuring_.remove(jobId);
  const auto found = reports_.find(jobId);
  if (found == reports_.end()) co_return;
  // Retried meanwhile: the run in flight is measured when it completes.
  const std::optional<conversion::ConversionJob> job = queue_ ? queue_->job(jobId) : std::nullopt;
  if (!job || job->status != conversion::ConversionStatus::completed) co_return;
  if (before) found->before = *before;
  // Of the two fields, exactly one is set from here on: figures, or the failed mark. onJobChanged
  // relies on this to see that the measurement is over.
  found->after = after;
  found->afterFailed = !after.has_value();
  if (ports_.appendJobLog) {
    for (const QString& line : loudnessReportLogLines(*found)) ports_.appendJobLog(jobId, line);
    if (!failure.isEmpty()) ports_.appendJobLog(jobId, QStringLiteral("[kvel] The output's loudness could not be measured: ") + failure);
  }
  if (!failure.isEmpty()) core::appLogger.warning(QStringLiteral("[Studio] Loudness of ") + output + QStringLiteral(" not measured: ") + failure);
  Q_EMIT changed(jobId);
}

}  // namespace app::studio
