/*
 * Fills the following workspace's dependencies from the container: the shared notifier and
 * selection, a clipboard function and, where one is offered, the Instagram sign-in. The preset,
 * download folder and auto-start are functions that read the current state at each call, so a
 * changed setting shows without building the workspace again.
 */
#include "app/wiring/following_screen_wiring.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "features/following/following_providers.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace app::shell {

namespace {

// Serves only to ask for the matching sign-in page; the login address comes from that answer.
constexpr QLatin1String kInstagramHome{"https://www.instagram.com/"};

}  // namespace

following::FollowingWorkspaceDependencies followingWorkspaceDependencies(core::AppContainer& container, core::Brand brand,
                                                                         std::shared_ptr<home::PlatformSignIn> signIn) {
  following::FollowingProviders& providers = container.sources().following();
  following::FollowingWorkspaceDependencies workspace;
  workspace.notifier = providers.sharedNotifier();
  workspace.selection = &providers.selection();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  // A plain pointer, unlike the guarded notifier above, so the container's settings must outlive
  // the workspace.
  settings::ActivePresetProvider* presets = &container.settings().activePreset();
  workspace.activePreset = [presets] { return presets->controller().state(); };
  workspace.downloadPath = [settingsNotifier] {
    return settingsNotifier ? settingsNotifier->state().downloadPath : QString();
  };
  // Without the notifier this is false, so nothing starts by itself on an unknown setting.
  workspace.autoStartDownloads = [settingsNotifier] {
    return settingsNotifier && settingsNotifier->state().autoStartDownloads;
  };
  workspace.copyText = [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
  };
  workspace.brand = brand;
  // The function stays unset when there is no sign-in or no page for this address.
  if (signIn && signIn->signInPage(kInstagramHome)) {
    workspace.signInInstagram = [signIn](QWidget*) -> QCoro::Task<bool> {
      // Asked again at the click, as the page found during setup is not kept.
      const std::optional<home::SignInPage> page = signIn->signInPage(kInstagramHome);
      if (!page) co_return false;
      const home::PlatformSignIn::Outcome outcome = co_await signIn->signIn(page->platformName, page->loginUrl);
      // Any outcome other than `signedIn` counts as not signed in.
      co_return outcome == home::PlatformSignIn::Outcome::signedIn;
    };
  }
  return workspace;
}

}  // namespace app::shell
