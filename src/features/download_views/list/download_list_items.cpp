/*
 * Sorts download records into the rows of a list and answers the counts, status and identity of
 * those rows. buildDownloadListItems works in passes: it gathers user playlist memberships, files
 * each download under its group keys, orders the groups, then walks the downloads once and puts a
 * group where its first listed member stands. The keys come either from a DownloadGroupKeyIndex
 * made beforehand or from the record's texts, and both routes end in the same group tables.
 * History pages, pending executions and a link under analysis have builders of their own, which
 * yield the same kinds of rows. The counts of a GroupedItem come from its history summary when it
 * has one, and otherwise from its members together with its playlist session.
 */
#include "features/download_views/list/download_list_items.h"

#include "core/files/file_utils.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/public/domain/usecases/playlist_download_service.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

namespace app::download_views {

namespace {

// A download without a playlist index sorts as if it had this one, so it comes after those with
// smaller indexes. Several such downloads tie and fall back to filename order.
constexpr qint64 kListItemsAbsentIndex = 999999;
// In seconds, while the age it is compared with is in milliseconds, hence the factor 1000 at the
// comparison.
constexpr qint64 kListItemsPendingExecutionWindowSeconds = 600;

bool listItemsIsGalleryImage(const downloads::DownloadEntity& d) {
  return d.engine == downloads::DownloadEngine::galleryDl && core::FileUtils::isImageFile(d.filename);
}

// Looks only at the present status of the members, whether or not a session recorded the failure.
qint64 listItemsFailedMembers(const QList<DownloadRef>& downloads) {
  return std::count_if(downloads.begin(), downloads.end(),
                       [](DownloadRef d) { return d->status == downloads::DownloadStatus::failed; });
}

// Failures the session counted whose downloads are not among the members.
qint64 listItemsSessionOnlyFailures(const GroupedItem& item) {
  const downloads::PlaylistSession& session = *item.playlistSession;
  // A member is taken off the session's number only if it is failed now and the session recorded
  // its id. A failed member the session does not know of must not lower that number.
  const qint64 counted = std::count_if(item.downloads.begin(), item.downloads.end(), [&session](DownloadRef d) {
    return d->status == downloads::DownloadStatus::failed && session.failureDownloadIds.contains(d->id);
  });
  // With 5 failures in the session and 2 of them found among the members, 3 remain. The result
  // stays at 0 if more members match than the session counted. The upper bound is itself held at 0
  // or above, since std::clamp needs its bounds in order.
  return std::clamp(session.failed - counted, qint64{0}, std::max<qint64>(session.failed, 0));
}

}  // namespace

QString name(GroupedItemKind kind) {
  switch (kind) {
    case GroupedItemKind::batch: return QStringLiteral("batch");
    case GroupedItemKind::ytSourcePlaylist: return QStringLiteral("ytSourcePlaylist");
    case GroupedItemKind::imageCarousel: return QStringLiteral("imageCarousel");
    case GroupedItemKind::tiktokPost: return QStringLiteral("tiktokPost");
    case GroupedItemKind::userPlaylist: return QStringLiteral("userPlaylist");
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, a
  // compiler can still warn when a new kind has no name.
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

// A history entry holds one download that stands for its whole group, so the list size would give
// 1 there; the summary knows the real number.
qint64 GroupedItem::count() const { return summary ? summary->outputCount : downloads.size(); }

// While a session is still adding downloads, its total runs ahead of the members: 3 members and a
// total of 10 give 10. The larger number wins, so the result is never below count().
qint64 GroupedItem::expectedCount() const { return std::max(count(), playlistSession ? playlistSession->total : 0); }

// Progress as the session itself counts it, without a look at the members; 0 when the group has no
// session.
qint64 GroupedItem::preparationProcessedCount() const {
  if (!playlistSession) return 0;
  return playlistSession->completed + playlistSession->failed + playlistSession->skipped;
}

// Failed members and failures known only to the session are added without overlap: 2 failed
// members, both recorded by a session with 5 failures, give 2 + 3 = 5.
qint64 GroupedItem::failedCount() const {
  if (summary) return summary->failedCount;
  const qint64 own = listItemsFailedMembers(downloads);
  return playlistSession ? own + listItemsSessionOnlyFailures(*this) : own;
}

qint64 GroupedItem::processedCount() const {
  if (summary) return summary->completedCount + summary->failedCount + summary->cancelledCount;
  qint64 processed = std::count_if(downloads.begin(), downloads.end(), [](DownloadRef d) {
    return d->status == downloads::DownloadStatus::completed || d->status == downloads::DownloadStatus::failed ||
           d->status == downloads::DownloadStatus::cancelled;
  });
  // Session-only failures and skipped entries have no member to be counted by, so they are added
  // here. With 4 completed members, 1 failed member recorded by the session, 3 session failures
  // and 2 skipped, the sum is 5 + 2 + 2 = 9. The clamp below keeps the result within
  // expectedCount().
  if (playlistSession) processed += listItemsSessionOnlyFailures(*this) + playlistSession->skipped;
  return std::clamp(processed, qint64{0}, std::max<qint64>(expectedCount(), 0));
}

// Asks three sources in turn: an active session, then the history summary, then the members. The
// first that gives an answer decides, so an active session hides the statuses of its members.
downloads::DownloadStatus GroupedItem::aggregateStatus() const {
  if (playlistSession && playlistSession->isActive) {
    switch (playlistSession->phase) {
      case downloads::PlaylistSessionPhase::selecting:
      case downloads::PlaylistSessionPhase::extracting: return downloads::DownloadStatus::pending;
      case downloads::PlaylistSessionPhase::queueing: return downloads::DownloadStatus::queued;
      case downloads::PlaylistSessionPhase::finished: return downloads::DownloadStatus::completed;
    }
  }
  // Unfinished work outranks outcomes: 1 active and 3 failed outputs give downloading. If none of
  // the counts decides, for instance when completedCount differs from outputCount and the others
  // are 0, control goes on to the members.
  if (summary) {
    if (summary->activeCount > 0) return downloads::DownloadStatus::downloading;
    if (summary->pendingCount > 0) return downloads::DownloadStatus::queued;
    if (summary->pausedOrWaitingCount > 0) return downloads::DownloadStatus::paused;
    if (summary->failedCount > 0) return downloads::DownloadStatus::failed;
    if (summary->cancelledCount > 0) return downloads::DownloadStatus::cancelled;
    if (summary->completedCount == summary->outputCount) return downloads::DownloadStatus::completed;
  }
  DownloadStatusSet present;
  bool allCompleted = true;
  for (DownloadRef d : downloads) {
    present = present.with(d->status);
    allCompleted = allCompleted && d->status == downloads::DownloadStatus::completed;
  }
  // The first status here that some member has becomes the status of the group, so the order
  // matters: queued with failed gives queued, failed with paused gives failed. Completed is left
  // out because one finished member must not speak for the rest; 3 completed and 1 paused give
  // paused.
  static const downloads::DownloadStatus precedence[] = {
      downloads::DownloadStatus::downloading, downloads::DownloadStatus::postProcessing, downloads::DownloadStatus::merging,
      downloads::DownloadStatus::remuxing,    downloads::DownloadStatus::converting,     downloads::DownloadStatus::pending,
      downloads::DownloadStatus::queued,      downloads::DownloadStatus::waitingForNetwork, downloads::DownloadStatus::failed,
      downloads::DownloadStatus::paused,      downloads::DownloadStatus::cancelled,
  };
  for (downloads::DownloadStatus status : precedence) {
    if (present.contains(status)) return status;
  }
  // An empty list also ends here, since allCompleted starts out true, so front() below is read
  // only when there is a member. That last line serves a status that is neither in the table nor
  // completed.
  if (allCompleted) return downloads::DownloadStatus::completed;
  return downloads.front()->status;
}

QString PlaylistSessionItem::groupId() const { return sourceGroupKey(session->groupId); }

// Tested on the source group key rather than on the session's raw id, the same text that goes into
// the identity.
GroupedItemKind PlaylistSessionItem::kind() const {
  return downloads::isBatchDownloadGroupId(groupId()) ? GroupedItemKind::batch : GroupedItemKind::ytSourcePlaylist;
}

// Builds the text from a prefix per entry type and the entry's own key. A PlaylistSessionItem and
// a GroupedItem of the same kind and key give the same text, so the row keeps its identity when
// the session's entry gives way to the plain group.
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

// One overload per entry type. A new type added to DownloadListItem does not compile until it has
// an overload here and in itemIdentity.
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

std::optional<QString> tiktokPostGroupKey(const downloads::DownloadEntity& download) {
  if (download.sourceKind != QLatin1String("tiktok_post") || !download.sourceSelectionId) return std::nullopt;
  // Trimmed before the prefix is tested, so " tiktok_post_7 " gives the key "tiktok_post_7" and
  // lands in the same group as the text without spaces.
  const QString trimmed = download.sourceSelectionId->trimmed();
  if (!trimmed.startsWith(QLatin1String("tiktok_post_"))) return std::nullopt;
  return trimmed;
}

namespace {

// Group keys numbered in the order first met, so that each download's key text is hashed once and
// the groups and their marks are plain arrays.
class ListItemsGroupTable {
public:
  // Gives the number of a key and adds an empty group for a new one. Groups are never removed, so
  // a number stays valid for the life of the table.
  int indexOf(const QString& key) {
    // Members of a group mostly stand together: the last key is compared before any hashing.
    if (last_ >= 0 && keys_[last_] == key) return last_;
    const auto found = indexes_.constFind(key);
    if (found != indexes_.constEnd()) return last_ = *found;
    const int index = static_cast<int>(keys_.size());
    indexes_.insert(key, index);
    keys_.append(key);
    // keys_, members_ and seen_ grow together, since one index serves all three. Growth may move
    // the lists, so a reference from members() must not be held across the adding of a new key.
    members_.emplace_back();
    seen_.push_back(false);
    return last_ = index;
  }
  // The group of the key numbered `number` by a group key index: hashed once per group, not per
  // download.
  int indexOfNumbered(int number, const QString& key) {
    const auto at = static_cast<std::size_t>(number);
    if (at < byNumber_.size() && byNumber_[at] >= 0) return last_ = byNumber_[at];
    // Going through indexOf lets a key met first as text and later by number, or the other way
    // round, end in one group.
    const int index = indexOf(key);
    // -1 marks a number not met yet. If the first number is 5, the array grows to 6 slots and 0 to
    // 4 stay at -1.
    if (at >= byNumber_.size()) byNumber_.resize(at + 1, -1);
    byNumber_[at] = index;
    return index;
  }
  const QString& key(int index) const { return keys_[index]; }
  QList<DownloadRef>& members(int index) { return members_[static_cast<std::size_t>(index)]; }
  std::vector<QList<DownloadRef>>& allMembers() { return members_; }
  // Marks the group seen; false when it was already.
  bool markSeen(int index) {
    if (seen_[static_cast<std::size_t>(index)]) return false;
    seen_[static_cast<std::size_t>(index)] = true;
    return true;
  }

private:
  QHash<QString, int> indexes_;
  QStringList keys_;
  std::vector<QList<DownloadRef>> members_;
  std::vector<bool> seen_;
  // From the number in the key index to the index in this table; the two differ when only part of
  // the indexed list is grouped.
  std::vector<int> byNumber_;
  int last_ = -1;
};

// The keys a record groups by: its TikTok post; its source group, or else, outside a post, its
// gallery link.
struct ListItemsKeyTexts {
  std::optional<QString> tiktok;
  std::optional<QString> source;
  std::optional<QString> image;
};

ListItemsKeyTexts listItemsKeyTexts(const downloads::DownloadEntity& d, SourceGroupIdCache& sourceIds) {
  ListItemsKeyTexts out;
  out.tiktok = tiktokPostGroupKey(d);
  // The source key does not depend on the post key, so a download can have both. The gallery link
  // is used only when neither applies, and a playlist id that is not a source group does not stand
  // in its way.
  if (d.playlistId && !d.playlistId->isEmpty() && sourceIds.isSourceGroup(*d.playlistId)) {
    out.source = sourceIds.sourceKey(*d.playlistId);
  } else if (!out.tiktok && listItemsIsGalleryImage(d)) {
    out.image = d.url;
  }
  return out;
}

}  // namespace

// Takes over the list, numbers each kind of key from 0 in the order first met, and keeps the texts
// so that a number leads back to its key.
DownloadGroupKeyIndex::DownloadGroupKeyIndex(QList<downloads::DownloadEntity> records) : records_(std::move(records)) {
  SourceGroupIdCache sourceIds;
  QHash<QString, int> sources;
  QHash<QString, int> tiktoks;
  QHash<QString, int> images;
  const auto number = [](QHash<QString, int>& numbers, QStringList& keys, const QString& key) {
    const auto found = numbers.constFind(key);
    if (found != numbers.constEnd()) return *found;
    numbers.insert(key, static_cast<int>(keys.size()));
    keys.append(key);
    return static_cast<int>(keys.size() - 1);
  };
  keys_.resize(static_cast<std::size_t>(records_.size()));
  for (qsizetype i = 0; i < records_.size(); ++i) {
    // Read through at(), because operator[] on a non-const list could detach it from the caller's
    // copy. isFor and covers compare addresses, so the records must stay in the shared storage.
    const downloads::DownloadEntity& d = records_.at(i);
    Keys& k = keys_[static_cast<std::size_t>(i)];
    const ListItemsKeyTexts texts = listItemsKeyTexts(d, sourceIds);
    if (texts.tiktok) k.tiktok = number(tiktoks, tiktokKeys_, *texts.tiktok);
    if (texts.source) k.source = number(sources, sourceKeys_, *texts.source);
    if (texts.image) k.image = number(images, imageKeys_, *texts.image);
  }
}

// Expects pointers that are not null. Source groups are tried first, then TikTok posts, user
// playlists, gallery links and last the single row. The first that claims a download usually ends
// its turn; a user playlist lets one with a playlist id go on.
QList<DownloadListItem> buildDownloadListItems(const QList<DownloadRef>& downloads,
                                               const std::optional<downloads::PlaylistSession>& playlistSession,
                                               bool groupSourcePlaylists,
                                               const QList<downloads::UserPlaylistMembership>& memberships,
                                               const DownloadGroupKeyIndex* groupKeys) {
  // 1.-2. User playlists: their members among the downloads, by position. Only the members are
  // indexed by id.
  QHash<QString, QList<std::pair<qint64, DownloadRef>>> playlistMembers;
  QHash<qint64, QStringList> playlistsOf;
  if (!memberships.isEmpty()) {
    QHash<qint64, DownloadRef> memberById;
    // A null value marks an id that is wanted but not met yet. The loop below fills it with the
    // first download of that id and passes over downloads in no playlist.
    for (const downloads::UserPlaylistMembership& m : memberships) memberById.insert(m.downloadId, nullptr);
    for (DownloadRef d : downloads) {
      const auto found = memberById.find(d->id);
      if (found != memberById.end() && *found == nullptr) *found = d;
    }
    for (const downloads::UserPlaylistMembership& m : memberships) {
      if (DownloadRef d = memberById.value(m.downloadId, nullptr)) playlistMembers[m.playlistId].append({m.position, d});
      // 5. Every membership, its download listed or not, in membership order.
      playlistsOf[m.downloadId].append(m.playlistId);
    }
    for (auto& members : playlistMembers) {
      // Stable, so members with equal positions keep the order of the memberships.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  }

  // 3. Group tables in one pass; each download keeps the numbers of its groups for step 8.
  struct Keys {
    int source = -1;
    int tiktok = -1;
    int image = -1;
  };
  // The cache and the three tables are filled by the loop below. A table's indexes have no meaning
  // in another table.
  SourceGroupIdCache sourceIds;
  ListItemsGroupTable sourceGroups;
  ListItemsGroupTable tiktokGroups;
  ListItemsGroupTable imageGroups;
  std::vector<Keys> keys(static_cast<std::size_t>(downloads.size()));
  for (qsizetype i = 0; i < downloads.size(); ++i) {
    DownloadRef d = downloads[i];
    Keys& k = keys[static_cast<std::size_t>(i)];
    // The index is asked by address, so a download from another list, even with equal contents,
    // takes the route through its texts.
    if (groupKeys && groupKeys->covers(d)) {
      const DownloadGroupKeyIndex::Keys& known = groupKeys->keysOf(d);
      if (known.tiktok >= 0) k.tiktok = tiktokGroups.indexOfNumbered(known.tiktok, groupKeys->tiktokKeys()[known.tiktok]);
      if (known.source >= 0) k.source = sourceGroups.indexOfNumbered(known.source, groupKeys->sourceKeys()[known.source]);
      if (known.image >= 0) k.image = imageGroups.indexOfNumbered(known.image, groupKeys->imageKeys()[known.image]);
    } else {
      const ListItemsKeyTexts texts = listItemsKeyTexts(*d, sourceIds);
      if (texts.tiktok) k.tiktok = tiktokGroups.indexOf(*texts.tiktok);
      if (texts.source) k.source = sourceGroups.indexOf(*texts.source);
      if (texts.image) k.image = imageGroups.indexOf(*texts.image);
    }
    // A download with both a post and a source group is filed under both; the walk in step 8
    // decides which one shows it.
    if (k.tiktok >= 0) tiktokGroups.members(k.tiktok).append(d);
    if (k.source >= 0) sourceGroups.members(k.source).append(d);
    if (k.image >= 0) imageGroups.members(k.image).append(d);
  }

  // 4. Order within groups.
  for (QList<DownloadRef>& group : sourceGroups.allMembers()) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) {
      // Indexes 2, none and 1 come out as 1, 2, none.
      const qint64 ia = a->playlistIndex.value_or(kListItemsAbsentIndex);
      const qint64 ib = b->playlistIndex.value_or(kListItemsAbsentIndex);
      if (ia != ib) return ia < ib;
      return a->filename < b->filename;
    });
  }
  for (QList<DownloadRef>& group : tiktokGroups.allMembers()) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) { return a->id < b->id; });
  }
  for (QList<DownloadRef>& group : imageGroups.allMembers()) {
    std::stable_sort(group.begin(), group.end(), [](DownloadRef a, DownloadRef b) { return a->filename < b->filename; });
  }

  // 6. Output and the marks.
  QList<DownloadListItem> out;
  out.reserve(downloads.size());
  // Ids that already have a place in the output. showSingle consults it, so no id gets a second
  // single row.
  QSet<qint64> shown;
  shown.reserve(downloads.size());
  QSet<QString> seenPlaylists;
  // One copy shared by the entries that need it, so they do not depend on the caller's optional
  // staying alive.
  const std::shared_ptr<const downloads::PlaylistSession> session =
      playlistSession ? std::make_shared<const downloads::PlaylistSession>(*playlistSession) : nullptr;

  auto showSingle = [&](DownloadRef d) {
    if (shown.contains(d->id)) return;
    shown.insert(d->id);
    out.append(SingleItem{d});
  };
  auto markShown = [&](const QList<DownloadRef>& group) {
    for (DownloadRef d : group) shown.insert(d->id);
  };
  auto showTiktok = [&](int t) {
    // Reached from two places, the walk itself and the members of an ungrouped source playlist;
    // the mark lets the post appear only the first time.
    if (!tiktokGroups.markSeen(t)) return;
    const QList<DownloadRef>& group = tiktokGroups.members(t);
    // A post with one listed download is shown as a plain row, not as a group of one.
    if (group.size() == 1) {
      showSingle(group.front());
      return;
    }
    GroupedItem item;
    item.downloads = group;
    item.title = group.front()->title;
    item.groupId = tiktokGroups.key(t);
    item.kind = GroupedItemKind::tiktokPost;
    out.append(std::move(item));
    markShown(group);
  };

  // 7. The running session first, with its group.
  const QString sessionKey = session && !session->groupId.isEmpty() ? sourceGroupKey(session->groupId) : QString();
  if (groupSourcePlaylists && session && session->isActive) {
    const QString k = sourceGroupKey(session->groupId);
    // Adds an empty group if none of the downloads belongs to the session yet, so the session
    // still gets its row.
    const int index = sourceGroups.indexOf(k);
    const QList<DownloadRef> group = sourceGroups.members(index);
    out.append(PlaylistSessionItem{session, group});
    markShown(group);
    // The walk below finds the group already seen and passes over its members, which keeps it from
    // being listed again.
    sourceGroups.markSeen(index);
  }

  // 8. Each download in order.
  for (qsizetype i = 0; i < downloads.size(); ++i) {
    DownloadRef d = downloads[i];
    const Keys& k = keys[static_cast<std::size_t>(i)];
    if (k.source >= 0) {
      // The group stands where its first listed member is; later members find the mark and are
      // passed over.
      if (!sourceGroups.markSeen(k.source)) continue;
      const QList<DownloadRef>& group = sourceGroups.members(k.source);
      const bool sessionMatches = !sessionKey.isEmpty() && sessionKey == sourceGroups.key(k.source);
      if (groupSourcePlaylists) {
        GroupedItem item;
        item.downloads = group;
        // The session's title wins over the one stored on the first member in group order.
        item.title = sessionMatches ? std::optional<QString>(session->title) : std::optional<QString>(group.front()->playlistTitle);
        item.groupId = sourceGroups.key(k.source);
        item.kind = downloads::isBatchDownloadGroupId(*d->playlistId) ? GroupedItemKind::batch : GroupedItemKind::ytSourcePlaylist;
        if (sessionMatches) item.playlistSession = session;
        out.append(std::move(item));
        markShown(group);
      } else {
        // With grouping off the members still stand together in playlist order, starting at the
        // place of the first one met, but as rows of their own. Those of a TikTok post go in as
        // the post.
        for (DownloadRef member : group) {
          // Members are downloads of this list, so their TikTok groups are numbered already.
          if (const std::optional<QString> t = tiktokPostGroupKey(*member)) {
            showTiktok(tiktokGroups.indexOf(*t));
          } else {
            showSingle(member);
          }
        }
      }
      continue;
    }
    if (k.tiktok >= 0) {
      showTiktok(k.tiktok);
      continue;
    }
    if (const auto playlists = playlistsOf.constFind(d->id); playlists != playlistsOf.constEnd()) {
      // Playlists leave no group entry: their members follow one another as single rows, by
      // position, where the first of them is met. Each playlist is laid out once.
      for (const QString& playlist : *playlists) {
        if (seenPlaylists.contains(playlist)) continue;
        seenPlaylists.insert(playlist);
        for (const auto& member : playlistMembers.value(playlist)) showSingle(member.second);
      }
      // Without a playlist id the download is done, since laying out its playlists has shown it.
      // With one it goes on to the steps below, where showSingle drops an id that is already
      // shown.
      if (!d->playlistId || d->playlistId->isEmpty()) continue;
    }
    if (k.image >= 0) {
      if (!imageGroups.markSeen(k.image)) continue;
      const QList<DownloadRef>& group = imageGroups.members(k.image);
      // As with posts, one listed image of a gallery gives a plain row.
      if (group.size() == 1) {
        showSingle(group.front());
        continue;
      }
      GroupedItem item;
      item.downloads = group;
      item.groupId = imageGroups.key(k.image);
      item.kind = GroupedItemKind::imageCarousel;
      out.append(std::move(item));
      markShown(group);
      continue;
    }
    showSingle(d);
  }
  return out;
}

