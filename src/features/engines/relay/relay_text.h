#pragma once

// Small text steps the relay's parsers share.

#include <string>
#include <string_view>
#include <vector>

namespace app::engines::relay {

inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

// Lines split at line feed, carriage return or both; a break at the very end opens no further line
// unless `keepTrailingEmpty` asks for one.
inline std::vector<std::string_view> splitRelayLines(std::string_view text, bool keepTrailingEmpty) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (keepTrailingEmpty || start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace app::engines::relay
