/*
 * Resolves a text key to a display string. The key becomes an index that is shared by every
 * language's text array, the language row is found by its code, and the brand name is filled in
 * last, so nothing is cached between calls.
 */
#include "features/capture/ui/popup/popup_strings.h"

#include "core/config/brand_config.h"

#include <cstring>

namespace app::capture {

namespace {

#include "features/capture/ui/popup/popup_string_table.inc"

int keyIndex(const char* key) {
  for (int i = 0; i < kPopupKeyCount; ++i) {
    if (std::strcmp(kPopupKeys[i], key) == 0) return i;
  }
  return -1;
}

const PopupLanguage* languageOf(const QString& code) {
  for (const PopupLanguage& language : kPopupLanguages) {
    if (code == QLatin1String(language.code)) return &language;
  }
  return nullptr;
}

}  // namespace

PopupStrings::PopupStrings(QString localeCode)
    : localeCode_(localeCode.isEmpty() ? QStringLiteral("en") : std::move(localeCode)) {}

QString PopupStrings::brandShortName() { return core::BrandConfig::current().displayName(); }

QString PopupStrings::lookup(const char* key) const {
  const int index = keyIndex(key);
  QString text;
  if (index < 0) {
    text = QString::fromUtf8(key);
  } else {
    const PopupLanguage* language = languageOf(localeCode_);
    const char* found = language ? language->texts[index] : nullptr;
    // A missing language, a null entry and an empty entry all end here, so row 0 of the table must
    // hold the fallback texts.
    if (!found || !*found) found = kPopupLanguages[0].texts[index];
    text = QString::fromUtf8(found);
  }
  // Runs for an unknown key's own text too.
  text.replace(QStringLiteral("{appName}"), brandShortName());
  return text;
}

// With position 2 and total 5, "{position}/{total}" would become "2/5"; a text lacking a
// placeholder simply omits that number.
QString PopupStrings::queuePosition(int position, int total) const {
  QString text = lookup("queuePosition");
  text.replace(QStringLiteral("{position}"), QString::number(position));
  text.replace(QStringLiteral("{total}"), QString::number(total));
  return text;
}

}  // namespace app::capture
