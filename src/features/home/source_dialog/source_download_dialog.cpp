/*
 * Shows the modal dialog in which a source is browsed page by page, entries are picked and the
 * picked ones are submitted. SourceDialogController holds the state; its changed signal leads to
 * render(), which writes that state into the widgets through SourceDialogPresentation. Clicks and
 * keys travel the other way, as calls on the controller, and slow work runs as detached
 * coroutines. The lists of shown and reviewed entries are kept beside the table models, because
 * the handlers find an entry by its row number. Code that resumes later holds a copy of the alive_
 * flag and tests it before touching the dialog again. Closing goes through requestClose and
 * closeNow, which ends the dialog once.
 */
#include "features/home/source_dialog/source_download_dialog.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/source_dialog/source_dialog_labels.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEvent>
#include <QtCore/QFutureWatcher>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using browse::SourceBrowseEntry;
using browse::SourceEntryKind;
using browse::SourceInputScope;
using browse::SourcePageSelectionState;
using l10n::AppLocalizations;

namespace {

// Raised by the constructor and lowered once per dialog, either by closeNow or by the destructor;
// ended_ tells which of them has done it.
int pickerDialogsOpen = 0;

constexpr int kPickerMaxWidth = 1040;
constexpr int kPickerMaxHeight = 900;
// Twice the 96 pixels of the results list's tile, so that tile still has a source pixel for each
// device pixel at a scale of 2.
constexpr int kPickerThumbnailDecodeWidth = 192;

// The explicit plain format matters because a QLabel otherwise guesses, and a title that looks
// like markup would be rendered as such.
QLabel* pickerPlainLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* pickerTextButton(QWidget* parent, const QString& name, const QString& kind) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setProperty("kind", kind);
  // Inside a QDialog a push button is an auto-default one unless told otherwise, and Enter could
  // then press whichever button has that role.
  button->setAutoDefault(false);
  return button;
}

QFont pickerBoldFont(QWidget* widget, theme::TextRole role) {
  QFont font = theme::AppTypography::font(theme::AppTypography::textTheme(role));
  font.setBold(true);
  Q_UNUSED(widget);
  return font;
}

// A rounded picture of `size`, or the fallback symbol on the strongest surface colour.
QPixmap pickerTile(const QPixmap& picture, QSize size, int radius, QStyle::StandardPixmap fallback, const QWidget* style) {
  // The pixmap is allocated in device pixels and then told its ratio, so the painting below works
  // in logical units. A 96 by 48 tile at ratio 2 holds 192 by 96 pixels.
  const qreal ratio = style->devicePixelRatioF();
  QPixmap out(size * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
  painter.setClipPath(path);
  if (!picture.isNull()) {
    // Scales until the tile is covered, then draws the middle part. At ratio 1 a 192 by 108
    // picture in a 96 by 48 tile becomes 96 by 54, and 3 rows are cut at the top and at the
    // bottom.
    const QPixmap scaled = picture.scaled(size * ratio, Qt::KeepAspectRatioByExpanding, Qt::FastTransformation);
    painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size)), scaled,
                       QRectF((scaled.width() - size.width() * ratio) / 2, (scaled.height() - size.height() * ratio) / 2,
                              size.width() * ratio, size.height() * ratio));
  } else {
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), style->palette().color(QPalette::Mid));
    // The symbol takes two thirds of the shorter side: 32 pixels in a 96 by 48 tile, placed at 32,
    // 8.
    const int side = std::min(size.width(), size.height()) * 2 / 3;
    const QIcon icon = style->style()->standardIcon(fallback);
    icon.paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side));
  }
  return out;
}

// A plain label aligns by its text's own direction, so a Latin title would sit on the far side of
// a right-to-left window; lines that are not centred keep to the side the window reads from.
void pickerSetLine(QLabel* label, const QString& text) {
  const QString line = SourceDialogLabels::plainLine(text);
  // Writing only a changed text spares the label a new layout on each render.
  if (label->text() != line) label->setText(line);
  if (label->alignment() & Qt::AlignHCenter) return;
  const Qt::Alignment side = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  // AlignAbsolute keeps Qt from mirroring the chosen side once more by the direction of the text.
  // The vertical part of the alignment is carried over unchanged.
  const Qt::Alignment wanted = side | Qt::AlignAbsolute | (label->alignment() & Qt::AlignVertical_Mask);
  if (label->alignment() != wanted) label->setAlignment(wanted);
}

}  // namespace

// ---- the rows

void SourceResultsModel::setRows(QList<Row> rows, QStringList headers) {
  // Compared before the move, since render() passes the same headers again and again and the view
  // needs to hear only of real changes, such as a new language or another tab.
  if (headers != headers_) {
    headers_ = std::move(headers);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
  }
  // Each new row is compared with the old one after borrowing its tick. Two lists that differ only
  // in ticks therefore have the same shape, while a changed title, picture address or row count
  // does not.
  bool sameShape = rows.size() == rows_.size();
  for (qsizetype i = 0; sameShape && i < rows.size(); ++i) {
    Row left = rows[i];
    left.checked = rows_[i].checked;
    sameShape = left == rows_[i];
  }
  if (!sameShape) {
    // A reset makes the view drop its current row and selection, so it is kept for lists whose
    // content really changed. Ticking a box must not cost the user their place in the list.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // Only the boxes changed: the rows stay where they are.
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows_[i].checked == rows[i].checked) continue;
    rows_[i].checked = rows[i].checked;
    Q_EMIT dataChanged(index(int(i), titleColumn), index(int(i), titleColumn), {Qt::CheckStateRole});
  }
}

// The address must be spelled as in Row::thumbnail, that is trimmed. Several rows may share one
// picture, so the whole list is searched, and the picture stays stored for rows that arrive later
// with the same address.
void SourceResultsModel::setThumbnail(const QString& url, const QPixmap& picture) {
  pictures_.insert(url, picture);
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_[i].thumbnail == url) Q_EMIT dataChanged(index(int(i), titleColumn), index(int(i), titleColumn), {Qt::DecorationRole});
  }
}

// Changes no row data, only what flags() and setData() answer. The signal spans the whole table to
// make the view ask again, and an empty table is left out because it has no last row to name.
void SourceResultsModel::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount_ - 1));
}

// A valid parent is a cell, and cells of a flat table have no children. Qt expects zero here for
// table models.
int SourceResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int SourceResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

// Answers from rows_ and pictures_ alone, so whatever a cell shows must have been put there by
// setRows or setThumbnail. Roles without an entry here return an empty value and leave the view to
// its defaults.
QVariant SourceResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      // The line break gives the cell two lines; a row without a second line shows the title
      // alone.
      if (index.column() == titleColumn) return row.secondLine ? row.title + QLatin1Char('\n') + *row.secondLine : row.title;
      if (index.column() == detailColumn) return row.detail;
      // The glyph depends on the action text: a row without an action shows an empty cell even if
      // a glyph was set.
      if (index.column() == actionColumn) return row.action.isEmpty() ? QString() : row.glyph;
      return {};
    // Screen readers get the action in words instead of its glyph, and a comma where the display
    // has a line break.
    case Qt::AccessibleTextRole:
      if (index.column() == titleColumn) return row.secondLine ? row.title + QStringLiteral(", ") + *row.secondLine : row.title;
      if (index.column() == actionColumn) return row.action;
      return row.detail;
    case Qt::ToolTipRole:
      if (index.column() == actionColumn) return row.action;
      if (index.column() == titleColumn) return row.title;
      return {};
    case Qt::CheckStateRole:
      // No value at all, as opposed to an unchecked one, is what keeps the view from drawing a
      // box.
      if (index.column() != titleColumn || !row.checkable) return {};
      return row.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole: {
      if (index.column() != titleColumn) return {};
      const QPixmap picture = row.thumbnail ? pictures_.value(*row.thumbnail) : QPixmap();
      // An empty value until the picture has arrived; setThumbnail then announces the change for
      // this role.
      return picture.isNull() ? QVariant() : QVariant(picture);
    }
    case Qt::ForegroundRole:
      if (row.dimmed) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    // Returns the row's key: kind and id together for a result row, the selected entry's key id
    // for a review row.
    case entryKindRole:
      return row.key;
    default:
      return {};
  }
}

// Does not touch the row. The wish goes out through toggle, and the tick changes only when setRows
// later brings rows that have it, so the selection stays the one place that decides.
bool SourceResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != titleColumn) return false;
  const Row& row = rows_[index.row()];
  if (!row.checkable || !enabled_) return false;
  const bool wanted = value.toInt() == Qt::Checked;
  // A value the row already has is refused, so no toggle is sent for it.
  if (wanted == row.checked) return false;
  // The hook may be unset, as it is on the review list's model.
  if (toggle) toggle(index.row(), wanted);
  return true;
}

// While the model is disabled its rows are neither enabled nor checkable, which mirrors the
// refusal in setData.
Qt::ItemFlags SourceResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rows_.size()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable;
  if (enabled_) flags |= Qt::ItemIsEnabled;
  if (index.column() == titleColumn && rows_[index.row()].checkable && enabled_) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant SourceResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The header list can be shorter than the column count, for example after the review list was
  // emptied with no headers at all.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= headers_.size()) return {};
  return headers_[section];
}

// ---- the dialog

int SourceSearchDownloadDialog::openCount() { return pickerDialogsOpen; }

SourceSearchDownloadDialog::SourceSearchDownloadDialog(SourceDialogRequest request, SourceDialogServices services,
                                                       SourceDialogScreens screens, QWidget* parent)
    : QDialog(parent), screens_(std::move(screens)) {
  // Counted from construction, before the dialog is shown, so openCount() already includes it at
  // that point.
  ++pickerDialogsOpen;
  setObjectName(QStringLiteral("source-download-dialog"));
  setModal(true);
  setMaximumSize(kPickerMaxWidth, kPickerMaxHeight);
  // The controller comes before build(), whose handlers reach for it, and the signals are
  // connected after build(), because render() writes to widgets that must exist by then.
  controller_ = std::make_unique<SourceDialogController>(std::move(request), std::move(services));
  build();
  // Lets the controller ask for the scroll position without knowing the widgets. The list that
  // counts is the one on show, the review list or the results.
  controller_->scrollOffset = [this] {
    QTableView* list = controller_->selection().reviewing() ? results_.review : results_.table;
    return double(list->verticalScrollBar()->value());
  };
  QObject::connect(controller_.get(), &SourceDialogController::changed, this, [this] { render(); });
  QObject::connect(controller_.get(), &SourceDialogController::scrollRequested, this, [this](double offset) {
    const std::shared_ptr<bool> alive = alive_;
    // After the rows are laid out, so that the maximum is known.
    QTimer::singleShot(0, this, [this, alive, offset] {
      if (!*alive) return;
      QScrollBar* bar = results_.table->verticalScrollBar();
      // The clamp covers a page shorter than the remembered position: an offset of 400 on a list
      // that scrolls to 250 ends at 250.
      bar->setValue(std::clamp(int(offset), 0, bar->maximum()));
    });
  });
  QObject::connect(controller_.get(), &SourceDialogController::closeRequested, this, [this] { closeNow(); });
  // The size is set before the first render, because some layout choices in there depend on
  // widths.
  placeInWindow();
  render();
}

