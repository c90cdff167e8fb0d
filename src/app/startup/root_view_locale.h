#pragma once

// The language decisions the root view makes before the first screen: the current code of a
// deprecated language code, and the locale the floating capture window is given.

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

// The current ISO 639 code for a deprecated one ("iw" -> "he", "in" -> "id", "ji" -> "yi", ...);
// any other code unchanged.
QString replaceDeprecatedLanguageCode(const QString& languageCode);

// The languages the capture window has texts for.
const QStringList& captureWindowLanguages();

// The capture window's locale: the language code when the capture window has texts for it, else "en".
QString captureWindowLocaleCode(const QString& languageCode);

}  // namespace app::core
