#pragma once

// The vault as the download road sees it: its reservation checks for the repository and its
// inbox access for the queue, over the vault's own services (the vault cannot name the road's
// ports itself, the road already uses the vault).

#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <functional>
#include <memory>

namespace app::vault {

class VaultDirectDownloadAdmission;
class VaultDownloadAccess;

class VaultDownloadAdmissionPort final : public downloads::ports::VaultDirectDownloadAdmission {
 public:
  // `owner` keeps what the admission works over alive.
  VaultDownloadAdmissionPort(std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission, std::shared_ptr<void> owner);

  QCoro::Task<core::Result<void>> validate(std::optional<QString> reservationId, QString savePath) override;
  QCoro::Task<core::Result<void>> validateBound(qint64 downloadId, QString savePath) override;
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64 downloadId) override;
  bool looksLikeInboxPath(const QString& path) const override;

 private:
  std::shared_ptr<::app::vault::VaultDirectDownloadAdmission> admission_;
  std::shared_ptr<void> owner_;
};

class VaultDispatchPort final : public downloads::VaultDispatchAccess {
 public:
  // `touch` re-arms the vault's idle lock.
  VaultDispatchPort(std::shared_ptr<VaultDownloadAccess> access, std::function<void()> touch = {});

  std::optional<QString> inboxDirectory() const override;
  bool isUnlocked() const override;
  void touch() override;
  QCoro::Task<void> ingestCompletedDownload(downloads::DownloadEntity download) override;
  QCoro::Task<bool> releaseAfterFinalStop(qint64 downloadId) override;
  QCoro::Task<std::optional<QString>> reacquireForRetry(qint64 downloadId, bool manual) override;

 private:
  std::shared_ptr<VaultDownloadAccess> access_;
  std::function<void()> touch_;
};

}  // namespace app::vault
