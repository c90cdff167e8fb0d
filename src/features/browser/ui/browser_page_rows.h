#pragma once

// How a bookmark or a visit is drawn in the address drop-down and the two panels: a leading
// badge (the platform's icon, else a line icon), the title over the address without its scheme and
// "www.", and an optional trailing badge. Titles are drawn as plain text, elided.

#include "features/browser/ui/browser_glyphs.h"

#include <QtCore/QString>
#include <QtGui/QFont>

#include <optional>

class QPainter;
class QRect;

namespace app::browser {

struct BrowserPageRowLook {
  QString title;
  QString url;
  BrowserGlyph fallback = BrowserGlyph::globe;
  // The fallback icon in the accent colour rather than the platform's or the muted one.
  bool fallbackInAccent = false;
  QString badge;
  bool badgeInAccent = false;
  // A tinted square behind the icon (the panels); its colour when no platform is found.
  bool tintedSquare = true;
  std::optional<QColor> squareTint;
  int iconSize = 18;
  int platformIconSize = 18;
  // Text after the lines (the visit's relative time) and room kept free at the trailing end.
  QString trailingText;
  int trailingReserve = 0;
};

// `smallFont` sets the badge and the second line: browserPageRowSmallFont(font), made once by a caller
// that paints often.
void paintBrowserPageRow(QPainter& painter, const QRect& row, const BrowserPageRowLook& look, bool rightToLeft,
                         const QFont& font, const QFont& smallFont);
QFont browserPageRowSmallFont(const QFont& font);

// The platform's vector icon at `size` logical pixels, cached; a null pixmap when it has none.
QPixmap browserPlatformPixmap(const QString& platform, int size, qreal devicePixelRatio);

}  // namespace app::browser
