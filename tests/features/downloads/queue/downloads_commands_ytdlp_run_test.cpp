// The commands and the stall watchdog over real yt-dlp runs: Debian's yt-dlp fetches clips made by
// ffmpeg from a loopback server, under a rate limit or from a server that stops sending, into a
// real database, while the notifier admits them under the user's limit. The tools' process
// groups are read from /proc.

#include "support/await_task.h"
#include "support/media_clips.h"
#include "ytdlp_queue_run_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The states ('R', 'S', 'T', ...) of every process in the process groups of the yt-dlp runs whose
// command line names `marker`.
QList<char> commandsRunGroupStates(const QByteArray& marker) {
  struct Process {
    QByteArray group;
    char state = '?';
    bool matches = false;
  };
  QList<Process> processes;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : pids) {
    bool numeric = false;
    pid.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state, ppid, pgrp.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 3 || fields.at(0).isEmpty()) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    const QByteArray command = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    processes.append({fields.at(2), fields.at(0).at(0), command.contains(marker) && command.contains("yt-dlp")});
  }
  QSet<QByteArray> groups;
  for (const Process& process : std::as_const(processes)) {
    if (process.matches) groups.insert(process.group);
  }
  QList<char> states;
  for (const Process& process : std::as_const(processes)) {
    if (groups.contains(process.group)) states.append(process.state);
  }
  return states;
}

bool commandsRunAllStopped(const QList<char>& states) {
  return !states.isEmpty() && std::all_of(states.begin(), states.end(), [](char state) { return state == 'T'; });
}

class DownloadsCommandsYtdlpRunTest : public YtdlpQueueRunTest {
protected:
  void createNotifier() {
    DownloadsNotifier::Dependencies deps = notifierDependencies();
    // The watchdog's 30 s ticks come every 50 ms once the test lets its clock run.
    deps.notices.stallTimerFactory = [this](std::chrono::milliseconds, std::function<void()> tick) {
      return qtStallTimerFactory()(milliseconds(50), [this, tick = std::move(tick)] {
        if (!stallClockRuns_) return;
        ++stallTicks_;
        tick();
      });
    };
    deps.notices.trackStallEvent = [this](const QString& event, const QVariantMap& properties) {
      stallEvents_.append({event, properties});
    };
    notifier_ = DownloadsNotifier::create(std::move(deps));
  }

  qint64 addRow(const QString& path, const QString& filename, const RetryDownloadPlan& plan) {
    return insertRow(DownloadStatus::queued, server_->url(path), [&](NewDownloadRow& row) {
      row.filename = filename;
      row.savePath = save_;
      row.executionPlanJson = plan.toJsonString();
    });
  }
  DownloadStatus statusOf(qint64 id) {
    return DownloadStatuses::fromDbString(column(id, QStringLiteral("status")));
  }
  QList<qint64> idsWhere(DownloadStatus status) {
    QList<qint64> ids;
    for (const DownloadEntity& row : notifier_->state().downloads) {
      if (row.status == status) ids.append(row.id);
    }
    return ids;
  }
  qint64 partialBytes(qint64 id) {
    const QString folder = column(id, QStringLiteral("temp_dir_path"));
    if (folder == QLatin1String("null") || folder.isEmpty()) return 0;
    return engines::partialBytesInDirectory(folder);
  }
  // Files of `filename` (its base name) anywhere under the save folder or the engine's workspace.
  QStringList leftoversOf(const QString& filename) {
    const QString base = filename.section(QLatin1Char('.'), 0, 0);
    QStringList found;
    for (const QString& root : {save_, tempDir().filePath(QStringLiteral("engine"))}) {
      QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(base)) found.append(path);
      }
    }
    return found;
  }
  QByteArray savedBytes(const QString& filename) {
    QFile file(QDir(save_).filePath(filename));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  int eventCount(const QString& event) const {
    return static_cast<int>(
        std::count_if(stallEvents_.begin(), stallEvents_.end(), [&](const auto& e) { return e.first == event; }));
  }

  bool stallClockRuns_ = false;
  int stallTicks_ = 0;
  QList<std::pair<QString, QVariantMap>> stallEvents_;
};

