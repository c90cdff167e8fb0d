#include "features/home/source_dialog/source_download_dialog.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/source_dialog/source_dialog_labels.h"
#include "features/settings/cookies/browser_cookie_import_service.h"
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

int pickerDialogsOpen = 0;

constexpr int kPickerMaxWidth = 1040;
constexpr int kPickerMaxHeight = 900;
constexpr int kPickerThumbnailDecodeWidth = 192;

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
    const QPixmap scaled = picture.scaled(size * ratio, Qt::KeepAspectRatioByExpanding, Qt::FastTransformation);
    painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size)), scaled,
                       QRectF((scaled.width() - size.width() * ratio) / 2, (scaled.height() - size.height() * ratio) / 2,
                              size.width() * ratio, size.height() * ratio));
  } else {
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), style->palette().color(QPalette::Mid));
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
  if (label->text() != line) label->setText(line);
  if (label->alignment() & Qt::AlignHCenter) return;
  const Qt::Alignment side = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  const Qt::Alignment wanted = side | Qt::AlignAbsolute | (label->alignment() & Qt::AlignVertical_Mask);
  if (label->alignment() != wanted) label->setAlignment(wanted);
}

}  // namespace

// ---- the rows

void SourceResultsModel::setRows(QList<Row> rows, QStringList headers) {
  if (headers != headers_) {
    headers_ = std::move(headers);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
  }
  bool sameShape = rows.size() == rows_.size();
  for (qsizetype i = 0; sameShape && i < rows.size(); ++i) {
    Row left = rows[i];
    left.checked = rows_[i].checked;
    sameShape = left == rows_[i];
  }
  if (!sameShape) {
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

void SourceResultsModel::setThumbnail(const QString& url, const QPixmap& picture) {
  pictures_.insert(url, picture);
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_[i].thumbnail == url) Q_EMIT dataChanged(index(int(i), titleColumn), index(int(i), titleColumn), {Qt::DecorationRole});
  }
}

void SourceResultsModel::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount_ - 1));
}

int SourceResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int SourceResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant SourceResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == titleColumn) return row.secondLine ? row.title + QLatin1Char('\n') + *row.secondLine : row.title;
      if (index.column() == detailColumn) return row.detail;
      if (index.column() == actionColumn) return row.action.isEmpty() ? QString() : row.glyph;
      return {};
    case Qt::AccessibleTextRole:
      if (index.column() == titleColumn) return row.secondLine ? row.title + QStringLiteral(", ") + *row.secondLine : row.title;
      if (index.column() == actionColumn) return row.action;
      return row.detail;
    case Qt::ToolTipRole:
      if (index.column() == actionColumn) return row.action;
      if (index.column() == titleColumn) return row.title;
      return {};
    case Qt::CheckStateRole:
      if (index.column() != titleColumn || !row.checkable) return {};
      return row.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole: {
      if (index.column() != titleColumn) return {};
      const QPixmap picture = row.thumbnail ? pictures_.value(*row.thumbnail) : QPixmap();
      return picture.isNull() ? QVariant() : QVariant(picture);
    }
    case Qt::ForegroundRole:
      if (row.dimmed) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    case entryKindRole:
      return row.key;
    default:
      return {};
  }
}

bool SourceResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != titleColumn) return false;
  const Row& row = rows_[index.row()];
  if (!row.checkable || !enabled_) return false;
  const bool wanted = value.toInt() == Qt::Checked;
  if (wanted == row.checked) return false;
  if (toggle) toggle(index.row(), wanted);
  return true;
}

Qt::ItemFlags SourceResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rows_.size()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable;
  if (enabled_) flags |= Qt::ItemIsEnabled;
  if (index.column() == titleColumn && rows_[index.row()].checkable && enabled_) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant SourceResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= headers_.size()) return {};
  return headers_[section];
}

// ---- the dialog

int SourceSearchDownloadDialog::openCount() { return pickerDialogsOpen; }

SourceSearchDownloadDialog::SourceSearchDownloadDialog(SourceDialogRequest request, SourceDialogServices services,
                                                       SourceDialogScreens screens, QWidget* parent)
    : QDialog(parent), screens_(std::move(screens)) {
  ++pickerDialogsOpen;
  setObjectName(QStringLiteral("source-download-dialog"));
  setModal(true);
  setMaximumSize(kPickerMaxWidth, kPickerMaxHeight);
  controller_ = std::make_unique<SourceDialogController>(std::move(request), std::move(services));
  build();
  controller_->scrollOffset = [this] {
    QTableView* list = controller_->selection().reviewing() ? review_ : table_;
    return double(list->verticalScrollBar()->value());
  };
  connect(controller_.get(), &SourceDialogController::changed, this, [this] { render(); });
  connect(controller_.get(), &SourceDialogController::scrollRequested, this, [this](double offset) {
    const std::shared_ptr<bool> alive = alive_;
    // After the rows are laid out, so that the maximum is known.
    QTimer::singleShot(0, this, [this, alive, offset] {
      if (!*alive) return;
      QScrollBar* bar = table_->verticalScrollBar();
      bar->setValue(std::clamp(int(offset), 0, bar->maximum()));
    });
  });
  connect(controller_.get(), &SourceDialogController::closeRequested, this, [this] { closeNow(); });
  placeInWindow();
  render();
}

SourceSearchDownloadDialog::~SourceSearchDownloadDialog() {
  *alive_ = false;
  controller_->markGone();
  if (!ended_) --pickerDialogsOpen;
}

QCoro::Task<void> SourceSearchDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                   SourceDialogServices services, SourceDialogScreens screens) {
  QPointer<SourceSearchDownloadDialog> dialog = new SourceSearchDownloadDialog(
      std::move(request), std::move(services), std::move(screens), context ? context->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  runDetached(dialog->controller().start(), QStringLiteral("[Source picker]"));
  if (dialog && dialog->isVisible()) co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

QCoro::Task<void> SourceChannelDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                    SourceDialogServices services, SourceDialogScreens screens) {
  request.surface = browse::SourcePickerSurface::channel;
  request.initialResult.reset();
  co_await SourceSearchDownloadDialog::show(context, std::move(request), std::move(services), std::move(screens));
}

QCoro::Task<void> SourceAuthorDownloadDialog::show(QWidget* context, SourceDialogRequest request,
                                                   SourceDialogServices services, SourceDialogScreens screens) {
  request.surface = browse::SourcePickerSurface::author;
  request.initialResult.reset();
  co_await SourceSearchDownloadDialog::show(context, std::move(request), std::move(services), std::move(screens));
}

void SourceSearchDownloadDialog::placeInWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize area = host ? host->size() : QSize(kPickerMaxWidth + 64, kPickerMaxHeight + 64);
  resize(std::clamp(area.width() - 64, 560, kPickerMaxWidth), std::clamp(area.height() - 64, 480, kPickerMaxHeight));
  if (host) move(host->mapToGlobal(QPoint((area.width() - width()) / 2, (area.height() - height()) / 2)));
}

