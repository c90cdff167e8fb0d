// The operations of the data source that are not a plain conversion: stabilising, joining, splitting,
// subtitle tracks, extractions and the input previews.

#include "features/conversion/data/conversion_datasource.h"

#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/process_errors.h"
#include "features/conversion/data/conversion_process.h"
#include "features/conversion/data/conversion_stream.h"
#include "features/conversion/data/conversion_support.h"
#include "features/media_output/public/plan/media_probe.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace app::conversion {

namespace {

using detail::errorText;
using detail::isCancellation;
using detail::joined;
using detail::logTag;

// The failure event of an operation's error: a full disk has its own text.
ConversionProgress operationFailure(const QString& lead, const core::ExceptionPtr& error) {
  if (core::ConversionDiskFull::matches(error)) return ConversionProgress::failed(QString::fromLatin1(media_output::kMediaDiskFullMessage));
  return ConversionProgress::failed(lead + errorText(error));
}

// For the names of helper files beside the output; log lines carry the full id.
QString shortJobId(const QString& jobId) { return jobId.left(8); }

// Progress of one of two runs that make the whole.
ConversionProgress halfOfWhole(ConversionProgress event, int pass) {
  // Both passes are taken as equally long. A second pass at 0.6 stands at 0.5 + 0.6 * 0.5 = 0.8 of
  // the whole. In the first pass the eta is doubled as a rough allowance for the pass to come, so
  // 20 s left are reported as 40 s; in the second it is passed on unchanged.
  ConversionProgress scaled;
  scaled.progress = pass == 0 ? event.progress * 0.5 : 0.5 + event.progress * 0.5;
  scaled.speed = event.speed;
  if (event.eta) scaled.eta = pass == 0 ? *event.eta * 2 : *event.eta;
  return scaled;
}

}  // namespace

// One running extraction, shared by the callers who ask for the same cache key. An empty result
// means that no picture could be made.
struct ConversionDatasource::ThumbnailExtraction {
  core::OneShot<std::optional<QString>> result;
};

// ---------------------------------------------------------------- stream entries

QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::stabilize(ConversionConfig config,
                                                                          std::optional<std::chrono::milliseconds> duration,
                                                                          QString inputPath, QString jobId, QString outputPath) {
  // The stream entries share one pattern: the entry packs its arguments into a callable, and the
  // matching drive method does the work and pushes the events. Holding self in the callable keeps
  // the data source alive until the driver has taken its own reference.
  auto self = shared_from_this();
  return streamOf([self, config = std::move(config), duration, inputPath = std::move(inputPath), jobId = std::move(jobId),
                   outputPath = std::move(outputPath)](std::shared_ptr<ConversionStream> stream) {
    return self->driveStabilize(std::move(stream), config, duration, inputPath, jobId, outputPath);
  });
}

// The duration is that of the joined result, not of a single file. Without one the driver adds up
// the lengths it probes. The number of files is checked in the driver, which reports too few as a
// failure event.
QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::concat(ConversionConfig config, QStringList files, QString jobId,
                                                                       QString outputPath,
                                                                       std::optional<std::chrono::milliseconds> duration) {
  auto self = shared_from_this();
  return streamOf([self, config = std::move(config), files = std::move(files), jobId = std::move(jobId),
                   outputPath = std::move(outputPath), duration](std::shared_ptr<ConversionStream> stream) {
    return self->driveConcat(std::move(stream), config, files, jobId, outputPath, duration);
  });
}

// Takes no duration, because the driver has to probe each file in any case: the transitions are
// placed by the lengths of the clips.
QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::concatWithTransitions(ConversionConfig config, QStringList files,
                                                                                      QString jobId, QString outputPath,
                                                                                      double transitionSeconds) {
  auto self = shared_from_this();
  return streamOf([self, config = std::move(config), files = std::move(files), jobId = std::move(jobId),
                   outputPath = std::move(outputPath), transitionSeconds](std::shared_ptr<ConversionStream> stream) {
    return self->driveTransitions(std::move(stream), config, files, jobId, outputPath, transitionSeconds);
  });
}

// The driver deletes outputDir with all its content before the run, so it has to be a folder that
// belongs to this job alone. The imageExt matters only together with asFrames.
QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::splitVideo(std::optional<std::chrono::milliseconds> duration,
                                                                           QString inputPath, qint64 segmentSeconds,
                                                                           QString jobId, QString outputDir, bool asFrames,
                                                                           std::optional<QString> imageExt) {
  auto self = shared_from_this();
  return streamOf([self, duration, inputPath = std::move(inputPath), segmentSeconds, jobId = std::move(jobId),
                   outputDir = std::move(outputDir), asFrames, imageExt](std::shared_ptr<ConversionStream> stream) {
    return self->driveSplit(std::move(stream), duration, inputPath, segmentSeconds, jobId, outputDir, asFrames, imageExt);
  });
}

