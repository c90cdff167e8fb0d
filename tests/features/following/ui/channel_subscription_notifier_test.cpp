// Notices and polls of followed sources over a real database file; items are stored as a check
// would store them, and system notices go to a stand-in server on the private session bus.

#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/database/schema/schema_test_database.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::following {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// Each test gets its own database and preference file in a temporary folder, so stored items and
// notices can't leak from one test to the next. The notifier, repository and data source are the
// real classes; the channel reader, the settings switch and the opening of the following screen
// are replaced by lambdas that record what they were asked.
class ChannelSubscriptionNotifierTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    db_ = std::make_unique<app::testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("n.db")));
    // The clock is a shared value that the data source's lambda holds by its own pointer, so the
    // time stays put at 15:00 UTC and stays valid for as long as the data source does.
    now_ = std::make_shared<QDateTime>(QDateTime(QDate(2024, 5, 10), QTime(15, 0), Qt::UTC));
    std::shared_ptr<QDateTime> now = now_;
    local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*db_, [now] { return *now; });
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = local_;
    // Answers with an empty listing and counts the call, so `listingReads_` shows whether a check
    // reached out at all.
    deps.channelRangeLoader = [this](QString, int, int, std::optional<QString>) -> QCoro::Task<core::Result<ChannelListing>> {
      ++listingReads_;
      co_return core::Result<ChannelListing>::success({});
    };
    repository_ = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
    preferences_ = settings::testing::openStore(tempDir().filePath(QStringLiteral("prefs.json")));
    center_ = std::make_unique<desktop::NotificationCenterService>(preferences_);
    ASSERT_TRUE(server_.registered());
    awaitTask(system_.initialize(nullptr));
    ChannelSubscriptionNotifierDependencies n;
    n.repository = repository_;
    n.local = local_;
    n.notificationCenter = center_.get();
    // The callback is copied into `lastOpen_` before it is moved on; the other way round the test
    // would keep a moved-from function. Calling the copy stands for a click on the notice.
    n.showSystemNotice = [this](QString id, QString title, QString body, std::function<void()> open) {
      lastOpen_ = open;
      return system_.showIdentified(std::move(id), std::move(title), std::move(body), std::move(open));
    };
    // Reads the flag at the moment of delivery, so a test can clear it after set-up has run.
    n.notificationsEnabled = [this] { return notificationsOn_; };
    n.openFollowing = [this](std::optional<qint64> selected) { opened_.push_back(selected); };
    notifier_ = std::make_unique<ChannelSubscriptionNotifier>(std::move(n));
  }
  // The users of the database go first and the file is closed last, because the data source was
  // built on a reference to it. The null check covers a set-up that stopped before the database
  // was made.
  void TearDown() override {
    notifier_.reset();
    repository_.reset();
    local_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A followed source with `titles` stored as new items.
  qint64 sourceWith(const QString& id, const QString& name, const QStringList& titles) {
    ChannelInfo info;
    info.id = id;
    info.title = name;
    info.webpageUrl = QStringLiteral("https://y.test/") + id;
    awaitTask(local_->subscribe(info));
    std::vector<SubscriptionDiscoveryCandidate> candidates;
    // A title also serves as the candidate's first field and as the tail of its link, so titles
    // within one source have to differ.
    for (const QString& title : titles) {
      candidates.push_back({title, QStringLiteral("https://y.test/v/") + title, title, std::nullopt, *now_, true});
    }
    // `value(0)` gives an empty string for an empty list, where `first()` would be out of range.
    awaitTask(local_->reconcileDiscovery(candidates, id, *now_, titles.value(0), titles.value(0), std::nullopt,
                                         std::nullopt, std::nullopt));
    // Reads the source back for its database id, the number that `openFollowing` later receives.
    return awaitTask(local_->getByChannelId(id))->id;
  }

  // Members are destroyed from the bottom up. The notifier uses `center_` by raw pointer and
  // `system_` through a lambda, so both are declared above it.
  std::unique_ptr<app::testing::SchemaTestDatabase> db_;
  std::shared_ptr<QDateTime> now_;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<desktop::NotificationCenterService> center_;
  app::testing::StandInNotificationServer server_;
  desktop::NotificationService system_;
  std::unique_ptr<ChannelSubscriptionNotifier> notifier_;
  std::function<void()> lastOpen_;
  std::vector<std::optional<qint64>> opened_;
  bool notificationsOn_ = true;
  int listingReads_ = 0;
};

