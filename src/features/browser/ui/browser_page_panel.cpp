/*
 * Provides the common panel for lists of pages: a flat row model, a delegate that paints rows and
 * turns clicks into requests, and a dialog frame that holds them under a header and a search
 * field. A concrete panel fills the model and sets the header, count and empty state; the delegate
 * reports an id to remove or an address to open and changes nothing itself. The frame is either a
 * compact centred dialog with a close button or a sheet at the window's bottom edge whose height
 * follows a drag handle. Its event filter handles that handle, the Delete key in the list and the
 * Down key in the search field.
 */
#include "features/browser/ui/browser_page_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_page_rows.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {

// Works on a copy and fills in just the functions that are unset, so a caller can replace one file
// dialog and keep the other. The Qt dialogs return an empty string when cancelled.
BrowserPanelFiles BrowserPanelFiles::withDefaults() const {
  BrowserPanelFiles files = *this;
  if (!files.saveFile) {
    files.saveFile = [](QWidget* parent, const QString& title, const QString& suggested, const QString& filter) {
      return QFileDialog::getSaveFileName(parent, title, suggested, filter);
    };
  }
  if (!files.openFile) {
    files.openFile = [](QWidget* parent, const QString& title, const QString& filter) {
      return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };
  }
  return files;
}

// Draws with two device pixels per logical one: size 20 gives a 40 by 40 pixmap that still takes
// up 20 by 20 in the layout.
QPixmap browserPanelGlyph(BrowserGlyph glyph, const QColor& colour, int size) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintBrowserGlyph(painter, glyph, QRectF(0, 0, size, size), colour);
  return pixmap;
}

// ---- model ----

void BrowserPageListModel::setRows(QList<Row> rows) {
  // The swap has to sit between the two reset calls. Views drop their current index and selection
  // on a reset, so an index taken earlier must not be used afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// The list is flat, so a valid parent has no children.
int BrowserPageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant BrowserPageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    // The delegate paints from the separate roles below; this text is for screen readers and for
    // the view's search by typing.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      if (!row.header.isEmpty()) return row.header;
      return (row.page.title.isEmpty() ? row.page.url : row.page.title) + QStringLiteral(", ") + row.page.url;
    case IdRole: return row.page.id;
    case UrlRole: return row.page.url;
    case TitleRole: return row.page.title;
    case HeaderRole: return row.header;
    case TrailingRole: return row.trailing;
    default: return {};
  }
}

// ---- rows ----

BrowserPageRowDelegate::BrowserPageRowDelegate(bool removeAlwaysShown, BrowserGlyph fallback, bool fallbackInBrand,
                                               QString removeTipKey, QObject* parent)
    : QStyledItemDelegate(parent),
      removeAlwaysShown_(removeAlwaysShown),
      fallback_(fallback),
      fallbackInBrand_(fallbackInBrand),
      removeTipKey_(std::move(removeTipKey)) {}

QSize BrowserPageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool header = !index.data(BrowserPageListModel::HeaderRole).toString().isEmpty();
  // The height must follow the same heading test as paint(), or text would be laid out in a row of
  // the wrong size.
  return {option.rect.width(), header ? kHeaderHeight : kRowHeight};
}

// The one source for the trash button's place: painting, clicks and the tooltip all ask here, so
// they cannot drift apart. It sits 12 pixels in from the trailing edge, which is the left one in a
// right-to-left layout, and is centred on the row's height.
QRect BrowserPageRowDelegate::removeRect(const QRect& row, bool rtl) {
  const int x = rtl ? row.left() + 12 : row.right() - 12 - kRemoveSide;
  return {x, row.center().y() - kRemoveSide / 2, kRemoveSide, kRemoveSide};
}

// Keeps the derived fonts until the view's base font changes, so they are not worked out again for
// each row painted. The reference is valid until a call with another base font.
const BrowserPageRowDelegate::Fonts& BrowserPageRowDelegate::fontsFor(const QFont& base) const {
  if (!fonts_ || fonts_->base != base) {
    QFont header = base;
    header.setBold(true);
    fonts_ = Fonts{base, app::theme::AppTypography::scaled(header, 0.85), browserPageRowSmallFont(base)};
  }
  return *fonts_;
}

void BrowserPageRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Fonts& fonts = fontsFor(option.font);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool rtl = option.direction == Qt::RightToLeft;
  const QString header = index.data(BrowserPageListModel::HeaderRole).toString();
  // Headings end here and so never get a hover tint, a focus ring or a trash icon.
  if (!header.isEmpty()) {
    p->save();
    p->setFont(fonts.header);
    p->setPen(QColor::fromRgba(roles.textMuted));
    p->drawText(option.rect.adjusted(16, 0, -16, 0), Qt::AlignBottom | (rtl ? Qt::AlignRight : Qt::AlignLeft), header);
    p->restore();
    return;
  }
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  // The focus state marks the current row while the list has the keyboard, which is what shows the
  // position when moving with the arrow keys.
  const bool current = option.state.testFlag(QStyle::State_HasFocus);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (hovered || current) {
    QColor tint = QColor::fromRgba(roles.text);
    // A row that is just current gets 0.05, a hovered one 0.06 whether current or not; the focus
    // outline depends on being current alone.
    tint.setAlphaF(current && !hovered ? 0.05 : 0.06);
    p->setPen(current ? QPen(QColor::fromRgba(roles.focus), 1.5) : Qt::NoPen);
    p->setBrush(tint);
    p->drawRoundedRect(QRectF(option.rect).adjusted(6.5, 2.5, -6.5, -2.5), 8, 8);
  }
  p->restore();
  BrowserPageRowLook look;
  const QString title = index.data(BrowserPageListModel::TitleRole).toString();
  look.url = index.data(BrowserPageListModel::UrlRole).toString();
  look.title = title.isEmpty() ? look.url : title;
  look.fallback = fallback_;
  look.squareTint = fallbackInBrand_ ? QColor::fromRgba(roles.brand) : QColor::fromRgba(roles.textMuted);
  look.trailingText = index.data(BrowserPageListModel::TrailingRole).toString();
  // Passed whether or not the trash icon is drawn, so the row is laid out alike with and without
  // the pointer over it.
  look.trailingReserve = kRemoveSide + 16;
  paintBrowserPageRow(*p, option.rect.adjusted(16, 0, -16, 0), look, rtl, option.font, fonts.small);
  if (removeAlwaysShown_ || hovered) {
    const QRect button = removeRect(option.rect, rtl);
    p->save();
    paintBrowserGlyph(*p, BrowserGlyph::trash, QRectF(button).adjusted(5, 5, -5, -5), QColor::fromRgba(roles.textMuted));
    p->restore();
  }
}

// Acts on the release of the left button: inside the trash rectangle it asks for removal, anywhere
// else on the row it opens the page. True tells the view that the event is used up; headings and
// other events return false and are left to the view.
bool BrowserPageRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  if (!index.data(BrowserPageListModel::HeaderRole).toString().isEmpty()) return false;
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const bool rtl = option.direction == Qt::RightToLeft;
    if (removeRect(option.rect, rtl).contains(mouse->position().toPoint())) {
      Q_EMIT removeRequested(index.data(BrowserPageListModel::IdRole).toString());
    } else {
      Q_EMIT openRequested(index.data(BrowserPageListModel::UrlRole).toString());
    }
    return true;
  }
  return false;
}

// The keyboard's way to the same signal a click on the trash icon sends. With no current row the
// index is invalid and nothing happens, and a heading has no page to remove.
void BrowserPageRowDelegate::removeRow(const QModelIndex& index) {
  if (!index.isValid() || !index.data(BrowserPageListModel::HeaderRole).toString().isEmpty()) return;
  Q_EMIT removeRequested(index.data(BrowserPageListModel::IdRole).toString());
}

