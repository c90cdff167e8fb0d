#pragma once

// Putting a finished file at its final path without ever replacing a file that is already there.
// Every step that places the file either succeeds atomically or fails when the name is taken, and a
// clash always reaches the caller as an error (EEXIST), never as an overwrite.

#include "core/errors/result.h"
#include "core/files/fs_ops.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::core {

// How cloneOrLinkFileWithoutReplacement placed the second copy.
enum class DeliveryWay { clone, link };

// "clone" / "link", as the engine statistics record them.
QString deliveryWayName(DeliveryWay way);

// Orders recorded way names from strongest to weakest: "clone" 0, "link" 1, "copy" (or any other word) 2.
int deliveryWayRank(const QString& wayName);

// Message of the error raised for a taken destination or an unexpected failure; its OsError names
// the failed step ("exclusive rename" or "link") and carries the errno.
inline constexpr char kPublishErrorMessage[] = "Could not publish media without replacement";

// Prefix and suffix of the staging name that a clone is made under before it is published.
inline constexpr char kTransferStagingPrefix[] = ".pelmor-transfer-";
inline constexpr char kTransferStagingSuffix[] = ".part";

// Moves `source` to `destinationPath` (both made absolute) on a background worker: an exclusive
// rename, else a hard link and removal of the source name, else an exclusive reservation of the
// destination renamed over. The source name is gone on success.
QCoro::Task<Result<void>> publishFileWithoutReplacement(QString source, QString destinationPath);

// Gives `sourcePath` a second, independent place at `destinationPath` on a background worker, by a
// copy-on-write clone or else a hard link. Nothing when neither is possible: the caller copies the
// bytes itself. The source is never changed.
QCoro::Task<Result<std::optional<DeliveryWay>>> cloneOrLinkFileWithoutReplacement(QString sourcePath,
                                                                                  QString destinationPath);

// Whether the folder lies in a cloud-drive folder; deliveries there copy, never clone or link.
bool isCloudSyncedDirectory(const QString& directory);

// The blocking algorithms themselves over a given layer of system calls, for the worker and for
// tests that make single steps fail. Paths must be absolute.
Result<void> publishWithoutReplacementNow(FsOps& ops, const QString& source, const QString& destination);
// The same over the names' bytes (QFile::encodeName), for names that are not UTF-8.
Result<void> publishWithoutReplacementNow(FsOps& ops, const QByteArray& source, const QByteArray& destination);
Result<std::optional<DeliveryWay>> cloneOrLinkWithoutReplacementNow(FsOps& ops, const QString& source,
                                                                    const QString& destination);

// ".pelmor-transfer-<pid>-<microseconds>-<random 32-bit>.part" inside `directory`; another
// `prefix` (with its leading dot) takes the place of ".pelmor-transfer-".
QString transferStagingPath(const QString& directory, const QString& prefix = {});

}  // namespace app::core
