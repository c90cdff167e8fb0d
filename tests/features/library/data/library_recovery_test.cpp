/*
 * Builds by hand the state an interrupted library operation leaves behind, as journal rows,
 * collection and download rows and files on disk, then runs a recovery pass and compares the
 * returned counts with what the journal, disk and database hold afterwards. Two table-driven tests
 * cover the journal kinds for collections and for download moves, one outcome per case; the
 * remaining tests put several rows into one pass to check order, isolation of errors and repeated
 * passes. The cases of a table share one database and one folder tree, so what a case creates is
 * still there for the next, and only the journal is emptied in between.
 */
#include "features/library/data/library_file_operation_recovery_service.h"

#include "features/library/data/library_repository_test_support.h"
#include "features/library/public/domain/library_repository.h"

#include <functional>

namespace app::library {
namespace {

using database::SqlValue;

class LibraryRecoveryTest : public testing::LibraryRepositoryTest {
 protected:
  // The base fixture runs first because db_ is dereferenced here, and root_ is created up front so
  // that cases can rename files directly into it.
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    QDir().mkpath(root_);
    recovery_ = std::make_unique<LibraryFileOperationRecoveryService>(*db_);
  }
  // Destroys the service while the database it was built from still exists; the base fixture is
  // torn down after it.
  void TearDown() override {
    recovery_.reset();
    LibraryRepositoryTest::TearDown();
  }

  // Inserts the row directly instead of going through the repository, so no folder appears on disk
  // and a case can let the two disagree. A parent of nullopt is stored as NULL, which makes a root
  // collection. Position defaults to 0, so roots from different cases share that position.
  void collectionRow(const QString& id, std::optional<QString> parent, const QString& name, qint64 position = 0) {
    exec(QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) VALUES "
                        "(?, ?, ?, ?, ?)"),
         database::sqlArgs(id, SqlValue(parent), name, name.toLower(), position));
  }

  // Writes the journal row of an operation that stopped in the given phase. Absent optionals
  // become NULL, which is how cases leave out a path or an id. created_at is not set here, so a
  // test that depends on the order of rows has to update it afterwards.
  void operation(const QString& id, const QString& kind, std::optional<qint64> downloadId,
                 std::optional<QString> collectionId, std::optional<QString> oldPath, std::optional<QString> newPath,
                 const QString& phase = QStringLiteral("prepared")) {
    exec(
        QStringLiteral("INSERT INTO library_file_operations (id, kind, download_id, collection_id, old_path, new_path, "
                       "phase) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        database::sqlArgs(id, kind, SqlValue(downloadId), SqlValue(collectionId), SqlValue(oldPath), SqlValue(newPath),
                          phase));
  }

  // A failed pass is reported as a test failure and then yields -1 for each count, a value no
  // expected report contains, so the caller's comparison fails too instead of matching by chance.
  LibraryRecoveryReport recover() {
    auto report = testing::awaitTask(recovery_->recover(root_));
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    return report.dataOrNull().value_or(LibraryRecoveryReport{-1, -1, -1});
  }

  bool rowLeft(const QString& id) {
    return count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations WHERE id = ?"), database::sqlArgs(id)) ==
           1;
  }

  QString folder(const QString& relative) { return root_ + QLatin1Char('/') + relative; }
  void makeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(folder(relative))); }
  // Creates missing parent folders first, because QFile does not. The ASSERT leaves only this
  // helper, so a caller carries on after a failed open with the failure recorded.
  void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  std::unique_ptr<LibraryFileOperationRecoveryService> recovery_;
};

// One row of a replay table. arrange builds the state, and check runs after the pass for whatever
// the counts cannot show. Both lambdas capture locals of the test by reference, so they see the id
// that the latest arrange chose.
struct ReplayCase {
  const char* label;
  std::function<void()> arrange;
  LibraryRecoveryReport expected;
  // True for the unresolved cases: a row that could not be settled must stay in the journal, while
  // a recovered or discarded one must be gone.
  bool rowStays;
  std::function<void()> check;
};

