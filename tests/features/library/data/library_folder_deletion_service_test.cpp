/*
 * Exercises measuring and deleting a collection folder in its three modes: only when empty, moving
 * the contents to the parent, and deleting everything. Each test builds collections and files on a
 * real disk with matching database rows, runs the service, and then checks both sides, since
 * folder and records have to change together or not at all. A deletion in progress is described by
 * one record in app_settings. The last test writes such records by hand and lets the service
 * recover from them, as after an interrupted run.
 */
#include "features/library/data/library_folder_deletion_service.h"

#include "features/library/data/library_file_services_test_support.h"
#include "features/library/data/library_file_usage_policy.h"

namespace app::library {
namespace {

class LibraryFolderDeletionTest : public testing::LibraryFileServicesTest {
 protected:
  // Every call builds a new service and destroys the one before, so a reference from an earlier
  // call must not be kept. It also means that nothing carries over between calls except what is in
  // the database and on disk.
  LibraryFolderDeletionService& service(LibraryFolderDeletionOptions options = {}) {
    service_ = std::make_unique<LibraryFolderDeletionService>(*db_, *repository_, std::move(options));
    return *service_;
  }
  core::Result<void> remove(const LibraryCollection& collection, LibraryFolderDeleteMode mode,
                            LibraryFolderDeletionOptions options = {}) {
    return testing::awaitTask(service(std::move(options)).deleteFolder(collection, root_, mode));
  }
  QString pendingRecord() {
    return text(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                database::sqlArgs(QString::fromLatin1(LibraryFolderDeletionService::kPendingDeleteKey)));
  }
  // Replaces whatever value the key holds, so a test can go from one record to the next without
  // clearing it first. An empty string serves as "no record pending".
  void setPendingRecord(const QString& value) {
    exec(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)"),
         database::sqlArgs(QString::fromLatin1(LibraryFolderDeletionService::kPendingDeleteKey), value));
  }
  qint64 collectionCount() { return count(QStringLiteral("SELECT COUNT(*) FROM library_collections")); }
  // The names start with a dot, so QDir leaves them out unless Hidden is given. Only entries
  // directly below the root are listed.
  QStringList trashBelowRoot() {
    return QDir(root_).entryList({QStringLiteral(".pelmor-trash-*")}, QDir::AllEntries | QDir::Hidden);
  }

  std::unique_ptr<LibraryFolderDeletionService> service_;
};

TEST_F(LibraryFolderDeletionTest, MeasureCountsWhatLiesBelowWithoutFollowingLinks) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString folder = root_ + QStringLiteral("/Clips");
  writeBytes(folder + QStringLiteral("/a.mp4"), QByteArray(10, 'a'));
  writeBytes(folder + QStringLiteral("/deep/b.mp4"), QByteArray(20, 'b'));
  QDir().mkpath(folder + QStringLiteral("/empty"));
  // The link points at the temporary folder that also contains the library root. Following it
  // would leave the collection and lead back into it.
  ASSERT_TRUE(QFile::link(tempDir().path(), folder + QStringLiteral("/deep/outside")));
  auto impact = testing::awaitTask(service().measure(clips.id, root_));
  ASSERT_TRUE(impact.isSuccess()) << impact.toString().toStdString();
  // The first two values are the files and their bytes: a.mp4 with 10 and deep/b.mp4 with 20 make
  // 2 and 30. Nothing behind the link is added to them.
  EXPECT_EQ(impact.dataOrThrow(), (LibraryFolderDeleteImpact{2, 30, 2, 1}));

  // A folder removed outside the app, its parent still there, measures nothing.
  QDir(folder).removeRecursively();
  EXPECT_EQ(testing::awaitTask(service().measure(clips.id, root_)).dataOrThrow(), LibraryFolderDeleteImpact{});
  // Its parent gone too: the ordinary way, which needs the folder.
  const LibraryCollection top = create(QStringLiteral("Top"));
  const LibraryCollection child = create(QStringLiteral("Child"), top.id);
  // Takes Child away together with its parent. Measuring Child then fails, where a folder whose
  // parent still stands measures as all zeros.
  QDir(root_ + QStringLiteral("/Top")).removeRecursively();
  EXPECT_EQ(testing::messageOf(testing::awaitTask(service().measure(child.id, root_))),
            QStringLiteral("Collection directory is unavailable"));
}

