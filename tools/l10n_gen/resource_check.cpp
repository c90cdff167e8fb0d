/*
 * Compares each language's text resources with English and appends the faults it finds to the
 * caller's list. English is first flattened into dotted keys (a.b.c), split into texts, plurals
 * and groups; the list of texts excused from translation is then checked against those keys. Next,
 * one LanguageCheck per language walks that language's tree, looks up each dotted key in the
 * English tables and notes what it met. Missing keys and links without a target are judged after
 * the walk. English passes through the same check against itself, without the comparison of
 * placeholders and wording.
 */
#include "resource_check.h"

#include "text_scan.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace l10n_tool {

namespace {

namespace fs = std::filesystem;
using Json = ResourceJson;

// One text of English: a string, or a plural object of category -> string.
struct EnglishLeaf {
  // Tells which fields hold data: text for a string; members, countName and countFillsBraces for a
  // plural.
  bool plural = false;
  std::string text;
  std::map<std::string, std::string> members;
  // Stays empty when the spec of a locale plural names no count; its members are then never asked
  // to show one.
  std::string countName;  // plurals: the placeholder that carries the count
  bool countFillsBraces = false;  // count plurals also put the count into the first "{}"
};

// English by dotted key. `order` repeats the leaf keys in file order, so that missing keys are
// reported in the order of English and not sorted.
struct EnglishTexts {
  std::map<std::string, EnglishLeaf> leaves;
  std::vector<std::string> order;
  std::set<std::string> groups;  // keys of objects that hold further keys
};

// The plural categories of a language, and those its rules pick for more than one whole number
// (such a member must show the count: Russian "one" is also 21).
struct LanguagePlurals {
  std::set<std::string> categories;
  std::set<std::string> sharedByNumbers;
};

LanguagePlurals checkPluralsOf(const std::string& language) {
  LanguagePlurals plurals;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(language.c_str()), status));
  if (U_FAILURE(status) || !rules) {
    // Without rules from ICU only "other" is required, and sharedByNumbers stays empty, so no
    // member has to show the count.
    plurals.categories = {"other"};
    return plurals;
  }
  // The keywords include categories that the whole numbers tried below do not reach, such as Czech
  // "many" for fractions.
  const std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
  if (U_SUCCESS(status) && keywords) {
    while (const char* keyword = keywords->next(nullptr, status)) {
      if (U_FAILURE(status)) break;
      plurals.categories.insert(keyword);
    }
  }
  std::map<std::string, int> picked;
  for (int32_t n = 0; n <= 1000; ++n) {
    std::string category;
    rules->select(n).toUTF8String(category);
    // The second pick proves that a category serves more than one number. English "one" is picked
    // for 1 alone and stays out; Russian "one" gets its second pick at 21.
    if (++picked[category] == 2) plurals.sharedByNumbers.insert(category);
  }
  return plurals;
}

// Needs "other" and nothing but category names with string values: "one" and "other" make a
// plural, but a further member "title" turns the object into a group.
bool checkIsPluralObject(const Json& value) {
  if (!value.is_object() || !value.contains("other")) return false;
  for (const auto& item : value.items())
    if (!pluralCategories().count(item.key()) || !item.value().is_string()) return false;
  return true;
}

// Recurses with the object's dotted key as prefix. `specs` is keyed by the same full keys and must
// be an object, as value() throws on other types; a key absent from it gets an empty spec and so
// the defaults.
void checkCollectEnglish(const Json& object, const std::string& prefix, const Json& specs, EnglishTexts& out) {
  for (const auto& item : object.items()) {
    const std::string key = prefix.empty() ? item.key() : prefix + "." + item.key();
    const Json& value = item.value();
    const Json spec = specs.value(key, Json::object());
    if (value.is_string()) {
      EnglishLeaf leaf;
      leaf.text = value.get<std::string>();
      out.leaves.emplace(key, leaf);
      out.order.push_back(key);
    } else if (checkIsPluralObject(value) && spec.value("kind", "") != "family") {
      // A family whose members are named like plural categories does not get here: it falls to the
      // group branch, and its members become texts of their own, such as key.one and key.other.
      EnglishLeaf leaf;
      leaf.plural = true;
      for (const auto& member : value.items()) leaf.members[member.key()] = member.value().get<std::string>();
      const bool locale = spec.value("kind", "") == "localePlural";
      leaf.countName = spec.value("count", locale ? "" : "count");
      leaf.countFillsBraces = !locale;
      out.leaves.emplace(key, leaf);
      out.order.push_back(key);
    } else if (value.is_object()) {
      out.groups.insert(key);
      checkCollectEnglish(value, key, specs, out);
    }
    // Anything else is reported by the English pass of checkOne.
  }
}

