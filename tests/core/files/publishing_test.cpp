/*
 * Tests how a finished file gets its final name without replacing what is already there.
 * Publishing tries an exclusive rename, then a hard link followed by removal of the source name,
 * then an empty reservation file that is renamed over; it moves on when a step is unsupported and
 * stops at other errors. Delivery keeps the source and tries a staged clone, then a link, or tells
 * the caller to copy. One group runs on real volumes, and another scripts errno values to force
 * the later steps.
 */
#include "core/files/publishing.h"

#include "core/files/file_system_exception.h"
#include "core/files/fs_ops.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace app::core {
namespace {

using testing::entryExists;
using testing::readBytes;
using testing::writeBytes;

// Real calls, except for the steps a test tells to fail with a given errno. Records what ran.
class ScriptedFsOps : public SystemFsOps {
 public:
  // Maps a step name to the errno it returns. An entry stays in force for the life of the object,
  // so repeated calls of that step fail alike.
  std::map<std::string, int> failures;
  // Holds step names in call order, including steps that were told to fail.
  std::vector<std::string> calls;
  // Stands in for a volume that can clone: a plain copy into a new file.
  bool simulateClone = false;

  int renameNoReplace(const QByteArray& from, const QByteArray& to) override {
    return step("renameNoReplace", [&] { return SystemFsOps::renameNoReplace(from, to); });
  }
  int link(const QByteArray& existing, const QByteArray& newPath) override {
    return step("link", [&] { return SystemFsOps::link(existing, newPath); });
  }
  int unlink(const QByteArray& path) override {
    return step("unlink", [&] { return SystemFsOps::unlink(path); });
  }
  int rename(const QByteArray& from, const QByteArray& to) override {
    return step("rename", [&] { return SystemFsOps::rename(from, to); });
  }
  int createExclusive(const QByteArray& path) override {
    return step("createExclusive", [&] { return SystemFsOps::createExclusive(path); });
  }
  int cloneFile(const QByteArray& source, const QByteArray& destination) override {
    return step("cloneFile", [&] {
      // Without the flag the clone is unsupported even on a disk that could do it, so the scripted
      // tests run the same way on different volumes.
      if (!simulateClone) return EOPNOTSUPP;
      // QFile::copy would refuse an existing destination too, but it reports just false; the clash
      // needs its own errno.
      if (entryExists(QFile::decodeName(destination))) return EEXIST;
      return QFile::copy(QFile::decodeName(source), QFile::decodeName(destination)) ? 0 : EIO;
    });
  }

