/*
 * Runs ffmpeg as a contained child process to take frames, covers and screenshots out of media
 * files and to cut videos. Each task awaits the binary's path, builds an argument list and hands
 * both to runContainedFfmpeg, which sums up start, exit code, time-out and cancellation in one
 * outcome. Output goes to a temporary name and is read back or moved into place only after exit
 * code 0. One trim is tracked in d->trim, through which cancel() reaches its process; the other
 * tasks may overlap. The object can be destroyed during an await, so a QPointer is checked before
 * members are used again.
 */
#include "features/player/data/ffmpeg_datasource.h"

#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"
#include "core/process/contained_process_runner.h"
#include "core/process/signal_wait.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>


#include <algorithm>
#include <cstdio>

namespace app::player {

namespace {

// Local files only: a playlist or a crafted container cannot make ffmpeg open anything else.
const QStringList& ffmpegInputGuard() {
  // An input option in ffmpeg applies to the next -i, so the argument builders put this pair
  // directly before it.
  static const QStringList values{QStringLiteral("-protocol_whitelist"), QStringLiteral("file")};
  return values;
}

// The exit code stays -1 until an exit event arrives, so a run that closes without one does not
// pass for a success.
struct FfmpegRunOutcome {
  bool started = false;
  bool timedOut = false;
  bool cancelled = false;
  int exitCode = -1;
  QString error;
};

// One contained ffmpeg run. `onLine` sees every line of both streams; `limit` (when set) ends the run.
struct FfmpegContainedRun {
  // Weak: the stream's own listeners hold this record.
  std::weak_ptr<core::ContainedProcessEventStream> stream;
  // Can be set before the process exists; runContainedFfmpeg looks at it again as soon as it has a
  // stream.
  bool cancelRequested = false;
};

QString ffmpegAttemptId(const char* kind) {
  return QStringLiteral("player-ffmpeg-") + QLatin1String(kind) + QLatin1Char('-') +
         QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The events stream stays alive until it has closed, then goes from the event loop.
void keepFfmpegStreamUntilClosed(const std::shared_ptr<core::ContainedProcessEventStream>& stream) {
  if (stream->isClosed()) return;
  // The connection belongs to the stream and also holds it, a cycle that keeps it alive. The zero
  // timer breaks the cycle after the signal has returned, because dropping the last reference
  // inside closed would destroy the sender while it is still emitting.
  auto held = std::make_shared<std::shared_ptr<core::ContainedProcessEventStream>>(stream);
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(),
                   [held] { QTimer::singleShot(0, [held] { held->reset(); }); });
}

// Starts the process, connects the handlers, then listens and waits for closed. A failed start or
// an unavailable event stream comes back with started false and a text in error; otherwise the
// caller has to look at timedOut, cancelled and exitCode.
QCoro::Task<FfmpegRunOutcome> runContainedFfmpeg(core::ContainedProcessSettings settings, QString program, QStringList arguments,
                                     const char* kind, std::optional<std::chrono::milliseconds> limit,
                                     std::function<void(const QString& stream, const QString& line)> onLine,
                                     std::shared_ptr<FfmpegContainedRun> run) {
  FfmpegRunOutcome outcome;
  // settings is this call's own copy, so the changed timeout does not reach later runs. The same
  // limit is applied once more to the wait for closed below.
  if (limit) settings.readyTimeout = *limit;
  const core::ContainedProcessRunner runner(settings);
  auto started = co_await runner.start(program, arguments, ffmpegAttemptId(kind));
  if (started.isFailure()) {
    const core::ExceptionPtr error = started.exceptionOrNull();
    outcome.error = error ? error->toString() : QStringLiteral("start failed");
    co_return outcome;
  }
  const std::shared_ptr<core::ContainedProcessHandle> handle = started.dataOrThrow();
  auto claimed = handle->events();
  if (claimed.isFailure()) {
    // The process has started but its events cannot be followed, so it is ended before returning.
    // started is still false, and callers treat this like a failed start.
    co_await handle->cancelAndWait();
    outcome.error = QStringLiteral("events unavailable");
    co_return outcome;
  }
  outcome.started = true;
  const std::shared_ptr<core::ContainedProcessEventStream> stream = claimed.dataOrThrow();
  if (run) {
    run->stream = stream;
    // A cancel that came during the path lookup or the start found no stream to stop, so it is
    // carried out here.
    if (run->cancelRequested) stream->cancel();
  }
  // On the heap, because the handlers live as long as the stream and can still be called after a
  // time-out has ended this coroutine.
  auto state = std::make_shared<FfmpegRunOutcome>(outcome);
  auto closed = std::make_shared<bool>(false);
  core::ContainedProcessEventStream* raw = stream.get();
  QObject::connect(raw, &core::ContainedProcessEventStream::occurred, raw,
                   [state, onLine](const core::ContainedProcessEvent& event) {
                     if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                       state->exitCode = exit->exitCode;
                       return;
                     }
                     // Everything but an exit is taken as output, and std::get throws for any
                     // other alternative; a further event type would need its own branch above.
                     const auto& line = std::get<core::ContainedProcessOutput>(event);
                     if (onLine) onLine(line.stream, line.line);
                   });
  QObject::connect(raw, &core::ContainedProcessEventStream::failed, raw, [state](const core::ExceptionPtr& error) {
    state->error = error ? error->toString() : QStringLiteral("failed");
  });
  QObject::connect(raw, &core::ContainedProcessEventStream::closed, raw, [closed] { *closed = true; });
  keepFfmpegStreamUntilClosed(stream);
  // Listening begins after all handlers are connected, so no event is missed. If the stream closes
  // within this call, the closed flag records it; waiting for a signal already sent would last the
  // whole limit.
  stream->listen();
  if (!*closed) {
    // Without a limit the wait is 8760 hours, one year, which in practice means until the process
    // ends.
    const std::chrono::milliseconds wait = limit.value_or(std::chrono::hours(24 * 365));
    const bool came = co_await core::waitForSignal(raw, &core::ContainedProcessEventStream::closed, wait);
    // The flag is read again in case the stream closed just as the wait ran out. The exit code is
    // set back to -1 after the cancel, so a timed-out run fails the callers' check for 0 even if
    // an exit was reported.
    if (!came && !*closed) {
      stream->cancel();
      state->timedOut = true;
      state->exitCode = -1;
    }
  }
  // Taken from the request and not from the exit code, which says nothing certain about why the
  // process ended.
  if (run && run->cancelRequested) state->cancelled = true;
  co_return *state;
}

// Reads at most `cap` bytes; none when the file is larger or unreadable.
std::optional<QByteArray> readFrameCapped(const QString& path, qint64 cap) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > cap) return std::nullopt;
  // Asks for one byte past the cap, so a file that grew after the size check is refused instead of
  // being returned cut off.
  QByteArray bytes = file.read(cap + 1);
  if (bytes.size() > cap) return std::nullopt;
  return bytes;
}

