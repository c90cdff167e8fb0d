#include "core/links/percent_encoding.h"

#include <QtCore/QByteArray>

namespace app::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Reads one sequence at `index`. Returns the number of bytes consumed and sets `codePoint`, or
// returns 0 with `consumed` set to the length of the maximal malformed subpart (at least 1).
int readSequence(QByteArrayView bytes, qsizetype index, char32_t& codePoint, int& consumed) {
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(index);
    consumed = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        secondLow = 0xA0;
    } else if (inRange(lead, 0xE1, 0xEC) || inRange(lead, 0xEE, 0xEF)) {
        length = 3;
    } else if (lead == 0xED) {
        length = 3;
        secondHigh = 0x9F;  // no encoded surrogates
    } else if (lead == 0xF0) {
        length = 4;
        secondLow = 0x90;
    } else if (inRange(lead, 0xF1, 0xF3)) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (int k = 1; k < length; ++k) {
        if (index + k >= bytes.size()) return 0;
        const unsigned char next = at(index + k);
        const unsigned char low = k == 1 ? secondLow : 0x80;
        const unsigned char high = k == 1 ? secondHigh : 0xBF;
        if (!inRange(next, low, high)) return 0;
        value = (value << 6) | (next & 0x3F);
        consumed = k + 1;
    }
    codePoint = value;
    return length;
}

void appendCodePoint(QString& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.append(QChar(static_cast<char16_t>(codePoint)));
    } else {
        out.append(QChar(QChar::highSurrogate(codePoint)));
        out.append(QChar(QChar::lowSurrogate(codePoint)));
    }
}

// Flushes collected escape bytes into `out`; false when they are not valid UTF-8.
bool flushBytes(QByteArray& pending, QString& out) {
    if (pending.isEmpty()) return true;
    const auto decoded = decodeUtf8Strict(pending);
    pending.clear();
    if (!decoded) return false;
    out.append(*decoded);
    return true;
}

}  // namespace

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    qsizetype index = 0;
    while (index < bytes.size()) {
        char32_t codePoint = 0;
        int consumed = 0;
        const int length = readSequence(bytes, index, codePoint, consumed);
        if (length == 0) return std::nullopt;
        appendCodePoint(out, codePoint);
        index += length;
    }
    return out;
}

QString decodeUtf8Lenient(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    qsizetype index = 0;
    while (index < bytes.size()) {
        char32_t codePoint = 0;
        int consumed = 0;
        const int length = readSequence(bytes, index, codePoint, consumed);
        if (length == 0) {
            appendCodePoint(out, kReplacement);
            index += consumed;
        } else {
            appendCodePoint(out, codePoint);
            index += length;
        }
    }
    return out;
}

std::optional<QString> percentDecode(QStringView text, bool plusAsSpace) {
    if (!text.contains(u'%') && !(plusAsSpace && text.contains(u'+'))) return text.toString();
    QString out;
    out.reserve(text.size());
    QByteArray pending;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            pending.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
            continue;
        }
        if (!flushBytes(pending, out)) return std::nullopt;
        out.append(plusAsSpace && c == u'+' ? QChar(u' ') : c);
    }
    if (!flushBytes(pending, out)) return std::nullopt;
    return out;
}

void appendEscapedByte(QString& out, unsigned char byte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out.append(QChar(u'%'));
    out.append(QChar(kHex[byte >> 4]));
    out.append(QChar(kHex[byte & 0x0F]));
}

void appendEscapedCodePoint(QString& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        appendEscapedByte(out, static_cast<unsigned char>(codePoint));
    } else if (codePoint < 0x800) {
        appendEscapedByte(out, static_cast<unsigned char>(0xC0 | (codePoint >> 6)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        appendEscapedByte(out, static_cast<unsigned char>(0xE0 | (codePoint >> 12)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | (codePoint & 0x3F)));
    } else {
        appendEscapedByte(out, static_cast<unsigned char>(0xF0 | (codePoint >> 18)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F)));
        appendEscapedByte(out, static_cast<unsigned char>(0x80 | (codePoint & 0x3F)));
    }
}

QString formEncode(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool unreserved = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                                u == u'-' || u == u'.' || u == u'_' || u == u'~';
        if (unreserved) {
            out.append(QChar(u));
        } else if (u == u' ') {
            out.append(QChar(u'+'));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendEscapedCodePoint(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendEscapedCodePoint(out, kReplacement);  // a lone surrogate has no UTF-8 form
        } else {
            appendEscapedCodePoint(out, u);
        }
    }
    return out;
}

}  // namespace app::core
