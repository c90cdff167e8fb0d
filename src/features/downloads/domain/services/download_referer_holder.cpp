/*
 * Remembers in memory what was known about a media link when it was found: referer, title,
 * thumbnail and request headers. stamp() fills a bounded list and the lookups read it, together
 * with an optional scope, which is one link with its own context. Referer, title and thumbnail may
 * also come from an entry that shares only host and path, but headers and the HLS flag need the
 * identical link. applyTo() gathers the findings for a download request.
 */
#include "features/downloads/public/domain/services/download_referer_holder.h"

#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::downloads {

namespace {

// Host and path of a link; none when it has no host.
std::optional<std::pair<QString, QString>> refererHostAndPath(const QString& url) {
  // Strict parsing rejects a malformed link instead of correcting it. Scheme, port and query are
  // left out of the result, so on one host a.mp4?t=1 and a.mp4?t=2 count as the same file.
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  return std::make_pair(parsed.host().toLower(), parsed.path());
}

// The last path segment without a short extension: "clip" for ".../clip.mp4".
std::optional<QString> refererFileStem(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  const QStringList segments = parsed.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  // Two to five letters or digits after the last dot count as an extension: "clip.v1.mp4" becomes
  // "clip.v1", and "file.torrent" stays whole. A segment that is only ".mp4" leaves an empty stem,
  // which the caller must expect.
  static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{2,5}$"));
  QString stem = segments.last().trimmed();
  stem.remove(extension);
  return stem;
}

HttpHeaderList refererHeaderList(const SniffHeaders& headers) {
  HttpHeaderList list;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) list.append({it.key(), it.value()});
  return list;
}

}  // namespace

// Stores the context under the link and returns it, so that the caller can also build a scope from
// it. Without a link or a referer nothing is stored and nothing is returned.
std::optional<SniffContext> DownloadRefererHolder::stamp(const QString& url, const QString& referer,
                                                         const std::optional<QString>& title,
                                                         const std::optional<SniffHeaders>& headers, bool isHlsManifest,
                                                         const std::optional<QMap<QString, SniffHeaders>>& requestHeadersByOrigin,
                                                         const std::optional<QString>& thumbnail) {
  if (url.isEmpty() || referer.isEmpty()) return std::nullopt;
  SniffContext context;
  context.referer = referer;
  context.title = title;
  context.thumbnail = thumbnail;
  // Qt's maps copy on write: the caller's later changes never reach these.
  context.headers = headers;
  context.requestHeadersByOrigin = requestHeadersByOrigin;
  context.isHlsManifest = isHlsManifest;
  // A link stamped again has its context replaced as a whole but keeps its place, so it does not
  // become younger in the order of removal. This also keeps each link in the list at most once.
  for (auto& entry : entries_) {
    if (entry.first == url) {
      entry.second = context;
      return context;
    }
  }
  while (entries_.size() >= kMaxEntries) entries_.removeFirst();
  // New entries go to the end, so the loop above, which makes room from the front, drops the
  // oldest first.
  entries_.append({url, context});
  return context;
}

// The scope carries its own copy of link and context, so it still answers after the list has
// dropped that link.
std::optional<RefererScope> DownloadRefererHolder::scopeFor(const QString& url, const SniffContext& context) {
  if (url.isEmpty()) return std::nullopt;
  return RefererScope{url, context};
}

// Compares the full link text, query included, and asks the scope before the list.
std::optional<SniffContext> DownloadRefererHolder::exactEntryFor(const QString& url,
                                                                 const std::optional<RefererScope>& scope) const {
  if (scope && scope->url == url) return scope->context;
  for (const auto& entry : entries_) {
    if (entry.first == url) return entry.second;
  }
  return std::nullopt;
}

// Goes from sure to loose: the identical link in scope or list, then the same host and path in the
// scope, then in the list. An identical link in the list therefore beats a scope that merely
// shares host and path.
std::optional<SniffContext> DownloadRefererHolder::entryFor(const QString& url,
                                                            const std::optional<RefererScope>& scope) const {
  if (auto exact = exactEntryFor(url, scope)) return exact;
  const auto wanted = refererHostAndPath(url);
  // Without this return, two links that both lack a host would compare as equal empties and lend
  // each other their context.
  if (!wanted) return std::nullopt;
  if (scope && refererHostAndPath(scope->url) == wanted) return scope->context;
  for (const auto& entry : entries_) {
    // If several entries share host and path, the one nearest the front wins, not the newest.
    if (refererHostAndPath(entry.first) == wanted) return entry.second;
  }
  return std::nullopt;
}

