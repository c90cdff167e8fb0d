#pragma once

// The Material icons of the download actions (the lane's buttons and the menus), by their
// Material names ("pause_rounded", "folder_open"). The system's Material Icons font draws them;
// the rounded and outlined names take the regular glyph of the same name, which that font lacks
// the variants of. Without the font a painted glyph of the shell stands in.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;
class QRectF;

namespace app::downloads {

// The font's code point of an icon name; 0 for a name it does not know.
char16_t materialIconCodePoint(const QString& name);
// Drawn through paintCachedDrawing: once per name, colour and size.
void paintMaterialIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
// For menus: the icon at `size` logical pixels.
QIcon materialIcon(const QString& name, const QColor& colour, int size = 18);

}  // namespace app::downloads
