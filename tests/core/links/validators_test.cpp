#include "core/links/batch_import_service.h"
#include "core/links/validators.h"

#include "core/links/media_sites.h"
#include "link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(ValidatorsTest, ValidAndDownloadableUrls) {
    struct Case {
        QString text;
        bool valid;
        bool downloadable;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.com/a"), true, true},
        {QStringLiteral("HTTPS://EXAMPLE.COM"), true, true},
        {QStringLiteral("http://127.0.0.1:8080/x"), true, true},
        {QStringLiteral("https://"), true, false},
        {QStringLiteral("http:foo"), true, false},
        {QStringLiteral("ftp://example.com/file"), false, false},
        {QStringLiteral("example.com"), false, false},
        {QStringLiteral(" https://example.com"), false, false},
        {QStringLiteral("https://example.com/a b"), false, false},
        {QString(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::isValidUrl(c.text), c.valid);
        EXPECT_EQ(Validators::isDownloadableUrl(c.text), c.downloadable);
    }
}

TEST(ValidatorsTest, ValidPathHasNoNul) {
    EXPECT_TRUE(Validators::isValidPath(QStringLiteral("/home/user/Videos")));
    EXPECT_FALSE(Validators::isValidPath(QString()));
    EXPECT_FALSE(Validators::isValidPath(QStringLiteral("/tmp/a") + QChar(u'\0') + QStringLiteral("b")));
}

TEST(NormalizeDownloadableInputTest, FindsTheLinkAUserMeant) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("  https://example.com/watch?v=1.  "), QStringLiteral("https://example.com/watch?v=1")},
        {QStringLiteral("look at https://example.com/v/1 please"), QStringLiteral("https://example.com/v/1")},
        {QStringLiteral("https://example.com/v/1 is great"), QStringLiteral("https://example.com/v/1")},
        {QStringLiteral("https://a.com/x https://b.com/y"), QStringLiteral("https://a.com/x https://b.com/y")},
        {QStringLiteral(" example.com/path "), QStringLiteral("https://example.com/path")},
        {QStringLiteral("example.com"), QStringLiteral("https://example.com")},
        {QStringLiteral("https://www.douyin.com/discover?modal_id=7311234567890"),
         QStringLiteral("https://www.douyin.com/video/7311234567890")},
        {QStringLiteral("douyin.com/jingxuan?modal_id=123"), QStringLiteral("https://www.douyin.com/video/123")},
        {QStringLiteral("https://www.douyin.com/discover?modal_id=12a"), QStringLiteral("https://www.douyin.com/discover?modal_id=12a")},
        {QStringLiteral("just some words"), QStringLiteral("just some words")},
        {QStringLiteral("  "), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(Validators::normalizeDownloadableInput(c.input), c.expected);
    }
}

