#pragma once

// AnyValue: the "any value" payload that exceptions carry in their `data` field and results may
// carry as data. JSON types would not do here: ordered JSON compares maps in key order and hashes
// 1 and 1.0 differently, while these payloads need deep, order-free map equality with a hash that
// agrees with it, and a short readable text form for logs ("{code: 7, ids: [1, 2]}").

#include "core/errors/text_form.h"

#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace app::core {

// A map with text keys that keeps insertion order for its text form and iteration, and compares
// and hashes independently of that order. Writing an existing key replaces its value in place.
template <typename V>
class OrderedMap {
public:
  using Entry = std::pair<QString, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) insert(entry.first, entry.second);
  }

  void insert(const QString& key, V value) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(key, std::move(value));
  }

  // Null when the key is absent.
  const V* find(const QString& key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  QString toString() const {
    QString text = QStringLiteral("{");
    bool first = true;
    for (const auto& [key, value] : entries_) {
      if (!first) text += QLatin1String(", ");
      first = false;
      text += key + QLatin1String(": ") + textOf(value);
    }
    return text + QLatin1Char('}');
  }

  std::size_t hash() const {
    // Sum of per-entry hashes: independent of insertion order, like ==.
    std::size_t sum = 0x6d61702e;
    for (const auto& [key, value] : entries_) sum += hashCombine(qHash(key), hashOf(value));
    return sum;
  }

  friend bool operator==(const OrderedMap& lhs, const OrderedMap& rhs) {
    if (lhs.size() != rhs.size()) return false;
    for (const auto& [key, value] : lhs.entries_) {
      const V* other = rhs.find(key);
      if (!other || !(*other == value)) return false;
    }
    return true;
  }

private:
  std::vector<Entry> entries_;
};

using TextMap = OrderedMap<QString>;

// An immutable dynamic value: null, bool, integer, double, text, list or map (text keys).
// Integers and doubles that hold the same number are equal, as in the JSON the payloads come from.
class AnyValue {
public:
  using List = std::vector<AnyValue>;
  using Map = OrderedMap<AnyValue>;

  AnyValue() = default;
  AnyValue(std::nullptr_t) {}
  AnyValue(bool value) : value_(value) {}
  AnyValue(int value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(long value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(long long value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(unsigned long value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(unsigned long long value) : value_(static_cast<std::int64_t>(value)) {}
  AnyValue(double value) : value_(value) {}
  AnyValue(const char* text) : value_(QString::fromUtf8(text)) {}
  AnyValue(QString text) : value_(std::move(text)) {}
  AnyValue(List list) : value_(std::make_shared<const List>(std::move(list))) {}
  AnyValue(Map map) : value_(std::make_shared<const Map>(std::move(map))) {}

  static QString typeName() { return QStringLiteral("Object?"); }

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  const bool* asBool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&value_); }
  const double* asDouble() const { return std::get_if<double>(&value_); }
  const QString* asString() const { return std::get_if<QString>(&value_); }
  const List* asList() const;
  const Map* asMap() const;

  QString toString() const;
  std::size_t hash() const;

  friend bool operator==(const AnyValue& lhs, const AnyValue& rhs);

private:
  std::variant<std::monostate, bool, std::int64_t, double, QString, std::shared_ptr<const List>,
               std::shared_ptr<const Map>>
      value_;
};

}  // namespace app::core