void SourceSearchDownloadDialog::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTitleBar());
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  column->addWidget(rule);
  body_ = new QStackedWidget(this);
  body_->setObjectName(QStringLiteral("source-picker-body"));

  loadingPage_ = new QWidget(body_);
  auto* loadingColumn = new QVBoxLayout(loadingPage_);
  loadingColumn->addStretch(1);
  auto* spinner = new QProgressBar(loadingPage_);
  spinner->setObjectName(QStringLiteral("source-picker-loading"));
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(220);
  loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  loadingColumn->addStretch(1);
  body_->addWidget(loadingPage_);

  failurePage_ = new QWidget(body_);
  auto* failureColumn = new QVBoxLayout(failurePage_);
  failureStack_ = new QStackedWidget(failurePage_);
  failureView_ = buildFailureView(QStringLiteral("source-failure"), &failureTitle_, &failureMessage_, &failureRetry_);
  failureStack_->addWidget(failureView_);
  recoveryView_ = buildRecoveryView();
  failureStack_->addWidget(recoveryView_);
  failureColumn->addWidget(failureStack_);
  body_->addWidget(failurePage_);

  readyPage_ = buildReady();
  body_->addWidget(readyPage_);
  column->addWidget(body_, 1);
  setFocusPolicy(Qt::StrongFocus);
}

QWidget* SourceSearchDownloadDialog::buildTitleBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("source-picker-title-bar"));
  bar->setFixedHeight(60);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 0, 8, 0);
  back_ = new QToolButton(bar);
  back_->setObjectName(QStringLiteral("source-picker-back"));
  back_->setAutoRaise(true);
  back_->setFixedSize(40, 40);
  connect(back_, &QToolButton::clicked, this, [this] { controller_->backFromChild(false); });
  row->addWidget(back_);
  title_ = pickerPlainLabel(bar, QStringLiteral("source-picker-title"));
  title_->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  row->addWidget(title_, 1);
  close_ = new QToolButton(bar);
  close_->setObjectName(QStringLiteral("source-picker-close"));
  close_->setAutoRaise(true);
  close_->setFixedSize(40, 40);
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(close_, &QToolButton::clicked, this, [this] { requestClose(); });
  row->addWidget(close_);
  return bar;
}

QWidget* SourceSearchDownloadDialog::buildFailureView(const QString& name, QLabel** title, QLabel** message,
                                                      QPushButton** retry) {
  auto* view = new QWidget;
  view->setObjectName(name);
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* symbol = new QLabel(view);
  symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(40, 40));
  column->addWidget(symbol, 0, Qt::AlignCenter);
  *title = pickerPlainLabel(view, name + QStringLiteral("-title"));
  (*title)->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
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
  (*retry)->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  connect(*retry, &QPushButton::clicked, this, [this] { runDetached(controller_->retry(), QStringLiteral("[Source picker]")); });
  column->addWidget(*retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QWidget* SourceSearchDownloadDialog::buildRecoveryView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("author-authentication-recovery"));
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* lock = new QLabel(view);
  lock->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(44, 44));
  column->addWidget(lock, 0, Qt::AlignCenter);
  recoveryTitle_ = pickerPlainLabel(view, QStringLiteral("author-auth-title"));
  recoveryTitle_->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  recoveryBody_ = pickerPlainLabel(view, QStringLiteral("author-auth-body"));
  recoveryHint_ = pickerPlainLabel(view, QStringLiteral("author-auth-hint"));
  for (QLabel* label : {recoveryTitle_, recoveryBody_, recoveryHint_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFixedWidth(520);
    column->addWidget(label, 0, Qt::AlignHCenter);
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  recoverySignIn_ = pickerTextButton(view, QStringLiteral("author-auth-sign-in"), QStringLiteral("filled"));
  connect(recoverySignIn_, &QPushButton::clicked, this, [this] { runDetached(signInAndRetry(), QStringLiteral("[Source picker]")); });
  recoveryBrowser_ = pickerTextButton(view, QStringLiteral("author-auth-choose-browser"), QStringLiteral("filled"));
  recoveryBrowser_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  auto* menu = new QMenu(recoveryBrowser_);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    menu->clear();
    const QList<settings::BrowserType> browsers = screens_.installedBrowsers ? screens_.installedBrowsers() : QList<settings::BrowserType>{};
    for (const settings::BrowserType browser : browsers) {
      QAction* action = menu->addAction(settings::label(browser));
      action->setObjectName(QStringLiteral("author-auth-browser-") + settings::name(browser));
      connect(action, &QAction::triggered, this,
              [this, browser] { runDetached(selectBrowserAndRetry(browser), QStringLiteral("[Source picker]")); });
    }
  });
  recoveryBrowser_->setMenu(menu);
  recoveryRetry_ = pickerTextButton(view, QStringLiteral("author-auth-retry"), QStringLiteral("outlined"));
  recoveryRetry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  connect(recoveryRetry_, &QPushButton::clicked, this, [this] { runDetached(retryAuthentication(), QStringLiteral("[Source picker]")); });
  actions->addWidget(recoverySignIn_);
  actions->addWidget(recoveryBrowser_);
  actions->addWidget(recoveryRetry_);
  actions->addStretch(1);
  column->addLayout(actions);
  column->addStretch(1);
  return view;
}

