#pragma once

// What the main window does with a player when picture-in-picture hands playback back: the
// window's last volume, rate and position applied with the player left paused, and the tracks
// the window had chosen picked again on a reopened file.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/domain/desktop_pip_protocol.h"

#include <functional>
#include <memory>

namespace app::player {

class MediaPlayer;

// The player's position settled at the target (three seeks within 800 ms, `wait` between tries);
// true at once for a target of zero or less. A failing seek is handed back.
QCoro::Task<core::Result<bool>> settleDesktopPipPlayerSeek(std::shared_ptr<MediaPlayer> player, PipDuration target,
                                                           std::function<QCoro::Task<void>()> wait);

// Volume, rate, a settled seek (three tries within 800 ms), then pause; fails with "Desktop PiP
// host seek did not settle at <ms>ms" when the position cannot be reached.
QCoro::Task<core::Result<void>> applyDesktopPipStatePaused(std::shared_ptr<MediaPlayer> player,
                                                           DesktopPipPlaybackState snapshot);

// Audio first, then subtitles: by path when flagged, "no" for none, a listed id, else automatic.
QCoro::Task<core::Result<void>> selectDesktopPipReturnTracks(std::shared_ptr<MediaPlayer> player, QString audioId,
                                                             bool audioIsUri, QString subtitleId, bool subtitleIsUri);

}  // namespace app::player
