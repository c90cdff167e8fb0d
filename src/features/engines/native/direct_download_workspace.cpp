/*
 * Gives a direct download its own hidden folder inside the save folder and moves the finished file
 * out under a free name. Opening creates or reuses the folder, the partial size is read from the
 * files in it, and promotion publishes the transfer file. The marker is written after promotion,
 * because promotion deletes an existing one. The public coroutines run the blocking file work on
 * the thread pool through the plain functions at the top.
 */
#include "features/engines/public/native/direct_download_workspace.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/fs_ops.h"
#include "core/files/publishing.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

namespace app::engines {

using core::FileSystemException;
using core::Result;

namespace {

// Counts the plain name too, so the highest number tried is 9999.
constexpr int kMaxPromotionNames = 10000;
// Lies in the workspace and holds the bare name of the published file. The leading dot keeps it
// apart from the transfer files.
constexpr QLatin1String kMarkerName{".promoted"};

// The extension with its dot; a leading dot alone ("name" part empty) is no extension.
QString extensionOf(const QString& fileName) {
  // Only the last dot counts: "a.tar.gz" gives ".gz", and ".gz" alone gives nothing.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? fileName.mid(dot) : QString();
}

// Uses the same test as extensionOf, so stem and extension together always give back the full
// name.
QString stemOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? fileName.left(dot) : fileName;
}

// "clip.mp4" becomes "transfer.mp4". The name depends only on the extension, so a resumed download
// finds its data even when the stem has changed.
QString transferNameFor(const QString& fileName) { return QStringLiteral("transfer") + extensionOf(fileName); }

// The defaults describe a missing entry, which is also what a failed lstat returns.
struct EntryState {
  bool exists = false;
  bool regular = false;
  qint64 size = 0;
};

// The entry itself, links not followed.
EntryState entryState(const QString& path) {
  // lstat looks at the link itself: a link to a file is not regular, and a dangling link still
  // exists and so occupies its name.
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return {};
  return {true, S_ISREG(info.st_mode), static_cast<qint64>(info.st_size)};
}

core::ExceptionPtr unsafeName(const QString& reason) {
  return std::make_shared<const core::ValidationException>(reason);
}

Result<DirectDownloadWorkspace> openNow(bool copyLegacyPartial, qint64 downloadId, const QString& fileName,
                                        const std::optional<QString>& tempFolder, const QString& saveFolderText) {
  using R = Result<DirectDownloadWorkspace>;
  // Checked before anything is created, because the name is joined to the save folder below.
  if (const auto refusal = DirectDownloadWorkspace::refusedFileName(fileName)) return R::failure(unsafeName(*refusal));
  const QString saveFolder = QDir(saveFolderText).absolutePath();
  if (!QDir().mkpath(saveFolder)) {
    return R::failure(FileSystemException(QStringLiteral("Cannot create the save folder"), saveFolder));
  }
  // An empty tempFolder counts as none and leads to a new folder.
  const bool reuse = tempFolder && !tempFolder->isEmpty();
  QString directory;
  if (reuse) {
    directory = QDir(*tempFolder).absolutePath();
  } else {
    // QTemporaryDir replaces the six X with random characters and creates the folder, so two
    // downloads with the same id do not share one.
    QTemporaryDir created(QDir(saveFolder).filePath(DirectDownloadWorkspace::folderPrefix(downloadId) +
                                                    QStringLiteral("XXXXXX")));
    if (!created.isValid()) {
      return R::failure(FileSystemException(QStringLiteral("Cannot create the download workspace"), saveFolder));
    }
    // Without this the folder would be deleted when the local object goes out of scope at the end
    // of this branch.
    created.setAutoRemove(false);
    directory = created.path();
  }
  // Matters for a reused folder that has since been removed; for an existing folder mkpath simply
  // succeeds.
  if (!QDir().mkpath(directory)) {
    return R::failure(FileSystemException(QStringLiteral("Cannot create the download workspace"), directory));
  }
  const DirectDownloadWorkspace workspace{directory, QDir(directory).filePath(transferNameFor(fileName))};
  const QString legacy = QDir(saveFolder).filePath(fileName);
  // Only a new workspace takes over a partial file from the save folder; a reused one keeps its
  // own data, which the copy would replace.
  if (copyLegacyPartial && !reuse && entryState(legacy).regular) {
    // QFile::copy refuses to overwrite, so the target name has to be free.
    QFile::remove(workspace.transferFile);
    if (!QFile::copy(legacy, workspace.transferFile)) {
      return R::failure(FileSystemException(QStringLiteral("Cannot copy the partial download"), legacy));
    }
  }
  return R::success(workspace);
}

// Nothing means the folder is missing or unreadable; 0 means it was read but holds no transfer
// data.
std::optional<qint64> partialBytesNow(const QString& fileName, const QString& workspacePath) {
  const QFileInfo folder(workspacePath);
  if (!folder.isDir()) return std::nullopt;
  const QString name = transferNameFor(fileName);
  // Matches pieces such as "transfer.mp4.part0". Escaping keeps the dot of the extension literal,
  // and the anchors exclude longer names.
  const QRegularExpression piece(QLatin1Char('^') + QRegularExpression::escape(name) + QStringLiteral("\\.part\\d+$"));
  QDir dir(workspacePath);
  if (!dir.isReadable()) return std::nullopt;
  qint64 total = 0;
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    if (entry != name && !piece.match(entry).hasMatch()) continue;
    const EntryState state = entryState(dir.filePath(entry));
    // Adds the main file and its pieces: 100 bytes in "transfer.mp4" and 50 in
    // "transfer.mp4.part0" give 150. Links and folders with a matching name add nothing.
    if (state.regular) total += state.size;
  }
  return total;
}

