// layer_check: refuses an include that climbs from a lower layer of src/ into a higher one.
// It also refuses a brand named by its enumerator (Brand::x) outside src/core/config/, where the
// brand enum and its traits live: everywhere else the traits answer what differs between brands.
// And it refuses a header that names `Task<>` without including QCoro's task itself, or declares
// the task type with a default argument: either compiles or not by what the unity batch put first.
//
//   layer_check [--root DIR] [--rules FILE]
//
// It reads the rules (tools/layers/layers.txt by default), the #include lines of every .h and
// .cpp under src/, and prints one line per include that breaks a rule, naming the rule, and one per
// line of the rules that the tree contradicts. It exits 1 when any does, 2 when the rules cannot be
// read, 0 otherwise. The rules file says:
//
//   layer <name> <folder>...      layers, lowest first; a file belongs to the longest folder holding it
//   features <folder>             each folder below it is one feature of the layer that holds it
//   part <feature> <folder>...    folders that belong to that feature, wherever they lie
//   screens <name>...             folder names that hold a feature's screens
//   lower <name>...               folder names of a feature that never include its screens
//   screen-feature <name>...      features that are screens as a whole
//   feature <name> uses <name>... the other features a feature may include
//   refuse <layer> <prefix>...    system headers a layer never includes, by the start of their name
//   widget-headers <name>...      the headers that make a file a screen: a name ending in / is a prefix
//   screen-layer <layer>...       layers whose every folder may hold screens
//   screenless <feature>...       features with no screen at all
//   public <folder>               the folder of a feature that other features may include: below it
//                                 a feature's folders repeat (public/domain/...), with their rules
//   public-feature <feature>...   features other features may include whole (shared records)
//   pending <file> <include>      a climb not cut yet; one that no longer exists is an error too
//
// A file that includes a widget header, or a file of the tree that is a screen, is a screen itself.
// Screens live only in a screen layer, a feature of screens or a feature's screen folder; a feature
// is declared screenless exactly when it holds none; and a `uses` line names only features that
// the feature includes, so that the lines say what the code does. Once a `public` folder is named, a
// feature reaches another one only through that one's public folder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
  std::string name;
  std::vector<std::string> folders;
};

struct Rules {
  std::vector<Layer> layers;
  std::string featuresFolder;
  std::vector<std::pair<std::string, std::string>> parts;  // folder, feature
  std::set<std::string> screens;
  std::set<std::string> lower;
  std::set<std::string> screenFeatures;
  std::map<std::string, std::set<std::string>> uses;
  std::set<std::pair<std::string, std::string>> pending;
  std::map<std::string, std::vector<std::string>> refused;  // layer, header name prefixes
  std::vector<std::string> widgetHeaders;  // a name ending in '/' is a prefix
  std::set<std::string> screenLayers;
  std::set<std::string> screenless;
  std::string publicFolder;                // empty: every file of a feature is open to the features using it
  std::set<std::string> publicFeatures;
};

struct Include {
  std::string name;
  char open = '"';  // '"' or '<'
};

