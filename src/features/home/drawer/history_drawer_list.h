#pragma once

// The drawer's list of history entries: a model over the visible entries, a delegate that paints
// each row (selection box, thumbnail or the kind's placeholder, title, link, options and download
// buttons) and a list view that turns presses, keys and a horizontal drag into the row's intents.
// No widget per row, so ten thousand entries cost what the rows in view cost.

#include "features/downloads/public/data/cache/cache_entry.h"
#include "features/home/drawer/history_drawer_rules.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QRect>
#include <QtGui/QIcon>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>

namespace app::controls {
class DownloadRowImages;
}

namespace app::home {

class ClipboardHistoryModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { UrlRole = Qt::UserRole + 1, TitleRole, ThumbnailRole, KindRole };

  explicit ClipboardHistoryModel(QObject* parent = nullptr);

  // The same links in the same order change rows in place; anything else resets.
  void setEntries(const QList<downloads::CacheEntry>& entries);
  const downloads::CacheEntry& entry(int row) const { return entries_.at(row); }
  ClipboardEntryKind kind(int row) const { return kinds_.at(row); }
  int rowOf(const QString& url) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QList<downloads::CacheEntry> entries_;
  QList<ClipboardEntryKind> kinds_;
};

// The drawer's own line icons, on a 24 x 24 grid like the shell's.
enum class DrawerGlyph { radar, account, trash, download, tune, close, clearAll, videoCamera, playlist };
void paintDrawerGlyph(QPainter& painter, DrawerGlyph glyph, const QRectF& box, const QColor& colour);
QIcon drawerGlyphIcon(DrawerGlyph glyph, const QColor& colour, int size, qreal ratio);

// One line for painting: line breaks, tabs and other control characters become spaces.
QString singleLineText(const QString& text);
// The row's title: the trimmed title, or the link when that is blank.
QString historyRowTitle(const downloads::CacheEntry& entry);

// Where the parts of a row go, for painting and for hit tests (mirrored right to left).
struct HistoryRowLayout {
  QRect check;
  QRect thumbnail;
  QRect title;
  QRect link;
  QRect options;
  QRect download;

  static constexpr int kThumbWidth = 76;
  static constexpr int kThumbHeight = 48;
  static constexpr int kButtonHeight = 34;
  // Both buttons on the line of the text when the row is at least this wide, else below it.
  static constexpr int kOneLineWidth = 640;

  static int rowHeight(int width);
  static HistoryRowLayout forRow(const QRect& row, Qt::LayoutDirection direction, const QFontMetrics& buttonFont);
};

enum class HistoryRowPart { none, row, check, options, download };

class ClipboardHistoryDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  ClipboardHistoryDelegate(ClipboardHistoryModel* model, const HistoryDrawerSelection* selection,
                           controls::DownloadRowImages* images, QObject* parent = nullptr);

  // The drag offset of one row while it is swiped (0: none).
  void setSwipe(int row, int offset) {
    swipeRow_ = row;
    swipeOffset_ = offset;
  }
  // The part of the current row that the keyboard is on, drawn with a focus ring.
  void setFocusPart(HistoryRowPart part) { focusPart_ = part; }
  void setHover(int row, HistoryRowPart part) {
    hoverRow_ = row;
    hoverPart_ = part;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintThumbnail(QPainter& painter, const QRect& box, const downloads::CacheEntry& entry, ClipboardEntryKind kind,
                      qreal ratio) const;
  void paintButton(QPainter& painter, const QRect& box, bool filled, bool focused, bool hovered, DrawerGlyph glyph,
                   const QString& text) const;

  ClipboardHistoryModel* model_;
  const HistoryDrawerSelection* selection_;
  controls::DownloadRowImages* images_;
  int swipeRow_ = -1;
  int swipeOffset_ = 0;
  HistoryRowPart focusPart_ = HistoryRowPart::row;
  int hoverRow_ = -1;
  HistoryRowPart hoverPart_ = HistoryRowPart::none;
};

struct ClipboardHistoryViewActions {
  std::function<void(int row, bool value)> toggleSelection;
  std::function<void(int row)> tap;
  std::function<void(int row)> options;
  std::function<void(int row)> download;
  // Swiped away (or Delete): the row stays unless the answer is true.
  std::function<void(int row, std::function<void(bool)> done)> dismiss;
};

class ClipboardHistoryView final : public QListView {
  Q_OBJECT

 public:
  ClipboardHistoryView(ClipboardHistoryModel* model, const HistoryDrawerSelection* selection,
                       controls::DownloadRowImages* images, ClipboardHistoryViewActions actions,
                       QWidget* parent = nullptr);

  HistoryRowLayout rowLayout(int row) const;
  HistoryRowPart partAt(const QPoint& point, int* row) const;
  HistoryRowPart focusPart() const { return focusPart_; }
  // The row being swiped and its offset in pixels (negative towards the start).
  int swipeRow() const { return swipeRow_; }
  int swipeOffset() const { return swipeOffset_; }
  // Distance past which a released swipe deletes: 40 % of the row's width.
  int swipeThreshold() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void activate(int row, HistoryRowPart part);
  void dismissRow(int row);
  void setSwipe(int row, int offset);
  void setFocusPart(HistoryRowPart part);

  ClipboardHistoryModel* model_;
  const HistoryDrawerSelection* selection_;
  ClipboardHistoryDelegate* delegate_;
  ClipboardHistoryViewActions actions_;
  HistoryRowPart focusPart_ = HistoryRowPart::row;
  int pressRow_ = -1;
  HistoryRowPart pressPart_ = HistoryRowPart::none;
  QPoint pressPoint_;
  bool swiping_ = false;
  int swipeRow_ = -1;
  int swipeOffset_ = 0;
  // Rows whose deletion is awaited: they stay slid out until the answer.
  QString pendingUrl_;
};

}  // namespace app::home
