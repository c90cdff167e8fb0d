/*
 * Shows an in-window popover for picking a destination: the library root, one of its collections
 * or a folder on the computer. showLibraryDestinationDialog has the root confirmed, creates the
 * popover and waits for its finished signal. The popover loads the collections, keeps them as a
 * tree, flattens the open part into list rows and sizes itself from their number. The rows hold
 * pointers into that tree, so the model has to be refilled when the tree is replaced. Choices and
 * dismissals go through finish(), which acts once, and load() and createFolder() check after each
 * wait that the popover is still there and open.
 */
#include "features/library/public/ui/library_destination_popover.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/ui/library_destination_layout.h"
#include "features/library/ui/library_title_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QAbstractListModel>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

using core::appLogger;

namespace {

constexpr char kPopoverName[] = "library-destination-popover";
// libraryDestinationListHeight counts 36 per row on its own, so a change here has to be made there
// too, or the list gets a height that doesn't fit its rows.
constexpr int kRowHeight = 36;

QString uiText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

theme::AppSemanticColors roles() { return theme::AppColors::roles(); }

// Uses the brand set in the current appearance and falls back to the running brand when there is
// none.
QColor primaryColour() {
  const theme::Appearance look = theme::Appearance::current();
  return QColor::fromRgb(
      theme::AppColors::colorScheme(look.brightness, look.brand.value_or(theme::AppColors::runningBrand())).primary);
}

// An open or closed folder, drawn in the given colour.
void paintFolder(QPainter& painter, const QRectF& box, const QColor& colour, bool open) {
  // The closed folder is a ready glyph. The open one is drawn below from fractions of the box, so
  // it scales with the icon.
  if (!open) {
    controls::paintGlyph(painter, controls::AppGlyph::folder, box, colour);
    return;
  }
  const qreal w = box.width();
  const qreal h = box.height();
  const QPointF o = box.topLeft();
  QPainterPath back;
  back.moveTo(o + QPointF(0.12 * w, 0.78 * h));
  back.lineTo(o + QPointF(0.12 * w, 0.25 * h));
  back.lineTo(o + QPointF(0.38 * w, 0.25 * h));
  back.lineTo(o + QPointF(0.46 * w, 0.34 * h));
  back.lineTo(o + QPointF(0.80 * w, 0.34 * h));
  back.lineTo(o + QPointF(0.80 * w, 0.45 * h));
  QPainterPath front;
  front.moveTo(o + QPointF(0.12 * w, 0.78 * h));
  front.lineTo(o + QPointF(0.26 * w, 0.45 * h));
  front.lineTo(o + QPointF(0.92 * w, 0.45 * h));
  front.lineTo(o + QPointF(0.78 * w, 0.78 * h));
  front.closeSubpath();
  painter.save();
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(back);
  painter.drawPath(front);
  painter.restore();
}

// A chevron pointing right (collapsed) or down (expanded); mirrored for right-to-left.
void paintChevron(QPainter& painter, const QRectF& box, const QColor& colour, bool expanded, bool rtl) {
  const QPointF c = box.center();
  // In a 20-pixel box s is 3.6, so the expanded chevron is 14.4 wide and 7.2 high, and the
  // collapsed one is the same shape turned on its side.
  const qreal s = box.width() * 0.18;
  QPolygonF line;
  if (expanded) {
    line << c + QPointF(-2 * s, -s) << c + QPointF(0, s) << c + QPointF(2 * s, -s);
  } else {
    // Only the collapsed chevron has a direction, so only its x offsets change sign for right to
    // left.
    const qreal d = rtl ? -1 : 1;
    line << c + QPointF(-s * d, -2 * s) << c + QPointF(s * d, 0) << c + QPointF(-s * d, 2 * s);
  }
  painter.save();
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(line);
  painter.restore();
}

void paintPlusFolder(QPainter& painter, const QRectF& box, const QColor& colour) {
  controls::paintGlyph(painter, controls::AppGlyph::folder, box, colour);
  painter.save();
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
  // The plus sits a little below the centre, inside the folder's body: in a 20-pixel box it moves
  // down 1.2 and its arms are 2.8 long.
  const QPointF c = box.center() + QPointF(0, box.height() * 0.06);
  const qreal r = box.width() * 0.14;
  painter.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
  painter.drawLine(c - QPointF(0, r), c + QPointF(0, r));
  painter.restore();
}

// The popover reads the same roles back for its key and mouse handling, so what is drawn as
// expandable is also what can be toggled.
enum DestinationRole { depthRole = Qt::UserRole + 1, rootRole, togglesRole, expandedRole, selectedRole };

// A row borrows its node from the popover's tree and doesn't own it. The pointer holds until
// tree_.nodes is cleared or replaced, so rows from an older tree must not be read after that.
struct DestinationRow {
  int depth = 0;
  // None: the root row.
  const LibraryCollectionNode* node = nullptr;
};

}  // namespace

// The visible rows: the root row, then the collections depth first while their parents are open.
class LibraryDestinationRowsModel final : public QAbstractListModel {
 public:
  // What the rows need besides their nodes. The labels and flags are copies, but `expanded` points
  // at the popover's live set, so a change to that set shows in data() even before the next reset.
  struct Look {
    QString rootLabel;
    QString rootPath;
    bool rootSelected = false;
    bool rootToggles = false;
    bool rootExpanded = true;
    std::optional<QString> selectedId;
    const QSet<QString>* expanded = nullptr;
  };

  explicit LibraryDestinationRowsModel(QObject* parent) : QAbstractListModel(parent) {}

  // Replaces the rows and the look together, so that a view never sees new rows with an old look.
  // A model reset makes the view drop its current index, which the caller has to set again.
  void reset(QList<DestinationRow> rows, Look look) {
    beginResetModel();
    rows_ = std::move(rows);
    look_ = std::move(look);
    endResetModel();
  }
  const QList<DestinationRow>& rows() const { return rows_; }