std::string checkNamedList(const Placeholders& found) {
  if (found.named.empty()) return "none";
  // The set sorts the names, so the two lists of one message are easy to compare: b, a gives "{a},
  // {b}".
  std::set<std::string> sorted(found.named.begin(), found.named.end());
  std::string out;
  for (const std::string& name : sorted) out += (out.empty() ? "{" : ", {") + name + "}";
  return out;
}

// Letters outside placeholders and links: a text without any may equal English's.
bool checkHasWords(const std::string& text) {
  // Collects the text without its {...} spans; a "{" that is never closed is kept as text. "{done}
  // / {total}" leaves " / ", which has no letters.
  std::string rest;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    rest += text[i];
  }
  // Of "@:common.ok" the key is erased and "@:" remains, which has no letters either.
  for (const std::string& key : linkedKeys(rest)) {
    const size_t at = rest.find(key);
    if (at != std::string::npos) rest.erase(at, key.size());
  }
  for (const char c : rest) {
    // char may be signed, so the comparison with 0x80 needs the unsigned value. Bytes from 0x80 up
    // belong to non-ASCII UTF-8 characters and all count as letters, even those of a sign such as
    // "€".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80) return true;
  }
  return false;
}

// One object serves one run(), as seen_, strings_ and links_ gather over the walk. The English
// tables, the allowed keys and the problem list are held by reference and must outlive it.
class LanguageCheck {
 public:
  LanguageCheck(std::string language, const EnglishTexts& english, const std::set<std::string>& sameAllowed,
                std::vector<std::string>& problems)
      : language_(std::move(language)),
        file_(language_ + ".json"),
        english_(english),
        sameAllowed_(sameAllowed),
        plurals_(checkPluralsOf(language_)),
        problems_(problems) {}

  void run(const Json& root) {
    // Has to come first: a link may point to a key further down the file, and seen_ is complete
    // only at the end.
    walk(root, "");
    for (const std::string& key : english_.order)
      if (!seen_.count(key)) report(key, "missing (English has it)");
    for (const auto& [key, links] : links_)
      for (const std::string& target : links)
        if (!strings_.count(target)) report(key, "links to \"" + target + "\", which has no text");
  }

 private:
  bool isEnglish() const { return language_ == "en"; }

  void report(const std::string& key, const std::string& what) { problems_.push_back(file_ + ": " + key + ": " + what); }

  // Descends only into objects that are groups in English, so an extra object is reported once,
  // without its contents.
  void walk(const Json& object, const std::string& prefix) {
    for (const auto& item : object.items()) {
      const std::string key = prefix.empty() ? item.key() : prefix + "." + item.key();
      const Json& value = item.value();
      const auto leaf = english_.leaves.find(key);
      if (leaf != english_.leaves.end()) {
        // Marked before the value's type is checked, so a key with the wrong kind of value is not
        // reported as missing too.
        seen_.insert(key);
        if (leaf->second.plural)
          checkPlural(key, value, leaf->second);
        else
          checkString(key, value, leaf->second);
      } else if (english_.groups.count(key)) {
        // When a text stands here instead, the keys of the group are also reported as missing by
        // run().
        if (value.is_object())
          walk(value, key);
        else
          report(key, "is a text where English has a group of keys");
      } else if (!value.is_string() && !value.is_object()) {
        report(key, "is neither a text nor an object");
      } else {
        report(key, "extra key, not in English");
      }
    }
  }

  void checkString(const std::string& key, const Json& value, const EnglishLeaf& english) {
    if (!value.is_string()) {
      report(key, "must be a text, as in English");
      return;
    }
    const std::string text = value.get<std::string>();
    // Both strings_ and links_ are filled before the return for English, so English's own links
    // are checked too. Plural keys never enter strings_, so a link to one is reported.
    strings_.insert(key);
    const auto linked = linkedKeys(text);
    if (!linked.empty()) links_[key] = linked;
    if (isEnglish()) return;
    // Names are compared as sets, so a translation may reorder or repeat them; "{}" has no name,
    // so the number of them must match.
    Placeholders mine;
    Placeholders theirs;
    scanPlaceholders(text, mine);
    scanPlaceholders(english.text, theirs);
    if (std::set<std::string>(mine.named.begin(), mine.named.end()) !=
        std::set<std::string>(theirs.named.begin(), theirs.named.end()))
      report(key, "placeholders " + checkNamedList(mine) + " where English has " + checkNamedList(theirs));
    if (mine.positional != theirs.positional)
      report(key, std::to_string(mine.positional) + " \"{}\" where English has " + std::to_string(theirs.positional));
    checkSame(key, text, english.text);
  }

