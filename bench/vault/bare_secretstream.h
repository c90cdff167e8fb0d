// What the vault's benches measure against: the file size they use, a file of random bytes, and
// the bare libsodium secret-stream loop with the vault's message size and SHA-256 and nothing of
// the vault around it (the floor the object format can reach).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace app::vault {

// VAULT_BENCH_MIB sets the file size, 1024 MiB by default.
inline qint64 vaultBenchBytes() {
  const QByteArray mib = qgetenv("VAULT_BENCH_MIB");
  return (mib.isEmpty() ? 1024 : mib.toLongLong()) << 20;
}

inline void writeRandomFile(const QString& path, qint64 bytes) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QByteArray block(1 << 20, Qt::Uninitialized);
  randombytes_buf(block.data(), std::size_t(block.size()));
  for (qint64 written = 0; written < bytes; written += block.size()) file.write(block);
}

class BareSecretstream {
 public:
  BareSecretstream() { crypto_secretstream_xchacha20poly1305_keygen(key_); }

  // Reads `source`, hashes and seals it message by message into `out`, then syncs `out`.
  void pass(const QString& source, const QByteArray& out) {
    const int in = ::open(source.toLocal8Bit().constData(), O_RDONLY);
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    crypto_secretstream_xchacha20poly1305_state stream;
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key_);
    benchmark::DoNotOptimize(::write(fd, header, sizeof header));
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    ssize_t got;
    while ((got = ::read(in, plain_.data(), plain_.size())) > 0) {
      EVP_DigestUpdate(digest, plain_.data(), std::size_t(got));
      unsigned long long size = 0;
      crypto_secretstream_xchacha20poly1305_push(&stream, sealed_.data(), &size, plain_.data(), std::size_t(got), ad_, sizeof ad_, 0);
      benchmark::DoNotOptimize(::write(fd, sealed_.data(), size));
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, hash, &length);
    EVP_MD_CTX_free(digest);
    ::fsync(fd);
    ::close(fd);
    ::close(in);
  }

  // The way back: opens what `pass` sealed message by message, hashes the plain bytes and writes
  // them to `out`, then syncs `out`. False when a message does not open.
  bool unseal(const QByteArray& sealedPath, const QByteArray& out) {
    const int in = ::open(sealedPath.constData(), O_RDONLY);
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    bool opened = ::read(in, header, sizeof header) == ssize_t(sizeof header);
    crypto_secretstream_xchacha20poly1305_state stream;
    opened = opened && crypto_secretstream_xchacha20poly1305_init_pull(&stream, header, key_) == 0;
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    ssize_t got;
    while (opened && (got = ::read(in, sealed_.data(), sealed_.size())) > 0) {
      unsigned long long size = 0;
      unsigned char tag = 0;
      opened = crypto_secretstream_xchacha20poly1305_pull(&stream, plain_.data(), &size, &tag, sealed_.data(), std::size_t(got), ad_,
                                                          sizeof ad_) == 0;
      if (!opened) break;
      EVP_DigestUpdate(digest, plain_.data(), std::size_t(size));
      benchmark::DoNotOptimize(::write(fd, plain_.data(), size));
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, hash, &length);
    EVP_MD_CTX_free(digest);
    ::fsync(fd);
    ::close(fd);
    ::close(in);
    return opened;
  }

 private:
  unsigned char key_[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  unsigned char ad_[48] = {};
  std::vector<unsigned char> plain_ = std::vector<unsigned char>(1 << 20);
  std::vector<unsigned char> sealed_ = std::vector<unsigned char>((1 << 20) + crypto_secretstream_xchacha20poly1305_ABYTES);
};

}  // namespace app::vault
