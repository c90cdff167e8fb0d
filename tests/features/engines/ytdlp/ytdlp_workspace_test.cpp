/*
 * Checks how download folders under a workspace root are named, created, discarded and swept, and
 * how the files inside one are classified. The tests work on real folders, links, modes and
 * timestamps: the fixture makes a root inside a temporary folder, a test fills it with genuine
 * entries and look-alikes, calls the workspace, then looks at the disk as well as at the result.
 * Two tests need a second file system and skip themselves without one. The later tests call free
 * functions that take a folder or file path, and the last of them touches no disk.
 */
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include "core/config/brand_config.h"
#include "core/files/private_files.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "support/temp_dir.h"

namespace app::engines {
namespace {

using namespace std::chrono_literals;

// Sets the modification time of an entry itself (a link is not followed).
void age(const QString& path, qint64 secondsAgo) {
  const timespec when{static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - secondsAgo), 0};
  // utimensat takes the access time first and the modification time second; both get the same
  // value, so the two cannot disagree.
  const timespec times[2] = {when, when};
  // A failed ASSERT leaves just this helper, not the test that called it: the failure is recorded
  // and the test goes on with an entry of the wrong age.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path.toStdString();
}

// The root is a subfolder of the temporary folder and not that folder itself, so a test can place
// siblings and outside targets next to it that still vanish with the temporary folder.
class YtDlpWorkspaceTest : public testing::TempDirTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use workspace_ and an
  // existing root without checking them again.
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = tempDir().filePath(QStringLiteral("tarnu_downloads"));
    workspace_ = std::make_unique<YtDlpWorkspace>(root_);
    ASSERT_TRUE(workspace_->ensureRoot().isSuccess());
  }

  // A folder under the root (or anywhere, for an absolute path) holding one file.
  QString folderWithFile(const QString& folder) {
    // A relative name lands under root_, an absolute path is taken as it stands. Tests use the
    // second form for places outside the root and for folders a workspace has just made.
    const QString path = QDir::isAbsolutePath(folder) ? folder : QDir(root_).filePath(folder);
    EXPECT_TRUE(QDir().mkpath(path));
    QFile file(QDir(path).filePath(QStringLiteral("clip.mp4.part")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // These 4 bytes are part of the totals computed further down. They reach the disk when the
    // QFile is destroyed on return, so a caller can set the folder's age or count its bytes
    // straight away.
    file.write("data");
    return path;
  }

  // Blocks until the coroutine has finished, so the caller can look at the disk on the next line.
  // discardTempDownloadNow is the plain call that needs no waiting.
  bool discard(qint64 id, const QString& folder) {
    return QCoro::waitFor(workspace_->discardTempDownload(id, folder, 1ms));
  }

  // Holds no trailing slash; tests append "/42_work" and the like directly, and compare the result
  // with the paths the workspace returns.
  QString root_;
  std::unique_ptr<YtDlpWorkspace> workspace_;
};

TEST_F(YtDlpWorkspaceTest, RootAndDurableWorkspace) {
  EXPECT_EQ(YtDlpWorkspace::defaultRootPath(),
            QDir(core::privateTempRootPath()).filePath(core::BrandConfig::current().brandWord() + "_downloads"));
  EXPECT_EQ(YtDlpWorkspace().rootPath(), YtDlpWorkspace::defaultRootPath());
  // The name is the id, an underscore and "work", so the same id leads to the same folder every
  // time.
  EXPECT_EQ(workspace_->durableWorkspaceFor(42), root_ + QStringLiteral("/42_work"));
  const core::Result<QString> created = workspace_->ensureDurableWorkspace(42);
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  EXPECT_TRUE(QFileInfo(created.dataOrThrow()).isDir());
  // ensureRoot made the first folder and ensureDurableWorkspace the second, so the owner-only mode
  // is checked for both ways of creating one.
  for (const QString& folder : {root_, created.dataOrThrow()}) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; without it a directory could
    // never equal 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
  }
  EXPECT_TRUE(workspace_->ensureDurableWorkspace(42).isSuccess()) << "an existing workspace is reused";
}

