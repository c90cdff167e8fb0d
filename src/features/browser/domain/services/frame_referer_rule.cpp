/*
 * Works out the Referer for fetching a media address from the log of requests a page made.
 * refererFor asks requesterOf which document requested the media, then reduce trims that
 * document's address to what may be sent to the target. The log must run from oldest to newest,
 * because the searches go backwards and take the nearest entry.
 */
#include "features/browser/domain/services/frame_referer_rule.h"

namespace app::browser {
namespace {

int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // An explicit 443 on https thus equals no port at all; other schemes without a port give -1.
  return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         effectivePort(a) == effectivePort(b);
}

bool isWeb(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Fragments are not sent to a server, so addresses are compared without them.
QUrl bare(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment); }

}  // namespace

std::optional<QString> FrameRefererRule::reduce(const QUrl& document, const QUrl& target) {
  if (!isWeb(document)) return std::nullopt;
  // An https document reveals nothing to an http target, not even its origin.
  if (document.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
      target.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0) {
    return std::nullopt;
  }
  // A Referer never carries user information or a fragment.
  QUrl sent = document.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
  if (sent.path().isEmpty()) sent.setPath(QStringLiteral("/"));
  if (sameOrigin(document, target)) return sent.toString(QUrl::FullyEncoded);
  // RemovePath also takes the slash, so it is put back: a page /watch on a.example becomes just
  // the origin and "/". A non-default port stays.
  return sent.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString(QUrl::FullyEncoded) + QLatin1Char('/');
}

FrameRefererRule::Requester FrameRefererRule::requesterOf(const QString& mediaUrl, const QList<WebPageRequest>& requests,
                                                         const std::optional<QString>& told) {
  const QUrl wanted = bare(QUrl(mediaUrl));
  const std::optional<QUrl> frame = told ? std::optional(bare(QUrl(*told))) : std::nullopt;
  for (qsizetype i = requests.size() - 1; i >= 0; --i) {
    const WebPageRequest& request = requests.at(i);
    if (request.isDocument || bare(request.url) != wanted) continue;
    // An initiator that is no http(s) address cannot name an origin, so firstParty stands in.
    const QUrl origin = request.initiator.isValid() && isWeb(request.initiator) ? request.initiator : request.firstParty;
    std::optional<QUrl> latest;
    for (qsizetype j = i - 1; j >= 0; --j) {
      const WebPageRequest& document = requests.at(j);
      if (!document.isDocument || !sameOrigin(document.url, origin)) continue;
      // The frame's own word counts only for a document the engine saw load for the origin.
      if (frame && bare(document.url) == *frame) return {true, document.url};
      // Holds the nearest earlier document of the origin. With /a, /b and then the media logged,
      // told /a gives /a; told nothing or an unlisted page gives /b. Without any such document the
      // origin itself is used.
      if (!latest) latest = document.url;
      if (!frame) break;
    }
    return {true, latest.value_or(origin)};
  }
  return {};
}

std::optional<QString> FrameRefererRule::refererFor(const QString& mediaUrl, const QString& pageUrl,
                                                    const QList<WebPageRequest>& requests, bool frameRule,
                                                    const std::optional<QString>& told) {
  if (frameRule) {
    const Requester requester = requesterOf(mediaUrl, requests, told);
    // This answer is final even when it is none; falling through would send the page address where
    // reduce withheld it.
    if (requester.seen) return reduce(requester.document, QUrl(mediaUrl));
  }
  if (pageUrl.isEmpty()) return std::nullopt;
  return pageUrl;
}

}  // namespace app::browser
