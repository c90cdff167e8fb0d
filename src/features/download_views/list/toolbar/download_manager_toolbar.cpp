/*
 * Sizes and places the tabs and controls of a toolbar, scrolls the controls when they are wider
 * than their room, and offers a button that picks the list's view mode. The layout's size queries
 * and setGeometry go through geometryFor into one free function, so the height promised for a
 * width matches the placement made later. The scroller watches its row and passes changes in size
 * and visibility up to that layout. The button reports a pick through a signal, and the binding at
 * the end sends it to the settings, whose change signal brings the new value back to the button.
 */
#include "features/download_views/list/toolbar/download_manager_toolbar.h"

#include "core/utils/detached_task.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/toolbar/toolbar_icons.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidgetAction>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

// Pure arithmetic with no widget access. With a 300 px leading child, a width of 600 leaves 600 -
// 300 - 16 = 284, which is at least 220, so the children share a line. A width of 500 leaves 184,
// so they stack.
DownloadManagerToolbarGeometry layOutDownloadManagerToolbar(
    std::optional<int> maxWidth, QSize leading, const std::function<QSize(std::optional<int>)>& trailingAt) {
  DownloadManagerToolbarGeometry out;
  // A leading child as wide as the toolbar makes the room below come out as -16, which simply
  // selects the stacked form.
  if (maxWidth) leading.setWidth(std::min(leading.width(), *maxWidth));
  const std::optional<int> room =
      maxWidth ? std::optional<int>(*maxWidth - leading.width() - kToolbarHorizontalGap) : std::nullopt;
  out.sideBySide = !room || *room >= kToolbarMinimumTrailingRoom;
  if (out.sideBySide) {
    const std::optional<int> limit = room ? std::optional<int>(std::max(0, *room)) : std::nullopt;
    // The size is asked for only once the limit is known, because the height of the trailing child
    // may depend on the width it gets.
    QSize trailing = trailingAt(limit);
    if (limit) trailing.setWidth(std::clamp(trailing.width(), 0, *limit));
    // A bounded toolbar takes its full width, which puts the trailing child at the far edge.
    // Unbounded, 300 and 200 px children give 300 + 16 + 200 = 516.
    const int width = maxWidth ? *maxWidth : leading.width() + kToolbarHorizontalGap + trailing.width();
    const int height = std::max(leading.height(), trailing.height());
    out.size = {width, height};
    // The lower child is centred on the taller one: heights of 40 and 32 put the second child at y
    // = 4.
    out.leading = QRect(QPoint(0, (height - leading.height()) / 2), leading);
    out.trailing = QRect(QPoint(width - trailing.width(), (height - trailing.height()) / 2), trailing);
  } else {
    // Reached only with a bound, since no bound means no `room` and therefore side by side. That
    // is why `*maxWidth` may be read here without a check.
    QSize trailing = trailingAt(maxWidth);
    trailing.setWidth(std::clamp(trailing.width(), 0, *maxWidth));
    const int width = *maxWidth;
    out.size = {width, leading.height() + kToolbarVerticalGap + trailing.height()};
    out.leading = QRect(QPoint(0, 0), leading);
    out.trailing =
        QRect(QPoint(std::max(0, width - trailing.width()), leading.height() + kToolbarVerticalGap), trailing);
  }
  return out;
}

// ---- layout ----

DownloadManagerToolbarLayout::DownloadManagerToolbarLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

// Layout items are owned here, but deleting a QWidgetItem leaves its widget alone; the widgets
// belong to their parent widget.
DownloadManagerToolbarLayout::~DownloadManagerToolbarLayout() {
  delete leading_;
  delete trailing_;
}

