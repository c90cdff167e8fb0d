#include "core/l10n/localization_layer.h"

#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <limits>

namespace app::l10n {

namespace {

// Linked texts may link again; a cycle stops here and leaves the link as written.
constexpr int kMaxLinkDepth = 8;
// Links expanded for one text at most, however deep.
constexpr int kMaxLinkExpansions = 256;

constexpr QLatin1String kOther{"other"};

QString fixedCountCategory(qint64 count) {
  switch (count) {
    case 0:
      return QStringLiteral("zero");
    case 1:
      return QStringLiteral("one");
    case 2:
      return QStringLiteral("two");
    default:
      return kOther;
  }
}

// Fills the placeholders in one pass over the text as written. A value goes in as it stands and is
// never read again, so a title that holds "{count}", "{}" or "@:" keeps it. Named placeholders take
// the first argument of that name; each "{}" takes the next positional value while there is one.
QString fillArguments(const QString& text, const NamedArgs& named, const QStringList& positional) {
  qsizetype at = text.indexOf(QLatin1Char('{'));
  if (at < 0 || (named.empty() && positional.isEmpty())) return text;
  QString out;
  out.reserve(text.size() + 16);
  qsizetype done = 0;
  qsizetype nextPositional = 0;
  while (at >= 0) {
    out += QStringView(text).mid(done, at - done);
    done = at;
    const qsizetype close = text.indexOf(QLatin1Char('}'), at + 1);
    if (close < 0) break;
    const QStringView name = QStringView(text).mid(at + 1, close - at - 1);
    const QString* value = nullptr;
    if (name.isEmpty()) {
      if (nextPositional < positional.size()) value = &positional.at(nextPositional++);
    } else if (!name.contains(QLatin1Char('{'))) {
      for (const auto& [argName, argValue] : named) {
        if (argName == name) {
          value = &argValue;
          break;
        }
      }
    }
    if (value) {
      out += *value;
      done = close + 1;
      at = text.indexOf(QLatin1Char('{'), done);
    } else {
      // Not an argument: keep the brace and look again right after it.
      out += QLatin1Char('{');
      done = at + 1;
      at = text.indexOf(QLatin1Char('{'), done);
    }
  }
  out += QStringView(text).mid(done);
  return out;
}

QString capitalized(const QString& text) {
  if (text.isEmpty()) return text;
  const qsizetype first =
      (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) ? 2 : 1;
  return text.left(first).toUpper() + text.mid(first);
}

const QRegularExpression& linkPattern() {
  // @:key, @.modifier:key or @:(key). A bare key is dot-separated segments, so a full stop
  // after it ends the sentence rather than joining the key.
  static const QRegularExpression pattern(QStringLiteral(
      R"(@(?:\.(upper|lower|capitalize))?:(?:\(([A-Za-z0-9_\-.]+)\)|([A-Za-z0-9_\-]+(?:\.[A-Za-z0-9_\-]+)*)))"));
  return pattern;
}

// Every link of `text` replaced by its linked text, itself expanded; at most `budget` links in all.
// Past the budget (a damaged catalogue whose texts link to each other many times over would grow
// without end) or past kMaxLinkDepth, links stay as written.
template <typename Lookup>
QString expandLinks(const QString& text, int depth, int& budget, const Lookup& lookup) {
  if (!text.contains(QLatin1Char('@')) || depth >= kMaxLinkDepth) return text;
  QString result;
  qsizetype last = 0;
  auto matches = linkPattern().globalMatch(text);
  while (matches.hasNext() && budget > 0) {
    const auto match = matches.next();
    --budget;
    const QString key = match.hasCaptured(2) ? match.captured(2) : match.captured(3);
    const std::optional<QString> linked = lookup(key);
    QString replacement = linked ? expandLinks(*linked, depth + 1, budget, lookup) : key;
    const QString modifier = match.captured(1);
    if (modifier == QLatin1String("upper"))
      replacement = replacement.toUpper();
    else if (modifier == QLatin1String("lower"))
      replacement = replacement.toLower();
    else if (modifier == QLatin1String("capitalize"))
      replacement = capitalized(replacement);
    result += QStringView(text).mid(last, match.capturedStart() - last);
    result += replacement;
    last = match.capturedEnd();
  }
  if (last == 0) return text;
  result += QStringView(text).mid(last);
  return result;
}

const QRegularExpression& languageCodePattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$)"));
  return pattern;
}

}  // namespace

struct LocalizationLayer::Document {
  // Every text a key can name, as UTF-8 in one block: a top-level string member under its own
  // name, a string inside nested objects under its member names joined by full stops. The table is
  // sorted by key, so a lookup is one binary search and a loaded catalogue costs little more than
  // its texts (a parsed JSON tree costs several times that).
  struct Entry {
    quint32 keyAt;
    quint32 keySize;
    quint32 textAt;
    quint32 textSize;
  };
  std::string block;
  std::vector<Entry> entries;
  bool usable = false;
  std::unique_ptr<icu::PluralRules> pluralRules;
  bool pluralRulesTried = false;

