#include "app/wiring/about_screen_wiring.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/constants/build_info.h"
#include "core/desktop/external_link_opener.h"
#include "core/tools/binary_manager.h"
#include "core/update/app_update_check.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "features/browser/web/browser_engine.h"
#include "features/browser/web/web_view_environment.h"
#include "features/player/mpv_library.h"
#include "features/settings/ui/about/about_screen.h"
#include "l10n/app_localizations.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/tool_repair.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPluginLoader>

namespace app::settings {

// libmpv answers its interface version; it is loaded off the UI thread when no player has yet.
QCoro::Task<QString> aboutLibmpvVersion() {
  const QString version = co_await QtConcurrent::run([]() -> QString {
    const player::MpvLibrary& library = player::mpv();
    if (!library.loaded() || !library.client_api_version) return {};
    const unsigned long api = library.client_api_version();
    return QString::number(api >> 16) + u'.' + QString::number(api & 0xFFFF);
  });
  co_return version;
}

// Read in the engine module, where the engine's headers stay. Mapping the module and the engine's
// libraries is the long part of a first load, so a worker does that; the module's object is then
// made here, on the UI thread it belongs to, from the libraries already in memory.
QCoro::Task<QString> aboutChromiumVersion() {
  if (browser::missingWebEnginePackages().isEmpty()) {
    const QString path = browser::browserEngineModulePath();
    co_await QtConcurrent::run([path] {
      // Nothing unloads it: the module stays for the rest of the run, as a browser visit keeps it.
      QPluginLoader loader(path);
      (void)loader.load();
    });
  }
  const core::Result<browser::BrowserEngineModule*> module = browser::loadBrowserEngineModule();
  if (module.isFailure() || module.dataOrNull() == nullptr || *module.dataOrNull() == nullptr) co_return QString();
  co_return (*module.dataOrNull())->chromiumVersion();
}

void addAboutDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  core::AppContainer* owner = &container;
  auto check = std::make_shared<core::NotifierUpdateCheck>(
      container.shell().autoUpdate(), container.shell().appUpdate(), core::AppConstants::appVersion());
  auto opener = std::make_shared<desktop::DesktopLinkOpener>();
  dependencies.destinations[navigation::AppDestination::about] = [owner, check, opener](int, QWidget* page) -> QWidget* {
    const core::Brand brand = core::BrandConfig::current().brand();
    AboutScreenDependencies deps;
    deps.brand = brand;
    deps.appName = core::BrandConfig::current().displayName();
    deps.version = core::AppConstants::appVersion();
    deps.buildNumber = core::AppConstants::buildNumber();
    deps.sourceRevision = core::BuildInfo::sourceRevision();
    deps.updateCheck = check;
    deps.offers = &owner->shell().appUpdate();
    deps.updates = &owner->shell().autoUpdate();
    deps.opener = opener;
    deps.links = aboutLinksOf(brand);
    deps.components.tools = &owner->tools().binaryManager();
    deps.components.libmpvVersion = &aboutLibmpvVersion;
    deps.components.chromiumVersion = &aboutChromiumVersion;
    // The repair lives as long as the screen that offers it.
    auto* repair = new navigation::ToolRepair(&owner->tools().binaryManager());
    deps.repair = repair;
    auto* screen = new AboutScreen(std::move(deps));
    repair->setParent(screen);
    auto* shown = new navigation::DestinationPage(l10n::AppLocalizations::settingsSectionAbout(), screen, 980,
                                                  navigation::kDestinationPagePadding, {}, page);
    shown->setObjectName(QStringLiteral("about_destination"));
    return shown;
  };
}

}  // namespace app::settings
