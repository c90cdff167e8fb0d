#pragma once

// Destroys the private vault and leaves the application as if none had ever been set up: every
// object, every inbox and temp folder of downloads into it, its rows, the download records that
// belong to it, the browser credentials stored for them, its keys and its index. A marker file is
// written first and removed last; every step can be repeated, so a reset cut short anywhere is
// finished by running it again from the beginning (the start-up maintenance does).

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::core {
class SecureStorage;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::vault {

class VaultKeyServiceImpl;
class VaultMoveService;
class VaultReconciliationService;

class VaultResetCoordinator final {
 public:
  struct Callbacks {
    // True once the download's engine is stopped (the download repository's cancel succeeded).
    std::function<QCoro::Task<bool>(qint64 downloadId)> stopEngine;
    // True once the browser's cookie entry of the intent is gone.
    std::function<QCoro::Task<bool>(QString browserIntentId)> deleteCookieEntry;
    // True once the browser's direct-request entry of the download is gone.
    std::function<QCoro::Task<bool>(qint64 downloadId)> deleteDirectRequestEntry;
  };
  struct Options {
    // Where downloads keep their own temp folders.
    QString ownedTempRoot;
    // Holds the index generation's copy; null: no copy to remove.
    std::shared_ptr<core::SecureStorage> keychain;
    // Called after each finished step (1 to 14): crash tests stop the process there.
    std::function<void(int)> onStep;
  };

  VaultResetCoordinator(database::GeneratedAppDatabase& db, VaultPathResolver paths, std::shared_ptr<VaultKeyServiceImpl> keys,
                        VaultMoveService& moves, VaultReconciliationService& reconciliation, Callbacks callbacks, Options options);
  Q_DISABLE_COPY_MOVE(VaultResetCoordinator)

  // Fails with the error of the step that failed, the marker left for the next start.
  QCoro::Task<core::Result<void>> reset();

 private:
  QCoro::Task<core::Result<void>> guardedSteps();

  database::GeneratedAppDatabase& db_;
  VaultPathResolver paths_;
  std::shared_ptr<VaultKeyServiceImpl> keys_;
  VaultMoveService& moves_;
  VaultReconciliationService& reconciliation_;
  Callbacks callbacks_;
  Options options_;
};

}  // namespace app::vault
