/*
 * Purges expired entries from two vaults that share one storage, each purge awaited before the
 * next step.
 */
#include "app/startup/browser_vault_upkeep.h"

#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QCoro/QCoroTask>

namespace app::core {

QCoro::Task<void> purgeBrowserVaultsAtStartup(std::shared_ptr<browser::BrowserSecretStorage> storage) {
  // The null check comes first, so the await never dereferences an empty pointer.
  if (!storage || !co_await storage->mayHoldItems()) co_return;
  browser::BrowserSessionCookieVault cookies(storage);
  co_await cookies.purgeExpired();
  browser::BrowserDirectRequestVault requests(storage);
  co_await requests.purgeExpired();
}

}  // namespace app::core
