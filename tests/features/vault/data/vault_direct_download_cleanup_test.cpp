/*
 * Checks what gets deleted once a download made straight into the vault has stopped for good. Two
 * tests hand bare paths to isOwnedDownloadTempDir, which decides whether a folder belongs to a
 * given download. The others run releaseAfterFinalStop against a real database and real folders:
 * they insert a download, then a reservation carrying its id, release, and compare the answer, the
 * folders left on disk and the reservation's phase. The download has to come first because its row
 * id goes into the reservation and into the temp folder's name.
 */
#include "features/vault/data/vault_direct_download_cleanup.h"

#include "core/config/brand_config.h"
#include "core/database/database_test_support.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::vault {
namespace {

using testing::awaitTask;

// The folder name must be the whole id, an underscore and then a short number or the exact word
// "work". One and five digits pass, none and six fail. 142_1 fails although it contains 42_1, so a
// substring match would not do.
TEST(VaultOwnedTempDir, OnlyTheDownloadsOwnFolderStrictlyInsideTheRoot) {
  const QString root = QStringLiteral("/tmp/tarnu_downloads");
  struct Case {
    const char* path;
    bool owned;
  };
  // Paths are judged after their dots are resolved: /tmp/tarnu_downloads/./42_7 is still directly
  // in the root, while /tmp/tarnu_downloads/other/../../42_1 ends up as /tmp/42_1, outside it. The
  // root itself is not owned either, or one download's cleanup would take the folders of all the
  // others.
  const std::vector<Case> cases{
      {"/tmp/tarnu_downloads/42_1", true},
      {"/tmp/tarnu_downloads/42_12345", true},
      {"/tmp/tarnu_downloads/./42_7", true},
      {"/tmp/tarnu_downloads/42_123456", false},
      {"/tmp/tarnu_downloads/42_", false},
      {"/tmp/tarnu_downloads/142_1", false},
      {"/tmp/tarnu_downloads/42_1x", false},
      {"/tmp/tarnu_downloads/42_work", true},
      {"/tmp/tarnu_downloads/42_workspace", false},
      {"/tmp/tarnu_downloads/142_work", false},
      {"/tmp/tarnu_downloads", false},
      {"/tmp/tarnu_downloads/../42_1", false},
      {"/tmp/tarnu_downloads/other/../../42_1", false},
      {"/tmp/elsewhere/42_1", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnedDownloadTempDir(QString::fromLatin1(c.path), 42, root), c.owned) << c.path;
}

// Built from the configured brand word, so the expected name follows the brand in use: a brand
// word of Acme gives .acme_downloads.
QString engineRootBesideName() {
  return QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_downloads");
}

TEST(VaultOwnedTempDir, TheEnginesHiddenRootInAnInboxFolderCountsOnlyThere) {
  // Nothing of these exists: only the names decide.
  const QString inbox = QStringLiteral("/nonexistent-vault/inbox");
  const QString hidden = engineRootBesideName();
  struct Case {
    QString path;
    bool owned;
  };
  // The one accepted shape is inbox, one reservation folder, the hidden root, then the download's
  // own folder. A level more or less on either side of the hidden root fails. The path with
  // /r1/../../ resolves to /nonexistent-vault, above the inbox, and fails although its text begins
  // with the inbox path.
  const std::vector<Case> cases{
      {inbox + QStringLiteral("/r1/") + hidden + QStringLiteral("/42_work"), true},
      {inbox + QStringLiteral("/r1/") + hidden + QStringLiteral("/42_3"), true},
      {inbox + QStringLiteral("/r1/") + hidden + QStringLiteral("/43_work"), false},
      {inbox + QStringLiteral("/r1/") + hidden + QStringLiteral("/x/42_work"), false},
      {inbox + QStringLiteral("/r1/x/") + hidden + QStringLiteral("/42_work"), false},
      {inbox + QStringLiteral("/") + hidden + QStringLiteral("/42_work"), false},
      {inbox + QStringLiteral("/r1/.other_downloads/42_work"), false},
      {inbox + QStringLiteral("/r1/../../") + hidden + QStringLiteral("/42_work"), false},
      {QStringLiteral("/elsewhere/r1/") + hidden + QStringLiteral("/42_work"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOwnedDownloadTempDir(c.path, 42, QStringLiteral("/tmp/tarnu_downloads"), inbox), c.owned) << c.path.toStdString();
  }
  // Without the inbox only the engine's own root counts.
  EXPECT_FALSE(isOwnedDownloadTempDir(cases.front().path, 42, QStringLiteral("/tmp/tarnu_downloads")));
}

// The members are built from one another, and C++ destroys them in reverse order of declaration.
// Keeping db_ first and cleanup_ last means that each service goes before the objects it was built
// from.
class VaultDirectDownloadCleanupTest : public testing::TempDirTest {
 protected:
  // The base setup comes first because the lines after it take their paths from tempDir(). paths_
  // must have its real value before cleanup_ is built, since it is passed to that constructor.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    tempRoot_ = tempDir().filePath(QStringLiteral("tarnu_downloads"));
    ASSERT_TRUE(QDir().mkpath(tempRoot_));
    cleanup_ = std::make_unique<VaultDirectDownloadCleanupService>(*db_, *capacity_, paths_, tempRoot_);
  }
  // Runs even when an ASSERT ended SetUp early, so db_ may still be null here. The isClosed check
  // leaves room for a test that closes the database itself.
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Returns the new row's id, and a failed insert throws instead of yielding an id. The argument
  // separates no temp path (nullopt) from a path that is set but empty (a null QString); tests use
  // both.
  qint64 addDownload(const std::optional<QString>& tempDirPath) {
    database::DownloadsCompanion others;
    others.tempDirPath = tempDirPath;
    return awaitTask(database::insertInto(db_->downloads(),
                                          database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                               QStringLiteral("clip.mp4"), paths_.inboxDir(),
                                                                               QStringLiteral("failed"), others)))
        .dataOrThrow();
  }
  // A reservation bound to `download` with a file in its inbox folder.
  QString addRow(const QString& id, const QString& kind, const QString& phase, qint64 download) {
    database::VaultCapacityReservationsCompanion others;
    others.phase = phase;
    others.downloadId = download;
    // The command and item ids are derived from the reservation id, so two rows added with kA and
    // kB share none of the three.
    EXPECT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-") + id, QStringLiteral("item-") + id, kind, others)))
                    .isSuccess());
    // The folder is named after the reservation id and its path is not written to the row, so the
    // cleanup has to work the location out from the id.
    const QString folder = QDir(paths_.inboxDir()).filePath(id);
    EXPECT_TRUE(QDir().mkpath(folder));
    // A file inside makes the folder non-empty, so removing it takes a recursive delete.
    writeFile(folder + QStringLiteral("/Clip.mp4.part"));
    return folder;
  }
  // Returns void because ASSERT_TRUE needs that. A failed ASSERT leaves only this helper, not the
  // test that called it. The parent folder must already exist: QFile does not create it.
  static void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial");
  }
  // A missing row gives a marker text instead of an error, so a test can expect a deletion in the
  // same way as it expects a phase.
  QString phaseOf(const QString& id) {
    auto row = awaitTask(queries_->getVaultCapacityReservationById(id)).dataOrThrow();
    return row ? row->phase : QStringLiteral("<gone>");
  }
  // Throws if the cleanup reports an error, so a false seen by a test is the service's own answer
  // and not a hidden database failure.
  bool release(qint64 download) { return awaitTask(cleanup_->releaseAfterFinalStop(download)).dataOrThrow(); }

  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  // Starts with an empty path only because the type is constructed with one; SetUp replaces it.
  VaultPathResolver paths_{QString()};
  QString tempRoot_;
  std::unique_ptr<VaultDirectDownloadCleanupService> cleanup_;
};

