/*
 * Adapts the vault's own services to the interfaces through which the download road reaches it.
 * One port forwards the reservation and binding checks, the other forwards folder lookup, lock
 * state, ingestion, release and retry. Neither keeps state beyond its shared pointers and a
 * callback, and errors and results pass back unchanged. Both pointers are dereferenced without a
 * check, so they must be set at construction.
 */
#include "app/wiring/vault_download_ports.h"

#include "features/vault/data/vault_direct_download_admission.h"
#include "features/vault/data/vault_download_access.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>

namespace app::vault {

VaultDownloadAdmissionPort::VaultDownloadAdmissionPort(std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission,
                                                       std::shared_ptr<void> owner)
    : admission_(std::move(admission)), owner_(std::move(owner)) {}

QCoro::Task<core::Result<void>> VaultDownloadAdmissionPort::validate(std::optional<QString> reservationId, QString savePath) {
  // The local copy lives in the coroutine frame, so the admission outlasts the wait even if this
  // port is destroyed meanwhile. The other waiting calls below do the same.
  std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission = admission_;
  co_return co_await admission->validate(std::move(reservationId), std::move(savePath));
}

QCoro::Task<core::Result<void>> VaultDownloadAdmissionPort::validateBound(qint64 downloadId, QString savePath) {
  std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission = admission_;
  co_return co_await admission->validateBound(downloadId, std::move(savePath));
}

QCoro::Task<core::Result<bool>> VaultDownloadAdmissionPort::hasDirectBinding(qint64 downloadId) {
  std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission = admission_;
  co_return co_await admission->hasDirectBinding(downloadId);
}

bool VaultDownloadAdmissionPort::looksLikeInboxPath(const QString& path) const {
  return VaultDownloadDestination::looksLikeInboxPath(path);
}

VaultDispatchPort::VaultDispatchPort(std::shared_ptr<VaultDownloadAccess> access, std::function<void()> touch)
    : access_(std::move(access)), touch_(std::move(touch)) {}

std::optional<QString> VaultDispatchPort::inboxDirectory() const { return access_->inboxDirectory(); }

bool VaultDispatchPort::isUnlocked() const { return access_->isUnlocked(); }

void VaultDispatchPort::touch() {
  // The callback defaults to empty, and calling an empty std::function throws, hence the test.
  if (touch_) touch_();
}

QCoro::Task<> VaultDispatchPort::ingestCompletedDownload(downloads::DownloadEntity download) {
  std::shared_ptr<VaultDownloadAccess> access = access_;
  // The save path names the folder, or the file itself.
  QString folder = download.savePath;
  // Only names are compared, the disk is not asked. With filename "a.mp4", "/v/in/a.mp4" becomes
  // "/v/in", while "/v/in" stays as it is. An empty path is passed on empty.
  if (!folder.isEmpty() && QFileInfo(folder).fileName() == download.filename) folder = QFileInfo(folder).path();
  co_await access->ingestCompletedDownload(download.id, std::move(folder));
}

QCoro::Task<bool> VaultDispatchPort::releaseAfterFinalStop(qint64 downloadId) {
  std::shared_ptr<VaultDownloadAccess> access = access_;
  co_return co_await access->releaseAfterFinalStop(downloadId);
}

QCoro::Task<std::optional<QString>> VaultDispatchPort::reacquireForRetry(qint64 downloadId, bool manual) {
  std::shared_ptr<VaultDownloadAccess> access = access_;
  co_return co_await access->reacquireForRetry(downloadId, manual);
}

}  // namespace app::vault
