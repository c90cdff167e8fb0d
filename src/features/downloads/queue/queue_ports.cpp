/*
 * Holds the default answers of the queue's ports and two path and vault helpers. An implementation
 * that does not override a port method gets a harmless result: nothing ingested, no cookies, no
 * replacement path. The vault helper turns a throwing port into a plain no, so callers need no
 * handler of their own.
 */
#include "features/downloads/public/queue/queue_ports.h"

#include "core/logging/app_logger.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace app::downloads {

bool looksLikeVaultInboxPath(const QString& path) { return vault::VaultDownloadDestination::looksLikeInboxPath(path); }

bool vaultIsUnlocked(const VaultDispatchAccess& vault) {
  // A vault that cannot be asked counts as locked, so the exception ends here and the answer falls
  // through to false.
  try {
    return vault.isUnlocked();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("The vault could not be checked; its downloads wait: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("The vault could not be checked; its downloads wait"));
  }
  return false;
}

bool isPathInsideFolder(const QString& path, const QString& folder) {
  const QString child = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString parent = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (child == parent) return true;
  // The separator is part of the prefix, so "/a/bc" does not count as inside "/a/b". A root folder
  // already ends in one and gets no second.
  return child.startsWith(parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/'));
}

QCoro::Task<> VaultDispatchAccess::ingestCompletedDownload(DownloadEntity) { co_return; }

QCoro::Task<bool> VaultDispatchAccess::releaseAfterFinalStop(qint64) { co_return true; }

QCoro::Task<std::optional<QString>> VaultDispatchAccess::reacquireForRetry(qint64, bool) { co_return std::nullopt; }

QCoro::Task<std::optional<QString>> DownloadCookieTextSource::netscapeForDownloadUrl(QString) { co_return std::nullopt; }

QCoro::Task<core::Result<std::optional<QString>>> DownloadCookieTextSource::netscapeForDownloadUrlOrThrow(QString url) {
  // An override of the plain method alone is enough: its text arrives here wrapped as a success.
  std::optional<QString> text = co_await netscapeForDownloadUrl(std::move(url));
  co_return core::Result<std::optional<QString>>::success(std::move(text));
}

QCoro::Task<core::Result<std::optional<QString>>> DownloadCookieTextSource::netscapeForRequestUrls(QStringList) {
  co_return core::Result<std::optional<QString>>::success(std::nullopt);
}

}  // namespace app::downloads
