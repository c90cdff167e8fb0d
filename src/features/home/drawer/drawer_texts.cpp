/*
 * Builds plain-text labels and keeps a label's full text apart from the cut text it shows. The
 * elider filters the label's events and cuts again after a resize or font change.
 */
#include "features/home/drawer/drawer_texts.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>

#include <algorithm>

namespace app::home {

QLabel* drawerText(const QString& text, int pixelSize, int weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Markup in the text is shown literally instead of being rendered.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  return label;
}

// Parented to the label, so the elider dies with it and label_ cannot dangle.
DrawerLabelElider::DrawerLabelElider(QLabel* label, QString text)
    : QObject(label), label_(label), text_(std::move(text)) {
  label->setWordWrap(false);
  // Ignored lets the layout shrink the label below its text width; the shown text then no longer
  // influences the width it is cut to.
  label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
  label->setToolTip(text_);
  label->installEventFilter(this);
  apply();
}

void DrawerLabelElider::setText(const QString& text) {
  text_ = text;
  label_->setToolTip(text);
  apply();
}

bool DrawerLabelElider::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) apply();
  return QObject::eventFilter(watched, event);
}

void DrawerLabelElider::apply() {
  const QString shown = label_->fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, label_->width()));
  // Setting unchanged text is skipped, which saves a layout pass on each resize.
  if (shown != label_->text()) label_->setText(shown);
}

}  // namespace app::home
