#pragma once

// One YouTube search: the query, the results fetched so far, paging, the user's filters and the
// error. Pages are fetched by asking for a larger count (the search term has no offset), so a
// search ends at the repository's 50-result cap after three pages. A query that names a channel
// puts that channel first (the lead) and refines it with the channel's metadata afterwards.
// Fetches are never cancelled: an answer that arrives after a newer search, a clear or disposal
// is dropped.

#include "core/utils/task_forward.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::following {
struct ChannelInfo;
}

namespace app::explore {

class YouTubeSearchRepository;

inline constexpr int kYouTubeSearchPageSize = 20;

struct YouTubeSearchState {
  QString query;
  QList<YouTubeSearchResult> allResults;
  QList<YouTubeSearchResult> results;
  bool isLoading = false;
  bool isLoadingMore = false;
  bool hasMore = true;
  std::optional<QString> error;
  int currentPage = 0;
  int rawFetchedCount = 0;
  YouTubeSearchFilters filters;
  bool channelsOnly = false;

  bool operator==(const YouTubeSearchState&) const = default;
};

// The channel address a query names: "@name", or a link on the platform whose first path
// segment is a handle, "channel", "user" or "c".
std::optional<QString> youtubeChannelAddressOfQuery(const QString& query, const YouTubeSite& site);
// The lead of a result list for a query, or none when the query names no channel.
std::optional<YouTubeSearchResult> youtubeChannelLead(const QString& query, const QList<YouTubeSearchResult>& list,
                                                      const YouTubeSite& site);
// The lead followed by the list without the lead's own channel entries.
QList<YouTubeSearchResult> youtubeWithLeadFirst(const YouTubeSearchResult& lead,
                                                const QList<YouTubeSearchResult>& list);

class YouTubeSearchNotifier final : public QObject {
  Q_OBJECT

 public:
  using SearchList = core::Result<QList<YouTubeSearchResult>>;
  struct Dependencies {
    std::function<QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>>()> repository;
    std::function<QCoro::Task<core::Result<following::ChannelInfo>>(QString url, std::optional<QString> proxyUrl)>
        channelMetadata;
    // The proxy to use now, or none.
    std::function<std::optional<QString>()> proxyResolver;
    std::function<QDateTime()> clock;
    YouTubeSite site;
  };

  explicit YouTubeSearchNotifier(Dependencies deps, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(YouTubeSearchNotifier)

  const YouTubeSearchState& state() const { return state_; }

  QCoro::Task<void> search(QString query, bool channelsOnly = false);
  QCoro::Task<void> loadMore();
  void updateFilters(YouTubeSearchFilters filters);
  void clearError();
  void clear();
  void dispose();
  // The installed yt-dlp changed (install, repair, update): the next search asks for the repository again.
  void repositoryChanged() { repository_.reset(); }

 Q_SIGNALS:
  void changed();

 private:
  bool isStale(quint64 generation, const QString& query) const;
  void publish(YouTubeSearchState state);
  QList<YouTubeSearchResult> filtered(const QList<YouTubeSearchResult>& all, const YouTubeSearchFilters& f) const;
  QCoro::Task<SearchList> fetch(QString query, int count, bool channelsOnly, std::optional<QString> proxyUrl);
  QCoro::Task<void> refreshLead(QString query, quint64 generation, QList<YouTubeSearchResult> list,
                                std::optional<QString> proxyUrl);

  Dependencies deps_;
  YouTubeSearchState state_;
  std::optional<QString> lastProxyUrl_;
  quint64 generation_ = 0;
  bool disposed_ = false;
  std::shared_ptr<const YouTubeSearchRepository> repository_;
};

}  // namespace app::explore
