#include "features/browser/inbox/inbox_request_json.h"

#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Objects up to this size are checked for a repeated key by a scan; larger ones by a hash set.
constexpr std::size_t kScannedKeys = 32;

// Walks the text once and builds the value. Any doubt (an error, a repeated key, a number the
// general reader would build another way, a byte order mark) gives up: the general reader then
// has the last word, so nothing here decides what is accepted.
class DirectReader final {
 public:
  explicit DirectReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool read(Json& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return at_ == end_;
  }

 private:
  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool value(Json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        out = true;
        return literal("true", 4);
      case 'f':
        out = false;
        return literal("false", 5);
      case 'n':
        out = nullptr;
        return literal("null", 4);
      default:
        return number(out);
    }
  }

  bool literal(const char* word, std::ptrdiff_t length) {
    if (end_ - at_ < length || std::string_view(at_, length) != std::string_view(word, length)) return false;
    at_ += length;
    return true;
  }

  bool object(Json& out, int depth) {
    if (depth >= core::kOutsideJsonMaxDepth) return false;
    ++at_;
    out = Json::object();
    auto& entries = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
    std::unordered_set<std::string> seen;  // copies: the entries move as they grow
    skipSpace();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (at_ == end_ || *at_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      if (repeated(entries, seen, key)) return false;
      // Most objects of a request are small: one allocation for the first few members.
      if (entries.empty()) entries.reserve(4);
      skipSpace();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipSpace();
      entries.emplace_back(std::move(key), Json());
      if (!value(entries.back().second, depth + 1)) return false;
      if (entries.size() > kScannedKeys) seen.emplace(entries.back().first);
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != '}') return false;
      ++at_;
      return true;
    }
  }

  // A repeated key keeps its first place and takes the last value in the general reader; left to it.
  static bool repeated(const Json::object_t::Container& entries, std::unordered_set<std::string>& seen,
                       const std::string& key) {
    if (entries.size() < kScannedKeys) {
      for (const auto& entry : entries) {
        if (entry.first == key) return true;
      }
      return false;
    }
    if (seen.empty()) {
      for (const auto& entry : entries) seen.emplace(entry.first);
    }
    return seen.count(key) != 0;
  }

  bool array(Json& out, int depth) {
    if (depth >= core::kOutsideJsonMaxDepth) return false;
    ++at_;
    out = Json::array();
    Json::array_t& items = *out.get_ptr<Json::array_t*>();
    skipSpace();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      items.emplace_back();
      if (!value(items.back(), depth + 1)) return false;
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return true;
    }
  }

  static bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

  // One well-formed UTF-8 sequence of two to four bytes (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF), as the general reader checks it.
  bool utf8Sequence() {
    const auto* s = reinterpret_cast<const unsigned char*>(at_);
    const std::ptrdiff_t left = end_ - at_;
    const unsigned char c = s[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (left < length || s[1] < low || s[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (!continuation(s[i])) return false;
    }
    at_ += length;
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool escape(std::string& out) {
    ++at_;  // the backslash
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - at_ < 4) return false;
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(at_[i]);
      if (digit < 0) return false;
      code = code * 16 + digit;
    }
    // Surrogate pairs are left to the general reader.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    at_ += 4;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    const char* run = at_;
    for (;;) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        out.append(run, at_);
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        out.append(run, at_);
        if (!escape(out)) return false;
        run = at_;
        continue;
      }
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (!utf8Sequence()) return false;
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?: an integer without fraction or exponent is
  // unsigned, or signed with a minus, while it fits; the rest is a double.
  bool number(Json& out) {
    const char* start = at_;
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !digit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    if (integral) {
      if (negative) {
        std::int64_t n = 0;
        const auto [ptr, error] = std::from_chars(start, at_, n);
        if (error != std::errc() || ptr != at_) return false;  // beyond 64 bits: a double there
        out = Json(static_cast<Json::number_integer_t>(n));
      } else {
        std::uint64_t n = 0;
        const auto [ptr, error] = std::from_chars(start, at_, n);
        if (error != std::errc() || ptr != at_) return false;
        out = Json(static_cast<Json::number_unsigned_t>(n));
      }
      return true;
    }
    double d = 0;
    const auto [ptr, error] = std::from_chars(start, at_, d);
    // Out of range (an overflow the general reader refuses, an underflow it rounds): left to it.
    if (error != std::errc() || ptr != at_ || !std::isfinite(d)) return false;
    out = Json(d);
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

std::optional<Json> readInboxRequestJsonDirectly(std::string_view text) {
  Json value;
  if (!DirectReader(text).read(value)) return std::nullopt;
  return value;
}

Json readInboxRequestJson(std::string_view text) {
  if (std::optional<Json> value = readInboxRequestJsonDirectly(text)) return std::move(*value);
  return core::readOutsideOrderedJson(text);
}

}  // namespace app::browser