QList<DownloadListItem> buildPendingExecutionItems(const QList<executions::PlaylistExecutionSession>& sessions,
                                                   const QList<DownloadRef>& downloads, const QDateTime& now) {
  QList<DownloadListItem> out;
  if (sessions.isEmpty()) return out;
  // The age limit applies only to the active state. Created 601 seconds ago is 601000 ms against a
  // limit of 600000 and is left out; exactly 600 seconds still passes.
  const qint64 nowMs = now.toMSecsSinceEpoch();
  auto pending = [nowMs](const executions::PlaylistExecutionSession& session) {
    if (!session.projectsAsHistoryItem() || executions::isTerminal(session.state)) return false;
    // An active execution older than ten minutes is left to the history page.
    return !(session.state == executions::PlaylistExecutionState::active &&
             nowMs - session.createdAt.toMSecsSinceEpoch() > kListItemsPendingExecutionWindowSeconds * 1000);
  };
  // Spares the projection when no session could give an entry.
  if (std::none_of(sessions.begin(), sessions.end(), pending)) return out;
  // The item executions that have no download yet are those the projection gives a row of their own.
  const DownloadHistoryExecutionProjection projection =
      DownloadHistoryExecutionProjectionPolicy::project(downloads, sessions);
  for (const executions::PlaylistExecutionSession* session : projection.itemSessions) {
    // Tested again, because the projection was given the whole list of sessions and not just those
    // that pass.
    if (pending(*session)) out.append(PlaylistExecutionListItem{session, {}, nullptr});
  }
  return out;
}

