#include "application_entry.h"

#include "core/config/brand_config.h"

#include <QApplication>
#include <QMainWindow>

extern "C" __attribute__((visibility("default"))) int appHostMain(int argc, char** argv) {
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
