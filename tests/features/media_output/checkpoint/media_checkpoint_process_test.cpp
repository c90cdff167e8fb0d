// The journal against other processes: a lease held by a process that is then killed, writers
// killed between the steps of an append, a write cut by the file size limit, and a file another
// process keeps appending to while it is fingerprinted.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"
#include "features/media_output/public/checkpoint/media_output_retention.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace app::media_output::checkpoint_testing {
namespace {

// Carries the child's orders. In a normal run it is unset, which makes the child test skip itself.
constexpr char kCheckpointChildEnv[] = "APP_CHECKPOINT_CHILD";

// Flushes each line, because the parent waits for it on a pipe and a child that is killed would
// lose what is still buffered.
void checkpointChildSay(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Kept at namespace scope so that the hook, a lambda that captures nothing, can read it.
MediaOutputCheckpoint::WriteStep checkpointChildStep = MediaOutputCheckpoint::WriteStep::stagingWritten;

// Runs only as the child of the tests below: "<mode>|<workspace>|<argument>".
TEST(MediaCheckpointChild, Runs) {
  const QStringList parts = qEnvironmentVariable(kCheckpointChildEnv).split(QLatin1Char('|'));
  // An empty argument still gives three parts, as in "hold|/path|". An unset variable splits into
  // one empty part and is skipped.
  if (parts.size() != 3) GTEST_SKIP() << "runs only as the child of MediaCheckpointProcessTest";
  const QString& mode = parts[0];
  const QString& ws = parts[1];
  if (mode == QLatin1String("full")) {
    // A private mount of a tiny file system over the workspace, made before any other thread
    // exists, so that the workers see it too; the native library (with threads of its own) stays
    // unloaded and hashing takes the built-in path.
    const QByteArray target = QFile::encodeName(ws);
    // The child gets its own mount namespace, and the private flag keeps the new mount from
    // spreading to the parent's. Both calls need privileges, so a failure is reported as
    // unsupported and not as an error.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", target.constData(), "tmpfs", 0, "size=256k") != 0) {
      checkpointChildSay("unsupported");
      return;
    }
    // The mount hides whatever the folder held, so the clip has to be written after it.
    QFile clip(ws + QStringLiteral("/clip.mp4"));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(8192, 'c'));
    clip.close();
    HeldLease lease(ws);
    ASSERT_TRUE(lease.held());
    // Revision 0 is written while there is still room; only the append after it is meant to fail.
    ASSERT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
    QFile filler(ws + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Unbuffered writes report the full disk at once. The loop ends with the first write that
    // stores less than 4096 bytes.
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    checkpointChildSay(refusalOf(await(lease->beginProcessing())).c_str());
    // Reading still works on a full disk, and shows which revision the failed append left current.
    checkpointChildSay(("revision " + lease.document()["revision"].dump()).c_str());
    checkpointChildSay(QFile::exists(revisionPath(ws, 1, ".write")) ? "staging left" : "no staging");
    return;
  }
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  if (mode == QLatin1String("hold")) {
    HeldLease lease(ws);
    ASSERT_TRUE(lease.held());
    checkpointChildSay("held");
    // Longer than the parent waits for the "held" line, so the lease ends when the parent kills
    // this process.
    QThread::sleep(120);
  } else if (mode == QLatin1String("append")) {
    checkpointChildStep = static_cast<MediaOutputCheckpoint::WriteStep>(parts[2].toInt());
    MediaOutputCheckpoint::setWriteStepHookForTesting([](MediaOutputCheckpoint::WriteStep step) {
      // SIGKILL cannot be handled, so no destructor or cleanup runs and the files stay exactly as
      // that step left them.
      if (step == checkpointChildStep) ::raise(SIGKILL);
    });
    HeldLease lease(ws);
    ASSERT_TRUE(lease.held());
    // Said before the append, so the parent can tell a death inside it from one during setup.
    checkpointChildSay("appending");
    const core::Result<void> begun = await(lease->beginProcessing());
    // Reached only if the chosen step did not end the process.
    checkpointChildSay(refusalOf(begun).c_str());
  } else if (mode == QLatin1String("limited")) {
    // The limit makes write(2) fail with EFBIG once the signal that would end the process is ignored.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are the same. The limit concerns files and not pipes, so the lines for
    // the parent still get through.
    const rlimit limit{static_cast<rlim_t>(parts[2].toLongLong()), static_cast<rlim_t>(parts[2].toLongLong())};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    HeldLease lease(ws);
    ASSERT_TRUE(lease.held());
    const core::Result<void> begun = await(lease->beginProcessing());
    checkpointChildSay(refusalOf(begun).c_str());
  } else if (mode == QLatin1String("grow")) {
    QFile file(ws + QLatin1Char('/') + parts[2]);
    ASSERT_TRUE(file.open(QIODevice::Append));
    checkpointChildSay("growing");
    // Adds 512 bytes about every millisecond for at least 20 seconds, roughly 10 MB in all. Each
    // flush makes the new size visible to the other process.
    for (int i = 0; i < 20000; ++i) {
      file.write(QByteArray(512, 'g'));
      file.flush();
      QThread::usleep(1000);
    }
  }
}

// Every test starts from revision 0 of a one-clip journal. The other process is this same test
// binary, run with a filter for the child test and its mode in the environment.
class MediaCheckpointProcessTest : public CheckpointTest {
 protected:
  void SetUp() override {
    CheckpointTest::SetUp();
    write(QStringLiteral("clip.mp4"), QByteArray(8192, 'c'));
    // The lease ends with this function, so that a child or the test itself can take it.
    HeldLease lease(workspace());
    ASSERT_TRUE(await(lease->create(bundleOf(workspace(), {.assets = {{QStringLiteral("clip.mp4")}}}))).isSuccess());
  }

