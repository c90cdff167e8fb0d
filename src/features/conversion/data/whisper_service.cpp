/*
 * Turns the sound of a media file into an SRT transcript and fetches the speech engine and models
 * this needs. A run takes ffmpeg's WAV from a temporary folder, feeds it to the engine, follows
 * the engine's output for progress and moves the finished transcript to one fixed path. The run
 * does not download anything itself, so ensureEngine and ensureModel have to succeed before
 * transcribe can. `running_` admits one run at a time and is how cancel() reaches it;
 * `verifiedModels_` remembers the stamps of models already hashed, so an unchanged file is not
 * read in full again.
 */
#include "features/conversion/public/data/whisper_service.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/process/cancellation_signal.h"
#include "core/process/contained_process_runner.h"
#include "core/process/process_helper.h"
#include "core/process/signal_wait.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace app::conversion {

namespace {

// Anything at or below this is a failed or truncated download, whatever its digest.
constexpr qint64 kModelSizeFloor = 20LL * 1024 * 1024;
// whisper.cpp's model files start with this 32-bit little-endian word ("ggml").
constexpr quint32 kGgmlMagic = 0x67676d6c;
// Used as the file name of the managed copy, as the name searched for on the system and as the
// default archive entry, so a change here moves all three.
constexpr char kEngineName[] = "whisper-cli";

// Reads 20 bytes because the machine field sits at offsets 18 and 19. A file that is shorter or
// cannot be opened counts as no engine.
bool isElfX8664(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(20);
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // run on into "ELF".
  if (head.size() < 20 || !head.startsWith("\x7f" "ELF")) return false;
  // 64-bit, little-endian, e_machine EM_X86_64.
  return head[4] == 2 && head[5] == 1 && quint8(head[18]) == 62 && quint8(head[19]) == 0;
}

bool hasGgmlMagic(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4);
  if (head.size() < 4) return false;
  // Putting the word together byte by byte gives the same result on any host byte order: the bytes
  // 6c 6d 67 67 become 0x67676d6c.
  const quint32 word = quint32(quint8(head[0])) | quint32(quint8(head[1])) << 8 | quint32(quint8(head[2])) << 16 |
                       quint32(quint8(head[3])) << 24;
  return word == kGgmlMagic;
}

// Feeds the file through the hash in pieces, so a large model is never held in memory whole. Any
// failure gives an empty text, which cannot equal a 64-character digest. modelIsSound runs this on
// a worker thread, so it must not touch the service's members.
QString sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

// Puts `source` in the place of `target` in one step, so a reader never sees half a transcript:
// a rename where both lie on one file system, else a copy beside the target renamed over it.
bool replaceFile(const QString& source, const QString& target) {
  // This rename replaces an existing target, where QFile::rename would refuse to.
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), error);
  if (!error) return true;
  // The copy lies in the target's own folder, so the second rename stays within one file system.
  const QString part = target + QStringLiteral(".part");
  // QFile::copy does not overwrite, so a leftover from an interrupted attempt has to go first.
  QFile::remove(part);
  if (!QFile::copy(source, part)) return false;
  std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(target).toStdString(), error);
  if (!error) return true;
  QFile::remove(part);
  return false;
}

}  // namespace

QString whisperQualityText(WhisperQuality quality) {
  switch (quality) {
    case WhisperQuality::fast: return QStringLiteral("WhisperQuality.fast");
    case WhisperQuality::balanced: return QStringLiteral("WhisperQuality.balanced");
    case WhisperQuality::best: return QStringLiteral("WhisperQuality.best");
  }
  return {};
}

// The name goes into both the file on disk and the download address: balanced gives
// "ggml-small-q5_1.bin". After a change here modelPath looks for a new file and the old one is no
// longer found.
QString whisperModelName(WhisperQuality quality) {
  switch (quality) {
    case WhisperQuality::fast: return QStringLiteral("base-q5_1");
    case WhisperQuality::balanced: return QStringLiteral("small-q5_1");
    case WhisperQuality::best: return QStringLiteral("medium-q5_0");
  }
  return {};
}

