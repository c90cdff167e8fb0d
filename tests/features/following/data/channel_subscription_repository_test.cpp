// The repository's decisions over a real database file, with listings handed in by the test.

#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"

#include "core/database/database_test_support.h"
#include "core/database/schema/schema_test_database.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <map>

namespace app::following {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// The id decides title and URL, so equal ids make equal entries. The upload date is left out by
// default, and that matters: undated items make a check ask for the longer read.
PlaylistVideo entry(const QString& id, std::optional<QString> uploadDate = std::nullopt) {
  PlaylistVideo video;
  video.id = id;
  video.title = QStringLiteral("Title ") + id;
  video.url = QStringLiteral("https://v.test/") + id;
  video.uploadDate = std::move(uploadDate);
  return video;
}

// Counts down because a listing has its newest entry first: entries(1, 3) gives e3, e2, e1. With
// from above to the list is empty.
QList<PlaylistVideo> entries(int from, int to) {
  QList<PlaylistVideo> list;
  for (int i = to; i >= from; --i) list << entry(QStringLiteral("e%1").arg(i));
  return list;
}

// Runs the real repository and local data source on a database in a temporary folder, while the
// listings, the failures and the clock belong to the test. A test changes listings_, failing_ or
// *now_ and then checks a source; reads_ and maxRunning_ show what the repository asked of the
// loader.
class ChannelSubscriptionRepositoryTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<app::testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("repo.db")));
    now_ = std::make_shared<QDateTime>(QDateTime(QDate(2024, 5, 10), QTime(15, 0), Qt::UTC));
    std::shared_ptr<QDateTime> now = now_;
    // The data source asks this clock whenever it needs the time, so a test moves time by
    // assigning through now_. The lambda holds its own share of the pointer and does not depend on
    // the fixture.
    local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*db_, [now] { return *now; });
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = local_;
    deps.pairPause = 50ms;
    deps.channelRangeLoader = [this](QString url, int start, int end,
                                     std::optional<QString>) -> QCoro::Task<core::Result<ChannelListing>> {
      // Recorded before the first suspension, so a read that is going to fail is counted too.
      reads_.push_back({url, start, end});
      ++running_;
      maxRunning_ = std::max(maxRunning_, running_);
      // The pause gives a second read the chance to start while this one is open. Without a
      // suspension here the reads would run one after the other and maxRunning_ would stay at 1.
      co_await QCoro::sleepFor(20ms);
      --running_;
      if (failing_.contains(url)) {
        co_return core::Result<ChannelListing>::failure(core::AppException::network(QStringLiteral("offline")));
      }
      ChannelInfo channel;
      channel.id = creatorId_;
      channel.title = QStringLiteral("Listed");
      // A URL without a listing gets an empty list from the map, which reads as a source that
      // lists nothing.
      QList<PlaylistVideo> listed = listings_[url];
      QList<PlaylistVideo> range;
      // Positions count from 1 and include both ends. A start of 0 means the first entry and an
      // end of 0 means the whole list. Asking 16 to 100 of 18 entries gives positions 16, 17 and
      // 18.
      for (int i = std::max(1, start); i <= (end > 0 ? end : listed.size()) && i <= listed.size(); ++i) {
        range << listed.at(i - 1);
      }
      // Runs after the listing was taken but before the repository gets it, which is the moment
      // for changing the row in the middle of a check.
      if (onRead_) onRead_();
      co_return core::Result<ChannelListing>::success({channel, range});
    };
    repository_ = std::make_unique<ChannelSubscriptionRepositoryImpl>(std::move(deps));
  }
  void TearDown() override {
    // The users of the database go first, and only then is it closed.
    repository_.reset();
    local_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // The listing has to be in place before subscribing, because subscribing reads it to set the
  // cursor: a baseline of entries(1, 3) leaves e3 as the latest id.
  void follow(const QString& id, const QString& url, QList<PlaylistVideo> baseline) {
    listings_[url] = std::move(baseline);
    ChannelInfo info;
    info.id = id;
    info.title = id;
    info.webpageUrl = url;
    auto followed = awaitTask(repository_->subscribe(info));
    ASSERT_TRUE(followed.isSuccess()) << followed.toString().toStdString();
  }

  // A missing row comes back as a default one, so a wrong id shows up as a failed comparison and
  // not as a crash.
  SubscribedChannel row(const QString& id) { return awaitTask(local_->getByChannelId(id)).value_or(SubscribedChannel{}); }

  struct Read {
    QString url;
    int start = 0;
    int end = 0;
  };

  std::unique_ptr<app::testing::SchemaTestDatabase> db_;
  std::shared_ptr<QDateTime> now_;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::unique_ptr<ChannelSubscriptionRepositoryImpl> repository_;
  std::map<QString, QList<PlaylistVideo>> listings_;
  QSet<QString> failing_;
  // The id the loader reports for a listed channel, which may differ from the id the test followed
  // with.
  QString creatorId_ = QStringLiteral("listed-id");
  std::vector<Read> reads_;
  std::function<void()> onRead_;
  int running_ = 0;
  int maxRunning_ = 0;
};

