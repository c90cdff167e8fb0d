#include "features/download_views/list/downloads_list.h"

#include "core/utils/detached_task.h"
#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/list/download_list_helpers.h"
#include "features/download_views/list/download_opening.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/list/downloads_list_pages.h"
#include "features/download_views/list/downloads_list_row_states.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/list/downloads_list_spinner.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/downloads/queue/extraction_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::downloads {

namespace {

// Everything one composition's entries point into.
struct DownloadsListKeep {
  std::shared_ptr<const FilteredDownloads> downloads;
  std::shared_ptr<const QList<executions::PlaylistExecutionSession>> executions;
  std::shared_ptr<const QHash<QString, executions::PlaylistExecutionHistorySummary>> summaries;
  QList<DownloadEntity> allDownloads;
  std::shared_ptr<const PlaylistSession> session;
};

constexpr int kDownloadsGridGap = 12;
constexpr int kDownloadsGridPadding = 8;

}  // namespace

DownloadsListView::DownloadsListView(QWidget* parent) : QListView(parent) {}

void DownloadsListView::setDownloadsDelegate(DownloadsListDelegate* delegate) {
  delegate_ = delegate;
  setItemDelegate(delegate);
}

void DownloadsListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                    const QList<int>& roles) {
  // Changed rows (a progress tick, a new status) are repainted in place while their heights stay;
  // a row that grows or shrinks moves every row below it, so the rows are laid out again at once
  // and the whole viewport is painted. QListView neither moves the rows below a changed one nor
  // repaints them: it draws the row at its new height from its old place, over the next row, or
  // leaves a strip of its old drawing under it. The height the layout gave a row is the distance
  // to the next row (or to the end of the contents); the one it needs is its size hint.
  const bool progressOnly = roles.size() == 1 && roles.front() == DownloadsListModel::ProgressRole;
  if (delegate_ && viewMode() == ListMode && topLeft.isValid() && bottomRight.isValid()) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = model()->rowCount(topLeft.parent());
    bool resized = false;
    for (int row = topLeft.row(); row <= bottomRight.row() && !resized; ++row) {
      const QModelIndex index = topLeft.siblingAtRow(row);
      const QRect shown = visualRect(index);
      if (!shown.isValid()) {
        resized = !progressOnly;
        continue;
      }
      const QRect next = row + 1 < rows ? visualRect(topLeft.siblingAtRow(row + 1)) : QRect();
      const int laidOutEnd = next.isValid() ? next.top() - spacing() : contentsSize().height() - verticalOffset();
      option.rect = shown;
      resized = shown.top() + delegate_->sizeHint(option, index).height() != laidOutEnd;
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (resized) {
      doItemsLayout();
      viewport()->update();
    }
    return;
  }
  if (progressOnly && viewMode() == IconMode) {
    // Grid cells have one size.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  QListView::dataChanged(topLeft, bottomRight, roles);
}

void DownloadsListView::keyPressEvent(QKeyEvent* event) {
  // Repeats move nothing: holding an arrow key moves the focus once.
  if (keyHandler_ && !event->isAutoRepeat() && keyHandler_(event)) {
    event->accept();
    return;
  }
  if (event->isAutoRepeat() && keyHandler_ &&
      (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_J ||
       event->key() == Qt::Key_K)) {
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void DownloadsListView::mouseMoveEvent(QMouseEvent* event) {
  if (delegate_) delegate_->hoverLane(this, event->position().toPoint());
  QListView::mouseMoveEvent(event);
}

void DownloadsListView::leaveEvent(QEvent* event) {
  if (delegate_) delegate_->hoverLane(this, std::nullopt);
  QListView::leaveEvent(event);
}

void DownloadsListView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard) {
    Q_EMIT contextMenuRequested(std::nullopt, event->globalPos());
  } else {
    Q_EMIT contextMenuRequested(event->pos(), event->globalPos());
  }
  event->accept();
}

void DownloadsListView::paintEvent(QPaintEvent* event) {
  if (!delegate_) {
    QListView::paintEvent(event);
    return;
  }
  DownloadsListPaintedFrame& frame = delegate_->frame();
  frame.begin();
  // QListView paints every row under the region's bounding rect; rows outside the region itself
  // (a few progress rows far apart) are left alone.
  frame.setRegion(event->region());
  QListView::paintEvent(event);
  frame.setRegion({});
  // Rows not repainted keep what they were; rows scrolled away stop ticking.
  QSet<qint64> next = ticking_;
  next.subtract(frame.still());
  next.unite(frame.ticking());
  auto* entries = qobject_cast<DownloadsListModel*>(model());
  if (entries && !next.isEmpty()) {
    QSet<qint64> shown;
    const QRect area = viewport()->rect();
    for (int row = std::max(0, indexAt(area.topLeft()).row()); row < entries->rowCount(); ++row) {
      const QRect rect = visualRect(entries->index(row));
      if (rect.top() > area.bottom()) break;
      if (!rect.intersects(area)) continue;
      for (DownloadRef d : itemDownloads(entries->entryAt(row))) shown.insert(d->id);
    }
    next.intersect(shown);
  }
  if (next != ticking_) {
    ticking_ = std::move(next);
    Q_EMIT tickingRowsChanged(ticking_);
  }
}

DownloadsList::DownloadsList(Sources sources, QWidget* parent) : QWidget(parent), sources_(std::move(sources)) {
  images_ = new DownloadRowImages(sources_.images, this);
  model_ = new DownloadsListModel(this);
  model_->setProgressRegistry(sources_.progress.get());
  delegate_ = new DownloadsListDelegate(model_, images_, this);
  if (sources_.actions) {
    model_->setAccessibleDescriptions([this](int row) {
      const QString entry = delegate_->entryAccessibleLabel(row);
      return entry.isEmpty() ? describeRow(row) : entry;
    });
  }
  ticker_ = new ProcessingTicker(sources_.tickerTimers, sources_.tickerClock, this);

  view_ = new DownloadsListView(this);
  view_->setObjectName(QStringLiteral("list_view_scrollable"));
  view_->setModel(model_);
  view_->setDownloadsDelegate(delegate_);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setMouseTracking(true);
  view_->viewport()->setAttribute(Qt::WA_Hover);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->viewport()->installEventFilter(this);
  rowStates_ = std::make_unique<DownloadsListRowStates>(sources_, *model_, *view_);
  delegate_->setRowInputs([this](const DownloadEntity& d) { return rowStates_->rowInputs(d); });
  if (sources_.actions) delegate_->setLaneInputs([this](const DownloadEntity& d) { return rowStates_->laneInputs(d); });
  spinner_ = new DownloadsListSpinner(model_, view_, delegate_, this);

  rowActions_ = new DownloadsListRowActions(*this, sources_, callbacks_);
  focus_ = new DownloadsListFocus(*this, sources_, callbacks_);
  connect(delegate_, &DownloadsListDelegate::laneButtonActivated, rowActions_, &DownloadsListRowActions::onLaneButton);
  connect(delegate_, &DownloadsListDelegate::partActivated, rowActions_, &DownloadsListRowActions::onPart);
  connect(delegate_, &DownloadsListDelegate::groupPartActivated, rowActions_, &DownloadsListRowActions::onGroupPart);
  connect(delegate_, &DownloadsListDelegate::gridPartActivated, rowActions_, &DownloadsListRowActions::onGridPart);
  connect(delegate_, &DownloadsListDelegate::gridCardDoubleClicked, rowActions_,
          &DownloadsListRowActions::onGridDoubleClick);
  connect(delegate_, &DownloadsListDelegate::provisionalCancelled, rowActions_,
          &DownloadsListRowActions::onProvisionalCancelled);
  delegate_->setStateSource([this]() -> const DownloadsState* {
    return sources_.downloads ? &sources_.downloads->state() : nullptr;
  });
  connect(view_, &DownloadsListView::contextMenuRequested, rowActions_, &DownloadsListRowActions::onContextMenuRequested);
  view_->setKeyHandler([this](QKeyEvent* event) {
    // Only the main Enter key: the keypad's Enter carries the keypad modifier.
    if (event->key() == Qt::Key_Enter || (event->modifiers() & Qt::KeypadModifier && event->key() == Qt::Key_Return))
      return false;
    return focus_->handleKey(event->key());
  });
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &DownloadsList::handleScroll);
  connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &DownloadsList::handleScroll);
  if (sources_.selection) {
    connect(sources_.selection, &BatchSelectionProvider::changed, this, &DownloadsList::onSelectionChanged);
    delegate_->setSelectionMode(!sources_.selection->value().isEmpty());
  }
  if (sources_.focusedItem)
    connect(sources_.focusedItem, &FocusedDownloadItemProvider::changed, focus_, &DownloadsListFocus::onFocusChanged);
  if (sources_.actions && sources_.actions->pendingDeletions) {
    QPointer<PendingDownloadDeletionIdsProvider> pending = sources_.actions->pendingDeletions;
    connect(pending, &PendingDownloadDeletionIdsProvider::changed, this,
            [this, pending] { setStagedDeletionIds(pending ? pending->value() : QSet<qint64>{}); });
    staged_ = pending->value();
  }
  connect(images_, &DownloadRowImages::imageReady, view_->viewport(), [this] { view_->viewport()->update(); });
  connect(view_, &DownloadsListView::tickingRowsChanged, ticker_, &ProcessingTicker::setTickingRows);
  connect(ticker_, &ProcessingTicker::ticked, this, [this](const QSet<qint64>& ids, const QDateTime& now) {
    delegate_->setNow(now);
    model_->downloadsChanged(ids);
  });
  if (sources_.downloads)
    connect(sources_.downloads.get(), &DownloadsNotifier::changed, this, &DownloadsList::onDownloadsStateChanged);
  if (sources_.extraction) connect(sources_.extraction.get(), &ExtractionNotifier::changed, this, &DownloadsList::recompose);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pages_ = new DownloadsListPages(this, layout, view_, [this] {
    core::runDetached(refreshResultsPreservingAnchor(), QStringLiteral("[Downloads]"));
  });

  pages_->rebuildEmptyState(model_->rowCount() == 0, options_.showEmptyState);
  applyViewMode();
  recompose();
}

