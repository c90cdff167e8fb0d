/*
 * Runs discovery passes over a real folder tree and a real database and checks what each pass
 * records. A test lays down files and rows, calls reconcile, and compares the returned report and
 * the rows read back with what is on disk. Passes in one test build on each other: the rows left
 * by one are what the next compares the disk with, so the order of file changes and passes
 * matters. The options replace the clock or the opening of folders where a test needs a fixed time
 * or a failure at one exact folder. One case needs a reader without the superuser's rights and may
 * run its pass in a child process.
 */
#include "features/library/data/library_discovery_service.h"

#include "core/database/queries/media_queries.h"
#include "features/library/data/library_repository_test_support.h"
#include "support/child_runs.h"
#include "support/media_clips.h"

#include <QtCore/QCoreApplication>

#include <QtCore/QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

namespace app::testing {
namespace {

using library::LibraryDiscoveryReport;
using library::LibraryDiscoveryService;

// The lookups take a path relative to the root and split it into folder and file name, because the
// asset rows keep the two in separate columns. A lookup that finds no row answers "<null>".
class LibraryDiscoveryTest : public LibraryRepositoryTest {
 protected:
  // The root has to exist before a test starts, since a pass over an absent root counts as offline
  // and records nothing.
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    QDir().mkpath(root_);
  }

  // Each call makes a new service over the shared source_, so no service object lives on from one
  // pass to the next.
  std::unique_ptr<LibraryDiscoveryService> service(library::LibraryDiscoveryOptions options = {}) {
    return std::make_unique<LibraryDiscoveryService>(*source_, std::move(options));
  }

  // The temporary service lives until the end of the full expression, and awaitTask returns within
  // it, so the task never outlasts its service. A failed pass is noted as a test failure and gives
  // an empty report, which lets the caller's comparisons go on.
  LibraryDiscoveryReport reconcile(library::LibraryDiscoveryOptions options = {}) {
    auto report = awaitTask(service(std::move(options))->reconcile(root_));
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    return report.isSuccess() ? report.dataOrThrow() : LibraryDiscoveryReport{};
  }

  // A program run as a user would in a shell (no shell involved).
  static void shell(const QString& program, const QStringList& arguments) {
    // The arguments go to the program as a list, so spaces in paths need no quoting. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << " " << process.readAllStandardError().toStdString();
  }