// Clears the shared flag first, so that timers, callbacks and suspended coroutines holding a copy
// see that the dialog is gone. The open count is lowered here only when closeNow has not done it.
SourceSearchDownloadDialog::~SourceSearchDownloadDialog() {
  *alive_ = false;
  controller_->markGone();
  if (!ended_) --pickerDialogsOpen;
}

QCoro::Task<void> SourceSearchDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                   SourceDialogServices services, SourceDialogScreens screens) {
  // Held through a QPointer because the parent window may be destroyed while this coroutine waits,
  // and it takes the dialog along. Without a context the dialog has no parent.
  QPointer<SourceSearchDownloadDialog> dialog = new SourceSearchDownloadDialog(
      std::move(request), std::move(services), std::move(screens), context ? context->window() : nullptr);
  // Deletion on close is off because this function deletes the dialog itself after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // open() returns at once, unlike exec(), so the start below runs with the dialog already on
  // screen.
  dialog->open();
  core::runDetached(dialog->controller().start(), QStringLiteral("[Source picker]"));
  // Waits only while the dialog is visible. If it has already finished, the signal is past and the
  // wait would have nothing to end it.
  if (dialog && dialog->isVisible()) co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

QCoro::Task<void> SourceChannelDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                    SourceDialogServices services, SourceDialogScreens screens) {
  // The surface and the missing result are all that sets this entry point apart. With the initial
  // result dropped, the dialog has to probe the input itself.
  request.surface = browse::SourcePickerSurface::channel;
  request.initialResult.reset();
  co_await SourceSearchDownloadDialog::show(context, std::move(request), std::move(services), std::move(screens));
}

QCoro::Task<void> SourceAuthorDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                   SourceDialogServices services, SourceDialogScreens screens) {
  // Works as the channel variant does, with the author surface; a result the caller may have put
  // into the request is discarded.
  request.surface = browse::SourcePickerSurface::author;
  request.initialResult.reset();
  co_await SourceSearchDownloadDialog::show(context, std::move(request), std::move(services), std::move(screens));
}

namespace {

QWidget* buildSourceTitleBar(SourceSearchDownloadDialog* dialog, SourceDialogFrameWidgets& w) {
  auto* bar = new QWidget(dialog);
  bar->setObjectName(QStringLiteral("source-picker-title-bar"));
  bar->setFixedHeight(60);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 0, 8, 0);
  w.back = new QToolButton(bar);
  w.back->setObjectName(QStringLiteral("source-picker-back"));
  w.back->setAutoRaise(true);
  w.back->setFixedSize(40, 40);
  // Passes false, whereas the footer's primary button passes true when it leaves a child.
  QObject::connect(w.back, &QToolButton::clicked, dialog, [dialog] { dialog->controller().backFromChild(false); });
  row->addWidget(w.back);
  w.title = pickerPlainLabel(bar, QStringLiteral("source-picker-title"));
  w.title->setFont(pickerBoldFont(dialog, theme::TextRole::titleMedium));
  row->addWidget(w.title, 1);
  w.close = new QToolButton(bar);
  w.close->setObjectName(QStringLiteral("source-picker-close"));
  w.close->setAutoRaise(true);
  w.close->setFixedSize(40, 40);
  w.close->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  // Goes through requestClose, so the title bar button follows the same rules as Escape and the
  // window's own close.
  QObject::connect(w.close, &QToolButton::clicked, dialog, [dialog] { dialog->requestClose(); });
  row->addWidget(w.close);
  return bar;
}

