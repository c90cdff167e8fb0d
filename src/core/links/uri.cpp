/*
 * Turns link text into a Uri whose parts share one encoded form, reads the parts back decoded, and
 * writes the link out again. Uri::parse works from left to right, cutting scheme, authority, path,
 * query and fragment off the front of `rest`, and a single refusal makes the whole link null. The
 * host of a web scheme takes a longer route through readWebHost: decode, map to ASCII, check, then
 * read as an IPv4 address if it ends in a number. Path and query stay encoded inside the Uri and
 * are decoded when asked for, after splitting, so escaped separators stay data. The state shared
 * between calls is the ICU handle, opened on first use.
 */
#include "core/links/uri.h"

#include "core/links/percent_encoding.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace app::core {

namespace {

bool isAlpha(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }
// ASCII digits only, so `u - u'0'` in the port, octet and number readers stays within 0 to 9.
// QChar::isDigit would also pass digits of other scripts.
bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }
bool isHexDigit(char16_t u) { return isDigit(u) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'); }
bool isUnreserved(char16_t u) { return isAlpha(u) || isDigit(u) || u == u'-' || u == u'.' || u == u'_' || u == u'~'; }

// "%" is not in this set, so callers that accept escapes test for it themselves.
bool isSubDelim(char16_t u) {
    switch (u) {
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return true;
    default:
        return false;
    }
}

// "/" is allowed because the path is normalised as a whole. An escaped slash does not turn into
// one: it is not unreserved, so normalizeComponent keeps it as "%2F".
bool isPathChar(char16_t u) { return isUnreserved(u) || isSubDelim(u) || u == u':' || u == u'@' || u == u'/'; }
// Also the set for fragments, which may hold the same characters as a query.
bool isQueryChar(char16_t u) { return isPathChar(u) || u == u'?'; }
// "@" stays in user information: the authority is split at its last "@", and callers that care
// (proxy checks) look at the raw text.
bool isUserInfoChar(char16_t u) { return isUnreserved(u) || isSubDelim(u) || u == u':' || u == u'@'; }

// Covers C0 controls, DEL, C1 controls and whatever Qt counts as white space. Uri::parse applies
// it to the whole text first, so later steps need not expect such characters in raw form, though
// escapes can still decode to them.
bool isUnsafeChar(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || c.isSpace();
}

// The caller must have checked isHexDigit: whatever is not a digit or a lower-case letter is taken
// for "A" to "F". "c" and "C" both give 12.
int uriHexValue(char16_t u) {
    if (isDigit(u)) return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return u - u'A' + 10;
}

// Brings one component into the encoded form described in the header.
template <typename Allowed>
QString normalizeComponent(QStringView text, Allowed allowed) {
    // Running this on its own output changes nothing: escapes it wrote are read as escapes again,
    // and "%25" stays "%25" because "%" is not unreserved. That is what lets equal links compare
    // equal as text.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == u'%') {
            if (i + 2 < text.size() && isHexDigit(text[i + 1].unicode()) && isHexDigit(text[i + 2].unicode())) {
                // "%7e" gives 7 * 16 + 14 = 126, the unreserved "~", and is written bare. "%2f"
                // gives 47, "/", and is written as "%2F", since decoding it would add a separator.
                const int byte = uriHexValue(text[i + 1].unicode()) * 16 + uriHexValue(text[i + 2].unicode());
                if (byte < 0x80 && isUnreserved(static_cast<char16_t>(byte))) {
                    out.append(QChar(static_cast<char16_t>(byte)));
                } else {
                    appendEscapedByte(out, static_cast<unsigned char>(byte));
                }
                // The two hex digits are used up here; the loop's own step passes the "%".
                i += 2;
            } else {
                // Just the "%" is replaced, and the characters after it go through the loop as
                // usual: "5%zz" becomes "5%25zz".
                out.append(QStringLiteral("%25"));
            }
        } else if (u < 0x80 && allowed(u)) {
            out.append(QChar(u));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Both halves of a surrogate pair must be joined before escaping, because UTF-8
            // encodes the code point and not its halves. U+1F600 becomes "%F0%9F%98%80".
            appendEscapedCodePoint(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            // Half a pair has no UTF-8 form, so the replacement character stands in and the
            // escapes stay decodable.
            appendEscapedCodePoint(out, 0xFFFD);
        } else {
            appendEscapedCodePoint(out, u);
        }
    }
    return out;
}

