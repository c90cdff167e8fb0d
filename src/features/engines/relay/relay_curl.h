#pragma once

// libcurl, loaded the first time the relay needs it rather than with the application library: a
// start that relays nothing maps none of it, nor the TLS, Kerberos, LDAP and SSH libraries under it.

#include <curl/curl.h>

namespace app::engines::relay {

struct RelayCurl {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easyPause)(CURL*, int);
  CURLcode (*easySetoptAny)(CURL*, CURLoption, ...);
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM*);
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multiSetoptAny)(CURLM*, CURLMoption, ...);
  CURLMcode (*multiWakeup)(CURLM*);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);

  // The value goes through as its own type, as a direct call of the variadic function passes it.
  template <typename Value>
  CURLcode easySetopt(CURL* handle, CURLoption option, Value value) const {
    return easySetoptAny(handle, option, value);
  }
  template <typename Value>
  CURLMcode multiSetopt(CURLM* handle, CURLMoption option, Value value) const {
    return multiSetoptAny(handle, option, value);
  }
};

// Loads the library once (concurrent callers wait for the one load); none when it cannot be loaded
// or lacks a function the relay calls.
const RelayCurl* relayCurl();

}  // namespace app::engines::relay