// Takes the slot by reference so that one routine serves both sides. The widget it replaces is
// hidden, not deleted, because without an item nothing would position it any more. Passing the
// same widget again wraps it in a new item without hiding it, and null just empties the slot.
void DownloadManagerToolbarLayout::place(QLayoutItem*& slot, QWidget* widget) {
  if (slot) {
    if (QWidget* old = slot->widget(); old && old != widget) old->hide();
    delete slot;
    // Cleared at once, since a null `widget` would otherwise leave the slot pointing at the
    // deleted item.
    slot = nullptr;
  }
  if (widget) {
    addChildWidget(widget);
    slot = new QWidgetItem(widget);
  }
  invalidate();
}

void DownloadManagerToolbarLayout::setLeading(QWidget* widget) { place(leading_, widget); }
void DownloadManagerToolbarLayout::setTrailing(QWidget* widget) { place(trailing_, widget); }
QWidget* DownloadManagerToolbarLayout::leading() const { return leading_ ? leading_->widget() : nullptr; }
QWidget* DownloadManagerToolbarLayout::trailing() const { return trailing_ ? trailing_->widget() : nullptr; }

void DownloadManagerToolbarLayout::addItem(QLayoutItem* item) {
  // Exactly two children: the first free slot, leading first.
  if (!leading_) {
    leading_ = item;
  } else if (!trailing_) {
    trailing_ = item;
  } else {
    qWarning("DownloadManagerToolbarLayout holds two children only");
    delete item;
    return;
  }
  invalidate();
}

int DownloadManagerToolbarLayout::count() const { return (leading_ ? 1 : 0) + (trailing_ ? 1 : 0); }

// Indexes count filled slots, not positions: with only the trailing child set, index 0 is the
// trailing one. This keeps the range 0 to count() - 1 free of holes, and any other index returns
// null, which is how Qt's loops over a layout know where to stop.
QLayoutItem* DownloadManagerToolbarLayout::itemAt(int index) const {
  const QLayoutItem* items[] = {leading_, trailing_};
  int seen = 0;
  for (const QLayoutItem* item : items) {
    if (!item) continue;
    if (seen++ == index) return const_cast<QLayoutItem*>(item);
  }
  return nullptr;
}

// Ownership of the item passes to the caller. Taking the leading item moves the trailing one to
// index 0, so repeated takeAt(0) empties the layout.
QLayoutItem* DownloadManagerToolbarLayout::takeAt(int index) {
  QLayoutItem* item = itemAt(index);
  if (item == leading_) leading_ = nullptr;
  if (item == trailing_) trailing_ = nullptr;
  if (item) invalidate();
  return item;
}

namespace {

// A missing item or a hidden widget measures 0 x 0. The width cap is applied after the item's own
// minimum, so it can squeeze the item below that minimum. The height is asked for last because it
// must belong to the final width.
QSize dmtItemSize(QLayoutItem* item, std::optional<int> maxWidth) {
  if (!item || item->isEmpty()) return {0, 0};
  QSize hint = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
  if (maxWidth) hint.setWidth(std::min(hint.width(), std::max(0, *maxWidth)));
  if (item->hasHeightForWidth()) hint.setHeight(item->heightForWidth(hint.width()));
  return hint;
}

}  // namespace

DownloadManagerToolbarGeometry DownloadManagerToolbarLayout::geometryFor(std::optional<int> width) const {
  QLayoutItem* trailing = trailing_;
  return layOutDownloadManagerToolbar(width, dmtItemSize(leading_, width),
                                      [trailing](std::optional<int> limit) { return dmtItemSize(trailing, limit); });
}

// Measured without a bound, so the hint is that of the side-by-side form.
QSize DownloadManagerToolbarLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  return geometryFor(std::nullopt).size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize DownloadManagerToolbarLayout::minimumSize() const {
  // As narrow as the window wants: the controls then stack and scroll.
  const QMargins m = contentsMargins();
  const QSize leading = leading_ ? leading_->minimumSize() : QSize();
  return {m.left() + m.right(), leading.height() + m.top() + m.bottom()};
}

int DownloadManagerToolbarLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // The margins come off before the geometry is computed and go back on afterwards. Without
  // margins, a 300 x 40 leading child and a 32 px high trailing one need 40 + 8 + 32 = 80 at width
  // 500, but 40 at width 600.
  return geometryFor(std::max(0, width - m.left() - m.right())).size.height() + m.top() + m.bottom();
}