  // For a plural member the key includes the category, as in items.one, and sameAllowed_ is asked
  // for exactly that name.
  void checkSame(const std::string& key, const std::string& text, const std::string& englishText) {
    if (text == englishText && checkHasWords(text) && !sameAllowed_.count(key))
      report(key, "same text as English; translate it or list it in same_as_english.json with a reason");
  }

  void checkPlural(const std::string& key, const Json& value, const EnglishLeaf& english) {
    if (!value.is_object()) {
      report(key, "must be a plural object, as in English");
      return;
    }
    // Names are pooled over all of English's members, because a language may have categories
    // English lacks: a Russian "few" has no English text of its own to be held against.
    Placeholders englishAll;
    for (const auto& [category, text] : english.members) scanPlaceholders(text, englishAll);
    Placeholders all;
    std::set<std::string> present;
    for (const auto& member : value.items()) {
      const std::string& category = member.key();
      if (!member.value().is_string()) {
        // The category is not entered in `present`, so one that the language needs is reported as
        // lacking as well.
        report(key + "." + category, "must be a text");
        continue;
      }
      const std::string text = member.value().get<std::string>();
      present.insert(category);
      if (!pluralCategories().count(category)) {
        report(key, "member \"" + category + "\" is not a plural category");
        continue;
      }
      // "zero" is accepted even where the rules never pick it, as in English; after the loop it is
      // demanded wherever English has it.
      if (!plurals_.categories.count(category) && category != "zero")
        report(key, "holds \"" + category + "\", which this language's plural rules never pick");
      Placeholders one;
      scanPlaceholders(text, one);
      for (const std::string& name : one.named) {
        all.addNamed(name);
        // The count may appear even if no English member writes it; any other name must occur in
        // at least one of them.
        if (!englishAll.has(name) && name != english.countName)
          report(key + "." + category, "placeholder {" + name + "} is not one of English's");
      }
      all.positional = std::max(all.positional, one.positional);
      const bool showsCount = (!english.countName.empty() && one.has(english.countName)) ||
                              (english.countFillsBraces && one.positional > 0);
      // Russian "one" also serves 21, so a text that spells out "one file" would be wrong there,
      // while English "one" may do so. Latvian "zero" also serves 10 and must show the count too.
      if (plurals_.sharedByNumbers.count(category) && !showsCount && !english.countName.empty())
        report(key + "." + category, "must show the count: this language also uses it for other numbers");
      if (!isEnglish()) {
        const auto same = english.members.find(category);
        if (same != english.members.end()) checkSame(key + "." + category, text, same->second);
      }
    }
    if (!present.count("other")) report(key, "lacks the \"other\" member");
    for (const std::string& category : plurals_.categories)
      if (!present.count(category)) report(key, "lacks the \"" + category + "\" member this language needs");
    if (english.members.count("zero") && !present.count("zero"))
      report(key, "lacks the \"zero\" member English has");
    if (isEnglish()) return;
    // One member with the name is enough: "one" may drop {name} if "other" keeps it. The count is
    // left out because the loop above judges it member by member.
    for (const std::string& name : englishAll.named)
      if (name != english.countName && !all.has(name))
        report(key, "no member has the placeholder {" + name + "} English has");
    if (all.positional > englishAll.positional)
      report(key, std::to_string(all.positional) + " \"{}\" where English has " +
                      std::to_string(englishAll.positional));
  }

  // Must stay declared before file_ and plurals_, which are initialised from it: members
  // initialise in declaration order, and the constructor's parameter has been moved from by then.
  std::string language_;
  std::string file_;
  const EnglishTexts& english_;
  const std::set<std::string>& sameAllowed_;
  LanguagePlurals plurals_;
  std::vector<std::string>& problems_;
  std::set<std::string> seen_;
  std::set<std::string> strings_;
  std::map<std::string, std::vector<std::string>> links_;
};

