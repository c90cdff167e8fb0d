/*
 * Checks the state behind the library screen without any widgets: navigation, selection, pane
 * widths, passes over the disk, the folder watch and the delayed opening of folders. The fixture
 * builds a LibraryScreenState on the providers and preferences of its base class; tests drive it
 * through navigation(), switches() and rootSync() and read the outcome from the state, from row
 * counts or from stored preferences. Notices are gathered in heard_ in order of arrival.
 * makeState() has to come before any use of state_, and work that ends later is awaited with
 * awaitTask or qWaitFor before it is checked.
 */
#include "features/library/ui/library_screen_state.h"

#include "core/database/app_database.h"
#include "core/l10n/localization_layer.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/data/library_root_service.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_screens_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace app::library {
namespace {

using testing::awaitTask;

// One notice as it arrived. Nothing empties heard_ during a test, so heard_.back() only proves
// something right after the action that should have spoken.
struct Heard {
  LibraryScreenState::Notice kind;
  QString text;
};

// The state over the container's library entries, a real database, preferences and a root folder.
class LibraryScreenStateTest : public testing::LibraryScreensTest {
 protected:
  // The base goes first because providers_ is its member. Name order gives the files predictable
  // places in the loaded list.
  void SetUp() override {
    LibraryScreensTest::SetUp();
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    providers_->setSort(LibrarySort::nameAscending);
  }

  // state_ can be null here, since one test destroys it midway. The wait ends after 20 seconds at
  // most and its result is dropped, so a pass that hangs delays the run without failing here. The
  // state goes before the base because it was given a plain pointer to the providers.
  void TearDown() override {
    // A pass still running uses the library's services: let it end before they go.
    if (state_) {
      state_->dispose();
      (void)QTest::qWaitFor([&] { return !state_->rootSync().passRunning(); }, 20000);
    }
    state_.reset();
    LibraryScreensTest::TearDown();
  }

  // Builds the state and starts collecting its notices. Without watch no createWatch is set, so
  // tests that count passes ask for them themselves. A second call replaces the state, as if the
  // screen were opened again over the same library and preferences. The state is also the context
  // of the connection, so the connection ends with it.
  void makeState(bool watch = false, int debounceMs = 900) {
    LibraryScreenState::Dependencies deps;
    deps.providers = providers_.get();
    deps.preferences = preferences_;
    if (watch) deps.createWatch = [] { return std::make_unique<LibraryFolderWatch>(); };
    deps.debounceMs = debounceMs;
    state_ = std::make_unique<LibraryScreenState>(std::move(deps));
    QObject::connect(state_.get(), &LibraryScreenState::notice, state_.get(),
                     [this](LibraryScreenState::Notice kind, const QString& text) { heard_.push_back({kind, text}); });
  }

  // A failed ASSERT leaves only this helper, not the calling test, which goes on with an
  // unconfirmed root.
  void confirmRoot() { ASSERT_TRUE(awaitTask(providers_->rootService().confirm(root_)).isSuccess()); }

  // Writes the file under the root and makes missing parent folders, so "Fresh/f1.mp4" also
  // creates Fresh. QFile closes when the helper returns, so the bytes are written out before the
  // caller's next step.
  void file(const QString& relative, const QByteArray& bytes = "clip") {
    const QString path = root_ + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  qint64 mediaRows() { return count(QStringLiteral("SELECT COUNT(*) FROM media_items")); }

  // Ten files a0.mp4 … a9.mp4 taken in by a pass, loaded as the first page in name order.
  QList<LibraryMediaItem> tenItems() {
    confirmRoot();
    for (int i = 0; i < 10; ++i) file(QStringLiteral("a%1.mp4").arg(i));
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failure
    // here therefore still returns a list, possibly a short one, and callers that index into it
    // should check its size first.
    EXPECT_TRUE(awaitTask(state_->rootSync().reconcileLibrary()).isSuccess());
    EXPECT_TRUE(QTest::qWaitFor([&] { return state_->loadedItems().size() == 10; }, 5000));
    return state_->loadedItems();
  }

  // Turns the selected ids into short names, "a3.mp4" becoming "a3". The names follow the order of
  // selectedIds, so the lists expected by the tests depend on that order too. Ids that are not
  // among the items are left out without a word.
  QStringList selectedNames(const QList<LibraryMediaItem>& items) {
    QStringList names;
    for (const QString& id : state_->picks().selectedIds)
      for (const auto& item : items)
        if (item.id == id) names << item.fileName.left(2);
    return names;
  }

  std::unique_ptr<LibraryScreenState> state_;
  std::vector<Heard> heard_;
};

// Each real move, going up included, puts the node being left on the back history, while goBack
// takes one off. Selecting the node already shown, or going up from All files, changes nothing.
TEST_F(LibraryScreenStateTest, NavigationKeepsBackHistoryAndUpGoesToTheParent) {
  makeState();
  const LibraryCollection films = collection(QStringLiteral("Films"));
  const LibraryCollection drama = collection(QStringLiteral("Drama"), films.id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_->collections().size() == 2; }, 5000));
  const auto recent = std::make_shared<LibrarySystemSelection>(LibrarySystemNode::recent);

