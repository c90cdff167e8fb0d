// A media move and a deletion with contents killed with SIGKILL at their riskiest steps, in a
// child run of this test binary, then settled by the recovery a fresh start runs.

#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_file_services_test_support.h"
#include "features/library/data/library_folder_deletion_service.h"
#include "features/library/data/library_media_move_service.h"
#include "support/child_runs.h"

#include <QtCore/QProcess>

#include <csignal>
#include <map>

namespace app::library {
namespace {

// Holds "operation:step", such as "move:published" or "delete:staged". Without it the child test
// skips, so a normal run of the binary does nothing there.
constexpr char kScenario[] = "TARNU_LIBRARY_KILL_SCENARIO";
constexpr char kDatabase[] = "TARNU_LIBRARY_KILL_DB";
constexpr char kRoot[] = "TARNU_LIBRARY_KILL_ROOT";
// This and the folder are read by a move only; a deletion needs just the collection, the root and
// the database.
constexpr char kSubject[] = "TARNU_LIBRARY_KILL_SUBJECT";
constexpr char kFolder[] = "TARNU_LIBRARY_KILL_FOLDER";
constexpr char kCollection[] = "TARNU_LIBRARY_KILL_COLLECTION";

QString variable(const char* name) { return qEnvironmentVariable(name); }

// The child: runs the scenario's operation and dies at its step.
TEST(LibraryFileServicesKillChild, Run) {
  if (!qEnvironmentVariableIsSet(kScenario)) GTEST_SKIP() << "runs only as the child of a kill test";
  const QString scenario = variable(kScenario);
  database::AppDatabase db(database::LazyExecutor::forFile(variable(kDatabase)));
  LibraryLocalDatasource source(db);
  LibraryRepositoryImpl repository(source);
  // Takes all that follows the first colon: "delete:staged" gives "staged".
  const QString step = scenario.section(QLatin1Char(':'), 1);
  // SIGKILL cannot be caught, so no destructor, rollback or flush runs in the child: recovery
  // finds only what had reached the files and the database by then. Other steps pass through
  // unharmed.
  auto dieAt = [step](const QString& reached) {
    if (reached == step) ::raise(SIGKILL);
  };
  if (scenario.startsWith(QStringLiteral("move:"))) {
    // The subjects: "id=file name", comma-separated, all in the folder.
    QList<LibraryMediaItem> items;
    for (const QString& subject : variable(kSubject).split(QLatin1Char(','))) {
      LibraryMediaItem item;
      // "media_1=clip.mp4" splits into the id "media_1" and the file name "clip.mp4". Names used
      // here must hold no comma, as that separates the subjects.
      item.id = subject.section(QLatin1Char('='), 0, 0);
      item.path = variable(kFolder);
      item.fileName = subject.section(QLatin1Char('='), 1);
      items.append(item);
    }
    LibraryMediaMoveOptions options;
    options.onStep = dieAt;
    LibraryMediaMoveService service(db, repository, options);
    auto moved = testing::awaitTask(service.move(variable(kCollection), items, variable(kRoot)));
    // Reached only if the step was never reported. FAIL also returns from the test, so a move
    // never runs on into the deletion below.
    FAIL() << "not killed: " << moved.toString().toStdString();
  }
  // Any scenario that does not start with "move:" is run as a deletion.
  LibraryFolderDeletionOptions options;
  options.onStep = dieAt;
  LibraryFolderDeletionService service(db, repository, options);
  LibraryCollection collection;
  collection.id = variable(kCollection);
  auto deleted =
      testing::awaitTask(service.deleteFolder(collection, variable(kRoot), LibraryFolderDeleteMode::deleteContents));
  FAIL() << "not killed: " << deleted.toString().toStdString();
}

class LibraryFileServicesKillTest : public testing::LibraryFileServicesTest {
 protected:
  // Runs the child with the database closed here; answers whether SIGKILL ended it.
  bool runKilled(const QString& scenario, const std::map<const char*, QString>& values) {
    // The child opens the same database file, so this process lets go of it first. The repository
    // is built on the source and the source on the database, hence they are dropped in that order.
    EXPECT_TRUE(testing::awaitTask(db_->close()).isSuccess());
    repository_.reset();
    source_.reset();
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kScenario), scenario);
    environment.insert(QString::fromLatin1(kDatabase), dbPath_);
    environment.insert(QString::fromLatin1(kRoot), root_);
    for (const auto& [name, value] : values) environment.insert(QString::fromLatin1(name), value);
    QProcess child;
    child.setProcessEnvironment(environment);
    // Puts stderr into the same stream as stdout, so the failure message below shows all the child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LibraryFileServicesKillChild.Run")});
    EXPECT_TRUE(child.waitForFinished(120000));
    // On Unix, CrashExit means that a signal ended the process. A child that fails its test or
    // skips it exits normally and gives false.
    const bool killed = child.exitStatus() == QProcess::CrashExit;
    EXPECT_TRUE(killed) << child.readAll().toStdString();
    // Reopened even when the child was not killed, so the fixture stays usable. The source keeps
    // hold of *db_, so the new database has to exist before the source and the repository are
    // rebuilt.
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
    source_ = std::make_unique<LibraryLocalDatasource>(*db_);
    makeRepository({});
    return killed;
  }

