// Saving a live recording: the capture's process group is stopped, its largest partial is frozen
// into a new workspace of the download, checked, turned into a file and published.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"
#include "features/engines/ytdlp/ytdlp_live_finalize.h"
#include "features/engines/ytdlp/ytdlp_run_delivery.h"
#include "features/engines/ytdlp/ytdlp_attempt_driver.h"
#include "features/engines/ytdlp/ytdlp_run_state.h"
#include "features/engines/ytdlp/ytdlp_youtube_attempts.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

// Limit for the recovery run to end after it was told to stop; at one look every 100 ms that is
// about 100 looks.
constexpr auto kLiveRecoveryStopWait = 10s;
// publishLiveOutput tries the indexes 0 to 9999 and then gives up.
constexpr int kLiveMaxNumberedNames = 10000;

constexpr QLatin1String kLiveNoMedia{"The live recording contains no captured media bytes."};
constexpr QLatin1String kLiveNotFrozen{"The live recording could not be frozen before saving."};
constexpr QLatin1String kLiveNeedsFfprobe{"FFprobe is required to save a live HLS recording."};

core::Result<QString> liveStateFailure(const QString& message) {
  return core::Result<QString>::failure(database::StateError(message));
}

// The largest non-empty ".part" file directly in the folder; none when there is none.
std::optional<QFileInfo> largestLiveCapture(const QString& folder) {
  std::optional<QFileInfo> largest;
  // Symbolic links are left out, so the file that gets moved is a real one lying in this folder.
  // Hidden files are included.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    // With partials of 0, 40 and 900 bytes, the empty one is skipped here and the one of 900 is
    // answered.
    if (!entry.fileName().endsWith(QLatin1String(".part")) || entry.size() <= 0) continue;
    if (!largest || entry.size() > largest->size()) largest = entry;
  }
  return largest;
}

// Follows symbolic links, so a linked folder answers the device of its target. None when the path
// cannot be examined.
std::optional<dev_t> liveDeviceOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// Publishes `file` into `folder` under `name`, or the first free " (n)" form of it; never replaces
// anything. A copy across file systems runs on a worker thread.
QCoro::Task<core::Result<QString>> publishLiveOutput(QString file, QString folder, QString name) {
  using R = core::Result<QString>;
  // mkpath also succeeds when the folder exists. It reports only true or false, so EACCES is a
  // fixed code and not the system's own.
  if (!QDir().mkpath(folder)) {
    co_return R::failure(core::FileSystemException(QStringLiteral("Cannot create directory"), folder,
                                                   core::OsError::fromErrno(EACCES)));
  }
  const QString absoluteFolder = QDir(folder).absolutePath();
  QString source = file;
  // A rename or hard link cannot cross file systems, so such a file is first copied next to its
  // destination. If only one of the two devices can be read, they compare unequal and the copy is
  // made as well.
  const bool crossesDevices = liveDeviceOf(file) != liveDeviceOf(absoluteFolder);
  if (crossesDevices) {
    const QString staging = core::transferStagingPath(absoluteFolder);
    // The lambda holds its own copies of both paths, so the worker does not depend on this
    // coroutine's variables.
    QFuture<bool> copying = QtConcurrent::run([file, staging] { return QFile::copy(file, staging); });
    const bool copied = co_await copying;
    if (!copied) {
      // Keeps a half-written copy from staying in the user's folder.
      QFile::remove(staging);
      co_return R::failure(core::FileSystemException(QStringLiteral("Could not copy the saved recording"),
                                                     absoluteFolder, core::OsError::fromErrno(EIO)));
    }
    source = staging;
  }
  for (int index = 0; index < kLiveMaxNumberedNames; ++index) {
    const QString destination = QDir(absoluteFolder).filePath(numberedFileName(name, index));
    // Only a shortcut past names already taken. A name that appears after this look is caught by
    // the publishing step, which then fails with EEXIST.
    if (QFileInfo::exists(destination)) continue;
    QCoro::Task<core::Result<void>> publishing = core::publishFileWithoutReplacement(source, destination);
    const core::Result<void> published = co_await std::move(publishing);
    if (published.isSuccess()) {
      // The staging copy was published, so the original is deleted only now that the copy has its
      // final name.
      if (crossesDevices) QFile::remove(file);
      co_return R::success(destination);
    }
    const auto* error = dynamic_cast<const core::FileSystemException*>(published.exceptionOrNull().get());
    // EEXIST moves on to the next number. Another error would most likely repeat for each name, so
    // it ends the search; the staging copy is removed and the original is left to the caller.
    if (!error || error->errorCode() != EEXIST) {
      if (crossesDevices) QFile::remove(source);
      co_return R::failure(published.exceptionOrNull());
    }
  }
  if (crossesDevices) QFile::remove(source);
  co_return R::failure(core::FileSystemException(QStringLiteral("No free name for the saved recording"),
                                                 absoluteFolder, core::OsError::fromErrno(EEXIST)));
}

