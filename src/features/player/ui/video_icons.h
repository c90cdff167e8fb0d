#pragma once

// The line icons of the full-window player's controls that the panel player has no use for,
// painted from a colour so that they follow the theme.

#include <QtGui/QColor>
#include <QtGui/QIcon>

namespace app::player {

enum class VideoIcon {
  close, camera, scissors, skipNext, skipPrevious, replay10, forward10, more, settings, speed, theaters,
  bookmark, bookmarkOutline, fullscreenExit, arrowForward, keyboard, lightning, highQuality, output, check,
  info, musicNote, document, subtitles, subtitlesOff, timer, folder, search, textFormat,
};

QIcon videoIcon(VideoIcon icon, const QColor& colour, int size = 24);
QPixmap videoIconPixmap(VideoIcon icon, const QColor& colour, int size, qreal ratio);

}  // namespace app::player
