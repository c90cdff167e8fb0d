/*
 * Connects the library's view state to its database watches and keeps the latest results for the
 * screen. The collection list feeds both the listing queries and the subtree totals, so its
 * listener updates those before it signals. View state changes flow into the listing, and an
 * arriving item count can flow back by moving the page. databaseReplacing() and databaseReplaced()
 * must bracket a change of database handle.
 */
#include "features/library/ui/library_listing_providers.h"

#include "features/library/public/domain/library_repository.h"
#include "features/library/domain/library_view_state.h"
#include "features/library/ui/library_listing.h"
#include "features/library/ui/library_providers.h"

namespace app::library {

LibraryListingProviders::LibraryListingProviders(LibraryProviders& providers, QObject* parent)
    : QObject(parent), providers_(providers) {
  // Only the inputs that choose a query reopen one; the listing itself compares them.
  connect(&providers_, &LibraryProviders::viewStateChanged, this, [this] {
    // Nothing is lost while no listing exists, since openListing() reads the current view state
    // itself.
    if (listing_) listing_->setInput(providers_.viewState().listingInput());
  });
  connect(&providers_, &LibraryProviders::downloadCollectionDestinationChanged, this,
          &LibraryListingProviders::destinationLabelChanged);
  connect(&providers_, &LibraryProviders::libraryRootChangedSignal, this,
          &LibraryListingProviders::destinationLabelChanged);
}

LibraryListingProviders::~LibraryListingProviders() = default;

const LibraryCollectionsState& LibraryListingProviders::collections() {
  if (!collectionsWatch_) openCollections();
  return collections_;
}

const LibraryDirectCountsState& LibraryListingProviders::directCounts() {
  if (!directCountsWatch_) openDirectCounts();
  return directCounts_;
}

const QHash<QString, qint64>& LibraryListingProviders::collectionCounts() {
  collections();
  directCounts();
  // Both listeners only mark the totals stale, so several results arriving between two reads cost
  // one recomputation.
  if (totalsStale_) recomputeTotals();
  return totals_;
}

// Shares its listing with itemCount(): reading either one opens both queries.
const LibraryItemsState& LibraryListingProviders::items() {
  if (!listing_) openListing();
  return listing_->items();
}

const LibraryItemCountState& LibraryListingProviders::itemCount() {
  if (!listing_) openListing();
  return listing_->itemCount();
}

core::Result<QString> LibraryListingProviders::downloadCollectionDestinationLabel() {
  const std::optional<QString>& destination = providers_.downloadCollectionDestination();
  // The list is watched only for a destination that names a collection.
  static const LibraryCollectionsState unused;
  // The qualifier is needed because this member has the same name as the free function and would
  // hide it.
  return library::downloadCollectionDestinationLabel(destination, providers_.libraryRoot(),
                                                     destination ? collections() : unused);
}

int LibraryListingProviders::itemQueriesOpened() const {
  return itemOpensBefore_ + (listing_ ? listing_->itemQueriesOpened() : 0);
}

int LibraryListingProviders::countQueriesOpened() const {
  return countOpensBefore_ + (listing_ ? listing_->countQueriesOpened() : 0);
}

// Until databaseReplaced() runs, no getter that opens a watch should be read, since it would find
// the watch missing and open it again.
void LibraryListingProviders::databaseReplacing() {
  reopenCollections_ = bool(collectionsWatch_);
  reopenDirectCounts_ = bool(directCountsWatch_);
  reopenListing_ = bool(listing_);
  if (listing_) {
    // The listing's own counters go with it, so they are added up here: 3 queries before the
    // replacement and 2 after it report 5.
    itemOpensBefore_ += listing_->itemQueriesOpened();
    countOpensBefore_ += listing_->countQueriesOpened();
  }
  // The watches read through the services about to go.
  listing_.reset();
  collectionsWatch_.reset();
  directCountsWatch_.reset();
}

// Each flag is cleared as it is read, so a second call opens nothing. The collections come first;
// openListing() then finds their watch open and starts from the last known list until the new one
// arrives.
void LibraryListingProviders::databaseReplaced() {
  if (std::exchange(reopenCollections_, false)) openCollections();
  if (std::exchange(reopenDirectCounts_, false)) openDirectCounts();
  if (std::exchange(reopenListing_, false)) openListing();
}

void LibraryListingProviders::openCollections() {
  collectionsWatch_ = providers_.repository().watchCollections();
  collectionsWatch_->listen([this](const core::Result<QList<LibraryCollection>>& list) {
    collections_ = list;
    // Set before the signals, so a slot that reads collectionCounts() gets totals for the new
    // list.
    totalsStale_ = true;
    // A new list reopens both listing queries, even where the query does not read it.
    if (listing_) listing_->setCollections(listedCollections());
    Q_EMIT collectionsChanged();
    Q_EMIT collectionCountsChanged();
    Q_EMIT destinationLabelChanged();
  });
  collectionsWatch_->start();
}

void LibraryListingProviders::openDirectCounts() {
  directCountsWatch_ = providers_.repository().watchCollectionDirectCounts();
  directCountsWatch_->listen([this](const core::Result<QMap<QString, qint64>>& counts) {
    directCounts_ = counts;
    totalsStale_ = true;
    Q_EMIT directCountsChanged();
    Q_EMIT collectionCountsChanged();
  });
  directCountsWatch_->start();
}

void LibraryListingProviders::openListing() {
  collections();
  listing_ = std::make_unique<LibraryListing>(providers_.repository());
  connect(listing_.get(), &LibraryListing::itemsChanged, this, &LibraryListingProviders::itemsChanged);
  connect(listing_.get(), &LibraryListing::itemCountChanged, this, &LibraryListingProviders::onItemCount);
  // Opened last, once listing_ is set and both signals are connected, because onItemCount() reads
  // the count through listing_.
  listing_->open(providers_.viewState().listingInput(), listedCollections());
}

void LibraryListingProviders::recomputeTotals() {
  const QMap<QString, qint64> direct =
      directCounts_ && directCounts_->isSuccess() ? directCounts_->dataOrThrow() : QMap<QString, qint64>();
  totals_ = libraryCollectionTotals(listedCollections(), direct);
  totalsStale_ = false;
}

void LibraryListingProviders::onItemCount() {
  const LibraryItemCountState& count = listing_->itemCount();
  if (count && count->isSuccess()) {
    const int page = providers_.viewState().page;
    const int clamped = clampLibraryPageToItemCount(page, count->dataOrThrow());
    if (clamped != page) {
      // The page moves before either signal, so slots already see the clamped one. The count query
      // is not compared on the page, so this step alone does not reopen it and cannot loop. A
      // failed count leaves the page where it is.
      providers_.setPage(clamped);
      Q_EMIT pageClamped(clamped);
    }
  }
  Q_EMIT itemCountChanged();
}

QList<LibraryCollection> LibraryListingProviders::listedCollections() const {
  return collections_ && collections_->isSuccess() ? collections_->dataOrThrow() : QList<LibraryCollection>();
}

}  // namespace app::library
