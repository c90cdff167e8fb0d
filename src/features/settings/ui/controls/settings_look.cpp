/*
 * Resolves the settings colours and radii for a brand and the appearance applied now, and formats
 * them as one style sheet. A SettingsLook is a plain copy of values: one taken before a theme
 * change keeps the old colours, so current has to be called again and the sheet rebuilt. The sheet
 * finds its targets by object name, widget class and the settingsCard property, so a widget
 * without the expected name or property stays unstyled.
 */
#include "features/settings/ui/controls/settings_look.h"

#include "core/config/brand_config.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"

namespace app::settings {

using theme::AppColors;
using theme::Appearance;
using theme::Brightness;

namespace {
// Gives #AARRGGBB with alpha first, the order Qt style sheets read, so opaque black is #ff000000.
QString lookCss(const QColor& colour) { return colour.name(QColor::HexArgb).replace(0, 1, QStringLiteral("#")); }
QString lookRgba(const QColor& colour) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}
}  // namespace

core::Brand SettingsLook::shownBrand() { return Appearance::current().brand.value_or(AppColors::runningBrand()); }

SettingsLook SettingsLook::current(core::Brand brand) {
  const Appearance appearance = Appearance::current();
  // Roles are resolved for brightness, contrast and brand, while the palette is asked for by brand
  // alone, so fields taken from it take no account of high contrast here.
  const theme::AppSemanticColors roles = AppColors::rolesFor(appearance.brightness, appearance.highContrast, brand);
  const theme::BrandColors& palette = AppColors::palette(brand);
  SettingsLook look;
  look.dark = appearance.brightness == Brightness::dark;
  look.cardRadius = theme::AppRadius::card(brand);
  look.inputRadius = theme::AppRadius::input(brand);
  look.background = QColor::fromRgba(roles.background);
  // Light cards are plain white whatever the brand; dark ones take a surface role and, below, a
  // border from the brand palette.
  look.cardFill = look.dark ? QColor::fromRgba(roles.surface2) : QColor(Qt::white);
  look.cardBorder = look.dark ? QColor::fromRgba(palette.homeDarkBorderStrong) : QColor::fromRgba(roles.border);
  look.text = QColor::fromRgba(roles.text);
  look.muted = QColor::fromRgba(roles.textMuted);
  look.secondary = QColor::fromRgba(roles.textSecondary);
  look.border = QColor::fromRgba(roles.border);
  look.accent = QColor::fromRgba(roles.accent);
  look.accentContainer = QColor::fromRgba(roles.accentContainer);
  look.onAccentContainer = QColor::fromRgba(roles.onAccentContainer);
  // A tinted hover needs both the brand's trait and a light theme; in the dark such a brand falls
  // back to surface3 like the others.
  look.hover = (core::brandTraits(brand).settings.tintedHover && !look.dark) ? QColor::fromRgba(palette.brandTint)
                                                                            : QColor::fromRgba(roles.surface3);
  look.focus = QColor::fromRgba(roles.focus);
  look.success = QColor::fromRgba(roles.success);
  look.error = QColor::fromRgba(roles.error);
  // The warning pair is fixed per brightness and ignores brand and contrast. The dark fill has
  // alpha 0x29, 41 of 255 or about 16%, so what lies beneath shows through.
  look.warning = look.dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xB2, 0x4A, 0x00);
  look.warningFill = look.dark ? QColor(0xFF, 0x98, 0x00, 0x29) : QColor(0xFF, 0xF3, 0xE0);
  return look;
}

QString SettingsLook::pageStyleSheet() const {
  QColor divider = border;
  // Replaces the alpha that the border colour carried. As an 8-bit value 0.06 becomes 15, which is
  // what lookRgba writes.
  divider.setAlphaF(0.06);
  QColor selectedOutline = accent;
  selectedOutline.setAlphaF(0.46);
  // Each arg call fills the lowest markers still left, so the order of the chain below must follow
  // the numbers: %1 to %3, %4 for the card radius, %5 to %9, %10 for the input radius, then %11
  // and %12. A new marker in the middle means renumbering those after it. Markers may repeat: %4
  // rounds both cards and push buttons, and %9, the hover colour, also fills line edits.
  return QStringLiteral(
             "#settings_page_area { background: %1; }"
             "QFrame[settingsCard=\"true\"] { background: %2; border: 1px solid %3; border-radius: %4px; }"
             "QLabel#settings_section_title { color: %5; }"
             "QLabel#settings_card_title { color: %5; }"
             "QLabel#settings_row_title { color: %5; }"
             "QLabel#settings_row_subtitle { color: %6; }"
             "QLabel#settings_row_value { color: %5; }"
             "QLabel#settings_defaults_note { color: %7; }"
             "QFrame#settings_row_divider { background: %8; border: none; }"
             "QPushButton { border-radius: %4px; padding: 4px 10px; }"
             "QLineEdit { background: %9; border: 1px solid %3; border-radius: %10px; padding: 4px 8px; color: %5; }"
             "QLineEdit:focus { border-color: %11; }"
             "QSlider::groove:horizontal { height: 3px; background: %3; border-radius: 1px; }"
             "QSlider::sub-page:horizontal { height: 3px; background: %12; border-radius: 1px; }"
             "QSlider::handle:horizontal { background: %12; width: 14px; height: 14px; margin: -6px 0; border-radius: "
             "7px; }"
             "QSlider::handle:horizontal:focus { border: 2px solid %11; }")
      .arg(lookCss(background), lookCss(cardFill), lookCss(cardBorder))
      .arg(cardRadius)
      .arg(lookCss(text), lookCss(muted), lookCss(secondary), lookRgba(divider), lookCss(hover))
      .arg(inputRadius)
      .arg(lookCss(focus), lookCss(accent));
}

}  // namespace app::settings
