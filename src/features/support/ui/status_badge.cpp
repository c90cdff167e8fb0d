/*
 * Measures and paints a status label as a rounded pill, either into a cell handed in by a caller
 * or as a widget of its own. Measuring and painting both make the font bold first and share one
 * padding, so the size given to a layout is the size drawn. The widget keeps the status string,
 * not the label, and looks label and colour up again at each paint.
 */
#include "features/support/ui/status_badge.h"

#include "features/support/domain/ticket_labels.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace app::support {
namespace {

constexpr int kPadding = 8;

QFont boldOf(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

QSize statusBadgeSize(const QString& status, const QFont& font) {
  const QFontMetrics metrics(boldOf(font));
  // A little slack: the advance is rounded and the label must not be cut by it.
  return {metrics.horizontalAdvance(ticketStatusLabel(status)) + 2 * kPadding + 2, metrics.height() + 6};
}

void paintStatusBadge(QPainter& painter, const QRect& cell, const QString& status, const QFont& font,
                      Qt::LayoutDirection direction) {
  const QString label = ticketStatusLabel(status);
  const QColor colour = QColor::fromRgba(ticketStatusColour(status, theme::AppColors::roles().accent));
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const QFont bold = boldOf(font);
  const QFontMetrics metrics(bold);
  const QSize size = statusBadgeSize(status, font);
  // A cell narrower than the badge squeezes it, and the label is then elided. With an advance of
  // 50 the full badge is 50 + 16 + 2 = 68 wide, which leaves 68 - 16 + 2 = 54 for the text, so it
  // stays whole.
  const int width = std::min(size.width(), cell.width());
  // QRect::right() is left + width - 1, hence the + 1.
  const int left = direction == Qt::RightToLeft ? cell.right() - width + 1 : cell.left();
  const QRectF badge(left, cell.top() + (cell.height() - size.height()) / 2.0, width, size.height());

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = colour;
  fill.setAlphaF(dark ? 0.18 : 0.12);
  QColor border = colour;
  border.setAlphaF(dark ? 0.34 : 0.26);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  const qreal radius = size.height() / 2.0;
  // Half a pixel inwards keeps the one pixel border inside the badge and crisp.
  painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.setFont(bold);
  painter.setPen(colour);
  painter.drawText(badge.adjusted(kPadding, 0, -kPadding, 0), Qt::AlignCenter,
                   metrics.elidedText(label, Qt::ElideRight, int(badge.width()) - 2 * kPadding + 2));
  painter.restore();
}

StatusBadge::StatusBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ticket-status-badge"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// labelled_ starts false, so the first call labels the badge even when the status equals the
// initial empty string.
void StatusBadge::setStatus(const QString& status) {
  // The same status again leaves the badge as it is painted.
  if (status == status_ && labelled_) return;
  status_ = status;
  relabel();
}

void StatusBadge::relabel() {
  labelled_ = true;
  setAccessibleName(text());
  updateGeometry();
  update();
}

QString StatusBadge::text() const { return ticketStatusLabel(status_); }

QSize StatusBadge::sizeHint() const { return statusBadgeSize(status_, font()); }

void StatusBadge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintStatusBadge(painter, rect(), status_, font(), layoutDirection());
}

void StatusBadge::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) relabel();
  // The label's width depends on the font, so the layout must ask for the size again.
  if (event->type() == QEvent::FontChange) updateGeometry();
}

}  // namespace app::support
