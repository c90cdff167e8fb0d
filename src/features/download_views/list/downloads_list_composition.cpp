/*
 * Builds the entries of the downloads list from the host's downloads, the switches and the
 * observed state. composeDownloadsListEntries leaves out staged deletions, then either passes
 * ready-made entries through or projects executions, groups the ordinary downloads, appends the
 * execution entries, sorts by the visible order and puts provisional entries on top. The entries
 * keep pointers into the records, sessions and summaries given, so those must outlive them. The
 * small functions at the end decide playlist moves, grid columns and row style.
 */
#include "features/download_views/list/downloads_list_composition.h"

#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <algorithm>
#include <cmath>

namespace app::download_views {

using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;

// Ids of the executions that keep a row of their own while something in them is recovering or
// being checked live. One with counts 0 and 1 is included, one with 0 and 0 is not. The projection
// takes the set, and composeDownloadsListEntries uses it again to keep such a row although its
// download exists.
QSet<QString> executionOwnedItemRowIds(const QHash<QString, PlaylistExecutionHistorySummary>& summaries) {
  QSet<QString> out;
  for (auto it = summaries.begin(); it != summaries.end(); ++it) {
    if (it.value().recoveringCount > 0 || it.value().checkingLiveCount > 0) out.insert(it.key());
  }
  return out;
}

bool matchesExecutionSearch(const PlaylistExecutionSession& session, const PlaylistExecutionHistorySummary* summary,
                            bool hasVisibleDownloads, const QString& query) {
  const QString needle = query.trimmed().toLower();
  // An execution with downloads in the projection passes whatever the query is; the text test is
  // for those without any.
  if (needle.isEmpty() || hasVisibleDownloads) return true;
  // The needle is trimmed and in lower case, so " CATS " finds "Funny Cats". An absent text never
  // matches.
  auto has = [&needle](const std::optional<QString>& text) { return text && text->toLower().contains(needle); };
  if (has(session.title) || has(session.uploader) || has(session.sourceUrl) || has(session.canonicalSourceUrl))
    return true;
  return summary && (has(summary->firstTitle) || has(summary->firstAuthor) || has(summary->firstUrl));
}

// Keys for the status sort, compared as text and not by enumerator order: "completed_with_errors"
// comes before "needs_attention".
QString executionStateSortKey(PlaylistExecutionState state) {
  switch (state) {
    case PlaylistExecutionState::completedWithErrors: return QStringLiteral("completed_with_errors");
    case PlaylistExecutionState::needsAttention: return QStringLiteral("needs_attention");
    default: break;
  }
  // toString gives "PlaylistExecutionState.<name>".
  const QString full = executions::toString(state);
  // Without a dot indexOf gives -1, so mid starts at 0 and the whole text is the key.
  return full.mid(full.indexOf(QLatin1Char('.')) + 1);
}

QList<const PlaylistExecutionSession*> sortExecutions(QList<const PlaylistExecutionSession*> sessions,
                                                      SortOption option) {
  using Ref = const PlaylistExecutionSession*;
  // Stable, so sessions with equal keys keep the order they came in, in either direction of a name
  // sort.
  auto by = [&sessions](auto less) { std::stable_sort(sessions.begin(), sessions.end(), less); };
  switch (option) {
    case SortOption::dateOldest: by([](Ref a, Ref b) { return a->createdAt < b->createdAt; }); break;
    case SortOption::nameAZ: by([](Ref a, Ref b) { return a->title.toLower() < b->title.toLower(); }); break;
    case SortOption::nameZA: by([](Ref a, Ref b) { return b->title.toLower() < a->title.toLower(); }); break;
    // A missing uploader counts as empty text and so comes first.
    case SortOption::uploaderAZ:
      by([](Ref a, Ref b) { return a->uploader.value_or(QString()).toLower() < b->uploader.value_or(QString()).toLower(); });
      break;
    case SortOption::status:
      by([](Ref a, Ref b) { return executionStateSortKey(a->state) < executionStateSortKey(b->state); });
      break;
    // Sessions are not compared by size, duration or views; these options fall back to newest
    // first.
    case SortOption::dateNewest:
    case SortOption::sizeLargest:
    case SortOption::sizeSmallest:
    case SortOption::durationLongest:
    case SortOption::durationShortest:
    case SortOption::viewsHighest: by([](Ref a, Ref b) { return a->createdAt > b->createdAt; }); break;
  }
  return sessions;
}

// Ranks each entry by the earliest visible position among its downloads. With visible ids 7, 3, 9,
// a single 7 ranks 0, a group of 9 and 3 ranks 1, and a finished execution without downloads ranks
// 3, at the end. With nothing visible the entries come back as they are, running work included.
QList<DownloadListItem> sortByVisibleDownloadOrder(const QList<DownloadListItem>& entries,
                                                  const QList<DownloadRef>& visibleDownloads) {
  if (entries.size() < 2 || visibleDownloads.isEmpty()) return entries;
  QHash<qint64, qsizetype> position;
  position.reserve(visibleDownloads.size());
  // Walked backwards because insert overwrites: for a repeated id the first position wins, so ids
  // 5, 8, 5 give 5 the position 0.
  for (qsizetype i = visibleDownloads.size() - 1; i >= 0; --i) position.insert(visibleDownloads[i]->id, i);
  const qsizetype absent = visibleDownloads.size();

  QList<std::pair<qsizetype, qsizetype>> ranks;  // rank, previous index
  ranks.reserve(entries.size());
  bool ordered = true;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const DownloadListItem& entry = entries[i];
    if (const auto* single = std::get_if<SingleItem>(&entry)) {
      // A single download's rank is its own position: no list of its downloads is made.
      ranks.append({position.value(single->download->id, absent), i});
      ordered = ordered && (i == 0 || ranks[i - 1].first <= ranks[i].first);
      continue;
    }
    const QList<DownloadRef> downloads = itemDownloads(entry);
    qsizetype rank = absent;
    if (downloads.isEmpty()) {
      // Work that has no downloads yet goes above everything with a position; a terminal execution
      // without downloads keeps the last rank.
      if (std::holds_alternative<PlaylistSessionItem>(entry)) rank = -1;
      if (const auto* execution = std::get_if<PlaylistExecutionListItem>(&entry);
          execution && execution->session && !executions::isTerminal(execution->session->state))
        rank = -1;
    }
    for (DownloadRef download : downloads) rank = std::min(rank, position.value(download->id, absent));
    ranks.append({rank, i});
    ordered = ordered && (i == 0 || ranks[i - 1].first <= ranks[i].first);
  }
  // Already in order (as a list without groups is): the sort would keep it as it is.
  if (ordered) return entries;
  // Comparing ranks alone leaves entries of equal rank, such as all those without a visible
  // download, in their previous order.
  std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<DownloadListItem> out;
  out.reserve(entries.size());
  for (const auto& [rank, index] : ranks) out.append(entries[index]);
  return out;
}

