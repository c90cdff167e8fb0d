#pragma once

// What the playlist workspace shows: the overview of the user's playlists as a table or as cards
// with its pager, and the detail of one playlist with its header, filter, item rows (drag handles,
// checkboxes, play and menu), selection bar and load-more footer. The views hold only their text
// fields; every action goes to the workspace through the callbacks.

#include "features/library/ui/playlist_controllers.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace app::library {

// "01:05", "59:59", "1:00:00".
QString playlistDuration(qint64 seconds);
// The item count, the total duration and, when some are unavailable, their count.
QString playlistMetadata(const PlaylistOverviewItem& item);
// "Today, 09:12" (its catalogue text) on today's local date, else the locale's short date.
QString playlistUpdated(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());

// The overview's filter field: 280 wide (210 compact), grown with the text scale by at most 1.5
// times; a scale below 1 keeps the base width.
int playlistSearchFieldWidth(bool compact, double textScale);

// Pictures of the playlists by address, fetched once through the shared image cache.
class PlaylistThumbnails final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Null until loaded (or when it cannot be).
  QImage image(const std::optional<QString>& address);

 Q_SIGNALS:
  void loaded();

 private:
  QHash<QString, QImage> images_;
  QSet<QString> asked_;
};

// The two covers of a playlist, the second one shifted, with the item-count badge.
void paintStackedCover(QPainter& painter, const QRect& box, const QImage& primary, const QImage& secondary,
                       qint64 itemCount, bool rtl);

class PlaylistOverviewModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { idRole = Qt::UserRole + 1, itemRole };
  using QAbstractListModel::QAbstractListModel;
  void setItems(QList<PlaylistOverviewItem> items);
  const QList<PlaylistOverviewItem>& items() const { return items_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<PlaylistOverviewItem> items_;
};

class PlaylistDetailModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { idRole = Qt::UserRole + 1, selectedRole, playableRole };
  using QAbstractListModel::QAbstractListModel;
  void setItems(QList<PlaylistDetailItem> items, QSet<QString> selection);
  const QList<PlaylistDetailItem>& items() const { return items_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  void setReorderAllowed(bool allowed) { reorderAllowed_ = allowed; }

 Q_SIGNALS:
  // The item at `from` dropped so that it ends at index `to`.
  void reorderRequested(int from, int to);

 private:
  QList<PlaylistDetailItem> items_;
  QSet<QString> selection_;
  bool reorderAllowed_ = false;
};

// What either view does with a whole playlist.
struct PlaylistCommands {
  std::function<void(const PlaylistOverviewItem&)> open;
  std::function<void(const PlaylistOverviewItem&)> play;
  std::function<void(const PlaylistOverviewItem&)> rename;
  std::function<void(const PlaylistOverviewItem&)> remove;
  std::function<void()> create;
};

// The overview's search, layout and pages.
struct PlaylistOverviewCallbacks {
  std::function<void(const QString&)> overviewSearch;
  std::function<void(bool)> setGrid;
  std::function<void()> previousPage;
  std::function<void()> nextPage;
  std::function<void()> retryOverview;
};

// The detail page's items: its search, selection, order and loading.
struct PlaylistDetailCallbacks {
  std::function<void()> back;
  std::function<void()> addMedia;
  std::function<void(const QString&)> detailSearch;
  std::function<void(const PlaylistDetailItem&)> toggle;
  std::function<void(const PlaylistDetailItem&)> playItem;
  std::function<void(QList<PlaylistDetailItem>)> removeItems;
  std::function<void(int from, int to)> reorder;
  std::function<void()> clearSelection;
  std::function<void()> loadMore;
  std::function<void()> retryDetail;
};

struct PlaylistViewCallbacks {
  PlaylistCommands playlists;
  PlaylistOverviewCallbacks overview;
  PlaylistDetailCallbacks detail;
};

// The page both views show for an empty or failed read, with its one action.
struct PlaylistMessagePage {
  QWidget* box = nullptr;
  QLabel* text = nullptr;
  QPushButton* button = nullptr;
  std::function<void()> action;
};

// The overview's title row: the filter, the table and grid switches and the new-playlist button.
struct PlaylistOverviewHeader {
  QWidget* row = nullptr;
  QLabel* title = nullptr;
  QLineEdit* search = nullptr;
  QToolButton* listSwitch = nullptr;
  QToolButton* gridSwitch = nullptr;
  QPushButton* create = nullptr;
};

// The overview's stacked body: the busy page, the table with its column header, the grid and the
// message.
struct PlaylistOverviewBody {
  QStackedWidget* stack = nullptr;
  QWidget* tablePage = nullptr;
  QListView* table = nullptr;
  QListView* grid = nullptr;
  QProgressBar* progress = nullptr;
  PlaylistMessagePage message;
};

