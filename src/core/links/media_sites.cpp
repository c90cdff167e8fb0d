#include "core/links/media_sites.h"

namespace app::core {

const QSet<QString>& mediaSiteDomains() {
    static const QSet<QString> domains = {
        // Recognised platforms and their short-link, embed and media domains.
        QStringLiteral("youtube.com"), QStringLiteral("youtu.be"), QStringLiteral("youtube-nocookie.com"),
        QStringLiteral("googlevideo.com"), QStringLiteral("tiktok.com"), QStringLiteral("tiktokcdn.com"),
        QStringLiteral("instagram.com"), QStringLiteral("instagr.am"), QStringLiteral("cdninstagram.com"),
        QStringLiteral("facebook.com"), QStringLiteral("fb.com"), QStringLiteral("fb.watch"),
        QStringLiteral("fbcdn.net"), QStringLiteral("twitter.com"), QStringLiteral("x.com"),
        QStringLiteral("t.co"), QStringLiteral("twimg.com"), QStringLiteral("reddit.com"),
        QStringLiteral("redd.it"), QStringLiteral("redditmedia.com"), QStringLiteral("pinterest.com"),
        QStringLiteral("pin.it"), QStringLiteral("pinimg.com"), QStringLiteral("vimeo.com"),
        QStringLiteral("vimeocdn.com"), QStringLiteral("dailymotion.com"), QStringLiteral("dai.ly"),
        QStringLiteral("soundcloud.com"), QStringLiteral("snd.sc"), QStringLiteral("bilibili.com"),
        QStringLiteral("bilibili.tv"), QStringLiteral("b23.tv"), QStringLiteral("linkedin.com"),
        QStringLiteral("lnkd.in"), QStringLiteral("douyin.com"), QStringLiteral("iesdouyin.com"),
        QStringLiteral("threads.net"), QStringLiteral("threads.com"),
        // Video and short-video sites.
        QStringLiteral("rumble.com"), QStringLiteral("odysee.com"), QStringLiteral("bitchute.com"),
        QStringLiteral("vk.com"), QStringLiteral("vkvideo.ru"), QStringLiteral("ok.ru"), QStringLiteral("rutube.ru"),
        QStringLiteral("nicovideo.jp"), QStringLiteral("nico.ms"), QStringLiteral("youku.com"),
        QStringLiteral("iqiyi.com"), QStringLiteral("iq.com"), QStringLiteral("v.qq.com"),
        QStringLiteral("ixigua.com"), QStringLiteral("kuaishou.com"), QStringLiteral("acfun.cn"),
        QStringLiteral("weibo.com"), QStringLiteral("xiaohongshu.com"), QStringLiteral("xhslink.com"),
        QStringLiteral("streamable.com"), QStringLiteral("imgur.com"), QStringLiteral("vidio.com"),
        QStringLiteral("veoh.com"), QStringLiteral("metacafe.com"), QStringLiteral("archive.org"),
        QStringLiteral("ted.com"), QStringLiteral("floatplane.com"), QStringLiteral("nebula.tv"),
        QStringLiteral("coub.com"), QStringLiteral("likee.video"), QStringLiteral("triller.co"),
        QStringLiteral("snapchat.com"), QStringLiteral("loom.com"), QStringLiteral("wistia.com"),
        QStringLiteral("vidyard.com"), QStringLiteral("9gag.com"), QStringLiteral("tumblr.com"),
        QStringLiteral("crunchyroll.com"), QStringLiteral("tv.naver.com"), QStringLiteral("tv.kakao.com"),
        QStringLiteral("zhihu.com"), QStringLiteral("peertube.tv"), QStringLiteral("3speak.tv"),
        QStringLiteral("bandcamp.com"), QStringLiteral("newgrounds.com"),
        // Live streaming.
        QStringLiteral("twitch.tv"), QStringLiteral("kick.com"), QStringLiteral("trovo.live"),
        QStringLiteral("dlive.tv"), QStringLiteral("bigo.tv"), QStringLiteral("afreecatv.com"),
        QStringLiteral("sooplive.co.kr"), QStringLiteral("chzzk.naver.com"), QStringLiteral("huya.com"),
        QStringLiteral("douyu.com"), QStringLiteral("livestream.com"), QStringLiteral("younow.com"),
        // Audio, podcasts and radio.
        QStringLiteral("mixcloud.com"), QStringLiteral("audiomack.com"), QStringLiteral("hearthis.at"),
        QStringLiteral("podbean.com"), QStringLiteral("spreaker.com"), QStringLiteral("anchor.fm"),
        QStringLiteral("podcasts.apple.com"), QStringLiteral("iheart.com"), QStringLiteral("tunein.com"),
        QStringLiteral("radio.net"), QStringLiteral("radiofrance.fr"), QStringLiteral("audioboom.com"),
        QStringLiteral("castbox.fm"), QStringLiteral("ximalaya.com"), QStringLiteral("music.163.com"),
        QStringLiteral("npr.org"), QStringLiteral("bbc.co.uk"), QStringLiteral("bbc.com"),
        // Images and art.
        QStringLiteral("flickr.com"), QStringLiteral("deviantart.com"), QStringLiteral("artstation.com"),
        QStringLiteral("behance.net"), QStringLiteral("dribbble.com"), QStringLiteral("pixiv.net"),
        QStringLiteral("500px.com"), QStringLiteral("unsplash.com"), QStringLiteral("giphy.com"),
        QStringLiteral("tenor.com"), QStringLiteral("imgbb.com"), QStringLiteral("gelbooru.com"),
        QStringLiteral("danbooru.donmai.us"), QStringLiteral("bsky.app"), QStringLiteral("mastodon.social"),
        QStringLiteral("patreon.com"),
        // Documents.
        QStringLiteral("scribd.com"), QStringLiteral("slideshare.net"), QStringLiteral("issuu.com"),
        QStringLiteral("speakerdeck.com"),
        // News and broadcasters.
        QStringLiteral("cnn.com"), QStringLiteral("nbcnews.com"), QStringLiteral("cbsnews.com"),
        QStringLiteral("abcnews.go.com"), QStringLiteral("foxnews.com"), QStringLiteral("reuters.com"),
        QStringLiteral("apnews.com"), QStringLiteral("theguardian.com"), QStringLiteral("nytimes.com"),
        QStringLiteral("washingtonpost.com"), QStringLiteral("aljazeera.com"), QStringLiteral("dw.com"),
        QStringLiteral("france24.com"), QStringLiteral("euronews.com"), QStringLiteral("arte.tv"),
        QStringLiteral("zdf.de"), QStringLiteral("ardmediathek.de"), QStringLiteral("raiplay.it"),
        QStringLiteral("rtve.es"), QStringLiteral("nhk.or.jp"), QStringLiteral("cbc.ca"),
        QStringLiteral("abc.net.au"), QStringLiteral("sbs.com.au"), QStringLiteral("pbs.org"),
        QStringLiteral("c-span.org"), QStringLiteral("bloomberg.com"),
    };
    return domains;
}

bool isMediaSiteHost(QStringView host) {
    const auto& domains = mediaSiteDomains();
    QStringView rest = host;
    while (!rest.isEmpty()) {
        if (domains.contains(rest.toString())) return true;
        const qsizetype dot = rest.indexOf(u'.');
        if (dot < 0) break;
        rest = rest.mid(dot + 1);
    }
    return false;
}

}  // namespace app::core
