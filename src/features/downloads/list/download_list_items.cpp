/*
 * Turns downloads, playlist sessions, memberships and history pages into the rows of the downloads
 * list. The live path sorts downloads into group tables in one pass and then walks them in their
 * given order, so a group appears where its first member stands. The paged path maps each history
 * entry to at most one row and takes group counts from the entry's summary. Rows hold pointers to
 * downloads, summaries and executions instead of copies, so the lists passed in must outlive the
 * rows built from them.
 */
#include "features/downloads/list/download_list_items.h"

#include "core/files/file_utils.h"
#include "features/downloads/domain/usecases/playlist_download_service.h"
#include "features/downloads/list/download_list_items_history.h"
#include "features/downloads/ui/extraction_notifier.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

namespace app::downloads {

namespace {

// Stands in for a missing playlist index, so such downloads sort behind the numbered ones.
constexpr qint64 kListItemsAbsentIndex = 999999;
constexpr qint64 kListItemsPendingExecutionWindowSeconds = 600;

// Both conditions count: a video fetched by the same method stays out of the image groups.
bool listItemsIsGalleryImage(const DownloadEntity& d) {
  return d.downloadMethod == QLatin1String("gallerydl") && core::FileUtils::isImageFile(d.filename);
}

qint64 listItemsFailedMembers(const QList<DownloadRef>& downloads) {
  return std::count_if(downloads.begin(), downloads.end(),
                       [](DownloadRef d) { return d->status == DownloadStatus::failed; });
}

// Failures the session counted whose downloads are not among the members.
qint64 listItemsSessionOnlyFailures(const GroupedItem& item) {
  // Dereferenced without a check, so callers test playlistSession first.
  const PlaylistSession& session = *item.playlistSession;
  const qint64 counted = std::count_if(item.downloads.begin(), item.downloads.end(), [&session](DownloadRef d) {
    return d->status == DownloadStatus::failed && session.failureDownloadIds.contains(d->id);
  });
  // With 5 failures in the session and 2 of them found among the members, 3 remain. If the members
  // account for more than the session counted, the result is 0, not negative. The inner max keeps
  // the upper bound from dropping below the lower one, which std::clamp requires.
  return std::clamp(session.failed - counted, qint64{0}, std::max<qint64>(session.failed, 0));
}

}  // namespace

// These strings become part of itemIdentity, so changing one changes the identity of every group
// row of that kind. The return after the switch covers a value outside the enum.
QString name(GroupedItemKind kind) {
  switch (kind) {
    case GroupedItemKind::batch: return QStringLiteral("batch");
    case GroupedItemKind::ytSourcePlaylist: return QStringLiteral("ytSourcePlaylist");
    case GroupedItemKind::imageCarousel: return QStringLiteral("imageCarousel");
    case GroupedItemKind::tiktokPost: return QStringLiteral("tiktokPost");
    case GroupedItemKind::userPlaylist: return QStringLiteral("userPlaylist");
  }
  return QStringLiteral("batch");
}

QString name(ExtractionProvisionalPhase phase) {
  switch (phase) {
    case ExtractionProvisionalPhase::resolving: return QStringLiteral("resolving");
    case ExtractionProvisionalPhase::extracting: return QStringLiteral("extracting");
    case ExtractionProvisionalPhase::handoff: return QStringLiteral("handoff");
  }
  return QStringLiteral("resolving");
}

// A paged group carries a single download that stands for all its outputs, so the summary's count
// goes before the list's size.
qint64 GroupedItem::count() const { return summary ? summary->outputCount : downloads.size(); }

// While a playlist is still being queued its total runs ahead of the members: 3 downloads of a
// session of 10 give 10. Without a session the member count stands.
qint64 GroupedItem::expectedCount() const { return std::max(count(), playlistSession ? playlistSession->total : 0); }

// Reads the session's own counters and ignores the members, so it moves even before any download
// exists.
qint64 GroupedItem::preparationProcessedCount() const {
  if (!playlistSession) return 0;
  return playlistSession->completed + playlistSession->failed + playlistSession->skipped;
}

// A summary already covers the whole group. Otherwise failed members are added to the failures
// known to the session alone, so a failure recorded in both places counts once.
qint64 GroupedItem::failedCount() const {
  if (summary) return summary->failedCount;
  const qint64 own = listItemsFailedMembers(downloads);
  return playlistSession ? own + listItemsSessionOnlyFailures(*this) : own;
}

// Counts what has reached an end. For a session of 10 with 4 completed and 1 failed member, 3
// session failures that include that member, and 2 skipped, the sum is 5 + 2 + 2 = 9.
qint64 GroupedItem::processedCount() const {
  if (summary) return summary->completedCount + summary->failedCount + summary->cancelledCount;
  qint64 processed = std::count_if(downloads.begin(), downloads.end(), [](DownloadRef d) {
    return d->status == DownloadStatus::completed || d->status == DownloadStatus::failed ||
           d->status == DownloadStatus::cancelled;
  });
  if (playlistSession) processed += listItemsSessionOnlyFailures(*this) + playlistSession->skipped;
  // Keeps the count within the expected total, so progress computed from the two cannot pass the
  // end.
  return std::clamp(processed, qint64{0}, std::max<qint64>(expectedCount(), 0));
}

// Three sources are asked in turn: a running session, then the summary of a paged group, then the
// members themselves. The first one with an answer decides.
DownloadStatus GroupedItem::aggregateStatus() const {
  if (playlistSession && playlistSession->isActive) {
    switch (playlistSession->phase) {
      case PlaylistSessionPhase::selecting:
      case PlaylistSessionPhase::extracting: return DownloadStatus::pending;
      case PlaylistSessionPhase::queueing: return DownloadStatus::queued;
      case PlaylistSessionPhase::finished: return DownloadStatus::completed;
    }
  }
  // One output still at work marks the whole group as downloading, and completed needs every
  // output to be completed. When no test matches, the members below decide.
  if (summary) {
    if (summary->activeCount > 0) return DownloadStatus::downloading;
    if (summary->pendingCount > 0) return DownloadStatus::queued;
    if (summary->pausedOrWaitingCount > 0) return DownloadStatus::paused;
    if (summary->failedCount > 0) return DownloadStatus::failed;
    if (summary->cancelledCount > 0) return DownloadStatus::cancelled;
    if (summary->completedCount == summary->outputCount) return DownloadStatus::completed;
  }
  DownloadStatusSet present;
  // Stays true for an empty list, so a group without members reports completed below and never
  // reaches front() on the last line.
  bool allCompleted = true;
  for (DownloadRef d : downloads) {
    present = present.with(d->status);
    allCompleted = allCompleted && d->status == DownloadStatus::completed;
  }
  // The first status in this order that any member has wins. Nine completed members and one failed
  // give failed; let one more be downloading and the group is downloading.
  static const DownloadStatus precedence[] = {
      DownloadStatus::downloading, DownloadStatus::postProcessing, DownloadStatus::merging,
      DownloadStatus::remuxing,    DownloadStatus::converting,     DownloadStatus::pending,
      DownloadStatus::queued,      DownloadStatus::waitingForNetwork, DownloadStatus::failed,
      DownloadStatus::paused,      DownloadStatus::cancelled,
  };
  for (DownloadStatus status : precedence) {
    if (present.contains(status)) return status;
  }
  if (allCompleted) return DownloadStatus::completed;
  // Reached when some member has a status that is neither in the table nor completed; the first
  // member then speaks for the group.
  return downloads.front()->status;
}

// Normalised with the same function as the group tables of buildDownloadListItems, so the session
// finds its downloads whatever form of the id it holds.
QString PlaylistSessionItem::groupId() const { return sourceGroupKey(session->groupId); }

GroupedItemKind PlaylistSessionItem::kind() const {
  return isBatchDownloadGroupId(groupId()) ? GroupedItemKind::batch : GroupedItemKind::ytSourcePlaylist;
}

// Gives each row a key made of a type prefix and an id, such as download_7, so ids of different
// row types do not collide. A running session and a finished group use the same form: with equal
// key and kind, the row keeps its identity when the session ends and the group takes its place.
QString itemIdentity(const DownloadListItem& item) {
  struct Identity {
    QString operator()(const SingleItem& i) const { return QStringLiteral("download_") + QString::number(i.download->id); }
    QString operator()(const GroupedItem& i) const {
      return QStringLiteral("group_") + name(i.kind) + QLatin1Char('_') + i.groupId;
    }
    QString operator()(const PlaylistSessionItem& i) const {
      return QStringLiteral("group_") + name(i.kind()) + QLatin1Char('_') + i.groupId();
    }
    QString operator()(const PlaylistExecutionListItem& i) const {
      return QStringLiteral("execution_") + (i.session ? i.session->id : QString());
    }
    QString operator()(const ExtractionProvisionalItem& i) const { return QStringLiteral("extraction_") + i.url; }
  };
  return std::visit(Identity{}, item);
}

// The pointers are those the row holds, valid no longer than the list behind the row. A
// provisional row has no download yet and gives an empty list.
QList<DownloadRef> itemDownloads(const DownloadListItem& item) {
  struct Downloads {
    QList<DownloadRef> operator()(const SingleItem& i) const { return {i.download}; }
    QList<DownloadRef> operator()(const GroupedItem& i) const { return i.downloads; }
    QList<DownloadRef> operator()(const PlaylistSessionItem& i) const { return i.downloads; }
    QList<DownloadRef> operator()(const PlaylistExecutionListItem& i) const { return i.downloads; }
    QList<DownloadRef> operator()(const ExtractionProvisionalItem&) const { return {}; }
  };
  return std::visit(Downloads{}, item);
}

// Batch ids are kept as they are apart from the surrounding spaces; other ids go through the
// YouTube form, so different spellings of one playlist land in one group.
QString sourceGroupKey(const QString& playlistId) {
  const QString trimmed = playlistId.trimmed();
  if (isBatchDownloadGroupId(trimmed)) return trimmed;
  return canonicalYouTubeSourcePlaylistId(trimmed);
}

// The source kind alone is not enough: the selection id must exist and, once trimmed, carry the
// prefix. The trimmed id is the key, so stray spaces do not split a post.
std::optional<QString> tiktokPostGroupKey(const DownloadEntity& download) {
  if (download.sourceKind != QLatin1String("tiktok_post") || !download.sourceSelectionId) return std::nullopt;
  const QString trimmed = download.sourceSelectionId->trimmed();
  if (!trimmed.startsWith(QLatin1String("tiktok_post_"))) return std::nullopt;
  return trimmed;
}

QList<DownloadListItem> buildDownloadListItems(const QList<DownloadRef>& downloads,
                                               const std::optional<PlaylistSession>& playlistSession,
                                               bool groupSourcePlaylists,
                                               const QList<UserPlaylistMembership>& memberships) {
  // 1. Index by id.
  QHash<qint64, DownloadRef> byId;
  byId.reserve(downloads.size());
  for (DownloadRef d : downloads) byId.insert(d->id, d);

  // 2. User playlists: members among the downloads, by position.
  QHash<QString, QList<std::pair<qint64, DownloadRef>>> playlistMembers;
  for (const UserPlaylistMembership& m : memberships) {
    // Memberships whose download is not in this list are dropped, so a filter that hides a
    // download hides it from its playlist too.
    if (DownloadRef d = byId.value(m.downloadId, nullptr)) playlistMembers[m.playlistId].append({m.position, d});
  }
  for (auto& members : playlistMembers) {
    // Stable, so members with equal positions keep the order of the memberships.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // 3. Group tables in one pass. The keys of each download are kept for step 8.
  struct Keys {
    std::optional<QString> source;
    std::optional<QString> tiktok;
    bool galleryImage = false;
  };
  SourceGroupIdCache sourceIds;
  QList<Keys> keys;
  keys.reserve(downloads.size());
  QHash<QString, QList<DownloadRef>> sourceGroups;
  QHash<QString, QList<DownloadRef>> tiktokGroups;
  QHash<QString, QList<DownloadRef>> imageGroups;
  // A download can hold both a source key and a TikTok key and is then entered in both tables;
  // step 8 looks at the source key first. The image group takes those that have neither.
  for (DownloadRef d : downloads) {
    Keys k;
    k.tiktok = tiktokPostGroupKey(*d);
    if (k.tiktok) tiktokGroups[*k.tiktok].append(d);
    if (d->playlistId && !d->playlistId->isEmpty() && sourceIds.isSourceGroup(*d->playlistId)) {
      k.source = sourceGroupKey(*d->playlistId);
      sourceGroups[*k.source].append(d);
    } else if (!k.tiktok && listItemsIsGalleryImage(*d)) {
      k.galleryImage = true;
      imageGroups[d->url].append(d);
    }
    // Appended once per download, also when no key was found, because step 8 reads keys by the
    // same index as downloads.
    keys.append(std::move(k));
  }

  // 4. Order within groups.
  for (auto& group : sourceGroups) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) {
      // Indexes 2, none, 1 come out as 1, 2, none; equal or missing indexes are ordered by file
      // name.
      const qint64 ia = a->playlistIndex.value_or(kListItemsAbsentIndex);
      const qint64 ib = b->playlistIndex.value_or(kListItemsAbsentIndex);
      if (ia != ib) return ia < ib;
      return a->filename < b->filename;
    });
  }
  for (auto& group : tiktokGroups) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) { return a->id < b->id; });
  }
  for (auto& group : imageGroups) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) { return a->filename < b->filename; });
  }

  // 5. Playlist ids per download, in membership order.
  QHash<qint64, QStringList> playlistsOf;
  for (const UserPlaylistMembership& m : memberships) playlistsOf[m.downloadId].append(m.playlistId);

  // 6. Output and the marks.
  QList<DownloadListItem> out;
  out.reserve(downloads.size());
  // The ids that already have a row or belong to a group row. showSingle is the one that consults
  // it, and group rows add all their members to it.
  QSet<qint64> shown;
  QSet<QString> seenSources;
  QSet<QString> seenPlaylists;
  QSet<QString> seenTiktok;
  QSet<QString> seenImages;
  // Copied once and shared, so each row that refers to the session points to the same unchanging
  // snapshot.
  const std::shared_ptr<const PlaylistSession> session =
      playlistSession ? std::make_shared<const PlaylistSession>(*playlistSession) : nullptr;

  auto showSingle = [&](DownloadRef d) {
    if (shown.contains(d->id)) return;
    shown.insert(d->id);
    out.append(SingleItem{d});
  };
  auto markShown = [&](const QList<DownloadRef>& group) {
    for (DownloadRef d : group) shown.insert(d->id);
  };
  // Shows a whole post at the place of its first member. A post with one file becomes an ordinary
  // row, since a group of one would add nothing.
  auto showTiktok = [&](const QString& t) {
    if (seenTiktok.contains(t)) return;
    seenTiktok.insert(t);
    const QList<DownloadRef>& group = tiktokGroups[t];
    if (group.size() == 1) {
      showSingle(group.front());
      return;
    }
    GroupedItem item;
    item.downloads = group;
    item.title = group.front()->title;
    item.groupId = t;
    item.kind = GroupedItemKind::tiktokPost;
    out.append(std::move(item));
    markShown(group);
  };

  // 7. The running session first, with its group.
  if (groupSourcePlaylists && session && session->isActive) {
    const QString k = sourceGroupKey(session->groupId);
    // value() gives an empty list for a session that has no downloads yet, so its row appears from
    // the start.
    const QList<DownloadRef> group = sourceGroups.value(k);
    out.append(PlaylistSessionItem{session, group});
    markShown(group);
    // Marks the group as done; otherwise step 8 would add a second row for the same playlist.
    seenSources.insert(k);
  }

  // 8. Each download in order.
  for (qsizetype i = 0; i < downloads.size(); ++i) {
    DownloadRef d = downloads[i];
    const Keys& k = keys[i];
    if (k.source) {
      if (seenSources.contains(*k.source)) continue;
      seenSources.insert(*k.source);
      const QList<DownloadRef>& group = sourceGroups[*k.source];
      // An empty session id is ruled out first, so a session without one cannot lend its title to
      // a group.
      const bool sessionMatches =
          session && !session->groupId.isEmpty() && sourceGroupKey(session->groupId) == *k.source;
      if (groupSourcePlaylists) {
        GroupedItem item;
        item.downloads = group;
        // The session's title goes before the title stored with the first member, and the finished
        // session stays attached so that its skipped and failed items still count.
        item.title = sessionMatches ? std::optional<QString>(session->title) : group.front()->playlistTitle;
        item.groupId = *k.source;
        // The dereference holds because a source key is set only for downloads that have a
        // playlistId.
        item.kind = isBatchDownloadGroupId(*d->playlistId) ? GroupedItemKind::batch : GroupedItemKind::ytSourcePlaylist;
        if (sessionMatches) item.playlistSession = session;
        out.append(std::move(item));
        markShown(group);
      } else {
        // Without grouping the members still stay together and in playlist order: A1, X, A2
        // becomes A1, A2, X. A member that belongs to a TikTok post brings that whole post with
        // it.
        for (DownloadRef member : group) {
          if (const std::optional<QString> t = tiktokPostGroupKey(*member)) {
            showTiktok(*t);
          } else {
            showSingle(member);
          }
        }
      }
      continue;
    }
    if (k.tiktok) {
      showTiktok(*k.tiktok);
      continue;
    }
    // The first member met pulls in its whole user playlist by position, as single rows. A
    // download in several playlists is listed once, under the first of them to be shown.
    if (const auto playlists = playlistsOf.constFind(d->id); playlists != playlistsOf.constEnd()) {
      for (const QString& playlist : *playlists) {
        if (seenPlaylists.contains(playlist)) continue;
        seenPlaylists.insert(playlist);
        for (const auto& member : playlistMembers.value(playlist)) showSingle(member.second);
      }
      // Without a playlistId the download has its row by now, either from this loop or from when
      // its playlist was first met. With one, it goes on to the image and single steps.
      if (!d->playlistId || d->playlistId->isEmpty()) continue;
    }
    // Images from one page share its address, which serves as group key and group id. A lone image
    // is shown as a plain row.
    if (k.galleryImage) {
      if (seenImages.contains(d->url)) continue;
      seenImages.insert(d->url);
      const QList<DownloadRef>& group = imageGroups[d->url];
      if (group.size() == 1) {
        showSingle(group.front());
        continue;
      }
      GroupedItem item;
      item.downloads = group;
      item.groupId = d->url;
      item.kind = GroupedItemKind::imageCarousel;
      out.append(std::move(item));
      markShown(group);
      continue;
    }
    // Also reached by downloads that already have a row; showSingle then does nothing.
    showSingle(d);
  }
  return out;
}

