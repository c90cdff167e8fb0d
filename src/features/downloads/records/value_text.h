#pragma once

// Shared helpers of the download value types: their diagnostic texts ("Type(field: value, ...)"),
// date-time equality by instant and zone, and hashes of date-times.

#include "core/errors/text_form.h"
#include "features/downloads/records/chapter_range.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <concepts>
#include <cstddef>
#include <optional>

namespace app::downloads::detail {

// "2024-05-01T10:00:00.000" (local), with "Z" or the offset for other zones.
QString dateTimeText(const QDateTime& moment);
// "1:02:05.000000".
QString durationText(Duration span);

template <typename T>
QString valueText(const T& value);

template <typename T>
concept HasFreeToString = requires(const T& value) {
  { toString(value) } -> std::convertible_to<QString>;
};

template <typename T>
QString valueText(const std::optional<T>& value) {
  return value ? valueText(*value) : QStringLiteral("null");
}

template <typename T>
QString valueText(const T& value) {
  if constexpr (std::is_same_v<T, QDateTime>) {
    return dateTimeText(value);
  } else if constexpr (std::is_same_v<T, Duration>) {
    return durationText(value);
  } else if constexpr (std::is_enum_v<T> && HasFreeToString<T>) {
    return toString(value);
  } else {
    return core::textOf(value);
  }
}

// Builds "Type(a: 1, b: text)".
class FieldPrinter final {
 public:
  explicit FieldPrinter(const char* type) : text_(QString::fromLatin1(type) + QLatin1Char('(')) {}

  template <typename T>
  FieldPrinter& add(const char* name, const T& value) {
    if (!first_) text_ += QLatin1String(", ");
    first_ = false;
    text_ += QLatin1String(name) + QLatin1String(": ") + valueText(value);
    return *this;
  }

  QString finish() const { return text_ + QLatin1Char(')'); }

 private:
  QString text_;
  bool first_ = true;
};

// Same instant and same kind of zone (local, UTC, offset); two invalid values are equal.
bool sameDateTime(const QDateTime& a, const QDateTime& b);
bool sameDateTime(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);
std::size_t dateTimeHash(const QDateTime& moment);
std::size_t dateTimeHash(const std::optional<QDateTime>& moment);

}  // namespace app::downloads::detail
