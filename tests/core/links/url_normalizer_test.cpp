#include "core/links/url_normalizer.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

struct Case {
    QString input;
    QString expected;
};

TEST(UrlNormalizerTest, WaysOfWritingOnePageShareOneText) {
    const QList<QStringList> groups = {
        {QStringLiteral("https://example.com/page?b=2&a=1"), QStringLiteral("https://Example.COM/page/?a=1&b=2"),
         QStringLiteral("https://example.com/page?utm_source=x&a=1&FBCLID=y&b=2#top"),
         QStringLiteral("https://www.example.com/page?a=1&b=2"), QStringLiteral("HTTPS://user:pw@example.com:443/page?a=1&b=2"),
         QStringLiteral("https://example.com/pag%65?a=%31&b=2"), QStringLiteral("https://www.www.example.com/page?b=2&a=1")},
        {QStringLiteral("https://youtu.be/dQw4w9WgXcQ"), QStringLiteral("https://www.youtu.be/dQw4w9WgXcQ?si=abc&t=42"),
         QStringLiteral("https://www.youtube.com/shorts/dQw4w9WgXcQ"), QStringLiteral("https://youtube.com/embed/dQw4w9WgXcQ"),
         QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
         QStringLiteral("https://m.youtube.com/watch?v=dQw4w9WgXcQ&feature=share&pp=x"),
         QStringLiteral("https://music.youtube.com/watch?v=dQw4w9WgXcQ")},
        {QStringLiteral("https://x.com/u/status/1?s=20&t=abc"), QStringLiteral("https://mobile.twitter.com/u/status/1"),
         QStringLiteral("https://www.x.com/u/status/1"), QStringLiteral("https://twitter.com/u/status/1/")},
        {QStringLiteral("https://m.facebook.com/watch?v=1&t=5"), QStringLiteral("https://www.facebook.com/watch/?v=1"),
         QStringLiteral("https://www.m.facebook.com/watch?v=1")},
    };
    const QStringList expected = {
        QStringLiteral("https://example.com/page?a=1&b=2"),
        QStringLiteral("https://youtube.com/watch?v=dQw4w9WgXcQ"),
        QStringLiteral("https://twitter.com/u/status/1"),
        QStringLiteral("https://facebook.com/watch?v=1"),
    };
    for (qsizetype g = 0; g < groups.size(); ++g) {
        for (const QString& link : groups[g]) {
            SCOPED_TRACE(link.toStdString());
            EXPECT_EQ(UrlNormalizer::normalize(link), expected[g]);
            EXPECT_TRUE(UrlNormalizer::same(link, groups[g].front()));
        }
    }
}

