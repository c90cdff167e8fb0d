#include "core/platform/platform_detector.h"

#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <array>
#include <utility>

namespace app::core {

namespace {

using Hosts = PlatformHosts;

struct PlatformFamily {
    VideoPlatform platform;
    QList<QLatin1StringView> domains;
};

// Tested in this order; the first family with a matching domain wins.
const std::array<PlatformFamily, 14>& families() {
    // Built on first use. The size must follow the rows: 14 is every VideoPlatform value but
    // unknown, and a spare row would hold an empty domain list that matches nothing.
    static const std::array<PlatformFamily, 14> table = {{
        {VideoPlatform::youtube, {Hosts::youTube, Hosts::youTubeShort}},
        {VideoPlatform::tiktok, {Hosts::tikTok}},
        {VideoPlatform::instagram, {Hosts::instagram, Hosts::instagramShort}},
        {VideoPlatform::facebook, {Hosts::facebook, Hosts::facebookShort, Hosts::facebookWatch}},
        {VideoPlatform::twitter, {Hosts::twitter, Hosts::x, Hosts::twitterShort}},
        {VideoPlatform::reddit, {Hosts::reddit, Hosts::redditShort}},
        {VideoPlatform::pinterest, {Hosts::pinterest, Hosts::pinterestShort}},
        {VideoPlatform::vimeo, {Hosts::vimeo}},
        {VideoPlatform::dailymotion, {Hosts::dailymotion, Hosts::dailymotionShort}},
        {VideoPlatform::soundcloud, {Hosts::soundcloud}},
        {VideoPlatform::bilibili, {Hosts::bilibili, Hosts::bilibiliInternational, Hosts::bilibiliShort}},
        {VideoPlatform::linkedin, {Hosts::linkedIn, Hosts::linkedInShort}},
        {VideoPlatform::douyin, {Hosts::douyin}},
        {VideoPlatform::threads, {Hosts::threads, Hosts::threadsNew}},
    }};
    return table;
}

}  // namespace

std::optional<QString> PlatformDetector::parseHost(const QString& url) {
    QString text = url.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // By URI rules a pasted "youtube.com/watch" is all path; the prefix makes "youtube.com" its
    // host.
    if (!text.contains(u"://")) text.prepend(u"https://");
    const auto uri = Uri::parse(text);
    if (!uri) return std::nullopt;
    QString host = uri->host().toLower();
    if (host.isEmpty()) return std::nullopt;
    // "youtube.com." names the same host, so the final dot goes before domains are compared.
    if (host.endsWith(u'.')) host.chop(1);
    return host;
}

namespace {

// Scheme and path do not count. A port left out reads as -1, so an address with an explicit :80
// differs from one without a port.
bool isStandInAddress(const PlatformDetector::SignInStandIn& standIn, const QUrl& url) {
    return url.isValid() && url.host().toLower() == standIn.host && url.port(-1) == standIn.port;
}

}  // namespace

const std::optional<PlatformDetector::SignInStandIn>& PlatformDetector::signInStandIn() {
    static const std::optional<SignInStandIn> standIn = []() -> std::optional<SignInStandIn> {
        const QString text = qEnvironmentVariable(kSignInTestSeamVariable).trimmed();
        const qsizetype space = text.indexOf(u' ');
        if (space <= 0) return std::nullopt;
        const QString platformName = text.left(space).toLower();
        const QUrl address(text.mid(space + 1).trimmed());
        if (!address.isValid() || address.host().isEmpty()) return std::nullopt;
        for (const VideoPlatform platform : VideoPlatforms::values()) {
            if (platform == VideoPlatform::unknown || name(platform).toLower() != platformName) continue;
            return SignInStandIn{platform, address.toString(QUrl::FullyEncoded), address.host().toLower(), address.port(-1)};
        }
        return std::nullopt;
    }();
    return standIn;
}

std::optional<QString> PlatformDetector::standInCookieDomain(VideoPlatform platform) {
    const std::optional<SignInStandIn>& standIn = signInStandIn();
    if (!standIn || standIn->platform != platform) return std::nullopt;
    return standIn->host;
}

QString PlatformDetector::asPlatformPageUrl(const QString& url) {
    const std::optional<SignInStandIn>& standIn = signInStandIn();
    if (!standIn) return url;
    const QUrl parsed(url);
    if (!isStandInAddress(*standIn, parsed)) return url;
    const std::optional<QString> own = getLoginUrl(standIn->platform, false);
    if (!own) return url;
    QUrl page(parsed);
    const QUrl site(*own);
    page.setScheme(site.scheme());
    page.setHost(site.host());
    page.setPort(-1);
    return page.toString(QUrl::FullyEncoded);
}

VideoPlatform PlatformDetector::detectPlatform(const QString& url) {
    if (const std::optional<SignInStandIn>& standIn = signInStandIn()) {
        if (isStandInAddress(*standIn, QUrl(url.trimmed()))) return standIn->platform;
    }
    const auto host = parseHost(url);
    if (!host) return VideoPlatform::unknown;
    for (const auto& family : families()) {
        for (const auto domain : family.domains) {
            if (hostMatchesDomain(*host, domain)) return family.platform;
        }
    }
    return VideoPlatform::unknown;
}

QString PlatformDetector::circuitKey(const QString& url) {
    const VideoPlatform platform = detectPlatform(url);
    if (platform != VideoPlatform::unknown) return name(platform);
    const auto uri = Uri::parse(url.trimmed());
    if (!uri || uri->host().isEmpty()) return QStringLiteral("unknown");
    QString host = uri->host().toLower();
    if (host.startsWith(u"www.")) host.remove(0, 4);
    return host;
}

std::optional<QString> PlatformDetector::extractYouTubeVideoId(const QString& url) {
    // Tried in order, so a v= parameter wins over a path form. Each takes 11 characters and
    // ignores what follows: "/embed/abcdefghijklm" gives "abcdefghijk". The short host is escaped
    // so that its dot matches only a dot.
    static const std::array<QRegularExpression, 5> patterns = {
        QRegularExpression(QStringLiteral("[?&]v=([a-zA-Z0-9_-]{11})")),
        QRegularExpression(QRegularExpression::escape(QString(Hosts::youTubeShort)) +
                           QStringLiteral("/([a-zA-Z0-9_-]{11})")),
        QRegularExpression(QStringLiteral("/embed/([a-zA-Z0-9_-]{11})")),
        QRegularExpression(QStringLiteral("/v/([a-zA-Z0-9_-]{11})")),
        QRegularExpression(QStringLiteral("/(?:shorts|live)/([a-zA-Z0-9_-]{11})")),
    };
    for (const auto& pattern : patterns) {
        const auto match = pattern.match(url);
        if (match.hasMatch()) return match.captured(1);
    }
    return std::nullopt;
}

bool PlatformDetector::isTikTokPhotoUrl(const QString& url) {
    if (detectPlatform(url) != VideoPlatform::tiktok) return false;
    // The word must fill a whole path segment: "/@user/photo/123" matches, "/photography" does
    // not.
    static const QRegularExpression photoPath(QStringLiteral("/(?:photo|photos)(?:/|$)"));
    const auto uri = Uri::parse(url);
    const QString path = uri ? uri->path().toLower() : QString();
    return photoPath.match(path).hasMatch();
}

FacebookMediaType PlatformDetector::detectFacebookMediaType(const QString& url) {
    static const QRegularExpression shareVideo(QStringLiteral("/share/[rv]/"));
    static const QRegularExpression videoPath(QStringLiteral("/videos?/"));
    const QString lower = url.toLower();
    // Video is tested before image, so a link with marks of both is a video. "/share/r/" and
    // "/share/v/" count here; "/share/p/" alone stays unknown.
    if (lower.contains(u"/watch") || lower.contains(u"/reel/") || shareVideo.match(lower).hasMatch() ||
        videoPath.match(lower).hasMatch() || lower.contains(QString(Hosts::facebookWatch) + u'/')) {
        return FacebookMediaType::video;
    }
    if (lower.contains(u"/photo/") || lower.contains(u"/photo.php") ||
        lower.contains(u"/media/set/") || lower.contains(u"/albums/")) {
        return FacebookMediaType::image;
    }
    return FacebookMediaType::unknown;
}

bool PlatformDetector::isHlsStream(const QString& url) {
    // The view below points into this string, which must outlive it. Cutting query and fragment
    // turns "/a.M3U8?t=1#x" into "/a.m3u8", while "/a.mp4?src=b.m3u8" is no match.
    const QString lower = url.toLower();
    QStringView view(lower);
    if (const qsizetype query = view.indexOf(u'?'); query >= 0) view = view.left(query);
    if (const qsizetype fragment = view.indexOf(u'#'); fragment >= 0) view = view.left(fragment);
    return view.endsWith(u".m3u8");
}

bool PlatformDetector::isDirectUrl(const QString& text) {
    return text.startsWith(u"http://") || text.startsWith(u"https://");
}

std::optional<QString> PlatformDetector::getLoginUrl(VideoPlatform platform) { return getLoginUrl(platform, true); }

std::optional<QString> PlatformDetector::getLoginUrl(VideoPlatform platform, bool standInFirst) {
    if (const std::optional<SignInStandIn>& standIn = signInStandIn(); standInFirst && standIn && standIn->platform == platform) {
        return standIn->loginUrl;
    }
    const auto https = [](QLatin1StringView host, const QString& path) {
        return QStringLiteral("https://") + QString(host) + path;
    };
    switch (platform) {
    case VideoPlatform::youtube:
        // The continue parameter carries the address to go on to after the Google sign-in, here
        // YouTube's front page.
        return https(Hosts::googleAccounts,
                     QStringLiteral("/ServiceLogin?continue=https://") + QString(Hosts::youTubeWeb) + u'/');
    case VideoPlatform::instagram: return https(Hosts::instagramWeb, QStringLiteral("/accounts/login"));
    case VideoPlatform::facebook: return https(Hosts::facebookWeb, QStringLiteral("/login"));
    case VideoPlatform::tiktok: return https(Hosts::tikTokWeb, QStringLiteral("/login"));
    case VideoPlatform::twitter: return https(Hosts::twitter, QStringLiteral("/i/flow/login"));
    case VideoPlatform::reddit: return https(Hosts::redditWeb, QStringLiteral("/login"));
    case VideoPlatform::pinterest: return https(Hosts::pinterestWeb, QStringLiteral("/login"));
    case VideoPlatform::bilibili: return https(Hosts::bilibiliPassport, QStringLiteral("/login"));
    case VideoPlatform::douyin: return https(Hosts::douyinWeb, QStringLiteral("/"));
    case VideoPlatform::vimeo:
    case VideoPlatform::dailymotion:
    case VideoPlatform::soundcloud:
    case VideoPlatform::linkedin:
    case VideoPlatform::threads:
    case VideoPlatform::unknown:
        return std::nullopt;
    }
    // Reached only by a number outside the enum; without a default label the compiler can warn
    // when a new platform has no case.
    return std::nullopt;
}

}  // namespace app::core
