/*
 * Shows the page of a new tab: a search field above a grid of bookmark cells, in a hero or a
 * compact layout that the brand fixes at construction. The grid paints and hit-tests its cells
 * itself and only emits signals; the page turns these into navigation, a dialog or a bookmark
 * write. Writes never touch the grid directly: the bookmark service's changed signal leads to
 * rebuild(), which hands the grid a new list. retranslate() ends in rebuild() too, because the
 * cell titles come from translations.
 */
#include "features/browser/ui/new_tab_page.h"

#include "core/constants/app_assets.h"
#include "core/l10n/localization_layer.h"
#include "core/platform/platform_style_helper.h"
#include "core/utils/detached_task.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/browser_page_rows.h"
#include "features/browser/ui/browser_preferences.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace app::browser {
namespace {

constexpr int kCompactCell = 104;
constexpr int kCompactHeight = 104;
constexpr int kCircle = 48;
constexpr int kTile = 132;
constexpr int kTileGap = 16;
constexpr int kBadge = 42;

QString pageText(const char* key, const QStringList& args = {}) { return l10n::translate(QString::fromLatin1(key), {}, args); }

QString titleOfKey(const QString& key) { return l10n::translate(key); }

// Draws at twice the size with a pixel ratio of 2, so size 16 gives 32 x 32 real pixels that are
// painted in 16 x 16 coordinates and stay sharp on dense screens.
QPixmap glyph(BrowserGlyph g, const QColor& colour, int size) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintBrowserGlyph(painter, g, QRectF(0, 0, size, size), colour);
  return pixmap;
}

}  // namespace

// Splits a label into one or two lines at a space. If "Weather fo" is the longest start of
// "Weather forecast today" that fits, the last space in reach is at 7, which gives "Weather" and
// "forecast today", the second elided if it is still too wide. An empty label gives one empty
// line.
QStringList newTabCellLines(const QString& full, const QFontMetrics& metrics, int width) {
  // Two short lines never need more than their first few hundred characters measured.
  const QString text = full.left(256);
  if (metrics.horizontalAdvance(text) <= width) return {text};
  int cut = 0;
  for (int i = 1; i <= text.size(); ++i) {
    if (metrics.horizontalAdvance(text.left(i)) > width) break;
    cut = i;
  }
  // Looks one character past the cut, so a space right after the last fitting character counts. If
  // exactly "Daily news" fits out of "Daily news today", both words stay on the first line.
  const int space = text.left(cut + 1).lastIndexOf(QLatin1Char(' '));
  // One word longer than the cell is elided on its line, not broken inside.
  if (space <= 0) return {metrics.elidedText(text, Qt::ElideRight, width)};
  cut = space;
  return {text.left(cut), metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width)};
}

// ---- cells ----

NewTabCellGrid::NewTabCellGrid(bool hero, QWidget* parent) : QWidget(parent), hero_(hero) {
  setObjectName(QStringLiteral("browser_newtab_cells"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth() only when the size policy says so.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Drives lift_, the number of pixels by which the hovered hero tile is raised; mouseMoveEvent()
  // starts it.
  rise_ = new QVariantAnimation(this);
  rise_->setDuration(180);
  rise_->setEasingCurve(QEasingCurve::OutCubic);
  connect(rise_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    lift_ = value.toReal();
    update();
  });
  // One menu serves all cells. menuFor_ keeps the id of the bookmark it was opened for, not its
  // index, so a list that changes while the menu is open cannot redirect the removal to another
  // bookmark.
  menu_ = new QMenu(this);
  removeAction_ = menu_->addAction(QString());
  removeAction_->setObjectName(QStringLiteral("browser_newtab_remove"));
  connect(removeAction_, &QAction::triggered, this, [this] {
    if (!menuFor_.isEmpty()) Q_EMIT removeRequested(menuFor_);
  });
}

void NewTabCellGrid::setItems(QList<NewTabGridItem> items) {
  items_ = std::move(items);
  // Keeps the focus on an existing cell when the list shrinks: with 6 cells left, focus on index 8
  // moves to 5.
  focused_ = qBound(0, focused_, cellCount() - 1);
  // The old index may now belong to another bookmark, so nothing is hovered until the mouse moves
  // again.
  hovered_ = -1;
  setMinimumHeight(heightForWidth(width()));
  updateGeometry();
  update();
}

void NewTabCellGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll area does not ask for the height at a width, so the grid keeps its own.
  setMinimumHeight(heightForWidth(width()));
}

