#include "core/links/proxy_url.h"

#include "core/links/uri.h"

#include <QtCore/QRegularExpression>

namespace app::core {

namespace {

const QString& maskText() {
    static const QString mask = QStringLiteral("\u2022\u2022\u2022\u2022");
    return mask;
}

bool isAuthorityDelimiter(QChar c) { return c == u'/' || c == u'?' || c == u'#'; }

qsizetype firstDelimiterAfterAuthority(const QString& text, qsizetype start) {
    for (qsizetype i = start; i < text.size(); ++i) {
        if (isAuthorityDelimiter(text[i])) return i;
    }
    return text.size();
}

bool containsUnsafeWhitespace(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F)) return true;
    }
    return whiteSpace.match(text).hasMatch();
}

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool hasValidPercentEncoding(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

bool hasExplicitValidPort(QStringView authority) {
    const qsizetype at = authority.lastIndexOf(u'@');
    const QStringView hostAndPort = at < 0 ? authority : authority.mid(at + 1);
    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    if (colon <= 0 || colon == hostAndPort.size() - 1) return false;
    const QStringView host = hostAndPort.left(colon);
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
    if (!bracketed && host.contains(u':')) return false;
    const QStringView port = hostAndPort.mid(colon + 1);
    int value = 0;
    for (const QChar c : port) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

}  // namespace

std::optional<QString> normalizeProxyUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || containsUnsafeWhitespace(trimmed)) return std::nullopt;
    const qsizetype separator = trimmed.indexOf(u"://");
    if (separator <= 0) return std::nullopt;
    const auto uri = Uri::parse(trimmed);
    if (!uri) return std::nullopt;
    if (uri->scheme() != u"http" && uri->scheme() != u"https" && uri->scheme() != u"socks5") return std::nullopt;
    if (!uri->hasAuthority() || uri->host().isEmpty()) return std::nullopt;
    if (uri->hasQuery() || uri->hasFragment()) return std::nullopt;
    if (!uri->path().isEmpty() && uri->path() != u"/") return std::nullopt;

    const qsizetype authorityStart = separator + 3;
    const QStringView authority =
        QStringView(trimmed).mid(authorityStart, firstDelimiterAfterAuthority(trimmed, authorityStart) - authorityStart);
    if (!hasExplicitValidPort(authority)) return std::nullopt;
    if (authority.count(u'@') > 1) return std::nullopt;
    if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
        const QStringView userInfo = authority.left(at);
        const qsizetype colon = userInfo.indexOf(u':');
        if ((colon < 0 ? userInfo : userInfo.left(colon)).isEmpty()) return std::nullopt;
        if (!hasValidPercentEncoding(userInfo)) return std::nullopt;
    }
    return trimmed;
}

QString maskProxyCredentials(const QString& url) {
    const qsizetype separator = url.indexOf(u"://");
    const qsizetype start = separator < 0 ? 0 : separator + 3;
    const qsizetype end = firstDelimiterAfterAuthority(url, start);
    if (end <= start) return url;
    const qsizetype at = QStringView(url).mid(start, end - start).lastIndexOf(u'@');
    if (at < 0) return url;
    const QStringView userInfo = QStringView(url).mid(start, at);
    const qsizetype colon = userInfo.indexOf(u':');
    QString masked = url.left(start);
    if (colon >= 0) masked.append(userInfo.left(colon + 1));
    return masked + maskText() + url.mid(start + at);
}

}  // namespace app::core
