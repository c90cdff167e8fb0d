// Priorities through the notifier: the user's priority change shown at once and stored (or put
// back when the write fails), and the smart-queue mark of new downloads, which changes neither
// the stored priority nor the order of the queue.

#include "core/process/one_shot.h"
#include "downloads_notifier_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Follows a priority from the user's change to the shown list and the database, then checks the
// smart-queue mark and the number of segments. The row store below sits on the write path: it
// counts priority writes and can hold or fail them, and otherwise passes them to the real store.
// Tests compare the notifier's list with the column in the database, because the two differ while
// a write is pending. The rows and most settings are prepared before createNotifier(), so the
// notifier starts from them.
class PriorityTestRows final : public DownloadRowStore {
public:
  using DownloadRowStore::DownloadRowStore;

  Task<void> updatePriority(qint64 id, qint64 priority) override {
    // Counted before the hold and the refusal, so that failed writes count too.
    ++writes;
    if (hold) {
      // Suspends the write until the test completes the one-shot, which leaves time to change the
      // row behind it. A true result goes on to the refusal check and the real write.
      const bool go = co_await hold->wait();
      if (!go) co_return core::Result<void>::failure(core::AppException::download(QStringLiteral("disk is locked")));
    }
    if (refuse) co_return core::Result<void>::failure(core::AppException::download(QStringLiteral("disk is locked")));
    co_return co_await DownloadRowStore::updatePriority(id, priority);
  }

  int writes = 0;
  bool refuse = false;
  // Set: each write waits for it; false fails the write.
  std::optional<core::OneShot<bool>> hold;
};

class DownloadsNotifierPriorityTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    priorities_ = replaceRows<PriorityTestRows>();
    // Built after the swap from the rows the repository then has, so that slot admission works on
    // the same store as the priority writes.
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
  }

  // Reads the notifier's list, not the table, and gives no value for an id that is not listed.
  // storedPriority() reads the table, so the pair tells a shown change from a written one.
  std::optional<qint64> shownPriority(qint64 id) const {
    for (const DownloadEntity& row : notifier_->state().downloads) {
      if (row.id == id) return row.priority;
    }
    return std::nullopt;
  }
  qint64 storedPriority(qint64 id) { return column(id, QStringLiteral("priority")).toLongLong(); }
  qint64 rowOf(const char* platform, DownloadStatus status) {
    return insertRow(status, QStringLiteral("https://example.test/v"),
                     [platform](NewDownloadRow& row) { row.platform = QString::fromUtf8(platform); });
  }

  std::shared_ptr<PriorityTestRows> priorities_;
};

TEST_F(DownloadsNotifierPriorityTest, ANewPriorityShowsAtOnceAndIsStored) {
  // Keeps the queue from starting the row while its priority is being changed.
  settings_.autoStartDownloads = false;
  const qint64 id = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());

  // Not awaited yet: the call runs up to its first suspension, and by then the list must already
  // show the new value, 1 for high.
  QCoro::Task<bool> change = notifier_->ordering().setPriority(id, DownloadPriority::high);
  EXPECT_EQ(shownPriority(id), 1) << "shown before the write finishes";
  EXPECT_TRUE(testing::awaitTask(std::move(change)));
  EXPECT_EQ(storedPriority(id), 1);

  EXPECT_TRUE(testing::awaitTask(notifier_->ordering().setPriority(id, DownloadPriority::low)));
  EXPECT_EQ(storedPriority(id), -1);
  EXPECT_EQ(shownPriority(id), -1);

  // An id that is not listed answers false and stores nothing.
  const int writes = priorities_->writes;
  EXPECT_FALSE(testing::awaitTask(notifier_->ordering().setPriority(id + 1000, DownloadPriority::high)));
  EXPECT_EQ(priorities_->writes, writes);
}