// Serves both the full-page failure and the one inside the results area. The object names are
// derived from the given name, which keeps the two sets apart, and the created labels and button
// are handed back through the pointers. The view has no parent yet; the caller gives it one by
// adding it to a layout or stack.
QWidget* buildSourceFailureView(SourceSearchDownloadDialog* dialog, const QString& name, QLabel** title,
                                QLabel** message, QPushButton** retry) {
  auto* view = new QWidget;
  view->setObjectName(name);
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* symbol = new QLabel(view);
  symbol->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(40, 40));
  column->addWidget(symbol, 0, Qt::AlignCenter);
  *title = pickerPlainLabel(view, name + QStringLiteral("-title"));
  (*title)->setFont(pickerBoldFont(dialog, theme::TextRole::titleMedium));
  (*title)->setAlignment(Qt::AlignCenter);
  (*title)->setWordWrap(true);
  (*title)->setFixedWidth(420);
  column->addWidget(*title, 0, Qt::AlignHCenter);
  *message = pickerPlainLabel(view, name + QStringLiteral("-message"));
  (*message)->setAlignment(Qt::AlignCenter);
  (*message)->setWordWrap(true);
  (*message)->setFixedWidth(420);
  column->addWidget(*message, 0, Qt::AlignHCenter);
  *retry = pickerTextButton(view, name + QStringLiteral("-retry"), QStringLiteral("outlined"));
  (*retry)->setIcon(dialog->style()->standardIcon(QStyle::SP_BrowserReload));
  QObject::connect(*retry, &QPushButton::clicked, dialog,
                   [dialog] { core::runDetached(dialog->controller().retry(), QStringLiteral("[Source picker]")); });
  column->addWidget(*retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QWidget* buildSourceRecoveryView(SourceSearchDownloadDialog* dialog, const SourceDialogScreens& screens,
                                 SourceDialogRecoveryWidgets& w) {
  // Created without a parent on purpose of use: there is one such view, and render() moves it
  // between the failure page and the results area.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("author-authentication-recovery"));
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* lock = new QLabel(view);
  lock->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(44, 44));
  column->addWidget(lock, 0, Qt::AlignCenter);
  w.title = pickerPlainLabel(view, QStringLiteral("author-auth-title"));
  w.title->setFont(pickerBoldFont(dialog, theme::TextRole::titleMedium));
  w.body = pickerPlainLabel(view, QStringLiteral("author-auth-body"));
  w.hint = pickerPlainLabel(view, QStringLiteral("author-auth-hint"));
  for (QLabel* label : {w.title, w.body, w.hint}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFixedWidth(520);
    column->addWidget(label, 0, Qt::AlignHCenter);
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  w.signIn = pickerTextButton(view, QStringLiteral("author-auth-sign-in"), QStringLiteral("filled"));
  QObject::connect(w.signIn, &QPushButton::clicked, dialog,
                   [dialog] { core::runDetached(dialog->signInAndRetry(), QStringLiteral("[Source picker]")); });
  w.browser = pickerTextButton(view, QStringLiteral("author-auth-choose-browser"), QStringLiteral("filled"));
  w.browser->setIcon(dialog->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  auto* menu = new QMenu(w.browser);
  // The menu is filled each time it opens, so it follows the browsers present at that moment. The
  // captured screens reference is the dialog's own member and therefore lasts as long as the
  // dialog, which is also the connection's context.
  QObject::connect(menu, &QMenu::aboutToShow, dialog, [dialog, &screens, menu] {
    // Without clearing, each opening would add the same browsers once more.
    menu->clear();
    const QList<settings::BrowserType> browsers =
        screens.installedBrowsers ? screens.installedBrowsers() : QList<settings::BrowserType>{};
    for (const settings::BrowserType browser : browsers) {
      QAction* action = menu->addAction(settings::label(browser));
      action->setObjectName(QStringLiteral("author-auth-browser-") + settings::name(browser));
      // The browser is captured by value, since the loop variable is gone when the user picks an
      // entry.
      QObject::connect(action, &QAction::triggered, dialog, [dialog, browser] {
        core::runDetached(dialog->selectBrowserAndRetry(browser), QStringLiteral("[Source picker]"));
      });
    }
  });
  w.browser->setMenu(menu);
  w.retry = pickerTextButton(view, QStringLiteral("author-auth-retry"), QStringLiteral("outlined"));
  w.retry->setIcon(dialog->style()->standardIcon(QStyle::SP_BrowserReload));
  QObject::connect(w.retry, &QPushButton::clicked, dialog,
                   [dialog] { core::runDetached(dialog->retryAuthentication(), QStringLiteral("[Source picker]")); });
  actions->addWidget(w.signIn);
  actions->addWidget(w.browser);
  actions->addWidget(w.retry);
  actions->addStretch(1);
  column->addLayout(actions);
  column->addStretch(1);
  return view;
}

// `rerender` after a refused output change, so that the tiles show the options again.
QWidget* buildSourceOptions(SourceSearchDownloadDialog* dialog, QWidget* parent, SourceDialogOptionWidgets& w,
                            const std::function<void()>& rerender) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("search-download-options"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  w.title = pickerPlainLabel(panel, QStringLiteral("source-options-title"));
  w.title->setFont(pickerBoldFont(dialog, theme::TextRole::titleSmall));
  grid->addWidget(w.title, 0, 0, 1, 2);
  w.presetMenu = new QComboBox(panel);
  w.presetMenu->setObjectName(QStringLiteral("search-preset-menu"));
  // The signal is activated, which only a user's choice sends. Setting the current index in
  // renderSourceOptions therefore does not come back here as a choice.
  QObject::connect(w.presetMenu, &QComboBox::activated, dialog, [dialog, &w](int index) {
    dialog->controller().options().choosePreset(w.presetMenu->itemData(index).toString());
  });
  grid->addWidget(w.presetMenu, 1, 0);
  w.advanced = pickerTextButton(panel, QStringLiteral("source-advanced-options"), QStringLiteral("text"));
  w.advanced->setIcon(dialog->style()->standardIcon(QStyle::SP_FileDialogContentsView));
  QObject::connect(w.advanced, &QPushButton::clicked, dialog,
                   [dialog] { core::runDetached(dialog->showAdvancedOptions(), QStringLiteral("[Source picker]")); });
  grid->addWidget(w.advanced, 1, 1, Qt::AlignRight);

  // The tiles take the place of the preset menu on a TikTok author root; renderSourceOptions shows
  // one or the other.
  w.tiktokTiles = new QWidget(panel);
  w.tiktokGrid = new QGridLayout(w.tiktokTiles);
  w.tiktokGrid->setContentsMargins(0, 0, 0, 0);
  w.tiktokGrid->setHorizontalSpacing(10);
  w.tiktokGrid->setVerticalSpacing(6);
  // The position in this list is the output's identity. The switch below and the flags, titles and
  // subtitles in renderSourceOptions follow the same order, so an addition or a move has to be
  // made in all of them.
  const QStringList keys = {QStringLiteral("tiktok-output-hd-video"), QStringLiteral("tiktok-output-sd-video"),
                            QStringLiteral("tiktok-output-watermarked-video"),
                            QStringLiteral("tiktok-output-mp3-audio"), QStringLiteral("tiktok-output-photos")};
  for (int i = 0; i < keys.size(); ++i) {
    auto* output = new QToolButton(w.tiktokTiles);
    output->setObjectName(keys[i]);
    output->setCheckable(true);
    output->setMinimumHeight(68);
    output->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    output->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button has already flipped its own checked state when this runs. The new value is
    // computed from the options in the controller instead, and the render afterwards puts the
    // button back in line with them.
    QObject::connect(output, &QToolButton::clicked, dialog, [dialog, i, rerender] {
      executions::TikTokDownloadOptionsChanges changes;
      const executions::TikTokDownloadOptions& now = dialog->controller().options().tiktok();
      switch (i) {
        case 0: changes.hdVideo = !now.hdVideo; break;
        case 1: changes.sdVideo = !now.sdVideo; break;
        case 2: changes.watermarkedVideo = !now.watermarkedVideo; break;
        case 3: changes.mp3Audio = !now.mp3Audio; break;
        default: changes.photos = !now.photos; break;
      }
      // Only the field named in the changes is different; the other outputs keep their values.
      dialog->controller().options().setTikTok(now.copyWith(changes));
      rerender();
    });
    w.tiktokOutputs.append(output);
  }
  grid->addWidget(w.tiktokTiles, 2, 0, 1, 2);

  auto* folderChoice = new QWidget(panel);
  auto* folderColumn = new QVBoxLayout(folderChoice);
  folderColumn->setContentsMargins(0, 0, 0, 0);
  w.createFolder = new QCheckBox(folderChoice);
  w.createFolder->setObjectName(QStringLiteral("search-create-folder"));
  // Uses clicked, which setChecked does not send, so writing the state during a render causes no
  // call back into the options.
  QObject::connect(w.createFolder, &QCheckBox::clicked, dialog,
                   [dialog](bool checked) { dialog->controller().options().setCreateFolder(checked); });
  folderColumn->addWidget(w.createFolder);
  auto* folderField = new QHBoxLayout;
  w.folderPrefix = pickerPlainLabel(folderChoice, QStringLiteral("source-folder-prefix"));
  w.folderName = new QLineEdit(folderChoice);
  w.folderName->setObjectName(QStringLiteral("source-folder-name"));
  w.folderName->setFrame(false);
  w.folderName->setMaxLength(1024);
  // textEdited reports typing only. With textChanged, the setText in renderSourceOptions would be
  // fed back as if the user had typed it.
  QObject::connect(w.folderName, &QLineEdit::textEdited, dialog,
                   [dialog](const QString& text) { dialog->controller().options().setFolderName(text); });
  folderField->addWidget(w.folderPrefix);
  folderField->addWidget(w.folderName, 1);
  folderColumn->addLayout(folderField);
  grid->addWidget(folderChoice, 3, 0);

  // The checkbox and the name field share one container, so that both can be hidden with a single
  // call for mixed-media author roots.
  w.playlistChoice = new QWidget(panel);
  auto* playlistColumn = new QVBoxLayout(w.playlistChoice);
  playlistColumn->setContentsMargins(0, 0, 0, 0);
  w.createPlaylist = new QCheckBox(w.playlistChoice);
  w.createPlaylist->setObjectName(QStringLiteral("search-create-player-playlist"));
  QObject::connect(w.createPlaylist, &QCheckBox::clicked, dialog,
                   [dialog](bool checked) { dialog->controller().options().setCreatePlayerPlaylist(checked); });
  playlistColumn->addWidget(w.createPlaylist);
  auto* playlistField = new QHBoxLayout;
  w.playlistPrefix = pickerPlainLabel(w.playlistChoice, QStringLiteral("source-playlist-prefix"));
  w.playlistName = new QLineEdit(w.playlistChoice);
  w.playlistName->setObjectName(QStringLiteral("source-playlist-name"));
  w.playlistName->setFrame(false);
  w.playlistName->setMaxLength(1024);
  QObject::connect(w.playlistName, &QLineEdit::textEdited, dialog,
                   [dialog](const QString& text) { dialog->controller().options().setPlayerPlaylistName(text); });
  playlistField->addWidget(w.playlistPrefix);
  playlistField->addWidget(w.playlistName, 1);
  playlistColumn->addLayout(playlistField);
  grid->addWidget(w.playlistChoice, 3, 1);
  return panel;
}

void renderSourceFailure(const SourceDialogController& c, QLabel* title, QLabel* message, QPushButton* retry,
                         const core::ExceptionPtr& error) {
  const SourceDialogPresentation v(c);
  pickerSetLine(title, v.failureTitle(error));
  // The message is set as it comes and may keep its line breaks; the title goes through
  // pickerSetLine and is reduced to one line.
  message->setText(v.failureMessage(error));
  retry->setText(AppLocalizations::commonRetry());
  // Blocks a second retry while one is running. The next render after it ends enables the button
  // again.
  retry->setEnabled(!c.activity().retrying);
}

void renderSourceRecovery(const SourceDialogController& c, const SourceDialogScreens& screens,
                          SourceDialogRecoveryWidgets& w) {
  const SourceDialogPresentation v(c);
  const bool instagram = v.authorPlatform() == core::VideoPlatform::instagram;
  const QString platform = v.authorPlatformName();
  w.title->setText(AppLocalizations::sourcePickerSignInRequired());
  w.body->setText(instagram ? AppLocalizations::sourcePickerSignInBodyProfile(platform)
                            : AppLocalizations::sourcePickerSignInBodyAuthor(platform));
  w.hint->setText(instagram ? AppLocalizations::sourcePickerSignInHereOrBrowser()
                            : AppLocalizations::sourcePickerChooseSignedInBrowser());
  // Needs both the platform and a supplied sign-in service, the same two conditions signInAndRetry
  // tests before it starts.
  w.signIn->setVisible(instagram && screens.platformSignIn);
  w.signIn->setText(AppLocalizations::sourcePickerSignInTo(platform));
  w.signIn->setEnabled(!c.activity().retrying);
  w.browser->setText(AppLocalizations::sourcePickerChooseBrowser());
  w.browser->setProperty("kind", instagram ? QStringLiteral("outlined") : QStringLiteral("filled"));
  // Asks for the browser list on each render. Without any browser the button stays disabled, since
  // its menu would open empty.
  const bool anyBrowser = screens.installedBrowsers && !screens.installedBrowsers().isEmpty();
  w.browser->setEnabled(anyBrowser && !c.activity().retrying);
  w.retry->setText(AppLocalizations::commonRetry());
  w.retry->setEnabled(!c.activity().retrying);
}

void renderSourceOptions(const SourceDialogController& c, const SourceDialogScreens& screens,
                         SourceDialogOptionWidgets& w) {
  const SourceDialogPresentation v(c);
  const bool tiktok = v.isTikTokAuthorRoot();
  // The object names carry the kind of root, with the channel test ahead of the author test. The
  // code here holds these widgets by pointer, so renaming them does not disturb it.
  const QString prefix = v.isChannelRoot()  ? QStringLiteral("channel")
                         : v.isAuthorRoot() ? QStringLiteral("author")
                                            : QStringLiteral("search");
  w.panel->setObjectName(prefix + QStringLiteral("-download-options"));
  w.createFolder->setObjectName(prefix + QStringLiteral("-create-folder"));
  w.createPlaylist->setObjectName(prefix + QStringLiteral("-create-player-playlist"));
  w.title->setText(AppLocalizations::sourcePickerDownloadOptions());
  w.presetMenu->setVisible(!tiktok);
  w.tiktokTiles->setVisible(tiktok);
  w.playlistChoice->setVisible(!v.isMixedMediaAuthorRoot());
  const bool enabled = !c.busy();
  w.advanced->setText(AppLocalizations::configDialogAdvancedOptions());
  // The button appears only when the screen it would open was supplied, and which screen that is
  // depends on the root. showAdvancedOptions makes the same distinction.
  w.advanced->setVisible(tiktok ? bool(screens.tiktokProfile) : bool(screens.advancedOptions));
  w.advanced->setEnabled(enabled);

  if (!tiktok) {
    // The menu follows the list of presets; it names the chosen preset only when the list has it.
    const QList<settings::FormatPresetExtended> presets = c.options().availablePresets();
    QStringList ids;
    for (const settings::FormatPresetExtended& preset : presets) ids.append(preset.id);
    // The menu is rebuilt only when the ids or their order changed. Otherwise the texts alone are
    // refreshed, which picks up an edited preset or another language without emptying the menu.
    if (w.presetIds != ids || w.presetMenu->count() != presets.size()) {
      w.presetIds = ids;
      w.presetMenu->clear();
      for (const settings::FormatPresetExtended& preset : presets)
        w.presetMenu->addItem(sourcePresetSummary(preset), preset.id);
    } else {
      for (int i = 0; i < presets.size(); ++i) w.presetMenu->setItemText(i, sourcePresetSummary(presets[i]));
    }
    // When the chosen preset is not in the list, indexOf gives -1 and the box shows no entry.
    w.presetMenu->setCurrentIndex(int(ids.indexOf(c.options().preset().id)));
    w.presetMenu->setEnabled(enabled);
  } else {
    const executions::TikTokDownloadOptions& o = c.options().tiktok();
    // Same order as the keys in buildSourceOptions, since tile i reads element i of all three
    // arrays.
    const bool flags[] = {o.hdVideo, o.sdVideo, o.watermarkedVideo, o.mp3Audio, o.photos};
    const QString titles[] = {AppLocalizations::tiktokHdVideo(), AppLocalizations::tiktokSdVideo(),
                              AppLocalizations::tiktokWatermarkedVideo(), AppLocalizations::tiktokMp3Audio(),
                              AppLocalizations::tiktokPhotos()};
    const QString subtitles[] = {
        AppLocalizations::sourcePickerTiktokBestAvailable(), AppLocalizations::sourcePickerTiktokNoWatermark(),
        AppLocalizations::tiktokWatermarkedVideoDescription(), AppLocalizations::sourcePickerTiktokAudioTrack(),
        AppLocalizations::tiktokPhotosDescription()};
    const int width = std::max(w.panel->width(), 1);
    // A width of 399 gives one column, 400 to 719 two, and 720 or more three. With three columns
    // the fifth tile, index 4, lands in row 1, column 1.
    const int columns = width < 400 ? 1 : width < 720 ? 2 : 3;
    for (int i = 0; i < w.tiktokOutputs.size(); ++i) {
      QToolButton* output = w.tiktokOutputs[i];
      output->setChecked(flags[i]);
      output->setText(titles[i] + QLatin1Char('\n') + subtitles[i]);
      output->setAccessibleName(titles[i]);
      output->setEnabled(enabled);
      // Taken out before it is added again, so the tile occupies a single cell when the number of
      // columns has changed.
      w.tiktokGrid->removeWidget(output);
      w.tiktokGrid->addWidget(output, i / columns, i % columns);
    }
  }
  w.createFolder->setChecked(c.options().createFolder());
  w.createFolder->setEnabled(enabled);
  // Profiles and fixed collections get the general folder label; the other sources get the one
  // that speaks of the search.
  const bool collectionLabel =
      v.isProfileRoot() ||
      (c.browsing().rootResult && c.browsing().rootResult->kind == browse::SourceKind::fixedCollection);
  w.createFolder->setText(collectionLabel ? AppLocalizations::tiktokCreateLibraryFolder()
                                          : AppLocalizations::sourcePickerCreateFolderNamedAfterSearch());
  w.folderPrefix->setText(AppLocalizations::libraryExplorerFolder() + QStringLiteral(": "));
  w.folderPrefix->setVisible(c.options().createFolder());
  w.folderName->setVisible(c.options().createFolder());
  w.folderName->setEnabled(enabled);
  // Setting the text moves the cursor to the end. Writing only a different text lets the user type
  // in the middle of the name while renders go on.
  if (w.folderName->text() != c.options().folderName()) w.folderName->setText(c.options().folderName());
  w.createPlaylist->setChecked(c.options().createPlayerPlaylist());
  w.createPlaylist->setEnabled(enabled);
  w.createPlaylist->setText(AppLocalizations::youtubePlaylistSurfaceCreatePlayerPlaylist());
  w.playlistPrefix->setText(AppLocalizations::playlistCoverLabel() + QStringLiteral(": "));
  w.playlistPrefix->setVisible(c.options().createPlayerPlaylist());
  w.playlistName->setVisible(c.options().createPlayerPlaylist());
  w.playlistName->setEnabled(enabled);
  // Guarded for the same reason as the folder name above.
  if (w.playlistName->text() != c.options().playerPlaylistName())
    w.playlistName->setText(c.options().playerPlaylistName());
}

void renderSourceTabs(const SourceDialogController& c, SourceDialogSelectionBarWidgets& w) {
  const SourceDialogPresentation v(c);
  w.tabs->setVisible(v.isChannelRoot());
  if (!v.isChannelRoot()) return;
  // Listed in the order in which buildReady creates the tabs; label i belongs to button i.
  const QString labels[] = {AppLocalizations::sourcePickerTabVideos(), AppLocalizations::sourcePickerTabShorts(),
                            AppLocalizations::sourcePickerTabStreams(), AppLocalizations::sourcePickerTabPlaylists()};
  for (int i = 0; i < w.tabButtons.size(); ++i) {
    QToolButton* tab = w.tabButtons[i];
    // The scope was stored on the button as an integer when the tab was created.
    const auto scope = static_cast<browse::SourceInputScope>(tab->property("scope").toInt());
    const bool active = scope == c.scope();
    // Only the tabs not on show carry a count; the selection bar below already speaks for the
    // active one. A tab with three picked entries reads as its label followed by 3, and zero adds
    // nothing.
    const int count = active ? 0 : v.selectedCountForScope(scope);
    tab->setChecked(active);
    QFont font = tab->font();
    font.setBold(active);
    font.setUnderline(active);
    tab->setFont(font);
    tab->setText(count > 0 ? labels[i] + QStringLiteral("  ") + QString::number(count) : labels[i]);
    // The accessible name stays the bare label, without the count.
    tab->setAccessibleName(labels[i]);
    tab->setEnabled(!c.busy());
  }
}

void renderSourceSelectionBar(const SourceDialogController& c, SourceDialogSelectionBarWidgets& w) {
  const SourceDialogPresentation v(c);
  const browse::SourceExplicitSelection counted = v.countedSelection();
  const qint64 count = counted.entries().size();
  // An author page without entries has nothing to tick, so the box is hidden there. For other
  // sources it stays visible and is merely disabled.
  const bool leaveOutPageCheck = v.isAuthorRoot() && c.page() && c.page()->entries.isEmpty();
  w.pageCheck->setVisible(!leaveOutPageCheck);
  const std::optional<SourcePageSelectionState> state = v.pageSelectionState();
  // A missing state equals neither value and therefore shows as unchecked. Writing the state on
  // each render also undoes the step the tristate box took by itself when it was clicked.
  w.pageCheck->setCheckState(state == SourcePageSelectionState::all       ? Qt::Checked
                             : state == SourcePageSelectionState::partial ? Qt::PartiallyChecked
                                                                          : Qt::Unchecked);
  w.pageCheck->setEnabled(!c.busy() && v.pageHasSelectable());
  w.pageCheck->setAccessibleName(AppLocalizations::youtubeChannelSelectedCount(count));
  pickerSetLine(w.selectedCount, AppLocalizations::youtubeChannelSelectedCount(count));
  const bool root = !c.isChild();
  w.viewSelected->setVisible(root && count >= 1);
  w.viewSelected->setText(c.selection().reviewing() ? AppLocalizations::sourcePickerBackToResults()
                                                    : AppLocalizations::sourcePickerViewSelected(count));
  w.viewSelected->setEnabled(!c.busy());
  w.clearAll->setVisible(root && count >= 1);
  w.clearAll->setText(AppLocalizations::sourcePickerClearAll());
  w.clearAll->setEnabled(!c.busy());
  // Does not depend on the count: once everything was cleared the count is zero, and that is when
  // undo is wanted.
  w.undo->setVisible(root && c.selection().hasUndo());
  w.undo->setText(AppLocalizations::commonUndo());
  w.undo->setEnabled(!c.busy());
}

void renderSourceFooter(const SourceDialogController& c, QWidget* dialog, SourceDialogFooterWidgets& w) {
  const SourceDialogPresentation v(c);
  // The review list is not paged, so the pager disappears while it is shown.
  const bool pager = !c.selection().reviewing();
  // Below 650 pixels the pager buttons keep only their icons. Tooltips and accessible names are
  // set in both cases, so the meaning is not lost.
  const bool narrow = w.panel->width() < 650;
  w.previous->setVisible(pager);
  w.next->setVisible(pager);
  w.pageLabel->setVisible(pager);
  w.previous->setText(narrow ? QString() : AppLocalizations::sourcePickerPrevious());
  w.previous->setToolTip(AppLocalizations::sourcePickerPrevious());
  w.previous->setAccessibleName(AppLocalizations::sourcePickerPrevious());
  w.next->setText(narrow ? QString() : AppLocalizations::sourcePickerNext());
  w.next->setToolTip(AppLocalizations::sourcePickerNext());
  w.next->setAccessibleName(AppLocalizations::sourcePickerNext());
  // The chevron follows the text in reading order.
  w.next->setLayoutDirection(dialog->layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
  w.previous->setIcon(dialog->style()->standardIcon(QStyle::SP_ArrowBack));
  w.next->setIcon(dialog->style()->standardIcon(QStyle::SP_ArrowForward));
  w.previous->setEnabled(v.canGoPrevious());
  w.next->setEnabled(v.canGoNext());
  // Reads as page 1 as long as no page is there.
  pickerSetLine(w.pageLabel, AppLocalizations::paginationPage(c.page() ? c.page()->pageNumber : 1));
  // One button has two roles, and its object name follows the role. The click handler makes the
  // same choice through isChild().
  w.primary->setObjectName(c.isChild() ? QStringLiteral("source-add-child")
                                       : QStringLiteral("source-download-selected"));
  w.primary->setText(c.activity().submitting ? QStringLiteral("…") : v.primaryButtonLabel());
  w.primary->setEnabled(v.primaryButtonEnabled());
}

// The page's rows; each picture not asked for yet is asked for.
void renderSourceResults(const SourceDialogController& c, SourceDialogResultWidgets& results,
                         const std::function<void(const std::optional<QString>&)>& requestThumbnail) {
  const SourceDialogPresentation v(c);
  const browse::SourcePage* page = c.page();
  // Must hold exactly the entries the rows are built from, in the same order. The tick hook and
  // the row handlers use a row number as an index into this list.
  results.shownEntries = page ? page->entries : QList<SourceBrowseEntry>{};
  const bool streams = v.isChannelStreams();
  const bool dated = v.isProfileRoot();
  QStringList headers = {AppLocalizations::advancedOptionsFilenameVarTitle(),
                         streams ? AppLocalizations::sortStatus()
                         : dated ? AppLocalizations::sourcePickerColumnPublished()
                                 : AppLocalizations::sourcePickerColumnTypeChannel(),
                         QString()};
  // Stream texts contain a date and a time, so that column gets 340 pixels instead of 190.
  results.table->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, streams ? 340 : 190);
  const bool single = v.showsSingleEntryDownload();
  QList<SourceResultsModel::Row> rows;
  rows.reserve(results.shownEntries.size());
  for (const SourceBrowseEntry& entry : results.shownEntries) {
    SourceResultsModel::Row row;
    // The kind is part of the key, so a playlist and a video that happen to share an id still have
    // different keys.
    row.key = QStringLiteral("source-row-") + browse::name(entry.kind) + QLatin1Char('-') + entry.id;
    row.title = SourceDialogLabels::entryTitle(entry);
    // On the streams tab the status column already says whether an entry is upcoming, so the
    // second line is left out.
    if (!streams) row.secondLine = SourceDialogLabels::entrySecondLine(entry);
    row.detail = streams ? SourceDialogLabels::streamStatus(entry).text
                 : dated ? SourceDialogLabels::publishedLabel(entry)
                         : SourceDialogLabels::entryTypeLabel(entry);
    row.checkable = browse::isSelectableSourceEntry(entry);
    // An entry that cannot be selected is shown unticked whatever the selection answers.
    row.checked = row.checkable && v.isSelected(entry);
    row.dimmed = entry.availability == browse::SourceEntryAvailability::unavailable;
    row.round = entry.kind == SourceEntryKind::publisher;
    // Opening takes precedence, so a channel or playlist gets no download glyph even where single
    // downloads are offered.
    if (SourceDialogLabels::isOpenable(entry)) {
      row.action = entry.kind == SourceEntryKind::publisher ? AppLocalizations::sourcePickerOpenChannel()
                                                            : AppLocalizations::sourcePickerOpenPlaylist();
      // A mirrored character: right to left it is drawn pointing left by itself.
      row.glyph = QStringLiteral("›");
    } else if (row.checkable && single) {
      const bool upcoming = SourceDialogLabels::isUpcoming(entry);
      row.action = upcoming ? AppLocalizations::sourcePickerDownloadWhenLive()
                            : AppLocalizations::sourcePickerDownloadThisVideo();
      row.glyph = upcoming ? QStringLiteral("◷") : QStringLiteral("⤓");
    }
    if (SourceDialogLabels::isLoadableImageUrl(entry.thumbnail)) {
      // Stored trimmed, because requestThumbnail hands the picture over under the trimmed address
      // and the model compares the two literally.
      row.thumbnail = entry.thumbnail->trimmed();
      requestThumbnail(row.thumbnail);
    }
    rows.append(std::move(row));
  }
  results.model->setRows(std::move(rows), headers);
  // Runs after setRows, so the new rows take on the current busy state within the same render.
  results.model->setEnabled(!c.busy());
}

// The review list of the combined selection, while it is shown; emptied once it is not.
void renderSourceReview(const SourceDialogController& c, SourceDialogResultWidgets& results,
                        const std::function<void(const std::optional<QString>&)>& requestThumbnail) {
  if (!c.selection().reviewing()) {
    // Tested first so that ordinary renders, where the list is already empty, do not touch the
    // review model.
    if (!results.reviewEntries.isEmpty()) {
      results.reviewEntries.clear();
      results.reviewModel->setRows({}, {});
    }
    return;
  }
  // A copy of the combined selection as it is now. The remove handlers take a row's key from this
  // copy, so it has to match the rows built below.
  results.reviewEntries = c.selection().combined().entries();
  QList<SourceResultsModel::Row> rows;
  rows.reserve(results.reviewEntries.size());
  for (const browse::SourceSelectedEntry& entry : results.reviewEntries) {
    SourceResultsModel::Row row;
    row.key = entry.key.id;
    row.title = SourceDialogLabels::plainLine(entry.title);
    // Blankness is tested after the direction controls are gone, as in entryTitle; the check is
    // repeated here because a selected entry is a different type.
    if (row.title.trimmed().isEmpty()) row.title = AppLocalizations::sourcePickerUnavailableMedia();
    if (entry.author && !entry.author->isEmpty()) row.secondLine = SourceDialogLabels::plainLine(*entry.author);
    // Removal is the only thing a review row offers, and the click and key handlers act on it.
    row.action = AppLocalizations::sourcePickerRemoveFromSelection();
    row.glyph = QStringLiteral("✕");
    if (SourceDialogLabels::isLoadableImageUrl(entry.thumbnail)) {
      row.thumbnail = entry.thumbnail->trimmed();
      requestThumbnail(row.thumbnail);
    }
    rows.append(std::move(row));
  }
  results.reviewModel->setRows(std::move(rows), {QString(), QString(), QString()});
  results.reviewModel->setEnabled(!c.busy());
}

// A row opened: a channel or playlist opens, a selectable entry toggles.
void activateSourceRow(SourceDialogController& c, const SourceDialogResultWidgets& results, int row) {
  // The row can be -1, which is what a table without a current row reports.
  if (c.busy() || row < 0 || row >= results.shownEntries.size()) return;
  // A copy, because opening or ticking can lead to a render that replaces shownEntries while the
  // entry is still in use.
  const SourceBrowseEntry entry = results.shownEntries[row];
  if (SourceDialogLabels::isOpenable(entry)) {
    core::runDetached(c.openChild(entry), QStringLiteral("[Source picker]"));
  } else if (browse::isSelectableSourceEntry(entry)) {
    // Asks the presentation for the present state and requests the opposite, so the row's
    // displayed tick is not consulted.
    c.selection().setSelected(entry, !SourceDialogPresentation(c).isSelected(entry));
  }
}

// A row's own button: opens it, or downloads that one entry while nothing is selected.
void runSourceRowAction(SourceDialogController& c, const SourceDialogResultWidgets& results, int row) {
  if (c.busy() || row < 0 || row >= results.shownEntries.size()) return;
  const SourceBrowseEntry entry = results.shownEntries[row];
  if (SourceDialogLabels::isOpenable(entry)) {
    core::runDetached(c.openChild(entry), QStringLiteral("[Source picker]"));
    return;
  }
  // The same conditions under which renderSourceResults gives the row its download glyph. They are
  // tested again because a click on an empty action cell arrives here too.
  if (!browse::isSelectableSourceEntry(entry) || !SourceDialogPresentation(c).showsSingleEntryDownload()) return;
  const browse::SourceExplicitSelection one({SourceDialogPresentation(c).selectedEntry(entry)});
  // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
  // coroutine's frame, while captures belong to the lambda object, which is gone once this
  // statement ends.
  core::runDetached(
      [](SourceDialogController* controller, browse::SourceExplicitSelection selection) -> QCoro::Task<void> {
        co_await controller->submit(std::move(selection));
      }(&c, one),
      QStringLiteral("[Source picker]"));
}

}  // namespace

void SourceSearchDownloadDialog::placeInWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize area = host ? host->size() : QSize(kPickerMaxWidth + 64, kPickerMaxHeight + 64);
  // Leaves 64 pixels of the window free in each direction, within the limits. A 1000 by 700 window
  // gives 936 by 636; a 1400 by 1000 one stops at 1040 by 900. Without a window the substitute
  // area leads to the maximum size.
  resize(std::clamp(area.width() - 64, 560, kPickerMaxWidth), std::clamp(area.height() - 64, 480, kPickerMaxHeight));
  // The dialog is a window of its own, so the centred position must be turned into screen
  // coordinates. The 1400 by 1000 example puts it at 180, 50 inside the host.
  if (host) move(host->mapToGlobal(QPoint((area.width() - width()) / 2, (area.height() - height()) / 2)));
}