bool isValidScheme(QStringView scheme) {
    if (scheme.isEmpty() || !isAlpha(scheme[0].unicode())) return false;
    for (const QChar c : scheme) {
        const char16_t u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != u'+' && u != u'-' && u != u'.') return false;
    }
    return true;
}

bool isDecOctet(QStringView part) {
    // Three digits at most, so `value` cannot pass 999 and needs no overflow check.
    if (part.isEmpty() || part.size() > 3) return false;
    int value = 0;
    for (const QChar c : part) {
        if (!isDigit(c.unicode())) return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255;
}

bool isIpv4Literal(QStringView text) {
    // split keeps empty parts, so "1.2..4" has four parts and fails in isDecOctet on the empty
    // one.
    const auto parts = text.split(u'.');
    if (parts.size() != 4) return false;
    for (const auto part : parts) {
        if (!isDecOctet(part)) return false;
    }
    return true;
}

// Counts the 16-bit groups of a run of "h16" separated by ":", an IPv4 tail counting two.
// -1 when the run is malformed.
int countIpv6Groups(QStringView run, bool ipv4Allowed) {
    // An empty run is valid here because either side of "::" may be empty. Without "::" it counts
    // 0, which isIpv6Literal refuses as it needs 8.
    if (run.isEmpty()) return 0;
    const auto groups = run.split(u':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView group = groups[i];
        // A dotted address may stand only as the last group, and only in the run that ends the
        // literal. It fills 32 bits, hence two groups.
        if (ipv4Allowed && i == groups.size() - 1 && group.contains(u'.')) {
            if (!isIpv4Literal(group)) return -1;
            count += 2;
            continue;
        }
        // An empty group means a stray ":" at an end of the run, as in "1:2:".
        if (group.isEmpty() || group.size() > 4) return -1;
        for (const QChar c : group) {
            if (!isHexDigit(c.unicode())) return -1;
        }
        ++count;
    }
    return count;
}

bool isIpv6Literal(QStringView text) {
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0) return countIpv6Groups(text, true) == 8;
    // Starting one character after the first match also catches ":::", where a second "::"
    // overlaps the first.
    if (text.indexOf(u"::", gap + 1) >= 0) return false;
    const QStringView tail = text.mid(gap + 2);
    const int head = countIpv6Groups(text.left(gap), false);
    const int rest = countIpv6Groups(tail, true);
    return head >= 0 && rest >= 0 && head + rest <= 7;
}

bool isIpFuture(QStringView text) {
    // The shortest form is four characters, such as "v1.a": the "v", a hex digit, the dot and one
    // character.
    if (text.size() < 4 || (text[0] != u'v' && text[0] != u'V')) return false;
    const qsizetype dot = text.indexOf(u'.');
    // A dot at index 1 would leave no version digits, and a dot at the end no address.
    if (dot < 2 || dot == text.size() - 1) return false;
    for (const QChar c : text.mid(1, dot - 1)) {
        if (!isHexDigit(c.unicode())) return false;
    }
    for (const QChar c : text.mid(dot + 1)) {
        const char16_t u = c.unicode();
        if (!isUnreserved(u) && !isSubDelim(u) && u != u':') return false;
    }
    return true;
}

// A registered name: unreserved, sub-delims and escapes, plus non-ASCII letters of
// internationalised names.
bool isValidRegName(QStringView host) {
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        if (u >= 0x80) continue;
        if (!isUnreserved(u) && !isSubDelim(u) && u != u'%') return false;
    }
    return true;
}

// Schemes whose hosts browsers read as domains or addresses rather than as opaque text.
bool hasWebHost(const QString& scheme) {
    // Compares exactly, so the scheme must already be lower-cased, as Uri::parse does before it
    // reaches the authority.
    return scheme == u"http" || scheme == u"https" || scheme == u"ws" || scheme == u"wss" || scheme == u"ftp";
}

// What no domain may hold once decoded: what would end or split an authority, controls, "%".
bool isForbiddenDomainCodePoint(char16_t u) {
    // A "%" still present after decoding came from an escaped percent sign. Refusing it keeps a
    // host such as "%2541" from being decoded a second time further on.
    switch (u) {
    case u' ': case u'#': case u'%': case u'/': case u':': case u'<': case u'>': case u'?':
    case u'@': case u'[': case u'\\': case u']': case u'^': case u'|': case 0x7F:
        return true;
    default:
        return u < 0x20;
    }
}