const QString kA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// With no direct reservation there is nothing to release, and that counts as success. The
// existingMove row shows that being bound to the download is not enough: the kind decides, and
// both folder and phase stay as they were.
TEST_F(VaultDirectDownloadCleanupTest, ADownloadWithoutADirectReservationIsLeftAlone) {
  EXPECT_TRUE(release(addDownload(std::nullopt)));
  const qint64 moving = addDownload(std::nullopt);
  const QString folder = addRow(kA, QStringLiteral("existingMove"), QStringLiteral("reserved"), moving);
  EXPECT_TRUE(release(moving));
  EXPECT_TRUE(QFileInfo::exists(folder));
  EXPECT_EQ(phaseOf(kA), QStringLiteral("reserved"));
}

TEST_F(VaultDirectDownloadCleanupTest, AStoppedDirectDownloadLosesItsFoldersAndKeepsItsReleasedBinding) {
  // The temp path is set but empty here, which must not be taken for a folder to remove or a
  // reason to refuse.
  const qint64 plain = addDownload(QString());
  const QString plainFolder = addRow(kA, QStringLiteral("directDownload"), QStringLiteral("reserved"), plain);
  EXPECT_TRUE(release(plain));
  EXPECT_FALSE(QFileInfo::exists(plainFolder));
  EXPECT_EQ(phaseOf(kA), QStringLiteral("released"));
  // A second release finds the row already released and the folder gone, and still answers true,
  // so callers may repeat it.
  EXPECT_TRUE(release(plain));

  // The folder name needs the id before the row exists, so it is predicted as the next one: if
  // plain is 1, the folder is 2_3. The assertion after the insert stops the test if the prediction
  // was wrong.
  const QString temp = QDir(tempRoot_).filePath(QStringLiteral("%1_3").arg(plain + 1));
  ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/frag")));
  const qint64 withTemp = addDownload(temp);
  ASSERT_EQ(withTemp, plain + 1);
  // A reservation in the committing phase is released as well, not just a reserved one.
  const QString committingFolder = addRow(kB, QStringLiteral("directDownload"), QStringLiteral("committing"), withTemp);
  EXPECT_TRUE(release(withTemp));
  EXPECT_FALSE(QFileInfo::exists(committingFolder));
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_EQ(phaseOf(kB), QStringLiteral("released"));
}

