#pragma once

// One page of a YouTube search (or of a channel's tab) as yt-dlp lists it flat: positions
// startIndex to endIndex, one child process of at most 30 s per page.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::explore {

struct YouTubeSearchResult {
  QString id;
  QString title;
  std::optional<QString> channel;
  std::optional<QString> thumbnail;
  // "YYYYMMDD" as listed.
  std::optional<QString> uploadDate;
  QString url;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> releaseTimestamp;
  std::optional<QString> availability;
  std::optional<qint64> durationSeconds;

  // No positive duration and a channel-shaped link.
  bool isChannel() const;

  bool operator==(const YouTubeSearchResult&) const = default;
};

inline constexpr int kYouTubeSearchMaxPositions = 51;

class YouTubeSearchRepository final {
 public:
  struct Config {
    QString ytDlpPath;
    std::optional<QString> cookiesFilePath;
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};
  };

  explicit YouTubeSearchRepository(Config config);

  const Config& config() const { return config_; }
  // The same reader with another cookie file (none keeps the current one).
  YouTubeSearchRepository copyWith(const std::optional<QString>& cookiesFilePath) const;

  // Failures: "Invalid YouTube search page range", "YouTube search failed: <stderr>" (non-zero
  // exit and no output), "Search page failed: <error>".
  QCoro::Task<core::Result<QList<YouTubeSearchResult>>> searchPage(QString sourceUrl, int startIndex, int endIndex,
                                                                   std::optional<QString> proxyUrl = std::nullopt) const;

  // The link last after "--".
  QStringList searchArguments(const QString& sourceUrl, int startIndex, int endIndex,
                              const QStringList& proxyArguments = {}) const;
  // JSON lines; lines that are not objects, lack an id or hold wrongly typed values are read
  // leniently (the value is dropped) or skipped. At most `limit` results.
  static QList<YouTubeSearchResult> parseSearchOutput(const QString& output, qsizetype limit);

 private:
  Config config_;
};

}  // namespace app::explore
