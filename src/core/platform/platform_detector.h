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

    // Test seam: the environment variable names one platform and an address ("reddit
    // http://127.0.0.1:8080/login"); that address becomes the platform's sign-in page, its host the
    // platform's cookie domain, and links to its host and port count as the platform's. The
    // download tools do not follow the browser's host mapping, so a loopback server stands in for
    // the site this way. Read once; nothing is changed without it.
    static constexpr const char* kSignInTestSeamVariable = "APP_TEST_SEAM_PLATFORM_SIGN_IN";
    struct SignInStandIn {
        VideoPlatform platform = VideoPlatform::unknown;
        QString loginUrl;
        QString host;
        int port = -1;
    };
    static const std::optional<SignInStandIn>& signInStandIn();
    // The stand-in's cookie domain when `platform` is the one it stands in for.
    static std::optional<QString> standInCookieDomain(VideoPlatform platform);
    // A page of the stand-in as the platform's own address (the sign-in rules read addresses);
    // any other address as it is.
    static QString asPlatformPageUrl(const QString& url);

private:
    static std::optional<QString> parseHost(const QString& url);
    static std::optional<QString> getLoginUrl(VideoPlatform platform, bool standInFirst);
};

}  // namespace app::core
