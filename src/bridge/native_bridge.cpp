/*
 * Loads the native engine library, checks that it matches this build and publishes its functions
 * as a table that the rest of the bridge calls through. Loading resolves the symbols, compares
 * version and content hash, registers the reply function and only then installs the table.
 * initNativeBridge() is the start-up sequence: load, compare the ABI digest, set up crash capture,
 * start the transfer manager. The file calls at the end use the installed table on a worker thread
 * and fail when there is none. Errors travel as Result values holding one of the three exception
 * types defined here.
 */
#include "bridge/native_bridge.h"

#include "bridge/native_calls.h"
#include "bridge/native_dispatch.h"
#include "core/errors/text_form.h"
#include "core/logging/app_logger.h"
#include "native/native_contract.h"
#include "native/native_core.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <optional>
#include <memory>
#include <mutex>
#include <vector>

namespace app::bridge {
namespace {

using core::Result;

// Guards the list of shutdown functions and makes loading and clearing exclude each other. It is
// not recursive, so nothing that runs under it may call initialize() or shutdown() again.
std::mutex loadMutex;

// The shutdown entry of every library that was loaded; run when the application object goes.
std::vector<native_core_shutdown_fn>& shutdownFunctions() {
  // Allocated once and never deleted, so the list is still valid if it is read while static
  // objects are being destroyed.
  static auto* functions = new std::vector<native_core_shutdown_fn>();
  return *functions;
}

void shutdownNativeCores() {
  std::vector<native_core_shutdown_fn> functions;
  {
    // The list is copied under the lock and run without it. A shutdown function may take long or
    // wait for threads, and holding the mutex then could block or deadlock a caller of the bridge.
    const std::lock_guard lock(loadMutex);
    functions = shutdownFunctions();
  }
  for (const native_core_shutdown_fn shutdown : functions) shutdown();
}

Result<void> fail(NativeBridgeException::Reason reason, const QString& message, int errorCode = 0) {
  return Result<void>::failure(NativeBridgeException(reason, message, errorCode));
}

QString dlErrorText() {
  // dlerror() clears its message when it returns it, so it is called once and the result kept.
  // Null means that no error is pending.
  const char* text = ::dlerror();
  return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

QString errnoText(int errorCode) {
  char buffer[256];
  // This is the GNU form of strerror_r, which may return a fixed string and leave the buffer
  // untouched. The returned pointer must be read, not the buffer.
  return QString::fromLocal8Bit(::strerror_r(errorCode, buffer, sizeof buffer));
}

NativeBridgeException callFailed(const char* call, const QString& path, int errorCode) {
  return NativeBridgeException(NativeBridgeException::Reason::callFailed,
                               QString::fromLatin1(call) + QLatin1String(" failed for '") + path +
                                   QLatin1String("': ") + errnoText(errorCode),
                               errorCode);
}

// Recognises a repeated start by its wording, ignoring case. The refusal in NativeBridge::init()
// contains "already initialized" and is caught here through toString(), so rewording that message
// would turn a second start into a fatal error. Both phrases are needed, as neither contains the
// other. A null error gives false.
bool saysAlreadyInitialized(const core::ExceptionPtr& error) {
  if (!error) return false;
  const QString text = error->toString().toLower();
  return text.contains(QLatin1String("already initialized")) || text.contains(QLatin1String("already been initialized"));
}

QString shortDigest(const QString& digest) {
  // Enough to tell two digests apart in a message: "0123456789abcdef" becomes "0123456789ab", a
  // shorter text stays whole and an empty one reads "none".
  return digest.isEmpty() ? QStringLiteral("none") : digest.left(12);
}

}  // namespace

// ---- errors -----------------------------------------------------------------------------------

NativeBridgeException::NativeBridgeException(Reason reason, QString message, int errorCode)
    : reason_(reason), message_(std::move(message)), errorCode_(errorCode) {
  // Runs in the body because toString() reads message_, which has to be initialised first. Within
  // a constructor the virtual call resolves to this class's own version.
  setWhat(toString());
}

QString NativeBridgeException::typeName() const { return QStringLiteral("NativeBridgeException"); }

QString NativeBridgeException::toString() const { return typeName() + QLatin1String(": ") + message_; }

bool NativeBridgeException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const NativeBridgeException*>(&other);
  return that != nullptr && reason_ == that->reason_ && message_ == that->message_ && errorCode_ == that->errorCode_;
}

std::size_t NativeBridgeException::hash() const {
  // Covers the same three fields as equals(), so equal errors have equal hashes; a field added to
  // one belongs in the other too.
  return core::hashCombine(core::hashCombine(static_cast<std::size_t>(reason_), core::hashOf(message_)),
                           core::hashOf(errorCode_));
}

// Copies the object as its own type, so an error held through the base class keeps its reason and
// code.
core::ExceptionPtr NativeBridgeException::clone() const { return std::make_shared<NativeBridgeException>(*this); }

NativeCoreError::NativeCoreError(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString NativeCoreError::typeName() const { return QStringLiteral("NativeCoreError"); }

QString NativeCoreError::toString() const { return typeName() + QLatin1Char('(') + message_ + QLatin1Char(')'); }

bool NativeCoreError::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const NativeCoreError*>(&other);
  return that != nullptr && message_ == that->message_;
}

std::size_t NativeCoreError::hash() const { return core::hashOf(message_); }

core::ExceptionPtr NativeCoreError::clone() const { return std::make_shared<NativeCoreError>(*this); }

NativeBridgeMismatch::NativeBridgeMismatch(QString reported, QString expected)
    : reported_(std::move(reported)), expected_(std::move(expected)) {
  setWhat(toString());
}

QString NativeBridgeMismatch::typeName() const { return QStringLiteral("NativeBridgeMismatch"); }

QString NativeBridgeMismatch::toString() const {
  return QLatin1String("NativeBridgeMismatch: the engine library belongs to another build of this app (engine bridge ") +
         shortDigest(reported_) + QLatin1String(", app bridge ") + shortDigest(expected_) +
         QLatin1String("). The installation is incomplete.");
}

bool NativeBridgeMismatch::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const NativeBridgeMismatch*>(&other);
  return that != nullptr && reported_ == that->reported_ && expected_ == that->expected_;
}

