// l10n_gen: checks the text resources and writes the AppLocalizations text accessors.
//
// Reads the English text resource (every key, its placeholders and its plural members) and the
// accessor description (what the catalogues fix and the resource cannot say: argument names,
// integer types and order, plural kinds, accessor names that differ from the naming rule, English
// fallbacks, keys without an accessor, and the members written by hand in AppLocalizationsBase).
// English must agree with the description; every other language must agree with English (see
// resource_check.h). Any disagreement stops the build with one line per fault. Then it writes
// <out>/l10n/app_localizations.h and <out>/l10n/app_localizations.cpp, touching them only when
// their content changes; without --out it only checks.
//
//   l10n_gen --translations <folder> [--languages en,vi,...] [--out <dir>]
//
// The folder holds en.json, accessors.json, the other languages' <code>.json and
// same_as_english.json. Description format (every member optional):
//   { "handwritten": ["appName", ...],
//     "keys": { "<key>": { "name": "accessorName", "skip": true,
//                          "kind": "plural" | "localePlural" | "trOr" | "family",
//                          "params": ["succeeded:int", "failed:int", "version"],
//                          "positional": ["tools", "count:int"],
//                          "count": "n", "fallback": "English text" } } }
// Every named placeholder of an English text is declared in "params" (bar {appName}, which means
// the brand unless it is declared), every "{}" in "positional", every plural object by its kind
// ("plural" for a count plural, "family" for an object of ordinary keys that happen to be named
// like plural members), and a fallback equals its English text.

#include "resource_check.h"
#include "text_scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const std::set<std::string> kCppKeywords = {
    "alignas", "alignof",   "and",    "asm",     "auto",      "bool",     "break",   "case",
    "catch",   "char",      "class",  "const",   "constexpr", "continue", "default", "delete",
    "do",      "double",    "else",   "enum",    "explicit",  "export",   "extern",  "false",
    "float",   "for",       "friend", "goto",    "if",        "inline",   "int",     "long",
    "mutable", "namespace", "new",    "not",     "operator",  "or",       "private", "protected",
    "public",  "register",  "return", "short",   "signed",    "sizeof",   "static",  "struct",
    "switch",  "template",  "this",   "throw",   "true",      "try",      "typedef", "typename",
    "union",   "unsigned",  "using",  "virtual", "void",      "volatile", "while",   "xor"};

// The accessors call these unqualified; an accessor of the same name would hide them.
const std::set<std::string> kReservedNames = {"translate", "plural", "exists", "cldrPlural", "NamedArgs"};

// One entry of the resource: a string, or a plural object of category -> string.
struct Entry {
  std::string key;
  bool plural = false;
  std::vector<std::string> texts;
};

enum class Kind { text, countPlural, localePlural, trOr };

struct Param {
  std::string name;  // placeholder name (the C++ parameter name may differ, see cppName)
  bool integer = false;
  bool positional = false;
};

struct Accessor {
  std::string key;
  std::string name;
  Kind kind = Kind::text;
  bool brand = false;
  std::vector<Param> params;
  std::string countParam;  // plurals: the integer parameter that picks the member
  std::string fallback;    // trOr
};

using l10n_tool::isIdentifier;
using l10n_tool::linkedKeys;
using l10n_tool::Placeholders;

