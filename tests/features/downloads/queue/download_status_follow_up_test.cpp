// What follows a change of status, on its own over a real database file: the parts it tells are
// the real ones, built with nothing but the repository and the test's state, and the lists are
// handed to it the way the notifier hands them.

#include "features/downloads/queue/download_status_follow_up.h"

#include "../queue/queue_part_test_support.h"
#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_ordering.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/public/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_stall_watch.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Each test works on the same shared pieces: the fixture's database rows, its published
// DownloadsState and settings_. The order within a test is to insert rows, call create(), then
// alternate setStatus() with deliver(), since followUp_ is null before create().
class DownloadStatusFollowUpTest : public testing::QueuePartTest {
protected:
  // The follow-up is disposed first because it was given the other parts as dependencies. Each
  // pointer is checked, since a test that stops before create() leaves them null.
  void TearDown() override {
    if (followUp_) followUp_->dispose();
    if (retries_) retries_->dispose();
    if (dispatcher_) dispatcher_->dispose();
    if (notices_) notices_->dispose();
    if (watch_) watch_->dispose();
    followUp_.reset();
    QueuePartTest::TearDown();
  }

  void create() {
    const auto state = [this]() -> const DownloadsState& { return this->state(); };
    const auto publish = [this](DownloadsState next) { this->publish(std::move(next)); };
    DownloadQueueDispatcher::Dependencies queue;
    queue.repository = repository_;
    queue.settings = [this] { return settings_; };
    queue.board.state = state;
    queue.board.publish = publish;
    // The dispatcher is told that no retry is running, so the coordinator built below is not
    // consulted through the board.
    queue.board.retryInFlight = [](qint64) { return false; };
    dispatcher_ = DownloadQueueDispatcher::create(std::move(queue));
    DownloadRetryCoordinator::Dependencies retries;
    retries.repository = repository_;
    retries.dispatcher = dispatcher_;
    retries.settings = [this] { return settings_; };
    retries.board.state = state;
    retries.board.publish = publish;
    retries_ = DownloadRetryCoordinator::create(std::move(retries));
    notices_ = DownloadNotices::create({});
    DownloadOrdering::Dependencies ordering;
    ordering.repository = repository_->rows();
    ordering.board.state = state;
    ordering.board.publish = publish;
    ordering_ = DownloadOrdering::create(std::move(ordering));
    DownloadStallWatch::Dependencies watch;
    watch.downloads = [this] { return this->state().downloads; };
    watch.waitingForSlotIds = [] { return QSet<qint64>{}; };
    watch_ = std::make_unique<DownloadStallWatch>(std::move(watch));

    DownloadStatusFollowUp::Dependencies deps;
    deps.settings = [this] { return settings_; };
    deps.vault = vault_;
    // A test that needs preferences must fill preferences_ before create(), because this is the
    // only place they are handed over. The lambda holds a raw pointer, so the member has to keep
    // the store alive as long as the follow-up.
    if (preferences_) {
      preferences::PreferenceStore* store = preferences_.get();
      deps.preferences = [store] { return store; };
    }
    deps.dispatcher = dispatcher_;
    deps.retries = retries_;
    deps.notices = notices_;
    deps.ordering = ordering_;
    // Only a raw pointer goes in, and watch_ stays the owner. TearDown() therefore resets
    // followUp_ while watch_ still exists.
    deps.stallWatch = watch_.get();
    followUp_ = DownloadStatusFollowUp::create(std::move(deps));
  }

  // The table's new list handed over the way the notifier does: follow-up first, then the state.
  void deliver() {
    // This copy is taken before refresh() replaces the state, so the follow-up gets the old and
    // the new list and can tell which rows changed status.
    const QList<DownloadEntity> previous = state().downloads;
    core::Result<QList<DownloadEntity>> all = testing::awaitTask(repository_->rows()->getAllDownloads());
    ASSERT_TRUE(all.isSuccess());
    followUp_->listChanged(previous, all.dataOrThrow());
    refresh();
  }
  // This only changes the table. The follow-up hears of it at the next deliver(), so several calls
  // before one delivery arrive as a single change of list.
  void setStatus(qint64 id, DownloadStatus status) {
    exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(name(status), id));
  }

  settings::SettingsState settings_;
  std::shared_ptr<QueueTestVault> vault_ = std::make_shared<QueueTestVault>();
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<DownloadQueueDispatcher> dispatcher_;
  std::shared_ptr<DownloadRetryCoordinator> retries_;
  std::shared_ptr<DownloadNotices> notices_;
  std::shared_ptr<DownloadOrdering> ordering_;
  std::unique_ptr<DownloadStallWatch> watch_;
  std::shared_ptr<DownloadStatusFollowUp> followUp_;
};

