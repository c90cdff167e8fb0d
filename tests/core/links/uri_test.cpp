#include "core/links/uri.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace app::core {
namespace {

struct Parts {
    QString scheme;
    bool hasAuthority;
    QString userInfo;
    QString host;
    std::optional<int> port;
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;
};

TEST(UriParseTest, SplitsComponents) {
    struct Case {
        QString text;
        Parts parts;
    };
    const Case cases[] = {
        {QStringLiteral("HTTPS://Example.COM:8443/a/b?x=1#frag"),
         {QStringLiteral("https"), true, {}, QStringLiteral("example.com"), 8443, QStringLiteral("/a/b"),
          QStringLiteral("x=1"), QStringLiteral("frag")}},
        // Default ports count as none, but only for their own scheme.
        {QStringLiteral("https://example.com:443/"), {QStringLiteral("https"), true, {}, QStringLiteral("example.com"), std::nullopt, QStringLiteral("/"), {}, {}}},
        {QStringLiteral("http://example.com:80"), {QStringLiteral("http"), true, {}, QStringLiteral("example.com"), std::nullopt, {}, {}, {}}},
        {QStringLiteral("http://example.com:443"), {QStringLiteral("http"), true, {}, QStringLiteral("example.com"), 443, {}, {}, {}}},
        {QStringLiteral("ftp://example.com:21/x"), {QStringLiteral("ftp"), true, {}, QStringLiteral("example.com"), 21, QStringLiteral("/x"), {}, {}}},
        {QStringLiteral("https://host:0443/"), {QStringLiteral("https"), true, {}, QStringLiteral("host"), std::nullopt, QStringLiteral("/"), {}, {}}},
        {QStringLiteral("https://host:/x"), {QStringLiteral("https"), true, {}, QStringLiteral("host"), std::nullopt, QStringLiteral("/x"), {}, {}}},
        {QStringLiteral("https://user:pa%3ass@host/"), {QStringLiteral("https"), true, QStringLiteral("user:pa%3Ass"), QStringLiteral("host"), std::nullopt, QStringLiteral("/"), {}, {}}},
        // The authority ends at its last "@".
        {QStringLiteral("http://a@b@host:1"), {QStringLiteral("http"), true, QStringLiteral("a@b"), QStringLiteral("host"), 1, {}, {}, {}}},
        {QStringLiteral("https://[2001:db8::1]:8080/"), {QStringLiteral("https"), true, {}, QStringLiteral("[2001:db8::1]"), 8080, QStringLiteral("/"), {}, {}}},
        {QStringLiteral("http://[::ffff:192.0.2.1]/"), {QStringLiteral("http"), true, {}, QStringLiteral("[::ffff:192.0.2.1]"), std::nullopt, QStringLiteral("/"), {}, {}}},
        {QStringLiteral("https://"), {QStringLiteral("https"), true, {}, {}, std::nullopt, {}, {}, {}}},
        {QStringLiteral("http:foo"), {QStringLiteral("http"), false, {}, {}, std::nullopt, QStringLiteral("foo"), {}, {}}},
        {QStringLiteral("example.com/path"), {{}, false, {}, {}, std::nullopt, QStringLiteral("example.com/path"), {}, {}}},
        {QStringLiteral("//cdn.example.com/x"), {{}, true, {}, QStringLiteral("cdn.example.com"), std::nullopt, QStringLiteral("/x"), {}, {}}},
        {QStringLiteral("https://a.com?"), {QStringLiteral("https"), true, {}, QStringLiteral("a.com"), std::nullopt, {}, QString(""), {}}},
        {QStringLiteral("https://a.com/#"), {QStringLiteral("https"), true, {}, QStringLiteral("a.com"), std::nullopt, QStringLiteral("/"), {}, QString("")}},
        {QStringLiteral("https://a.com/p?q=1?2/3#f#g"), {QStringLiteral("https"), true, {}, QStringLiteral("a.com"), std::nullopt, QStringLiteral("/p"), QStringLiteral("q=1?2/3"), QStringLiteral("f%23g")}},
        // Internationalised names take their ASCII form; their paths are escaped as UTF-8.
        {QStringLiteral("https://\u4F8B\u5B50.\u6D4B\u8BD5/\u8DEF"), {QStringLiteral("https"), true, {}, QStringLiteral("xn--fsqu00a.xn--0zwm56d"), std::nullopt, QStringLiteral("/%E8%B7%AF"), {}, {}}},
        {QString(), {{}, false, {}, {}, std::nullopt, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto uri = Uri::parse(c.text);
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->scheme(), c.parts.scheme);
        EXPECT_EQ(uri->hasAuthority(), c.parts.hasAuthority);
        EXPECT_EQ(uri->userInfo(), c.parts.userInfo);
        EXPECT_EQ(uri->host(), c.parts.host);
        EXPECT_EQ(uri->port(), c.parts.port);
        EXPECT_EQ(uri->path(), c.parts.path);
        EXPECT_EQ(uri->hasQuery(), c.parts.query.has_value());
        EXPECT_EQ(uri->query(), c.parts.query.value_or(QString()));
        EXPECT_EQ(uri->hasFragment(), c.parts.fragment.has_value());
        EXPECT_EQ(uri->fragment(), c.parts.fragment.value_or(QString()));
    }
}

TEST(UriParseTest, RefusesTextThatIsNoLink) {
    const QString refused[] = {
        // White space and control characters anywhere.
        QStringLiteral("https://exa mple.com"), QStringLiteral("https://a.com/x y"), QStringLiteral("\thttps://a.com"),
        QStringLiteral("https://a.com/\u00A0"), QStringLiteral("https://a.com/\u3000x"), QStringLiteral("https://a.com\u0001"),
        QStringLiteral("https://a.com/\u0085"),
        // Malformed schemes: a ":" before any "/" must follow a valid scheme.
        QStringLiteral(":foo"), QStringLiteral("1http://a.com"), QStringLiteral("h_t://a.com"), QStringLiteral("a b:c"),
        // Ports.
        QStringLiteral("https://host:80a/"), QStringLiteral("https://host:99999/"), QStringLiteral("https://host:1:2/"),
        QStringLiteral("https://host:-1/"),
        // IP literals.
        QStringLiteral("https://[::1/"), QStringLiteral("https://[zz::1]/"), QStringLiteral("https://[::1]x/"),
        QStringLiteral("https://[1:2:3:4:5:6:7:8:9]/"), QStringLiteral("https://[1::2::3]/"), QStringLiteral("https://[1.2.3.4::]/"),
        QStringLiteral("https://[::1.2.3.256]/"), QStringLiteral("https://[]/"),
        // Characters no host or user information may hold.
        QStringLiteral("https://exa<mple.com/"), QStringLiteral("https://a|b/"), QStringLiteral("https://a\"b/"),
        QStringLiteral("https://a.com\\@evil.com/"), QStringLiteral("https://a.com\\evil.com/"),
    };
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Uri::parse(text).has_value());
    }
}