  // The same node again adds nothing.
  state_->navigation().selectNode(libraryAllFilesSelection());
  EXPECT_FALSE(state_->navigation().canGoBack());
  EXPECT_FALSE(state_->navigation().canGoUp());
  state_->navigation().goUp();
  EXPECT_FALSE(state_->navigation().canGoBack());

  state_->navigation().selectNode(recent);
  // Leaves the first page on purpose, so that the check for page 0 below shows that moving between
  // nodes resets it.
  providers_->setPage(3);
  state_->navigation().goUp();
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), *libraryAllFilesSelection()));
  state_->navigation().goBack();
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), *recent));
  EXPECT_EQ(providers_->viewState().page, 0);

  state_->navigation().selectNode(std::make_shared<LibraryCollectionSelection>(drama.id));
  state_->navigation().goUp();
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), LibraryCollectionSelection(films.id)));
  state_->navigation().goUp();
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), *libraryAllFilesSelection()));
  // A collection the list lacks goes up to All files.
  state_->navigation().selectNode(std::make_shared<LibraryCollectionSelection>(QStringLiteral("col_gone")));
  state_->navigation().goUp();
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), *libraryAllFilesSelection()));
  // Counted from the start: recent 1, up 2, back 1, Drama 2, up to Films 3, up to All files 4,
  // col_gone 5, up again 6.
  EXPECT_EQ(state_->navigation().backHistory().size(), 6);
  // Showing a collection remembers it; system nodes leave it alone.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    // col_gone was the last collection shown before the closing move to All files, so finding it
    // here shows that the move did not overwrite it. The value is stored a little later than the
    // move, hence the wait.
    return readLibraryExplorerPreferences(*preferences_).lastCollectionId == QStringLiteral("col_gone");
  }, 2000));
}

