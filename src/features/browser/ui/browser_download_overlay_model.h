#pragma once

// The rows of the browser's download overlay: the first five downloads of the display order.
// Rows keep their place while they run; new downloads join at the end, and a row the user drags
// elsewhere stays there. A progress tick changes only its own row.

#include "features/downloads/records/download_entity.h"
#include "widgets/theme/scaled_font_cache.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QStyledItemDelegate>

namespace app::browser {

class BrowserDownloadOverlayModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 5;

  using QAbstractListModel::QAbstractListModel;

  // Drops the ids that are no longer active, then appends the new active ids in list order.
  static QList<qint64> mergeDisplayOrder(const QList<qint64>& order, const QList<downloads::DownloadEntity>& active);
  // `shown` in its new order goes back into the places of `order` that hold shown ids; hidden ids
  // keep theirs.
  static QList<qint64> writeBackShownOrder(const QList<qint64>& order, const QList<qint64>& shown);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const QList<qint64>& displayOrder() const { return order_; }
  QList<qint64> shownIds() const { return shown_; }
  const downloads::DownloadEntity* entityAt(int row) const;

  // A new active list: membership and order are merged, and rows that stay are updated in place.
  void setActive(const QList<downloads::DownloadEntity>& active);
  // Only the progress of these downloads changed.
  void updateProgress(const QList<downloads::DownloadEntity>& active, const QSet<qint64>& ids);
  // The user dragged the shown row `from` to `to`.
  void moveShownRow(int from, int to);
  // Nothing is active any more: the order starts afresh.
  void clear();

 private:
  QList<qint64> order_;
  QList<qint64> shown_;
  QHash<qint64, downloads::DownloadEntity> byId_;
};

// The parts of a row a pointer can hit.
enum class OverlayRowPart { none, pause, cancel };

class BrowserDownloadRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 52;
  using QStyledItemDelegate::QStyledItemDelegate;

  static OverlayRowPart partAt(const QRect& row, const QPoint& at, const downloads::DownloadEntity& download,
                               Qt::LayoutDirection direction);
  static QRect partRect(const QRect& row, OverlayRowPart part, const downloads::DownloadEntity& download,
                        Qt::LayoutDirection direction);
  // The text beside the bar.
  static QString statusText(const downloads::DownloadEntity& download);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The speed line's font.
  app::theme::ScaledFontCache smallFont_{0.85};
};

}  // namespace app::browser
