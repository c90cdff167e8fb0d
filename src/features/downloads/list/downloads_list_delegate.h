#pragma once

// Paints the entries of the downloads list model: list and compact rows through DownloadItemCard,
// and the grid's cells as the list card scaled into the cell until the grid cards exist. Rows of
// groups, playlist sessions, executions and analysed links are drawn as a card of their title,
// state and picture until their own rows exist. No widget per row: every paint builds the row's
// value from its entry and the live inputs.

#include "features/downloads/list/download_item_card.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtGui/QRegion>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

namespace app::downloads {

class DownloadRowImages;
class DownloadsListModel;

class DownloadsListDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The live inputs of a download's row (progress snapshot, waiting for a slot, missing file...).
  using RowInputsSource = std::function<DownloadRowInputs(const DownloadEntity&)>;

  DownloadsListDelegate(DownloadsListModel* model, DownloadRowImages* images, QObject* parent = nullptr);
  ~DownloadsListDelegate() override;
  Q_DISABLE_COPY_MOVE(DownloadsListDelegate)

  void setCardStyle(const DownloadItemCardStyle& style) { style_ = style; }
  const DownloadItemCardStyle& cardStyle() const { return style_; }
  // Grid cells of `cell` size; an empty size draws list rows.
  void setGridCell(QSize cell) { gridCell_ = cell; }
  QSize gridCell() const { return gridCell_; }
  void setRowInputs(RowInputsSource source) { rowInputs_ = std::move(source); }
  // The processing clock's time; invalid: now.
  void setNow(const QDateTime& now) { now_ = now; }

  // The row's value as it is drawn now.
  DownloadRowView rowViewAt(int row) const;
  // The card's state for a painted option.
  DownloadItemCardState cardState(const QStyleOptionViewItem& option) const;

  // The downloads of the rows painted since beginFrame whose drawing follows the clock, and those
  // painted that do not.
  void beginFrame();
  // The region being painted; rows outside it are skipped. Empty: paint every row asked for.
  void setPaintRegion(const QRegion& region) { paintRegion_ = region; }
  const QSet<qint64>& paintedTicking() const { return paintedTicking_; }
  const QSet<qint64>& paintedStill() const { return paintedStill_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  // A click landed on a part of a row (thumbnail, selection target, stall buttons, action lane).
  void partActivated(const QModelIndex& index, DownloadItemCardPart part);

 private:
  // The width a grid cell's card is laid out at before it is scaled into the cell.
  static constexpr double kGridCardWidth = 760;
  // The rect the card is laid out in and the scale that fits it into `cell`.
  std::pair<QRectF, double> cardGeometry(const QRect& cell, const DownloadRowView& row,
                                         const DownloadItemCardState& state) const;

  DownloadsListModel* model_;
  DownloadRowImages* images_;
  DownloadItemCardStyle style_;
  QSize gridCell_;
  RowInputsSource rowInputs_;
  QDateTime now_;
  QRegion paintRegion_;
  mutable QSet<qint64> paintedTicking_;
  mutable QSet<qint64> paintedStill_;
};

}  // namespace app::downloads