TEST_F(LibraryScreenStateTest, ClickSequencesSelectWithAnchorAndOpenTheInspectorByTheRules) {
  makeState();
  const QList<LibraryMediaItem> items = tenItems();
  ASSERT_EQ(items.size(), 10);
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  // One click of a sequence. showDetails comes before fits here, but selectDownload takes fits
  // first; both are bools, so a swap would compile without complaint.
  struct Click {
    int index;
    Qt::KeyboardModifiers modifiers;
    bool showDetails = true;
    bool fits = true;
  };
  // What is expected once all clicks of a case are done. anchor and active are indexes into the
  // ten items, and an empty optional means that no item holds that role.
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    QStringList selected;
    std::optional<int> anchor;
    std::optional<int> active;
    bool inspectorOpen;
    // Only the answer to the last click counts, because the loop overwrites sheet with each one.
    bool lastOpensSheet;
  };
  // Traced for ctrl+shift: a plain click on 0 selects a0, Ctrl on 2 adds a2 and moves the anchor
  // there, and Ctrl+Shift on 4 adds the range 2 to 4 while a0 stays. Shift alone would replace the
  // selection with the range. In neither case does Shift move the anchor. A selection of several
  // items shuts the inspector.
  const std::vector<Case> cases{
      {"shift without anchor", {{4, shift}}, {"a4"}, std::nullopt, 4, true, false},
      {"plain then shift down", {{3, none}, {7, shift}}, {"a3", "a4", "a5", "a6", "a7"}, 3, 7, false, false},
      {"plain then shift up", {{7, none}, {3, shift}}, {"a3", "a4", "a5", "a6", "a7"}, 7, 3, false, false},
      {"ctrl+shift adds the range", {{0, none}, {2, ctrl}, {4, shift | ctrl}}, {"a0", "a2", "a3", "a4"}, 2, 4, false,
       false},
      {"ctrl on the only selected", {{5, none}, {5, ctrl}}, {}, 5, std::nullopt, false, false},
      {"plain click opens inline", {{1, none}}, {"a1"}, 1, 1, true, false},
      {"no room: the sheet", {{1, none, true, false}}, {"a1"}, 1, 1, false, true},
      {"shift never opens the sheet", {{1, none}, {2, shift, true, false}}, {"a1", "a2"}, 1, 2, false, false},
      {"select only keeps the inspector shut", {{1, none, false}}, {"a1"}, 1, 1, false, false},
      {"select only keeps it open", {{1, none}, {2, none, false}}, {"a2"}, 2, 2, true, false},
  };
  for (const Case& c : cases) {
    // Cases share one state, so picks left by the case before have to go first.
    state_->clearSelection();
    bool sheet = false;
    for (const Click& click : c.clicks)
      sheet = state_->selectDownload(items[click.index], click.fits, click.showDetails, click.modifiers);
    EXPECT_EQ(selectedNames(items), c.selected) << c.name;
    EXPECT_EQ(state_->picks().anchorItemId, c.anchor ? std::optional<QString>(items[*c.anchor].id) : std::nullopt)
        << c.name;
    EXPECT_EQ(state_->picks().activeItemId, c.active ? std::optional<QString>(items[*c.active].id) : std::nullopt)
        << c.name;
    EXPECT_EQ(state_->panes().inspectorOpen, c.inspectorOpen) << c.name;
    EXPECT_EQ(sheet, c.lastOpensSheet) << c.name;
  }

  // A page change drops the anchor with the selection: Shift then selects only the clicked item.
  state_->selectDownload(items[2], true, true, none);
  state_->switches().pageChanged(0);
  state_->selectDownload(items[6], true, true, shift);
  EXPECT_EQ(selectedNames(items), QStringList{"a6"});
  // A Shift click does not set an anchor of its own, so a second Shift click would again select a
  // single item.
  EXPECT_EQ(state_->picks().anchorItemId, std::nullopt);

  // A folder and items replace each other as the selection: picking the folder empties the item
  // ids, and selecting all items drops the folder and puts the anchor on the first item.
  state_->selectFolder(QStringLiteral("col_x"));
  EXPECT_TRUE(state_->picks().selectedIds.isEmpty());
  state_->selectAllDownloads(items);
  EXPECT_EQ(state_->picks().selectedIds.size(), 10);
  EXPECT_EQ(state_->picks().selectedFolderId, std::nullopt);
  EXPECT_EQ(state_->picks().anchorItemId, items[0].id);
  // Changing the sort empties the selection and goes back to the first page.
  providers_->setPage(1);
  state_->switches().sortChanged(LibrarySort::sizeLargest);
  EXPECT_TRUE(state_->picks().selectedIds.isEmpty());
  EXPECT_EQ(providers_->viewState().page, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return readLibraryExplorerPreferences(*preferences_).sort == LibrarySort::sizeLargest;
  }, 2000));
}