// The order of config.subtitleTracks becomes the order of the subtitle streams in the output.
QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::muxSubtitleTracks(ConversionConfig config,
                                                                                  std::optional<std::chrono::milliseconds> duration,
                                                                                  QString inputPath, QString jobId,
                                                                                  QString outputPath) {
  auto self = shared_from_this();
  return streamOf([self, config = std::move(config), duration, inputPath = std::move(inputPath), jobId = std::move(jobId),
                   outputPath = std::move(outputPath)](std::shared_ptr<ConversionStream> stream) {
    return self->driveMux(std::move(stream), config, duration, inputPath, jobId, outputPath);
  });
}

// ---------------------------------------------------------------- stabilising

QCoro::Task<void> ConversionDatasource::driveStabilize(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                       std::optional<std::chrono::milliseconds> duration, QString inputPath,
                                                       QString jobId, QString outputPath) {
  // The two passes share one transforms file, so they run strictly one after the other, and the
  // second begins only when the first has ended with neither an error nor a final event.
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);
  // Only an absent duration is probed. A given one of zero or less becomes 0 and stays that way.
  const qint64 durationMs =
      duration ? std::max<qint64>(0, duration->count()) : co_await probedDurationMs(inputPath, "Could not probe duration: ");
  const QString folder = QFileInfo(outputPath).absolutePath();
  // Lies in the output's folder and carries the job's id, so that jobs writing to the same folder
  // keep their files apart.
  const QString transforms = folder + QStringLiteral("/transforms_") + shortJobId(jobId) + QStringLiteral(".trf");
  // Runs on each way out, a failed first pass included. A transforms file that was not written is
  // no error, and one that cannot be removed is only logged, since the job's outcome does not
  // depend on it.
  struct CleanUp {
    ConversionDatasource* source;
    QString jobId;
    QString transforms;
    ~CleanUp() {
      source->activeProcesses_.remove(jobId);
      if (QFileInfo::exists(transforms) && !QFile::remove(transforms)) {
        core::appLogger.debug(logTag() + QStringLiteral("Could not clean up transforms file: ") + transforms);
      }
    }
  } cleanUp{this, jobId, transforms};

  // Both lists are built before anything runs, so settings the builder refuses fail the job
  // without a half-done first pass.
  const core::Result<std::array<QStringList, 2>> passes =
      commandBuilder_.buildStabilizationArgs(config, inputPath, outputPath, transforms);
  if (passes.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("Stabilization error for job ") + jobId);
    stream->push(operationFailure(QStringLiteral("Stabilization error: "), passes.exceptionOrNull()));
    co_return;
  }
  for (int pass = 0; pass < 2; ++pass) {
    core::appLogger.info(logTag() + QStringLiteral("Stabilization pass %1 for job ").arg(pass + 1) + jobId);
    const QStringList& list = passes.dataOrThrow()[std::size_t(pass)];
    core::appLogger.debug(logTag() + *ffmpeg + QLatin1Char(' ') + joined(list));
    // The events of each pass go through halfOfWhole, so the progress does not fall back to zero
    // when the second pass begins.
    core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(
        stream, list, *ffmpeg, jobId, durationMs, folder, [pass](ConversionProgress event) { return halfOfWhole(std::move(event), pass); });
    if (ran.isFailure()) {
      core::appLogger.error(logTag() + QStringLiteral("Stabilization error for job ") + jobId);
      stream->push(operationFailure(QStringLiteral("Stabilization error: "), ran.exceptionOrNull()));
      co_return;
    }
    // A value is the run's own final event and ends the job. An empty optional only means that
    // this pass is done.
    if (ran.dataOrThrow()) {
      stream->push(*ran.dataOrThrow());
      co_return;
    }
    // Keeps the second pass from being started for a consumer that has left.
    if (stream->isAbandoned()) co_return;
  }
  const QFileInfo output(outputPath);
  // The end of the last pass does not prove that there is a result, so the file itself is looked
  // up before success is reported.
  if (!output.exists()) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kOutputNotCreated)));
    co_return;
  }
  core::appLogger.info(logTag() + QStringLiteral("Stabilization completed: ") + outputPath +
                       QStringLiteral(" (%1 bytes)").arg(output.size()));
  stream->push(ConversionProgress::completed(output.size()));
}

// ---------------------------------------------------------------- joins

