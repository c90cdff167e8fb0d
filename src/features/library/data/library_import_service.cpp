/*
 * Brings files or a whole folder tree into a collection folder, or into the library root when no
 * collection is given. importFiles and importFolder both resolve the target through destination,
 * hand each regular file to transferFile and gather the outcome in a LibraryImportReport.
 * importFolder first creates a fresh top folder, which importTree then fills from a walk of the
 * source. File system work runs through file_steps::offThread, and core::runCatching wraps both
 * public calls so that exceptions come back as a failed Result. A file that fails becomes a report
 * entry, and failWhenNothingWentIn turns it into an error only if no file went in.
 */
#include "features/library/data/library_import_service.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "features/library/data/library_disk.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_tree_walk.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::library {

using core::AppException;
using core::Result;

namespace {

// Nothing for a regular file (a link to one included), else why it is skipped.
std::optional<LibraryImportSkipReason> importSkipReasonOf(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::stat(name.constData(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return std::nullopt;
    return LibraryImportSkipReason::notAFile;
  }
  // Kept now because the lstat below may overwrite errno.
  const int error = errno;
  // stat follows links and lstat does not, so a path that only lstat can find is a link whose
  // target cannot be reached.
  if (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode)) return LibraryImportSkipReason::brokenLink;
  // Other errors, such as a parent folder without search permission, end up as notAFile because
  // the path may well exist.
  return error == ENOENT ? LibraryImportSkipReason::missing : LibraryImportSkipReason::notAFile;
}

Result<void> importFolderFailure(const char* message, const QByteArray& path, int error) {
  return Result<void>::failure(
      core::FileSystemException(QString::fromUtf8(message), QFile::decodeName(path), core::OsError::fromErrno(error)));
}

// Parents come before their children, so one level at a time is enough.
Result<void> importMakeFolderNow(const QByteArray& path) {
  if (::mkdir(path.constData(), 0777) == 0) return Result<void>::success();
  const int error = errno;
  struct stat info {};
  // A folder that is already there counts as made. lstat keeps a link to a folder from passing as
  // one, so the tree is not continued through a link to somewhere else.
  if (error == EEXIST && ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) return Result<void>::success();
  return importFolderFailure("Cannot create directory", path, error);
}

// The folder and any of its parents that are missing.
Result<void> importMakeFoldersNow(const QByteArray& path) {
  // Works upwards first: for /a/b/c with only /a present, the call for /a/b/c asks for /a/b, which
  // asks for /a, and that returns at once. Then /a/b and /a/b/c are made on the way back. Unlike
  // importMakeFolderNow, stat accepts a link to a folder here.
  struct stat info {};
  if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) return Result<void>::success();
  const qsizetype slash = path.lastIndexOf('/');
  // For /a the last slash is at 0, so the climb ends there instead of going on with an empty path.
  if (slash > 0) {
    const Result<void> parent = importMakeFoldersNow(path.left(slash));
    if (parent.isFailure()) return parent;
  }
  if (::mkdir(path.constData(), 0777) == 0) return Result<void>::success();
  const int error = errno;
  // Another process may have made the folder between the stat and the mkdir; that is as good as
  // making it here.
  if (error == EEXIST && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) return Result<void>::success();
  return importFolderFailure("Cannot create folder", path, error ? error : EIO);
}

// Creates the first free folder of `name`, " (2)", " (3)", … in `parent`.
Result<QString> importNumberedFolder(const QString& parent, const QString& name) {
  // With "Trip" and "Trip (2)" present, numbers 1 and 2 are passed over and "Trip (3)" is created.
  // An existing file of that name takes the number just as a folder does.
  for (int number = 1;; ++number) {
    const QString candidate =
        file_steps::joinPath(parent, number == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(number));
    // A dangling link counts as free, as the name check follows links; mkdir refuses it anyway.
    if (QFileInfo::exists(candidate)) continue;
    // The mkdir is what claims the name, not the check before it. If someone else takes the name
    // in between, EEXIST moves on to the next number, so a returned folder was created by this
    // call.
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) return Result<QString>::success(candidate);
    if (errno == EEXIST) continue;
    return Result<QString>::failure(core::FileSystemException(QStringLiteral("Cannot create directory"), candidate,
                                                              core::OsError::fromErrno(errno)));
  }
}

// Removes the folders of a tree that hold nothing, deepest first, the folder itself last; by their
// bytes, so a folder whose name is not UTF-8 goes too.
void importDeleteEmptyTree(const QString& folder) {
  LibraryTreeWalkOptions options;
  options.directoriesOnly = true;
  Result<std::vector<LibraryTreeEntry>> walked = walkLibraryTree(folder, options);
  const QByteArray top = QFile::encodeName(folder);
  QList<QByteArray> folders;
  // When the walk fails, the list holds just the top folder, and its rmdir succeeds only if it is
  // empty.
  if (walked.isSuccess()) {
    for (const LibraryTreeEntry& entry : walked.dataOrThrow()) folders << top + '/' + entry.nativeRelativePath;
  }
  // A path is longer than that of any folder above it, so sorting by length puts a/b/c before a/b
  // without working out depths.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
  folders << top;
  // rmdir takes an empty folder only, and never a link.
  for (const QByteArray& path : folders) (void)::rmdir(path.constData());
}

