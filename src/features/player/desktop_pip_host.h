#pragma once

// What the video card (the in-app mini video player) does for the picture-in-picture hand-off.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/public/playback_session.h"

#include <QtCore/QString>

#include <optional>

namespace app::player {

class DesktopPipHost {
 public:
  virtual ~DesktopPipHost() = default;
  // The card's close: resume point saved, player paused, card closed, host player disposed.
  virtual QCoro::Task<bool> closeMiniVideoPlayer(MiniVideoPlayerState state) = 0;
  // The next queue item onto the active overlay surface (the window while it holds it):
  // "routed", "superseded", or why it was not shown.
  virtual QCoro::Task<QString> routeToActiveOverlay(downloads::DownloadEntity next, bool restartIfSame) = 0;
  // Puts the queue back to `previousId` when nothing else moved it since the advance.
  virtual void rollbackPlaybackQueueAdvance(std::optional<qint64> advancedId, std::optional<qint64> previousId) = 0;
};

}  // namespace app::player
