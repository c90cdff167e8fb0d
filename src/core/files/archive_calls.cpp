#include "core/files/archive_calls.h"

#include "core/logging/app_logger.h"

#include <dlfcn.h>

namespace app::core {

namespace {

const ArchiveCalls* loadArchiveCalls() {
  // Kept for the run: unpacking runs on worker threads that may still hold an archive.
  void* library = ::dlopen("libarchive.so.13", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    appLogger.warning(QStringLiteral("[Archives] libarchive could not be loaded: ") +
                      QString::fromLocal8Bit(reason != nullptr ? reason : "libarchive.so.13"));
    return nullptr;
  }
  static ArchiveCalls calls;
  bool complete = true;
#define APP_ARCHIVE_BIND(name)                                                       \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));      \
  if (calls.name == nullptr) {                                                       \
    appLogger.warning(QStringLiteral("[Archives] libarchive lacks " #name));         \
    complete = false;                                                                \
  }
  APP_ARCHIVE_CALLS(APP_ARCHIVE_BIND)
#undef APP_ARCHIVE_BIND
  return complete ? &calls : nullptr;
}

}  // namespace

const ArchiveCalls* archiveCalls() {
  static const ArchiveCalls* const loaded = loadArchiveCalls();
  return loaded;
}

}  // namespace app::core
