// Followed channels end to end: Debian's yt-dlp reads loopback RSS feeds through a small extractor
// of the test's own (the generic one numbers feed entries by position, so new items at the top
// would shift every id), the checks store what is new, one notice reaches a stand-in notification
// server, and automatic admission takes the new items once. The clock is the test's.

#include "support/follow_feed_extractor.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/database/database_test_support.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/errors/result.h"
#include "core/work/work_interfaces.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

namespace app::following {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// Carries the database path from the interruption test to its child process. Unset or empty means
// an ordinary run.
constexpr char kChildVariable[] = "FOLLOWING_ADMISSION_CHILD_DB";



// What the tests follow: one feed, newest first, published a minute apart before `newest`.
QByteArray feedXml(const QString& title, const QStringList& guids, const QString& clipBase, const QDateTime& newest) {
  // The entry at index i is dated i minutes before newest, so with g3, g2, g1 the last is two
  // minutes older than the first. Guids and titles go in without XML escaping, so callers must
  // pass plain text.
  QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8() + "</title>";
  for (int i = 0; i < guids.size(); ++i) {
    const QDateTime published = newest.addSecs(-60 * i).toUTC();
    xml += "<item><guid>" + guids.at(i).toUtf8() + "</guid><title>Upload " + guids.at(i).toUtf8() +
           "</title><link>" + (clipBase + guids.at(i) + QStringLiteral(".mp4")).toUtf8() + "</link><pubDate>" +
           QLocale::c().toString(published, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toUtf8() +
           " +0000</pubDate></item>";
  }
  return xml + "</channel></rss>";
}

// Counts down to match the feed's order: guidRange(1, 3) gives g3, g2, g1.
QStringList guidRange(int from, int to) {
  QStringList guids;
  for (int i = to; i >= from; --i) guids << QStringLiteral("g%1").arg(i);
  return guids;
}

// The admission callback in the fixture expects this preset id, which shows that the stored
// configuration reaches it unchanged.
SubscriptionAutoDownloadConfig automaticConfig(const QString& folder) {
  SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("best");
  config.presetJson = QStringLiteral(R"({"id":"best","fallbackBehavior":"nearest"})");
  config.destinationPath = folder;
  return config;
}

// Puts the real reader, repository, notifier and poll service together over a loopback feed and a
// database file. A test follows a feed, advances the clock, serves a longer feed and checks again;
// automatic_ collects the URLs that automatic admission asked for. The database side can be closed
// and opened again within a test, which stands for a restart of the program.
class FollowedChannelsTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ytDlp_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // A skip leaves SetUp here, but GoogleTest still runs TearDown, so that has to cope with
    // members that were not yet set.
    if (ytDlp_.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    // yt-dlp looks for plugins below its configuration folder, so the extractor is written there
    // and XDG_CONFIG_HOME is pointed at it. The yt-dlp processes started later inherit the
    // variable.
    tempDir().writeFile(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor/followfeed.py"),
                        app::testing::kFollowFeedExtractor);
    previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", tempDir().filePath(QStringLiteral("config")).toUtf8());
    // Starts in whole seconds two hours before the real time, so the first advance by 2h lands
    // close to the present.
    now_ = std::make_shared<QDateTime>(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 7200, Qt::UTC));
    openDatabase();
  }

  void TearDown() override {
    closeDatabase();
    // An empty path means SetUp stopped before it touched the variable, so there is nothing to put
    // back.
    if (!ytDlp_.isEmpty()) qputenv("XDG_CONFIG_HOME", previousConfigHome_);
  }

