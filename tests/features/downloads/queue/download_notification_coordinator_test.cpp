/*
 * Checks how ended downloads become notices, with each way out of the coordinator replaced by a
 * callback that records or, on demand, throws. Rows go in through updateSnapshot(), then
 * handleTerminal() is called for a row that ended. A lone download is delivered within that
 * awaited call, while a member of a group only schedules its group, which is told after a quiet
 * delay and needs a running event loop. The callbacks read the fixture's flags when called, so a
 * test can change them midway. What was already told is remembered by the coordinator, so tests
 * that reuse an id or group call make() for a fresh one.
 */
#include "features/downloads/queue/download_notification_coordinator.h"

#include "core/desktop/disk_space_service.h"
#include "features/downloads/records/download_error_code.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using desktop::AppNotificationType;
using testing::awaitTask;
using testing::runFor;
using testing::runUntil;

// Each row has a folder of its own, /downloads/<id>, so a test can tell which member a group's
// folder came from. Without a playlist id the row belongs to no group.
DownloadEntity coordinatorTestRow(qint64 id, DownloadStatus status, std::optional<QString> playlistId = std::nullopt) {
  DownloadEntity row;
  row.id = id;
  row.status = status;
  row.filename = QStringLiteral("clip-%1.mp4").arg(id);
  row.savePath = QStringLiteral("/downloads/%1").arg(id);
  row.playlistId = std::move(playlistId);
  return row;
}

class DownloadNotificationCoordinatorTest : public ::testing::Test {
protected:
  void SetUp() override { make(); }

  // Replaces the coordinator, and with it the memory of told notices and pending groups. The
  // recorded lists stay as they are, so a test that calls this again clears them itself.
  void make() {
    DownloadNotificationCoordinator::Callbacks callbacks;
    callbacks.hasPendingRecovery = [this](qint64 id) { return pendingRecovery_.contains(id); };
    callbacks.deliverInApp = [this](DownloadNotificationMessage message) -> QCoro::Task<> {
      // Throws before recording, so a failing centre leaves no entry behind.
      if (inAppFails_) throw std::runtime_error("centre gone");
      inApp_.append(std::move(message));
      co_return;
    };
    callbacks.deliverSystem = [this](DownloadNotificationMessage message) -> QCoro::Task<> {
      system_.append(std::move(message));
      co_return;
    };
    callbacks.dismissSystem = [this](QString id) -> QCoro::Task<> {
      dismissed_.append(std::move(id));
      co_return;
    };
    callbacks.notificationsWanted = [this] { return wanted_; };
    callbacks.isGroupedSourceExecution = [this](qint64 id) -> QCoro::Task<bool> {
      // Inside a coroutine the exception comes out where the task is awaited. The focus callback
      // below is a plain function and throws straight at its caller, so the coordinator has to
      // cope with both.
      if (ownershipFails_) throw std::runtime_error("lookup failed");
      co_return ownedBySourceExecution_.contains(id);
    };
    callbacks.isFocused = [this] {
      if (focusFails_) throw std::runtime_error("no window");
      return focused_;
    };
    // Long enough for a row of endings to fall within one delay. The tests that expect silence run
    // for 300 ms, three times as long.
    callbacks.groupDelay = 100ms;
    coordinator_ = std::make_unique<DownloadNotificationCoordinator>(std::move(callbacks));
  }

  // The rows of one batch, every one ended as `statuses` says.
  QList<DownloadEntity> batch(const QList<DownloadStatus>& statuses, const QString& playlist = QStringLiteral("batch_7")) {
    QList<DownloadEntity> rows;
    qint64 id = 100;
    // Ids count up from 100, so the second member is always 101.
    for (const DownloadStatus status : statuses) {
      DownloadEntity row = coordinatorTestRow(id++, status, playlist);
      // The blanks around the title are there to show that the notice trims it.
      row.playlistTitle = QStringLiteral("  Summer trip  ");
      rows.append(row);
    }
    return rows;
  }

  // The snapshot with the final statuses goes in before the first ending is handled, because the
  // group's counts cover the other members too and handleTerminal() is given only its own row.
  void endAll(const QList<DownloadEntity>& rows) {
    coordinator_->updateSnapshot(rows);
    for (const DownloadEntity& row : rows) awaitTask(coordinator_->handleTerminal(row));
  }