// Ownership needs both a place and a name: the folder must lie inside the root and its name must
// start with the id followed by an underscore. Each refused path breaks one of the two.
TEST_F(YtDlpWorkspaceTest, DiscardRefusesWhatIsNotTheDownloadsOwn) {
  struct Case {
    const char* name;
    QString folder;
  };
  const QString outside = folderWithFile(tempDir().filePath(QStringLiteral("elsewhere/5_work")));
  // As text, ".../tarnu_downloads_old/5_work" starts with ".../tarnu_downloads". A prefix
  // comparison without the separator would take it for a folder inside the root.
  const QString sibling = folderWithFile(tempDir().filePath(QStringLiteral("tarnu_downloads_old/5_work")));
  const QString other = folderWithFile(QStringLiteral("6_work"));
  const QString longerId = folderWithFile(QStringLiteral("55_work"));
  const QString noSeparator = folderWithFile(QStringLiteral("5work"));
  // The climbing entry starts with the root path and ends in "5_work", yet resolves to
  // elsewhere/5_work next to the root. It is refused just when the path is cleaned before it is
  // compared.
  const std::vector<Case> refused{
      {"outside the root", outside},
      {"a sibling of the root with the same prefix", sibling},
      {"another download", other},
      {"a download whose id starts the same", longerId},
      {"no separator after the id", noSeparator},
      {"the root itself", root_},
      {"climbing out with ..", root_ + QStringLiteral("/5_work/../../elsewhere/5_work")},
      {"empty", QString()},
  };
  for (const Case& testCase : refused) {
    SCOPED_TRACE(testCase.name);
    EXPECT_FALSE(discard(5, testCase.folder));
    EXPECT_FALSE(workspace_->discardTempDownloadNow(5, testCase.folder));
  }
  // A false result alone would not show that nothing was touched, so the file inside each folder
  // is looked up too.
  for (const QString& folder : {outside, sibling, other, longerId, noSeparator}) {
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("clip.mp4.part")))) << folder.toStdString();
  }

  // A link inside the root that leads out: refused when the way out is along the path, and only
  // the link itself goes when it is the folder named.
  ASSERT_TRUE(
      QFile::link(tempDir().filePath(QStringLiteral("elsewhere")), QDir(root_).filePath(QStringLiteral("7_x"))));
  // By its text this path is under the root and named for download 5; resolving 7_x shows that it
  // really is elsewhere/5_work.
  EXPECT_FALSE(discard(5, QDir(root_).filePath(QStringLiteral("7_x/5_work"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("clip.mp4.part"))));
  ASSERT_TRUE(QFile::link(outside, QDir(root_).filePath(QStringLiteral("5_link"))));
  EXPECT_TRUE(discard(5, QDir(root_).filePath(QStringLiteral("5_link"))));
  // isSymLink looks at the entry itself. An existence check would follow the link and answer for
  // its target instead.
  EXPECT_FALSE(QFileInfo(QDir(root_).filePath(QStringLiteral("5_link"))).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("clip.mp4.part"))));
}

