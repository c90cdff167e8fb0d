/*
 * Runs the vault reset against a real database, folder tree and keychain, and checks that nothing
 * of the vault remains while other downloads survive. `Rig` wires the services over one root
 * folder, `seed()` fills it with a vault in use, and `expectNoVaultLeft()` states the end
 * condition shared by most tests. Because the state lies under the root, a second `Rig` on the
 * same root stands for the next start of the app. The crash tests use this: a child process kills
 * itself in the middle of a reset, and the parent finishes the work through the startup
 * maintenance.
 */
#include "features/vault/data/vault_reset_coordinator.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/data/vault_startup_maintenance.h"
#include "features/vault/public/domain/vault_error.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace app::vault::reset_tests {
namespace {

using testing::awaitTask;

// Used for each key derivation in the rig. The crash test alone sets up and unlocks a vault for
// eight different steps, so costlier values would add up.
constexpr VaultKdfParams kCheap{8, 1, 1};
// Doubles as the sign that a process is the child: the crash test calls `runChild()` as soon as
// this variable is set.
constexpr char kRootVariable[] = "VAULT_RESET_CRASH_ROOT";
constexpr char kStepVariable[] = "VAULT_RESET_CRASH_STEP";
// Also names a folder: `seed()` passes it to `reservationInboxDir()` and throws if the id is not
// accepted there.
const QString kDirectReservation = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kMoveReservation = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// A failed ASSERT leaves this helper but not the calling test, which goes on without the file.
void writeFile(const QString& path, const QByteArray& bytes = QByteArray("bytes")) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// Everything a reset reaches, over one folder: the database, the vault, the temp root; the keychain
// is one in memory unless given.
struct Rig {
  // Members are built in the order of their declaration, not of this list. The services take
  // references to `db`, `paths`, `repository` and `capacity`, so those have to be declared first.
  // `memory` stays null when a keychain is given, and `expectNoVaultLeft()` picks its keychain
  // check by that.
  explicit Rig(const QString& root, std::shared_ptr<core::SecureStorage> given = nullptr)
      : root(root),
        db(QDir(root).filePath(QStringLiteral("app.db"))),
        queries(db),
        paths(QDir(root).filePath(QStringLiteral("Vault"))),
        memory(given ? nullptr : std::make_shared<core::InMemorySecureStorage>()),
        keychain(given ? given : std::shared_ptr<core::SecureStorage>(memory)),
        keys(std::make_shared<VaultKeyServiceImpl>(paths, keychain, VaultKeyServiceImpl::Options{{}, kCheap, {}})),
        repository(db, paths, keychain),
        capacity(db),
        moves(db, repository, capacity, paths, nullptr, moveOptions()),
        tempRoot(QDir(root).filePath(QStringLiteral("tarnu_downloads"))),
        reconciliation(db, repository, capacity, paths, tempRoot) {
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(paths.ensureLayout().isSuccess());
    EXPECT_TRUE(QDir().mkpath(tempRoot));
  }
  // Closing here lets another `Rig` or a child process open the same file once this one has gone
  // out of scope.
  ~Rig() {
    if (!db.isClosed()) EXPECT_TRUE(awaitTask(db.close()).isSuccess());
  }
  // Static, because the constructor calls it while the rig's members are still being built.
  static VaultMoveService::Options moveOptions() {
    VaultMoveService::Options options;
    options.evictThumbnail = [](const QString&) {};
    return options;
  }

  // Builds a new coordinator at each call. The callbacks capture the rig and the coordinator is
  // given its services, so it must not outlive the rig. The callbacks record the ids they are
  // asked for, and a test sets their answers through the fields below.
  VaultResetCoordinator coordinator(std::function<void(int)> onStep = {}) {
    VaultResetCoordinator::Callbacks callbacks;
    callbacks.stopEngine = [this](qint64 id) -> QCoro::Task<bool> {
      stopped.append(id);
      // Awaited in the middle of the engine stop, which lets a test act while the reset is under
      // way.
      if (duringStop) co_await duringStop();
      co_return stopAnswer;
    };
    callbacks.deleteDirectRequestEntry = [this](qint64 id) -> QCoro::Task<bool> {
      directDeleted.append(id);
      co_return true;
    };
    callbacks.deleteCookieEntry = [this](QString intent) -> QCoro::Task<bool> {
      cookiesDeleted.append(intent);
      co_return cookieAnswer;
    };
    return VaultResetCoordinator(db, paths, keys, moves, reconciliation, std::move(callbacks),
                                 VaultResetCoordinator::Options{tempRoot, keychain, std::move(onStep)});
  }

