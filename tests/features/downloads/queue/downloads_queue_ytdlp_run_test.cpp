// The queue over real yt-dlp runs: Debian's yt-dlp fetches clips made by ffmpeg from a loopback
// server that answers slowly, into a real database, while the notifier admits them under the
// user's limit. The process groups of the tools are sampled from /proc all along.

#include "support/await_task.h"
#include "support/media_clips.h"
#include "download_change_count_support.h"
#include "ytdlp_queue_run_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace app::downloads {
namespace {

// Distinct process groups of the yt-dlp processes whose command line names `marker`.
int ytdlpQueueRunProcessGroups(const QByteArray& marker) {
  QSet<QByteArray> groups;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : pids) {
    bool numeric = false;
    pid.toLongLong(&numeric);
    if (!numeric) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // Only the transfers count: a download that finished its transfer gives its slot back while
    // its output step (ffmpeg) still runs.
    const QByteArray command = cmdline.readAll();
    if (!command.contains(marker) || !command.contains("yt-dlp")) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state, ppid, pgrp.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 2) groups.insert(fields.at(2));
  }
  return static_cast<int>(groups.size());
}

class DownloadsQueueYtdlpRunTest : public YtdlpQueueRunTest {
protected:
  QString servedFolder() const override { return testing::MediaClips::shared().folder; }

  void SetUp() override {
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    YtdlpQueueRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->setDelay(QStringLiteral("/") + clips_->relativePath(clips_->mp4), std::chrono::milliseconds(400));
  }

  void TearDown() override {
    sampler_.stop();
    YtdlpQueueRunTest::TearDown();
  }

  void createNotifier() {
    DownloadsNotifier::Dependencies deps = notifierDependencies();
    deps.followUp.retryTimeScale = retryTimeScale_;
    deps.followUp.announceTerminal = [this](const DownloadEntity& row) {
      if (row.status == DownloadStatus::failed) announced_.append(row.id);
    };
    notifier_ = DownloadsNotifier::create(std::move(deps));
    QObject::connect(notifier_.get(), &DownloadsNotifier::changed, [this] {
      for (const DownloadEntity& row : notifier_->state().downloads) {
        if (occupiesDownloadSlot(row.status) && !firstSeenRunning_.contains(row.id))
          firstSeenRunning_.insert(row.id, emissions_);
      }
      ++emissions_;
    });
    const QByteArray marker = QFile::encodeName(tempDir().path());
    QObject::connect(&sampler_, &QTimer::timeout, [this, marker] {
      const int groups = ytdlpQueueRunProcessGroups(marker);
      maxGroups_ = std::max(maxGroups_, groups);
    });
    sampler_.start(15);
  }

  qint64 countWhere(const QString& status) {
    return count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = ?1"), database::sqlArgs(status));
  }

  const testing::MediaClips* clips_ = nullptr;
  QTimer sampler_;
  double retryTimeScale_ = 1.0;
  // Downloads announced as failed for good.
  QList<qint64> announced_;
  QHash<qint64, int> firstSeenRunning_;
  int emissions_ = 0;
  int maxGroups_ = 0;
};

