/*
 * Exercises the building of file names and the placing of files without overwriting anything.
 * Names are cleaned, cut to a byte limit and numbered; placeFileUnderFreeName then tries one
 * candidate after another until a name is free, and moveFileWithoutReplacement moves a file to a
 * given target. The name tests touch no disk, while the others work in a temporary folder, with a
 * second one under /dev/shm for moves that must copy. Callbacks in the request and the move
 * options let a test claim a name, take it at the last moment, refuse a move or record it. The
 * failure cases also check that the source is still in place.
 */
#include "core/files/file_placement.h"

#include "core/errors/result.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <cerrno>

namespace app::core {
namespace {

using testing::entryExists;
using testing::permissionBits;
using testing::readBytes;
using testing::writeBytes;

// Includes hidden entries, so a leftover part file with a leading dot would show up, and system
// entries, which on Unix cover broken links. Sorting by name lets the tests compare whole lists.
QStringList placementEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(FilePlacementNames, UnsafeCharactersLeadingSignsAndByteLimits) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // four UTF-8 bytes, two code units
  // Three treatments: each sign that is unsafe in a name becomes one underscore; tabs, line
  // breaks, U+2028 and the delete character become spaces; the null character and the invisible
  // direction and zero-width marks are dropped. Other text, such as the emoji, passes unchanged.
  const std::pair<QString, QString> unsafe[] = {
      {QStringLiteral("a/b\\c:d*e?f\"g<h>i|j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j")},
      {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), QStringLiteral("xy")},
      {QStringLiteral("a\tb\nc") + QChar(0x2028) + QStringLiteral("d") + QChar(0x7F), QStringLiteral("a b c d ")},
      // Invisible characters could make "exe.mp4" read as "mp4.exe".
      {QStringLiteral("clip") + QChar(0x202E) + QChar(0x200B) + QStringLiteral(".mp4"), QStringLiteral("clip.mp4")},
      {QStringLiteral("smile ") + emoji, QStringLiteral("smile ") + emoji},
  };
  for (const auto& [raw, safe] : unsafe) EXPECT_EQ(replaceUnsafeNameCharacters(raw), safe) << raw.toStdString();

  // A leading dash can be read as a command option, and a leading dot hides the file or, as "..",
  // means the parent folder. The underscore goes in front and nothing is removed. The same signs
  // further in are left alone, and an empty name stays empty.
  const std::pair<QString, QString> guarded[] = {
      {QStringLiteral("-rf"), QStringLiteral("_-rf")},     {QStringLiteral(".."), QStringLiteral("_..")},
      {QStringLiteral(".hidden"), QStringLiteral("_.hidden")}, {QStringLiteral("a-b.c"), QStringLiteral("a-b.c")},
      {QString(), QString()},
  };
  for (const auto& [raw, safe] : guarded) EXPECT_EQ(guardLeadingDashOrDot(raw), safe) << raw.toStdString();

  // A surrogate pair is kept or dropped whole.
  EXPECT_EQ(truncateToUtf8Bytes(QStringLiteral("a") + emoji, 4), QStringLiteral("a"));
  // The "a" takes one byte and the emoji four, so a limit of 5 fits both exactly, while 4 leaves
  // room for the "a" alone.
  EXPECT_EQ(truncateToUtf8Bytes(QStringLiteral("a") + emoji, 5), QStringLiteral("a") + emoji);
  // U+00E9 takes two bytes in UTF-8. 205 bytes hold 102 of them, which is 204 bytes, and the odd
  // byte stays unused rather than splitting a character.
  EXPECT_EQ(truncateToUtf8Bytes(QString(300, QChar(0x00E9)), 205).size(), 102);
  EXPECT_EQ(truncateToUtf8Bytes(QStringLiteral("abc"), 0), QString());

  // Counter 0 means the plain name without a number.
  EXPECT_EQ(fileNameWithCounter(QStringLiteral("clip"), QStringLiteral(".mp4"), 0), QStringLiteral("clip.mp4"));
  EXPECT_EQ(fileNameWithCounter(QStringLiteral("clip"), QStringLiteral(".mp4"), 3), QStringLiteral("clip (3).mp4"));
  EXPECT_EQ(fileNameWithCounter(QStringLiteral("noext"), QString(), 1), QStringLiteral("noext (1)"));
  // The stem is 251 bytes, and " (12).mp4" would bring the name to 260. The cut has to come off
  // the end of the stem, before the counter and extension are added; cutting the finished name
  // would lose the number that makes it unique.
  const QString longStem = QString(150, QChar(u'a')) + QStringLiteral(" ") + QString(100, QChar(u'b'));
  const QString numbered = fileNameWithCounter(longStem, QStringLiteral(".mp4"), 12);
  EXPECT_LE(numbered.toUtf8().size(), FileUtils::kFileNameByteLimit);
  EXPECT_TRUE(numbered.endsWith(QStringLiteral("b (12).mp4"))) << numbered.toStdString();
  // A cut that ends at a space leaves no space before the extension.
  EXPECT_EQ(fileNameWithCounter(QString(199, QChar(u'a')) + QStringLiteral("  b"), QStringLiteral(".mp4"), 0),
            QString(199, QChar(u'a')) + QStringLiteral(".mp4"));
}

