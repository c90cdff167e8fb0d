/*
 * Runs one editing session over a BatchDraft, from pasted lines through probing and selection to
 * an acceptance plan. The controller's methods work on a BatchDraftSessionState that it shares
 * with its running coroutines, so a probe may finish after the controller is gone. open must
 * succeed before the other operations have a draft to work on. A probe first tries the optional
 * preview step, which YouTubeBatchPreview can supply, and falls back to a coordinator whose
 * outcome BatchDraftProbeService writes into the draft. Generation counters are compared after
 * suspensions so that late answers don't alter a draft that has moved on.
 */
#include "features/home/batch/batch_draft_session_controller.h"

#include "core/database/database_errors.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/records/video_preview.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <map>
#include <vector>

namespace app::home {

using core::Result;

// Held by shared_ptr: the controller owns one reference and each suspended probe another.
// Coroutines must work through that reference, never through the controller.
struct BatchDraftSessionState {
  std::shared_ptr<const browse::SourceProbeCoordinatorFactory> factory;
  BatchDraftRoutingService routing;
  BatchDraftSessionController::PreviewEntry preview;
  std::map<QString, std::shared_ptr<browse::SourceProbeCoordinator>> coordinators;
  // Counts the probes started per entry id, so that a newer probe of the same entry makes the
  // older one stale.
  QHash<QString, qint64> probeGenerations;
  QHash<QString, BatchDraftEntryState> states;
  std::optional<BatchDraft> draft;
  int duplicateCount = 0;
  // Counts raw lines, duplicates included, because it is the index offset for lines added later.
  // After three lines of which one is a duplicate, the next offset is 3, not 2.
  int inputCount = 0;
  // Only ever increases, even across reset. Starting it again at zero could make an old probe's
  // captured value match a new draft.
  qint64 draftGeneration = 0;

  // Creates the coordinator on first use and then keeps the same one for the entry, so probeOne
  // and loadPlaylistForSelection share it. Callers hold the returned shared_ptr across their
  // co_await, because forget or reset may erase the slot meanwhile.
  std::shared_ptr<browse::SourceProbeCoordinator> coordinatorFor(const QString& id) {
    auto& slot = coordinators[id];
    if (!slot) slot = std::shared_ptr<browse::SourceProbeCoordinator>(factory->create());
    return slot;
  }

  // Drops everything kept beside the draft for one id; the entry itself is removed by the caller.
  // The coordinator is invalidated before it is erased because a suspended probe may still hold a
  // reference to it.
  void forget(const QString& id) {
    if (const auto found = coordinators.find(id); found != coordinators.end()) {
      if (found->second) found->second->invalidate();
      coordinators.erase(found);
    }
    probeGenerations.remove(id);
    states.remove(id);
  }

  // Raising the generation marks all running probes as stale before their bookkeeping is cleared.
  // The factory, routing and preview stay, so the same session can be opened again.
  void reset() {
    ++draftGeneration;
    for (auto& [id, coordinator] : coordinators) {
      if (coordinator) coordinator->invalidate();
    }
    coordinators.clear();
    probeGenerations.clear();
    states.clear();
    draft.reset();
    duplicateCount = 0;
    inputCount = 0;
  }

