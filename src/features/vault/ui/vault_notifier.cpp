/*
 * Runs the vault's state: a check at start-up, then setup, unlocking, locking and reset, each
 * announced through the changed signal. The ways of opening the vault (setup, secret, recovery
 * code) meet in opened(), which publishes the key, arms the idle lock and starts a drain moving
 * completed inbox downloads into the vault. The work is coroutines that may resume after the
 * notifier is gone, so they hold copies of the alive flag, the key service or a QPointer and test
 * them before touching members. While a reset is pending on disk, setup() and unlock() refuse.
 */
#include "features/vault/ui/vault_notifier.h"

#include "core/database/queries/download_queries.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/public/domain/vault_error.h"
#include "features/vault/domain/vault_key_errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::vault {

using core::Result;

namespace {

// The default idle timer: one single-shot QTimer holding at most one action.
class QtIdleTimer final : public VaultIdleTimer {
 public:
  QtIdleTimer() { timer_.setSingleShot(true); }
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    // Without dropping the earlier connection, a second start would make one timeout run both
    // actions.
    timer_.disconnect();
    QObject::connect(&timer_, &QTimer::timeout, std::move(action));
    timer_.start(delay);
  }
  void cancel() override {
    timer_.stop();
    timer_.disconnect();
  }
  bool isPending() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace

// Fills two hooks in the options. The database is captured by reference and must outlive them; the
// move service is held weakly, so the options don't keep it alive.
void VaultNotifier::useDatabase(Options& options, database::GeneratedAppDatabase& db, std::weak_ptr<VaultMoveService> moves) {
  options.completedDownloads = [&db]() -> QCoro::Task<Result<std::vector<CompletedDownload>>> {
    auto rows = co_await database::DownloadQueries(db).getDownloadsByStatus(QStringLiteral("completed"));
    if (rows.isFailure()) co_return Result<std::vector<CompletedDownload>>::failure(rows.exceptionOrNull());
    std::vector<CompletedDownload> found;
    for (const auto& row : rows.dataOrThrow()) found.push_back({row.id, row.savePath});
    co_return Result<std::vector<CompletedDownload>>::success(std::move(found));
  };
  options.move = [moves](qint64 downloadId, MasterKey key, std::function<void()> onProgress) -> QCoro::Task<bool> {
    // The strong reference keeps the service alive across the await below; a service already gone
    // counts as not moved.
    const std::shared_ptr<VaultMoveService> service = moves.lock();
    if (!service) co_return false;
    const VaultMoveOutcome outcome =
        co_await service->moveToVault(downloadId, std::move(key), [onProgress](int, int) { onProgress(); });
    if (!std::holds_alternative<VaultMoveSuccess>(outcome)) {
      core::appLogger.warning(
          QStringLiteral("Vault drain left download %1 in the inbox: %2").arg(downloadId).arg(vaultMoveOutcomeCode(outcome)));
    }
    co_return std::holds_alternative<VaultMoveSuccess>(outcome);
  };
}

VaultNotifier::VaultNotifier(std::shared_ptr<VaultKeyServiceImpl> keys, VaultPathResolver paths, Options options, QObject* parent)
    : QObject(parent), keys_(std::move(keys)), paths_(std::move(paths)), options_(std::move(options)) {
  if (!options_.timer) options_.timer = std::make_shared<QtIdleTimer>();
  if (!options_.runUnawaited) {
    options_.runUnawaited = [](QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[Vault]")); };
  }
  // Waits for the event loop, so the check starts after construction is complete, and not at all
  // if the notifier is destroyed first.
  QTimer::singleShot(0, this, [this] { core::runDetached(initialCheck(), QStringLiteral("[Vault]")); });
}

VaultNotifier::~VaultNotifier() {
  *alive_ = false;
  // The timer is shared and its action holds a raw this, so it has to be cancelled here.
  options_.timer->cancel();
}

// Loops because changed also fires for other transitions. The flag is tested before checked_,
// which can't be read once the notifier is destroyed.
QCoro::Task<void> VaultNotifier::ready() {
  const std::shared_ptr<bool> alive = alive_;
  while (*alive && !checked_) co_await qCoro(this, &VaultNotifier::changed);
}

QCoro::Task<void> VaultNotifier::initialCheck() {
  const std::shared_ptr<bool> alive = alive_;
  // The pessimistic answer stands unless maintenance succeeds and there is a key service to ask; a
  // failure or an exception below leaves it in place.
  VaultUiState next = VaultLocked{QStringLiteral("service_unavailable"), std::nullopt};
  try {
    Result<void> maintained = Result<void>::success();
    if (options_.startupMaintenance) maintained = co_await options_.startupMaintenance();
    if (!*alive) co_return;
    if (maintained.isFailure()) {
      core::appLogger.warning(QStringLiteral("Vault start-up maintenance failed: ") +
                              scrubVaultError(maintained.exceptionOrNull()).code());
    } else if (!keys_) {
      core::appLogger.warning(QStringLiteral("Vault check failed: no key service"));
    } else {
      next = keys_->isConfigured() ? VaultUiState(VaultLocked{}) : VaultUiState(VaultSetupRequired{});
    }
  } catch (...) {
    if (!*alive) co_return;
    core::appLogger.warning(QStringLiteral("Vault check failed: ") + scrubCurrentVaultError().code());
  }
  // Set before the state is announced, since ready() wakes on changed and would go back to waiting
  // if this were still false. It is set after failures too, so waiters are released.
  checked_ = true;
  setState(std::move(next));
}

void VaultNotifier::setState(VaultUiState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

// Expects a key that was just opened. State and idle lock come first, then the unlock counter,
// then the drain, which runs unawaited so that opening doesn't wait for file moves.
void VaultNotifier::opened(MasterKey key) {
  setState(VaultUnlocked{key});
  armIdleTimer();
  ++unlockSignal_;
  Q_EMIT unlockSignalChanged(unlockSignal_);
  // Counted before the drain starts, so drainsFinished() sees it at once. Drains can overlap: with
  // two running, the first to end brings the count to 1 silently and the second brings it to 0 and
  // emits drainsIdle.
  ++runningDrains_;
  auto counted = [](QPointer<VaultNotifier> self, QCoro::Task<void> drain) -> QCoro::Task<void> {
    // A destructor does the counting down, so a drain that throws is still counted as ended.
    struct Done {
      QPointer<VaultNotifier> self;
      ~Done() {
        if (self && --self->runningDrains_ == 0) Q_EMIT self->drainsIdle();
      }
    } done{self};
    co_await std::move(drain);
  };
  options_.runUnawaited(counted(QPointer<VaultNotifier>(this), drainCompletedInboxDownloads(std::move(key))));
}

QCoro::Task<void> VaultNotifier::drainsFinished() {
  const QPointer<VaultNotifier> self(this);
  while (self && self->runningDrains_ > 0) co_await qCoro(self.data(), &VaultNotifier::drainsIdle);
}

QCoro::Task<Result<VaultSetupResult>> VaultNotifier::setup(VaultUnlockMode mode, QString secret) {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultKeyServiceImpl> keys = keys_;
  // A half-done reset would wipe a vault made now at the next start.
  if (paths_.isResetPending()) co_return Result<VaultSetupResult>::failure(VaultSetupException(QStringLiteral("vault_reset_pending")));
  auto made = co_await keys->setup(mode, std::move(secret));
  // When the notifier died during the await, the result still goes back to the caller but no
  // member is touched.
  if (made.isFailure() || !*alive) co_return made;
  opened(keys->currentMasterKey());
  co_return made;
}

// Reports its outcome through the state alone: unlocked, locked with an error code, or locked with
// a wait in seconds.
QCoro::Task<void> VaultNotifier::unlock(QString secret) {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultKeyServiceImpl> keys = keys_;
  if (paths_.isResetPending()) {
    setState(VaultLocked{QStringLiteral("vault_reset_pending"), std::nullopt});
    co_return;
  }
  setState(VaultUnlocking{});
  Result<MasterKey> opened = Result<MasterKey>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  try {
    opened = co_await keys->unlock(std::move(secret));
  } catch (...) {
    opened = Result<MasterKey>::failure(core::exceptionFromCurrent());
  }
  if (!*alive) co_return;
  if (opened.isSuccess() && opened.dataOrThrow()) {
    this->opened(opened.dataOrThrow());
    co_return;
  }
  const core::ExceptionPtr error = opened.exceptionOrNull();
  if (const auto* auth = dynamic_cast<const VaultAuthException*>(error.get())) {
    setState(VaultLocked{auth->code(), std::nullopt});
  } else if (const auto* throttled = dynamic_cast<const VaultThrottledException*>(error.get())) {
    // The wait is at least one second: 0 becomes 1, 30 stays 30.
    setState(VaultLocked{std::nullopt, std::max(1, throttled->retryAfterSeconds())});
  } else {
    core::appLogger.warning(QStringLiteral("Vault unlock failed: ") + scrubVaultError(error).code());
    setState(VaultLocked{QStringLiteral("service_unavailable"), std::nullopt});
  }
}

// Unlike unlock(), a failure here goes back to the caller and leaves the state as it was.
QCoro::Task<Result<void>> VaultNotifier::unlockWithRecovery(QString code, std::optional<QByteArray> recoveryFile) {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultKeyServiceImpl> keys = keys_;
  if (!keys) co_return Result<void>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  Result<MasterKey> opened = Result<MasterKey>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  try {
    opened = co_await keys->unlockWithRecovery(std::move(code), std::move(recoveryFile));
  } catch (...) {
    opened = Result<MasterKey>::failure(core::exceptionFromCurrent());
  }
  if (!*alive) co_return Result<void>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  // A success carrying no key is also turned into a failure, so opened() never gets a null key
  // from here.
  if (opened.isFailure() || !opened.dataOrThrow()) {
    if (opened.isFailure()) co_return Result<void>::failure(opened.exceptionOrNull());
    co_return Result<void>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  }
  this->opened(opened.dataOrThrow());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> VaultNotifier::changeSecret(VaultUnlockMode mode, QString secret) {
  const std::shared_ptr<VaultKeyServiceImpl> keys = keys_;
  if (!keys || !isUnlocked()) co_return Result<void>::failure(VaultSetupException(QStringLiteral("not_unlocked")));
  auto changed = co_await keys->changeSecret(mode, std::move(secret));
  // Restarts the idle delay whether or not the change succeeded; does nothing if the vault was
  // locked meanwhile.
  touch();
  co_return changed;
}

// A missing service or an exception reads as PIN mode not being available.
QCoro::Task<bool> VaultNotifier::isPinModeAvailable() {
  const std::shared_ptr<VaultKeyServiceImpl> keys = keys_;
  if (!keys) co_return false;
  try {
    co_return co_await keys->isPinModeAvailable();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<Result<void>> VaultNotifier::resetVault() {
  const std::shared_ptr<bool> alive = alive_;
  if (!options_.reset) co_return Result<void>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  if (std::holds_alternative<VaultChecking>(state_) || std::holds_alternative<VaultUnlocking>(state_)) {
    co_return Result<void>::failure(core::PlainException(QStringLiteral("vault_busy")));
  }
  // An idle lock firing during the reset would overwrite the checking state, which is what turns
  // away a second reset as vault_busy.
  options_.timer->cancel();
  setState(VaultChecking{});
  Result<void> outcome = Result<void>::success();
  try {
    outcome = co_await options_.reset();
  } catch (...) {
    outcome = Result<void>::failure(core::exceptionFromCurrent());
  }
  if (!*alive) co_return outcome;
  if (outcome.isFailure()) {
    core::appLogger.warning(QStringLiteral("Vault reset failed: ") + scrubVaultError(outcome.exceptionOrNull()).code());
    // Before its marker the reset changed nothing; after it, the vault stays shut for this run.
    if (paths_.isResetPending()) {
      setState(VaultLocked{QStringLiteral("vault_reset_pending"), std::nullopt});
    } else {
      // The failed reset left the vault in place, but it ends locked even if it was open before,
      // so the key service has to drop its key as well.
      if (keys_) keys_->lock();
      setState(keys_ && keys_->isConfigured() ? VaultUiState(VaultLocked{}) : VaultUiState(VaultSetupRequired{}));
    }
    co_return outcome;
  }
  setState(VaultSetupRequired{});
  co_return outcome;
}

// Also the idle timer's action. The sweep of temporary files comes last, and its failure is only
// logged because the vault is already locked by then.
void VaultNotifier::lock() {
  options_.timer->cancel();
  if (keys_) keys_->lock();
  setState(VaultLocked{});
  auto swept = paths_.sweepTmp();
  if (swept.isFailure()) core::appLogger.info(QStringLiteral("Vault tmp sweep after lock failed: ") + scrubVaultError(swept.exceptionOrNull()).code());
}

void VaultNotifier::touch() {
  // The test keeps late activity, such as drain progress after a lock, from arming the timer
  // again.
  if (isUnlocked()) armIdleTimer();
}

void VaultNotifier::armIdleTimer() {
  options_.timer->cancel();
  options_.timer->start(kIdleLock, [this] { lock(); });
}

QCoro::Task<void> VaultNotifier::drainCompletedInboxDownloads(MasterKey masterKey) {
  // The drain may outlive a lock (which zeroes the shared buffer) and the notifier itself.
  const MasterKey copy = masterKey && !masterKey->isZero() ? masterKey->copy() : nullptr;
  // Gives up this coroutine's hold on the shared key; from here on only the private copy is used.
  masterKey.reset();
  if (!copy) co_return;
  // Wipes the private copy on each way out, including the early returns and the throw below.
  struct Zero {
    MasterKey key;
    ~Zero() { key->zero(); }
  } zeroAtEnd{copy};
  // Copied into the coroutine's frame, because options_ goes away with the notifier while a move
  // may still be running.
  const auto completedDownloads = options_.completedDownloads;
  const auto move = options_.move;
  if (!completedDownloads || !move) co_return;
  const QString inbox = paths_.inboxDir();
  auto rows = co_await completedDownloads();
  if (rows.isFailure()) throw core::ThrownException(rows.exceptionOrNull());
  const QPointer<VaultNotifier> self(this);
  // Progress counts as activity, so a long move doesn't run into the idle lock.
  auto onProgress = [self] {
    if (self) self->touch();
  };
  for (const CompletedDownload& row : rows.dataOrThrow()) {
    if (!VaultDownloadDestination::isInboxPath(row.savePath, inbox)) continue;
    const bool moved = co_await move(row.id, copy, onProgress);
    // A download that wasn't moved keeps its folder, and the loop goes on with the next one.
    if (!moved) continue;
    // Only an empty folder strictly inside the inbox goes; rmdir refuses anything else.
    const QFileInfo folder(row.savePath);
    // A path that was a single file is no directory and is skipped. The inbox itself stays even
    // when empty, and hidden or system entries count as content.
    if (folder.isDir() && !folder.isSymLink() && normalizedAbsolutePath(row.savePath) != normalizedAbsolutePath(inbox) &&
        QDir(row.savePath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
      QDir().rmdir(normalizedAbsolutePath(row.savePath));
    }
  }
}

}  // namespace app::vault
