#pragma once

// SQLite, loaded when the first database opens rather than with the application library: the
// window's first frame does not wait for the loader to bind it. A unit that includes this header
// in namespace app::database calls the names below as it would call SQLite's own; they are
// objects, not functions, so that an unqualified call never finds SQLite's functions through its
// arguments' types. Only an open needs to check that the library is there (sqliteCalls() is null
// when it is not): every other call works on a connection or statement that a successful open made.

#include "native/library_call.h"

#include <sqlite3.h>

#define APP_SQLITE_CALLS(X)                                                                                           \
  X(sqlite3_backup_finish) X(sqlite3_backup_init) X(sqlite3_backup_step) X(sqlite3_bind_blob64)                       \
  X(sqlite3_bind_double) X(sqlite3_bind_int64) X(sqlite3_bind_null) X(sqlite3_bind_parameter_count)                   \
  X(sqlite3_bind_text64) X(sqlite3_bind_zeroblob) X(sqlite3_changes64) X(sqlite3_clear_bindings) X(sqlite3_close_v2)  \
  X(sqlite3_column_blob) X(sqlite3_column_bytes) X(sqlite3_column_count) X(sqlite3_column_double)                     \
  X(sqlite3_column_int64) X(sqlite3_column_name) X(sqlite3_column_text) X(sqlite3_column_type)                        \
  X(sqlite3_create_function_v2) X(sqlite3_errcode) X(sqlite3_errmsg) X(sqlite3_errstr) X(sqlite3_extended_errcode)    \
  X(sqlite3_extended_result_codes) X(sqlite3_finalize) X(sqlite3_free) X(sqlite3_get_autocommit)                      \
  X(sqlite3_get_auxdata) X(sqlite3_interrupt) X(sqlite3_last_insert_rowid) X(sqlite3_libversion) X(sqlite3_mprintf)   \
  X(sqlite3_open_v2) X(sqlite3_prepare_v3) X(sqlite3_reset) X(sqlite3_result_error) X(sqlite3_result_int)             \
  X(sqlite3_result_null) X(sqlite3_result_text) X(sqlite3_set_auxdata) X(sqlite3_step) X(sqlite3_value_bytes)         \
  X(sqlite3_value_text) X(sqlite3_value_type)

namespace app::database {

struct SqliteCalls {
#define APP_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
  APP_SQLITE_CALLS(APP_SQLITE_MEMBER)
#undef APP_SQLITE_MEMBER
  // The folder SQLite puts its temporary files in (a variable of the library's).
  decltype(&::sqlite3_temp_directory) temp_directory = nullptr;
};

// Loads the library once; null when it cannot be loaded or lacks a call (the reason is logged).
const SqliteCalls* sqliteCalls();

// Without the library no open succeeds, so nothing but the open and the text of a result code
// is ever reached; a null or zero is all they get.
#define APP_SQLITE_OBJECT(name) inline constexpr library_call::Call<SqliteCalls, &sqliteCalls, &SqliteCalls::name> name{};
APP_SQLITE_CALLS(APP_SQLITE_OBJECT)
#undef APP_SQLITE_OBJECT

}  // namespace app::database
