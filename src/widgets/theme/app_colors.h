#pragma once

// Every colour a screen paints: the brand palettes, the brands' light and dark colour schemes, the
// two high-contrast schemes, fixed status colours and the 25 semantic roles derived from them.
// Everything takes the brand as an input (the running brand by default), so that one process can
// draw all four; nothing is cached, every call returns a fresh value.

#include <QtGui/qrgb.h>

#include <optional>

namespace app::core {
enum class Brand;
}

namespace app::theme {

enum class Brightness { light, dark };

// The brand palette. Fields up to ctaHoverTintDark exist for every brand; the optional ones only
// for Pelmor, and every reader brings its own fallback.
struct BrandColors {
  QRgb brand;
  QRgb brandLight;
  QRgb brandDark;
  QRgb downloadAction;
  QRgb brandTint;
  QRgb lightMetaText;
  QRgb lightBase;
  QRgb darkLightText;
  QRgb darkMetaText;
  QRgb darkBase;
  QRgb darkElevated;
  QRgb darkSurfaceLowest;
  QRgb lightSurfaceLowest;
  QRgb darkBg;
  QRgb homeDarkCardBg;
  QRgb homeDarkCardHover;
  QRgb homeDarkCardSelected;
  QRgb homeDarkBorderSubtle;
  QRgb homeDarkBorderStrong;
  QRgb homeDarkTextSecondary;
  QRgb darkMuted;
  QRgb homeDarkInputBorder;
  QRgb homeDarkAccentSoft;
  QRgb homeDarkControlBg;
  QRgb homeDarkControlBorder;
  QRgb homeDarkControlText;
  QRgb homeDarkControlTextMuted;
  QRgb accentHighlight;
  QRgb accentHighlightDark;
  QRgb ctaHoverTintLight;
  QRgb ctaHoverTintDark;
  std::optional<QRgb> shellBackgroundLight;
  std::optional<QRgb> shellBackgroundDark;
  std::optional<QRgb> hoverFillDark;
  std::optional<QRgb> controlFillDark;
  std::optional<QRgb> panelFillDark;
  std::optional<QRgb> controlBorderDark;
  std::optional<QRgb> ctaHighlight;
  std::optional<QRgb> inputHintLight;
  std::optional<QRgb> commandIconDark;
  std::optional<QRgb> headerCardLight;
  std::optional<QRgb> headerBorderLight;
  std::optional<QRgb> railChrome;
  std::optional<QRgb> automationSwitch;
  std::optional<QRgb> selectedItemLight;

  QRgb homeDarkTextMuted() const { return darkMuted; }
  bool operator==(const BrandColors&) const = default;
};

// A colour scheme in the roles of the Material 3 colour system. Unset roles are the toolkit's.
struct ColorScheme {
  Brightness brightness = Brightness::light;
  QRgb primary = 0;
  QRgb onPrimary = 0;
  QRgb primaryContainer = 0;
  QRgb onPrimaryContainer = 0;
  std::optional<QRgb> secondary;
  std::optional<QRgb> onSecondary;
  std::optional<QRgb> secondaryContainer;
  std::optional<QRgb> onSecondaryContainer;
  std::optional<QRgb> tertiary;
  std::optional<QRgb> onTertiary;
  std::optional<QRgb> tertiaryContainer;
  std::optional<QRgb> onTertiaryContainer;
  QRgb error = 0;
  QRgb onError = 0;
  QRgb errorContainer = 0;
  QRgb onErrorContainer = 0;
  QRgb surface = 0;
  QRgb onSurface = 0;
  std::optional<QRgb> surfaceDim;
  std::optional<QRgb> surfaceBright;
  QRgb surfaceContainerLowest = 0;
  QRgb surfaceContainerLow = 0;
  QRgb surfaceContainer = 0;
  QRgb surfaceContainerHigh = 0;
  QRgb surfaceContainerHighest = 0;
  QRgb onSurfaceVariant = 0;
  QRgb outline = 0;
  QRgb outlineVariant = 0;
  QRgb shadow = 0;
  QRgb scrim = 0;
  QRgb inverseSurface = 0;
  QRgb onInverseSurface = 0;
  QRgb inversePrimary = 0;
  QRgb surfaceTint = 0;