// The one place that decides columns and rows; height, painting and hit testing all build on it. A
// hero tile is 132 wide, less in a narrower grid but never under 60.
NewTabCellGrid::Metrics NewTabCellGrid::metrics(int width) const {
  Metrics m{};
  if (hero_) {
    m.gap = kTileGap;
    m.cellWidth = qMin(kTile, qMax(60, width));
    m.cellHeight = m.cellWidth;
  } else {
    m.gap = 8;
    m.cellWidth = kCompactCell;
    m.cellHeight = kCompactHeight;
  }
  // n cells have only n - 1 gaps, so one gap is added to the width before dividing. A compact grid
  // of 600 gives 608 / 112 = 5 columns, and there is always at least one.
  m.columns = qMax(1, (width + m.gap) / (m.cellWidth + m.gap));
  // Rounds up: 12 cells in 5 columns give (12 + 4) / 5 = 3 rows.
  m.rows = (cellCount() + m.columns - 1) / m.columns;
  m.left = 0;
  return m;
}

int NewTabCellGrid::heightForWidth(int width) const {
  const Metrics m = metrics(width);
  // The extra 8 is 4 pixels above the first row, where cellRect() starts, and 4 below the last.
  // Three compact rows need 3 * 104 + 2 * 8 + 8 = 336. The 4 on top also leave room for a raised
  // hero tile.
  return m.rows * m.cellHeight + qMax(0, m.rows - 1) * m.gap + 8;
}

QSize NewTabCellGrid::sizeHint() const { return {600, heightForWidth(600)}; }

// Gives a cell's place at rest, without the hover lift. Painting, clicks, tooltips and the remove
// button all rely on it, so they agree on the position.
QRect NewTabCellGrid::cellRect(int index) const {
  const Metrics m = metrics(width());
  const int row = index / m.columns;
  const int column = index % m.columns;
  // Compact rows are centred (the last, shorter one too); the hero grid starts at its edge.
  const int inRow = hero_ ? m.columns : qMin(m.columns, cellCount() - row * m.columns);
  // With a width of 600 and 12 compact cells in 5 columns, the last row holds 2: used is 2 * 104 +
  // 8 = 216, so the row starts at (600 - 216) / 2 = 192.
  const int used = inRow * m.cellWidth + (inRow - 1) * m.gap;
  const int start = hero_ ? 0 : (width() - used) / 2;
  int x = start + column * (m.cellWidth + m.gap);
  if (layoutDirection() == Qt::RightToLeft) x = width() - x - m.cellWidth;
  return {x, 4 + row * (m.cellHeight + m.gap), m.cellWidth, m.cellHeight};
}

// The corner that removes a bookmark or opens its menu. It is empty for the add cell and for items
// that cannot be removed, and an empty rectangle contains no point, so callers can test against it
// directly.
QRect NewTabCellGrid::removeRect(int index) const {
  if (index < 0 || index >= items_.size() || !items_[index].removable) return {};
  const QRect cell = cellRect(index);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int side = hero_ ? 22 : 24;
  // QRect::right() is the last pixel inside, not the edge after it. For a compact cell at 0,
  // right() is 103 and x is 78, so the button covers 78 to 101 and leaves 2 pixels free, the same
  // as on the mirrored side.
  const int x = rtl ? cell.left() + 2 : cell.right() - side - 1;
  return {x, cell.top() + 2, side, side};
}

