/*
 * Moves or renames the files of many downloads and keeps their stored locations in step. Both
 * batches take the same path per id: load the row and refuse what belongs to the vault, check the
 * source of a completed download, have a free name picked and the file placed, then store the new
 * location. When storing fails, a moved file is sent back to its source. A failing id is counted,
 * gets a message and does not stop the rest; ids are handled one after another in list order.
 */
#include "features/downloads/public/domain/services/batch_file_operations_service.h"

#include "core/database/app_database.h"
#include "core/database/queries/media_queries.h"
#include "core/database/queries/vault_queries.h"
#include "core/errors/result.h"
#include "core/files/file_placement.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "features/downloads/public/data/download_local_data_source.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHashFunctions>
#include <QtCore/QSet>

#include <cerrno>
#include <sys/stat.h>

namespace app::downloads {

namespace {

// A batch never loops for ever on a folder where every counter is taken.
constexpr int kBatchFilesCounterLimit = 10'000;

// What lies at a path, the entry itself (links are not followed).
struct BatchFilesEntry {
  bool exists = false;
  bool regular = false;
  // Set when the test itself failed (no permission on the folder, say).
  QString error;
};

// A missing entry or a missing parent folder is a plain "not there", not an error. Other errno
// values are reported in `error`, because then nothing is known about the path.
BatchFilesEntry batchFilesEntryAt(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return {};
    return {false, false, core::OsError::fromErrno(code).toString()};
  }
  return {true, S_ISREG(info.st_mode), {}};
}

// The cleaned form lets renameFiles compare a source with a placed path as plain text.
QString batchFilesJoin(const QString& folder, const QString& name) {
  return QDir::cleanPath(QDir(folder).filePath(name));
}

// The first free name in `folder` for the file at `source`, placed there unless `hasFile` is false
// (a download whose file does not exist yet).
QCoro::Task<core::Result<core::FreeNamePlacement>> batchFilesPlace(QString source, QString folder, QString firstName,
                                                                   QString stem, QString extension, bool hasFile,
                                                                   std::function<bool(const QString&)> isClaimed,
                                                                   std::function<void(const QString&)> beforePlacing) {
  core::FreeNameRequest request;
  request.source = std::move(source);
  request.folder = std::move(folder);
  request.firstName = std::move(firstName);
  request.stem = std::move(stem);
  request.extension = std::move(extension);
  // Numbered names start at " (2)": the first name counts as the first.
  request.firstCounter = 2;
  request.attempts = kBatchFilesCounterLimit - 1;
  request.placeFile = hasFile;
  request.isClaimed = std::move(isClaimed);
  request.beforePlacing = std::move(beforePlacing);
  co_return co_await core::placeFileUnderFreeName(std::move(request));
}

// The source of a completed download: a regular file of its own, never what a link points to.
std::optional<QString> batchFilesSourceProblem(const QString& source) {
  const BatchFilesEntry entry = batchFilesEntryAt(source);
  // The error goes first: a failed test also leaves `exists` false and would otherwise be reported
  // as a missing file.
  if (!entry.error.isEmpty()) return entry.error;
  if (!entry.exists) return QStringLiteral("source file not found");
  if (!entry.regular) return QStringLiteral("source is not a regular file");
  return std::nullopt;
}

}  // namespace

QString BatchResult::toString() const {
  return QStringLiteral("BatchResult(succeeded: %1, failed: %2)").arg(succeeded).arg(failed);
}

// Messages stay out of the hash, so two results with equal counts hash alike whatever their texts.
std::size_t qHash(const BatchResult& result, std::size_t seed) {
  return qHashMulti(seed, result.succeeded, result.failed);
}

BatchFileOperationsService::BatchFileOperationsService(database::AppDatabase& database, Options options)
    : database_(database), options_(std::move(options)) {}

// Cuts at the last dot, the same place as extensionOf, so stem plus extension gives the name back:
// "a.tar.gz" splits into "a.tar" and ".gz". A name such as ".hidden" has an empty stem.
QString BatchFileOperationsService::stemOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? fileName : fileName.left(dot);
}

// The dot stays part of the extension; a name without a dot has an empty one.
QString BatchFileOperationsService::extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : fileName.mid(dot);
}

// Fills the placeholders of a rename pattern. A missing or empty title falls back to the stem of
// the current file name, a missing or empty uploader to "unknown". The result is raw text that may
// hold characters unfit for a file name, so renameFiles passes it through bareStem.
QString BatchFileOperationsService::applyPattern(const QString& pattern, const QString& fileName, int index,
                                                 const std::optional<QString>& title,
                                                 const std::optional<QString>& uploadDate,
                                                 const std::optional<QString>& uploader) {
  QString text = pattern;
  text.replace(QLatin1String("{title}"), title && !title->isEmpty() ? *title : stemOf(fileName));
  text.replace(QLatin1String("{uploader}"), uploader && !uploader->isEmpty() ? *uploader : QStringLiteral("unknown"));
  QString date;
  // Eight characters are split 4-2-2 with dashes between them. Text of another length, or none,
  // makes {date} vanish from the name.
  if (uploadDate && uploadDate->size() == 8) {
    date = uploadDate->left(4) + QLatin1Char('-') + uploadDate->mid(4, 2) + QLatin1Char('-') + uploadDate->mid(6, 2);
  }
  text.replace(QLatin1String("{date}"), date);
  text.replace(QLatin1String("{index}"), QString::number(index));
  return text;
}