  bool operator==(const ColorScheme&) const = default;
};

// The 25 semantic roles, in their fixed order.
struct AppSemanticColors {
  QRgb background;
  QRgb surface1;
  QRgb surface2;
  QRgb surface3;
  QRgb border;
  QRgb outline;
  QRgb text;
  QRgb textSecondary;
  QRgb textMuted;
  QRgb accent;
  QRgb onAccent;
  QRgb action;
  QRgb onAction;
  QRgb accentContainer;
  QRgb onAccentContainer;
  QRgb focus;
  QRgb brand;
  QRgb brandDark;
  QRgb brandAccent;
  QRgb onBrandAccent;
  QRgb success;
  QRgb warning;
  QRgb info;
  QRgb error;
  QRgb amber;

  bool operator==(const AppSemanticColors&) const = default;
};

// Status colours; they depend on the brightness only.
struct StatusColors {
  QRgb statusActive;
  QRgb statusPaused;
  QRgb statusCancelled;
  QRgb statusFailed;
  QRgb statusActiveContainer;
  QRgb statusWaitingForNetworkContainer;
  QRgb success;
  QRgb warning;
  QRgb info;
  QRgb dangerText;
  QRgb warningText;
  QRgb warningBg;

  bool operator==(const StatusColors&) const = default;
};

// What the application shows right now: set by the theme when it applies one, read by screens
// that ask for "the current" roles.
struct Appearance {
  Brightness brightness = Brightness::light;
  bool highContrast = false;
  bool animations = true;
  // The brand whose theme is shown; the running brand when none was applied.
  std::optional<core::Brand> brand;

  bool operator==(const Appearance&) const = default;
  static Appearance current();
  static void setCurrent(const Appearance& appearance);
};

class AppColors final {
 public:
  AppColors() = delete;

  static core::Brand runningBrand();

  static const BrandColors& palette(core::Brand brand);
  static const BrandColors& palette();
  static const ColorScheme& lightColorScheme(core::Brand brand);
  static const ColorScheme& darkColorScheme(core::Brand brand);
  static const ColorScheme& colorScheme(Brightness brightness, core::Brand brand);
  // The scheme generated from the seed 0xFF1D4ED8 (light) or 0xFF93C5FD (dark), fidelity variant,
  // highest contrast. Kept as constants; the theme tests re-derive them.
  static ColorScheme highContrastColorSchemeFor(Brightness brightness);
  // The same, computed now from the seed.
  static ColorScheme deriveHighContrastColorScheme(Brightness brightness);
  static constexpr QRgb highContrastSeed(Brightness brightness) {
    return brightness == Brightness::light ? 0xFF1D4ED8u : 0xFF93C5FDu;
  }

  static QRgb onDownloadAction(core::Brand brand);
  static QRgb onAccentHighlight(core::Brand brand);
  // The light levels are the scheme's lowest, low and middle containers; the dark ones start one
  // step higher (middle, high, highest).
  static QRgb lightSurface1(core::Brand brand);
  static QRgb lightSurface2(core::Brand brand);
  static QRgb lightSurface3(core::Brand brand);
  static QRgb darkSurface1(core::Brand brand);
  static QRgb darkSurface2(core::Brand brand);
  static QRgb darkSurface3(core::Brand brand);
  static QRgb lightBorder(core::Brand brand);
  static QRgb darkBorder(core::Brand brand);
  static constexpr QRgb lightElevated() { return 0xFFFFFFFFu; }

  // The light or dark member by brightness.
  static QRgb surface1(Brightness brightness, core::Brand brand);
  static QRgb surface2(Brightness brightness, core::Brand brand);
  static QRgb surface3(Brightness brightness, core::Brand brand);
  static QRgb surfaceLowest(Brightness brightness, core::Brand brand);
  static QRgb border(Brightness brightness, core::Brand brand);
  static QRgb metaText(Brightness brightness, core::Brand brand);
  static QRgb muted(Brightness brightness, core::Brand brand) { return metaText(brightness, brand); }
  static QRgb elevated(Brightness brightness, core::Brand brand);
  static StatusColors status(Brightness brightness);

  static AppSemanticColors rolesFor(Brightness brightness, bool highContrast, core::Brand brand);
  static AppSemanticColors rolesFor(Brightness brightness, bool highContrast = false);
  // The roles of what the application shows now (Appearance::current()).
  static AppSemanticColors roles();

  // White or 0xFF07111F, whichever reads better on the colour; equal ratios give white.
  static QRgb readableForeground(QRgb colour);
  // WCAG 2 contrast ratio (1..21); alpha is ignored.
  static double contrastRatio(QRgb a, QRgb b);
};

}  // namespace app::theme