// One part of a number-shaped host: "0x" hex, leading-0 octal or decimal; "0x" alone is 0. Values
// too large for any address saturate, so they still read as numbers and fail the range checks.
std::optional<quint64> ipv4PartValue(QStringView part) {
    if (part.isEmpty()) return std::nullopt;
    int radix = 10;
    // The size check leaves a lone "0" as decimal zero. "0x10" is 16, "010" is 8, and "08" is null
    // because 8 is no octal digit.
    if (part.size() >= 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
        part = part.mid(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == u'0') {
        part = part.mid(1);
        radix = 8;
    }
    // 2^40 lies above every 32-bit address, and 2^40 * 16 + 15 is far below 2^64, so the
    // multiplication cannot wrap however many digits follow.
    constexpr quint64 saturated = quint64(1) << 40;
    quint64 value = 0;
    for (const QChar c : part) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (isDigit(u)) digit = u - u'0';
        else if (radix == 16 && isHexDigit(u)) digit = uriHexValue(u);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = std::min(saturated, value * radix + digit);
    }
    return value;
}

// Whether the last label (after one trailing dot) is a number, which makes the host an address.
bool hostEndsInNumber(QStringView host) {
    if (host.endsWith(u'.')) host.chop(1);
    // Without a dot lastIndexOf gives -1, and adding 1 makes the whole host its own last label.
    const QStringView last = host.mid(host.lastIndexOf(u'.') + 1);
    if (last.isEmpty()) return false;
    bool digits = true;
    for (const QChar c : last) digits = digits && isDigit(c.unicode());
    // All-digit labels count even when they are bad octal. "a.09" is thus treated as a number and
    // refused by readIpv4Host, instead of passing as a domain name.
    return digits || ipv4PartValue(last).has_value();
}

// A number-shaped host as the dotted address browsers reach, or null when it names none.
std::optional<QString> readIpv4Host(QStringView host) {
    if (host.endsWith(u'.') && host.size() > 1) host.chop(1);
    const auto parts = host.split(u'.');
    if (parts.size() > 4) return std::nullopt;
    QList<quint64> numbers;
    for (const auto part : parts) {
        const auto value = ipv4PartValue(part);
        // An empty part has no value, so "1..2" is refused here. It also means `numbers` holds at
        // least one entry below, as split gives at least one part.
        if (!value) return std::nullopt;
        numbers.append(*value);
    }
    for (qsizetype i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills all the bytes that the others leave. With 4 parts it must be below 2^8,
    // with 3 below 2^16, with 1 below 2^32.
    if (numbers.back() >= (quint64(1) << (8 * (5 - numbers.size())))) return std::nullopt;
    quint64 address = numbers.back();
    // Leading parts take the top bytes: shift 24 for the first, 16 for the second, 8 for the
    // third. "192.168.257" has 257 as its last part, which gives 192.168.1.1.
    for (qsizetype i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Opened on the first call and kept until the program ends; callers borrow the pointer and must
// not close it.
const UIDNA* webHostIdna() {
    // Non-transitional processing keeps deviation characters such as "ß" as browsers do; hyphen
    // placement and DNS lengths are not checked (their errors are ignored below).
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                        &status);
        // If opening fails, null is kept for the rest of the run, and webHostToAscii then refuses
        // each domain it is given.
        return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? opened : nullptr, uidna_close);
    }();
    return idna.get();
}

// The domain's ASCII form by UTS #46, or null on an IDNA error.
std::optional<QString> webHostToAscii(const QString& domain) {
    constexpr uint32_t ignoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    const UIDNA* idna = webHostIdna();
    if (!idna) return std::nullopt;
    QString out(std::max<qsizetype>(64, domain.size() * 4 + 16), Qt::Uninitialized);
    // Two tries are enough: on overflow ICU reports the length it needs, and the second try has
    // that much room.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when handed a failed status, so each try starts with a fresh
        // one, and with a fresh `info` too.
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(domain.utf16()), static_cast<int32_t>(domain.size()),
                              reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(length);
            continue;
        }
        // `status` reports a failure of the call itself, while faults in the domain go to
        // `info.errors` with `status` still a success. Both must be checked.
        if (U_FAILURE(status) || (info.errors & ~ignoredErrors) != 0) return std::nullopt;
        out.truncate(length);
        return out;
    }
    return std::nullopt;
}