// Builds the frame once: the title bar, a rule and a stack with the loading, failure and ready
// pages. Texts are mostly left empty here and filled in by render(), which is why a change of
// language needs no rebuilding.
void SourceSearchDownloadDialog::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildSourceTitleBar(this, frame_));
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  column->addWidget(rule);
  frame_.body = new QStackedWidget(this);
  frame_.body->setObjectName(QStringLiteral("source-picker-body"));

  frame_.loadingPage = new QWidget(frame_.body);
  auto* loadingColumn = new QVBoxLayout(frame_.loadingPage);
  loadingColumn->addStretch(1);
  auto* spinner = new QProgressBar(frame_.loadingPage);
  spinner->setObjectName(QStringLiteral("source-picker-loading"));
  // Equal ends of the range make Qt show a busy indicator instead of a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(220);
  loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  loadingColumn->addStretch(1);
  frame_.body->addWidget(frame_.loadingPage);

  failure_.page = new QWidget(frame_.body);
  auto* failureColumn = new QVBoxLayout(failure_.page);
  failure_.stack = new QStackedWidget(failure_.page);
  failure_.view = buildSourceFailureView(this, QStringLiteral("source-failure"), &failure_.title, &failure_.message,
                                         &failure_.retry);
  failure_.stack->addWidget(failure_.view);
  // The recovery view starts out in the failure stack. render() may move it to the results area
  // and fetch it back later.
  recovery_.view = buildSourceRecoveryView(this, screens_, recovery_);
  failure_.stack->addWidget(recovery_.view);
  failureColumn->addWidget(failure_.stack);
  frame_.body->addWidget(failure_.page);

  frame_.readyPage = buildReady();
  frame_.body->addWidget(frame_.readyPage);
  column->addWidget(frame_.body, 1);
  // Lets the dialog itself take the focus, which showEvent relies on.
  setFocusPolicy(Qt::StrongFocus);
}

