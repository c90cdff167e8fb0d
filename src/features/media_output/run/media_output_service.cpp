/*
 * Turns the media files of a download into one checked output file. It probes the sources, builds
 * a plan and then takes the first route that fits: the source kept as it is, tags edited in place,
 * a merge or remux in process, one ffmpeg copy, or a full pass with an optional embedding pass
 * after it. Routes answer false to hand over to the next one, and a failure ends the run. RunState
 * carries the admission, the disk reservation and the folders; finishRun gives them back on
 * success, process on failure. Cancellation is checked after the waits, since it can arrive during
 * any of them.
 */
#include "features/media_output/public/run/media_output_service.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/media/device_playback_support.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/plan/media_index_reserve.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"
#include "features/media_output/public/run/media_output_progress.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "features/media_output/public/run/mp4_merge.h"
#include "features/media_output/public/run/mpegts_remux.h"
#include "features/media_output/public/run/mp4_tag_edit.h"
#include "features/media_output/run/subtitle_time_base_reader.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {

// One ffmpeg run as packageOutput judges it. The stalled flag can also stand beside a real result,
// when the process ended by itself just as the watch gave up, so it is looked at before the exit
// code.
struct MediaOutputTools::OutputRun {
  core::ProcessResult result;
  bool stalled = false;
};

// What one `process` holds until it ends, and what its clean-up gives back.
struct MediaOutputService::RunState {
  // First the light admission of the probing phase; a plan that encodes video swaps it for an
  // output permit before its ffmpeg run.
  core::ProcessAdmissionLeasePtr lease;
  // Empty until the disk space was reserved. It is called through std::exchange with an empty
  // function, so that one reservation is not given back twice.
  std::function<void()> releaseReservation;
  // Made by stageAssets when the first caption or cover has to be rewritten; finishRun removes it
  // with all it holds.
  std::optional<QString> stagingFolder;
  // May be a folder the caller named. It stays after a success, because the delivered file lies in
  // it.
  std::optional<QString> outputFolder;
  // Cover files written into the output folder for the embedding pass. The length of the list also
  // numbers the next one.
  QStringList extractedPictures;
  // Set when verified outputs are recorded in a journal: a failed run then leaves its folder,
  // since a recorded base output may already lie there.
  bool keepFolder = false;
  // Set when a source holds a primary stream that was not selected. The file can then no longer be
  // delivered unchanged.
  bool remux = false;
  // Counts the captions tried, including those of a format that cannot be cut, so the file names
  // in the staging folder may skip a number.
  int subtitleCounter = 0;
  int coverCounter = 0;
  // How many outputs were handed to recordOutput. The settled event and the merge in place both
  // need it to be zero.
  int recordedOutputs = 0;
};

namespace {

using core::ExceptionPtr;

template <typename T>
core::Result<T> mosFailure(ExceptionPtr error) {
  return core::Result<T>::failure(std::move(error));
}

ExceptionPtr mosStateError(const QString& message) { return std::make_shared<const database::StateError>(message); }

// Tells a product that is not fit from a run that broke. For these kinds callers go on with
// another encoder, another route or without the optional content; other kinds end the run. A null
// error gives false.
bool mosIsStateOrFormatError(const ExceptionPtr& error) {
  return dynamic_cast<const database::StateError*>(error.get()) != nullptr ||
         dynamic_cast<const database::FormatException*>(error.get()) != nullptr ||
         dynamic_cast<const UnfulfillableMediaOutputException*>(error.get()) != nullptr ||
         dynamic_cast<const MediaOutputFrameLossSuspected*>(error.get()) != nullptr;
}

// The known kinds give their bare message without the decoration toString may add, which matters
// because mosIsDiskFullMessage compares the whole text. A null error gives an empty string.
QString mosErrorText(const ExceptionPtr& error) {
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
  if (const auto* format = dynamic_cast<const database::FormatException*>(error.get())) return format->message();
  if (const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(error.get())) {
    return unfulfillable->message();
  }
  if (const auto* frames = dynamic_cast<const MediaOutputFrameLossSuspected*>(error.get())) return frames->message();
  return error ? error->toString() : QString();
}

bool mosIsDiskFullMessage(const ExceptionPtr& error) {
  return mosErrorText(error) == QLatin1String(kMediaDiskFullMessage);
}

// A folder beside `nextTo` whose name starts with `prefix`, made for this run only.
std::optional<QString> mosMakeFolder(const QString& directory, const QString& prefix) {
  // Qt replaces the six X with random letters and creates the folder at once, so two runs beside
  // the same source do not share one.
  QTemporaryDir folder(QDir(directory).filePath(prefix + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) return std::nullopt;
  // Without this the destructor would delete the folder when the function returns.
  folder.setAutoRemove(false);
  return folder.path();
}

// Unlinking a run's folder can take the file system a while (a large intermediate file's extents are
// freed), so it is done by a worker; the run goes on once the folder is gone.
QCoro::Task<void> mosRemoveFolder(std::optional<QString> folder, QStringList files = {}) {
  // With nothing to delete no worker is started. process relies on this when it resets the output
  // folder to keep it.
  if ((!folder || folder->isEmpty()) && files.isEmpty()) co_return;
  // The worker owns its copies of the names, so it does not depend on the state of the run that
  // asked for the removal.
  co_await QtConcurrent::run([folder = std::move(folder), files = std::move(files)] {
    for (const QString& file : files) QFile::remove(file);
    if (folder && !folder->isEmpty()) QDir(*folder).removeRecursively();
  });
}

// Takes what follows the last dot: "Film.part.MP4" gives "mp4", and a name without a dot gives an
// empty string.
QString mosExtension(const QString& path) { return QFileInfo(path).suffix().toLower(); }

// Whether a file's name and its container agree, for a file delivered unchanged: the plan's
// container rule for the container each extension names.
bool mosContainerAgrees(const MediaOutputSource& source) {
  static const QList<std::pair<QStringList, QString>> containers{
      {{"mp4", "m4v", "m4a"}, "mp4"}, {{"mov"}, "mov"},   {{"mkv", "mka"}, "mkv"}, {{"ogg", "opus"}, "ogg"},
      {{"ts"}, "mpegts"},             {{"webm"}, "webm"}, {{"mp3"}, "mp3"},        {{"wav"}, "wav"},
      {{"flac"}, "flac"},             {{"aac"}, "aac"},   {{"avi"}, "avi"},        {{"flv"}, "flv"}};
  const QString extension = mosExtension(source.path);
  for (const auto& [extensions, container] : containers) {
    if (extensions.contains(extension)) return MediaOutputPlan::matchesContainer(source, container);
  }
  // An extension outside the table is refused, so validatePreservedSource does not let such a file
  // through unchanged.
  return false;
}

// The chapter file of the embedding pass.
QString mosChapterTitle(QString title) {
  title.remove(QChar(0));
  // The backslash has to come first: done later, it would double the backslashes that the other
  // replacements add. A title a=b;c becomes a\=b\;c.
  title.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  title.replace(QLatin1Char('='), QStringLiteral("\\="));
  title.replace(QLatin1Char(';'), QStringLiteral("\\;"));
  title.replace(QLatin1Char('#'), QStringLiteral("\\#"));
  title.remove(QLatin1Char('\r'));
  // An escaped line break stays part of the value, while a bare one would end the title and start
  // a new line of the metadata file. Carriage returns are already gone, so a Windows line end
  // becomes a single break.
  title.replace(QLatin1Char('\n'), QStringLiteral("\\\n"));
  return title;
}

core::Result<QString> mosChapterFile(const QList<MediaOutputChapter>& chapters) {
  QString text = QStringLiteral(";FFMETADATA1\n");
  for (const MediaOutputChapter& chapter : chapters) {
    // One bad chapter fails the whole list. A chapter whose end equals its start passes. The
    // finite test comes first because comparisons with NaN are false and would let it through to
    // llround.
    if (!std::isfinite(chapter.start) || !std::isfinite(chapter.end) || chapter.start < 0 || chapter.end < chapter.start) {
      return mosFailure<QString>(
          std::make_shared<const database::ArgumentError>(QStringLiteral("chapters"), QStringLiteral("Invalid chapter")));
    }
    // Times are written as whole microseconds to match the time base: a chapter from 1.5 s to 4 s
    // becomes START=1500000 and END=4000000.
    text += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000000\nSTART=%1\nEND=%2\n")
                .arg(std::llround(chapter.start * 1e6))
                .arg(std::llround(chapter.end * 1e6));
    if (chapter.title) text += QStringLiteral("title=") + mosChapterTitle(*chapter.title) + QLatin1Char('\n');
  }
  return core::Result<QString>::success(text);
}

bool mosWriteDurably(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and puts it under the final name in commit, so an early
  // return leaves no half-written file at the path.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) return false;
  return file.commit();
}

// A staged cover or caption file as an extra source of the packaging plan.
MediaOutputSource mosStagedSource(const MediaOutputSource& probe, MediaAssetRole role) {
  // Duration, bit rate and streams of other kinds are left behind: the plan must see the file as a
  // carrier of captions or pictures and nothing else.
  MediaOutputSource staged;
  staged.path = probe.path;
  staged.formatName = probe.formatName;
  for (const MediaOutputStream& stream : probe.streams) {
    if (role == MediaAssetRole::subtitle && stream.codecType == QLatin1String("subtitle")) {
      staged.streams.append(stream);
    } else if (role == MediaAssetRole::cover && stream.codecType == QLatin1String("video")) {
      MediaOutputStream picture;
      picture.index = stream.index;
      picture.codecName = stream.codecName;
      picture.codecType = QStringLiteral("video");
      // Marks the picture as a cover. Without the mark it would count as an ordinary video stream,
      // as the test in validatePreservedSource shows. The index is kept because ffmpeg selects the
      // stream by it.
      picture.attachedPic = true;
      picture.width = stream.width;
      picture.height = stream.height;
      staged.streams.append(picture);
    }
  }
  return staged;
}

// The caption formats a window can be cut from, by file extension; each is cut into its own kind.
std::optional<QString> mosCaptionFormat(const QString& path) {
  // Both ass and ssa files are cut into ass. An empty answer makes stageAssets drop the caption,
  // as it would not know which kind to write.
  const QString extension = mosExtension(path);
  if (extension == QLatin1String("srt")) return QStringLiteral("srt");
  if (extension == QLatin1String("vtt")) return QStringLiteral("vtt");
  if (extension == QLatin1String("ass") || extension == QLatin1String("ssa")) return QStringLiteral("ass");
  return std::nullopt;
}

// The result of a run that `written` describes: a stream copy into MP4 is read from the index it
// wrote (its streams are its sources'), anything else is probed.
QCoro::Task<core::Result<MediaOutputSource>> mosCopyResult(MediaOutputTools& service, MediaOutputPlan written,
                                                           QString outputPath) {
  std::optional<MediaOutputSource> read =
      co_await QtConcurrent::run([written, outputPath] { return mp4CopyReadBack(written, outputPath); });
  // No answer from the index reader is not an error: the file is then probed with ffprobe like any
  // other.
  if (read) co_return core::Result<MediaOutputSource>::success(std::move(*read));
  co_return co_await service.probe(std::move(outputPath));
}

// What the worker's part of a tag edit in place came to.
struct MosTagEditLanding {
  // applyMp4TagEdit's answer.
  int applied = -1;
  // The errno of the output's link; 0 when it was made.
  int linkError = 0;
  // True once the link exists and the file reads back as planned; this is the one state in which
  // the edited file may be recorded as the output.
  bool landed = false;
  // Whether the edit was undone after a failure.
  bool undone = false;
};

// The output taken away and the source's edit undone (file work: off the event loop).
bool mosUndoTagEdit(const QString& sourcePath, const QString& outputPath, const Mp4TagEdit& edit) {
  // The output is a hard link to the source, so removing it takes away a name and not the data.
  // The bytes are then put back through the source's own path.
  QFile::remove(outputPath);
  return undoMp4TagEdit(sourcePath, edit);
}

void mosLogTagEditUndone(const QString& why, bool undone) {
  core::appLogger.warning(QStringLiteral("[MediaOutput] Tags written in place undone (") + why +
                          (undone ? QStringLiteral(")") : QStringLiteral("; the undo failed)")));
}

// A stream copy of separate one-track MP4 sources into MP4 that adds nothing but the tags the
// index takes: the merge the app makes in process. Stream titles, chapters, covers, captions and a
// playback profile's tags are left to ffmpeg.
bool mosMergesInProcess(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan) {
  if (plan.encodes() || (plan.container != QLatin1String("mp4") && plan.container != QLatin1String("m4a"))) return false;
  // At least two streams and exactly one source for each. With the test for repeated inputs below,
  // this means that every source gives one stream.
  if (plan.mappings.size() < 2 || plan.sources.size() != plan.mappings.size() || plan.playbackTuple) return false;
  // Equal counts show that no cover or caption was added as a further input or stream. The tags
  // must be of a kind the index edit can write.
  if (packagingPlan.sources.size() != plan.sources.size() || packagingPlan.mappings.size() != plan.mappings.size() ||
      !packagingPlan.chapters.isEmpty() || !mp4TagEditWrites(packagingPlan.tags)) {
    return false;
  }
  QSet<int> used;
  for (const MediaOutputMapping& mapping : plan.mappings) {
    if (!mapping.copies() || mapping.stream.title || mapping.stream.isOptionalContent() || used.contains(mapping.inputIndex) ||
        mapping.inputIndex < 0 || mapping.inputIndex >= plan.sources.size()) {
      return false;
    }
    used.insert(mapping.inputIndex);
    const MediaOutputSource& source = plan.sources.at(mapping.inputIndex);
    // A second stream or chapters in a source would silently get lost in a merge that takes one
    // track from each file, so such a source goes to ffmpeg.
    if (source.chapterCount > 0 || source.streams.size() != 1) return false;
  }
  return true;
}

// The same stream copy from MPEG-TS sources (an HLS download's video and sound, apart or in one
// file) that hold only H.264 and AAC: the remux the app makes in process.
bool mosRemuxesInProcess(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan) {
  if (plan.encodes() || (plan.container != QLatin1String("mp4") && plan.container != QLatin1String("m4a"))) return false;
  if (plan.mappings.isEmpty() || plan.sources.isEmpty() || plan.playbackTuple) return false;
  if (packagingPlan.sources.size() != plan.sources.size() || packagingPlan.mappings.size() != plan.mappings.size() ||
      !packagingPlan.chapters.isEmpty() || !mp4TagEditWrites(packagingPlan.tags)) {
    return false;
  }
  // Keyed by input and stream, not by input alone as in the MP4 merge: one transport stream may
  // give both the video and the sound, but no stream may be taken twice.
  QSet<QPair<int, int>> used;
  for (const MediaOutputMapping& mapping : plan.mappings) {
    if (!mapping.copies() || mapping.stream.title || mapping.stream.isOptionalContent() || mapping.inputIndex < 0 ||
        mapping.inputIndex >= plan.sources.size() || used.contains({mapping.inputIndex, mapping.stream.index})) {
      return false;
    }
    if (mapping.stream.codecName != QLatin1String("h264") && mapping.stream.codecName != QLatin1String("aac")) return false;
    used.insert({mapping.inputIndex, mapping.stream.index});
  }
  // Goes over all sources of the plan, also one that no mapping uses: a single file of another
  // format rules the remux out.
  for (const MediaOutputSource& source : plan.sources) {
    if (source.formatName != QLatin1String("mpegts") || source.chapterCount > 0) return false;
  }
  return true;
}

}  // namespace

// The request's share of `mosRemuxesInProcess`: what rules the remux out before any source is
// known. An automatic container is left out too: two sources make it Matroska.
bool mediaOutputRequestMayRemuxMpegTs(const MediaOutputRequest& request) {
  // True means only that the request does not forbid the remux. Whether it happens is settled by
  // mosRemuxesInProcess once the sources are probed and planned.
  if (request.audioOnly || request.container != QLatin1String("mp4")) return false;
  if (request.playbackProfile || request.playbackTarget) return false;
  // Any of these settings can call for an encode, which the in-process remux cannot do.
  if (request.videoCodec || request.audioCodec || request.videoCrf || request.videoHeight || request.audioBitrateKbps ||
      request.audioSampleRate) {
    return false;
  }
  // Chapters, covers and embedded captions have to go through ffmpeg. Captions delivered as
  // separate files leave the MP4 as it is and do not matter here.
  return !request.chapters && !request.cover && request.subtitleDelivery != MediaSubtitleDelivery::embedded;
}

bool isMediaOutputDiskFull(const ExceptionPtr& error) {
  // Two forms are recognised: the message this code itself puts into a state error, and whatever
  // ConversionDiskFull finds in other errors. Null is no full disk.
  return error && (mosIsDiskFullMessage(error) || core::ConversionDiskFull::matches(error));
}

void releaseSettledOutputWhenExited(core::ProcessWorkAdmissionGate* gate, const QString& writerKey, qint64 pid,
                                    std::chrono::milliseconds poll) {
  // The timer belongs to the gate, so it goes away with it.
  auto* timer = new QTimer(gate);
  timer->setInterval(poll);
  QObject::connect(timer, &QTimer::timeout, gate, [gate, timer, writerKey, pid] {
    // A stat file that cannot be opened is taken to mean that the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    const bool gone = !stat.open(QIODevice::ReadOnly) || [&] {
      const QByteArray line = stat.readAll();
      // The command name stands in parentheses and may itself hold a space or a parenthesis, so
      // the last one is searched. In "4711 (ffmpeg) Z 1" it is at index 12, and the state letter
      // follows two places on, at 14. Z is a process that has ended but was not yet collected by
      // its parent; it writes no more.
      const qsizetype close = line.lastIndexOf(')');
      return close >= 0 && line.mid(close + 2, 1) == "Z";
    }();
    if (!gone) return;
    // Stopped before the release so that no second tick can release the same key. deleteLater is
    // used because the timer is still running its own slot here.
    timer->stop();
    timer->deleteLater();
    gate->releaseSettledOutput(writerKey);
  });
  timer->start();
}