  QString inRoot(const QString& relative) const { return QDir(root_).filePath(relative); }
  // Makes the folders above the file, and replaces the content of a file that is already there.
  // The file is closed on return, so a pass that follows sees its full size.
  void write(const QString& relative, const QByteArray& bytes = "media") {
    QDir().mkpath(QFileInfo(inRoot(relative)).path());
    QFile file(inRoot(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  QString availabilityOf(const QString& relative) {
    const QFileInfo info(inRoot(relative));
    return text(QStringLiteral("SELECT availability FROM physical_assets WHERE path = ? AND filename = ?"),
                database::sqlArgs(info.path(), info.fileName()));
  }
  // With inner joins "<null>" has two meanings: the file has no asset row, or its item is in no
  // collection, as for a file directly in the root.
  QString collectionOf(const QString& relative) {
    const QFileInfo info(inRoot(relative));
    return text(QStringLiteral("SELECT c.name FROM physical_assets a JOIN library_collection_assignments s ON "
                               "s.media_item_id = a.media_item_id JOIN library_collections c ON c.id = s.collection_id "
                               "WHERE a.path = ? AND a.filename = ?"),
                database::sqlArgs(info.path(), info.fileName()));
  }
  qint64 assets() { return count(QStringLiteral("SELECT COUNT(*) FROM physical_assets")); }
  qint64 mediaItems() { return count(QStringLiteral("SELECT COUNT(*) FROM media_items")); }
  QStringList collectionNames() {
    QStringList names;
    for (const auto& row : select(QStringLiteral("SELECT name FROM library_collections ORDER BY name")).rows) {
      names << row.at(0).toText().value_or(QString());
    }
    return names;
  }
  QString mediaItemOf(qint64 downloadId) {
    return text(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?"), database::sqlArgs(downloadId));
  }
};

// SetUp made the root, so it is removed first. The third field of the report is the offline mark;
// an empty root that exists leaves it false.
TEST_F(LibraryDiscoveryTest, AMissingRootIsOfflineAndWritesNothing) {
  QDir(root_).removeRecursively();
  const LibraryDiscoveryReport report = reconcile();
  EXPECT_EQ(report, (LibraryDiscoveryReport{0, 0, true, {}}));
  EXPECT_EQ(assets(), 0);
  EXPECT_TRUE(collectionNames().isEmpty());
}

TEST_F(LibraryDiscoveryTest, FilesAndFoldersMadeInAShellBecomeItemsAndACollection) {
  const MediaClips& clips = MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  shell(QStringLiteral("/bin/mkdir"), {inRoot(QStringLiteral("Trips"))});
  shell(QStringLiteral("/bin/cp"), {clips.mp4, clips.webm, inRoot(QStringLiteral("Trips"))});
  // The upper-case extension has to be recognised as well.
  shell(QStringLiteral("/bin/cp"), {clips.mp3, inRoot(QStringLiteral("song.MP3"))});
  // The next three files mark the limits: a text file is no media, a folder named .pelmor-trash-1
  // is skipped with all it holds, but any other hidden folder is read like a visible one.
  write(QStringLiteral("notes.txt"));
  write(QStringLiteral(".pelmor-trash-1/left.mp4"));
  write(QStringLiteral(".hidden/inside.png"));

  const LibraryDiscoveryReport report = reconcile();
  // Two collections, .hidden and Trips, and four files: the mp4 and the webm in Trips, song.MP3
  // and inside.png.
  EXPECT_EQ(report, (LibraryDiscoveryReport{2, 4, false, {}}));
  EXPECT_EQ(collectionNames(), (QStringList{QStringLiteral(".hidden"), QStringLiteral("Trips")}));
  const QString mp4 = QStringLiteral("Trips/") + QFileInfo(clips.mp4).fileName();
  EXPECT_EQ(availabilityOf(mp4), QStringLiteral("available"));
  EXPECT_EQ(collectionOf(mp4), QStringLiteral("Trips"));
  EXPECT_EQ(collectionOf(QStringLiteral("Trips/") + QFileInfo(clips.webm).fileName()), QStringLiteral("Trips"));
  EXPECT_EQ(collectionOf(QStringLiteral(".hidden/inside.png")), QStringLiteral(".hidden"));
  // The file lies directly in the root, so it has an asset but no collection.
  EXPECT_EQ(collectionOf(QStringLiteral("song.MP3")), QStringLiteral("<null>"));
  EXPECT_EQ(count(QStringLiteral("SELECT size_bytes FROM physical_assets WHERE filename = 'song.MP3'")),
            QFileInfo(clips.mp3).size());
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM media_items WHERE id LIKE 'media_%'")), 4);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM physical_assets WHERE id LIKE 'asset_%'")), 4);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections WHERE id LIKE 'col_%'")), 2);

  // Nothing changed: nothing is written.
  const qint64 stamp = count(QStringLiteral("SELECT MAX(updated_at) FROM physical_assets"));
  // A value no pass would write here: a row that the second pass updates shows itself by losing
  // the 5.
  exec(QStringLiteral("UPDATE physical_assets SET updated_at = 5"));
  EXPECT_EQ(reconcile(), (LibraryDiscoveryReport{0, 0, false, {}}));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM physical_assets WHERE updated_at <> 5")), 0) << stamp;
}

TEST_F(LibraryDiscoveryTest, OnlyAReallyAbsentFileMakesItsAssetMissing) {
  // Each download gives a file and its rows. What differs is what happens to the file before the
  // pass: it is removed, left alone, grown, or lies outside the root.
  const qint64 gone = download(root_, QStringLiteral("gone.mp4"));
  const qint64 m4v = download(root_, QStringLiteral("clip.m4v"));
  const qint64 ts = download(inRoot(QStringLiteral("Shows")), QStringLiteral("episode.ts"));
  const qint64 grown = download(root_, QStringLiteral("grown.mkv"), "small");
  const qint64 outside = download(tempDir().filePath(QStringLiteral("Elsewhere")), QStringLiteral("away.mp4"));
  // A pending row for a file that is not on disk: such a row belongs to a write still under way,
  // so the pass must not call it missing.
  exec(QStringLiteral("INSERT INTO media_items (id) VALUES ('media_p')"));
  exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, availability) VALUES "
                      "('asset_p', 'media_p', ?, 'writing.mp4', 'pending')"),
       database::sqlArgs(root_));
  QFile::remove(inRoot(QStringLiteral("gone.mp4")));
  QFile::remove(tempDir().filePath(QStringLiteral("Elsewhere/away.mp4")));
  write(QStringLiteral("grown.mkv"), "much larger now");

  const LibraryDiscoveryReport report = reconcile();
  // Every file on disk already has a row. The grown one only gets its new size, 15 bytes instead
  // of 5.
  EXPECT_EQ(report.importedFiles, 0);
  EXPECT_EQ(availabilityOf(QStringLiteral("gone.mp4")), QStringLiteral("missing")) << gone;
  EXPECT_EQ(availabilityOf(QStringLiteral("clip.m4v")), QStringLiteral("available")) << m4v;
  EXPECT_EQ(availabilityOf(QStringLiteral("Shows/episode.ts")), QStringLiteral("available")) << ts;
  EXPECT_EQ(availabilityOf(QStringLiteral("grown.mkv")), QStringLiteral("available")) << grown;
  EXPECT_EQ(count(QStringLiteral("SELECT size_bytes FROM physical_assets WHERE filename = 'grown.mkv'")), 15);
  EXPECT_EQ(availabilityOf(QStringLiteral("writing.mp4")), QStringLiteral("pending"));
  // The file is really gone, yet its row stays available, because a pass judges only what lies
  // below the root. The query goes by name alone, as availabilityOf looks below the root.
  EXPECT_EQ(text(QStringLiteral("SELECT availability FROM physical_assets WHERE filename = 'away.mp4'")),
            QStringLiteral("available"))
      << outside;

  // Back in place, it is available again.
  write(QStringLiteral("gone.mp4"), "clip");
  reconcile();
  EXPECT_EQ(availabilityOf(QStringLiteral("gone.mp4")), QStringLiteral("available"));
}