struct Place {
  int layer = -1;          // index into Rules::layers, -1 outside every layer
  std::string feature;     // the feature's name, empty outside the features folder
  std::string role;        // the feature's first folder ("data", "ui"...), empty for its top files
  bool open = false;       // in the feature's public folder (the role is then the folder below it)
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool readRules(const fs::path& file, Rules& rules, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    const auto w = words(line);
    if (w.empty()) continue;
    const auto bad = [&] {
      error = file.string() + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    };
    if (w[0] == "layer" && w.size() >= 3) {
      Layer layer{w[1], {}};
      for (size_t i = 2; i < w.size(); ++i) layer.folders.push_back(trimSlash(w[i]));
      rules.layers.push_back(layer);
    } else if (w[0] == "features" && w.size() == 2) {
      rules.featuresFolder = trimSlash(w[1]);
    } else if (w[0] == "part" && w.size() >= 3) {
      for (size_t i = 2; i < w.size(); ++i) rules.parts.push_back({trimSlash(w[i]), w[1]});
    } else if (w[0] == "screens" && w.size() >= 2) {
      rules.screens.insert(w.begin() + 1, w.end());
    } else if (w[0] == "lower" && w.size() >= 2) {
      rules.lower.insert(w.begin() + 1, w.end());
    } else if (w[0] == "screen-feature" && w.size() >= 2) {
      rules.screenFeatures.insert(w.begin() + 1, w.end());
    } else if (w[0] == "feature" && w.size() >= 3 && w[2] == "uses") {
      auto& used = rules.uses[w[1]];
      used.insert(w.begin() + 3, w.end());
    } else if (w[0] == "refuse" && w.size() >= 3) {
      for (size_t i = 2; i < w.size(); ++i) rules.refused[w[1]].push_back(w[i]);
    } else if (w[0] == "widget-headers" && w.size() >= 2) {
      rules.widgetHeaders.insert(rules.widgetHeaders.end(), w.begin() + 1, w.end());
    } else if (w[0] == "screen-layer" && w.size() >= 2) {
      rules.screenLayers.insert(w.begin() + 1, w.end());
    } else if (w[0] == "screenless" && w.size() >= 2) {
      rules.screenless.insert(w.begin() + 1, w.end());
    } else if (w[0] == "public" && w.size() == 2) {
      rules.publicFolder = trimSlash(w[1]);
    } else if (w[0] == "public-feature" && w.size() >= 2) {
      rules.publicFeatures.insert(w.begin() + 1, w.end());
    } else if (w[0] == "pending" && w.size() == 3) {
      rules.pending.insert({w[1], w[2]});
    } else {
      return bad();
    }
  }
  if (rules.layers.empty()) {
    error = file.string() + ": no layer named";
    return false;
  }
  return true;
}

bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// `path` is relative to the root, with forward slashes.
Place placeOf(const Rules& rules, const std::string& path) {
  Place place;
  size_t best = 0;
  for (size_t i = 0; i < rules.layers.size(); ++i) {
    for (const auto& folder : rules.layers[i].folders) {
      if (under(path, folder) && folder.size() >= best) {
        best = folder.size();
        place.layer = static_cast<int>(i);
      }
    }
  }
  // The role is the first folder below the feature's own: below a part, the part's folder itself
  // has none.
  for (const auto& [folder, feature] : rules.parts) {
    if (under(path, folder)) {
      place.feature = feature;
      return place;
    }
  }
  if (!rules.featuresFolder.empty() && under(path, rules.featuresFolder)) {
    const auto rest = path.substr(rules.featuresFolder.size() + 1);
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
      place.feature = rest.substr(0, slash);
      auto inner = rest.substr(slash + 1);
      auto next = inner.find('/');
      // A feature's public folder repeats its folders: public/domain/x.h keeps the domain's rules.
      if (!rules.publicFolder.empty() && next != std::string::npos && inner.compare(0, next, rules.publicFolder) == 0) {
        place.open = true;
        inner = inner.substr(next + 1);
        next = inner.find('/');
      }
      if (next != std::string::npos) place.role = inner.substr(0, next);
    }
  }
  return place;
}

bool isScreens(const Rules& rules, const Place& place) {
  return rules.screenFeatures.count(place.feature) > 0 ||
         (!place.feature.empty() && rules.screens.count(place.role) > 0);
}

// A feature's lower folders include neither its own screens nor a feature of screens; another
// feature's ui/ is for the features it names to decide.
bool climbsIntoScreens(const Rules& rules, const Place& from, const Place& to) {
  if (rules.lower.count(from.role) == 0 || isScreens(rules, from)) return false;
  return rules.screenFeatures.count(to.feature) > 0 || (to.feature == from.feature && isScreens(rules, to));
}

// The include's file relative to the root, or empty where it is not a file of the tree (a
// generated header, a system one). Includes name a file from src/ or from the including folder.
std::string resolve(const fs::path& root, const std::string& from, const std::string& include) {
  for (const auto& candidate : {fs::path("src") / include, fs::path(from).parent_path() / include}) {
    const auto normal = candidate.lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(root / normal, ec)) return normal.generic_string();
  }
  return {};
}