QWidget* SourceSearchDownloadDialog::buildReady() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("source-picker-ready"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bandScroll_ = new QScrollArea(page);
  bandScroll_->setObjectName(QStringLiteral("source-picker-band"));
  bandScroll_->setWidgetResizable(true);
  bandScroll_->setFrameShape(QFrame::NoFrame);
  band_ = new QWidget;
  auto* bandLayout = new QGridLayout(band_);
  bandLayout->setContentsMargins(20, 12, 20, 12);

  header_ = new QWidget(band_);
  header_->setObjectName(QStringLiteral("source-header"));
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerBadge_ = new QLabel(header_);
  headerBadge_->setFixedSize(40, 40);
  headerRow->addWidget(headerBadge_, 0, Qt::AlignTop);
  auto* headerText = new QVBoxLayout;
  headerTitle_ = pickerPlainLabel(header_, QStringLiteral("source-header-title"));
  headerTitle_->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  headerKind_ = pickerPlainLabel(header_, QStringLiteral("source-header-kind"));
  headerCount_ = pickerPlainLabel(header_, QStringLiteral("source-header-count"));
  headerText->addWidget(headerTitle_);
  headerText->addWidget(headerKind_);
  headerText->addWidget(headerCount_);
  headerText->addStretch(1);
  headerRow->addLayout(headerText, 1);

  identity_ = new QWidget(band_);
  identity_->setObjectName(QStringLiteral("source-profile-identity"));
  identity_->setFixedWidth(280);
  auto* identityColumn = new QVBoxLayout(identity_);
  identityColumn->setContentsMargins(0, 0, 0, 0);
  avatar_ = new QLabel(identity_);
  avatar_->setFixedSize(76, 76);
  identityColumn->addWidget(avatar_);
  identityTitle_ = pickerPlainLabel(identity_, QStringLiteral("source-profile-title"));
  identityTitle_->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  identityTitle_->setWordWrap(true);
  identityTitle_->setMaximumHeight(identityTitle_->fontMetrics().lineSpacing() * 2 + 4);
  identityHandle_ = pickerPlainLabel(identity_, QStringLiteral("source-profile-handle"));
  identityLoaded_ = pickerPlainLabel(identity_, QStringLiteral("source-profile-loaded"));
  identityColumn->addWidget(identityTitle_);
  identityColumn->addWidget(identityHandle_);
  identityColumn->addWidget(identityLoaded_);
  identityColumn->addStretch(1);

  options_ = buildOptions();
  bandLayout->addWidget(header_, 0, 0, 1, 2);
  bandLayout->addWidget(identity_, 1, 0);
  bandLayout->addWidget(options_, 1, 1);
  bandScroll_->setWidget(band_);
  // The band shows the dialog's own background, in every theme.
  band_->setAutoFillBackground(false);
  bandScroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(bandScroll_);

  tabs_ = new QWidget(page);
  tabs_->setObjectName(QStringLiteral("channel-tabs"));
  tabs_->setFixedHeight(54);
  auto* tabRow = new QHBoxLayout(tabs_);
  tabRow->setContentsMargins(20, 0, 20, 0);
  tabRow->setSpacing(28);
  for (const SourceInputScope scope :
       {SourceInputScope::videos, SourceInputScope::shorts, SourceInputScope::streams, SourceInputScope::playlists}) {
    auto* tab = new QToolButton(tabs_);
    tab->setObjectName(QStringLiteral("channel-tab-") + browse::name(scope));
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setProperty("scope", int(scope));
    connect(tab, &QToolButton::clicked, this, [this, scope] {
      runDetached(controller_->switchScope(scope), QStringLiteral("[Source picker]"));
      // A refused switch (the active tab, a move running) leaves the row as it was.
      render();
    });
    tabButtons_.append(tab);
    tabRow->addWidget(tab);
  }
  tabRow->addStretch(1);
  column->addWidget(tabs_);

  selectionBar_ = new QWidget(page);
  selectionBar_->setObjectName(QStringLiteral("source-selection-bar"));
  selectionBar_->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(selectionBar_);
  barRow->setContentsMargins(20, 0, 20, 0);
  pageCheck_ = new QCheckBox(selectionBar_);
  pageCheck_->setObjectName(QStringLiteral("source-page-check-all"));
  pageCheck_->setTristate(true);
  connect(pageCheck_, &QCheckBox::clicked, this, [this] {
    // A click on a partly checked page selects the rest.
    const std::optional<SourcePageSelectionState> state = SourceDialogPresentation(*controller_).pageSelectionState();
    controller_->selection().setCurrentPageSelected(state != SourcePageSelectionState::all);
    render();
  });
  barRow->addWidget(pageCheck_);
  selectedCount_ = pickerPlainLabel(selectionBar_, QStringLiteral("source-selected-count"));
  barRow->addWidget(selectedCount_);
  barRow->addStretch(1);
  viewSelected_ = pickerTextButton(selectionBar_, QStringLiteral("source-view-selected"), QStringLiteral("text"));
  connect(viewSelected_, &QPushButton::clicked, this,
          [this] { controller_->selection().setReviewing(!controller_->selection().reviewing()); });
  clearAll_ = pickerTextButton(selectionBar_, QStringLiteral("source-clear-all"), QStringLiteral("text"));
  connect(clearAll_, &QPushButton::clicked, this, [this] { controller_->selection().clearAll(); });
  undo_ = pickerTextButton(selectionBar_, QStringLiteral("source-undo-clear"), QStringLiteral("text"));
  undo_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  connect(undo_, &QPushButton::clicked, this, [this] { controller_->selection().undoClear(); });
  barRow->addWidget(viewSelected_);
  barRow->addWidget(clearAll_);
  barRow->addWidget(undo_);
  column->addWidget(selectionBar_);

  results_ = new QStackedWidget(page);
  const auto makeTable = [this](const QString& name, SourceResultsModel** model) {
    auto* view = new QTableView(results_);
    view->setObjectName(name);
    *model = new SourceResultsModel(view);
    view->setModel(*model);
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
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(66);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::titleColumn, QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::detailColumn, QHeaderView::Fixed);
    view->horizontalHeader()->setSectionResizeMode(SourceResultsModel::actionColumn, QHeaderView::Fixed);
    view->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, 190);
    view->horizontalHeader()->resizeSection(SourceResultsModel::actionColumn, 48);
    view->setShowGrid(false);
    view->installEventFilter(this);
    results_->addWidget(view);
    return view;
  };
  table_ = makeTable(QStringLiteral("source-results"), &model_);
  model_->toggle = [this](int row, bool checked) {
    if (row >= 0 && row < shownEntries_.size()) controller_->selection().setSelected(shownEntries_[row], checked);
  };
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == SourceResultsModel::actionColumn) rowAction(index.row());
  });
  connect(table_, &QTableView::activated, this, [this](const QModelIndex& index) { activateRow(index.row()); });
  review_ = makeTable(QStringLiteral("source-review-selected"), &reviewModel_);
  review_->setIconSize(QSize(72, 42));
  review_->horizontalHeader()->hide();
  review_->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, 0);
  connect(review_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == SourceResultsModel::actionColumn && index.row() < reviewEntries_.size()) {
      controller_->selection().remove(reviewEntries_[index.row()].key);
    }
  });

  authorEmpty_ = new QWidget(results_);
  authorEmpty_->setObjectName(QStringLiteral("author-empty-state"));
  auto* emptyColumn = new QVBoxLayout(authorEmpty_);
  emptyColumn->addStretch(1);
  auto* film = new QLabel(authorEmpty_);
  film->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(58, 58));
  emptyColumn->addWidget(film, 0, Qt::AlignCenter);
  authorEmptyTitle_ = pickerPlainLabel(authorEmpty_, QStringLiteral("author-empty-title"));
  authorEmptyTitle_->setFont(pickerBoldFont(this, theme::TextRole::titleMedium));
  authorEmptyBody_ = pickerPlainLabel(authorEmpty_, QStringLiteral("author-empty-body"));
  emptyColumn->addWidget(authorEmptyTitle_, 0, Qt::AlignCenter);
  emptyColumn->addWidget(authorEmptyBody_, 0, Qt::AlignCenter);
  emptyColumn->addStretch(1);
  results_->addWidget(authorEmpty_);

  inlineFailure_ = new QWidget(results_);
  auto* inlineColumn = new QVBoxLayout(inlineFailure_);
  inlineColumn->setContentsMargins(0, 0, 0, 0);
  QWidget* inlineView = buildFailureView(QStringLiteral("source-page-failure"), &inlineFailureTitle_,
                                         &inlineFailureMessage_, &inlineFailureRetry_);
  inlineColumn->addWidget(inlineView);
  inlineRecoveryHost_ = new QWidget(inlineFailure_);
  new QVBoxLayout(inlineRecoveryHost_);
  inlineColumn->addWidget(inlineRecoveryHost_);
  results_->addWidget(inlineFailure_);
  column->addWidget(results_, 1);

  retainedBar_ = new QWidget(page);
  retainedBar_->setObjectName(QStringLiteral("source-retained-page-failure"));
  auto* retainedRow = new QHBoxLayout(retainedBar_);
  retainedRow->setContentsMargins(20, 6, 20, 6);
  auto* info = new QLabel(retainedBar_);
  info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  retainedRow->addWidget(info);
  retainedText_ = pickerPlainLabel(retainedBar_, QStringLiteral("source-retained-page-text"));
  retainedText_->setWordWrap(true);
  retainedText_->setMaximumHeight(retainedText_->fontMetrics().lineSpacing() * 2 + 4);
  retainedRow->addWidget(retainedText_, 1);
  retainedRetry_ = pickerTextButton(retainedBar_, QStringLiteral("source-retry-failed-page"), QStringLiteral("outlined"));
  retainedRetry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  connect(retainedRetry_, &QPushButton::clicked, this, [this] { runDetached(controller_->retry(), QStringLiteral("[Source picker]")); });
  retainedRow->addWidget(retainedRetry_);
  column->addWidget(retainedBar_);

  footer_ = new QWidget(page);
  footer_->setObjectName(QStringLiteral("source-footer"));
  footer_->setFixedHeight(64);
  auto* footerRow = new QHBoxLayout(footer_);
  footerRow->setContentsMargins(20, 0, 20, 0);
  previous_ = pickerTextButton(footer_, QStringLiteral("source-previous"), QStringLiteral("text"));
  previous_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  connect(previous_, &QPushButton::clicked, this, [this] {
    if (const browse::SourcePage* page = controller_->page()) {
      runDetached(controller_->loadPage(page->pageNumber - 1), QStringLiteral("[Source picker]"));
    }
  });
  pageLabel_ = pickerPlainLabel(footer_, QStringLiteral("source-page-label"));
  next_ = pickerTextButton(footer_, QStringLiteral("source-next"), QStringLiteral("text"));
  next_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  connect(next_, &QPushButton::clicked, this, [this] {
    if (const browse::SourcePage* page = controller_->page()) {
      runDetached(controller_->loadPage(page->pageNumber + 1), QStringLiteral("[Source picker]"));
    }
  });
  footerRow->addWidget(previous_);
  footerRow->addWidget(pageLabel_);
  footerRow->addWidget(next_);
  footerRow->addStretch(1);
  primary_ = pickerTextButton(footer_, QStringLiteral("source-download-selected"), QStringLiteral("filled"));
  primary_->setMinimumWidth(230);
  connect(primary_, &QPushButton::clicked, this, [this] {
    if (controller_->isChild()) {
      controller_->backFromChild(true);
    } else {
      submitCombined();
    }
  });
  footerRow->addWidget(primary_);
  column->addWidget(footer_);
  return page;
}