// The rename is found by comparing a vanished file with a newly seen one. A move within one file
// system keeps size and modification time, and here just one file vanishes and one appears, so the
// pair is certain and the old rows can follow the file.
TEST_F(LibraryDiscoveryTest, AFileRenamedInAShellKeepsItsTagsAndPlaylist) {
  const library::LibraryCollection trips = create(QStringLiteral("Trips"));
  const qint64 id = download(root_, QStringLiteral("tagged.mp4"), QByteArray(4096, 'x'));
  const QString mediaItemId = mediaItemOf(id);
  database::MediaQueries media(*db_);
  ASSERT_TRUE(awaitTask(media.insertMediaTag(mediaItemId, QStringLiteral("beach"))).isSuccess());
  exec(QStringLiteral("INSERT INTO user_playlists (id, title) VALUES ('user_1', 'Summer')"));
  exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position) "
                      "VALUES ('user_1', ?, ?, 0)"),
       database::sqlArgs(mediaItemId, id));
  // This file is imported by the first pass, so the item count taken after it changes only if the
  // rename is taken for a new file.
  write(QStringLiteral("other.mp4"), "unrelated");
  reconcile();
  const qint64 itemsBefore = mediaItems();

  shell(QStringLiteral("/bin/mv"), {inRoot(QStringLiteral("tagged.mp4")), inRoot(QStringLiteral("Trips/renamed.mp4"))});
  const LibraryDiscoveryReport report = reconcile();
  EXPECT_EQ(report.importedFiles, 0);
  EXPECT_EQ(mediaItems(), itemsBefore);
  EXPECT_EQ(availabilityOf(QStringLiteral("Trips/renamed.mp4")), QStringLiteral("available"));
  EXPECT_EQ(collectionOf(QStringLiteral("Trips/renamed.mp4")), trips.name);
  // The same media item under the new name is what keeps the tag and the playlist entry, since
  // both hang on its id.
  EXPECT_EQ(text(QStringLiteral("SELECT media_item_id FROM physical_assets WHERE filename = 'renamed.mp4'")),
            mediaItemId);
  // The download row has to follow the file too, in its name and its folder.
  EXPECT_EQ(fileNameOf(id), QStringLiteral("renamed.mp4"));
  EXPECT_EQ(savePathOf(id), inRoot(QStringLiteral("Trips")));
  EXPECT_EQ(text(QStringLiteral("SELECT tag FROM media_tags WHERE media_item_id = ?"), database::sqlArgs(mediaItemId)),
            QStringLiteral("beach"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items WHERE media_item_id = ?"),
                  database::sqlArgs(mediaItemId)),
            1);
  // The old asset row was moved to the new place; a pass that added a second row would have left
  // the first one missing.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM physical_assets WHERE availability = 'missing'")), 0);
}

