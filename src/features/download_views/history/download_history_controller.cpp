/*
 * Keeps the state of a paged download history list and publishes it as whole snapshots, each
 * followed by changed(). Filters are turned into a query, a query change loads a first page, and
 * loadMore() appends further pages through the cursor. Repository revisions are collected on a
 * timer and then patched into the visible entries, answered with a reload, or held as pending
 * results while the user is not at rest. The loads are coroutines, so each notes loadGeneration_
 * before waiting and drops its answer if a newer first-page load has raised it. The binding at the
 * end wires the filters, selection and revision stream to one controller.
 */
#include "features/download_views/history/download_history_controller.h"

#include "core/utils/detached_task.h"
#include "features/download_views/history/download_history_repository.h"
#include "features/download_views/list/download_filter.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/player/public/watch_progress_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::download_views::history {

namespace {

constexpr QLatin1String kHistoryControllerTag{"[History]"};

// Each current entry whose key comes back is replaced; order and number stay.
QList<DownloadHistoryEntry> historyControllerReplaced(const QList<DownloadHistoryEntry>& current,
                                                      const QList<DownloadHistoryEntry>& fresh,
                                                      const std::function<bool(const DownloadHistoryEntry&)>& takes) {
  // The hash holds pointers into fresh, which the caller keeps alive for the whole call. When
  // fresh repeats a key, the later entry wins, since insert() replaces the value.
  QHash<QString, const DownloadHistoryEntry*> byKey;
  for (const DownloadHistoryEntry& entry : fresh) {
    // An empty takes accepts every fresh entry. With a predicate, an entry it refuses is treated
    // as if it had not come back, so the current one stays.
    if (!takes || takes(entry)) byKey.insert(entry.entryKey, &entry);
  }
  QList<DownloadHistoryEntry> out = current;
  for (DownloadHistoryEntry& entry : out) {
    if (const auto it = byKey.constFind(entry.entryKey); it != byKey.constEnd()) entry = **it;
  }
  return out;
}

}  // namespace

// Builds a first-page query: the cursor is left unset, and so are the tags, for which the filters
// have no counterpart here. Enum values travel as their names, and a tab other than video, audio
// or image becomes "all".
DownloadHistoryQuery downloadHistoryQueryFromFilters(const FilterState& filters, const QSet<qint64>& progressDownloadIds,
                                                     const QDateTime& now) {
  DownloadHistoryQuery query;
  query.searchText = filters.searchQuery;
  switch (filters.selectedTab) {
    case FilterTab::video: query.mediaType = QStringLiteral("video"); break;
    case FilterTab::audio: query.mediaType = QStringLiteral("audio"); break;
    case FilterTab::image: query.mediaType = QStringLiteral("image"); break;
    default: query.mediaType = QStringLiteral("all"); break;
  }
  for (downloads::DownloadStatus status : filters.statusFilters.values()) query.statuses.insert(name(status));
  if (filters.selectedPlatform) query.platform = core::name(*filters.selectedPlatform);
  query.watchFilter = name(filters.watchFilter);
  query.progressDownloadIds = progressDownloadIds;
  // The range is worked out relative to now. A side without a bound leaves its query field unset,
  // so the range stays open there.
  const DateRangeBounds bounds = dateRangeBounds(filters.dateRange, now);
  if (bounds.from) query.createdFrom = QDateTime::fromMSecsSinceEpoch(*bounds.from);
  if (bounds.until) query.createdBefore = QDateTime::fromMSecsSinceEpoch(*bounds.until);
  query.sortOption = name(filters.sortOption);
  return query;
}

// Compares what decides the matches and their order. The cursor is left out on purpose of paging:
// a query continued at page three still counts as the same query as its first page. A changed set
// of progress ids alone makes the queries differ.
bool sameDownloadHistoryQuery(const DownloadHistoryQuery& a, const DownloadHistoryQuery& b) {
  return a.searchText == b.searchText && a.mediaType == b.mediaType && a.platform == b.platform &&
         a.watchFilter == b.watchFilter && a.createdFrom == b.createdFrom && a.createdBefore == b.createdBefore &&
         a.sortOption == b.sortOption && a.statuses == b.statuses && a.tags == b.tags &&
         a.progressDownloadIds == b.progressDownloadIds;
}

