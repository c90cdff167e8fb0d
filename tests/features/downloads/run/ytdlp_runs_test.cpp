// The owner of the yt-dlp runs over the real queue: Debian's yt-dlp fetches a clip made by ffmpeg
// from a loopback server into a real database. A new download that finds its slot free and one
// created while the slot is busy both run under the repository's one owner, the first as its start
// admitted it, the second from its stored plan once the queue's pass gives it the slot.

#include "features/downloads/domain/usecases/engine_start_branches.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/queue/download_change_count_support.h"
#include "features/downloads/queue/ytdlp_queue_run_test_support.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "core/tools/binary_manager.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace app::downloads {
namespace {

class YtDlpRunsTest : public YtdlpQueueRunTest {
protected:
  QString servedFolder() const override { return testing::MediaClips::shared().folder; }

  void SetUp() override {
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    YtdlpQueueRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Slow enough that the first run still holds its slot when the second download is created.
    server_->setDelay(clipPath(), std::chrono::milliseconds(400));
  }

  void TearDown() override {
    // A first run's monitor settles its row before it returns; the repository must outlive it.
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([this] { return repository_->ytDlpRuns().runningAtCreationCount() == 0; },
                                std::chrono::minutes(1)));
    }
    YtdlpQueueRunTest::TearDown();
  }

  QString clipPath() const { return QStringLiteral("/") + clips_->relativePath(clips_->mp4); }

  // The start branches the application builds, admitting new rows through the queue's dispatcher.
  std::unique_ptr<EngineStartBranches> branchesThroughQueue(
      std::function<void(QString link, VideoInfo info)> rememberAnalysis = {}) {
    StartRunServices run;
    run.reports.rememberAnalysis = std::move(rememberAnalysis);
    run.repository = repository_;
    run.engine = YtDlpRunEngine::over(ytDlp_);
    run.admission.slotAdmission = DownloadQueueDispatcher::creationAdmission(notifier_->queue().weak_from_this());
    run.admission.concurrencyLimit = [this] { return settings_.maxConcurrentDownloads; };
    run.seams.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    return std::make_unique<EngineStartBranches>(std::move(run));
  }

  DecidedDownloadStart clipStart(const QString& name) {
    DecidedDownloadStart start;
    start.branch = StartBranch::ytdlp;
    RetryDownloadPlan plan;
    plan.socketTimeout = 10;
    plan.maxRetries = 0;
    plan.videoFormat = QStringLiteral("mp4");
    plan.requireProcessTreeContainment = true;
    start.plan = plan;
    start.record.downloadMethod = QStringLiteral("ytdlp");
    start.record.filename = QStringLiteral("placeholder.mp4");
    start.record.platform = QStringLiteral("generic");
    start.record.savePath = save_;
    start.record.title = name;
    start.record.url = server_->url(clipPath()) + QStringLiteral("?name=") + name;
    start.requireAudioStream = false;
    return start;
  }

  // The requests the server saw for one download's link.
  int requestsOf(const QString& name) const {
    int count = 0;
    for (const testing::RecordedRequest& request : server_->requestsFor(clipPath())) {
      if (request.target.endsWith("?name=" + name.toUtf8())) ++count;
    }
    return count;
  }

  const testing::MediaClips* clips_ = nullptr;
};

