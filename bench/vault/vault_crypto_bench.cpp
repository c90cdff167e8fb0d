// The vault's object files against a bare libsodium secret-stream loop with the same messages and
// SHA-256 (the floor the format can reach), unlock's Argon2id, and the quick verification of a
// vault of 1,000 items. Files live on /dev/shm (tmpfs) so the disk does not hide the cipher.
//   vault_bench --benchmark_filter=Object   (VAULT_BENCH_MIB sets the file size, 1024 by default)

#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace app::vault {
namespace {

qint64 benchBytes() {
  const QByteArray mib = qgetenv("VAULT_BENCH_MIB");
  return (mib.isEmpty() ? 1024 : mib.toLongLong()) << 20;
}

struct Scratch {
  QTemporaryDir dir{QStringLiteral("/dev/shm/vault-bench-XXXXXX")};
  QString source = dir.filePath(QStringLiteral("plain"));
  Scratch() {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    randombytes_buf(block.data(), std::size_t(block.size()));
    for (qint64 written = 0; written < benchBytes(); written += block.size()) file.write(block);
  }
};

Scratch& scratch() {
  static Scratch shared;
  return shared;
}

void BM_ObjectEncrypt(benchmark::State& state) {
  const MasterKey key = generateMasterKey();
  const QString out = scratch().dir.filePath(QStringLiteral("object.vlt"));
  for (auto _ : state) {
    QFile::remove(out);
    benchmark::DoNotOptimize(encryptFile(scratch().source, out, *key, QStringLiteral("bench")).isSuccess());
  }
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

// The same reads, messages, SHA-256 and writes with nothing of the vault around them.
void BM_ObjectBareSecretstreamLoop(benchmark::State& state) {
  unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  crypto_secretstream_xchacha20poly1305_keygen(key);
  unsigned char ad[48] = {};
  std::vector<unsigned char> plain(1 << 20), sealed((1 << 20) + crypto_secretstream_xchacha20poly1305_ABYTES);
  const QByteArray out = scratch().dir.filePath(QStringLiteral("bare")).toLocal8Bit();
  for (auto _ : state) {
    const int in = ::open(scratch().source.toLocal8Bit().constData(), O_RDONLY);
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    crypto_secretstream_xchacha20poly1305_state stream;
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key);
    benchmark::DoNotOptimize(::write(fd, header, sizeof header));
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    ssize_t got;
    while ((got = ::read(in, plain.data(), plain.size())) > 0) {
      EVP_DigestUpdate(digest, plain.data(), std::size_t(got));
      unsigned long long size = 0;
      crypto_secretstream_xchacha20poly1305_push(&stream, sealed.data(), &size, plain.data(), std::size_t(got), ad, sizeof ad, 0);
      benchmark::DoNotOptimize(::write(fd, sealed.data(), size));
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, hash, &length);
    EVP_MD_CTX_free(digest);
    ::fsync(fd);
    ::close(fd);
    ::close(in);
  }
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

void BM_ObjectDecrypt(benchmark::State& state) {
  const MasterKey key = generateMasterKey();
  const QString object = scratch().dir.filePath(QStringLiteral("decrypt.vlt"));
  QFile::remove(object);
  encryptFile(scratch().source, object, *key, QStringLiteral("bench")).dataOrThrow();
  const QString out = scratch().dir.filePath(QStringLiteral("decrypted"));
  for (auto _ : state) {
    QFile::remove(out);
    benchmark::DoNotOptimize(decryptObject(object, *key, QStringLiteral("bench"), out).isSuccess());
  }
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

void BM_UnlockArgon2id(benchmark::State& state) {
  const MasterKey key = generateMasterKey();
  const QByteArray document = wrapMasterKey(*key, VaultKdfParams{}, "a passphrase").dataOrThrow();
  for (auto _ : state) benchmark::DoNotOptimize(unwrapMasterKey("a passphrase", document).isSuccess());
}

void BM_VerifyVault(benchmark::State& state) {
  QTemporaryDir dir(QStringLiteral("/dev/shm/vault-bench-XXXXXX"));
  const VaultPathResolver paths(dir.filePath(QStringLiteral("Vault")));
  paths.ensureLayout().dataOrThrow();
  const MasterKey key = generateMasterKey();
  const QString source = dir.filePath(QStringLiteral("small"));
  QFile file(source);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray(64 * 1024, 'x'));
  file.close();
  VaultIndexDocument index{1, {}};
  for (int i = 0; i < 1000; ++i) {
    const QString id = QStringLiteral("obj-%1").arg(i);
    const auto made = encryptFile(source, paths.objectFile(id).dataOrThrow(), *key, id).dataOrThrow();
    index.items.push_back(
        indexItemFor(paths, QStringLiteral("item-%1").arg(i),
                     {VaultObjectManifestEntry{id, VaultObjectRole::primary, QStringLiteral("f"), std::nullopt, made.plainSizeBytes, made.sha256}})
            .dataOrThrow());
  }
  writeVaultIndex(paths, *key, index).dataOrThrow();
  const bool full = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(verifyVault(paths, *key, 1, full).isSuccess());
}

BENCHMARK(BM_ObjectEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectBareSecretstreamLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnlockArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyVault)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app::vault