TEST_F(ChannelSubscriptionRepositoryTest, FollowValidatesAndStoresTikTokCreatorsUnderTheirPrefixOnce) {
  ChannelInfo blank;
  blank.id = QStringLiteral("x");
  blank.title = QStringLiteral("x");
  auto refused = awaitTask(repository_->subscribe(blank));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(refused.exceptionOrNull()->toString(), core::AppException::validation(QStringLiteral("Channel URL is required")).toString());

  const QString url = QStringLiteral("https://www.tiktok.com/@who");
  // The spaces are there to be trimmed: the row is found under "tiktok:7001", built from the
  // listed id and not from "@who".
  creatorId_ = QStringLiteral(" 7001 ");
  follow(QStringLiteral("@who"), url, entries(1, 3));
  EXPECT_EQ(row(QStringLiteral("tiktok:7001")).latestVideoId, QStringLiteral("e3"));
  // The listing now starts with e4, but following again must not move the cursor. It stays at e3,
  // so e4 can still be found as new; only the stored address changes.
  listings_[url] = entries(1, 4);
  ChannelInfo again;
  again.id = QStringLiteral("@who");
  again.title = QStringLiteral("Renamed");
  again.webpageUrl = url + QStringLiteral("?lang=en");
  ASSERT_TRUE(awaitTask(repository_->subscribe(again)).isSuccess());
  // Both follows resolve to the same listed id, so the second updates the row in place of adding
  // one.
  EXPECT_EQ(awaitTask(local_->getAllSubscriptions()).size(), 1u);
  EXPECT_EQ(row(QStringLiteral("tiktok:7001")).webpageUrl, url + QStringLiteral("?lang=en"));
  EXPECT_EQ(row(QStringLiteral("tiktok:7001")).latestVideoId, QStringLiteral("e3"));
}

TEST_F(ChannelSubscriptionRepositoryTest, TheCursorDecidesWhatIsNew) {
  const QString url = QStringLiteral("https://y.test/a");
  follow(QStringLiteral("UCa"), url, entries(1, 15));
  // Three new at the top of a full page: the others are known and stay seen.
  listings_[url] = entries(1, 18);
  *now_ = now_->addSecs(7200);
  // The first page of 15 holds e18 down to e4, with the cursor e15 in fourth place. The three
  // entries above it are new.
  auto checked = awaitTask(repository_->checkChannel(QStringLiteral("UCa"), SubscriptionScanSchedule::daily));
  ASSERT_TRUE(checked.isSuccess());
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 3);
  // Items without dates ask once for the longer read; once backfilled, a check reads one page.
  EXPECT_EQ(reads_.back().start, 16);
  // The second read goes on where the first page ended, from 16 up to the bound of 100.
  EXPECT_EQ(reads_.back().end, 100);
  // The next check is counted from the time of this one, two hours after the follow, and not from
  // the follow itself.
  EXPECT_EQ(row(QStringLiteral("UCa")).nextCheckAt, now_->addSecs(24 * 3600));
  listings_[url] = entries(1, 19);
  checked = awaitTask(repository_->checkChannel(QStringLiteral("UCa"), SubscriptionScanSchedule::daily));
  ASSERT_TRUE(checked.isSuccess());
  // The cursor moved to e18 with the last check, so e19 alone is above it.
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 1);
  EXPECT_EQ(reads_.back().start, 0);
  EXPECT_EQ(reads_.back().end, 15);

  // A source that listed nothing when followed takes everything it lists now, without a warning.
  const QString empty = QStringLiteral("https://y.test/empty");
  follow(QStringLiteral("UCe"), empty, {});
  // An empty listing stores a marker as the cursor. It tells a source that had nothing from one
  // whose cursor has dropped out of the listing, which would leave an error code.
  EXPECT_EQ(row(QStringLiteral("UCe")).latestVideoId, kEmptyChannelBaseline);
  listings_[empty] = entries(1, 3);
  checked = awaitTask(repository_->checkChannel(QStringLiteral("UCe"), SubscriptionScanSchedule::manual));
  ASSERT_TRUE(checked.isSuccess());
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 3);
  EXPECT_EQ(row(QStringLiteral("UCe")).lastCheckErrorCode, std::nullopt);
  // A manual schedule sets no time for another check.
  EXPECT_EQ(row(QStringLiteral("UCe")).nextCheckAt, std::nullopt);
}

