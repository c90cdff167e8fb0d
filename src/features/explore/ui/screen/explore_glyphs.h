#pragma once

// The two line icons of the explore screens that the shared glyph set lacks: the back arrow of
// the command bar and the rising line of the discovery sections' headings. Drawn on the same
// 24 x 24 grid and stroke as the shared set.

#include <QtGui/QColor>
#include <QtGui/QPixmap>

namespace app::explore {

enum class ExploreGlyph { back, trendingUp };

// `mirrored`: drawn for a right-to-left layout (the back arrow points right).
QPixmap exploreGlyphPixmap(ExploreGlyph glyph, const QColor& colour, int size, qreal devicePixelRatio,
                           bool mirrored = false);

}  // namespace app::explore
