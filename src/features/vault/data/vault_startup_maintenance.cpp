#include "features/vault/data/vault_startup_maintenance.h"

#include "core/errors/exception.h"
#include "core/utils/detached_task.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QPromise>

namespace app::vault {

using core::Result;

struct VaultStartupMaintenance::Shared {
  VaultPathResolver paths;
  Step finishReset;
  Step reconcile;
  std::optional<QFuture<void>> done;
  std::optional<Result<void>> outcome;
};

VaultStartupMaintenance::VaultStartupMaintenance(VaultPathResolver paths, Step finishReset, Step reconcile)
    : shared_(std::make_shared<Shared>(Shared{std::move(paths), std::move(finishReset), std::move(reconcile), std::nullopt, std::nullopt})) {}

QCoro::Task<void> VaultStartupMaintenance::runOnce(std::shared_ptr<Shared> shared) {
  QPromise<void> promise;
  shared->done = promise.future();
  promise.start();
  Result<void> outcome = Result<void>::success();
  try {
    outcome = shared->paths.ensureLayout();
    if (outcome.isSuccess()) {
      if (shared->paths.isResetPending()) {
        outcome = shared->finishReset ? co_await shared->finishReset()
                                      : Result<void>::failure(core::PlainException(QStringLiteral("vault_reset_unavailable")));
      } else if (shared->reconcile) {
        outcome = co_await shared->reconcile();
      }
    }
  } catch (...) {
    outcome = Result<void>::failure(core::exceptionFromCurrent());
  }
  shared->outcome = std::move(outcome);
  promise.finish();
}

QCoro::Task<Result<void>> VaultStartupMaintenance::run() {
  const std::shared_ptr<Shared> shared = shared_;
  if (!shared->done) {
    // Started on its own and awaited through the future below, so a caller that goes away stops nothing.
    core::runDetached(runOnce(shared), QStringLiteral("[Vault]"));
  }
  if (!shared->outcome) co_await QFuture<void>(*shared->done);
  co_return *shared->outcome;
}

}  // namespace app::vault
