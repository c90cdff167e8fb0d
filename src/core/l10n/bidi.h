#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <concepts>
#include <type_traits>

namespace app::l10n {

// First-strong direction tests, examined per UTF-16 code unit. Digits, spaces, punctuation and
// symbols are neutral; a text with no strong character starts in neither direction.
struct Bidi {
  Bidi() = delete;
  // True when a left-to-right character comes before any right-to-left one.
  static bool startsWithLtr(const QString& text);
  // True when a right-to-left character comes before any left-to-right one.
  static bool startsWithRtl(const QString& text);
};

inline constexpr QChar kLeftToRightIsolate{0x2066};
inline constexpr QChar kFirstStrongIsolate{0x2068};
inline constexpr QChar kPopDirectionalIsolate{0x2069};

// Wraps a value in a left-to-right isolate so that numbers and versions keep their order inside
// right-to-left sentences.
QString ltrIsolate(const QString& value);

template <typename T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t> &&
         !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>) QString ltrIsolate(T value) {
  return ltrIsolate(QString::number(value));
}

template <typename T>
requires std::floating_point<T> QString ltrIsolate(T value) {
  return ltrIsolate(QString::number(static_cast<double>(value), 'g', QLocale::FloatingPointShortest));
}

// Wraps a text in a first-strong isolate: its own first strong character sets its direction.
QString fsiIsolate(const QString& text);

}  // namespace app::l10n
