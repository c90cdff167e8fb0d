#pragma once

// The download manager's overview of playlists: one painted card per playlist library item (a
// stacked cover, the title, the kind and last change, a one-line progress status and a play
// button) in a grid of one to three columns. No widget per card: a model over the items, a
// delegate that paints them and a small item view that lays them out and takes the keyboard.
// What opening and playing do is the owner's: the view only calls its two callbacks.

#include "features/download_views/history/playlist_queue_seed.h"
#include "features/download_views/list/download_display.h"
#include "features/downloads/public/queue/playlist_library.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

namespace app::controls {
class DownloadRowImages;
}

namespace app::download_views::history {

// Lower-cased, with the dot: the video and audio files a play button can start.
bool isPlayableMediaFile(const QString& filename);

// What a card says about its item, computed afresh for every card.
struct PlaylistStats {
  int completed = 0;
  int active = 0;
  int failed = 0;
  int playable = 0;
  // The medium date of the item's last change; empty for an item without downloads.
  QString updateLabel;

  bool operator==(const PlaylistStats&) const = default;

  static PlaylistStats from(const downloads::PlaylistLibraryItem& item);
  // The one-line progress status: empty, active progress, failures, all done, or "done/total".
  static QString statusLabel(const downloads::PlaylistLibraryItem& item);
  // Failures with nothing running are drawn in the error colour.
  static bool statusIsError(const downloads::PlaylistLibraryItem& item);
};

// The kind's label, then "  ·  " and the update label when there is one.
QString playlistCardSubtitle(const downloads::PlaylistLibraryItem& item);
// The card's accessible name: the title, ", " and its download count.
QString playlistCardAccessibleName(const downloads::PlaylistLibraryItem& item);
// The accent of a card: the theme's for the user's own playlists, a fixed blue for the others.
QColor playlistCardAccent(const downloads::PlaylistLibraryItem& item, const DownloadListTheme& look);
// Up to two pictures for the stacked cover (front first): the preferred thumbnails of the first
// downloads that have one, each with the remote thumbnail as its fallback.
struct PlaylistCoverPicture {
  QString source;
  QString fallback;
  bool operator==(const PlaylistCoverPicture&) const = default;
};
QList<PlaylistCoverPicture> playlistCoverPictures(const downloads::PlaylistLibraryItem& item);

// What the play button queues: the item's first playable download, with its neighbours from the
// playlist library (this item first) or else from its source-execution group; the item's own
// playable downloads when neither gives a queue, so the button always plays what it offers. Empty
// when the item has nothing playable.
PlaylistQueueSeed playlistPlaySeed(const downloads::PlaylistLibraryItem& item, const QList<downloads::PlaylistLibraryItem>& library,
                                   const QList<downloads::DownloadEntity>& allDownloads);

// Where the cards go at an available width.
struct PlaylistLibraryLayout {
  int columns = 1;
  int gap = 8;
  int cardHeight = 124;
  QMargins margins{16, 16, 16, 24};

  bool operator==(const PlaylistLibraryLayout&) const = default;

  // Two columns from 760, three from 1180; the card height follows the text scale (1.0 .. 1.6).
  static PlaylistLibraryLayout forWidth(double availableWidth, double textScale);
  // The card of `index` in content coordinates, for a content area `contentWidth` wide.
  QRect cardRect(int index, int contentWidth) const;
  int contentHeight(int count) const;
};

class PlaylistLibraryModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit PlaylistLibraryModel(QObject* parent = nullptr);

  // The same keys in the same order change rows in place; anything else resets.
  void setItems(const QList<downloads::PlaylistLibraryItem>& items);
  const QList<downloads::PlaylistLibraryItem>& items() const { return items_; }
  const downloads::PlaylistLibraryItem& item(int row) const { return items_.at(row); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QList<downloads::PlaylistLibraryItem> items_;
};

// Paints one card into the rect it is given (mirrored right to left).
class PlaylistLibraryDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  PlaylistLibraryDelegate(PlaylistLibraryModel* model, controls::DownloadRowImages* images, QObject* parent = nullptr);

  void setLook(const DownloadListTheme& look) { look_ = look; }
  const DownloadListTheme& look() const { return look_; }
  void setTextScale(double scale) { textScale_ = scale; }
  // The row whose play button holds the keyboard focus (-1: none) and the one under the pointer.
  void setPlayFocusRow(int row) { playFocusRow_ = row; }
  void setPlayHoverRow(int row) { playHoverRow_ = row; }

  static QRect coverRect(const QRect& card, Qt::LayoutDirection direction);
  static QRect playButtonRect(const QRect& card, Qt::LayoutDirection direction);
  static QRect textRect(const QRect& card, Qt::LayoutDirection direction);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintCover(QPainter& painter, const QRect& cover, const downloads::PlaylistLibraryItem& item, const QColor& accent,
                  Qt::LayoutDirection direction, qreal ratio) const;
  void paintPlayButton(QPainter& painter, const QRect& button, bool enabled, bool focused, bool hovered,
                       const QColor& accent) const;

  PlaylistLibraryModel* model_;
  controls::DownloadRowImages* images_;
  DownloadListTheme look_ = DownloadListTheme::current();
  double textScale_ = 1.0;
  int playFocusRow_ = -1;
  int playHoverRow_ = -1;
};

// What opening and playing a card do: the owner's.
struct PlaylistLibraryCallbacks {
  std::function<void(const downloads::PlaylistLibraryItem&)> open;
  std::function<void(const downloads::PlaylistLibraryItem&)> play;
};

// Where the keyboard focus sits on the current card, and what a press landed on, so that only a
// release on the same part acts.
struct PlaylistCardInput {
  bool playFocused = false;
  int pressedRow = -1;
  bool pressedPlay = false;
};

class PlaylistLibraryView final : public QAbstractItemView {
  Q_OBJECT

 public:
  using Callback = std::function<void(const downloads::PlaylistLibraryItem&)>;

  PlaylistLibraryView(const QList<downloads::PlaylistLibraryItem>& items, Callback onOpen, Callback onPlay,
                      QWidget* parent = nullptr);
  ~PlaylistLibraryView() override;
  Q_DISABLE_COPY_MOVE(PlaylistLibraryView)

  void setItems(const QList<downloads::PlaylistLibraryItem>& items);
  const QList<downloads::PlaylistLibraryItem>& items() const { return model_->items(); }
  // The brand and brightness the cards are drawn in (the application's by default).
  void setLook(const DownloadListTheme& look);
  // The platform text scale; clamped to 1.0 .. 1.6.
  void setTextScale(double scale);

  const PlaylistLibraryLayout& cardLayout() const { return layout_; }
  // The card of `row` and its play button, in viewport coordinates.
  QRect cardRect(int row) const;
  QRect playButtonRect(int row) const;
  // Whether the keyboard focus sits on the current card's play button rather than the card.
  bool playFocused() const { return input_.playFocused; }
  bool canPlay(int row) const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void relayout();
  void setPlayFocused(bool focused);

  PlaylistLibraryModel* model_;
  controls::DownloadRowImages* images_;
  PlaylistLibraryDelegate* delegate_;
  PlaylistLibraryCallbacks callbacks_;
  PlaylistLibraryLayout layout_;
  double textScale_ = 1.0;
  PlaylistCardInput input_;
};

}  // namespace app::download_views::history
