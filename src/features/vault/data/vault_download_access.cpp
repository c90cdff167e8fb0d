/*
 * Connects the download queue to the vault's move, cleanup and capacity parts, turning their
 * results into plain values. A finished download is moved in only while a usable key is at hand,
 * and its save folder is tidied after the move has succeeded. A stopped download goes to the
 * cleanup service, and a retry first passes reacquireForRetry, which looks at the phase of the
 * bound reservation.
 */
#include "features/vault/data/vault_download_access.h"

#include "core/logging/app_logger.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

namespace app::vault {

// The repository and the cleanup service are borrowed and must outlive this object; without a
// `move`, ingesting does nothing.
VaultDownloadAccess::VaultDownloadAccess(VaultPathResolver paths, VaultCapacityRepository& capacity,
                                         VaultDirectDownloadCleanupService& cleanup, UnlockedKey unlockedKey, Move move)
    : paths_(std::move(paths)), capacity_(capacity), cleanup_(cleanup), unlockedKey_(std::move(unlockedKey)), move_(std::move(move)) {}

bool VaultDownloadAccess::isUnlocked() const {
  if (!unlockedKey_) return false;
  const MasterKey key = unlockedKey_();
  // A key holder can still exist after its bytes were wiped, so a zeroed key counts as locked.
  return key && !key->isZero();
}

QCoro::Task<void> VaultDownloadAccess::ingestCompletedDownload(qint64 downloadId, QString saveFolder) {
  if (!move_ || !isUnlocked()) co_return;
  const QString code = co_await move_(downloadId, unlockedKey_());
  // A refused or failed move returns before the folder step, so the save folder stays as it is.
  if (!code.isEmpty()) {
    core::appLogger.warning(QStringLiteral("Vault move of download %1 did not complete: %2").arg(downloadId).arg(code));
    co_return;
  }
  // Only an empty folder inside the inbox goes; rmdir refuses anything else.
  if (!saveFolder.isEmpty() && VaultDownloadDestination::isInboxPath(saveFolder, paths_.inboxDir()) &&
      normalizedAbsolutePath(saveFolder) != normalizedAbsolutePath(paths_.inboxDir())) {
    QDir().rmdir(normalizedAbsolutePath(saveFolder));
  }
}

QCoro::Task<bool> VaultDownloadAccess::releaseAfterFinalStop(qint64 downloadId) {
  auto released = co_await cleanup_.releaseAfterFinalStop(downloadId);
  if (released.isFailure()) {
    core::appLogger.warning(QStringLiteral("Vault cleanup of download %1 failed: %2")
                                .arg(downloadId)
                                .arg(scrubVaultError(released.exceptionOrNull()).code()));
    co_return false;
  }
  co_return released.dataOrThrow();
}

QCoro::Task<std::optional<QString>> VaultDownloadAccess::reacquireForRetry(qint64 downloadId, bool manual) {
  auto token = co_await capacity_.tokenForDownload(downloadId);
  // If the reservation cannot be read, the retry is refused rather than started without knowing
  // whether space is held for it.
  if (token.isFailure()) co_return VaultCapacityStorageUnavailable::kCode;
  const auto& bound = token.dataOrThrow();
  // Nothing has to be taken back: the download has no direct reservation, or it still holds one.
  if (!bound || bound->kind != VaultReservationKind::directDownload || bound->phase == VaultReservationPhase::reserved) {
    co_return std::nullopt;
  }
  // A released reservation is taken back only for a manual retry. Other phases, such as
  // committing, are refused even then.
  if (bound->phase != VaultReservationPhase::released || !manual) co_return QStringLiteral("vault_reservation_not_retryable");
  const VaultCapacityResult result = co_await capacity_.reacquireDirectDownload(downloadId);
  // The capacity may have been used up since the release, so taking it back can be refused; an
  // empty code means it was granted.
  const QString refusal = vaultCapacityRefusalCode(result);
  if (refusal.isEmpty()) co_return std::nullopt;
  co_return refusal;
}

}  // namespace app::vault
