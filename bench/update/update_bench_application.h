#pragma once

// The update benches share one application, made on first use: a widgets one, because the dialog
// bench shows the update dialog (offscreen unless a platform is set).

#include <QtWidgets/QApplication>

#include <cstdlib>

namespace app::bench {

inline QCoreApplication& updateBenchApplication() {
  static int argc = 1;
  static char name[] = "update_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication* existing = QCoreApplication::instance();
    return existing != nullptr ? existing : new QApplication(argc, argv);
  }();
  return *application;
}

}  // namespace app::bench
