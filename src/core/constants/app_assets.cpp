#include "core/constants/app_assets.h"

#include "core/config/brand_config.h"

namespace app::core {
namespace {

QString brandFolder(const BrandConfig& config) {
  return QStringLiteral(":/assets/brands/") + config.brandWord();
}

}  // namespace

QString AppAssets::logo() { return logo(BrandConfig::current()); }
QString AppAssets::logoMark() { return logoMark(BrandConfig::current()); }
QString AppAssets::trayIconMacOS() { return trayIconMacOS(BrandConfig::current()); }

QString AppAssets::logo(const BrandConfig& config) { return brandFolder(config) + QStringLiteral("/logo.png"); }

QString AppAssets::logoMark(const BrandConfig& config) {
  if (config.isDorvickFamily()) return logo(config);
  return brandFolder(config) + QStringLiteral("/logo_mark.png");
}

QString AppAssets::trayIconMacOS(const BrandConfig& config) {
  return brandFolder(config) + QStringLiteral("/tray_icon_macos.png");
}

}  // namespace app::core