QList<DownloadListItem> withProvisionalEntries(QList<DownloadListItem> entries,
                                               const QList<DownloadRef>& visibleDownloads,
                                               const DownloadsListOptions& options,
                                               const DownloadsListObserved& observed) {
  if (!options.includeProvisionalWork) return entries;
  const std::shared_ptr<const downloads::PlaylistSession>& session = observed.activePlaylist;
  // The session gets a row of its own while no visible download carries its group id; once one
  // does, the row would repeat it.
  if (!options.groupSourcePlaylists && session && session->isActive) {
    const bool carried = std::any_of(visibleDownloads.begin(), visibleDownloads.end(), [&session](DownloadRef d) {
      return d->playlistId && *d->playlistId == session->groupId;
    });
    if (!carried) entries.prepend(PlaylistSessionItem{session, {}});
  }
  if (observed.extraction) {
    std::optional<ExtractionProvisionalItem> item = buildExtractionProvisionalItem(*observed.extraction);
    // The materialisation test reads records; only a hand-off can be materialised, so the copies
    // are made only then.
    bool materialised = false;
    if (item && observed.extraction->isAwaitingHandoff) {
      QList<downloads::DownloadEntity> copies;
      copies.reserve(visibleDownloads.size());
      for (DownloadRef d : visibleDownloads) copies.append(*d);
      materialised = observed.extraction->hasMaterializedDownload(copies);
    }
    // Prepended after the session, so the link being analysed stands above it. An item without a
    // URL is left out.
    if (item && !item->url.isEmpty() && !materialised) entries.prepend(std::move(*item));
  }
  return entries;
}

