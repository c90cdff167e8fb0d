/*
 * Assembles the studio screen from services of the application container and plugs it into the
 * shell's converter destination. The screen gets a bundle of callbacks; those that reach the
 * conversion repository, the download list or the ffmpeg lookup hold weak or guarded pointers and
 * answer empty or do nothing once the service is gone. The container is held as a raw pointer by
 * the destination and the video and audio openers, so it has to outlive them. Two small adapters
 * turn the studio's folder notifier and the conversion queue into the narrow interfaces that the
 * settings page and the job count expect.
 */
#include "app/wiring/studio_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/audio_player_wiring.h"
#include "app/wiring/image_viewer_wiring.h"
#include "app/wiring/video_player_wiring.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/ui/settings_page_services.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_media_probe.h"
#include "features/studio/domain/studio_providers.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/audio_player_screen.h"
#include "features/player/ui/image_viewer_screen.h"
#include "features/player/ui/video_player_screen.h"
#include "features/studio/ui/studio_outputs.h"
#include "features/studio/ui/studio_screen.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"

#include <QtCore/QPointer>

#include <QCoro/QCoroTask>

namespace app::studio {

namespace {

// The settings page's view of the studio folder.
class StudioFolderForSettings final : public settings::StudioOutputFolder {
 public:
  explicit StudioFolderForSettings(StudioOutputDirNotifier* notifier) : notifier_(notifier) {
    // Signal to signal, so the settings page hears of a folder change from whatever place made it.
    connect(notifier_, &StudioOutputDirNotifier::changed, this, &StudioOutputFolder::changed);
  }
  bool available() const override { return true; }
  std::optional<QString> folder() const override { return notifier_ ? notifier_->value() : std::nullopt; }
  QCoro::Task<core::Result<void>> setFolder(QString folder) override {
    if (!notifier_) co_return core::Result<void>::success();
    // setDir reports a plain bool; false is turned into a failed Result below, so that the caller
    // gets an error with a text.
    const bool stored = co_await notifier_->setDir(std::move(folder));
    if (!stored) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("The studio folder was not stored")));
    co_return core::Result<void>::success();
  }

 private:
  QPointer<StudioOutputDirNotifier> notifier_;
};

class QueueStudioJobCount final : public StudioJobCount {
 public:
  explicit QueueStudioJobCount(conversion::ConversionQueueNotifier& queue) : queue_(&queue) {
    connect(queue_, &conversion::ConversionQueueNotifier::changed, this, &StudioJobCount::changed);
  }
  // No filter by state: five jobs in the list give 5, whether they run, wait or are done. A queue
  // that is gone counts as 0.
  int count() const override { return queue_ ? int(queue_->jobs().size()) : 0; }

 private:
  QPointer<conversion::ConversionQueueNotifier> queue_;
};

// The player pages a finished output opens in, each as a new page over the studio's window.
StudioPlayers outputPlayers(core::AppContainer& container) {
  core::AppContainer* owner = &container;
  StudioPlayers players;
  players.video = [owner](QWidget* context, const downloads::DownloadEntity& download) {
    player::VideoPlayerScreenInputs inputs;
    inputs.download = download;
    // The lambda captures nothing and takes all it needs as parameters, because parameters are
    // kept in the coroutine's own frame while captures would die with the temporary lambda at the
    // end of this statement. The context pointer is guarded, as its widget may be deleted while
    // the task is suspended.
    core::runDetached(
        [](core::AppContainer* owner, QPointer<QWidget> context, player::VideoPlayerScreenInputs inputs) -> QCoro::Task<void> {
          (void)co_await player::openVideoPlayerPage(*owner, std::move(context), std::move(inputs));
        }(owner, context, std::move(inputs)),
        QStringLiteral("[Studio]"));
  };
  players.audio = [owner](QWidget* context, const downloads::DownloadEntity& download) {
    player::AudioPlayerScreenInputs inputs;
    inputs.download = download;
    core::runDetached(
        [](core::AppContainer* owner, QPointer<QWidget> context, player::AudioPlayerScreenInputs inputs) -> QCoro::Task<void> {
          (void)co_await player::openAudioPlayerPage(*owner, std::move(context), std::move(inputs));
        }(owner, context, std::move(inputs)),
        QStringLiteral("[Studio]"));
  };
  players.image = [](QWidget* context, const downloads::DownloadEntity& download) {
    player::ImageViewerScreenInputs inputs;
    inputs.download = download;
    core::runDetached(player::openImageViewerPage(context, std::move(inputs)), QStringLiteral("[Studio]"));
  };
  return players;
}

}  // namespace

