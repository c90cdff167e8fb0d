/*
 * Exposes the core to C callers. Most entry points check or pass on their arguments and leave the
 * work to the hashing, dispatch, daemon or transfer code; file identity is answered here from
 * stat. Hashing and shutdown turn C++ exceptions into a result or swallow them, since a C caller
 * cannot handle them.
 */
#include "native_core.h"

#include "dispatcher.h"
#include "download_daemon.h"
#include "file_hashing.h"
#include "transfer_engine.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

extern "C" int native_core_version(void) { return NATIVE_CORE_INTERFACE_VERSION; }

extern "C" int native_core_file_sha256(const char* path, char* out, size_t out_size) {
  if (path == nullptr || out == nullptr) return EINVAL;
  // Checked before hashing, so a short buffer costs no file read.
  if (out_size < NATIVE_CORE_SHA256_HEX_SIZE) return ERANGE;
  try {
    std::string hex;
    const int error = app::native::sha256File(path, hex);
    if (error != 0) return error;
    // Copies the terminating zero too: 64 digits and one zero fill the 65 bytes checked above.
    std::memcpy(out, hex.c_str(), hex.size() + 1);
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EIO;
  }
}

extern "C" int native_core_file_identity(const char* path, native_core_identity* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  struct stat info {};
  if (::stat(path, &info) != 0) return errno;
  out->device = static_cast<uint64_t>(info.st_dev);
  out->inode = static_cast<uint64_t>(info.st_ino);
  out->size = static_cast<int64_t>(info.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  out->mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  out->ctime_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return 0;
}

extern "C" void native_core_register_post(native_core_post_fn post) { app::native::setPostFunction(post); }

extern "C" void native_core_dispatch(int32_t function_id, int64_t port, const uint8_t* arguments, size_t length) {
  app::native::dispatchCall(function_id, port, arguments, length);
}

extern "C" void native_core_shutdown(void) {
  try {
    app::native::DownloadDaemon::instance().shutdown();
    app::native::TransferEngine::instance().shutdown();
  } catch (...) {
    // Process exit goes on regardless.
  }
}
