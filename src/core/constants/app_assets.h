#pragma once

#include <QtCore/QString>

namespace app::core {

class BrandConfig;

// Brand artwork, delivered as SVG Qt resources under ":/assets/brands/<brand word>/".
class AppAssets final {
 public:
  AppAssets() = delete;

  static QString logo();
  // The mark for a light background, or for a dark one.
  static QString logoMark(bool onDark = false);
  // The launcher's icon, installed in the icon theme beside the desktop entry.
  static QString appIcon();
  // The tray icon for a light panel, or for a dark one.
  static QString trayIcon(bool darkPanel = false);

  // The same for a given brand configuration.
  static QString logo(const BrandConfig& config);
  static QString logoMark(const BrandConfig& config, bool onDark = false);
  static QString appIcon(const BrandConfig& config);
  static QString trayIcon(const BrandConfig& config, bool darkPanel = false);
};

}  // namespace app::core
