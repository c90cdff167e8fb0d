/*
 * Reads a file through a single descriptor, checking its type and size before the first byte is
 * read.
 */
#include "core/reporting/bounded_file_read.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace app::reporting {

std::optional<QByteArray> readBoundedRegularFile(const QString& path, qint64 limit) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<QByteArray> content;
  // Asks the descriptor, not the path, so the answer is about the file being read even if the path
  // has been replaced since the open.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
    QByteArray data;
    // One byte more than the size: a file that grew is seen as too long.
    data.resize(static_cast<qsizetype>(info.st_size) + 1);
    qsizetype total = 0;
    while (total < data.size()) {
      const ssize_t got = ::read(fd, data.data() + total, static_cast<size_t>(data.size() - total));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += got;
    }
    if (total <= limit) {
      // Cuts off the unused spare byte; an empty file gives an empty array, not none.
      data.resize(total);
      content = std::move(data);
    }
  }
  ::close(fd);
  return content;
}

}  // namespace app::reporting
