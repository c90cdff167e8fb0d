/*
 * Runs one probe of the user's input: classify it, pick an adapter, await a page and turn the
 * answer into an outcome. Starting a probe, invalidating or destroying the coordinator raises a
 * shared generation counter, and a probe that finds another value after its wait reports stale.
 * The counter is a plain integer without a lock, so these calls and the resumed probe belong on
 * one thread. The factory creates coordinators that share adapters but have separate counters.
 */
#include "features/browse/public/domain/source_probe_coordinator.h"

#include "core/errors/result.h"
#include "features/browse/public/domain/anchored_playlist_load_plan.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace app::browse {

// Only this outcome carries a result, and only failed and anchorFallbackRequired carry an error,
// so readers should check the state first.
SourceProbeOutcome SourceProbeOutcome::resolved(SourceInputHint hint, SourceBrowseResult result) {
  return {SourceProbeState::resolved, std::move(hint), std::move(result), nullptr};
}

SourceProbeOutcome SourceProbeOutcome::stale(SourceInputHint hint) {
  return {SourceProbeState::stale, std::move(hint), std::nullopt, nullptr};
}

SourceProbeOutcome SourceProbeOutcome::failed(core::ExceptionPtr error, SourceInputHint hint) {
  return {SourceProbeState::failed, std::move(hint), std::nullopt, std::move(error)};
}

SourceProbeOutcome SourceProbeOutcome::unsupported(SourceInputHint hint) {
  return {SourceProbeState::unsupported, std::move(hint), std::nullopt, nullptr};
}

SourceProbeOutcome SourceProbeOutcome::anchorFallbackRequired(core::ExceptionPtr error, SourceInputHint hint) {
  return {SourceProbeState::anchorFallbackRequired, std::move(hint), std::nullopt, std::move(error)};
}

// List order is the priority: when several adapters support a hint, the earliest wins. Null
// entries are skipped, and no match gives null.
std::shared_ptr<SourceBrowseAdapter> firstSupportingAdapter(const SourceBrowseAdapters& adapters,
                                                            const SourceInputHint& hint) {
  for (const std::shared_ptr<SourceBrowseAdapter>& adapter : adapters) {
    if (adapter && adapter->supports(hint)) return adapter;
  }
  return nullptr;
}

// Kept apart from the coordinator so that a probe still running when its owner goes away only
// reads a counter nobody bumps any more.
struct SourceProbeCoordinatorState {
  SourceInputClassifier classify;
  SourceBrowseAdapters adapters;
  // A probe is current only while this equals the number it took at its start.
  qint64 generation = 0;
};

namespace {

SourceProbeOutcome sourceProbeFailedOutcome(core::ExceptionPtr error, SourceInputHint hint, int page) {
  // Only a failure on the anchor's own page asks for the fallback. If the plan puts the anchor on
  // page 3, a failed page 3 does so, while a failed page 1 is an ordinary failure.
  if (hint.anchor && page == AnchoredPlaylistLoadPlan::fromHint(hint).pageNumber) {
    return SourceProbeOutcome::anchorFallbackRequired(std::move(error), std::move(hint));
  }
  return SourceProbeOutcome::failed(std::move(error), std::move(hint));
}

// A free function taking its arguments by value, so the coroutine owns all it needs after
// suspending and never touches the coordinator, which may be gone by then.
QCoro::Task<SourceProbeOutcome> sourceProbeRun(std::shared_ptr<SourceProbeCoordinatorState> state, QString input,
                                         SourceProbeOptions options, std::optional<QString> proxyUrl);

}  // namespace

SourceProbeCoordinator::SourceProbeCoordinator(SourceInputClassifier classify, SourceBrowseAdapters adapters,
                                               std::optional<QString> proxyUrl)
    : state_(std::make_shared<SourceProbeCoordinatorState>(SourceProbeCoordinatorState{std::move(classify), std::move(adapters), 0})),
      proxyUrl_(std::move(proxyUrl)) {}

SourceProbeCoordinator::~SourceProbeCoordinator() {
  // A probe that outlives its coordinator must not be applied by anyone.
  ++state_->generation;
}

