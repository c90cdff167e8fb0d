#pragma once

// Reads a channel's listing and its metadata with yt-dlp, one child process per call, and turns
// the line-wise JSON into a ChannelInfo and the listing's entries. Reads any listing yt-dlp knows
// (TikTok creator pages too); owns the normalisation of channel links to their root and "about"
// forms.

#include "core/tools/ytdlp_capabilities.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <utility>

namespace app::core {
template <typename T>
class Result;
}

namespace app::following {

using executions::PlaylistVideo;

struct ChannelRangeLoad {
  ChannelInfo channel;
  QList<PlaylistVideo> videos;
  // yt-dlp ended with an error after printing entries: the listing may go on.
  bool endedWithError = false;

  bool operator==(const ChannelRangeLoad&) const = default;
};

using ChannelListing = std::pair<ChannelInfo, QList<PlaylistVideo>>;

class YouTubeChannelRepository final {
 public:
  struct Config {
    QString ytDlpPath;
    std::optional<QString> cookiesFilePath;
    std::optional<QString> denoPath;
    // Decides whether the runtime may be passed at all.
    core::YtDlpCapabilities capabilities;
    std::chrono::milliseconds rangeTimeLimit{std::chrono::seconds(60)};
    std::chrono::milliseconds metadataTimeLimit{std::chrono::seconds(20)};
  };

  explicit YouTubeChannelRepository(Config config);

  const Config& config() const { return config_; }
  // The same reader with another cookies file (none keeps the current one).
  YouTubeChannelRepository copyWith(const std::optional<QString>& cookiesFilePath) const;

  // 1-based positions; 0 is no bound.
  QCoro::Task<core::Result<ChannelRangeLoad>> getChannelRange(QString url, int startIndex, int endIndex,
                                                             std::optional<QString> proxyUrl = std::nullopt) const;
  QCoro::Task<core::Result<ChannelListing>> getChannelInfo(QString url, int startIndex, int endIndex,
                                                          std::optional<QString> proxyUrl) const;
  QCoro::Task<core::Result<ChannelInfo>> getChannelMetadata(QString url,
                                                           std::optional<QString> proxyUrl = std::nullopt) const;

  // The arguments of the two reads, in order, the link last after "--".
  QStringList rangeArguments(const QString& url, int startIndex, int endIndex,
                             const QStringList& proxyArguments = {}) const;
  QStringList metadataArguments(const QString& aboutUrl, const QStringList& proxyArguments = {}) const;

  // Throws on a first JSON line that is not an object or holds a wrongly typed channel value.
  static ChannelListing parseChannelOutput(const QString& output, const QString& url);
  static QString channelRootUrl(const QString& url);
  static QString channelAboutUrl(const QString& url);

 private:
  QStringList commonAuthArguments() const;

  Config config_;
};

}  // namespace app::following
