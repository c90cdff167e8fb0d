#include "core/links/validators.h"

#include "core/links/known_suffixes.h"
#include "core/links/media_sites.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <optional>

namespace app::core {

namespace {

bool isSharePunctuation(QChar c) {
    switch (c.unicode()) {
    case u'.': case u',': case u';': case u':': case u'!': case u'?':
    case u')': case u']': case u'}': case u'>': case u'"': case u'\'':
    case u'\uFF0C': case u'\u3002': case u'\uFF1B': case u'\uFF1A': case u'\uFF01': case u'\uFF1F':
    case u'\u3001': case u'\uFF09': case u'\u300B': case u'\u3011': case u'\u300D': case u'\u300F':
        return true;
    default:
        return false;
    }
}

std::optional<QChar> openerOf(QChar closer) {
    switch (closer.unicode()) {
    case u')': return QChar(u'(');
    case u']': return QChar(u'[');
    case u'}': return QChar(u'{');
    case u'>': return QChar(u'<');
    default: return std::nullopt;
    }
}

bool isLeadingWrapper(QChar c) {
    switch (c.unicode()) {
    case u'(': case u'[': case u'{': case u'<': case u'"': case u'\'':
        return true;
    default:
        return false;
    }
}

// A closing bracket stays when the text still holds as many of its opener: it then belongs to
// the link ("Foo_(bar)"), not to the sentence around it.
// The brackets are counted once and the counts kept as characters go, so that a long run of
// closers costs no more than its length.
QString stripTrailingSharePunctuation(QString text) {
    QHash<char16_t, qsizetype> brackets;
    for (const QChar c : text) {
        if (openerOf(c) || c == u'(' || c == u'[' || c == u'{' || c == u'<') ++brackets[c.unicode()];
    }
    qsizetype end = text.size();
    while (end > 0) {
        const QChar last = text[end - 1];
        if (!isSharePunctuation(last)) break;
        if (const auto opener = openerOf(last);
            opener && brackets.value(opener->unicode()) >= brackets.value(last.unicode())) {
            break;
        }
        if (openerOf(last)) --brackets[last.unicode()];
        --end;
    }
    text.truncate(end);
    return text;
}

std::optional<Uri> parseWithHost(const QString& text) {
    auto uri = Uri::parse(text);
    if (!uri || !uri->hasAuthority() || uri->host().isEmpty()) return std::nullopt;
    return uri;
}

bool isIpv4Host(QStringView host) {
    const auto parts = host.split(u'.');
    if (parts.size() != 4) return false;
    for (const auto part : parts) {
        if (part.isEmpty()) return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') return false;
            value = value * 10 + (c.unicode() - u'0');
            if (value > 255) return false;
        }
    }
    return true;
}

// The host of a scheme-less word as it was typed: before the path, query or fragment, after any
// user info, without the port.
QStringView typedHostOf(QStringView word) {
    qsizetype end = 0;
    while (end < word.size() && word[end] != u'/' && word[end] != u'?' && word[end] != u'#') ++end;
    QStringView authority = word.left(end);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
    if (const qsizetype colon = authority.indexOf(u':'); colon >= 0) authority = authority.left(colon);
    return authority;
}

// Whether the word opens with "scheme:" the way a browser would read it. "host:8080" is a host
// with a port, but a web scheme is one even before digits ("https:443/...").
bool wordStartsWithScheme(const QString& word) {
    const qsizetype colon = word.indexOf(u':');
    if (colon <= 0) return false;
    const QStringView scheme = QStringView(word).left(colon);
    for (qsizetype i = 0; i < scheme.size(); ++i) {
        const char16_t u = scheme[i].unicode();
        const bool alpha = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool other = (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
        if (!alpha && (i == 0 || !other)) return false;
    }
    if (scheme.compare(u"http", Qt::CaseInsensitive) == 0 || scheme.compare(u"https", Qt::CaseInsensitive) == 0) {
        return true;
    }
    qsizetype end = colon + 1;
    while (end < word.size() && word[end] >= u'0' && word[end] <= u'9') ++end;
    const bool port = end > colon + 1 && (end == word.size() || word[end] == u'/' || word[end] == u'?' || word[end] == u'#');
    return !port;
}

// A word without a scheme is a link only when its host could be one: a dotted name that ends in a
// top-level domain in use, an IPv4 address, or "localhost" with a port. Relative paths
// ("pix/submit.gif"), a scheme missing its colon ("https//a.com/x") and dotted junk name no host.
bool looksLikeSchemeLessUrl(const QString& word) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    if (word.contains(u"://") || word.contains(u'\\') || whiteSpace.match(word).hasMatch() || wordStartsWithScheme(word)) {
        return false;
    }
    const auto uri = parseWithHost(QStringLiteral("https://") + word);
    if (!uri) return false;
    const QString host = uri->host();
    // The parser reads "1", "24" or "192.168" as IPv4 addresses; without a scheme only an address
    // written out as its four parts counts, so "page 1/2" or "24/7" names no host.
    if (isIpv4Host(host)) return typedHostOf(word) == host;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) return uri->hasPort();
    const qsizetype dot = host.lastIndexOf(u'.');
    if (dot <= 0 || dot == host.size() - 1) return false;
    const QString label = host.mid(dot + 1);
    return isKnownTopLevelDomain(label) || isKnownTopLevelDomain(QString::fromLatin1(QUrl::toAce(label)));
}

