/*
 * Finds a usable folder to open a chooser at, runs the chooser, and tries once more if the folder
 * turns out to be missing. A choose call keeps its state in a Run object: the requested folder is
 * checked first, and the default folder stands in when it cannot be used. After most waits the
 * code asks whether the caller is still active and, if not, ends with an empty result. Expected
 * file system failures lead to the default folder, while others are thrown and become the failed
 * result of choose.
 */
#include "features/home/domain/save_folder_picker.h"

#include "core/errors/exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <QCoro/QCoroTask>

#include <cerrno>
#include <sys/stat.h>

namespace app::home {

namespace {

using core::FileSystemException;

// Makes the path absolute and drops ".", ".." and doubled slashes, so that the same folder written
// in two ways compares equal; symbolic links are not resolved.
QString saveFolderNormalize(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

bool saveFolderIsFileSystemFailure(const core::ExceptionPtr& error) {
  return dynamic_cast<const FileSystemException*>(error.get()) != nullptr;
}

// Unwraps a success and throws a failure, which leaves the nested coroutines at once instead of
// being passed up by hand.
template <typename T>
T saveFolderTake(core::Result<T> result) {
  return std::move(result).dataOrThrow();
}

}  // namespace

// The state of one choose call: the default folder, resolved at most once, and the folders the
// user already agreed to recreate.
class SaveFolderPicker::Run final {
 public:
  explicit Run(const Operations& operations) : ops_(operations) {}

  // The chosen folder, an empty text for "nothing"; throws on failures that reach the caller.
  QCoro::Task<QString> choose(QString initialFolder) {
    std::optional<QString> start = co_await prepare(initialFolder);
    // The chooser opens at most twice: a missing-path failure on the first attempt prepares the
    // folder again, and a failure on the second is raised whatever it is.
    for (int attempt = 1; start && !start->isEmpty(); ++attempt) {
      if (!ops_.isActive()) co_return QString();
      core::Result<QString> picked = co_await ops_.pickFolder(*start);
      if (picked.isSuccess()) {
        if (!ops_.isActive()) co_return QString();
        co_return saveFolderTake(std::move(picked));
      }
      const core::ExceptionPtr error = picked.exceptionOrNull();
      if (attempt >= 2 || !isMissingPathError(error)) core::raise(error);
      start = co_await prepare(*start);
    }
    co_return QString();
  }

 private:
  // The folder the chooser should open at; nothing ends the choose with nothing.
  QCoro::Task<std::optional<QString>> prepare(QString requested) {
    // A blank, "~/" or relative request goes to the default folder without a question or a report.
    const QString trimmed = requested.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("~/")) || !QDir::isAbsolutePath(trimmed)) {
      co_return co_await prepareDefault();
    }
    QString path = saveFolderNormalize(requested);
    core::Result<FileSystemEntityType> typed = co_await ops_.entityTypeOf(path);
    if (!ops_.isActive()) co_return std::nullopt;
    if (typed.isFailure()) {
      const core::ExceptionPtr error = typed.exceptionOrNull();
      // Only a file system failure is reported and replaced by the default; any other kind ends
      // the whole choose.
      if (!saveFolderIsFileSystemFailure(error)) core::raise(error);
      ops_.onPrepareFailed(error);
      co_return co_await prepareDefault();
    }
    const FileSystemEntityType type = saveFolderTake(std::move(typed));
    if (type == FileSystemEntityType::directory) co_return std::move(path);

    const std::optional<QString> fallback = co_await resolveDefault();
    if (!fallback) co_return std::nullopt;
    // Something other than a folder at the path cannot be created over, and a missing default
    // folder is created without asking the user.
    if (type != FileSystemEntityType::notFound || path == *fallback) co_return co_await prepareDefault();

    // An agreed path is remembered, so if it vanishes again before the second attempt it is
    // recreated without a second question.
    if (!recreated_.contains(path)) {
      const std::optional<MissingSaveFolderChoice> answer = co_await ops_.confirmMissingFolder(path);
      if (!ops_.isActive()) co_return std::nullopt;
      if (!answer || *answer == MissingSaveFolderChoice::cancel) co_return std::nullopt;
      if (*answer == MissingSaveFolderChoice::useDefault) co_return co_await prepareDefault();
      recreated_.insert(path);
    }
    core::Result<void> created = co_await createFolder(path, QStringLiteral("Could not create folder"));
    if (!ops_.isActive()) co_return std::nullopt;
    if (created.isFailure()) {
      const core::ExceptionPtr error = created.exceptionOrNull();
      if (!saveFolderIsFileSystemFailure(error)) core::raise(error);
      ops_.onPrepareFailed(error);
      co_return co_await prepareDefault();
    }
    co_return std::move(path);
  }

  // The last resort, with nothing to fall back on: a failure to read, a non-folder at the path or
  // a failed creation is raised to the caller.
  QCoro::Task<std::optional<QString>> prepareDefault() {
    const std::optional<QString> fallback = co_await resolveDefault();
    if (!fallback) co_return std::nullopt;
    const FileSystemEntityType type = saveFolderTake(co_await ops_.entityTypeOf(*fallback));
    if (!ops_.isActive()) co_return std::nullopt;
    if (type == FileSystemEntityType::directory) co_return *fallback;
    if (type != FileSystemEntityType::notFound) {
      core::raise(std::make_shared<const FileSystemException>(QStringLiteral("The default folder path is not a directory"),
                                                             *fallback));
    }
    core::Result<void> created = co_await createFolder(*fallback, QStringLiteral("Could not create the default folder"));
    if (!ops_.isActive()) co_return std::nullopt;
    if (created.isFailure()) core::raise(created.exceptionOrNull());
    co_return *fallback;
  }