// prober_ is built from ffprobePath_ and cancellation_. Members are initialised in the order of
// their declaration, so those two must stay declared before it.
MediaOutputTools::MediaOutputTools(QString ffmpegPath, QString ffprobePath, MediaOutputServiceOptions options)
    : ffmpegPath_(std::move(ffmpegPath)),
      ffprobePath_(std::move(ffprobePath)),
      options_(std::move(options)),
      prober_(std::make_unique<MediaProbe>(ffprobePath_, cancellation_)) {}

MediaOutputTools::~MediaOutputTools() = default;

MediaOutputService::MediaOutputService(QString ffmpegPath, QString ffprobePath, MediaOutputServiceOptions options)
    : MediaOutputTools(std::move(ffmpegPath), std::move(ffprobePath), std::move(options)) {}

MediaOutputService::~MediaOutputService() = default;

// A signal that was completed with an error passes that error on; a plain cancel becomes a
// ProcessCancelledException. Callers ask after each longer wait and give the answer back as their
// own failure.
core::Result<void> MediaOutputTools::checkCancellation() const {
  if (!cancellation_.isCompleted()) return core::Result<void>::success();
  if (ExceptionPtr error = cancellation_.error()) return core::Result<void>::failure(error);
  return core::Result<void>::failure(core::ProcessCancelledException());
}

// Empty without a checkpoint, and then progress reports and step statistics are skipped.
std::optional<qint64> MediaOutputTools::downloadId() const {
  return options_.checkpoint ? options_.checkpoint->downloadId() : std::nullopt;
}

QCoro::Task<void> MediaOutputService::cancel() {
  // A second call does not complete the signal again; it just waits for the same run.
  if (!cancellation_.isCompleted()) cancellation_.cancel();
  if (inFlight_) {
    // The local copy keeps the signal alive while this coroutine is suspended. It completes at the
    // very end of process, so a caller that awaited this finds the clean-up done. Before any run
    // there is nothing to wait for.
    const std::shared_ptr<core::CancellationSignal> inFlight = inFlight_;
    co_await inFlight->wait();
  }
}

QString mediaSourceMark(const QString& path) {
  struct stat status {};
  // stat follows symbolic links, so the mark is that of the target. A missing file or anything but
  // a regular file gives an empty mark, which runSteps does not accept as a match.
  if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  // Device, inode, size and modification time, so a replaced or rewritten file gets another mark.
  // The part after the dot is a plain count of nanoseconds without leading zeros: .5 means 5 ns.
  // The text is for comparing, not for reading a time from it.
  return QStringLiteral("%1:%2:%3:%4.%5")
      .arg(quint64(status.st_dev))
      .arg(quint64(status.st_ino))
      .arg(qint64(status.st_size))
      .arg(qint64(status.st_mtim.tv_sec))
      .arg(qint64(status.st_mtim.tv_nsec));
}

QCoro::Task<core::Result<MediaOutputSource>> MediaOutputTools::probe(QString path) {
  co_return co_await prober_->probe(std::move(path));
}

QCoro::Task<core::Result<core::ProcessResult>> MediaOutputTools::runFfmpeg(QStringList arguments,
                                                                           FfmpegRunOptions options) {
  // Progress lines are asked for only when somebody listens. They go in front because they are
  // global options, and the output path has to stay the last argument.
  if (options.onStdoutLine) {
    arguments = QStringList{QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-nostats")} + arguments;
  }
  core::TimedRunOptions run;
  run.cancellation = options.cancellation.value_or(cancellation_);
  run.onStdoutLine = options.onStdoutLine;
  run.onStarted = [this, lowPriority = options.lowPriority, onStarted = options.onStarted](qint64 pid) {
    // Kept for process: when this writer outlives its kill, its id names the admission that stays
    // taken and is the one watched for its exit.
    lastWriterPid_ = pid;
    if (lowPriority) core::lowerProcessPriority(pid);
    if (onStarted) onStarted(pid);
  };
  // Found before the first run, because a retry replaces this option and its value. Negative means
  // that the plan kept no room for the index.
  const qsizetype reserve = arguments.indexOf(QStringLiteral("-moov_size"));
  // The options are moved into the first run, so the second one needs its own copy with the same
  // cancellation and callbacks.
  const core::TimedRunOptions again = run;
  core::Result<core::ProcessResult> ran =
      co_await core::ProcessHelper::runDirectWithTimeout(ffmpegPath_, arguments, options_.processTimeout, std::move(run));
  // The index outgrew the room kept for it (ffmpeg still exits with 0, leaving a file without
  // one): the copy is made again with the index moved to the front afterwards.
  if (reserve < 0 || reserve + 1 >= arguments.size() || ran.isFailure() ||
      !ran.dataOrThrow().standardError.contains(QLatin1String(kMp4IndexReserveTooSmall))) {
    co_return ran;
  }
  core::appLogger.info(QStringLiteral("The MP4 index did not fit the room kept for it; the copy is made again"));
  // The last argument is the output path. The file without an index has to go before the same path
  // is written again.
  QFile::remove(arguments.last());
  // Option and value are replaced where they stand, so the argument count and the position of the
  // output do not change: "-moov_size N" becomes "-movflags +faststart".
  arguments[reserve] = QStringLiteral("-movflags");
  arguments[reserve + 1] = QStringLiteral("+faststart");
  co_return co_await core::ProcessHelper::runDirectWithTimeout(ffmpegPath_, std::move(arguments), options_.processTimeout,
                                                               again);
}

QCoro::Task<core::Result<MediaOutputTools::OutputRun>> MediaOutputTools::runOutput(QStringList arguments,
                                                                                   MediaOutputPlan plan,
                                                                                   std::optional<QString> encoder) {
  using Outcome = core::Result<OutputRun>;
  // A stream copy runs without progress reports and without the stall watch.
  if (!plan.encodes()) {
    core::Result<core::ProcessResult> run = co_await runFfmpeg(std::move(arguments));
    if (run.isFailure()) co_return mosFailure<OutputRun>(run.exceptionOrNull());
    co_return Outcome::success(OutputRun{std::move(run).dataOrThrow(), false});
  }

  // The pass's own signal: the service's cancellation, or the stall watch giving up on the encoder.
  struct Watch {
    QElapsedTimer started;
    // Starts below zero so that a first reported time of 0 already counts as progress.
    qint64 lastProgressUs = -1;
    // Set by each progress line that moves forward and cleared by the next tick.
    bool progressed = false;
    bool stalled = false;
    std::chrono::milliseconds idle{0};
    bool watching = false;
  };
  // Shared by the tick and the line callback, which both hold it by value, so neither depends on
  // the other being alive.
  const auto watch = std::make_shared<Watch>();
  watch->started.start();
  const std::optional<qint64> id = downloadId();
  const std::optional<double> duration = plan.durationSeconds();
  // A signal of its own lets the stall watch stop this one process while the service stays usable
  // for the next attempt. The service's cancellation is passed on to it below.
  core::CancellationSignal passSignal;
  // Ties the cancellation callback and the timer connection to this pass: when it goes out of
  // scope, neither is called any more.
  QObject context;
  cancellation_.onCompleted(&context, [passSignal](const ExceptionPtr& error) mutable {
    if (error) {
      passSignal.fail(error);
    } else {
      passSignal.cancel();
    }
  });
  // Made once for each pass and compared by address afterwards, so no other error with the same
  // text can be mistaken for a stall.
  const auto stallMarker = std::make_shared<const core::PlainException>(QStringLiteral("encoder made no progress"));
  QTimer ticker;
  ticker.setInterval(options_.stallTick);
  const std::chrono::milliseconds stallLimit = options_.stallLimit;
  QObject::connect(&ticker, &QTimer::timeout, &context, [&ticker, watch, duration, stallLimit, passSignal, stallMarker,
                                                         tick = options_.stallTick]() mutable {
    // Needs a known duration and at least one progress line. Without them the watch keeps counting
    // idle time to the end.
    if (duration && *duration > 0 && watch->lastProgressUs >= 0) {
      // The last 1 % or the last second may mux without progress lines.
      const double total = *duration * 1e6;
      // The shorter of the two counts. For a 60 s video 1 % is 0.6 s, so the watch ends at 59.4 s;
      // for two hours 1 % would be 72 s, so the cap of 1 s holds.
      const double tail = std::min(total / 100.0, 1e6);
      if (static_cast<double>(watch->lastProgressUs) >= total - tail) {
        ticker.stop();
        return;
      }
    }
    if (watch->progressed) {
      watch->progressed = false;
      watch->idle = std::chrono::milliseconds(0);
      return;
    }
    // Idle time grows by whole ticks and must exceed the limit. With a tick of 5 s and a limit of
    // 20 s, the fourth idle tick reaches 20 and passes; the fifth makes 25 and stops the encoder.
    watch->idle += tick;
    if (watch->idle > stallLimit) {
      watch->stalled = true;
      ticker.stop();
      passSignal.fail(stallMarker);
    }
  });

  FfmpegRunOptions runOptions;
  runOptions.lowPriority = true;
  runOptions.cancellation = passSignal;
  runOptions.onStdoutLine = [watch, id, duration, encoder](const QString& line) {
    if (!line.startsWith(QLatin1String("out_time_us="))) return;
    bool ok = false;
    // The key with its equals sign is 12 characters long. A value that is no number, such as N/A
    // before the first frame, leaves ok false and is ignored.
    const qint64 value = QStringView(line).mid(12).trimmed().toLongLong(&ok);
    // A repeated or smaller time is no progress, so an encoder that keeps printing the same
    // position still runs into the stall limit.
    if (!ok || value <= watch->lastProgressUs) return;
    watch->lastProgressUs = value;
    watch->progressed = true;
    if (id && duration && *duration > 0) {
      // 15,000,000 microseconds of a 60 s video give 15e6 / 60e6 = 0.25. Rounding past 1 is cut
      // off by report.
      MediaOutputProgress::instance().report(*id, std::chrono::milliseconds(watch->started.elapsed()), encoder,
                                             static_cast<double>(value) / (*duration * 1e6));
    }
  };
  // The watch is for named hardware encoders; the libx264 attempt is left to its normal time
  // limit. It starts with the process, so time spent before the launch does not count as idle.
  if (encoder) runOptions.onStarted = [&ticker](qint64) { ticker.start(); };
  core::Result<core::ProcessResult> run = co_await runFfmpeg(std::move(arguments), std::move(runOptions));
  // The tick refers to this local timer, and no idle time may be counted once the process has
  // ended.
  ticker.stop();
  // Only the stall watch's own stop counts as a stall; a process that could not be stopped stays an
  // error of its own.
  if (watch->stalled && run.isFailure() && run.exceptionOrNull().get() == stallMarker.get()) {
    // A stopped process comes back as an error without a result, so one is filled in. The caller
    // acts on the stalled flag and not on this exit code.
    core::ProcessResult killed;
    killed.exitCode = -15;
    co_return Outcome::success(OutputRun{std::move(killed), true});
  }
  if (run.isFailure()) co_return mosFailure<OutputRun>(run.exceptionOrNull());
  co_return Outcome::success(OutputRun{std::move(run).dataOrThrow(), watch->stalled});
}

QCoro::Task<core::Result<MediaOutputSource>> MediaOutputTools::packageOutput(MediaOutputPlan plan, QString outputPath,
                                                                             std::function<void()> onVerify,
                                                                             QStringList inputPaths) {
  using Outcome = core::Result<MediaOutputSource>;
  std::optional<QString> hardware;
  // Looking for a hardware encoder can itself take time, so it is done for plans that encode H.264
  // and left out for all others.
  if (plan.encodesH264()) {
    hardware = co_await H264HardwareEncoder::instance().resolve(ffmpegPath_);
    if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
      co_return mosFailure<MediaOutputSource>(check.exceptionOrNull());
    }
  }
  const std::optional<qint64> id = downloadId();
  struct Attempt {
    std::optional<QString> encoder;
    bool fallback;
  };
  QList<Attempt> attempts;
  if (hardware) attempts.append({hardware, false});
  // The attempt without a named encoder comes last and is always there. It is marked as a fallback
  // if a hardware encoder was tried first, which the recorded facts then show.
  attempts.append({std::nullopt, hardware.has_value()});

  std::optional<Outcome> outcome;
  for (const Attempt& attempt : attempts) {
    if (id && plan.encodesVideo()) {
      EngineStepStats::recordOutput(*id, {{QStringLiteral("encoder_used"), attempt.encoder.value_or(QStringLiteral("libx264"))}});
    }
    QElapsedTimer started;
    started.start();
    // Arguments that cannot be built end the loop, with no try of the next encoder.
    const core::Result<QStringList> arguments = plan.arguments(outputPath, attempt.encoder, false);
    if (arguments.isFailure()) {
      outcome = mosFailure<MediaOutputSource>(arguments.exceptionOrNull());
      break;
    }
    const core::Result<OutputRun> run = co_await runOutput(arguments.dataOrThrow(), plan, attempt.encoder);
    // Asked before the run's own result is read, so that a cancelled run reports the cancellation
    // and not the broken exit it caused.
    if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
      outcome = mosFailure<MediaOutputSource>(check.exceptionOrNull());
      break;
    }
    if (run.isFailure()) {
      outcome = mosFailure<MediaOutputSource>(run.exceptionOrNull());
      break;
    }
    std::optional<QString> rejection;
    if (run.dataOrThrow().stalled && attempt.encoder) {
      // A stall retires the encoder, while a bad exit or an output that fails its check is passed
      // to recordFailure.
      H264HardwareEncoder::instance().retire(*attempt.encoder);
      rejection = *attempt.encoder + QStringLiteral(" made no progress for %1 s")
                                         .arg(std::chrono::duration_cast<std::chrono::seconds>(options_.stallLimit).count());
    } else if (run.dataOrThrow().result.exitCode != 0 ||
               core::ConversionDiskFull::matches(run.dataOrThrow().result.standardError)) {
      // ffmpeg exits 0 when only the end of the file could not be written for want of space.
      const ExceptionPtr error = mediaToolFailure(QStringLiteral("Media output processing failed"), run.dataOrThrow().result);
      // Ends here for the last attempt, and for a full disk, which would stop another encoder just
      // the same.
      if (!attempt.encoder || mosIsDiskFullMessage(error)) {
        // What a failed run left is no output: a folder kept for the journal keeps one copy only.
        QFile::remove(outputPath);
        outcome = mosFailure<MediaOutputSource>(error);
        break;
      }
      H264HardwareEncoder::instance().recordFailure(*attempt.encoder);
      rejection = mosErrorText(error);
    } else {
      // Tells the listener that the encode is over and checking begins. It can come twice in one
      // run, when the hardware output fails its check and the second attempt gets this far.
      if (onVerify) onVerify();
      core::Result<MediaOutputSource> produced = co_await mosCopyResult(*this, plan, outputPath);
      core::Result<void> verified = core::Result<void>::success();
      if (produced.isSuccess()) verified = co_await verifyOutput(plan, produced.dataOrThrow());
      // Recorded before the verdict, so a rejected output leaves its facts too. The time covers
      // the encode together with the read-back and the check.
      if (id && plan.encodes()) {
        EngineStepStats::recordOutput(*id, mediaOutputEncodeFacts(attempt.fallback, attempt.encoder, inputPaths, outputPath,
                                                                  plan, std::chrono::milliseconds(started.elapsed())));
      }
      // If the output could not be read back, no check ran and that error counts; otherwise it is
      // the check's own, which is null on success.
      const ExceptionPtr error = produced.isFailure() ? produced.exceptionOrNull() : verified.exceptionOrNull();
      if (!error) {
        outcome = std::move(produced);
        break;
      }
      // An unfit file from a hardware encoder earns another try with libx264. Any other kind of
      // error would not be cured by a change of encoder.
      if (!attempt.encoder || !mosIsStateOrFormatError(error) || mosIsDiskFullMessage(error)) {
        outcome = mosFailure<MediaOutputSource>(error);
        break;
      }
      H264HardwareEncoder::instance().recordFailure(*attempt.encoder);
      rejection = mosErrorText(error);
    }
    // Only a rejected hardware attempt reaches this point: the attempt without an encoder has left
    // the loop on each of its branches. So both optionals hold a value here.
    core::appLogger.warning(QStringLiteral("[MediaOutput] ") + *attempt.encoder + QStringLiteral(" output rejected: ") +
                            *rejection);
    // The next attempt writes to the same path and must not find the rejected file there.
    QFile::remove(outputPath);
  }
  // Done for every way out of the loop, so no stale percentage stays visible after the run.
  if (id) MediaOutputProgress::instance().clear(*id);
  co_return outcome.value_or(mosFailure<MediaOutputSource>(mosStateError(QStringLiteral("Media output processing failed"))));
}

