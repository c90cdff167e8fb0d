#include "crypto_calls.h"

#include <dlfcn.h>

namespace app::native {

namespace {

const CryptoCalls* loadCryptoCalls() {
  // Kept for the run (the core itself is never unloaded). Every 3.x release keeps this soname, and
  // the build asks for 3.x.
  void* library = ::dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CryptoCalls calls;
#define APP_NATIVE_CRYPTO_BIND(name)                                              \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));   \
  if (calls.name == nullptr) return nullptr;
  APP_NATIVE_CRYPTO_CALLS(APP_NATIVE_CRYPTO_BIND)
#undef APP_NATIVE_CRYPTO_BIND
  return &calls;
}

}  // namespace

const CryptoCalls* cryptoCalls() {
  static const CryptoCalls* const loaded = loadCryptoCalls();
  return loaded;
}

}  // namespace app::native
