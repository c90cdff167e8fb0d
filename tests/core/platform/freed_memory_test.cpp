#include "core/platform/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define FREED_MEMORY_TEST_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FREED_MEMORY_TEST_OWN_ALLOCATOR 1
#endif

#if !defined(FREED_MEMORY_TEST_OWN_ALLOCATOR) && defined(__GLIBC__)
long long freedMemoryTestResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// A block written end to end on a thread of its own, then freed there, as a decoder thread does
// with a frame.
void freedMemoryTestTouchAndFree(std::size_t bytes) {
  std::thread([bytes] {
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, bytes);
    std::free(block);
  }).join();
}
#endif

// A player's decoder frees a frame of a few MiB on its own thread after a bigger one went before
// it (a first frame, a picture): what it freed must not stay resident once the thread is done.
TEST(FreedMemoryTest, BigBlocksFreedOnWorkerThreadsLeaveNothingResident) {
#if defined(FREED_MEMORY_TEST_OWN_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the build's allocator is not the C library's";
#else
  app::core::keepBigBlocksMapped();
  constexpr std::size_t kMiB = 1 << 20;
  // The bigger block first: the allocator would take its size as its new limit.
  freedMemoryTestTouchAndFree(24 * kMiB);
  const long long before = freedMemoryTestResidentBytes();
  for (int frame = 0; frame < 4; ++frame) freedMemoryTestTouchAndFree(6 * kMiB + frame * 4096);
  EXPECT_LT(freedMemoryTestResidentBytes() - before, static_cast<long long>(2 * kMiB));
#endif
}

// A block below the limit for blocks of their own (a long read's rows, a parse's buffer), written
// and freed on a worker thread, joins the free top of that thread's heap, which stays resident below
// the trim threshold and out of malloc_trim's reach: giving the freed memory back from that thread
// must return it too.
TEST(FreedMemoryTest, ABlockFreedOnAWorkerThreadGoesBackFromItsHeapTop) {
#if defined(FREED_MEMORY_TEST_OWN_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the build's allocator is not the C library's";
#else
  app::core::keepBigBlocksMapped();
  constexpr std::size_t kMiB = 1 << 20;
  long long held = 0;
  long long left = 0;
  std::thread([&] {
    void* block = std::malloc(3 * kMiB);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 3 * kMiB);
    std::free(block);
    held = freedMemoryTestResidentBytes();
    app::core::returnFreedMemory();
    left = freedMemoryTestResidentBytes();
  }).join();
  EXPECT_GT(held - left, static_cast<long long>(2 * kMiB)) << "held " << held << ", left " << left;
#endif
}

}  // namespace
