// Getting files back out of the vault on real folders over a real database: restores that
// publish without replacing, refusals that leave nothing behind, and the full check that names
// each damaged item.

#include "features/vault/data/vault_contents_service.h"

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/public/domain/vault_error.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {
namespace {

using testing::awaitTask;

// A file that cannot be opened gives a marker text, so it is not taken for an empty file. The
// tests also read sealed objects through this.
QByteArray restoredBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// WriteOnly truncates, so an existing file is replaced as a whole, which the damage tests depend
// on. The bytes are flushed when the QFile goes out of scope.
void putFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// No error gives an empty code. Otherwise the code is the one that remains after scrubVaultError,
// not the text of the raw exception.
QString restoreCodeOf(const core::ExceptionPtr& error) { return error ? scrubVaultError(error).code() : QString(); }

// Puts the real repositories and the move service around the service under test, so items enter
// the vault by an actual move and not as hand-made rows.
class VaultContentsServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    // The resolver must point at the test's own vault folder before the services are built with
    // it, and the layout must be there before anything is moved in. If an assertion here fails,
    // the test body is skipped but TearDown still runs.
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    moves_ = std::make_unique<VaultMoveService>(*db_, *repository_, *capacity_, paths_, nullptr, VaultMoveService::Options{});
    contents_ = std::make_unique<VaultContentsService>(*db_, *repository_, paths_);
    out_ = tempDir().filePath(QStringLiteral("Restored"));
    // A restore refuses a folder that does not exist, so the target is made in advance.
    ASSERT_TRUE(QDir().mkpath(out_));
  }
  // The services built on the database are dropped before it is closed. Resetting an empty pointer
  // does nothing, so this also works after a SetUp that stopped early.
  void TearDown() override {
    contents_.reset();
    moves_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A finished download of `files` (name, bytes; the first is the primary) moved into the vault.
  QString vaulted(const QString& folderName, const std::vector<std::pair<QString, QByteArray>>& files) {
    // The list must not be empty, since its first entry becomes the download's file name.
    const QString folder = tempDir().filePath(folderName);
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const auto& [name, bytes] : files) putFile(QDir(folder).filePath(name), bytes);
    database::DownloadsCompanion others;
    others.title = QStringLiteral("Clip");
    // The row names just the first file. The others merely lie beside it in the folder, and the
    // move has to pick them up from there.
    const qint64 id = awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(
                                                                           QStringLiteral("https://example.test/v"), files.front().first,
                                                                           folder, QStringLiteral("completed"), others)))
                          .dataOrThrow();
    const VaultMoveOutcome outcome = awaitTask(moves_->moveToVault(id, key_));
    // An empty outcome code means that the move succeeded.
    EXPECT_EQ(vaultMoveOutcomeCode(outcome), QString());
    // The move's outcome is not used for the id. The newest row is read instead, which is right as
    // long as the items are moved in one at a time.
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT id FROM vault_items ORDER BY rowid DESC LIMIT 1"), {})).dataOrThrow();
    return rows.rows.front().at(0).toText().value();
  }
  // An absent row, or a failed query, and a NULL value give different markers, so a test can tell
  // "nothing there" from "not set".
  QString text(const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql, {}));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<none>");
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
  }
  // Hidden files are included so that a leftover temporary would be seen, and the order by name
  // lets whole lists be compared.
  QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }
  QStringList objectsOf(const QString& item) {
    // The comparison gives 1 for the primary object and 0 for the rest, so descending order puts
    // the primary first. Callers take front() for the main file.
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT id FROM vault_objects WHERE vault_item_id = ? ORDER BY role = 'primary' DESC, rowid"),
                                            {database::SqlValue(item)}))
                    .dataOrThrow();
    QStringList ids;
    for (const auto& row : rows.rows) ids.append(row.at(0).toText().value());
    return ids;
  }

  // Declared first and so destroyed last, after the services that use it.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  std::unique_ptr<VaultMoveService> moves_;
  std::unique_ptr<VaultContentsService> contents_;
  QString out_;
  // Each test gets its own fixture and with it a new key, which must be the same one for moving in
  // and for reading back.
  MasterKey key_ = generateMasterKey();
};

