/*
 * Sorts the trimmed text of a link field into one kind through a chain of early returns, so the
 * order of the tests decides when a text would fit more than one.
 */
#include "features/home/road/single_link_kind.h"

#include "core/links/validators.h"
#include "core/platform/platform_detector.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace app::home {

SingleLinkKind classifySingleLinkText(const QString& link) {
  const QString text = link.trimmed();
  if (text.isEmpty()) return SingleLinkKind::empty;
  if (core::Validators::extractDownloadableUrls(text).size() > 1) return SingleLinkKind::multipleUrls;
  // Anything that is not one http(s) link with a host is words to search for, never a tool input.
  if (!core::Validators::isDownloadableUrl(text)) return SingleLinkKind::searchKeyword;
  const QUrl url(text);
  const QString path = url.path();
  const bool youTube = core::PlatformDetector::detectPlatform(text) == core::VideoPlatform::youtube;
  if (youTube) {
    const QUrlQuery query(url);
    if (path.startsWith(QStringLiteral("/playlist"))) return SingleLinkKind::playlist;
    if (path.startsWith(QStringLiteral("/@")) || path.startsWith(QStringLiteral("/channel/")) ||
        path.startsWith(QStringLiteral("/c/")) || path.startsWith(QStringLiteral("/user/"))) {
      return SingleLinkKind::channel;
    }
    // A watch link inside a playlist, such as /watch?v=a&list=b, carries both items and falls
    // through to singleVideo; of the links that get this far, only a list without a video is a
    // playlist.
    if (query.hasQueryItem(QStringLiteral("list")) && !query.hasQueryItem(QStringLiteral("v"))) {
      return SingleLinkKind::playlist;
    }
  }
  return SingleLinkKind::singleVideo;
}

}  // namespace app::home