  // The list is flat: nesting is told only through depthRole, so a valid parent has no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const DestinationRow& row = rows_.at(index.row());
    const bool root = row.node == nullptr;
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return root ? look_.rootLabel : row.node->collection.name;
      case Qt::ToolTipRole: return root ? look_.rootPath : row.node->collection.name;
      case depthRole: return row.depth;
      case rootRole: return root;
      // A collection can be toggled when it has children. The root can be toggled when the library
      // has any collection, which rebuildRows() works out beforehand.
      case togglesRole: return root ? look_.rootToggles : !row.node->children.isEmpty();
      case expandedRole:
        return root ? look_.rootExpanded : (look_.expanded && look_.expanded->contains(row.node->collection.id));
      case selectedRole: return root ? look_.rootSelected : (look_.selectedId && *look_.selectedId == row.node->collection.id);
      default: return {};
    }
  }

 private:
  QList<DestinationRow> rows_;
  Look look_;
};

namespace {

// The row's parts, left to right before mirroring.
struct RowParts {
  QRect toggle;
  QRect icon;
  QRect label;
  QRect check;
};

// Both the painter and the mouse handling take their rectangles from here, so a click lands on
// what is drawn. The check mark is placed before the label because the label gets the width left
// between icon and check.
RowParts rowParts(const QRect& box, int depth, bool root, Qt::LayoutDirection direction) {
  // The root starts at 8 and each level adds 20: top collections, at depth 0, start at 28, the
  // next level at 48. In a row 400 wide at depth 0 the toggle starts at 28, the icon at 52, the
  // label at 80 with a width of 285, and the check at 373.
  const int start = root ? 8 : depth * 20 + 28;
  RowParts parts;
  const int mid = box.top() + box.height() / 2;
  parts.toggle = QRect(box.left() + start, mid - 10, 20, 20);
  parts.icon = QRect(parts.toggle.right() + 5, mid - 10, 20, 20);
  parts.check = QRect(box.right() - 8 - 18, mid - 9, 18, 18);
  parts.label = QRect(parts.icon.right() + 9, box.top(), std::max(0, parts.check.left() - 8 - parts.icon.right() - 9),
                      box.height());
  // The parts are laid out for left to right first and mirrored inside the row as the last step,
  // so the sums above needn't know the direction.
  for (QRect* r : {&parts.toggle, &parts.icon, &parts.label, &parts.check}) {
    *r = QStyle::visualRect(direction, box, *r);
  }
  return parts;
}

class DestinationRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const theme::AppSemanticColors colours = roles();
    const QColor primary = primaryColour();
    // The chosen destination comes from the model, not from the view's selection, which is turned
    // off. It is separate from the current row, which only marks where the keyboard is.
    const bool selected = index.data(selectedRole).toBool();
    const bool root = index.data(rootRole).toBool();
    const bool toggles = index.data(togglesRole).toBool();
    const bool expanded = index.data(expandedRole).toBool();
    // The cast relies on this delegate serving a QListView only, as it does in the popover. With
    // another kind of view it would be undefined behaviour.
    const bool current = option.state.testFlag(QStyle::State_HasFocus) ||
                         (option.widget && option.widget->hasFocus() &&
                          static_cast<const QListView*>(option.widget)->currentIndex() == index);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRect box = option.rect.adjusted(4, 1, -4, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
      QColor tint = primary;
      tint.setAlphaF(0.10);
      painter->setPen(Qt::NoPen);
      painter->setBrush(tint);
      painter->drawRoundedRect(box, 8, 8);
    } else if (hovered) {
      QColor hover = QColor::fromRgb(colours.text);
      hover.setAlphaF(0.05);
      painter->setPen(Qt::NoPen);
      painter->setBrush(hover);
      painter->drawRoundedRect(box, 8, 8);
    }
    if (current) {
      painter->setPen(QPen(QColor::fromRgb(colours.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 7, 7);
    }
    const Qt::LayoutDirection direction = option.direction;
    const RowParts parts = rowParts(option.rect, index.data(depthRole).toInt(), root, direction);
    const QColor muted = QColor::fromRgb(colours.textSecondary);
    if (toggles) paintChevron(*painter, parts.toggle, muted, expanded, direction == Qt::RightToLeft);
    // The folder is drawn open only when the row also has something to show. The expanded set can
    // hold a collection without children, since the selected one is put there whatever it
    // contains.
    paintFolder(*painter, parts.icon, selected ? primary : muted, expanded && toggles);
    QFont font = option.font;
    font.setPixelSize(14);
    if (root) font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(QColor::fromRgb(colours.text));
    const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                       parts.label.width());
    // Leading edge: the painter mirrors it for right to left.
    painter->drawText(parts.label, Qt::AlignVCenter | Qt::AlignLeft, text);
    if (selected) controls::paintGlyph(*painter, controls::AppGlyph::check, parts.check, primary);
    painter->restore();
  }
};

// The rounded surface of the popover.
class DestinationSurface final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgb(colours.border), 1));
    painter.setBrush(QColor::fromRgb(colours.surface1));
    // A pen of width 1 is centred on its path, so half a pixel of inset keeps the whole border
    // line inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(roles().border));
  }
};

// A 40-high footer row: icon, label and an optional check mark; a ring while it has the keyboard.
class FooterAction final : public QAbstractButton {
 public:
  enum class Icon { newFolder, openFolder };

  FooterAction(Icon icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
    setFixedHeight(40);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  // The check mark of the current destination, also told to assistive tools as a checked state.
  void setMarked(bool marked) {
    // The order matters: QAbstractButton ignores setChecked(true) while the button isn't
    // checkable. Unmarking makes it a plain button again rather than an unchecked toggle.
    setCheckable(marked);
    setChecked(marked);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect box = rect().adjusted(4, 2, -4, -2);
    if (isEnabled() && underMouse()) {
      QColor hover = QColor::fromRgb(colours.text);
      hover.setAlphaF(0.05);
      painter.setPen(Qt::NoPen);
      painter.setBrush(hover);
      painter.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgb(colours.focus), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 7, 7);
    }
    QColor ink = QColor::fromRgb(colours.text);
    if (!isEnabled()) ink.setAlphaF(0.38);
    const Qt::LayoutDirection direction = layoutDirection();
    const QRect iconBox = QStyle::visualRect(direction, rect(), QRect(16, height() / 2 - 10, 20, 20));
    const QRect checkBox = QStyle::visualRect(direction, rect(), QRect(width() - 12 - 18, height() / 2 - 9, 18, 18));
    // The text starts at 48, after the icon's 16 to 36 and a gap, and leaves 40 at the far end,
    // where the check takes 18 with a margin of 12. In a very narrow row the width stops at 0.
    const QRect textBox = QStyle::visualRect(direction, rect(), QRect(48, 0, std::max(0, width() - 48 - 40), height()));
    if (icon_ == Icon::newFolder) {
      paintPlusFolder(painter, iconBox, ink);
    } else {
      paintFolder(painter, iconBox, ink, true);
    }
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    painter.setFont(f);
    painter.setPen(ink);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(f).elidedText(text(), Qt::ElideRight, textBox.width()));
    if (isChecked()) controls::paintGlyph(painter, controls::AppGlyph::check, checkBox, primaryColour());
  }

 private:
  Icon icon_;
};

