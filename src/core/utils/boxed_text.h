#pragma once

// A text that may be absent, in the room of one pointer (8 bytes where OptionalText takes 24), for
// the fields a record rarely fills: an absent one holds nothing, a present one holds its text on the
// heap. Records held by the ten thousand (a downloads list) keep such fields this way. It reads like
// std::optional<QString> and OptionalText: absent is its own state, apart from a present null or
// empty text, through copies, moves and conversions.
//
// A moved-from present value keeps being present with a null text, as a moved-from std::optional
// does; that state shares one immutable null text, so that a move never allocates, and takes a
// text of its own on the first write through it.

#include "core/utils/optional_text.h"

#include <QtCore/QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace app::core {

class BoxedText;

namespace detail {
template <typename U>
concept BoxedTextSource = std::is_convertible_v<U, QString> && !std::is_same_v<std::remove_cvref_t<U>, BoxedText> &&
                          !std::is_same_v<std::remove_cvref_t<U>, OptionalText> &&
                          !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                          !std::is_same_v<std::remove_cvref_t<U>, std::optional<QString>>;
}  // namespace detail

class BoxedText final {
public:
  using value_type = QString;

  BoxedText() noexcept = default;
  BoxedText(std::nullopt_t) noexcept {}
  template <detail::BoxedTextSource U>
  BoxedText(U&& text) : box_(new QString(std::forward<U>(text))) {}
  BoxedText(const std::optional<QString>& text) : box_(text ? new QString(*text) : nullptr) {}
  BoxedText(std::optional<QString>&& text) : box_(text ? new QString(std::move(*text)) : nullptr) {}
  BoxedText(const OptionalText& text) : box_(text ? new QString(*text) : nullptr) {}
  BoxedText(OptionalText&& text) : box_(text ? new QString(std::move(*text)) : nullptr) {}

  BoxedText(const BoxedText& other) : box_(copyOf(other.box_)) {}
  BoxedText(BoxedText&& other) noexcept : box_(std::exchange(other.box_, other.box_ ? sharedNull() : nullptr)) {}
  BoxedText& operator=(const BoxedText& other) {
    if (this != &other) replace(copyOf(other.box_));
    return *this;
  }
  BoxedText& operator=(BoxedText&& other) noexcept {
    if (this != &other) replace(std::exchange(other.box_, other.box_ ? sharedNull() : nullptr));
    return *this;
  }
  ~BoxedText() { release(box_); }

  BoxedText& operator=(std::nullopt_t) noexcept {
    replace(nullptr);
    return *this;
  }
  template <detail::BoxedTextSource U>
  BoxedText& operator=(U&& text) {
    assign(QString(std::forward<U>(text)));
    return *this;
  }
  BoxedText& operator=(const std::optional<QString>& text) {
    if (text) {
      assign(*text);
    } else {
      replace(nullptr);
    }
    return *this;
  }
  BoxedText& operator=(std::optional<QString>&& text) {
    if (text) {
      assign(std::move(*text));
    } else {
      replace(nullptr);
    }
    return *this;
  }
  BoxedText& operator=(const OptionalText& text) { return *this = static_cast<std::optional<QString>>(text); }

  operator std::optional<QString>() const& { return box_ ? std::optional<QString>(*box_) : std::nullopt; }
  operator std::optional<QString>() && {
    if (!box_) return std::nullopt;
    std::optional<QString> text(std::move(*writable()));
    return text;
  }

  bool has_value() const noexcept { return box_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  // Only on a present value, as with std::optional.
  const QString& operator*() const& noexcept { return *box_; }
  QString& operator*() & { return *writable(); }
  QString&& operator*() && { return std::move(*writable()); }
  const QString* operator->() const noexcept { return box_; }
  QString* operator->() { return writable(); }

  const QString& value() const& {
    if (!has_value()) throw std::bad_optional_access();
    return *box_;
  }
  QString& value() & {
    if (!has_value()) throw std::bad_optional_access();
    return *writable();
  }
  template <typename U>
  QString value_or(U&& fallback) const& {
    return has_value() ? *box_ : QString(std::forward<U>(fallback));
  }
  template <typename U>
  QString value_or(U&& fallback) && {
    return has_value() ? std::move(*writable()) : QString(std::forward<U>(fallback));
  }

  void reset() noexcept { replace(nullptr); }
  template <typename... Args>
  QString& emplace(Args&&... args) {
    assign(QString(std::forward<Args>(args)...));
    return *box_;
  }
  void swap(BoxedText& other) noexcept { std::swap(box_, other.box_); }

  friend bool operator==(const BoxedText& lhs, const BoxedText& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !lhs.has_value() || *lhs.box_ == *rhs.box_;
  }
  friend bool operator==(const BoxedText& lhs, std::nullopt_t) noexcept { return !lhs.has_value(); }
  friend bool operator==(const BoxedText& lhs, const std::optional<QString>& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !rhs || *lhs.box_ == *rhs;
  }
  friend bool operator==(const BoxedText& lhs, const OptionalText& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !rhs || *lhs.box_ == *rhs;
  }
  template <detail::BoxedTextSource U>
  friend bool operator==(const BoxedText& lhs, const U& rhs) {
    return lhs.has_value() && *lhs.box_ == rhs;
  }

private:
  // The one null text every moved-from present value points at; never written through.
  static QString* sharedNull() noexcept {
    static QString null;
    return &null;
  }
  static QString* copyOf(const QString* box) {
    if (box == nullptr || box == sharedNull()) return const_cast<QString*>(box);
    return new QString(*box);
  }
  static void release(QString* box) noexcept {
    if (box != sharedNull()) delete box;
  }
  void replace(QString* box) noexcept {
    release(std::exchange(box_, box));
  }
  void assign(QString text) {
    if (box_ != nullptr && box_ != sharedNull()) {
      *box_ = std::move(text);
    } else {
      box_ = new QString(std::move(text));
    }
  }
  // The text of a present value, made its own first where it shares the null one.
  QString* writable() {
    if (box_ == sharedNull()) box_ = new QString();
    return box_;
  }

  QString* box_ = nullptr;
};

static_assert(sizeof(BoxedText) == sizeof(void*));

}  // namespace app::core
