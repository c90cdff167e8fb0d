/*
 * Copies a brand's three radii out of its shape traits; the running brand's are computed on first
 * use and then kept.
 */
#include "core/constants/corner_radii.h"

#include "core/config/brand_config.h"

namespace app::core {

CornerRadii CornerRadii::forBrand(Brand brand) {
  const ShapeTraits& shape = brandTraits(brand).shape;
  return CornerRadii{shape.card, shape.dialog, shape.input};
}

const CornerRadii& CornerRadii::current() {
  static const CornerRadii radii = forBrand(BrandConfig::current().brand());
  return radii;
}

}  // namespace app::core