class CloseButton final : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(32, 32);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      QColor hover = QColor::fromRgb(colours.text);
      hover.setAlphaF(0.08);
      // Focus adds a ring to the same disc that hovering shows, so the button stays recognisable
      // when reached with the keyboard.
      painter.setPen(hasFocus() ? QPen(QColor::fromRgb(colours.focus), 2) : QPen(Qt::NoPen));
      painter.setBrush(hover);
      painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    painter.setPen(QPen(QColor::fromRgb(colours.textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(rect()).center();
    const qreal r = 5;
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
  }
};

// The root label: the last segment of the cleaned root, or the whole of it when that is empty.
QString rootSegment(const QString& root) {
  // With "/srv/media/" the trailing slash is cleaned away and the label is "media". With "/" the
  // last segment is empty, so the label is "/" itself.
  const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(root));
  const QString last = clean.section(QLatin1Char('/'), -1);
  return last.isEmpty() ? clean : last;
}

// The chain from the top down to `id`, following parents; a missing parent or a repeat ends it.
QList<QString> ancestorChain(const QString& id, const QHash<QString, LibraryCollection>& byId) {
  QList<QString> chain;
  QSet<QString> seen;
  std::optional<QString> at = id;
  // The `seen` set stops a loop in the data: if A has parent B and B has parent A, starting at A
  // gives B, A and ends. An unknown `id` gives an empty chain.
  while (at && byId.contains(*at) && !seen.contains(*at)) {
    seen.insert(*at);
    chain.prepend(*at);
    at = byId.value(*at).parentId;
  }
  return chain;
}

// Appends a pointer to each node, so `nodes` must outlive the rows. The children of a closed
// collection are skipped even if some of them are in `expanded`, so reopening a parent brings its
// inner folders back as they were.
void addVisible(const QList<LibraryCollectionNode>& nodes, int depth, const QSet<QString>& expanded,
                QList<DestinationRow>& out) {
  for (const LibraryCollectionNode& node : nodes) {
    out.append({depth, &node});
    if (!node.children.isEmpty() && expanded.contains(node.collection.id)) addVisible(node.children, depth + 1, expanded, out);
  }
}

}  // namespace

// ---- failure texts ----

QString libraryFolderFailureMessage(const core::ExceptionPtr& error) {
  // A null error is allowed: the cast then gives null and the general text at the end is used.
  // createFolder() relies on this for errors that aren't core exceptions.
  if (const auto* validation = dynamic_cast<const core::ValidationException*>(error.get());
      validation && validation->errors()) {
    const core::TextMap& errors = *validation->errors();
    // Name problems come before the folder's. A code not listed here falls through to the folder
    // check and then to the general text.
    if (const QString* name = errors.find(QStringLiteral("collectionName"))) {
      if (*name == u"alreadyExists") return uiText("libraryExplorer.collectionNameAlreadyExists");
      if (*name == u"invalid") return uiText("libraryExplorer.collectionNameInvalid");
      if (*name == u"maxDepth") return uiText("libraryExplorer.folderTooDeep");
    }
    if (const QString* folder = errors.find(QStringLiteral("folder")); folder && *folder == u"notEmpty") {
      return uiText("libraryExplorer.folderNotEmpty");
    }
  }
  return uiText("libraryExplorer.folderOperationFailed");
}

// ---- the popover ----