QCoro::Task<void> ConversionDatasource::driveConcat(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                    QStringList files, QString jobId, QString outputPath,
                                                    std::optional<std::chrono::milliseconds> duration) {
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  // Checked before the first progress event, so a join that cannot be done does not show up as
  // started.
  if (files.size() < 2) {
    stream->push(ConversionProgress::failed(QStringLiteral("Need at least 2 files to concatenate")));
    co_return;
  }
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);
  qint64 durationMs = duration ? std::max<qint64>(0, duration->count()) : 0;
  // The concat demuxer strings the files together without encoding, so it is chosen only if
  // picture and sound are both to be copied; an audio codec left unset counts as copy. Any other
  // setting needs the filter, which decodes and encodes.
  const bool demuxer = config.videoCodec == VideoCodecOption::copy &&
                       (!config.audioCodec || config.audioCodec == AudioCodecOption::copy);
  // A size from the settings counts only as a pair with both sides at least 1. A width alone
  // leaves the choice to the sizes of the files.
  const bool commonSize = config.customWidth && config.customHeight && *config.customWidth >= 1 && *config.customHeight >= 1;
  // The concat filter refuses pictures of different sizes; without a size of its own the join
  // takes the first file's, each other file fitted into it.
  const bool needsSizes = !demuxer && !config.isAudioOnly() && !commonSize;
  // The probing serves two ends, the total length and the comparison of sizes. It is skipped when
  // the caller gave the length and the sizes do not matter.
  if (!duration || needsSizes) {
    std::optional<std::pair<qint64, qint64>> firstSize;
    bool sizesDiffer = false;
    for (const QString& file : files) {
      const core::Result<MediaInfo> probed = co_await probeMediaInfo(file);
      if (probed.isFailure()) {
        core::appLogger.debug(logTag() + QStringLiteral("Could not probe concat file: ") +
                              errorText(probed.exceptionOrNull()));
        // A file that cannot be probed adds nothing to the length and has no say in the size. The
        // join goes on, and ffmpeg decides about the file.
        continue;
      }
      const MediaInfo& info = probed.dataOrThrow();
      // Added up only when the caller gave no duration; otherwise the length would be counted on
      // top of the given one.
      if (!duration && info.duration) durationMs += std::max<qint64>(0, info.duration->count());
      if (!info.width || !info.height || *info.width < 1 || *info.height < 1) continue;
      const std::pair<qint64, qint64> size{*info.width, *info.height};
      // Only the first file can set the reference size; if its size is unknown, no size is imposed
      // at all. For 1920x1080 followed by 1280x720 the reference is 1920x1080 and sizesDiffer
      // becomes true.
      if (!firstSize && file == files.first()) firstSize = size;
      else if (firstSize && size != *firstSize) sizesDiffer = true;
    }
    // Files of one size leave the settings as they are. The config is this coroutine's own copy,
    // so the change does not reach the caller.
    if (needsSizes && firstSize && sizesDiffer) {
      config.customWidth = firstSize->first;
      config.customHeight = firstSize->second;
    }
  }
  if (stream->isAbandoned()) co_return;
  const QString folder = QFileInfo(outputPath).absolutePath();
  // Declared before cleanUp, which refers to it: the path is filled in later and must still exist
  // when that destructor runs. While it is empty there is no list to delete.
  QString listPath;
  struct CleanUp {
    ConversionDatasource* source;
    QString jobId;
    const QString& listPath;
    ~CleanUp() {
      source->activeProcesses_.remove(jobId);
      if (!listPath.isEmpty()) QFile::remove(listPath);
    }
  } cleanUp{this, jobId, listPath};

  QStringList arguments;
  if (demuxer) {
    QStringList lines;
    for (const QString& file : files) {
      // Inside single quotes the list format takes each character literally, so a quote in a path
      // has to close the quoting, appear escaped and open it again: it's.mp4 is written as
      // 'it'\''s.mp4'.
      QString quoted = file;
      lines.append(QStringLiteral("file '") + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''));
    }
    listPath = folder + QStringLiteral("/concat_") + shortJobId(jobId) + QStringLiteral(".txt");
    QFile list(listPath);
    // QFile buffers what is written, so a successful write does not mean the text is on disk. The
    // flush belongs to the condition because a full disk may show only there.
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(lines.join(QLatin1Char('\n')).toUtf8()) < 0 ||
        !list.flush()) {
      const QString why = list.errorString();
      list.close();
      core::appLogger.error(logTag() + QStringLiteral("Concat error for job ") + jobId);
      const bool full = list.error() == QFileDevice::ResourceError || errno == ENOSPC;
      stream->push(full ? ConversionProgress::failed(QString::fromLatin1(media_output::kMediaDiskFullMessage))
                        : ConversionProgress::failed(QStringLiteral("Concat error: ") + why));
      co_return;
    }
    // Closed before ffmpeg is started on it; the file itself has to stay until the run is over,
    // and cleanUp deletes it then.
    list.close();
    arguments = commandBuilder_.buildConcatDemuxerArgs(listPath, outputPath);
    core::appLogger.info(logTag() + QStringLiteral("Starting concat (demuxer) for job ") + jobId);
  } else {
    // If the probing found different sizes, config by now carries the first file's size as the
    // common one.
    arguments = commandBuilder_.buildConcatFilterArgs(config, files, outputPath);
    core::appLogger.info(logTag() + QStringLiteral("Starting concat (filter) for job ") + jobId);
  }
  core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, arguments, *ffmpeg, jobId, durationMs, folder);
  if (ran.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("Concat error for job ") + jobId);
    stream->push(operationFailure(QStringLiteral("Concat error: "), ran.exceptionOrNull()));
    co_return;
  }
  // The run ended with an event of its own, which is passed on in place of a completion.
  if (ran.dataOrThrow()) {
    stream->push(*ran.dataOrThrow());
    co_return;
  }
  if (stream->isAbandoned()) co_return;
  const QFileInfo output(outputPath);
  if (!output.exists()) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kOutputNotCreated)));
    co_return;
  }
  core::appLogger.info(logTag() + QStringLiteral("Concat completed: ") + outputPath +
                       QStringLiteral(" (%1 bytes)").arg(output.size()));
  stream->push(ConversionProgress::completed(output.size()));
}

