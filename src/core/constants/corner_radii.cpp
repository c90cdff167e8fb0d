#include "core/constants/corner_radii.h"

#include "core/config/brand_config.h"

namespace app::core {

CornerRadii CornerRadii::forBrand(Brand brand) {
  switch (brand) {
    case Brand::tarnu: return CornerRadii{3, 3, 3};
    case Brand::brantiko: return CornerRadii{12, 12, 8};
    case Brand::dorvick:
    case Brand::pelmor: return CornerRadii{12, 14, 10};
  }
  return CornerRadii{12, 14, 10};
}

const CornerRadii& CornerRadii::current() {
  static const CornerRadii radii = forBrand(BrandConfig::current().brand());
  return radii;
}

}  // namespace app::core