LibraryDestinationPopover::LibraryDestinationPopover(LibraryDestinationPopoverInputs inputs,
                                                     LibraryDestinationServices services, QWidget* window)
    : QWidget(window), inputs_(std::move(inputs)), services_(std::move(services)) {
  setObjectName(QLatin1String(kPopoverName));
  // The popover itself is a see-through layer over the whole window and only the surface is
  // painted. That is how a press beside the surface reaches mousePressEvent().
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // A caller may supply its own way of asking for the name. Filling the default in here lets
  // createFolder() call it without a check.
  if (!services_.askFolderName) services_.askFolderName = &showNewCollectionDialog;
  // The window's resizes arrive through this filter. The popover isn't in a layout, so it has to
  // follow the window's size by itself.
  window->installEventFilter(this);

  // The fixed heights below add up to 159: header 48, three dividers 3, section 32, breadcrumb 30,
  // new folder row 40 and 6 at the end. The computer folder row adds 8 and 40, which gives 207.
  // libraryDestinationPopoverGeometry has both sums as constants, so a changed height here needs a
  // change there, or the list gets too little or too much room.
  ui_.surface = new DestinationSurface(this);
  ui_.surface->setObjectName(QStringLiteral("library-destination-surface"));
  auto* column = new QVBoxLayout(ui_.surface);
  // One pixel at each side keeps the rows and dividers off the surface's border line.
  column->setContentsMargins(1, 0, 1, 0);
  column->setSpacing(0);

  auto* header = new QWidget(ui_.surface);
  header->setFixedHeight(48);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 8, 0);
  ui_.title = makeLibraryTitleLabel(header, 15);
  headerRow->addWidget(ui_.title, 1);
  ui_.close = new CloseButton(header);
  ui_.close->setObjectName(QStringLiteral("library-destination-close"));
  connect(ui_.close, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
  headerRow->addWidget(ui_.close);
  column->addWidget(header);
  column->addWidget(new Divider(ui_.surface));

  ui_.section = new QLabel(ui_.surface);
  // Room for the tall glyphs of some scripts at this size.
  ui_.section->setFixedHeight(32);
  ui_.section->setContentsMargins(16, 4, 16, 0);
  QFont sectionFont = ui_.section->font();
  sectionFont.setPixelSize(11);
  sectionFont.setWeight(QFont::DemiBold);
  ui_.section->setFont(sectionFont);
  column->addWidget(ui_.section);

  // The pages are switched by number: 0 is loading, 1 the failure with its retry button, 2 the
  // tree. load() and showTree() depend on the order in which they are added here.
  ui_.area = new QStackedWidget(ui_.surface);
  auto* loading = new QWidget(ui_.area);
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->addWidget(new controls::ProgressRing({}, loading), 0, Qt::AlignCenter);
  ui_.area->addWidget(loading);

  auto* failure = new QWidget(ui_.area);
  auto* failureColumn = new QVBoxLayout(failure);
  failureColumn->setContentsMargins(16, 8, 16, 8);
  failureColumn->addStretch(1);
  auto* errorIcon = new QLabel(failure);
  errorIcon->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline, QColor::fromRgb(roles().error), 28,
                                             devicePixelRatioF()));
  failureColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
  ui_.errorText = new QLabel(failure);
  ui_.errorText->setObjectName(QStringLiteral("library-destination-error"));
  ui_.errorText->setAlignment(Qt::AlignHCenter);
  ui_.errorText->setWordWrap(true);
  failureColumn->addWidget(ui_.errorText);
  auto* retry = new QPushButton(failure);
  retry->setObjectName(QStringLiteral("library-destination-retry"));
  ui_.retry = retry;
  connect(ui_.retry, &QAbstractButton::clicked, this, &LibraryDestinationPopover::reload);
  failureColumn->addWidget(ui_.retry, 0, Qt::AlignHCenter);
  failureColumn->addStretch(1);
  ui_.area->addWidget(failure);

  ui_.tree = new QListView(ui_.area);
  ui_.tree->setObjectName(QStringLiteral("library-destination-tree"));
  ui_.tree->setUniformItemSizes(true);
  ui_.tree->setFrameShape(QFrame::NoFrame);
  ui_.tree->setMouseTracking(true);
  // The view must not select, because its highlight would compete with the check mark and tint
  // that come from selectedRole. The current index still moves with the arrow keys.
  ui_.tree->setSelectionMode(QAbstractItemView::NoSelection);
  ui_.tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  ui_.tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_.tree->viewport()->setAutoFillBackground(false);
  ui_.tree->setAutoFillBackground(false);
  ui_.tree->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  ui_.rows = new LibraryDestinationRowsModel(ui_.tree);
  ui_.tree->setModel(ui_.rows);
  ui_.tree->setItemDelegate(new DestinationRowDelegate(ui_.tree));
  // Two filters are needed because keys go to the list view itself while mouse presses go to its
  // viewport.
  ui_.tree->installEventFilter(this);
  ui_.tree->viewport()->installEventFilter(this);
  ui_.area->addWidget(ui_.tree);
  column->addWidget(ui_.area, 1);

  column->addWidget(new Divider(ui_.surface));
  ui_.breadcrumb = new QLabel(ui_.surface);
  ui_.breadcrumb->setObjectName(QStringLiteral("library-destination-breadcrumb"));
  ui_.breadcrumb->setFixedHeight(30);
  ui_.breadcrumb->setContentsMargins(16, 0, 16, 0);
  QFont crumbFont = ui_.breadcrumb->font();
  crumbFont.setPixelSize(12);
  ui_.breadcrumb->setFont(crumbFont);
  column->addWidget(ui_.breadcrumb);
  column->addWidget(new Divider(ui_.surface));

  ui_.newFolder = new FooterAction(FooterAction::Icon::newFolder, ui_.surface);
  ui_.newFolder->setObjectName(QStringLiteral("library-destination-new-folder"));
  // Stays off until showTree() has the collections, since the depth check for a new folder needs
  // them.
  ui_.newFolder->setEnabled(false);
  connect(ui_.newFolder, &QAbstractButton::clicked, this,
          [this] { core::runDetached(createFolder(), QStringLiteral("[Library]")); });
  column->addWidget(ui_.newFolder);
  if (inputs_.allowComputerFolder) {
    column->addSpacing(8);
    auto* computer = new FooterAction(FooterAction::Icon::openFolder, ui_.surface);
    computer->setObjectName(QStringLiteral("library-destination-computer-folder"));
    computer->setMarked(inputs_.computerFolderSelected);
    connect(computer, &QAbstractButton::clicked, this,
            [this] { finish(LibraryDestinationChoice{LibraryDestinationChoiceType::computerFolder, std::nullopt}); });
    ui_.computerFolder = computer;
    column->addWidget(computer);
  }
  column->addSpacing(6);

  // Covers the whole window, so the popover's own coordinates are the window's and place() can use
  // the computed rectangle as it is.
  setGeometry(window->rect());
  retranslate();
  updateBreadcrumb();
  place();
  show();
  raise();

  if (theme::Appearance::current().animations) {
    auto* fade = new QGraphicsOpacityEffect(ui_.surface);
    // Starts fully transparent, so the surface doesn't flash before the animation's first step.
    fade->setOpacity(0);
    ui_.surface->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", this);
    animation->setDuration(140);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Drawn directly again once visible: an effect renders the whole surface off screen.
    connect(animation, &QPropertyAnimation::finished, ui_.surface, [this] { ui_.surface->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
  ui_.tree->setFocus(Qt::PopupFocusReason);
  // Comes last because a QCoro task runs at once up to its first wait, and load() touches the
  // pages, the rows and the footer built above.
  core::runDetached(load(), QStringLiteral("[Library]"));
}

// Whatever still reaches the object while it is torn down finds it closed, so finish() returns at
// once.
LibraryDestinationPopover::~LibraryDestinationPopover() { closed_ = true; }

LibraryDestinationPopover* LibraryDestinationPopover::current(QWidget* window) {
  if (!window) return nullptr;
  // finish() hides a popover and leaves its deletion to the event loop, so a closed one can still
  // be among the children. The closed_ test skips it.
  for (auto* popover : window->findChildren<LibraryDestinationPopover*>(QLatin1String(kPopoverName),
                                                                      Qt::FindDirectChildrenOnly)) {
    if (!popover->closed_) return popover;
  }
  return nullptr;
}

QString LibraryDestinationPopover::rootLabel() const { return rootSegment(inputs_.libraryRoot); }

QStringList LibraryDestinationPopover::rowTexts() const {
  QStringList out;
  for (const DestinationRow& row : ui_.rows->rows()) {
    // The root has no indent, a top collection has two spaces and each further level two more:
    // depth 1 gives four.
    out << (row.node ? QString(row.depth * 2 + 2, QLatin1Char(' ')) + row.node->collection.name : rootLabel());
  }
  return out;
}

// Sets the texts and also the colours that depend on the theme. It runs once from the constructor,
// where tree_ is still empty, and again on a language change, where the rows are rebuilt and the
// current row is kept by its number.
void LibraryDestinationPopover::retranslate() {
  ui_.title->setText(uiText("home.preset.saveLocation"));
  ui_.close->setToolTip(uiText("common.close"));
  ui_.close->setAccessibleName(uiText("common.close"));
  const QString section = uiText("navigation.folders").toUpper();
  // Spaced capitals for Latin text only: spacing would pull joined scripts apart.
  QFont sectionFont = ui_.section->font();
  sectionFont.setLetterSpacing(QFont::AbsoluteSpacing,
                               !section.isEmpty() && section.at(0).script() == QChar::Script_Latin ? 0.6 : 0);
  ui_.section->setFont(sectionFont);
  ui_.section->setText(section);
  ui_.errorText->setText(uiText("libraryExplorer.loadLibraryFailed"));
  ui_.retry->setText(uiText("common.retry"));
  ui_.newFolder->setText(uiText("libraryExplorer.newFolder"));
  ui_.newFolder->setAccessibleName(ui_.newFolder->text());
  if (ui_.computerFolder) {
    ui_.computerFolder->setText(uiText("libraryExplorer.chooseFolderOnComputer"));
    ui_.computerFolder->setAccessibleName(ui_.computerFolder->text());
  }
  setAccessibleName(uiText("common.close"));
  ui_.tree->setAccessibleName(uiText("navigation.folders"));
  const theme::AppSemanticColors colours = roles();
  const QString muted = QColor::fromRgb(colours.textSecondary).name();
  ui_.section->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
  ui_.breadcrumb->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
  ui_.title->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(colours.text).name()));
  ui_.errorText->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(colours.text).name()));
  if (tree_.nodes)
    rebuildRows(ui_.tree->currentIndex().isValid() ? std::optional<int>(ui_.tree->currentIndex().row()) : std::nullopt);
}

