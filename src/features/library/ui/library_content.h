#pragma once

// The library contents below the toolbar: the folders of the node shown and one page of media,
// as a table or as a grid over one model, with the search status line, the empty, loading and
// error states and the footer with paging. A new page or a changed row reaches the views as row
// changes, never as a reset, so focus and the current row stay.

#include "features/library/public/domain/library_collection.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <variant>

class QAbstractItemView;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace app::library {

class LibraryScreenState;
class LibraryThumbnailLoader;

class LibraryContentModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { nameColumn, typeColumn, sizeColumn, locationColumn, modifiedColumn, actionsColumn, columnCount_ };
  // `thumbnailKeyRole`: the key of a file's thumbnail on the name column, for tests and identity.
  enum Role { idRole = Qt::UserRole + 1, isFolderRole, selectedRole, missingRole, thumbnailRole, metaRole, thumbnailKeyRole, draggingRole };
  using Row = std::variant<LibraryCollection, LibraryMediaItem>;

  explicit LibraryContentModel(QObject* parent = nullptr);
  ~LibraryContentModel() override;

  // Applies the rows as changes: rows kept in place are updated, the rest inserted or removed.
  void setRows(QList<Row> rows, const QHash<QString, qint64>& directCounts);
  void setSelection(const QSet<QString>& itemIds, const QString& folderId);
  void setShowLocation(bool show);
  // The rows of a running drag, shown faded in place.
  void setDraggingIds(const QSet<QString>& ids);
  void recheckFiles();
  const Row* rowAt(int row) const;
  int rowOfId(const QString& id) const;
  int resetsSeen() const { return resets_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 private:
  static QString idOf(const Row& row);
  void checkFiles();

  QList<Row> rows_;
  QHash<QString, qint64> counts_;
  QSet<QString> selected_;
  QString selectedFolder_;
  QSet<QString> missing_;
  QSet<QString> dragging_;
  bool showLocation_ = false;
  int resets_ = 0;
  quint64 generation_ = 0;
  LibraryThumbnailLoader* thumbnails_ = nullptr;
};

// The chip under the pointer while files are dragged: a move icon and "libraryExplorer.moveFiles".
QPixmap libraryDragFeedback(qint64 count, const QFont& font, qreal devicePixelRatio);

// The pages the contents switch between, with the search status line above them.
struct LibraryContentPages {
  QStackedWidget* stack = nullptr;
  QLabel* status = nullptr;
  QLabel* loading = nullptr;
  QLabel* error = nullptr;
  QWidget* empty = nullptr;
  QLabel* emptyText = nullptr;
  QPushButton* emptyAdd = nullptr;
  QPushButton* emptyClear = nullptr;
  // The table and the grid.
  QStackedWidget* views = nullptr;
};

// The footer: the counts and the paging.
struct LibraryContentFooter {
  QLabel* count = nullptr;
  QLabel* selectedCount = nullptr;
  QLabel* pageText = nullptr;
  QToolButton* previous = nullptr;
  QToolButton* next = nullptr;
};

// The media row a left press went down on, until it moves far enough to drag or is released.
struct LibraryRowPress {
  QPersistentModelIndex index;
  QPoint at;
};

class LibraryContent final : public QWidget {
  Q_OBJECT

 public:
  LibraryContent(LibraryScreenState& state, QWidget* parent = nullptr);
  void sync(bool compact, bool inlineInspectorFits);
  void retranslate();
  QTableView* table() const { return table_; }
  QListView* grid() const { return grid_; }
  LibraryContentModel* model() const { return model_; }
  // The page that shows: "loading", "error", "empty" or "list".
  QString shownState() const;
  QLabel* countText() const { return footer_.count; }
  QLabel* pageText() const { return footer_.pageText; }
  QToolButton* previousPage() const { return footer_.previous; }
  QToolButton* nextPage() const { return footer_.next; }

 Q_SIGNALS:
  // The file's compact inspector sheet is wanted.
  void compactInspectorRequested(const app::library::LibraryMediaItem& item);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void activate(const QModelIndex& index, bool showDetails, Qt::KeyboardModifiers modifiers);
  void open(const QModelIndex& index);
  void showMenu(const QModelIndex& index, const QPoint& globalPosition);
  // A drag of the pressed media row (with the selection when the row is selected); the views
  // select nothing themselves, so they would never start one.
  void startRowDrag(QAbstractItemView* view, const QModelIndex& index);

  LibraryScreenState& state_;
  LibraryContentModel* model_ = nullptr;
  LibraryContentPages pages_;
  QTableView* table_ = nullptr;
  QListView* grid_ = nullptr;
  LibraryContentFooter footer_;
  bool compact_ = false;
  bool inlineFits_ = true;
  bool loggedFailure_ = false;
  bool forwarding_ = false;
  LibraryRowPress press_;
  QSize tile_{240, 154};
};

}  // namespace app::library
