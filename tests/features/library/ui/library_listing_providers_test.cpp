/*
 * Runs the library's providers over a real database and checks that what they publish follows both
 * the view state and the stored rows. A change of node, search, filter, sort or page reopens the
 * queries it concerns, while a write to the database reaches the open watches by itself. Results
 * therefore arrive later, through the event loop, and most checks wait for a state instead of
 * reading it once. The services made beside the listing share the same database handle until it is
 * replaced, and they ask for the open media path at the time of a check.
 */
#include "features/library/ui/library_listing_providers.h"

#include "core/constants/feature_flags.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/contained_process_runner.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/library/data/library_media_move_service.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_service_providers.h"
#include "support/build_paths.h"

#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace app::library {
namespace {

using testing::awaitTask;

// Puts LibraryProviders on top of the base fixture's database. Tests write through the base's
// repository and sources and read through the providers, and as both use the same handle a write
// wakes the watches.
class LibraryContainerEntriesTest : public testing::LibraryRepositoryTest {
 protected:
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    QDir().mkpath(root_);
    preferences::PreferenceStore::Options store;
    // The store has its own file in the temporary directory; the last test reads that file
    // directly to see whether anything was written.
    store.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    preferences_ = awaitTask(preferences::PreferenceStore::open(store)).dataOrThrow();
    LibraryProviders::Dependencies dependencies;
    dependencies.database = db_.get();
    dependencies.preferences = preferences_;
    dependencies.downloadPath = [this] { return root_; };
    dependencies.homeDirectory = tempDir().filePath(QStringLiteral("home"));
    // A callback, not a value: a test changes openPath_ later and the services built earlier must
    // see the change.
    dependencies.openMediaPath = [this] { return openPath_; };
    dependencies.metadataOptions = [] {
      LibraryMediaMetadataOptions options;
      core::ContainedProcessSettings settings;
      // The media probe is started through the test build's own host executable, so reading
      // metadata here launches real processes.
      settings.launcherPath = testing::hostExecutable();
      options.runner = containedMediaProbeRunner(settings);
      return options;
    };
    providers_ = std::make_unique<LibraryProviders>(std::move(dependencies));
  }

  void TearDown() override {
    // The providers hold watches on the database and a reference to the preferences, so they go
    // before either database is closed.
    providers_.reset();
    if (other_ && !other_->isClosed()) EXPECT_TRUE(awaitTask(other_->close()).isSuccess());
    LibraryRepositoryTest::TearDown();
  }

  // Looked up anew at each call, so the helpers below keep working after the database was
  // replaced.
  LibraryListingProviders& listing() { return providers_->listing(); }

  // The page's file names in listing order; {"<none>"} before the first page or on a failure.
  QStringList names() {
    const LibraryItemsState& items = listing().items();
    // The state is empty until the first answer and can then hold a failure. The marker keeps both
    // apart from a page that loaded with no rows.
    if (!items || items->isFailure()) return {QStringLiteral("<none>")};
    QStringList out;
    for (const LibraryMediaItem& item : items->dataOrThrow()) out.append(item.fileName);
    return out;
  }
  // Returns -1 when there is no count yet or it failed, so a wait for 0 cannot end too early.
  qint64 counted() {
    const LibraryItemCountState& count = listing().itemCount();
    return count && count->isSuccess() ? count->dataOrThrow() : -1;
  }
  QHash<QString, qint64> totals() { return listing().collectionCounts(); }

  // Links an existing download to a collection. A failure is recorded against the test, but the
  // assertion leaves only this helper.
  void assign(const LibraryCollection& collection, qint64 downloadId) {
    ASSERT_TRUE(awaitTask(source_->upsertAssignment(collection.id, downloadId, {})).isSuccess());
  }

  std::optional<QString> openPath_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // Set only by the test that replaces the database; TearDown closes it if it is still open.
  std::unique_ptr<database::AppDatabase> other_;
  std::unique_ptr<LibraryProviders> providers_;
};