  QCoro::Task<std::optional<QString>> resolveDefault() {
    if (!default_) {
      core::Result<QString> resolved = co_await ops_.resolveDefaultFolder();
      // Checked before the result is unwrapped, so a failure that arrives after the caller became
      // inactive ends quietly instead of throwing.
      if (!ops_.isActive()) co_return std::nullopt;
      default_ = saveFolderNormalize(saveFolderTake(std::move(resolved)));
    }
    // An explicit copy: clang 14 would move the member out on co_return.
    co_return std::optional<QString>(default_);
  }

  // Creates the folder with its parents; a failure, or anything but a folder afterwards, is a
  // FileSystemException.
  QCoro::Task<core::Result<void>> createFolder(QString path, QString failureMessage) {
    core::Result<QString> made = co_await core::FileUtils::ensureDirectoryExists(path);
    if (made.isFailure()) co_return core::Result<void>::failure(made.exceptionOrNull());
    // The type is read again after creation, because success is reported only once a folder is
    // seen at the path.
    core::Result<FileSystemEntityType> after = co_await ops_.entityTypeOf(path);
    if (after.isFailure()) co_return core::Result<void>::failure(after.exceptionOrNull());
    if (after.dataOrNull() != FileSystemEntityType::directory) {
      co_return core::Result<void>::failure(FileSystemException(failureMessage, path));
    }
    co_return core::Result<void>::success();
  }

  // A reference into the picker, not a copy, so the picker must stay alive until the task from
  // choose has finished.
  const Operations& ops_;
  std::optional<QString> default_;
  QSet<QString> recreated_;
};

SaveFolderPicker::SaveFolderPicker(Operations operations) : operations_(std::move(operations)) {}

QCoro::Task<core::Result<QString>> SaveFolderPicker::choose(QString initialFolder) const {
  // Lives in this coroutine's frame, which stays suspended until the inner task ends; that keeps
  // the lambda's references to it and to initialFolder valid.
  Run run(operations_);
  co_return co_await core::runCatching([&]() -> QCoro::Task<QString> { co_return co_await run.choose(initialFolder); });
}

QCoro::Task<core::Result<QString>> SaveFolderPicker::openAtExistingFolder(QString initialDirectory, PickFolder pick) {
  QString start = initialDirectory.trimmed();
  if (!start.isEmpty()) {
    core::Result<FileSystemEntityType> type = co_await fileSystemEntityType(start);
    if (type.isFailure() && !saveFolderIsFileSystemFailure(type.exceptionOrNull())) {
      co_return core::Result<QString>::failure(type.exceptionOrNull());
    }
    // After a file system failure dataOrNull is empty and so differs from directory, which clears
    // the start just as a missing folder does.
    if (type.dataOrNull() != FileSystemEntityType::directory) start.clear();
  }
  core::Result<QString> picked = co_await pick(start);
  // The second pick happens only if the first was given a folder; with an empty start it would
  // repeat the same call.
  if (picked.isFailure() && !start.isEmpty() && isMissingPathError(picked.exceptionOrNull())) {
    co_return co_await pick(QString());
  }
  co_return std::move(picked);
}

bool SaveFolderPicker::isMissingPathError(const core::ExceptionPtr& error) {
  if (!error) return false;
  // A file system exception is judged by its error code alone; the text search below is for other
  // exception types.
  if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(error.get())) {
    return fileSystem->osError() && (fileSystem->errorCode() == ENOENT || fileSystem->errorCode() == ENOTDIR);
  }
  // Matches 0x80070002 and 0x80070003 in either letter case; the word boundaries reject a longer
  // number such as 0x800700021.
  static const QRegularExpression windowsCodes(QStringLiteral("\\b0x8007000[23]\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
  return windowsCodes.match(error->toString()).hasMatch();
}

QCoro::Task<core::Result<FileSystemEntityType>> SaveFolderPicker::fileSystemEntityType(QString path) {
  using R = core::Result<FileSystemEntityType>;
  const QByteArray encoded = QFile::encodeName(path);
  struct stat info {};
  // stat follows links, so a link to a folder counts as a directory here.
  if (::stat(encoded.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) co_return R::success(FileSystemEntityType::directory);
    if (S_ISREG(info.st_mode)) co_return R::success(FileSystemEntityType::file);
    co_return R::success(FileSystemEntityType::other);
  }
  // Saved at once, since later calls may overwrite errno.
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) {
    co_return R::failure(FileSystemException(QStringLiteral("Cannot read the type of the path"), path,
                                             core::OsError::fromErrno(error)));
  }
  // A dangling link: something is there, just not a folder.
  if (::lstat(encoded.constData(), &info) == 0 && S_ISLNK(info.st_mode)) co_return R::success(FileSystemEntityType::link);
  co_return R::success(FileSystemEntityType::notFound);
}

}  // namespace app::home
