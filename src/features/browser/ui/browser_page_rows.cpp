/*
 * Paints one page row with plain QPainter calls: badge and icon at the leading edge, pill and
 * extra text at the trailing one, and the text lines in whatever width is left between. Positions
 * are worked out as if the layout ran left to right and are flipped only when a rectangle is
 * built. Platform icons are rendered from SVG on first use and then served from a static cache,
 * which holds QPixmaps without a lock and so belongs to the GUI thread.
 */
#include "features/browser/ui/browser_page_rows.h"

#include "core/platform/platform_style_helper.h"
#include "features/browser/domain/services/browser_page_panel_rules.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

namespace app::browser {

QPixmap browserPlatformPixmap(const QString& platform, int size, qreal devicePixelRatio) {
  // Entries are never evicted. The pixel ratio is part of the key, so a screen of another scale
  // gets its own rendering instead of a stretched one.
  static QHash<QString, QPixmap> cache;
  const QString key = QStringLiteral("%1/%2/%3").arg(platform).arg(size).arg(devicePixelRatio);
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QPixmap pixmap;
  if (const auto path = core::PlatformStyleHelper::getSvgPathForPlatform(platform)) {
    QSvgRenderer renderer(QStringLiteral(":/") + *path);
    if (renderer.isValid()) {
      // Device pixels here, logical ones in the render call: size 18 at ratio 1.5 makes a 27-pixel
      // bitmap that is still painted as 18 by 18. The fill matters because a new QPixmap starts
      // with undefined content.
      pixmap = QPixmap(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
      pixmap.setDevicePixelRatio(devicePixelRatio);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, size, size));
    }
  }
  // A null pixmap is stored too, so a platform without a usable icon is not looked up again on
  // each paint.
  cache.insert(key, pixmap);
  return pixmap;
}

QFont browserPageRowSmallFont(const QFont& font) { return app::theme::AppTypography::scaled(font, 0.85); }

void paintBrowserPageRow(QPainter& p, const QRect& row, const BrowserPageRowLook& look, bool rtl, const QFont& font,
                         const QFont& small) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const std::optional<QString> platform = pagePlatformForUrl(look.url);
  const QColor platformColour =
      platform ? QColor::fromRgba(core::PlatformStyleHelper::getColorForPlatform(*platform)) : QColor();
  const int badgeSide = look.tintedSquare ? 36 : 20;
  // QRect::right() is left + width - 1, hence the + 1. In a row 300 wide at left 0, the 36-wide
  // badge at x 0 moves to 300 - 0 - 36 = 264.
  const auto mirrored = [&row, rtl](int x, int width) { return rtl ? row.right() + 1 - (x - row.left()) - width : x; };
  const QRect badge(mirrored(row.left(), badgeSide), row.center().y() - badgeSide / 2, badgeSide, badgeSide);
  if (look.tintedSquare) {
    QColor tint = platform ? platformColour : look.squareTint.value_or(QColor::fromRgba(roles.brand));
    tint.setAlphaF(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(badge), 8, 8);
  }
  const QPixmap icon = platform ? browserPlatformPixmap(*platform, look.platformIconSize, p.device()->devicePixelRatioF())
                                : QPixmap();
  if (!icon.isNull()) {
    // QRect::center() rounds down for even sides, which the added pixel makes up for: a 36 badge
    // at 0 has its centre at 17, and 17 - 9 + 1 = 9 leaves 9 pixels on both sides of an 18 icon.
    const QPoint at = badge.center() - QPoint(look.platformIconSize / 2, look.platformIconSize / 2) + QPoint(1, 1);
    p.drawPixmap(at, icon);
  } else {
    QColor colour = look.fallbackInAccent ? QColor::fromRgba(roles.accent)
                    : platform            ? platformColour
                    : look.squareTint     ? *look.squareTint
                                          : QColor::fromRgba(roles.textMuted);
    const QRectF box(QPointF(badge.center()) - QPointF(look.iconSize / 2.0, look.iconSize / 2.0) + QPointF(0.5, 0.5),
                     QSizeF(look.iconSize, look.iconSize));
    paintBrowserGlyph(p, look.fallback, box, colour);
  }
  int textStart = row.left() + badgeSide + 12;
  // Unmirrored end of the free space; the pill and then the trailing text each move it inwards by
  // their width plus a gap of 8. From 259, a 40-wide pill starts at 219 and leaves 211.
  int textEnd = row.right() - look.trailingReserve;
  if (!look.badge.isEmpty()) {
    const int badgeWidth = QFontMetrics(small).horizontalAdvance(look.badge) + 14;
    const QRect pill(mirrored(textEnd - badgeWidth, badgeWidth), row.center().y() - 10, badgeWidth, 20);
    QColor fill = QColor::fromRgba(look.badgeInAccent ? roles.accent : roles.textMuted);
    fill.setAlphaF(look.badgeInAccent ? 0.14 : 0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(pill), 10, 10);
    p.setFont(small);
    p.setPen(QColor::fromRgba(look.badgeInAccent ? roles.accent : roles.textMuted));
    p.drawText(pill, Qt::AlignCenter, look.badge);
    textEnd -= badgeWidth + 8;
  }
  if (!look.trailingText.isEmpty()) {
    p.setFont(small);
    const int width = QFontMetrics(small).horizontalAdvance(look.trailingText) + 4;
    p.setPen(QColor::fromRgba(roles.textMuted));
    p.drawText(QRect(mirrored(textEnd - width, width), row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignHCenter,
               look.trailingText);
    textEnd -= width + 8;
  }
  const int textWidth = qMax(0, textEnd - textStart);
  const QString title = plainBrowserTitle(look.title);
  // An address reads left to right in any layout.
  const QString address = QChar(0x2066) + plainBrowserTitle(pageAddressLine(look.url)) + QChar(0x2069);
  const Qt::Alignment align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
  const int x = mirrored(textStart, textWidth);
  QFontMetrics titleMetrics(font);
  QFontMetrics smallMetrics(small);
  if (!title.isEmpty()) {
    const int lineHeight = titleMetrics.height();
    // Centres both lines as one block: with the row's centre at 27 and line heights of 20 and 16,
    // the title starts at 27 - 18 = 9 and the address at 29.
    const int top = row.center().y() - (lineHeight + smallMetrics.height()) / 2;
    p.setFont(font);
    p.setPen(QColor::fromRgba(roles.text));
    p.drawText(QRect(x, top, textWidth, lineHeight), align, titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    p.setFont(small);
    p.setPen(QColor::fromRgba(roles.textMuted));
    p.drawText(QRect(x, top + lineHeight, textWidth, smallMetrics.height()), align,
               smallMetrics.elidedText(address, Qt::ElideRight, textWidth));
  } else {
    p.setFont(font);
    p.setPen(QColor::fromRgba(roles.text));
    p.drawText(QRect(x, row.top(), textWidth, row.height()), align,
               titleMetrics.elidedText(address, Qt::ElideRight, textWidth));
  }
  p.restore();
}

}  // namespace app::browser
