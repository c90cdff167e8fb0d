/*
 * Builds Qt resource paths for brand artwork. The overloads without a configuration pass the
 * running brand to their counterparts, and those only choose a file name for one shared path
 * builder, so the folder layout is written in one place.
 */
#include "core/constants/app_assets.h"

#include "core/config/brand_config.h"

namespace app::core {
namespace {

// Only joins text: brand word "x" and "logo.svg" give ":/assets/brands/x/logo.svg", whether or not
// such a resource exists.
QString brandFile(const BrandConfig& config, const char* name) {
  return QStringLiteral(":/assets/brands/") + config.brandWord() + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

QString AppAssets::logo() { return logo(BrandConfig::current()); }
QString AppAssets::logoMark(bool onDark) { return logoMark(BrandConfig::current(), onDark); }
QString AppAssets::appIcon() { return appIcon(BrandConfig::current()); }
QString AppAssets::trayIcon(bool darkPanel) { return trayIcon(BrandConfig::current(), darkPanel); }

QString AppAssets::logo(const BrandConfig& config) { return brandFile(config, "logo.svg"); }

QString AppAssets::logoMark(const BrandConfig& config, bool onDark) {
  return brandFile(config, onDark ? "logo_mark_dark.svg" : "logo_mark.svg");
}

QString AppAssets::appIcon(const BrandConfig& config) { return brandFile(config, "app_icon.svg"); }

QString AppAssets::trayIcon(const BrandConfig& config, bool darkPanel) {
  return brandFile(config, darkPanel ? "tray_icon_dark.svg" : "tray_icon.svg");
}

}  // namespace app::core
