/*
 * Pins the colours that AppColors hands out, so that an unintended change of a value or a rule
 * shows up. Normal contrast is checked against literal values per brand and brightness, high
 * contrast against the generated scheme, and brand entries against the brand's palette. The
 * remaining tests cover the choice of a readable ink, the contrast formula, the optional palette
 * fields and the status colours.
 */
#include "widgets/theme/app_colors.h"

#include "core/config/brand_config.h"

#include <gtest/gtest.h>

namespace app::theme {
namespace {

using core::Brand;

// The loops below cover just the brands listed here, so a new brand has to be added by hand.
constexpr Brand kRolesAllBrands[] = {Brand::brantiko, Brand::tarnu, Brand::dorvick, Brand::pelmor};
// Colours are 0xAARRGGBB, and the leading FF makes them opaque. This near-black is the dark choice
// for text on light fills.
constexpr QRgb kRolesInk = 0xFF07111Fu;
constexpr QRgb kRolesWhite = 0xFFFFFFFFu;

TEST(AppColorsTest, AccentRolesFollowTheSchemeOnlyForTarnuInNormalContrast) {
  struct Case {
    Brand brand;
    Brightness brightness;
    QRgb accent, onAccent, action, accentContainer;
  };
  // Tarnu has its own colours, and its action equals its accent in both schemes. The other brands
  // share one set, where the two part in the dark: accent 0xFF93C5FD, action 0xFF1A73E8.
  const Case cases[] = {
      {Brand::tarnu, Brightness::light, 0xFF8D021Fu, kRolesWhite, 0xFF8D021Fu, 0xFFFCDDE3u},
      {Brand::tarnu, Brightness::dark, 0xFFF08EA0u, 0xFF3F0010u, 0xFFF08EA0u, 0xFF7A071Fu},
      {Brand::brantiko, Brightness::light, 0xFF1D4ED8u, kRolesWhite, 0xFF1D4ED8u, 0xFFE8F0FEu},
      {Brand::dorvick, Brightness::dark, 0xFF93C5FDu, kRolesInk, 0xFF1A73E8u, 0xFF17345Au},
      {Brand::pelmor, Brightness::light, 0xFF1D4ED8u, kRolesWhite, 0xFF1D4ED8u, 0xFFE8F0FEu},
      {Brand::pelmor, Brightness::dark, 0xFF93C5FDu, kRolesInk, 0xFF1A73E8u, 0xFF17345Au},
  };
  for (const Case& c : cases) {
    // Names the brand and scheme in each failure message, since the checks in the loop are the
    // same for all rows.
    SCOPED_TRACE(core::brandName(c.brand).toStdString() + (c.brightness == Brightness::light ? " light" : " dark"));
    const AppSemanticColors roles = AppColors::rolesFor(c.brightness, false, c.brand);
    EXPECT_EQ(roles.accent, c.accent);
    // The focus colour has no column of its own because it must equal the accent.
    EXPECT_EQ(roles.focus, c.accent);
    EXPECT_EQ(roles.onAccent, c.onAccent);
    EXPECT_EQ(roles.action, c.action);
    EXPECT_EQ(roles.accentContainer, c.accentContainer);
  }
}

TEST(AppColorsTest, HighContrastRolesComeFromTheGeneratedSchemeForEveryBrand) {
  for (Brand brand : kRolesAllBrands) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
      // The scheme takes no brand, so in high contrast the brands differ only in their brand
      // entries.
      const ColorScheme hc = AppColors::highContrastColorSchemeFor(brightness);
      const AppSemanticColors roles = AppColors::rolesFor(brightness, true, brand);
      EXPECT_EQ(roles.background, hc.surface);
      EXPECT_EQ(roles.surface1, hc.surfaceContainerLowest);
      EXPECT_EQ(roles.surface2, hc.surfaceContainerLow);
      EXPECT_EQ(roles.surface3, hc.surfaceContainerHighest);
      EXPECT_EQ(roles.border, hc.outlineVariant);
      EXPECT_EQ(roles.textSecondary, hc.onSurfaceVariant);
      // Secondary and muted text share one source here, so high contrast has no fainter text
      // level.
      EXPECT_EQ(roles.textMuted, hc.onSurfaceVariant);
      EXPECT_EQ(roles.accent, hc.primary);
      EXPECT_EQ(roles.onAction, hc.onPrimary);
      EXPECT_EQ(roles.error, hc.error);
      // The brand entries stay the brand's own.
      EXPECT_EQ(roles.brand, AppColors::palette(brand).brand);
      EXPECT_EQ(roles.brandAccent, AppColors::palette(brand).accentHighlight);
    }
  }
}