// "incidents.advice.update_app" -> "incidentsAdviceUpdateApp".
std::string accessorNameFor(const std::string& key) {
  std::string name;
  bool upper = false;
  for (char c : key) {
    if (c == '.' || c == '_') {
      upper = true;
      continue;
    }
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return name;
}

bool isPluralObject(const Json& value) {
  if (!value.is_object() || !value.contains("other")) return false;
  return std::all_of(value.items().begin(), value.items().end(), [](const auto& item) {
    return l10n_tool::pluralCategories().count(item.key()) && item.value().is_string();
  });
}

void collectEntries(const Json& object, const std::string& prefix, const Json& specs,
                    std::vector<Entry>& out) {
  for (const auto& item : object.items()) {
    const std::string key = prefix.empty() ? item.key() : prefix + "." + item.key();
    const Json& value = item.value();
    if (value.is_string()) {
      out.push_back({key, false, {value.get<std::string>()}});
    } else if (isPluralObject(value) && specs.value(key, Json::object()).value("kind", "") != "family") {
      Entry entry{key, true, {}};
      for (const auto& member : value.items()) entry.texts.push_back(member.value().get<std::string>());
      out.push_back(entry);
    } else if (value.is_object()) {
      collectEntries(value, key, specs, out);
    } else {
      throw GenError("text \"" + key + "\" is neither a string nor an object");
    }
  }
}

class Generator {
 public:
  Generator(const Json& texts, const Json& description) : description_(description) {
    collectEntries(texts, "", description.value("keys", Json::object()), entries_);
    for (const Entry& entry : entries_)
      if (!entry.plural) strings_[entry.key] = entry.texts.front();
    if (description.contains("handwritten"))
      for (const auto& name : description["handwritten"]) handwritten_.push_back(name.get<std::string>());
  }

  std::vector<Accessor> build() {
    const Json keys = description_.value("keys", Json::object());
    std::set<std::string> known;
    for (const Entry& entry : entries_) known.insert(entry.key);
    for (const auto& item : keys.items())
      if (!known.count(item.key()) && item.value().value("kind", "") != "family")
        throw GenError("accessors.json describes \"" + item.key() + "\", which has no English text");

    std::vector<Accessor> accessors;
    std::map<std::string, std::string> keyOfName;
    for (const Entry& entry : entries_) {
      const Json spec = keys.value(entry.key, Json::object());
      if (spec.value("skip", false)) continue;
      Accessor accessor = describe(entry, spec);
      if (std::find(handwritten_.begin(), handwritten_.end(), accessor.name) != handwritten_.end())
        continue;  // served by the hand-written member of the same name
      if (kReservedNames.count(accessor.name))
        throw GenError("\"" + entry.key + "\" needs an accessor \"name\": " + accessor.name +
                       " would hide the lookup function of that name");
      if (!isIdentifier(accessor.name))
        throw GenError("\"" + entry.key + "\" needs an accessor \"name\": \"" + accessor.name +
                       "\" is not an identifier");
      const auto [it, inserted] = keyOfName.emplace(accessor.name, entry.key);
      if (!inserted)
        throw GenError("accessor " + accessor.name + " would serve both \"" + it->second + "\" and \"" +
                       entry.key + "\"");
      accessors.push_back(accessor);
    }
    return accessors;
  }

  const std::vector<std::string>& handwritten() const { return handwritten_; }

 private:
  void scan(const std::string& text, Placeholders& found, std::set<std::string>& visited) const {
    l10n_tool::scanPlaceholders(text, found);
    // A linked text is inlined before the arguments are filled, so its placeholders count too.
    for (const std::string& linked : linkedKeys(text)) {
      const auto it = strings_.find(linked);
      if (it != strings_.end() && visited.insert(linked).second) scan(it->second, found, visited);
    }
  }

  static Param parseParam(const std::string& spec, bool positional) {
    Param param;
    param.positional = positional;
    const size_t colon = spec.find(':');
    param.name = spec.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string type = spec.substr(colon + 1);
      if (type == "int")
        param.integer = true;
      else if (type != "text")
        throw GenError("parameter \"" + spec + "\": the type is \"int\" or \"text\"");
    }
    if (!isIdentifier(param.name)) throw GenError("parameter \"" + spec + "\" is not an identifier");
    return param;
  }

  Accessor describe(const Entry& entry, const Json& spec) const {
    Accessor accessor;
    accessor.key = entry.key;
    accessor.name = spec.value("name", accessorNameFor(entry.key));
    const std::string kind = spec.value("kind", "");
    if (kind == "trOr") {
      accessor.kind = Kind::trOr;
      accessor.fallback = spec.value("fallback", "");
      if (accessor.fallback.empty() || entry.plural)
        throw GenError("\"" + entry.key + "\": a fallback accessor needs a \"fallback\" text and a string");
      if (accessor.fallback != entry.texts.front())
        throw GenError("\"" + entry.key + "\": the fallback of accessors.json differs from the English text");
      return accessor;
    }
    if (kind == "localePlural")
      accessor.kind = Kind::localePlural;
    else if (kind == "plural")
      accessor.kind = Kind::countPlural;
    else if (!kind.empty())
      throw GenError("\"" + entry.key + "\": unknown kind \"" + kind + "\"");
    if (accessor.kind != Kind::text && !entry.plural)
      throw GenError("\"" + entry.key + "\": declared a plural, but the English text has no plural members");
    if (accessor.kind == Kind::text && entry.plural)
      throw GenError("\"" + entry.key + "\": a plural object that accessors.json does not declare (kind \"plural\", "
                     "\"localePlural\" or \"family\")");

    Placeholders found;
    for (const std::string& text : entry.texts) {
      std::set<std::string> visited{entry.key};
      Placeholders one;
      scan(text, one, visited);
      for (const std::string& name : one.named) found.addNamed(name);
      found.positional = std::max(found.positional, one.positional);
    }

    std::vector<Param> params;
    for (const auto& p : spec.value("params", Json::array()))
      params.push_back(parseParam(p.get<std::string>(), false));
    auto declared = [&params](const std::string& name) {
      return std::any_of(params.begin(), params.end(), [&](const Param& p) { return p.name == name; });
    };
    // A declared parameter need not appear in the English text: another language may use it.

    if (accessor.kind != Kind::text) {
      // The count is an integer parameter; it also fills {count} (or the named placeholder
      // given as "count") and, for count plurals, the first "{}".
      accessor.countParam = spec.value("count", accessor.kind == Kind::countPlural ? "count" : "");
      if (accessor.countParam.empty())
        throw GenError("\"" + entry.key + "\": a locale plural names its \"count\" placeholder");
      if (!declared(accessor.countParam))
        params.insert(params.begin(), Param{accessor.countParam, true, false});
      for (Param& param : params)
        if (param.name == accessor.countParam && !param.integer)
          throw GenError("\"" + entry.key + "\": the count " + param.name + " is an integer");
      if (accessor.kind == Kind::countPlural) found.positional = std::max(0, found.positional - 1);
    }

    for (const std::string& name : found.named) {
      if (name == "appName" && !declared(name)) {
        accessor.brand = true;
        continue;
      }
      if (!declared(name))
        throw GenError("\"" + entry.key + "\": the English text has {" + name +
                       "}, which accessors.json does not declare");
    }

    const Json positional = spec.value("positional", Json::array());
    if (static_cast<int>(positional.size()) != found.positional)
      throw GenError("\"" + entry.key + "\": " + std::to_string(found.positional) + " \"{}\" but " +
                     std::to_string(positional.size()) + " positional parameters");
    for (int i = 0; i < found.positional; ++i) params.push_back(parseParam(positional[i].get<std::string>(), true));
    accessor.params = params;
    return accessor;
  }

  const Json& description_;
  std::vector<Entry> entries_;
  std::map<std::string, std::string> strings_;
  std::vector<std::string> handwritten_;
};

