/*
 * Exercises the file helpers in two groups: plain functions on text and paths, driven by tables of
 * inputs and expected answers, and coroutine functions that touch the disk, run on real entries in
 * a temporary folder. The disk tests create files, links and pipes first, block on the returned
 * task with QCoro::waitFor or awaitTask, then look at the disk again to see what changed. Negative
 * answers come back as false, an empty optional or a failed Result, depending on the function. Two
 * tests also reach process-wide state: the default locale, which has to be put back, and the
 * application log.
 */
#include "core/files/file_utils.h"

#include "core/files/file_system_exception.h"
#include "core/logging/app_log_output.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>

#include <climits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace app::core {
namespace {

using testing::TempDirTest;

// Serves the tables where one string goes in and one comes out; tests with more parameters declare
// a local Case instead.
struct TextCase {
  QString input;
  QString expected;
};

// The steps build on one another. Nine forbidden characters become one underscore apiece without
// merging, while whitespace and control characters become spaces that do merge: in "a\tb\n  c" the
// newline and two spaces end up as one space. NUL is dropped outright, so it joins its neighbours
// instead of parting them. Spaces and dots are then trimmed from both ends, and a name with
// nothing left becomes "download".
TEST(FileUtilsSanitize, CleansNamesStepByStep) {
  // Reserved device names are matched without regard to case on the part before the first dot, so
  // "aux.tar.gz" gets the underscore although its last extension is .gz. The match covers that
  // whole part: "console" merely starts with "con" and passes unchanged, as does "com0".
  const TextCase cases[] = {
      {QString(), QStringLiteral("download")},
      {QStringLiteral(" . .. ."), QStringLiteral("download")},
      {QStringLiteral(".."), QStringLiteral("download")},
      {QStringLiteral("."), QStringLiteral("download")},
      {QStringLiteral("a:b/c"), QStringLiteral("a_b_c")},
      {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
      {QStringLiteral("a\tb\n  c"), QStringLiteral("a b c")},
      {QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0), QStringLiteral("ab")},
      {QString::fromUtf16(u"x\u007fy"), QStringLiteral("x y")},
      {QString::fromUtf16(u"\u007f"), QStringLiteral("download")},
      {QStringLiteral("  ..hidden name.  "), QStringLiteral("hidden name")},
      {QString::fromUtf16(u"\u00a0name\u3000"), QStringLiteral("name")},
      {QStringLiteral("con"), QStringLiteral("_con")},
      {QStringLiteral("CON"), QStringLiteral("_CON")},
      {QStringLiteral("lpt1.mp4"), QStringLiteral("_lpt1.mp4")},
      {QStringLiteral("Lpt9.Mp4"), QStringLiteral("_Lpt9.Mp4")},
      {QStringLiteral("aux.tar.gz"), QStringLiteral("_aux.tar.gz")},
      {QStringLiteral("com0"), QStringLiteral("com0")},
      {QStringLiteral("console"), QStringLiteral("console")},
      {QStringLiteral("My Video (2024).mp4"), QStringLiteral("My Video (2024).mp4")},
  };
  // The raw input is attached to a failure because the rows share one assertion line, which alone
  // would not tell which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtils::sanitizeFilename(c.input), c.expected) << c.input.toStdString();
  }
}

