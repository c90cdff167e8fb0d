/*
 * Pins how links are classified from their text alone: which platform a host belongs to, which key
 * groups links of one site, which YouTube id or kind of media a link names, and which sign-in page
 * a platform has. Most tests walk a table of inputs and expected results, so a new rule usually
 * means a new row. The functions differ in strictness: platform detection accepts links with no
 * scheme, while the direct link check wants an exact prefix. The sign-in test feeds its pages back
 * into platform detection, which ties the two sets of hosts together.
 */
#include "core/platform/platform_detector.h"

#include "../links/link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

// The platform is the one of the host a browser would reach, however the host is disguised.
TEST(PlatformDetectorTest, DetectsTheHostABrowserReaches) {
    // U+00AD is a soft hyphen, which host name mapping drops, so the host reached is youtube.com.
    EXPECT_EQ(PlatformDetector::detectPlatform(QStringLiteral("https://you\u00ADtube.com/watch?v=x")), VideoPlatform::youtube);
    // %74 is the letter t: the host has to be percent-decoded before it is compared.
    EXPECT_EQ(PlatformDetector::detectPlatform(QStringLiteral("https://www.you%74ube.com/watch?v=x")), VideoPlatform::youtube);
    // Fullwidth letters and the fullwidth full stop U+FF0E map to their ASCII forms, which spells
    // youtube.com. The dot matters as much as the letters, since the host is split into labels by
    // it.
    EXPECT_EQ(PlatformDetector::detectPlatform(QStringLiteral("https://\uFF59\uFF4F\uFF55\uFF54\uFF55\uFF42\uFF45\uFF0E\uFF43\uFF4F\uFF4D/x")),
              VideoPlatform::youtube);
    // The encoded slash belongs to the host part and does not end it. Decoding first and cutting
    // at the slash afterwards would leave youtube.com and report the wrong platform.
    EXPECT_EQ(PlatformDetector::detectPlatform(QStringLiteral("https://youtube.com%2F.evil.example/")), VideoPlatform::unknown);
}

TEST(PlatformDetectorTest, DetectsByHostFamily) {
    struct Case {
        QString url;
        VideoPlatform platform;
    };
    const Case cases[] = {
        {QStringLiteral("https://www.youtube.com/watch?v=x"), VideoPlatform::youtube},
        {QStringLiteral("m.youtube.com/watch?v=x"), VideoPlatform::youtube},
        {QStringLiteral("HTTPS://YOUTU.BE/abc"), VideoPlatform::youtube},
        {QStringLiteral("www.tiktok.com/@someone"), VideoPlatform::tiktok},
        {QStringLiteral("https://vm.tiktok.com/ZM1/"), VideoPlatform::tiktok},
        {QStringLiteral("https://www.instagram.com./p/x"), VideoPlatform::instagram},
        {QStringLiteral("instagr.am/p/x"), VideoPlatform::instagram},
        {QStringLiteral("https://fb.watch/abc"), VideoPlatform::facebook},
        {QStringLiteral("https://m.facebook.com/x"), VideoPlatform::facebook},
        {QStringLiteral("fb.com/x"), VideoPlatform::facebook},
        {QStringLiteral("https://x.com/a/status/1"), VideoPlatform::twitter},
        {QStringLiteral("https://mobile.twitter.com/a"), VideoPlatform::twitter},
        {QStringLiteral("https://t.co/abc"), VideoPlatform::twitter},
        {QStringLiteral("redd.it/x"), VideoPlatform::reddit},
        {QStringLiteral("https://old.reddit.com/r/x"), VideoPlatform::reddit},
        {QStringLiteral("pin.it/x"), VideoPlatform::pinterest},
        {QStringLiteral("https://player.vimeo.com/video/1"), VideoPlatform::vimeo},
        {QStringLiteral("dai.ly/x"), VideoPlatform::dailymotion},
        {QStringLiteral("https://soundcloud.com/a/b"), VideoPlatform::soundcloud},
        {QStringLiteral("https://b23.tv/x"), VideoPlatform::bilibili},
        {QStringLiteral("https://www.bilibili.tv/en/video/1"), VideoPlatform::bilibili},
        {QStringLiteral("https://lnkd.in/x"), VideoPlatform::linkedin},
        {QStringLiteral("https://www.douyin.com/video/1"), VideoPlatform::douyin},
        {QStringLiteral("https://www.threads.net/@a"), VideoPlatform::threads},
        {QStringLiteral("https://threads.com/@a"), VideoPlatform::threads},
        // Letters without the separating dot, other sites, content hosts and non-links.
        {QStringLiteral("https://notyoutube.com/watch?v=x"), VideoPlatform::unknown},
        {QStringLiteral("https://x.com.evil.net/a"), VideoPlatform::unknown},
        {QStringLiteral("https://rr1---sn-abc.googlevideo.com/videoplayback"), VideoPlatform::unknown},
        {QStringLiteral("https://example.com/youtube.com"), VideoPlatform::unknown},
        {QStringLiteral("https://www.instagram.com../p/x"), VideoPlatform::unknown},
        {QStringLiteral("https://"), VideoPlatform::unknown},
        {QStringLiteral("https://exa mple.com"), VideoPlatform::unknown},
        {QStringLiteral("   "), VideoPlatform::unknown},
        {QString(), VideoPlatform::unknown},
    };
    for (const auto& c : cases) {
        // The trace adds the link to a failure message, which would otherwise not tell which row
        // of the table failed.
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(PlatformDetector::detectPlatform(c.url), c.platform);
    }
}

