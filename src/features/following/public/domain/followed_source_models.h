#pragma once

// The values every layer of followed sources shares: a source as a listing describes it, a
// followed source as stored, a discovered item as the feed shows it, the result of one check, the
// stored names of the states, the ids under which three platforms share one table, the global
// scan schedule and the automatic-download configuration with its rules.

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::following {

struct ChannelInfo {
  QString id;
  QString title;
  std::optional<QString> uploader;
  std::optional<QString> uploaderId;
  std::optional<QString> thumbnail;
  std::optional<QString> description;
  std::optional<qint64> subscriberCount;
  // Entries of the listing this value was read from, not the channel's total.
  std::optional<qint64> videoCount;
  QString webpageUrl;

  // "@name" from a "/@name" page address, else the uploader id as a handle; none without either.
  std::optional<QString> channelHandle() const;
  QString toString() const;
  bool operator==(const ChannelInfo&) const = default;
};

enum class FollowedSourcePlatform { youtube, tiktok, instagram };
enum class SubscriptionReadState { unread, seen };
enum class SubscriptionAdmissionState { notRequested, admitting, admitted, failed };
enum class SubscriptionWatchMode { notifyOnly, notifyAndAutoDownload };
enum class SubscriptionScanSchedule { hourly, every3Hours, every6Hours, every12Hours, daily, every3Days, manual };

// Stored names, and the text forms ("SubscriptionScanSchedule.daily").
QString name(FollowedSourcePlatform value);
QString name(SubscriptionReadState value);
QString name(SubscriptionAdmissionState value);
QString name(SubscriptionWatchMode value);
QString name(SubscriptionScanSchedule value);
QString toString(FollowedSourcePlatform value);
QString toString(SubscriptionReadState value);
QString toString(SubscriptionAdmissionState value);
QString toString(SubscriptionWatchMode value);
QString toString(SubscriptionScanSchedule value);

// Unknown stored texts read as the first state.
SubscriptionReadState readStateFromName(const QString& text);
SubscriptionAdmissionState admissionStateFromName(const QString& text);
SubscriptionWatchMode watchModeFromName(const QString& text);
// The value of that exact name; anything else (and none) is hourly.
SubscriptionScanSchedule parseScanSchedule(const std::optional<QString>& text);
// None for manual.
std::optional<std::chrono::seconds> scanInterval(SubscriptionScanSchedule schedule);

inline constexpr QLatin1String kEmptyChannelBaseline{"__empty_channel_baseline__"};

// Codes of the last check of a source.
namespace check_codes {
inline constexpr QLatin1String authenticationRequired{"authentication_required"};
inline constexpr QLatin1String network{"network"};
inline constexpr QLatin1String invalidSubscription{"invalid_subscription"};
inline constexpr QLatin1String sourceCheckFailed{"source_check_failed"};
inline constexpr QLatin1String boundedCursorMiss{"bounded_cursor_miss"};
}  // namespace check_codes

struct SubscribedChannel {
  qint64 id = 0;
  QString channelId;
  QString channelName;
  std::optional<QString> channelHandle;
  std::optional<QString> thumbnail;
  std::optional<qint64> subscriberCount;
  std::optional<qint64> videoCount;
  QString webpageUrl;
  std::optional<QString> description;
  QDateTime subscribedAt;
  std::optional<QDateTime> lastChecked;
  std::optional<QString> latestVideoId;
  std::optional<QString> latestVideoTitle;
  std::optional<QDateTime> latestVideoDate;
  bool hasNewVideos = false;
  bool isPaused = false;
  SubscriptionWatchMode watchMode = SubscriptionWatchMode::notifyOnly;
  qint64 autoDownloadLookbackHours = 24;
  std::optional<QString> autoDownloadOptionsJson;
  std::optional<QDateTime> autoDownloadEnabledAt;
  std::optional<QDateTime> lastSuccessfulCheck;
  std::optional<QDateTime> nextCheckAt;
  qint64 consecutiveFailureCount = 0;
  std::optional<QString> lastCheckErrorCode;

  QString canonicalSourceId() const;
  FollowedSourcePlatform sourcePlatform() const;
  QString displayHandle() const;
  QString toString() const;
  bool operator==(const SubscribedChannel&) const = default;
};

struct SubscriptionDiscoveredItem {
  qint64 id = 0;
  qint64 subscriptionId = 0;
  QString channelId;
  QString channelName;
  QString videoId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnailUrl;
  std::optional<QDateTime> publishedAt;
  SubscriptionReadState readState = SubscriptionReadState::unread;
  SubscriptionAdmissionState admissionState = SubscriptionAdmissionState::notRequested;
  std::optional<QString> downloadStatus;

  bool operator==(const SubscriptionDiscoveredItem&) const = default;
};

// An item seen in a listing, before it is stored.
struct SubscriptionDiscoveryCandidate {
  QString remoteMediaId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnailUrl;
  std::optional<QDateTime> publishedAt;
  // A row made from it starts unread; else seen.
  bool unread = true;

  bool operator==(const SubscriptionDiscoveryCandidate&) const = default;
};

struct SubscriptionCheckResult {
  int newItemCount = 0;
  bool operator==(const SubscriptionCheckResult&) const = default;
};

// One table holds the sources of three platforms: Instagram and TikTok ids carry a prefix.
struct FollowedSourceIdentity {
  static FollowedSourcePlatform platformOf(const QString& storedId);
  static QString sourceIdOf(const QString& storedId);
  // Throw ArgumentError for a blank id.
  static QString instagramStorageId(const QString& profileId);
  static QString tiktokStorageId(const QString& creatorId);
  static bool isInstagramUrl(const QString& text);
  static bool isTikTokUrl(const QString& text);
};

// Version 1 of the stored configuration; `presetJson` is the preset record's JSON object text.
struct SubscriptionAutoDownloadConfig {
  QString presetId;
  QString presetJson = QStringLiteral("{}");
  QString destinationPath;
  std::optional<QString> collectionId;

  // None when usable, else "missing_preset", "interactive_preset_fallback" or "invalid_destination".
  std::optional<QString> validate() const;
  QString toJsonString() const;
  // None for anything but a valid version-1 object; never throws.
  static std::optional<SubscriptionAutoDownloadConfig> tryParse(const std::optional<QString>& text);
  bool operator==(const SubscriptionAutoDownloadConfig&) const = default;
};

struct SubscriptionAutoDownloadPolicy {
  static constexpr qint64 kMinLookbackHours = 1;
  static constexpr qint64 kMaxLookbackHours = 720;

  static std::optional<QString> validate(const std::optional<SubscriptionAutoDownloadConfig>& config,
                                         const std::optional<QDateTime>& enabledAt, qint64 lookbackHours);
  static QDateTime lookbackDayFloor(const QDateTime& time);
  // Inclusive lower bound; a publication at exactly midnight UTC is a date and counts from the
  // start of the bound's day. Never in the future.
  static bool publishedWithinLookback(std::chrono::seconds lookback, const QDateTime& now, const QDateTime& publishedAt);
};

// A date written at midnight UTC carries no time of day.
bool isDateOnly(const QDateTime& time);

}  // namespace app::following
