#include "features/library/data/library_import_service.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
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
#include <sys/stat.h>
#include <unistd.h>

namespace app::library {

using core::AppException;
using core::Result;

namespace {

int importErrno(const Result<void>& result) {
  const auto* error = dynamic_cast<const core::FileSystemException*>(result.exceptionOrNull().get());
  return error ? error->errorCode() : 0;
}

bool importIsRegularFile(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool importIsLink(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Creates the first free folder of `name`, " (2)", " (3)", … in `parent`.
Result<QString> importNumberedFolder(const QString& parent, const QString& name) {
  for (int number = 1;; ++number) {
    const QString candidate =
        file_steps::joinPath(parent, number == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(number));
    // A dangling link counts as free, as the name check follows links; mkdir refuses it anyway.
    if (QFileInfo::exists(candidate)) continue;
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) return Result<QString>::success(candidate);
    if (errno == EEXIST) continue;
    return Result<QString>::failure(core::FileSystemException(QStringLiteral("Cannot create directory"), candidate,
                                                              core::OsError::fromErrno(errno)));
  }
}

// Removes the folders of a tree that hold nothing, deepest first, the folder itself last.
void importDeleteEmptyTree(const QString& folder) {
  LibraryTreeWalkOptions options;
  options.directoriesOnly = true;
  Result<std::vector<LibraryTreeEntry>> walked = walkLibraryTree(folder, options);
  QStringList folders;
  if (walked.isSuccess()) {
    for (const LibraryTreeEntry& entry : walked.dataOrThrow())
      folders << file_steps::joinPath(folder, entry.relativePath);
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  folders << folder;
  for (const QString& path : folders) {
    if (disk::isDirectory(path, false) && !disk::hasEntries(path)) (void)disk::removeEmptyDirectory(path);
  }
}

}  // namespace

LibraryImportService::LibraryImportService(LibraryRepositoryImpl& repository, LibraryImportOptions options)
    : repository_(repository),
      copy_(options.copy ? std::move(options.copy) : defaultLibraryCopyStep()),
      newUuid_(options.newUuid ? std::move(options.newUuid)
                               : [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }) {}

QCoro::Task<QString> LibraryImportService::destination(QString root, std::optional<QString> collectionId) {
  QString folder = absoluteCleanPath(root);
  if (collectionId) folder = std::move(co_await repository_.resolveCollectionPath(*collectionId, folder)).dataOrThrow();
  paths_.ensureCollectionDirectory(folder);
  if (!co_await file_steps::offThread([folder] { return disk::isDirectory(folder); })) {
    throw AppException::storage(QString::fromLatin1(kDestinationUnavailableMessage), folder);
  }
  co_return folder;
}

QCoro::Task<QString> LibraryImportService::transferFile(QString source, QString target, LibraryImportMode mode) {
  const bool same = co_await file_steps::offThread([source, target] {
    const QString a = QFileInfo(source).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(target).canonicalFilePath();
  });
  if (same) co_return target;
  const QString folder = QFileInfo(target).absolutePath();
  const QString wanted = QFileInfo(target).fileName();

  // A move within one volume is a rename that never replaces; the bytes stay where they are.
  const bool renameFirst =
      mode == LibraryImportMode::move && !co_await file_steps::offThread([source] { return importIsLink(source); });
  if (renameFirst) {
    for (int number = 0; number < 10'000; ++number) {
      const QString candidate = file_steps::joinPath(folder, file_steps::numberedName(wanted, number));
      if (co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) continue;
      const Result<void> renamed = co_await core::publishFileWithoutReplacement(source, candidate);
      if (renamed.isSuccess()) co_return candidate;
      if (importErrno(renamed) == EXDEV) break;
      if (co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) continue;
      core::raise(renamed.exceptionOrNull());
    }
  }

  const QString part = target + QStringLiteral(".pelmor-") + newUuid_() + QStringLiteral(".part");
  const LibraryCopyStep copy = copy_;
  const Result<void> copied = co_await file_steps::offThread(
      [copy, source, part] { return copyVerifiedNow(copy, source, part, QString::fromLatin1(kIncompleteMessage)); });
  file_steps::check(copied);
  QString published;
  core::ExceptionPtr failure;
  for (int number = 0; number < 10'000 && published.isEmpty() && !failure; ++number) {
    const QString candidate = file_steps::joinPath(folder, file_steps::numberedName(wanted, number));
    if (co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) continue;
    const Result<void> done = co_await core::publishFileWithoutReplacement(part, candidate);
    if (done.isSuccess()) {
      published = candidate;
    } else if (!co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) {
      failure = done.exceptionOrNull();
    }
  }
  if (published.isEmpty()) {
    co_await file_steps::offThread([part] { (void)::unlink(QFile::encodeName(part).constData()); });
    if (failure) core::raise(failure);
    throw AppException::storage(QString::fromLatin1(kNoNameMessage), folder);
  }
  if (mode == LibraryImportMode::move) {
    const int removed = co_await file_steps::offThread(
        [source] { return ::unlink(QFile::encodeName(source).constData()) == 0 ? 0 : errno; });
    if (removed != 0 && removed != ENOENT) {
      throw core::FileSystemException(QStringLiteral("Cannot delete file"), source, core::OsError::fromErrno(removed));
    }
  }
  co_return published;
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
      if (seen.contains(source)) continue;
      seen.insert(source);
      // Folders, missing paths and special files (pipes, sockets, devices) are not media files.
      if (!co_await file_steps::offThread([source] { return importIsRegularFile(source); })) continue;
      const QString name = QFileInfo(source).fileName();
      const QString target = file_steps::joinPath(folder, co_await core::FileUtils::getUniqueFilename(folder, name));
      paths_.ensureCollectionDirectory(target);
      (void)co_await transferFile(source, target, mode);
      ++report.importedCount;
    }
    co_return report;
  });
}