// Covers how a window width is shared out, the bounds of both pane widths, and how stored values
// come back in a new state.
TEST_F(LibraryScreenStateTest, LayoutForTheWidthAndPaneWidthsWithTheirBounds) {
  makeState();
  const QList<LibraryMediaItem> items = tenItems();
  struct Case {
    double width;
    bool inspectorWanted;
    LibraryWorkspaceLayout layout;
  };
  // The fourth number is what remains of the width. 1600 leaves 1314 and 1100 leaves 814, so 286
  // go to the tree's side; 1312 leaves 700, as an inline inspector takes 326 more. At 1000 nothing
  // is taken off. The second value is true at 1312 and 1600 whether or not an inspector is wanted,
  // the third only where it is wanted as well.
  const std::vector<Case> cases{
      {1100, true, {false, false, false, 814, false, true}},
      {1312, true, {false, true, true, 700, true, true}},
      {1600, false, {false, true, false, 1314, false, false}},
      {1000, true, {true, false, false, 1000, false, false}},
  };
  for (const Case& c : cases) {
    state_->clearSelection();
    // fits is passed as true at each width, so the inspector counts as open and the width alone
    // decides what layoutFor makes of it.
    if (c.inspectorWanted) state_->selectDownload(items[0], true, true, Qt::NoModifier);
    EXPECT_EQ(state_->layoutFor(c.width), c.layout) << c.width;
  }
  // The inline inspector hides when its item leaves the page; inspector open stays.
  state_->selectDownload(items[0], true, true, Qt::NoModifier);
  state_->switches().searchChanged(QStringLiteral("no such name"));
  EXPECT_FALSE(state_->panes().inspectorOpen);

  // The tree is held between 220 and 420 and the inspector between 280 and 480. A positive amount
  // widens the tree but narrows the inspector.
  state_->switches().resizeTree(500);
  state_->switches().resizeInspector(500);
  EXPECT_EQ(state_->panes().treeWidth, 420);
  EXPECT_EQ(state_->panes().inspectorWidth, 280);
  state_->switches().resizeTree(-1000);
  state_->switches().resizeInspector(-1000);
  EXPECT_EQ(state_->panes().treeWidth, 220);
  EXPECT_EQ(state_->panes().inspectorWidth, 480);
  state_->switches().persistPaneWidths();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    const auto stored = readLibraryExplorerPreferences(*preferences_);
    return stored.treeWidth == 220 && stored.inspectorWidth == 480;
  }, 2000));

  // Stored widths out of range come back clamped; a last collection still there is shown.
  const LibraryCollection films = collection(QStringLiteral("Films"));
  // 600 lies above the tree's upper bound and 100 below the inspector's lower one, so they have to
  // come back as 420 and 280.
  awaitTask(preferences_->setDouble(QString::fromLatin1(kLibraryTreeWidthKey), 600));
  awaitTask(preferences_->setDouble(QString::fromLatin1(kLibraryInspectorWidthKey), 100));
  awaitTask(preferences_->setBool(QString::fromLatin1(kLibraryGridViewKey), true));
  awaitTask(saveLibraryLastCollection(*preferences_, films.id));
  // A new state over the same preferences stands for the next opening of the screen.
  makeState();
  awaitTask(state_->switches().restoreExplorerPreferences());
  EXPECT_EQ(state_->panes().treeWidth, 420);
  EXPECT_EQ(state_->panes().inspectorWidth, 280);
  EXPECT_TRUE(state_->panes().gridView);
  EXPECT_TRUE(_sameLibrarySelection(*state_->selection(), LibraryCollectionSelection(films.id)));
  // Restoring the last collection is a move like any other, so All files is left behind as the one
  // step back.
  EXPECT_EQ(state_->navigation().backHistory().size(), 1);
}