// Invisible or direction-changing characters in a title must not reach a file name: a
// right-to-left override can make "clip\u202Ethm.exe" display with another extension.
TEST(FileUtilsSanitize, DropsInvisibleFormatAndControlCharacters) {
  const TextCase cases[] = {
      // Format characters (bidi overrides, isolates, marks, zero-width, BOM, soft hyphen) are removed.
      {QString::fromUtf16(u"\u202Eevil.mp4"), QStringLiteral("evil.mp4")},
      {QString::fromUtf16(u"clip\u202Ethm.exe"), QStringLiteral("clipthm.exe")},
      {QString::fromUtf16(u"a\u202Ab\u202Bc\u202Cd\u202De"), QStringLiteral("abcde")},
      {QString::fromUtf16(u"\u2066a\u2067b\u2068c\u2069"), QStringLiteral("abc")},
      {QString::fromUtf16(u"\u200Ea\u200Fb\u061C"), QStringLiteral("ab")},
      {QString::fromUtf16(u"zero\u200Bwidth\u200C\u200Djoin\u2060"), QStringLiteral("zerowidthjoin")},
      {QString::fromUtf16(u"\uFEFFname\u00ADs"), QStringLiteral("names")},
      // Format characters outside the basic plane (tag characters) go too, as whole code points.
      {QString::fromUtf16(u"a\U000E0001\U000E0041b"), QStringLiteral("ab")},
      {QString::fromUtf16(u"\u202E"), QStringLiteral("download")},
      {QString::fromUtf16(u" \u202E.mp4"), QStringLiteral("mp4")},
      // C1 controls and the line and paragraph separators break words like the C0 controls do.
      {QString::fromUtf16(u"a\u0080b\u009Fc"), QStringLiteral("a b c")},
      {QString::fromUtf16(u"a\u0085b"), QStringLiteral("a b")},
      {QString::fromUtf16(u"line\u2028 next\u2029end"), QStringLiteral("line next end")},
      {QString::fromUtf16(u"\u2028\u2029"), QStringLiteral("download")},
      // Ordinary non-ASCII text is kept.
      {QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD caf\u00E9 \U0001F600"),
       QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD caf\u00E9 \U0001F600")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtils::sanitizeFilename(c.input), c.expected) << c.input.toStdString();
  }
}

// The limit counts UTF-8 bytes, not QChars, and the cut may not split a character. The sums below
// agree on 204 bytes: results of that size are kept, and a character that would bring the name to
// 205 or more is left out.
TEST(FileUtilsSanitize, CutsAtWholeCharactersWithinTheByteLimit) {
  const QString han = QString::fromUtf16(u"\u6f22");
  // One byte for the letter plus 100 characters of three bytes makes 301. After 67 of them the
  // name has 1 + 67 * 3 = 202 bytes, and one more would make 205, so the cut comes there.
  const QString threeByte = QStringLiteral("a") + han.repeated(100);
  const QString cut = FileUtils::sanitizeFilename(threeByte);
  EXPECT_EQ(cut, QStringLiteral("a") + han.repeated(67));
  EXPECT_LE(cut.toUtf8().size(), FileUtils::kFileNameByteLimit);

  const QString emoji = QString::fromUtf16(u"\U0001F600");
  // The emoji takes four bytes in UTF-8 and two QChars in the string. 202 + 4 = 206 is too long,
  // so the whole emoji goes; keeping half of the surrogate pair would leave invalid text.
  EXPECT_EQ(FileUtils::sanitizeFilename(QString(202, QLatin1Char('x')) + emoji), QString(202, QLatin1Char('x')));
  // 200 + 4 = 204 just fits, so the emoji stays and the cut falls before "y".
  EXPECT_EQ(FileUtils::sanitizeFilename(QString(200, QLatin1Char('x')) + emoji + QStringLiteral("yz")),
            QString(200, QLatin1Char('x')) + emoji);

  // A cut right after a space or a dot loses it.
  EXPECT_EQ(FileUtils::sanitizeFilename(QString(203, QLatin1Char('x')) + QStringLiteral(" tail")),
            QString(203, QLatin1Char('x')));
  // The extension gets no special treatment: the cut keeps 203 letters and the dot, and trimming
  // then takes the dot, so nothing of ".mp4" survives.
  EXPECT_EQ(FileUtils::sanitizeFilename(QString(203, QLatin1Char('x')) + QStringLiteral(".mp4")),
            QString(203, QLatin1Char('x')));
}

TEST(FileUtilsNames, ExtensionsAndClasses) {
  // The extension is the lower-cased text from the last dot of the last path segment, dot
  // included. A dot in a folder name does not count, a trailing slash is ignored, and a leading
  // dot marks a hidden name instead of an extension. A name that ends in a dot yields "." and not
  // an empty string, so callers that test for emptiness see an extension there.
  const TextCase extensions[] = {
      {QStringLiteral("/a/b/Clip.MP4"), QStringLiteral(".mp4")},
      {QStringLiteral("a.tar.gz"), QStringLiteral(".gz")},
      {QStringLiteral(".bashrc"), QString()},
      {QStringLiteral("dir.d/file"), QString()},
      {QStringLiteral("folder/clip.webm/"), QStringLiteral(".webm")},
      {QStringLiteral("name."), QStringLiteral(".")},
      {QStringLiteral(".."), QString()},
      {QString(), QString()},
  };
  for (const auto& c : extensions) EXPECT_EQ(FileUtils::getExtension(c.input), c.expected) << c.input.toStdString();

  // The class follows from the extension alone, in either letter case; none of these paths has to
  // exist on disk.
  EXPECT_TRUE(FileUtils::isImageFile(QStringLiteral("x/Photo.JPEG")));
  EXPECT_TRUE(FileUtils::isVideoFile(QStringLiteral("stream.ts")));
  EXPECT_TRUE(FileUtils::isAudioFile(QStringLiteral("song.opus")));
  EXPECT_FALSE(FileUtils::isVideoFile(QStringLiteral("song.opus")));
  // ".png" is a hidden file without an extension by the rule above, so it is no image.
  EXPECT_FALSE(FileUtils::isImageFile(QStringLiteral(".png")));
}

TEST(FileUtilsNames, InsertBeforeExtension) {
  struct Case {
    QString path, suffix, expected;
  };
  // The suffix goes in front of the last extension, by the same rules as the extension lookup: the
  // dot in "/a.d/clip" belongs to the folder, and ".env" has no extension, so both get the suffix
  // at the end. For "a.tar.gz" that means between "tar" and ".gz".
  const Case cases[] = {
      {QStringLiteral("/a/clip.mp4"), QStringLiteral("_720p"), QStringLiteral("/a/clip_720p.mp4")},
      {QStringLiteral("/a/clip.mp4"), QString(), QStringLiteral("/a/clip.mp4")},
      {QStringLiteral("/a.d/clip"), QStringLiteral("-x"), QStringLiteral("/a.d/clip-x")},
      {QStringLiteral("a.tar.gz"), QStringLiteral(" (1)"), QStringLiteral("a.tar (1).gz")},
      {QStringLiteral(".env"), QStringLiteral("-old"), QStringLiteral(".env-old")},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUtils::insertBeforeExtension(c.path, c.suffix), c.expected);
}

// The expected texts use a dot, so this test needs a default locale that writes one; formatBytes
// follows the default locale when none is passed.
TEST(FileUtilsFormat, FormatsByteCounts) {
  struct Case {
    qint64 bytes;
    int decimals;
    const char* expected;
  };
  const qint64 tb = 1024LL * 1024 * 1024 * 1024;
  // Units step by 1024: 1536 / 1024 = 1.5 gives "1.50 KB". TB is the largest unit, so 1024 TB
  // stays in TB with a four-digit number. Zero and negative counts give a bare "0 B", whereas 512
  // bytes keep the requested decimals.
  const Case cases[] = {
      {0, 2, "0 B"},          {-7, 2, "0 B"},           {512, 2, "512.00 B"},
      {1536, 2, "1.50 KB"},   {1536, 1, "1.5 KB"},      {1023, 0, "1023 B"},
      {1048576, 2, "1.00 MB"}, {5 * tb / 2, 2, "2.50 TB"}, {1024 * tb, 2, "1024.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUtils::formatBytes(c.bytes, c.decimals), QLatin1String(c.expected));
}

TEST(FileUtilsFormat, WritesTheLanguagesDecimalSignWithoutGrouping) {
  struct Case {
    const char* language;
    qint64 bytes;
    int decimals;
    QString expected;
  };
  const qint64 tb = 1024LL * 1024 * 1024 * 1024;
  // German would normally group thousands with a dot, yet 1024 TB must read "1024,00 TB". The
  // Arabic row shows that the digits change along with the decimal sign, while the unit stays in
  // Latin letters.
  const Case cases[] = {
      {"de", 1536, 2, QStringLiteral("1,50 KB")},
      {"de", 1024 * tb, 2, QStringLiteral("1024,00 TB")},
      {"fr", 1048576 * 3 / 2, 1, QStringLiteral("1,5 MB")},
      {"en", 1024 * tb, 2, QStringLiteral("1024.00 TB")},
      {"ar", 1536, 2, QStringLiteral("\u0661\u066B\u0665\u0660 KB")},
      {"de", 0, 2, QStringLiteral("0 B")},
  };
  // A default-constructed QLocale takes on the current default, so this keeps the value to
  // restore. setDefault affects the whole process, and a leftover "de" would put commas into the
  // texts of later tests. The checks are EXPECT and not ASSERT so that a failing row still reaches
  // the restore at the end.
  const QLocale before;
  for (const auto& c : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.language)));
    EXPECT_EQ(FileUtils::formatBytes(c.bytes, c.decimals), c.expected) << c.language;
  }
  // Stored and logged texts stay in no language.
  QLocale::setDefault(QLocale(QStringLiteral("de")));
  // An explicit locale wins over the default, which is German at this point and would give "1,50
  // KB".
  EXPECT_EQ(FileUtils::formatBytes(1536, 2, QLocale::c()), QStringLiteral("1.50 KB"));
  QLocale::setDefault(before);
}