// Stacks the ready page from top to bottom: the band with source and options, the channel tabs,
// the selection bar, the results, the notice about a failed page and the footer. Only the results
// stretch, so spare height goes to the list.
QWidget* SourceSearchDownloadDialog::buildReady() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("source-picker-ready"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  band_.scroll = new QScrollArea(page);
  band_.scroll->setObjectName(QStringLiteral("source-picker-band"));
  // The panel follows the scroll area's width, so renderBand can read the panel's width to choose
  // between its two arrangements.
  band_.scroll->setWidgetResizable(true);
  band_.scroll->setFrameShape(QFrame::NoFrame);
  band_.panel = new QWidget;
  auto* bandLayout = new QGridLayout(band_.panel);
  bandLayout->setContentsMargins(20, 12, 20, 12);

  band_.header = new QWidget(band_.panel);
  band_.header->setObjectName(QStringLiteral("source-header"));
  auto* headerRow = new QHBoxLayout(band_.header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  band_.badge = new QLabel(band_.header);
  band_.badge->setFixedSize(40, 40);
  headerRow->addWidget(band_.badge, 0, Qt::AlignTop);
  auto* headerText = new QVBoxLayout;
  band_.title = pickerPlainLabel(band_.header, QStringLiteral("source-header-title"));
  band_.title->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  band_.kind = pickerPlainLabel(band_.header, QStringLiteral("source-header-kind"));
  band_.count = pickerPlainLabel(band_.header, QStringLiteral("source-header-count"));
  headerText->addWidget(band_.title);
  headerText->addWidget(band_.kind);
  headerText->addWidget(band_.count);
  headerText->addStretch(1);
  headerRow->addLayout(headerText, 1);

  band_.identity = new QWidget(band_.panel);
  band_.identity->setObjectName(QStringLiteral("source-profile-identity"));
  band_.identity->setFixedWidth(280);
  auto* identityColumn = new QVBoxLayout(band_.identity);
  identityColumn->setContentsMargins(0, 0, 0, 0);
  band_.avatar = new QLabel(band_.identity);
  band_.avatar->setFixedSize(76, 76);
  identityColumn->addWidget(band_.avatar);
  band_.identityTitle = pickerPlainLabel(band_.identity, QStringLiteral("source-profile-title"));
  band_.identityTitle->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  band_.identityTitle->setWordWrap(true);
  // Limits the wrapped title to two lines and 4 pixels; a line spacing of 20 gives 44.
  band_.identityTitle->setMaximumHeight(band_.identityTitle->fontMetrics().lineSpacing() * 2 + 4);
  band_.identityHandle = pickerPlainLabel(band_.identity, QStringLiteral("source-profile-handle"));
  band_.identityLoaded = pickerPlainLabel(band_.identity, QStringLiteral("source-profile-loaded"));
  identityColumn->addWidget(band_.identityTitle);
  identityColumn->addWidget(band_.identityHandle);
  identityColumn->addWidget(band_.identityLoaded);
  identityColumn->addStretch(1);

  options_.panel = buildSourceOptions(this, band_.panel, options_, [this] { render(); });
  bandLayout->addWidget(band_.header, 0, 0, 1, 2);
  bandLayout->addWidget(band_.identity, 1, 0);
  // A starting position only; renderBand moves the options below when the band is too narrow or no
  // profile is shown.
  bandLayout->addWidget(options_.panel, 1, 1);
  // setWidget switches the panel's background filling on, so switching it off has to come
  // afterwards.
  band_.scroll->setWidget(band_.panel);
  // The band shows the dialog's own background, in every theme.
  band_.panel->setAutoFillBackground(false);
  band_.scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(band_.scroll);

  bar_.tabs = new QWidget(page);
  bar_.tabs->setObjectName(QStringLiteral("channel-tabs"));
  bar_.tabs->setFixedHeight(54);
  auto* tabRow = new QHBoxLayout(bar_.tabs);
  tabRow->setContentsMargins(20, 0, 20, 0);
  tabRow->setSpacing(28);
  // This order is shared with the labels in renderSourceTabs, which are matched to the buttons by
  // position.
  for (const browse::SourceInputScope scope :
       {browse::SourceInputScope::videos, browse::SourceInputScope::shorts, browse::SourceInputScope::streams, browse::SourceInputScope::playlists}) {
    auto* tab = new QToolButton(bar_.tabs);
    tab->setObjectName(QStringLiteral("channel-tab-") + browse::name(scope));
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setProperty("scope", int(scope));
    QObject::connect(tab, &QToolButton::clicked, this, [this, scope] {
      core::runDetached(controller_->switchScope(scope), QStringLiteral("[Source picker]"));
      // A refused switch (the active tab, a move running) leaves the row as it was.
      render();
    });
    bar_.tabButtons.append(tab);
    tabRow->addWidget(tab);
  }
  tabRow->addStretch(1);
  column->addWidget(bar_.tabs);

  bar_.panel = new QWidget(page);
  bar_.panel->setObjectName(QStringLiteral("source-selection-bar"));
  bar_.panel->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar_.panel);
  barRow->setContentsMargins(20, 0, 20, 0);
  bar_.pageCheck = new QCheckBox(bar_.panel);
  bar_.pageCheck->setObjectName(QStringLiteral("source-page-check-all"));
  // Needed for the partly checked look. It also means that a click steps the box through its three
  // states, so the handler below reads the page state from the controller instead of from the box.
  bar_.pageCheck->setTristate(true);
  QObject::connect(bar_.pageCheck, &QCheckBox::clicked, this, [this] {
    // A click on a partly checked page selects the rest.
    const std::optional<SourcePageSelectionState> state = SourceDialogPresentation(*controller_).pageSelectionState();
    // No state, none and partial all select the page; only a fully selected page is cleared.
    controller_->selection().setCurrentPageSelected(state != SourcePageSelectionState::all);
    render();
  });
  barRow->addWidget(bar_.pageCheck);
  bar_.selectedCount = pickerPlainLabel(bar_.panel, QStringLiteral("source-selected-count"));
  barRow->addWidget(bar_.selectedCount);
  barRow->addStretch(1);
  bar_.viewSelected = pickerTextButton(bar_.panel, QStringLiteral("source-view-selected"), QStringLiteral("text"));
  QObject::connect(bar_.viewSelected, &QPushButton::clicked, this,
                   [this] { controller_->selection().setReviewing(!controller_->selection().reviewing()); });
  bar_.clearAll = pickerTextButton(bar_.panel, QStringLiteral("source-clear-all"), QStringLiteral("text"));
  QObject::connect(bar_.clearAll, &QPushButton::clicked, this, [this] { controller_->selection().clearAll(); });
  bar_.undo = pickerTextButton(bar_.panel, QStringLiteral("source-undo-clear"), QStringLiteral("text"));
  bar_.undo->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  QObject::connect(bar_.undo, &QPushButton::clicked, this, [this] { controller_->selection().undoClear(); });
  barRow->addWidget(bar_.viewSelected);
  barRow->addWidget(bar_.clearAll);
  barRow->addWidget(bar_.undo);
  column->addWidget(bar_.panel);

  results_.stack = new QStackedWidget(page);
  // Both lists are built alike: the function makes the view and its model, adds the view to the
  // stack and returns it, with the model handed back through the pointer. Differences for the
  // review list are applied afterwards.
  const auto makeTable = [this](const QString& name, SourceResultsModel** model) {
    auto* view = new QTableView(results_.stack);
    view->setObjectName(name);
    *model = new SourceResultsModel(view);
    view->setModel(*model);
    // The arrows and the keys below work on rows, so whole rows are highlighted, one at a time.
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control; the arrows move between rows.
    view->setTabKeyNavigation(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->setIconSize(QSize(96, 48));
    view->verticalHeader()->hide();
    // All rows are 66 pixels high, so no row has to be measured for its text or picture, which may
    // arrive late.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(66);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::titleColumn, QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::detailColumn, QHeaderView::Fixed);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::actionColumn, QHeaderView::Fixed);
    view->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, 190);
    view->horizontalHeader()->resizeSection(SourceResultsModel::actionColumn, 48);
    view->setShowGrid(false);
    // Sends the list's key presses through eventFilter before the view handles them.
    view->installEventFilter(this);
    results_.stack->addWidget(view);
    return view;
  };
  results_.table = makeTable(QStringLiteral("source-results"), &results_.model);
  // The model knows only row numbers; the entry behind the number comes from shownEntries, and the
  // bounds are tested because the two lists are separate.
  results_.model->toggle = [this](int row, bool checked) {
    if (row >= 0 && row < results_.shownEntries.size())
      controller_->selection().setSelected(results_.shownEntries[row], checked);
  };
  // Reacts to the action column only. A click on a tick box reaches the model's setData instead.
  QObject::connect(results_.table, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == SourceResultsModel::actionColumn) runSourceRowAction(*controller_, results_, index.row());
  });
  // Activation is Enter or a double click, depending on the platform. Space is handled in
  // eventFilter and ends in the same function.
  QObject::connect(results_.table, &QTableView::activated, this,
                   [this](const QModelIndex& index) { activateSourceRow(*controller_, results_, index.row()); });
  results_.review = makeTable(QStringLiteral("source-review-selected"), &results_.reviewModel);
  // Matches the 72 by 42 tile that requestThumbnail makes for this list.
  results_.review->setIconSize(QSize(72, 42));
  results_.review->horizontalHeader()->hide();
  // Review rows have no detail text, so the column is shrunk to nothing instead of being removed;
  // the column numbers stay the same for both lists.
  results_.review->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, 0);
  QObject::connect(results_.review, &QTableView::clicked, this, [this](const QModelIndex& index) {
    // The bounds test guards against a row number that no longer has an entry behind it.
    if (index.column() == SourceResultsModel::actionColumn && index.row() < results_.reviewEntries.size()) {
      controller_->selection().remove(results_.reviewEntries[index.row()].key);
    }
  });

  results_.authorEmpty = new QWidget(results_.stack);
  results_.authorEmpty->setObjectName(QStringLiteral("author-empty-state"));
  auto* emptyColumn = new QVBoxLayout(results_.authorEmpty);
  emptyColumn->addStretch(1);
  auto* film = new QLabel(results_.authorEmpty);
  film->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(58, 58));
  emptyColumn->addWidget(film, 0, Qt::AlignCenter);
  results_.authorEmptyTitle = pickerPlainLabel(results_.authorEmpty, QStringLiteral("author-empty-title"));
  results_.authorEmptyTitle->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  results_.authorEmptyBody = pickerPlainLabel(results_.authorEmpty, QStringLiteral("author-empty-body"));
  emptyColumn->addWidget(results_.authorEmptyTitle, 0, Qt::AlignCenter);
  emptyColumn->addWidget(results_.authorEmptyBody, 0, Qt::AlignCenter);
  emptyColumn->addStretch(1);
  results_.stack->addWidget(results_.authorEmpty);

  // A page failure inside a profile is shown in the place of the list, so that the band and the
  // tabs above it stay usable.
  failure_.inlineView = new QWidget(results_.stack);
  auto* inlineColumn = new QVBoxLayout(failure_.inlineView);
  inlineColumn->setContentsMargins(0, 0, 0, 0);
  QWidget* inlineView = buildSourceFailureView(this, QStringLiteral("source-page-failure"), &failure_.inlineTitle,
                                               &failure_.inlineMessage, &failure_.inlineRetry);
  // Must remain the first item of this layout, because render() finds it by position 0 to hide or
  // show it.
  inlineColumn->addWidget(inlineView);
  recovery_.inlineHost = new QWidget(failure_.inlineView);
  // The host owns this layout by being its parent; render() adds the recovery view to it when
  // needed.
  new QVBoxLayout(recovery_.inlineHost);
  inlineColumn->addWidget(recovery_.inlineHost);
  results_.stack->addWidget(failure_.inlineView);
  column->addWidget(results_.stack, 1);

  // For a page that failed while an earlier one can still be shown: the list stays, and this bar
  // offers the retry below it.
  failure_.retainedBar = new QWidget(page);
  failure_.retainedBar->setObjectName(QStringLiteral("source-retained-page-failure"));
  auto* retainedRow = new QHBoxLayout(failure_.retainedBar);
  retainedRow->setContentsMargins(20, 6, 20, 6);
  auto* info = new QLabel(failure_.retainedBar);
  info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  retainedRow->addWidget(info);
  failure_.retainedText = pickerPlainLabel(failure_.retainedBar, QStringLiteral("source-retained-page-text"));
  failure_.retainedText->setWordWrap(true);
  failure_.retainedText->setMaximumHeight(failure_.retainedText->fontMetrics().lineSpacing() * 2 + 4);
  retainedRow->addWidget(failure_.retainedText, 1);
  failure_.retainedRetry =
      pickerTextButton(failure_.retainedBar, QStringLiteral("source-retry-failed-page"), QStringLiteral("outlined"));
  failure_.retainedRetry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  QObject::connect(failure_.retainedRetry, &QPushButton::clicked, this,
                   [this] { core::runDetached(controller_->retry(), QStringLiteral("[Source picker]")); });
  retainedRow->addWidget(failure_.retainedRetry);
  column->addWidget(failure_.retainedBar);

  footer_.panel = new QWidget(page);
  footer_.panel->setObjectName(QStringLiteral("source-footer"));
  footer_.panel->setFixedHeight(64);
  auto* footerRow = new QHBoxLayout(footer_.panel);
  footerRow->setContentsMargins(20, 0, 20, 0);
  footer_.previous = pickerTextButton(footer_.panel, QStringLiteral("source-previous"), QStringLiteral("text"));
  footer_.previous->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  QObject::connect(footer_.previous, &QPushButton::clicked, this, [this] {
    // Without a page there is no number to count from, so the click does nothing. Whether a
    // neighbouring page exists is decided by the enabled state set in renderSourceFooter.
    if (const browse::SourcePage* page = controller_->page()) {
      core::runDetached(controller_->loadPage(page->pageNumber - 1), QStringLiteral("[Source picker]"));
    }
  });
  footer_.pageLabel = pickerPlainLabel(footer_.panel, QStringLiteral("source-page-label"));
  footer_.next = pickerTextButton(footer_.panel, QStringLiteral("source-next"), QStringLiteral("text"));
  footer_.next->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  QObject::connect(footer_.next, &QPushButton::clicked, this, [this] {
    if (const browse::SourcePage* page = controller_->page()) {
      core::runDetached(controller_->loadPage(page->pageNumber + 1), QStringLiteral("[Source picker]"));
    }
  });
  footerRow->addWidget(footer_.previous);
  footerRow->addWidget(footer_.pageLabel);
  footerRow->addWidget(footer_.next);
  footerRow->addStretch(1);
  footer_.primary =
      pickerTextButton(footer_.panel, QStringLiteral("source-download-selected"), QStringLiteral("filled"));
  footer_.primary->setMinimumWidth(230);
  QObject::connect(footer_.primary, &QPushButton::clicked, this, [this] {
    // Inside a child the button takes the picks back to the parent level; at the root it submits
    // the combined selection.
    if (controller_->isChild()) {
      controller_->backFromChild(true);
    } else {
      submitCombined();
    }
  });
  footerRow->addWidget(footer_.primary);
  column->addWidget(footer_.panel);
  return page;
}

