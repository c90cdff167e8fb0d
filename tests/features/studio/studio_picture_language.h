#pragma once

// The language of the studio's pictures, switched as a user's switch does it.

#include "core/l10n/localization_layer.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QString>

namespace app::studio {

// Arabic (right to left) or English, through the app's live switch: texts, locale and direction,
// and a language change to every open widget, so that what is already shown is retranslated as it
// is for a user. Nothing happens while that language is already shown: a loop of pictures that
// keeps one language switches once.
inline void showStudioPictureLanguage(bool rtl) {
  const QString code = rtl ? QStringLiteral("ar") : QStringLiteral("en");
  if (l10n::LocalizationLayer::instance().languageCode() != code) l10n::activateLanguage(code);
}

}  // namespace app::studio
