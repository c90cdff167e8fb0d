/*
 * Checks the pure value functions behind the library workspace against tables of inputs and
 * expected results: short counts and labels, the collection tree, breadcrumbs, visible folders,
 * footer paging and inspector texts. Nothing here touches a database or a widget. Collections are
 * built by hand, and one sample tree with a cycle and an orphan is shared by the tree, breadcrumb
 * and folder tests. Each call gets fresh input, so the tests can run in any order.
 */
#include "features/library/domain/library_workspace_values.h"

#include <gtest/gtest.h>

namespace app::library {
namespace {

// Siblings tie at position 0 unless a test gives a position.
LibraryCollection col(const char* id, std::optional<QString> parent, const char* name, qint64 position = 0) {
  LibraryCollection c;
  c.id = QString::fromLatin1(id);
  c.parentId = std::move(parent);
  c.name = QString::fromUtf8(name);
  // The key is taken from the name once. A test that changes the name afterwards, as the
  // breadcrumb test does, keeps the old key.
  c.nameKey = c.name.toLower();
  c.siblingPosition = position;
  return c;
}

LibraryNodeSelectionPtr inCollection(const char* id) {
  return std::make_shared<LibraryCollectionSelection>(QString::fromLatin1(id));
}

TEST(LibraryWorkspaceValuesTest, CompactCountsAndRootLabels) {
  // Below 10,000 one decimal is kept and a zero decimal dropped, so 1950 becomes 2.0 and then
  // "2K". From 10,000 up whole thousands are shown with halves rounded up, so 10500 gives "11K".
  const std::vector<std::pair<qint64, const char*>> counts{
      {0, "0"}, {999, "999"}, {1000, "1K"}, {1540, "1.5K"}, {1950, "2K"}, {9999, "10K"}, {10500, "11K"}, {12000, "12K"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(_compactCount(n), QLatin1String(text)) << n;

  // The label is the last non-empty part after splitting on either kind of slash, so doubled and
  // trailing separators don't matter. A path with no such part, "/", is its own label.
  const std::vector<std::pair<const char*, const char*>> labels{{"C:\\Media\\\\Films\\", "Films"},
                                                                {"/", "/"},
                                                                {"/home/ana/Videos", "Videos"},
                                                                {"/home/ana//Videos//", "Videos"},
                                                                {"Videos", "Videos"}};
  for (const auto& [path, label] : labels)
    EXPECT_EQ(_libraryRootLabel(QString::fromLatin1(path)), QLatin1String(label)) << path;
}

// A small tree: Films (Drama (Old)), Music; plus a cycle and an orphan that must not hang or show.
QList<LibraryCollection> sampleTree() {
  // Music comes before Films although its position is higher, and Old Reels before its parent
  // Drama, so a result that merely follows input order fails. The sibling checks index into this
  // list, so the first two entries must keep their places.
  return {col("col_music", std::nullopt, "Music", 1),
          col("col_films", std::nullopt, "Films", 0),
          col("col_old", QStringLiteral("col_drama"), "Old Reels"),
          col("col_drama", QStringLiteral("col_films"), "Drama"),
          col("col_loop_a", QStringLiteral("col_loop_b"), "Loop A"),
          col("col_loop_b", QStringLiteral("col_loop_a"), "Loop B"),
          col("col_orphan", QStringLiteral("col_missing"), "Orphan reels")};
}

TEST(LibraryWorkspaceValuesTest, TreeFilterExpandsAncestorsAndOrdersSiblings) {
  const QSet<QString> rootOnly{QLatin1String(kLibraryRootNodeId)};
  // `expanded` is what the user has opened, while `rootExpanded` is the expected outcome, which a
  // query can force to true.
  struct Case {
    const char* name;
    const char* query;
    QSet<QString> expanded;
    LibraryNodeSelectionPtr selection;
    QStringList visible;
    bool rootExpanded;
  };
  // Opening Films shows Drama but not Old Reels, since Drama is still closed; selecting Old Reels
  // opens both. The query "reel" also fits the orphan's name, yet the orphan stays out because no
  // chain links it to the root. A collapsed root still lists its top level in `visibleOrder`, so
  // the flag has to be read along with it.
  const std::vector<Case> cases{
      {"collapsed", "", rootOnly, libraryAllFilesSelection(), {"col_films", "col_music"}, true},
      {"user expanded", "", {QLatin1String(kLibraryRootNodeId), "col_films"}, libraryAllFilesSelection(),
       {"col_films", "col_drama", "col_music"}, true},
      {"selection opens its ancestors", "", rootOnly, inCollection("col_old"),
       {"col_films", "col_drama", "col_old", "col_music"}, true},
      {"a deep match shows its chain, root forced open", "reel", {}, libraryAllFilesSelection(),
       {"col_films", "col_drama", "col_old"}, true},
      {"root collapsed by the user", "", {}, libraryAllFilesSelection(), {"col_films", "col_music"}, false},
      {"no match", "zzz", rootOnly, libraryAllFilesSelection(), {}, true},
  };
  for (const Case& c : cases) {
    const LibraryCollectionTree tree =
        buildLibraryCollectionTree(sampleTree(), QString::fromLatin1(c.query), c.expanded, *c.selection);
    EXPECT_EQ(tree.visibleOrder, c.visible) << c.name;
    EXPECT_EQ(tree.rootExpanded, c.rootExpanded) << c.name;
  }
  const LibraryCollectionTree all = buildLibraryCollectionTree(sampleTree(), {}, rootOnly, *libraryAllFilesSelection());
  // The pair is the zero-based place among the siblings and their number. Two at the top level
  // means that the orphan and the loop are not counted there.
  EXPECT_EQ(all.siblingIndex(sampleTree()[1]), std::make_pair(0, 2));
  EXPECT_EQ(all.siblingIndex(sampleTree()[0]), std::make_pair(1, 2));
  // A cycle ends the ancestor walk at the first id met again.
  EXPECT_EQ(_collectionAncestorIds(sampleTree(), *inCollection("col_loop_a")), (QSet<QString>{"col_loop_b", "col_loop_a"}));
}

TEST(LibraryWorkspaceValuesTest, BreadcrumbSegmentsAndOverflow) {
  QList<LibraryCollection> deep;
  std::optional<QString> parent;
  // Builds one chain from L1 to L6. `parent` is unset in the first round, which makes L1 top
  // level, and then carries each id to the next level.
  for (int level = 1; level <= 6; ++level) {
    const QString id = QStringLiteral("col_%1").arg(level);
    LibraryCollection c = col("x", parent, "x");
    c.id = id;
    c.name = QStringLiteral("L%1").arg(level);
    deep.append(c);
    parent = id;
  }
  // Any node but `recent` gives "Other", so passing the wrong node to the callback would show in
  // the crumb.
  const auto label = [](LibrarySystemNode node) {
    return node == LibrarySystemNode::recent ? QStringLiteral("Recent") : QStringLiteral("Other");
  };
  const auto labels = [](const QList<LibraryBreadcrumbSegment>& segments) {
    QStringList out;
    for (const auto& s : segments) out << s.label;
    return out;
  };
  EXPECT_EQ(labels(_breadcrumbSegments(deep, libraryAllFilesSelection(), "Root", label)), QStringList{"Root"});
  EXPECT_EQ(labels(_breadcrumbSegments(deep, std::make_shared<LibrarySystemSelection>(LibrarySystemNode::recent),
                                       "Root", label)),
            (QStringList{"Root", "Recent"}));
  const auto six = _breadcrumbSegments(deep, inCollection("col_6"), "Root", label);
  EXPECT_EQ(labels(six), (QStringList{"Root", "L1", "L2", "L3", "L4", "L5", "L6"}));
  // Seven crumbs shrink to the root, a gap marked -1 and the last two: Root, gap, L5, L6. Five are
  // still shown whole.
  EXPECT_EQ(libraryBreadcrumbShownEntries(static_cast<int>(six.size())), (QList<int>{0, -1, 5, 6}));
  EXPECT_EQ(libraryBreadcrumbShownEntries(5), (QList<int>{0, 1, 2, 3, 4}));
  // An id that is not in the list leaves the root crumb alone instead of failing.
  EXPECT_EQ(labels(_breadcrumbSegments(deep, inCollection("col_gone"), "Root", label)), QStringList{"Root"});
  // A cycle ends the walk.
  EXPECT_EQ(_breadcrumbSegments(sampleTree(), inCollection("col_loop_a"), "Root", label).size(), 3);
}

TEST(LibraryWorkspaceValuesTest, VisibleFoldersAndFooterPaging) {
  QStringList top;
  for (const auto& c : _visibleFolders(sampleTree(), *libraryAllFilesSelection())) top << c.id;
  EXPECT_EQ(top, (QStringList{"col_films", "col_music"}));
  // A system view has no folders of its own, even when the list holds collections.
  EXPECT_TRUE(_visibleFolders(sampleTree(), LibrarySystemSelection(LibrarySystemNode::recent)).isEmpty());

  struct Case {
    int page;
    std::optional<qint64> count;
    int loaded;
    bool search;
    std::optional<qint64> total;
    bool prev, next;
    std::optional<qint64> pages;
  };
  // Pages come from the item count at 200 a page: 400 gives 2 and 401 gives 3, while an empty list
  // still has 1. The total adds the 2 passed below, so 400 becomes 402 without adding a third
  // page; a search leaves it out. With an unknown count, a full page of 200 promises a next one
  // and 120 loaded does not.
  const std::vector<Case> cases{
      {0, 400, 200, false, 402, false, true, 2},
      {1, 400, 200, false, 402, true, false, 2},
      {0, 0, 0, false, 2, false, false, 1},
      {0, 401, 200, true, 401, false, true, 3},
      {0, std::nullopt, 200, false, std::nullopt, false, true, std::nullopt},
      {0, std::nullopt, 120, false, std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const LibraryFooterValues v = libraryFooterValues(c.page, c.count, c.loaded, 2, c.search);
    // An unknown count is printed as -1, which keeps it apart from a real 0.
    EXPECT_EQ(v.totalCount, c.total) << c.page << " " << c.count.value_or(-1);
    EXPECT_EQ(v.hasPreviousPage, c.prev);
    EXPECT_EQ(v.hasNextPage, c.next) << c.page << " " << c.count.value_or(-1);
    EXPECT_EQ(v.pages, c.pages);
  }
}

TEST(LibraryWorkspaceValuesTest, InspectorFormats) {
  // The unit is chosen before rounding, so 999999 stays in kbps and reads "1000 kbps".
  const std::vector<std::pair<qint64, const char*>> bitrates{
      {999, "999 bps"}, {1000, "1 kbps"}, {999999, "1000 kbps"}, {2500000, "2.50 Mbps"}};
  for (const auto& [bps, text] : bitrates) EXPECT_EQ(_formatBitrate(bps), QLatin1String(text));
  // Durations are in milliseconds: 65000 is 1 minute 5 seconds. The hour part appears when needed
  // and is not padded.
  EXPECT_EQ(_formatMediaDuration(65000), QStringLiteral("01:05"));
  EXPECT_EQ(_formatMediaDuration(3725000), QStringLiteral("1:02:05"));
  // Both sides are divided by their greatest common divisor, here 120. A zero or missing side
  // gives no ratio.
  EXPECT_EQ(_aspectRatio(1920, 1080), QStringLiteral("16:9"));
  EXPECT_EQ(_aspectRatio(1080, 1920), QStringLiteral("9:16"));
  EXPECT_EQ(_aspectRatio(1440, 1080), QStringLiteral("4:3"));
  EXPECT_EQ(_aspectRatio(0, 1080), std::nullopt);
  EXPECT_EQ(_aspectRatio(std::nullopt, 1080), std::nullopt);
  EXPECT_EQ(_probeErrorTextKey("File is unavailable"), QStringLiteral("libraryExplorer.fileMissingAtSavedLocation"));
  EXPECT_EQ(_probeErrorTextKey("Media metadata tool is unavailable"), QStringLiteral("libraryExplorer.mediaToolsMissing"));
  EXPECT_EQ(_probeErrorTextKey("Could not read media metadata"), QStringLiteral("libraryExplorer.mediaDetailsUnreadable"));
  // Line breaks turn into spaces, while the direction controls U+202E and U+2066 vanish without
  // leaving one. The escapes take exactly four hex digits, so the "c" and "d" after them are plain
  // letters.
  EXPECT_EQ(librarySingleLineText(QStringLiteral("a\nb\r\u202Ec\u2066d")), QStringLiteral("a b cd"));
}

}  // namespace
}  // namespace app::library
