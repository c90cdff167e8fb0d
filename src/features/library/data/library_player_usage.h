#pragma once

// The file usage policy the application wires to its player: the playing download is the playback
// session's owner, and the open file counts only while that session has an owner. Both are read
// at every check.

#include <memory>

namespace app::database {
class AppDatabase;
}

namespace app::player {
class PlaybackSurfaceSessionNotifier;
class PlayerStateHolders;
}  // namespace app::player

namespace app::library {

class LibraryFileUsagePolicy;

// The session and the holders must outlive the policy.
std::shared_ptr<LibraryFileUsagePolicy> playerAwareFileUsagePolicy(
    database::AppDatabase& db, const player::PlaybackSurfaceSessionNotifier& session,
    const player::PlayerStateHolders& holders);

}  // namespace app::library