QWidget* SourceSearchDownloadDialog::buildOptions() {
  auto* panel = new QFrame(band_);
  panel->setObjectName(QStringLiteral("search-download-options"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  optionsTitle_ = pickerPlainLabel(panel, QStringLiteral("source-options-title"));
  optionsTitle_->setFont(pickerBoldFont(this, theme::TextRole::titleSmall));
  grid->addWidget(optionsTitle_, 0, 0, 1, 2);
  presetMenu_ = new QComboBox(panel);
  presetMenu_->setObjectName(QStringLiteral("search-preset-menu"));
  connect(presetMenu_, &QComboBox::activated, this,
          [this](int index) { controller_->options().choosePreset(presetMenu_->itemData(index).toString()); });
  grid->addWidget(presetMenu_, 1, 0);
  advanced_ = pickerTextButton(panel, QStringLiteral("source-advanced-options"), QStringLiteral("text"));
  advanced_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  connect(advanced_, &QPushButton::clicked, this, [this] { runDetached(showAdvancedOptions(), QStringLiteral("[Source picker]")); });
  grid->addWidget(advanced_, 1, 1, Qt::AlignRight);

  tiktokTiles_ = new QWidget(panel);
  tiktokGrid_ = new QGridLayout(tiktokTiles_);
  tiktokGrid_->setContentsMargins(0, 0, 0, 0);
  tiktokGrid_->setHorizontalSpacing(10);
  tiktokGrid_->setVerticalSpacing(6);
  const QStringList keys = {QStringLiteral("tiktok-output-hd-video"), QStringLiteral("tiktok-output-sd-video"),
                            QStringLiteral("tiktok-output-watermarked-video"), QStringLiteral("tiktok-output-mp3-audio"),
                            QStringLiteral("tiktok-output-photos")};
  for (int i = 0; i < keys.size(); ++i) {
    auto* output = new QToolButton(tiktokTiles_);
    output->setObjectName(keys[i]);
    output->setCheckable(true);
    output->setMinimumHeight(68);
    output->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    output->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(output, &QToolButton::clicked, this, [this, i] {
      executions::TikTokDownloadOptionsChanges changes;
      const executions::TikTokDownloadOptions& now = controller_->options().tiktok();
      switch (i) {
        case 0: changes.hdVideo = !now.hdVideo; break;
        case 1: changes.sdVideo = !now.sdVideo; break;
        case 2: changes.watermarkedVideo = !now.watermarkedVideo; break;
        case 3: changes.mp3Audio = !now.mp3Audio; break;
        default: changes.photos = !now.photos; break;
      }
      controller_->options().setTikTok(now.copyWith(changes));
      render();
    });
    tiktokOutputs_.append(output);
  }
  grid->addWidget(tiktokTiles_, 2, 0, 1, 2);

  auto* folderChoice = new QWidget(panel);
  auto* folderColumn = new QVBoxLayout(folderChoice);
  folderColumn->setContentsMargins(0, 0, 0, 0);
  createFolder_ = new QCheckBox(folderChoice);
  createFolder_->setObjectName(QStringLiteral("search-create-folder"));
  connect(createFolder_, &QCheckBox::clicked, this,
          [this](bool checked) { controller_->options().setCreateFolder(checked); });
  folderColumn->addWidget(createFolder_);
  auto* folderField = new QHBoxLayout;
  folderPrefix_ = pickerPlainLabel(folderChoice, QStringLiteral("source-folder-prefix"));
  folderName_ = new QLineEdit(folderChoice);
  folderName_->setObjectName(QStringLiteral("source-folder-name"));
  folderName_->setFrame(false);
  folderName_->setMaxLength(1024);
  connect(folderName_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->options().setFolderName(text); });
  folderField->addWidget(folderPrefix_);
  folderField->addWidget(folderName_, 1);
  folderColumn->addLayout(folderField);
  grid->addWidget(folderChoice, 3, 0);

  playlistChoice_ = new QWidget(panel);
  auto* playlistColumn = new QVBoxLayout(playlistChoice_);
  playlistColumn->setContentsMargins(0, 0, 0, 0);
  createPlaylist_ = new QCheckBox(playlistChoice_);
  createPlaylist_->setObjectName(QStringLiteral("search-create-player-playlist"));
  connect(createPlaylist_, &QCheckBox::clicked, this,
          [this](bool checked) { controller_->options().setCreatePlayerPlaylist(checked); });
  playlistColumn->addWidget(createPlaylist_);
  auto* playlistField = new QHBoxLayout;
  playlistPrefix_ = pickerPlainLabel(playlistChoice_, QStringLiteral("source-playlist-prefix"));
  playlistName_ = new QLineEdit(playlistChoice_);
  playlistName_->setObjectName(QStringLiteral("source-playlist-name"));
  playlistName_->setFrame(false);
  playlistName_->setMaxLength(1024);
  connect(playlistName_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->options().setPlayerPlaylistName(text); });
  playlistField->addWidget(playlistPrefix_);
  playlistField->addWidget(playlistName_, 1);
  playlistColumn->addLayout(playlistField);
  grid->addWidget(playlistChoice_, 3, 1);
  return panel;
}

