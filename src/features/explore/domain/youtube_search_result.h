#pragma once

// One entry of a YouTube listing as yt-dlp prints it flat, and the texts every result list shows.

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::explore {

// The platform's hosts. Settings, so tests and mirrors can point them elsewhere.
struct YouTubeSite {
  QString siteRoot = QStringLiteral("https://www.youtube.com");  // no trailing "/"
  QString domain = QStringLiteral("youtube.com");
  QString imageRoot = QStringLiteral("https://i.ytimg.com");
  QString imageDomain = QStringLiteral("ytimg.com");

  static const YouTubeSite& standard();
  bool operator==(const YouTubeSite&) const = default;
};

struct YouTubeSearchResult {
  QString id;
  QString title;
  std::optional<QString> channel;
  std::optional<QString> channelId;
  std::optional<QString> thumbnail;
  std::optional<qint64> durationSeconds;
  std::optional<qint64> viewCount;
  // "YYYYMMDD" as listed, or a text such as "3 weeks ago".
  std::optional<QString> uploadDate;
  QString url;
  std::optional<QString> description;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> releaseTimestamp;
  std::optional<QString> availability;

  // No positive duration and a channel-shaped link.
  bool isChannel() const;

  // Age of the upload ("Today", "3 weeks ago", a date for one in the future); `now` defaults to
  // the current time.
  QString formattedUploadDate(const std::optional<QDateTime>& now = std::nullopt) const;
  QString formattedViewCount() const;
  // "MM:SS" under an hour, else "H:MM:SS"; empty without a duration.
  QString formattedDuration() const;
  // The platform's still of the video at that size; the stored thumbnail for channels and for
  // images of other hosts.
  std::optional<QString> highQualityThumbnail(const YouTubeSite& site = YouTubeSite::standard()) const;
  std::optional<QString> maxResThumbnail(const YouTubeSite& site = YouTubeSite::standard()) const;

  // For logs only; absent values print as null.
  QString toString() const;

  bool operator==(const YouTubeSearchResult&) const = default;
};

// Whole days from the local midnight of a "YYYYMMDD" date to `now`, truncated toward zero (out of
// range months and days roll over); none for any other text.
std::optional<qint64> youtubeUploadAgeDays(const QString& uploadDate, const QDateTime& now);

std::size_t qHash(const YouTubeSearchResult& result, std::size_t seed = 0) noexcept;

}  // namespace app::explore