// countMatching may be empty. The count is then requested together with the first page instead of
// being run as a separate task afterwards.
DownloadHistoryController::DownloadHistoryController(PageLoader loadPage, PatchLoader refreshVisibleEntries,
                                                     CountLoader countMatching, QObject* parent)
    : QObject(parent), loadPage_(std::move(loadPage)), refreshVisibleEntries_(std::move(refreshVisibleEntries)),
      countMatching_(std::move(countMatching)), queryDebounceTimer_(new QTimer(this)),
      revisionApplyTimer_(new QTimer(this)) {
  queryDebounceTimer_->setSingleShot(true);
  queryDebounceTimer_->setInterval(searchDebounceMs);
  connect(queryDebounceTimer_, &QTimer::timeout, this, [this] {
    if (!debouncedQuery_) return;
    // The held query is taken out before the load starts, so one timeout starts at most one load
    // for it.
    DownloadHistoryQuery query = *std::exchange(debouncedQuery_, std::nullopt);
    core::runDetached(loadInitial(std::move(query)), kHistoryControllerTag);
  });
  revisionApplyTimer_->setSingleShot(true);
  revisionApplyTimer_->setInterval(revisionApplyMs);
  connect(revisionApplyTimer_, &QTimer::timeout, this,
          [this] { core::runDetached(applyQueuedRevision(), kHistoryControllerTag); });
}

// The loaders capture a plain pointer to the repository, so the repository has to outlive the
// controller and the loads it has started.
std::unique_ptr<DownloadHistoryController> DownloadHistoryController::over(DownloadHistoryRepository& repository,
                                                                           QObject* parent) {
  DownloadHistoryRepository* source = &repository;
  return std::make_unique<DownloadHistoryController>(
      [source](DownloadHistoryQuery query, bool count) { return source->loadPage(std::move(query), count); },
      [source](QList<DownloadHistoryEntry> entries) { return source->refreshVisibleEntries(std::move(entries)); },
      [source](DownloadHistoryQuery query) { return source->countMatching(std::move(query)); }, parent);
}

DownloadHistoryController::~DownloadHistoryController() { dispose(); }

// Stopping the timers prevents new work, while disposed_ makes coroutines that are already waiting
// drop their answers when they resume. Calling it twice does no harm, which matters because the
// binding calls it before the destructor does.
void DownloadHistoryController::dispose() {
  disposed_ = true;
  queryDebounceTimer_->stop();
  revisionApplyTimer_->stop();
}

// Fills in the count that goes with a first page, from the surest source to the weakest: the
// page's own count, then the page size when nothing follows, then a provisional number with
// isCountingMatches set. The caller reads that flag to decide whether to start
// loadMatchingCount(). Without a count loader the number the caller put in next stays.
void DownloadHistoryController::countAfterPage(DownloadHistoryState& next, const DownloadHistoryPage& page,
                                               qint64 previousCount, bool sameQuery) {
  next.isCountingMatches = false;
  if (page.matchingCount) {
    next.matchingCount = *page.matchingCount;
    return;
  }
  if (!countMatching_) return;
  // A first page that holds every match is its own count.
  if (!page.hasMore) {
    next.matchingCount = page.entries.size();
    return;
  }
  // The provisional number avoids a visible drop while counting. With 200 matches known and a page
  // of 50, the same query keeps showing 200, but a new query starts from 50, because the old total
  // says nothing about it.
  next.matchingCount = sameQuery ? std::max<qint64>(previousCount, page.entries.size()) : page.entries.size();
  next.isCountingMatches = true;
}

QCoro::Task<void> DownloadHistoryController::loadMatchingCount(DownloadHistoryQuery query, quint64 generation) {
  // The controller can be destroyed during the wait. The guard has to be tested before any member,
  // since reading disposed_ through a dead object would already be an error.
  QPointer<DownloadHistoryController> self(this);
  auto counted = co_await countMatching_(std::move(query));
  // A newer first page brings a count of its own.
  if (!self || disposed_ || generation != loadGeneration_) co_return;
  DownloadHistoryState next = state_;
  next.isCountingMatches = false;
  // A failed count leaves the lower bound: the entries shown are right all the same.
  if (counted.isSuccess()) next.matchingCount = counted.dataOrThrow();
  setState(std::move(next));
}

