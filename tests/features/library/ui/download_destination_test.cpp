/*
 * Checks where a download is saved and what is stored when the user picks another folder.
 * Resolving asks the preset folder first, then the chosen collection, then the library root.
 * Committing works the other way round: it sorts a picked folder into root, collection or plain
 * folder and updates the collection choice and the preset together. The two are tied by a round
 * trip, in which a committed folder must be the one resolved next. The tests run on the screens
 * fixture, with real folders on disk and an active preset added.
 */
#include "features/library/public/ui/download_destination.h"

#include "features/library/data/library_repository_impl.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_screens_test_support.h"
#include "features/settings/public/presets/active_preset_controller.h"

namespace app::library {
namespace {

// The preset controller lives inside the base fixture's lifetime: it is built after the base is
// set up and dropped before the base is torn down, because it works on the base's `preferences_`.
class DownloadDestinationTest : public testing::LibraryScreensTest {
 protected:
  void SetUp() override {
    LibraryScreensTest::SetUp();
    settings::FormatPresetExtended preset;
    preset.id = QStringLiteral("working");
    // Starts as true so that a commit which turns it off, or a failed one which leaves it alone,
    // can be told from the starting state.
    preset.saveToVault = true;
    presets_ = settings::ActivePresetController::transient(preset, preferences_);
  }

  void TearDown() override {
    presets_.reset();
    LibraryScreensTest::TearDown();
  }

  // The preset folder is handed in by the caller and not read from `presets_`, so a test that
  // wants the stored one passes `presetFolder()`.
  core::Result<QString> destination(std::optional<QString> presetFolder) {
    return testing::awaitTask(downloadDestinationProvider(*providers_, std::move(presetFolder)));
  }

  // Needs both the providers and the preset controller, since a commit writes to each of them.
  core::Result<void> commit(const QString& folder) {
    return testing::awaitTask(downloadDestinationCommitProvider(*providers_, *presets_, folder));
  }

  // Stores the id without asking whether such a collection exists, which a test below relies on.
  // No id clears the choice. A failed assertion here leaves this helper, not the calling test.
  void chooseCollection(std::optional<QString> id) {
    ASSERT_TRUE(testing::awaitTask(providers_->commitDownloadCollectionDestination(std::move(id))).isSuccess());
  }

  std::optional<QString> presetFolder() const { return presets_->state().currentConfig.saveLocation; }

