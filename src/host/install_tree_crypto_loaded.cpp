#include "core/update/install_tree_crypto.h"

#include <dlfcn.h>

// The host's side of the install tree's hashing: libcrypto is loaded on the first hash, which only
// the installer mode makes. Launcher mode, run for every contained tool, then maps none of it.

namespace app::core::install_tree {

namespace {

struct LoadedCrypto {
  void* (*newContext)() = nullptr;
  void (*freeContext)(void*) = nullptr;
  const void* (*sha256)() = nullptr;
  int (*init)(void*, const void*, void*) = nullptr;
  int (*update)(void*, const void*, std::size_t) = nullptr;
  int (*final)(void*, unsigned char*, unsigned int*) = nullptr;
  const char* error = nullptr;
};

template <typename Call>
bool resolveCryptoCall(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
  return call != nullptr;
}

const LoadedCrypto& loadedCrypto() {
  static const LoadedCrypto loaded = [] {
    LoadedCrypto crypto;
    // Kept for the process's life: the installer hashes a whole tree, twice at most.
    void* library = ::dlopen(APP_CRYPTO_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      crypto.error = "cannot hash: " APP_CRYPTO_LIBRARY_NAME " cannot be loaded";
      return crypto;
    }
    if (!resolveCryptoCall(library, "EVP_MD_CTX_new", crypto.newContext) ||
        !resolveCryptoCall(library, "EVP_MD_CTX_free", crypto.freeContext) ||
        !resolveCryptoCall(library, "EVP_sha256", crypto.sha256) ||
        !resolveCryptoCall(library, "EVP_DigestInit_ex", crypto.init) ||
        !resolveCryptoCall(library, "EVP_DigestUpdate", crypto.update) ||
        !resolveCryptoCall(library, "EVP_DigestFinal_ex", crypto.final)) {
      crypto.error = "cannot hash: " APP_CRYPTO_LIBRARY_NAME " lacks a SHA-256 call";
    }
    return crypto;
  }();
  return loaded;
}

void* loadedSha256Begin() {
  const LoadedCrypto& crypto = loadedCrypto();
  void* context = crypto.newContext();
  if (context != nullptr && crypto.init(context, crypto.sha256(), nullptr) != 1) {
    crypto.freeContext(context);
    return nullptr;
  }
  return context;
}

bool loadedSha256Update(void* state, const unsigned char* data, std::size_t size) {
  return loadedCrypto().update(state, data, size) == 1;
}

bool loadedSha256Finish(void* state, unsigned char* digest) {
  const LoadedCrypto& crypto = loadedCrypto();
  // Room for any digest the call could write; SHA-256 writes 32 bytes.
  unsigned char written[64];
  unsigned int length = 0;
  const bool done = crypto.final(state, written, &length) == 1 && length == 32;
  crypto.freeContext(state);
  for (unsigned int i = 0; done && i < 32; ++i) digest[i] = written[i];
  return done;
}

void loadedSha256Discard(void* state) { loadedCrypto().freeContext(state); }

}  // namespace

const Sha256Calls* sha256Calls(const char** error) {
  const LoadedCrypto& crypto = loadedCrypto();
  if (crypto.error != nullptr) {
    *error = crypto.error;
    return nullptr;
  }
  static constexpr Sha256Calls kLoaded{&loadedSha256Begin, &loadedSha256Update, &loadedSha256Finish,
                                       &loadedSha256Discard};
  return &kLoaded;
}

}  // namespace app::core::install_tree