// Returns -1 for a point in a gap or outside the cells.
int NewTabCellGrid::cellAt(const QPoint& point) const {
  for (int i = 0; i < cellCount(); ++i) {
    if (cellRect(i).contains(point)) return i;
  }
  return -1;
}

void NewTabCellGrid::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < cellCount(); ++i) {
    const QRect rect = cellRect(i);
    // Skips cells outside the dirty area. The 8 extra pixels above and below keep a raised tile,
    // which is drawn outside its resting place, from being skipped.
    if (!rect.adjusted(0, -8, 0, 8).intersects(event->rect())) continue;
    paintCell(p, i, rect);
  }
}

// The index just past the items is the add cell; it has no item, so item is null there and has to
// be tested before use.
void NewTabCellGrid::paintCell(QPainter& p, int index, const QRect& cell) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool add = index == items_.size();
  const bool hovered = index == hovered_;
  const bool focused = hasFocus() && index == focused_;
  const NewTabGridItem* item = add ? nullptr : &items_[index];
  const QString label = add ? pageText("newTab.addBookmark") : plainBrowserTitle(newTabCellLabel(item->bookmark, !hero_));
  // A recognised platform with a vector icon shows that icon. Otherwise a hero tile shows the
  // first letter of the label and a compact cell shows a globe.
  const QString platform = add ? QString() : newTabDetectPlatform(newTabCellHost(item->bookmark, !hero_));
  const bool vector = !platform.isEmpty() && core::PlatformStyleHelper::hasSvgIcon(platform);
  const QColor accent = QColor::fromRgba(roles.accent);
  p.save();
  if (hero_) {
    // Only the hovered tile is lifted. Badge and title are placed relative to this rectangle, so
    // they rise with it.
    const QRectF tile = QRectF(cell).adjusted(1, 1, -1, -1).translated(0, hovered ? -lift_ : 0);
    p.setPen(QPen(hovered || focused ? accent : QColor::fromRgba(roles.border), focused ? 2 : 1));
    p.setBrush(QColor::fromRgba(roles.surface1));
    p.drawRoundedRect(tile, 14, 14);
    const QRectF badge(tile.center().x() - kBadge / 2.0, tile.top() + tile.height() * 0.22, kBadge, kBadge);
    QColor badgeFill = accent;
    badgeFill.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeFill);
    p.drawRoundedRect(badge, 12, 12);
    if (add) {
      paintBrowserGlyph(p, BrowserGlyph::plus, badge.adjusted(10, 10, -10, -10), accent);
    } else if (vector) {
      p.drawPixmap(badge.center() - QPointF(11, 11), browserPlatformPixmap(platform, 22, devicePixelRatioF()));
    } else {
      QFont initial = font();
      initial.setBold(true);
      initial = app::theme::AppTypography::scaled(initial, 1.3);
      p.setFont(initial);
      p.setPen(accent);
      // The question mark keeps the badge from being blank when the label is empty.
      p.drawText(badge, Qt::AlignCenter, label.isEmpty() ? QStringLiteral("?") : label.left(1).toUpper());
    }
    // Back to the normal font, as the initial above may have set a large bold one.
    p.setFont(font());
    p.setPen(QColor::fromRgba(roles.text));
    const QRectF text(tile.left() + 8, badge.bottom() + 10, tile.width() - 16, fontMetrics().height());
    p.drawText(text, Qt::AlignCenter, fontMetrics().elidedText(label, Qt::ElideRight, int(text.width())));
    if (hovered && item && item->removable) {
      // removeRect() knows nothing of the lift, so the button is moved up by hand to stay on its
      // tile.
      const QRectF close = QRectF(removeRect(index)).translated(0, -lift_);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(roles.surface3));
      p.drawEllipse(close);
      paintBrowserGlyph(p, BrowserGlyph::close, close.adjusted(5, 5, -5, -5), QColor::fromRgba(roles.text));
    }
  } else {
    const QRectF circle(cell.center().x() - kCircle / 2.0, cell.top() + 6, kCircle, kCircle);
    QColor fill = QColor::fromRgba(roles.surface2);
    if (hovered) fill = QColor::fromRgba(roles.surface3);
    p.setPen(focused ? QPen(QColor::fromRgba(roles.focus), 2) : Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    if (add) {
      paintBrowserGlyph(p, BrowserGlyph::plus, circle.adjusted(13, 13, -13, -13), QColor::fromRgba(roles.text));
    } else if (vector) {
      p.drawPixmap(circle.center() - QPointF(12, 12), browserPlatformPixmap(platform, 24, devicePixelRatioF()));
    } else {
      paintBrowserGlyph(p, BrowserGlyph::globe, circle.adjusted(13, 13, -13, -13), QColor::fromRgba(roles.textMuted));
    }
    QFont small = font();
    small = app::theme::AppTypography::scaled(small, 0.9);
    p.setFont(small);
    p.setPen(QColor::fromRgba(roles.text));
    const QFontMetrics metrics(small);
    // Measured with the same font and the same width, cell width minus 8, as the drawing below; if
    // these differed, lines could be clipped.
    const QStringList lines = newTabCellLines(label, metrics, cell.width() - 8);
    int y = int(circle.bottom()) + 6;
    for (const QString& line : lines) {
      p.drawText(QRect(cell.left() + 4, y, cell.width() - 8, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
      y += metrics.height();
    }
    // Compact cells show this mark all the time, while hero tiles show their button only under the
    // mouse.
    if (item && item->removable) {
      const QRectF more = removeRect(index);
      paintBrowserGlyph(p, BrowserGlyph::more, more.adjusted(5, 5, -5, -5), QColor::fromRgba(roles.textMuted));
    }
  }
  p.restore();
}

void NewTabCellGrid::mouseMoveEvent(QMouseEvent* event) {
  const int cell = cellAt(event->position().toPoint());
  setCursor(cell >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Moves within one cell end here; otherwise each of them would restart the rise from zero.
  if (cell == hovered_) return;
  hovered_ = cell;
  // lift_ is shared by all tiles, so the newly hovered one must start from rest and not from the
  // height the last one had reached.
  lift_ = 0;
  if (hero_ && cell >= 0) {
    rise_->stop();
    rise_->setStartValue(0.0);
    rise_->setEndValue(4.0);
    rise_->start();
  }
  update();
}

void NewTabCellGrid::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

// Decides by position what a click on a cell does: the corner removes the bookmark at once in the
// hero layout and opens the menu in the compact one, and the rest of the cell opens the page.
void NewTabCellGrid::activate(int index, const QPoint& at) {
  if (index < 0) return;
  if (index == items_.size()) {
    Q_EMIT addRequested();
    return;
  }
  const NewTabGridItem& item = items_[index];
  if (item.removable && removeRect(index).contains(at)) {
    if (hero_) {
      Q_EMIT removeRequested(item.bookmark.id);
    } else {
      // popup() returns immediately, so the id is stored for the menu action, which fires later.
      menuFor_ = item.bookmark.id;
      removeAction_->setText(pageText("newTab.removeBookmark"));
      menu_->popup(mapToGlobal(removeRect(index).bottomLeft()));
    }
    return;
  }
  Q_EMIT openRequested(item.bookmark.url);
}

void NewTabCellGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const int index = cellAt(at);
  // The keyboard focus follows the click, so the arrow keys go on from the cell used last.
  if (index >= 0) focused_ = index;
  activate(index, at);
}

void NewTabCellGrid::keyPressEvent(QKeyEvent* event) {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Up and Down move by one row, so the step is the column count at the current width.
  const int columns = metrics(width()).columns;
  int next = focused_;
  switch (event->key()) {
    case Qt::Key_Left: next += rtl ? 1 : -1; break;
    case Qt::Key_Right: next += rtl ? -1 : 1; break;
    case Qt::Key_Up: next -= columns; break;
    case Qt::Key_Down: next += columns; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // The point (-1, -1) lies in no remove corner, so the keyboard opens the cell and never
    // removes it.
    case Qt::Key_Space: activate(focused_, QPoint(-1, -1)); return;
    case Qt::Key_Delete:
      // Does nothing on the add cell or on an item that cannot be removed.
      if (focused_ < items_.size() && items_[focused_].removable) Q_EMIT removeRequested(items_[focused_].bookmark.id);
      return;
    default: QWidget::keyPressEvent(event); return;
  }
  // A move past either end is ignored and not clamped: with 12 cells in 5 columns, Down from 8
  // would be 13, so the focus stays on 8. Left and Right carry on into the neighbouring row.
  if (next >= 0 && next < cellCount()) focused_ = next;
  update();
}

void NewTabCellGrid::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The focus ring is painted only while the grid has focus, so gaining or losing it needs a
  // repaint.
  update();
}

void NewTabCellGrid::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

bool NewTabCellGrid::event(QEvent* event) {
  // The cells are not widgets of their own, so the grid picks the tip by position. For a bookmark
  // it is the whole label, which the cell itself may show shortened.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = cellAt(help->pos());
    if (index < 0) {
      QToolTip::hideText();
      return true;
    }
    QString tip;
    if (index == items_.size()) tip = pageText("newTab.addBookmark");
    else if (removeRect(index).contains(help->pos())) tip = pageText(hero_ ? "newTab.removeBookmark" : "common.more");
    else tip = plainBrowserTitle(newTabCellLabel(items_[index].bookmark, !hero_));
    QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(event);
}

// ---- page ----

NewTabPage::NewTabPage(NewTabPageDependencies dependencies, core::Brand brand, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(dependencies)),
      brand_(brand),
      hero_(!core::BrandConfig::resolve(brand).usesCompactBrowserChrome()) {
  setObjectName(QStringLiteral("browser_new_tab_page"));
  // Lets a plain QWidget subclass paint a background given by a style sheet.
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  auto* canvas = new QWidget(scroll_);
  canvas->setObjectName(QStringLiteral("browser_newtab_canvas"));
  scroll_->setWidget(canvas);
  auto* canvasBox = new QVBoxLayout(canvas);
  // An empty spacer; resizeEvent() sets its height.
  top_ = new QWidget(canvas);
  canvasBox->addWidget(top_);
  column_ = new QWidget(canvas);
  column_->setMaximumWidth(hero_ ? 680 : 620);
  canvasBox->addWidget(column_, 0, Qt::AlignHCenter | Qt::AlignTop);
  canvasBox->addStretch(1);
  auto* box = new QVBoxLayout(column_);
  box->setContentsMargins(16, 0, 16, 24);
  box->setSpacing(16);
  const theme::AppSemanticColors roles = theme::AppColors::roles();

  search_ = new QLineEdit(column_);
  search_->setObjectName(QStringLiteral("browser_newtab_search"));
  search_->setMinimumHeight(hero_ ? 48 : 44);
  search_->addAction(QIcon(glyph(BrowserGlyph::search, QColor::fromRgba(roles.textMuted), 16)), QLineEdit::LeadingPosition);
  if (hero_) {
    auto* glyphBox = new QLabel(column_);
    QPixmap hero(128, 128);
    hero.setDevicePixelRatio(2.0);
    hero.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixmap is handed to the label below.
      QPainter p(&hero);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(roles.accent));
      p.drawRoundedRect(QRectF(0, 0, 64, 64), 18, 18);
      paintBrowserGlyph(p, BrowserGlyph::globe, QRectF(16, 16, 32, 32), QColor::fromRgba(roles.onAccent));
    }
    glyphBox->setPixmap(hero);
    glyphBox->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(column_);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    QFont big = title_->font();
    big.setBold(true);
    big = app::theme::AppTypography::scaled(big, 1.8);
    title_->setFont(big);
    subtitle_ = new QLabel(column_);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    // A child of the search field outside any layout, so placeEngineBadge() positions it by hand.
    engineBadge_ = new QLabel(search_);
    engineBadge_->setObjectName(QStringLiteral("browser_newtab_engine"));
    engineBadge_->setTextFormat(Qt::PlainText);
    // The field can change size on its own schedule; eventFilter() sees that and moves the badge
    // along.
    search_->installEventFilter(this);
    box->addSpacing(40);
    box->addWidget(glyphBox);
    box->addWidget(title_);
    box->addWidget(subtitle_);
    box->addWidget(search_);
    auto* header = new QHBoxLayout;
    auto* mark = new QLabel(column_);
    mark->setPixmap(glyph(BrowserGlyph::bookmark, QColor::fromRgba(roles.accent), 18));
    bookmarksHeader_ = new QLabel(column_);
    bookmarksHeader_->setTextFormat(Qt::PlainText);
    QFont bold = bookmarksHeader_->font();
    bold.setBold(true);
    bookmarksHeader_->setFont(bold);
    headerAdd_ = new QToolButton(column_);
    headerAdd_->setObjectName(QStringLiteral("browser_newtab_header_add"));
    headerAdd_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    headerAdd_->setAutoRaise(true);
    headerAdd_->setIcon(QIcon(glyph(BrowserGlyph::plus, QColor::fromRgba(roles.accent), 16)));
    connect(headerAdd_, &QToolButton::clicked, this, [this] { showAddBookmarkDialog(); });
    header->addWidget(mark);
    header->addWidget(bookmarksHeader_);
    header->addStretch(1);
    header->addWidget(headerAdd_);
    box->addLayout(header);
  } else {
    auto* brandRow = new QHBoxLayout;
    brandRow->addStretch(1);
    auto* logo = new QLabel(column_);
    QSvgRenderer renderer(core::AppAssets::logoMark(core::BrandConfig::resolve(brand), false));
    QPixmap mark(128, 128);
    mark.setDevicePixelRatio(2.0);
    mark.fill(Qt::transparent);
    // If the logo cannot be loaded, the pixmap stays transparent and the row keeps its size.
    if (renderer.isValid()) {
      QPainter p(&mark);
      renderer.render(&p, QRectF(0, 0, 64, 64));
    }
    logo->setPixmap(mark);
    brandName_ = new QLabel(core::BrandConfig::resolve(brand).displayName(), column_);
    brandName_->setObjectName(QStringLiteral("browser-newtab-brand"));
    brandName_->setTextFormat(Qt::PlainText);
    QFont big = brandName_->font();
    big.setBold(true);
    big = app::theme::AppTypography::scaled(big, 1.5);
    brandName_->setFont(big);
    brandRow->addWidget(logo);
    brandRow->addWidget(brandName_);
    brandRow->addStretch(1);
    box->addLayout(brandRow);
    submit_ = search_->addAction(QIcon(glyph(BrowserGlyph::submit, QColor::fromRgba(roles.accent), 16)),
                                 QLineEdit::TrailingPosition);
    connect(submit_, &QAction::triggered, this, &NewTabPage::submitSearch);
    box->addWidget(search_);
  }
  grid_ = new NewTabCellGrid(hero_, column_);
  box->addWidget(grid_);
  connect(search_, &QLineEdit::returnPressed, this, &NewTabPage::submitSearch);
  connect(grid_, &NewTabCellGrid::openRequested, this, [this](const QString& url) {
    if (deps_.onNavigate) deps_.onNavigate(url);
  });
  connect(grid_, &NewTabCellGrid::removeRequested, this, &NewTabPage::removeBookmark);
  connect(grid_, &NewTabCellGrid::addRequested, this, [this] { showAddBookmarkDialog(); });
  if (deps_.bookmarks) {
    connect(deps_.bookmarks.get(), &BrowserBookmarkService::changed, this, &NewTabPage::rebuild);
    // The signal reports only later changes, so the current list is fetched here; retranslate() at
    // the end of the constructor puts it into the grid.
    bookmarks_ = deps_.bookmarks->bookmarks();
  }
  if (deps_.searchEngine) connect(deps_.searchEngine, &SearchEnginePreference::changed, this, &NewTabPage::retranslate);
  retranslate();
}

