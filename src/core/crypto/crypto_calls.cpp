#include "core/crypto/crypto_calls.h"

#include "core/logging/app_logger.h"

#include <dlfcn.h>

namespace app::core {

namespace {

const CryptoCalls* loadCryptoCalls() {
  // Kept for the run: hashes run on worker threads that may still hold a context. Every 3.x
  // release keeps this soname, and the build asks for 3.x.
  void* library = ::dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    appLogger.warning(QStringLiteral("[Crypto] libcrypto could not be loaded: ") +
                      QString::fromLocal8Bit(reason != nullptr ? reason : "libcrypto.so.3"));
    return nullptr;
  }
  static CryptoCalls calls;
  bool complete = true;
#define APP_CRYPTO_BIND(name)                                                    \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));  \
  if (calls.name == nullptr) {                                                   \
    appLogger.warning(QStringLiteral("[Crypto] libcrypto lacks " #name));        \
    complete = false;                                                            \
  }
  APP_CRYPTO_CALLS(APP_CRYPTO_BIND)
#undef APP_CRYPTO_BIND
  return complete ? &calls : nullptr;
}

}  // namespace

const CryptoCalls* cryptoCalls() {
  static const CryptoCalls* const loaded = loadCryptoCalls();
  return loaded;
}

}  // namespace app::core
