/*
 * Shows the library's collections as a tree with a filter field and turns clicks, keys, menu
 * choices and media drops into navigation calls or signals on the shared LibraryScreenState. Data
 * comes back one way, through CollectionsPane::sync(): it builds a LibraryCollectionTree from the
 * state, hands it to the model, keeps it as `shown_` and then applies expansion and the current
 * row. The key and menu handlers read `shown_`, so they do nothing before the first sync. While
 * `syncing_` is set, expansion signals from the view are not taken for user actions. A separate
 * divider widget reports drags and arrow keys as horizontal steps.
 */
#include "features/library/ui/collections_pane.h"

#include "features/library/domain/library_workspace_values.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <vector>

namespace app::library {

namespace {

constexpr int kTreeRowHeight = 38;
// Width of the actions slot at the right of a row. The delegate draws with it and mousePressEvent
// tests against it, so the glyph and its press area stay together.
constexpr int kTreeMenuSlot = 28;

// The dragged media ids; none for a drag from another application (no source in this one), which
// could name any id.
QStringList mediaIdsOf(const QDropEvent* event) {
  if (!event->source()) return {};
  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasFormat(QLatin1String(kLibraryMediaIdsMime))) return {};
  // The payload is UTF-8 with one id per line. Empty parts are dropped, so an empty payload gives
  // an empty list, which the drag handlers refuse.
  return QString::fromUtf8(mime->data(QLatin1String(kLibraryMediaIdsMime))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One row of the tree: icon, label on one line, the muted count and the actions slot.
class NodeTileDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // One height for all rows; the view's setUniformRowHeights(true) depends on it.
    return {QStyledItemDelegate::sizeHint(option, index).width(), kTreeRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto roles = theme::AppColors::roles();
    const bool selected = index.data(CollectionTreeModel::selectedRole).toBool();
    const bool root = index.data(CollectionTreeModel::idRole).toString() == QLatin1String(kLibraryRootNodeId);
    QRect box = option.rect.adjusted(2, 1, -2, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
      QColor tint = QColor::fromRgba(roles.accent);
      tint.setAlphaF(0.12);
      painter->setPen(Qt::NoPen);
      painter->setBrush(tint);
      painter->drawRoundedRect(box, 6, 6);
    }
    if (index.data(CollectionTreeModel::dropHoverRole).toBool()) {
      painter->setPen(QPen(QColor::fromRgba(roles.accent), 1.5));
      painter->setBrush(Qt::NoBrush);
      // The inset is half of the 1.5 pen, so the outline's stroke stays within the box.
      painter->drawRoundedRect(QRectF(box).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    }
    const QColor iconColour = selected ? QColor::fromRgba(roles.accent) : QColor::fromRgba(roles.textMuted);
    const QColor textColour = selected ? QColor::fromRgba(roles.accent) : QColor::fromRgba(roles.text);
    const QRectF icon(box.left() + 4, box.center().y() - 9, 18, 18);
    controls::paintGlyph(*painter, controls::AppGlyph::folder, icon, iconColour);
    // `right` is the edge still free for text and moves left as parts are drawn. With box.right()
    // 300 it starts at 296, the menu slot takes 268 on and leaves 266, and a count 20 wide takes
    // 26 plus a gap of 4, so the label ends at 236. The library root draws neither and keeps 296.
    int right = box.right() - 4;
    if (!root) {
      painter->setPen(QColor::fromRgba(roles.textMuted));
      QFont small = option.font;
      painter->setFont(small);
      const QRect menu(right - kTreeMenuSlot, box.top(), kTreeMenuSlot, box.height());
      painter->drawText(menu, Qt::AlignCenter, QStringLiteral("\u22EF"));
      right = menu.left() - 2;
      const QString count = _compactCount(index.data(CollectionTreeModel::countRole).toLongLong());
      const int width = option.fontMetrics.horizontalAdvance(count) + 6;
      painter->drawText(QRect(right - width, box.top(), width, box.height()), Qt::AlignVCenter | Qt::AlignRight, count);
      right -= width + 4;
    }
    QFont font = option.font;
    // The weight is set before the label is measured, because the elision below must use the same
    // font that is drawn.
    if (selected) font.setWeight(QFont::Medium);
    painter->setFont(font);
    painter->setPen(textColour);
    const QRect text(static_cast<int>(icon.right()) + 8, box.top(), right - static_cast<int>(icon.right()) - 8, box.height());
    const QString label = librarySingleLineText(index.data(Qt::DisplayRole).toString());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeading,
                      QFontMetrics(font).elidedText(label, Qt::ElideRight, text.width()));
    painter->restore();
  }
};

}  // namespace

// ---- model ----

struct CollectionTreeModel::Node {
  QString id;
  QString label;
  Node* parent = nullptr;
  // Place in the parent's `children`, kept so that an index can be made without a search. It stays
  // right because a built tree is never reordered, only replaced.
  int row = 0;
  // Owns the subtree. The nodes are held by pointer so their addresses survive growth of the
  // vector; `byId_`, `parent` and the model indexes all keep raw pointers to them.
  std::vector<std::unique_ptr<Node>> children;
};

CollectionTreeModel::CollectionTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
CollectionTreeModel::~CollectionTreeModel() = default;

// Resets the model only when the shape changed. New counts or a new selection alone are reported
// through dataChanged, so the view keeps its open rows, scroll position and current index.
void CollectionTreeModel::update(const QString& rootLabel, const LibraryCollectionTree& tree,
                                 const QHash<QString, qint64>& counts, const QString& selectedId) {
  // The shape: every shown node with its parent, label and place.
  QStringList shape{rootLabel};
  // Writes "#id", the name, the children and then "^" for each node. A with child B gives #a A #b
  // B ^ ^, while A beside B gives #a A ^ #b B ^, so a move changes the shape even when ids and
  // names stay the same.
  std::function<void(const QString&)> describe = [&](const QString& parent) {
    for (const LibraryCollection& c : tree.childrenOf(parent)) {
      if (shape.contains(QLatin1String("#") + c.id)) continue;
      shape << QLatin1String("#") + c.id << c.name;
      describe(c.id);
      shape << QStringLiteral("^");
    }
  };
  describe(QString());
  if (shape != shape_ || !root_) {
    beginResetModel();
    shape_ = shape;
    // Cleared first, because its raw pointers lead into the tree that the next assignment
    // destroys.
    byId_.clear();
    // The hidden top node, which stands for the invalid QModelIndex. The library root is its only
    // child and so the single top-level row.
    root_ = std::make_unique<Node>();
    auto libraryRoot = std::make_unique<Node>();
    libraryRoot->id = QLatin1String(kLibraryRootNodeId);
    libraryRoot->label = rootLabel;
    libraryRoot->parent = root_.get();
    byId_.insert(libraryRoot->id, libraryRoot.get());
    std::function<void(Node*, const QString&)> build = [&](Node* node, const QString& parent) {
      for (const LibraryCollection& c : tree.childrenOf(parent)) {
        // An id already placed is skipped. That keeps one node per id in `byId_` and ends the
        // recursion if a collection is reached again below itself.
        if (byId_.contains(c.id)) continue;
        auto child = std::make_unique<Node>();
        child->id = c.id;
        child->label = c.name;
        child->parent = node;
        // Read before the push_back, when the size is still the position this child will get.
        child->row = static_cast<int>(node->children.size());
        byId_.insert(c.id, child.get());
        // `child` is empty after the move, but the node stays where it is, so the recursion goes
        // on through the raw pointer.
        Node* raw = child.get();
        node->children.push_back(std::move(child));
        build(raw, c.id);
      }
    };
    build(libraryRoot.get(), QString());
    root_->children.push_back(std::move(libraryRoot));
    // Set inside the reset, so views that read again at endResetModel already get the new values
    // and need no dataChanged.
    counts_ = counts;
    selectedId_ = selectedId;
    endResetModel();
    return;
  }
  const bool countsChanged = counts != counts_;
  const QString oldSelected = selectedId_;
  counts_ = counts;
  selectedId_ = selectedId;
  if (countsChanged) {
    // The counts are compared as a whole, so one changed number refreshes this role on every node.
    for (Node* node : std::as_const(byId_)) {
      const QModelIndex at = indexOfNode(node);
      Q_EMIT dataChanged(at, at, {countRole});
    }
  }
  if (oldSelected != selectedId) {
    // Only the row that lost the selection and the one that gained it are repainted. An empty id,
    // or one the filter hides, has no node and is passed over.
    for (const QString& id : {oldSelected, selectedId}) {
      const QModelIndex at = indexOfId(id);
      if (at.isValid()) Q_EMIT dataChanged(at, at, {selectedRole});
    }
  }
}

void CollectionTreeModel::setDropHover(const QString& id) {
  // Drag moves arrive many times over the same row; only a change of row repaints. An empty id
  // clears the outline.
  if (id == dropHover_) return;
  const QString old = dropHover_;
  dropHover_ = id;
  for (const QString& each : {old, id}) {
    const QModelIndex at = indexOfId(each);
    if (at.isValid()) Q_EMIT dataChanged(at, at, {dropHoverRole});
  }
}

CollectionTreeModel::Node* CollectionTreeModel::nodeAt(const QModelIndex& index) const {
  // An invalid index means the hidden top node. That is null until the first update(), so callers
  // test the result.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex CollectionTreeModel::indexOfNode(const Node* node) const {
  // The hidden node has no index of its own, which is why the library root reports an invalid
  // parent.
  if (!node || node == root_.get()) return {};
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

// An unknown id finds a null node and gives an invalid index, which callers test for.
QModelIndex CollectionTreeModel::indexOfId(const QString& id) const { return indexOfNode(byId_.value(id)); }

QString CollectionTreeModel::idAt(const QModelIndex& index) const {
  const Node* node = index.isValid() ? nodeAt(index) : nullptr;
  return node ? node->id : QString();
}

QModelIndex CollectionTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* node = nodeAt(parent);
  if (!node || column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex CollectionTreeModel::parent(const QModelIndex& child) const {
  const Node* node = child.isValid() ? nodeAt(child) : nullptr;
  return node ? indexOfNode(node->parent) : QModelIndex();
}

int CollectionTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (parent.column() > 0) return 0;
  const Node* node = nodeAt(parent);
  return node ? static_cast<int>(node->children.size()) : 0;
}

int CollectionTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CollectionTreeModel::data(const QModelIndex& index, int role) const {
  const Node* node = index.isValid() ? nodeAt(index) : nullptr;
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
      return node->label;
    // The row elides its label to the space left, so the tooltip carries the whole text.
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      return node->label;
    case idRole:
      return node->id;
    case countRole:
      // A collection without an entry counts as 0.
      return counts_.value(node->id, 0);
    case selectedRole:
      return node->id == selectedId_;
    case dropHoverRole:
      return node->id == dropHover_;
    default:
      return {};
  }
}

// ---- view ----

CollectionsTreeView::CollectionsTreeView(CollectionsPane& pane) : QTreeView(&pane), pane_(pane) {
  setHeaderHidden(true);
  setIndentation(14);
  setUniformRowHeights(true);
  setAcceptDrops(true);
  // The target row is outlined by the delegate through dropHoverRole instead.
  setDropIndicatorShown(false);
  setExpandsOnDoubleClick(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setItemDelegate(new NodeTileDelegate(this));
  setMouseTracking(true);
}

void CollectionsTreeView::keyPressEvent(QKeyEvent* event) {
  // The pane goes first; what it declines, such as keys on the library root, gets the usual tree
  // handling.
  if (pane_.handleKey(currentIndex(), event)) return;
  QTreeView::keyPressEvent(event);
}

void CollectionsTreeView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  const QString id = pane_.model_->idAt(at);
  if (event->button() == Qt::LeftButton && at.isValid() && id != QLatin1String(kLibraryRootNodeId)) {
    const QRect row = visualRect(at);
    // The delegate's slot begins 2 (box inset) + 4 + kTreeMenuSlot left of the row's edge, hence
    // the 6 here: with row.right() 300, presses from x 266 on open the menu. Returning early keeps
    // the press from QTreeView, so the row is not selected.
    if (event->position().x() >= row.right() - kTreeMenuSlot - 6) {
      pane_.showActions(id, viewport()->mapToGlobal(event->position().toPoint()));
      return;
    }
  }
  QTreeView::mousePressEvent(event);
}

void CollectionsTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // A menu asked for by keyboard has no pointer position to go by, so it belongs to the current
  // row and opens at that row's centre.
  const QModelIndex at = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
  const QString id = pane_.model_->idAt(at);
  if (id.isEmpty() || id == QLatin1String(kLibraryRootNodeId)) return;
  const QPoint where = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                   : viewport()->mapToGlobal(visualRect(at).center());
  pane_.showActions(id, where);
}

