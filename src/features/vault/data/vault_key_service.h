#pragma once

// The vault's master key: setting a vault up, unlocking it (with a growing wait after wrong
// secrets), locking it, replacing a forgotten secret with the recovery code, and resetting it.
// The key store ("keystore.json") holds the master key wrapped under the user's secret and under
// the recovery code; it is always replaced whole (temporary file, flush, rename, folder flush), so
// a crash in a rewrite leaves the old or the new store, never a broken one. A PIN is joined with a
// device secret that only the keychain holds; without a working keychain there is no PIN mode.

#include "core/errors/result.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::core {
class SecureStorage;
}

namespace app::vault {

enum class VaultUnlockMode { pin, passphrase };
QString vaultUnlockModeName(VaultUnlockMode mode);

struct VaultSetupResult {
  QByteArray recoveryFileBytes;
  QString recoveryCode;  // "XXXXX-XXXXX-XXXXX-XXXXX"
};

class VaultKeyServiceImpl final {
 public:
  static constexpr char kDeviceSecretItem[] = "tarnu_vault_device_key";  // 22 characters
  static constexpr char kProbeItem[] = "_uais_wvppg_rlgkx";

  struct Options {
    // Milliseconds since the epoch; the system clock by default.
    std::function<qint64()> now;
    VaultKdfParams kdf;
    // Called after each step of a key store rewrite (1 temporary file made, 2 half written,
    // 3 written and flushed, 4 renamed, 5 folder flushed): crash tests stop the process there.
    std::function<void(int)> keystoreStep;
  };

  // `keychain` may be null: no keychain, so no PIN mode.
  VaultKeyServiceImpl(VaultPathResolver paths, std::shared_ptr<core::SecureStorage> keychain, Options options = {});
  Q_DISABLE_COPY_MOVE(VaultKeyServiceImpl)

  bool isConfigured() const;
  QCoro::Task<bool> isPinModeAvailable();
  QCoro::Task<core::Result<VaultSetupResult>> setup(VaultUnlockMode mode, QString secret);
  QCoro::Task<core::Result<MasterKey>> unlock(QString secret);
  // The recovery code, or the recovery file's bytes with the code; counted like a secret.
  QCoro::Task<core::Result<MasterKey>> unlockWithRecovery(QString code, std::optional<QByteArray> recoveryFile = std::nullopt);
  // Wraps the held master key under a new secret (and mode); the recovery code stays valid.
  QCoro::Task<core::Result<void>> changeSecret(VaultUnlockMode mode, QString secret);
  // Zeroes the shared key buffer and forgets it.
  void lock();
  QCoro::Task<core::Result<void>> reset();
  MasterKey currentMasterKey() const { return masterKey_; }

  static QString generateRecoveryCode();
  static QString normalizeRecoveryCode(const QString& code);
  // A JSON object of the recovery file's "type"; whether its key opens is for the unlock to say.
  static bool isRecoveryFile(const QByteArray& bytes);
  // "failedAttempts" and "lastFailedAtMs" (ms) to a wait: min(2^(n-2), 30) s from the third on.
  static std::optional<qint64> throttleUntilMs(int failedAttempts, std::optional<qint64> lastFailedAtMs);

 private:
  struct Keystore;
  QCoro::Task<core::Result<QByteArray>> secretBytes(VaultUnlockMode mode, QString secret, bool create);
  // File and JSON work, safe on any thread: they read only what they are given.
  static core::Result<Keystore> readKeystoreAt(const VaultPathResolver& paths);
  static core::Result<void> writeKeystoreAt(const VaultPathResolver& paths, const Keystore& keystore,
                                            const std::function<void(int)>& step);
  // The same on a worker thread, off the UI's event loop.
  QCoro::Task<core::Result<Keystore>> readKeystore() const;
  QCoro::Task<core::Result<void>> writeKeystore(Keystore keystore) const;
  QCoro::Task<core::Result<MasterKey>> openCounted(QByteArray secret, QByteArray document, Keystore keystore);

  VaultPathResolver paths_;
  std::shared_ptr<core::SecureStorage> keychain_;
  Options options_;
  MasterKey masterKey_;
  std::optional<bool> pinAvailable_;
};

}  // namespace app::vault