// The include a line makes, if it makes one.
std::optional<Include> includeIn(const std::string& line) {
  auto at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  const auto open = line.find_first_of("\"<", at + 7);
  if (open == std::string::npos) return std::nullopt;
  const auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return Include{line.substr(open + 1, close - open - 1), line[open]};
}

// The rule the include breaks, or empty.
std::string brokenRule(const Rules& rules, const Place& from, const Place& to) {
  if (from.layer < 0 || to.layer < 0) return {};
  if (to.layer > from.layer) {
    return "a layer includes nothing above it: " + rules.layers[from.layer].name + " -> " +
           rules.layers[to.layer].name;
  }
  if (!from.feature.empty() && !to.feature.empty()) {
    if (climbsIntoScreens(rules, from, to)) {
      return "a feature's " + from.role + " includes no screens: " + from.feature + "/" + from.role +
             " -> " + to.feature + (to.role.empty() ? "" : "/" + to.role);
    }
    if (to.feature != from.feature) {
      const auto used = rules.uses.find(from.feature);
      if (used == rules.uses.end() || used->second.count(to.feature) == 0) {
        return "a feature includes only the features it names: " + from.feature + " -> " + to.feature;
      }
      if (!rules.publicFolder.empty() && !to.open && rules.publicFeatures.count(to.feature) == 0) {
        return "a feature includes another only from its " + rules.publicFolder + "/ folder: " + from.feature +
               " -> " + to.feature + (to.role.empty() ? "" : "/" + to.role);
      }
    }
  }
  return {};
}

// The rule a system header breaks in the including file's layer, or empty.
std::string refusedHeader(const Rules& rules, const Place& from, const std::string& include) {
  if (from.layer < 0) return {};
  const auto& layer = rules.layers[from.layer].name;
  const auto refused = rules.refused.find(layer);
  if (refused == rules.refused.end()) return {};
  for (const auto& prefix : refused->second) {
    if (include.compare(0, prefix.size(), prefix) == 0) return "the " + layer + " layer includes no " + prefix + " headers";
  }
  return {};
}

// A header of the widget modules, quoted or not: asked only of includes that name no file of the
// tree, which reach the system's headers either way.
bool isWidgetHeader(const Rules& rules, const Include& include) {
  return std::any_of(rules.widgetHeaders.begin(), rules.widgetHeaders.end(), [&](const std::string& name) {
    return name.back() == '/' ? include.name.compare(0, name.size(), name) == 0 : include.name == name;
  });
}

// Where a screen may live: a screen layer, a feature of screens, a feature's screen folder.
bool mayHoldScreens(const Rules& rules, const Place& place) {
  if (place.layer < 0) return true;
  if (rules.screenLayers.count(rules.layers[place.layer].name) > 0) return true;
  return isScreens(rules, place);
}

// A file's includes, each with the file of the tree it names (empty for any other header).
struct Parsed {
  std::vector<Include> includes;
  std::vector<std::string> targets;
};

// The files that are screens: each includes a widget header or a file that is a screen.
std::set<std::string> screenFiles(const Rules& rules, const std::map<std::string, Parsed>& parsed) {
  std::set<std::string> screens;
  for (const auto& [file, p] : parsed) {
    for (size_t i = 0; i < p.includes.size(); ++i) {
      if (p.targets[i].empty() && isWidgetHeader(rules, p.includes[i])) screens.insert(file);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [file, p] : parsed) {
      if (screens.count(file) > 0) continue;
      if (std::any_of(p.targets.begin(), p.targets.end(), [&](const std::string& t) { return screens.count(t) > 0; })) {
        screens.insert(file);
        grew = true;
      }
    }
  }
  return screens;
}

