/*
 * Runs YouTube searches page by page and keeps the raw list, the filtered list and the paging
 * state together in state_. search and loadMore get their answers from fetch, then check with
 * isStale that no newer search, clear or dispose has overtaken them before they publish. A query
 * that names a channel gets a channel row in front, which refreshLead later replaces with fuller
 * metadata. Filters are applied to allResults to produce results, so changing them needs no new
 * fetch.
 */
#include "features/explore/ui/youtube_search_notifier.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::explore {
namespace {

// The pattern takes the @ outside its group, so an address ending in /@name/videos gives name.
// Without a match the result is empty, which firstNonBlank passes over.
QString channelToken(const QString& address) {
  static const QRegularExpression token(QStringLiteral("(?:/@|/channel/|/user/|/c/)([^/?#]+)"));
  return token.match(address).captured(1);
}

QString titleForm(const QString& token) { return token.startsWith(u'@') ? token.mid(1) : token; }

QString firstNonBlank(std::initializer_list<std::optional<QString>> texts) {
  for (const std::optional<QString>& text : texts) {
    if (text && !text->trimmed().isEmpty()) return text->trimmed();
  }
  return {};
}

// Trims, lowers the case and drops one trailing slash, so Name/ and name compare equal. Blank text
// becomes no key at all.
std::optional<QString> normalisedKey(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString key = text->trimmed().toLower();
  if (key.endsWith(u'/')) key.chop(1);
  if (key.isEmpty()) return std::nullopt;
  return key;
}

bool sameChannel(const YouTubeSearchResult& a, const YouTubeSearchResult& b) {
  const auto idA = normalisedKey(a.channelId ? a.channelId : std::optional(a.id));
  const auto idB = normalisedKey(b.channelId ? b.channelId : std::optional(b.id));
  // The check for a present key matters: two channels that both lack an id would otherwise count
  // as the same one. Addresses are compared only when the ids do not settle it.
  if (idA && idA == idB) return true;
  const auto urlA = normalisedKey(a.url);
  return urlA && urlA == normalisedKey(b.url);
}

const YouTubeSearchResult* firstVideo(const QList<YouTubeSearchResult>& list) {
  for (const YouTubeSearchResult& r : list) {
    if (!r.isChannel()) return &r;
  }
  return nullptr;
}

std::optional<QString> fieldOf(const YouTubeSearchResult* r, std::optional<QString> YouTubeSearchResult::*field) {
  return r ? r->*field : std::nullopt;
}

QString failureText(const core::ExceptionPtr& error) {
  return error ? error->toString() : QStringLiteral("Unknown error");
}

}  // namespace

