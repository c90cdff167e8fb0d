#include "features/browser/ui/capture/media_sniff_pill.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>

namespace app::browser {

MediaSniffPill::MediaSniffPill(BrowserMediaCapture& capture, QWidget* parent) : QAbstractButton(parent), capture_(capture) {
  setObjectName(QStringLiteral("browser_media_pill"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { capture_.togglePanel(); });
  connect(&capture_, &BrowserMediaCapture::rowsChanged, this, &MediaSniffPill::refresh);
  connect(&capture_, &BrowserMediaCapture::changed, this, &MediaSniffPill::refresh);
  refresh();
}

QSize MediaSniffPill::sizeHint() const {
  QFont font = this->font();
  font.setBold(true);
  return {QFontMetrics(font).horizontalAdvance(QString::number(count_)) + 40, 32};
}

void MediaSniffPill::refresh() {
  const int next = int(capture_.shownRows().size());
  setToolTip(l10n::translate(QStringLiteral("browser.mediaSniffTitle")));
  setAccessibleName(l10n::translate(QStringLiteral("browser.mediaSniffCount"), {}, {QString::number(next)}));
  if (next != count_) {
    count_ = next;
    updateGeometry();
  }
  setVisible(count_ > 0);
  update();
}

void MediaSniffPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = QRectF(rect()).adjusted(1, 4, -1, -4);
  p.setPen(Qt::NoPen);
  // The download colour of the brand whose theme is shown, and the ink that reads on it.
  const core::Brand brand = theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
  const QColor ink = QColor::fromRgba(theme::AppColors::onDownloadAction(brand));
  p.setBrush(QColor::fromRgba(theme::AppColors::palette(brand).downloadAction));
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgba(theme::AppColors::roles().focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(pill.adjusted(-1, -1, 1, 1), pill.height() / 2, pill.height() / 2);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const qreal iconX = rtl ? pill.right() - 22 : pill.left() + 8;
  const QPointF c(iconX + 7, pill.center().y());
  p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(c.x(), c.y() - 6), QPointF(c.x(), c.y() + 3));
  p.drawLine(QPointF(c.x() - 4, c.y() - 1), QPointF(c.x(), c.y() + 3));
  p.drawLine(QPointF(c.x() + 4, c.y() - 1), QPointF(c.x(), c.y() + 3));
  p.drawLine(QPointF(c.x() - 6, c.y() + 6), QPointF(c.x() + 6, c.y() + 6));
  QFont font = this->font();
  font.setBold(true);
  p.setFont(font);
  p.setPen(ink);
  const QRectF text = rtl ? QRectF(pill.left() + 6, pill.top(), pill.width() - 30, pill.height())
                          : QRectF(pill.left() + 24, pill.top(), pill.width() - 30, pill.height());
  p.drawText(text, Qt::AlignCenter, QString::number(count_));
}

void MediaSniffPill::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

}  // namespace app::browser
