#include "core/files/file_digest.h"

#include "bridge/native_bridge.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace app::core {
namespace {

std::atomic<bool> nativeDisabled{false};
std::atomic<int> failureCount{0};
std::atomic<bool> failureWarned{false};

void noteNativeFailure(const QString& kind, const ExceptionPtr& error) {
  failureCount.fetch_add(1);
  if (failureWarned.exchange(true)) return;
  appLogger.warning(QStringLiteral("FileDigest: native ") + kind + QStringLiteral(" failed (") +
                        (error ? error->typeName() : QStringLiteral("unknown")) +
                        QStringLiteral("); using the built-in fallback from now on for such calls"),
                    error);
}

}  // namespace

Result<QString> FileDigest::fallbackSha256(const QString& path) {
  const auto failure = [&path](const char* message, int error) {
    return Result<QString>::failure(
        FileSystemException(QLatin1String(message), path, OsError::fromErrno(error)));
  };
  int fd;
  do {
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure("Cannot open file", errno);
  // Closed on every way out, also when reading fails.
  const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* descriptor) { ::close(*descriptor); });

  QCryptographicHash hash(QCryptographicHash::Sha256);
  const std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.get(), kChunkBytes);
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure("Read failed", errno);
    }
    if (count == 0) break;
    hash.addData(QByteArrayView(buffer.get(), count));
  }
  return Result<QString>::success(QString::fromLatin1(hash.result().toHex()));
}

QCoro::Task<Result<QString>> FileDigest::sha256Of(QString path) {
  if (!nativeDisabled.load()) {
    Result<QString> native = co_await bridge::fileSha256(path);
    if (native.isSuccess()) co_return native;
    noteNativeFailure(QStringLiteral("hash"), native.exceptionOrNull());
  }
  // Named, so no temporary lives across the suspension (GCC 12 destroys such temporaries twice).
  QFuture<Result<QString>> fallback = QtConcurrent::run([path]() { return fallbackSha256(path); });
  co_return co_await fallback;
}

QCoro::Task<std::optional<QString>> FileDigest::identityOf(QString path) {
  if (nativeDisabled.load()) co_return std::nullopt;
  const Result<QString> identity = co_await bridge::fileIdentity(path);
  if (identity.isFailure()) {
    noteNativeFailure(QStringLiteral("identity"), identity.exceptionOrNull());
    co_return std::nullopt;
  }
  co_return identity.dataOrNull();
}

void FileDigest::setNativeHashingDisabled(bool disabled) { nativeDisabled.store(disabled); }
bool FileDigest::nativeHashingDisabled() { return nativeDisabled.load(); }
int FileDigest::nativeFailureCount() { return failureCount.load(); }
int FileDigest::takeNativeFailureCount() { return failureCount.exchange(0); }

void FileDigest::resetForTesting() {
  failureCount.store(0);
  failureWarned.store(false);
}

}  // namespace app::core
