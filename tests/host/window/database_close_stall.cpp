// Preloaded into the host by the window tests: a disk on which closing the application's database
// file hangs. Once the file named by APP_TEST_DB_CLOSE_STALL_FLAG exists, closing a descriptor of
// the file named by APP_TEST_DB_CLOSE_STALL_FILE waits 30 s first. Built without the sanitizers:
// the host's own interceptor of close() reaches this one as the next definition.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CloseFunction = int (*)(int);

bool databaseCloseStalls(int fd) {
  const char* flag = std::getenv("APP_TEST_DB_CLOSE_STALL_FLAG");
  const char* file = std::getenv("APP_TEST_DB_CLOSE_STALL_FILE");
  if (flag == nullptr || file == nullptr || ::access(flag, F_OK) != 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strcmp(target, file) == 0;
}

}  // namespace

extern "C" int close(int fd) {
  static const auto next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
  if (databaseCloseStalls(fd)) ::sleep(30);
  return next(fd);
}