// Turns a query into a channel address, or nothing when it is an ordinary search. A handle such as
// @name becomes the site root followed by /@name, and a lone @ is refused.
std::optional<QString> youtubeChannelAddressOfQuery(const QString& query, const YouTubeSite& site) {
  QString text = query.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (text.startsWith(u'@')) {
    if (text.size() < 2) return std::nullopt;
    return site.siteRoot + u'/' + text;
  }
  const QString siteHost = QUrl(site.siteRoot).host();
  if (text.startsWith(site.domain + u'/') || (!siteHost.isEmpty() && text.startsWith(siteHost + u'/'))) {
    // Without a scheme QUrl would read the whole text as a path and find no host.
    text.prepend(QLatin1String("https://"));
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (!url.host().toLower().endsWith(site.domain.toLower())) return std::nullopt;
  // Only the first path segment decides: /channel/abc/videos passes, /watch does not. The returned
  // address keeps the rest of its path.
  const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  const QString& first = segments.first();
  if (!first.startsWith(u'@') && first != QLatin1String("channel") && first != QLatin1String("user") &&
      first != QLatin1String("c")) {
    return std::nullopt;
  }
  return url.toString();
}

// Prefers a channel the search itself found. Otherwise it builds a provisional row: for @name both
// id and title become name, and the first video's channel fields are used only when the address
// yields no token.
std::optional<YouTubeSearchResult> youtubeChannelLead(const QString& query, const QList<YouTubeSearchResult>& list,
                                                      const YouTubeSite& site) {
  const std::optional<QString> address = youtubeChannelAddressOfQuery(query, site);
  if (!address) return std::nullopt;
  for (const YouTubeSearchResult& r : list) {
    if (r.isChannel()) return r;
  }
  const YouTubeSearchResult* video = firstVideo(list);
  const QString token = channelToken(*address);
  YouTubeSearchResult lead;
  lead.id = firstNonBlank({token, fieldOf(video, &YouTubeSearchResult::channelId), *address});
  lead.channelId = lead.id;
  lead.title = firstNonBlank({titleForm(token), fieldOf(video, &YouTubeSearchResult::channel), lead.id});
  lead.channel = lead.title;
  lead.url = *address;
  return lead;
}

QList<YouTubeSearchResult> youtubeWithLeadFirst(const YouTubeSearchResult& lead,
                                                const QList<YouTubeSearchResult>& list) {
  QList<YouTubeSearchResult> out{lead};
  for (const YouTubeSearchResult& r : list) {
    // A lead taken from the list is thereby moved to the front rather than shown twice; its videos
    // stay where they are.
    if (r.isChannel() && sameChannel(r, lead)) continue;
    out.append(r);
  }
  return out;
}

YouTubeSearchNotifier::YouTubeSearchNotifier(Dependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = [] { return QDateTime::currentDateTime(); };
}

// Both tests are needed: the generation catches a repeated search for the same text, and the query
// catches clear(), which empties the state without raising the generation.
bool YouTubeSearchNotifier::isStale(quint64 generation, const QString& query) const {
  return disposed_ || generation != generation_ || state_.query != query;
}

void YouTubeSearchNotifier::publish(YouTubeSearchState state) {
  if (disposed_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

QList<YouTubeSearchResult> YouTubeSearchNotifier::filtered(const QList<YouTubeSearchResult>& all,
                                                           const YouTubeSearchFilters& f) const {
  return applySearchFilters(all, f, deps_.clock());
}

// Shared by first and later pages. The repository is created on first use and then kept; a failed
// creation is not stored, so the next fetch asks the provider again. Arguments are taken by value
// because the coroutine may outlive its caller.
QCoro::Task<YouTubeSearchNotifier::SearchList> YouTubeSearchNotifier::fetch(QString query, int count,
                                                                            bool channelsOnly,
                                                                            std::optional<QString> proxyUrl) {
  QPointer<YouTubeSearchNotifier> self(this);
  if (!repository_) {
    if (!deps_.repository) co_return SearchList::failure(std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp binary not found")));
    // A coroutine lambda keeps its captures in the lambda object: this copy outlives the notifier.
    const auto provider = deps_.repository;
    core::Result<std::shared_ptr<const YouTubeSearchRepository>> made = co_await provider();
    // Has to come before repository_ is touched, as the notifier may have been destroyed during
    // the wait.
    if (!self) co_return SearchList::failure(std::make_shared<const core::PlainException>(QStringLiteral("gone")));
    if (made.isFailure()) co_return SearchList::failure(made.exceptionOrNull());
    // Checked again because another fetch may have set the repository while this one waited; the
    // first one stored is kept.
    if (!repository_) repository_ = made.dataOrThrow();
  }
  // The repository is kept alive by this copy while the notifier may go away.
  const std::shared_ptr<const YouTubeSearchRepository> repository = repository_;
  if (channelsOnly) co_return co_await repository->searchChannels(count, std::move(proxyUrl), std::move(query));
  co_return co_await repository->search(std::move(query), count, std::move(proxyUrl));
}

QCoro::Task<void> YouTubeSearchNotifier::search(QString query, bool channelsOnly) {
  QPointer<YouTubeSearchNotifier> self(this);
  const QString q = query.trimmed();
  if (disposed_) co_return;
  if (q.isEmpty()) {
    // A blank query resets everything, filters included, and fetches nothing.
    lastProxyUrl_.reset();
    publish(YouTubeSearchState{});
    co_return;
  }
  const quint64 g = ++generation_;
  lastProxyUrl_ = deps_.proxyResolver ? deps_.proxyResolver() : std::nullopt;
  // A local copy, since a newer search may overwrite lastProxyUrl_ during the wait. The member
  // itself is kept so that later pages use the same proxy as the first.
  const std::optional<QString> proxy = lastProxyUrl_;
  YouTubeSearchState fresh;
  fresh.query = q;
  fresh.isLoading = true;
  // A channel search starts with default filters; an ordinary one carries over those already set.
  fresh.filters = channelsOnly ? YouTubeSearchFilters{} : state_.filters;
  fresh.channelsOnly = channelsOnly;
  publish(std::move(fresh));

  SearchList answer = co_await fetch(q, kYouTubeSearchPageSize, channelsOnly, proxy);
  if (!self || isStale(g, q)) co_return;
  if (answer.isSuccess()) {
    const QList<YouTubeSearchResult> list = answer.dataOrThrow();
    const std::optional<YouTubeSearchResult> lead = youtubeChannelLead(q, list, deps_.site);
    // Taken from state_ after the wait, so filters changed while loading are respected.
    YouTubeSearchState next = state_;
    next.allResults = lead ? youtubeWithLeadFirst(*lead, list) : list;
    next.results = filtered(next.allResults, next.filters);
    next.isLoading = false;
    // A full page suggests there is more. The fetched list is measured rather than allResults,
    // because the lead can add a row or replace several.
    next.hasMore = list.size() >= kYouTubeSearchPageSize;
    next.currentPage = 1;
    next.rawFetchedCount = int(list.size());
    next.error.reset();
    publish(std::move(next));
    // Started after the publish, because refreshLead replaces the first row and gives up if it is
    // not a channel.
    if (lead) core::runDetached(refreshLead(q, g, list, proxy), QStringLiteral("[YouTube Search]"));
    co_return;
  }
  // Even when the search fails, a query that names a channel still yields its row; the failure is
  // then not shown and paging is off.
  if (const std::optional<YouTubeSearchResult> lead = youtubeChannelLead(q, {}, deps_.site)) {
    YouTubeSearchState next = state_;
    next.allResults = {*lead};
    next.results = filtered(next.allResults, next.filters);
    next.isLoading = false;
    next.hasMore = false;
    next.currentPage = 1;
    next.error.reset();
    publish(std::move(next));
    core::runDetached(refreshLead(q, g, {}, proxy), QStringLiteral("[YouTube Search]"));
    co_return;
  }
  YouTubeSearchState next = state_;
  next.isLoading = false;
  next.hasMore = false;
  next.error = failureText(answer.exceptionOrNull());
  publish(std::move(next));
}

// Each page fetches the list again from the start with a larger count and keeps only the part
// beyond what was already fetched. For page 2 the count is twice the page size, and the first
// rawFetchedCount entries are cut off.
QCoro::Task<void> YouTubeSearchNotifier::loadMore() {
  QPointer<YouTubeSearchNotifier> self(this);
  // The loading flags keep two page requests from overlapping, which would append the same rows
  // twice.
  if (disposed_ || state_.isLoading || state_.isLoadingMore || !state_.hasMore || state_.query.isEmpty()) co_return;
  const quint64 g = generation_;
  const QString q = state_.query;
  const int n = state_.rawFetchedCount;
  const int p = state_.currentPage + 1;
  YouTubeSearchState loading = state_;
  loading.isLoadingMore = true;
  loading.error.reset();
  publish(std::move(loading));

  SearchList answer = co_await fetch(q, p * kYouTubeSearchPageSize, state_.channelsOnly, lastProxyUrl_);
  if (!self || isStale(g, q)) co_return;
  YouTubeSearchState next = state_;
  next.isLoadingMore = false;
  if (answer.isFailure()) {
    // hasMore stays true, so the same page can be requested again; the rows already loaded remain.
    next.error = failureText(answer.exceptionOrNull());
    publish(std::move(next));
    co_return;
  }
  const QList<YouTubeSearchResult> list = answer.dataOrThrow();
  // The cut uses the raw count, as allResults may differ from it by the lead. An answer no longer
  // than before gives nothing new and ends the paging.
  const QList<YouTubeSearchResult> fresh = n < list.size() ? list.mid(n) : QList<YouTubeSearchResult>{};
  if (fresh.isEmpty()) {
    next.hasMore = false;
    publish(std::move(next));
    co_return;
  }
  next.allResults += fresh;
  next.results = filtered(next.allResults, next.filters);
  next.hasMore = fresh.size() >= kYouTubeSearchPageSize;
  next.currentPage = p;
  next.rawFetchedCount = int(list.size());
  next.error.reset();
  publish(std::move(next));
}

// Replaces the provisional channel row with one built from the channel's metadata. Fields fall
// back in order: metadata first, then the address token, then the first video's channel. If the
// reader is absent or fails, the existing row stays.
QCoro::Task<void> YouTubeSearchNotifier::refreshLead(QString query, quint64 generation,
                                                      QList<YouTubeSearchResult> list,
                                                      std::optional<QString> proxyUrl) {
  QPointer<YouTubeSearchNotifier> self(this);
  const std::optional<QString> address = youtubeChannelAddressOfQuery(query, deps_.site);
  if (!address || !deps_.channelMetadata) co_return;
  const auto reader = deps_.channelMetadata;  // outlives the notifier, as above
  core::Result<following::ChannelInfo> info = co_await reader(*address, std::move(proxyUrl));
  if (!self || info.isFailure()) co_return;
  const following::ChannelInfo& m = info.dataOrThrow();
  const QString url = m.webpageUrl.trimmed().isEmpty() ? *address : m.webpageUrl;
  const QString token = channelToken(url);
  const YouTubeSearchResult* video = firstVideo(list);
  YouTubeSearchResult lead;
  lead.id = firstNonBlank({m.id, m.uploaderId, token, fieldOf(video, &YouTubeSearchResult::channelId), url});
  lead.channelId = lead.id;
  lead.title = firstNonBlank({m.title, m.uploader, titleForm(token), fieldOf(video, &YouTubeSearchResult::channel), lead.id});
  lead.channel = lead.title;
  lead.thumbnail = m.thumbnail;
  lead.description = m.description;
  lead.url = url;
  // Checked just before writing: the first row may now belong to another search, or there may be
  // no channel row to replace.
  if (isStale(generation, query) || state_.allResults.isEmpty() || !state_.allResults.first().isChannel()) co_return;
  YouTubeSearchState next = state_;
  next.allResults[0] = std::move(lead);
  next.results = filtered(next.allResults, next.filters);
  next.error.reset();
  publish(std::move(next));
}

// Refilters what is already loaded. While a search or page is running, its outcome picks up the
// new filters from state_.
void YouTubeSearchNotifier::updateFilters(YouTubeSearchFilters filters) {
  YouTubeSearchState next = state_;
  next.filters = filters;
  next.results = filtered(next.allResults, filters);
  publish(std::move(next));
}

void YouTubeSearchNotifier::clearError() {
  YouTubeSearchState next = state_;
  next.error.reset();
  publish(std::move(next));
}

void YouTubeSearchNotifier::clear() {
  lastProxyUrl_.reset();
  publish(YouTubeSearchState{});
}

// Running coroutines are not stopped, but isStale and publish both test the flag, so nothing they
// bring back reaches the state and changed() is not emitted again.
void YouTubeSearchNotifier::dispose() { disposed_ = true; }

}  // namespace app::explore