// ---- rendering

void SourceSearchDownloadDialog::render() {
  // Writes the complete state anew instead of applying differences, so it can follow any change
  // and may run many times in a row. It needs the widgets of build() and the controller, and it
  // also runs on resizing and on language changes.
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  pickerSetLine(frame_.title, v.title());
  frame_.back->setVisible(c.isChild());
  frame_.back->setEnabled(!c.busy());
  frame_.back->setToolTip(v.backTooltip());
  frame_.back->setAccessibleName(v.backTooltip());
  frame_.back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  // Matches requestClose, which ignores a close while a submission runs.
  frame_.close->setEnabled(!c.activity().submitting);
  frame_.close->setToolTip(AppLocalizations::commonClose());
  frame_.close->setAccessibleName(AppLocalizations::commonClose());
  // While submitting the whole dialog ignores input.
  frame_.body->setEnabled(!c.activity().submitting);

  switch (v.body()) {
    // Returns early: the parts below describe a result that is still to come.
    case SourceDialogBody::loading: frame_.body->setCurrentWidget(frame_.loadingPage); return;
    case SourceDialogBody::failure: {
      const core::ExceptionPtr error = v.failureError();
      if (v.isAuthorAuthenticationFailure(error)) {
        // Fetches the shared recovery view back from the results area. The parent test keeps it
        // from being added again on each render.
        if (recovery_.view->parentWidget() != failure_.stack) failure_.stack->addWidget(recovery_.view);
        failure_.stack->setCurrentWidget(recovery_.view);
        renderSourceRecovery(*controller_, screens_, recovery_);
      } else {
        failure_.stack->setCurrentWidget(failure_.view);
        renderSourceFailure(*controller_, failure_.title, failure_.message, failure_.retry, error);
      }
      frame_.body->setCurrentWidget(failure_.page);
      return;
    }
    // Both cases use the ready page; the failure variant branches off below, after the band, the
    // tabs and the selection bar are drawn.
    case SourceDialogBody::profilePageFailure:
    case SourceDialogBody::ready:
      break;
  }
  frame_.body->setCurrentWidget(frame_.readyPage);
  renderBand();
  renderSourceTabs(*controller_, bar_);
  renderSourceSelectionBar(*controller_, bar_);
  if (v.body() == SourceDialogBody::profilePageFailure) {
    const core::ExceptionPtr error = v.failureError();
    const bool recovery = v.isAuthorAuthenticationFailure(error);
    // Item 0 is the ordinary failure view. It and the recovery host share the space, and exactly
    // one of them is visible.
    failure_.inlineView->layout()->itemAt(0)->widget()->setVisible(!recovery);
    recovery_.inlineHost->setVisible(recovery);
    if (recovery) {
      if (recovery_.view->parentWidget() != recovery_.inlineHost) {
        // The stack lets go of the view first; adding it to the host's layout then changes its
        // parent.
        failure_.stack->removeWidget(recovery_.view);
        recovery_.inlineHost->layout()->addWidget(recovery_.view);
      }
      // A stack hides the pages that are not current, and the view can arrive here hidden, so it
      // must be shown explicitly.
      recovery_.view->show();
      renderSourceRecovery(*controller_, screens_, recovery_);
    } else {
      renderSourceFailure(*controller_, failure_.inlineTitle, failure_.inlineMessage, failure_.inlineRetry, error);
    }
    results_.stack->setCurrentWidget(failure_.inlineView);
    failure_.retainedBar->hide();
    renderSourceFooter(*controller_, this, footer_);
    // Comes after renderSourceFooter, which makes the pager visible whenever the review list is
    // off.
    footer_.previous->hide();
    footer_.next->hide();
    footer_.pageLabel->hide();
    return;
  }
  const auto thumbnails = [this](const std::optional<QString>& url) { requestThumbnail(url); };
  // The results are refreshed even while the review list covers them, so going back shows the
  // present ticks at once.
  renderSourceResults(c, results_, thumbnails);
  renderSourceReview(c, results_, thumbnails);
  // Reviewing wins over the empty author page, so entries picked under another page can still be
  // looked at.
  if (c.selection().reviewing()) {
    results_.stack->setCurrentWidget(results_.review);
  } else if (v.isAuthorRoot() && c.page() && c.page()->entries.isEmpty()) {
    results_.stack->setCurrentWidget(results_.authorEmpty);
  } else {
    results_.stack->setCurrentWidget(results_.table);
  }
  failure_.retainedBar->setVisible(v.hasRetainedPageFailure());
  if (v.hasRetainedPageFailure()) {
    const browse::SourceBrowseSessionSnapshot* now = c.current();
    const int current = c.page() ? c.page()->pageNumber : 1;
    // Without a recorded number the failure is attributed to the page on show.
    const int failed = now->failedPageNumber.value_or(current);
    pickerSetLine(failure_.retainedText, AppLocalizations::sourcePickerPageLoadFailed(failed, current));
    failure_.retainedRetry->setText(AppLocalizations::sourcePickerRetryPage(failed));
    failure_.retainedRetry->setEnabled(!c.activity().retrying);
  }
  renderSourceFooter(*controller_, this, footer_);
}

