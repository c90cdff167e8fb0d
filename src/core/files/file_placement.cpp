/*
 * Builds bounded, cleaned file names and places files under them without replacing what is there.
 * placeFileUnderFreeName tries candidate names in turn and hands a free one to
 * moveFileWithoutReplacement, which publishes the file directly or, when that fails with EXDEV,
 * goes through placementCopyNow and a staging file. Errors travel as Result values holding a
 * FileSystemException, and the errno inside steers the control flow: EXDEV starts the copy, EEXIST
 * moves on to the next name. The look at a name is a shortcut; the publish step is what settles
 * who gets it.
 */
#include "core/files/file_placement.h"

#include "core/errors/result.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app::core {
namespace {

FileSystemException placementFsError(const QString& message, const QString& path, int error) {
  return FileSystemException(message, path, OsError::fromErrno(error));
}

// Gives 0 for a null error and for an exception of another type, so callers can compare the answer
// with EXDEV or EEXIST directly.
int placementErrno(const ExceptionPtr& error) {
  const auto* fileError = dynamic_cast<const FileSystemException*>(error.get());
  return fileError ? fileError->errorCode() : 0;
}

// 0 when something is at the path (links not followed), else the errno of the look.
int placementLookAt(const QByteArray& path, qint64* size = nullptr) {
  // lstat makes a dangling link count as something at the path, so its name is treated as taken.
  // `size` is written on success alone, and callers preset it.
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return errno;
  if (size) *size = info.st_size;
  return 0;
}

int placementLookAt(const QString& path, qint64* size = nullptr) { return placementLookAt(QFile::encodeName(path), size); }

// False also when the look itself fails, for instance for lack of permission;
// placeFileUnderFreeName therefore reads the errno instead.
bool placementEntryExists(const QString& path) { return placementLookAt(path) == 0; }

// Copies the bytes of `source` into a new file `target` (which must not exist) and, with `flush`,
// flushes them, so that the source may go once the copy is published. Kernel copies first, plain
// reads last.
Result<void> placementCopyNow(const QByteArray& sourceName, const QByteArray& targetName, bool flush = true) {
  using R = Result<void>;
  const QString source = QFile::decodeName(sourceName);
  const QString target = QFile::decodeName(targetName);
  const int in = ::open(sourceName.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return R::failure(placementFsError(QStringLiteral("Cannot open file"), source, errno));
  // The status is read from the open descriptor, so the permission bits belong to the very file
  // whose bytes are copied.
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int error = errno;
    ::close(in);
    return R::failure(placementFsError(QStringLiteral("Cannot read file"), source, error));
  }
  // O_EXCL turns an existing target into EEXIST instead of overwriting it. The mask drops setuid,
  // setgid and sticky bits, and the umask may narrow the mode further.
  const int out = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         info.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return R::failure(placementFsError(QStringLiteral("Cannot create file"), target, error));
  }
  // `error` arrives by value, so the two closes cannot overwrite the errno being reported. The
  // partly written target stays on disk; moveFileWithoutReplacement removes it for its own copies.
  auto fail = [&](const QString& message, int error) {
    ::close(in);
    ::close(out);
    return R::failure(placementFsError(message, target, error));
  };