  // True once the step was attempted, whether or not it succeeded.
  bool ran(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

 private:
  // A scripted failure returns before the real call, so the disk stays as it was. Steps return 0
  // or an errno value directly, not -1 with errno set.
  template <typename Real>
  int step(const std::string& name, Real real) {
    calls.push_back(name);
    const auto it = failures.find(name);
    return it != failures.end() ? it->second : real();
  }
};

// Gives null for a missing error as well as for one of another type, so callers assert on the
// result before using it.
const FileSystemException* fsError(const ExceptionPtr& error) {
  return dynamic_cast<const FileSystemException*>(error.get());
}

// The message is the same for the failures checked here; the step name and errno inside the OS
// error tell which stage refused.
void expectPublishError(const ExceptionPtr& error, const QString& destination, const char* step, int code) {
  const FileSystemException* fs = fsError(error);
  ASSERT_NE(fs, nullptr) << (error ? error->toString().toStdString() : "null");
  EXPECT_EQ(fs->message(), QLatin1String(kPublishErrorMessage));
  EXPECT_EQ(fs->path(), destination);
  ASSERT_TRUE(fs->osError().has_value());
  EXPECT_EQ(fs->osError()->message, QLatin1String(step));
  EXPECT_EQ(fs->osError()->errorCode, code);
}

QStringList stagingLeftovers(const QString& folder) {
  // Staging names start with a dot, so they are not listed without QDir::Hidden; QDir::System adds
  // broken links and special entries.
  return QDir(folder).entryList({QStringLiteral(".pelmor-transfer-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Runs each real-volume test on the work disk and on tmpfs.
class PublishOnVolumeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const QString base = QString::fromLatin1(GetParam());
    // An empty parameter leaves the location to QTemporaryDir; otherwise the folder is made under
    // the given base, with the X run in the template replaced by random characters.
    if (base.isEmpty()) {
      dir_ = std::make_unique<QTemporaryDir>();
    } else {
      // A skip in SetUp also keeps the test body from running, so dir_ may stay null here.
      if (!QFileInfo(base).isDir()) GTEST_SKIP() << base.toStdString() << " is not available";
      dir_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/app-publish-XXXXXX"));
    }
    ASSERT_TRUE(dir_->isValid());
  }
  QString path(const QString& name) const { return dir_->filePath(name); }

  // Held by pointer because the location is not known before SetUp; the folder is removed together
  // with the fixture.
  std::unique_ptr<QTemporaryDir> dir_;
};

TEST_P(PublishOnVolumeTest, PublishMovesOntoAFreeName) {
  writeBytes(path(QStringLiteral("source.part")), "finished media");
  const Result<void> published = testing::awaitTask(
      publishFileWithoutReplacement(path(QStringLiteral("source.part")), path(QStringLiteral("final.mp4"))));
  ASSERT_TRUE(published.isSuccess()) << published.toString().toStdString();
  EXPECT_EQ(readBytes(path(QStringLiteral("final.mp4"))), "finished media");
  EXPECT_FALSE(entryExists(path(QStringLiteral("source.part"))));
}

TEST_P(PublishOnVolumeTest, PublishNeverReplacesAnExistingFile) {
  writeBytes(path(QStringLiteral("source.part")), "new");
  writeBytes(path(QStringLiteral("final.mp4")), "the user's file");
  const Result<void> published = testing::awaitTask(
      publishFileWithoutReplacement(path(QStringLiteral("source.part")), path(QStringLiteral("final.mp4"))));
  ASSERT_TRUE(published.isFailure());
  expectPublishError(published.exceptionOrNull(), path(QStringLiteral("final.mp4")), "exclusive rename", EEXIST);
  EXPECT_EQ(EEXIST, 17);
  EXPECT_EQ(readBytes(path(QStringLiteral("final.mp4"))), "the user's file");
  // A refused publish must leave the source in place, as it is the sole copy of the new data.
  EXPECT_EQ(readBytes(path(QStringLiteral("source.part"))), "new");
}

TEST_P(PublishOnVolumeTest, CloneOrLinkGivesASecondPlaceWithoutTouchingTheSource) {
  writeBytes(path(QStringLiteral("library.mp4")), "media bytes");
  const Result<std::optional<DeliveryWay>> answer = testing::awaitTask(
      cloneOrLinkFileWithoutReplacement(path(QStringLiteral("library.mp4")), path(QStringLiteral("copy.mp4"))));
  ASSERT_TRUE(answer.isSuccess()) << answer.toString().toStdString();
  ASSERT_TRUE(answer.dataOrNull().has_value());

  // Which of the two depends on the volume: reflinks where it has them, else a hard link.
  const QByteArray probe = QFile::encodeName(path(QStringLiteral("probe")));
  // Asks the volume directly by cloning to a spare name, so the expected way matches what this
  // disk can do instead of being guessed from its type.
  const bool clones = SystemFsOps().cloneFile(QFile::encodeName(path(QStringLiteral("library.mp4"))), probe) == 0;
  EXPECT_EQ(*answer.dataOrNull(), clones ? DeliveryWay::clone : DeliveryWay::link);

  EXPECT_EQ(readBytes(path(QStringLiteral("copy.mp4"))), "media bytes");
  EXPECT_EQ(readBytes(path(QStringLiteral("library.mp4"))), "media bytes");
  EXPECT_TRUE(stagingLeftovers(dir_->path()).isEmpty());
}

TEST_P(PublishOnVolumeTest, CloneOrLinkOntoAnExistingFileFails) {
  writeBytes(path(QStringLiteral("library.mp4")), "media bytes");
  writeBytes(path(QStringLiteral("taken.mp4")), "keep me");
  const Result<std::optional<DeliveryWay>> answer = testing::awaitTask(
      cloneOrLinkFileWithoutReplacement(path(QStringLiteral("library.mp4")), path(QStringLiteral("taken.mp4"))));
  ASSERT_TRUE(answer.isFailure());
  const FileSystemException* error = fsError(answer.exceptionOrNull());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorCode(), EEXIST);
  EXPECT_EQ(readBytes(path(QStringLiteral("taken.mp4"))), "keep me");
  // Whichever way was tried, a clash must clean up the staged file.
  EXPECT_TRUE(stagingLeftovers(dir_->path()).isEmpty());
}

TEST_P(PublishOnVolumeTest, RacingPublishersLeaveExactlyOneWinner) {
  // A single round could pass by luck of timing, so the race is repeated with fresh names.
  for (int round = 0; round < 40; ++round) {
    const QString destination = path(QStringLiteral("race-%1.mp4").arg(round));
    const QString first = path(QStringLiteral("a-%1.part").arg(round));
    const QString second = path(QStringLiteral("b-%1.part").arg(round));
    writeBytes(first, "first");
    writeBytes(second, "second");
    std::atomic<int> ready{0};
    // Both slots exist before the threads start. Each thread writes its own slot and the test
    // reads them after join, so no lock is needed.
    Result<void> outcomes[2] = {Result<void>::success(), Result<void>::success()};
    const auto publisher = [&](int index, const QString& source) {
      ready.fetch_add(1);
      // Spins until both threads have arrived, so that the two calls start as close together as
      // possible.
      while (ready.load() < 2) {
      }
      outcomes[index] = publishWithoutReplacementNow(FsOps::system(), source, destination);
    };
    std::thread one(publisher, 0, first);
    std::thread two(publisher, 1, second);
    one.join();
    two.join();

    // The two flags must differ: equal values would mean that both won, with one file lost, or
    // that neither did.
    ASSERT_NE(outcomes[0].isSuccess(), outcomes[1].isSuccess()) << "round " << round;
    const int loser = outcomes[0].isSuccess() ? 1 : 0;
    const FileSystemException* error = fsError(outcomes[loser].exceptionOrNull());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCode(), EEXIST);
    EXPECT_EQ(readBytes(destination), loser == 1 ? "first" : "second");
    // The loser's source survives with its name, so its data can still be published elsewhere.
    EXPECT_TRUE(entryExists(loser == 1 ? second : first));
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PublishOnVolumeTest, ::testing::Values("", "/dev/shm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // gtest accepts letters, digits and underscores in these names, so a
                           // path such as "/dev/shm" can't serve as one.
                           return std::string(info.param[0] == '\0' ? "WorkDisk" : "Tmpfs");
                         });

TEST(PublishAcrossVolumes, FailsInsteadOfCopying) {
  QTemporaryDir disk;
  if (!QFileInfo(QStringLiteral("/dev/shm")).isDir()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  QTemporaryDir memory(QStringLiteral("/dev/shm/app-publish-XXXXXX"));
  ASSERT_TRUE(disk.isValid() && memory.isValid());
  struct stat a {}, b {};
  ASSERT_EQ(::stat(QFile::encodeName(disk.path()).constData(), &a), 0);
  ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &b), 0);
  // On one volume the rename would succeed and the expected EXDEV would not appear.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "both folders are on one volume";

  const QString source = memory.filePath(QStringLiteral("source.part"));
  writeBytes(source, "bytes");
  const QString destination = disk.filePath(QStringLiteral("final.mp4"));
  const Result<void> published = testing::awaitTask(publishFileWithoutReplacement(source, destination));
  ASSERT_TRUE(published.isFailure());
  // EXDEV counts as a real failure and not as an unsupported step, so publishing stops at the
  // rename instead of going on to the link.
  expectPublishError(published.exceptionOrNull(), destination, "exclusive rename", EXDEV);
  EXPECT_EQ(readBytes(source), "bytes");
  EXPECT_FALSE(entryExists(destination));

  // Neither a clone nor a link crosses volumes: the caller is told to copy, nothing is created.
  const Result<std::optional<DeliveryWay>> answer =
      testing::awaitTask(cloneOrLinkFileWithoutReplacement(source, destination));
  ASSERT_TRUE(answer.isSuccess()) << answer.toString().toStdString();
  // Success with an empty optional means that nothing went wrong and nothing was delivered;
  // callers must look at both layers.
  EXPECT_EQ(answer.dataOrNull(), std::nullopt);
  EXPECT_FALSE(entryExists(destination));
  EXPECT_TRUE(stagingLeftovers(disk.path()).isEmpty());
}

class PublishFallThroughTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base has to be set up first, because both paths below come from its temporary folder.
    TempDirTest::SetUp();
    source_ = tempDir().filePath(QStringLiteral("source.part"));
    destination_ = tempDir().filePath(QStringLiteral("final.mp4"));
    writeBytes(source_, "payload");
  }
  QString source_;
  QString destination_;
};

