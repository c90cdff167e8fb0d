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
#include <fcntl.h>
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

// Nothing for a regular file (a link to one included), else why it is skipped.
std::optional<LibraryImportSkipReason> importSkipReasonOf(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::stat(name.constData(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return std::nullopt;
    return LibraryImportSkipReason::notAFile;
  }
  const int error = errno;
  if (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode)) return LibraryImportSkipReason::brokenLink;
  return error == ENOENT ? LibraryImportSkipReason::missing : LibraryImportSkipReason::notAFile;
}

// Whether the path survives the trip through QString; a name that is not UTF-8 does not.
bool importNameRoundTrips(const QByteArray& native) { return QFile::encodeName(QFile::decodeName(native)) == native; }

Result<void> importRawFailure(const char* message, const QByteArray& path, int error) {
  return Result<void>::failure(
      core::FileSystemException(QString::fromUtf8(message), QFile::decodeName(path), core::OsError::fromErrno(error)));
}

QByteArray importNumberedNative(const QByteArray& name, int number) {
  if (number == 0) return name;
  const qsizetype dot = name.lastIndexOf('.');
  const QByteArray stem = dot >= 0 ? name.left(dot) : name;
  const QByteArray extension = dot >= 0 ? name.mid(dot) : QByteArray();
  return stem + " (" + QByteArray::number(number) + ")" + extension;
}

// Gives `from` the first free numbered form of `name` in `folder` without replacing anything:
// a hard link is refused when the name is taken. Answers the name, or errno (EXDEV across
// volumes, EPERM where links are not supported).
std::pair<QByteArray, int> importLinkUnderFreeName(const QByteArray& from, const QByteArray& folder,
                                                   const QByteArray& name) {
  for (int number = 0; number < 10'000; ++number) {
    const QByteArray candidate = folder + '/' + importNumberedNative(name, number);
    if (::link(from.constData(), candidate.constData()) == 0) return {candidate, 0};
    if (errno != EEXIST) return {candidate, errno};
  }
  return {QByteArray(), EEXIST};
}

Result<void> importCopyBytesNow(const QByteArray& source, const QByteArray& part) {
  const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return importRawFailure("Cannot open file", source, errno);
  struct stat before {};
  if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
    const int error = errno;
    ::close(in);
    return importRawFailure("Cannot read file information", source, error == 0 ? EINVAL : error);
  }
  const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return importRawFailure("Cannot create file", part, error);
  }
  Result<void> outcome = Result<void>::success();
  qint64 written = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      outcome = importRawFailure("Cannot read file", source, errno);
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        outcome = importRawFailure("Cannot write file", part, errno);
        break;
      }
      done += put;
      written += put;
    }
    if (outcome.isFailure()) break;
  }
  struct stat after {};
  if (outcome.isSuccess() && ::fsync(out) != 0) outcome = importRawFailure("Cannot flush file", part, errno);
  if (outcome.isSuccess() && (::fstat(in, &after) != 0 || after.st_size != before.st_size || written != before.st_size)) {
    outcome = Result<void>::failure(AppException::storage(
        QString::fromLatin1(LibraryImportService::kIncompleteMessage), QFile::decodeName(part)));
  }
  ::close(in);
  if (::close(out) != 0 && outcome.isSuccess()) outcome = importRawFailure("Cannot write file", part, errno);
  if (outcome.isFailure()) (void)::unlink(part.constData());
  return outcome;
}

// A file whose path is not UTF-8 goes by its bytes from start to end, so that it keeps its real
// name: through QString it would be looked for under U+FFFD and not be found.
Result<void> importRawFileNow(const QByteArray& source, const QByteArray& folder, const QByteArray& name,
                              LibraryImportMode mode, const QByteArray& workSuffix) {
  if (mode == LibraryImportMode::move) {
    const auto [linked, error] = importLinkUnderFreeName(source, folder, name);
    if (error == 0) {
      if (::unlink(source.constData()) != 0 && errno != ENOENT) return importRawFailure("Cannot delete file", source, errno);
      return Result<void>::success();
    }
    if (error != EXDEV && error != EPERM && error != ENOTSUP && error != EMLINK) {
      return importRawFailure("Cannot move file", linked.isEmpty() ? source : linked, error);
    }
  }
  const QByteArray part = folder + '/' + name + workSuffix;
  const Result<void> copied = importCopyBytesNow(source, part);
  if (copied.isFailure()) return copied;
  const auto [published, error] = importLinkUnderFreeName(part, folder, name);
  (void)::unlink(part.constData());
  if (error != 0) return importRawFailure("Cannot publish file", published.isEmpty() ? folder : published, error);
  if (mode == LibraryImportMode::move && ::unlink(source.constData()) != 0 && errno != ENOENT) {
    return importRawFailure("Cannot delete file", source, errno);
  }
  return Result<void>::success();
}

// Parents come before their children, so one level at a time is enough.
Result<void> importMakeFolderNow(const QByteArray& path) {
  if (::mkdir(path.constData(), 0777) == 0) return Result<void>::success();
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) return Result<void>::success();
  return importRawFailure("Cannot create directory", path, error);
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
      // Folders, missing paths, broken links and special files (pipes, sockets, devices) are not
      // media files; the report names them.
      const std::optional<LibraryImportSkipReason> skip =
          co_await file_steps::offThread([source] { return importSkipReasonOf(source); });
      if (skip) {
        report.skipped.append({source, *skip});
        continue;
      }
      const QString name = QFileInfo(source).fileName();
      const QString target = file_steps::joinPath(folder, co_await core::FileUtils::getUniqueFilename(folder, name));
      paths_.ensureCollectionDirectory(target);
      (void)co_await transferFile(source, target, mode);
      ++report.importedCount;
    }
    co_return report;
  });
}

QCoro::Task<void> LibraryImportService::importTree(QString source, QString top, LibraryImportMode mode,
                                                   LibraryImportReport& report) {
  LibraryTreeWalkOptions options;
  options.maxDepth = kMaxDepth;
  const std::vector<LibraryTreeEntry> entries = std::move(co_await file_steps::offThread([source, options] {
                                                  return walkLibraryTree(source, options);
                                                })).dataOrThrow();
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
        report.skipped.append({file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::symbolicLink});
        break;
      case LibraryEntryKind::other:
        report.skipped.append({file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::notAFile});
        break;
      case LibraryEntryKind::regularFile: {
        if (importNameRoundTrips(entry.nativeRelativePath)) {
          const QString parent = QFileInfo(target).absolutePath();
          file_steps::check(co_await file_steps::offThread([parent] { return disk::createDirectories(parent); }));
          (void)co_await transferFile(file_steps::joinPath(source, entry.relativePath), target, mode);
        } else {
          const QByteArray from = nativeSource + '/' + entry.nativeRelativePath;
          const qsizetype slash = nativeTarget.lastIndexOf('/');
          const QByteArray folder = nativeTarget.left(slash);
          const QByteArray name = nativeTarget.mid(slash + 1);
          const QByteArray suffix = ".pelmor-" + newUuid_().toLatin1() + ".part";
          const Result<void> moved = co_await file_steps::offThread(
              [from, folder, name, mode, suffix] { return importRawFileNow(from, folder, name, mode, suffix); });
          if (moved.isFailure() && importErrno(moved) == ENOENT) {
            report.skipped.append({file_steps::joinPath(source, entry.relativePath), LibraryImportSkipReason::missing});
            break;
          }
          file_steps::check(moved);
        }
        ++report.importedCount;
        break;
      }
    }
  }
  if (mode == LibraryImportMode::move) {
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
      co_await importTree(source, top, mode, report);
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