void DownloadManagerToolbarLayout::setGeometry(const QRect& rect) {
  // The base class stores the rectangle that contentsRect() reads on the next line, so this call
  // has to come first.
  QLayout::setGeometry(rect);
  const QRect area = contentsRect();
  // Kept because sideBySide() answers from it.
  last_ = geometryFor(area.width());
  const QPoint origin = area.topLeft();
  const auto put = [&](QLayoutItem* item, QRect box) {
    if (!item) return;
    box.translate(origin);
    // Boxes are computed left to right and mirrored here. In a right-to-left toolbar with an area
    // 500 px wide, a leading box 300 px wide moves from x = 0 to x = 200. The shift by `origin`
    // must already be done, as the mirroring works inside `area`.
    item->setGeometry(QStyle::visualRect(parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, area, box));
  };
  put(leading_, last_.leading);
  put(trailing_, last_.trailing);
}

// ---- controls scroll ----

DownloadManagerControlsScroll::DownloadManagerControlsScroll(QWidget* row, bool preserveLeading, QWidget* parent)
    : QScrollArea(parent), row_(row), box_(new QWidget), preserveLeading_(preserveLeading) {
  setObjectName(QStringLiteral("download_manager_controls"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Tab should stop at the controls inside the row, not at the scroller around them.
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  box_->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(box_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch takes what the row leaves, so the row sits at the trailing edge.
  layout->addStretch(1);
  layout->addWidget(row_, 0, Qt::AlignVCenter);
  // The box grows to the viewport's width, while its minimum width, set from the row's hint, stops
  // it from shrinking below the row. The difference is what can be scrolled.
  setWidgetResizable(true);
  setWidget(box_);
  row_->installEventFilter(this);
  // A row hidden before the filter was installed has already sent its event, so its state is
  // copied once here. A widget that was never shown also reports isHidden(), hence the extra test
  // for an explicit call.
  if (row_->testAttribute(Qt::WA_WState_ExplicitShowHide) && row_->isHidden()) setVisible(false);
  // A changed range returns the view to its anchored end, so a position the user scrolled to lasts
  // only until the row or the viewport changes width.
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { anchor(); });
  connect(qApp, &QApplication::focusChanged, this, &DownloadManagerControlsScroll::onFocusChanged);
}

// A scroller that is a window of its own loses the focus while the base class closes it, after
// this part is gone: the application's focus changes stop reaching it first.
DownloadManagerControlsScroll::~DownloadManagerControlsScroll() { disconnect(qApp, nullptr, this, nullptr); }

void DownloadManagerControlsScroll::setPreserveLeading(bool preserve) {
  if (preserve == preserveLeading_) return;
  preserveLeading_ = preserve;
  anchor();
}

QRect DownloadManagerControlsScroll::visibleRowRect() const {
  // The box lies in the viewport: the viewport's rectangle in box coordinates, then in the row's.
  const QRect shown(-box_->pos(), viewport()->size());
  // With a 600 px row in a 400 px viewport scrolled by 200, the box lies at x = -200 and the
  // result covers 200 to 599 of the row. For a row that fits, the intersection trims the result to
  // the row itself.
  return shown.translated(-row_->pos()).intersected(row_->rect());
}

QSize DownloadManagerControlsScroll::sizeHint() const { return row_->sizeHint(); }

// Zero width lets the toolbar make the scroller narrower than its row; the height stays, as there
// is no vertical scrolling.
QSize DownloadManagerControlsScroll::minimumSizeHint() const { return {0, row_->sizeHint().height()}; }

bool DownloadManagerControlsScroll::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends this event when the row's layout was invalidated, for example by a control that
  // appeared or changed its text. updateGeometry() makes the toolbar measure again, which can
  // switch it between side by side and stacked.
  if (watched == row_ && event->type() == QEvent::LayoutRequest) {
    box_->setMinimumWidth(row_->sizeHint().width());
    updateGeometry();
  }
  // The scroller is there only while its row is: an empty scroller would still take room.
  if (watched == row_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
    // The ToParent events also arrive while the scroller itself is hidden. A plain Show event
    // would not, and the scroller could never come back.
    setVisible(event->type() == QEvent::ShowToParent);
  }
  return QScrollArea::eventFilter(watched, event);
}

void DownloadManagerControlsScroll::resizeEvent(QResizeEvent* event) {
  // Set before the base class runs, because that call resizes the box and works out the scroll
  // range.
  box_->setMinimumWidth(row_->sizeHint().width());
  QScrollArea::resizeEvent(event);
  anchor();
}

void DownloadManagerControlsScroll::wheelEvent(QWheelEvent* event) {
  // A mouse wheel turns vertically; the row only moves sideways.
  const QPoint delta = event->angleDelta();
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  QScrollBar* bar = horizontalScrollBar();
  // An ignored event travels on to the parent widget, so a row that fits does not swallow the
  // wheel.
  if (step == 0 || bar->maximum() == 0) {
    event->ignore();
    return;
  }
  // One notch of a usual mouse wheel is 120 units and so moves the row by 60 px.
  bar->setValue(bar->value() - step / 2);
  event->accept();
}

void DownloadManagerControlsScroll::anchor() {
  QScrollBar* bar = horizontalScrollBar();
  bar->setValue(preserveLeading_ == (layoutDirection() == Qt::LeftToRight) ? bar->minimum() : bar->maximum());
}

void DownloadManagerControlsScroll::onFocusChanged(QWidget*, QWidget* now) {
  // The signal reports focus changes of the whole application, so only widgets inside the row
  // count. The 8 px keep some space between the control and the edge of the view.
  if (now && now != row_ && row_->isAncestorOf(now)) ensureWidgetVisible(now, 8, 0);
}

// ---- view mode menu ----

namespace {

QString dmtIconName(const QString& mode) {
  if (mode == QLatin1String("grid")) return QStringLiteral("grid_view_rounded");
  if (mode == QLatin1String("compact")) return QStringLiteral("density_small_rounded");
  return QStringLiteral("view_list_rounded");
}

}  // namespace

DownloadViewModeMenu::DownloadViewModeMenu(QString value, QString listLabel, QString gridLabel, QString compactLabel,
                                           QWidget* parent)
    : QToolButton(parent),
      value_(std::move(value)),
      listLabel_(std::move(listLabel)),
      gridLabel_(std::move(gridLabel)),
      compactLabel_(std::move(compactLabel)) {
  setObjectName(QStringLiteral("downloads-view-mode-menu"));
  setFixedSize(40, 40);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setProperty("focusRingRadius", 6);
  connect(this, &QToolButton::clicked, this, &DownloadViewModeMenu::showMenu);
  refresh();
}

DownloadViewModeMenu::DownloadViewModeMenu(QString value, QWidget* parent)
    : DownloadViewModeMenu(std::move(value), AppLocalizations::downloadsViewList(),
                           AppLocalizations::downloadsViewGrid(), AppLocalizations::downloadsViewCompactDensity(),
                           parent) {}

// Converting to the enum and back turns unknown text into a known mode name, so the comparisons
// elsewhere need only three strings.
QString DownloadViewModeMenu::effectiveValue() const { return name(downloadListViewModeFromText(value_)); }

QString DownloadViewModeMenu::currentLabel() const {
  const QString mode = effectiveValue();
  if (mode == QLatin1String("grid")) return gridLabel_;
  if (mode == QLatin1String("compact")) return compactLabel_;
  return listLabel_;
}

void DownloadViewModeMenu::setValue(const QString& value) {
  if (value == value_) return;
  // Read before the assignment, since effectiveValue() works from `value_`. Going from "list" to
  // an unknown text stores the new text but emits nothing, because both stand for the same mode.
  const QString before = effectiveValue();
  value_ = value;
  refresh();
  if (effectiveValue() != before) Q_EMIT viewModeChanged(viewMode());
}

void DownloadViewModeMenu::refresh() {
  setToolTip(currentLabel());
  setAccessibleName(currentLabel());
  update();
}

void DownloadViewModeMenu::showMenu() {
  // The menu deletes itself on close and the QPointer then turns null, so this refuses a second
  // menu only while one exists. Building a new menu each time also picks up the current colours,
  // labels and check mark.
  if (menu_) return;
  const DownloadListTheme look = DownloadListTheme::current();
  const theme::AppSemanticColors roles = look.roles();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("downloads-view-mode-popup"));
  menu->setMinimumWidth(180);
  menu->setMaximumWidth(280);
  const QString effective = effectiveValue();
  QAction* current = nullptr;
  for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid"), QStringLiteral("compact")}) {
    const bool chosen = mode == effective;
    const QString label = mode == QLatin1String("grid")      ? gridLabel_
                          : mode == QLatin1String("compact") ? compactLabel_
                                                             : listLabel_;
    QAction* action = menu->addAction(toolbarIcon(dmtIconName(mode), QColor(chosen ? roles.accent : roles.textSecondary)),
                                      label);
    action->setObjectName(QStringLiteral("downloads-view-mode-option-") + mode);
    action->setCheckable(true);
    action->setChecked(chosen);
    action->setData(mode);
    if (chosen) current = action;
    // `mode` is captured by copy: the list that the loop runs over is gone long before the user
    // picks an entry.
    connect(action, &QAction::triggered, this, [this, mode] { Q_EMIT selected(mode); });
  }
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px 0 8px; }"));
  menu_ = menu;
  // Keyboard navigation then starts from the mode in use.
  if (current) menu->setActiveAction(current);
  // popup() returns at once, unlike exec(), so the menu has to live on the heap beyond this call.
  menu->popup(mapToGlobal(QPoint(0, height())));
}

