#pragma once

// What the library workspace shows, computed from plain values so that it is the same for every
// view: the folder tree after the filter, the breadcrumb, the folders listed above a page, the
// footer's paging and the inspector's formatted facts.

#include "features/library/domain/library_view_state.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::library {

// Stands for the Library Root wherever a node id is expected.
inline constexpr char kLibraryRootNodeId[] = "__library_root__";

// 999, 1K, 1.5K, 10K, 12K.
QString _compactCount(qint64 n);
// The last component of the path with backslashes taken as separators; the path itself when that
// is empty ("/").
QString _libraryRootLabel(const QString& path);
// The selected collection's parent, grandparent and so on; empty for a system node.
QSet<QString> _collectionAncestorIds(const QList<LibraryCollection>& collections,
                                     const LibraryNodeSelection& selection);

// The collection tree as the pane shows it for a filter text.
struct LibraryCollectionTree {
  QString query;
  QSet<QString> matched;
  // Parent id ("" for the top level) to its shown children, by sibling position.
  QHash<QString, QList<LibraryCollection>> children;
  QSet<QString> expanded;
  bool rootExpanded = true;
  // Shown collections in row order (expanded branches only).
  QStringList visibleOrder;

  const QList<LibraryCollection>& childrenOf(const QString& parentId) const;
  // Index of the collection among its shown siblings, and their number; -1 and 0 when not shown.
  std::pair<int, int> siblingIndex(const LibraryCollection& collection) const;
};

LibraryCollectionTree buildLibraryCollectionTree(const QList<LibraryCollection>& collections,
                                                 const QString& folderSearch, const QSet<QString>& userExpanded,
                                                 const LibraryNodeSelection& selection);

struct LibraryBreadcrumbSegment {
  QString label;
  LibraryNodeSelectionPtr selection;
};
// `systemLabel` gives the label of the recent, unsorted and playlists nodes.
QList<LibraryBreadcrumbSegment> _breadcrumbSegments(const QList<LibraryCollection>& collections,
                                                    const LibraryNodeSelectionPtr& selection,
                                                    const QString& rootLabel,
                                                    const std::function<QString(LibrarySystemNode)>& systemLabel);
// Indexes of the shown entries; -1 is the overflow marker.
QList<int> libraryBreadcrumbShownEntries(int segments);

// The folders listed above the items: children of the shown collection, top-level folders for
// All files, none for the other system nodes; by sibling position.
QList<LibraryCollection> _visibleFolders(const QList<LibraryCollection>& collections,
                                         const LibraryNodeSelection& selection);

struct LibraryFooterValues {
  std::optional<qint64> totalCount;
  bool hasPreviousPage = false;
  bool hasNextPage = false;
  // 1-based; none while counting.
  int shownPage = 1;
  std::optional<qint64> pages;
};
LibraryFooterValues libraryFooterValues(int page, std::optional<qint64> itemCount, int loadedItems,
                                        int visibleFolderCount, bool searchActive);

QString _formatBitrate(qint64 bitsPerSecond);
QString _formatMediaDuration(qint64 millis);
std::optional<QString> _aspectRatio(std::optional<qint64> width, std::optional<qint64> height);
// The text key for a probe error.
QString _probeErrorTextKey(const QString& error);
// The text key of the item's kind.
QString _mediaKindKey(const LibraryMediaItem& item);
// Text that draws on one line: line breaks and other control characters become spaces and bidi
// controls are dropped, so a name cannot reorder or break the row around it.
QString librarySingleLineText(const QString& text);

}  // namespace app::library