TEST(AppColorsTest, SurfaceLevelsBordersAndTextsInNormalContrast) {
  const AppSemanticColors dark = AppColors::rolesFor(Brightness::dark, false, Brand::tarnu);
  // The dark levels start one step higher than the light ones.
  EXPECT_EQ(dark.surface1, 0xFF202127u);
  EXPECT_EQ(dark.surface3, 0xFF33333Du);
  EXPECT_EQ(dark.background, 0xFF07080Au);
  // The same value as Tarnu's dark accent in the table above.
  EXPECT_EQ(dark.brandDark, 0xFFF08EA0u);
  // Tarnu's dark scheme also has a single level for both kinds of quieter text.
  EXPECT_EQ(dark.textSecondary, dark.textMuted);
  const AppSemanticColors light = AppColors::rolesFor(Brightness::light, false, Brand::brantiko);
  EXPECT_EQ(light.surface1, 0xFFFFFFFFu);
  EXPECT_EQ(light.surface2, 0xFFF1F4F7u);
  EXPECT_EQ(light.border, 0xFFC1C6D5u);
  EXPECT_EQ(light.brandDark, 0xFF0041CCu);
  EXPECT_EQ(light.text, 0xFF181C1Eu);
  EXPECT_EQ(light.textSecondary, 0xFF2F3640u);
  for (Brand brand : kRolesAllBrands) {
    // Raised surfaces are white for every brand in light; in dark each palette supplies its own.
    EXPECT_EQ(AppColors::elevated(Brightness::light, brand), kRolesWhite);
    EXPECT_EQ(AppColors::elevated(Brightness::dark, brand), AppColors::palette(brand).darkElevated);
  }
}

TEST(AppColorsTest, ReadableForegroundPicksTheBetterInk) {
  EXPECT_EQ(AppColors::readableForeground(kRolesWhite), kRolesInk);
  EXPECT_EQ(AppColors::readableForeground(0xFF000000u), kRolesWhite);
  // The ink depends on the fill's contrast, not on the scheme: Tarnu and Pelmor take white on
  // their brand accent, the other two the dark ink.
  const std::pair<Brand, QRgb> onBrandAccent[] = {
      {Brand::tarnu, kRolesWhite}, {Brand::pelmor, kRolesWhite}, {Brand::brantiko, kRolesInk}, {Brand::dorvick, kRolesInk}};
  for (const auto& [brand, expected] : onBrandAccent) {
    EXPECT_EQ(AppColors::rolesFor(Brightness::light, false, brand).onBrandAccent, expected) << core::brandName(brand).toStdString();
  }
  // Pelmor changes sides here: white on its brand accent, but dark ink on its download action.
  const std::pair<Brand, QRgb> onDownload[] = {
      {Brand::tarnu, kRolesWhite}, {Brand::pelmor, kRolesInk}, {Brand::brantiko, kRolesInk}, {Brand::dorvick, kRolesInk}};
  for (const auto& [brand, expected] : onDownload) EXPECT_EQ(AppColors::onDownloadAction(brand), expected);
  // The largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_DOUBLE_EQ(AppColors::contrastRatio(kRolesWhite, 0xFF000000u), 21.0);
  // The two colours differ only in alpha, so a ratio of 1 shows that alpha is ignored.
  EXPECT_DOUBLE_EQ(AppColors::contrastRatio(0xFF777777u, 0x00777777u), 1.0);
}

TEST(AppColorsTest, OptionalPaletteFieldsExistOnlyForPelmor) {
  for (Brand brand : kRolesAllBrands) {
    const BrandColors& c = AppColors::palette(brand);
    const bool pelmor = brand == Brand::pelmor;
    // Pelmor must set every field in this list and the other brands none, so code that reads one
    // needs a fallback for an empty value.
    for (const std::optional<QRgb>& field :
         {c.shellBackgroundLight, c.shellBackgroundDark, c.hoverFillDark, c.controlFillDark, c.panelFillDark,
          c.controlBorderDark, c.ctaHighlight, c.inputHintLight, c.commandIconDark, c.headerCardLight,
          c.headerBorderLight, c.railChrome, c.automationSwitch, c.selectedItemLight}) {
      EXPECT_EQ(field.has_value(), pelmor) << core::brandName(brand).toStdString();
    }
    // Holds for Pelmor too: its extra fields do not change the muted text of the dark home.
    EXPECT_EQ(c.homeDarkTextMuted(), c.darkMuted);
  }
  // Comparing an optional with a value fails when it is empty, so this checks presence and colour
  // together.
  EXPECT_EQ(AppColors::palette(Brand::pelmor).railChrome, 0xFF061A47u);
  // Dorvick's configuration derives from Tarnu's but has a palette of its own.
  EXPECT_EQ(AppColors::palette(Brand::dorvick).brand, 0xFF0055B9u);
}

TEST(AppColorsTest, StatusColoursDependOnBrightnessOnly) {
  // status() takes no brand, so these values are the same for all of them.
  EXPECT_EQ(AppColors::status(Brightness::light).statusActive, 0xFF1D4ED8u);
  EXPECT_EQ(AppColors::status(Brightness::dark).statusFailed, 0xFFFCA5A5u);
  EXPECT_EQ(AppColors::status(Brightness::dark).warningBg, 0xFF1A1A0Eu);
  // Amber is read with high contrast on, through the roles and not through status().
  EXPECT_EQ(AppColors::rolesFor(Brightness::dark, true, Brand::tarnu).amber, 0xFFD9A441u);
}

}  // namespace
}  // namespace app::theme