void DownloadViewModeMenu::paintEvent(QPaintEvent*) {
  const DownloadListTheme look = DownloadListTheme::current();
  const theme::AppSemanticColors roles = look.roles();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset puts the 1 px outline on pixel centres, which keeps it sharp and inside
  // the button.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(frame, QColor(roles.accentContainer));
  p.setPen(QPen(QColor(roles.accent), 1));
  p.drawPath(frame);
  paintToolbarIcon(p, dmtIconName(effectiveValue()), QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18),
                   QColor(roles.accent));
}

void DownloadViewModeMenu::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    // This replaces the labels given to the constructor, too, with the texts of the new language.
    listLabel_ = AppLocalizations::downloadsViewList();
    gridLabel_ = AppLocalizations::downloadsViewGrid();
    compactLabel_ = AppLocalizations::downloadsViewCompactDensity();
    refresh();
  }
  if (event->type() == QEvent::PaletteChange) update();
  QToolButton::changeEvent(event);
}

void bindDownloadViewModeMenu(DownloadViewModeMenu* menu, settings::SettingsNotifier* settings) {
  if (!menu || !settings) return;
  QPointer<settings::SettingsNotifier> store = settings;
  menu->setValue(settings->state().downloadsViewMode);
  // The menu is the context object of both connections, so they end with it. The settings object
  // may go first, which the QPointer in each handler covers.
  QObject::connect(settings, &settings::SettingsNotifier::changed, menu,
                   [menu, store] { if (store) menu->setValue(store->state().downloadsViewMode); });
  QObject::connect(menu, &DownloadViewModeMenu::selected, menu, [store](const QString& mode) {
    if (!store) return;
    core::runDetached(
        [](QPointer<settings::SettingsNotifier> target, QString chosen) -> QCoro::Task<void> {
          if (target) co_await target->update(settings::table::downloadsViewMode, std::move(chosen));
        }(store, mode),
        QStringLiteral("[Downloads]"));
  });
}

}  // namespace app::download_views
