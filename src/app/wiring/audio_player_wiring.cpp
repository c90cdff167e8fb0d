/*
 * Connects the full-window audio page to the container and to the places that open it. The three
 * entry points (a row's full page, a fresh download, a running player handed over) all end in
 * openAudioPlayerPage, which builds the screen, pushes it on the window's page layer and waits for
 * its result. The screen's callbacks come from audioScreenDependencies, which also serves the page
 * that replaces another during queue moves. The callbacks keep a plain pointer to the container,
 * so it must outlive them.
 */
#include "app/wiring/audio_player_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/video_player_wiring.h"
#include "core/files/file_utils.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/playback_services.h"
#include "features/player/ui/audio_player_screen.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/ui/player_embed_body.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/ui/video_player_screen.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/page_layer.h"

#include <QCoro/QCoroTask>

namespace app::player {

namespace {

constexpr const char* kAudioWiringTag = "[AudioPlayer]";

// The runner is held by the task, whatever happens to the page that asked.
QCoro::Task<std::optional<QByteArray>> audioCoverOf(std::shared_ptr<FFmpegDatasource> ffmpeg, QString path) {
  if (!ffmpeg) co_return std::nullopt;
  co_return co_await ffmpeg->extractCoverArt(std::move(path));
}

AudioPlayerScreenDependencies audioScreenDependencies(core::AppContainer& container) {
  AudioPlayerScreenDependencies deps;
  deps.playback = &container.player().playback();
  deps.watchProgress = &container.player().watchProgress();
  deps.showError = [](QWidget* context, const QString& text) { controls::AppSnackBar::error(context, text); };
  deps.embeddedCover = [ffmpeg = container.player().ffmpeg()](QString path) {
    return audioCoverOf(ffmpeg, std::move(path));
  };
  // False tells the screen that nothing was left: either no page layer holds it or the layer
  // refused.
  deps.leave = [](QWidget* page, const PlayerHandoffResult& result) {
    navigation::PageLayer* layer = navigation::PageLayer::of(page);
    return layer && layer->leave(page, result);
  };
  core::AppContainer* held = &container;
  deps.openMiniPlayer = [held](const MiniPlayerState& state) {
    openAudioMiniPlayer(held->player().playback(), state.download, state.player);
  };
  // An audio item swaps the page in place, and the new page gets the same callbacks, so the queue
  // can move on from there. A video item leaves this page with its result and opens the video
  // page. Any other file type changes nothing.
  deps.navigateToQueueItem = [held](QWidget* page, const downloads::DownloadEntity& item, const PlayerHandoffResult& result) {
    navigation::PageLayer* layer = navigation::PageLayer::of(page);
    if (!layer) return;
    if (core::FileUtils::isAudioFile(item.filename)) {
      AudioPlayerScreenInputs next;
      next.download = item;
      layer->replace(page, new AudioPlayerScreen(std::move(next), audioScreenDependencies(*held)));
      return;
    }
    if (!core::FileUtils::isVideoFile(item.filename)) return;
    // The page goes first; the video page opens over the same window.
    QPointer<QWidget> window = layer->parentWidget();
    layer->leave(page, result);
    VideoPlayerScreenInputs video;
    video.download = item;
    // The lambda captures nothing and takes its values as parameters: a coroutine copies
    // parameters into its frame, while captures would be gone with the temporary lambda at the
    // first suspension.
    core::runDetached(
        [](core::AppContainer* container, QPointer<QWidget> view, VideoPlayerScreenInputs in) -> QCoro::Task<void> {
          (void)co_await openVideoPlayerPage(*container, view, std::move(in));
        }(held, window, std::move(video)),
        QString::fromLatin1(kAudioWiringTag));
  };
  return deps;
}

}  // namespace

QCoro::Task<std::optional<PlayerHandoffResult>> openAudioPlayerPage(core::AppContainer& container,
                                                                    QPointer<QWidget> context,
                                                                    AudioPlayerScreenInputs inputs) {
  navigation::PageLayer* layer = context ? navigation::PageLayer::of(context) : nullptr;
  if (!layer) co_return std::nullopt;
  auto* screen = new AudioPlayerScreen(std::move(inputs), audioScreenDependencies(container));
  const std::any left = co_await layer->push(screen);
  // The pointer form of any_cast gives null instead of throwing, so a page that left with no
  // result, or with another type, counts as none.
  if (const auto* result = std::any_cast<PlayerHandoffResult>(&left)) co_return *result;
  co_return std::nullopt;
}

void openAudioPlayerFor(core::AppContainer& container, QPointer<QWidget> context, const downloads::DownloadEntity& download) {
  AudioPlayerScreenInputs inputs;
  inputs.download = download;
  core::runDetached(
      [](core::AppContainer* held, QPointer<QWidget> view, AudioPlayerScreenInputs in) -> QCoro::Task<void> {
        (void)co_await openAudioPlayerPage(*held, view, std::move(in));
      }(&container, std::move(context), std::move(inputs)),
      QString::fromLatin1(kAudioWiringTag));
}

void offerAudioPlayerPage(download_views::DownloadActionServices& services, core::AppContainer& container) {
  // The handler set before is kept and called for files that are not audio, so several players can
  // be chained; each call wraps the one installed earlier.
  auto earlier = services.playback.openFullPage;
  core::AppContainer* held = &container;
  services.playback.openFullPage = [earlier, held](QWidget* context, downloads::DownloadEntity download,
                                                   QList<downloads::DownloadEntity> carousel) {
    if (!core::FileUtils::isAudioFile(download.filename)) {
      if (earlier) earlier(context, std::move(download), std::move(carousel));
      return;
    }
    openAudioPlayerFor(*held, QPointer<QWidget>(context), download);
  };
}

void offerAudioPlayerHandoff(PlayerEmbedSurfaces& surfaces, core::AppContainer& container, QPointer<QWidget> context) {
  core::AppContainer* held = &container;
  // The running player moves into the page together with its position and play state, so playback
  // goes on from there. The context is a guarded pointer: if its widget is gone, the answer is no
  // result.
  surfaces.audioPlayerScreen = [held, context](downloads::DownloadEntity download, std::shared_ptr<MediaPlayer> player,
                                              qint64 positionMs, bool playing) -> QCoro::Task<std::optional<PlayerHandoffResult>> {
    AudioPlayerScreenInputs inputs;
    inputs.download = std::move(download);
    inputs.player = std::move(player);
    inputs.initialPositionMs = positionMs;
    inputs.autoPlay = playing;
    return openAudioPlayerPage(*held, context, std::move(inputs));
  };
}

}  // namespace app::player
