/*
 * Shows the downloads as a list or grid and keeps it in step with its sources. The setters store
 * their input and call recompose(), which builds the entries and gives them to the model together
 * with an object that owns what they point to. Waiting, missing-file and progress data stay out of
 * the entries and are read through rowInputs() when a row needs them. Painting reports which rows
 * show running time, the ticker follows those rows, and each tick marks them as changed again.
 */
#include "features/downloads/list/downloads_list.h"

#include "core/controls/app_state_view.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/ui/downloads_notifier.h"
#include "features/downloads/ui/extraction_notifier.h"
#include "l10n/app_localizations.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::downloads {

namespace {

// Everything one composition's entries point into.
struct DownloadsListKeep {
  std::shared_ptr<const FilteredDownloads> downloads;
  std::shared_ptr<const QList<executions::PlaylistExecutionSession>> executions;
  std::shared_ptr<const QHash<QString, executions::PlaylistExecutionHistorySummary>> summaries;
  // A QList copy shares its storage, so this costs little and still holds the old elements in
  // place when the notifier later changes its own list.
  QList<DownloadEntity> allDownloads;
  std::shared_ptr<const PlaylistSession> session;
};

constexpr int kDownloadsGridGap = 12;
constexpr int kDownloadsGridPadding = 8;

}  // namespace

DownloadsListView::DownloadsListView(QWidget* parent) : QListView(parent) {}

// A typed pointer is kept beside the one in the base class, because painting and the height check
// call methods that the plain delegate type lacks.
void DownloadsListView::setDownloadsDelegate(DownloadsListDelegate* delegate) {
  delegate_ = delegate;
  setItemDelegate(delegate);
}

void DownloadsListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                    const QList<int>& roles) {
  // QListView lays out every row again on any change, which costs a pass over all rows' sizes and
  // a repaint of the whole list; a change of one row (a progress tick, a new status) repaints that
  // row in place unless the row's height changes with it.
  const bool progressOnly = roles.size() == 1 && roles.front() == DownloadsListModel::ProgressRole;
  // The short way is for a single row in list mode, where the row's old height can be compared
  // with the one it wants now.
  if (delegate_ && topLeft == bottomRight && viewMode() == ListMode) {
    const QRect shown = visualRect(topLeft);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The size is asked for at the row's present width, so that the two heights can be compared.
    option.rect = shown;
    // A row without a valid rect has no height to compare. A progress tick then still takes the
    // short way, while any other change gets the full layout.
    if (shown.isValid() ? delegate_->sizeHint(option, topLeft).height() == shown.height() : progressOnly) {
      // Calls the base of QListView on purpose: it repaints the row without laying out the others.
      QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
      return;
    }
  }
  if (progressOnly && viewMode() == IconMode) {
    // Grid cells have one size.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  QListView::dataChanged(topLeft, bottomRight, roles);
}

void DownloadsListView::paintEvent(QPaintEvent* event) {
  if (!delegate_) {
    QListView::paintEvent(event);
    return;
  }
  // Must come before painting: the still and ticking sets read below are gathered by the delegate
  // while it paints this frame.
  delegate_->beginFrame();
  // QListView paints every row under the region's bounding rect; rows outside the region itself
  // (a few progress rows far apart) are left alone.
  delegate_->setPaintRegion(event->region());
  QListView::paintEvent(event);
  delegate_->setPaintRegion({});
  // Rows not repainted keep what they were; rows scrolled away stop ticking.
  QSet<qint64> next = ticking_;
  // With {1, 2} ticking, row 2 painted as still and row 3 painted as ticking, the result is {1,
  // 3}: row 1 was not painted and keeps its state.
  next.subtract(delegate_->paintedStill());
  next.unite(delegate_->paintedTicking());
  auto* entries = qobject_cast<DownloadsListModel*>(model());
  if (entries && !next.isEmpty()) {
    QSet<qint64> shown;
    const QRect area = viewport()->rect();
    // indexAt gives row -1 when nothing lies at the corner; the max then starts the walk at row 0.
    for (int row = std::max(0, indexAt(area.topLeft()).row()); row < entries->rowCount(); ++row) {
      const QRect rect = visualRect(entries->index(row));
      // Rows are laid out from top to bottom, so the first one below the viewport ends the walk
      // and a long list is not scanned to its end.
      if (rect.top() > area.bottom()) break;
      if (!rect.intersects(area)) continue;
      for (DownloadRef d : itemDownloads(entries->entryAt(row))) shown.insert(d->id);
    }
    // Drops rows that scrolled out of view; they were not painted, so the delegate could not
    // report them as still.
    next.intersect(shown);
  }
  // Signalled only when the set differs, since every tick repaints rows and would otherwise set
  // the ticker anew each time.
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
  // The delegate asks for these values itself, so a change in waiting or progress needs a repaint
  // and no new entries.
  delegate_->setRowInputs([this](const DownloadEntity& d) { return rowInputs(d); });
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
  // The bar keeps its space at all times, so the viewport's width, and with it the number of grid
  // columns, does not depend on how many rows there are.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  connect(images_, &DownloadRowImages::imageReady, view_->viewport(), [this] { view_->viewport()->update(); });
  connect(view_, &DownloadsListView::tickingRowsChanged, ticker_, &ProcessingTicker::setTickingRows);
  connect(ticker_, &ProcessingTicker::ticked, this, [this](const QSet<qint64>& ids, const QDateTime& now) {
    // The time is set before the rows are marked as changed, so that they are measured and painted
    // with the new time.
    delegate_->setNow(now);
    model_->downloadsChanged(ids);
  });
  if (sources_.downloads)
    connect(sources_.downloads.get(), &DownloadsNotifier::changed, this, &DownloadsList::onDownloadsStateChanged);
  // The notifiers are optional; without them the list shows just what the setters give it.
  if (sources_.extraction) connect(sources_.extraction.get(), &ExtractionNotifier::changed, this, &DownloadsList::recompose);

  refresh_ = new QPushButton(l10n::AppLocalizations::downloadsRefresh(), this);
  refresh_->setObjectName(QStringLiteral("download_history_results_updated"));
  refresh_->hide();
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (applyPendingResults_) applyPendingResults_();
  });

  pages_ = new QStackedWidget(this);
  pages_->addWidget(view_);
  blank_ = new QWidget(pages_);
  pages_->addWidget(blank_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(refresh_, 0, Qt::AlignHCenter);
  layout->addWidget(pages_, 1);

  // The empty state has to exist before recompose() runs, because that call chooses between it,
  // the blank page and the list.
  rebuildEmptyState();
  applyViewMode();
  recompose();
}

