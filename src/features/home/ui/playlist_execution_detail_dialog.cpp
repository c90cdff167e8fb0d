#include "features/home/ui/playlist_execution_detail_dialog.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/download_views/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/download_deletion.h"
#include "features/download_views/list/toolbar/batch_operations_bar.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/executions/data/playlist_execution_providers.h"
#include "features/executions/data/playlist_execution_repository.h"
#include "features/home/ui/execution_detail_list.h"
#include "features/home/ui/playlist_execution_actions_menu.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using downloads::DownloadEntity;
using executions::PlaylistExecutionItem;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

namespace {

enum Frame { kFrameProgress = 0, kFrameContent = 1, kFramePost = 2 };
enum Body { kBodyLoading = 0, kBodyMessage = 1, kBodyList = 2 };

// A busy indicator without a figure.
QWidget* busyIndicator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  auto* bar = new QProgressBar(holder);
  bar->setObjectName(QStringLiteral("playlist-execution-progress"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  column->addStretch();
  column->addWidget(bar, 0, Qt::AlignHCenter);
  column->addStretch();
  return holder;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// The check-all icon: empty, half-ticked or ticked.
QIcon checkIcon(QWidget* widget, std::optional<bool> state) {
  const qreal ratio = widget->devicePixelRatioF();
  QPixmap pixmap(QSize(20, 20) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QStyleOptionButton option;
  option.rect = QRect(0, 0, 20, 20);
  option.state = QStyle::State_Enabled | (!state ? QStyle::State_NoChange : *state ? QStyle::State_On : QStyle::State_Off);
  widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
  return QIcon(pixmap);
}

QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

}  // namespace

PlaylistExecutionDetailDialog::PlaylistExecutionDetailDialog(QString executionId,
                                                             PlaylistExecutionDetailCallbacks callbacks,
                                                             PlaylistExecutionDetailServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      executionId_(std::move(executionId)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("download-history-execution-detail-") + executionId_);
  setModal(true);
  downloadSelection_ = new downloads::BatchSelectionProvider(this);
  {
    // The rows' commands work on this dialog's selection; a row that leaves for another
    // destination closes the dialog first.
    downloads::DownloadActionServices scoped = services_.actions ? *services_.actions : downloads::DownloadActionServices{};
    scoped.selection = downloadSelection_;
    QPointer<PlaylistExecutionDetailDialog> self(this);
    if (scoped.launchStudio) {
      scoped.launchStudio = [self, launch = scoped.launchStudio](QString path, QString tool) {
        if (self) self->reject();
        launch(std::move(path), std::move(tool));
      };
    }
    if (scoped.openFullPage) {
      scoped.openFullPage = [self, open = scoped.openFullPage](QWidget* context, DownloadEntity d, QList<DownloadEntity> carousel) {
        QWidget* host = self ? self->parentWidget() : context;
        if (self) self->reject();
        open(host, std::move(d), std::move(carousel));
      };
    }
    scopedActions_ = std::make_shared<const downloads::DownloadActionServices>(std::move(scoped));
  }
  images_ = new downloads::DownloadRowImages(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("playlist-execution-detail-panel"));
  panel->setAutoFillBackground(true);
  panel->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(panel, 0, Qt::AlignCenter);
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  frames_ = new QStackedWidget(panel);
  panelColumn->addWidget(frames_);
  frames_->addWidget(busyIndicator(frames_));

  content_ = new QWidget(frames_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(content_);
  header->setObjectName(QStringLiteral("playlist-execution-detail-header"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 12, 12, 12);
  buildHeader(header, headerRow);
  column->addWidget(header);

  banner_ = new QFrame(content_);
  banner_->setObjectName(QStringLiteral("playlist-execution-organization-recovery"));
  {
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(16, 8, 16, 8);
    auto* icon = new QLabel(banner_);
    QPixmap folder(QSize(24, 24) * devicePixelRatioF());
    folder.setDevicePixelRatio(devicePixelRatioF());
    folder.fill(Qt::transparent);
    {
      QPainter p(&folder);
      p.setRenderHint(QPainter::Antialiasing);
      controls::paintGlyph(p, controls::AppGlyph::warning, QRectF(0, 0, 24, 24), palette().color(QPalette::WindowText));
    }
    icon->setPixmap(folder);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    bannerTitle_ = new QLabel(banner_);
    bannerTitle_->setTextFormat(Qt::PlainText);
    QFont bold = bannerTitle_->font();
    bold.setBold(true);
    bannerTitle_->setFont(bold);
    bannerPath_ = new QLabel(banner_);
    bannerPath_->setObjectName(QStringLiteral("playlist-execution-organization-destination"));
    bannerPath_->setTextFormat(Qt::PlainText);
    bannerPath_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(bannerTitle_);
    texts->addWidget(bannerPath_);
    row->addLayout(texts, 1);
    bannerRetry_ = new QPushButton(banner_);
    bannerRetry_->setObjectName(QStringLiteral("playlist-execution-organization-retry"));
    bannerRetry_->setFlat(false);
    connect(bannerRetry_, &QPushButton::clicked, this, [this] {
      if (callbacks_.onRetry) callbacks_.onRetry();
    });
    row->addWidget(bannerRetry_);
    bannerChange_ = new QPushButton(banner_);
    bannerChange_->setObjectName(QStringLiteral("playlist-execution-change-destination"));
    bannerChange_->setDefault(false);
    bannerChange_->setAutoDefault(false);
    bannerChange_->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    connect(bannerChange_, &QPushButton::clicked, this, [this] {
      if (callbacks_.onChangeDestination) callbacks_.onChangeDestination();
    });
    row->addWidget(bannerChange_);
  }
  column->addWidget(banner_);
  column->addWidget(divider(content_));

  body_ = new QStackedWidget(content_);
  body_->addWidget(busyIndicator(body_));
  {
    auto* messageBox = new QWidget(body_);
    auto* messageColumn = new QVBoxLayout(messageBox);
    auto* errorIcon = new QLabel(messageBox);
    errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(36, 36));
    message_ = new QLabel(messageBox);
    message_->setObjectName(QStringLiteral("playlist-execution-detail-message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    messageColumn->addStretch();
    messageColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
    messageColumn->addWidget(message_);
    messageColumn->addStretch();
    body_->addWidget(messageBox);
  }
  list_ = new ExecutionDetailListView(images_, body_);
  body_->addWidget(list_);
  column->addWidget(body_, 1);
  column->addWidget(divider(content_));

  auto* footer = new QWidget(content_);
  footer->setObjectName(QStringLiteral("playlist-execution-footer"));
  footer->setFixedHeight(64);
  buildFooter(footer);
  column->addWidget(footer);
  frames_->addWidget(content_);

  postHolder_ = new QWidget(frames_);
  auto* postColumn = new QVBoxLayout(postHolder_);
  postColumn->setContentsMargins(0, 0, 0, 0);
  frames_->addWidget(postHolder_);

  // The rows' live inputs.
  list_->painter().setRowInputs([this](const DownloadEntity& d) {
    downloads::DownloadRowInputs inputs;
    if (const auto* notifier = scopedActions_->downloads.get()) {
      inputs.waitingForSlot = notifier->state().waitingForSlotIds.contains(d.id);
      inputs.fileMissing = notifier->state().isFileMissing(d.id);
    }
    if (services_.progress) {
      const std::optional<downloads::DownloadProgressSnapshot> snapshot = services_.progress->snapshotFor(d.id);
      if (snapshot && snapshot->id == d.id) downloads::applyProgressSnapshot(inputs, *snapshot);
    }
    return inputs;
  });
  list_->painter().setLaneInputs([this](const DownloadEntity& d) -> std::optional<downloads::DownloadLaneInputs> {
    downloads::DownloadLaneInputs inputs;
    inputs.download = d;
    if (const auto* notifier = scopedActions_->downloads.get()) {
      inputs.waitsForSlot = downloads::displayedStatus(d.status, notifier->state().waitingForSlotIds.contains(d.id)) != d.status;
      inputs.fileMissing = notifier->state().isFileMissing(d.id);
    }
    inputs.offersStopAndSave = downloads::offersStopAndSave(d, std::nullopt);
    inputs.signInAvailable = bool(scopedActions_->loginAndRetry);
    inputs.browserAvailable = bool(scopedActions_->openInBrowser);
    return inputs;
  });
  connect(list_, &ExecutionDetailListView::itemToggled, this, &PlaylistExecutionDetailDialog::toggleItemSelection);
  connect(list_, &ExecutionDetailListView::downloadToggled, this, [this](qint64 id) {
    QSet<qint64> next = downloadSelection_->value();
    if (!next.remove(id)) next.insert(id);
    downloadSelection_->set(std::move(next));
  });
  connect(list_, &ExecutionDetailListView::retryRequested, this, [this](int item) {
    if (item >= 0 && item < items_.size() && callbacks_.onRetryItem) callbacks_.onRetryItem(items_[item].videoId);
  });
  connect(list_, &ExecutionDetailListView::postOpened, this, &PlaylistExecutionDetailDialog::openPost);
  connect(list_, &ExecutionDetailListView::laneButtonPressed, this,
          [this](int row, downloads::DownloadLaneButton button, const QRectF& rect) {
            onLaneButton(row, static_cast<int>(button), rect);
          });
  connect(list_, &ExecutionDetailListView::menuRequested, this, &PlaylistExecutionDetailDialog::showRowMenu);

  // Every input is watched: any change draws the dialog again. The downloads change in bursts
  // (a queue moving many rows at once): those draw once, after the burst.
  connect(downloadSelection_, &downloads::BatchSelectionProvider::changed, this, [this] { redraw(); });
  if (scopedActions_->downloads) {
    connect(scopedActions_->downloads.get(), &downloads::DownloadsNotifier::changed, this,
            [this] { scheduleRedraw(); });
  }
  if (scopedActions_->pendingDeletions) {
    connect(scopedActions_->pendingDeletions.data(), &downloads::PendingDownloadDeletionIdsProvider::changed, this,
            [this] { scheduleRedraw(); });
  }
  if (services_.progress) {
    connect(services_.progress.get(), &downloads::DownloadProgressRegistry::changed, list_->viewport(),
            qOverload<>(&QWidget::update));
  }
  if (parent) parent->window()->installEventFilter(this);
  retranslate();
  sizeToWindow();
  frames_->setCurrentIndex(kFrameProgress);
  if (services_.providers) {
    sessionsWatch_ = std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>>(
        services_.providers->watchSessions());
    sessionsWatch_->start([this](const core::Result<QList<PlaylistExecutionSession>>& sessions) {
      if (sessions.isFailure()) return;
      sessionsLoaded_ = true;
      session_.reset();
      for (const PlaylistExecutionSession& s : sessions.dataOrThrow()) {
        if (s.id == executionId_) {
          session_ = s;
          break;
        }
      }
      redraw();
    });
  }
}

PlaylistExecutionDetailDialog::~PlaylistExecutionDetailDialog() {
  pageWatch_.reset();
  sessionsWatch_.reset();
}

void PlaylistExecutionDetailDialog::buildHeader(QWidget* parent, QHBoxLayout* row) {
  icon_ = new QLabel(parent);
  icon_->setObjectName(QStringLiteral("playlist-execution-detail-icon-") + executionId_);
  icon_->setFixedSize(24, 24);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(parent);
  title_->setObjectName(QStringLiteral("playlist-execution-detail-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont bold = theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium));
  bold.setBold(true);
  title_->setFont(bold);
  title_->setMinimumWidth(120);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_ = new QLabel(parent);
  status_->setTextFormat(Qt::PlainText);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(title_);
  texts->addWidget(status_);
  row->addLayout(texts, 1);
  retry_ = new QPushButton(parent);
  retry_->setObjectName(QStringLiteral("playlist-execution-retry-failed"));
  retry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  retry_->setAutoDefault(false);
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (callbacks_.onRetry) callbacks_.onRetry();
  });
  row->addWidget(retry_);
  menu_ = new PlaylistExecutionActionsMenu(parent);
  menu_->setObjectName(QStringLiteral("playlist-execution-actions-button-") + executionId_);
  connect(menu_, &PlaylistExecutionActionsMenu::actionChosen, this, [this](executions::PlaylistExecutionAction action) {
    if (callbacks_.onAction) callbacks_.onAction(action);
  });
  row->addWidget(menu_);
  close_ = new QToolButton(parent);
  close_->setObjectName(QStringLiteral("playlist-execution-detail-close"));
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  close_->setFocusPolicy(Qt::StrongFocus);
  close_->setFixedSize(40, 40);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  row->addWidget(close_);
}

void PlaylistExecutionDetailDialog::buildFooter(QWidget* footer) {
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 8, 12, 8);
  auto* pager = new QWidget(footer);
  pager->setObjectName(QStringLiteral("playlist-execution-pagination"));
  auto* pagerRow = new QHBoxLayout(pager);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  previous_ = new QToolButton(pager);
  previous_->setObjectName(QStringLiteral("playlist-execution-previous-page"));
  previous_->setArrowType(layoutDirection() == Qt::RightToLeft ? Qt::RightArrow : Qt::LeftArrow);
  previous_->setFocusPolicy(Qt::StrongFocus);
  connect(previous_, &QToolButton::clicked, this, [this] { setPage(paging_.shownPage - 1); });
  pageText_ = new QLabel(pager);
  pageText_->setObjectName(QStringLiteral("playlist-execution-page-text"));
  pageText_->setFixedWidth(72);
  pageText_->setAlignment(Qt::AlignCenter);
  next_ = new QToolButton(pager);
  next_->setObjectName(QStringLiteral("playlist-execution-next-page"));
  next_->setArrowType(layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow);
  next_->setFocusPolicy(Qt::StrongFocus);
  connect(next_, &QToolButton::clicked, this, [this] { setPage(paging_.shownPage + 1); });
  pagerRow->addWidget(previous_);
  pagerRow->addWidget(pageText_);
  pagerRow->addWidget(next_);
  pager->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(pager);

  pageSizeButton_ = new QToolButton(footer);
  pageSizeButton_->setObjectName(QStringLiteral("playlist-execution-page-size"));
  pageSizeButton_->setPopupMode(QToolButton::InstantPopup);
  pageSizeButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  pageSizeButton_->setFocusPolicy(Qt::StrongFocus);
  auto* sizes = new QMenu(pageSizeButton_);
  for (int size : kExecutionDetailPageSizes) {
    QAction* action = sizes->addAction(QString::number(size));
    action->setObjectName(QStringLiteral("playlist-execution-page-size-%1").arg(size));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, size] { setPageSize(size); });
  }
  connect(sizes, &QMenu::aboutToShow, this, [this, sizes] {
    for (QAction* action : sizes->actions()) action->setChecked(action->text() == QString::number(pageSize_));
  });
  pageSizeButton_->setMenu(sizes);
  row->addWidget(pageSizeButton_);

  // The middle keeps its room while the selection's actions are hidden.
  auto* middle = new QWidget(footer);
  auto* middleRow = new QHBoxLayout(middle);
  middleRow->setContentsMargins(0, 0, 0, 0);
  actions_ = new QWidget(middle);
  middleRow->addWidget(actions_);
  actionsRow_ = new QHBoxLayout(actions_);
  actionsRow_->setContentsMargins(0, 0, 0, 0);
  actionsRow_->addStretch();
  delete_ = new QPushButton(actions_);
  delete_->setObjectName(QStringLiteral("playlist-execution-delete-selected"));
  delete_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  delete_->setAutoDefault(false);
  delete_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 6px 14px; }")
                             .arg(QColor::fromRgba(downloads::DownloadListTheme::current().roles().error).name(),
                                  QStringLiteral("white")));
  connect(delete_, &QPushButton::clicked, this, [this] { runDetached(deleteSelectedItems()); });
  actionsRow_->addWidget(delete_);
  row->addWidget(middle, 1);

  checkAll_ = new QToolButton(footer);
  checkAll_->setObjectName(QStringLiteral("playlist-execution-check-all"));
  checkAll_->setFocusPolicy(Qt::StrongFocus);
  checkAll_->setIconSize(QSize(20, 20));
  checkAll_->setAutoRaise(true);
  connect(checkAll_, &QToolButton::clicked, this, &PlaylistExecutionDetailDialog::togglePageSelection);
  row->addWidget(checkAll_);
}

void PlaylistExecutionDetailDialog::retranslate() {
  close_->setToolTip(AppLocalizations::commonClose());
  close_->setAccessibleName(AppLocalizations::commonClose());
  retry_->setText(AppLocalizations::commonRetry());
  bannerTitle_->setText(AppLocalizations::playlistExecutionDestinationUnavailable());
  bannerRetry_->setText(AppLocalizations::commonRetry());
  bannerChange_->setText(AppLocalizations::playlistExecutionChangeLocation());
  previous_->setToolTip(AppLocalizations::playlistExecutionPreviousPage());
  previous_->setAccessibleName(AppLocalizations::playlistExecutionPreviousPage());
  next_->setToolTip(AppLocalizations::playlistExecutionNextPage());
  next_->setAccessibleName(AppLocalizations::playlistExecutionNextPage());
  pageSizeButton_->setToolTip(AppLocalizations::youtubePlaylistSurfaceChooseDisplayCount());
  pageSizeButton_->setAccessibleName(AppLocalizations::youtubePlaylistSurfaceChooseDisplayCount());
  delete_->setText(AppLocalizations::batchOpsDelete());
  list_->setAccessibleName(session_ ? oneLine(session_->title) : QString());
}

void PlaylistExecutionDetailDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) {
    previous_->setArrowType(layoutDirection() == Qt::RightToLeft ? Qt::RightArrow : Qt::LeftArrow);
    next_->setArrowType(layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow);
  }
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    redraw();
    // Placeholder texts are painted: they follow at the next paint.
    list_->viewport()->update();
  }
}