// A final folder on another file system than the root gets a root of its own beside it, so that
// the output step's file is linked into the folder rather than copied across; a root of that name
// is trusted only as a real folder of this user alone.
TEST_F(YtDlpWorkspaceTest, AFinalFolderOnAnotherFileSystemKeepsItsWorkspaceBesideIt) {
  // The brand word is lowercased here, while the default root uses it unchanged; the leading dot
  // makes the folder hidden.
  EXPECT_EQ(YtDlpWorkspace::besideRootName(), "." + core::BrandConfig::current().brandWord().toLower() + "_downloads");
  // Three inputs fall back to the main root: a folder on the same file system, a folder that does
  // not exist, and an empty path.
  for (const QString& same : {tempDir().path(), tempDir().filePath(QStringLiteral("missing")), QString()}) {
    EXPECT_EQ(workspace_->besideFolder(same).rootPath(), root_) << same.toStdString();
  }
  QTemporaryDir other(QStringLiteral("/dev/shm/beside-XXXXXX"));
  struct stat there {};
  struct stat here {};
  // Differing st_dev values are what makes two folders lie on separate file systems. If they are
  // equal, besideFolder would return the main root and the checks below would have nothing to
  // test.
  if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 ||
      ::stat(QFile::encodeName(root_).constData(), &here) != 0 || there.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system here (/dev/shm is missing or shares the disk)";
  }
  const YtDlpWorkspace beside = workspace_->besideFolder(other.path());
  EXPECT_EQ(beside.rootPath(), QDir(other.path()).filePath(YtDlpWorkspace::besideRootName()));
  // No ensureRoot call comes first: asking for the workspace has to be enough for the root beside
  // the final folder to exist as well.
  const core::Result<QString> created = beside.ensureDurableWorkspace(9);
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  folderWithFile(created.dataOrThrow());
  // Every workspace object knows it as the download's own, and takes its emptied root along.
  EXPECT_TRUE(workspace_->belongsToDownload(9, created.dataOrThrow()));
  // The folder is 9_work, so the id is still compared in a root beside a final folder; being in
  // such a root does not make it everyone's.
  EXPECT_FALSE(workspace_->belongsToDownload(8, created.dataOrThrow()));
  EXPECT_TRUE(discard(9, created.dataOrThrow()));
  EXPECT_FALSE(QFileInfo::exists(beside.rootPath())) << "nothing of the app stays in the final folder";
  // The Hidden flag matters: the root's name starts with a dot, and a leftover would not be listed
  // without it.
  EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

  // Look-alikes: a root others may write to, and a link under the root's name.
  const QString shared = folderWithFile(other.path() + QStringLiteral("/shared/") + YtDlpWorkspace::besideRootName() + "/9_work");
  // absolutePath() of ".../9_work" is its parent, so the mode changes on the look-alike root and
  // not on the download folder in it.
  ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(shared).absolutePath()).constData(), 0755), 0);
  const QString target = folderWithFile(other.path() + QStringLiteral("/target/9_work"));
  ASSERT_TRUE(QDir().mkpath(other.path() + QStringLiteral("/linked")));
  // With mode 0700 the target would pass as a private folder, which leaves the link as the reason
  // for the refusal.
  ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), 0700), 0);
  ASSERT_TRUE(QFile::link(QFileInfo(target).absolutePath(), other.path() + "/linked/" + YtDlpWorkspace::besideRootName()));
  for (const QString& folder : {shared, other.path() + "/linked/" + YtDlpWorkspace::besideRootName() + "/9_work"}) {
    EXPECT_FALSE(discard(9, folder)) << folder.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(shared + QStringLiteral("/clip.mp4.part")));
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/clip.mp4.part")));
}

TEST_F(YtDlpWorkspaceTest, DiscardDeletesTheDownloadsOwnFolder) {
  const QString own = folderWithFile(QStringLiteral("5_work"));
  ASSERT_TRUE(QDir().mkpath(QDir(own).filePath(QStringLiteral("nested/deeper"))));
  // A trailing slash does not change whose folder it is: "5_work/" is accepted like "5_work", and
  // the nested folders go with it.
  EXPECT_TRUE(discard(5, own + QStringLiteral("/")));
  EXPECT_FALSE(QFileInfo::exists(own));
  EXPECT_TRUE(discard(5, own)) << "an absent folder counts as gone";
  // Whatever follows "5_" is free, so "5_run-abc" belongs to download 5 as much as "5_work" does.
  const QString run = folderWithFile(QStringLiteral("5_run-abc"));
  EXPECT_TRUE(workspace_->discardTempDownloadNow(5, run));
  EXPECT_FALSE(QFileInfo::exists(run));
}

