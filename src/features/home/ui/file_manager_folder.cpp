/*
 * Asks the session bus's file manager service to show a folder and waits a bounded time for its
 * reply. A missing bus or an unknown service leads on to the process-based opener, while other bus
 * errors are logged and end in a storage failure. Both ways answer with the same kind of Result,
 * so a caller can't tell which one opened the folder.
 */
#include "features/home/ui/file_manager_folder.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <memory>

namespace app::home {

namespace {

core::Result<void> fileManagerFolderFailure(const QString& message, const QString& folder) {
  return core::Result<void>::failure(core::AppException::storage(message, folder));
}

}  // namespace

QCoro::Task<core::Result<void>> openFolderInFileManager(QString folder, std::chrono::milliseconds wait) {
  const QFileInfo info(folder);
  // An empty string, a relative path or a plain file ends here, before the bus is touched; a link
  // to a directory passes.
  if (!info.isAbsolute() || !info.isDir()) {
    co_return fileManagerFolderFailure(l10n::AppLocalizations::errorFeedbackTitle(QStringLiteral("pathNotFound")), folder);
  }
  // cleanPath turns /a/./b/../c into /a/c, and full encoding turns a space into %20, so the
  // service receives a proper URI.
  const QString uri = QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath())).toString(QUrl::FullyEncoded);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
  call << QStringList{uri} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusError failure;
  // The error is built by hand here so that it takes the same fallback branch as one reported by
  // the bus.
  if (!bus.isConnected()) {
    failure = QDBusError(QDBusError::Disconnected, QStringLiteral("No session bus"));
  } else {
    // The watcher lives in the coroutine frame across the wait. A reply that doesn't come within
    // `wait` is an error of neither fallback type, so a slow service isn't followed by a second
    // opener.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, static_cast<int>(wait.count())));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    if (!watcher->isError()) co_return core::Result<void>::success();
    failure = watcher->error();
  }
  // No file manager service on this desktop: its default opener takes the folder instead.
  if (failure.type() == QDBusError::ServiceUnknown || failure.type() == QDBusError::Disconnected) {
    const core::Result<core::ProcessResult> opened = co_await core::ProcessHelper::openDirectoryInFileManager(folder);
    if (opened.isFailure()) co_return core::Result<void>::failure(opened.exceptionOrNull());
    // The opener ran but reported trouble: its trimmed standard error becomes the message, or the
    // general text when it printed nothing.
    if (opened.dataOrThrow().exitCode != 0) {
      const QString said = opened.dataOrThrow().standardError.trimmed();
      co_return fileManagerFolderFailure(said.isEmpty() ? l10n::AppLocalizations::errorUnexpected() : said, folder);
    }
    co_return core::Result<void>::success();
  }
  core::appLogger.warning(QStringLiteral("[Files] The file manager did not open a folder: ") + failure.name() +
                          QStringLiteral(": ") + failure.message());
  co_return fileManagerFolderFailure(failure.message().isEmpty() ? failure.name() : failure.message(), folder);
}

}  // namespace app::home