void PlaylistExecutionDetailDialog::mousePressEvent(QMouseEvent* event) {
  const QWidget* panel = findChild<QFrame*>(QStringLiteral("playlist-execution-detail-panel"));
  if (panel && !panel->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

bool PlaylistExecutionDetailDialog::eventFilter(QObject* watched, QEvent* event) {
  if (parentWidget() && watched == parentWidget()->window() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    sizeToWindow();
  }
  return QDialog::eventFilter(watched, event);
}

void PlaylistExecutionDetailDialog::keyPressEvent(QKeyEvent* event) {
  // Escape first dismisses the selection's bar, as its own button does.
  if (event->key() == Qt::Key_Escape && batchBar_ && batchBar_->isVisible()) {
    clearSelection();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PlaylistExecutionDetailDialog::showEvent(QShowEvent* event) {
  // Opaque over a picture of its window: a see-through window shows black where no compositor
  // blends it.
  if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) backdrop_ = host->grab();
  QDialog::showEvent(event);
}

void PlaylistExecutionDetailDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void PlaylistExecutionDetailDialog::sizeToWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize area = host ? host->size() : QSize(kMaxWidth + 2 * kOuterMargin, kMaxHeight + 2 * kOuterMargin);
  const int width = std::clamp(area.width() - 2 * kOuterMargin, kMinWidth, kMaxWidth);
  const int height = std::clamp(area.height() - 2 * kOuterMargin, kMinHeight, kMaxHeight);
  findChild<QFrame*>(QStringLiteral("playlist-execution-detail-panel"))->setFixedSize(width, height);
  if (host) {
    // The dialog covers its window, so that a click beside the panel reaches it.
    setGeometry(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()));
  } else {
    resize(width + 2 * kOuterMargin, height + 2 * kOuterMargin);
  }
}

QList<DownloadEntity> PlaylistExecutionDetailDialog::allDownloads() const {
  const auto* notifier = scopedActions_->downloads.get();
  return notifier ? notifier->state().downloads : QList<DownloadEntity>{};
}

ExecutionDetailDownloads PlaylistExecutionDetailDialog::currentDownloads() const {
  // Only the page's: every rule of the dialog asks about the downloads of the page's items.
  return executionPageDownloads(
      items_, allDownloads(),
      scopedActions_->pendingDeletions ? scopedActions_->pendingDeletions->value() : QSet<qint64>{});
}

void PlaylistExecutionDetailDialog::scheduleRedraw() {
  if (redrawScheduled_) return;
  redrawScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (redrawScheduled_) redraw();
      },
      Qt::QueuedConnection);
}

