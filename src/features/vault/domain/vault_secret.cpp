/*
 * Wraps libsodium's guarded memory, with each buffer making sure the library is initialised before
 * it allocates.
 */
#include "features/vault/domain/vault_secret.h"

#include <sodium.h>

#include <cstdlib>
#include <new>

namespace app::vault {

void ensureSodium() {
  // The static runs sodium_init once, even with several threads; a result of 1 means it was
  // already initialised, hence the test for >= 0.
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) std::abort();
}

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
  ensureSodium();
  // Size 0 still allocates one byte, while size_ stays 0.
  data_ = static_cast<unsigned char*>(sodium_malloc(size == 0 ? 1 : size));
  if (!data_) throw std::bad_alloc();
  // sodium_malloc does not return zeroed memory, so a new buffer is cleared here.
  sodium_memzero(data_, size_);
}

SecretBytes::~SecretBytes() { sodium_free(data_); }

bool SecretBytes::isZero() const { return sodium_is_zero(data_, size_) == 1; }

void SecretBytes::zero() { sodium_memzero(data_, size_); }

std::shared_ptr<SecretBytes> SecretBytes::copy() const {
  auto copied = std::make_shared<SecretBytes>(size_);
  std::copy(data_, data_ + size_, copied->data());
  return copied;
}

std::shared_ptr<SecretBytes> SecretBytes::of(const QByteArray& bytes) {
  auto made = std::make_shared<SecretBytes>(static_cast<std::size_t>(bytes.size()));
  std::copy(bytes.cbegin(), bytes.cend(), reinterpret_cast<char*>(made->data()));
  return made;
}

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  bytes.clear();
}

}  // namespace app::vault
