/*
 * Owns the state and services that playback shares and hands them out by reference. Some members
 * are plain values, others sit behind unique_ptr so that their headers stay out of this one. The
 * references are good only as long as the holder lives.
 */
#pragma once

// The playback services the main window shares, held by the container for its whole life.

#include "features/player/public/playback_session.h"

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::player {

class HardwareDecodeNotifier;
class PlayerManager;
class PlayerPrefsService;
class PlayerStateHolders;
class MiniPlayerPositionService;

class PlaybackServicesHolder final {
 public:
  explicit PlaybackServicesHolder(std::shared_ptr<preferences::PreferenceStore> preferences);
  // Defined in the .cpp file, where the forward-declared types are complete; unique_ptr needs that
  // to delete them.
  ~PlaybackServicesHolder();
  Q_DISABLE_COPY_MOVE(PlaybackServicesHolder)

  PlayerManager& manager() { return *manager_; }
  PlaybackSurfaceSessionNotifier& session() { return session_; }
  PlaybackQueueNotifier& queue() { return queue_; }
  HardwareDecodeNotifier& hardwareDecode() { return *hardwareDecode_; }
  PlayerPrefsService& prefs() { return *prefs_; }
  ValueHolder<std::optional<MiniVideoPlayerState>>& miniVideoPlayer() { return miniVideoPlayer_; }
  ValueHolder<MediaTrack>& currentSubtitleTrack() { return currentSubtitleTrack_; }
  ValueHolder<MediaTrack>& currentAudioTrack() { return currentAudioTrack_; }
  // The rest of the shared player state, made on first use.
  PlayerStateHolders& state();
  MiniPlayerPositionService& miniPlayerPositions();
  const std::shared_ptr<preferences::PreferenceStore>& preferences() const { return preferences_; }

 private:
  // Members are destroyed in reverse order, so the manager goes last.
  std::unique_ptr<PlayerManager> manager_;
  PlaybackSurfaceSessionNotifier session_;
  PlaybackQueueNotifier queue_;
  std::unique_ptr<HardwareDecodeNotifier> hardwareDecode_;
  std::unique_ptr<PlayerPrefsService> prefs_;
  ValueHolder<std::optional<MiniVideoPlayerState>> miniVideoPlayer_;
  // Both track holders start at noTrack(), so readers find a valid value before anything has
  // played.
  ValueHolder<MediaTrack> currentSubtitleTrack_{MediaTrack::noTrack()};
  ValueHolder<MediaTrack> currentAudioTrack_{MediaTrack::noTrack()};
  // Kept because miniPlayerPositions() needs the store later, when it builds its service.
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // Null until state() is first called.
  std::unique_ptr<PlayerStateHolders> state_;
  std::unique_ptr<MiniPlayerPositionService> miniPlayerPositions_;
};

}  // namespace app::player
