#pragma once

// libmpv, and the ffmpeg libraries under it, are loaded when the first player is made, not with
// the application: a start that plays nothing maps none of them. The player's units call libmpv
// only through these pointers; its headers give their types.

#include <QtCore/QString>

#include <mpv/render_gl.h>

namespace app::player {

// The soname of the libmpv interface the headers describe.
inline constexpr const char* kMpvLibraryFileName = "libmpv.so.2";

#define APP_MPV_FUNCTIONS(X)                                                                                  \
  X(client_api_version) X(error_string) X(free) X(create) X(initialize) X(terminate_destroy)                   \
  X(set_option_string) X(observe_property) X(hook_add) X(hook_continue) X(set_wakeup_callback) X(wait_event)  \
  X(get_property_string) X(set_property_string) X(command_async) X(render_context_create)                     \
  X(render_context_set_update_callback) X(render_context_update) X(render_context_render) X(render_context_free)

struct MpvLibrary {
  // Empty once every call is resolved; otherwise what the user reads in the log and the player's errors.
  QString error;
#define APP_MPV_POINTER(name) decltype(&::mpv_##name) name = nullptr;
  APP_MPV_FUNCTIONS(APP_MPV_POINTER)
#undef APP_MPV_POINTER

  bool loaded() const { return error.isEmpty(); }
};

// Loads `fileName` and resolves every call the player makes; a library that is missing, lacks a
// call or speaks another major version of the interface comes back with its error. The library
// stays loaded: libmpv's threads may outlive any one player.
MpvLibrary loadMpvLibrary(const QString& fileName);

// The process's libmpv, loaded by the first caller from any thread: mpv().create().
const MpvLibrary& mpv();


}  // namespace app::player
