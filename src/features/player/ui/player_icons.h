#pragma once

// The line icons of the panel player, painted from a colour so that they follow the theme.

#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;
class QRectF;

namespace app::player {

enum class PlayerIcon {
  play, pause, volumeOff, volumeDown, volumeUp, fullscreen, queueMusic, shuffle, repeat, repeatOn, repeatOne,
  check, subtitlesOff, bookmark, help, errorOutline, minimize, pictureInPicture, folder, refresh, equalizer,
  musicNote, brokenImage,
};

void paintPlayerIcon(QPainter& painter, PlayerIcon icon, const QRectF& box, const QColor& colour);
QIcon playerIcon(PlayerIcon icon, const QColor& colour, int size = 24);

}  // namespace app::player