ExecutionDetailSelection PlaylistExecutionDetailDialog::selection() const {
  return {selectedItemIds_, downloadSelection_->value()};
}

void PlaylistExecutionDetailDialog::watchPage() {
  const executions::PlaylistExecutionPageRequest request{executionId_, paging_.offset, pageSize_};
  if (watchedRequest_ == std::make_pair(request.offset, request.limit)) return;
  watchedRequest_ = std::make_pair(request.offset, request.limit);
  pageLoaded_ = false;
  pageError_.reset();
  items_.clear();
  pageWatch_.reset();
  if (!services_.providers) return;
  pageWatch_ = std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionItem>>>(
      services_.providers->watchItemsPage(request));
  pageWatch_->start([this](const core::Result<QList<PlaylistExecutionItem>>& page) {
    pageLoaded_ = true;
    if (page.isFailure()) {
      pageError_ = core::readableMessage(page.exceptionOrNull());
      items_.clear();
    } else {
      pageError_.reset();
      items_ = page.dataOrThrow();
    }
    redraw();
  });
}

void PlaylistExecutionDetailDialog::redraw() {
  redrawScheduled_ = false;
  if (!session_) {
    frames_->setCurrentIndex(kFrameProgress);
    if (sessionsLoaded_ && !closeScheduled_) {
      // The execution went (removed elsewhere): the dialog closes itself, once.
      closeScheduled_ = true;
      QPointer<PlaylistExecutionDetailDialog> self(this);
      controls::scheduleAfterNextFrame(this, [self] {
        if (self && self->isVisible()) self->reject();
      });
    }
    return;
  }
  paging_ = executionDetailPaging(*session_, page_, pageSize_);
  watchPage();
  offers_ = executionDetailOffersAmong(*session_, allDownloads());

  if (selectedPostGroupKey_) {
    redrawPost();
    if (frames_->currentIndex() == kFramePost) return;
  } else {
    frames_->setCurrentIndex(kFrameContent);
  }
  redrawHeader();

  const ExecutionDetailDownloads known = currentDownloads();
  if (!pageLoaded_) {
    body_->setCurrentIndex(kBodyLoading);
  } else if (pageError_) {
    message_->setText(*pageError_);
    body_->setCurrentIndex(kBodyMessage);
  } else if (items_.isEmpty() && (session_->state == executions::PlaylistExecutionState::failed ||
                                  session_->state == executions::PlaylistExecutionState::needsAttention)) {
    const QString summary = session_->errorSummary.value_or(QString()).trimmed();
    message_->setText(summary.isEmpty() ? AppLocalizations::playlistExecutionCouldNotAnalyze() : summary);
    body_->setCurrentIndex(kBodyMessage);
  } else {
    body_->setCurrentIndex(kBodyList);
  }
  list_->rows().setRowState({selection(), deleting_, offers_.organizationRecovery});
  list_->rows().setEntries(items_, executionDetailEntries(items_, known));
  redrawFooter(known);
}

