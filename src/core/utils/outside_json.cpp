/*
 * Parses JSON text through the library's event parser into a value built step by step, and reduces
 * numbers in such values to bounded ones. The events fill the value through OutsideJsonBuilder,
 * and an event that answers false ends the parse; a refused text then comes back as a discarded
 * value, not a half-built one. The variants that read overflows as null parse the text as it
 * stands first, and rewrite and parse it again only after a refusal. The sorted and the ordered
 * kind of JSON share the same templates.
 */
#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app::core {

namespace {

// Objects up to this size look their keys up by a scan; larger ones get a hash index.
constexpr std::size_t kOutsideJsonScannedKeys = 32;

// Builds the value from the parser's events on its own stack (no recursion) and stops the parse
// at the first level past the limit, before anything below it exists.
template <typename BasicJson>
class OutsideJsonBuilder final {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;
  using object_t = typename BasicJson::object_t;
  using array_t = typename BasicJson::array_t;
  // The ordered map is a vector of pairs underneath; the sorted one is a std::map.
  static constexpr bool kOrdered = requires { typename object_t::Container; };

  OutsideJsonBuilder(BasicJson& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

  // Scalars are stored and the parse goes on: place() answers true, so only a syntax error or a
  // container past the depth limit ends it.
  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(number_integer_t value) { return place(value); }
  bool number_unsigned(number_unsigned_t value) { return place(value); }
  bool number_float(number_float_t value, const string_t&) { return place(value); }
  // The event interface lets a handler move from the string it is given, which spares a copy of a
  // long text.
  bool string(string_t& value) { return place(std::move(value)); }
  bool binary(binary_t& value) { return place(BasicJson::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(BasicJson::value_t::object); }
  bool start_array(std::size_t) { return open(BasicJson::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Finds or creates the member in the innermost open object and leaves its address in pending_,
  // where the next value goes. The address holds because no other member joins this object before
  // that value is placed.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    object_t& object = *frame.value->template get_ptr<object_t*>();
    if constexpr (kOrdered) {
      // The ordered map finds a key by scanning; a repeated key keeps its first place and takes the
      // last value, as the library's own parse does.
      auto& entries = static_cast<typename object_t::Container&>(object);
      // The index maps a key to a position, not an address, since the entries move when the vector
      // grows.
      if (frame.index) {
        const auto found = frame.index->find(name);
        if (found != frame.index->end()) {
          pending_ = &entries[found->second].second;
          return true;
        }
      } else {
        for (auto& entry : entries) {
          if (entry.first == name) {
            pending_ = &entry.second;
            return true;
          }
        }
      }
      entries.emplace_back(name, BasicJson());
      if (frame.index) {
        // The 33rd distinct key builds the index over positions 0 to 32, itself included; later
        // keys add their own. From then on the scan is skipped, so a key left out of the index
        // would be stored twice.
        frame.index->emplace(std::move(name), entries.size() - 1);
      } else if (entries.size() > kOutsideJsonScannedKeys) {
        frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        frame.index->reserve(entries.size() * 2);
        for (std::size_t i = 0; i < entries.size(); ++i) frame.index->emplace(entries[i].first, i);
      }
      pending_ = &entries.back().second;
    } else {
      // The map inserts null for a new key and returns the existing value for a repeated one, so
      // the last value wins here too.
      pending_ = &object[name];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (error_.isEmpty()) error_ = QString::fromUtf8(error.what());
    return false;
  }

  const QString& error() const { return error_; }

 private:
  // One open object or array. `value` points into the parent's storage, which does not move while
  // the child is open: the parent takes its next element only after the child has closed.
  struct Frame {
    BasicJson* value = nullptr;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Stores the value where the parse stands (root, end of the innermost array, or pending member)
  // and returns its address, which open() keeps in the new frame.
  template <typename Value>
  BasicJson* slot(Value&& value) {
    if (frames_.empty()) {
      root_ = BasicJson(std::forward<Value>(value));
      return &root_;
    }
    BasicJson* parent = frames_.back().value;
    if (parent->is_array()) {
      array_t& array = *parent->template get_ptr<array_t*>();
      array.emplace_back(std::forward<Value>(value));
      return &array.back();
    }
    *pending_ = BasicJson(std::forward<Value>(value));
    return pending_;
  }

  template <typename Value>
  bool place(Value&& value) {
    slot(std::forward<Value>(value));
    return true;
  }

  // Counts the containers already open: with a limit of 2, [[1]] passes and [[[1]]] stops at the
  // third bracket. Scalars take no level, so a limit of 0 still admits a lone number.
  bool open(typename BasicJson::value_t kind) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) {
      error_ = QStringLiteral("JSON nests deeper than %1 levels").arg(maxDepth_);
      return false;
    }
    frames_.push_back(Frame{slot(kind), nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  BasicJson& root_;
  const int maxDepth_;
  std::vector<Frame> frames_;
  // May still point into a finished member after close(); key() sets it again before slot() next
  // stores a member.
  BasicJson* pending_ = nullptr;
  QString error_;
};

template <typename BasicJson>
std::optional<double> numberWithin(const BasicJson& value, double lowest, double highest) {
  if (!value.is_number()) return std::nullopt;
  return outsideNumberWithin(value.template get<double>(), lowest, highest);
}

// The range check comes before the cast, because casting a double that qint64 cannot hold is
// undefined; `largest` must therefore stay below 2^63. Truncation goes toward zero: 2.9 gives 2
// and -2.9 gives -2.
template <typename BasicJson>
std::optional<qint64> wholeNumber(const BasicJson& value, double largest) {
  const std::optional<double> number = numberWithin(value, -largest, largest);
  if (!number) return std::nullopt;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<qint64>();
  return static_cast<qint64>(std::trunc(*number));
}

template <typename BasicJson>
BasicJson readOutsideBounded(std::string_view text, QString* error, int maxDepth) {
  BasicJson value;
  OutsideJsonBuilder<BasicJson> builder(value, maxDepth);
  bool parsed = false;
  try {
    // The parser is strict by default, so anything but whitespace after the first value refuses
    // the text.
    parsed = BasicJson::sax_parse(text.data(), text.data() + text.size(), &builder);
  } catch (const nlohmann::json::exception& thrown) {
    if (error) *error = QString::fromUtf8(thrown.what());
    return BasicJson(BasicJson::value_t::discarded);
  }
  if (!parsed) {
    if (error) *error = builder.error().isEmpty() ? QStringLiteral("Invalid JSON") : builder.error();
    return BasicJson(BasicJson::value_t::discarded);
  }
  // Also wipes the message of a refused first attempt when the text with nulls parses.
  if (error) error->clear();
  return value;
}

// True for a JSON number literal whose magnitude is beyond a double. The JSON parser refuses the
// whole text for one of those, where it should read as one unknown value.
bool beyondDouble(std::string_view literal) {
  // from_chars reports 1e999 and 1e-999 with the same error and leaves `value` untouched, so the
  // digits have to tell them apart.
  double value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range one way or the other: too large when the decimal order is not negative.
  std::size_t at = literal.starts_with('-') ? 1 : 0;
  // The power of ten of the first non-zero digit: 123 gives 2, 0.001 gives -3. With the exponent
  // added, 1e999 gives 999 (too large) and 0.001e-999 gives -1002 (too small, so not replaced).
  long long order = -1;
  bool significant = false;
  for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
    significant = significant || literal[at] != '0';
    if (significant) ++order;
  }
  if (at < literal.size() && literal[at] == '.') {
    for (++at; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
      if (significant) continue;
      significant = literal[at] != '0';
      if (!significant) --order;
    }
  }
  if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
    ++at;
    const bool negative = at < literal.size() && literal[at] == '-';
    if (at < literal.size() && (literal[at] == '-' || literal[at] == '+')) ++at;
    long long exponent = 0;
    for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
      // The cap keeps an exponent of many digits from overflowing the sum; its sign still decides
      // the result.
      exponent = std::min<long long>(exponent * 10 + (literal[at] - '0'), 1'000'000'000);
    }
    order += negative ? -exponent : exponent;
  }
  return order >= 0;
}

// The text with every number literal beyond a double replaced by null; nothing when there is
// none (then the text was refused for another reason).
std::optional<std::string> withOverflowingNumbersNulled(std::string_view json) {
  std::string result;
  result.reserve(json.size());
  bool changed = false;
  bool inString = false;
  for (std::size_t at = 0; at < json.size();) {
    const char c = json[at];
    if (inString) {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // Digits inside strings are copied, never read as numbers.
      const std::size_t length = c == '\\' && at + 1 < json.size() ? 2 : 1;
      result.append(json.substr(at, length));
      inString = c != '"';
      at += length;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Takes the whole run of number characters, even a malformed one; what is not replaced is
      // copied unchanged, so the second parse still refuses bad syntax.
      std::size_t end = at + 1;
      while (end < json.size() && std::string_view("0123456789.eE+-").find(json[end]) != std::string_view::npos) ++end;
      const std::string_view literal = json.substr(at, end - at);
      if (beyondDouble(literal)) {
        result.append("null");
        changed = true;
      } else {
        result.append(literal);
      }
      at = end;
    } else {
      inString = c == '"';
      result.push_back(c);
      ++at;
    }
  }
  if (!changed) return std::nullopt;
  return result;
}

// When nothing was replaced, the first refusal and its message stand; otherwise the second parse
// decides both.
template <typename BasicJson>
BasicJson readOutsideOverflowsAsNull(std::string_view text, QString* error, int maxDepth) {
  BasicJson value = readOutsideBounded<BasicJson>(text, error, maxDepth);
  if (!value.is_discarded()) return value;
  const std::optional<std::string> nulled = withOverflowingNumbersNulled(text);
  if (!nulled) return value;
  return readOutsideBounded<BasicJson>(*nulled, error, maxDepth);
}

}  // namespace

nlohmann::json readOutsideJson(std::string_view text, QString* error, int maxDepth) {
  return readOutsideBounded<nlohmann::json>(text, error, maxDepth);
}

nlohmann::ordered_json readOutsideOrderedJson(std::string_view text, QString* error, int maxDepth) {
  return readOutsideBounded<nlohmann::ordered_json>(text, error, maxDepth);
}

nlohmann::json readOutsideJsonOverflowsAsNull(std::string_view text, QString* error, int maxDepth) {
  return readOutsideOverflowsAsNull<nlohmann::json>(text, error, maxDepth);
}

nlohmann::ordered_json readOutsideOrderedJsonOverflowsAsNull(std::string_view text, QString* error, int maxDepth) {
  return readOutsideOverflowsAsNull<nlohmann::ordered_json>(text, error, maxDepth);
}

// Infinity is refused even where a bound is itself infinite.
std::optional<double> outsideNumberWithin(double value, double lowest, double highest) {
  // Written so that NaN fails too.
  if (!std::isfinite(value) || !(value >= lowest && value <= highest)) return std::nullopt;
  return value;
}

std::optional<double> outsideNumberWithin(const nlohmann::json& value, double lowest, double highest) {
  return numberWithin(value, lowest, highest);
}

std::optional<double> outsideNumberWithin(const nlohmann::ordered_json& value, double lowest, double highest) {
  return numberWithin(value, lowest, highest);
}

std::optional<qint64> outsideWholeNumber(const nlohmann::json& value, double largest) {
  return wholeNumber(value, largest);
}

std::optional<qint64> outsideWholeNumber(const nlohmann::ordered_json& value, double largest) {
  return wholeNumber(value, largest);
}

}  // namespace app::core