void CollectionsTreeView::dragEnterEvent(QDragEnterEvent* event) {
  // Only the payload and the pane's state are checked here; whether there is a row to drop on is
  // settled by each move.
  if (!pane_.dropsAllowed() || mediaIdsOf(event).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CollectionsTreeView::dragMoveEvent(QDragMoveEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  const QString id = pane_.model_->idAt(at);
  // Leaving the rows while still inside the view sends no leave event, so the outline and the
  // scheduled expansion are withdrawn here too.
  if (!pane_.dropsAllowed() || id.isEmpty() || mediaIdsOf(event).isEmpty()) {
    pane_.model_->setDropHover(QString());
    pane_.state_.switches().cancelCollectionDragExpand();
    event->ignore();
    return;
  }
  pane_.model_->setDropHover(id);
  pane_.state_.switches().scheduleCollectionDragExpand(id);
  event->acceptProposedAction();
}

void CollectionsTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
  pane_.model_->setDropHover(QString());
  pane_.state_.switches().cancelCollectionDragExpand();
  QTreeView::dragLeaveEvent(event);
}

void CollectionsTreeView::dropEvent(QDropEvent* event) {
  // A drop is not followed by a leave event, so the hover state is cleared here, ahead of the
  // refusal below as well.
  pane_.model_->setDropHover(QString());
  pane_.state_.switches().cancelCollectionDragExpand();
  const QString id = pane_.model_->idAt(indexAt(event->position().toPoint()));
  const QStringList ids = mediaIdsOf(event);
  // Checked again, because the storage can go offline between the last move and the drop.
  if (!pane_.dropsAllowed() || id.isEmpty() || ids.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The library root is no collection, so it is passed on as nullopt.
  Q_EMIT pane_.state_.dropMediaRequested(id == QLatin1String(kLibraryRootNodeId) ? std::nullopt : std::optional<QString>(id),
                                         ids);
}

// ---- pane ----

CollectionsPane::CollectionsPane(LibraryScreenState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("library_collections_pane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  auto* top = new QHBoxLayout();
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("library_folder_search"));
  filter_->setClearButtonEnabled(true);
  filter_->setMinimumHeight(40);
  newFolder_ = new QToolButton(this);
  newFolder_->setObjectName(QStringLiteral("library_tree_new_folder"));
  newFolder_->setText(QStringLiteral("+"));
  newFolder_->setMinimumSize(40, 40);
  top->addWidget(filter_, 1);
  top->addWidget(newFolder_);
  column->addLayout(top);
  tree_ = new CollectionsTreeView(*this);
  tree_->setObjectName(QStringLiteral("library_collection_tree"));
  model_ = new CollectionTreeModel(this);
  tree_->setModel(model_);
  column->addWidget(tree_, 1);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("library_tree_note"));
  note_->setWordWrap(true);
  column->addWidget(note_);
  footnote_ = new QLabel(this);
  footnote_->setWordWrap(true);
  column->addWidget(footnote_);
  new controls::KeyboardFocusRing(tree_);

  connect(filter_, &QLineEdit::textEdited, this,
          [this](const QString& text) { state_.switches().folderFilterChanged(text); });
  // textEdited is silent when code changes the text, as clear() does, so an emptied field is
  // caught here. When sync() itself empties the field, the state's filter is already empty and
  // nothing is reported.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty() && !state_.panes().folderFilterText.isEmpty()) state_.switches().folderFilterChanged(QString());
  });
  // The empty id means no parent collection was named; the menu's "new" sends the same command
  // with the id of its row.
  connect(newFolder_, &QToolButton::clicked, this,
          [this] { Q_EMIT state_.collectionCommandRequested(QStringLiteral("new"), QString()); });
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    const QString id = model_->idAt(index);
    if (id.isEmpty()) return;
    state_.navigation().selectNode(id == QLatin1String(kLibraryRootNodeId)
                                       ? libraryAllFilesSelection()
                                       : std::make_shared<LibraryCollectionSelection>(id),
                                   true);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  });
  // setExpanded() raises the same signals as a user's click. Without this test, each expansion
  // applied by sync() would be sent to the state as a toggle and flip it.
  const auto toggled = [this](const QModelIndex& index) {
    if (!syncing_) state_.switches().toggleCollectionExpanded(model_->idAt(index));
  };
  connect(tree_, &QTreeView::expanded, this, toggled);
  connect(tree_, &QTreeView::collapsed, this, toggled);
  retranslate();
  sync();
}

