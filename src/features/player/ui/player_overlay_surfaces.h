#pragma once

// The main window's side of the two floating mini players: it shows each card above every
// destination while its state is set and the playback surface session names the mini player
// for it, keeps the session in step with the two values, disposes a replaced player only after
// the frame that removed its view (and only while the registry still holds it), advances the
// playback queue once per finished item (putting the queue back when the next item cannot play),
// closes the overlays in a safe order and saves their resume points.

#include "core/config/brand_config.h"
#include "core/utils/task_forward.h"
#include "features/player/desktop_pip_host.h"
#include "features/player/public/playback_session.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/value_holder.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::navigation {
class RightPanelNotifier;
}

namespace app::player {

class EmbeddedCoverImages;
class MiniPlayer;
class MiniVideoPlayer;
class PlaybackServicesHolder;
class WatchProgressService;

struct PlayerOverlaySurfacesDependencies {
  PlaybackServicesHolder* playback = nullptr;
  WatchProgressService* watchProgress = nullptr;
  PlaybackSurfaceCoordinator* coordinator = nullptr;
  navigation::RightPanelNotifier* rightPanel = nullptr;
  // The window the cards float in; "after the next frame" is its next paint.
  QWidget* host = nullptr;
  // Songs' own covers for the audio card; absent: none are looked for.
  EmbeddedCoverImages* covers = nullptr;
  // The scaffold's slots; the cards place themselves in `host`.
  std::function<void(QWidget* card)> setMiniAudioPlayer;
  std::function<void(QWidget* card)> setMiniVideoPlayer;
  // The full players taking a card's instance over; the audio one is absent until it exists.
  std::function<void(const MiniPlayerState& state, qint64 positionMs, bool playing)> openAudioPlayer;
  std::function<void(const MiniVideoPlayerState& state, qint64 positionMs, bool playing)> openVideoPlayer;
  // The card's picture-in-picture control; absent: the control is off.
  std::function<void(const MiniVideoPlayerState& state)> beginDesktopPipEntry;
  // The picture-in-picture window covers the host surface, told whether the card's state carries
  // a session; absent: never.
  std::function<bool(bool isPipSession)> blocksHostSurface;
  std::optional<core::Brand> brand;
};

// The full audio player's hand-off to the audio card: the card shows `player` for `download` and
// the mini player surface owns playback. The screen keeps its instance playing and, when it goes,
// moves its registry entry to "mini_audio_<id>".
void openAudioMiniPlayer(PlaybackServicesHolder& playback, const downloads::DownloadEntity& download,
                         std::shared_ptr<MediaPlayer> player);

// One card's side: the state it shows, the finish it hears (through its edge gate), the advance
// under way, and the card with the player it was built for.
template <typename State>
struct OverlayCardSlot {
  std::optional<State> state;
  ValueListener listener;
  QMetaObject::Connection completion;
  PlayerCompletionEdgeGate gate;
  bool advanceInFlight = false;
  QPointer<QWidget> card;
  const MediaPlayer* cardPlayer = nullptr;
};

class PlayerOverlaySurfaces final : public QObject, public DesktopPipHost {
  Q_OBJECT
 public:
  explicit PlayerOverlaySurfaces(PlayerOverlaySurfacesDependencies dependencies, QObject* parent = nullptr);
  ~PlayerOverlaySurfaces() override;

  void setupPlayerStateListeners();

  QCoro::Task<void> closeMiniAudioPlayer(MiniPlayerState state);
  QCoro::Task<bool> closeMiniVideoPlayer(MiniVideoPlayerState state) override;
  QCoro::Task<void> pauseThenCloseAudioOverlay(MiniPlayerState state);
  QCoro::Task<bool> pauseThenCloseVideoOverlay(MiniVideoPlayerState state);
  // A zero-delay pause, then the end of the host's next frame.
  QCoro::Task<void> waitForOverlayUnmount();
  void scheduleAfterFrame(std::function<void()> step);
  void saveOverlayResumePoint(const downloads::DownloadEntity& download, const std::shared_ptr<MediaPlayer>& player);

  void bindMiniAudioCompletion(const std::optional<MiniPlayerState>& state);
  void bindMiniVideoCompletion(const std::optional<MiniVideoPlayerState>& state);
  QCoro::Task<void> handleMiniAudioPlaybackCompleted(MiniPlayerState state);
  QCoro::Task<void> handleMiniVideoPlaybackCompleted(MiniVideoPlayerState state);
  void rollbackPlaybackQueueAdvance(std::optional<qint64> advancedId, std::optional<qint64> previousId) override;
  QCoro::Task<QString> routeToActiveOverlay(downloads::DownloadEntity next, bool restartIfSame) override;
  void syncVisibleRightPanelToPersistentPlayback(const downloads::DownloadEntity& download);

  // The shell's picture-in-picture entry and its hold on the host surface, offered once the shell
  // exists; a card already shown is built again with its control on.
  void offerDesktopPip(std::function<void(const MiniVideoPlayerState& state)> beginEntry,
                       std::function<bool(bool isPipSession)> blocksHostSurface);
  // Shows or hides the cards after a change they cannot hear themselves (the window's session).
  void refreshCards();

  // For the shell and the tests.
  MiniPlayer* audioCard() const;
  MiniVideoPlayer* videoCard() const;
  bool audioAdvanceInFlight() const { return audio_.advanceInFlight; }
  bool videoAdvanceInFlight() const { return video_.advanceInFlight; }
  // Every advance the edge gates let through.
  int advancesStarted() const { return advancesStarted_; }

 Q_SIGNALS:
  // An advance has finished (routed, rolled back or nothing next).
  void advanceFinished();

 private:
  void onAudioState(const std::optional<MiniPlayerState>& next);
  void onVideoState(const std::optional<MiniVideoPlayerState>& next);
  QCoro::Task<void> advance(bool audio, std::shared_ptr<MediaPlayer> finished, downloads::DownloadEntity current);
  void unregister(const QString& id, bool dispose, const MediaPlayer* expected = nullptr);

  PlayerOverlaySurfacesDependencies deps_;
  OverlayCardSlot<MiniPlayerState> audio_;
  OverlayCardSlot<MiniVideoPlayerState> video_;
  QMetaObject::Connection sessionConnection_;
  int advancesStarted_ = 0;
  bool listening_ = false;
};

}  // namespace app::player