std::unique_ptr<StudioJobCount> studioJobCountOf(conversion::ConversionQueueNotifier& queue) {
  return std::make_unique<QueueStudioJobCount>(queue);
}

void addStudioDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  core::AppContainer* owner = &container;
  // Shared rather than captured by value: copies of the destination's function then see one flag,
  // and the job count is set up just once even if the screen is built again.
  auto counted = std::make_shared<bool>(false);
  dependencies.destinations[navigation::AppDestination::converter] = [owner, counted](int, QWidget* page) -> QWidget* {
    // The queue is read here, not at start, so its load never holds the first frame.
    if (!*counted) owner->studio().setJobCount(studioJobCountOf(owner->tools().conversionQueue()));
    *counted = true;
    StudioScreenDependencies deps;
    deps.providers = &owner->studio();
    deps.probe = studioProbeOf(owner->tools().probeMediaUseCase());
    deps.queue = &owner->tools().conversionQueue();
    deps.players = &owner->player().playback().manager();
    // Weak, so that an open screen does not keep the repository alive; each callback below locks
    // it anew for its own call.
    std::weak_ptr<conversion::ConversionRepository> repository = owner->tools().conversionRepository();
    deps.inputThumbnail = [repository](QString path) -> QCoro::Task<std::optional<QString>> {
      // The strong pointer lives in the coroutine's frame, which keeps the repository alive until
      // the extraction has finished.
      const std::shared_ptr<conversion::ConversionRepository> held = repository.lock();
      if (!held) co_return std::nullopt;
      co_return co_await held->getOrExtractInputThumbnail(std::move(path));
    };
    deps.jobLog = [repository](const QString& id) -> std::optional<QString> {
      const std::shared_ptr<conversion::ConversionRepository> held = repository.lock();
      return held ? held->getJobLog(id) : std::nullopt;
    };
    deps.appendJobLog = [repository](const QString& id, const QString& line) {
      if (const std::shared_ptr<conversion::ConversionRepository> held = repository.lock()) held->appendJobLog(id, line);
    };
    // Built once per screen; the callback keeps its own copy of the three openers.
    deps.play = [players = outputPlayers(*owner)](QWidget* context, const conversion::ConversionJob& job) {
      playConversionOutput(context, job, players);
    };
    std::weak_ptr<downloads::DownloadsNotifier> list = owner->downloads().road().notifier();
    // Reads the list at the time of the call, so the screen sees the current downloads.
    deps.downloads = [list] {
      const std::shared_ptr<downloads::DownloadsNotifier> notifier = list.lock();
      return notifier ? notifier->state().downloads : QList<downloads::DownloadEntity>{};
    };
    deps.folderChooser = std::make_shared<controls::SystemFolderChooser>();
    QPointer<core::BinaryManager> tools(&owner->tools().binaryManager());
    deps.ffmpegPath = [tools]() -> QCoro::Task<std::optional<QString>> {
      if (!tools) co_return std::nullopt;
      co_return co_await tools->getBinaryPath(core::BinaryType::ffmpeg);
    };
    // The page becomes the Qt parent and with it the owner of the screen.
    return new StudioScreen(std::move(deps), page);
  };
}

std::function<void(QString path, QString tool)> studioLauncher(core::AppContainer& container) {
  QPointer<conversion::StudioLaunchRequestNotifier> launch(&container.studio().studioLaunchRequestProvider());
  // The request is set only when the name gives a tool id and the notifier is still there. The
  // path is moved into the request, and the launcher itself does not change the tab.
  return [launch](QString path, QString tool) {
    const std::optional<conversion::StudioToolId> id = conversion::studioToolFromName(tool);
    if (!launch || !id) return;
    launch->set(conversion::StudioLaunchRequest{std::move(path), *id});
  };
}

std::unique_ptr<settings::StudioOutputFolder> studioOutputFolderForSettings(core::AppContainer& container) {
  return std::make_unique<StudioFolderForSettings>(&container.studio().studioOutputDirProvider());
}

}  // namespace app::studio
