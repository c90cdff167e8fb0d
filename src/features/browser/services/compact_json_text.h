#pragma once

// Reading a large JSON text that a page produced with JSON.stringify without building its values:
// when the text is already written exactly as the compact dump would write it again, the text of
// a member stands for its value, and copying it gives what dumping the parsed value would.

#include <optional>
#include <string_view>
#include <vector>

namespace app::browser {

// Containers nested deeper are not read here; the ordinary reading of the same text uses the same
// limit, so both refuse the same texts.
inline constexpr int kCompactJsonMaxDepth = 512;

struct CompactJsonMember {
  // As written between the quotes; in the compact form that is also the dump of the key.
  std::string_view key;
  std::string_view value;
};

// The members of `text`, in order, when it is one JSON object in the compact form: no white space,
// no escape the dump would not write, numbers as the dump writes them, no repeated key in any
// object, valid UTF-8. None otherwise, also for text that is not JSON at all: callers then read
// it the ordinary way, which gives the same result more slowly.
std::optional<std::vector<CompactJsonMember>> compactJsonObjectMembers(std::string_view text);

}  // namespace app::browser
