/*
 * Kills a vault move with SIGKILL at a chosen step and checks what a restart finds. The one test
 * plays two roles: the parent prepares a root folder with a database, a video and a sidecar, then
 * starts its own binary again with environment variables set, and the child that sees them runs
 * the move and dies. The parent then opens the same database, runs the startup reconciliation and
 * compares rows and files. A kill before the commit must leave the public files whole and the
 * vault empty; a kill after it must leave an object that verifies.
 */
#include "features/vault/data/vault_move_service.h"

#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace app::vault {
namespace {

using testing::awaitTask;

// The root variable doubles as the switch between the two roles: the test runs as the child as
// soon as it is set, so it must stay unset in a normal run.
constexpr char kRootVariable[] = "VAULT_MOVE_CRASH_ROOT";
constexpr char kPointVariable[] = "VAULT_MOVE_CRASH_POINT";
constexpr char kKeyVariable[] = "VAULT_MOVE_CRASH_KEY";

// A file that cannot be opened gives a text that no hex digest can equal. The device overload of
// addData reads in pieces, which keeps the large clip out of memory.
QString sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return QString::fromLatin1(hash.result().toHex());
}

// -1 stands for a failed query, no row and a null alike. No COUNT gives it, so a check for 0
// cannot pass because the query failed.
qint64 scalar(database::GeneratedAppDatabase& db, const QString& sql) {
  auto rows = awaitTask(db.customSelect(sql, {}));
  if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return -1;
  return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
}

QString text(database::GeneratedAppDatabase& db, const QString& sql) {
  auto rows = awaitTask(db.customSelect(sql, {}));
  if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<none>");
  return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
}

// The child moves download 1 of the database under the root and kills itself at the named point.
[[noreturn]] void runChild() {
  const QString root = qEnvironmentVariable(kRootVariable);
  const QString point = qEnvironmentVariable(kPointVariable);
  const MasterKey key = SecretBytes::of(QByteArray::fromHex(qEnvironmentVariable(kKeyVariable).toLatin1()));
  testing::SchemaTestDatabase db(QDir(root).filePath(QStringLiteral("vault.db")));
  const VaultPathResolver paths(QDir(root).filePath(QStringLiteral("Vault")));
  VaultRepositoryImpl repository(db, paths);
  VaultCapacityRepository capacity(db);
  VaultMoveService::Options options;
  options.evictThumbnail = [](const QString&) {};
  // This point lies inside the encryption of one file, so it hooks the progress callback and not
  // onStep. The clip has to be longer than ten messages, or the kill never comes and the child
  // exits by itself.
  if (point == QLatin1String("chunk10")) {
    options.encrypt = [](QString source, QString destination, MasterKey key, QString objectId) -> QCoro::Task<core::Result<VaultEncryptResult>> {
      co_return encryptFile(source, destination, *key, objectId, [](std::int64_t sealed) {
        if (sealed >= 10LL * kVaultMessageBytes) ::raise(SIGKILL);
      });
    };
  }
  // The "deleting" case also dies at the first "deleted" report. The parent expects the primary to
  // be gone by then and the operation to be still unfinished.
  options.onStep = [point](const QString& step) {
    if (step == point || (point == QLatin1String("deleting") && step == QLatin1String("deleted"))) ::raise(SIGKILL);
  };
  VaultMoveService service(db, repository, capacity, paths, nullptr, options);
  const VaultMoveOutcome outcome = awaitTask(service.moveToVault(1, key));
  // Reached only when no kill came. _Exit ends the child with a plain exit code, so the parent's
  // check for a crash fails and prints this line; stderr is unbuffered and needs no flush.
  std::fprintf(stderr, "move ended: %s\n", qPrintable(vaultMoveOutcomeCode(outcome)));
  std::_Exit(3);
}