QCoro::Task<void> ConversionDatasource::driveTransitions(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                         QStringList files, QString jobId, QString outputPath,
                                                         double transitionSeconds) {
  // Neighbouring clips overlap in a transition, so the length of each clip has to be known before
  // the arguments can be built.
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);
  // In seconds, one entry for each file and in the order of files, because the builder is given
  // both lists side by side.
  QList<double> durations;
  qint64 totalMs = 0;
  for (const QString& file : files) {
    const qint64 ms = co_await probedDurationMs(file, "Could not probe concat file: ");
    durations.append(double(ms) / 1000.0);
    totalMs += ms;
  }
  if (stream->isAbandoned()) co_return;
  const QStringList arguments = commandBuilder_.buildConcatWithTransitionArgs(durations, config, files, outputPath, transitionSeconds);
  core::appLogger.info(logTag() + QStringLiteral("Concat with transitions for job ") + jobId);
  const double shortest = durations.isEmpty() ? 1.0 : *std::min_element(durations.begin(), durations.end());
  // The overlap is limited to half of the shortest clip and is at least 0.1 s. For clips of 10, 4
  // and 6 s and a wish of 3 s it is min(3, 2) = 2 s.
  const double d = std::max(0.1, std::min(transitionSeconds, shortest * 0.5));
  // Each of the transitions between the files shortens the result by one overlap. The clips of 10,
  // 4 and 6 s have two transitions, so 20000 - 2 * 2 * 1000 = 16000 ms are expected.
  qint64 expected = std::llround(double(totalMs) - double(files.size() - 1) * d * 1000.0);
  // Very short clips can bring the sum to zero or below, as the overlap has a lower bound. The
  // plain total is then used as the expected length.
  if (expected <= 0) expected = totalMs;
  core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, arguments, *ffmpeg, jobId, expected);
  if (ran.isFailure()) {
    // An error of the run itself; a cancellation reads as the run's own failure event.
    stream->push(isCancellation(ran.exceptionOrNull()) ? ConversionProgress::failed(QString::fromLatin1(kConversionCancelled))
                                                       : operationFailure(QStringLiteral("Concat error: "), ran.exceptionOrNull()));
    co_return;
  }
  pushRunEnd(*stream, ran.dataOrThrow(), outputPath);
}

// ---------------------------------------------------------------- splitting

