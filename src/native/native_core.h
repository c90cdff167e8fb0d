#pragma once

// C interface of the native core. The bridge loads this library at start-up, checks
// native_core_version() against NATIVE_CORE_INTERFACE_VERSION and native_core_content_hash()
// against the hash it was built with before it calls anything else, then registers its reply
// function and asks nativeBridgeAbi for the contract digest.
//
// Two kinds of entry points:
// - direct calls (file hashing and identity) that return 0 or an errno value;
// - native_core_dispatch: one call by function id with its arguments encoded as in wire_codec.h.
//   The reply is one message handed to the registered post function with the caller's port,
//   either before dispatch returns or later from a thread of the library. Nothing throws across
//   this boundary.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NATIVE_CORE_API __attribute__((visibility("default")))

// Raised whenever an entry point is added, removed or changes its meaning.
#define NATIVE_CORE_INTERFACE_VERSION 3

// Room for 64 hexadecimal digits and the terminating zero.
#define NATIVE_CORE_SHA256_HEX_SIZE 65

// Function ids of native_core_dispatch.
enum native_core_function {
  NATIVE_CORE_DOWNLOAD_CANCEL = 7,
  NATIVE_CORE_DOWNLOAD_CLEANUP = 8,
  NATIVE_CORE_DAEMON_CANCEL_JOB = 9,
  NATIVE_CORE_DAEMON_CREATE_JOB = 10,
  NATIVE_CORE_DAEMON_PAUSE_JOB = 12,
  NATIVE_CORE_DAEMON_REMOVE_JOB = 13,
  NATIVE_CORE_DAEMON_RESUME_JOB = 14,
  NATIVE_CORE_DAEMON_RETRY_JOB = 15,
  NATIVE_CORE_DAEMON_SET_PRIORITY = 16,
  NATIVE_CORE_DAEMON_WATCH_SNAPSHOT = 17,
  NATIVE_CORE_DOWNLOAD_GET_PROGRESS = 19,
  NATIVE_CORE_DOWNLOAD_MANAGER_INIT = 20,
  NATIVE_CORE_DOWNLOAD_PAUSE = 21,
  NATIVE_CORE_DOWNLOAD_RESUME = 22,
  NATIVE_CORE_DOWNLOAD_START = 23,
  NATIVE_CORE_DOWNLOAD_START_WITH_HEADERS = 24,
  NATIVE_CORE_INIT_TELEMETRY = 29,
  NATIVE_CORE_BRIDGE_ABI = 34,
  NATIVE_CORE_YOUTUBE_COMMAND_ATTEMPT = 38,
  NATIVE_CORE_YTDLP_PARSE_PROGRESS = 51
};

// What yt-dlp should print for progress (--progress-template with --newline) so that every update
// arrives as one machine-readable line; the parser reads yt-dlp's own progress lines as well.
#define NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE                                                        \
  "download:[progress] %(progress.status)s %(progress.downloaded_bytes)s %(progress.total_bytes)s " \
  "%(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s "                        \
  "%(progress.fragment_index)s %(progress.fragment_count)s"

typedef struct native_core_identity {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t mtime_ns;
  int64_t ctime_ns;
} native_core_identity;

// Receives one reply message for `port`. The bytes are valid only during the call.
typedef void (*native_core_post_fn)(int64_t port, const uint8_t* message, size_t length);

NATIVE_CORE_API int native_core_version(void);

// Hash of the C interface this library was built with; the bridge refuses a different one.
NATIVE_CORE_API int32_t native_core_content_hash(void);

// Hashes the file at `path` (read in 1 MiB chunks) and writes the digest as 64 lower-case
// hexadecimal digits plus a zero into `out`, which holds `out_size` bytes. ERANGE when `out` is
// smaller than NATIVE_CORE_SHA256_HEX_SIZE; EIO when the hashing library fails.
NATIVE_CORE_API int native_core_file_sha256(const char* path, char* out, size_t out_size);

// Fills `out` from stat(2) of `path` (links followed). Two equal identities mean the file was
// neither replaced nor changed in between.
NATIVE_CORE_API int native_core_file_identity(const char* path, native_core_identity* out);

// Sets the function that receives every reply; replaces an earlier one.
NATIVE_CORE_API void native_core_register_post(native_core_post_fn post);

// Runs call `function_id` with the encoded `arguments` (copied before this returns) and posts
// its reply to `port`.
NATIVE_CORE_API void native_core_dispatch(int32_t function_id, int64_t port, const uint8_t* arguments,
                                          size_t length);

// Stops every transfer and daemon job thread and answers waiting calls; for process exit.
NATIVE_CORE_API void native_core_shutdown(void);

typedef int (*native_core_version_fn)(void);
typedef int32_t (*native_core_content_hash_fn)(void);
typedef int (*native_core_file_sha256_fn)(const char*, char*, size_t);
typedef int (*native_core_file_identity_fn)(const char*, native_core_identity*);
typedef void (*native_core_register_post_fn)(native_core_post_fn);
typedef void (*native_core_dispatch_fn)(int32_t, int64_t, const uint8_t*, size_t);
typedef void (*native_core_shutdown_fn)(void);

#ifdef __cplusplus
}
#endif
