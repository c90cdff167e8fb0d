#include "bridge/native_bridge.h"

#include "core/errors/text_form.h"
#include "native/native_core.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <vector>

namespace app::bridge {
namespace {

using core::Result;

struct NativeApi {
  int version = 0;
  native_core_file_sha256_fn fileSha256 = nullptr;
  native_core_file_identity_fn fileIdentity = nullptr;
};

// Every table ever loaded stays alive for good, even through static destruction: a worker may
// still be inside a call when the bridge is shut down, loaded again or the process exits.
std::mutex loadMutex;
std::vector<std::unique_ptr<const NativeApi>>& loadedTables() {
  static auto* tables = new std::vector<std::unique_ptr<const NativeApi>>();
  return *tables;
}
std::atomic<const NativeApi*> currentApi{nullptr};

Result<void> fail(NativeBridgeException::Reason reason, const QString& message, int errorCode = 0) {
  return Result<void>::failure(NativeBridgeException(reason, message, errorCode));
}

QString dlErrorText() {
  const char* text = ::dlerror();
  return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

QString errnoText(int errorCode) {
  char buffer[256];
  return QString::fromLocal8Bit(::strerror_r(errorCode, buffer, sizeof buffer));
}

NativeBridgeException notInitialized() {
  return NativeBridgeException(NativeBridgeException::Reason::notInitialized,
                               QStringLiteral("The native core library is not initialised"));
}

NativeBridgeException callFailed(const char* call, const QString& path, int errorCode) {
  return NativeBridgeException(NativeBridgeException::Reason::callFailed,
                               QString::fromLatin1(call) + QLatin1String(" failed for '") + path +
                                   QLatin1String("': ") + errnoText(errorCode),
                               errorCode);
}

}  // namespace

NativeBridgeException::NativeBridgeException(Reason reason, QString message, int errorCode)
    : reason_(reason), message_(std::move(message)), errorCode_(errorCode) {
  setWhat(toString());
}

QString NativeBridgeException::typeName() const { return QStringLiteral("NativeBridgeException"); }

QString NativeBridgeException::toString() const { return typeName() + QLatin1String(": ") + message_; }

bool NativeBridgeException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const NativeBridgeException*>(&other);
  return that != nullptr && reason_ == that->reason_ && message_ == that->message_ && errorCode_ == that->errorCode_;
}

std::size_t NativeBridgeException::hash() const {
  return core::hashCombine(core::hashCombine(static_cast<std::size_t>(reason_), core::hashOf(message_)),
                           core::hashOf(errorCode_));
}

core::ExceptionPtr NativeBridgeException::clone() const { return std::make_shared<NativeBridgeException>(*this); }

QString NativeBridge::libraryFileName() { return QStringLiteral("libappnative.so"); }

QString NativeBridge::defaultLibraryPath() {
  Dl_info info{};
  // Any symbol of the application library tells where that library was loaded from.
  if (::dladdr(reinterpret_cast<const void*>(&NativeBridge::defaultLibraryPath), &info) != 0 &&
      info.dli_fname != nullptr) {
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QLatin1Char('/') + libraryFileName();
  }
  return libraryFileName();
}

Result<void> NativeBridge::initialize() {
  if (isInitialized()) return Result<void>::success();
  return initialize(defaultLibraryPath());
}

Result<void> NativeBridge::initialize(const QString& libraryPath) {
  const std::lock_guard lock(loadMutex);
  if (const NativeApi* api = currentApi.load(); api != nullptr) return Result<void>::success();

  ::dlerror();
  void* handle = ::dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fail(NativeBridgeException::Reason::libraryMissing,
                QLatin1String("Could not load the native core library: ") + dlErrorText());
  }
  // Unloading is only safe while nothing has been called yet.
  struct Closer {
    void* handle;
    ~Closer() {
      if (handle != nullptr) ::dlclose(handle);
    }
  } closer{handle};

  const auto symbol = [handle](const char* name) { return ::dlsym(handle, name); };
  const auto versionFn = reinterpret_cast<native_core_version_fn>(symbol("native_core_version"));
  if (versionFn == nullptr) {
    return fail(NativeBridgeException::Reason::symbolMissing,
                QStringLiteral("The native core library has no native_core_version"));
  }
  const int version = versionFn();
  if (version != NATIVE_CORE_INTERFACE_VERSION) {
    return fail(NativeBridgeException::Reason::versionMismatch,
                QStringLiteral("The native core library has version %1, this build needs version %2")
                    .arg(version)
                    .arg(NATIVE_CORE_INTERFACE_VERSION));
  }

  auto api = std::make_unique<NativeApi>();
  api->version = version;
  api->fileSha256 = reinterpret_cast<native_core_file_sha256_fn>(symbol("native_core_file_sha256"));
  api->fileIdentity = reinterpret_cast<native_core_file_identity_fn>(symbol("native_core_file_identity"));
  for (const auto& [name, resolved] : {std::pair{"native_core_file_sha256", api->fileSha256 != nullptr},
                                       std::pair{"native_core_file_identity", api->fileIdentity != nullptr}}) {
    if (!resolved) {
      return fail(NativeBridgeException::Reason::symbolMissing,
                  QLatin1String("The native core library has no ") + QLatin1String(name));
    }
  }

  closer.handle = nullptr;
  currentApi.store(api.get());
  loadedTables().push_back(std::move(api));
  return Result<void>::success();
}

bool NativeBridge::isInitialized() { return currentApi.load() != nullptr; }

std::optional<int> NativeBridge::version() {
  const NativeApi* api = currentApi.load();
  return api != nullptr ? std::optional<int>(api->version) : std::nullopt;
}

void NativeBridge::shutdown() {
  const std::lock_guard lock(loadMutex);
  currentApi.store(nullptr);
}

QCoro::Task<Result<QString>> fileSha256(QString path) {
  const NativeApi* api = currentApi.load();
  if (api == nullptr) co_return Result<QString>::failure(notInitialized());
  // Named, so no temporary lives across the suspension (GCC 12 destroys such temporaries twice).
  QFuture<Result<QString>> work = QtConcurrent::run([api, path]() -> Result<QString> {
    char hex[NATIVE_CORE_SHA256_HEX_SIZE] = {};
    const int error = api->fileSha256(QFile::encodeName(path).constData(), hex, sizeof hex);
    if (error != 0) return Result<QString>::failure(callFailed("fileSha256", path, error));
    return Result<QString>::success(QString::fromLatin1(hex));
  });
  co_return co_await work;
}

QCoro::Task<Result<QString>> fileIdentity(QString path) {
  const NativeApi* api = currentApi.load();
  if (api == nullptr) co_return Result<QString>::failure(notInitialized());
  QFuture<Result<QString>> work = QtConcurrent::run([api, path]() -> Result<QString> {
    native_core_identity identity{};
    const int error = api->fileIdentity(QFile::encodeName(path).constData(), &identity);
    if (error != 0) return Result<QString>::failure(callFailed("fileIdentity", path, error));
    return Result<QString>::success(QStringLiteral("%1:%2:%3:%4:%5")
                                        .arg(identity.device)
                                        .arg(identity.inode)
                                        .arg(identity.size)
                                        .arg(identity.mtime_ns)
                                        .arg(identity.ctime_ns));
  });
  co_return co_await work;
}

}  // namespace app::bridge
