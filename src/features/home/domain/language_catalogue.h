#pragma once

// The languages a download may prefer for its audio track or subtitles: the two-letter ISO 639-1
// codes, their names in the interface language (else in the language itself, both from ICU), the
// codes sorted by those names and the search over them. Built once per interface language.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::home {

class LanguageCatalogue final {
 public:
  // All 184 two-letter codes, alphabetical.
  static const QStringList& isoLanguageCodes();
  // The short list shown before the user types, in the order the app features them.
  static const QStringList& featuredCandidates();

  // The name of `code` in `interfaceLanguage`, else in the language itself; nothing when ICU
  // knows neither (it then answers the code back).
  static std::optional<QString> resolveLabel(const QString& code, const QString& interfaceLanguage);

  // Rebuilds only when the interface language differs from the one the catalogue was built for.
  void ensureFor(const QString& interfaceLanguage);
  const QString& builtFor() const { return locale_; }

  // The cached label, else one worked out for a code outside the list, else "Preferred language".
  QString label(const QString& code) const;
  // Codes that have a label, sorted by it code unit by code unit.
  const QStringList& sortedCodes() const { return sorted_; }
  // The featured candidates that have a label.
  QStringList featuredCodes() const;

  // A blank query lists the selected code (when not empty) and the featured ones, each once; any
  // other query, trimmed and lower-cased, every code that starts with it or whose name contains
  // it, in the sorted order.
  QStringList filter(const QString& query, const QString& selected) const;

 private:
  QString locale_;
  bool built_ = false;
  QHash<QString, QString> labels_;
  QHash<QString, QString> lowerLabels_;
  QStringList sorted_;
};

}  // namespace app::home