QCoro::Task<void> ConversionDatasource::driveSplit(std::shared_ptr<ConversionStream> stream,
                                                   std::optional<std::chrono::milliseconds> duration, QString inputPath,
                                                   qint64 segmentSeconds, QString jobId, QString outputDir, bool asFrames,
                                                   std::optional<QString> imageExt) {
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);
  const qint64 durationMs =
      duration ? std::max<qint64>(0, duration->count()) : co_await probedDurationMs(inputPath, "Could not probe split duration: ");
  // The last way out before the output folder is touched: a job abandoned by now leaves an earlier
  // result in place.
  if (stream->isAbandoned()) co_return;
  struct CleanUp {
    ConversionDatasource* source;
    QString jobId;
    ~CleanUp() { source->activeProcesses_.remove(jobId); }
  } cleanUp{this, jobId};

  QDir folder(outputDir);
  // The old folder goes with everything in it, because the files found after the run are counted
  // as its result and leftovers would be counted too. If it cannot be removed or made again,
  // ffmpeg is not started.
  if ((folder.exists() && !folder.removeRecursively()) || !QDir().mkpath(outputDir)) {
    stream->push(ConversionProgress::failed(QStringLiteral("Could not prepare split output folder: ") + outputDir));
    co_return;
  }
  // The completeBaseName used below cuts off only the last suffix, so trip.day1.mp4 gives
  // trip.day1.
  const QFileInfo input(inputPath);
  // A "%" of the name would be read by the muxer as a directive of its own.
  const QString base = escapePatternBase(outputDir + QLatin1Char('/') + input.completeBaseName());
  QStringList arguments;
  if (asFrames) {
    // An absent imageExt compares unequal, so JPEG is the default and any text other than png
    // leads to it as well.
    const bool png = imageExt == QLatin1String("png");
    // The %04d is added after the base was escaped, so it remains a directive and numbers the
    // pictures.
    arguments = commandBuilder_.buildFramesArgs(inputPath, segmentSeconds, !png,
                                                base + QStringLiteral("_frame_%04d.") + (png ? QStringLiteral("png") : QStringLiteral("jpg")));
    core::appLogger.info(logTag() + QStringLiteral("Extracting a frame every %1s").arg(segmentSeconds));
  } else {
    // The suffix is part of the input's name and is escaped for the same reason as the base. An
    // input without a suffix gives segments without one, with no dot left at the end.
    const QString extension = input.suffix().isEmpty() ? QString() : QLatin1Char('.') + escapePatternBase(input.suffix());
    arguments = commandBuilder_.buildSplitArgs(inputPath, segmentSeconds, base + QStringLiteral("_segment_%03d") + extension);
    core::appLogger.info(logTag() + QStringLiteral("Splitting video into %1s segments").arg(segmentSeconds));
  }
  core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, arguments, *ffmpeg, jobId, durationMs, outputDir);
  if (ran.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("Video split error for job ") + jobId);
    stream->push(operationFailure(QStringLiteral("Video split error: "), ran.exceptionOrNull()));
    co_return;
  }
  if (ran.dataOrThrow()) {
    stream->push(*ran.dataOrThrow());
    co_return;
  }
  if (stream->isAbandoned()) co_return;
  qint64 count = 0;
  qint64 total = 0;
  // The result is judged by what lies in the folder, which was empty before the run. Links and
  // empty files do not count: files of 4 MB, 4 MB and 0 bytes make two segments of 8 MB. Hidden
  // files are included because an input called .clip.mp4 gives segments whose names begin with a
  // dot.
  for (const QFileInfo& entry : QDir(outputDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (!entry.isFile() || entry.isSymLink() || entry.size() <= 0) continue;
    ++count;
    total += entry.size();
  }
  // A run can end without an error and still leave nothing usable; without this check it would be
  // reported as completed with 0 bytes.
  if (count == 0) {
    stream->push(ConversionProgress::failed(QStringLiteral("No output segments were created")));
    co_return;
  }
  appendJobLog(jobId, QStringLiteral("[segments: %1, total bytes: %2]").arg(count).arg(total));
  // The size reported is the sum of all counted files, as there is no single output.
  stream->push(ConversionProgress::completed(total));
}

// ---------------------------------------------------------------- subtitle tracks