  std::unique_ptr<settings::ActivePresetController> presets_;
};

TEST_F(DownloadDestinationTest, APresetFolderWinsAsStoredOnlyWhenItIsNotBlankAndExists) {
  const LibraryCollection music = collection(QStringLiteral("Music"));
  // The two spaces at the end belong to the folder's name, so trimming the preset path would point
  // at a folder that does not exist.
  const QString spaced = tempDir().filePath(QStringLiteral("Preset  "));
  ASSERT_TRUE(QDir().mkpath(spaced));
  // With a collection chosen, falling back gives the Music folder, which differs from both the
  // preset folders and the root.
  chooseCollection(music.id);
  const QString musicFolder = root_ + QStringLiteral("/Music");
  // An empty `failure` means that an answer is expected. A missing preset folder must fail:
  // falling back to Music would save the download where the user did not ask for it.
  struct Case {
    const char* name;
    std::optional<QString> preset;
    QString expected;
    QString failure;
  } cases[] = {
      {"no preset folder", std::nullopt, musicFolder, {}},
      {"spaces only", QStringLiteral("   "), musicFolder, {}},
      {"existing, kept with its spaces", spaced, spaced, {}},
      {"missing", tempDir().filePath(QStringLiteral("Gone")), {}, QStringLiteral("Selected download destination is unavailable")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Result<QString> answer = destination(c.preset);
    if (c.failure.isEmpty()) {
      ASSERT_TRUE(answer.isSuccess()) << answer.toString().toStdString();
      EXPECT_EQ(QDir::cleanPath(answer.dataOrThrow()), QDir::cleanPath(c.expected));
      // Compared separately, so lost trailing spaces are reported by a check of their own.
      EXPECT_EQ(answer.dataOrThrow().endsWith(QStringLiteral("  ")), c.expected.endsWith(QStringLiteral("  ")));
    } else {
      EXPECT_TRUE(answer.isFailure());
      EXPECT_TRUE(answer.toString().contains(c.failure)) << answer.toString().toStdString();
    }
  }
}

// The answer comes from the container's watched collection list once it is there; a list that is
// behind (a collection made or renamed a moment ago) still gives the folder as it is now.
TEST_F(DownloadDestinationTest, AWatchedListThatIsBehindGivesTheFolderAsItIsNow) {
  const LibraryCollection films = collection(QStringLiteral("Films"));
  chooseCollection(films.id);
  // Waits for the watched list to arrive, so that the next answer is given with a list present.
  ASSERT_TRUE(testing::runUntil([&] { return providers_->listing().collections().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(destination(std::nullopt).dataOrNull(), std::optional<QString>(root_ + QStringLiteral("/Films")));

  // A copy from before the rename, still holding the name Films. It stands in for a watched list
  // that is behind.
  const QList<LibraryCollection> before = {films};
  const core::Result<LibraryCollection> renamed =
      testing::awaitTask(providers_->repository().renameCollection(films.id, root_, QStringLiteral("Cinema")));
  ASSERT_TRUE(renamed.isSuccess()) << renamed.toString().toStdString();
  // Made under the renamed parent, so its path is right only if the parent's new name is used too.
  const LibraryCollection fresh = collection(QStringLiteral("Fresh"), films.id);
  struct Case {
    const char* name;
    QString id;
    QList<LibraryCollection> known;
    QString expected;
  } cases[] = {
      {"renamed since the list was read", films.id, before, root_ + QStringLiteral("/Cinema")},
      {"made since the list was read", fresh.id, before, root_ + QStringLiteral("/Cinema/Fresh")},
      {"an empty list", fresh.id, {}, root_ + QStringLiteral("/Cinema/Fresh")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks the repository directly with a chosen list. Through the container the outcome would
    // depend on whether the watcher had already caught up.
    const core::Result<QString> answer =
        testing::awaitTask(providers_->repositoryImpl().resolveCollectionPath(c.id, root_, c.known));
    EXPECT_EQ(answer.dataOrNull(), std::optional<QString>(c.expected)) << answer.toString().toStdString();
  }
  // The same through the whole provider, right after the changes and whatever the watched list
  // holds by now.
  chooseCollection(fresh.id);
  EXPECT_EQ(destination(std::nullopt).dataOrNull(), std::optional<QString>(root_ + QStringLiteral("/Cinema/Fresh")));
}

TEST_F(DownloadDestinationTest, WithoutAPresetFolderTheCollectionOrTheRootAsItStandsDecides) {
  EXPECT_EQ(destination(std::nullopt).dataOrNull(), std::optional<QString>(root_));
  downloadPath_.clear();
  // No root and no collection is a success with an empty path, not a failure. `dataOrNull` holding
  // an empty string is what tells the two apart.
  EXPECT_EQ(destination(std::nullopt).dataOrNull(), std::optional<QString>(QString()));
  downloadPath_ = root_;
  // A destination naming no collection fails, so callers say the folder is missing.
  chooseCollection(QStringLiteral("col_00000000-0000-4000-8000-000000000000"));
  EXPECT_TRUE(destination(std::nullopt).isFailure());
  // Under an empty root even a real collection has no folder.
  const LibraryCollection clips = collection(QStringLiteral("Clips"));
  chooseCollection(clips.id);
  // Cleared after the collection was made under the root. The empty root that gave an empty path
  // above is now a failure, because a collection's folder needs a root to hang from.
  downloadPath_.clear();
  EXPECT_TRUE(destination(std::nullopt).isFailure());
}

TEST_F(DownloadDestinationTest, ACommittedFolderBecomesTheCollectionDestinationOrThePresetFolder) {
  const LibraryCollection music = collection(QStringLiteral("Music"));
  const QString musicFolder = root_ + QStringLiteral("/Music");
  // Created on disk alone, with no collection behind it, so it must be kept as a preset folder
  // although it lies inside Music.
  const QString inner = musicFolder + QStringLiteral("/Live");
  const QString outside = tempDir().filePath(QStringLiteral("Elsewhere"));
  ASSERT_TRUE(QDir().mkpath(inner));
  ASSERT_TRUE(QDir().mkpath(outside));
  // `collection` and `preset` are the stored values expected after the commit. At most one is set,
  // and neither means the root.
  struct Case {
    const char* name;
    QString picked;
    std::optional<QString> collection;
    std::optional<QString> preset;
  } cases[] = {
      {"the root", root_, std::nullopt, std::nullopt},
      {"the root with a trailing separator", root_ + QLatin1Char('/'), std::nullopt, std::nullopt},
      {"the root through dot segments", root_ + QStringLiteral("/./Music/.."), std::nullopt, std::nullopt},
      {"a collection's own folder", musicFolder, music.id, std::nullopt},
      {"a plain folder inside a collection", inner, std::nullopt, inner},
      {"a folder outside the root", outside, std::nullopt, outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round starts from Music and a filled preset, so a commit that forgets to clear the
    // other choice is caught. For the root, both have to be emptied.
    chooseCollection(music.id);
    settings::FormatPresetExtended dirty = presets_->state().currentConfig;
    dirty.saveLocation = QStringLiteral("/previous");
    dirty.saveToVault = true;
    ASSERT_TRUE(testing::awaitTask(presets_->updateConfig(dirty)).isSuccess());

    const core::Result<void> done = commit(c.picked);
    ASSERT_TRUE(done.isSuccess()) << done.toString().toStdString();
    EXPECT_EQ(providers_->downloadCollectionDestination(), c.collection);
    EXPECT_EQ(presetFolder(), c.preset);
    EXPECT_FALSE(presets_->state().currentConfig.saveToVault);
    // Same order as the resolver: preset, then collection, then root.
    const QString expected = c.preset ? *c.preset : (c.collection ? musicFolder : root_);
    // Resolves again from what was stored. A failure turns into an empty string here and so can't
    // match a real folder.
    EXPECT_EQ(QDir::cleanPath(destination(presetFolder()).dataOrNull().value_or(QString())), QDir::cleanPath(expected));
  }
}

TEST_F(DownloadDestinationTest, AFolderThatIsNotWritableOrAStoreThatRefusesChangesNothing) {
  const LibraryCollection music = collection(QStringLiteral("Music"));
  chooseCollection(music.id);
  // An existing directory in which no file can be created, even by root, so the commit fails on
  // writing and not on a missing folder.
  const core::Result<void> unwritable = commit(QStringLiteral("/proc"));
  ASSERT_TRUE(unwritable.isFailure());
  EXPECT_TRUE(unwritable.toString().contains(QStringLiteral("Download destination is not writable")));
  EXPECT_EQ(providers_->downloadCollectionDestination(), std::optional<QString>(music.id));
  EXPECT_EQ(presetFolder(), std::nullopt);
  EXPECT_TRUE(presets_->state().currentConfig.saveToVault);

  *refuseWrites_ = true;
  // The root is writable, so this failure comes from the store. A commit of the root would have
  // cleared the collection, which is why Music still being chosen shows that nothing was half
  // saved.
  const core::Result<void> refused = commit(root_);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.toString().contains(QStringLiteral("Could not save the download destination")));
  EXPECT_EQ(providers_->downloadCollectionDestination(), std::optional<QString>(music.id));
  EXPECT_TRUE(presets_->state().currentConfig.saveToVault);
}

}  // namespace
}  // namespace app::library