std::string cppName(const Param& param) {
  return kCppKeywords.count(param.name) ? param.name + "_" : param.name;
}

// A C++ string literal for UTF-8 text, with everything outside printable ASCII escaped.
std::string literal(const std::string& text) {
  std::string out = "u\"";
  // Non-ASCII is written as UTF-16 escapes so the generated file is plain ASCII.
  size_t i = 0;
  auto emit16 = [&out](unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned cp = 0;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      cp = c & 0x07;
      extra = 3;
    }
    if (i + extra >= text.size() && extra > 0) throw GenError("ill-formed UTF-8 in a fallback text");
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      emit16(0xD800 + (cp >> 10));
      emit16(0xDC00 + (cp & 0x3FF));
    } else {
      emit16(cp);
    }
  }
  return out + "\"";
}

std::string qs(const std::string& text) { return "QStringLiteral(" + literal(text).substr(1) + ")"; }

std::string signature(const Accessor& accessor) {
  std::string out;
  for (const Param& param : accessor.params) {
    if (!out.empty()) out += ", ";
    out += (param.integer ? "qint64 " : "const QString& ") + cppName(param);
  }
  return out;
}

std::string valueOf(const Param& param) {
  return param.integer ? "QString::number(" + cppName(param) + ")" : cppName(param);
}