TEST_F(VaultDirectDownloadCleanupTest, ARecordDeletedDuringTheCleanupTakesItsInboxFolderAlong) {
  const qint64 download = addDownload(std::nullopt);
  const QString folder = addRow(kA, QStringLiteral("directDownload"), QStringLiteral("reserved"), download);
  // A second download with its own reservation must come through untouched, which shows that the
  // cleanup is limited to the id it was given.
  const qint64 kept = addDownload(std::nullopt);
  const QString keptFolder = addRow(kB, QStringLiteral("directDownload"), QStringLiteral("reserved"), kept);
  // The database runs statements in the order they are asked: the delete lands between the
  // cleanup's read of the reservation and its read of the record.
  auto cleanup = cleanup_->releaseAfterFinalStop(download);
  // Asked before the cleanup is awaited. QCoro tasks start running when called, so the cleanup has
  // already queued its first statement by now; awaiting it first would let it finish before the
  // delete.
  auto deleted = db_->customStatement(QStringLiteral("DELETE FROM downloads WHERE id = ?"), {database::SqlValue(download)});
  EXPECT_TRUE(awaitTask(std::move(cleanup)).dataOrThrow());
  ASSERT_TRUE(awaitTask(std::move(deleted)).isSuccess());
  // The test deletes just the downloads row, yet the reservation is gone too, so no phase is left
  // to record the outcome. The folder must be removed all the same, as no row would lead to it
  // later.
  EXPECT_EQ(phaseOf(kA), QStringLiteral("<gone>"));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(QFileInfo::exists(keptFolder));
  EXPECT_EQ(phaseOf(kB), QStringLiteral("reserved"));
}

TEST_F(VaultDirectDownloadCleanupTest, ATempFolderNotTheDownloadsOwnIsNeverTouched) {
  // The next download id is known: every test database starts empty.
  const QString outside = tempDir().filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(outside));
  writeFile(outside + QStringLiteral("/keep"));

  const qint64 sixDigits = addDownload(std::nullopt);
  // Six digits after the underscore, one more than the longest number accepted above, so the
  // folder is not the download's own although it sits in the right root and starts with the right
  // id.
  const QString longName = QDir(tempRoot_).filePath(QStringLiteral("%1_123456").arg(sixDigits));
  ASSERT_TRUE(QDir().mkpath(longName));
  // The path is written by an update because the folder's name contains the id, which is known
  // only after the insert.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                             {database::SqlValue(longName), database::SqlValue(sixDigits)}))
                  .isSuccess());
  addRow(kA, QStringLiteral("directDownload"), QStringLiteral("reserved"), sixDigits);

  const qint64 linked = addDownload(std::nullopt);
  const QString link = QDir(tempRoot_).filePath(QStringLiteral("%1_1").arg(linked));
  // The link's name is a valid one, such as 2_1 for id 2, so the name alone would let it through.
  // What it points to lies outside the temp root and must survive.
  ASSERT_TRUE(QFile::link(outside, link));
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                             {database::SqlValue(link), database::SqlValue(linked)}))
                  .isSuccess());
  addRow(kB, QStringLiteral("directDownload"), QStringLiteral("policyBlocked"), linked);

  // The second round starts from cleanupRequired and must refuse again: a failed cleanup may not
  // pass for a finished one just because it was tried before.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(release(sixDigits));
    EXPECT_FALSE(release(linked));
  }
  EXPECT_TRUE(QFileInfo::exists(longName));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
  EXPECT_EQ(phaseOf(kA), QStringLiteral("cleanupRequired"));
  EXPECT_EQ(phaseOf(kB), QStringLiteral("cleanupRequired"));
}

