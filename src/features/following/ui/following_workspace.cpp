#include "features/following/ui/following_workspace.h"

#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "core/l10n/language_change.h"
#include "core/utils/detached_task.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"
#include "features/following/ui/following_workspace_views.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/progress_ring.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::following {

using L = l10n::AppLocalizations;

namespace {

QFrame* divider(QWidget* parent, Qt::Orientation orientation) {
  auto* line = new QFrame(parent);
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedSize(orientation == Qt::Horizontal ? QSize(QWIDGETSIZE_MAX, 1) : QSize(1, QWIDGETSIZE_MAX));
  if (orientation == Qt::Horizontal) {
    line->setMinimumWidth(0);
    line->setMaximumHeight(1);
  } else {
    line->setMaximumWidth(1);
  }
  return line;
}

QWidget* centred(QWidget* parent, QWidget* child) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(child, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return page;
}

QLabel* centredText(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// A list view whose context menu key and Return reach the workspace.
class RowList final : public QListView {
 public:
  using QListView::QListView;
  std::function<void(const QModelIndex&, QPoint)> onMenu;
  std::function<void(const QModelIndex&)> onActivate;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    // The menu key opened it already on its press.
    if (event->reason() != QContextMenuEvent::Mouse && QApplication::activePopupWidget()) return;
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid() || !onMenu) return;
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(visualRect(index).center());
    onMenu(index, at);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid() && onActivate) {
      onActivate(currentIndex());
      return;
    }
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey && currentIndex().isValid() && onMenu) {
      onMenu(currentIndex(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
      return;
    }
    QListView::keyPressEvent(event);
  }
};

QCoro::Task<int> showModal(QPointer<QDialog> dialog) {
  dialog->open();
  const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// A question with Cancel and a filled action button, worded again when the language changes while
// it is open.
QDialog* question(QWidget* parent, const QString& objectName, l10n::LiveText title, l10n::LiveText body,
                  l10n::LiveText action, std::optional<FollowingGlyph> actionGlyph = std::nullopt) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(objectName);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(dialog);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  auto* text = new QLabel(dialog);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* no = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  QPushButton* yes = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  yes->setObjectName(objectName + QStringLiteral("-confirm"));
  yes->setProperty("kind", QStringLiteral("filled"));
  if (actionGlyph) yes->setIcon(followingIcon(*actionGlyph, GlyphTone::onAction));
  yes->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  l10n::retranslateOn(dialog, [dialog, heading, text, no, yes, title = std::move(title), body = std::move(body),
                               action = std::move(action)] {
    dialog->setWindowTitle(title());
    heading->setText(title());
    text->setText(body());
    no->setText(L::commonCancel());
    yes->setText(action());
  });
  return dialog;
}

}  // namespace

FollowingWorkspace::FollowingWorkspace(FollowingWorkspaceDependencies dependencies, FollowingWorkspaceInputs inputs,
                                       QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), inputs_(std::move(inputs)), alive_(std::make_shared<bool>(true)) {
  setObjectName(QStringLiteral("following-workspace"));
  // One bounded picture cache for both lists; rows repaint as their pictures arrive.
  images_ = new downloads::DownloadRowImages(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  buildToolbar();
  outer->addWidget(divider(this, Qt::Horizontal));

  body_ = new QStackedWidget(this);
  auto* ring = new controls::ProgressRing(controls::ProgressRing::Look{}, body_);
  bodyLoading_ = centred(body_, ring);
  retryLoad_ = new QPushButton(body_);
  retryLoad_->setFlat(true);
  retryLoad_->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::primary));
  bodyFailure_ = centred(body_, retryLoad_);
  noSources_ = centredText(body_);
  noSources_->setObjectName(QStringLiteral("following-no-sources"));
  panes_ = new QWidget(body_);
  auto* panesLayout = new QHBoxLayout(panes_);
  panesLayout->setContentsMargins(0, 0, 0, 0);
  panesLayout->setSpacing(0);
  sourcePane_ = new QWidget(panes_);
  buildSourcePane(sourcePane_);
  auto* feedPane = new QWidget(panes_);
  buildFeedPane(feedPane);
  panesLayout->addWidget(sourcePane_);
  panesLayout->addWidget(divider(panes_, Qt::Vertical));
  panesLayout->addWidget(feedPane, 1);
  for (QWidget* page : {bodyLoading_, bodyFailure_, static_cast<QWidget*>(noSources_), panes_}) body_->addWidget(page);
  outer->addWidget(body_, 1);
  connect(retryLoad_, &QPushButton::clicked, this, [this] { watchSources(); });

  if (deps_.selection) {
    connect(deps_.selection, &FollowingSelection::changed, this, [this] { watchFeed(); });
  }
  retranslate();
  watchSources();
  watchCounts();
  watchFeed();
  // The stored schedule replaces the first guess once read.
  run([](QPointer<FollowingWorkspace> self, std::shared_ptr<ChannelSubscriptionNotifier> notifier) -> QCoro::Task<void> {
    const SubscriptionScanSchedule stored = co_await notifier->local()->getScanSchedule();
    if (!self) co_return;
    self->schedule_ = stored;
    self->rebuild();
  }(this, deps_.notifier));
}

FollowingWorkspace::~FollowingWorkspace() { *alive_ = false; }