void PlaylistExecutionDetailDialog::redrawHeader() {
  const PlaylistExecutionSession& s = *session_;
  {
    const qreal ratio = devicePixelRatioF();
    QPixmap icon;
    if (s.sourceKind == QLatin1String("fixed_collection")) {
      icon = QPixmap(QSize(24, 24) * ratio);
      icon.setDevicePixelRatio(ratio);
      icon.fill(Qt::transparent);
      QPainter p(&icon);
      p.setRenderHint(QPainter::Antialiasing);
      controls::paintGlyph(p, controls::AppGlyph::playlist, QRectF(0, 0, 24, 24),
                           QColor::fromRgba(downloads::DownloadListTheme::current().roles().accent));
    } else {
      icon = images_->platformIcon(s.sourcePlatform, 24, ratio);
    }
    icon_->setPixmap(icon);
  }
  const QString title = oneLine(s.title);
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(120, title_->width())));
  title_->setToolTip(title);
  title_->setAccessibleName(title);
  list_->setAccessibleName(title);
  QString status;
  QString statusKey;
  if (const std::optional<executions::PlaylistExecutionControlFailure> failure = s.controlFailure()) {
    status = AppLocalizations::batchOpsPartialFailure(failure->succeeded, failure->failed);
    statusKey = QStringLiteral("playlist-execution-control-failure");
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(downloads::DownloadListTheme::current().roles().warning).name()));
  } else {
    status_->setStyleSheet(QString());
    status_->setForegroundRole(QPalette::PlaceholderText);
    if (offers_.organizationRecovery) {
      status = AppLocalizations::playlistExecutionOrganizationWaiting(s.resolvedTotal.value_or(s.reportedTotal.value_or(0)));
    } else if (s.uploader && !s.uploader->trimmed().isEmpty()) {
      status = oneLine(s.uploader->trimmed());
    }
  }
  status_->setObjectName(statusKey.isEmpty() ? QStringLiteral("playlist-execution-detail-status") : statusKey);
  status_->setText(status);
  status_->setVisible(!status.isEmpty());
  const bool offerRetry = offers_.canRetry && !offers_.organizationRecovery;
  retry_->setVisible(offerRetry);
  menu_->setSession(s, offerRetry, offers_.canPlay, offers_.canOpenFolder);

  banner_->setVisible(offers_.organizationRecovery);
  if (offers_.organizationRecovery) {
    bannerPath_->setText(AppLocalizations::playlistExecutionPlannedFolder(plannedExecutionFolderLabel(s)));
    bannerRetry_->setVisible(offers_.canRetry);
    bannerChange_->setVisible(s.createFolder);
  }
}

