#pragma once

// The dialogs benches share benchmark's own main; the application is made on first use, offscreen
// unless the run names a platform, in the light theme of the main brand.

#include "core/config/brand_config.h"
#include "core/theme/app_theme.h"

#include <QtWidgets/QApplication>

#include <cstdlib>

inline QApplication& configBenchApplication() {
  static int argc = 1;
  static char name[] = "dialogs_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* created = new QApplication(argc, argv);
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}
