/*
 * Unpacks downloaded archives with libarchive and puts the result in place by rename, so a reader
 * doesn't meet a half-written program. One path takes a single entry out of an archive, the other
 * unpacks a whole tree for a one-folder build. The functions ending in Now block; the coroutines
 * run them on Qt's thread pool and await the future. installBundle fixes the order unpack, check,
 * validate, rename, write pointer, and the pointer comes last because it is what makes a build the
 * active one. Expected failures travel as Result values.
 */
#include "core/tools/tool_unpacking.h"

#include "core/files/archive_calls.h"
#include "core/files/file_system_exception.h"
#include "core/files/fs_ops.h"
#include "core/logging/app_logger.h"
#include "core/tools/tool_layout.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {

namespace {

// Freeing the reader also closes the archive file, so the early returns below need no clean-up for
// it.
struct UnpackArchiveCloser {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using UnpackArchiveReader = std::unique_ptr<struct archive, UnpackArchiveCloser>;

Result<void> unpackPlainFailure(const QString& message) {
  return Result<void>::failure(PlainException(message));
}

Result<void> unpackOsFailure(const QString& message, const QString& path, int errorCode) {
  return Result<void>::failure(FileSystemException(message, path, OsError::fromErrno(errorCode)));
}

QString unpackArchiveErrorText(struct archive* reader) {
  const char* text = archive_error_string(reader);
  // libarchive gives null when it has recorded no error text.
  return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

QString unpackBaseName(const QString& entryName) {
  // Without a separator both searches give -1, so the cut starts at 0 and the whole name is kept.
  const qsizetype cut = std::max(entryName.lastIndexOf(QLatin1Char('/')), entryName.lastIndexOf(QLatin1Char('\\')));
  return entryName.mid(cut + 1);
}

// Equal base names are enough: with "bin/tool" wanted, "other/tool" matches as well. The order of
// entries in the archive therefore decides between several candidates.
bool unpackEntryMatches(const QString& entryName, const QString& wanted) {
  return entryName == wanted || entryName.endsWith(QLatin1Char('/') + wanted) ||
         entryName.endsWith(QLatin1Char('\\') + wanted) || unpackBaseName(entryName) == unpackBaseName(wanted);
}

// Absolute (also in DOS form) or climbing out with "..": never written, whatever the name matched.
bool unpackEntryPathUnsafe(const QString& entryName) {
  if (entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\'))) return true;
  // Refuses drive forms such as "C:tool", and with them any name whose second character is a
  // colon.
  if (entryName.size() >= 2 && entryName.at(1) == QLatin1Char(':')) return true;
  const QStringList parts = QString(entryName).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  // Whole path parts are compared, so "a/../b" is refused while "a..b" passes.
  return parts.contains(QStringLiteral(".."));
}

// The staging file lies in the output's own folder because rename can't cross file systems. For
// "tool" the name looks like ".tool.unpack-1a2b", with a random hexadecimal ending.
QString unpackStagingPath(const QString& outputPath) {
  const QFileInfo output(outputPath);
  return output.absoluteDir().filePath(QLatin1Char('.') + output.fileName() + QStringLiteral(".unpack-") +
                                       QString::number(QRandomGenerator::global()->generate(), 16));
}

// Writes all of `size` bytes at the file's current offset; false with errno set when a write fails.
bool unpackWriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 are written, the loop goes on with the
    // remaining 6. An interrupted write is simply repeated.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Copies the current entry's data into a new file at `stagingPath`, made 0755 and flushed. The
// caller removes the file when this fails.
Result<void> unpackEntryInto(struct archive* reader, const QString& entryName, const QString& stagingPath) {
  const QByteArray encoded = QFile::encodeName(stagingPath);
  // O_EXCL and O_NOFOLLOW make an existing file or link at this name an error instead of writing
  // through it. O_CLOEXEC keeps the descriptor out of programs started meanwhile. The file stays
  // private to its owner until its content is complete.
  const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return unpackOsFailure(QStringLiteral("Cannot create file"), stagingPath, errno);
  // The failure passed in is built before close runs, so close can't change the errno it reports.
  const auto closeWith = [fd](Result<void> result) {
    ::close(fd);
    return result;
  };

  // End of the data so far, holes included. A block that starts before it is refused, as is one
  // that reaches past the size limit. The limit is checked by subtraction because offset plus size
  // could overflow: with a limit of 100 and offset 90, a size of 11 fails against the 10 left.
  qint64 written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // Codes below ARCHIVE_WARN are failures; a mere warning lets the copy continue.
    if (status < ARCHIVE_WARN)
      return closeWith(unpackPlainFailure(QStringLiteral("Could not read the archive: ") + unpackArchiveErrorText(reader)));
    // A sparse entry jumps ahead; the hole counts towards the size like written bytes.
    if (offset < written || offset > kToolEntrySizeLimit || qint64(size) > kToolEntrySizeLimit - offset)
      return closeWith(unpackPlainFailure(QStringLiteral("Archive entry too large: ") + entryName));
    // Seeking over the gap leaves a hole that reads as zeros, so the zeros need not be written.
    if (offset > written && ::lseek(fd, offset, SEEK_SET) < 0)
      return closeWith(unpackOsFailure(QStringLiteral("Cannot write file"), stagingPath, errno));
    if (!unpackWriteAll(fd, static_cast<const char*>(block), size))
      return closeWith(unpackOsFailure(QStringLiteral("Cannot write file"), stagingPath, errno));
    written = offset + qint64(size);
  }
  // A hole at the very end has only moved the offset, so ftruncate gives the file its full length.
  // fchmod sets the exact mode, which the umask could have reduced in open. fsync puts the content
  // on disk before the caller renames the file.
  if (::ftruncate(fd, written) != 0 || ::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
    return closeWith(unpackOsFailure(QStringLiteral("Cannot write file"), stagingPath, errno));
  // close can report a late write error, so its result counts. The descriptor isn't closed a
  // second time on this path.
  if (::close(fd) != 0) return unpackOsFailure(QStringLiteral("Cannot write file"), stagingPath, errno);
  return Result<void>::success();
}

// The first matching regular file decides the result, whether it unpacks or fails; later matches
// aren't tried. The old output stays untouched until the rename.
Result<void> unpackChosenEntry(struct archive* reader, const QString& wanted, const QString& outputPath) {
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      return unpackPlainFailure(QStringLiteral("Could not read the archive: ") + unpackArchiveErrorText(reader));
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name can't be converted; the raw bytes are then the
    // fallback.
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    const QString entryName = raw ? QString::fromUtf8(raw) : QString();
    if (entryName.isEmpty() || !unpackEntryMatches(entryName, wanted)) continue;

    // A hard link can carry the type of a regular file, so the type alone would not reveal it.
    const bool hardLink = archive_entry_hardlink(entry) != nullptr;
    const mode_t type = archive_entry_filetype(entry);
    // A folder with the tool's name is passed over, as the program may still follow. A matching
    // link, in contrast, ends the search with a failure below.
    if (!hardLink && type == AE_IFDIR) continue;
    if (hardLink || type == AE_IFLNK || unpackEntryPathUnsafe(entryName))
      return unpackPlainFailure(QStringLiteral("Unsafe archive entry: ") + entryName);
    if (type != AE_IFREG) continue;
    // Checks only the declared size, which an archive may omit or state wrongly; unpackEntryInto
    // counts the real bytes.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kToolEntrySizeLimit)
      return unpackPlainFailure(QStringLiteral("Archive entry too large: ") + entryName);

    const QString staging = unpackStagingPath(outputPath);
    Result<void> unpacked = unpackEntryInto(reader, entryName, staging);
    if (unpacked.isSuccess()) {
      // This rename answers 0 or an errno value, which goes into the failure as it is.
      const int renamed = FsOps::system().rename(QFile::encodeName(staging), QFile::encodeName(outputPath));
      if (renamed != 0) unpacked = unpackOsFailure(QStringLiteral("Cannot place file"), outputPath, renamed);
    }
    // Covers both a failed copy and a failed rename, so no staging file is left beside the
    // program.
    if (unpacked.isFailure()) FsOps::system().unlink(QFile::encodeName(staging));
    return unpacked;
  }
  return unpackPlainFailure(QStringLiteral("Binary not found in archive: ") + wanted);
}

struct UnpackDiskCloser {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
using UnpackDiskWriter = std::unique_ptr<struct archive, UnpackDiskCloser>;

// Every entry placed below `root` is a plain file or folder whose resolved path stays below it;
// the first one that is not, when there is one.
std::optional<QString> unpackStrayEntry(const QString& root) {
  // The closing slash keeps a sibling folder whose name merely starts like the root from passing
  // as inside it.
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
  QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString path = walk.next();
    struct stat status {};
    // lstat looks at the entry itself, so a link shows up as a link. An entry that can't be
    // examined counts as stray.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return path;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return path;
    if (!QFileInfo(path).canonicalFilePath().startsWith(canonicalRoot)) return path;
  }
  return std::nullopt;
}

QString unpackFailureText(const ExceptionPtr& error) {
  // A plain message is shown without the extra text toString may add; a missing exception gives
  // "unknown error".
  if (const auto* plain = dynamic_cast<const PlainException*>(error.get())) return plain->message();
  return error ? error->toString() : QStringLiteral("unknown error");
}

Result<QString> unpackRejected(const QString& message) { return Result<QString>::failure(PlainException(message)); }

}  // namespace

// The tar suffixes are tested before the looser zip marks, so "/zip/tool.tar.gz" gives ".tar.gz".
// Case doesn't matter, and an unrecognised URL gives an empty text.
QString getArchiveExtension(const QString& url) {
  const QString lower = url.toLower();
  if (lower.endsWith(QStringLiteral(".tar.xz"))) return QStringLiteral(".tar.xz");
  if (lower.endsWith(QStringLiteral(".tar.gz"))) return QStringLiteral(".tar.gz");
  if (lower.endsWith(QStringLiteral(".tgz"))) return QStringLiteral(".tgz");
  if (lower.endsWith(QStringLiteral(".zip")) || lower.contains(QStringLiteral("/zip")) ||
      lower.contains(QStringLiteral("zip=")))
    return QStringLiteral(".zip");
  return {};
}

// Here the zip marks are tested first: "/download/zip" counts as a zip archive although it has no
// suffix. Nothing is returned when the URL doesn't tell, and extractBinaryNow then looks at the
// bytes.
std::optional<ToolArchiveKind> toolArchiveKindOfUrl(const QString& url) {
  const QString lower = url.toLower();
  if (lower.endsWith(QStringLiteral(".zip")) || lower.contains(QStringLiteral("/zip")) ||
      lower.contains(QStringLiteral("zip=")))
    return ToolArchiveKind::zip;
  if (lower.endsWith(QStringLiteral(".tar.xz"))) return ToolArchiveKind::tarXz;
  if (lower.endsWith(QStringLiteral(".tar.gz")) || lower.endsWith(QStringLiteral(".tgz"))) return ToolArchiveKind::tarGz;
  return std::nullopt;
}

std::optional<ToolArchiveKind> toolArchiveKindOfBytes(const QByteArray& leading) {
  if (leading.startsWith(QByteArrayLiteral("PK"))) return ToolArchiveKind::zip;
  // The length is given because the mark ends in a zero byte, which would otherwise end the
  // literal one byte early.
  if (leading.startsWith(QByteArray("\xFD\x37\x7A\x58\x5A\x00", 6))) return ToolArchiveKind::tarXz;
  if (leading.startsWith(QByteArray("\x1F\x8B", 2))) return ToolArchiveKind::tarGz;
  return std::nullopt;
}

// The URL has the first say about the kind, and the file's bytes are read only when it says
// nothing. A URL that names the wrong kind therefore leads to a failure, not to a second guess.
Result<void> extractBinaryNow(const QString& archivePath, const QString& outputPath,
                              const std::optional<QString>& name, const QString& url) {
  std::optional<ToolArchiveKind> kind = toolArchiveKindOfUrl(url);
  if (!kind) {
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
      return Result<void>::failure(FileSystemException(QStringLiteral("Cannot open file"), archivePath));
    // Six bytes are enough for the longest mark compared.
    kind = toolArchiveKindOfBytes(file.read(6));
  }
  if (!kind) return unpackPlainFailure(QStringLiteral("Unable to detect archive format"));

  UnpackArchiveReader reader(archive_read_new());
  if (!reader) return unpackPlainFailure(QStringLiteral("Could not read the archive: out of memory"));
  // Only the one kind chosen is read, so a file that is something else fails instead of being
  // guessed at.
  switch (*kind) {
    case ToolArchiveKind::zip:
      archive_read_support_format_zip(reader.get());
      break;
    case ToolArchiveKind::tarXz:
      archive_read_support_filter_xz(reader.get());
      archive_read_support_format_tar(reader.get());
      break;
    case ToolArchiveKind::tarGz:
      archive_read_support_filter_gzip(reader.get());
      archive_read_support_format_tar(reader.get());
      break;
  }
  // Formats and filters have to be enabled before the archive is opened. It is read in blocks of
  // 64 KiB.
  if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
    return unpackPlainFailure(QStringLiteral("Could not read the archive: ") + unpackArchiveErrorText(reader.get()));

  // Without a given name the output's own file name is searched for: "/t/tool" looks for "tool".
  const QString wanted = name.value_or(QFileInfo(outputPath).fileName());
  return unpackChosenEntry(reader.get(), wanted, outputPath);
}

// Stops at the first entry it refuses and leaves what was already unpacked in `destination`; the
// caller has to delete the folder after a failure. Unlike extractBinaryNow it enables all the
// supported kinds and lets libarchive recognise the one at hand.
Result<void> extractTreeNow(const QString& archivePath, const QString& destination) {
  UnpackArchiveReader reader(archive_read_new());
  UnpackDiskWriter writer(archive_write_disk_new());
  if (!reader || !writer) return unpackPlainFailure(QStringLiteral("Could not read the archive: out of memory"));
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  // Entry names are checked here and then made absolute below `destination`, so the library's
  // own absolute-path refusal would refuse every entry; its link and ".." checks still apply.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
    return unpackPlainFailure(unpackArchiveErrorText(reader.get()));

  const QString root = QDir(destination).absolutePath() + QLatin1Char('/');
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return unpackPlainFailure(unpackArchiveErrorText(reader.get()));
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    const QString entryName = raw ? QString::fromUtf8(raw) : QString();
    if (entryName.isEmpty()) continue;
    // Must come before the root is put in front, since afterwards every name would look absolute.
    if (unpackEntryPathUnsafe(entryName)) return unpackPlainFailure(QStringLiteral("Unsafe archive entry: ") + entryName);

    const mode_t type = archive_entry_filetype(entry);
    // A tool is plain files. Links are refused even where each points inside the folder: a chain
    // of them can still resolve outside, and a later write through one would land there.
    if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
      return unpackPlainFailure(QStringLiteral("Unsafe archive entry: ") + entryName);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      continue;  // devices and pipes have no place in a program folder
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kToolEntrySizeLimit)
      return unpackPlainFailure(QStringLiteral("Archive entry too large: ") + entryName);

