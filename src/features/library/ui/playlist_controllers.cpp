/*
 * Two controllers that page through the user's playlists and through the entries of one playlist,
 * each publishing a whole new state with changed. Both ask for one row more than a page holds to
 * learn whether more follow, and continue after the last row seen instead of counting an offset.
 * The overview replaces its page and keeps a cursor per page to go back, while the detail list
 * grows by appending. After each query they check a generation number and a guarded pointer, so an
 * outdated answer, or one for a destroyed controller, is dropped.
 */
#include "features/library/ui/playlist_controllers.h"

#include "core/database/app_database.h"
#include "core/database/queries/user_playlist_queries.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app::library {

// The values go in by position, so their order must match the fields of the item; the same holds
// for the detail item below.
PlaylistOverviewItem PlaylistOverviewItem::fromRow(const database::UserPlaylistSummaryRow& row) {
  return {row.playlistId,        row.title,           row.revision,         row.itemCount, row.unavailableCount,
          row.totalDurationSeconds, row.updatedAt, row.primaryThumbnail, row.secondaryThumbnail};
}

PlaylistDetailItem PlaylistDetailItem::fromRow(const database::UserPlaylistEntryRow& row) {
  return {row.mediaItemId, row.downloadId, row.position,        row.filename,    row.title,
          row.thumbnail,   row.platform,   row.durationSeconds, row.availability};
}

// ---- the overview ----

PlaylistOverviewController::PlaylistOverviewController(database::AppDatabase& database, QObject* parent)
    : QObject(parent), database_(database) {}

// The state is replaced before the signal, so a slot that reads it sees the new one.
void PlaylistOverviewController::publish(PlaylistOverviewState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

QCoro::Task<void> PlaylistOverviewController::loadPage(int index, QString search) {
  const quint64 generation = ++generation_;
  QPointer<PlaylistOverviewController> self(this);
  // Starts from a copy, so the old items stay in place while the new page loads.
  PlaylistOverviewState loading = state_;
  loading.loading = true;
  loading.search = search;
  loading.error.reset();
  publish(std::move(loading));

  // Starts out as a failure: an index without a cursor skips the query and is published as an
  // error.
  core::Result<std::vector<database::UserPlaylistSummaryRow>> rows =
      core::Result<std::vector<database::UserPlaylistSummaryRow>>::failure(
          core::PlainException(QStringLiteral("No cursor for page %1").arg(index)));
  if (index >= 0 && index < cursors_.size()) {
    const Cursor cursor = cursors_.at(index);
    database::UserPlaylistQueries queries(database_);
    rows = co_await queries.getUserPlaylistSummaryPage(
        kPageSize + 1, std::nullopt, search.isEmpty() ? std::nullopt : std::optional<QString>(search), cursor.updatedAt,
        cursor.playlistId);
  }
  // A later load owns the state now.
  if (!self || generation != generation_) co_return;
  // Copied only after the wait. On a failure the items and the page number stay as they were, and
  // only the error is added.
  PlaylistOverviewState done = state_;
  done.loading = false;
  if (rows.isFailure()) {
    done.error = rows.exceptionOrNull();
    publish(std::move(done));
    co_return;
  }
  const std::vector<database::UserPlaylistSummaryRow>& found = rows.dataOrThrow();
  done.items.clear();
  for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(kPageSize); ++i)
    done.items.append(PlaylistOverviewItem::fromRow(found[i]));
  // The extra row is never shown: a full page plus one row means there is a next page, exactly a
  // full page means there is none.
  done.hasNext = found.size() > static_cast<std::size_t>(kPageSize);
  done.page = index;
  done.error.reset();
  publish(std::move(done));
}

QCoro::Task<void> PlaylistOverviewController::loadFirst(std::optional<QString> search) {
  // Page 0 starts from a default cursor; the cursors of the previous listing no longer apply.
  cursors_ = {Cursor{}};
  co_await loadPage(0, search.value_or(state_.search));
}

