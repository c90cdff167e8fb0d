#pragma once

// The application's door to the native core library (src/native). Start-up loads the library once
// and checks its interface version; until that succeeded every call answers a
// NativeBridgeException, so a missing or mismatched library is a value the failure screen can show
// rather than a crash.

#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::bridge {

class NativeBridgeException final : public core::Exception {
 public:
  enum class Reason { notInitialized, libraryMissing, symbolMissing, versionMismatch, callFailed };

  NativeBridgeException(Reason reason, QString message, int errorCode = 0);

  Reason reason() const { return reason_; }
  const QString& message() const { return message_; }
  // The errno a failed call answered; 0 otherwise.
  int errorCode() const { return errorCode_; }

  QString typeName() const override;
  // "NativeBridgeException: <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  Reason reason_;
  QString message_;
  int errorCode_;
};

class NativeBridge final {
 public:
  NativeBridge() = delete;

  // File name of the native core library.
  static QString libraryFileName();
  // The library beside the application library, where the build and the package put it.
  static QString defaultLibraryPath();

  // Loads the library, checks its version and resolves every entry point. Succeeds at once when
  // already initialised. Safe to call from any thread; calls in flight keep the version they
  // started with.
  static core::Result<void> initialize();
  static core::Result<void> initialize(const QString& libraryPath);
  static bool isInitialized();
  // The interface version of the loaded library; nothing before initialize() succeeded.
  static std::optional<int> version();
  // Later calls fail as not initialised. The library stays mapped, so work in flight finishes.
  static void shutdown();
};

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, computed by the native core on
// a background worker.
QCoro::Task<core::Result<QString>> fileSha256(QString path);

// A text that identifies the file's current contents on disk (device, inode, size, modification and
// change times in nanoseconds); equal texts mean the file was neither replaced nor changed.
QCoro::Task<core::Result<QString>> fileIdentity(QString path);

}  // namespace app::bridge