DownloadsList::~DownloadsList() = default;

namespace {

// Whether two builds compose the same entries from the same downloads: the execution search and
// sort read only the executions.
bool downloadsListSameSwitches(const DownloadsListOptions& a, const DownloadsListOptions& b, bool executionsShown) {
  return !a.items && !b.items && a.viewMode == b.viewMode &&
         a.includeProvisionalWork == b.includeProvisionalWork &&
         a.includePlaylistExecutions == b.includePlaylistExecutions &&
         a.includeUserPlaylistMemberships == b.includeUserPlaylistMemberships &&
         a.groupSourcePlaylists == b.groupSourcePlaylists && a.canMoveUp == b.canMoveUp &&
         a.canMoveDown == b.canMoveDown &&
         (!executionsShown ||
          (a.executionSearchQuery == b.executionSearchQuery && a.executionSortOption == b.executionSortOption));
}

}  // namespace

void DownloadsList::setDownloads(const FilteredDownloads& downloads, const DownloadsListOptions& options) {
  // The same shared list (its records and order cannot have changed while this list holds it) with
  // the same switches: the entries would come out as they are, so nothing is composed.
  const bool executionsShown = executions_ && !executions_->isEmpty() &&
                               (options.includePlaylistExecutions || options_.includePlaylistExecutions);
  if (downloads.downloads.constData() == downloads_->downloads.constData() &&
      downloads.downloads.size() == downloads_->downloads.size() &&
      downloads.source.constData() == downloads_->source.constData() &&
      downloadsListSameSwitches(options, options_, executionsShown)) {
    // Whether an empty list shows its empty state is only a choice of page.
    options_ = options;
    if (model_->rowCount() == 0) pages_->showEmptyPage(options_.showEmptyState);
    return;
  }
  // A new page (or a new list) may leave the view near its end: it may ask for the next one.
  const bool countsChanged = downloads.downloads.size() != downloads_->downloads.size() ||
                             options.items.has_value() != options_.items.has_value() ||
                             (options.items && options.items->size() != options_.items->size());
  if (countsChanged) lastLoadMoreCount_ = -1;
  downloads_ = std::make_shared<const FilteredDownloads>(downloads);
  const bool modeChanged = options.viewMode != options_.viewMode;
  options_ = options;
  if (modeChanged) applyViewMode();
  // Whether an empty list shows its empty state is only a choice of page, made by the composition.
  recompose();
  if (countsChanged && callbacks_.onLoadMore) QTimer::singleShot(0, this, &DownloadsList::handleScroll);
}