// ---- rendering

void SourceSearchDownloadDialog::render() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  pickerSetLine(title_, v.title());
  back_->setVisible(c.isChild());
  back_->setEnabled(!c.busy());
  back_->setToolTip(v.backTooltip());
  back_->setAccessibleName(v.backTooltip());
  back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  close_->setEnabled(!c.activity().submitting);
  close_->setToolTip(AppLocalizations::commonClose());
  close_->setAccessibleName(AppLocalizations::commonClose());
  // While submitting the whole dialog ignores input.
  body_->setEnabled(!c.activity().submitting);

  switch (v.body()) {
    case SourceDialogBody::loading:
      body_->setCurrentWidget(loadingPage_);
      return;
    case SourceDialogBody::failure: {
      const core::ExceptionPtr error = v.failureError();
      if (v.isAuthorAuthenticationFailure(error)) {
        if (recoveryView_->parentWidget() != failureStack_) failureStack_->addWidget(recoveryView_);
        failureStack_->setCurrentWidget(recoveryView_);
        renderRecovery();
      } else {
        failureStack_->setCurrentWidget(failureView_);
        renderFailure(failureTitle_, failureMessage_, failureRetry_, error);
      }
      body_->setCurrentWidget(failurePage_);
      return;
    }
    case SourceDialogBody::profilePageFailure:
    case SourceDialogBody::ready:
      break;
  }
  body_->setCurrentWidget(readyPage_);
  renderBand();
  renderTabs();
  renderSelectionBar();
  if (v.body() == SourceDialogBody::profilePageFailure) {
    const core::ExceptionPtr error = v.failureError();
    const bool recovery = v.isAuthorAuthenticationFailure(error);
    inlineFailure_->layout()->itemAt(0)->widget()->setVisible(!recovery);
    inlineRecoveryHost_->setVisible(recovery);
    if (recovery) {
      if (recoveryView_->parentWidget() != inlineRecoveryHost_) {
        failureStack_->removeWidget(recoveryView_);
        inlineRecoveryHost_->layout()->addWidget(recoveryView_);
      }
      recoveryView_->show();
      renderRecovery();
    } else {
      renderFailure(inlineFailureTitle_, inlineFailureMessage_, inlineFailureRetry_, error);
    }
    results_->setCurrentWidget(inlineFailure_);
    retainedBar_->hide();
    renderFooter();
    previous_->hide();
    next_->hide();
    pageLabel_->hide();
    return;
  }
  renderResults();
  renderReview();
  if (c.selection().reviewing()) {
    results_->setCurrentWidget(review_);
  } else if (v.isAuthorRoot() && c.page() && c.page()->entries.isEmpty()) {
    results_->setCurrentWidget(authorEmpty_);
  } else {
    results_->setCurrentWidget(table_);
  }
  retainedBar_->setVisible(v.hasRetainedPageFailure());
  if (v.hasRetainedPageFailure()) {
    const browse::SourceBrowseSessionSnapshot* now = c.current();
    const int current = c.page() ? c.page()->pageNumber : 1;
    const int failed = now->failedPageNumber.value_or(current);
    pickerSetLine(retainedText_, AppLocalizations::sourcePickerPageLoadFailed(failed, current));
    retainedRetry_->setText(AppLocalizations::sourcePickerRetryPage(failed));
    retainedRetry_->setEnabled(!c.activity().retrying);
  }
  renderFooter();
}

void SourceSearchDownloadDialog::renderFailure(QLabel* title, QLabel* message, QPushButton* retry,
                                               const core::ExceptionPtr& error) {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  pickerSetLine(title, v.failureTitle(error));
  message->setText(v.failureMessage(error));
  retry->setText(AppLocalizations::commonRetry());
  retry->setEnabled(!c.activity().retrying);
}

void SourceSearchDownloadDialog::renderRecovery() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const bool instagram = v.authorPlatform() == core::VideoPlatform::instagram;
  const QString platform = v.authorPlatformName();
  recoveryTitle_->setText(AppLocalizations::sourcePickerSignInRequired());
  recoveryBody_->setText(instagram ? AppLocalizations::sourcePickerSignInBodyProfile(platform)
                                   : AppLocalizations::sourcePickerSignInBodyAuthor(platform));
  recoveryHint_->setText(instagram ? AppLocalizations::sourcePickerSignInHereOrBrowser()
                                   : AppLocalizations::sourcePickerChooseSignedInBrowser());
  recoverySignIn_->setVisible(instagram && screens_.platformSignIn);
  recoverySignIn_->setText(AppLocalizations::sourcePickerSignInTo(platform));
  recoverySignIn_->setEnabled(!c.activity().retrying);
  recoveryBrowser_->setText(AppLocalizations::sourcePickerChooseBrowser());
  recoveryBrowser_->setProperty("kind", instagram ? QStringLiteral("outlined") : QStringLiteral("filled"));
  const bool anyBrowser = screens_.installedBrowsers && !screens_.installedBrowsers().isEmpty();
  recoveryBrowser_->setEnabled(anyBrowser && !c.activity().retrying);
  recoveryRetry_->setText(AppLocalizations::commonRetry());
  recoveryRetry_->setEnabled(!c.activity().retrying);
}

void SourceSearchDownloadDialog::renderBand() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const bool profile = v.isProfileRoot();
  const std::optional<browse::SourceBrowseResult>& root = c.browsing().rootResult;
  const browse::SourceBrowseSessionSnapshot* now = c.current();
  const browse::SourceBrowseResult* shown = now && now->result ? &*now->result : (root ? &*root : nullptr);
  header_->setVisible(!profile);
  identity_->setVisible(profile);
  options_->setVisible(!c.isChild());
  if (!shown) return;
  if (profile && root) {
    requestThumbnail(root->thumbnail);
    const QPixmap picture = root->thumbnail ? rawPictures_.value(root->thumbnail->trimmed()) : QPixmap();
    avatar_->setPixmap(pickerTile(picture, {76, 76}, 38, QStyle::SP_DirHomeIcon, this));
    pickerSetLine(identityTitle_, root->title);
    const std::optional<QString> handle = SourceDialogLabels::channelHandle(*root);
    identityHandle_->setVisible(handle.has_value());
    if (handle) pickerSetLine(identityHandle_, *handle);
    pickerSetLine(identityLoaded_,
                  SourceDialogLabels::loadedLabel(v.isAuthorRoot(), c.scope(), v.loadedEntryCountForScope(c.scope())) +
                      QStringLiteral("  ·  ") + SourceDialogLabels::endOrMore(shown->page));
  } else {
    headerBadge_->setPixmap(pickerTile(QPixmap(), {40, 40}, 8,
                                 shown->platform == core::VideoPlatform::youtube ? QStyle::SP_MediaPlay : QStyle::SP_DriveNetIcon, this));
    pickerSetLine(headerTitle_, shown->title);
    pickerSetLine(headerKind_, SourceDialogLabels::sourceKindLabel(*shown, !c.request().initialResult, !c.isChild()));
    pickerSetLine(headerCount_, SourceDialogLabels::countLine(*shown));
  }
  // The band scrolls on its own and leaves the list most of the height.
  const int available = std::max(0, body_->height() - (v.isChannelRoot() ? 54 : 0));
  bandScroll_->setMaximumHeight(std::max<int>(available - 206, int(0.3 * available)));
  auto* grid = static_cast<QGridLayout*>(band_->layout());
  const bool sideBySide = band_->width() >= 760;
  grid->removeWidget(options_);
  if (profile && sideBySide) {
    grid->addWidget(options_, 1, 1);
  } else {
    grid->addWidget(options_, 2, 0, 1, 2);
  }
  renderOptions();
}

