#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::core {

// The recognised sites. The value names are stored as they stand (downloads.platform and the
// execution tables), so the names and the declaration order must not change.
enum class VideoPlatform {
    youtube,
    tiktok,
    instagram,
    facebook,
    twitter,
    reddit,
    pinterest,
    vimeo,
    dailymotion,
    soundcloud,
    bilibili,
    linkedin,
    douyin,
    threads,
    unknown,
};

// Only returned and compared, never stored.
enum class FacebookMediaType { video, image, unknown };

// Static companions of VideoPlatform.
struct VideoPlatforms final {
    // Every value in declaration order.
    static const QList<VideoPlatform>& values();
    // The value whose name equals `value` exactly (no case folding, no trimming); unknown
    // otherwise, also for a null text.
    static VideoPlatform fromDbString(const QString& value);
    // A display name for a free platform or extractor label such as "youtube:tab".
    static QString properName(const QString& raw, const QString& fallback = QString());
};

// The stored name ("youtube").
QString name(VideoPlatform platform);
// "VideoPlatform.youtube".
QString toString(VideoPlatform platform);
// The localized name of the platform in the current language.
QString displayName(VideoPlatform platform);

QString name(FacebookMediaType type);
// "FacebookMediaType.video".
QString toString(FacebookMediaType type);

}  // namespace app::core