  qint64 addDownload(const QString& folder, const QString& status, const std::optional<QString>& tempDir = std::nullopt,
                     const std::optional<QString>& intent = std::nullopt) {
    database::DownloadsCompanion others;
    others.tempDirPath = tempDir;
    others.browserIntentId = intent;
    return awaitTask(database::insertInto(db.downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                                              QStringLiteral("clip.mp4"), folder, status, others)))
        .dataOrThrow();
  }
  // Command and item ids are derived from the reservation id, so two reservations do not collide:
  // id "a" gives "cmd-a" and "item-a".
  void addReservation(const QString& id, const QString& kind, qint64 download) {
    database::VaultCapacityReservationsCompanion others;
    others.downloadId = download;
    EXPECT_TRUE(awaitTask(queries.insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-") + id, QStringLiteral("item-") + id, kind, others)))
                    .isSuccess());
  }
  qint64 count(const QString& sql) {
    auto rows = awaitTask(db.customSelect(sql, {}));
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }
  // Reads through the query for the reset instead of a plain SELECT; the tests compare the ids in
  // the order it returns them.
  QList<qint64> downloadIds() {
    QList<qint64> ids;
    for (const auto& row : awaitTask(queries.getDownloadsForVaultReset()).dataOrThrow()) ids.append(row.id);
    return ids;
  }

  // A vault in use: one item moved in, a running and a finished direct download in the inbox, a
  // download outside waiting to be moved, and one that has nothing to do with the vault.
  struct Seeded {
    qint64 vaulted = 0, running = 0, finished = 0, waiting = 0, unrelated = 0;
    QString runningTemp, finishedFolder;
  };
  // Leaves a locked vault with five downloads and returns their ids. Of these, `vaulted`,
  // `running` and `finished` belong to the vault and must go, while `waiting` and `unrelated` must
  // stay. It returns a value, so its checks are EXPECT and a failure does not stop the test here.
  Seeded seed() {
    Seeded s;
    EXPECT_TRUE(awaitTask(keys->setup(VaultUnlockMode::pin, QStringLiteral("4821"))).isSuccess());
    const MasterKey key = awaitTask(keys->unlock(QStringLiteral("4821"))).dataOrThrow();
    const QString videos = QDir(root).filePath(QStringLiteral("Videos"));
    EXPECT_TRUE(QDir().mkpath(videos));
    writeFile(QDir(videos).filePath(QStringLiteral("clip.mp4")), QByteArray(70000, 'v'));
    s.vaulted = addDownload(videos, QStringLiteral("completed"));
    // A real move, so that the objects, index, item rows and keychain entries come from the
    // services themselves and not from rows made up by the test.
    const VaultMoveOutcome moved = awaitTask(moves.moveToVault(s.vaulted, key));
    EXPECT_EQ(vaultMoveOutcomeCode(moved), QString());

    const QString inbox = paths.reservationInboxDir(kDirectReservation).dataOrThrow();
    EXPECT_TRUE(QDir().mkpath(inbox));
    writeFile(QDir(inbox).filePath(QStringLiteral("clip.mp4.part")));
    // Inserted with a null temp path at first: the folder name contains the row id, which exists
    // only after the insert. Id 2 gives "2_1", and the UPDATE below then stores the full path.
    s.running = addDownload(inbox, QStringLiteral("downloading"), QString(), QStringLiteral("intent-1"));
    s.runningTemp = QDir(tempRoot).filePath(QStringLiteral("%1_1").arg(s.running));
    EXPECT_TRUE(QDir().mkpath(s.runningTemp));
    writeFile(QDir(s.runningTemp).filePath(QStringLiteral("frag1")));
    EXPECT_TRUE(awaitTask(db.customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                             {database::SqlValue(s.runningTemp), database::SqlValue(s.running)}))
                    .isSuccess());
    addReservation(kDirectReservation, QStringLiteral("directDownload"), s.running);

    // Finished in the inbox before the vault was opened again; no reservation of its own any more.
    s.finishedFolder = QDir(paths.inboxDir()).filePath(QStringLiteral("legacy"));
    EXPECT_TRUE(QDir().mkpath(s.finishedFolder));
    writeFile(QDir(s.finishedFolder).filePath(QStringLiteral("done.mp4")));
    s.finished = addDownload(s.finishedFolder, QStringLiteral("completed"));

    // Its file lies outside the vault and only its reservation ties it to the vault. A reset has
    // to drop the reservation and keep the download.
    s.waiting = addDownload(videos, QStringLiteral("completed"));
    addReservation(kMoveReservation, QStringLiteral("existingMove"), s.waiting);
    // Shares the folder of `waiting` and is running, but has no reservation. It shows that the
    // reset does not pick downloads by status alone.
    s.unrelated = addDownload(videos, QStringLiteral("downloading"));
    // The reset therefore starts from a locked vault, without a master key.
    keys->lock();
    return s;
  }

