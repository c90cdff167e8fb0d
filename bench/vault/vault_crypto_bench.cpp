// The vault's object files against a bare libsodium secret-stream loop with the same messages and
// SHA-256 (the floor the format can reach) and against `age -r` on the same file, the resident
// memory an object costs whatever its size, unlock's Argon2id (alone, and through the key service
// with the longest pause of the event loop meanwhile), and the quick and full verification of a
// vault of 1,000 items, the full one against `sha256sum` of the same files. Files live on
// /dev/shm (tmpfs) so the disk does not hide the cipher.
//   vault_bench --benchmark_filter=Object   (VAULT_BENCH_MIB sets the file size, 1024 by default)

#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_path_resolver.h"
#include "bare_secretstream.h"
#include "vault_bench_application.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace app::vault {
namespace {

qint64 benchBytes() { return vaultBenchBytes(); }

struct Scratch {
  QTemporaryDir dir{QStringLiteral("/dev/shm/vault-bench-XXXXXX")};
  QString source = dir.filePath(QStringLiteral("plain"));
  Scratch() { writeRandomFile(source, benchBytes()); }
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
  QFile::remove(out);
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

// The same reads, messages, SHA-256 and writes with nothing of the vault around them.
void BM_ObjectBareSecretstreamLoop(benchmark::State& state) {
  BareSecretstream bare;
  const QByteArray out = scratch().dir.filePath(QStringLiteral("bare")).toLocal8Bit();
  for (auto _ : state) bare.pass(scratch().source, out);
  QFile::remove(QString::fromLocal8Bit(out));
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
  QFile::remove(object);
  QFile::remove(out);
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

// `age -r` (X25519 and ChaCha20-Poly1305 in 64 KiB chunks) on the same file, as a reference.
void BM_ObjectAgeReference(benchmark::State& state) {
  const QString age = QStandardPaths::findExecutable(QStringLiteral("age"));
  const QString keygen = QStandardPaths::findExecutable(QStringLiteral("age-keygen"));
  if (age.isEmpty() || keygen.isEmpty()) {
    state.SkipWithError("no age");
    return;
  }
  QProcess key;
  key.start(keygen, {QStringLiteral("-y")});
  QProcess made;
  made.start(keygen, {});
  made.waitForFinished();
  key.write(made.readAllStandardOutput());
  key.closeWriteChannel();
  key.waitForFinished();
  const QString recipient = QString::fromLatin1(key.readAllStandardOutput()).trimmed();
  const QString out = scratch().dir.filePath(QStringLiteral("object.age"));
  for (auto _ : state) {
    QFile::remove(out);
    QProcess run;
    run.start(age, {QStringLiteral("-r"), recipient, QStringLiteral("-o"), out, scratch().source});
    benchmark::DoNotOptimize(run.waitForFinished(-1));
  }
  QFile::remove(out);
  state.SetBytesProcessed(state.iterations() * benchBytes());
}

// The high-water mark of resident memory over one encryption and one decryption, less what was
// resident before: the same few MiB whatever the size.
qint64 residentKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

void resetResidentPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void BM_ObjectResidentGrowth(benchmark::State& state) {
  const qint64 mib = state.range(0);
  QTemporaryDir dir(QStringLiteral("/dev/shm/vault-bench-XXXXXX"));
  const QString source = dir.filePath(QStringLiteral("plain"));
  {
    QFile file(source);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    randombytes_buf(block.data(), std::size_t(block.size()));
    for (qint64 n = 0; n < mib; ++n) file.write(block);
  }
  const MasterKey key = generateMasterKey();
  qint64 growth = 0;
  for (auto _ : state) {
    const QString object = dir.filePath(QStringLiteral("object.vlt"));
    const QString back = dir.filePath(QStringLiteral("back"));
    QFile::remove(object);
    QFile::remove(back);
    resetResidentPeak();
    const qint64 before = residentKiB("VmRSS:");
    benchmark::DoNotOptimize(encryptFile(source, object, *key, QStringLiteral("rss")).isSuccess());
    benchmark::DoNotOptimize(decryptObject(object, *key, QStringLiteral("rss"), back).isSuccess());
    growth = std::max(growth, residentKiB("VmHWM:") - before);
  }
  state.counters["resident_growth_KiB"] = double(growth);
}

void BM_UnlockArgon2id(benchmark::State& state) {
  const MasterKey key = generateMasterKey();
  const QByteArray document = wrapMasterKey(*key, VaultKdfParams{}, "a passphrase").dataOrThrow();
  for (auto _ : state) benchmark::DoNotOptimize(unwrapMasterKey("a passphrase", document).isSuccess());
}

template <typename T>
QCoro::Task<> finishInto(QCoro::Task<T> task, std::optional<bool>* done, QEventLoop* loop) {
  *done = (co_await std::move(task)).isSuccess();
  loop->quit();
}

// Unlock through the key service as the app runs it: Argon2id on a worker while the event loop
// goes on; the longest gap between the 1 ms ticks of a timer on that loop is its worst stall.
void BM_UnlockKeyServiceStall(benchmark::State& state) {
  vaultBenchApplication();
  QTemporaryDir dir(QStringLiteral("/dev/shm/vault-bench-XXXXXX"));
  const VaultPathResolver paths(dir.filePath(QStringLiteral("Vault")));
  const auto run = [](auto task) {
    QEventLoop loop;
    std::optional<bool> done;
    QCoro::Task<> awaited = finishInto(std::move(task), &done, &loop);
    if (!done) loop.exec();
    return done.value_or(false);
  };
  VaultKeyServiceImpl setup(paths, nullptr);
  if (!run(setup.setup(VaultUnlockMode::passphrase, QStringLiteral("a passphrase")))) {
    state.SkipWithError("setup failed");
    return;
  }
  qint64 worstGapUs = 0;
  for (auto _ : state) {
    VaultKeyServiceImpl keys(paths, nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed() / 1000;
      worstGapUs = std::max(worstGapUs, now - last);
      last = now;
    });
    tick.start();
    benchmark::DoNotOptimize(run(keys.unlock(QStringLiteral("a passphrase"))));
    tick.stop();
  }
  state.counters["worst_stall_ms"] = double(worstGapUs) / 1000.0;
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
  if (state.range(0) == 2) {
    // sha256sum of the same 1,000 object files, the reference of the full form.
    QStringList files;
    for (int i = 0; i < 1000; ++i) files.append(paths.objectFile(QStringLiteral("obj-%1").arg(i)).dataOrThrow());
    for (auto _ : state) {
      QProcess sum;
      sum.start(QStringLiteral("sha256sum"), files);
      benchmark::DoNotOptimize(sum.waitForFinished(-1));
    }
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(verifyVault(paths, *key, 1, full).isSuccess());
}

BENCHMARK(BM_ObjectEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectBareSecretstreamLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectAgeReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectResidentGrowth)->Arg(16)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnlockArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnlockKeyServiceStall)->Unit(benchmark::kMillisecond)->UseRealTime();
// 0: quick, 1: full, 2: sha256sum of the same files.
BENCHMARK(BM_VerifyVault)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app::vault
