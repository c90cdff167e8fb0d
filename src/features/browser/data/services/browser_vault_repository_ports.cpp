/*
 * Adapts the browser's vaults to the interfaces the download code calls. Requests are passed on to
 * a vault, and a stored request context comes back rebuilt as the downloads type, fitted to the
 * address being fetched. The cookie port builds a vault over the shared storage for each call,
 * while the request port keeps one shared vault.
 */
#include "features/browser/data/services/browser_vault_repository_ports.h"

#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"

#include <QCoro/QCoroTask>

namespace app::browser {

namespace {

// Copies the stored fields and adds the headers that apply to this address, so the result belongs
// to `url` and should not be reused for another one.
downloads::ports::DirectRequestContext portContext(const BrowserDirectRequestContext& stored, const QString& url) {
  downloads::ports::DirectRequestContext context;
  context.method = stored.method;
  context.bodyBase64 = stored.bodyBase64;
  context.headers = stored.headers;
  for (const auto& [scope, headers] : stored.requestHeaderScopes) context.requestHeadersByOrigin.insert(scope, headers);
  context.netscapeCookies = stored.netscapeCookies;
  context.headersAreOriginScoped = stored.originScopedHeaders;
  for (const auto& [name, value] : stored.headersForUrl(url)) {
    // The cookie is taken out of the header list and travels in its own field, so it is not handed
    // over twice.
    if (name == u"cookie") {
      context.cookieHeader = value;
    } else {
      context.requestHeaders.append({name, value});
    }
  }
  // The cookie found among the address's headers wins, then the stored cookies, then the header
  // worked out for the address; each is tried only when those before it gave none.
  if (!context.cookieHeader) context.cookieHeader = stored.cookies;
  if (!context.cookieHeader) context.cookieHeader = stored.cookieHeaderForUrl(url);
  return context;
}

}  // namespace

BrowserSessionCookieVaultPort::BrowserSessionCookieVaultPort(std::shared_ptr<BrowserSecretStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<> BrowserSessionCookieVaultPort::remove(QString browserIntentId) {
  // The vault lives in the coroutine, so it lasts until the awaited removal is done.
  browser::BrowserSessionCookieVault vault(storage_);
  co_await vault.remove(std::move(browserIntentId));
}

BrowserDirectRequestVaultPort::BrowserDirectRequestVaultPort(std::shared_ptr<browser::BrowserDirectRequestVault> vault)
    : vault_(std::move(vault)) {}

QCoro::Task<std::optional<downloads::ports::DirectRequestContext>> BrowserDirectRequestVaultPort::read(qint64 downloadId,
                                                                                                      QString url) {
  // The local copy keeps the vault alive while suspended, even if this port is destroyed
  // meanwhile; after the await no member is touched.
  const std::shared_ptr<browser::BrowserDirectRequestVault> vault = vault_;
  const std::optional<BrowserDirectRequestContext> stored = co_await vault->read(downloadId, url);
  if (!stored) co_return std::nullopt;
  co_return portContext(*stored, url);
}

QCoro::Task<> BrowserDirectRequestVaultPort::remove(qint64 downloadId) {
  const std::shared_ptr<browser::BrowserDirectRequestVault> vault = vault_;
  co_await vault->remove(downloadId);
}

QCoro::Task<std::optional<downloads::ports::DirectRequestContext>> BrowserDirectRequestVaultPort::consumeOneShotPost(
    qint64 downloadId, QString url) {
  const std::shared_ptr<browser::BrowserDirectRequestVault> vault = vault_;
  // Differs from read only in the vault call; no stored context is passed on as none, without
  // conversion.
  const std::optional<BrowserDirectRequestContext> stored = co_await vault->consumeOneShotPost(downloadId, url);
  if (!stored) co_return std::nullopt;
  co_return portContext(*stored, url);
}

}  // namespace app::browser
