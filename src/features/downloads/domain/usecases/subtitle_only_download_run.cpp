/*
 * Saves one subtitle track as a file of its own, from choosing a free name to the last write on
 * the download's row. start() reads the track from the quality key, stores a plan with the new
 * record and asks for admission; only a record that comes back as downloading gets a background
 * run here. That run shares one SubtitleRun between its coroutines, follows the engine's event
 * stream to its end and then settles the row as completed, failed or cancelled. A row that was
 * paused, interrupted or requeued is left alone. When the reported file is missing or empty, the
 * save folder is searched for a fresh one by name. Downloads with a vault reservation get codes
 * instead of paths and raw error texts in their logs and failures.
 */
#include "features/downloads/domain/usecases/subtitle_only_download_run.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/run/ytdlp_run_plan.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace app::downloads {

using core::appLogger;

namespace {

// One background run of a subtitle-only download.
struct SubtitleRun {
  // Shared, so that the collaborators outlive the caller of start(), which gets its answer while
  // the run is still going.
  std::shared_ptr<const StartRunServices> services;
  qint64 id = 0;
  // Set for a record with a vault reservation; logs and stored failures then carry fixed texts or
  // codes, not paths or engine messages.
  bool contentBlind = false;
  QString savePath;
  // The free name chosen before the start; it is also the pattern for the folder search when the
  // reported path is of no use.
  QString plannedFileName;
  QString format;
  // What the process is asked: the stored plan with the caller's cookies, as a later run of the
  // stored plan asks it.
  YtDlpRunPlan plan;
  // Set by the engine's folder callback and written to the row by the event loop; tempDirUnsaved
  // marks a folder that the row does not have yet.
  std::optional<QString> tempDir;
  bool tempDirUnsaved = false;
};

// Cuts the message first, so that a long tool output never reaches the row. The write may be run
// several times while the database is busy, so the lambda holds its own copies of repository, id
// and message. A write that still fails is only logged, because nobody waits for this run's
// result.
QCoro::Task<> subtitleFail(std::shared_ptr<SubtitleRun> run, QString message) {
  message = boundedFailureText(message);
  const core::Result<void> written = co_await writeTerminal(
      *run->services, QStringLiteral("failDownload"),
      [repository = run->services->repository, id = run->id, message] { return repository->lifecycle()->failDownload(id, message); });
  if (written.isFailure()) appLogger.warning(QStringLiteral("[yt-dlp] Subtitle failure of #%1 not recorded").arg(run->id));
}

// Records where the file landed; a failure fails the download instead of completing it.
QCoro::Task<bool> subtitlePersistLocation(std::shared_ptr<SubtitleRun> run, QString path) {
  // The path is split into name and folder because the file may have landed under another name
  // than the planned one stored at creation.
  const QFileInfo info(path);
  const core::Result<void> moved =
      co_await run->services->repository->rows()->updateLocation(run->id, info.fileName(), info.absolutePath());
  if (moved.isSuccess()) co_return true;
  // The row must not say completed while it points to the wrong file, so the caller stops when
  // this returns false.
  co_await subtitleFail(run, run->contentBlind ? QStringLiteral("vault_subtitle_location_update_failed")
                                               : QStringLiteral("Could not save the completed subtitle file location"));
  co_return false;
}

// The location is saved before the completion, so a completed row already names its file. The size
// is read from disk and passed as both byte counts, so that a finished row shows equal values.
QCoro::Task<> subtitleComplete(std::shared_ptr<SubtitleRun> run, QString path) {
  if (!co_await subtitlePersistLocation(run, path)) co_return;
  const qint64 size = QFileInfo(path).size();
  const core::Result<void> written = co_await writeTerminal(
      *run->services, QStringLiteral("completeDownload"),
      [repository = run->services->repository, id = run->id, size] { return repository->lifecycle()->completeDownload(id, size, size); });
  if (written.isFailure()) appLogger.warning(QStringLiteral("[yt-dlp] Subtitle completion of #%1 not recorded").arg(run->id));
}

// Reads the engine's events to the end of the stream and settles the row afterwards. Completion,
// error and cancellation are only remembered inside the loop, while deferral, interruption and
// pause leave at once. It may throw; subtitleMonitor turns that into a failure.
QCoro::Task<> subtitleMonitorBody(std::shared_ptr<SubtitleRun> run) {
  // Taken before the engine starts, since the folder search uses it to tell this run's file from
  // older ones.
  const QDateTime started = QDateTime::currentDateTime();
  engines::YtDlpDownloadRequest request = run->plan.request();

  std::optional<QString> completedPath;
  std::optional<engines::YtDlpException> error;
  bool cancelled = false;
  // The callback holds only a weak reference, so a stream that keeps it does not keep the run
  // alive, and a late call after the run has ended does nothing.
  std::weak_ptr<SubtitleRun> weak = run;
  auto stream = run->services->engine->downloadWithProgress(std::move(request), [weak](const QString& folder) {
    if (const auto current = weak.lock()) {
      current->tempDir = folder;
      current->tempDirUnsaved = true;
    }
  });
  for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
    // The callback cannot await a database write, so the folder is saved here at the next event.
    // The flag is cleared before the write: a folder reported while the write is pending sets it
    // again and is saved with the following event. A failed write does not stop the download.
    if (run->tempDirUnsaved) {
      run->tempDirUnsaved = false;
      static_cast<void>(co_await run->services->repository->rows()->updateTempDirPath(run->id, run->tempDir));
    }
    const engines::YtDlpProgressEvent event = *it;
    if (std::holds_alternative<engines::YtDlpLiveStartupDeferred>(event)) {
      // Three answers are possible: true means the download was requeued and the row is left to
      // the queue; false, or no value because no hook is set, fails it with a message for the
      // user.
      std::optional<bool> requeued;
      if (run->services->reports.requeueDeferredLiveStart)
        requeued = co_await run->services->reports.requeueDeferredLiveStart(run->id);
      if (requeued != std::optional<bool>(true)) {
        co_await subtitleFail(run, QStringLiteral("Live stream did not begin within the startup grace. Try again when the "
                                                  "stream is available."));
      }
      co_return;
    }
    // Neither event is an end of the download, so no terminal write is made and the row keeps the
    // state that others gave it.
    if (std::holds_alternative<engines::YtDlpDownloadInterrupted>(event) || std::holds_alternative<engines::YtDlpDownloadPaused>(event)) {
      co_return;
    }
    if (std::holds_alternative<engines::YtDlpDownloadCancelled>(event)) {
      cancelled = true;
    } else if (const auto* failed = std::get_if<engines::YtDlpDownloadError>(&event)) {
      error = failed->error;
      appLogger.error(run->contentBlind ? QStringLiteral("[yt-dlp] Vault subtitle engine error")
                                        : QStringLiteral("❌ [yt-dlp] Subtitle error: ") + failed->error.message);
    } else if (const auto* complete = std::get_if<engines::YtDlpDownloadComplete>(&event)) {
      completedPath = complete->outputPath;
      appLogger.info(run->contentBlind ? QStringLiteral("[yt-dlp] Vault subtitle payload completed")
                                       : QStringLiteral("✅ [yt-dlp] Subtitle downloaded: ") + complete->outputPath);
    }
  }