  // Searches by content, not by name, so a copy under a work name or a numbered name is found too.
  QStringList hashesBelow(const QStringList& folders, const QString& hash) {
    QStringList found;
    for (const QString& folder : folders) {
      QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (sha256Of(path) == hash) found << path;
      }
    }
    return found;
  }
};

TEST_F(LibraryFileServicesKillTest, AMoveKilledAfterPublishingLeavesEachFileExactlyOnce) {
  // Without a second file system the move could rename instead of copy, and there would be no
  // moment with two copies.
  if (otherVolume_.isEmpty()) GTEST_SKIP() << "/dev/shm is not writable here";
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  // Three files across file systems, one onto a name that is taken twice.
  writeBytes(root_ + QStringLiteral("/Clips/clip.mp4"), "resident");
  // With "clip.mp4" and "clip (1).mp4" both taken, the moved file has to end up as "clip (2).mp4".
  writeBytes(root_ + QStringLiteral("/Clips/clip (1).mp4"), "resident 1");
  // The three contents differ from each other and from the residents, so each hash stands for one
  // file.
  const LibraryMediaItem item = mediaFile(otherVolume_, QStringLiteral("clip.mp4"), QByteArray(3 << 20, 'm'));
  const LibraryMediaItem second = mediaFile(otherVolume_, QStringLiteral("second.mp4"), QByteArray(1 << 20, 's'));
  const LibraryMediaItem third = mediaFile(otherVolume_, QStringLiteral("third.mp4"), "third");
  const std::map<QString, QString> expected{{item.id, root_ + QStringLiteral("/Clips/clip (2).mp4")},
                                            {second.id, root_ + QStringLiteral("/Clips/second.mp4")},
                                            {third.id, root_ + QStringLiteral("/Clips/third.mp4")}};
  // Taken before the kill, while the sources are sure to be in place.
  std::map<QString, QString> hashes;
  for (const LibraryMediaItem& moved : {item, second, third})
    hashes[moved.id] = sha256Of(otherVolume_ + QLatin1Char('/') + moved.fileName);
  const QString subjects = QStringList{item.id + QStringLiteral("=clip.mp4"), second.id + QStringLiteral("=second.mp4"),
                                       third.id + QStringLiteral("=third.mp4")}
                               .join(QLatin1Char(','));
  // The child dies the first time this step is reported. The check for two copies of each file
  // needs all three to be published by then.
  ASSERT_TRUE(runKilled(QStringLiteral("move:published"),
                        {{kSubject, subjects}, {kFolder, otherVolume_}, {kCollection, clips.id}}));
  // Killed between publishing and the database: two copies of each for now.
  for (const auto& [id, hash] : hashes) EXPECT_EQ(hashesBelow({root_, otherVolume_}, hash).size(), 2);

  LibraryFileOperationRecoveryService recovery(*db_);
  auto report = testing::awaitTask(recovery.recover(root_));
  ASSERT_TRUE(report.isSuccess());
  // The three files were moved by one call and show up as a single 1, not as 3.
  EXPECT_EQ(report.dataOrThrow(), (LibraryRecoveryReport{1, 0, 0}));
  for (const auto& [id, hash] : hashes) {
    // Comparing with a one-element list checks two things at once: a single copy is left, and it
    // is the one at the target. The interrupted move is thus finished, not undone.
    EXPECT_EQ(hashesBelow({root_, otherVolume_}, hash), QStringList{expected.at(id)});
    EXPECT_EQ(assetOf(id), expected.at(id));
    EXPECT_EQ(assignmentOf(id), clips.id);
  }
  EXPECT_TRUE(workFilesBelow({root_, otherVolume_}).isEmpty());
  // The file that held the name first must not have been overwritten.
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/Clips/clip.mp4")), "resident");
}

