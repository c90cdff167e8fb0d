#pragma once

// A text that may be absent, in the room of one QString (24 bytes where std::optional<QString>
// takes 32). Records that hold many optional texts (tens of thousands of downloads in a list) keep
// their fields this way. It reads like std::optional<QString>: absent is its own state, apart from
// a present null or empty text, through copies, moves and conversions to and from
// std::optional<QString>.
//
// Absent is a QString no text can be: no data and a negative size. It never leaves the class.

#include <QtCore/QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace app::core {

class OptionalText;

namespace detail {
template <typename U>
concept TextSource = std::is_convertible_v<U, QString> && !std::is_same_v<std::remove_cvref_t<U>, OptionalText> &&
                     !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                     !std::is_same_v<std::remove_cvref_t<U>, std::optional<QString>>;
}  // namespace detail

class OptionalText final {
public:
  using value_type = QString;

  OptionalText() noexcept : text_(absentText()) {}
  OptionalText(std::nullopt_t) noexcept : text_(absentText()) {}
  template <detail::TextSource U>
  OptionalText(U&& text) : text_(std::forward<U>(text)) {}
  OptionalText(const std::optional<QString>& text) : text_(text ? *text : absentText()) {}
  OptionalText(std::optional<QString>&& text) noexcept : text_(text ? std::move(*text) : absentText()) {}

  OptionalText(const OptionalText&) = default;
  OptionalText& operator=(const OptionalText&) = default;
  // A moved-from value keeps whether it was present (a present one holds a null text), as a
  // moved-from std::optional does.
  OptionalText(OptionalText&& other) noexcept : text_(std::move(other.text_)) {
    if (isAbsent(text_)) other.text_ = absentText();
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      const bool present = other.has_value();
      text_ = std::move(other.text_);
      other.text_ = present ? QString() : absentText();
    }
    return *this;
  }
  ~OptionalText() = default;

  OptionalText& operator=(std::nullopt_t) noexcept {
    text_ = absentText();
    return *this;
  }
  template <detail::TextSource U>
  OptionalText& operator=(U&& text) {
    text_ = QString(std::forward<U>(text));
    return *this;
  }
  OptionalText& operator=(const std::optional<QString>& text) {
    text_ = text ? *text : absentText();
    return *this;
  }
  OptionalText& operator=(std::optional<QString>&& text) noexcept {
    text_ = text ? std::move(*text) : absentText();
    return *this;
  }

  operator std::optional<QString>() const& {
    return has_value() ? std::optional<QString>(text_) : std::nullopt;
  }
  operator std::optional<QString>() && {
    return has_value() ? std::optional<QString>(std::move(text_)) : std::nullopt;
  }

  bool has_value() const noexcept { return !isAbsent(text_); }
  explicit operator bool() const noexcept { return has_value(); }

  // Only on a present value, as with std::optional.
  const QString& operator*() const& noexcept { return text_; }
  QString& operator*() & noexcept { return text_; }
  QString&& operator*() && noexcept { return std::move(text_); }
  const QString* operator->() const noexcept { return &text_; }
  QString* operator->() noexcept { return &text_; }

  const QString& value() const& {
    if (!has_value()) throw std::bad_optional_access();
    return text_;
  }
  QString& value() & {
    if (!has_value()) throw std::bad_optional_access();
    return text_;
  }
  template <typename U>
  QString value_or(U&& fallback) const& {
    return has_value() ? text_ : QString(std::forward<U>(fallback));
  }
  template <typename U>
  QString value_or(U&& fallback) && {
    return has_value() ? std::move(text_) : QString(std::forward<U>(fallback));
  }

  void reset() noexcept { text_ = absentText(); }
  template <typename... Args>
  QString& emplace(Args&&... args) {
    text_ = QString(std::forward<Args>(args)...);
    return text_;
  }
  void swap(OptionalText& other) noexcept { text_.swap(other.text_); }

  friend bool operator==(const OptionalText& lhs, const OptionalText& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !lhs.has_value() || lhs.text_ == rhs.text_;
  }
  friend bool operator==(const OptionalText& lhs, std::nullopt_t) noexcept { return !lhs.has_value(); }
  friend bool operator==(const OptionalText& lhs, const std::optional<QString>& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !rhs || lhs.text_ == *rhs;
  }
  template <detail::TextSource U>
  friend bool operator==(const OptionalText& lhs, const U& rhs) {
    return lhs.has_value() && lhs.text_ == rhs;
  }

private:
  static QString absentText() noexcept { return QString(QString::DataPointer(nullptr, nullptr, -1)); }
  static bool isAbsent(const QString& text) noexcept { return text.data_ptr().size < 0; }

  QString text_;
};

static_assert(sizeof(OptionalText) == sizeof(QString));

}  // namespace app::core