// The rule an include breaks by bringing a screen into a folder that holds none, or empty. A file
// that is a screen only through another file of such a folder is left to that file's own line.
std::string screenRule(const Rules& rules, const Place& from, const Include& include, const std::string& target,
                       const std::set<std::string>& screens) {
  if (mayHoldScreens(rules, from)) return {};
  const auto where = from.feature.empty() ? rules.layers[from.layer].name
                                          : from.feature + (from.role.empty() ? "" : "/" + from.role);
  if (target.empty()) {
    return isWidgetHeader(rules, include) ? "a file that includes widgets is a screen, and " + where + " holds none"
                                          : std::string();
  }
  if (screens.count(target) == 0 || !mayHoldScreens(rules, placeOf(rules, target))) return {};
  return "a file that includes a screen is one, and " + where + " holds none";
}

// A `uses` line with no include behind it, and a feature whose screenless line is wrong or missing:
// each fault as a line of the report.
std::vector<std::string> declarationFaults(const Rules& rules, const std::set<std::pair<std::string, std::string>>& used,
                                           const std::set<std::string>& features,
                                           const std::set<std::string>& withScreens) {
  std::vector<std::string> faults;
  for (const auto& [feature, names] : rules.uses) {
    for (const auto& name : names) {
      if (used.count({feature, name}) == 0) {
        faults.push_back("feature " + feature + " uses " + name + ": no include is behind it; take it out");
      }
    }
  }
  for (const auto& feature : rules.screenless) {
    if (withScreens.count(feature) > 0) {
      faults.push_back("screenless " + feature + ": it holds a screen");
    } else if (features.count(feature) == 0) {
      faults.push_back("screenless " + feature + ": there is no such feature; take it out");
    }
  }
  for (const auto& feature : features) {
    if (withScreens.count(feature) == 0 && rules.screenless.count(feature) == 0) {
      faults.push_back("feature " + feature + " holds no screen: declare it screenless");
    }
  }
  return faults;
}

// ---- brands by name ----

const std::string kBrandConfigFolder = "src/core/config";

// Whether the R at `at` opens a raw string: alone or after an encoding prefix (u8R"(, LR"().
bool rawPrefix(const std::string& text, size_t at) {
  size_t start = at;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) --start;
  const std::string prefix = text.substr(start, at - start);
  return prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
}

