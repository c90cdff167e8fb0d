/*
 * Shows the followed sources beside the feed of their discovered items and runs the commands on
 * both. Database watches deliver results into FollowingWatches, whose callback calls rebuild();
 * that pushes the watched values and the view state into the toolbar and the two panes. The panes
 * hold no application state of their own beyond the filter text and report clicks through action
 * callbacks. Commands change the view state, rebuild, await the notifier and rebuild again,
 * checking after each await that the workspace still exists. The selected source and the feed
 * limit live in a separate selection object, whose change signal restarts the feed watch.
 */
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

// The equal stretches above and below share the spare height, which keeps the child in the middle
// of the page at any size.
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
    // A mouse event means the row under the pointer, which need not be the current row. A keyboard
    // event has no useful position, so it means the current row and the menu opens at that row's
    // centre.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid() || !onMenu) return;
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(visualRect(index).center());
    onMenu(index, at);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return is consumed only when there is a current row and a handler; otherwise it falls
    // through to the list view's own handling.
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

// open() does not block, so the coroutine waits on finished instead of running a nested event
// loop. The result is QDialog::Accepted or QDialog::Rejected. deleteLater() is used because the
// coroutine may resume while the dialog is still emitting that signal.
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
  // Both buttons start without text. Their wording is set in the function given to retranslateOn
  // below, so one place covers the first display and later language changes.
  QPushButton* no = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  QPushButton* yes = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  yes->setObjectName(objectName + QStringLiteral("-confirm"));
  yes->setProperty("kind", QStringLiteral("filled"));
  if (actionGlyph) yes->setIcon(followingIcon(*actionGlyph, GlyphTone::onAction));
  yes->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // The texts are kept as callables, not strings, and are called again on each pass. The widgets
  // are captured as plain pointers, which is sound because they are children of the dialog that
  // the registration is tied to.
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

// Signal handlers cannot await, so they start the task here and return. A task started this way
// must guard itself against the workspace going away.
void runFollowingTask(QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[Following]")); }

// An injected clock takes precedence, so time-dependent choices such as the recent uploads can be
// made against a given moment.
QDateTime followingNow(const FollowingWorkspaceDependencies& deps) {
  return deps.clock ? deps.clock() : QDateTime::currentDateTime();
}

}  // namespace

// ---- the watched values ----

FollowingWatches::FollowingWatches(std::shared_ptr<ChannelSubscriptionNotifier> notifier, QObject* context,
                                   std::function<void()> changed)
    : notifier_(std::move(notifier)), context_(context), changed_(std::move(changed)) {}

FollowingWatches::~FollowingWatches() = default;

// Also serves as the retry: assigning a new query replaces the failed one. knownSources_ is not
// cleared, so sources read earlier stay on show during the reload and the loading page appears
// only when nothing has been read yet.
void FollowingWatches::watchSources() {
  sourcesLoad_ = Load::loading;
  sourcesQuery_ = notifier_->local()->watchSubscriptions();
  // Connected before start(), so that even a result emitted at once is received. Using the
  // workspace as context ends the connection when it is destroyed.
  QObject::connect(sourcesQuery_.get(), &database::WatchedQuery::emitted, context_,
                   [this](const core::Result<database::QueryResult>& result) {
                     if (result.isSuccess()) {
                       knownSources_ = notifier_->local()->subscriptionsFrom(result.dataOrThrow());
                       sourcesLoad_ = Load::ready;
                     } else {
                       // The last known sources are kept, but rebuild() tests for failure first,
                       // so the retry page covers them until a result succeeds.
                       sourcesLoad_ = Load::failed;
                     }
                     changed_();
                   });
  sourcesQuery_->start();
  changed_();
}

// Two queries run side by side: counts per source for the rows and one total for the view of all
// sources. A failed result resets its count to empty or 0, so an outdated number does not linger.
// Unlike the other watches, nothing is announced at the start, because no load state changes here.
void FollowingWatches::watchCounts() {
  unreadQuery_ = notifier_->local()->watchUnreadCounts();
  QObject::connect(unreadQuery_.get(), &database::WatchedQuery::emitted, context_,
                   [this](const core::Result<database::QueryResult>& result) {
                     unread_ = result.isSuccess()
                                   ? ChannelSubscriptionLocalDataSource::unreadCountsFrom(result.dataOrThrow())
                                   : UnreadCounts{};
                     changed_();
                   });
  unreadQuery_->start();
  totalQuery_ = notifier_->local()->watchNewVideosCount();
  QObject::connect(totalQuery_.get(), &database::WatchedQuery::emitted, context_,
                   [this](const core::Result<database::QueryResult>& result) {
                     totalUnread_ = result.isSuccess()
                                        ? ChannelSubscriptionLocalDataSource::newVideosCountFrom(result.dataOrThrow())
                                        : 0;
                     changed_();
                   });
  totalQuery_->start();
}

// Runs again whenever the selection or the limit changes, replacing the earlier query. The cached
// feed is left alone meanwhile, so a selection seen before shows its old items with a progress bar
// instead of a blank page.
void FollowingWatches::watchFeed(std::optional<qint64> selected, int limit) {
  feedLoad_ = Load::loading;
  feedQuery_ = notifier_->local()->watchFeed(limit, selected);
  QObject::connect(
      feedQuery_.get(), &database::WatchedQuery::emitted, context_,
      [this, selected, limit](const core::Result<database::QueryResult>& result) {
        // A failure leaves the cache untouched and only changes the load state, which is enough
        // for the feed pane to show its retry button.
        if (!result.isSuccess()) {
          feedLoad_ = Load::failed;
          changed_();
          return;
        }
        std::vector<SubscriptionDiscoveredItem> feed = notifier_->local()->feedFrom(result.dataOrThrow());
        // Feeds are keyed by the selection, with the empty key for all sources. Going from source
        // 3 to source 7 drops the entry for 3 when the first result for 7 arrives, so the cache
        // holds at most two feeds. A result for all sources erases nothing.
        if (selected) {
          // Only the selected source's entry and the all-sources one are kept.
          std::erase_if(feedCache_, [&](const auto& entry) { return entry.first && entry.first != selected; });
          std::erase_if(olderItems_, [&](const auto& entry) { return entry.first && entry.first != selected; });
        }
        // The size has to be read before the next line moves the vector into the cache. The keys
        // come from the captured selection, so the result is filed under the source it was queried
        // for.
        olderItems_[selected] = olderItemsAvailable(feed.size(), limit);
        feedCache_[selected] = std::move(feed);
        feedLoad_ = Load::ready;
        changed_();
      });
  feedQuery_->start();
  changed_();
}

// None means either that the list has not been read yet or that the id is not in it. A caller that
// must tell these apart checks sources() first, as rebuild() does before it resets the selection.
std::optional<SubscribedChannel> FollowingWatches::sourceById(qint64 id) const {
  if (!knownSources_) return std::nullopt;
  for (const SubscribedChannel& source : *knownSources_) {
    if (source.id == id) return source;
  }
  return std::nullopt;
}

// A source without an entry in the counts has 0 unread items. The total comes from its own query
// and is not summed from the entries, so the two can differ briefly between results.
qint64 FollowingWatches::unreadCount(std::optional<qint64> selected) const {
  if (!selected) return totalUnread_;
  const auto found = unread_.find(*selected);
  return found == unread_.end() ? 0 : found->second;
}

// Null means no result has been stored for this selection yet, whereas a pointer to an empty
// vector means the feed was read and is empty. The pointer refers into the cache and must not be
// kept across a later result, which may replace or erase the entry.
const std::vector<SubscriptionDiscoveredItem>* FollowingWatches::feed(std::optional<qint64> selected) const {
  const auto found = feedCache_.find(selected);
  return found == feedCache_.end() ? nullptr : &found->second;
}

// An unknown selection answers false, so older items are not offered before the first result has
// shown that there may be some.
bool FollowingWatches::olderItems(std::optional<qint64> selected) const {
  const auto found = olderItems_.find(selected);
  return found != olderItems_.end() && found->second;
}

