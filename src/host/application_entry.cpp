#include "application_entry.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/startup/app_startup.h"
#include "core/startup/session_marker.h"
#include "core/update/app_update_notifier.h"

#include <QApplication>
#include <QMainWindow>

extern "C" __attribute__((visibility("default"))) int appHostMain(int argc, char** argv) {
  QApplication application(argc, argv);
  app::core::BrandConfig::init();
  const auto& brand = app::core::BrandConfig::current();
  QApplication::setApplicationName(brand.brandWord());
  QApplication::setApplicationDisplayName(brand.displayName());
  app::core::AppConstants::init();

  // Before anything can end the launch, so that every quit path has a record to stamp.
  app::core::SessionMarker::instance().start(app::core::AppConstants::buildNumber(),
                                             app::core::applicationSupportDirectory(),
                                             app::core::AppConstants::appVersion());

  // Filled by the update check once it exists; screens already listen to it.
  app::core::AppUpdateNotifier updates;

  QMainWindow window;
  window.setObjectName(QStringLiteral("main-window"));
  window.setWindowTitle(brand.displayName());
  window.resize(1200, 800);
  app::core::startApplication(window, &updates);
  window.show();
  return QApplication::exec();
}