void PlaylistExecutionDetailDialog::redrawFooter(const ExecutionDetailDownloads& known) {
  previous_->setEnabled(paging_.previousEnabled);
  next_->setEnabled(paging_.nextEnabled);
  pageText_->setText(paging_.text);
  pageText_->setAccessibleName(paging_.text);
  pageSizeButton_->setText(QString::number(pageSize_));

  const ExecutionDetailSelection current = selection();
  const ExecutionDetailSelectionSummary summary = executionDetailSelectionSummary(items_, current, known, deleting_);
  checkAll_->setEnabled(!items_.isEmpty());
  checkAll_->setIcon(checkIcon(checkAll_, summary.allSelected ? std::optional<bool>(true)
                                          : summary.anySelected ? std::optional<bool>()
                                                                : std::optional<bool>(false)));
  const QString checkTip = summary.allSelected ? AppLocalizations::batchOpsDeselectAll() : AppLocalizations::batchOpsSelectAll();
  checkAll_->setToolTip(checkTip);
  checkAll_->setAccessibleName(checkTip);

  actions_->setVisible(summary.anySelected);
  delete_->setVisible(summary.hasDeletable);
  const bool wantBar = summary.anySelected && summary.pageDownloadSelected;
  if (wantBar) {
    QList<DownloadEntity> pageDownloads;
    for (const PlaylistExecutionItem& item : items_) pageDownloads.append(executionItemDownloads(item, known));
    if (!batchBar_) {
      downloads::BatchOperationsBarServices services;
      services.actions = scopedActions_;
      downloads::BatchOperationsBarOptions options;
      options.inlineBar = true;
      options.showSelectionCount = false;
      options.showDelete = false;
      QPointer<PlaylistExecutionDetailDialog> self(this);
      options.onClearSelection = [self] {
        if (self) self->clearSelection();
      };
      auto* bar = new downloads::BatchOperationsBar(std::move(services), std::move(options), actions_);
      bar->setObjectName(QStringLiteral("playlist-execution-batch-actions"));
      actionsRow_->insertWidget(0, bar, 1);
      batchBar_ = bar;
    }
    static_cast<downloads::BatchOperationsBar*>(batchBar_.data())->setDownloads(pageDownloads);
    batchBar_->show();
  } else if (batchBar_) {
    batchBar_->hide();
  }
}

