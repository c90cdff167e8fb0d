#pragma once

// The looks the settings screenshots are taken in: every brand light and dark, and Arabic right
// to left in both.

#include "core/config/brand_config.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QString>

#include <functional>
#include <vector>

namespace app::settings::testing {

struct SettingsLookCase {
  core::Brand brand;
  theme::Brightness brightness;
  const char* language;
};

inline const std::vector<SettingsLookCase>& settingsLookCases() {
  static const std::vector<SettingsLookCase> looks{
      {core::Brand::tarnu, theme::Brightness::light, "en"},    {core::Brand::tarnu, theme::Brightness::dark, "en"},
      {core::Brand::brantiko, theme::Brightness::light, "en"}, {core::Brand::brantiko, theme::Brightness::dark, "en"},
      {core::Brand::dorvick, theme::Brightness::light, "en"},  {core::Brand::dorvick, theme::Brightness::dark, "en"},
      {core::Brand::pelmor, theme::Brightness::light, "en"},   {core::Brand::pelmor, theme::Brightness::dark, "en"},
      {core::Brand::tarnu, theme::Brightness::light, "ar"},    {core::Brand::tarnu, theme::Brightness::dark, "ar"}};
  return looks;
}

// Applies each look in turn and calls `shoot` with the file stem "<folder>/<name>_<brand>_<light|dark>_<lang>";
// English and the light Tarnu theme afterwards.
inline void forEachSettingsLook(const QString& name, const std::function<void(const SettingsLookCase&, const QString&)>& shoot) {
  const QString folder = app::testing::screenshotDirectory();
  const char* brandNames[] = {"tarnu", "brantiko", "dorvick", "pelmor"};
  for (const SettingsLookCase& look : settingsLookCases()) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, false, look.brand), false);
    l10n::activateLanguage(QString::fromLatin1(look.language));
    shoot(look, QStringLiteral("%1/%2_%3_%4_%5")
                    .arg(folder, name, QString::fromLatin1(brandNames[static_cast<int>(look.brand)]),
                         look.brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                         QString::fromLatin1(look.language)));
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace app::settings::testing