QCoro::Task<core::Result<void>> MediaOutputTools::verifyOutput(MediaOutputPlan plan, MediaOutputSource output) {
  QSet<int> cleared;
  while (true) {
    // The plan's own check is cheap and may only suspect lost frames. Each suspicion is then
    // settled by counting, and the check repeated with that stream excused, until it passes or
    // fails for good. Every round excuses one more output stream.
    const core::Result<void> verified = plan.verify(output, cleared);
    const auto* suspected = dynamic_cast<const MediaOutputFrameLossSuspected*>(verified.exceptionOrNull().get());
    if (!suspected) co_return verified;
    const MediaOutputFrameLossSuspected loss = *suspected;
    const core::Result<std::optional<qint64>> sourceFrames = co_await decodedFrameCount(loss.sourcePath(), loss.sourceStreamIndex());
    if (sourceFrames.isFailure()) co_return core::Result<void>::failure(sourceFrames.exceptionOrNull());
    std::optional<qint64> outputFrames;
    // If the source cannot be counted there is nothing to compare with, so the second, equally
    // slow decode is saved.
    if (*sourceFrames.dataOrNull()) {
      const core::Result<std::optional<qint64>> counted = co_await decodedFrameCount(loss.outputPath(), loss.outputStreamIndex());
      if (counted.isFailure()) co_return core::Result<void>::failure(counted.exceptionOrNull());
      outputFrames = counted.dataOrThrow();
    }
    const std::optional<qint64> sourceCount = sourceFrames.dataOrThrow();
    // Fewer frames in the output confirm the loss: 1498 against 1500 fails. Equal or higher
    // counts, and a count that could not be made, clear the suspicion, so a doubt alone does not
    // reject a file.
    if (sourceCount && outputFrames && *outputFrames < *sourceCount) co_return verified;
    cleared.insert(loss.outputStreamIndex());
  }
}

QCoro::Task<core::Result<std::optional<qint64>>> MediaOutputTools::decodedFrameCount(QString path, int streamIndex) {
  using Outcome = core::Result<std::optional<qint64>>;
  // The result has three forms: a number, an empty success when the stream could not be counted,
  // and a failure that ends the run, such as a cancellation.
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    co_return mosFailure<std::optional<qint64>>(check.exceptionOrNull());
  }
  if (const std::optional<qint64> id = downloadId()) EngineStepStats::addFrameDecodes(*id);
  core::TimedRunOptions run;
  run.cancellation = cancellation_;
  // Counting frames makes ffprobe decode the whole stream, hence a time limit of its own. The
  // protocol list keeps the tool to local files, so a media file that refers to a network address
  // cannot make it open one.
  const core::Result<core::ProcessResult> counted = co_await core::ProcessHelper::runDirectWithTimeout(
      ffprobePath_,
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
       QStringLiteral("-count_frames"), QStringLiteral("-select_streams"), QString::number(streamIndex),
       QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
       QStringLiteral("csv=p=0"), path},
      kFrameDecodeTimeLimit, std::move(run));
  if (counted.isFailure()) {
    const ExceptionPtr error = counted.exceptionOrNull();
    // A count that takes too long or prints too much is treated as unknown, not as an error, so a
    // long film does not fail its check for being slow.
    if (dynamic_cast<const core::TimeoutException*>(error.get()) ||
        dynamic_cast<const core::ProcessOutputLimitException*>(error.get())) {
      co_return Outcome::success(std::nullopt);
    }
    co_return mosFailure<std::optional<qint64>>(error);
  }
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    co_return mosFailure<std::optional<qint64>>(check.exceptionOrNull());
  }
  const core::ProcessResult& result = counted.dataOrThrow();
  bool ok = false;
  const qint64 frames = result.standardOutput.trimmed().toLongLong(&ok);
  if (result.exitCode != 0 || !ok || frames < 0) co_return Outcome::success(std::nullopt);
  co_return Outcome::success(frames);
}

core::Result<void> MediaOutputTools::validatePreservedSource(const MediaOutputSource& source, bool audioOnly,
                                                             bool requiresAudio) {
  const auto isPrimaryVideo = [](const MediaOutputStream& s) { return s.codecType == QLatin1String("video") && !s.attachedPic; };
  // Each test below runs only if the ones before it held, so the first that fails decides.
  bool fits = mosContainerAgrees(source);
  if (fits && !audioOnly) fits = std::any_of(source.streams.begin(), source.streams.end(), isPrimaryVideo);
  if (fits) {
    // Streams that are not primary video pass, so a sound file is not refused for having no
    // picture size. A primary video needs a known width and height above zero.
    fits = std::all_of(source.streams.begin(), source.streams.end(), [&](const MediaOutputStream& s) {
      return !isPrimaryVideo(s) || (s.width.value_or(0) > 0 && s.height.value_or(0) > 0);
    });
  }
  if (fits && requiresAudio) {
    fits = std::any_of(source.streams.begin(), source.streams.end(),
                       [](const MediaOutputStream& s) { return s.codecType == QLatin1String("audio"); });
  }
  if (fits) {
    // The probe may be older than this moment, so the file itself is looked at again before it is
    // delivered.
    const QFileInfo file(source.path);
    fits = file.isFile() && file.size() > 0;
  }
  if (fits) return core::Result<void>::success();
  return core::Result<void>::failure(mosStateError(QStringLiteral("Source structure is insufficient for preservation")));
}