  // The way changes in one direction, range to sendfile to plain. The calls use the descriptors'
  // own offsets (null offset arguments), so the next way carries on at the byte where the last one
  // stopped.
  enum class Way { range, sendfile, plain } way = Way::range;
  std::vector<char> buffer;
  constexpr size_t kChunk = size_t(1) << 24;
  for (;;) {
    ssize_t moved = 0;
    if (way == Way::range) {
      moved = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      // These codes mean that the kernel or the file systems do not support this call here, which
      // the next way may get round. Other errors, such as a full disk, are real and end the copy
      // below.
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        way = Way::sendfile;
        continue;
      }
    } else if (way == Way::sendfile) {
      moved = ::sendfile(out, in, nullptr, kChunk);
      if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
        way = Way::plain;
        continue;
      }
    } else {
      // The 1 MiB buffer is allocated on the first plain read, so copies done by the kernel never
      // pay for it.
      if (buffer.empty()) buffer.resize(size_t(1) << 20);
      moved = ::read(in, buffer.data(), buffer.size());
      if (moved > 0) {
        ssize_t written = 0;
        // write may take fewer bytes than offered, so the rest is offered again: with 1000 read
        // and 600 written, the next step starts at byte 600 with 400 left.
        while (written < moved) {
          const ssize_t step = ::write(out, buffer.data() + written, size_t(moved - written));
          if (step < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("Cannot write file"), errno);
          }
          written += step;
        }
      }
    }
    // Zero means the end of the source in all three ways.
    if (moved == 0) break;
    if (moved < 0) {
      if (errno == EINTR) continue;
      return fail(QStringLiteral("Cannot copy file"), errno);
    }
  }
  // The flush comes before the close and before the success is reported, because a caller may
  // delete the source on the strength of it.
  if (flush && ::fsync(out) != 0) return fail(QStringLiteral("Cannot flush file"), errno);
  ::close(in);
  // Closing can report a late write error, so its answer counts. `fail` is not used here, since it
  // would close both descriptors a second time.
  if (::close(out) != 0) return R::failure(placementFsError(QStringLiteral("Cannot close file"), target, errno));
  // The two presets differ, so if both looks fail the sizes still compare unequal and the copy is
  // not taken as complete.
  qint64 sourceSize = -1;
  qint64 copiedSize = -2;
  placementLookAt(sourceName, &sourceSize);
  placementLookAt(targetName, &copiedSize);
  if (copiedSize != sourceSize) return R::failure(FileSystemException(QLatin1String(kIncompleteCopyMessage), target));
  return R::success();
}

Result<void> placementCopyNow(const QString& source, const QString& target, bool flush = true) {
  return placementCopyNow(QFile::encodeName(source), QFile::encodeName(target), flush);
}

}  // namespace

// Adds up the encoded width of each code point and stops before the first that would pass the
// limit. "aé😀" has widths 1, 2 and 4: a limit of 6 gives "aé", a limit of 7 the whole text. A
// surrogate without its partner counts as 3 bytes.
QString truncateToUtf8Bytes(const QString& text, int limit) {
  int bytes = 0;
  qsizetype index = 0;
  while (index < text.size()) {
    char32_t codePoint = text.at(index).unicode();
    qsizetype units = 1;
    if (QChar::isHighSurrogate(codePoint) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
      units = 2;
    }
    const int width = codePoint <= 0x7F ? 1 : codePoint <= 0x7FF ? 2 : codePoint <= 0xFFFF ? 3 : 4;
    if (bytes + width > limit) break;
    bytes += width;
    index += units;
  }
  return text.left(index);
}

QString replaceUnsafeNameCharacters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (u == 0) continue;
    switch (u) {
      case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        out += QLatin1Char('_');
        continue;
      default:
        break;
    }
    // A surrogate pair is classified as one code point; its halves alone would both fall under the
    // surrogate category and hide a format character beyond the BMP.
    const bool pair = QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t point = pair ? QChar::surrogateToUcs4(u, text[i + 1].unicode()) : char32_t(u);
    switch (QChar::category(point)) {
      case QChar::Other_Control:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        // Controls (C0, DEL, C1) and line breaks separate words: a space.
        out += QLatin1Char(' ');
        break;
      case QChar::Other_Format:
        break;
      default:
        out += text[i];
        if (pair) out += text[i + 1];
    }
    // Steps over the low half even when the pair was dropped, or it would be left behind as a lone
    // surrogate.
    if (pair) ++i;
  }
  return out;
}

QString guardLeadingDashOrDot(const QString& name) {
  if (name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('.'))) return QLatin1Char('_') + name;
  return name;
}

// Counter and extension are measured first and the stem gets what remains. With ".mp4" and counter
// 2 the tail " (2).mp4" takes 8 bytes, so the stem may fill the limit less 8.
QString fileNameWithCounter(const QString& stem, const QString& extension, int counter) {
  const QString suffix = counter > 0 ? QStringLiteral(" (%1)").arg(counter) : QString();
  const qsizetype room = FileUtils::kFileNameByteLimit - (suffix + extension).toUtf8().size();
  return truncateToUtf8Bytes(stem, int(room)).trimmed() + suffix + extension;
}

Result<void> copyFileNow(const QString& source, const QString& target) { return placementCopyNow(source, target); }

Result<void> copyFileUnflushedNow(const QString& source, const QString& target) {
  return placementCopyNow(source, target, false);
}

