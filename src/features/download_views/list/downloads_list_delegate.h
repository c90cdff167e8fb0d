#pragma once

// Paints the entries of the downloads list model: list and compact rows through DownloadItemCard,
// and the grid's cells as the list card scaled into the cell until the grid cards exist. Rows of
// groups, playlist sessions, executions and analysed links are drawn as a card of their title,
// state and picture until their own rows exist. No widget per row: every paint builds the row's
// value from its entry and the live inputs.

#include "features/download_views/public/list/download_action_lane.h"
#include "features/download_views/public/list/download_execution_rows.h"
#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/public/list/download_item_card.h"
#include "features/download_views/list/download_provisional_entries.h"
#include "features/download_views/list/downloads_list_painted_frame.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

namespace app::controls {
class DownloadRowImages;
}
namespace app::downloads {
struct DownloadsState;
}

namespace app::download_views {

class DownloadsListModel;

// What every row is drawn with; the list sets it and the delegate's parts read it.
struct DownloadsListPaintInputs {
  // The live inputs of a download's row (progress snapshot, waiting for a slot, missing file...).
  using RowInputsSource = std::function<DownloadRowInputs(const downloads::DownloadEntity&)>;
  // What a row's action lane shows; none for rows without a lane (the slot stays empty).
  using LaneInputsSource = std::function<std::optional<DownloadLaneInputs>(const downloads::DownloadEntity&)>;
  // What execution rows offer: the retry button and the menu (the list runs execution actions), a
  // sign-in that retries (the list retries after one and a sign-in dialog exists), and whether a
  // sign-in for an execution id is open now.
  struct ExecutionRowOptions {
    bool actions = false;
    bool signInRetry = false;
    std::function<bool(const QString& executionId)> signingIn;
  };

  DownloadItemCardStyle style;
  // Grid cells of `gridCell` size; an empty size draws list rows.
  QSize gridCell;
  RowInputsSource rowInputs;
  // The processing clock's time; invalid: now.
  QDateTime now;
  LaneInputsSource laneInputs;
  // The batch selection is not empty: rows show their selection targets and no lane.
  bool selectionMode = false;
  // The downloads state groups read their missing files from; none: no file is missing.
  std::function<const downloads::DownloadsState*()> state;
  // The spinners' clock (milliseconds); the list advances it while a provisional entry shows.
  qint64 spinnerMs = 0;
  ExecutionRowOptions executionOptions;
  // The keyboard-focused row (-1: none) draws the focus ring; without one the view's focus does.
  int focusedRow = -1;
};

// What each entry of the model is as a row and where its parts lie, for the paint, the events and
// the list's row actions. Reads the model and the paint inputs it is given; keeps nothing itself.
class DownloadsListRows final {
 public:
  DownloadsListRows(DownloadsListModel* model, const DownloadsListPaintInputs& inputs)
      : model_(model), inputs_(inputs) {}

  // The execution entry at `row`; none for other entries.
  const PlaylistExecutionListItem* executionAt(int row) const;
  // The inputs of an execution's list row at `row`; none for other entries and in the grid.
  std::optional<DownloadExecutionRowInputs> executionInputsAt(int row, const QStyleOptionViewItem& option) const;
  std::optional<DownloadExecutionRowLayout> executionLayoutAt(int row, const QRect& rect) const;

  // The lane of the row's download, when the row is a single download with a lane.
  std::optional<DownloadLaneInputs> laneInputsAt(int row) const;
  // The lane's buttons at `rect` (the row's rectangle in the view); none without a lane.
  std::optional<DownloadLaneLayout> laneLayoutAt(int row, const QRect& rect) const;

  // A group entry as a group (a playlist session with downloads is drawn as its group); none for
  // other entries. The group points into the model's entry.
  std::optional<GroupedItem> groupAt(int row) const;
  std::optional<DownloadGroupedCardLayout> groupLayoutAt(int row, const QRect& rect) const;
  DownloadGroupedCardInputs groupInputs(const GroupedItem& group, const QStyleOptionViewItem& option, int row) const;
  // The aggregate progress a group row draws now (live bytes over the records'); none without one.
  std::optional<double> groupProgressAt(int row) const;