// The check works on the text of the path and needs nothing on disk. Absolute inputs are refused,
// and so is a result equal to the root itself.
TEST(FileUtilsPaths, ResolvesOnlyStrictlyInsideTheRoot) {
  const QString root = QStringLiteral("/srv/media/root");
  struct Case {
    QString relative;
    std::optional<QString> expected;
  };
  // Dot segments are folded before the comparison: "a/b/../../c" climbs back to the root and then
  // names c, which is inside. "../root2/x" folds to /srv/media/root2/x, which begins with the same
  // characters as the root but lies beside it, so the comparison must end at a path separator.
  const Case cases[] = {
      {QStringLiteral("a/b.mp4"), QStringLiteral("/srv/media/root/a/b.mp4")},
      {QStringLiteral("a/../b/./c"), QStringLiteral("/srv/media/root/b/c")},
      {QStringLiteral("a/b/../../c"), QStringLiteral("/srv/media/root/c")},
      {QStringLiteral("../outside"), std::nullopt},
      {QStringLiteral("a/../../outside"), std::nullopt},
      {QStringLiteral("../root2/x"), std::nullopt},
      {QStringLiteral("/etc/passwd"), std::nullopt},
      {QStringLiteral("."), std::nullopt},
      {QStringLiteral("a/.."), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtils::resolvePathWithinRoot(c.relative, root), c.expected) << c.relative.toStdString();
  }
  // A blank root is refused instead of being taken for the current folder.
  EXPECT_EQ(FileUtils::resolvePathWithinRoot(QStringLiteral("a"), QStringLiteral(" ")), std::nullopt);
  // The root "/" already ends in a separator; a comparison that blindly appended another would
  // look for "//" and refuse "/a".
  EXPECT_EQ(FileUtils::resolvePathWithinRoot(QStringLiteral("a"), QStringLiteral("/")), QStringLiteral("/a"));
  // A relative root is folded as well and then anchored at the process's current directory.
  EXPECT_EQ(FileUtils::resolvePathWithinRoot(QStringLiteral("x"), QStringLiteral("rel/../dir")),
            QDir::current().absoluteFilePath(QStringLiteral("dir/x")));
}