QCoro::Task<void> ConversionDatasource::driveMux(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                 std::optional<std::chrono::milliseconds> duration, QString inputPath,
                                                 QString jobId, QString outputPath) {
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  // Only an unset list is refused. An empty one goes on and gives a file with picture and sound
  // but no subtitle streams.
  if (!config.subtitleTracks) {
    stream->push(ConversionProgress::failed(QStringLiteral("No subtitle tracks specified")));
    co_return;
  }
  const std::vector<SubtitleTrackSpec> tracks = *config.subtitleTracks;
  for (const SubtitleTrackSpec& track : tracks) {
    // A track without a filePath is taken from the input itself, so there is no file to look for.
    // A missing file is reported before the job shows as started.
    if (track.filePath && !QFileInfo(*track.filePath).isFile()) {
      stream->push(ConversionProgress::failed(QStringLiteral("A subtitle file is missing")));
      co_return;
    }
  }
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);
  // Here a given duration below 1 ms counts as unknown and is probed, while driveStabilize and
  // driveSplit keep a given zero.
  qint64 durationMs = duration ? duration->count() : 0;
  if (durationMs < 1) durationMs = co_await probedDurationMs(inputPath, "Could not probe duration: ");
  if (stream->isAbandoned()) co_return;
  struct CleanUp {
    ConversionDatasource* source;
    QString jobId;
    ~CleanUp() { source->activeProcesses_.remove(jobId); }
  } cleanUp{this, jobId};

  const bool mp4Family = config.outputFormat == OutputFormat::mp4 || config.outputFormat == OutputFormat::mov;
  QStringList arguments{QStringLiteral("-y"), QStringLiteral("-i"), inputPath};
  // The media file is input 0, and the subtitle files follow as 1, 2 and so on in track order. The
  // numbering of the maps below depends on that order.
  for (const SubtitleTrackSpec& track : tracks) {
    if (track.filePath) arguments << QStringLiteral("-i") << *track.filePath;
  }
  // The question mark makes a stream optional, so an input without a picture or without sound does
  // not fail the run.
  arguments << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("0:a?");
  // Counts only the tracks with a file of their own and is raised before use, as 0 is the media
  // file. A file, then embedded track 2, then another file give the maps 1:s:0, 0:s:2 and 2:s:0.
  int external = 0;
  for (const SubtitleTrackSpec& track : tracks) {
    arguments << QStringLiteral("-map");
    if (track.filePath) {
      arguments << QStringLiteral("%1:s:0").arg(++external);
    } else {
      // An embedded track without an index means the first subtitle stream of the input.
      arguments << QStringLiteral("0:s:%1").arg(track.sourceIndex.value_or(0));
    }
  }
  // Tracks written from cues are SubRip files, made the container's text form. An embedded track is
  // copied as it is: a picture-based track (PGS, DVB) has no text form and would fail the job.
  arguments << QStringLiteral("-c") << QStringLiteral("copy");
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    // The number k counts the subtitle streams of the output, which follow the order of the maps
    // above. The setting for one stream overrides the general copy before it. For mp4 and mov each
    // track becomes mov_text, an embedded one too; elsewhere a file becomes SubRip and an embedded
    // track is copied.
    arguments << QStringLiteral("-c:s:%1").arg(k)
              << (mp4Family ? QStringLiteral("mov_text") : tracks[k].filePath ? QStringLiteral("srt") : QStringLiteral("copy"));
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    // Addresses the output streams by the same k as the codecs. The language is written for each
    // track, the title only when there is one.
    arguments << QStringLiteral("-metadata:s:s:%1").arg(k) << QStringLiteral("language=") + tracks[k].language;
    if (tracks[k].title && !tracks[k].title->isEmpty()) {
      arguments << QStringLiteral("-metadata:s:s:%1").arg(k) << QStringLiteral("title=") + *tracks[k].title;
    }
  }
  if (mp4Family) arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  arguments << outputPath;
  core::appLogger.info(logTag() + QStringLiteral("Muxing %1 subtitle track(s) for ").arg(tracks.size()) + jobId);
  core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, arguments, *ffmpeg, jobId, durationMs);
  if (ran.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("Subtitle mux error for ") + jobId);
    stream->push(operationFailure(QStringLiteral("Subtitle mux error: "), ran.exceptionOrNull()));
    co_return;
  }
  pushRunEnd(*stream, ran.dataOrThrow(), outputPath);
}

// ---------------------------------------------------------------- extractions

QCoro::Task<core::Result<std::optional<QString>>> ConversionDatasource::extractSubtitles(QString inputPath, QString jobId,
                                                                                         QString outputPath, qint64 trackIndex) {
  // This method and extractThumbnail only build arguments and labels. Running, time limit,
  // cancellation and the meaning of the result are left to ownedExtraction, so both behave alike.
  QStringList arguments = commandBuilder_.buildSubtitleExtractArgs(inputPath, outputPath, trackIndex);
  co_return co_await ownedExtraction(std::move(jobId), QStringLiteral("Subtitle extraction"),
                                     QStringLiteral("Subtitle"), runnerArguments(arguments, false),
                                     std::move(outputPath),
                                     logTag() + QStringLiteral("Extracting subtitle track %1").arg(trackIndex));
}

QCoro::Task<core::Result<std::optional<QString>>> ConversionDatasource::extractThumbnail(QString inputPath, QString jobId,
                                                                                         QString outputPath,
                                                                                         double timestampSeconds) {
  QStringList arguments = commandBuilder_.buildThumbnailArgs(inputPath, outputPath, timestampSeconds);
  // One picture: a "%" in the name is not a frame-number directive.
  arguments.insert(arguments.size() - 1, QStringLiteral("-update"));
  // Each insert lands directly in front of the last element, so the option stays ahead of its
  // value and both come before the output path. This counts on the builder putting the path last.
  arguments.insert(arguments.size() - 1, QStringLiteral("1"));
  co_return co_await ownedExtraction(std::move(jobId), QStringLiteral("Thumbnail extraction"),
                                     QStringLiteral("Thumbnail"), runnerArguments(arguments, false),
                                     std::move(outputPath),
                                     logTag() + QStringLiteral("Extracting thumbnail at %1s").arg(timestampSeconds));
}