class FilePlacementTest : public testing::TempDirTest {
protected:
  QString folder(const QString& name) const {
    const QString path = tempDir().filePath(name);
    QDir().mkpath(path);
    return path;
  }
  // Takes the request by value, so a test can pass one and still change its own copy afterwards,
  // and blocks until the placing is done.
  Result<FreeNamePlacement> place(FreeNameRequest request) {
    return testing::awaitTask(placeFileUnderFreeName(std::move(request)));
  }
  // firstName is tried as it stands; the numbered names after it are built from stem and
  // extension. All other fields keep their defaults, and tests override the ones they need.
  static FreeNameRequest request(const QString& source, const QString& folder, const QString& stem,
                                 const QString& extension) {
    FreeNameRequest made;
    made.source = source;
    made.folder = folder;
    made.firstName = stem + extension;
    made.stem = stem;
    made.extension = extension;
    return made;
  }
};

TEST_F(FilePlacementTest, TakesTheFirstFreeNameAndNeverReplaces) {
  const QString out = folder(QStringLiteral("out"));
  writeBytes(QDir(out).filePath(QStringLiteral("clip.mp4")), "theirs");
  writeBytes(QDir(out).filePath(QStringLiteral("clip (1).mp4")), "theirs 1");
  // A dangling link takes its name as much as a file does.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("nowhere")), QDir(out).filePath(QStringLiteral("clip (2).mp4"))));
  const QString source = tempDir().writeFile(QStringLiteral("in/a.mp4"), "mine");

  const Result<FreeNamePlacement> placed = place(request(source, out, QStringLiteral("clip"), QStringLiteral(".mp4")));

  ASSERT_TRUE(placed.isSuccess()) << placed.toString().toStdString();
  // The plain name, (1) and (2) are all taken, the last by the dangling link, so the search ends
  // at (3). A check that follows links would see nothing at (2) and stop there.
  EXPECT_EQ(placed.dataOrThrow().name, QStringLiteral("clip (3).mp4"));
  EXPECT_EQ(placed.dataOrThrow().path, QDir(out).filePath(QStringLiteral("clip (3).mp4")));
  EXPECT_TRUE(placed.dataOrThrow().moved);
  EXPECT_EQ(readBytes(placed.dataOrThrow().path), "mine");
  EXPECT_EQ(readBytes(QDir(out).filePath(QStringLiteral("clip.mp4"))), "theirs");
  EXPECT_EQ(readBytes(QDir(out).filePath(QStringLiteral("clip (1).mp4"))), "theirs 1");
  // The file was moved, not copied, so its old path is gone.
  EXPECT_FALSE(entryExists(source));
}

TEST_F(FilePlacementTest, CountersClaimsOwnNameAndNameOnly) {
  const QString out = folder(QStringLiteral("out"));
  writeBytes(QDir(out).filePath(QStringLiteral("same.mp4")), "theirs");
  const QString source = tempDir().writeFile(QStringLiteral("in/a.mp4"), "mine");

  // Numbered from 2, with " (2)" promised to another file of the batch.
  FreeNameRequest batch = request(source, out, QStringLiteral("same"), QStringLiteral(".mp4"));
  // After "same.mp4" the numbering starts at 2, so "same (1).mp4" is passed over although it is
  // free.
  batch.firstCounter = 2;
  // No file exists at this path. Only the callback says it is taken, which pushes the search on to
  // (3).
  batch.isClaimed = [&out](const QString& path) { return path == QDir(out).filePath(QStringLiteral("same (2).mp4")); };
  // Asks for a name only: the result carries the free path, moved is false and the disk is left as
  // it was.
  batch.placeFile = false;
  Result<FreeNamePlacement> placed = place(batch);
  ASSERT_TRUE(placed.isSuccess());
  EXPECT_EQ(placed.dataOrThrow().name, QStringLiteral("same (3).mp4"));
  EXPECT_FALSE(placed.dataOrThrow().moved);
  EXPECT_TRUE(entryExists(source));
  EXPECT_FALSE(entryExists(placed.dataOrThrow().path));

  // The file already carries a name of the series: it keeps it rather than moving on.
  const QString numbered = tempDir().writeFile(QStringLiteral("out/same (1).mp4"), "numbered");
  // "same.mp4" is taken, and the next candidate is the source itself. It counts as the file's own
  // name, not as an occupied one, so nothing moves.
  placed = place(request(numbered, out, QStringLiteral("same"), QStringLiteral(".mp4")));
  ASSERT_TRUE(placed.isSuccess());
  EXPECT_EQ(placed.dataOrThrow().path, numbered);
  EXPECT_FALSE(placed.dataOrThrow().moved);
  EXPECT_EQ(readBytes(numbered), "numbered");

  // Every name allowed is taken: the file stays.
  FreeNameRequest single = request(source, out, QStringLiteral("same"), QStringLiteral(".mp4"));
  // One attempt covers just the first name, "same.mp4", which is taken.
  single.attempts = 1;
  placed = place(single);
  ASSERT_TRUE(placed.isFailure());
  const auto* error = dynamic_cast<const FileSystemException*>(placed.exceptionOrNull().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), QLatin1String(kNoFreeNameMessage));
  EXPECT_EQ(readBytes(source), "mine");
}