TEST_F(ChannelSubscriptionRepositoryTest, ASourceRemovedOrPausedDuringItsCheckIsNotWritten) {
  const QString url = QStringLiteral("https://y.test/p");
  follow(QStringLiteral("UCp"), url, entries(1, 2));
  listings_[url] = entries(1, 4);
  const std::optional<QDateTime> before = row(QStringLiteral("UCp")).lastChecked;
  // Pauses the source while its listing is on the way back to the repository.
  onRead_ = [this] { awaitTask(local_->setPaused(QStringLiteral("UCp"), true)); };
  auto checked = awaitTask(repository_->checkChannel(QStringLiteral("UCp"), SubscriptionScanSchedule::hourly));
  ASSERT_TRUE(checked.isSuccess());
  // The listing holds e4 and e3 above the cursor e2, yet nothing is counted and neither the cursor
  // nor the check time moves. The check itself still succeeds.
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 0);
  EXPECT_EQ(row(QStringLiteral("UCp")).lastChecked, before);
  EXPECT_EQ(row(QStringLiteral("UCp")).latestVideoId, QStringLiteral("e2"));

  // The hook is swapped before the pause is lifted, so the source is active when the next check
  // starts and is removed during its read.
  onRead_ = [this] { awaitTask(local_->unsubscribe(QStringLiteral("UCp"))); };
  awaitTask(local_->setPaused(QStringLiteral("UCp"), false));
  checked = awaitTask(repository_->checkChannel(QStringLiteral("UCp"), SubscriptionScanSchedule::hourly));
  ASSERT_TRUE(checked.isSuccess());
  // A finished check must not bring the removed row back.
  EXPECT_FALSE(awaitTask(local_->isSubscribed(QStringLiteral("UCp"))));
  onRead_ = nullptr;
  // This time the row is gone before the check starts, and that is a failure, unlike a removal on
  // the way.
  checked = awaitTask(repository_->checkChannel(QStringLiteral("UCp"), SubscriptionScanSchedule::hourly));
  ASSERT_TRUE(checked.isFailure());
  EXPECT_EQ(checked.exceptionOrNull()->toString(),
            core::AppException::validation(QStringLiteral("Followed channel no longer exists")).toString());
}

TEST_F(ChannelSubscriptionRepositoryTest, ASecondCheckOfTheSameSourceWhileOneRunsReturnsAtOnce) {
  const QString url = QStringLiteral("https://y.test/f");
  follow(QStringLiteral("UCf"), url, entries(1, 2));
  listings_[url] = entries(1, 5);
  // A QCoro task starts running when it is called, so this check is already waiting in its read
  // when the next line looks. It is kept unawaited to leave it open.
  auto first = repository_->checkChannel(QStringLiteral("UCf"), SubscriptionScanSchedule::hourly);
  EXPECT_TRUE(repository_->checksInFlight().contains(QStringLiteral("UCf")));
  auto second = awaitTask(repository_->checkChannel(QStringLiteral("UCf"), SubscriptionScanSchedule::hourly));
  ASSERT_TRUE(second.isSuccess());
  // The second caller gets a success with nothing new, and the count of 3 goes to the first, so
  // the same items are not reported twice.
  EXPECT_EQ(second.dataOrThrow().newItemCount, 0);
  auto done = awaitTask(std::move(first));
  ASSERT_TRUE(done.isSuccess());
  EXPECT_EQ(done.dataOrThrow().newItemCount, 3);
  EXPECT_TRUE(repository_->checksInFlight().isEmpty());
}