QString BatchFileOperationsService::bareStem(const QString& stem) {
  // The guard runs last, because replacing characters and trimming spaces can bring a dash or dot
  // to the front: " -clip" starts with a dash once it is trimmed.
  return core::guardLeadingDashOrDot(core::replaceUnsafeNameCharacters(stem).simplified());
}

// Counter 1 stands for the first, unnumbered name and is passed on as 0.
QString BatchFileOperationsService::candidateName(const QString& stem, const QString& extension, int counter) {
  return core::fileNameWithCounter(stem, extension, counter > 1 ? counter : 0);
}

// Two signs tie a download to the vault: its folder, judged by the optional callback, or a
// capacity reservation stored for its id. The folder goes first, since a hit there spares the
// database query.
QCoro::Task<bool> BatchFileOperationsService::isVaultBound(qint64 id, QString saveFolder) {
  if (options_.looksLikeVaultInbox && options_.looksLikeVaultInbox(saveFolder)) co_return true;
  const auto reservation = co_await database::VaultQueries(database_).getVaultCapacityReservationByDownloadId(id);
  // When in doubt the download is the vault's.
  if (reservation.isFailure()) co_return true;
  co_return reservation.dataOrNull().has_value();
}

// Returns either the row with an empty message, or no row with the text to report. Callers test
// the row, not the message. The vault check sits here so that moves and renames refuse such
// downloads before they look at a file.
QCoro::Task<std::pair<std::optional<database::Download>, QString>> BatchFileOperationsService::operableRow(
    qint64 id, QString label) {
  const auto read = co_await DownloadLocalDataSource(database_).getDownloadById(id);
  if (read.isFailure()) {
    co_return std::pair{std::optional<database::Download>(),
                        label + QStringLiteral(": ") + core::readableMessage(read.exceptionOrNull())};
  }
  std::optional<database::Download> found = read.dataOrNull();
  if (!found) co_return std::pair{std::optional<database::Download>(), QStringLiteral("Download #%1 not found").arg(id)};
  const bool vaultBound = co_await isVaultBound(id, found->savePath);
  if (vaultBound) {
    co_return std::pair{std::optional<database::Download>(), label + QStringLiteral(": vault_bound_operation_unsupported")};
  }
  co_return std::pair{std::move(found), QString()};
}

// A callback given in the options takes the place of the database update altogether; its failure
// triggers the same rollback in the callers.
QCoro::Task<core::Result<void>> BatchFileOperationsService::storeLocation(qint64 id, QString fileName, QString folder) {
  if (options_.storeLocation) co_return co_await options_.storeLocation(id, std::move(fileName), std::move(folder));
  co_return co_await database::MediaQueries(database_).updateDownloadAndMediaAssetLocation(id, std::move(fileName),
                                                                                          std::move(folder));
}

QCoro::Task<BatchResult> BatchFileOperationsService::moveFiles(QList<qint64> ids, QString folder) {
  BatchResult result;
  const auto fail = [&result](QString message) {
    // Message and counter change together here. A failed rollback appends its message directly, so
    // there can be more messages than failures.
    result.messages.append(std::move(message));
    ++result.failed;
  };
  // A relative folder would land wherever the process happens to run.
  const bool absolute = !folder.isEmpty() && QDir::isAbsolutePath(folder);
  if (absolute) {
    folder = QDir::cleanPath(folder);
    // A failure here makes the moves fail one by one.
    (void)co_await core::FileUtils::ensureDirectoryExists(folder);
  }
  for (const qint64 id : std::as_const(ids)) {
    const QString label = QStringLiteral("Move #%1").arg(id);
    auto [found, failure] = co_await operableRow(id, label);
    if (!found) {
      fail(std::move(failure));
      continue;
    }
    const database::Download& row = *found;
    // Tested inside the loop so that each id gets its own failure, after the row check, whose
    // message takes precedence.
    if (!absolute) {
      fail(label + QStringLiteral(": target folder is not an absolute path"));
      continue;
    }
    // Files reach the vault only through its own import, never by a move into its inbox.
    if (options_.looksLikeVaultInbox && options_.looksLikeVaultInbox(folder)) {
      fail(label + QStringLiteral(": vault_bound_operation_unsupported"));
      continue;
    }
    // For a download in another state the file may not exist yet: the source check is skipped and
    // no file placement is asked for, but the new location is still stored.
    const bool completed = row.status == QLatin1String("completed");
    const QString source = batchFilesJoin(row.savePath, row.filename);
    if (completed) {
      if (const std::optional<QString> problem = batchFilesSourceProblem(source)) {
        fail(label + QStringLiteral(": ") + *problem);
        continue;
      }
    }
    const core::Result<core::FreeNamePlacement> placed =
        co_await batchFilesPlace(source, folder, row.filename, stemOf(row.filename), extensionOf(row.filename),
                                 completed, {}, options_.beforePlacing);
    if (placed.isFailure()) {
      fail(label + QStringLiteral(": ") + core::readableMessage(placed.exceptionOrNull()));
      continue;
    }
    const core::FreeNamePlacement placement = placed.dataOrThrow();
    // The file is placed before the row changes, under the name that was actually free, which can
    // differ from the old one. Until this succeeds the row still points to the source, which is
    // why a failure sends the file back there.
    const core::Result<void> stored = co_await storeLocation(id, placement.name, folder);
    if (stored.isFailure()) {
      if (placement.moved) {
        // Moving back without replacement keeps a file that has appeared at the source in the
        // meantime. If the way back fails, the message for it precedes the one for the storing
        // error.
        const core::Result<void> back = co_await core::moveFileWithoutReplacement(placement.path, source);
        if (back.isFailure()) {
          result.messages.append(label + QStringLiteral(" rollback failed: ") +
                                 core::readableMessage(back.exceptionOrNull()));
        }
      }
      fail(label + QStringLiteral(": ") + core::readableMessage(stored.exceptionOrNull()));
      continue;
    }
    ++result.succeeded;
  }
  co_return result;
}

