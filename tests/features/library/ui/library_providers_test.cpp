/*
 * Checks the library container against a real database, a preference store and a root folder that
 * come from the shared fixture. State is written through the container or straight into the
 * stores, then read back from both, so a value held in memory cannot hide a missing write. Calling
 * makeProviders() builds a new container over the same stores, which is how the tests play a
 * restart. Journal rows have to go in after the root is confirmed, because confirming waits for an
 * empty journal. Setting *refuseWrites_ makes the preference store refuse, to show what the
 * container keeps after a failed write.
 */
#include "features/library/ui/library_providers.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/ui/library_screens_test_support.h"
#include "features/library/data/library_root_service.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/ui/library_listing.h"
#include "features/library/ui/library_startup_recovery.h"

#include <QtTest/QTest>

#include <atomic>

namespace app::library {
namespace {

using database::SqlValue;

// The message a failure carries; "" for a success.
template <typename T>
QString failureText(const core::Result<T>& result) {
  // A success has no exception, so the cast of a null pointer gives null and the call falls
  // through to messageOf, as does a failure of another exception type.
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (const auto* plain = dynamic_cast<const core::PlainException*>(error.get())) return plain->message();
  return testing::messageOf(result);
}

// The container's library entries over the shared fixture, with crafted journal rows.
class LibraryProvidersTest : public testing::LibraryScreensTest {
 protected:
  // The id is bound twice, as the row's own id and as its collection_id, so a journal row belongs
  // to the collection row with the same id, if there is one. A nullopt path is stored as NULL.
  void journalRow(const QString& id, std::optional<QString> newPath, const QString& phase) {
    exec(QStringLiteral("INSERT INTO library_file_operations (id, kind, collection_id, new_path, phase) VALUES "
                        "(?, 'collection_create', ?, ?, ?)"),
         database::sqlArgs(id, id, SqlValue(newPath), phase));
  }

  // Writes the row without going through the repository, so no folder appears on disk. That lets a
  // test see recovery create the folder itself.
  void collectionRow(const QString& id, const QString& name) {
    exec(QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) VALUES "
                        "(?, NULL, ?, ?, 0)"),
         database::sqlArgs(id, name, name.toLower()));
  }

  // One row each that recovery finishes, drops and cannot settle.
  void threeJournalRows() {
    // Finished by recovery: the collection row exists and the phase is filesystem_applied, so the
    // folder /Made is put in place and the journal row goes away.
    collectionRow(QStringLiteral("col_made"), QStringLiteral("Made"));
    journalRow(QStringLiteral("col_made"), root_ + QStringLiteral("/Made"), QStringLiteral("filesystem_applied"));
    // Dropped by recovery: the operation got no further than prepared and there is no collection
    // row for col_gone.
    journalRow(QStringLiteral("col_gone"), root_ + QStringLiteral("/Gone"), QStringLiteral("prepared"));
    collectionRow(QStringLiteral("col_nopath"), QStringLiteral("NoPath"));
    // Cannot be settled: without a path recovery has no folder to look at, so this row stays in
    // the journal.
    journalRow(QStringLiteral("col_nopath"), std::nullopt, QStringLiteral("prepared"));
  }

