#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

namespace app::core {

// UTF-8 decoding with our own rules: strict refuses any malformed sequence (overlong forms,
// surrogates, code points above U+10FFFF, truncated sequences); lenient turns each maximal
// malformed subpart into one U+FFFD.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);
QString decodeUtf8Lenient(QByteArrayView bytes);

// Decodes "%XX" escapes as UTF-8. A "%" that does not start a two-hex-digit escape stays a
// literal percent sign; with plusAsSpace a "+" reads as a space (form data). Null when the
// bytes of the escapes are not valid UTF-8.
std::optional<QString> percentDecode(QStringView text, bool plusAsSpace = false);

// application/x-www-form-urlencoded: A-Z a-z 0-9 - . _ ~ stay, a space becomes "+", every
// other byte of the UTF-8 form becomes "%" and two upper-case hex digits.
QString formEncode(QStringView text);

// Appends the UTF-8 bytes of one code point as upper-case escapes.
void appendEscapedCodePoint(QString& out, char32_t codePoint);
void appendEscapedByte(QString& out, unsigned char byte);

}  // namespace app::core
