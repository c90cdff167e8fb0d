/*
 * Paints the multi-selection box and fades between its states. selectionCheckboxColors() turns a
 * state and a theme into plain colours and an icon, and paintSelectionCheckbox() draws that result
 * through a shared cache of drawings. The widget adds just the animation: setState() keeps the old
 * state beside the new one, and paintEvent() blends the two by the progress of the fade.
 */
#include "features/download_views/list/selection_checkbox.h"

#include "features/download_views/list/download_list_style.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

namespace app::download_views {

SelectionCheckboxColors selectionCheckboxColors(const SelectionCheckboxState& state, const DownloadListTheme& look) {
  const theme::AppSemanticColors roles = look.roles();
  SelectionCheckboxColors colours;
  colours.mark = QColor::fromRgb(roles.onAction);
  if (state.marked()) {
    colours.fill = QColor::fromRgb(roles.action);
    colours.border = colours.fill;
  } else if (state.onMedia) {
    colours.fill = QColor(0, 0, 0, 128);
    colours.border = QColor(255, 255, 255, 82);
  } else {
    colours.fill = Qt::transparent;
    colours.border = DownloadListStyle::interactiveOutline(look);
  }
  // The dash wins when both are set: the toolbar's select-all passes "some" that way.
  if (state.partial) {
    colours.icon = DownloadIcon::removeRounded;
    colours.iconSize = 13;
  } else if (state.selected) {
    colours.icon = DownloadIcon::check;
    colours.iconSize = 12;
  }
  return colours;
}

void paintSelectionCheckbox(QPainter& painter, const QRectF& area, const SelectionCheckboxState& state,
                            const DownloadListTheme& look) {
  const SelectionCheckboxColors colours = selectionCheckboxColors(state, look);
  // Centred in the area, whatever its size: an area 40 wide starting at 0 puts the box from 10 to
  // 30.
  const QRectF box(area.center().x() - kSelectionCheckboxSize / 2.0, area.center().y() - kSelectionCheckboxSize / 2.0,
                   kSelectionCheckboxSize, kSelectionCheckboxSize);
  // The key holds each value the drawing below reads from the colours. A value used there but left
  // out here would let two different boxes share one cached drawing.
  const QString key = QStringLiteral("selection-checkbox/%1/%2/%3/%4/%5")
                          .arg(colours.border.rgba())
                          .arg(colours.fill.rgba())
                          .arg(colours.icon ? static_cast<int>(*colours.icon) : -1)
                          .arg(colours.iconSize)
                          .arg(colours.mark.rgba());
  paintCachedDrawing(painter, box, key, [&colours](QPainter& p, const QSizeF& size) {
    const QRectF local(QPointF(0, 0), size);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colours.border, 1.5));
    p.setBrush(colours.fill);
    // Inset by half the 1.5 px pen, as a stroke runs on both sides of its path. Without it the
    // outer half would fall outside the box.
    p.drawRoundedRect(local.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    if (!colours.icon) return;
    const QRectF iconBox(local.center().x() - colours.iconSize / 2.0, local.center().y() - colours.iconSize / 2.0,
                         colours.iconSize, colours.iconSize);
    paintDownloadIcon(p, *colours.icon, iconBox, colours.mark);
  });
}

SelectionCheckbox::SelectionCheckbox(SelectionCheckboxState state, DownloadListTheme look, QWidget* parent)
    : QWidget(parent), state_(state), previous_(state), look_(look) {
  setObjectName(QStringLiteral("selection_checkbox"));
  setFixedSize(kSelectionCheckboxSize, kSelectionCheckboxSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(150);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void SelectionCheckbox::setState(const SelectionCheckboxState& state) {
  if (state == state_) return;
  previous_ = state_;
  state_ = state;
  // start() does nothing on an animation that is already running, so a change in mid-fade needs
  // the stop() to begin again from 0.
  fade_->stop();
  fade_->start();
  update();
}

void SelectionCheckbox::setLook(const DownloadListTheme& look) {
  look_ = look;
  update();
}

void SelectionCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // When no fade runs, as before the first change of state, t is 1 and the previous state is not
  // painted.
  const double t = fade_->state() == QAbstractAnimation::Running ? fade_->currentValue().toDouble() : 1.0;
  // The old look fades out under the new one.
  if (t < 1.0) {
    painter.setOpacity(1.0 - t);
    paintSelectionCheckbox(painter, rect(), previous_, look_);
  }
  painter.setOpacity(t);
  paintSelectionCheckbox(painter, rect(), state_, look_);
}

}  // namespace app::download_views
