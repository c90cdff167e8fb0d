#pragma once

// What a file's status tells of its contents: a write or a replacement changes one of the device,
// inode, size, modification and status change times, and the status change time cannot be set
// back by an unprivileged program (a chmod or rename moves it too). Kept beside an answer read
// from the file (a digest, a probe, a checked tree) to know when to read it anew.
// Plain C++ and POSIX, no Qt: the host's installer mode uses it without the application library.

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace app::core {

struct FileStatusStamp {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  // The kind and permission bits.
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  // The wall clock when the status was read; not part of the comparison.
  std::int64_t readAtNs = 0;

  bool sameFileAs(const FileStatusStamp& other) const {
    return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
  // File times move in clock ticks of a few milliseconds, so a write in the tick the status was
  // read in would leave the stamp unchanged: only a stamp whose last change was 100 ms old when it
  // was read vouches for what was read after it.
  bool settled() const { return readAtNs - changedNs >= 100'000'000; }
};

// The stamp of a status already read (any kind of entry), taken at `readAtNs`.
FileStatusStamp statusStampOf(const struct stat& status, std::int64_t readAtNs);

// The stamp of the regular file at `path` (a final link followed only when `followLinks`); none
// for anything else or a failure.
std::optional<FileStatusStamp> fileStatusStampOf(const std::string& path, bool followLinks);

}  // namespace app::core
