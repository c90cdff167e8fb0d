#pragma once

// The home header's own line icons (clipboard, stacked layers, paste, link, download, search,
// close, chevron), painted on a 24 x 24 grid like the shared glyphs so that they follow the
// colour roles without an icon theme.

#include <QtGui/QColor>

class QPainter;
class QRectF;

namespace app::home {

enum class HeaderGlyph { clipboard, layers, paste, pasteGo, link, download, search, close, chevronDown, globe };

void paintHeaderGlyph(QPainter& painter, HeaderGlyph glyph, const QRectF& box, const QColor& colour);

}  // namespace app::home