void LibraryDestinationPopover::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    updateBreadcrumb();
  }
}

void LibraryDestinationPopover::updateBreadcrumb() {
  QStringList parts{rootLabel()};
  // Until the tree is loaded only the root is shown, because the ids can't be turned into names
  // yet. A selected id that isn't in the library gives an empty chain and likewise leaves the root
  // alone.
  if (tree_.nodes && inputs_.selectedCollectionId) {
    for (const QString& id : ancestorChain(*inputs_.selectedCollectionId, tree_.byId))
      parts << tree_.byId.value(id).name;
  }
  const QString full = parts.join(QStringLiteral("  /  "));
  ui_.breadcrumb->setToolTip(full);
  // The reading direction's start, whatever the names are written in.
  ui_.breadcrumb->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                               (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
  // The 32 is the label's two side margins of 16. Before the first layout there may be no width at
  // all, and the full text is set then rather than one cut to nothing.
  const int width = std::max(0, ui_.breadcrumb->width() - 32);
  ui_.breadcrumb->setText(width > 0 ? ui_.breadcrumb->fontMetrics().elidedText(full, Qt::ElideRight, width) : full);
  // The label may show a shortened text, so the whole path is kept as a property as well.
  ui_.breadcrumb->setProperty("fullText", full);
}

void LibraryDestinationPopover::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  // Failure is tested first, then the presence of nodes. An empty library still has nodes, as an
  // empty list, and so counts as loaded and not as loading.
  const LibraryDestinationListPhase phase = tree_.failed  ? LibraryDestinationListPhase::failed
                                            : tree_.nodes ? LibraryDestinationListPhase::loaded
                                                          : LibraryDestinationListPhase::loading;
  // The height follows the rows in the model, so place() has to run after the model is refilled.
  // With the root and two collections the list is 36 * 3 + 4 = 112 high.
  const int list = libraryDestinationListHeight(phase, int(ui_.rows->rows().size()));
  ui_.surface->setGeometry(
      libraryDestinationPopoverGeometry(window->size(), {}, inputs_.anchorRect, list, inputs_.allowComputerFolder));
  updateBreadcrumb();
}

void LibraryDestinationPopover::reload() { core::runDetached(load(), QStringLiteral("[Library]")); }

QCoro::Task<void> LibraryDestinationPopover::load() {
  QPointer<LibraryDestinationPopover> self(this);
  // Each load takes a new number. If load 1 is still waiting when a reload makes the number 2, the
  // late answer of load 1 doesn't match and is dropped below.
  const quint64 generation = ++tree_.loadGeneration;
  tree_.failed = false;
  tree_.nodes.reset();
  tree_.byId.clear();
  tree_.collections.clear();
  // The rows point into the nodes cleared above, so they must go before control returns to the
  // event loop and the list can be painted.
  ui_.rows->reset({}, {});
  ui_.newFolder->setEnabled(false);
  ui_.area->setCurrentIndex(0);
  place();
  if (!services_.repository) co_return;
  const core::Result<QList<LibraryCollection>> loaded = co_await services_.repository().getCollections();
  // `self` is tested first: once the popover is destroyed, reading closed_ or tree_ would touch
  // freed memory.
  if (!self || closed_ || generation != tree_.loadGeneration) co_return;
  if (loaded.isFailure()) {
    appLogger.warning(QStringLiteral("Library destinations failed to load"), loaded.exceptionOrNull());
    tree_.failed = true;
    ui_.area->setCurrentIndex(1);
    place();
    Q_EMIT loadFinished();
    co_return;
  }
  // The data has arrived, but building the tree can still throw. That ends on the same failure
  // page as a failed request, and loadFinished is sent either way.
  try {
    showTree(loaded.dataOrThrow());
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("Library destinations failed to load"), error);
    tree_.nodes.reset();
    tree_.failed = true;
    ui_.area->setCurrentIndex(1);
    place();
  }
  Q_EMIT loadFinished();
}