// The host a browser reaches for a written web host (not a bracketed literal): escapes decoded as
// UTF-8, a non-ASCII name mapped to its ASCII form, then refused when the result holds a character
// that no domain may hold; a host that ends in a number must be an IPv4 address. Escapes that are
// not UTF-8 name no domain (a browser's replacement characters fail its IDNA step as well).
std::optional<QString> readWebHost(QStringView written) {
    std::optional<QString> decoded = percentDecode(written);
    if (!decoded) return std::nullopt;
    QString host = std::move(*decoded);
    // Labels that start with "xn--" are ASCII but hold encoded names, so they go through IDNA as
    // well and malformed ones are refused there. The second test finds such labels after a dot.
    bool plainAscii = !host.startsWith(u"xn--", Qt::CaseInsensitive) && !host.contains(u".xn--", Qt::CaseInsensitive);
    for (const QChar c : host) plainAscii = plainAscii && c.unicode() < 0x80;
    if (plainAscii) {
        host = host.toLower();
    } else {
        auto ascii = webHostToAscii(host);
        // Mapping can leave nothing: soft hyphens, for example, are dropped, and the empty-label
        // error is among those ignored.
        if (!ascii || ascii->isEmpty()) return std::nullopt;
        host = std::move(*ascii);
    }
    // Must run on the mapped host, since mapping can create these characters: a fullwidth slash
    // turns into "/".
    for (const QChar c : host) {
        if (isForbiddenDomainCodePoint(c.unicode())) return std::nullopt;
    }
    // The host is written back as it reads now, so it must be one that a link may hold as written
    // ('"', '{' or '`' may reach here only through an escape).
    if (!isValidRegName(host)) return std::nullopt;
    // Tested after mapping, so that fullwidth digits are also recognised as a number.
    if (hostEndsInNumber(host)) return readIpv4Host(host);
    return host;
}

// Browsers read a backslash in an authority as a path separator, so "a.com\@b.com" would name
// one host here and another there: such user information is refused.
bool isValidUserInfo(QStringView userInfo) {
    // Non-ASCII characters pass, because normalizeComponent escapes them afterwards.
    for (const QChar c : userInfo) {
        const char16_t u = c.unicode();
        if (u >= 0x80) continue;
        if (!isUserInfoChar(u) && u != u'%') return false;
    }
    return true;
}

bool isDefaultPort(const QString& scheme, int port) {
    return (scheme == u"http" && port == 80) || (scheme == u"https" && port == 443);
}

// Hands each decoded key and value to `callback` in order. It stops at the first element that
// cannot be decoded, when earlier ones have already been delivered, so on false the caller must
// discard what it gathered.
template <typename Callback>
bool forEachQueryElement(QStringView query, Callback callback) {
    qsizetype start = 0;
    while (start <= query.size()) {
        qsizetype end = query.indexOf(u'&', start);
        if (end < 0) end = query.size();
        const QStringView element = query.mid(start, end - start);
        if (!element.isEmpty()) {
            // Splits at the first "=" and before decoding: "a=b=c" is key "a" with value "b=c",
            // and an escaped "%26" or "%3D" stays inside its text.
            const qsizetype equals = element.indexOf(u'=');
            const auto key = percentDecode(equals < 0 ? element : element.left(equals), true);
            const auto value = equals < 0 ? std::optional<QString>(QString()) : percentDecode(element.mid(equals + 1), true);
            if (!key || !value) return false;
            callback(*key, *value);
        }
        // Steps past the "&". At the last element `end` is the size, so `start` ends up beyond it
        // and the loop stops.
        start = end + 1;
    }
    return true;
}

}  // namespace

// Matches the key exactly, case included, and returns null for a missing key. A key with an empty
// value gives an empty string instead.
std::optional<QString> queryValue(const QueryParameters& parameters, QStringView key) {
    for (const auto& [name, value] : parameters) {
        if (name == key) return value;
    }
    return std::nullopt;
}