TEST(FileUtilsCodes, SubtitleLanguageCodes) {
  // Letters and digits may be joined by single "-", "_" or "." characters. The last entry has 26 +
  // 9 = 35 characters, the longest length accepted here.
  for (const char* good : {"en", "pt-BR", "zh-Hans", "en.auto", "a", "x_y", "abcdefghijklmnopqrstuvwxyz012345678"}) {
    EXPECT_TRUE(FileUtils::isSafeSubtitleLanguageCode(QLatin1String(good))) << good;
  }
  // A separator at either end or two in a row is refused, which keeps ".." out of a name built
  // from the code. Slashes and spaces are refused too, and the last entry fails at 36 characters,
  // one more than the longest good one.
  for (const char* bad : {"", "-en", "en-", "_en", "en_", ".en", "en.", "en..x", "e/n", "en ", "../x",
                          "abcdefghijklmnopqrstuvwxyz0123456789"}) {
    EXPECT_FALSE(FileUtils::isSafeSubtitleLanguageCode(QLatin1String(bad))) << bad;
  }
}

class FileUtilsDiskTest : public TempDirTest {
 protected:
  // Builds the path of an entry in the temporary folder without creating it, so tests can also
  // name things that are meant to be missing.
  QString path(const QString& name) const { return tempDir().filePath(name); }
};