TEST_F(DownloadsQueueYtdlpRunTest, TwentyQueuedRunsNeverExceedTheLimitAndAllComplete) {
  settings_.maxConcurrentDownloads = 3;
  RetryDownloadPlan plan;
  plan.socketTimeout = 10;
  plan.maxRetries = 0;
  const QString url = server_->url(QStringLiteral("/") + clips_->relativePath(clips_->mp4));
  QList<qint64> ids;
  for (int i = 0; i < 20; ++i) {
    const qint64 id = insertRow(DownloadStatus::queued, url + QStringLiteral("?n=%1").arg(i), [&](NewDownloadRow& row) {
      row.filename = QStringLiteral("clip%1.mp4").arg(i);
      row.savePath = save_;
      row.executionPlanJson = plan.toJsonString();
    });
    exec(QStringLiteral("UPDATE downloads SET priority = ?1, created_at = ?2 WHERE id = ?3"),
         database::sqlArgs(i % 4 == 0 ? 1 : 0, 1000 + i, id));
    ids.append(id);
  }
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] { return countWhere(QStringLiteral("completed")) >= 6; }, std::chrono::minutes(3)));
  EXPECT_LE(maxGroups_, 3) << "tool process groups at once";
  EXPECT_GE(maxGroups_, 1) << "the sampler sees the tools";

  const settings::SettingsState before = settings_;
  settings_.maxConcurrentDownloads = 5;
  notifier_->settingsChanged(before, settings_);
  bool reachedFive = false;
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        int running = 0;
        for (const DownloadEntity& row : notifier_->state().downloads) running += occupiesDownloadSlot(row.status);
        reachedFive = reachedFive || running == 5;
        return countWhere(QStringLiteral("completed")) + countWhere(QStringLiteral("failed")) == 20;
      },
      std::chrono::minutes(3)));
  EXPECT_TRUE(reachedFive) << "a raised limit lets two more run at once";
  EXPECT_LE(maxGroups_, 5);
  EXPECT_EQ(countWhere(QStringLiteral("completed")), 20);

  QList<qint64> expected = ids;
  std::stable_sort(expected.begin(), expected.end(), [&](qint64 a, qint64 b) {
    const qsizetype ia = ids.indexOf(a);
    const qsizetype ib = ids.indexOf(b);
    if ((ia % 4 == 0) != (ib % 4 == 0)) return ia % 4 == 0;
    return ia > ib;
  });
  for (qsizetype k = 0; k + 1 < expected.size(); ++k) {
    EXPECT_LE(firstSeenRunning_.value(expected.at(k)), firstSeenRunning_.value(expected.at(k + 1)));
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(QFileInfo(QDir(save_).filePath(QStringLiteral("clip%1.mp4").arg(i))).size(),
              QFileInfo(clips_->mp4).size())
        << i;
  }
}

