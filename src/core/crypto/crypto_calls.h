#pragma once

// libcrypto, loaded the first time something is hashed or a key is derived rather than with the
// application library: a start that does neither maps none of it. A unit that writes
// `using namespace core::crypto;` (or `using namespace crypto;` inside app::core) calls the names
// below as it would call libcrypto's own; they are objects, not functions, so that an unqualified
// call never finds libcrypto's functions through its arguments' types.

#include "native/library_call.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#define APP_CRYPTO_CALLS(X)                                                                                           \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)    \
  X(EVP_KDF_fetch) X(EVP_KDF_free) X(EVP_KDF_CTX_new) X(EVP_KDF_CTX_free) X(EVP_KDF_derive)                           \
  X(OSSL_PARAM_construct_utf8_string) X(OSSL_PARAM_construct_octet_string) X(OSSL_PARAM_construct_end)                                       \
  X(OPENSSL_thread_stop)

namespace app::core {

struct CryptoCalls {
#define APP_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  APP_CRYPTO_CALLS(APP_CRYPTO_MEMBER)
#undef APP_CRYPTO_MEMBER
};

// Loads the library once; null when it cannot be loaded or lacks a call (the reason is logged).
const CryptoCalls* cryptoCalls();

// Without the library every call fails as libcrypto's own report a failure: a null context or
// algorithm, a zero status. Their callers check those, or compare a digest that then differs.

namespace crypto {

#define APP_CRYPTO_OBJECT(name) inline constexpr library_call::Call<CryptoCalls, &cryptoCalls, &CryptoCalls::name> name{};
APP_CRYPTO_CALLS(APP_CRYPTO_OBJECT)
#undef APP_CRYPTO_OBJECT

}  // namespace crypto

}  // namespace app::core
