/*
 * Checks what the service answers and stores when a root is confirmed, changed or asked about,
 * from plain refusals to records left by an interrupted change. Tests set up files and rows, write
 * special states straight into the database, call the service and read the settings back. Two
 * settings matter throughout: the confirmed root and the record of a change under way. The record
 * reads "<absent>" while none was ever stored and empty once a change has cleared it, so the
 * difference tells how far a refused change had got.
 */
#include "core/process/process_work_admission_gate.h"
#include "features/library/data/library_root_test_support.h"

namespace app::library {
namespace {

using testing::awaitTask;
using testing::messageOf;

class LibraryRootServiceTest : public testing::LibraryRootTest {
 protected:
  QString folder(const QString& name) { return tempDir().filePath(name); }

  // One such row makes both confirm and changeRoot refuse, so a test deletes it before going on to
  // other cases.
  void journalRow() {
    exec(QStringLiteral("INSERT INTO library_file_operations (id, kind, collection_id, phase) VALUES ('op', "
                        "'collection_create', 'col_x', 'prepared')"));
  }

  // Goes from the download to its media item, so all assets of that item change. The file on disk
  // is not touched, which lets a test make row and disk disagree.
  void setAvailability(qint64 downloadId, const char* value) {
    exec(QStringLiteral("UPDATE physical_assets SET availability = ? WHERE media_item_id = (SELECT media_item_id FROM "
                        "downloads WHERE id = ?)"),
         database::sqlArgs(QString::fromUtf8(value), downloadId));
  }