// The state is stored before the signal goes out, so a slot reading it sees the new snapshot.
// Slots may call back into the controller, so code after a setState() can't assume that state_ is
// still what it just set.
void DownloadHistoryController::setState(DownloadHistoryState next) {
  state_ = std::move(next);
  Q_EMIT changed();
}

void DownloadHistoryController::updateQuery(const DownloadHistoryQuery& query, bool debounce) {
  if (disposed_) return;
  // A waiting query is dropped before anything else is decided. Typing a letter and deleting it
  // within the interval therefore ends at the query already shown, and no load runs.
  queryDebounceTimer_->stop();
  debouncedQuery_.reset();
  // An equal query is skipped only when there is something to show for it: a load under way,
  // entries or an error. Otherwise it loads, which lets the very first call through even if its
  // query equals the initial one.
  if (sameDownloadHistoryQuery(state_.query, query) &&
      (state_.isInitialLoading || !state_.entries.isEmpty() || state_.error)) {
    return;
  }
  // Only a changed search text waits; another filter loads at once. If a filter changes while a
  // search text is still waiting, the text still differs from state_.query, so both go out
  // together after the interval.
  if (debounce && query.searchText != state_.query.searchText) {
    debouncedQuery_ = query;
    queryDebounceTimer_->start();
    return;
  }
  core::runDetached(loadInitial(query), kHistoryControllerTag);
}

// Loads the first page and replaces the list with it. The old entries remain visible meanwhile,
// because the loading state is a copy of the current one.
QCoro::Task<void> DownloadHistoryController::loadInitial(DownloadHistoryQuery query, bool includeMatchingCount,
                                                         bool retryOnRevisionChange) {
  QPointer<DownloadHistoryController> self(this);
  // Raising the generation makes every earlier page load, count and patch that is still waiting
  // discard its answer.
  const quint64 generation = ++loadGeneration_;
  query.cursor.reset();
  // A count still on its way is dropped with its page, so this page counts again.
  includeMatchingCount = includeMatchingCount || state_.isCountingMatches;
  // Has to be worked out before setState() below, which overwrites state_.query with the new query
  // and would make the comparison true every time.
  const bool sameQuery = sameDownloadHistoryQuery(state_.query, query);
  DownloadHistoryState loading = state_;
  loading.query = query;
  loading.isCountingMatches = false;
  loading.isInitialLoading = true;
  loading.isLoadingMore = false;
  // With hasMore off and no cursor, loadMore() can't continue the old list from a position that
  // belongs to the previous query.
  loading.hasMore = false;
  loading.hasPendingResults = false;
  loading.nextCursor.reset();
  loading.error.reset();
  loading.loadMoreError.reset();
  setState(std::move(loading));

  auto loaded = co_await loadPage_(query, includeMatchingCount && !countMatching_);
  if (!self || disposed_ || generation != loadGeneration_) co_return;
  if (loaded.isFailure()) {
    // The rows shown before stay; the error panel explains why they did not change.
    DownloadHistoryState failed = state_;
    failed.isInitialLoading = false;
    failed.isLoadingMore = false;
    failed.hasMore = false;
    failed.error = loaded.exceptionOrNull();
    failed.hasPendingResults = false;
    setState(std::move(failed));
    co_return;
  }
  const DownloadHistoryPage& page = loaded.dataOrThrow();
  // handleRevision() only records a revision that arrives during a load. If that revision affects
  // this query beyond what the page reflects, the page is read once more. The retry passes false,
  // so a steady stream of changes can't keep the list loading forever.
  if (retryOnRevisionChange && latestRevision_ &&
      query.revisionImpact(page.revision, *latestRevision_) != DownloadHistoryRevisionImpact::none) {
    co_await loadInitial(query, includeMatchingCount, false);
    co_return;
  }
  hasLoadedOnce_ = true;
  // The new page carries its own revision for all entries, so the separate mark for patched
  // entries no longer applies.
  patchedRevision_.reset();
  DownloadHistoryState next;
  next.query = query;
  next.entries = page.entries;
  next.hasMore = page.hasMore;
  next.matchingCount = page.matchingCount.value_or(state_.matchingCount);
  if (includeMatchingCount) countAfterPage(next, page, state_.matchingCount, sameQuery);
  next.nextCursor = page.nextCursor;
  next.revision = page.revision;
  // Read out before next is moved from. The count starts only after the page is published, so its
  // result is written on top of the new state.
  const bool counting = next.isCountingMatches;
  setState(std::move(next));
  if (counting) core::runDetached(loadMatchingCount(query, generation), kHistoryControllerTag);
  // A revision other than the page's goes through the normal path, which queues it if it matters
  // to this query. This also covers the retried load, which accepts its page without checking.
  if (latestRevision_ && *latestRevision_ != page.revision) handleRevision(*latestRevision_);
}