// ---- the toolbar ----

FollowingToolbar::FollowingToolbar(QWidget* parent, Actions actions) : actions_(std::move(actions)) {
  bar_ = new QWidget(parent);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(16, 10, 16, 10);
  follow_ = new QPushButton(bar_);
  follow_->setObjectName(QStringLiteral("explore_find_channels_action"));
  follow_->setProperty("kind", QStringLiteral("filled"));
  follow_->setIcon(followingIcon(FollowingGlyph::add, GlyphTone::onAction));
  follow_->setIconSize(QSize(18, 18));
  QObject::connect(follow_, &QPushButton::clicked, bar_, [this] {
    // Opening the follow dialog is optional for the host, while checkNow and schedule below are
    // called without a test and so must be set.
    if (actions_.follow) actions_.follow();
  });
  row->addWidget(follow_);
  row->addStretch(1);
  checkNow_ = new QToolButton(bar_);
  checkNow_->setObjectName(QStringLiteral("following-check-now"));
  checkNow_->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::onSurface));
  checkNow_->setIconSize(QSize(20, 20));
  checkNow_->setAutoRaise(false);
  checkNow_->setFixedSize(36, 36);
  checkRing_ = new controls::ProgressRing(controls::ProgressRing::Look{18, 2.0}, checkNow_);
  // The ring is a free child without a layout: 9 pixels on each side of an 18-pixel ring centre it
  // in the fixed 36-pixel button. Changing either size means changing this offset.
  checkRing_->move(9, 9);
  checkRing_->hide();
  QObject::connect(checkNow_, &QToolButton::clicked, bar_, [this] { actions_.checkNow(); });
  row->addWidget(checkNow_);
  schedulePicker_ = new QComboBox(bar_);
  schedulePicker_->setObjectName(QStringLiteral("following-schedule"));
  // activated is emitted only for a choice made by the user. currentIndexChanged would also fire
  // when retranslate() refills the picker and when show() sets the index, and would save a
  // schedule nobody picked.
  QObject::connect(schedulePicker_, &QComboBox::activated, bar_, [this](int index) {
    const QVariant value = schedulePicker_->itemData(index);
    if (!value.isValid()) return;
    actions_.schedule(static_cast<SubscriptionScanSchedule>(value.toInt()));
  });
  row->addWidget(schedulePicker_);
}

// Refilling the picker loses its current entry, so show() has to follow.
// FollowingWorkspace::retranslate() ensures that by ending with rebuild().
void FollowingToolbar::retranslate() {
  follow_->setText(L::followingWorkspaceFollowSource());
  checkNow_->setToolTip(L::followingWorkspaceCheckNow());
  checkNow_->setAccessibleName(L::followingWorkspaceCheckNow());
  schedulePicker_->clear();
  for (SubscriptionScanSchedule schedule : toolbarSchedules()) {
    schedulePicker_->addItem(scheduleLabel(schedule), static_cast<int>(schedule));
  }
}

void FollowingToolbar::show(bool checkingAll, SubscriptionScanSchedule schedule) {
  checkNow_->setEnabled(!checkingAll);
  // The icon is removed while checking because the ring is drawn over the same spot.
  checkNow_->setIcon(checkingAll ? QIcon() : followingIcon(FollowingGlyph::refresh, GlyphTone::onSurface));
  checkRing_->setVisible(checkingAll);
  // If the schedule is not among the entries offered, findData() gives -1 and the picker shows no
  // selection rather than a wrong one.
  schedulePicker_->setCurrentIndex(schedulePicker_->findData(static_cast<int>(schedule)));
}

// ---- the source pane ----

