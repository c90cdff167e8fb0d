// Priorities, the smart-queue mark and the playlist session on their own, over a real database
// file; the usage events they record are logged.

#include "features/downloads/queue/download_ordering.h"

#include "../queue/queue_part_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadOrderingTest : public testing::QueuePartTest {
protected:
  void create() {
    DownloadOrdering::Dependencies deps;
    deps.repository = repository_->rows();
    deps.settings = [this] { return settings_; };
    deps.track = [this](const QString& event, std::vector<std::pair<QString, QVariant>> properties) {
      events_.append(event + QLatin1Char(' ') + properties.at(0).second.toString());
    };
    deps.board.state = [this]() -> const DownloadsState& { return state(); };
    deps.board.publish = [this](DownloadsState next) { publish(std::move(next)); };
    ordering_ = DownloadOrdering::create(std::move(deps));
  }

  qint64 listedPriority(qint64 id) const {
    for (const DownloadEntity& row : state().downloads) {
      if (row.id == id) return row.priority;
    }
    return -1;
  }

  settings::SettingsState settings_;
  std::shared_ptr<DownloadOrdering> ordering_;
  QStringList events_;
};

TEST_F(DownloadOrderingTest, APriorityShowsAtOnceAndIsStoredOnlyForAListedDownload) {
  const qint64 id = insertRow(DownloadStatus::queued);
  const qint64 unlisted = insertRow(DownloadStatus::queued);
  create();
  refresh();
  DownloadsState::Changes changes;
  QList<DownloadEntity> rows;
  for (const DownloadEntity& row : state().downloads) {
    if (row.id != unlisted) rows.append(row);
  }
  changes.downloads = rows;
  state_ = state_.copyWith(std::move(changes));

  EXPECT_TRUE(testing::awaitTask(ordering_->setPriority(id, DownloadPriority::high)));
  EXPECT_EQ(listedPriority(id), priorityValue(DownloadPriority::high));
  EXPECT_EQ(column(id, QStringLiteral("priority")), QString::number(priorityValue(DownloadPriority::high)));

  const int before = publishes_;
  EXPECT_FALSE(testing::awaitTask(ordering_->setPriority(unlisted, DownloadPriority::high)));
  EXPECT_EQ(publishes_, before);
  EXPECT_EQ(column(unlisted, QStringLiteral("priority")), QStringLiteral("0"));
}

TEST_F(DownloadOrderingTest, APlaylistSessionCountsOnlyWhileItIsTheActiveOne) {
  create();
  EXPECT_TRUE(ordering_->startPlaylistSession(QStringLiteral("p1"), 3, QStringLiteral("g1"), QStringLiteral("List")));
  EXPECT_EQ(events_, QStringList{QStringLiteral("batch_download_started 3")});
  // Another run waits while this one is active; counts for another id change nothing.
  EXPECT_FALSE(ordering_->startPlaylistSession(QStringLiteral("p2"), 1, QStringLiteral("g2"), QStringLiteral("Other")));
  EXPECT_FALSE(ordering_->incrementPlaylistCompleted(QStringLiteral("p2")));

  EXPECT_TRUE(ordering_->updatePlaylistPhase(QStringLiteral("p1")));
  EXPECT_TRUE(ordering_->incrementPlaylistCompleted(QStringLiteral("p1")));
  EXPECT_TRUE(ordering_->incrementPlaylistSkipped(QStringLiteral("p1")));
  EXPECT_TRUE(ordering_->incrementPlaylistFailed(QStringLiteral("p1"), 42));
  ASSERT_TRUE(state().activePlaylist.has_value());
  const PlaylistSession& session = *state().activePlaylist;
  EXPECT_EQ(session.phase, PlaylistSessionPhase::queueing);
  EXPECT_EQ(session.completed, 1);
  EXPECT_EQ(session.skipped, 1);
  EXPECT_EQ(session.failed, 1);
  EXPECT_EQ(session.failureDownloadIds, QSet<qint64>{42});

  ordering_->cancelPlaylistSession(QStringLiteral("p1"));
  EXPECT_FALSE(ordering_->isPlaylistSessionActive(QStringLiteral("p1")));
  EXPECT_EQ(state().activePlaylist->phase, PlaylistSessionPhase::queueing);
  EXPECT_FALSE(ordering_->incrementPlaylistCompleted(QStringLiteral("p1")));
  // An ended session makes way for the next run.
  EXPECT_TRUE(ordering_->startPlaylistSession(QStringLiteral("p2"), 1, QStringLiteral("g2"), QStringLiteral("Other")));
  ordering_->endPlaylistSession(QStringLiteral("p2"));
  EXPECT_EQ(state().activePlaylist->phase, PlaylistSessionPhase::finished);
  EXPECT_FALSE(state().activePlaylist->isActive);

  ordering_->dispose();
  EXPECT_FALSE(ordering_->startPlaylistSession(QStringLiteral("p3"), 1, QStringLiteral("g3"), QStringLiteral("Late")));
}

TEST_F(DownloadOrderingTest, ANewDownloadFromAnOftenUsedPlatformIsMarkedBoostedOnce) {
  for (int i = 0; i < 6; ++i) {
    insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/%1").arg(i),
              [](NewDownloadRow& row) { row.platform = QStringLiteral("youtube"); });
  }
  const qint64 fresh = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/new"),
                                 [](NewDownloadRow& row) { row.platform = QStringLiteral("youtube"); });
  const qint64 rare = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/rare"),
                                [](NewDownloadRow& row) { row.platform = QStringLiteral("vimeo"); });
  create();
  refresh();
  ordering_->applySmartQueuePriority(rowOf(rare));
  EXPECT_TRUE(state().smartBoostedIds.isEmpty());
  ordering_->applySmartQueuePriority(rowOf(fresh));
  EXPECT_EQ(state().smartBoostedIds, QSet<qint64>{fresh});
  const int before = publishes_;
  ordering_->applySmartQueuePriority(rowOf(fresh));
  EXPECT_EQ(publishes_, before);
  // The mark is for the screens only: the stored priority stays.
  EXPECT_EQ(column(fresh, QStringLiteral("priority")), QStringLiteral("0"));
}

}  // namespace
}  // namespace app::downloads
