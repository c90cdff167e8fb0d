/*
 * Fits a text field's height to its lines and glides a scroll bar to its end, keeping no state
 * between calls.
 */
#include "widgets/controls/chat_composer.h"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <algorithm>

namespace app::controls {

bool fitComposerHeight(QPlainTextEdit& field, const ComposerHeight& rule) {
  // At least 1, as std::clamp needs its upper bound not to be below the lower one.
  const int maxLines = std::max(1, rule.maxLines);
  const QFontMetrics metrics(field.font());
  // A plain text document measures its height in lines.
  const int lines = std::clamp(int(field.document()->size().height()), 1, maxLines);
  const int frame = 2 * (field.frameWidth() + int(field.document()->documentMargin())) + 2;
  const int height = std::max(rule.minHeight, lines * metrics.lineSpacing() + frame + rule.padding);
  if (rule.scrollBarAtMaxOnly) field.setVerticalScrollBarPolicy(lines < maxLines ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  // Stops here when nothing changed, so calling this on every edit does not lay out the parent
  // each time.
  if (field.minimumHeight() == height && field.maximumHeight() == height) return false;
  field.setFixedHeight(height);
  if (QWidget* parent = field.parentWidget()) parent->updateGeometry();
  return true;
}

void animateScrollToEnd(QScrollBar& bar) {
  auto* animation = new QPropertyAnimation(&bar, "value", &bar);
  animation->setDuration(300);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setStartValue(bar.value());
  // The end is read once; rows added during the slide do not extend it.
  animation->setEndValue(bar.maximum());
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace app::controls