// A successful Result with no path means that there is no file but also nothing to raise: ffmpeg
// is missing, the time ran out, the job was cancelled, the exit code was not 0 or no file
// appeared. A failure is left for the remaining errors of the run.
QCoro::Task<core::Result<std::optional<QString>>> ConversionDatasource::ownedExtraction(QString jobId, QString label, QString kind,
                                                                                        QStringList arguments, QString outputPath,
                                                                                        QString startLine) {
  using Outcome = core::Result<std::optional<QString>>;
  auto self = shared_from_this();
  // The entry exists only while the extraction runs, and Leave removes it on each way out. The
  // cancelled() test reads it, and a missing entry counts as not cancelled.
  extractionCancelled_.insert(jobId, false);
  struct Leave {
    ConversionDatasource* source;
    QString jobId;
    ~Leave() { source->extractionCancelled_.remove(jobId); }
  } leave{this, jobId};
  const auto cancelled = [this, &jobId] { return extractionCancelled_.value(jobId, false); };

  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  // The cancellation may have come while ffmpeg was being looked up; in that case no process is
  // started.
  if (!ffmpeg || cancelled()) co_return Outcome::success(std::nullopt);
  // The kind is compared as text, so the word passed by extractSubtitles has to match this one
  // exactly.
  const QString process = kind == QLatin1String("Subtitle") ? QStringLiteral("subtitle extraction") : QStringLiteral("thumbnail export");
  core::appLogger.info(startLine);
  core::Result<TextProcessResult> ran =
      co_await runTextProcess(arguments, *ffmpeg, process, options_.timing.extractionLimit, jobId);
  if (ran.isFailure()) {
    const core::ExceptionPtr error = ran.exceptionOrNull();
    // The order of these tests decides the outcome. A run out of time and a cancellation are
    // ordinary ends without a file, so they are sorted out before the errors that the caller gets
    // to see.
    if (dynamic_cast<const core::TimeoutException*>(error.get())) {
      core::appLogger.error(logTag() + kind + QStringLiteral(" extraction timed out"));
      co_return Outcome::success(std::nullopt);
    }
    if (isCancellation(error)) {
      core::appLogger.info(logTag() + kind + QStringLiteral(" extraction cancelled"));
      co_return Outcome::success(std::nullopt);
    }
    // Tested before cancelled(), so this error reaches the caller even if the job was cancelled.
    if (dynamic_cast<const core::ProcessTerminationException*>(error.get())) co_return Outcome::failure(error);
    // Another error in a cancelled job is taken as an effect of the cancellation and is logged,
    // not returned.
    if (cancelled()) {
      core::appLogger.info(logTag() + label + QStringLiteral(" cancelled after error: ") + errorText(error));
      co_return Outcome::success(std::nullopt);
    }
    co_return Outcome::failure(error);
  }
  if (ran.dataOrThrow().exitCode != 0) {
    // Only the first 4000 characters go to the log, as ffmpeg can print a great deal.
    core::appLogger.error(logTag() + kind + QStringLiteral(" extraction failed: ") +
                          ran.dataOrThrow().standardError.left(4000));
    co_return Outcome::success(std::nullopt);
  }
  // Exit code 0 does not prove that a file was written: for a time after the end of the media
  // ffmpeg can finish without a picture.
  if (!QFileInfo::exists(outputPath)) co_return Outcome::success(std::nullopt);
  co_return Outcome::success(outputPath);
}

// ---------------------------------------------------------------- input previews

QString ConversionDatasource::thumbnailCacheFolder() const {
  // A folder set in the options wins. The default lies beside the private temp root, in the folder
  // that holds it, and not inside the root.
  if (!options_.thumbnailCacheFolder.isEmpty()) return options_.thumbnailCacheFolder;
  return QFileInfo(core::privateTempRootPath()).absolutePath() + QStringLiteral("/ostrevane_thumbs");
}