void PlaylistExecutionDetailDialog::redrawPost() {
  QList<DownloadEntity> post;
  for (const DownloadEntity& d : allDownloads()) {
    if (d.sourceKind == QLatin1String("tiktok_post") && d.sourceSelectionId == selectedPostGroupKey_) post.append(d);
  }
  if (post.isEmpty()) {
    // The post's downloads were deleted: back to the list, and the key goes after the frame.
    frames_->setCurrentIndex(kFrameContent);
    QPointer<PlaylistExecutionDetailDialog> self(this);
    const QString key = *selectedPostGroupKey_;
    controls::scheduleAfterNextFrame(this, [self, key] {
      if (self && self->selectedPostGroupKey_ == key) {
        self->selectedPostGroupKey_.reset();
        self->redraw();
      }
    });
    return;
  }
  downloads::TikTokPostGroup group;
  group.downloads = post;
  group.title = post.front().title;
  group.groupId = *selectedPostGroupKey_;
  if (auto* view = qobject_cast<downloads::TikTokPostDetailView*>(post_)) {
    view->setGroup(std::move(group));
  } else {
    downloads::TikTokPostDetailDependencies deps;
    deps.downloads = scopedActions_->downloads;
    deps.progress = services_.progress;
    deps.actions = scopedActions_;
    deps.thumbnails = services_.thumbnails;
    std::shared_ptr<const downloads::DownloadActionServices> actions = scopedActions_;
    deps.batchBar = [actions](QList<DownloadEntity> selectable, QWidget* parent) -> QWidget* {
      downloads::BatchOperationsBarServices services;
      services.actions = actions;
      auto* bar = new downloads::BatchOperationsBar(std::move(services), {}, parent);
      bar->setDownloads(selectable);
      return bar;
    };
    QPointer<PlaylistExecutionDetailDialog> self(this);
    auto* created = new downloads::TikTokPostDetailView(
        std::move(group),
        [self] {
          if (self) self->closePost();
        },
        session_ ? std::optional<QString>(oneLine(session_->title)) : std::nullopt, std::move(deps), postHolder_);
    postHolder_->layout()->addWidget(created);
    post_ = created;
  }
  frames_->setCurrentIndex(kFramePost);
}