TEST_F(YtDlpRunsTest, ADownloadWithAFreeSlotAndOneCreatedWhileTheSlotIsBusyRunUnderOneOwner) {
  settings_.maxConcurrentDownloads = 1;
  notifier_ = DownloadsNotifier::create(notifierDependencies());
  // The launch's own recovery of rows left active comes first, as in the application.
  testing::awaitTask(notifier_->startupRecovered());
  const std::unique_ptr<EngineStartBranches> branches = branchesThroughQueue();
  const int ownersBefore = YtDlpRuns::liveOwnerCount();

  const core::Result<DownloadEntity> first = testing::awaitTask(branches->start(clipStart(QStringLiteral("first"))));
  ASSERT_TRUE(first.isSuccess());
  const core::Result<DownloadEntity> second = testing::awaitTask(branches->start(clipStart(QStringLiteral("second"))));
  ASSERT_TRUE(second.isSuccess());
  const qint64 firstId = first.dataOrThrow().id;
  const qint64 secondId = second.dataOrThrow().id;
  EXPECT_EQ(column(secondId, QStringLiteral("status")), QStringLiteral("queued"))
      << "the only slot is taken; the first is " << column(firstId, QStringLiteral("status")).toStdString() << ": "
      << column(firstId, QStringLiteral("error_message")).toStdString();

  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return column(firstId, QStringLiteral("status")) == QLatin1String("completed") &&
               column(secondId, QStringLiteral("status")) == QLatin1String("completed");
      },
      std::chrono::minutes(2)))
      << column(firstId, QStringLiteral("error_message")).toStdString() << " / "
      << column(secondId, QStringLiteral("error_message")).toStdString();

  const QList<YtDlpRuns::Launched> expected{{firstId, YtDlpRuns::Launch::admittedAtCreation},
                                            {secondId, YtDlpRuns::Launch::storedPlan}};
  EXPECT_EQ(repository_->ytDlpRuns().launches(), expected);
  EXPECT_EQ(YtDlpRuns::liveOwnerCount(), ownersBefore) << "no run made an owner of its own";
  const qint64 clipBytes = QFileInfo(clips_->mp4).size();
  EXPECT_EQ(QFileInfo(QDir(save_).filePath(column(firstId, QStringLiteral("filename")))).size(), clipBytes);
  EXPECT_EQ(QFileInfo(QDir(save_).filePath(column(secondId, QStringLiteral("filename")))).size(), clipBytes);
}

// A start decided from the link alone while the only slot is busy queues; the queue runs it from its
// stored plan later, and that one run still reads the link, describes the media to the row and
// asks its screens' questions: no second read of the link happens anywhere.
TEST_F(YtDlpRunsTest, AQueuedDownloadStartedFromItsLinkAloneIsDescribedByItsOneRunFromTheStoredPlan) {
  settings_.maxConcurrentDownloads = 1;
  notifier_ = DownloadsNotifier::create(notifierDependencies());
  testing::awaitTask(notifier_->startupRecovered());
  QList<std::pair<QString, VideoInfo>> remembered;
  const std::unique_ptr<EngineStartBranches> branches =
      branchesThroughQueue([&remembered](QString link, VideoInfo info) { remembered.append({link, info}); });

  const core::Result<DownloadEntity> first = testing::awaitTask(branches->start(clipStart(QStringLiteral("first"))));
  ASSERT_TRUE(first.isSuccess());
  DecidedDownloadStart linkAlone = clipStart(QStringLiteral("second"));
  const QString link = linkAlone.record.url;
  linkAlone.record.title = link;
  linkAlone.record.qualityLabel = QStringLiteral("Best Available");
  linkAlone.describedByRun = true;
  QList<QString> askedPages;
  linkAlone.keepDuplicate = [&askedPages](qint64, VideoInfo, QString page) -> QCoro::Task<bool> {
    askedPages.append(page);
    co_return true;
  };
  const core::Result<DownloadEntity> second = testing::awaitTask(branches->start(std::move(linkAlone)));
  ASSERT_TRUE(second.isSuccess());
  const qint64 firstId = first.dataOrThrow().id;
  const qint64 secondId = second.dataOrThrow().id;
  ASSERT_EQ(column(secondId, QStringLiteral("status")), QStringLiteral("queued"))
      << "the only slot is taken; the first is " << column(firstId, QStringLiteral("status")).toStdString();
  EXPECT_EQ(column(secondId, QStringLiteral("title")), link) << "the row shows its link until its run reads it";

  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return column(firstId, QStringLiteral("status")) == QLatin1String("completed") &&
               column(secondId, QStringLiteral("status")) == QLatin1String("completed");
      },
      std::chrono::minutes(2)))
      << column(firstId, QStringLiteral("error_message")).toStdString() << " / "
      << column(secondId, QStringLiteral("error_message")).toStdString();

  const QList<YtDlpRuns::Launched> expected{{firstId, YtDlpRuns::Launch::admittedAtCreation},
                                            {secondId, YtDlpRuns::Launch::storedPlan}};
  EXPECT_EQ(repository_->ytDlpRuns().launches(), expected);
  const QString title = QFileInfo(clips_->mp4).completeBaseName();
  EXPECT_EQ(column(secondId, QStringLiteral("title")), title);
  const QString named = title + QStringLiteral(" [Best Available].mp4");
  EXPECT_EQ(column(secondId, QStringLiteral("filename")), named);
  EXPECT_EQ(QFileInfo(QDir(save_).filePath(named)).size(), QFileInfo(clips_->mp4).size());
  ASSERT_EQ(remembered.size(), 1);
  EXPECT_EQ(remembered.first().first, link);
  EXPECT_EQ(remembered.first().second.title, title);
  EXPECT_EQ(askedPages, QList<QString>{link}) << "the question its start left to the run is asked once";
  // One read of the link: as many requests as the download the slot admitted at once made.
  EXPECT_GT(requestsOf(QStringLiteral("first")), 0);
  EXPECT_EQ(requestsOf(QStringLiteral("second")), requestsOf(QStringLiteral("first")));
}