// One pending item makes one system notice titled with the source and carrying the item's title,
// while the in-app notice has a worded title. The platform can be told only from the id
// `tiktok:9`, which also ends the link.
TEST_F(ChannelSubscriptionNotifierTest, OneItemNamesItsSourceAndAClickSelectsIt) {
  const qint64 id = sourceWith(QStringLiteral("tiktok:9"), QStringLiteral("Creator"), {QStringLiteral("Dance")});
  awaitTask(notifier_->deliverPendingNotifications());
  ASSERT_EQ(server_.notices().size(), 1);
  EXPECT_EQ(server_.notices().front(), qMakePair(QStringLiteral("Creator"), QStringLiteral("Dance")));
  ASSERT_EQ(center_->notifications().size(), 1u);
  const auto& inApp = center_->notifications().front();
  EXPECT_EQ(inApp.shownTitle(), QStringLiteral("New TikTok post from Creator"));
  EXPECT_TRUE(inApp.id.startsWith(QStringLiteral("following:")));
  EXPECT_EQ(inApp.metadata->at(QStringLiteral("platform")), QStringLiteral("tiktok"));
  // Stops here when no notice handed over a callback, since calling an empty `std::function`
  // throws.
  ASSERT_TRUE(lastOpen_);
  lastOpen_();
  EXPECT_EQ(opened_, (std::vector<std::optional<qint64>>{id}));
  // Notified once: the next run has nothing to say.
  awaitTask(notifier_->deliverPendingNotifications());
  EXPECT_EQ(server_.notices().size(), 1);
}

