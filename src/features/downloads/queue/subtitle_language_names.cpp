/*
 * Turns language codes into readable names and reports skipped subtitles with them. A code is
 * first looked up by its base language among the app's own languages, then as a full locale ICU
 * knows, then by its base alone, and otherwise returned unchanged. The reporter joins the names
 * into one translated text and hands it to the in-app list and the system notification, each on
 * its own conditions.
 */
#include "features/downloads/queue/subtitle_language_names.h"

#include "core/desktop/notification_center_service.h"
#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace app::downloads {

namespace {

QString subtitleNameFromIcu(const icu::UnicodeString& text) {
  // ICU strings and QString both hold UTF-16, so the buffer is copied as it is. The length is
  // passed because the buffer need not end in a null.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The locales CLDR names, by their ids ("af", "af_NA", "az_Cyrl_AZ").
const QSet<QString>& subtitleKnownLocales() {
  // Built once, on the first lookup, and reused, since listing ICU's locales on each call would be
  // wasteful.
  static const QSet<QString> known = [] {
    QSet<QString> ids;
    int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) ids.insert(QString::fromLatin1(locales[i].getName()));
    return ids;
  }();
  return known;
}

QString subtitleNativeName(const QString& id) {
  const icu::Locale locale(id.toLatin1().constData());
  icu::UnicodeString name;
  // The locale is passed twice: as the one to name and as the language to name it in.
  locale.getDisplayName(locale, name);
  return subtitleNameFromIcu(name);
}

}  // namespace

QString subtitleLanguageName(const QString& code) {
  // Maps a base language to the last part of its translation key: "pt" leads to
  // "home.advancedDefaults.languagePortuguese".
  static const QHash<QString, QString> appLanguages = {
      {QStringLiteral("ar"), QStringLiteral("languageArabic")},     {QStringLiteral("de"), QStringLiteral("languageGerman")},
      {QStringLiteral("en"), QStringLiteral("languageEnglish")},    {QStringLiteral("es"), QStringLiteral("languageSpanish")},
      {QStringLiteral("fr"), QStringLiteral("languageFrench")},     {QStringLiteral("hi"), QStringLiteral("languageHindi")},
      {QStringLiteral("id"), QStringLiteral("languageIndonesian")}, {QStringLiteral("ja"), QStringLiteral("languageJapanese")},
      {QStringLiteral("ko"), QStringLiteral("languageKorean")},     {QStringLiteral("pt"), QStringLiteral("languagePortuguese")},
      {QStringLiteral("ru"), QStringLiteral("languageRussian")},    {QStringLiteral("th"), QStringLiteral("languageThai")},
      {QStringLiteral("tr"), QStringLiteral("languageTurkish")},    {QStringLiteral("vi"), QStringLiteral("languageVietnamese")},
      {QStringLiteral("zh"), QStringLiteral("languageChinese")},
  };
  const QString trimmed = code.trimmed();
  QString tag = trimmed;
  // ICU writes its ids with underscores, so "af-ZA" has to become "af_ZA" to be found in the set.
  tag.replace(QLatin1Char('-'), QLatin1Char('_'));
  // Only the base is lowercased; the full tag keeps its case for the later lookup.
  const QString base = tag.section(QLatin1Char('_'), 0, 0).toLower();
  if (const auto suffix = appLanguages.constFind(base); suffix != appLanguages.constEnd()) {
    // The language's name in the user's language, until the app's own text for it exists.
    const icu::Locale language(base.toLatin1().constData());
    const icu::Locale user(l10n::activeLocaleTag().toLatin1().constData());
    icu::UnicodeString inUserLanguage;
    language.getDisplayLanguage(user, inUserLanguage);
    // ICU's name is the fallback text for a key without a translation.
    const QString text = l10n::AppLocalizationsBase::_trOr(QStringLiteral("home.advancedDefaults.") + *suffix,
                                                           subtitleNameFromIcu(inUserLanguage));
    // A region or script is shown as the code was written, so with an English interface "pt-BR"
    // reads "Portuguese (pt-BR)", and plain "pt" has no brackets.
    return tag.contains(QLatin1Char('_')) ? QStringLiteral("%1 (%2)").arg(text, trimmed) : text;
  }
  const QSet<QString>& known = subtitleKnownLocales();
  // The full tag goes first so that the region is not lost. The match is case-sensitive: "af-za"
  // misses here and is named by its base, "af".
  if (known.contains(tag)) return subtitleNativeName(tag);
  if (known.contains(base)) return subtitleNativeName(base);
  return code;
}

std::function<void(const QStringList&)> makeSkippedSubtitlesReporter(SkippedSubtitlesNotices notices) {
  // The returned function owns the callbacks, so it can outlive the call that made it.
  return [notices = std::move(notices)](const QStringList& codes) {
    QStringList names;
    for (const QString& code : codes) names.append(subtitleLanguageName(code));
    const QString title = l10n::translate(QStringLiteral("downloads.subtitlesSkippedTitle"));
    const QString body = l10n::translate(QStringLiteral("downloads.subtitlesSkippedBody"),
                                         {{QStringLiteral("languages"), names.join(QStringLiteral(", "))}});
    if (notices.notificationCenter) {
      // The centre is asked for at each report and may be absent, which skips only the in-app
      // notice.
      if (desktop::NotificationCenterService* center = notices.notificationCenter()) {
        center->add(desktop::AppNotificationType::qualityFallbackApplied, title, body);
      }
    }
    // Asked at each report, so a changed setting applies to the next one. Without a
    // `notificationsEnabled` callback no system notification is shown.
    if (notices.notificationsEnabled && notices.notificationsEnabled() && notices.presentSystemNotification) {
      notices.presentSystemNotification(title, body);
    }
  };
}

}  // namespace app::downloads