TEST_F(DownloadsCommandsYtdlpRunTest, PauseResumeAndCancelOfFiveDownloadsAtALimitOfTwo) {
  settings_.maxConcurrentDownloads = 2;
  // Each run takes about ten seconds under the rate limit.
  const QByteArray body = testing::noisyMp4Bytes(600 * 1024);
  RetryDownloadPlan plan;
  plan.socketTimeout = 30;
  plan.maxRetries = 0;
  plan.speedLimitBytes = 250 * 1024;
  QHash<qint64, QString> names;
  for (int i = 0; i < 5; ++i) {
    const QString name = QStringLiteral("cmdrun%1.mp4").arg(i);
    server_->addBody(QStringLiteral("/") + name, body, "video/mp4");
    names.insert(addRow(QStringLiteral("/") + name, name, plan), name);
  }
  const auto marker = [&names](qint64 id) { return QByteArray("/") + names.value(id).toUtf8(); };
  createNotifier();

  // Two run; the first of them is paused once it has bytes.
  ASSERT_TRUE(pumpUntilTrue([&] { return idsWhere(DownloadStatus::downloading).size() == 2; }, seconds(60)));
  const qint64 paused = idsWhere(DownloadStatus::downloading).first();
  ASSERT_TRUE(pumpUntilTrue([&] { return partialBytes(paused) > 100 * 1024; }, seconds(60)));
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().pauseDownload(paused)));
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);
  // The stop signal reaches each process of the group when the kernel next schedules it, which on a
  // loaded machine can come a little after the pause has answered.
  QList<char> stoppedStates;
  EXPECT_TRUE(pumpUntilTrue(
      [&] {
        stoppedStates = commandsRunGroupStates(marker(paused));
        return commandsRunAllStopped(stoppedStates);
      },
      seconds(10)))
      << QByteArray(stoppedStates.data(), stoppedStates.size()).toStdString();
  const qint64 keptBytes = partialBytes(paused);

  // The freed slot goes to the next row.
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const QList<qint64> running = idsWhere(DownloadStatus::downloading);
        return running.size() == 2 && !running.contains(paused);
      },
      seconds(60)));
  const QList<qint64> running = idsWhere(DownloadStatus::downloading);
  // The one that took the paused row's slot has most of its run ahead.
  const qint64 runningToCancel = running.last();
  ASSERT_TRUE(pumpUntilTrue([&] { return !commandsRunGroupStates(marker(runningToCancel)).isEmpty(); }, seconds(60)));

  // Resuming with both slots taken waits, still stopped.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().resumeDownload(paused)));
  EXPECT_TRUE(notifier_->state().waitingForSlotIds.contains(paused));
  EXPECT_EQ(statusOf(paused), DownloadStatus::paused);
  // A process busy in the kernel when the stop came shows its own state until it returns.
  QList<char> waitingStates;
  EXPECT_TRUE(pumpUntilTrue(
      [&] {
        waitingStates = commandsRunGroupStates(marker(paused));
        return commandsRunAllStopped(waitingStates);
      },
      seconds(10)))
      << QByteArray(waitingStates.data(), waitingStates.size()).toStdString();

  // Cancelling a running and a queued one frees a slot: the waiting resume takes it.
  const QList<qint64> queued = idsWhere(DownloadStatus::queued);
  ASSERT_FALSE(queued.isEmpty());
  const qint64 queuedToCancel = queued.last();
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(runningToCancel)));
  EXPECT_TRUE(testing::awaitTask(notifier_->commands().cancelDownload(queuedToCancel)));
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(paused) == DownloadStatus::downloading; }, seconds(60)));
  EXPECT_FALSE(notifier_->state().waitingForSlotIds.contains(paused));
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const QList<char> states = commandsRunGroupStates(marker(paused));
        return !states.isEmpty() && !commandsRunAllStopped(states);
      },
      seconds(30)))
      << "the resumed run continues in its own process group";
  EXPECT_GE(partialBytes(paused), keptBytes);

  for (const qint64 id : {runningToCancel, queuedToCancel}) {
    EXPECT_EQ(statusOf(id), DownloadStatus::cancelled);
    EXPECT_TRUE(pumpUntilTrue([&] { return commandsRunGroupStates(marker(id)).isEmpty(); }, seconds(30))) << names.value(id).toStdString();
    EXPECT_TRUE(pumpUntilTrue([&] { return leftoversOf(names.value(id)).isEmpty(); }, seconds(30)))
        << leftoversOf(names.value(id)).join(QLatin1Char(' ')).toStdString();
  }

  // Everything else completes, the paused one byte for byte.
  ASSERT_TRUE(pumpUntilTrue([&] { return idsWhere(DownloadStatus::completed).size() == 3; }, minutes(3)));
  for (auto it = names.cbegin(); it != names.cend(); ++it) {
    if (it.key() == runningToCancel || it.key() == queuedToCancel) continue;
    EXPECT_TRUE(savedBytes(it.value()) == body) << it.value().toStdString() << " is not the clip, byte for byte";
  }
}