// The state of one run, shared by the transcribe coroutine and cancel(). The coroutine holds its
// own reference, so the flag can still be read after the service is gone.
struct WhisperService::Running {
  core::CancellationSignal cancel;
  // Weak, so that this record does not keep the stream alive; empty until the engine has started
  // and again once its output has closed.
  std::weak_ptr<core::ContainedProcessEventStream> engine;
  bool cancelRequested = false;
};

WhisperService::WhisperService(WhisperSettings settings) : settings_(std::move(settings)) {}

WhisperService::~WhisperService() { cancel(); }

bool WhisperService::isRunning() const { return running_ != nullptr; }

// Does nothing without a run. The flag is set before the two stops, so a run woken by either of
// them already sees it. The signal ends the audio extraction, the stream's cancel ends the engine.
void WhisperService::cancel() {
  if (!running_) return;
  running_->cancelRequested = true;
  running_->cancel.cancel();
  if (const auto engine = running_->engine.lock()) engine->cancel();
}

// Creates the folder on each call, so the paths built on it have an existing parent; the "models"
// and "bin" folders below it are not made here.
QString WhisperService::root() const {
  const QString folder = settings_.root.isEmpty()
                             ? QDir(core::applicationSupportDirectory()).filePath(QStringLiteral("whisper"))
                             : settings_.root;
  QDir().mkpath(folder);
  return folder;
}

QString WhisperService::modelPath(WhisperQuality quality) const {
  return QDir(root()).filePath(QStringLiteral("models/ggml-") + whisperModelName(quality) + QStringLiteral(".bin"));
}

QString WhisperService::managedEnginePath() const {
  return QDir(root()).filePath(QStringLiteral("bin/") + QLatin1String(kEngineName));
}

// One file serves all runs: each success replaces the transcript before it, so a caller that wants
// to keep one has to copy it before the next run.
QString WhisperService::lastResultPath() const { return QDir(root()).filePath(QStringLiteral("last.srt")); }

// Evens out the slashes, so settings may be written with or without them: the path "a/b/" becomes
// "/a/b", and an empty path becomes "/" and then nothing, which puts the file directly under the
// host.
QString WhisperService::modelUrl(WhisperQuality quality) const {
  QString host = settings_.modelHost;
  while (host.endsWith(u'/')) host.chop(1);
  QString path = settings_.modelRepositoryPath;
  if (!path.startsWith(u'/')) path.prepend(u'/');
  while (path.endsWith(u'/')) path.chop(1);
  return host + path + QStringLiteral("/ggml-") + whisperModelName(quality) + QStringLiteral(".bin");
}

// Half the processors, held between 2 and 8: 1 gives 2, 12 gives 6, 32 gives 8. A count of zero or
// less in the settings means that Qt is asked.
int WhisperService::threads() const {
  const int processors = settings_.processorCount > 0 ? settings_.processorCount : QThread::idealThreadCount();
  return std::clamp(processors / 2, 2, 8);
}

// The managed copy wins when it is an executable x86-64 program; a truncated or foreign file there
// does not hide an engine installed on the system. The first system candidate is taken as found,
// without the ELF check.
std::optional<QString> WhisperService::enginePath() const {
  const QString managed = managedEnginePath();
  const QFileInfo info(managed);
  if (info.isFile() && info.isExecutable() && isElfX8664(managed)) return managed;
  const QStringList system = core::systemProgramCandidates({QLatin1String(kEngineName)}, settings_.systemSearch);
  if (!system.isEmpty()) return system.first();
  return std::nullopt;
}

QCoro::Task<bool> WhisperService::hasEngine() { co_return enginePath().has_value(); }

