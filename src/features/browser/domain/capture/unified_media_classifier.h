#pragma once

// The media panel's one list: the page's video links and the intercepted media merged into rows,
// each request judged (a complete file, a playlist, a signal only the page's analysis can use, or
// noise), titled, rid of repeats by page, URL, playlist folder and title, and ordered.

#include "features/browser/domain/capture/intercepted_media.h"
#include "features/browser/domain/capture/page_video_scanner.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

namespace app::browser {

class UnifiedMediaClassifier final {
 public:
  UnifiedMediaClassifier() = delete;

  static QList<UnifiedMediaItem> mergeAndClassify(const std::optional<QString>& pageUrl,
                                                  const QList<DetectedVideoLink>& links,
                                                  const QList<InterceptedMedia>& intercepted,
                                                  const std::optional<QString>& tabTitle);
  static std::optional<UnifiedMediaItem> classifyInterceptedMedia(const InterceptedMedia& record,
                                                                  const std::optional<QString>& pageUrl,
                                                                  core::VideoPlatform pagePlatform,
                                                                  const QSet<core::VideoPlatform>& linkPlatforms);

  static QString smartTitle(const InterceptedMedia& record, const std::optional<QString>& fallbackUrl = std::nullopt);
  static QString titleFromUrl(const QString& url);
  static bool isCdnHash(const QString& text);
  static QString stripPlatformSuffix(const QString& title);
  static QString extractDomain(const QString& url);
  static QString hlsGroupKey(const QString& url);
  static bool looksLikeStreamSegment(const QString& url);
  static bool looksLikeCompleteMediaFile(const InterceptedMedia& record);
  static bool isFacebookDirectCdnMedia(const InterceptedMedia& record, core::VideoPlatform platform);
  // "title:" + the trimmed title in lower case; none for short titles and bare domains.
  static std::optional<QString> titleKey(const QString& title, const QString& domain);
  // The panel's and the pill's filter: every row kind but the undownloadable one.
  static bool isShown(const UnifiedMediaItem& item) { return item.type != MediaItemType::undownloadable; }
};

}  // namespace app::browser