// The index and the tree are built in local variables before tree_ is touched, so an exception
// from buildTree() leaves no half-filled state. The list is moved only after both were made from
// it.
void LibraryDestinationPopover::showTree(QList<LibraryCollection> collections) {
  QHash<QString, LibraryCollection> byId;
  byId.reserve(collections.size());
  for (const LibraryCollection& collection : collections) byId.insert(collection.id, collection);
  QList<LibraryCollectionNode> nodes = CollectionTreePolicy{}.buildTree(collections);
  tree_.expanded.clear();
  if (inputs_.selectedCollectionId) {
    // The chain includes the selected collection, so it opens as well and its own children are
    // visible from the start.
    for (const QString& id : ancestorChain(*inputs_.selectedCollectionId, byId)) tree_.expanded.insert(id);
  }
  tree_.collections = std::move(collections);
  tree_.byId = std::move(byId);
  tree_.nodes = std::move(nodes);
  ui_.newFolder->setEnabled(true);
  ui_.area->setCurrentIndex(2);
  // The keyboard starts on the current destination.
  rebuildRows();
  int start = 0;
  if (!inputs_.computerFolderSelected && inputs_.selectedCollectionId) {
    const QList<DestinationRow>& rows = ui_.rows->rows();
    // Starts at 1 because row 0 is the root and has no node. If the collection isn't among the
    // rows, or the computer folder is the destination, the keyboard starts on the root.
    for (int i = 1; i < rows.size(); ++i) {
      if (rows.at(i).node->collection.id == *inputs_.selectedCollectionId) start = i;
    }
  }
  ui_.tree->setCurrentIndex(ui_.rows->index(start));
  ui_.tree->scrollTo(ui_.rows->index(start));
}