void DownloadsList::setDownloads(const QList<DownloadEntity>& downloads, const DownloadsListOptions& options) {
  FilteredDownloads wrapped;
  wrapped.source = downloads;
  for (const DownloadEntity& d : wrapped.source) wrapped.downloads.append(&d);
  setDownloads(wrapped, options);
}

void DownloadsList::setGridMode(bool grid) {
  if (grid == downloadsListShowsGrid(options_.viewMode)) return;
  options_.viewMode = grid ? QStringLiteral("grid") : QStringLiteral("list");
  applyViewMode();
  recompose();
}

void DownloadsList::setStagedDeletionIds(const QSet<qint64>& ids) {
  if (ids == staged_) return;
  staged_ = ids;
  recompose();
}

void DownloadsList::setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                                  const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries) {
  executions_ = std::make_shared<const QList<executions::PlaylistExecutionSession>>(sessions);
  summaries_ = std::make_shared<const QHash<QString, executions::PlaylistExecutionHistorySummary>>(summaries);
  recompose();
}

void DownloadsList::setMemberships(const QList<UserPlaylistMembership>& memberships) {
  memberships_ = memberships;
  recompose();
}

void DownloadsList::setLook(const DownloadListTheme& look) {
  followsApplicationLook_ = false;
  look_ = look;
  applyViewMode();
}

