#pragma once

// Which language the application shows: the choice at start and the switch at run time.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::l10n {

// The preference key that holds the chosen language code.
inline constexpr char kLocalePreferenceKey[] = "locale";

// The shipped languages, in the order of the language menu; each has ":/assets/translations/<code>.json".
const QStringList& supportedLanguages();

// The language code of a locale name ("pt_BR", "zh-Hant-TW", "de_DE.UTF-8" give "pt", "zh", "de"),
// lower-cased, with retired codes replaced by their current ones ("in" -> "id", "iw" -> "he",
// "ji" -> "yi", "jw" -> "jv", "mo" -> "ro"). Anything that is not a language tag gives "".
QString languageCodeOf(const QString& localeName);

// The language to start in: the saved one when one is saved, else the system's; the supported
// language with its language code, else "en".
QString startLanguage(const std::optional<QString>& saved, const QString& systemLocaleName);

// Chooses the start language from the store's "locale" (a value that is not a text counts as
// none; no store: the system language only) and QLocale::system(), and applies it. Returns the
// code in use.
QString applyStartLanguage(const preferences::PreferenceStore* preferences);

// Makes a supported language the active one: loads its texts, sets the default QLocale, lays the
// application out right to left for Arabic, sends QEvent::LanguageChange to every widget once and
// then LanguageChange::changed. False,
// with nothing changed, for a code that is not supported exactly or a resource that does not load.
bool activateLanguage(const QString& code);

// Switches to the requested language (resolved as startLanguage resolves a saved one, so an
// unsupported or malformed request gives English), then stores the code under "locale" so that the
// next start uses it. Yields whether the language is active and the preference file took the code.
QCoro::Task<bool> switchLanguage(QString code, std::shared_ptr<preferences::PreferenceStore> preferences);

}  // namespace app::l10n
