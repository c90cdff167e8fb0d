/*
 * Supplies the SHA-256 call table through crypto_calls.h, and only after cryptoCalls() has
 * reported that libcrypto can be used.
 */
#include "core/update/install_tree_crypto.h"

#include "core/crypto/crypto_calls.h"

namespace app::core::install_tree {

namespace {

using namespace core::crypto;

void* librarySha256Begin() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A context that cannot be initialised is freed here, since the caller gets null and has nothing
  // to discard.
  if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool librarySha256Update(void* state, const unsigned char* data, std::size_t size) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), data, size) == 1;
}

bool librarySha256Finish(void* state, unsigned char* digest) {
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state), digest, &length) == 1 && length == 32;
  // Freed on both outcomes, as the table promises; the caller must not discard it afterwards.
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state));
  return done;
}

void librarySha256Discard(void* state) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

}  // namespace

const Sha256Calls* sha256Calls(const char** error) {
  // The four functions do not check this again, so no table is given out without it.
  if (cryptoCalls() == nullptr) {
    *error = "cannot hash: libcrypto cannot be loaded";
    return nullptr;
  }
  static constexpr Sha256Calls kLibrary{&librarySha256Begin, &librarySha256Update, &librarySha256Finish,
                                        &librarySha256Discard};
  return &kLibrary;
}

}  // namespace app::core::install_tree