  QString root;
  testing::SchemaTestDatabase db;
  database::VaultQueries queries;
  VaultPathResolver paths;
  std::shared_ptr<core::InMemorySecureStorage> memory;
  std::shared_ptr<core::SecureStorage> keychain;
  std::shared_ptr<VaultKeyServiceImpl> keys;
  VaultRepositoryImpl repository;
  VaultCapacityRepository capacity;
  VaultMoveService moves;
  QString tempRoot;
  VaultReconciliationService reconciliation;
  QList<qint64> stopped;
  QList<qint64> directDeleted;
  QStringList cookiesDeleted;
  bool stopAnswer = true;
  bool cookieAnswer = true;
  std::function<QCoro::Task<void>()> duringStop;
};

// False for a folder that is missing, so the reset has to leave the vault's folders in place and
// empty. Hidden and system entries count as content, otherwise a leftover dotfile would go
// unnoticed.
bool isEmptyDir(const QString& path) { return QDir(path).exists() && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

// The end condition of a finished reset: marker, files, key store, rows and keychain entries are
// gone. It expects a rig filled by `seed()` with no downloads added since.
void expectNoVaultLeft(Rig& rig, const Rig::Seeded& s) {
  EXPECT_FALSE(rig.paths.isResetPending());
  EXPECT_TRUE(isEmptyDir(rig.paths.objectsDir()));
  EXPECT_TRUE(isEmptyDir(rig.paths.inboxDir()));
  EXPECT_TRUE(isEmptyDir(rig.paths.tmpDir()));
  EXPECT_FALSE(QFileInfo::exists(rig.paths.indexFile()));
  EXPECT_FALSE(QFileInfo::exists(rig.paths.keystoreFile()));
  EXPECT_FALSE(rig.keys->isConfigured());
  for (const char* table : {"vault_items", "vault_objects", "vault_operations", "vault_capacity_reservations"}) {
    EXPECT_EQ(rig.count(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)), 0) << table;
  }
  // The index generation is held twice, in the settings table and in the keychain, and both have
  // to go; the keychain copy is checked further down.
  EXPECT_EQ(rig.count(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key = 'vault_index_generation'")), 0);
  // An exact list: it fails if a vault download is left, if one of the two outsiders is lost, and
  // also if a test leaves a download of its own behind.
  EXPECT_EQ(rig.downloadIds(), (QList<qint64>{s.waiting, s.unrelated}));
  EXPECT_FALSE(QFileInfo::exists(s.runningTemp));
  // The store in memory belongs to this rig, so it must be entirely empty. For a given keychain
  // the two vault items are looked up by name, and a failed read is an error, not proof that the
  // item is gone.
  if (rig.memory) {
    EXPECT_TRUE(rig.memory->entries().isEmpty()) << rig.memory->entries().keys().join(',').toStdString();
  } else {
    for (const char* item : {VaultKeyServiceImpl::kDeviceSecretItem, VaultRepositoryImpl::kIndexGenerationItem}) {
      const auto held = awaitTask(rig.keychain->read(QString::fromLatin1(item)));
      ASSERT_TRUE(held.isSuccess()) << held.toString().toStdString();
      EXPECT_FALSE(held.dataOrThrow().has_value()) << item;
    }
  }
}

class VaultResetCoordinatorTest : public testing::TempDirTest {};

TEST_F(VaultResetCoordinatorTest, AResetLeavesTheAppAsIfNoVaultHadBeenSetUp) {
  Rig rig(tempDir().path());
  const Rig::Seeded s = rig.seed();
  // These four checks make sure there is something to remove; with an empty vault the end
  // condition would hold without any work.
  ASSERT_EQ(rig.count(QStringLiteral("SELECT COUNT(*) FROM vault_items")), 1);
  ASSERT_FALSE(isEmptyDir(rig.paths.objectsDir()));
  ASSERT_TRUE(QFileInfo::exists(rig.paths.indexFile()));
  ASSERT_FALSE(rig.memory->entries().isEmpty());

  QList<int> steps;
  auto coordinator = rig.coordinator([&](int step) { steps.append(step); });
  const auto outcome = awaitTask(coordinator.reset());
  ASSERT_TRUE(outcome.isSuccess()) << outcome.toString().toStdString();
  // Each step is reported once and in order. The crash tests pick their kill points by these
  // numbers.
  EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // A finished download counts as stopped; the unrelated running one is left alone.
  EXPECT_EQ(rig.stopped, QList<qint64>{s.running});
  // The finished direct download and the moved one are included although neither had to be
  // stopped; `waiting` and `unrelated` are absent.
  EXPECT_EQ(rig.directDeleted, (QList<qint64>{s.vaulted, s.running, s.finished}));
  // Of the seeded downloads, `running` is the one with a browser intent.
  EXPECT_EQ(rig.cookiesDeleted, QStringList{QStringLiteral("intent-1")});
  expectNoVaultLeft(rig, s);

  // A new vault starts clean: its index is not taken for an old one rolled back.
  ASSERT_TRUE(awaitTask(rig.keys->setup(VaultUnlockMode::passphrase, QStringLiteral("a new passphrase"))).isSuccess());
  const MasterKey key = awaitTask(rig.keys->unlock(QStringLiteral("a new passphrase"))).dataOrThrow();
  const QString videos = QDir(rig.root).filePath(QStringLiteral("Videos"));
  writeFile(QDir(videos).filePath(QStringLiteral("again.mp4")), QByteArray(5000, 'a'));
  database::DownloadsCompanion others;
  const qint64 again = awaitTask(database::insertInto(rig.db.downloads(), database::DownloadsCompanion::insert(
                                                                             QStringLiteral("https://example.test/a"), QStringLiteral("again.mp4"),
                                                                             videos, QStringLiteral("completed"), others)))
                           .dataOrThrow();
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(rig.moves.moveToVault(again, key))), QString());
  // An index generation left over from the old vault could make the new index look older than
  // expected, so `rolledBack` is checked after a first move into the new vault.
  const auto report = awaitTask(rig.repository.verify(key, true));
  ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
  EXPECT_FALSE(report.dataOrThrow().rolledBack);
  EXPECT_FALSE(report.dataOrThrow().indexMissing);
}