// The text of a C++ file with its comments and the insides of its string and character literals
// blanked, line breaks kept: what is left is code. Raw strings end at their closing `)delimiter"`.
std::string codeOnly(const std::string& text) {
  std::string out = text;
  enum class State { code, line, block, string, character, raw } state = State::code;
  std::string rawEnd;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case State::code:
        if (c == '/' && next == '/') {
          state = State::line;
          out[i] = ' ';
        } else if (c == '/' && next == '*') {
          state = State::block;
          out[i] = out[i + 1] = ' ';
          ++i;
        } else if (c == 'R' && next == '"' && rawPrefix(text, i)) {
          const auto open = text.find('(', i + 2);
          if (open == std::string::npos) break;
          rawEnd = ")" + text.substr(i + 2, open - i - 2) + "\"";
          state = State::raw;
          i = open;
        } else if (c == '"') {
          state = State::string;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
          // A quote after a digit is a digit separator (1'000), not a character literal.
          state = State::character;
        }
        break;
      case State::line:
        if (c == '\n') state = State::code;
        else out[i] = ' ';
        break;
      case State::block:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = State::code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case State::string:
      case State::character:
        if (c == '\\' && next != '\n' && next != '\0') {
          out[i] = out[i + 1] = ' ';
          ++i;
        } else if (c == (state == State::string ? '"' : '\'') || c == '\n') {
          state = State::code;
        } else {
          out[i] = ' ';
        }
        break;
      case State::raw:
        if (text.compare(i, rawEnd.size(), rawEnd) == 0) {
          i += rawEnd.size() - 1;
          state = State::code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The enumerators of `enum class Brand` as the brand configuration declares it; none when no file
// there declares it.
std::set<std::string> brandEnumerators(const fs::path& root, const std::vector<std::string>& files) {
  std::set<std::string> names;
  for (const auto& file : files) {
    if (!under(file, kBrandConfigFolder)) continue;
    const std::string code = codeOnly(readFile(root / file));
    for (size_t at = code.find("enum class Brand"); at != std::string::npos; at = code.find("enum class Brand", at + 1)) {
      const size_t end = at + 16;
      if (end < code.size() && identifierChar(code[end])) continue;
      const auto open = code.find_first_of("{;", end);
      if (open == std::string::npos || code[open] == ';') continue;
      const auto close = code.find('}', open);
      if (close == std::string::npos) continue;
      std::istringstream list(code.substr(open + 1, close - open - 1));
      for (std::string item; std::getline(list, item, ',');) {
        const auto first = item.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        size_t last = first;
        while (last < item.size() && identifierChar(item[last])) ++last;
        names.insert(item.substr(first, last - first));
      }
    }
  }
  return names;
}

struct BrandByName {
  int line = 0;
  std::string text;  // "Brand::x", or "using enum ...Brand"
};

// Where the code of a file outside the brand configuration names a brand: `Brand::<enumerator>`,
// also qualified (core::Brand::x), or a `using enum` of the brand enum, which would let a bare
// enumerator through.
std::vector<BrandByName> brandsByName(const std::string& code, const std::set<std::string>& enumerators) {
  std::vector<BrandByName> found;
  const auto lineAt = [&](size_t at) { return 1 + static_cast<int>(std::count(code.begin(), code.begin() + at, '\n')); };
  const auto skipSpace = [&](size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    return at;
  };
  for (size_t at = code.find("Brand"); at != std::string::npos; at = code.find("Brand", at + 1)) {
    if (at > 0 && identifierChar(code[at - 1])) continue;
    size_t next = skipSpace(at + 5);
    if (code.compare(next, 2, "::") != 0) continue;
    next = skipSpace(next + 2);
    size_t end = next;
    while (end < code.size() && identifierChar(code[end])) ++end;
    const std::string name = code.substr(next, end - next);
    if (enumerators.count(name) > 0) found.push_back({lineAt(at), "Brand::" + name});
  }
  for (size_t at = code.find("using"); at != std::string::npos; at = code.find("using", at + 1)) {
    if ((at > 0 && identifierChar(code[at - 1])) || (at + 5 < code.size() && identifierChar(code[at + 5]))) continue;
    size_t next = skipSpace(at + 5);
    if (code.compare(next, 4, "enum") != 0 || (next + 4 < code.size() && identifierChar(code[next + 4]))) continue;
    const auto semicolon = code.find(';', next);
    std::string named = code.substr(next + 4, semicolon == std::string::npos ? std::string::npos : semicolon - next - 4);
    named.erase(std::remove_if(named.begin(), named.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                named.end());
    if (named == "Brand" || (named.size() > 7 && named.compare(named.size() - 7, 7, "::Brand") == 0)) {
      found.push_back({lineAt(at), "using enum " + named});
    }
  }
  std::sort(found.begin(), found.end(), [](const BrandByName& a, const BrandByName& b) { return a.line < b.line; });
  return found;
}

// ---- the task type's default argument ----

// QCoro's headers that declare its task type, and with it the default argument of `Task<>`.
const std::set<std::string> kTaskHeaders = {"QCoro/QCoroTask",
                                            "QCoro/QCoroFuture",
                                            "QCoro/QCoroSignal",
                                            "QCoro/QCoroTimer",
                                            "QCoro/QCoroIODevice",
                                            "QCoro/QCoroProcess",
                                            "QCoro/QCoroNetworkReply",
                                            "QCoro/QCoroAbstractSocket",
                                            "QCoro/QCoroLocalSocket",
                                            "QCoro/QCoroTcpServer",
                                            "QCoro/QCoroWebSocket",
                                            "QCoro/QCoroWebSocketServer",
                                            "QCoro/QCoroDBusPendingCall",
                                            "QCoro/QCoroDBusPendingReply",
                                            "QCoro/QCoroCore",
                                            "QCoro/QCoroNetwork",
                                            "QCoro/QCoroDBus",
                                            "QCoro/QCoro"};

struct TaskDefaultFault {
  int line = 0;
  std::string text;
};

// The places in a header's code that only compile next to QCoro's own declaration of the task
// type: `Task<>` takes the default argument that only that declaration gives, so a header naming
// it without including QCoro compiles only where a neighbour of its unity batch, or one of its
// includes by chance, brought QCoro first; and a declaration of `Task` of our own that gives the
// default too clashes with QCoro's wherever both meet, as a default may be given only once.
std::vector<TaskDefaultFault> taskDefaultFaults(const std::string& code, bool includesTask) {
  std::vector<TaskDefaultFault> found;
  const auto lineAt = [&](size_t at) {
    return 1 + static_cast<int>(std::count(code.begin(), code.begin() + at, '\n'));
  };
  const auto skipSpace = [&](size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    return at;
  };
  for (size_t at = code.find("Task"); at != std::string::npos; at = code.find("Task", at + 1)) {
    if (at > 0 && identifierChar(code[at - 1])) continue;
    if (at + 4 < code.size() && identifierChar(code[at + 4])) continue;
    const size_t open = skipSpace(at + 4);
    if (open >= code.size() || code[open] != '<') continue;
    const size_t close = skipSpace(open + 1);
    if (close < code.size() && code[close] == '>' && !includesTask) {
      found.push_back({lineAt(at),
                       "Task<>: the default argument is QCoro's; without an include of QCoro's task "
                       "here, name Task<void>"});
    }
  }
  for (size_t at = code.find("Task"); at != std::string::npos; at = code.find("Task", at + 1)) {
    if (at > 0 && identifierChar(code[at - 1])) continue;
    if (at + 4 < code.size() && identifierChar(code[at + 4])) continue;
    // `template <...> class Task`: a declaration; the list before `class` gives a default when it holds '='.
    size_t before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
    if (before < 5 || code.compare(before - 5, 5, "class") != 0) continue;
    size_t keyword = before - 5;
    while (keyword > 0 && std::isspace(static_cast<unsigned char>(code[keyword - 1]))) --keyword;
    if (keyword == 0 || code[keyword - 1] != '>') continue;
    const auto listOpen = code.rfind("template", keyword);
    if (listOpen == std::string::npos) continue;
    if (code.substr(listOpen, keyword - listOpen).find('=') != std::string::npos) {
      found.push_back({lineAt(at),
                       "class Task with a default argument: QCoro's declaration gives it, and a "
                       "default may be given only once"});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const TaskDefaultFault& a, const TaskDefaultFault& b) { return a.line < b.line; });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = fs::current_path();
  fs::path rulesFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--rules" && i + 1 < argc) {
      rulesFile = argv[++i];
    } else {
      std::cerr << "usage: layer_check [--root DIR] [--rules FILE]\n";
      return 2;
    }
  }
  if (rulesFile.empty()) rulesFile = root / "tools/layers/layers.txt";
  Rules rules;
  std::string error;
  if (!readRules(rulesFile, rules, error)) {
    std::cerr << "layer_check: " << error << "\n";
    return 2;
  }

  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root / "src", ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension();
    if (it->is_regular_file(ec) && (ext == ".h" || ext == ".cpp")) {
      files.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  if (ec) {
    std::cerr << "layer_check: cannot read " << (root / "src").string() << ": " << ec.message() << "\n";
    return 2;
  }
  std::sort(files.begin(), files.end());

  std::map<std::string, Parsed> parsed;
  for (const auto& file : files) {
    std::ifstream in(root / file);
    auto& p = parsed[file];
    for (std::string line; std::getline(in, line);) {
      if (const auto include = includeIn(line)) {
        p.includes.push_back(*include);
        p.targets.push_back(resolve(root, file, include->name));
      }
    }
  }
  const auto screens = screenFiles(rules, parsed);
  std::set<std::string> features;
  std::set<std::string> withScreens;
  for (const auto& file : files) {
    const auto place = placeOf(rules, file);
    if (place.feature.empty()) continue;
    features.insert(place.feature);
    if (screens.count(file) > 0) withScreens.insert(place.feature);
  }

  int broken = 0;
  std::set<std::pair<std::string, std::string>> pendingSeen;
  std::set<std::pair<std::string, std::string>> used;  // feature, another feature it includes
  for (const auto& file : files) {
    std::ifstream in(root / file);
    const auto from = placeOf(rules, file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const auto found = includeIn(line);
      if (!found) continue;
      const auto& include = found->name;
      const char open = found->open;
      const auto target = resolve(root, file, include);
      const auto to = target.empty() ? Place{} : placeOf(rules, target);
      if (!from.feature.empty() && !to.feature.empty() && from.feature != to.feature) {
        used.insert({from.feature, to.feature});
      }
      auto rule = !target.empty()  ? brokenRule(rules, from, to)
                  : open == '<' ? refusedHeader(rules, from, include)
                                : std::string();
      if (rule.empty()) rule = screenRule(rules, from, *found, target, screens);
      if (rule.empty()) continue;
      if (rules.pending.count({file, include}) > 0) {
        pendingSeen.insert({file, include});
        continue;
      }
      const char quote = open == '<' ? '>' : '"';
      std::cout << file << ":" << number << ": #include " << open << include << quote << ": " << rule << "\n";
      ++broken;
    }
  }
  for (const auto& fault : declarationFaults(rules, used, features, withScreens)) {
    std::cout << rulesFile.generic_string() << ": " << fault << "\n";
    ++broken;
  }
  for (const auto& [file, include] : rules.pending) {
    if (pendingSeen.count({file, include}) == 0) {
      std::cout << rulesFile.generic_string() << ": pending " << file << " " << include
                << ": this climb is gone; take its line out\n";
      ++broken;
    }
  }
  // Brands by name, after the includes: a file of src/ outside the brand configuration asks the
  // brand's traits.
  int brandsNamed = 0;
  if (const auto enumerators = brandEnumerators(root, files); !enumerators.empty()) {
    for (const auto& file : files) {
      if (under(file, kBrandConfigFolder)) continue;
      for (const auto& hit : brandsByName(codeOnly(readFile(root / file)), enumerators)) {
        std::cout << file << ":" << hit.line << ": " << hit.text << ": a brand is named only in " << kBrandConfigFolder
                  << "/; elsewhere its traits answer\n";
        ++brandsNamed;
      }
    }
  }
  // The task type's default argument, in headers: a unity batch puts a header after whatever its
  // neighbours brought, so a header stands on its own includes.
  int taskDefaults = 0;
  for (const auto& file : files) {
    if (file.size() < 2 || file.compare(file.size() - 2, 2, ".h") != 0) continue;
    const auto& includes = parsed[file].includes;
    const bool includesTask = std::any_of(includes.begin(), includes.end(), [](const Include& include) {
      return include.open == '<' && kTaskHeaders.count(include.name) > 0;
    });
    for (const auto& fault : taskDefaultFaults(codeOnly(readFile(root / file)), includesTask)) {
      std::cout << file << ":" << fault.line << ": " << fault.text << "\n";
      ++taskDefaults;
    }
  }
  if (brandsNamed > 0) {
    std::cout << "layer_check: " << brandsNamed << (brandsNamed == 1 ? " place names" : " places name")
              << " a brand outside " << kBrandConfigFolder << "/\n";
    if (broken == 0 && taskDefaults == 0) return 1;
  }
  if (taskDefaults > 0) {
    std::cout << "layer_check: " << taskDefaults
              << (taskDefaults == 1 ? " place in a header leans" : " places in headers lean")
              << " on a neighbour for QCoro's task\n";
    if (broken == 0) return 1;
  }
  if (broken > 0) {
    std::cout << "layer_check: " << broken << (broken == 1 ? " fault" : " faults")
              << " in the layers (rules: " << rulesFile.generic_string() << ")\n";
    return 1;
  }
  return 0;
}
