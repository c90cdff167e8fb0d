#pragma once

// What the download queue asks of the vault for downloads whose folder is the vault's inbox:
// where the inbox is, whether the vault is open, moving a finished one in, releasing a stopped
// one's folders and reservation, and taking a released reservation back before a retry. Every
// failure is logged as a code and answered as a value, so the queue never stops on the vault.

#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

class VaultCapacityRepository;
class VaultDirectDownloadCleanupService;

class VaultDownloadAccess final {
 public:
  // The unlocked master key; none (or a zeroed one) while the vault is locked.
  using UnlockedKey = std::function<MasterKey()>;
  // Moves a completed download into the vault with the key; answers the outcome's code, empty
  // for a committed item.
  using Move = std::function<QCoro::Task<QString>(qint64 downloadId, MasterKey key)>;

  VaultDownloadAccess(VaultPathResolver paths, VaultCapacityRepository& capacity, VaultDirectDownloadCleanupService& cleanup,
                      UnlockedKey unlockedKey, Move move = {});

  QString inboxDirectory() const { return paths_.inboxDir(); }
  bool isUnlocked() const;
  // While unlocked: moves the download in, then removes its save folder when the move left it
  // empty. Locked: nothing; the download waits in the inbox.
  QCoro::Task<void> ingestCompletedDownload(qint64 downloadId, QString saveFolder);
  // False when something is left that needs attention (also for a failure, logged).
  QCoro::Task<bool> releaseAfterFinalStop(qint64 downloadId);
  // Empty: the retry may go ahead; otherwise the refusal's code.
  QCoro::Task<std::optional<QString>> reacquireForRetry(qint64 downloadId, bool manual);

 private:
  VaultPathResolver paths_;
  VaultCapacityRepository& capacity_;
  VaultDirectDownloadCleanupService& cleanup_;
  UnlockedKey unlockedKey_;
  Move move_;
};

}  // namespace app::vault
