#pragma once

// What a file's status tells of its contents: a write or a replacement changes one of the device,
// inode, size, modification and status change times, and the status change time cannot be set
// back. Kept beside an answer read from the file (a digest, a probe) to know when to read it anew.

#include <QtCore/QString>

#include <optional>

namespace app::conversion {

struct FileStamp {
  qint64 device = 0;
  qint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  qint64 changedNs = 0;
  // The wall clock when the status was read; not part of the comparison.
  qint64 readAtNs = 0;

  bool sameFileAs(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
           changedNs == other.changedNs;
  }
  // File times move in clock ticks of a few milliseconds, so a write in the tick the status was
  // read in would leave the stamp unchanged: only a stamp whose last change was 100 ms old when it
  // was read vouches for what was read after it.
  bool settled() const { return readAtNs - changedNs >= 100'000'000; }
};

// The status of the regular file at `path` (a final link followed only when `followLinks`); none
// for anything else or a failure.
std::optional<FileStamp> fileStampOf(const QString& path, bool followLinks);

}  // namespace app::conversion