TEST_F(FilePlacementTest, ANameTakenBetweenTheCheckAndThePlacingMovesOn) {
  const QString out = folder(QStringLiteral("out"));
  const QString source = tempDir().writeFile(QStringLiteral("in/a.mp4"), "mine");
  FreeNameRequest racing = request(source, out, QStringLiteral("clip"), QStringLiteral(".mp4"));
  QStringList intruded;
  // Called once a name was found free but before the file is placed there. Writing to that path
  // makes the placing run into a name that has just been taken.
  racing.beforePlacing = [&intruded](const QString& path) {
    // Steps aside after two names; otherwise it would take each new candidate as well, and the
    // search could not succeed.
    if (intruded.size() == 2) return;
    intruded.append(QFileInfo(path).fileName());
    writeBytes(path, "intruder");
  };

  const Result<FreeNamePlacement> placed = place(racing);

  ASSERT_TRUE(placed.isSuccess()) << placed.toString().toStdString();
  // The list also shows the order: each name was offered once, and the search moved on after
  // losing it.
  EXPECT_EQ(intruded, (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("clip (1).mp4")}));
  EXPECT_EQ(placed.dataOrThrow().name, QStringLiteral("clip (2).mp4"));
  EXPECT_EQ(readBytes(QDir(out).filePath(QStringLiteral("clip.mp4"))), "intruder");
  EXPECT_EQ(readBytes(QDir(out).filePath(QStringLiteral("clip (1).mp4"))), "intruder");
  EXPECT_EQ(readBytes(placed.dataOrThrow().path), "mine");

  // Any other failure stops the search and leaves the file where it was.
  FreeNameRequest refused = request(placed.dataOrThrow().path, folder(QStringLiteral("other")), QStringLiteral("x"), {});
  // Stands in for the real publish step and always refuses, without touching the disk. It is a
  // coroutine that takes its strings by value, so they live in its own frame.
  refused.move.publish = [](QString, QString target) -> QCoro::Task<Result<void>> {
    co_return Result<void>::failure(FileSystemException(QLatin1String(kPublishErrorMessage), target, OsError{{}, EACCES}));
  };
  const Result<FreeNamePlacement> failed = place(refused);
  ASSERT_TRUE(failed.isFailure());
  // EACCES does not mean that the name is taken, so no other name is tried, and the caller gets
  // this error rather than the one for running out of names.
  EXPECT_EQ(dynamic_cast<const FileSystemException*>(failed.exceptionOrNull().get())->errorCode(), EACCES);
  EXPECT_EQ(readBytes(placed.dataOrThrow().path), "mine");
}

// Adds a second folder under /dev/shm, normally a memory file system of its own. A rename cannot
// cross file systems, so a move from the temporary folder into it has to copy.
class FilePlacementAcrossVolumesTest : public FilePlacementTest {
protected:
  void SetUp() override {
    FilePlacementTest::SetUp();
    shm_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/file-placement-XXXXXX"));
    // Skipping in SetUp also keeps the test body from running, so the tests can use shm_ without
    // checking it.
    if (!shm_->isValid()) GTEST_SKIP() << "no /dev/shm";
  }
  // The file layer's publishing, recording "<source name> -> <target name>".
  FileMoveOptions recorded() {
    FileMoveOptions options;
    options.publish = [this](QString source, QString target) {
      // The names are recorded before the strings are moved into the real publish call; after
      // that, source and target can no longer be relied on.
      published_.append(QFileInfo(source).fileName() + QStringLiteral(" -> ") + QFileInfo(target).fileName());
      return publishFileWithoutReplacement(std::move(source), std::move(target));
    };
    return options;
  }