QCoro::Task<void> DownloadHistoryController::loadMore() {
  // Pending results block paging, because the list is already known to be out of date and is due
  // for a reload. isLoadingMore keeps two calls from fetching the same page.
  if (disposed_ || state_.isInitialLoading || state_.isLoadingMore || state_.hasPendingResults || !state_.hasMore ||
      !state_.nextCursor) {
    co_return;
  }
  QPointer<DownloadHistoryController> self(this);
  // Unlike a first-page load, this one does not raise the generation: it gives way to a newer
  // first page but cancels nothing itself.
  const quint64 generation = loadGeneration_;
  DownloadHistoryState loading = state_;
  loading.isLoadingMore = true;
  loading.loadMoreError.reset();
  setState(std::move(loading));

  auto loaded = co_await loadPage_(state_.query.withCursor(state_.nextCursor), false);
  if (!self || disposed_ || generation != loadGeneration_) co_return;
  if (loaded.isFailure()) {
    // A stale cursor can't be continued, so the list has to start again from the top. That happens
    // at once when the user is at rest; otherwise the entries stay and the reload is held as
    // pending.
    if (StaleDownloadHistoryCursorException::matches(loaded.exceptionOrNull())) {
      if (!userAtRest()) {
        pendingResultsRevision_ = latestRevision_;
        DownloadHistoryState held = state_;
        held.isLoadingMore = false;
        held.hasPendingResults = true;
        setState(std::move(held));
      } else {
        co_await loadInitial(state_.query);
      }
      co_return;
    }
    DownloadHistoryState failed = state_;
    failed.isLoadingMore = false;
    failed.loadMoreError = loaded.exceptionOrNull();
    setState(std::move(failed));
    co_return;
  }
  const DownloadHistoryPage& page = loaded.dataOrThrow();
  // A key that comes again keeps its place and takes the newer content.
  QList<DownloadHistoryEntry> merged = state_.entries;
  // Maps each key to its index in merged. With A, B shown and a page of B, C, the newer B
  // overwrites index 1 and C is appended, giving A, B, C without a double row.
  QHash<QString, qsizetype> positions;
  for (qsizetype i = 0; i < merged.size(); ++i) positions.insert(merged[i].entryKey, i);
  for (const DownloadHistoryEntry& entry : page.entries) {
    if (const auto it = positions.constFind(entry.entryKey); it != positions.constEnd()) {
      merged[*it] = entry;
    } else {
      positions.insert(entry.entryKey, merged.size());
      merged.append(entry);
    }
  }
  DownloadHistoryState next = state_;
  next.entries = std::move(merged);
  next.isLoadingMore = false;
  next.hasMore = page.hasMore;
  next.matchingCount = page.matchingCount.value_or(state_.matchingCount);
  next.nextCursor = page.nextCursor;
  next.loadMoreError.reset();
  setState(std::move(next));
  // The state keeps the revision of its first page. A later page read at a newer revision is
  // therefore reported as a change, so that the earlier entries catch up as well.
  handleRevision(page.revision);
}

QCoro::Task<void> DownloadHistoryController::refresh() {
  pendingResultsRevision_.reset();
  co_await loadInitial(state_.query);
}

QCoro::Task<void> DownloadHistoryController::applyPendingResults() {
  // Taking the revision out first means a second call finds nothing held. If only the flag was
  // set, as after a stale cursor with no revision known, the extent of the change is unknown and
  // the count is requested too.
  const std::optional<DownloadHistoryRevision> held = std::exchange(pendingResultsRevision_, std::nullopt);
  if (!state_.hasPendingResults && !held) co_return;
  const bool count = !held || state_.query.countInvalidatedBy(state_.revision, *held);
  co_await loadInitial(state_.query, count);
}

