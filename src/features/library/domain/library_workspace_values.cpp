/*
 * Turns plain collection, selection and media values into what the library workspace displays,
 * without touching disk, database or widgets. The tree builder filters the flat collection list,
 * groups the matches by parent, sorts each group, settles which nodes are open and then walks the
 * open ones into row order. Breadcrumb, ancestor and tree functions look parents up through a
 * temporary id index, and each guards its climb against missing parents and cycles, so damaged
 * data shortens a result instead of hanging the caller. The remaining functions format single
 * values and keep no state between calls.
 */
#include "features/library/domain/library_workspace_values.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace app::library {

namespace {

// Gives childrenOf a list that outlives the call, since it returns a reference even for a parent
// without children.
const QList<LibraryCollection>& emptyCollections() {
  static const QList<LibraryCollection> empty;
  return empty;
}

// The sort is stable, so collections with equal positions keep the order they had in the input
// list.
void sortBySiblingPosition(QList<LibraryCollection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const LibraryCollection& a, const LibraryCollection& b) {
    return a.siblingPosition < b.siblingPosition;
  });
}

// The pointers refer to elements of the caller's list, so the index is valid only while that list
// lives unchanged. If an id occurs twice, the later element wins.
QHash<QString, const LibraryCollection*> indexById(const QList<LibraryCollection>& collections) {
  QHash<QString, const LibraryCollection*> index;
  index.reserve(collections.size());
  for (const LibraryCollection& c : collections) index.insert(c.id, &c);
  return index;
}

}  // namespace

