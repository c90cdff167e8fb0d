/*
 * Pins the name, colour, icon name and vector image that a platform's string key is shown with.
 * Keys are matched without regard to case, and a key outside the tables gets neutral fallbacks
 * instead of an error. The vector images are also loaded and parsed, and the names are compared
 * with those of VideoPlatforms, so a change on one side only is noticed.
 */
#include "core/platform/platform_style_helper.h"

#include "core/platform/video_platform.h"
#include "../links/link_test_printers.h"

#include <QtSvg/QSvgRenderer>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// "x" and "twitter" are separate keys: each keeps its own name, while the "twitter" key already
// uses the X image.
TEST(PlatformStyleHelperTest, LooksKeysUpInLowerCase) {
    EXPECT_EQ(PlatformStyleHelper::getNameForPlatform(QStringLiteral("YOUTUBE")), QStringLiteral("YouTube"));
    EXPECT_EQ(PlatformStyleHelper::getNameForPlatform(QStringLiteral("x")), QStringLiteral("X"));
    EXPECT_EQ(PlatformStyleHelper::getNameForPlatform(QStringLiteral("Twitter")), QStringLiteral("Twitter"));
    // Colours are 0xAARRGGBB. The leading FF makes them opaque, and leaving it out would make the
    // colour fully transparent.
    EXPECT_EQ(PlatformStyleHelper::getColorForPlatform(QStringLiteral("TWITTER")), 0xFF000000u);
    EXPECT_EQ(PlatformStyleHelper::getColorForPlatform(QStringLiteral("Reddit")), 0xFFFF4500u);
    EXPECT_EQ(PlatformStyleHelper::getIconForPlatform(QStringLiteral("YouTube")), QStringLiteral("play_circle_fill"));
    EXPECT_EQ(PlatformStyleHelper::getSvgPathForPlatform(QStringLiteral("TWITTER")), QStringLiteral("assets/icons/platforms/x.svg"));
}

TEST(PlatformStyleHelperTest, OtherKeysGetTheFallbacks) {
    for (const QString& key : {QStringLiteral("Douyin"), QStringLiteral("threads"), QStringLiteral("unknown"),
                               QStringLiteral("MyOwnSite"), QString()}) {
        SCOPED_TRACE(key.toStdString());
        // The key comes back just as it was passed, not in the lower-cased form used for the
        // lookup, so "MyOwnSite" keeps its capitals and a null key gives an empty name.
        EXPECT_EQ(PlatformStyleHelper::getNameForPlatform(key), key);
        EXPECT_EQ(PlatformStyleHelper::getColorForPlatform(key), 0xFF757575u);
        EXPECT_EQ(PlatformStyleHelper::getIconForPlatform(key), QStringLiteral("public"));
        EXPECT_EQ(PlatformStyleHelper::getSvgPathForPlatform(key), std::nullopt);
        EXPECT_FALSE(PlatformStyleHelper::hasSvgIcon(key));
    }
}

TEST(PlatformStyleHelperTest, VectorIconsExistAndRender) {
    const QStringList withIcon = {QStringLiteral("youtube"), QStringLiteral("facebook"), QStringLiteral("instagram"),
                                  QStringLiteral("tiktok"),  QStringLiteral("x"),        QStringLiteral("twitter"),
                                  QStringLiteral("reddit"),  QStringLiteral("pinterest")};
    // Comparing for equality checks both directions: a missing icon fails, and so does one for a
    // platform outside the list. The key "x" is not a stored platform name, so only the loop below
    // covers it.
    for (const VideoPlatform platform : VideoPlatforms::values()) {
        EXPECT_EQ(PlatformStyleHelper::hasSvgIcon(name(platform)), withIcon.contains(name(platform))) << name(platform).toStdString();
    }
    for (const QString& key : withIcon) {
        SCOPED_TRACE(key.toStdString());
        const auto path = PlatformStyleHelper::getSvgPathForPlatform(key);
        // A fatal check, because the path is dereferenced on the next line.
        ASSERT_TRUE(path.has_value());
        // The ":/" prefix turns the relative path into a Qt resource path, so the images have to
        // be compiled into the binary that runs this test.
        QSvgRenderer renderer(QStringLiteral(":/") + *path);
        EXPECT_TRUE(renderer.isValid());
        EXPECT_FALSE(renderer.defaultSize().isEmpty());
    }
}

TEST(PlatformStyleHelperTest, EveryKnownPlatformHasItsOwnColourAndIcon) {
    // The three lists are read with one index, bounded by the size of this one. A new platform
    // needs an entry at the same position in each: index 4 is reddit, 0xFFFF4500 and "forum".
    const QStringList keys = {QStringLiteral("youtube"), QStringLiteral("facebook"), QStringLiteral("instagram"),
                              QStringLiteral("tiktok"), QStringLiteral("reddit"), QStringLiteral("pinterest"),
                              QStringLiteral("vimeo"), QStringLiteral("dailymotion"), QStringLiteral("soundcloud"),
                              QStringLiteral("bilibili"), QStringLiteral("linkedin")};
    const QList<QRgb> colours = {0xFFFF0000, 0xFF1877F2, 0xFFE4405F, 0xFF000000, 0xFFFF4500, 0xFFE60023,
                                 0xFF1AB7EA, 0xFF0066DC, 0xFFFF5500, 0xFF00A1D6, 0xFF0077B5};
    const QStringList icons = {QStringLiteral("play_circle_fill"), QStringLiteral("facebook"), QStringLiteral("camera_alt"),
                               QStringLiteral("music_note"), QStringLiteral("forum"), QStringLiteral("push_pin"),
                               QStringLiteral("videocam"), QStringLiteral("movie"), QStringLiteral("audiotrack"),
                               QStringLiteral("tv"), QStringLiteral("work")};
    for (qsizetype i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].toStdString());
        EXPECT_EQ(PlatformStyleHelper::getColorForPlatform(keys[i]), colours[i]);
        EXPECT_EQ(PlatformStyleHelper::getIconForPlatform(keys[i]), icons[i]);
        EXPECT_EQ(PlatformStyleHelper::getNameForPlatform(keys[i]), VideoPlatforms::properName(keys[i]));
    }
}

}  // namespace
}  // namespace app::core
