#pragma once

// Key material lives in one guarded libsodium allocation (locked, zeroed when freed). The
// unlocked master key is one such buffer shared by pointer, so locking zeroes it for every
// holder; work that must outlive a lock takes its own copy.

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <cstddef>
#include <memory>

namespace app::vault {

class SecretBytes final {
 public:
  explicit SecretBytes(std::size_t size);
  ~SecretBytes();
  Q_DISABLE_COPY_MOVE(SecretBytes)

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool isZero() const;
  void zero();
  std::shared_ptr<SecretBytes> copy() const;
  static std::shared_ptr<SecretBytes> of(const QByteArray& bytes);

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

using MasterKey = std::shared_ptr<SecretBytes>;

// libsodium initialised once for the process.
void ensureSodium();
// Overwrites a transient copy of a secret before it is freed.
void wipe(QByteArray& bytes);

}  // namespace app::vault