namespace {

// The cache folder as a real folder of this user, 0700; made when missing.
bool ensureThumbnailFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Creating first and looking afterwards leaves no gap between a test and the creation. A path
  // that already exists is no error yet; the checks below decide about it.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  // The lstat call does not follow links, so a link in the folder's place fails the directory test
  // even if it leads to a folder. A folder of another user is refused, since its owner could
  // change what lies in it.
  if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return false;
  // Any right for group or others is taken away: for 0755 the mask leaves 0055, which is not zero,
  // so the mode is set to 0700. A folder that is already closed to them is left alone.
  if ((status.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

// Answers from the cache file if there is one, then from an extraction already running for the
// same key, and only then starts its own. A failure is an empty answer, so the caller simply shows
// no picture.
QCoro::Task<std::optional<QString>> ConversionDatasource::getOrExtractInputThumbnail(QString inputPath) {
  auto self = shared_from_this();
  const QFileInfo input(inputPath);
  if (!input.isFile()) co_return std::nullopt;
  // The brand folder above the cache is made owner-only by the private root.
  if (options_.thumbnailCacheFolder.isEmpty() && core::privateTempRoot().isFailure()) co_return std::nullopt;
  const QString folder = thumbnailCacheFolder();
  if (!ensureThumbnailFolder(folder)) {
    core::appLogger.debug(logTag() + QStringLiteral("Thumbnail extraction failed: the cache folder is not usable"));
    co_return std::nullopt;
  }
  // Path, size and time of change form the key, so a changed file gets a new picture and does not
  // find the old one.
  const QString keyText = input.absoluteFilePath() + QLatin1Char(':') + QString::number(input.size()) + QLatin1Char(':') +
                          QString::number(input.lastModified().toMSecsSinceEpoch());
  // The hash only turns a text of any length into a file name of 32 hex digits.
  const QString key = QString::fromLatin1(QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Md5).toHex());
  const QString thumbnail = folder + QLatin1Char('/') + key + QStringLiteral(".jpg");
  if (QFileInfo(thumbnail).isFile()) co_return thumbnail;
  // There is no co_await between this lookup and the insert below, so two callers on one event
  // loop cannot both find nothing and extract the same picture twice.
  if (const std::shared_ptr<ThumbnailExtraction> running = thumbnailExtractions_.value(key)) {
    co_return co_await running->result.wait();
  }
  auto extraction = std::make_shared<ThumbnailExtraction>();
  thumbnailExtractions_.insert(key, extraction);
  // One extraction at a time, in call order.
  const std::shared_ptr<core::OneShot<core::Unit>> before = thumbnailChain_;
  // Each call waits for the link it found and leaves its own as the new end: with calls A, B and
  // C, B waits for A and C for B. The link the first call finds has to be completed already, or
  // that call would not go on.
  auto mine = std::make_shared<core::OneShot<core::Unit>>();
  thumbnailChain_ = mine;
  co_await before->wait();
  const std::optional<QString> result = co_await extractAndCacheInputThumbnail(thumbnail, inputPath);
  // Has to be reached whatever the extraction gave, because the next call in the chain waits for
  // it. A co_return added between the wait above and this line would hold up all later calls.
  mine->complete(core::Unit{});
  extraction->result.complete(result);
  // Callers already waiting hold the extraction by shared pointer, so they keep their result.
  // Later calls find the cache file or, after a failure, try again.
  if (thumbnailExtractions_.value(key) == extraction) thumbnailExtractions_.remove(key);
  co_return result;
}

QCoro::Task<std::optional<QString>> ConversionDatasource::extractAndCacheInputThumbnail(QString thumbnailPath, QString inputPath) {
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) co_return std::nullopt;
  // Written beside the cache entry and renamed, so a reader never sees half a picture.
  const QString partial = thumbnailPath + QStringLiteral(".part.jpg");
  // Refers to the locals of this coroutine, so it is for use inside it only. With -ss ahead of -i
  // ffmpeg seeks in the input instead of decoding up to that point. A scale of 160:-1 keeps the
  // shape: 1920x1080 becomes 160x90.
  const auto attempt = [&](const QString& at, const QString& label) {
    return runTextProcess(runnerArguments({QStringLiteral("-y"), QStringLiteral("-ss"), at, QStringLiteral("-i"), inputPath,
                                           QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-vf"),
                                           QStringLiteral("scale=160:-1"), QStringLiteral("-q:v"), QStringLiteral("5"),
                                           QStringLiteral("-update"), QStringLiteral("1"), partial},
                                          false),
                          *ffmpeg, label, options_.timing.thumbnailLimit);
  };
  core::Result<TextProcessResult> ran = co_await attempt(QStringLiteral("1"), QStringLiteral("thumbnail extraction"));
  // An input shorter than a second can fail the first try, so the very start is tried next. Only a
  // nonzero exit code leads to the second try; an error of the run itself, such as a time limit,
  // goes straight to the failure below.
  if (ran.isSuccess() && ran.dataOrThrow().exitCode != 0) {
    ran = co_await attempt(QStringLiteral("0"), QStringLiteral("thumbnail extraction retry"));
  }
  if (ran.isFailure()) {
    core::appLogger.debug(logTag() + QStringLiteral("Thumbnail extraction failed: ") +
                          errorText(ran.exceptionOrNull()));
    QFile::remove(partial);
    co_return std::nullopt;
  }
  // An empty file counts as no picture. The partial file is removed here, so it does not stay in
  // the cache folder.
  if (ran.dataOrThrow().exitCode != 0 || !QFileInfo(partial).isFile() || QFileInfo(partial).size() == 0) {
    QFile::remove(partial);
    co_return std::nullopt;
  }
  // QFile::rename does not replace an existing file, so an entry of the same name has to go first.
  QFile::remove(thumbnailPath);
  if (!QFile::rename(partial, thumbnailPath)) {
    QFile::remove(partial);
    co_return std::nullopt;
  }
  co_return thumbnailPath;
}

}  // namespace app::conversion
