// SHA-256 of a large file: the native core against coreutils' sha256sum (goal: within 10 %), and
// the built-in fallback for comparison. The argument is the file size in MiB; a quick run picks
// the small size, e.g. --benchmark_filter=/64$.

#include "bridge/native_bridge.h"
#include "core/files/file_digest.h"
#include "native/native_core.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Three benchmarks hash the same file: through a function looked up in the native library, through
// a spawned sha256sum, and through the built-in fallback. Each takes its path from prepare, which
// writes the file the first time a size is asked for and reuses it afterwards, and ends in finish,
// which turns iterations and size into a byte rate. A failure during set-up is reported before the
// timing loop, which then runs no iterations.
extern char** environ;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// One file per size for the whole run, removed at exit.
class BenchFiles {
 public:
  ~BenchFiles() {
    for (const auto& [size, path] : files_) QFile::remove(path);
  }

  QString fileOf(std::int64_t mebibytes) {
    auto it = files_.find(mebibytes);
    if (it != files_.end()) return it->second;
    const QString path = QDir::temp().filePath(
        QStringLiteral("app-bench-sha256-%1-%2.bin").arg(::getpid()).arg(mebibytes));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    QByteArray chunk(kMiB, Qt::Uninitialized);
    // The seed is fixed, so every run hashes the same bytes. The state carries on from chunk to
    // chunk, so the file is not one block repeated.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::int64_t i = 0; i < mebibytes; ++i) {
      // 1 MiB is a multiple of 8, so these 131,072 words fill the uninitialised buffer completely.
      for (qsizetype at = 0; at + 8 <= chunk.size(); at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(chunk.data() + at, &state, 8);
      }
      if (file.write(chunk) != chunk.size()) return {};
    }
    file.close();
    // Recorded only after every chunk is written: a size that failed is tried again at the next
    // call.
    files_.emplace(mebibytes, path);
    return path;
  }

 private:
  std::map<std::int64_t, QString> files_;
};

BenchFiles& benchFiles() {
  static BenchFiles files;
  return files;
}

native_core_file_sha256_fn nativeSha256() {
  static native_core_file_sha256_fn fn = [] {
    void* handle = ::dlopen(QFile::encodeName(app::bridge::NativeBridge::defaultLibraryPath()).constData(),
                            RTLD_NOW | RTLD_LOCAL);
    // The handle is not closed, because the function pointer is valid only while the library stays
    // loaded. A missing library or symbol both give nullptr.
    return handle ? reinterpret_cast<native_core_file_sha256_fn>(::dlsym(handle, "native_core_file_sha256")) : nullptr;
  }();
  return fn;
}

void prepare(benchmark::State& state, QString& path) {
  path = benchFiles().fileOf(state.range(0));
  if (path.isEmpty()) state.SkipWithError("cannot write the benchmark file");
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * kMiB);
}

void BM_NativeFileSha256(benchmark::State& state) {
  QString path;
  prepare(state, path);
  const native_core_file_sha256_fn fn = nativeSha256();
  if (fn == nullptr) state.SkipWithError("native core library not found");
  const QByteArray native = QFile::encodeName(path);
  for (auto _ : state) {
    char hex[NATIVE_CORE_SHA256_HEX_SIZE];
    if (fn(native.constData(), hex, sizeof hex) != 0) state.SkipWithError("hashing failed");
    benchmark::DoNotOptimize(hex);
  }
  finish(state);
}

void BM_Sha256sum(benchmark::State& state) {
  QString path;
  prepare(state, path);
  const QByteArray native = QFile::encodeName(path);
  for (auto _ : state) {
    char program[] = "sha256sum";
    char* argv[] = {program, const_cast<char*>(native.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the printed digests out of the benchmark's own report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed spawn child is still 0, and waitpid(0) would wait for any
    // child in the process group.
    if (spawned != 0 || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum failed");
    }
  }
  finish(state);
}

void BM_FallbackSha256(benchmark::State& state) {
  QString path;
  prepare(state, path);
  for (auto _ : state) {
    const auto digest = app::core::FileDigest::fallbackSha256(path);
    if (digest.isFailure()) state.SkipWithError("hashing failed");
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

// Sizes in MiB: 64 for a quick run, 1024 for the goal.
BENCHMARK(BM_NativeFileSha256)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// The hashing happens in a child while this process sleeps in waitpid, so its own CPU time would
// say almost nothing. Wall time also includes starting the process, which weighs more at 64 MiB
// than at 1024.
BENCHMARK(BM_Sha256sum)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FallbackSha256)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