// Compares the file on disk with its pinned digest, cheapest test first: digest length, presence
// and size, then the remembered stamp, and only then a full hash on a worker thread.
QCoro::Task<bool> WhisperService::modelIsSound(WhisperQuality quality) {
  const QString path = modelPath(quality);
  const QString pinned = settings_.modelSha256.value(quality).toLower();
  const QFileInfo info(path);
  // A quality without a pinned digest reads as an empty text here and is therefore never sound.
  if (pinned.size() != 64 || !info.isFile() || info.size() <= kModelSizeFloor) co_return false;
  // Taken before the file is read: a change while it is hashed moves the stamp.
  const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), true);
  if (!stamp) co_return false;
  if (const auto kept = verifiedModels_.constFind(path); kept != verifiedModels_.cend() && kept->sameFileAs(*stamp))
    co_return true;
  // The service may be destroyed while the hash runs. The weak token shows this before
  // `verifiedModels_` is touched below.
  const std::weak_ptr<int> alive = life_;
  const QString actual = co_await QtConcurrent::run([path] { return sha256OfFile(path); });
  if (alive.expired()) co_return false;
  if (actual != pinned) {
    core::appLogger.warning(QStringLiteral("[Whisper] The model %1 does not match its pinned digest").arg(path));
    verifiedModels_.remove(path);
    co_return false;
  }
  // A stamp that is not settled is not remembered, so the next call hashes the file again.
  if (stamp->settled()) verifiedModels_.insert(path, *stamp);
  co_return true;
}

QCoro::Task<bool> WhisperService::hasModel(WhisperQuality quality) { co_return co_await modelIsSound(quality); }

// Reduces the downloader's events to one answer: true only if a completed event arrived. The flag
// is shared with the callback, so it stays valid for as long as the callback is kept.
QCoro::Task<bool> WhisperService::download(core::BinaryInfo info, QString folder,
                                           core::BinaryDownloader::Validator validator,
                                           std::function<void(double)> onProgress) {
  core::BinaryDownloader downloader(settings_.download);
  auto completed = std::make_shared<bool>(false);
  co_await downloader.download(
      std::move(info), folder, std::move(validator),
      [completed, onProgress](const core::BinaryDownloadProgress& event) {
        // Progress is passed on only when the total is known, which also avoids a division by
        // zero: 30 of 120 bytes reports 0.25. The clamp covers a server that sends more than it
        // announced.
        if (event.status == core::BinaryDownloadStatus::downloading && event.total > 0 && onProgress)
          onProgress(std::clamp(double(event.received) / double(event.total), 0.0, 1.0));
        if (event.isCompleted()) *completed = true;
        if (event.isError())
          core::appLogger.warning(QStringLiteral("[Whisper] Download failed: ") + event.error.value_or(QString()));
      });
  co_return *completed;
}

// Returns at once for a sound model; otherwise downloads it and remembers its stamp, so the
// following check need not hash the file again.
QCoro::Task<bool> WhisperService::ensureModel(WhisperQuality quality, std::function<void(double)> onProgress) {
  if (co_await modelIsSound(quality)) co_return true;
  const QString pinned = settings_.modelSha256.value(quality).toLower();
  // modelIsSound also answers false when no digest is pinned. That case ends here, because a
  // download could not be verified.
  if (pinned.size() != 64) {
    core::appLogger.warning(QStringLiteral("[Whisper] No pinned digest for the model ") + whisperModelName(quality));
    co_return false;
  }
  const QString path = modelPath(quality);
  core::BinaryInfo info;
  info.version = whisperModelName(quality);
  info.url = modelUrl(quality);
  info.sha256 = pinned;
  info.mirrors = core::githubMirrorChain(info.url, settings_.download.sources);
  // The same name and folder that modelPath gives, so the finished file lands where modelIsSound
  // looks for it.
  info.placedName = QFileInfo(path).fileName();
  info.displayName = QStringLiteral("Speech model ") + whisperModelName(quality);
  info.executable = false;
  // An empty answer accepts the candidate, a text rejects it and says why. The size and the first
  // word tell an error page from a model.
  const core::BinaryDownloader::Validator validator = [](QString candidate) -> QCoro::Task<std::optional<QString>> {
    if (QFileInfo(candidate).size() <= kModelSizeFloor || !hasGgmlMagic(candidate))
      co_return QStringLiteral("The downloaded file is not a speech model.");
    co_return std::nullopt;
  };
  if (!co_await download(info, QFileInfo(path).absolutePath(), validator, std::move(onProgress))) co_return false;
  const std::optional<core::FileStatusStamp> placed = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), true);
  if (!placed) co_return false;
  // The download was checked against the same digest while it was written.
  if (placed->settled()) verifiedModels_.insert(path, *placed);
  co_return true;
}

