#pragma once

// C interface of the native core. The bridge loads this library at start-up, checks
// native_core_version() against NATIVE_CORE_INTERFACE_VERSION before it calls anything else, and
// only then resolves the other entry points. Every call returns 0 or an errno value; nothing throws
// across this boundary.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NATIVE_CORE_API __attribute__((visibility("default")))

// Raised whenever an entry point is added, removed or changes its meaning.
#define NATIVE_CORE_INTERFACE_VERSION 2

// Room for 64 hexadecimal digits and the terminating zero.
#define NATIVE_CORE_SHA256_HEX_SIZE 65

typedef struct native_core_identity {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t mtime_ns;
  int64_t ctime_ns;
} native_core_identity;

NATIVE_CORE_API int native_core_version(void);

// Hashes the file at `path` (read in 1 MiB chunks) and writes the digest as 64 lower-case
// hexadecimal digits plus a zero into `out`, which holds `out_size` bytes. ERANGE when `out` is
// smaller than NATIVE_CORE_SHA256_HEX_SIZE; EIO when the hashing library fails.
NATIVE_CORE_API int native_core_file_sha256(const char* path, char* out, size_t out_size);

// Fills `out` from stat(2) of `path` (links followed). Two equal identities mean the file was
// neither replaced nor changed in between.
NATIVE_CORE_API int native_core_file_identity(const char* path, native_core_identity* out);

typedef int (*native_core_version_fn)(void);
typedef int (*native_core_file_sha256_fn)(const char*, char*, size_t);
typedef int (*native_core_file_identity_fn)(const char*, native_core_identity*);

#ifdef __cplusplus
}
#endif