  // A completed path is looked at first, so it wins over an error or a cancellation seen in the
  // same stream.
  if (!completedPath) {
    if (cancelled) {
      const core::Result<DownloadEntity> current = co_await run->services->repository->rows()->getDownloadById(run->id);
      // A pause can also reach the stream as a cancellation. A row that is already paused stays
      // so; writing cancelled over it would lose the pause.
      if (current.isSuccess() && current.dataOrThrow().status == DownloadStatus::paused) co_return;
      const core::Result<void> written = co_await writeTerminal(
          *run->services, QStringLiteral("cancelDownload"), [repository = run->services->repository, id = run->id] {
            return repository->rows()->updateDownloadStatus(id, DownloadStatus::cancelled);
          });
      static_cast<void>(written);
      co_return;
    }
    // The stream ended without a path, an error or a cancellation; without this the row would stay
    // active with no run behind it.
    if (!error) {
      co_await subtitleFail(run, QStringLiteral("Subtitle download ended unexpectedly"));
      co_return;
    }
    co_await subtitleFail(run, run->contentBlind ? QStringLiteral("vault_subtitle_engine_error") : error->message);
    co_return;
  }
  const QFileInfo reported(*completedPath);
  // The reported path counts only if it is a file with content; otherwise the save folder is
  // searched under the planned name.
  if (reported.isFile() && reported.size() > 0) {
    co_await subtitleComplete(run, *completedPath);
    co_return;
  }
  const std::optional<QString> found = co_await SubtitleOnlyDownloadRun::findSubtitleOutputCandidate(
      run->plannedFileName, run->format, run->savePath, started);
  if (!found) {
    co_await subtitleFail(run, QStringLiteral("Subtitle file not found after download"));
    co_return;
  }
  co_await subtitleComplete(run, *found);
}

