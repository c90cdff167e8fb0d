#pragma once

// Which downloads the list shows and what the tabs and chips count, derived from the live
// downloads and the filter state. The computations are plain functions over the downloads; the
// provider recomputes each value from scratch when one of its inputs changes.
//
// The filtered list refers to the records of the state's list instead of copying them: it holds a
// shared copy of that list (no element is copied, and a const copy never detaches), so pointers
// into it stay valid for as long as the FilteredDownloads value lives.

#include "core/platform/video_platform.h"
#include "features/download_views/list/download_filter.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::downloads {
class DownloadsNotifier;
class UserPlaylistMembershipsProvider;
class UserPlaylistsProvider;
}

namespace app::player {
class WatchProgressService;
}

namespace app::download_views {


using DownloadRef = const downloads::DownloadEntity*;

struct FilteredDownloads {
  // Keeps the records `downloads` points into.
  QList<downloads::DownloadEntity> source;
  QList<DownloadRef> downloads;

  qsizetype size() const { return downloads.size(); }
  // Copies of the records, for callers that need a list of their own.
  QList<downloads::DownloadEntity> toList() const;
};

// The source group key of a playlist id: trimmed, with a YouTube playlist's selection suffix cut,
// so all selections of one playlist share it.
QString sourceGroupKey(const QString& playlistId);

// Whether playlist ids are download source group ids, and their source group keys, remembered per
// distinct id for one pass: the selection test is a regular expression and many downloads share
// one id.
class SourceGroupIdCache {
public:
  bool isSourceGroup(const QString& id) { return entry(id).isSource; }
  // Empty for an id that is no source group id.
  QString sourceKey(const QString& id) { return entry(id).key; }

private:
  struct Entry {
    bool isSource = false;
    QString key;
  };
  const Entry& entry(const QString& id);

  QHash<QString, Entry> memo_;
  QString lastId_;
  Entry last_;
  bool hasLast_ = false;
};

// Counts by key, keys in the order they were first counted.
template <typename K>
struct OrderedCounts {
  QList<std::pair<K, qint64>> entries;

  qint64 value(K key) const {
    for (const auto& [k, n] : entries) {
      if (k == key) return n;
    }
    return 0;
  }
  QList<K> keys() const {
    QList<K> out;
    for (const auto& entry : entries) out.append(entry.first);
    return out;
  }
  void add(K key, qint64 n = 1) {
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second += n;
        return;
      }
    }
    entries.append({key, n});
  }
  bool operator==(const OrderedCounts&) const = default;
};

// The media-type tests of the tabs, by the lower-cased extension after the last dot.
bool isVideoDownload(const downloads::DownloadEntity& download);
bool isAudioDownload(const downloads::DownloadEntity& download);
bool isImageDownload(const downloads::DownloadEntity& download);

// The query trimmed and lower-cased, as a substring of the title (or file stem), filename,
// uploader, note, links, platform, status name or status label; an empty query matches all.
bool matchesDownloadSearch(const downloads::DownloadEntity& download, const QString& query);

// The searched texts of a download, each lower-cased, joined by line breaks: what a search reads of
// a record, made once per record rather than once per keystroke.
QString downloadSearchText(const downloads::DownloadEntity& download);

// The search of matchesDownloadSearch prepared once per query (its status names and labels are
// decided once, not per download).
class DownloadSearchMatcher {
public:
  explicit DownloadSearchMatcher(const QString& query);

  // The trimmed, lower-cased query; empty matches all.
  const QString& lowerQuery() const { return q_; }
  bool matches(const downloads::DownloadEntity& download) const;
  // The same answer from the record's downloadSearchText.
  bool matches(const downloads::DownloadEntity& download, const QString& searchText) const;

private:
  QString q_;
  // A query holding a line break could match across two texts: such a query reads the fields.
  bool spansTexts_ = false;
  std::array<bool, 12> statusMatches_{};
};

// A new sorted list; equal keys keep their input order.
QList<DownloadRef> applySortOption(QList<DownloadRef> downloads, SortOption option);

// What the filter steps read besides the downloads and the state.
struct DownloadFilterContext {
  // User playlist memberships; read for the playlist tab only.
  QList<downloads::UserPlaylistMembership> memberships;
  // Watched fraction 0..1 of a download, none without one; none at all: nothing was watched.
  std::function<std::optional<double>(qint64 id)> watchFraction;
  QDateTime now = QDateTime::currentDateTime();
  // The downloadSearchText of each download, in the order of the downloads; none: made per pass.
  const QList<QString>* searchTexts = nullptr;
};

// The downloads of a tab, in list order.
QList<DownloadRef> downloadsOfTab(const QList<downloads::DownloadEntity>& downloads, FilterTab tab,
                                  const QList<downloads::UserPlaylistMembership>& memberships);

// Tab, platform, search, status, watch state, date, then the sort.
FilteredDownloads computeFilteredDownloads(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                           const DownloadFilterContext& context);
// Whether `next` keeps exactly those of `previous`'s filtered downloads that match its search: the
// two differ only in a search that became longer (the old query inside the new one), and no
// filter reads the clock or the watch progress. The order stays, as a sort keeps equal keys in
// their order.
bool narrowsFilteredSearch(const FilterState& previous, const FilterState& next);
// `previous` (computed for `downloads` under a filter that `filter` narrows) less the downloads the
// longer search leaves out.
FilteredDownloads narrowFilteredDownloads(const FilteredDownloads& previous, const FilterState& filter,
                                          const QList<QString>* searchTexts);