QList<DownloadListItem> composeDownloadsListEntries(const QList<DownloadRef>& downloads,
                                                    const DownloadsListOptions& options,
                                                    const DownloadsListObserved& observed) {
  const QSet<qint64>& staged = observed.stagedDeletionIds;
  QList<DownloadRef> visible;
  visible.reserve(downloads.size());
  for (DownloadRef d : downloads) {
    if (!staged.contains(d->id)) visible.append(d);
  }

  if (options.items) {
    QList<DownloadListItem> entries;
    entries.reserve(options.items->size());
    for (const DownloadListItem& item : *options.items) {
      const QList<DownloadRef> held = itemDownloads(item);
      // One staged download drops the whole entry; an entry that holds no downloads stays.
      if (std::none_of(held.begin(), held.end(), [&staged](DownloadRef d) { return staged.contains(d->id); }))
        entries.append(item);
    }
    // Ready-made entries are the host's own order and content: nothing is added.
    return entries;
  }

  // Static empty values let both branches below be references of one type. The observed lists are
  // then bound without a copy, and the session pointers put into the entries stay valid after the
  // return.
  static const QList<PlaylistExecutionSession> kNoExecutions;
  static const QHash<QString, PlaylistExecutionHistorySummary> kNoSummaries;
  const bool withExecutions = options.includePlaylistExecutions;
  const QList<PlaylistExecutionSession>& sessions =
      withExecutions && observed.executions ? *observed.executions : kNoExecutions;
  const QHash<QString, PlaylistExecutionHistorySummary>& summaries =
      withExecutions && observed.executionSummaries ? *observed.executionSummaries : kNoSummaries;

  // The host's downloads with the staged ones as pending deletions: an item execution whose only
  // download waits for its deletion does not come back as a row of its own meanwhile.
  const QSet<QString> ownedRows = executionOwnedItemRowIds(summaries);
  const DownloadHistoryExecutionProjection projection =
      DownloadHistoryExecutionProjectionPolicy::project(downloads, sessions, ownedRows, staged);
  static const QList<downloads::UserPlaylistMembership> kNoMemberships;
  std::optional<downloads::PlaylistSession> session;
  if (observed.activePlaylist) session = *observed.activePlaylist;
  QList<DownloadListItem> entries = buildDownloadListItems(
      projection.ordinaryDownloads, session, options.groupSourcePlaylists,
      options.includeUserPlaylistMemberships ? observed.memberships : kNoMemberships, observed.groupKeys);

  if (!sessions.isEmpty()) {
    // Execution downloads come from the full list, so a download the host's filter hides still
    // belongs to its execution.
    QHash<QString, QList<DownloadRef>> sourceByGroup;
    // Group ids any record of the full list carries, staged ones too.
    QSet<QString> carried;
    if (observed.allDownloads) {
      // Taken by reference, since the entries store the record's address. A group whose records
      // are all staged is in carried but not in sourceByGroup.
      for (const downloads::DownloadEntity& d : *observed.allDownloads) {
        if (!d.playlistId) continue;
        carried.insert(*d.playlistId);
        if (!staged.contains(d.id)) sourceByGroup[*d.playlistId].append(&d);
      }
    } else {
      for (DownloadRef d : visible) {
        if (d->playlistId) sourceByGroup[*d->playlistId].append(d);
      }
    }
    // Of two sessions with one group id the later owns the downloads; the earlier shows none.
    QHash<QString, const PlaylistExecutionSession*> groupOwner;
    // insert overwrites, so the last session with a group id stays as its owner.
    for (const PlaylistExecutionSession& s : sessions) groupOwner.insert(s.downloadGroupId(), &s);
    // Matched by address below: the projection's sessions have to be pointers into this same
    // sessions list.
    QSet<const PlaylistExecutionSession*> kept;
    for (const PlaylistExecutionSession* s : projection.groupSessions) kept.insert(s);
    for (const PlaylistExecutionSession* s : projection.itemSessions) {
      // An item execution whose download exists but is hidden by the host's filter is that
      // download, not a row of its own beside it.
      if (!ownedRows.contains(s->id) && carried.contains(s->downloadGroupId())) continue;
      kept.insert(s);
    }
    QList<const PlaylistExecutionSession*> shown;
    // Walks sessions and not the set, which has no order; the stable sort then has a fixed order
    // to keep for ties.
    for (const PlaylistExecutionSession& s : sessions) {
      if (!kept.contains(&s)) continue;
      const auto found = summaries.constFind(s.id);
      const PlaylistExecutionHistorySummary* summary = found == summaries.cend() ? nullptr : &found.value();
      if (matchesExecutionSearch(s, summary, projection.downloadsByExecutionId.contains(s.id),
                                 options.executionSearchQuery))
        shown.append(&s);
    }
    // The chosen sort lasts among entries of equal rank, since sortByVisibleDownloadOrder runs
    // afterwards. It shows mainly for executions without visible downloads.
    for (const PlaylistExecutionSession* s : sortExecutions(std::move(shown), options.executionSortOption)) {
      const auto found = summaries.constFind(s->id);
      const QString group = s->downloadGroupId();
      PlaylistExecutionListItem item{s, {}, found == summaries.cend() ? nullptr : &found.value()};
      if (groupOwner.value(group) == s) item.downloads = sourceByGroup.value(group);
      entries.append(std::move(item));
    }
  }

  // Sorting comes before the provisional entries are added: a provisional entry without downloads
  // could otherwise be ranked last and lose its place on top.
  entries = sortByVisibleDownloadOrder(entries, visible);
  return withProvisionalEntries(std::move(entries), visible, options, observed);
}

