#pragma once

// The entries of the downloads list: a single download, a group of downloads that belong together
// (a batch, a source playlist, the images of one gallery link, the media of one TikTok post), the
// running playlist session, a playlist execution, or a link still being analysed. The builders are
// plain functions of their inputs.
//
// Entries refer to the records of their inputs (downloads, sessions, history entries) by pointer
// and copy nothing but the lists that hold those pointers, so an entry costs a few dozen bytes.
// Whoever keeps the entries keeps the inputs alive with them (FilteredDownloads holds its source).
// Each entry has an identity text, stable across rebuilds, by which a list model tells entries
// apart.

#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/records/download_entity.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace app::downloads {
struct ExtractionState;
}

namespace app::download_views {

struct DownloadHistoryEntry;
struct DownloadHistoryEntrySummary;

// The names are part of entry identities.
enum class GroupedItemKind { batch, ytSourcePlaylist, imageCarousel, tiktokPost, userPlaylist };
QString name(GroupedItemKind kind);

enum class ExtractionProvisionalPhase { resolving, extracting, handoff };
QString name(ExtractionProvisionalPhase phase);

struct SingleItem {
  DownloadRef download = nullptr;
};

struct GroupedItem {
  // Never empty, in group order.
  QList<DownloadRef> downloads;
  core::BoxedText title;
  QString groupId;
  GroupedItemKind kind = GroupedItemKind::batch;
  std::shared_ptr<const downloads::PlaylistSession> playlistSession;
  // History entries only: the counts come from here.
  const DownloadHistoryEntrySummary* summary = nullptr;
  const DownloadHistoryEntry* historyEntry = nullptr;

  const downloads::DownloadEntity& first() const { return *downloads.front(); }
  qint64 count() const;
  qint64 expectedCount() const;
  qint64 preparationProcessedCount() const;
  qint64 failedCount() const;
  qint64 processedCount() const;
  downloads::DownloadStatus aggregateStatus() const;
};

struct PlaylistSessionItem {
  std::shared_ptr<const downloads::PlaylistSession> session;
  QList<DownloadRef> downloads;

  // The source group key of the session's group id.
  QString groupId() const;
  GroupedItemKind kind() const;
};

struct PlaylistExecutionListItem {
  const executions::PlaylistExecutionSession* session = nullptr;
  QList<DownloadRef> downloads;
  const executions::PlaylistExecutionHistorySummary* summary = nullptr;
};

struct ExtractionProvisionalItem {
  QString url;
  // Held behind pointers: the list's rows are as large as the largest kind of entry.
  core::BoxedText title;
  core::BoxedText thumbnail;
  core::BoxedText uploader;
  ExtractionProvisionalPhase phase = ExtractionProvisionalPhase::resolving;

  bool operator==(const ExtractionProvisionalItem&) const = default;
};

using DownloadListItem =
    std::variant<SingleItem, GroupedItem, PlaylistSessionItem, PlaylistExecutionListItem, ExtractionProvisionalItem>;

// "download_<id>", "group_<kind>_<group id>", "execution_<id>", "extraction_<url>".
QString itemIdentity(const DownloadListItem& item);
// The downloads an entry shows (none for a provisional entry).
QList<DownloadRef> itemDownloads(const DownloadListItem& item);

// The second key the grouping reads besides sourceGroupKey: the trimmed TikTok post selection id of a download of kind "tiktok_post"; none otherwise.
std::optional<QString> tiktokPostGroupKey(const downloads::DownloadEntity& download);

// The group keys of every record of one list (its TikTok post, its source group, its gallery
// link), worked out once and numbered per kind. Grouping a part of that list reads them here
// instead of reaching into each record's texts again, which over thousands of records is most of
// a search keystroke's grouping. It keeps the records it was made from.
class DownloadGroupKeyIndex {
 public:
  struct Keys {
    int source = -1;
    int tiktok = -1;
    int image = -1;
  };

  explicit DownloadGroupKeyIndex(QList<downloads::DownloadEntity> records);
  // Whether it was made from this very list (the same records, not equal ones).
  bool isFor(const QList<downloads::DownloadEntity>& records) const {
    return records.constData() == records_.constData() && records.size() == records_.size();
  }
  // Whether the record is one of those it was made from.
  bool covers(DownloadRef d) const { return d >= records_.constData() && d < records_.constData() + records_.size(); }
  const Keys& keysOf(DownloadRef d) const { return keys_[static_cast<std::size_t>(d - records_.constData())]; }
  const QStringList& sourceKeys() const { return sourceKeys_; }
  const QStringList& tiktokKeys() const { return tiktokKeys_; }
  const QStringList& imageKeys() const { return imageKeys_; }

 private:
  QList<downloads::DownloadEntity> records_;
  std::vector<Keys> keys_;
  QStringList sourceKeys_;
  QStringList tiktokKeys_;
  QStringList imageKeys_;
};

// Groups the downloads (already filtered and sorted) into entries, in their order. `groupKeys`,
// when given, answers for the downloads it covers.
QList<DownloadListItem> buildDownloadListItems(const QList<DownloadRef>& downloads,
                                               const std::optional<downloads::PlaylistSession>& playlistSession,
                                               bool groupSourcePlaylists,
                                               const QList<downloads::UserPlaylistMembership>& memberships,
                                               const DownloadGroupKeyIndex* groupKeys = nullptr);

// One entry per execution that is shown as one item, not terminal, not an active one older than
// ten minutes, and without any of `downloads` in its group; in session order.
QList<DownloadListItem> buildPendingExecutionItems(const QList<executions::PlaylistExecutionSession>& sessions,
                                                   const QList<DownloadRef>& downloads, const QDateTime& now);

// The entry of the analysis in progress; none while nothing is analysed.
std::optional<ExtractionProvisionalItem> buildExtractionProvisionalItem(const downloads::ExtractionState& state);

}  // namespace app::download_views
