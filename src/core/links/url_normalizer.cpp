/*
 * Reduces links to text that can be compared, so that different spellings of one page's link meet
 * in one string. Both routes parse the link, fold platform aliases to one host, drop tracking and
 * share parameters, sort what is left and join the parts without user information or fragment.
 * Text that does not parse or has no host falls back to a lower-cased copy. normalize folds
 * aliases in repeated rounds and serves same(), while extractionCacheKey makes one pass with its
 * own host choices and a shorter parameter list. Their results differ for the same link and must
 * not be mixed.
 */
#include "core/links/url_normalizer.h"

#include "core/links/percent_encoding.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace app::core {

namespace {

using Hosts = PlatformHosts;

// Entries must be in lower case, because normalize lower-cases each key before looking it up.
const QSet<QString>& normalizeTrackingParameters() {
    static const QSet<QString> keys = {
        QStringLiteral("utm_source"), QStringLiteral("utm_medium"), QStringLiteral("utm_campaign"),
        QStringLiteral("utm_term"),   QStringLiteral("utm_content"), QStringLiteral("_ga"),
        QStringLiteral("_gid"),       QStringLiteral("_gac"),       QStringLiteral("gclid"),
        QStringLiteral("dclid"),      QStringLiteral("gbraid"),     QStringLiteral("wbraid"),
        QStringLiteral("fbclid"),     QStringLiteral("igshid"),     QStringLiteral("igsh"),
        QStringLiteral("utm_name"),   QStringLiteral("epik"),       QStringLiteral("mc_eid"),
        QStringLiteral("mc_cid"),     QStringLiteral("ref"),        QStringLiteral("ref_src"),
        QStringLiteral("ref_url"),    QStringLiteral("referrer"),   QStringLiteral("source"),
        QStringLiteral("si"),         QStringLiteral("pp"),         QStringLiteral("feature"),
    };
    return keys;
}

// Looked up with the key as written, without lower-casing. Changing this list changes the cache
// keys of links that carry the parameter.
const QSet<QString>& cacheTrackingParameters() {
    static const QSet<QString> keys = {
        QStringLiteral("utm_source"), QStringLiteral("utm_medium"), QStringLiteral("utm_campaign"),
        QStringLiteral("utm_term"),   QStringLiteral("utm_content"), QStringLiteral("si"),
        QStringLiteral("feature"),    QStringLiteral("ref"),        QStringLiteral("fbclid"),
        QStringLiteral("gclid"),      QStringLiteral("igshid"),     QStringLiteral("igsh"),
    };
    return keys;
}

// Parameters a site adds when a link is shared (a start time, a share token) that do not change
// which page it is.
QSet<QString> hostShareParameters(const QString& lowerHost) {
    if (hostMatchesDomain(lowerHost, Hosts::twitter) || hostMatchesDomain(lowerHost, Hosts::x)) {
        return {QStringLiteral("s"), QStringLiteral("t")};
    }
    if (hostMatchesDomain(lowerHost, Hosts::youTube) || hostMatchesDomain(lowerHost, Hosts::twitch) ||
        hostMatchesDomain(lowerHost, Hosts::bilibili) || hostMatchesDomain(lowerHost, Hosts::facebook)) {
        return {QStringLiteral("t")};
    }
    return {};
}

// A decoded query key or value written back into a query: what would end the query, split it,
// or read differently ("+" as a space, "%" as an escape, controls) is escaped again; a key also
// escapes "=". Everything else stays decoded.
QString normalizedQueryText(const QString& decoded, bool key) {
    QString out;
    out.reserve(decoded.size());
    for (const QChar c : decoded) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        // A value "a&b" is written "a%26b"; left bare it would read as two parameters. "=" needs
        // escaping in keys alone, since elements are split at their first "=".
        if (control || u == u'#' || u == u'&' || u == u'+' || u == u'%' || (key && u == u'=')) {
            appendEscapedCodePoint(out, u);
        } else {
            out.append(c);
        }
    }
    return out;
}

QString withPrefix(QStringView prefix, QLatin1StringView domain) { return prefix.toString() + QString(domain); }

bool isXOrTwitterAlias(const QString& lowerHost) {
    // The bare Hosts::twitter is absent because it is what aliases are turned into: listing it
    // would report a change in every round of normalize's loop.
    return lowerHost == Hosts::x || lowerHost == withPrefix(u"www.", Hosts::x) ||
           lowerHost == withPrefix(u"mobile.", Hosts::x) || lowerHost == withPrefix(u"www.", Hosts::twitter) ||
           lowerHost == withPrefix(u"mobile.", Hosts::twitter);
}