FollowingSourcePane::FollowingSourcePane(QWidget* pane, controls::DownloadRowImages* images, QObject* context,
                                         Actions actions)
    : actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(pane);
  header->setFixedHeight(58);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 8, 0);
  title_ = new QLabel(header);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  row->addWidget(title_, 1);
  allSources_ = new QPushButton(header);
  allSources_->setObjectName(QStringLiteral("following-all-sources"));
  allSources_->setFlat(true);
  allSources_->setCheckable(true);
  // A click on a checkable button flips its check mark by itself, even when all sources are
  // already selected. The mark becomes right again through show(), which sets it from the real
  // selection.
  QObject::connect(allSources_, &QPushButton::clicked, context, [this] { actions_.select(std::nullopt); });
  row->addWidget(allSources_);
  sortButton_ = new QToolButton(header);
  sortButton_->setObjectName(QStringLiteral("following-sort"));
  sortButton_->setIcon(followingIcon(FollowingGlyph::sort));
  sortButton_->setIconSize(QSize(20, 20));
  sortButton_->setAutoRaise(true);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  sortButton_->setMenu(new QMenu(sortButton_));
  // The menu is filled each time it is about to open, so its labels follow the language and its
  // check mark follows the current sort without either having to be pushed here. clear() deletes
  // the previous actions along with their connections.
  QObject::connect(sortButton_->menu(), &QMenu::aboutToShow, context, [this, context] {
    QMenu* menu = sortButton_->menu();
    menu->clear();
    for (ChannelSort sort : {ChannelSort::recentActivity, ChannelSort::name, ChannelSort::newestFollowed}) {
      QAction* action = menu->addAction(sortLabel(sort));
      action->setCheckable(true);
      action->setChecked(sort == actions_.sort());
      QObject::connect(action, &QAction::triggered, context, [this, sort] { actions_.setSort(sort); });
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
  QObject::connect(clearFilter_, &QAction::triggered, filter_, &QLineEdit::clear);
  // Filtering is applied by the workspace, which reads filterText() when it rebuilds this pane.
  // The clear action is shown only while there is text to clear.
  QObject::connect(filter_, &QLineEdit::textChanged, context, [this](const QString& text) {
    clearFilter_->setVisible(!text.isEmpty());
    actions_.filterChanged();
  });
  auto* filterBox = new QWidget(pane);
  auto* filterRow = new QHBoxLayout(filterBox);
  filterRow->setContentsMargins(12, 0, 12, 8);
  filterRow->addWidget(filter_);
  column->addWidget(filterBox);

  body_ = new QStackedWidget(pane);
  auto* list = new RowList(body_);
  list_ = list;
  list_->setObjectName(QStringLiteral("following-source-list"));
  list_->setFrameShape(QFrame::NoFrame);
  // All rows here have the same height, which lets the view measure one row instead of each of
  // them. A delegate that gave rows different heights would need this turned off.
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  model_ = new SourceListModel(list_);
  delegate_ = new SourceRowDelegate(list_);
  delegate_->setImages(images);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  // Pictures arrive after the rows were first painted, so the viewport is repainted to pick them
  // up from the cache. The viewport as context ends the connection when the list goes.
  QObject::connect(images, &controls::DownloadRowImages::imageReady, list_->viewport(),
                   [this] { list_->viewport()->update(); });
  // The same menu is reached in two ways: through the list for a right click or the menu key, and
  // through the delegate's menuRequested below. Both resolve the row to a source first and ignore
  // an invalid index.
  list->onMenu = [this](const QModelIndex& index, QPoint at) {
    if (auto source = sourceAt(index)) actions_.menu(*source, at);
  };
  list->onActivate = [this](const QModelIndex& index) {
    if (auto source = sourceAt(index)) actions_.select(source->id);
  };
  QObject::connect(delegate_, &SourceRowDelegate::menuRequested, context, [this](const QModelIndex& index, QPoint at) {
    if (auto source = sourceAt(index)) actions_.menu(*source, at);
  });
  QObject::connect(list_, &QListView::clicked, context, [this](const QModelIndex& index) {
    if (auto source = sourceAt(index)) actions_.select(source->id);
  });
  noMatch_ = centredText(body_);
  body_->addWidget(list_);
  body_->addWidget(noMatch_);
  column->addWidget(body_, 1);
}

// Returns a copy because the action that receives it may cause a rebuild, which replaces the
// model's sources. The index must come from this pane's model: its row is used without a bounds
// check.
std::optional<SubscribedChannel> FollowingSourcePane::sourceAt(const QModelIndex& index) const {
  if (!index.isValid()) return std::nullopt;
  return model_->sources()[static_cast<std::size_t>(index.row())];
}

QString FollowingSourcePane::filterText() const { return filter_->text(); }

void FollowingSourcePane::retranslate() {
  title_->setText(L::followingWorkspaceSources());
  allSources_->setText(L::followingWorkspaceAll());
  sortButton_->setToolTip(L::followingWorkspaceSortSources());
  sortButton_->setAccessibleName(L::followingWorkspaceSortSources());
  filter_->setPlaceholderText(L::followingWorkspaceFilterSources());
  filter_->setAccessibleName(L::followingWorkspaceFilterSources());
  clearFilter_->setText(L::followingWorkspaceClearFilter());
  clearFilter_->setToolTip(L::followingWorkspaceClearFilter());
  noMatch_->setText(L::followingWorkspaceNoSourcesMatch());
}

// Takes the sources already filtered and sorted. The check mark and the highlight of "All" are
// both derived from the selection, so they cannot drift apart after a click.
void FollowingSourcePane::show(std::vector<SubscribedChannel> shown, const UnreadCounts& unread,
                               std::optional<qint64> selected) {
  allSources_->setChecked(!selected);
  const QColor primary = primaryColour();
  QColor tint = primary;
  tint.setAlphaF(0.12);
  // The tint is written in the form with an alpha part, since a plain colour name would lose the
  // 12 percent opacity and paint a solid background. An empty style sheet returns the button to
  // its normal look when a source is selected.
  allSources_->setStyleSheet(selected ? QString()
                                      : QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 6px; "
                                                       "padding: 4px 10px; }")
                                            .arg(primary.name(), tint.name(QColor::HexArgb)));
  // Read before the vector is moved into the model on the next line.
  const bool none = shown.empty();
  model_->setSources(std::move(shown), unread, selected);
  // An empty list here means that the filter matches nothing. Having no followed sources at all is
  // handled one level up, where the workspace shows a different page.
  body_->setCurrentWidget(none ? static_cast<QWidget*>(noMatch_) : list_);
}

// ---- the feed pane ----

FollowingFeedPane::FollowingFeedPane(QWidget* pane, controls::DownloadRowImages* images, QObject* context,
                                     Actions actions)
    : actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Must come before the next line: buildHeader() creates title_, and its parent is the header
  // widget that is then added to the column.
  buildHeader(pane, context);
  column->addWidget(title_->parentWidget());

  body_ = new QStackedWidget(pane);
  listPage_ = new QWidget(body_);
  auto* listColumn = new QVBoxLayout(listPage_);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  progress_ = new QProgressBar(listPage_);
  progress_->setObjectName(QStringLiteral("following-feed-progress"));
  // A range from 0 to 0 turns the bar into a busy indicator without a percentage, as the length of
  // a load is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(2);
  listColumn->addWidget(progress_);
  // Creates list_ and delegate_, which the connection and the setImages() call below use, so it
  // cannot move further down.
  buildList(context);
  QObject::connect(images, &controls::DownloadRowImages::imageReady, list_->viewport(),
                   [this] { list_->viewport()->update(); });
  delegate_->setImages(images);
  listColumn->addWidget(list_, 1);
  // Progress circles drawn in the list turn while something is busy.
  busyTimer_ = new QTimer(context);
  // 40 ms gives about 25 repaints a second. The timer is started and stopped by show(), so an idle
  // feed is not repainted for nothing. The download button is included because its icon also turns
  // while items are admitted.
  busyTimer_->setInterval(40);
  QObject::connect(busyTimer_, &QTimer::timeout, context, [this] {
    list_->viewport()->update();
    downloadSelected_->update();
  });

  // One page serves both the first load and an empty result: show() displays either the ring or
  // the text, and adds the button for older uploads when more may exist.
  emptyPage_ = new QWidget(body_);
  auto* emptyColumn = new QVBoxLayout(emptyPage_);
  emptyColumn->addStretch(1);
  initialProgress_ = new controls::ProgressRing(controls::ProgressRing::Look{}, emptyPage_);
  initialProgress_->setObjectName(QStringLiteral("following-feed-initial-progress"));
  emptyColumn->addWidget(initialProgress_, 0, Qt::AlignCenter);
  emptyText_ = centredText(emptyPage_);
  emptyColumn->addWidget(emptyText_);
  searchOlder_ = new QPushButton(emptyPage_);
  searchOlder_->setFlat(true);
  searchOlder_->setIcon(followingIcon(FollowingGlyph::expand, GlyphTone::primary));
  QObject::connect(searchOlder_, &QPushButton::clicked, context, [this] { actions_.loadOlder(); });
  emptyColumn->addWidget(searchOlder_, 0, Qt::AlignCenter);
  emptyColumn->addStretch(1);
  retry_ = new QPushButton(body_);
  retry_->setFlat(true);
  retry_->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::primary));
  QObject::connect(retry_, &QPushButton::clicked, context, [this] { actions_.retry(); });
  failure_ = centred(body_, retry_);
  body_->addWidget(listPage_);
  body_->addWidget(emptyPage_);
  body_->addWidget(failure_);
  column->addWidget(body_, 1);
}

void FollowingFeedPane::buildHeader(QWidget* pane, QObject* context) {
  auto* header = new QWidget(pane);
  header->setFixedHeight(58);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 12, 0);
  title_ = new QLabel(header);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  row->addWidget(title_, 1);
  segments_ = new QButtonGroup(header);
  // In an exclusive group, checking one segment unchecks the other, which is why show() only ever
  // checks the right one.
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
  // clicked is emitted for the user's clicks but not for setChecked(), so show() can set the
  // segments without triggering another change of the filter.
  QObject::connect(segmentAll_, &QPushButton::clicked, context, [this] { actions_.setUnreadOnly(false); });
  QObject::connect(segmentNew_, &QPushButton::clicked, context, [this] { actions_.setUnreadOnly(true); });
  selectAll_ = new QCheckBox(header);
  selectAll_->setObjectName(QStringLiteral("following-select-all"));
  // Tristate is needed to show a partial selection, but it also makes a click step through the
  // three states. The state after a click is therefore not used: the workspace works out the new
  // selection and show() sets the box from it.
  selectAll_->setTristate(true);
  QObject::connect(selectAll_, &QCheckBox::clicked, context, [this] { actions_.clickSelectAll(); });
  row->addWidget(selectAll_);
  bulkMenu_ = new QToolButton(header);
  bulkMenu_->setObjectName(QStringLiteral("following-feed-actions"));
  bulkMenu_->setIcon(followingIcon(FollowingGlyph::more));
  bulkMenu_->setIconSize(QSize(20, 20));
  bulkMenu_->setAutoRaise(true);
  QObject::connect(bulkMenu_, &QToolButton::clicked, context, [this] { actions_.bulkMenu(); });
  row->addWidget(bulkMenu_);
  selectedCount_ = new QLabel(header);
  row->addWidget(selectedCount_);
  downloadSelected_ = new QPushButton(header);
  downloadSelected_->setObjectName(QStringLiteral("following-download-selected"));
  downloadSelected_->setProperty("kind", QStringLiteral("elevated"));
  downloadSelected_->setIconSize(QSize(14, 14));
  QObject::connect(downloadSelected_, &QPushButton::clicked, context, [this] { actions_.downloadSelected(); });
  row->addWidget(downloadSelected_);
}

