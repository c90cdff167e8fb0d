/*
 * Pins the texts a platform goes by: the stored name that is read back, the prefixed text form,
 * the proper name made from a raw site name, and the display name taken from the active
 * translation. The stored form is matched exactly, whereas the proper name tolerates spaces, case
 * and suffixes. The display name depends on the shared localization layer, so its test has to
 * leave that layer in English.
 */
#include "core/platform/video_platform.h"

#include "core/l10n/localization_layer.h"

#include "../links/link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(VideoPlatformTest, StoredNamesInDeclarationOrder) {
    const QStringList expected = {
        QStringLiteral("youtube"),  QStringLiteral("tiktok"),   QStringLiteral("instagram"), QStringLiteral("facebook"),
        QStringLiteral("twitter"),  QStringLiteral("reddit"),   QStringLiteral("pinterest"), QStringLiteral("vimeo"),
        QStringLiteral("dailymotion"), QStringLiteral("soundcloud"), QStringLiteral("bilibili"), QStringLiteral("linkedin"),
        QStringLiteral("douyin"),   QStringLiteral("threads"),  QStringLiteral("unknown"),
    };
    QStringList names;
    for (const VideoPlatform platform : VideoPlatforms::values()) {
        names.append(name(platform));
        // The round trip must hold for each value, or a stored platform would be read back as a
        // different one.
        EXPECT_EQ(VideoPlatforms::fromDbString(name(platform)), platform);
        EXPECT_EQ(toString(platform), QStringLiteral("VideoPlatform.") + name(platform));
    }
    // Comparing whole lists also fixes the order and the number of values, so adding or moving an
    // enumerator fails here.
    EXPECT_EQ(names, expected);
}

TEST(VideoPlatformTest, FromDbStringComparesExactly) {
    // Nothing is trimmed or case-folded, and "x" is not an alias: the stored name is "twitter".
    // Text that does not match gives unknown rather than an error.
    for (const QString& text : {QStringLiteral("YouTube"), QStringLiteral(" youtube"), QStringLiteral("youtube "),
                                QStringLiteral("x"), QStringLiteral(""), QString()}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(VideoPlatforms::fromDbString(text), VideoPlatform::unknown);
    }
}

TEST(VideoPlatformTest, ProperName) {
    struct Case {
        QString raw;
        QString fallback;
        QString expected;
    };
    // The lookup uses the trimmed, lower-cased part before the colon: "  YouTube:Tab " is looked
    // up as "youtube". The test for "unknown" looks at the whole text instead, so "unknown:x" does
    // not take the fallback and is merely capitalised.
    const Case cases[] = {
        {QStringLiteral("youtube"), {}, QStringLiteral("YouTube")},
        {QStringLiteral("  YouTube:Tab "), {}, QStringLiteral("YouTube")},
        {QStringLiteral("soundcloud:set"), {}, QStringLiteral("SoundCloud")},
        {QStringLiteral("X"), {}, QStringLiteral("X")},
        {QStringLiteral("linkedin"), {}, QStringLiteral("LinkedIn")},
        {QStringLiteral("douyin"), {}, QStringLiteral("Douyin")},
        // Not in the map: trimmed, first character upper-cased, the rest kept.
        {QStringLiteral(" generic:foo "), {}, QStringLiteral("Generic:foo")},
        {QStringLiteral("niconico"), {}, QStringLiteral("Niconico")},
        {QStringLiteral("\u00E9tv"), {}, QStringLiteral("\u00C9tv")},
        // Blank or "unknown": the fallback.
        {QStringLiteral("   "), QStringLiteral("site"), QStringLiteral("site")},
        {QStringLiteral("UNKNOWN"), QStringLiteral("site"), QStringLiteral("site")},
        {QString(), {}, QString()},
        {QStringLiteral("unknown:x"), QStringLiteral("site"), QStringLiteral("Unknown:x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(VideoPlatforms::properName(c.raw, c.fallback), c.expected);
    }
}

TEST(VideoPlatformTest, DisplayNameFollowsTheActiveLanguage) {
    auto& layer = l10n::LocalizationLayer::instance();
    // The raw string needs its own delimiter because the text contains a parenthesis followed by a
    // quote after "Twitter", which would end a plain R"(...)" literal early.
    ASSERT_TRUE(layer.loadFromJson(QStringLiteral("en"),
                                   R"json({"platforms": {"youtube": "YouTube", "twitter": "X (Twitter)", "unknown": "Other site"}})json"));
    EXPECT_EQ(displayName(VideoPlatform::youtube), QStringLiteral("YouTube"));
    EXPECT_EQ(displayName(VideoPlatform::twitter), QStringLiteral("X (Twitter)"));
    EXPECT_EQ(displayName(VideoPlatform::unknown), QStringLiteral("Other site"));
    // Loading a language also makes it the active one, so the next lookup already uses it.
    ASSERT_TRUE(layer.loadFromJson(QStringLiteral("xx"), R"({"platforms": {"youtube": "YT-xx"}})"));
    EXPECT_EQ(displayName(VideoPlatform::youtube), QStringLiteral("YT-xx"));
    // The layer is one instance for the whole process, so English is restored for tests that run
    // later.
    layer.loadLanguage(QStringLiteral("en"));
}

TEST(FacebookMediaTypeTest, TextForm) {
    EXPECT_EQ(toString(FacebookMediaType::video), QStringLiteral("FacebookMediaType.video"));
    EXPECT_EQ(toString(FacebookMediaType::image), QStringLiteral("FacebookMediaType.image"));
    EXPECT_EQ(toString(FacebookMediaType::unknown), QStringLiteral("FacebookMediaType.unknown"));
}

}  // namespace
}  // namespace app::core