// "<id>_live-<8 hex>" inside the root, owner-only.
std::optional<QString> makeLiveWorkspace(const QString& root, qint64 downloadId) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The random part is padded to eight hex digits: download 42 with the random value 0x2a7 gives
    // "42_live-000002a7".
    const QString name = QStringLiteral("%1_live-%2")
                             .arg(downloadId)
                             .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    const QString path = QDir(root).filePath(name);
    // mkdir creates the folder and detects a taken name in one step, and the folder has its
    // owner-only mode from the start. A taken name leads to a new random one, up to eight times;
    // another error ends the attempt.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Answers the path of the published file. The data source may be destroyed during a wait, so self
// is tested after a co_await before members are used again. Once the capture is frozen and
// onWorkspace has accepted the new folder, a later failure leaves the capture there, so that
// saving can be tried again.
QCoro::Task<core::Result<QString>> YtDlpDataSource::stopAndFinalizeLiveHls(QString fileName, qint64 downloadId,
                                                                           LiveWorkspaceCallback onWorkspace,
                                                                           QString saveFolder,
                                                                           media_output::MediaOutputRequest request,
                                                                           QString tempFolder) {
  using R = core::Result<QString>;
  // A second call for the same download returns before its Mark exists, so it cannot clear the
  // mark of the first.
  if (liveFinalizations_.contains(downloadId)) co_return liveStateFailure(QStringLiteral("Live finalization is already active"));
  liveFinalizations_.insert(downloadId);
  QPointer<YtDlpDataSource> self(this);
  // Ends the finalisation mark however this call ends.
  struct Mark {
    QPointer<YtDlpDataSource> source;
    qint64 id;
    ~Mark() {
      // The pointer is null once the data source is gone, and its set of marks went with it.
      if (source) source->liveFinalizations_.remove(id);
    }
  } mark{self, downloadId};

  // 1. Stop the capture: its process group ends as a stop for restart would end it, so its
  // stream reports a pause and the workspace stays.
  if (const std::shared_ptr<Run> run = driver_->find(downloadId)) {
    // A stop that was already requested keeps its own kind.
    if (run->stop == Run::Stop::none) run->stop = Run::Stop::restart;
    QCoro::Task<void> stopping = driver_->stopRun(run);
    co_await std::move(stopping);
    if (!self) co_return liveStateFailure(kLiveNotFrozen);
    pausedMarks_.remove(downloadId);
    // An unfinished run may still be writing to the partial, so it must not be moved yet.
    if (!run->finished) co_return liveStateFailure(kLiveNotFrozen);
  }
  if (youtube_->recovery().hasRun(downloadId)) {
    youtube_->recovery().stop(downloadId, true);
    const auto deadline = std::chrono::steady_clock::now() + kLiveRecoveryStopWait;
    // self comes first in the condition because youtube_ belongs to the data source. The sleep
    // suspends only this coroutine, so the event loop can go on ending the run.
    while (self && youtube_->recovery().hasRun(downloadId) && std::chrono::steady_clock::now() < deadline) {
      QCoro::Task<void> pausing = QCoro::sleepFor(100ms);
      co_await std::move(pausing);
    }
    if (!self || youtube_->recovery().hasRun(downloadId)) co_return liveStateFailure(kLiveNotFrozen);
  }

  // 2. Freeze the largest partial into a new workspace; the row learns of it before anything else
  // happens, and the old folder goes only once the row no longer names it.
  if (!workspace_.belongsToDownload(downloadId, tempFolder) || !QFileInfo(tempFolder).isDir()) {
    // The folder is discarded later on, so one that is gone or not of this download is refused
    // before anything is moved.
    co_return liveStateFailure(kLiveNotFrozen);
  }
  const std::optional<QFileInfo> capture = largestLiveCapture(tempFolder);
  if (!capture) co_return liveStateFailure(kLiveNoMedia);
  // mkdir creates a single level, so the root has to exist before the new folder is made.
  if (const core::Result<QString> root = workspace_.ensureRoot(); root.isFailure()) {
    co_return R::failure(root.exceptionOrNull());
  }
  const std::optional<QString> frozenFolder = makeLiveWorkspace(workspace_.rootPath(), downloadId);
  if (!frozenFolder) co_return liveStateFailure(kLiveNotFrozen);
  const QString sidecar = QDir(tempFolder).filePath(QString::fromLatin1(kYtDlpIdentitySidecarName));
  if (QFileInfo(sidecar).isFile()) {
    // The frozen folder stays a savable recording until it is saved.
    QFile::copy(sidecar, QDir(*frozenFolder).filePath(QString::fromLatin1(kYtDlpIdentitySidecarName)));
  }
  // A neutral name: tool messages about the capture never carry the download's file name.
  const QString frozen = QDir(*frozenFolder).filePath(QStringLiteral("capture.part"));
  // A rename moves the capture without copying its data, so its size does not matter. It fails
  // across file systems, and the new folder is then removed with the capture still in its old
  // place.
  if (::rename(QFile::encodeName(capture->absoluteFilePath()).constData(), QFile::encodeName(frozen).constData()) != 0) {
    QDir(*frozenFolder).removeRecursively();
    co_return liveStateFailure(kLiveNotFrozen);
  }
  if (onWorkspace) {
    core::ExceptionPtr refused;
    try {
      QCoro::Task<void> telling = onWorkspace(*frozenFolder);
      co_await std::move(telling);
    } catch (...) {
      // The exception is kept and handled after the try block, where the capture is moved back.
      refused = core::exceptionFromCurrent();
    }
    if (refused) {
      // The row still names the old folder: the capture goes back there.
      ::rename(QFile::encodeName(frozen).constData(), QFile::encodeName(capture->absoluteFilePath()).constData());
      QDir(*frozenFolder).removeRecursively();
      co_return R::failure(refused);
    }
  }
  if (!self) co_return liveStateFailure(kLiveNotFrozen);
  QCoro::Task<bool> discarding = workspace_.discardTempDownload(downloadId, tempFolder);
  if (!co_await std::move(discarding)) {
    // A folder that stays costs disk space but not the recording, so saving goes on.
    core::appLogger.warning(QStringLiteral("[Live HLS] The capture folder of download %1 stayed after freezing").arg(downloadId));
  }
  if (!self) co_return liveStateFailure(kLiveNotFrozen);

  // 3. The frozen capture must be media ffprobe can read.
  if (!tools_.ffmpegPath()) {
    QCoro::Task<void> resolving = tools_.resolve();
    co_await std::move(resolving);
    if (!self) co_return liveStateFailure(kLiveNotFrozen);
  }
  QString ffprobe;
  // Without FFmpeg the path stays empty and the next check ends the save. The dereference of
  // ffmpegPath() further down relies on that.
  if (tools_.ffmpegPath()) ffprobe = media_output::MediaProbe::ffprobeBesideFfmpeg(*tools_.ffmpegPath());
  if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isFile()) co_return liveStateFailure(kLiveNeedsFfprobe);
  media_output::MediaProbe probe(ffprobe);
  QCoro::Task<core::Result<media_output::MediaOutputSource>> probing = probe.probe(frozen);
  const core::Result<media_output::MediaOutputSource> probed = co_await std::move(probing);
  if (!self) co_return liveStateFailure(kLiveNotFrozen);
  bool hasMedia = false;
  if (probed.isSuccess()) {
    for (const media_output::MediaOutputStream& stream : probed.dataOrThrow().streams) {
      // One video or audio stream is enough; a capture holding only other kinds, such as subtitles
      // or data, is refused.
      if (stream.codecType == QLatin1String("video") || stream.codecType == QLatin1String("audio")) hasMedia = true;
    }
  }
  if (!hasMedia) {
    // Stands when the probe succeeded but found neither video nor audio; a failed probe replaces
    // it with its own error.
    QString why = QStringLiteral("no streams");
    if (probed.isFailure()) why = probed.exceptionOrNull()->toString();
    core::appLogger.warning(
        QStringLiteral("[Live HLS] The capture of download %1 is not readable media: %2").arg(downloadId).arg(why));
    co_return R::failure(YtDlpFailure(
        {YtDlpErrorType::postProcessingFailed, QStringLiteral("The captured live recording is not readable media."), {}}));
  }

  // 4. The file for the request, published beside the download's other files.
  LiveCaptureTools tools;
  tools.ffmpegPath = *tools_.ffmpegPath();
  tools.ffprobePath = ffprobe;
  tools.gate = options_.processGate;
  tools.downloadId = downloadId;
  // No member is used after this wait, so self is not tested again; publishing needs only local
  // values.
  QCoro::Task<core::Result<QString>> finalizing = finalizeLiveCapture(frozen, request, *frozenFolder, tools);
  const core::Result<QString> produced = co_await std::move(finalizing);
  if (produced.isFailure()) co_return produced;
  // Only the last extension is replaced: "show.part1.ts" saved as mp4 becomes "show.part1.mp4". A
  // name like ".ts" has an empty stem and becomes "recording.mp4".
  QString stem = QFileInfo(fileName).completeBaseName();
  if (stem.isEmpty()) stem = QStringLiteral("recording");
  const QString name = stem + QLatin1Char('.') + QFileInfo(produced.dataOrThrow()).suffix();
  QCoro::Task<core::Result<QString>> publishing = publishLiveOutput(produced.dataOrThrow(), saveFolder, name);
  const core::Result<QString> published = co_await std::move(publishing);
  if (published.isFailure()) {
    // Only the converted file is removed. The frozen capture stays in its folder, so the recording
    // can be made from it again.
    QFile::remove(produced.dataOrThrow());
    const auto* error = dynamic_cast<const core::FileSystemException*>(published.exceptionOrNull().get());
    // Gives a disk that filled up while publishing the same failure type as one that filled up
    // during conversion.
    if (error && error->errorCode() == ENOSPC) {
      co_return R::failure(YtDlpFailure(
          {YtDlpErrorType::diskFull, QStringLiteral("Not enough disk space to save the live recording."), {}}));
    }
    co_return published;
  }
  core::appLogger.info(QStringLiteral("[Live HLS] Download %1 saved from its capture").arg(downloadId));
  co_return published;
}

}  // namespace app::engines