TEST_F(DownloadsNotifierPriorityTest, AFailedWritePutsTheOldValueBackUnlessTheRowChanged) {
  settings_.autoStartDownloads = false;
  const qint64 id = queuedRow(0);
  createNotifier();
  ASSERT_TRUE(settle());

  priorities_->refuse = true;
  EXPECT_FALSE(testing::awaitTask(notifier_->ordering().setPriority(id, DownloadPriority::high)));
  // The list went from 0 to 1 and back to 0, while the table never left 0.
  EXPECT_EQ(shownPriority(id), 0);
  EXPECT_EQ(storedPriority(id), 0);

  // The table changes the row while the write is under way: the newer value stays.
  priorities_->refuse = false;
  priorities_->hold.emplace();
  QCoro::Task<bool> change = notifier_->ordering().setPriority(id, DownloadPriority::high);
  EXPECT_EQ(shownPriority(id), 1);
  // Goes around the held write and notifies the watchers, as a change from elsewhere would.
  execWatched(QStringLiteral("UPDATE downloads SET priority = -1 WHERE id = ?1"), database::sqlArgs(id));
  // The list must show -1 before the held write fails. Otherwise the failure would still find its
  // own 1 there and put back 0.
  ASSERT_TRUE(pumpUntilTrue([&] { return shownPriority(id) == -1; }));
  priorities_->hold->complete(false);
  EXPECT_FALSE(testing::awaitTask(std::move(change)));
  EXPECT_EQ(shownPriority(id), -1);
}

TEST_F(DownloadsNotifierPriorityTest, NewDownloadsOfAFrequentPlatformAreMarkedButNotMovedAhead) {
  // The running row takes the single slot, so the high row and the later ones have to wait until
  // it finishes.
  settings_.maxConcurrentDownloads = 1;
  // Five completed rows against four: the new youtube row is marked below, the new vimeo row is
  // not.
  for (int i = 0; i < 5; ++i) rowOf("youtube", DownloadStatus::completed);
  for (int i = 0; i < 4; ++i) rowOf("vimeo", DownloadStatus::completed);
  rowOf("youtube", DownloadStatus::failed);  // only completed rows count
  const qint64 running = rowOf("other", DownloadStatus::downloading);
  const qint64 high = queuedRow(1, std::nullopt, 100);
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_TRUE(notifier_->state().smartBoostedIds.isEmpty()) << "rows already listed are not new";

  // Inserted after the notifier has settled, which is what makes these rows new to it.
  const qint64 frequent = rowOf("youtube", DownloadStatus::queued);
  const qint64 lessFrequent = rowOf("vimeo", DownloadStatus::queued);
  ASSERT_TRUE(settle());
  EXPECT_EQ(notifier_->state().smartBoostedIds, QSet<qint64>{frequent});
  EXPECT_EQ(shownPriority(frequent), 0);
  EXPECT_EQ(storedPriority(frequent), 0);

  // The newer boosted row would win a tie; the high one still goes first.
  finish(running);
  ASSERT_TRUE(pumpUntilTrue([&] { return !started_.isEmpty(); }));
  drain();
  EXPECT_EQ(started_, QList<qint64>{high});
  EXPECT_EQ(statusOf(frequent), DownloadStatus::queued);
  EXPECT_EQ(statusOf(lessFrequent), DownloadStatus::queued);
  EXPECT_EQ(notifier_->state().smartBoostedIds, QSet<qint64>{frequent}) << "the mark stays";
}

TEST_F(DownloadsNotifierPriorityTest, SegmentsFollowTheSettingsAndTheCurrentThroughput) {
  settings_.autoStartDownloads = false;
  settings_.maxSegments = 3;
  const qint64 id = insertRow(DownloadStatus::downloading);
  // 30 << 20 is 31457280, stored as the speed of a running row before the notifier first reads the
  // table.
  exec(QStringLiteral("UPDATE downloads SET speed = ?1 WHERE id = ?2"), database::sqlArgs(30LL << 20, id));
  createNotifier();
  ASSERT_TRUE(settle());
  settings_.adaptiveSegments = false;
  EXPECT_EQ(notifier_->ordering().resolveNumSegments(), 3);
  settings_.adaptiveSegments = true;
  // The answer rises from 3 to 8 with nothing but the setting changed, so settings are read at
  // each call and maxSegments does not cap the adaptive value here.
  EXPECT_EQ(notifier_->ordering().resolveNumSegments(), 8);
}

}  // namespace
}  // namespace app::downloads