// The plain name is tried first, then "(1)", "(2)" and so on until one is free. The answer is a
// bare file name, not a full path.
TEST_F(FileUtilsDiskTest, UniqueNamesSkipTakenEntries) {
  const QString dir = tempDir().path();
  EXPECT_EQ(QCoro::waitFor(FileUtils::getUniqueFilename(dir, QStringLiteral("clip.mp4"))), QStringLiteral("clip.mp4"));

  // With the plain name and "(1)" both taken, the search has to move on to "(2)".
  testing::writeBytes(path(QStringLiteral("clip.mp4")), "a");
  testing::writeBytes(path(QStringLiteral("clip (1).mp4")), "b");
  EXPECT_EQ(QCoro::waitFor(FileUtils::getUniqueFilename(dir, QStringLiteral("clip.mp4"))),
            QStringLiteral("clip (2).mp4"));

  // A hidden name has no extension, so the counter goes to the end.
  testing::writeBytes(path(QStringLiteral(".env")), "c");
  EXPECT_EQ(QCoro::waitFor(FileUtils::getUniqueFilename(dir, QStringLiteral(".env"))), QStringLiteral(".env (1)"));

  testing::writeBytes(path(QStringLiteral("a.tar.gz")), "d");
  EXPECT_EQ(QCoro::waitFor(FileUtils::getUniqueFilename(dir, QStringLiteral("a.tar.gz"))),
            QStringLiteral("a.tar (1).gz"));

  // A dangling link still takes the name.
  ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(path(QStringLiteral("gone.txt"))).constData()), 0);
  // An existence test that follows links would call this name free, because the target is missing.
  // The lookup has to see the link itself.
  EXPECT_EQ(QCoro::waitFor(FileUtils::getUniqueFilename(dir, QStringLiteral("gone.txt"))),
            QStringLiteral("gone (1).txt"));
}

// A true answer means the name is gone, so deleting something that was not there succeeds too.
// Regular files and links are removed; other kinds of entry are refused.
TEST_F(FileUtilsDiskTest, DeleteFileRemovesFilesAndLinksOnly) {
  EXPECT_TRUE(QCoro::waitFor(FileUtils::deleteFile(path(QStringLiteral("missing")))));

  const QString file = path(QStringLiteral("file.bin"));
  testing::writeBytes(file, "x");
  EXPECT_TRUE(QCoro::waitFor(FileUtils::deleteFile(file)));
  EXPECT_FALSE(testing::entryExists(file));

  const QString folder = path(QStringLiteral("folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The folder is empty, so removing it would have been possible; the refusal comes from its type.
  EXPECT_FALSE(QCoro::waitFor(FileUtils::deleteFile(folder)));
  EXPECT_TRUE(testing::entryExists(folder));

  const QString dangling = path(QStringLiteral("dangling"));
  // The link has no target, so a check that follows it would report the entry as missing and
  // answer true while the link stays. The existence check below catches that.
  ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dangling).constData()), 0);
  EXPECT_TRUE(QCoro::waitFor(FileUtils::deleteFile(dangling)));
  EXPECT_FALSE(testing::entryExists(dangling));

  // A link to a folder goes; the folder it points to stays.
  const QString link = path(QStringLiteral("link-to-folder"));
  ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_TRUE(QCoro::waitFor(FileUtils::deleteFile(link)));
  EXPECT_FALSE(testing::entryExists(link));
  EXPECT_TRUE(testing::entryExists(folder));

  // A named pipe is neither a regular file nor a link and stands for the special entries that must
  // be refused.
  const QString fifo = path(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(QCoro::waitFor(FileUtils::deleteFile(fifo)));
}

TEST_F(FileUtilsDiskTest, EnsureDirectoryExistsCreatesParentsAndReportsBlockers) {
  const QString nested = path(QStringLiteral("a/b/c"));
  const Result<QString> created = testing::awaitTask(FileUtils::ensureDirectoryExists(nested));
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  EXPECT_TRUE(QFileInfo(nested).isDir());
  // A second call on an existing folder succeeds, so callers need not check first.
  EXPECT_TRUE(testing::awaitTask(FileUtils::ensureDirectoryExists(nested)).isSuccess());

  testing::writeBytes(path(QStringLiteral("blocker")), "x");
  // A regular file sits where a parent folder would have to be, which the system reports as
  // ENOTDIR.
  const Result<QString> blocked = testing::awaitTask(FileUtils::ensureDirectoryExists(path(QStringLiteral("blocker/sub"))));
  ASSERT_TRUE(blocked.isFailure());
  const auto* error = dynamic_cast<const FileSystemException*>(blocked.exceptionOrNull().get());
  ASSERT_NE(error, nullptr) << blocked.toString().toStdString();
  // Start and end of the message are compared, and the text in the parentheses is left open. The
  // path in the error is the one that was asked for, not that of the blocking file.
  EXPECT_TRUE(error->message().startsWith(QStringLiteral("Cannot create directory ("))) << error->message().toStdString();
  EXPECT_TRUE(error->message().endsWith(QLatin1Char(')')));
  EXPECT_EQ(error->path(), path(QStringLiteral("blocker/sub")));
  EXPECT_EQ(error->errorCode(), ENOTDIR);
}