TEST_F(PublishFallThroughTest, UnsupportedExclusiveRenameFallsToHardLink) {
  for (const int error : {EINVAL, ENOTSUP, EOPNOTSUPP, ENOSYS}) {
    // A successful round uses up the source and fills the destination, so both are reset before
    // the next one.
    writeBytes(source_, "payload");
    QFile::remove(destination_);
    ScriptedFsOps ops;
    ops.failures["renameNoReplace"] = error;
    const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
    ASSERT_TRUE(published.isSuccess()) << error << published.toString().toStdString();
    EXPECT_TRUE(ops.ran("link"));
    EXPECT_FALSE(ops.ran("createExclusive"));
    EXPECT_EQ(readBytes(destination_), "payload");
    EXPECT_FALSE(entryExists(source_)) << "the source name is removed after the link";
  }
}

TEST_F(PublishFallThroughTest, OtherExclusiveRenameErrorsStopThePublish) {
  // EPERM ends the publish at this step, although from the link step it means that links are
  // unavailable. No reset is needed between rounds, since a failed publish leaves the source where
  // it was.
  for (const int error : {EACCES, EXDEV, EEXIST, ENOSPC, EPERM}) {
    ScriptedFsOps ops;
    ops.failures["renameNoReplace"] = error;
    const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
    ASSERT_TRUE(published.isFailure());
    expectPublishError(published.exceptionOrNull(), destination_, "exclusive rename", error);
    EXPECT_FALSE(ops.ran("link")) << error;
    EXPECT_EQ(readBytes(source_), "payload");
  }
}