// Fills in all texts, and runs at construction, on a language change and when the search engine
// changes. Widgets that exist in only one of the two layouts are null in the other, hence the
// checks.
void NewTabPage::retranslate() {
  const QString engine = SearchEngines::displayName(deps_.searchEngine ? deps_.searchEngine->value() : SearchEngine::google);
  search_->setPlaceholderText(pageText("newTab.searchPlaceholder", {engine}));
  search_->setAccessibleName(search_->placeholderText());
  if (submit_) submit_->setToolTip(pageText("common.search"));
  if (engineBadge_) {
    engineBadge_->setText(engine);
    // The badge has to take its new size before its width is used for the margin and the position.
    engineBadge_->adjustSize();
    // Keeps typed text from running under the badge. A badge 60 wide reserves 76: 12 to the edge
    // of the field, the badge itself, and 4 between it and the text.
    if (layoutDirection() == Qt::RightToLeft) search_->setTextMargins(engineBadge_->width() + 16, 0, 0, 0);
    else search_->setTextMargins(0, 0, engineBadge_->width() + 16, 0);
    placeEngineBadge();
  }
  if (title_) title_->setText(pageText("newTab.browserTitle"));
  if (subtitle_) subtitle_->setText(pageText("newTab.browserSubtitle"));
  if (bookmarksHeader_) bookmarksHeader_->setText(pageText("newTab.bookmarks"));
  if (headerAdd_) headerAdd_->setText(pageText("newTab.addBookmark"));
  rebuild(bookmarks_);
}

