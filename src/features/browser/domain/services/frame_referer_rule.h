#pragma once

// The Referer a direct media download sends: what the engine sent when the page fetched it. That
// is the document of the frame that asked for the media (an embed's own page, not the top page),
// reduced as the engine's default referrer policy reduces it: the whole address within one origin,
// only the origin across origins, nothing from https to http. Sites that check the Referer of their
// embeds refuse the top page's.

#include "features/browser/web/browser_engine.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace app::browser {

class FrameRefererRule final {
 public:
  FrameRefererRule() = delete;

  // The Referer the engine sends from `document` for a request to `target`; none from https to http.
  static std::optional<QString> reduce(const QUrl& document, const QUrl& target);

  // The document of the frame whose request for `mediaUrl` the observer saw last: among the frame
  // documents of the requesting origin loaded before it, the one the frame itself `told` (its
  // agent's report), else the latest (the origin itself when none is left in the ring). False in
  // `seen` when the observer saw no request for the URL.
  struct Requester {
    bool seen = false;
    QUrl document;
  };
  static Requester requesterOf(const QString& mediaUrl, const QList<WebPageRequest>& requests,
                               const std::optional<QString>& told = std::nullopt);

  // The Referer to record for a direct media target: the requesting frame's, reduced; the target's
  // page when the observer saw no request (or `frameRule` is off).
  static std::optional<QString> refererFor(const QString& mediaUrl, const QString& pageUrl,
                                           const QList<WebPageRequest>& requests, bool frameRule = true,
                                           const std::optional<QString>& told = std::nullopt);
};

}  // namespace app::browser
