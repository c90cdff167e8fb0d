#pragma once

// The line icons of the capture popup and its settings card, painted from a colour so that they
// follow the popup palette and need no icon theme.

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

class QPainter;
class QRectF;

namespace app::capture {

enum class CaptureIcon {
  close,
  more,
  openInNew,
  settings,
  bolt,
  tune,
  snooze,
  play,
  folder,
  checkCircle,
  errorOutline,
  lock,
  sync,
  movie,
  musicNote,
  help,
  notificationsActive,
  notificationsOff,
  refresh,
};

// Designed on a 24 x 24 grid, drawn into `box`.
void paintCaptureIcon(QPainter& painter, CaptureIcon icon, const QRectF& box, const QColor& colour);
QPixmap captureIconPixmap(CaptureIcon icon, const QColor& colour, int size, qreal devicePixelRatio);
QIcon captureIconOf(CaptureIcon icon, const QColor& colour, int size, const QColor& disabledColour = {});

}  // namespace app::capture