// Shows executions that have not produced a download yet. The rows point into sessions, so that
// list has to outlive them.
QList<DownloadListItem> buildPendingExecutionItems(const QList<executions::PlaylistExecutionSession>& sessions,
                                                   const QList<DownloadRef>& downloads, const QDateTime& now) {
  QList<DownloadListItem> out;
  if (sessions.isEmpty()) return out;
  // Once a download carries the execution's group id, the download's own row represents the work
  // and the execution row would repeat it.
  QSet<QString> groupsWithDownloads;
  for (DownloadRef d : downloads) {
    if (d->playlistId) groupsWithDownloads.insert(*d->playlistId);
  }
  const qint64 nowMs = now.toMSecsSinceEpoch();
  for (const executions::PlaylistExecutionSession& session : sessions) {
    // Finished executions are left out whatever their age; the age limit below applies to the
    // active state alone.
    if (!session.projectsAsHistoryItem() || executions::isTerminal(session.state)) continue;
    // An active execution older than ten minutes is left to the history page.
    if (session.state == executions::PlaylistExecutionState::active &&
        nowMs - session.createdAt.toMSecsSinceEpoch() > kListItemsPendingExecutionWindowSeconds * 1000) {
      continue;
    }
    if (groupsWithDownloads.contains(session.downloadGroupId())) continue;
    out.append(PlaylistExecutionListItem{&session, {}, nullptr});
  }
  return out;
}

