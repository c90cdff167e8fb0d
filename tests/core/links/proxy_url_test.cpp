#include "core/links/proxy_url.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(NormalizeProxyUrlTest, AcceptsProxiesAsEntered) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("http://proxy.example.com:8080"), QStringLiteral("http://proxy.example.com:8080")},
        {QStringLiteral("  socks5://127.0.0.1:1080 \n"), QStringLiteral("socks5://127.0.0.1:1080")},
        {QStringLiteral("HTTPS://Proxy.Example.com:443/"), QStringLiteral("HTTPS://Proxy.Example.com:443/")},
        {QStringLiteral("http://[::1]:3128"), QStringLiteral("http://[::1]:3128")},
        {QStringLiteral("http://user:pa:ss@host:8080"), QStringLiteral("http://user:pa:ss@host:8080")},
        {QStringLiteral("http://user:p%40ss@host:8080/"), QStringLiteral("http://user:p%40ss@host:8080/")},
        {QStringLiteral("http://user@host:1"), QStringLiteral("http://user@host:1")},
        {QStringLiteral("http://user:@host:65535"), QStringLiteral("http://user:@host:65535")},
        {QStringLiteral("socks5://host:080"), QStringLiteral("socks5://host:080")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(normalizeProxyUrl(c.text), c.expected);
    }
}

TEST(NormalizeProxyUrlTest, RefusesEverythingElse) {
    const QString refused[] = {
        QString(), QStringLiteral("   "),
        // Ports are required and must lie in 1-65535.
        QStringLiteral("http://host"), QStringLiteral("http://host:"), QStringLiteral("http://host:0"),
        QStringLiteral("http://host:65536"), QStringLiteral("http://host:+80"), QStringLiteral("http://host:80a"),
        QStringLiteral("http://host:99999999999999999999"),
        // Nothing after the authority but "/".
        QStringLiteral("http://host:8080/path"), QStringLiteral("http://host:8080//"), QStringLiteral("http://host:8080?x=1"),
        QStringLiteral("http://host:8080/?"), QStringLiteral("http://host:8080#f"),
        // White space and control characters inside.
        QStringLiteral("http://ho st:8080"), QStringLiteral("http://host\t:8080"), QStringLiteral("http://host\u00A0:8080"),
        QStringLiteral("http://ho\u0001st:8080"), QStringLiteral("http://host:8080\u0085x"),
        // Schemes.
        QStringLiteral("ftp://host:21"), QStringLiteral("socks4://host:1080"), QStringLiteral("host:8080"),
        QStringLiteral("://host:8080"), QStringLiteral("http:/host:8080"),
        // Hosts.
        QStringLiteral("http://::1:8080"), QStringLiteral("http://:8080"), QStringLiteral("http://user@:8080"),
        // User information.
        QStringLiteral("http://:pw@host:8080"), QStringLiteral("http://@host:8080"), QStringLiteral("http://user:p%zzss@host:8080"),
        QStringLiteral("http://user:p%4@host:8080"), QStringLiteral("http://a@b@host:8080"),
    };
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(normalizeProxyUrl(text), std::nullopt);
    }
}

TEST(MaskProxyCredentialsTest, HidesThePasswordOnly) {
    struct Case {
        QString url;
        QString masked;
    };
    const Case cases[] = {
        {QStringLiteral("http://user:secret@host:8080"), QStringLiteral("http://user:\u2022\u2022\u2022\u2022@host:8080")},
        {QStringLiteral("http://user:se:cret@host:8080/"), QStringLiteral("http://user:\u2022\u2022\u2022\u2022@host:8080/")},
        {QStringLiteral("socks5://u:p@[::1]:1080"), QStringLiteral("socks5://u:\u2022\u2022\u2022\u2022@[::1]:1080")},
        {QStringLiteral("http://token@host:8080"), QStringLiteral("http://\u2022\u2022\u2022\u2022@host:8080")},
        {QStringLiteral("http://a@b:c@host:8080"), QStringLiteral("http://a@b:\u2022\u2022\u2022\u2022@host:8080")},
        {QStringLiteral("user:pw@host:1"), QStringLiteral("user:\u2022\u2022\u2022\u2022@host:1")},
        {QStringLiteral("http://host:8080"), QStringLiteral("http://host:8080")},
        {QStringLiteral("http://host:8080/a@b"), QStringLiteral("http://host:8080/a@b")},
        {QStringLiteral("http://host:8080?u=a:b@c"), QStringLiteral("http://host:8080?u=a:b@c")},
        {QStringLiteral("http://"), QStringLiteral("http://")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QString masked = maskProxyCredentials(c.url);
        EXPECT_EQ(masked, c.masked);
        EXPECT_FALSE(masked.contains(QStringLiteral("secret")));
    }
}

}  // namespace
}  // namespace app::core