QCoro::Task<core::Result<std::optional<qint64>>> MediaOutputTools::audioBitrateKbps(QString path) {
  using Outcome = core::Result<std::optional<qint64>>;
  const core::Result<MediaOutputSource> probed = co_await probe(path);
  if (probed.isFailure()) co_return mosFailure<std::optional<qint64>>(probed.exceptionOrNull());
  const MediaOutputSource& source = probed.dataOrThrow();
  const std::optional<MediaOutputStream> measurable = source.audioMeasurableByPackets();
  // Without a stream that can be measured or a usable duration there is nothing to divide by, and
  // the figure from the probe is returned as it is.
  if (!measurable || !source.duration || !std::isfinite(*source.duration) || *source.duration <= 0) {
    co_return Outcome::success(source.audioBitrateKbps());
  }
  const core::Result<core::ProcessResult> packets = co_await prober_->runFfprobe(
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
       QStringLiteral("-select_streams"), QString::number(measurable->index), QStringLiteral("-show_entries"),
       QStringLiteral("packet=size"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    co_return mosFailure<std::optional<qint64>>(check.exceptionOrNull());
  }
  if (packets.isFailure()) co_return mosFailure<std::optional<qint64>>(packets.exceptionOrNull());
  if (packets.dataOrThrow().exitCode != 0) co_return Outcome::success(std::nullopt);
  qint64 bytes = 0;
  for (const QStringView line : QStringView(packets.dataOrThrow().standardOutput).split(QLatin1Char('\n'))) {
    bool ok = false;
    // Some lines carry a comma after the size. Without one, indexOf gives -1 and left returns the
    // whole line. Lines that hold no number are skipped.
    const qint64 size = line.left(line.indexOf(QLatin1Char(','))).trimmed().toLongLong(&ok);
    if (ok && size > 0) bytes += size;
  }
  if (bytes <= 0) co_return Outcome::success(std::nullopt);
  // Bytes to kilobits per second: 2,400,000 bytes over 120 s are 19,200,000 bits, or 160,000 a
  // second, which gives 160.
  co_return Outcome::success(std::llround(static_cast<double>(bytes) * 8.0 / *source.duration / 1000.0));
}

QCoro::Task<core::Result<QString>> MediaOutputService::process(MediaOutputRunInputs inputs) {
  // Nothing in this function clears inFlight_ at the end, so a second call is refused even after
  // the first has finished.
  if (inFlight_) co_return mosFailure<QString>(mosStateError(QStringLiteral("Operation already started")));
  inFlight_ = std::make_shared<core::CancellationSignal>();
  const std::shared_ptr<core::CancellationSignal> marker = inFlight_;
  RunState state;
  core::Result<QString> result = co_await runSteps(std::move(inputs), state);
  // Success has already been cleaned up by finishRun inside runSteps, so the steps here are for
  // failures.
  if (result.isFailure()) {
    // A tool that could not be stopped may still write: its folder stays and its admission is kept
    // until it has settled.
    const bool writersStopped =
        dynamic_cast<const core::ProcessTerminationException*>(result.exceptionOrNull().get()) == nullptr;
    // Forgetting the folder keeps it from being removed under a process that may still be writing
    // into it.
    if (!writersStopped) state.outputFolder.reset();
    if (!state.keepFolder) co_await mosRemoveFolder(state.outputFolder);
    if (writersStopped) {
      // The journal hears first that no writer is left; after that the admission and the disk
      // space are given back for other runs.
      if (options_.checkpoint) static_cast<void>(co_await options_.checkpoint->confirmWritersStopped());
      if (state.lease) state.lease->release();
      if (state.releaseReservation) std::exchange(state.releaseReservation, {})();
    } else if (state.lease && options_.admissionGate) {
      // The admission and the disk space stay taken until the writer that outlived its kill settles:
      // a checkpoint settles it on the next run of its workspace; without one, its exit does.
      const QString key = options_.checkpoint ? options_.checkpoint->workspacePath()
                                              : QStringLiteral("media-output-writer-%1").arg(lastWriterPid_);
      // The gate takes over the lease and the reservation under this key. If it refuses, both are
      // given back here, or nobody would release them.
      if (options_.admissionGate->retainUnsettledOutput(key, state.lease, state.releaseReservation).isFailure()) {
        state.lease->release();
        if (state.releaseReservation) std::exchange(state.releaseReservation, {})();
      } else if (!options_.checkpoint && lastWriterPid_ > 0) {
        // With a checkpoint the next run of the workspace does this. Without one, the last started
        // process is polled until it has exited, provided an id is known.
        releaseSettledOutputWhenExited(options_.admissionGate, key, lastWriterPid_);
      }
    }
  }
  // Completed after all clean-up, because cancel waits for this signal.
  marker->cancel();
  co_return result;
}

QCoro::Task<core::Result<void>> MediaOutputService::recordOutput(const MediaOutputRunInputs& inputs, RunState& state,
                                                                  QString outputPath, MediaOutputPlan plan, bool last) {
  // The settled event is for an output that is both the first and the last of the run. When an
  // encode is followed by an embedding pass, the plain file is first but not last and the embedded
  // one last but not first, so both go to the verified event.
  const bool settled = last && state.recordedOutputs == 0 && inputs.events.onSettledOutput;
  // Counted before the handler runs, so an output whose recording failed counts as well.
  ++state.recordedOutputs;
  if (settled) co_return co_await inputs.events.onSettledOutput(std::move(outputPath), std::move(plan));
  // Without a handler for the event the output is simply accepted.
  if (inputs.events.onVerifiedOutput)
    co_return co_await inputs.events.onVerifiedOutput(std::move(outputPath), std::move(plan));
  co_return core::Result<void>::success();
}

QCoro::Task<void> MediaOutputService::finishRun(RunState& state) {
  // The staging folder and the extracted covers are inputs of a pass that is over now. The output
  // folder is left alone because the result lies in it.
  co_await mosRemoveFolder(state.stagingFolder, state.extractedPictures);
  // A journal that cannot take this note does not turn a finished output into a failure, so the
  // answer is dropped.
  if (options_.checkpoint) static_cast<void>(co_await options_.checkpoint->confirmWritersStopped());
  if (state.lease) state.lease->release();
  if (state.releaseReservation) std::exchange(state.releaseReservation, {})();
}

QCoro::Task<core::Result<MediaOutputPlan>> MediaOutputService::planOutput(const QList<MediaOutputSource>& sources,
                                                                         const MediaOutputRunInputs& inputs,
                                                                         RunState& state) {
  using Outcome = core::Result<MediaOutputPlan>;
  static_cast<void>(state);
  const MediaOutputBuildOptions buildOptions{.audioBitrateKbps = inputs.format.audioBitrateKbps,
                                             .audioOnly = inputs.format.audioOnly,
                                             .audioSampleRate = inputs.format.audioSampleRate,
                                             .playbackProfile = inputs.format.playbackProfile,
                                             .playbackTarget = inputs.format.playbackTarget,
                                             .requestedAudioCodec = inputs.format.requestedAudioCodec,
                                             .requestedVideoCodec = inputs.format.requestedVideoCodec};
  // A failure goes back with its type intact: runSteps tells a request that cannot be met, which
  // has fallbacks, from other errors by that type.
  Outcome plan = MediaOutputPlan::build(sources, inputs.format.container, inputs.format.requiresAudio, buildOptions);
  co_return plan;
}

QCoro::Task<core::Result<QString>> MediaOutputService::runSteps(MediaOutputRunInputs inputs, RunState& state) {
  using Outcome = core::Result<QString>;
// Returns from the enclosing coroutine, so it can stand only where that is allowed, not inside a
// lambda. Cleaning up after the return is left to process.
#define MOS_CHECK_CANCELLED()                                                              \
  if (const core::Result<void> mosCheck = checkCancellation(); mosCheck.isFailure()) {     \
    co_return mosFailure<QString>(mosCheck.exceptionOrNull());                             \
  }
  if (inputs.sources.inputPaths.isEmpty())
    co_return mosFailure<QString>(mosStateError(QStringLiteral("Missing or invalid media sources")));
  if (options_.admissionGate) {
    // A light admission is enough for probing and copying and is granted or refused at once,
    // without a wait.
    core::Result<core::ProcessAdmissionLeasePtr> light = options_.admissionGate->acquireLightOutput();
    if (light.isFailure()) co_return mosFailure<QString>(light.exceptionOrNull());
    state.lease = light.dataOrThrow();
  }
  MOS_CHECK_CANCELLED();

  // Probes, each retried once unless cancelled; a first answer that lacks evidence is asked again.
  QList<MediaOutputSource> sources;
  for (const QString& path : inputs.sources.inputPaths) {
    MOS_CHECK_CANCELLED();
    std::optional<MediaOutputSource> known;
    if (options_.knownSources) {
      const auto entry = options_.knownSources->constFind(QDir::cleanPath(path));
      // A probe made earlier is reused if the file still has the same mark. An empty mark is
      // refused, since a missing file would give an empty one on both sides and look unchanged.
      if (entry != options_.knownSources->constEnd() && !entry->mark.isEmpty() && entry->mark == mediaSourceMark(path)) {
        known = entry->source;
      }
    }
    // An empty source stands in here when nothing is known; the probe on the next line replaces
    // it.
    core::Result<MediaOutputSource> probed = core::Result<MediaOutputSource>::success(known.value_or(MediaOutputSource{}));
    if (!known) probed = co_await probe(path);
    if (probed.isFailure()) {
      const ExceptionPtr error = probed.exceptionOrNull();
      // A cancellation must not start another tool, and neither must a process that could not be
      // stopped. Everything else gets one more try, whose answer is final.
      if (dynamic_cast<const core::ProcessCancelledException*>(error.get()) ||
          dynamic_cast<const core::ProcessTerminationException*>(error.get())) {
        co_return mosFailure<QString>(error);
      }
      MOS_CHECK_CANCELLED();
      probed = co_await probe(path);
    } else {
      const MediaOutputSource& first = probed.dataOrThrow();
      const bool unknown = std::any_of(first.streams.begin(), first.streams.end(), [](const MediaOutputStream& s) {
        return !s.isOptionalContent() && s.hasUnknownCodec();
      });
      const bool lacksEvidence =
          inputs.format.playbackTarget && PlaybackOutputPolicy::needsProbe(first, *inputs.format.playbackTarget);
      if (unknown || lacksEvidence) {
        core::Result<MediaOutputSource> again = co_await probe(path);
        // If the second probe fails, the first answer stands, incomplete as it is; it is better
        // than none. This also applies to a source taken from the known ones.
        if (again.isSuccess()) probed = std::move(again);
      }
    }
    if (probed.isFailure()) co_return mosFailure<QString>(probed.exceptionOrNull());
    MOS_CHECK_CANCELLED();
    MediaOutputSource source = std::move(probed).dataOrThrow();
    if (inputs.sources.selectedTracks) {
      // A path without an entry gives an empty list, which counts as changed and fails the run.
      const QList<MediaSelectedTrack> tracks = inputs.sources.selectedTracks->value(path);
      // Every chosen track must still be there with the same index and kind. A cover picture that
      // now has the index of a chosen video does not count.
      const bool intact = !tracks.isEmpty() && std::all_of(tracks.begin(), tracks.end(), [&](const MediaSelectedTrack& track) {
        return std::any_of(source.streams.begin(), source.streams.end(), [&](const MediaOutputStream& stream) {
          return stream.index == track.index && stream.codecType == toName(track.type) && !stream.attachedPic;
        });
      });
      if (!intact) co_return mosFailure<QString>(mosStateError(QStringLiteral("Frozen selected streams are missing or changed")));
      QList<MediaOutputStream> kept;
      for (const MediaOutputStream& stream : source.streams) {
        const bool named = std::any_of(tracks.begin(), tracks.end(),
                                       [&](const MediaSelectedTrack& track) { return track.index == stream.index; });
        // Drops the primary streams that were not chosen and keeps captions, covers and the like.
        // With a video at 0 and sound at 1 and 2, of which 0 and 1 are chosen, stream 2 goes and
        // the run must rewrite the file.
        if (!stream.isPrimaryMedia() || named) {
          kept.append(stream);
        } else {
          state.remux = true;
        }
      }
      // The bit rate of the whole file includes the streams just dropped, so it no longer
      // describes what is left.
      if (kept.size() != source.streams.size()) source.bitRate.reset();
      source.streams = kept;
    }
    sources.append(std::move(source));
  }

  if (inputs.format.playbackTarget == settings::PlaybackPlatformTarget::windows) {
    // At most 30 s; a refresh that takes longer goes on without the run.
    core::OneShot<bool> refreshed;
    // The signal is passed as a parameter and so lives in the coroutine's frame. A capture would
    // live in this temporary lambda, which is gone before a slow refresh ends.
    static_cast<void>([](core::OneShot<bool> done) -> QCoro::Task<> {
      static_cast<void>(co_await core::DevicePlayback::instance().refresh());
      done.complete(true);
    }(refreshed));
    static_cast<void>(co_await refreshed.waitFor(std::chrono::seconds(30)));
    MOS_CHECK_CANCELLED();
  }

  core::Result<MediaOutputPlan> planned = co_await planOutput(sources, inputs, state);
  if (planned.isFailure()) {
    // Fallbacks are for one case: the request cannot be met, the caller allows another result, and
    // there is a single source. Any other failure of the plan ends the run.
    const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(planned.exceptionOrNull().get());
    if (!unfulfillable || !inputs.format.allowSourceFallback || sources.size() != 1)
      co_return mosFailure<QString>(planned.exceptionOrNull());
    const UnfulfillableMediaOutputException failure = *unfulfillable;
    const bool inContainer = MediaOutputPlan::isInRequestedContainer(sources.first(), inputs.format.container);
    std::optional<MediaOutputPlan> fallbackPlan;
    // Sound in the wrong container is planned again without insisting on the codec. If that gives
    // no plan, or the source already has the right container, the source is kept. A video in
    // another container is planned without its playback demands instead.
    if (inputs.format.audioOnly && !inContainer) {
      fallbackPlan = planAudioWithoutCodecRequest(sources, inputs.format.audioBitrateKbps,
                                                  inputs.format.audioSampleRate, inputs.format.container,
                                                  inputs.format.requestedAudioCodec, inputs.format.requiresAudio);
    }
    if (!fallbackPlan && (inputs.format.audioOnly || inContainer)) {
      // Keep the source as it is.
      const core::Result<void> preserved =
          validatePreservedSource(sources.first(), inputs.format.audioOnly, inputs.format.requiresAudio);
      if (preserved.isFailure()) co_return mosFailure<QString>(preserved.exceptionOrNull());
      MOS_CHECK_CANCELLED();
      // The listener learns why the file was kept before the path of the untouched source is
      // returned as the output.
      if (inputs.events.onSourcePreserved) inputs.events.onSourcePreserved(failure.reason());
      MOS_CHECK_CANCELLED();
      co_await finishRun(state);
      co_return Outcome::success(inputs.sources.inputPaths.first());
    }
    if (!fallbackPlan) {
      const bool retry = inputs.format.playbackTarget.has_value() || inputs.format.playbackProfile;
      core::Result<MediaOutputPlan> without = planWithoutPlaybackProfile(
          sources, failure, inputs.format.container, retry, inputs.format.requestedAudioCodec,
          inputs.format.requestedVideoCodec, inputs.format.requiresAudio);
      if (without.isFailure()) co_return mosFailure<QString>(without.exceptionOrNull());
      fallbackPlan = std::move(without).dataOrThrow();
    }
    planned = core::Result<MediaOutputPlan>::success(*fallbackPlan);
  }
  MediaOutputPlan plan = std::move(planned).dataOrThrow();
  // Set before the packaging plan is derived from this one further down.
  plan.fillsTimelineGaps = inputs.format.fillsTimelineGaps;
  if (state.remux) plan = plan.withRemuxRequired();

  if (plan.encodesVideo() && options_.admissionGate) {
    // The light admission is given back before the wait for the permit, so this run does not hold
    // one while queueing for the other.
    if (state.lease) state.lease->release();
    // Emptied so that a failure during the wait does not make process release the same lease a
    // second time.
    state.lease.reset();
    core::Result<core::ProcessAdmissionLeasePtr> permit =
        co_await options_.admissionGate->acquireOutputPermit(cancellation_, true, downloadId());
    if (permit.isFailure()) co_return mosFailure<QString>(permit.exceptionOrNull());
    state.lease = permit.dataOrThrow();
    MOS_CHECK_CANCELLED();
  }

  core::Result<QList<MediaOutputSource>> extras = co_await stageAssets(inputs, state);
  if (extras.isFailure()) co_return mosFailure<QString>(extras.exceptionOrNull());
  core::Result<MediaOutputPlan> packaged =
      plan.withPackagingInputs(extras.dataOrThrow(), inputs.packaging.outputTags, inputs.packaging.outputChapters);
  if (packaged.isFailure()) co_return mosFailure<QString>(packaged.exceptionOrNull());
  const MediaOutputPlan packagingPlan = std::move(packaged).dataOrThrow();
  // There is something to add if staging brought further inputs or if tags or chapters were asked
  // for. A cover that was dropped in staging therefore does not force a pass.
  const bool packaging = packagingPlan.sources.size() > plan.sources.size() || !inputs.packaging.outputTags.empty() ||
                         !inputs.packaging.outputChapters.isEmpty();

  if (options_.reserveOutputSpace) {
    // With something to add, even a source that is already right will be written anew, so the
    // space is reckoned for a rewrite.
    state.releaseReservation = co_await options_.reserveOutputSpace(packaging ? packagingPlan.withRemuxRequired() : plan);
  }
  if (inputs.events.onPlan) inputs.events.onPlan(plan);
  if (const std::optional<qint64> id = downloadId()) EngineStepStats::recordOutput(*id, mediaOutputPlanFacts(plan));
  MOS_CHECK_CANCELLED();

  // Nothing to convert and nothing to add: the source itself is the output, checked by the probe
  // already made, and no output folder is created.
  if (plan.sourceIsFinal && !packaging) {
    const core::Result<void> verified = plan.verify(sources.first());
    if (verified.isFailure()) co_return mosFailure<QString>(verified.exceptionOrNull());
    co_await finishRun(state);
    co_return Outcome::success(inputs.sources.inputPaths.first());
  }

  const QFileInfo first(inputs.sources.inputPaths.first());
  // Beside the first source and so on the same file system, which the hard links of the in-place
  // routes need.
  state.outputFolder = options_.outputFolder ? options_.outputFolder
                                             : mosMakeFolder(first.absolutePath(), QStringLiteral(".media-output-"));
  if (!state.outputFolder) {
    co_return mosFailure<QString>(mosStateError(QStringLiteral("Could not create the media output folder")));
  }
  // A folder made here is entered in the journal as scratch; one named by the caller is the
  // caller's own.
  if (options_.checkpoint && !options_.outputFolder) {
    const core::Result<void> registered = co_await options_.checkpoint->registerScratch(*state.outputFolder);
    if (registered.isFailure()) co_return mosFailure<QString>(registered.exceptionOrNull());
  }
  // Everything before the last dot is kept: "a.b.webm" planned as mp4 becomes "a.b.mp4". The
  // separate folder prevents a clash with a source of the same name.
  const QString outputPath = QDir(*state.outputFolder).filePath(first.completeBaseName() + QLatin1Char('.') + plan.container);
  state.keepFolder = options_.checkpoint && inputs.events.onVerifiedOutput;
  // Covers for Matroska must first be extracted to files, which only embedOptionalContent does, so
  // they rule out the shorter routes here and below.
  if (plan.sourceIsFinal && packagingPlan.hasOptionalContent() && packagingPlan.matroskaPictures().isEmpty()) {
    core::Result<bool> inPlace = co_await packageTagsInPlace(plan, packagingPlan, outputPath, inputs, state);
    if (inPlace.isFailure()) co_return mosFailure<QString>(inPlace.exceptionOrNull());
    if (inPlace.dataOrThrow()) {
      co_await finishRun(state);
      co_return Outcome::success(outputPath);
    }
  }
  if (plan.sourceIsFinal && packagingPlan.hasOptionalContent() && packagingPlan.matroskaPictures().isEmpty()) {
    // The source already is the planned file: the packaging pass copies its streams straight
    // from it, so one ffmpeg run (and one probe of its result) makes the output. When the embed
    // is dropped the source itself is the output, as it would be with nothing to embed.
    const core::Result<void> verified = plan.verify(sources.first());
    if (verified.isFailure()) co_return mosFailure<QString>(verified.exceptionOrNull());
    if (inputs.events.onVerify) inputs.events.onVerify();
    core::Result<QString> embedded = co_await embedOptionalContent(plan, packagingPlan, outputPath, sources.first(), inputs, state);
    if (embedded.isFailure()) co_return embedded;
    // embedOptionalContent answers with outputPath when it dropped the extras. On this route no
    // file was written there, so the source's path is returned in its place.
    const QString finalPath =
        embedded.dataOrThrow() == outputPath ? inputs.sources.inputPaths.first() : embedded.dataOrThrow();
    co_await finishRun(state);
    co_return Outcome::success(finalPath);
  }
  // An answer of false leaves the output path free, and the work goes on with ffmpeg below.
  if (mosRemuxesInProcess(plan, packagingPlan) || mosMergesInProcess(plan, packagingPlan)) {
    core::Result<bool> merged = co_await mergeInProcess(plan, packagingPlan, outputPath, inputs, state);
    if (merged.isFailure()) co_return mosFailure<QString>(merged.exceptionOrNull());
    if (merged.dataOrThrow()) {
      co_await finishRun(state);
      co_return Outcome::success(outputPath);
    }
  }
  // A stream copy takes its optional content along: one ffmpeg run (and one probe of its result)
  // makes the output. Only when that run fails for the sake of the optional content does a plain
  // pass follow, and the output goes without it.
  const bool onePass = !plan.encodes() && packagingPlan.hasOptionalContent() && packagingPlan.matroskaPictures().isEmpty();
  if (onePass) {
    core::Result<bool> packed = co_await packageCopyInOnePass(plan, packagingPlan, outputPath, inputs, state);
    if (packed.isFailure()) co_return mosFailure<QString>(packed.exceptionOrNull());
    if (packed.dataOrThrow()) {
      co_await finishRun(state);
      co_return Outcome::success(outputPath);
    }
  }
  core::Result<MediaOutputSource> produced =
      co_await packageOutput(plan, outputPath, inputs.events.onVerify, inputs.sources.inputPaths);
  if (produced.isFailure()) co_return mosFailure<QString>(produced.exceptionOrNull());
  // After a one-pass copy that had to drop its extras, they are not tried again. An encode, or a
  // plan with Matroska covers, still has its embedding pass to come.
  const bool embedsNext = packagingPlan.hasOptionalContent() && !onePass;
  // The plain file is recorded before the embedding pass, so if that pass fails there is already a
  // verified output in the journal.
  const core::Result<void> recorded = co_await recordOutput(inputs, state, outputPath, plan, !embedsNext);
  if (recorded.isFailure()) co_return mosFailure<QString>(recorded.exceptionOrNull());
  MOS_CHECK_CANCELLED();

  QString finalPath = outputPath;
  if (embedsNext) {
    core::Result<QString> embedded =
        co_await embedOptionalContent(plan, packagingPlan, outputPath, produced.dataOrThrow(), inputs, state);
    if (embedded.isFailure()) co_return embedded;
    finalPath = embedded.dataOrThrow();
  }
  co_await finishRun(state);
  co_return Outcome::success(finalPath);
#undef MOS_CHECK_CANCELLED
}

QCoro::Task<core::Result<bool>> MediaOutputService::packageCopyInOnePass(const MediaOutputPlan& plan,
                                                                         const MediaOutputPlan& packagingPlan,
                                                                         const QString& outputPath,
                                                                         const MediaOutputRunInputs& inputs, RunState& state) {
  using Outcome = core::Result<bool>;
  // The answer is true for an output that is made and recorded, and false when the extras had to
  // go and a plain pass should follow. A failure ends the run.
  std::optional<QString> chapterPath;
  if (!inputs.packaging.outputChapters.isEmpty()) {
    const core::Result<QString> chapters = mosChapterFile(inputs.packaging.outputChapters);
    if (chapters.isFailure()) co_return mosFailure<bool>(chapters.exceptionOrNull());
    chapterPath = QDir(*state.outputFolder).filePath(QStringLiteral("chapters.ffmeta"));
    if (!mosWriteDurably(*chapterPath, chapters.dataOrThrow().toUtf8())) {
      co_return mosFailure<bool>(mosStateError(QStringLiteral("Could not write the chapter file")));
    }
  }
  const auto dropChapters = [&] {
    if (chapterPath) QFile::remove(*chapterPath);
  };
  const core::Result<QStringList> arguments = packagingPlan.packagedCopyArguments(outputPath, chapterPath);
  // No process has run and no output exists yet, so only the chapter file has to be cleared away.
  if (arguments.isFailure()) {
    dropChapters();
    core::appLogger.warning(QStringLiteral("Optional embeds dropped: ") + mosErrorText(arguments.exceptionOrNull()));
    co_return Outcome::success(false);
  }
  const core::Result<core::ProcessResult> run = co_await runFfmpeg(arguments.dataOrThrow());
  // ffmpeg has read the chapters by now. Removing the file before the tests below means that none
  // of their returns can leave it behind.
  dropChapters();
  if (run.isFailure()) co_return mosFailure<bool>(run.exceptionOrNull());
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<bool>(check.exceptionOrNull());
  const core::ProcessResult& result = run.dataOrThrow();
  std::optional<QString> dropReason;
  // An exit code of 0 is not enough: an end of file that could not be written shows up only in the
  // messages.
  if (result.exitCode != 0 || core::ConversionDiskFull::matches(result.standardError)) {
    const ExceptionPtr failure = mediaToolFailure(QStringLiteral("Media packaging failed"), result);
    // A full disk is not the fault of the extras, and a plain pass would need nearly the same
    // room, so the run ends here.
    if (mosIsDiskFullMessage(failure) || core::ConversionDiskFull::matches(result.standardError)) {
      QFile::remove(outputPath);
      co_return mosFailure<bool>(failure);
    }
    dropReason = mosErrorText(failure);
  } else {
    if (inputs.events.onVerify) inputs.events.onVerify();
    // The file is read back by the packaging plan, which describes what was written, but checked
    // against the plain plan, which describes what must be in it.
    core::Result<MediaOutputSource> produced = co_await mosCopyResult(*this, packagingPlan, outputPath);
    core::Result<void> verified = core::Result<void>::success();
    if (produced.isSuccess()) verified = co_await verifyOutput(plan, produced.dataOrThrow());
    const ExceptionPtr error = produced.isFailure() ? produced.exceptionOrNull() : verified.exceptionOrNull();
    if (error) {
      if (!mosIsStateOrFormatError(error) || mosIsDiskFullMessage(error)) co_return mosFailure<bool>(error);
      dropReason = QStringLiteral("the packaged output did not verify: ") + mosErrorText(error);
    }
  }
  if (dropReason) {
    core::appLogger.warning(QStringLiteral("Optional embeds dropped: ") + *dropReason);
    // Cleared so that the plain pass finds the path free.
    QFile::remove(outputPath);
    co_return Outcome::success(false);
  }
  // Nothing follows a successful pass, so this output is reported as the last one.
  const core::Result<void> recorded = co_await recordOutput(inputs, state, outputPath, plan, true);
  if (recorded.isFailure()) co_return mosFailure<bool>(recorded.exceptionOrNull());
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<bool>(check.exceptionOrNull());
  co_return Outcome::success(true);
}

QCoro::Task<core::Result<bool>> MediaOutputService::mergeInProcess(const MediaOutputPlan& plan,
                                                                   const MediaOutputPlan& packagingPlan,
                                                                   const QString& outputPath,
                                                                   const MediaOutputRunInputs& inputs, RunState& state) {
  using Outcome = core::Result<bool>;
  // MPEG-TS sources are rewritten sample by sample: no MP4 to merge into in place.
  const bool transport = mosRemuxesInProcess(plan, packagingPlan);
  // For MP4 sources the merge inside the video file is tried first, because it leaves the video's
  // data where it is. True or a failure from there is final; false goes on to a merge into a new
  // file.
  if (!transport) {
    core::Result<bool> inPlace = co_await mergeInPlace(plan, packagingPlan, outputPath, inputs, state);
    if (inPlace.isFailure() || inPlace.dataOrThrow()) co_return inPlace;
  }
  QStringList sources;
  QList<MpegTsTrackSource> transportTracks;
  // Both lists follow the order of the plan's streams. The MP4 merge uses the paths alone; the
  // remux also needs the stream index, as one file may appear twice.
  for (const MediaOutputMapping& mapping : plan.mappings) {
    sources.append(plan.sources.at(mapping.inputIndex).path);
    transportTracks.append({sources.last(), mapping.stream.index});
  }
  const MediaTags tags = packagingPlan.tags;
  // The video written while the sound was fetched leaves only the sound and the index to write.
  std::shared_ptr<MpegTsVideoHead> head;
  if (transport && options_.mpegTsVideoHead && !transportTracks.isEmpty()) {
    head = co_await options_.mpegTsVideoHead(transportTracks.first().path);
  }
  // Reading and writing whole files would block the event loop, so a worker does it with its own
  // copies. The lambda is mutable because the prepared video part is moved on into the remux.
  const Mp4MergeResult merged = co_await QtConcurrent::run([sources, transportTracks, transport, outputPath, tags, head]() mutable {
    return transport ? remuxMpegTsToMp4(transportTracks, outputPath, tags, std::move(head)) : mergeMp4Tracks(sources, outputPath, tags);
  });
  // The worker is not given the cancellation signal and runs to its end, so a cancel takes effect
  // here and the file it wrote is removed.
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    QFile::remove(outputPath);
    co_return mosFailure<bool>(check.exceptionOrNull());
  }
  // A copy by ffmpeg would need the same space, so a full disk ends the run instead of starting
  // the fallback.
  if (merged.kind == Mp4MergeResult::Kind::failed && merged.error == ENOSPC) {
    co_return mosFailure<bool>(mosStateError(QString::fromLatin1(kMediaDiskFullMessage)));
  }
  std::optional<QString> fallback;
  if (merged.kind != Mp4MergeResult::Kind::merged) {
    // The text of the system error is added if there was one, giving a form like "reason
    // (Permission denied)".
    fallback = merged.reason + (merged.error ? QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(merged.error)) +
                                                   QLatin1Char(')')
                                             : QString());
  } else {
    if (inputs.events.onVerify) inputs.events.onVerify();
    // Tags make the written file differ from the plain plan, so the plan that holds them is used
    // for reading it back.
    const MediaOutputPlan& written = packagingPlan.tags.empty() ? plan : packagingPlan;
    core::Result<MediaOutputSource> produced = co_await mosCopyResult(*this, written, outputPath);
    core::Result<void> verified = core::Result<void>::success();
    if (produced.isSuccess()) verified = co_await verifyOutput(plan, produced.dataOrThrow());
    const ExceptionPtr error = produced.isFailure() ? produced.exceptionOrNull() : verified.exceptionOrNull();
    // An error of another kind, such as a cancellation, would not be helped by ffmpeg, and the
    // merged file is removed at once.
    if (error && !mosIsStateOrFormatError(error)) {
      QFile::remove(outputPath);
      co_return mosFailure<bool>(error);
    }
    if (error) fallback = QStringLiteral("the merged file did not verify: ") + mosErrorText(error);
  }
  if (fallback) {
    core::appLogger.info(QStringLiteral("[MediaOutput] Merged with ffmpeg: ") + *fallback);
    // A merged file that failed its check is taken away before ffmpeg writes to the same path.
    if (merged.kind == Mp4MergeResult::Kind::merged) QFile::remove(outputPath);
    co_return Outcome::success(false);
  }
  const core::Result<void> recorded = co_await recordOutput(inputs, state, outputPath, plan, true);
  if (recorded.isFailure()) co_return mosFailure<bool>(recorded.exceptionOrNull());
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<bool>(check.exceptionOrNull());
  co_return Outcome::success(true);
}

