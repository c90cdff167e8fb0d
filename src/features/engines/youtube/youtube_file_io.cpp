/*
 * Wraps the POSIX calls behind the recovery files so that callers see whole reads, whole writes
 * and one clear result. The read and write loops at the top absorb interrupted and partial calls,
 * and the functions for whole files are built on them. New content is flushed before it counts as
 * written, and a replacement is renamed into place only after that flush.
 */
#include "features/engines/youtube/youtube_file_io.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::engines::youtube_files {

namespace {

constexpr std::size_t kChunkBytes = 1'048'576;

}  // namespace

std::filesystem::path toPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

ssize_t readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count < 0 && errno == EINTR) continue;
    return count;
  }
}

// A single read may return less than asked, so it repeats until the buffer is full or the end
// comes. On an error the bytes read so far are given up and errno still holds the cause.
ssize_t readUpTo(int fd, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t count = readSome(fd, buffer + total, size - total);
    if (count < 0) return -1;
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(total);
}

int writeAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = ::write(fd, data + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    // Without this a write that keeps returning 0 would loop forever.
    if (count == 0) return EIO;
    written += static_cast<std::size_t>(count);
  }
  return 0;
}

int copyAll(int in, int out) {
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const ssize_t count = readSome(in, buffer.data(), buffer.size());
    if (count < 0) return errno;
    if (count == 0) return 0;
    if (const int code = writeAll(out, buffer.data(), static_cast<std::size_t>(count)); code != 0) return code;
  }
}

std::optional<QByteArray> readRegularFile(const char* path, qint64 maxBytes) {
  // O_NOFOLLOW refuses a link as the last part of the path. Type and size are then taken from the
  // open descriptor, so they describe the very file that is read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<QByteArray> result;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 && info.st_size <= maxBytes) {
    // One byte more than allowed shows a file that grew since its size was taken.
    QByteArray bytes(static_cast<qsizetype>(maxBytes) + 1, Qt::Uninitialized);
    const ssize_t total = readUpTo(fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
    // With a limit of 100 the buffer holds 101 bytes; a total of 101 means the file is too large
    // by now, and nothing is returned.
    if (total >= 1 && total <= maxBytes) {
      bytes.truncate(static_cast<qsizetype>(total));
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
}

bool createFlushed(const char* path, QByteArrayView bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.data(), static_cast<std::size_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
  // A failed close can be the first report of a lost write, so it counts as a failure too.
  if (::close(fd) != 0) ok = false;
  // A half-written file must not block the next try.
  if (!ok) ::unlink(path);
  return ok;
}

bool replaceAtomically(const QString& path, QByteArrayView bytes) {
  const QByteArray target = QFile::encodeName(path);
  // The temporary file is made in the target's own folder because rename() cannot cross file
  // systems.
  QByteArray temporary = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.data(), static_cast<std::size_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.constData(), target.constData()) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary.constData());
    return false;
  }
  // The rename has already taken effect here, so the result stays true whatever this flush does.
  syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()).constData());
  return true;
}

void syncDirectory(const char* directory) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace app::engines::youtube_files