TEST_F(DownloadStatusFollowUpTest, AProcessingStretchIsTimedFromItsFirstProcessingStatusUntilItEnds) {
  const qint64 id = insertRow(DownloadStatus::downloading);
  create();
  deliver();
  // Downloading is no processing status, so no start time exists yet.
  EXPECT_FALSE(followUp_->postProcessStartedAt(id).has_value());

  setStatus(id, DownloadStatus::merging);
  deliver();
  const std::optional<QDateTime> started = followUp_->postProcessStartedAt(id);
  ASSERT_TRUE(started.has_value());
  // Another processing status is the same stretch.
  setStatus(id, DownloadStatus::remuxing);
  deliver();
  // Comparing with the time taken at merging shows that remuxing did not start a new stretch.
  EXPECT_EQ(followUp_->postProcessStartedAt(id), started);

  setStatus(id, DownloadStatus::completed);
  deliver();
  EXPECT_FALSE(followUp_->postProcessStartedAt(id).has_value());
}

// Both rows save into the vault inbox and change in the same delivery, one to completed and one to
// cancelled, so each must be sorted to its own vault call.
TEST_F(DownloadStatusFollowUpTest, ACompletedVaultInboxDownloadIsIngestedAndAFinalCancelReleasesIt) {
  const QString inbox = tempDir().filePath(QStringLiteral("vault/inbox"));
  const qint64 done = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/a"),
                                [&inbox](NewDownloadRow& row) { row.savePath = inbox; });
  const qint64 stopped = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/b"),
                                   [&inbox](NewDownloadRow& row) { row.savePath = inbox; });
  create();
  deliver();
  setStatus(done, DownloadStatus::completed);
  setStatus(stopped, DownloadStatus::cancelled);
  deliver();
  // The vault calls may come after listChanged() has returned, so the event loop runs until both
  // lists have an entry. The exact comparisons then rule out a row landing in the wrong list or
  // twice.
  ASSERT_TRUE(pumpUntilTrue([this] { return !vault_->ingested.isEmpty() && !vault_->released.isEmpty(); }));
  EXPECT_EQ(vault_->ingested, QList<qint64>{done});
  EXPECT_EQ(vault_->released, QList<qint64>{stopped});
}

TEST_F(DownloadStatusFollowUpTest, TheTenthCompletedDownloadRaisesTheRatingTriggerOnce) {
  // The store starts at 8 completed downloads. Of the three rows the second completion is the
  // tenth and raises the trigger, and the third, the eleventh, must not raise it again.
  preferences_ = testing::ratingPreferences(tempDir().path(), 8);
  ASSERT_TRUE(preferences_);
  QList<qint64> ids;
  for (int i = 0; i < 3; ++i)
    ids.append(insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/%1").arg(i)));
  create();
  deliver();
  int raised = 0;
  QObject::connect(followUp_.get(), &DownloadStatusFollowUp::ratingTriggered, [&raised] { ++raised; });
  for (const qint64 id : ids) {
    setStatus(id, DownloadStatus::completed);
    deliver();
    // The condition never holds, so this waits the full 100 ms. That gives the work begun by the
    // delivery time to finish and a surplus signal time to be counted.
    pumpUntilTrue([] { return false; }, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(followUp_->ratingTrigger());
  followUp_->resetRatingTrigger();
  EXPECT_FALSE(followUp_->ratingTrigger());
  // The reset clears only the flag in memory. The stored preference stays true.
  EXPECT_EQ(preferences_->getBool(QStringLiteral("rating_prompt_shown")).dataOrThrow(), true);
}

}  // namespace
}  // namespace app::downloads