// One file that cannot go in stays behind named while the rest go in; when none went in, the
// first failure is the answer, so a selection that failed whole says why.
void failWhenNothingWentIn(const LibraryImportReport& report) {
  // Skips for other reasons raise nothing: a selection of broken links alone gives a normal report
  // with a count of 0.
  if (report.importedCount > 0) return;
  for (const LibraryImportSkip& skip : report.skipped) {
    if (skip.reason == LibraryImportSkipReason::failed && skip.error) core::raise(skip.error);
  }
}

}  // namespace

// Unset options are replaced here, so the other methods call copy_ and newUuid_ without checking
// them.
LibraryImportService::LibraryImportService(LibraryRepositoryImpl& repository, LibraryImportOptions options)
    : repository_(repository),
      copy_(options.copy ? std::move(options.copy) : defaultLibraryCopyStep()),
      newUuid_(options.newUuid ? std::move(options.newUuid)
                               : [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }) {}

QCoro::Task<QString> LibraryImportService::destination(QString root, std::optional<QString> collectionId) {
  QString folder = absoluteCleanPath(root);
  if (collectionId) folder = std::move(co_await repository_.resolveCollectionPath(*collectionId, folder)).dataOrThrow();
  paths_.ensureCollectionDirectory(folder);
  // Checked before the first transfer, so an unavailable destination ends the import with the
  // sources untouched.
  if (!co_await file_steps::offThread([folder] { return disk::isDirectory(folder); })) {
    throw AppException::storage(QString::fromLatin1(kDestinationUnavailableMessage), folder);
  }
  co_return folder;
}

// Paths travel as bytes, so a name that is not valid UTF-8 reaches the file system unchanged. A
// failed transfer is thrown, and both callers catch it per file.
QCoro::Task<QByteArray> LibraryImportService::transferFile(QByteArray source, QByteArray target, LibraryImportMode mode) {
  LibraryTransfer transfer;
  transfer.source = std::move(source);
  transfer.target = std::move(target);
  transfer.move = mode == LibraryImportMode::move;
  transfer.copy = copy_;
  // A fresh id per transfer keeps the work names of two transfers apart, even for the same target.
  transfer.workSuffix = ".pelmor-" + newUuid_().toLatin1() + ".part";
  transfer.incompleteMessage = QString::fromLatin1(kIncompleteMessage);
  transfer.noNameMessage = QString::fromLatin1(kNoNameMessage);
  co_return std::move(co_await file_steps::offThread([transfer] { return transferFileNow(transfer); })).dataOrThrow();
}

QCoro::Task<Result<LibraryImportReport>> LibraryImportService::importFiles(std::optional<QString> collectionId,
                                                                           QString root, LibraryImportMode mode,
                                                                           QStringList paths) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryImportReport> {
    const QString folder = co_await destination(root, collectionId);
    LibraryImportReport report;
    QSet<QString> seen;
    for (const QString& given : paths) {
      const QString source = absoluteCleanPath(given);
      // Without this, a path given twice would be copied twice, or on a move be reported as
      // missing the second time.
      if (seen.contains(source)) continue;
      seen.insert(source);
      // Folders, missing paths, broken links and special files (pipes, sockets, devices) are not
      // media files; the report names them.
      const std::optional<LibraryImportSkipReason> skip =
          co_await file_steps::offThread([source] { return importSkipReasonOf(source); });
      if (skip) {
        report.skipped.append({source, *skip});
        continue;
      }
      core::ExceptionPtr failure;
      try {
        const QString name = QFileInfo(source).fileName();
        // Asked anew for each file, after the previous transfer has finished, so two sources named
        // x.jpg from different folders do not get the same target.
        const QString target = file_steps::joinPath(folder, co_await core::FileUtils::getUniqueFilename(folder, name));
        paths_.ensureCollectionDirectory(target);
        (void)co_await transferFile(QFile::encodeName(source), QFile::encodeName(target), mode);
        ++report.importedCount;
      } catch (...) {
        failure = core::exceptionFromCurrent();
      }
      if (failure) report.skipped.append({source, LibraryImportSkipReason::failed, failure});
    }
    failWhenNothingWentIn(report);
    co_return report;
  });
}