Result<QString> promoteNow(const QString& transferFile, const QString& directory, const QString& saveFolderText,
                           const QString& fileName) {
  using R = Result<QString>;
  const EntryState transfer = entryState(transferFile);
  // Refuses an empty or missing result before a name in the save folder is taken.
  if (!transfer.regular || transfer.size == 0) {
    return R::failure(FileSystemException(QStringLiteral("Direct output is missing or empty"), transferFile));
  }
  if (const auto refusal = DirectDownloadWorkspace::refusedFileName(fileName)) return R::failure(unsafeName(*refusal));
  const QString saveFolder = QDir(saveFolderText).absolutePath();
  const QString stem = stemOf(fileName);
  const QString extension = extensionOf(fileName);
  // For "clip.mp4" the candidates are "clip.mp4", "clip (1).mp4", "clip (2).mp4" and so on.
  for (int n = 0; n < kMaxPromotionNames; ++n) {
    const QString candidate = n == 0 ? fileName : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    const QString destination = QDir(saveFolder).filePath(candidate);
    // Publishing is tried directly instead of first looking for a free name, as another process
    // could take the name between the look and the move.
    const Result<void> moved =
        core::publishWithoutReplacementNow(core::FsOps::system(), QFileInfo(transferFile).absoluteFilePath(),
                                           destination);
    if (moved.isSuccess()) {
      // A marker left in the folder would name an earlier file, so it goes once the new one is in
      // place.
      QFile::remove(QDir(directory).filePath(kMarkerName));
      return R::success(destination);
    }
    // A taken name moves on to the next number; any other failure is real.
    if (!entryState(destination).exists) return R::failure(moved.exceptionOrNull());
  }
  return R::failure(FileSystemException(QStringLiteral("No available download filename"), saveFolder));
}

Result<void> markNow(const QString& directory, const QString& file) {
  // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old marker
  // or the complete new one, not half a name.
  QSaveFile marker(QDir(directory).filePath(kMarkerName));
  // Only the last path component is stored; whoever reads it must join it with the save folder.
  if (!marker.open(QIODevice::WriteOnly) || marker.write(QFileInfo(file).fileName().toUtf8()) < 0 ||
      !marker.commit()) {
    return Result<void>::failure(
        FileSystemException(QStringLiteral("Cannot write the promotion marker"), marker.fileName()));
  }
  return Result<void>::success();
}