// Lets one callback answer false, checks that the reset stops with that callback's own code before
// files or item rows are touched, then runs it again with good answers.
TEST_F(VaultResetCoordinatorTest, AFailedStepLeavesTheMarkerAndTheFilesAndTheNextRunFinishes) {
  struct Case {
    const char* name;
    bool stopAnswer;
    bool cookieAnswer;
    const char* code;
  };
  for (const Case& c : {Case{"engine", false, true, "vault_reset_engine_stop_failed"},
                        Case{"cookie", true, false, "vault_reset_browser_secret_cleanup_failed"}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one fixture, so each gets a root of its own.
    const QString root = tempDir().filePath(QString::fromLatin1(c.name));
    Rig rig(root);
    const Rig::Seeded s = rig.seed();
    rig.stopAnswer = c.stopAnswer;
    rig.cookieAnswer = c.cookieAnswer;
    auto coordinator = rig.coordinator();
    const auto outcome = awaitTask(coordinator.reset());
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(scrubVaultError(outcome.exceptionOrNull()).code(), QString::fromLatin1(c.code));
    // The marker is what tells a later start to resume. Objects, temp folder and item row are
    // still there, so both failing callbacks come before the deletion of these.
    EXPECT_TRUE(rig.paths.isResetPending());
    EXPECT_FALSE(isEmptyDir(rig.paths.objectsDir()));
    EXPECT_TRUE(QFileInfo::exists(s.runningTemp));
    EXPECT_EQ(rig.count(QStringLiteral("SELECT COUNT(*) FROM vault_items")), 1);
    // The key is gone from memory, and the move service takes work again.
    EXPECT_EQ(rig.keys->currentMasterKey(), nullptr);
    const qint64 other = rig.addDownload(QDir(root).filePath(QStringLiteral("Videos")), QStringLiteral("completed"));
    // Any outcome but the refusal will do: the point is that the failed reset has let go of the
    // move service, not that this move with a foreign key works.
    EXPECT_NE(vaultMoveOutcomeCode(awaitTask(rig.moves.moveToVault(other, generateMasterKey()))), QStringLiteral("vault_reset_in_progress"));
    // Removed again because `expectNoVaultLeft()` compares the download ids exactly, and this one
    // would be a third.
    ASSERT_TRUE(awaitTask(rig.db.customStatement(QStringLiteral("DELETE FROM downloads WHERE id = ?"), {database::SqlValue(other)})).isSuccess());

    rig.stopAnswer = rig.cookieAnswer = true;
    auto again = rig.coordinator();
    const auto finished = awaitTask(again.reset());
    ASSERT_TRUE(finished.isSuccess()) << finished.toString().toStdString();
    expectNoVaultLeft(rig, s);
  }
}

TEST_F(VaultResetCoordinatorTest, ATempPathThatIsNotTheDownloadsOwnIsLeftAloneAndTheResetGoesOn) {
  Rig rig(tempDir().path());
  // Lies beside the temp root and not in it, so it cannot be a download's own temp folder.
  const QString foreign = tempDir().filePath(QStringLiteral("Documents"));
  ASSERT_TRUE(QDir().mkpath(foreign));
  writeFile(QDir(foreign).filePath(QStringLiteral("keep.txt")));
  // Being in the inbox makes both downloads the vault's, so their rows have to go even where the
  // temp path is left alone.
  const QString inbox = QDir(rig.paths.inboxDir()).filePath(QStringLiteral("legacy"));
  ASSERT_TRUE(QDir().mkpath(inbox));
  const qint64 outside = rig.addDownload(inbox, QStringLiteral("failed"), foreign);
  // The download's own name, but a link to somewhere else: the link goes, never its target.
  const qint64 linked = rig.addDownload(inbox, QStringLiteral("failed"));
  // Follows the same id-and-number pattern as the seeded temp folder: id 2 gives "2_2". The name
  // alone would pass, and what sets this entry apart is that it is a link.
  const QString link = QDir(rig.tempRoot).filePath(QStringLiteral("%1_2").arg(linked));
  ASSERT_TRUE(QFile::link(foreign, link));
  ASSERT_TRUE(awaitTask(rig.db.customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                               {database::SqlValue(link), database::SqlValue(linked)}))
                  .isSuccess());

  auto coordinator = rig.coordinator();
  const auto outcome = awaitTask(coordinator.reset());
  ASSERT_TRUE(outcome.isSuccess()) << outcome.toString().toStdString();
  EXPECT_TRUE(QFileInfo::exists(QDir(foreign).filePath(QStringLiteral("keep.txt"))));
  // `isSymLink()` looks at the link itself. `exists()` would follow it to the folder, which is
  // still there, and could not show whether the link was removed.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_FALSE(rig.paths.isResetPending());
  EXPECT_TRUE(rig.downloadIds().isEmpty()) << outside;
}

