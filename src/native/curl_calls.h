#pragma once

// libcurl, loaded by the first transfer rather than with the native core: a start that transfers
// nothing maps none of it, nor the TLS, LDAP, SSH and IDN libraries under it. A unit that includes
// this header in namespace app::native calls the names below as it would call libcurl's own; they
// are objects, not functions, so that an unqualified call never finds libcurl's functions through
// its arguments' types.

#include "library_call.h"

#include <curl/curl.h>

#define APP_NATIVE_CURL_CALLS(X)                                                                                     \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) X(curl_easy_setopt)               \
  X(curl_easy_strerror) X(curl_free) X(curl_slist_append) X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup)     \
  X(curl_url_get) X(curl_url_set)

namespace app::native {

struct CurlCalls {
#define APP_NATIVE_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  APP_NATIVE_CURL_CALLS(APP_NATIVE_CURL_MEMBER)
#undef APP_NATIVE_CURL_MEMBER
};

// Loads and initialises the library once; null when it cannot be loaded, lacks a call or does not
// initialise.
const CurlCalls* curlCalls();

// Without the library a transfer is refused before it starts (TransferEngine::start), so only
// the constructors are reached, and their null is the failure their callers check.
#define APP_NATIVE_CURL_OBJECT(name) inline constexpr library_call::Call<CurlCalls, &curlCalls, &CurlCalls::name> name{};
APP_NATIVE_CURL_CALLS(APP_NATIVE_CURL_OBJECT)
#undef APP_NATIVE_CURL_OBJECT

}  // namespace app::native
