/*
 * Supplies a sign-in dialog environment on demand and adapts the one dialog to three callers:
 * home, the downloads views and the browser screen. Each caller asks the shared source for an
 * environment just before opening the dialog, so the browser engine is not prepared when the
 * wiring is installed. An empty environment or a vanished widget ends the request before a dialog
 * opens, and each adapter translates the dialog's yes or no into its caller's own result.
 */
#include "app/wiring/platform_sign_in_wiring.h"

#include "app/host/browser_engine_host.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/desktop/host_channel.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/browser/services/native_cookie_extractor.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_session_chrome.h"
#include "features/browser/web/browser_engine.h"
#include "features/home/handoffs/failed_download_sign_in.h"

#include <QCoro/QCoroTask>

namespace app {
namespace {

// Home's adapter. It keeps the source rather than an environment, so a sign-in that found no
// usable engine can be tried again later and succeed.
class BrowserHomeSignIn final : public home::PlatformSignIn {
 public:
  BrowserHomeSignIn(PlatformLoginEnvironmentSource source, QPointer<QWidget> context)
      : source_(std::move(source)), context_(std::move(context)) {}

  // An empty source, an empty environment and a destroyed page all give `noSignInPage`.
  // `dismissed` is reserved for a dialog that did open and came back without a sign-in.
  QCoro::Task<Outcome> signIn(QString platformName, QString loginUrl) override {
    std::optional<browser::PlatformLoginEnvironment> environment = source_ ? source_() : std::nullopt;
    if (!environment || !context_) co_return Outcome::noSignInPage;
    const bool signedIn = co_await browser::showPlatformLoginDialog(context_, platformKeyFor(platformName, loginUrl),
                                                                    loginUrl, std::move(*environment));
    co_return signedIn ? Outcome::signedIn : Outcome::dismissed;
  }

 private:
  // The page names its platform for people; the dialog keys its rules by the stored name.
  static QString platformKeyFor(const QString& platformName, const QString& loginUrl) {
    // The login link decides first, by exact comparison, and the first platform that matches wins.
    // The display name is the fallback: "Some Site" with a link no platform uses gives the key
    // "some site". A link that differs by a single character also falls back.
    for (const core::VideoPlatform platform : core::VideoPlatforms::values()) {
      if (core::PlatformDetector::getLoginUrl(platform) == loginUrl) return core::name(platform).toLower();
    }
    return platformName.toLower();
  }