// True means that some engine can be used, not that a download took place: without a configured
// release, or after a failed download, an engine on the system is enough.
QCoro::Task<bool> WhisperService::ensureEngine() {
  // enginePath() may also name a system program, so its answer is compared with the managed path;
  // a system engine alone does not stop the managed one from being installed.
  if (QFileInfo(managedEnginePath()).exists() && enginePath() == managedEnginePath()) co_return true;
  if (!settings_.engine || settings_.engine->url.isEmpty()) co_return co_await hasEngine();
  const core::PinnedToolRelease& release = *settings_.engine;
  core::BinaryInfo info;
  info.version = release.version;
  // An address that starts with a slash is relative to the configured code hosting root.
  info.url = release.url.startsWith(u'/') ? settings_.download.sources.codeHostingRoot + release.url : release.url;
  info.sha256 = release.sha256.toLower();
  info.isArchive = release.isArchive;
  info.archiveEntryName = release.archiveEntryName.value_or(QLatin1String(kEngineName));
  info.mirrors = core::githubMirrorChain(info.url, settings_.download.sources);
  info.placedName = QLatin1String(kEngineName);
  info.displayName = QStringLiteral("Speech engine");
  const core::BinaryDownloader::Validator validator = [](QString candidate) -> QCoro::Task<std::optional<QString>> {
    if (!isElfX8664(candidate)) co_return QStringLiteral("The downloaded speech engine is not a Linux x86-64 program.");
    co_return std::nullopt;
  };
  if (co_await download(info, QFileInfo(managedEnginePath()).absolutePath(), validator, {})) co_return true;
  co_return co_await hasEngine();
}

// The engine appends ".srt" to the base given with -of, and transcribe looks for that name. -ml 42
// with -sow keeps subtitle pieces to about 42 characters, split at words. -pp makes the engine
// print the progress lines that progressOfLine reads; without it the bar would stand still until
// the end.
QStringList WhisperService::engineArguments(const QString& model, const QString& audio, const QString& outputBase,
                                            const QString& language, bool translate) const {
  QStringList arguments{QStringLiteral("-m"), model,      QStringLiteral("-f"), audio,
                        QStringLiteral("-osrt"), QStringLiteral("-of"), outputBase, QStringLiteral("-l"),
                        language};
  if (translate) arguments.append(QStringLiteral("-tr"));
  arguments << QStringLiteral("-t") << QString::number(threads()) << QStringLiteral("-ml") << QStringLiteral("42")
            << QStringLiteral("-sow") << QStringLiteral("-pp");
  return arguments;
}

// Maps the engine's 0 to 100 percent onto 0.05 to 1.0, above the 0.02 reported for preparing
// audio: 40% gives 0.4 * 0.95 + 0.05 = 0.43. A number too long for 64 bits counts as 0 percent,
// one above 100 as 100.
std::optional<double> WhisperService::progressOfLine(const QString& line) {
  static const QRegularExpression pattern(QStringLiteral("progress\\s*=\\s*(\\d+)%"));
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 percent = match.captured(1).toLongLong(&ok);
  const double fraction = ok ? std::clamp(double(percent), 0.0, 100.0) / 100.0 : 0.0;
  return fraction * 0.95 + 0.05;
}