void NewTabPage::rebuild(const QList<BrowserBookmark>& bookmarks) {
  bookmarks_ = bookmarks;
  // The brand decides how the list is composed. Both ways get titleOfKey, so titles stored as keys
  // follow the current language.
  const bool fixed = core::brandTraits(brand_).fixedNewTabShortcuts;
  grid_->setItems(fixed ? composeFixedNewTabGridItems(bookmarks_, titleOfKey) : composeNewTabGridItems(bookmarks_, titleOfKey));
  if (headerAdd_) headerAdd_->setVisible(!bookmarks_.isEmpty());
}

void NewTabPage::submitSearch() {
  const QString text = search_->text().trimmed();
  // The trimmed text is sorted into an address, a search or nothing; a missing callback makes that
  // choice do nothing.
  switch (newTabSubmitKind(text)) {
    case NewTabSubmit::nothing: return;
    case NewTabSubmit::navigate:
      if (deps_.onNavigate) deps_.onNavigate(text);
      return;
    case NewTabSubmit::search:
      if (deps_.onSearch) deps_.onSearch(text);
      return;
  }
}

QDialog* NewTabPage::showAddBookmarkDialog() {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("browser_add_bookmark_dialog"));
  // The dialog deletes itself when closed, so the returned pointer is good only while it is open.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(pageText("newTab.addBookmarkTitle"));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(20, 20, 20, 16);
  box->setSpacing(12);
  auto* title = new QLabel(pageText("newTab.addBookmarkTitle"), dialog);
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  box->addWidget(title);
  auto* field = new QLineEdit(dialog);
  field->setObjectName(QStringLiteral("browser_add_bookmark_field"));
  field->setPlaceholderText(pageText("newTab.addBookmarkHint"));
  field->setAccessibleName(field->placeholderText());
  field->setMinimumWidth(360);
  field->addAction(QIcon(glyph(BrowserGlyph::link, QColor::fromRgba(roles.textMuted), 16)), QLineEdit::LeadingPosition);
  box->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(pageText("common.cancel"), dialog);
  cancel->setObjectName(QStringLiteral("browser_add_bookmark_cancel"));
  auto* add = new QPushButton(pageText("newTab.addBookmark"), dialog);
  add->setObjectName(QStringLiteral("browser_add_bookmark_add"));
  add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; }")
                         .arg(QColor::fromRgba(roles.brand).name(), QColor::fromRgba(roles.onAccent).name()));
  buttons->addWidget(cancel);
  buttons->addWidget(add);
  box->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QPointer<NewTabPage> self(this);
  // Shared by the button and the Enter key. The text is copied before accept() closes the dialog,
  // and self is checked afterwards because closing may run other code that removes the page.
  const auto accept = [self, dialog, field] {
    const QString text = field->text();
    dialog->accept();
    if (self) self->addBookmark(text);
  };
  connect(add, &QPushButton::clicked, dialog, accept);
  connect(field, &QLineEdit::returnPressed, dialog, accept);
  dialog->open();
  field->setFocus(Qt::OtherFocusReason);
  return dialog;
}

