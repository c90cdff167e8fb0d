/*
 * Exercises importing single files and whole folders into the library, by copy and by move, within
 * one disk and onto it from another volume. Each test lays out a source, runs an import and then
 * checks the count and the list of skipped paths, the bytes at the destination, what is left in
 * the source, and that no work files remain below the root. Rounds that need a second volume are
 * skipped where none is available. Some helpers work on raw bytes through system calls, because
 * certain file names cannot pass through QString.
 */
#include "features/library/data/library_import_service.h"

#include "features/library/data/library_file_services_test_support.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace app::library {
namespace {

class LibraryImportTest : public testing::LibraryFileServicesTest {
 protected:
  // Without a collection id the files go directly into the library root. Each call uses a service
  // of its own, and the options let a test replace the step that copies the bytes.
  core::Result<LibraryImportReport> importFiles(std::optional<QString> collectionId, LibraryImportMode mode,
                                                QStringList paths, LibraryImportOptions options = {}) {
    LibraryImportService service(*repository_, std::move(options));
    return testing::awaitTask(service.importFiles(std::move(collectionId), root_, mode, std::move(paths)));
  }
  core::Result<LibraryImportReport> importFolder(std::optional<QString> collectionId, LibraryImportMode mode,
                                                 QString folder, LibraryImportOptions options = {}) {
    LibraryImportService service(*repository_, std::move(options));
    return testing::awaitTask(service.importFolder(std::move(collectionId), root_, mode, std::move(folder)));
  }

  // A pipe, a socket and (where allowed) a device, each named like a clip.
  static void specialFiles(const QString& folder) {
    QDir().mkpath(folder);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.mp4")).constData(), 0600), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/socket.mp4"));
    // sun_path has a fixed size. A longer path would overflow it in the copy, so the socket is
    // then left out. The strict comparison keeps at least one zero byte of the cleared address as
    // the terminator.
    if (path.size() < qsizetype(sizeof(address.sun_path))) {
      std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
      (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    ::close(fd);
    (void)::mknod(QFile::encodeName(folder + QStringLiteral("/device.mp4")).constData(), S_IFCHR | 0600, makedev(1, 3));
  }
};

TEST_F(LibraryImportTest, FilesGetTheNextFreeNameInBothModesAndAcrossFileSystems) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString target = root_ + QStringLiteral("/Clips");
  // With "clip.mp4" and "clip (1).mp4" taken, the first import has to become "clip (2).mp4". The
  // counter starts at 2 for that reason and goes up only after a round that ran, so a skipped
  // volume leaves no gap in the numbers.
  writeBytes(target + QStringLiteral("/clip.mp4"), "existing");
  writeBytes(target + QStringLiteral("/clip (1).mp4"), "existing 1");
  struct Case {
    const char* name;
    LibraryImportMode mode;
    bool otherVolume;
  };
  int next = 2;
  for (const Case& c :
       {Case{"copy disk", LibraryImportMode::copy, false}, Case{"move disk", LibraryImportMode::move, false},
        Case{"copy shm", LibraryImportMode::copy, true}, Case{"move shm", LibraryImportMode::move, true}}) {
    SCOPED_TRACE(c.name);
    if (c.otherVolume && otherVolume_.isEmpty()) continue;
    const QString folder = (c.otherVolume ? otherVolume_ : tempDir().path()) + QStringLiteral("/src%1").arg(next);
    const QString source = writeBytes(folder + QStringLiteral("/clip.mp4"), QByteArray(c.name));
    QDir().mkpath(folder + QStringLiteral("/a folder"));
    specialFiles(folder);
    // Seven paths, one import: the second is the same clip in another spelling and must not be
    // brought in twice. The folder, the absent file, the pipe, the socket and the device are
    // passed over without failing the call.
    auto report = importFiles(clips.id, c.mode,
                              {source, folder + QStringLiteral("/./clip.mp4"), folder + QStringLiteral("/a folder"),
                               folder + QStringLiteral("/missing.mp4"), folder + QStringLiteral("/pipe.mp4"),
                               folder + QStringLiteral("/socket.mp4"), folder + QStringLiteral("/device.mp4")});
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    EXPECT_EQ(report.dataOrThrow().importedCount, 1);
    EXPECT_EQ(bytesOf(target + QStringLiteral("/clip (%1).mp4").arg(next)), QByteArray(c.name));
    EXPECT_EQ(QFileInfo::exists(source), c.mode == LibraryImportMode::copy);
    ++next;
  }
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip.mp4")), "existing");
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip (1).mp4")), "existing 1");
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  // The import only places files; it adds no asset rows of its own.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM physical_assets")), 0);
}

