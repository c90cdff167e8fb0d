/*
 * Turns a brand's traits and the theme into what the rail draws: colours, sizes, the ordered
 * items, their labels and the selection rule. Nothing here keeps state apart from the constant
 * language table, so callers ask again after a theme, brand or language change. Item ids tie the
 * functions together: the list hands them out, and the label and selection functions switch on the
 * same numbers, so a new item needs its id in the list and in the label switch.
 */
#include "widgets/navigation/nav_rail_palette.h"

#include "core/config/brand_config.h"
#include "l10n/app_localizations.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"

namespace app::navigation {

using core::Brand;
using theme::AppColors;
using theme::Brightness;

namespace {

// The opacity replaces the alpha byte of the given colour: 0xFF42618F with 0.72 ends up with an
// alpha of about 184, not 255.
QColor navPaletteAlpha(QRgb rgb, double opacity) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlphaF(opacity);
  return colour;
}

}  // namespace

QColor ruleColorFor(Brand brand, Brightness brightness) {
  return brightness == Brightness::dark ? QColor::fromRgba(AppColors::palette(brand).homeDarkBorderSubtle)
                                        : QColor::fromRgba(AppColors::lightBorder(brand));
}

// Both returns fill the struct by position. All fields are QColor, so reordering them in the
// header would swap colours without a compile error. A brand with rail chrome returns before
// brightness and contrast are looked at. For the others, an accent at a ratio of 2.9 on its
// container gives way to the container's foreground, while exactly 3.0 keeps the accent.
NavRailPalette NavRailPalette::of(Brand brand, Brightness brightness, bool highContrast) {
  if (AppColors::palette(brand).railChrome) {
    return {QColor::fromRgba(0xFF061A47u), navPaletteAlpha(0xFF42618Fu, 0.72),  QColor::fromRgba(0xFF0756D9u),
            navPaletteAlpha(0xFFFFFFFFu, 0.08), navPaletteAlpha(0xFFFFFFFFu, 0.10), QColor::fromRgba(0xFF18A0FBu),
            QColor::fromRgba(0xFFF8FAFFu), QColor::fromRgba(0xFFDCE6F7u)};
  }
  const theme::AppSemanticColors roles = AppColors::rolesFor(brightness, highContrast, brand);
  const QRgb background = brightness == Brightness::dark ? AppColors::palette(brand).darkBg
                                                         : AppColors::colorScheme(brightness, brand).surface;
  // The accent reads on its container in the brand themes; the high-contrast schemes darken the
  // container until it does not, and then the container's own foreground takes over.
  const QRgb selectedInk = AppColors::contrastRatio(roles.accent, roles.accentContainer) < 3.0
                               ? roles.onAccentContainer
                               : roles.accent;
  // The brand's soft rule all but vanishes in high contrast; there the rail and strip edges take
  // the border role, as the destination bar does.
  return {QColor::fromRgba(background),
          highContrast ? QColor::fromRgba(roles.border) : ruleColorFor(brand, brightness),
          QColor::fromRgba(roles.accentContainer),
          QColor::fromRgba(roles.surface3),
          QColor::fromRgba(roles.surface3),
          QColor::fromRgba(roles.accent),
          QColor::fromRgba(selectedInk),
          QColor::fromRgba(roles.textSecondary)};
}

// Takes a snapshot of the current appearance; the returned palette does not follow later changes.
NavRailPalette NavRailPalette::of(Brand brand) {
  const theme::Appearance now = theme::Appearance::current();
  return of(brand, now.brightness, now.highContrast);
}

// Filled by position like the palette, and all fields are int. Compact height matters only for the
// banner style, where item height goes from 48 to 40, the vertical margin from 4 to 2 and the
// bottom space from 48 to 8. The other style has equal values in each pair.
NavRailMetrics NavRailMetrics::of(Brand brand) {
  const core::BrandTraits& traits = core::brandTraits(brand);
  const int radius = traits.shape.button;
  if (traits.navigation.railStyle == core::RailStyle::banner) return {48, 40, 24, 22, 22, 14, 4, 2, 26, 48, 8, radius};
  return {44, 44, 22, 12, 12, 8, 2, 2, 22, 8, 8, radius};
}