// An argument without a value leaves that flag alone, so scrolling and selection can be reported
// separately. Either report may be the one that brings the user to rest and releases the held
// results.
void DownloadHistoryController::setInteractionContext(std::optional<bool> atTop, std::optional<bool> hasSelection) {
  if (atTop) atTop_ = *atTop;
  if (hasSelection) hasSelection_ = *hasSelection;
  if (!disposed_ && userAtRest() && state_.hasPendingResults) {
    core::runDetached(applyPendingResults(), kHistoryControllerTag);
  }
}

void DownloadHistoryController::handleRevision(const DownloadHistoryRevision& revision) {
  // Recorded before the early returns, because a load in progress compares its page with
  // latestRevision_ when it finishes.
  latestRevision_ = revision;
  if (disposed_ || !hasLoadedOnce_ || state_.isInitialLoading) return;
  const DownloadHistoryRevisionImpact impact = state_.query.revisionImpact(state_.revision, revision);
  if (impact == DownloadHistoryRevisionImpact::none) return;
  // With no entries there is nothing to patch, so only a change that can alter the list itself is
  // worth queueing.
  if (state_.entries.isEmpty() && impact != DownloadHistoryRevisionImpact::invalidate) return;
  queuedRevision_ = revision;
  // Not restarted: revisions within the second are applied together, with the last one.
  if (!revisionApplyTimer_->isActive()) revisionApplyTimer_->start();
}

// Reads the entries again in slices no larger than the repository accepts; with a limit of 50, 120
// entries would be read from 0, 50 and 100. One failed slice fails the whole patch. If the
// controller goes away in between, the part read so far is returned as a success, so callers must
// check their guard before using it.
QCoro::Task<core::Result<DownloadHistoryLifecyclePatch>> DownloadHistoryController::patchVisible(
    QList<DownloadHistoryEntry> entries) {
  using R = core::Result<DownloadHistoryLifecyclePatch>;
  QPointer<DownloadHistoryController> self(this);
  DownloadHistoryLifecyclePatch out;
  qsizetype from = 0;
  // The body runs at least once, so even an empty list asks the repository and gets a revision
  // back.
  do {
    auto part = co_await refreshVisibleEntries_(entries.mid(from, DownloadHistoryRepository::maxRefreshEntries));
    if (part.isFailure()) co_return part;
    if (!self || disposed_) co_return R::success(std::move(out));
    out.entries << part.dataOrThrow().entries;
    // Chunks read separately; the oldest revision is the one all of them reflect at least.
    if (from == 0) out.revision = part.dataOrThrow().revision;
    from += DownloadHistoryRepository::maxRefreshEntries;
  } while (from < entries.size());
  co_return R::success(std::move(out));
}