  // Builds what depends on the database and can run again after closeDatabase. The file name stays
  // the same, so the rows of the earlier session are found again.
  void openDatabase() {
    db_ = std::make_unique<app::testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("app.db")));
    std::shared_ptr<QDateTime> now = now_;
    local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*db_, [now] { return *now; });
    YouTubeChannelRepository::Config config;
    config.ytDlpPath = ytDlp_;
    reader_ = std::make_shared<YouTubeChannelRepository>(config);
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = local_;
    // The loaders hold the reader itself and not the fixture, so it lives as long as the
    // repository does.
    const std::shared_ptr<YouTubeChannelRepository> reader = reader_;
    deps.channelRangeLoader = [reader](QString url, int start, int end, std::optional<QString> proxy) {
      return reader->getChannelInfo(std::move(url), start, end, std::move(proxy));
    };
    deps.metadataLoader = [reader](QString url, std::optional<QString> proxy) {
      return reader->getChannelMetadata(std::move(url), std::move(proxy));
    };
    repository_ = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
    admission_ = std::make_unique<work::FollowingAutoAdmissionProvider>();
    // Stands in for the download flow: it notes the URL, stores a finished download row and hands
    // back that row's id. Without the row the admitted item would have no download to refer to.
    admission_->setValue(std::make_shared<const work::FollowingAutoAdmission>(
        [this](QString url, work::SubscriptionAutoDownloadConfig config) -> QCoro::Task<std::optional<qint64>> {
          automatic_ << url;
          EXPECT_EQ(config.presetId, QStringLiteral("best"));
          co_return co_await storeDownload(url);
        }));
  }

  // Takes things down against the order in which they use each other: the poll service asks for
  // the notifier, the notifier uses the repository and the data source, and those use the
  // database, which is closed last.
  void closeDatabase() {
    poll_.reset();
    notifier_.reset();
    repository_.reset();
    local_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  // A download row as the home flow would leave it.
  QCoro::Task<std::optional<qint64>> storeDownload(QString url) {
    // Stored as completed, with the item's URL as its source, so nothing has to be downloaded.
    auto id = co_await database::insertInto(
        db_->downloads(), database::DownloadsCompanion::insert(url, QStringLiteral("clip.mp4"), tempDir().path(),
                                                               QStringLiteral("completed")));
    EXPECT_TRUE(id.isSuccess());
    co_return id.dataOrNull();
  }

  // The notifier with in-app notices and a system notice through the session bus.
  void makeNotifier(bool withSystemNotices = true) {
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    preferences_ = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    center_ = std::make_unique<desktop::NotificationCenterService>(preferences_);
    // Without system notices no server and no service are made, and the showSystemNotice callback
    // stays unset.
    if (withSystemNotices) {
      server_ = std::make_unique<app::testing::StandInNotificationServer>();
      ASSERT_TRUE(server_->registered());
      system_ = std::make_unique<desktop::NotificationService>();
      awaitTask(system_->initialize(nullptr));
    }
    ChannelSubscriptionNotifierDependencies deps;
    deps.repository = repository_;
    deps.local = local_;
    deps.autoAdmission = admission_.get();
    deps.notificationCenter = center_.get();
    // A plain pointer is enough in the callback, because system_ is declared before notifier_ and
    // so outlives it.
    desktop::NotificationService* system = system_.get();
    if (system) {
      deps.showSystemNotice = [system](QString id, QString title, QString body, std::function<void()> open) {
        return system->showIdentified(std::move(id), std::move(title), std::move(body), std::move(open));
      };
    }
    deps.openFollowing = [this](std::optional<qint64> selected) { opened_.push_back(selected); };
    notifier_ = std::make_unique<ChannelSubscriptionNotifier>(std::move(deps));
    // The notifier is looked up when the poll service asks and not bound here, so the lambda gives
    // whatever notifier_ holds at that time.
    poll_ = std::make_unique<SubscriptionPollService>(local_, [this] { return notifier_.get(); });
  }

  // Replaces the whole feed, dated by the test clock at this moment. Serving a longer range later
  // therefore redates the old entries as well, and they are known again by guid and not by date.
  void serveFeed(const QStringList& guids) {
    server_http_.addBody(QStringLiteral("/feeds/chan-a.xml"),
                         feedXml(QStringLiteral("Chan A"), guids, server_http_.url(QStringLiteral("/clips/")), *now_),
                         "application/rss+xml");
  }

  QString feedUrl() const { return server_http_.url(QStringLiteral("/feeds/chan-a.xml")); }

  void follow(const QStringList& baseline) {
    serveFeed(baseline);
    ChannelInfo info;
    info.id = QStringLiteral("chan-a");
    info.title = QStringLiteral("Chan A");
    info.webpageUrl = feedUrl();
    // The long wait is for a real yt-dlp process, which may start slowly.
    auto followed = awaitTask(repository_->subscribe(info), 120s);
    ASSERT_TRUE(followed.isSuccess()) << followed.toString().toStdString();
    // What is switched on later never takes what the follow found.
    advance(std::chrono::seconds(1));
  }

  SubscribedChannel source() {
    auto row = awaitTask(local_->getByChannelId(QStringLiteral("chan-a")));
    EXPECT_TRUE(row.has_value());
    return row.value_or(SubscribedChannel{});
  }

  // Returns items that were not yet announced. That differs from unreadCount, which goes by the
  // read state: an announced item leaves this list but still counts as unread.
  std::vector<SubscriptionDiscoveredItem> unread() {
    auto items = awaitTask(local_->getUnnotifiedItems());
    return items;
  }

  qint64 unreadCount() {
    auto rows = awaitTask(database::selectFrom(
        db_->subscriptionDiscoveredItems(), database::SqlWhere{QStringLiteral("\"read_state\" = 'unread'"), {}}));
    // A failed query gives -1, which cannot be taken for an empty table.
    return rows.isSuccess() ? static_cast<qint64>(rows.dataOrThrow().size()) : -1;
  }

  // The data source reads the clock through the same pointer, so the new time counts from its next
  // call.
  void advance(std::chrono::seconds by) { *now_ = now_->addSecs(by.count()); }

  QString ytDlp_;
  QByteArray previousConfigHome_;
  app::testing::LoopbackHttpServer server_http_;
  std::shared_ptr<QDateTime> now_;
  std::unique_ptr<app::testing::SchemaTestDatabase> db_;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::shared_ptr<YouTubeChannelRepository> reader_;
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository_;
  std::unique_ptr<work::FollowingAutoAdmissionProvider> admission_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<desktop::NotificationCenterService> center_;
  std::unique_ptr<app::testing::StandInNotificationServer> server_;
  std::unique_ptr<desktop::NotificationService> system_;
  std::unique_ptr<ChannelSubscriptionNotifier> notifier_;
  std::unique_ptr<SubscriptionPollService> poll_;
  QStringList automatic_;
  std::vector<std::optional<qint64>> opened_;
};

