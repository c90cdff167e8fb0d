#pragma once

// What l10n_gen reads inside a text: placeholders, links and plural members, the same way the
// run-time lookup reads them.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace l10n_tool {

inline const std::set<std::string>& pluralCategories() {
  static const std::set<std::string> categories = {"zero", "one", "two", "few", "many", "other"};
  return categories;
}

inline bool isIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

inline bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

inline bool isIdentifier(const std::string& s) {
  return !s.empty() && isIdentifierStart(s[0]) && std::all_of(s.begin(), s.end(), isIdentifierChar);
}

inline bool isKeyChar(char c) { return isIdentifierChar(c) || c == '-'; }

// Named placeholders in order of first appearance, and the number of "{}".
struct Placeholders {
  std::vector<std::string> named;
  int positional = 0;

  void addNamed(const std::string& name) {
    if (std::find(named.begin(), named.end(), name) == named.end()) named.push_back(name);
  }
  bool has(const std::string& name) const { return std::find(named.begin(), named.end(), name) != named.end(); }
};

// The placeholders written in the text itself (linked texts are not followed).
inline void scanPlaceholders(const std::string& text, Placeholders& found) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    if (i + 1 < text.size() && text[i + 1] == '}') {
      ++found.positional;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && isIdentifierChar(text[end])) ++end;
    if (end < text.size() && text[end] == '}' && end > i + 1 && isIdentifierStart(text[i + 1]))
      found.addNamed(text.substr(i + 1, end - i - 1));
  }
}

// Keys linked by "@:key", "@.modifier:key" or "@:(key)", as the run-time lookup reads them.
inline std::vector<std::string> linkedKeys(const std::string& text) {
  std::vector<std::string> keys;
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    size_t i = at + 1;
    if (i < text.size() && text[i] == '.') {
      size_t end = i + 1;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      const std::string modifier = text.substr(i + 1, end - i - 1);
      if (modifier != "upper" && modifier != "lower" && modifier != "capitalize") continue;
      i = end;
    }
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    if (i < text.size() && text[i] == '(') {
      const size_t close = text.find(')', i);
      if (close != std::string::npos && close > i + 1) keys.push_back(text.substr(i + 1, close - i - 1));
      continue;
    }
    size_t end = i;
    while (end < text.size() && (isKeyChar(text[end]) || (text[end] == '.' && end + 1 < text.size() &&
                                                          isKeyChar(text[end + 1]) && end > i)))
      ++end;
    if (end > i) keys.push_back(text.substr(i, end - i));
  }
  return keys;
}

}  // namespace l10n_tool