  std::unique_ptr<DownloadNotificationCoordinator> coordinator_;
  QList<DownloadNotificationMessage> inApp_;
  QList<DownloadNotificationMessage> system_;
  QStringList dismissed_;
  QSet<qint64> pendingRecovery_;
  QSet<qint64> ownedBySourceExecution_;
  bool wanted_ = true;
  bool focused_ = false;
  bool focusFails_ = false;
  bool inAppFails_ = false;
  bool ownershipFails_ = false;
};

TEST_F(DownloadNotificationCoordinatorTest, GroupKeysFollowBatchesSelectionsAndTikTokPosts) {
  struct Case {
    const char* what;
    std::optional<QString> playlistId;
    std::optional<QString> sourceKind;
    std::optional<QString> selectionId;
    std::optional<QString> key;
  };
  // A row gets a key from a batch id, from a selection with lower-case hex digits, or from a
  // TikTok post; the prefix keeps the two sources of keys apart. An ordinary or blank playlist
  // gives no key, even if many rows share it.
  const QList<Case> cases = {
      {"a batch, trimmed", QStringLiteral(" batch_42 "), std::nullopt, std::nullopt, QStringLiteral("playlist:batch_42")},
      {"a source execution selection", QStringLiteral("exec__sel_0123456789abcdef"), std::nullopt, std::nullopt,
       QStringLiteral("playlist:exec__sel_0123456789abcdef")},
      {"a selection with upper-case hex is no selection", QStringLiteral("exec__sel_0123456789ABCDEF"), std::nullopt,
       std::nullopt, std::nullopt},
      {"an ordinary playlist", QStringLiteral("PL123"), std::nullopt, std::nullopt, std::nullopt},
      {"a TikTok post", std::nullopt, QStringLiteral("tiktok_post"), QStringLiteral(" tiktok_post_9 "),
       QStringLiteral("source:tiktok_post:tiktok_post_9")},
      {"another source kind", std::nullopt, QStringLiteral("channel"), QStringLiteral("tiktok_post_9"), std::nullopt},
      {"a blank playlist", QStringLiteral("   "), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadEntity row = coordinatorTestRow(1, DownloadStatus::completed, c.playlistId);
    row.sourceKind = c.sourceKind;
    row.sourceSelectionId = c.selectionId;
    EXPECT_EQ(DownloadNotificationCoordinator::logicalGroupKey(row), c.key);
  }
}

TEST_F(DownloadNotificationCoordinatorTest, ABatchEndingInABurstIsToldOnceAfterTheLastEnding) {
  QList<DownloadEntity> rows = batch(QList<DownloadStatus>(10, DownloadStatus::downloading));
  coordinator_->updateSnapshot(rows);
  for (DownloadEntity& row : rows) {
    row.status = DownloadStatus::completed;
    // Each ending reaches the snapshot before it is handled, as in the running queue, so the
    // counts grow from 1 to 10 of 10 during the burst.
    coordinator_->updateSnapshot(rows);
    awaitTask(coordinator_->handleTerminal(row));
  }
  // The endings came closer together than the delay: nothing yet.
  EXPECT_TRUE(inApp_.isEmpty());
  // Ten endings share one pending group.
  EXPECT_EQ(coordinator_->pendingGroupCount(), 1);
  ASSERT_TRUE(runUntil([this] { return !system_.isEmpty(); }, 5s));
  // Three more delays pass after the banner, so a second telling of the same burst would show up
  // in the sizes below.
  runFor(300ms);
  ASSERT_EQ(inApp_.size(), 1);
  ASSERT_EQ(system_.size(), 1);
  const DownloadNotificationMessage& message = inApp_.first();
  EXPECT_EQ(message.id, QStringLiteral("download_group:playlist:batch_7"));
  EXPECT_EQ(system_.first().id, message.id);
  EXPECT_EQ(message.type, AppNotificationType::downloadComplete);
  EXPECT_TRUE(message.success);
  EXPECT_EQ(message.title, QStringLiteral("Summer trip"));
  EXPECT_EQ(message.body, QStringLiteral("10 of 10 downloads completed"));
  // The folder is that of the first completed member, here id 100.
  EXPECT_EQ(message.openFolderPath, QStringLiteral("/downloads/100"));
  EXPECT_EQ(message.metadata, (std::map<QString, QString>{{QStringLiteral("groupKey"), QStringLiteral("playlist:batch_7")},
                                                          {QStringLiteral("playlistId"), QStringLiteral("batch_7")}}));
}

TEST_F(DownloadNotificationCoordinatorTest, GroupTextsFollowHowTheMembersEnded) {
  using S = DownloadStatus;
  struct Case {
    const char* what;
    QList<DownloadStatus> statuses;
    QString body;
    AppNotificationType type;
    std::optional<QString> openFolder;
  };
  QList<DownloadStatus> mixed(8, S::completed);
  // 8 completed, 1 failed and 1 cancelled make 10. The text adds the last two together as "2 did
  // not".
  mixed << S::failed << S::cancelled;
  const QList<Case> cases = {
      {"8 completed, 1 failed, 1 cancelled", mixed, QStringLiteral("8 of 10 downloads completed, 2 did not"),
       AppNotificationType::downloadFailed, QStringLiteral("/downloads/100")},
      {"every member failed", {S::failed, S::failed, S::failed}, QStringLiteral("All 3 downloads failed"),
       AppNotificationType::downloadFailed, std::nullopt},
      {"a cancelled first member: the folder of the first completed", {S::cancelled, S::completed},
       QStringLiteral("1 of 2 downloads completed, 1 did not"), AppNotificationType::downloadFailed,
       QStringLiteral("/downloads/101")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases use the same batch, so a coordinator kept from the case before would still
    // remember what it told about it.
    make();
    inApp_.clear();
    endAll(batch(c.statuses));
    ASSERT_TRUE(runUntil([this] { return !inApp_.isEmpty(); }, 5s));
    EXPECT_EQ(inApp_.first().body, c.body);
    EXPECT_EQ(inApp_.first().type, c.type);
    // One member that did not complete is enough to make the whole notice a failure, even with
    // eight successes.
    EXPECT_FALSE(inApp_.first().success);
    // With no completed member there is no folder to open, and the field stays empty.
    EXPECT_EQ(inApp_.first().openFolderPath, c.openFolder);
  }
}

TEST_F(DownloadNotificationCoordinatorTest, AGroupWithOneMemberInTheListIsToldAsThatDownload) {
  // Row 5 is alone in its batch, row 6 has none. Both end up as single notices, but row 5 still
  // goes through the group delay.
  const QList<DownloadEntity> rows = {coordinatorTestRow(5, DownloadStatus::completed, QStringLiteral("batch_1")),
                                      coordinatorTestRow(6, DownloadStatus::completed)};
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return inApp_.size() == 2; }, 5s));
  QStringList ids;
  for (const DownloadNotificationMessage& message : std::as_const(inApp_)) ids << message.id;
  EXPECT_TRUE(ids.contains(QStringLiteral("download:5")));
  EXPECT_TRUE(ids.contains(QStringLiteral("download:6")));
  EXPECT_EQ(inApp_.first().title, QStringLiteral("Download completed"));
  // Row 6 was delivered at once, so it comes first although row 5 ended before it.
  EXPECT_EQ(inApp_.first().metadata.at(QStringLiteral("downloadId")), QStringLiteral("6"));
}

