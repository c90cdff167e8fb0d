/*
 * Turns a brand into the popup's colours and those colours into one Qt style sheet. forBrand()
 * joins two constant tables with three accents taken from the application's dark roles, and
 * current() does the same for the active brand. popupStyleSheet() then writes the result out as
 * text, with rgba() keeping each colour's alpha. The sheet's selectors rely on the dynamic
 * properties role, tone and flat, which the popup's widgets must set under exactly these names.
 */
#include "features/capture/ui/popup/popup_palette.h"

#include "core/config/brand_config.h"
#include "widgets/theme/app_colors.h"

namespace app::capture {

namespace {

// Filled by position in the constants below. All fields share one type, so a swapped pair still
// compiles and shows up as a wrong colour on screen.
struct BrandPopupColors {
  QRgb background, surface, raised, border, textPrimary, textSecondary, textMuted, placeholder, success, warning,
      danger;
};

struct BrandPopupAction {
  QRgb download, dot;
};

// Three constants: Brantiko, Dorvick and Pelmor together, and the main brand.
constexpr BrandPopupColors kBrantikoPopup{0xFF0D1420, 0xFF121B2A, 0xFF1A2536, 0xFF2A3850, 0xFFF2F6FC, 0xFFAEBBD0,
                                          0xFF7484A0, 0xFF1F2A3C, 0xFF34C77B, 0xFFF2B33D, 0xFFF0585E};
// Two brands point at this one table, so an edit here changes both of them.
constexpr BrandPopupColors kDorvickPelmorPopup{0xFF10151D, 0xFF161D27, 0xFF1E2733, 0xFF2D3A4A, 0xFFF1F4F8, 0xFFB0BCCB,
                                               0xFF778596, 0xFF222C38, 0xFF3CC47F, 0xFFF0B040, 0xFFEF5A5A};
constexpr BrandPopupColors kTarnuPopup{0xFF161214, 0xFF1E191B, 0xFF282224, 0xFF3A3134, 0xFFF7F2F3, 0xFFC3B6B9,
                                       0xFF8A7D80, 0xFF2C2527, 0xFF3DBE7A, 0xFFF1AE3B, 0xFFF05A5F};
// Holds pointers, so brands can share a table. forBrand() dereferences the entry without a check,
// which means each brand needs a table here.
constexpr core::PerBrand<const BrandPopupColors*> kPopupColors{
    .tarnu = &kTarnuPopup, .brantiko = &kBrantikoPopup, .dorvick = &kDorvickPelmorPopup, .pelmor = &kDorvickPelmorPopup};

constexpr BrandPopupAction kDorvickPelmorAction{0xFF0055B9, 0xFF4EA1FF};
constexpr core::PerBrand<BrandPopupAction> kPopupActions{.tarnu = {0xFF8D021F, 0xFF8D021F},
                                                         .brantiko = {0xFF0066CC, 0xFF03BEFE},
                                                         .dorvick = kDorvickPelmorAction,
                                                         .pelmor = kDorvickPelmorAction};

// The alpha is written as 0 to 255, not as a fraction: 0xFF0D1420 becomes rgba(13,20,32,255).
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

// Replaces the alpha instead of multiplying it, so a colour that is already translucent does not
// get fainter by both factors. The colour is taken by value and the caller's stays as it was.
QColor withAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

// Compares the whole code, so "AR" matches but a code with a region, such as "ar-EG", does not.
bool isRtlPopupLocale(const QString& code) {
  const QString lower = code.toLower();
  return lower == QLatin1String("ar") || lower == QLatin1String("he") || lower == QLatin1String("fa") ||
         lower == QLatin1String("ur");
}

// Asks for the dark roles whatever brightness the application itself uses, because the popup's own
// tables are dark too.
PopupPalette PopupPalette::forBrand(core::Brand brand) {
  const BrandPopupColors& c = *kPopupColors[brand];
  const theme::AppSemanticColors dark = theme::AppColors::rolesFor(theme::Brightness::dark, false, brand);
  PopupPalette p;
  // fromRgba() keeps the alpha byte, while QColor's QRgb constructor would drop it and make the
  // colour opaque.
  p.background = QColor::fromRgba(c.background);
  p.surface = QColor::fromRgba(c.surface);
  p.raised = QColor::fromRgba(c.raised);
  p.border = QColor::fromRgba(c.border);
  p.textPrimary = QColor::fromRgba(c.textPrimary);
  p.textSecondary = QColor::fromRgba(c.textSecondary);
  p.textMuted = QColor::fromRgba(c.textMuted);
  p.placeholder = QColor::fromRgba(c.placeholder);
  p.success = QColor::fromRgba(c.success);
  p.warning = QColor::fromRgba(c.warning);
  p.danger = QColor::fromRgba(c.danger);
  p.utilityAction = QColor::fromRgba(dark.accent);
  p.onUtilityAction = QColor::fromRgba(dark.onAccent);
  p.focus = QColor::fromRgba(dark.focus);
  const BrandPopupAction& action = kPopupActions[brand];
  p.downloadAction = QColor::fromRgba(action.download);
  p.dot = QColor::fromRgba(action.dot);
  return p;
}

PopupPalette PopupPalette::current() { return forBrand(core::BrandConfig::current().brand()); }

// The order of the rules matters: between selectors of equal specificity the later one wins, and
// an attribute or a pseudo-state such as :disabled each add the same weight. Moving a rule can
// therefore change buttons it does not seem to concern.
QString popupStyleSheet(const PopupPalette& p) {
  QString sheet;
  sheet += QStringLiteral("QLabel { color: %1; background: transparent; }\n").arg(rgba(p.textPrimary));
  sheet += QStringLiteral("QLabel[role=\"secondary\"] { color: %1; }\n").arg(rgba(p.textSecondary));
  sheet += QStringLiteral("QLabel[role=\"danger\"] { color: %1; }\n").arg(rgba(p.danger));
  sheet += QStringLiteral(
               "QPushButton, QToolButton { border-radius: 8px; border: 1px solid %1; background: %2; color: %3; "
               "padding: 0 12px; font-size: 14px; }\n")
               .arg(rgba(p.border), rgba(p.raised), rgba(p.textSecondary));
  sheet += QStringLiteral("QPushButton:disabled, QToolButton:disabled { background: %1; color: %2; }\n")
               .arg(rgba(p.surface), rgba(p.textMuted));
  sheet += QStringLiteral("QPushButton:focus, QToolButton:focus { border: 2px solid %1; }\n").arg(rgba(p.focus));
  sheet += QStringLiteral("QPushButton:hover, QToolButton:hover { background: %1; }\n")
               .arg(rgba(withAlpha(p.utilityAction, 0.10).lighter(100)));
  // The text is fixed to white here, and buildBottom() draws this button's icons in white to
  // match.
  sheet += QStringLiteral(
               "QPushButton[tone=\"download\"] { background: %1; color: white; border: none; font-size: 16px; padding: 0 8px; "
               "font-weight: 600; }\n")
               .arg(rgba(p.downloadAction));
  sheet += QStringLiteral(
               "QPushButton[tone=\"utility\"] { background: %1; color: %2; border: none; font-size: 16px; "
               "font-weight: 600; }\n")
               .arg(rgba(p.utilityAction), rgba(p.onUtilityAction));
  // Needs both [tone] and :disabled. A plain QPushButton:disabled weighs no more than the tone
  // rules above and comes earlier, so a disabled main button would keep its bright fill.
  sheet += QStringLiteral("QPushButton[tone]:disabled { background: %1; color: %2; }\n")
               .arg(rgba(p.raised), rgba(p.textMuted));
  // The tone rules set border: none, which beats the general focus rule, so the focus ring has to
  // be given again for them.
  sheet += QStringLiteral("QPushButton[tone]:focus { border: 2px solid %1; }\n").arg(rgba(p.focus));
  // Takes back the 12 px side padding of the shared button rule. In a 32 px wide header button
  // that padding would leave 8 px for a 16 px icon.
  sheet += QStringLiteral("QToolButton { padding: 0; }\n");
  sheet += QStringLiteral("QToolButton[flat=\"true\"] { background: transparent; border: 1px solid transparent; }\n");
  sheet += QStringLiteral("QToolButton[flat=\"true\"]:focus { border: 2px solid %1; }\n").arg(rgba(p.focus));
  sheet += QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }\n");
  sheet += QStringLiteral(
               "QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 4px; color: %3; "
               "font-size: 16px; }\n")
               .arg(rgba(p.raised), rgba(p.border), rgba(p.textPrimary));
  sheet += QStringLiteral("QMenu::item { min-height: 36px; padding: 0 12px; border-radius: 6px; }\n");
  sheet += QStringLiteral("QMenu::item:selected { background: %1; }\n").arg(rgba(withAlpha(p.utilityAction, 0.22)));
  sheet += QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 7px 4px; }\n").arg(rgba(p.border));
  sheet += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
               .arg(rgba(p.raised), rgba(p.textPrimary), rgba(p.border));
  sheet += QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }\n");
  return sheet;
}

}  // namespace app::capture