// A discard moves the folder out of its name in one step and then deletes it; what a kill in the
// middle of the deletion leaves carries a discard name, which the sweep removes.
TEST_F(YtDlpWorkspaceTest, DiscardNamesAreTheOnlyLeftoversAndTheSweepTakesThem) {
  const QString own = folderWithFile(QStringLiteral("5_work"));
  ASSERT_TRUE(QDir().mkpath(QDir(own).filePath(QStringLiteral("nested"))));
  EXPECT_TRUE(discard(5, own));
  EXPECT_TRUE(workspace_->discardTempDownloadNow(6, folderWithFile(QStringLiteral("6_work"))));
  // Hidden would reveal a leftover under a discard name, which starts with a dot, and System a
  // dangling link; a plain listing could look empty while either was there.
  EXPECT_EQ(QDir(root_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList())
      << "nothing is left under any name";

  // folder tells whether the entry is made as a folder or as a plain file, discarded whether the
  // sweep is expected to remove it.
  struct Entry {
    const char* name;
    bool folder;
    bool discarded;
  };
  // A bare ".discard-" and ".discarded" resemble discard names but carry no download name after
  // the prefix, so they stay. The third entry shows that a plain file with a full discard name
  // goes too.
  const std::vector<Entry> entries{
      {".discard-5_work-1a2b", true, true},
      {".discard-6_live-77-ffee", true, true},
      {".discard-7_work-3", false, true},
      {".discard-", true, false},
      {".discarded", true, false},
      {"8_work", true, false},
      {"notes", true, false},
  };
  qint64 discardedBytes = 0;
  for (const Entry& entry : entries) {
    const QString path = QDir(root_).filePath(QString::fromLatin1(entry.name));
    if (entry.folder) {
      folderWithFile(path);
      ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/deep")));
      QFile deep(path + QStringLiteral("/deep/clip.mp4"));
      ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
      deep.write(QByteArray(1000, 'x'));
      // 4 bytes from folderWithFile plus 1000 in deep/clip.mp4, so the sum is right just when
      // nested folders are counted as well.
      if (entry.discarded) discardedBytes += 1004;
    } else {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("abc");
      if (entry.discarded) discardedBytes += 3;
    }
  }
  // A discard name that is a link goes as a link; what it points to stays.
  const QString outside = folderWithFile(tempDir().filePath(QStringLiteral("elsewhere")));
  ASSERT_TRUE(QFile::link(outside, QDir(root_).filePath(QStringLiteral(".discard-9_work-1"))));

  // Two folders of 1004 bytes and a file of 3 make 2011. The link adds nothing, neither a size of
  // its own nor the 4 bytes behind it.
  EXPECT_EQ(QCoro::waitFor(workspace_->removeDiscarded()), discardedBytes);
  for (const Entry& entry : entries) {
    EXPECT_EQ(QFileInfo::exists(QDir(root_).filePath(QString::fromLatin1(entry.name))), !entry.discarded) << entry.name;
  }
  EXPECT_FALSE(QFileInfo(QDir(root_).filePath(QStringLiteral(".discard-9_work-1"))).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("clip.mp4.part"))));
  EXPECT_EQ(QCoro::waitFor(YtDlpWorkspace(tempDir().filePath(QStringLiteral("missing"))).removeDiscarded()), 0);
}

