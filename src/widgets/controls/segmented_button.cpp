/*
 * Builds a gapless row of checkable buttons whose exclusive button group holds the selection, so
 * no separate index is stored. A button's id in the group is its position in the row, and lookups,
 * selection and the change signal all use that id. Adding a segment reassigns the place names the
 * style sheet matches on, because the former last segment becomes a middle one.
 */
#include "widgets/controls/segmented_button.h"

#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_radius.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

namespace app::controls {

SegmentedButton::SegmentedButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("segmented_button"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  // A change of selection toggles two buttons, the old one off and the new one on; passing on just
  // the second gives one signal per change.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (on) Q_EMIT selectedChanged(id);
  });
  ring_ = new FocusWithinRing(this, std::min(theme::AppRadius::button(), 20), 0);
}

QPushButton* SegmentedButton::addSegment(const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setCheckable(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(text);
  // The count is taken before the button joins, so ids run 0, 1, 2 in row order.
  group_->addButton(button, count());
  row_->addWidget(button);
  // The first segment is selected at once, which already emits selectedChanged(0) from inside this
  // call.
  if (count() == 1) button->setChecked(true);
  markEnds();
  return button;
}

QPushButton* SegmentedButton::segment(int index) const { return qobject_cast<QPushButton*>(group_->button(index)); }

int SegmentedButton::count() const { return static_cast<int>(group_->buttons().size()); }

// -1 while there are no segments.
int SegmentedButton::selected() const { return group_->checkedId(); }

void SegmentedButton::setSelected(int index) {
  // An index without a segment leaves the selection as it is.
  if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

void SegmentedButton::markEnds() {
  const int n = count();
  for (int i = 0; i < n; ++i) {
    QPushButton* button = segment(i);
    const QString place = n == 1 ? QStringLiteral("only")
                          : i == 0 ? QStringLiteral("first")
                          : i == n - 1 ? QStringLiteral("last")
                                       : QStringLiteral("middle");
    if (button->property("segment").toString() == place) continue;
    button->setProperty("segment", place);
    // The sheet matches on the property; a changed value needs a new polish, which a button not
    // polished yet takes when it first is.
    if (!button->testAttribute(Qt::WA_WState_Polished)) continue;
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
  // A new child widget is stacked above its older siblings, so the ring has to be brought back to
  // the top after each addition.
  ring_->raise();
}

}  // namespace app::controls