// A private folder for the frames of this run of the app.
QString ffmpegFrameFolder() {
  // Made at the first call and removed with its contents when the static is destroyed at exit. An
  // empty result means no folder could be made.
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/player-frames-XXXXXX"));
  return dir.isValid() ? dir.path() : QString();
}

// For /v/clip.mp4 and the tag trim this gives a name such as /v/.clip.trim-1f2e3d4c5b6a.mp4. The
// same folder lets the finished file be renamed without a copy, and the suffix is kept because
// ffmpeg chooses the output format by it when no -f is given.
QString ffmpegWorkPath(const QString& outputPath, const QString& tag) {
  const QFileInfo info(outputPath);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  return info.dir().filePath(QLatin1Char('.') + info.completeBaseName() + QLatin1Char('.') + tag + QLatin1Char('-') +
                             QUuid::createUuid().toString(QUuid::Id128).left(12) + suffix);
}

}  // namespace

QString trimModeName(TrimMode mode) { return mode == TrimMode::fast ? QStringLiteral("fast") : QStringLiteral("precise"); }

// Rounds down to whole milliseconds and turns negative times into zero: 3725042000 microseconds
// become 01:02:05.042.
QString ffmpegTimeText(Micros time) {
  const qint64 ms = std::max<qint64>(0, time.count() / 1000);
  const qint64 hours = ms / 3600000;
  const qint64 minutes = ms / 60000 % 60;
  const qint64 seconds = ms / 1000 % 60;
  const qint64 millis = ms % 1000;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(millis, 3, 10, QLatin1Char('0'));
}

