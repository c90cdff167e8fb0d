#pragma once

// What the open vault holds and getting it back out. A restore decrypts every object of an item
// into the chosen folder under hidden temporary names, then publishes each under its own name or
// the next free one (nothing is replaced), journalled as a "restore" operation so that a crash in
// between is settled by the start-up reconciliation. The item stays in the vault.

#include "core/errors/result.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_item_models.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::vault {

class VaultRepositoryImpl;

struct VaultContentsEntry {
  QString itemId;
  // From the sealed metadata; empty when it does not open (`readable` false).
  QString name;
  bool readable = true;
  qint64 sizeBytes = 0;
  QDateTime vaultedAt;
  QString status;  // the stored status name
  bool operator==(const VaultContentsEntry&) const = default;
};

class VaultContentsService final {
 public:
  struct Options {
    // Called after each step of a restore (1 decrypted, 2 commit started, 3 published): crash
    // tests stop the process there.
    std::function<void(int)> restoreStep;
  };

  VaultContentsService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository, VaultPathResolver paths, Options options = {});

  // Every item, the most recently vaulted first; "vault_locked" without a key.
  QCoro::Task<core::Result<std::vector<VaultContentsEntry>>> list(MasterKey masterKey);
  // The paths the item's files now have in `folder`. Fails with "vault_item_missing",
  // "restore_folder_unavailable" (missing, not a folder, not writable), the decryption's code, or
  // the file system's; before the publishing starts nothing is left in the folder.
  QCoro::Task<core::Result<QStringList>> restore(QString itemId, QString folder, MasterKey masterKey);
  // Every object read and checked.
  QCoro::Task<core::Result<VaultVerifyReport>> verify(MasterKey masterKey);
  // Only what can be told without decrypting (sizes, the index): the check after an unlock.
  QCoro::Task<core::Result<VaultVerifyReport>> quickCheck(MasterKey masterKey);

  // The name a restored file gets: the last component of the stored name, never "." or "..".
  static QString safeRestoreName(const QString& stored);

 private:
  database::GeneratedAppDatabase& db_;
  VaultRepositoryImpl& repository_;
  VaultPathResolver paths_;
  Options options_;
};

// Whether the report names any problem at all.
bool vaultReportHasProblems(const VaultVerifyReport& report);

}  // namespace app::vault