constexpr size_t kLineLimit = 110;

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// "return function(first, rest...);". A long call moves its last argument to the next line, and a
// long list of named arguments puts one argument on each line.
std::string returnCall(const std::string& function, const std::string& first, std::vector<std::string> rest,
                       const std::vector<std::string>& named) {
  std::vector<std::string> all{first};
  all.insert(all.end(), rest.begin(), rest.end());
  const std::string oneLine = "return " + function + "(" + join(all, ", ") + ");";
  if (oneLine.size() + 2 <= kLineLimit || rest.empty()) return oneLine;
  const std::string indent = "      ";
  std::string last = all.back();
  all.pop_back();
  if (named.size() > 1 && last == "{" + join(named, ", ") + "}")
    last = "{" + join(named, ",\n" + indent + " ") + "}";
  return "return " + function + "(" + join(all, ", ") + ",\n" + indent + last + ");";
}

std::string body(const Accessor& accessor) {
  const std::string key = qs(accessor.key);
  if (accessor.kind == Kind::trOr) return returnCall("_trOr", key, {qs(accessor.fallback)}, {});

  std::vector<std::string> named;
  std::vector<std::string> positional;
  for (const Param& param : accessor.params) {
    if (param.positional)
      positional.push_back(valueOf(param));
    else
      named.push_back("{" + qs(param.name) + ", " + valueOf(param) + "}");
  }

  std::string prelude;
  std::string args;
  std::vector<std::string> argsNamed;
  if (accessor.brand && named.empty()) {
    args = "_brandArgs()";
  } else if (accessor.brand) {
    prelude = "NamedArgs args = _brandArgs();\n";
    for (const Param& param : accessor.params)
      if (!param.positional)
        prelude += "  args.emplace_back(" + qs(param.name) + ", " + valueOf(param) + ");\n";
    prelude += "  ";
    args = "args";
  } else if (!named.empty()) {
    args = "{" + join(named, ", ") + "}";
    argsNamed = named;
  }

  const std::string count = accessor.countParam.empty() ? "" : cppName(Param{accessor.countParam});
  switch (accessor.kind) {
    case Kind::countPlural:
      return prelude + returnCall("plural", key, {count, args.empty() ? "{}" : args}, argsNamed);
    case Kind::localePlural:
      return prelude + returnCall("cldrPlural", key, {count, args.empty() ? "{}" : args}, argsNamed);
    default:
      break;
  }
  if (!positional.empty())
    return prelude + returnCall("translate", key,
                                {args.empty() ? "{}" : args, "{" + join(positional, ", ") + "}"}, argsNamed);
  if (!args.empty()) return prelude + returnCall("translate", key, {args}, argsNamed);
  return prelude + returnCall("translate", key, {}, {});
}

std::string header(const std::vector<Accessor>& accessors, const std::vector<std::string>& handwritten) {
  std::ostringstream out;
  out << "// Generated by l10n_gen from resources/translations; edit those files, not this one.\n"
         "#pragma once\n\n"
         "#include \"core/l10n/app_localizations_base.h\"\n\n"
         "#include <QtCore/QString>\n\n"
         "namespace app::l10n {\n\n"
         "// Every user-visible text, one static accessor per key.\n"
         "class AppLocalizations final : public AppLocalizationsBase {\n"
         " public:\n"
         "  AppLocalizations() = delete;\n\n";
  if (!handwritten.empty()) {
    out << "  // Written by hand in AppLocalizationsBase.\n";
    for (const std::string& name : handwritten) out << "  using AppLocalizationsBase::" << name << ";\n";
    out << "\n";
  }
  for (const Accessor& accessor : accessors)
    out << "  static QString " << accessor.name << "(" << signature(accessor) << ");  // " << accessor.key
        << "\n";
  out << "};\n\n}  // namespace app::l10n\n";
  return out.str();
}