void SourceSearchDownloadDialog::renderOptions() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const bool tiktok = v.isTikTokAuthorRoot();
  const QString prefix = v.isChannelRoot()  ? QStringLiteral("channel")
                         : v.isAuthorRoot() ? QStringLiteral("author")
                                            : QStringLiteral("search");
  options_->setObjectName(prefix + QStringLiteral("-download-options"));
  createFolder_->setObjectName(prefix + QStringLiteral("-create-folder"));
  createPlaylist_->setObjectName(prefix + QStringLiteral("-create-player-playlist"));
  optionsTitle_->setText(AppLocalizations::sourcePickerDownloadOptions());
  presetMenu_->setVisible(!tiktok);
  tiktokTiles_->setVisible(tiktok);
  playlistChoice_->setVisible(!v.isMixedMediaAuthorRoot());
  const bool enabled = !c.busy();
  advanced_->setText(AppLocalizations::configDialogAdvancedOptions());
  advanced_->setVisible(tiktok ? bool(screens_.tiktokProfile) : bool(screens_.advancedOptions));
  advanced_->setEnabled(enabled);

  if (!tiktok) {
    // The menu follows the list of presets; it names the chosen preset only when the list has it.
    const QList<settings::FormatPresetExtended> presets = c.options().availablePresets();
    QStringList ids;
    for (const settings::FormatPresetExtended& preset : presets) ids.append(preset.id);
    if (presetIds_ != ids || presetMenu_->count() != presets.size()) {
      presetIds_ = ids;
      presetMenu_->clear();
      for (const settings::FormatPresetExtended& preset : presets) presetMenu_->addItem(sourcePresetSummary(preset), preset.id);
    } else {
      for (int i = 0; i < presets.size(); ++i) presetMenu_->setItemText(i, sourcePresetSummary(presets[i]));
    }
    presetMenu_->setCurrentIndex(int(ids.indexOf(c.options().preset().id)));
    presetMenu_->setEnabled(enabled);
  } else {
    const executions::TikTokDownloadOptions& o = c.options().tiktok();
    const bool flags[] = {o.hdVideo, o.sdVideo, o.watermarkedVideo, o.mp3Audio, o.photos};
    const QString titles[] = {AppLocalizations::tiktokHdVideo(), AppLocalizations::tiktokSdVideo(),
                              AppLocalizations::tiktokWatermarkedVideo(), AppLocalizations::tiktokMp3Audio(),
                              AppLocalizations::tiktokPhotos()};
    const QString subtitles[] = {AppLocalizations::sourcePickerTiktokBestAvailable(), AppLocalizations::sourcePickerTiktokNoWatermark(),
                                 AppLocalizations::tiktokWatermarkedVideoDescription(), AppLocalizations::sourcePickerTiktokAudioTrack(),
                                 AppLocalizations::tiktokPhotosDescription()};
    const int width = std::max(options_->width(), 1);
    const int columns = width < 400 ? 1 : width < 720 ? 2 : 3;
    for (int i = 0; i < tiktokOutputs_.size(); ++i) {
      QToolButton* output = tiktokOutputs_[i];
      output->setChecked(flags[i]);
      output->setText(titles[i] + QLatin1Char('\n') + subtitles[i]);
      output->setAccessibleName(titles[i]);
      output->setEnabled(enabled);
      tiktokGrid_->removeWidget(output);
      tiktokGrid_->addWidget(output, i / columns, i % columns);
    }
  }
  createFolder_->setChecked(c.options().createFolder());
  createFolder_->setEnabled(enabled);
  const bool collectionLabel =
      v.isProfileRoot() ||
      (c.browsing().rootResult && c.browsing().rootResult->kind == browse::SourceKind::fixedCollection);
  createFolder_->setText(collectionLabel ? AppLocalizations::tiktokCreateLibraryFolder()
                                         : AppLocalizations::sourcePickerCreateFolderNamedAfterSearch());
  folderPrefix_->setText(AppLocalizations::libraryExplorerFolder() + QStringLiteral(": "));
  folderPrefix_->setVisible(c.options().createFolder());
  folderName_->setVisible(c.options().createFolder());
  folderName_->setEnabled(enabled);
  if (folderName_->text() != c.options().folderName()) folderName_->setText(c.options().folderName());
  createPlaylist_->setChecked(c.options().createPlayerPlaylist());
  createPlaylist_->setEnabled(enabled);
  createPlaylist_->setText(AppLocalizations::youtubePlaylistSurfaceCreatePlayerPlaylist());
  playlistPrefix_->setText(AppLocalizations::playlistCoverLabel() + QStringLiteral(": "));
  playlistPrefix_->setVisible(c.options().createPlayerPlaylist());
  playlistName_->setVisible(c.options().createPlayerPlaylist());
  playlistName_->setEnabled(enabled);
  if (playlistName_->text() != c.options().playerPlaylistName())
    playlistName_->setText(c.options().playerPlaylistName());
}

void SourceSearchDownloadDialog::renderTabs() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  tabs_->setVisible(v.isChannelRoot());
  if (!v.isChannelRoot()) return;
  const QString labels[] = {AppLocalizations::sourcePickerTabVideos(), AppLocalizations::sourcePickerTabShorts(),
                            AppLocalizations::sourcePickerTabStreams(), AppLocalizations::sourcePickerTabPlaylists()};
  for (int i = 0; i < tabButtons_.size(); ++i) {
    QToolButton* tab = tabButtons_[i];
    const auto scope = static_cast<SourceInputScope>(tab->property("scope").toInt());
    const bool active = scope == c.scope();
    const int count = active ? 0 : v.selectedCountForScope(scope);
    tab->setChecked(active);
    QFont font = tab->font();
    font.setBold(active);
    font.setUnderline(active);
    tab->setFont(font);
    tab->setText(count > 0 ? labels[i] + QStringLiteral("  ") + QString::number(count) : labels[i]);
    tab->setAccessibleName(labels[i]);
    tab->setEnabled(!c.busy());
  }
}

