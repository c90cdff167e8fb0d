#pragma once

// The playlist execution entries as the application's container builds them: the reader over the
// tool registry's yt-dlp and JavaScript runtime and the user's cookie-import browser, the probe
// over that choice and the in-app browser's cookies, the anchor loader over the shared yt-dlp data
// source, the preview loader over the quick previews, and the records over the database.

#include "features/executions/public/domain/playlist_entries.h"

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::executions {
class PlaylistExecutionProviders;
}

namespace app::home {
class YouTubePlaylistNotifier;
}

namespace app::shell {

std::shared_ptr<executions::PlaylistExecutionProviders> makePlaylistExecutionProviders(
    core::AppContainer& container, const executions::PlaylistLinkOrigin& origin);
// The playlist sheet's loading state over the container's reader, loaders, proxy and cookies.
std::shared_ptr<home::YouTubePlaylistNotifier> makeYouTubePlaylistNotifier(core::AppContainer& container);

}  // namespace app::shell