CollectionsPane::~CollectionsPane() = default;

QTreeView* CollectionsPane::tree() const { return tree_; }

void CollectionsPane::retranslate() {
  newFolder_->setToolTip(_lx("newFolder"));
  newFolder_->setAccessibleName(_lx("newFolder"));
  filter_->setToolTip(_lx("searchFolders"));
  filter_->setAccessibleName(_lx("searchFolders"));
  footnote_->setText(_lx("maximumEightLevels"));
  tree_->setAccessibleName(_lx("folders"));
  // The root label, the note and the placeholder also depend on the language, and sync() sets
  // them.
  sync();
}

void CollectionsPane::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

bool CollectionsPane::dropsAllowed() const {
  // Without providers the storage counts as online.
  return isEnabled() && !(state_.providers() && state_.providers()->viewState().storageOffline);
}

void CollectionsPane::sync() {
  // A call made while the model and view are being updated is dropped rather than nested.
  if (syncing_) return;
  const QList<LibraryCollection> collections = state_.collections();
  const LibraryNodeSelectionPtr selection = state_.selection();
  auto tree = std::make_unique<LibraryCollectionTree>(
      buildLibraryCollectionTree(collections, state_.panes().folderFilterText, state_.panes().expandedIds, *selection));
  QString selectedId;
  // A collection selects its own row and the all-files node selects the library root. Any other
  // selection leaves the id empty, so no row is tinted.
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(selection.get()))
    selectedId = chosen->collectionId;
  else if (const auto* system = dynamic_cast<const LibrarySystemSelection*>(selection.get());
           system && system->node == LibrarySystemNode::allFiles)
    selectedId = QLatin1String(kLibraryRootNodeId);
  const QHash<QString, qint64> counts =
      state_.providers() ? state_.providers()->listing().collectionCounts() : QHash<QString, qint64>();
  const QString rootLabel = _libraryRootLabel(state_.providers() ? state_.providers()->libraryRoot() : QString());
  syncing_ = true;
  model_->update(rootLabel, *tree, counts, selectedId);
  // syncExpansion() reads `shown_` and looks up indexes in the model, so both must be new before
  // it runs.
  shown_ = std::move(tree);
  syncExpansion();
  const QModelIndex current = model_->indexOfId(selectedId);
  // A model reset loses the current index; this restores it. An unchanged one is left alone.
  if (current.isValid() && tree_->currentIndex() != current)
    tree_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
  // Written only when different, since setText() would move the cursor to the end while the user
  // types.
  if (filter_->text() != state_.panes().folderFilterText) filter_->setText(state_.panes().folderFilterText);
  // The note also needs an open root: below a collapsed one, missing rows say nothing about
  // matches.
  const bool noMatches = shown_->matched.isEmpty() && shown_->rootExpanded;
  note_->setVisible(noMatches);
  note_->setText(shown_->query.isEmpty() ? _lx("noFoldersYet") : _lx("noFoldersFound"));
  // The long hint gives way to the short one when it does not fit: in a field 200 wide, 200 - 48 -
  // 16 leaves 136 for it. A width of 0 keeps the long hint.
  filter_->setPlaceholderText(filter_->width() > 0 &&
                                      filter_->fontMetrics().horizontalAdvance(_lx("searchFolders")) > filter_->width() - 48 - 16
                                  ? _tx("common.search")
                                  : _lx("searchFolders"));
}