std::string source(const std::vector<Accessor>& accessors) {
  std::ostringstream out;
  out << "// Generated by l10n_gen from resources/translations; edit those files, not this one.\n"
         "#include \"l10n/app_localizations.h\"\n\n"
         "namespace app::l10n {\n";
  for (const Accessor& accessor : accessors) {
    out << "\nQString AppLocalizations::" << accessor.name << "(" << signature(accessor) << ") {\n  "
        << body(accessor) << "\n}\n";
  }
  out << "\n}  // namespace app::l10n\n";
  return out.str();
}

// A call of every accessor with sample arguments, for the test that reads every text of every
// language through the accessors; only the tests include it.
std::string samples(const std::vector<Accessor>& accessors) {
  std::ostringstream out;
  out << "// Generated by l10n_gen from resources/translations; edit those files, not this one.\n"
         "#pragma once\n\n"
         "#include \"l10n/app_localizations.h\"\n\n"
         "namespace app::l10n::samples {\n\n"
         "struct SampleCall {\n"
         "  const char* key;\n"
         "  QString (*call)();\n"
         "};\n\n"
         "inline const SampleCall kSampleCalls[] = {\n";
  for (const Accessor& accessor : accessors) {
    std::string args;
    for (const Param& param : accessor.params) {
      if (!args.empty()) args += ", ";
      args += param.integer ? "3" : "QStringLiteral(\"Ab\")";
    }
    out << "    {\"" << accessor.key << "\", [] { return AppLocalizations::" << accessor.name << "(" << args
        << "); }},\n";
  }
  out << "};\n\n}  // namespace app::l10n::samples\n";
  return out.str();
}

void writeIfChanged(const fs::path& path, const std::string& content) {
  std::error_code ignored;
  if (fs::exists(path, ignored)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream current;
    current << in.rdbuf();
    if (current.str() == content) return;
  }
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw GenError("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ','))
    if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (!options.count("--translations")) {
    std::cerr << "usage: l10n_gen --translations <folder> [--languages en,vi,...] [--out <dir>]\n";
    return 2;
  }
  const fs::path folder = options["--translations"];
  std::vector<std::string> problems;
  try {
    const std::optional<Json> texts = l10n_tool::readResource(folder / "en.json", problems);
    const std::optional<Json> description = l10n_tool::readResource(folder / "accessors.json", problems);
    if (texts && description) {
      std::vector<Accessor> accessors;
      std::vector<std::string> handwritten;
      try {
        Generator generator(*texts, *description);
        accessors = generator.build();
        handwritten = generator.handwritten();
      } catch (const GenError& error) {
        problems.push_back(std::string("en.json against accessors.json: ") + error.what());
      }
      if (options.count("--languages"))
        l10n_tool::checkLanguages(folder, splitList(options["--languages"]), *texts, *description, problems);
      if (problems.empty() && options.count("--out")) {
        const fs::path out = fs::path(options["--out"]) / "l10n";
        writeIfChanged(out / "app_localizations.h", header(accessors, handwritten));
        writeIfChanged(out / "app_localizations.cpp", source(accessors));
        writeIfChanged(out / "app_localizations_samples.h", samples(accessors));
      }
    }
  } catch (const std::exception& error) {
    problems.push_back(error.what());
  }
  constexpr size_t kShown = 300;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) std::cerr << "l10n_gen: " << problems[i] << "\n";
  if (problems.size() > kShown) std::cerr << "l10n_gen: ... and " << problems.size() - kShown << " more\n";
  return problems.empty() ? 0 : 1;
}
