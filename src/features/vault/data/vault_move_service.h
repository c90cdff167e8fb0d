#pragma once

// Moves a finished download into the vault: its file and the companions that belong to it are
// encrypted one by one into `tmp`, renamed into `objects`, committed as one item in one locked
// transaction that strips the download's row, and only then deleted. Everything before the
// commit is journalled and undone on failure; a crash at any point is finished or undone by the
// start-up reconciliation. Errors leave only as codes.

#include "core/errors/result.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_move_models.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::vault {

class VaultCapacityRepository;
class VaultRelatedFileResolver;
class VaultRepositoryImpl;

class VaultMoveService final {
 public:
  using Progress = std::function<void(int done, int total)>;
  using Encrypt = std::function<QCoro::Task<core::Result<VaultEncryptResult>>(QString source, QString destination,
                                                                            MasterKey key, QString objectId)>;

  struct Options {
    // A new lower-case UUID version 4 per call; QUuid's by default.
    std::function<QString()> newId;
    // Drops a thumbnail address from the network image cache; the application's cache by default.
    std::function<void(const QString& url)> evictThumbnail;
    // encryptFileInWorker by default.
    Encrypt encrypt;
    // Called after "objectsVerified", "committed" and each "deleted" plaintext file: crash tests
    // stop the process there.
    std::function<void(const QString& step)> onStep;
    // The move's own key copy as it is given back (all zeros by then).
    std::function<void(const SecretBytes& copy)> onKeyReleased;
  };

  // `resolver` none: one over the database and the file system.
  VaultMoveService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository, VaultCapacityRepository& capacity,
                   VaultPathResolver paths, std::shared_ptr<VaultRelatedFileResolver> resolver = nullptr, Options options = {});
  ~VaultMoveService();
  Q_DISABLE_COPY_MOVE(VaultMoveService)

  // Never fails. A second call for a download whose move runs shares that move's outcome.
  QCoro::Task<VaultMoveOutcome> moveToVault(qint64 downloadId, MasterKey masterKey, Progress onProgress = {});
  // Reads only.
  QCoro::Task<core::Result<VaultResolution>> resolveForConfirmation(qint64 downloadId);
  // Refuses new moves ("vault_reset_in_progress") and returns once none runs.
  QCoro::Task<void> quiesceForReset();
  void resumeAfterReset() { accepting_ = true; }

  // Deletes tmp/<id>.vlt.tmp and objects/<id>.vlt of every id (links not followed, a folder with
  // its contents); true when every one of them is gone. A pipe or socket stays and is false.
  static bool discardObjects(const VaultPathResolver& paths, const QStringList& objectIds);

 private:
  QCoro::Task<VaultMoveOutcome> guardedMove(qint64 downloadId, MasterKey masterKey, Progress onProgress);
  QCoro::Task<core::Result<VaultMoveOutcome>> move(qint64 downloadId, MasterKey key, Progress onProgress);

  database::GeneratedAppDatabase& db_;
  VaultRepositoryImpl& repository_;
  VaultCapacityRepository& capacity_;
  VaultPathResolver paths_;
  std::shared_ptr<VaultRelatedFileResolver> resolver_;
  Options options_;
  std::map<qint64, QFuture<VaultMoveOutcome>> running_;
  bool accepting_ = true;
};

}  // namespace app::vault