TEST_F(LibraryImportTest, ANameTakenDuringTheCopyIsNeverReplaced) {
  const QString source = writeBytes(tempDir().filePath(QStringLiteral("in/clip.mp4")), "imported");
  const QString taken = root_ + QStringLiteral("/clip.mp4");
  LibraryImportOptions options;
  // Another program writes the chosen name while the bytes are on their way.
  options.copy = [taken](const QString& from, const QString& to) {
    writeBytes(taken, "written meanwhile");
    return defaultLibraryCopyStep()(from, to);
  };
  auto report = importFiles(std::nullopt, LibraryImportMode::copy, {source}, std::move(options));
  ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
  EXPECT_EQ(bytesOf(taken), "written meanwhile");
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/clip (1).mp4")), "imported");
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
}

TEST_F(LibraryImportTest, AFolderNineLevelsDeepLeavesItsNinthLevelInTheSource) {
  for (const QString& base : {tempDir().path(), otherVolume_}) {
    if (base.isEmpty()) continue;
    SCOPED_TRACE(base.toStdString());
    const QString source = base + QStringLiteral("/Deep");
    QDir(source).removeRecursively();
    QString folder = source;
    // Each level lies inside the one before, so the clip of level 7 has eight components below the
    // source and is the deepest one taken. The clip of level 8 has nine and stays behind.
    for (int level = 1; level <= 9; ++level) {
      folder += QStringLiteral("/level%1").arg(level);
      // A file at `level` has level + 1 components below the source.
      writeBytes(folder + QStringLiteral("/clip%1.mp4").arg(level), QByteArray::number(level));
    }
    writeBytes(source + QStringLiteral("/top.mp4"), "top");
    specialFiles(source + QStringLiteral("/level1"));
    // A chain of folders with a single file at its end. Once that file has moved, c's parents must
    // go one after the other, up to "gone" itself.
    writeBytes(source + QStringLiteral("/gone/a/b/c.mp4"), "c");
    QDir().mkpath(source + QStringLiteral("/linked"));
    ASSERT_TRUE(QFile::link(source + QStringLiteral("/top.mp4"), source + QStringLiteral("/linked/link.mp4")));

    auto report = importFolder(std::nullopt, LibraryImportMode::move, source);
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    // top.mp4, gone/a/b/c.mp4 and the clips of levels 1 to 7 (two to eight components).
    EXPECT_EQ(report.dataOrThrow().importedCount, 9);
    // The second round finds "Deep" taken by the first. Folders are numbered from 2, so it becomes
    // "Deep (2)", whereas a taken file name continues with "(1)".
    const QString imported =
        base == tempDir().path() ? root_ + QStringLiteral("/Deep") : root_ + QStringLiteral("/Deep (2)");
    QString deepest = imported;
    for (int level = 1; level <= 7; ++level) {
      deepest += QStringLiteral("/level%1").arg(level);
      EXPECT_EQ(bytesOf(deepest + QStringLiteral("/clip%1.mp4").arg(level)), QByteArray::number(level));
    }
    // The eighth folder is made; what lies in it stays behind.
    EXPECT_TRUE(QFileInfo(deepest + QStringLiteral("/level8")).isDir());
    EXPECT_FALSE(QFileInfo::exists(deepest + QStringLiteral("/level8/clip8.mp4")));
    const QString left = source + QStringLiteral("/level1/level2/level3/level4/level5/level6/level7/level8");
    EXPECT_EQ(bytesOf(left + QStringLiteral("/clip8.mp4")), "8");
    EXPECT_EQ(bytesOf(left + QStringLiteral("/level9/clip9.mp4")), "9");
    // Emptied folders are gone; the link and the special files keep theirs.
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/top.mp4")));
    // The whole chain gone/a/b is empty after the move and removed, though the source folder
    // itself stays because other things are still in it.
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/gone")));
    EXPECT_EQ(bytesOf(imported + QStringLiteral("/gone/a/b/c.mp4")), "c");
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/linked/link.mp4")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(imported + QStringLiteral("/linked/link.mp4")));
    EXPECT_FALSE(QFileInfo::exists(imported + QStringLiteral("/level1/pipe.mp4")));
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  }

  // Copy mode keeps everything, and a taken name is numbered from 2.
  const QString clipsSource = writeBytes(tempDir().filePath(QStringLiteral("Clips/a.mp4")), "a");
  // Both "Clips" and "Clips (2)" exist, so the import has to count on to "Clips (3)" instead of
  // merging into a folder that is already there.
  QDir().mkpath(root_ + QStringLiteral("/Clips"));
  QDir().mkpath(root_ + QStringLiteral("/Clips (2)"));
  ASSERT_TRUE(
      importFolder(std::nullopt, LibraryImportMode::copy, tempDir().filePath(QStringLiteral("Clips"))).isSuccess());
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/Clips (3)/a.mp4")), "a");
  EXPECT_TRUE(QFileInfo::exists(clipsSource));
}