  std::unique_ptr<QTemporaryDir> shm_;
  // One entry for each publish call made with the recorded options, in call order.
  QStringList published_;
};

TEST_F(FilePlacementAcrossVolumesTest, CopiesThroughAHiddenPartFileThenRemovesTheSource) {
  QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks sized in
  // powers of two: byte 0 is 0 but byte 4096 is 221. A lost or swapped block would show in the
  // comparison.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 % 251);
  const QString source = tempDir().writeFile(QStringLiteral("clip.mp4"), bytes);
  // These flags are mode 0640, which a new file does not commonly get, so the copy has to take it
  // over from the source.
  ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  FileMoveOptions options = recorded();
  options.stagingPrefix = QStringLiteral(".sorting-");
  const QString target = shm_->filePath(QStringLiteral("clip.mp4"));

  const Result<void> moved = testing::awaitTask(moveFileWithoutReplacement(source, target, options));

  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  EXPECT_EQ(readBytes(target), bytes);
  EXPECT_EQ(permissionBits(target), 0640u);
  EXPECT_FALSE(entryExists(source));
  // Two publishes: the direct move, which cannot cross the file systems, and then the move of the
  // finished copy to its final name. The copy lies in the target's own folder, so this second step
  // stays within one file system and the target name never shows a half-written file.
  ASSERT_EQ(published_.size(), 2);
  EXPECT_EQ(published_[0], QStringLiteral("clip.mp4 -> clip.mp4"));
  EXPECT_TRUE(published_[1].startsWith(QStringLiteral(".sorting-"))) << published_[1].toStdString();
  EXPECT_TRUE(published_[1].endsWith(QStringLiteral(".part -> clip.mp4"))) << published_[1].toStdString();
  // The part file is gone as well; the listing would include it although its name starts with a
  // dot.
  EXPECT_EQ(placementEntries(shm_->path()), QStringList{QStringLiteral("clip.mp4")});
}

TEST_F(FilePlacementAcrossVolumesTest, AFailedCopyOrATakenNameLeavesNoPartialFile) {
  // A taken name: the copy is made, its publish refused, and the copy removed.
  const QString source = tempDir().writeFile(QStringLiteral("clip.mp4"), "mine");
  writeBytes(shm_->filePath(QStringLiteral("clip.mp4")), "theirs");
  Result<void> moved = testing::awaitTask(moveFileWithoutReplacement(source, shm_->filePath(QStringLiteral("clip.mp4"))));
  ASSERT_TRUE(moved.isFailure());
  // The error has to say that the name exists, because that is the case in which a search goes on
  // to another name.
  EXPECT_EQ(dynamic_cast<const FileSystemException*>(moved.exceptionOrNull().get())->errorCode(), EEXIST);
  EXPECT_EQ(readBytes(shm_->filePath(QStringLiteral("clip.mp4"))), "theirs");
  EXPECT_EQ(placementEntries(shm_->path()), QStringList{QStringLiteral("clip.mp4")});
  EXPECT_EQ(readBytes(source), "mine");

  // The search goes on to the next name with a fresh copy.
  const Result<FreeNamePlacement> placed =
      place(request(source, shm_->path(), QStringLiteral("clip"), QStringLiteral(".mp4")));
  ASSERT_TRUE(placed.isSuccess()) << placed.toString().toStdString();
  EXPECT_EQ(placed.dataOrThrow().name, QStringLiteral("clip (1).mp4"));
  // The numbered name comes first because a space sorts before a dot.
  EXPECT_EQ(placementEntries(shm_->path()), (QStringList{QStringLiteral("clip (1).mp4"), QStringLiteral("clip.mp4")}));

  // Bytes that cannot be read (a folder in place of a file) break the copy off: nothing is left.
  const QString unreadable = folder(QStringLiteral("a folder"));
  moved = testing::awaitTask(moveFileWithoutReplacement(unreadable, shm_->filePath(QStringLiteral("folder.mp4"))));
  ASSERT_TRUE(moved.isFailure());
  // The same two files as before, so the broken-off copy left neither a part file nor a
  // "folder.mp4".
  EXPECT_EQ(placementEntries(shm_->path()), (QStringList{QStringLiteral("clip (1).mp4"), QStringLiteral("clip.mp4")}));
  // The source is removed only after a successful copy, so the folder must still be there.
  EXPECT_TRUE(QFileInfo(unreadable).isDir());
}

}  // namespace
}  // namespace app::core
