/*
 * Gives the immutable dynamic value its text form, hash and deep equality, each by testing one
 * held type after another until one matches. Lists and maps sit behind shared pointers to const,
 * so copies of a value share them. Equality and hash belong together: values that compare equal
 * have to hash equally.
 */
#include "core/errors/any_value.h"

namespace app::core {

// Null for another type; otherwise a borrowed pointer that lives only while some value still holds
// the list.
const AnyValue::List* AnyValue::asList() const {
  const auto* list = std::get_if<std::shared_ptr<const List>>(&value_);
  return list ? list->get() : nullptr;
}

const AnyValue::Map* AnyValue::asMap() const {
  const auto* map = std::get_if<std::shared_ptr<const Map>>(&value_);
  return map ? map->get() : nullptr;
}

QString AnyValue::toString() const {
  if (isNull()) return QStringLiteral("null");
  if (const auto* b = asBool()) return textOf(*b);
  if (const auto* i = asInt()) return textOf(*i);
  if (const auto* d = asDouble()) return textOf(*d);
  if (const auto* s = asString()) return *s;
  if (const auto* list = asList()) return textOf(*list);
  // Only a map is left here, so a newly added type needs its own test above.
  return asMap()->toString();
}

std::size_t AnyValue::hash() const {
  if (isNull()) return 0;
  if (const auto* b = asBool()) return *b ? 0x7472 : 0x6661;
  if (const auto* i = asInt()) return hashOf(*i);
  if (const auto* d = asDouble()) return hashOf(*d);
  if (const auto* s = asString()) return qHash(*s);
  if (const auto* list = asList()) return hashOf(*list);
  return asMap()->hash();
}

bool operator==(const AnyValue& lhs, const AnyValue& rhs) {
  // Numbers compare by value across integer and double.
  const bool lhsNumber = lhs.asInt() || lhs.asDouble();
  const bool rhsNumber = rhs.asInt() || rhs.asDouble();
  if (lhsNumber && rhsNumber) {
    if (lhs.asInt() && rhs.asInt()) return *lhs.asInt() == *rhs.asInt();
    // A mixed pair is compared as doubles, so 1 equals 1.0.
    const double a = lhs.asInt() ? static_cast<double>(*lhs.asInt()) : *lhs.asDouble();
    const double b = rhs.asInt() ? static_cast<double>(*rhs.asInt()) : *rhs.asDouble();
    return a == b;
  }
  // Past this check both sides hold the same type, so the rhs accessors below can be dereferenced.
  if (lhs.value_.index() != rhs.value_.index()) return false;
  if (lhs.isNull()) return true;
  if (const auto* b = lhs.asBool()) return *b == *rhs.asBool();
  if (const auto* s = lhs.asString()) return *s == *rhs.asString();
  if (const auto* list = lhs.asList()) return *list == *rhs.asList();
  return *lhs.asMap() == *rhs.asMap();
}

}  // namespace app::core