std::size_t NativeBridgeMismatch::hash() const {
  return core::hashCombine(core::hashOf(reported_), core::hashOf(expected_));
}

core::ExceptionPtr NativeBridgeMismatch::clone() const { return std::make_shared<NativeBridgeMismatch>(*this); }

// ---- loading ----------------------------------------------------------------------------------

QString NativeBridge::libraryFileName() { return QStringLiteral("libappnative.so"); }

QString NativeBridge::defaultLibraryPath() {
  // The loaded object whose segments hold this function is the application library; its program
  // headers say so. dladdr would tell too, but it reads the library's whole symbol table (tens of
  // thousands of exported names) to name the nearest symbol, which nobody here needs.
  struct Lookup {
    std::uintptr_t address = 0;
    std::optional<QString> file;
  } lookup;
  lookup.address = reinterpret_cast<std::uintptr_t>(&NativeBridge::defaultLibraryPath);
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* wanted = static_cast<Lookup*>(data);
        for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[index];
          // Only PT_LOAD segments are mapped into memory; the other headers describe data inside
          // them or none at all.
          if (segment.p_type != PT_LOAD) continue;
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          // The lower bound is tested first, because the unsigned subtraction would wrap for a
          // smaller address. With start 0x1000 and size 0x2000, address 0x2500 gives 0x1500 and
          // matches, while 0x3000 gives 0x2000 and lies just past the end.
          if (wanted->address < start || wanted->address - start >= segment.p_memsz) continue;
          // The executable itself is listed without a name.
          const char* name = info->dlpi_name;
          wanted->file = name != nullptr && name[0] != '\0' ? QFile::decodeName(name)
                                                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
          // A nonzero return ends the walk over the loaded objects; zero goes on to the next.
          return 1;
        }
        return 0;
      },
      &lookup);
  if (lookup.file && !lookup.file->isEmpty()) {
    // The engine library is expected beside the object found: "/opt/app/lib/libmain.so" leads to
    // "/opt/app/lib/libappnative.so".
    return QFileInfo(*lookup.file).absolutePath() + QLatin1Char('/') + libraryFileName();
  }
  // Without a directory dlopen() searches the system's usual library locations.
  return libraryFileName();
}

QString NativeBridge::expectedAbiDigest() { return QStringLiteral(NATIVE_CORE_ABI_DIGEST); }

Result<void> NativeBridge::initialize() {
  // A repeated call succeeds quietly here, whereas init() reports it as an error.
  if (isInitialized()) return Result<void>::success();
  return initialize(defaultLibraryPath());
}

Result<void> NativeBridge::init(const std::optional<QString>& libraryPath) {
  if (isInitialized()) {
    return fail(NativeBridgeException::Reason::alreadyInitialized,
                QStringLiteral("The native core bridge is already initialized and must not be initialized twice"));
  }
  return initialize(libraryPath.value_or(defaultLibraryPath()));
}

