/*
 * Turns a batch draft into a complete list of executions or into one failure; a partial plan is
 * never returned. The planner flattens the draft's acceptance entries into candidates, groups them
 * by execution and passes each group to SourceExecutionAcceptanceFactory::build, with the ids the
 * caller prepared under the same group key. build checks the whole selection before it converts
 * the entries one by one through acceptedItem. Only after all executions are built does the
 * planner check that their ids differ.
 */
#include "features/home/batch/batch_acceptance_planner.h"

#include "core/database/database_errors.h"

#include <QtCore/QSet>

#include <utility>

namespace app::home {

namespace {

using core::Result;
using executions::SourceExecutionAcceptance;
using executions::SourceExecutionAcceptanceDraftException;
using executions::SourceExecutionAcceptedItem;

// T can't be deduced from the code, so callers name it; it only selects the type of the failed
// result.
template <typename T>
Result<T> refuse(const char* code) {
  return Result<T>::failure(SourceExecutionAcceptanceDraftException(QString::fromLatin1(code)));
}

// Folds absent, empty and blank text into one case, so a stored value has visible content: "  Clip
// " becomes "Clip" and "   " becomes none.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool isUnavailable(const std::optional<QString>& availability) {
  static const QSet<QString> unavailable{QStringLiteral("private"),         QStringLiteral("premium_only"),
                                         QStringLiteral("subscriber_only"), QStringLiteral("needs_auth"),
                                         QStringLiteral("unavailable"),     QStringLiteral("removed")};
  // An entry without availability passes, as does a value outside the set. Case and outer spaces
  // don't matter: " Private " is matched as "private".
  return availability && unavailable.contains(availability->trimmed().toLower());
}

// The group names the execution an item goes into, entryId the draft entry it came from. For a
// picked source both are the source's id; direct links share the manual key but keep their own
// entryId, which lets the planner count per entry and find the original again.
struct Candidate {
  QString group;
  QString entryId;
  browse::SourceSelectedEntry selected;
};

browse::SourceSelectedEntry selectedFromDirect(const BatchDirectMediaEntry& direct) {
  browse::SourceSelectedEntry selected;
  selected.key = {direct.platform, direct.canonicalMediaId.value_or(QString()).trimmed()};
  selected.rawUrl = direct.rawUrl;
  selected.canonicalUrl = direct.canonicalUrl.value_or(QString());
  // Without a title the link itself is shown, so the item still has a label.
  selected.title = direct.title.value_or(direct.rawUrl);
  selected.thumbnail = direct.thumbnail;
  selected.author = direct.author;
  selected.liveStatus = direct.liveStatus;
  selected.releaseTimestamp = direct.scheduledStartAt;
  selected.availability = direct.availability;
  // Holds because flatten calls this only for entries that pass hasStableCanonicalMediaId;
  // acceptedItem refuses a live item that lacks the flag.
  selected.hasStableMediaIdentity = true;
  selected.scope = browse::SourceInputScope::defaultScope;
  return selected;
}

// Keeps draft order, and selection order within a source. Two identified direct links and a source
// with three picks give five candidates in two groups. Direct links without a stable id and
// unresolved sources add nothing.
QList<Candidate> flatten(const QList<BatchDraftEntry>& entries) {
  QList<Candidate> candidates;
  for (const BatchDraftEntry& entry : entries) {
    if (const auto* direct = std::get_if<BatchDirectMediaEntry>(&entry)) {
      if (direct->hasStableCanonicalMediaId()) {
        candidates.append({QString::fromLatin1(executions::kManualBatchGroupKey), direct->id, selectedFromDirect(*direct)});
      }
      continue;
    }
    const auto& source = std::get<BatchSourceEntry>(entry);
    if (!source.resolution) continue;
    for (const browse::SourceSelectedEntry& selected : source.resolution->selection.entries()) {
      candidates.append({source.id, source.id, selected});
    }
  }
  return candidates;
}

Result<executions::BatchExecutionIdentity> identityFor(const BatchExecutionIdentities& identities, const QString& key) {
  using R = Result<executions::BatchExecutionIdentity>;
  const auto found = identities.constFind(key);
  // Both ids must be present and not blank; the failure carries the group key, so the caller can
  // tell which execution was left without an identity.
  if (found == identities.constEnd() || found->executionId.trimmed().isEmpty() || found->submissionId.trimmed().isEmpty()) {
    return R::failure(database::StateError(QStringLiteral("missing_batch_execution_identity:") + key));
  }
  return R::success(*found);
}

// Execution ids and submission ids are compared in separate sets, so only a repeat within the same
// kind counts. The batch id isn't looked at, as the executions share it.
bool distinctIdentities(const QList<SourceExecutionAcceptance>& acceptances) {
  QSet<QString> executions;
  QSet<QString> submissions;
  for (const SourceExecutionAcceptance& acceptance : acceptances) {
    if (executions.contains(acceptance.executionId) || submissions.contains(acceptance.submissionId)) return false;
    executions.insert(acceptance.executionId);
    submissions.insert(acceptance.submissionId);
  }
  return true;
}

}  // namespace