std::optional<ExtractionProvisionalItem> buildExtractionProvisionalItem(const downloads::ExtractionState& state) {
  if (!state.isBusy()) return std::nullopt;
  ExtractionProvisionalItem item;
  // Without a link the text is empty, and the identity is then just "extraction_".
  item.url = state.url.value_or(QString());
  item.title = state.provisionalTitle;
  item.thumbnail = state.provisionalThumbnail;
  item.uploader = state.provisionalUploader;
  // The handoff flag is asked first and wins if both are set; busy with neither flag means
  // resolving.
  item.phase = state.isAwaitingHandoff ? ExtractionProvisionalPhase::handoff
               : state.isExtracting    ? ExtractionProvisionalPhase::extracting
                                       : ExtractionProvisionalPhase::resolving;
  return item;
}

// Makes at most one row per history entry, in the same order. The rows point into the entries
// themselves, so the list must neither change nor go away while they are in use.
QList<DownloadListItem> buildPagedDownloadListItems(const QList<DownloadHistoryEntry>& entries) {
  QList<DownloadListItem> out;
  out.reserve(entries.size());
  for (const DownloadHistoryEntry& entry : entries) {
    const downloads::DownloadEntity* download = entry.download ? &*entry.download : nullptr;
    const DownloadHistoryEntrySummary* summary = entry.summary ? &*entry.summary : nullptr;
    // Every kind but execution carries a download, an execution its session; an entry that
    // does not is left out rather than shown empty.
    if (entry.kind == DownloadHistoryEntryKind::execution ? !entry.executionSession : download == nullptr) continue;
    auto grouped = [&](GroupedItemKind kind) {
      GroupedItem item;
      // One download stands for the group, so numbers must be read through count() and its like,
      // not from the size of this list.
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
        out.append(grouped(downloads::isBatchDownloadGroupId(entry.groupId) ? GroupedItemKind::batch
                                                                 : GroupedItemKind::ytSourcePlaylist));
        break;
      case DownloadHistoryEntryKind::tiktokPost:
      case DownloadHistoryEntryKind::imageGroup:
        // A post or gallery with one output becomes a single row. Without a summary the number is
        // unknown and it stays a group.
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
        // An execution may have no download yet; its list then stays empty and the session alone
        // makes the row.
        if (download) item.downloads = {download};
        item.summary = entry.executionSummary ? &*entry.executionSummary : nullptr;
        out.append(std::move(item));
        break;
      }
    }
  }
  return out;
}

// Copies the records, so the result does not depend on the entries. Entries without a download are
// passed over, so positions in the two lists may differ.
QList<downloads::DownloadEntity> downloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries) {
  QList<downloads::DownloadEntity> out;
  for (const DownloadHistoryEntry& entry : entries) {
    if (entry.download) out.append(*entry.download);
  }
  return out;
}

QList<downloads::DownloadEntity> selectableDownloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries) {
  QList<downloads::DownloadEntity> out;
  for (const DownloadHistoryEntry& entry : entries) {
    if (!entry.download) continue;
    // The same condition under which buildPagedDownloadListItems makes a SingleItem. The two must
    // change together, or the selectable downloads would no longer match the single rows. A source
    // group is not single even with one output.
    const bool single = entry.kind == DownloadHistoryEntryKind::download ||
                        ((entry.kind == DownloadHistoryEntryKind::tiktokPost ||
                          entry.kind == DownloadHistoryEntryKind::imageGroup) &&
                         entry.summary && entry.summary->outputCount == 1);
    if (single) out.append(*entry.download);
  }
  return out;
}

}  // namespace app::download_views