// Four files are enough to tell the scopes apart: one directly in Parent, one in its child, and
// two in no collection. Three of them contain "cat", so a search also shows which part of the
// library it covered.
TEST_F(LibraryContainerEntriesTest, ThePageAndCountFollowTheViewState) {
  const LibraryCollection parent = create(QStringLiteral("Parent"));
  const LibraryCollection child = create(QStringLiteral("Child"), parent.id);
  const QString elsewhere = root_ + QStringLiteral("/elsewhere");
  assign(parent, download(elsewhere, QStringLiteral("cat direct.mp4")));
  assign(child, download(elsewhere, QStringLiteral("cat nested.mp4")));
  download(elsewhere, QStringLiteral("dog loose.mp3"));
  download(elsewhere, QStringLiteral("cat loose.mkv"));
  const auto system = [](LibrarySystemNode node) { return std::make_shared<LibrarySystemSelection>(node); };
  const auto in = [](const QString& id) { return std::make_shared<LibraryCollectionSelection>(id); };

  struct Case {
    const char* what;
    LibraryNodeSelectionPtr selection;
    QString search;
    // Matters only while there is search text: without it a collection lists its own files and the
    // root those that no collection holds.
    LibrarySearchScope scope;
    LibraryMediaFilter filter;
    QStringList names;
  };
  const auto current = LibrarySearchScope::currentFolder;
  const auto everywhere = LibrarySearchScope::allFolders;
  const auto all = LibraryMediaFilter::all;
  const Case cases[] = {
      {"the root lists what no collection holds",
       libraryAllFilesSelection(),
       "",
       current,
       all,
       {"cat loose.mkv", "dog loose.mp3"}},
      {"a search at the root covers the library",
       libraryAllFilesSelection(),
       " cat ",
       current,
       all,
       {"cat direct.mp4", "cat loose.mkv", "cat nested.mp4"}},
      {"a collection lists its own media only", in(parent.id), "", current, all, {"cat direct.mp4"}},
      {"a search in a collection covers its subtree",
       in(parent.id),
       "cat",
       current,
       all,
       {"cat direct.mp4", "cat nested.mp4"}},
      {"a search in all folders covers the library",
       in(child.id),
       "cat",
       everywhere,
       all,
       {"cat direct.mp4", "cat loose.mkv", "cat nested.mp4"}},
      {"the filter narrows a collection", in(parent.id), "", current, LibraryMediaFilter::audio, {}},
      {"the filter narrows the root",
       libraryAllFilesSelection(),
       "",
       current,
       LibraryMediaFilter::audio,
       {"dog loose.mp3"}},
      {"unsorted searches within itself",
       system(LibrarySystemNode::unsorted),
       "loose",
       current,
       all,
       {"cat loose.mkv", "dog loose.mp3"}},
      {"a collection that is gone lists nothing", in(QStringLiteral("col_gone")), "cat", current, all, {}},
      {"the playlists node lists as the root",
       system(LibrarySystemNode::playlists),
       "",
       current,
       all,
       {"cat loose.mkv", "dog loose.mp3"}},
  };
  // A fixed order by name lets the expected lists be compared exactly.
  providers_->setSort(LibrarySort::nameAscending);
  for (const Case& c : cases) {
    // The four inputs are set one after another and the state carries over from case to case, so
    // for a moment the providers see mixtures of two cases. Only the settled result is compared.
    providers_->setSelectedNode(c.selection);
    providers_->setSearch(c.search);
    providers_->setSearchScope(c.scope);
    providers_->setMediaFilter(c.filter);
    // The count comes from a query of its own, so page and count must agree with the case at the
    // same moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return names() == c.names && counted() == c.names.size(); }))
        << c.what << ": " << names().join(", ").toStdString() << " / " << counted();
  }

  // A new assignment reaches the open page without any input changing.
  providers_->setSelectedNode(in(parent.id));
  providers_->setSearch({});
  providers_->setMediaFilter(all);
  // Makes sure the page of this collection is open and counted before the new file arrives;
  // otherwise a late first load could be mistaken for a live update.
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted() == 1; }));
  assign(parent, download(elsewhere, QStringLiteral("bird late.mp4")));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return names() == QStringList{"bird late.mp4", "cat direct.mp4"};
  })) << names().join(", ").toStdString();
}