// A download started from its link alone, whose one run describes the media to its row, counted:
// the list is read again for what a screen shows (status, title, place, progress), not for the
// working folder (a loopback clip has no media key to note: the notifier's own test covers that);
// the screens see each shown change, and the list holds what the table holds.
TEST_F(YtDlpRunsTest, ARunThatDescribesItsRowTellsTheScreensOnlyWhatTheyShow) {
  notifier_ = DownloadsNotifier::create(notifierDependencies());
  testing::awaitTask(notifier_->startupRecovered());
  const std::unique_ptr<EngineStartBranches> branches = branchesThroughQueue();
  DecidedDownloadStart linkAlone = clipStart(QStringLiteral("counted"));
  const QString link = linkAlone.record.url;
  linkAlone.record.title = link;
  linkAlone.record.qualityLabel = QStringLiteral("Best Available");
  linkAlone.describedByRun = true;
  linkAlone.keepDuplicate = [](qint64, VideoInfo, QString) -> QCoro::Task<bool> { co_return true; };
  std::unique_ptr<DownloadChangeCount> count;
  // The count starts with the first read of the list that holds the row.
  const core::Result<DownloadEntity> started = testing::awaitTask(branches->start(std::move(linkAlone)));
  ASSERT_TRUE(started.isSuccess());
  const qint64 id = started.dataOrThrow().id;
  count = std::make_unique<DownloadChangeCount>(*repository_->rows(), id);
  count->listenTo(notifier_);
  ASSERT_TRUE(pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == QLatin1String("completed"); },
                            std::chrono::minutes(2)))
      << column(id, QStringLiteral("error_message")).toStdString();
  pumpUntilTrue([] { return false; }, std::chrono::milliseconds(1500));

  std::cout << "[ counts ] " << count->summary().toStdString() << std::endl;
  RecordProperty("list_reads", count->reads());
  RecordProperty("publishes", count->publishes());
  EXPECT_FALSE(count->causes().contains(QStringLiteral("tempDirPath")));
  EXPECT_FALSE(count->causes().contains(QStringLiteral("executionPlanJson")));
  const QString title = QFileInfo(clips_->mp4).completeBaseName();
  EXPECT_EQ(column(id, QStringLiteral("title")), title);
  ASSERT_FALSE(count->shownStates().isEmpty());
  EXPECT_EQ(count->shownStates().last(), count->announcedStates().last());
  for (const QString& state : count->announcedStates())
    EXPECT_TRUE(count->shownStates().contains(state)) << state.toStdString();
  EXPECT_TRUE(std::any_of(count->shownStates().cbegin(), count->shownStates().cend(),
                          [&](const QString& state) { return state.contains(QLatin1Char('|') + title + QLatin1Char('|')); }))
      << "the screens saw the title the run read";

  const auto listed = std::find_if(notifier_->state().downloads.cbegin(), notifier_->state().downloads.cend(),
                                   [id](const DownloadEntity& row) { return row.id == id; });
  ASSERT_NE(listed, notifier_->state().downloads.cend());
  const core::Result<DownloadEntity> stored = testing::awaitTask(repository_->rows()->getDownloadById(id));
  ASSERT_TRUE(stored.isSuccess());
  EXPECT_EQ(listed->executionPlanJson, stored.dataOrThrow().executionPlanJson);
  EXPECT_EQ(listed->tempDirPath, stored.dataOrThrow().tempDirPath);
}

