/*
 * Drives the on-disk checkpoint journal of a workspace through real leases and files, and checks
 * both the answer and what is left on disk. A journal is a run of numbered JSON files in the state
 * folder, each a full document, and an accepted step adds the next number. A workspace can be
 * leased once at a time, so tests end one lease, often by closing a block, before a helper or the
 * next step takes another. Damaged journals are written straight to disk, past the store, and then
 * read back through it. Refusals are compared by their exact text.
 */
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

namespace app::media_output::checkpoint_testing {
namespace {

class MediaOutputCheckpointStoreTest : public CheckpointTest {
 protected:
  // A workspace with one clip and its journal at revision 0.
  Json createJournal() {
    write(QStringLiteral("clip.mp4"), QByteArray(4096, 'c'));
    // The lease ends when this method returns, after the document has been read, so the caller can
    // lease the same workspace at once.
    HeldLease lease(workspace());
    EXPECT_TRUE(lease.held());
    const core::Result<void> created = await(lease->create(bundleOf(workspace(), {.assets = {{QStringLiteral("clip.mp4")}}})));
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    return lease.document();
  }

  // Takes its own lease, so the caller must not hold one on this workspace; otherwise the lease
  // would be refused before the journal is read.
  std::string readRefusal() {
    HeldLease lease(workspace());
    return refusalOf(await(lease->currentDocument()));
  }
};

TEST_F(MediaOutputCheckpointStoreTest, CreateWritesRevisionZeroInItsKeyOrderAndOnlyOnce) {
  const Json document = createJournal();
  std::vector<std::string> keys;
  // The expected keys are not in alphabetical order, so this comparison holds only while the JSON
  // type keeps keys in the order they were written.
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "downloadId", "workspace", "revision", "stage", "bundle", "sources",
                                            "outputs", "destination", "names", "writersStopped"}));
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["stage"], "sourceReady");
  // The workspace is recorded by its resolved path, so the expected value has to be made canonical
  // too wherever the temporary folder is reached through a link.
  EXPECT_EQ(document["workspace"], QDir(workspace()).canonicalPath().toStdString());
  EXPECT_EQ(document["sources"][0]["bytes"], 4096);
  // A SHA-256 digest is 32 bytes, which makes 64 characters in hexadecimal.
  EXPECT_EQ(document["sources"][0]["sha256"].get<std::string>().size(), 64u);

  HeldLease lease(workspace());
  // The same bundle is refused as well: create is not idempotent, and the count of 1 shows that
  // the refusal added no revision.
  EXPECT_EQ(refusalOf(await(lease->create(bundleOf(workspace(), {.assets = {{QStringLiteral("clip.mp4")}}})))),
            "Checkpoint already exists");
  EXPECT_EQ(revisionCount(workspace()), 1);
}

TEST_F(MediaOutputCheckpointStoreTest, CreateRefusesASourceThatChangedAfterTheDocumentWasMade) {
  write(QStringLiteral("clip.mp4"), QByteArray(100, 'c'));
  const MediaSourceBundle bundle = bundleOf(workspace(), {.assets = {{QStringLiteral("clip.mp4")}}});
  // The bundle was made from the 100-byte file, so create now meets 120 bytes where 100 were
  // described. It has to notice this before revision 0 is written, hence the count of 0.
  write(QStringLiteral("clip.mp4"), QByteArray(120, 'c'));
  HeldLease lease(workspace());
  EXPECT_TRUE(await(lease->create(bundle)).isFailure());
  EXPECT_EQ(revisionCount(workspace()), 0);
}

TEST_F(MediaOutputCheckpointStoreTest, OneLeasePerWorkspaceInThisProcessAlsoThroughALink) {
  const QString alias = tempDir().filePath("alias");
  ASSERT_EQ(::symlink(QFile::encodeName(workspace()).constData(), QFile::encodeName(alias).constData()), 0);
  {
    HeldLease first(workspace());
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first->workspace(), QDir(workspace()).canonicalPath());
    // The alias is a different path string for the same folder. The second lease can only be
    // refused because leases are compared by the resolved path.
    HeldLease second(alias);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(refusalOf(second.release()), "Workspace is already leased");
  }
  // Both earlier leases ended with the block, so the workspace is free again, and leasing it
  // through the link works as well as by its own path.
  HeldLease again(alias);
  EXPECT_TRUE(again.held());
}