std::optional<QString> DownloadRefererHolder::lookup(const QString& url, const std::optional<RefererScope>& scope) const {
  if (const auto entry = entryFor(url, scope)) return entry->referer;
  return std::nullopt;
}

std::optional<SniffHeaders> DownloadRefererHolder::lookupHeaders(const QString& url,
                                                                 const std::optional<RefererScope>& scope) const {
  // No loose match here: headers recorded for one link are not lent to another that differs in its
  // query.
  if (const auto entry = exactEntryFor(url, scope)) return entry->headers;
  return std::nullopt;
}

std::optional<QMap<QString, SniffHeaders>> DownloadRefererHolder::lookupRequestHeadersByOrigin(
    const QString& url, const std::optional<RefererScope>& scope) const {
  if (const auto entry = exactEntryFor(url, scope)) return entry->requestHeadersByOrigin;
  return std::nullopt;
}

bool DownloadRefererHolder::isHlsManifest(const QString& url, const std::optional<RefererScope>& scope) const {
  const auto entry = exactEntryFor(url, scope);
  // A link with no entry counts as no manifest.
  return entry && entry->isHlsManifest;
}

std::optional<QString> DownloadRefererHolder::lookupTitle(const QString& url,
                                                          const std::optional<RefererScope>& scope) const {
  // The result is empty both when no entry fits and when the entry that fits has no title; the
  // search does not go on to another entry.
  if (const auto entry = entryFor(url, scope)) return entry->title;
  return std::nullopt;
}

std::optional<QString> DownloadRefererHolder::lookupThumbnail(const QString& url,
                                                              const std::optional<RefererScope>& scope) const {
  if (const auto entry = entryFor(url, scope)) return entry->thumbnail;
  return std::nullopt;
}

void DownloadRefererHolder::remove(const QString& url) {
  if (url.isEmpty()) return;
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == url) {
      // One removal is enough because stamp() keeps links unique, and returning at once avoids
      // walking on over shifted indexes. Scopes built earlier are not affected.
      entries_.removeAt(i);
      return;
    }
  }
}

// Chooses between the extracted title and the page's title. The page's wins where the extracted
// one is missing or merely repeats a file name; without a page title the extracted one is
// returned, even if empty.
QString DownloadRefererHolder::resolveExtractedTitle(const QString& mediaUrl, const QString& extractedTitle,
                                                     const std::optional<RefererScope>& scope) const {
  const QString extracted = extractedTitle.trimmed();
  const QString page = lookupTitle(mediaUrl, scope).value_or(QString()).trimmed();
  if (page.isEmpty()) return extracted;
  if (extracted.isEmpty()) return page;
  if (StartFormatDecisions::isAdaptiveManifestUrl(mediaUrl)) return page;
  static const QStringList generic{QStringLiteral("index"),    QStringLiteral("master"), QStringLiteral("manifest"),
                                   QStringLiteral("playlist"), QStringLiteral("stream"), QStringLiteral("video")};
  // Only a title that is wholly one of these words is replaced: "Video" gives way, "Video tour"
  // stays.
  if (generic.contains(extracted.toLower())) return page;
  const std::optional<QString> stem = refererFileStem(mediaUrl);
  if (!stem || stem->isEmpty()) return extracted;
  // For a link ending in clip.mp4 the extracted title "Clip" equals the stem and gives way to the
  // page's title, while "Harbour at dawn" is kept.
  return extracted.toLower() == stem->toLower() ? page : extracted;
}

QStringList DownloadRefererHolder::applyTo(engines::YtDlpDownloadRequest& request, const std::optional<RefererScope>& scope) const {
  const std::optional<QString> referer = lookup(request.url, scope);
  // Without a referer the request is left untouched and the list is empty.
  if (!referer) return {};
  RetryRequestContext context;
  context.requestUrl = request.url;
  context.referer = *referer;
  // The referer above may come from a loose match; in that case this block is skipped and the
  // context carries no headers and no flag from the entry.
  if (const auto exact = exactEntryFor(request.url, scope)) {
    if (exact->headers) context.headers = refererHeaderList(*exact->headers);
    if (exact->requestHeadersByOrigin) {
      for (auto it = exact->requestHeadersByOrigin->cbegin(); it != exact->requestHeadersByOrigin->cend(); ++it) {
        context.requestHeadersByOrigin.insert(it.key(), refererHeaderList(it.value()));
      }
    }
    context.isHlsManifest = exact->isHlsManifest;
  }
  return applyRequestContext(context, request);
}

}  // namespace app::downloads