// Reads the time from ffmpeg's status line; a line without a numeric time, such as time=N/A, gives
// none.
std::optional<Micros> ffmpegProgressTime(const QString& line) {
  static const QRegularExpression pattern(QStringLiteral("time=(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{2,3})"));
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return std::nullopt;
  const qint64 hours = match.captured(1).toLongLong();
  const qint64 minutes = match.captured(2).toLongLong();
  const qint64 seconds = match.captured(3).toLongLong();
  const QString fraction = match.captured(4);
  // Two digits are hundredths, three are milliseconds: in time=00:01:05.50 the 50 becomes 500 ms
  // and the result is 65500000 microseconds.
  const qint64 millis = fraction.size() == 2 ? fraction.toLongLong() * 10 : fraction.toLongLong();
  return Micros(((hours * 3600 + minutes * 60 + seconds) * 1000 + millis) * 1000);
}

// 2 s done of 8 s gives 0.25. A length under one millisecond, or a negative one, gives 0 and
// avoids the division; the clamp holds times reported beyond the cut at 1.
double trimProgressFraction(Micros processed, Micros length) {
  const qint64 lengthMs = length.count() / 1000;
  if (lengthMs < 1) return 0;
  return std::clamp(double(processed.count() / 1000) / double(lengthMs), 0.0, 1.0);
}

QStringList previewFrameArguments(const QString& videoPath, Micros position, const QString& outputPath) {
  // One frame sought before the input, 160 wide, one JPEG. The contained runner carries text
  // lines only, so the frame goes to a private file instead of standard output.
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-ss"), ffmpegTimeText(position), QStringLiteral("-threads"), QStringLiteral("1")};
  args << ffmpegInputGuard() << QStringLiteral("-i") << videoPath;
  // The -1 lets the height follow the aspect ratio: 1920 by 1080 becomes 160 by 90.
  args << QStringLiteral("-vframes") << QStringLiteral("1") << QStringLiteral("-vf") << QStringLiteral("scale=160:-1")
       << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-vcodec") << QStringLiteral("mjpeg")
       << QStringLiteral("-y") << outputPath;
  return args;
}

QStringList coverArtArguments(const QString& audioPath, const QString& outputPath) {
  // The first picture stream as one JPEG; a file without one fails on the missing stream.
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-threads"), QStringLiteral("1")};
  args << ffmpegInputGuard() << QStringLiteral("-i") << audioPath;
  // min(720,iw) shrinks wide pictures but never enlarges small ones: 1400 by 1400 becomes 720 by
  // 720, and 500 by 500 keeps its size. The -2 keeps the ratio with an even height. The single
  // quotes are for ffmpeg's filter parser, which would otherwise read the comma as the end of the
  // filter.
  args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-frames:v") << QStringLiteral("1")
       << QStringLiteral("-vf") << QStringLiteral("scale='min(720,iw)':-2") << QStringLiteral("-f") << QStringLiteral("image2")
       << QStringLiteral("-vcodec") << QStringLiteral("mjpeg") << QStringLiteral("-y") << outputPath;
  return args;
}

// Without a scale filter the frame keeps its full size. No format is named either, so outputPath's
// suffix decides it.
QStringList screenshotArguments(const QString& videoPath, Micros position, const QString& outputPath) {
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-ss"), ffmpegTimeText(position)};
  args << ffmpegInputGuard() << QStringLiteral("-i") << videoPath;
  args << QStringLiteral("-vframes") << QStringLiteral("1") << QStringLiteral("-q:v") << QStringLiteral("2")
       << QStringLiteral("-y") << outputPath;
  return args;
}

// The fast mode copies the streams without re-encoding, so the picture can only begin cleanly at a
// keyframe and the cut may not fall exactly on start. The precise mode re-encodes and cuts at the
// asked times, at the cost of much more work.
QStringList trimArguments(const QString& inputPath, const QString& outputPath, Micros start, Micros end, TrimMode mode) {
  const Micros length = end - start;
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y")};
  if (mode == TrimMode::fast) {
    // "-ss" before the input: output time starts at zero, so "-to" takes the length.
    args << QStringLiteral("-ss") << ffmpegTimeText(start) << ffmpegInputGuard() << QStringLiteral("-i") << inputPath
         << QStringLiteral("-to") << ffmpegTimeText(length) << QStringLiteral("-c") << QStringLiteral("copy")
         << QStringLiteral("-avoid_negative_ts") << QStringLiteral("make_zero");
  } else {
    // With -ss after the input both times count from the source's beginning, so -to takes the end
    // itself: a cut from 10 s to 25 s passes 25 s here and 15 s in the fast mode. ffmpeg decodes
    // and discards what lies before start, so a late start takes longer.
    args << ffmpegInputGuard() << QStringLiteral("-i") << inputPath << QStringLiteral("-ss") << ffmpegTimeText(start)
         << QStringLiteral("-to") << ffmpegTimeText(end) << QStringLiteral("-c:v") << QStringLiteral("libx264")
         << QStringLiteral("-preset") << QStringLiteral("fast") << QStringLiteral("-crf") << QStringLiteral("18")
         << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k");
  }
  // Moves the index of an MP4 file to its front, so playback can begin before the whole file is
  // read.
  args << QStringLiteral("-movflags") << QStringLiteral("+faststart") << outputPath;
  return args;
}