// With 201 files and 200 to a page, pages are numbered from 0 and page 1 holds a single file.
// Asking for page 3 is accepted at first and corrected once the count is known.
TEST_F(LibraryContainerEntriesTest, AChangedInputReopensItsQueriesAndThePageIsClampedToTheCount) {
  const QString folder = root_ + QStringLiteral("/many");
  // The numbers are padded to three digits, as in "clip 007.mp4", so the order by name is also the
  // order by number.
  for (int i = 0; i < 201; ++i) downloadRow(folder, QStringLiteral("clip %1.mp4").arg(i, 3, 10, QLatin1Char('0')));
  QSignalSpy clamped(&listing(), &LibraryListingProviders::pageClamped);

  providers_->setPage(3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted() == 201 && providers_->viewState().page == 1; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return names().size() == 1; })) << names().join(", ").toStdString();
  // The correction is announced once, with the page that was moved to.
  ASSERT_EQ(clamped.size(), 1);
  EXPECT_EQ(clamped.front().front().toInt(), 1);

  // Holds how many item and count queries a change may open, so that a needless reopening fails
  // the test as surely as a missing one.
  struct Step {
    const char* what;
    std::function<void()> change;
    int items;
    int counts;
  };
  // The steps build on each other and their order matters: page 1 is still current when it is set
  // again, and page 0 is a change only after that. Sort and page affect which rows are shown but
  // not how many there are, so they leave the count query alone. A blank search equals no search
  // and opens nothing.
  const Step steps[] = {
      {"the folder filter of the pane", [&] { providers_->setFolderSearch(QStringLiteral("x")); }, 0, 0},
      {"offline storage", [&] { providers_->setStorageOffline(true); }, 0, 0},
      {"the same page again", [&] { providers_->setPage(1); }, 0, 0},
      {"the sort", [&] { providers_->setSort(LibrarySort::nameAscending); }, 1, 0},
      {"the page", [&] { providers_->setPage(0); }, 1, 0},
      {"a blank search", [&] { providers_->setSearch(QStringLiteral("  ")); }, 0, 0},
      {"the filter", [&] { providers_->setMediaFilter(LibraryMediaFilter::video); }, 1, 1},
      {"the node",
       [&] { providers_->setSelectedNode(std::make_shared<LibrarySystemSelection>(LibrarySystemNode::recent)); }, 1, 1},
  };
  for (const Step& step : steps) {
    // The counters only ever matter as differences here. They are read straight after the change
    // with no event loop in between, so the reopening has to happen inside the setter.
    const int items = listing().itemQueriesOpened();
    const int counts = listing().countQueriesOpened();
    step.change();
    EXPECT_EQ(listing().itemQueriesOpened() - items, step.items) << step.what;
    EXPECT_EQ(listing().countQueriesOpened() - counts, step.counts) << step.what;
  }

  // No match: any page is moved back to the first.
  providers_->setSelectedNode(libraryAllFilesSelection());
  providers_->setPage(4);
  providers_->setMediaFilter(LibraryMediaFilter::image);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counted() == 0 && providers_->viewState().page == 0; }));
  // An empty list can come only from a page that loaded without rows, since names() gives its
  // marker for a missing or failed one.
  EXPECT_TRUE(QTest::qWaitFor([&] { return names().isEmpty(); }));
}