QString _compactCount(qint64 n) {
  if (n < 1000) return QString::number(n);
  // Whole thousands, halves rounded up: 12500 gives "13K".
  if (n >= 10000) return QString::number(std::llround(static_cast<double>(n) / 1000.0)) + QLatin1Char('K');
  // One decimal, halves away from zero, without a trailing ".0".
  const double tenths = std::round(static_cast<double>(n) / 100.0);
  // 1250 becomes 13 tenths and prints "1.3K". 9999 rounds to 100 tenths, prints "10.0" and loses
  // the ".0", which matches the "10K" of the branch above.
  QString text = QString::number(tenths / 10.0, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text + QLatin1Char('K');
}

// "C:\Media\" becomes "C:/Media/", then "C:/Media", and yields "Media". For "/" the trimming stops
// at one character, the last component is empty and the normalised path is returned.
QString _libraryRootLabel(const QString& path) {
  QString normalised = path;
  normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
  static const QRegularExpression runs(QStringLiteral("/{2,}"));
  normalised.replace(runs, QStringLiteral("/"));
  QString trimmed = normalised;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  const QString last = slash < 0 ? trimmed : trimmed.mid(slash + 1);
  return last.isEmpty() ? normalised : last;
}

QSet<QString> _collectionAncestorIds(const QList<LibraryCollection>& collections,
                                     const LibraryNodeSelection& selection) {
  QSet<QString> ancestors;
  const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(&selection);
  if (!chosen) return ancestors;
  const auto index = indexById(collections);
  const LibraryCollection* current = index.value(chosen->collectionId);
  while (current && current->parentId) {
    const QString& parent = *current->parentId;
    // Stops at a parent already collected, which means a cycle, or at one that is not in the list.
    // The ancestors found up to there are kept.
    if (ancestors.contains(parent) || !index.contains(parent)) break;
    ancestors.insert(parent);
    current = index.value(parent);
  }
  return ancestors;
}

// The reference points into the tree's own hash, so it must not be held across a change to
// `children`.
const QList<LibraryCollection>& LibraryCollectionTree::childrenOf(const QString& parentId) const {
  const auto found = children.constFind(parentId);
  return found == children.constEnd() ? emptyCollections() : *found;
}

std::pair<int, int> LibraryCollectionTree::siblingIndex(const LibraryCollection& collection) const {
  const QList<LibraryCollection>& siblings = childrenOf(collection.parentId.value_or(QString()));
  for (int i = 0; i < siblings.size(); ++i)
    if (siblings[i].id == collection.id) return {i, static_cast<int>(siblings.size())};
  return {-1, 0};
}

LibraryCollectionTree buildLibraryCollectionTree(const QList<LibraryCollection>& collections,
                                                 const QString& folderSearch, const QSet<QString>& userExpanded,
                                                 const LibraryNodeSelection& selection) {
  LibraryCollectionTree tree;
  tree.query = folderSearch.trimmed().toLower();
  const auto index = indexById(collections);
  for (const LibraryCollection& c : collections) {
    if (tree.query.isEmpty()) {
      tree.matched.insert(c.id);
      continue;
    }
    if (!c.name.toLower().contains(tree.query)) continue;
    tree.matched.insert(c.id);
    std::optional<QString> parent = c.parentId;
    // A parent already matched has had its own ancestors added, so the climb can stop there. This
    // also ends it on a cycle. Keeping the ancestors is what leaves a deep match reachable from
    // the top level.
    while (parent && !tree.matched.contains(*parent) && index.contains(*parent)) {
      tree.matched.insert(*parent);
      parent = index.value(*parent)->parentId;
    }
  }
  // Top-level collections are grouped under the empty string, the same key the walk starts from. A
  // collection whose parent is not in the list lands in a group the walk never reaches.
  for (const LibraryCollection& c : collections)
    if (tree.matched.contains(c.id)) tree.children[c.parentId.value_or(QString())].append(c);
  for (auto& group : tree.children) sortBySiblingPosition(group);

  tree.expanded = userExpanded;
  // Opens the path down to the selected collection so that its row shows, without opening the
  // collection itself.
  tree.expanded.unite(_collectionAncestorIds(collections, selection));
  // While a filter is active each matched branch is open, whatever the user had collapsed.
  // `userExpanded` itself is unchanged, so the earlier state returns once the filter is cleared.
  if (!tree.query.isEmpty()) tree.expanded.unite(tree.matched);
  tree.rootExpanded = tree.query.isEmpty() ? userExpanded.contains(QLatin1String(kLibraryRootNodeId)) : true;

  // Pre-order walk; the visited set ends a walk that a cycle would keep going.
  QSet<QString> visited;
  std::function<void(const QString&)> walk = [&](const QString& parent) {
    for (const LibraryCollection& c : tree.childrenOf(parent)) {
      if (visited.contains(c.id)) continue;
      visited.insert(c.id);
      tree.visibleOrder.append(c.id);
      if (tree.expanded.contains(c.id)) walk(c.id);
    }
  };
  // Starts at the top level whatever `rootExpanded` says, so `visibleOrder` lists top-level rows
  // even when the root is collapsed.
  walk(QString());
  return tree;
}

QList<LibraryBreadcrumbSegment> _breadcrumbSegments(const QList<LibraryCollection>& collections,
                                                    const LibraryNodeSelectionPtr& selection,
                                                    const QString& rootLabel,
                                                    const std::function<QString(LibrarySystemNode)>& systemLabel) {
  QList<LibraryBreadcrumbSegment> segments{{rootLabel, libraryAllFilesSelection()}};
  if (const auto* system = dynamic_cast<const LibrarySystemSelection*>(selection.get())) {
    // All files adds nothing, because the first segment already leads there.
    if (system->node != LibrarySystemNode::allFiles) segments.append({systemLabel(system->node), selection});
    return segments;
  }
  const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(selection.get());
  if (!chosen) return segments;
  const auto index = indexById(collections);
  QList<const LibraryCollection*> chain;
  QSet<QString> met;
  std::optional<QString> id = chosen->collectionId;
  // Climbs from the chosen collection to the top, prepending each one so that the chain reads from
  // the top down. An id that is not in the list leaves just the root segment.
  while (id && index.contains(*id) && !met.contains(*id)) {
    met.insert(*id);
    const LibraryCollection* c = index.value(*id);
    chain.prepend(c);
    id = c->parentId;
  }
  for (const LibraryCollection* c : chain)
    segments.append({c->name, std::make_shared<LibraryCollectionSelection>(c->id)});
  return segments;
}

// Up to five segments are all shown. Seven give 0, -1, 5, 6: the first, the marker standing for 1
// to 4, and the last two.
QList<int> libraryBreadcrumbShownEntries(int segments) {
  QList<int> shown;
  if (segments <= 5) {
    for (int i = 0; i < segments; ++i) shown.append(i);
  } else {
    shown = {0, -1, segments - 2, segments - 1};
  }
  return shown;
}

QList<LibraryCollection> _visibleFolders(const QList<LibraryCollection>& collections,
                                         const LibraryNodeSelection& selection) {
  QList<LibraryCollection> folders;
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(&selection)) {
    for (const LibraryCollection& c : collections)
      if (c.parentId == chosen->collectionId) folders.append(c);
  } else if (const auto* system = dynamic_cast<const LibrarySystemSelection*>(&selection);
             system && system->node == LibrarySystemNode::allFiles) {
    for (const LibraryCollection& c : collections)
      if (!c.parentId) folders.append(c);
  }
  sortBySiblingPosition(folders);
  return folders;
}