    // The absolute name makes the result independent of the process's working folder, which other
    // threads share.
    archive_entry_set_pathname(entry, QFile::encodeName(root + entryName).constData());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return unpackPlainFailure(unpackArchiveErrorText(writer.get()));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) return unpackPlainFailure(unpackArchiveErrorText(reader.get()));
        // Measured on the blocks that really arrive, whatever size the entry declared.
        if (offset > kToolEntrySizeLimit || qint64(size) > kToolEntrySizeLimit - offset)
          return unpackPlainFailure(QStringLiteral("Archive entry too large: ") + entryName);
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return unpackPlainFailure(unpackArchiveErrorText(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return unpackPlainFailure(unpackArchiveErrorText(writer.get()));
  }
  // Closing applies the folder modes and times that libarchive held back, and it can fail too. The
  // walk over the finished tree therefore comes after it.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return unpackPlainFailure(unpackArchiveErrorText(writer.get()));
  // A second check on what is really on disk, independent of the names and types the archive
  // stated.
  if (const std::optional<QString> stray = unpackStrayEntry(destination)) {
    return unpackPlainFailure(QStringLiteral("Unsafe archive entry: ") + QDir(root).relativeFilePath(*stray));
  }
  return Result<void>::success();
}

// Gives the path of the program in its new build folder. The validator may be empty; when set, it
// returns nothing to accept the program or a text that becomes the failure message. Arguments are
// taken by value because the coroutine still uses them after it has been suspended.
QCoro::Task<Result<QString>> installBundle(QString archivePath, QString folder, BinaryType type,
                                           ToolFileValidator validator, QString programName) {
  const QString bundles = bundlesPath(folder, type);
  if (!QDir().mkpath(bundles))
    co_return Result<QString>::failure(FileSystemException(QStringLiteral("Cannot create directory"), bundles));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Microseconds since the epoch: 1700000000 s gives the folder name "1700000000000000".
  const QString stamp = QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  const QString pending = QDir(bundles).filePath(stamp + QStringLiteral(".pending"));
  // mkdir fails when the folder exists, so two installs with the same stamp can't unpack into each
  // other.
  if (!QDir().mkdir(pending))
    co_return Result<QString>::failure(FileSystemException(QStringLiteral("Cannot create directory"), pending));
  // Has to run on every failure until the folder has its final name; after that the clean-up
  // concerns finalFolder.
  const auto dropPending = [pending] { QDir(pending).removeRecursively(); };

  // The lambda owns copies of both paths, as it runs on another thread.
  QFuture<Result<void>> unpacking =
      QtConcurrent::run([archivePath, pending]() { return extractTreeNow(archivePath, pending); });
  const Result<void> unpacked = co_await unpacking;
  if (unpacked.isFailure()) {
    dropPending();
    co_return unpackRejected(QStringLiteral("Could not unpack the archive: ") +
                             unpackFailureText(unpacked.exceptionOrNull()).trimmed());
  }
  const QString pendingProgram = QDir(pending).filePath(programName);
  // isFile() follows links, so a link to a file needs its own test.
  if (!QFileInfo(pendingProgram).isFile() || QFileInfo(pendingProgram).isSymLink() ||
      !bundleRuntimeIntact(pendingProgram)) {
    dropPending();
    co_return unpackRejected(QStringLiteral("The ") + binaryDisplayName(type) + QStringLiteral(" archive has no ") +
                             programName + QStringLiteral(" beside its runtime folder."));
  }
  if (validator) {
    // The program is tried inside the pending folder, so a rejected build doesn't get a final name
    // or a pointer.
    const std::optional<QString> verdict = co_await validator(pendingProgram);
    if (verdict) {
      dropPending();
      co_return unpackRejected(*verdict);
    }
  }

  const QString finalFolder = QDir(bundles).filePath(stamp);
  // Both names lie in the same folder, so the finished build appears under its final name in one
  // step.
  const int moved = FsOps::system().rename(QFile::encodeName(pending), QFile::encodeName(finalFolder));
  if (moved != 0) {
    dropPending();
    co_return Result<QString>::failure(
        FileSystemException(QStringLiteral("Cannot place folder"), finalFolder, OsError::fromErrno(moved)));
  }

  // These two keys are what bundleProgram reads back, so the names must change on both sides
  // together. The folder is stored without its path, and bundleProgram refuses names outside
  // letters, digits, dot, underscore and hyphen.
  nlohmann::ordered_json pointerJson;
  pointerJson["folder"] = stamp.toStdString();
  pointerJson["executable"] = programName.toStdString();
  const QByteArray pointerText = QByteArray::fromStdString(pointerJson.dump());
  const QString pointer = bundlePointerPath(folder, type);
  const QString pointerTemp = pointer + QStringLiteral(".tmp");
  QFile temp(pointerTemp);
  // flush hands Qt's buffer to the system first; fsync alone would miss bytes still held in the
  // QFile. A short write counts as a failure too.
  const bool written = temp.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       temp.write(pointerText) == pointerText.size() && temp.flush() && ::fsync(temp.handle()) == 0;
  temp.close();
  // EIO stands for whichever step of the writing failed. The old pointer is replaced only by a
  // completely written one.
  const int placed = written ? FsOps::system().rename(QFile::encodeName(pointerTemp), QFile::encodeName(pointer)) : EIO;
  if (placed != 0) {
    QFile::remove(pointerTemp);
    // The old pointer is still in place, so the new build would be unused and is deleted; the
    // build active before stays active.
    QDir(finalFolder).removeRecursively();
    co_return Result<QString>::failure(
        FileSystemException(QStringLiteral("Cannot write file"), pointer, OsError::fromErrno(placed)));
  }
  // Earlier builds are left alone here; dropReplacedBuilds removes them.
  co_return Result<QString>::success(QDir(finalFolder).filePath(programName));
}

QCoro::Task<Result<void>> extractBinary(QString archivePath, QString outputPath, std::optional<QString> name,
                                        QString url) {
  QFuture<Result<void>> work = QtConcurrent::run(
      [archivePath, outputPath, name, url]() { return extractBinaryNow(archivePath, outputPath, name, url); });
  co_return co_await work;
}

// Moves `source` onto the target without copying, so both have to lie on the same file system.
// When the rename fails, the source and the old program both stay where they were.
QCoro::Task<Result<void>> installDirectBinaryAtomically(QString source, QString targetPath) {
  QFuture<Result<void>> work = QtConcurrent::run([source, targetPath]() {
    FsOps& ops = FsOps::system();
    const QString backup = targetPath + QLatin1String(kReplaceBackupSuffix);
    const int dropped = ops.unlink(QFile::encodeName(backup));
    // A missing backup is the normal case, and any other error is only logged, since a leftover
    // backup doesn't prevent the replacement.
    if (dropped != 0 && dropped != ENOENT)
      appLogger.warning(QStringLiteral("⚠️ [BinaryDownloader] Could not remove ") + backup + QStringLiteral(": ") +
                        OsError::fromErrno(dropped).toString());
    // rename(2) replaces the old program in one step: a reader sees the old or the new one.
    const int renamed = ops.rename(QFile::encodeName(source), QFile::encodeName(targetPath));
    if (renamed != 0) return unpackOsFailure(QStringLiteral("Cannot place file"), targetPath, renamed);
    return Result<void>::success();
  });
  co_return co_await work;
}

// Puts the given interpreter into the first line and keeps all later bytes: "#!/usr/bin/env
// python3" becomes "#!/opt/python" for "/opt/python". Without an interpreter nothing is touched.
// The caller learns of a failure only through the log, and the program then keeps its old first
// line.
QCoro::Task<void> patchZipappShebang(QString path, std::optional<QString> interpreter) {
  if (!interpreter) co_return;
  QFuture<void> work = QtConcurrent::run([path, python = *interpreter]() {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      appLogger.warning(QStringLiteral("Failed to patch shebang: ") + file.errorString());
      return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // A file without a script line, such as a native program, is left as it is without a log
    // entry.
    if (bytes.size() < 2 || !bytes.startsWith("#!")) return;
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0) return;
    const QByteArray patched = "#!" + QFile::encodeName(python) + '\n' + bytes.mid(lineEnd + 1);

    // The new content goes to a separate file first, so an interruption can't leave a half-written
    // program at `path`.
    const QString staging = unpackStagingPath(path);
    const QByteArray encoded = QFile::encodeName(staging);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    bool ok = fd >= 0 && unpackWriteAll(fd, patched.constData(), size_t(patched.size()));
    // errno is saved at once, before the close below can overwrite it.
    int error = ok ? 0 : errno;
    if (ok && (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)) {
      ok = false;
      error = errno;
    }
    // A close error is recorded only when all went well before, so the first cause is the one
    // logged.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (ok) error = FsOps::system().rename(encoded, QFile::encodeName(path));
    if (!ok || error != 0) {
      // Deletes the staging file only if open created it; after a failed open the name may belong
      // to something else.
      if (fd >= 0) FsOps::system().unlink(encoded);
      appLogger.warning(QStringLiteral("Failed to patch shebang: ") + OsError::fromErrno(error).toString());
      return;
    }
    appLogger.info(QStringLiteral("Patched yt-dlp shebang: ") + python);
  });
  co_await work;
}

}  // namespace app::core
