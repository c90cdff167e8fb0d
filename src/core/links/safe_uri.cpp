#include "core/links/safe_uri.h"

#include "core/links/percent_encoding.h"

#include <QtCore/QByteArray>

namespace app::core {

namespace {

int hexValue(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

bool escapeAt(QStringView text, qsizetype i) {
    return i + 2 < text.size() && text[i] == u'%' && hexValue(text[i + 1].unicode()) >= 0 &&
           hexValue(text[i + 2].unicode()) >= 0;
}

}  // namespace

QString repairedQuery(QStringView text) {
    if (!text.contains(u'%')) return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!escapeAt(text, i)) {
            out.append(text[i]);
            ++i;
            continue;
        }
        const qsizetype start = i;
        QByteArray bytes;
        while (escapeAt(text, i)) {
            bytes.append(static_cast<char>(hexValue(text[i + 1].unicode()) * 16 + hexValue(text[i + 2].unicode())));
            i += 3;
        }
        if (decodeUtf8Strict(bytes)) {
            out.append(text.mid(start, i - start));
            continue;
        }
        const QByteArray repaired = decodeUtf8Lenient(bytes).toUtf8();
        for (const char byte : repaired) appendEscapedByte(out, static_cast<unsigned char>(byte));
    }
    return out;
}

QueryParameters SafeUriQuery::safeQueryParameters() const {
    if (auto parameters = uri_.queryParameters()) return *parameters;
    return splitQuery(repairedQuery(uri_.query())).value_or(QueryParameters{});
}

QueryParametersAll SafeUriQuery::safeQueryParametersAll() const {
    if (auto parameters = uri_.queryParametersAll()) return *parameters;
    return splitQueryAll(repairedQuery(uri_.query())).value_or(QueryParametersAll{});
}

bool SafeUriQuery::hasReadableQuery() const { return uri_.queryParametersAll().has_value(); }

QStringList SafeUriPath::safePathSegments() const {
    if (auto segments = uri_.pathSegments()) return *segments;
    QStringView rest(uri_.path());
    if (rest.startsWith(u'/')) rest = rest.mid(1);
    QStringList segments;
    if (rest.isEmpty()) return segments;
    for (const auto part : rest.split(u'/')) segments.append(percentDecode(repairedQuery(part)).value_or(QString()));
    return segments;
}

bool SafeUriPath::hasReadablePath() const { return uri_.pathSegments().has_value(); }

}  // namespace app::core
