#pragma once

// File hashing and identity through the native core, with a built-in fallback hash. The first
// native failure of the process is logged once; every failure is counted for the engine's step
// statistics.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::core {

class FileDigest final {
 public:
  FileDigest() = delete;

  // Size of the pieces the fallback reads (1 MiB).
  static constexpr qint64 kChunkBytes = 1'048'576;

  // SHA-256 of the file's bytes as 64 lower-case hexadecimal digits: from the native core unless
  // the kill switch is set or the native call fails, else from the fallback on a background
  // worker, whose read errors (FileSystemException) reach the caller.
  static QCoro::Task<Result<QString>> sha256Of(QString path);

  // A text that changes whenever the file on disk is replaced or changed; nothing while the kill
  // switch is set or when the native call fails.
  static QCoro::Task<std::optional<QString>> identityOf(QString path);

  // The fallback hash itself; blocking.
  static Result<QString> fallbackSha256(const QString& path);

  // Kill switch of native hashing (feature flag "engine_native_hash_off"): no native call while set.
  static void setNativeHashingDisabled(bool disabled);
  static bool nativeHashingDisabled();

  // Native failures since the last take.
  static int nativeFailureCount();
  // Answers the count and resets it to 0 (the engine statistics do this per download).
  static int takeNativeFailureCount();

  // Clears the count and the logged-once flag, so each test sees a fresh process state.
  static void resetForTesting();
};

}  // namespace app::core
