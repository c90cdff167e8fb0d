#pragma once

// Paints a failure group as a card (three brands) or as a flat expandable row (the fourth) and
// turns clicks on its painted buttons into actions, so that thousands of groups stay one list.

#include "features/support/ui/failure_entry.h"

#include <QtCore/QRect>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

class QAbstractItemView;

namespace app::support {

struct FailureEntryGeometry {
  int height = 0;
  bool wide = false;  // the flat row's buttons stand on its first line
  QRect icon;
  QRect title;
  QRect subtitle;
  QRect body;
  QList<QRect> actionLines;
  QList<QPair<FailureButton, QRect>> buttons;
  QRect toggle;  // the flat row only
  QRect dismiss;
  QRect frame;
};

class FailureEntryDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Whether a row is expanded (the flat look); the model answers it.
  static constexpr int kExpandedRole = Qt::UserRole + 11;
  using EntryOf = std::function<const FailureEntry*(const QModelIndex&)>;

  // `flatRows`: the flat row look; `cardRadius`: the card's corner radius.
  FailureEntryDelegate(QAbstractItemView* view, EntryOf entryOf, bool flatRows, int cardRadius, int buttonRadius);

  // The geometry of an entry laid out in `rect` (its top-left and width), left to right; the
  // painter mirrors it for right-to-left.
  FailureEntryGeometry layout(const FailureEntry& entry, bool expanded, const QRect& rect) const;
  // The same in view coordinates for a row of the view (mirrored when the view runs right to left).
  FailureEntryGeometry geometryAt(const QModelIndex& index) const;
  FailureHit hitAt(const QModelIndex& index, const QPoint& viewportPoint) const;
  // The width the row's buttons take on one line, gaps included.
  int actionStripWidth(const QList<FailureButton>& buttons) const;
  bool flatRows() const { return flat_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 Q_SIGNALS:
  void hit(const QModelIndex& index, app::support::FailureHit hit);

 private:
  QFont titleFont() const;
  QFont smallFont() const;
  QFont buttonFont() const;
  int buttonWidth(FailureButton button) const;
  QRect mirrored(const QRect& rect, const QRect& within) const;

  QAbstractItemView* view_;
  EntryOf entryOf_;
  bool flat_;
  int cardRadius_;
  int buttonRadius_;
};

}  // namespace app::support

Q_DECLARE_METATYPE(app::support::FailureHit)