// The 450 files make pages of 200, 200 and 50. The walk goes forward, back and to the start again,
// because a page reached from either side must hold the same part of the order.
TEST_F(LibraryContainerEntriesTest, SteppingThroughPagesShowsThePagesOfTheWholeOrder) {
  const QString folder = root_ + QStringLiteral("/many");
  // Mirrors the complete expected order; each page is compared with its slice of this list.
  QStringList all;
  for (int i = 0; i < 450; ++i) {
    all << QStringLiteral("clip %1.mp4").arg(i, 3, 10, QLatin1Char('0'));
    downloadRow(folder, all.back());
  }
  providers_->setSort(LibrarySort::nameAscending);
  // The slice is cut short at the end of the list: page 2 starts at 400 and expects only the last
  // 50 names.
  const auto showsPage = [&](int page) {
    return QTest::qWaitFor([&] { return names() == all.mid(page * kLibraryPageSize, kLibraryPageSize); }, 5000);
  };
  ASSERT_TRUE(showsPage(0)) << names().join(", ").toStdString();
  for (const int page : {1, 2, 1, 0, 1}) {
    providers_->setPage(page);
    EXPECT_TRUE(showsPage(page)) << page << ": " << names().join(", ").toStdString();
  }
  // A file that sorts onto the first page while the second is shown moves every later page on.
  downloadRow(folder, QStringLiteral("clip 000a.mp4"));
  // The new name sorts directly after "clip 000.mp4", because a dot comes before a letter. Page 1
  // then begins with "clip 199.mp4" instead of "clip 200.mp4", and page 2 has 51 names.
  all.insert(1, QStringLiteral("clip 000a.mp4"));
  // No page is set here: the page already shown has to move on because of the insertion alone.
  ASSERT_TRUE(showsPage(1)) << names().join(", ").toStdString();
  providers_->setPage(2);
  EXPECT_TRUE(showsPage(2)) << names().join(", ").toStdString();
  // Going back must not bring up the rows as they were before the insertion.
  providers_->setPage(1);
  EXPECT_TRUE(showsPage(1)) << names().join(", ").toStdString();
}

// A collection's total covers its whole subtree, while the direct count covers only its own files.
// The chain of Top, Middle and Leaf shows the summing, and Lone shows that an empty collection is
// listed with 0 instead of being left out.
TEST_F(LibraryContainerEntriesTest, CollectionTotalsFollowTheListAndTheDirectCounts) {
  const LibraryCollection top = create(QStringLiteral("Top"));
  const LibraryCollection middle = create(QStringLiteral("Middle"), top.id);
  const LibraryCollection leaf = create(QStringLiteral("Leaf"), middle.id);
  const LibraryCollection lone = create(QStringLiteral("Lone"));
  const QString elsewhere = root_ + QStringLiteral("/elsewhere");
  assign(top, download(elsewhere, QStringLiteral("a.mp4")));
  assign(middle, download(elsewhere, QStringLiteral("b.mp4")));
  assign(leaf, download(elsewhere, QStringLiteral("c.mp4")));
  // Summed from the bottom: Leaf has 1, Middle 1 + 1 = 2, Top 1 + 2 = 3.
  const QHash<QString, qint64> first{{top.id, 3}, {middle.id, 2}, {leaf.id, 1}, {lone.id, 0}};
  ASSERT_TRUE(QTest::qWaitFor([&] { return totals() == first; }));
  EXPECT_EQ(listing().directCounts()->dataOrThrow().value(top.id), 1);

  QSignalSpy changed(&listing(), &LibraryListingProviders::collectionCountsChanged);
  // One file in Leaf raises every total above it by one. The collection created next adds an entry
  // of 0 and changes no other number.
  assign(leaf, download(elsewhere, QStringLiteral("d.mp4")));
  const LibraryCollection fresh = create(QStringLiteral("Fresh"), leaf.id);
  const QHash<QString, qint64> second{{top.id, 4}, {middle.id, 3}, {leaf.id, 2}, {lone.id, 0}, {fresh.id, 0}};
  EXPECT_TRUE(QTest::qWaitFor([&] { return totals() == second; }));
  // The assignment and the new collection each change the totals; only a lower bound is checked,
  // since the changes may arrive in more steps.
  EXPECT_GE(changed.size(), 2);
  EXPECT_EQ(listing().collections()->dataOrThrow().size(), 5);
}

