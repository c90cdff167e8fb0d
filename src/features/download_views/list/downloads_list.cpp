#include "features/download_views/list/downloads_list.h"

#include "features/download_views/public/list/refresh_once_per_turn.h"

#include "core/utils/detached_task.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/list/downloads_list_appearance.h"
#include "features/download_views/list/downloads_list_composer.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/list/downloads_list_pages.h"
#include "features/download_views/list/downloads_list_row_states.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/list/downloads_list_scrolling.h"
#include "features/download_views/list/downloads_list_spinner.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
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
#include <utility>

namespace app::download_views {

DownloadsListView::DownloadsListView(QWidget* parent) : QListView(parent) {}

void DownloadsListView::setDownloadsDelegate(DownloadsListDelegate* delegate) {
  delegate_ = delegate;
  setItemDelegate(delegate);
}

void DownloadsListView::doItemsLayout() {
  heightsStale_ = false;
  if (!delegate_ || viewMode() != ListMode) {
    laidOut_.clear();
    QListView::doItemsLayout();
    return;
  }
  // Rows the layout does not measure now (a later batch, hidden rows) stay unknown.
  laidOut_.fill(DownloadsListDelegate::MeasuredRow{}, model() ? model()->rowCount(rootIndex()) : 0);
  delegate_->setMeasuredRows(&laidOut_);
  QListView::doItemsLayout();
  delegate_->setMeasuredRows(nullptr);
}

bool DownloadsListView::rowResized(int row, const QModelIndex& index, QStyleOptionViewItem& option,
                                   bool progressOnly) {
  // A row the last layout measured: its new height against the one it was given, measured once.
  if (row < laidOut_.size() && laidOut_[row].height >= 0 && !isRowHidden(row)) {
    option.rect = laidOut_[row].rect;
    return delegate_->sizeHint(option, index).height() != laidOut_[row].height;
  }
  // Otherwise from where the view placed it and the next row.
  const QRect shown = visualRect(index);
  if (!shown.isValid()) return !progressOnly;
  const int rows = model()->rowCount(index.parent());
  const QRect next = row + 1 < rows ? visualRect(index.siblingAtRow(row + 1)) : QRect();
  const int laidOutEnd = next.isValid() ? next.top() - spacing() : contentsSize().height() - verticalOffset();
  option.rect = shown;
  return shown.top() + delegate_->sizeHint(option, index).height() != laidOutEnd;
}

void DownloadsListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                    const QList<int>& roles) {
  // Changed rows (a progress tick, a new status) are repainted in place while their heights stay;
  // a row that grows or shrinks moves every row below it, so the rows are laid out again at once
  // and the whole viewport is painted. QListView neither moves the rows below a changed one nor
  // repaints them: it draws the row at its new height from its old place, over the next row, or
  // leaves a strip of its old drawing under it.
  const bool progressOnly = roles.size() == 1 && roles.front() == DownloadsListModel::ProgressRole;
  if (delegate_ && viewMode() == ListMode && topLeft.isValid() && bottomRight.isValid()) {
    if (!isVisible()) {
      // Nobody sees a hidden list (another page, a hidden window): its changed rows are not
      // measured tick by tick while a download runs, but all at once when it shows.
      heightsStale_ = true;
      QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
      return;
    }
    // Rows inserted, removed or moved are laid out first: the sizes noted are then the rows' own.
    executeDelayedItemsLayout();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    bool resized = false;
    for (int row = topLeft.row(); row <= bottomRight.row() && !resized; ++row)
      resized = rowResized(row, topLeft.siblingAtRow(row), option, progressOnly);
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

void DownloadsListView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  if (heightsStale_) doItemsLayout();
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

namespace {

// The lane buttons a row shows, for its accessible description.
QString describeLaneRow(const DownloadsListDelegate& delegate, core::Brand brand, int row) {
  const std::optional<DownloadLaneInputs> lane = delegate.rows().laneInputsAt(row);
  if (!lane) return {};
  QStringList names;
  const DownloadLaneLayout laid = DownloadActionLane::layout(*lane, brand, QRectF(0, 0, 1000, 40));
  for (DownloadLaneButton button : {DownloadLaneButton::primary, DownloadLaneButton::stopAndSave,
                                    DownloadLaneButton::studio, DownloadLaneButton::openFolder, DownloadLaneButton::more}) {
    if (laid.rectOf(button)) names.append(DownloadActionLane::buttonLabel(button, *lane));
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace

DownloadsList::DownloadsList(Sources sources, QWidget* parent)
    : QWidget(parent),
      sources_(std::move(sources)),
      composer_(std::make_unique<DownloadsListComposer>(sources_.downloads, sources_.extraction)) {
  rows_.images = new controls::DownloadRowImages(sources_.images, this);
  rows_.model = new DownloadsListModel(this);
  rows_.model->setProgressRegistry(sources_.progress.get());
  rows_.delegate = new DownloadsListDelegate(rows_.model, rows_.images, this);
  if (sources_.actions) {
    rows_.model->setAccessibleDescriptions([this](int row) {
      const QString entry = rows_.delegate->rows().entryAccessibleLabel(row);
      return entry.isEmpty() ? describeLaneRow(*rows_.delegate, look().brand, row) : entry;
    });
  }
  auto* ticker = new ProcessingTicker(sources_.tickerTimers, sources_.tickerClock, this);

  rows_.view = new DownloadsListView(this);
  rows_.view->setObjectName(QStringLiteral("list_view_scrollable"));
  rows_.view->setModel(rows_.model);
  rows_.view->setDownloadsDelegate(rows_.delegate);
  rows_.view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rows_.view->setMouseTracking(true);
  rows_.view->viewport()->setAttribute(Qt::WA_Hover);
  rows_.view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  rows_.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  rows_.view->setFrameShape(QFrame::NoFrame);
  rows_.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows drawn with Qt's focus show it or not as the keyboard or the pointer was used last.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, rows_.view->viewport(),
          [viewport = rows_.view->viewport()] { viewport->update(); });
  frame_.appearance = new DownloadsListAppearance(*this, *rows_.view, *rows_.delegate);
  rowStates_ = std::make_unique<DownloadsListRowStates>(sources_, *rows_.model, *rows_.view);
  rows_.delegate->inputs().rowInputs = [this](const downloads::DownloadEntity& d) { return rowStates_->rowInputs(d); };
  if (sources_.actions)
    rows_.delegate->inputs().laneInputs = [this](const downloads::DownloadEntity& d) { return rowStates_->laneInputs(d); };
  rows_.spinner = new DownloadsListSpinner(rows_.model, rows_.view, rows_.delegate, this);

  rowActions_ = new DownloadsListRowActions(*this, sources_, callbacks_);
  focus_ = new DownloadsListFocus(*this, sources_, callbacks_);
  connect(rows_.delegate, &DownloadsListDelegate::laneButtonActivated, rowActions_,
          &DownloadsListRowActions::onLaneButton);
  connect(rows_.delegate, &DownloadsListDelegate::partActivated, rowActions_, &DownloadsListRowActions::onPart);
  connect(rows_.delegate, &DownloadsListDelegate::groupPartActivated, rowActions_,
          &DownloadsListRowActions::onGroupPart);
  connect(rows_.delegate, &DownloadsListDelegate::gridPartActivated, rowActions_, &DownloadsListRowActions::onGridPart);
  connect(rows_.delegate, &DownloadsListDelegate::executionPartActivated, rowActions_,
          &DownloadsListRowActions::onExecutionPart);
  connect(rows_.delegate, &DownloadsListDelegate::gridCardDoubleClicked, rowActions_,
          &DownloadsListRowActions::onGridDoubleClick);
  connect(rows_.delegate, &DownloadsListDelegate::provisionalCancelled, rowActions_,
          &DownloadsListRowActions::onProvisionalCancelled);
  rows_.delegate->inputs().state = [this]() -> const downloads::DownloadsState* {
    return sources_.downloads ? &sources_.downloads->state() : nullptr;
  };
  connect(rows_.view, &DownloadsListView::contextMenuRequested, rowActions_,
          &DownloadsListRowActions::onContextMenuRequested);
  rows_.view->setKeyHandler([this](QKeyEvent* event) {
    // Only the main Enter key: the keypad's Enter carries the keypad modifier.
    if (event->key() == Qt::Key_Enter || (event->modifiers() & Qt::KeypadModifier && event->key() == Qt::Key_Return))
      return false;
    return focus_->handleKey(event->key());
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  frame_.pages = new DownloadsListPages(this, layout, rows_.view, [this] {
    core::runDetached(refreshResultsPreservingAnchor(), QStringLiteral("[Downloads]"));
  });
  frame_.scrolling = new DownloadsListScrolling(
      DownloadsListScrolling::Parts{
          *rows_.view, *rows_.model, *rows_.delegate, *frame_.pages, callbacks_,
          [this] { return options().items ? options().items->size() : composer_->downloads().downloads.size(); },
          [this] { return gridMode(); }},
      this);
  connect(rows_.view->verticalScrollBar(), &QScrollBar::valueChanged, frame_.scrolling,
          &DownloadsListScrolling::handleScroll);
  connect(rows_.view->verticalScrollBar(), &QScrollBar::rangeChanged, frame_.scrolling,
          &DownloadsListScrolling::handleScroll);
  if (sources_.selection) {
    connect(sources_.selection, &downloads::BatchSelectionProvider::changed, this, [this] {
      const bool selecting = sources_.selection && !sources_.selection->value().isEmpty();
      if (selecting != rows_.delegate->inputs().selectionMode) {
        rows_.delegate->inputs().selectionMode = selecting;
        // The lane leaves or comes back: rows change their text width, not their height.
        rows_.view->doItemsLayout();
      }
      rows_.view->viewport()->update();
    });
    rows_.delegate->inputs().selectionMode = !sources_.selection->value().isEmpty();
  }
  if (sources_.focusedItem)
    connect(sources_.focusedItem, &downloads::FocusedDownloadItemProvider::changed, focus_, &DownloadsListFocus::onFocusChanged);
  if (sources_.actions && sources_.actions->lists.pendingDeletions) {
    QPointer<PendingDownloadDeletionIdsProvider> pending = sources_.actions->lists.pendingDeletions;
    connect(pending, &PendingDownloadDeletionIdsProvider::changed, this,
            [this, pending] { setStagedDeletionIds(pending ? pending->value() : QSet<qint64>{}); });
    composer_->setStagedDeletionIds(pending->value());
  }
  connect(rows_.images, &controls::DownloadRowImages::imageReady, rows_.view->viewport(),
          [this] { rows_.view->viewport()->update(); });
  connect(rows_.view, &DownloadsListView::tickingRowsChanged, ticker, &ProcessingTicker::setTickingRows);
  connect(ticker, &ProcessingTicker::ticked, this, [this](const QSet<qint64>& ids, const QDateTime& now) {
    rows_.delegate->inputs().now = now;
    rows_.model->downloadsChanged(ids);
  });
  if (sources_.downloads || sources_.extraction) {
    // The notifiers' changes reach the rows once per turn of the event loop: a burst of them (a
    // download's status step, then the analysis handing over to its row) composes once.
    sourcesChanged_ = std::make_unique<RefreshOncePerTurn>(this, [this] {
      const bool downloadsMoved = std::exchange(downloadsMoved_, false) && sources_.downloads;
      // Row states (waiting, missing files) are read at paint time; only what composes entries
      // composes them again, and of the analysis only what its provisional row shows.
      if ((downloadsMoved && composer_->readsChanged(sources_.downloads->state())) ||
          composer_->readsExtractionChanged())
        recompose();
      if (downloadsMoved) rowStates_->repaintChanged(sources_.downloads->state());
    });
  }
  if (sources_.downloads) {
    connect(sources_.downloads.get(), &downloads::DownloadsNotifier::changed, this, [this] {
      downloadsMoved_ = true;
      sourcesChanged_->request();
    });
  }
  if (sources_.extraction) {
    connect(sources_.extraction.get(), &downloads::ExtractionNotifier::changed, this,
            [this] { sourcesChanged_->request(); });
  }
  if (!sources_.signIns && sources_.downloads) sources_.signIns = &LoginRetryCoordinator::of(*sources_.downloads);
  if (sources_.signIns) {
    // A sign-in that opens or ends disables or enables an execution row's buttons.
    rows_.delegate->inputs().executionOptions = DownloadsListPaintInputs::ExecutionRowOptions{
        false, false, [coordinator = sources_.signIns](const QString& id) {
          return coordinator && coordinator->activeKeys().contains(executionLoginKey(id));
        }};
    connect(sources_.signIns, &LoginRetryCoordinator::activeKeysChanged, this, [this] {
      updateExecutionRowOptions();
      rows_.view->viewport()->update();
    });
  }

  frame_.pages->rebuildEmptyState(rows_.model->rowCount() == 0, options().showEmptyState);
  frame_.appearance->apply(options().viewMode);
  recompose();
}

DownloadsList::~DownloadsList() {
  // The streams stop before the rows they feed go.
  sessionsWatch_.reset();
  summariesWatch_.reset();
}

const DownloadsListOptions& DownloadsList::options() const { return composer_->options(); }

const DownloadListTheme& DownloadsList::look() const { return frame_.appearance->look(); }

int DownloadsList::gridColumns() const { return frame_.appearance->gridColumns(); }

void DownloadsList::setDownloads(const FilteredDownloads& downloads, const DownloadsListOptions& options) {
  // The same shared list with the same switches: the entries would come out as they are, so
  // nothing is composed.
  if (composer_->repeats(downloads, options)) {
    // Whether an empty list shows its empty state is only a choice of page.
    composer_->setOptions(options);
    if (rows_.model->rowCount() == 0) frame_.pages->showEmptyPage(options.showEmptyState);
    return;
  }
  const DownloadsListOptions& current = composer_->options();
  const FilteredDownloads& shown = composer_->downloads();
  // A new page (or a new list) may leave the view near its end: it may ask for the next one.
  const bool countsChanged = downloads.downloads.size() != shown.downloads.size() ||
                             options.items.has_value() != current.items.has_value() ||
                             (options.items && options.items->size() != current.items->size());
  if (countsChanged) frame_.scrolling->forgetLoadMoreCount();
  composer_->setDownloads(downloads);
  const bool modeChanged = options.viewMode != current.viewMode;
  composer_->setOptions(options);
  watchExecutionsFor(options);
  if (modeChanged) frame_.appearance->apply(options.viewMode);
  // Whether an empty list shows its empty state is only a choice of page, made by the composition.
  recompose();
  if (countsChanged && callbacks_.onLoadMore)
    QTimer::singleShot(0, frame_.scrolling, &DownloadsListScrolling::handleScroll);
}

void DownloadsList::setDownloads(const QList<downloads::DownloadEntity>& downloads, const DownloadsListOptions& options) {
  FilteredDownloads wrapped;
  wrapped.source = downloads;
  for (const downloads::DownloadEntity& d : wrapped.source) wrapped.downloads.append(&d);
  setDownloads(wrapped, options);
}

void DownloadsList::setGridMode(bool grid) {
  if (grid == gridMode()) return;
  DownloadsListOptions next = options();
  next.viewMode = grid ? QStringLiteral("grid") : QStringLiteral("list");
  composer_->setOptions(next);
  frame_.appearance->apply(next.viewMode);
  recompose();
}

void DownloadsList::setStagedDeletionIds(const QSet<qint64>& ids) {
  if (composer_->setStagedDeletionIds(ids)) recompose();
}

void DownloadsList::setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                                  const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries) {
  composer_->setExecutions(sessions, summaries);
  recompose();
}

void DownloadsList::watchExecutionsFor(const DownloadsListOptions& options) {
  if (!options.includePlaylistExecutions || options.items) return;
  using executions::PlaylistExecutionHistorySummary;
  using executions::PlaylistExecutionSession;
  QPointer<DownloadsList> self(this);
  if (sources_.watchExecutions && !sessionsWatch_) {
    sessionsWatch_ = std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>>(
        sources_.watchExecutions());
    sessionsWatch_->start([self](const core::Result<QList<PlaylistExecutionSession>>& sessions) {
      if (!self) return;
      self->watchedSessions_ = sessions.isSuccess() ? sessions.dataOrThrow() : QList<PlaylistExecutionSession>{};
      self->setExecutions(self->watchedSessions_, self->watchedSummaries_);
    });
  }
  if (sources_.watchExecutionSummaries && !summariesWatch_) {
    summariesWatch_ =
        std::make_unique<executions::PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>>>(
            sources_.watchExecutionSummaries());
    summariesWatch_->start([self](const core::Result<QHash<QString, PlaylistExecutionHistorySummary>>& summaries) {
      if (!self) return;
      self->watchedSummaries_ =
          summaries.isSuccess() ? summaries.dataOrThrow() : QHash<QString, PlaylistExecutionHistorySummary>{};
      self->setExecutions(self->watchedSessions_, self->watchedSummaries_);
    });
  }
}

void DownloadsList::setMemberships(const QList<downloads::UserPlaylistMembership>& memberships) {
  composer_->setMemberships(memberships);
  recompose();
}

void DownloadsList::setLook(const DownloadListTheme& look) { frame_.appearance->setLook(look); }

void DownloadsList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The rows' texts, group titles and heights are made in the language: compose and measure
    // them again.
    frame_.pages->rebuildEmptyState(rows_.model->rowCount() == 0, options().showEmptyState);
    composer_->forgetGroupKeys();
    recompose();
  }
  // The rows are painted in the card style's direction and measured again with it.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
    frame_.appearance->apply(options().viewMode);
    return;
  }
  if (event->type() != QEvent::PaletteChange || !frame_.appearance->followApplicationLook()) return;
  frame_.pages->rebuildEmptyState(rows_.model->rowCount() == 0, options().showEmptyState);
  recompose();
}

QWidget* DownloadsList::rowsViewport() const { return rows_.view->viewport(); }

void DownloadsList::setOnOpenBrowser(std::function<void()> action) {
  frame_.pages->setOnOpenBrowser(std::move(action), rows_.model->rowCount() == 0, options().showEmptyState);
}

void DownloadsList::setPendingResults(bool waiting, std::function<void()> apply) {
  frame_.pages->setPendingResults(waiting, std::move(apply), rows_.model->rowCount() > 0);
}

bool DownloadsList::showsEmptyState() const { return frame_.pages->showsEmptyState(); }

bool DownloadsList::showsNothing() const { return frame_.pages->showsNothing(); }

QWidget* DownloadsList::emptyState() const { return frame_.pages->emptyState(); }

void DownloadsList::recompose() {
  DownloadsListComposer::Composition composed = composer_->compose();
  rows_.model->setEntries(std::move(composed.entries), std::move(composed.keepAlive));
  // A row inserted or removed leaves the view a layout to do; done on its own it lands after the
  // next frame, or inside it, and the whole list is painted twice.
  rows_.view->layOutPendingRows();

  focus_->reconcile();
  rows_.spinner->update();
  frame_.pages->show(rows_.model->rowCount() > 0, options().showEmptyState);
}

DownloadActionContext DownloadsList::actionContext() { return DownloadActionContext{this, sources_.actions}; }

void DownloadsList::updateExecutionRowOptions() {
  DownloadsListPaintInputs::ExecutionRowOptions next = rows_.delegate->inputs().executionOptions;
  const bool actions = bool(callbacks_.onExecutionAction);
  const bool signInRetry =
      callbacks_.onRetryExecutionFailedItems && sources_.signIns && sources_.signIns->signInAvailable();
  if (next.actions == actions && next.signInRetry == signInRetry) return;
  next.actions = actions;
  next.signInRetry = signInRetry;
  rows_.delegate->inputs().executionOptions = std::move(next);
  // The sign-in button makes an item row taller.
  rows_.view->doItemsLayout();
  rows_.view->viewport()->update();
}

void DownloadsList::setCallbacks(DownloadsListCallbacks callbacks) {
  const bool loadMoreChanged = bool(callbacks.onLoadMore) != bool(callbacks_.onLoadMore);
  callbacks_ = std::move(callbacks);
  updateExecutionRowOptions();
  if (loadMoreChanged) frame_.scrolling->forgetLoadMoreCount();
  // A new host hears where the view stands.
  frame_.scrolling->forgetAtTop();
  frame_.scrolling->handleScroll();
}

QCoro::Task<void> DownloadsList::refreshResultsPreservingAnchor() {
  return frame_.scrolling->refreshResultsPreservingAnchor();
}

}  // namespace app::download_views