  qint64 journalRows() { return count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")); }

  // The fields of a report are the recovered, discarded and unresolved counts, in that order. A
  // failed task gives -1 for all three, which matches no expected report, so the caller's
  // comparison fails as well.
  LibraryRecoveryReport recover() {
    const auto report = testing::awaitTask(providers_->recovery());
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    return report.dataOrNull().value_or(LibraryRecoveryReport{-1, -1, -1});
  }

};

TEST_F(LibraryProvidersTest, RecoveryLeavesTheJournalOfAnUnconfirmedRootAloneAndRunsOnceConfirmed) {
  // root_ has to be confirmed before the rows are added, and the confirmation stays stored while
  // the download folder points elsewhere below.
  const auto confirmed = testing::awaitTask(providers_->rootService().confirm(root_));
  ASSERT_TRUE(confirmed.isSuccess()) << confirmed.toString().toStdString();
  // The stored confirmation is for root_, so a download folder of Elsewhere makes the current root
  // an unconfirmed one. The container has to be told through libraryRootChanged().
  downloadPath_ = tempDir().filePath(QStringLiteral("Elsewhere"));
  providers_->libraryRootChanged();
  threeJournalRows();
  // Zero in all three fields means that the journal was not replayed: a replay would at least have
  // counted col_nopath as unresolved.
  EXPECT_EQ(recover(), (LibraryRecoveryReport{0, 0, 0}));
  EXPECT_EQ(journalRows(), 3);
  EXPECT_FALSE(QFileInfo(root_ + QStringLiteral("/Made")).isDir());

  downloadPath_ = root_;
  // The report of zeros belongs to the other root. Announcing the change back lets the next call
  // replay the journal instead of answering with it.
  providers_->libraryRootChanged();
  EXPECT_EQ(recover(), (LibraryRecoveryReport{1, 1, 1}));
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Made")).isDir());
  // Two of the three rows are settled and gone; the one left is col_nopath.
  EXPECT_EQ(journalRows(), 1);
  // Kept: the unresolved row is not replayed again until the report is invalidated.
  collectionRow(QStringLiteral("col_late"), QStringLiteral("Late"));
  journalRow(QStringLiteral("col_late"), root_ + QStringLiteral("/Late"), QStringLiteral("filesystem_applied"));
  // The journal now holds col_nopath and col_late, so a replay would give 1, 0, 1. Getting 1, 1, 1
  // shows that the earlier report was returned.
  EXPECT_EQ(recover(), (LibraryRecoveryReport{1, 1, 1}));
  providers_->invalidateRecovery();
  // This time the journal is read again: col_late is recovered, nothing is left to discard, and
  // col_nopath is unresolved once more.
  EXPECT_EQ(recover(), (LibraryRecoveryReport{1, 0, 1}));
}

TEST_F(LibraryProvidersTest, StartUpLogsTheCountsOfThreeJournalRowsAndReadsNoJournalUnderAnUnconfirmedRoot) {
  QStringList info;
  QStringList errors;
  LibraryStartupRecoveryLog log;
  log.info = [&](const QString& line) { info.append(line); };
  log.error = [&](const QString& line) { errors.append(line); };

  // No root has been confirmed in this test yet, so the start must succeed, log no counts and
  // leave the three rows as they are.
  threeJournalRows();
  EXPECT_TRUE(testing::awaitTask(runLibraryStartupRecovery(*providers_, log)));
  EXPECT_TRUE(info.isEmpty()) << info.join('\n').toStdString();
  EXPECT_EQ(journalRows(), 3);

  // The next start, with the root confirmed (the rows are added after: confirming waits for an
  // empty journal).
  exec(QStringLiteral("DELETE FROM library_file_operations"));
  // The collection rows go too, because threeJournalRows() inserts the same ids again below.
  exec(QStringLiteral("DELETE FROM library_collections"));
  ASSERT_TRUE(testing::awaitTask(providers_->rootService().confirm(root_)).isSuccess());
  threeJournalRows();
  // The new container plays the restart, so the logged counts come from its own recovery and not
  // from the run above.
  makeProviders();
  EXPECT_TRUE(testing::awaitTask(runLibraryStartupRecovery(*providers_, log)));
  EXPECT_EQ(info, QStringList{QStringLiteral("Library recovery: 1 recovered, 1 discarded, 1 unresolved")});
  EXPECT_TRUE(errors.isEmpty());

  // An empty journal logs nothing; a database that cannot answer is logged as an error and the
  // start goes on.
  info.clear();
  exec(QStringLiteral("DELETE FROM library_file_operations"));
  makeProviders();
  EXPECT_TRUE(testing::awaitTask(runLibraryStartupRecovery(*providers_, log)));
  EXPECT_TRUE(info.isEmpty());
  // The container is built while the database is still open, so the failure comes from the
  // recovery and not from building it.
  makeProviders();
  ASSERT_TRUE(testing::awaitTask(db_->close()).isSuccess());
  EXPECT_FALSE(testing::awaitTask(runLibraryStartupRecovery(*providers_, log)));
  EXPECT_TRUE(info.isEmpty());
  // This is an assertion because front() needs an element. The errors list was not cleared, so a
  // size of one also shows that the start with the empty journal logged no error.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.front().startsWith(QStringLiteral("Library recovery failed: "))) << errors.front().toStdString();
}

TEST_F(LibraryProvidersTest, TheDestinationCommitsThroughTheStoreAndARefusalKeepsTheOldOne) {
  EXPECT_FALSE(providers_->downloadCollectionDestination());
  ASSERT_TRUE(testing::awaitTask(providers_->commitDownloadCollectionDestination(QStringLiteral("col_a"))).isSuccess());
  EXPECT_EQ(providers_->downloadCollectionDestination(), QStringLiteral("col_a"));
  // Reads the store directly, next to the container's answer, to show that the commit reached
  // both.
  EXPECT_EQ(readDownloadCollectionDestination(*preferences_), QStringLiteral("col_a"));

  *refuseWrites_ = true;
  const auto refused = testing::awaitTask(providers_->commitDownloadCollectionDestination(QStringLiteral("col_b")));
  EXPECT_EQ(failureText(refused), QStringLiteral("Could not save the download destination"));
  // The refused value must show up in neither place: if the container took col_b before the write
  // succeeded, it would differ from the store until the next start.
  EXPECT_EQ(providers_->downloadCollectionDestination(), QStringLiteral("col_a"));
  EXPECT_EQ(readDownloadCollectionDestination(*preferences_), QStringLiteral("col_a"));
  // Committing nullopt removes the destination. That is a write as well, so it can be refused and
  // must then leave col_a standing.
  const auto notRemoved = testing::awaitTask(providers_->commitDownloadCollectionDestination(std::nullopt));
  EXPECT_TRUE(notRemoved.isFailure());
  EXPECT_EQ(providers_->downloadCollectionDestination(), QStringLiteral("col_a"));

  *refuseWrites_ = false;
  ASSERT_TRUE(testing::awaitTask(providers_->commitDownloadCollectionDestination(std::nullopt)).isSuccess());
  EXPECT_FALSE(providers_->downloadCollectionDestination());
  // A new container starts from what the store holds.
  ASSERT_TRUE(testing::awaitTask(providers_->commitDownloadCollectionDestination(QStringLiteral("col_c"))).isSuccess());
  makeProviders();
  EXPECT_EQ(providers_->downloadCollectionDestination(), QStringLiteral("col_c"));
}

TEST_F(LibraryProvidersTest, TheDestinationLabelNamesTheRootTheCollectionOrTheMissingFolder) {
  LibraryCollection trips;
  trips.id = QStringLiteral("col_trips");
  trips.name = QStringLiteral("Trips");
  // The state is an optional result: nullopt is a list still loading, a failure is a list that
  // could not be loaded.
  const LibraryCollectionsState loaded = core::Result<QList<LibraryCollection>>::success({trips});
  const LibraryCollectionsState failed =
      core::Result<QList<LibraryCollection>>::failure(core::PlainException(QStringLiteral("disk")));
  const QString missing = l10n::translate(QStringLiteral("saveFolderRecovery.title"));
  struct Case {
    std::optional<QString> destination;
    QString root;
    LibraryCollectionsState collections;
    // Whether the label is a success. The text is then the label itself, or otherwise the message
    // of the failure.
    bool ok;
    QString text;
  };
  // Without a destination the label is the last name in the cleaned root path, whatever the state
  // of the collections: "/home/me/./Videos" gives "Videos". The path "/" has no last name and is
  // shown whole. With a destination the list decides: an id in it gives the collection's name, a
  // loading list gives the loading text, and an unknown id or a failed list gives the
  // missing-folder failure, so "disk" never reaches the label.
  const Case cases[] = {
      {std::nullopt, "/home/me/Videos/", loaded, true, "Videos"},
      {std::nullopt, "/home/me/./Videos", std::nullopt, true, "Videos"},
      {std::nullopt, "/", loaded, true, "/"},
      {QString("col_trips"), "/home/me/Videos", loaded, true, "Trips"},
      {QString("col_trips"), "/home/me/Videos", std::nullopt, true, l10n::translate(QStringLiteral("common.loading"))},
      {QString("col_gone"), "/home/me/Videos", loaded, false, missing},
      {QString("col_trips"), "/home/me/Videos", failed, false, missing},
  };
  for (const Case& c : cases) {
    const core::Result<QString> label = downloadCollectionDestinationLabel(c.destination, c.root, c.collections);
    EXPECT_EQ(label.isSuccess(), c.ok) << c.root.toStdString();
    EXPECT_EQ(label.isSuccess() ? label.dataOrThrow() : failureText(label), c.text) << c.root.toStdString();
  }
}

TEST_F(LibraryProvidersTest, TheSuggestionSwitchSetsFirstAndResetReadsTheDefault) {
  EXPECT_TRUE(providers_->playlistOrganizationSuggestions());
  testing::awaitTask(providers_->setPlaylistOrganizationSuggestions(false));
  EXPECT_FALSE(providers_->playlistOrganizationSuggestions());
  EXPECT_FALSE(readPlaylistOrganizationSuggestions(*preferences_));
  makeProviders();
  EXPECT_FALSE(providers_->playlistOrganizationSuggestions());

  ASSERT_TRUE(testing::awaitTask(providers_->resetPlaylistOrganizationSuggestions()).isSuccess());
  EXPECT_TRUE(providers_->playlistOrganizationSuggestions());
  // The key is gone from the store, so the true above is the default and not a stored true.
  EXPECT_FALSE(preferences_->containsKey(QString::fromLatin1(kPlaylistOrganizationSuggestionsKey)));

  // Stores the value that differs from the default, since otherwise a refused reset and a
  // successful one would both read as true.
  testing::awaitTask(providers_->setPlaylistOrganizationSuggestions(false));
  *refuseWrites_ = true;
  const auto refused = testing::awaitTask(providers_->resetPlaylistOrganizationSuggestions());
  EXPECT_EQ(failureText(refused), QStringLiteral("Storage refused the playlist suggestions reset"));
  // The reload read back the stored false.
  EXPECT_FALSE(providers_->playlistOrganizationSuggestions());
}

TEST_F(LibraryProvidersTest, ViewStateChangesOnlyOnANewValueAndSelectionsCompareByKey) {
  int changes = 0;
  QObject::connect(providers_.get(), &LibraryProviders::viewStateChanged, [&] { ++changes; });
  providers_->setSelectedNode(std::make_shared<LibraryCollectionSelection>(QStringLiteral("col_a")));
  // A second object with the same id: comparing pointers would count it as a change, comparing
  // keys does not.
  providers_->setSelectedNode(std::make_shared<LibraryCollectionSelection>(QStringLiteral("col_a")));
  providers_->setSearch(QStringLiteral("  "));
  // Blank text does not count as a search, while " cat " with its spaces does.
  EXPECT_FALSE(providers_->viewState().searchResults());
  providers_->setSearch(QStringLiteral(" cat "));
  EXPECT_TRUE(providers_->viewState().searchResults());
  providers_->setPage(0);
  providers_->setStorageOffline(true);
  providers_->setSelectedNode(nullptr);
  // A null selection falls back to the one for all files, so viewState().selection can be
  // dereferenced here.
  EXPECT_TRUE(_sameLibrarySelection(*providers_->viewState().selection, *libraryAllFilesSelection()));
  // Seven setter calls give five signals: the repeated col_a and the page that is already 0 stay
  // silent.
  EXPECT_EQ(changes, 5);
}

TEST_F(LibraryProvidersTest, FileExistenceAndDirectoryAvailabilityAnswerFromTheDisk) {
  const LibraryCollection present = create(QStringLiteral("Present"));
  const LibraryCollection removed = create(QStringLiteral("Removed"));
  // The folder is deleted behind the repository's back, so the collection is still recorded and
  // only a look at the disk can tell that it is gone.
  ASSERT_TRUE(QDir(root_ + QStringLiteral("/Removed")).removeRecursively());
  EXPECT_TRUE(testing::awaitTask(providers_->collectionDirectoryAvailable(present.id)));
  EXPECT_FALSE(testing::awaitTask(providers_->collectionDirectoryAvailable(removed.id)));
  // An id without a collection answers false instead of failing.
  EXPECT_FALSE(testing::awaitTask(providers_->collectionDirectoryAvailable(QStringLiteral("col_unknown"))));

  download(root_, QStringLiteral("here.mp4"));
  LibraryMediaItem item;
  item.path = root_;
  item.fileName = QStringLiteral("here.mp4");
  EXPECT_TRUE(testing::awaitTask(libraryFileExists(item)));
  item.fileName = QStringLiteral("gone.mp4");
  EXPECT_FALSE(testing::awaitTask(libraryFileExists(item)));
  // With no file name the path that remains is root_, which exists as a directory, and the answer
  // must still be false.
  item.fileName.clear();
  EXPECT_FALSE(testing::awaitTask(libraryFileExists(item)));
}

TEST_F(LibraryProvidersTest, TheListingReopensOnlyTheQueriesItsInputsChange) {
  const LibraryCollection parent = create(QStringLiteral("Parent"));
  const LibraryCollection child = create(QStringLiteral("Child"), parent.id);
  // Both files lie outside the collection folders, so the assignments below are what puts them
  // into parent and child.
  const qint64 direct = download(root_ + QStringLiteral("/elsewhere"), QStringLiteral("cat direct.mp4"));
  const qint64 nested = download(root_ + QStringLiteral("/elsewhere"), QStringLiteral("cat nested.mp4"));
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(parent.id, direct, {})).isSuccess());
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(child.id, nested, {})).isSuccess());

  LibraryListing listing(providers_->repository());
  listing.setCollections({parent, child});
  LibraryListingInput input;
  input.selection = std::make_shared<LibraryCollectionSelection>(parent.id);
  listing.setInput(input);
  // Gives an empty list until the items have arrived, and sorts the names so that the comparison
  // does not depend on the query's order.
  const auto names = [&] {
    QStringList out;
    if (listing.items() && listing.items()->isSuccess()) {
      for (const LibraryMediaItem& item : listing.items()->dataOrThrow()) out.append(item.fileName);
    }
    out.sort();
    return out;
  };
  // Uses -1 for a count that is missing or failed, so that it cannot be taken for a real count of
  // 0.
  const auto counted = [&] {
    return listing.itemCount() && listing.itemCount()->isSuccess() ? listing.itemCount()->dataOrThrow() : -1;
  };
  // Items and count come from separate queries, so the wait needs both before the names are
  // compared. Without a search the parent lists its direct file alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted() == 1 && names().size() == 1; }));
  EXPECT_EQ(names(), QStringList{"cat direct.mp4"});

  // A search also reaches into child collections, so the nested file joins the direct one and the
  // count goes from 1 to 2.
  input.search = QStringLiteral("cat");
  listing.setInput(input);
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted() == 2 && names().size() == 2; }));
  EXPECT_EQ(names(), (QStringList{"cat direct.mp4", "cat nested.mp4"}));

  // Later checks are relative to these values, as the steps above have already opened queries.
  const int items = listing.itemQueriesOpened();
  const int counts = listing.countQueriesOpened();
  input.sort = LibrarySort::nameAscending;
  listing.setInput(input);
  EXPECT_EQ(listing.itemQueriesOpened(), items + 1);
  // The sort order cannot change how many items there are, so the count query stays open as it is.
  EXPECT_EQ(listing.countQueriesOpened(), counts);
  listing.setInput(input);
  // Setting an equal input again opens nothing.
  EXPECT_EQ(listing.itemQueriesOpened(), items + 1);
  // A change of the list opens both again, even where the query does not read it.
  listing.setCollections({parent, child});
  EXPECT_EQ(listing.itemQueriesOpened(), items + 2);
  EXPECT_EQ(listing.countQueriesOpened(), counts + 1);
}

}  // namespace
}  // namespace app::library
