/*
 * Points the row actions' three playback callbacks at the queue, replacing whatever callbacks were
 * set there before.
 */
#include "app/wiring/playback_queue_wiring.h"

#include "features/download_views/public/list/download_action_services.h"
#include "features/player/public/playback_session.h"

#include <QtCore/QPointer>

namespace app::player {

void offerPlaybackQueue(download_views::DownloadActionServices& services, PlaybackQueueNotifier& queue) {
  const QPointer<PlaybackQueueNotifier> target(&queue);
  // List and start index go through unchanged and unchecked, so a valid range is a matter between
  // the caller and `setQueue`.
  services.playback.setPlaybackQueue = [target](QList<downloads::DownloadEntity> downloads, int startIndex) {
    if (target) target->setQueue(downloads, startIndex);
  };
  services.playback.playNext = [target](const downloads::DownloadEntity& download) {
    if (target) target->playNext(download);
  };
  services.playback.addToQueue = [target](const downloads::DownloadEntity& download) {
    if (target) target->addToQueue(download);
  };
}

}  // namespace app::player