Result<void> copyFileNow(const QByteArray& source, const QByteArray& target) { return placementCopyNow(source, target); }

Result<void> copyFileUnflushedNow(const QByteArray& source, const QByteArray& target) {
  return placementCopyNow(source, target, false);
}

// The arguments are taken by value because the coroutine may still need them after the caller's
// expressions are gone.
QCoro::Task<Result<void>> moveFileWithoutReplacement(QString source, QString target, FileMoveOptions options) {
  const PublishStep publish = options.publish ? options.publish : PublishStep(&publishFileWithoutReplacement);
  Result<void> published = co_await publish(source, target);
  // EXDEV alone leads to the copy. A taken target or any other failure goes back to the caller
  // with the source untouched.
  if (published.isSuccess() || placementErrno(published.exceptionOrNull()) != EXDEV) co_return published;

  // Another volume: copy beside the target under a hidden name, then publish that copy.
  const QString folder = QFileInfo(target).absolutePath();
  // Staging in the target's own folder lets the second publish work within one volume.
  const QString staging = options.stagingName.isEmpty() ? transferStagingPath(folder, options.stagingPrefix)
                                                        : QDir(folder).filePath(options.stagingName);
  // The blocking copy runs on a worker thread, and the lambda holds its own copies of the paths.
  QFuture<Result<void>> copying = QtConcurrent::run([source, staging] { return placementCopyNow(source, staging); });
  Result<void> copied = co_await copying;
  if (copied.isSuccess()) copied = co_await publish(staging, target);
  // Covers a failed copy and a failed second publish alike, such as a target name taken during a
  // long copy. The source has not been touched yet.
  if (copied.isFailure()) {
    if (placementEntryExists(staging)) QFile::remove(staging);
    co_return copied;
  }
  // The file is already complete under its new name, so a source that cannot be removed is logged
  // and the move still succeeds. A source that has vanished meanwhile is no reason to warn.
  if (!QFile::remove(source) && placementEntryExists(source)) {
    appLogger.warning(QStringLiteral("Moved file copied, but its old copy stays: ") + source);
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<FreeNamePlacement>> placeFileUnderFreeName(FreeNameRequest request) {
  using R = Result<FreeNamePlacement>;
  // Cleaned like the candidate paths below, since the two are compared as text.
  const QString ownPath = QDir::cleanPath(request.source);
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    FreeNamePlacement placement;
    // With firstCounter 1, attempt 0 takes firstName, attempt 1 gives " (1)" and, at the default
    // 1000 attempts, the last one gives " (999)".
    placement.name = attempt == 0 ? request.firstName
                                  : fileNameWithCounter(request.stem, request.extension,
                                                        request.firstCounter + attempt - 1);
    placement.path = QDir::cleanPath(QDir(request.folder).filePath(placement.name));
    // Must come before the look: the source occupies its own name, which would otherwise pass for
    // taken and lead to a needless rename.
    if (placement.path == ownPath) co_return R::success(placement);
    if (request.isClaimed && request.isClaimed(placement.path)) continue;
    const int look = placementLookAt(placement.path);
    if (look == 0) continue;
    // ENOENT and ENOTDIR say that no entry exists at the path. Other answers leave that open, and
    // trying more names in the same folder would not settle it.
    if (look != ENOENT && look != ENOTDIR) {
      co_return R::failure(placementFsError(QStringLiteral("Cannot look at file"), placement.path, look));
    }
    if (!request.placeFile) co_return R::success(placement);
    // Runs again with a new path when the placing loses its name, so the latest call holds the
    // path in effect.
    if (request.beforePlacing) request.beforePlacing(placement.path);
    const Result<void> moved = co_await moveFileWithoutReplacement(request.source, placement.path, request.move);
    if (moved.isSuccess()) {
      placement.moved = true;
      co_return R::success(placement);
    }
    // Another writer took the name after the look: the next name.
    if (placementErrno(moved.exceptionOrNull()) == EEXIST || placementEntryExists(placement.path)) continue;
    co_return R::failure(moved.exceptionOrNull());
  }
  // Reached when every attempt was passed over, and at once when `attempts` is 0 or less.
  co_return R::failure(FileSystemException(QLatin1String(kNoFreeNameMessage), request.folder));
}

}  // namespace app::core
