/*
 * Picks the override from the settings when it is set, valid and not empty, and otherwise the
 * brand's configured website address.
 */
#include "core/config/brand_website.h"

#include "core/config/brand_config.h"

namespace app::core {

QUrl brandDownloadPage(const BrandConfig& brand, const BrandWebsiteSettings& settings) {
  if (settings.downloadPageOverride && settings.downloadPageOverride->isValid() &&
      !settings.downloadPageOverride->isEmpty()) {
    return *settings.downloadPageOverride;
  }
  return brand.websiteUrl();
}

}  // namespace app::core