void FollowingFeedPane::buildList(QObject* context) {
  auto* list = new RowList(listPage_);
  list_ = list;
  list_->setObjectName(QStringLiteral("following-feed-list"));
  list_->setFrameShape(QFrame::NoFrame);
  // The last row, which loads older items, is lower than the items.
  list_->setUniformItemSizes(false);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  model_ = new FeedModel(list_);
  delegate_ = new FeedRowDelegate(list_);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  // Keeps a double click or an edit key from opening a text editor on a row. Ticking a row reaches
  // the workspace through the model's checkToggled signal.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(model_, &FeedModel::checkToggled, context,
                   [this](qint64 id, bool checked) { actions_.toggleItem(id, checked); });
  list->onMenu = [this](const QModelIndex& index, QPoint at) {
    if (auto item = itemAt(index)) actions_.itemMenu(*item, at);
  };
  // Shared by Return on a row and by the delegate's download request, so both obey the same rule.
  // A row without an item is ignored.
  auto downloadOne = [this](const QModelIndex& index) {
    if (auto item = itemAt(index)) actions_.downloadOne(*item);
  };
  list->onActivate = [this, downloadOne](const QModelIndex& index) {
    // The last row has no item behind it, so it is recognised before the row is treated as a
    // download.
    if (model_->isOlderRow(index)) {
      olderRowActivated();
    } else {
      downloadOne(index);
    }
  };
  QObject::connect(delegate_, &FeedRowDelegate::olderRequested, context, [this] { olderRowActivated(); });
  QObject::connect(delegate_, &FeedRowDelegate::downloadRequested, context, downloadOne);
  QObject::connect(delegate_, &FeedRowDelegate::menuRequested, context, [this](const QModelIndex& index, QPoint at) {
    if (auto item = itemAt(index)) actions_.itemMenu(*item, at);
  });
}

// The model's pointer is turned into a copy, because the commands that receive the item trigger
// rebuilds that replace the model's contents.
std::optional<SubscriptionDiscoveredItem> FollowingFeedPane::itemAt(const QModelIndex& index) const {
  const SubscriptionDiscoveredItem* item = model_->itemAt(index);
  return item ? std::optional(*item) : std::nullopt;
}

// Only the ready state asks for more. While a load is running, pressing Return repeatedly on the
// row does not raise the limit again.
void FollowingFeedPane::olderRowActivated() {
  switch (model_->olderRow()) {
    case OlderRow::ready: actions_.loadOlder(); return;
    case OlderRow::loading:
    case OlderRow::none: return;
  }
}

// The bottom left corner of the button in screen coordinates, so the menu drops down below it.
QPoint FollowingFeedPane::bulkMenuPosition() const { return bulkMenu_->mapToGlobal(QPoint(0, bulkMenu_->height())); }

void FollowingFeedPane::retranslate() {
  retry_->setText(L::followingWorkspaceTryAgain());
  segmentAll_->setText(L::followingWorkspaceAll());
  bulkMenu_->setToolTip(L::followingWorkspaceFeedActions());
  bulkMenu_->setAccessibleName(L::followingWorkspaceFeedActions());
  downloadSelected_->setText(L::commonDownload());
  list_->setAccessibleName(L::followingWorkspaceNewUploads());
  searchOlder_->setText(L::followingWorkspaceSearchOlderUploads());
}

