/*
 * Keeps one page of items and the number of matching items current through two watched repository
 * queries. Each public setter stores its input and ends in reopen(), which chooses the query and
 * compares it with the values each watch was opened for, so an unforced call replaces only the
 * outdated side. openItems() and openCount() record those values, swap the watch and start it, and
 * their listeners store a result before signalling it.
 */
#include "features/library/ui/library_listing.h"

namespace app::library {

LibraryListing::LibraryListing(LibraryRepository& repository, QObject* parent)
    : QObject(parent), repository_(repository) {}

LibraryListing::~LibraryListing() = default;

void LibraryListing::setInput(const LibraryListingInput& input) {
  input_ = input;
  reopen(false);
}

void LibraryListing::setCollections(QList<LibraryCollection> collections) {
  collections_ = std::move(collections);
  reopen(true);
}

void LibraryListing::open(const LibraryListingInput& input, QList<LibraryCollection> collections) {
  input_ = input;
  collections_ = std::move(collections);
  reopen(true);
}

void LibraryListing::reopen(bool force) {
  const LibraryListingQuery query = chooseLibraryListingQuery(input_, collections_);
  if (force || !itemsQuery_ || *itemsQuery_ != query || itemsFilter_ != input_.filter || itemsSort_ != input_.sort ||
      itemsPage_ != input_.page) {
    openItems(query);
  }
  // Sort and page are left out because neither changes how many items match: going from page 2 to
  // page 3 reopens the items and leaves the count running.
  if (force || !countQuery_ || *countQuery_ != query || countFilter_ != input_.filter) openCount(query);
}

std::optional<LibraryPageAnchor> LibraryListing::anchorFor(const LibraryListingQuery& query) const {
  // Only a settled page of the same listing tells where its neighbour starts.
  if (!itemsWatch_ || itemsWatch_->isRunning() || !itemsQuery_ || *itemsQuery_ != query ||
      itemsFilter_ != input_.filter || itemsSort_ != input_.sort || !items_ || items_->isFailure()) {
    // While a watch runs, items_ may still hold the page shown before it, although itemsPage_
    // already names the new one.
    return std::nullopt;
  }
  const QList<LibraryMediaItem>& shown = items_->dataOrThrow();
  if (shown.isEmpty()) return std::nullopt;
  // With a full page 2 shown, page 3 anchors on its last item and page 1 on its first; a jump to
  // page 5 gets no anchor and relies on the offset.
  if (input_.page == itemsPage_ + 1 && shown.size() == kLibraryPageSize) return LibraryPageAnchor{shown.back().id, true};
  if (input_.page == itemsPage_ - 1) return LibraryPageAnchor{shown.front().id, false};
  return std::nullopt;
}

void LibraryListing::openItems(const LibraryListingQuery& query) {
  // A step to the next or previous page seeks from the page shown rather than skipping every
  // row before it, which grows with the page number.
  const std::optional<LibraryPageAnchor> anchor = anchorFor(query);
  // The old query stops before the new one starts, so no stale page arrives after a new one.
  itemsWatch_.reset();
  // anchorFor() compares the new input with these fields, so it runs before they are overwritten;
  // afterwards itemsPage_ would equal input_.page and no step would be recognised.
  itemsQuery_ = query;
  itemsFilter_ = input_.filter;
  itemsSort_ = input_.sort;
  itemsPage_ = input_.page;
  const int size = kLibraryPageSize;
  // Widened before multiplying, so a high page number cannot overflow int.
  const qint64 offset = qint64(input_.page) * kLibraryPageSize;
  using List = LibraryListingQuery::List;
  switch (query.list) {
    case List::allFiles:
      itemsWatch_ = repository_.watchAllFiles(size, input_.filter, offset, query.search, input_.sort);
      break;
    case List::recent:
      itemsWatch_ = repository_.watchRecent(size, input_.filter, offset, query.search, input_.sort);
      break;
    case List::unsorted:
      itemsWatch_ = repository_.watchUnsorted(size, input_.filter, offset, query.search, input_.sort);
      break;
    case List::collectionItems:
      itemsWatch_ =
          repository_.watchCollectionItems(query.collectionId, size, input_.filter, offset, query.search, input_.sort);
      break;
    case List::collectionTree:
      itemsWatch_ = repository_.watchCollectionTreeItems(query.collectionIds, size, input_.filter, offset, query.search,
                                                         input_.sort);
      break;
  }
  ++itemOpens_;
  if (anchor) itemsWatch_->seekFirstRunFrom(*anchor);
  itemsWatch_->listen([this](const core::Result<QList<LibraryMediaItem>>& page) {
    // Until this first runs for a new watch, items() keeps returning the previous result.
    items_ = page;
    Q_EMIT itemsChanged();
  });
  itemsWatch_->start();
}

void LibraryListing::openCount(const LibraryListingQuery& query) {
  countWatch_.reset();
  countQuery_ = query;
  countFilter_ = input_.filter;
  countWatch_ = repository_.watchMediaCount(input_.filter, query.search, query.countCollectionId,
                                            query.countCollectionIds, query.countRecent, query.countUnsorted);
  ++countOpens_;
  countWatch_->listen([this](const core::Result<qint64>& count) {
    count_ = count;
    Q_EMIT itemCountChanged();
  });
  countWatch_->start();
}

}  // namespace app::library