// "a=1&b=2&a=3" gives a with [1, 3], then b with [2]. The linear search keeps the order of first
// appearance, which a hash would lose.
std::optional<QueryParametersAll> splitQueryAll(QStringView query) {
    QueryParametersAll result;
    const bool ok = forEachQueryElement(query, [&](const QString& key, const QString& value) {
        for (auto& entry : result) {
            if (entry.first == key) {
                entry.second.append(value);
                return;
            }
        }
        result.append({key, QStringList{value}});
    });
    if (!ok) return std::nullopt;
    return result;
}

std::optional<QueryParameters> splitQuery(QStringView query) {
    QueryParameters result;
    const bool ok = forEachQueryElement(query, [&](const QString& key, const QString& value) {
        for (auto& entry : result) {
            if (entry.first == key) {
                // The value is replaced in place, so the key keeps its first position:
                // "a=1&b=2&a=3" gives a=3, b=2.
                entry.second = value;
                return;
            }
        }
        result.append({key, value});
    });
    if (!ok) return std::nullopt;
    return result;
}

QString buildQuery(const QueryParameters& parameters) {
    QString out;
    for (const auto& [key, value] : parameters) {
        // Each pair writes at least its "=", so `out` is non-empty after the first pair even when
        // the key and value are empty.
        if (!out.isEmpty()) out.append(u'&');
        out.append(formEncode(key));
        out.append(u'=');
        out.append(formEncode(value));
    }
    return out;
}

std::optional<Uri> Uri::parse(QStringView text) {
    for (const QChar c : text) {
        if (isUnsafeChar(c)) return std::nullopt;
    }
    Uri uri;
    QStringView rest = text;

    // A scheme is whatever precedes a ":" that comes before any "/", "?" or "#"; when such a
    // ":" exists, what precedes it must be a valid scheme (a relative link may not hold one there).
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t u = rest[i].unicode();
        if (u == u'/' || u == u'?' || u == u'#') break;
        if (u == u':') {
            // What looks like a host with a port is read by the same rule: "localhost:8080/x" has
            // scheme "localhost" and path "8080/x", with no authority.
            const QStringView scheme = rest.left(i);
            if (!isValidScheme(scheme)) return std::nullopt;
            // Lower-cased before the authority is read, because hasWebHost and isDefaultPort
            // compare against lower-case names.
            uri.scheme_ = scheme.toString().toLower();
            rest = rest.mid(i + 1);
            break;
        }
    }

    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#') ++end;
        QStringView authority = rest.left(end);
        rest = rest.mid(end);
        uri.hasAuthority_ = true;

        // With "a@b@c" the user information is "a@b" and the host is "c".
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            if (!isValidUserInfo(authority.left(at))) return std::nullopt;
            uri.userInfo_ = normalizeComponent(authority.left(at), isUserInfoChar);
            authority = authority.mid(at + 1);
        }
        QStringView portText;
        bool hasPortSeparator = false;
        // Literals come first because their colons would otherwise be taken for the port
        // separator.
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0) return std::nullopt;
            const QStringView literal = authority.mid(1, close - 1);
            if (!isIpv6Literal(literal) && !isIpFuture(literal)) return std::nullopt;
            uri.host_ = authority.left(close + 1).toString();
            const QStringView after = authority.mid(close + 1);
            if (!after.isEmpty()) {
                if (after[0] != u':') return std::nullopt;
                hasPortSeparator = true;
                portText = after.mid(1);
            }
        } else {
            const qsizetype colon = authority.indexOf(u':');
            const QStringView host = colon < 0 ? authority : authority.left(colon);
            if (!isValidRegName(host)) return std::nullopt;
            // An empty web host is let through and stays empty, so callers that need one must
            // check host() themselves.
            if (hasWebHost(uri.scheme_) && !host.isEmpty()) {
                auto webHost = readWebHost(host);
                if (!webHost) return std::nullopt;
                uri.host_ = std::move(*webHost);
            } else {
                uri.host_ = host.toString();
            }
            if (colon >= 0) {
                hasPortSeparator = true;
                portText = authority.mid(colon + 1);
            }
        }
        if (hasPortSeparator && !portText.isEmpty()) {
            qint64 port = 0;
            for (const QChar c : portText) {
                if (!isDigit(c.unicode())) return std::nullopt;
                port = port * 10 + (c.unicode() - u'0');
                // Tested after each digit, so a long run of digits is refused before `port` can
                // overflow.
                if (port > 65535) return std::nullopt;
            }
            if (!isDefaultPort(uri.scheme_, static_cast<int>(port))) uri.port_ = static_cast<int>(port);
        }
    }

    qsizetype pathEnd = 0;
    while (pathEnd < rest.size() && rest[pathEnd] != u'?' && rest[pathEnd] != u'#') ++pathEnd;
    uri.path_ = normalizeComponent(rest.left(pathEnd), isPathChar);
    rest = rest.mid(pathEnd);
    // A bare "?" stores an empty query, which differs from no query: toString writes the "?" back,
    // and the two Uris are not equal.
    if (rest.startsWith(u'?')) {
        // Only "#" ends a query; a further "?" belongs to it.
        qsizetype queryEnd = rest.indexOf(u'#');
        if (queryEnd < 0) queryEnd = rest.size();
        uri.query_ = normalizeComponent(rest.mid(1, queryEnd - 1), isQueryChar);
        rest = rest.mid(queryEnd);
    }
    if (rest.startsWith(u'#')) uri.fragment_ = normalizeComponent(rest.mid(1), isQueryChar);
    return uri;
}