// Asks for a move from inside the engine stop. This relies on the seeded `running` download:
// without one to stop, the callback would not run and `answer` would stay empty, which fails the
// check.
TEST_F(VaultResetCoordinatorTest, AMoveAskedForWhileTheResetRunsIsRefused) {
  Rig rig(tempDir().path());
  const Rig::Seeded s = rig.seed();
  QString answer;
  // A coroutine lambda reads its captures from the lambda object, so that object has to live until
  // the coroutine ends. Stored in the rig, it does.
  rig.duringStop = [&]() -> QCoro::Task<void> {
    answer = vaultMoveOutcomeCode(co_await rig.moves.moveToVault(s.waiting, generateMasterKey()));
  };
  auto coordinator = rig.coordinator();
  ASSERT_TRUE(awaitTask(coordinator.reset()).isSuccess());
  EXPECT_EQ(answer, QStringLiteral("vault_reset_in_progress"));
}

// The child resets the vault under the root and kills itself once the named step is done.
[[noreturn]] void runChild() {
  // A missing or unreadable value becomes 0, which matches no step since they start at 1; the
  // child then runs to the end and exits with 3.
  const int killAfter = qEnvironmentVariable(kStepVariable).toInt();
  Rig rig(qEnvironmentVariable(kRootVariable));
  auto coordinator = rig.coordinator([killAfter](int step) {
    // SIGKILL cannot be caught: no destructor runs and the database is not closed, as in a real
    // crash.
    if (step == killAfter) ::raise(SIGKILL);
  });
  const auto outcome = awaitTask(coordinator.reset());
  std::fprintf(stderr, "reset ended: %s\n", qPrintable(outcome.toString()));
  // Reached when the kill did not happen. It ends the process at once as a normal exit, so the
  // parent's CrashExit check fails and prints the line written above.
  std::_Exit(3);
}