// Callers may hold on to a service for as long as the database handle stays the same, so asking
// again must give the same object. After a replacement the listing object remains and only its
// watches move to the new file.
TEST_F(LibraryContainerEntriesTest, ServicesAreKeptUntilTheDatabaseHandleIsReplacedAndTheWatchesFollowIt) {
  create(QStringLiteral("Old"));
  // The old list must have been delivered first, or the empty list seen later could not be told
  // from one that never loaded.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return listing().collections() && listing().collections()->isSuccess() &&
           listing().collections()->dataOrThrow().size() == 1;
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted() == 0; }));
  LibraryServiceProviders& services = providers_->services();
  // Kept as a plain address to compare with. Neither it nor the reference to the services is used
  // once the database has been replaced.
  LibraryMediaMoveService* move = &services.mediaMove();
  EXPECT_EQ(&providers_->services(), &services);
  EXPECT_EQ(&services.mediaMove(), move);
  EXPECT_EQ(&services.folderDeletion(), &providers_->services().folderDeletion());
  EXPECT_EQ(&services.discovery(), &providers_->services().discovery());
  EXPECT_EQ(&services.importer(), &providers_->services().importer());
  EXPECT_EQ(&services.metadata(), &providers_->services().metadata());
  // Playback does not rebuild anything.
  openPath_ = QStringLiteral("/somewhere/else.mp4");
  EXPECT_EQ(&providers_->services().mediaMove(), move);
  LibraryListingProviders* entries = &listing();

  // A second, empty database in its own file. The first one stays open, so the test can still
  // write to it after the switch.
  other_ = std::make_unique<database::AppDatabase>(
      database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("other.db")), database::holdWalIndexInProcess));
  // Set up before the replacement, so that a signal sent during the call itself is counted too.
  QSignalSpy collectionsChanged(entries, &LibraryListingProviders::collectionsChanged);
  providers_->replaceDatabase(*other_);
  EXPECT_EQ(&listing(), entries);
  // The old watches are gone; the new ones read the new file.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return !collectionsChanged.isEmpty() && listing().collections() && listing().collections()->isSuccess() &&
           listing().collections()->dataOrThrow().isEmpty();
  }));
  // Goes to the old database through the repository, which was not switched. If an old watch were
  // alive, its list would show up in the listing.
  create(QStringLiteral("Still old"));
  // There is no event to wait for when nothing should happen, so the loop simply runs for a short
  // while before the list is read again.
  QTest::qWait(50);
  EXPECT_TRUE(listing().collections()->dataOrThrow().isEmpty());
}

// Takes the label through its states: the root's name, a loading text, the collection's name, its
// new name, and a failure once the collection is deleted.
TEST_F(LibraryContainerEntriesTest, TheDestinationLabelFollowsTheWatchedCollections) {
  const LibraryCollection trips = create(QStringLiteral("Trips"));
  QSignalSpy changed(&listing(), &LibraryListingProviders::destinationLabelChanged);
  // Turns a failure into text with a prefix, so that each state can be compared as a plain string.
  const auto label = [&] {
    const core::Result<QString> text = listing().downloadCollectionDestinationLabel();
    return text.isSuccess() ? text.dataOrThrow() : QStringLiteral("failed: ") + text.exceptionOrNull()->toString();
  };
  // The root's own name; the list is opened only once a destination names a collection.
  EXPECT_EQ(label(), QStringLiteral("Library"));

  ASSERT_TRUE(awaitTask(providers_->commitDownloadCollectionDestination(trips.id)).isSuccess());
  EXPECT_EQ(changed.size(), 1);
  // The list of collections is first needed at this point and has not arrived, so the id cannot be
  // turned into a name yet.
  EXPECT_EQ(label(), l10n::translate(QStringLiteral("common.loading")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return label() == QStringLiteral("Trips"); })) << label().toStdString();

  ASSERT_TRUE(awaitTask(repository_->renameCollection(trips.id, root_, QStringLiteral("Journeys"))).isSuccess());
  EXPECT_TRUE(QTest::qWaitFor([&] { return label() == QStringLiteral("Journeys"); })) << label().toStdString();
  // The committed destination still names this collection. The label then reports a failure and
  // does not fall back to the root's name.
  ASSERT_TRUE(awaitTask(repository_->deleteEmptyCollection(trips.id, root_)).isSuccess());
  // The label depends on the watched list, so the deletion has to reach that list before the label
  // is read.
  EXPECT_TRUE(QTest::qWaitFor([&] { return listing().collections()->dataOrThrow().isEmpty(); }));
  EXPECT_TRUE(label().startsWith(QStringLiteral("failed: "))) << label().toStdString();
  EXPECT_TRUE(label().contains(l10n::translate(QStringLiteral("saveFolderRecovery.title")))) << label().toStdString();
  EXPECT_GE(changed.size(), 3);
}