TEST_F(LibraryRecoveryTest, AnEmptyJournalTouchesNothing) { EXPECT_EQ(recover(), (LibraryRecoveryReport{0, 0, 0})); }

TEST_F(LibraryRecoveryTest, CollectionRowsReplayByWhatDiskAndDatabaseHold) {
  // The report counts recovered, discarded and unresolved rows, in that order. A recovered row is
  // finished or found finished, a discarded one is dropped as having nothing to complete, and an
  // unresolved one is kept.
  const LibraryRecoveryReport recovered{1, 0, 0};
  const LibraryRecoveryReport discarded{0, 1, 0};
  const LibraryRecoveryReport unresolved{0, 0, 1};
  int n = 0;
  QString id;
  // The same string names the journal row and, in most cases, the collection, so each case gets
  // its own: col_case_1, col_case_2 and so on.
  auto fresh = [&] { id = QStringLiteral("col_case_%1").arg(++n); };
  // Folder names differ from case to case (Old1, Old2, Old3) because earlier folders and
  // collections stay in place. A reused name could turn a "folder missing" case into a "both
  // folders exist" one.
  const std::vector<ReplayCase> cases = {
      {"create without its collection",
       [&] {
         fresh();
         operation(id, "collection_create", {}, id, {}, folder("Gone"));
       },
       discarded, false, [] {}},
      {"create whose folder is missing",
       [&] {
         // The collection row exists, so the creation counts as wanted and the missing folder is
         // made at the journal's new path, including the absent parent Deep.
         fresh();
         collectionRow(id, {}, "Made");
         operation(id, "collection_create", {}, id, {}, folder("Deep/Made"), "filesystem_applied");
       },
       recovered, false, [&] { EXPECT_TRUE(QFileInfo(folder("Deep/Made")).isDir()); }},
      {"create without a path",
       [&] {
         fresh();
         collectionRow(id, {}, "NoPath");
         operation(id, "collection_create", {}, id, {}, {});
       },
       unresolved, true, [] {}},
      {"provisional that received a download",
       [&] {
         // The assigned download is what separates this case from the empty provisional below:
         // once something has been put into the collection, it is kept.
         fresh();
         collectionRow(id, {}, "Batch");
         const qint64 d = downloadRow(folder("Batch"), "a.mp4");
         ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(id, d, {})).isSuccess());
         operation(id, "organization_collection_prepare", {}, id, {}, folder("Batch"), "filesystem_applied");
       },
       recovered, false,
       [&] { EXPECT_EQ(count("SELECT COUNT(*) FROM library_collections WHERE id = ?", database::sqlArgs(id)), 1); }},
      {"empty provisional",
       [&] {
         // With no download and nothing in the folder, the preparation is undone on both sides:
         // the folder and the collection row both go.
         fresh();
         collectionRow(id, {}, "Empty");
         makeFolder("Empty");
         operation(id, "organization_collection_prepare", {}, id, {}, folder("Empty"), "filesystem_applied");
       },
       discarded, false,
       [&] {
         EXPECT_FALSE(QFileInfo::exists(folder("Empty")));
         EXPECT_EQ(count("SELECT COUNT(*) FROM library_collections WHERE id = ?", database::sqlArgs(id)), 0);
       }},
      {"provisional holding a hidden file",
       [&] {
         // A dot file counts as content. A directory listing that leaves out hidden entries would
         // take this folder for empty, so the case expects the row to stay instead of a clean-up.
         fresh();
         collectionRow(id, {}, "Hidden");
         writeFile(folder("Hidden/.keep"), "x");
         operation(id, "organization_collection_prepare", {}, id, {}, folder("Hidden"), "filesystem_applied");
       },
       unresolved, true, [] {}},
      {"delete with row and folder",
       [&] {
         // Row and folder both still exist, so the delete never took effect. It is dropped and not
         // carried out, and the folder survives.
         fresh();
         collectionRow(id, {}, "Both");
         makeFolder("Both");
         operation(id, "collection_delete", {}, id, folder("Both"), {});
       },
       discarded, false, [&] { EXPECT_TRUE(QFileInfo(folder("Both")).isDir()); }},
      {"delete with neither",
       [&] {
         fresh();
         operation(id, "collection_delete", {}, id, folder("Neither"), {});
       },
       recovered, false, [] {}},
      {"delete with only the folder",
       [&] {
         // The collection row is gone but its folder is not, and nothing here tells whether the
         // folder may be removed, so the row is left in the journal.
         fresh();
         makeFolder("OnlyFolder");
         operation(id, "collection_delete", {}, id, folder("OnlyFolder"), {});
       },
       unresolved, true, [] {}},
      {"delete with only the row",
       [&] {
         // The folder is already gone, so replay goes forward and deletes the collection row that
         // was left over.
         fresh();
         collectionRow(id, {}, "OnlyRow");
         operation(id, "collection_delete", {}, id, folder("OnlyRow"), {}, "filesystem_applied");
       },
       recovered, false,
       [&] { EXPECT_EQ(count("SELECT COUNT(*) FROM library_collections WHERE id = ?", database::sqlArgs(id)), 0); }},
      {"rename that never reached the disk",
       [&] {
         fresh();
         collectionRow(id, {}, "Old1");
         makeFolder("Old1");
         operation(id, "collection_rename", {}, id, folder("Old1"), folder("New1"));
       },
       discarded, false, [] {}},
      {"rename with no folder at all",
       [&] {
         fresh();
         collectionRow(id, {}, "Old2");
         operation(id, "collection_rename", {}, id, folder("Old2"), folder("New2"));
       },
       unresolved, true, [] {}},
      {"rename with both folders, stored at the old path",
       [&] {
         // With both folders present, the disk alone cannot tell which belongs to the collection.
         // The stored name decides: Old3 still resolves to the old path, so nothing is settled.
         // The next case has the same disk state but stores New4, the new path, and counts as
         // recovered.
         fresh();
         collectionRow(id, {}, "Old3");
         makeFolder("Old3");
         makeFolder("New3");
         operation(id, "collection_rename", {}, id, folder("Old3"), folder("New3"));
       },
       unresolved, true, [] {}},
      {"rename with both folders, stored at the new path",
       [&] {
         fresh();
         collectionRow(id, {}, "New4");
         makeFolder("Old4");
         makeFolder("New4");
         operation(id, "collection_rename", {}, id, folder("Old4"), folder("New4"));
       },
       recovered, false, [] {}},
      {"rename whose folder moved",
       [&] {
         // The phase claims the database was committed, yet the collection is still named Old5.
         // Replay follows the state it finds: it renames the collection to New5 and rewrites the
         // save path of the download from Old5 to New5.
         fresh();
         collectionRow(id, {}, "Old5");
         makeFolder("New5");
         const qint64 d = downloadRow(folder("Old5"), "in.mp4");
         ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(id, d, {})).isSuccess());
         operation(id, "collection_rename", {}, id, folder("Old5"), folder("New5"), "database_committed");
       },
       recovered, false,
       [&] {
         EXPECT_EQ(text("SELECT name FROM library_collections WHERE id = ?", database::sqlArgs(id)),
                   QStringLiteral("New5"));
         EXPECT_EQ(text("SELECT save_path FROM downloads WHERE filename = 'in.mp4'"), folder("New5"));
       }},
      {"reparent to the root",
       [&] {
         // Moved6 starts below Parent6 and its folder already lies in the root. Other6 at position
         // 3 is the last root collection, as the others sit at 0, so the moved one is appended at
         // 3 + 1 = 4 and its parent becomes NULL.
         fresh();
         collectionRow(QStringLiteral("col_parent6"), {}, "Parent6", 0);
         collectionRow(QStringLiteral("col_other6"), {}, "Other6", 3);
         collectionRow(id, QStringLiteral("col_parent6"), "Moved6");
         makeFolder("Parent6");
         makeFolder("Moved6");
         operation(id, "collection_reparent", {}, id, folder("Parent6/Moved6"), folder("Moved6"), "filesystem_applied");
       },
       recovered, false,
       [&] {
         EXPECT_TRUE(single("SELECT parent_id FROM library_collections WHERE id = ?", database::sqlArgs(id)).isNull());
         EXPECT_EQ(count("SELECT sibling_position FROM library_collections WHERE id = ?", database::sqlArgs(id)), 4);
       }},
      {"reparent into a folder no collection owns",
       [&] {
         // The folder did arrive, but Stranger has no collection row, so there is no parent id
         // that could be stored for the new place.
         fresh();
         collectionRow(id, {}, "Moved7");
         makeFolder("Stranger/Moved7");
         operation(id, "collection_reparent", {}, id, folder("Moved7"), folder("Stranger/Moved7"));
       },
       unresolved, true, [] {}},
      {"unknown kind",
       [&] {
         fresh();
         operation(id, "collection_shuffle", {}, id, {}, {});
       },
       unresolved, true, [] {}},
      {"a parent cycle is an error of that row alone",
       [&] {
         // The loop is closed with an UPDATE because the second row names the first as its parent.
         // The journal row carries id, but its collection is col_cycle_a, whose path cannot be
         // worked out by following parents. The cycle stays in the database, so a case added after
         // this one would run with it present.
         fresh();
         collectionRow(QStringLiteral("col_cycle_a"), {}, "CycleA");
         collectionRow(QStringLiteral("col_cycle_b"), QStringLiteral("col_cycle_a"), "CycleB");
         exec("UPDATE library_collections SET parent_id = 'col_cycle_b' WHERE id = 'col_cycle_a'");
         makeFolder("Both8");
         makeFolder("Again8");
         operation(id, "collection_rename", {}, QStringLiteral("col_cycle_a"), folder("Both8"), folder("Again8"));
       },
       unresolved, true, [] {}},
  };
  for (const ReplayCase& c : cases) {
    c.arrange();
    const QString caseId = id;
    EXPECT_EQ(recover(), c.expected) << c.label;
    EXPECT_EQ(rowLeft(caseId), c.rowStays) << c.label;
    c.check();
    // Unresolved rows are still there and would be counted again in the report of the next case.
    exec("DELETE FROM library_file_operations");
  }
}

