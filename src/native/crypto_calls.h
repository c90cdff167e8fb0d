#pragma once

// libcrypto, loaded by the first file hash rather than with the native core: a start that hashes
// nothing maps none of it. A unit that includes this header in namespace app::native calls the
// names below as it would call libcrypto's own; they are objects, not functions, so that an
// unqualified call never finds libcrypto's functions through its arguments' types.

#include "library_call.h"

#include <openssl/evp.h>

#define APP_NATIVE_CRYPTO_CALLS(X)                                                                                  \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)

namespace app::native {

struct CryptoCalls {
#define APP_NATIVE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  APP_NATIVE_CRYPTO_CALLS(APP_NATIVE_CRYPTO_MEMBER)
#undef APP_NATIVE_CRYPTO_MEMBER
};

// Loads the library once; null when it cannot be loaded or lacks a call.
const CryptoCalls* cryptoCalls();

// Without the library every call fails as libcrypto's own report a failure: a null context, a
// zero status; the hash then ends in EIO.
#define APP_NATIVE_CRYPTO_OBJECT(name) inline constexpr library_call::Call<CryptoCalls, &cryptoCalls, &CryptoCalls::name> name{};
APP_NATIVE_CRYPTO_CALLS(APP_NATIVE_CRYPTO_OBJECT)
#undef APP_NATIVE_CRYPTO_OBJECT

}  // namespace app::native
