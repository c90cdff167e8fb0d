// The native download daemon, driven through the bridge against a loopback server.
#include "native_test_support.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

namespace app::native {
namespace {

using bridge::DownloadDaemonCommandDto;
using bridge::DownloadDaemonJobDto;
using bridge::DownloadDaemonSnapshotDto;
using testing::awaitTask;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::readBytes;
using testing::writeBytes;

// Digs the native core's own text out of a failed call, since a result carries just a general
// exception pointer. An exception of another type, or no exception at all, comes back in angle
// brackets, "<>" for a null pointer. A startsWith check for a code such as "jobNotFound" then
// fails and the wrong type shows.
QString nativeError(const core::ExceptionPtr& error) {
  const auto* native = dynamic_cast<const bridge::NativeCoreError*>(error.get());
  return native != nullptr ? native->message() : QStringLiteral("<%1>").arg(error ? error->toString() : QString());
}

// Each test object brings its own loopback server, while the bridge and the daemon behind it may
// already be running from an earlier test. Tests therefore look jobs up by id and count events
// from a sequence they read first. The usual path is create, waitForState, then commands that
// carry the revision last seen.
class DownloadDaemonTest : public testing::NativeCoreFixture {
 protected:
  // With the defaults this reads the present state; with an `after` and a wait it is a long poll
  // for events later than that sequence. A failed call is recorded by EXPECT, as ASSERT cannot
  // leave a function that returns a value, and the caller goes on with an empty snapshot.
  DownloadDaemonSnapshotDto snapshot(qint64 after = 0, quint32 waitMs = 0) {
    const auto result = awaitTask(bridge::downloadDaemonWatchSnapshot(after, waitMs));
    EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
    return result.dataOrNull().value_or(DownloadDaemonSnapshotDto{});
  }

  // A job that is not in the snapshot gives nullopt, which waitForState takes as not there yet and
  // keeps watching.
  static std::optional<DownloadDaemonJobDto> jobIn(const DownloadDaemonSnapshotDto& snapshot, const QString& jobId) {
    for (const auto& job : snapshot.jobs) {
      if (job.jobId == jobId) return job;
    }
    return std::nullopt;
  }

  // "transferring" can come before the request reaches the server. A job stopped then would leave
  // the held answer queued for its next request, which would wait out the whole stall.
  void waitForFirstRequest() {
    // One request is enough: the held answer is queued for the first one, and later requests get
    // the plain body. A timeout here is a fatal failure, but ASSERT leaves this helper, not the
    // test that called it.
    ASSERT_TRUE(testing::runUntil([&] { return server_.requestCount(QStringLiteral("/file.bin")) >= 1; },
                                  std::chrono::seconds(10)));
  }

  // Watches the daemon until the job is in one of `states`.
  DownloadDaemonJobDto waitForState(const QString& jobId, const QStringList& states) {
    // The limit is looked at between rounds, so a round begun just under 30 seconds can add its
    // own wait of up to one second.
    QElapsedTimer timer;
    timer.start();
    qint64 after = 0;
    std::optional<DownloadDaemonJobDto> job;
    while (timer.elapsed() < 30000) {
      // Passing the last sequence seen lets the daemon hold its answer for up to 1000 ms until
      // something newer happens, so the loop does not spin and a change between two calls is not
      // slept through.
      const DownloadDaemonSnapshotDto current = snapshot(after, 1000);
      job = jobIn(current, jobId);
      if (job && states.contains(job->state)) return *job;
      after = current.latestSequence;
    }
    // The last record seen is still returned, so the caller's own comparison fails too and shows
    // the real state. "unknown" means that the last snapshot did not hold the job.
    ADD_FAILURE() << "job " << jobId.toStdString() << " stayed " << (job ? job->state.toStdString() : "unknown");
    return job.value_or(DownloadDaemonJobDto{});
  }

  // Takes a fresh command id for each call, because the daemon answers a repeated id with the job
  // it made before. Tests that care about the command id call the bridge themselves.
  bridge::DownloadDaemonCreateJobDto create(const QString& path, const QString& urlPath = QStringLiteral("/file.bin")) {
    const auto created = awaitTask(bridge::downloadDaemonCreateJob(uniqueId("command"), QStringLiteral("intent-7"),
                                                                   server_.url(urlPath), path));
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    return created.dataOrNull().value_or(bridge::DownloadDaemonCreateJobDto{});
  }

