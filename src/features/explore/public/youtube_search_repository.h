#pragma once

// YouTube search through yt-dlp's flat listings, no web API: a search term, a results page, a
// channel tab or the trending hashtag page, one child process of at most 30 s per call.

#include "core/utils/task_forward.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
template <typename T>
class Result;
}  // namespace app::core

namespace app::preferences {
class PreferenceStore;
}

namespace app::explore {

inline constexpr int kYouTubeSearchMaxPositions = 51;
inline constexpr int kYouTubeSearchMaxResults = 50;
inline constexpr int kYouTubeTrendingMaxResults = 30;

// Overrides of the platform's hosts ("https://host[:port]" roots and bare domains).
inline constexpr char kYouTubeSiteRootKey[] = "youtube_site_root";
inline constexpr char kYouTubeSiteDomainKey[] = "youtube_site_domain";
inline constexpr char kYouTubeImageRootKey[] = "youtube_image_root";
inline constexpr char kYouTubeImageDomainKey[] = "youtube_image_domain";

// The stored hosts, each falling back to the built-in one when absent or blank.
YouTubeSite youtubeSiteFromPreferences(const preferences::PreferenceStore* preferences);

class YouTubeSearchRepository final {
 public:
  struct Config {
    QString ytDlpPath;
    std::optional<QString> cookiesFilePath;
    // What ytdlpJsRuntimeArgs gives for the installed yt-dlp and runtime: empty when either is
    // missing, so an old yt-dlp never sees an option it lacks.
    QStringList runtimeArguments;
    YouTubeSite site;
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};
  };

  explicit YouTubeSearchRepository(Config config);

  const Config& config() const { return config_; }
  // The same reader with another cookie file (none keeps the current one).
  YouTubeSearchRepository copyWith(const std::optional<QString>& cookiesFilePath) const;

  // maxResults is clamped to 1..50. Failures: "YouTube search failed: <stderr>" (non-zero exit and
  // no output), "Search failed: <error>".
  QCoro::Task<core::Result<QList<YouTubeSearchResult>>> search(QString query, int maxResults = 20,
                                                               std::optional<QString> proxyUrl = std::nullopt) const;
  // Failures: "Invalid YouTube search page range", "YouTube search failed: <stderr>" (non-zero
  // exit and no output), "Search page failed: <error>".
  QCoro::Task<core::Result<QList<YouTubeSearchResult>>> searchPage(QString sourceUrl, int startIndex, int endIndex,
                                                                   std::optional<QString> proxyUrl = std::nullopt) const;
  // The results page filtered to channels, through searchPage.
  QCoro::Task<core::Result<QList<YouTubeSearchResult>>> searchChannels(
      int maxResults, std::optional<QString> proxyUrl, QString query) const;
  // The trending hashtag page, channels dropped. Failure: "YouTube trending failed: <text>".
  QCoro::Task<core::Result<QList<YouTubeSearchResult>>> trending(std::optional<QString> proxyUrl = std::nullopt) const;

  // Every list ends with "--" and its one positional argument, so no query or address is read as
  // an option.
  QStringList searchCommand(const QString& query, int maxResults, const QStringList& proxyArguments = {}) const;
  QStringList searchArguments(const QString& sourceUrl, int startIndex, int endIndex,
                              const QStringList& proxyArguments = {}) const;
  QStringList trendingArguments(const QStringList& proxyArguments = {}) const;
  QString channelResultsUrl(const QString& query) const;

  // JSON lines; lines that are not objects, lack an id or hold wrongly typed values are read
  // leniently (the value is dropped) or skipped. At most `limit` results.
  static QList<YouTubeSearchResult> parseSearchOutput(const QString& output, qsizetype limit,
                                                      const YouTubeSite& site = YouTubeSite::standard());

 private:
  Config config_;
};

// The yt-dlp path of the tool registry, polled every 2 s for up to 600 s while `tools` lives.
// Failure: "yt-dlp binary not found".
QCoro::Task<core::Result<QString>> ytdlpBinaryPathAsyncProvider(QPointer<core::BinaryManager> tools);
// A reader over that path, the registered JavaScript runtime when the installed yt-dlp takes one,
// and no cookies file.
QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> youtubeSearchRepositoryProvider(
    QPointer<core::BinaryManager> tools, YouTubeSite site = YouTubeSite::standard());

}  // namespace app::explore