TEST_F(LibraryDiscoveryTest, AnAmbiguousRenameRecordsNewItems) {
  // The renames are done first, then extraFiles are written, and touched then changes the
  // modification time of the first renamed file.
  struct Case {
    const char* name;
    QList<QPair<QString, QString>> renames;
    QList<QPair<QString, QByteArray>> extraFiles;
    bool touched = false;
  };
  // In the first case two files of 100 bytes vanish and two appear, so either could be either. In
  // the second, a2.mp4 and c.mp4 both have the 100 bytes of the vanished a.mp4. In the third,
  // a2.mp4 is overwritten with 7 bytes, and in the last its time no longer fits.
  const QList<Case> cases{
      {"two files renamed", {{"a.mp4", "a2.mp4"}, {"b.mp4", "b2.mp4"}}, {}},
      {"one renamed, one new file", {{"a.mp4", "a2.mp4"}}, {{"c.mp4", QByteArray(100, 'c')}}},
      {"one renamed, size differs", {{"a.mp4", "a2.mp4"}}, {{"a2.mp4", QByteArray(7, 'z')}}},
      {"one renamed, modified since", {{"a.mp4", "a2.mp4"}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty root and no rows; the asset rows go with their media items.
    // Rows left from an earlier case would count as further vanished files and change the match.
    QDir(root_).removeRecursively();
    QDir().mkpath(root_);
    exec(QStringLiteral("DELETE FROM downloads"));
    exec(QStringLiteral("DELETE FROM media_items"));
    download(root_, QStringLiteral("a.mp4"), QByteArray(100, 'a'));
    download(root_, QStringLiteral("b.mp4"), QByteArray(100, 'b'));
    for (const auto& rename : c.renames) ASSERT_TRUE(QFile::rename(inRoot(rename.first), inRoot(rename.second)));
    // This has to follow the renames: QFile::rename does not overwrite, so an a2.mp4 written
    // earlier would make the rename in the third case fail.
    for (const auto& extra : c.extraFiles) write(extra.first, extra.second);
    if (c.touched) {
      // The rename itself kept the time, so it is set afterwards, on the new name, to a moment far
      // from the recorded one.
      const struct utimbuf earlier {1000000000, 1000000000};
      ASSERT_EQ(::utime(QFile::encodeName(inRoot(c.renames.front().second)).constData(), &earlier), 0);
    }

    const LibraryDiscoveryReport report = reconcile();
    // Originals that were not renamed keep their rows and are not imported. Two renames leave 2
    // files, less 0, so 2 imports; one rename and c.mp4 leave 3 files, less 1 for b.mp4, so again
    // 2; the last two cases give 2 - 1 = 1.
    EXPECT_EQ(report.importedFiles, QDir(root_).entryList(QDir::Files).size() - (2 - c.renames.size()));
    for (const auto& rename : c.renames) EXPECT_EQ(availabilityOf(rename.first), QStringLiteral("missing"));
  }
}

TEST_F(LibraryDiscoveryTest, VanishedEmptyCollectionsAreForgotten) {
  // Top and Child vanish with nothing assigned to them and are the only ones to be forgotten.
  // Assigned vanishes but still has an item, Kept gives way to a file of the same name, and
  // Standing stays on disk.
  const library::LibraryCollection top = create(QStringLiteral("Top"));
  const library::LibraryCollection child = create(QStringLiteral("Child"), top.id);
  const library::LibraryCollection kept = create(QStringLiteral("Kept"));
  const library::LibraryCollection assigned = create(QStringLiteral("Assigned"));
  const library::LibraryCollection standing = create(QStringLiteral("Standing"));
  // The pass that follows assigns this item to its collection, which is what later keeps Assigned
  // from being forgotten.
  write(QStringLiteral("Assigned/in.mp4"));
  reconcile();
  ASSERT_EQ(collectionOf(QStringLiteral("Assigned/in.mp4")), QStringLiteral("Assigned"));

  QDir(inRoot(QStringLiteral("Top"))).removeRecursively();
  QDir(inRoot(QStringLiteral("Assigned"))).removeRecursively();
  QDir(inRoot(QStringLiteral("Kept"))).removeRecursively();
  // Something still stands at the path, so the folder does not count as vanished, though it is no
  // longer a folder.
  write(QStringLiteral("Kept"), "a file where the folder was");

  // While a journal row or a pending folder deletion exists, nothing is forgotten, but new things
  // are still recorded.
  exec(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('pelmor_library_folder_delete_v1', '{}')"));
  // A new file in a collection that remains shows that the block covers only forgetting, not
  // importing.
  write(QStringLiteral("Standing/new.mp4"), "a new clip");
  const LibraryDiscoveryReport blocked = reconcile();
  EXPECT_TRUE(blocked.forgottenCollectionIds.isEmpty());
  EXPECT_EQ(blocked.importedFiles, 1);
  // A blank value counts as no pending deletion. From here on the journal row alone holds
  // forgetting back, so each of the two reasons is tested by itself.
  exec(QStringLiteral("UPDATE app_settings SET value = '  ' WHERE key = 'pelmor_library_folder_delete_v1'"));
  exec(QStringLiteral("INSERT INTO library_file_operations (id, kind, collection_id, phase) VALUES "
                      "('op', 'collection_create', ?, 'prepared')"),
       database::sqlArgs(standing.id));
  EXPECT_TRUE(reconcile().forgottenCollectionIds.isEmpty());
  exec(QStringLiteral("DELETE FROM library_file_operations"));

  const LibraryDiscoveryReport report = reconcile();
  // Both go in one pass: a child folder vanishes together with its parent.
  EXPECT_EQ(report.forgottenCollectionIds, (QSet<QString>{top.id, child.id}));
  EXPECT_EQ(collectionNames(), (QStringList{QStringLiteral("Assigned"), QStringLiteral("Kept"), QStringLiteral("Standing")}));
  // The file's row stays as missing, and its assignment goes on naming the collection.
  EXPECT_EQ(availabilityOf(QStringLiteral("Assigned/in.mp4")), QStringLiteral("missing"));
  EXPECT_EQ(kept.name, QStringLiteral("Kept"));
  EXPECT_EQ(assigned.name, QStringLiteral("Assigned"));
}

TEST_F(LibraryDiscoveryTest, WhatCannotBeReadIsLeftAsItWas) {
  download(inRoot(QStringLiteral("Locked")), QStringLiteral("kept.mp4"));
  download(inRoot(QStringLiteral("Fleeting")), QStringLiteral("fleeting.mp4"));
  reconcile();
  // Lies below the folder that will refuse to open, so neither the file nor the folder Deeper may
  // be recorded in the next pass.
  write(QStringLiteral("Locked/Deeper/new.mp4"));
  write(QStringLiteral("fresh.mp4"));

  library::LibraryDiscoveryOptions options;
  // Stands in for the opening of each folder: it answers a descriptor, or -1 with the reason in
  // errno. Two folders fail here, one for lack of rights and one because it vanished; the others
  // are opened for real.
  options.openFolder = [](int parentFd, const char* name, const QString& path) {
    if (path.endsWith(QLatin1String("/Locked"))) {
      errno = EACCES;
      return -1;
    }
    if (path.endsWith(QLatin1String("/Fleeting"))) {
      // Gone between the listing and the open.
      QDir(path).removeRecursively();
      // Set after the removal, whose own system calls may change errno.
      errno = ENOENT;
      return -1;
    }
    // Opened relative to the parent's descriptor; O_NOFOLLOW makes a symbolic link in the folder's
    // place fail instead of being followed.
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  const LibraryDiscoveryReport report = reconcile(options);
  EXPECT_EQ(report.importedFiles, 1);
  EXPECT_EQ(availabilityOf(QStringLiteral("fresh.mp4")), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(QStringLiteral("Locked/kept.mp4")), QStringLiteral("available"));
  // The file is already gone, but a folder that was listed and then could not be opened says
  // nothing about its content, so the row stays for this pass.
  EXPECT_EQ(availabilityOf(QStringLiteral("Fleeting/fleeting.mp4")), QStringLiteral("available"));
  EXPECT_FALSE(collectionNames().contains(QStringLiteral("Deeper")));

  // The next pass that can read the folders takes everything in.
  const LibraryDiscoveryReport readable = reconcile();
  // This is Locked/Deeper/new.mp4; fresh.mp4 was taken in by the pass before.
  EXPECT_EQ(readable.importedFiles, 1);
  // The folder is now absent from the listing of the root itself, which does prove that its file
  // is gone.
  EXPECT_EQ(availabilityOf(QStringLiteral("Fleeting/fleeting.mp4")), QStringLiteral("missing"));
  EXPECT_EQ(collectionOf(QStringLiteral("Locked/Deeper/new.mp4")), QStringLiteral("Deeper"));
}

// The parent test passes the root and the database file to the child under these names; without
// the root the child case skips itself.
constexpr char kChildRootVariable[] = "LIBRARY_DISCOVERY_CHILD_ROOT";
constexpr char kChildDatabaseVariable[] = "LIBRARY_DISCOVERY_CHILD_DATABASE";
constexpr uid_t kNobody = 65534;

// One pass by a user for whom a folder of the root is unreadable; run as a child of the test below.
TEST(LibraryDiscoveryChild, PassAsAnotherUser) {
  const QString root = qEnvironmentVariable(kChildRootVariable);
  if (root.isEmpty()) GTEST_SKIP() << "runs only as a child of the unreadable-folder test";
  // The group goes first: once the user id is no longer the superuser's, the process may not
  // change its group.
  ASSERT_EQ(::setgid(kNobody), 0);
  ASSERT_EQ(::setuid(kNobody), 0);
  // Opened after the change of user, so the database files must already be open to that user; the
  // parent test sees to this.
  database::AppDatabase db(
      database::LazyExecutor::forFile(qEnvironmentVariable(kChildDatabaseVariable), database::holdWalIndexInProcess));
  library::LibraryLocalDatasource source(db);
  auto report = awaitTask(LibraryDiscoveryService(source).reconcile(root));
  ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
  ASSERT_TRUE(awaitTask(db.close()).isSuccess());
}

TEST_F(LibraryDiscoveryTest, AFolderItsUserCannotReadIsLeftAsItWas) {
  download(inRoot(QStringLiteral("Private")), QStringLiteral("kept.mp4"));
  reconcile();
  write(QStringLiteral("Private/Inner/new.mp4"));
  write(QStringLiteral("fresh.mp4"));
  // Sets the permissions of one path. A failed ASSERT in it is recorded but leaves only the
  // lambda.
  const auto allow = [](const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
  };

  if (::getuid() != 0) {
    // Not the superuser: the folder's own permissions shut this process out.
    allow(inRoot(QStringLiteral("Private")), 0);
    reconcile();
    // Opened again before the checks, so that the temporary folder can be removed with all it
    // holds.
    allow(inRoot(QStringLiteral("Private")), 0700);
  } else {
    // The superuser reads everything, so a child without its rights runs the pass.
    ASSERT_TRUE(awaitTask(db_->close()).isSuccess());
    // The child's user has to pass through this folder, and SQLite may have to make its -wal and
    // -shm files next to the database.
    allow(tempDir().path(), 0777);
    for (const QString& file : {dbPath_, dbPath_ + QStringLiteral("-wal"), dbPath_ + QStringLiteral("-shm")}) {
      if (QFileInfo::exists(file)) allow(file, 0666);
    }
    // Only the owner may enter, and the owner is the superuser, so the child's user is shut out of
    // this one folder.
    allow(inRoot(QStringLiteral("Private")), 0700);
    QProcess child;
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(QString::fromLatin1(kChildRootVariable), root_);
    environment.insert(QString::fromLatin1(kChildDatabaseVariable), dbPath_);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LibraryDiscoveryChild.PassAsAnotherUser")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough: a child that skipped its case also ends with 0, but then
    // reports 0 passed tests.
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // Both were made over the database that is about to be replaced, so they go first. They stay
    // empty for the rest of this test, which therefore only reads rows and runs no further pass
    // here.
    source_.reset();
    repository_.reset();
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
  }
  EXPECT_EQ(availabilityOf(QStringLiteral("fresh.mp4")), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(QStringLiteral("Private/kept.mp4")), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(QStringLiteral("Private/Inner/new.mp4")), QStringLiteral("<null>"));
  EXPECT_FALSE(collectionNames().contains(QStringLiteral("Inner")));
}

TEST_F(LibraryDiscoveryTest, OnlyRegularMediaFilesWithUtf8NamesAreRecorded) {
  write(QStringLiteral("real.mp4"));
  write(QStringLiteral("Folder/inside.webm"));
  // The pipe, the socket and the device carry media extensions, so a choice by name alone would
  // record them.
  ASSERT_EQ(::mkfifo(QFile::encodeName(inRoot(QStringLiteral("pipe.mp4"))).constData(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketPath = QFile::encodeName(inRoot(QStringLiteral("socket.mkv")));
  // A socket address holds only a short path. The strict comparison leaves at least one byte of
  // the zeroed array as the end of the string.
  ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof(address.sun_path)));
  std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
  // Binding is what makes the socket file appear in the root.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Making a device needs special rights, so it may fail. The expected counts do not change with
  // it; only the failure message tells which case ran.
  const bool device =
      ::mknod(QFile::encodeName(inRoot(QStringLiteral("device.mp3"))).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  // On Unix these are symbolic links. Neither the linked file nor the linked folder may be
  // recorded, or real.mp4 and inside.webm would turn up twice.
  ASSERT_TRUE(QFile::link(inRoot(QStringLiteral("real.mp4")), inRoot(QStringLiteral("link.mp4"))));
  ASSERT_TRUE(QFile::link(inRoot(QStringLiteral("Folder")), inRoot(QStringLiteral("LinkedFolder"))));
  // The bytes 0xff and 0xfe never occur in UTF-8. The name is built as bytes and opened by system
  // call, because a QString could not carry it to the disk unchanged.
  const QByteArray badName = QFile::encodeName(root_) + "/bad\xff\xfe.mp4";
  const int bad = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(bad, 0);
  ::close(bad);

  const LibraryDiscoveryReport report = reconcile();
  ::close(sock);
  ::unlink(badName.constData());  // the temporary folder's clean-up cannot name it
  // Only real.mp4 and inside.webm count, and Folder is the one collection.
  EXPECT_EQ(report.importedFiles, 2) << (device ? "with a device" : "no device could be made");
  EXPECT_EQ(report.createdCollections, 1);
  QStringList names;
  for (const auto& row : select(QStringLiteral("SELECT filename FROM physical_assets ORDER BY filename")).rows) {
    names << row.at(0).toText().value_or(QString());
  }
  EXPECT_EQ(names, (QStringList{QStringLiteral("inside.webm"), QStringLiteral("real.mp4")}));
}

TEST_F(LibraryDiscoveryTest, FoldersBelowTheEighthLevelAreNotRead) {
  // Grows by one folder a round, from "L1/" to "L1/L2/" and on to nine levels, and always ends in
  // a slash; every level gets a clip of its own.
  QString relative;
  for (int level = 1; level <= 9; ++level) {
    relative += QStringLiteral("L%1/").arg(level);
    write(relative + QStringLiteral("clip%1.mp4").arg(level));
  }
  // A file recorded down there is not read, but it is there: it does not go missing.
  download(inRoot(relative.chopped(1)), QStringLiteral("recorded.mp4"));
  const LibraryDiscoveryReport report = reconcile();
  // L1 to L8 become collections and their eight clips are imported; L9 is left out together with
  // clip9.mp4.
  EXPECT_EQ(report.createdCollections, 8);
  EXPECT_EQ(report.importedFiles, 8);
  EXPECT_EQ(availabilityOf(relative + QStringLiteral("clip9.mp4")), QStringLiteral("<null>"));
  // Its row was made before the pass. The unread depth must be taken as unknown, not as empty, or
  // this file would now be missing.
  EXPECT_EQ(availabilityOf(relative + QStringLiteral("recorded.mp4")), QStringLiteral("available"));
  EXPECT_EQ(collectionOf(QStringLiteral("L1/L2/L3/L4/L5/L6/L7/L8/clip8.mp4")), QStringLiteral("L8"));
}

TEST_F(LibraryDiscoveryTest, AFolderOfAHundredThousandEntries) {
  const QString crowded = inRoot(QStringLiteral("Crowded"));
  QDir().mkpath(crowded);
  const QByteArray folder = QFile::encodeName(crowded);
  for (int i = 0; i < 100000; ++i) {
    // Every ten-thousandth entry is an .mp4: numbers 0, 10000 and so on up to 90000, ten in all.
    // The others end in .part and must be passed over.
    const QByteArray name = folder + "/entry" + QByteArray::number(i) + (i % 10000 == 0 ? ".mp4" : ".part");
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const LibraryDiscoveryReport report = reconcile();
  EXPECT_EQ(report.importedFiles, 10);
  EXPECT_EQ(report.createdCollections, 1);
}

// Many files over nested folders, more than one thread's share in a folder: each is recorded with
// its own size and times, and a later pass writes only what changed.
TEST_F(LibraryDiscoveryTest, EveryFileOfAWideTreeIsRecordedWithItsOwnDetails) {
  // What a file's row should hold: its size in bytes, and the time expected in updated_at, in
  // whole seconds.
  struct Expected {
    qint64 size = 0;
    qint64 modified = 0;
  };
  QHash<QString, Expected> expected;
  // The running number gives each file a size and a time of its own, so details that end up in
  // another file's row show. File 0 has 1 byte and the time 1600000000, file 10 has 11 bytes and
  // 1600000070.
  const auto make = [&](const QString& relative, int i) {
    write(relative, QByteArray(i + 1, 'v'));
    const qint64 modified = 1600000000 + i * 7;
    // The second entry is the modification time; its extra quarter of a second must not reach the
    // recorded whole seconds.
    const struct timespec times[2] = {{modified, 0}, {modified, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(inRoot(relative)).constData(), times, 0), 0);
    expected.insert(inRoot(relative), Expected{i + 1, modified});
  };
  int i = 0;
  make(QStringLiteral(".hidden.mp4"), i++);
  make(QStringLiteral("top.WEBM"), i++);
  for (int n = 0; n < 300; ++n) make(QStringLiteral("Wide/clip%1.mp4").arg(n), i++);
  for (int n = 0; n < 5; ++n) make(QStringLiteral("Wide/Deeper/Deepest/song%1.flac").arg(n), i++);
  for (int n = 0; n < 40; ++n) make(QStringLiteral("Other %1/ü %2.png").arg(n % 4).arg(n), i++);
  write(QStringLiteral("Wide/ignored.txt"));

  library::LibraryDiscoveryOptions options;
  // A fixed clock far below the file times: 42 in a row means that a pass updated it, while a
  // larger value came from the file.
  options.nowSeconds = [] { return qint64(42); };
  const LibraryDiscoveryReport report = reconcile(options);
  // 1 + 1 + 300 + 5 + 40 = 347 files; ignored.txt is no media and is not counted.
  EXPECT_EQ(report.importedFiles, expected.size());
  // Wide, Deeper, Deepest and Other 0 to Other 3.
  EXPECT_EQ(report.createdCollections, 7);
  // Reads each row as four numbers under its full path: size, the asset's time, the media item's
  // time, and 1 for available or 0 for not. A null turns into -1, which no expectation holds.
  const auto recorded = [this] {
    QHash<QString, QList<qint64>> rows;
    for (const auto& row :
         select(QStringLiteral("SELECT a.path || '/' || a.filename, a.size_bytes, a.updated_at, "
                               "m.updated_at, a.availability FROM physical_assets a JOIN media_items m "
                               "ON m.id = a.media_item_id"))
             .rows) {
      rows.insert(row.at(0).toText().value_or(QString()),
                  {row.at(1).toInteger().value_or(-1), row.at(2).toInteger().value_or(-1),
                   row.at(3).toInteger().value_or(-1), row.at(4).toText() == QStringLiteral("available") ? 1 : 0});
    }
    return rows;
  };
  QHash<QString, QList<qint64>> rows = recorded();
  ASSERT_EQ(rows.size(), expected.size());
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    // On import, both the asset and its media item take the file's own modification time.
    EXPECT_EQ(rows.value(it.key()), (QList<qint64>{it->size, it->modified, it->modified, 1}));
  }
  EXPECT_EQ(collectionOf(QStringLiteral("Wide/Deeper/Deepest/song3.flac")), QStringLiteral("Deepest"));
  EXPECT_EQ(collectionOf(QStringLiteral("Wide/clip299.mp4")), QStringLiteral("Wide"));

  // Three files grow and two go: only those five rows are written.
  for (const char* grown : {"Wide/clip0.mp4", "Wide/clip257.mp4", ".hidden.mp4"}) {
    // 1000 bytes is more than any first size, the largest being 347, so each of the three surely
    // differs from its row.
    write(QString::fromLatin1(grown), QByteArray(1000, 'g'));
    expected[inRoot(QString::fromLatin1(grown))] = Expected{1000, 42};
  }
  for (const char* gone : {"Wide/clip128.mp4", "Other 2/ü 2.png"}) {
    ASSERT_TRUE(QFile::remove(inRoot(QString::fromUtf8(gone))));
    Expected& entry = expected[inRoot(QString::fromUtf8(gone))];
    // Only the time changes: a missing file's row keeps the last known size.
    entry.modified = 42;
  }
  // The report counts new collections and new files, so it stays at zero although five rows are
  // written.
  EXPECT_EQ(reconcile(options), (LibraryDiscoveryReport{0, 0, false, {}}));
  rows = recorded();
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const bool gone = !QFileInfo::exists(it.key());
    const QList<qint64> row = rows.value(it.key());
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row.at(0), it->size);
    // An untouched file must still show its first time; a 42 there would mean that its row was
    // written without need.
    EXPECT_EQ(row.at(1), it->modified);
    EXPECT_EQ(row.at(3), gone ? 0 : 1);
  }
}

// Asset rows as other parts of the system or older versions left them: a folder with a trailing
// slash or a "." segment, a name holding a NUL, a name that is empty, a size that is not whole.
TEST_F(LibraryDiscoveryTest, RecordsOfEveryShapeMeetTheirFiles) {
  write(QStringLiteral("Shows/a.mp4"), "aaaa");
  write(QStringLiteral("Shows/b.mp4"), "bbbb");
  write(QStringLiteral("c.mp4"), "cc");
  write(QStringLiteral("Shows/e.mp4"), "eeee");
  // The folder and the name come as SQL expressions and are placed into the statement, so that a
  // row can be built with || and char(0); the other values are bound. The 7 in updated_at marks a
  // row that no pass has written since.
  const auto record = [this](const QString& id, const QString& pathSql, const QString& nameSql, qint64 size,
                             const QString& availability) {
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?)"), database::sqlArgs(QStringLiteral("media_") + id));
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes, availability, "
                        "updated_at) VALUES (?, ?, %1, %2, ?, ?, 7)")
             .arg(pathSql, nameSql),
         database::sqlArgs(QStringLiteral("asset_") + id, QStringLiteral("media_") + id, size, availability));
  };
  // Placed into the SQL as a literal, so the root's path must hold no apostrophe.
  const QString quotedRoot = QStringLiteral("'") + root_ + QStringLiteral("'");
  record(QStringLiteral("slash"), quotedRoot + QStringLiteral(" || '/Shows/'"), QStringLiteral("'a.mp4'"), 4,
         QStringLiteral("available"));
  // Recorded as missing and with 3 bytes, though the file is there with 4, so this row has to be
  // both found and corrected.
  record(QStringLiteral("dot"), quotedRoot + QStringLiteral(" || '/./Shows'"), QStringLiteral("'b.mp4'"), 3,
         QStringLiteral("missing"));
  record(QStringLiteral("nul"), quotedRoot, QStringLiteral("'c.mp4' || char(0) || 'x.mp4'"), 2,
         QStringLiteral("available"));
  // Without a name the folder and the name together lead to the root itself, not to a file; the
  // row has to stay as it is.
  record(QStringLiteral("nameless"), quotedRoot, QStringLiteral("''"), 0, QStringLiteral("available"));
  record(QStringLiteral("pending"), quotedRoot, QStringLiteral("'d.mp4'"), 0, QStringLiteral("pending"));
  record(QStringLiteral("fraction"), quotedRoot + QStringLiteral(" || '/Shows'"), QStringLiteral("'e.mp4'"), 0,
         QStringLiteral("available"));
  // Set afterwards, since record takes only whole sizes.
  exec(QStringLiteral("UPDATE physical_assets SET size_bytes = 4.5 WHERE id = 'asset_fraction'"));

  const LibraryDiscoveryReport report = reconcile();
  EXPECT_EQ(report.importedFiles, 1);  // c.mp4: the row whose name holds a NUL is another file
  EXPECT_EQ(report.createdCollections, 1);
  // Gives "availability size mark", where the mark is 1 while updated_at is still 7. So "available
  // 4 0" is a row that the pass has written.
  const auto state = [this](const char* id) {
    const auto rows =
        select(QStringLiteral("SELECT availability, size_bytes, updated_at FROM physical_assets WHERE id = ?"),
               database::sqlArgs(QStringLiteral("asset_") + QLatin1String(id)))
            .rows;
    if (rows.empty()) return QString();
    return rows.front().at(0).toText().value_or(QString()) + QLatin1Char(' ') + rows.front().at(1).toString() +
           QLatin1Char(' ') + QString::number(rows.front().at(2).toInteger().value_or(0) == 7);
  };
  EXPECT_EQ(state("slash"), QStringLiteral("available 4 1"));  // unchanged, not written
  EXPECT_EQ(state("dot"), QStringLiteral("available 4 0"));    // found again with its size
  EXPECT_EQ(state("nul"), QStringLiteral("missing 2 0"));
  EXPECT_EQ(state("nameless"), QStringLiteral("available 0 1"));
  EXPECT_EQ(state("pending"), QStringLiteral("pending 0 1"));
  EXPECT_EQ(state("fraction"), QStringLiteral("available 4.5 1"));  // read as 4, the file's size
  // One row for each of the three names: no file was imported a second time because its row was
  // written in an unusual shape.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM physical_assets WHERE filename IN ('a.mp4', 'b.mp4', "
                                 "'e.mp4')")),
            3);

  // Without the row whose name holds a NUL, the rows read packed and meet their files the same way.
  exec(QStringLiteral("DELETE FROM media_items WHERE id IN ('media_nul', 'media_fraction')"));
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing' WHERE id = 'asset_slash'"));
  // c.mp4 got a row of its own in the first pass, so it is not counted again.
  EXPECT_EQ(reconcile().importedFiles, 1);  // e.mp4, whose row went
  EXPECT_EQ(state("slash"), QStringLiteral("available 4 0"));
  // The 0 is left from the first pass; this one had nothing to change here.
  EXPECT_EQ(state("dot"), QStringLiteral("available 4 0"));
}