// The file in Full has no database record, so the refusal has to come from looking at the disk and
// not only at the library's own rows.
TEST_F(LibraryFolderDeletionTest, EmptyOnlyDeletesAnEmptyFolderAndRefusesAnythingElse) {
  const LibraryCollection empty = create(QStringLiteral("Empty"));
  const LibraryCollection full = create(QStringLiteral("Full"));
  writeBytes(root_ + QStringLiteral("/Full/unmanaged.txt"), "x");
  EXPECT_EQ(testing::messageOf(remove(full, LibraryFolderDeleteMode::emptyOnly)),
            QStringLiteral("Collection contains files that are not managed by Pelmor"));
  ASSERT_TRUE(remove(empty, LibraryFolderDeleteMode::emptyOnly).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Empty")));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/Full/unmanaged.txt")), "x");
  EXPECT_EQ(collectionCount(), 1);
  EXPECT_EQ(journalRows(), 0);
}

TEST_F(LibraryFolderDeletionTest, AHundredThousandEntriesAreMeasuredAndDeleted) {
  const LibraryCollection bulk = create(QStringLiteral("Bulk"));
  const QString folder = root_ + QStringLiteral("/Bulk");
  // The files are empty and have no records, which keeps the setup to plain file creation. Each
  // QFile closes at the end of its round, so the loop does not run out of file handles.
  for (int i = 0; i < 100'000; ++i) {
    QFile file(folder + QStringLiteral("/f%1.mp4").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto impact = testing::awaitTask(service().measure(bulk.id, root_));
  ASSERT_TRUE(impact.isSuccess());
  EXPECT_EQ(impact.dataOrThrow().fileCount, 100'000);
  ASSERT_TRUE(remove(bulk, LibraryFolderDeleteMode::deleteContents).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The staging folder has to be gone by the time the call returns, even for a tree of this size.
  EXPECT_TRUE(trashBelowRoot().isEmpty());
}

// Follows one move through everything that stores a path or a parent: assets, the download's save
// path, the assignment, the child collection and the input of a finished conversion. For example,
// /Top/Shows/Inner/a.mp4 becomes /Top/Inner/a.mp4, and Inner hangs below Top instead of Shows. A
// second move then does the same from Top into the root.
TEST_F(LibraryFolderDeletionTest, MovingContentsUpCarriesFilesRecordsAndConversionInputs) {
  const LibraryCollection top = create(QStringLiteral("Top"));
  const LibraryCollection shows = create(QStringLiteral("Shows"), top.id);
  const LibraryCollection inner = create(QStringLiteral("Inner"), shows.id);
  const QString folder = root_ + QStringLiteral("/Top/Shows");
  const LibraryMediaItem item = mediaFile(folder + QStringLiteral("/Inner"), QStringLiteral("a.mp4"), "a");
  const LibraryMediaItem direct = mediaFile(folder, QStringLiteral("b.mp4"), "b");
  exec(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id) VALUES (?, ?)"),
       database::sqlArgs(direct.id, shows.id));
  const qint64 id = download(folder, QStringLiteral("d.mp4"), "d");
  conversionJob(QStringLiteral("done"), folder + QStringLiteral("/b.mp4"), QStringLiteral("completed"));

  // A name taken in the parent stops it before anything moves.
  writeBytes(root_ + QStringLiteral("/Top/b.mp4"), "taken");
  EXPECT_EQ(testing::messageOf(remove(shows, LibraryFolderDeleteMode::moveContentsToParent)),
            QStringLiteral("A file or folder named \"b.mp4\" already exists in the parent folder"));
  EXPECT_EQ(bytesOf(folder + QStringLiteral("/b.mp4")), "b");
  // Frees the name again, so the same call can now succeed on a folder that the refusal left as it
  // was.
  QFile::remove(root_ + QStringLiteral("/Top/b.mp4"));

  ASSERT_TRUE(remove(shows, LibraryFolderDeleteMode::moveContentsToParent).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(assetOf(item.id), root_ + QStringLiteral("/Top/Inner/a.mp4"));
  EXPECT_EQ(assetOf(direct.id), root_ + QStringLiteral("/Top/b.mp4"));
  EXPECT_EQ(savePathOf(id), root_ + QStringLiteral("/Top"));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/Top/d.mp4")), "d");
  EXPECT_EQ(assignmentOf(direct.id), top.id);
  EXPECT_EQ(text(QStringLiteral("SELECT parent_id FROM library_collections WHERE id = ?"), database::sqlArgs(inner.id)),
            top.id);
  EXPECT_EQ(text(QStringLiteral("SELECT input_path FROM conversion_jobs")), root_ + QStringLiteral("/Top/b.mp4"));

  // A top-level collection empties into the Library Root: children top-level, media unsorted.
  ASSERT_TRUE(remove(top, LibraryFolderDeleteMode::moveContentsToParent).isSuccess());
  // IFNULL turns a null parent into the word "none", so a collection that is now top-level can be
  // told from a row that no longer exists.
  EXPECT_EQ(text(QStringLiteral("SELECT IFNULL(parent_id, 'none') FROM library_collections WHERE id = ?"),
                 database::sqlArgs(inner.id)),
            QStringLiteral("none"));
  // The root is no collection, so there is nothing to assign the item to, and its assignment is
  // dropped. Its file still moved along, as the next check shows.
  EXPECT_EQ(assignmentOf(direct.id), QStringLiteral("<null>"));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/b.mp4")), "b");
}

TEST_F(LibraryFolderDeletionTest, AFailedMoveUpPutsEverythingBack) {
  const LibraryCollection shows = create(QStringLiteral("Shows"));
  const QString folder = root_ + QStringLiteral("/Shows");
  const LibraryMediaItem a = mediaFile(folder, QStringLiteral("a.mp4"), "a");
  mediaFile(folder, QStringLiteral("b.mp4"), "b");
  // The trigger makes every update of an asset's path fail, so the disk is fine and the database
  // refuses. Files and records must then both be as before: a.mp4 and b.mp4 back in Shows, nothing
  // in the root, and the collection still listed.
  exec(
      QStringLiteral("CREATE TRIGGER refuse_moves BEFORE UPDATE OF path ON physical_assets BEGIN SELECT "
                     "RAISE(ABORT, 'refused'); END"));
  EXPECT_TRUE(remove(shows, LibraryFolderDeleteMode::moveContentsToParent).isFailure());
  EXPECT_EQ(filesBelow(folder), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}));
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/a.mp4")));
  EXPECT_EQ(assetOf(a.id), folder + QStringLiteral("/a.mp4"));
  EXPECT_EQ(collectionCount(), 1);
}

// The chain of three collections shows that the deletion reaches all descendants: of four
// collections only Other is left. In contrast to the empty-only mode, a file without a record does
// not stop it and goes with the rest.
TEST_F(LibraryFolderDeletionTest, DeletingContentsRemovesTheTreeItsCollectionsAndItsMedia) {
  const LibraryCollection top = create(QStringLiteral("Top"));
  const LibraryCollection child = create(QStringLiteral("Child"), top.id);
  create(QStringLiteral("Grandchild"), child.id);
  const LibraryCollection other = create(QStringLiteral("Other"));
  const LibraryMediaItem inside =
      mediaFile(root_ + QStringLiteral("/Top/Child/Grandchild"), QStringLiteral("a.mp4"), "a");
  const LibraryMediaItem outside = mediaFile(root_ + QStringLiteral("/Other"), QStringLiteral("b.mp4"), "b");
  // One tag on each side of the deletion. The single tag left afterwards shows that tags go with
  // their media item and that those of other items stay.
  exec(QStringLiteral("INSERT INTO media_tags (media_item_id, tag) VALUES (?, 'kept'), (?, 'gone')"),
       database::sqlArgs(outside.id, inside.id));
  writeBytes(root_ + QStringLiteral("/Top/unmanaged.txt"), "x");
  ASSERT_TRUE(remove(top, LibraryFolderDeleteMode::deleteContents).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Top")));
  EXPECT_TRUE(trashBelowRoot().isEmpty());
  EXPECT_EQ(collectionCount(), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM media_items WHERE id = ?"), database::sqlArgs(inside.id)), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM media_tags")), 1);
  EXPECT_EQ(assetOf(outside.id), root_ + QStringLiteral("/Other/b.mp4"));
  EXPECT_EQ(pendingRecord(), QString());
  (void)other;
}

TEST_F(LibraryFolderDeletionTest, BusyFilesRefuseMovingUpAndDeleting) {
  const LibraryCollection shows = create(QStringLiteral("Shows"));
  const QString folder = root_ + QStringLiteral("/Shows");
  mediaFile(folder, QStringLiteral("playing.mp4"), "p");
  LibraryFolderDeletionOptions playing;
  // The player is described only by the path it has open; the callback for a playing download is
  // left empty. The refusal therefore depends on the path lying inside the folder.
  playing.usage = std::make_shared<LibraryFileUsagePolicy>(
      *db_, LibraryFileUsagePolicy::PlayingDownloadId{},
      [path = folder + QStringLiteral("/playing.mp4")] { return std::optional<QString>(path); });
  for (const LibraryFolderDeleteMode mode :
       {LibraryFolderDeleteMode::moveContentsToParent, LibraryFolderDeleteMode::deleteContents}) {
    EXPECT_EQ(testing::messageOf(remove(shows, mode, playing)),
              QString::fromUtf8(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  }
  // These calls pass no usage option, yet a queued conversion still blocks the deletion. The job
  // is removed afterwards so that the next refusal can only come from the running download.
  conversionJob(QStringLiteral("queued"), folder + QStringLiteral("/playing.mp4"), QStringLiteral("queued"));
  EXPECT_EQ(testing::messageOf(remove(shows, LibraryFolderDeleteMode::deleteContents)),
            QString::fromUtf8(LibraryFileUsagePolicy::kActiveJobMessage));
  exec(QStringLiteral("DELETE FROM conversion_jobs"));
  const qint64 running = download(folder, QStringLiteral("running.mp4"), "r", QStringLiteral("downloading"));
  // Ties the running download to the collection by copying its media item id out of the downloads
  // table. The first placeholder is the collection, the second the download.
  exec(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, download_id, collection_id) SELECT "
                      "media_item_id, id, ? FROM downloads WHERE id = ?"),
       database::sqlArgs(shows.id, running));
  EXPECT_EQ(testing::messageOf(remove(shows, LibraryFolderDeleteMode::deleteContents)),
            QStringLiteral("Wait for downloads in this Collection to become idle"));
  // After four refusals both files and the collection are still there, so each check has to come
  // before the first change.
  EXPECT_EQ(filesBelow(folder), (QStringList{QStringLiteral("playing.mp4"), QStringLiteral("running.mp4")}));
  EXPECT_EQ(collectionCount(), 1);
}

TEST_F(LibraryFolderDeletionTest, AVanishedFolderOnlyHasItsRecordsBroughtInLine) {
  const LibraryCollection gone = create(QStringLiteral("Gone"));
  const LibraryCollection child = create(QStringLiteral("Child"), gone.id);
  // The file lies outside the library root, so it survives when the folder of its collection is
  // removed. Only its assignment connects it to Child.
  const LibraryMediaItem item =
      mediaFile(tempDir().filePath(QStringLiteral("elsewhere")), QStringLiteral("a.mp4"), "a");
  exec(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id) VALUES (?, ?)"),
       database::sqlArgs(item.id, child.id));
  QDir(root_ + QStringLiteral("/Gone")).removeRecursively();

  // The folder is gone, but Child still hangs below it in the database. The empty-only mode looks
  // at the records too and refuses.
  EXPECT_EQ(testing::messageOf(remove(gone, LibraryFolderDeleteMode::emptyOnly)),
            QStringLiteral("Move every item and child Collection before deleting it"));
  // While a record is pending the folder is not taken as gone.
  setPendingRecord(QStringLiteral("{\"original\":\"/x\",\"staging\":\"/x/.pelmor-trash-1\",\"collectionId\":\"c\"}"));
  EXPECT_EQ(testing::messageOf(remove(gone, LibraryFolderDeleteMode::moveContentsToParent)),
            QStringLiteral("Collection directory is unavailable"));
  setPendingRecord(QString());
  ASSERT_TRUE(remove(gone, LibraryFolderDeleteMode::moveContentsToParent).isSuccess());
  EXPECT_EQ(text(QStringLiteral("SELECT IFNULL(parent_id, 'none') FROM library_collections WHERE id = ?"),
                 database::sqlArgs(child.id)),
            QStringLiteral("none"));
  // Makes sure that Child, now top-level, has no folder below the root either, so its deletion
  // takes the vanished-folder way as well. If there is none, this changes nothing.
  QDir(root_ + QStringLiteral("/Child")).removeRecursively();
  ASSERT_TRUE(remove(child, LibraryFolderDeleteMode::deleteContents).isSuccess());
  EXPECT_EQ(collectionCount(), 0);
  EXPECT_EQ(assignmentOf(item.id), QStringLiteral("<null>"));
  // Deleting the contents of a vanished folder removes the collection and the assignment, but not
  // the media item, whose file still exists elsewhere.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM media_items")), 1);
}

