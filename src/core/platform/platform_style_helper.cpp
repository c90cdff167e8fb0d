/*
 * Looks up a platform key in one fixed table and hands out a single column of the row found. All
 * getters go through find(), and each has its own answer for a key without a row: "douyin" keeps
 * its name and gets the grey colour, the "public" icon and no vector asset.
 */
#include "core/platform/platform_style_helper.h"

#include <array>

namespace app::core {

namespace {

struct PlatformStyle {
    const char16_t* key;
    const char16_t* name;
    QRgb colour;
    const char16_t* icon;
    const char16_t* svg;  // nullptr: no vector icon
};

constexpr QRgb kFallbackColour = 0xFF757575;

// Keys must be written in lower case, as find() folds only its argument. The size must equal the
// number of rows: a spare row would have a null key, which compares equal to an empty text.
constexpr std::array<PlatformStyle, 13> kStyles = {{
    {u"youtube", u"YouTube", 0xFFFF0000, u"play_circle_fill", u"assets/icons/platforms/youtube.svg"},
    {u"facebook", u"Facebook", 0xFF1877F2, u"facebook", u"assets/icons/platforms/facebook.svg"},
    {u"instagram", u"Instagram", 0xFFE4405F, u"camera_alt", u"assets/icons/platforms/instagram.svg"},
    {u"tiktok", u"TikTok", 0xFF000000, u"music_note", u"assets/icons/platforms/tiktok.svg"},
    {u"x", u"X", 0xFF000000, u"comment", u"assets/icons/platforms/x.svg"},
    {u"twitter", u"Twitter", 0xFF000000, u"comment", u"assets/icons/platforms/x.svg"},
    {u"reddit", u"Reddit", 0xFFFF4500, u"forum", u"assets/icons/platforms/reddit.svg"},
    {u"pinterest", u"Pinterest", 0xFFE60023, u"push_pin", u"assets/icons/platforms/pinterest.svg"},
    {u"vimeo", u"Vimeo", 0xFF1AB7EA, u"videocam", nullptr},
    {u"dailymotion", u"Dailymotion", 0xFF0066DC, u"movie", nullptr},
    {u"soundcloud", u"SoundCloud", 0xFFFF5500, u"audiotrack", nullptr},
    {u"bilibili", u"Bilibili", 0xFF00A1D6, u"tv", nullptr},
    {u"linkedin", u"LinkedIn", 0xFF0077B5, u"work", nullptr},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means no
// row.
const PlatformStyle* find(const QString& key) {
    const QString lower = key.toLower();
    for (const auto& style : kStyles) {
        if (lower == QStringView(style.key)) return &style;
    }
    return nullptr;
}

}  // namespace

QString PlatformStyleHelper::getNameForPlatform(const QString& key) {
    const auto* style = find(key);
    return style ? QString::fromUtf16(style->name) : key;
}

QRgb PlatformStyleHelper::getColorForPlatform(const QString& key) {
    const auto* style = find(key);
    return style ? style->colour : kFallbackColour;
}

QString PlatformStyleHelper::getIconForPlatform(const QString& key) {
    const auto* style = find(key);
    return style ? QString::fromUtf16(style->icon) : QStringLiteral("public");
}

std::optional<QString> PlatformStyleHelper::getSvgPathForPlatform(const QString& key) {
    const auto* style = find(key);
    // Two cases end in null: no row at all, or a row such as vimeo's whose asset is nullptr.
    if (!style || !style->svg) return std::nullopt;
    return QString::fromUtf16(style->svg);
}

bool PlatformStyleHelper::hasSvgIcon(const QString& key) { return getSvgPathForPlatform(key).has_value(); }

}  // namespace app::core