// Rows whose ids lie far apart are read in several parts; every part meets its files.
TEST_F(LibraryDiscoveryTest, RowsFarApartAreReadInParts) {
  // Three bytes each, which matches the size of 3 that record writes, so size is no reason to
  // update a row.
  for (const char* name : {"first.mp4", "middle.mp4", "last.mp4"}) write(QString::fromLatin1(name), "abc");
  const auto record = [this](qint64 rowid, const QString& name, const QString& availability) {
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?)"), database::sqlArgs(QStringLiteral("media_") + name));
    exec(QStringLiteral("INSERT INTO physical_assets (rowid, id, media_item_id, path, filename, size_bytes, "
                        "availability) VALUES (?, ?, ?, ?, ?, 3, ?)"),
         database::sqlArgs(rowid, QStringLiteral("asset_") + name, QStringLiteral("media_") + name, root_, name,
                           availability));
  };
  // The row numbers are set by hand to leave wide gaps, 5 to 40000 to 100000, with the last two
  // next to each other. gone.mp4 is the one row without a file.
  record(5, QStringLiteral("first.mp4"), QStringLiteral("missing"));
  record(40000, QStringLiteral("middle.mp4"), QStringLiteral("available"));
  record(100000, QStringLiteral("gone.mp4"), QStringLiteral("available"));
  record(100001, QStringLiteral("last.mp4"), QStringLiteral("available"));

  // No imports: if a part of the rows were not read, the files recorded in it would be taken for
  // new ones.
  EXPECT_EQ(reconcile(), (LibraryDiscoveryReport{0, 0, false, {}}));
  EXPECT_EQ(availabilityOf(QStringLiteral("first.mp4")), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(QStringLiteral("middle.mp4")), QStringLiteral("available"));
  EXPECT_EQ(availabilityOf(QStringLiteral("gone.mp4")), QStringLiteral("missing"));
  EXPECT_EQ(availabilityOf(QStringLiteral("last.mp4")), QStringLiteral("available"));
  EXPECT_EQ(assets(), 4);
}

TEST_F(LibraryDiscoveryTest, ABrokenCollectionTreeFailsThePass) {
  const library::LibraryCollection a = create(QStringLiteral("A"));
  const library::LibraryCollection b = create(QStringLiteral("B"), a.id);
  // A now lies in B and B in A, so no walk up the parents reaches the root.
  exec(QStringLiteral("UPDATE library_collections SET parent_id = ? WHERE id = ?"), database::sqlArgs(b.id, a.id));
  auto cycle = awaitTask(service()->reconcile(root_));
  EXPECT_EQ(messageOf(cycle), QStringLiteral("FormatException: Collection cycle detected"));

  // SQLite would refuse a parent that does not exist, so the check is off for this one update.
  exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
  // This also ends the cycle: B still lies in A, and A now points at a collection without a row,
  // whose id the message has to name.
  exec(QStringLiteral("UPDATE library_collections SET parent_id = 'col_gone' WHERE id = ?"), database::sqlArgs(a.id));
  exec(QStringLiteral("PRAGMA foreign_keys = ON"));
  auto missing = awaitTask(service()->reconcile(root_));
  EXPECT_EQ(messageOf(missing), QStringLiteral("FormatException: Collection missing: col_gone"));
}

}  // namespace
}  // namespace app::testing