QCoro::Task<SourceProbeOutcome> SourceProbeCoordinator::probe(QString input, SourceProbeOptions options) {
  return sourceProbeRun(state_, std::move(input), std::move(options), proxyUrl_);
}

// Does not stop a running adapter; its answer is merely reported as stale when it arrives.
void SourceProbeCoordinator::invalidate() { ++state_->generation; }

qint64 SourceProbeCoordinator::generation() const { return state_->generation; }

namespace {

QCoro::Task<SourceProbeOutcome> sourceProbeRun(std::shared_ptr<SourceProbeCoordinatorState> state, QString input,
                                         SourceProbeOptions options, std::optional<QString> proxyUrl) {
  // Taken before classification, so even unsupported input outdates an earlier probe. If one probe
  // takes 1 and the next takes 2, the first resumes, sees 2 and ends as stale.
  const qint64 ticket = ++state->generation;
  SourceInputHint hint;
  std::shared_ptr<SourceBrowseAdapter> adapter;
  try {
    hint = state->classify ? state->classify(input) : SourceInputHint::empty();
    // The override must come before the adapter pick and the page plan, since both read the hint.
    if (options.scopeOverride) hint = hint.withScope(*options.scopeOverride);
    adapter = firstSupportingAdapter(state->adapters, hint);
  } catch (...) {
    // Nothing has been awaited yet, so there is no stale check. If the classifier itself threw,
    // the hint is still the default one.
    co_return SourceProbeOutcome::failed(core::exceptionFromCurrent(), std::move(hint));
  }
  if (!adapter) co_return SourceProbeOutcome::unsupported(std::move(hint));

  // An explicit page number wins over the page planned from the hint.
  const int page = options.pageNumber.value_or(AnchoredPlaylistLoadPlan::fromHint(hint).pageNumber);
  // The hint is copied, not moved, because every outcome below still needs it.
  SourceBrowseRequest request{hint, kSourcePageSize, page, std::move(options.cursor), std::move(proxyUrl)};
  core::ExceptionPtr thrown;
  std::optional<core::Result<SourceBrowseResult>> answer;
  try {
    answer.emplace(co_await adapter->probe(std::move(request)));
  } catch (...) {
    // Kept rather than returned at once, so that the stale check comes first and an outdated probe
    // does not surface its error.
    thrown = core::exceptionFromCurrent();
  }
  if (state->generation != ticket) co_return SourceProbeOutcome::stale(std::move(hint));
  if (thrown) co_return sourceProbeFailedOutcome(std::move(thrown), std::move(hint), page);
  // The answer is filled here, because it stays empty only when the adapter threw, and that case
  // has returned.
  if (answer->isSuccess()) {
    SourceBrowseResult result = std::move(*answer).dataOrThrow();
    co_return SourceProbeOutcome::resolved(std::move(hint), std::move(result));
  }
  co_return sourceProbeFailedOutcome(answer->exceptionOrNull(), std::move(hint), page);
}

}  // namespace

SourceProbeCoordinatorFactory::SourceProbeCoordinatorFactory(SourceInputClassifier classify,
                                                             SourceBrowseAdapters adapters,
                                                             SourceProxySnapshotResolver proxySnapshotResolver)
    : classify_(std::move(classify)),
      adapters_(std::move(adapters)),
      proxySnapshotResolver_(std::move(proxySnapshotResolver)) {}

std::unique_ptr<SourceProbeCoordinator> SourceProbeCoordinatorFactory::create() const {
  std::optional<QString> proxy;
  // The proxy is read once per coordinator, so a later change reaches only coordinators created
  // after it.
  if (proxySnapshotResolver_) proxy = proxySnapshotResolver_();
  return std::make_unique<SourceProbeCoordinator>(classify_, adapters_, std::move(proxy));
}

SourceInputHint SourceProbeCoordinatorFactory::classify(const QString& input) const {
  return classify_ ? classify_(input) : SourceInputHint::empty();
}

bool SourceProbeCoordinatorFactory::supportsHint(const SourceInputHint& hint) const {
  // Uses the same pick as a probe, so both agree for an equal hint.
  return firstSupportingAdapter(adapters_, hint) != nullptr;
}

}  // namespace app::browse