TEST_F(FollowedChannelsTest, NewUploadsAreStoredAnnouncedOnceAndDownloadedOnce) {
  makeNotifier();
  follow(guidRange(1, 5));
  EXPECT_EQ(source().latestVideoId, QStringLiteral("g5"));
  EXPECT_EQ(unreadCount(), 0);
  // Switched on one second after the follow, so g1 to g5 lie before the enable time and are not
  // for automatic download.
  ASSERT_TRUE(awaitTask(notifier_->setWatchConfiguration(QStringLiteral("chan-a"), automaticConfig(tempDir().path()),
                                                         24, SubscriptionWatchMode::notifyAndAutoDownload)));

  // Three uploads at the top; the next poll finds the source due and stores exactly them.
  advance(2h);
  serveFeed(guidRange(1, 8));
  // One call covers the whole path: the source is due, its feed is read, g6 to g8 are stored above
  // the cursor g5, and each is passed to the admission callback.
  awaitTask(poll_->poll(), 120s);
  EXPECT_EQ(unreadCount(), 3);
  EXPECT_EQ(source().latestVideoId, QStringLiteral("g8"));
  EXPECT_EQ(source().lastCheckErrorCode, std::nullopt);
  // Sorted in a copy, since the order in which items are admitted is not what this test is about.
  QStringList admitted = automatic_;
  admitted.sort();
  EXPECT_EQ(admitted, (QStringList{server_http_.url(QStringLiteral("/clips/g6.mp4")),
                                   server_http_.url(QStringLiteral("/clips/g7.mp4")),
                                   server_http_.url(QStringLiteral("/clips/g8.mp4"))}))
      << automatic_.join(QLatin1Char(' ')).toStdString();

  // The next poll announces them in one system notice and finds nothing new.
  advance(2h);
  awaitTask(poll_->poll(), 120s);
  // The items stored by the first poll are grouped into one system notice, while the notification
  // centre gets an entry for each of the three.
  ASSERT_EQ(server_->notices().size(), 1);
  EXPECT_EQ(server_->notices().front().first, QStringLiteral("3 new uploads"));
  EXPECT_EQ(server_->notices().front().second, QStringLiteral("From 1 followed source"));
  int inApp = 0;
  for (const auto& notice : center_->notifications()) {
    if (notice.type == desktop::AppNotificationType::followingNewUpload) ++inApp;
  }
  EXPECT_EQ(inApp, 3);
  // Being announced does not make an item read, so the count is still 3. Automatic admission was
  // not repeated either.
  EXPECT_EQ(unreadCount(), 3);
  EXPECT_EQ(automatic_.size(), 3);
  // Asking for delivery again adds no notice, because the items are already marked as announced.
  awaitTask(notifier_->deliverPendingNotifications());
  EXPECT_EQ(server_->notices().size(), 1);

  // Two more: one is downloaded by hand first, and automatic admission takes only the other.
  advance(2h);
  serveFeed(guidRange(1, 10));
  // Checks through the repository and not the poll service, so the items are stored without being
  // admitted. That leaves time to take g10 by hand first.
  auto checked = awaitTask(repository_->checkChannel(QStringLiteral("chan-a"), SubscriptionScanSchedule::hourly), 120s);
  ASSERT_TRUE(checked.isSuccess());
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 2);
  std::optional<SubscriptionDiscoveredItem> g10;
  for (const auto& item : unread()) {
    if (item.videoId == QLatin1String("g10")) g10 = item;
  }
  ASSERT_TRUE(g10);
  QStringList manual;
  // The manual path brings its own callback, so this URL lands in manual and not in automatic_.
  EXPECT_TRUE(awaitTask(notifier_->admitDiscoveredItem(*g10, [this, &manual](QString url) {
    manual << url;
    return storeDownload(url);
  })));
  awaitTask(notifier_->admitAutomaticDownloads({QStringLiteral("chan-a")}));
  EXPECT_EQ(manual, QStringList{server_http_.url(QStringLiteral("/clips/g10.mp4"))});
  // Three from the first poll and now g9. A fifth entry would mean that g10 was taken a second
  // time.
  ASSERT_EQ(automatic_.size(), 4);
  EXPECT_EQ(automatic_.last(), server_http_.url(QStringLiteral("/clips/g9.mp4")));

  // A click on the notice of one item selects its source and opens the destination.
  awaitTask(notifier_->deliverPendingNotifications());
  // The second notice covers g9 and g10, the two found since the first one.
  ASSERT_EQ(server_->notices().size(), 2);
}