executions::SourceKind executionSourceKind(browse::SourceKind kind) {
  switch (kind) {
    case browse::SourceKind::singleMedia: return executions::SourceKind::singleMedia;
    case browse::SourceKind::fixedCollection: return executions::SourceKind::fixedCollection;
    case browse::SourceKind::invocationSnapshot: return executions::SourceKind::invocationSnapshot;
    case browse::SourceKind::channel: return executions::SourceKind::channel;
    case browse::SourceKind::author: return executions::SourceKind::author;
    case browse::SourceKind::search: return executions::SourceKind::search;
    // Unknown leaves the switch for the final return. build turns an unknown browsed kind away
    // before it calls this.
    case browse::SourceKind::unknown: break;
  }
  return executions::SourceKind::unknown;
}

Result<SourceExecutionAcceptedItem> SourceExecutionAcceptanceFactory::acceptedItem(
    const browse::SourceSelectedEntry& entry, int position, const std::optional<QString>& requestedPresetJson) {
  using R = Result<SourceExecutionAcceptedItem>;
  SourceExecutionAcceptedItem item;
  // Lower-cased before the comparison below, so " IS_UPCOMING " is also recognized as waiting.
  if (const auto status = trimmedOrNone(entry.liveStatus)) item.liveStatus = status->toLower();
  // An absent status equals neither text, so the item starts immediately.
  const bool waitsForLive = item.liveStatus == QStringLiteral("is_upcoming") || item.liveStatus == QStringLiteral("post_live");
  item.triggerKind = waitsForLive ? executions::SourceExecutionTriggerKind::liveWatch
                                  : executions::SourceExecutionTriggerKind::immediate;
  // An item that has to wait is accepted only with an identity that stays the same until then.
  if (waitsForLive && !entry.hasStableMediaIdentity) return refuse<SourceExecutionAcceptedItem>("live_watch_requires_stable_media_identity");
  item.platform = entry.key.platform;
  item.mediaId = entry.key.id;
  item.rawUrl = entry.rawUrl;
  // An empty string means no canonical link, so the optional stays unset instead of holding empty
  // text.
  if (!entry.canonicalUrl.isEmpty()) item.canonicalUrl = entry.canonicalUrl;
  item.position = position;
  item.title = trimmedOrNone(entry.title);
  item.author = trimmedOrNone(entry.author);
  item.thumbnail = trimmedOrNone(entry.thumbnail);
  item.requestedPresetJson = requestedPresetJson;
  item.scheduledStartAt = entry.releaseTimestamp;
  return R::success(std::move(item));
}