struct FFmpegDatasource::Impl {
  PathSource ffmpegPath;
  core::ContainedProcessSettings settings;
  std::shared_ptr<FfmpegContainedRun> trim;  // the running trim, none when idle
};

FFmpegDatasource::FFmpegDatasource(PathSource ffmpegPath, QObject* parent)
    : FFmpegDatasource(std::move(ffmpegPath), core::ContainedProcessSettings{}, parent) {}

FFmpegDatasource::FFmpegDatasource(PathSource ffmpegPath, const core::ContainedProcessSettings& settings, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>()) {
  d->ffmpegPath = std::move(ffmpegPath);
  d->settings = settings;
  // Replaces the period in the given settings for both constructors, since the shorter one
  // delegates to this one.
  d->settings.pollPeriod = std::chrono::milliseconds(20);
}

// Only a trim is cancelled here; frame, cover and screenshot runs are not stopped and find their
// QPointer empty afterwards.
FFmpegDatasource::~FFmpegDatasource() { cancel(); }

// True from the moment a trim is accepted, path lookup included, until its process has ended. It
// turns false at once on cancel() and is already false while the result is being published.
bool FFmpegDatasource::trimRunning() const { return d->trim != nullptr; }

QCoro::Task<std::optional<QByteArray>> FFmpegDatasource::extractFrameAt(QString videoPath, Micros position) {
  QPointer<FFmpegDatasource> self(this);
  const std::optional<QString> ffmpeg = d->ffmpegPath ? co_await d->ffmpegPath() : std::nullopt;
  // self is tested first, because d is gone together with the object.
  if (!self || !ffmpeg || ffmpeg->isEmpty()) co_return std::nullopt;
  const QString folder = ffmpegFrameFolder();
  if (folder.isEmpty()) co_return std::nullopt;
  // A fresh name for each call, so overlapping runs never write to the same file.
  const QString out = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".jpg"));
  // Shared with the line callback, which can outlive this coroutine after a time-out. The size is
  // checked before a line is added, so the text can pass 4096 characters by one line.
  auto errors = std::make_shared<QString>();
  ++running_;
  const FfmpegRunOutcome run = co_await runContainedFfmpeg(
      d->settings, *ffmpeg, previewFrameArguments(videoPath, position, out), "frame", kFrameLimit,
      [errors](const QString& stream, const QString& line) {
        // A flood of diagnostics is not kept.
        if (stream == QLatin1String("stderr") && errors->size() < 4096) *errors += line + QLatin1Char('\n');
      },
      nullptr);
  if (self) --running_;
  std::optional<QByteArray> bytes;
  if (run.started && !run.timedOut && run.exitCode == 0) bytes = readFrameCapped(out, kMaxFrameBytes);
  // Removed on every outcome, as a failed or timed-out run can leave a partial file.
  QFile::remove(out);
  if (!run.started) {
    core::appLogger.debug(QStringLiteral("[FFmpeg] extractFrameAt error: ") + run.error);
    co_return std::nullopt;
  }
  // ffmpeg can end with code 0 and no picture, for example when the position lies past the end of
  // the video, so the bytes are checked as well.
  if (!bytes || bytes->isEmpty()) {
    QString message = QStringLiteral("[FFmpeg] extractFrameAt exitCode=") + QString::number(run.exitCode) +
                      QStringLiteral(" bytes=") + QString::number(bytes ? bytes->size() : 0);
    if (!errors->trimmed().isEmpty()) message += QStringLiteral(" stderr=") + errors->trimmed();
    core::appLogger.debug(message);
    co_return std::nullopt;
  }
  co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> FFmpegDatasource::extractCoverArt(QString audioPath) {
  QPointer<FFmpegDatasource> self(this);
  const std::optional<QString> ffmpeg = d->ffmpegPath ? co_await d->ffmpegPath() : std::nullopt;
  if (!self || !ffmpeg || ffmpeg->isEmpty()) co_return std::nullopt;
  const QString folder = ffmpegFrameFolder();
  if (folder.isEmpty()) co_return std::nullopt;
  const QString out = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".jpg"));
  ++running_;
  const FfmpegRunOutcome run = co_await runContainedFfmpeg(d->settings, *ffmpeg, coverArtArguments(audioPath, out),
                                                           "cover", kScreenshotLimit, {}, nullptr);
  if (self) --running_;
  std::optional<QByteArray> bytes;
  if (run.started && !run.timedOut && run.exitCode == 0) bytes = readFrameCapped(out, kMaxFrameBytes);
  QFile::remove(out);
  // Only a failed start is logged. A file without a picture ends with an error code, which is an
  // ordinary answer here.
  if (!run.started) core::appLogger.debug(QStringLiteral("[FFmpeg] extractCoverArt error: ") + run.error);
  if (!bytes || bytes->isEmpty()) co_return std::nullopt;
  co_return bytes;
}

