#pragma once

// What every fuzz target shares. A target is written once with APP_FUZZ_TARGET(name) and serves
// two builds: the fuzz tree (./dev fuzz) makes it a libFuzzer entry of its own executable, and the
// test build compiles every target into one replay test that feeds each stored corpus file through
// it once, so that an input that once broke a reader stays in the regression run.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace app::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct TargetEntry {
  const char* name;
  TargetFunction function;
};

// The targets compiled into the replay, in no particular order.
std::vector<TargetEntry>& registeredTargets();

struct TargetRegistration {
  TargetRegistration(const char* name, TargetFunction function);
};

// A promise of the reader that the input broke. The fuzz build stops at once (libFuzzer keeps the
// input); the replay records it for the running test.
void promiseBroken(const char* what, const char* file, int line);
// The promises broken since the last call, emptied by the call.
std::vector<QString> takeBrokenPromises();

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
// Bytes that are not UTF-8 become replacement characters, as they do where the app reads text.
inline QString textOf(const std::uint8_t* data, std::size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// An empty folder of this process, emptied again on every call.
QString freshFolder();

// Deletes the objects left for deletion and waits until the shared thread pool has put away its
// finished work, so that an input leaves no memory behind that the next one frees. (libFuzzer
// runs a full leak check, costing milliseconds, after every input that freed less than it took.)
void settle();

// Writes `contents` to `path`; false when the file system refused.
bool writeFile(const QString& path, const QByteArray& contents);

}  // namespace app::fuzz

#define APP_FUZZ_PROMISE(condition) \
  ((condition) ? void(0) : ::app::fuzz::promiseBroken(#condition, __FILE__, __LINE__))

#ifdef APP_FUZZ_REPLAY
#define APP_FUZZ_TARGET(name)                                                                            \
  static int appFuzzTarget_##name(const std::uint8_t* data, std::size_t size);                           \
  static const ::app::fuzz::TargetRegistration appFuzzRegistration_##name(#name, &appFuzzTarget_##name); \
  static int appFuzzTarget_##name(const std::uint8_t* data, std::size_t size)
#else
#define APP_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
