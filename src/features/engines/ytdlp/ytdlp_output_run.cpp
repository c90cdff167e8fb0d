// The output step of a yt-dlp run: what the transfer left becomes a handoff document, the media
// output pipeline turns it into verified files under the workspace's checkpoint lease, and the
// files are delivered into the save folder. A run that finds checkpoint state in its workspace
// resumes here instead of transferring again.

#include "features/engines/ytdlp/ytdlp_attempt_driver.h"

#include "core/database/database_errors.h"
#include "core/desktop/disk_space_service.h"
#include "core/files/file_system_exception.h"
#include "core/files/write_back.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/engines/ytdlp/ytdlp_delivery_check.h"
#include "features/engines/ytdlp/ytdlp_early_probes.h"
#include "features/engines/ytdlp/ytdlp_output_delivery.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/engines/ytdlp/ytdlp_run_state.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/plan/audio_bitrate_rules.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/run/media_output_progress.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/public/run/mp4_tag_edit.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QRegularExpression>

namespace app::engines {
namespace {

QString outputRunTag(qint64 downloadId, bool contentBlind) {
  return contentBlind ? QStringLiteral("vault download #%1").arg(downloadId) : QStringLiteral("download #%1").arg(downloadId);
}

// A full disk named for the row: the save folder's or the workspace's, with the room it has now
// and the size of the file that did not fit.
QString outputRunShortfall(const core::ExceptionPtr& error, const QString& workspace, const QString& saveFolder) {
  const auto* file = dynamic_cast<const core::FileSystemException*>(error.get());
  const QString failedPath = file && file->path() ? QDir::cleanPath(*file->path()) : QString();
  const QString save = QDir::cleanPath(saveFolder);
  const bool inSave = !save.isEmpty() && (failedPath == save || failedPath.startsWith(save + QLatin1Char('/')));
  desktop::DiskSpaceShortfall shortfall;
  shortfall.temporary = !inSave;
  shortfall.path = inSave ? save : QDir::cleanPath(workspace);
  const QStringList finished = finishedMediaFiles(workspace);
  shortfall.required = finished.isEmpty() ? 0 : QFileInfo(finished.first()).size();
  if (const std::optional<QString> existing = desktop::DiskSpaceService::existingProbePath(shortfall.path)) {
    shortfall.available = desktop::DiskSpaceProbe::system()->freeBytes(*existing).value_or(0);
  }
  return shortfall.toString();
}

YtDlpException outputRunFailure(const core::ExceptionPtr& error, const QString& fallback, const QString& workspace,
                                const QString& saveFolder) {
  const QString text = error ? error->toString() : fallback;
  const auto* full = dynamic_cast<const core::FileSystemException*>(error.get());
  if ((error && media_output::isMediaOutputDiskFull(error)) || (full && full->errorCode() == ENOSPC)) {
    return {YtDlpErrorType::diskFull, outputRunShortfall(error, workspace, saveFolder) + QLatin1Char('\n') + text, {}};
  }
  if (dynamic_cast<const core::FileSystemException*>(error.get()) != nullptr) return {YtDlpErrorType::unknown, text, {}};
  return {YtDlpErrorType::postProcessingFailed, text, {}};
}

// The final name of a workspace file: a separate format's ".f<id>" mark dropped.
QString outputRunFinalName(const QString& mediaAsset, const QString& outputName) {
  QString stem = QFileInfo(mediaAsset).completeBaseName();
  static const QRegularExpression formatMark(QStringLiteral("\\.f[0-9A-Za-z_+-]+$"));
  stem.remove(formatMark);
  const QString extension = QFileInfo(outputName).suffix();
  if (stem.isEmpty()) stem = QFileInfo(outputName).completeBaseName();
  return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// The picture size of the first video stream (covers aside).
void outputRunFrameSize(const media_output::MediaOutputSource& source, YtDlpDownloadComplete& complete) {
  for (const media_output::MediaOutputStream& stream : source.streams) {
    if (stream.codecType == QLatin1String("video") && !stream.attachedPic && !complete.deliveredHeight) {
      if (stream.width) complete.deliveredWidth = *stream.width;
      if (stream.height) complete.deliveredHeight = *stream.height;
    }
  }
}

YtDlpProgressUpdate outputRunUpdate(YtDlpDownloadStatus status, double percent, bool opens = false) {
  YtDlpProgress progress;
  progress.progress = std::clamp(percent, 0.0, 100.0);
  progress.status = status;
  progress.startsAppOutput = opens;
  return {progress};
}

// A probe of a transferred file, kept for the output run while the file keeps its mark. One made
// while yt-dlp still ran serves when the file has not changed since.
QCoro::Task<core::Result<media_output::MediaOutputSource>> outputRunProbeAndKeep(std::shared_ptr<media_output::MediaOutputService> service,
                                                                   std::shared_ptr<media_output::MediaKnownSources> known,
                                                                   std::shared_ptr<YtDlpEarlyProbes> early, QString path) {
  if (early) {
    std::optional<media_output::MediaOutputSource> answer = co_await early->take(path);
    const QString mark = media_output::mediaSourceMark(path);
    if (answer && !mark.isEmpty()) {
      known->insert(QDir::cleanPath(path), media_output::MediaKnownSource{mark, *answer});
      co_return core::Result<media_output::MediaOutputSource>::success(std::move(*answer));
    }
  }
  const QString mark = media_output::mediaSourceMark(path);
  if (std::optional<media_output::MediaOutputSource> indexed = co_await ytdlpSourceFromIndex(path, mark)) {
    known->insert(QDir::cleanPath(path), media_output::MediaKnownSource{mark, *indexed});
    co_return core::Result<media_output::MediaOutputSource>::success(std::move(*indexed));
  }
  core::Result<media_output::MediaOutputSource> probed = co_await service->probe(path);
  if (probed.isSuccess() && !mark.isEmpty() && mark == media_output::mediaSourceMark(path)) {
    known->insert(QDir::cleanPath(path), media_output::MediaKnownSource{mark, probed.dataOrThrow()});
  }
  co_return probed;
}

}  // namespace

QCoro::Task<std::optional<YtDlpProgressEvent>> YtDlpAttemptDriver::completeThroughPipeline(std::shared_ptr<Run> run,
                                                                                           YtDlpDownloadRequest request,
                                                                                           bool resuming) {
  QPointer<YtDlpDataSource> self(&source_);
  const QString tag = outputRunTag(run->downloadId, run->contentBlind);
  const QString workspace = run->workspace;
  const QString saveFolder = request.saveFolder;
  run->transferOver = true;
  run->channel->push(outputRunUpdate(YtDlpDownloadStatus::postProcessing, 0, true));
  if (!tools_.ffmpegPath()) {
    co_return YtDlpDownloadError{{YtDlpErrorType::postProcessingFailed, QStringLiteral("FFmpeg is required to finish this download"), {}}};
  }

  auto service = std::make_shared<media_output::MediaOutputService>(*tools_.ffmpegPath(), media_output::MediaProbe::ffprobeBesideFfmpeg(*tools_.ffmpegPath()), media_output::MediaOutputServiceOptions{});
  run->output = service;
  // Encoding progress of this download becomes progress of the run.
  const std::weak_ptr<Run> weakRun = run;
  const QMetaObject::Connection progressWatch = QObject::connect(
      &media_output::MediaOutputProgress::instance(), &media_output::MediaOutputProgress::reportsChanged, &source_, [weakRun](qint64) {
        const std::shared_ptr<Run> active = weakRun.lock();
        if (!active) return;
        if (const std::optional<media_output::MediaOutputProgressRecord> record = media_output::MediaOutputProgress::instance().of(active->downloadId)) {
          active->channel->push(outputRunUpdate(YtDlpDownloadStatus::converting, record->fraction * 100));
        }
      });

  enum class Next { complete, reacquire };
  Next next = Next::complete;
  YtDlpDownloadComplete complete;

  auto knownSources = std::make_shared<media_output::MediaKnownSources>();
  // The transfer's data is sent to the disk while its files are probed, never waited for: the
  // delivery's flush comes after the row completed, and a resume checks what a crash left.
  if (!resuming) {
    // The files the handoff takes, a separate format's own files among them.
    QStringList transferred;
    for (const QString& name : ytdlpWorkspaceFiles(workspace).media) transferred.append(QDir(workspace).filePath(name));
    core::startWriteBack(std::move(transferred));
  }
  const core::Result<void> leased = co_await media_output::MediaOutputCheckpoint::withLease(
      workspace, run->downloadId,
      [&, service, request, knownSources](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        using V = core::Result<void>;
        // The workspace is the run's own: its files are known by identity, never read for a digest.
        checkpoint.markFilesByIdentity();
        // A tag edit in place that a crash cut is undone before the journal judges its source; one
        // whose output the journal holds is that output and stays.
        if (resuming) {
          const QStringList records = media_output::mp4TagEditRecordsIn(workspace);
          if (!records.isEmpty()) {
            const core::Result<media_output::MediaRecovery> before = co_await checkpoint.recover(saveFolder);
            const media_output::MediaRecovery seen = before.isSuccess() ? before.dataOrThrow() : media_output::MediaRecovery::invalid;
            const bool recorded = seen == media_output::MediaRecovery::deliverVerifiedOutput || seen == media_output::MediaRecovery::reconcileDelivery ||
                                  seen == media_output::MediaRecovery::delivered;
            for (const QString& path : records) {
              if (!recorded) {
                const std::optional<media_output::Mp4TagEditRecord> record = media_output::readMp4TagEditRecord(path);
                const bool undone = record && undoRecordedMp4TagEdit(*record);
                core::appLogger.info(QStringLiteral("[yt-dlp] An interrupted tag edit of %1 was %2")
                                         .arg(tag, undone ? QStringLiteral("undone") : QStringLiteral("not undone")));
              }
              QFile::remove(path);
            }
          }
        }
        // A journal without its durable delivery is trusted only once its files read back; one
        // that does not is done again from the transfer, whose data was never flushed either.
        if (resuming) {
          const YtDlpDeliveryCheck check = co_await checkUndurableDelivery(checkpoint, saveFolder, service);
          if (check == YtDlpDeliveryCheck::damaged) {
            core::appLogger.warning(QStringLiteral("[yt-dlp] The files of %1 did not read back as recorded after the last "
                                                   "stop; the download is done again")
                                        .arg(tag));
            next = Next::reacquire;
            co_return V::success();
          }
        }
        const core::Result<media_output::MediaRecovery> recovered = co_await checkpoint.recover(saveFolder);
        if (recovered.isFailure()) co_return V::failure(recovered.exceptionOrNull());
        media_output::MediaRecovery state = recovered.dataOrThrow();
        // Set when the journal began with the pass: the pass's output folder, registered with it.
        std::optional<QString> begunOutputFolder;
        if (state == media_output::MediaRecovery::invalid) {
          co_return V::failure(database::StateError(
              QStringLiteral("The saved output state of this download is damaged or belongs to another save folder")));
        }
        if (state == media_output::MediaRecovery::reacquireSources) {
          if (resuming) {
            next = Next::reacquire;
            co_return V::success();
          }
          co_return V::failure(database::StateError(QStringLiteral("The downloaded files changed before they were processed")));
        }
        if (state == media_output::MediaRecovery::absent) {
          // The probes that describe the transfer serve the output run too, while the files stay unchanged.
          const std::shared_ptr<YtDlpEarlyProbes> early = resuming ? nullptr : run->earlyProbes;
          const YtDlpSourceProbe probe = [service, knownSources, early](QString path) {
            return outputRunProbeAndKeep(service, knownSources, early, std::move(path));
          };
          core::Result<media_output::MediaSourceBundle> described = co_await describeYtDlpWorkspace(workspace, request, probe);
          if (described.isFailure()) co_return V::failure(described.exceptionOrNull());
          const media_output::MediaSourceBundle& bundle = described.dataOrThrow();
          const bool plain = bundle.layout() != media_output::MediaSourceLayout::independent && !bundle.hasContentEdit() &&
                             !bundle.splitChaptersAfterEdit();
          if (plain) {
            // One journal write starts the pass: the sources, the pass begun and its output folder.
            QTemporaryDir folder(QDir(workspace).filePath(QStringLiteral(".media-output-XXXXXX")));
            if (!folder.isValid()) {
              co_return V::failure(database::StateError(QStringLiteral("Could not create the media output folder")));
            }
            folder.setAutoRemove(false);
            core::Result<void> created = co_await checkpoint.createBegun(bundle, folder.path());
            if (created.isFailure()) {
              QDir(folder.path()).removeRecursively();
              co_return created;
            }
            begunOutputFolder = folder.path();
          } else {
            core::Result<void> created = co_await checkpoint.create(bundle);
            if (created.isFailure()) co_return created;
          }
          state = media_output::MediaRecovery::processSources;
        }
        // The plan of a run made here tells the frame size without reading the output again.
        auto runPlan = std::make_shared<std::optional<media_output::MediaOutputPlan>>();
        // One output run under the lease: the whole bundle, or one item of a chapter collection. A
        // source that already is the output is handed back with no pass that would record it: it is
        // recorded here, with the side files delivered beside it.
        const auto processOne = [&](media_output::MediaSourceBundle one, std::optional<QString> item) -> QCoro::Task<core::Result<void>> {
          media_output::MediaOutputServiceOptions options;
          options.admissionGate = options_.processGate.data();
          options.checkpoint = mediaOutputCheckpointPort(checkpoint, !item);
          options.ytdlp = tools_.ytDlpPath();
          options.knownSources = knownSources;
          if (!item) options.outputFolder = begunOutputFolder;
          if (const std::shared_ptr<YtDlpEarlyProbes> early = resuming ? nullptr : run->earlyProbes; early && !item) {
            options.mpegTsVideoHead = [early](QString path) { return early->takeVideoHead(std::move(path)); };
          }
          auto processing = std::make_shared<media_output::MediaOutputService>(*tools_.ffmpegPath(), media_output::MediaProbe::ffprobeBesideFfmpeg(*tools_.ffmpegPath()), options);
          if (const std::shared_ptr<Run> active = weakRun.lock()) active->output = processing;
          const std::weak_ptr<Run> listenerRun = weakRun;
          auto result = std::make_shared<std::optional<media_output::MediaOutputUpdate>>();
          core::Result<void> processed = co_await processing->processBundleWithProgress(
              one, workspace, [listenerRun, result, runPlan](const media_output::MediaOutputUpdate& update) {
                if (update.outputPath) *result = update;
                if (update.plan) *runPlan = update.plan;
                const std::shared_ptr<Run> active = listenerRun.lock();
                if (!active) return;
                if (update.plan) {
                  const bool encodes = update.plan->encodes();
                  active->channel->push(outputRunUpdate(
                      encodes ? YtDlpDownloadStatus::converting
                              : (update.plan->sources.size() > 1 ? YtDlpDownloadStatus::merging : YtDlpDownloadStatus::remuxing),
                      0));
                } else if (update.postProcessingNotice) {
                  active->channel->push(outputRunUpdate(YtDlpDownloadStatus::postProcessing, 100));
                }
              });
          if (processed.isFailure()) co_return processed;
          core::Result<void> settled = co_await checkpoint.confirmWritersStopped();
          if (settled.isFailure()) co_return settled;
          core::Result<std::optional<media_output::MediaCheckpointOutcome>> recorded =
              core::Result<std::optional<media_output::MediaCheckpointOutcome>>::success(std::nullopt);
          if (item) {
            recorded = co_await checkpoint.independentOutcome(*item);
          } else {
            recorded = co_await checkpoint.outcome();
          }
          if (recorded.isFailure() || !recorded.dataOrThrow()) {
            if (!*result) co_return V::failure(database::StateError(QStringLiteral("The output step produced no file")));
            core::Result<media_output::MediaCheckpointOutcome> produced = (*result)->toCheckpointOutcome(workspace);
            if (produced.isFailure()) co_return V::failure(produced.exceptionOrNull());
            QStringList names{produced.dataOrThrow().primaryOutput};
            const media_output::MediaSourceBundle& frozen = one;
            for (const media_output::MediaSourceAsset& asset : frozen.assets()) {
              if ((asset.role == media_output::MediaAssetRole::cover && frozen.request().coverSidecar) ||
                  (asset.role == media_output::MediaAssetRole::subtitle && frozen.request().subtitleDelivery == media_output::MediaSubtitleDelivery::sidecar)) {
                names.append(asset.name);
              }
            }
            core::Result<void> verified = co_await checkpoint.recordVerifiedOutputs(names, produced.dataOrThrow());
            if (verified.isFailure()) co_return verified;
          }
          co_return V::success();
        };
        if (state == media_output::MediaRecovery::processSources) {
          core::Result<media_output::MediaSourceBundle> bundle = co_await checkpoint.processingBundle();
          if (bundle.isFailure()) co_return V::failure(bundle.exceptionOrNull());
          media_output::MediaSourceBundle collection = bundle.dataOrThrow();
          if (collection.splitChaptersAfterEdit() || collection.layout() == media_output::MediaSourceLayout::independent) {
            // One file per chapter beside the whole: the edit and split once, then item by item, so a
            // restart goes on with the first unfinished one.
            if (collection.layout() != media_output::MediaSourceLayout::independent) {
              core::Result<void> begun = co_await checkpoint.beginProcessing();
              if (begun.isFailure()) co_return begun;
              media_output::MediaOutputServiceOptions options;
              options.admissionGate = options_.processGate.data();
              options.checkpoint = mediaOutputCheckpointPort(checkpoint);
              options.ytdlp = tools_.ytDlpPath();
              auto splitting = std::make_shared<media_output::MediaOutputService>(*tools_.ffmpegPath(), media_output::MediaProbe::ffprobeBesideFfmpeg(*tools_.ffmpegPath()), options);
              if (const std::shared_ptr<Run> active = weakRun.lock()) active->output = splitting;
              core::Result<media_output::MediaSourceBundle> prepared = co_await splitting->prepareEditedCollection(collection, workspace);
              if (prepared.isFailure()) co_return V::failure(prepared.exceptionOrNull());
              collection = prepared.dataOrThrow();
              // The edit's tools have ended with the service's run.
              core::Result<void> settled = co_await checkpoint.confirmWritersStopped();
              if (settled.isFailure()) co_return settled;
            }
            for (const media_output::MediaSourceAsset& asset : collection.assets()) {
              if (asset.role != media_output::MediaAssetRole::media) continue;
              core::Result<std::optional<media_output::MediaCheckpointOutcome>> done = co_await checkpoint.independentOutcome(asset.name);
              if (done.isFailure()) co_return V::failure(done.exceptionOrNull());
              if (done.dataOrThrow()) continue;
              core::Result<void> begun = co_await checkpoint.beginIndependentItem(asset.name);
              if (begun.isFailure()) co_return begun;
              core::Result<media_output::MediaSourceBundle> item = collection.independentItem(asset.name);
              if (item.isFailure()) co_return V::failure(item.exceptionOrNull());
              core::Result<void> processed = co_await processOne(item.dataOrThrow(), asset.name);
              if (processed.isFailure()) co_return processed;
            }
            core::Result<media_output::MediaCheckpointOutcome> finished = co_await checkpoint.finishIndependentOutputs();
            if (finished.isFailure()) co_return V::failure(finished.exceptionOrNull());
          } else {
            if (!begunOutputFolder) {
              core::Result<void> begun = co_await checkpoint.beginProcessing();
              if (begun.isFailure()) co_return begun;
            }
            core::Result<void> processed = co_await processOne(collection, std::nullopt);
            if (processed.isFailure()) co_return processed;
          }
        }

        // Deliver (or finish delivering) the verified outputs.
        core::Result<std::optional<media_output::MediaCheckpointOutcome>> outcome = co_await checkpoint.outcome();
        if (outcome.isFailure()) co_return V::failure(outcome.exceptionOrNull());
        core::Result<QList<media_output::MediaCheckpointOutput>> outputs = co_await checkpoint.outputs(saveFolder);
        if (outputs.isFailure()) co_return V::failure(outputs.exceptionOrNull());
        const QList<media_output::MediaCheckpointOutput> list = outputs.dataOrThrow();
        if (list.isEmpty()) co_return V::failure(database::StateError(QStringLiteral("The output step verified no file")));
        const QString primary = QDir(workspace).filePath(list.first().name);
        std::optional<qint64> audioKbps;
        if (*runPlan && !(*runPlan)->audioOnly) {
          for (const media_output::MediaOutputSource& source : (*runPlan)->sources) outputRunFrameSize(source, complete);
        } else {
          // The delivered file of a plan that kept the source (its tags perhaps edited in place)
          // is read from its index where it can be.
          const std::optional<media_output::MediaOutputSource> indexed = co_await ytdlpSourceFromIndex(primary, media_output::mediaSourceMark(primary));
          core::Result<media_output::MediaOutputSource> probed =
              indexed ? core::Result<media_output::MediaOutputSource>::success(*indexed) : co_await service->probe(primary);
          if (probed.isSuccess()) {
            const media_output::MediaOutputSource& source = probed.dataOrThrow();
            outputRunFrameSize(source, complete);
            audioKbps = source.audioBitrateKbps();
            if (source.audioMeasurableByPackets()) {
              core::Result<std::optional<qint64>> measured = co_await service->audioBitrateKbps(primary);
              if (measured.isSuccess() && measured.dataOrThrow()) audioKbps = measured.dataOrThrow();
            }
          }
        }
        complete.deliveredAudioBitrate = audioKbps;

        QStringList planned;
        if (!list.first().finalName) {
          core::Result<media_output::MediaSourceBundle> frozen = co_await checkpoint.processingBundle();
          QString mediaAsset = QFileInfo(primary).fileName();
          if (frozen.isSuccess()) {
            for (const media_output::MediaSourceAsset& asset : frozen.dataOrThrow().assets()) {
              if (asset.role == media_output::MediaAssetRole::media) {
                mediaAsset = asset.name;
                break;
              }
            }
          }
          const QString primaryName = outputRunFinalName(mediaAsset, list.first().name);
          // A name that promises another audio rate than the file has is corrected.
          std::optional<media_output::DeliveredAudioStem> stem;
          if (audioKbps && request.extractAudio) stem = media_output::DeliveredAudioStem::of(primaryName, int(*audioKbps));
          planned.append(stem ? stem->apply(primaryName) : primaryName);
          const QString primaryStem = QFileInfo(planned.first()).completeBaseName();
          for (const media_output::MediaCheckpointOutput& sidecar : list.mid(1)) {
            QString name = QFileInfo(sidecar.name).fileName();
            // A chapter's file is named after the download: "Title - 001 - Chapter.mp4".
            if (name.startsWith(QLatin1String("chapter-"))) name = primaryStem + QStringLiteral(" - ") + name.mid(8);
            planned.append(stem ? stem->apply(name) : name);
          }
        }
        // A resumed delivery is recorded before the run answers, so a disk that cannot take the
        // record fails the run clearly; a fresh one leaves it to the lease's end.
        core::Result<YtDlpDeliveredFiles> delivered = co_await deliverCheckpointOutputs(
            checkpoint, saveFolder, planned, resuming ? YtDlpDeliveryRecord::now : YtDlpDeliveryRecord::afterLease);
        if (delivered.isFailure()) co_return V::failure(delivered.exceptionOrNull());
        media_output::EngineStepStats::recordDelivery(run->downloadId, delivered.dataOrThrow().way);
        complete.outputPath = delivered.dataOrThrow().paths.first();
        complete.hasVerifiedMediaCheckpoint = true;
        if (const std::optional<media_output::MediaCheckpointOutcome>& result = outcome.dataOrThrow()) {
          complete.sourceFallbackReason =
              result->sourceFallbackReason ? std::optional(toName(*result->sourceFallbackReason)) : std::nullopt;
          complete.verifiedPlaybackTarget = result->verifiedPlaybackTarget;
          if (result->verifiedPlaybackTarget) complete.playbackOutputContainer = result->container;
        }
        co_return V::success();
      },
      media_output::MediaOutputCheckpoint::HeldLock::waitForItsHolder);
  QObject::disconnect(progressWatch);
  media_output::MediaOutputProgress::instance().clear(run->downloadId);
  run->output.reset();
  if (!self) co_return YtDlpDownloadInterrupted{};
  if (run->stop != Run::Stop::none) co_return std::nullopt;
  if (leased.isFailure()) {
    core::appLogger.warning(QStringLiteral("[yt-dlp] Output step failed for %1").arg(tag), leased.exceptionOrNull());
    co_return YtDlpDownloadError{
        failureWithDetails(outputRunFailure(leased.exceptionOrNull(), QStringLiteral("The output step failed"), workspace, saveFolder),
                           workspace)};
  }
  if (next == Next::reacquire) co_return std::nullopt;
  complete.actualVideoHeight = complete.deliveredHeight;
  co_return complete;
}

}  // namespace app::engines
