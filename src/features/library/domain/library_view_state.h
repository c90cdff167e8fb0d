#pragma once

// What the library screens share about the tree and the listing: the selected node, the query a
// view state stands for, the subtree walk and the totals shown beside each collection.

#include "features/library/public/domain/library_collection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::library {

enum class LibrarySearchScope { currentFolder, allFolders };
enum class LibrarySystemNode { allFiles, recent, unsorted, playlists };
enum class LibraryScreenMode { folders, playlists };

// The selected node of the library tree. Selections have no value equality: compare them with
// _sameLibrarySelection.
class LibraryNodeSelection {
 public:
  virtual ~LibraryNodeSelection() = default;

 protected:
  LibraryNodeSelection() = default;
};

class LibrarySystemSelection final : public LibraryNodeSelection {
 public:
  explicit LibrarySystemSelection(LibrarySystemNode node) : node(node) {}
  const LibrarySystemNode node;
};

class LibraryCollectionSelection final : public LibraryNodeSelection {
 public:
  explicit LibraryCollectionSelection(QString collectionId) : collectionId(std::move(collectionId)) {}
  const QString collectionId;
};

using LibraryNodeSelectionPtr = std::shared_ptr<const LibraryNodeSelection>;

// The one shared All files selection.
const LibraryNodeSelectionPtr& libraryAllFilesSelection();

bool _sameLibrarySelection(const LibraryNodeSelection& a, const LibraryNodeSelection& b);

inline constexpr int kLibraryPageSize = 200;

// The collection itself first, then everything below it through parent links; an id reached
// twice is taken once, so a parent cycle ends the walk.
QStringList _collectionSubtreeIds(const QList<LibraryCollection>& collections, const QString& collectionId);

// Each listed collection's direct count plus the totals of all its descendants. Inside a cycle a
// collection met again counts its direct count only.
QHash<QString, qint64> libraryCollectionTotals(const QList<LibraryCollection>& collections,
                                               const QMap<QString, qint64>& directCounts);

int clampLibraryPageToItemCount(int page, qint64 itemCount);

// The view state a listing is computed from.
struct LibraryListingInput {
  LibraryNodeSelectionPtr selection = libraryAllFilesSelection();
  QString search;
  LibrarySearchScope scope = LibrarySearchScope::currentFolder;
  LibraryMediaFilter filter = LibraryMediaFilter::all;
  LibrarySort sort = LibrarySort::modifiedNewest;
  int page = 0;
};

// Which repository listing and which count a view state stands for.
struct LibraryListingQuery {
  enum class List { allFiles, recent, unsorted, collectionItems, collectionTree };
  List list = List::unsorted;
  QString collectionId;
  QStringList collectionIds;
  QString search;
  // The count's node arguments.
  std::optional<QString> countCollectionId;
  std::optional<QStringList> countCollectionIds;
  bool countRecent = false;
  bool countUnsorted = false;

  bool operator==(const LibraryListingQuery&) const = default;
};

LibraryListingQuery chooseLibraryListingQuery(const LibraryListingInput& input,
                                              const QList<LibraryCollection>& collections);

}  // namespace app::library
