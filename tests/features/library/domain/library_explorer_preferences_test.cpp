/*
 * Checks how the Library's view settings are read from and saved to a preference store kept in a
 * temporary file. Raw JSON is written under the setting keys and read back through the typed
 * functions, which must turn out-of-range or mistyped values into usable ones. The last test goes
 * the other way: it saves through the typed functions, closes the store and reads from a second
 * one opened on the same file.
 */
#include "features/library/domain/library_explorer_preferences.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>

namespace app::library {
namespace {

class LibraryExplorerPreferencesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }

  // Writes any JSON value past the typed save functions, which is how a test gets a wrong type
  // into the store.
  void put(const char* key, preferences::PreferenceJson value) {
    ASSERT_TRUE(testing::awaitTask(store_->put(QString::fromLatin1(key), std::move(value))));
  }

  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(LibraryExplorerPreferencesTest, AnEmptyStoreOpensATableByNewestWithDefaultPanes) {
  const LibraryExplorerPreferences read = readLibraryExplorerPreferences(*store_);
  // Reading an empty store must give the same values as a default-built struct. The checks below
  // pin the actual numbers, so both cannot drift together unnoticed.
  EXPECT_EQ(read, LibraryExplorerPreferences{});
  EXPECT_FALSE(read.gridView);
  EXPECT_EQ(read.sort, LibrarySort::modifiedNewest);
  EXPECT_EQ(read.treeWidth, 280);
  EXPECT_EQ(read.inspectorWidth, 320);
  EXPECT_FALSE(read.lastCollectionId);
  // Suggestions are on unless turned off, so a missing value reads as true here.
  EXPECT_TRUE(readPlaylistOrganizationSuggestions(*store_));
  EXPECT_FALSE(readDownloadCollectionDestination(*store_));
}

TEST_F(LibraryExplorerPreferencesTest, StoredWidthsAreClampedAndBadValuesReadAsDefaults) {
  struct Case {
    preferences::PreferenceJson tree;
    preferences::PreferenceJson inspector;
    double treeRead;
    double inspectorRead;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tree is kept within 220 to 420 and the inspector within 280 to 480, so 1000 reads as 420
  // and 480. A value that is no usable number, such as NaN or the string "300", is not clamped or
  // parsed but gives the default, 280 or 320.
  const Case cases[] = {
      {1000.0, 1000.0, 420, 480},
      {100.0, 100.0, 220, 280},
      {1000, 100, 420, 280},  // integers as well as doubles
      {nan, nan, 280, 320},
      {"wide", "300", 280, 320},
      {true, nullptr, 280, 320},
      {300.5, 400.25, 300.5, 400.25},
  };
  for (const Case& c : cases) {
    // Each row overwrites the one before in the same open store, so reads must follow the latest
    // write.
    put(kLibraryTreeWidthKey, c.tree);
    put(kLibraryInspectorWidthKey, c.inspector);
    const LibraryExplorerPreferences read = readLibraryExplorerPreferences(*store_);
    EXPECT_EQ(read.treeWidth, c.treeRead) << c.tree.dump();
    EXPECT_EQ(read.inspectorWidth, c.inspectorRead) << c.inspector.dump();
  }
}

TEST_F(LibraryExplorerPreferencesTest, SortNamesAndMistypedValues) {
  // Names must match exactly, including case, and a number is not taken as an index into the
  // sorts. Everything else falls back to modifiedNewest.
  const std::pair<preferences::PreferenceJson, LibrarySort> cases[] = {
      {"nameAscending", LibrarySort::nameAscending},
      {"sizeLargest", LibrarySort::sizeLargest},
      {"modifiedNewest", LibrarySort::modifiedNewest},
      {"SizeLargest", LibrarySort::modifiedNewest},
      {"biggest", LibrarySort::modifiedNewest},
      {2, LibrarySort::modifiedNewest},
  };
  for (const auto& [stored, expected] : cases) {
    put(kLibrarySortKey, stored);
    EXPECT_EQ(readLibraryExplorerPreferences(*store_).sort, expected) << stored.dump();
  }
  // A mistyped value gives the setting's own default rather than a general false: "yes" leaves the
  // grid off, while "no" leaves the suggestions on.
  put(kLibraryGridViewKey, "yes");
  put(kLibraryLastCollectionKey, 7);
  put(kPlaylistOrganizationSuggestionsKey, "no");
  const LibraryExplorerPreferences read = readLibraryExplorerPreferences(*store_);
  EXPECT_FALSE(read.gridView);
  EXPECT_FALSE(read.lastCollectionId);
  EXPECT_TRUE(readPlaylistOrganizationSuggestions(*store_));
}

TEST_F(LibraryExplorerPreferencesTest, SavedValuesReadBackAfterTheFileIsReopened) {
  EXPECT_TRUE(testing::awaitTask(saveLibrarySort(*store_, LibrarySort::sizeLargest)));
  EXPECT_TRUE(testing::awaitTask(saveLibraryViewMode(*store_, true)));
  // Writes store what they are given; only reads clamp.
  EXPECT_TRUE(testing::awaitTask(saveLibraryPaneWidths(*store_, 500, 250)));
  EXPECT_TRUE(testing::awaitTask(saveLibraryLastCollection(*store_, QStringLiteral("col_1"))));
  EXPECT_EQ(store_->getDouble(QString::fromLatin1(kLibraryTreeWidthKey)).dataOrThrow(), 500.0);

  preferences::PreferenceStore::Options options;
  options.filePath = store_->filePath();
  // The path was copied from the store first, since the store is released here, before the same
  // file is opened again.
  store_.reset();
  const auto reopened = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  const LibraryExplorerPreferences read = readLibraryExplorerPreferences(*reopened);
  EXPECT_EQ(read.sort, LibrarySort::sizeLargest);
  EXPECT_TRUE(read.gridView);
  // The stored 500 is above the tree's maximum and the stored 250 below the inspector's minimum,
  // so both come back as the nearest bound.
  EXPECT_EQ(read.treeWidth, 420);
  EXPECT_EQ(read.inspectorWidth, 280);
  EXPECT_EQ(read.lastCollectionId, QStringLiteral("col_1"));
}

}  // namespace
}  // namespace app::library