TEST_F(LibraryFileServicesKillTest, ADeletionKilledIsRolledBackOrFinished) {
  struct Case {
    const char* step;
    bool rolledBack;
  };
  // A kill at "staged" must be undone, one at "committed" must be carried through. Each round has
  // to end with no collections, as the next one creates Shows and Season again.
  for (const Case& c : {Case{"staged", true}, Case{"committed", false}}) {
    SCOPED_TRACE(c.step);
    const LibraryCollection shows = create(QStringLiteral("Shows"));
    const LibraryCollection season = create(QStringLiteral("Season"), shows.id);
    const LibraryMediaItem item = mediaFile(root_ + QStringLiteral("/Shows/Season"), QStringLiteral("e1.mp4"), "e1");
    exec(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id) VALUES (?, ?)"),
         database::sqlArgs(item.id, season.id));
    ASSERT_TRUE(runKilled(QStringLiteral("delete:") + QLatin1String(c.step), {{kCollection, shows.id}}));
    // The folder has left its place at both steps, so its absence does not tell the two cases
    // apart.
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Shows")));

    LibraryFolderDeletionService service(*db_, *repository_);
    auto settled = testing::awaitTask(service.recoverPendingDelete());
    ASSERT_TRUE(settled.isSuccess()) << settled.toString().toStdString();
    // True in both cases: it tells that a pending deletion was settled, not which way. The checks
    // below find that out from the disk and the tables.
    EXPECT_TRUE(settled.dataOrThrow());
    EXPECT_EQ(text(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                   database::sqlArgs(QString::fromLatin1(LibraryFolderDeletionService::kPendingDeleteKey))),
              QString());
    // Names that start with a dot are listed only with QDir::Hidden; without it this check would
    // pass whatever was left.
    EXPECT_TRUE(QDir(root_).entryList({QStringLiteral(".pelmor-trash-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_EQ(QFileInfo::exists(root_ + QStringLiteral("/Shows/Season/e1.mp4")), c.rolledBack);
    // Two are Shows and its child Season. Deleting Shows takes Season with it, which leaves 0.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), c.rolledBack ? 2 : 0);
    EXPECT_EQ(assignmentOf(item.id), c.rolledBack ? season.id : QStringLiteral("<null>"));
    if (c.rolledBack) {
      // Undone whole: the same deletion can run again.
      ASSERT_TRUE(
          testing::awaitTask(service.deleteFolder(shows, root_, LibraryFolderDeleteMode::deleteContents)).isSuccess());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 0);
  }
}

}  // namespace
}  // namespace app::library