void CollectionsPane::syncExpansion() {
  const QModelIndex root = model_->indexOfId(QLatin1String(kLibraryRootNodeId));
  tree_->setExpanded(root, shown_->rootExpanded);
  for (const QString& id : shown_->visibleOrder) {
    const QModelIndex at = model_->indexOfId(id);
    // Set on every visible row, open or closed, because a reset makes the view forget which were
    // open.
    if (at.isValid()) tree_->setExpanded(at, shown_->expanded.contains(id));
  }
}

void CollectionsPane::selectAndFocus(const QString& id) {
  state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(id), true);
  const QModelIndex at = model_->indexOfId(id);
  if (at.isValid()) {
    tree_->setCurrentIndex(at);
    tree_->scrollTo(at, QAbstractItemView::PositionAtCenter);
  }
  tree_->setFocus(Qt::OtherFocusReason);
}

bool CollectionsPane::handleKey(const QModelIndex& index, QKeyEvent* event) {
  const QString id = model_->idAt(index);
  // Returning false hands the key to QTreeView, as for the library root and for auto-repeated
  // presses.
  if (id.isEmpty() || id == QLatin1String(kLibraryRootNodeId) || event->isAutoRepeat() || !shown_) return false;
  const QList<LibraryCollection> collections = state_.collections();
  const LibraryCollection* c = nullptr;
  for (const LibraryCollection& each : collections)
    if (each.id == id) c = &each;
  if (!c) return false;
  const QList<LibraryCollection>& children = shown_->childrenOf(id);
  const bool expanded = shown_->expanded.contains(id);
  const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  // Position among the collections of the same parent, and their number.
  const auto [sibling, siblings] = shown_->siblingIndex(*c);
  // Steps through the rows in display order, across levels. A step past either end does nothing,
  // yet the key still counts as handled.
  const auto moveFocus = [&](int step) {
    const qsizetype at = shown_->visibleOrder.indexOf(id);
    const qsizetype to = at + step;
    if (at >= 0 && to >= 0 && to < shown_->visibleOrder.size()) selectAndFocus(shown_->visibleOrder[to]);
  };
  switch (event->key()) {
    case Qt::Key_Menu:
      showActions(id, tree_->viewport()->mapToGlobal(tree_->visualRect(index).center()));
      return true;
    case Qt::Key_F10:
      if (!(event->modifiers() & Qt::ShiftModifier)) return false;
      showActions(id, tree_->viewport()->mapToGlobal(tree_->visualRect(index).center()));
      return true;
    case Qt::Key_Right:
      // A closed row opens, an open one passes on to its first child, and a row without children
      // leaves the key to the view.
      if (children.isEmpty()) return false;
      if (!expanded)
        state_.switches().toggleCollectionExpanded(id);
      else selectAndFocus(children.first().id);
      return true;
    case Qt::Key_Left:
      // An open row closes; otherwise the selection goes to the parent. A closed top-level row
      // uses up the key without effect.
      if (expanded && !children.isEmpty())
        state_.switches().toggleCollectionExpanded(id);
      else if (c->parentId) selectAndFocus(*c->parentId);
      return true;
    case Qt::Key_Up:
      // With Ctrl or Meta the collection itself moves among its siblings. At the end of the list
      // the key falls back to a plain step: the last of three has sibling 2, and 2 < 2 fails for
      // Down.
      if (modifier && sibling > 0) Q_EMIT state_.collectionCommandRequested(QStringLiteral("up"), id);
      else moveFocus(-1);
      return true;
    case Qt::Key_Down:
      if (modifier && sibling >= 0 && sibling < siblings - 1)
        Q_EMIT state_.collectionCommandRequested(QStringLiteral("down"), id);
      else moveFocus(1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(id), true);
      return true;
    case Qt::Key_F2:
      Q_EMIT state_.collectionCommandRequested(QStringLiteral("rename"), id);
      return true;
    case Qt::Key_Delete:
      Q_EMIT state_.collectionCommandRequested(QStringLiteral("delete"), id);
      return true;
    default:
      return false;
  }
}