// Gives outputPath back on success and none on any failure. ffmpeg writes to a hidden name beside
// the target, so a failed run leaves an earlier screenshot as it was.
QCoro::Task<std::optional<QString>> FFmpegDatasource::captureScreenshot(QString videoPath, Micros position,
                                                                        QString outputPath) {
  QPointer<FFmpegDatasource> self(this);
  const std::optional<QString> ffmpeg = d->ffmpegPath ? co_await d->ffmpegPath() : std::nullopt;
  if (!self || !ffmpeg || ffmpeg->isEmpty()) co_return std::nullopt;
  const QString work = ffmpegWorkPath(outputPath, QStringLiteral("part"));
  ++running_;
  const FfmpegRunOutcome run = co_await runContainedFfmpeg(d->settings, *ffmpeg, screenshotArguments(videoPath, position, work),
                                               "screenshot", kScreenshotLimit, {}, nullptr);
  if (self) --running_;
  if (!run.started) {
    core::appLogger.debug(QStringLiteral("[FFmpeg] captureScreenshot error: ") + run.error);
    QFile::remove(work);
    co_return std::nullopt;
  }
  if (run.exitCode != 0 || run.timedOut) {
    core::appLogger.debug(QStringLiteral("[FFmpeg] captureScreenshot exitCode=") + QString::number(run.exitCode));
    QFile::remove(work);
    co_return std::nullopt;
  }
  // The size is 0 for a missing file too, so this covers both an empty picture and none at all.
  if (QFileInfo(work).size() <= 0) {
    QFile::remove(work);
    co_return std::nullopt;
  }
  // The same second's screenshot replaces the earlier one, in one step.
  if (std::rename(QFile::encodeName(work).constData(), QFile::encodeName(outputPath).constData()) != 0) {
    QFile::remove(work);
    co_return std::nullopt;
  }
  co_return outputPath;
}

