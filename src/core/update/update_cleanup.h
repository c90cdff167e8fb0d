#pragma once

// The records that join the three parties of one install of the app's own update: the old copy,
// which writes the attempt's receipt "<nonce>.json" before it hands over; the host's installer,
// which publishes "<nonce>.installed" once it switched; and the new copy, which writes
// "<nonce>.ready" once its start has passed its gate and then has the installer's cleanup mode
// delete the old folder. Every record is created without overwriting and compared byte for byte.

#include "core/errors/result.h"
#include "core/update/update_install_staging.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace app::core {

class UpdateCleanup final {
 public:
  UpdateCleanup() = delete;

  // Runs a program and completes with its exit code (-1 when it could not run).
  using Runner = std::function<QCoro::Task<int>(QString program, QStringList arguments)>;

  // "<support>/update_cleanup" (not created).
  static QString pendingDirectory(const QString& supportDirectory);

  // Writes the receipt of a new attempt to replace `previousFolder` in `prefix` and answers its
  // nonce; "old_pid" is `oldPid`, this process when 0. Fails with "Invalid update cleanup identity" for empty values, with a
  // FileSystemException when the directory is a link or a record cannot be written.
  static Result<QString> prepare(const QString& prefix, const QString& previousFolder, const QString& bundle,
                                 const QString& directory, const QString& previousVersion,
                                 const QString& targetVersion, qint64 oldPid = 0);

  // Creates `path` with `text` unless anything exists there (a link counts); flushed.
  static Result<void> writeAtomic(const QString& path, const QByteArray& text);

  // For every receipt that names the running copy as its target: confirms the start with the
  // ready record and runs `host` in cleanup mode for the old folder; a cleanup that succeeded
  // deletes the receipt. Skipped entirely while the native bridge has failed, and while another
  // run of this process is under way. Errors are logged and leave the receipt for the next start.
  static QCoro::Task<void> reconcileOnStartup(RunningInstall running, QString bundle, QString currentVersion,
                                              QString directory, bool nativeBridgeOk, QString host, Runner runner);
  // QProcess, without a limit: the cleanup deletes one folder.
  static Runner processRunner();
};

}  // namespace app::core
