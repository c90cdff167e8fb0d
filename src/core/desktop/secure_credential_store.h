#pragma once

// Small secret texts (backend key, device id, a user's own API keys) in the desktop keychain. While
// the keychain cannot be used, new values live in memory only, for the life of the process; values
// that older versions kept in the preference store are still read from there, and moved into the
// keychain once it works. Whether the keychain works is decided once per instance by a
// write-read-delete probe at its first operation, never before; a failed probe is remembered for
// 24 hours so that later starts do not wait on a missing or locked keyring again.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {
class SecureStorage;
}

namespace app::desktop {

class SecureCredentialStore final {
 public:
  // A breadcrumb for the error reporter: its name and data.
  using Breadcrumb = std::function<void(const QString& name, const QVariantMap& data)>;
  using MemoryFallback = QHash<QString, QString>;

  struct Options {
    Breadcrumb breadcrumb;
    // Milliseconds since the epoch; the system clock unless a test sets it.
    std::function<qint64()> now;
    // The process-wide map unless a test gives its own.
    std::shared_ptr<MemoryFallback> memory;
    // Asked before the probe, for secrets the app keeps on its own behalf: while it answers false
    // the keychain is left alone for this instance (no probe, no marker) and values live in memory,
    // so that nothing the user did not ask for opens or creates a keyring. None: always probe.
    std::function<QCoro::Task<bool>()> keychainReadyWithoutPrompt;
  };

  static constexpr char kUnavailableUntilKey[] = "secure_storage_unavailable_until";
  static constexpr char kMigratedKey[] = "secure_storage_migrated";
  static constexpr char kProbeKey[] = "_kvel_secure_probe";

  SecureCredentialStore(std::shared_ptr<preferences::PreferenceStore> preferences, std::shared_ptr<core::SecureStorage> keychain,
                        Options options = {});
  ~SecureCredentialStore();
  Q_DISABLE_COPY_MOVE(SecureCredentialStore)

  // The keychain's value; else the memory fallback's; else an older version's in the preferences.
  QCoro::Task<std::optional<QString>> read(QString key);
  QCoro::Task<std::optional<QString>> readKnown(QString key);
  // Never fails: the memory fallback takes what the keychain does not.
  QCoro::Task<void> write(QString key, QString value);
  // Fails when the keychain is unusable or refuses, or when an older copy in the preferences
  // could not be removed for good.
  QCoro::Task<core::Result<void>> writeVerified(QString key, QString value);
  // Never fails; clears the key everywhere.
  QCoro::Task<void> remove(QString key);
  // Fails when the keychain refuses or the preferences do not persist the removal.
  QCoro::Task<core::Result<void>> removeVerified(QString key);
  QCoro::Task<bool> containsKey(QString key);
  // Moves "backend_api_key" and "device_id" from the preferences into the keychain; a partial run
  // is tried again at the next start. With neither in the preferences it does not touch the keychain.
  QCoro::Task<void> migrateIfNeeded();

  // Decided by the first operation of this instance; operations that overlap it wait for the same
  // probe rather than run one each, as two probes would disturb each other's probe item.
  QCoro::Task<bool> isSecureAvailable();

  // The process's memory fallback (tests clear it between cases).
  static std::shared_ptr<MemoryFallback> processMemory();

 private:
  QCoro::Task<bool> decideAvailability();

  struct ProbeState;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<core::SecureStorage> keychain_;
  Options options_;
  std::unique_ptr<ProbeState> probe_;
};

}  // namespace app::desktop