TEST_F(MediaOutputCheckpointStoreTest, AHandleKeptAfterItsLeaseRefusesEverything) {
  std::optional<MediaOutputCheckpoint> kept;
  {
    HeldLease lease(workspace());
    // Copies the handle out of the lease. The copy outlives the lease object, and the checks below
    // show that it does not keep the lease alive.
    kept.emplace(*lease);
  }
  EXPECT_FALSE(kept->leased());
  EXPECT_EQ(refusalOf(await(kept->currentDocument())), "Checkpoint lease has ended");
  EXPECT_EQ(refusalOf(await(kept->beginProcessing())), "Checkpoint lease has ended");
  // This query answers with a plain bool and has no place for a refusal, so an ended lease must
  // give false: nobody may conclude from a stale handle that writers have stopped.
  EXPECT_FALSE(await(kept->writersConfirmedStopped()));
}

TEST_F(MediaOutputCheckpointStoreTest, NegativeIdsAndLinkedStateOrLockAreRefusedWithoutTouchingTheTarget) {
  HeldLease negative(workspace(), -1);
  EXPECT_EQ(refusalOf(negative.release()), "argument:downloadId");

  const QString elsewhere = tempDir().filePath("elsewhere");
  QDir().mkpath(elsewhere);
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(stateDirectoryOf(workspace())).constData()), 0);
  HeldLease linkedState(workspace());
  EXPECT_EQ(refusalOf(linkedState.release()), "Checkpoint directory is a link");
  EXPECT_TRUE(QDir(elsewhere).isEmpty());

  // Removing a symbolic link deletes the link and not the folder behind it. A real state folder
  // then takes its place, so the next lease gets past the folder check and reaches the lock check.
  ASSERT_TRUE(QFile::remove(stateDirectoryOf(workspace())));
  QDir().mkpath(stateDirectoryOf(workspace()));
  // The content acts as a tripwire: a lock opened through the link with truncation or written to
  // would no longer read "keep".
  const QString target = tempDir().writeFile(QStringLiteral("target-lock"), "keep");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(stateDirectoryOf(workspace()) + "/.lock").constData()), 0);
  HeldLease linkedLock(workspace());
  EXPECT_EQ(refusalOf(linkedLock.release()), "Checkpoint lock is a link");
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST_F(MediaOutputCheckpointStoreTest, ALockThatIsNoRegularFileIsRefusedWithoutWaitingForIt) {
  const QString state = stateDirectoryOf(workspace());
  const QByteArray lock = QFile::encodeName(state + "/.lock");
  QDir().mkpath(state);
  // Opening a FIFO for writing blocks until a reader appears, so a store that opened its lock
  // carelessly would hang here instead of refusing.
  ASSERT_EQ(::mkfifo(lock.constData(), 0600), 0);
  // Should the open wait for a reader, this one comes after a while, so the test ends either way.
  std::atomic<bool> done{false};
  // Waits at most 100 times 50 ms, about 5 seconds, and stops sooner once done is set. Its
  // non-blocking open for reading succeeds without a writer and would wake a blocked one.
  std::thread reader([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(lock.constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  HeldLease waiting(workspace());
  EXPECT_EQ(refusalOf(waiting.release()), "Checkpoint lock is not a file");

  // With a reader on the other end the open succeeds, and what it opened is refused.
  const int readerFd = ::open(lock.constData(), O_RDONLY | O_NONBLOCK);
  // This descriptor must stay open while the next lease is tried, since it is what lets a
  // write-side open succeed and moves the refusal on to the check of the file type.
  ASSERT_GE(readerFd, 0);
  HeldLease opened(workspace());
  EXPECT_EQ(refusalOf(opened.release()), "Checkpoint lock is not a file");
  ::close(readerFd);
  // Set before the join, so the thread leaves its loop at the next 50 ms step rather than running
  // out its 5 seconds.
  done = true;
  reader.join();

  ASSERT_EQ(::unlink(lock.constData()), 0);
  // A folder is the third kind of wrong lock, after a link and a FIFO, and gets the same refusal
  // as the FIFO.
  QDir().mkpath(state + "/.lock");
  HeldLease folder(workspace());
  EXPECT_EQ(refusalOf(folder.release()), "Checkpoint lock is not a file");
}

TEST_F(MediaOutputCheckpointStoreTest, HasStateIgnoresOnlyTheLockAndStagingFiles) {
  // One layout of the state path and the answer expected for it; arrange gets the path before
  // anything exists there.
  struct Case {
    const char* what;
    std::function<void(const QString& state)> arrange;
    bool expected;
  };
  // A gtest ASSERT returns from the function it stands in, so it can only be used in a lambda that
  // returns void, like this one.
  const auto file = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  // Both name and kind decide: 0003.write as a file is ignored, while 0001.write as a folder
  // counts as state. Whatever is not recognised counts too, so a caller asking before it discards
  // a workspace errs towards keeping it.
  const std::vector<Case> cases{
      {"no state folder", [](const QString&) {}, false},
      {"lock only", [&](const QString& s) { QDir().mkpath(s); file(s + "/.lock"); }, false},
      {"lock and staging", [&](const QString& s) { QDir().mkpath(s); file(s + "/.lock"); file(s + "/0003.write"); }, false},
      {"a revision", [&](const QString& s) { QDir().mkpath(s); file(s + "/0000.json"); }, true},
      {"a stray file", [&](const QString& s) { QDir().mkpath(s); file(s + "/notes.txt"); }, true},
      {"a folder named like a revision", [&](const QString& s) { QDir().mkpath(s + "/0000.json"); }, true},
      {"a folder named like staging", [&](const QString& s) { QDir().mkpath(s + "/0001.write"); }, true},
      {"state path is a file", [&](const QString& s) { file(s); }, true},
      {"state path is a link", [&](const QString& s) { ASSERT_EQ(::symlink("/tmp", QFile::encodeName(s).constData()), 0); }, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a workspace of its own, case0, case1 and so on, so no layout can leak into
    // the next.
    const QString ws = tempDir().filePath(QStringLiteral("case%1").arg(index++));
    QDir().mkpath(ws);
    c.arrange(stateDirectoryOf(ws));
    EXPECT_EQ(await(MediaOutputCheckpoint::hasState(ws)), c.expected);
  }
  // The lease's own folder and lock are no state; an empty read is nothing.
  HeldLease lease(workspace());
  // The two queries are not interchangeable: with a lease held and no revision written, hasState
  // is false while hasCheckpoint is already true.
  EXPECT_FALSE(await(MediaOutputCheckpoint::hasState(workspace())));
  EXPECT_TRUE(await(MediaOutputCheckpoint::hasCheckpoint(workspace())));
  const core::Result<std::optional<QByteArray>> empty = await(lease->currentDocument());
  // A missing journal is a success without a value, which keeps it apart from a damaged one, where
  // the read fails.
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_FALSE(empty.dataOrNull().has_value());
}

// A workspace an earlier version left behind keeps its journal in the folder's earlier name: it
// counts as state, recovers as it would have, and goes on there without a second folder.
TEST_F(MediaOutputCheckpointStoreTest, AWorkspaceWithTheEarlierFolderNameRecoversAndGoesOnInIt) {
  const Json document = createJournal();
  MediaRecovery before = MediaRecovery::invalid;
  {
    HeldLease lease(workspace());
    // Recovery is asked once under the current folder name, to have an answer to compare with
    // after the rename.
    before = *await(lease->recover(tempDir().path())).dataOrNull();
  }
  const QString legacy =
      workspace() + QLatin1Char('/') + QLatin1String(MediaOutputCheckpoint::kLegacyStateDirectoryName);
  // The rename has to wait until the lease above has ended, as the lease works inside this folder.
  ASSERT_TRUE(QDir().rename(stateDirectoryOf(workspace()), legacy));
  EXPECT_TRUE(await(MediaOutputCheckpoint::hasState(workspace())));
  EXPECT_TRUE(MediaOutputCheckpoint::hasStateNow(workspace()));
  EXPECT_TRUE(await(MediaOutputCheckpoint::hasCheckpoint(workspace())));
  {
    HeldLease lease(workspace());
    ASSERT_TRUE(lease.held());
    EXPECT_EQ(lease->stateDirectory(), QDir(legacy).canonicalPath());
    // Equal documents show that the journal does not depend on the name of the folder it lies in.
    EXPECT_EQ(lease.document(), document);
    EXPECT_EQ(*await(lease->recover(tempDir().path())).dataOrNull(), before);
    const core::Result<void> begun = await(lease->beginProcessing());
    ASSERT_TRUE(begun.isSuccess()) << begun.toString().toStdString();
  }
  // The journal was at revision 0, so beginProcessing writes revision 1, and it must land next to
  // its predecessor in the old folder.
  EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/0001.json")));
  EXPECT_FALSE(QFileInfo::exists(stateDirectoryOf(workspace()))) << "a second state folder";
}

TEST_F(MediaOutputCheckpointStoreTest, DamagedJournalsAreRefusedAndNeverTrusted) {
  const Json zero = createJournal();
  // A valid successor of revision 0. The cases below change one thing in it, so the refusal can be
  // traced to that change.
  Json one = zero;
  one["revision"] = 1;
  one["stage"] = "processing";
  one["writersStopped"] = false;
  Json three = one;
  three["revision"] = 3;
  // Every case starts from an intact revision 0, so the damage is only what its arrange step adds.
  const auto clearState = [this, &zero] {
    QDir(stateDirectoryOf(workspace())).removeRecursively();
    writeRevision(workspace(), 0, zero);
  };
  struct Case {
    const char* what;
    std::function<void(const QString& state)> arrange;
    std::string message;
  };
  // Fills the file with spaces: the size can be chosen freely, but the content is never valid
  // JSON.
  const auto touch = [](const QString& path, qint64 size = 0) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, ' '));
  };
  // The messages also pin the order of the checks. An oversized file is refused as a sequence
  // error before its text is parsed, and surplus revisions are refused by number although their
  // two spaces would not parse either.
  const std::vector<Case> cases{
      {"a gap", [&](const QString&) { writeRevision(workspace(), 1, one); writeRevision(workspace(), 3, three); },
       "Invalid checkpoint sequence"},
      {"a stray file", [&](const QString& s) { touch(s + "/README"); }, "Unknown checkpoint artifact"},
      {"a folder named like a revision", [&](const QString& s) { QDir().mkpath(s + "/0001.json"); },
       "Unknown checkpoint artifact"},
      {"a link named like a revision",
       [&](const QString& s) { ASSERT_EQ(::symlink("0000.json", QFile::encodeName(s + "/0001.json").constData()), 0); },
       "Unknown checkpoint artifact"},
      {"an oversized revision", [&](const QString& s) { touch(s + "/0001.json", MediaOutputCheckpoint::kMaxRevisionBytes + 1); },
       "Invalid checkpoint sequence"},
      {"broken text", [&](const QString& s) { touch(s + "/0001.json", 3); }, "Invalid checkpoint JSON"},
      {"a 100k-deep value under an unknown key",
       [&](const QString& s) {
         std::string text = one.dump();
         // Drops the closing brace so that one more key can be appended. The brackets are
         // balanced, so only the nesting, 100,000 levels deep, is at issue, and a recursive parser
         // could exhaust the stack on it.
         text.pop_back();
         text += ",\"notes\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
         QFile deep(s + "/0001.json");
         ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
         deep.write(text.data(), static_cast<qint64>(text.size()));
       },
       "Invalid checkpoint JSON"},
      {"a stage jump",
       [&](const QString&) {
         // Goes from sourceReady to outputVerified without processing in between. It is given
         // outputs, so that the skipped stage and not an empty list is what gets refused.
         Json jump = one;
         jump["stage"] = "outputVerified";
         jump["outputs"] = zero["sources"];
         writeRevision(workspace(), 1, jump);
       },
       "Invalid checkpoint history"},
      {"a rewritten bundle",
       [&](const QString&) {
         // The bundle is fixed by revision 0, so a later revision may not differ from it even in a
         // tag.
         Json rewritten = one;
         rewritten["bundle"]["tags"] = Json{{"title", "other"}};
         writeRevision(workspace(), 1, rewritten);
       },
       "Invalid checkpoint history"},
      {"an outcome key in version 1",
       [&](const QString&) {
         Json legacy = one;
         // The value is null, so the mere presence of the key is enough for the refusal.
         legacy["outcome"] = nullptr;
         writeRevision(workspace(), 1, legacy);
       },
       "Legacy checkpoint cannot carry an outcome"},
      {"another download's journal",
       [&](const QString&) {
         Json foreign = one;
         foreign["downloadId"] = 8;
         writeRevision(workspace(), 1, foreign);
       },
       "Foreign checkpoint"},
      {"259 revisions",
       [&](const QString& s) {
         // Adds 0001.json to 0258.json to the existing 0000.json, which makes 259 files, one more
         // than the 258 that revisions 0 to 257 can fill.
         for (int i = 1; i < 259; ++i) touch(s + QStringLiteral("/%1.json").arg(i, 4, 10, QLatin1Char('0')), 2);
       },
       "Too many revisions"},
      {"514 entries",
       [&](const QString& s) {
         // 512 staging files, the lock and 0000.json make 514 entries. Staging files are ignored
         // as state but still count towards this limit.
         for (int i = 0; i < 512; ++i) touch(s + QStringLiteral("/%1.write").arg(i, 4, 10, QLatin1Char('0')));
         touch(s + "/.lock");
       },
       "Too many checkpoint artifacts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearState();
    c.arrange(stateDirectoryOf(workspace()));
    // The lock is put there before the first listing, because taking a lease would otherwise add
    // it and look like a change.
    touch(stateDirectoryOf(workspace()) + "/.lock");
    const QStringList before = QDir(stateDirectoryOf(workspace())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    EXPECT_EQ(readRefusal(), c.message);
    HeldLease lease(workspace());
    // Recovery reports damage as a successful result of invalid, whereas reading and moving on
    // fail with the message itself.
    const core::Result<MediaRecovery> recovery = await(lease->recover(tempDir().path()));
    ASSERT_TRUE(recovery.isSuccess());
    EXPECT_EQ(*recovery.dataOrNull(), MediaRecovery::invalid);
    EXPECT_EQ(refusalOf(await(lease->beginProcessing())), c.message);
    EXPECT_FALSE(await(lease->writersConfirmedStopped()));
    QStringList after = QDir(stateDirectoryOf(workspace())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    EXPECT_EQ(after.join(' ').toStdString(), before.join(' ').toStdString()) << "nothing is written";
  }
}

TEST_F(MediaOutputCheckpointStoreTest, AStagingLeftoverIsIgnoredAndReplacedButANonFileInItsPlaceIsNot) {
  createJournal();
  QFile leftover(revisionPath(workspace(), 1, ".write"));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  // Half a JSON text, as an interrupted write would leave it. It must neither be read as a
  // revision nor stop revision 1 from being written.
  leftover.write("{\"half");
  leftover.close();
  {
    HeldLease lease(workspace());
    EXPECT_EQ(lease.document()["revision"], 0);
    ASSERT_TRUE(await(lease->beginProcessing()).isSuccess());
  }
  EXPECT_FALSE(QFile::exists(revisionPath(workspace(), 1, ".write")));
  EXPECT_EQ(readRevision(workspace(), 1)["stage"], "processing");

  // With revisions 0 and 1 in place the next staging file is 0002.write. A folder there cannot be
  // replaced like a leftover file, so the step is refused and the count stays at 2.
  QDir().mkpath(revisionPath(workspace(), 2, ".write"));
  HeldLease lease(workspace());
  EXPECT_EQ(refusalOf(await(lease->confirmWritersStopped())), "Invalid staging artifact");
  EXPECT_EQ(revisionCount(workspace()), 2);
}

TEST_F(MediaOutputCheckpointStoreTest, RevisionsPastTwoHundredFiftySixOnlyForQuietStepsAndNeverPast257) {
  const Json zero = createJournal();
  // Writes a valid journal from revision 0 to last straight to disk. Only the last revision takes
  // the given writersStopped value; those between say true. chain(255, false) leaves 256 files,
  // with 256 as the next number.
  const auto chain = [&](int last, bool lastWritersStopped) {
    QDir(stateDirectoryOf(workspace())).removeRecursively();
    writeRevision(workspace(), 0, zero);
    Json document = zero;
    document["stage"] = "processing";
    for (int revision = 1; revision <= last; ++revision) {
      document["revision"] = revision;
      document["writersStopped"] = revision == last ? lastWritersStopped : true;
      writeRevision(workspace(), revision, document);
    }
  };
  chain(255, false);
  {
    // One lease covers all three steps: the refused one uses up no number, so the two accepted
    // ones become revisions 256 and 257.
    HeldLease lease(workspace());
    // Revision 256: a step that lets writers start is over the limit...
    EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "Checkpoint limit exceeded");
    // ...settling writers and retiring are not.
    EXPECT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
    EXPECT_EQ(refusalOf(await(lease->cleanupRetention(true))), "accepted");
    EXPECT_EQ(lease.document()["revision"], 257);
    EXPECT_EQ(lease.document()["retired"], true);
  }
  // The next number would be 258, past the reserve kept for quiet steps, so even settling the
  // writers is refused and the 258 files stay as they are.
  chain(257, false);
  HeldLease lease(workspace());
  EXPECT_EQ(refusalOf(await(lease->confirmWritersStopped())), "Checkpoint limit exceeded");
  EXPECT_EQ(revisionCount(workspace()), 258);
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
