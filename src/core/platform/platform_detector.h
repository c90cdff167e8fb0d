#pragma once

#include "core/platform/video_platform.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

// Maps a link to its site and answers a few questions about link shapes. Pure: no state, no
// input-output, nothing thrown; text that does not parse gets the neutral answer.
class PlatformDetector final {
public:
    PlatformDetector() = delete;

    // By host only: a host of a platform's family (or any subdomain of one) is that platform.
    static VideoPlatform detectPlatform(const QString& url);
    // The key under which a site's failures are counted: the platform name, else the lower-cased
    // host without one leading "www.", else "unknown".
    static QString circuitKey(const QString& url);
    // The 11-character video id of the first matching shape; the host is not checked.
    static std::optional<QString> extractYouTubeVideoId(const QString& url);
    static bool isTikTokPhotoUrl(const QString& url);
    // Meant for links already detected as facebook; the host is not checked.
    static FacebookMediaType detectFacebookMediaType(const QString& url);
    static bool isHlsStream(const QString& url);
    static bool isDirectUrl(const QString& text);
    // The sign-in page offered when a site asks for a login; null for sites without one.
    static std::optional<QString> getLoginUrl(VideoPlatform platform);

private:
    static std::optional<QString> parseHost(const QString& url);
};

}  // namespace app::core