// A download folder is a real folder whose name is digits, an underscore and any suffix, even an
// empty one as in "3_". "007work" lacks the underscore, "x_work" and "_work" lack the digits, and
// a discard name starts with neither.
TEST_F(YtDlpWorkspaceTest, DownloadFoldersAreTheFoldersNamedForADownload) {
  for (const char* name : {"8_work", "12_live-00ab", "3_", "x_work", "_work", "007work", ".discard-4_work-1"}) {
    folderWithFile(QString::fromLatin1(name));
  }
  // This file and the link below have fitting names, so they are left out for what they are and
  // not for how they are called.
  QFile file(QDir(root_).filePath(QStringLiteral("9_file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QString outside = folderWithFile(tempDir().filePath(QStringLiteral("elsewhere")));
  ASSERT_TRUE(QFile::link(outside, QDir(root_).filePath(QStringLiteral("10_link"))));

  QList<YtDlpWorkspace::DownloadFolder> folders = QCoro::waitFor(workspace_->downloadFolders());
  // The order in which folders are returned is not checked. Sorting by the numeric id gives 3, 8,
  // 12, where sorting by name would put 12 first.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.downloadId < b.downloadId; });
  const QList<YtDlpWorkspace::DownloadFolder> expected{{3, root_ + QStringLiteral("/3_")},
                                                       {8, root_ + QStringLiteral("/8_work")},
                                                       {12, root_ + QStringLiteral("/12_live-00ab")}};
  EXPECT_EQ(folders, expected);
  EXPECT_TRUE(QCoro::waitFor(YtDlpWorkspace(tempDir().filePath(QStringLiteral("missing"))).downloadFolders()).isEmpty());
}

TEST_F(YtDlpWorkspaceTest, DiscardFinishedCheckpoint) {
  const QString durable = folderWithFile(QStringLiteral("5_work"));
  EXPECT_FALSE(QCoro::waitFor(workspace_->discardFinishedCheckpoint(5, QString())))
      << "no checkpoint state: nothing to retire";
  EXPECT_TRUE(QFileInfo::exists(durable));
  // State that is no finished delivery (here: not even a journal) is never thrown away.
  const QDir state(QDir(durable).filePath(QString::fromLatin1(media_output::MediaOutputCheckpoint::kStateDirectoryName)));
  ASSERT_TRUE(QDir().mkpath(state.path()));
  EXPECT_FALSE(hasMediaCheckpointState(durable)) << "an empty state folder holds nothing to resume";
  // One empty file of any name is enough to count as state, but not as a finished delivery. The
  // two functions therefore answer differently: there is something to keep, and nothing that may
  // be discarded.
  QFile odd(state.filePath(QStringLiteral("odd")));
  ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
  odd.close();
  EXPECT_TRUE(hasMediaCheckpointState(durable));
  EXPECT_FALSE(QCoro::waitFor(workspace_->discardFinishedCheckpoint(5, QString())));
  EXPECT_TRUE(QFileInfo::exists(durable));
}

// An entry goes if it is older than 24 hours and not in the list passed in, whether it is a
// folder, a file or a link and whatever its name is.
TEST_F(YtDlpWorkspaceTest, CleanupRemovesOnlyStaleUnprotectedEntries) {
  const QString staleFolder = folderWithFile(QStringLiteral("1_work"));
  const QString protectedFolder = folderWithFile(QStringLiteral("2_work"));
  const QString freshFolder = folderWithFile(QStringLiteral("3_work"));
  const QString staleFile = QDir(root_).filePath(QStringLiteral("stray.tmp"));
  QFile(staleFile).open(QIODevice::WriteOnly);
  const QString outside = folderWithFile(tempDir().filePath(QStringLiteral("keep")));
  const QString staleLink = QDir(root_).filePath(QStringLiteral("4_link"));
  ASSERT_TRUE(QFile::link(outside, staleLink));
  // Just inside and just outside the 24 hours.
  const QString borderline = folderWithFile(QStringLiteral("5_work"));
  // Ages are set after the folders are filled, because creating a file inside a folder renews the
  // folder's modification time. The 120 seconds on either side of 86,400 keep a slow run from
  // moving an entry across the limit.
  for (const QString& path : {staleFolder, protectedFolder, staleFile, staleLink}) age(path, 86'400 + 120);
  age(borderline, 86'400 - 120);
  // Far past the limit, so if the sweep followed the link, this folder's age would not save it.
  age(outside, 200'000);

  // The protected path is written as "/./2_work/" on purpose: it must match 2_work after cleaning.
  // The empty entry must protect nothing, and the stale entries still have to go with it in the
  // list.
  workspace_->cleanupTempDownloads({root_ + QStringLiteral("/./2_work/"), QString()});
  EXPECT_FALSE(QFileInfo::exists(staleFolder));
  EXPECT_FALSE(QFileInfo::exists(staleFile));
  EXPECT_FALSE(QFileInfo(staleLink).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("clip.mp4.part")))) << "links are not followed";
  EXPECT_TRUE(QFileInfo::exists(protectedFolder));
  EXPECT_TRUE(QFileInfo::exists(freshFolder));
  EXPECT_TRUE(QFileInfo::exists(borderline));

  YtDlpWorkspace(tempDir().filePath(QStringLiteral("missing"))).cleanupTempDownloads({});  // no root: nothing to do
}

// A root made beside a final folder on another disk is swept with the root that made it; one the
// sweep empties goes, and only real folders of this user are swept.
TEST_F(YtDlpWorkspaceTest, TheSweepReachesTheRootsMadeBesideFinalFolders) {
  QTemporaryDir other(QStringLiteral("/dev/shm/sweep-XXXXXX"));
  struct stat there {};
  struct stat here {};
  if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 ||
      ::stat(QFile::encodeName(root_).constData(), &here) != 0 || there.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system here (/dev/shm is missing or shares the disk)";
  }
  // Two final folders give two outcomes: the root in a keeps a protected and a fresh workspace,
  // while the root in b holds a single stale one and ends up empty.
  const QString finalA = other.filePath(QStringLiteral("a"));
  const QString finalB = other.filePath(QStringLiteral("b"));
  ASSERT_TRUE(QDir().mkpath(finalA) && QDir().mkpath(finalB));
  const YtDlpWorkspace besideA = workspace_->besideFolder(finalA);
  const YtDlpWorkspace besideB = workspace_->besideFolder(finalB);
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a lambda that returns a
  // string.
  const auto made = [](const YtDlpWorkspace& workspace, qint64 id) {
    const core::Result<QString> folder = workspace.ensureDurableWorkspace(id);
    EXPECT_TRUE(folder.isSuccess()) << folder.toString().toStdString();
    return folder.isSuccess() ? folder.dataOrThrow() : QString();
  };
  const QString stale = folderWithFile(made(besideA, 1));
  const QString kept = folderWithFile(made(besideA, 2));
  const QString fresh = folderWithFile(made(besideA, 3));
  const QString lone = folderWithFile(made(besideB, 4));
  // fresh is left out and keeps its current time, so it survives by age while kept survives by
  // being listed.
  for (const QString& path : {stale, kept, lone}) age(path, 86'400 + 120);

  // Look-alikes noted beside them: a link under the root's name and a folder others may enter.
  const QString target = folderWithFile(other.filePath(QStringLiteral("target/9_work")));
  age(target, 200'000);
  ASSERT_TRUE(QDir().mkpath(other.filePath(QStringLiteral("linked"))));
  const QString link = other.filePath(QStringLiteral("linked/")) + YtDlpWorkspace::besideRootName();
  ASSERT_TRUE(QFile::link(QFileInfo(target).absolutePath(), link));
  const QString open = other.filePath(QStringLiteral("open/")) + YtDlpWorkspace::besideRootName();
  const QString openStale = folderWithFile(open + QStringLiteral("/8_work"));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
  age(openStale, 200'000);
  // The note file in the main root holds one root path per line. Append keeps the lines already
  // there, so the look-alikes are offered to the sweep alongside the roots of a and b.
  QFile registry(QDir(root_).filePath(QStringLiteral(".beside-roots")));
  ASSERT_TRUE(registry.open(QIODevice::Append));
  registry.write(QFile::encodeName(link) + "\n" + QFile::encodeName(open) + "\n");
  registry.close();
  // Closed first, since a later flush would renew the time. At this age an ordinary file in the
  // root would be swept, so the note surviving shows that it is exempt.
  age(registry.fileName(), 200'000);

  workspace_->cleanupTempDownloads({kept});
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_TRUE(QFileInfo::exists(fresh));
  EXPECT_FALSE(QFileInfo::exists(besideB.rootPath())) << "a root the sweep emptied goes";
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/clip.mp4.part")));
  EXPECT_TRUE(QFileInfo::exists(openStale + QStringLiteral("/clip.mp4.part")));
  EXPECT_TRUE(registry.exists()) << "the sweep of the root keeps its own note";

  // Once the last download beside a final folder is gone, nothing of the app stays there.
  EXPECT_TRUE(discard(2, kept));
  EXPECT_TRUE(discard(3, fresh));
  EXPECT_FALSE(QFileInfo::exists(besideA.rootPath()));
  // The look-alike roots still exist on disk, but their lines do not keep the note alive: with the
  // roots of a and b gone, this sweep removes it.
  workspace_->cleanupTempDownloads({});
  EXPECT_FALSE(registry.exists());
}

// Every size is chosen so that a file counted in the wrong group changes the totals; the internal
// files of 4000 and 9000 bytes would stand out at once.
TEST_F(YtDlpWorkspaceTest, PartialIntermediateAndInternalFiles) {
  const QString folder = QDir(root_).filePath(QStringLiteral("5_work"));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
  const auto write = [&](const QString& name, qint64 size) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
  };
  write("Talk.f137.mp4.part", 100);
  write("Talk.f251.webm.part-Frag3", 20);
  write("sub/Live.mp4.part", 3);
  write("Talk.f137.mp4", 1000);
  write("Talk.fhls-720p.mp4", 400);
  write("Talk.temp.mp4", 50);
  write("Talk.f251.webm.ytdl", 7);
  write("Talk.mp4", 5000);
  write("my.file.mp4", 10);
  write("Talk.en.srt", 5);
  write(QString::fromLatin1(kYtDlpIdentitySidecarName), 60);
  write(QString::fromLatin1(kYtDlpRunCookiesFileName), 4000);
  write(QStringLiteral(".youtube-recovery-receipt.json.write-1"), 9000);
  write(QStringLiteral(".youtube-identity-abc-1.ndjson"), 9000);

  // 100 + 20 + 3: the partial, the fragment and the partial in the subfolder. The 7 bytes of the
  // .ytdl file are not partial media.
  EXPECT_EQ(partialBytesInDirectory(folder), 123);
  // 1000 + 400 + 50 + 7: two single-format files, the .temp file and the .ytdl file. "my.file.mp4"
  // also has a middle part, but "file" is no format mark, so it counts as finished.
  EXPECT_EQ(ytDlpIntermediateBytesInDirectory(folder), 1457);
  // The comparison includes the order, which here runs by falling size: 5000, 10, 5.
  EXPECT_EQ(finishedMediaFiles(folder),
            (QStringList{QDir(folder).filePath("Talk.mp4"), QDir(folder).filePath("my.file.mp4"),
                         QDir(folder).filePath("Talk.en.srt")}));
  // QDir reads an empty path as the current folder, so an empty path has to be caught before any
  // files are counted.
  EXPECT_EQ(partialBytesInDirectory(QString()), 0);
  EXPECT_EQ(partialBytesInDirectory(tempDir().filePath(QStringLiteral("missing"))), 0);
}

TEST_F(YtDlpWorkspaceTest, HlsPartialsAndLiveRecordings) {
  // A null identity writes no sidecar and a negative size writes no partial, while 0 writes an
  // empty one. Absent and empty are thus separate cases in the table.
  const auto makeFolder = [&](const QString& name, const QByteArray& identity, qint64 partBytes) {
    const QString folder = QDir(root_).filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    if (!identity.isNull()) {
      QFile sidecar(QDir(folder).filePath(QString::fromLatin1(kYtDlpIdentitySidecarName)));
      EXPECT_TRUE(sidecar.open(QIODevice::WriteOnly));
      sidecar.write(identity);
    }
    if (partBytes >= 0) {
      QFile part(QDir(folder).filePath(QStringLiteral("live.mp4.part")));
      EXPECT_TRUE(part.open(QIODevice::WriteOnly));
      part.write(QByteArray(partBytes, 'x'));
    }
    return folder;
  };
  const auto withFile = [](const QString& folder, const QString& name, const QByteArray& bytes) {
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return folder;
  };
  const QByteArray hls = R"({"protocol": "m3u8_native", "format_id": "hls-720p", "height": 720, "ext": "mp4"})"
                         "\n";
  const QByteArray https = R"({"protocol": "https", "format_id": "22", "ext": "mp4"})"
                           "\n";
  // The second line names two protocols joined by "+", of which one is HLS; the third breaks off
  // in mid-word, as when the writer is stopped while writing.
  const QByteArray mergedHls = "{\"protocol\": \"https\"}\n{\"protocol\": \"m3u8_native+https\"}\n{\"protoc";

  // The last two fields are the expected results of stopKeepsProgress for the same folder, called
  // first with false and then with true.
  struct Case {
    const char* name;
    QString folder;
    bool orphanedHls;
    bool savableLive;
    bool keepsProgress;
    bool keepsProgressForYouTube;
  };
  // An HLS partial counts as orphaned once it has bytes, and stopping then loses progress in both
  // modes. With true, a partial of another protocol is lost as well, unless a checkpoint copy lies
  // beside it. Where there are no bytes or no folder, there is nothing to lose and the answer is
  // true.
  const std::vector<Case> cases{
      {"hls capture", makeFolder("1_work", hls, 500), true, true, false, false},
      {"merged format with an hls part, cut-off last line", makeFolder("2_work", mergedHls, 500), true, true, false,
       false},
      {"resumable https partial", makeFolder("3_work", https, 500), false, false, true, false},
      {"hls identity without bytes", makeFolder("4_work", hls, 0), false, false, true, true},
      {"hls identity, no partial", makeFolder("5_work", hls, -1), false, false, true, true},
      {"partial without identity", makeFolder("6_work", QByteArray(), 500), false, false, true, false},
      {"youtube sidecar of an hls capture", withFile(makeFolder("8_work", QByteArray(), 500),
                                                    QStringLiteral(".youtube-identity-chain-0001-0.ndjson"),
                                                    R"({"selected":{"protocol":"m3u8_native"},"requested":[]})"),
       true, true, false, false},
      {"youtube partial kept by a checkpoint copy",
       withFile(makeFolder("9_work", https, 500), QStringLiteral("live.mp4.part.tarnu-checkpoint"), QByteArray(500, 'x')),
       false, false, true, true},
      {"missing folder", QDir(root_).filePath("7_work"), false, false, true, true},
      {"no folder", QString(), false, false, true, true},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(hasOrphanedHlsPartial(testCase.folder), testCase.orphanedHls);
    EXPECT_EQ(hasSavableLiveRecording(testCase.folder), testCase.savableLive);
    EXPECT_EQ(stopKeepsProgress(testCase.folder, false), testCase.keepsProgress);
    EXPECT_EQ(stopKeepsProgress(testCase.folder, true), testCase.keepsProgressForYouTube);
  }
  const QList<YtDlpDownloadIdentity> identities = readDownloadIdentities(QDir(root_).filePath("1_work"));
  ASSERT_EQ(identities.size(), 1);
  EXPECT_EQ(identities[0], (YtDlpDownloadIdentity{"m3u8_native", "hls-720p", 720, "mp4"}));
  // The file has three lines; the cut-off one is dropped without losing the two before it.
  EXPECT_EQ(readDownloadIdentities(QDir(root_).filePath("2_work")).size(), 2);
}

TEST(YtDlpExtensionMismatchTest, DeliveredExtensionAgainstTheAskedContainer) {
  // expected is empty when the extension fits or when there is nothing to compare; otherwise it
  // holds the extension asked for, then the one delivered.
  struct Case {
    std::optional<QString> audioFormat;
    bool extractAudio;
    QString path;
    std::optional<QString> videoFormat;
    std::optional<ExtensionMismatch> expected;
  };
  // With extractAudio set the audio format decides and the video format is ignored; without it,
  // the reverse. Some audio formats map to a container: aac is satisfied by m4a, and vorbis asks
  // for ogg, so opus is a mismatch. "best" or no audio format accepts anything. Case and
  // surrounding spaces do not count, and the dot in "/d.x/noext" belongs to the folder, so the
  // delivered extension is empty.
  const std::vector<Case> cases{
      {std::nullopt, false, "/d/a.mp4", QStringLiteral("mp4"), std::nullopt},
      {std::nullopt, false, "/d/a.MP4", QStringLiteral(" MP4 "), std::nullopt},
      {std::nullopt, false, "/d/a.webm", QStringLiteral("mp4"), ExtensionMismatch{"mp4", "webm"}},
      {std::nullopt, false, "/d/a.b.mkv", QStringLiteral("mkv"), std::nullopt},
      {std::nullopt, false, "/d.x/noext", QStringLiteral("mp4"), ExtensionMismatch{"mp4", ""}},
      {std::nullopt, false, "/d/a.webm", std::nullopt, std::nullopt},
      {QStringLiteral("mp3"), true, "/d/a.mp3", QStringLiteral("mp4"), std::nullopt},
      {QStringLiteral("mp3"), true, "/d/a.m4a", QStringLiteral("mp4"), ExtensionMismatch{"mp3", "m4a"}},
      {QStringLiteral("mp3"), false, "/d/a.mp4", QStringLiteral("mp4"), std::nullopt},
      {QStringLiteral("aac"), true, "/d/a.m4a", std::nullopt, std::nullopt},
      {QStringLiteral("vorbis"), true, "/d/a.ogg", std::nullopt, std::nullopt},
      {QStringLiteral("vorbis"), true, "/d/a.opus", std::nullopt, ExtensionMismatch{"ogg", "opus"}},
      {QStringLiteral("best"), true, "/d/a.opus", std::nullopt, std::nullopt},
      {std::nullopt, true, "/d/a.opus", QStringLiteral("mp4"), std::nullopt},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.path.toStdString());
    EXPECT_EQ(
        detectFinalExtensionMismatch(testCase.audioFormat, testCase.extractAudio, testCase.path, testCase.videoFormat),
        testCase.expected);
  }
}

}  // namespace
}  // namespace app::engines