Result<SourceExecutionAcceptance> SourceExecutionAcceptanceFactory::build(
    const QString& defaultPresetJson, const QString& executionId,
    const executions::SourceExecutionOrganizationRequest& organization, const browse::SourceExplicitSelection& selection,
    const browse::SourceBrowseResult& browseResult, const QString& submissionId,
    const std::optional<QString>& batchSubmissionId, const SourceItemPresets& requestedPresetByItem) {
  using R = Result<SourceExecutionAcceptance>;
  // These checks run before any item is built, so the first broken rule decides the code the
  // caller gets.
  if (selection.isEmpty()) return refuse<SourceExecutionAcceptance>("empty_selection");
  if (browseResult.kind == browse::SourceKind::unknown) return refuse<SourceExecutionAcceptance>("unknown_source_kind");
  // One bad entry refuses the whole execution; it isn't dropped silently from the selection.
  for (const browse::SourceSelectedEntry& entry : selection.entries()) {
    if (entry.key.id.trimmed().isEmpty() || entry.rawUrl.trimmed().isEmpty()) {
      return refuse<SourceExecutionAcceptance>("invalid_selected_media_identity");
    }
    if (isUnavailable(entry.availability)) return refuse<SourceExecutionAcceptance>("selected_media_unavailable");
  }
  SourceExecutionAcceptance acceptance;
  acceptance.items.reserve(selection.entries().size());
  int position = 0;
  for (const browse::SourceSelectedEntry& entry : selection.entries()) {
    // An item without its own preset gets none here; the execution's defaultPresetJson is stored
    // beside the items.
    const auto preset = requestedPresetByItem.constFind(entry.key);
    // Positions start at 0 and follow the selection order, so three picks get 0, 1 and 2.
    auto item = acceptedItem(entry, position++,
                             preset == requestedPresetByItem.constEnd() ? std::nullopt : std::optional<QString>(*preset));
    if (item.isFailure()) return R::failure(item.exceptionOrNull());
    // One waiting item is enough to switch the action of the whole execution. With two ordinary
    // items and one upcoming, the items keep their own triggers, but the execution asks for
    // watchLive.
    if (item.dataOrThrow().triggerKind == executions::SourceExecutionTriggerKind::liveWatch) {
      acceptance.requestedAction = executions::SourceExecutionRequestedAction::watchLive;
    }
    acceptance.items.append(std::move(item).dataOrThrow());
  }
  acceptance.executionId = executionId;
  acceptance.submissionId = submissionId;
  acceptance.batchSubmissionId = batchSubmissionId;
  acceptance.defaultPresetJson = defaultPresetJson;
  acceptance.organization = organization;
  acceptance.sourceKind = executionSourceKind(browseResult.kind);
  acceptance.sourcePlatform = browseResult.platform;
  acceptance.canonicalSourceId = browseResult.canonicalSourceId;
  acceptance.sourceUrl = browseResult.rawInput;
  acceptance.canonicalSourceUrl = browseResult.canonicalSourceUrl;
  acceptance.title = browseResult.title;
  acceptance.thumbnail = browseResult.thumbnail;
  // Without a publisher the uploader keeps its default.
  if (browseResult.publisher) acceptance.uploader = browseResult.publisher->name;
  acceptance.reportedTotal = browseResult.totalCount;
  return R::success(std::move(acceptance));
}