void FollowingWorkspace::run(QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[Following]")); }

QDateTime FollowingWorkspace::now() const { return deps_.clock ? deps_.clock() : QDateTime::currentDateTime(); }

std::optional<qint64> FollowingWorkspace::selection() const {
  return deps_.selection ? deps_.selection->value() : std::nullopt;
}

int FollowingWorkspace::feedLimit() const {
  return deps_.selection ? deps_.selection->feedLimit() : FollowingSelection::kDefaultFeedLimit;
}

// ---- building ----

void FollowingWorkspace::buildToolbar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 10, 16, 10);
  follow_ = new QPushButton(bar);
  follow_->setObjectName(QStringLiteral("explore_find_channels_action"));
  follow_->setProperty("kind", QStringLiteral("filled"));
  follow_->setIcon(followingIcon(FollowingGlyph::add, GlyphTone::onAction));
  follow_->setIconSize(QSize(18, 18));
  connect(follow_, &QPushButton::clicked, this, [this] {
    if (inputs_.onFindSource) inputs_.onFindSource();
  });
  row->addWidget(follow_);
  row->addStretch(1);
  checkNow_ = new QToolButton(bar);
  checkNow_->setObjectName(QStringLiteral("following-check-now"));
  checkNow_->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::onSurface));
  checkNow_->setIconSize(QSize(20, 20));
  checkNow_->setAutoRaise(false);
  checkNow_->setFixedSize(36, 36);
  checkRing_ = new controls::ProgressRing(controls::ProgressRing::Look{18, 2.0}, checkNow_);
  checkRing_->move(9, 9);
  checkRing_->hide();
  connect(checkNow_, &QToolButton::clicked, this, [this] { run(checkNow()); });
  row->addWidget(checkNow_);
  schedulePicker_ = new QComboBox(bar);
  schedulePicker_->setObjectName(QStringLiteral("following-schedule"));
  connect(schedulePicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant value = schedulePicker_->itemData(index);
    if (!value.isValid()) return;
    run(setSchedule(static_cast<SubscriptionScanSchedule>(value.toInt())));
  });
  row->addWidget(schedulePicker_);
  layout()->addWidget(bar);
}

void FollowingWorkspace::buildSourcePane(QWidget* pane) {
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(pane);
  header->setFixedHeight(58);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 8, 0);
  sourcesTitle_ = new QLabel(header);
  QFont bold = sourcesTitle_->font();
  bold.setBold(true);
  sourcesTitle_->setFont(bold);
  row->addWidget(sourcesTitle_, 1);
  allSources_ = new QPushButton(header);
  allSources_->setObjectName(QStringLiteral("following-all-sources"));
  allSources_->setFlat(true);
  allSources_->setCheckable(true);
  connect(allSources_, &QPushButton::clicked, this, [this] { selectSource(std::nullopt); });
  row->addWidget(allSources_);
  sortButton_ = new QToolButton(header);
  sortButton_->setObjectName(QStringLiteral("following-sort"));
  sortButton_->setIcon(followingIcon(FollowingGlyph::sort));
  sortButton_->setIconSize(QSize(20, 20));
  sortButton_->setAutoRaise(true);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  sortButton_->setMenu(new QMenu(sortButton_));
  connect(sortButton_->menu(), &QMenu::aboutToShow, this, [this] {
    QMenu* menu = sortButton_->menu();
    menu->clear();
    for (ChannelSort sort : {ChannelSort::recentActivity, ChannelSort::name, ChannelSort::newestFollowed}) {
      QAction* action = menu->addAction(sortLabel(sort));
      action->setCheckable(true);
      action->setChecked(sort == sort_);
      connect(action, &QAction::triggered, this, [this, sort] { setSort(sort); });
    }
  });
  row->addWidget(sortButton_);
  column->addWidget(header);

  filter_ = new QLineEdit(pane);
  filter_->setObjectName(QStringLiteral("following-source-filter"));
  filter_->addAction(followingIcon(FollowingGlyph::search), QLineEdit::LeadingPosition);
  clearFilter_ = filter_->addAction(followingIcon(FollowingGlyph::close), QLineEdit::TrailingPosition);
  clearFilter_->setObjectName(QStringLiteral("following-clear-filter"));
  clearFilter_->setVisible(false);
  connect(clearFilter_, &QAction::triggered, filter_, &QLineEdit::clear);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clearFilter_->setVisible(!text.isEmpty());
    rebuildSources();
  });
  auto* filterBox = new QWidget(pane);
  auto* filterRow = new QHBoxLayout(filterBox);
  filterRow->setContentsMargins(12, 0, 12, 8);
  filterRow->addWidget(filter_);
  column->addWidget(filterBox);

  sourceBody_ = new QStackedWidget(pane);
  auto* list = new RowList(sourceBody_);
  sourceList_ = list;
  sourceList_->setObjectName(QStringLiteral("following-source-list"));
  sourceList_->setFrameShape(QFrame::NoFrame);
  sourceList_->setUniformItemSizes(true);
  sourceList_->setMouseTracking(true);
  sourceList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  sourceModel_ = new SourceListModel(sourceList_);
  sourceDelegate_ = new SourceRowDelegate(sourceList_);
  sourceDelegate_->setImages(images_);
  sourceList_->setModel(sourceModel_);
  sourceList_->setItemDelegate(sourceDelegate_);
  connect(images_, &downloads::DownloadRowImages::imageReady, sourceList_->viewport(), [this] {
    sourceList_->viewport()->update();
  });
  auto sourceAt = [this](const QModelIndex& index) -> std::optional<SubscribedChannel> {
    if (!index.isValid()) return std::nullopt;
    return sourceModel_->sources()[static_cast<std::size_t>(index.row())];
  };
  list->onMenu = [this, sourceAt](const QModelIndex& index, QPoint at) {
    if (auto source = sourceAt(index)) showSourceMenu(*source, at);
  };
  list->onActivate = [this, sourceAt](const QModelIndex& index) {
    if (auto source = sourceAt(index)) selectSource(source->id);
  };
  connect(sourceDelegate_, &SourceRowDelegate::menuRequested, this, [this, sourceAt](const QModelIndex& index, QPoint at) {
    if (auto source = sourceAt(index)) showSourceMenu(*source, at);
  });
  connect(sourceList_, &QListView::clicked, this, [this, sourceAt](const QModelIndex& index) {
    if (auto source = sourceAt(index)) selectSource(source->id);
  });
  noMatch_ = centredText(sourceBody_);
  sourceBody_->addWidget(sourceList_);
  sourceBody_->addWidget(noMatch_);
  column->addWidget(sourceBody_, 1);
}