QCoro::Task<int> LibraryImportService::importTree(QString source, QString top, LibraryImportMode mode) {
  LibraryTreeWalkOptions options;
  options.maxDepth = kMaxDepth;
  const std::vector<LibraryTreeEntry> entries = std::move(co_await file_steps::offThread([source, options] {
                                                  return walkLibraryTree(source, options);
                                                })).dataOrThrow();
  int count = 0;
  for (const LibraryTreeEntry& entry : entries) {
    if (entry.depth > kMaxDepth) continue;
    const QString target = file_steps::joinPath(top, entry.relativePath);
    paths_.ensureCollectionDirectory(target);
    if (entry.kind == LibraryEntryKind::directory) {
      file_steps::check(co_await file_steps::offThread([target] { return disk::createDirectories(target); }));
    } else if (entry.kind == LibraryEntryKind::regularFile) {
      const QString parent = QFileInfo(target).absolutePath();
      file_steps::check(co_await file_steps::offThread([parent] { return disk::createDirectories(parent); }));
      (void)co_await transferFile(file_steps::joinPath(source, entry.relativePath), target, mode);
      ++count;
    }
  }
  if (mode == LibraryImportMode::move) {
    co_await file_steps::offThread([source] {
      if (disk::isDirectory(source, false)) importDeleteEmptyTree(source);
    });
  }
  co_return count;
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
    const bool contains = co_await file_steps::offThread([source, target] {
      const QString from = QFileInfo(source).canonicalFilePath();
      const QString into = QFileInfo(target).canonicalFilePath();
      return from == into || into.startsWith(from + QLatin1Char('/')) || from == QLatin1String("/");
    });
    if (contains) throw AppException::storage(QString::fromLatin1(kContainsDestinationMessage), source);
    const QString name = QFileInfo(source).fileName();
    const QString top = std::move(co_await file_steps::offThread([target, name] {
                          return importNumberedFolder(target, name);
                        })).dataOrThrow();
    LibraryImportReport report;
    core::ExceptionPtr failure;
    try {
      report.importedCount = co_await importTree(source, top, mode);
    } catch (...) {
      failure = core::exceptionFromCurrent();
    }
    if (failure) {
      co_await file_steps::offThread([top] {
        if (disk::isDirectory(top, false) && !disk::hasEntries(top)) (void)disk::removeEmptyDirectory(top);
      });
      core::raise(failure);
    }
    co_return report;
  });
}

}  // namespace app::library
