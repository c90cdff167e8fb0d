#pragma once

// libarchive, loaded the first time an archive is read rather than with the application library:
// a start that unpacks nothing maps none of it, nor the compressors under it. A unit that includes
// this header in namespace app::core calls the names below as it would call libarchive's own; they
// are objects, not functions, so that an unqualified call never finds libarchive's functions
// through its arguments' types.

#include "native/library_call.h"

#include <archive.h>
#include <archive_entry.h>

#define APP_ARCHIVE_CALLS(X)                                                                                          \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_pathname) X(archive_entry_pathname_utf8)        \
  X(archive_entry_perm) X(archive_entry_set_pathname) X(archive_entry_set_perm) X(archive_entry_size)                 \
  X(archive_entry_size_is_set) X(archive_entry_symlink) X(archive_errno) X(archive_error_string)                      \
  X(archive_read_data_block) X(archive_read_free) X(archive_read_new) X(archive_read_next_header)                     \
  X(archive_read_open_filename) X(archive_read_support_filter_gzip) X(archive_read_support_filter_xz)                 \
  X(archive_read_support_filter_zstd) X(archive_read_support_format_tar) X(archive_read_support_format_zip)           \
  X(archive_write_close) X(archive_write_data_block) X(archive_write_disk_new) X(archive_write_disk_set_options)      \
  X(archive_write_finish_entry) X(archive_write_free) X(archive_write_header)

namespace app::core {

struct ArchiveCalls {
#define APP_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  APP_ARCHIVE_CALLS(APP_ARCHIVE_MEMBER)
#undef APP_ARCHIVE_MEMBER
};

// Loads the library once; null when it cannot be loaded or lacks a call (the reason is logged).
const ArchiveCalls* archiveCalls();

// Without the library only the constructors are ever reached (nothing else has an archive to
// work on), and their null is the failure their callers check.
#define APP_ARCHIVE_OBJECT(name) inline constexpr library_call::Call<ArchiveCalls, &archiveCalls, &ArchiveCalls::name> name{};
APP_ARCHIVE_CALLS(APP_ARCHIVE_OBJECT)
#undef APP_ARCHIVE_OBJECT

}  // namespace app::core
