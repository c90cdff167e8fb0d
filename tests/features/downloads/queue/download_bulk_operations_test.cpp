// The bulk operations on their own, over a real database file: the single commands they run are
// small stand-ins that write the row as the real command would, and log what they were asked.

#include "features/downloads/public/queue/download_bulk_operations.h"

#include "../queue/queue_part_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadBulkOperationsTest : public testing::QueuePartTest {
protected:
  void SetUp() override {
    QueuePartTest::SetUp();
    settings_.downloadPath = tempDir().path();
  }

  void create() {
    DownloadBulkOperations::Dependencies deps;
    deps.repository = repository_;
    deps.settings = [this] { return settings_; };
    deps.board.state = [this]() -> const DownloadsState& { return state(); };
    deps.board.publish = [this](DownloadsState next) { publish(std::move(next)); };
    deps.single.pause = [this](qint64 id) -> QCoro::Task<bool> {
      log_.append(QStringLiteral("pause %1").arg(id));
      if (refuse_.contains(id)) co_return false;
      exec(QStringLiteral("UPDATE downloads SET status = 'paused' WHERE id = ?1"), database::sqlArgs(id));
      co_return true;
    };
    deps.single.resume = [this](qint64 id) -> QCoro::Task<bool> {
      log_.append(QStringLiteral("resume %1").arg(id));
      co_return !refuse_.contains(id);
    };
    deps.single.invalidateRecovery = [this](qint64 id) { log_.append(QStringLiteral("invalidate %1").arg(id)); };
    deps.single.clearWatchProgress = [this](qint64 id) { log_.append(QStringLiteral("forget %1").arg(id)); };
    bulk_ = DownloadBulkOperations::create(std::move(deps));
  }

  settings::SettingsState settings_;
  std::shared_ptr<DownloadBulkOperations> bulk_;
  QSet<qint64> refuse_;
  QStringList log_;
};

TEST_F(DownloadBulkOperationsTest, PauseAndResumeRunTheSingleCommandOverTheEligibleRowsInListOrder) {
  const qint64 first = insertRow(DownloadStatus::downloading);
  const qint64 queued = insertRow(DownloadStatus::queued);
  const qint64 refused = insertRow(DownloadStatus::downloading);
  const qint64 paused = insertRow(DownloadStatus::paused);
  refuse_ = {refused};
  create();
  refresh();

  // Eligibility comes from the state at the start: the queued and the paused row are not asked.
  const auto pausedCounts = testing::awaitTask(bulk_->bulkPause({refused, queued, paused, first}));
  EXPECT_EQ(pausedCounts, std::make_pair(1, 1));
  QStringList inListOrder;
  for (const DownloadEntity& row : state().downloads) {
    if (row.id == first || row.id == refused) inListOrder.append(QStringLiteral("pause %1").arg(row.id));
  }
  EXPECT_EQ(log_, inListOrder);
  EXPECT_EQ(statusOf(first), DownloadStatus::paused);
  EXPECT_EQ(statusOf(refused), DownloadStatus::downloading);

  log_.clear();
  const QSet<qint64> resumed = testing::awaitTask(bulk_->bulkResumeAcceptedIds({first, paused, queued}));
  EXPECT_EQ(resumed, QSet<qint64>{paused});
  EXPECT_EQ(log_, QStringList{QStringLiteral("resume %1").arg(paused)});
}

TEST_F(DownloadBulkOperationsTest, DeleteRemovesEachRowAndForgetsItsRecoveryAndWatchPosition) {
  const qint64 a = insertRow(DownloadStatus::failed);
  const qint64 b = insertRow(DownloadStatus::completed);
  const qint64 kept = insertRow(DownloadStatus::queued);
  create();
  refresh();

  const BatchResult result = testing::awaitTask(bulk_->bulkDelete({a, b}, false));
  EXPECT_EQ(result.succeeded, 2);
  EXPECT_EQ(result.failed, 0);
  // Without their files the rows leave the history; only the queued one is still listed.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE history_visible = 1")), 1);
  EXPECT_EQ(statusOf(kept), DownloadStatus::queued);
  EXPECT_EQ(log_, (QStringList{QStringLiteral("invalidate %1").arg(a), QStringLiteral("forget %1").arg(a),
                               QStringLiteral("invalidate %1").arg(b), QStringLiteral("forget %1").arg(b)}));
  EXPECT_FALSE(state().error.has_value());
}

TEST_F(DownloadBulkOperationsTest, ClearingFailedRowsLeavesTheRowsWaitingForASlot) {
  const qint64 gone = insertRow(DownloadStatus::failed);
  const qint64 waiting = insertRow(DownloadStatus::failed);
  const qint64 completed = insertRow(DownloadStatus::completed);
  create();
  refresh();
  DownloadsState::Changes changes;
  changes.waitingForSlotIds = QSet<qint64>{waiting};
  state_ = state_.copyWith(std::move(changes));

  const std::optional<qint64> removed = testing::awaitTask(bulk_->deleteFailedDownloads());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(column(gone, QStringLiteral("history_visible")), QStringLiteral("0"));
  EXPECT_EQ(statusOf(waiting), DownloadStatus::failed);
  EXPECT_EQ(statusOf(completed), DownloadStatus::completed);
  EXPECT_EQ(log_, QStringList{QStringLiteral("forget %1").arg(gone)});
}

TEST_F(DownloadBulkOperationsTest, WithoutFileOperationsEveryMoveFailsAndTheStateShowsEachFailure) {
  const qint64 a = insertRow(DownloadStatus::completed);
  const qint64 b = insertRow(DownloadStatus::completed);
  create();
  refresh();

  const BatchResult result = testing::awaitTask(bulk_->bulkMove({a, b}, tempDir().path()));
  EXPECT_EQ(result.succeeded, 0);
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(
      state().error,
      QStringLiteral("Move #%1: file operations unavailable; Move #%2: file operations unavailable").arg(a).arg(b));
}

TEST_F(DownloadBulkOperationsTest, AFailedAnalysisIsOneFailedRowPerLinkThatALaterPreviewFillsIn) {
  const QString link = QStringLiteral("https://media.example/watch?v=abc");
  create();
  refresh();
  const std::optional<DownloadEntity> first = testing::awaitTask(
      bulk_->recordExtractionFailure(QStringLiteral("HTTP Error 404"), std::nullopt, std::nullopt, std::nullopt, link));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(statusOf(first->id), DownloadStatus::failed);
  EXPECT_EQ(first->savePath, tempDir().path());

  // The same link again reuses its row.
  refresh();
  const std::optional<DownloadEntity> again = testing::awaitTask(bulk_->recordExtractionFailure(
      QStringLiteral("HTTP Error 404"), std::nullopt, QStringLiteral("  A title  "), std::nullopt, link));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->title, QStringLiteral("A title"));
  // Without their files the rows leave the history; only the queued one is still listed.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE history_visible = 1")), 1);

  refresh();
  testing::awaitTask(
      bulk_->enrichFailedExtractionMetadata(std::nullopt, std::nullopt, QStringLiteral("Uploader"), link));
  EXPECT_EQ(column(first->id, QStringLiteral("uploader")), QStringLiteral("Uploader"));
}

}  // namespace
}  // namespace app::downloads