QCoro::Task<void> LibraryImportService::importTree(QString source, QString top, LibraryImportMode mode,
                                                   LibraryImportReport& report) {
  LibraryTreeWalkOptions options;
  options.maxDepth = kMaxDepth;
  // The walk is complete before the first transfer, so moving files out does not disturb the
  // listing.
  const std::vector<LibraryTreeEntry> entries = std::move(co_await file_steps::offThread([source, options] {
                                                  return walkLibraryTree(source, options);
                                                })).dataOrThrow();
  // Each entry has two forms of its path: bytes for the file system calls, and a QString for the
  // path check and the report.
  const QByteArray nativeSource = QFile::encodeName(source);
  const QByteArray nativeTop = QFile::encodeName(top);
  for (const LibraryTreeEntry& entry : entries) {
    if (entry.depth > kMaxDepth) continue;
    const QString target = file_steps::joinPath(top, entry.relativePath);
    const QByteArray nativeTarget = nativeTop + '/' + entry.nativeRelativePath;
    paths_.ensureCollectionDirectory(target);
    switch (entry.kind) {
      case LibraryEntryKind::directory:
        file_steps::check(co_await file_steps::offThread([nativeTarget] { return importMakeFolderNow(nativeTarget); }));
        break;
      case LibraryEntryKind::symbolicLink:
        // Links inside a tree are reported and not followed, whereas importFiles accepts a link to
        // a regular file that was picked directly.
        report.skipped.append({file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::symbolicLink});
        break;
      case LibraryEntryKind::other:
        report.skipped.append({file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::notAFile});
        break;
      case LibraryEntryKind::regularFile: {
        // For /lib/Trip/day1/a.jpg this is /lib/Trip/day1. The folder normally exists by now and
        // the call returns after one stat; otherwise it is made again before the file arrives.
        const QByteArray parent = nativeTarget.left(nativeTarget.lastIndexOf('/'));
        file_steps::check(co_await file_steps::offThread([parent] { return importMakeFoldersNow(parent); }));
        core::ExceptionPtr failure;
        try {
          (void)co_await transferFile(nativeSource + '/' + entry.nativeRelativePath, nativeTarget, mode);
          ++report.importedCount;
        } catch (...) {
          failure = core::exceptionFromCurrent();
        }
        if (failure) {
          report.skipped.append(
              {file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::failed, failure});
        }
        break;
      }
    }
  }
  // Must come before the cleanup: if it raises, the source folders stay as they were and
  // importFolder tidies up the new top folder.
  failWhenNothingWentIn(report);
  if (mode == LibraryImportMode::move) {
    // Only a move clears the source. Files that were skipped or failed are still in place, and
    // their folders survive because they are not empty.
    co_await file_steps::offThread([source] {
      if (disk::isDirectory(source, false)) importDeleteEmptyTree(source);
    });
  }
}

QCoro::Task<Result<LibraryImportReport>> LibraryImportService::importFolder(std::optional<QString> collectionId,
                                                                            QString root, LibraryImportMode mode,
                                                                            QString folder) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryImportReport> {
    const QString source = absoluteCleanPath(folder);
    if (!co_await file_steps::offThread([source] { return disk::isDirectory(source); })) {
      throw AppException::storage(QString::fromLatin1(kFolderUnavailableMessage), source);
    }
    const QString target = co_await destination(root, collectionId);
    // Importing a folder into itself would put the new top folder inside the tree being walked.
    // Canonical paths also reveal a destination reached through a link. The added slash matters:
    // /m/pics contains /m/pics/lib but not /m/pics2. The root folder needs its own test, since "/"
    // plus a slash gives "//", which no canonical path starts with.
    const bool contains = co_await file_steps::offThread([source, target] {
      const QString from = QFileInfo(source).canonicalFilePath();
      const QString into = QFileInfo(target).canonicalFilePath();
      return from == into || into.startsWith(from + QLatin1Char('/')) || from == QLatin1String("/");
    });
    if (contains) throw AppException::storage(QString::fromLatin1(kContainsDestinationMessage), source);
    const QString name = QFileInfo(source).fileName();
    // The tree goes into a folder created just now, so its files keep their names without a search
    // for free ones.
    const QString top = std::move(co_await file_steps::offThread([target, name] {
                          return importNumberedFolder(target, name);
                        })).dataOrThrow();
    LibraryImportReport report;
    // The exception is carried out of the handler because the cleanup below uses co_await, which
    // C++ does not allow inside a catch block.
    core::ExceptionPtr failure;
    try {
      co_await importTree(source, top, mode, report);
    } catch (...) {
      failure = core::exceptionFromCurrent();
    }
    if (failure) {
      co_await file_steps::offThread([top] {
        // Removed only when empty: after a partly finished move, the files in it may be the only
        // copies left.
        if (disk::isDirectory(top, false) && !disk::hasEntries(top)) (void)disk::removeEmptyDirectory(top);
      });
      core::raise(failure);
    }
    co_return report;
  });
}

}  // namespace app::library