// Makes one second of generated sound, in the format ffmpeg takes from the file's extension. It
// needs ffmpeg on the search path and answers false if the program cannot be started, takes over a
// minute, crashes or ends with an error.
bool makeClip(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "1", path});
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Follows one file through discovery, probing, tags, note and move. Each service has to see what
// the one before it stored, which works only over the same database.
TEST_F(LibraryContainerEntriesTest, TheServicesWorkOverTheSharedDatabaseAndAskThePlayerAtEachCheck) {
  const LibraryCollection target = create(QStringLiteral("Target"));
  // A file that came in without a download, found by discovery.
  ASSERT_TRUE(makeClip(root_ + QStringLiteral("/tone.mp3")));
  const auto found = awaitTask(providers_->services().discovery().reconcile(root_));
  ASSERT_TRUE(found.isSuccess()) << found.toString().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{"tone.mp3"}; })) << names().join(", ").toStdString();
  const LibraryMediaItem item = listing().items()->dataOrThrow().front();
  // Discovery adds the file without a download row, so everything after this must work from the
  // media item alone.
  ASSERT_FALSE(item.download);

  // The per-item values.
  const auto metadata = awaitTask(providers_->services().mediaMetadata(item));
  ASSERT_TRUE(metadata.isSuccess()) << metadata.toString().toStdString();
  EXPECT_EQ(metadata.dataOrThrow().mediaItemId, item.id);
  // This value comes from a real probe of the generated file, in contrast to the test under the
  // harness variable further down.
  EXPECT_EQ(metadata.dataOrThrow().mediaType, QStringLiteral("Audio"));
  std::unique_ptr<LibraryTagsWatch> tags = providers_->services().watchMediaTags(item.id);
  std::unique_ptr<LibraryNoteWatch> note = providers_->services().watchMediaNote(item.id);
  // A watch delivers nothing until it is started, and the first values then come through the event
  // loop.
  tags->start();
  note->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tags->latest() && note->latest(); }));
  EXPECT_TRUE(tags->latest()->dataOrThrow().isEmpty());
  EXPECT_TRUE(note->latest()->dataOrThrow().isEmpty());
  // Writes on the same handle as the watches, so both are notified without being started again.
  database::MediaQueries media(*db_);
  ASSERT_TRUE(awaitTask(media.insertMediaTag(item.id, QStringLiteral("Sea"))).isSuccess());
  ASSERT_TRUE(awaitTask(media.insertMediaTag(item.id, QStringLiteral("Calm"))).isSuccess());
  ASSERT_TRUE(awaitTask(media.saveMediaNote(item.id, QStringLiteral("Waves at dusk"))).isSuccess());
  EXPECT_TRUE(QTest::qWaitFor([&] { return tags->latest()->dataOrThrow().size() == 2; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return note->latest()->dataOrThrow() == QStringLiteral("Waves at dusk"); }));

  // The move service's policy asks the player when it checks: open, the file stays.
  openPath_ = root_ + QStringLiteral("/tone.mp3");
  // The open path equals the item's own file, so the policy refuses and the file must still be
  // where it was.
  const auto refused = awaitTask(providers_->services().mediaMove().move(target.id, {item}, root_));
  EXPECT_EQ(testing::messageOf(refused), QString::fromLatin1(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/tone.mp3")));
  // Nothing is rebuilt in between: clearing the path is enough for the next move to pass the same
  // check.
  openPath_.reset();
  // The move changes both sides: the file goes into the folder of the target collection on disk,
  // and the listing then shows it under that collection.
  const auto moved = awaitTask(providers_->services().mediaMove().move(target.id, {item}, root_));
  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/tone.mp3")));
  EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/Target/tone.mp3")));
  providers_->setSelectedNode(std::make_shared<LibraryCollectionSelection>(target.id));
  EXPECT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{"tone.mp3"}; })) << names().join(", ").toStdString();
}

// Sets the test harness's variable for one scope and puts back what was there.
class HarnessRuntime {
 public:
  // The old value is saved in the initializer, before the body overwrites it. A variable that is
  // set but empty is kept apart from one that is not set.
  HarnessRuntime()
      : saved_(qEnvironmentVariableIsSet(core::kToolkitTestRuntimeVariable)
                   ? std::optional(qgetenv(core::kToolkitTestRuntimeVariable))
                   : std::nullopt) {
    qputenv(core::kToolkitTestRuntimeVariable, "TRUE");
  }
  ~HarnessRuntime() {
    // A variable that did not exist before is removed again, since leaving it empty would still
    // count as being set.
    if (saved_) {
      qputenv(core::kToolkitTestRuntimeVariable, *saved_);
    } else {
      qunsetenv(core::kToolkitTestRuntimeVariable);
    }
  }