TEST(UriParseTest, AcceptsIpLiteralForms) {
    for (const char* literal : {"[::]", "[::1]", "[1:2:3:4:5:6:7:8]", "[1::]", "[fe80::1:2]", "[1:2:3:4:5:6:1.2.3.4]",
                                "[v1.fe80::a+b]", "[ABCD:ef01::]"}) {
        SCOPED_TRACE(literal);
        const auto uri = Uri::parse(QStringLiteral("http://") + QString::fromLatin1(literal) + QStringLiteral(":81/"));
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->host(), QLatin1String(literal));
        EXPECT_EQ(uri->port(), 81);
    }
}

struct HostCase {
    QString text;
    std::optional<QString> host;  // null: refused
};

void expectHosts(const QList<HostCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto uri = Uri::parse(c.text);
        EXPECT_EQ(uri.has_value(), c.host.has_value());
        if (uri && c.host) EXPECT_EQ(uri->host(), *c.host);
    }
}

// A web host is read as a browser reads it: escapes decoded first, then refused when that gives a
// character no host may hold, so the link cannot reach one host here and another there.
TEST(UriHostTest, EscapedHostsAreDecodedThenChecked) {
    expectHosts({
        {QStringLiteral("https://ex%61mple.com/"), QStringLiteral("example.com")},
        {QStringLiteral("http://EX%41MPLE.com:81"), QStringLiteral("example.com")},
        {QStringLiteral("https://ho%40st/"), std::nullopt},
        {QStringLiteral("https://ho%2Fst/"), std::nullopt},
        {QStringLiteral("https://ho%2fst/"), std::nullopt},
        {QStringLiteral("https://ho%00st/"), std::nullopt},
        {QStringLiteral("https://ho%3Ast/"), std::nullopt},
        {QStringLiteral("https://ho%5Cst/"), std::nullopt},
        {QStringLiteral("https://ho%20st/"), std::nullopt},
        {QStringLiteral("https://ho%09st/"), std::nullopt},
        {QStringLiteral("https://ho%7Fst/"), std::nullopt},
        // A "%" left after decoding, escaped or not, is no host character either.
        {QStringLiteral("https://ho%25st/"), std::nullopt},
        {QStringLiteral("https://ho%st/"), std::nullopt},
        {QStringLiteral("https://ho%2st/"), std::nullopt},
        // Decoded characters that no written host holds: such a link could not be written back.
        {QStringLiteral("https://Ud%22aal_id"), std::nullopt},
        {QStringLiteral("https://ho%7Bst%7D/"), std::nullopt},
        {QStringLiteral("https://ho%60st/"), std::nullopt},
        // Hosts of other schemes are not web hosts: they stay as written.
        {QStringLiteral("foo://ho%40st/"), QStringLiteral("ho%40st")},
        {QStringLiteral("foo://Ho.St/"), QStringLiteral("Ho.St")},
    });
}