QCoro::Task<core::Result<bool>> MediaOutputService::mergeInPlace(const MediaOutputPlan& plan,
                                                                 const MediaOutputPlan& packagingPlan,
                                                                 const QString& outputPath,
                                                                 const MediaOutputRunInputs& inputs, RunState& state) {
  using Outcome = core::Result<bool>;
  // Only a file of the run's own workspace, recorded by its journal, is edited: one video source
  // and one sound source, the video the file that takes the other's media.
  if (!options_.checkpoint || !options_.checkpoint->acceptsSourcesEditedInPlace() || !inputs.events.onSettledOutput ||
      plan.mappings.size() != 2 || state.recordedOutputs != 0) {
    co_return Outcome::success(false);
  }
  QStringList sources;
  int host = -1;
  int sounds = 0;
  for (const MediaOutputMapping& mapping : plan.mappings) {
    // The size before the append is the index this path is about to get. Of the two streams one
    // must be video and one sound: two sounds leave host at -1, and two videos leave the count of
    // sounds at 0.
    if (mapping.stream.codecType == QLatin1String("video")) host = int(sources.size());
    if (mapping.stream.codecType == QLatin1String("audio")) ++sounds;
    sources.append(plan.sources.at(mapping.inputIndex).path);
  }
  if (host < 0 || sounds != 1) co_return Outcome::success(false);
  const QString hostPath = sources.at(host);
  const QString outputFolder = QFileInfo(outputPath).absolutePath();
  // The record lies in the run's output folder under a fixed name, where it can be found again
  // after a restart.
  const QString undoRecord = QDir(outputFolder).filePath(QString::fromLatin1(kMp4TagEditRecordName));
  const MediaTags tags = packagingPlan.tags;

  // Planned, recorded, made durable and linked under the output's name on a worker; any failure
  // there puts the file back as it was, time included, and the other merges take over.
  struct Landing {
    // Set in the one case where the file was edited, linked and read back. The code after the
    // worker takes its absence as the sign that this route did not work.
    std::optional<Mp4TagEdit> edit;
    QString reason;
    int error = 0;       // of the edit or the link, once the file was touched
    bool undone = true;  // whether the file is as it was
  };
  // The worker gets copies of all it needs and talks back through the returned value alone.
  const Landing landing = co_await QtConcurrent::run([sources, host, hostPath, outputPath, outputFolder, undoRecord, tags] {
    Landing result;
    struct stat hostStatus {};
    struct stat folderStatus {};
    // The output's link needs the same file system; a read-only file, or one linked elsewhere too
    // (kept), is not edited.
    if (::stat(QFile::encodeName(hostPath).constData(), &hostStatus) != 0 ||
        ::stat(QFile::encodeName(outputFolder).constData(), &folderStatus) != 0 || hostStatus.st_dev != folderStatus.st_dev ||
        hostStatus.st_nlink != 1 || (hostStatus.st_mode & S_IWUSR) == 0 ||
        ::access(QFile::encodeName(hostPath).constData(), W_OK) != 0) {
      result.reason = QStringLiteral("the video file cannot be edited where it is");
      return result;
    }
    Mp4InPlaceMerge planned = planMp4MergeInPlace(sources, host, tags);
    if (!planned.edit) {
      result.reason = planned.reason;
      return result;
    }
    // Written before the first byte of the video file changes, so an edit cut short by a crash can
    // still be reversed.
    if (!writeMp4TagEditRecord(outputFolder, hostPath, *planned.edit)) {
      result.reason = QStringLiteral("its undo record could not be written");
      return result;
    }
    // Undoing works from the record on disk, so it is read back now, before anything depends on
    // it.
    const std::optional<Mp4TagEditRecord> record = readMp4TagEditRecord(undoRecord);
    const auto undo = [&] {
      ::unlink(QFile::encodeName(outputPath).constData());
      result.undone = record && undoRecordedMp4TagEdit(*record);
      // The record goes only when the file is back as it was. Otherwise it stays, as the one
      // description of how to restore it.
      if (result.undone) QFile::remove(undoRecord);
    };
    if (!record) {
      undo();
      result.reason = QStringLiteral("its undo record does not read back");
      return result;
    }
    // A negative answer means that the file no longer matched the plan and was not touched, so
    // dropping the record is enough. A positive one is an error number from a write already begun,
    // which has to be undone. Zero means written.
    const int applied = applyMp4TagEdit(hostPath, *planned.edit);
    if (applied < 0) {
      QFile::remove(undoRecord);
      result.reason = QStringLiteral("the video file changed");
      return result;
    }
    if (applied > 0) {
      result.error = applied;
      result.reason = QStringLiteral("the merge could not be written");
      undo();
      return result;
    }
    // The output becomes a second name of the edited file, so no media is copied and no further
    // space is taken.
    if (::link(QFile::encodeName(hostPath).constData(), QFile::encodeName(outputPath).constData()) != 0) {
      // Saved at once, because the system calls made while undoing can overwrite errno.
      result.error = errno;
      result.reason = QStringLiteral("the output could not be linked");
      undo();
      return result;
    }
    if (!mp4TagEditLanded(outputPath, *planned.edit)) {
      result.reason = QStringLiteral("the file does not read back as written");
      undo();
      return result;
    }
    result.edit = std::move(planned.edit);
    // From here the file differs from the original on purpose, and every later failure has to undo
    // that.
    result.undone = false;
    return result;
  });
  // The edit undone on a worker: the output's link taken away and the source put back from its record.
  const auto undoEdit = [outputPath, undoRecord]() -> QCoro::Task<bool> {
    // The lambda's captures live in the named object undoEdit, which outlasts each co_await on it.
    // Called on a temporary kept no longer than the call, they would be gone at the first
    // suspension.
    co_return co_await QtConcurrent::run([outputPath, undoRecord] {
      ::unlink(QFile::encodeName(outputPath).constData());
      const std::optional<Mp4TagEditRecord> record = readMp4TagEditRecord(undoRecord);
      const bool undone = record && undoRecordedMp4TagEdit(*record);
      if (undone) QFile::remove(undoRecord);
      return undone;
    });
  };
  // This is a failure and not an answer of false: another merge would read a source that is no
  // longer what was probed.
  const auto notUndone = [](const QString& why) {
    core::appLogger.warning(QStringLiteral("[MediaOutput] A merge in place could not be undone (") + why + QLatin1Char(')'));
    return mosFailure<bool>(mosStateError(QStringLiteral("The merged file could not be put back after: ") + why));
  };
  if (!landing.edit) {
    if (!landing.undone) co_return notUndone(landing.reason);
    // A quota that is used up counts as a full disk: the merge by a copy needs more room than the
    // one in place.
    if (landing.error == ENOSPC || landing.error == EDQUOT) {
      co_return mosFailure<bool>(mosStateError(QLatin1String(kMediaDiskFullMessage)));
    }
    core::appLogger.info(QStringLiteral("[MediaOutput] Merged by a copy: ") + landing.reason +
                         (landing.error ? QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(landing.error)) +
                                              QLatin1Char(')')
                                        : QString()));
    co_return Outcome::success(false);
  }
  // The edit already stands at this point, so a cancel first has to put the source back. If that
  // fails, it is reported in place of the cancellation.
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    if (!co_await undoEdit()) co_return notUndone(QStringLiteral("cancelled"));
    co_return mosFailure<bool>(check.exceptionOrNull());
  }
  if (inputs.events.onVerify) inputs.events.onVerify();
  const MediaOutputPlan& written = packagingPlan.tags.empty() ? plan : packagingPlan;
  core::Result<MediaOutputSource> produced = co_await mosCopyResult(*this, written, outputPath);
  core::Result<void> verified = core::Result<void>::success();
  if (produced.isSuccess()) verified = co_await verifyOutput(plan, produced.dataOrThrow());
  const ExceptionPtr error = produced.isFailure() ? produced.exceptionOrNull() : verified.exceptionOrNull();
  if (error) {
    const QString why = QStringLiteral("the merged file did not verify: ") + mosErrorText(error);
    // Undone before the kind of error is looked at, since both ways on, ending the run or merging
    // by a copy, need the original source.
    if (!co_await undoEdit()) co_return notUndone(why);
    if (!mosIsStateOrFormatError(error)) co_return mosFailure<bool>(error);
    core::appLogger.info(QStringLiteral("[MediaOutput] Merged by a copy: ") + why);
    co_return Outcome::success(false);
  }
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    if (!co_await undoEdit()) co_return notUndone(QStringLiteral("cancelled"));
    co_return mosFailure<bool>(check.exceptionOrNull());
  }
  // Reported as the last output with none before it, which sends it to the settled event that was
  // required at the top.
  const core::Result<void> recorded = co_await recordOutput(inputs, state, outputPath, plan, true);
  // Unrecorded, the edit is undone at the next start from its record; recorded, it is the output.
  if (recorded.isFailure()) co_return mosFailure<bool>(recorded.exceptionOrNull());
  // Removed only after the journal holds the output. In the reverse order, a crash in between
  // would leave an edited file with neither an entry nor a way back.
  QFile::remove(undoRecord);
  co_return Outcome::success(true);
}