void PlaylistExecutionDetailDialog::scrollToTop() { list_->scrollToTop(); }

void PlaylistExecutionDetailDialog::setPage(int page) {
  clearSelection();
  page_ = std::max(0, page);
  scrollToTop();
  redraw();
}

void PlaylistExecutionDetailDialog::setPageSize(int size) {
  if (std::find(std::begin(kExecutionDetailPageSizes), std::end(kExecutionDetailPageSizes), size) ==
      std::end(kExecutionDetailPageSizes)) {
    return;
  }
  clearSelection();
  pageSize_ = size;
  page_ = 0;
  scrollToTop();
  redraw();
}

void PlaylistExecutionDetailDialog::clearSelection() {
  const bool hadItems = !selectedItemIds_.isEmpty();
  selectedItemIds_.clear();
  if (!downloadSelection_->value().isEmpty()) downloadSelection_->set({});
  if (hadItems) redraw();
}

void PlaylistExecutionDetailDialog::toggleItemSelection(int item, bool checked) {
  if (item < 0 || item >= items_.size()) return;
  const ExecutionDetailSelection next = toggledExecutionItem(selection(), items_[item], checked);
  selectedItemIds_ = next.itemIds;
  if (next.downloadIds != downloadSelection_->value()) {
    downloadSelection_->set(next.downloadIds);
  } else {
    redraw();
  }
}

void PlaylistExecutionDetailDialog::togglePageSelection() {
  if (items_.isEmpty()) return;
  const ExecutionDetailSelectionSummary summary =
      executionDetailSelectionSummary(items_, selection(), currentDownloads(), deleting_);
  const ExecutionDetailSelection next = toggledExecutionPage(selection(), items_, summary.allSelected);
  selectedItemIds_ = next.itemIds;
  if (next.downloadIds != downloadSelection_->value()) {
    downloadSelection_->set(next.downloadIds);
  } else {
    redraw();
  }
}

void PlaylistExecutionDetailDialog::openPost(const QString& key) {
  clearSelection();
  selectedPostGroupKey_ = key;
  redraw();
}

void PlaylistExecutionDetailDialog::closePost() {
  clearSelection();
  selectedPostGroupKey_.reset();
  if (post_) {
    post_->deleteLater();
    post_ = nullptr;
  }
  redraw();
}