void SourceSearchDownloadDialog::renderBand() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const bool profile = v.isProfileRoot();
  const std::optional<browse::SourceBrowseResult>& root = c.browsing().rootResult;
  const browse::SourceBrowseSessionSnapshot* now = c.current();
  // Prefers the result of the level being browsed and falls back to the root's. The pointer leads
  // into the controller's state and is used only within this call.
  const browse::SourceBrowseResult* shown = now && now->result ? &*now->result : (root ? &*root : nullptr);
  band_.header->setVisible(!profile);
  band_.identity->setVisible(profile);
  options_.panel->setVisible(!c.isChild());
  // The visibility above is settled even without a result; only the texts and the arrangement need
  // one.
  if (!shown) return;
  if (profile && root) {
    requestThumbnail(root->thumbnail);
    // Uses the undecorated picture, stored under the trimmed address, because the avatar has its
    // own size. Until it arrives the tile shows the fallback symbol.
    const QPixmap picture = root->thumbnail ? pictures_.raw.value(root->thumbnail->trimmed()) : QPixmap();
    // A radius of 38 on a 76 pixel square makes the tile a circle.
    band_.avatar->setPixmap(pickerTile(picture, {76, 76}, 38, QStyle::SP_DirHomeIcon, this));
    pickerSetLine(band_.identityTitle, root->title);
    const std::optional<QString> handle = SourceDialogLabels::channelHandle(*root);
    band_.identityHandle->setVisible(handle.has_value());
    if (handle) pickerSetLine(band_.identityHandle, *handle);
    // The loaded count belongs to the scope on show, while the hint about further pages comes from
    // the result being displayed.
    pickerSetLine(band_.identityLoaded,
                  SourceDialogLabels::loadedLabel(v.isAuthorRoot(), c.scope(), v.loadedEntryCountForScope(c.scope())) +
                      QStringLiteral("  ·  ") + SourceDialogLabels::endOrMore(shown->page));
  } else {
    band_.badge->setPixmap(pickerTile(
        QPixmap(), {40, 40}, 8,
        shown->platform == core::VideoPlatform::youtube ? QStyle::SP_MediaPlay : QStyle::SP_DriveNetIcon, this));
    pickerSetLine(band_.title, shown->title);
    pickerSetLine(band_.kind, SourceDialogLabels::sourceKindLabel(*shown, !c.request().initialResult, !c.isChild()));
    pickerSetLine(band_.count, SourceDialogLabels::countLine(*shown));
  }
  // The band scrolls on its own and leaves the list most of the height.
  const int available = std::max(0, frame_.body->height() - (v.isChannelRoot() ? 54 : 0));
  // The height of the tab row has already been taken off. With 700 pixels left the limit is 494;
  // with 250 the subtraction gives only 44, so the 0.3 share of 75 applies.
  band_.scroll->setMaximumHeight(std::max<int>(available - 206, int(0.3 * available)));
  auto* grid = static_cast<QGridLayout*>(band_.panel->layout());
  const bool sideBySide = band_.panel->width() >= 760;
  // Removed first so that the options end up in one cell. Beside the identity they take column 1;
  // otherwise they move to a row of their own across both columns.
  grid->removeWidget(options_.panel);
  if (profile && sideBySide) {
    grid->addWidget(options_.panel, 1, 1);
  } else {
    grid->addWidget(options_.panel, 2, 0, 1, 2);
  }
  renderSourceOptions(*controller_, screens_, options_);
}

