/*
 * Finds a text's direction from its first strongly directed character, and wraps texts in isolate
 * characters so that they do not disturb the direction of the text around them.
 */
#include "core/l10n/bidi.h"

namespace app::l10n {

namespace {

enum class Strength { neutral, leftToRight, rightToLeft };

// The ranges are per UTF-16 code unit, so the surrogates of characters outside the Basic
// Multilingual Plane (U+D800..U+DFFF) fall inside the left-to-right range U+2C00..U+FB1C.
constexpr Strength strengthOf(char16_t u) {
  if ((u >= 0x0591 && u <= 0x07FF) || (u >= 0xFB1D && u <= 0xFDFD) || (u >= 0xFE70 && u <= 0xFEFC))
    return Strength::rightToLeft;
  if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= 0x00C0 && u <= 0x00D6) ||
      (u >= 0x00D8 && u <= 0x00F6) || (u >= 0x00F8 && u <= 0x02B8) || (u >= 0x0300 && u <= 0x0590) ||
      (u >= 0x0800 && u <= 0x1FFF) || (u >= 0x2C00 && u <= 0xFB1C) || (u >= 0xFDFE && u <= 0xFE6F) ||
      u >= 0xFEFD)
    return Strength::leftToRight;
  // Besides digits and spaces this covers U+2000..U+2BFF, hence the isolate characters themselves,
  // so a wrapped text is judged by its content.
  return Strength::neutral;
}

// Neutral characters are skipped: "12 abc" is left-to-right, while "12" and an empty text are
// neutral.
Strength firstStrong(const QString& text) {
  for (const QChar c : text) {
    const Strength strength = strengthOf(c.unicode());
    if (strength != Strength::neutral) return strength;
  }
  return Strength::neutral;
}

}  // namespace

bool Bidi::startsWithLtr(const QString& text) { return firstStrong(text) == Strength::leftToRight; }

bool Bidi::startsWithRtl(const QString& text) { return firstStrong(text) == Strength::rightToLeft; }

QString ltrIsolate(const QString& value) { return kLeftToRightIsolate + value + kPopDirectionalIsolate; }

QString fsiIsolate(const QString& text) { return kFirstStrongIsolate + text + kPopDirectionalIsolate; }

}  // namespace app::l10n