// Raw bytes on disk, below a folder given as text: names that are not UTF-8 cannot go through
// QString.
QByteArray rawPath(const QString& folder, const QByteArray& relative) { return QFile::encodeName(folder) + '/' + relative; }

// Creates only the folder directly above the file and ignores the result, since that folder often
// exists already; anything higher must be there beforehand. A failed ASSERT leaves just this
// helper, and the calling test goes on.
void writeRaw(const QByteArray& path, const QByteArray& bytes) {
  const qsizetype slash = path.lastIndexOf('/');
  (void)::mkdir(path.left(slash).constData(), 0777);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path.toStdString();
  ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
  ::close(fd);
}

// Gives nothing when the file cannot be opened, which includes a symbolic link as the last part of
// the path because of O_NOFOLLOW. One read of up to 4096 bytes is enough for the short contents
// used here.
std::optional<QByteArray> readRaw(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray bytes(4096, '\0');
  const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
  ::close(fd);
  if (got < 0) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Links that lead nowhere or to themselves and names that are not UTF-8 come first in the folder;
// the files after them are imported all the same, the odd names under their own bytes, and the
// report names what stayed behind.
TEST_F(LibraryImportTest, LinksAndNamesThatAreNotUtf8NeitherStopNorLoseTheImport) {
  // A hex escape in a string literal runs on over every hex digit that follows. The dot and the
  // spaces after the escapes here end them, so a new name must not continue directly with a letter
  // from a to f or a digit.
  const QByteArray oddFile = "\xff\xfe.mp4";
  const QByteArray oddFolder = "\xfe\xed folder";
  struct Case {
    const char* name;
    LibraryImportMode mode;
    bool otherVolume;
  };
  int round = 0;
  for (const Case& c :
       {Case{"copy disk", LibraryImportMode::copy, false}, Case{"move disk", LibraryImportMode::move, false},
        Case{"copy shm", LibraryImportMode::copy, true}, Case{"move shm", LibraryImportMode::move, true}}) {
    SCOPED_TRACE(c.name);
    if (c.otherVolume && otherVolume_.isEmpty()) continue;
    // The number gives every round its own source name, so each import lands in a folder of that
    // same name and no round has to deal with a taken one.
    const QString source = (c.otherVolume ? otherVolume_ : tempDir().path()) + QStringLiteral("/Odd%1").arg(++round);
    QDir().mkpath(source);
    ASSERT_EQ(::symlink("nowhere.mp4", QFile::encodeName(source + QStringLiteral("/a dangling.mp4")).constData()), 0);
    ASSERT_EQ(::symlink("b loop.mp4", QFile::encodeName(source + QStringLiteral("/b loop.mp4")).constData()), 0);
    writeRaw(rawPath(source, oddFile), "odd bytes");
    writeRaw(rawPath(source, oddFolder + "/inner.mp4"), "inner");
    writeBytes(source + QStringLiteral("/z first.mp4"), "z1");
    writeBytes(source + QStringLiteral("/zz/z second.mp4"), "z2");

    auto report = importFolder(std::nullopt, c.mode, source);
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    // Four regular files: the odd one, the one in the odd folder, "z first.mp4" and "zz/z
    // second.mp4". The two links are reported as skipped and not counted.
    EXPECT_EQ(report.dataOrThrow().importedCount, 4);
    QList<LibraryImportSkip> skipped = report.dataOrThrow().skipped;
    // Sorted by path before comparing, so the test does not depend on the order in which the
    // folder was read.
    std::sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(skipped, (QList<LibraryImportSkip>{
                           {source + QStringLiteral("/a dangling.mp4"), LibraryImportSkipReason::symbolicLink},
                           {source + QStringLiteral("/b loop.mp4"), LibraryImportSkipReason::symbolicLink}}));

    const QString imported = root_ + QLatin1Char('/') + QFileInfo(source).fileName();
    EXPECT_EQ(readRaw(rawPath(imported, oddFile)), QByteArray("odd bytes"));
    EXPECT_EQ(readRaw(rawPath(imported, oddFolder + "/inner.mp4")), QByteArray("inner"));
    EXPECT_EQ(bytesOf(imported + QStringLiteral("/z first.mp4")), "z1");
    EXPECT_EQ(bytesOf(imported + QStringLiteral("/zz/z second.mp4")), "z2");
    // After a copy every source file is still there, after a move none is. The same flag serves
    // all three checks, two of them on names that only the raw helpers can reach.
    const bool kept = c.mode == LibraryImportMode::copy;
    EXPECT_EQ(readRaw(rawPath(source, oddFile)).has_value(), kept);
    EXPECT_EQ(readRaw(rawPath(source, oddFolder + "/inner.mp4")).has_value(), kept);
    EXPECT_EQ(QFileInfo::exists(source + QStringLiteral("/z first.mp4")), kept);
    // The links stay where they were, as they were.
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/a dangling.mp4")).isSymLink());
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/b loop.mp4")).isSymLink());
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  }

  // Selected files: a broken link and a missing path are named, the file after them imported.
  const QString loose = tempDir().filePath(QStringLiteral("loose"));
  QDir().mkpath(loose);
  ASSERT_EQ(::symlink("gone.mp4", QFile::encodeName(loose + QStringLiteral("/broken.mp4")).constData()), 0);
  const QString after = writeBytes(loose + QStringLiteral("/after.mp4"), "after");
  // A link picked by hand is reported as brokenLink, while inside an imported folder it was
  // reported as symbolicLink. This list is compared unsorted, so the skipped paths have to come in
  // the order of the selection.
  auto files = importFiles(std::nullopt, LibraryImportMode::copy,
                           {loose + QStringLiteral("/broken.mp4"), loose + QStringLiteral("/missing.mp4"), after});
  ASSERT_TRUE(files.isSuccess()) << files.toString().toStdString();
  EXPECT_EQ(files.dataOrThrow().importedCount, 1);
  EXPECT_EQ(files.dataOrThrow().skipped,
            (QList<LibraryImportSkip>{{loose + QStringLiteral("/broken.mp4"), LibraryImportSkipReason::brokenLink},
                                      {loose + QStringLiteral("/missing.mp4"), LibraryImportSkipReason::missing}}));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/after.mp4")), "after");
}

// A name of 254 bytes is valid on the disk; its work file must fit the 255-byte limit too. Where a
// file still cannot go in (here its numbered name would pass that limit), it alone stays behind,
// named with its error, and the rest of the selection goes in.
TEST_F(LibraryImportTest, ALongValidNameGoesInAndAFileThatCannotIsSkippedByName) {
  // 125 two-byte letters and ".mp4": 254 bytes, so a cut in the middle of a letter shows.
  const QString longName = QString(125, QChar(0x00e9)) + QStringLiteral(".mp4");
  ASSERT_EQ(longName.toUtf8().size(), 254);
  struct Case {
    const char* name;
    LibraryImportMode mode;
    bool otherVolume;
    bool folder;
  };
  int round = 0;
  for (const Case& c : {Case{"copy files", LibraryImportMode::copy, false, false},
                        Case{"move files across volumes", LibraryImportMode::move, true, false},
                        Case{"copy folder", LibraryImportMode::copy, false, true},
                        Case{"move folder across volumes", LibraryImportMode::move, true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.otherVolume && otherVolume_.isEmpty()) continue;
    const QString source = (c.otherVolume ? otherVolume_ : tempDir().path()) + QStringLiteral("/Many%1").arg(++round);
    QStringList paths;
    for (int i = 0; i < 39; ++i) paths << writeBytes(source + QStringLiteral("/clip%1.mp4").arg(i), QByteArray::number(i));
    // Put in the middle of the 39 clips, so 20 files come before the long name and 19 after it.
    // All 40 must arrive, and clip38.mp4 is checked below as the last of them.
    paths.insert(20, writeBytes(source + QLatin1Char('/') + longName, "long"));
    // Each round into a folder of its own, so no name is taken.
    const QString into = root_ + QStringLiteral("/Many%1").arg(round);
    std::optional<QString> collection;
    // A folder import makes its own "Many" folder in the root. A file import does not, so a
    // collection of the same name provides it, and the checks below can use one path for both.
    if (!c.folder) collection = create(QStringLiteral("Many%1").arg(round)).id;
    auto report = c.folder ? importFolder(std::nullopt, c.mode, source) : importFiles(collection, c.mode, paths);
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    EXPECT_EQ(report.dataOrThrow().importedCount, 40);
    EXPECT_TRUE(report.dataOrThrow().skipped.isEmpty());
    EXPECT_EQ(bytesOf(into + QLatin1Char('/') + longName), "long");
    EXPECT_EQ(bytesOf(into + QStringLiteral("/clip38.mp4")), "38");
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  }

  // The name taken: " (1)" would make it 258 bytes. Both modes keep that one source.
  writeBytes(root_ + QLatin1Char('/') + longName, "long");
  for (const LibraryImportMode mode : {LibraryImportMode::copy, LibraryImportMode::move}) {
    SCOPED_TRACE(int(mode));
    // A source folder of its own for each mode, so the files kept by the copy round do not mix
    // with those of the move round.
    const QString again = tempDir().filePath(QStringLiteral("again%1").arg(int(mode)));
    const QString before = writeBytes(again + QStringLiteral("/before.mp4"), "before");
    const QString taken = writeBytes(again + QLatin1Char('/') + longName, "again");
    const QString after = writeBytes(again + QStringLiteral("/after.mp4"), "after");
    auto report = importFiles(std::nullopt, mode, {before, taken, after});
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    // "before" and "after" go in although the file between them fails. One bad name costs only
    // that file and not the rest of the selection, and the call as a whole still succeeds.
    EXPECT_EQ(report.dataOrThrow().importedCount, 2);
    ASSERT_EQ(report.dataOrThrow().skipped.size(), 1);
    const LibraryImportSkip& skip = report.dataOrThrow().skipped.first();
    EXPECT_EQ(skip.path, taken);
    EXPECT_EQ(skip.reason, LibraryImportSkipReason::failed);
    ASSERT_TRUE(skip.error);
    EXPECT_EQ(skip.error->toString(), core::AppException::validation(
                                          QString::fromLatin1(LibraryPathPolicy::kTooLongMessage)).toString());
    // The source keeps its bytes in move mode too, because nothing may be removed that has not
    // arrived.
    EXPECT_EQ(bytesOf(taken), "again");
    EXPECT_EQ(bytesOf(root_ + QLatin1Char('/') + longName), "long");
    // The copy round runs first and takes "after.mp4" in the root, so the move round finds it
    // taken and gets "after (1).mp4". The expected names depend on this order of the modes.
    EXPECT_EQ(bytesOf(root_ + QStringLiteral("/after%1.mp4").arg(mode == LibraryImportMode::copy ? QString() : QStringLiteral(" (1)"))), "after");
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  }
}

// lstat looks at the entry itself and does not follow it, so a link that leads nowhere counts as
// existing. A check that follows links would call it absent.
bool rawExists(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

// A move takes the source folders it emptied away by their bytes, as it does folders of UTF-8
// names; a folder that still holds something (here a link) stays, with its parents.
TEST_F(LibraryImportTest, AMoveRemovesTheFoldersItEmptiedWhateverTheirNames) {
  const QByteArray emptied = "\xfe\xed folder";
  const QByteArray kept = "\xfa kept";
  int round = 0;
  for (const QString& base : {tempDir().path(), otherVolume_}) {
    if (base.isEmpty()) continue;
    SCOPED_TRACE(base.toStdString());
    const QString holding = base + QStringLiteral("/Holding%1").arg(++round);
    QDir().mkpath(holding);
    // The order of these two writes matters: the first creates the odd folder, and the second can
    // only add one more level below it.
    writeRaw(rawPath(holding, emptied + "/inner.mp4"), "inner");
    writeRaw(rawPath(holding, emptied + "/\xff deeper/deep.mp4"), "deep");
    // Made directly, because this folder gets nothing but a link and no file is written that would
    // create it.
    ASSERT_EQ(::mkdir(rawPath(holding, kept).constData(), 0777), 0);
    ASSERT_EQ(::symlink("nowhere.mp4", rawPath(holding, kept + "/link.mp4").constData()), 0);
    // The counterpart to the first source: nothing in it has to stay, so after the move the source
    // folder itself must be gone as well. It mixes an odd folder name with a plain one.
    const QString emptiedOnly = base + QStringLiteral("/Emptied%1").arg(round);
    QDir().mkpath(emptiedOnly);
    writeRaw(rawPath(emptiedOnly, emptied + "/inner.mp4"), "only");
    writeBytes(emptiedOnly + QStringLiteral("/plain/clip.mp4"), "plain");

    for (const QString& source : {holding, emptiedOnly}) {
      auto report = importFolder(std::nullopt, LibraryImportMode::move, source);
      ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    }
    const QString imported = root_ + QLatin1Char('/') + QFileInfo(holding).fileName();
    EXPECT_EQ(readRaw(rawPath(imported, emptied + "/\xff deeper/deep.mp4")), QByteArray("deep"));
    EXPECT_FALSE(rawExists(rawPath(holding, emptied)));
    // The link is not imported, so its folder is not empty and remains, and with it the source
    // folder above.
    EXPECT_TRUE(rawExists(rawPath(holding, kept + "/link.mp4")));
    EXPECT_EQ(readRaw(rawPath(root_ + QLatin1Char('/') + QFileInfo(emptiedOnly).fileName(), emptied + "/inner.mp4")),
              QByteArray("only"));
    EXPECT_FALSE(rawExists(QFile::encodeName(emptiedOnly)));
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  }
}

TEST_F(LibraryImportTest, RefusalsAndBrokenCopies) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  // The root cannot be imported into itself. The next call names the temporary folder, which
  // contains the root and so the destination as well; importing it would mean copying the library
  // into itself.
  EXPECT_EQ(testing::messageOf(importFolder(std::nullopt, LibraryImportMode::copy, root_)),
            QString::fromLatin1(LibraryImportService::kContainsDestinationMessage));
  EXPECT_EQ(testing::messageOf(importFolder(clips.id, LibraryImportMode::copy, tempDir().path())),
            QString::fromLatin1(LibraryImportService::kContainsDestinationMessage));
  EXPECT_EQ(testing::messageOf(importFolder(std::nullopt, LibraryImportMode::copy, tempDir().filePath("nothing"))),
            QString::fromLatin1(LibraryImportService::kFolderUnavailableMessage));
  // With the collection's folder gone, even an empty selection is refused, so the destination is
  // checked whether or not there is anything to import. The folder is put back afterwards for the
  // rounds below.
  QDir(root_ + QStringLiteral("/Clips")).removeRecursively();
  EXPECT_EQ(testing::messageOf(importFiles(clips.id, LibraryImportMode::copy, {})),
            QStringLiteral("Collection directory is unavailable"));
  QDir().mkpath(root_ + QStringLiteral("/Clips"));

  // Across volumes a move copies; within one disk it is a rename, so the copy runs in copy mode.
  struct Case {
    const char* name;
    LibraryCopyStep copy;
    int error;
    LibraryImportMode mode;
    bool otherVolume;
  };
  // An error number of 0 means that the failure is recognised by the incomplete-copy message;
  // otherwise the system error has to come through, as ENOSPC does for the full disk.
  const std::vector<Case> cases = {
      {"growing, copy", copyWhileSourceGrows(), 0, LibraryImportMode::copy, false},
      {"full, copy", copyUntilDiskFull(), ENOSPC, LibraryImportMode::copy, false},
      {"growing, move", copyWhileSourceGrows(), 0, LibraryImportMode::move, true},
      {"full, move", copyUntilDiskFull(), ENOSPC, LibraryImportMode::move, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherVolume && otherVolume_.isEmpty()) continue;
    const QString source = (c.otherVolume ? otherVolume_ : tempDir().path()) + QStringLiteral("/Batch");
    writeBytes(source + QStringLiteral("/one.mp4"), "one");
    // The same broken copy step is tried through both entry points, first the folder and then its
    // only file. The source must survive the first failure, or the second call would have nothing
    // to import.
    auto failed = importFolder(clips.id, c.mode, source, LibraryImportOptions{c.copy, {}});
    auto filesFailed =
        importFiles(clips.id, c.mode, {source + QStringLiteral("/one.mp4")}, LibraryImportOptions{c.copy, {}});
    for (const auto& result : {failed, filesFailed}) {
      // The call itself has to fail here. An over-long name in the test above was only listed as
      // skipped, but a copy that breaks off or a full disk must not look like a successful import.
      ASSERT_TRUE(result.isFailure());
      if (c.error) {
        EXPECT_EQ(errnoOf(result), c.error);
      } else {
        EXPECT_EQ(testing::messageOf(result), QString::fromLatin1(LibraryImportService::kIncompleteMessage));
      }
    }
    // Holds for the move rounds as well: the source may go only after its copy is complete. The
    // destination must show neither a partial clip nor a work file.
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/one.mp4")));
    EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
    EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")), QStringList());
    // The new top folder went again with nothing in it.
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Clips/Batch")));
  }
}

}  // namespace
}  // namespace app::library
