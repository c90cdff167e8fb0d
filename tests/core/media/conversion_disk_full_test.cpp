#include "core/media/conversion_disk_full.h"

#include "core/files/file_system_exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::core {
namespace {

TEST(ConversionDiskFullTest, TextsAreReadLineByLine) {
  struct Case {
    const char* text;
    bool full;
  };
  const std::vector<Case> cases{
      {"[mp4 @ 0x55d1] av_interleaved_write_frame(): No space left on device", true},
      {"Error writing trailer of /tmp/out.mp4: No space left on device", true},
      {"frame=  120 fps=30\n[out#0/mp4 @ 0x1] Error muxing a packet: No space left on device\nConversion failed!", true},
      {"FileSystemException: Disk full, path = '/x'", true},
      {"OSError: [Errno 28] No space left on device", true},
      {"Bad state: No space left on device", false},  // the diagnostic must lead the line
      {"ENOSPC", true},
      {"enospc: write failed", true},
      {"Write failed: not enough space on the disk.", true},
      {"The drive ran out of space. Try another.", true},
      {"the disk is full;", true},
      {"No space left to explain this", false},
      {"no space left.txt was opened", false},
      {"Connection reset by peer", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversionDiskFull::matches(QString::fromUtf8(c.text)), c.full) << c.text;
  }
}

TEST(ConversionDiskFullTest, FileSystemErrorsDecideByTheirCode) {
  EXPECT_TRUE(ConversionDiskFull::matches(FileSystemException("Write failed", "/x", OsError{"Something else", 28})));
  EXPECT_FALSE(ConversionDiskFull::matches(FileSystemException("No space left on device", "/x", OsError{"denied", 13})));
  EXPECT_TRUE(ConversionDiskFull::matches(FileSystemException("No space left on device", "/x")));
  EXPECT_TRUE(ConversionDiskFull::matches(FileSystemException("Write failed", "/x", OsError{"No space left on device", -1})));
  EXPECT_FALSE(ConversionDiskFull::matches(FileSystemException("Write failed", "/x", OsError{"Broken pipe", -1})));
  EXPECT_FALSE(ConversionDiskFull::matches(ExceptionPtr()));
}

}  // namespace
}  // namespace app::core
