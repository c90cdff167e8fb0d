#pragma once

// The Material icons of the toolbar controls (search, view modes, batch actions) by their Material
// names. Names the download actions already draw go to their table; the rest are looked up here.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;
class QRectF;

namespace app::download_views {

// The font's code point for `name`; 0 when neither table knows it.
char16_t toolbarIconCodePoint(const QString& name);
// Whether the system's Material font draws `name` (else a stand-in glyph is drawn).
bool toolbarIconDrawable(const QString& name);
void paintToolbarIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
QIcon toolbarIcon(const QString& name, const QColor& colour, int size = 18);

}  // namespace app::download_views