// Receives a complete snapshot by value and sets every changing part of the pane from it. The
// order below matters: the visible items are counted and examined first and are moved into the
// model only near the end.
void FollowingFeedPane::show(FollowingFeedShown shown) {
  title_->setText(shown.title);
  segmentNew_->setText(shown.unread < 1 ? L::followingWorkspaceFilterNew()
                                        : L::followingWorkspaceFilterNewCount(shown.unread));
  (shown.unreadOnly ? segmentNew_ : segmentAll_)->setChecked(true);

  std::vector<SubscriptionDiscoveredItem>& visible = shown.visible;
  // Counts ticks among the visible items only, since the selection may hold ids hidden by the
  // search or the unread filter. With 1, 2 and 3 ticked and 2, 3 and 4 visible, the header shows
  // 2, which is also what a download would take.
  int chosen = 0;
  for (const SubscriptionDiscoveredItem& item : visible) chosen += shown.selected.contains(item.id) ? 1 : 0;
  const SelectAllState all = selectAllState(visible, shown.selected);
  selectAll_->setCheckState(all == SelectAllState::ticked  ? Qt::Checked
                            : all == SelectAllState::mixed ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
  selectAll_->setEnabled(!visible.empty() && !shown.admitting);
  // The menu for the whole feed and the controls for ticked items take turns: exactly one of the
  // two groups is visible.
  bulkMenu_->setVisible(chosen == 0);
  selectedCount_->setVisible(chosen > 0);
  downloadSelected_->setVisible(chosen > 0);
  selectedCount_->setText(L::librarySelectedPlain(chosen));
  downloadSelected_->setEnabled(!shown.admitting);
  downloadSelected_->setIcon(
      followingIcon(shown.admitting ? FollowingGlyph::busy : FollowingGlyph::download, GlyphTone::primary));

  OlderRow olderRow = OlderRow::none;
  // Failure comes first and hides even cached items. Otherwise any visible items keep the list
  // page, also during a load, and only an empty result falls through to the empty page.
  if (shown.failed) {
    body_->setCurrentWidget(failure_);
  } else if (!visible.empty()) {
    body_->setCurrentWidget(listPage_);
    progress_->setVisible(shown.loading);
    // The extra row exists only when older items may be available. It shows as loading during any
    // load of this feed and can be activated otherwise.
    olderRow = !shown.older ? OlderRow::none : shown.loading ? OlderRow::loading : OlderRow::ready;
  } else {
    body_->setCurrentWidget(emptyPage_);
    initialProgress_->setVisible(shown.loading);
    emptyText_->setVisible(!shown.loading);
    searchOlder_->setVisible(!shown.loading && shown.older);
    // With a search active, an empty page means that nothing matched, which is worded differently
    // from a feed without uploads.
    emptyText_->setText(shown.searching ? L::youtubeSearchNoVideos() : L::followingWorkspaceNoUploads());
  }
  // Collected before visible is moved away below. Besides this workspace's own admissions, an item
  // can be stored as admitting by other work, and its row then needs the animation too.
  bool busyRows = olderRow == OlderRow::loading || shown.admitting;
  for (const SubscriptionDiscoveredItem& item : visible) {
    busyRows = busyRows || item.admissionState == SubscriptionAdmissionState::admitting;
  }
  model_->setItems(std::move(visible), shown.selected, shown.admitting);
  model_->setOlderRow(olderRow);
  // Calling start() on a running timer would restart its interval, and frequent rebuilds could
  // then keep delaying the next repaint.
  if (busyRows && !busyTimer_->isActive()) busyTimer_->start();
  if (!busyRows) busyTimer_->stop();
}

// ---- the workspace ----

FollowingWorkspace::FollowingWorkspace(FollowingWorkspaceDependencies dependencies, FollowingWorkspaceInputs inputs,
                                       QWidget* parent)
    : QWidget(parent),
      deps_(std::move(dependencies)),
      inputs_(std::move(inputs)),
      watches_(std::make_unique<FollowingWatches>(deps_.notifier, this, [this] { rebuild(); })),
      sourceCommands_(std::make_unique<FollowingSourceCommands>(*this)),
      feedCommands_(std::make_unique<FollowingFeedCommands>(*this)) {
  setObjectName(QStringLiteral("following-workspace"));
  // One bounded picture cache for both lists; rows repaint as their pictures arrive.
  images_ = new controls::DownloadRowImages(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The toolbar knows nothing of the workspace and only calls these actions. checkNow and
  // setSchedule are coroutines, so they are started detached; following a source is left to the
  // host.
  toolbar_ = std::make_unique<FollowingToolbar>(
      this, FollowingToolbar::Actions{
                .follow =
                    [this] {
                      if (inputs_.onFindSource) inputs_.onFindSource();
                    },
                .checkNow = [this] { runFollowingTask(checkNow()); },
                .schedule = [this](SubscriptionScanSchedule schedule) { runFollowingTask(setSchedule(schedule)); }});
  outer->addWidget(toolbar_->widget());
  outer->addWidget(divider(this, Qt::Horizontal));
  buildBody();
  outer->addWidget(pages_.stack, 1);
  // The retry page belongs to the list of sources, so only that watch is started anew. A failed
  // feed has its own retry button in the feed pane.
  connect(pages_.retry, &QPushButton::clicked, this, [this] { watches_->watchSources(); });

  // The selection object is optional. One signal covers both the selected source and the feed
  // limit, and either change needs a new feed query.
  if (deps_.selection) {
    connect(deps_.selection, &FollowingSelection::changed, this, [this] { watchFeed(); });
  }
  // Everything rebuild() touches has been created by now: retranslate() ends in a rebuild, and
  // starting the watches causes more of them. Starting a watch before buildBody() would reach
  // panes that do not exist yet.
  retranslate();
  watches_->watchSources();
  watches_->watchCounts();
  watchFeed();
  // The stored schedule replaces the first guess once read.
  runFollowingTask([](QPointer<FollowingWorkspace> self,
                      std::shared_ptr<ChannelSubscriptionNotifier> notifier) -> QCoro::Task<void> {
    // The coroutine takes the workspace and the notifier as parameters rather than captures.
    // Parameters are kept in the coroutine's frame, whereas captures would vanish with the
    // temporary lambda at the first suspension.
    const SubscriptionScanSchedule stored = co_await notifier->local()->getScanSchedule();
    if (!self) co_return;
    self->view_.schedule = stored;
    self->rebuild();
  }(this, deps_.notifier));
}

FollowingWorkspace::~FollowingWorkspace() = default;

// Creates the four pages of the body and both panes. The panes are plain objects held by this
// workspace, while their widgets belong to the Qt parents given here.
void FollowingWorkspace::buildBody() {
  pages_.stack = new QStackedWidget(this);
  auto* ring = new controls::ProgressRing(controls::ProgressRing::Look{}, pages_.stack);
  pages_.loading = centred(pages_.stack, ring);
  pages_.retry = new QPushButton(pages_.stack);
  pages_.retry->setFlat(true);
  pages_.retry->setIcon(followingIcon(FollowingGlyph::refresh, GlyphTone::primary));
  pages_.failure = centred(pages_.stack, pages_.retry);
  pages_.noSources = centredText(pages_.stack);
  pages_.noSources->setObjectName(QStringLiteral("following-no-sources"));
  pages_.panes = new QWidget(pages_.stack);
  auto* panesLayout = new QHBoxLayout(pages_.panes);
  panesLayout->setContentsMargins(0, 0, 0, 0);
  panesLayout->setSpacing(0);
  pages_.sourcePane = new QWidget(pages_.panes);
  // The sort order is fetched through a callback because the workspace owns it and the menu asks
  // for it on opening. Changing the filter text rebuilds only the source list, as the feed does
  // not depend on it.
  sources_ = std::make_unique<FollowingSourcePane>(
      pages_.sourcePane, images_, this,
      FollowingSourcePane::Actions{
          .select = [this](std::optional<qint64> id) { selectSource(id); },
          .sort = [this] { return view_.sort; },
          .setSort = [this](ChannelSort sort) { setSort(sort); },
          .menu = [this](const SubscribedChannel& source, QPoint at) { sourceCommands_->showSourceMenu(source, at); },
          .filterChanged = [this] { rebuildSources(); }});
  auto* feedPane = new QWidget(pages_.panes);
  feed_ = std::make_unique<FollowingFeedPane>(
      feedPane, images_, this,
      FollowingFeedPane::Actions{.setUnreadOnly = [this](bool unreadOnly) { setUnreadOnly(unreadOnly); },
                                 .clickSelectAll = [this] { clickSelectAll(); },
                                 .bulkMenu = [this] { feedCommands_->showBulkMenu(); },
                                 .downloadSelected = [this] { runFollowingTask(feedCommands_->downloadSelected()); },
                                 .toggleItem = [this](qint64 id, bool checked) { toggleItem(id, checked); },
                                 .itemMenu = [this](const SubscriptionDiscoveredItem& item,
                                                    QPoint at) { feedCommands_->showItemMenu(item, at); },
                                 .downloadOne =
                                     [this](const SubscriptionDiscoveredItem& item) {
                                       // The row's button and the Return key both end here, so the
                                       // test is repeated at this point: nothing starts during
                                       // another admission or for an item that is no longer open
                                       // to one.
                                       if (view_.admitting || !admissionOpen(item)) return;
                                       runFollowingTask(feedCommands_->admitItems({item}));
                                     },
                                 .loadOlder = [this] { loadOlder(); },
                                 .retry = [this] { watchFeed(); }});
  panesLayout->addWidget(pages_.sourcePane);
  panesLayout->addWidget(divider(pages_.panes, Qt::Vertical));
  panesLayout->addWidget(feedPane, 1);
  // The cast gives all entries the type QWidget*, which the loop's initializer list needs to
  // deduce one element type. The order of the pages does not matter, since they are switched by
  // pointer and not by index.
  for (QWidget* page : {pages_.loading, pages_.failure, static_cast<QWidget*>(pages_.noSources), pages_.panes}) {
    pages_.stack->addWidget(page);
  }
}

// Without a selection object the workspace behaves as if all sources were selected, and
// feedLimit() then stays at the default of 50.
std::optional<qint64> FollowingWorkspace::selection() const {
  return deps_.selection ? deps_.selection->value() : std::nullopt;
}

int FollowingWorkspace::feedLimit() const {
  return deps_.selection ? deps_.selection->feedLimit() : FollowingSelection::kDefaultFeedLimit;
}

void FollowingWorkspace::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The selected "All" takes the theme's primary colour.
  if (event->type() == QEvent::PaletteChange && sources_) rebuildSources();
  QWidget::changeEvent(event);
}

void FollowingWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The source pane has a fixed width and the feed takes the rest. At 1120 pixels and above it is
  // 340 wide, at 1119 it is 300.
  pages_.sourcePane->setFixedWidth(width() >= 1120 ? 340 : 300);
}

// Fixed texts are set first. The closing rebuild() then supplies what depends on data, such as
// titles and counts, and restores the schedule picker's entry after it was refilled.
void FollowingWorkspace::retranslate() {
  toolbar_->retranslate();
  pages_.retry->setText(L::followingWorkspaceTryAgain());
  pages_.noSources->setText(L::followingWorkspaceNoFollowedSources());
  sources_->retranslate();
  feed_->retranslate();
  rebuild();
}

void FollowingWorkspace::watchFeed() { watches_->watchFeed(selection(), feedLimit()); }

// Applies the unread filter and the search to the cached feed of the current selection. It is
// computed afresh on each call, so the display, the select-all box and the commands work from the
// same rule. An unread feed gives an empty list.
std::vector<SubscriptionDiscoveredItem> FollowingWorkspace::visibleFeedItems() const {
  const std::vector<SubscriptionDiscoveredItem>* feed = watches_->feed(selection());
  if (!feed) return {};
  return visibleItems(*feed, selection(), view_.unreadOnly, view_.searchQuery);
}

// Empty until the sources have been read; rebuild() shows the loading page in that case, so the
// pane's message about no match is not seen.
std::vector<SubscribedChannel> FollowingWorkspace::shownSources() const {
  if (!watches_->sources()) return {};
  return visibleSources(*watches_->sources(), sources_->filterText(), view_.sort, watches_->unread());
}

bool FollowingWorkspace::olderItems() const { return watches_->olderItems(selection()); }

// ---- rebuilding ----