  static std::shared_ptr<Document> parse(const QByteArray& json) {
    auto root = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return nullptr;
    auto document = std::make_shared<Document>();
    struct Found {
      std::string key;
      const std::string* text;
      bool topLevel;
    };
    std::vector<Found> found;
    std::string path;
    // A nested member is reached by splitting a key at its full stops, so a nested name that holds
    // one is never reached; a top-level string member is found by its whole name.
    const auto collect = [&](const auto& self, const nlohmann::json& object, bool topLevel) -> void {
      for (const auto& [name, value] : object.items()) {
        if (value.is_string()) {
          if (!topLevel && name.find('.') != std::string::npos) continue;
          found.push_back({path + name, &value.get_ref<const std::string&>(), topLevel});
        } else if (value.is_object() && name.find('.') == std::string::npos) {
          const std::size_t mark = path.size();
          path += name;
          path += '.';
          self(self, value, false);
          path.resize(mark);
        }
      }
    };
    collect(collect, root, true);
    // A top-level member named like a nested path wins over the nested text.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.key != b.key ? a.key < b.key : a.topLevel && !b.topLevel;
    });
    std::size_t bytes = 0;
    for (const Found& item : found) bytes += item.key.size() + item.text->size();
    document->block.reserve(bytes);
    document->entries.reserve(found.size());
    for (std::size_t index = 0; index < found.size(); ++index) {
      const Found& item = found[index];
      if (index > 0 && found[index - 1].key == item.key) continue;
      Entry entry{};
      entry.keyAt = static_cast<quint32>(document->block.size());
      entry.keySize = static_cast<quint32>(item.key.size());
      document->block += item.key;
      entry.textAt = static_cast<quint32>(document->block.size());
      entry.textSize = static_cast<quint32>(item.text->size());
      document->block += *item.text;
      document->entries.push_back(entry);
    }
    document->entries.shrink_to_fit();
    document->usable = true;
    return document;
  }

  std::string_view keyOf(const Entry& entry) const { return std::string_view(block).substr(entry.keyAt, entry.keySize); }

  std::optional<QString> find(const QString& key) const {
    const QByteArray utf8 = key.toUtf8();
    const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const auto it = std::lower_bound(entries.begin(), entries.end(), wanted,
                                     [this](const Entry& entry, std::string_view k) { return keyOf(entry) < k; });
    if (it == entries.end() || keyOf(*it) != wanted) return std::nullopt;
    return QString::fromUtf8(block.data() + it->textAt, static_cast<qsizetype>(it->textSize));
  }
};

LocalizationLayer::LocalizationLayer() = default;
LocalizationLayer::~LocalizationLayer() = default;

LocalizationLayer& LocalizationLayer::instance() {
  static LocalizationLayer layer;
  return layer;
}

bool LocalizationLayer::loadLanguage(const QString& languageCode) {
  // The code ends up in a resource path; accept language tags only.
  if (!languageCodePattern().match(languageCode).hasMatch()) return false;
  if (languageCode == QLatin1String("en")) {
    // English is kept once parsed (it backs every other language), so switching back costs no parse.
    QMutexLocker lock(&mutex_);
    if (english_) {
      if (!english_->usable) return false;
      install(languageCode, english_);
      return true;
    }
    // Not parsed before its first text is asked for: a start in English shows its first frame
    // without reading the whole document.
    if (!QFile::exists(QStringLiteral(":/assets/translations/en.json"))) return false;
    install(languageCode, nullptr);
    return true;
  }
  QFile file(QStringLiteral(":/assets/translations/%1.json").arg(languageCode));
  if (!file.open(QIODevice::ReadOnly)) return false;
  return loadFromJson(languageCode, file.readAll());
}

bool LocalizationLayer::loadFromJson(const QString& languageCode, const QByteArray& json) {
  std::shared_ptr<Document> document = Document::parse(json);
  if (!document) return false;
  QMutexLocker lock(&mutex_);
  install(languageCode, std::move(document));
  return true;
}

void LocalizationLayer::install(const QString& languageCode, std::shared_ptr<Document> document) {
  languageCode_ = languageCode;
  document_ = std::move(document);
}

const std::shared_ptr<LocalizationLayer::Document>& LocalizationLayer::englishLocked() {
  if (!english_) {
    QFile file(QStringLiteral(":/assets/translations/en.json"));
    if (file.open(QIODevice::ReadOnly)) english_ = Document::parse(file.readAll());
    // Without a usable resource every key shows as itself; an empty document avoids retrying
    // the load on every lookup.
    if (!english_) english_ = std::make_shared<Document>();
  }
  return english_;
}

bool LocalizationLayer::isLoaded() const {
  QMutexLocker lock(&mutex_);
  return document_ != nullptr || !languageCode_.isEmpty();
}

