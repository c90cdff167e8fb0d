/*
 * Turns numbers and codes into display text: sizes, clocks, colours and subtitle language labels.
 * The size and clock functions depend on their argument alone, and fmtBytes and fmtSize share one
 * helper, differing only in their answer below one byte. The language table is built once, on
 * first use; subLangLabelIn finds a code there and asks ICU for its name in the display language,
 * with the table's English name as the fallback. subLangLabel does the same for the active locale.
 */
#include "features/studio/domain/studio_formatters.h"

#include "core/l10n/localization_layer.h"
#include "features/conversion/public/domain/number_format.h"

#include <unicode/locid.h>
#include <algorithm>
#include <unicode/unistr.h>

namespace app::studio {

namespace {

// Units step by 1024 and decimals grow with the unit: none for KB, one for MB, two for GB. 1572864
// bytes is divided to 1.5 and shown in MB. Both callers hold back values below 1.
QString sizeText(qint64 bytes) {
  constexpr double kb = 1024.0;
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1024LL * 1024) return conversion::fixedNumber(static_cast<double>(bytes) / kb, 0) + QStringLiteral(" KB");
  if (bytes < 1024LL * 1024 * 1024)
    return conversion::fixedNumber(static_cast<double>(bytes) / (kb * kb), 1) + QStringLiteral(" MB");
  return conversion::fixedNumber(static_cast<double>(bytes) / (kb * kb * kb), 2) + QStringLiteral(" GB");
}

// Pads without cutting: a value of three digits would come out whole. The clocks pass remainders
// of 60, which stay within two.
QString two(qint64 value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

}  // namespace

// Zero and negative sizes count as unknown and show an em dash.
QString fmtBytes(qint64 bytes) { return bytes < 1 ? QStringLiteral("\u2014") : sizeText(bytes); }

// Gives an empty string where fmtBytes gives the dash, so a caller can test for it and leave the
// size out.
QString fmtSize(qint64 bytes) { return bytes < 1 ? QString() : sizeText(bytes); }

// Parts of a second are dropped, not rounded: 59999 gives 0:59. Minutes are padded only after an
// hour part: 65000 gives 1:05 and 3661000 gives 1:01:01. Hours do not wrap at 24, and negative
// input reads as 0:00.
QString msToClock(qint64 ms) {
  if (ms < 0) ms = 0;
  const qint64 h = ms / 3600000;
  const qint64 m = (ms / 60000) % 60;
  const qint64 s = (ms / 1000) % 60;
  if (h == 0) return QString::number(m) + QLatin1Char(':') + two(s);
  return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

// Unlike msToClock, this pads the minutes even without hours and keeps the milliseconds: 65007
// gives 01:05.007 and 3661500 gives 1:01:01.500.
QString subClock(qint64 ms) {
  if (ms < 0) ms = 0;
  const qint64 h = ms / 3600000;
  const qint64 m = (ms / 60000) % 60;
  const qint64 s = (ms / 1000) % 60;
  const QString tail = two(m) + QLatin1Char(':') + two(s) + QLatin1Char('.') +
                       QString::number(ms % 1000).rightJustified(3, QLatin1Char('0'));
  return h == 0 ? tail : QString::number(h) + QLatin1Char(':') + tail;
}

// Colours are ARGB with full alpha. Names match in lower case only, and a name not listed here,
// "white" among them, gives white.
QRgb namedColor(const QString& name) {
  if (name == QLatin1String("black")) return 0xFF000000;
  if (name == QLatin1String("yellow")) return 0xFFFFEB3B;
  if (name == QLatin1String("red")) return 0xFFF44336;
  if (name == QLatin1String("cyan")) return 0xFF00E5FF;
  if (name == QLatin1String("green")) return 0xFF4CAF50;
  return 0xFFFFFFFF;
}

// The static local is filled once, even if threads race for the first call, and the returned
// reference stays valid until the program ends.
const QList<SubLang>& subLangs() {
  static const QList<SubLang> rows = [] {
    // Plain pointers let the table be a compile-time constant; the strings are made from it once,
    // below.
    struct Row {
      const char* code;
      const char* english;
      const char* native;
      const char* shortCode;
    };
    // The first column is the key subLangLabelIn searches, so codes must stay unique. The last
    // column is what ICU is asked about; it has two letters except for Filipino and the closing
    // "und" row, whose "sub" is no language code and must not reach ICU. Native names are UTF-8
    // text, hence the fromUtf8 conversion.
    static constexpr Row table[] = {
        {"afr", "Afrikaans", "Afrikaans", "af"},
        {"alb", "Albanian", "Shqip", "sq"},
        {"amh", "Amharic", "አማርኛ", "am"},
        {"ara", "Arabic", "العربية", "ar"},
        {"arm", "Armenian", "Հայերեն", "hy"},
        {"aze", "Azerbaijani", "Azərbaycan", "az"},
        {"ben", "Bangla", "বাংলা", "bn"},
        {"baq", "Basque", "Euskara", "eu"},
        {"bel", "Belarusian", "Беларуская", "be"},
        {"bos", "Bosnian", "Bosanski", "bs"},
        {"bul", "Bulgarian", "Български", "bg"},
        {"bur", "Burmese", "မြန်မာ", "my"},
        {"cat", "Catalan", "Català", "ca"},
        {"chi", "Chinese", "中文", "zh"},
        {"hrv", "Croatian", "Hrvatski", "hr"},
        {"cze", "Czech", "Čeština", "cs"},
        {"dan", "Danish", "Dansk", "da"},
        {"dut", "Dutch", "Nederlands", "nl"},
        {"eng", "English", "English", "en"},
        {"epo", "Esperanto", "Esperanto", "eo"},
        {"est", "Estonian", "Eesti", "et"},
        {"fil", "Filipino", "Filipino", "fil"},
        {"fin", "Finnish", "Suomi", "fi"},
        {"fre", "French", "Français", "fr"},
        {"glg", "Galician", "Galego", "gl"},
        {"geo", "Georgian", "ქართული", "ka"},
        {"ger", "German", "Deutsch", "de"},
        {"gre", "Greek", "Ελληνικά", "el"},
        {"guj", "Gujarati", "ગુજરાતી", "gu"},
        {"hau", "Hausa", "Hausa", "ha"},
        {"heb", "Hebrew", "עברית", "he"},
        {"hin", "Hindi", "हिन्दी", "hi"},
        {"hun", "Hungarian", "Magyar", "hu"},
        {"ice", "Icelandic", "Íslenska", "is"},
        {"ind", "Indonesian", "Indonesia", "id"},
        {"gle", "Irish", "Gaeilge", "ga"},
        {"ita", "Italian", "Italiano", "it"},
        {"jpn", "Japanese", "日本語", "ja"},
        {"jav", "Javanese", "Basa Jawa", "jv"},
        {"kan", "Kannada", "ಕನ್ನಡ", "kn"},
        {"kaz", "Kazakh", "Қазақ", "kk"},
        {"khm", "Khmer", "ខ្មែរ", "km"},
        {"kor", "Korean", "한국어", "ko"},
        {"kur", "Kurdish", "Kurdî", "ku"},
        {"kir", "Kyrgyz", "Кыргызча", "ky"},
        {"lao", "Lao", "ລາວ", "lo"},
        {"lav", "Latvian", "Latviešu", "lv"},
        {"lit", "Lithuanian", "Lietuvių", "lt"},
        {"ltz", "Luxembourgish", "Lëtzebuergesch", "lb"},
        {"mac", "Macedonian", "Македонски", "mk"},
        {"mlg", "Malagasy", "Malagasy", "mg"},
        {"may", "Malay", "Bahasa Melayu", "ms"},
        {"mal", "Malayalam", "മലയാളം", "ml"},
        {"mlt", "Maltese", "Malti", "mt"},
        {"mao", "Maori", "Te Reo Māori", "mi"},
        {"mar", "Marathi", "मराठी", "mr"},
        {"mon", "Mongolian", "Монгол", "mn"},
        {"nep", "Nepali", "नेपाली", "ne"},
        {"nor", "Norwegian", "Norsk", "no"},
        {"pus", "Pashto", "پښتو", "ps"},
        {"per", "Persian", "فارسی", "fa"},
        {"pol", "Polish", "Polski", "pl"},
        {"por", "Portuguese", "Português", "pt"},
        {"pan", "Punjabi", "ਪੰਜਾਬੀ", "pa"},
        {"rum", "Romanian", "Română", "ro"},
        {"rus", "Russian", "Русский", "ru"},
        {"srp", "Serbian", "Српски", "sr"},
        {"snd", "Sindhi", "سنڌي", "sd"},
        {"sin", "Sinhala", "සිංහල", "si"},
        {"slo", "Slovak", "Slovenčina", "sk"},
        {"slv", "Slovenian", "Slovenščina", "sl"},
        {"som", "Somali", "Soomaali", "so"},
        {"spa", "Spanish", "Español", "es"},
        {"sun", "Sundanese", "Basa Sunda", "su"},
        {"swa", "Swahili", "Kiswahili", "sw"},
        {"swe", "Swedish", "Svenska", "sv"},
        {"tgk", "Tajik", "Тоҷикӣ", "tg"},
        {"tam", "Tamil", "தமிழ்", "ta"},
        {"tel", "Telugu", "తెలుగు", "te"},
        {"tha", "Thai", "ไทย", "th"},
        {"tur", "Turkish", "Türkçe", "tr"},
        {"ukr", "Ukrainian", "Українська", "uk"},
        {"urd", "Urdu", "اردو", "ur"},
        {"uzb", "Uzbek", "Oʻzbek", "uz"},
        {"vie", "Vietnamese", "Tiếng Việt", "vi"},
        {"wel", "Welsh", "Cymraeg", "cy"},
        {"xho", "Xhosa", "isiXhosa", "xh"},
        {"yid", "Yiddish", "ייִדיש", "yi"},
        {"yor", "Yoruba", "Yorùbá", "yo"},
        {"zul", "Zulu", "isiZulu", "zu"},
        {"und", "Other / unknown", "", "sub"},
    };
    QList<SubLang> out;
    out.reserve(std::size(table));
    for (const Row& row : table)
      out.append({QString::fromUtf8(row.code), QString::fromUtf8(row.english), QString::fromUtf8(row.native),
                   QString::fromUtf8(row.shortCode)});
    return out;
  }();
  return rows;
}

QString subLangLabelIn(const QString& code, const QString& displayLanguage) {
  const QList<SubLang>& rows = subLangs();
  const auto row = std::find_if(rows.begin(), rows.end(), [&code](const SubLang& lang) { return lang.code == code; });
  // The match is exact and case-sensitive. A code without a row is shown in capitals, so "xyz"
  // reads XYZ.
  if (row == rows.end()) return code.toUpper();
  // This has to come before the ICU lookup, because the row's short code names no language there.
  if (code == QLatin1String("und")) return l10n::translate(QStringLiteral("studio.subtitles.langOther"));
  const icu::Locale language(row->shortCode.toLatin1().constData());
  const icu::Locale display(displayLanguage.toLatin1().constData());
  icu::UnicodeString icuName;
  language.getDisplayLanguage(display, icuName);
  // ICU strings and QString both hold UTF-16, so the buffer is read as it is. The explicit length
  // matters, as getBuffer does not promise a terminating null, and QString makes its own copy
  // before icuName goes away.
  QString name = QString(reinterpret_cast<const QChar*>(icuName.getBuffer()), icuName.length()).trimmed();
  // ICU answers the code itself when the display language has no name for it.
  if (name.isEmpty() || name == row->shortCode) return row->englishName;
  // Some languages write language names in lower case, such as Spanish "alemán", so the first
  // letter is raised to give "Alemán". It is taken as a whole code point, which may fill two
  // UTF-16 units; width skips exactly those. The check above ensures there is a first character.
  const char32_t first = name.toUcs4().value(0);
  const int width = QChar::requiresSurrogates(first) ? 2 : 1;
  return QString::fromUcs4(&first, 1).toUpper() + name.mid(width);
}

// The locale is read on each call, so labels asked for after a language change come out in the new
// language.
QString subLangLabel(const QString& code) { return subLangLabelIn(code, l10n::activeLocaleTag()); }

}  // namespace app::studio