DownloadsList::~DownloadsList() = default;

void DownloadsList::setDownloads(const FilteredDownloads& downloads, const DownloadsListOptions& options) {
  // A fresh snapshot replaces the old one instead of changing it: entries already in the model
  // point into the old one, which their keep object still owns.
  downloads_ = std::make_shared<const FilteredDownloads>(downloads);
  // Both comparisons need the old options, so they come before the assignment below.
  const bool modeChanged = options.viewMode != options_.viewMode;
  const bool emptyChanged = options.showEmptyState != options_.showEmptyState;
  options_ = options;
  if (modeChanged) applyViewMode();
  if (emptyChanged) rebuildEmptyState();
  recompose();
}

void DownloadsList::setDownloads(const QList<DownloadEntity>& downloads, const DownloadsListOptions& options) {
  FilteredDownloads wrapped;
  wrapped.source = downloads;
  // The pointers are taken from wrapped.source and not from the argument, so they lead into
  // storage that the wrapped value carries along itself.
  for (const DownloadEntity& d : wrapped.source) wrapped.downloads.append(&d);
  setDownloads(wrapped, options);
}

void DownloadsList::setStagedDeletionIds(const QSet<qint64>& ids) {
  if (ids == staged_) return;
  staged_ = ids;
  recompose();
}

void DownloadsList::setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                                  const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries) {
  // New lists are allocated instead of overwriting the old ones, since the present entries may
  // still point into those.
  executions_ = std::make_shared<const QList<executions::PlaylistExecutionSession>>(sessions);
  summaries_ = std::make_shared<const QHash<QString, executions::PlaylistExecutionHistorySummary>>(summaries);
  recompose();
}

void DownloadsList::setMemberships(const QList<UserPlaylistMembership>& memberships) {
  memberships_ = memberships;
  recompose();
}

void DownloadsList::setOnOpenBrowser(std::function<void()> action) {
  // The button looks up onOpenBrowser_ when clicked, so replacing one action with another needs no
  // rebuild; only gaining or losing the action changes what is shown.
  const bool presenceChanged = bool(action) != bool(onOpenBrowser_);
  onOpenBrowser_ = std::move(action);
  if (presenceChanged) rebuildEmptyState();
}

