// The requested output of a directly fetched item: ffmpeg through the media output service, under
// the process admission gate and with the disk space claimed first.

#include "features/engines/gallery/gallery_dl_output.h"

#include "core/database/database_errors.h"
#include "core/desktop/disk_space_service.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/process_errors.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/gallery/gallery_dl_internal.h"
#include "features/media_output/public/run/media_output_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace app::engines {

namespace gallery {

// The claim starts from the plan's own estimate, with a negative estimate counted as 0. Only a wav
// or flac output with exactly one source can raise it, and the raise never lowers the estimate.
OutputSpaceDemand requestedOutputDemand(const media_output::MediaOutputPlan& plan, qint64 sourceBytes) {
  if (plan.sourceIsFinal) return {};
  qint64 demand = std::max<qint64>(0, plan.estimateOutputBytes(sourceBytes));
  const QString container = plan.container.toLower();
  if (plan.audioOnly && (container == QLatin1String("wav") || container == QLatin1String("flac")) &&
      plan.sources.size() == 1) {
    const std::optional<double> duration = plan.sources.first().duration;
    // A missing, infinite, NaN or non-positive duration keeps the plan's estimate; casting a
    // non-finite product to an integer below would be undefined.
    if (duration && std::isfinite(*duration) && *duration > 0) {
      std::optional<qint64> rate;
      std::optional<int> channels;
      if (!plan.mappings.isEmpty()) {
        rate = plan.mappings.first().stream.sampleRate;
        channels = plan.mappings.first().stream.channels;
      }
      // Four bytes per sample, with 192000 Hz and 8 channels standing in for unknown values so
      // that the claim errs on the large side. Ten seconds of 48000 Hz stereo give 10 * 48000 * 2
      // * 4 = 3840000 bytes; with rate and channels unknown, the same ten seconds give 61440000.
      const double samples = *duration * static_cast<double>(rate.value_or(192000)) * channels.value_or(8) * 4.0;
      demand = std::max(demand, static_cast<qint64>(std::ceil(samples)));
    }
  }
  OutputSpaceDemand result{demand, std::nullopt};
  const bool encodes = std::any_of(plan.mappings.cbegin(), plan.mappings.cend(),
                                   [](const media_output::MediaOutputMapping& mapping) { return !mapping.copies(); });
  // A quarter of the claim, held between 500 MiB and 2 GiB: a 100 MiB demand gets 500 MiB, a 4 GiB
  // demand gets 1 GiB. A plan whose mappings all copy leaves the headroom unset.
  if (encodes) result.headroom = std::clamp<qint64>(demand / 4, qint64(524288000), qint64(2147483648));
  return result;
}

QString ffprobeBesideFfmpegPath(const QString& ffmpegPath) {
  const QString name = ffmpegPath.endsWith(QLatin1String(".exe")) ? QStringLiteral("ffprobe.exe") : QStringLiteral("ffprobe");
  return QDir(QFileInfo(ffmpegPath).path()).filePath(name);
}

}  // namespace gallery

namespace {

// Only the runner's cancellation and termination failures keep their own type.
bool galleryOutputPassesThrough(const core::ExceptionPtr& error) {
  return dynamic_cast<const core::ProcessCancelledException*>(error.get()) != nullptr ||
         dynamic_cast<const core::ProcessTerminationException*>(error.get()) != nullptr;
}

}  // namespace

