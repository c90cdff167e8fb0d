/*
 * Holds fixed colour tables per brand, palettes beside light and dark schemes, and resolves them
 * into the semantic colours that widgets paint with. A caller asks for roles, which takes a
 * snapshot of the mutex-guarded appearance, picks the brand stored there or else the configured
 * one, and passes both to the full role resolver. That resolver mixes scheme, palette and status
 * colours, and swaps in a brand-neutral scheme for high contrast. Foregrounds for accent fills are
 * computed from contrast instead of being stored. The tables are constant, so the appearance is
 * the state that needs locking.
 */
#include "widgets/theme/app_colors.h"

#include "core/config/brand_config.h"
#include "widgets/theme/hct_scheme.h"

#include <QtCore/QMutex>

#include <algorithm>
#include <cmath>

namespace app::theme {
namespace {

using core::Brand;

// Values are 0xAARRGGBB, so the hover tint 0x14000000 is black at 20/255, about 8 percent, and
// must be blended over a fill. The trailing std::nullopt entries mean this brand has no colour of
// its own there, so a reader has to test them before use. darkBg (0D0F11) is darker than darkBase
// (141618), and the background role takes darkBg.
constexpr BrandColors kColorsBrantiko{
    .brand = 0xFF0066CCu,
    .brandLight = 0xFF03BEFEu,
    .brandDark = 0xFF0041CCu,
    .downloadAction = 0xFF03BEFEu,
    .brandTint = 0xFF7DB1FFu,
    .lightMetaText = 0xFF2F3640u,
    .lightBase = 0xFFF5F6F8u,
    .darkLightText = 0xFFF2F4F7u,
    .darkMetaText = 0xFFBCC8D1u,
    .darkBase = 0xFF141618u,
    .darkElevated = 0xFF282A2Eu,
    .darkSurfaceLowest = 0xFF0D0E10u,
    .lightSurfaceLowest = 0xFFEBEEF1u,
    .darkBg = 0xFF0D0F11u,
    .homeDarkCardBg = 0xFF1C2026u,
    .homeDarkCardHover = 0xFF252B32u,
    .homeDarkCardSelected = 0xFF1B2D42u,
    .homeDarkBorderSubtle = 0xFF1E2328u,
    .homeDarkBorderStrong = 0xFF2E3640u,
    .homeDarkTextSecondary = 0xFFBCC8D1u,
    .darkMuted = 0xFFBCC8D1u,
    .homeDarkInputBorder = 0xFF2A3038u,
    .homeDarkAccentSoft = 0xFF0A2438u,
    .homeDarkControlBg = 0xFF1C2026u,
    .homeDarkControlBorder = 0x24FFFFFFu,
    .homeDarkControlText = 0xFFF2F4F7u,
    .homeDarkControlTextMuted = 0xFFBCC8D1u,
    .accentHighlight = 0xFF03BEFEu,
    .accentHighlightDark = 0xFF0066CCu,
    .ctaHoverTintLight = 0x14000000u,
    .ctaHoverTintDark = 0x14000000u,
    .shellBackgroundLight = std::nullopt,
    .shellBackgroundDark = std::nullopt,
    .hoverFillDark = std::nullopt,
    .controlFillDark = std::nullopt,
    .panelFillDark = std::nullopt,
    .controlBorderDark = std::nullopt,
    .ctaHighlight = std::nullopt,
    .inputHintLight = std::nullopt,
    .commandIconDark = std::nullopt,
    .headerCardLight = std::nullopt,
    .headerBorderLight = std::nullopt,
    .railChrome = std::nullopt,
    .automationSwitch = std::nullopt,
    .selectedItemLight = std::nullopt,
};
// accentHighlight repeats downloadAction and brandLight (D73555), and accentHighlightDark repeats
// brand (8D021F). They are separate literals, so changing one does not carry over to the others.
constexpr BrandColors kColorsTarnu{
    .brand = 0xFF8D021Fu,
    .brandLight = 0xFFD73555u,
    .brandDark = 0xFF5E0115u,
    .downloadAction = 0xFFD73555u,
    .brandTint = 0xFFF4A7B5u,
    .lightMetaText = 0xFF4B5159u,
    .lightBase = 0xFFF7F8FAu,
    .darkLightText = 0xFFF7F4F5u,
    .darkMetaText = 0xFFC0BBC0u,
    .darkBase = 0xFF111216u,
    .darkElevated = 0xFF202127u,
    .darkSurfaceLowest = 0xFF07080Au,
    .lightSurfaceLowest = 0xFFEEF1F4u,
    .darkBg = 0xFF07080Au,
    .homeDarkCardBg = 0xFF18191Eu,
    .homeDarkCardHover = 0xFF24252Cu,
    .homeDarkCardSelected = 0xFF2A1620u,
    .homeDarkBorderSubtle = 0xFF2D2E36u,
    .homeDarkBorderStrong = 0xFF464650u,
    .homeDarkTextSecondary = 0xFFC0BBC0u,
    .darkMuted = 0xFFC0BBC0u,
    .homeDarkInputBorder = 0xFF5A5360u,
    .homeDarkAccentSoft = 0xFF260B15u,
    .homeDarkControlBg = 0xFF18191Eu,
    .homeDarkControlBorder = 0x24FFFFFFu,
    .homeDarkControlText = 0xFFF7F4F5u,
    .homeDarkControlTextMuted = 0xFFC0BBC0u,
    .accentHighlight = 0xFFD73555u,
    .accentHighlightDark = 0xFF8D021Fu,
    .ctaHoverTintLight = 0x14000000u,
    .ctaHoverTintDark = 0x14000000u,
    .shellBackgroundLight = std::nullopt,
    .shellBackgroundDark = std::nullopt,
    .hoverFillDark = std::nullopt,
    .controlFillDark = std::nullopt,
    .panelFillDark = std::nullopt,
    .controlBorderDark = std::nullopt,
    .ctaHighlight = std::nullopt,
    .inputHintLight = std::nullopt,
    .commandIconDark = std::nullopt,
    .headerCardLight = std::nullopt,
    .headerBorderLight = std::nullopt,
    .railChrome = std::nullopt,
    .automationSwitch = std::nullopt,
    .selectedItemLight = std::nullopt,
};
// The blues from brand to brandTint are the same as in the Pelmor palette, while the neutrals are
// this brand's own greys. darkBase and darkBg are equal here (141414), unlike in the two palettes
// above.
constexpr BrandColors kColorsDorvick{
    .brand = 0xFF0055B9u,
    .brandLight = 0xFF6AB2FFu,
    .brandDark = 0xFF004199u,
    .downloadAction = 0xFF4EA1FFu,
    .brandTint = 0xFF8FC5FFu,
    .lightMetaText = 0xFF385261u,
    .lightBase = 0xFFF6F6F6u,
    .darkLightText = 0xFFEBEBEBu,
    .darkMetaText = 0xFFB8B8BAu,
    .darkBase = 0xFF141414u,
    .darkElevated = 0xFF1B1B1Cu,
    .darkSurfaceLowest = 0xFF0F0F10u,
    .lightSurfaceLowest = 0xFFF1F5F9u,
    .darkBg = 0xFF141414u,
    .homeDarkCardBg = 0xFF1B1B1Cu,
    .homeDarkCardHover = 0xFF2A2A2Cu,
    .homeDarkCardSelected = 0xFF18283Bu,
    .homeDarkBorderSubtle = 0xFF2D2D2Eu,
    .homeDarkBorderStrong = 0xFF3A3A3Cu,
    .homeDarkTextSecondary = 0xFFB8B8BAu,
    .darkMuted = 0xFFB8B8BAu,
    .homeDarkInputBorder = 0xFF4A4A4Cu,
    .homeDarkAccentSoft = 0xFF172A40u,
    .homeDarkControlBg = 0xFF1B1B1Cu,
    .homeDarkControlBorder = 0x24FFFFFFu,
    .homeDarkControlText = 0xFFEBEBEBu,
    .homeDarkControlTextMuted = 0xFFB8B8BAu,
    .accentHighlight = 0xFF4EA1FFu,
    .accentHighlightDark = 0xFF0055B9u,
    .ctaHoverTintLight = 0x14000000u,
    .ctaHoverTintDark = 0x14000000u,
    .shellBackgroundLight = std::nullopt,
    .shellBackgroundDark = std::nullopt,
    .hoverFillDark = std::nullopt,
    .controlFillDark = std::nullopt,
    .panelFillDark = std::nullopt,
    .controlBorderDark = std::nullopt,
    .ctaHighlight = std::nullopt,
    .inputHintLight = std::nullopt,
    .commandIconDark = std::nullopt,
    .headerCardLight = std::nullopt,
    .headerBorderLight = std::nullopt,
    .railChrome = std::nullopt,
    .automationSwitch = std::nullopt,
    .selectedItemLight = std::nullopt,
};
// This palette fills every optional entry, and several repeat a required one: hoverFillDark equals
// homeDarkCardHover (132844), panelFillDark equals darkElevated and homeDarkCardBg (0D1B2E), and
// 243A56 serves five dark border entries. Change such values together or neighbouring surfaces
// stop matching. The hover tints are white here, at 15/255 and 20/255, so they lighten a fill
// where the other brands darken it.
constexpr BrandColors kColorsPelmor{
    .brand = 0xFF0055B9u,
    .brandLight = 0xFF6AB2FFu,
    .brandDark = 0xFF004199u,
    .downloadAction = 0xFF4EA1FFu,
    .brandTint = 0xFF8FC5FFu,
    .lightMetaText = 0xFF5E6D88u,
    .lightBase = 0xFFFBFCFEu,
    .darkLightText = 0xFFF4F6F8u,
    .darkMetaText = 0xFF93A4BCu,
    .darkBase = 0xFF06111Fu,
    .darkElevated = 0xFF0D1B2Eu,
    .darkSurfaceLowest = 0xFF050D1Bu,
    .lightSurfaceLowest = 0xFFF1F5FBu,
    .darkBg = 0xFF06111Fu,
    .homeDarkCardBg = 0xFF0D1B2Eu,
    .homeDarkCardHover = 0xFF132844u,
    .homeDarkCardSelected = 0xFF18283Bu,
    .homeDarkBorderSubtle = 0xFF243A56u,
    .homeDarkBorderStrong = 0xFF243A56u,
    .homeDarkTextSecondary = 0xFF93A4BCu,
    .darkMuted = 0xFF93A4BCu,
    .homeDarkInputBorder = 0xFF243A56u,
    .homeDarkAccentSoft = 0xFF172A40u,
    .homeDarkControlBg = 0xFF050D1Bu,
    .homeDarkControlBorder = 0xFF243A56u,
    .homeDarkControlText = 0xFFFFFFFFu,
    .homeDarkControlTextMuted = 0xFFFFFFFFu,
    .accentHighlight = 0xFF0865F2u,
    .accentHighlightDark = 0xFF0865F2u,
    .ctaHoverTintLight = 0x0FFFFFFFu,
    .ctaHoverTintDark = 0x14FFFFFFu,
    .shellBackgroundLight = 0xFFFBFCFEu,
    .shellBackgroundDark = 0xFF06111Fu,
    .hoverFillDark = 0xFF132844u,
    .controlFillDark = 0xFF050D1Bu,
    .panelFillDark = 0xFF0D1B2Eu,
    .controlBorderDark = 0xFF243A56u,
    .ctaHighlight = 0x38FFFFFFu,
    .inputHintLight = 0xFF5E6D88u,
    .commandIconDark = 0xFFFFFFFFu,
    .headerCardLight = 0xFFF4F8FFu,
    .headerBorderLight = 0xFFB7D0F8u,
    .railChrome = 0xFF061A47u,
    .automationSwitch = 0xFF0865F2u,
    .selectedItemLight = 0xFFF1F5FBu,
};
// surfaceTint equals primary, a pairing each brand scheme keeps. inversePrimary (8DD6FF) is the
// primary of this brand's dark scheme, and the dark scheme points back with 0066CC, so a new
// primary on one side means editing the other too.
constexpr ColorScheme kSchemeBrantikoLight{
    .brightness = Brightness::light,
    .primary = 0xFF0066CCu,
    .onPrimary = 0xFFFFFFFFu,
    .primaryContainer = 0xFFD6E8FFu,
    .onPrimaryContainer = 0xFF001D3Au,
    .secondary = 0xFF546E7Au,
    .onSecondary = 0xFFFFFFFFu,
    .secondaryContainer = 0xFF00BDFDu,
    .onSecondaryContainer = 0xFF001D3Au,
    .tertiary = 0xFF7C3AEDu,
    .onTertiary = 0xFFFFFFFFu,
    .tertiaryContainer = 0xFFEDE9FEu,
    .onTertiaryContainer = 0xFF4C1D95u,
    .error = 0xFFB91C1Cu,
    .onError = 0xFFFFFFFFu,
    .errorContainer = 0xFFFEE2E2u,
    .onErrorContainer = 0xFF7F1D1Du,
    .surface = 0xFFF5F6F8u,
    .onSurface = 0xFF181C1Eu,
    .surfaceContainerLowest = 0xFFFFFFFFu,
    .surfaceContainerLow = 0xFFF1F4F7u,
    .surfaceContainer = 0xFFEBEEF1u,
    .surfaceContainerHigh = 0xFFE5E8EBu,
    .surfaceContainerHighest = 0xFFE0E3E6u,
    .onSurfaceVariant = 0xFF2F3640u,
    .outline = 0xFF8E97A1u,
    .outlineVariant = 0xFFC1C6D5u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFF282A2Eu,
    .onInverseSurface = 0xFFF2F4F7u,
    .inversePrimary = 0xFF8DD6FFu,
    .surfaceTint = 0xFF0066CCu,
};
// surface (F7F8FA) and onSurfaceVariant (4B5159) repeat the palette's lightBase and lightMetaText.
// The normal roles read background and secondary text from the palette, so an edit here alone
// would not reach them.
constexpr ColorScheme kSchemeTarnuLight{
    .brightness = Brightness::light,
    .primary = 0xFF8D021Fu,
    .onPrimary = 0xFFFFFFFFu,
    .primaryContainer = 0xFFFCDDE3u,
    .onPrimaryContainer = 0xFF3B0010u,
    .secondary = 0xFF546E7Au,
    .onSecondary = 0xFFFFFFFFu,
    .secondaryContainer = 0xFFE0E7ECu,
    .onSecondaryContainer = 0xFF1E2D35u,
    .tertiary = 0xFF7C3AEDu,
    .onTertiary = 0xFFFFFFFFu,
    .tertiaryContainer = 0xFFEDE9FEu,
    .onTertiaryContainer = 0xFF4C1D95u,
    .error = 0xFFB91C1Cu,
    .onError = 0xFFFFFFFFu,
    .errorContainer = 0xFFFEE2E2u,
    .onErrorContainer = 0xFF7F1D1Du,
    .surface = 0xFFF7F8FAu,
    .onSurface = 0xFF1B1C1Fu,
    .surfaceContainerLowest = 0xFFFFFFFFu,
    .surfaceContainerLow = 0xFFF2F4F6u,
    .surfaceContainer = 0xFFECEFF2u,
    .surfaceContainerHigh = 0xFFE5E9EDu,
    .surfaceContainerHighest = 0xFFDDE3E8u,
    .onSurfaceVariant = 0xFF4B5159u,
    .outline = 0xFFAEB7C2u,
    .outlineVariant = 0xFFD8DEE5u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFF202127u,
    .onInverseSurface = 0xFFF7F4F5u,
    .inversePrimary = 0xFFF48B9Bu,
    .surfaceTint = 0xFF8D021Fu,
};
// onSurface and onPrimaryContainer share 002438, so body text is a dark navy instead of a neutral
// near-black. The secondary, tertiary and error groups are the same as in the Tarnu light scheme.
constexpr ColorScheme kSchemeDorvickLight{
    .brightness = Brightness::light,
    .primary = 0xFF0055B9u,
    .onPrimary = 0xFFFFFFFFu,
    .primaryContainer = 0xFFDBEAFEu,
    .onPrimaryContainer = 0xFF002438u,
    .secondary = 0xFF546E7Au,
    .onSecondary = 0xFFFFFFFFu,
    .secondaryContainer = 0xFFE0E7ECu,
    .onSecondaryContainer = 0xFF1E2D35u,
    .tertiary = 0xFF7C3AEDu,
    .onTertiary = 0xFFFFFFFFu,
    .tertiaryContainer = 0xFFEDE9FEu,
    .onTertiaryContainer = 0xFF4C1D95u,
    .error = 0xFFB91C1Cu,
    .onError = 0xFFFFFFFFu,
    .errorContainer = 0xFFFEE2E2u,
    .onErrorContainer = 0xFF7F1D1Du,
    .surface = 0xFFF6F6F6u,
    .onSurface = 0xFF002438u,
    .surfaceContainerLowest = 0xFFFFFFFFu,
    .surfaceContainerLow = 0xFFF2F4F6u,
    .surfaceContainer = 0xFFECEFF2u,
    .surfaceContainerHigh = 0xFFE5E9EDu,
    .surfaceContainerHighest = 0xFFDDE3E8u,
    .onSurfaceVariant = 0xFF385261u,
    .outline = 0xFFAEB7C2u,
    .outlineVariant = 0xFFD8DEE5u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFF202127u,
    .onInverseSurface = 0xFFF7F4F5u,
    .inversePrimary = 0xFF8FC5FFu,
    .surfaceTint = 0xFF0055B9u,
};
// Differs from the Dorvick light scheme in onSurface alone (08111F instead of 002438). Its surface
// is still the grey F6F6F6, whereas the palette's lightBase is FBFCFE. The background role reads
// the palette and so gets the latter.
constexpr ColorScheme kSchemePelmorLight{
    .brightness = Brightness::light,
    .primary = 0xFF0055B9u,
    .onPrimary = 0xFFFFFFFFu,
    .primaryContainer = 0xFFDBEAFEu,
    .onPrimaryContainer = 0xFF002438u,
    .secondary = 0xFF546E7Au,
    .onSecondary = 0xFFFFFFFFu,
    .secondaryContainer = 0xFFE0E7ECu,
    .onSecondaryContainer = 0xFF1E2D35u,
    .tertiary = 0xFF7C3AEDu,
    .onTertiary = 0xFFFFFFFFu,
    .tertiaryContainer = 0xFFEDE9FEu,
    .onTertiaryContainer = 0xFF4C1D95u,
    .error = 0xFFB91C1Cu,
    .onError = 0xFFFFFFFFu,
    .errorContainer = 0xFFFEE2E2u,
    .onErrorContainer = 0xFF7F1D1Du,
    .surface = 0xFFF6F6F6u,
    .onSurface = 0xFF08111Fu,
    .surfaceContainerLowest = 0xFFFFFFFFu,
    .surfaceContainerLow = 0xFFF2F4F6u,
    .surfaceContainer = 0xFFECEFF2u,
    .surfaceContainerHigh = 0xFFE5E9EDu,
    .surfaceContainerHighest = 0xFFDDE3E8u,
    .onSurfaceVariant = 0xFF385261u,
    .outline = 0xFFAEB7C2u,
    .outlineVariant = 0xFFD8DEE5u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFF202127u,
    .onInverseSurface = 0xFFF7F4F5u,
    .inversePrimary = 0xFF8FC5FFu,
    .surfaceTint = 0xFF0055B9u,
};
// The container steps run the other way from the light scheme: from surfaceContainerLowest
// (0D0E10) to surfaceContainerHighest (3D4045) they get lighter, so a higher surface stands out
// against the dark background.
constexpr ColorScheme kSchemeBrantikoDark{
    .brightness = Brightness::dark,
    .primary = 0xFF8DD6FFu,
    .onPrimary = 0xFF003549u,
    .primaryContainer = 0xFF004A99u,
    .onPrimaryContainer = 0xFFD6E8FFu,
    .secondary = 0xFF90A4AEu,
    .onSecondary = 0xFF1E2D35u,
    .secondaryContainer = 0xFF37474Fu,
    .onSecondaryContainer = 0xFFCFD8DCu,
    .tertiary = 0xFFA78BFAu,
    .onTertiary = 0xFF4C1D95u,
    .tertiaryContainer = 0xFF5B21B6u,
    .onTertiaryContainer = 0xFFEDE9FEu,
    .error = 0xFFFF8A8Cu,
    .onError = 0xFF07111Fu,
    .errorContainer = 0xFF991B1Bu,
    .onErrorContainer = 0xFFFEE2E2u,
    .surface = 0xFF141618u,
    .onSurface = 0xFFF2F4F7u,
    .surfaceContainerLowest = 0xFF0D0E10u,
    .surfaceContainerLow = 0xFF1E2023u,
    .surfaceContainer = 0xFF282A2Eu,
    .surfaceContainerHigh = 0xFF32353Au,
    .surfaceContainerHighest = 0xFF3D4045u,
    .onSurfaceVariant = 0xFFBCC8D1u,
    .outline = 0xFF5A6169u,
    .outlineVariant = 0xFF3D4850u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFFF2F4F7u,
    .onInverseSurface = 0xFF141618u,
    .inversePrimary = 0xFF0066CCu,
    .surfaceTint = 0xFF8DD6FFu,
};
// primary is a light pink (F08EA0) with dark text on it, because the brand red 8D021F would be
// hard to see on a surface of 111216. That red remains as inversePrimary, for use on the light
// inverseSurface.
constexpr ColorScheme kSchemeTarnuDark{
    .brightness = Brightness::dark,
    .primary = 0xFFF08EA0u,
    .onPrimary = 0xFF3F0010u,
    .primaryContainer = 0xFF7A071Fu,
    .onPrimaryContainer = 0xFFFFD9DFu,
    .secondary = 0xFF90A4AEu,
    .onSecondary = 0xFF1E2D35u,
    .secondaryContainer = 0xFF37474Fu,
    .onSecondaryContainer = 0xFFCFD8DCu,
    .tertiary = 0xFFA78BFAu,
    .onTertiary = 0xFF4C1D95u,
    .tertiaryContainer = 0xFF5B21B6u,
    .onTertiaryContainer = 0xFFEDE9FEu,
    .error = 0xFFFF8A8Cu,
    .onError = 0xFF07111Fu,
    .errorContainer = 0xFF991B1Bu,
    .onErrorContainer = 0xFFFEE2E2u,
    .surface = 0xFF111216u,
    .onSurface = 0xFFF7F4F5u,
    .surfaceContainerLowest = 0xFF07080Au,
    .surfaceContainerLow = 0xFF18191Eu,
    .surfaceContainer = 0xFF202127u,
    .surfaceContainerHigh = 0xFF292A31u,
    .surfaceContainerHighest = 0xFF33333Du,
    .onSurfaceVariant = 0xFFC0BBC0u,
    .outline = 0xFF6B626Du,
    .outlineVariant = 0xFF464650u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFFF7F4F5u,
    .onInverseSurface = 0xFF111216u,
    .inversePrimary = 0xFF8D021Fu,
    .surfaceTint = 0xFFF08EA0u,
};
// primary (4EA1FF) matches the palette's downloadAction and accentHighlight. Whether the accent
// role uses it in normal contrast depends on the brand's schemeAccent trait; in high contrast this
// scheme is not consulted for roles at all.
constexpr ColorScheme kSchemeDorvickDark{
    .brightness = Brightness::dark,
    .primary = 0xFF4EA1FFu,
    .onPrimary = 0xFF002438u,
    .primaryContainer = 0xFF173A62u,
    .onPrimaryContainer = 0xFFCCE8FEu,
    .secondary = 0xFF90A4AEu,
    .onSecondary = 0xFF1E2D35u,
    .secondaryContainer = 0xFF37474Fu,
    .onSecondaryContainer = 0xFFCFD8DCu,
    .tertiary = 0xFFA78BFAu,
    .onTertiary = 0xFF4C1D95u,
    .tertiaryContainer = 0xFF5B21B6u,
    .onTertiaryContainer = 0xFFEDE9FEu,
    .error = 0xFFFF8A8Cu,
    .onError = 0xFF07111Fu,
    .errorContainer = 0xFF991B1Bu,
    .onErrorContainer = 0xFFFEE2E2u,
    .surface = 0xFF141414u,
    .onSurface = 0xFFEBEBEBu,
    .surfaceContainerLowest = 0xFF0F0F10u,
    .surfaceContainerLow = 0xFF151516u,
    .surfaceContainer = 0xFF1B1B1Cu,
    .surfaceContainerHigh = 0xFF222224u,
    .surfaceContainerHighest = 0xFF2A2A2Cu,
    .onSurfaceVariant = 0xFFB8B8BAu,
    .outline = 0xFF4A4A4Cu,
    .outlineVariant = 0xFF3A3A3Cu,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFFEBEBEBu,
    .onInverseSurface = 0xFF141414u,
    .inversePrimary = 0xFF0055B9u,
    .surfaceTint = 0xFF4EA1FFu,
};
// Differs from the Dorvick dark scheme in onSurface alone (F4F6F8). The navy look comes from the
// palette, so in normal dark mode the background role is 06111F while the first surface role is
// this scheme's grey 1B1B1C.
constexpr ColorScheme kSchemePelmorDark{
    .brightness = Brightness::dark,
    .primary = 0xFF4EA1FFu,
    .onPrimary = 0xFF002438u,
    .primaryContainer = 0xFF173A62u,
    .onPrimaryContainer = 0xFFCCE8FEu,
    .secondary = 0xFF90A4AEu,
    .onSecondary = 0xFF1E2D35u,
    .secondaryContainer = 0xFF37474Fu,
    .onSecondaryContainer = 0xFFCFD8DCu,
    .tertiary = 0xFFA78BFAu,
    .onTertiary = 0xFF4C1D95u,
    .tertiaryContainer = 0xFF5B21B6u,
    .onTertiaryContainer = 0xFFEDE9FEu,
    .error = 0xFFFF8A8Cu,
    .onError = 0xFF07111Fu,
    .errorContainer = 0xFF991B1Bu,
    .onErrorContainer = 0xFFFEE2E2u,
    .surface = 0xFF141414u,
    .onSurface = 0xFFF4F6F8u,
    .surfaceContainerLowest = 0xFF0F0F10u,
    .surfaceContainerLow = 0xFF151516u,
    .surfaceContainer = 0xFF1B1B1Cu,
    .surfaceContainerHigh = 0xFF222224u,
    .surfaceContainerHighest = 0xFF2A2A2Cu,
    .onSurfaceVariant = 0xFFB8B8BAu,
    .outline = 0xFF4A4A4Cu,
    .outlineVariant = 0xFF3A3A3Cu,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFFEBEBEBu,
    .onInverseSurface = 0xFF141414u,
    .inversePrimary = 0xFF0055B9u,
    .surfaceTint = 0xFF4EA1FFu,
};

// Generated once from the seeds 0xFF1D4ED8 and 0xFF93C5FD (fidelity, contrast 1.0); the theme tests
// derive them again and compare.
constexpr ColorScheme kHighContrastLight{
    .brightness = Brightness::light,
    .primary = 0xFF002378u,
    .onPrimary = 0xFFFFFFFFu,
    .primaryContainer = 0xFF003BBBu,
    .onPrimaryContainer = 0xFFFFFFFFu,
    .error = 0xFF600004u,
    .onError = 0xFFFFFFFFu,
    .errorContainer = 0xFF98000Au,
    .onErrorContainer = 0xFFFFFFFFu,
    .surface = 0xFFFAF8FFu,
    .onSurface = 0xFF000000u,
    .surfaceDim = 0xFFB8B8C3u,
    .surfaceBright = 0xFFFAF8FFu,
    .surfaceContainerLowest = 0xFFFFFFFFu,
    .surfaceContainerLow = 0xFFF0F0FBu,
    .surfaceContainer = 0xFFE2E1EDu,
    .surfaceContainerHigh = 0xFFD4D3DFu,
    .surfaceContainerHighest = 0xFFC6C5D1u,
    .onSurfaceVariant = 0xFF000000u,
    .outline = 0xFF292B39u,
    .outlineVariant = 0xFF464857u,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFF2E3039u,
    .onInverseSurface = 0xFFFFFFFFu,
    .inversePrimary = 0xFFB7C4FFu,
    .surfaceTint = 0xFF2151DAu,
};
// The secondary and tertiary groups are not set in either high contrast table, so they keep
// whatever defaults ColorScheme declares. Designated initializers must follow the declaration
// order of the members, which is why surfaceDim and surfaceBright sit between onSurface and the
// containers.
constexpr ColorScheme kHighContrastDark{
    .brightness = Brightness::dark,
    .primary = 0xFFE8F1FFu,
    .onPrimary = 0xFF000000u,
    .primaryContainer = 0xFF95C7FFu,
    .onPrimaryContainer = 0xFF000000u,
    .error = 0xFFFFECE9u,
    .onError = 0xFF000000u,
    .errorContainer = 0xFFFFAEA4u,
    .onErrorContainer = 0xFF000000u,
    .surface = 0xFF111417u,
    .onSurface = 0xFFFFFFFFu,
    .surfaceDim = 0xFF111417u,
    .surfaceBright = 0xFF4E5054u,
    .surfaceContainerLowest = 0xFF000000u,
    .surfaceContainerLow = 0xFF1D2023u,
    .surfaceContainer = 0xFF2E3034u,
    .surfaceContainerHigh = 0xFF393B3Fu,
    .surfaceContainerHighest = 0xFF45474Bu,
    .onSurfaceVariant = 0xFFFFFFFFu,
    .outline = 0xFFEBF0FAu,
    .outlineVariant = 0xFFBEC3CCu,
    .shadow = 0xFF000000u,
    .scrim = 0xFF000000u,
    .inverseSurface = 0xFFE1E2E7u,
    .onInverseSurface = 0xFF000000u,
    .inversePrimary = 0xFF054B7Bu,
    .surfaceTint = 0xFF9CCAFFu,
};

// The dark of the two candidate text colours. readableForeground returns either this or white, and
// it is also the text on the fixed dark-mode accent.
constexpr QRgb kColorsInk = 0xFF07111Fu;
constexpr QRgb kColorsWhite = 0xFFFFFFFFu;

// Any brightness other than light yields the dark value. Both colours are evaluated before the
// call, so callers pass cheap table lookups.
QRgb colorsPick(Brightness brightness, QRgb light, QRgb dark) { return brightness == Brightness::light ? light : dark; }

// A function-local static is built on first use, with initialization that is thread-safe in C++,
// so the lock also works when another static object asks for colours during start-up.
QMutex& colorsAppearanceMutex() {
  static QMutex mutex;
  return mutex;
}

// Returns a reference to the shared value without locking. Hold colorsAppearanceMutex for as long
// as the reference is used, as the two accessors below do.
Appearance& colorsAppearance() {
  static Appearance appearance;
  return appearance;
}

}  // namespace

// The copy for the caller is made before the locker's destructor releases the mutex, so it is a
// consistent snapshot that later setCurrent calls do not alter.
Appearance Appearance::current() {
  QMutexLocker lock(&colorsAppearanceMutex());
  return colorsAppearance();
}

// Replaces the whole value under the lock, so a reader cannot see the new brightness together with
// the old brand. Nothing is signalled from here: colours that were already fetched stay as they
// are until their holder asks again.
void Appearance::setCurrent(const Appearance& appearance) {
  QMutexLocker lock(&colorsAppearanceMutex());
  colorsAppearance() = appearance;
}

Brand AppColors::runningBrand() { return core::BrandConfig::current().brand(); }

// Returns a reference to a constant with static storage, so callers may keep it for the life of
// the program.
const BrandColors& AppColors::palette(Brand brand) {
  // The entries are positional and all of one pointer type, so a swapped pair would compile and
  // silently give a brand the wrong colours. The order has to follow PerBrand, with Tarnu first,
  // and not the order in which the tables are defined above.
  static constexpr core::PerBrand<const BrandColors*> palettes{&kColorsTarnu, &kColorsBrantiko, &kColorsDorvick,
                                                               &kColorsPelmor};
  return *palettes[brand];
}

const BrandColors& AppColors::palette() { return palette(runningBrand()); }

const ColorScheme& AppColors::lightColorScheme(Brand brand) {
  // Same positional order as the palettes; all three lists must change together when a brand is
  // added or moved.
  static constexpr core::PerBrand<const ColorScheme*> schemes{&kSchemeTarnuLight, &kSchemeBrantikoLight,
                                                              &kSchemeDorvickLight, &kSchemePelmorLight};
  return *schemes[brand];
}

const ColorScheme& AppColors::darkColorScheme(Brand brand) {
  static constexpr core::PerBrand<const ColorScheme*> schemes{&kSchemeTarnuDark, &kSchemeBrantikoDark,
                                                              &kSchemeDorvickDark, &kSchemePelmorDark};
  return *schemes[brand];
}

const ColorScheme& AppColors::colorScheme(Brightness brightness, Brand brand) {
  return brightness == Brightness::light ? lightColorScheme(brand) : darkColorScheme(brand);
}

// Takes no brand: all brands share these two schemes in high contrast. The result is a copy of the
// stored table, with nothing derived at run time.
ColorScheme AppColors::highContrastColorSchemeFor(Brightness brightness) {
  return brightness == Brightness::light ? kHighContrastLight : kHighContrastDark;
}

// Computes the scheme from its seed instead of reading the table. The role resolver does not call
// it, so a change to the seed or to fidelityScheme reaches the screen through updated tables.
ColorScheme AppColors::deriveHighContrastColorScheme(Brightness brightness) {
  return fidelityScheme(highContrastSeed(brightness), brightness == Brightness::dark, 1.0);
}

QRgb AppColors::onDownloadAction(Brand brand) { return readableForeground(palette(brand).downloadAction); }
QRgb AppColors::onAccentHighlight(Brand brand) { return readableForeground(palette(brand).accentHighlight); }

// The numbered surfaces start at different container steps. Light uses lowest, low and middle,
// dark uses middle, high and highest. For Brantiko that is FFFFFF, F1F4F7, EBEEF1 in light and
// 282A2E, 32353A, 3D4045 in dark, so the number rises away from white in one and away from black
// in the other.
QRgb AppColors::lightSurface1(Brand brand) { return lightColorScheme(brand).surfaceContainerLowest; }
QRgb AppColors::lightSurface2(Brand brand) { return lightColorScheme(brand).surfaceContainerLow; }
QRgb AppColors::lightSurface3(Brand brand) { return lightColorScheme(brand).surfaceContainer; }
QRgb AppColors::darkSurface1(Brand brand) { return darkColorScheme(brand).surfaceContainer; }
QRgb AppColors::darkSurface2(Brand brand) { return darkColorScheme(brand).surfaceContainerHigh; }
QRgb AppColors::darkSurface3(Brand brand) { return darkColorScheme(brand).surfaceContainerHighest; }
QRgb AppColors::lightBorder(Brand brand) { return lightColorScheme(brand).outlineVariant; }
QRgb AppColors::darkBorder(Brand brand) { return darkColorScheme(brand).outlineVariant; }

QRgb AppColors::surface1(Brightness b, Brand brand) { return colorsPick(b, lightSurface1(brand), darkSurface1(brand)); }
QRgb AppColors::surface2(Brightness b, Brand brand) { return colorsPick(b, lightSurface2(brand), darkSurface2(brand)); }
QRgb AppColors::surface3(Brightness b, Brand brand) { return colorsPick(b, lightSurface3(brand), darkSurface3(brand)); }
// Reads the palette, not the scheme's surfaceContainerLowest, and in light mode the two differ:
// for Brantiko this gives EBEEF1, the same as surface3, where the scheme entry is white.
QRgb AppColors::surfaceLowest(Brightness b, Brand brand) {
  return colorsPick(b, palette(brand).lightSurfaceLowest, palette(brand).darkSurfaceLowest);
}
QRgb AppColors::border(Brightness b, Brand brand) { return colorsPick(b, lightBorder(brand), darkBorder(brand)); }
QRgb AppColors::metaText(Brightness b, Brand brand) {
  return colorsPick(b, palette(brand).lightMetaText, palette(brand).darkMetaText);
}
// The light value is shared by all brands, while the dark one comes from the brand's palette.
QRgb AppColors::elevated(Brightness b, Brand brand) { return colorsPick(b, lightElevated(), palette(brand).darkElevated); }

// These colours depend on neither brand nor contrast. The values fill StatusColors by position, so
// both lists must keep the member order; a swap would still compile.
StatusColors AppColors::status(Brightness brightness) {
  if (brightness == Brightness::light) {
    return {0xFF1D4ED8u, 0xFF92400Eu, 0xFF475569u, 0xFFB91C1Cu, 0xFFDBEAFEu, 0xFFFEF3C7u,
            0xFF166534u, 0xFF92400Eu, 0xFF1D4ED8u, 0xFF991B1Bu, 0xFF6D5D00u, 0xFFFFF8E1u};
  }
  return {0xFF60A5FAu, 0xFFFBBF24u, 0xFFCBD5E1u, 0xFFFCA5A5u, 0xFF1E3A5Fu, 0xFF78350Fu,
          0xFF4ADE80u, 0xFFFCD34Du, 0xFF93C5FDu, 0xFFE0A8A8u, 0xFFE0D8A8u, 0xFF1A1A0Eu};
}

// Resolves one full set of roles from its arguments alone, without touching the shared appearance,
// so any combination can be computed, including ones not in use.
AppSemanticColors AppColors::rolesFor(Brightness brightness, bool highContrast, Brand brand) {
  const bool light = brightness == Brightness::light;
  const ColorScheme scheme = highContrast ? highContrastColorSchemeFor(brightness) : colorScheme(brightness, brand);
  // The palette is needed in high contrast too, because the brand roles further down still come
  // from it.
  const BrandColors& colors = palette(brand);
  // Some brands' accent is their own scheme's primary even in normal contrast; the blue brands
  // keep a fixed blue accent there.
  const bool schemeAccent = highContrast || core::brandTraits(brand).theme.schemeAccent;
  const StatusColors fixed = status(brightness);

  AppSemanticColors roles{};
  if (highContrast) {
    roles.background = scheme.surface;
    roles.surface1 = scheme.surfaceContainerLowest;
    roles.surface2 = scheme.surfaceContainerLow;
    // Skips two container steps so that the third surface is clearly apart: in light the three are
    // FFFFFF, F0F0FB and C6C5D1, in dark 000000, 1D2023 and 45474B.
    roles.surface3 = scheme.surfaceContainerHighest;
    roles.border = scheme.outlineVariant;
    roles.textSecondary = scheme.onSurfaceVariant;
    roles.textMuted = scheme.onSurfaceVariant;
  } else {
    // Background and muted text come from the palette here and the surfaces from the scheme, so a
    // brand can tint its page without changing its containers.
    roles.background = light ? colors.lightBase : colors.darkBg;
    roles.surface1 = surface1(brightness, brand);
    roles.surface2 = surface2(brightness, brand);
    roles.surface3 = surface3(brightness, brand);
    roles.border = border(brightness, brand);
    roles.textSecondary = metaText(brightness, brand);
    roles.textMuted = metaText(brightness, brand);
  }
  // From here on both contrast modes share the code: scheme already holds the high contrast table
  // or the brand's own.
  roles.outline = scheme.outline;
  roles.text = scheme.onSurface;
  roles.accent = schemeAccent ? scheme.primary : (light ? 0xFF1D4ED8u : 0xFF93C5FDu);
  roles.onAccent = schemeAccent ? scheme.onPrimary : (light ? kColorsWhite : kColorsInk);
  // With the fixed blues, accent and action are the same in light mode (1D4ED8) but part in dark
  // mode: the accent turns pale (93C5FD) and carries ink, while the action stays a stronger blue
  // (1A73E8) and carries white. Each fill must keep its own on-colour.
  roles.action = schemeAccent ? scheme.primary : (light ? 0xFF1D4ED8u : 0xFF1A73E8u);
  roles.onAction = schemeAccent ? scheme.onPrimary : kColorsWhite;
  roles.accentContainer = schemeAccent ? scheme.primaryContainer : (light ? 0xFFE8F0FEu : 0xFF17345Au);
  roles.onAccentContainer = schemeAccent ? scheme.onPrimaryContainer : (light ? 0xFF1D2128u : 0xFFF2F4F7u);
  // Copies the accent, so it has to come after the accent is set.
  roles.focus = roles.accent;
  roles.brand = colors.brand;
  // In dark mode the scheme's primary stands in, since the palette's dark shade would sink into
  // the background: Brantiko gives 0041CC in light and 8DD6FF in dark.
  roles.brandDark = light ? colors.brandDark : scheme.primary;
  roles.brandAccent = colors.accentHighlight;
  roles.onBrandAccent = readableForeground(colors.accentHighlight);
  roles.success = fixed.success;
  roles.warning = fixed.warning;
  roles.info = fixed.info;
  // Taken from the scheme, so it follows high contrast (600004 in light), unlike success, warning
  // and info just above.
  roles.error = scheme.error;
  roles.amber = light ? 0xFF9A6B05u : 0xFFD9A441u;
  return roles;
}

AppSemanticColors AppColors::rolesFor(Brightness brightness, bool highContrast) {
  return rolesFor(brightness, highContrast, runningBrand());
}

// Reads the appearance once, so brightness, contrast and brand belong to the same moment, and the
// lock is already released while the roles are computed. value_or evaluates its argument first, so
// the configured brand is looked up even when the appearance names one.
AppSemanticColors AppColors::roles() {
  const Appearance now = Appearance::current();
  return rolesFor(now.brightness, now.highContrast, now.brand.value_or(runningBrand()));
}

// Relative luminance contrast as in WCAG: the result runs from 1 for equal colours to 21 for black
// on white, and the argument order does not matter. Alpha is ignored, so a translucent colour must
// be blended with its backdrop before it is passed in.
double AppColors::contrastRatio(QRgb a, QRgb b) {
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      const double x = v / 255.0;
      // Undoes the sRGB gamma; very dark channels use the linear part of the curve. Channel 7, for
      // example, is 0.027 and is divided by 12.92, while channel 17 is 0.067 and takes the power
      // branch.
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Putting the lighter colour on top keeps the ratio at 1 or more, and the 0.05 keeps the divisor
  // above zero when the darker colour is black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Picks the better of white and ink, with white winning a tie; the switch lies near luminance
// 0.19. Tarnu's D73555 is just below it and gets white (about 4.6 against 4.1), while Brantiko's
// 03BEFE gets ink (about 8.8 against 2.1). It does not enforce a minimum ratio.
QRgb AppColors::readableForeground(QRgb colour) {
  return contrastRatio(kColorsWhite, colour) >= contrastRatio(kColorsInk, colour) ? kColorsWhite : kColorsInk;
}

}  // namespace app::theme