QCoro::Task<void> DownloadHistoryController::applyQueuedRevision() {
  if (disposed_ || !queuedRevision_) co_return;
  QPointer<DownloadHistoryController> self(this);
  // Emptying the queue before the waits below lets a revision that arrives meanwhile queue itself
  // and start the timer again.
  const DownloadHistoryRevision revision = *std::exchange(queuedRevision_, std::nullopt);
  // Judged anew, because the state may have been reloaded since the revision was queued and may
  // already include it.
  const DownloadHistoryRevisionImpact impact = state_.query.revisionImpact(state_.revision, revision);
  if (impact == DownloadHistoryRevisionImpact::none) co_return;
  const quint64 generation = loadGeneration_;

  if (impact == DownloadHistoryRevisionImpact::invalidate) {
    // The list may be replaced only when nobody is in the middle of using it, or when it shows
    // nothing. In the other case the rows keep their places, their content is patched and the
    // reload is held.
    if (userAtRest() || state_.entries.isEmpty()) {
      co_await loadInitial(state_.query, state_.query.countInvalidatedBy(state_.revision, revision));
      co_return;
    }
    // While a reload is held, state_.revision stays behind, since the list still reflects the old
    // one. patchedRevision_ remembers how far the contents have come: shown at lifecycle 5 and
    // patched at 7, another revision with lifecycle 7 reads nothing again, while 8 does.
    const DownloadHistoryRevision patchedFrom = patchedRevision_.value_or(state_.revision);
    if (revision.lifecycle != patchedFrom.lifecycle) {
      auto patch = co_await patchVisible(state_.entries);
      if (!self || disposed_ || generation != loadGeneration_) co_return;
      if (patch.isSuccess()) {
        DownloadHistoryState patched = state_;
        // Executions are always taken, other entries only if they still have members. An entry
        // that came back empty keeps its old content until the held reload.
        patched.entries = historyControllerReplaced(state_.entries, patch.dataOrThrow().entries,
                                                    [](const DownloadHistoryEntry& e) {
                                                      return e.kind == DownloadHistoryEntryKind::execution ||
                                                             e.summary.memberCount > 0;
                                                    });
        patchedRevision_ = patch.dataOrThrow().revision;
        setState(std::move(patched));
      }
    }
    // Reached after a failed patch as well: the contents are then older, but the user is still
    // told that newer results wait.
    pendingResultsRevision_ = revision;
    DownloadHistoryState held = state_;
    held.hasPendingResults = true;
    setState(std::move(held));
    co_return;
  }

  auto patch = co_await patchVisible(state_.entries);
  if (!self || disposed_ || generation != loadGeneration_) co_return;
  // If patching fails, the first page is loaded instead, without asking for a new count, since
  // this kind of change did not invalidate the query.
  if (patch.isFailure()) {
    co_await loadInitial(state_.query, false);
    co_return;
  }
  const DownloadHistoryLifecyclePatch& done = patch.dataOrThrow();
  // The patch may have been read later than the queued revision and reflect a change that does
  // alter the list. Patching in place would then claim a revision the list doesn't match, so the
  // patch is dropped in favour of a reload, now or held.
  if (state_.query.revisionImpact(state_.revision, done.revision) == DownloadHistoryRevisionImpact::invalidate) {
    if (userAtRest()) {
      co_await loadInitial(state_.query, state_.query.countInvalidatedBy(state_.revision, done.revision));
    } else {
      pendingResultsRevision_ = done.revision;
      DownloadHistoryState held = state_;
      held.hasPendingResults = true;
      setState(std::move(held));
    }
    co_return;
  }
  // From here the entries and state_.revision agree again, so no separate mark is needed.
  patchedRevision_.reset();
  DownloadHistoryState next = state_;
  next.entries = historyControllerReplaced(state_.entries, done.entries, {});
  next.revision = done.revision;
  setState(std::move(next));
}

// Reloads the list to at least its previous length where enough entries exist, so that a deletion
// doesn't throw the user back to a single page. A failure leaves the old entries in place and is
// returned to the caller; being overtaken by a newer load counts as success, because that load
// brings the list up to date.
QCoro::Task<core::Result<void>> DownloadHistoryController::refreshAfterDeletion() {
  using R = core::Result<void>;
  if (disposed_ || state_.entries.isEmpty()) co_return R::success();
  QPointer<DownloadHistoryController> self(this);
  const quint64 generation = ++loadGeneration_;
  DownloadHistoryQuery query = state_.query.withCursor(std::nullopt);
  const qsizetype target = state_.entries.size();
  // Revisions queued or held so far are dropped, since the whole list is about to be read again.
  // The check at the end picks up one that is newer than what was read.
  revisionApplyTimer_->stop();
  queuedRevision_.reset();
  pendingResultsRevision_.reset();
  DownloadHistoryState loading = state_;
  loading.isInitialLoading = true;
  loading.isLoadingMore = false;
  loading.isCountingMatches = false;
  setState(std::move(loading));

  auto first = co_await loadPage_(query, !countMatching_);
  auto stillOurs = [&] { return self && !disposed_ && generation == loadGeneration_; };
  if (!stillOurs()) co_return R::success();
  if (first.isFailure()) {
    DownloadHistoryState failed = state_;
    failed.isInitialLoading = false;
    setState(std::move(failed));
    co_return R::failure(first.exceptionOrNull());
  }
  // Serves only as a holder for the count worked out from the first page, because the final state
  // is built after the remaining pages are in.
  DownloadHistoryState counted;
  counted.matchingCount = first.dataOrThrow().matchingCount.value_or(state_.matchingCount);
  countAfterPage(counted, first.dataOrThrow(), state_.matchingCount, true);
  QList<DownloadHistoryEntry> collected = first.dataOrThrow().entries;
  DownloadHistoryPage last = first.dataOrThrow();
  // Pages are added whole, so the result can be longer than before: with 120 entries shown and
  // pages of 50, the loop stops at 150. It also stops early when the pages run out.
  while (collected.size() < target && last.hasMore && last.nextCursor) {
    auto more = co_await loadPage_(query.withCursor(last.nextCursor), false);
    if (!stillOurs()) co_return R::success();
    if (more.isFailure()) {
      DownloadHistoryState failed = state_;
      failed.isInitialLoading = false;
      setState(std::move(failed));
      co_return R::failure(more.exceptionOrNull());
    }
    last = more.dataOrThrow();
    collected << last.entries;
  }
  patchedRevision_.reset();
  DownloadHistoryState next;
  next.query = query;
  next.entries = std::move(collected);
  next.hasMore = last.hasMore;
  next.nextCursor = last.nextCursor;
  next.revision = last.revision;
  next.matchingCount = counted.matchingCount;
  next.isCountingMatches = counted.isCountingMatches;
  setState(std::move(next));
  if (counted.isCountingMatches) core::runDetached(loadMatchingCount(query, generation), kHistoryControllerTag);
  // Only a revision ahead of the last page in at least one of its parts is handed on; an older one
  // is already covered by what was read.
  if (latestRevision_ && (latestRevision_->membership > last.revision.membership ||
                          latestRevision_->lifecycle > last.revision.lifecycle ||
                          latestRevision_->metadata > last.revision.metadata)) {
    handleRevision(*latestRevision_);
  }
  co_return R::success();
}