TEST_F(FileUtilsDiskTest, WriteProbeLeavesNothingBehind) {
  EXPECT_FALSE(QCoro::waitFor(FileUtils::canWriteToDirectory(path(QStringLiteral("missing")))));
  testing::writeBytes(path(QStringLiteral("file")), "x");
  EXPECT_FALSE(QCoro::waitFor(FileUtils::canWriteToDirectory(path(QStringLiteral("file")))));
  EXPECT_TRUE(QCoro::waitFor(FileUtils::canWriteToDirectory(tempDir().path())));
  // Hidden entries are listed as well, so a leftover probe file with a leading dot would show up.
  // The list also proves that the probe did not create the missing folder.
  EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("file")});
}

TEST_F(FileUtilsDiskTest, WriteProbeFailsInAReadOnlyFolder) {
  // Permission bits do not stop root, so the probe would succeed and the expectation below would
  // be wrong.
  if (testing::runningAsRoot()) GTEST_SKIP() << "root writes into read-only folders";
  const QString locked = path(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(locked));
  // Mode 0500 lets the owner list and enter the folder but not create entries in it.
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
  // EXPECT and not ASSERT, so the mode is put back even when the check fails.
  EXPECT_FALSE(QCoro::waitFor(FileUtils::canWriteToDirectory(locked)));
  ::chmod(QFile::encodeName(locked).constData(), 0700);
}

TEST_F(FileUtilsDiskTest, FreeSpaceProbes) {
  struct statvfs info {};
  ASSERT_EQ(::statvfs(QFile::encodeName(tempDir().path()).constData(), &info), 0);
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. f_bfree would
  // also include blocks reserved for root and give a larger figure.
  const qint64 expected = static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
  const std::optional<qint64> available = QCoro::waitFor(FileUtils::getAvailableBytes(tempDir().path()));
  ASSERT_TRUE(available.has_value());
  // Other processes write meanwhile; the answer is the same volume's figure, not an exact value.
  EXPECT_NEAR(static_cast<double>(*available), static_cast<double>(expected), 512.0 * 1024 * 1024);

  testing::writeBytes(path(QStringLiteral("file")), "x");
  EXPECT_EQ(QCoro::waitFor(FileUtils::getAvailableBytes(path(QStringLiteral("missing")))), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(FileUtils::getAvailableBytes(path(QStringLiteral("file")))), std::nullopt);

  // When free space can't be determined, the answer is yes: an unreadable figure must not block
  // work, even for the largest possible size.
  EXPECT_TRUE(QCoro::waitFor(FileUtils::hasEnoughSpace(path(QStringLiteral("missing")), LLONG_MAX)));
  EXPECT_TRUE(QCoro::waitFor(FileUtils::hasEnoughSpace(tempDir().path(), 0)));
  EXPECT_TRUE(QCoro::waitFor(FileUtils::hasEnoughSpace(tempDir().path(), -5)));
  EXPECT_TRUE(QCoro::waitFor(FileUtils::hasEnoughSpace(tempDir().path(), 1024)));
  // LLONG_MAX plus the margin does not fit into a qint64, so a plain sum would overflow; the
  // answer must still be no.
  EXPECT_FALSE(QCoro::waitFor(FileUtils::hasEnoughSpace(tempDir().path(), LLONG_MAX)));
  // The 50 MiB margin counts: asking for everything that is free is too much.
  EXPECT_FALSE(QCoro::waitFor(FileUtils::hasEnoughSpace(tempDir().path(), *available)));
}