TEST_F(DownloadNotificationCoordinatorTest, AMemberWithARetryPendingHoldsTheGroupBackUntilItEnds) {
  QList<DownloadEntity> rows = batch({DownloadStatus::completed, DownloadStatus::failed});
  // Id 101 is the failed second member; its failure is not yet final.
  pendingRecovery_.insert(101);
  endAll(rows);
  runFor(300ms);
  EXPECT_TRUE(inApp_.isEmpty());
  // When the delay ran out the group was let go and not scheduled again. From here on only another
  // ending can bring it back, which is why handleTerminal() is called below.
  EXPECT_EQ(coordinator_->pendingGroupCount(), 0);

  // The retry runs and completes: the next ending schedules the group again.
  pendingRecovery_.clear();
  rows[1].status = DownloadStatus::downloading;
  coordinator_->updateSnapshot(rows);
  rows[1].status = DownloadStatus::completed;
  coordinator_->updateSnapshot(rows);
  awaitTask(coordinator_->handleTerminal(rows[1]));
  ASSERT_TRUE(runUntil([this] { return !inApp_.isEmpty(); }, 5s));
  EXPECT_EQ(inApp_.first().body, QStringLiteral("2 of 2 downloads completed"));
}

TEST_F(DownloadNotificationCoordinatorTest, AChangedCountIsToldAgainUnderTheSameIdAnUnchangedOneNot) {
  QList<DownloadEntity> rows = batch({DownloadStatus::completed, DownloadStatus::failed});
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return inApp_.size() == 1; }, 5s));
  // The same rows end again with the same counts, "1 of 2", and nothing new may be told.
  endAll(rows);
  runFor(300ms);
  EXPECT_EQ(inApp_.size(), 1);

  rows[1].status = DownloadStatus::completed;
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return inApp_.size() == 2; }, 5s));
  // The count went from 1 of 2 to 2 of 2 while the id stayed the same, so both entries speak of
  // the same group.
  EXPECT_EQ(inApp_.last().id, inApp_.first().id);
  EXPECT_EQ(inApp_.last().body, QStringLiteral("2 of 2 downloads completed"));
}