// A run that fails on a server error is retried automatically after 30 s × 2^attempts (here on a
// clock 100 times faster), through the real repository and a real yt-dlp run.
TEST_F(DownloadsQueueYtdlpRunTest, AServerErrorIsRetriedAutomaticallyUntilItsBudgetIsSpent) {
  retryTimeScale_ = 100;
  RetryDownloadPlan plan;
  plan.socketTimeout = 10;
  plan.maxRetries = 0;
  const QString path = QStringLiteral("/") + clips_->relativePath(clips_->mp4);
  const auto addRow = [&](const QString& name, const QString& query) {
    return insertRow(DownloadStatus::queued, server_->url(path) + query, [&](NewDownloadRow& row) {
      row.filename = name;
      row.savePath = save_;
      row.executionPlanJson = plan.toJsonString();
    });
  };
  server_->setStatus(path, 503);
  const qint64 recovers = addRow(QStringLiteral("recovers.mp4"), QStringLiteral("?n=1"));
  createNotifier();

  // The server answers 503 until the run gives up, then serves the clip again.
  ASSERT_TRUE(pumpUntilTrue([&] { return countWhere(QStringLiteral("failed")) == 1; }, std::chrono::minutes(1)));
  testing::HttpBehavior serving;
  serving.delay = std::chrono::milliseconds(50);
  server_->setBehavior(path, serving);
  ASSERT_TRUE(pumpUntilTrue([&] { return countWhere(QStringLiteral("completed")) == 1; }, std::chrono::minutes(1)));
  EXPECT_EQ(column(recovers, QStringLiteral("retry_count")), QStringLiteral("1"));
  QFile original(clips_->mp4);
  QFile fetched(QDir(save_).filePath(QStringLiteral("recovers.mp4")));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly) && fetched.open(QIODevice::ReadOnly));
  EXPECT_TRUE(original.readAll() == fetched.readAll()) << "the retried file is the clip, byte for byte";
  EXPECT_TRUE(announced_.isEmpty()) << "a failure that is retried is not announced";

  // A server that keeps failing: three retries, then the failure stands and is announced once.
  server_->setStatus(path, 503);
  const qint64 givesUp = addRow(QStringLiteral("gives-up.mp4"), QStringLiteral("?n=2"));
  // The insert above went past the watch; a touch lets it hear of the new row.
  ASSERT_TRUE(testing::awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET updated_at = updated_at WHERE id = ?1"),
                                                      database::sqlArgs(givesUp),
                                                      {database::TableUpdate::updated(QStringLiteral("downloads"))}))
                  .isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return announced_.contains(givesUp); }, std::chrono::minutes(2)));
  EXPECT_EQ(column(givesUp, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_EQ(column(givesUp, QStringLiteral("retry_count")), QStringLiteral("3"));
  EXPECT_FALSE(notifier_->retries().hasPendingAutomaticFailureRecovery(givesUp));
  EXPECT_THAT(column(givesUp, QStringLiteral("error_message")).toStdString(), ::testing::HasSubstr("503"));
  pumpUntilTrue([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(announced_.count(givesUp), 1);
}


// One download of a clip, counted: how often the list is read again and how often the notifier
// tells its screens. Only changes a screen can show are announced; each of them reaches the
// screens in its order, and what they were not told of is still in the list they read.
TEST_F(DownloadsQueueYtdlpRunTest, ADownloadTellsTheScreensOnlyOfChangesTheyShow) {
  RetryDownloadPlan plan;
  plan.socketTimeout = 10;
  plan.maxRetries = 0;
  const QString url = server_->url(QStringLiteral("/") + clips_->relativePath(clips_->mp4));
  const qint64 id = insertRow(DownloadStatus::queued, url, [&](NewDownloadRow& row) {
    row.filename = QStringLiteral("counted.mp4");
    row.savePath = save_;
    row.executionPlanJson = plan.toJsonString();
  });
  DownloadChangeCount count(*repository_->rows(), id);
  ASSERT_TRUE(pumpUntilTrue([&] { return count.hasRead(); }));
  createNotifier();
  count.listenTo(notifier_);
  ASSERT_TRUE(pumpUntilTrue([&] { return countWhere(QStringLiteral("completed")) == 1; }, std::chrono::minutes(2)));
  // The completion's own follow-ups come after the row turned completed.
  pumpUntilTrue([] { return false; }, std::chrono::milliseconds(1500));

  std::cout << "[ counts ] " << count.summary().toStdString() << std::endl;
  RecordProperty("list_reads", count.reads());
  RecordProperty("publishes", count.publishes());
  EXPECT_EQ(QFileInfo(QDir(save_).filePath(QStringLiteral("counted.mp4"))).size(), QFileInfo(clips_->mp4).size());
  EXPECT_FALSE(count.causes().contains(QStringLiteral("tempDirPath"))) << "the working folder is nobody's news";
  ASSERT_FALSE(count.shownStates().isEmpty());
  EXPECT_EQ(count.shownStates().last(), count.announcedStates().last());
  for (const QString& state : count.announcedStates().mid(1))
    EXPECT_TRUE(count.shownStates().contains(state)) << state.toStdString();
  const auto listed = std::find_if(notifier_->state().downloads.cbegin(), notifier_->state().downloads.cend(),
                                   [id](const DownloadEntity& row) { return row.id == id; });
  ASSERT_NE(listed, notifier_->state().downloads.cend());
  EXPECT_EQ(listed->status, DownloadStatus::completed);
  const core::Result<DownloadEntity> stored = testing::awaitTask(repository_->rows()->getDownloadById(id));
  ASSERT_TRUE(stored.isSuccess());
  EXPECT_EQ(listed->tempDirPath, stored.dataOrThrow().tempDirPath);
  EXPECT_EQ(listed->executionPlanJson, stored.dataOrThrow().executionPlanJson);
}

}  // namespace
}  // namespace app::downloads