QString LocalizationLayer::languageCode() {
  QMutexLocker lock(&mutex_);
  if (languageCode_.isEmpty()) ensureLoadedLocked();
  return languageCode_;
}

void LocalizationLayer::ensureLoadedLocked() {
  // Only English is ever chosen without its document (see loadLanguage).
  if (!document_) install(QStringLiteral("en"), englishLocked());
}

namespace {

std::optional<QString> findIn(const auto& document, const QString& key) { return document.find(key); }

}  // namespace

std::optional<QString> LocalizationLayer::lookupLocked(const QString& key) {
  ensureLoadedLocked();
  if (auto found = findIn(*document_, key)) return found;
  // An English document has nothing further to fall back on, whether shipped or given.
  if (languageCode_ == QLatin1String("en")) return std::nullopt;
  return findIn(*englishLocked(), key);
}

QString LocalizationLayer::expandLinksLocked(const QString& text, int depth) {
  int budget = kMaxLinkExpansions;
  return expandLinks(text, depth, budget, [this](const QString& key) { return lookupLocked(key); });
}

QString LocalizationLayer::translate(const QString& key, const NamedArgs& named,
                                     const QStringList& positional) {
  QMutexLocker lock(&mutex_);
  const auto found = lookupLocked(key);
  if (!found) return key;
  return fillArguments(expandLinksLocked(*found, 0), named, positional);
}

LocalizationLayer::Document& LocalizationLayer::pluralDocumentLocked(const QString& prefix) {
  ensureLoadedLocked();
  // A plural is read whole from one document: a language's own forms are never mixed with
  // English ones, whose categories differ.
  if (languageCode_ == QLatin1String("en") || findIn(*document_, prefix + kOther)) return *document_;
  return *englishLocked();
}

QString LocalizationLayer::plural(const QString& key, qint64 count, const NamedArgs& named) {
  QMutexLocker lock(&mutex_);
  const QString prefix = key + QLatin1Char('.');
  Document& document = pluralDocumentLocked(prefix);
  QString category = fixedCountCategory(count);
  // The fixed 0/1/2 rule cannot express the "few" and "many" forms some languages need; a
  // document that provides them gets the language's own category instead. A "zero" member
  // still wins for 0.
  if (findIn(document, prefix + QLatin1String("few")) || findIn(document, prefix + QLatin1String("many"))) {
    if (count != 0 || !findIn(document, prefix + QLatin1String("zero"))) category = pluralCategoryLocked(count);
  }
  std::optional<QString> found;
  if (category != kOther) found = findIn(document, prefix + category);
  if (!found) found = findIn(document, prefix + kOther);
  // Plural texts are filled as written: links stay unexpanded.
  if (!found) return prefix + kOther;
  // The count goes into the first "{}" only.
  return fillArguments(*found, named, {QString::number(count)});
}

QString LocalizationLayer::cldrPlural(const QString& baseKey, qint64 count, const NamedArgs& named) {
  QMutexLocker lock(&mutex_);
  const QString prefix = baseKey + QLatin1Char('.');
  Document& document = pluralDocumentLocked(prefix);
  std::optional<QString> found = findIn(document, prefix + pluralCategoryLocked(count));
  if (!found) found = findIn(document, prefix + kOther);
  if (!found) return prefix + kOther;
  return fillArguments(expandLinksLocked(*found, 0), named, {});
}

bool LocalizationLayer::exists(const QString& key) {
  QMutexLocker lock(&mutex_);
  return lookupLocked(key).has_value();
}

QString LocalizationLayer::pluralCategory(qint64 count) {
  QMutexLocker lock(&mutex_);
  return pluralCategoryLocked(count);
}

QString LocalizationLayer::pluralCategoryLocked(qint64 count) {
  ensureLoadedLocked();
  if (!document_->pluralRulesTried) {
    document_->pluralRulesTried = true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(languageCode_.toStdString().c_str());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_SUCCESS(status)) document_->pluralRules = std::move(rules);
  }
  if (!document_->pluralRules) return kOther;
  const icu::UnicodeString keyword =
      count >= std::numeric_limits<int32_t>::min() && count <= std::numeric_limits<int32_t>::max()
          ? document_->pluralRules->select(static_cast<int32_t>(count))
          : document_->pluralRules->select(static_cast<double>(count));
  return QString(reinterpret_cast<const QChar*>(keyword.getBuffer()), keyword.length());
}

QString translate(const QString& key, const NamedArgs& named, const QStringList& positional) {
  return LocalizationLayer::instance().translate(key, named, positional);
}

QString plural(const QString& key, qint64 count, const NamedArgs& named) {
  return LocalizationLayer::instance().plural(key, count, named);
}

bool exists(const QString& key) { return LocalizationLayer::instance().exists(key); }

QString activeLocaleTag() { return LocalizationLayer::instance().languageCode(); }

QString cldrPlural(const QString& baseKey, qint64 count, const NamedArgs& named) {
  return LocalizationLayer::instance().cldrPlural(baseKey, count, named);
}

}  // namespace app::l10n
