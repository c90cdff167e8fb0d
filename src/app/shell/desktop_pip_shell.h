#pragma once

// The main window's side of picture-in-picture: the video card's playback moves into the window
// (the card's player stays registered and paused as the host player), the window's states advance
// the queue when an item finishes, and the window's end brings playback back to the card, on to
// the full player, or closes it with the window's position, volume, rate and tracks.

#include "app/shell/route_interfaces.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/desktop_pip_host.h"
#include "features/player/domain/desktop_pip_protocol.h"
#include "features/player/player_completion_edge_gate.h"
#include "features/player/public/playback_session.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::player {
class DesktopPipWindowService;
class PlaybackServicesHolder;
class WatchProgressService;
struct VideoPlayerScreenInputs;
}  // namespace app::player

namespace app::shell {

// Prepare the main window, rebuild the host player, put it back on screen, then resume; each
// step waits for the one before and a failure stops the rest.
QCoro::Task<core::Result<void>> runDesktopPipHandoff(std::function<QCoro::Task<core::Result<void>>()> prepareWindow,
                                                     std::function<QCoro::Task<core::Result<void>>()> materialize,
                                                     std::function<QCoro::Task<core::Result<void>>()> mount,
                                                     std::function<QCoro::Task<core::Result<void>>()> resumeAfterMount);

struct DesktopPipShellDependencies {
  player::DesktopPipWindowService* service = nullptr;
  player::PlaybackServicesHolder* playback = nullptr;
  player::WatchProgressService* watchProgress = nullptr;
  // The video card's side of the hand-off (close, route to the window, queue rollback); none
  // while the card's surfaces are gone.
  std::function<player::DesktopPipHost*()> host;
  // Shows, raises and activates the main window and waits for its next frame.
  std::function<QCoro::Task<void>()> prepareMainWindow;
  // The end of the next frame; none: the next turn of the event loop.
  std::function<QCoro::Task<void>()> afterNextFrame;
  // Pushes the full video player taking over a running player.
  std::function<void(player::VideoPlayerScreenInputs inputs)> openPlayerPage;
  // The background-audio setting, for the blur rule.
  std::function<bool()> backgroundAudioEnabled;
};

class DesktopPipShell final : public QObject, public DesktopPictureInPicture {
  Q_OBJECT

 public:
  explicit DesktopPipShell(DesktopPipShellDependencies dependencies, QObject* parent = nullptr);
  ~DesktopPipShell() override;

  // DesktopPictureInPicture
  bool isActive() const override;
  QCoro::Task<void> requestTerminal() override;
  QCoro::Task<void> toggle() override;
  QCoro::Task<void> closeForQuit() override;
  bool keepsPlayersInBackground() const override;

  bool entryInFlight() const { return entryInFlight_; }
  // The card's hand-off control.
  QCoro::Task<void> beginDesktopPipEntry(player::MiniVideoPlayerState state);
  player::DesktopPipLaunchRequest createDesktopPipRequest(const player::MiniVideoPlayerState& state) const;
  void handleDesktopPipState(const player::DesktopPipPlaybackState& snapshot);
  QCoro::Task<void> advanceDesktopPipQueue(player::DesktopPipPlaybackState snapshot);
  QCoro::Task<core::Result<void>> handleDesktopPipEvent(player::DesktopPipEvent event);
  // A new host player with the window's final position and tracks, registered as the old one was.
  QCoro::Task<core::Result<player::MiniVideoPlayerState>> materializeDesktopPipHostState(
      player::MiniVideoPlayerState state, player::DesktopPipPlaybackState snapshot);
  QCoro::Task<core::Result<void>> openPlayerFromDesktopPip(player::MiniVideoPlayerState restored,
                                                           player::DesktopPipPlaybackState snapshot);
  QCoro::Task<void> discardFailedDesktopPipReturn(std::optional<player::MiniVideoPlayerState> state, QString sessionId);

 Q_SIGNALS:
  // The card shows only while this is false.
  void hostSurfaceBlockedChanged(bool blocked);

 private:
  std::optional<player::MiniVideoPlayerState> overlay() const;
  void setOverlay(std::optional<player::MiniVideoPlayerState> state);
  QCoro::Task<void> nextFrame();
  player::DesktopPipHost* host() const;
  void refreshBackgroundAudio();

  DesktopPipShellDependencies deps_;
  player::PlayerCompletionEdgeGate pipGate_;
  std::optional<QString> lastStateSessionId_;
  bool entryInFlight_ = false;
  bool advanceInFlight_ = false;
  bool lastBlocked_ = false;
};

}  // namespace app::shell
