#include "host/interim_library_entry.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/startup/app_startup.h"
#include "core/startup/hard_exit.h"
#include "core/startup/session_marker.h"
#include "core/theme/app_theme_controller.h"
#include "core/theme/desktop_appearance.h"
#include "core/update/app_update_notifier.h"
#include "host/app_delegate.h"
#include "host/host_channel.h"
#include "host/host_spine.h"
#include "host/main_window.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

namespace app::host {
namespace {

// Ends the launch in order: the record says how, then the process goes.
void quitInterim(const QString& reason) {
  core::SessionMarker::instance().stampEnded(reason);
  core::hardExit(0);
}

class InterimCloseWatch final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) quitInterim(QStringLiteral("quit:window"));
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void runInterimLibraryEntry(const LibraryStart& start) {
  // Before anything can end the launch, so that every quit path has a record to stamp.
  core::SessionMarker::instance().start(core::AppConstants::buildNumber(), core::applicationSupportDirectory(),
                                        core::AppConstants::appVersion());

  const QString prefix = channelPrefix();
  MethodChannel& uris = start.messenger.channel(AppDelegate::uriChannelName(prefix));
  uris.setLibraryHandler([](const QString& method, const QVariant& arguments, const MethodResult& result) {
    // Links are routed once the home screen can take them; until then they are only noted.
    if (method == QLatin1String("handleUri") && arguments.typeId() == QMetaType::QString) {
      core::appLogger.info(QStringLiteral("[Host] A link arrived before its handler exists"));
    }
    result(MethodReply::success());
  });
  MethodChannel& lifecycle = start.messenger.channel(AppDelegate::lifecycleChannelName(prefix));
  lifecycle.setLibraryHandler([](const QString& method, const QVariant&, const MethodResult& result) {
    if (method == QLatin1String("requestQuit")) quitInterim(QStringLiteral("quit:system"));
    result(MethodReply::success());
  });

  // The look: one of the four themes by the desktop's dark, contrast and animation preferences,
  // followed live, with the fonts of the interface language.
  auto* desktop = new theme::DesktopAppearance(&start.window);
  auto* look = new theme::AppThemeController(core::BrandConfig::current().brand(), desktop, &start.window);
  look->useLanguage(l10n::activeLocaleTag());
  desktop->start();

  // Filled by the update check once it exists; screens already listen to it.
  auto* updates = new core::AppUpdateNotifier(&start.window);
  start.window.installEventFilter(new InterimCloseWatch(&start.window));
  core::startApplication(start.window, updates);
  start.window.show();

  uris.invokeOnHost(QStringLiteral("uriHandlerReady"));
  lifecycle.invokeOnHost(QStringLiteral("ready"));
  lifecycle.invokeOnHost(QStringLiteral("windowPlaced"));
}

}  // namespace app::host