  PlatformLoginEnvironmentSource source_;
  // Turns null when the page is destroyed, which is what the test in `signIn` relies on.
  QPointer<QWidget> context_;
};

// The browser screen's route to the dialog. False covers both "no dialog could open" and "not
// signed in". Parameters are taken by value because the coroutine's frame must own them across the
// wait.
QCoro::Task<bool> launchSignIn(PlatformLoginEnvironmentSource source, QPointer<QWidget> context, QString platform, QString url,
                               bool explainFirst) {
  std::optional<browser::PlatformLoginEnvironment> environment = source ? source() : std::nullopt;
  if (!environment || !context) co_return false;
  co_return co_await browser::showPlatformLoginDialog(std::move(context), std::move(platform), std::move(url),
                                                      std::move(*environment), explainFirst);
}

}  // namespace

// Nothing is loaded here; the work happens on each call of the returned function. The engine is a
// raw pointer and must outlive that function, while the channel is guarded and the remote
// configuration is shared.
PlatformLoginEnvironmentSource platformLoginEnvironmentSource(host::BrowserEngineHost* engine,
                                                              QPointer<desktop::MethodChannel> cookieChannel,
                                                              std::shared_ptr<backend::RemoteConfigCacheService> remoteConfig) {
  return [engine, cookieChannel, remoteConfig]() -> std::optional<browser::PlatformLoginEnvironment> {
    if (engine == nullptr) return std::nullopt;
    // A failed preparation and a success carrying a null engine are treated alike: no environment.
    const core::Result<browser::BrowserEngine*> ready = engine->prepare();
    if (ready.isFailure() || ready.dataOrThrow() == nullptr) return std::nullopt;
    browser::BrowserEngine* loaded = ready.dataOrThrow();
    browser::PlatformLoginEnvironment environment;
    environment.dialog.createController = loaded->controllerFactory();
    environment.dialog.readCookies = [cookieChannel](QString domain) {
      return browser::NativeCookieExtractor::readCookiesForDomain(cookieChannel, std::move(domain),
                                                                 browser::WebViewCookieSnapshotService::kReadBudget);
    };
    environment.engineUserAgent = loaded->defaultUserAgent();
    // Without remote configuration the loader stays unset, so the dialog's side has to test it
    // before calling.
    if (remoteConfig) {
      environment.loadRemoteConfig = [remoteConfig]() -> QCoro::Task<QList<browser::RemoteConfigEntry>> {
        // This `loaded` is the list of responses and hides the engine pointer of the same name
        // outside the lambda. Key and value are copied over in the order received.
        const QList<backend::RemoteConfigResponse> loaded = co_await remoteConfig->loadIfStale();
        QList<browser::RemoteConfigEntry> entries;
        for (const backend::RemoteConfigResponse& entry : loaded) entries << browser::RemoteConfigEntry{entry.key, entry.value};
        co_return entries;
      };
    }
    return environment;
  };
}

std::shared_ptr<home::PlatformSignIn> homePlatformSignIn(PlatformLoginEnvironmentSource source, QPointer<QWidget> context) {
  return std::make_shared<BrowserHomeSignIn>(std::move(source), std::move(context));
}

// The platform arrives as an enum value here, so its stored name gives the key directly and no
// match by link is needed. A dialog that ends without a sign-in is reported as `notSignedIn`.
download_views::PlatformSignIn downloadsPlatformSignIn(PlatformLoginEnvironmentSource source) {
  return [source = std::move(source)](QWidget* context, core::VideoPlatform platform,
                                      QString loginUrl) -> QCoro::Task<download_views::PlatformSignInOutcome> {
    std::optional<browser::PlatformLoginEnvironment> environment = source ? source() : std::nullopt;
    if (!environment || context == nullptr) co_return download_views::PlatformSignInOutcome::noSignInPage;
    const bool signedIn = co_await browser::showPlatformLoginDialog(QPointer<QWidget>(context), core::name(platform).toLower(),
                                                                    std::move(loginUrl), std::move(*environment));
    co_return signedIn ? download_views::PlatformSignInOutcome::signedIn : download_views::PlatformSignInOutcome::notSignedIn;
  };
}

// Fills the health dependencies first, since the session object takes them over and the chrome
// then needs that object. Without a snapshot service a page simply has no cookies to report.
void installBrowserSessions(browser::BrowserScreen& screen, std::shared_ptr<browser::WebViewCookieSnapshotService> snapshots,
                            PlatformLoginEnvironmentSource source, QPointer<desktop::MethodChannel> cookieChannel) {
  browser::BrowserSessionHealth::Dependencies health;
  health.readPageCookies = [snapshots](QString url) -> QCoro::Task<std::optional<QString>> {
    if (!snapshots) co_return std::nullopt;
    co_return co_await snapshots->netscapeForUrl(std::move(url));
  };
  browser::BrowserSessionChromeDependencies chrome;
  chrome.sessions = new browser::BrowserSessionHealth(std::move(health), &screen);
  // A plain lambda that forwards to a coroutine function: the source is copied into that
  // coroutine's frame, so the running dialog does not depend on this closure staying alive.
  chrome.loginDialogLauncher = [source](QPointer<QWidget> context, QString platform, QString url, bool explainFirst) {
    return launchSignIn(source, std::move(context), std::move(platform), std::move(url), explainFirst);
  };
  chrome.cookieClearer = [cookieChannel] { return browser::NativeCookieExtractor::clearCookies(cookieChannel); };
  browser::installBrowserSessionChrome(screen, std::move(chrome));
}

}  // namespace app
