/*
 * Loads libcurl at run time and fills a table of the functions that the relay calls. The table is
 * built on first use and shared by later callers, who get null if the library or one of the
 * functions is missing.
 */
#include "features/engines/relay/relay_curl.h"

#include <dlfcn.h>

namespace app::engines::relay {

namespace {

// The pointer type is taken from the table field, so a field declared with the wrong signature is
// not noticed here.
template <typename Function>
bool bind(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(::dlsym(library, name));
  return into != nullptr;
}

const RelayCurl* loadRelayCurl() {
  // Kept for the run: transfers of the relay's worker thread may outlive any one relay.
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static RelayCurl api;
  // The chain stops at the first missing function. The later fields then stay null, which is why
  // an incomplete table is not handed out.
  const bool complete =
      bind(library, "curl_easy_init", api.easyInit) && bind(library, "curl_easy_cleanup", api.easyCleanup) &&
      bind(library, "curl_easy_pause", api.easyPause) && bind(library, "curl_easy_setopt", api.easySetoptAny) &&
      bind(library, "curl_multi_init", api.multiInit) && bind(library, "curl_multi_cleanup", api.multiCleanup) &&
      bind(library, "curl_multi_add_handle", api.multiAddHandle) &&
      bind(library, "curl_multi_remove_handle", api.multiRemoveHandle) &&
      bind(library, "curl_multi_info_read", api.multiInfoRead) && bind(library, "curl_multi_perform", api.multiPerform) &&
      bind(library, "curl_multi_poll", api.multiPoll) && bind(library, "curl_multi_setopt", api.multiSetoptAny) &&
      bind(library, "curl_multi_wakeup", api.multiWakeup) && bind(library, "curl_slist_append", api.slistAppend) &&
      bind(library, "curl_slist_free_all", api.slistFreeAll);
  return complete ? &api : nullptr;
}

}  // namespace

const RelayCurl* relayCurl() {
  // A failed load is kept as null and not tried again.
  static const RelayCurl* const loaded = loadRelayCurl();
  return loaded;
}

}  // namespace app::engines::relay
