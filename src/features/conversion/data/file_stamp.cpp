/*
 * Reads one regular file's identity, size and times into a FileStamp, together with the clock time
 * of the reading.
 */
#include "features/conversion/data/file_stamp.h"

#include <QtCore/QFile>

#include <sys/stat.h>
#include <time.h>

namespace app::conversion {

namespace {

qint64 fileStampNanoseconds(const timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }

}  // namespace

std::optional<FileStamp> fileStampOf(const QString& path, bool followLinks) {
  struct stat status {};
  const QByteArray name = QFile::encodeName(path);
  // The clock is read before the status, so a change landing in between is dated about readAtNs or
  // later and settled() stays false.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int failed = followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status);
  if (failed != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileStamp{qint64(status.st_dev),
                   qint64(status.st_ino),
                   qint64(status.st_size),
                   fileStampNanoseconds(status.st_mtim),
                   fileStampNanoseconds(status.st_ctim),
                   fileStampNanoseconds(now)};
}

}  // namespace app::conversion