struct PlaylistOverviewPager {
  QLabel* perPage = nullptr;
  QLabel* page = nullptr;
  QPushButton* previous = nullptr;
  QPushButton* next = nullptr;
};

class PlaylistOverviewView final : public QWidget {
  Q_OBJECT

 public:
  PlaylistOverviewView(PlaylistViewCallbacks callbacks, PlaylistThumbnails* thumbnails, QWidget* parent);
  void show(const PlaylistOverviewState& state, bool grid, bool compact);
  void setTextScale(double scale);
  QLineEdit* searchField() const { return header_.search; }
  QListView* table() const { return body_.table; }
  QListView* grid() const { return body_.grid; }
  QPushButton* newButton() const { return header_.create; }
  QToolButton* listSwitch() const { return header_.listSwitch; }
  QToolButton* gridSwitch() const { return header_.gridSwitch; }
  QPushButton* previousButton() const { return pager_.previous; }
  QPushButton* nextButton() const { return pager_.next; }
  QLabel* pageLabel() const { return pager_.page; }
  QLabel* messageLabel() const { return body_.message.text; }
  QPushButton* messageButton() const { return body_.message.button; }
  PlaylistOverviewModel* model() const { return model_; }
  // "table", "grid", "progress" or "message".
  QString shownBody() const;
  void showRowMenu(const PlaylistOverviewItem& item, const QPoint& globalPosition);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();

  PlaylistViewCallbacks callbacks_;
  PlaylistThumbnails* thumbnails_;
  PlaylistOverviewState state_;
  bool grid_flag_ = false;
  double textScale_ = 1.0;
  PlaylistOverviewHeader header_;
  PlaylistOverviewBody body_;
  PlaylistOverviewPager pager_;
  PlaylistOverviewModel* model_ = nullptr;
};

// The detail's header: back, the cover, the title and its counts, play all, add media, the actions
// menu and the filter.
struct PlaylistDetailHeading {
  QPushButton* back = nullptr;
  QWidget* cover = nullptr;
  QLabel* title = nullptr;
  QLabel* metadata = nullptr;
  QPushButton* playAll = nullptr;
  QPushButton* addMedia = nullptr;
  QToolButton* actions = nullptr;
  QLineEdit* search = nullptr;
};

struct PlaylistDetailBody {
  QStackedWidget* stack = nullptr;
  QListView* list = nullptr;
  QProgressBar* progress = nullptr;
  PlaylistMessagePage message;
};

struct PlaylistSelectionBar {
  QWidget* bar = nullptr;
  QLabel* text = nullptr;
  QPushButton* remove = nullptr;
  QToolButton* clear = nullptr;
};

// The load-more row under a playlist read in pages.
struct PlaylistDetailFooter {
  QWidget* box = nullptr;
  QLabel* text = nullptr;
  QPushButton* loadMore = nullptr;
};

class PlaylistDetailView final : public QWidget {
  Q_OBJECT

 public:
  PlaylistDetailView(PlaylistOverviewItem playlist, PlaylistViewCallbacks callbacks, PlaylistThumbnails* thumbnails,
                     QWidget* parent);
  void show(const PlaylistOverviewItem& playlist, const PlaylistDetailState& state, const QStringList& selection,
            bool compact);
  QLineEdit* searchField() const { return header_.search; }
  QListView* list() const { return body_.list; }
  QPushButton* backButton() const { return header_.back; }
  QPushButton* playAllButton() const { return header_.playAll; }
  QPushButton* addMediaButton() const { return header_.addMedia; }
  QWidget* selectionBar() const { return selectionBar_.bar; }
  QLabel* selectionLabel() const { return selectionBar_.text; }
  QPushButton* removeSelectedButton() const { return selectionBar_.remove; }
  QWidget* footer() const { return footer_.box; }
  QLabel* footerLabel() const { return footer_.text; }
  QPushButton* loadMoreButton() const { return footer_.loadMore; }
  QLabel* messageLabel() const { return body_.message.text; }
  PlaylistDetailModel* model() const { return model_; }
  bool reorderAllowed() const { return reorderAllowed_; }
  bool reorderBlocked() const { return reorderBlocked_; }
  QString shownBody() const;
  void showItemMenu(const PlaylistDetailItem& item, const QPoint& globalPosition);
  void showActionsMenu(const QPoint& globalPosition);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();

  PlaylistOverviewItem playlist_;
  PlaylistViewCallbacks callbacks_;
  PlaylistThumbnails* thumbnails_;
  PlaylistDetailState state_;
  QStringList selection_;
  bool reorderAllowed_ = false;
  bool reorderBlocked_ = false;
  PlaylistDetailHeading header_;
  PlaylistDetailBody body_;
  PlaylistSelectionBar selectionBar_;
  PlaylistDetailFooter footer_;
  PlaylistDetailModel* model_ = nullptr;
};

}  // namespace app::library
