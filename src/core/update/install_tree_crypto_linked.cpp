/*
 * Supplies the same SHA-256 call table from OpenSSL's own header, with no loading step, so asking
 * for the table cannot fail.
 */
#include "core/update/install_tree_crypto.h"

#include <openssl/evp.h>

namespace app::core::install_tree {

namespace {

void* linkedSha256Begin() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Frees a context that cannot be initialised, so null leaves nothing behind.
  if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool linkedSha256Update(void* state, const unsigned char* data, std::size_t size) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), data, size) == 1;
}

bool linkedSha256Finish(void* state, unsigned char* digest) {
  unsigned int length = 0;
  // Any length other than 32 counts as a failure, because callers read exactly 32 bytes.
  const bool done = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state), digest, &length) == 1 && length == 32;
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state));
  return done;
}

void linkedSha256Discard(void* state) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

}  // namespace

const Sha256Calls* sha256Calls(const char** /*error*/) {
  static constexpr Sha256Calls kLinked{&linkedSha256Begin, &linkedSha256Update, &linkedSha256Finish,
                                       &linkedSha256Discard};
  // The table is static, so the pointer stays valid.
  return &kLinked;
}

}  // namespace app::core::install_tree