TEST_F(LibraryScreenStateTest, PassesNeverOverlapAndRefreshTellsWhatChanged) {
  makeState();
  confirmRoot();
  for (int i = 0; i < 3; ++i) file(QStringLiteral("clip%1.mp4").arg(i));
  QDir().mkpath(root_ + QStringLiteral("/New folder"));
  // Three passes asked at once, one by a second screen over the same library: one runs, the
  // other two share one pass after it.
  LibraryScreenState::Dependencies otherDeps;
  // Only the shared providers tie this state to the first one; it gets neither preferences nor a
  // watch.
  otherDeps.providers = providers_.get();
  LibraryScreenState other(std::move(otherDeps));
  // All three are asked for before any is awaited; awaiting the first at once would let it end and
  // leave nothing to share.
  auto first = state_->rootSync().reconcileLibrary();
  auto second = other.rootSync().reconcileLibrary();
  auto third = state_->rootSync().reconcileLibrary();
  const auto a = awaitTask(std::move(first));
  const auto b = awaitTask(std::move(second));
  const auto c = awaitTask(std::move(third));
  ASSERT_TRUE(a.isSuccess()) << a.toString().toStdString();
  // The count is kept per state, so the sum over both screens is what shows two passes for three
  // calls.
  EXPECT_EQ(state_->rootSync().passesRun() + other.rootSync().passesRun(), 2);
  // Every caller hears what both passes found, each file recorded once.
  EXPECT_EQ(a.dataOrNull()->importedFiles, 3);
  EXPECT_EQ(a.dataOrNull()->createdCollections, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(mediaRows(), 3);

  awaitTask(state_->rootSync().refreshLibrary());
  ASSERT_FALSE(heard_.empty());
  EXPECT_EQ(heard_.back().text, l10n::translate(QStringLiteral("libraryExplorer.libraryUpToDate")));
  for (int i = 3; i < 6; ++i) file(QStringLiteral("clip%1.mp4").arg(i));
  QDir().mkpath(root_ + QStringLiteral("/Another"));
  awaitTask(state_->rootSync().refreshLibrary());
  // Three new files and one new folder make the 4 in the text.
  EXPECT_EQ(heard_.back().text, l10n::plural(QStringLiteral("libraryExplorer.newItemsAdded"), 4,
                                             {{QStringLiteral("count"), QStringLiteral("4")}}));
  // The busy mark has to be off again once the refresh is over.
  EXPECT_FALSE(state_->panes().busy);

  // The root gone: offline, writing refused with its reason, refresh says so; back: cleared.
  ASSERT_TRUE(QDir(root_).removeRecursively());
  awaitTask(state_->rootSync().refreshLibrary());
  EXPECT_TRUE(providers_->viewState().storageOffline);
  EXPECT_EQ(heard_.back().text, l10n::translate(QStringLiteral("libraryExplorer.storageOfflineShort")));
  // The refusal comes as a false result together with an error notice that carries the longer
  // offline text, while the refresh above used the short one.
  EXPECT_FALSE(awaitTask(state_->ensureWritableLibraryRoot()));
  EXPECT_EQ(heard_.back().kind, LibraryScreenState::Notice::error);
  EXPECT_EQ(heard_.back().text, l10n::translate(QStringLiteral("libraryExplorer.storageOfflineBody")));
  QDir().mkpath(root_);
  awaitTask(state_->rootSync().refreshLibrary());
  EXPECT_FALSE(providers_->viewState().storageOffline);
  EXPECT_TRUE(awaitTask(state_->ensureWritableLibraryRoot()));
}

TEST_F(LibraryScreenStateTest, ABurstOnDiskGivesOnePassAfterItSettles) {
  // The root is confirmed before the state exists, and the watch is started by hand in place of
  // start().
  confirmRoot();
  makeState(true, 300);
  awaitTask(state_->rootSync().watchLibraryRoot(root_));
  ASSERT_TRUE(state_->rootSync().watching());
  const int before = state_->rootSync().passesRun();
  QDir().mkpath(root_ + QStringLiteral("/Fresh"));
  // Files in a folder made after the watch started are seen too; staging folders are not.
  for (int i = 0; i < 50; ++i) {
    file(QStringLiteral("Fresh/f%1.mp4").arg(i));
    // The short pauses let events of the watch arrive in the middle of the burst. They stay well
    // under the 300 ms debounce, so they should not split the burst into two passes.
    if (i % 10 == 0) QTest::qWait(20);
  }
  QSignalSpy passes(state_.get(), &LibraryScreenState::passFinished);
  ASSERT_TRUE(passes.wait(5000));
  // Twice the debounce: a second pass set off by the same burst would have had time to start and
  // be counted.
  QTest::qWait(600);
  EXPECT_EQ(state_->rootSync().passesRun(), before + 1);
  EXPECT_EQ(mediaRows(), 50);

  QDir().mkpath(root_ + QStringLiteral("/.pelmor-trash-1"));
  QTest::qWait(600);
  // Read only after making the folder has had its 600 ms, so that a pass caused by the folder
  // itself is not blamed on the file put into it.
  const int afterStaging = state_->rootSync().passesRun();
  file(QStringLiteral(".pelmor-trash-1/hidden.mp4"));
  QTest::qWait(600);
  EXPECT_EQ(state_->rootSync().passesRun(), afterStaging);

  // The shown collection's folder removed while empty: the pass forgets it and shows All files.
  EXPECT_TRUE(QTest::qWaitFor([&] { return state_->collections().size() == 1; }, 3000));
  // Fresh is the one collection so far, and the new empty folder makes two. Its id is needed to
  // show it before it is removed.
  QDir().mkpath(root_ + QStringLiteral("/Empty"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_->collections().size() == 2; }, 5000));
  QString emptyId;
  for (const auto& c : state_->collections())
    if (c.name == QStringLiteral("Empty")) emptyId = c.id;
  state_->navigation().selectNode(std::make_shared<LibraryCollectionSelection>(emptyId));
  ASSERT_TRUE(QDir(root_ + QStringLiteral("/Empty")).removeRecursively());
  EXPECT_TRUE(QTest::qWaitFor([&] { return _sameLibrarySelection(*state_->selection(), *libraryAllFilesSelection()); },
                              5000));
  // TearDown calls dispose() again on this state, so a second call has to do no harm.
  state_->dispose();
  EXPECT_FALSE(state_->rootSync().watching());
}

