#pragma once

// Guards downloads whose destination is the vault inbox: a destination inside the inbox must
// belong to a reserved direct reservation, and a download bound to one stays inside its own
// reservation folder. Refusals are ValidationExceptions whose message is the code; file-system and
// database errors met while checking are passed on.

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

class VaultCapacityRepository;

class VaultDirectDownloadAdmission final {
 public:
  using ResolverFactory = std::function<VaultPathResolver()>;

  // The resolver is made afresh for every check; by default rooted where the app keeps its vault.
  explicit VaultDirectDownloadAdmission(VaultCapacityRepository& capacity, ResolverFactory resolver = {});

  // Before a download record exists.
  QCoro::Task<core::Result<void>> validate(std::optional<QString> reservationId, QString destination);
  // Before a stored download is dispatched or given another location.
  QCoro::Task<core::Result<void>> validateBound(qint64 downloadId, QString destination);
  // A direct reservation, in any phase, is bound to the download.
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64 downloadId);

 private:
  VaultCapacityRepository& capacity_;
  ResolverFactory resolver_;
};

}  // namespace app::vault
