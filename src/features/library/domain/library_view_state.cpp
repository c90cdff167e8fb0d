/*
 * Turns the flat list of collections into what the tree and the listing need: subtrees, totals,
 * and the query that fits the current selection and search. The subtree walk and the totals share
 * a parent-to-children index that is rebuilt on each call, so no state can go stale between calls.
 * The query choice uses the subtree walk when a search runs inside a collection.
 */
#include "features/library/domain/library_view_state.h"

#include <QtCore/QSet>

namespace app::library {

namespace {

QHash<QString, QStringList> childrenByParent(const QList<LibraryCollection>& collections) {
  QHash<QString, QStringList> children;
  for (const LibraryCollection& collection : collections) {
    // Top-level collections get no entry, and children keep the order of the list.
    if (collection.parentId) children[*collection.parentId].append(collection.id);
  }
  return children;
}

}  // namespace

const LibraryNodeSelectionPtr& libraryAllFilesSelection() {
  static const LibraryNodeSelectionPtr allFiles = std::make_shared<LibrarySystemSelection>(LibrarySystemNode::allFiles);
  return allFiles;
}

// Selections of different kinds are never equal, even when both lead to the same listing.
bool _sameLibrarySelection(const LibraryNodeSelection& a, const LibraryNodeSelection& b) {
  if (const auto* systemA = dynamic_cast<const LibrarySystemSelection*>(&a)) {
    const auto* systemB = dynamic_cast<const LibrarySystemSelection*>(&b);
    return systemB != nullptr && systemA->node == systemB->node;
  }
  const auto* collectionA = dynamic_cast<const LibraryCollectionSelection*>(&a);
  const auto* collectionB = dynamic_cast<const LibraryCollectionSelection*>(&b);
  return collectionA != nullptr && collectionB != nullptr && collectionA->collectionId == collectionB->collectionId;
}

QStringList _collectionSubtreeIds(const QList<LibraryCollection>& collections, const QString& collectionId) {
  const QHash<QString, QStringList> children = childrenByParent(collections);
  QStringList result;
  QSet<QString> visited;
  QStringList stack{collectionId};
  while (!stack.isEmpty()) {
    const QString id = stack.takeLast();
    if (visited.contains(id)) continue;
    visited.insert(id);
    result.append(id);
    // The last child is taken from the stack first: A with children B and C gives A, C, B. An id
    // without children, or one not in the list, adds nothing here.
    stack.append(children.value(id));
  }
  return result;
}

QHash<QString, qint64> libraryCollectionTotals(const QList<LibraryCollection>& collections,
                                               const QMap<QString, qint64>& directCounts) {
  const QHash<QString, QStringList> children = childrenByParent(collections);
  QHash<QString, qint64> totals;
  totals.reserve(collections.size());
  // Holds the ids on the current stack, whose totals are not final yet; meeting one of them again
  // means a parent cycle.
  QSet<QString> underWay;
  // Depth-first with an explicit stack so a deep chain cannot exhaust the call stack.
  struct Frame {
    QString id;
    qsizetype nextChild = 0;
    qint64 sum = 0;
  };
  for (const LibraryCollection& collection : collections) {
    // Already totalled as a descendant of an earlier collection, so each one is walked just once.
    if (totals.contains(collection.id)) continue;
    underWay.clear();
    QList<Frame> stack{{collection.id, 0, directCounts.value(collection.id)}};
    underWay.insert(collection.id);
    while (!stack.isEmpty()) {
      // Refers into the stack, so it must not be used after the append below, which may move the
      // frames.
      Frame& top = stack.last();
      const QStringList& kids = children[top.id];
      if (top.nextChild < kids.size()) {
        const QString child = kids[top.nextChild++];
        if (const auto stored = totals.constFind(child); stored != totals.cend()) {
          // A finished child adds its whole total, descendants included, without being walked
          // again.
          top.sum += *stored;
        } else if (underWay.contains(child)) {
          // Descending again would never end. If A (1 item) and B (2 items) are each other's
          // parent, the walk from A gives B 2 + 1 = 3 and A 1 + 3 = 4.
          top.sum += directCounts.value(child);
        } else {
          underWay.insert(child);
          stack.append({child, 0, directCounts.value(child)});
        }
        continue;
      }
      const Frame done = stack.takeLast();
      underWay.remove(done.id);
      totals.insert(done.id, done.sum);
      // A finished frame passes its sum to its parent. For A (1) above B (2) above C (3), C ends
      // with 3, B with 5 and A with 6.
      if (!stack.isEmpty()) stack.last().sum += done.sum;
    }
  }
  return totals;
}

int clampLibraryPageToItemCount(int page, qint64 itemCount) {
  // The last page index counts from 0: at 200 per page, 400 items give 399 / 200 = 1 and 401 give
  // 2. Without the minus one, 400 would allow an empty page 2. An empty listing stays on page 0.
  const qint64 last = itemCount > 0 ? (itemCount - 1) / kLibraryPageSize : 0;
  return static_cast<int>(std::clamp<qint64>(page, 0, last));
}

// Filter, sort and page play no part in this choice.
LibraryListingQuery chooseLibraryListingQuery(const LibraryListingInput& input,
                                              const QList<LibraryCollection>& collections) {
  LibraryListingQuery query;
  // Trimming only decides whether a search is on; the query carries the text as typed.
  const bool searching = !input.search.trimmed().isEmpty();
  // Leaves all the count's node arguments unset, as no single node limits the listing.
  const auto wholeLibrary = [&] {
    query.list = LibraryListingQuery::List::allFiles;
    query.search = input.search;
  };
  if (searching && input.scope == LibrarySearchScope::allFolders) {
    wholeLibrary();
    return query;
  }
  if (const auto* collection = dynamic_cast<const LibraryCollectionSelection*>(input.selection.get())) {
    if (!searching) {
      // Without a search only the collection's own items are listed; with one, the branch below
      // covers its whole subtree, and the count uses the same ids.
      query.list = LibraryListingQuery::List::collectionItems;
      query.collectionId = collection->collectionId;
      query.countCollectionId = collection->collectionId;
    } else {
      query.list = LibraryListingQuery::List::collectionTree;
      query.collectionIds = _collectionSubtreeIds(collections, collection->collectionId);
      query.countCollectionIds = query.collectionIds;
      query.search = input.search;
    }
    return query;
  }
  const auto* system = dynamic_cast<const LibrarySystemSelection*>(input.selection.get());
  // A null selection, or one of neither kind, is treated as All files.
  const LibrarySystemNode node = system != nullptr ? system->node : LibrarySystemNode::allFiles;
  switch (node) {
    case LibrarySystemNode::recent:
      query.list = LibraryListingQuery::List::recent;
      query.search = input.search;
      query.countRecent = true;
      break;
    case LibrarySystemNode::unsorted:
      query.list = LibraryListingQuery::List::unsorted;
      query.search = input.search;
      query.countUnsorted = true;
      break;
    case LibrarySystemNode::allFiles:
    case LibrarySystemNode::playlists:
      // The root folder: without a search its own media, with one the whole library.
      if (searching) {
        wholeLibrary();
      } else {
        query.list = LibraryListingQuery::List::unsorted;
        query.countUnsorted = true;
      }
      break;
  }
  return query;
}

}  // namespace app::library
