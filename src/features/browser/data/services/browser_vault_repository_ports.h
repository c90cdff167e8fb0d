#pragma once

// The browser vaults as the download repository sees them: it forgets a download's cookies and
// request context when the download completes or is deleted, and reads the request context (a
// one-shot POST once) when a native transfer starts.

#include "features/downloads/public/data/repository_ports.h"

#include <memory>

namespace app::browser {

class BrowserDirectRequestVault;
class BrowserSecretStorage;

class BrowserSessionCookieVaultPort final : public downloads::ports::BrowserSessionCookieVault {
 public:
  explicit BrowserSessionCookieVaultPort(std::shared_ptr<BrowserSecretStorage> storage);
  QCoro::Task<void> remove(QString browserIntentId) override;

 private:
  std::shared_ptr<BrowserSecretStorage> storage_;
};

class BrowserDirectRequestVaultPort final : public downloads::ports::BrowserDirectRequestVault {
 public:
  explicit BrowserDirectRequestVaultPort(std::shared_ptr<browser::BrowserDirectRequestVault> vault);
  QCoro::Task<std::optional<downloads::ports::DirectRequestContext>> read(qint64 downloadId, QString url) override;
  QCoro::Task<void> remove(qint64 downloadId) override;
  QCoro::Task<std::optional<downloads::ports::DirectRequestContext>> consumeOneShotPost(qint64 downloadId,
                                                                                        QString url) override;

 private:
  std::shared_ptr<browser::BrowserDirectRequestVault> vault_;
};

}  // namespace app::browser