void NewTabPage::addBookmark(const QString& text) {
  const std::optional<NewTabBookmarkDraft> draft = newTabBookmarkDraft(text);
  // Text that gives no draft, or a page without a bookmark service, ends here without a message.
  if (!draft || !deps_.bookmarks) return;
  // The lambda captures nothing on purpose of lifetime: a coroutine copies its parameters into its
  // frame, while captures would die with the lambda object before the write finishes.
  auto add = [](QPointer<NewTabPage> self, QFuture<bool> write) -> QCoro::Task<void> {
    const bool stored = co_await write;
    // The page may have been destroyed or hidden during the write, so an error is shown only on a
    // page that still exists and is visible. Success needs no step here, since the grid follows
    // the changed signal.
    if (self && !stored && self->isVisible()) controls::AppSnackBar::error(self, pageText("errors.unexpectedError"));
  };
  core::runDetached(add(QPointer(this), deps_.bookmarks->add(draft->url, draft->title)),
                    QStringLiteral("[Browser] Adding a bookmark failed"));
}

void NewTabPage::removeBookmark(const QString& id) {
  if (!deps_.bookmarks) return;
  // Built like the coroutine in addBookmark(): the state travels as parameters, and the page is
  // checked again after the wait.
  auto remove = [](QPointer<NewTabPage> self, QFuture<bool> write) -> QCoro::Task<void> {
    const bool stored = co_await write;
    if (self && !stored && self->isVisible()) controls::AppSnackBar::error(self, pageText("errors.unexpectedError"));
  };
  core::runDetached(remove(QPointer(this), deps_.bookmarks->remove(id)), QStringLiteral("[Browser] Removing a bookmark failed"));
}

void NewTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the page appears the search field takes the focus, so typing can start at once.
  search_->setFocus(Qt::OtherFocusReason);
}

// A compact page 600 high gets 120 above the content, one of 100 gets 32 and one of 1000 gets 160.
// The hero layout uses 0 here, as it adds a fixed spacing of 40 itself.
void NewTabPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // One fifth of the height above the content, within 32..160.
  top_->setFixedHeight(hero_ ? 0 : qBound(32, height() / 5, 160));
  grid_->updateGeometry();
}

void NewTabPage::placeEngineBadge() {
  if (!engineBadge_) return;
  // The badge sits 12 pixels from the trailing edge: in a field 600 wide, a badge of 60 goes to x
  // 528, or to 12 when the layout runs right to left.
  const int x = layoutDirection() == Qt::RightToLeft ? 12 : search_->width() - engineBadge_->width() - 12;
  engineBadge_->move(x, (search_->height() - engineBadge_->height()) / 2);
}

bool NewTabPage::eventFilter(QObject* watched, QEvent* event) {
  // Only watches the resize; the event still goes on to the field, which has to handle it too.
  if (watched == search_ && event->type() == QEvent::Resize) placeEngineBadge();
  return QWidget::eventFilter(watched, event);
}

void NewTabPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