// Top items must be pushed before bottom ones. In the banner style support and about join settings
// in the bottom group; otherwise settings is there alone.
std::vector<RailDestination> railDestinations(Brand brand) {
  using controls::AppGlyph;
  const core::NavigationTraits& traits = core::brandTraits(brand).navigation;
  const bool banner = traits.railStyle == core::RailStyle::banner;
  std::vector<RailDestination> items;
  items.push_back({0, QStringLiteral("navigation.home"), AppGlyph::home, true});
  // Explore takes precedence: a brand with both traits gets item 1 only, which is then also
  // selected for destination 2.
  if (traits.exploreDestination) {
    items.push_back({1, QStringLiteral("youtube.tabTitle"), AppGlyph::explore, true});
  } else if (traits.followingDestination) {
    items.push_back({2, QStringLiteral("navigation.following"), AppGlyph::following, true});
  }
  items.push_back({3, QStringLiteral("navigation.converter"), AppGlyph::converter, true});
  items.push_back({3000, QStringLiteral("navigation.browser"), AppGlyph::browser, true});
  if (traits.libraryDestinations) {
    items.push_back({1017, QStringLiteral("navigation.folders"), AppGlyph::folder, true});
    items.push_back({1018, QStringLiteral("navigation.playlist"), AppGlyph::playlist, true});
  }
  items.push_back({2000, QStringLiteral("navigation.support"), AppGlyph::support, !banner});
  items.push_back({1014, QStringLiteral("settingsSection.about"), AppGlyph::about, !banner});
  items.push_back({1000, QStringLiteral("navigation.settings"), AppGlyph::settings, false});
  return items;
}

// Home is the default case, so 0 and ids without a case, such as 57, both read as home.
QString railDestinationLabel(int id) {
  using l10n::AppLocalizations;
  switch (id) {
    case 1: return AppLocalizations::youtubeTabTitle();
    case 2: return AppLocalizations::navFollowing();
    case 3: return AppLocalizations::navConverter();
    case 1000: return AppLocalizations::navSettings();
    case 1014: return AppLocalizations::settingsSectionAbout();
    case 1017: return AppLocalizations::navFolders();
    case 1018: return AppLocalizations::navPlaylist();
    case 2000: return AppLocalizations::navSupport();
    case 3000: return AppLocalizations::navBrowser();
    default: return AppLocalizations::navHome();
  }
}

// Home also stands for 4 to 999, so 57 selects item 0. Destination 2 matches both item 1 and item
// 2, but the list never holds the two together. An id with no item, such as 1011, leaves the rail
// without a selection.
bool railItemSelected(int itemId, int currentId) {
  switch (itemId) {
    case 0: return currentId == 0 || (currentId >= 4 && currentId <= 999);
    case 1: return currentId == 1 || currentId == 2;
    default: return itemId == currentId;
  }
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<RailLanguage>& railLanguages() {
  static const std::vector<RailLanguage> languages = {
      {"en", QStringLiteral("English")},          {"id", QStringLiteral("Bahasa Indonesia")},
      {"de", QStringLiteral("Deutsch")},          {"es", QStringLiteral("Español")},
      {"fr", QStringLiteral("Français")},         {"pt", QStringLiteral("Português")},
      {"vi", QStringLiteral("Tiếng Việt")},       {"tr", QStringLiteral("Türkçe")},
      {"ru", QStringLiteral("Русский")},          {"ar", QStringLiteral("العربية")},
      {"hi", QStringLiteral("हिन्दी")},            {"th", QStringLiteral("ไทย")},
      {"zh", QStringLiteral("中文")},             {"ja", QStringLiteral("日本語")},
      {"ko", QStringLiteral("한국어")},
  };
  return languages;
}

// Only the comparison uses the normalised code; when nothing matches, the caller gets its own
// spelling back.
QString railLanguageLabel(const QString& code) {
  const QString normalised = l10n::languageCodeOf(code);
  for (const RailLanguage& language : railLanguages()) {
    if (normalised == QLatin1String(language.code)) return language.nativeName;
  }
  return code;
}

}  // namespace app::navigation