void FollowingWorkspace::buildFeedPane(QWidget* pane) {
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(pane);
  header->setFixedHeight(58);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 12, 0);
  feedTitle_ = new QLabel(header);
  QFont bold = feedTitle_->font();
  bold.setBold(true);
  feedTitle_->setFont(bold);
  row->addWidget(feedTitle_, 1);
  segments_ = new QButtonGroup(header);
  segments_->setExclusive(true);
  segmentAll_ = new QPushButton(header);
  segmentAll_->setObjectName(QStringLiteral("following-segment-all"));
  segmentNew_ = new QPushButton(header);
  segmentNew_->setObjectName(QStringLiteral("following-segment-new"));
  for (QPushButton* segment : {segmentAll_, segmentNew_}) {
    segment->setCheckable(true);
    segments_->addButton(segment);
    row->addWidget(segment);
  }
  row->setSpacing(6);
  connect(segmentAll_, &QPushButton::clicked, this, [this] { setUnreadOnly(false); });
  connect(segmentNew_, &QPushButton::clicked, this, [this] { setUnreadOnly(true); });
  selectAll_ = new QCheckBox(header);
  selectAll_->setObjectName(QStringLiteral("following-select-all"));
  selectAll_->setTristate(true);
  connect(selectAll_, &QCheckBox::clicked, this, [this] { clickSelectAll(); });
  row->addWidget(selectAll_);
  bulkMenu_ = new QToolButton(header);
  bulkMenu_->setObjectName(QStringLiteral("following-feed-actions"));
  bulkMenu_->setIcon(followingIcon(FollowingGlyph::more));
  bulkMenu_->setIconSize(QSize(20, 20));
  bulkMenu_->setAutoRaise(true);
  connect(bulkMenu_, &QToolButton::clicked, this, [this] { showBulkMenu(); });
  row->addWidget(bulkMenu_);
  selectedCount_ = new QLabel(header);
  row->addWidget(selectedCount_);
  downloadSelected_ = new QPushButton(header);
  downloadSelected_->setObjectName(QStringLiteral("following-download-selected"));
  downloadSelected_->setProperty("kind", QStringLiteral("elevated"));
  downloadSelected_->setIconSize(QSize(14, 14));
  connect(downloadSelected_, &QPushButton::clicked, this, [this] { run(downloadSelected()); });
  row->addWidget(downloadSelected_);
  column->addWidget(header);

  feedBody_ = new QStackedWidget(pane);
  feedListPage_ = new QWidget(feedBody_);
  auto* listColumn = new QVBoxLayout(feedListPage_);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  feedProgress_ = new QProgressBar(feedListPage_);
  feedProgress_->setObjectName(QStringLiteral("following-feed-progress"));
  feedProgress_->setRange(0, 0);
  feedProgress_->setTextVisible(false);
  feedProgress_->setFixedHeight(2);
  listColumn->addWidget(feedProgress_);
  auto* list = new RowList(feedListPage_);
  feedList_ = list;
  feedList_->setObjectName(QStringLiteral("following-feed-list"));
  feedList_->setFrameShape(QFrame::NoFrame);
  // The last row, which loads older items, is lower than the items.
  feedList_->setUniformItemSizes(false);
  feedList_->setMouseTracking(true);
  feedList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  feedModel_ = new FeedModel(feedList_);
  feedDelegate_ = new FeedRowDelegate(feedList_);
  feedDelegate_->setImages(images_);
  feedList_->setModel(feedModel_);
  feedList_->setItemDelegate(feedDelegate_);
  connect(images_, &downloads::DownloadRowImages::imageReady, feedList_->viewport(), [this] {
    feedList_->viewport()->update();
  });
  feedList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto itemAt = [this](const QModelIndex& index) -> std::optional<SubscriptionDiscoveredItem> {
    const SubscriptionDiscoveredItem* item = feedModel_->itemAt(index);
    return item ? std::optional(*item) : std::nullopt;
  };
  connect(feedModel_, &FeedModel::checkToggled, this, [this](qint64 id, bool checked) { toggleItem(id, checked); });
  list->onMenu = [this, itemAt](const QModelIndex& index, QPoint at) {
    if (auto item = itemAt(index)) showItemMenu(*item, at);
  };
  auto downloadOne = [this, itemAt](const QModelIndex& index) {
    auto item = itemAt(index);
    if (!item || admitting_ || !admissionOpen(*item)) return;
    run(admitItems({*item}));
  };
  list->onActivate = [this, downloadOne](const QModelIndex& index) {
    if (feedModel_->isOlderRow(index)) {
      olderRowActivated();
    } else {
      downloadOne(index);
    }
  };
  connect(feedDelegate_, &FeedRowDelegate::olderRequested, this, [this] { olderRowActivated(); });
  connect(feedDelegate_, &FeedRowDelegate::downloadRequested, this, downloadOne);
  connect(feedDelegate_, &FeedRowDelegate::menuRequested, this, [this, itemAt](const QModelIndex& index, QPoint at) {
    if (auto item = itemAt(index)) showItemMenu(*item, at);
  });
  listColumn->addWidget(feedList_, 1);
  // Progress circles drawn in the list turn while something is busy.
  busyTimer_ = new QTimer(this);
  busyTimer_->setInterval(40);
  connect(busyTimer_, &QTimer::timeout, this, [this] {
    feedList_->viewport()->update();
    downloadSelected_->update();
  });

  feedEmptyPage_ = new QWidget(feedBody_);
  auto* emptyColumn = new QVBoxLayout(feedEmptyPage_);
  emptyColumn->addStretch(1);
  feedInitialProgress_ = new controls::ProgressRing(controls::ProgressRing::Look{}, feedEmptyPage_);
  feedInitialProgress_->setObjectName(QStringLiteral("following-feed-initial-progress"));
  emptyColumn->addWidget(feedInitialProgress_, 0, Qt::AlignCenter);
  feedEmptyText_ = centredText(feedEmptyPage_);
  emptyColumn->addWidget(feedEmptyText_);
  searchOlder_ = new QPushButton(feedEmptyPage_);
  searchOlder_->setFlat(true);
  searchOlder_->setIcon(followingIcon(FollowingGlyph::expand, GlyphTone::primary));
  connect(searchOlder_, &QPushButton::clicked, this, [this] { loadOlder(); });
  emptyColumn->addWidget(searchOlder_, 0, Qt::AlignCenter);
  emptyColumn->addStretch(1);
  retryFeed_ = new QPushButton(feedBody_);
  retryFeed_->setFlat(true);
  retryFeed_->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::primary));
  connect(retryFeed_, &QPushButton::clicked, this, [this] { watchFeed(); });
  feedFailure_ = centred(feedBody_, retryFeed_);
  feedBody_->addWidget(feedListPage_);
  feedBody_->addWidget(feedEmptyPage_);
  feedBody_->addWidget(feedFailure_);
  column->addWidget(feedBody_, 1);
}

