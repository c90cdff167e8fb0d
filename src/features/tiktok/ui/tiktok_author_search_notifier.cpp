/*
 * Searches authors page by page and publishes the list, the cursor and any error as one state
 * value. A search replaces the list and loadMore() appends to it. After each wait the code checks
 * that the object still exists, is not disposed and has seen no newer search or clear().
 */
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"

#include "core/errors/result.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace app::tiktok {

TikTokAuthorSearchNotifier::TikTokAuthorSearchNotifier(std::shared_ptr<const TikTokAuthorSearchDataSource> source,
                                                       QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

QCoro::Task<void> TikTokAuthorSearchNotifier::search(QString query) {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) {
    setState({});
    co_return;
  }
  const quint64 generation = ++generation_;
  TikTokAuthorSearchState loading;
  loading.query = trimmed;
  loading.isLoading = true;
  setState(loading);
  const QPointer<TikTokAuthorSearchNotifier> self(this);
  // The local copy keeps the source alive over the wait, even if the notifier is destroyed.
  const std::shared_ptr<const TikTokAuthorSearchDataSource> source = source_;
  const core::Result<TikTokAuthorSearchPage> page = co_await source->search(trimmed, 0);
  if (!self || self->disposed_ || self->generation_ != generation) co_return;
  const std::optional<TikTokAuthorSearchResult> exact =
      TikTokAuthorSearchDataSource::exactAuthorFromInput(trimmed, source->options().hosts);
  TikTokAuthorSearchState next;
  next.query = trimmed;
  if (page.isSuccess()) {
    const TikTokAuthorSearchPage& found = page.dataOrThrow();
    // An author read from the input itself stands in when the search finds nobody or fails, and a
    // failure is then not reported.
    if (found.authors.isEmpty() && exact) next.authors = {*exact};
    else next.authors = found.authors;
    next.cursor = found.nextCursor;
    // An empty first page ends the paging even if the source claims more.
    next.hasMore = found.hasMore && !found.authors.isEmpty();
  } else if (exact) {
    next.authors = {*exact};
  } else {
    next.error = page.exceptionOrNull()->toString();
  }
  self->setState(std::move(next));
}

QCoro::Task<void> TikTokAuthorSearchNotifier::loadMore() {
  // An error blocks further pages until retryLoadMore() clears it, so repeated calls cannot hammer
  // a failing source. isLoadingMore keeps two pages from loading at once.
  if (state_.query.isEmpty() || !state_.hasMore || state_.isLoadingMore || state_.error) co_return;
  const quint64 generation = generation_;
  const QString query = state_.query;
  const qint64 cursor = state_.cursor;
  TikTokAuthorSearchStateChanges loading;
  loading.isLoadingMore = true;
  loading.clearError = true;
  setState(state_.copyWith(loading));
  const QPointer<TikTokAuthorSearchNotifier> self(this);
  const std::shared_ptr<const TikTokAuthorSearchDataSource> source = source_;
  const core::Result<TikTokAuthorSearchPage> page = co_await source->search(query, cursor);
  if (!self || self->disposed_ || self->generation_ != generation || self->state_.query != query) co_return;
  TikTokAuthorSearchStateChanges outcome;
  outcome.isLoadingMore = false;
  if (page.isSuccess()) {
    const TikTokAuthorSearchPage& found = page.dataOrThrow();
    QList<TikTokAuthorSearchResult> authors = self->state_.authors;
    QSet<QString> seen;
    // Pages can overlap, so authors are compared by lower-cased id. With Ada in the list, a page
    // of ada and Bo adds only Bo, and the entry already listed keeps its place.
    for (const TikTokAuthorSearchResult& author : authors) seen.insert(author.uniqueId.toLower());
    for (const TikTokAuthorSearchResult& author : found.authors) {
      const QString key = author.uniqueId.toLower();
      if (seen.contains(key)) continue;
      seen.insert(key);
      authors.append(author);
    }
    outcome.authors = std::move(authors);
    outcome.cursor = found.nextCursor;
    outcome.hasMore = found.hasMore;
  } else {
    outcome.error = page.exceptionOrNull()->toString();
  }
  self->setState(self->state_.copyWith(outcome));
}

QCoro::Task<void> TikTokAuthorSearchNotifier::retryLoadMore() {
  // Only a failed further page is retried; without authors there is no list to continue. The error
  // must go first, because loadMore() returns at once while one is set.
  if (!state_.error || state_.authors.isEmpty()) co_return;
  TikTokAuthorSearchStateChanges cleared;
  cleared.clearError = true;
  setState(state_.copyWith(cleared));
  co_await loadMore();
}

void TikTokAuthorSearchNotifier::clear() {
  // Makes the answer of a running search or page stale, so it cannot refill the cleared list.
  ++generation_;
  if (!disposed_) setState({});
}

void TikTokAuthorSearchNotifier::dispose() { disposed_ = true; }

void TikTokAuthorSearchNotifier::setState(TikTokAuthorSearchState state) {
  if (disposed_ || state == state_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

}  // namespace app::tiktok