// Runs for each visible address on each render, so it must be cheap when repeated. It filters the
// address, notes it as requested, fetches the bytes, decodes them on a pool and finally hands the
// tiles to both lists.
void SourceSearchDownloadDialog::requestThumbnail(const std::optional<QString>& url) {
  if (!SourceDialogLabels::isLoadableImageUrl(url)) return;
  const QString address = url->trimmed();
  if (pictures_.requested.contains(address)) return;
  // Noted before the fetch begins, so renders during the loading do not ask again. The note stays
  // after a failure too, so this dialog asks for an address once.
  pictures_.requested.insert(address, true);
  const std::shared_ptr<bool> alive = alive_;
  controls::fetchCachedImageBody(QUrl(address), this, [this, alive, address](std::optional<QByteArray> body) {
    // The flag is tested before anything of the dialog is used; a missing body simply leaves the
    // fallback in place.
    if (!*alive || !body) return;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before the future is set, so that even a decode that ends at once is noticed.
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, alive, watcher, address] {
      watcher->deleteLater();
      if (!*alive) return;
      const QImage image = watcher->result();
      // A null image means that the bytes could not be decoded.
      if (image.isNull()) return;
      // The conversion waits until here because a QPixmap belongs to the GUI thread, while the
      // decoding yields a QImage, which may be made on another one.
      const QPixmap picture = QPixmap::fromImage(image);
      pictures_.raw.insert(address, picture);
      // Each list gets a tile cut to its own size, whichever of them asked for the picture.
      results_.model->setThumbnail(address, pickerTile(picture, {96, 48}, 5, QStyle::SP_MediaPlay, this));
      results_.reviewModel->setThumbnail(address, pickerTile(picture, {72, 42}, 4, QStyle::SP_MediaPlay, this));
      // The avatar is not part of a model, so the band has to be drawn again to pick up the new
      // picture.
      if (SourceDialogPresentation(*controller_).isProfileRoot()) renderBand();
    });
    // The bytes are copied into the task, since the callback's own body is gone by the time the
    // pool runs it.
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = *body] {
      return controls::decodeImageBounded(bytes, controls::ImageDecodeBound{kPickerThumbnailDecodeWidth, std::nullopt});
    }));
  });
}

// ---- intents

void SourceSearchDownloadDialog::submitCombined() {
  // The selection is taken now and travels as a parameter, so ticks changed later do not alter
  // what is submitted. As in runSourceRowAction, the lambda captures nothing because the coroutine
  // outlives it.
  core::runDetached(
      [](SourceDialogController* c, browse::SourceExplicitSelection selection) -> QCoro::Task<void> {
        co_await c->submit(std::move(selection));
      }(controller_.get(), controller_->selection().combined()),
      QStringLiteral("[Source picker]"));
}

QCoro::Task<void> SourceSearchDownloadDialog::showAdvancedOptions() {
  // This reference is used up to the waits only. After them the dialog may be gone, so the code
  // tests the flag and goes through controller_.
  SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  if (c.busy()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  if (v.isTikTokAuthorRoot()) {
    if (!screens_.tiktokProfile || !c.browsing().rootResult) co_return;
    const browse::SourceBrowseResult& root = *c.browsing().rootResult;
    // Takes the canonical address when there is one, otherwise the text the user gave.
    const QString url = root.canonicalSourceUrl.value_or(root.rawInput);
    const std::optional<executions::TikTokDownloadOptions> chosen =
        co_await screens_.tiktokProfile(this, url, c.options().tiktok());
    // No value means the screen was left without a choice, and the options stay as they were.
    if (*alive && chosen) controller_->options().applyTikTokProfile(*chosen);
    co_return;
  }
  if (!screens_.advancedOptions) co_return;
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await screens_.advancedOptions(this, c.options().preset());
  if (*alive && chosen) controller_->options().setPreset(*chosen);
}

QCoro::Task<void> SourceSearchDownloadDialog::retryAuthentication() {
  // begin() acts as the gate for recovery: when it refuses, nothing is done, and when it agrees,
  // end() has to follow on every path where the dialog still exists.
  if (!controller_->recovery().begin()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // Invalidated before the navigation is replaced, so the new opening does not come ahead of it.
  controller_->recovery().invalidateProbeCoordinatorFactory();
  co_await controller_->replaceNavigationAndOpen();
  if (*alive) controller_->recovery().end();
}

QCoro::Task<void> SourceSearchDownloadDialog::selectBrowserAndRetry(settings::BrowserType browser) {
  if (!controller_->recovery().begin()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // A missing callback counts as not stored, and the source is then not opened again.
  const bool stored = screens_.selectBrowser ? co_await screens_.selectBrowser(browser) : false;
  if (!*alive) co_return;
  if (stored) {
    controller_->recovery().invalidateProbeCoordinatorFactory();
    co_await controller_->replaceNavigationAndOpen();
  }
  // Runs for a refused or failed choice as well, so that recovery does not remain begun.
  if (*alive) controller_->recovery().end();
}

QCoro::Task<void> SourceSearchDownloadDialog::signInAndRetry() {
  // All the reasons to give up are tested before begin(), so none of these exits leaves a recovery
  // without its end().
  if (SourceDialogPresentation(*controller_).authorPlatform() != core::VideoPlatform::instagram ||
      !screens_.platformSignIn)
    co_return;
  const std::optional<QString> loginUrl = core::PlatformDetector::getLoginUrl(core::VideoPlatform::instagram);
  if (!loginUrl) co_return;
  if (!controller_->recovery().begin()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // An own share of the service keeps it in existence through the wait, even if the dialog and its
  // screens are destroyed meanwhile.
  const std::shared_ptr<PlatformSignIn> signIn = screens_.platformSignIn;
  const PlatformSignIn::Outcome outcome =
      co_await signIn->signIn(core::VideoPlatforms::properName(QStringLiteral("instagram")), *loginUrl);
  if (!*alive) co_return;
  // Any other outcome changes nothing and only ends the recovery. After a sign-in the cookie lease
  // is invalidated as well, which the other two retries do not do.
  if (outcome == PlatformSignIn::Outcome::signedIn) {
    controller_->recovery().invalidateAuthorCookieLease();
    controller_->recovery().invalidateProbeCoordinatorFactory();
    co_await controller_->replaceNavigationAndOpen();
  }
  if (*alive) controller_->recovery().end();
}

// The common way out for the close button, Escape and the window's close. It closes at once when
// nothing would be lost according to the presentation, and asks first otherwise.
void SourceSearchDownloadDialog::requestClose() {
  SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  // Further requests are ignored while the question is open, so that pressing Escape repeatedly
  // does not stack up several questions.
  if (c.activity().submitting || c.activity().closing || confirmingClose_) return;
  if (!v.closeNeedsConfirmation()) {
    closeNow();
    return;
  }
  // Set before the coroutine starts, since the question can already be on screen when runDetached
  // returns.
  confirmingClose_ = true;
  const std::shared_ptr<bool> alive = alive_;
  core::runDetached(
      [](SourceSearchDownloadDialog* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        const bool discard = co_await controls::AppConfirmDialog::show(
            self, AppLocalizations::mixedBatchDiscard(), AppLocalizations::sourcePickerDiscardBody(),
            AppLocalizations::sourcePickerDiscardTitle(), false);
        if (!*alive) co_return;
        // Cleared whatever the answer is, so a user who stayed can be asked again at the next
        // attempt.
        self->confirmingClose_ = false;
        if (discard) self->closeNow();
      }(this, alive),
      QStringLiteral("[Source picker]"));
}

void SourceSearchDownloadDialog::closeNow() {
  if (controller_->activity().closing && ended_) return;
  // Marks the closing at once, though the dialog ends later; requestClose ignores requests in
  // between.
  controller_->markClosing();
  const std::shared_ptr<bool> alive = alive_;
  // Ending is put off to the next turn of the event loop, so that the controller's signal or the
  // coroutine that led here can return first. Several calls may queue several timers, and the test
  // of ended_ lets only the first one through.
  QTimer::singleShot(0, this, [this, alive] {
    if (!*alive || ended_) return;
    // Set before done(), so that closeEvent lets a close pass from now on and the destructor
    // leaves the open count alone.
    ended_ = true;
    --pickerDialogsOpen;
    controller_->markGone();
    // Calls the base class directly. Going through reject() would only lead back to requestClose.
    QDialog::done(QDialog::Accepted);
  });
}

// QDialog turns Escape into reject(), so without this override the dialog would close without
// asking.
void SourceSearchDownloadDialog::reject() { requestClose(); }

void SourceSearchDownloadDialog::closeEvent(QCloseEvent* event) {
  // Once ended_ is set the close is real. Before that the event is refused and turned into a
  // request, which may ask the user first.
  if (ended_) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  requestClose();
}

void SourceSearchDownloadDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // All visible texts, and the sides the labels are aligned to, are written by render(), so
  // running it again is enough.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) render();
}

void SourceSearchDownloadDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Puts the focus on the dialog itself, so that no button or field is active when it opens.
  setFocus(Qt::OtherFocusReason);
}

void SourceSearchDownloadDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The tile columns, the place of the options, the band's height and the pager's texts all depend
  // on the present size.
  render();
}

bool SourceSearchDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == results_.review && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
      const int row = results_.review->currentIndex().row();
      if (row >= 0 && row < results_.reviewEntries.size())
        controller_->selection().remove(results_.reviewEntries[row].key);
      // The key is consumed even when no row is current, so it does not travel on to the list.
      return true;
    }
    if (watched == results_.table && key->key() == Qt::Key_Space) {
      // Space acts on the whole row, whichever column is current: it opens a channel or playlist
      // and toggles a selectable entry.
      activateSourceRow(*controller_, results_, results_.table->currentIndex().row());
      // Reported as handled, because the table's own treatment of Space could toggle the tick a
      // second time.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace app::home