TEST_F(FollowedChannelsTest, ACursorBeyondTheFirstPageIsFoundByTheExtensionRead) {
  follow(guidRange(1, 5));
  advance(2h);
  serveFeed(guidRange(1, 25));
  // Following has read the feed too, so its requests are dropped before counting.
  server_http_.clearRequests();
  auto checked = awaitTask(repository_->checkChannel(QStringLiteral("chan-a"), SubscriptionScanSchedule::hourly), 120s);
  ASSERT_TRUE(checked.isSuccess()) << checked.toString().toStdString();
  // The first page shows g25 to g11, while the cursor g5 is in place 21. The second read reaches
  // it, and the 20 entries above it are new.
  EXPECT_EQ(checked.dataOrThrow().newItemCount, 20);
  // One request for the first page and one for the extension.
  EXPECT_EQ(server_http_.requestCount(QStringLiteral("/feeds/chan-a.xml")), 2);
  EXPECT_EQ(source().lastCheckErrorCode, std::nullopt);
  EXPECT_EQ(source().latestVideoId, QStringLiteral("g25"));
  EXPECT_EQ(source().nextCheckAt, now_->addSecs(3600));
}

// With 125 entries the cursor g5 is in place 121, beyond the 100 that a check will read. The gap
// is then of unknown size, so the check keeps the first page alone and downloads nothing by
// itself.
TEST_F(FollowedChannelsTest, ACursorBeyondAHundredEntriesIsABoundedMissWithoutAutomaticDownloads) {
  makeNotifier(false);
  follow(guidRange(1, 5));
  ASSERT_TRUE(awaitTask(notifier_->setWatchConfiguration(QStringLiteral("chan-a"), automaticConfig(tempDir().path()),
                                                         24, SubscriptionWatchMode::notifyAndAutoDownload)));
  advance(2h);
  serveFeed(guidRange(1, 125));
  // Fifteen are the entries g125 to g111 of the first page; what the longer read saw below them is
  // not stored.
  EXPECT_EQ(awaitTask(notifier_->checkSourceNow(QStringLiteral("chan-a")), 120s), 15);
  EXPECT_EQ(source().lastCheckErrorCode, QStringLiteral("bounded_cursor_miss"));
  // The cursor moves to the newest entry in spite of the miss, so the next check has a known place
  // to count from.
  EXPECT_EQ(source().latestVideoId, QStringLiteral("g125"));
  EXPECT_EQ(unreadCount(), 15);
  // Automatic mode is on and the items are newer than its start, so it is the miss that holds the
  // downloads back.
  EXPECT_TRUE(automatic_.isEmpty());
}