// Keys per language (and "*" for all) whose text may equal English's.
std::map<std::string, std::set<std::string>> checkReadSameList(const fs::path& path, const EnglishTexts& english,
                                                               const std::vector<std::string>& languages,
                                                               std::vector<std::string>& problems) {
  std::map<std::string, std::set<std::string>> allowed;
  std::error_code ignored;
  // The list is optional: without the file nothing is excused and nothing is reported. A list that
  // readResource refuses excuses nothing either, but its faults are recorded.
  if (!fs::exists(path, ignored)) return allowed;
  const std::optional<Json> list = readResource(path, problems);
  if (!list) return allowed;
  const std::string file = path.filename().string();
  for (const auto& group : list->items()) {
    const std::string& language = group.key();
    if (language != "*" && std::find(languages.begin(), languages.end(), language) == languages.end()) {
      problems.push_back(file + ": " + language + ": not a language of the build");
      continue;
    }
    if (!group.value().is_object()) {
      problems.push_back(file + ": " + language + ": must map keys to reasons");
      continue;
    }
    for (const auto& entry : group.value().items()) {
      const std::string& key = entry.key();
      std::string base = key;
      const size_t dot = key.rfind('.');
      // Splits at the last dot: with files.count in English, files.count.one is looked up as
      // files.count. The entry is still stored under its full name, the form that checkSame asks
      // for.
      if (!english.leaves.count(key) && dot != std::string::npos && english.leaves.count(key.substr(0, dot)))
        base = key.substr(0, dot);  // one member of a plural
      if (!english.leaves.count(base))
        problems.push_back(file + ": " + language + ": " + key + ": not a key of en.json");
      else if (!entry.value().is_string() || entry.value().get<std::string>().empty())
        problems.push_back(file + ": " + language + ": " + key + ": give the reason why it stays English");
      else
        allowed[language].insert(key);
    }
  }
  return allowed;
}

std::string checkReadFile(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // Set before reading, so it tells only whether the file opened. An empty file gives true and an
  // empty text, which readResource then reports as invalid JSON.
  ok = static_cast<bool>(in);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

std::optional<ResourceJson> readResource(const fs::path& path, std::vector<std::string>& problems) {
  const std::string file = path.filename().string();
  bool ok = false;
  const std::string content = checkReadFile(path, ok);
  if (!ok) {
    problems.push_back(file + ": cannot be read");
    return std::nullopt;
  }
  // nlohmann keeps the last of repeated members without a word; the callback sees every member
  // name first and remembers which names each open object has.
  struct Level {
    std::set<std::string> names;
    std::string path;
  };
  std::vector<Level> levels;
  std::string lastKey;
  // The list may already hold faults of other files; only growth beyond this size counts against
  // this one.
  size_t before = problems.size();
  const Json::parser_callback_t watch = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (event == Event::object_start) {
      std::string at = levels.empty() ? "" : levels.back().path;
      // The outermost object has an empty path, an object under "a" gets "a", and one under "b"
      // inside that gets "a.b".
      if (!levels.empty()) at = at.empty() ? lastKey : at + "." + lastKey;
      levels.push_back({{}, at});
    } else if (event == Event::object_end) {
      if (!levels.empty()) levels.pop_back();
    } else if (event == Event::key && !levels.empty()) {
      lastKey = parsed.get<std::string>();
      // insert() fails on a name the open object already has: a second "b" inside "a" is reported
      // as a.b. The same name in another object is fine, as each level has its own set.
      if (!levels.back().names.insert(lastKey).second) {
        const std::string& at = levels.back().path;
        problems.push_back(file + ": " + (at.empty() ? lastKey : at + "." + lastKey) + ": repeated member");
      }
    }
    // Returning false would make the parser discard the value.
    return true;
  };
  Json root;
  try {
    root = Json::parse(content, watch);
  } catch (const nlohmann::json::parse_error& error) {
    problems.push_back(file + ": not valid JSON: " + error.what());
    return std::nullopt;
  }
  if (!root.is_object()) {
    problems.push_back(file + ": not a JSON object");
    return std::nullopt;
  }
  // Tested after the parse, so all repeated members are listed before the file is refused.
  if (problems.size() != before) return std::nullopt;
  return root;
}

void checkLanguages(const fs::path& folder, const std::vector<std::string>& languages, const ResourceJson& english,
                    const ResourceJson& description, std::vector<std::string>& problems) {
  EnglishTexts texts;
  checkCollectEnglish(english, "", description.value("keys", Json::object()), texts);
  const auto allowed = checkReadSameList(folder / "same_as_english.json", texts, languages, problems);
  const auto everywhere = allowed.find("*");
  for (const std::string& language : languages) {
    // Built anew for each language: with app.name under "*" and menu.ok under "de", German is
    // excused both and French only app.name. It must live until run() returns, since the check
    // keeps a reference to it.
    std::set<std::string> same = everywhere == allowed.end() ? std::set<std::string>() : everywhere->second;
    const auto own = allowed.find(language);
    if (own != allowed.end()) same.insert(own->second.begin(), own->second.end());
    if (language == "en") {
      // The caller passes English already parsed, so its file is not read here.
      LanguageCheck(language, texts, same, problems).run(english);
      continue;
    }
    const std::optional<Json> root = readResource(folder / (language + ".json"), problems);
    // A refused file has its problems recorded by readResource, and the loop goes on with the next
    // language.
    if (root) LanguageCheck(language, texts, same, problems).run(*root);
  }
}

}  // namespace l10n_tool