  // Starts the child and waits until it printed `ready` (or ended, when `ready` is empty).
  QByteArray startChild(QProcess& child, const QString& mode, const QString& argument, const QByteArray& ready) {
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kCheckpointChildEnv), mode + QLatin1Char('|') + workspace() + QLatin1Char('|') + argument);
    child.setProcessEnvironment(environment);
    // Keeps the child's error output away from the lines that are compared.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MediaCheckpointChild.Runs")});
    EXPECT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // The newline is part of the match, so a line that has arrived only in part does not count.
    // The loop also stops when the child ends or after 60 seconds, so callers check the output
    // themselves.
    while ((ready.isEmpty() || !output.contains(ready + '\n')) && child.state() == QProcess::Running && waited.elapsed() < 60000) {
      child.waitForReadyRead(100);
      output += child.readAllStandardOutput();
    }
    // Without a line to wait for, the child has to end by itself, and what it printed last is
    // collected after that.
    if (ready.isEmpty()) {
      child.waitForFinished(60000);
      output += child.readAllStandardOutput();
    }
    return output;
  }
};

// Both a second lease and the retention run meet a lock held elsewhere; after the kill the same
// workspace opens normally.
TEST_F(MediaCheckpointProcessTest, ALeaseHeldByAnotherProcessRefusesUntilThatProcessIsKilled) {
  QProcess child;
  const QByteArray output = startChild(child, QStringLiteral("hold"), {}, "held");
  ASSERT_TRUE(output.contains("held\n")) << output.toStdString();
  {
    HeldLease refused(workspace());
    EXPECT_FALSE(refused.held());
    // A refused lease never ran its callback, so release() only hands back the error of withLease.
    EXPECT_EQ(refusalOf(refused.release()), "fs:" + std::to_string(EWOULDBLOCK));
  }
  // The sweeper leaves it alone and counts it unresolved.
  MediaOutputRetention retention([this]() -> QCoro::Task<QList<MediaRetentionJob>> {
        // The job is three days old, and it still stays in place while its lease is held.
        co_return QList<MediaRetentionJob>{{7, workspace(), QDateTime::currentDateTime().addDays(-3), false, std::nullopt}};
      },
      [](MediaRetentionJob) -> QCoro::Task<bool> { co_return true; }, MediaOutputRetention::kDefaultRetainedBytesBudget, {});
  EXPECT_EQ(await(retention.run()), (MediaRetentionReport{0, 0, 1, false}));
  EXPECT_TRUE(QFile::exists(workspace() + QStringLiteral("/clip.mp4")));

  child.kill();  // SIGKILL: the kernel drops the lock with the process
  ASSERT_TRUE(child.waitForFinished(10000));
  HeldLease lease(workspace());
  ASSERT_TRUE(lease.held());
  // The child only held the lease, so the journal is as SetUp left it.
  EXPECT_EQ(lease.document()["revision"], 0);
  EXPECT_EQ(lease.document()["stage"], "sourceReady");
}