TEST_F(DownloadsCommandsYtdlpRunTest, AServerThatStopsSendingShowsAStallThatARestartGetsPast) {
  const QString path = QStringLiteral("/stalling.mp4");
  const QByteArray body = testing::noisyMp4Bytes(800 * 1024);
  const qint64 half = body.size() / 2;
  server_->addBody(path, body, "video/mp4");
  server_->setStall(path, half, seconds(120));
  RetryDownloadPlan plan;
  // Longer than the test: only the watchdog notices this stall.
  plan.socketTimeout = 120;
  plan.maxRetries = 0;
  const qint64 id = addRow(path, QStringLiteral("stalling.mp4"), plan);
  createNotifier();
  DownloadStallWatchdog& watchdog = notifier_->stallWatchdog();
  std::optional<DownloadStall> firstShown;
  QObject::connect(&watchdog, &DownloadStallWatchdog::stallsChanged, [&] {
    if (!firstShown) firstShown = watchdog.stallOf(id);
  });

  // The scaled clock runs once bytes have come (starting a tool takes many scaled minutes).
  ASSERT_TRUE(pumpUntilTrue([&] { return partialBytes(id) > 0; }, seconds(60)));
  ASSERT_EQ(statusOf(id), DownloadStatus::downloading);
  stallClockRuns_ = true;
  ASSERT_TRUE(pumpUntilTrue([&] { return eventCount(QStringLiteral("download_stalled")) == 1; }, seconds(60)));
  ASSERT_TRUE(firstShown.has_value());
  EXPECT_EQ(firstShown->ticks, 10) << "the stall shows after ten equal ticks";
  EXPECT_EQ(firstShown->minutes(), 5);
  EXPECT_GE(stallTicks_, 11);
  const QVariantMap stalled = stallEvents_.first().second;
  EXPECT_EQ(stalled.value(QStringLiteral("phase")).toString(), QStringLiteral("download"));
  EXPECT_EQ(stalled.value(QStringLiteral("stalled_ms")).toLongLong(), 300000);

  // The server is well again; the restart stops the run keeping its bytes and resumes it.
  testing::HttpBehavior serving;
  serving.body = body;
  serving.contentType = "video/mp4";
  server_->setBehavior(path, serving);
  ASSERT_TRUE(testing::awaitResult(notifier_->restartStalledDownload(id)));
  EXPECT_FALSE(watchdog.stallOf(id).has_value()) << "the restart ends the stall window first";
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::completed; }, minutes(2)))
      << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_TRUE(savedBytes(QStringLiteral("stalling.mp4")) == body) << "the file is not the clip, byte for byte";
  // The row is completed in the database before the list hears of it; the recovery is recorded
  // when the list sees the completion.
  EXPECT_TRUE(pumpUntilTrue([&] { return eventCount(QStringLiteral("download_recovered")) >= 1; }, seconds(30)));
  EXPECT_EQ(eventCount(QStringLiteral("download_stalled")), 1);
  EXPECT_EQ(eventCount(QStringLiteral("download_recovered")), 1);
  ASSERT_TRUE(pumpUntilTrue([&] { return !watchdog.isActive(); }, seconds(10))) << "no active download, no timer";
}

}  // namespace
}  // namespace app::downloads