// Links of a known platform share the platform's stored name as their key, whichever of its hosts
// they use. Other links are keyed by their host, so that separate sites stay apart, and whatever
// has no usable host falls under the one key "unknown".
TEST(PlatformDetectorTest, CircuitKey) {
    struct Case {
        QString url;
        QString key;
    };
    const Case cases[] = {
        {QStringLiteral("https://www.youtube.com/watch?v=1"), QStringLiteral("youtube")},
        {QStringLiteral("vimeo.com/1"), QStringLiteral("vimeo")},
        {QStringLiteral(" https://WWW.Example.ORG/path "), QStringLiteral("example.org")},
        {QStringLiteral("https://www.www.example.org"), QStringLiteral("www.example.org")},
        {QStringLiteral("http://media.example.org:8080/x"), QStringLiteral("media.example.org")},
        // Scheme-less unknown hosts are not parsed with an added scheme here.
        {QStringLiteral("example.org/path"), QStringLiteral("unknown")},
        {QStringLiteral("garbage"), QStringLiteral("unknown")},
        {QStringLiteral("https://"), QStringLiteral("unknown")},
        {QString(), QStringLiteral("unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(PlatformDetector::circuitKey(c.url), c.key);
    }
}

// An id is exactly 11 characters long, taken from the "v" parameter or from the path segment after
// a known form such as /embed/ or /shorts/.
TEST(PlatformDetectorTest, ExtractYouTubeVideoId) {
    const QString id = QStringLiteral("dQw4w9WgXcQ");
    struct Case {
        QString url;
        // std::nullopt stands for "no id found", which the comparison keeps distinct from an empty
        // string.
        std::optional<QString> id;
    };
    // The parameter need not come first in the query, and a path id ends before the "?". The five
    // characters of "short" are too few and give nothing. The parameter name is case-sensitive, so
    // "V=" is not taken for "v=", unlike host names, where case is ignored.
    const Case cases[] = {
        {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), id},
        {QStringLiteral("https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ"), id},
        {QStringLiteral("https://youtu.be/dQw4w9WgXcQ?t=1"), id},
        {QStringLiteral("https://www.youtube.com/embed/dQw4w9WgXcQ?start=1"), id},
        {QStringLiteral("https://www.youtube.com/v/dQw4w9WgXcQ"), id},
        {QStringLiteral("https://www.youtube.com/shorts/dQw4w9WgXcQ"), id},
        {QStringLiteral("https://www.youtube.com/live/dQw4w9WgXcQ"), id},
        // "v=" wins over a path form.
        {QStringLiteral("https://youtube.com/embed/AAAAAAAAAAA?v=BBBBBBBBBBB"), QStringLiteral("BBBBBBBBBBB")},
        // A longer run yields its first 11 characters; a shorter one nothing.
        {QStringLiteral("https://youtube.com/watch?v=dQw4w9WgXcQextra"), id},
        {QStringLiteral("https://youtube.com/watch?v=short"), std::nullopt},
        // The host is not checked.
        {QStringLiteral("https://example.com/page?v=dQw4w9WgXcQ"), id},
        {QStringLiteral("https://youtube.com/watch?V=dQw4w9WgXcQ"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(PlatformDetector::extractYouTubeVideoId(c.url), c.id);
    }
}

// Two conditions must hold together: a TikTok host, with or without a scheme, and a path segment
// that is exactly "photo" or "photos" in any letter case. The segment may also end the link, as in
// "/@u/PHOTOS".
TEST(PlatformDetectorTest, TikTokPhotoLinks) {
    EXPECT_TRUE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.tiktok.com/@u/photo/123")));
    EXPECT_TRUE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.tiktok.com/@u/PHOTOS")));
    EXPECT_TRUE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("tiktok.com/@u/photo/123")));
    EXPECT_FALSE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.tiktok.com/@u/video/123")));
    // "photography" starts with "photo" but is a different segment, so a plain prefix or substring
    // search would be wrong here.
    EXPECT_FALSE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.tiktok.com/@u/photography")));
    // The same text inside the query does not count, since only the path names the kind of post.
    EXPECT_FALSE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.tiktok.com/@u?next=/photo/1")));
    EXPECT_FALSE(PlatformDetector::isTikTokPhotoUrl(QStringLiteral("https://www.instagram.com/u/photo/1")));
}

// The kind is judged from the link's shape without any request, so unknown is a normal answer that
// callers have to expect.
TEST(PlatformDetectorTest, FacebookMediaType) {
    struct Case {
        QString url;
        FacebookMediaType type;
    };
    // Letter case is ignored, as /REEL/1 shows. In the second row /watch/ decides although the
    // query contains "/photo/". The fb.watch link has no telling path and is recognised by its
    // host. A /share/p/ or /posts/ link may hold either kind of media, so it stays unknown.
    const Case cases[] = {
        {QStringLiteral("https://www.facebook.com/watch/?v=1"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/watch/?v=1&ref=/photo/"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/REEL/1"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/share/v/abc/"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/share/r/abc/"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/page/videos/1"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/page/video/1"), FacebookMediaType::video},
        {QStringLiteral("https://fb.watch/abc/"), FacebookMediaType::video},
        {QStringLiteral("https://www.facebook.com/photo/?fbid=1"), FacebookMediaType::image},
        {QStringLiteral("https://www.facebook.com/photo.php?fbid=1"), FacebookMediaType::image},
        {QStringLiteral("https://www.facebook.com/media/set/?set=a.1"), FacebookMediaType::image},
        {QStringLiteral("https://www.facebook.com/page/albums/1"), FacebookMediaType::image},
        {QStringLiteral("https://www.facebook.com/share/p/abc/"), FacebookMediaType::unknown},
        {QStringLiteral("https://www.facebook.com/page/posts/1"), FacebookMediaType::unknown},
        {QString(), FacebookMediaType::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(PlatformDetector::detectFacebookMediaType(c.url), c.type);
    }
}

// A stream is recognised by a path ending in .m3u8 in any letter case, once the query and the
// fragment are set aside.
TEST(PlatformDetectorTest, HlsStreamsAndDirectLinks) {
    EXPECT_TRUE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/live.M3U8?token=1")));
    EXPECT_TRUE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/live.m3u8#t=1")));
    EXPECT_TRUE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/live.m3u8?a=1#b")));
    // The extension has to end the path: a further suffix, a further segment, or a match only
    // inside the query is not a stream.
    EXPECT_FALSE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/live.m3u8.bak")));
    EXPECT_FALSE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/live.m3u8/x")));
    EXPECT_FALSE(PlatformDetector::isHlsStream(QStringLiteral("https://a.com/x?file=live.m3u8")));
    EXPECT_FALSE(PlatformDetector::isHlsStream(QString()));

    EXPECT_TRUE(PlatformDetector::isDirectUrl(QStringLiteral("http://x")));
    EXPECT_TRUE(PlatformDetector::isDirectUrl(QStringLiteral("https://x")));
    EXPECT_FALSE(PlatformDetector::isDirectUrl(QStringLiteral("HTTPS://x")));
    EXPECT_FALSE(PlatformDetector::isDirectUrl(QStringLiteral(" https://x")));
    EXPECT_FALSE(PlatformDetector::isDirectUrl(QStringLiteral("ftp://x")));
}

TEST(PlatformDetectorTest, LoginPages) {
    // A platform with no sign-in page yields std::nullopt, not an empty link. For Douyin the
    // expected page is the site's front page.
    const std::pair<VideoPlatform, std::optional<QString>> cases[] = {
        {VideoPlatform::youtube, QStringLiteral("https://accounts.google.com/ServiceLogin?continue=https://www.youtube.com/")},
        {VideoPlatform::instagram, QStringLiteral("https://www.instagram.com/accounts/login")},
        {VideoPlatform::facebook, QStringLiteral("https://www.facebook.com/login")},
        {VideoPlatform::tiktok, QStringLiteral("https://www.tiktok.com/login")},
        {VideoPlatform::twitter, QStringLiteral("https://twitter.com/i/flow/login")},
        {VideoPlatform::reddit, QStringLiteral("https://www.reddit.com/login")},
        {VideoPlatform::pinterest, QStringLiteral("https://www.pinterest.com/login")},
        {VideoPlatform::bilibili, QStringLiteral("https://passport.bilibili.com/login")},
        {VideoPlatform::douyin, QStringLiteral("https://www.douyin.com/")},
        {VideoPlatform::vimeo, std::nullopt},
        {VideoPlatform::dailymotion, std::nullopt},
        {VideoPlatform::soundcloud, std::nullopt},
        {VideoPlatform::linkedin, std::nullopt},
        {VideoPlatform::threads, std::nullopt},
        {VideoPlatform::unknown, std::nullopt},
    };
    for (const auto& [platform, page] : cases) {
        SCOPED_TRACE(name(platform).toStdString());
        EXPECT_EQ(PlatformDetector::getLoginUrl(platform), page);
        // A sign-in page is always a page of the platform it signs in to (or its account host).
        if (page && platform != VideoPlatform::youtube) {
            // The condition above keeps an empty optional from being dereferenced and leaves out
            // YouTube, whose page is on accounts.google.com. For the others the round trip must
            // hold: passport.bilibili.com, for example, is detected as bilibili because it is a
            // subdomain.
            EXPECT_EQ(PlatformDetector::detectPlatform(*page), platform);
        }
    }
}

}  // namespace
}  // namespace app::core
