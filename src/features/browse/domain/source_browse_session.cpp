/*
 * Runs browsing sessions over a source: loading pages, switching tabs, remembering selections and
 * stepping into child collections. A controller sends each load to its probe coordinator, and
 * applyOutcome() stores the answer in the memory and in a per-scope result map, from which
 * snapshots are copied. The memory holds a bounded page cache, request cursors, viewports and the
 * selection. A navigation stack owns one controller per level and shows the top one. The
 * coroutines may outlive their object, so after awaiting a load they check a life token before
 * touching members.
 */
#include "features/browse/public/domain/source_browse_session.h"

#include "core/errors/result.h"
#include "features/browse/public/domain/source_probe_coordinator.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <utility>

namespace app::browse {
namespace {

// Builds text such as "Invalid argument (pageNumber): must be at least 1". For bad arguments,
// while sessionBadState() is for calls made at the wrong time.
[[noreturn]] void sessionInvalidArgument(const QString& name, const QString& message) {
  core::raise(std::make_shared<const core::PlainException>(QStringLiteral("Invalid argument (") + name +
                                                           QStringLiteral("): ") + message));
}

[[noreturn]] void sessionBadState(const QString& message) {
  core::raise(std::make_shared<const core::PlainException>(QStringLiteral("Bad state: ") + message));
}

// Rank of a tab when selection() sorts. defaultScope shares rank 0 with videos and liveAlias
// shares rank 2 with streams, so entries of such a pair are mixed by index and not grouped by
// scope.
int sessionScopeOrder(SourceInputScope scope) {
  switch (scope) {
    case SourceInputScope::defaultScope:
    case SourceInputScope::videos: return 0;
    case SourceInputScope::shorts: return 1;
    case SourceInputScope::streams:
    case SourceInputScope::liveAlias: return 2;
    case SourceInputScope::playlists: return 3;
  }
  return 0;
}

// Fills in anchor data that the new result lacks from the one before it, so moving from the
// anchor's page to another does not lose the anchor. Each field is carried over separately, and
// one that the new result brings itself wins.
SourceBrowseResult sessionMergeResult(const std::optional<SourceBrowseResult>& previous, SourceBrowseResult next) {
  if (!previous) return next;
  if (!next.anchor) next.anchor = previous->anchor;
  if (!next.anchorReconciliation) next.anchorReconciliation = previous->anchorReconciliation;
  if (!next.anchorEntry) next.anchorEntry = previous->anchorEntry;
  return next;
}

// Finds the entry to preselect when the caller gave no selection. The separate anchorEntry is
// tried first, since the anchor may not be on the loaded page; otherwise the page is searched by
// id. No anchor, no match or an unselectable match gives an empty list.
QList<SourceSelectedEntry> sessionDefaultAnchorSelection(const SourceBrowseResult& result, SourceInputScope scope) {
  if (!result.anchor) return {};
  const QString& mediaId = result.anchor->mediaId;
  std::optional<SourceBrowseEntry> anchored;
  if (result.anchorEntry && result.anchorEntry->id == mediaId) {
    anchored = result.anchorEntry;
  } else {
    for (const SourceBrowseEntry& entry : result.page.entries) {
      if (entry.id == mediaId) {
        anchored = entry;
        break;
      }
    }
  }
  if (!anchored || !isSelectableSourceEntry(*anchored)) return {};
  return {SourceSelectedEntry::fromEntry(*anchored, scope)};
}

}  // namespace

// An entry of unknown availability can still be selected; only one known to be unavailable is
// ruled out.
bool isSelectableSourceEntry(const SourceBrowseEntry& entry) {
  return entry.kind == SourceEntryKind::media && entry.availability != SourceEntryAvailability::unavailable;
}

// ---- memory ----

SourceTabMemory& SourceBrowseMemory::tab(SourceInputScope scope) { return tabs_[scope]; }

// Not const, because a read counts as use: the page moves to the end of pageOrder, which evict()
// treats as most recent. The caller gets a copy, so later eviction does not affect it.
std::optional<SourcePage> SourceBrowseMemory::page(SourceInputScope scope, int pageNumber) {
  const auto found = tabs_.find(scope);
  if (found == tabs_.end()) return std::nullopt;
  SourceTabMemory& memory = found->second;
  const auto stored = memory.pages.constFind(pageNumber);
  if (stored == memory.pages.constEnd()) return std::nullopt;
  memory.pageOrder.removeOne(pageNumber);
  memory.pageOrder.append(pageNumber);
  return stored.value();
}

// Stores a loaded page together with the cursor that fetched it. The order matters: first indexes
// are updated before duplicates are dropped, and the viewport moves to the new page before evict()
// runs, so the page just stored is not the one thrown out.
void SourceBrowseMemory::putPage(const SourcePage& page, const std::optional<QString>& cursor, SourceInputScope scope) {
  SourceTabMemory& memory = tab(scope);
  // An absent cursor is recorded too, which lets hasRecordedRequest() tell a page fetched without
  // a cursor from one never fetched. evict() leaves this record alone, so an evicted page can be
  // requested again the same way.
  memory.requestCursors.insert(page.pageNumber, cursor);
  memory.pageOrder.removeOne(page.pageNumber);
  memory.pageOrder.append(page.pageNumber);
  memory.pages.insert(page.pageNumber, page);
  for (const SourceBrowseEntry& entry : page.entries) {
    const SourceSelectionKey key = SourceSelectionKey::of(entry);
    const auto known = memory.firstIndexByKey.constFind(key);
    // Keeps the lowest index seen for each key, even when pages arrive out of order.
    if (known == memory.firstIndexByKey.constEnd() || entry.index < known.value()) {
      memory.firstIndexByKey.insert(key, entry.index);
    }
  }
  deduplicateCachedPayloads(memory);
  // Storing the page already in view again keeps its scroll offset; a different page starts at the
  // top.
  if (page.pageNumber != memory.viewport.pageNumber) memory.viewport = SourceTabViewport{page.pageNumber, 0.0};
  evict(memory);
}

// Leaves each item in one cached page only, at its lowest known index. If an item cached at index
// 25 on page 2 later turns up at 18 on page 1, the copy on page 2 is removed. Pages are visited in
// number order, so when two copies claim the same index, the lower page keeps it.
void SourceBrowseMemory::deduplicateCachedPayloads(SourceTabMemory& memory) {
  QList<int> numbers = memory.pageOrder;
  std::sort(numbers.begin(), numbers.end());
  QHash<SourceSelectionKey, bool> kept;
  for (const int number : numbers) {
    // pageOrder and pages hold the same numbers, so this lookup finds an existing page and does
    // not insert an empty one.
    SourcePage& page = memory.pages[number];
    QList<SourceBrowseEntry> entries;
    entries.reserve(page.entries.size());
    for (const SourceBrowseEntry& entry : page.entries) {
      const SourceSelectionKey key = SourceSelectionKey::of(entry);
      if (memory.firstIndexByKey.value(key, entry.index) != entry.index || kept.contains(key)) continue;
      kept.insert(key, true);
      entries.append(entry);
    }
    if (entries.size() != page.entries.size()) page.entries = std::move(entries);
  }
}

// Drops the least recently used page until the limit is met, but passes over the page in view.
// With order 1, 2, 3, 4 and the viewport on 1, page 2 goes first.
void SourceBrowseMemory::evict(SourceTabMemory& memory) {
  while (memory.pageOrder.size() > kMaxPagesPerScope) {
    qsizetype victim = 0;
    for (qsizetype i = 0; i < memory.pageOrder.size(); ++i) {
      if (memory.pageOrder.at(i) != memory.viewport.pageNumber) {
        victim = i;
        break;
      }
    }
    memory.pages.remove(memory.pageOrder.at(victim));
    memory.pageOrder.removeAt(victim);
  }
}

// Gives nullopt both for a page never requested and for one requested without a cursor;
// hasRecordedRequest() separates the two.
std::optional<QString> SourceBrowseMemory::requestCursor(SourceInputScope scope, int pageNumber) const {
  const auto found = tabs_.find(scope);
  if (found == tabs_.end()) return std::nullopt;
  return found->second.requestCursors.value(pageNumber, std::nullopt);
}

bool SourceBrowseMemory::hasRecordedRequest(SourceInputScope scope, int pageNumber) const {
  const auto found = tabs_.find(scope);
  return found != tabs_.end() && found->second.requestCursors.contains(pageNumber);
}

// An unvisited tab gives the default viewport, and asking for it does not create the tab.
SourceTabViewport SourceBrowseMemory::viewport(SourceInputScope scope) const {
  const auto found = tabs_.find(scope);
  return found == tabs_.end() ? SourceTabViewport{} : found->second.viewport;
}

void SourceBrowseMemory::updateViewport(int pageNumber, SourceInputScope scope, double scrollOffset) {
  if (pageNumber < 1) sessionInvalidArgument(QStringLiteral("pageNumber"), QStringLiteral("must be at least 1"));
  // Written as a negated comparison so that NaN is rejected as well as negative offsets.
  if (!(scrollOffset >= 0.0)) sessionInvalidArgument(QStringLiteral("scrollOffset"), QStringLiteral("must not be negative"));
  SourceTabMemory& memory = tab(scope);
  memory.viewport = SourceTabViewport{pageNumber, scrollOffset};
  evict(memory);
}

int SourceBrowseMemory::pageCount(SourceInputScope scope) const {
  const auto found = tabs_.find(scope);
  return found == tabs_.end() ? 0 : static_cast<int>(found->second.pages.size());
}

// Replaces the selection and makes its keys the baseline for isDirty(), so the session counts as
// unchanged right afterwards. Any pending undo is dropped.
void SourceBrowseMemory::establishInitialSelection(const QList<SourceSelectedEntry>& entries, SourceInputScope scope) {
  selected_.clear();
  for (const SourceSelectedEntry& entry : entries) {
    // An entry without a scope of its own is filed under the given one. Only the wrapper gets that
    // scope; the entry keeps its own field.
    const SourceInputScope own = entry.scope == SourceInputScope::defaultScope ? scope : entry.scope;
    selected_.insert(entry.key, SourceScopedSelection{own, entry});
  }
  baselineKeys_.clear();
  for (auto it = selected_.cbegin(); it != selected_.cend(); ++it) baselineKeys_.insert(it.key(), true);
  clearedSelection_.reset();
}

// Raises for an unselectable entry even when deselecting. Selecting a key again overwrites it, so
// an item picked under videos and then under streams counts for streams alone. Any call that
// passes the check also ends the chance to undo a clear.
void SourceBrowseMemory::setSelected(const SourceBrowseEntry& entry, SourceInputScope scope, bool selected) {
  if (!isSelectableSourceEntry(entry)) {
    sessionInvalidArgument(QStringLiteral("entry"), QStringLiteral("Only selectable media entries can be selected."));
  }
  const SourceSelectionKey key = SourceSelectionKey::of(entry);
  if (selected) {
    selected_.insert(key, SourceScopedSelection{scope, SourceSelectedEntry::fromEntry(entry, scope)});
  } else {
    selected_.remove(key);
  }
  clearedSelection_.reset();
}

// Skips unselectable rows silently, unlike setSelected(), so a mixed page can be selected as a
// whole.
void SourceBrowseMemory::setPageSelected(const SourcePage& page, SourceInputScope scope, bool selected) {
  for (const SourceBrowseEntry& entry : page.entries) {
    if (!isSelectableSourceEntry(entry)) continue;
    const SourceSelectionKey key = SourceSelectionKey::of(entry);
    if (selected) {
      selected_.insert(key, SourceScopedSelection{scope, SourceSelectedEntry::fromEntry(entry, scope)});
    } else {
      selected_.remove(key);
    }
  }
  clearedSelection_.reset();
}

void SourceBrowseMemory::clearSelection() {
  // Returning early protects the saved copy. After selecting three items and clearing twice, undo
  // still brings back all three.
  if (selected_.isEmpty()) return;
  clearedSelection_ = selected_;
  selected_.clear();
}

// Works once per clear. The baseline is not touched, so isDirty() goes back to what it was before
// the clear.
bool SourceBrowseMemory::undoClearSelection() {
  if (!clearedSelection_) return false;
  selected_ = std::move(*clearedSelection_);
  clearedSelection_.reset();
  return true;
}

// An unknown key changes nothing and leaves a pending undo in place.
bool SourceBrowseMemory::removeSelected(const SourceSelectionKey& key) {
  if (selected_.remove(key) == 0) return false;
  clearedSelection_.reset();
  return true;
}

// Unselectable rows do not count. On a page of five rows with four selectable, four picked gives
// all and two give partial. A page with nothing selectable gives none, not all.
std::optional<SourcePageSelectionState> SourceBrowseMemory::selectionStateForPage(const SourcePage& page) const {
  int selectable = 0;
  int picked = 0;
  for (const SourceBrowseEntry& entry : page.entries) {
    if (!isSelectableSourceEntry(entry)) continue;
    ++selectable;
    if (selected_.contains(SourceSelectionKey::of(entry))) ++picked;
  }
  if (selectable == 0 || picked == 0) return SourcePageSelectionState::none;
  return picked == selectable ? SourcePageSelectionState::all : SourcePageSelectionState::partial;
}

// Compares scopes exactly, so defaultScope and videos are counted apart although they sort
// together.
int SourceBrowseMemory::selectedCountForTab(SourceInputScope scope) const {
  int count = 0;
  for (const SourceScopedSelection& value : selected_) {
    if (value.scope == scope) ++count;
  }
  return count;
}

// Counts the distinct entries ever loaded in the tab, including those on pages since evicted.
int SourceBrowseMemory::loadedEntryCountForTab(SourceInputScope scope) const {
  const auto found = tabs_.find(scope);
  return found == tabs_.end() ? 0 : static_cast<int>(found->second.firstIndexByKey.size());
}

// QHash has no useful order, so the entries are sorted by tab rank, then index, then id. A video
// at index 7 therefore comes before a short at index 1. Pointers are sorted to avoid moving whole
// entries, which works because selected_ does not change meanwhile.
SourceExplicitSelection SourceBrowseMemory::selection() const {
  QList<const SourceScopedSelection*> values;
  values.reserve(selected_.size());
  for (const SourceScopedSelection& value : selected_) values.append(&value);
  std::sort(values.begin(), values.end(), [](const SourceScopedSelection* a, const SourceScopedSelection* b) {
    const int scopeA = sessionScopeOrder(a->scope);
    const int scopeB = sessionScopeOrder(b->scope);
    if (scopeA != scopeB) return scopeA < scopeB;
    if (a->entry.index != b->entry.index) return a->entry.index < b->entry.index;
    return a->entry.key.id < b->entry.key.id;
  });
  QList<SourceSelectedEntry> entries;
  entries.reserve(values.size());
  for (const SourceScopedSelection* value : values) entries.append(value->entry);
  return SourceExplicitSelection(entries);
}

// Equal sizes plus every baseline key still being selected means the two sets match. Selecting an
// item and then deselecting it is therefore not a change.
bool SourceBrowseMemory::isDirty() const {
  if (selected_.size() != baselineKeys_.size()) return true;
  for (auto it = baselineKeys_.cbegin(); it != baselineKeys_.cend(); ++it) {
    if (!selected_.contains(it.key())) return true;
  }
  return false;
}

// ---- controller ----

SourceBrowseSessionController::SourceBrowseSessionController(std::unique_ptr<SourceProbeCoordinator> coordinator)
    : coordinator_(std::move(coordinator)), memory_(std::make_unique<SourceBrowseMemory>()) {}

SourceBrowseSessionController::~SourceBrowseSessionController() = default;

// Null until the current scope has a result, for example while a newly opened tab is loading.
const SourceBrowseResult* SourceBrowseSessionController::currentResult() const {
  const auto found = resultsByScope_.find(scope_);
  return found == resultsByScope_.end() ? nullptr : &found->second;
}

void SourceBrowseSessionController::requireOpened() const {
  if (!input_) sessionBadState(QStringLiteral("Source session has not been opened."));
}

void SourceBrowseSessionController::clearError() {
  error_.reset();
  failureScope_.reset();
  failedPageNumber_.reset();
}

// A selection given by the caller wins over the anchor's entry. With neither, an empty selection
// is still established, which sets an empty baseline. scope_ must already be final here, since
// entries are filed under it.
void SourceBrowseSessionController::establishInitial(const SourceBrowseResult* result) {
  if (!initialSelection_.isEmpty()) {
    memory_->establishInitialSelection(initialSelection_, scope_);
  } else if (result) {
    memory_->establishInitialSelection(sessionDefaultAnchorSelection(*result, scope_), scope_);
  }
}

// The one place where a probe's answer changes the session. A stale outcome returns false before
// anything is touched, so a late answer cannot overwrite newer state. A failure records what
// retry() needs and leaves the stored results alone, so the last good page remains in the
// snapshot.
bool SourceBrowseSessionController::applyOutcome(const SourceProbeOutcome& outcome,
                                                 SourceBrowseFailureScope failureScope,
                                                 const std::optional<QString>& cursor, int pageNumber,
                                                 const std::optional<SourceBrowseResult>& previousResult) {
  if (outcome.state == SourceProbeState::stale) return false;
  // The scope comes from the outcome's hint, which may differ from the one asked for, and
  // everything below is stored under it.
  scope_ = outcome.hint.scopeOverride;
  switch (outcome.state) {
    case SourceProbeState::resolved: {
      SourceBrowseResult merged = sessionMergeResult(previousResult, *outcome.result);
      memory_->putPage(merged.page, cursor, scope_);
      // Read back because putPage() may have removed duplicates; the result must show the same
      // entries as the cache.
      std::optional<SourcePage> stored = memory_->page(scope_, merged.page.pageNumber);
      if (stored) merged.page = std::move(*stored);
      resultsByScope_.insert_or_assign(scope_, std::move(merged));
      status_ = SourceBrowseSessionStatus::ready;
      clearError();
      return true;
    }
    case SourceProbeState::failed: status_ = SourceBrowseSessionStatus::failed; break;
    case SourceProbeState::anchorFallbackRequired: status_ = SourceBrowseSessionStatus::anchorFallbackRequired; break;
    case SourceProbeState::unsupported: status_ = SourceBrowseSessionStatus::unsupported; break;
    case SourceProbeState::stale: return false;
  }
  // An unsupported input is reported through the status alone, without an error object.
  error_ = outcome.state == SourceProbeState::unsupported ? nullptr : outcome.error;
  failureScope_ = failureScope;
  failedPageNumber_ = pageNumber;
  return true;
}

// Starts over with fresh memory and no results. Earlier requests are invalidated first, so their
// answers cannot land in the new session. The parameters are taken by value because the coroutine
// can outlive the caller's variables.
QCoro::Task<SourceBrowseSessionSnapshot> SourceBrowseSessionController::open(
    QString input, QList<SourceSelectedEntry> initialSelection, std::optional<SourceInputScope> scope) {
  coordinator_->invalidate();
  memory_ = std::make_unique<SourceBrowseMemory>();
  resultsByScope_.clear();
  input_ = input;
  scope_ = scope.value_or(SourceInputScope::defaultScope);
  initialSelection_ = std::move(initialSelection);
  status_ = SourceBrowseSessionStatus::loadingInitial;
  clearError();
  const std::weak_ptr<int> life = life_;
  SourceProbeOptions options;
  options.scopeOverride = scope;
  SourceProbeOutcome outcome = co_await coordinator_->probe(std::move(input), std::move(options));
  // The controller may have been destroyed during the wait, so no member may be read before this
  // check.
  if (life.expired()) co_return SourceBrowseSessionSnapshot{};
  const int page = outcome.result ? outcome.result->page.pageNumber : 1;
  // The initial selection is set only by a resolved probe. After a stale one the snapshot shows
  // whatever the newer request has set up.
  if (applyOutcome(outcome, SourceBrowseFailureScope::initial, std::nullopt, page, std::nullopt) &&
      outcome.state == SourceProbeState::resolved) {
    establishInitial(currentResult());
  }
  co_return snapshot();
}

// Opens from a result already at hand, without a probe and so without waiting. The page is
// recorded as fetched without a cursor and read back from memory, as in applyOutcome().
SourceBrowseSessionSnapshot SourceBrowseSessionController::openResolved(
    const SourceBrowseResult& result, const QList<SourceSelectedEntry>& initialSelection, SourceInputScope scope) {
  coordinator_->invalidate();
  memory_ = std::make_unique<SourceBrowseMemory>();
  resultsByScope_.clear();
  input_ = result.rawInput;
  scope_ = scope;
  initialSelection_ = initialSelection;
  status_ = SourceBrowseSessionStatus::ready;
  clearError();
  memory_->putPage(result.page, std::nullopt, scope);
  SourceBrowseResult stored = result;
  if (std::optional<SourcePage> page = memory_->page(scope, result.page.pageNumber)) stored.page = std::move(*page);
  resultsByScope_.insert_or_assign(scope, std::move(stored));
  establishInitial(currentResult());
  return snapshot();
}

QCoro::Task<SourceBrowseSessionSnapshot> SourceBrowseSessionController::probeScopePage(
    int pageNumber, std::optional<QString> cursor, SourceBrowseFailureScope failureScope) {
  status_ = SourceBrowseSessionStatus::loadingPage;
  error_.reset();
  failureScope_.reset();
  // Copied before the wait, since the stored results can change while the probe runs.
  std::optional<SourceBrowseResult> previous;
  if (const SourceBrowseResult* current = currentResult()) previous = *current;
  const SourceInputScope scope = scope_;
  const std::weak_ptr<int> life = life_;
  SourceProbeOptions options;
  options.cursor = cursor;
  options.pageNumber = pageNumber;
  options.scopeOverride = scope;
  SourceProbeOutcome outcome = co_await coordinator_->probe(*input_, std::move(options));
  if (life.expired()) co_return SourceBrowseSessionSnapshot{};
  applyOutcome(outcome, failureScope, cursor, pageNumber, previous);
  co_return snapshot();
}

// Serves a cached page at once and probes only when there is none.
QCoro::Task<SourceBrowseSessionSnapshot> SourceBrowseSessionController::loadPage(int pageNumber) {
  if (pageNumber < 1) sessionInvalidArgument(QStringLiteral("pageNumber"), QStringLiteral("must be at least 1"));
  requireOpened();
  if (std::optional<SourcePage> cached = memory_->page(scope_, pageNumber)) {
    if (const SourceBrowseResult* current = currentResult()) {
      // withPage() builds a full new result before the assignment, so replacing the very entry
      // that current points to is fine.
      resultsByScope_.insert_or_assign(scope_, current->withPage(std::move(*cached)));
    }
    status_ = SourceBrowseSessionStatus::ready;
    clearError();
    co_return snapshot();
  }
  // A page fetched before reuses its recorded cursor, even if that was none. Otherwise the next
  // cursor is used only for the directly following page: from page 3, page 4 gets it, while a jump
  // to page 7 is sent without one.
  std::optional<QString> cursor;
  if (memory_->hasRecordedRequest(scope_, pageNumber)) {
    cursor = memory_->requestCursor(scope_, pageNumber);
  } else if (const SourceBrowseResult* current = currentResult(); current && current->page.pageNumber + 1 == pageNumber) {
    cursor = current->page.nextCursor;
  }
  co_return co_await probeScopePage(pageNumber, std::move(cursor), SourceBrowseFailureScope::page);
}

QCoro::Task<SourceBrowseSessionSnapshot> SourceBrowseSessionController::switchScope(SourceInputScope scope) {
  requireOpened();
  if (scope == scope_) co_return snapshot();
  // Changed before the load, so a failed load leaves the session on the new tab, where retry() can
  // pick it up.
  scope_ = scope;
  // Returns to the page last viewed in that tab, not to its first one.
  const int wanted = memory_->viewport(scope).pageNumber;
  if (std::optional<SourcePage> cached = memory_->page(scope, wanted)) {
    if (const SourceBrowseResult* current = currentResult()) {
      resultsByScope_.insert_or_assign(scope, current->withPage(std::move(*cached)));
    }
    status_ = SourceBrowseSessionStatus::ready;
    clearError();
    co_return snapshot();
  }
  co_return co_await probeScopePage(wanted, memory_->requestCursor(scope, wanted), SourceBrowseFailureScope::tab);
}

// Repeats the step that failed, chosen by failureScope_; with no recorded failure it just returns
// the snapshot. An initial failure opens again from scratch, and a page failure goes through
// loadPage(), which works out the cursor anew.
QCoro::Task<SourceBrowseSessionSnapshot> SourceBrowseSessionController::retry() {
  if (!failureScope_) co_return snapshot();
  switch (*failureScope_) {
    case SourceBrowseFailureScope::initial:
      // open() takes copies, which matters because it overwrites these same members.
      co_return co_await open(input_.value_or(QString()), initialSelection_, scope_);
    case SourceBrowseFailureScope::page: {
      int page = 1;
      if (failedPageNumber_) {
        page = *failedPageNumber_;
      } else if (const SourceBrowseResult* current = currentResult()) {
        page = current->page.pageNumber;
      }
      co_return co_await loadPage(page);
    }
    case SourceBrowseFailureScope::tab: {
      const int wanted = memory_->viewport(scope_).pageNumber;
      co_return co_await probeScopePage(wanted, memory_->requestCursor(scope_, wanted), SourceBrowseFailureScope::tab);
    }
  }
  co_return snapshot();
}

void SourceBrowseSessionController::updateViewport(double scrollOffset) {
  const SourceBrowseResult* current = currentResult();
  if (!current) return;
  memory_->updateViewport(current->page.pageNumber, scope_, scrollOffset);
}

SourceTabViewport SourceBrowseSessionController::viewportForScope(SourceInputScope scope) const {
  return memory_->viewport(scope);
}

void SourceBrowseSessionController::setSelected(const SourceBrowseEntry& entry, bool selected) {
  memory_->setSelected(entry, scope_, selected);
}

void SourceBrowseSessionController::setCurrentPageSelected(bool selected) {
  if (const SourceBrowseResult* current = currentResult()) memory_->setPageSelected(current->page, scope_, selected);
}

void SourceBrowseSessionController::clearSelection() { memory_->clearSelection(); }

bool SourceBrowseSessionController::undoClearSelection() { return memory_->undoClearSelection(); }

bool SourceBrowseSessionController::removeSelected(const SourceSelectionKey& key) { return memory_->removeSelected(key); }

// No value means that there is no result yet, while none means a page with nothing picked.
std::optional<SourcePageSelectionState> SourceBrowseSessionController::currentPageSelectionState() const {
  const SourceBrowseResult* current = currentResult();
  if (!current) return std::nullopt;
  return memory_->selectionStateForPage(current->page);
}

SourceExplicitSelection SourceBrowseSessionController::selection() const { return memory_->selection(); }

int SourceBrowseSessionController::selectedCountForScope(SourceInputScope scope) const {
  return memory_->selectedCountForTab(scope);
}

int SourceBrowseSessionController::loadedEntryCountForScope(SourceInputScope scope) const {
  return memory_->loadedEntryCountForTab(scope);
}

void SourceBrowseSessionController::invalidatePendingRequests() { coordinator_->invalidate(); }

// Copies the state, so a snapshot already handed out does not change with the session.
SourceBrowseSessionSnapshot SourceBrowseSessionController::snapshot() const {
  SourceBrowseSessionSnapshot snapshot;
  snapshot.status = status_;
  snapshot.input = input_;
  snapshot.scope = scope_;
  if (const SourceBrowseResult* current = currentResult()) snapshot.result = *current;
  snapshot.error = error_;
  snapshot.failureScope = failureScope_;
  snapshot.failedPageNumber = failedPageNumber_;
  snapshot.isDirty = memory_->isDirty();
  return snapshot;
}

// ---- navigation ----

SourceBrowseNavigationStack::SourceBrowseNavigationStack(std::shared_ptr<const SourceProbeCoordinatorFactory> factory)
    : factory_(std::move(factory)) {}

// Goes through clear() so that pending requests are invalidated before their controllers are
// destroyed.
SourceBrowseNavigationStack::~SourceBrowseNavigationStack() { clear(); }

std::unique_ptr<SourceBrowseSessionController> SourceBrowseNavigationStack::makeController() const {
  return std::make_unique<SourceBrowseSessionController>(factory_->create());
}

void SourceBrowseNavigationStack::clear() {
  for (const std::unique_ptr<SourceBrowseSessionController>& controller : controllers_) {
    controller->invalidatePendingRequests();
  }
  controllers_.clear();
}

// Replaces the whole stack with one new root. The raw pointer is used only to start the load;
// afterwards the snapshot is taken from whichever controller is then on top.
QCoro::Task<SourceBrowseNavigationSnapshot> SourceBrowseNavigationStack::open(QString input) {
  clear();
  controllers_.push_back(makeController());
  SourceBrowseSessionController* controller = controllers_.back().get();
  const std::weak_ptr<int> life = life_;
  co_await controller->open(std::move(input), {}, std::nullopt);
  if (life.expired()) co_return SourceBrowseNavigationSnapshot{};
  co_return snapshot();
}

SourceBrowseNavigationSnapshot SourceBrowseNavigationStack::openResolved(
    const SourceBrowseResult& result, const QList<SourceSelectedEntry>& initialSelection, SourceInputScope scope) {
  clear();
  controllers_.push_back(makeController());
  controllers_.back()->openResolved(result, initialSelection, scope);
  return snapshot();
}

// Opens a row of the current page as a new level. All checks come before the push, so a refused
// child leaves the stack as it was. A wrong kind of row is an invalid argument; the other refusals
// are bad states.
QCoro::Task<SourceBrowseNavigationSnapshot> SourceBrowseNavigationStack::pushChild(
    SourceBrowseEntry entry, QList<SourceSelectedEntry> initialSelection) {
  if (entry.kind != SourceEntryKind::collection && entry.kind != SourceEntryKind::publisher) {
    sessionInvalidArgument(QStringLiteral("entry"), QStringLiteral("Only child collection or publisher rows can open."));
  }
  const SourceBrowseSessionSnapshot parent = current().snapshot();
  if (parent.status != SourceBrowseSessionStatus::ready || !parent.result) {
    sessionBadState(QStringLiteral("source_browse_parent_not_ready"));
  }
  if (!parent.result->supports(SourceCapability::openChild)) {
    sessionBadState(QStringLiteral("source_browse_child_navigation_not_supported"));
  }
  // Compares platform, kind and id only, so a copy of the row with other details out of date still
  // matches.
  const bool onPage = std::any_of(parent.result->page.entries.cbegin(), parent.result->page.entries.cend(),
                                  [&](const SourceBrowseEntry& row) {
                                    return row.platform == entry.platform && row.kind == entry.kind && row.id == entry.id;
                                  });
  if (!onPage) sessionBadState(QStringLiteral("source_browse_child_not_in_current_page"));
  if (entry.availability == SourceEntryAvailability::unavailable) {
    sessionBadState(QStringLiteral("source_browse_child_unavailable"));
  }
  // Pushed before loading, so current() is already the child while it loads. If the load fails,
  // the child stays on top until it is popped or the stack is cleared.
  controllers_.push_back(makeController());
  SourceBrowseSessionController* child = controllers_.back().get();
  const std::weak_ptr<int> life = life_;
  co_await child->open(entry.canonicalUrl, std::move(initialSelection), std::nullopt);
  if (life.expired()) co_return SourceBrowseNavigationSnapshot{};
  co_return snapshot();
}

// The root is not popped; with fewer than two levels this returns false.
bool SourceBrowseNavigationStack::pop() {
  if (controllers_.size() < 2) return false;
  controllers_.back()->invalidatePendingRequests();
  controllers_.pop_back();
  return true;
}

// The reference is good only until that controller is popped or the stack is cleared or reopened.
SourceBrowseSessionController& SourceBrowseNavigationStack::current() const {
  if (controllers_.empty()) sessionBadState(QStringLiteral("Source navigation stack has not been opened."));
  return *controllers_.back();
}

// Gives the depth and the top controller's state. An empty stack yields a default snapshot, where
// current() would raise.
SourceBrowseNavigationSnapshot SourceBrowseNavigationStack::snapshot() const {
  if (controllers_.empty()) return {};
  return {static_cast<int>(controllers_.size()), controllers_.back()->snapshot()};
}

}  // namespace app::browse