  // New for each test, so queued answers and request counts do not carry over to the next one.
  LoopbackHttpServer server_;
};

TEST_F(DownloadDaemonTest, AJobEndsAsTheFinishedFileWithItsHistory) {
  // Five bytes over 1 MiB, so the body does not end on a round block size.
  const QByteArray body = patternBytes(1024 * 1024 + 5);
  server_.addBody(QStringLiteral("/file.bin"), body);
  // Read before the job exists, so that the history checked below begins after the events of
  // earlier jobs.
  const qint64 before = snapshot().latestSequence;
  const QString path = tempDir().filePath(QStringLiteral("movie.mp4"));

  // Kept in a variable because the same id is sent a second time at the end of the test.
  const QString commandId = uniqueId("cmd-history");
  const auto created = awaitTask(
      bridge::downloadDaemonCreateJob(commandId, QStringLiteral("intent-1"), server_.url(QStringLiteral("/file.bin")), path));
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  const DownloadDaemonJobDto job = created.dataOrNull()->job;
  EXPECT_TRUE(created.dataOrNull()->created);
  EXPECT_EQ(job.commandId, commandId);
  EXPECT_EQ(job.browserIntentId, QStringLiteral("intent-1"));
  EXPECT_EQ(job.outputPath, path);
  // The answer shows the record as it was created, "queued" at revision 1, however soon the
  // transfer begins afterwards.
  EXPECT_EQ(job.state, QStringLiteral("queued"));
  EXPECT_EQ(job.revision, 1);
  EXPECT_GT(job.createdAtMs, 0);

  // Waiting for "failed" as well ends the wait at once when the job goes wrong, with its error
  // message, instead of after 30 seconds.
  const DownloadDaemonJobDto done = waitForState(job.jobId, {QStringLiteral("completed"), QStringLiteral("failed")});
  EXPECT_EQ(done.state, QStringLiteral("completed")) << done.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(done.downloadedBytes, quint64(body.size()));
  EXPECT_EQ(done.totalBytes, quint64(body.size()));
  EXPECT_EQ(readBytes(path), body);
  // The partial file sits beside the output under the extra suffix ".part" and must be gone once
  // the job has completed.
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));

  QStringList kinds;
  // Sequences must rise strictly across the events of all jobs, beginning above `before`; equal or
  // swapped numbers fail.
  qint64 sequence = before;
  for (const auto& event : snapshot(before).events) {
    EXPECT_GT(event.sequence, sequence);
    sequence = event.sequence;
    // How many progress events arrive depends on timing, so they are left out; the remaining kinds
    // have one fixed order.
    if (event.jobId == job.jobId && event.kind != QLatin1String("progress")) kinds << event.kind;
  }
  EXPECT_EQ(kinds, (QStringList{QStringLiteral("queued"), QStringLiteral("transferring"), QStringLiteral("verifying"),
                                QStringLiteral("finalizing"), QStringLiteral("completed")}));

  // The same command creates nothing new.
  const auto again = awaitTask(
      bridge::downloadDaemonCreateJob(commandId, std::nullopt, server_.url(QStringLiteral("/other")), path));
  ASSERT_TRUE(again.isSuccess());
  // The command id alone decides: this call names another address and no intent, yet it gets the
  // first job back with `created` false.
  EXPECT_FALSE(again.dataOrNull()->created);
  EXPECT_EQ(again.dataOrNull()->job.jobId, job.jobId);
}

