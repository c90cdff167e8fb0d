#include "features/engines/ytdlp/ytdlp_run_delivery.h"

#include "core/files/file_system_exception.h"
#include "core/files/publishing.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <QtCore/QFile>

#include <cerrno>
#include <sys/stat.h>

namespace app::engines {
namespace {

constexpr int kMaxNumberedNames = 10000;

bool nameTaken(const core::ExceptionPtr& error) {
  const auto* fileError = dynamic_cast<const core::FileSystemException*>(error.get());
  return fileError && fileError->errorCode() == EEXIST;
}

std::optional<dev_t> deviceOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

}  // namespace

QString numberedFileName(const QString& fileName, int index) {
  if (index <= 0) return fileName;
  // The extension is the last suffix only, and a leading dot is part of the name.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return QStringLiteral("%1 (%2)").arg(fileName).arg(index);
  return QStringLiteral("%1 (%2)%3").arg(fileName.left(dot)).arg(index).arg(fileName.mid(dot));
}

QCoro::Task<core::Result<YtDlpDelivery>> deliverFinishedFiles(QStringList files, QString saveFolder,
                                                              QStringList plannedNames, RenameBeforeDelivery renamed) {
  using R = core::Result<YtDlpDelivery>;
  if (!plannedNames.isEmpty() && plannedNames.size() != files.size()) {
    co_return R::failure(core::FileSystemException(QStringLiteral("The planned names do not match the finished files"),
                                                   saveFolder, core::OsError::fromErrno(EINVAL)));
  }
  YtDlpDelivery delivery;
  const QDir folder(saveFolder);
  const QSet<QString> planned(plannedNames.cbegin(), plannedNames.cend());
  for (qsizetype position = 0; position < files.size(); ++position) {
    const QString& finished = files[position];
    const QString fileName = QFileInfo(finished).fileName();
    // A rename cannot cross file systems: copy to a staging name beside the destination first.
    QString file = finished;
    const bool crossesDevices = deviceOf(finished) != deviceOf(folder.absolutePath());
    if (crossesDevices) {
      file = core::transferStagingPath(folder.absolutePath());
      if (!QFile::copy(finished, file)) {
        QFile::remove(file);
        co_return R::failure(core::FileSystemException(QStringLiteral("Could not copy the finished file"),
                                                       folder.absolutePath(), core::OsError::fromErrno(EIO)));
      }
    }
    std::optional<QString> placed;
    QString name = plannedNames.isEmpty() ? fileName : plannedNames[position];
    int index = 0;
    while (!placed) {
      const QString destination = folder.absoluteFilePath(name);
      QCoro::Task<core::Result<void>> publishing = core::publishFileWithoutReplacement(file, destination);
      const core::Result<void> published = co_await std::move(publishing);
      if (published.isSuccess()) {
        placed = destination;
        break;
      }
      if (!nameTaken(published.exceptionOrNull())) {
        if (crossesDevices) QFile::remove(file);
        co_return R::failure(published.exceptionOrNull());
      }
      // Taken since it was planned: the next free name, which must not be another file's plan.
      QString next;
      for (; index < kMaxNumberedNames && next.isEmpty(); ++index) {
        const QString candidate = numberedFileName(fileName, index);
        if (candidate != name && !planned.contains(candidate) && !QFileInfo::exists(folder.filePath(candidate))) {
          next = candidate;
        }
      }
      if (next.isEmpty()) break;
      if (renamed) {
        QCoro::Task<bool> agreeing = renamed(static_cast<int>(position), next);
        if (!co_await std::move(agreeing)) {
          if (crossesDevices) QFile::remove(file);
          co_return R::failure(core::FileSystemException(QStringLiteral("Could not record the new name of the finished file"),
                                                         folder.absoluteFilePath(next), core::OsError::fromErrno(EIO)));
        }
      }
      name = next;
    }
    if (!placed && crossesDevices) QFile::remove(file);
    if (placed && crossesDevices) QFile::remove(finished);
    if (!placed) {
      co_return R::failure(core::FileSystemException(QStringLiteral("No free name for the finished file"),
                                                     folder.absolutePath(), core::OsError::fromErrno(EEXIST)));
    }
    if (delivery.outputPath.isEmpty()) delivery.outputPath = *placed;
    delivery.deliveredPaths.append(*placed);
  }
  co_return R::success(delivery);
}

}  // namespace app::engines