void FollowingWorkspace::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The selected "All" takes the theme's primary colour.
  if (event->type() == QEvent::PaletteChange && allSources_) rebuildSources();
  QWidget::changeEvent(event);
}

void FollowingWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sourcePane_->setFixedWidth(width() >= 1120 ? 340 : 300);
}

void FollowingWorkspace::retranslate() {
  follow_->setText(L::followingWorkspaceFollowSource());
  checkNow_->setToolTip(L::followingWorkspaceCheckNow());
  checkNow_->setAccessibleName(L::followingWorkspaceCheckNow());
  schedulePicker_->clear();
  for (SubscriptionScanSchedule schedule : toolbarSchedules()) {
    schedulePicker_->addItem(scheduleLabel(schedule), static_cast<int>(schedule));
  }
  retryLoad_->setText(L::followingWorkspaceTryAgain());
  retryFeed_->setText(L::followingWorkspaceTryAgain());
  noSources_->setText(L::followingWorkspaceNoFollowedSources());
  sourcesTitle_->setText(L::followingWorkspaceSources());
  allSources_->setText(L::followingWorkspaceAll());
  sortButton_->setToolTip(L::followingWorkspaceSortSources());
  sortButton_->setAccessibleName(L::followingWorkspaceSortSources());
  filter_->setPlaceholderText(L::followingWorkspaceFilterSources());
  filter_->setAccessibleName(L::followingWorkspaceFilterSources());
  clearFilter_->setText(L::followingWorkspaceClearFilter());
  clearFilter_->setToolTip(L::followingWorkspaceClearFilter());
  noMatch_->setText(L::followingWorkspaceNoSourcesMatch());
  segmentAll_->setText(L::followingWorkspaceAll());
  bulkMenu_->setToolTip(L::followingWorkspaceFeedActions());
  bulkMenu_->setAccessibleName(L::followingWorkspaceFeedActions());
  downloadSelected_->setText(L::commonDownload());
  sourceList_->setAccessibleName(L::followingWorkspaceSources());
  feedList_->setAccessibleName(L::followingWorkspaceNewUploads());
  searchOlder_->setText(L::followingWorkspaceSearchOlderUploads());
  rebuild();
}

// ---- watched values ----

void FollowingWorkspace::watchSources() {
  sourcesLoad_ = Load::loading;
  sourcesQuery_ = deps_.notifier->local()->watchSubscriptions();
  connect(sourcesQuery_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            if (result.isSuccess()) {
              knownSources_ = deps_.notifier->local()->subscriptionsFrom(result.dataOrThrow());
              sourcesLoad_ = Load::ready;
            } else {
              sourcesLoad_ = Load::failed;
            }
            rebuild();
          });
  sourcesQuery_->start();
  rebuild();
}

void FollowingWorkspace::watchCounts() {
  unreadQuery_ = deps_.notifier->local()->watchUnreadCounts();
  connect(unreadQuery_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            unread_ = result.isSuccess() ? ChannelSubscriptionLocalDataSource::unreadCountsFrom(result.dataOrThrow())
                                         : UnreadCounts{};
            rebuild();
          });
  unreadQuery_->start();
  totalQuery_ = deps_.notifier->local()->watchNewVideosCount();
  connect(totalQuery_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            totalUnread_ =
                result.isSuccess() ? ChannelSubscriptionLocalDataSource::newVideosCountFrom(result.dataOrThrow()) : 0;
            rebuild();
          });
  totalQuery_->start();
}

