/*
 * Builds a LibraryFileUsagePolicy from two callbacks that keep pointers to the session and the
 * holders, so the policy asks the player itself instead of working from a copy.
 */
#include "features/library/data/library_player_usage.h"

#include "features/library/data/library_file_usage_policy.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/player_state_holders.h"

namespace app::library {

std::shared_ptr<LibraryFileUsagePolicy> playerAwareFileUsagePolicy(
    database::AppDatabase& db, const player::PlaybackSurfaceSessionNotifier& session,
    const player::PlayerStateHolders& holders) {
  const auto* sessionOf = &session;
  const auto* holdersOf = &holders;
  return std::make_shared<LibraryFileUsagePolicy>(
      db, [sessionOf] { return sessionOf->state().ownerId; },
      [sessionOf, holdersOf]() -> std::optional<QString> {
        // Without an owner the holders are not asked, so a leftover currentMedia blocks nothing.
        if (!sessionOf->state().ownerId) return std::nullopt;
        return holdersOf->currentMedia.value();
      });
}

}  // namespace app::library