// Flattens the tree into rows again after a load, a toggle or a language change, then places the
// popover, since its height depends on the row count. The reset drops the current row, so a caller
// who wants it back passes its number.
void LibraryDestinationPopover::rebuildRows(std::optional<int> keepCurrent) {
  QList<DestinationRow> rows;
  rows.append({0, nullptr});
  const bool any = tree_.nodes && !tree_.nodes->isEmpty();
  if (tree_.nodes && tree_.rootExpanded) addVisible(*tree_.nodes, 0, tree_.expanded, rows);
  LibraryDestinationRowsModel::Look look;
  look.rootLabel = rootLabel();
  look.rootPath = inputs_.libraryRoot;
  // At most one destination is marked. A selected computer folder takes the mark from the root
  // here and from the collections below, even when a collection id is also set.
  look.rootSelected = !inputs_.selectedCollectionId && !inputs_.computerFolderSelected;
  look.rootToggles = any;
  // With no collections the root counts as closed whatever the flag says, so it is drawn without a
  // chevron and as a closed folder.
  look.rootExpanded = tree_.rootExpanded && any;
  if (!inputs_.computerFolderSelected) look.selectedId = inputs_.selectedCollectionId;
  look.expanded = &tree_.expanded;
  const int collectionRows = int(rows.size()) - 1;
  ui_.rows->reset(std::move(rows), std::move(look));
  // Eight collections and the root need 36 * 9 + 4 = 328, which fits the greatest list height of
  // 344. One more needs 364, so from nine on the bar is always there. Below that it shows only if
  // the window leaves too little height.
  ui_.tree->setVerticalScrollBarPolicy(collectionRows > 8 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  // The list may have become shorter, so the number is limited to the last row. There is always
  // one, the root.
  if (keepCurrent) ui_.tree->setCurrentIndex(ui_.rows->index(std::min(*keepCurrent, ui_.rows->rowCount() - 1)));
  place();
}

void LibraryDestinationPopover::toggleRow(int row) {
  const QList<DestinationRow>& rows = ui_.rows->rows();
  if (row < 0 || row >= rows.size()) return;
  const DestinationRow& at = rows.at(row);
  if (!at.node) {
    if (!tree_.nodes || tree_.nodes->isEmpty()) return;
    tree_.rootExpanded = !tree_.rootExpanded;
  } else {
    if (at.node->children.isEmpty()) return;
    // The id is copied and the toggle done before the rebuild, because the rebuild replaces the
    // rows that `rows` and `at` refer to.
    const QString id = at.node->collection.id;
    // remove() returns false when the id wasn't there, so one line closes an open collection or
    // opens a closed one. The rows above the toggled one don't change, so it keeps its number in
    // the rebuild.
    if (!tree_.expanded.remove(id)) tree_.expanded.insert(id);
  }
  rebuildRows(row);
}

// A choice ends the popover at once; there is no separate confirmation. The row number may be -1
// when there is no current row, and is ignored then.
void LibraryDestinationPopover::chooseRow(int row) {
  const QList<DestinationRow>& rows = ui_.rows->rows();
  if (row < 0 || row >= rows.size()) return;
  const DestinationRow& at = rows.at(row);
  if (!at.node) {
    finish(LibraryDestinationChoice{LibraryDestinationChoiceType::root, std::nullopt});
  } else {
    finish(LibraryDestinationChoice{LibraryDestinationChoiceType::collection, at.node->collection.id});
  }
}

// Checks the depth, asks for a name, creates the collection and returns it as the choice. A
// cancelled, refused or failed attempt leaves the popover open for another try.
QCoro::Task<void> LibraryDestinationPopover::createFolder() {
  if (!tree_.nodes || creating_ || closed_) co_return;
  QPointer<LibraryDestinationPopover> self(this);
  creating_ = true;
  // Runs at each way out of the coroutine, early returns and exceptions included, so creating_
  // can't stay set and block the next attempt. After a success finish() has already closed the
  // popover, so folderAttemptEnded is sent only when the popover stays open.
  struct Release {
    QPointer<LibraryDestinationPopover> popover;
    ~Release() {
      if (popover) {
        popover->creating_ = false;
        if (!popover->closed_) Q_EMIT popover->folderAttemptEnded();
      }
    }
  } release{self};

  // The new folder goes under the destination that was selected when the popover opened, not under
  // the row the keyboard is on. Without a selected collection, or with the computer folder
  // selected, it goes to the top level.
  const std::optional<QString> parent = inputs_.computerFolderSelected ? std::nullopt : inputs_.selectedCollectionId;
  QWidget* window = parentWidget();
  if (parent) {
    int depth = 0;
    try {
      depth = CollectionTreePolicy{}.depthOf(parent, tree_.collections);
    } catch (const core::Exception& error) {
      appLogger.warning(QStringLiteral("Library folder depth check failed"), error);
      controls::AppSnackBar::error(window, libraryFolderFailureMessage(error.clone()));
      co_return;
    } catch (const std::exception& error) {
      appLogger.warning(QStringLiteral("Library folder depth check failed"), error);
      controls::AppSnackBar::error(window, libraryFolderFailureMessage(nullptr));
      co_return;
    }
    // A folder inside a parent that is already at the limit would be too deep, so it is refused
    // before the user types a name. The repository may still report the same problem, which
    // libraryFolderFailureMessage() turns into the same text.
    if (depth >= CollectionTreePolicy::maxDepth) {
      controls::AppSnackBar::error(window, uiText("libraryExplorer.folderTooDeep"));
      co_return;
    }
  }
  const std::optional<QString> answer =
      co_await services_.askFolderName(window, QStringLiteral("libraryExplorer.newFolder"));
  if (!self || closed_) co_return;
  // The name dialog took the keyboard, so it goes back to the list for the arrow keys and Escape
  // to work.
  ui_.tree->setFocus(Qt::OtherFocusReason);
  // A cancelled dialog and a name of spaces only both end up empty here, and both stop without a
  // message.
  const QString name = answer.value_or(QString()).trimmed();
  if (name.isEmpty()) co_return;
  // The root is asked for again when the service can tell it, because it may have changed since
  // the popover opened.
  const QString root = services_.libraryRoot ? services_.libraryRoot() : inputs_.libraryRoot;
  const core::Result<LibraryCollection> created = co_await services_.repository().createCollection(root, name, parent);
  if (!self || closed_) co_return;
  if (created.isFailure()) {
    appLogger.warning(QStringLiteral("Library folder could not be created"), created.exceptionOrNull());
    controls::AppSnackBar::error(window, libraryFolderFailureMessage(created.exceptionOrNull()));
    co_return;
  }
  // The tree isn't loaded again: the new collection is the answer and the popover closes.
  finish(LibraryDestinationChoice{LibraryDestinationChoiceType::collection, created.dataOrThrow().id});
}

void LibraryDestinationPopover::finish(std::optional<LibraryDestinationChoice> choice) {
  if (closed_) return;
  // Set before the hiding and the signal, so that a second call made while they run returns at the
  // top. The result must also be stored before finished is sent, because the listener reads it
  // then.
  closed_ = true;
  result_ = std::move(choice);
  hide();
  Q_EMIT finished();
  // Deletion waits for the event loop, since this is often called from the click or key handler of
  // a child that is still running.
  deleteLater();
}

void LibraryDestinationPopover::mousePressEvent(QMouseEvent* event) {
  // Accepted wherever it lands, so the widgets under the layer don't react to it. A press on an
  // empty part of the surface also arrives here and does nothing more.
  event->accept();
  if (!ui_.surface->geometry().contains(event->position().toPoint())) finish(std::nullopt);
}

void LibraryDestinationPopover::keyPressEvent(QKeyEvent* event) {
  // Serves Escape when a child, such as a footer row, has the keyboard and leaves the key
  // unhandled. The list's own Escape is taken earlier in eventFilter().
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

bool LibraryDestinationPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      place();
    }
    // The window's events are only watched, never held back.
    return false;
  }
  if (watched == ui_.tree && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // With no current row this is -1, which chooseRow() refuses and the arrow keys test for.
    const int row = ui_.tree->currentIndex().isValid() ? ui_.tree->currentIndex().row() : -1;
    const bool rtl = ui_.tree->layoutDirection() == Qt::RightToLeft;
    const auto expandedAt = [&](int r) { return ui_.rows->index(r).data(expandedRole).toBool(); };
    const auto togglesAt = [&](int r) { return ui_.rows->index(r).data(togglesRole).toBool(); };
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        chooseRow(row);
        return true;
      case Qt::Key_Right:
      case Qt::Key_Left: {
        // Right opens and Left closes, swapped for right to left: there Right gives true != true,
        // so it closes. The key is consumed even when nothing changes, so the list doesn't scroll
        // or move because of it.
        const bool opening = (key->key() == Qt::Key_Right) != rtl;
        if (row >= 0 && togglesAt(row) && expandedAt(row) != opening) toggleRow(row);
        return true;
      }
      case Qt::Key_Escape:
        finish(std::nullopt);
        return true;
      default: break;
    }
    // The remaining keys, such as Up and Down, go on to the list view, which moves the current
    // row.
    return false;
  }
  if (watched == ui_.tree->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    // Other buttons and presses below the last row are swallowed, so they neither choose anything
    // nor reach the view.
    if (press->button() != Qt::LeftButton) return true;
    const QModelIndex index = ui_.tree->indexAt(press->position().toPoint());
    if (!index.isValid()) return true;
    ui_.tree->setCurrentIndex(index);
    const RowParts parts = rowParts(ui_.tree->visualRect(index), index.data(depthRole).toInt(),
                                    index.data(rootRole).toBool(), ui_.tree->layoutDirection());
    // The 20 by 20 chevron is widened to 28 by 36, the full height of a row, so a near miss
    // toggles the row rather than choosing it and closing the popover.
    if (index.data(togglesRole).toBool() && parts.toggle.adjusted(-4, -8, 4, 8).contains(press->position().toPoint())) {
      toggleRow(index.row());
    } else {
      chooseRow(index.row());
    }
    return true;
  }
  if (event->type() == QEvent::ShortcutOverride) {
    // The window's shortcuts stay quiet while the popover holds the keyboard.
    event->accept();
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- opening ----

QCoro::Task<std::optional<LibraryDestinationChoice>> showLibraryDestinationDialog(
    QWidget* context, LibraryDestinationServices services, bool computerFolderSelected,
    std::optional<QString> selectedCollectionId, bool allowComputerFolder, std::optional<QRect> anchorRect) {
  // The caller's widget may be destroyed while the confirmation is open, so it is held weakly and
  // tested again after the wait.
  QPointer<QWidget> mounted(context);
  if (!context || !services.ensureRootConfirmed) co_return std::nullopt;
  const bool confirmed = co_await services.ensureRootConfirmed(context);
  if (!confirmed || !mounted) co_return std::nullopt;
  LibraryDestinationPopoverInputs inputs;
  // Read after the confirmation, which may be what settles the root. It also has to come before
  // `services` is moved into the popover below.
  inputs.libraryRoot = services.libraryRoot ? services.libraryRoot() : QString();
  inputs.anchorRect = anchorRect;
  inputs.selectedCollectionId = std::move(selectedCollectionId);
  inputs.computerFolderSelected = computerFolderSelected;
  inputs.allowComputerFolder = allowComputerFolder;
  QPointer<LibraryDestinationPopover> popover =
      new LibraryDestinationPopover(std::move(inputs), std::move(services), mounted->window());
  std::optional<LibraryDestinationChoice> result;
  // The result is copied while the signal is being sent, when the popover surely exists. finish()
  // schedules its deletion right after, so the coroutine must not count on reading it once it
  // resumes. A dismissal leaves the result empty.
  QObject::connect(popover.data(), &LibraryDestinationPopover::finished, popover.data(),
                   [&result, popover] { result = popover->result(); });
  co_await qCoro(popover.data(), &LibraryDestinationPopover::finished);
  co_return result;
}

// ---- the name of a new folder ----

NewCollectionDialog::NewCollectionDialog(QString titleKey, QWidget* window)
    : QDialog(window), titleKey_(std::move(titleKey)) {
  setObjectName(QStringLiteral("new-collection-dialog"));
  // A child of the window rather than a window of its own, so that a press beside it reaches
  // the barrier below.
  setWindowFlags(Qt::Widget);
  // A press beside the dialog closes it; the barrier also keeps the popover underneath quiet.
  class Barrier final : public QWidget {
   public:
    Barrier(QWidget* window, QDialog* dialog) : QWidget(window), dialog_(dialog) {
      setAttribute(Qt::WA_NoSystemBackground);
      setGeometry(window->rect());
    }

   protected:
    void mousePressEvent(QMouseEvent* event) override {
      event->accept();
      // Held weakly, because the barrier is a child of the window and not of the dialog, so either
      // could go first.
      if (dialog_) dialog_->reject();
    }
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.fillRect(rect(), QColor(0, 0, 0, 60));
    }

   private:
    QPointer<QDialog> dialog_;
  };
  // Raised above the popover here. showNewCollectionDialog() raises the dialog afterwards, which
  // puts it on top of its own barrier.
  barrier_ = new Barrier(window, this);
  barrier_->show();
  barrier_->raise();
  window->installEventFilter(this);
  setAutoFillBackground(true);
  const theme::AppSemanticColors colours = roles();
  setStyleSheet(QStringLiteral("QDialog#new-collection-dialog { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(QColor::fromRgb(colours.surface2).name(), QColor::fromRgb(colours.border).name()));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  title_ = makeLibraryTitleLabel(this, 18);
  column->addWidget(title_);
  label_ = new QLabel(this);
  column->addWidget(label_);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("new-collection-name"));
  field_->setMaxLength(120);
  label_->setBuddy(field_);
  column->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("new-collection-cancel"));
  // In a dialog push buttons are auto-default, and a focused one would take over Enter. Turning
  // that off for Cancel keeps Create as the default button.
  cancel_->setAutoDefault(false);
  create_ = new QPushButton(this);
  create_->setObjectName(QStringLiteral("new-collection-create"));
  create_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(create_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, [this] {
    // The answer must be stored before accept(), which sends finished and lets the waiting
    // coroutine go on to read it. Cancel and a press on the barrier don't set it.
    answer_ = field_->text().trimmed();
    accept();
  });
  // The barrier goes however the dialog ends; left behind, it would keep dimming the window and
  // catching presses.
  connect(this, &QDialog::finished, barrier_, &QObject::deleteLater);
  // 400 wide where the window allows, otherwise 24 less at each side, but not under 240: a window
  // of 400 gives 352, one of 250 gives 240.
  setFixedWidth(std::min(400, std::max(240, window->width() - 48)));
  retranslate();
}

