#include "contained_launcher.h"
#include "core/config/brand_config.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
  // Launcher mode decides before anything of the application exists, and never comes back.
  app::host::ContainedProcessLauncher::runIfRequested(argc, argv);

  QApplication application(argc, argv);
  const auto& brand = app::core::BrandConfig::current();
  QApplication::setApplicationName(brand.brandWord());
  QApplication::setApplicationDisplayName(brand.displayName());

  QMainWindow window;
  window.setWindowTitle(brand.displayName());
  window.resize(1200, 800);
  window.show();
  return QApplication::exec();
}
