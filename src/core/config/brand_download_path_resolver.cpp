/*
 * Works out the default download folder, trying the system's Downloads first and Documents second.
 * For brands with a folder of their own, resolveFirstLaunchDefault creates that subfolder on disk
 * and moves on to Documents when it can't, while resolvePickerDefault only composes the path.
 * Other brands get the plain folder from platformDefault. Trouble with Downloads goes to the debug
 * log; a failed Result comes back once Documents is of no use either.
 */
#include "core/config/brand_download_path_resolver.h"

#include "core/config/brand_config.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace app::core {
namespace {

QString errorText(const ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("null"); }

Result<QString> lookUp(const BrandDownloadPathResolver::FolderLookup& lookup) {
  // A missing lookup counts as "no such folder": success with an empty path, which callers must
  // check for before using the answer.
  if (!lookup) return Result<QString>::success(QString());
  // The lookup's own Result arrives wrapped in a second one; both layers are folded so that
  // callers test a single Result.
  return runCatchingSync([&] { return lookup(); }).when(
      [](const Result<QString>& answer) { return answer; },
      [](const ExceptionPtr& error) { return Result<QString>::failure(error); });
}

// Creates `parent/word` with its parents unless it exists, and checks that it exists now.
Result<QString> createBrandFolder(const QString& parent, const QString& word) {
  const QString folder = QDir(parent).filePath(word);
  std::error_code error;
  // The returned bool is ignored because it is false for a folder that already exists; the error
  // code alone decides, so a repeated call succeeds too.
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
  if (error) {
    return Result<QString>::failure(
        FileSystemException(QStringLiteral("Creation failed"), folder, OsError::fromErrno(error.value())));
  }
  if (!QFileInfo(folder).isDir()) {
    return Result<QString>::failure(FileSystemException(QStringLiteral("Directory was not created"), folder));
  }
  return Result<QString>::success(folder);
}

}  // namespace

Result<QString> BrandDownloadPathResolver::systemDownloadsFolder() {
  return Result<QString>::success(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

Result<QString> BrandDownloadPathResolver::systemDocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) {
    return Result<QString>::failure(FileSystemException(QStringLiteral("No Documents folder")));
  }
  return Result<QString>::success(documents);
}

BrandDownloadPathResolver::BrandDownloadPathResolver(FolderLookup downloadsLookup, FolderLookup documentsLookup)
    : BrandDownloadPathResolver(BrandConfig::current(), std::move(downloadsLookup), std::move(documentsLookup)) {}

// BrandConfig can't be copied, so config_ refers to the caller's object, which must outlive the
// resolver. The instances from BrandConfig::resolve are statics.
BrandDownloadPathResolver::BrandDownloadPathResolver(const BrandConfig& config, FolderLookup downloadsLookup,
                                                     FolderLookup documentsLookup)
    : config_(config), downloadsLookup_(std::move(downloadsLookup)), documentsLookup_(std::move(documentsLookup)) {}

// An empty word means "no subfolder"; of the four brands that is Tarnu. The word is the display
// name, not brandWord(), so Dorvick's folder is called "DORVK".
QString BrandDownloadPathResolver::brandFolderWord() const {
  if (config_.traits().brandedDownloadFolder) return config_.displayName();
  return QString();
}

Result<QString> BrandDownloadPathResolver::platformDefault() const {
  const Result<QString> downloads = lookUp(downloadsLookup_);
  if (downloads.isFailure()) {
    appLogger.debug(QStringLiteral("[BrandDownloadPathResolver] getDownloadsDirectory: ") +
                    errorText(downloads.exceptionOrNull()));
  } else if (!downloads.dataOrThrow().isEmpty()) {
    return downloads;
  }
  const Result<QString> documents = lookUp(documentsLookup_);
  // Turns an empty answer into a failure, so a success from this method carries a non-empty path.
  if (documents.isSuccess() && documents.dataOrThrow().isEmpty()) {
    return Result<QString>::failure(FileSystemException(QStringLiteral("No Documents folder")));
  }
  return documents;
}

Result<QString> BrandDownloadPathResolver::resolveFirstLaunchDefault() const {
  const QString word = brandFolderWord();
  if (word.isEmpty()) return platformDefault();

  // platformDefault is not enough here: Downloads may be known and the subfolder still fail to be
  // created, and then Documents must get its turn.
  const Result<QString> downloads = lookUp(downloadsLookup_);
  if (downloads.isFailure()) {
    appLogger.debug(QStringLiteral("[BrandDownloadPathResolver] getDownloadsDirectory: ") +
                    errorText(downloads.exceptionOrNull()));
  } else if (downloads.dataOrThrow().isEmpty()) {
    appLogger.debug(QStringLiteral("[BrandDownloadPathResolver] getDownloadsDirectory: ") +
                    QStringLiteral("no Downloads folder"));
  } else {
    const Result<QString> branded = createBrandFolder(downloads.dataOrThrow(), word);
    if (branded.isSuccess()) return branded;
    appLogger.debug(QStringLiteral("[BrandDownloadPathResolver] could not create branded Downloads: ") +
                    errorText(branded.exceptionOrNull()));
  }

  // Keeps why Documents failed, for the error log. The reasons from Downloads are in the debug
  // log, and the caller gets one general message.
  ExceptionPtr lastError;
  const Result<QString> documents = lookUp(documentsLookup_);
  if (documents.isFailure()) {
    lastError = documents.exceptionOrNull();
  } else if (documents.dataOrThrow().isEmpty()) {
    lastError = std::make_shared<const FileSystemException>(QStringLiteral("No Documents folder"));
  } else {
    const Result<QString> branded = createBrandFolder(documents.dataOrThrow(), word);
    if (branded.isSuccess()) return branded;
    lastError = branded.exceptionOrNull();
  }
  appLogger.error(QStringLiteral("[BrandDownloadPathResolver] could not create a default download folder"),
                  lastError);
  return Result<QString>::failure(
      FileSystemException(QStringLiteral("Could not create a default download folder in Downloads or Documents")));
}

// Creates nothing, so the path may not exist yet: "/home/u/Downloads" and "Pelmor" give
// "/home/u/Downloads/Pelmor". If that folder can't be created, resolveFirstLaunchDefault tries
// Documents instead, so the two answers can differ.
Result<QString> BrandDownloadPathResolver::resolvePickerDefault() const {
  const Result<QString> base = platformDefault();
  const QString word = brandFolderWord();
  if (word.isEmpty() || base.isFailure()) return base;
  return Result<QString>::success(QDir(base.dataOrThrow()).filePath(word));
}

}  // namespace app::core