std::optional<ExtractionProvisionalItem> buildExtractionProvisionalItem(const ExtractionState& state) {
  // Nothing is shown unless an extraction is under way, so the row disappears as soon as the state
  // is no longer busy.
  if (!state.isBusy()) return std::nullopt;
  ExtractionProvisionalItem item;
  item.url = state.url.value_or(QString());
  item.title = state.provisionalTitle;
  item.thumbnail = state.provisionalThumbnail;
  item.uploader = state.provisionalUploader;
  // The handoff is tested first, so it wins while the extracting flag is still set. Busy with
  // neither flag means the link is still being resolved.
  item.phase = state.isAwaitingHandoff ? ExtractionProvisionalPhase::handoff
               : state.isExtracting    ? ExtractionProvisionalPhase::extracting
                                       : ExtractionProvisionalPhase::resolving;
  return item;
}

// Every pointer in the rows leads into entries, so the caller must keep that list unchanged for as
// long as the rows are in use.
QList<DownloadListItem> buildPagedDownloadListItems(const QList<DownloadHistoryEntry>& entries) {
  QList<DownloadListItem> out;
  out.reserve(entries.size());
  for (const DownloadHistoryEntry& entry : entries) {
    const DownloadEntity* download = entry.download ? &*entry.download : nullptr;
    const DownloadHistoryEntrySummary* summary = entry.summary ? &*entry.summary : nullptr;
    // Every kind but execution carries a download, an execution its session; an entry that
    // does not is left out rather than shown empty.
    if (entry.kind == DownloadHistoryEntryKind::execution ? !entry.executionSession : download == nullptr) continue;
    // The one download stands for the whole group; how many outputs there are and how they fared
    // comes from the summary.
    auto grouped = [&](GroupedItemKind kind) {
      GroupedItem item;
      item.downloads = {download};
      item.title = entry.title;
      item.groupId = entry.groupId;
      item.kind = kind;
      item.summary = summary;
      item.historyEntry = &entry;
      return item;
    };
    switch (entry.kind) {
      case DownloadHistoryEntryKind::download: out.append(SingleItem{download}); break;
      case DownloadHistoryEntryKind::sourceGroup:
        out.append(grouped(isBatchDownloadGroupId(entry.groupId) ? GroupedItemKind::batch
                                                                 : GroupedItemKind::ytSourcePlaylist));
        break;
      case DownloadHistoryEntryKind::tiktokPost:
      case DownloadHistoryEntryKind::imageGroup:
        // A post or image group with one output is shown as an ordinary download. Without a
        // summary the number is unknown and the entry stays a group.
        if (summary && summary->outputCount == 1) {
          out.append(SingleItem{download});
        } else {
          out.append(grouped(entry.kind == DownloadHistoryEntryKind::tiktokPost ? GroupedItemKind::tiktokPost
                                                                                : GroupedItemKind::imageCarousel));
        }
        break;
      case DownloadHistoryEntryKind::execution: {
        PlaylistExecutionListItem item;
        item.session = entry.executionSession ? &*entry.executionSession : nullptr;
        // An execution may come without a download; its row then rests on the session alone.
        if (download) item.downloads = {download};
        item.summary = entry.executionSummary ? &*entry.executionSummary : nullptr;
        out.append(std::move(item));
        break;
      }
    }
  }
  return out;
}

// Copies the downloads in entry order, one per entry at most, so a group contributes its
// representative and not all its members.
QList<DownloadEntity> downloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries) {
  QList<DownloadEntity> out;
  for (const DownloadHistoryEntry& entry : entries) {
    if (entry.download) out.append(*entry.download);
  }
  return out;
}

// Keeps the entries whose row stands for exactly one file, by the same one-output rule as the
// paged rows. A group of five outputs carries one download, and selecting that would silently
// stand for one file out of five.
QList<DownloadEntity> selectableDownloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries) {
  QList<DownloadEntity> out;
  for (const DownloadHistoryEntry& entry : entries) {
    if (!entry.download) continue;
    const bool single = entry.kind == DownloadHistoryEntryKind::download ||
                        ((entry.kind == DownloadHistoryEntryKind::tiktokPost ||
                          entry.kind == DownloadHistoryEntryKind::imageGroup) &&
                         entry.summary && entry.summary->outputCount == 1);
    if (single) out.append(*entry.download);
  }
  return out;
}

}  // namespace app::downloads
