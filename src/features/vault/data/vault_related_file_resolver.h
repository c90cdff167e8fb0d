#pragma once

// Which files belong to a finished download, and what forbids moving them into the vault. The
// resolver reads nothing itself: the database and the folder come in as functions.

#include "core/errors/result.h"
#include "features/vault/domain/vault_move_models.h"

#include <QtCore/QString>

#include <functional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

class VaultRelatedFileResolver {
 public:
  virtual ~VaultRelatedFileResolver() = default;
  virtual QCoro::Task<core::Result<VaultResolution>> resolve(qint64 downloadId, QString downloadMethod, QString filename,
                                                             QString directory) = 0;
};

// One entry directly inside a folder.
struct VaultListedFile {
  QString name;
  // A regular file itself, not a link, a pipe, a socket or a device.
  bool regular = false;
};

class VaultRelatedFileResolverImpl final : public VaultRelatedFileResolver {
 public:
  using CountConversionJobs = std::function<QCoro::Task<core::Result<qint64>>(qint64 downloadId, QString path)>;
  // A regular file, links not followed: the move reads and deletes the entry itself.
  using FileExists = std::function<bool(const QString& path)>;
  // Every entry of the folder but folders, in listing order; empty when it does not exist.
  using ListFiles = std::function<std::vector<VaultListedFile>(const QString& directory)>;

  VaultRelatedFileResolverImpl(CountConversionJobs countConversionJobs, FileExists fileExists = {}, ListFiles listFiles = {});

  static bool regularFileExists(const QString& path);
  static std::vector<VaultListedFile> listFolder(const QString& directory);

  // A companion shares the primary's stem; one of no known role, or one that is not a regular
  // file (a link could lead anywhere), blocks the move. A folder that is not a clean absolute
  // path has no primary file.
  QCoro::Task<core::Result<VaultResolution>> resolve(qint64 downloadId, QString downloadMethod, QString filename,
                                                     QString directory) override;

 private:
  CountConversionJobs countConversionJobs_;
  FileExists fileExists_;
  ListFiles listFiles_;
};

}  // namespace app::vault
