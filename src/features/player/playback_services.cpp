/*
 * Builds the shared playback services and ends them. The manager and the preference-backed
 * services exist from construction, while two others are made on first request.
 */
#include "features/player/playback_services.h"


#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/watch_progress_service.h"

namespace app::player {

PlaybackServicesHolder::PlaybackServicesHolder(std::shared_ptr<preferences::PreferenceStore> preferences)
    : manager_(std::make_unique<PlayerManager>()),
      hardwareDecode_(std::make_unique<HardwareDecodeNotifier>(preferences)),
      prefs_(std::make_unique<PlayerPrefsService>(preferences)),
      preferences_(preferences) {
  manager_->followApplicationState();
}

PlayerStateHolders& PlaybackServicesHolder::state() {
  // Later calls return the same object, so a reference handed out holds for the holder's life.
  if (!state_) state_ = std::make_unique<PlayerStateHolders>();
  return *state_;
}

MiniPlayerPositionService& PlaybackServicesHolder::miniPlayerPositions() {
  if (!miniPlayerPositions_) miniPlayerPositions_ = std::make_unique<MiniPlayerPositionService>(preferences_);
  return *miniPlayerPositions_;
}

PlaybackServicesHolder::~PlaybackServicesHolder() {
  // Runs while the members still exist, so players are disposed before any service is destroyed.
  if (manager_) manager_->disposeAll();
}

}  // namespace app::player