// Computes the value at once, so it can be read before any signal. The filters and the progress
// service are kept by reference and have to outlive the provider.
DownloadHistoryQueryProvider::DownloadHistoryQueryProvider(FilterNotifier& filters,
                                                           const player::WatchProgressService& progress,
                                                           QObject* parent)
    : QObject(parent), filters_(filters), progress_(progress) {
  value_ = downloadHistoryQueryFromFilters(filters_.state(), progress_.downloadIdsWithProgress());
  connect(&filters_, &FilterNotifier::changed, this, &DownloadHistoryQueryProvider::rebuild);
}

// The ids with progress are read again along with the filters, so each filter change also picks up
// progress made since the last one.
void DownloadHistoryQueryProvider::rebuild() {
  value_ = downloadHistoryQueryFromFilters(filters_.state(), progress_.downloadIdsWithProgress());
  Q_EMIT changed();
}

DownloadHistoryControllerBinding::DownloadHistoryControllerBinding(DownloadHistoryRepository& repository,
                                                                   DownloadHistoryQueryProvider& query,
                                                                   downloads::BatchSelectionProvider& selection, QObject* parent)
    : QObject(parent), controller_(DownloadHistoryController::over(repository)),
      revisions_(repository.watchRevision()) {
  DownloadHistoryController* controller = controller_.get();
  // The first load skips the debounce, while later query changes ask for it.
  controller->updateQuery(query.value(), false);
  // The controller is the context object, so Qt removes these connections with it. The query
  // provider and the selection are captured by reference and must live as long as the controller.
  connect(&query, &DownloadHistoryQueryProvider::changed, controller,
          [controller, &query] { controller->updateQuery(query.value(), true); });
  // The first revision is the one at subscription time, which the first page reads anyway.
  connect(revisions_.get(), &DownloadHistoryRevisionWatch::revisionChanged, controller,
          [this, controller](const DownloadHistoryRevision& revision) {
            // exchange() returns the old flag, so the first call only sets it and returns, and
            // each later one passes its revision on.
            if (!std::exchange(revisionsStarted_, true)) return;
            controller->handleRevision(revision);
          });
  // The selection is reported once by hand, because changed only tells of later changes. The
  // scroll position is left alone, as this class doesn't know it.
  controller->setInteractionContext(std::nullopt, !selection.value().isEmpty());
  connect(&selection, &downloads::BatchSelectionProvider::changed, controller, [controller, &selection] {
    controller->setInteractionContext(std::nullopt, !selection.value().isEmpty());
  });
}

DownloadHistoryControllerBinding::~DownloadHistoryControllerBinding() {
  // The stream ends first, so that nothing reaches a disposed controller.
  revisions_.reset();
  controller_->dispose();
}

}  // namespace app::download_views::history