void DownloadsList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The rows' texts, group titles and heights are made in the language: compose and measure
    // them again.
    pages_->rebuildEmptyState(model_->rowCount() == 0, options_.showEmptyState);
    groupKeys_.reset();
    recompose();
  }
  // The rows are painted in the card style's direction and measured again with it.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
    applyViewMode();
    return;
  }
  if (!followsApplicationLook_ || event->type() != QEvent::PaletteChange) return;
  // A theme switch repaints with the new palette; the rows paint from the look.
  const DownloadListTheme next = DownloadListTheme::current(look_.brand);
  if (next == look_) return;
  look_ = next;
  applyViewMode();
  pages_->rebuildEmptyState(model_->rowCount() == 0, options_.showEmptyState);
  recompose();
}

QWidget* DownloadsList::rowsViewport() const { return view_->viewport(); }

void DownloadsList::setOnOpenBrowser(std::function<void()> action) {
  pages_->setOnOpenBrowser(std::move(action), model_->rowCount() == 0, options_.showEmptyState);
}

void DownloadsList::setPendingResults(bool waiting, std::function<void()> apply) {
  pages_->setPendingResults(waiting, std::move(apply), model_->rowCount() > 0);
}

bool DownloadsList::showsEmptyState() const { return pages_->showsEmptyState(); }

bool DownloadsList::showsNothing() const { return pages_->showsNothing(); }

QWidget* DownloadsList::emptyState() const { return pages_->emptyState(); }

void DownloadsList::applyViewMode() {
  const bool grid = downloadsListShowsGrid(options_.viewMode);
  DownloadItemCardStyle style;
  style.look = look_;
  style.compact = downloadsListUsesCompactRows(look_.brand, options_.viewMode);
  style.direction = layoutDirection();
  delegate_->setCardStyle(style);
  QPalette colours = view_->palette();
  colours.setColor(QPalette::Base, QColor::fromRgba(look_.roles().background));
  view_->setPalette(colours);
  if (grid) {
    view_->setObjectName(QStringLiteral("downloads_grid_view"));
    view_->setViewMode(QListView::IconMode);
    view_->setFlow(QListView::LeftToRight);
    view_->setWrapping(true);
    view_->setMovement(QListView::Static);
    view_->setResizeMode(QListView::Adjust);
    view_->setUniformItemSizes(true);
    view_->setLayoutMode(QListView::SinglePass);
  } else {
    view_->setObjectName(QStringLiteral("list_view_scrollable"));
    view_->setViewMode(QListView::ListMode);
    view_->setFlow(QListView::TopToBottom);
    view_->setWrapping(false);
    view_->setResizeMode(QListView::Adjust);
    view_->setUniformItemSizes(false);
    view_->setGridSize({});
    view_->setSpacing(0);
    delegate_->setGridCell({});
    gridColumns_ = 0;
    // Rows are measured in batches so a long list shows its first page at once.
    view_->setLayoutMode(QListView::Batched);
    view_->setBatchSize(100);
  }
  updateGrid();
  view_->doItemsLayout();
  view_->viewport()->update();
}