void SourceSearchDownloadDialog::renderSelectionBar() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const browse::SourceExplicitSelection counted = v.countedSelection();
  const qint64 count = counted.entries().size();
  const bool leaveOutPageCheck = v.isAuthorRoot() && c.page() && c.page()->entries.isEmpty();
  pageCheck_->setVisible(!leaveOutPageCheck);
  const std::optional<SourcePageSelectionState> state = v.pageSelectionState();
  pageCheck_->setCheckState(state == SourcePageSelectionState::all       ? Qt::Checked
                            : state == SourcePageSelectionState::partial ? Qt::PartiallyChecked
                                                                         : Qt::Unchecked);
  pageCheck_->setEnabled(!c.busy() && v.pageHasSelectable());
  pageCheck_->setAccessibleName(AppLocalizations::youtubeChannelSelectedCount(count));
  pickerSetLine(selectedCount_, AppLocalizations::youtubeChannelSelectedCount(count));
  const bool root = !c.isChild();
  viewSelected_->setVisible(root && count >= 1);
  viewSelected_->setText(c.selection().reviewing() ? AppLocalizations::sourcePickerBackToResults()
                                                   : AppLocalizations::sourcePickerViewSelected(count));
  viewSelected_->setEnabled(!c.busy());
  clearAll_->setVisible(root && count >= 1);
  clearAll_->setText(AppLocalizations::sourcePickerClearAll());
  clearAll_->setEnabled(!c.busy());
  undo_->setVisible(root && c.selection().hasUndo());
  undo_->setText(AppLocalizations::commonUndo());
  undo_->setEnabled(!c.busy());
}

void SourceSearchDownloadDialog::renderResults() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const browse::SourcePage* page = c.page();
  shownEntries_ = page ? page->entries : QList<SourceBrowseEntry>{};
  const bool streams = v.isChannelStreams();
  const bool dated = v.isProfileRoot();
  QStringList headers = {AppLocalizations::advancedOptionsFilenameVarTitle(),
                         streams ? AppLocalizations::sortStatus()
                         : dated ? AppLocalizations::sourcePickerColumnPublished()
                                 : AppLocalizations::sourcePickerColumnTypeChannel(),
                         QString()};
  table_->horizontalHeader()->resizeSection(SourceResultsModel::detailColumn, streams ? 340 : 190);
  const bool single = v.showsSingleEntryDownload();
  QList<SourceResultsModel::Row> rows;
  rows.reserve(shownEntries_.size());
  for (const SourceBrowseEntry& entry : shownEntries_) {
    SourceResultsModel::Row row;
    row.key = QStringLiteral("source-row-") + browse::name(entry.kind) + QLatin1Char('-') + entry.id;
    row.title = SourceDialogLabels::entryTitle(entry);
    if (!streams) row.secondLine = SourceDialogLabels::entrySecondLine(entry);
    row.detail = streams ? SourceDialogLabels::streamStatus(entry).text
                 : dated ? SourceDialogLabels::publishedLabel(entry)
                         : SourceDialogLabels::entryTypeLabel(entry);
    row.checkable = browse::isSelectableSourceEntry(entry);
    row.checked = row.checkable && v.isSelected(entry);
    row.dimmed = entry.availability == browse::SourceEntryAvailability::unavailable;
    row.round = entry.kind == SourceEntryKind::publisher;
    if (SourceDialogLabels::isOpenable(entry)) {
      row.action = entry.kind == SourceEntryKind::publisher ? AppLocalizations::sourcePickerOpenChannel()
                                                            : AppLocalizations::sourcePickerOpenPlaylist();
      // A mirrored character: right to left it is drawn pointing left by itself.
      row.glyph = QStringLiteral("›");
    } else if (row.checkable && single) {
      const bool upcoming = SourceDialogLabels::isUpcoming(entry);
      row.action = upcoming ? AppLocalizations::sourcePickerDownloadWhenLive() : AppLocalizations::sourcePickerDownloadThisVideo();
      row.glyph = upcoming ? QStringLiteral("◷") : QStringLiteral("⤓");
    }
    if (SourceDialogLabels::isLoadableImageUrl(entry.thumbnail)) {
      row.thumbnail = entry.thumbnail->trimmed();
      requestThumbnail(row.thumbnail);
    }
    rows.append(std::move(row));
  }
  model_->setRows(std::move(rows), headers);
  model_->setEnabled(!c.busy());
}

void SourceSearchDownloadDialog::renderReview() {
  const SourceDialogController& c = *controller_;
  if (!c.selection().reviewing()) {
    if (!reviewEntries_.isEmpty()) {
      reviewEntries_.clear();
      reviewModel_->setRows({}, {});
    }
    return;
  }
  reviewEntries_ = c.selection().combined().entries();
  QList<SourceResultsModel::Row> rows;
  rows.reserve(reviewEntries_.size());
  for (const browse::SourceSelectedEntry& entry : reviewEntries_) {
    SourceResultsModel::Row row;
    row.key = entry.key.id;
    row.title = SourceDialogLabels::plainLine(entry.title);
    if (row.title.trimmed().isEmpty()) row.title = AppLocalizations::sourcePickerUnavailableMedia();
    if (entry.author && !entry.author->isEmpty()) row.secondLine = SourceDialogLabels::plainLine(*entry.author);
    row.action = AppLocalizations::sourcePickerRemoveFromSelection();
    row.glyph = QStringLiteral("✕");
    if (SourceDialogLabels::isLoadableImageUrl(entry.thumbnail)) {
      row.thumbnail = entry.thumbnail->trimmed();
      requestThumbnail(row.thumbnail);
    }
    rows.append(std::move(row));
  }
  reviewModel_->setRows(std::move(rows), {QString(), QString(), QString()});
  reviewModel_->setEnabled(!c.busy());
}

void SourceSearchDownloadDialog::renderFooter() {
  const SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  const bool pager = !c.selection().reviewing();
  const bool narrow = footer_->width() < 650;
  previous_->setVisible(pager);
  next_->setVisible(pager);
  pageLabel_->setVisible(pager);
  previous_->setText(narrow ? QString() : AppLocalizations::sourcePickerPrevious());
  previous_->setToolTip(AppLocalizations::sourcePickerPrevious());
  previous_->setAccessibleName(AppLocalizations::sourcePickerPrevious());
  next_->setText(narrow ? QString() : AppLocalizations::sourcePickerNext());
  next_->setToolTip(AppLocalizations::sourcePickerNext());
  next_->setAccessibleName(AppLocalizations::sourcePickerNext());
  // The chevron follows the text in reading order.
  next_->setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
  previous_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  next_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  previous_->setEnabled(v.canGoPrevious());
  next_->setEnabled(v.canGoNext());
  pickerSetLine(pageLabel_, AppLocalizations::paginationPage(c.page() ? c.page()->pageNumber : 1));
  primary_->setObjectName(c.isChild() ? QStringLiteral("source-add-child") : QStringLiteral("source-download-selected"));
  primary_->setText(c.activity().submitting ? QStringLiteral("…") : v.primaryButtonLabel());
  primary_->setEnabled(v.primaryButtonEnabled());
}

