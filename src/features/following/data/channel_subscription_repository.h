#pragma once

// What following a source and checking it mean. Following stores the source under its platform's
// id and records a baseline, so that everything already published counts as seen. A check lists
// the newest items, finds the stored cursor among them, stores what lies above it as new and, on
// failure, records a code and a backed-off next check. Every operation answers a Result.

#include "core/utils/task_forward.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
struct InstagramProfilePage;
}

namespace app::following {

class ChannelSubscriptionLocalDataSource;

class ChannelSubscriptionRepository {
 public:
  virtual ~ChannelSubscriptionRepository() = default;

  virtual QCoro::Task<core::Result<void>> subscribe(ChannelInfo info) = 0;
  virtual QCoro::Task<core::Result<void>> unsubscribe(QString channelId) = 0;
  virtual QCoro::Task<core::Result<bool>> isSubscribed(QString channelId) = 0;
  virtual QCoro::Task<core::Result<SubscriptionCheckResult>> checkChannel(QString channelId,
                                                                          SubscriptionScanSchedule schedule) = 0;
  virtual QCoro::Task<core::Result<int>> checkAllChannelsForNewVideos() = 0;
  virtual QCoro::Task<core::Result<void>> setWatchConfiguration(QString channelId,
                                                                std::optional<SubscriptionAutoDownloadConfig> config,
                                                                qint64 lookbackHours, SubscriptionWatchMode mode) = 0;
  virtual QCoro::Task<core::Result<void>> setPaused(QString channelId, bool paused) = 0;
  virtual QCoro::Task<core::Result<void>> markDiscoveredItemsSeen(std::optional<qint64> subscriptionId) = 0;
};

struct ChannelSubscriptionRepositoryDependencies {
  using RangeLoader = std::function<QCoro::Task<core::Result<ChannelListing>>(
      QString url, int startIndex, int endIndex, std::optional<QString> proxyUrl)>;
  using InstagramPageLoader = std::function<QCoro::Task<core::Result<engines::InstagramProfilePage>>(
      QString url, int startIndex, int endIndex, std::optional<QString> proxyUrl)>;
  using MetadataLoader =
      std::function<QCoro::Task<core::Result<ChannelInfo>>(QString url, std::optional<QString> proxyUrl)>;

  std::shared_ptr<ChannelSubscriptionLocalDataSource> local;
  RangeLoader channelRangeLoader;
  InstagramPageLoader instagramPageLoader;
  // The YouTube metadata read at follow time.
  MetadataLoader metadataLoader;
  // None: no proxy.
  std::function<std::optional<QString>()> proxyUrlResolver;
  // The pause between two pairs of a check-all.
  std::chrono::milliseconds pairPause{500};
};

class ChannelSubscriptionRepositoryImpl final : public ChannelSubscriptionRepository {
 public:
  static constexpr int kFirstPageEnd = 15;
  static constexpr int kExtensionStart = 16;
  static constexpr int kExtensionEnd = 100;

  explicit ChannelSubscriptionRepositoryImpl(ChannelSubscriptionRepositoryDependencies dependencies);
  ~ChannelSubscriptionRepositoryImpl() override;

  QCoro::Task<core::Result<void>> subscribe(ChannelInfo info) override;
  QCoro::Task<core::Result<void>> unsubscribe(QString channelId) override;
  QCoro::Task<core::Result<bool>> isSubscribed(QString channelId) override;
  QCoro::Task<core::Result<SubscriptionCheckResult>> checkChannel(QString channelId,
                                                                  SubscriptionScanSchedule schedule) override;
  QCoro::Task<core::Result<int>> checkAllChannelsForNewVideos() override;
  QCoro::Task<core::Result<void>> setWatchConfiguration(QString channelId,
                                                        std::optional<SubscriptionAutoDownloadConfig> config,
                                                        qint64 lookbackHours, SubscriptionWatchMode mode) override;
  QCoro::Task<core::Result<void>> setPaused(QString channelId, bool paused) override;
  QCoro::Task<core::Result<void>> markDiscoveredItemsSeen(std::optional<qint64> subscriptionId) override;

  const QSet<QString>& checksInFlight() const { return *checksInFlight_; }

  // 1 h, 3 h, 6 h, then 12 h after that many earlier failures.
  static std::chrono::hours failureBackoff(qint64 previousFailures);
  // The date of an eight-digit upload date at 00:00 UTC, else the release time.
  static std::optional<QDateTime> entryPublishedAt(const PlaylistVideo& entry);
  static bool publishedAfterFollow(const std::optional<QDateTime>& publishedAt, const QDateTime& subscribedAt);
  static SubscriptionDiscoveryCandidate candidateFor(const PlaylistVideo& entry, const QString& storedId,
                                                     const QString& sourceUrl, bool unread);

 private:
  QCoro::Task<void> followYouTube(ChannelInfo info);
  QCoro::Task<void> followTikTok(ChannelInfo info);
  QCoro::Task<void> followInstagram(ChannelInfo info);
  QCoro::Task<void> recordBaseline(QString storedId, QList<PlaylistVideo> entries);
  QCoro::Task<ChannelListing> loadSource(SubscribedChannel source, int endIndex, std::optional<QString> proxyUrl,
                                         int startIndex);
  QCoro::Task<ChannelListing> instagramAsChannel(QString url, ChannelInfo fallback, int startIndex, int endIndex,
                                                 std::optional<QString> proxyUrl);
  QCoro::Task<SubscriptionCheckResult> runCheck(QString channelId, std::optional<std::chrono::seconds> interval,
                                                QDateTime checkedAt);
  std::optional<QString> proxyUrl() const;

  ChannelSubscriptionRepositoryDependencies deps_;
  // Shared with running checks, which may outlive a call's frame but not this object.
  std::shared_ptr<QSet<QString>> checksInFlight_ = std::make_shared<QSet<QString>>();
};

}  // namespace app::following