// Adds the links to the lexical check: a path is allowed if, with links resolved, it still lies
// inside the root. Parts that do not exist yet are accepted, since callers ask before creating a
// file.
TEST_F(FileUtilsDiskTest, UntrustedPathsMayNotLeaveTheRootThroughLinks) {
  const QString root = path(QStringLiteral("root"));
  const QString outside = path(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/inner")));
  ASSERT_TRUE(QDir().mkpath(outside));
  // ASSERT needs a function that returns void, and a failure leaves just this lambda, not the
  // test.
  const auto link = [](const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
  };
  link(outside, root + QStringLiteral("/escape"));
  link(root + QStringLiteral("/inner"), root + QStringLiteral("/alias"));
  // The target is missing, so resolving this link fails. It must not pass for a name that is still
  // free, because creating a file through it would create it outside the root.
  link(outside + QStringLiteral("/not-yet"), root + QStringLiteral("/dangling"));

  // The lexical check alone lets the escaping link through.
  EXPECT_TRUE(FileUtils::resolvePathWithinRoot(QStringLiteral("escape/x.mp4"), root).has_value());

  struct Case {
    const char* relative;
    bool allowed;
  };
  // "alias" is a link too, but its target is inside the root, so it is allowed.
  // "inner/new/deep.mp4" has two missing segments below a real folder.
  const Case cases[] = {
      {"escape/x.mp4", false}, {"escape", false},         {"dangling", false},      {"alias/x.mp4", true},
      {"inner/new/deep.mp4", true}, {"fresh.mp4", true}, {"../outside/x", false},
  };
  for (const auto& c : cases) {
    const auto resolved = FileUtils::resolveUntrustedPathWithinRoot(QLatin1String(c.relative), root);
    EXPECT_EQ(resolved.has_value(), c.allowed) << c.relative;
    if (c.allowed && resolved) {
      // The answer keeps the path as asked: "alias/x.mp4" comes back under alias, not under the
      // inner folder it resolves to.
      EXPECT_EQ(*resolved, root + QLatin1Char('/') + QLatin1String(c.relative));
    }
  }

  // A root reached through a link of its own is fine: both sides are resolved.
  const QString rootLink = path(QStringLiteral("root-link"));
  link(root, rootLink);
  EXPECT_TRUE(FileUtils::resolveUntrustedPathWithinRoot(QStringLiteral("inner/x"), rootLink).has_value());
  EXPECT_FALSE(FileUtils::resolveUntrustedPathWithinRoot(QStringLiteral("escape/x"), rootLink).has_value());
  // A root that does not exist can't be resolved, so everything below it is refused.
  EXPECT_FALSE(FileUtils::resolveUntrustedPathWithinRoot(QStringLiteral("x"), path(QStringLiteral("no-root"))));
}

TEST_F(FileUtilsDiskTest, RestrictToOwnerNarrowsModesAndLogsFailures) {
  const QString file = path(QStringLiteral("secret.txt"));
  testing::writeBytes(file, "token");
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  // The flag tells a folder from a file: files end at 0600, folders at 0700, because a folder
  // without the execute bit can't be entered.
  QCoro::waitFor(restrictToOwner(file, false));
  EXPECT_EQ(testing::permissionBits(file), 0600u);

  const QString folder = path(QStringLiteral("private"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  QCoro::waitFor(restrictToOwner(folder, true));
  EXPECT_EQ(testing::permissionBits(folder), 0700u);

  // The failure does not reach the caller; the log line is its one trace here. Waiting for the
  // log's initialisation comes first, as the test needs the current log file to exist.
  QCoro::waitFor(restrictToOwner(path(QStringLiteral("missing")), false));
  AppLogOutput& output = AppLogOutput::instance();
  output.waitForInitialisation();
  const std::optional<QString> logFile = output.currentLogFile();
  ASSERT_TRUE(logFile.has_value());
  EXPECT_TRUE(testing::readBytes(*logFile).contains("chmod 600 failed for"));
}

TEST_F(FileUtilsDiskTest, VolumeIdentityNamesTheDevice) {
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(tempDir().path()).constData(), &info), 0);
  // The identity is the device number from stat in decimal, so two paths on one volume give the
  // same text. A missing path has no identity.
  EXPECT_EQ(QCoro::waitFor(diskVolumeIdentity(tempDir().path())),
            QStringLiteral("device:") + QString::number(static_cast<quint64>(info.st_dev)));
  EXPECT_EQ(QCoro::waitFor(diskVolumeIdentity(path(QStringLiteral("missing")))), std::nullopt);

  struct stat shm {};
  // Runs where /dev/shm exists on a device of its own; on a shared device the two identities would
  // rightly be equal.
  if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != info.st_dev) {
    EXPECT_NE(QCoro::waitFor(diskVolumeIdentity(QStringLiteral("/dev/shm"))),
              QCoro::waitFor(diskVolumeIdentity(tempDir().path())));
  }
}

}  // namespace
}  // namespace app::core