// The same test body serves parent and child. The parent seeds a vault, starts this executable
// again with a filter for this test, and the variable turns that run into the child that dies
// after the given step.
TEST_F(VaultResetCoordinatorTest, AResetKilledAtAnyStepIsFinishedByTheNextStart) {
  if (qEnvironmentVariableIsSet(kRootVariable)) runChild();
  for (const int step : {1, 3, 6, 8, 9, 10, 11, 12}) {
    SCOPED_TRACE(step);
    const QString root = tempDir().filePath(QStringLiteral("killed-%1").arg(step));
    Rig::Seeded s;
    {
      // The inner scope closes the database before the child opens it; only the seeded ids and
      // paths are kept.
      Rig rig(root);
      s = rig.seed();
    }
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kRootVariable), root);
    environment.insert(QString::fromLatin1(kStepVariable), QString::number(step));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VaultResetCoordinatorTest.AResetKilledAtAnyStepIsFinishedByTheNextStart")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // CrashExit proves that the child died by the signal. A normal exit would mean the reset
    // finished or failed before the step, and the rest would test nothing.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

    // The next start: the marker is there, so the maintenance finishes the reset and reconciles nothing else.
    Rig rig(root);
    ASSERT_TRUE(rig.paths.isResetPending());
    auto coordinator = rig.coordinator();
    // Set if the maintenance runs its ordinary reconciliation, which must not happen while a reset
    // is pending.
    bool reconciledAlone = false;
    VaultStartupMaintenance maintenance(
        rig.paths, [&]() { return coordinator.reset(); },
        [&]() -> QCoro::Task<core::Result<void>> {
          reconciledAlone = true;
          co_return core::Result<void>::success();
        });
    const auto outcome = awaitTask(maintenance.run());
    ASSERT_TRUE(outcome.isSuccess()) << outcome.toString().toStdString();
    EXPECT_FALSE(reconciledAlone);
    expectNoVaultLeft(rig, s);
  }
}

// Tells three processes apart in one test: empty for the run started by the user, "driver" for the
// one that owns the keyring, "killer" for the one that dies in the reset.
constexpr char kKeyringRoleVariable[] = "VAULT_RESET_KEYRING_ROLE";

// Driver and killer pass the same name, so what one process stores the other can find and delete.
std::shared_ptr<core::SecureStorage> resetTestKeyring() {
  return std::make_shared<core::KeychainSecureStorage>(QStringLiteral("vault-reset-test"), std::chrono::seconds(20));
}

// Starts this executable again for the keyring test alone. The filter repeats the test's name and
// has to change with it; the returned pointer is the caller's own `child`.
QProcess* startResetKeyringChild(QProcess& child, const QString& role, const QString& root) {
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kKeyringRoleVariable), role);
  environment.insert(QString::fromLatin1(kRootVariable), root);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=VaultResetCoordinatorTest.AResetKilledAfterStep10OnARealKeyringIsFinishedByTheNextStart")});
  return &child;
}