// A run started right after another process was killed waits for the lock that process leaves
// for a moment: it takes the lock once the holder is gone, and refuses one that stays held.
TEST_F(MediaCheckpointProcessTest, AWaitingLeaseTakesTheLockOfAHolderThatEndsAndRefusesOneThatStays) {
  struct Case {
    const char* what;
    bool holderKilled;
    std::string expected;
  };
  const Case cases[] = {
      {"the holder is killed while the lease waits", true, "accepted"},
      {"the holder stays", false, "fs:" + std::to_string(EWOULDBLOCK)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess child;
    const QByteArray output = startChild(child, QStringLiteral("hold"), {}, "held");
    ASSERT_TRUE(output.contains("held\n")) << output.toStdString();
    if (c.holderKilled) {
      // The event loop fires this 300 ms later, when the lease below has already met the held lock
      // and is waiting.
      QTimer::singleShot(300, &child, [&child] { child.kill(); });
    }
    // Filled only by the callback, so an empty stage shows that the lease was never given.
    std::string stage;
    const core::Result<void> leased = await(MediaOutputCheckpoint::withLease(
        workspace(), 7,
        [&stage](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          const core::Result<std::optional<QByteArray>> current = co_await checkpoint.currentDocument();
          if (current.isSuccess() && current.dataOrThrow()) stage = Json::parse(current.dataOrThrow()->toStdString())["stage"];
          co_return core::Result<void>::success();
        },
        MediaOutputCheckpoint::HeldLock::waitForItsHolder));
    EXPECT_EQ(refusalOf(leased), c.expected);
    EXPECT_EQ(stage, c.holderKilled ? "sourceReady" : "");
    // The holder that stays would sleep on, so it is ended here before its QProcess goes out of
    // scope.
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      ASSERT_TRUE(child.waitForFinished(10000));
    }
  }
}

