/*
 * Frees the calling thread's libcrypto state when a guard is destroyed.
 */
#include "core/update/crypto_thread_release.h"

#include "core/crypto/crypto_calls.h"

namespace app::core {

CryptoThreadRelease::~CryptoThreadRelease() { crypto::OPENSSL_thread_stop(); }

}  // namespace app::core
