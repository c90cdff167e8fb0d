/*
 * Builds the video player page with everything it needs from the container and installs the
 * entries that open it. The row actions, the right panel's handoff and the queue navigation each
 * fill a VideoPlayerScreenInputs and create a page from screenDependencies(). The first two go
 * through openVideoPlayerPage(), which waits until the page leaves and returns where playback
 * stood. Queue navigation swaps the page in place instead. The callbacks keep a plain pointer to
 * the container, so it must outlive the pages and the surfaces they are installed on.
 */
#include "app/wiring/video_player_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/audio_player_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/shell/route_interfaces.h"
#include "core/files/file_utils.h"
#include "core/tools/binary_manager.h"
#include "core/network/http_client.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/ui/player_embed_body.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/quick_edit/player_edit_overlay.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

namespace app::player {

namespace {

constexpr const char* kTag = "[VideoPlayer]";

// Collects borrowed pointers and callbacks for one page. It is called afresh for each page, also
// from its own navigation callback, so a replaced page hands the same abilities to its successor.
VideoPlayerScreenDependencies screenDependencies(core::AppContainer& container) {
  VideoPlayerScreenDependencies deps;
  deps.playback = &container.player().playback();
  deps.watchProgress = &container.player().watchProgress();
  deps.desktopPip = &container.player().desktopPip();
  deps.showError = [](QWidget* context, const QString& text) { controls::AppSnackBar::error(context, text); };
  deps.ffmpeg = container.player().ffmpeg();
  deps.trim = container.player().trimVideoUseCase();
  deps.analytics = container.backend().analytics();
  deps.subtitleSearch = {container.sharedPreferencesHandle(), container.settings().sharedCredentialStore(),
                         core::HttpClient::shared()};
  deps.miniPlayerAvailable = true;
  core::AppContainer* owner = &container;
  deps.quickEdit = [owner](QWidget* page, const downloads::DownloadEntity& download, QSize frame,
                           std::function<void()> close) -> QWidget* {
    studio::quick_edit::PlayerEditOverlayDependencies edit;
    edit.config = &owner->studio().conversionConfigProvider();
    edit.queue = &owner->tools().conversionQueue();
    // The edit overlay may ask for ffmpeg late, so the manager is held weakly: once it is
    // destroyed the answer is false instead of a call on a dead object.
    QPointer<core::BinaryManager> tools(&owner->tools().binaryManager());
    edit.ffmpegAvailable = [tools]() -> QCoro::Task<bool> {
      if (!tools) co_return false;
      co_return co_await tools->isAvailable(core::BinaryType::ffmpeg);
    };
    edit.availabilitySource = tools.data();
    PlaybackServicesHolder* playback = &owner->player().playback();
    edit.isFullscreen = [playback] { return playback->state().isFullscreen.value(); };
    // The page is passed as the last argument, after the dependencies, the download, the frame
    // size and the close callback, which are given up to the overlay here.
    return new studio::quick_edit::PlayerEditOverlay(std::move(edit), download, frame, std::move(close), page);
  };
  deps.reveal = [](const QString& path) {
    // The path is a parameter of the inner coroutine and not a capture. Parameters are copied into
    // the coroutine frame, whereas captures would die with the temporary lambda while the task is
    // still running.
    core::runDetached(
        [](QString file) -> QCoro::Task<void> {
          (void)co_await core::ProcessHelper::revealInFileManager(file, QFileInfo(file).absolutePath());
        }(path),
        QString::fromLatin1(kTag));
  };
  deps.leave = [](QWidget* page, const PlayerHandoffResult& result) {
    navigation::PageLayer* layer = navigation::PageLayer::of(page);
    // Yields false when the page sits in no layer; otherwise the layer decides whether the page
    // may go.
    return layer && layer->leave(page, result);
  };
  core::AppContainer* held = &container;
  deps.navigateToQueueItem = [held](QWidget* page, const downloads::DownloadEntity& item) {
    navigation::PageLayer* layer = navigation::PageLayer::of(page);
    if (!layer) return;
    // Video is tested first and stays in the page layer through replace(). An item that is neither
    // video nor audio changes nothing, so the current page stays open.
    if (core::FileUtils::isVideoFile(item.filename)) {
      VideoPlayerScreenInputs next;
      next.download = item;
      // The new page gets only the download: no running player and no start position are carried
      // over from the page it replaces.
      layer->replace(page, new VideoPlayerScreen(std::move(next), screenDependencies(*held)));
      return;
    }
    if (core::FileUtils::isAudioFile(item.filename)) {
      // The page goes with where it stood; the audio page opens over the same window.
      auto* video = qobject_cast<VideoPlayerScreen*>(page);
      // The window is fetched before the page leaves, since the audio page is opened after that.
      // The QPointer turns null should the window be destroyed in between.
      QPointer<QWidget> window = layer->parentWidget();
      // The leaving page reports its real position; if it is not a VideoPlayerScreen, a zero
      // result stands in, so whoever waits on the push still receives a PlayerHandoffResult.
      layer->leave(page, video ? video->handoffResult() : PlayerHandoffResult{0, false, false});
      openAudioPlayerFor(*held, window, item);
    }
  };
  return deps;
}

}  // namespace

QCoro::Task<std::optional<PlayerHandoffResult>> openVideoPlayerPage(core::AppContainer& container,
                                                                    QPointer<QWidget> context,
                                                                    VideoPlayerScreenInputs inputs) {
  // A null context and a context without a page layer end the same way: nothing is created and the
  // result is empty.
  navigation::PageLayer* layer = context ? navigation::PageLayer::of(context) : nullptr;
  if (!layer) co_return std::nullopt;
  auto* screen = new VideoPlayerScreen(std::move(inputs), screenDependencies(container));
  const std::any left = co_await layer->push(screen);
  // The pointer form of any_cast yields null on another type instead of throwing, so a page that
  // left without a PlayerHandoffResult also gives an empty result.
  if (const auto* result = std::any_cast<PlayerHandoffResult>(&left)) co_return *result;
  co_return std::nullopt;
}

void offerVideoPlayerPage(download_views::DownloadActionServices& services, core::AppContainer& container) {
  core::AppContainer* held = &container;
  // The list that comes with the download is left unnamed and unused; the page starts from the
  // single download. The handoff result is dropped as well, since nothing was playing before that
  // could resume from it.
  services.playback.openFullPage = [held](QWidget* context, downloads::DownloadEntity download,
                                          QList<downloads::DownloadEntity>) {
    VideoPlayerScreenInputs inputs;
    inputs.download = std::move(download);
    // Everything the detached task needs is passed as arguments, for the same lifetime reason as
    // in the reveal callback. The view is weak, so a widget that is gone by then counts as no
    // context.
    core::runDetached(
        [](core::AppContainer* container, QPointer<QWidget> view, VideoPlayerScreenInputs in) -> QCoro::Task<void> {
          (void)co_await openVideoPlayerPage(*container, view, std::move(in));
        }(held, QPointer<QWidget>(context), std::move(inputs)),
        QString::fromLatin1(kTag));
  };
  offerAudioPlayerPage(services, container);
}

void offerVideoPlayerHandoff(PlayerEmbedSurfaces& surfaces, core::AppContainer& container, QPointer<QWidget> context) {
  core::AppContainer* held = &container;
  surfaces.videoPlayerScreen = [held, context](downloads::DownloadEntity download, std::shared_ptr<MediaPlayer> player,
                                              std::shared_ptr<VideoOutput> output, qint64 positionMs,
                                              bool playing) -> QCoro::Task<std::optional<PlayerHandoffResult>> {
    VideoPlayerScreenInputs inputs;
    inputs.download = std::move(download);
    inputs.player = std::move(player);
    inputs.videoOutput = std::move(output);
    inputs.initialPositionMs = positionMs;
    inputs.autoPlay = playing;
    // This lambda is no coroutine itself, it only returns the task. Its captures are therefore
    // read before it returns, and the running page does not depend on the lambda staying alive.
    return openVideoPlayerPage(*held, context, std::move(inputs));
  };
  offerAudioPlayerHandoff(surfaces, container, context);
}

namespace {

class PagePlayerScreens final : public shell::PlayerScreens {
 public:
  PagePlayerScreens(core::AppContainer& container, QWidget* window) : container_(container), window_(window) {}
  // The same road as the download list's play: the queue is seeded, a showing card takes the
  // media over, and otherwise the right panel or the matching page opens.
  void openExpandedPlayer(const downloads::DownloadEntity& download) override {
    core::runDetached(
        download_views::openPlayerForDownload({window_, downloads::containerActionServices(container_)}, download),
        QString::fromLatin1(kTag));
  }

 private:
  // The container is a plain reference and must outlive this object; the window is weak and may go
  // first.
  core::AppContainer& container_;
  QPointer<QWidget> window_;
};

}  // namespace

std::shared_ptr<shell::PlayerScreens> videoPlayerScreens(core::AppContainer& container, QWidget* window) {
  return std::make_shared<PagePlayerScreens>(container, window);
}

}  // namespace app::player
