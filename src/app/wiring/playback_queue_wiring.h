#pragma once

namespace app::download_views {
struct DownloadActionServices;
}

namespace app::player {

class PlaybackQueueNotifier;

// Gives the row actions the playback queue: opening seeds it, "play next" and "add to queue"
// change it. The queue may go first; the actions then do nothing.
void offerPlaybackQueue(download_views::DownloadActionServices& services, PlaybackQueueNotifier& queue);

}  // namespace app::player