void FollowingWorkspace::rebuild() {
  toolbar_->show(view_.checkingAll, view_.schedule);

  const std::optional<qint64> selected = selection();
  const std::optional<std::vector<SubscribedChannel>>& known = watches_->sources();
  // Only a list that has been read can prove the selected source gone, for instance after it was
  // unfollowed. While the list is still unknown, the stored selection is left alone.
  if (selected && known && !watches_->sourceById(*selected)) {
    QPointer<FollowingWorkspace> self(this);
    // Changing the selection emits a signal that restarts the feed watch and rebuilds again, so it
    // is put off until this rebuild has finished. By then the user may have selected something
    // else, or an earlier shot may have done the work, which is why the selection is compared once
    // more.
    QTimer::singleShot(0, this, [self, selected] {
      if (!self || self->selection() != selected || !self->deps_.selection) return;
      self->deps_.selection->select(std::nullopt, FollowingSelection::kDefaultFeedLimit);
    });
  }
  // Checked before the known sources, because these survive a failed reload and would otherwise
  // hide the failure.
  if (watches_->sourcesLoad() == FollowingWatches::Load::failed) {
    pages_.stack->setCurrentWidget(pages_.failure);
  } else if (!known) {
    pages_.stack->setCurrentWidget(pages_.loading);
  } else if (known->empty()) {
    pages_.stack->setCurrentWidget(pages_.noSources);
  } else {
    pages_.stack->setCurrentWidget(pages_.panes);
  }
  rebuildSources();
  rebuildFeed();
  // Emitted last, when the toolbar and both panes already show the new values. Changes that call
  // rebuildSources() alone do not emit it.
  Q_EMIT rebuilt();
}

void FollowingWorkspace::rebuildSources() { sources_->show(shownSources(), watches_->unread(), selection()); }

// The title falls back to the general one both for all sources and while the selected source is
// not in the known list. The visible items and the ticks are passed as copies, so the pane can
// consume them.
void FollowingWorkspace::rebuildFeed() {
  const std::optional<qint64> selected = selection();
  const std::optional<SubscribedChannel> source = selected ? watches_->sourceById(*selected) : std::nullopt;
  feed_->show(FollowingFeedShown{.title = source ? source->channelName : L::followingWorkspaceNewUploads(),
                                 .unread = watches_->unreadCount(selected),
                                 .unreadOnly = view_.unreadOnly,
                                 .visible = visibleFeedItems(),
                                 .selected = view_.selectedItems,
                                 .admitting = view_.admitting,
                                 .loading = watches_->feedLoad() == FollowingWatches::Load::loading,
                                 .failed = watches_->feedLoad() == FollowingWatches::Load::failed,
                                 .older = olderItems(),
                                 .searching = !view_.searchQuery.trimmed().isEmpty()});
}

// ---- operations ----

void FollowingWorkspace::setSearchQuery(const QString& query) {
  // Clearing an empty field or setting the same text again ends here without a rebuild.
  if (query == view_.searchQuery) return;
  view_.searchQuery = query;
  rebuild();
}

void FollowingWorkspace::selectSource(std::optional<qint64> id) {
  // Clearing the host's field comes back through setSearchQuery() and may rebuild once before the
  // lines below run. The text must go, or it would keep filtering the feed of the newly selected
  // source.
  if (inputs_.onClearSearch) inputs_.onClearSearch();
  view_.unreadOnly = false;
  // Ticks belong to the feed they were made in; kept across a switch, they would come back when
  // the old feed is shown again.
  view_.selectedItems.clear();
  if (deps_.selection) deps_.selection->select(id, FollowingSelection::kDefaultFeedLimit);
  // Needed even though a changed selection already causes a rebuild: selecting the current source
  // emits nothing, yet the unread filter, the ticks and the check mark on "All" still have to be
  // brought up to date.
  rebuild();
}

void FollowingWorkspace::setSort(ChannelSort sort) {
  view_.sort = sort;
  rebuild();
}

void FollowingWorkspace::setUnreadOnly(bool unreadOnly) {
  view_.unreadOnly = unreadOnly;
  rebuild();
}

void FollowingWorkspace::toggleItem(qint64 itemId, bool checked) {
  if (checked) {
    view_.selectedItems.insert(itemId);
  } else {
    // Ids are removed only by an explicit action, so an item hidden by a filter keeps its tick and
    // shows it again when the filter is lifted.
    view_.selectedItems.remove(itemId);
  }
  rebuild();
}

void FollowingWorkspace::clickSelectAll() {
  const std::vector<SubscriptionDiscoveredItem> visible = visibleFeedItems();
  // The new ticks are worked out from the visible items and the current ticks, not from the state
  // the checkbox took on by being clicked.
  view_.selectedItems = applySelectAll(selectAllState(visible, view_.selectedItems), visible, view_.selectedItems);
  rebuild();
}

void FollowingWorkspace::loadOlder() {
  // Raises the limit and lets the change signal start a new query for the whole longer feed;
  // nothing is appended to the old one. setFeedLimit() clamps to 500, and once that is reached the
  // value no longer changes, so no reload follows.
  if (deps_.selection) deps_.selection->setFeedLimit(nextFeedLimit(feedLimit()));
}

QCoro::Task<void> FollowingWorkspace::checkNow() {
  // A single flag covers the whole workspace, so a second check cannot start while one is running.
  // It is set before the rebuild that disables the button.
  if (view_.checkingAll) co_return;
  QPointer<FollowingWorkspace> self(this);
  view_.checkingAll = true;
  rebuild();
  bool failed = false;
  try {
    co_await deps_.notifier->checkAllForNewVideos();
  } catch (...) {
    // The failure is only noted here, because the workspace may be gone by now and must be checked
    // before a message can be shown on it.
    failed = true;
  }
  if (!self) co_return;
  if (failed) controls::AppSnackBar::error(this, L::followingWorkspaceCheckAllFailed());
  view_.checkingAll = false;
  rebuild();
}

QCoro::Task<void> FollowingWorkspace::setSchedule(SubscriptionScanSchedule schedule) {
  QPointer<FollowingWorkspace> self(this);
  const SubscriptionScanSchedule before = view_.schedule;
  // The picker shows the new choice at once, before it is stored. If storing fails, the earlier
  // value is put back together with a message; on success there is nothing left to do.
  view_.schedule = schedule;
  rebuild();
  bool failed = false;
  try {
    co_await deps_.notifier->local()->setScanSchedule(schedule);
  } catch (...) {
    failed = true;
  }
  if (!self || !failed) co_return;
  view_.schedule = before;
  rebuild();
  controls::AppSnackBar::error(this, L::followingWorkspaceScanFrequencyUpdateFailed());
}

// ---- the feed's commands ----

QCoro::Task<void> FollowingFeedCommands::admitItems(std::vector<SubscriptionDiscoveredItem> items) {
  FollowingWorkspace& w = workspace_;
  // One batch at a time for the workspace: a second request during an admission is dropped, not
  // queued.
  if (w.view_.admitting || items.empty()) co_return;
  QPointer<FollowingWorkspace> self(&w);
  // These copies keep the notifier and the callback usable if the workspace is destroyed during an
  // await. The reference w must not be used after an await until self has been checked.
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  ChannelSubscriptionNotifier::Admit admit = w.inputs_.onAdmitDownload;
  w.view_.admitting = true;
  w.rebuild();
  std::vector<qint64> admitted;
  for (const SubscriptionDiscoveredItem& item : items) {
    // Items are admitted one after another. If the workspace goes away, the remaining ones are
    // skipped, but those already admitted are still marked as seen below.
    if (!self) break;
    if (co_await notifier->admitDiscoveredItem(item, admit)) admitted.push_back(item.id);
  }
  // The exception is held back so that the busy flag and the ticks are put right first. Thrown
  // directly, it would leave the feed's download controls disabled.
  std::exception_ptr markFailure;
  try {
    co_await notifier->markItemsSeen(admitted);
  } catch (...) {
    markFailure = std::current_exception();
  }
  if (!self) co_return;
  w.view_.admitting = false;
  // Only admitted items lose their tick. Of five items with three admitted, the other two stay
  // ticked and can be tried again with the same button.
  for (qint64 id : admitted) w.view_.selectedItems.remove(id);
  w.rebuild();
  if (markFailure) std::rethrow_exception(markFailure);
  // Receives the whole batch and the number admitted, and gives a text only when there is a
  // failure to report.
  if (const std::optional<QString> text = admissionFailureText(items, static_cast<int>(admitted.size()))) {
    controls::AppSnackBar::error(&w, *text);
  }
}

