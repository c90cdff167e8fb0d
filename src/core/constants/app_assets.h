#pragma once

#include <QtCore/QString>

namespace app::core {

class BrandConfig;

// Brand artwork, delivered as Qt resources under ":/assets/brands/<brand word>/".
class AppAssets final {
 public:
  AppAssets() = delete;

  static QString logo();
  // Tarnu and Brantiko have a separate mark; Dorvick and Pelmor use their logo.
  static QString logoMark();
  static QString trayIconMacOS();

  // The same for a given brand configuration.
  static QString logo(const BrandConfig& config);
  static QString logoMark(const BrandConfig& config);
  static QString trayIconMacOS(const BrandConfig& config);
};

}  // namespace app::core