// A host that ends in a number is an IPv4 address in any of the forms browsers read (decimal,
// "0x" hex, leading-0 octal, one to four parts with the last filling the rest), or no host at all.
TEST(UriHostTest, NumberShapedHostsAreIpv4Addresses) {
    expectHosts({
        {QStringLiteral("http://0x7f.1/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://127.1/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://0177.0.0.1/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://0X7F000001/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://2130706433/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://%30x7f.1/"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("http://1.2.0x100/"), QStringLiteral("1.2.1.0")},
        {QStringLiteral("http://4294967295/"), QStringLiteral("255.255.255.255")},
        {QStringLiteral("http://0x/"), QStringLiteral("0.0.0.0")},
        {QStringLiteral("http://00.0x0.0/"), QStringLiteral("0.0.0.0")},
        {QStringLiteral("http://192.168.1.10./"), QStringLiteral("192.168.1.10")},
        // Out of range, malformed parts, too many parts, a name before a number.
        {QStringLiteral("http://256.0.0.1/"), std::nullopt},
        {QStringLiteral("http://1.2.3.256/"), std::nullopt},
        {QStringLiteral("http://1.2.65536/"), std::nullopt},
        {QStringLiteral("http://4294967296/"), std::nullopt},
        {QStringLiteral("http://99999999999999999999999/"), std::nullopt},
        {QStringLiteral("http://0xffffffffffffffffffffff/"), std::nullopt},
        {QStringLiteral("http://09.1/"), std::nullopt},
        {QStringLiteral("http://1.2.3.4.5/"), std::nullopt},
        {QStringLiteral("http://1..2/"), std::nullopt},
        {QStringLiteral("http://foo.0/"), std::nullopt},
        {QStringLiteral("http://example.123/"), std::nullopt},
        {QStringLiteral("http://example.0x/"), std::nullopt},
        // Names that merely hold numbers.
        {QStringLiteral("http://0x7f.1.example.com/"), QStringLiteral("0x7f.1.example.com")},
        {QStringLiteral("http://example.0xg/"), QStringLiteral("example.0xg")},
        {QStringLiteral("http://1.2.3.4a/"), QStringLiteral("1.2.3.4a")},
    });
}

// Non-ASCII hosts go through the same IDNA mapping as in browsers (deviation characters kept,
// invisible ones dropped, width and case folded) and are written in their ASCII form.
TEST(UriHostTest, InternationalHostsTakeTheirAsciiForm) {
    expectHosts({
        {QStringLiteral("https://b\u00FCcher.de/"), QStringLiteral("xn--bcher-kva.de")},
        {QStringLiteral("https://B%C3%9CCHER.de/"), QStringLiteral("xn--bcher-kva.de")},
        {QStringLiteral("https://xn--BCHER-kva.de/"), QStringLiteral("xn--bcher-kva.de")},
        {QStringLiteral("https://fa\u00DF.de/"), QStringLiteral("xn--fa-hia.de")},
        {QStringLiteral("https://you\u00ADtube.com/"), QStringLiteral("youtube.com")},
        {QStringLiteral("https://\uFF59\uFF4F\uFF55\uFF54\uFF55\uFF42\uFF45\uFF0E\uFF43\uFF4F\uFF4D/"), QStringLiteral("youtube.com")},
        {QStringLiteral("https://\u4F8B\u5B50.\u6D4B\u8BD5/"), QStringLiteral("xn--fsqu00a.xn--0zwm56d")},
        // Hyphen placement and label lengths are not checked, as in browsers.
        {QStringLiteral("https://-a-.ab--c.com/"), QStringLiteral("-a-.ab--c.com")},
        {QStringLiteral("https://-b\u00FC-.ab--c\u00FC.de/"), QStringLiteral("xn---b--ioa.xn--ab--c-ova.de")},
        // IDNA errors: a joiner outside its context, mixed directions, broken Punycode.
        {QStringLiteral("https://a\u200Db.com/"), std::nullopt},
        {QStringLiteral("https://\u05D0a.com/"), std::nullopt},
        {QStringLiteral("https://xn--a.com/"), std::nullopt},
        // A host of nothing but invisible characters, or one that maps to a forbidden character.
        {QStringLiteral("https://\u00AD/"), std::nullopt},
        {QStringLiteral("https://a\uFF0Fb.com/"), std::nullopt},
        {QStringLiteral("https://a\uFF20b.com/"), std::nullopt},
    });
}

TEST(UriParseTest, BringsEscapesIntoOneForm) {
    struct Case {
        QString text;
        QString path;
        QString query;
    };
    const Case cases[] = {
        {QStringLiteral("https://h/caf%c3%a9?q=caf%c3%a9"), QStringLiteral("/caf%C3%A9"), QStringLiteral("q=caf%C3%A9")},
        {QStringLiteral("https://h/caf\u00E9?q=caf\u00E9"), QStringLiteral("/caf%C3%A9"), QStringLiteral("q=caf%C3%A9")},
        // Escapes of unreserved characters are decoded; reserved ones stay escaped.
        {QStringLiteral("https://h/%41%2D%2Fb?a=%41%26%3D%2B"), QStringLiteral("/A-%2Fb"), QStringLiteral("a=A%26%3D%2B")},
        // A "%" that starts no escape is a literal percent sign.
        {QStringLiteral("https://h/100%?p=5%&q=%zz"), QStringLiteral("/100%25"), QStringLiteral("p=5%25&q=%25zz")},
        // Escapes that are not UTF-8 are kept (with upper-case digits), not repaired.
        {QStringLiteral("https://h/%e9?q=%e9"), QStringLiteral("/%E9"), QStringLiteral("q=%E9")},
        {QStringLiteral("https://h/a|b{c}^`[d]\"?x=<y>"), QStringLiteral("/a%7Cb%7Bc%7D%5E%60%5Bd%5D%22"), QStringLiteral("x=%3Cy%3E")},
        {QStringLiteral("https://h/") + QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("/%F0%9F%98%80"), QString()},
        {QStringLiteral("https://h/:@!$&'()*+,;="), QStringLiteral("/:@!$&'()*+,;="), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto uri = Uri::parse(c.text);
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->path(), c.path);
        EXPECT_EQ(uri->query(), c.query);
    }
}

TEST(UriParseTest, WritesBackWhatItRead) {
    for (const char* text : {"https://user:pw@host:8080/p/a%2Fb?q=1&r#frag", "http://[::1]:81/", "mailto:someone@example.com",
                             "//cdn.example.com/x?y", "relative/path?q#f", "https://h/%E9?%E9"}) {
        SCOPED_TRACE(text);
        const auto uri = Uri::parse(QString::fromLatin1(text));
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->toString(), QLatin1String(text));
        EXPECT_EQ(Uri::parse(uri->toString()), uri);
    }
}