void DownloadsList::updateGrid() {
  if (!downloadsListShowsGrid(options_.viewMode)) return;
  const int width = std::max(1, view_->viewport()->width());
  const int columns = downloadsGridColumnCount(width);
  const int inner = width - 2 * kDownloadsGridPadding;
  const int cellWidth = std::max(1, (inner - kDownloadsGridGap * (columns - 1)) / columns);
  const int cellHeight = DownloadListStyle::gridMainAxisExtent(columns, 1.0, width);
  gridColumns_ = columns;
  delegate_->setGridCell({cellWidth, cellHeight});
  view_->setGridSize({cellWidth + kDownloadsGridGap, cellHeight + kDownloadsGridGap});
}

bool DownloadsList::eventFilter(QObject* watched, QEvent* event) {
  // The viewport gets its width after the list's own resize (the layout runs later, and the
  // scroll bar takes its share): the grid's cells follow the viewport.
  if (watched == view_->viewport() && event->type() == QEvent::Resize && downloadsListShowsGrid(options_.viewMode)) {
    const QSize before = delegate_->gridCell();
    updateGrid();
    if (delegate_->gridCell() != before) view_->doItemsLayout();
  }
  return QWidget::eventFilter(watched, event);
}

void DownloadsList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (downloadsListShowsGrid(options_.viewMode)) {
    const QSize before = delegate_->gridCell();
    updateGrid();
    if (delegate_->gridCell() != before) view_->doItemsLayout();
  }
}

void DownloadsList::onDownloadsStateChanged() {
  const DownloadsState& state = sources_.downloads->state();
  // Row states (waiting, missing files) are read at paint time; only what composes entries
  // composes them again.
  const bool readsList = options_.includePlaylistExecutions && !options_.items;
  const bool readsSession = options_.groupSourcePlaylists || options_.includeProvisionalWork;
  if ((readsList && state.downloads.constData() != seenDownloadsData_) ||
      (readsSession && state.activePlaylist != seenSession_)) {
    recompose();
  }
  rowStates_->repaintChanged(state);
}

void DownloadsList::recompose() {
  auto keep = std::make_shared<DownloadsListKeep>();
  keep->downloads = downloads_;
  keep->executions = executions_;
  keep->summaries = summaries_;
  DownloadsListObserved observed;
  observed.stagedDeletionIds = staged_;
  observed.memberships = memberships_;
  observed.executions = executions_.get();
  observed.executionSummaries = summaries_.get();
  if (sources_.downloads) {
    const DownloadsState& state = sources_.downloads->state();
    keep->allDownloads = state.downloads;
    observed.allDownloads = &keep->allDownloads;
    seenDownloadsData_ = state.downloads.constData();
    seenSession_ = state.activePlaylist;
    if (state.activePlaylist) keep->session = std::make_shared<const PlaylistSession>(*state.activePlaylist);
    observed.activePlaylist = keep->session;
  }
  if (sources_.extraction) observed.extraction = &sources_.extraction->state();
  // The records stay the same while only the filter changes: their group keys are worked out once.
  if (!groupKeys_ || !groupKeys_->isFor(downloads_->source))
    groupKeys_ = std::make_unique<const DownloadGroupKeyIndex>(downloads_->source);
  observed.groupKeys = groupKeys_.get();

  QList<DownloadListItem> entries = composeDownloadsListEntries(downloads_->downloads, options_, observed);
  model_->setEntries(std::move(entries), keep);
  // A row inserted or removed leaves the view a layout to do; done on its own it lands after the
  // next frame, or inside it, and the whole list is painted twice.
  view_->layOutPendingRows();

  focus_->reconcile();
  spinner_->update();
  pages_->show(model_->rowCount() > 0, options_.showEmptyState);
}

DownloadActionContext DownloadsList::actionContext() { return DownloadActionContext{this, sources_.actions}; }