// The first time the library is used the screen opens on a root not yet confirmed; once the user
// confirms that same folder, files added on disk appear by themselves.
TEST_F(LibraryScreenStateTest, TheRootConfirmedWhileTheScreenIsOpenIsWatchedAtOnce) {
  makeState(true, 200);
  awaitTask(state_->rootSync().start());
  ASSERT_FALSE(state_->rootSync().watching()) << "no watch for a root nobody confirmed";
  confirmRoot();
  // Confirming is the only step taken: no watchLibraryRoot call follows, so the state has to
  // notice the confirmation by itself. The file is written only once the watch is up, since
  // otherwise its arrival could be missed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_->rootSync().watching(); }, 10000));
  file(QStringLiteral("arrived.mp4"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const LibraryMediaItem& item : state_->loadedItems())
          if (item.fileName == QStringLiteral("arrived.mp4")) return true;
        return false;
      },
      10000));
}

TEST_F(LibraryScreenStateTest, APassWhoseScreenAndLibraryGoMidwayEndsSoundly) {
  // The task of a pass has to reach its end and give its result even when the state that started
  // it and the providers are destroyed on the way.
  makeState();
  confirmRoot();
  for (int i = 0; i < 3; ++i) file(QStringLiteral("clip%1.mp4").arg(i));
  QDir().mkpath(root_ + QStringLiteral("/Gone"));
  // The screen and its library go once the pass has recorded the files and still has its
  // cleanup of vanished folders ahead; the database stays, as it does in the app.
  bool left = false;
  QObject::connect(db_.get(), &database::DatabaseBase::tablesChanged, db_.get(), [&](const QSet<QString>& tables) {
    // The table can be reported more than once in a pass; only the first report triggers the
    // removal.
    if (left || !tables.contains(QStringLiteral("media_items"))) return;
    left = true;
    // The signal can come from inside the pass's own calls, so the removal waits for the next turn
    // of the event loop instead of destroying objects that are still on the call stack. The state
    // goes before the providers it points to.
    QTimer::singleShot(0, db_.get(), [&] {
      state_.reset();
      providers_.reset();
    });
  });
  const auto pass = awaitTask(state_->rootSync().reconcileLibrary());
  ASSERT_TRUE(left);
  EXPECT_FALSE(providers_);
  ASSERT_TRUE(pass.isSuccess()) << pass.toString().toStdString();
  EXPECT_EQ(pass.dataOrNull()->importedFiles, 3);
  EXPECT_EQ(mediaRows(), 3);
  // The folder still exists on disk, so its collection has to remain after the cleanup.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections WHERE name = 'Gone'")), 1);
}

TEST_F(LibraryScreenStateTest, HoverExpandWaitsForTheSameFolder) {
  makeState();
  // col_b is scheduled 400 ms after col_a and replaces it. At the check col_a would be 800 ms old,
  // yet it stays shut, and col_b is only 400 ms old, so the delay has to be longer than that.
  state_->switches().scheduleCollectionDragExpand(QStringLiteral("col_a"));
  QTest::qWait(400);
  state_->switches().scheduleCollectionDragExpand(QStringLiteral("col_b"));
  QTest::qWait(400);
  EXPECT_FALSE(state_->panes().expandedIds.contains(QStringLiteral("col_a")));
  EXPECT_FALSE(state_->panes().expandedIds.contains(QStringLiteral("col_b")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return state_->panes().expandedIds.contains(QStringLiteral("col_b")); }, 2000));
  state_->switches().scheduleCollectionDragExpand(QStringLiteral("col_c"));
  // Cancelling has to hold through the whole 800 ms wait below.
  state_->switches().cancelCollectionDragExpand();
  QTest::qWait(800);
  EXPECT_FALSE(state_->panes().expandedIds.contains(QStringLiteral("col_c")));
  // Already expanded: nothing is scheduled.
  state_->switches().scheduleCollectionDragExpand(QLatin1String(kLibraryRootNodeId));
  EXPECT_EQ(state_->switches().dragExpandTarget(), std::nullopt);
}

}  // namespace
}  // namespace app::library
