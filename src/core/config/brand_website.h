#pragma once

// The address opened when the user is sent to the brand's website to download the app again.
// It is a setting, so a test or a deployment can point it elsewhere; the default is the brand's
// own website.

#include <QtCore/QUrl>

#include <optional>

namespace app::core {

class BrandConfig;

struct BrandWebsiteSettings {
  // Used instead of the brand's address when set and valid.
  std::optional<QUrl> downloadPageOverride;

  bool operator==(const BrandWebsiteSettings&) const = default;
};

QUrl brandDownloadPage(const BrandConfig& brand, const BrandWebsiteSettings& settings = {});

}  // namespace app::core
