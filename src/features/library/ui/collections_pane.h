#pragma once

// The folder tree at the start of the library workspace: the Library Root node and the collections
// below it with their recursive counts, the folder filter, drops of media onto folders and the
// keyboard. It keeps no state of its own: it shows the workspace state and sends it intents.

#include <QtCore/QAbstractItemModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QToolButton;
class QLabel;

namespace app::library {

class LibraryScreenState;
struct LibraryCollection;
struct LibraryCollectionTree;

// The MIME type of a drag of library media: the ids, one per line.
inline constexpr char kLibraryMediaIdsMime[] = "application/x-pelmor-library-media-ids";

class CollectionTreeModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role { idRole = Qt::UserRole + 1, countRole, selectedRole, dropHoverRole, depthRole };

  explicit CollectionTreeModel(QObject* parent = nullptr);
  ~CollectionTreeModel() override;

  // Rebuilds the rows only when the shown tree changed; counts, the root label and the selected
  // node change in place.
  void update(const QString& rootLabel, const LibraryCollectionTree& tree, const QHash<QString, qint64>& counts,
              const QString& selectedId);
  void setDropHover(const QString& id);
  QModelIndex indexOfId(const QString& id) const;
  QString idAt(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Node;
  Node* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOfNode(const Node* node) const;

  std::unique_ptr<Node> root_;
  QHash<QString, Node*> byId_;
  QStringList shape_;
  QHash<QString, qint64> counts_;
  QString selectedId_;
  QString dropHover_;
};

class CollectionsPane;

class CollectionsTreeView final : public QTreeView {
  Q_OBJECT

 public:
  explicit CollectionsTreeView(CollectionsPane& pane);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CollectionsPane& pane_;
};

class CollectionsPane final : public QWidget {
  Q_OBJECT

 public:
  CollectionsPane(LibraryScreenState& state, QWidget* parent = nullptr);
  ~CollectionsPane() override;

  // Shows the state again.
  void sync();
  void retranslate();
  QTreeView* tree() const;
  CollectionTreeModel* model() const { return model_; }
  // The action menu of a collection at a global position.
  void showActions(const QString& collectionId, const QPoint& globalPosition);
  // Runs a menu entry's value for the collection.
  void runAction(const QString& collectionId, const QString& value);
  // The keyboard on a focused row; false when the key is not the pane's.
  bool handleKey(const QModelIndex& index, QKeyEvent* event);
  bool dropsAllowed() const;
  void selectAndFocus(const QString& id);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  friend class CollectionsTreeView;
  void syncExpansion();

  LibraryScreenState& state_;
  QLineEdit* filter_ = nullptr;
  QToolButton* newFolder_ = nullptr;
  CollectionsTreeView* tree_ = nullptr;
  CollectionTreeModel* model_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* footnote_ = nullptr;
  std::unique_ptr<LibraryCollectionTree> shown_;
  bool syncing_ = false;
};

// The divider beside the tree and the inspector: reports horizontal drags and their end; for
// assistive tools it answers increase and decrease by 16.
class PaneResizeHandle final : public QWidget {
  Q_OBJECT

 public:
  explicit PaneResizeHandle(QWidget* parent = nullptr);

 Q_SIGNALS:
  void resized(double dx);
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::optional<double> lastX_;
};

}  // namespace app::library
