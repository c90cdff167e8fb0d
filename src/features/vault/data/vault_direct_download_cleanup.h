#pragma once

// After a direct download stops for good without reaching the vault: removes its reservation
// folder and its own temp folder, then releases the reservation, or marks it for the start-up
// reconciliation to try again when a folder stays.

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::vault {

class VaultCapacityRepository;

// "<system temp>/<brand word>_downloads".
QString defaultOwnedDownloadTempRoot();
// Named the download id, an underscore and one to five digits or "work", and either strictly
// inside `root` (both made absolute and normalised, no link followed), or, when `inbox` is given,
// directly in the engine's hidden root ".<brand word>_downloads" inside a folder of the inbox:
// where the engine works when the inbox lies on another disk than `root`. That hidden root and
// its folder must be real folders (no links), the hidden root this user's alone (mode 0700).
bool isOwnedDownloadTempDir(const QString& path, qint64 downloadId, const QString& root, const QString& inbox = QString());
// True when nothing of the download's own temp folder is left: none named, or it is gone now.
// A folder not the download's own (or a link in its place) is false and never touched.
bool deleteOwnedDownloadTempDir(const std::optional<QString>& tempDir, qint64 downloadId, const QString& root,
                                const QString& inbox = QString());

class VaultDirectDownloadCleanupService final {
 public:
  VaultDirectDownloadCleanupService(database::GeneratedAppDatabase& db, VaultCapacityRepository& capacity, VaultPathResolver paths,
                                    QString ownedTempRoot = defaultOwnedDownloadTempRoot());

  // True when nothing is left to clean up. Never deletes a folder that is not the download's own.
  // A record deleted while this runs took its reservation along: its inbox folder goes too.
  QCoro::Task<core::Result<bool>> releaseAfterFinalStop(qint64 downloadId);

 private:
  database::GeneratedAppDatabase& db_;
  VaultCapacityRepository& capacity_;
  VaultPathResolver paths_;
  QString ownedTempRoot_;
};

}  // namespace app::vault