TEST_F(DownloadNotificationCoordinatorTest, WhileTheWindowHasFocusOnlyTheInAppEntryIsAddedAndTheBannerRemoved) {
  struct Case {
    const char* what;
    bool focused;
    bool focusFails;
    bool inAppFails;
    int inApp;
    int system;
    int dismissed;
  };
  // The third case has the window focused but the query throws: the banner is shown, since a
  // doubtful answer must not cost the user the notice. The last case shows that one channel's
  // failure does not stop the other.
  const QList<Case> cases = {
      {"focused", true, false, false, 1, 0, 1},
      {"not focused", false, false, false, 1, 1, 0},
      {"a failing focus query counts as not focused", true, true, false, 1, 1, 0},
      {"a failing centre still leaves the banner", false, false, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases end download 9, and a notice already told is not told again by the same
    // coordinator.
    make();
    inApp_.clear();
    system_.clear();
    dismissed_.clear();
    focused_ = c.focused;
    focusFails_ = c.focusFails;
    inAppFails_ = c.inAppFails;
    awaitTask(coordinator_->handleTerminal(coordinatorTestRow(9, DownloadStatus::failed)));
    EXPECT_EQ(inApp_.size(), c.inApp);
    EXPECT_EQ(system_.size(), c.system);
    EXPECT_EQ(dismissed_.size(), c.dismissed);
    // The banner is dismissed under the id the notice itself would have had, so one left from
    // before goes away.
    if (c.dismissed) EXPECT_EQ(dismissed_.first(), QStringLiteral("download:9"));
  }
}

TEST_F(DownloadNotificationCoordinatorTest, TheSameNoticeIsNeverToldTwiceAndTheOldestIdIsForgottenPast256) {
  const DownloadEntity first = coordinatorTestRow(1, DownloadStatus::completed);
  awaitTask(coordinator_->handleTerminal(first));
  awaitTask(coordinator_->handleTerminal(first));
  EXPECT_EQ(inApp_.size(), 1);
  // With the first download already told, ids 2 to 256 bring the memory to exactly 256. Telling
  // the first again is still refused, so the count stays there.
  for (qint64 id = 2; id <= 256; ++id) awaitTask(coordinator_->handleTerminal(coordinatorTestRow(id, DownloadStatus::completed)));
  awaitTask(coordinator_->handleTerminal(first));
  EXPECT_EQ(inApp_.size(), 256);
  // The 257th id pushes out the oldest; that one can then be told again.
  awaitTask(coordinator_->handleTerminal(coordinatorTestRow(257, DownloadStatus::completed)));
  // Id 257 was the 257th notice and pushed out id 1, so this repeat is accepted and makes 258.
  awaitTask(coordinator_->handleTerminal(first));
  EXPECT_EQ(inApp_.size(), 258);
  EXPECT_EQ(inApp_.last().id, QStringLiteral("download:1"));
}

TEST_F(DownloadNotificationCoordinatorTest, ADiskFullFailureNamesTheSpaceItNeeded) {
  desktop::DiskSpaceShortfall shortfall;
  // 3 × 1024 × 1024 bytes reads as "3.0 MB" in the text, and the 1024 × 1024 that are free as "1.0
  // MB".
  shortfall.required = 3 * 1024 * 1024;
  shortfall.available = 1024 * 1024;
  shortfall.path = QStringLiteral("/media/disk");
  DownloadEntity withFigures = coordinatorTestRow(3, DownloadStatus::failed);
  // The figures travel inside the stored error message, and the notice has to read them back from
  // there.
  withFigures.errorMessage = DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::diskFull, shortfall.toString());
  DownloadEntity without = coordinatorTestRow(4, DownloadStatus::failed);
  // The same error code without figures: the notice falls back to the general hint.
  without.errorMessage = QStringLiteral("diskFull:No space left on device");
  awaitTask(coordinator_->handleTerminal(withFigures));
  awaitTask(coordinator_->handleTerminal(without));
  ASSERT_EQ(inApp_.size(), 2);
  EXPECT_EQ(inApp_[0].title, QStringLiteral("Not enough disk space"));
  EXPECT_EQ(inApp_[0].body,
            QStringLiteral("clip-3.mp4\nNot enough space on the disk of /media/disk: 1.0 MB free, about 3.0 MB needed"));
  EXPECT_EQ(inApp_[1].body, QStringLiteral("clip-4.mp4\n") + DownloadErrorCodeX::hint(DownloadErrorCode::diskFull));
  EXPECT_EQ(inApp_[1].type, AppNotificationType::downloadFailed);

  QList<DownloadEntity> rows = batch({DownloadStatus::completed, DownloadStatus::failed});
  rows[1].errorMessage = without.errorMessage;
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return inApp_.size() == 3; }, 5s));
  // In a group the hint comes first and the counts follow on the next line, so the cause is not
  // lost among the numbers.
  EXPECT_TRUE(inApp_.last().body.startsWith(DownloadErrorCodeX::hint(DownloadErrorCode::diskFull) + QLatin1Char('\n')));
}

