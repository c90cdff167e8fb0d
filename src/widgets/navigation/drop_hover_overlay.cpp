/*
 * Paints a tinted layer over its parent with a centred card that holds an icon and the drop hint.
 * A DropHandler's hover signal shows and hides it, and an event filter on the parent keeps it the
 * parent's size. The card is measured from the translated hint at each paint, so a new language,
 * font or window size needs no stored layout to be refreshed.
 */
#include "widgets/navigation/drop_hover_overlay.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/navigation/drop_handler.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::navigation {

namespace {

constexpr int kOverlayPaddingX = 48;
constexpr int kOverlayPaddingY = 32;
constexpr int kOverlayIconSize = 48;
constexpr int kOverlayGap = 12;
constexpr int kOverlayBorder = 2;
// Room kept between the card and the window's edges when the window is narrow.
constexpr int kOverlayMargin = 24;

QFont overlayHintFont() {
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::titleMedium);
  style.weight = 600;
  return theme::AppTypography::font(style);
}

int overlayRadius() {
  const theme::Appearance appearance = theme::Appearance::current();
  return theme::AppRadius::card(appearance.brand.value_or(theme::AppColors::runningBrand()));
}

// Measuring and drawing share these flags, so the hint wraps the same way in both.
constexpr int kOverlayTextFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

}  // namespace

DropHoverOverlay::DropHoverOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("drop_hover_overlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(l10n::AppLocalizations::dragDropHint());
  // An explicit hide keeps the overlay hidden when the parent is shown, until the handler reports
  // a hover.
  hide();
  if (parent) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);
  }
}

// The signal's own flag is ignored: overlayShown() can be false during a hover, when the studio is
// shown. The overlay is raised each time because siblings added or raised since would cover it.
// The handler must not be null.
void DropHoverOverlay::follow(DropHandler* handler) {
  connect(handler, &DropHandler::hoveringChanged, this, [this, handler] {
    const bool shown = handler->overlayShown();
    setVisible(shown);
    if (shown) raise();
  });
}

QRect DropHoverOverlay::textRect(int maxWidth) const {
  const QFontMetrics metrics(overlayHintFont());
  // The very tall rectangle leaves the width as the only limit on wrapping; a width of at least 1
  // covers windows narrower than the margins and padding.
  return metrics.boundingRect(QRect(0, 0, std::max(1, maxWidth), 100000), kOverlayTextFlags,
                              l10n::AppLocalizations::dragDropHint());
}

// In an 800x600 window the text may take 800 - 2 * (24 + 48) = 656. A hint measuring 300x20 gives
// 300x80 of content with icon and gap, so the card is 396x144 at (202, 228).
QRect DropHoverOverlay::cardRect() const {
  const int maxText = width() - 2 * (kOverlayMargin + kOverlayPaddingX);
  const QRect text = textRect(maxText);
  const int contentWidth = std::max(kOverlayIconSize, text.width());
  const int contentHeight = kOverlayIconSize + kOverlayGap + text.height();
  const QSize card(contentWidth + 2 * kOverlayPaddingX, contentHeight + 2 * kOverlayPaddingY);
  return QRect(QPoint((width() - card.width()) / 2, (height() - card.height()) / 2), card);
}

void DropHoverOverlay::paintEvent(QPaintEvent* /*event*/) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor accent = QColor::fromRgba(roles.accent);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  QColor wash = accent;
  wash.setAlphaF(0.12);
  painter.fillRect(rect(), wash);

  const QRect card = cardRect();
  // The pen is centred on the path, so moving the path in by half the border keeps the stroke
  // inside the card.
  const qreal inset = kOverlayBorder / 2.0;
  QPainterPath outline;
  outline.addRoundedRect(QRectF(card).adjusted(inset, inset, -inset, -inset), overlayRadius(), overlayRadius());
  painter.fillPath(outline, QColor::fromRgba(roles.surface1));
  painter.setPen(QPen(accent, kOverlayBorder));
  painter.drawPath(outline);

  const QRect content = card.adjusted(kOverlayPaddingX, kOverlayPaddingY, -kOverlayPaddingX, -kOverlayPaddingY);
  // QRect::center() gives a whole pixel, and the extra 0.5 aims at that pixel's middle. For
  // content 301 wide starting at 250 the centre is 400, so the icon starts at 376.5, evenly around
  // 400.5.
  const QRectF icon(content.center().x() - kOverlayIconSize / 2.0 + 0.5, content.top(), kOverlayIconSize,
                    kOverlayIconSize);
  controls::paintGlyph(painter, controls::AppGlyph::downloadTray, icon, accent);

  painter.setFont(overlayHintFont());
  painter.setPen(accent);
  // What remains below the icon and gap is the text height cardRect measured.
  const QRect text(content.left(), content.top() + kOverlayIconSize + kOverlayGap, content.width(),
                   content.height() - kOverlayIconSize - kOverlayGap);
  painter.drawText(text, kOverlayTextFlags, l10n::AppLocalizations::dragDropHint());
}

void DropHoverOverlay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    // The accessible name is a stored copy of the hint and must be set again; the painted text is
    // fetched anew.
    setAccessibleName(l10n::AppLocalizations::dragDropHint());
    update();
  }
  QWidget::changeEvent(event);
}

bool DropHoverOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base call returns false, so the parent still handles its own
  // resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::navigation