// Each step sets up a disk and a record as an interrupted deletion would leave them. The phase
// decides the direction: "prepared" goes back to the original folder, "database_committed" goes
// forward and removes the staging folder. Recovery answers true once the record is settled and
// false when it has to stay.
TEST_F(LibraryFolderDeletionTest, PendingRecordsAreRolledBackFinishedOrKept) {
  const LibraryCollection shows = create(QStringLiteral("Shows"));
  const QString original = root_ + QStringLiteral("/Shows");
  const QString staging = root_ + QStringLiteral("/.pelmor-trash-1234");
  auto record = [&](const char* phase) {
    // All four values go into one arg call, so a percent sign inside a path is not taken for a
    // placeholder. They are inserted without JSON escaping, which holds as long as the paths
    // contain no quotes or backslashes.
    setPendingRecord(QStringLiteral("{\"original\":\"%1\",\"staging\":\"%2\",\"collectionId\":\"%3\",\"phase\":\"%4\"}")
                         .arg(original, staging, shows.id, QLatin1String(phase)));
  };
  auto recover = [&](LibraryFolderDeletionOptions options = {}) {
    return testing::awaitTask(service(std::move(options)).recoverPendingDelete());
  };

  // Prepared and renamed: rolled back.
  writeBytes(original + QStringLiteral("/a.mp4"), "a");
  ASSERT_TRUE(QDir().rename(original, staging));
  record("prepared");
  EXPECT_EQ(recover().dataOrNull(), std::optional<bool>(true));
  EXPECT_EQ(bytesOf(original + QStringLiteral("/a.mp4")), "a");
  EXPECT_EQ(pendingRecord(), QString());

  // Prepared, never renamed: simply cleared.
  record("prepared");
  EXPECT_EQ(recover().dataOrNull(), std::optional<bool>(true));
  EXPECT_TRUE(QFileInfo::exists(original + QStringLiteral("/a.mp4")));

  // Committed, and the staging folder cannot go yet: kept, and a new deletion waits for it.
  writeBytes(staging + QStringLiteral("/old.mp4"), "old");
  record("database_committed");
  LibraryFolderDeletionOptions stuck;
  // Stands in for a folder that is in use: it fails with EBUSY and leaves the disk alone. The next
  // recovery runs with the default options and can finish the job.
  stuck.deleteRecursively = [](const QString& folder) {
    return core::Result<void>::failure(
        core::FileSystemException(QStringLiteral("Cannot delete directory"), folder, core::OsError::fromErrno(EBUSY)));
  };
  EXPECT_EQ(recover(stuck).dataOrNull(), std::optional<bool>(false));
  EXPECT_EQ(testing::messageOf(remove(shows, LibraryFolderDeleteMode::deleteContents, stuck)),
            QString::fromLatin1(LibraryFolderDeletionService::kPendingMessage));
  EXPECT_TRUE(QFileInfo::exists(original + QStringLiteral("/a.mp4")));
  EXPECT_EQ(recover().dataOrNull(), std::optional<bool>(true));
  EXPECT_FALSE(QFileInfo::exists(staging));

  // A member missing: nothing to do, the record stays. Not JSON: the call fails, the record stays.
  const QString partial = QStringLiteral("{\"original\":\"%1\",\"phase\":\"prepared\"}").arg(original);
  setPendingRecord(partial);
  EXPECT_EQ(recover().dataOrNull(), std::optional<bool>(false));
  EXPECT_EQ(pendingRecord(), partial);
  // Three kinds of unreadable record: text cut off in the middle, an array where an object is
  // needed, and a number where a path is needed. Unlike the incomplete record above, these make
  // the recovery fail, and a new deletion is refused too, so neither acts on a guess.
  for (const QString& corrupt : {QStringLiteral("{\"original\":"), QStringLiteral("[1,2]"),
                                 QStringLiteral("{\"original\":1,\"staging\":\"s\",\"collectionId\":\"c\"}")}) {
    SCOPED_TRACE(corrupt.toStdString());
    setPendingRecord(corrupt);
    EXPECT_TRUE(recover().isFailure());
    EXPECT_TRUE(remove(shows, LibraryFolderDeleteMode::deleteContents).isFailure());
    EXPECT_EQ(pendingRecord(), corrupt);
    EXPECT_TRUE(QFileInfo::exists(original + QStringLiteral("/a.mp4")));
  }
}

}  // namespace
}  // namespace app::library
