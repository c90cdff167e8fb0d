#pragma once

// The container's watched library values: the collection list, each collection's direct count,
// the subtree totals shown beside each collection, and the contents area's page of items and item
// count, fed from the view state. Each watch is opened on first read and kept; it is opened
// again only over a new database handle, or, for the page and the count, when an input changes.

#include "core/errors/result.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::library {

class LibraryListing;
class LibraryProviders;
template <typename T>
class LibraryWatch;

// None while loading.
using LibraryCollectionsState = std::optional<core::Result<QList<LibraryCollection>>>;
using LibraryDirectCountsState = std::optional<core::Result<QMap<QString, qint64>>>;
using LibraryItemsState = std::optional<core::Result<QList<LibraryMediaItem>>>;
using LibraryItemCountState = std::optional<core::Result<qint64>>;

class LibraryListingProviders final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryListingProviders(LibraryProviders& providers, QObject* parent = nullptr);
  ~LibraryListingProviders() override;

  const LibraryCollectionsState& collections();
  // Media assigned directly to each collection.
  const LibraryDirectCountsState& directCounts();
  // Every listed collection's direct count plus those of all its descendants; a list or counts
  // still loading or failed count as empty.
  const QHash<QString, qint64>& collectionCounts();
  // One page of the selected node's items and the number of matching items. When a count
  // arrives that leaves the page past the last one, the page is clamped and pageClamped follows.
  const LibraryItemsState& items();
  const LibraryItemCountState& itemCount();

  // The text shown for the download destination over the watched collection list; see
  // downloadCollectionDestinationLabel. It may change on destinationLabelChanged.
  core::Result<QString> downloadCollectionDestinationLabel();

  // How many item and count queries have been opened so far.
  int itemQueriesOpened() const;
  int countQueriesOpened() const;

  // The database handle is about to be replaced: every watch over it is closed. After the
  // replacement the watches that were open are opened again over the new handle.
  void databaseReplacing();
  void databaseReplaced();

 Q_SIGNALS:
  void collectionsChanged();
  void directCountsChanged();
  void collectionCountsChanged();
  void itemsChanged();
  void itemCountChanged();
  // The collection list, the destination or the Library Root changed.
  void destinationLabelChanged();
  // The view state's page was moved back to `page`; the screen drops its item selection.
  void pageClamped(int page);

 private:
  void openCollections();
  void openDirectCounts();
  void openListing();
  void recomputeTotals();
  void onItemCount();
  QList<LibraryCollection> listedCollections() const;

  LibraryProviders& providers_;
  std::unique_ptr<LibraryWatch<QList<LibraryCollection>>> collectionsWatch_;
  std::unique_ptr<LibraryWatch<QMap<QString, qint64>>> directCountsWatch_;
  std::unique_ptr<LibraryListing> listing_;
  LibraryCollectionsState collections_;
  LibraryDirectCountsState directCounts_;
  QHash<QString, qint64> totals_;
  bool totalsStale_ = true;
  int itemOpensBefore_ = 0;
  int countOpensBefore_ = 0;
  // Which watches were open when the database handle went away.
  bool reopenCollections_ = false;
  bool reopenDirectCounts_ = false;
  bool reopenListing_ = false;
};

}  // namespace app::library