TEST_F(LibraryRecoveryTest, DownloadMovesFinishOnceWithEveryFileThereExactlyOnce) {
  const LibraryRecoveryReport recovered{1, 0, 0};
  const LibraryRecoveryReport discarded{0, 1, 0};
  const LibraryRecoveryReport unresolved{0, 0, 1};
  collectionRow(QStringLiteral("col_clips"), {}, "Clips");
  makeFolder("Clips");
  const QString from = tempDir().filePath(QStringLiteral("from"));
  int n = 0;
  QString op;
  qint64 id = 0;
  // The file's content is its own name, so two downloads never hold equal bytes and a copy is
  // recognisable as one.
  auto fresh = [&](const char* name) {
    op = QStringLiteral("op-%1").arg(++n);
    id = download(from, QString::fromUtf8(name), QByteArray(name));
  };
  const std::vector<ReplayCase> cases = {
      {"record deleted",
       [&] {
         // The file is still at its source, but with no download record left there is nothing to
         // update, so the row is dropped.
         fresh("gone.mp4");
         exec("DELETE FROM downloads WHERE id = ?", database::sqlArgs(id));
         operation(op, "download_move", id, {}, from + "/gone.mp4", folder("Clips/gone.mp4"));
       },
       discarded, false, [] {}},
      {"never moved, with a cut-off work file",
       [&] {
         // The work file's name is derived from the operation id, which is how recovery can find
         // the half-written copy and remove it. The check expects Clips to be completely empty, so
         // this case has to come before those that leave files there.
         fresh("stay.mp4");
         writeFile(folder("Clips/") + library_operation::moveWorkFileName(op), "half");
         operation(op, "download_move", id, {}, from + "/stay.mp4", folder("Clips/stay.mp4"));
       },
       discarded, false,
       [&] {
         EXPECT_TRUE(QFileInfo::exists(from + "/stay.mp4"));
         EXPECT_EQ(filesBelow(folder("Clips")), QStringList());
       }},
      {"moved, record not yet",
       [&] {
         // The file is at its target while the record still names the source. Recovery brings the
         // save path, the asset path and the collection assignment in line, taking the collection
         // from the folder the file now lies in.
         fresh("moved.mp4");
         QFile::rename(from + "/moved.mp4", folder("Clips/moved.mp4"));
         operation(op, "download_move", id, {}, from + "/moved.mp4", folder("Clips/moved.mp4"), "filesystem_applied");
       },
       recovered, false,
       [&] {
         EXPECT_EQ(savePathOf(id), folder("Clips"));
         EXPECT_EQ(assetPathOf(id), folder("Clips/moved.mp4"));
         EXPECT_EQ(text("SELECT collection_id FROM library_collection_assignments WHERE download_id = ?",
                        database::sqlArgs(id)),
                   QStringLiteral("col_clips"));
       }},
      {"moved to the root itself",
       [&] {
         // The root belongs to no collection, so the assignment made here beforehand has to be
         // removed and not replaced by another.
         fresh("top.mp4");
         ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(QStringLiteral("col_clips"), id, {})).isSuccess());
         QFile::rename(from + "/top.mp4", folder("top.mp4"));
         operation(op, "download_move", id, {}, from + "/top.mp4", folder("top.mp4"), "filesystem_applied");
       },
       recovered, false,
       [&] {
         EXPECT_EQ(
             count("SELECT COUNT(*) FROM library_collection_assignments WHERE download_id = ?", database::sqlArgs(id)),
             0);
       }},
      {"copy published, source not yet removed",
       [&] {
         // Both files hold the same bytes, so the target is a complete copy and the source may be
         // deleted. The case after the root move and the one below differ only in this: with
         // different bytes neither file is touched.
         fresh("twice.mp4");
         QFile::copy(from + "/twice.mp4", folder("Clips/twice.mp4"));
         operation(op, "download_move", id, {}, from + "/twice.mp4", folder("Clips/twice.mp4"), "filesystem_applied");
       },
       recovered, false,
       [&] {
         EXPECT_FALSE(QFileInfo::exists(from + "/twice.mp4"));
         EXPECT_TRUE(QFileInfo::exists(folder("Clips/twice.mp4")));
         EXPECT_EQ(savePathOf(id), folder("Clips"));
       }},
      {"two different files",
       [&] {
         // The target holds other bytes than the source, so it may be an unrelated file. Deleting
         // either one could lose data, hence both stay and so does the row.
         fresh("differ.mp4");
         writeFile(folder("Clips/differ.mp4"), "something else");
         operation(op, "download_move", id, {}, from + "/differ.mp4", folder("Clips/differ.mp4"));
       },
       unresolved, true,
       [&] {
         EXPECT_TRUE(QFileInfo::exists(from + "/differ.mp4"));
         EXPECT_TRUE(QFileInfo::exists(folder("Clips/differ.mp4")));
       }},
      {"no file anywhere",
       [&] {
         fresh("lost.mp4");
         QFile::remove(from + "/lost.mp4");
         operation(op, "download_move", id, {}, from + "/lost.mp4", folder("Clips/lost.mp4"));
       },
       unresolved, true, [] {}},
      {"already complete",
       [&] {
         fresh("done.mp4");
         QFile::rename(from + "/done.mp4", folder("Clips/done.mp4"));
         // The value 5 is a marker: the check reads it back to show that a record already at its
         // target is not written again, though the row still counts as recovered.
         exec("UPDATE downloads SET save_path = ?, updated_at = 5 WHERE id = ?",
              database::sqlArgs(folder("Clips"), id));
         operation(op, "download_move", id, {}, from + "/done.mp4", folder("Clips/done.mp4"), "database_committed");
       },
       recovered, false,
       [&] {
         EXPECT_EQ(count("SELECT updated_at FROM downloads WHERE id = ?", database::sqlArgs(id)), 5)
             << "no database write";
       }},
      {"same path, file in place, record elsewhere",
       [&] {
         fresh("same.mp4");
         QFile::rename(from + "/same.mp4", folder("Clips/same.mp4"));
         // The "./" makes the two strings differ while they name one file. Compared as plain text
         // they would look like two equal copies, and removing the source as in the twice.mp4 case
         // would delete the only file.
         operation(op, "download_move", id, {}, folder("Clips/same.mp4"), folder("Clips/./same.mp4"),
                   "filesystem_applied");
       },
       recovered, false, [&] { EXPECT_EQ(savePathOf(id), folder("Clips")); }},
      {"same path, file missing",
       [&] {
         // The file does exist in the from folder, but at neither path the journal names, so the
         // record must keep pointing there.
         fresh("vanished.mp4");
         operation(op, "download_move", id, {}, folder("Clips/vanished.mp4"), folder("Clips/vanished.mp4"));
       },
       unresolved, true, [&] { EXPECT_EQ(savePathOf(id), from); }},
      {"missing fields",
       [&] {
         // Without an old path the move cannot be judged, so nothing is guessed from the new path
         // alone.
         fresh("fields.mp4");
         operation(op, "download_move", id, {}, {}, folder("Clips/fields.mp4"));
       },
       unresolved, true, [] {}},
  };
  for (const ReplayCase& c : cases) {
    c.arrange();
    const QString caseOp = op;
    EXPECT_EQ(recover(), c.expected) << c.label;
    EXPECT_EQ(rowLeft(caseOp), c.rowStays) << c.label;
    c.check();
    exec("DELETE FROM library_file_operations");
  }
}

