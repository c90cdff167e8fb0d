#pragma once

// The Material icons of the download rows. The regular ones come from the system's Material
// Icons font (Debian: fonts-material-design-icons-iconfont); the rounded and outlined variants,
// which that font lacks, are small vector drawings of our own. A missing font falls back to the
// shell's painted glyphs, so a row never shows an empty box.

#include <QtCore/QString>
#include <QtGui/QColor>

class QPainter;
class QRectF;

namespace app::downloads {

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

}  // namespace app::downloads