  // A closed session gives a default snapshot rather than an error, which is why stale probes can
  // return this unconditionally.
  BatchDraftSessionSnapshot snapshot() const {
    if (!draft) return {};
    return {draft->entries(), states, duplicateCount, draft->isDirty(), draft->canAccept(), draft->selectedItemCount()};
  }
};

namespace {

using State = BatchDraftSessionState;
using Snapshot = BatchDraftSessionSnapshot;

template <typename T>
Result<T> sessionStateError(const QString& message) {
  return Result<T>::failure(database::StateError(message));
}

template <typename T>
Result<T> notOpen() {
  return sessionStateError<T>(QStringLiteral("Batch Draft session has not been opened."));
}

template <typename T>
Result<T> notFound(const QString& id) {
  return sessionStateError<T>(QStringLiteral("batch_draft_entry_not_found:") + id);
}

// Maps what the preview step returned: a direct item is ready as it stands, while a source still
// needs the user to pick from it.
BatchDraftEntryStatus statusForReplacement(const BatchDraftEntry& entry) {
  return std::holds_alternative<BatchDirectMediaEntry>(entry) ? BatchDraftEntryStatus::directReady
                                                              : BatchDraftEntryStatus::requiresSelection;
}

// Probes one entry and records the outcome as its status. A probe that fails or is unsupported is
// still a successful Result; failure is returned for a closed draft, an unknown id, an entry
// already selected or a refused replacement. A stale probe returns the current snapshot and writes
// nothing.
QCoro::Task<Result<Snapshot>> probeOne(std::shared_ptr<State> s, QString id) {
  using R = Result<Snapshot>;
  if (!s->draft) co_return notOpen<Snapshot>();
  const BatchDraftEntry* found = s->draft->find(id);
  if (!found) co_return notFound<Snapshot>(id);
  // Replacing a source after a probe would discard its resolution, so an entry with a selection is
  // refused here.
  if (s->states.value(id).status == BatchDraftEntryStatus::selected) {
    co_return sessionStateError<Snapshot>(QStringLiteral("batch_source_selection_must_be_cleared:") + id);
  }
  // Copied because the pointer leads into the draft's list, which can change while the coroutine
  // is suspended.
  const BatchDraftEntry entry = *found;
  const qint64 generation = s->draftGeneration;
  // A missing key starts at 0, so the first probe is number 1. If the id is forgotten, value(id)
  // reads 0 and can't match this probe.
  const qint64 probeGeneration = ++s->probeGenerations[id];
  // True once the draft was closed or reopened, the entry was probed again, or the entry was
  // removed. It must be checked after every co_await and before any write to the state.
  const auto stale = [s, id, generation, probeGeneration] {
    return s->draftGeneration != generation || s->probeGenerations.value(id) != probeGeneration || !s->draft ||
           !s->draft->contains(id);
  };

  if (s->preview) {
    s->states[id] = {BatchDraftEntryStatus::probing, nullptr};
    const BatchDraftSessionController::PreviewEntry preview = s->preview;
    std::optional<BatchDraftEntry> replacement;
    try {
      replacement = co_await preview(entry);
    } catch (...) {
      // The fast path only saves a probe; without it the entry is probed normally.
      replacement.reset();
    }
    // Checked before both ways onward, so a closed session neither takes the replacement nor
    // starts a coordinator probe.
    if (stale()) co_return R::success(s->snapshot());
    if (replacement) {
      // Read before the replacement is moved into the draft on the next line.
      const BatchDraftEntryStatus status = statusForReplacement(*replacement);
      const Result<void> replaced = s->draft->replace(id, std::move(*replacement));
      if (replaced.isFailure()) co_return R::failure(replaced.exceptionOrNull());
      s->states[id] = {status, nullptr};
      co_return R::success(s->snapshot());
    }
  }

  const std::shared_ptr<browse::SourceProbeCoordinator> coordinator = s->coordinatorFor(id);
  s->states[id] = {BatchDraftEntryStatus::probing, nullptr};
  const browse::SourceProbeOutcome outcome = co_await coordinator->probe(batchEntryInput(entry));
  if (stale()) co_return R::success(s->snapshot());
  // From here to the return nothing suspends, so the check just made still holds while the draft
  // and status are written.
  const Result<BatchDraftProbeApplyResult> applied = BatchDraftProbeService::apply(*s->draft, id, outcome);
  if (applied.isFailure()) co_return R::failure(applied.exceptionOrNull());
  const BatchDraftProbeApplyResult& result = applied.dataOrThrow();
  switch (result.state) {
    case BatchDraftProbeApplyState::directResolved: s->states[id] = {BatchDraftEntryStatus::directReady, nullptr}; break;
    case BatchDraftProbeApplyState::sourceProbed: s->states[id] = {BatchDraftEntryStatus::requiresSelection, nullptr}; break;
    // The coordinator dropped this answer although the entry is still current. Going back to
    // pending lets a later probeAll pick it up again.
    case BatchDraftProbeApplyState::stale: s->states[id] = {BatchDraftEntryStatus::pending, nullptr}; break;
    case BatchDraftProbeApplyState::failed: s->states[id] = {BatchDraftEntryStatus::failed, result.error}; break;
    case BatchDraftProbeApplyState::unsupported: s->states[id] = {BatchDraftEntryStatus::unsupported, nullptr}; break;
  }
  co_return R::success(s->snapshot());
}

// Shared by the workers of one probeAll call. The ids are fixed at the start, so entries added
// during the run are not probed by it.
struct ProbeAllRun {
  QStringList ids;
  qsizetype cursor = 0;
  qint64 generation = 0;
  core::ExceptionPtr error;
  std::function<void(const Snapshot&)> onProgress;
};

// Takes ids from the shared queue until it is empty, the draft changes or a worker reports an
// error. After an error the other workers finish the probe they are in and then stop.
QCoro::Task<void> probeWorker(std::shared_ptr<State> s, std::shared_ptr<ProbeAllRun> run) {
  while (s->draftGeneration == run->generation && !run->error && run->cursor < run->ids.size()) {
    // The cursor moves on before the co_await, so another worker resuming meanwhile takes the next
    // id and not this one.
    const QString id = run->ids.at(run->cursor++);
    // The entry may have been removed while it waited in the queue; that is skipped and doesn't
    // end the run.
    if (!s->draft || !s->draft->contains(id)) continue;
    const Result<Snapshot> probed = co_await probeOne(s, id);
    if (probed.isFailure()) {
      // Keeps the first error, which is the one probeAll returns.
      if (!run->error) run->error = probed.exceptionOrNull();
      break;
    }
    // A stale probe also reports success, so this keeps a closed or reopened draft's snapshot from
    // reaching the progress callback.
    if (s->draftGeneration != run->generation) break;
    if (run->onProgress) run->onProgress(s->snapshot());
  }
}

}  // namespace

// ---- probe outcome ----

Result<BatchDraftProbeApplyResult> BatchDraftProbeService::apply(BatchDraft& draft, const QString& entryId,
                                                                 const browse::SourceProbeOutcome& outcome) {
  using R = Result<BatchDraftProbeApplyResult>;
  // Only a resolved outcome goes on to change the draft. The other states leave the entry as it
  // was and are merely translated, with anchorFallbackRequired treated as a failure that carries
  // the outcome's error.
  switch (outcome.state) {
    case browse::SourceProbeState::stale: return R::success({BatchDraftProbeApplyState::stale, nullptr});
    case browse::SourceProbeState::failed:
    case browse::SourceProbeState::anchorFallbackRequired:
      return R::success({BatchDraftProbeApplyState::failed, outcome.error});
    case browse::SourceProbeState::unsupported: return R::success({BatchDraftProbeApplyState::unsupported, nullptr});
    case browse::SourceProbeState::resolved: break;
  }
  if (!outcome.result) return R::success({BatchDraftProbeApplyState::unsupported, nullptr});
  const browse::SourceBrowseResult& result = *outcome.result;
  // Pointers into the outcome's own entries, valid because the outcome outlives this call.
  QList<const browse::SourceBrowseEntry*> media;
  for (const browse::SourceBrowseEntry& entry : result.page.entries) {
    if (entry.kind == browse::SourceEntryKind::media) media.append(&entry);
  }
  // Both conditions are needed for a direct item. A singleMedia result with no media entry, or
  // with two, falls through and becomes a source to pick from.
  if (result.kind == browse::SourceKind::singleMedia && media.size() == 1) {
    const browse::SourceBrowseEntry& item = *media.front();
    BatchDirectMediaEntry direct;
    direct.id = entryId;
    direct.rawUrl = item.rawUrl;
    direct.platform = item.platform;
    direct.canonicalMediaId = item.id;
    // Empty text is left as nullopt, so a missing link or title is not mistaken for a known one.
    if (!item.canonicalUrl.isEmpty()) direct.canonicalUrl = item.canonicalUrl;
    if (!item.title.isEmpty()) direct.title = item.title;
    if (item.publisher) direct.author = item.publisher->name;
    direct.thumbnail = item.thumbnail;
    direct.liveStatus = item.liveStatus;
    direct.scheduledStartAt = item.releaseTimestamp;
    direct.availability = item.availabilityTag;
    const Result<void> replaced = draft.replace(entryId, std::move(direct));
    if (replaced.isFailure()) return R::failure(replaced.exceptionOrNull());
    return R::success({BatchDraftProbeApplyState::directResolved, nullptr});
  }
  // Built afresh under the same id, so any earlier resolution, named item or playlist placeholder
  // is gone. The hint comes from the probe, not from the entry replaced.
  BatchSourceEntry source;
  source.id = entryId;
  source.hint = outcome.hint;
  source.browseResult = result;
  const Result<void> replaced = draft.replace(entryId, std::move(source));
  if (replaced.isFailure()) return R::failure(replaced.exceptionOrNull());
  return R::success({BatchDraftProbeApplyState::sourceProbed, nullptr});
}

// ---- YouTube fast path ----

YouTubeBatchPreview::YouTubeBatchPreview(FetchPreview fetchPreview, QString watchOrigin, QString imageOrigin)
    : fetchPreview_(std::move(fetchPreview)), watchOrigin_(std::move(watchOrigin)), imageOrigin_(std::move(imageOrigin)) {}

// The path is appended directly with its leading slash, so the origin must not end in one.
QString YouTubeBatchPreview::watchUrl(const QString& videoId) const { return watchOrigin_ + QStringLiteral("/watch?v=") + videoId; }

QString YouTubeBatchPreview::thumbnailUrl(const QString& videoId) const {
  return imageOrigin_ + QStringLiteral("/vi/") + videoId + QStringLiteral("/hqdefault.jpg");
}

namespace {

// Matches names without regard to case, provided the caller passes lowerName in lower case. The
// first match wins; a parameter that is present but empty gives an empty string, not nullopt.
std::optional<QString> queryValue(const core::Uri& uri, const QString& lowerName) {
  for (const auto& [name, value] : core::SafeUriQuery(uri).safeQueryParameters()) {
    if (name.toLower() == lowerName) return value;
  }
  return std::nullopt;
}

// The added dot keeps the match on a label boundary: m.youtube.com belongs to youtube.com,
// notyoutube.com does not.
bool isHostOrSubdomain(const QString& host, const QString& domain) {
  return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

}  // namespace

// Picks a candidate by host and path shape, then tests it against the id pattern. Anything else
// gives nullopt, which makes prepare leave the entry to the normal probe.
std::optional<QString> YouTubeBatchPreview::videoIdForUrl(const QString& url) {
  if (core::PlatformDetector::detectPlatform(url) != core::VideoPlatform::youtube) return std::nullopt;
  const std::optional<core::Uri> uri = core::Uri::parse(url.trimmed());
  if (!uri) return std::nullopt;
  const QString host = uri->host().toLower();
  const bool shortHost = host == QStringLiteral("youtu.be") || host == QStringLiteral("www.youtu.be");
  if (!shortHost && !isHostOrSubdomain(host, QStringLiteral("youtube.com")) &&
      !isHostOrSubdomain(host, QStringLiteral("youtube-nocookie.com"))) {
    return std::nullopt;
  }
  const std::optional<QStringList> segments = uri->pathSegments();
  if (!segments) return std::nullopt;
  std::optional<QString> candidate;
  // On the short host the single path segment is the id itself. This branch comes first, so a
  // short link with the path "watch" yields the candidate "watch" and fails the pattern below,
  // whatever its query says.
  if (shortHost && segments->size() == 1) {
    candidate = segments->front();
  } else if (segments->size() == 1 && segments->front() == QStringLiteral("watch")) {
    candidate = queryValue(*uri, QStringLiteral("v"));
  } else if (segments->size() == 2) {
    static const QStringList prefixes{QStringLiteral("shorts"), QStringLiteral("live"), QStringLiteral("embed"),
                                      QStringLiteral("v")};
    if (prefixes.contains(segments->front())) candidate = segments->at(1);
  }
  // Applied to candidates from all three branches, since the path shape alone doesn't prove an id:
  // "/shorts/abc" has the right shape but is rejected here.
  static const QRegularExpression videoId(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
  if (candidate && videoId.match(*candidate).hasMatch()) return candidate;
  return std::nullopt;
}

// Turns a recognised video link into an entry without a coordinator probe. A link with a usable
// list parameter becomes a source holding the video as its named item; without one, the video
// alone is returned. A failed preview fetch doesn't change which of the two is chosen.
QCoro::Task<std::optional<BatchDraftEntry>> YouTubeBatchPreview::prepare(BatchDraftEntry entry) const {
  const QString input = batchEntryInput(entry);
  const std::optional<QString> id = videoIdForUrl(input);
  if (!id) co_return std::nullopt;
  const QString watch = watchUrl(*id);
  std::optional<downloads::VideoPreview> preview;
  if (fetchPreview_) {
    try {
      Result<downloads::VideoPreview> fetched = co_await fetchPreview_(watch);
      if (fetched.isSuccess()) preview = std::move(fetched).dataOrThrow();
    } catch (...) {
      // Without a preview the entry only lacks its title and author.
    }
  }
  BatchDirectMediaEntry direct;
  direct.id = batchEntryId(entry);
  direct.rawUrl = watch;
  direct.canonicalUrl = watch;
  direct.platform = core::VideoPlatform::youtube;
  direct.canonicalMediaId = *id;
  const std::optional<QString> title = preview ? preview->title : std::nullopt;
  // Falls back to the video id when the title is missing or blank, so the title is always set and
  // can be dereferenced for the placeholder below.
  direct.title = title && !title->trimmed().isEmpty() ? *title : *id;
  if (preview) direct.author = preview->uploader;
  direct.thumbnail = thumbnailUrl(*id);

  const std::optional<core::Uri> uri = core::Uri::parse(input.trimmed());
  const QString list = uri ? queryValue(*uri, QStringLiteral("list")).value_or(QString()).trimmed() : QString();
  static const QRegularExpression listId(QStringLiteral("^[A-Za-z0-9_-]+$"));
  // Also covers an input that didn't parse, because the list is then empty. Past this line uri is
  // known to hold a value.
  if (list.isEmpty() || !listId.match(list).hasMatch()) co_return BatchDraftEntry(std::move(direct));

  const std::optional<QString> indexText = queryValue(*uri, QStringLiteral("index"));
  browse::SourceAnchor anchor{*id, std::nullopt};
  if (indexText) {
    bool ok = false;
    const int index = indexText->trimmed().toInt(&ok);
    // The anchor takes only a whole number from 1 up. "index=3" sets 3, while "index=0" or
    // "index=x" leaves the position unset and the anchor rests on the video id.
    if (ok && index >= 1) anchor.index = index;
  }
  // Rebuilt from the checked video and list ids, so other parameters of the pasted link are
  // dropped. Index text that isn't blank is passed on percent-encoded, even when the anchor
  // couldn't use it.
  QString sourceLink = watch + QStringLiteral("&list=") + list;
  if (indexText && !indexText->trimmed().isEmpty()) {
    sourceLink += QStringLiteral("&index=") + QString::fromLatin1(QUrl::toPercentEncoding(indexText->trimmed()));
  }
  BatchSourceEntry source;
  source.id = direct.id;
  // The hint keeps the text as entered, while the rebuilt link goes into the placeholder's
  // rawInput, where loadPlaylistForSelection reads it.
  source.hint.input = input;
  source.hint.inputKind = browse::SourceInputKind::collection;
  source.hint.sourceKind = browse::SourceKind::fixedCollection;
  source.hint.platform = core::VideoPlatform::youtube;
  source.hint.scopeOverride = browse::SourceInputScope::defaultScope;
  source.hint.anchor = anchor;
  source.hint.isProbeable = true;
  // Stands in for a browse result with no page entries, so the source can be shown with a title
  // and thumbnail before its playlist is loaded.
  browse::SourceBrowseResult placeholder;
  placeholder.platform = core::VideoPlatform::youtube;
  placeholder.kind = browse::SourceKind::fixedCollection;
  placeholder.stability = browse::SourceStability::fixed;
  placeholder.rawInput = sourceLink;
  placeholder.title = *direct.title;
  placeholder.thumbnail = direct.thumbnail;
  placeholder.anchor = anchor;
  placeholder.page.pageNumber = 1;
  placeholder.page.pageSize = browse::kSourcePageSize;
  placeholder.capabilities = browse::SourceCapabilities{browse::SourceCapability::page, browse::SourceCapability::select};
  source.browseResult = std::move(placeholder);
  // Must come after the id, title and thumbnail were read from direct, since this moves it away.
  source.directMedia = std::move(direct);
  source.needsPlaylistLoad = true;
  co_return BatchDraftEntry(std::move(source));
}

// ---- controller ----

BatchDraftSessionController::BatchDraftSessionController(
    std::shared_ptr<const browse::SourceProbeCoordinatorFactory> probeFactory, BatchDraftRoutingService routingService,
    PreviewEntry previewEntry)
    : state_(std::make_shared<State>(State{std::move(probeFactory), std::move(routingService), std::move(previewEntry)})) {}

BatchDraftSessionController::~BatchDraftSessionController() {
  // Probes still running come back stale and touch nothing.
  state_->reset();
}

// Closes the current draft first, so if routing refuses a line the session is left closed and the
// earlier draft is not restored.
Result<Snapshot> BatchDraftSessionController::open(const QStringList& rawInputs) {
  close();
  ++state_->draftGeneration;
  Result<BatchDraftRoutingResult> routed = state_->routing.route(rawInputs);
  if (routed.isFailure()) return Result<Snapshot>::failure(routed.exceptionOrNull());
  BatchDraftRoutingResult result = std::move(routed).dataOrThrow();
  for (const BatchDraftEntry& entry : result.draft.entries()) state_->states.insert(batchEntryId(entry), {});
  state_->draft = std::move(result.draft);
  state_->duplicateCount = result.duplicateCount;
  state_->inputCount = static_cast<int>(rawInputs.size());
  return Result<Snapshot>::success(state_->snapshot());
}

// Routes the new lines against the inputs already present and adds them to a copy of the draft.
// The copy, statuses and counts are stored only once every entry was accepted, so a refused line
// leaves the session unchanged.
Result<Snapshot> BatchDraftSessionController::addInputs(const QStringList& rawInputs) {
  if (!state_->draft) return notOpen<Snapshot>();
  if (rawInputs.isEmpty()) return Result<Snapshot>::success(state_->snapshot());
  QStringList existing;
  existing.reserve(state_->draft->entries().size());
  for (const BatchDraftEntry& entry : state_->draft->entries()) existing.append(batchEntryInput(entry));
  Result<BatchDraftRoutingResult> routed = state_->routing.route(rawInputs, existing, state_->inputCount);
  if (routed.isFailure()) return Result<Snapshot>::failure(routed.exceptionOrNull());
  const BatchDraftRoutingResult result = std::move(routed).dataOrThrow();
  BatchDraft next = *state_->draft;
  for (const BatchDraftEntry& entry : result.draft.entries()) {
    const Result<void> added = next.add(entry, true);
    if (added.isFailure()) return Result<Snapshot>::failure(added.exceptionOrNull());
  }
  state_->draft = std::move(next);
  for (const BatchDraftEntry& entry : result.draft.entries()) state_->states.insert(batchEntryId(entry), {});
  state_->inputCount += static_cast<int>(rawInputs.size());
  state_->duplicateCount += result.duplicateCount;
  return Result<Snapshot>::success(state_->snapshot());
}

// Probes the entries that are pending at the time of the call, several at once, and returns one
// snapshot at the end. Entries that already failed are not retried here; probeEntry can do that.
QCoro::Task<Result<Snapshot>> BatchDraftSessionController::probeAll(std::function<void(const Snapshot&)> onProgress) {
  const std::shared_ptr<State> s = state_;
  if (!s->draft) co_return notOpen<Snapshot>();
  auto run = std::make_shared<ProbeAllRun>();
  run->generation = s->draftGeneration;
  run->onProgress = std::move(onProgress);
  for (const BatchDraftEntry& entry : s->draft->entries()) {
    const QString& id = batchEntryId(entry);
    if (s->states.value(id).status == BatchDraftEntryStatus::pending) run->ids.append(id);
  }
  // With two pending entries at most two workers start; with none, the loops do nothing and the
  // current snapshot is returned.
  const qsizetype workers = std::min<qsizetype>(run->ids.size(), kMaxConcurrentProbes);
  std::vector<QCoro::Task<void>> running;
  running.reserve(static_cast<std::size_t>(workers));
  // QCoro tasks begin running when called, so all workers are under way before the first is
  // awaited. Creating and awaiting them one by one would make the probes sequential.
  for (qsizetype at = 0; at < workers; ++at) running.push_back(probeWorker(s, run));
  for (auto& worker : running) co_await std::move(worker);
  if (run->error) co_return Result<Snapshot>::failure(run->error);
  co_return Result<Snapshot>::success(s->snapshot());
}

QCoro::Task<Result<Snapshot>> BatchDraftSessionController::probeEntry(QString entryId) {
  return probeOne(state_, std::move(entryId));
}

// An unknown id is a success carrying false. Bookkeeping is dropped only after the draft has
// removed the entry, which also makes its running probe stale.
Result<bool> BatchDraftSessionController::remove(const QString& entryId) {
  if (!state_->draft) return notOpen<bool>();
  if (!state_->draft->remove(entryId)) return Result<bool>::success(false);
  state_->forget(entryId);
  return Result<bool>::success(true);
}

void BatchDraftSessionController::close() { state_->reset(); }

Snapshot BatchDraftSessionController::snapshot() const { return state_->snapshot(); }

bool BatchDraftSessionController::isOpen() const { return state_->draft.has_value(); }

// Points into the session state, so it must not be kept across close, open or addInputs, which
// reset or reassign the draft.
const BatchDraft* BatchDraftSessionController::draft() const { return state_->draft ? &*state_->draft : nullptr; }

// Replaces a placeholder source with the probed playlist and returns it. A source already loaded
// comes back at once without a probe. The entry's status is not touched, and a failed load leaves
// the placeholder in the draft.
QCoro::Task<Result<BatchSourceEntry>> BatchDraftSessionController::loadPlaylistForSelection(QString entryId) {
  using R = Result<BatchSourceEntry>;
  const std::shared_ptr<State> s = state_;
  if (!s->draft) co_return notOpen<BatchSourceEntry>();
  const BatchDraftEntry* found = s->draft->find(entryId);
  if (!found) co_return notFound<BatchSourceEntry>(entryId);
  const auto* sourcePtr = std::get_if<BatchSourceEntry>(found);
  if (!sourcePtr) co_return sessionStateError<BatchSourceEntry>(QStringLiteral("batch_source_entry_not_found:") + entryId);
  const BatchSourceEntry source = *sourcePtr;
  if (!source.needsPlaylistLoad) co_return R::success(source);
  const qint64 generation = s->draftGeneration;
  const std::shared_ptr<browse::SourceProbeCoordinator> coordinator = s->coordinatorFor(entryId);
  // Prefers the placeholder's link with the cleaned list parameters over the text the user
  // entered.
  const QString link = source.browseResult ? source.browseResult->rawInput : source.hint.input;
  const browse::SourceProbeOutcome outcome = co_await coordinator->probe(link);
  // The caller is waiting for a source to show, so a draft that changed is an error here, unlike
  // in probeOne, where a snapshot is enough.
  if (s->draftGeneration != generation || !s->draft || !s->draft->contains(entryId)) {
    co_return sessionStateError<BatchSourceEntry>(QStringLiteral("batch_source_selection_stale"));
  }
  if (outcome.state != browse::SourceProbeState::resolved || !outcome.result) {
    if (outcome.error) co_return R::failure(outcome.error);
    co_return sessionStateError<BatchSourceEntry>(QStringLiteral("batch_source_selection_unavailable"));
  }
  BatchSourceEntry loaded;
  loaded.id = source.id;
  loaded.hint = source.hint;
  // Carried over because the probe result doesn't name the single item the pasted link also
  // pointed to.
  loaded.directMedia = source.directMedia;
  loaded.browseResult = outcome.result;
  loaded.needsPlaylistLoad = false;
  const Result<void> replaced = s->draft->replace(entryId, loaded);
  if (replaced.isFailure()) co_return R::failure(replaced.exceptionOrNull());
  co_return R::success(std::move(loaded));
}

// Stores the user's picks on a source entry and marks it selected. All checks run before the draft
// is touched, so a refused call changes neither entry nor status.
Result<void> BatchDraftSessionController::resolveSourceSelection(
    const QString& entryId, const browse::SourceBrowseResult& browseResult,
    const browse::SourceExplicitSelection& selection, const QString& defaultPresetJson,
    const executions::SourceExecutionOrganizationRequest& organization, browse::SourceInputScope scope,
    const SourceItemPresets& requestedPresetByItem) {
  if (!state_->draft) return notOpen<void>();
  const BatchDraftEntry* found = state_->draft->find(entryId);
  if (!found) return notFound<void>(entryId);
  if (!std::holds_alternative<BatchSourceEntry>(*found)) {
    return sessionStateError<void>(QStringLiteral("batch_source_entry_not_found:") + entryId);
  }
  if (selection.isEmpty()) return sessionStateError<void>(QStringLiteral("batch_source_child_selection_empty:") + entryId);
  if (defaultPresetJson.trimmed().isEmpty()) {
    return Result<void>::failure(database::ArgumentError(QStringLiteral("defaultPresetJson"),
                                                         QStringLiteral("Must not be blank"), defaultPresetJson));
  }
  // Presets may cover just some of the selected items, but a key outside the selection is refused:
  // with A and B selected, a preset for C fails the call.
  QSet<browse::SourceSelectionKey> selected;
  for (const browse::SourceSelectedEntry& entry : selection.entries()) selected.insert(entry.key);
  for (auto it = requestedPresetByItem.constBegin(); it != requestedPresetByItem.constEnd(); ++it) {
    if (!selected.contains(it.key())) {
      return Result<void>::failure(database::ArgumentError(QStringLiteral("requestedPresetByItem"),
                                                           QStringLiteral("Only selected media may carry an item preset.")));
    }
  }
  const Result<void> resolved = state_->draft->resolveSource(
      entryId, BatchSourceResolution{browseResult, selection, defaultPresetJson, organization, requestedPresetByItem, scope});
  if (resolved.isFailure()) return resolved;
  state_->states[entryId] = {BatchDraftEntryStatus::selected, nullptr};
  return Result<void>::success();
}

// Changes only the organization of an existing resolution, keeping its items and presets. A source
// without a resolution is refused, as there is nothing to copy from.
Result<void> BatchDraftSessionController::updateSourceOrganization(
    const QString& entryId, const executions::SourceExecutionOrganizationRequest& organization) {
  if (!state_->draft) return notOpen<void>();
  const BatchDraftEntry* found = state_->draft->find(entryId);
  if (!found) return notFound<void>(entryId);
  const auto* source = std::get_if<BatchSourceEntry>(found);
  if (!source || !source->resolution) {
    return sessionStateError<void>(QStringLiteral("batch_source_entry_not_resolved:") + entryId);
  }
  const Result<void> resolved = state_->draft->resolveSource(entryId, source->resolution->copyWith(organization));
  if (resolved.isFailure()) return resolved;
  state_->states[entryId] = {BatchDraftEntryStatus::selected, nullptr};
  return Result<void>::success();
}

// Makes a separate controller with its own state, so later edits or a close here don't reach the
// captured batch. Seeding leaves the copy not dirty and fails as a whole if an entry is refused.
// Running probes stay with the original session.
Result<std::unique_ptr<BatchDraftSessionController>> BatchDraftSessionController::captureForAcceptance() const {
  using R = Result<std::unique_ptr<BatchDraftSessionController>>;
  if (!state_->draft) return notOpen<std::unique_ptr<BatchDraftSessionController>>();
  Result<BatchDraft> seeded = BatchDraft::seed(state_->draft->entries());
  if (seeded.isFailure()) return R::failure(seeded.exceptionOrNull());
  auto copy = std::make_unique<BatchDraftSessionController>(state_->factory, state_->routing);
  copy->state_->draftGeneration = 1;
  copy->state_->draft = std::move(seeded).dataOrThrow();
  copy->state_->states = state_->states;
  copy->state_->duplicateCount = state_->duplicateCount;
  copy->state_->inputCount = state_->inputCount;
  return R::success(std::move(copy));
}

// Needs an open draft and passes the planner's result through unchanged, failures included.
Result<executions::BatchAcceptancePlan> BatchDraftSessionController::buildAcceptancePlan(
    const QString& batchSubmissionId, const QString& defaultPresetJson,
    const executions::SourceExecutionOrganizationRequest& organization, const BatchExecutionIdentities& identities,
    const QString& batchTitle) const {
  if (!state_->draft) return notOpen<executions::BatchAcceptancePlan>();
  return BatchAcceptancePlanner::plan(batchSubmissionId, defaultPresetJson, organization, *state_->draft, identities,
                                      batchTitle);
}

}  // namespace app::home