// Reports through onItem: starting, then processing items as ffmpeg prints its time, then one
// completed, cancelled or error item. If the object is destroyed before the process has ended, no
// closing item is sent.
QCoro::Task<void> FFmpegDatasource::trimVideo(QString inputPath, QString outputPath, Micros start, Micros end,
                                              TrimMode mode, std::function<void(const TrimProgress&)> onItem) {
  QPointer<FFmpegDatasource> self(this);
  const auto emitItem = [onItem](const TrimProgress& item) {
    if (onItem) onItem(item);
  };
  emitItem(TrimProgress::starting());
  if (d->trim) {
    // Tracking only one, a second would lose hold of the first.
    emitItem(TrimProgress::error(QStringLiteral("A trim is already running")));
    co_return;
  }
  auto run = std::make_shared<FfmpegContainedRun>();
  // Set before the first await, so a second call during the path lookup already finds a trim
  // running, and cancel() has a record to mark.
  d->trim = run;
  const std::optional<QString> ffmpeg = d->ffmpegPath ? co_await d->ffmpegPath() : std::nullopt;
  if (!self) co_return;
  if (!ffmpeg || ffmpeg->isEmpty()) {
    d->trim.reset();
    emitItem(TrimProgress::error(QStringLiteral("FFmpeg binary not found. Please install FFmpeg.")));
    co_return;
  }
  const Micros length = end - start;
  const QString work = ffmpegWorkPath(outputPath, QStringLiteral("trim"));
  const QStringList args = trimArguments(inputPath, work, start, end, mode);
  core::appLogger.info(QStringLiteral("[FFmpeg] Trim: ") + ffmpegTimeText(start) + QStringLiteral(" \u2192 ") +
                       ffmpegTimeText(end) + QStringLiteral(" (") + ffmpegTimeText(length) + QStringLiteral(") mode=") +
                       trimModeName(mode));
  core::appLogger.debug(QStringLiteral("[FFmpeg] Command: ") + *ffmpeg + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
  ++running_;
  // No time limit, since a precise cut of a long video can take very long; cancel() ends it
  // through the run record passed last.
  const FfmpegRunOutcome outcome = co_await runContainedFfmpeg(
      d->settings, *ffmpeg, args, "trim", std::nullopt,
      [run, length, emitItem](const QString& stream, const QString& line) {
        // ffmpeg prints its status to stderr. Lines that still arrive after a cancel are dropped,
        // so no progress follows the request.
        if (run->cancelRequested || stream != QLatin1String("stderr")) return;
        if (const std::optional<Micros> time = ffmpegProgressTime(line))
          emitItem(TrimProgress::processing(trimProgressFraction(*time, length), *time));
      },
      run);
  if (!self) {
    QFile::remove(work);
    co_return;
  }
  --running_;
  // cancel() empties d->trim at once and a newer trim may have taken the place, so only this run's
  // own record is cleared.
  if (d->trim == run) d->trim.reset();
  // Comes before the exit code check, because a stopped process usually ends with a failure code
  // and would be reported as an error. A cancel that arrives just as ffmpeg succeeds still
  // discards the cut.
  if (outcome.cancelled || run->cancelRequested) {
    QFile::remove(work);
    emitItem(TrimProgress::cancelled());
    co_return;
  }
  if (!outcome.started) {
    QFile::remove(work);
    core::appLogger.error(QStringLiteral("[FFmpeg] Trim error"), outcome.error);
    emitItem(TrimProgress::error(QStringLiteral("FFmpeg error: ") + outcome.error));
    co_return;
  }
  if (outcome.exitCode != 0) {
    QFile::remove(work);
    core::appLogger.error(QStringLiteral("[FFmpeg] Trim failed with exit code ") + QString::number(outcome.exitCode));
    emitItem(TrimProgress::error(QStringLiteral("FFmpeg exited with code ") + QString::number(outcome.exitCode)));
    co_return;
  }
  if (!QFileInfo(work).isFile()) {
    emitItem(TrimProgress::error(QStringLiteral("Output file was not created")));
    co_return;
  }
  // Published without replacing anything: a name taken meanwhile moves on to the next free one.
  QString published = outputPath;
  // d->trim is cleared by now, so cancel() no longer stops this step.
  core::Result<void> placed = co_await core::publishFileWithoutReplacement(work, published);
  // Any failure leads to the second try, not just a taken name. There is no third: if the new name
  // fails too, the finished cut is deleted and the error reported.
  if (placed.isFailure() && self) {
    const QFileInfo info(outputPath);
    published = info.dir().filePath(co_await core::FileUtils::getUniqueFilename(info.absolutePath(), info.fileName()));
    placed = co_await core::publishFileWithoutReplacement(work, published);
  }
  if (placed.isFailure()) {
    QFile::remove(work);
    const core::ExceptionPtr error = placed.exceptionOrNull();
    emitItem(TrimProgress::error(QStringLiteral("FFmpeg error: ") + (error ? error->toString() : QString())));
    co_return;
  }
  core::appLogger.info(QStringLiteral("[FFmpeg] Trim completed: ") + published + QStringLiteral(" (") +
                       QString::number(QFileInfo(published).size()) + QStringLiteral(" bytes)"));
  // Carries the name really used, which can differ from outputPath.
  emitItem(TrimProgress::completed(published));
}

// Moving the record out lets a new trim start at once, while the old coroutine still holds its own
// reference and cleans up its work file. Without a running trim nothing happens.
void FFmpegDatasource::cancel() {
  if (!d || !d->trim) return;
  core::appLogger.info(QStringLiteral("[FFmpeg] Cancelling trim operation"));
  std::shared_ptr<FfmpegContainedRun> run = std::move(d->trim);
  run->cancelRequested = true;
  // The lock fails while the process has not started yet; then the flag set above does the work.
  if (const std::shared_ptr<core::ContainedProcessEventStream> stream = run->stream.lock()) stream->cancel();
}

}  // namespace app::player