void CollectionsPane::showActions(const QString& collectionId, const QPoint& globalPosition) {
  if (!shown_) return;
  LibraryCollection collection;
  for (const LibraryCollection& each : state_.collections())
    if (each.id == collectionId) collection = each;
  const auto [sibling, siblings] = shown_->siblingIndex(collection);
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("library_collection_menu"));
  // `value` travels as the action's data into runAction(), which handles "open" itself and emits
  // the others unchanged as commands, so the receiver of collectionCommandRequested must know the
  // same words.
  const auto entry = [&](const char* value, const QString& text, bool enabled = true) {
    QAction* action = menu.addAction(text);
    action->setData(QString::fromLatin1(value));
    action->setEnabled(enabled);
  };
  entry("open", _lx("open"));
  entry("new", _lx("newFolder"));
  entry("files", _lx("addFiles"));
  entry("explorer", _lx("openFolder"));
  menu.addSeparator();
  entry("rename", _lx("rename"));
  entry("move", _lx("move"));
  // With three siblings, position 0 disables moving up and position 2 disables moving down.
  entry("up", _lx("moveUp"), sibling > 0);
  entry("down", _lx("moveDown"), sibling >= 0 && sibling < siblings - 1);
  entry("playlist", _lx("createPlaylist"));
  menu.addSeparator();
  entry("delete", _tx("common.delete"));
  // exec() runs its own event loop, in which a sync can replace `shown_`; afterwards only the id
  // and the action's string are used. A dismissed menu gives null.
  QAction* chosen = menu.exec(globalPosition);
  if (chosen) runAction(collectionId, chosen->data().toString());
}

