/*
 * Turns a playlist execution's session, items and loaded downloads into what a paged detail view
 * shows and allows: paging, rows, selection, deletion, labels and offers. The functions keep no
 * state of their own; selections, lookups and plans go in as arguments and come back as new
 * values. Items are tied to downloads through executionItemDownloadIds, on which the row,
 * selection and deletion rules all build. For a page, executionPageDownloads comes first, since
 * rows and the selection summary read its result. For a deletion, executionDeletionPlan is made
 * from the selection and later handed to executionDeletionFailures together with the outcome.
 */
#include "features/home/domain/execution_detail_rules.h"

#include "core/files/file_utils.h"
#include "core/utils/formatters.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDir>

namespace app::home {

using downloads::DownloadEntity;
using executions::PlaylistExecutionItem;
using executions::PlaylistExecutionItemState;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

namespace {

// An absent value and one made only of whitespace count the same.
bool blankText(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

// The page is zero-based on input and one-based in the text. With a total of 41 and a size of 20,
// (41 + 19) / 20 gives 3 pages; asking for page 7 shows page 2, with the text "3 / 3" and offset
// 40. The resolved total wins over the reported one.
ExecutionDetailPaging executionDetailPaging(const PlaylistExecutionSession& session, int page, int pageSize) {
  ExecutionDetailPaging out;
  out.total = session.resolvedTotal.value_or(session.reportedTotal.value_or(0));
  // A size of zero or less becomes 1, which keeps the division below defined.
  const qint64 size = std::max(1, pageSize);
  // An empty execution still has one page, so the upper bound of the clamp never drops below 0, as
  // std::clamp requires.
  out.pageCount = out.total > 0 ? static_cast<int>((out.total + size - 1) / size) : 1;
  out.shownPage = std::clamp(page, 0, out.pageCount - 1);
  out.previousEnabled = out.shownPage != 0;
  out.nextEnabled = out.shownPage + 1 < out.pageCount;
  out.text = QStringLiteral("%1 / %2").arg(out.shownPage + 1).arg(out.pageCount);
  out.offset = out.shownPage * static_cast<int>(size);
  return out;
}

// Distinct ids in list order, with the single downloadId last unless the list already has it: [7,
// 7, 9] with downloadId 4 gives [7, 9, 4], with downloadId 9 it gives [7, 9]. Row order and the
// deletion rules depend on this one merged view, so read an item's ids through it.
QList<qint64> executionItemDownloadIds(const PlaylistExecutionItem& item) {
  QList<qint64> out;
  for (qint64 id : item.downloadIds) {
    if (!out.contains(id)) out.append(id);
  }
  if (item.downloadId && !out.contains(*item.downloadId)) out.append(*item.downloadId);
  return out;
}

ExecutionDetailDownloads executionPageDownloads(const QList<PlaylistExecutionItem>& items,
                                                const QList<DownloadEntity>& all, QSet<qint64> pendingDeletions) {
  QSet<qint64> wanted;
  for (const PlaylistExecutionItem& item : items) {
    for (qint64 id : executionItemDownloadIds(item)) wanted.insert(id);
  }
  ExecutionDetailDownloads out;
  // Set before the early return, so that the pending ids are kept even when no item has a
  // download.
  out.pendingDeletions = std::move(pendingDeletions);
  if (wanted.isEmpty()) return out;
  out.byId.reserve(wanted.size());
  for (const DownloadEntity& d : all) {
    if (wanted.contains(d.id)) {
      out.byId.insert(d.id, d);
      // Ids are unique keys in byId, so equal sizes mean that every wanted download was found and
      // the rest of the list can be skipped.
      if (out.byId.size() == wanted.size()) break;
    }
  }
  return out;
}

// Ids without a loaded download and ids pending deletion are both left out, so the result can be
// empty although the item has ids.
QList<DownloadEntity> executionItemDownloads(const PlaylistExecutionItem& item, const ExecutionDetailDownloads& downloads) {
  QList<DownloadEntity> out;
  for (qint64 id : executionItemDownloadIds(item)) {
    if (downloads.pendingDeletions.contains(id)) continue;
    const auto found = downloads.byId.constFind(id);
    if (found != downloads.byId.constEnd()) out.append(*found);
  }
  return out;
}

// Each item becomes a placeholder if it has no visible download, one post entry if its downloads
// point to a single post, or else one entry per download. The stored index is the item's position
// in the given list, so it is only valid together with that list.
QList<ExecutionDetailEntry> executionDetailEntries(const QList<PlaylistExecutionItem>& items,
                                                   const ExecutionDetailDownloads& downloads) {
  QList<ExecutionDetailEntry> out;
  for (int i = 0; i < items.size(); ++i) {
    const QList<DownloadEntity> own = executionItemDownloads(items[i], downloads);
    if (own.isEmpty()) {
      out.append({ExecutionDetailEntry::Kind::placeholder, i, {}, {}});
      continue;
    }
    if (own.size() >= 2) {
      // Collects the distinct selection ids of the post downloads. Exactly one groups the item
      // into a single entry; none or several fall through to separate rows.
      QSet<QString> posts;
      for (const DownloadEntity& d : own) {
        if (d.sourceKind == QLatin1String("tiktok_post") && d.sourceSelectionId) posts.insert(*d.sourceSelectionId);
      }
      if (posts.size() == 1) {
        out.append({ExecutionDetailEntry::Kind::post, i, own, *posts.begin()});
        continue;
      }
    }
    for (const DownloadEntity& d : own) {
      // The row's own download comes first and its siblings follow in their order: A, B, C gives
      // the rows A B C, B A C and C A B.
      QList<DownloadEntity> row{d};
      if (own.size() > 1) {
        for (const DownloadEntity& sibling : own) {
          if (sibling.id != d.id) row.append(sibling);
        }
      }
      out.append({ExecutionDetailEntry::Kind::download, i, std::move(row), {}});
    }
  }
  return out;
}

bool isExecutionPlaceholderDeletable(const PlaylistExecutionItem& item) {
  switch (item.state) {
    case PlaylistExecutionItemState::failed:
    case PlaylistExecutionItemState::needsAttention:
    case PlaylistExecutionItemState::missed:
    case PlaylistExecutionItemState::cancelled:
      return true;
    default:
      return false;
  }
}

// Narrower than isExecutionPlaceholderDeletable: a cancelled item can be deleted but offers no
// retry.
bool executionItemOffersRetry(const PlaylistExecutionItem& item) {
  return item.state == PlaylistExecutionItemState::failed || item.state == PlaylistExecutionItemState::needsAttention ||
         item.state == PlaylistExecutionItemState::missed;
}

// Either the item's video id or any one of its download ids is enough, so an item with one of
// three downloads ticked counts as selected.
bool isExecutionItemSelected(const PlaylistExecutionItem& item, const ExecutionDetailSelection& selection) {
  if (selection.itemIds.contains(item.videoId)) return true;
  for (qint64 id : executionItemDownloadIds(item)) {
    if (selection.downloadIds.contains(id)) return true;
  }
  return false;
}

// Changes both id sets together. Were only one cleared on unticking, isExecutionItemSelected would
// still find the item through the other.
ExecutionDetailSelection toggledExecutionItem(ExecutionDetailSelection selection, const PlaylistExecutionItem& item,
                                              bool checked) {
  if (checked) {
    selection.itemIds.insert(item.videoId);
  } else {
    selection.itemIds.remove(item.videoId);
  }
  for (qint64 id : executionItemDownloadIds(item)) {
    if (checked) {
      selection.downloadIds.insert(id);
    } else {
      selection.downloadIds.remove(id);
    }
  }
  return selection;
}

// allSelected is the state before the toggle: a partly selected page becomes fully selected, and
// only a full one is cleared. Selected ids that belong to none of the given items stay as they
// are.
ExecutionDetailSelection toggledExecutionPage(ExecutionDetailSelection selection,
                                              const QList<PlaylistExecutionItem>& items, bool allSelected) {
  for (const PlaylistExecutionItem& item : items) selection = toggledExecutionItem(std::move(selection), item, !allSelected);
  return selection;
}

// Ids that are selected, loaded and whose download reports canDelete(); an id that is not loaded
// is never eligible.
QSet<qint64> eligibleExecutionDownloadIds(const QList<PlaylistExecutionItem>& items,
                                          const ExecutionDetailSelection& selection,
                                          const QHash<qint64, DownloadEntity>& downloads) {
  QSet<qint64> out;
  for (const PlaylistExecutionItem& item : items) {
    for (qint64 id : executionItemDownloadIds(item)) {
      if (!selection.downloadIds.contains(id)) continue;
      const auto found = downloads.constFind(id);
      if (found != downloads.constEnd() && found->canDelete()) out.insert(id);
    }
  }
  return out;
}

// An item already being deleted or not selected is refused first. Without ids the item's state
// alone decides; with ids, one selected and eligible download is enough.
bool hasDeletableExecutionSelection(const PlaylistExecutionItem& item, const ExecutionDetailSelection& selection,
                                    const QSet<qint64>& eligible, const QSet<qint64>& known,
                                    const QSet<QString>& deleting) {
  if (deleting.contains(item.videoId)) return false;
  if (!isExecutionItemSelected(item, selection)) return false;
  const QList<qint64> ids = executionItemDownloadIds(item);
  if (ids.isEmpty()) return isExecutionPlaceholderDeletable(item);
  for (qint64 id : ids) {
    if (selection.downloadIds.contains(id) && eligible.contains(id)) return true;
  }
  // Reached when no selected download is eligible. A failed item whose id 5 is not loaded can
  // still be removed as a placeholder, but if 5 is loaded and refuses deletion, the item stays.
  if (isExecutionPlaceholderDeletable(item)) {
    return std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return known.contains(id); });
  }
  return false;
}

namespace {

QSet<qint64> knownIds(const QHash<qint64, DownloadEntity>& downloads) {
  QSet<qint64> out;
  out.reserve(downloads.size());
  for (auto it = downloads.constBegin(); it != downloads.constEnd(); ++it) out.insert(it.key());
  return out;
}

}  // namespace

ExecutionDetailSelectionSummary executionDetailSelectionSummary(const QList<PlaylistExecutionItem>& items,
                                                                const ExecutionDetailSelection& selection,
                                                                const ExecutionDetailDownloads& downloads,
                                                                const QSet<QString>& deleting) {
  ExecutionDetailSelectionSummary out;
  int selected = 0;
  for (const PlaylistExecutionItem& item : items) {
    if (isExecutionItemSelected(item, selection)) ++selected;
  }
  // Without the empty check, a page with no items would count as fully selected, since 0 equals 0.
  out.allSelected = !items.isEmpty() && selected == items.size();
  out.anySelected = selected > 0;
  if (!out.anySelected) return out;
  for (const PlaylistExecutionItem& item : items) {
    // Goes through the visible downloads, so a selected id that is pending deletion does not set
    // the flag.
    for (const DownloadEntity& d : executionItemDownloads(item, downloads)) {
      if (selection.downloadIds.contains(d.id)) out.pageDownloadSelected = true;
    }
  }
  const QSet<qint64> eligible = eligibleExecutionDownloadIds(items, selection, downloads.byId);
  const QSet<qint64> known = knownIds(downloads.byId);
  out.hasDeletable = std::any_of(items.begin(), items.end(), [&](const PlaylistExecutionItem& item) {
    return hasDeletableExecutionSelection(item, selection, eligible, known, deleting);
  });
  return out;
}

// Keeps two things per target: all its ids in targetDownloads, and the ids to delete in the shared
// downloadIds. For an item with downloads 7 and 8 where only 7 is ticked, targetDownloads holds
// both but downloadIds only 7; if the item itself is selected, 8 is added too.
ExecutionDeletionPlan executionDeletionPlan(const QList<PlaylistExecutionItem>& items,
                                            const ExecutionDetailSelection& selection,
                                            const QHash<qint64, DownloadEntity>& downloads,
                                            const QSet<QString>& deleting) {
  ExecutionDeletionPlan plan;
  const QSet<qint64> eligible = eligibleExecutionDownloadIds(items, selection, downloads);
  const QSet<qint64> known = knownIds(downloads);
  // Starts from the whole selection, so ids of items that do not become targets are included as
  // well.
  plan.downloadIds = selection.downloadIds;
  for (const PlaylistExecutionItem& item : items) {
    if (!hasDeletableExecutionSelection(item, selection, eligible, known, deleting)) continue;
    plan.targetIds.append(item.videoId);
    const QList<qint64> ids = executionItemDownloadIds(item);
    plan.targetDownloads.insert(item.videoId, ids);
    if (selection.itemIds.contains(item.videoId)) {
      for (qint64 id : ids) plan.downloadIds.insert(id);
    }
  }
  return plan;
}

// Counts items, not downloads. A retained item fails only if a download planned for deletion was
// not deleted; one kept just because of an unselected download does not count.
qint64 executionDeletionFailures(const ExecutionDeletionPlan& plan, const QStringList& retainedVideoIds,
                                 const QSet<qint64>& deletedIds) {
  qint64 failed = 0;
  for (const QString& id : plan.targetIds) {
    if (!retainedVideoIds.contains(id)) continue;
    const QList<qint64> ids = plan.targetDownloads.value(id);
    if (std::any_of(ids.begin(), ids.end(),
                    [&](qint64 d) { return plan.downloadIds.contains(d) && !deletedIds.contains(d); })) {
      ++failed;
    }
  }
  return failed;
}

QString executionItemLabel(const PlaylistExecutionItem& item) {
  using S = PlaylistExecutionItemState;
  // There is no default case, so compilers that check enum switches can report a newly added
  // state; a value outside the enumerators ends at the empty string below.
  switch (item.state) {
    case S::skeleton:
      if (item.isLiveWatch()) {
        // The order matters: recovery hides a running check, and a check hides the waiting text,
        // which gains the local start time only when one is scheduled.
        if (item.archiveFallbackState == QLatin1String("startup_grace_retry")) return AppLocalizations::sourceExecutionRecovering();
        if (!blankText(item.probeLeaseOwnerId)) return AppLocalizations::sourceExecutionCheckingLive();
        if (!item.scheduledStartAt) return AppLocalizations::sourceExecutionWaitingForLive();
        return AppLocalizations::sourceExecutionWaitingForLive() + QStringLiteral("  ·  ") +
               core::Formatters::formatDateTime(item.scheduledStartAt->toLocalTime());
      }
      return AppLocalizations::playlistExecutionWaiting();
    case S::enriching:
      return AppLocalizations::playlistExecutionLoadingDetails();
    case S::extracting:
      return AppLocalizations::statusExtracting();
    case S::queued:
      return AppLocalizations::statusQueued();
    case S::downloading:
      return AppLocalizations::statusActive();
    case S::postProcessing:
      return AppLocalizations::statusPostProcessing();
    case S::completed:
      return AppLocalizations::statusCompleted();
    case S::failed:
    case S::needsAttention:
      return AppLocalizations::statusFailed();
    case S::missed:
      return AppLocalizations::sourceExecutionMissed();
    case S::skipped:
      return AppLocalizations::playlistExecutionSkipped();
    case S::cancelled:
      return AppLocalizations::statusCancelled();
    case S::awaitingChoice:
      return AppLocalizations::statusAwaitingChoice();
  }
  return {};
}

// Destination and name are joined when both are given, either one stands alone, and the title is
// the last resort. Blank values count as absent.
QString plannedExecutionFolderLabel(const PlaylistExecutionSession& session) {
  const QString destination = session.destinationPath.value_or(QString()).trimmed();
  const QString name = session.requestedCollectionName.value_or(QString()).trimmed();
  if (!destination.isEmpty()) {
    if (name.isEmpty()) return destination;
    // Cleaning removes the doubled separator when the destination ends in one: "D:/Media/" and
    // "Mix" give "D:/Media/Mix".
    return QDir::cleanPath(destination + QLatin1Char('/') + name);
  }
  if (!name.isEmpty()) return name;
  return session.title;
}

QList<DownloadEntity> executionDownloadsOf(const PlaylistExecutionSession& session, const QList<DownloadEntity>& downloads) {
  const QString group = session.downloadGroupId();
  QList<DownloadEntity> out;
  for (const DownloadEntity& d : downloads) {
    if (d.playlistId == group) out.append(d);
  }
  return out;
}

namespace {

// Folds the execution's downloads into the offers; `belongs` picks them.
template <typename Belongs>
ExecutionDetailOffers foldedExecutionOffers(const PlaylistExecutionSession& session, const QList<DownloadEntity>& list,
                                            Belongs belongs) {
  // One pass gathers whether any download belongs, one is playable and one can be retried.
  // Playable means completed, with a file name recognised as video or audio.
  ExecutionDetailOffers out;
  bool any = false;
  bool retriable = false;
  for (const DownloadEntity& d : list) {
    if (!belongs(d)) continue;
    any = true;
    if (!out.canPlay && d.status == downloads::DownloadStatus::completed && !d.filename.isEmpty() &&
        (core::FileUtils::isVideoFile(d.filename) || core::FileUtils::isAudioFile(d.filename))) {
      out.canPlay = true;
    }
    if (!retriable && d.canRetry()) retriable = true;
  }
  // A resolved collection path is enough to open the folder even if no download belongs to the
  // execution.
  out.canOpenFolder = any || !blankText(session.resolvedCollectionPath);
  // Retry waits for a terminal session, which then decides with the knowledge of whether a
  // download can be retried.
  out.canRetry = executions::isTerminal(session.state) && session.shouldOfferRetry(retriable);
  out.organizationRecovery = executions::retryTarget(session) == executions::PlaylistExecutionRetryTarget::organization;
  return out;
}

}  // namespace

// Takes every download in the list as the execution's own, so the list must be filtered
// beforehand, as executionDownloadsOf does.
ExecutionDetailOffers executionDetailOffers(const PlaylistExecutionSession& session,
                                            const QList<DownloadEntity>& executionDownloads) {
  return foldedExecutionOffers(session, executionDownloads, [](const DownloadEntity&) { return true; });
}

// Gives the same offers as filtering with executionDownloadsOf first, but tests the group during
// the pass and so builds no intermediate list.
ExecutionDetailOffers executionDetailOffersAmong(const PlaylistExecutionSession& session,
                                                 const QList<DownloadEntity>& allDownloads) {
  const QString group = session.downloadGroupId();
  return foldedExecutionOffers(session, allDownloads,
                               [&group](const DownloadEntity& d) { return d.playlistId == group; });
}

}  // namespace app::home
