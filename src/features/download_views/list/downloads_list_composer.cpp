/*
 * Holds the host's filtered downloads, the switches and the observed extras, and turns them into
 * list entries on demand. The setters store snapshots; compose() joins these with the notifiers'
 * current state, calls composeDownloadsListEntries and notes what it read. readsChanged() and
 * readsExtractionChanged() compare a later state with those notes, and repeats() compares new host
 * input with the stored one, so a caller can skip a composition. Entries point at records,
 * sessions and summaries, so they are returned together with an owner of that data.
 */
#include "features/download_views/list/downloads_list_composer.h"

#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

namespace app::download_views {

namespace {

// Everything one composition's entries point into.
struct DownloadsListKeep {
  std::shared_ptr<const FilteredDownloads> downloads;
  std::shared_ptr<const QList<executions::PlaylistExecutionSession>> executions;
  std::shared_ptr<const QHash<QString, executions::PlaylistExecutionHistorySummary>> summaries;
  QList<downloads::DownloadEntity> allDownloads;
  std::shared_ptr<const downloads::PlaylistSession> session;
};

// Whether two builds compose the same entries from the same downloads: the execution search and
// sort read only the executions.
bool downloadsListSameSwitches(const DownloadsListOptions& a, const DownloadsListOptions& b, bool executionsShown) {
  // Ready-made entries on either side never count as a repeat. With no sessions to show, a search
  // text changed from nothing to "abc" still gives the same build.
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

DownloadsListComposer::DownloadsListComposer(std::shared_ptr<downloads::DownloadsNotifier> downloads,
                                             std::shared_ptr<downloads::ExtractionNotifier> extraction)
    : downloadsNotifier_(std::move(downloads)), extraction_(std::move(extraction)) {}

DownloadsListComposer::~DownloadsListComposer() = default;

bool DownloadsListComposer::repeats(const FilteredDownloads& downloads, const DownloadsListOptions& options) const {
  const bool executionsShown = executions_ && !executions_->isEmpty() &&
                               (options.includePlaylistExecutions || options_.includePlaylistExecutions);
  // Equal data pointers mean one shared buffer: downloads_ holds a reference to it, so a writer
  // has to detach and gets another address.
  return downloads.downloads.constData() == downloads_->downloads.constData() &&
         downloads.downloads.size() == downloads_->downloads.size() &&
         downloads.source.constData() == downloads_->source.constData() &&
         downloadsListSameSwitches(options, options_, executionsShown);
}

void DownloadsListComposer::setDownloads(const FilteredDownloads& downloads) {
  // A new object instead of an assignment: an earlier composition's keep still owns the old one,
  // and its entries may point into it.
  downloads_ = std::make_shared<const FilteredDownloads>(downloads);
}

bool DownloadsListComposer::setStagedDeletionIds(const QSet<qint64>& ids) {
  if (ids == staged_) return false;
  staged_ = ids;
  return true;
}

void DownloadsListComposer::setExecutions(
    const QList<executions::PlaylistExecutionSession>& sessions,
    const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries) {
  executions_ = std::make_shared<const QList<executions::PlaylistExecutionSession>>(sessions);
  summaries_ = std::make_shared<const QHash<QString, executions::PlaylistExecutionHistorySummary>>(summaries);
}

bool DownloadsListComposer::readsChanged(const downloads::DownloadsState& state) const {
  // The state's full list feeds the downloads of the executions; the other entries are built from
  // downloads_.
  const bool readsList = options_.includePlaylistExecutions && !options_.items;
  const bool readsSession = options_.groupSourcePlaylists || options_.includeProvisionalWork;
  return (readsList && state.downloads.constData() != seenDownloadsData_) ||
         (readsSession && state.activePlaylist != seenSession_);
}

DownloadsListComposer::SeenExtraction DownloadsListComposer::seeExtraction() const {
  // An empty value stands for "nothing shown", so changes of an analysis the list does not show
  // compare equal.
  SeenExtraction seen;
  // Ready-made entries and lists without provisional rows show nothing of the analysis.
  if (!extraction_ || !options_.includeProvisionalWork || options_.items) return seen;
  const downloads::ExtractionState& state = extraction_->state();
  seen.item = buildExtractionProvisionalItem(state);
  if (seen.item && state.isAwaitingHandoff) {
    // The ids matter during a hand-off, when withProvisionalEntries runs its materialisation test.
    // At other times they stay empty here, so a change in them asks for no new composition.
    seen.baselineDownloadIds = state.baselineDownloadIds;
    seen.expectedDownloadId = state.expectedDownloadId;
  }
  return seen;
}

bool DownloadsListComposer::readsExtractionChanged() const { return seeExtraction() != seenExtraction_; }

DownloadsListComposer::Composition DownloadsListComposer::compose() {
  auto keep = std::make_shared<DownloadsListKeep>();
  keep->downloads = downloads_;
  keep->executions = executions_;
  keep->summaries = summaries_;
  DownloadsListObserved observed;
  observed.stagedDeletionIds = staged_;
  observed.memberships = memberships_;
  observed.executions = executions_.get();
  observed.executionSummaries = summaries_.get();
  if (downloadsNotifier_) {
    const downloads::DownloadsState& state = downloadsNotifier_->state();
    // The copy shares the records' buffer and lives in the heap-held keep, so pointers to its
    // records outlive later changes of the notifier's state.
    keep->allDownloads = state.downloads;
    observed.allDownloads = &keep->allDownloads;
    // The address serves as the list's version: while the keep shares the buffer, a change to the
    // state's list moves that list to a new one.
    seenDownloadsData_ = state.downloads.constData();
    seenSession_ = state.activePlaylist;
    // The notifier may replace or clear its session later, so the entries get a copy of their own.
    if (state.activePlaylist) keep->session = std::make_shared<const downloads::PlaylistSession>(*state.activePlaylist);
    observed.activePlaylist = keep->session;
  }
  if (extraction_) observed.extraction = &extraction_->state();
  seenExtraction_ = seeExtraction();
  // The records stay the same while only the filter changes: their group keys are worked out once.
  if (!groupKeys_ || !groupKeys_->isFor(downloads_->source))
    groupKeys_ = std::make_unique<const DownloadGroupKeyIndex>(downloads_->source);
  observed.groupKeys = groupKeys_.get();

  Composition out;
  out.entries = composeDownloadsListEntries(downloads_->downloads, options_, observed);
  // Held as a pointer to const void, it still runs DownloadsListKeep's own destructor when the
  // last owner goes.
  out.keepAlive = std::move(keep);
  return out;
}

}  // namespace app::download_views
