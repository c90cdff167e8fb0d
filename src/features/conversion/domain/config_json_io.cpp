/*
 * Turns stored JSON values into typed fields and back, and renders a finished document as compact
 * text. Each reader checks the JSON type first and, on a mismatch, returns false with a message
 * that lacks the key; the field templates in the header add it through keyError. Writers fill a
 * slot that appendKey has just made, and of these only the one for reals can fail. Order matters
 * throughout: objects keep their keys as appended, and ObjectReader relies on that to find the
 * next key without a search.
 */
#include "features/conversion/domain/config_json_io.h"

#include "features/conversion/public/domain/number_format.h"

#include <QtCore/QHash>

#include <limits>

namespace app::conversion::json_io {

// For the keys a, b, c read in order, each is found with one comparison. If b is skipped, c is
// found by a search and `next_` becomes 3. A stored null also moves `next_` on, a missing key
// leaves it where it was.
const Json* ObjectReader::at(const char* key) {
  // The ordered object is a vector of pairs, which is what allows access by index. get_ref throws
  // if the value is not an object, so callers check the type first.
  const Json::object_t& entries = object_.get_ref<const Json::object_t&>();
  auto found = entries.end();
  if (next_ < entries.size() && (entries.begin() + std::ptrdiff_t(next_))->first == key)
    found = entries.begin() + std::ptrdiff_t(next_);
  else
    found = entries.find(key);
  if (found == entries.end()) return nullptr;
  next_ = std::size_t(found - entries.begin()) + 1;
  return found->second.is_null() ? nullptr : &found->second;
}

// The reference holds only until the next append, which may move the entries; writeField fills it
// at once. A key appended twice would be stored twice.
Json& appendKey(Json& object, const char* key) {
  Json::object_t& entries = object.get_ref<Json::object_t&>();
  entries.push_back({std::string(key), Json()});
  return entries.back().second;
}

QString keyError(const char* key, const QString& what) {
  return QStringLiteral("\"%1\" %2").arg(QString::fromUtf8(key), what);
}

// The library stores integers as signed or unsigned, and is_number_integer is true for both, hence
// two branches. A real such as 3.0 is refused.
bool readValue(const Json& value, qint64& out, QString& error) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<qint64>();
    return true;
  }
  // A value above 9223372036854775807 is refused, as the cast would turn it negative.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
    out = static_cast<qint64>(value.get<std::uint64_t>());
    return true;
  }
  error = QStringLiteral("expected an integer");
  return false;
}

// Integers are accepted as well: a stored 2 reads as 2.0.
bool readValue(const Json& value, double& out, QString& error) {
  if (!value.is_number()) {
    error = QStringLiteral("expected a number");
    return false;
  }
  out = value.get<double>();
  return true;
}

bool readValue(const Json& value, bool& out, QString& error) {
  if (!value.is_boolean()) {
    error = QStringLiteral("expected true or false");
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool readValue(const Json& value, QString& out, QString& error) {
  if (!value.is_string()) {
    error = QStringLiteral("expected a text");
    return false;
  }
  out = QString::fromStdString(value.get_ref<const std::string&>());
  return true;
}

// The list is cleared before its elements are checked, so after a false return it may hold only
// the texts before the bad one.
bool readValue(const Json& value, QStringList& out, QString& error) {
  if (!value.is_array()) {
    error = QStringLiteral("expected an array of texts");
    return false;
  }
  out.clear();
  out.reserve(qsizetype(value.size()));
  for (const Json& element : value) {
    if (!element.is_string()) {
      error = QStringLiteral("expected an array of texts");
      return false;
    }
    out.append(QString::fromStdString(element.get_ref<const std::string&>()));
  }
  return true;
}

// Keeps the pairs in stored order. As with the list, a false return can leave the map partly
// filled.
bool readValue(const Json& value, TextMap& out, QString& error) {
  if (!value.is_object()) {
    error = QStringLiteral("expected an object of texts");
    return false;
  }
  out.clear();
  out.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_string()) {
      error = QStringLiteral("expected an object of texts");
      return false;
    }
    out.emplace_back(QString::fromStdString(it.key()), QString::fromStdString(it->get_ref<const std::string&>()));
  }
  return true;
}

bool writeValue(Json& slot, qint64 value, QString&) {
  slot = value;
  return true;
}

bool writeValue(Json& slot, double value, QString& error) {
  if (!std::isfinite(value)) {
    error = QStringLiteral("holds %1, which JSON cannot write").arg(shortestNumber(value));
    return false;
  }
  slot = value;
  return true;
}

bool writeValue(Json& slot, bool value, QString&) {
  slot = value;
  return true;
}

bool writeValue(Json& slot, const QString& value, QString&) {
  slot = value.toStdString();
  return true;
}

bool writeValue(Json& slot, const QStringList& value, QString&) {
  slot = Json::array();
  for (const QString& item : value) slot.push_back(item.toStdString());
  return true;
}

bool writeValue(Json& slot, const TextMap& value, QString&) {
  // The object's own insert looks each key up from the start; an index keeps many tags linear.
  // A repeated key keeps its first place and takes the last value, as an insert by key would.
  slot = Json::object();
  Json::object_t& object = slot.get_ref<Json::object_t&>();
  object.reserve(value.size());
  // Holds positions in `object` by key. For the pairs a=1, b=2, a=3 the third finds a at position
  // 0 and overwrites it, which leaves a=3, b=2.
  QHash<QString, std::size_t> placed;
  placed.reserve(qsizetype(value.size()));
  for (const auto& [key, text] : value) {
    const auto found = placed.constFind(key);
    if (found != placed.constEnd()) {
      (object.begin() + std::ptrdiff_t(*found))->second = text.toStdString();
      continue;
    }
    // Recorded before the append, while the size is still the position that the new entry will
    // get.
    placed.insert(key, object.size());
    object.push_back({key.toStdString(), Json(text.toStdString())});
  }
  return true;
}

std::size_t hashValue(qint64 value) { return qHash(value); }
std::size_t hashValue(double value) { return qHash(value); }
std::size_t hashValue(bool value) { return value ? 1231 : 1237; }
std::size_t hashValue(const QString& value) { return qHash(value); }
// Folds the items in one after another, so the same texts in another order generally hash
// differently. An empty list gives 0.
std::size_t hashValue(const QStringList& value) {
  std::size_t seed = 0;
  for (const QString& item : value) seed = combineHash(seed, qHash(item));
  return seed;
}

namespace {

// Escapes the quote, the backslash and control characters below 0x20, as JSON requires; the bytes
// of multi-byte UTF-8 characters are copied as they are.
void appendString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
      }
    } else {
      out += c;
    }
  }
  out += '"';
}

// Walks objects and arrays itself instead of calling dump() on them, so that reals at any depth go
// through shortestNumber.
void appendText(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendText(out, *it);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        appendText(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += shortestNumber(value.get<double>()).toStdString();
      return;
    case Json::value_t::string:
      // Texts come from QString, so they are valid UTF-8 and pass through unescaped.
      appendString(out, value.get_ref<const std::string&>());
      return;
    // Null, booleans and integers, whose dump() is already compact.
    default:
      out += value.dump();
      return;
  }
}

}  // namespace

// The reserve only spares early reallocations; longer texts grow past it.
std::string compactText(const Json& value) {
  std::string out;
  out.reserve(2048);
  appendText(out, value);
  return out;
}

}  // namespace app::conversion::json_io
