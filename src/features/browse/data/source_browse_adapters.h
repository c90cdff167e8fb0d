#pragma once

// The seven adapters of source browsing, each over loader functions given by the provider, so
// that the same code runs over the real tools and over stand-ins. Adapters answer every failure
// as a result; what their loaders throw is caught and returned.

#include "core/utils/task_forward.h"
#include "features/browse/domain/range_lookahead_pager.h"
#include "features/browse/public/domain/source_browse_contract.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace app::downloads {
struct VideoInfo;
}
namespace app::engines {
struct ArticleVisualMetadata;
struct GalleryDlInfo;
struct InstagramProfilePage;
struct InstagramProfilePost;
}

namespace app::following {
struct ChannelRangeLoad;
}  // namespace app::following

namespace app::browse {

using executions::PlaylistListing;
using explore::YouTubeSearchResult;

// A flat listing of positions startIndex..endIndex (0: no bound), without sign-in or proxy.
using PlaylistRangeReader =
    std::function<QCoro::Task<core::Result<PlaylistListing>>(QString url, int startIndex, int endIndex)>;
// One link analysed with default options; may be missing.
using SingleLinkExtractor = std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(QString url)>;
// Never fails: an empty answer instead.
using ArticleMetadataLoader =
    std::function<QCoro::Task<engines::ArticleVisualMetadata>(QString url, std::optional<QString> proxyUrl)>;
using TikTokPostExtractor =
    std::function<QCoro::Task<core::Result<engines::GalleryDlInfo>>(QString url, std::optional<QString> proxyUrl)>;
using InstagramProfilePageLoader = std::function<QCoro::Task<core::Result<engines::InstagramProfilePage>>(
    QString url, int startIndex, int endIndex, std::optional<QString> proxyUrl)>;
using SearchPageLoader = std::function<QCoro::Task<core::Result<QList<YouTubeSearchResult>>>(
    QString sourceUrl, int startIndex, int endIndex, std::optional<QString> proxyUrl)>;

// Row kind of a search result: publisher for a channel, collection for a playlist link with a
// non-blank "list", else media.
SourceEntryKind searchEntryKind(const YouTubeSearchResult& result);
// "https://www.youtube.com/watch?v=<id>".
QString anchorWatchUrl(const QString& mediaId);
// A "list" starting with "RD".
bool isGeneratedMixUrl(const QString& url);

class LegacyYouTubePlaylistBrowseAdapter final : public SourceBrowseAdapter {
 public:
  LegacyYouTubePlaylistBrowseAdapter(PlaylistRangeReader readRange, SingleLinkExtractor extractInfo);

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("youtube-playlist"); }

  struct MixSnapshot {
    QString url;
    executions::PlaylistInfo info;
    QList<executions::PlaylistVideo> videos;
  };
  const std::optional<MixSnapshot>& mixSnapshot() const { return *mixSnapshot_; }

 private:
  PlaylistRangeReader readRange_;
  SingleLinkExtractor extractInfo_;
  // Shared with running probes, which outlive nothing but may finish after a newer one.
  std::shared_ptr<std::optional<MixSnapshot>> mixSnapshot_;
};

// Loading with a cookie file; none: anonymously.
struct ChannelBrowseLoaders {
  std::function<QCoro::Task<core::Result<following::ChannelRangeLoad>>(QString url, int startIndex, int endIndex,
                                                                         std::optional<QString> cookieFile)>
      range;
  std::function<QCoro::Task<core::Result<following::ChannelInfo>>(QString url, std::optional<QString> cookieFile)>
      metadata;
  std::function<QCoro::Task<core::Result<QList<YouTubeSearchResult>>>(QString sourceUrl, int startIndex, int endIndex,
                                                                         std::optional<QString> cookieFile)>
      searchPage;
  // A fresh cookie file of the built-in browser for the link, private to this user; none when
  // there is none.
  std::function<QCoro::Task<std::optional<QString>>(QString url)> cookieResolver;
  // Called once a run with a resolved cookie file ended: the file is removed.
  std::function<void(const QString& cookieFile)> releaseCookieFile;
};

class LegacyYouTubeChannelBrowseAdapter final : public SourceBrowseAdapter {
 public:
  explicit LegacyYouTubeChannelBrowseAdapter(ChannelBrowseLoaders loaders);
  ~LegacyYouTubeChannelBrowseAdapter() override;

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("youtube-channel"); }

  // Root + "/videos", "/shorts", "/streams", "/playlists"; the link itself for liveAlias.
  static QString channelScopeUrl(const QString& input, SourceInputScope scope);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class LegacyYouTubeSearchBrowseAdapter final : public SourceBrowseAdapter {
 public:
  explicit LegacyYouTubeSearchBrowseAdapter(SearchPageLoader searchPage);

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("youtube-search"); }

  static QString searchQuery(const QString& input);
  static QString searchSourceUrl(const QString& input, const QString& query);

 private:
  SearchPageLoader searchPage_;
  std::shared_ptr<RangeLookaheadPager<YouTubeSearchResult>> pager_;
};

class LegacyTikTokAuthorBrowseAdapter final : public SourceBrowseAdapter {
 public:
  explicit LegacyTikTokAuthorBrowseAdapter(PlaylistRangeReader readRange);

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("tiktok-author"); }

  static core::ExceptionPtr normalizeFailure(const core::ExceptionPtr& error);

 private:
  PlaylistRangeReader readRange_;
  std::shared_ptr<RangeLookaheadPager<executions::PlaylistVideo>> pager_;
};

class LegacyInstagramAuthorBrowseAdapter final : public SourceBrowseAdapter {
 public:
  explicit LegacyInstagramAuthorBrowseAdapter(InstagramProfilePageLoader loadPage);
  ~LegacyInstagramAuthorBrowseAdapter() override;

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("instagram-author"); }

  static core::ExceptionPtr normalizeFailure(const core::ExceptionPtr& error);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class TikwmDirectMediaBrowseAdapter final : public SourceBrowseAdapter {
 public:
  explicit TikwmDirectMediaBrowseAdapter(TikTokPostExtractor extractInfo);

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("tikwm-post"); }

  // The post id from the items' file names, else from the link; none when neither has one.
  static std::optional<QString> canonicalId(const engines::GalleryDlInfo& info, const QString& input);

 private:
  TikTokPostExtractor extractInfo_;
};

class LegacyDirectMediaBrowseAdapter final : public SourceBrowseAdapter {
 public:
  LegacyDirectMediaBrowseAdapter(PlaylistRangeReader readRange, SingleLinkExtractor extractInfo,
                                 ArticleMetadataLoader loadArticle);

  bool supports(const SourceInputHint& hint) const override;
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override;
  QString adapterName() const override { return QStringLiteral("direct-media"); }

  // Article media cut by page number, 20 per page.
  static SourceBrowseResult structuredArticleResult(const engines::ArticleVisualMetadata& article, const QString& url,
                                                    int pageNumber);

  // The article a first page read, kept for that link's later pages.
  class ArticleMemo;

 private:
  PlaylistRangeReader readRange_;
  SingleLinkExtractor extractInfo_;
  ArticleMetadataLoader loadArticle_;
  std::shared_ptr<RangeLookaheadPager<executions::PlaylistVideo>> pager_;
  std::shared_ptr<ArticleMemo> articles_;
};

}  // namespace app::browse
