/*
 * Converts platform values to stored names and back, and to texts for display. name() is the
 * single source of the stored form: fromDbString() searches values() for the entry whose name()
 * equals the text, so the two directions cannot drift apart. displayName() depends on the current
 * language and must not be stored, while properName() works on free text and uses its own table.
 */
#include "core/platform/video_platform.h"

#include "l10n/app_localizations.h"

#include <QtCore/QHash>

namespace app::core {

// Besides storage, these texts serve as failure keys in PlatformDetector::circuitKey() and are
// matched against the platform named in the sign-in test variable. Changing one would leave rows
// already saved under the old text reading back as unknown.
QString name(VideoPlatform platform) {
    switch (platform) {
    case VideoPlatform::youtube: return QStringLiteral("youtube");
    case VideoPlatform::tiktok: return QStringLiteral("tiktok");
    case VideoPlatform::instagram: return QStringLiteral("instagram");
    case VideoPlatform::facebook: return QStringLiteral("facebook");
    case VideoPlatform::twitter: return QStringLiteral("twitter");
    case VideoPlatform::reddit: return QStringLiteral("reddit");
    case VideoPlatform::pinterest: return QStringLiteral("pinterest");
    case VideoPlatform::vimeo: return QStringLiteral("vimeo");
    case VideoPlatform::dailymotion: return QStringLiteral("dailymotion");
    case VideoPlatform::soundcloud: return QStringLiteral("soundcloud");
    case VideoPlatform::bilibili: return QStringLiteral("bilibili");
    case VideoPlatform::linkedin: return QStringLiteral("linkedin");
    case VideoPlatform::douyin: return QStringLiteral("douyin");
    case VideoPlatform::threads: return QStringLiteral("threads");
    case VideoPlatform::unknown: return QStringLiteral("unknown");
    }
    // Only a number outside the enum gets here. The switch has no default label, so the compiler
    // can point out a new value without a case.
    return QStringLiteral("unknown");
}

QString toString(VideoPlatform platform) { return QStringLiteral("VideoPlatform.") + name(platform); }

QString displayName(VideoPlatform platform) {
    using l10n::AppLocalizations;
    switch (platform) {
    case VideoPlatform::youtube: return AppLocalizations::platformYoutube();
    case VideoPlatform::tiktok: return AppLocalizations::platformTiktok();
    case VideoPlatform::instagram: return AppLocalizations::platformInstagram();
    case VideoPlatform::facebook: return AppLocalizations::platformFacebook();
    case VideoPlatform::twitter: return AppLocalizations::platformTwitter();
    case VideoPlatform::reddit: return AppLocalizations::platformReddit();
    case VideoPlatform::pinterest: return AppLocalizations::platformPinterest();
    case VideoPlatform::vimeo: return AppLocalizations::platformVimeo();
    case VideoPlatform::dailymotion: return AppLocalizations::platformDailymotion();
    case VideoPlatform::soundcloud: return AppLocalizations::platformSoundcloud();
    case VideoPlatform::bilibili: return AppLocalizations::platformBilibili();
    case VideoPlatform::linkedin: return AppLocalizations::platformLinkedin();
    case VideoPlatform::douyin: return AppLocalizations::platformDouyin();
    case VideoPlatform::threads: return AppLocalizations::platformThreads();
    case VideoPlatform::unknown: return AppLocalizations::platformUnknown();
    }
    return AppLocalizations::platformUnknown();
}

const QList<VideoPlatform>& VideoPlatforms::values() {
    static const QList<VideoPlatform> all = {
        VideoPlatform::youtube,   VideoPlatform::tiktok,      VideoPlatform::instagram,  VideoPlatform::facebook,
        VideoPlatform::twitter,   VideoPlatform::reddit,      VideoPlatform::pinterest,  VideoPlatform::vimeo,
        VideoPlatform::dailymotion, VideoPlatform::soundcloud, VideoPlatform::bilibili,  VideoPlatform::linkedin,
        VideoPlatform::douyin,    VideoPlatform::threads,     VideoPlatform::unknown,
    };
    return all;
}

// "youtube" gives youtube, while "YouTube" and " youtube" give unknown. The stored text "unknown"
// and an unrecognised one therefore cannot be told apart by the result.
VideoPlatform VideoPlatforms::fromDbString(const QString& value) {
    for (const VideoPlatform platform : values()) {
        if (name(platform) == value) return platform;
    }
    return VideoPlatform::unknown;
}

QString VideoPlatforms::properName(const QString& raw, const QString& fallback) {
    // Keys are lower case because the label is folded before the lookup. "x" has a row although no
    // VideoPlatform value bears that name.
    static const QHash<QString, QString> names = {
        {QStringLiteral("youtube"), QStringLiteral("YouTube")},
        {QStringLiteral("tiktok"), QStringLiteral("TikTok")},
        {QStringLiteral("instagram"), QStringLiteral("Instagram")},
        {QStringLiteral("facebook"), QStringLiteral("Facebook")},
        {QStringLiteral("twitter"), QStringLiteral("Twitter")},
        {QStringLiteral("x"), QStringLiteral("X")},
        {QStringLiteral("reddit"), QStringLiteral("Reddit")},
        {QStringLiteral("pinterest"), QStringLiteral("Pinterest")},
        {QStringLiteral("vimeo"), QStringLiteral("Vimeo")},
        {QStringLiteral("dailymotion"), QStringLiteral("Dailymotion")},
        {QStringLiteral("soundcloud"), QStringLiteral("SoundCloud")},
        {QStringLiteral("bilibili"), QStringLiteral("Bilibili")},
        {QStringLiteral("linkedin"), QStringLiteral("LinkedIn")},
        {QStringLiteral("douyin"), QStringLiteral("Douyin")},
        {QStringLiteral("threads"), QStringLiteral("Threads")},
    };
    const QString trimmed = raw.trimmed();
    // Returning here for empty text also makes the at(0) below valid. The fallback is handed back
    // untouched, and is a null string unless the caller gives one.
    if (trimmed.isEmpty() || trimmed.compare(u"unknown", Qt::CaseInsensitive) == 0) return fallback;
    // Only the part before the first colon is looked up, so "youtube:tab" becomes "YouTube" and
    // the suffix is dropped.
    const QString label = trimmed.section(u':', 0, 0).toLower();
    if (const auto hit = names.constFind(label); hit != names.constEnd()) return *hit;
    // Upper-case the first character only (one code point, which may be a surrogate pair).
    const qsizetype firstLength = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    // A label without a row keeps its full text, suffix and remaining case included:
    // "someSite:list" becomes "SomeSite:list".
    return trimmed.left(firstLength).toUpper() + trimmed.mid(firstLength);
}

// Its texts "video", "image" and "unknown" are separate from the platform names; the overload is
// chosen by the argument's type.
QString name(FacebookMediaType type) {
    switch (type) {
    case FacebookMediaType::video: return QStringLiteral("video");
    case FacebookMediaType::image: return QStringLiteral("image");
    case FacebookMediaType::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

QString toString(FacebookMediaType type) { return QStringLiteral("FacebookMediaType.") + name(type); }

}  // namespace app::core