// Stores the parts without checking them. toString writes `path` directly after `host`, so a
// non-empty path must start with "/".
Uri Uri::fromParts(const QString& scheme, const QString& host, const QString& path,
                   const std::optional<QString>& query) {
    Uri uri;
    uri.scheme_ = scheme.toLower();
    uri.hasAuthority_ = true;
    uri.host_ = host;
    uri.path_ = path;
    uri.query_ = query;
    return uri;
}

// Port, user information, path and the rest are kept. The new host is not checked or lower-cased.
Uri Uri::withHost(const QString& host) const {
    Uri copy = *this;
    copy.host_ = host;
    copy.hasAuthority_ = true;
    return copy;
}

// Null removes the query with its "?", while an empty string leaves a bare "?".
Uri Uri::withQuery(const std::optional<QString>& query) const {
    Uri copy = *this;
    copy.query_ = query;
    return copy;
}

std::optional<QStringList> Uri::pathSegments() const {
    QStringView rest(path_);
    if (rest.startsWith(u'/')) rest = rest.mid(1);
    QStringList segments;
    // split would return one empty part for empty text, so this case is answered first.
    if (rest.isEmpty()) return segments;
    // Splitting before decoding keeps "%2F" inside its segment. Empty parts are kept: "/a//b/"
    // gives "a", "", "b", "".
    for (const auto part : rest.split(u'/')) {
        auto decoded = percentDecode(part);
        if (!decoded) return std::nullopt;
        segments.append(std::move(*decoded));
    }
    return segments;
}

// A link without a query gives an empty list; null is left to mean unreadable escapes.
std::optional<QueryParameters> Uri::queryParameters() const { return splitQuery(query_.value_or(QString())); }

std::optional<QueryParametersAll> Uri::queryParametersAll() const {
    return splitQueryAll(query_.value_or(QString()));
}

// Optional parts bring their own delimiter, so an absent one leaves no trace. The parts are joined
// as stored, without further escaping.
QString Uri::toString() const {
    QString out;
    if (!scheme_.isEmpty()) out += scheme_ + u':';
    if (hasAuthority_) {
        out += u"//";
        if (!userInfo_.isEmpty()) out += userInfo_ + u'@';
        out += host_;
        if (port_) out += u':' + QString::number(*port_);
    }
    out += path_;
    if (query_) out += u'?' + *query_;
    if (fragment_) out += u'#' + *fragment_;
    return out;
}

// Works on raw text, so it also serves links that Uri::parse refuses. A backslash ends the
// authority here too.
QString withoutUserInfo(QStringView link) {
    const qsizetype separator = link.indexOf(u"://");
    if (separator < 0) return link.toString();
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < link.size() && link[end] != u'/' && link[end] != u'?' && link[end] != u'#' && link[end] != u'\\') ++end;
    const qsizetype at = link.mid(start, end - start).lastIndexOf(u'@');
    if (at < 0) return link.toString();
    return link.left(start).toString() + link.mid(start + at + 1).toString();
}

bool hostMatchesDomain(QStringView host, QLatin1StringView domain) {
    if (host == domain) return true;
    // The character before the suffix must be a dot, or "notx.com" would match "x.com". The size
    // test comes first and keeps that index from going below zero.
    return host.size() > domain.size() && host.endsWith(domain) && host[host.size() - domain.size() - 1] == u'.';
}

}  // namespace app::core
