#pragma once

namespace app::core {
enum class Brand;
}

namespace app::theme {

// Corner radii in logical pixels by brand; 999 makes a pill. Cards, dialogs and inputs share the
// brand's corner radii of the build constants.
class AppRadius final {
 public:
  AppRadius() = delete;

  static int input(core::Brand brand);
  static int button(core::Brand brand);
  static int card(core::Brand brand);
  static int dialog(core::Brand brand);
  static int chip(core::Brand brand);
  static int input();
  static int button();
  static int card();
  static int dialog();
  static int chip();

  static constexpr int kPill = 999;
};

}  // namespace app::theme
