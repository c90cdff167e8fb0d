#pragma once

namespace app::core {

enum class Brand;

// Corner radii of cards, dialogs and inputs in logical pixels; all four corners alike.
struct CornerRadii {
  int card = 0;
  int dialog = 0;
  int input = 0;
  bool operator==(const CornerRadii&) const = default;

  static CornerRadii forBrand(Brand brand);
  // The radii of the running brand.
  static const CornerRadii& current();
};

}  // namespace app::core