// Outermost frame of the detached run: nothing above it handles an exception, so it is caught here
// and recorded on the row. The exception is kept and dealt with after the handler, because C++
// allows no co_await inside a catch block.
QCoro::Task<> subtitleMonitor(std::shared_ptr<SubtitleRun> run) {
  core::ExceptionPtr failure;
  try {
    co_await subtitleMonitorBody(run);
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (!failure) co_return;
  QString message;
  // The exception's own text could name the file or the link, so only its scrubbed code goes into
  // the log and the row.
  if (run->contentBlind) {
    const QString code = vault::scrubVaultError(failure).code();
    appLogger.error(QStringLiteral("[yt-dlp] Vault subtitle monitor failed: ") + code);
    message = QStringLiteral("vault_subtitle_failed_") + code;
  } else {
    appLogger.error(QStringLiteral("❌ [yt-dlp] Subtitle background monitoring failed"), failure);
    message = QStringLiteral("Subtitle download failed: ") + core::readableMessage(failure);
  }
  // Recording the failure can throw as well; a second attempt would meet the same trouble, so this
  // one is only logged.
  try {
    co_await subtitleFail(run, message);
  } catch (...) {
    appLogger.error(QStringLiteral("[yt-dlp] Could not record the subtitle failure of #%1").arg(run->id));
  }
}

}  // namespace

// Splits the key at its colons: "ytdlp:subtitle:auto:de" has four parts with "auto" third, so the
// language is the fourth; "ytdlp:subtitle:en" has three and the language is the third. The first
// two parts are not checked here. The language later becomes part of a file name, hence the check
// before it is returned.
std::optional<SubtitleOnlyDownloadRun::Track> SubtitleOnlyDownloadRun::trackOfKey(const QString& qualityKey) {
  const QStringList parts = qualityKey.split(QLatin1Char(':'));
  Track track;
  if (parts.size() >= 4 && parts[2] == QLatin1String("auto")) {
    track.automatic = true;
    track.language = parts[3];
  } else if (parts.size() >= 3) {
    track.language = parts[2];
  }
  if (track.language.isEmpty() || !core::FileUtils::isSafeSubtitleLanguageCode(track.language)) return std::nullopt;
  return track;
}

QString SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(const QString& fileName, const QString& language) {
  const QFileInfo info(fileName);
  // Takes off the last extension and its dot: "My Talk.en.srt" has 14 characters, minus 3 and 1
  // leaves "My Talk.en", from which the marker ".en" is cut next.
  const QString stem = info.suffix().isEmpty() ? fileName : fileName.left(fileName.size() - info.suffix().size() - 1);
  const QString marker = QLatin1Char('.') + language;
  if (stem.endsWith(marker, Qt::CaseInsensitive)) return stem.left(stem.size() - marker.size());
  // Handles a counter placed after the language: "My Talk.en (2)" is captured as "My Talk" and "
  // (2)" and gives "My Talk (2)". The language is escaped so that its characters match literally.
  const QRegularExpression numbered(QStringLiteral("^(.*)\\.%1( \\(\\d+\\))$").arg(QRegularExpression::escape(language)),
                                    QRegularExpression::CaseInsensitiveOption);
  if (const QRegularExpressionMatch match = numbered.match(stem); match.hasMatch()) {
    return match.captured(1) + match.captured(2);
  }
  return stem;
}

QString SubtitleOnlyDownloadRun::candidateName(const QString& title, const QString& language, const QString& format,
                                               int n) {
  // The counter goes before this tail, so that a numbered name still ends with language and
  // format.
  const QString tail = QLatin1Char('.') + language + QLatin1Char('.') + format;
  if (n == 0) return title + tail;
  return title + QStringLiteral(" (%1)").arg(n) + tail;
}

