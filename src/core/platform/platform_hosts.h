/*
 * Holds compile-time views of string literals, so using a name allocates nothing until it is
 * joined into a QString. Bare domains feed the family table in PlatformDetector, while the full
 * hosts (www, accounts, passport) go into its sign-in addresses.
 */
#pragma once

#include <QtCore/QLatin1StringView>

namespace app::core {

// The host names behind platform detection, link canonicalisation and sign-in pages, kept in one
// place so that detection and normalisation always agree on a site's domains.
struct PlatformHosts final {
    // A bare domain also stands for its subdomains in detection, so "m.youtube.com" needs no
    // entry.
    static constexpr QLatin1StringView youTube{"youtube.com"};
    static constexpr QLatin1StringView youTubeWeb{"www.youtube.com"};
    static constexpr QLatin1StringView youTubeShort{"youtu.be"};
    // Kept out of the youtube family: other Google services sign in here too, so the host does not
    // tell the platform.
    static constexpr QLatin1StringView googleAccounts{"accounts.google.com"};
    static constexpr QLatin1StringView tikTok{"tiktok.com"};
    static constexpr QLatin1StringView tikTokWeb{"www.tiktok.com"};
    static constexpr QLatin1StringView instagram{"instagram.com"};
    static constexpr QLatin1StringView instagramWeb{"www.instagram.com"};
    static constexpr QLatin1StringView instagramShort{"instagr.am"};
    static constexpr QLatin1StringView facebook{"facebook.com"};
    static constexpr QLatin1StringView facebookWeb{"www.facebook.com"};
    static constexpr QLatin1StringView facebookShort{"fb.com"};
    static constexpr QLatin1StringView facebookWatch{"fb.watch"};
    static constexpr QLatin1StringView twitter{"twitter.com"};
    // Belongs to the twitter family, so x.com links are detected and counted as "twitter".
    static constexpr QLatin1StringView x{"x.com"};
    static constexpr QLatin1StringView twitterShort{"t.co"};
    static constexpr QLatin1StringView reddit{"reddit.com"};
    static constexpr QLatin1StringView redditWeb{"www.reddit.com"};
    static constexpr QLatin1StringView redditShort{"redd.it"};
    static constexpr QLatin1StringView pinterest{"pinterest.com"};
    static constexpr QLatin1StringView pinterestWeb{"www.pinterest.com"};
    static constexpr QLatin1StringView pinterestShort{"pin.it"};
    static constexpr QLatin1StringView vimeo{"vimeo.com"};
    static constexpr QLatin1StringView dailymotion{"dailymotion.com"};
    static constexpr QLatin1StringView dailymotionShort{"dai.ly"};
    static constexpr QLatin1StringView soundcloud{"soundcloud.com"};
    static constexpr QLatin1StringView bilibili{"bilibili.com"};
    static constexpr QLatin1StringView bilibiliInternational{"bilibili.tv"};
    static constexpr QLatin1StringView bilibiliShort{"b23.tv"};
    // A subdomain of bilibili.com, so the sign-in page itself is detected as bilibili.
    static constexpr QLatin1StringView bilibiliPassport{"passport.bilibili.com"};
    static constexpr QLatin1StringView linkedIn{"linkedin.com"};
    static constexpr QLatin1StringView linkedInShort{"lnkd.in"};
    static constexpr QLatin1StringView douyin{"douyin.com"};
    static constexpr QLatin1StringView douyinWeb{"www.douyin.com"};
    static constexpr QLatin1StringView threads{"threads.net"};
    static constexpr QLatin1StringView threadsNew{"threads.com"};
    // Has no VideoPlatform value: detection answers unknown, and failures are counted under the
    // host, "twitch.tv".
    static constexpr QLatin1StringView twitch{"twitch.tv"};
};

}  // namespace app::core