TEST(VaultMoveCrash, AKilledMoveLeavesEveryFileWhereItWasOrSafelyInTheVault) {
  // Must come before the setup: the child enters through this same test, and going further would
  // make it build a clip and start children of its own.
  if (qEnvironmentVariableIsSet(kRootVariable)) runChild();
  testing::TempDir dir;
  // About 300 MiB of raw video frames.
  const QString clip = dir.filePath(QStringLiteral("source.nut"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                          QStringLiteral("-i"), QStringLiteral("testsrc=size=1280x720:rate=25"), QStringLiteral("-frames:v"),
                                          QStringLiteral("228"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                          QStringLiteral("yuv420p"), QStringLiteral("-f"), QStringLiteral("nut"), clip});
  ASSERT_TRUE(ffmpeg.waitForFinished(120000));
  ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  // 228 frames of 1280 x 720 at 1.5 bytes a pixel are 315,187,200 bytes, a little over 300 MiB.
  // The kill inside the encryption relies on a long clip.
  ASSERT_GT(QFileInfo(clip).size(), 290LL << 20);
  const QString clipSha = sha256Of(clip);
  const MasterKey key = generateMasterKey();
  const QByteArray keyHex = QByteArray(reinterpret_cast<const char*>(key->data()), int(key->size())).toHex();

  struct Case {
    const char* point;
    bool committed;
  };
  for (const Case& c : {Case{"chunk10", false}, Case{"objectsVerified", false}, Case{"committed", true}, Case{"deleting", true}}) {
    SCOPED_TRACE(c.point);
    const QString root = dir.filePath(QString::fromLatin1(c.point));
    const QString videos = QDir(root).filePath(QStringLiteral("Videos"));
    ASSERT_TRUE(QDir().mkpath(videos));
    const QString primary = QDir(videos).filePath(QStringLiteral("Clip.nut"));
    const QString sidecar = QDir(videos).filePath(QStringLiteral("Clip.info.json"));
    ASSERT_TRUE(QFile::copy(clip, primary));
    {
      QFile info(sidecar);
      ASSERT_TRUE(info.open(QIODevice::WriteOnly));
      info.write("{\"title\":\"clip\"}");
    }
    const VaultPathResolver paths(QDir(root).filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths.ensureLayout().isSuccess());
    {
      testing::SchemaTestDatabase db(QDir(root).filePath(QStringLiteral("vault.db")));
      // The child moves download 1 by number, so the insert must give that id. Each case has a new
      // database under its own root.
      ASSERT_EQ(awaitTask(database::insertInto(db.downloads(), database::DownloadsCompanion::insert(
                                                                   QStringLiteral("https://example.test/v"), QStringLiteral("Clip.nut"),
                                                                   videos, QStringLiteral("completed"), {})))
                    .dataOrThrow(),
                1);
      ASSERT_TRUE(awaitTask(db.close()).isSuccess());
    }

    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kRootVariable), root);
    environment.insert(QString::fromLatin1(kPointVariable), QString::fromLatin1(c.point));
    environment.insert(QString::fromLatin1(kKeyVariable), QString::fromLatin1(keyHex));
    child.setProcessEnvironment(environment);
    // The filter repeats the name of this test. After a rename the child would find no test to
    // run, exit normally and fail the check for a crash.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VaultMoveCrash.AKilledMoveLeavesEveryFileWhereItWasOrSafelyInTheVault")});
    ASSERT_TRUE(child.waitForFinished(300000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

    // A fresh start.
    testing::SchemaTestDatabase db(QDir(root).filePath(QStringLiteral("vault.db")));
    VaultRepositoryImpl repository(db, paths);
    VaultCapacityRepository capacity(db);
    VaultReconciliationService reconciliation(db, repository, capacity, paths, dir.filePath(QStringLiteral("none")));
    const auto report = awaitTask(reconciliation.runStartupReconciliation());
    ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
    EXPECT_TRUE(QDir(paths.tmpDir()).isEmpty());

    if (!c.committed) {
      EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM vault_items")), 0);
      EXPECT_EQ(sha256Of(primary), clipSha);
      EXPECT_TRUE(QFileInfo::exists(sidecar));
      EXPECT_TRUE(QDir(paths.objectsDir()).isEmpty());
      EXPECT_EQ(text(db, QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("failedBeforeCommit"));
      EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), 0);
      EXPECT_EQ(scalar(db, QStringLiteral("SELECT is_vaulted FROM downloads")), 0);
    } else {
      // After the commit nothing is undone: the item stays in the vault and is flagged, since the
      // move died before its cleanup was complete.
      EXPECT_EQ(text(db, QStringLiteral("SELECT status FROM vault_items")), QStringLiteral("publicCopyDeleteFailed"));
      EXPECT_EQ(text(db, QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("needsAttention"));
      const QString objectId = text(db, QStringLiteral("SELECT id FROM vault_objects WHERE role = 'primary'"));
      const auto verdict = verifyObject(paths.objectFile(objectId).dataOrThrow(), *key, objectId, clipSha);
      ASSERT_TRUE(verdict.isSuccess()) << verdict.toString().toStdString();
      EXPECT_EQ(verdict.dataOrThrow().damage, VaultObjectDamage::none);
      // The plaintext that is still there is the same file.
      if (QFileInfo::exists(primary)) EXPECT_EQ(sha256Of(primary), clipSha);
      // Only "committed" leaves the primary in place: that kill comes before the first deletion,
      // the "deleting" one after it.
      EXPECT_EQ(QFileInfo::exists(primary), std::string(c.point) == "committed");
    }
    ASSERT_TRUE(awaitTask(db.close()).isSuccess());
    QDir(root).removeRecursively();
  }
}

}  // namespace
}  // namespace app::vault
