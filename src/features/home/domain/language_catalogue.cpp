/*
 * Builds a table of language names for one interface language from ICU and answers lookups and
 * searches from it. ensureFor fills the labels, their lower-case copies and the sorted codes
 * together; the const methods only read them, so it has to run before the featured list or the
 * search can find a labelled code. A code that gets no name is left out of all three.
 */
#include "features/home/domain/language_catalogue.h"

#include "features/home/domain/advanced_defaults_rules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace app::home {

namespace {

// Both sides hold UTF-16, so the units are copied as they are; the copy lets the result outlive
// the ICU string's buffer.
QString langCatFromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ICU answers the code itself when it has no name for it.
std::optional<QString> langCatDisplayName(const QString& code, const QString& inLanguage) {
  const QByteArray codeBytes = code.toLatin1();
  const QByteArray inBytes = inLanguage.toLatin1();
  icu::UnicodeString name;
  icu::Locale(codeBytes.constData()).getDisplayLanguage(icu::Locale(inBytes.constData()), name);
  QString text = langCatFromIcu(name).trimmed();
  if (text.isEmpty() || text == code) return std::nullopt;
  return text;
}

}  // namespace

const QStringList& LanguageCatalogue::isoLanguageCodes() {
  static const QStringList codes = QStringLiteral(
      "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv dz ee el "
      "en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik io is it iu "
      "ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my na "
      "nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so "
      "sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh zu")
                                     .split(QLatin1Char(' '));
  return codes;
}

const QStringList& LanguageCatalogue::featuredCandidates() {
  static const QStringList codes = QStringLiteral("en vi es pt ja ar de fr hi id ko ru th tr zh").split(QLatin1Char(' '));
  return codes;
}

std::optional<QString> LanguageCatalogue::resolveLabel(const QString& code, const QString& interfaceLanguage) {
  if (code.trimmed().isEmpty()) return std::nullopt;
  // For "de" with an English interface this gives "German"; the second lookup, in the language
  // itself, would give "Deutsch".
  if (auto localized = langCatDisplayName(code, interfaceLanguage)) return localized;
  return langCatDisplayName(code, code);
}

void LanguageCatalogue::ensureFor(const QString& interfaceLanguage) {
  // built_ tells a catalogue never built from one built for an empty language, since locale_
  // starts out empty too.
  if (built_ && locale_ == interfaceLanguage) return;
  built_ = true;
  locale_ = interfaceLanguage;
  // Without the clearing, a change of language would leave sorted_ with its codes listed twice.
  labels_.clear();
  lowerLabels_.clear();
  sorted_.clear();
  for (const QString& code : isoLanguageCodes()) {
    if (std::optional<QString> text = resolveLabel(code, interfaceLanguage)) {
      lowerLabels_.insert(code, text->toLower());
      labels_.insert(code, *text);
      sorted_ << code;
    }
  }
  // The comparison reads labels_, so the sort must follow the loop that fills it. Codes with equal
  // names keep the order of the code list.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [this](const QString& a, const QString& b) { return labels_.value(a) < labels_.value(b); });
}

QString LanguageCatalogue::label(const QString& code) const {
  if (const auto it = labels_.constFind(code); it != labels_.constEnd()) return *it;
  if (std::optional<QString> text = resolveLabel(code, locale_)) return *text;
  return advancedDefaultsText(QStringLiteral("preferredLanguage"));
}

QStringList LanguageCatalogue::featuredCodes() const {
  QStringList codes;
  for (const QString& code : featuredCandidates()) {
    if (labels_.contains(code)) codes << code;
  }
  return codes;
}

QStringList LanguageCatalogue::filter(const QString& query, const QString& selected) const {
  const QString needle = query.trimmed().toLower();
  QStringList out;
  if (needle.isEmpty()) {
    // The selected code goes first even when it has no label, and the check below keeps a featured
    // one from appearing twice.
    if (!selected.isEmpty()) out << selected;
    for (const QString& code : featuredCodes()) {
      if (!out.contains(code)) out << code;
    }
    return out;
  }
  for (const QString& code : sorted_) {
    // With English names, "is" finds the code "is" by its start and "English" and "Spanish" by
    // their names.
    if (code.toLower().startsWith(needle) || lowerLabels_.value(code).contains(needle)) out << code;
  }
  return out;
}

}  // namespace app::home
