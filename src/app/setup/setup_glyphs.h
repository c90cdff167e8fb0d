#pragma once

// The small line icons of the setup screens, painted so that they follow the palette and need no
// icon theme.

#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;
class QRectF;

namespace app::setup {

enum class SetupGlyph { refresh, supportAgent, check, download, videoCollection, film, musicNote, copy };

// Draws the glyph into `box` (a square works best) with the given colour.
void paintSetupGlyph(QPainter& painter, SetupGlyph glyph, const QRectF& box, const QColor& color);
// The glyph as an icon of `size` logical pixels at the given device pixel ratio.
QIcon setupGlyphIcon(SetupGlyph glyph, const QColor& color, int size = 18, qreal devicePixelRatio = 2.0);

}  // namespace app::setup