void NewCollectionDialog::retranslate() {
  title_->setText(l10n::translate(titleKey_));
  label_->setText(uiText("libraryExplorer.name"));
  field_->setAccessibleName(label_->text());
  cancel_->setText(uiText("common.cancel"));
  create_->setText(uiText("libraryExplorer.create"));
}

void NewCollectionDialog::centre() {
  QWidget* window = parentWidget();
  if (!window) return;
  // The size has to be settled before the position is worked out from it.
  adjustSize();
  move((window->width() - width()) / 2, (window->height() - height()) / 2);
  if (barrier_) barrier_->setGeometry(window->rect());
}

void NewCollectionDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

bool NewCollectionDialog::eventFilter(QObject* watched, QEvent* event) {
  // The dialog is a plain child of the window without a layout around it, so it has to follow a
  // resize itself, and the barrier with it.
  if (watched == parentWidget() && event->type() == QEvent::Resize) centre();
  return QDialog::eventFilter(watched, event);
}

// Waits for the answer without a nested event loop: the dialog is shown with show() and the
// coroutine resumes on its finished signal.
QCoro::Task<std::optional<QString>> showNewCollectionDialog(QWidget* context, QString titleKey) {
  if (!context) co_return std::nullopt;
  QWidget* window = context->window();
  QPointer<NewCollectionDialog> dialog = new NewCollectionDialog(std::move(titleKey), window);
  dialog->show();
  dialog->raise();
  // Asks for the focus once more after the events already waiting have been handled, since one of
  // them may move it. The dialog may be gone by then, hence the weak pointer.
  QMetaObject::invokeMethod(dialog.data(), [dialog] {
    if (dialog) dialog->field()->setFocus(Qt::OtherFocusReason);
  }, Qt::QueuedConnection);
  // Placed once its size is known.
  dialog->adjustSize();
  dialog->move((window->width() - dialog->width()) / 2, (window->height() - dialog->height()) / 2);
  dialog->field()->setFocus(Qt::OtherFocusReason);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog is a child of the window and may have been destroyed with it. That counts as no
  // answer.
  if (!dialog) co_return std::nullopt;
  std::optional<QString> answer = dialog->answer();
  dialog->hide();
  dialog->deleteLater();
  co_return answer;
}

}  // namespace app::library