  // The part of the entry at `row` under `point` in a grid cell at `rect`.
  DownloadGridPart gridPartAt(int row, const QRect& rect, const QPointF& point) const;
  DownloadGridCardState gridState(const QStyleOptionViewItem& option, int row) const;
  // The rect the card is laid out in and the scale that fits it into `cell` (1 for list rows).
  std::pair<QRectF, double> cardGeometry(const QRect& cell, const DownloadRowView& row,
                                         const DownloadItemCardState& state) const;
  // The cancel button of a provisional row or card at `rect`; none when it has none.
  std::optional<QRectF> provisionalCancelAt(int row, const QRect& rect) const;
  // The accessible label of a group or provisional entry; empty for others.
  QString entryAccessibleLabel(int row) const;

  // The row's value as it is drawn now.
  DownloadRowView rowViewAt(int row) const { return rowView(row, LaneWidth::measured, nullptr); }
  // The row's value; `ignored` leaves the lane's width at the default (heights do not depend on
  // it). `lane` receives the lane inputs asked for the width.
  enum class LaneWidth { measured, ignored };
  DownloadRowView rowView(int row, LaneWidth width, std::optional<DownloadLaneInputs>* lane) const;
  // The card's state for a painted option.
  DownloadItemCardState cardState(const QStyleOptionViewItem& option) const;

 private:
  // The width a grid cell's card is laid out at before it is scaled into the cell.
  static constexpr double kGridCardWidth = 760;

  DownloadsListModel* model_;
  const DownloadsListPaintInputs& inputs_;
};

class DownloadsListDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  DownloadsListDelegate(DownloadsListModel* model, controls::DownloadRowImages* images, QObject* parent = nullptr);
  ~DownloadsListDelegate() override;
  Q_DISABLE_COPY_MOVE(DownloadsListDelegate)

  // What the rows are drawn with; the view repaints after a change.
  DownloadsListPaintInputs& inputs() { return inputs_; }
  const DownloadsListPaintInputs& inputs() const { return inputs_; }
  // The rows as they are drawn now.
  const DownloadsListRows& rows() const { return rows_; }

  // The pointer at `position` in `view`'s viewport (none: it left); repaints what changed.
  void hoverLane(QAbstractItemView* view, std::optional<QPoint> position);
  // The row whose lane the pointer is over, and the lane's painted state.
  int laneStateRow() const { return laneRow_; }
  const DownloadLaneState& laneState() const { return lane_; }

  // What the view's paint in progress (or its last) drew.
  DownloadsListPaintedFrame& frame() { return frame_; }

  // A row's size as the view's layout measured it: the rectangle it was asked for and the height.
  struct MeasuredRow {
    QRect rect;
    int height = -1;
  };
  // While set, every size given is noted here by row (rows past its end are not).
  void setMeasuredRows(QList<MeasuredRow>* rows) { measured_ = rows; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  // A click landed on a part of a row (thumbnail, selection target, stall buttons, action lane).
  void partActivated(const QModelIndex& index, DownloadItemCardPart part);
  // A button of a row's action lane was clicked; `rect` is the button in the view's viewport.
  void laneButtonActivated(const QModelIndex& index, DownloadLaneButton button, const QRectF& rect);
  // A click on a group row's part; `rect` is the part in the viewport.
  void groupPartActivated(const QModelIndex& index, DownloadGroupedCardPart part, const QRectF& rect);
  // A click on a grid card's part; `rect` is the part in the viewport.
  void gridPartActivated(const QModelIndex& index, DownloadGridPart part, const QRectF& rect);
  // A click on a part of an execution's list row; `rect` is the part in the viewport.
  void executionPartActivated(const QModelIndex& index, DownloadExecutionRowPart part, const QRectF& rect);
  // A double click on a grid card.
  void gridCardDoubleClicked(const QModelIndex& index);
  // The cancel button of a provisional entry was clicked.
  void provisionalCancelled(const QModelIndex& index);

 private:
  void paintRowFrame(QPainter& painter, const QRect& rect, int row) const;
  QSize measure(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  DownloadsListModel* model_;
  controls::DownloadRowImages* images_;
  DownloadsListPaintInputs inputs_;
  DownloadsListRows rows_{model_, inputs_};
  int laneRow_ = -1;
  DownloadLaneState lane_;
  QList<MeasuredRow>* measured_ = nullptr;
  DownloadGroupedCardPress groupPress_;
  // The execution row button the mouse holds down.
  struct ExecutionPress {
    int row = -1;
    DownloadExecutionRowPart part = DownloadExecutionRowPart::none;
    QRect rect;
  } executionPress_;
  mutable DownloadsListPaintedFrame frame_;
};

}  // namespace app::download_views