// Follows one job's revision through a chain of commands. If it is r while transferring, the pause
// makes it r + 1, a second pause leaves it there, the priority makes it r + 2, and the resume must
// name r + 2. Arriving bytes must not move the revision, or the value read at "transferring" would
// no longer match the pause.
TEST_F(DownloadDaemonTest, CommandsNameTheRevisionTheyExpect) {
  const QByteArray body = patternBytes(600000);
  server_.addBody(QStringLiteral("/file.bin"), body);
  HttpBehavior held;
  held.body = body;
  // The server sends 100000 of the 600000 bytes and then holds the connection for 20 seconds, so
  // the job is surely still under way when the commands arrive.
  held.stall = HttpStall{100000, std::chrono::seconds(20)};
  // A queued answer serves one request. The request after the resume gets the whole resource
  // registered above.
  server_.queueBehavior(QStringLiteral("/file.bin"), held);
  const QString path = tempDir().filePath(QStringLiteral("held.bin"));
  const QString jobId = create(path).job.jobId;
  const DownloadDaemonJobDto running = waitForState(jobId, {QStringLiteral("transferring")});
  waitForFirstRequest();

  // One below the current revision stands for a caller that has not seen the latest change; its
  // command must be refused and leave the job running.
  const auto stale = awaitTask(bridge::downloadDaemonPauseJob(QStringLiteral("c1"), jobId, running.revision - 1));
  ASSERT_TRUE(stale.isFailure());
  EXPECT_TRUE(nativeError(stale.exceptionOrNull()).startsWith(QLatin1String("revisionConflict"))) << stale.toString().toStdString();

  const auto paused = awaitTask(bridge::downloadDaemonPauseJob(QStringLiteral("c2"), jobId, running.revision));
  ASSERT_TRUE(paused.isSuccess()) << paused.toString().toStdString();
  // The answer repeats the command id and carries the new state and revision, so a caller can send
  // its next command without another snapshot.
  EXPECT_EQ(*paused.dataOrNull(), (DownloadDaemonCommandDto{QStringLiteral("c2"), jobId, QStringLiteral("paused"),
                                                            running.revision + 1, true}));
  const auto twice = awaitTask(bridge::downloadDaemonPauseJob(QStringLiteral("c3"), jobId, running.revision + 1));
  ASSERT_TRUE(twice.isSuccess());
  // Pausing a paused job succeeds without a change, and the revision stays, so r + 1 remains valid
  // for the next command.
  EXPECT_FALSE(twice.dataOrNull()->changed);
  EXPECT_EQ(twice.dataOrNull()->revision, running.revision + 1);

  // The revision is right here, so the refusal comes from the state: a paused job is resumed, not
  // retried.
  const auto retry = awaitTask(bridge::downloadDaemonRetryJob(QStringLiteral("c4"), jobId, running.revision + 1));
  EXPECT_TRUE(nativeError(retry.exceptionOrNull()).startsWith(QLatin1String("invalidState"))) << retry.toString().toStdString();

  const auto priority = awaitTask(bridge::downloadDaemonSetPriority(QStringLiteral("c5"), jobId, running.revision + 1, 90));
  ASSERT_TRUE(priority.isSuccess());
  // A new priority counts as a change and raises the revision, although the job stays paused.
  EXPECT_EQ(priority.dataOrNull()->revision, running.revision + 2);
  EXPECT_EQ(jobIn(snapshot(), jobId)->priority, 90);

  const auto resumed = awaitTask(bridge::downloadDaemonResumeJob(QStringLiteral("c6"), jobId, running.revision + 2));
  ASSERT_TRUE(resumed.isSuccess()) << resumed.toString().toStdString();
  EXPECT_EQ(waitForState(jobId, {QStringLiteral("completed"), QStringLiteral("failed")}).state, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(path), body);

  // The job is looked up by its id first, so the revision given here plays no part in the error.
  const auto unknown = awaitTask(bridge::downloadDaemonCancelJob(QStringLiteral("c7"), QStringLiteral("no-such-job"), 1));
  EXPECT_TRUE(nativeError(unknown.exceptionOrNull()).startsWith(QLatin1String("jobNotFound")));
}

TEST_F(DownloadDaemonTest, CancelDropsThePartialFileAndRetryStartsAgain) {
  const QByteArray body = patternBytes(500000);
  server_.addBody(QStringLiteral("/file.bin"), body);
  HttpBehavior held;
  held.body = body;
  // Stops after 100000 of 500000 bytes, so there is a partial file for the cancel to remove.
  held.stall = HttpStall{100000, std::chrono::seconds(20)};
  server_.queueBehavior(QStringLiteral("/file.bin"), held);
  const QString path = tempDir().filePath(QStringLiteral("cancel.bin"));
  const QString jobId = create(path).job.jobId;
  const DownloadDaemonJobDto running = waitForState(jobId, {QStringLiteral("transferring")});
  waitForFirstRequest();

  ASSERT_TRUE(awaitTask(bridge::downloadDaemonCancelJob(QStringLiteral("c1"), jobId, running.revision)).isSuccess());
  // Waits for the snapshot to show the new state, because the retry below needs the revision the
  // job has after the cancel.
  const DownloadDaemonJobDto cancelled = waitForState(jobId, {QStringLiteral("cancelled")});
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
  // Neither name may exist: a cancelled job leaves no partial file and no short file that looks
  // finished.
  EXPECT_FALSE(QFileInfo::exists(path));

  ASSERT_TRUE(awaitTask(bridge::downloadDaemonRetryJob(QStringLiteral("c2"), jobId, cancelled.revision)).isSuccess());
  const DownloadDaemonJobDto done = waitForState(jobId, {QStringLiteral("completed"), QStringLiteral("failed")});
  EXPECT_EQ(done.state, QStringLiteral("completed"));
  // The held answer was used up by the first request, so the retry gets the whole body.
  EXPECT_EQ(readBytes(path), body);

  // Removing a finished job forgets it; the user's file stays.
  ASSERT_TRUE(awaitTask(bridge::downloadDaemonRemoveJob(QStringLiteral("c3"), jobId, done.revision)).isSuccess());
  // A removed job still shows up in a snapshot with this state, which is how a watcher learns of
  // the removal.
  EXPECT_EQ(waitForState(jobId, {QStringLiteral("removed")}).state, QStringLiteral("removed"));
  EXPECT_EQ(readBytes(path), body);
}

