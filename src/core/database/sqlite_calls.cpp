/*
 * Opens libsqlite3 at run time, looks up the functions named by APP_SQLITE_CALLS together with the
 * temp-directory variable, and hands out one shared table of pointers, or null if anything is
 * missing.
 */
#include "core/database/sqlite_calls.h"

#include "core/logging/app_logger.h"

#include <dlfcn.h>

namespace app::database {

namespace {

const SqliteCalls* loadSqliteCalls() {
  // Kept for the run: connections live on their own threads until the app quits.
  void* library = ::dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    core::appLogger.warning(QStringLiteral("[Database] SQLite could not be loaded: ") +
                            QString::fromLocal8Bit(reason != nullptr ? reason : "libsqlite3.so.0"));
    return nullptr;
  }
  static SqliteCalls calls;
  // A missing symbol clears this flag but the binding goes on, so the log names each absent one,
  // not just the first.
  bool complete = true;
#define APP_SQLITE_BIND(name)                                                            \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));          \
  if (calls.name == nullptr) {                                                           \
    core::appLogger.warning(QStringLiteral("[Database] SQLite lacks " #name));           \
    complete = false;                                                                    \
  }
  APP_SQLITE_CALLS(APP_SQLITE_BIND)
#undef APP_SQLITE_BIND
  calls.temp_directory = static_cast<char**>(::dlsym(library, "sqlite3_temp_directory"));
  if (calls.temp_directory == nullptr) {
    core::appLogger.warning(QStringLiteral("[Database] SQLite lacks sqlite3_temp_directory"));
    complete = false;
  }
  return complete ? &calls : nullptr;
}

}  // namespace

const SqliteCalls* sqliteCalls() {
  // The local static runs the load once, even with several threads calling at the same time; a
  // null result is kept too, so a failed load is not tried again.
  static const SqliteCalls* const loaded = loadSqliteCalls();
  return loaded;
}

}  // namespace app::database