// Keeps bare dotted words (file names, "example.com" in a sentence) from counting as links.
bool hasEmbeddedUrlSignal(const QString& word) {
    if (word.toLower().startsWith(u"www.")) return true;
    const auto uri = Uri::parse(QStringLiteral("https://") + word);
    if (!uri) return false;
    return (!uri->path().isEmpty() && uri->path() != u"/") || uri->hasQuery() || uri->hasFragment() ||
           uri->hasPort();
}

// Douyin's feed links carry the video as a "modal_id" parameter; the video page is the same
// video in the form its own tools read.
QString canonicalizeKnownSocialUrl(const QString& link) {
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const auto uri = Uri::parse(link);
    if (!uri || !hostMatchesDomain(uri->host().toLower(), PlatformHosts::douyin)) return link;
    const auto modalId = queryValue(SafeUriQuery(*uri).safeQueryParameters(), u"modal_id");
    if (!modalId || !digits.match(*modalId).hasMatch()) return link;
    return QStringLiteral("https://") + QString(PlatformHosts::douyinWeb) + QStringLiteral("/video/") + *modalId;
}

// The candidate of a word or text once its trailing punctuation is gone.
std::optional<QString> candidateOf(const QString& text) {
    if (Validators::isDownloadableUrl(text)) return canonicalizeKnownSocialUrl(text);
    if (looksLikeSchemeLessUrl(text)) {
        const QString withScheme = QStringLiteral("https://") + text;
        if (Validators::isDownloadableUrl(withScheme)) return canonicalizeKnownSocialUrl(withScheme);
    }
    return std::nullopt;
}

std::optional<QString> normalizeStandaloneUrl(const QString& text) {
    return candidateOf(stripTrailingSharePunctuation(text));
}

bool isBrowserDroppedBreak(QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; }

// Where the text goes on after a link whose host a tab or line break cut short. A browser drops
// those characters before reading a link, so it would reach a host joined with what follows;
// such a link names no host we can trust. A break before white space, before another link or
// after the host has ended (a path, query or fragment began) cuts nothing.
std::optional<qsizetype> cutHostContinuation(const QString& text, const QRegularExpressionMatch& match) {
    static const QRegularExpression nextLink(QStringLiteral("\\Ghttps?://"), QRegularExpression::CaseInsensitiveOption);
    const QStringView link = match.capturedView(0);
    const qsizetype authority = link.indexOf(u"://") + 3;
    for (qsizetype i = authority; i < link.size(); ++i) {
        if (link[i] == u'/' || link[i] == u'?' || link[i] == u'#') return std::nullopt;
    }
    qsizetype next = match.capturedEnd(0);
    while (next < text.size() && isBrowserDroppedBreak(text[next])) ++next;
    if (next == match.capturedEnd(0) || next == text.size() || text[next].isSpace()) return std::nullopt;
    if (nextLink.match(text, next, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
            .hasMatch()) {
        return std::nullopt;
    }
    return next;
}

bool hasMediaShapedPath(const Uri& uri) {
    static const QRegularExpression mediaFileName(
        QStringLiteral("\\.(?:mp4|m4v|webm|mkv|mov|avi|flv|mp3|m4a|aac|flac|wav|ogg|opus|m3u8|mpd)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QStringList mediaPathWords = {
        QStringLiteral("video"), QStringLiteral("videos"), QStringLiteral("watch"),
        QStringLiteral("reel"),  QStringLiteral("reels"),  QStringLiteral("clip"),
        QStringLiteral("clips"), QStringLiteral("embed"),  QStringLiteral("v"),
    };
    const auto decoded = uri.pathSegments();
    if (!decoded) return false;
    QStringList segments;
    for (const QString& segment : *decoded) {
        if (!segment.isEmpty()) segments.append(segment);
    }
    if (segments.isEmpty()) return false;
    if (mediaFileName.match(segments.back()).hasMatch()) return true;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString word = segments[i].toLower();
        if (!mediaPathWords.contains(word)) continue;
        if (i < segments.size() - 1) return true;
        if (word == u"watch" && uri.hasQuery()) return true;
    }
    return false;
}

}  // namespace