TEST(UrlNormalizerTest, CanonicalForms) {
    const Case cases[] = {
        // The root path and no path stay apart.
        {QStringLiteral("https://example.com/"), QStringLiteral("https://example.com/")},
        {QStringLiteral("https://example.com"), QStringLiteral("https://example.com")},
        // Ports: only a non-default web port is written.
        {QStringLiteral("ftp://Example.com:21/file"), QStringLiteral("ftp://example.com/file")},
        {QStringLiteral("http://example.com:8080/x"), QStringLiteral("http://example.com:8080/x")},
        {QStringLiteral("http://example.com:443/"), QStringLiteral("http://example.com:443/")},
        {QStringLiteral("https://example.com:80/"), QStringLiteral("https://example.com:80/")},
        // Decoded values are written as they read; every value of a key, keys in code order.
        {QStringLiteral("https://example.com/s?q=a%20b%26c+d"), QStringLiteral("https://example.com/s?q=a b%26c d")},
        {QStringLiteral("https://example.com/?b=2&a=3&b=1"), QStringLiteral("https://example.com/?a=3&b=2&b=1")},
        {QStringLiteral("https://example.com/?b=1&B=2&a=3&_x=4"), QStringLiteral("https://example.com/?B=2&_x=4&a=3&b=1")},
        {QStringLiteral("https://example.com/?utm_source=a&REF=b&Si=c"), QStringLiteral("https://example.com/")},
        // A query whose escapes are not UTF-8 is kept raw: unsorted and unfiltered.
        {QStringLiteral("https://example.com/p?z=1&q=caf%E9&utm_source=x"), QStringLiteral("https://example.com/p?z=1&q=caf%E9&utm_source=x")},
        // Share parameters belong to their hosts only.
        {QStringLiteral("https://www.twitch.tv/videos/1?t=1h2m"), QStringLiteral("https://twitch.tv/videos/1")},
        {QStringLiteral("https://www.bilibili.com/video/BV1?t=30&p=2"), QStringLiteral("https://bilibili.com/video/BV1?p=2")},
        {QStringLiteral("https://example.com/v?t=30&s=1"), QStringLiteral("https://example.com/v?s=1&t=30")},
        // The watch form keeps other parameters, and a "v" parameter wins over the path.
        {QStringLiteral("https://youtu.be/AAAAAAAAAAA?list=PL1&index=2"), QStringLiteral("https://youtube.com/watch?index=2&list=PL1&v=AAAAAAAAAAA")},
        {QStringLiteral("https://youtu.be/AAAAAAAAAAA?v=BBBBBBBBBBB"), QStringLiteral("https://youtube.com/watch?v=BBBBBBBBBBB")},
        {QStringLiteral("https://youtu.be/AAAAAAAAAAA?x=%E9"), QStringLiteral("https://youtube.com/watch?v=AAAAAAAAAAA&x=%E9")},
        {QStringLiteral("https://youtu.be/"), QStringLiteral("https://youtu.be/")},
        {QStringLiteral("https://www.youtube.com/@someone/videos"), QStringLiteral("https://youtube.com/@someone/videos")},
        // A path that does not decode keeps its host.
        {QStringLiteral("https://www.example.com/%E9"), QStringLiteral("https://www.example.com/%E9")},
        // Text that is no link with a host: lower case up to the fragment.
        {QStringLiteral("  Not A Link#Part "), QStringLiteral("not a link")},
        {QStringLiteral("Example.com/Path#x"), QStringLiteral("example.com/path")},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(UrlNormalizer::normalize(c.input), c.expected);
    }
}