TEST_F(PublishFallThroughTest, NoHardLinksFallsToTheReservation) {
  for (const int error : {EPERM, ENOTSUP, ENOSYS}) {
    writeBytes(source_, "payload");
    QFile::remove(destination_);
    ScriptedFsOps ops;
    // Both earlier steps have to fail as unsupported to reach the reservation: an empty file
    // created exclusively holds the name, and the source is renamed over it.
    ops.failures["renameNoReplace"] = EINVAL;
    ops.failures["link"] = error;
    const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
    ASSERT_TRUE(published.isSuccess()) << error << published.toString().toStdString();
    EXPECT_TRUE(ops.ran("createExclusive"));
    EXPECT_EQ(readBytes(destination_), "payload");
    EXPECT_FALSE(entryExists(source_));
  }
}

TEST_F(PublishFallThroughTest, LinkErrorsOtherThanUnsupportedStopThePublish) {
  writeBytes(destination_, "existing");
  ScriptedFsOps ops;
  // Just the rename is scripted. The link call is real and meets the existing file, so EEXIST
  // comes from the system.
  ops.failures["renameNoReplace"] = EOPNOTSUPP;
  const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
  ASSERT_TRUE(published.isFailure());
  expectPublishError(published.exceptionOrNull(), destination_, "link", EEXIST);
  EXPECT_FALSE(ops.ran("createExclusive"));
  EXPECT_EQ(readBytes(destination_), "existing");
}

TEST_F(PublishFallThroughTest, ReservationRefusesATakenName) {
  writeBytes(destination_, "existing");
  ScriptedFsOps ops;
  ops.failures["renameNoReplace"] = ENOSYS;
  ops.failures["link"] = EPERM;
  const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
  ASSERT_TRUE(published.isFailure());
  const FileSystemException* error = fsError(published.exceptionOrNull());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorCode(), EEXIST);
  // A plain rename replaces its destination, so it may run only after the reservation has been
  // won. Here it would destroy the existing file.
  EXPECT_FALSE(ops.ran("rename"));
  EXPECT_EQ(readBytes(destination_), "existing");
  EXPECT_EQ(readBytes(source_), "payload");
}

TEST_F(PublishFallThroughTest, FailedRenameOverTheReservationLeavesNoEmptyFile) {
  ScriptedFsOps ops;
  ops.failures["renameNoReplace"] = EINVAL;
  ops.failures["link"] = EPERM;
  ops.failures["rename"] = EXDEV;
  const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
  ASSERT_TRUE(published.isFailure());
  const FileSystemException* error = fsError(published.exceptionOrNull());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorCode(), EXDEV);
  // The reservation had already created an empty file under the final name. It must be removed
  // again, or it would look like a finished download and block a later attempt.
  EXPECT_FALSE(entryExists(destination_));
  EXPECT_EQ(readBytes(source_), "payload");
}

TEST_F(PublishFallThroughTest, ASourceThatCannotBeUnlinkedStaysAsASecondName) {
  ScriptedFsOps ops;
  ops.failures["renameNoReplace"] = EINVAL;
  ops.failures["unlink"] = EACCES;
  const Result<void> published = publishWithoutReplacementNow(ops, source_, destination_);
  // The final name exists once the link is made, so a failure to remove the old name does not turn
  // the publish into a failure. Both names then lead to the same data.
  ASSERT_TRUE(published.isSuccess());
  EXPECT_EQ(readBytes(destination_), "payload");
  EXPECT_EQ(readBytes(source_), "payload");
}

