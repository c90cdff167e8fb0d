#pragma once

#include <QtCore/QString>
#include <QtGui/QRgb>

#include <optional>

namespace app::core {

// Name, colour, fallback icon and vector asset of a platform key (a stored platform name, or
// "x" as a second name of Twitter). Keys are compared in lower case.
class PlatformStyleHelper final {
public:
    PlatformStyleHelper() = delete;

    // The display name; any other key comes back unchanged (not lower-cased).
    static QString getNameForPlatform(const QString& key);
    // 32-bit ARGB; a neutral grey for other keys.
    static QRgb getColorForPlatform(const QString& key);
    // The Material Design icon name ("play_circle_fill"); "public" (a globe) for other keys.
    static QString getIconForPlatform(const QString& key);
    // "assets/icons/platforms/<name>.svg", served from the resources under ":/"; null for keys
    // without a vector icon.
    static std::optional<QString> getSvgPathForPlatform(const QString& key);
    static bool hasSvgIcon(const QString& key);
};

}  // namespace app::core
