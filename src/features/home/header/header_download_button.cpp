/*
 * Draws one button from the content handed to setContent, which starts the cross-fade on a change
 * of kind and passes the busy flag on to the spinner. Two animations feed fadeValue_ and
 * spinAngle_ and ask for repaints; paintEvent reads both and draws the fill, the ring or edge,
 * then one or two contents. Mouse and keys meet in the clicked signal, whose handler runs the
 * stored action.
 */
#include "features/home/header/header_download_button.h"

#include "core/config/brand_config.h"
#include "features/home/header/command_bar_layout.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>

namespace app::home {

HeaderDownloadButton::HeaderDownloadButton(core::Brand brand, QWidget* parent)
    : QAbstractButton(parent), brand_(brand), fade_(new QVariantAnimation(this)), spin_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("home_download_cta"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setProperty("focusRing", false);
  setCursor(Qt::PointingHandCursor);
  fade_->setDuration(150);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fadeValue_ = value.toDouble();
    update();
  });
  spin_->setDuration(900);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    spinAngle_ = value.toDouble();
    // A turn of the spinner changes only its box; the label and the fill stay as painted.
    if (isFading()) {
      // While fading, two contents are on screen, each with its own label width and so its own
      // icon box; the box of content_ alone wouldn't cover both.
      update();
    } else {
      update(layoutContent(content_).iconBox.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A copy: the action may hand the header new inputs, which replace action_ while it runs.
    const std::function<void()> action = action_;
    if (!content_.busy && action) action();
  });
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
}

void HeaderDownloadButton::setBrand(core::Brand brand) {
  brand_ = brand;
  update();
}

void HeaderDownloadButton::setTextScale(double scale) {
  textScale_ = scale;
  update();
}

void HeaderDownloadButton::setContent(const HeaderDownloadButtonContent& content) {
  if (content == content_) return;
  const bool kindChanged = content.identity != content_.identity;
  // No fade for the first content, which has nothing to fade from, nor while hidden. previous_ has
  // to be taken before content_ is overwritten below. A change of kind during a fade starts over
  // from the content last set, at full strength.
  if (kindChanged && !content_.identity.isEmpty() && isVisible()) {
    previous_ = content_;
    fade_->stop();
    fadeValue_ = 0;
    fade_->start();
  }
  content_ = content;
  setText(content_.label);
  setAccessibleName(content_.label);
  setCursor(content_.busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
  // Reads content_.busy, so it has to come after the assignment.
  syncSpinner();
  update();
}

bool HeaderDownloadButton::isFading() const { return fade_->state() == QAbstractAnimation::Running; }

QString HeaderDownloadButton::shownLabel() const {
  const QFontMetrics metrics(downloadCtaLabelFont(brand_, textScale_));
  // Must match layoutContent, or the reported label differs from the drawn one.
  const int available = std::max(0, width() - 24 - 24 - 12);
  return metrics.elidedText(content_.label, Qt::ElideRight, available);
}

// The spinner turns only while the button is both busy and visible, so a hidden one costs no
// ticks. A turn already running is left alone, so a new busy text doesn't set the angle back.
void HeaderDownloadButton::syncSpinner() {
  const bool spin = content_.busy && isVisible();
  if (spin && spin_->state() != QAbstractAnimation::Running) spin_->start();
  if (!spin) spin_->stop();
}

void HeaderDownloadButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  syncSpinner();
}

void HeaderDownloadButton::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  syncSpinner();
}

// Acts on the press, for Enter as well as Space. The keys are accepted even when busy or
// auto-repeating, so they go no further up to the parent, and holding one down gives a single
// click.
void HeaderDownloadButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    event->accept();
    if (!content_.busy && !event->isAutoRepeat()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void HeaderDownloadButton::mousePressEvent(QMouseEvent* event) {
  if (content_.busy) {
    event->accept();
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

bool HeaderDownloadButton::event(QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut || event->type() == QEvent::HoverEnter ||
      event->type() == QEvent::HoverLeave) {
    update();
  }
  return QAbstractButton::event(event);
}

// Centres icon and label as one group: 24 for the icon, 12 between, then the text. At width 200 a
// label 80 wide gives a group of 116 from x 42: icon 42 to 66, text 78 to 158. Right to left the
// icon takes 134 to 158 and the text 42 to 122.
HeaderDownloadButton::ContentLayout HeaderDownloadButton::layoutContent(
    const HeaderDownloadButtonContent& content) const {
  ContentLayout layout;
  layout.font = downloadCtaLabelFont(brand_, textScale_);
  const QFontMetrics metrics(layout.font);
  // Besides icon and gap another 24 stay free, 12 at each end of a full label. At width 200 the
  // label gets 140; below 60 the clamp gives 0.
  const int available = std::max(0, width() - 24 - 24 - 12);
  layout.label = metrics.elidedText(content.label, Qt::ElideRight, available);
  const qreal contentWidth = 24 + 12 + metrics.horizontalAdvance(layout.label);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const qreal left = (width() - contentWidth) / 2;
  const qreal cy = height() / 2.0;
  layout.iconBox = QRectF(rtl ? left + contentWidth - 24 : left, cy - 12, 24, 24);
  layout.textBox = QRectF(rtl ? left : left + 36, 0, contentWidth - 36, height());
  return layout;
}

void HeaderDownloadButton::paintContent(QPainter& painter, const HeaderDownloadButtonContent& content,
                                        qreal opacity) {
  const QColor foreground = QColor::fromRgba(theme::AppColors::onDownloadAction(brand_));
  painter.save();
  painter.setOpacity(opacity);
  const ContentLayout layout = layoutContent(content);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF& iconBox = layout.iconBox;
  if (content.busy) {
    // 18 across, stroke 2, turning.
    painter.setPen(QPen(foreground, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = iconBox.adjusted(3, 3, -3, -3);
    // drawArc counts in sixteenths of a degree, anticlockwise when positive: the negated start
    // turns the arc clockwise, and 270 * 16 leaves a quarter of the ring open.
    painter.drawArc(ring, static_cast<int>(-spinAngle_ * 16), 270 * 16);
  } else {
    paintHeaderGlyph(painter, content.icon, iconBox, foreground);
  }
  painter.setFont(layout.font);
  painter.setPen(foreground);
  painter.drawText(layout.textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), layout.label);
  painter.restore();
}

void HeaderDownloadButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const theme::BrandColors& palette = theme::AppColors::palette(brand_);
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QColor fill = QColor::fromRgba(palette.downloadAction);
  if (!content_.busy && isDown()) {
    fill = fill.darker(112);
  } else if (!content_.busy && underMouse()) {
    fill = fill.lighter(110);
  }
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const core::HomeHeaderTraits& traits = core::brandTraits(brand_).header;
  const qreal radius = traits.downloadButtonRadius;
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  if (hasFocus() && controls::FocusVisible::instance().value()) {
    QColor ring(Qt::white);
    ring.setAlphaF(0.94);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  } else if (traits.downloadButtonEdge) {
    const QColor edge = blendHeaderColour(QColor::fromRgba(palette.brand), dark ? QColor(Qt::white) : QColor(Qt::black), 0.18);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
  if (isFading()) {
    // Both go over the same fill with opacities that add up to 1: at 0.25 the old content still
    // has 0.75.
    paintContent(painter, previous_, 1.0 - fadeValue_);
    paintContent(painter, content_, fadeValue_);
  } else {
    paintContent(painter, content_, 1.0);
  }
}

}  // namespace app::home
