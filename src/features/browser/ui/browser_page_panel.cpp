#include "features/browser/ui/browser_page_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_page_rows.h"
#include "widgets/theme/app_colors.h"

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
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int BrowserPageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant BrowserPageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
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
  return {option.rect.width(), header ? kHeaderHeight : kRowHeight};
}

QRect BrowserPageRowDelegate::removeRect(const QRect& row, bool rtl) {
  const int x = rtl ? row.left() + 12 : row.right() - 12 - kRemoveSide;
  return {x, row.center().y() - kRemoveSide / 2, kRemoveSide, kRemoveSide};
}

void BrowserPageRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool rtl = option.direction == Qt::RightToLeft;
  const QString header = index.data(BrowserPageListModel::HeaderRole).toString();
  if (!header.isEmpty()) {
    p->save();
    QFont font = option.font;
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    p->setFont(font);
    p->setPen(QColor::fromRgba(roles.textMuted));
    p->drawText(option.rect.adjusted(16, 0, -16, 0), Qt::AlignBottom | (rtl ? Qt::AlignRight : Qt::AlignLeft), header);
    p->restore();
    return;
  }
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  const bool current = option.state.testFlag(QStyle::State_HasFocus);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (hovered || current) {
    QColor tint = QColor::fromRgba(roles.text);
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
  look.trailingReserve = kRemoveSide + 16;
  paintBrowserPageRow(*p, option.rect.adjusted(16, 0, -16, 0), look, rtl, option.font);
  if (removeAlwaysShown_ || hovered) {
    const QRect button = removeRect(option.rect, rtl);
    p->save();
    paintBrowserGlyph(*p, BrowserGlyph::trash, QRectF(button).adjusted(5, 5, -5, -5), QColor::fromRgba(roles.textMuted));
    p->restore();
  }
}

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

void BrowserPageRowDelegate::removeRow(const QModelIndex& index) {
  if (!index.isValid() || !index.data(BrowserPageListModel::HeaderRole).toString().isEmpty()) return;
  Q_EMIT removeRequested(index.data(BrowserPageListModel::IdRole).toString());
}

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
  setAttribute(Qt::WA_DeleteOnClose);
  if (!compact_) setWindowFlag(Qt::FramelessWindowHint);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, compact_ ? 12 : 0, 0, 0);
  box->setSpacing(8);
  if (!compact_) {
    handle_ = new QWidget(this);
    handle_->setObjectName(QStringLiteral("browser_panel_handle"));
    handle_->setFixedHeight(20);
    handle_->setCursor(Qt::SizeVerCursor);
    handle_->installEventFilter(this);
    box->addWidget(handle_);
  }
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 0, 12, 0);
  header->setSpacing(8);
  icon_ = new QLabel(this);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  QFont bold = title_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  title_->setFont(bold);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("browser_panel_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setAlignment(Qt::AlignCenter);
  count_->setMinimumWidth(24);
  header->addWidget(icon_);
  header->addWidget(title_);
  header->addWidget(count_);
  header->addStretch(1);
  actions_ = new QHBoxLayout;
  actions_->setSpacing(4);
  header->addLayout(actions_);
  if (compact_) {
    close_ = new BrowserIconButton(BrowserGlyph::close, this);
    close_->setObjectName(closeName);
    connect(close_, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
  }
  box->addLayout(header);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("browser_panel_search"));
  search_->setClearButtonEnabled(true);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 0);
  searchRow->addWidget(search_);
  box->addLayout(searchRow);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("browser_panel_divider"));
  box->addWidget(divider);
  body_ = new QStackedWidget(this);
  list_ = new QListView(body_);
  list_->setObjectName(QStringLiteral("browser_panel_list"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  model_ = new BrowserPageListModel(this);
  list_->setModel(model_);
  empty_ = new QWidget(body_);
  empty_->setObjectName(QStringLiteral("browser_panel_empty"));
  auto* emptyBox = new QVBoxLayout(empty_);
  emptyBox->addStretch(1);
  emptyIcon_ = new QLabel(empty_);
  emptyIcon_->setAlignment(Qt::AlignCenter);
  emptyTitle_ = new QLabel(empty_);
  emptyTitle_->setTextFormat(Qt::PlainText);
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyLine_ = new QLabel(empty_);
  emptyLine_->setTextFormat(Qt::PlainText);
  emptyLine_->setAlignment(Qt::AlignCenter);
  emptyBox->addWidget(emptyIcon_);
  emptyBox->addWidget(emptyTitle_);
  emptyBox->addWidget(emptyLine_);
  emptyBox->addStretch(1);
  body_->addWidget(list_);
  body_->addWidget(empty_);
  box->addWidget(body_, 1);
  // Down from the search field walks into the list.
  search_->installEventFilter(this);
  // A view hands the delegate only keys that type text, so Delete is taken here.
  list_->installEventFilter(this);
  setFocusProxy(search_);
}

void BrowserPanelFrame::setHeader(BrowserGlyph glyph, const QString& title) {
  headerGlyph_ = glyph;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  icon_->setPixmap(browserPanelGlyph(glyph, QColor::fromRgba(roles.accent), 20));
  title_->setText(title);
  setWindowTitle(title);
}

void BrowserPanelFrame::setCount(int count) {
  count_->setVisible(count > 0);
  count_->setText(QString::number(count));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QColor fill = QColor::fromRgba(roles.accent);
  count_->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,36); color: %4; border-radius: 9px; padding: 1px 7px; }")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.name()));
}

