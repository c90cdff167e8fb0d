/*
 * Places finished files by trying the strongest file-system operation first and weaker ones only
 * when the error says the operation is not supported. Moving goes from exclusive rename to hard
 * link to a reserved empty file; a second copy goes from clone to hard link to no answer. The
 * blocking functions take the layer of system calls as an argument, and the coroutines run them on
 * a worker thread with the real one. A clone is first made under a staging name and then moved by
 * the same steps as any other file.
 */
#include "core/files/publishing.h"

#include "core/files/file_system_exception.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace app::core {
namespace {

QByteArray publishingName(const QString& path) { return QFile::encodeName(path); }

QString absolute(const QString& path) { return QDir::current().absoluteFilePath(path); }

// The file system cannot rename without replacing: try a hard link instead.
bool exclusiveRenameUnsupported(int error) {
  // renameat2 reports EINVAL when the file system does not know the flag. EEXIST is not listed, so
  // a taken name ends the attempt instead of moving on to the next way.
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The file system has no hard links: fall back to the reservation.
bool hardLinkUnsupported(int error) {
  // link reports EPERM on a file system without hard links, which is why it counts as unsupported
  // here and not as a refusal.
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The step name goes where OsError::fromErrno would put its own text, so the error tells which
// operation failed.
FileSystemException publishError(const QString& destination, const char* step, int error) {
  return FileSystemException(QLatin1String(kPublishErrorMessage), destination,
                             OsError{QLatin1String(step), error});
}

// Last resort where neither exclusive renames nor hard links exist: claim the name with an
// exclusive creation, then rename over that empty file only.
Result<void> publishOverReservation(FsOps& ops, const QByteArray& from, const QByteArray& to, const QString& source,
                                    const QString& destination) {
  // Two publishers cannot both pass this point for one name: the second gets an error and has
  // nothing to clean up.
  if (const int error = ops.createExclusive(to); error != 0) {
    return Result<void>::failure(
        FileSystemException(QStringLiteral("Cannot create file"), destination, OsError::fromErrno(error)));
  }
  if (const int error = ops.rename(from, to); error != 0) {
    // The reservation is removed only if it can be measured and is still empty; an entry that has
    // gained bytes belongs to someone else and stays. Starting at -1 keeps an unset size from
    // passing for empty.
    qint64 size = -1;
    if (ops.entrySize(to, size) == 0 && size == 0) ops.unlink(to);
    return Result<void>::failure(FileSystemException(
        QStringLiteral("Cannot rename file to '") + destination + QLatin1Char('\''), source, OsError::fromErrno(error)));
  }
  return Result<void>::success();
}

// `source` and `destination` are the names as the errors show them.
Result<void> publishNow(FsOps& ops, const QByteArray& from, const QByteArray& to, const QString& source,
                        const QString& destination) {
  // Paths on two volumes give EXDEV, which is not an "unsupported" error, so the move fails here
  // and the link is not tried.
  const int renameError = ops.renameNoReplace(from, to);
  if (renameError == 0) return Result<void>::success();
  if (!exclusiveRenameUnsupported(renameError)) {
    return Result<void>::failure(publishError(destination, "exclusive rename", renameError));
  }

  // A hard link also fails when the name is taken, so this way keeps the no-replace rule as well.
  const int linkError = ops.link(from, to);
  if (linkError == 0) {
    // The published file is complete; a source name that cannot be removed stays as a second name.
    ops.unlink(from);
    return Result<void>::success();
  }
  if (!hardLinkUnsupported(linkError)) return Result<void>::failure(publishError(destination, "link", linkError));

  return publishOverReservation(ops, from, to, source, destination);
}

}  // namespace

QString deliveryWayName(DeliveryWay way) {
  return way == DeliveryWay::clone ? QStringLiteral("clone") : QStringLiteral("link");
}

int deliveryWayRank(const QString& wayName) {
  // An empty or unknown word is accepted and ranks last, level with "copy".
  if (wayName == QLatin1String("clone")) return 0;
  if (wayName == QLatin1String("link")) return 1;
  return 2;
}

// Process, time and random number together make a clash unlikely, for example
// .pelmor-transfer-4121-1700000000000000-77.part. Nothing is created or checked here; the clone's
// exclusive creation catches a name that is taken after all.
QString transferStagingPath(const QString& directory, const QString& prefix) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const quint32 random = QRandomGenerator::system()->generate();
  const QString start = prefix.isEmpty() ? QLatin1String(kTransferStagingPrefix) : prefix;
  return QDir(directory).filePath(start + QString::number(::getpid()) +
                                  QLatin1Char('-') + QString::number(micros) + QLatin1Char('-') +
                                  QString::number(random) + QLatin1String(kTransferStagingSuffix));
}

Result<void> publishWithoutReplacementNow(FsOps& ops, const QString& source, const QString& destination) {
  return publishNow(ops, publishingName(source), publishingName(destination), source, destination);
}

Result<void> publishWithoutReplacementNow(FsOps& ops, const QByteArray& source, const QByteArray& destination) {
  // The decoded names serve only for error texts; the calls get the original bytes, so a name that
  // does not survive decoding still works.
  return publishNow(ops, source, destination, QFile::decodeName(source), QFile::decodeName(destination));
}

Result<std::optional<DeliveryWay>> cloneOrLinkWithoutReplacementNow(FsOps& ops, const QString& source,
                                                                    const QString& destination) {
  using Answer = Result<std::optional<DeliveryWay>>;
  // Staging in the destination's own folder keeps the final rename within one file system.
  const QString staging = transferStagingPath(QFileInfo(destination).absolutePath());
  if (ops.cloneFile(publishingName(source), publishingName(staging)) == 0) {
    Result<void> published = publishWithoutReplacementNow(ops, staging, destination);
    // A clone that cannot be published is removed and reported; the hard link is not tried, as the
    // failure concerns the destination and not cloning.
    if (published.isFailure()) {
      ops.unlink(publishingName(staging));
      return Answer::failure(published.exceptionOrNull());
    }
    return Answer::success(DeliveryWay::clone);
  }
  // Any clone failure (no reflinks here, another volume, a link as source) leaves nothing behind.

  const int linkError = ops.link(publishingName(source), publishingName(destination));
  if (linkError == 0) return Answer::success(DeliveryWay::link);
  // Only a taken name is an error. Any other link failure, such as EXDEV for another volume,
  // answers nothing and leaves the copying to the caller.
  if (linkError == EEXIST) return Answer::failure(publishError(destination, "link", linkError));
  return Answer::success(std::nullopt);
}

QCoro::Task<Result<void>> publishFileWithoutReplacement(QString source, QString destinationPath) {
  // Made absolute before the worker starts, so a later change of the current folder cannot
  // redirect the move. The lambda holds its own copies of both names.
  const QString from = absolute(source);
  const QString to = absolute(destinationPath);
  QFuture<Result<void>> work =
      QtConcurrent::run([from, to]() { return publishWithoutReplacementNow(FsOps::system(), from, to); });
  co_return co_await work;
}

QCoro::Task<Result<std::optional<DeliveryWay>>> cloneOrLinkFileWithoutReplacement(QString sourcePath,
                                                                                  QString destinationPath) {
  const QString from = absolute(sourcePath);
  const QString to = absolute(destinationPath);
  QFuture<Result<std::optional<DeliveryWay>>> work =
      QtConcurrent::run([from, to]() { return cloneOrLinkWithoutReplacementNow(FsOps::system(), from, to); });
  co_return co_await work;
}

// Works on the path text alone, so the folder need not exist and links are not resolved.
bool isCloudSyncedDirectory(const QString& directory) {
  // The trailing "/" makes the cloud folder itself count, not only what lies inside it.
  const QString normalised = QDir::cleanPath(QDir::current().absoluteFilePath(directory)) + QLatin1Char('/');
  return normalised.contains(QLatin1String("/Library/Mobile Documents/")) ||
         normalised.contains(QLatin1String("/Library/CloudStorage/"));
}

}  // namespace app::core