  // Tests compare the stored record as text, so key order and spacing count. The three-value form
  // of arg fills all places in one pass, so a path containing %1 is not expanded again. Paths are
  // not escaped for JSON and must hold no quotes or backslashes.
  QString record(const QString& oldRoot, const QString& newRoot, const QString& phase) {
    return QStringLiteral(R"({"oldRoot":"%1","newRoot":"%2","phase":"%3"})").arg(oldRoot, newRoot, phase);
  }
};

TEST_F(LibraryRootServiceTest, ConfirmRefusesRootsThatAreNoLibraryFolder) {
  tempDir().writeFile(QStringLiteral("plain-file"), "x");
  struct Case {
    QString root;
    QString message;
  };
  const QString longName(300, QLatin1Char('n'));
  // Paths are trimmed and reduced before they are judged: "/./tmp/.." becomes "/", and home_ with
  // "/x/.." becomes home_. A leading ~ is not expanded but refused like blank text. The
  // 300-character name is longer than the 255 bytes Linux file systems commonly allow for one
  // name.
  const std::vector<Case> cases = {
      {QString(), QStringLiteral("Choose a Library Root before continuing")},
      {QStringLiteral("   "), QStringLiteral("Choose a Library Root before continuing")},
      {QStringLiteral("~/Downloads"), QStringLiteral("Choose a Library Root before continuing")},
      {QStringLiteral(" ~/Downloads "), QStringLiteral("Choose a Library Root before continuing")},
      {QStringLiteral("/"), QStringLiteral("Choose a folder instead of a drive or filesystem root")},
      {QStringLiteral("/./tmp/.."), QStringLiteral("Choose a folder instead of a drive or filesystem root")},
      {home_, QStringLiteral("Choose a folder inside your home directory, not home itself")},
      {home_ + QStringLiteral("/"), QStringLiteral("Choose a folder inside your home directory, not home itself")},
      {home_ + QStringLiteral("/x/.."), QStringLiteral("Choose a folder inside your home directory, not home itself")},
      {folder(longName), QString::fromUtf8(LibraryPathPolicy::kTooLongMessage)},
      // The folder cannot be made where a file is.
      {folder(QStringLiteral("plain-file/Library")), QStringLiteral("Cannot create folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.toStdString());
    const auto confirmed = awaitTask(service_->confirm(c.root));
    ASSERT_TRUE(confirmed.isFailure());
    EXPECT_TRUE(messageOf(confirmed).contains(c.message)) << messageOf(confirmed).toStdString();
    // A refused root stores nothing. The cases share one database, so a value stored by one would
    // also fail the cases after it.
    EXPECT_EQ(confirmedSetting(), QStringLiteral("<absent>"));
    EXPECT_EQ(recordSetting(), QStringLiteral("<absent>"));
  }
  EXPECT_EQ(probesBelow(tempDir().path()), QStringList());

  // Spaces, "." segments and a trailing separator give the same identity, stored and recognised.
  const QString inside = home_ + QStringLiteral("/Videos/Library");
  confirmRoot(QStringLiteral("  ") + home_ + QStringLiteral("/./Videos//Library/  "));
  EXPECT_EQ(confirmedSetting(), inside);
  EXPECT_TRUE(QFileInfo(inside).isDir());
  EXPECT_TRUE(isConfirmed(inside + QStringLiteral("/")));
  // The folder x was never created, so ".." is resolved in the text of the path and not by asking
  // the file system. Letter case, by contrast, is kept and counts, as the next check shows.
  EXPECT_TRUE(isConfirmed(home_ + QStringLiteral("/Videos/x/../Library")));
  EXPECT_FALSE(isConfirmed(home_ + QStringLiteral("/videos/library")));
  EXPECT_EQ(probesBelow(tempDir().path()), QStringList());
}

TEST_F(LibraryRootServiceTest, ConfirmFollowsTheStoredState) {
  confirmRoot(root_);
  // Another folder while no collection and no journal row exists simply replaces the root.
  const QString other = folder(QStringLiteral("Other"));
  confirmRoot(other);
  EXPECT_EQ(confirmedSetting(), other);
  confirmRoot(root_);

  create(QStringLiteral("Films"));
  auto refused = awaitTask(service_->confirm(other));
  EXPECT_EQ(messageOf(refused), QStringLiteral("Library Root cannot change while Collections exist"));
  EXPECT_EQ(confirmedSetting(), root_);
  // The confirmed root itself again: its folder comes back.
  ASSERT_TRUE(QDir(root_).removeRecursively());
  // The trailing slash is reduced first, so this counts as the same root and not as a change,
  // which the existing collection would forbid.
  confirmRoot(root_ + QStringLiteral("/"));
  EXPECT_TRUE(QFileInfo(root_).isDir());
  EXPECT_EQ(confirmedSetting(), root_);

  // An open journal row blocks even the root that is already confirmed. It is deleted again below
  // so that the next refusal can come from the record alone.
  journalRow();
  EXPECT_EQ(messageOf(awaitTask(service_->confirm(root_))),
            QStringLiteral("Finish Library recovery before changing Library Root"));
  exec(QStringLiteral("DELETE FROM library_file_operations"));

  storeSetting(library_root_key::operation, record(root_, other, QStringLiteral("copying")));
  EXPECT_EQ(messageOf(awaitTask(service_->confirm(root_))), QStringLiteral("Finish the pending Library Root recovery first"));
  EXPECT_EQ(confirmedSetting(), root_);
  EXPECT_EQ(probesBelow(tempDir().path()), QStringList());
}

TEST_F(LibraryRootServiceTest, IsConfirmedRefreshesDetachedAssetsUnlessAChangeIsUnderWay) {
  confirmRoot(root_);
  const qint64 present = download(root_, QStringLiteral("present.mp4"));
  const qint64 gone = download(root_, QStringLiteral("gone.mp4"));
  const qint64 untouched = download(root_, QStringLiteral("untouched.mp4"));
  ASSERT_TRUE(QFile::remove(root_ + QStringLiteral("/gone.mp4")));
  ASSERT_TRUE(QFile::remove(root_ + QStringLiteral("/untouched.mp4")));
  // The third row stays "available" although its file is gone, which would reveal a refresh that
  // looks at more than the detached rows.
  for (qint64 id : {present, gone}) setAvailability(id, asset_availability::detached);

  // Text that cannot be parsed counts as a change under way. The answer is then false even for the
  // confirmed root, and the refresh is left out, so present stays detached although its file is
  // there.
  storeSetting(library_root_key::operation, QStringLiteral("{not json"));
  EXPECT_FALSE(isConfirmed(root_));
  EXPECT_EQ(availabilityOf(present), QStringLiteral("detached"));

  // Blank text means no change.
  storeSetting(library_root_key::operation, QStringLiteral("  "));
  // The refresh does not depend on the answer: asking about a folder that is not the root gives
  // false and still settles both detached rows from what is on disk.
  EXPECT_FALSE(isConfirmed(folder(QStringLiteral("elsewhere"))));
  EXPECT_EQ(availabilityOf(present), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(gone), QStringLiteral("missing"));
  // Only detached rows are looked at.
  EXPECT_EQ(availabilityOf(untouched), QStringLiteral("available"));
  EXPECT_TRUE(isConfirmed(root_));
}

TEST_F(LibraryRootServiceTest, ChecksAskedForTogetherShareOneRefreshOfTheDetachedAssets) {
  confirmRoot(root_);
  const qint64 present = download(root_, QStringLiteral("present.mp4"));
  setAvailability(present, asset_availability::detached);
  int assetWrites = 0;
  // Connected after setAvailability, so the test's own write to the table is not counted.
  QObject::connect(db_.get(), &database::DatabaseBase::tablesChanged, [&](const QSet<QString>& tables) {
    if (tables.contains(QStringLiteral("physical_assets"))) ++assetWrites;
  });
  // The library's check and the screen's at start.
  auto first = service_->isConfirmed(root_);
  // Both checks are started before either is awaited. Awaiting the first one straight away would
  // leave the second no running refresh to share.
  auto second = service_->isConfirmed(root_);
  EXPECT_TRUE(awaitTask(std::move(first)).dataOrThrow());
  EXPECT_TRUE(awaitTask(std::move(second)).dataOrThrow());
  EXPECT_EQ(assetWrites, 1);
  EXPECT_EQ(availabilityOf(present), QStringLiteral("available"));
}

TEST_F(LibraryRootServiceTest, AChangeHoldsTheInstallLeaseFromStartToEnd) {
  core::ProcessWorkAdmissionGate gate;
  // Comparing the list with {true} shows that the copying step was reported exactly once and that
  // the lease was held then. A hook that never ran would leave the list empty and fail the test.
  std::vector<bool> heldDuringCopy;
  LibraryRootServiceOptions options;
  options.gate = &gate;
  options.onStep = [&](const QString& step) {
    if (step == QLatin1String(library_root_step::copying)) {
      heldDuringCopy.push_back(gate.isInstallHeld() && gate.tryAcquireWork() == nullptr);
    }
  };
  makeService(std::move(options));
  confirmRoot(root_);
  download(root_, QStringLiteral("clip.mp4"));
  const QString target = folder(QStringLiteral("Moved"));

  // A running piece of work turns the change away before a record is written or the target folder
  // is made. Once the lease is released, the same call goes through.
  core::ProcessAdmissionLeasePtr work = gate.tryAcquireWork();
  ASSERT_TRUE(work);
  EXPECT_EQ(messageOf(changeRoot(true, target)),
            QStringLiteral("Wait for the current download action before changing the Library Root"));
  EXPECT_EQ(recordSetting(), QStringLiteral("<absent>"));
  EXPECT_FALSE(QFileInfo::exists(target));
  work->release();

  ASSERT_TRUE(changeRoot(true, target).isSuccess());
  EXPECT_EQ(heldDuringCopy, std::vector<bool>{true});
  EXPECT_FALSE(gate.isInstallHeld());
  // A failed change gives the lease back too.
  EXPECT_TRUE(changeRoot(true, target).isFailure());
  EXPECT_FALSE(gate.isInstallHeld());
  EXPECT_TRUE(gate.tryAcquireWork());
}

TEST_F(LibraryRootServiceTest, MoveRefusalsLeaveTheLibraryWhereItWas) {
  confirmRoot(root_);
  const qint64 clip = download(root_ + QStringLiteral("/Films"), QStringLiteral("clip.mp4"));
  const QString occupied = folder(QStringLiteral("Occupied"));
  // A link outside the root that leads into it.
  const QString intoRoot = folder(QStringLiteral("into-root"));
  ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/Films"), intoRoot));
  tempDir().writeFile(QStringLiteral("Occupied/.hidden"), "x");
  struct Case {
    QString target;
    QString message;
    // What the record holds afterwards.
    QString record;
  };
  // The current root is refused together with folders below it and above it, as tempDir is. A path
  // through a link is judged by where it leads: into-root/Moved is really Films/Moved inside the
  // root. A single hidden file is enough to make Occupied count as not empty.
  const std::vector<Case> cases = {
      {QStringLiteral("~/Downloads"), QStringLiteral("Choose a Library Root before continuing"), QStringLiteral("<absent>")},
      {root_, QStringLiteral("Choose a folder outside the current Library Root to avoid losing files"),
       QStringLiteral("<absent>")},
      {root_ + QStringLiteral("/Films/New"),
       QStringLiteral("Choose a folder outside the current Library Root to avoid losing files"), QStringLiteral("<absent>")},
      {tempDir().path(), QStringLiteral("Choose a folder outside the current Library Root to avoid losing files"),
       QStringLiteral("<absent>")},
      {occupied, QStringLiteral("Choose an empty folder when moving the Library"), QStringLiteral("<absent>")},
      {intoRoot + QStringLiteral("/Moved"),
       QStringLiteral("Choose a folder outside the current Library Root to avoid losing files"), QStringLiteral("<absent>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    const auto changed = changeRoot(true, c.target);
    EXPECT_EQ(messageOf(changed), c.message);
    EXPECT_EQ(recordSetting(), c.record);
    EXPECT_EQ(confirmedSetting(), root_);
  }
  // The folder must not have been created through the link before the refusal came.
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Films/Moved")));

  journalRow();
  EXPECT_EQ(messageOf(changeRoot(true, folder(QStringLiteral("A")))),
            QStringLiteral("Finish Library recovery before changing Library Root"));
  EXPECT_EQ(recordSetting(), QStringLiteral("<absent>"));
  exec(QStringLiteral("DELETE FROM library_file_operations"));

  // An active download in the old root: the record is cleared again.
  const qint64 active = downloadRow(root_, QStringLiteral("running.mp4"), QStringLiteral("downloading"));
  EXPECT_EQ(messageOf(changeRoot(true, folder(QStringLiteral("A")))),
            QStringLiteral("Finish or cancel active downloads before changing the Library Root"));
  // Empty now and no longer "<absent>": unlike the journal row, active downloads are looked at
  // after the record is written, so this refusal has to clear it again.
  EXPECT_TRUE(recordSetting().isEmpty());
  exec(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = ?"), database::sqlArgs(active));

  // A link anywhere below the old root refuses the move before anything is copied.
  ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/Films/clip.mp4"), root_ + QStringLiteral("/Films/link.mp4")));
  const QString linked = folder(QStringLiteral("B"));
  EXPECT_EQ(messageOf(changeRoot(true, linked)),
            QStringLiteral("Library Root contains a symbolic link or reparse point that cannot be copied safely"));
  EXPECT_TRUE(recordSetting().isEmpty());
  EXPECT_EQ(confirmedSetting(), root_);
  EXPECT_EQ(filesBelow(linked), QStringList());
  EXPECT_EQ(savePathOf(clip), root_ + QStringLiteral("/Films"));
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Films/clip.mp4")).isFile());

  // The old root gone: nothing to move.
  ASSERT_TRUE(QDir(root_).removeRecursively());
  const auto unavailable = changeRoot(true, folder(QStringLiteral("C")));
  EXPECT_EQ(messageOf(unavailable), QStringLiteral("The current Library Root is unavailable"));
  EXPECT_EQ(probesBelow(tempDir().path()), QStringList());
}

TEST_F(LibraryRootServiceTest, StartingEmptyChangesNoPathAndMarksWhatIsGone) {
  // With no root confirmed yet, a change is a confirmation.
  ASSERT_TRUE(changeRoot(false, root_).isSuccess());
  EXPECT_EQ(confirmedSetting(), root_);
  // Without an old root there is no transition to record, so the setting was never written.
  EXPECT_TRUE(recordSetting() == QStringLiteral("<absent>"));

  const qint64 kept = download(root_, QStringLiteral("kept.mp4"));
  const qint64 gone = download(root_ + QStringLiteral("/Sub"), QStringLiteral("gone.mp4"));
  const qint64 outside = download(folder(QStringLiteral("Outside")), QStringLiteral("outside.mp4"));
  ASSERT_TRUE(QFile::remove(root_ + QStringLiteral("/Sub/gone.mp4")));
  // This row loses its file as well, so it would turn to "missing" if the check reached beyond the
  // old root.
  ASSERT_TRUE(QFile::remove(folder(QStringLiteral("Outside/outside.mp4"))));
  const QString target = folder(QStringLiteral("Fresh"));
  // The target is not empty. That would refuse a move, but starting empty copies nothing into it.
  tempDir().writeFile(QStringLiteral("Fresh/already.mp4"), "x");

  ASSERT_TRUE(changeRoot(false, target).isSuccess());
  EXPECT_EQ(confirmedSetting(), target);
  EXPECT_TRUE(recordSetting().isEmpty());
  // No file was moved, so the rows keep their old paths. The file of kept is still in the old
  // root, which is why it stays available.
  EXPECT_EQ(savePathOf(kept), root_);
  EXPECT_EQ(assetPathOf(gone), root_ + QStringLiteral("/Sub/gone.mp4"));
  EXPECT_EQ(availabilityOf(kept), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(gone), QStringLiteral("missing"));
  // Not part of the old library.
  EXPECT_EQ(availabilityOf(outside), QStringLiteral("available"));
  EXPECT_TRUE(isConfirmed(target));
}

TEST_F(LibraryRootServiceTest, APendingRecordIsFinishedOnlyForItsOwnFolder) {
  confirmRoot(root_);
  const qint64 clip = download(root_ + QStringLiteral("/Films"), QStringLiteral("clip.mp4"), "clip-bytes");
  const qint64 uncopied = download(root_, QStringLiteral("uncopied.mp4"));
  const QString target = folder(QStringLiteral("New"));
  struct Case {
    QString stored;
    QString askedFor;
    QString message;
  };
  // The records are wrong in different ways: another folder is asked for, oldRoot is missing, the
  // text is an array, the phase is unknown, or the new root lies inside the old one. The last two
  // name the very folder asked for and are still refused, so a matching folder is not enough.
  const std::vector<Case> cases = {
      {record(root_, target, QStringLiteral("copied")), folder(QStringLiteral("Elsewhere")),
       QStringLiteral("Finish the pending Library Root recovery first")},
      {QStringLiteral(R"({"newRoot":"%1","phase":"copied"})").arg(target), target,
       QStringLiteral("Finish the pending Library Root recovery first")},
      {QStringLiteral("[1,2]"), target, QStringLiteral("Finish the pending Library Root recovery first")},
      {record(root_, target, QStringLiteral("verifying")), target, QStringLiteral("The pending Library copy state is invalid")},
      {record(root_, root_ + QStringLiteral("/Films"), QStringLiteral("copied")), root_ + QStringLiteral("/Films"),
       QStringLiteral("Choose a folder outside the current Library Root to avoid losing files")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    storeSetting(library_root_key::operation, c.stored);
    EXPECT_EQ(messageOf(changeRoot(true, c.askedFor)), c.message);
    // A refusal here keeps the record as it was. Clearing it would let a later call treat the
    // unfinished change as if it had never begun.
    EXPECT_EQ(recordSetting(), c.stored);
    EXPECT_EQ(confirmedSetting(), root_);
    EXPECT_FALSE(isConfirmed(root_));
  }

  // A record that does not parse fails every call and stays; nothing crashes.
  storeSetting(library_root_key::operation, QStringLiteral(R"({"oldRoot":)"));
  // Asking to start empty does not bypass the record either. It fails before the target folder is
  // created.
  const auto corrupt = changeRoot(false, target);
  ASSERT_TRUE(corrupt.isFailure());
  EXPECT_FALSE(messageOf(corrupt).isEmpty());
  EXPECT_EQ(recordSetting(), QStringLiteral(R"({"oldRoot":)"));
  EXPECT_FALSE(QFileInfo::exists(target));

  // "copied" after the old root vanished: the verified copy is what the rows point at now.
  ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/Films")));
  ASSERT_TRUE(QFile::copy(root_ + QStringLiteral("/Films/clip.mp4"), target + QStringLiteral("/Films/clip.mp4")));
  const QString oldRoot = root_ + QStringLiteral("-gone");
  // With the old root renamed away there is nothing left to copy from or compare with, so the
  // change can finish only because the record already says "copied".
  ASSERT_TRUE(QDir().rename(root_, oldRoot));
  storeSetting(library_root_key::operation, record(root_, target, QStringLiteral("copied")));
  ASSERT_TRUE(changeRoot(true, target).isSuccess());
  EXPECT_EQ(confirmedSetting(), target);
  EXPECT_TRUE(recordSetting().isEmpty());
  // A row is repointed when its file is found at the new place. clip.mp4 was copied there and
  // follows; uncopied.mp4 was not.
  EXPECT_EQ(savePathOf(clip), target + QStringLiteral("/Films"));
  EXPECT_EQ(assetPathOf(clip), target + QStringLiteral("/Films/clip.mp4"));
  // No copy of it in the new root: it keeps pointing where it was.
  EXPECT_EQ(savePathOf(uncopied), root_);
  EXPECT_TRUE(isConfirmed(target));
}

TEST_F(LibraryRootServiceTest, AnInterruptedCopyIsCopiedAgainOrGivenUp) {
  confirmRoot(root_);
  const qint64 clip = download(root_ + QStringLiteral("/Films"), QStringLiteral("clip.mp4"), "the whole clip");
  const QString target = folder(QStringLiteral("New"));
  // A partial copy from before: replaced, then verified.
  tempDir().writeFile(QStringLiteral("New/Films/clip.mp4"), "the");
  // Only 3 of the clip's 14 bytes are at the target, so a resumed copy that skipped files already
  // there would leave it cut short.
  storeSetting(library_root_key::operation, record(root_, target, QStringLiteral("copying")));
  // The flag says not to move, yet the files are copied and the row is repointed: a pending record
  // is finished as the move it describes. The target is not empty either, which would refuse a new
  // move.
  ASSERT_TRUE(changeRoot(false, target).isSuccess());
  EXPECT_EQ(confirmedSetting(), target);
  EXPECT_TRUE(recordSetting().isEmpty());
  EXPECT_EQ(savePathOf(clip), target + QStringLiteral("/Films"));
  QFile copy(target + QStringLiteral("/Films/clip.mp4"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("the whole clip"));
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Films/clip.mp4")).isFile());

  // "copying" whose old root is gone cannot be finished: the record goes, the root stays.
  const QString next = folder(QStringLiteral("Next"));
  // The old root named here was never created. A record at "copying" still needs its source,
  // unlike one at "copied", so the change fails. Clearing the record leaves the confirmed root
  // usable and lets another change begin.
  storeSetting(library_root_key::operation, record(folder(QStringLiteral("Vanished")), next, QStringLiteral("copying")));
  const auto given = changeRoot(true, next);
  EXPECT_EQ(messageOf(given), QStringLiteral("The current Library Root is unavailable. The incomplete copy was kept."));
  EXPECT_TRUE(recordSetting().isEmpty());
  EXPECT_EQ(confirmedSetting(), target);
}

}  // namespace
}  // namespace app::library
