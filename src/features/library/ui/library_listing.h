#pragma once

// The contents area's page of items and its item count, each one watched repository query. A
// change of any input closes the query it held and opens the one the new inputs choose; the
// collection list counts as an input even where the query does not use it.

#include "features/library/public/domain/library_repository.h"
#include "features/library/domain/library_view_state.h"

#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace app::library {

class LibraryListing final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryListing(LibraryRepository& repository, QObject* parent = nullptr);
  ~LibraryListing() override;

  void setInput(const LibraryListingInput& input);
  // A loading or failed list counts as empty.
  void setCollections(QList<LibraryCollection> collections);
  // Both at once: each query is opened once.
  void open(const LibraryListingInput& input, QList<LibraryCollection> collections);

  // The last page and count the queries gave; none before the first.
  const std::optional<core::Result<QList<LibraryMediaItem>>>& items() const { return items_; }
  const std::optional<core::Result<qint64>>& itemCount() const { return count_; }
  // How many queries each side has opened so far.
  int itemQueriesOpened() const { return itemOpens_; }
  int countQueriesOpened() const { return countOpens_; }

 Q_SIGNALS:
  void itemsChanged();
  void itemCountChanged();

 private:
  void reopen(bool force);
  void openItems(const LibraryListingQuery& query);
  std::optional<LibraryPageAnchor> anchorFor(const LibraryListingQuery& query) const;
  void openCount(const LibraryListingQuery& query);

  LibraryRepository& repository_;
  LibraryListingInput input_;
  QList<LibraryCollection> collections_;
  std::optional<LibraryListingQuery> itemsQuery_;
  std::optional<LibraryListingQuery> countQuery_;
  LibraryMediaFilter itemsFilter_ = LibraryMediaFilter::all;
  LibraryMediaFilter countFilter_ = LibraryMediaFilter::all;
  LibrarySort itemsSort_ = LibrarySort::modifiedNewest;
  int itemsPage_ = 0;
  std::unique_ptr<LibraryMediaWatch> itemsWatch_;
  std::unique_ptr<LibraryCountWatch> countWatch_;
  std::optional<core::Result<QList<LibraryMediaItem>>> items_;
  std::optional<core::Result<qint64>> count_;
  int itemOpens_ = 0;
  int countOpens_ = 0;
};

}  // namespace app::library
