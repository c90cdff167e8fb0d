/*
 * Builds archives on the fly and checks how a downloaded tool is unpacked, placed and, for a
 * Python zipapp, patched. The helpers write archives with libarchive, including damaged ones and
 * one with a false size, into the download folder; the code under test then works towards the
 * separate `bin` folder. After a call the tests look at the result and also at the full listing of
 * the target folder, so a leftover temporary file or build fails them. Most failure cases start
 * with a working program in place, which has to survive unchanged. Calls that return a result are
 * awaited through `awaitValue`, so each check runs after the work has finished.
 */
#include "core/tools/tool_unpacking.h"

#include "core/tools/tool_layout.h"
#include "core/tools/tool_versions.h"
#include "core/tools/tools_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>
#include <vector>

namespace app::core {
namespace {

using app::testing::awaitValue;

// One archive entry. `content` is written for files only and `linkTarget` is read for the two link
// types only; the defaults let a plain file be given as just a name and its bytes.
struct FixtureEntry {
  enum class Type { file, folder, symlink, hardlink };
  QString name;
  QByteArray content;
  Type type = Type::file;
  QString linkTarget;
};

// Writes an archive with libarchive's own writer: "zip", "tar.gz", "tar.xz" or "tar" (plain ustar).
void writeFixtureArchive(const QString& path, const QString& kind, const std::vector<FixtureEntry>& entries) {
  struct archive* writer = archive_write_new();
  if (kind == QStringLiteral("zip")) {
    archive_write_set_format_zip(writer);
  } else {
    // The plain "tar" kind gets no filter and stays uncompressed, which lets
    // `writeHugeDeclaredTarGz` edit header bytes in the finished file.
    archive_write_set_format_ustar(writer);
    if (kind == QStringLiteral("tar.gz")) archive_write_add_filter_gzip(writer);
    if (kind == QStringLiteral("tar.xz")) archive_write_add_filter_xz(writer);
  }
  // ASSERT macros return from the function they stand in, so this helper has to return void. A
  // failure here ends the helper alone; the calling test continues and is marked as failed.
  ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const FixtureEntry& spec : entries) {
    struct archive_entry* entry = archive_entry_new();
    const QByteArray name = spec.name.toUtf8();
    archive_entry_set_pathname(entry, name.constData());
    const QByteArray target = spec.linkTarget.toUtf8();
    switch (spec.type) {
      case FixtureEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the entry's header, so it has to be set before the header is
        // written.
        archive_entry_set_size(entry, spec.content.size());
        break;
      case FixtureEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case FixtureEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, target.constData());
        break;
      case FixtureEntry::Type::hardlink:
        // A hard link is marked as a regular file and differs from one by its link target alone. A
        // reader that looks only at the file type would take it for an ordinary file.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, target.constData());
        break;
    }
    // Files are stored without an execute bit. The 0755 that a test finds on an extracted program
    // therefore comes from the extracting code, not from the archive.
    archive_entry_set_perm(entry, spec.type == FixtureEntry::Type::folder ? 0755 : 0644);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (spec.type == FixtureEntry::Type::file && !spec.content.isEmpty())
      ASSERT_EQ(archive_write_data(writer, spec.content.constData(), size_t(spec.content.size())), spec.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, for a zip its central directory, so the file is
  // complete only from here on.
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

// A missing file and an empty one both give an empty array here; tests that need the difference
// check existence or the folder listing.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The QFile closes when the function returns, which flushes the bytes, so callers can read the
// file or hand it on at once.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Gzip-compresses bytes as they stand, for a tar made by hand.
void writeGzipOf(const QString& path, const QByteArray& bytes) {
  struct archive* writer = archive_write_new();
  // The raw format adds no headers of its own, so the decompressed stream is exactly the given
  // bytes.
  archive_write_set_format_raw(writer);
  archive_write_add_filter_gzip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, bytes.size());
  ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
  archive_write_data(writer, bytes.constData(), size_t(bytes.size()));
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
}

// A tar.gz whose one entry "ffmpeg" declares 2 GiB but holds one byte: the size trick of a hostile
// archive, without 2 GiB on disk.
void writeHugeDeclaredTarGz(const QString& path, const QString& scratch) {
  // The tar is first written uncompressed, because its header must be changed before compression.
  writeFixtureArchive(scratch, QStringLiteral("tar"), {{QStringLiteral("ffmpeg"), "x"}});
  QByteArray tar = readAll(scratch);
  // The edits below reach into the first header block, which is 512 bytes long in a tar.
  ASSERT_GE(tar.size(), 512);
  // The size field is 12 bytes at offset 124, in octal: 20000000000 is 2 × 8^10 = 2^31 bytes, or 2
  // GiB. The explicit length keeps the closing NUL, so the field is filled exactly and the rest of
  // the header does not shift.
  tar.replace(124, 12, QByteArray("20000000000\0", 12));
  // The tar checksum is the sum of the header bytes with its own field, 8 bytes at offset 148,
  // counted as spaces. It is recomputed because a reader would otherwise reject the header before
  // it looks at the size.
  tar.replace(148, 8, QByteArray(8, ' '));
  unsigned sum = 0;
  // The cast makes the sum count bytes from 0x80 up as positive, also where char is signed.
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar.at(i));
  // Six octal digits, a NUL and a space fill the 8 bytes again.
  tar.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
  writeGzipOf(path, tar);
}

// Random bytes hardly compress, so an archive of them stays about as large as its content. Cutting
// such a file in half is then sure to lose program data.
QByteArray noiseBytes(int size) {
  QByteArray bytes(size, '\0');
  for (char& byte : bytes) byte = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// The mask drops the file type bits and keeps the permission bits. A failed `stat` gives -1, which
// no real mode can equal.
int modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Hidden and system entries are listed too, so a temporary file with a leading dot or a dangling
// link cannot go unnoticed.
QStringList entriesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Gives an empty string for a success, so it can be streamed into a failure message whatever the
// outcome.
QString failureText(const Result<void>& result) {
  return result.isFailure() ? result.exceptionOrNull()->toString() : QString();
}

class ToolUnpackingTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // This override replaces the base class's set-up, so that one is called first, before any path
    // is built from `tempDir()`.
    TempDirTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(downloads()));
    ASSERT_TRUE(QDir().mkpath(bin()));
  }
  QString downloads() const { return tempDir().filePath(QStringLiteral("dl")); }
  QString bin() const { return tempDir().filePath(QStringLiteral("bin")); }
  // The file name matters: when no entry name is passed, extraction looks for an entry called like
  // the output, here `ffmpeg`.
  QString output() const { return bin() + QStringLiteral("/ffmpeg"); }
};