// The same queued start, withdrawn by its user once its run from the stored plan has described a
// page the list already holds: the run stops before delivering and the row leaves the list as a
// deleted one does, with what it left behind.
TEST_F(YtDlpRunsTest, AQueuedDownloadItsUserWithdrawsOnceItsRunDescribesItLeavesTheList) {
  settings_.maxConcurrentDownloads = 1;
  notifier_ = DownloadsNotifier::create(notifierDependencies());
  testing::awaitTask(notifier_->startupRecovered());
  QList<qint64> leftBehind;
  repository_->ytDlpRuns().setWithdrawnCleanup([&leftBehind](qint64 id, std::optional<QString>) { leftBehind.append(id); });
  const std::unique_ptr<EngineStartBranches> branches = branchesThroughQueue();

  const core::Result<DownloadEntity> first = testing::awaitTask(branches->start(clipStart(QStringLiteral("first"))));
  ASSERT_TRUE(first.isSuccess());
  DecidedDownloadStart linkAlone = clipStart(QStringLiteral("second"));
  linkAlone.record.title = linkAlone.record.url;
  linkAlone.describedByRun = true;
  int asked = 0;
  linkAlone.keepDuplicate = [&asked](qint64, VideoInfo, QString) -> QCoro::Task<bool> {
    ++asked;
    co_return false;
  };
  const core::Result<DownloadEntity> second = testing::awaitTask(branches->start(std::move(linkAlone)));
  ASSERT_TRUE(second.isSuccess());
  const qint64 secondId = second.dataOrThrow().id;
  ASSERT_EQ(column(secondId, QStringLiteral("status")), QStringLiteral("queued"));

  EXPECT_TRUE(pumpUntilTrue([&] { return column(secondId, QStringLiteral("history_visible")) == QLatin1String("0"); },
                            std::chrono::minutes(2)))
      << column(secondId, QStringLiteral("status")).toStdString() << ": "
      << column(secondId, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(column(secondId, QStringLiteral("status")), QStringLiteral("cancelled"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(leftBehind, QList<qint64>{secondId});
  ASSERT_TRUE(pumpUntilTrue(
      [&] { return column(first.dataOrThrow().id, QStringLiteral("status")) == QLatin1String("completed"); },
      std::chrono::minutes(2)));
  // Only the first download's file reached the save folder.
  EXPECT_EQ(QDir(save_).entryList(QDir::Files | QDir::Hidden).size(), 1) << QDir(save_).entryList().join(", ").toStdString();
}

// yt-dlp reached through a stand-in that writes down the arguments of each call, one file per call
// in the order of the calls, and then runs Debian's yt-dlp with them.
class YtDlpRunArgumentsTest : public YtDlpRunsTest {
protected:
  core::BinaryManager* engineTools() override {
    if (!recordingTools_) {
      const QString folder = tempDir().filePath(QStringLiteral("tools"));
      calls_ = tempDir().filePath(QStringLiteral("calls"));
      EXPECT_TRUE(QDir().mkpath(folder) && QDir().mkpath(calls_));
      QFile script(QDir(folder).filePath(QStringLiteral("yt-dlp")));
      EXPECT_TRUE(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/bash\n"
                   "call=\"$(/usr/bin/mktemp " + testing::shellQuote(calls_.toUtf8()) +
                   "/call.$(/usr/bin/date +%s%N).XXXXXX)\"\n"
                   "printf '%s\\0' \"$@\" > \"$call\"\n"
                   "exec /usr/bin/yt-dlp \"$@\"\n");
      script.close();
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      core::BinaryManager::Options options;
      options.dataFolder = tempDir().filePath(QStringLiteral("recording-appdata"));
      options.systemTools = core::SystemToolSearch{{folder, QStringLiteral("/usr/bin")}, false};
      recordingTools_ = std::make_unique<core::BinaryManager>(std::move(options));
    }
    return recordingTools_.get();
  }

  // The argument lists of the calls that fetched `link`, in order.
  QList<QStringList> callsFetching(const QString& link) const {
    QList<QStringList> calls;
    const QStringList names = QDir(calls_).entryList({QStringLiteral("call.*")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
      const QStringList arguments = testing::readRecordedArguments(QDir(calls_).filePath(name));
      if (arguments.contains(link)) calls.append(arguments);
    }
    return calls;
  }

  QString calls_;
  std::unique_ptr<core::BinaryManager> recordingTools_;
};

// A download its slot admits at once and the run of its stored plan that the user's retry starts
// ask yt-dlp for the same thing: the one plan makes one argument list, whichever run reads it. A
// first start used to leave out what only its stored plan carried (a subtitle track's network
// options, a plan's live-from-start).
TEST_F(YtDlpRunArgumentsTest, AFirstStartAndARunOfItsStoredPlanLaunchTheSameArguments) {
  struct Case {
    const char* name;
    std::function<void(DecidedDownloadStart&)> shape;
  };
  const QList<Case> cases{
      {"media with subtitles, a speed limit and live-from-start",
       [](DecidedDownloadStart& start) {
         start.plan->extras.subtitlesEnabled = true;
         start.plan->extras.subtitlesLanguages = {QStringLiteral("en")};
         start.plan->speedLimitBytes = 4 << 20;
         start.plan->liveFromStart = true;
       }},
      {"one subtitle track",
       [](DecidedDownloadStart& start) {
         start.branch = StartBranch::subtitle;
         start.plan->extras.subtitlesFormat = QStringLiteral("vtt");
         start.quality.encryptedUrl = QStringLiteral("ytdlp:subtitle:en");
         start.quality.qualityText = QStringLiteral("English");
         start.quality.mediaType = MediaType::subtitle;
       }},
  };
  settings_.maxConcurrentDownloads = 2;
  notifier_ = DownloadsNotifier::create(notifierDependencies());
  testing::awaitTask(notifier_->startupRecovered());
  const std::unique_ptr<EngineStartBranches> branches = branchesThroughQueue();
  QList<YtDlpRuns::Launched> expected;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is served there: each run fails at its first request and leaves its row to retry.
    const QString name = QStringLiteral("gone%1").arg(index++);
    DecidedDownloadStart start = clipStart(name);
    start.record.url = server_->url(QStringLiteral("/") + name + QStringLiteral(".mp4"));
    c.shape(start);
    const QString link = start.record.url;

    const core::Result<DownloadEntity> created = testing::awaitTask(branches->start(std::move(start)));
    ASSERT_TRUE(created.isSuccess());
    const qint64 id = created.dataOrThrow().id;
    ASSERT_TRUE(pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == QLatin1String("failed"); },
                              std::chrono::minutes(1)))
        << column(id, QStringLiteral("status")).toStdString();
    ASSERT_EQ(callsFetching(link).size(), 1);

    // The user's retry, as the list's retry button asks it.
    ASSERT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
    ASSERT_TRUE(pumpUntilTrue(
        [&] {
          return callsFetching(link).size() == 2 && column(id, QStringLiteral("status")) == QLatin1String("failed");
        },
        std::chrono::minutes(1)))
        << column(id, QStringLiteral("status")).toStdString();

    expected.append({id, YtDlpRuns::Launch::admittedAtCreation});
    expected.append({id, YtDlpRuns::Launch::storedPlan});
    EXPECT_EQ(repository_->ytDlpRuns().launches(), expected);
    const QList<QStringList> calls = callsFetching(link);
    // One argument a line, so that a difference names its argument.
    EXPECT_EQ(calls.at(1).join(QLatin1Char('\n')).toStdString(), calls.at(0).join(QLatin1Char('\n')).toStdString());
  }
}

}  // namespace
}  // namespace app::downloads