// The first row fails on a parent cycle and the second names a collection that does not exist,
// which is normally discarded. One unresolved and one discarded row show that the error stayed
// with its own row.
TEST_F(LibraryRecoveryTest, OneFailingRowDoesNotStopTheNext) {
  collectionRow(QStringLiteral("col_b"), {}, "B");
  collectionRow(QStringLiteral("col_a"), QStringLiteral("col_b"), "A");
  exec("UPDATE library_collections SET parent_id = 'col_a' WHERE id = 'col_b'");
  makeFolder("X");
  makeFolder("Y");
  operation("first", "collection_rename", {}, QStringLiteral("col_a"), folder("X"), folder("Y"));
  // Runs while "first" is the only row, so only that one gets created_at 1.
  exec("UPDATE library_file_operations SET created_at = 1");
  operation("second", "collection_create", {}, QStringLiteral("col_none"), {}, folder("Z"));
  EXPECT_EQ(recover(), (LibraryRecoveryReport{0, 1, 1}));
  EXPECT_TRUE(rowLeft("first"));
  EXPECT_FALSE(rowLeft("second"));
}

// One pass over rows that depend on each other: a move into "Other", the rename of "Clips" to
// "Films", then a move into "Films", whose folder only the rename made known.
TEST_F(LibraryRecoveryTest, AMoveAfterARenameInOnePassFindsTheRenamedFolder) {
  collectionRow(QStringLiteral("col_clips"), {}, "Clips");
  collectionRow(QStringLiteral("col_other"), {}, "Other", 1);
  // The disk already has Films while the collection row still says Clips, as after a rename that
  // stopped before its database change.
  makeFolder("Films");
  makeFolder("Other");
  const QString from = tempDir().filePath(QStringLiteral("from"));
  const qint64 first = download(from, QStringLiteral("first.mp4"), "first");
  const qint64 second = download(from, QStringLiteral("second.mp4"), "second");
  conversionJob(QStringLiteral("job_done"), from + QStringLiteral("/second.mp4"), QStringLiteral("completed"));
  // Both jobs read the same file, but only the completed one is expected to follow it to the new
  // path; the queued one keeps the path it was given.
  conversionJob(QStringLiteral("job_queued"), from + QStringLiteral("/second.mp4"), QStringLiteral("queued"));
  QFile::rename(from + "/first.mp4", folder("Other/first.mp4"));
  QFile::rename(from + "/second.mp4", folder("Films/second.mp4"));
  // The journal rows here stay in the default phase "prepared" although the files and the folder
  // have moved, so the pass has to judge by the disk.
  operation("move-1", "download_move", first, {}, from + "/first.mp4", folder("Other/first.mp4"));
  operation("rename", "collection_rename", {}, QStringLiteral("col_clips"), folder("Clips"), folder("Films"));
  operation("move-2", "download_move", second, {}, from + "/second.mp4", folder("Films/second.mp4"));
  // Fixes the order 1, 2, 3. The first move makes recovery look up folders while the collection is
  // still called Clips, so a lookup kept from then would not know Films when move-2 arrives.
  exec("UPDATE library_file_operations SET created_at = CASE id WHEN 'move-1' THEN 1 WHEN 'rename' THEN 2 ELSE 3 END");

  EXPECT_EQ(recover(), (LibraryRecoveryReport{3, 0, 0}));
  EXPECT_EQ(journalRows(), 0);
  EXPECT_EQ(assetPathOf(first), folder("Other/first.mp4"));
  EXPECT_EQ(text("SELECT name FROM library_collections WHERE id = 'col_clips'"), QStringLiteral("Films"));
  EXPECT_EQ(assetPathOf(second), folder("Films/second.mp4"));
  EXPECT_EQ(savePathOf(second), folder("Films"));
  EXPECT_EQ(text("SELECT collection_id FROM library_collection_assignments WHERE download_id = ?",
                 database::sqlArgs(second)),
            QStringLiteral("col_clips"));
  EXPECT_EQ(text("SELECT input_path FROM conversion_jobs WHERE id = 'job_done'"), folder("Films/second.mp4"));
  EXPECT_EQ(text("SELECT input_path FROM conversion_jobs WHERE id = 'job_queued'"), from + "/second.mp4");
}