void DownloadsList::setPendingResults(bool waiting, std::function<void()> apply) {
  applyPendingResults_ = std::move(apply);
  pendingResults_ = waiting;
  // The button needs waiting results, an action to apply them and at least one row. recompose()
  // repeats this test, because the rows can come and go while results wait.
  refresh_->setVisible(pendingResults_ && applyPendingResults_ && model_->rowCount() > 0);
}

void DownloadsList::setLook(const DownloadListTheme& look) {
  // A look that was set explicitly is no longer replaced when the palette changes.
  followsApplicationLook_ = false;
  look_ = look;
  applyViewMode();
}

void DownloadsList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!followsApplicationLook_ || event->type() != QEvent::PaletteChange) return;
  // A theme switch repaints with the new palette; the rows paint from the look.
  const DownloadListTheme next = DownloadListTheme::current(look_.brand);
  // Palette events also arrive when the resulting look is the same; stopping here saves a full
  // layout.
  if (next == look_) return;
  look_ = next;
  applyViewMode();
  rebuildEmptyState();
  recompose();
}

bool DownloadsList::showsEmptyState() const { return emptyState_ && pages_->currentWidget() == emptyState_; }

bool DownloadsList::showsNothing() const { return pages_->currentWidget() == blank_; }

void DownloadsList::rebuildEmptyState() {
  if (emptyState_) {
    // Taking the page out can make the stack switch to another one, which is why the current page
    // is chosen again at the end when there are no rows.
    pages_->removeWidget(emptyState_);
    // Deleted later and not at once, so a rebuild started by the old view's own button does not
    // destroy that view during its click.
    emptyState_->deleteLater();
    emptyState_ = nullptr;
  }
  std::optional<controls::AppStateAction> open;
  if (onOpenBrowser_)
    open = controls::AppStateAction{l10n::AppLocalizations::downloadsEmptyOpenBrowserAction(), [this] {
                                      if (onOpenBrowser_) onOpenBrowser_();
                                    }};
  emptyState_ = new controls::AppStateView(controls::AppStateViewType::empty, controls::AppGlyph::downloadTray,
                                           l10n::AppLocalizations::downloadsEmptyTitle(),
                                           l10n::AppLocalizations::downloadsEmptySubtitle(), open, std::nullopt,
                                           pages_);
  emptyState_->setObjectName(QStringLiteral("downloads_empty_state"));
  pages_->addWidget(emptyState_);
  if (model_ && model_->rowCount() == 0) pages_->setCurrentWidget(options_.showEmptyState ? emptyState_ : blank_);
}

// Applies everything that depends on the look or the mode, and ends with a full layout because row
// sizes may have changed.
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
    // Every cell has the size set by updateGrid(), so the view need not ask for each one; list
    // rows differ in height and turn this off.
    view_->setUniformItemSizes(true);
    view_->setLayoutMode(QListView::SinglePass);
  } else {
    view_->setObjectName(QStringLiteral("list_view_scrollable"));
    view_->setViewMode(QListView::ListMode);
    view_->setFlow(QListView::TopToBottom);
    view_->setWrapping(false);
    view_->setResizeMode(QListView::Adjust);
    view_->setUniformItemSizes(false);
    // An empty grid size switches the fixed grid off, so the rows take their heights from the
    // delegate again. The delegate's cell is cleared below for the same reason.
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
  // At a width of 640 with 3 columns, 624 remain inside the padding; two gaps of 12 leave 600, so
  // a cell is 200 wide. The max keeps the width positive in a very narrow window.
  const int cellWidth = std::max(1, (inner - kDownloadsGridGap * (columns - 1)) / columns);
  const int cellHeight = DownloadListStyle::gridMainAxisExtent(columns, 1.0, width);
  gridColumns_ = columns;
  delegate_->setGridCell({cellWidth, cellHeight});
  // The view's grid step includes the gap, 212 in that example, while the delegate is given the
  // bare cell.
  view_->setGridSize({cellWidth + kDownloadsGridGap, cellHeight + kDownloadsGridGap});
}

void DownloadsList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (downloadsListShowsGrid(options_.viewMode)) {
    const QSize before = delegate_->gridCell();
    updateGrid();
    // Division drops the remainder, so a resize by a few pixels often leaves the cell as it was,
    // and the layout is then skipped.
    if (delegate_->gridCell() != before) view_->doItemsLayout();
  }
}

