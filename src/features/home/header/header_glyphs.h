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

// `from` moved `amount` (0..1) of the way to `to`, keeping `from`'s opacity.
QColor blendHeaderColour(const QColor& from, const QColor& to, double amount);

}  // namespace app::home