QCoro::Task<std::optional<QString>> SubtitleOnlyDownloadRun::findSubtitleOutputCandidate(QString plannedFileName,
                                                                                         QString format,
                                                                                         QString saveFolder,
                                                                                         QDateTime runStart) {
  // Listing a folder can block, so it runs on a pool thread; the lambda copies its inputs and
  // shares nothing with the waiting coroutine.
  QFuture<std::optional<QString>> finding = QtConcurrent::run([plannedFileName, format, saveFolder, runStart]() {
    const QDir folder(saveFolder);
    if (!folder.exists()) return std::optional<QString>();
    // Removes only the last extension, so "Talk.en.srt" gives "Talk.en" and the pattern below
    // accepts "Talk.en (1).srt", with the counter after the language.
    const QString stem = QFileInfo(plannedFileName).completeBaseName();
    QString extension = format.toLower();
    // Accepts the format with or without its dot: ".SRT" and "srt" both end as "srt".
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    const QRegularExpression numbered(QLatin1Char('^') + QRegularExpression::escape(stem) +
                                          QStringLiteral(" \\(\\d+\\)\\.") + QRegularExpression::escape(extension) +
                                          QLatin1Char('$'),
                                      QRegularExpression::CaseInsensitiveOption);
    // Some file systems store coarse times that can lie just before the noted start. For a start
    // at 12:00:10, a file of 12:00:08 still counts and one of 12:00:07 does not.
    const QDateTime since = runStart.addSecs(-2);
    std::optional<QString> found;
    // Hidden files are listed too, since a title that begins with a dot gives a hidden file on
    // Unix.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
      if (entry.isSymLink() || !entry.isFile()) continue;
      const bool named = entry.fileName().compare(plannedFileName, Qt::CaseInsensitive) == 0 ||
                         numbered.match(entry.fileName()).hasMatch();
      // Name, content and time must all fit: an empty file or one left by an earlier download is
      // passed over.
      if (!named || entry.size() == 0 || entry.lastModified() < since) continue;
      // Two fresh candidates: which one is ours cannot be told.
      if (found) return std::optional<QString>();
      found = entry.absoluteFilePath();
    }
    return found;
  });
  co_return co_await finding;
}

