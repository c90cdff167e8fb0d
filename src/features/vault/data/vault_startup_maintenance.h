#pragma once

// Makes the vault consistent once per run, before anything can unlock it or send work into it:
// an interrupted reset is finished when its marker is there, otherwise the moves and reservations
// a previous run left half done are reconciled. Every caller waits for the same single run.

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QFuture>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

class VaultStartupMaintenance final {
 public:
  using Step = std::function<QCoro::Task<core::Result<void>>()>;

  // `finishReset` runs the reconciliation itself; none: a pending reset fails the maintenance.
  VaultStartupMaintenance(VaultPathResolver paths, Step finishReset, Step reconcile);
  Q_DISABLE_COPY_MOVE(VaultStartupMaintenance)

  // The first call starts the run; every call answers its outcome. Not retried before the next start.
  QCoro::Task<core::Result<void>> run();

 private:
  struct Shared;
  static QCoro::Task<void> runOnce(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace app::vault