bool canMovePlaylistItem(const QList<DownloadRef>& downloads, qint64 downloadId, int delta, bool actionGiven) {
  if (!actionGiven || downloads.size() <= 1) return false;
  const auto found =
      std::find_if(downloads.begin(), downloads.end(), [downloadId](DownloadRef d) { return d->id == downloadId; });
  if (found == downloads.end()) return false;
  // In a list of three, the download at index 2 moved by +1 gives 3 and is refused; moved by -1 it
  // gives 1 and is allowed.
  const qsizetype target = (found - downloads.begin()) + delta;
  return target >= 0 && target < downloads.size();
}

// Counts how many columns at least 200 wide fit, with 12 between them and 8 at each side. n
// columns need 212n - 12, hence the added 12 before dividing. Width 640 leaves 624, and 636 / 212
// is 3 columns; width 639 gives 2.
int downloadsGridColumnCount(double width) {
  const double inner = width - 16;
  // Keeps the result at 1 or more: width 100 would floor to 0, and updateGrid divides by the
  // count.
  if (inner <= 200) return 1;
  return static_cast<int>(std::floor((inner + 12) / 212));
}

// The match is exact and case-sensitive; any other mode, an unknown one too, draws rows.
bool downloadsListShowsGrid(const QString& viewMode) { return viewMode == QLatin1String("grid"); }

// Both are needed: for a brand without compactRows in its list traits, "compact" draws the
// ordinary rows.
bool downloadsListUsesCompactRows(core::Brand brand, const QString& viewMode) {
  return core::BrandConfig::resolve(brand).traits().list.compactRows.has_value() &&
         viewMode == QLatin1String("compact");
}

}  // namespace app::download_views
