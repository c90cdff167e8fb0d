/*
 * Checks the pure functions behind the Library view: comparing selections, walking and totalling a
 * collection's subtree, keeping a page number in range and choosing which listing to run. All
 * input is built in memory, so no database is involved. The subtree tests include loops and a very
 * deep chain, because both functions must end on any list of rows. The listing test is a table
 * that pairs a selection, a search text and a search scope with the listing and the count filters
 * expected to go with it.
 */
#include "features/library/domain/library_view_state.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

namespace app::library {
namespace {

// Only the id and the parent link matter to these functions; position and key keep their defaults.
LibraryCollection viewNode(const QString& id, std::optional<QString> parent = std::nullopt) {
  LibraryCollection c;
  c.id = id;
  c.parentId = std::move(parent);
  c.name = id;
  return c;
}

// Dropping the order lets a test compare members alone, but it also hides repeats, so those need a
// separate size check.
QSet<QString> idSet(const QStringList& ids) { return {ids.begin(), ids.end()}; }

TEST(LibrarySelectionTest, SelectionsAreTheSameByKindAndKeyNotByObject) {
  const LibraryCollectionSelection a(QStringLiteral("col_a"));
  const LibraryCollectionSelection alsoA(QStringLiteral("col_a"));
  const LibraryCollectionSelection b(QStringLiteral("col_b"));
  const LibrarySystemSelection recent(LibrarySystemNode::recent);
  const LibrarySystemSelection alsoRecent(LibrarySystemNode::recent);
  // Confirms that the two are separate objects, so the match below cannot come from comparing
  // addresses.
  EXPECT_NE(&a, &alsoA);
  EXPECT_TRUE(_sameLibrarySelection(a, alsoA));
  EXPECT_FALSE(_sameLibrarySelection(a, b));
  EXPECT_TRUE(_sameLibrarySelection(recent, alsoRecent));
  EXPECT_FALSE(_sameLibrarySelection(recent, *libraryAllFilesSelection()));
  // A collection whose id reads like a system node's name is still no system node.
  const LibraryCollectionSelection named(QStringLiteral("allFiles"));
  EXPECT_FALSE(_sameLibrarySelection(named, *libraryAllFilesSelection()));
  EXPECT_FALSE(_sameLibrarySelection(*libraryAllFilesSelection(), named));
  // Compares pointers: each call hands out the same shared object.
  EXPECT_EQ(libraryAllFilesSelection(), libraryAllFilesSelection());
}

TEST(LibrarySubtreeTest, WalksChildrenEndsCyclesAndKeepsUnknownIds) {
  const QList<LibraryCollection> tree{
      viewNode("a"), viewNode("b", "a"), viewNode("c", "b"), viewNode("d", "a"), viewNode("e"),
      // x and y are each other's parent: corrupt, but the walk must end.
      viewNode("x", "y"), viewNode("y", "x"),
  };
  // The starting id comes first; the order of the ids after it is left open by the set comparison
  // that follows.
  EXPECT_EQ(_collectionSubtreeIds(tree, "a").first(), "a");
  EXPECT_EQ(idSet(_collectionSubtreeIds(tree, "a")), (QSet<QString>{"a", "b", "c", "d"}));
  EXPECT_EQ(_collectionSubtreeIds(tree, "c"), QStringList{"c"});
  EXPECT_EQ(idSet(_collectionSubtreeIds(tree, "x")), (QSet<QString>{"x", "y"}));
  // The set above would look the same if x were listed twice, so the size is checked too.
  EXPECT_EQ(_collectionSubtreeIds(tree, "x").size(), 2);
  // An id without a row still yields itself, even when the list is empty.
  EXPECT_EQ(_collectionSubtreeIds(tree, "gone"), QStringList{"gone"});
  EXPECT_EQ(_collectionSubtreeIds({}, "gone"), QStringList{"gone"});
}

TEST(LibrarySubtreeTest, TotalsAddDescendantsAndCountACycleMemberOnce) {
  const QList<LibraryCollection> tree{
      viewNode("a"), viewNode("b", "a"), viewNode("c", "b"), viewNode("d", "a"), viewNode("e"),
      viewNode("x", "y"), viewNode("y", "x"),
  };
  // The counts are powers of two, so a total shows which collections went into it: a is 1 + 2 + 4
  // + 8 = 15 and b is 2 + 4 = 6. "stale" has a count but no collection, and e has a collection but
  // no count.
  const QMap<QString, qint64> direct{{"a", 1}, {"b", 2}, {"c", 4}, {"d", 8}, {"x", 16}, {"y", 32}, {"stale", 99}};
  const QHash<QString, qint64> totals = libraryCollectionTotals(tree, direct);
  EXPECT_EQ(totals.value("a"), 15);
  EXPECT_EQ(totals.value("b"), 6);
  EXPECT_EQ(totals.value("c"), 4);
  EXPECT_EQ(totals.value("d"), 8);
  // value() also returns 0 for a missing key, so only contains() proves that e has an entry.
  EXPECT_TRUE(totals.contains("e"));
  EXPECT_EQ(totals.value("e"), 0);
  // x is walked first: y below it meets x under way and adds x's direct count only.
  EXPECT_EQ(totals.value("y"), 32 + 16);
  EXPECT_EQ(totals.value("x"), 16 + 48);
  EXPECT_FALSE(totals.contains("stale"));
  // One entry for each collection in the list, and none for the stale count.
  EXPECT_EQ(totals.size(), tree.size());
  EXPECT_TRUE(libraryCollectionTotals(tree, {}).value("a") == 0);
}

TEST(LibrarySubtreeTest, ADeepChainDoesNotExhaustTheStack) {
  // Every collection is the only child of the one before, so the depth equals the length. A walk
  // that called itself for each level would need 50000 nested calls.
  QList<LibraryCollection> chain{viewNode("n0")};
  for (int i = 1; i < 50000; ++i) chain.append(viewNode(QString("n%1").arg(i), QString("n%1").arg(i - 1)));
  QMap<QString, qint64> direct;
  for (const auto& c : chain) direct.insert(c.id, 1);
  // Each collection counts 1, so the total at the top must equal the length of the chain.
  EXPECT_EQ(libraryCollectionTotals(chain, direct).value("n0"), 50000);
  EXPECT_EQ(_collectionSubtreeIds(chain, "n0").size(), 50000);
}

TEST(LibraryPageClampTest, ClampsToTheLastPageOfTheCount) {
  struct Case {
    int page;
    qint64 count;
    int expected;
  };
  // Pages start at 0 and hold 200 items. 201 items fill pages 0 and 1, so page 2 becomes 1, while
  // exactly 200 items fit on page 0. For 450 items the last page is 2. An empty list and a
  // negative page both give 0.
  const Case cases[] = {{3, 450, 2}, {5, 0, 0}, {0, 0, 0}, {1, 200, 0}, {1, 201, 1}, {2, 201, 1},
                        {-1, 500, 0}, {2, 450, 2}, {0, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(clampLibraryPageToItemCount(c.page, c.count), c.expected) << c.page << " of " << c.count;
  }
}

TEST(LibraryListingQueryTest, EachNodeSearchAndScopeChoosesItsListingAndCount) {
  using List = LibraryListingQuery::List;
  // b lies inside a, so a search within a has to cover both ids.
  const QList<LibraryCollection> tree{viewNode("a"), viewNode("b", "a")};
  const auto inCollection = std::make_shared<LibraryCollectionSelection>(QStringLiteral("a"));
  const auto recent = std::make_shared<LibrarySystemSelection>(LibrarySystemNode::recent);
  const auto unsorted = std::make_shared<LibrarySystemSelection>(LibrarySystemNode::unsorted);
  const auto playlists = std::make_shared<LibrarySystemSelection>(LibrarySystemNode::playlists);
  const auto allFiles = libraryAllFilesSelection();
  constexpr auto here = LibrarySearchScope::currentFolder;
  constexpr auto everywhere = LibrarySearchScope::allFolders;

  struct Case {
    const char* name;
    LibraryNodeSelectionPtr selection;
    QString search;
    LibrarySearchScope scope;
    List list;
    QString search_out;
    std::optional<QString> countCollection;
    // Empty braces in a row mean that no value is expected here, not an empty list.
    std::optional<QStringList> countCollections;
    bool countRecent;
    bool countUnsorted;
  };
  // A search text of blanks counts as no search, and then the scope has no effect. With a real
  // search, allFolders replaces the selected node's own listing with allFiles, while currentFolder
  // stays within it. Without a search, allFiles and playlists both list the unsorted files. In
  // each row at most one count filter is set, and the allFiles listing has none.
  const Case cases[] = {
      {"collection, no search", inCollection, "", here, List::collectionItems, "", "a", {}, false, false},
      {"collection, blank search", inCollection, "  ", everywhere, List::collectionItems, "", "a", {}, false, false},
      {"collection, search here", inCollection, "cat", here, List::collectionTree, "cat", {}, QStringList{"a", "b"},
       false, false},
      {"collection, search everywhere", inCollection, "cat", everywhere, List::allFiles, "cat", {}, {}, false, false},
      {"recent", recent, "", here, List::recent, "", {}, {}, true, false},
      {"recent, search here", recent, "cat", here, List::recent, "cat", {}, {}, true, false},
      {"recent, search everywhere", recent, "cat", everywhere, List::allFiles, "cat", {}, {}, false, false},
      {"unsorted, search here", unsorted, "cat", here, List::unsorted, "cat", {}, {}, false, true},
      {"all files, no search", allFiles, "", here, List::unsorted, "", {}, {}, false, true},
      {"all files, search here", allFiles, "cat", here, List::allFiles, "cat", {}, {}, false, false},
      {"playlists, search everywhere", playlists, "cat", everywhere, List::allFiles, "cat", {}, {}, false, false},
      {"playlists, no search", playlists, "", everywhere, List::unsorted, "", {}, {}, false, true},
  };
  for (const Case& c : cases) {
    // A fresh input for each row keeps one case's values out of the next.
    LibraryListingInput input;
    input.selection = c.selection;
    input.search = c.search;
    input.scope = c.scope;
    const LibraryListingQuery query = chooseLibraryListingQuery(input, tree);
    EXPECT_EQ(query.list, c.list) << c.name;
    EXPECT_EQ(query.search, c.search_out) << c.name;
    EXPECT_EQ(query.countCollectionId, c.countCollection) << c.name;
    EXPECT_EQ(query.countCollectionIds, c.countCollections) << c.name;
    EXPECT_EQ(query.countRecent, c.countRecent) << c.name;
    EXPECT_EQ(query.countUnsorted, c.countUnsorted) << c.name;
  }
}

}  // namespace
}  // namespace app::library
