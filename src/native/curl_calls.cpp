/*
 * Loads libcurl on first use and fills a table with its functions' addresses; the result is kept,
 * a failure included, so a failed load is not tried again.
 */
#include "curl_calls.h"

#include <dlfcn.h>

namespace app::native {

namespace {

const CurlCalls* loadCurlCalls() {
  // Kept for the run (the core itself is never unloaded): transfer threads hold its handles.
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlCalls calls;
#define APP_NATIVE_CURL_BIND(name)                                                   \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));      \
  if (calls.name == nullptr) return nullptr;
  APP_NATIVE_CURL_CALLS(APP_NATIVE_CURL_BIND)
#undef APP_NATIVE_CURL_BIND
  using GlobalInit = decltype(&::curl_global_init);
  const auto globalInit = reinterpret_cast<GlobalInit>(::dlsym(library, "curl_global_init"));
  // Initialised here, inside the static initialiser of curlCalls, so one thread does it while
  // others wait, before a handle exists.
  if (globalInit == nullptr || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &calls;
}

}  // namespace

const CurlCalls* curlCalls() {
  static const CurlCalls* const loaded = loadCurlCalls();
  return loaded;
}

}  // namespace app::native