// A missing, unreadable, empty or refused marker all give nothing, the same as a download that was
// not promoted.
std::optional<QString> promotedNow(const QString& workspacePath) {
  QFile marker(QDir(workspacePath).filePath(kMarkerName));
  if (!marker.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString name = QString::fromUtf8(marker.readAll());
  // The marker later decides which file is deleted: only a bare name of the save folder counts.
  if (name.isEmpty() || DirectDownloadWorkspace::refusedFileName(name)) return std::nullopt;
  return name;
}

}  // namespace

// The closing dash belongs to the rule: without it the prefix of download 1 would also match the
// folder of download 12.
QString DirectDownloadWorkspace::folderPrefix(qint64 downloadId) {
  return QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() + QStringLiteral("-direct-") +
         QString::number(downloadId) + QLatin1Char('-');
}

// Returns the reason for a refusal, or nothing for an acceptable name. Separators and ".." could
// lead out of the save folder, and a leading dot would allow names like those of the marker and
// the workspaces.
std::optional<QString> DirectDownloadWorkspace::refusedFileName(const QString& fileName) {
  if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
      fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) ||
      fileName.contains(QChar(u'\0')) || fileName.startsWith(QLatin1Char('.'))) {
    return QStringLiteral("The file name must be a plain name inside the save folder: ") + fileName;
  }
  return std::nullopt;
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments while it
// waits for the worker.
QCoro::Task<Result<DirectDownloadWorkspace>> DirectDownloadWorkspace::open(bool copyLegacyPartial, qint64 downloadId,
                                                                           QString fileName,
                                                                           std::optional<QString> tempFolder,
                                                                           QString saveFolder) {
  QFuture<Result<DirectDownloadWorkspace>> work =
      QtConcurrent::run([copyLegacyPartial, downloadId, fileName, tempFolder, saveFolder]() {
        return openNow(copyLegacyPartial, downloadId, fileName, tempFolder, saveFolder);
      });
  co_return co_await work;
}

QCoro::Task<std::optional<qint64>> DirectDownloadWorkspace::partialBytes(QString fileName, QString workspacePath) {
  QFuture<std::optional<qint64>> work =
      QtConcurrent::run([fileName, workspacePath]() { return partialBytesNow(fileName, workspacePath); });
  co_return co_await work;
}

QCoro::Task<Result<QString>> DirectDownloadWorkspace::promote(QString saveFolder, QString fileName) const {
  // The lambda copies both paths instead of capturing this, so the worker does not depend on the
  // workspace object staying alive.
  QFuture<Result<QString>> work =
      QtConcurrent::run([transfer = transferFile, directory = directory, saveFolder, fileName]() {
        return promoteNow(transfer, directory, saveFolder, fileName);
      });
  co_return co_await work;
}

// Call it after promote has succeeded, with the path that promote returned.
QCoro::Task<Result<void>> DirectDownloadWorkspace::markPromoted(QString file) const {
  QFuture<Result<void>> work = QtConcurrent::run([directory = directory, file]() { return markNow(directory, file); });
  co_return co_await work;
}

QCoro::Task<std::optional<QString>> DirectDownloadWorkspace::promotedFilename(QString workspacePath) {
  QFuture<std::optional<QString>> work = QtConcurrent::run([workspacePath]() { return promotedNow(workspacePath); });
  co_return co_await work;
}

// Compares text only and does not ask whether the folder exists. The candidate must lie directly
// in the save folder and carry the prefix of this download.
bool DirectDownloadWorkspace::isOwnWorkspace(qint64 downloadId, const QString& saveFolder,
                                             const QString& candidatePath) {
  // Resolves "." and ".." parts and drops a trailing slash, so the last component really is the
  // folder name.
  const QString candidate = QDir::cleanPath(candidatePath);
  const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return false;
  const QString name = candidate.mid(slash + 1);
  // For a candidate such as "/name" the part before the slash is empty, so the root is set by hand
  // to match a cleaned "/".
  const QString parent = slash == 0 ? QStringLiteral("/") : candidate.left(slash);
  return name.startsWith(folderPrefix(downloadId)) && parent == QDir::cleanPath(saveFolder);
}

QString DirectDownloadWorkspace::toString() const {
  return QStringLiteral("DirectDownloadWorkspace(directory: %1, transferFile: %2)").arg(directory, transferFile);
}

}  // namespace app::engines
