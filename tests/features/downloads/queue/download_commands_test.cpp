// The single-download commands on their own, over the real repository and a real database file;
// what they withdraw from the queue is logged, and the row is re-read from the table.

#include "features/downloads/public/queue/download_commands.h"

#include "../queue/queue_part_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadCommandsTest : public testing::QueuePartTest {
protected:
  void create() {
    DownloadCommands::Dependencies deps;
    deps.repository = repository_;
    deps.clearWatchProgress = [this](qint64 id) -> QCoro::Task<core::Result<void>> {
      log_.append(QStringLiteral("forget %1").arg(id));
      co_return core::Result<void>::success();
    };
    deps.state = [this]() -> const DownloadsState& { return state(); };
    deps.publishError = [this](const QString& message) { errors_.append(message); };
    deps.queue.invalidateRecovery = [this](qint64 id) { log_.append(QStringLiteral("invalidate %1").arg(id)); };
    deps.queue.cancelScheduledRetry = [this](qint64 id) { log_.append(QStringLiteral("unschedule %1").arg(id)); };
    deps.queue.withdrawStartRequest = [this](qint64 id) { log_.append(QStringLiteral("withdraw %1").arg(id)); };
    deps.queue.commandTarget = [this](qint64 id) -> QCoro::Task<CommandTarget> {
      const core::Result<DownloadEntity> row = co_await repository_->rows()->getDownloadById(id);
      CommandTarget target;
      if (row.isSuccess())
        target.status = row.dataOrThrow().status;
      else
        target.removed = true;
      co_return target;
    };
    commands_ = DownloadCommands::create(std::move(deps));
  }

  std::shared_ptr<DownloadCommands> commands_;
  QStringList log_;
  QStringList errors_;
};

TEST_F(DownloadCommandsTest, CancellingASettledDownloadWithdrawsItsStartsAndIsNotReported) {
  const qint64 id = insertRow(DownloadStatus::completed);
  create();
  refresh();
  EXPECT_TRUE(testing::awaitTask(commands_->cancelDownload(id)));
  EXPECT_EQ(log_, (QStringList{QStringLiteral("invalidate %1").arg(id), QStringLiteral("unschedule %1").arg(id),
                               QStringLiteral("withdraw %1").arg(id)}));
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(statusOf(id), DownloadStatus::completed);

  // Once disposed, the group action does nothing.
  commands_->dispose();
  log_.clear();
  EXPECT_FALSE(testing::awaitTask(commands_->cancelAction()(id)));
  EXPECT_TRUE(log_.isEmpty());
}

TEST_F(DownloadCommandsTest, DeletingRemovesTheRowThenForgetsItsWatchPosition) {
  const qint64 id = insertRow(DownloadStatus::failed);
  const qint64 kept = insertRow(DownloadStatus::failed);
  create();
  refresh();
  EXPECT_TRUE(testing::awaitTask(commands_->deleteDownload(id)));
  EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0"));
  EXPECT_EQ(statusOf(kept), DownloadStatus::failed);
  ASSERT_TRUE(pumpUntilTrue([this] { return log_.size() == 3; }));
  EXPECT_EQ(log_, (QStringList{QStringLiteral("invalidate %1").arg(id), QStringLiteral("unschedule %1").arg(id),
                               QStringLiteral("forget %1").arg(id)}));
}

TEST_F(DownloadCommandsTest, AHistoryCleanUpRefusesARowThatIsNoLongerCompletedAndWithdrawsNothing) {
  const qint64 id = insertRow(DownloadStatus::queued);
  create();
  refresh();
  EXPECT_FALSE(testing::awaitTask(commands_->deleteDownloadEntry(id, true, false)));
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_TRUE(log_.isEmpty());
  EXPECT_EQ(errors_.size(), 1);
}

TEST_F(DownloadCommandsTest, ANoteIsStoredCutToTwoHundredUnitsBetweenCodePointsWithoutTrailingSpace) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // one code point, two UTF-16 units
  struct Case {
    const char* what;
    QString note;
    QString stored;
  };
  const QList<Case> cases = {
      {"trailing white space goes", QStringLiteral("keep this  \n"), QStringLiteral("keep this")},
      {"a long note is cut at 200", QString(250, QLatin1Char('a')), QString(200, QLatin1Char('a'))},
      {"a pair across the limit goes whole", QString(199, QLatin1Char('b')) + pair, QString(199, QLatin1Char('b'))},
  };
  const qint64 id = insertRow(DownloadStatus::completed);
  create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DownloadCommands::userNoteForStorage(c.note), c.stored);
    ASSERT_TRUE(testing::awaitTask(commands_->saveUserNote(id, c.note)).isSuccess());
    EXPECT_EQ(column(id, QStringLiteral("user_note")), c.stored);
  }
}

}  // namespace
}  // namespace app::downloads