// Failures come back as results, including exceptions, which are caught below. A success means
// that the record exists and is either running or waiting in the queue; how the download ends is
// seen only in its row.
QCoro::Task<core::Result<DownloadEntity>> SubtitleOnlyDownloadRun::start(std::shared_ptr<const StartRunServices> services,
                                                                         DecidedDownloadStart start) {
  const bool contentBlind = start.record.vaultReservationId.has_value();
  core::ExceptionPtr thrown;
  std::optional<core::Result<DownloadEntity>> outcome;
  try {
    appLogger.info(QStringLiteral("📝 [Download] Subtitle-only download"));
    appLogger.info(QStringLiteral("📝 [yt-dlp] Starting subtitle-only download..."));
    // For this kind of download the quality's encryptedUrl field carries the track key.
    const std::optional<Track> track = trackOfKey(start.quality.encryptedUrl);
    if (!track) {
      outcome = core::Result<DownloadEntity>::failure(core::AppException::download(
          QStringLiteral("Invalid subtitle language"), std::nullopt, core::AnyValue(QStringLiteral("invalid_subtitle_language"))));
    } else {
      const QString format = start.plan ? start.plan->extras.subtitlesFormat : QStringLiteral("srt");
      const QString title = core::FileUtils::sanitizeFilename(start.record.title.value_or(QString()));
      const QDir folder(start.record.savePath);
      // Counts up to the first free name: with "Talk.en.srt" and "Talk (1).en.srt" in the folder,
      // n ends at 2 and the name is "Talk (2).en.srt".
      int n = 0;
      while (QFileInfo::exists(folder.filePath(candidateName(title, track->language, format, n)))) ++n;
      const QString planned = candidateName(title, track->language, format, n);

      // Built from scratch; of the caller's plan only the subtitle format and the containment flag
      // are taken over. It must be complete, because its JSON is stored with the record and a
      // queued start has only that to go by.
      RetryDownloadPlan plan;
      plan.skipDownload = true;
      plan.extras.subtitlesEnabled = true;
      plan.extras.subtitlesLanguages = {track->language};
      plan.extras.subtitlesFormat = format;
      plan.extras.includeAutoSubs = track->automatic;
      // Follows the track, so that a key for a manual track does not turn into a request for
      // automatic captions, or the reverse.
      plan.autoSubsOnly = track->automatic;
      plan.requireSubtitles = true;
      plan.extras.sponsorBlockAction = QStringLiteral("skip");
      plan.extras.sponsorBlockCategories = {QStringLiteral("sponsor")};
      plan.filenameTemplate = QStringLiteral("%(title)s.%(ext)s");
      // Without a caller's plan the stricter setting applies.
      plan.requireProcessTreeContainment = start.plan ? start.plan->requireProcessTreeContainment : true;
      plan.tiktokRemoveWatermark = true;
      plan.socketTimeout = 30;
      plan.maxRetries = 5;
      plan.httpChunkSizeMb = 10;
      plan.numSegments = 1;

      CreateDownloadRequest record = start.record;
      record.downloadMethod = QStringLiteral("ytdlp_subtitle");
      record.filename = planned;
      record.platform = core::name(core::PlatformDetector::detectPlatform(start.record.url));
      // The row's title names the track, as in "Talk (en subtitle)", while the file name was built
      // from the bare title.
      record.title = start.record.title.value_or(QString()) + QStringLiteral(" (") + track->language +
                     QStringLiteral(" subtitle)");
      record.qualityLabel = start.quality.qualityText;
      record.executionPlanJson = plan.toJsonString();
      // The record starts as pending; the preparation below decides whether it moves on to
      // downloading.
      record.initialStatus = DownloadStatus::pending;
      const core::Result<DownloadEntity> created = co_await services->repository->createDownload(record, start.context);
      if (created.isFailure()) {
        outcome = created;
      } else {
        // The false means that this start has no claim to run at once, so the slot admission may
        // hold it back.
        const core::Result<DownloadEntity> prepared =
            co_await NewDownloadPreparation::prepare(*services, created.dataOrThrow(), false, start.queueOnly, contentBlind);
        if (prepared.isFailure()) {
          // No run was launched, so the caller gets the preparation's error instead of the record.
          outcome = core::Result<DownloadEntity>::failure(prepared.exceptionOrNull());
        } else if (prepared.dataOrThrow().status != DownloadStatus::downloading) {
          // Parked or waiting for a slot: the record is returned and no engine is started here.
          outcome = created;
        } else {
          auto run = std::make_shared<SubtitleRun>();
          run->services = services;
          run->id = created.dataOrThrow().id;
          run->contentBlind = contentBlind;
          run->savePath = start.record.savePath;
          run->plannedFileName = planned;
          run->format = format;
          run->plan.downloadId = run->id;
          run->plan.url = start.record.url;
          run->plan.savePath = start.record.savePath;
          run->plan.fileName = planned;
          run->plan.plan = plan;
          // Cookies are added only to this run's copy, after the plan's JSON was made, so the
          // stored plan does not contain them.
          run->plan.plan.cookiesFile = start.cookiesFile;
          run->plan.plan.cookiesFromBrowser = start.cookieSource.browser;
          run->plan.isVault = contentBlind;
          // Detached under the runs' owner: the caller gets the record at once; the run ends in the record.
          services->repository->ytDlpRuns().launchAtCreation(run->id, [run] { return subtitleMonitor(run); });
          outcome = created;
        }
      }
    }
  } catch (...) {
    thrown = core::exceptionFromCurrent();
  }
  if (thrown) {
    // The caller gets the scrubbed code only, as the raw text could reveal what is being saved.
    if (contentBlind) {
      const QString code = vault::scrubVaultError(thrown).code();
      appLogger.error(QStringLiteral("[yt-dlp] Vault subtitle failed: ") + code);
      co_return core::Result<DownloadEntity>::failure(core::AppException::download(QStringLiteral("Vault subtitle failed: ") + code));
    }
    appLogger.error(QStringLiteral("❌ [yt-dlp] Subtitle download failed"), thrown);
    co_return core::Result<DownloadEntity>::failure(
        core::AppException::download(QStringLiteral("Subtitle download failed: ") + core::readableMessage(thrown)));
  }
  // Without an exception, each branch above has set the outcome, so it can be read here without a
  // check.
  co_return std::move(*outcome);
}

}  // namespace app::downloads
