/*
 * Answers the settings' download folder and checks whether a folder can take new files. Loading
 * asks the supplied function afresh on each call, while committing stores nothing and only passes
 * on the result of the check, which does its file system work on a pool thread.
 */
#include "features/download_views/options/shared_download_destination.h"

#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

namespace app::download_views {

SettingsDownloadDestination::SettingsDownloadDestination(std::function<QString()> downloadFolder)
    : downloadFolder_(std::move(downloadFolder)) {}

QCoro::Task<core::Result<QString>> SettingsDownloadDestination::load() {
  // An unset function counts as an empty folder, since calling it would throw.
  const QString folder = downloadFolder_ ? downloadFolder_().trimmed() : QString();
  if (folder.isEmpty()) {
    co_return core::Result<QString>::failure(core::AppException::storage(QStringLiteral("No download folder is set")));
  }
  co_return core::Result<QString>::success(folder);
}

QCoro::Task<core::Result<void>> SettingsDownloadDestination::commit(QString folder) {
  // The lambda owns a copy of the path, and the check is static, so the worker touches no member.
  core::Result<void> checked = co_await QtConcurrent::run([folder] { return checkWritableNow(folder); });
  co_return checked;
}

core::Result<void> SettingsDownloadDestination::checkWritableNow(const QString& folder) {
  const QFileInfo info(folder);
  if (folder.trimmed().isEmpty() || !info.exists()) {
    return core::Result<void>::failure(
        core::AppException::storage(QStringLiteral("The folder does not exist"), folder));
  }
  if (!info.isDir()) {
    return core::Result<void>::failure(core::AppException::storage(QStringLiteral("The path is not a folder"), folder));
  }
  // Permission bits say too little (read-only mounts, ACLs, a full disk): try a real file.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
  // Opening creates the file under a unique name; the probe's destructor removes it on return.
  if (!probe.open()) {
    return core::Result<void>::failure(
        core::AppException::permission(QStringLiteral("The folder cannot be written: ") + probe.errorString(), folder));
  }
  return core::Result<void>::success();
}

}  // namespace app::download_views
