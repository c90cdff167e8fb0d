#pragma once

// The application's door to the native core library (src/native). Start-up loads the library once
// and checks its interface version and content hash, then its contract digest; until that
// succeeded every call answers a NativeBridgeException, so a missing or mismatched library is a
// value the failure screen can show rather than a crash. The calls themselves are in
// native_calls.h.

#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::bridge {

class NativeBridgeException final : public core::Exception {
 public:
  enum class Reason {
    notInitialized,
    alreadyInitialized,
    libraryMissing,
    symbolMissing,
    versionMismatch,
    contentHashMismatch,
    callFailed,
    panic,
    protocolError
  };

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

// The error record of a failed native call: the native core's own message. Callers search its
// text ("download not found", "revisionConflict", "already initialized").
class NativeCoreError final : public core::Exception {
 public:
  explicit NativeCoreError(QString message);

  const QString& message() const { return message_; }

  QString typeName() const override;
  // "NativeCoreError(<message>)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

// The loaded library belongs to another build: its contract digest differs from this one's.
class NativeBridgeMismatch final : public core::Exception {
 public:
  NativeBridgeMismatch(QString reported, QString expected);

  const QString& reported() const { return reported_; }
  const QString& expected() const { return expected_; }

  QString typeName() const override;
  // "NativeBridgeMismatch: the engine library belongs to another build of this app (engine bridge
  // <first 12 of reported or "none">, app bridge <first 12 of expected>). The installation is
  // incomplete."
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString reported_;
  QString expected_;
};

class NativeBridge final {
 public:
  NativeBridge() = delete;

  // File name of the native core library.
  static QString libraryFileName();
  // The library beside the application library, where the build and the package put it.
  static QString defaultLibraryPath();

  // Loads the library, checks its version and content hash, resolves every entry point and
  // registers the reply port. Succeeds at once when already initialised. Safe to call from any
  // thread; calls in flight keep the library they started with.
  static core::Result<void> initialize();
  static core::Result<void> initialize(const QString& libraryPath);
  // The same, but a second initialisation fails with "... already initialized ..." (which start-up
  // counts as success). Without a path the default library is used.
  static core::Result<void> init(const std::optional<QString>& libraryPath = std::nullopt);
  static bool isInitialized();
  // The interface version of the loaded library; nothing before initialize() succeeded.
  static std::optional<int> version();
  // Later calls fail as not initialised. The library stays mapped, so work in flight finishes.
  static void shutdown();

  // The contract digest this build expects (64 lower-case hexadecimal digits).
  static QString expectedAbiDigest();
};

// The loader under the name the rest of the bridge code calls it by.
using NativeCoreLib = NativeBridge;

// Compares a digest the library reported (trimmed) with the expected one, exactly.
core::Result<void> checkNativeBridgeAbi(const QString& reported, const QString& expected);

// Asks the loaded library for its contract digest and fails with NativeBridgeMismatch when it is
// not this build's.
QCoro::Task<core::Result<void>> verifyNativeBridgeAbi();

// The start-up step: initialise the bridge (a second initialisation counts as success), check the
// contract, start crash capture writing into `panicDirectory` (created with its parents; failures
// only logged) with `release` ("<brand>@<version>"), then start the transfer manager with 10
// transfers at a time. Fails with the first fatal failure, which start-up keeps for the failure
// screen.
QCoro::Task<core::Result<void>> initNativeBridge(QString panicDirectory, QString release);

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, computed by the native core on
// a background worker.
QCoro::Task<core::Result<QString>> fileSha256(QString path);

// A text that identifies the file's current contents on disk (device, inode, size, modification and
// change times in nanoseconds); equal texts mean the file was neither replaced nor changed.
QCoro::Task<core::Result<QString>> fileIdentity(QString path);

}  // namespace app::bridge