TEST(UriPathSegmentsTest, DecodesPartsBetweenSlashes) {
    struct Case {
        QString path;
        std::optional<QStringList> segments;
    };
    const Case cases[] = {
        {QStringLiteral("https://h"), QStringList{}},
        {QStringLiteral("https://h/"), QStringList{}},
        {QStringLiteral("https://h/a/"), QStringList{QStringLiteral("a"), QString()}},
        {QStringLiteral("https://h//a"), QStringList{QString(), QStringLiteral("a")}},
        {QStringLiteral("https://h/a%2Fb/c%20d+e"), QStringList{QStringLiteral("a/b"), QStringLiteral("c d+e")}},
        {QStringLiteral("a/b"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("https://h/caf%E9/x"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(Uri::parse(c.path)->pathSegments(), c.segments);
    }
}

TEST(UriQueryTest, ReadsFormEncodedParameters) {
    const auto uri = Uri::parse(QStringLiteral("https://h/?a=1&b=x+y%2Bz&a=3&&flag&=v&k=a=b&"));
    ASSERT_TRUE(uri.has_value());
    const QueryParameters single = {
        {QStringLiteral("a"), QStringLiteral("3")},          {QStringLiteral("b"), QStringLiteral("x y+z")},
        {QStringLiteral("flag"), QString()},                  {QString(), QStringLiteral("v")},
        {QStringLiteral("k"), QStringLiteral("a=b")},
    };
    const QueryParametersAll all = {
        {QStringLiteral("a"), {QStringLiteral("1"), QStringLiteral("3")}},
        {QStringLiteral("b"), {QStringLiteral("x y+z")}},
        {QStringLiteral("flag"), {QString()}},
        {QString(), {QStringLiteral("v")}},
        {QStringLiteral("k"), {QStringLiteral("a=b")}},
    };
    EXPECT_EQ(uri->queryParameters(), single);
    EXPECT_EQ(uri->queryParametersAll(), all);
    EXPECT_EQ(queryValue(single, u"a"), QStringLiteral("3"));
    EXPECT_EQ(queryValue(single, u"missing"), std::nullopt);
}

TEST(UriQueryTest, FailsOnEscapesThatAreNotUtf8) {
    const auto uri = Uri::parse(QStringLiteral("https://h/?ok=1&q=caf%E9"));
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(uri->queryParameters(), std::nullopt);
    EXPECT_EQ(uri->queryParametersAll(), std::nullopt);
    EXPECT_EQ(Uri::parse(QStringLiteral("https://h/"))->queryParameters(), QueryParameters{});
}

TEST(UriQueryTest, BuildQueryFormEncodesBothSides) {
    const QueryParameters parameters = {{QStringLiteral("a b"), QStringLiteral("c&d")}, {QStringLiteral("e"), QStringLiteral("\u00E9")}};
    EXPECT_EQ(buildQuery(parameters), QStringLiteral("a+b=c%26d&e=%C3%A9"));
    EXPECT_EQ(splitQuery(buildQuery(parameters)), parameters);
}

TEST(UriTest, WithHostKeepsEverythingElse) {
    const auto uri = Uri::parse(QStringLiteral("http://u@m.example.com:8080/p?q#f"));
    EXPECT_EQ(uri->withHost(QStringLiteral("example.com")).toString(), QStringLiteral("http://u@example.com:8080/p?q#f"));
    EXPECT_EQ(uri->withQuery(std::nullopt).toString(), QStringLiteral("http://u@m.example.com:8080/p#f"));
}

TEST(HostMatchesDomainTest, NeedsTheSeparatingDot) {
    EXPECT_TRUE(hostMatchesDomain(u"youtube.com", QLatin1StringView("youtube.com")));
    EXPECT_TRUE(hostMatchesDomain(u"m.youtube.com", QLatin1StringView("youtube.com")));
    EXPECT_FALSE(hostMatchesDomain(u"notyoutube.com", QLatin1StringView("youtube.com")));
    EXPECT_FALSE(hostMatchesDomain(u".com", QLatin1StringView("youtube.com")));
    EXPECT_FALSE(hostMatchesDomain(u"youtube.com.evil.net", QLatin1StringView("youtube.com")));
}

// What a link shows keeps everything but the user's name and password.
TEST(WithoutUserInfoTest, DropsOnlyTheUserInfo) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://user:secret@example.com/v/1"), QStringLiteral("https://example.com/v/1")},
        {QStringLiteral("https://user@example.com:8080/v?x=1"), QStringLiteral("https://example.com:8080/v?x=1")},
        {QStringLiteral("http://a@b:c@host/x"), QStringLiteral("http://host/x")},
        {QStringLiteral("https://:pw@host"), QStringLiteral("https://host")},
        {QStringLiteral("https://example.com/path@home?mail=a@b#c@d"), QStringLiteral("https://example.com/path@home?mail=a@b#c@d")},
        {QStringLiteral("https://u:p@host\\@evil/x"), QStringLiteral("https://host\\@evil/x")},
        {QStringLiteral("example.com/a@b"), QStringLiteral("example.com/a@b")},
        {QString(), QString()},
    };
    for (const auto& [link, shown] : cases) EXPECT_EQ(withoutUserInfo(link), shown) << link.toStdString();
}

}  // namespace
}  // namespace app::core