TEST_F(FollowedChannelsTest, AFailedReadBacksOffAndStoresNothing) {
  follow(guidRange(1, 5));
  server_http_.setStatus(QStringLiteral("/feeds/chan-a.xml"), 500);
  // The wait grows with each failure in a row and stays at 12 hours from the fourth on. The hourly
  // schedule passed below does not shorten it.
  qint64 expectedHours[] = {1, 3, 6, 12, 12};
  for (qint64 hours : expectedHours) {
    // A day is longer than the longest wait, so the source is due again in every round.
    advance(24h);
    auto checked =
        awaitTask(repository_->checkChannel(QStringLiteral("chan-a"), SubscriptionScanSchedule::hourly), 120s);
    ASSERT_TRUE(checked.isFailure());
    EXPECT_EQ(source().lastCheckErrorCode, QStringLiteral("network"));
    EXPECT_EQ(source().nextCheckAt, now_->addSecs(hours * 3600));
  }
  EXPECT_EQ(source().consecutiveFailureCount, 5);
  // A failed read leaves the cursor alone, so uploads made during the outage can still be found
  // afterwards.
  EXPECT_EQ(source().latestVideoId, QStringLiteral("g5"));
  EXPECT_EQ(unreadCount(), 0);
}

// Plays the process killed while admitting: claims the item through automatic admission and then
// waits for the parent's SIGKILL.
TEST_F(FollowedChannelsTest, ChildAdmitsUntilKilled) {
  const QByteArray dbPath = qgetenv(kChildVariable);
  if (dbPath.isEmpty()) GTEST_SKIP() << "runs only as the child of the interruption test";
  // SetUp opened a database in this process's own folder. It is closed here, and the parent's file
  // is opened in its place.
  closeDatabase();
  db_ = std::make_unique<app::testing::SchemaTestDatabase>(QString::fromUtf8(dbPath));
  // No clock is passed, so the data source uses its own. This is why the parent sets its clock to
  // the real time before it stores the item.
  local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*db_);
  ChannelSubscriptionNotifierDependencies deps;
  deps.local = local_;
  admission_->setValue(std::make_shared<const work::FollowingAutoAdmission>(
      [](QString, work::SubscriptionAutoDownloadConfig) -> QCoro::Task<std::optional<qint64>> {
        // Reaching the callback means the item is already claimed in the database, so the parent
        // can kill the process from here on.
        app::testing::sayToParent("admitting");
        // Holds the admission open without a result. The wait around it is 15 minutes, longer than
        // this pause, so it does not give up first.
        co_await QCoro::sleepFor(10min);
        co_return std::nullopt;
      }));
  deps.autoAdmission = admission_.get();
  notifier_ = std::make_unique<ChannelSubscriptionNotifier>(std::move(deps));
  awaitTask(notifier_->admitAutomaticDownloads({QStringLiteral("chan-a")}), 15min);
}

