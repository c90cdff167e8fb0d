#include "features/browser/services/compact_json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace app::browser {
namespace {

constexpr int kMaxDepth = kCompactJsonMaxDepth;

// Eight bytes at once: true when one of them may need a closer look (a quote, a backslash, a
// control character or the start of a multi-byte character).
bool mayHoldSpecialByte(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
  return (below20 | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\')) | (word & highs)) != 0;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

class CompactScanner {
 public:
  explicit CompactScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool atEnd() const { return at_ == end_; }

  bool object(int depth, std::vector<CompactJsonMember>* members) {
    if (depth > kMaxDepth) return false;
    ++at_;
    const std::size_t firstKey = keys_.size();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (at_ == end_ || *at_ != '"' || !string(&key)) return false;
      keys_.push_back(key);
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      const char* valueStart = at_;
      if (!value(depth)) return false;
      if (members) members->push_back({key, std::string_view(valueStart, std::size_t(at_ - valueStart))});
      if (at_ == end_) return false;
      if (*at_ == '}') break;
      if (*at_ != ',') return false;
      ++at_;
    }
    ++at_;
    const bool unique = uniqueKeys(firstKey);
    keys_.resize(firstKey);
    return unique;
  }

 private:
  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(depth + 1, nullptr);
      case '[':
        return array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      if (at_ == end_) return false;
      if (*at_ == ']') break;
      if (*at_ != ',') return false;
      ++at_;
    }
    ++at_;
    return true;
  }

  // From the opening quote; the escapes the dump writes itself are the only ones let through.
  bool string(std::string_view* contents) {
    ++at_;
    const char* start = at_;
    for (;;) {
      while (end_ - at_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at_, sizeof word);
        if (mayHoldSpecialByte(word)) break;
        at_ += 8;
      }
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        if (contents) *contents = std::string_view(start, std::size_t(at_ - start));
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (end_ - at_ < 2) return false;
        const char escaped = at_[1];
        if (std::strchr("\"\\bfnrt", escaped) != nullptr && escaped != '\0') {
          at_ += 2;
          continue;
        }
        // Only control characters without a short escape are written as "\u00xx", in lower case.
        if (escaped != 'u' || end_ - at_ < 6 || at_[2] != '0' || at_[3] != '0' || (at_[4] != '0' && at_[4] != '1') ||
            !isLowerHex(at_[5])) {
          return false;
        }
        const int code = (at_[4] - '0') * 16 + (at_[5] <= '9' ? at_[5] - '0' : at_[5] - 'a' + 10);
        if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
        at_ += 6;
        continue;
      }
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (!utf8Character()) return false;
    }
  }

  // One well-formed multi-byte UTF-8 character: no overlong forms, no surrogates, at most U+10FFFF.
  bool utf8Character() {
    const auto byte = [this](std::ptrdiff_t n) { return static_cast<unsigned char>(at_[n]); };
    const auto continuation = [&byte](std::ptrdiff_t n) { return (byte(n) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    const std::ptrdiff_t left = end_ - at_;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || !continuation(1)) return false;
      at_ += 2;
      return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 3 || !continuation(1) || !continuation(2)) return false;
      if (lead == 0xE0 && byte(1) < 0xA0) return false;
      if (lead == 0xED && byte(1) > 0x9F) return false;
      at_ += 3;
      return true;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return false;
      if (lead == 0xF0 && byte(1) < 0x90) return false;
      if (lead == 0xF4 && byte(1) > 0x8F) return false;
      at_ += 4;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (std::size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Short integers are written back as they are; any other number must survive a round trip.
  bool number() {
    const char* start = at_;
    while (at_ < end_ && (std::strchr("-+.eE0123456789", *at_) != nullptr && *at_ != '\0')) ++at_;
    const std::string_view token(start, std::size_t(at_ - start));
    if (token.empty()) return false;
    const std::string_view digits = token.front() == '-' ? token.substr(1) : token;
    if (token == "0" || (!digits.empty() && digits.size() <= 18 && digits.front() != '0' &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
      return true;
    }
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(token, nullptr, false);
    return !parsed.is_discarded() && parsed.is_number() && parsed.dump() == token;
  }

  // The dump of a parsed object keeps the first place and the last value of a repeated key.
  bool uniqueKeys(std::size_t from) {
    const std::size_t count = keys_.size() - from;
    if (count <= 8) {
      for (std::size_t i = from; i < keys_.size(); ++i)
        for (std::size_t j = i + 1; j < keys_.size(); ++j)
          if (keys_[i] == keys_[j]) return false;
      return true;
    }
    std::vector<std::string_view> sorted(keys_.begin() + std::ptrdiff_t(from), keys_.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }

  const char* at_;
  const char* end_;
  std::vector<std::string_view> keys_;
};

}  // namespace

std::optional<std::vector<CompactJsonMember>> compactJsonObjectMembers(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  CompactScanner scanner(text);
  std::vector<CompactJsonMember> members;
  if (!scanner.object(1, &members) || !scanner.atEnd()) return std::nullopt;
  return members;
}

}  // namespace app::browser