// On a real gnome-keyring of the test's own, which outlives the app's processes as a user's
// keyring does: a PIN vault in use, a reset killed with SIGKILL after step 10, and the next start
// finishes it; no vault rows, no vault download records, no key store and no vault item in the
// keyring remain. The keychain library keeps its first Secret Service connection for a process's
// life, so the whole run is a child of its own ("driver"), which runs the killed reset in another.
TEST_F(VaultResetCoordinatorTest, AResetKilledAfterStep10OnARealKeyringIsFinishedByTheNextStart) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) GTEST_SKIP() << "no gnome-keyring";
  const QString role = qEnvironmentVariable(kKeyringRoleVariable);
  // Handled before the daemon is started further down, because the killer has to work on the
  // driver's keyring and not on a new one.
  if (role == QStringLiteral("killer")) {
    Rig rig(qEnvironmentVariable(kRootVariable), resetTestKeyring());
    auto coordinator = rig.coordinator([](int step) {
      if (step == 10) ::raise(SIGKILL);
    });
    const auto outcome = awaitTask(coordinator.reset());
    std::fprintf(stderr, "reset ended: %s\n", qPrintable(outcome.toString()));
    std::_Exit(3);
  }
  if (role.isEmpty()) {
    QProcess driver;
    startResetKeyringChild(driver, QStringLiteral("driver"), tempDir().filePath(QStringLiteral("killed")));
    // Twice the driver's own limit of 120000 ms for the killer, so that a hanging killer is
    // reported by the driver first.
    ASSERT_TRUE(driver.waitForFinished(240000));
    const QByteArray out = driver.readAllStandardOutput() + driver.readAllStandardError();
    // Comes before the exit checks: a skipped test also exits with 0, so the reason is passed on
    // as a skip here.
    if (out.contains("[  SKIPPED ]")) GTEST_SKIP() << out.toStdString();
    ASSERT_EQ(driver.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(driver.exitCode(), 0) << out.toStdString();
    // Exit code 0 is not enough, since a filter that matches no test gives 0 as well; this line
    // proves that one test ran and passed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return;
  }

  // Declared before the store and the rigs, so it is destroyed after them and the keyring is there
  // for as long as they use it.
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(tempDir().filePath(QStringLiteral("home")), QByteArray("vault-reset-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  const QString root = qEnvironmentVariable(kRootVariable);
  ASSERT_TRUE(QDir().mkpath(root));
  const std::shared_ptr<core::SecureStorage> keyringStore = resetTestKeyring();
  Rig::Seeded s;
  {
    Rig rig(root, keyringStore);
    s = rig.seed();
    // Confirms that the PIN vault did put its secret into the real keyring; otherwise its absence
    // at the end would prove nothing.
    const auto device = awaitTask(keyringStore->read(QString::fromLatin1(VaultKeyServiceImpl::kDeviceSecretItem)));
    ASSERT_TRUE(device.isSuccess() && device.dataOrThrow().has_value()) << "the PIN's device secret is not in the keyring";
  }
  QProcess killer;
  startResetKeyringChild(killer, QStringLiteral("killer"), root);
  ASSERT_TRUE(killer.waitForFinished(120000));
  ASSERT_EQ(killer.exitStatus(), QProcess::CrashExit) << killer.readAllStandardError().toStdString();

  // A new rig on the old root and the same store plays the next start. With a store given,
  // `memory` is null, so the final check reads the two vault items from the real keyring.
  Rig rig(root, keyringStore);
  ASSERT_TRUE(rig.paths.isResetPending());
  auto coordinator = rig.coordinator();
  VaultStartupMaintenance maintenance(
      rig.paths, [&]() { return coordinator.reset(); },
      []() -> QCoro::Task<core::Result<void>> { co_return core::Result<void>::success(); });
  const auto outcome = awaitTask(maintenance.run());
  ASSERT_TRUE(outcome.isSuccess()) << outcome.toString().toStdString();
  expectNoVaultLeft(rig, s);
}

}  // namespace
}  // namespace app::vault::reset_tests
