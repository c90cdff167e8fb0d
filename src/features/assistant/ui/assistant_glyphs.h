#pragma once

// The assistant's own line icons, beside the shared ones: its sparkle mark, the new-chat plus,
// the send arrow, the back arrow, a clock, a light bulb, a chevron and a pointing hand.

#include "widgets/controls/app_glyphs.h"

#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;
class QRectF;

namespace app::assistant {

enum class AssistantGlyph { sparkle, addCircle, arrowUp, arrowBack, clock, lightBulb, chevron, touch, highQuality, person };

void paintAssistantGlyph(QPainter& painter, AssistantGlyph glyph, const QRectF& box, const QColor& colour);
QIcon assistantGlyphIcon(AssistantGlyph glyph, const QColor& colour, int size = 20);
QIcon sharedGlyphIcon(controls::AppGlyph glyph, const QColor& colour, int size = 20);

}  // namespace app::assistant