void DownloadsList::onDownloadsStateChanged() {
  const DownloadsState& state = sources_.downloads->state();
  // Row states (waiting, missing files) are read at paint time; only what composes entries
  // composes them again.
  const bool readsList = options_.includePlaylistExecutions && !options_.items;
  const bool readsSession = options_.groupSourcePlaylists || options_.includeProvisionalWork;
  // Comparing addresses spares a pass over the list. It works because recompose() keeps a copy:
  // while that copy shares the storage, a write to the notifier's list must move to new storage
  // and so changes the address.
  if ((readsList && state.downloads.constData() != seenDownloadsData_) ||
      (readsSession && state.activePlaylist != seenSession_)) {
    recompose();
  }
  repaintChangedRowStates(state);
}

void DownloadsList::repaintChangedRowStates(const DownloadsState& state) {
  // Before the first call there is nothing to compare with, so everything is repainted once.
  if (!paintedWaiting_) {
    view_->viewport()->update();
  } else {
    // Only rows whose waiting or missing-file state changed look different; repainting the
    // whole list on every change of the downloads state costs a few milliseconds a frame.
    const QSet<qint64> waiting = (state.waitingForSlotIds - *paintedWaiting_) + (*paintedWaiting_ - state.waitingForSlotIds);
    // Takes ids that entered or left the set, as for waiting: painted {1, 2} and now {2, 3} gives
    // {1, 3}.
    const QSet<qint64> missing = (state.fileMissingIds - paintedMissing_) + (paintedMissing_ - state.fileMissingIds);
    QRegion rows;
    for (const QSet<qint64>* changed : {&waiting, &missing}) {
      for (const qint64 id : *changed) {
        const int row = model_->rowOfDownload(id);
        // A download may have no row, for example when a filter hides it; the negative row is then
        // skipped.
        if (row >= 0) rows += view_->visualRect(model_->index(row));
      }
    }
    if (!rows.isEmpty()) view_->viewport()->update(rows);
  }
  // Stored on every call, also when no row was repainted, so that the next comparison starts from
  // this state.
  paintedWaiting_ = state.waitingForSlotIds;
  paintedMissing_ = state.fileMissingIds;
}

void DownloadsList::recompose() {
  // Built anew for each composition, so the previous entries keep their own data until the model
  // has taken the new ones.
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
    // Points to the copy in keep and not to the notifier's state, so that entries stay valid after
    // that state changes.
    observed.allDownloads = &keep->allDownloads;
    // Recorded together with the copy; onDownloadsStateChanged() compares against these two to
    // decide whether to compose again.
    seenDownloadsData_ = state.downloads.constData();
    seenSession_ = state.activePlaylist;
    if (state.activePlaylist) keep->session = std::make_shared<const PlaylistSession>(*state.activePlaylist);
    observed.activePlaylist = keep->session;
  }
  if (sources_.extraction) observed.extraction = &sources_.extraction->state();

  QList<DownloadListItem> entries = composeDownloadsListEntries(downloads_->downloads, options_, observed);
  // Entries and owner are handed over in one call, because the entries hold bare pointers into
  // what keep owns.
  model_->setEntries(std::move(entries), keep);
  // A row inserted or removed leaves the view a layout to do; done on its own it lands after the
  // next frame, or inside it, and the whole list is painted twice.
  view_->layOutPendingRows();

  // Judged by the composed rows and not by the downloads given, since a running session alone can
  // fill a row and staged deletions are part of what the composition weighs.
  const bool empty = model_->rowCount() == 0;
  if (empty) {
    pages_->setCurrentWidget(options_.showEmptyState && emptyState_ ? emptyState_ : blank_);
    refresh_->hide();
  } else {
    pages_->setCurrentWidget(view_);
    refresh_->setVisible(pendingResults_ && applyPendingResults_);
  }
}

// Reads the current state each time it is called. Without a notifier or a progress registry the
// matching fields keep their defaults.
DownloadRowInputs DownloadsList::rowInputs(const DownloadEntity& download) const {
  DownloadRowInputs inputs;
  if (sources_.downloads) {
    const DownloadsState& state = sources_.downloads->state();
    inputs.waitingForSlot = state.waitingForSlotIds.contains(download.id);
    inputs.fileMissing = state.isFileMissing(download.id);
  }
  if (sources_.progress) {
    // A snapshot of another download is ignored.
    const std::optional<DownloadProgressSnapshot> snapshot = sources_.progress->snapshotFor(download.id);
    if (snapshot && snapshot->id == download.id) applyProgressSnapshot(inputs, *snapshot);
  }
  return inputs;
}

}  // namespace app::downloads
