#pragma once

// The Material icons of the download rows. The regular ones come from the system's Material
// Icons font (Debian: fonts-material-design-icons-iconfont); the rounded and outlined variants,
// which that font lacks, are small vector drawings of our own. A missing font falls back to the
// shell's painted glyphs, so a row never shows an empty box.

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <functional>

class QPainter;
class QRectF;

namespace app::download_views {

enum class DownloadIcon {
  pending,
  checkCircle,
  pauseCircle,
  error,
  cancel,
  wifiOffRounded,
  videoCollection,
  musicNote,
  image,
  insertDriveFile,
  brokenImageOutlined,
  hourglassEmptyRounded,
  removeRounded,
  check,
  playArrow,
};

// The Material name ("check_circle", "wifi_off_rounded").
QString materialIconName(DownloadIcon icon);
// Whether the system's Material Icons font is there and draws the regular icons.
bool materialIconFontAvailable();
void paintDownloadIcon(QPainter& painter, DownloadIcon icon, const QRectF& box, const QColor& colour);

// Draws `draw` (given a painter on a transparent picture of `box`'s size, in logical pixels) once
// per `key` and device size, then copies the picture. Antialiased outlines and wide path fills cost
// far more than a copy, and the rows repaint the same few shapes on every frame. The caller's key
// names everything the drawing depends on besides the size. Under a scaling painter it draws
// directly, so the result stays sharp.
void paintCachedDrawing(QPainter& painter, const QRectF& box, const QString& key,
                        const std::function<void(QPainter&, const QSizeF&)>& draw);

}  // namespace app::download_views