Result<void> NativeBridge::initialize(const QString& libraryPath) {
  const std::lock_guard lock(loadMutex);
  // The callers test without the lock, so two threads can both get this far. The one that waited
  // finds the table installed and succeeds without loading again.
  if (currentNativeApi() != nullptr) return Result<void>::success();

  ::dlerror();
  // RTLD_NOW resolves the library's undefined symbols at once, so a missing one fails here and not
  // at some later call. RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded
  // afterwards.
  void* handle = ::dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fail(NativeBridgeException::Reason::libraryMissing,
                QLatin1String("Could not load the native core library: ") + dlErrorText());
  }
  // Unloading is only safe while nothing has been called yet.
  struct Closer {
    // Closes the library on each early return below. Once the handle is set to null at the end,
    // the destructor does nothing.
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
  // Version and content hash are compared before the working functions are looked up. A library
  // with another interface is thus rejected with that reason, and none of its functions is called
  // with a signature that may not fit.
  if (version != NATIVE_CORE_INTERFACE_VERSION) {
    return fail(NativeBridgeException::Reason::versionMismatch,
                QStringLiteral("The native core library has version %1, this build needs version %2")
                    .arg(version)
                    .arg(NATIVE_CORE_INTERFACE_VERSION));
  }
  const auto contentHashFn = reinterpret_cast<native_core_content_hash_fn>(symbol("native_core_content_hash"));
  if (contentHashFn == nullptr) {
    return fail(NativeBridgeException::Reason::symbolMissing,
                QStringLiteral("The native core library has no native_core_content_hash"));
  }
  const std::int32_t contentHash = contentHashFn();
  if (contentHash != NATIVE_CORE_CONTENT_HASH) {
    return fail(NativeBridgeException::Reason::contentHashMismatch,
                QStringLiteral("The native core library was built for another interface (library hash %1, "
                               "application hash %2)")
                    .arg(contentHash)
                    .arg(NATIVE_CORE_CONTENT_HASH));
  }

  auto api = std::make_unique<NativeApi>();
  api->version = version;
  api->contentHash = contentHash;
  api->fileSha256 = reinterpret_cast<native_core_file_sha256_fn>(symbol("native_core_file_sha256"));
  api->fileIdentity = reinterpret_cast<native_core_file_identity_fn>(symbol("native_core_file_identity"));
  api->registerPost = reinterpret_cast<native_core_register_post_fn>(symbol("native_core_register_post"));
  api->dispatch = reinterpret_cast<native_core_dispatch_fn>(symbol("native_core_dispatch"));
  api->shutdown = reinterpret_cast<native_core_shutdown_fn>(symbol("native_core_shutdown"));
  // The first missing name in this order is the one reported. The table is not installed yet, so
  // no caller ever sees it half filled.
  for (const auto& [name, resolved] : {std::pair{"native_core_file_sha256", api->fileSha256 != nullptr},
                                       std::pair{"native_core_file_identity", api->fileIdentity != nullptr},
                                       std::pair{"native_core_register_post", api->registerPost != nullptr},
                                       std::pair{"native_core_dispatch", api->dispatch != nullptr},
                                       std::pair{"native_core_shutdown", api->shutdown != nullptr}}) {
    if (!resolved) {
      return fail(NativeBridgeException::Reason::symbolMissing,
                  QLatin1String("The native core library was not loaded correctly: it has no ") + QLatin1String(name));
    }
  }

  // The reply function is registered before the table is published, so no dispatch through the
  // table can precede it.
  api->registerPost(nativeReplyFunction());
  auto& shutdowns = shutdownFunctions();
  // After shutdown() and a new load the library is still mapped and resolves to the same function.
  // The search keeps it from being listed, and later run, twice.
  if (std::find(shutdowns.begin(), shutdowns.end(), api->shutdown) == shutdowns.end()) {
    shutdowns.push_back(api->shutdown);
    // Transfer threads are stopped while the application object goes, before the process exits.
    static std::once_flag routineAdded;
    // One routine is enough for any number of loads, because it walks the whole list when the
    // application object is destroyed.
    std::call_once(routineAdded, [] { qAddPostRoutine(&shutdownNativeCores); });
  }
  // From here the library stays loaded for good: the table and the shutdown list both hold
  // pointers into its code.
  closer.handle = nullptr;
  // The last step, since isInitialized() turns true with it and other threads may start calling.
  installNativeApi(std::move(api));
  return Result<void>::success();
}

bool NativeBridge::isInitialized() { return currentNativeApi() != nullptr; }

std::optional<int> NativeBridge::version() {
  const NativeApi* api = currentNativeApi();
  return api != nullptr ? std::optional<int>(api->version) : std::nullopt;
}

void NativeBridge::shutdown() {
  const std::lock_guard lock(loadMutex);
  // Only the table is withdrawn. The library is neither unloaded nor told to stop; its shutdown
  // entry remains listed for the end of the application, and a later initialize() can install a
  // table again.
  clearNativeApi();
}

// ---- contract and start-up --------------------------------------------------------------------

Result<void> checkNativeBridgeAbi(const QString& reported, const QString& expected) {
  // White space around the reported digest is ignored, so "ab12" followed by a line break still
  // matches "ab12". The expected digest is taken as it is, and letter case counts.
  const QString trimmed = reported.trimmed();
  if (trimmed == expected) return Result<void>::success();
  return Result<void>::failure(NativeBridgeMismatch(trimmed, expected));
}