QString trimTrailingSlash(QString path) {
    // Takes off one slash at most, and the root path "/" stays.
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

// Used for text that could not be split into parts, where the fragment is cut by hand to match
// what normalize does for parsed links.
QString lowerUpToFragment(const QString& text) {
    const qsizetype hash = text.indexOf(u'#');
    return (hash < 0 ? text : text.left(hash)).toLower();
}

// The watch page of a video, keeping the other parameters of the link it came from.
Uri youtubeWatch(const QString& id, const Uri& source) {
    QString query;
    if (SafeUriQuery(source).hasReadableQuery()) {
        // "v" goes first, and a "v" in the source query replaces the id from the path in that same
        // place. Id "abc" with "?t=5" gives "v=abc&t=5".
        QueryParameters parameters = {{QStringLiteral("v"), id}};
        for (const auto& [key, value] : source.queryParameters().value_or(QueryParameters{})) {
            if (key == u"v") {
                parameters.front().second = value;
            } else {
                parameters.append({key, value});
            }
        }
        query = buildQuery(parameters);
    } else {
        // An unreadable query cannot be split, so its stored text is appended whole behind the id.
        query = QStringLiteral("v=") + formEncode(id) + u'&' + source.query();
    }
    // fromParts expects an encoded query, which both branches provide. The source's port, user
    // information and fragment are not carried over.
    return Uri::fromParts(QStringLiteral("https"), QString(Hosts::youTube), QStringLiteral("/watch"), query);
}

// One folding step. Null means there is nothing left to fold, which is how normalize's loop knows
// to stop; a path with unreadable escapes also gives null, so its host stays as it is.
std::optional<Uri> canonicalizePlatformAlias(const Uri& uri) {
    const auto segments = uri.pathSegments();
    if (!segments) return std::nullopt;
    const QString host = uri.host().toLower();

    if (host == Hosts::youTubeShort || host == withPrefix(u"www.", Hosts::youTubeShort)) {
        // The video id is the first path segment. Without one there is no watch page to build, and
        // the link stays unchanged.
        if (!segments->isEmpty() && !segments->front().isEmpty()) return youtubeWatch(segments->front(), uri);
        return std::nullopt;
    }
    const bool youTubeMobile =
        host == withPrefix(u"m.", Hosts::youTube) || host == withPrefix(u"music.", Hosts::youTube);
    if (host == Hosts::youTube || host == Hosts::youTubeWeb || youTubeMobile) {
        // Checked before the host is replaced, so a mobile "shorts" link becomes a watch link in
        // one step.
        if (segments->size() >= 2 && (segments->at(0) == u"shorts" || segments->at(0) == u"embed")) {
            return youtubeWatch(segments->at(1), uri);
        }
        if (youTubeMobile) return uri.withHost(QString(Hosts::youTube));
    }
    if (host == withPrefix(u"m.", Hosts::facebook)) return uri.withHost(QString(Hosts::facebook));
    if (isXOrTwitterAlias(host)) return uri.withHost(QString(Hosts::twitter));
    if (host.startsWith(u"www.")) return uri.withHost(host.mid(4));
    return std::nullopt;
}

// Carries the id alone, so links to one video share a cache key whatever else their queries held.
std::optional<Uri> youtubeWebWatch(const QString& id) {
    return Uri::parse(QStringLiteral("https://") + QString(Hosts::youTubeWeb) + QStringLiteral("/watch?v=") +
                      formEncode(id));
}

std::optional<Uri> canonicalizeForExtractionCache(const Uri& uri) {
    // Group 2 is the id and ends at the first character outside the set, so "/embed/abc/x" gives
    // "abc".
    static const QRegularExpression pathId(QStringLiteral("^/(shorts|embed|v)/([a-zA-Z0-9_-]+)"));
    const QString host = uri.host().toLower();

    if (host == Hosts::youTubeShort) {
        const QStringList segments = SafeUriPath(uri).safePathSegments();
        if (!segments.isEmpty() && !segments.front().isEmpty()) return youtubeWebWatch(segments.front());
    }
    if (host.contains(Hosts::youTube)) {
        // An id in the path wins over a "v" parameter; captured(2) is empty when the pattern does
        // not match.
        QString id = pathId.match(uri.path()).captured(2);
        if (id.isEmpty() && SafeUriQuery(uri).hasReadableQuery()) {
            id = queryValue(uri.queryParameters().value_or(QueryParameters{}), u"v").value_or(QString());
        }
        if (!id.isEmpty()) return youtubeWebWatch(id);
        // Pages without a video id keep their path and query, and just the host is unified.
        return uri.withHost(QString(Hosts::youTubeWeb));
    }
    if (isXOrTwitterAlias(host)) return uri.withHost(QString(Hosts::twitter));
    if (host == Hosts::facebook || host == withPrefix(u"m.", Hosts::facebook)) {
        return uri.withHost(QString(Hosts::facebookWeb));
    }
    if (host == Hosts::instagram) return uri.withHost(QString(Hosts::instagramWeb));
    if (host == Hosts::tikTok) return uri.withHost(QString(Hosts::tikTokWeb));
    return uri;
}

}  // namespace