TEST_F(ChannelSubscriptionRepositoryTest, CheckAllRunsPairsAndNamesTheFailures) {
  for (int i = 1; i <= 5; ++i) {
    // The clock moves one second after each follow. The five follow times therefore differ, and
    // "newest first" has one possible order, starting with source 5.
    follow(QStringLiteral("UC%1").arg(i), QStringLiteral("https://y.test/%1").arg(i), entries(1, 1));
    *now_ = now_->addSecs(1);
  }
  for (int i = 1; i <= 5; ++i) listings_[QStringLiteral("https://y.test/%1").arg(i)] = entries(1, 2);
  failing_.insert(QStringLiteral("https://y.test/3"));
  // Following has read the listings too, so the records start afresh and count the check alone.
  reads_.clear();
  maxRunning_ = 0;
  auto all = awaitTask(repository_->checkAllChannelsForNewVideos());
  ASSERT_TRUE(all.isFailure());
  EXPECT_EQ(all.exceptionOrNull()->toString(), QStringLiteral("Exception: Failed to check 1 of 5 followed sources"));
  EXPECT_EQ(reads_.size(), 5u);
  // Five sources in pairs run as two, two and one. A 1 here would mean they ran singly, a 3 that
  // pairs overlapped.
  EXPECT_EQ(maxRunning_, 2);
  // Newest followed first, in pairs.
  EXPECT_EQ(reads_.front().url, QStringLiteral("https://y.test/5"));
  // One failing source fails the result as a whole, but what the other four found is stored all
  // the same.
  for (int i : {1, 2, 4, 5}) EXPECT_EQ(row(QStringLiteral("UC%1").arg(i)).latestVideoId, QStringLiteral("e2"));
  EXPECT_EQ(row(QStringLiteral("UC3")).lastCheckErrorCode, QStringLiteral("network"));
  EXPECT_EQ(row(QStringLiteral("UC3")).consecutiveFailureCount, 1);
}

TEST_F(ChannelSubscriptionRepositoryTest, WatchSettingsClampKeepTheEnableTimeAndRefuseBadConfigurations) {
  follow(QStringLiteral("UCw"), QStringLiteral("https://y.test/w"), entries(1, 1));
  ASSERT_TRUE(awaitTask(repository_->setWatchConfiguration(QStringLiteral("UCw"), std::nullopt, 0,
                                                           SubscriptionWatchMode::notifyOnly))
                  .isSuccess());
  // Hours outside the range are pulled to its nearest end and not refused: 0 becomes 1, and 1000
  // becomes 720, which is 30 days.
  EXPECT_EQ(row(QStringLiteral("UCw")).autoDownloadLookbackHours, 1);
  ASSERT_TRUE(awaitTask(repository_->setWatchConfiguration(QStringLiteral("UCw"), std::nullopt, 1000,
                                                           SubscriptionWatchMode::notifyOnly))
                  .isSuccess());
  EXPECT_EQ(row(QStringLiteral("UCw")).autoDownloadLookbackHours, 720);

  SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("p");
  config.presetJson = QStringLiteral(R"({"a":1})");
  // Preset and JSON are filled in, so the relative folder is what gets the configuration refused.
  config.destinationPath = QStringLiteral("relative");
  auto refused = awaitTask(repository_->setWatchConfiguration(QStringLiteral("UCw"), config, 24,
                                                              SubscriptionWatchMode::notifyAndAutoDownload));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(QStringLiteral("invalid_destination")));

  config.destinationPath = tempDir().path();
  ASSERT_TRUE(awaitTask(repository_->setWatchConfiguration(QStringLiteral("UCw"), config, 24,
                                                           SubscriptionWatchMode::notifyAndAutoDownload))
                  .isSuccess());
  const auto enabled = row(QStringLiteral("UCw")).autoDownloadEnabledAt;
  ASSERT_TRUE(enabled);
  *now_ = now_->addSecs(3600);
  ASSERT_TRUE(awaitTask(repository_->setWatchConfiguration(QStringLiteral("UCw"), config, 48,
                                                           SubscriptionWatchMode::notifyAndAutoDownload))
                  .isSuccess());
  // Saving an already automatic source again changes its hours from 24 to 48 but keeps the first
  // enable time, although the clock is an hour further on.
  EXPECT_EQ(row(QStringLiteral("UCw")).autoDownloadEnabledAt, enabled);
  EXPECT_EQ(row(QStringLiteral("UCw")).autoDownloadLookbackHours, 48);
}

}  // namespace
}  // namespace app::following