bool Validators::isValidUrl(const QString& text) {
    if (text.isEmpty()) return false;
    const auto uri = Uri::parse(text);
    return uri && (uri->scheme() == u"http" || uri->scheme() == u"https");
}

// isValidUrl and a host, from one parse: batch pastes ask this several times for every link.
bool Validators::isDownloadableUrl(const QString& text) {
    if (text.isEmpty()) return false;
    const auto uri = Uri::parse(text);
    return uri && (uri->scheme() == u"http" || uri->scheme() == u"https") && uri->hasAuthority() &&
           !uri->host().isEmpty();
}

bool Validators::isValidPath(const QString& path) { return !path.isEmpty() && !path.contains(QChar(u'\0')); }

QString Validators::normalizeDownloadableInput(const QString& input) {
    const QString trimmed = input.trimmed();
    if (const auto standalone = normalizeStandaloneUrl(trimmed)) return *standalone;
    const QStringList found = extractDownloadableUrls(trimmed);
    if (found.size() == 1) return found.front();
    return trimmed;
}

QStringList Validators::extractDownloadableUrls(const QString& text) {
    // Quotes and angle brackets are never part of a link as written (they are percent-encoded in
    // one): they end a link pasted inside an HTML anchor or <...> brackets.
    static const QRegularExpression embeddedHttpUrl(
        QStringLiteral("https?://[^\\s\"<>]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression word(QStringLiteral("\\S+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList links;
    // Words that carry on the host of a link cut short; they are no links of their own either.
    QList<qsizetype> cutHostRests;

    auto matches = embeddedHttpUrl.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (const auto rest = cutHostContinuation(text, match)) {
            cutHostRests.append(*rest);
            continue;
        }
        const QString candidate = stripTrailingSharePunctuation(match.captured(0));
        if (isDownloadableUrl(candidate)) links.append(canonicalizeKnownSocialUrl(candidate));
    }

    // Both the words and the cut hosts' rests come in text order.
    qsizetype nextRest = 0;
    auto words = word.globalMatch(text);
    while (words.hasNext()) {
        const auto match = words.next();
        while (nextRest < cutHostRests.size() && cutHostRests[nextRest] < match.capturedStart(0)) ++nextRest;
        if (nextRest < cutHostRests.size() && cutHostRests[nextRest] == match.capturedStart(0)) continue;
        const QString raw = match.captured(0);
        if (raw.contains(u"://")) continue;
        QString word = stripTrailingSharePunctuation(raw);
        qsizetype lead = 0;
        while (lead < word.size() && isLeadingWrapper(word[lead])) ++lead;
        word.remove(0, lead);
        const auto candidate = candidateOf(stripTrailingSharePunctuation(word));
        if (candidate && hasEmbeddedUrlSignal(word)) links.append(*candidate);
    }
    return links;
}

bool Validators::isLikelyMediaUrl(const QString& text) {
    if (!isDownloadableUrl(text)) return false;
    const auto uri = Uri::parse(text);
    if (isMediaSiteHost(uri->host().toLower())) return true;
    return hasMediaShapedPath(*uri);
}

}  // namespace app::core