// The tip shows over the trash rectangle alone and is translated when it appears, so it follows a
// language change without being set again.
bool BrowserPageRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && index.data(BrowserPageListModel::HeaderRole).toString().isEmpty() &&
      removeRect(option.rect, option.direction == Qt::RightToLeft).contains(event->pos())) {
    QToolTip::showText(event->globalPos(), l10n::translate(removeTipKey_), view);
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- frame ----

BrowserPanelFrame::BrowserPanelFrame(QWidget* context, bool compact, const QString& objectName, const QString& closeName)
    : QDialog(context ? context->window() : nullptr), context_(context), compact_(compact) {
  setObjectName(objectName);
  setWindowModality(Qt::WindowModal);
  // The panel is created on the heap and has no other owner that outlives the closing, so any way
  // of closing it also deletes it.
  setAttribute(Qt::WA_DeleteOnClose);
  // The sheet has no title bar; its height is changed with the handle below instead.
  if (!compact_) setWindowFlag(Qt::FramelessWindowHint);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, compact_ ? 12 : 0, 0, 0);
  box->setSpacing(8);
  if (!compact_) {
    drag_.handle = new QWidget(this);
    drag_.handle->setObjectName(QStringLiteral("browser_panel_handle"));
    drag_.handle->setFixedHeight(20);
    drag_.handle->setCursor(Qt::SizeVerCursor);
    // The handle is a plain widget: its press, move and paint events are all dealt with in
    // eventFilter(), which saves a class of its own.
    drag_.handle->installEventFilter(this);
    box->addWidget(drag_.handle);
  }
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 0, 12, 0);
  header->setSpacing(8);
  header_.icon = new QLabel(this);
  header_.title = new QLabel(this);
  // Plain text keeps a label from reading markup in its string as formatting.
  header_.title->setTextFormat(Qt::PlainText);
  QFont bold = header_.title->font();
  bold.setBold(true);
  bold = app::theme::AppTypography::scaled(bold, 1.15);
  header_.title->setFont(bold);
  header_.count = new QLabel(this);
  header_.count->setObjectName(QStringLiteral("browser_panel_count"));
  header_.count->setTextFormat(Qt::PlainText);
  header_.count->setAlignment(Qt::AlignCenter);
  header_.count->setMinimumWidth(24);
  header->addWidget(header_.icon);
  header->addWidget(header_.title);
  header->addWidget(header_.count);
  header->addStretch(1);
  // Left empty for the concrete panel's own buttons, which end up before the close button because
  // that one is added after this layout.
  header_.actions = new QHBoxLayout;
  header_.actions->setSpacing(4);
  header->addLayout(header_.actions);
  if (compact_) {
    header_.close = new BrowserIconButton(BrowserGlyph::close, this);
    header_.close->setObjectName(closeName);
    connect(header_.close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(header_.close);
  }
  box->addLayout(header);
  body_.search = new QLineEdit(this);
  body_.search->setObjectName(QStringLiteral("browser_panel_search"));
  body_.search->setClearButtonEnabled(true);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 0);
  searchRow->addWidget(body_.search);
  box->addLayout(searchRow);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("browser_panel_divider"));
  box->addWidget(divider);
  body_.stack = new QStackedWidget(this);
  body_.list = new QListView(body_.stack);
  body_.list->setObjectName(QStringLiteral("browser_panel_list"));
  body_.list->setFrameShape(QFrame::NoFrame);
  // Move events without a pressed button, together with the hover attribute on the viewport, keep
  // the hover state of rows current. The delegate relies on it to show the trash icon.
  body_.list->setMouseTracking(true);
  body_.list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  body_.list->setSelectionMode(QAbstractItemView::SingleSelection);
  body_.list->viewport()->setAttribute(Qt::WA_Hover);
  body_.model = new BrowserPageListModel(this);
  body_.list->setModel(body_.model);
  body_.empty = new QWidget(body_.stack);
  body_.empty->setObjectName(QStringLiteral("browser_panel_empty"));
  auto* emptyBox = new QVBoxLayout(body_.empty);
  emptyBox->addStretch(1);
  body_.emptyIcon = new QLabel(body_.empty);
  body_.emptyIcon->setAlignment(Qt::AlignCenter);
  body_.emptyTitle = new QLabel(body_.empty);
  body_.emptyTitle->setTextFormat(Qt::PlainText);
  body_.emptyTitle->setAlignment(Qt::AlignCenter);
  body_.emptyLine = new QLabel(body_.empty);
  body_.emptyLine->setTextFormat(Qt::PlainText);
  body_.emptyLine->setAlignment(Qt::AlignCenter);
  emptyBox->addWidget(body_.emptyIcon);
  emptyBox->addWidget(body_.emptyTitle);
  emptyBox->addWidget(body_.emptyLine);
  emptyBox->addStretch(1);
  body_.stack->addWidget(body_.list);
  body_.stack->addWidget(body_.empty);
  box->addWidget(body_.stack, 1);
  // Down from the search field walks into the list.
  body_.search->installEventFilter(this);
  // A view hands the delegate only keys that type text, so Delete is taken here.
  body_.list->installEventFilter(this);
  // Giving the focus to the dialog itself then puts the cursor into the search field.
  setFocusProxy(body_.search);
}

// The colour is taken from the theme at the time of the call, so a new call also recolours the
// icon. The title doubles as the window title.
void BrowserPanelFrame::setHeader(BrowserGlyph glyph, const QString& title) {
  headerGlyph_ = glyph;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  header_.icon->setPixmap(browserPanelGlyph(glyph, QColor::fromRgba(roles.accent), 20));
  header_.title->setText(title);
  setWindowTitle(title);
}

// The badge disappears at zero. Its background is the accent colour at alpha 36 of 255, about 14
// percent, under text in the full accent colour.
void BrowserPanelFrame::setCount(int count) {
  header_.count->setVisible(count > 0);
  header_.count->setText(QString::number(count));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QColor fill = QColor::fromRgba(roles.accent);
  header_.count->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(%1,%2,%3,36); color: %4; border-radius: 9px; padding: 1px 7px; }")
          .arg(fill.red())
          .arg(fill.green())
          .arg(fill.blue())
          .arg(fill.name()));
}