TEST_F(DownloadDaemonTest, NeverReplacesAFileAtTheOutputPath) {
  server_.addBody(QStringLiteral("/file.bin"), patternBytes(1000));
  const QString path = tempDir().filePath(QStringLiteral("taken.bin"));
  // The file is there before the job. The job is still accepted, and the clash comes out as a
  // failed job, not as a refused create call.
  writeBytes(path, QByteArray("mine"));
  const QString jobId = create(path).job.jobId;
  const DownloadDaemonJobDto failed = waitForState(jobId, {QStringLiteral("completed"), QStringLiteral("failed")});
  EXPECT_EQ(failed.state, QStringLiteral("failed"));
  // The message begins with a fixed code; the text after it is left open.
  EXPECT_TRUE(failed.errorMessage.value_or(QString()).startsWith(QLatin1String("outputExists"))) << failed.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(readBytes(path), QByteArray("mine"));
}

TEST_F(DownloadDaemonTest, WatchersWaitForTheNextEvent) {
  server_.addBody(QStringLiteral("/file.bin"), patternBytes(1000));
  // The point both watches below start from; it must be read while no job is running, or a late
  // event would end the quiet wait.
  const qint64 latest = snapshot().latestSequence;

  // Nothing happens: the wait runs out and the answer has no events.
  const DownloadDaemonSnapshotDto quiet = snapshot(latest, 50);
  EXPECT_TRUE(quiet.events.isEmpty());
  EXPECT_EQ(quiet.latestSequence, latest);
  EXPECT_FALSE(quiet.eventsTruncated);

  // A watch in flight is answered by the next event.
  QCoro::Task<core::Result<DownloadDaemonSnapshotDto>> watching = bridge::downloadDaemonWatchSnapshot(latest, 30000);
  // Created while the watch is still open, so the first event after `latest` is this job's
  // "queued", and the answer comes long before the 30 seconds are up.
  const QString jobId = create(tempDir().filePath(QStringLiteral("watched.bin"))).job.jobId;
  const core::Result<DownloadDaemonSnapshotDto> woken = awaitTask(std::move(watching));
  ASSERT_TRUE(woken.isSuccess());
  ASSERT_FALSE(woken.dataOrNull()->events.isEmpty());
  EXPECT_EQ(woken.dataOrNull()->events.front().jobId, jobId);
  EXPECT_EQ(woken.dataOrNull()->events.front().kind, QStringLiteral("queued"));
  EXPECT_GT(woken.dataOrNull()->latestSequence, latest);
  // The job must end before the server and the temporary folder go away, and before its later
  // events could disturb another test.
  waitForState(jobId, {QStringLiteral("completed"), QStringLiteral("failed")});
}

TEST_F(DownloadDaemonTest, RefusesJobsItMustNotRun) {
  // `error` is the code that the message must begin with.
  struct Case {
    QString url;
    QString path;
    const char* error;
  };
  const Case cases[] = {
      {QStringLiteral("file:///etc/passwd"), tempDir().filePath(QStringLiteral("a.bin")), "invalidUrl"},
      {server_.url(QStringLiteral("/file.bin")), QStringLiteral("relative.bin"), "invalidOutputPath"},
      {server_.url(QStringLiteral("/file.bin")), tempDir().path() + QStringLiteral("/../escape.bin"), "invalidOutputPath"},
  };
  // Unlike a file already at the output path, these are refused by the create call itself, so no
  // job comes into being: a scheme other than HTTP, a relative path, and a path that ".." would
  // lead out of the temporary folder.
  for (const auto& c : cases) {
    const auto refused = awaitTask(bridge::downloadDaemonCreateJob(uniqueId("command"), std::nullopt, c.url, c.path));
    EXPECT_TRUE(nativeError(refused.exceptionOrNull()).startsWith(QLatin1String(c.error))) << refused.toString().toStdString();
  }
}

}  // namespace
}  // namespace app::native