QString UrlNormalizer::normalize(const QString& url) {
    // Must come before parsing, since Uri::parse refuses white space anywhere.
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("");
    const auto parsed = Uri::parse(trimmed);
    if (!parsed || parsed->host().isEmpty()) return lowerUpToFragment(trimmed);

    // An alias can name another alias ("www." before a mobile host, or twice): each is taken off in
    // turn, so that the form is the same when normalised again.
    Uri uri = *parsed;
    for (int round = 0; round < 8; ++round) {
        std::optional<Uri> canonical = canonicalizePlatformAlias(uri);
        if (!canonical) break;
        uri = std::move(*canonical);
    }
    const QString host = uri.host().toLower();
    const QString path = trimTrailingSlash(uri.path());

    QString query;
    if (auto all = uri.queryParametersAll()) {
        const auto& tracking = normalizeTrackingParameters();
        const QSet<QString> share = hostShareParameters(host);
        QueryParametersAll kept;
        for (auto& entry : *all) {
            // Lower-cased for the lookup only; a key that is kept retains its own spelling.
            const QString lowerKey = entry.first.toLower();
            if (!tracking.contains(lowerKey) && !share.contains(lowerKey)) kept.append(std::move(entry));
        }
        // Makes parameter order irrelevant: "b=2&a=1" and "a=1&b=2" give the same text. Values of
        // a repeated key stay in their written order.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, values] : kept) {
            for (const QString& value : values) {
                if (!query.isEmpty()) query.append(u'&');
                query += normalizedQueryText(key, true) + u'=' + normalizedQueryText(value, false);
            }
        }
    } else {
        query = uri.query();  // unreadable escapes: kept as they are, unsorted and unfiltered
    }

    QString result = uri.scheme() + QStringLiteral("://") + host;
    if (uri.port() && (uri.scheme() == u"http" || uri.scheme() == u"https")) {
        result += u':' + QString::number(*uri.port());
    }
    result += path;
    // An empty query, whether bare or emptied by the filter, leaves no "?", so the link equals one
    // written without a query.
    if (!query.isEmpty()) result += u'?' + query;
    return result;
}

bool UrlNormalizer::same(const QString& a, const QString& b) {
    // Null equals nothing, not even another null. Empty and blank text normalise to an empty
    // string, which the next check refuses too.
    if (a.isNull() || b.isNull()) return false;
    const QString left = normalize(a);
    return !left.isEmpty() && left == normalize(b);
}

QString UrlNormalizer::extractionCacheKey(const QString& url) {
    const QString trimmed = url.trimmed();
    // Lower-cases the whole text, fragment included. It is the key wherever the link cannot be
    // taken apart.
    const QString fallback = trimmed.toLower();
    const auto parsed = Uri::parse(trimmed);
    // A text without a host has no parts worth canonicalising; it is its own key.
    if (!parsed || parsed->host().isEmpty()) return fallback;
    const auto uri = canonicalizeForExtractionCache(*parsed);
    if (!uri) return fallback;
    auto parameters = uri->queryParameters();
    // Unlike normalize, which keeps an unreadable query as it stands, this gives up on the parts
    // and uses the fallback.
    if (!parameters) return fallback;

    const QString host = uri->host().toLower();
    const auto& tracking = cacheTrackingParameters();
    const QSet<QString> share = hostShareParameters(host);
    QueryParameters kept;
    for (auto& entry : *parameters) {
        if (!tracking.contains(entry.first) && !share.contains(entry.first)) kept.append(std::move(entry));
    }
    // splitQuery leaves each key once, with its last value, so no two entries compare equal and a
    // plain sort gives one fixed order.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    QString result = uri->scheme() + QStringLiteral("://") + host;
    if (uri->port()) result += u':' + QString::number(*uri->port());
    result += trimTrailingSlash(uri->path());
    // buildQuery form-encodes keys and values, whereas normalize leaves most characters decoded.
    if (!kept.isEmpty()) result += u'?' + buildQuery(kept);
    return result;
}

}  // namespace app::core