void CollectionsPane::runAction(const QString& collectionId, const QString& value) {
  if (value == QLatin1String("open")) {
    state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(collectionId), true);
    return;
  }
  Q_EMIT state_.collectionCommandRequested(value, collectionId);
}

// ---- divider ----

PaneResizeHandle::PaneResizeHandle(QWidget* parent) : QWidget(parent) {
  setFixedWidth(7);
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(_lx("resizePane"));
}

void PaneResizeHandle::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) setAccessibleName(_lx("resizePane"));
  QWidget::changeEvent(event);
}

void PaneResizeHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor line = QColor::fromRgba(theme::AppColors::roles().border);
  // Of the 7 pixels only the middle one, at x 3, is painted; the rest just widens the area to
  // grab.
  painter.fillRect(QRect(width() / 2, 0, 1, height()), line);
}

// Global coordinates, because the handle may move along with the pane during the drag and its
// local ones would shift under the pointer.
void PaneResizeHandle::mousePressEvent(QMouseEvent* event) { lastX_ = event->globalPosition().x(); }

void PaneResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!lastX_) return;
  const double x = event->globalPosition().x();
  // The step since the last event, not the distance from the press: 500, 504, 501 gives 4 and then
  // -3, so receivers add the values up.
  const double dx = x - *lastX_;
  lastX_ = x;
  if (dx != 0) Q_EMIT resized(dx);
}

void PaneResizeHandle::mouseReleaseEvent(QMouseEvent*) {
  // Only a drag that began with a press here reports its end.
  if (!lastX_) return;
  lastX_.reset();
  Q_EMIT finished();
}

void PaneResizeHandle::keyPressEvent(QKeyEvent* event) {
  // The arrow keys use the same sign as dragging: positive to the right.
  if (event->key() == Qt::Key_Right) Q_EMIT resized(16);
  else if (event->key() == Qt::Key_Left) Q_EMIT resized(-16);
  else QWidget::keyPressEvent(event);
}

}  // namespace app::library