Result<executions::BatchAcceptancePlan> BatchAcceptancePlanner::plan(
    const QString& batchSubmissionId, const QString& defaultPresetJson,
    const executions::SourceExecutionOrganizationRequest& organization, const BatchDraft& draft,
    const BatchExecutionIdentities& identities, const QString& batchTitle) {
  using R = Result<executions::BatchAcceptancePlan>;
  // Comes before any grouping. A draft can break both rules at once; an unidentified direct link
  // is then the reason reported.
  if (!draft.canAccept()) {
    return refuse<executions::BatchAcceptancePlan>(draft.hasUnresolvedDirectMedia()
                                                       ? "direct_media_requires_authoritative_identity"
                                                       : "batch_contains_unresolved_or_empty_source");
  }
  if (batchSubmissionId.trimmed().isEmpty()) {
    return R::failure(database::ArgumentError(QStringLiteral("batchSubmissionId"), QStringLiteral("Must not be blank"),
                                              batchSubmissionId));
  }
  // A source whose single pick is its own direct media arrives here as a direct entry and so joins
  // the manual group.
  const QList<BatchDraftEntry> entries = draft.acceptanceEntries();
  const QList<Candidate> candidates = flatten(entries);
  // Groups point into candidates, so that list must stay alive and unchanged until the last group
  // has been used.
  QHash<QString, QList<const Candidate*>> groups;
  executions::BatchAcceptancePlan plan;
  for (const Candidate& candidate : candidates) {
    auto group = groups.find(candidate.group);
    if (group == groups.end()) group = groups.insert(candidate.group, {});
    group->append(&candidate);
    // The count starts at 0 for a new entry: a source with three picks ends at 3, a direct link at
    // 1.
    ++plan.acceptedItemCountByEntry[candidate.entryId];
  }
  const auto selectionOf = [](const QList<const Candidate*>& group) {
    QList<browse::SourceSelectedEntry> picked;
    picked.reserve(group.size());
    for (const Candidate* candidate : group) picked.append(candidate->selected);
    return browse::SourceExplicitSelection(picked);
  };

  const QString manualKey = QString::fromLatin1(executions::kManualBatchGroupKey);
  // The manual identity is demanded only when there are direct links, so a batch of sources alone
  // needs none under this key.
  if (const auto manual = groups.constFind(manualKey); manual != groups.constEnd() && !manual->isEmpty()) {
    const auto identity = identityFor(identities, manualKey);
    if (identity.isFailure()) return R::failure(identity.exceptionOrNull());
    // Direct links have no browsed source, so one is made up for build. Its kind must not be
    // unknown, or build would refuse it; the batch id serves as the source id and the first link
    // as the raw input.
    browse::SourceBrowseResult made;
    made.platform = core::VideoPlatform::unknown;
    made.kind = browse::SourceKind::invocationSnapshot;
    made.stability = browse::SourceStability::invocationSnapshot;
    made.canonicalSourceId = batchSubmissionId;
    made.rawInput = manual->front()->selected.rawUrl;
    made.title = batchTitle;
    made.totalCount = manual->size();
    made.page.pageNumber = 1;
    made.page.pageSize = 1;
    made.capabilities = browse::SourceCapabilities{browse::SourceCapability::select};
    SourceItemPresets presets;
    for (const Candidate* candidate : *manual) {
      // Looks in the draft itself, not in the converted entries: there the entry may still be a
      // source, whose resolution holds the presets the user chose.
      const BatchDraftEntry* original = draft.find(candidate->entryId);
      const auto* source = original ? std::get_if<BatchSourceEntry>(original) : nullptr;
      // For a repeated media key the first preset wins. Plain direct links are skipped and fall
      // back to the batch default.
      if (!source || !source->resolution || presets.contains(candidate->selected.key)) continue;
      // The source's own default is written out per item, since the manual execution carries the
      // batch default and the source's choice would otherwise be lost.
      presets.insert(candidate->selected.key, source->resolution->requestedPresetByItem.value(
                                                  candidate->selected.key, source->resolution->defaultPresetJson));
    }
    auto acceptance = SourceExecutionAcceptanceFactory::build(defaultPresetJson, identity.dataOrThrow().executionId,
                                                              organization, selectionOf(*manual), made,
                                                              identity.dataOrThrow().submissionId, batchSubmissionId, presets);
    if (acceptance.isFailure()) return R::failure(acceptance.exceptionOrNull());
    plan.acceptances.append(std::move(acceptance).dataOrThrow());
  }
  // Walks the entries and not the hash, whose order is undefined, so executions follow the draft.
  // Direct entries were handled above.
  for (const BatchDraftEntry& entry : entries) {
    const auto* source = std::get_if<BatchSourceEntry>(&entry);
    if (!source || !source->resolution) continue;
    const auto group = groups.constFind(source->id);
    if (group == groups.constEnd() || group->isEmpty()) continue;
    const auto identity = identityFor(identities, source->id);
    if (identity.isFailure()) return R::failure(identity.exceptionOrNull());
    const BatchSourceResolution& resolution = *source->resolution;
    // Presets and organization come from the source's resolution here, not from the arguments of
    // the batch.
    auto acceptance = SourceExecutionAcceptanceFactory::build(
        resolution.defaultPresetJson, identity.dataOrThrow().executionId, resolution.organization, selectionOf(*group),
        resolution.browseResult, identity.dataOrThrow().submissionId, batchSubmissionId, resolution.requestedPresetByItem);
    if (acceptance.isFailure()) return R::failure(acceptance.exceptionOrNull());
    plan.acceptances.append(std::move(acceptance).dataOrThrow());
  }
  // Runs last because it needs all executions; a repeated id discards the whole plan.
  if (!distinctIdentities(plan.acceptances)) {
    return refuse<executions::BatchAcceptancePlan>("duplicate_batch_execution_or_submission_id");
  }
  return R::success(std::move(plan));
}

}  // namespace app::home