void DownloadsList::setCallbacks(DownloadsListCallbacks callbacks) {
  const bool loadMoreChanged = bool(callbacks.onLoadMore) != bool(callbacks_.onLoadMore);
  callbacks_ = std::move(callbacks);
  if (loadMoreChanged) lastLoadMoreCount_ = -1;
  // A new host hears where the view stands.
  lastAtTop_.reset();
  handleScroll();
}

QString DownloadsList::describeRow(int row) const {
  const std::optional<DownloadLaneInputs> lane = delegate_->laneInputsAt(row);
  if (!lane) return {};
  QStringList names;
  const DownloadLaneLayout laid = DownloadActionLane::layout(*lane, look_.brand, QRectF(0, 0, 1000, 40));
  for (DownloadLaneButton button : {DownloadLaneButton::primary, DownloadLaneButton::stopAndSave,
                                    DownloadLaneButton::openFolder, DownloadLaneButton::more}) {
    if (laid.rectOf(button)) names.append(DownloadActionLane::buttonLabel(button, *lane));
  }
  return names.join(QStringLiteral(", "));
}

void DownloadsList::onSelectionChanged() {
  const bool selecting = sources_.selection && !sources_.selection->value().isEmpty();
  if (selecting != delegate_->selectionMode()) {
    delegate_->setSelectionMode(selecting);
    // The lane leaves or comes back: rows change their text width, not their height.
    view_->doItemsLayout();
  }
  view_->viewport()->update();
}

void DownloadsList::handleScroll() {
  QScrollBar* bar = view_->verticalScrollBar();
  if (!bar) return;
  const bool atTop = bar->value() <= 8;
  if (lastAtTop_ != atTop) {
    lastAtTop_ = atTop;
    if (callbacks_.onAtTopChanged) callbacks_.onAtTopChanged(atTop);
  }
  if (!callbacks_.onLoadMore) return;
  const int remaining = std::max(0, bar->maximum() - bar->value());
  if (remaining > 720) return;
  const qsizetype count = options_.items ? options_.items->size() : downloads_->downloads.size();
  if (count == lastLoadMoreCount_) return;
  lastLoadMoreCount_ = count;
  callbacks_.onLoadMore();
}

QCoro::Task<void> DownloadsList::refreshResultsPreservingAnchor() {
  if (!callbacks_.onApplyPendingResults && !pages_->applyPendingResults()) co_return;
  // The anchor: the first row at or just below the viewport's top edge.
  QPointer<DownloadsList> self(this);
  std::optional<std::pair<QString, int>> anchor;
  const QModelIndex top = view_->indexAt(QPoint(1, 0));
  if (top.isValid()) {
    const QRect rect = view_->visualRect(top);
    QModelIndex chosen = top;
    if (rect.top() < -1) {
      const QModelIndex next = model_->index(top.row() + 1);
      if (next.isValid() && view_->visualRect(next).top() < view_->viewport()->height()) chosen = next;
    }
    anchor = std::pair{model_->identityAt(chosen.row()), view_->visualRect(chosen).top()};
  }
  if (callbacks_.onApplyPendingResults) {
    co_await callbacks_.onApplyPendingResults();
  } else {
    pages_->applyPendingResults()();
  }
  if (!self || !anchor) co_return;
  const int row = model_->rowOfIdentity(anchor->first);
  if (row < 0 || downloadsListShowsGrid(options_.viewMode)) co_return;
  // Where the anchor's row lies now: below the rows above it, each as tall as the delegate makes
  // it. The view's own geometry is that of the old rows until it has laid the new ones out.
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, view_->viewport()->width(), 0);
  option.widget = view_;
  int contentTop = 0;
  for (int above = 0; above < row; ++above) contentTop += delegate_->sizeHint(option, model_->index(above)).height();
  const int target = std::max(0, contentTop - anchor->second);
  QScrollBar* bar = view_->verticalScrollBar();
  // The view lays the rows out in batches: wait until it has placed the anchor's row.
  const QModelIndex index = model_->index(row);
  for (int turn = 0; turn < 500; ++turn) {
    const QRect placed = view_->visualRect(index);
    if (placed.isValid() && std::abs(placed.top() + bar->value() - contentTop) <= 1 && bar->maximum() >= target) break;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (!self) co_return;
  }
  if (std::abs(bar->value() - target) < 1) co_return;
  bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

}  // namespace app::downloads