void SourceSearchDownloadDialog::requestThumbnail(const std::optional<QString>& url) {
  if (!SourceDialogLabels::isLoadableImageUrl(url)) return;
  const QString address = url->trimmed();
  if (requestedPictures_.contains(address)) return;
  requestedPictures_.insert(address, true);
  const std::shared_ptr<bool> alive = alive_;
  controls::fetchCachedImageBody(QUrl(address), this, [this, alive, address](std::optional<QByteArray> body) {
    if (!*alive || !body) return;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, alive, watcher, address] {
      watcher->deleteLater();
      if (!*alive) return;
      const QImage image = watcher->result();
      if (image.isNull()) return;
      const QPixmap picture = QPixmap::fromImage(image);
      rawPictures_.insert(address, picture);
      model_->setThumbnail(address, pickerTile(picture, {96, 48}, 5, QStyle::SP_MediaPlay, this));
      reviewModel_->setThumbnail(address, pickerTile(picture, {72, 42}, 4, QStyle::SP_MediaPlay, this));
      if (SourceDialogPresentation(*controller_).isProfileRoot()) renderBand();
    });
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = *body] {
      return controls::decodeImageBounded(bytes, controls::ImageDecodeBound{kPickerThumbnailDecodeWidth, std::nullopt});
    }));
  });
}

// ---- intents

void SourceSearchDownloadDialog::activateRow(int row) {
  if (controller_->busy() || row < 0 || row >= shownEntries_.size()) return;
  const SourceBrowseEntry entry = shownEntries_[row];
  if (SourceDialogLabels::isOpenable(entry)) {
    runDetached(controller_->openChild(entry), QStringLiteral("[Source picker]"));
  } else if (browse::isSelectableSourceEntry(entry)) {
    controller_->selection().setSelected(entry, !SourceDialogPresentation(*controller_).isSelected(entry));
  }
}

void SourceSearchDownloadDialog::rowAction(int row) {
  if (controller_->busy() || row < 0 || row >= shownEntries_.size()) return;
  const SourceBrowseEntry entry = shownEntries_[row];
  if (SourceDialogLabels::isOpenable(entry)) {
    runDetached(controller_->openChild(entry), QStringLiteral("[Source picker]"));
    return;
  }
  if (!browse::isSelectableSourceEntry(entry) || !SourceDialogPresentation(*controller_).showsSingleEntryDownload())
    return;
  const browse::SourceExplicitSelection one({SourceDialogPresentation(*controller_).selectedEntry(entry)});
  runDetached([](SourceDialogController* c, browse::SourceExplicitSelection selection) -> QCoro::Task<void> {
    co_await c->submit(std::move(selection));
  }(controller_.get(), one), QStringLiteral("[Source picker]"));
}

void SourceSearchDownloadDialog::submitCombined() {
  runDetached(
      [](SourceDialogController* c, browse::SourceExplicitSelection selection) -> QCoro::Task<void> {
        co_await c->submit(std::move(selection));
      }(controller_.get(), controller_->selection().combined()),
      QStringLiteral("[Source picker]"));
}

QCoro::Task<void> SourceSearchDownloadDialog::showAdvancedOptions() {
  SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  if (c.busy()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  if (v.isTikTokAuthorRoot()) {
    if (!screens_.tiktokProfile || !c.browsing().rootResult) co_return;
    const browse::SourceBrowseResult& root = *c.browsing().rootResult;
    const QString url = root.canonicalSourceUrl.value_or(root.rawInput);
    const std::optional<executions::TikTokDownloadOptions> chosen =
        co_await screens_.tiktokProfile(this, url, c.options().tiktok());
    if (*alive && chosen) controller_->options().applyTikTokProfile(*chosen);
    co_return;
  }
  if (!screens_.advancedOptions) co_return;
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await screens_.advancedOptions(this, c.options().preset());
  if (*alive && chosen) controller_->options().setPreset(*chosen);
}

QCoro::Task<void> SourceSearchDownloadDialog::retryAuthentication() {
  if (!controller_->beginRecovery()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  controller_->invalidateProbeCoordinatorFactory();
  co_await controller_->replaceNavigationAndOpen();
  if (*alive) controller_->endRecovery();
}

QCoro::Task<void> SourceSearchDownloadDialog::selectBrowserAndRetry(settings::BrowserType browser) {
  if (!controller_->beginRecovery()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const bool stored = screens_.selectBrowser ? co_await screens_.selectBrowser(browser) : false;
  if (!*alive) co_return;
  if (stored) {
    controller_->invalidateProbeCoordinatorFactory();
    co_await controller_->replaceNavigationAndOpen();
  }
  if (*alive) controller_->endRecovery();
}

QCoro::Task<void> SourceSearchDownloadDialog::signInAndRetry() {
  if (SourceDialogPresentation(*controller_).authorPlatform() != core::VideoPlatform::instagram ||
      !screens_.platformSignIn)
    co_return;
  const std::optional<QString> loginUrl = core::PlatformDetector::getLoginUrl(core::VideoPlatform::instagram);
  if (!loginUrl) co_return;
  if (!controller_->beginRecovery()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<PlatformSignIn> signIn = screens_.platformSignIn;
  const PlatformSignIn::Outcome outcome =
      co_await signIn->signIn(core::VideoPlatforms::properName(QStringLiteral("instagram")), *loginUrl);
  if (!*alive) co_return;
  if (outcome == PlatformSignIn::Outcome::signedIn) {
    controller_->invalidateAuthorCookieLease();
    controller_->invalidateProbeCoordinatorFactory();
    co_await controller_->replaceNavigationAndOpen();
  }
  if (*alive) controller_->endRecovery();
}

void SourceSearchDownloadDialog::requestClose() {
  SourceDialogController& c = *controller_;
  const SourceDialogPresentation v(c);
  if (c.activity().submitting || c.activity().closing || confirmingClose_) return;
  if (!v.closeNeedsConfirmation()) {
    closeNow();
    return;
  }
  confirmingClose_ = true;
  const std::shared_ptr<bool> alive = alive_;
  runDetached([](SourceSearchDownloadDialog* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
    const bool discard = co_await controls::AppConfirmDialog::show(
        self, AppLocalizations::mixedBatchDiscard(), AppLocalizations::sourcePickerDiscardBody(),
        AppLocalizations::sourcePickerDiscardTitle(), false);
    if (!*alive) co_return;
    self->confirmingClose_ = false;
    if (discard) self->closeNow();
  }(this, alive), QStringLiteral("[Source picker]"));
}

void SourceSearchDownloadDialog::closeNow() {
  if (controller_->activity().closing && ended_) return;
  controller_->markClosing();
  const std::shared_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (!*alive || ended_) return;
    ended_ = true;
    --pickerDialogsOpen;
    controller_->markGone();
    QDialog::done(QDialog::Accepted);
  });
}

void SourceSearchDownloadDialog::reject() { requestClose(); }

void SourceSearchDownloadDialog::closeEvent(QCloseEvent* event) {
  if (ended_) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  requestClose();
}

void SourceSearchDownloadDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) render();
}

void SourceSearchDownloadDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

void SourceSearchDownloadDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  render();
}

bool SourceSearchDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == review_ && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
      const int row = review_->currentIndex().row();
      if (row >= 0 && row < reviewEntries_.size()) controller_->selection().remove(reviewEntries_[row].key);
      return true;
    }
    if (watched == table_ && key->key() == Qt::Key_Space) {
      activateRow(table_->currentIndex().row());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace app::home