TEST_F(DownloadNotificationCoordinatorTest, NothingIsToldWhenNotificationsAreOffOrASourceExecutionTellsItself) {
  wanted_ = false;
  endAll(batch({DownloadStatus::completed, DownloadStatus::completed}));
  awaitTask(coordinator_->handleTerminal(coordinatorTestRow(1, DownloadStatus::completed)));
  // With notices off the group is not even scheduled, so turning them on later does not bring it
  // out.
  EXPECT_EQ(coordinator_->pendingGroupCount(), 0);
  runFor(300ms);
  EXPECT_TRUE(inApp_.isEmpty());

  wanted_ = true;
  // Download 1 was refused above and is refused here again. A refusal is not remembered as told,
  // otherwise the last call in this test could not succeed.
  ownedBySourceExecution_.insert(1);
  awaitTask(coordinator_->handleTerminal(coordinatorTestRow(1, DownloadStatus::completed)));
  EXPECT_TRUE(inApp_.isEmpty());
  // A lookup that fails counts as not owned.
  ownershipFails_ = true;
  awaitTask(coordinator_->handleTerminal(coordinatorTestRow(1, DownloadStatus::completed)));
  EXPECT_EQ(inApp_.size(), 1);
}

TEST_F(DownloadNotificationCoordinatorTest, DisposeDropsPendingGroups) {
  endAll(batch({DownloadStatus::completed, DownloadStatus::completed}));
  EXPECT_EQ(coordinator_->pendingGroupCount(), 1);
  coordinator_->dispose();
  EXPECT_EQ(coordinator_->pendingGroupCount(), 0);
  runFor(300ms);
  // A lone download is normally delivered within this call. After dispose() the call still
  // returns, but nothing is told.
  awaitTask(coordinator_->handleTerminal(coordinatorTestRow(1, DownloadStatus::completed)));
  EXPECT_TRUE(inApp_.isEmpty());
}

TEST_F(DownloadNotificationCoordinatorTest, TitlesWithMarkupOrControlCharactersStayTheirOwnText) {
  QList<DownloadEntity> rows = batch({DownloadStatus::completed, DownloadStatus::completed});
  for (DownloadEntity& row : rows) {
    // A playlist title of blanks counts as none, so the row's own title is used.
    row.playlistTitle = QStringLiteral("   ");
    row.title = QStringLiteral(" <b>Live</b> & \"more\"\x01 ");
  }
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return !inApp_.isEmpty(); }, 5s));
  // Only the outer blanks are gone. The tags, the quotes and the control character are passed on
  // as they were, neither removed nor escaped.
  EXPECT_EQ(inApp_.first().title, QStringLiteral("<b>Live</b> & \"more\"\x01"));
  // Without any title the first member's file name is the title.
  make();
  inApp_.clear();
  rows = batch({DownloadStatus::completed, DownloadStatus::completed}, QStringLiteral("batch_8"));
  // These rows have neither a playlist title nor a title, which leaves the file name of the first
  // member, id 100.
  for (DownloadEntity& row : rows) row.playlistTitle.reset();
  endAll(rows);
  ASSERT_TRUE(runUntil([this] { return !inApp_.isEmpty(); }, 5s));
  EXPECT_EQ(inApp_.first().title, QStringLiteral("clip-100.mp4"));
}

}  // namespace
}  // namespace app::downloads
