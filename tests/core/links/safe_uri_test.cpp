#include "core/links/safe_uri.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

const QString kReplacement = QString(QChar(0xFFFD));

TEST(RepairedQueryTest, RewritesOnlyRunsThatAreNotUtf8) {
    struct Case {
        QString text;
        QString repaired;
    };
    const Case cases[] = {
        {QStringLiteral("q=caf%E9"), QStringLiteral("q=caf%EF%BF%BD")},
        {QStringLiteral("q=caf%e9&x=1"), QStringLiteral("q=caf%EF%BF%BD&x=1")},
        {QStringLiteral("q=caf%C3%A9"), QStringLiteral("q=caf%C3%A9")},
        {QStringLiteral("q=caf%c3%a9"), QStringLiteral("q=caf%c3%a9")},
        // One run holding a valid character and a stray byte: only the stray byte changes meaning,
        // but the whole run is written again.
        {QStringLiteral("q=%C3%A9%E9"), QStringLiteral("q=%C3%A9%EF%BF%BD")},
        // A reserved character inside a broken run stays escaped, so the query keeps its shape.
        {QStringLiteral("a=%E9%26b=1"), QStringLiteral("a=%EF%BF%BD%26b=1")},
        {QStringLiteral("a=100%&b=%zz"), QStringLiteral("a=100%&b=%zz")},
        {QStringLiteral("a=%E9x%E9"), QStringLiteral("a=%EF%BF%BDx%EF%BF%BD")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(repairedQuery(c.text), c.repaired);
        EXPECT_TRUE(splitQueryAll(repairedQuery(c.text)).has_value());
    }
}

TEST(SafeUriQueryTest, ReadsABrokenQueryThroughItsRepair) {
    const auto uri = Uri::parse(QStringLiteral("https://a.com/p?q=caf%E9&x=1&x=2"));
    ASSERT_TRUE(uri.has_value());
    const SafeUriQuery view(*uri);
    EXPECT_FALSE(view.hasReadableQuery());
    const QueryParameters single = {{QStringLiteral("q"), QStringLiteral("caf") + kReplacement}, {QStringLiteral("x"), QStringLiteral("2")}};
    const QueryParametersAll all = {{QStringLiteral("q"), {QStringLiteral("caf") + kReplacement}},
                                    {QStringLiteral("x"), {QStringLiteral("1"), QStringLiteral("2")}}};
    EXPECT_EQ(view.safeQueryParameters(), single);
    EXPECT_EQ(view.safeQueryParametersAll(), all);
}

TEST(SafeUriQueryTest, ReadsAReadableQueryAsItIs) {
    const auto uri = Uri::parse(QStringLiteral("https://a.com/p?q=caf%C3%A9+au+lait"));
    const SafeUriQuery view(*uri);
    EXPECT_TRUE(view.hasReadableQuery());
    EXPECT_EQ(view.safeQueryParameters(), (QueryParameters{{QStringLiteral("q"), QStringLiteral("caf\u00E9 au lait")}}));
    EXPECT_TRUE(SafeUriQuery(*Uri::parse(QStringLiteral("https://a.com"))).hasReadableQuery());
}

TEST(SafeUriPathTest, DecodesBrokenSegmentsThroughTheirRepair) {
    const auto broken = Uri::parse(QStringLiteral("https://a.com/caf%E9/ok%20now/"));
    ASSERT_TRUE(broken.has_value());
    EXPECT_FALSE(SafeUriPath(*broken).hasReadablePath());
    EXPECT_EQ(SafeUriPath(*broken).safePathSegments(),
              (QStringList{QStringLiteral("caf") + kReplacement, QStringLiteral("ok now"), QString()}));

    const auto fine = Uri::parse(QStringLiteral("https://a.com/a%2Fb/c"));
    EXPECT_TRUE(SafeUriPath(*fine).hasReadablePath());
    EXPECT_EQ(SafeUriPath(*fine).safePathSegments(), (QStringList{QStringLiteral("a/b"), QStringLiteral("c")}));
    EXPECT_EQ(SafeUriPath(*Uri::parse(QStringLiteral("https://a.com/"))).safePathSegments(), QStringList{});
}

}  // namespace
}  // namespace app::core