// Decoded parameters are written back with the characters that would change how the query reads
// escaped again, so the identity form keeps the parameters (and gains no fragment).
TEST(UrlNormalizerTest, DecodedQueriesKeepTheirMeaning) {
    const Case cases[] = {
        {QStringLiteral("https://example.com/?%23%23"), QStringLiteral("https://example.com/?%23%23=")},
        {QStringLiteral("https://example.com/?q=%23top"), QStringLiteral("https://example.com/?q=%23top")},
        {QStringLiteral("https://example.com/?a=x%26b%3Dy"), QStringLiteral("https://example.com/?a=x%26b=y")},
        {QStringLiteral("https://example.com/?k%3Dx=1&b=c=d"), QStringLiteral("https://example.com/?b=c=d&k%3Dx=1")},
        {QStringLiteral("https://example.com/?q=1%2B1"), QStringLiteral("https://example.com/?q=1%2B1")},
        {QStringLiteral("https://example.com/?q=100%25&r=5%"), QStringLiteral("https://example.com/?q=100%25&r=5%25")},
        {QStringLiteral("https://example.com/?q=a%0Ab%09c%00%7F%C2%85"), QStringLiteral("https://example.com/?q=a%0Ab%09c%00%7F%C2%85")},
        // Everything else stays decoded.
        {QStringLiteral("https://example.com/?q=caf%C3%A9%3F%2F%3A"), QStringLiteral("https://example.com/?q=caf\u00E9?/:")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const QString normalized = UrlNormalizer::normalize(c.input);
        EXPECT_EQ(normalized, c.expected);
        EXPECT_EQ(UrlNormalizer::normalize(normalized), normalized);
    }
}

TEST(UrlNormalizerTest, SameNeedsTwoNonEmptyEqualForms) {
    EXPECT_FALSE(UrlNormalizer::same(QStringLiteral("  "), QStringLiteral(" ")));
    EXPECT_FALSE(UrlNormalizer::same(QString(), QString()));
    EXPECT_FALSE(UrlNormalizer::same(QStringLiteral("https://a.com/"), QString()));
    EXPECT_FALSE(UrlNormalizer::same(QStringLiteral("https://a.com/x"), QStringLiteral("https://a.com/y")));
    EXPECT_TRUE(UrlNormalizer::same(QStringLiteral("https://a.com/x?ref=1"), QStringLiteral("https://www.A.com/x/")));
}

TEST(ExtractionCacheKeyTest, Keys) {
    const Case cases[] = {
        {QStringLiteral("https://youtu.be/dQw4w9WgXcQ?si=x&t=5"), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")},
        {QStringLiteral("https://m.youtube.com/shorts/abc_DEF-123"), QStringLiteral("https://www.youtube.com/watch?v=abc_DEF-123")},
        {QStringLiteral("https://youtube.com/v/abc"), QStringLiteral("https://www.youtube.com/watch?v=abc")},
        {QStringLiteral("https://youtube.com/watch?v=ID&list=PL1"), QStringLiteral("https://www.youtube.com/watch?v=ID")},
        {QStringLiteral("https://youtube.com/feed/subscriptions/?t=1&si=2&x=3"), QStringLiteral("https://www.youtube.com/feed/subscriptions?x=3")},
        // The "www." form of the short-link host is not the short-link host.
        {QStringLiteral("https://www.youtu.be/abc"), QStringLiteral("https://www.youtu.be/abc")},
        // Keys are compared exactly here, unlike normalize.
        {QStringLiteral("https://example.com/p/?UTM_SOURCE=x&b=a+b&a=%C3%A9&utm_source=y"),
         QStringLiteral("https://example.com/p?UTM_SOURCE=x&a=%C3%A9&b=a+b")},
        {QStringLiteral("https://example.com/p?q=a%26b%3Dc"), QStringLiteral("https://example.com/p?q=a%26b%3Dc")},
        {QStringLiteral("https://x.com/u/status/1?s=20"), QStringLiteral("https://twitter.com/u/status/1")},
        {QStringLiteral("https://facebook.com/watch?v=1&t=3"), QStringLiteral("https://www.facebook.com/watch?v=1")},
        {QStringLiteral("https://m.facebook.com/reel/1"), QStringLiteral("https://www.facebook.com/reel/1")},
        {QStringLiteral("https://instagram.com/p/abc/"), QStringLiteral("https://www.instagram.com/p/abc")},
        {QStringLiteral("https://tiktok.com/@u/video/1"), QStringLiteral("https://www.tiktok.com/@u/video/1")},
        {QStringLiteral("https://www.example.com/"), QStringLiteral("https://www.example.com/")},
        {QStringLiteral("FTP://Example.com:21/x#frag"), QStringLiteral("ftp://example.com:21/x")},
        {QStringLiteral("https://example.com:443/x"), QStringLiteral("https://example.com/x")},
        // Unreadable or unparsable: the trimmed text in lower case.
        {QStringLiteral(" https://Example.com/p?q=%E9 "), QStringLiteral("https://example.com/p?q=%e9")},
        {QStringLiteral("  Not A Link "), QStringLiteral("not a link")},
        {QStringLiteral("Relative/Path"), QStringLiteral("relative/path")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(UrlNormalizer::extractionCacheKey(c.input), c.expected);
    }
}

TEST(ExtractionCacheKeyTest, DiffersFromNormalizeOnCapitalisedTrackingKeys) {
    const QString link = QStringLiteral("https://example.com/a?FBCLID=1&x=2");
    EXPECT_EQ(UrlNormalizer::normalize(link), QStringLiteral("https://example.com/a?x=2"));
    EXPECT_EQ(UrlNormalizer::extractionCacheKey(link), QStringLiteral("https://example.com/a?FBCLID=1&x=2"));
}

}  // namespace
}  // namespace app::core
