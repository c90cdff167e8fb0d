#pragma once

// The Material icons of the download actions (the lane's buttons and the menus), by their
// Material names ("pause_rounded", "folder_open"). The system's Material Icons font draws them;
// the rounded and outlined names take the regular glyph of the same name, which that font lacks
// the variants of. Without the font a painted glyph of the shell stands in.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

#include <functional>

class QPainter;
class QRectF;

namespace app::download_views {

// The font's code point of an icon name; 0 for a name it does not know.
char16_t materialIconCodePoint(const QString& name);
// Drawn through paintCachedDrawing: once per name, colour and size.
void paintMaterialIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
// For menus: the icon at `size` logical pixels.
QIcon materialIcon(const QString& name, const QColor& colour, int size = 18);

// The pieces the other icon sets of the list share: whether the font draws a code point, the
// code point drawn centred in `box` (cached as above), and an icon painted at `size`.
bool materialCodePointDrawable(char16_t code);
void paintMaterialCodePoint(QPainter& painter, char16_t code, const QRectF& box, const QColor& colour);
QIcon paintedIcon(int size, const std::function<void(QPainter&, const QRectF&)>& paint);

}  // namespace app::download_views