// Pending items are folded into a single notice: 2 from A and 1 from B give "3 new uploads" and
// "From 2 followed sources". With two sources there is no one source to select, so the click
// passes nullopt.
TEST_F(ChannelSubscriptionNotifierTest, SeveralItemsCountItemsAndSourcesAndAClickSelectsNone) {
  sourceWith(QStringLiteral("UCa"), QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2")});
  sourceWith(QStringLiteral("UCb"), QStringLiteral("B"), {QStringLiteral("b1")});
  awaitTask(notifier_->deliverPendingNotifications());
  ASSERT_EQ(server_.notices().size(), 1);
  EXPECT_EQ(server_.notices().front(), qMakePair(QStringLiteral("3 new uploads"), QStringLiteral("From 2 followed sources")));
  lastOpen_();
  EXPECT_EQ(opened_, (std::vector<std::optional<qint64>>{std::nullopt}));
}

// Items count as notified even when no system notice went out. The unnotified list ends up empty,
// so turning notices back on later doesn't replay them.
TEST_F(ChannelSubscriptionNotifierTest, WithNotificationsOffOnlyInAppNoticesAreMade) {
  notificationsOn_ = false;
  sourceWith(QStringLiteral("UCa"), QStringLiteral("A"), {QStringLiteral("a1")});
  awaitTask(notifier_->deliverPendingNotifications());
  EXPECT_TRUE(server_.notices().isEmpty());
  EXPECT_EQ(center_->notifications().size(), 1u);
  EXPECT_TRUE(awaitTask(local_->getUnnotifiedItems()).empty());
}

// The manual schedule stops the reading of channels, not the delivery of what is already stored:
// one notice goes out and the listing count stays 0.
TEST_F(ChannelSubscriptionNotifierTest, AManualSchedulePollDeliversButChecksNothing) {
  sourceWith(QStringLiteral("UCa"), QStringLiteral("A"), {QStringLiteral("a1")});
  awaitTask(local_->setScanSchedule(SubscriptionScanSchedule::manual));
  SubscriptionPollService poll(local_, [this] { return notifier_.get(); });
  awaitTask(poll.poll());
  EXPECT_EQ(server_.notices().size(), 1);
  EXPECT_EQ(listingReads_, 0);
  // A later start does nothing more.
  poll.start();
  poll.start();
  EXPECT_EQ(poll.generation(), 1);
}

// `calls` shows how far an attempt got. It rises to 1 on the first attempt and must stay there,
// because a held claim, an already admitted item and a refused link are each settled before the
// download callback runs.
TEST_F(ChannelSubscriptionNotifierTest, AdmittingTakesAnItemOnceAndRefusesLinksThatAreNotWeb) {
  sourceWith(QStringLiteral("UCa"), QStringLiteral("A"), {QStringLiteral("a1")});
  auto items = awaitTask(local_->getUnnotifiedItems());
  ASSERT_EQ(items.size(), 1u);
  int calls = 0;
  // A coroutine lambda keeps its captures in the lambda object, so `none` and `calls` have to
  // outlive the task; waiting for each one within this scope sees to that.
  auto none = [&calls](QString) -> QCoro::Task<std::optional<qint64>> {
    ++calls;
    co_return std::nullopt;
  };
  // No download and no failure code: back to not requested, and offered again.
  EXPECT_FALSE(awaitTask(notifier_->admitDiscoveredItem(items.front(), none)));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(awaitTask(local_->tryBeginAdmission(items.front().id)));
  // Another caller holds the claim now.
  EXPECT_FALSE(awaitTask(notifier_->admitDiscoveredItem(items.front(), none)));
  EXPECT_EQ(calls, 1);
  // The copy says admitted while the stored row is still claimed. The answer is true without a
  // download, so it comes from the state of the item passed in.
  SubscriptionDiscoveredItem admitted = items.front();
  admitted.admissionState = SubscriptionAdmissionState::admitted;
  EXPECT_TRUE(awaitTask(notifier_->admitDiscoveredItem(admitted, none)));
  EXPECT_EQ(calls, 1);

  // Gives the claim back, so the refusal that follows can only be due to the link.
  awaitTask(local_->resetAdmission(items.front().id));
  SubscriptionDiscoveredItem script = items.front();
  script.sourceUrl = QStringLiteral("file:///etc/passwd");
  EXPECT_FALSE(awaitTask(notifier_->admitDiscoveredItem(script, none)));
  EXPECT_EQ(calls, 1);
}

TEST(YouTubeChannelReaderTest, AReaderThatHangsIsStoppedAtItsLimit) {
  app::testing::TempDir dir;
  // `exec` lets sleep take over the shell's process, so stopping the started process ends the
  // sleep too and leaves no child behind holding its output open.
  const QString hanging = dir.writeFile(QStringLiteral("yt-dlp"), "#!/bin/sh\nexec sleep 600\n");
  ASSERT_TRUE(QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  YouTubeChannelRepository::Config config;
  config.ytDlpPath = hanging;
  // The script sleeps for 600 s and the test waits at most 90 s, so a failure that arrives in time
  // comes from this 3 s limit.
  config.rangeTimeLimit = 3s;
  config.metadataTimeLimit = 3s;
  YouTubeChannelRepository reader(config);
  auto range = awaitTask(reader.getChannelRange(QStringLiteral("https://y.test/c"), 0, 15), 90s);
  ASSERT_TRUE(range.isFailure());
  EXPECT_EQ(range.exceptionOrNull()->toString(),
            core::AppException::network(QStringLiteral("Channel info request timed out after 60s")).toString());
  auto metadata = awaitTask(reader.getChannelMetadata(QStringLiteral("https://y.test/c")), 90s);
  ASSERT_TRUE(metadata.isFailure());
  EXPECT_EQ(metadata.exceptionOrNull()->toString(),
            core::AppException::network(QStringLiteral("Channel metadata request timed out")).toString());
  // This one ends at once with exit code 1; its error output has to turn up in the message of the
  // failure.
  const QString failing = dir.writeFile(QStringLiteral("fails"), "#!/bin/sh\necho 'ERROR: gone' >&2\nexit 1\n");
  ASSERT_TRUE(QFile::setPermissions(failing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  config.ytDlpPath = failing;
  // The temporary repository lives until the end of the full expression, which includes the wait
  // for its task.
  auto failed = awaitTask(YouTubeChannelRepository(config).getChannelRange(QStringLiteral("https://y.test/c"), 0, 15));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_TRUE(failed.exceptionOrNull()->toString().contains(QStringLiteral("Channel fetch failed: ERROR: gone")));
}

}  // namespace
}  // namespace app::following