QCoro::Task<void> FollowingFeedCommands::downloadSelected() {
  std::vector<SubscriptionDiscoveredItem> chosen;
  // Ticks are matched against what is visible, so an item hidden by the search is not downloaded
  // unnoticed. With nothing left, admitItems() returns at once.
  for (const SubscriptionDiscoveredItem& item : workspace_.visibleFeedItems()) {
    if (workspace_.view_.selectedItems.contains(item.id)) chosen.push_back(item);
  }
  co_await admitItems(std::move(chosen));
}

QCoro::Task<void> FollowingFeedCommands::markAllSeen() {
  FollowingWorkspace& w = workspace_;
  QPointer<FollowingWorkspace> self(&w);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  // Without a search, the command goes by source and needs no list of items. A search narrows what
  // the user sees, so then only the visible unread items are marked by id; marking the whole
  // source would include items that did not match.
  if (w.view_.searchQuery.trimmed().isEmpty()) {
    bool ok = false;
    try {
      ok = co_await notifier->markAllSeen(w.selection());
    } catch (...) {
      ok = false;
    }
    // An answer of false and an exception are treated alike, and the message is left out if the
    // workspace is gone.
    if (self && !ok) controls::AppSnackBar::error(&w, L::errorUnexpected());
    co_return;
  }
  std::vector<qint64> ids;
  for (const SubscriptionDiscoveredItem& item : w.visibleFeedItems()) {
    if (item.readState == SubscriptionReadState::unread) ids.push_back(item.id);
  }
  co_await notifier->markItemsSeen(std::move(ids));
}

QCoro::Task<void> FollowingFeedCommands::confirmDownloadUnread() {
  FollowingWorkspace& w = workspace_;
  // The candidates are fixed before the question is asked. The count in the text therefore matches
  // what is admitted, even if the feed changes while the dialog is open.
  std::vector<SubscriptionDiscoveredItem> candidates = unreadCandidates(w.visibleFeedItems());
  if (candidates.empty()) co_return;
  QPointer<FollowingWorkspace> self(&w);
  const auto count = static_cast<qint64>(candidates.size());
  QPointer<QDialog> dialog = question(
      &w, QStringLiteral("following-download-unread"), [] { return L::followingWorkspaceDownloadUnreadTitle(); },
      [count] { return L::followingWorkspaceDownloadUnreadBody(count); }, [] { return L::commonDownload(); },
      FollowingGlyph::download);
  const int answer = co_await showModal(dialog);
  if (!self || answer != QDialog::Accepted) co_return;
  co_await admitItems(std::move(candidates));
}