void FollowingWorkspace::watchFeed() {
  feedLoad_ = Load::loading;
  const std::optional<qint64> selected = selection();
  const int limit = feedLimit();
  feedQuery_ = deps_.notifier->local()->watchFeed(limit, selected);
  connect(feedQuery_.get(), &database::WatchedQuery::emitted, this,
          [this, selected, limit](const core::Result<database::QueryResult>& result) {
            if (!result.isSuccess()) {
              feedLoad_ = Load::failed;
              rebuild();
              return;
            }
            std::vector<SubscriptionDiscoveredItem> feed = deps_.notifier->local()->feedFrom(result.dataOrThrow());
            if (selected) {
              // Only the selected source's entry and the all-sources one are kept.
              std::erase_if(feedCache_, [&](const auto& entry) { return entry.first && entry.first != selected; });
              std::erase_if(olderItems_, [&](const auto& entry) { return entry.first && entry.first != selected; });
            }
            olderItems_[selected] = olderItemsAvailable(feed.size(), limit);
            feedCache_[selected] = std::move(feed);
            feedLoad_ = Load::ready;
            rebuild();
          });
  feedQuery_->start();
  rebuild();
}

std::optional<SubscribedChannel> FollowingWorkspace::sourceById(qint64 id) const {
  if (!knownSources_) return std::nullopt;
  for (const SubscribedChannel& source : *knownSources_) {
    if (source.id == id) return source;
  }
  return std::nullopt;
}

qint64 FollowingWorkspace::unreadCount() const {
  const std::optional<qint64> selected = selection();
  if (!selected) return totalUnread_;
  const auto found = unread_.find(*selected);
  return found == unread_.end() ? 0 : found->second;
}

std::vector<SubscriptionDiscoveredItem> FollowingWorkspace::visibleFeedItems() const {
  const auto found = feedCache_.find(selection());
  if (found == feedCache_.end()) return {};
  return visibleItems(found->second, selection(), unreadOnly_, searchQuery_);
}

std::vector<SubscribedChannel> FollowingWorkspace::shownSources() const {
  if (!knownSources_) return {};
  return visibleSources(*knownSources_, filter_->text(), sort_, unread_);
}

bool FollowingWorkspace::olderItems() const {
  const auto found = olderItems_.find(selection());
  return found != olderItems_.end() && found->second;
}

// ---- rebuilding ----

void FollowingWorkspace::rebuild() {
  checkNow_->setEnabled(!checkingAll_);
  checkNow_->setIcon(checkingAll_ ? QIcon() : followingIcon(FollowingGlyph::refresh, GlyphTone::onSurface));
  checkRing_->setVisible(checkingAll_);
  schedulePicker_->setCurrentIndex(schedulePicker_->findData(static_cast<int>(schedule_)));

  const std::optional<qint64> selected = selection();
  if (selected && knownSources_ && !sourceById(*selected)) {
    QPointer<FollowingWorkspace> self(this);
    QTimer::singleShot(0, this, [self, selected] {
      if (!self || self->selection() != selected || !self->deps_.selection) return;
      self->deps_.selection->select(std::nullopt, FollowingSelection::kDefaultFeedLimit);
    });
  }
  if (sourcesLoad_ == Load::failed) {
    body_->setCurrentWidget(bodyFailure_);
  } else if (!knownSources_) {
    body_->setCurrentWidget(bodyLoading_);
  } else if (knownSources_->empty()) {
    body_->setCurrentWidget(noSources_);
  } else {
    body_->setCurrentWidget(panes_);
  }
  rebuildSources();
  rebuildFeed();
  Q_EMIT rebuilt();
}

void FollowingWorkspace::rebuildSources() {
  const std::optional<qint64> selected = selection();
  allSources_->setChecked(!selected);
  const QColor primary = primaryColour();
  QColor tint = primary;
  tint.setAlphaF(0.12);
  allSources_->setStyleSheet(selected ? QString()
                                      : QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 6px; "
                                                       "padding: 4px 10px; }")
                                            .arg(primary.name(), tint.name(QColor::HexArgb)));
  std::vector<SubscribedChannel> shown = shownSources();
  const bool none = shown.empty();
  sourceModel_->setSources(std::move(shown), unread_, selected);
  sourceBody_->setCurrentWidget(none ? static_cast<QWidget*>(noMatch_) : sourceList_);
}

