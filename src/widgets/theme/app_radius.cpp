/*
 * Looks corner radii up by brand: inputs, cards and dialogs take theirs from CornerRadii, buttons
 * and chips from the shape in the brand traits. The overloads without a brand pass on the brand of
 * the current BrandConfig, so both forms follow the same path.
 */
#include "widgets/theme/app_radius.h"

#include "core/config/brand_config.h"
#include "core/constants/corner_radii.h"

namespace app::theme {

using core::Brand;
using core::CornerRadii;

int AppRadius::input(Brand brand) { return CornerRadii::forBrand(brand).input; }
int AppRadius::card(Brand brand) { return CornerRadii::forBrand(brand).card; }
int AppRadius::dialog(Brand brand) { return CornerRadii::forBrand(brand).dialog; }

int AppRadius::button(Brand brand) { return core::brandTraits(brand).shape.button; }
int AppRadius::chip(Brand brand) { return core::brandTraits(brand).shape.chip; }

// The brand is asked for on each call and not kept here.
int AppRadius::input() { return input(core::BrandConfig::current().brand()); }
int AppRadius::button() { return button(core::BrandConfig::current().brand()); }
int AppRadius::card() { return card(core::BrandConfig::current().brand()); }
int AppRadius::dialog() { return dialog(core::BrandConfig::current().brand()); }
int AppRadius::chip() { return chip(core::BrandConfig::current().brand()); }

}  // namespace app::theme