TEST(ToolArchiveKinds, SuffixAndKindByUrlAndLeadingBytes) {
  struct Case {
    const char* url;
    const char* extension;
    std::optional<ToolArchiveKind> kind;
  };
  // The suffix is matched without regard to case and returned in lower case. `.tgz` keeps its own
  // suffix but shares the kind of `.tar.gz`. A URL can also name the kind without a suffix, as a
  // path part (`/zip/`) or in the query (`format=zip`).
  const Case cases[] = {
      {"https://h/ffmpeg-release.TAR.XZ", ".tar.xz", ToolArchiveKind::tarXz},
      {"https://h/node.tar.gz", ".tar.gz", ToolArchiveKind::tarGz},
      {"https://h/deno.tgz", ".tgz", ToolArchiveKind::tarGz},
      {"https://h/ffmpeg.zip", ".zip", ToolArchiveKind::zip},
      {"https://h/builds/zip/latest", ".zip", ToolArchiveKind::zip},
      {"https://h/get?format=zip=1", ".zip", ToolArchiveKind::zip},
      {"https://h/yt-dlp", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    EXPECT_EQ(getArchiveExtension(url), QString::fromLatin1(c.extension)) << c.url;
    EXPECT_EQ(toolArchiveKindOfUrl(url), c.kind) << c.url;
  }
  EXPECT_EQ(toolArchiveKindOfBytes(QByteArray("PK\x03\x04")), ToolArchiveKind::zip);
  // The length is passed because the bytes contain zeros, which would end a C string early.
  EXPECT_EQ(toolArchiveKindOfBytes(QByteArray("\xFD\x37\x7A\x58\x5A\x00\x00", 7)), ToolArchiveKind::tarXz);
  EXPECT_EQ(toolArchiveKindOfBytes(QByteArray("\x1F\x8B\x08", 3)), ToolArchiveKind::tarGz);
  // Too few leading bytes decide nothing, even if they match the start of a known kind.
  EXPECT_EQ(toolArchiveKindOfBytes(QByteArray("\xFD\x37\x7A", 3)), std::nullopt);
  EXPECT_EQ(toolArchiveKindOfBytes(QByteArray("P")), std::nullopt);
}

// The program is found below a folder and behind a folder named like it; it lands executable,
// replaces an older copy, and nothing else is left in the tool folder.
TEST_F(ToolUnpackingTest, ExtractsTheProgramFromEachArchiveKind) {
  struct Case {
    const char* kind;
    const char* url;
  };
  const Case cases[] = {
      {"zip", "https://h/ffmpeg.zip"},
      {"tar.gz", "https://h/ffmpeg.tar.gz"},
      {"tar.xz", "https://h/ffmpeg.tar.xz"},
      {"tar.gz", "https://h/latest"},  // read by its leading bytes
      {"zip", "https://h/latest"},
  };
  // With random content, a lost, repeated or swapped block shows up in the comparison below.
  const QByteArray program = noiseBytes(300'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.url);
    const QString archive = downloads() + QStringLiteral("/a.") + QString::fromLatin1(c.kind);
    writeFixtureArchive(archive, QString::fromLatin1(c.kind),
                        {{QStringLiteral("ffmpeg-7.0/"), {}, FixtureEntry::Type::folder},
                         {QStringLiteral("ffmpeg-7.0/ffmpeg/"), {}, FixtureEntry::Type::folder},
                         {QStringLiteral("ffmpeg-7.0/bin/ffprobe"), "probe"},
                         {QStringLiteral("ffmpeg-7.0/bin/ffmpeg"), program}});
    // Each round starts from an old program, so success always means a replacement and not the
    // result of the round before.
    writeAll(output(), "old program");

    const Result<void> result =
        awaitValue(extractBinary(archive, output(), std::nullopt, QString::fromLatin1(c.url)));

    ASSERT_TRUE(result.isSuccess()) << failureText(result).toStdString();
    EXPECT_EQ(readAll(output()), program);
    EXPECT_EQ(modeOf(output()), 0755);
    EXPECT_EQ(entriesIn(bin()), QStringList{QStringLiteral("ffmpeg")});
  }
}

TEST_F(ToolUnpackingTest, TheGivenEntryNameWinsOverTheOutputName) {
  const QString archive = downloads() + QStringLiteral("/a.zip");
  writeFixtureArchive(archive, QStringLiteral("zip"),
                      {{QStringLiteral("ffmpeg"), "ffmpeg"}, {QStringLiteral("pkg/deno"), "deno"}});

  // The output is called `deno-x86_64`, and no entry has that name. The passed name `deno` is
  // compared with the last part of `pkg/deno`, and the file still lands under the output's name.
  const QString target = bin() + QStringLiteral("/deno-x86_64");
  ASSERT_TRUE(awaitValue(extractBinary(archive, target, QStringLiteral("deno"), QStringLiteral("a.zip"))).isSuccess());
  EXPECT_EQ(readAll(target), QByteArray("deno"));
}

// Hostile and broken archives: the call fails with its reason, the program already in place is
// untouched, and no temporary file is left beside it.
TEST_F(ToolUnpackingTest, RefusesHostileAndBrokenArchivesWithoutPlacingAnything) {
  const QByteArray noise = noiseBytes(200'000);
  struct Case {
    const char* label;
    const char* url;
    // Called inside the loop, so each archive is built just before its own case, at a path that
    // all cases share.
    std::function<void(const QString&)> make;
    const char* failure;
  };
  // Lies outside `bin`, so it cannot appear in the listing that proves the tool folder unchanged.
  const QString scratch = tempDir().filePath(QStringLiteral("scratch.tar"));
  // Returns a maker for a half-length archive. `kind` is captured by value because the parameter
  // is gone once this outer call returns; `noise` is captured by reference and lives until the
  // test ends.
  const auto truncated = [&](const char* kind) {
    return [&, kind](const QString& path) {
      writeFixtureArchive(path, QString::fromLatin1(kind), {{QStringLiteral("ffmpeg"), noise}});
      QByteArray bytes = readAll(path);
      writeAll(path, bytes.left(bytes.size() / 2));
    };
  };
  const std::vector<Case> cases = {
      {"absolute path", "a.tar.gz",
       [](const QString& p) { writeFixtureArchive(p, QStringLiteral("tar.gz"), {{QStringLiteral("/usr/bin/ffmpeg"), "x"}}); },
       "Unsafe archive entry: /usr/bin/ffmpeg"},
      {"dot-dot entry", "a.zip",
       [](const QString& p) { writeFixtureArchive(p, QStringLiteral("zip"), {{QStringLiteral("../../ffmpeg"), "x"}}); },
       "Unsafe archive entry: ../../ffmpeg"},
      {"symlink named like the program", "a.tar.gz",
       [](const QString& p) {
         // An entry with the program's name that is a link is refused with a reason, not passed
         // over as if the program were missing.
         writeFixtureArchive(p, QStringLiteral("tar.gz"),
                             {{QStringLiteral("bin/ffmpeg"), {}, FixtureEntry::Type::symlink, QStringLiteral("/bin/sh")}});
       },
       "Unsafe archive entry: bin/ffmpeg"},
      {"hard link named like the program", "a.tar.gz",
       [](const QString& p) {
         // The link's target is an earlier entry of the same archive, so it would resolve; it is
         // refused all the same.
         writeFixtureArchive(p, QStringLiteral("tar.gz"),
                             {{QStringLiteral("bin/sh"), "shell"},
                              {QStringLiteral("bin/ffmpeg"), {}, FixtureEntry::Type::hardlink, QStringLiteral("bin/sh")}});
       },
       "Unsafe archive entry: bin/ffmpeg"},
      {"2 GiB declared size", "a.tar.gz", [&](const QString& p) { writeHugeDeclaredTarGz(p, scratch); },
       "Archive entry too large: ffmpeg"},
      {"truncated tar.gz", "a.tar.gz", truncated("tar.gz"), "Could not read the archive"},
      {"truncated zip", "a.zip", truncated("zip"), "Could not read the archive"},
      {"program missing", "a.zip",
       [](const QString& p) { writeFixtureArchive(p, QStringLiteral("zip"), {{QStringLiteral("bin/ffprobe"), "x"}}); },
       "Binary not found in archive: ffmpeg"},
      {"only a folder of that name", "a.zip",
       [](const QString& p) {
         // A folder with the program's name is passed over, unlike a link, so the search goes on
         // and ends with "not found".
         writeFixtureArchive(p, QStringLiteral("zip"),
                             {{QStringLiteral("ffmpeg/"), {}, FixtureEntry::Type::folder},
                              {QStringLiteral("ffmpeg/README"), "x"}});
       },
       "Binary not found in archive: ffmpeg"},
      {"not an archive", "https://h/latest", [](const QString& p) { writeAll(p, "#!/bin/sh\necho hi\n"); },
       "Unable to detect archive format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The local name has no suffix, so the kind can come only from the URL or the leading bytes.
    const QString archive = downloads() + QStringLiteral("/download");
    QFile::remove(archive);
    c.make(archive);
    writeAll(output(), "old program");

    const Result<void> result = awaitValue(extractBinary(archive, output(), std::nullopt, QString::fromLatin1(c.url)));

    ASSERT_TRUE(result.isFailure());
    // Looks for the reason anywhere in the text, so wording around it may change without breaking
    // the case.
    EXPECT_TRUE(failureText(result).contains(QString::fromLatin1(c.failure))) << failureText(result).toStdString();
    EXPECT_EQ(readAll(output()), QByteArray("old program"));
    EXPECT_EQ(entriesIn(bin()), QStringList{QStringLiteral("ffmpeg")});
    // Places where the two path cases could have landed: the absolute name joined to the temporary
    // folder, and `../../ffmpeg` resolved from a folder inside `bin`.
    EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("usr/bin/ffmpeg"))));
    EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("ffmpeg"))));
  }
}