TEST(ExtractDownloadableUrlsTest, LinksWithAScheme) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {QStringLiteral("see https://example.com/a\u3002"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("see https://example.com/a\uFF0C and more"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("https://example.com/a\u3001 next"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("\u300Chttps://example.com/a\u300D"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("(see https://example.com/a)"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)"), {QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)")}},
        {QStringLiteral("(https://en.wikipedia.org/wiki/Foo_(bar))."), {QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)")}},
        {QStringLiteral("\"https://example.com/q?x=[1]\","), {QStringLiteral("https://example.com/q?x=[1]")}},
        {QStringLiteral("text:HTTPS://Example.com/a!"), {QStringLiteral("HTTPS://Example.com/a")}},
        {QStringLiteral("https://a.com/x\u3000https://b.com/y"), {QStringLiteral("https://a.com/x"), QStringLiteral("https://b.com/y")}},
        {QStringLiteral("https://a.com/x https://a.com/x"), {QStringLiteral("https://a.com/x"), QStringLiteral("https://a.com/x")}},
        {QStringLiteral("https:// nothing"), {}},
        {QStringLiteral("watch https://www.douyin.com/?modal_id=42 now"), {QStringLiteral("https://www.douyin.com/video/42")}},
        // A pasted HTML anchor: quotes and angle brackets never belong to a link as written.
        {QStringLiteral("<a href=\"http://127.0.0.1:8080/media/clip5.mp4\">x</a>"),
         {QStringLiteral("http://127.0.0.1:8080/media/clip5.mp4")}},
        {QStringLiteral("<a href=http://a.com/b.mp4>x</a>"), {QStringLiteral("http://a.com/b.mp4")}},
        {QStringLiteral("<https://a.com/x>, \"https://b.com/y\""), {QStringLiteral("https://a.com/x"), QStringLiteral("https://b.com/y")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
    }
}

TEST(ExtractDownloadableUrlsTest, SchemeLessWordsNeedALinkShape) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        // A bare domain or file name in a sentence is not a link ...
        {QStringLiteral("visit example.com today"), {}},
        {QStringLiteral("open report.pdf"), {}},
        // ... but the same domain with a path, query, port or "www." is.
        {QStringLiteral("visit example.com/path today"), {QStringLiteral("https://example.com/path")}},
        {QStringLiteral("example.com?x=1"), {QStringLiteral("https://example.com?x=1")}},
        {QStringLiteral("example.com:8080"), {QStringLiteral("https://example.com:8080")}},
        {QStringLiteral("WWW.Example.org"), {QStringLiteral("https://WWW.Example.org")}},
        {QStringLiteral("stream at 192.168.1.10/live"), {QStringLiteral("https://192.168.1.10/live")}},
        {QStringLiteral("(example.com/path)"), {QStringLiteral("https://example.com/path")}},
        {QStringLiteral("\"www.example.org\","), {QStringLiteral("https://www.example.org")}},
        {QStringLiteral("[(example.com/a)]"), {QStringLiteral("https://example.com/a")}},
        {QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.xn--p1ai/x"), {QStringLiteral("https://\u043F\u0440\u0438\u043C\u0435\u0440.xn--p1ai/x")}},
        // Last labels that cannot be top-level domains.
        {QStringLiteral("host.c/x"), {}},
        {QStringLiteral("host.c0m/x"), {}},
        {QStringLiteral("1.2.3.256/x"), {}},
        {QStringLiteral("v1.2/notes"), {}},
        {QStringLiteral("C:\\dir\\file.txt"), {}},
        // Scheme links come first, then scheme-less ones.
        {QStringLiteral("a.com/x https://b.com/y"), {QStringLiteral("https://b.com/y"), QStringLiteral("https://a.com/x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
    }
}

// Without a scheme, only a dotted host with a top-level domain in use, an IPv4 address or
// "localhost" with a port names a host; the paste box, the link field and the batch agree.
TEST(ExtractDownloadableUrlsTest, SchemeLessHostsNeedADotAndAKnownSuffix) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {QStringLiteral("<img src=pix/submit.gif>"), {}},
        {QStringLiteral("pix/submit.gif"), {}},
        {QStringLiteral("https//a.com/x"), {}},
        {QStringLiteral("see docs/v2/index.html and src/main.cpp?raw=1"), {}},
        {QStringLiteral("notes.txt/1 build.o/2 a.b.c/x foo.qqq/bar"), {}},
        {QStringLiteral("localhost/x"), {}},
        {QStringLiteral("localhost:8080/x"), {QStringLiteral("https://localhost:8080/x")}},
        {QStringLiteral("10.0.0.1:8080/live"), {QStringLiteral("https://10.0.0.1:8080/live")}},
        {QStringLiteral("media.example/v/1"), {QStringLiteral("https://media.example/v/1")}},
        {QStringLiteral("Example.COM/x"), {QStringLiteral("https://Example.COM/x")}},
        {QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/x"),
         {QStringLiteral("https://\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/x")}},
        {QStringLiteral("youtu.be/abc"), {QStringLiteral("https://youtu.be/abc")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
        EXPECT_EQ(BatchImportService::parseUrls(c.text).validUrls, c.links);
    }
    // The link field keeps what names no host as typed, instead of inventing one.
    EXPECT_EQ(Validators::normalizeDownloadableInput(QStringLiteral("https//a.com/x")), QStringLiteral("https//a.com/x"));
    EXPECT_EQ(Validators::normalizeDownloadableInput(QStringLiteral("pix/submit.gif")), QStringLiteral("pix/submit.gif"));
    EXPECT_EQ(Validators::normalizeDownloadableInput(QStringLiteral("a.com/x")), QStringLiteral("https://a.com/x"));

    // A page of junk yields nothing.
    QString junk;
    for (int i = 0; i < 2000; ++i) junk += QStringLiteral("w%1/x%1.y%1 ").arg(i);
    EXPECT_TRUE(Validators::extractDownloadableUrls(junk).isEmpty());
}

// Numbers in a sentence are no hosts: the URL parser would read "1" or "192.168" as an IPv4
// address, so only four dotted decimal parts written as they read make one.
TEST(ExtractDownloadableUrlsTest, NumbersAreNoSchemeLessHosts) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {QStringLiteral("page 1/2"), {}},
        {QStringLiteral("open 24/7"), {}},
        {QStringLiteral("rated 10/10"), {}},
        {QStringLiteral("0/0"), {}},
        {QStringLiteral("0/p"), {}},
        {QStringLiteral("192.168/x"), {}},
        {QStringLiteral("1.2.3/x"), {}},
        {QStringLiteral("0x7f.0.0.1/x"), {}},
        {QStringLiteral("010.0.0.1/x"), {}},
        {QStringLiteral("4294967295/x"), {}},
        {QStringLiteral("12:8080/x"), {}},
        {QStringLiteral("192.168.1.10/live"), {QStringLiteral("https://192.168.1.10/live")}},
        {QStringLiteral("0.0.0.0:8080/x"), {QStringLiteral("https://0.0.0.0:8080/x")}},
        {QStringLiteral("user@10.0.0.1:81/x"), {QStringLiteral("https://user@10.0.0.1:81/x")}},
        {QStringLiteral("1.2.3.4.example.com/x"), {QStringLiteral("https://1.2.3.4.example.com/x")}},
        {QStringLiteral("cdn1.example.com/2"), {QStringLiteral("https://cdn1.example.com/2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
        EXPECT_EQ(BatchImportService::parseUrls(c.text).validUrls, c.links);
        const QString typed = c.text.section(QLatin1Char(' '), -1);
        EXPECT_EQ(Validators::normalizeDownloadableInput(typed), c.links.isEmpty() ? typed : c.links.front());
    }
}

// A word that already starts with a scheme is no scheme-less link: putting "https://" in front
// would make its scheme the host.
TEST(ExtractDownloadableUrlsTest, WordsWithASchemeAreNotSchemeLess) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {QStringLiteral("https:/example.com/"), {}},
        {QStringLiteral("see HTTP:/example.com/video/1 now"), {}},
        {QStringLiteral("https:example.com/x"), {}},
        {QStringLiteral("https:443/example.com"), {}},
        {QStringLiteral("mailto:someone@example.com/x"), {}},
        // A host with a port is not a scheme.
        {QStringLiteral("example.com:8080/x"), {QStringLiteral("https://example.com:8080/x")}},
        {QStringLiteral("localhost.example:1/x?y"), {QStringLiteral("https://localhost.example:1/x?y")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
    }
    EXPECT_EQ(Validators::normalizeDownloadableInput(QStringLiteral(" https:/example.com/ ")), QStringLiteral("https:/example.com/"));
}

// A browser drops tabs and line breaks from a link before reading it, so a host cut by one would
// be joined there: such a link is refused rather than read with half its host.
TEST(ExtractDownloadableUrlsTest, HostsCutByATabOrLineBreak) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {QStringLiteral("http://ho\tst/"), {}},
        {QStringLiteral("see http://ho\nst.com/video/1 now"), {}},
        {QStringLiteral("https://exam\r\nple.com/x"), {}},
        {QStringLiteral("https://example.com.\nThanks"), {}},
        // Breaks after the host, before a new link or before more white space end the link.
        {QStringLiteral("https://a.com/x\nnext line"), {QStringLiteral("https://a.com/x")}},
        {QStringLiteral("https://a.com\nhttps://b.com\r\nHTTP://c.com"),
         {QStringLiteral("https://a.com"), QStringLiteral("https://b.com"), QStringLiteral("HTTP://c.com")}},
        {QStringLiteral("https://a.com\n\n"), {QStringLiteral("https://a.com")}},
        {QStringLiteral("https://a.com\t more"), {QStringLiteral("https://a.com")}},
        {QStringLiteral("https://a.com \tb.com/x"), {QStringLiteral("https://a.com"), QStringLiteral("https://b.com/x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Validators::extractDownloadableUrls(c.text), c.links);
    }
    EXPECT_EQ(Validators::normalizeDownloadableInput(QStringLiteral("http://ho\tst/")), QStringLiteral("http://ho\tst/"));
}

// Long runs of closing brackets after a link (hostile pastes) are stripped as short ones are.
TEST(ExtractDownloadableUrlsTest, LongBracketRunsAfterALink) {
    const QString closers(100000, u')');
    const QString link = QStringLiteral("https://example.com/a");
    EXPECT_EQ(Validators::extractDownloadableUrls(link + closers), QStringList{link});
    EXPECT_EQ(Validators::extractDownloadableUrls(QStringLiteral("example.com/a") + closers), QStringList{link});
    EXPECT_EQ(Validators::normalizeDownloadableInput(link + QStringLiteral(")]}>.") + closers), link);
    // Balanced pairs stay part of the link, however many.
    const QString balanced = link + QString(50000, u'(') + QString(50000, u')');
    EXPECT_EQ(Validators::extractDownloadableUrls(balanced + QStringLiteral(").")), QStringList{balanced});
}

TEST(IsLikelyMediaUrlTest, KnownSitesAndMediaShapedPaths) {
    struct Case {
        QString link;
        bool likely;
    };
    const Case cases[] = {
        {QStringLiteral("https://www.youtube.com/"), true},
        {QStringLiteral("https://m.twitch.tv/someone"), true},
        {QStringLiteral("https://WWW.VIMEO.COM/1"), true},
        {QStringLiteral("https://notyoutube.com/"), false},
        {QStringLiteral("https://cdn.example.com/files/clip.MP4"), true},
        {QStringLiteral("https://cdn.example.com/files/clip.mp4/"), true},
        {QStringLiteral("https://cdn.example.com/playlist.m3u8?token=1"), true},
        {QStringLiteral("https://example.com/video/123"), true},
        {QStringLiteral("https://example.com/Videos/123"), true},
        {QStringLiteral("https://example.com/watch?v=1"), true},
        {QStringLiteral("https://example.com/watch"), false},
        {QStringLiteral("https://example.com/video"), false},
        {QStringLiteral("https://example.com/a/b"), false},
        {QStringLiteral("https://example.com/"), false},
        {QStringLiteral("https://example.com/%E9/video/1"), false},
        {QStringLiteral("example.com/video/1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        EXPECT_EQ(Validators::isLikelyMediaUrl(c.link), c.likely);
    }
}

TEST(IsLikelyMediaUrlTest, SiteSetCoversThePlatformsAndMore) {
    EXPECT_GT(mediaSiteDomains().size(), 130);
    for (const QString& domain : mediaSiteDomains()) {
        EXPECT_EQ(domain, domain.toLower().trimmed());
        EXPECT_TRUE(Validators::isLikelyMediaUrl(QStringLiteral("https://") + domain + QStringLiteral("/"))) << domain.toStdString();
    }
}

}  // namespace
}  // namespace app::core
