#pragma once

// The weekly video chart of one country from the public charts service, and a guess of the
// country from a CDN's trace endpoint. Both swallow every failure: the chart is then empty, the
// country none. Hosts are settings, so tests serve both from loopback; requests follow the app's
// proxy.

#include "core/utils/task_forward.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
class HttpClient;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::explore {

// Overrides of the two roots ("https://host[:port]"); absent or blank keeps the built-in ones.
inline constexpr char kYouTubeChartsRootKey[] = "youtube_charts_root";
inline constexpr char kRegionTraceRootKey[] = "region_trace_root";
inline constexpr int kYouTubeChartsMaxResults = 30;

class YouTubeChartsService final {
 public:
  struct Options {
    QString chartsRoot = QStringLiteral("https://charts.youtube.com");
    QString traceRoot = QStringLiteral("https://www.cloudflare.com");
    YouTubeSite site;
    std::chrono::milliseconds chartsLimit{12000};
    std::chrono::milliseconds traceLimit{6000};
    // The chart's answer is a few hundred kilobytes; far more is refused unread.
    qint64 maxBody = qint64(16) << 20;
    // None: the shared client, which follows the application's proxy.
    std::shared_ptr<core::HttpClient> client;
  };

  static Options optionsFromPreferences(const preferences::PreferenceStore* preferences, YouTubeSite site);

  YouTubeChartsService();
  explicit YouTubeChartsService(Options options);

  // At most 30 records in chart order; empty for every failure. A blank region is "US".
  QCoro::Task<QList<YouTubeSearchResult>> trendingVideos(QString regionCode) const;
  // Two upper-case letters, or none for every failure.
  QCoro::Task<std::optional<QString>> detectRegion() const;

  // The request body, members in the order the service expects.
  static QByteArray requestBody(const QString& region);
  // The chart's records, or none when the answer is no JSON object or holds a wrongly typed
  // channel member.
  static std::optional<QList<YouTubeSearchResult>> parseTrending(const QByteArray& body, const YouTubeSite& site);
  // The first "loc=" line with a two-letter value, upper-cased.
  static std::optional<QString> parseTraceRegion(const QByteArray& body);

 private:
  Options options_;
};

}  // namespace app::explore
