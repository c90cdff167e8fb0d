#pragma once

// Byte encoding of the calls into the native core and of its replies. Numbers travel in host byte
// order, texts as a 4-byte length and strict UTF-8, optionals behind a presence byte and lists
// behind a 4-byte count. Header-only and free of Qt, so the library and the bridge share one copy
// and cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace app::native::wire {

// First byte of every reply message.
enum class Action : std::uint8_t { success = 0, error = 1, endOfStream = 2, panic = 3 };

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
inline bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t minimum;
    std::uint32_t point;
    if ((lead & 0xe0) == 0xc0) {
      length = 2, minimum = 0x80, point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, minimum = 0x800, point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, minimum = 0x10000, point = lead & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    if (point < minimum || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

class Writer {
 public:
  void boolean(bool value) { bytes_.push_back(value ? '\1' : '\0'); }
  void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void i32(std::int32_t value) { raw(value); }
  void u32(std::uint32_t value) { raw(value); }
  void i64(std::int64_t value) { raw(value); }
  void u64(std::uint64_t value) { raw(value); }
  void f64(double value) { raw(value); }
  void text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value.data(), value.size());
  }

  template <typename T, typename Write>
  void optional(const std::optional<T>& value, Write&& write) {
    boolean(value.has_value());
    if (value) write(*value);
  }
  void optionalText(const std::optional<std::string>& value) {
    optional(value, [this](const std::string& v) { text(v); });
  }
  void optionalU32(const std::optional<std::uint32_t>& value) {
    optional(value, [this](std::uint32_t v) { u32(v); });
  }
  void optionalU64(const std::optional<std::uint64_t>& value) {
    optional(value, [this](std::uint64_t v) { u64(v); });
  }
  void optionalF64(const std::optional<double>& value) {
    optional(value, [this](double v) { f64(v); });
  }

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }
  void clear() { bytes_.clear(); }

 private:
  template <typename T>
  void raw(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    char buffer[sizeof(T)];
    std::memcpy(buffer, &value, sizeof(T));
    bytes_.append(buffer, sizeof(T));
  }

  std::string bytes_;
};

// Reads what a Writer wrote. The first failure (too few bytes, malformed UTF-8) makes ok() false
// for good and every later read answers a zero value, so a decoder checks once at the end.
class Reader {
 public:
  Reader(const void* data, std::size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  explicit Reader(std::string_view bytes) : Reader(bytes.data(), bytes.size()) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && position_ == size_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return ok_ ? size_ - position_ : 0; }
  // A list count that cannot be right (more items than bytes left) fails the reader.
  std::uint32_t count() {
    const std::uint32_t value = u32();
    if (value > remaining()) return fail<std::uint32_t>();
    return value;
  }

  bool boolean() { return u8() != 0; }
  std::uint8_t u8() { return raw<std::uint8_t>(); }
  std::int32_t i32() { return raw<std::int32_t>(); }
  std::uint32_t u32() { return raw<std::uint32_t>(); }
  std::int64_t i64() { return raw<std::int64_t>(); }
  std::uint64_t u64() { return raw<std::uint64_t>(); }
  double f64() { return raw<double>(); }

  std::string text() { return std::string(textView()); }
  // The text without a copy; valid as long as the bytes read are.
  std::string_view textView() {
    const std::uint32_t length = u32();
    if (!ok_ || size_ - position_ < length) return fail<std::string_view>();
    const std::string_view value(data_ + position_, length);
    if (!isValidUtf8(value)) return fail<std::string_view>();
    position_ += length;
    return value;
  }

  template <typename Read>
  auto optional(Read&& read) -> std::optional<decltype(read())> {
    if (!boolean() || !ok_) return std::nullopt;
    auto value = read();
    if (!ok_) return std::nullopt;
    return value;
  }
  std::optional<std::string> optionalText() {
    return optional([this] { return text(); });
  }
  std::optional<std::uint32_t> optionalU32() {
    return optional([this] { return u32(); });
  }
  std::optional<std::uint64_t> optionalU64() {
    return optional([this] { return u64(); });
  }
  std::optional<double> optionalF64() {
    return optional([this] { return f64(); });
  }

 private:
  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  template <typename T>
  T raw() {
    if (!ok_ || size_ - position_ < sizeof(T)) return fail<T>();
    T value;
    std::memcpy(&value, data_ + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }

  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace app::native::wire
