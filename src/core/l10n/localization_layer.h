#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::l10n {

// Named arguments; when a name repeats, its first value is used. Values are inserted as given and
// never scanned for placeholders or links themselves.
using NamedArgs = std::vector<std::pair<QString, QString>>;

// Holds the active language and its loaded text document, and resolves keys against it. A key
// the active document lacks is read from the shipped English document (parsed at the first such
// miss and kept); only a key English lacks too yields the key itself.
class LocalizationLayer final {
 public:
  LocalizationLayer();
  ~LocalizationLayer();
  LocalizationLayer(const LocalizationLayer&) = delete;
  LocalizationLayer& operator=(const LocalizationLayer&) = delete;

  // The one layer of the process, used by the free functions below.
  static LocalizationLayer& instance();

  // Loads ":/assets/translations/<languageCode>.json". False, with the active document kept,
  // when the code is malformed, the resource is missing or it is not a JSON object.
  bool loadLanguage(const QString& languageCode = QStringLiteral("en"));
  // Installs a document given as JSON text. False, with the active document kept, when it is
  // not a JSON object.
  bool loadFromJson(const QString& languageCode, const QByteArray& json);

  bool isLoaded() const;
  // The active language code; "en" once English was loaded lazily.
  QString languageCode();

  QString translate(const QString& key, const NamedArgs& named = {}, const QStringList& positional = {});
  QString plural(const QString& key, qint64 count, const NamedArgs& named = {});
  // "<baseKey>.<CLDR category of count>" when the plural has it, else "<baseKey>.other",
  // translated with the named arguments (see the free cldrPlural).
  QString cldrPlural(const QString& baseKey, qint64 count, const NamedArgs& named = {});
  bool exists(const QString& key);
  // The CLDR plural category ("zero", "one", "two", "few", "many", "other") of the count in
  // the active language.
  QString pluralCategory(qint64 count);

 private:
  struct Document;

  void ensureLoadedLocked();
  void install(const QString& languageCode, std::shared_ptr<Document> document);
  // The shipped English document, parsed on first use; an empty one when the resource is unusable.
  const std::shared_ptr<Document>& englishLocked();
  std::optional<QString> lookupLocked(const QString& key);
  // The document a plural under `prefix` is read from, whole.
  Document& pluralDocumentLocked(const QString& prefix);
  QString expandLinksLocked(const QString& text, int depth);
  QString pluralCategoryLocked(qint64 count);

  mutable QMutex mutex_;
  QString languageCode_;
  std::shared_ptr<Document> document_;
  std::shared_ptr<Document> english_;
};

QString translate(const QString& key, const NamedArgs& named = {}, const QStringList& positional = {});
QString plural(const QString& key, qint64 count, const NamedArgs& named = {});
bool exists(const QString& key);
// The active formatting locale, e.g. "en".
QString activeLocaleTag();

// Locale plural: picks "<baseKey>.<CLDR category of count>" when the active language has it,
// else "<baseKey>.other", and translates it with the named arguments. The count reaches the
// text only through a named argument the caller adds.
QString cldrPlural(const QString& baseKey, qint64 count, const NamedArgs& named = {});

}  // namespace app::l10n
