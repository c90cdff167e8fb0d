#include "core/update/crypto_thread_release.h"

#include <openssl/crypto.h>

namespace app::core {

CryptoThreadRelease::~CryptoThreadRelease() { OPENSSL_thread_stop(); }

}  // namespace app::core