QCoro::Task<void> PlaylistOverviewController::next() {
  if (!state_.hasNext || state_.items.isEmpty() || state_.loading) co_return;
  // A reference into state_, so the cursor is copied from it before loadPage() publishes a new
  // state.
  const PlaylistOverviewItem& last = state_.items.last();
  const Cursor cursor{last.updatedAt, last.playlistId};
  const int target = state_.page + 1;
  // The cursor at index n is the last row of page n - 1. Going from page 0 to 1 for the first time
  // appends; after a step back the entry exists and is overwritten, as the rows may have changed.
  if (cursors_.size() == target) cursors_.append(cursor);
  else cursors_[target] = cursor;
  co_await loadPage(target, state_.search);
}

QCoro::Task<void> PlaylistOverviewController::previous() {
  if (state_.page <= 0 || state_.loading) co_return;
  co_await loadPage(state_.page - 1, state_.search);
}

QCoro::Task<void> PlaylistOverviewController::refresh() { co_await loadPage(state_.page, state_.search); }

// Text of nothing but spaces becomes empty, which lists without a filter.
QCoro::Task<void> PlaylistOverviewController::setSearch(QString text) { co_await loadFirst(text.trimmed()); }

// ---- one playlist ----

PlaylistDetailController::PlaylistDetailController(database::AppDatabase& database, QString playlistId,
                                                   QObject* parent)
    : QObject(parent), database_(database), playlistId_(std::move(playlistId)) {}

void PlaylistDetailController::publish(PlaylistDetailState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

QCoro::Task<void> PlaylistDetailController::load(bool append) {
  // Appending continues the load it extends; a reload started meanwhile supersedes it.
  const quint64 generation = append ? generation_ : ++generation_;
  QPointer<PlaylistDetailController> self(this);
  std::optional<qint64> afterPosition;
  std::optional<QString> afterMediaItemId;
  // An append resumes after the last item held; without one the query starts at the beginning.
  if (append && !state_.items.isEmpty()) {
    afterPosition = state_.items.last().position;
    afterMediaItemId = state_.items.last().mediaItemId;
  }
  const QString search = state_.search;
  database::UserPlaylistQueries queries(database_);
  const core::Result<std::vector<database::UserPlaylistEntryRow>> rows = co_await queries.getUserPlaylistDetailPage(
      playlistId_, kPageSize + 1, afterPosition, afterMediaItemId,
      search.isEmpty() ? std::nullopt : std::optional<QString>(search));
  if (!self || generation != generation_) co_return;
  PlaylistDetailState done = state_;
  done.loading = false;
  done.loadingMore = false;
  if (rows.isFailure()) {
    done.error = rows.exceptionOrNull();
    publish(std::move(done));
    co_return;
  }
  const std::vector<database::UserPlaylistEntryRow>& found = rows.dataOrThrow();
  // A reload replaces the items, an append adds to them.
  if (!append) done.items.clear();
  for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(kPageSize); ++i)
    done.items.append(PlaylistDetailItem::fromRow(found[i]));
  done.hasMore = found.size() > static_cast<std::size_t>(kPageSize);
  done.error.reset();
  publish(std::move(done));
}

QCoro::Task<void> PlaylistDetailController::reload(std::optional<QString> search) {
  // A fresh state empties the list at once, unlike the overview, which keeps its items while
  // loading.
  PlaylistDetailState starting;
  starting.search = search.value_or(state_.search);
  starting.loading = true;
  publish(std::move(starting));
  co_await load(false);
}

QCoro::Task<void> PlaylistDetailController::loadMore() {
  // Refusing a second call while one runs matters because appends share a generation: two at once
  // would both pass the check and add the same rows twice.
  if (!state_.hasMore || state_.loading || state_.loadingMore) co_return;
  PlaylistDetailState starting = state_;
  starting.loadingMore = true;
  starting.error.reset();
  publish(std::move(starting));
  co_await load(true);
}

QCoro::Task<void> PlaylistDetailController::setSearch(QString text) { co_await reload(text.trimmed()); }

}  // namespace app::library
