#pragma once

// An optional 64-bit integer in the room of one (8 bytes where std::optional<qint64> takes 16), for
// records held by the ten thousand (a downloads list). It reads like std::optional<qint64>.
//
// Absent is the lowest qint64, which none of the values kept this way can be: durations, counts,
// positions, indexes and offsets are never that far below zero. Storing that value itself reads
// back as absent.

#include <QtCore/qglobal.h>

#include <compare>
#include <concepts>
#include <limits>
#include <optional>
#include <stdexcept>

namespace app::core {

class OptionalInt64 final {
public:
  using value_type = qint64;

  constexpr OptionalInt64() noexcept = default;
  constexpr OptionalInt64(std::nullopt_t) noexcept {}
  constexpr OptionalInt64(qint64 value) noexcept : value_(value) {}
  constexpr OptionalInt64(const std::optional<qint64>& value) noexcept : value_(value ? *value : kAbsent) {}

  constexpr OptionalInt64& operator=(std::nullopt_t) noexcept {
    value_ = kAbsent;
    return *this;
  }
  constexpr OptionalInt64& operator=(qint64 value) noexcept {
    value_ = value;
    return *this;
  }
  constexpr OptionalInt64& operator=(const std::optional<qint64>& value) noexcept {
    value_ = value ? *value : kAbsent;
    return *this;
  }

  constexpr operator std::optional<qint64>() const noexcept {
    return has_value() ? std::optional<qint64>(value_) : std::nullopt;
  }

  constexpr bool has_value() const noexcept { return value_ != kAbsent; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Only on a present value, as with std::optional.
  constexpr const qint64& operator*() const noexcept { return value_; }
  constexpr qint64& operator*() noexcept { return value_; }

  constexpr qint64 value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  template <typename U>
  constexpr qint64 value_or(U&& fallback) const {
    return has_value() ? value_ : static_cast<qint64>(fallback);
  }

  constexpr void reset() noexcept { value_ = kAbsent; }
  constexpr qint64& emplace(qint64 value) noexcept {
    value_ = value;
    return value_;
  }
  constexpr void swap(OptionalInt64& other) noexcept { std::swap(value_, other.value_); }

  // Comparisons as std::optional makes them: absent equals absent and orders before any value.
  friend constexpr bool operator==(const OptionalInt64& lhs, const OptionalInt64& rhs) noexcept {
    return lhs.value_ == rhs.value_;
  }
  friend constexpr std::strong_ordering operator<=>(const OptionalInt64& lhs, const OptionalInt64& rhs) noexcept {
    return lhs.value_ <=> rhs.value_;
  }
  friend constexpr bool operator==(const OptionalInt64& lhs, std::nullopt_t) noexcept { return !lhs.has_value(); }
  friend constexpr bool operator==(const OptionalInt64& lhs, const std::optional<qint64>& rhs) noexcept {
    return lhs == OptionalInt64(rhs);
  }
  friend constexpr std::strong_ordering operator<=>(const OptionalInt64& lhs,
                                                    const std::optional<qint64>& rhs) noexcept {
    return lhs <=> OptionalInt64(rhs);
  }
  template <std::integral U>
  friend constexpr bool operator==(const OptionalInt64& lhs, U rhs) noexcept {
    return lhs.has_value() && lhs.value_ == static_cast<qint64>(rhs);
  }
  template <std::integral U>
  friend constexpr std::strong_ordering operator<=>(const OptionalInt64& lhs, U rhs) noexcept {
    if (!lhs.has_value()) return std::strong_ordering::less;
    return lhs.value_ <=> static_cast<qint64>(rhs);
  }

private:
  static constexpr qint64 kAbsent = std::numeric_limits<qint64>::min();

  qint64 value_ = kAbsent;
};

static_assert(sizeof(OptionalInt64) == sizeof(qint64));

}  // namespace app::core
