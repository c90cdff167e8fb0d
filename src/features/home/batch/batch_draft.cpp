/*
 * Keeps the ordered entries of a batch and routes pasted lines into new drafts. BatchDraft holds a
 * list plus an index from id to position, and each change has to keep the two in step. Counts and
 * acceptance work on acceptanceEntries, a converted copy in which a source that amounts to one
 * direct link counts as that link. route drops repeated lines, classifies the others and passes
 * the entries to seed, so either all lines yield a draft or the first problem is returned.
 */
#include "features/home/batch/batch_draft.h"

#include "core/database/database_errors.h"
#include "core/errors/text_form.h"
#include "core/links/url_normalizer.h"

#include <QtCore/QSet>

#include <typeinfo>

namespace app::home {

namespace {

using core::Result;

Result<void> stateError(const QString& message) { return Result<void>::failure(database::StateError(message)); }

const BatchDirectMediaEntry* asDirect(const BatchDraftEntry& entry) { return std::get_if<BatchDirectMediaEntry>(&entry); }
const BatchSourceEntry* asSource(const BatchDraftEntry& entry) { return std::get_if<BatchSourceEntry>(&entry); }

// An unresolved source and one resolved with nothing picked both give 0, so callers treat them
// alike.
int resolvedItemCount(const BatchSourceEntry& source) {
  return source.resolution ? static_cast<int>(source.resolution->selection.entries().size()) : 0;
}

}  // namespace

// Works on a copy; the original resolution keeps its organization.
BatchSourceResolution BatchSourceResolution::copyWith(executions::SourceExecutionOrganizationRequest replaced) const {
  BatchSourceResolution copy = *this;
  copy.organization = std::move(replaced);
  return copy;
}

// Tells whether this source can be treated as the direct media its input also named. Unresolved,
// it can. Resolved, it can only if exactly one item is picked and its platform and id match:
// picking that item alone gives the direct media, picking it with a second one gives none.
std::optional<BatchDirectMediaEntry> BatchSourceEntry::directSelection() const {
  if (!directMedia) return std::nullopt;
  if (!resolution) return directMedia;
  const auto& picked = resolution->selection.entries();
  if (picked.size() != 1) return std::nullopt;
  const browse::SourceSelectionKey& key = picked.front().key;
  if (key.platform == directMedia->platform && directMedia->canonicalMediaId && key.id == *directMedia->canonicalMediaId) {
    return directMedia;
  }
  return std::nullopt;
}

BatchSourceEntry BatchSourceEntry::resolve(BatchSourceResolution chosen) const {
  BatchSourceEntry resolved;
  resolved.id = id;
  resolved.hint = hint;
  resolved.directMedia = directMedia;
  // Copied before the next line moves chosen away; the other way round it would read a moved-from
  // value.
  resolved.browseResult = chosen.browseResult;
  resolved.resolution = std::move(chosen);
  resolved.needsPlaylistLoad = false;
  return resolved;
}

const QString& batchEntryId(const BatchDraftEntry& entry) {
  // The explicit reference return type matters: plain deduction would return a copy and leave the
  // function's result dangling. The reference lives only as long as the entry.
  return std::visit([](const auto& value) -> const QString& { return value.id; }, entry);
}

const QString& batchEntryInput(const BatchDraftEntry& entry) {
  if (const auto* direct = asDirect(entry)) return direct->rawUrl;
  return std::get<BatchSourceEntry>(entry).hint.input;
}

Result<BatchDraft> BatchDraft::seed(const QList<BatchDraftEntry>& entries) {
  BatchDraft draft;
  draft.entries_.reserve(entries.size());
  for (const BatchDraftEntry& entry : entries) {
    // Seeding goes through add for the same checks but doesn't mark the draft dirty. The first
    // failure discards the draft.
    const Result<void> added = draft.add(entry, false);
    if (added.isFailure()) return Result<BatchDraft>::failure(added.exceptionOrNull());
  }
  return Result<BatchDraft>::success(std::move(draft));
}

Result<void> BatchDraft::validate(const BatchDraftEntry& entry) {
  const QString& id = batchEntryId(entry);
  // Blank means empty after trimming, but the id is stored as given, so ids that differ only in
  // outer spaces are distinct.
  if (id.trimmed().isEmpty()) {
    return Result<void>::failure(database::ArgumentError(QStringLiteral("id"), QStringLiteral("Must not be blank"), id));
  }
  if (const auto* direct = asDirect(entry); direct && direct->rawUrl.trimmed().isEmpty()) {
    return Result<void>::failure(
        database::ArgumentError(QStringLiteral("rawUrl"), QStringLiteral("Must not be blank"), direct->rawUrl));
  }
  if (const auto* source = asSource(entry); source && source->hint.input.trimmed().isEmpty()) {
    return Result<void>::failure(
        database::ArgumentError(QStringLiteral("rawInput"), QStringLiteral("Must not be blank"), source->hint.input));
  }
  return Result<void>::success();
}

Result<void> BatchDraft::add(BatchDraftEntry entry, bool markDirty) {
  const Result<void> valid = validate(entry);
  if (valid.isFailure()) return valid;
  // A copy and not a reference, since the entry is moved into the list below.
  const QString id = batchEntryId(entry);
  if (index_.contains(id)) return stateError(QStringLiteral("duplicate_batch_draft_entry:") + id);
  // The size before the append is the new entry's position: 0 for the first.
  index_.insert(id, entries_.size());
  entries_.append(std::move(entry));
  if (markDirty) dirty_ = true;
  return Result<void>::success();
}

Result<void> BatchDraft::replace(const QString& id, BatchDraftEntry entry) {
  const auto at = index_.constFind(id);
  if (at == index_.constEnd()) return stateError(QStringLiteral("batch_draft_entry_not_found:") + id);
  // The id must stay the same, because the index isn't rebuilt here and would go on pointing under
  // the old one.
  if (batchEntryId(entry) != id) return stateError(QStringLiteral("batch_draft_entry_id_mismatch:") + id);
  const Result<void> valid = validate(entry);
  if (valid.isFailure()) return valid;
  // Only the content changes; order, index and the dirty flag stay as they are.
  entries_[*at] = std::move(entry);
  return Result<void>::success();
}

Result<void> BatchDraft::resolveSource(const QString& id, BatchSourceResolution resolution) {
  const auto at = index_.constFind(id);
  // An unknown id and the id of a direct entry end in the same failure, since only sources can be
  // resolved.
  const BatchSourceEntry* source = at == index_.constEnd() ? nullptr : asSource(entries_.at(*at));
  if (!source) return stateError(QStringLiteral("batch_source_entry_not_found:") + id);
  // Resolving again replaces the earlier choice in the same position.
  entries_[*at] = source->resolve(std::move(resolution));
  dirty_ = true;
  return Result<void>::success();
}

bool BatchDraft::remove(const QString& id) {
  const auto at = index_.constFind(id);
  if (at == index_.constEnd()) return false;
  entries_.removeAt(*at);
  // Removal shifts the later entries down: with three entries, taking out position 1 moves the
  // last from 2 to 1, so its stored position would be wrong without this.
  reindex();
  dirty_ = true;
  return true;
}

const BatchDraftEntry* BatchDraft::find(const QString& id) const {
  const auto at = index_.constFind(id);
  // The pointer leads into the list, so don't keep it across a call that changes the draft.
  return at == index_.constEnd() ? nullptr : &entries_.at(*at);
}

void BatchDraft::reindex() {
  index_.clear();
  for (qsizetype at = 0; at < entries_.size(); ++at) index_.insert(batchEntryId(entries_.at(at)), at);
}

// Returns copies in draft order, so the conversion never alters the draft and find still gives the
// original entry.
QList<BatchDraftEntry> BatchDraft::acceptanceEntries() const {
  QList<BatchDraftEntry> out;
  out.reserve(entries_.size());
  for (const BatchDraftEntry& entry : entries_) {
    if (const auto* source = asSource(entry)) {
      if (auto direct = source->directSelection()) {
        out.append(std::move(*direct));
        continue;
      }
    }
    out.append(entry);
  }
  return out;
}

// Expects an entry from acceptanceEntries; an unconverted source is judged by its picks alone,
// even if it has direct media.
bool BatchDraft::isStartable(const BatchDraftEntry& entry) {
  if (const auto* direct = asDirect(entry)) return direct->hasStableCanonicalMediaId();
  return resolvedItemCount(std::get<BatchSourceEntry>(entry)) > 0;
}

int BatchDraft::selectedItemCount() const {
  int count = 0;
  for (const BatchDraftEntry& entry : acceptanceEntries()) {
    if (!isStartable(entry)) continue;
    // A direct link counts as one item, a source as many as were picked.
    count += asDirect(entry) ? 1 : resolvedItemCount(std::get<BatchSourceEntry>(entry));
  }
  return count;
}

// All identified direct links share one execution, and each source with picks adds its own. Two
// such links, a source with three picks and an unresolved one without direct media give 2
// executions, 5 selected items and 1 skipped entry.
int BatchDraft::projectedExecutionCount() const {
  int sources = 0;
  bool direct = false;
  for (const BatchDraftEntry& entry : acceptanceEntries()) {
    if (const auto* media = asDirect(entry)) {
      direct = direct || media->hasStableCanonicalMediaId();
    } else if (resolvedItemCount(std::get<BatchSourceEntry>(entry)) > 0) {
      ++sources;
    }
  }
  return sources + (direct ? 1 : 0);
}

int BatchDraft::skippedEntryCount() const {
  int count = 0;
  for (const BatchDraftEntry& entry : acceptanceEntries()) {
    if (!isStartable(entry)) ++count;
  }
  return count;
}

bool BatchDraft::hasUnresolvedDirectMedia() const {
  for (const BatchDraftEntry& entry : acceptanceEntries()) {
    // An unresolved source with direct media also arrives here as a direct entry, so it counts if
    // its media id isn't stable.
    if (const auto* media = asDirect(entry); media && !media->hasStableCanonicalMediaId()) return true;
  }
  return false;
}

BatchDraftRoutingException::BatchDraftRoutingException(QString code, int inputIndex)
    : code_(std::move(code)), inputIndex_(inputIndex) {
  // Needs both members set, as toString reads them.
  setWhat(toString());
}

QString BatchDraftRoutingException::typeName() const { return QStringLiteral("BatchDraftRoutingException"); }

QString BatchDraftRoutingException::toString() const {
  return QStringLiteral("BatchDraftRoutingException(") + code_ + QStringLiteral(", ") + QString::number(inputIndex_) +
         QLatin1Char(')');
}

bool BatchDraftRoutingException::equals(const core::Exception& other) const {
  const auto* same = dynamic_cast<const BatchDraftRoutingException*>(&other);
  return same && same->code_ == code_ && same->inputIndex_ == inputIndex_;
}

std::size_t BatchDraftRoutingException::hash() const {
  // Uses the same type and members as equals, so equal exceptions hash alike.
  return core::hashCombine(core::hashCombine(typeid(BatchDraftRoutingException).hash_code(), qHash(code_)),
                           static_cast<std::size_t>(inputIndex_));
}

core::ExceptionPtr BatchDraftRoutingException::clone() const {
  return std::make_shared<const BatchDraftRoutingException>(*this);
}

BatchDraftRoutingService::BatchDraftRoutingService(Classify classify, EntryId entryId)
    : classify_(std::move(classify)), entryId_(std::move(entryId)) {}

QString BatchDraftRoutingService::defaultEntryId(int index, const browse::SourceInputHint&) {
  // Indexes start at 0 and ids at 1, so index 0 gives batch-entry-1.
  return QStringLiteral("batch-entry-") + QString::number(index + 1);
}

QString BatchDraftRoutingService::duplicateKey(const QString& input) {
  const QString trimmed = input.trimmed();
  const QString normalized = core::UrlNormalizer::normalize(trimmed);
  // Input that can't be normalized is compared by its own text; otherwise all such lines would
  // share the empty key and count as duplicates of each other.
  return normalized.isEmpty() ? trimmed : normalized;
}

Result<BatchDraftRoutingResult> BatchDraftRoutingService::route(const QStringList& lines,
                                                                const QStringList& excludedInputs,
                                                                int sourceIndexOffset) const {
  using R = Result<BatchDraftRoutingResult>;
  QSet<QString> seen;
  seen.reserve(excludedInputs.size() + lines.size());
  // Inputs already in use count as seen, so a line that repeats one is reported as a duplicate and
  // gets no entry.
  for (const QString& input : excludedInputs) seen.insert(duplicateKey(input));
  QList<BatchDraftEntry> entries;
  entries.reserve(lines.size());
  int duplicates = 0;
  int index = sourceIndexOffset;
  for (const QString& line : lines) {
    // Advances for duplicates too, so ids and error indexes follow the input lines. With offset 0
    // and default ids, the lines A, A, B give batch-entry-1 and batch-entry-3 and one duplicate;
    // adding lines later needs an offset past the indexes already used.
    const int at = index++;
    const QString trimmed = line.trimmed();
    const auto refuse = [at](const char* code) {
      return R::failure(BatchDraftRoutingException(QString::fromLatin1(code), at));
    };
    if (trimmed.isEmpty()) return refuse("empty_batch_entry");
    const QString key = duplicateKey(trimmed);
    // Checked before classification, so a repeated line is never classified and can't fail the
    // route.
    if (seen.contains(key)) {
      ++duplicates;
      continue;
    }
    seen.insert(key);
    const browse::SourceInputHint hint = classify_(trimmed);
    const QString id = entryId_(at, hint);
    switch (hint.inputKind) {
      case browse::SourceInputKind::singleMedia: {
        BatchDirectMediaEntry direct;
        direct.id = id;
        // No media id is set here, only the link and the platform from the hint.
        direct.rawUrl = trimmed;
        direct.platform = hint.platform;
        entries.append(std::move(direct));
        break;
      }
      case browse::SourceInputKind::collection:
      case browse::SourceInputKind::search:
      case browse::SourceInputKind::channel:
      // Unsupported input is kept as an unresolved source and doesn't fail the route; until it is
      // resolved it has no items and counts as skipped.
      case browse::SourceInputKind::unsupported: {
        BatchSourceEntry source;
        source.id = id;
        source.hint = hint;
        entries.append(std::move(source));
        break;
      }
      case browse::SourceInputKind::empty: return refuse("empty_batch_entry");
      // One line must stand for one entry, so a line with several links stops the whole route.
      case browse::SourceInputKind::multipleUrls: return refuse("nested_batch_entry_not_supported");
    }
  }
  // seed also catches an id function that returns a blank or repeated id.
  Result<BatchDraft> draft = BatchDraft::seed(entries);
  if (draft.isFailure()) return R::failure(draft.exceptionOrNull());
  return R::success(BatchDraftRoutingResult{std::move(draft).dataOrThrow(), duplicates});
}

}  // namespace app::home