// Takes its arguments by value because it goes on after the caller's expression has ended. Each
// early return first reports a failure; success ends with an event of 1.0 that carries the
// transcript's path.
QCoro::Task<void> WhisperService::transcribe(WhisperRequest request, WhisperProgressSink sink) {
  const auto emitEvent = [&sink](const WhisperProgress& event) {
    if (sink) sink(event);
  };
  // A second call is turned away here, before it can replace the state of the run in progress.
  if (running_) {
    emitEvent(WhisperProgress::failure(QStringLiteral("A transcription is already running")));
    co_return;
  }
  const auto running = std::make_shared<Running>();
  running_ = running;
  // Whatever ends this run frees the service for the next one.
  struct Release {
    WhisperService* service;
    std::weak_ptr<int> alive;
    std::shared_ptr<Running> run;
    ~Release() {
      // The token is asked first, since `service` dangles once the service is destroyed. The
      // comparison makes sure that a run clears only its own entry.
      if (!alive.expired() && service->running_ == run) service->running_.reset();
    }
  } release{this, life_, running};
  // The service's destructor stops its run, so every step after a wait asks this first.
  const auto cancelled = [&running] { return running->cancelRequested; };

  const std::optional<QString> engine = enginePath();
  const QString model = modelPath(request.quality);
  // Without an engine the model is not hashed at all.
  const bool sound = engine && co_await modelIsSound(request.quality);
  // Asked before `sound`, because modelIsSound also answers false when the service went away
  // during its wait, and that is a cancellation, not a missing engine.
  if (cancelled()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Cancelled")));
    co_return;
  }
  if (!sound) {
    emitEvent(WhisperProgress::failure(QStringLiteral("The speech engine is not installed yet")));
    co_return;
  }
  // The folder and all in it are deleted when this coroutine ends, on whichever path, so the
  // transcript has to be moved out before that.
  QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("kvel_stt_XXXXXX")));
  if (!work.isValid()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Transcription error: ") + work.errorString()));
    co_return;
  }
  const QString audio = work.filePath(QStringLiteral("audio.wav"));
  emitEvent({0.02, QStringLiteral("Preparing audio"), std::nullopt, std::nullopt});

  core::TimedRunOptions extraction;
  extraction.cancellation = running->cancel;
  // Drops the video and writes mono 16 kHz 16-bit PCM, the form whisper.cpp works on. -nostdin
  // keeps ffmpeg from waiting for input on a terminal.
  const auto extracted = co_await core::ProcessHelper::runDirectWithTimeout(
      request.ffmpegPath,
      {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"),
       request.inputPath, QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
       QStringLiteral("16000"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), audio},
      settings_.audioExtractionLimit, extraction);
  if (cancelled()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Cancelled")));
    co_return;
  }
  // The order matters: the result is dereferenced only after a failure is ruled out. A zero exit
  // code without a file is refused too.
  if (extracted.isFailure() || extracted.dataOrNull()->exitCode != 0 || !QFileInfo(audio).isFile()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Could not read the audio track")));
    co_return;
  }

  const QString outputBase = work.filePath(QStringLiteral("out"));
  const QStringList arguments = engineArguments(model, audio, outputBase, request.language, request.translate);
  core::ContainedProcessSettings processSettings;
  processSettings.launcherPath = settings_.launcherPath;
  const core::ContainedProcessRunner runner(processSettings);
  // A fresh UUID gives each engine process a name of its own.
  auto started = co_await runner.start(*engine, arguments,
                                       QStringLiteral("whisper-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (started.isFailure()) {
    const core::ExceptionPtr error = started.exceptionOrNull();
    core::appLogger.error(QStringLiteral("[Whisper] Transcription error"));
    emitEvent(WhisperProgress::failure(QStringLiteral("Transcription error: ") +
                                       (error ? error->toString() : QStringLiteral("the engine did not start"))));
    co_return;
  }
  const std::shared_ptr<core::ContainedProcessHandle> handle = started.dataOrThrow();
  auto claimed = handle->events();
  if (claimed.isFailure()) {
    // The engine is already running here, so it is stopped and awaited before the temporary folder
    // with its files goes.
    co_await handle->cancelAndWait();
    emitEvent(WhisperProgress::failure(QStringLiteral("Transcription error: the engine's output is unavailable")));
    co_return;
  }
  const std::shared_ptr<core::ContainedProcessEventStream> stream = claimed.dataOrThrow();
  // From here on cancel() can reach the engine.
  running->engine = stream;
  // Filled by the stream's handlers and judged once the stream has closed. `exited` tells a real
  // exit from a stream that broke off, in which case `exitCode` stays -1.
  struct Outcome {
    int exitCode = -1;
    bool exited = false;
    bool closed = false;
    QString error;
  };
  auto outcome = std::make_shared<Outcome>();
  core::ContainedProcessEventStream* raw = stream.get();
  // The sink may go with the caller's object: events stop reaching it once the run has ended.
  auto live = std::make_shared<WhisperProgressSink>(sink);
  QObject::connect(raw, &core::ContainedProcessEventStream::occurred, raw,
                   [outcome, live](const core::ContainedProcessEvent& event) {
                     if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                       outcome->exitCode = exit->exitCode;
                       outcome->exited = true;
                       return;
                     }
                     const auto& line = std::get<core::ContainedProcessOutput>(event);
                     // The engine prints its progress on stderr; the transcript is taken from the
                     // file, so stdout is not needed.
                     if (line.stream != QStringLiteral("stderr")) return;
                     if (const std::optional<double> progress = progressOfLine(line.line); progress && *live)
                       (*live)({*progress, QStringLiteral("Listening"), std::nullopt, std::nullopt});
                   });
  QObject::connect(raw, &core::ContainedProcessEventStream::failed, raw, [outcome](const core::ExceptionPtr& error) {
    outcome->error = error ? error->toString() : QStringLiteral("the engine's output failed");
  });
  QObject::connect(raw, &core::ContainedProcessEventStream::closed, raw, [outcome] { outcome->closed = true; });
  // Called after all three connections, so that no event is emitted before there is a handler for
  // it.
  stream->listen();
  // A cancel() that came while the engine was starting found no stream to stop; the flag makes up
  // for it here.
  if (cancelled()) stream->cancel();
  // The stream may already have closed during the two calls above, and waiting then would be for a
  // signal that has passed. The year stands for no time limit.
  if (!outcome->closed)
    co_await core::waitForSignal(raw, &core::ContainedProcessEventStream::closed, std::chrono::hours(24 * 365));
  *live = {};
  running->engine.reset();
  // The stream goes from the event loop, after its own closing work.
  QTimer::singleShot(0, [held = stream] {});

  // Comes before the checks of the outcome, since an engine stopped on request would otherwise be
  // reported as failed.
  if (cancelled()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Cancelled")));
    co_return;
  }
  if (!outcome->exited) {
    core::appLogger.error(QStringLiteral("[Whisper] Transcription error: ") + outcome->error);
    emitEvent(WhisperProgress::failure(QStringLiteral("Transcription error: ") + outcome->error));
    co_return;
  }
  const QString srt = outputBase + QStringLiteral(".srt");
  const QFileInfo result(srt);
  // The exit code alone is not enough: the engine must also have written the file.
  if (outcome->exitCode != 0 || !result.isFile()) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Speech recognition failed (code %1)").arg(outcome->exitCode)));
    co_return;
  }
  // Checked before the move, so a transcript that is too large leaves the previous one in place.
  if (result.size() > settings_.maxTranscriptBytes) {
    emitEvent(WhisperProgress::failure(QStringLiteral("The transcript is too large to read (%1 MB)")
                                           .arg(result.size() / (1024 * 1024))));
    co_return;
  }
  const QString last = lastResultPath();
  if (!replaceFile(srt, last)) {
    emitEvent(WhisperProgress::failure(QStringLiteral("Transcription error: cannot write ") + last));
    co_return;
  }
  emitEvent({1.0, QStringLiteral("Done"), last, std::nullopt});
}

}  // namespace app::conversion