// Switches between the list and the empty page, and sets the texts in both cases, so passing empty
// strings with false clears the old message.
void BrowserPanelFrame::showEmpty(bool empty, BrowserGlyph glyph, const QString& title, const QString& line) {
  body_.stack->setCurrentWidget(empty ? body_.empty : static_cast<QWidget*>(body_.list));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  body_.emptyIcon->setPixmap(browserPanelGlyph(glyph, QColor::fromRgba(roles.textMuted), 40));
  body_.emptyTitle->setText(title);
  body_.emptyLine->setText(line);
  // The second line is left out in the compact form even when a text was given.
  body_.emptyLine->setVisible(!compact_ && !line.isEmpty());
  QPalette muted = body_.emptyLine->palette();
  muted.setColor(QPalette::WindowText, QColor::fromRgba(roles.textMuted));
  body_.emptyLine->setPalette(muted);
}

void BrowserPanelFrame::setSheetShare(double share) {
  // Bounds the sheet to between 30 and 90 percent of the window, so a drag can neither fold it
  // away nor cover the window completely.
  share_ = qBound(0.3, share, 0.9);
  place();
}

// Sizes and positions the panel in screen coordinates against the window of its context widget;
// without one the geometry is left alone. The size is fixed, so the user cannot resize by the
// window edges.
void BrowserPanelFrame::place() {
  QWidget* window = context_ ? context_->window() : nullptr;
  if (!window) return;
  const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (compact_) {
    // In a window of 1280 by 800 three quarters of the height would be 600, so the limits give 680
    // by 560. In one of 600 by 400 the result is 600 by 300.
    const int height = qMin(int(frame.height() * 0.75), 560);
    const int width = qMin(680, frame.width());
    setFixedSize(width, height);
    move(frame.center() - QPoint(width / 2, height / 2));
  } else {
    const int height = int(frame.height() * share_);
    const int width = qMin(frame.width(), 900);
    setFixedSize(width, height);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1 that makes the sheet end flush with the window. A window 1280 wide puts the 900 wide
    // sheet 190 in from its left edge.
    move(frame.left() + (frame.width() - width) / 2, frame.bottom() + 1 - height);
  }
}

void BrowserPanelFrame::showEvent(QShowEvent* event) {
  // Must come before the base handler: QDialog centres a dialog that has not been moved yet, and
  // moving it first keeps this position.
  place();
  QDialog::showEvent(event);
  body_.search->setFocus(Qt::OtherFocusReason);
}

// Returning true swallows the event. What is not handled here falls through to the base class.
bool BrowserPanelFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == drag_.handle) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        // Measured in screen coordinates because the handle moves along with the sheet; a position
        // within the handle would shift under the pointer during the drag.
        drag_.startY = int(static_cast<QMouseEvent*>(event)->globalPosition().y());
        drag_.startShare = share_;
        return true;
      // Without mouse tracking the handle gets moves just while a button is held, so no separate
      // dragging flag is needed.
      case QEvent::MouseMove: {
        QWidget* window = context_ ? context_->window() : nullptr;
        // Also guards the division below against a window without height.
        if (!window || window->height() <= 0) break;
        const int dy = int(static_cast<QMouseEvent*>(event)->globalPosition().y()) - drag_.startY;
        // Reckoned from the share at the press, not from the last step, so rounding does not add
        // up. Dragging 80 pixels up in a window 800 high gives dy = -80 and turns 0.6 into 0.7.
        setSheetShare(drag_.startShare - double(dy) / window->height());
        return true;
      }
      case QEvent::Paint: {
        QPainter p(drag_.handle);
        p.setRenderHint(QPainter::Antialiasing);
        QColor grip = QColor::fromRgba(theme::AppColors::roles().textMuted);
        grip.setAlphaF(0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(grip);
        // The grip is 36 wide and centred: on a handle 900 wide it starts at 450 - 18 = 432.
        p.drawRoundedRect(QRectF(drag_.handle->width() / 2.0 - 18, 8, 36, 4), 2, 2);
        return true;
      }
      default: break;
    }
  }
  if (watched == body_.list && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // The cast lets a panel use some other delegate; Delete is then swallowed without effect.
    if (auto* rows = qobject_cast<BrowserPageRowDelegate*>(body_.list->itemDelegate()))
      rows->removeRow(body_.list->currentIndex());
    return true;
  }
  if (watched == body_.search && event->type() == QEvent::KeyPress) {
    // With no rows the key is passed on and the focus stays in the field.
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && body_.model->rowCount() > 0) {
      body_.list->setFocus(Qt::TabFocusReason);
      // The first row is often a heading, so the first page row is looked up: with a heading in
      // row 0 and a page in row 1, the selection starts at row 1.
      for (int row = 0; row < body_.model->rowCount(); ++row) {
        if (body_.model->rows()[row].header.isEmpty()) {
          body_.list->setCurrentIndex(body_.model->index(row));
          break;
        }
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace app::browser