TEST_F(MediaCheckpointProcessTest, AWriterKilledAfterAnyStepLeavesTheOldOrTheNewRevision) {
  // Taken once and put back for every case, so each child appends revision 1 to the same starting
  // point.
  const Json zero = readRevision(workspace(), 0);
  struct Case {
    MediaOutputCheckpoint::WriteStep step;
    int current;
  };
  // The rename is what makes a revision current. Killed before it, revision 0 still counts; killed
  // after it, revision 1 does, whether or not the folder was synced.
  for (const Case c : {Case{MediaOutputCheckpoint::WriteStep::stagingWritten, 0}, Case{MediaOutputCheckpoint::WriteStep::renamed, 1},
                       Case{MediaOutputCheckpoint::WriteStep::folderSynced, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Clears the revisions and staging files of the case before.
    QDir(stateDirectoryOf(workspace())).removeRecursively();
    writeRevision(workspace(), 0, zero);
    QProcess child;
    const QByteArray output = startChild(child, QStringLiteral("append"), QString::number(static_cast<int>(c.step)), {});
    EXPECT_TRUE(output.contains("appending\n")) << output.toStdString();
    // Proves that the hook ended the child; a step that was never reached would give a normal
    // exit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    HeldLease lease(workspace());
    ASSERT_TRUE(lease.held());
    EXPECT_EQ(lease.document()["revision"], c.current);
    // The staging file remains only when the kill came before the rename, which gave it its final
    // name.
    EXPECT_EQ(QFile::exists(revisionPath(workspace(), 1, ".write")), c.current == 0);
    // The next writer goes on from there; a leftover staging file is replaced.
    ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
    // Gives revision 1 after the first case and revision 2 after the other two.
    EXPECT_EQ(lease.document()["revision"], c.current + 1);
    EXPECT_FALSE(QFile::exists(revisionPath(workspace(), 1, ".write")));
  }
}

TEST_F(MediaCheckpointProcessTest, AWriteCutByTheFileSizeLimitLeavesThePreviousRevisionCurrent) {
  QProcess child;
  // 256 bytes are too few for a revision, so the write is cut. SetUp wrote the clip and revision 0
  // before this limit existed, and the child only reads them.
  const QByteArray output = startChild(child, QStringLiteral("limited"), QStringLiteral("256"), {});
  EXPECT_TRUE(output.contains(QByteArray("fs:") + QByteArray::number(EFBIG))) << output.toStdString();
  HeldLease lease(workspace());
  EXPECT_EQ(lease.document()["revision"], 0);
  // Unlike a killed writer, one whose write fails is still running and leaves no staging file
  // behind.
  EXPECT_FALSE(QFile::exists(revisionPath(workspace(), 1, ".write")));
  // The limit belonged to the child alone, so the same append works here.
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
}

TEST_F(MediaCheckpointProcessTest, AWriteCutByAFullDiskLeavesThePreviousRevisionCurrent) {
  // A separate empty folder serves as the mount point. startChild always passes workspace(), so
  // the child is started by hand.
  const QString full = tempDir().filePath(QStringLiteral("full"));
  QDir().mkpath(full);
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  // The closing bar supplies the empty third part that the child expects.
  environment.insert(QString::fromLatin1(kCheckpointChildEnv), QStringLiteral("full|") + full + QStringLiteral("|"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MediaCheckpointChild.Runs")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAllStandardOutput();
  // Checked before the expectations, since a child without the mount prints none of the other
  // lines.
  if (output.contains("unsupported\n")) GTEST_SKIP() << "no private mount of a small file system here";
  EXPECT_TRUE(output.contains(QByteArray("fs:") + QByteArray::number(ENOSPC) + '\n')) << output.toStdString();
  EXPECT_TRUE(output.contains("revision 0\n")) << output.toStdString();
  EXPECT_TRUE(output.contains("no staging\n")) << output.toStdString();
  EXPECT_TRUE(QDir(full).isEmpty()) << "the small file system lived in the child's own mount namespace";
}

TEST_F(MediaCheckpointProcessTest, AFileStillGrowingIsRefusedAfterThreeTries) {
  // 32 MiB take far longer to hash than the millisecond between two appends, so the file changes
  // during every attempt.
  write(QStringLiteral("out.mp4"), QByteArray(32 * 1024 * 1024, 'o'));
  HeldLease lease(workspace());
  // Done before the child starts, so that the growing output is the only thing left to refuse.
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  QProcess child;
  const QByteArray output = startChild(child, QStringLiteral("grow"), QStringLiteral("out.mp4"), "growing");
  ASSERT_TRUE(output.contains("growing\n")) << output.toStdString();
  const core::Result<void> recorded = await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))));
  // The child would go on appending for many seconds, so it is stopped before the results are
  // compared.
  child.kill();
  child.waitForFinished(10000);
  EXPECT_EQ(refusalOf(recorded), "Checkpoint asset changed while hashing (size or time)");
  // The refused record wrote no verified stage; the journal still waits for an output.
  EXPECT_EQ(lease.document()["stage"], "processing");
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