QCoro::Task<void> FollowingFeedCommands::showDownloadRecent() {
  FollowingWorkspace& w = workspace_;
  QPointer<FollowingWorkspace> self(&w);
  const std::vector<SubscriptionDiscoveredItem> visible = w.visibleFeedItems();
  auto* dialog = new QDialog(&w);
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
  // The entries carry their span in seconds as data and get their text later from the
  // retranslation, so the choice does not depend on the wording.
  for (std::chrono::seconds span : recentWindows()) window->addItem(QString(), static_cast<qlonglong>(span.count()));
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
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Shared between the dialog's handlers and this coroutine, which reads the list after the dialog
  // has been scheduled for deletion.
  auto candidates = std::make_shared<std::vector<SubscriptionDiscoveredItem>>();
  // Works on the items that were visible when the dialog opened, but takes the current time anew
  // on each run. A result without candidates disables the button, so an empty batch cannot be
  // confirmed.
  auto recompute = [&w, window, body, go, visible, candidates] {
    *candidates =
        recentCandidates(visible, std::chrono::seconds(window->currentData().toLongLong()), followingNow(w.deps_));
    body->setText(candidates->empty()
                      ? L::followingWorkspaceNoRecentUploads()
                      : L::followingWorkspaceRecentUploadsBody(static_cast<qint64>(candidates->size())));
    go->setEnabled(!candidates->empty());
  };
  // Connected after the entries were added, because adding the first one already changes the
  // current index. The first computation comes from the retranslation below.
  QObject::connect(window, &QComboBox::currentIndexChanged, dialog, recompute);
  l10n::retranslateOn(dialog, [dialog, heading, windowLabel, window, cancel, go, recompute] {
    dialog->setWindowTitle(L::followingWorkspaceDownloadRecentTitle());
    heading->setText(L::followingWorkspaceDownloadRecentTitle());
    windowLabel->setText(L::followingWorkspacePublished());
    const std::vector<std::chrono::seconds>& windows = recentWindows();
    // The entries were added in the order of recentWindows(), so the same index fits both.
    // Rewording them in place keeps the user's choice, which clearing and refilling would lose.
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

void FollowingFeedCommands::showItemMenu(const SubscriptionDiscoveredItem& item, QPoint globalPos) {
  FollowingWorkspace* w = &workspace_;
  auto* menu = new QMenu(w);
  menu->setObjectName(QStringLiteral("following-item-menu"));
  // popup() returns immediately, so the menu has to outlive this function and deletes itself on
  // closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(L::followingWorkspaceCopyLink());
  // The link is captured by value, since the item reference need not be valid when the action is
  // triggered later.
  QObject::connect(copy, &QAction::triggered, w, [w, url = item.sourceUrl] {
    // A missing copy function counts as a failed copy, so the user gets an answer in either case.
    const bool copied = w->deps_.copyText && w->deps_.copyText(url);
    if (copied) {
      controls::AppSnackBar::success(w, L::browserMenuLinkCopied());
    } else {
      controls::AppSnackBar::error(w, L::homeClipboardUnavailable());
    }
  });
  menu->popup(globalPos);
}

void FollowingFeedCommands::showBulkMenu() {
  FollowingWorkspace* w = &workspace_;
  const std::vector<SubscriptionDiscoveredItem> visible = w->visibleFeedItems();
  // The context is taken when the menu opens: whether an admission is running, whether a search is
  // active, and the unread count of the current selection. bulkActionEnabled() decides from it
  // which entries can be used.
  const BulkContext context{w->view_.admitting, !w->view_.searchQuery.trimmed().isEmpty(),
                            w->watches_->unreadCount(w->selection())};
  auto* menu = new QMenu(w);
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
    // The commands evaluate the feed again when they start, so an entry acts on the items visible
    // at the click and not on the list used to enable it.
    QObject::connect(item, &QAction::triggered, w, [this, action] {
      switch (action) {
        case FeedBulkAction::downloadUnread: runFollowingTask(confirmDownloadUnread()); return;
        case FeedBulkAction::downloadRecent: runFollowingTask(showDownloadRecent()); return;
        case FeedBulkAction::markSeen: runFollowingTask(markAllSeen()); return;
      }
    });
  }
  menu->popup(w->feed_->bulkMenuPosition());
}

// ---- a source's commands ----

QCoro::Task<void> FollowingSourceCommands::showWatchSettings(SubscribedChannel source) {
  FollowingWorkspace& w = workspace_;
  QPointer<FollowingWorkspace> self(&w);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  // Each of these inputs is optional: a missing preset, path or auto-start function is replaced by
  // a default state, an empty path or false.
  WatchSettingsForm form(source, w.deps_.activePreset ? w.deps_.activePreset() : settings::ActivePresetState{},
                         w.deps_.downloadPath ? w.deps_.downloadPath() : QString(), followingNow(w.deps_));
  QPointer<WatchSettingsDialog> dialog = new WatchSettingsDialog(
      source, std::move(form), w.deps_.autoStartDownloads && w.deps_.autoStartDownloads(), w.deps_.brand, &w);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog is a child of the workspace and may have been destroyed with it, so it is tested
  // before its result is read. The result is copied out before the deletion is scheduled.
  if (!dialog) co_return;
  const std::optional<WatchSettingsChoice> choice = dialog->result();
  dialog->deleteLater();
  // No choice means the dialog was dismissed, and nothing is stored.
  if (!self || !choice) co_return;
  bool ok = false;
  try {
    ok = co_await notifier->setWatchConfiguration(source.channelId, choice->configuration, choice->lookbackHours,
                                                  choice->mode);
  } catch (...) {
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(&w, L::followingWorkspaceSaveWatchSettingsFailed());
}

QCoro::Task<void> FollowingSourceCommands::togglePaused(SubscribedChannel source) {
  FollowingWorkspace& w = workspace_;
  QPointer<FollowingWorkspace> self(&w);
  bool ok = false;
  try {
    // The new state is the opposite of the one in the copy taken when the menu opened, which is
    // also what the menu entry's wording was based on.
    ok = co_await w.deps_.notifier->setPaused(source.channelId, !source.isPaused);
  } catch (...) {
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(&w, L::followingWorkspaceSaveWatchSettingsFailed());
}

QCoro::Task<void> FollowingSourceCommands::confirmUnfollow(SubscribedChannel source) {
  FollowingWorkspace& w = workspace_;
  QPointer<FollowingWorkspace> self(&w);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  // Kept apart from the source so that the question's text can be built again after a language
  // change while the dialog is open.
  const QString name = source.channelName;
  QPointer<QDialog> dialog = question(
      &w, QStringLiteral("following-unfollow"), [] { return L::followingWorkspaceUnfollowTitle(); },
      [name] { return L::followingWorkspaceUnfollowBody(name); }, [] { return L::followingWorkspaceUnfollow(); });
  const int answer = co_await showModal(dialog);
  if (!self || answer != QDialog::Accepted) co_return;
  bool ok = false;
  try {
    ok = co_await notifier->unsubscribe(source.channelId);
  } catch (...) {
    // A thrown error and a refusal lead to the same message. On success none is shown here.
    ok = false;
  }
  if (self && !ok) controls::AppSnackBar::error(&w, L::followingWorkspaceUnfollowFailed());
}

QCoro::Task<void> FollowingSourceCommands::retrySource(SubscribedChannel source) {
  FollowingWorkspace& w = workspace_;
  // Tracked per channel id, so different sources can be checked at the same time while a second
  // check of the same one is ignored. The source menu reads the same set to disable its entry.
  if (w.view_.retrying.contains(source.channelId)) co_return;
  QPointer<FollowingWorkspace> self(&w);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  w.view_.retrying.insert(source.channelId);
  w.rebuild();
  bool ok = true;
  try {
    co_await notifier->checkSourceNow(source.channelId);
  } catch (...) {
    ok = false;
  }
  // The set belongs to the workspace, so there is nothing to clear once that is gone.
  if (!self) co_return;
  if (ok) {
    controls::AppSnackBar::success(&w, L::followingWorkspaceSourceChecked());
  } else {
    controls::AppSnackBar::error(&w, L::followingWorkspaceCheckSourceFailed());
  }
  w.view_.retrying.remove(source.channelId);
  w.rebuild();
}

QCoro::Task<void> FollowingSourceCommands::reconnectSource(SubscribedChannel source) {
  FollowingWorkspace& w = workspace_;
  // Sign-in starts only if the source needs it, no reconnect is running for it and the host
  // supplied a way to sign in. Otherwise the call ends without a message.
  if (!needsInstagramSignIn(source) || w.view_.reconnecting.contains(source.channelId) || !w.deps_.signInInstagram) {
    co_return;
  }
  QPointer<FollowingWorkspace> self(&w);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = w.deps_.notifier;
  w.view_.reconnecting.insert(source.channelId);
  w.rebuild();
  bool signedIn = false;
  try {
    signedIn = co_await w.deps_.signInInstagram(&w);
  } catch (...) {
    signedIn = false;
  }
  if (!self) co_return;
  // A cancelled sign-in and a failed one both end here quietly. The entry is removed from the set
  // so that the source can be reconnected again.
  if (!signedIn) {
    w.view_.reconnecting.remove(source.channelId);
    w.rebuild();
    co_return;
  }
  // Must come before the check, which would otherwise read cookies exported before the sign-in.
  notifier->refreshCookies(source.webpageUrl);
  // Three outcomes are told apart: none if the check threw, 0 if it worked without finding
  // anything, and a positive number such as 3, which is named in the message.
  std::optional<int> found;
  try {
    found = co_await notifier->checkSourceNow(source.channelId);
  } catch (...) {
    found.reset();
  }
  if (!self) co_return;
  if (!found) {
    controls::AppSnackBar::error(&w, L::followingWorkspaceReconnectInstagramFailed());
  } else if (*found == 0) {
    controls::AppSnackBar::success(&w, L::followingWorkspaceInstagramReconnected());
  } else {
    controls::AppSnackBar::success(&w, L::followingWorkspaceInstagramReconnectedNew(*found));
  }
  w.view_.reconnecting.remove(source.channelId);
  w.rebuild();
}

void FollowingSourceCommands::runSourceAction(ChannelAction action, const SubscribedChannel& source) {
  // Each command takes its source by value, so the copy lives in the coroutine's frame and the
  // caller's reference may end when this returns.
  switch (action) {
    case ChannelAction::open:
      if (workspace_.inputs_.onOpenSource) workspace_.inputs_.onOpenSource(source.webpageUrl);
      return;
    case ChannelAction::reconnect: runFollowingTask(reconnectSource(source)); return;
    case ChannelAction::retry: runFollowingTask(retrySource(source)); return;
    case ChannelAction::pause: runFollowingTask(togglePaused(source)); return;
    case ChannelAction::watchSettings: runFollowingTask(showWatchSettings(source)); return;
    case ChannelAction::unfollow: runFollowingTask(confirmUnfollow(source)); return;
  }
}

void FollowingSourceCommands::showSourceMenu(const SubscribedChannel& source, QPoint globalPos) {
  FollowingWorkspace* w = &workspace_;
  auto* menu = new QMenu(w);
  menu->setObjectName(QStringLiteral("following-source-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Which entries appear, and in what order, is decided by sourceActions(); this loop only words
  // them and sets their state.
  for (ChannelAction action : sourceActions(source)) {
    QString text;
    bool enabled = true;
    std::optional<FollowingGlyph> glyph;
    switch (action) {
      case ChannelAction::open: text = L::followingWorkspaceOpenChannel(); break;
      case ChannelAction::reconnect:
        text = L::followingWorkspaceReconnectInstagram();
        // While a reconnect is running, the entry stays in the menu but is disabled and shows the
        // busy glyph. The retry entry below does the same with its own set. The state is that of
        // the moment the menu opened.
        enabled = !w->view_.reconnecting.contains(source.channelId);
        glyph = enabled ? FollowingGlyph::lockOpen : FollowingGlyph::busy;
        break;
      case ChannelAction::retry:
        text = L::followingWorkspaceRetryCheck();
        enabled = !w->view_.retrying.contains(source.channelId);
        glyph = enabled ? FollowingGlyph::refresh : FollowingGlyph::busy;
        break;
      case ChannelAction::pause:
        text = source.isPaused ? L::followingWorkspaceResume() : L::followingWorkspacePause();
        break;
      case ChannelAction::watchSettings: text = L::followingWorkspaceWatchSettings(); break;
      case ChannelAction::unfollow:
        // Runs before the action itself is added further down, so the separator lands directly
        // above it and sets it apart from the other entries.
        menu->addSeparator();
        text = L::followingWorkspaceUnfollow();
        break;
    }
    QAction* item = menu->addAction(text);
    if (glyph) item->setIcon(followingIcon(*glyph));
    item->setEnabled(enabled);
    item->setData(static_cast<int>(action));
    // The source is captured by value because the list may be reloaded while the menu is open.
    QObject::connect(item, &QAction::triggered, w, [this, action, source] { runSourceAction(action, source); });
  }
  menu->popup(globalPos);
}

}  // namespace app::following