// Placement moves the source instead of copying it, and a backup left over from an earlier
// replacement is removed along the way.
TEST_F(ToolUnpackingTest, DirectPlacementReplacesTheProgramAndDropsAnOldBackup) {
  const QString source = downloads() + QStringLiteral("/ffmpeg.part");
  writeAll(source, "new program");
  writeAll(output(), "old program");
  writeAll(output() + QLatin1String(kReplaceBackupSuffix), "left by a crash");

  ASSERT_TRUE(awaitValue(installDirectBinaryAtomically(source, output())).isSuccess());

  EXPECT_EQ(readAll(output()), QByteArray("new program"));
  EXPECT_EQ(entriesIn(bin()), QStringList{QStringLiteral("ffmpeg")});
  EXPECT_FALSE(QFileInfo::exists(source));

  // A source that is gone fails and leaves the program in place.
  const Result<void> missing = awaitValue(installDirectBinaryAtomically(source, output()));
  // The first call used up the source, so this second call has nothing to place and has to fail.
  EXPECT_TRUE(missing.isFailure());
  EXPECT_EQ(readAll(output()), QByteArray("new program"));
}

// A build is unpacked beside older ones and the pointer names it; a refused or incomplete build
// leaves no pending folder and keeps the pointer in force.
TEST_F(ToolUnpackingTest, OneFolderBuildsAreInstalledOnlyWhenComplete) {
  const QString archive = downloads() + QStringLiteral("/yt-dlp_linux.zip");
  // A complete build has the program and, beside it, `_internal/base_library.zip`; these are also
  // what `bundleProgram` needs to accept a pointer.
  writeFixtureArchive(archive, QStringLiteral("zip"),
                      {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"},
                       {QStringLiteral("_internal"), {}, FixtureEntry::Type::folder},
                       {QStringLiteral("_internal/base_library.zip"), "PK"},
                       {QStringLiteral("_internal/libpython.so"), "lib"}});
  const Result<QString> first =
      awaitValue(installBundle(archive, bin(), BinaryType::ytDlp, {}, QStringLiteral("yt-dlp_linux")));
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  const QString program = *first.dataOrNull();
  // The returned path and the one read back through the pointer agree, so the pointer was written
  // for this build.
  EXPECT_EQ(bundleProgram(bin(), BinaryType::ytDlp), program);
  EXPECT_EQ(readAll(QFileInfo(program).dir().filePath(QStringLiteral("_internal/libpython.so"))), "lib");

  const QString broken = downloads() + QStringLiteral("/broken.zip");
  // Holds the program without its runtime folder, so unpacking works and the completeness check is
  // what refuses it.
  writeFixtureArchive(broken, QStringLiteral("zip"), {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"}});
  const QString outside = downloads() + QStringLiteral("/linked.zip");
  writeFixtureArchive(outside, QStringLiteral("zip"),
                      {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"},
                       {QStringLiteral("_internal/base_library.zip"), {}, FixtureEntry::Type::symlink,
                        QStringLiteral("../../../../etc/passwd")}});
  // A tool is regular files: a link is refused even where it points inside the build, because a
  // chain of such links can still lead out of it ("a/b" is ".", so the note's link climbs to "/").
  const QString inside = downloads() + QStringLiteral("/inside.zip");
  writeFixtureArchive(inside, QStringLiteral("zip"),
                      {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"},
                       {QStringLiteral("_internal/libpython.so"), "lib"},
                       {QStringLiteral("_internal/libpython.so.3"), {}, FixtureEntry::Type::symlink,
                        QStringLiteral("libpython.so")}});
  const QString target = tempDir().writeFile(QStringLiteral("outside-target"), "keep");
  // Builds `a`, 40 times `/b`, 40 times `/..`, then the absolute path of `target`. Read as text,
  // the steps cancel out and the path stays below `a`. Followed on disk, `a/b` is `a` itself, so
  // each `/b` goes nowhere while each `/..` climbs, up to the root and from there down to
  // `target`.
  QString climb = QStringLiteral("a");
  for (int i = 0; i < 40; ++i) climb += QStringLiteral("/b");
  for (int i = 0; i < 40; ++i) climb += QStringLiteral("/..");
  climb += target;
  const QString chain = downloads() + QStringLiteral("/chain.zip");
  writeFixtureArchive(chain, QStringLiteral("zip"),
                      {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"},
                       {QStringLiteral("_internal/base_library.zip"), "PK"},
                       {QStringLiteral("a/"), {}, FixtureEntry::Type::folder},
                       {QStringLiteral("a/b"), {}, FixtureEntry::Type::symlink, QStringLiteral(".")},
                       {QStringLiteral("yt-dlp_linux.version.json"), {}, FixtureEntry::Type::symlink, climb}});
  const QString hard = downloads() + QStringLiteral("/hard.tar.gz");
  // Apart from the hard link this build is complete, so the link is the sole reason to refuse it.
  writeFixtureArchive(hard, QStringLiteral("tar.gz"),
                      {{QStringLiteral("yt-dlp_linux"), "#!/bin/sh\n"},
                       {QStringLiteral("_internal/base_library.zip"), "PK"},
                       {QStringLiteral("_internal/copy.zip"), {}, FixtureEntry::Type::hardlink,
                        QStringLiteral("_internal/base_library.zip")}});
  struct Case {
    const char* label;
    QString archive;
    // Left empty where no check is wanted; a text returned by the validator becomes the error, and
    // `std::nullopt` would mean no complaint.
    ToolFileValidator validator;
    QString error;
  };
  const std::vector<Case> cases = {
      {"no runtime", broken, {},
       QStringLiteral("Exception: The yt-dlp archive has no yt-dlp_linux beside its runtime folder.")},
      {"link out of the build", outside, {},
       QStringLiteral("Exception: Could not unpack the archive: Unsafe archive entry: _internal/base_library.zip")},
      {"link inside the build", inside, {},
       QStringLiteral("Exception: Could not unpack the archive: Unsafe archive entry: _internal/libpython.so.3")},
      {"chain of links that each look inside", chain, {},
       QStringLiteral("Exception: Could not unpack the archive: Unsafe archive entry: a/b")},
      {"hard link", hard, {},
       QStringLiteral("Exception: Could not unpack the archive: Unsafe archive entry: _internal/copy.zip")},
      {"refused", archive,
       [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("does not start"); },
       QStringLiteral("Exception: does not start")},
  };
  // Every case runs against the build installed above, which must remain the one folder under the
  // bundles path and the one the pointer names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<QString> refused =
        awaitValue(installBundle(c.archive, bin(), BinaryType::ytDlp, c.validator, QStringLiteral("yt-dlp_linux")));
    ASSERT_TRUE(refused.isFailure());
    // The whole text is compared, so the prefixes, the wording and the name of the offending entry
    // are all fixed here. For the chain that entry is `a/b`, the first link, not the note that
    // would lead outside.
    EXPECT_EQ(refused.exceptionOrNull()->toString(), c.error);
    EXPECT_EQ(entriesIn(bundlesPath(bin(), BinaryType::ytDlp)), QStringList{QFileInfo(program).dir().dirName()});
    EXPECT_EQ(bundleProgram(bin(), BinaryType::ytDlp), program);
    // The note is written beside the installed program. The outside file must still read "keep"
    // afterwards, which shows that no link redirected the write.
    EXPECT_TRUE(writeVersionNote(program, QStringLiteral("2025.01.01")));
    EXPECT_EQ(readAll(target), "keep");
  }
}

TEST_F(ToolUnpackingTest, ZipappStartLinePointsAtTheFoundPython) {
  struct Case {
    const char* label;
    QByteArray before;
    std::optional<QString> python;
    QByteArray after;
  };
  // The body has a line feed, so a patch that changes more than the first line shows up, and a
  // 0xFF byte, which is not valid UTF-8 and would be lost if the file were handled as text.
  const QByteArray zipBody("PK\x03\x04\n\xFF", 6);
  // Only the first case changes the file. Without a line feed the start line has no known end,
  // without `#!` there is nothing to replace, and without a Python there is nothing to put in; all
  // three leave the bytes as they were.
  const std::vector<Case> cases = {
      {"patched", "#!/usr/bin/env python3\n" + zipBody, QStringLiteral("/opt/py/bin/python3.12"),
       "#!/opt/py/bin/python3.12\n" + zipBody},
      {"no line feed", "#!/usr/bin/env python3", QStringLiteral("/opt/py/bin/python3.12"), "#!/usr/bin/env python3"},
      {"no start line", zipBody, QStringLiteral("/opt/py/bin/python3.12"), zipBody},
      {"no python found", "#!/usr/bin/env python3\n" + zipBody, std::nullopt, "#!/usr/bin/env python3\n" + zipBody},
  };
  const QString program = bin() + QStringLiteral("/yt-dlp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeAll(program, c.before);
    // Sets 0755, as a freshly written file has no execute bit. The mode check below then shows
    // that rewriting the file keeps its permissions.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    QCoro::waitFor(patchZipappShebang(program, c.python));

    EXPECT_EQ(readAll(program), c.after);
    EXPECT_EQ(modeOf(program), 0755);
    // The patched content must end up under the same name with no temporary file beside it.
    EXPECT_EQ(entriesIn(bin()), QStringList{QStringLiteral("yt-dlp")});
  }
}

}  // namespace
}  // namespace app::core
