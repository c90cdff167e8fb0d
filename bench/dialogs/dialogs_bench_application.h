#pragma once

// The dialog benches share benchmark's own main; the application is made on first use.

#include "core/config/brand_config.h"
#include "core/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <cstdlib>

namespace app::bench {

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

inline void configBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace app::bench