QCoro::Task<void> PlaylistExecutionDetailDialog::deleteSelectedItems() {
  if (!services_.providers || !session_) co_return;
  QPointer<PlaylistExecutionDetailDialog> self(this);
  // One reading of the selection and the downloads; the deletion works on this copy.
  const QList<PlaylistExecutionItem> items = items_;
  const ExecutionDetailDownloads known = currentDownloads();
  const ExecutionDeletionPlan plan = executionDeletionPlan(items, selection(), known.byId, deleting_);
  if (plan.empty()) co_return;
  const QString executionId = executionId_;
  for (const QString& id : plan.targetIds) deleting_.insert(id);
  redraw();
  executions::PlaylistExecutionRepository* repository = &services_.providers->executionRepository();
  const core::Result<QList<DownloadEntity>> found =
      co_await repository->getItemDeletionDownloads(executionId, plan.targetIds, plan.downloadIds);
  if (!self) co_return;
  auto release = [self, plan] {
    if (!self) return;
    for (const QString& id : plan.targetIds) self->deleting_.remove(id);
    self->redraw();
  };
  if (found.isFailure()) {
    release();
    controls::AppSnackBar::error(this, core::readableMessage(found.exceptionOrNull()));
    co_return;
  }
  auto commit = [self, plan, executionId, repository, release](QSet<qint64> deletedIds) -> QCoro::Task<void> {
    const core::Result<executions::PlaylistExecutionItemRemovalResult> removed =
        co_await repository->removeItemsAfterDownloadDeletion(executionId, plan.targetIds, deletedIds);
    if (!self) co_return;
    if (removed.isFailure()) {
      release();
      controls::AppSnackBar::error(self, core::readableMessage(removed.exceptionOrNull()));
      co_return;
    }
    const executions::PlaylistExecutionItemRemovalResult& result = removed.dataOrThrow();
    for (const QString& id : plan.targetIds) self->deleting_.remove(id);
    for (const QString& id : result.removedVideoIds) self->selectedItemIds_.remove(id);
    self->redraw();
    const qint64 failed = executionDeletionFailures(plan, result.retainedVideoIds, deletedIds);
    if (failed > 0 && self->isVisible()) {
      controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(plan.targetIds.size() - failed, failed));
    }
  };
  const QList<DownloadEntity> targets = found.dataOrThrow();
  if (targets.isEmpty()) {
    co_await commit({});
    co_return;
  }
  const bool asked = co_await downloads::deleteDownloadsWithFileAwareness(
      downloads::DownloadActionContext{list_, scopedActions_}, targets,
      [commit](QSet<qint64> ids) -> QCoro::Task<void> { co_await commit(std::move(ids)); }, release);
  if (!asked && self) release();
}

void PlaylistExecutionDetailDialog::onLaneButton(int row, int button, const QRectF& rect) {
  const auto pressed = static_cast<downloads::DownloadLaneButton>(button);
  const std::optional<downloads::DownloadLaneInputs> inputs = list_->painter().laneInputs(row);
  if (!inputs) return;
  if (pressed == downloads::DownloadLaneButton::more) {
    showRowMenu(row, list_->viewport()->mapToGlobal(rect.bottomLeft().toPoint()));
    return;
  }
  downloads::DownloadRowMenuCallbacks callbacks;
  const int item = list_->rows().entryAt(row).item;
  if (session_ && item < items_.size() && services_.providers) {
    executions::PlaylistExecutionRepository* repository = &services_.providers->executionRepository();
    callbacks.onDeleteAccepted = [repository, id = session_->id, video = items_[item].videoId](QSet<qint64> ids) -> QCoro::Task<void> {
      if (ids.isEmpty()) co_return;
      static_cast<void>(co_await repository->removeItemsAfterDownloadDeletion(id, {video}, ids));
    };
  }
  downloads::handleDownloadLaneButton({list_, scopedActions_}, pressed, *inputs, callbacks);
}

void PlaylistExecutionDetailDialog::showRowMenu(int row, QPoint global) {
  const std::optional<downloads::DownloadLaneInputs> inputs = list_->painter().laneInputs(row);
  if (!inputs) return;
  downloads::DownloadRowMenuCallbacks callbacks;
  const int item = list_->rows().entryAt(row).item;
  if (session_ && item < items_.size() && services_.providers) {
    executions::PlaylistExecutionRepository* repository = &services_.providers->executionRepository();
    // The row's own delete trims its item afterwards.
    callbacks.onDeleteAccepted = [repository, id = session_->id, video = items_[item].videoId](QSet<qint64> ids) -> QCoro::Task<void> {
      if (ids.isEmpty()) co_return;
      static_cast<void>(co_await repository->removeItemsAfterDownloadDeletion(id, {video}, ids));
    };
  }
  QMenu* menu = downloads::buildDownloadContextMenu({list_, scopedActions_}, *inputs, callbacks,
                                                    list_->painter().look(), this);
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global);
}

QCoro::Task<void> showPlaylistExecutionDetail(QWidget* context, QString executionId,
                                              PlaylistExecutionDetailCallbacks callbacks,
                                              PlaylistExecutionDetailServices services) {
  QPointer<PlaylistExecutionDetailDialog> dialog = new PlaylistExecutionDetailDialog(
      std::move(executionId), std::move(callbacks), std::move(services), context ? context->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

}  // namespace app::home