void BrowserPanelFrame::showEmpty(bool empty, BrowserGlyph glyph, const QString& title, const QString& line) {
  body_->setCurrentWidget(empty ? empty_ : static_cast<QWidget*>(list_));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  emptyIcon_->setPixmap(browserPanelGlyph(glyph, QColor::fromRgba(roles.textMuted), 40));
  emptyTitle_->setText(title);
  emptyLine_->setText(line);
  emptyLine_->setVisible(!compact_ && !line.isEmpty());
  QPalette muted = emptyLine_->palette();
  muted.setColor(QPalette::WindowText, QColor::fromRgba(roles.textMuted));
  emptyLine_->setPalette(muted);
}

void BrowserPanelFrame::setSheetShare(double share) {
  share_ = qBound(0.3, share, 0.9);
  place();
}

void BrowserPanelFrame::place() {
  QWidget* window = context_ ? context_->window() : nullptr;
  if (!window) return;
  const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (compact_) {
    const int height = qMin(int(frame.height() * 0.75), 560);
    const int width = qMin(680, frame.width());
    setFixedSize(width, height);
    move(frame.center() - QPoint(width / 2, height / 2));
  } else {
    const int height = int(frame.height() * share_);
    const int width = qMin(frame.width(), 900);
    setFixedSize(width, height);
    move(frame.left() + (frame.width() - width) / 2, frame.bottom() + 1 - height);
  }
}

void BrowserPanelFrame::showEvent(QShowEvent* event) {
  place();
  QDialog::showEvent(event);
  search_->setFocus(Qt::OtherFocusReason);
}

bool BrowserPanelFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == handle_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        dragStartY_ = int(static_cast<QMouseEvent*>(event)->globalPosition().y());
        dragStartShare_ = share_;
        return true;
      case QEvent::MouseMove: {
        QWidget* window = context_ ? context_->window() : nullptr;
        if (!window || window->height() <= 0) break;
        const int dy = int(static_cast<QMouseEvent*>(event)->globalPosition().y()) - dragStartY_;
        setSheetShare(dragStartShare_ - double(dy) / window->height());
        return true;
      }
      case QEvent::Paint: {
        QPainter p(handle_);
        p.setRenderHint(QPainter::Antialiasing);
        QColor grip = QColor::fromRgba(theme::AppColors::roles().textMuted);
        grip.setAlphaF(0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(grip);
        p.drawRoundedRect(QRectF(handle_->width() / 2.0 - 18, 8, 36, 4), 2, 2);
        return true;
      }
      default: break;
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    if (auto* rows = qobject_cast<BrowserPageRowDelegate*>(list_->itemDelegate())) rows->removeRow(list_->currentIndex());
    return true;
  }
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && model_->rowCount() > 0) {
      list_->setFocus(Qt::TabFocusReason);
      for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->rows()[row].header.isEmpty()) {
          list_->setCurrentIndex(model_->index(row));
          break;
        }
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace app::browser
