/*
 * Holds the chosen mode and the brand and keeps the application's theme in step with them and with
 * the desktop. Setters and desktop changes lead to rebuild(), which resolves the mode in chosen(),
 * applies the theme and then emits applied(). The constructor applies nothing itself.
 */
#include "widgets/theme/app_theme_controller.h"

#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_typography.h"

namespace app::theme {

AppThemeController::AppThemeController(core::Brand brand, DesktopAppearance* desktop, QObject* parent)
    : QObject(parent), brand_(brand), desktop_(desktop) {
  if (desktop != nullptr) connect(desktop, &DesktopAppearance::changed, this, &AppThemeController::rebuild);
}

AppThemeController::~AppThemeController() = default;

void AppThemeController::setThemeMode(ThemeModeChoice mode) {
  // Choosing the mode already held does nothing, even if no theme has been applied yet.
  if (mode == mode_) return;
  mode_ = mode;
  rebuild();
}

void AppThemeController::useLanguage(const QString& code) {
  AppTypography::useLanguage(code);
  rebuild();
}

void AppThemeController::useModeAndLanguage(ThemeModeChoice mode, const QString& code) {
  mode_ = mode;
  // The language must be set before rebuild(), which fetches the font. Changing both here costs
  // one rebuild, not two.
  AppTypography::useLanguage(code);
  rebuild();
}

Appearance AppThemeController::chosen() const {
  const DesktopPreferences desktop = desktop_ ? desktop_->preferences() : DesktopPreferences{};
  Appearance appearance;
  switch (mode_) {
    case ThemeModeChoice::light: appearance.brightness = Brightness::light; break;
    case ThemeModeChoice::dark: appearance.brightness = Brightness::dark; break;
    case ThemeModeChoice::system:
      appearance.brightness = desktop.prefersDark ? Brightness::dark : Brightness::light;
      break;
  }
  // Contrast and animations follow the desktop in each mode, not only in system.
  appearance.highContrast = desktop.highContrast;
  appearance.animations = desktop.animations;
  return appearance;
}

void AppThemeController::rebuild() {
  const Appearance appearance = chosen();
  AppTheme::apply(AppTheme::themeFor(appearance.brightness, appearance.highContrast, brand_), appearance.animations);
  ++rebuilds_;
  Q_EMIT applied(appearance);
}

}  // namespace app::theme