// all, video, audio, image, playlist (distinct playlist keys).
OrderedCounts<FilterTab> computeDownloadCounts(const QList<downloads::DownloadEntity>& downloads,
                                               const std::optional<downloads::PlaylistSession>& activePlaylist,
                                               const QList<downloads::UserPlaylistMembership>& memberships,
                                               const QList<downloads::UserPlaylistSummary>& userPlaylists);
QList<FilterTab> computeAvailableTabs(const QList<downloads::DownloadEntity>& downloads, const OrderedCounts<FilterTab>& counts);
OrderedCounts<core::VideoPlatform> computePlatformCounts(const QList<downloads::DownloadEntity>& downloads,
                                                         const FilterState& filter,
                                                         const QList<downloads::UserPlaylistMembership>& memberships);
OrderedCounts<downloads::DownloadStatus> computeStatusCounts(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                                  const QList<downloads::UserPlaylistMembership>& memberships);
// Distinct platform texts in list order, each mapped; two unknown texts give `unknown` twice.
QList<core::VideoPlatform> computeAvailablePlatforms(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                                     const QList<downloads::UserPlaylistMembership>& memberships);

// The search texts of the live list (downloadSearchText of each record, in list order). A first
// search over a list reads the fields, and the texts are made in slices while the event loop is
// idle; after the list changed they are made again at once, from the texts of the records whose
// searched fields stayed.
class DownloadSearchTexts {
 public:
  // `downloads` and `filter` are the owner's live list and filter; `owner` times the slices.
  DownloadSearchTexts(QObject* owner, const QList<downloads::DownloadEntity>& downloads, const FilterState& filter);

  // The list changed; `searching`: a search runs, so the old records are kept to take texts from.
  void listChanged(bool searching);
  // The texts a search pass can read now; none: the pass reads the fields.
  const QList<QString>* forPass();
  // A search is about to start: the texts are made while the event loop is idle.
  void prepare();

 private:
  // The texts of the live list, most taken over from the list before.
  const QList<QString>& remade();
  void scheduleSlice();
  void makeSlice();

  QObject* owner_;
  const QList<downloads::DownloadEntity>& downloads_;
  const FilterState& filter_;
  // The texts of the records of textsOf_.
  QList<QString> texts_;
  QList<downloads::DownloadEntity> textsOf_;
  bool ready_ = false;
  // The texts made so far, in slices, for the list of slicedGeneration_.
  QList<QString> sliced_;
  quint64 generation_ = 0;
  quint64 slicedGeneration_ = 0;
  bool sliceScheduled_ = false;
  bool prepared_ = false;
};

// The container entry of the filtered downloads and the counts. Each value is recomputed from
// scratch when one of the inputs it reads changes: the download list (not the rest of the
// downloads state; the counts also watch the active session), the filter, the memberships (for
// the playlist tab, and the counts) and the user playlists (the counts).
class FilteredDownloadsProvider final : public QObject {
  Q_OBJECT

public:
  struct Sources {
    std::shared_ptr<downloads::DownloadsNotifier> downloads;
    std::shared_ptr<FilterNotifier> filter;
    // None: no memberships, no user playlists.
    std::shared_ptr<downloads::UserPlaylistMembershipsProvider> memberships;
    std::shared_ptr<downloads::UserPlaylistsProvider> userPlaylists;
    // None: nothing was watched.
    std::shared_ptr<player::WatchProgressService> watchProgress;
    // Local time for the date filter; none: the wall clock.
    std::function<QDateTime()> clock;
  };

  explicit FilteredDownloadsProvider(Sources sources, QObject* parent = nullptr);
  ~FilteredDownloadsProvider() override;
  Q_DISABLE_COPY_MOVE(FilteredDownloadsProvider)

  const FilteredDownloads& filteredDownloads() const { return filtered_; }
  const OrderedCounts<FilterTab>& downloadCounts() const { return counts_; }
  const QList<FilterTab>& availableTabs() const { return availableTabs_; }
  const OrderedCounts<core::VideoPlatform>& platformCountsForCurrentTab() const { return platformCounts_; }
  const OrderedCounts<downloads::DownloadStatus>& statusCountsForCurrentTab() const { return statusCounts_; }
  const QList<core::VideoPlatform>& availablePlatformsForCurrentTab() const { return availablePlatforms_; }
  // A search is about to start (its field took the focus): the texts it reads are made while the
  // event loop is idle, so that the first key does not wait for them.
  void prepareSearch();

Q_SIGNALS:
  // After any value was recomputed.
  void changed();

private:
  enum Input { downloadsInput = 1, sessionInput = 2, filterInput = 4, membershipsInput = 8, playlistsInput = 16 };
  void onDownloadsChanged();
  void onFilterChanged();
  void onMembershipsChanged();
  void onUserPlaylistsChanged();
  void recompute(int inputs);
  QList<downloads::UserPlaylistMembership> currentMemberships() const;

  Sources sources_;
  QList<downloads::DownloadEntity> downloads_;
  std::optional<downloads::PlaylistSession> session_;
  FilterState filter_;
  // The filter the filtered list and the tab's counts were last computed for.
  std::optional<FilterState> filteredFor_;
  std::optional<FilterState> countedFor_;
  // The last list without a search, and its filter (searchQuery empty): a search cleared again.
  FilteredDownloads unsearched_;
  std::optional<FilterState> unsearchedFor_;
  DownloadSearchTexts searchTexts_{this, downloads_, filter_};
  FilteredDownloads filtered_;
  OrderedCounts<FilterTab> counts_;
  QList<FilterTab> availableTabs_;
  OrderedCounts<core::VideoPlatform> platformCounts_;
  OrderedCounts<downloads::DownloadStatus> statusCounts_;
  QList<core::VideoPlatform> availablePlatforms_;
};

}  // namespace app::download_views