// Runs in three steps: find ffmpeg, register a cancel handle under `transferKey`, then let the
// media output service produce the file. A cancellation comes back as ProcessCancelledException,
// while other failures are mostly reworded as download errors for the user.
QCoro::Task<core::Result<QString>> GalleryDlDataSource::prepareRequestedOutput(QString downloaded,
                                                                               media_output::MediaOutputRequest request,
                                                                               std::optional<QString> ffmpegPath,
                                                                               QString transferKey) {
  using R = core::Result<QString>;
  QPointer<GalleryDlDataSource> self(this);
  const std::optional<QString> ffmpeg = co_await resolveFfmpegPath(ffmpegPath);
  // The engine may have been destroyed during the await, so no member may be touched before this
  // check.
  if (!self) co_return R::failure(std::make_shared<core::ProcessCancelledException>());
  if (!ffmpeg) {
    co_return R::failure(core::AppException::download(QStringLiteral("FFmpeg is required for the selected output format.")));
  }
  // Catches a cancel that came while ffmpeg was being looked up, when there was no handle to stop.
  // Nothing awaits between here and the insert into directTransfers, so no other coroutine of this
  // thread can slip in between.
  if (runs_.cancelledTransferKeys.contains(transferKey))
    co_return R::failure(std::make_shared<core::ProcessCancelledException>());

  const QString folder = QFileInfo(downloaded).absolutePath();
  const qint64 sourceBytes = QFileInfo(downloaded).size();
  // A refused reservation stops the run through the service's own cancel; the refusal is then
  // what the run failed of.
  auto refusal = std::make_shared<core::ExceptionPtr>();
  // The callback below is part of the options the service is built from, so it needs a slot that
  // is filled afterwards. The pointer is weak so that the callback does not keep its own service
  // alive.
  auto serviceSlot = std::make_shared<std::weak_ptr<media_output::MediaOutputService>>();
  media_output::MediaOutputServiceOptions options;
  options.admissionGate = options_.admissionGate.data();
  // The captures live in the closure, not in the coroutine's frame, and are read after the await,
  // so this function object must outlive the task it returns.
  options.reserveOutputSpace = [folder, sourceBytes, refusal,
                                serviceSlot](media_output::MediaOutputPlan plan) -> QCoro::Task<std::function<void()>> {
    const gallery::OutputSpaceDemand demand = gallery::requestedOutputDemand(plan, sourceBytes);
    core::Result<std::shared_ptr<desktop::DiskSpaceReservation>> reserved =
        co_await desktop::DiskSpaceService::outputReservations().reserve({{folder, demand.bytes}}, demand.headroom);
    if (reserved.isFailure()) {
      *refusal = reserved.exceptionOrNull();
      // The cancel is detached, not awaited: the run is itself waiting for this callback, and
      // awaiting its end here could leave each waiting for the other.
      if (const std::shared_ptr<media_output::MediaOutputService> service = serviceSlot->lock()) {
        core::runDetached(service->cancel(), QStringLiteral("[gallery-dl]"));
      }
      co_return std::function<void()>{};
    }
    std::shared_ptr<desktop::DiskSpaceReservation> reservation = reserved.dataOrThrow();
    // The returned function shares ownership of the reservation, so the claim lasts at least as
    // long as that function is kept.
    co_return [reservation] { reservation->release(); };
  };
  auto service = std::make_shared<media_output::MediaOutputService>(*ffmpeg, gallery::ffprobeBesideFfmpegPath(*ffmpeg), options);
  *serviceSlot = service;

  auto handle = std::make_shared<DirectHandle>();
  handle->file = downloaded;
  // Holds the service weakly, so a handle left in the map does not prolong its life; once locked,
  // `running` keeps it alive until the cancel has finished.
  handle->cancel = [weak = std::weak_ptr<media_output::MediaOutputService>(service)]() -> QCoro::Task<> {
    if (const std::shared_ptr<media_output::MediaOutputService> running = weak.lock()) co_await running->cancel();
  };
  runs_.directTransfers.insert(transferKey, handle);

  media_output::MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {downloaded};
  inputs.format.container = request.container;
  inputs.format.audioOnly = request.audioOnly;
  inputs.format.playbackProfile = request.playbackProfile;
  inputs.format.playbackTarget = request.playbackTarget;
  inputs.format.requestedVideoCodec = request.videoCodec;
  inputs.format.requestedAudioCodec = request.audioCodec;
  inputs.format.audioBitrateKbps = request.audioBitrateKbps;
  // No member is used after this await, which is why `self` is not checked a second time.
  const core::Result<QString> produced = co_await service->process(std::move(inputs));
  if (produced.isSuccess()) co_return produced;

  // A refused reservation cancels the service, so `produced` may then hold a mere cancellation.
  // The stored refusal takes its place and skips the pass-through below, or a full disk would be
  // reported as a cancelled download.
  core::ExceptionPtr error = *refusal ? *refusal : produced.exceptionOrNull();
  if (!*refusal && galleryOutputPassesThrough(error)) co_return R::failure(error);
  core::appLogger.warning(QStringLiteral("[gallery-dl] Requested output failed"), error);
  // A state failure is classified by its message.
  const auto* state = dynamic_cast<const database::StateError*>(error.get());
  const bool full = state ? core::ConversionDiskFull::matches(state->message())
                          : (core::ConversionDiskFull::matches(error) || media_output::isMediaOutputDiskFull(error));
  if (full) co_return R::failure(core::AppException::download(QStringLiteral("Disk full. Free up space, then retry the download.")));
  co_return R::failure(core::AppException::download(
      QStringLiteral("Could not produce verified %1 output.").arg(request.container.toUpper())));
}

}  // namespace app::engines