TEST_F(VaultContentsServiceTest, ARestoreGivesTheSameBytesAndASecondOneTheNextFreeName) {
  // Five bytes 300,000 times over make 1,500,000 bytes, against 38 for the subtitles.
  const QByteArray clip = QByteArray("frame").repeated(300'000);
  const QByteArray subtitles("WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n");
  const QString item = vaulted(QStringLiteral("Videos"), {{QStringLiteral("clip.mp4"), clip}, {QStringLiteral("clip.en.vtt"), subtitles}});

  auto listed = awaitTask(contents_->list(key_));
  ASSERT_TRUE(listed.isSuccess()) << listed.toString().toStdString();
  ASSERT_EQ(listed.dataOrThrow().size(), 1u);
  const VaultContentsEntry entry = listed.dataOrThrow().front();
  EXPECT_EQ(entry.itemId, item);
  EXPECT_EQ(entry.name, QStringLiteral("clip.mp4"));
  EXPECT_TRUE(entry.readable);
  // The size counts both files, 1,500,038 bytes, although the entry is named after the primary
  // alone.
  EXPECT_EQ(entry.sizeBytes, clip.size() + subtitles.size());
  EXPECT_EQ(entry.status, QStringLiteral("active"));

  auto first = awaitTask(contents_->restore(item, out_, key_));
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  // The list is exact, so it also shows that no temporary file was left in the folder.
  EXPECT_EQ(namesIn(out_), (QStringList{QStringLiteral("clip.en.vtt"), QStringLiteral("clip.mp4")}));
  EXPECT_EQ(QCryptographicHash::hash(restoredBytes(QDir(out_).filePath(QStringLiteral("clip.mp4"))), QCryptographicHash::Sha256),
            QCryptographicHash::hash(clip, QCryptographicHash::Sha256));
  EXPECT_EQ(restoredBytes(QDir(out_).filePath(QStringLiteral("clip.en.vtt"))), subtitles);
  // A restore counts as opening the item and stamps the time.
  EXPECT_NE(text(QStringLiteral("SELECT last_opened_at FROM vault_items")), QStringLiteral("<null>"));
  // Joining with a NULL column would make the whole text NULL, so this also shows that the three
  // columns are set. There is one restore in the journal so far, so no order is needed.
  EXPECT_EQ(text(QStringLiteral("SELECT kind || '|' || phase || '|' || commit_started FROM vault_operations WHERE kind = 'restore'")),
            QStringLiteral("restore|committed|1"));

  auto second = awaitTask(contents_->restore(item, out_, key_));
  ASSERT_TRUE(second.isSuccess()) << second.toString().toStdString();
  // The number goes after the shared base name, before ".en.vtt" as well as ".mp4", so the
  // subtitles still match their video. The first pair keeps its names.
  EXPECT_EQ(namesIn(out_), (QStringList{QStringLiteral("clip (1).en.vtt"), QStringLiteral("clip (1).mp4"), QStringLiteral("clip.en.vtt"),
                                        QStringLiteral("clip.mp4")}));
  EXPECT_EQ(restoredBytes(QDir(out_).filePath(QStringLiteral("clip (1).mp4"))), clip);
  // The item stays in the vault.
  EXPECT_EQ(text(QStringLiteral("SELECT status FROM vault_items")), QStringLiteral("active"));
}

// Covers refusals caused by the arguments, and then a restore that fails on the stored data
// itself.
TEST_F(VaultContentsServiceTest, ARefusedRestoreLeavesNothingInTheFolder) {
  const QString item = vaulted(QStringLiteral("Videos"), {{QStringLiteral("clip.mp4"), QByteArray(70'000, 'c')}});
  const QString file = tempDir().filePath(QStringLiteral("a-file"));
  putFile(file, "not a folder");
  const QString readOnly = tempDir().filePath(QStringLiteral("read-only"));
  ASSERT_TRUE(QDir().mkpath(readOnly));
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0500), 0);
  // Root may write despite the mode, so the read-only case is added below only if the folder
  // really refuses writing.
  const bool rootWrites = ::access(QFile::encodeName(readOnly).constData(), W_OK) == 0;
  struct Case {
    const char* label;
    QString item;
    QString folder;
    MasterKey key;
    QString code;
  };
  // Each case spoils one argument and keeps the others valid, so the code can be traced to that
  // argument. A null key stands for a locked vault.
  std::vector<Case> cases{
      {"missing folder", item, tempDir().filePath(QStringLiteral("gone")), key_, QStringLiteral("restore_folder_unavailable")},
      {"a file, not a folder", item, file, key_, QStringLiteral("restore_folder_unavailable")},
      {"no folder at all", item, QString(), key_, QStringLiteral("restore_folder_unavailable")},
      {"unknown item", QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), out_, key_, QStringLiteral("vault_item_missing")},
      {"locked", item, out_, nullptr, QStringLiteral("vault_locked")},
  };
  if (!rootWrites) cases.push_back({"read-only folder", item, readOnly, key_, QStringLiteral("restore_folder_unavailable")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto refused = awaitTask(contents_->restore(c.item, c.folder, c.key));
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(restoreCodeOf(refused.exceptionOrNull()), c.code);
  }
  EXPECT_TRUE(namesIn(out_).isEmpty());
  EXPECT_TRUE(namesIn(readOnly).isEmpty());

  // A damaged object: nothing published, no temporary left, the journal closed before its commit.
  const QString object = paths_.objectFile(objectsOf(item).front()).dataOrThrow();
  QByteArray sealed = restoredBytes(object);
  // Flips the lowest bit of the middle byte. The length of the object stays the same, so the
  // damage can be found only by checking its content.
  sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 0x01);
  putFile(object, sealed);
  auto damaged = awaitTask(contents_->restore(item, out_, key_));
  ASSERT_TRUE(damaged.isFailure());
  // Some code must be given, but the test does not fix which one.
  EXPECT_FALSE(restoreCodeOf(damaged.exceptionOrNull()).isEmpty());
  EXPECT_TRUE(namesIn(out_).isEmpty());
  // The newest restore operation is the one that has just failed.
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_operations WHERE kind = 'restore' ORDER BY rowid DESC LIMIT 1")),
            QStringLiteral("failedBeforeCommit"));
  // A failed restore does not change the status of the item.
  EXPECT_EQ(text(QStringLiteral("SELECT status FROM vault_items")), QStringLiteral("active"));
  ::chmod(QFile::encodeName(readOnly).constData(), 0700);
}

TEST_F(VaultContentsServiceTest, VerifyNamesAFlippedByteAndASwappedObjectByItem) {
  const QString intact = vaulted(QStringLiteral("A"), {{QStringLiteral("a.mp4"), QByteArray(50'000, 'a')}});
  const QString flipped = vaulted(QStringLiteral("B"), {{QStringLiteral("b.mp4"), QByteArray(50'000, 'b')}});
  const QString swappedOne = vaulted(QStringLiteral("C"), {{QStringLiteral("c.mp4"), QByteArray(50'000, 'c')}});
  const QString swappedTwo = vaulted(QStringLiteral("D"), {{QStringLiteral("d.mp4"), QByteArray(50'000, 'd')}});
  // A clean report before the damage means that the problems found afterwards come from the edits
  // below.
  auto clean = awaitTask(contents_->verify(key_));
  ASSERT_TRUE(clean.isSuccess()) << clean.toString().toStdString();
  EXPECT_FALSE(vaultReportHasProblems(clean.dataOrThrow()));

  const QString flippedFile = paths_.objectFile(objectsOf(flipped).front()).dataOrThrow();
  QByteArray bytes = restoredBytes(flippedFile);
  // Changes one bit 40 bytes before the end, so a check that reads just the start of an object
  // would miss it.
  bytes[bytes.size() - 40] = char(bytes[bytes.size() - 40] ^ 0x10);
  putFile(flippedFile, bytes);
  const QString c = paths_.objectFile(objectsOf(swappedOne).front()).dataOrThrow();
  const QString d = paths_.objectFile(objectsOf(swappedTwo).front()).dataOrThrow();
  // The bytes of the first object must be kept before it is overwritten, or the swap would leave
  // two copies of the second.
  const QByteArray cBytes = restoredBytes(c);
  // Both swapped objects are unbroken and were sealed from files of equal size, so the fault lies
  // only in which item they are stored under.
  putFile(c, restoredBytes(d));
  putFile(d, cBytes);

  auto report = awaitTask(contents_->verify(key_));
  ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
  EXPECT_TRUE(vaultReportHasProblems(report.dataOrThrow()));
  QMap<QString, VaultItemHealth> health;
  // Collected by item id, so the checks do not depend on the order of the report.
  for (const VaultItemReport& item : report.dataOrThrow().items) health[item.itemId] = item.health;
  EXPECT_EQ(health.value(intact), VaultItemHealth::intact);
  // The damaged items need only be reported as not intact; the exact kind of damage is left open.
  // The untouched item must stay intact, which shows that blame goes to the right ones.
  EXPECT_NE(health.value(flipped), VaultItemHealth::intact);
  EXPECT_NE(health.value(swappedOne), VaultItemHealth::intact);
  EXPECT_NE(health.value(swappedTwo), VaultItemHealth::intact);
}

// A stored name is cut down to its last path part, so it cannot climb out of the folder or point
// to an absolute path.
TEST_F(VaultContentsServiceTest, AStoredNameNeverLeavesTheChosenFolder) {
  EXPECT_EQ(VaultContentsService::safeRestoreName(QStringLiteral("../../etc/passwd")), QStringLiteral("passwd"));
  EXPECT_EQ(VaultContentsService::safeRestoreName(QStringLiteral("/abs/clip.mp4")), QStringLiteral("clip.mp4"));
  // With ".." or a trailing slash there is no usable last part, and the fixed name "restored"
  // takes its place.
  EXPECT_EQ(VaultContentsService::safeRestoreName(QStringLiteral("..")), QStringLiteral("restored"));
  EXPECT_EQ(VaultContentsService::safeRestoreName(QStringLiteral("dir/")), QStringLiteral("restored"));
  EXPECT_EQ(VaultContentsService::safeRestoreName(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"));
}

}  // namespace
}  // namespace app::vault