 private:
  std::optional<QByteArray> saved_;
};

// The stored tag and note and the unreadable audio prove the point together: if the database or
// the file were consulted, the answers below would differ from the fixed ones.
TEST_F(LibraryContainerEntriesTest, UnderTheTestHarnessNoProbeRunsNothingIsReadAndTheExplorerWritesNothing) {
  // A real item with a tag and a note, whose file is not even a media file.
  const qint64 id = download(root_, QStringLiteral("song.mp3"), QByteArray("not audio"));
  const QString mediaItemId =
      text(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?"), database::sqlArgs(id));
  database::MediaQueries media(*db_);
  ASSERT_TRUE(awaitTask(media.insertMediaTag(mediaItemId, QStringLiteral("Sea"))).isSuccess());
  ASSERT_TRUE(awaitTask(media.saveMediaNote(mediaItemId, QStringLiteral("Waves"))).isSuccess());
  // Reads the raw bytes from disk, past the store's own memory; a file that does not exist gives
  // an empty array.
  const auto stored = [&] {
    QFile file(tempDir().filePath(QStringLiteral("preferences.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };

  // Takes effect from here to the end of the test. The store and the providers were set up before
  // it, and the tag and note above were written before it.
  const HarnessRuntime harness;
  struct Case {
    QString fileName;
    QString type;
  };
  // The type follows from the file name alone, whatever the case of its letters. The photo is
  // reported as video as well, so in these cases only the mp3 names count as audio.
  for (const Case& c :
       {Case{"song.mp3", "Audio"}, Case{"SONG.MP3", "Audio"}, Case{"clip.mkv", "Video"}, Case{"photo.jpg", "Video"}}) {
    LibraryMediaItem item;
    item.id = mediaItemId;
    item.path = root_;
    item.fileName = c.fileName;
    const auto read = awaitTask(providers_->services().mediaMetadata(item));
    ASSERT_TRUE(read.isSuccess()) << read.toString().toStdString();
    LibraryMediaMetadata expected;
    expected.mediaItemId = mediaItemId;
    expected.mediaType = c.type;
    // A fixed time, midnight on the first day of 1970 in local time, keeps the result the same on
    // every run.
    expected.probedAt = QDateTime(QDate(1970, 1, 1), QTime(0, 0));
    // Compares the complete value, so the fields not set above must still have their defaults.
    EXPECT_EQ(read.dataOrThrow(), expected) << c.fileName.toStdString();
  }
  std::unique_ptr<LibraryTagsWatch> tags = providers_->services().watchMediaTags(mediaItemId);
  std::unique_ptr<LibraryNoteWatch> note = providers_->services().watchMediaNote(mediaItemId);
  tags->start();
  note->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tags->latest() && note->latest(); }));
  // The database holds "Sea" and "Waves" for this item, yet both watches deliver empty values.
  EXPECT_EQ(tags->latest()->dataOrThrow(), QStringList());
  EXPECT_EQ(note->latest()->dataOrThrow(), QString());

  // Taken under the harness variable and just before the saves, so the comparison at the end
  // covers these four calls and nothing earlier.
  const QByteArray before = stored();
  // Every save reports success although nothing is stored, so callers need no special handling
  // under the harness.
  EXPECT_TRUE(awaitTask(saveLibrarySort(*preferences_, LibrarySort::sizeLargest)));
  EXPECT_TRUE(awaitTask(saveLibraryViewMode(*preferences_, true)));
  EXPECT_TRUE(awaitTask(saveLibraryPaneWidths(*preferences_, 300, 400)));
  EXPECT_TRUE(awaitTask(saveLibraryLastCollection(*preferences_, QStringLiteral("col_a"))));
  // Reading gives the defaults, not the values just passed to the saves.
  EXPECT_EQ(readLibraryExplorerPreferences(*preferences_), LibraryExplorerPreferences());
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace app::library
