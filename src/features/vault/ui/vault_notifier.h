#pragma once

// The vault's state for the whole application: whether a vault exists, whether it is open (and
// with which key), and the idle lock. Setup and unlock go through the key service; every unlock
// outcome becomes a state. After each setup or unlock, finished downloads that waited in the inbox
// while the vault was locked are moved in, one after another, with a key copy of their own so a
// lock meanwhile does not cut them off.

#include "core/errors/result.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::vault {

class VaultMoveService;

struct VaultChecking {
  bool operator==(const VaultChecking&) const = default;
};
struct VaultSetupRequired {
  bool operator==(const VaultSetupRequired&) const = default;
};
// At most one of the two is set; neither after start-up and after every lock.
struct VaultLocked {
  std::optional<QString> reason;  // "wrong_secret", "device_secret_missing", "service_unavailable"
  std::optional<int> retryAfterSeconds;
  bool operator==(const VaultLocked&) const = default;
};
struct VaultUnlocking {
  bool operator==(const VaultUnlocking&) const = default;
};
// The key is the key service's shared buffer: zeroed for every holder by a lock.
struct VaultUnlocked {
  MasterKey masterKey;
};

using VaultUiState = std::variant<VaultChecking, VaultSetupRequired, VaultLocked, VaultUnlocking, VaultUnlocked>;

// The one pending idle lock; tests drive their own.
class VaultIdleTimer {
 public:
  virtual ~VaultIdleTimer() = default;
  virtual void start(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  virtual void cancel() = 0;
  virtual bool isPending() const = 0;
};

class VaultNotifier final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kIdleLock{300};

  struct CompletedDownload {
    qint64 id = 0;
    QString savePath;
  };
  struct Options {
    // Resolves once a pending reset is finished or the vault reconciled; none: nothing to wait for.
    std::function<QCoro::Task<core::Result<void>>()> startupMaintenance;
    // Completed downloads that are visible and not vaulted, in the table's order.
    std::function<QCoro::Task<core::Result<std::vector<CompletedDownload>>>()> completedDownloads;
    // Moves one download in with the key; true for a committed item. `onProgress` per step.
    std::function<QCoro::Task<bool>(qint64 downloadId, MasterKey key, std::function<void()> onProgress)> move;
    // A Qt timer unless given.
    std::shared_ptr<VaultIdleTimer> timer;
    // Destroys the vault and all that belongs to it; none: no reset in this run.
    std::function<QCoro::Task<core::Result<void>>()> reset;
    // Where a failed drain goes (nobody awaits it); the application's detached-task path unless given.
    std::function<void(QCoro::Task<void> task)> runUnawaited;
    // The rows the start-up reconciliation could not settle, each "<what> <id>: <code>"; none: none.
    std::function<QStringList()> leftForAttention;
  };

  // The drain's sources over the application's database and move service.
  static void useDatabase(Options& options, database::GeneratedAppDatabase& db, std::weak_ptr<VaultMoveService> moves);

  // Starts in `VaultChecking`; the initial check runs once control returns to the event loop.
  VaultNotifier(std::shared_ptr<VaultKeyServiceImpl> keys, VaultPathResolver paths, Options options, QObject* parent = nullptr);
  ~VaultNotifier() override;
  Q_DISABLE_COPY_MOVE(VaultNotifier)

  const VaultUiState& state() const { return state_; }
  bool isUnlocked() const { return std::holds_alternative<VaultUnlocked>(state_); }
  // Grows by 1 after every successful setup and unlock.
  int unlockSignal() const { return unlockSignal_; }
  // Resolves once the initial check has set its state.
  QCoro::Task<void> ready();
  // What the start-up reconciliation left unsettled (tried again at the next start).
  QStringList leftForAttention() const { return options_.leftForAttention ? options_.leftForAttention() : QStringList(); }

  // The key service's errors reach the caller; the state then stays as it was.
  QCoro::Task<core::Result<VaultSetupResult>> setup(VaultUnlockMode mode, QString secret);
  // Never fails: the outcome is the state.
  QCoro::Task<void> unlock(QString secret);
  // Opens with the recovery code (and the recovery file, when given, in place of the stored copy).
  // A refusal is answered and leaves the state as it was; success opens as an unlock does.
  QCoro::Task<core::Result<void>> unlockWithRecovery(QString code, std::optional<QByteArray> recoveryFile);
  // Replaces the secret of the open vault; the recovery code stays valid.
  QCoro::Task<core::Result<void>> changeSecret(VaultUnlockMode mode, QString secret);
  // Whether a PIN can be used here; a failing probe counts as no.
  QCoro::Task<bool> isPinModeAvailable();
  // Destroys the vault at the user's word; afterwards it needs setup. A reset that fails leaves
  // its marker: the vault stays shut ("vault_reset_pending") until a reset finishes, here or at
  // the next start.
  QCoro::Task<core::Result<void>> resetVault();
  // Zeroes the held key, forgets it and sweeps the vault's unfinished object files.
  void lock();
  // Restarts the idle lock while unlocked; nothing otherwise.
  void touch();

  // Runs one drain of the inbox and answers when it is done; setup and unlock start one unawaited.
  QCoro::Task<void> drainCompletedInboxDownloads(MasterKey masterKey);
  // Resolves once no drain that setup or unlock started is running.
  QCoro::Task<void> drainsFinished();

 Q_SIGNALS:
  void changed();
  void unlockSignalChanged(int value);
  void drainsIdle();

 private:
  QCoro::Task<void> initialCheck();
  void setState(VaultUiState state);
  void opened(MasterKey key);
  void armIdleTimer();

  std::shared_ptr<VaultKeyServiceImpl> keys_;
  VaultPathResolver paths_;
  Options options_;
  VaultUiState state_ = VaultChecking{};
  int unlockSignal_ = 0;
  int runningDrains_ = 0;
  bool checked_ = false;
  // Alive as long as the notifier: coroutines check it after each wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::vault
