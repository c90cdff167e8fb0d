// The vault benches' one application: a QApplication (offscreen unless a platform is set), since
// the dialog benches share the executable with the storage ones and whichever runs first makes it.
#pragma once

#include "app/startup/local_time_zone.h"
#include "core/config/brand_config.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <cstdlib>

namespace app::vault {

inline QApplication& vaultBenchApplication() {
  static int argc = 1;
  static char name[] = "vault_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app::core::pinLocalTimeZone();
    auto* made = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!made) made = new QApplication(argc, argv);
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    return made;
  }();
  return *application;
}

}  // namespace app::vault