// `page` is zero-based. Folders add to the total outside a search but never to the paging, which
// counts items alone.
LibraryFooterValues libraryFooterValues(int page, std::optional<qint64> itemCount, int loadedItems,
                                        int visibleFolderCount, bool searchActive) {
  LibraryFooterValues values;
  values.shownPage = page + 1;
  values.hasPreviousPage = page > 0;
  if (itemCount) {
    values.totalCount = *itemCount + (searchActive ? 0 : visibleFolderCount);
    // The product is computed in 64 bits so that a large page number cannot overflow an int.
    values.hasNextPage = static_cast<qint64>(page) * kLibraryPageSize + kLibraryPageSize < *itemCount;
    // Rounds up: with a page size of 50, 101 items give 100 / 50 + 1 = 3 pages. An empty listing
    // still has one page.
    values.pages = *itemCount > 0 ? (*itemCount - 1) / kLibraryPageSize + 1 : 1;
  } else {
    // Without a count, a full page is taken to mean that more may follow. If the items end exactly
    // there, the next page is empty.
    values.hasNextPage = loadedItems == kLibraryPageSize;
  }
  return values;
}

// 2500000 gives "2.50 Mbps", 128000 gives "128 kbps" and 999 gives "999 bps".
QString _formatBitrate(qint64 bps) {
  if (bps >= 1000000) return QString::number(static_cast<double>(bps) / 1000000.0, 'f', 2) + QStringLiteral(" Mbps");
  if (bps >= 1000) return QString::number(static_cast<double>(bps) / 1000.0, 'f', 0) + QStringLiteral(" kbps");
  return QString::number(bps) + QStringLiteral(" bps");
}

// Part seconds are dropped and negative input becomes zero. 3725000 gives "1:02:05"; 65000 gives
// "01:05", without an hour part.
QString _formatMediaDuration(qint64 millis) {
  const qint64 total = std::max<qint64>(0, millis / 1000);
  const qint64 hours = total / 3600;
  const qint64 minutes = (total % 3600) / 60;
  const qint64 seconds = total % 60;
  const QString ms = QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + ms : ms;
}

std::optional<QString> _aspectRatio(std::optional<qint64> width, std::optional<qint64> height) {
  // Rejecting zero here also keeps the divisor below from being zero.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  // 1920 by 1080 has the divisor 120 and gives "16:9". The ratio is exact, so 1366 by 768 gives
  // "683:384".
  const qint64 divisor = std::gcd(*width, *height);
  return QStringLiteral("%1:%2").arg(*width / divisor).arg(*height / divisor);
}

// Compares the whole error text, case included, so rewording either message at its source sends it
// to the general key.
QString _probeErrorTextKey(const QString& error) {
  if (error == QLatin1String("File is unavailable")) return QStringLiteral("libraryExplorer.fileMissingAtSavedLocation");
  if (error == QLatin1String("Media metadata tool is unavailable")) return QStringLiteral("libraryExplorer.mediaToolsMissing");
  return QStringLiteral("libraryExplorer.mediaDetailsUnreadable");
}

QString _mediaKindKey(const LibraryMediaItem& item) {
  if (item.isAudio()) return QStringLiteral("libraryExplorer.audio");
  if (item.isImage()) return QStringLiteral("navigation.image");
  // Video is the fallback for whatever is neither audio nor image.
  return QStringLiteral("libraryExplorer.video");
}

QString librarySingleLineText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    const bool bidiControl = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    if (bidiControl) continue;
    // Each such character becomes its own space and runs are not merged, so a carriage return with
    // a line feed leaves two spaces.
    if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029 || u == 0x85) {
      out.append(QLatin1Char(' '));
      continue;
    }
    out.append(ch);
  }
  return out;
}

}  // namespace app::library