TEST_F(FollowedChannelsTest, AnAdmissionCutByAKillIsInterruptedAndAdmittedOnceByTheFirstPoll) {
  // The item is discovered in automatic mode at the real time, so that the child's clock agrees.
  *now_ = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
  follow(guidRange(1, 1));
  // The mode is set on the data source directly, since this test has no notifier yet.
  awaitTask(local_->setWatchConfiguration(QStringLiteral("chan-a"), automaticConfig(tempDir().path()), 24,
                                          SubscriptionWatchMode::notifyAndAutoDownload));
  advance(1s);
  serveFeed(guidRange(1, 2));
  // Stores g2 without admitting it, which leaves the admission to the child.
  ASSERT_TRUE(awaitTask(repository_->checkChannel(QStringLiteral("chan-a"), SubscriptionScanSchedule::hourly), 120s)
                  .isSuccess());
  // This process lets go of the file before the child opens it.
  closeDatabase();

  QProcess child;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kChildVariable), tempDir().filePath(QStringLiteral("app.db")));
  child.setProcessEnvironment(environment);
  // Starts this same test program again, limited to the one test that plays the child.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=FollowedChannelsTest.ChildAdmitsUntilKilled")});
  ASSERT_TRUE(child.waitForStarted(30000));
  QByteArray said;
  ASSERT_TRUE(runUntil(
      [&] {
        // Output may come in pieces, so it is gathered before the search for the whole line.
        said += child.readAllStandardOutput();
        return said.contains("admitting\n");
      },
      90s))
      << said.constData();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  // SIGKILL cannot be caught, so the child cleans nothing up and its claim stays in the file.
  // Waiting for its end makes sure it no longer holds the database when this process opens it
  // again.
  ASSERT_TRUE(child.waitForFinished(30000));

  openDatabase();
  makeNotifier(false);
  // Due again, so that the first poll checks the source and then admits.
  advance(2h);
  // Takes the place of the poll service that makeNotifier built, this time with times given by the
  // test.
  poll_ = std::make_unique<SubscriptionPollService>(local_, [this] { return notifier_.get(); },
                                                    SubscriptionPollServiceOptions{200ms, 60s});
  poll_->start();
  // Recovery comes first: the claim left by the child has to be released as interrupted before a
  // poll can admit the item again.
  ASSERT_TRUE(runUntil([&] { return poll_->recovered(); }, 60s));
  ASSERT_TRUE(runUntil([&] { return poll_->pollsFinished() >= 1; }, 120s));
  // The child's callback ran in another process and stored no download, so this entry is the first
  // admission that was completed.
  EXPECT_EQ(automatic_, QStringList{server_http_.url(QStringLiteral("/clips/g2.mp4"))});
  awaitTask(poll_->poll(), 120s);
  // A further poll finds g2 already admitted and does not ask for it again.
  EXPECT_EQ(automatic_.size(), 1);
}

}  // namespace
}  // namespace app::following