// Rows are deleted once their pass is over; when that fails, each keeps its committed changes,
// counts as unresolved and is settled by the next pass without doing anything twice.
TEST_F(LibraryRecoveryTest, RowsWhoseDeletionFailsAreSettledByTheNextPass) {
  collectionRow(QStringLiteral("col_clips"), {}, "Clips");
  makeFolder("Clips");
  const QString from = tempDir().filePath(QStringLiteral("from"));
  const qint64 moved = download(from, QStringLiteral("moved.mp4"), "moved");
  QFile::rename(from + "/moved.mp4", folder("Clips/moved.mp4"));
  operation("move", "download_move", moved, {}, from + "/moved.mp4", folder("Clips/moved.mp4"));
  operation("gone", "collection_create", {}, QStringLiteral("col_none"), {}, folder("None"));
  // ABORT makes each DELETE on the journal fail but lets updates through, so a row can still
  // advance its phase while it cannot be removed.
  exec("CREATE TRIGGER keep_operations BEFORE DELETE ON library_file_operations BEGIN SELECT RAISE(ABORT, 'kept'); "
       "END");

  // One row would otherwise be recovered and the other discarded; because neither could be
  // deleted, both count as unresolved.
  EXPECT_EQ(recover(), (LibraryRecoveryReport{0, 0, 2}));
  EXPECT_EQ(journalRows(), 2);
  // The row was written as "prepared", so the phase shows that the move's database change was
  // committed before the deletion failed.
  EXPECT_EQ(text("SELECT phase FROM library_file_operations WHERE id = 'move'"), QStringLiteral("database_committed"));
  EXPECT_EQ(assetPathOf(moved), folder("Clips/moved.mp4"));

  exec("DROP TRIGGER keep_operations");
  // With deletion possible again, the move is found already complete and counts as recovered, and
  // the creation without a collection is discarded.
  EXPECT_EQ(recover(), (LibraryRecoveryReport{1, 1, 0}));
  EXPECT_EQ(journalRows(), 0);
  EXPECT_EQ(assetPathOf(moved), folder("Clips/moved.mp4"));
  // Exactly one file shows that the second pass made no further copy and left no work file.
  EXPECT_EQ(filesBelow(folder("Clips")), QStringList{QStringLiteral("moved.mp4")});
}

}  // namespace
}  // namespace app::library