QCoro::Task<core::Result<bool>> MediaOutputService::packageTagsInPlace(const MediaOutputPlan& plan,
                                                                       const MediaOutputPlan& packagingPlan,
                                                                       const QString& outputPath,
                                                                       const MediaOutputRunInputs& inputs, RunState& state) {
  using Outcome = core::Result<bool>;
  // Only a file of the run's own workspace, recorded by its journal, is edited; only tags change.
  if (!options_.checkpoint || !options_.checkpoint->acceptsSourcesEditedInPlace() || !inputs.events.onSettledOutput ||
      plan.sources.size() != 1 || packagingPlan.sources.size() != plan.sources.size() ||
      !inputs.packaging.outputChapters.isEmpty() || !packagingPlan.chapters.isEmpty() || packagingPlan.tags.empty() ||
      !mp4TagEditWrites(packagingPlan.tags) ||
      (plan.container != QLatin1String("mp4") && plan.container != QLatin1String("m4a"))) {
    co_return Outcome::success(false);
  }
  // Chapters, titled streams and extra streams are left to ffmpeg; the edit in place is for plain
  // sound and video.
  const MediaOutputSource& source = plan.sources.first();
  if (source.chapterCount > 0 || std::any_of(source.streams.begin(), source.streams.end(), [](const MediaOutputStream& s) {
        return !s.isPrimaryMedia() || s.title.has_value();
      })) {
    co_return Outcome::success(false);
  }
  // Reading the file, the undo record and the edit's flushes of the whole file go to a worker:
  // on a large file they would hold the window for seconds.
  const QString sourcePath = source.path;
  const MediaTags tags = packagingPlan.tags;
  // The second way of planning is tried only if the first finds no edit for this file. Nothing has
  // been written so far, so an empty answer leaves the work to the packaging pass.
  const std::optional<Mp4TagEdit> edit = co_await QtConcurrent::run([sourcePath, tags] {
    std::optional<Mp4TagEdit> planned = planMp4TagEdit(sourcePath, tags);
    if (!planned) planned = planMp4FrontTagEdit(sourcePath, tags);
    return planned;
  });
  if (!edit) co_return Outcome::success(false);
  // The streams will not change, so the source is checked against the plan before the edit. A
  // failure here ends the run with the file untouched.
  const core::Result<void> fits = plan.verify(source);
  if (fits.isFailure()) co_return mosFailure<bool>(fits.exceptionOrNull());
  // A crash in the middle of the edit is undone at the next start from this record.
  const QString outputFolder = QFileInfo(outputPath).absolutePath();
  const QString undoRecord = QDir(outputFolder).filePath(QString::fromLatin1(kMp4TagEditRecordName));
  const Mp4TagEdit planned = *edit;
  const bool recordWritten = co_await QtConcurrent::run(
      [outputFolder, sourcePath, planned] { return writeMp4TagEditRecord(outputFolder, sourcePath, planned); });
  // Without a record a broken edit could not be reversed, so the file is left alone and the ffmpeg
  // route takes over.
  if (!recordWritten) co_return Outcome::success(false);
  if (inputs.events.onVerify) inputs.events.onVerify();
  // Once the file is touched its journal knows it only as this output: a failure from here on
  // ends the run (the source is put back and transferred again), no full pass follows.
  // The output is the edited file under the output's name, as a pass would have left it. Its
  // streams are the source's, byte for byte, so the source's probe and check stand for it; what
  // changed is checked by reading it back. A link or a read-back that fails is undone there too.
  const MosTagEditLanding landing = co_await QtConcurrent::run([sourcePath, outputPath, planned] {
    MosTagEditLanding result;
    result.applied = applyMp4TagEdit(sourcePath, planned);
    // Negative means untouched and positive a system error, as in the merge in place. Neither goes
    // on to the link.
    if (result.applied != 0) return result;
    if (::link(QFile::encodeName(sourcePath).constData(), QFile::encodeName(outputPath).constData()) != 0) {
      // Taken before the undo below, whose own calls may change errno.
      result.linkError = errno;
    } else {
      result.landed = mp4TagEditLanded(outputPath, planned);
    }
    // One place covers both a link that failed and a file that does not read back as planned.
    if (!result.landed) result.undone = mosUndoTagEdit(sourcePath, outputPath, planned);
    return result;
  });
  // The file changed between planning and editing and was not written to, so the record has
  // nothing to undo and ffmpeg may still add the tags.
  if (landing.applied < 0) {
    QFile::remove(undoRecord);
    co_return Outcome::success(false);
  }
  // As in the other failures after the first write, the record is left in place for the next
  // start.
  if (landing.applied == ENOSPC || landing.applied == EDQUOT) {
    co_return mosFailure<bool>(mosStateError(QLatin1String(kMediaDiskFullMessage)));
  }
  if (landing.applied > 0) {
    co_return mosFailure<bool>(
        mosStateError(QStringLiteral("The tags could not be written into the file (os error %1)").arg(landing.applied)));
  }
  if (landing.linkError != 0) {
    mosLogTagEditUndone(QStringLiteral("the output could not be linked"), landing.undone);
    co_return mosFailure<bool>(
        mosStateError(QStringLiteral("The tagged file could not be linked (os error %1)").arg(landing.linkError)));
  }
  if (!landing.landed) {
    mosLogTagEditUndone(QStringLiteral("the file does not read back as written"), landing.undone);
    co_return mosFailure<bool>(mosStateError(QStringLiteral("The tags written into the file did not read back")));
  }
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
    // The edit is complete but not recorded, so the output name is removed and the old bytes
    // written back before the cancellation is reported.
    const bool undone = co_await QtConcurrent::run(
        [sourcePath, outputPath, planned] { return mosUndoTagEdit(sourcePath, outputPath, planned); });
    mosLogTagEditUndone(QStringLiteral("cancelled"), undone);
    co_return mosFailure<bool>(check.exceptionOrNull());
  }
  const core::Result<void> recorded = co_await recordOutput(inputs, state, outputPath, plan, true);
  // Unrecorded (as after any failure once the file was touched), the edit is undone at the next
  // start, which also puts the file's time back; recorded, it is the output and stays.
  if (recorded.isFailure()) co_return mosFailure<bool>(recorded.exceptionOrNull());
  // From here on the edited file is the recorded output and must not be reversed at a later start.
  QFile::remove(undoRecord);
  co_return Outcome::success(true);
}