TEST_F(PublishFallThroughTest, CloneIsStagedThenPublished) {
  ScriptedFsOps ops;
  ops.simulateClone = true;
  // The clone is written to a staging name in the destination folder and then published from
  // there, so the final name appears with complete content.
  const auto answer = cloneOrLinkWithoutReplacementNow(ops, source_, destination_);
  ASSERT_TRUE(answer.isSuccess()) << answer.toString().toStdString();
  EXPECT_EQ(answer.dataOrNull(), DeliveryWay::clone);
  EXPECT_FALSE(ops.ran("link"));
  EXPECT_EQ(readBytes(destination_), "payload");
  EXPECT_EQ(readBytes(source_), "payload");
  EXPECT_TRUE(stagingLeftovers(tempDir().path()).isEmpty());
}

TEST_F(PublishFallThroughTest, AClashAfterCloningRemovesTheStagedClone) {
  writeBytes(destination_, "existing");
  ScriptedFsOps ops;
  ops.simulateClone = true;
  const auto answer = cloneOrLinkWithoutReplacementNow(ops, source_, destination_);
  ASSERT_TRUE(answer.isFailure());
  // The clash shows up at the rename and not at the clone, because the clone went to the staging
  // name, which was free.
  expectPublishError(answer.exceptionOrNull(), destination_, "exclusive rename", EEXIST);
  EXPECT_TRUE(stagingLeftovers(tempDir().path()).isEmpty());
  EXPECT_EQ(readBytes(destination_), "existing");
  EXPECT_EQ(readBytes(source_), "payload");
}

TEST_F(PublishFallThroughTest, WithoutClonesAndLinksTheCallerCopies) {
  // Cloning is unsupported here, so the link decides. These errors mean that a link can't be made
  // at this place, EMLINK because the file has reached its limit of names; a copy would still
  // work, so they are no failures. Publishing treats EXDEV differently and stops.
  for (const int error : {EXDEV, EPERM, EMLINK, EOPNOTSUPP}) {
    ScriptedFsOps ops;
    ops.failures["link"] = error;
    const auto answer = cloneOrLinkWithoutReplacementNow(ops, source_, destination_);
    ASSERT_TRUE(answer.isSuccess()) << error;
    EXPECT_EQ(answer.dataOrNull(), std::nullopt);
    EXPECT_FALSE(entryExists(destination_));
    EXPECT_EQ(readBytes(source_), "payload");
  }
}

TEST(PublishNames, StagingNameAndDeliveryWays) {
  const QString staging = transferStagingPath(QStringLiteral("/media/out"));
  // The name carries the process id, a number of at least 16 digits and one that fits in 32 bits.
  // The leading dot hides the file, and the fixed prefix makes leftovers recognisable.
  const QRegularExpression pattern(QStringLiteral("^/media/out/\\.pelmor-transfer-(\\d+)-(\\d{16,})-(\\d+)\\.part$"));
  const QRegularExpressionMatch match = pattern.match(staging);
  ASSERT_TRUE(match.hasMatch()) << staging.toStdString();
  EXPECT_EQ(match.captured(1).toLongLong(), static_cast<qlonglong>(::getpid()));
  EXPECT_LE(match.captured(3).toULongLong(), 4294967295ULL);
  // Two calls in a row in one process must differ, so parallel transfers into one folder do not
  // meet on a staging name.
  EXPECT_NE(transferStagingPath(QStringLiteral("/media/out")), staging);

  EXPECT_EQ(deliveryWayName(DeliveryWay::clone), QStringLiteral("clone"));
  EXPECT_EQ(deliveryWayName(DeliveryWay::link), QStringLiteral("link"));
}

TEST(PublishNames, CloudSyncedFolders) {
  struct Case {
    QString directory;
    bool synced;
  };
  // Dot segments are folded before matching: "Caches/../CloudStorage/x" ends up inside the synced
  // folder, while "CloudStorage/../Movies" leaves it. The synced folder itself counts, and a
  // relative path matches too. The decision rests on the path text, so the folders need not exist.
  const Case cases[] = {
      {QStringLiteral("/Users/u/Library/Mobile Documents/com~apple~CloudDocs/Movies"), true},
      {QStringLiteral("/Users/u/Library/CloudStorage/Dropbox"), true},
      {QStringLiteral("/Users/u/Library/CloudStorage"), true},
      {QStringLiteral("/Users/u/Library/Caches/../CloudStorage/x"), true},
      {QStringLiteral("/Users/u/Library/CloudStorage/../Movies"), false},
      {QStringLiteral("Library/CloudStorage/./Box"), true},
      {QStringLiteral("/home/u/Videos"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCloudSyncedDirectory(c.directory), c.synced) << c.directory.toStdString();
}

}  // namespace
}  // namespace app::core
