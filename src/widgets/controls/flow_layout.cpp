/*
 * Breaks a list of layout items into rows, with one routine, arrange, doing both the measuring and
 * the placing. Qt asks heightForWidth for the height at a given width and later hands the granted
 * rectangle to setGeometry. Both go through the same row breaking, so the measured height matches
 * the rows that are placed. Items that report themselves empty, such as hidden widgets, take no
 * room.
 */
#include "widgets/controls/flow_layout.h"

#include <QtWidgets/QWidget>

#include <algorithm>
#include <vector>

namespace app::core {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// Deletes the items still held. A widget item does not own its widget, so the widgets stay with
// their parent.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_.at(index) : nullptr; }

// Hands ownership of the item to the caller. An index out of range gives null, which is also what
// ends the destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The widest and the tallest item set the minimum, as a row may hold a single item; the height of
// wrapped rows comes from heightForWidth.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One row when there is room for it.
  int width = 0;
  int height = 0;
  int visible = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
    ++visible;
  }
  // Three items 100 wide with a spacing of 8 give 300 + 2 * 8 = 316.
  if (visible > 1) width += (visible - 1) * horizontalSpacing_;
  const QMargins margins = contentsMargins();
  return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Row {
    std::vector<QLayoutItem*> items;
    int width = 0;
    int height = 0;
  };
  std::vector<Row> rows(1);
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    Row& row = rows.back();
    const int needed = row.items.empty() ? hint.width() : row.width + horizontalSpacing_ + hint.width();
    // An item wider than the area still goes on an empty row, so no blank row precedes it; placing
    // narrows it to the area.
    if (!row.items.empty() && needed > area.width()) {
      rows.push_back(Row{{item}, hint.width(), hint.height()});
      continue;
    }
    row.items.push_back(item);
    row.width = needed;
    row.height = std::max(row.height, hint.height());
  }

  int y = area.y();
  for (const Row& row : rows) {
    if (row.items.empty()) continue;
    if (place) {
      int x = area.x() + (startAligned_ ? 0 : std::max(0, (area.width() - row.width) / 2));
      const bool mirrored = startAligned_ && parentWidget() != nullptr && parentWidget()->isRightToLeft();
      for (QLayoutItem* item : row.items) {
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), area.width());
        // Reflects x within the area: in one spanning 10 to 109, an item 30 wide at x 10 lands at
        // 10 + 109 - 10 - 30 + 1 = 80.
        const int left = mirrored ? area.x() + area.right() - x - width + 1 : x;
        item->setGeometry(QRect(QPoint(left, y + (row.height - hint.height()) / 2), QSize(width, hint.height())));
        x += width + horizontalSpacing_;
      }
    }
    y += row.height + verticalSpacing_;
  }
  // Takes off the gap added after the last row: two rows 30 high with a spacing of 8 advance y by
  // 76 and use 68.
  const int used = y - area.y() - (y > area.y() ? verticalSpacing_ : 0);
  const QMargins margins = contentsMargins();
  return used + margins.top() + margins.bottom();
}

}  // namespace app::core