QCoro::Task<BatchResult> BatchFileOperationsService::renameFiles(QList<qint64> ids, QString pattern) {
  BatchResult result;
  const auto fail = [&result](QString message) {
    result.messages.append(std::move(message));
    ++result.failed;
  };
  // Paths handed out in this batch. A download without a file leaves nothing on disk to show that
  // its name is taken, so a later id could otherwise be given the same one.
  QSet<QString> claimed;
  int index = 0;
  for (const qint64 id : std::as_const(ids)) {
    // Counted before the checks, so {index} follows the position in the list: the third id gets 3
    // even when the second failed.
    ++index;
    const QString label = QStringLiteral("Rename #%1").arg(id);
    auto [found, failure] = co_await operableRow(id, label);
    if (!found) {
      fail(std::move(failure));
      continue;
    }
    const database::Download& row = *found;
    const QString stem =
        bareStem(applyPattern(pattern, row.filename, index, row.title, row.uploadDate, row.uploader));
    if (stem.isEmpty()) {
      fail(label + QStringLiteral(": pattern produced empty filename"));
      continue;
    }
    QString extension = extensionOf(row.filename);
    // The stored name is searched as a whole, so a dot ahead of a slash yields an extension with a
    // path in it: "a.b/c" gives ".b/c". Such an extension is dropped, as is one with a null
    // character.
    if (extension.contains(QLatin1Char('/')) || extension.contains(QChar(0))) extension.clear();
    if (!QDir::isAbsolutePath(row.savePath)) {
      fail(label + QStringLiteral(": save folder is not an absolute path"));
      continue;
    }
    const QString folder = QDir::cleanPath(row.savePath);
    const bool completed = row.status == QLatin1String("completed");
    const QString source = batchFilesJoin(folder, row.filename);
    if (completed) {
      if (const std::optional<QString> problem = batchFilesSourceProblem(source)) {
        fail(label + QStringLiteral(": ") + *problem);
        continue;
      }
    }
    // With the pattern "clip" and two .mp4 downloads in one folder, the first gets "clip.mp4" and
    // the second "clip (2).mp4".
    const core::Result<core::FreeNamePlacement> placed = co_await batchFilesPlace(
        source, folder, candidateName(stem, extension, 1), stem, extension, completed,
        [&claimed](const QString& path) { return claimed.contains(path); }, options_.beforePlacing);
    if (placed.isFailure()) {
      fail(label + QStringLiteral(": ") + core::readableMessage(placed.exceptionOrNull()));
      continue;
    }
    const core::FreeNamePlacement placement = placed.dataOrThrow();
    // Claimed even if the name turns out unchanged, so that later ids keep away from it too.
    claimed.insert(placement.path);
    // The row already holds this name, so there is nothing to store and the id counts as a
    // success.
    if (placement.path == source || placement.name == row.filename) {
      ++result.succeeded;
      continue;
    }
    const core::Result<void> stored = co_await storeLocation(id, placement.name, folder);
    if (stored.isFailure()) {
      bool keepClaim = false;
      if (placement.moved) {
        const core::Result<void> back = co_await core::moveFileWithoutReplacement(placement.path, source);
        if (back.isFailure()) {
          keepClaim = true;
          result.messages.append(label + QStringLiteral(" rollback failed: ") +
                                 core::readableMessage(back.exceptionOrNull()));
        }
      }
      // The name becomes free again once the file is back or was not moved at all. After a failed
      // rollback the file still lies there, so the claim stays.
      if (!keepClaim) claimed.remove(placement.path);
      fail(label + QStringLiteral(": ") + core::readableMessage(stored.exceptionOrNull()));
      continue;
    }
    ++result.succeeded;
  }
  co_return result;
}

}  // namespace app::downloads