TEST_F(VaultDirectDownloadCleanupTest, AWorkspaceTheEngineKeptInsideTheInboxFolderGoesWithIt) {
  // The inbox on another disk than the engine's root: the engine works in a hidden root of its
  // own inside the reservation folder.
  const qint64 download = addDownload(std::nullopt);
  const QString folder = addRow(kA, QStringLiteral("directDownload"), QStringLiteral("reserved"), download);
  const QString hidden = QDir(folder).filePath(engineRootBesideName());
  ASSERT_TRUE(QDir().mkpath(hidden));
  // mkpath leaves the mode to the umask, so owner-only access is set explicitly. The next test
  // shows that a hidden root with mode 0755 is not accepted.
  ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
  const QString workspace = QDir(hidden).filePath(QStringLiteral("%1_work").arg(download));
  ASSERT_TRUE(QDir().mkpath(workspace));
  writeFile(workspace + QStringLiteral("/Clip.f137.mp4.part"));
  // The stored path now lies inside the reservation folder, so one folder to be removed contains
  // the other.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                             {database::SqlValue(workspace), database::SqlValue(download)}))
                  .isSuccess());
  EXPECT_TRUE(release(download));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(phaseOf(kA), QStringLiteral("released"));
}

TEST_F(VaultDirectDownloadCleanupTest, AHiddenRootThatIsALinkOrOpenToOthersIsNotTheEnginesAndItsTargetStays) {
  const QString outside = tempDir().filePath(QStringLiteral("elsewhere"));
  struct Case {
    const char* what;
    bool link;
    mode_t mode;
  };
  // Each case breaks one condition only: the link leads to a folder with mode 0700, so the link
  // itself must be the reason for the refusal, and the 0755 folder is a real one, so its mode must
  // be.
  const std::vector<Case> cases{{"a link out of the inbox", true, 0700}, {"open to others", false, 0755}};
  const QStringList ids{kA, kB};
  qint64 linked = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const qint64 download = addDownload(std::nullopt);
    // Only the link case puts files outside the inbox, so its id is kept for the check after the
    // loop.
    if (cases[i].link) linked = download;
    const QString folder = addRow(ids[qsizetype(i)], QStringLiteral("directDownload"), QStringLiteral("reserved"), download);
    const QString hidden = QDir(folder).filePath(engineRootBesideName());
    // In the link case the files are created in the outside folder and the hidden name stays free,
    // because QFile::link does not replace something that already exists.
    const QString real = cases[i].link ? outside : hidden;
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/%1_work").arg(download)));
    writeFile(real + QStringLiteral("/%1_work/keep").arg(download));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), cases[i].mode), 0);
    if (cases[i].link) ASSERT_TRUE(QFile::link(outside, hidden));
    const QString workspace = hidden + QStringLiteral("/%1_work").arg(download);
    ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"),
                                               {database::SqlValue(workspace), database::SqlValue(download)}))
                    .isSuccess());
    // Asked before the release, while the link or folder is still on disk: the name is valid in
    // both cases, so the refusal comes from what is found there.
    EXPECT_FALSE(isOwnedDownloadTempDir(workspace, download, tempRoot_, paths_.inboxDir()));
    // The inbox folder goes first, the link in it as a link: nothing is left at the stored path.
    EXPECT_TRUE(release(download));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(phaseOf(ids[qsizetype(i)]), QStringLiteral("released"));
  }
  // The file behind the link still exists, so the recursive delete removed the link without
  // following it.
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/%1_work/keep").arg(linked)));
}

}  // namespace
}  // namespace app::vault
