#pragma once

// Text forms, type names and value hashes shared by Result, AnyValue and the exception family.
// Results and exceptions print their fields the same way everywhere (logs, reports, tests), and
// equal values must hash equally, so these rules live in one place.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace app::core {

class BoxedText;
class OptionalInt64;
class OptionalText;

inline std::size_t hashCombine(std::size_t seed, std::size_t value) noexcept {
  // 64-bit variant of the usual golden-ratio mix.
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Readable name of a type, used in "Result<T>" text forms. Types of our own may specialise it or
// provide `static QString typeName()`.
template <typename T, typename = void>
struct TypeName {
  static QString name();
};

namespace detail {
QString demangledTypeName(const char* mangled);

template <typename T>
concept HasStaticTypeName = requires {
  { T::typeName() } -> std::convertible_to<QString>;
};
template <typename T>
concept HasToString = requires(const T& value) {
  { value.toString() } -> std::convertible_to<QString>;
};
template <typename T>
concept HasHashMember = requires(const T& value) {
  { value.hash() } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept HasQHash = requires(const T& value) {
  { qHash(value) } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept HasStdHash = requires(const T& value) {
  { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <>
struct IsOptional<OptionalText> : std::true_type {};
template <>
struct IsOptional<BoxedText> : std::true_type {};
template <>
struct IsOptional<OptionalInt64> : std::true_type {};
template <typename T>
struct IsSequence : std::false_type {};
template <typename T, typename A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsSequence<QList<T>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
}  // namespace detail

template <typename T, typename Enable>
QString TypeName<T, Enable>::name() {
  if constexpr (detail::HasStaticTypeName<T>) {
    return T::typeName();
  } else if constexpr (std::is_same_v<T, bool>) {
    return QStringLiteral("bool");
  } else if constexpr (std::is_integral_v<T>) {
    return QStringLiteral("int");
  } else if constexpr (std::is_floating_point_v<T>) {
    return QStringLiteral("double");
  } else if constexpr (std::is_same_v<T, QString>) {
    return QStringLiteral("String");
  } else if constexpr (detail::IsOptional<T>::value) {
    return TypeName<typename T::value_type>::name() + QLatin1Char('?');
  } else if constexpr (detail::IsSequence<T>::value) {
    return QStringLiteral("List<") + TypeName<typename T::value_type>::name() + QLatin1Char('>');
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    return TypeName<std::remove_const_t<typename T::element_type>>::name();
  } else {
    return detail::demangledTypeName(typeid(T).name());
  }
}

// The text form of a value: its own toString() when it has one, lists as "[a, b]", an empty
// optional or null pointer as "null", and "Instance of 'T'" for a value without a text form.
template <typename T>
QString textOf(const T& value) {
  if constexpr (std::is_same_v<T, QString>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
  } else if constexpr (std::is_integral_v<T>) {
    return QString::number(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    QString text = QString::number(static_cast<double>(value), 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf")) &&
        !text.contains(QLatin1String("nan"))) {
      text += QLatin1String(".0");
    }
    return text;
  } else if constexpr (detail::HasToString<T>) {
    return value.toString();
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? textOf(*value) : QStringLiteral("null");
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    return value ? textOf(*value) : QStringLiteral("null");
  } else if constexpr (detail::IsSequence<T>::value) {
    QString text = QStringLiteral("[");
    bool first = true;
    for (const auto& element : value) {
      if (!first) text += QLatin1String(", ");
      first = false;
      text += textOf(element);
    }
    return text + QLatin1Char(']');
  } else {
    return QStringLiteral("Instance of '") + TypeName<T>::name() + QLatin1Char('\'');
  }
}

// Hash consistent with ==: sequences element by element in order, optionals by their content.
template <typename T>
std::size_t hashOf(const T& value) {
  if constexpr (detail::HasHashMember<T>) {
    return value.hash();
  } else if constexpr (std::is_same_v<T, QString>) {
    return qHash(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Integral doubles hash like the integer they equal.
    const double d = static_cast<double>(value);
    if (d == d && d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
      return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
    }
    return std::hash<double>{}(d);
  } else if constexpr (std::is_integral_v<T>) {
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? hashCombine(1, hashOf(*value)) : 0;
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    return value ? hashOf(*value) : 0;
  } else if constexpr (detail::IsSequence<T>::value) {
    std::size_t seed = 0x51ed270b;
    for (const auto& element : value) seed = hashCombine(seed, hashOf(element));
    return seed;
  } else if constexpr (detail::HasQHash<T>) {
    return qHash(value);
  } else if constexpr (detail::HasStdHash<T>) {
    return std::hash<T>{}(value);
  } else {
    static_assert(detail::HasStdHash<T>, "type has no hash: give it a hash() member");
    return 0;
  }
}

}  // namespace app::core