QCoro::Task<core::Result<QList<MediaOutputSource>>> MediaOutputService::stageAssets(const MediaOutputRunInputs& inputs,
                                                                                   RunState& state) {
  using Sources = QList<MediaOutputSource>;
  using Outcome = core::Result<Sources>;
  Sources staged;
  // The staging folder, made on first use.
  const auto folder = [&]() -> QCoro::Task<core::Result<QString>> {
    // Captions that are not cut and covers that are already JPEG need no file of their own, so
    // many runs do without this folder.
    if (!state.stagingFolder) {
      state.stagingFolder = mosMakeFolder(QFileInfo(inputs.sources.inputPaths.first()).absolutePath(),
                                          QStringLiteral(".media-output-assets-"));
      if (!state.stagingFolder) {
        co_return mosFailure<QString>(mosStateError(QStringLiteral("Could not create the media staging folder")));
      }
      // Entered in the journal before anything is written into it, so the folder is known there
      // even if the run breaks off.
      if (options_.checkpoint) {
        const core::Result<void> registered = co_await options_.checkpoint->registerScratch(*state.stagingFolder);
        if (registered.isFailure()) co_return mosFailure<QString>(registered.exceptionOrNull());
      }
    }
    co_return core::Result<QString>::success(*state.stagingFolder);
  };
  for (const std::pair<QString, MediaAssetRole>& asset : inputs.packaging.packagingAssets) {
    const QString& assetPath = asset.first;
    const MediaAssetRole role = asset.second;
    if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
      co_return mosFailure<Sources>(check.exceptionOrNull());
    }
    // One entry; an unusable one is dropped, a full disk or any other kind of error ends the run.
    const core::Result<std::optional<MediaOutputSource>> entry = co_await [&]() -> QCoro::Task<core::Result<std::optional<MediaOutputSource>>> {
      using Entry = core::Result<std::optional<MediaOutputSource>>;
      // Inside this lambda co_return ends one asset, not the whole staging. An empty success drops
      // the asset, and a failure is sorted out after the call.
      QString path = assetPath;
      if (role == MediaAssetRole::subtitle && inputs.packaging.subtitleWindow) {
        const std::optional<QString> format = mosCaptionFormat(path);
        const int number = state.subtitleCounter++;
        if (!format) co_return Entry::success(std::nullopt);
        core::Result<QString> staging = co_await folder();
        if (staging.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(staging.exceptionOrNull());
        const QString target = QDir(staging.dataOrThrow()).filePath(QString::number(number) + QLatin1Char('.') + *format);
        // The time base of the caption file goes into the arguments that cut the window.
        core::Result<SubtitleTimeBase> timeBase = co_await readSubtitleTimeBase(ffprobePath_, path);
        if (timeBase.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(timeBase.exceptionOrNull());
        const core::Result<QStringList> arguments =
            inputs.packaging.subtitleWindow->arguments(path, target, *format, timeBase.dataOrThrow());
        if (arguments.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(arguments.exceptionOrNull());
        const core::Result<core::ProcessResult> cut = co_await runFfmpeg(arguments.dataOrThrow());
        if (cut.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(cut.exceptionOrNull());
        if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
          co_return mosFailure<std::optional<MediaOutputSource>>(check.exceptionOrNull());
        }
        // A window that holds no caption can leave an empty file, which is dropped like a cut that
        // failed.
        if (cut.dataOrThrow().exitCode != 0 || QFileInfo(target).size() <= 0) co_return Entry::success(std::nullopt);
        // From here on the cut file stands for the caption: it is the one probed and handed to the
        // plan.
        path = target;
      }
      core::Result<MediaOutputSource> probed = co_await probe(path);
      if (probed.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(probed.exceptionOrNull());
      // Messages from the decoder during the probe are taken as a sign of a damaged file, which
      // could spoil the pass it is embedded by.
      if (!probed.dataOrThrow().probeWarnings.isEmpty()) {
        core::appLogger.warning(QStringLiteral("Optional ") + toName(role) +
                                QStringLiteral(" dropped: its probe printed decoder messages"));
        co_return Entry::success(std::nullopt);
      }
      if (role == MediaAssetRole::cover) {
        const QList<MediaOutputStream>& streams = probed.dataOrThrow().streams;
        const auto video = std::find_if(streams.begin(), streams.end(),
                                        [](const MediaOutputStream& s) { return s.codecType == QLatin1String("video"); });
        // JPEG covers go through unchanged; other pictures are converted first. A cover file
        // without any picture stream skips this and ends up as a source with no streams.
        if (video != streams.end() && video->codecName != QLatin1String("mjpeg")) {
          const int number = state.coverCounter++;
          core::Result<QString> staging = co_await folder();
          if (staging.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(staging.exceptionOrNull());
          const QString target = QDir(staging.dataOrThrow()).filePath(QStringLiteral("cover-%1.jpg").arg(number));
          // One frame is written as a JPEG. The scale fits it into 1280 by 1280 without enlarging:
          // 3000 x 1500 becomes 1280 x 640, and 600 x 600 stays. The commas are escaped because a
          // bare one would start the next filter, and "-update 1" marks the name as one file and
          // not a numbered series.
          const core::Result<core::ProcessResult> converted = co_await runFfmpeg(
              {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"),
               QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"), path,
               QStringLiteral("-map"), QStringLiteral("0:%1").arg(video->index), QStringLiteral("-frames:v"),
               QStringLiteral("1"), QStringLiteral("-vf"),
               QStringLiteral("scale=w=min(1280\\,iw):h=min(1280\\,ih):force_original_aspect_ratio=decrease:force_divisible_by=2"),
               QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-update"), QStringLiteral("1"), target});
          if (converted.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(converted.exceptionOrNull());
          if (const core::Result<void> check = checkCancellation(); check.isFailure()) {
            co_return mosFailure<std::optional<MediaOutputSource>>(check.exceptionOrNull());
          }
          if (converted.dataOrThrow().exitCode != 0) co_return Entry::success(std::nullopt);
          // The JPEG is probed in place of the original, so the staged source carries its path,
          // codec and size.
          probed = co_await probe(target);
          if (probed.isFailure()) co_return mosFailure<std::optional<MediaOutputSource>>(probed.exceptionOrNull());
          if (!probed.dataOrThrow().probeWarnings.isEmpty()) {
            core::appLogger.warning(QStringLiteral("Optional cover dropped: its JPEG probe printed decoder messages"));
            co_return Entry::success(std::nullopt);
          }
        }
      }
      co_return Entry::success(mosStagedSource(probed.dataOrThrow(), role));
    }();
    if (entry.isFailure()) {
      const ExceptionPtr error = entry.exceptionOrNull();
      const bool diskFull = core::ConversionDiskFull::matches(mosErrorText(error));
      // A full disk would hit the main output too and ends the run, as do cancellations and other
      // errors. An asset that is merely unfit is left out and the loop goes on.
      if (diskFull || !mosIsStateOrFormatError(error)) co_return mosFailure<Sources>(error);
      continue;
    }
    if (const std::optional<MediaOutputSource> source = entry.dataOrNull()) staged.append(*source);
  }
  co_return Outcome::success(std::move(staged));
}

QCoro::Task<core::Result<QString>> MediaOutputService::embedOptionalContent(const MediaOutputPlan& plan,
                                                                           const MediaOutputPlan& packagingPlan,
                                                                           const QString& outputPath,
                                                                           const MediaOutputSource& produced,
                                                                           const MediaOutputRunInputs& inputs,
                                                                           RunState& state) {
  using Outcome = core::Result<QString>;
  // Returns embeddedPath if the extras went in and outputPath if they were dropped, which is how
  // runSteps tells the two apart.
  const QString outputFolder = *state.outputFolder;
  MediaPictureFiles pictures;
  // Matroska covers are handed to the embedding pass as separate files, so each is first copied
  // out of its source.
  for (const MediaOutputMapping& mapping : packagingPlan.matroskaPictures()) {
    // Numbered by the covers extracted so far. A failed one does not count and its file is
    // removed, so the next cover can take the same name although "-n" forbids overwriting.
    const QString target = QDir(outputFolder).filePath(
        QStringLiteral("cover-%1.%2").arg(state.extractedPictures.size()).arg(mapping.stream.codecName == QLatin1String("png")
                                                                                  ? QStringLiteral("png")
                                                                                  : QStringLiteral("jpg")));
    core::TimedRunOptions run;
    run.cancellation = cancellation_;
    const core::Result<core::ProcessResult> extracted = co_await core::ProcessHelper::runDirectWithTimeout(
        ffmpegPath_,
        {QStringLiteral("-nostdin"), QStringLiteral("-n"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
         QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
         packagingPlan.sources.at(mapping.inputIndex).path, QStringLiteral("-map"),
         QStringLiteral("0:%1").arg(mapping.stream.index), QStringLiteral("-c"), QStringLiteral("copy"),
         QStringLiteral("-frames:v"), QStringLiteral("1"), target},
        std::chrono::seconds(30), std::move(run));
    std::optional<core::ProcessResult> result;
    if (extracted.isSuccess()) {
      result = extracted.dataOrThrow();
    } else {
      const ExceptionPtr error = extracted.exceptionOrNull();
      // A cover that takes too long or prints too much costs only that cover. Other errors, among
      // them a cancellation, end the run.
      if (!dynamic_cast<const core::TimeoutException*>(error.get()) &&
          !dynamic_cast<const core::ProcessOutputLimitException*>(error.get())) {
        co_return mosFailure<QString>(error);
      }
    }
    if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<QString>(check.exceptionOrNull());
    if (result && result->exitCode == 0 && QFileInfo(target).size() > 0) {
      state.extractedPictures.append(target);
      // Keyed by input and stream index, so that the plan can match each file to the stream it
      // came from.
      pictures.insert({mapping.inputIndex, mapping.stream.index}, target);
    } else {
      QFile::remove(target);
      core::appLogger.warning(QStringLiteral("Optional cover dropped: the MKV cover could not be extracted (") +
                              (result ? QStringLiteral("exit %1").arg(result->exitCode) : QStringLiteral("timed out")) +
                              QLatin1Char(')'));
    }
  }

  // A folder of its own lets the packaged file bear the same name as the plain one, which is still
  // being read as the input of this pass.
  const QString optionalFolder = QDir(outputFolder).filePath(QStringLiteral(".media-output-optional"));
  if (!QDir().mkpath(optionalFolder)) co_return mosFailure<QString>(mosStateError(QStringLiteral("Could not create the packaging folder")));
  const QString embeddedPath = QDir(optionalFolder).filePath(QFileInfo(outputPath).fileName());
  std::optional<QString> chapterPath;
  if (!inputs.packaging.outputChapters.isEmpty()) {
    const core::Result<QString> chapters = mosChapterFile(inputs.packaging.outputChapters);
    if (chapters.isFailure()) co_return mosFailure<QString>(chapters.exceptionOrNull());
    chapterPath = QDir(optionalFolder).filePath(QStringLiteral("chapters.ffmeta"));
    if (!mosWriteDurably(*chapterPath, chapters.dataOrThrow().toUtf8())) {
      co_return mosFailure<QString>(mosStateError(QStringLiteral("Could not write the chapter file")));
    }
  }
  std::optional<QString> dropReason;
  bool dropped = false;
  // The streams come from produced, the file just made or the untouched source; the extras come
  // from the packaging plan. Arguments that cannot be built drop the extras and not the output.
  const core::Result<QStringList> arguments = packagingPlan.embeddingArguments(produced, embeddedPath, chapterPath, pictures);
  if (arguments.isFailure()) {
    dropped = true;
    dropReason = mosErrorText(arguments.exceptionOrNull());
  } else {
    const core::Result<core::ProcessResult> run = co_await runFfmpeg(arguments.dataOrThrow());
    if (run.isFailure()) co_return mosFailure<QString>(run.exceptionOrNull());
    if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<QString>(check.exceptionOrNull());
    const core::ProcessResult& result = run.dataOrThrow();
    if (result.exitCode != 0) {
      const ExceptionPtr failure = mediaToolFailure(QStringLiteral("Media packaging failed"), result);
      if (mosIsDiskFullMessage(failure)) {
        QFile::remove(embeddedPath);
        co_return mosFailure<QString>(failure);
      }
      dropped = true;
      // A failure that concerns nothing but the embedding is an expected outcome and is passed
      // over without a warning.
      if (!packagingPlan.isEmbeddingOnlyFailure(result.standardError)) dropReason = mosErrorText(failure);
    } else {
      core::Result<MediaOutputSource> embedded = co_await probe(embeddedPath);
      core::Result<void> verified = core::Result<void>::success();
      // Checked against the plain plan: the packaged file must still hold everything the plain one
      // had to.
      if (embedded.isSuccess()) verified = co_await verifyOutput(plan, embedded.dataOrThrow());
      const ExceptionPtr error = embedded.isFailure() ? embedded.exceptionOrNull() : verified.exceptionOrNull();
      if (error) {
        if (!mosIsStateOrFormatError(error)) co_return mosFailure<QString>(error);
        dropped = true;
        dropReason = QStringLiteral("the packaged output did not verify: ") + mosErrorText(error);
      }
    }
  }
  // The plain file was not touched by this pass, so removing the packaged one is enough to fall
  // back on it.
  if (dropped) {
    if (dropReason) core::appLogger.warning(QStringLiteral("Optional embeds dropped: ") + *dropReason);
    QFile::remove(embeddedPath);
    co_return Outcome::success(outputPath);
  }
  // If the plain file was recorded before, this is the second output and goes to the verified
  // event; if the source was packaged directly, it is the first and goes to the settled one.
  const core::Result<void> recorded = co_await recordOutput(inputs, state, embeddedPath, plan, true);
  if (recorded.isFailure()) co_return mosFailure<QString>(recorded.exceptionOrNull());
  if (const core::Result<void> check = checkCancellation(); check.isFailure()) co_return mosFailure<QString>(check.exceptionOrNull());
  co_return Outcome::success(embeddedPath);
}


QCoro::Task<core::Result<void>> MediaOutputCheckpointPort::recordVerifiedOutputs(QStringList outputNames,
                                                                                MediaCheckpointOutcome outcome) {
  // The default for a port without a combined step: the outputs are recorded first, and if that
  // fails the writers are not reported as stopped.
  const core::Result<void> recorded = co_await recordVerifiedBase(std::move(outputNames), std::move(outcome));
  if (recorded.isFailure()) co_return recorded;
  co_return co_await confirmWritersStopped();
}

namespace {

// Puts a MediaOutputCheckpoint behind the port the service works with. It forwards each call and
// overrides the combined recording with the checkpoint's own, so the two-step default is not used
// here.
class MosCheckpointPort final : public MediaOutputCheckpointPort {
 public:
  MosCheckpointPort(MediaOutputCheckpoint checkpoint, bool editsInPlace)
      : checkpoint_(std::move(checkpoint)), editsInPlace_(editsInPlace) {}
  std::optional<qint64> downloadId() const override { return checkpoint_.downloadId(); }
  QString workspacePath() const override { return checkpoint_.workspace(); }
  QCoro::Task<core::Result<void>> registerScratch(QString directory) override {
    co_return co_await checkpoint_.registerScratch(std::move(directory));
  }
  QCoro::Task<core::Result<void>> confirmWritersStopped() override { co_return co_await checkpoint_.confirmWritersStopped(); }
  QCoro::Task<core::Result<void>> recordEditedBundle(MediaSourceBundle bundle) override {
    co_return co_await checkpoint_.recordEditedBundle(std::move(bundle));
  }
  QCoro::Task<core::Result<void>> beginProcessing() override { co_return co_await checkpoint_.beginProcessing(); }
  QCoro::Task<core::Result<void>> recordVerifiedBase(QStringList outputNames, MediaCheckpointOutcome outcome) override {
    co_return co_await checkpoint_.recordVerifiedBase(std::move(outputNames), std::move(outcome));
  }
  QCoro::Task<core::Result<void>> recordVerifiedOutputs(QStringList outputNames, MediaCheckpointOutcome outcome) override {
    co_return co_await checkpoint_.recordVerifiedOutputs(std::move(outputNames), std::move(outcome));
  }
  // Two things must agree: the caller allows edits in place, and the checkpoint marks files by
  // identity. An edit changes a source's content, so a journal that did not go by identity could
  // not be relied on to know the file again.
  bool acceptsSourcesEditedInPlace() const override { return editsInPlace_ && checkpoint_.marksFilesByIdentity(); }

 private:
  // Mutable so that the const queries of the port can call the checkpoint whether or not its own
  // methods are const.
  mutable MediaOutputCheckpoint checkpoint_;
  bool editsInPlace_;
};

}  // namespace

std::shared_ptr<MediaOutputCheckpointPort> mediaOutputCheckpointPort(const MediaOutputCheckpoint& checkpoint,
                                                                     bool editsInPlace) {
  // The port gets its own copy of the checkpoint and does not depend on the lifetime of the
  // argument.
  return std::make_shared<MosCheckpointPort>(checkpoint, editsInPlace);
}

QCoro::Task<core::Result<void>> MediaOutputService::processWithProgress(MediaOutputRunInputs inputs,
                                                                        MediaOutputUpdateListener listener) {
  std::optional<MediaSourceFallbackReason> reason;
  std::optional<QString> container;
  std::optional<settings::PlaybackPlatformTarget> target;
  // On this path a request that cannot be met may end with the source kept, and the listener is
  // told the reason.
  inputs.format.allowSourceFallback = true;
  // These handlers refer to locals of this function. That holds because process is awaited right
  // here, before any of them goes away. Handlers for the same events set by the caller are
  // replaced.
  inputs.events.onPlan = [&](const MediaOutputPlan& plan) {
    container = plan.container;
    target = plan.playbackTuple ? std::optional(plan.playbackTuple->target) : std::nullopt;
    MediaOutputUpdate update;
    update.plan = plan;
    if (listener) listener(update);
  };
  inputs.events.onSourcePreserved = [&](MediaSourceFallbackReason why) { reason = why; };
  inputs.events.onVerify = [&] {
    MediaOutputUpdate notice;
    notice.postProcessingNotice = true;
    if (listener) listener(notice);
  };
  const core::Result<QString> output = co_await process(std::move(inputs));
  // The listener gets a final update with the path only on success; a failure reaches the caller
  // through the returned result.
  if (output.isSuccess()) {
    MediaOutputUpdate result;
    result.outputPath = output.dataOrThrow();
    result.sourceFallbackReason = reason;
    result.container = container;
    result.verifiedPlaybackTarget = target;
    if (listener) listener(result);
  }
  // Completes the service's signal after the run. process has already finished its marker, so the
  // wait inside returns without delay.
  co_await cancel();
  if (output.isFailure()) co_return core::Result<void>::failure(output.exceptionOrNull());
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<void>> MediaOutputService::processBundleWithProgress(MediaSourceBundle bundle, QString workspace,
                                                                              MediaOutputUpdateListener listener) {
  using Outcome = core::Result<void>;
  if (bundle.layout() == MediaSourceLayout::independent) {
    co_return Outcome::failure(mosStateError(QStringLiteral("Independent files require per-item checkpoint processing")));
  }
  if (bundle.hasContentEdit()) {
    if (bundle.splitChaptersAfterEdit()) {
      co_return Outcome::failure(mosStateError(QStringLiteral("Prepare edited chapters before per-item conversion")));
    }
    core::Result<MediaSourceBundle> edited = co_await editContent(bundle, workspace);
    if (edited.isFailure()) co_return Outcome::failure(edited.exceptionOrNull());
    // The edited bundle replaces the original before the request, files, tracks, tags and chapters
    // are read from it.
    bundle = std::move(edited).dataOrThrow();
  }
  const MediaOutputRequest request = bundle.request();
  if (request.videoCrf || request.videoHeight) {
    co_return Outcome::failure(mosStateError(QStringLiteral("Video quality transformations are not implemented")));
  }
  // The paths come back in the order of the bundle's assets, and the loop below pairs them by
  // index.
  const core::Result<QStringList> files = co_await bundle.validateFiles(workspace);
  if (files.isFailure()) co_return Outcome::failure(files.exceptionOrNull());

  MediaOutputRunInputs inputs;
  QHash<QString, QList<MediaSelectedTrack>> selected;
  QStringList sidecarNames;
  for (int i = 0; i < bundle.assets().size(); ++i) {
    const MediaSourceAsset& asset = bundle.assets()[i];
    const QString& path = files.dataOrThrow().at(i);
    // Embedding and delivery as a separate file are tested apart, so a cover wanted both ways is
    // packaged and also listed as a sidecar.
    if ((asset.role == MediaAssetRole::cover && request.cover) ||
        (asset.role == MediaAssetRole::subtitle && request.subtitleDelivery == MediaSubtitleDelivery::embedded)) {
      inputs.packaging.packagingAssets.append({path, asset.role});
    } else if (asset.role == MediaAssetRole::media) {
      inputs.sources.inputPaths.append(path);
      QList<MediaSelectedTrack> tracks;
      // Tracks are matched to their file by asset name. A media file without a chosen track gets
      // an empty list, which runSteps then refuses as changed.
      for (const MediaSelectedTrack& track : bundle.tracks()) {
        if (track.asset == asset.name) tracks.append(track);
      }
      selected.insert(path, tracks);
    }
    if ((asset.role == MediaAssetRole::cover && request.coverSidecar) ||
        (asset.role == MediaAssetRole::subtitle && request.subtitleDelivery == MediaSubtitleDelivery::sidecar)) {
      sidecarNames.append(asset.name);
    }
  }
  inputs.sources.selectedTracks = selected;
  inputs.format.audioBitrateKbps = request.audioBitrateKbps;
  inputs.format.audioOnly = request.audioOnly;
  inputs.format.container = request.container;
  inputs.format.requestedAudioCodec = request.audioCodec;
  inputs.format.requestedVideoCodec = request.videoCodec;
  inputs.format.playbackProfile = request.playbackProfile;
  inputs.format.playbackTarget = request.playbackTarget;
  // Sound is required if only sound is wanted or if any chosen track is sound, so losing it fails
  // the plan or the check instead of passing unseen.
  inputs.format.requiresAudio =
      request.audioOnly || std::any_of(bundle.tracks().begin(), bundle.tracks().end(),
                                       [](const MediaSelectedTrack& t) { return t.type == MediaTrackType::audio; });
  inputs.format.audioSampleRate = request.audioSampleRate;
  // The first window of the bundle serves for every caption embedded in this run.
  if (!bundle.subtitleWindows().empty()) inputs.packaging.subtitleWindow = bundle.subtitleWindows().front().second;
  inputs.packaging.outputTags = bundle.tags();
  if (request.chapters) inputs.packaging.outputChapters = bundle.chapters();
  // Without a checkpoint no recording handlers are set, and the routes that edit a source in place
  // stay closed.
  if (const std::shared_ptr<MediaOutputCheckpointPort> checkpoint = options_.checkpoint) {
    // The verified output with its sidecars: recorded while its writers may still run, or, for the
    // last one, with them stopped.
    using Record = QCoro::Task<core::Result<void>> (MediaOutputCheckpointPort::*)(QStringList, MediaCheckpointOutcome);
    const auto recording = [&checkpoint, &workspace, &sidecarNames](Record record) {
      // The handler copies the checkpoint, the workspace and the sidecar names, which are complete
      // by now. It is called later from inside the run and must not refer to the short-lived outer
      // lambda.
      return [checkpoint, workspace, sidecarNames, record](QString path,
                                                          MediaOutputPlan plan) -> QCoro::Task<core::Result<void>> {
        MediaOutputUpdate update;
        update.outputPath = path;
        update.container = plan.container;
        update.verifiedPlaybackTarget = plan.playbackTuple ? std::optional(plan.playbackTuple->target) : std::nullopt;
        const core::Result<MediaCheckpointOutcome> outcome = update.toCheckpointOutcome(workspace);
        if (outcome.isFailure()) co_return core::Result<void>::failure(outcome.exceptionOrNull());
        // The main output comes first in the list, followed by the sidecars. The call through the
        // member pointer is still virtual, so a port's own version is used.
        co_return co_await ((*checkpoint).*record)(QStringList{outcome.dataOrThrow().primaryOutput} + sidecarNames,
                                                   outcome.dataOrThrow());
      };
    };
    // The plain recording suits an output that another pass may follow. The one below also notes
    // that no writer is left, which fits an output that is the run's first and last.
    inputs.events.onVerifiedOutput = recording(&MediaOutputCheckpointPort::recordVerifiedBase);
    inputs.events.onSettledOutput = recording(&MediaOutputCheckpointPort::recordVerifiedOutputs);
  }
  co_return co_await processWithProgress(std::move(inputs), std::move(listener));
}

}  // namespace app::media_output