QCoro::Task<Result<void>> verifyNativeBridgeAbi() {
  // Named, so no temporary lives across the suspension (GCC 12 destroys such temporaries twice).
  QCoro::Task<Result<QString>> asking = nativeBridgeAbi();
  const Result<QString> reported = co_await asking;
  if (reported.isFailure()) co_return Result<void>::failure(reported.exceptionOrNull());
  // The pointer is not null here, because a failed result has already returned above.
  co_return checkNativeBridgeAbi(*reported.dataOrNull(), NativeBridge::expectedAbiDigest());
}

QCoro::Task<Result<void>> initNativeBridge(QString panicDirectory, QString release) {
  // The library and what it links (libcurl and its TLS stack) load off the UI thread: the window
  // shown just before is drawn meanwhile.
  QFuture<Result<void>> loading = QtConcurrent::run([] { return NativeBridge::init(); });
  const Result<void> loaded = co_await loading;
  // A bridge that is already loaded is no obstacle; the sequence goes on and checks it again. Any
  // other failure ends the start-up, as nothing below can work without the library.
  if (loaded.isFailure() && !saysAlreadyInitialized(loaded.exceptionOrNull())) {
    core::appLogger.fatal(QStringLiteral("[Native] The native core library could not be initialised"),
                          loaded.exceptionOrNull());
    co_return loaded;
  }

  // The digest is compared before crash capture and the transfer manager are started, so neither
  // runs in an engine from another build.
  QCoro::Task<Result<void>> verifying = verifyNativeBridgeAbi();
  const Result<void> verified = co_await verifying;
  if (verified.isFailure()) {
    core::appLogger.fatal(QStringLiteral("[Native] The native core library failed its contract check"),
                          verified.exceptionOrNull());
    co_return verified;
  }

  // Crash capture is optional: a missing folder or a failed start is only logged as a warning.
  // mkpath() also succeeds when the folder already exists.
  if (!QDir().mkpath(panicDirectory)) {
    core::appLogger.warning(QStringLiteral("[Native] Native crash capture is off: the panic folder cannot be created"));
  } else {
    QCoro::Task<Result<void>> capturing = initTelemetry(panicDirectory, release);
    const Result<void> capture = co_await capturing;
    if (capture.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Native] Native crash capture could not be started"),
                              capture.exceptionOrNull());
    }
  }

  QCoro::Task<Result<void>> starting = downloadManagerInit(10);
  const Result<void> started = co_await starting;
  // A transfer manager that is already running counts as started, so the whole sequence can be
  // repeated within one process.
  if (started.isFailure() && !saysAlreadyInitialized(started.exceptionOrNull())) {
    core::appLogger.fatal(QStringLiteral("[Native] The native transfer manager could not be started"),
                          started.exceptionOrNull());
    co_return started;
  }
  co_return Result<void>::success();
}

// ---- file calls -------------------------------------------------------------------------------

QCoro::Task<Result<QString>> fileSha256(QString path) {
  // The table is read before any work is queued, so an unloaded bridge answers with a failure and
  // occupies no worker thread.
  const NativeApi* api = currentNativeApi();
  if (api == nullptr) co_return Result<QString>::failure(nativeNotInitialized());
  // Named, so no temporary lives across the suspension (GCC 12 destroys such temporaries twice).
  QFuture<Result<QString>> work = QtConcurrent::run([api, path]() -> Result<QString> {
    char hex[NATIVE_CORE_SHA256_HEX_SIZE] = {};
    // The encoded path is a temporary that lives until the end of this statement, which covers the
    // call. A nonzero return is an errno value, and callFailed() turns it into text.
    const int error = api->fileSha256(QFile::encodeName(path).constData(), hex, sizeof hex);
    if (error != 0) return Result<QString>::failure(callFailed("fileSha256", path, error));
    return Result<QString>::success(QString::fromLatin1(hex));
  });
  co_return co_await work;
}

QCoro::Task<Result<QString>> fileIdentity(QString path) {
  const NativeApi* api = currentNativeApi();
  if (api == nullptr) co_return Result<QString>::failure(nativeNotInitialized());
  QFuture<Result<QString>> work = QtConcurrent::run([api, path]() -> Result<QString> {
    native_core_identity identity{};
    const int error = api->fileIdentity(QFile::encodeName(path).constData(), &identity);
    if (error != 0) return Result<QString>::failure(callFailed("fileIdentity", path, error));
    // Device 2049, inode 77, size 1000 and times 5 and 6 give "2049:77:1000:5:6". A file replaced
    // by another of the same size normally differs in inode or times, so comparing two such
    // strings shows the change without reading the content.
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
