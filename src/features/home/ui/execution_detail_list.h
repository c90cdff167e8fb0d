#pragma once

// The item list of the execution detail dialog: one painted row per entry of the page (a download
// row of the download list, the card of one TikTok post, or the placeholder of an item without
// downloads), in a list view with one model. Nothing here is a widget per row: the rows are
// painted from the entries and the live selection, and a change of one row repaints that row.

#include "features/download_views/public/list/download_action_lane.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/public/list/download_item_card.h"
#include "features/home/domain/execution_detail_rules.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <optional>

namespace app::controls {
class DownloadRowImages;
}

namespace app::home {

// What the rows read at paint time beside their entries.
struct ExecutionDetailRowState {
  ExecutionDetailSelection selection;
  QSet<QString> deletingItemIds;
  bool waitingForLocation = false;
};

class ExecutionDetailListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // A new page resets the rows; the same entries again only repaints those whose content changed.
  void setEntries(QList<executions::PlaylistExecutionItem> items, QList<ExecutionDetailEntry> entries);
  void setRowState(ExecutionDetailRowState state);

  const QList<executions::PlaylistExecutionItem>& items() const { return items_; }
  const QList<ExecutionDetailEntry>& entries() const { return entries_; }
  const ExecutionDetailEntry& entryAt(int row) const { return entries_[row]; }
  const executions::PlaylistExecutionItem& itemAt(int row) const { return items_[entries_[row].item]; }
  const ExecutionDetailRowState& rowState() const { return state_; }
  // Whether the placeholder at `row` shows its check box.
  bool placeholderSelectable(int row) const;
  bool placeholderRetries(int row) const;
  // The element key of the row ("execution-download-7", "execution-tiktok-post-K", ...).
  QString rowKey(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QList<executions::PlaylistExecutionItem> items_;
  QList<ExecutionDetailEntry> entries_;
  ExecutionDetailRowState state_;
};

// The parts of a placeholder row.
struct ExecutionPlaceholderLayout {
  QRectF card;
  std::optional<QRectF> check;
  QRectF thumbnail;
  QRectF title;
  QRectF author;
  std::optional<QRectF> spinner;
  QRectF status;
  std::optional<QRectF> retry;
};

class ExecutionDetailListDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  ExecutionDetailListDelegate(ExecutionDetailListModel* model, controls::DownloadRowImages* images,
                              QObject* parent = nullptr);

  void setLook(const download_views::DownloadListTheme& look) { look_ = look; }
  const download_views::DownloadListTheme& look() const { return look_; }
  using RowInputsSource = std::function<download_views::DownloadRowInputs(const downloads::DownloadEntity&)>;
  using LaneInputsSource = std::function<std::optional<download_views::DownloadLaneInputs>(const downloads::DownloadEntity&)>;
  void setRowInputs(RowInputsSource source) { rowInputs_ = std::move(source); }
  void setLaneInputs(LaneInputsSource source) { laneInputs_ = std::move(source); }
  void setDirection(Qt::LayoutDirection direction) { direction_ = direction; }

  ExecutionPlaceholderLayout placeholderLayout(int row, const QRectF& rect) const;
  download_views::DownloadRowView rowView(int row) const;
  download_views::DownloadItemCardState cardState(const QStyleOptionViewItem& option) const;
  download_views::DownloadItemCardStyle cardStyle() const;
  // The row's own download card's layout and lane; none for other rows.
  std::optional<download_views::DownloadItemCardLayout> cardLayout(int row, const QStyleOptionViewItem& option) const;
  std::optional<download_views::DownloadLaneLayout> laneLayout(int row, const QRectF& lane) const;
  std::optional<download_views::DownloadLaneInputs> laneInputs(int row) const;
  // A post row's group (pointing into `storage`).
  download_views::GroupedItem postGroup(int row, QList<downloads::DownloadEntity>& storage) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintPlaceholder(QPainter& painter, const QStyleOptionViewItem& option, int row) const;

  ExecutionDetailListModel* model_;
  controls::DownloadRowImages* images_;
  download_views::DownloadListTheme look_ = download_views::DownloadListTheme::current();
  Qt::LayoutDirection direction_ = Qt::LeftToRight;
  RowInputsSource rowInputs_;
  LaneInputsSource laneInputs_;
};

class ExecutionDetailListView final : public QListView {
  Q_OBJECT

 public:
  ExecutionDetailListView(controls::DownloadRowImages* images, QWidget* parent = nullptr);

  ExecutionDetailListModel& rows() const { return *model_; }
  ExecutionDetailListDelegate& painter() const { return *delegate_; }
  // Presses the part of the row as a click would (also the keyboard's way to them).
  void activate(int row, bool retry);

 Q_SIGNALS:
  // A placeholder's check box.
  void itemToggled(int item, bool checked);
  // A download row's selection target.
  void downloadToggled(qint64 downloadId);
  void retryRequested(int item);
  void postOpened(const QString& key);
  void laneButtonPressed(int row, download_views::DownloadLaneButton button, const QRectF& rect);
  // The menu key or a secondary click on a download row; `global` where the menu opens.
  void menuRequested(int row, QPoint global);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The rows follow the application's theme and direction.
  void followAppearance();
  void clickAt(const QPoint& point);
  QStyleOptionViewItem optionFor(const QModelIndex& index) const;

  ExecutionDetailListModel* model_;
  ExecutionDetailListDelegate* delegate_;
  bool appearanceSet_ = false;
};

}  // namespace app::home
