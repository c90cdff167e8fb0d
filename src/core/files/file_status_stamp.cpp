/*
 * Turns a file's status into a comparable stamp; fileStatusStampOf reads the clock, then the
 * status, and statusStampOf packs both.
 */
#include "core/files/file_status_stamp.h"

#include <sys/stat.h>
#include <time.h>

namespace app::core {

namespace {

// Widened before multiplying, so a narrow time_t cannot overflow: 2 s and 5 ns give 2000000005.
std::int64_t stampNanoseconds(const timespec& time) { return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

}  // namespace

FileStatusStamp statusStampOf(const struct stat& status, std::int64_t readAtNs) {
  return FileStatusStamp{std::int64_t(status.st_dev),
                   std::int64_t(status.st_ino),
                   std::uint32_t(status.st_mode),
                   std::int64_t(status.st_size),
                   stampNanoseconds(status.st_mtim),
                   stampNanoseconds(status.st_ctim),
                   readAtNs};
}

std::optional<FileStatusStamp> fileStatusStampOf(const std::string& path, bool followLinks) {
  struct stat status {};
  // The clock is read first: a change after it cannot look older than the read.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int failed = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  // With followLinks false a link is itself no regular file and yields none, even when it points
  // to one.
  if (failed != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return statusStampOf(status, stampNanoseconds(now));
}

}  // namespace app::core