void FollowingWorkspace::rebuildFeed() {
  const std::optional<qint64> selected = selection();
  const std::optional<SubscribedChannel> source = selected ? sourceById(*selected) : std::nullopt;
  feedTitle_->setText(source ? source->channelName : L::followingWorkspaceNewUploads());
  const qint64 unread = unreadCount();
  segmentNew_->setText(unread < 1 ? L::followingWorkspaceFilterNew() : L::followingWorkspaceFilterNewCount(unread));
  (unreadOnly_ ? segmentNew_ : segmentAll_)->setChecked(true);

  std::vector<SubscriptionDiscoveredItem> visible = visibleFeedItems();
  int chosen = 0;
  for (const SubscriptionDiscoveredItem& item : visible) chosen += selectedItems_.contains(item.id) ? 1 : 0;
  const SelectAllState all = selectAllState(visible, selectedItems_);
  selectAll_->setCheckState(all == SelectAllState::ticked  ? Qt::Checked
                            : all == SelectAllState::mixed ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
  selectAll_->setEnabled(!visible.empty() && !admitting_);
  bulkMenu_->setVisible(chosen == 0);
  selectedCount_->setVisible(chosen > 0);
  downloadSelected_->setVisible(chosen > 0);
  selectedCount_->setText(L::librarySelectedPlain(chosen));
  downloadSelected_->setEnabled(!admitting_);
  downloadSelected_->setIcon(
      followingIcon(admitting_ ? FollowingGlyph::busy : FollowingGlyph::download, GlyphTone::primary));

  const bool loading = feedLoad_ == Load::loading;
  const bool failed = feedLoad_ == Load::failed;
  const bool older = olderItems();
  OlderRow olderRow = OlderRow::none;
  if (failed) {
    feedBody_->setCurrentWidget(feedFailure_);
  } else if (!visible.empty()) {
    feedBody_->setCurrentWidget(feedListPage_);
    feedProgress_->setVisible(loading);
    olderRow = !older ? OlderRow::none : loading ? OlderRow::loading : OlderRow::ready;
  } else {
    feedBody_->setCurrentWidget(feedEmptyPage_);
    feedInitialProgress_->setVisible(loading);
    feedEmptyText_->setVisible(!loading);
    searchOlder_->setVisible(!loading && older);
    feedEmptyText_->setText(searchQuery_.trimmed().isEmpty() ? L::followingWorkspaceNoUploads()
                                                             : L::youtubeSearchNoVideos());
  }
  bool busyRows = olderRow == OlderRow::loading || admitting_;
  for (const SubscriptionDiscoveredItem& item : visible) {
    busyRows = busyRows || item.admissionState == SubscriptionAdmissionState::admitting;
  }
  feedModel_->setItems(std::move(visible), selectedItems_, admitting_);
  feedModel_->setOlderRow(olderRow);
  if (busyRows && !busyTimer_->isActive()) busyTimer_->start();
  if (!busyRows) busyTimer_->stop();
}

void FollowingWorkspace::olderRowActivated() {
  switch (feedModel_->olderRow()) {
    case OlderRow::ready: loadOlder(); return;
    case OlderRow::loading:
    case OlderRow::none: return;
  }
}

// ---- operations ----

void FollowingWorkspace::setSearchQuery(const QString& query) {
  if (query == searchQuery_) return;
  searchQuery_ = query;
  rebuild();
}

void FollowingWorkspace::selectSource(std::optional<qint64> id) {
  if (inputs_.onClearSearch) inputs_.onClearSearch();
  unreadOnly_ = false;
  selectedItems_.clear();
  if (deps_.selection) deps_.selection->select(id, FollowingSelection::kDefaultFeedLimit);
  rebuild();
}

void FollowingWorkspace::setSort(ChannelSort sort) {
  sort_ = sort;
  rebuild();
}

void FollowingWorkspace::setUnreadOnly(bool unreadOnly) {
  unreadOnly_ = unreadOnly;
  rebuild();
}

void FollowingWorkspace::toggleItem(qint64 itemId, bool checked) {
  if (checked) {
    selectedItems_.insert(itemId);
  } else {
    selectedItems_.remove(itemId);
  }
  rebuild();
}

void FollowingWorkspace::clickSelectAll() {
  const std::vector<SubscriptionDiscoveredItem> visible = visibleFeedItems();
  selectedItems_ = applySelectAll(selectAllState(visible, selectedItems_), visible, selectedItems_);
  rebuild();
}

void FollowingWorkspace::loadOlder() {
  if (deps_.selection) deps_.selection->setFeedLimit(nextFeedLimit(feedLimit()));
}

QCoro::Task<void> FollowingWorkspace::checkNow() {
  if (checkingAll_) co_return;
  QPointer<FollowingWorkspace> self(this);
  checkingAll_ = true;
  rebuild();
  bool failed = false;
  try {
    co_await deps_.notifier->checkAllForNewVideos();
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) controls::AppSnackBar::error(this, L::followingWorkspaceCheckAllFailed());
  checkingAll_ = false;
  rebuild();
}

QCoro::Task<void> FollowingWorkspace::setSchedule(SubscriptionScanSchedule schedule) {
  QPointer<FollowingWorkspace> self(this);
  const SubscriptionScanSchedule before = schedule_;
  schedule_ = schedule;
  rebuild();
  bool failed = false;
  try {
    co_await deps_.notifier->local()->setScanSchedule(schedule);
  } catch (...) {
    failed = true;
  }
  if (!self || !failed) co_return;
  schedule_ = before;
  rebuild();
  controls::AppSnackBar::error(this, L::followingWorkspaceScanFrequencyUpdateFailed());
}

QCoro::Task<void> FollowingWorkspace::admitItems(std::vector<SubscriptionDiscoveredItem> items) {
  if (admitting_ || items.empty()) co_return;
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  ChannelSubscriptionNotifier::Admit admit = inputs_.onAdmitDownload;
  admitting_ = true;
  rebuild();
  std::vector<qint64> admitted;
  for (const SubscriptionDiscoveredItem& item : items) {
    if (!self) break;
    if (co_await notifier->admitDiscoveredItem(item, admit)) admitted.push_back(item.id);
  }
  std::exception_ptr markFailure;
  try {
    co_await notifier->markItemsSeen(admitted);
  } catch (...) {
    markFailure = std::current_exception();
  }
  if (!self) co_return;
  admitting_ = false;
  for (qint64 id : admitted) selectedItems_.remove(id);
  rebuild();
  if (markFailure) std::rethrow_exception(markFailure);
  if (const std::optional<QString> text = admissionFailureText(items, static_cast<int>(admitted.size()))) {
    controls::AppSnackBar::error(this, *text);
  }
}

QCoro::Task<void> FollowingWorkspace::downloadSelected() {
  std::vector<SubscriptionDiscoveredItem> chosen;
  for (const SubscriptionDiscoveredItem& item : visibleFeedItems()) {
    if (selectedItems_.contains(item.id)) chosen.push_back(item);
  }
  co_await admitItems(std::move(chosen));
}

QCoro::Task<void> FollowingWorkspace::markAllSeen() {
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  if (searchQuery_.trimmed().isEmpty()) {
    bool ok = false;
    try {
      ok = co_await notifier->markAllSeen(selection());
    } catch (...) {
      ok = false;
    }
    if (self && !ok) controls::AppSnackBar::error(this, L::errorUnexpected());
    co_return;
  }
  std::vector<qint64> ids;
  for (const SubscriptionDiscoveredItem& item : visibleFeedItems()) {
    if (item.readState == SubscriptionReadState::unread) ids.push_back(item.id);
  }
  co_await notifier->markItemsSeen(std::move(ids));
}

QCoro::Task<void> FollowingWorkspace::confirmDownloadUnread() {
  std::vector<SubscriptionDiscoveredItem> candidates = unreadCandidates(visibleFeedItems());
  if (candidates.empty()) co_return;
  QPointer<FollowingWorkspace> self(this);
  const auto count = static_cast<qint64>(candidates.size());
  QPointer<QDialog> dialog = question(
      this, QStringLiteral("following-download-unread"), [] { return L::followingWorkspaceDownloadUnreadTitle(); },
      [count] { return L::followingWorkspaceDownloadUnreadBody(count); }, [] { return L::commonDownload(); },
      FollowingGlyph::download);
  const int answer = co_await showModal(dialog);
  if (!self || answer != QDialog::Accepted) co_return;
  co_await admitItems(std::move(candidates));
}

QCoro::Task<void> FollowingWorkspace::showDownloadRecent() {
  QPointer<FollowingWorkspace> self(this);
  const std::vector<SubscriptionDiscoveredItem> visible = visibleFeedItems();
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("following-download-recent"));
  dialog->setFixedWidth(420);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(dialog);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  auto* windowLabel = new QLabel(dialog);
  auto* window = new QComboBox(dialog);
  window->setObjectName(QStringLiteral("following-recent-window"));
  windowLabel->setBuddy(window);
  for (std::chrono::seconds w : recentWindows()) window->addItem(QString(), static_cast<qlonglong>(w.count()));
  layout->addWidget(windowLabel);
  layout->addWidget(window);
  auto* body = new QLabel(dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  QPushButton* go = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  go->setObjectName(QStringLiteral("following-download-recent-confirm"));
  go->setProperty("kind", QStringLiteral("filled"));
  go->setIcon(followingIcon(FollowingGlyph::download, GlyphTone::onAction));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto candidates = std::make_shared<std::vector<SubscriptionDiscoveredItem>>();
  auto recompute = [this, window, body, go, visible, candidates] {
    *candidates = recentCandidates(visible, std::chrono::seconds(window->currentData().toLongLong()), now());
    body->setText(candidates->empty() ? L::followingWorkspaceNoRecentUploads()
                                      : L::followingWorkspaceRecentUploadsBody(static_cast<qint64>(candidates->size())));
    go->setEnabled(!candidates->empty());
  };
  connect(window, &QComboBox::currentIndexChanged, dialog, recompute);
  l10n::retranslateOn(dialog, [dialog, heading, windowLabel, window, cancel, go, recompute] {
    dialog->setWindowTitle(L::followingWorkspaceDownloadRecentTitle());
    heading->setText(L::followingWorkspaceDownloadRecentTitle());
    windowLabel->setText(L::followingWorkspacePublished());
    const std::vector<std::chrono::seconds>& windows = recentWindows();
    for (int i = 0; i < window->count() && i < static_cast<int>(windows.size()); ++i) {
      window->setItemText(i, recentWindowLabel(windows[static_cast<std::size_t>(i)]));
    }
    cancel->setText(L::commonCancel());
    go->setText(L::commonDownload());
    recompute();
  });
  const int answer = co_await showModal(dialog);
  if (!self || answer != QDialog::Accepted || candidates->empty()) co_return;
  co_await admitItems(*candidates);
}

QCoro::Task<void> FollowingWorkspace::showWatchSettings(SubscribedChannel source) {
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  WatchSettingsForm form(source, deps_.activePreset ? deps_.activePreset() : settings::ActivePresetState{},
                         deps_.downloadPath ? deps_.downloadPath() : QString(), now());
  QPointer<WatchSettingsDialog> dialog = new WatchSettingsDialog(
      source, std::move(form), deps_.autoStartDownloads && deps_.autoStartDownloads(), deps_.brand, this);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return;
  const std::optional<WatchSettingsChoice> choice = dialog->result();
  dialog->deleteLater();
  if (!self || !choice) co_return;
  bool ok = false;
  try {
    ok = co_await notifier->setWatchConfiguration(source.channelId, choice->configuration, choice->lookbackHours,
                                                  choice->mode);
  } catch (...) {
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(this, L::followingWorkspaceSaveWatchSettingsFailed());
}

QCoro::Task<void> FollowingWorkspace::togglePaused(SubscribedChannel source) {
  QPointer<FollowingWorkspace> self(this);
  bool ok = false;
  try {
    ok = co_await deps_.notifier->setPaused(source.channelId, !source.isPaused);
  } catch (...) {
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(this, L::followingWorkspaceSaveWatchSettingsFailed());
}

QCoro::Task<void> FollowingWorkspace::confirmUnfollow(SubscribedChannel source) {
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  const QString name = source.channelName;
  QPointer<QDialog> dialog = question(
      this, QStringLiteral("following-unfollow"), [] { return L::followingWorkspaceUnfollowTitle(); },
      [name] { return L::followingWorkspaceUnfollowBody(name); }, [] { return L::followingWorkspaceUnfollow(); });
  const int answer = co_await showModal(dialog);
  if (!self || answer != QDialog::Accepted) co_return;
  bool ok = false;
  try {
    ok = co_await notifier->unsubscribe(source.channelId);
  } catch (...) {
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(this, L::followingWorkspaceUnfollowFailed());
}

QCoro::Task<void> FollowingWorkspace::retrySource(SubscribedChannel source) {
  if (retrying_.contains(source.channelId)) co_return;
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  retrying_.insert(source.channelId);
  rebuild();
  bool ok = true;
  try {
    co_await notifier->checkSourceNow(source.channelId);
  } catch (...) {
    ok = false;
  }
  if (!self) co_return;
  if (ok) {
    controls::AppSnackBar::success(this, L::followingWorkspaceSourceChecked());
  } else {
    controls::AppSnackBar::error(this, L::followingWorkspaceCheckSourceFailed());
  }
  retrying_.remove(source.channelId);
  rebuild();
}

QCoro::Task<void> FollowingWorkspace::reconnectSource(SubscribedChannel source) {
  if (!needsInstagramSignIn(source) || reconnecting_.contains(source.channelId) || !deps_.signInInstagram) co_return;
  QPointer<FollowingWorkspace> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = deps_.notifier;
  reconnecting_.insert(source.channelId);
  rebuild();
  bool signedIn = false;
  try {
    signedIn = co_await deps_.signInInstagram(this);
  } catch (...) {
    signedIn = false;
  }
  if (!self) co_return;
  if (!signedIn) {
    reconnecting_.remove(source.channelId);
    rebuild();
    co_return;
  }
  notifier->refreshCookies(source.webpageUrl);
  std::optional<int> found;
  try {
    found = co_await notifier->checkSourceNow(source.channelId);
  } catch (...) {
    found.reset();
  }
  if (!self) co_return;
  if (!found) {
    controls::AppSnackBar::error(this, L::followingWorkspaceReconnectInstagramFailed());
  } else if (*found == 0) {
    controls::AppSnackBar::success(this, L::followingWorkspaceInstagramReconnected());
  } else {
    controls::AppSnackBar::success(this, L::followingWorkspaceInstagramReconnectedNew(*found));
  }
  reconnecting_.remove(source.channelId);
  rebuild();
}

void FollowingWorkspace::runSourceAction(ChannelAction action, const SubscribedChannel& source) {
  switch (action) {
    case ChannelAction::open:
      if (inputs_.onOpenSource) inputs_.onOpenSource(source.webpageUrl);
      return;
    case ChannelAction::reconnect: run(reconnectSource(source)); return;
    case ChannelAction::retry: run(retrySource(source)); return;
    case ChannelAction::pause: run(togglePaused(source)); return;
    case ChannelAction::watchSettings: run(showWatchSettings(source)); return;
    case ChannelAction::unfollow: run(confirmUnfollow(source)); return;
  }
}

void FollowingWorkspace::showSourceMenu(const SubscribedChannel& source, QPoint globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("following-source-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (ChannelAction action : sourceActions(source)) {
    QString text;
    bool enabled = true;
    std::optional<FollowingGlyph> glyph;
    switch (action) {
      case ChannelAction::open: text = L::followingWorkspaceOpenChannel(); break;
      case ChannelAction::reconnect:
        text = L::followingWorkspaceReconnectInstagram();
        enabled = !reconnecting_.contains(source.channelId);
        glyph = enabled ? FollowingGlyph::lockOpen : FollowingGlyph::busy;
        break;
      case ChannelAction::retry:
        text = L::followingWorkspaceRetryCheck();
        enabled = !retrying_.contains(source.channelId);
        glyph = enabled ? FollowingGlyph::refresh : FollowingGlyph::busy;
        break;
      case ChannelAction::pause:
        text = source.isPaused ? L::followingWorkspaceResume() : L::followingWorkspacePause();
        break;
      case ChannelAction::watchSettings: text = L::followingWorkspaceWatchSettings(); break;
      case ChannelAction::unfollow:
        menu->addSeparator();
        text = L::followingWorkspaceUnfollow();
        break;
    }
    QAction* item = menu->addAction(text);
    if (glyph) item->setIcon(followingIcon(*glyph));
    item->setEnabled(enabled);
    item->setData(static_cast<int>(action));
    connect(item, &QAction::triggered, this, [this, action, source] { runSourceAction(action, source); });
  }
  menu->popup(globalPos);
}

void FollowingWorkspace::showItemMenu(const SubscriptionDiscoveredItem& item, QPoint globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("following-item-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(L::followingWorkspaceCopyLink());
  connect(copy, &QAction::triggered, this, [this, url = item.sourceUrl] {
    const bool copied = deps_.copyText && deps_.copyText(url);
    if (copied) {
      controls::AppSnackBar::success(this, L::browserMenuLinkCopied());
    } else {
      controls::AppSnackBar::error(this, L::homeClipboardUnavailable());
    }
  });
  menu->popup(globalPos);
}

void FollowingWorkspace::showBulkMenu() {
  const std::vector<SubscriptionDiscoveredItem> visible = visibleFeedItems();
  const BulkContext context{admitting_, !searchQuery_.trimmed().isEmpty(), unreadCount()};
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("following-bulk-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::pair<FeedBulkAction, QString> entries[] = {
      {FeedBulkAction::downloadUnread, L::followingWorkspaceDownloadAllUnread()},
      {FeedBulkAction::downloadRecent, L::followingWorkspaceDownloadRecent()},
      {FeedBulkAction::markSeen, L::followingWorkspaceMarkAllSeen()}};
  for (const auto& entry : entries) {
    const FeedBulkAction action = entry.first;
    QAction* item = menu->addAction(entry.second);
    item->setEnabled(bulkActionEnabled(action, visible, context));
    connect(item, &QAction::triggered, this, [this, action] {
      switch (action) {
        case FeedBulkAction::downloadUnread: run(confirmDownloadUnread()); return;
        case FeedBulkAction::downloadRecent: run(showDownloadRecent()); return;
        case FeedBulkAction::markSeen: run(markAllSeen()); return;
      }
    });
  }
  menu->popup(bulkMenu_->mapToGlobal(QPoint(0, bulkMenu_->height())));
}

}  // namespace app::following
