/*
 * Runs the vault move against a database file and real files in a temporary folder, and checks
 * rows, files and returned codes afterwards. The fixture builds the service once, with hooks that
 * forward to members a test may set later: encrypt_ replaces the encryption, onStep_ acts between
 * two steps of a move. A test writes source files, adds a download row that points at them and
 * runs the move or only its resolution. The tests go from a full move through blocked and failed
 * ones to calls that are shared or refused.
 */
#include "features/vault/data/vault_move_service.h"

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/files/file_system_exception.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_related_file_resolver.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/public/domain/vault_error.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace app::vault {
namespace {

using testing::awaitTask;

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// An ASSERT ends only the function it stands in and needs a void return type, so a failure here is
// recorded but the caller goes on. The file is closed on return, so its bytes can be read by the
// code under test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The service is built from the database, the repository and the capacity, so SetUp makes those
// first and TearDown drops the service before it closes the database.
class VaultMoveServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    folder_ = tempDir().filePath(QStringLiteral("Videos"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    rebuild();
  }
  void TearDown() override {
    service_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }
  // The hooks read encrypt_ and onStep_ at the time of each call, so a test can set them after
  // SetUp without building the service again. They capture this, so the service must not outlive
  // the fixture.
  void rebuild() {
    VaultMoveService::Options options;
    options.evictThumbnail = [this](const QString& url) { evicted_.append(url); };
    options.encrypt = [this](QString source, QString destination, MasterKey key, QString objectId) {
      ++encryptions_;
      return encrypt_ ? encrypt_(source, destination, key, objectId)
                      : encryptFileInWorker(std::move(source), std::move(destination), std::move(key), std::move(objectId));
    };
    options.onStep = [this](const QString& step) {
      if (onStep_) onStep_(step);
    };
    options.onKeyReleased = [this](const SecretBytes& copy) { releasedZero_ = copy.isZero(); };
    service_ = std::make_unique<VaultMoveService>(*db_, *repository_, *capacity_, paths_, nullptr, std::move(options));
  }

  // Returns the id of the new row. The title and the thumbnail address are filled in so that a
  // test can see the first one cleared and the second one evicted.
  qint64 addDownload(const QString& folder, const QString& filename, const QString& status = QStringLiteral("completed"),
                     const QString& method = QStringLiteral("ytdlp")) {
    database::DownloadsCompanion others;
    others.title = QStringLiteral("Secret clip");
    others.thumbnail = QStringLiteral("https://img.example.test/t.jpg");
    others.downloadMethod = method;
    return awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                                                 filename, folder, status, others)))
        .dataOrThrow();
  }
  // A direct reservation bound to `download`, whose inbox folder is made.
  QString addDirectReservation(qint64 download) {
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    database::VaultCapacityReservationsCompanion others;
    others.downloadId = download;
    EXPECT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-direct"), QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"),
                              QStringLiteral("directDownload"), others)))
                    .isSuccess());
    EXPECT_TRUE(QDir().mkpath(paths_.reservationInboxDir(id).dataOrThrow()));
    return id;
  }
  // Reads the first column of the first row. A failed query reads as no row, and a null value has
  // its own text, so a failed check shows which of the two it was.
  QString text(const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql, {}));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<none>");
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
  }
  // dataOrThrow lets no failed query pass as a number, so a count of 0 does mean an empty table.
  qint64 count(const QString& table) {
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT COUNT(*) FROM ") + table, {}));
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }
  // QDir::System brings in pipes, sockets and broken links, which QDir::Files alone would leave
  // out. Names that begin with a dot are not counted.
  int filesIn(const QString& folder) { return int(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System).size()); }
  VaultMoveOutcome move(qint64 id) { return awaitTask(service_->moveToVault(id, key_)); }

  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  // Holds an empty root until SetUp gives it the real one under the temporary folder.
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  std::unique_ptr<VaultMoveService> service_;
  QString folder_;
  MasterKey key_ = generateMasterKey();
  QStringList evicted_;
  int encryptions_ = 0;
  // Empty means the real encryption. A coroutine lambda keeps its captures in the closure stored
  // here, so this must not be replaced while a move is still running.
  VaultMoveService::Encrypt encrypt_;
  std::function<void(const QString&)> onStep_;
  // Unset until a move releases its copy of the key, so a comparison with true also fails when the
  // hook was not called.
  std::optional<bool> releasedZero_;
};

TEST_F(VaultMoveServiceTest, AFinishedDownloadMovesWithItsCompanionsAndDecryptsByteForByte) {
  const std::vector<std::pair<QString, QString>> files{{QStringLiteral("Clip.mp4"), QStringLiteral("primary")},
                                                        {QStringLiteral("Clip.info.json"), QStringLiteral("sidecar")},
                                                        {QStringLiteral("Clip.en.vtt"), QStringLiteral("subtitle")},
                                                        {QStringLiteral("Clip.webp"), QStringLiteral("thumbnail")}};
  QHash<QString, QByteArray> contents;
  for (const auto& [name, role] : files) {
    // Each content is the file's own name 5,000 times over, so "Clip.mp4" gives 40,000 bytes and a
    // mix-up of two files shows as different bytes.
    contents[name] = name.toUtf8().repeated(5000);
    writeFile(QDir(folder_).filePath(name), contents[name]);
  }
  writeFile(QDir(folder_).filePath(QStringLiteral("Other.mp4")), "another download");
  // The save path may name the file itself.
  const qint64 id = addDownload(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), QStringLiteral("Clip.mp4"));
  // Kept to show that the move wipes its own copy of the key and leaves the caller's as it was.
  const QByteArray keyBefore(reinterpret_cast<const char*>(key_->data()), int(key_->size()));

  std::vector<std::pair<int, int>> progress;
  const VaultMoveOutcome outcome =
      awaitTask(service_->moveToVault(id, key_, [&](int done, int total) { progress.emplace_back(done, total); }));
  ASSERT_EQ(vaultMoveOutcomeCode(outcome), QString());
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

  const QString item = text(QStringLiteral("SELECT id FROM vault_items"));
  auto objects = awaitTask(db_->customSelect(QStringLiteral("SELECT id, role FROM vault_objects ORDER BY rowid"), {})).dataOrThrow();
  ASSERT_EQ(objects.rows.size(), 4u);
  // Companions come in the folder's listing order: matched by their role.
  EXPECT_EQ(objects.rows[0].at(1).toText().value(), QStringLiteral("primary"));
  QStringList roles;
  for (std::size_t i = 0; i < objects.rows.size(); ++i) {
    const QString objectId = objects.rows[i].at(0).toText().value();
    const QString role = objects.rows[i].at(1).toText().value();
    roles.append(role);
    const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.second == role; });
    ASSERT_NE(file, files.end()) << role.toStdString();
    const QString out = tempDir().filePath(QStringLiteral("out-%1").arg(i));
    ASSERT_TRUE(decryptObject(paths_.objectFile(objectId).dataOrThrow(), *key_, objectId, out).isSuccess());
    EXPECT_EQ(bytesOf(out), contents[file->first]) << file->first.toStdString();
  }
  roles.sort();
  EXPECT_EQ(roles, (QStringList{QStringLiteral("primary"), QStringLiteral("sidecar"), QStringLiteral("subtitle"), QStringLiteral("thumbnail")}));
  EXPECT_EQ(filesIn(folder_), 1);
  EXPECT_EQ(bytesOf(QDir(folder_).filePath(QStringLiteral("Other.mp4"))), QByteArray("another download"));
  EXPECT_EQ(filesIn(paths_.tmpDir()), 0);
  // In SQL, || gives null as soon as one part is null, so COALESCE turns the cleared title into a
  // text and the whole row can be compared as one string. The two bars side by side enclose the
  // emptied save_path.
  EXPECT_EQ(text(QStringLiteral("SELECT url || '|' || filename || '|' || save_path || '|' || is_vaulted || '|' || "
                                "COALESCE(title, 'null') FROM downloads")),
            QStringLiteral("vault://%1|vaulted||1|null").arg(item));
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("committed"));
  EXPECT_EQ(count(QStringLiteral("vault_capacity_reservations")), 0);
  EXPECT_EQ(evicted_, QStringList{QStringLiteral("https://img.example.test/t.jpg")});
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key_->data()), int(key_->size())), keyBefore);
  EXPECT_EQ(releasedZero_, true);
}

TEST_F(VaultMoveServiceTest, TheIndexListsEachObjectAsItWasHashedWhileWritten) {
  // What an encryption reports of the object file it wrote; a stand-in engine may report nothing.
  enum class Reported { asWritten, nothing, aDigestNoFileHas };
  struct Case {
    const char* what;
    Reported reported;
    // Whether the digest in the index is that of the object file, and so whether the full check
    // finds the item intact.
    bool verifiesWhole;
  };
  const std::vector<Case> cases{{"the digests taken while writing", Reported::asWritten, true},
                                {"no digests: the files are hashed for the index", Reported::nothing, true},
                                {"a digest no file has is listed as it came: nothing was read again", Reported::aDigestNoFileHas, false}};
  QStringList items;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Reported reported = cases[i].reported;
    encrypt_ = [reported](QString source, QString destination, MasterKey key, QString objectId) -> QCoro::Task<core::Result<VaultEncryptResult>> {
      auto made = co_await encryptFileInWorker(std::move(source), std::move(destination), std::move(key), std::move(objectId));
      if (made.isFailure()) co_return made;
      // The real encryption has already written a good object. Only the report about it is
      // changed, so a difference found later comes from the digest and not from the file.
      VaultEncryptResult result = made.dataOrThrow();
      EXPECT_EQ(result.objectFile.sha256.size(), 64);
      if (reported == Reported::nothing) result.objectFile = {};
      if (reported == Reported::aDigestNoFileHas) result.objectFile.sha256 = QString(64, QLatin1Char('0'));
      co_return core::Result<VaultEncryptResult>::success(result);
    };
    const QString folder = tempDir().filePath(QStringLiteral("Case%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(QDir(folder).filePath(QStringLiteral("Clip.mp4")), QByteArray("frame").repeated(300'000));
    writeFile(QDir(folder).filePath(QStringLiteral("Clip.en.vtt")), "WEBVTT\n");
    ASSERT_EQ(vaultMoveOutcomeCode(move(addDownload(folder, QStringLiteral("Clip.mp4")))), QString());
    items.append(text(QStringLiteral("SELECT id FROM vault_items ORDER BY rowid DESC LIMIT 1")));

    const auto index = readVaultIndex(paths_, *key_).dataOrThrow();
    ASSERT_TRUE(index.has_value());
    const auto listed = std::find_if(index->items.begin(), index->items.end(), [&](const auto& it) { return it.itemId == items.back(); });
    ASSERT_NE(listed, index->items.end());
    ASSERT_EQ(listed->objects.size(), 2u);
    for (const VaultIndexObject& object : listed->objects) {
      const QByteArray file = bytesOf(paths_.objectFile(object.objectId).dataOrThrow());
      EXPECT_EQ(object.cipherSizeBytes, file.size());
      EXPECT_EQ(object.headerSha256, QString::fromLatin1(QCryptographicHash::hash(file.left(72), QCryptographicHash::Sha256).toHex()));
      EXPECT_EQ(object.cipherSha256 == QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()),
                cases[i].verifiesWhole);
    }
    // All items moved so far are passed in, so after case i the report has i + 1 entries with the
    // newest at the back. In the third case the object file is whole, yet it counts as altered,
    // because its hash differs from the one listed.
    const auto report = verifyVault(paths_, *key_, awaitTask(repository_->indexGeneration()).dataOrThrow(), true, items).dataOrThrow();
    EXPECT_FALSE(report.rolledBack);
    ASSERT_EQ(report.items.size(), i + 1);
    EXPECT_EQ(report.items.back().health, cases[i].verifiesWhole ? VaultItemHealth::intact : VaultItemHealth::altered);
  }
}

TEST_F(VaultMoveServiceTest, ACompanionOfNoKnownKindOrNotARegularFileBlocksAndNothingChanges) {
  writeFile(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), "video");
  const QString outside = tempDir().filePath(QStringLiteral("secret.txt"));
  writeFile(outside, "not the download's");
  // Each entry puts one file next to the clip that must block the move. The first three are
  // regular files whose names match no known companion. The others are ruled out by their kind or
  // their name: a link, a pipe, a name that is not UTF-8 and a socket.
  const std::vector<std::function<void(const QString&)>> companions{
      [](const QString& f) { writeFile(f + QStringLiteral("/Clip.mp4.part"), "partial"); },
      [](const QString& f) { writeFile(f + QStringLiteral("/Clip.en.jpg"), "x"); },
      [](const QString& f) { writeFile(f + QStringLiteral("/Clip.live_chat.json"), "x"); },
      [&](const QString& f) { ASSERT_TRUE(QFile::link(outside, f + QStringLiteral("/Clip.en.srt"))); },
      [](const QString& f) { ASSERT_EQ(::mkfifo(QFile::encodeName(f + QStringLiteral("/Clip.vtt")).constData(), 0600), 0); },
      [](const QString& f) {
        // Not UTF-8: no decoded name opens it again.
        const int fd = ::creat((QFile::encodeName(f) + QByteArray("/Clip.\xff\xfe.srt")).constData(), 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
      },
      [](const QString& f) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(f + QStringLiteral("/Clip.ass"));
        // A socket address has a small fixed field for the path. The strict comparison leaves room
        // for the closing zero, which the zeroed struct supplies.
        ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        // bind creates the socket file, and closing the descriptor does not remove it, so the file
        // is still there when the move looks.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
      },
  };
  // One row serves all cases. Its save_path is pointed at a new folder each time, so no case sees
  // the companion of another.
  const qint64 id = addDownload(folder_, QStringLiteral("Clip.mp4"));
  for (std::size_t i = 0; i < companions.size(); ++i) {
    SCOPED_TRACE(i);
    const QString sub = tempDir().filePath(QStringLiteral("case-%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(sub));
    writeFile(sub + QStringLiteral("/Clip.mp4"), "video");
    companions[i](sub);
    ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET save_path = ? WHERE id = ?"),
                                               {database::SqlValue(sub), database::SqlValue(id)}))
                    .isSuccess());
    const VaultMoveOutcome outcome = move(id);
    ASSERT_TRUE(std::holds_alternative<VaultMoveBlocked>(outcome)) << vaultMoveOutcomeCode(outcome).toStdString();
    EXPECT_EQ(std::get<VaultMoveBlocked>(outcome).blockers,
              std::vector<VaultBlocker>{VaultBlocker{VaultBlockerReason::unrecognizedCompanion}});
    EXPECT_EQ(bytesOf(sub + QStringLiteral("/Clip.mp4")), QByteArray("video"));
  }
  EXPECT_EQ(bytesOf(outside), QByteArray("not the download's"));
  EXPECT_EQ(encryptions_, 0);
  EXPECT_EQ(count(QStringLiteral("vault_operations")), 0);
  EXPECT_EQ(count(QStringLiteral("vault_capacity_reservations")), 0);
  EXPECT_EQ(text(QStringLiteral("SELECT is_vaulted FROM downloads")), QStringLiteral("0"));
}

TEST_F(VaultMoveServiceTest, BlockersComeInTheirOrderAndABadFolderHasNoPrimaryFile) {
  writeFile(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), "video");
  const qint64 gallery = addDownload(folder_, QStringLiteral("Clip.mp4"), QStringLiteral("completed"), QStringLiteral("gallery"));
  ASSERT_TRUE(awaitTask(db_->customStatement(
                            QStringLiteral("INSERT INTO conversion_jobs (id, input_path, output_path, input_filename, output_filename, "
                                           "status, config_json, download_id, created_at) VALUES ('j', '/x', '/y', 'x', 'y', 'done', '{}', ?, 0)"),
                            {database::SqlValue(gallery)}))
                  .isSuccess());
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("INSERT INTO download_engine_links (download_id, command_id) VALUES (?, 'c')"),
                                             {database::SqlValue(gallery)}))
                  .isSuccess());
  auto resolved = awaitTask(service_->resolveForConfirmation(gallery)).dataOrThrow();
  // The reasons are reported together, not just the first one found, and the comparison fixes
  // their order: gallery, conversion, daemon.
  EXPECT_EQ(resolved.blockers, (std::vector<VaultBlocker>{{VaultBlockerReason::galleryMultiOutput},
                                                          {VaultBlockerReason::conversionHistory},
                                                          {VaultBlockerReason::daemonOwned}}));
  // This one reason covers a status other than completed, a folder that cannot be used, a row that
  // is already vaulted and an id that no row has.
  const std::vector<VaultBlocker> missing{{VaultBlockerReason::primaryFileMissing}};
  const QString linkedFolder = tempDir().filePath(QStringLiteral("linked"));
  ASSERT_TRUE(QFile::link(folder_, linkedFolder));
  struct Case {
    QString savePath;
    QString status;
    std::vector<VaultBlocker> blockers;
  };
  // The root folder, a relative path, a path with ".." in it and an empty one are refused, even
  // where the path leads to the file: folder_/../Videos is folder_ itself. A trailing slash and a
  // path that names the file are accepted.
  const std::vector<Case> cases{
      {folder_, QStringLiteral("completed"), {}},
      {folder_ + QStringLiteral("/"), QStringLiteral("completed"), {}},
      {folder_ + QStringLiteral("/Clip.mp4"), QStringLiteral("completed"), {}},
      {folder_, QStringLiteral("failed"), missing},
      {QStringLiteral("/"), QStringLiteral("completed"), missing},
      {QStringLiteral("Videos"), QStringLiteral("completed"), missing},
      {folder_ + QStringLiteral("/../Videos"), QStringLiteral("completed"), missing},
      {QString(), QStringLiteral("completed"), missing},
      // The user's own folder may be a link; the files in it are still regular ones.
      {linkedFolder, QStringLiteral("completed"), {}},
  };
  for (const Case& c : cases) {
    // Several of these rows name the same Clip.mp4 as the gallery row above, yet they have no
    // blockers: a conversion job or an engine link counts for its own download id and not for the
    // file.
    const qint64 id = addDownload(c.savePath, QStringLiteral("Clip.mp4"), c.status);
    const VaultResolution r = awaitTask(service_->resolveForConfirmation(id)).dataOrThrow();
    EXPECT_EQ(r.blockers, c.blockers) << c.savePath.toStdString();
    EXPECT_EQ(r.files.size(), c.blockers.empty() ? 1u : 0u) << c.savePath.toStdString();
  }
  const qint64 vaulted = addDownload(folder_, QStringLiteral("Clip.mp4"));
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE id = ?"),
                                             {database::SqlValue(vaulted)}))
                  .isSuccess());
  EXPECT_EQ(awaitTask(service_->resolveForConfirmation(vaulted)).dataOrThrow().blockers, missing);
  EXPECT_EQ(awaitTask(service_->resolveForConfirmation(9999)).dataOrThrow().blockers, missing);
}

TEST_F(VaultMoveServiceTest, AnObjectOfTheWrongSizeUndoesTheMoveAndGivesTheReservationBack) {
  writeFile(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), "video");
  writeFile(QDir(folder_).filePath(QStringLiteral("Clip.srt")), "subs");
  const qint64 id = addDownload(folder_, QStringLiteral("Clip.mp4"));
  // This reservation was there before the move, so a failed move hands it back in the phase
  // "reserved". In the tests without one, no reservation is left after a failure.
  const QString reservation = addDirectReservation(id);
  int calls = 0;
  encrypt_ = [&calls](QString source, QString destination, MasterKey key, QString objectId) -> QCoro::Task<core::Result<VaultEncryptResult>> {
    auto sealed = co_await encryptFileInWorker(source, destination, key, objectId);
    // The second object grows by one byte after it was sealed, so its size no longer fits what the
    // encryption reported, while the first object is good.
    if (++calls == 2) {
      QFile file(destination);
      if (file.open(QIODevice::Append)) file.write("!");
    }
    co_return sealed;
  };
  EXPECT_EQ(vaultMoveOutcomeCode(move(id)), QStringLiteral("io_error"));
  // The good first object has to go too: a move keeps all of its objects or none.
  EXPECT_EQ(filesIn(paths_.objectsDir()) + filesIn(paths_.tmpDir()), 0);
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("failedBeforeCommit"));
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_capacity_reservations WHERE id = '%1'").arg(reservation)),
            QStringLiteral("reserved"));
  EXPECT_EQ(bytesOf(QDir(folder_).filePath(QStringLiteral("Clip.mp4"))), QByteArray("video"));
  EXPECT_EQ(count(QStringLiteral("vault_items")), 0);
}

TEST_F(VaultMoveServiceTest, ASourceChangedAfterItWasSealedFailsBeforeTheCommit) {
  const QString source = QDir(folder_).filePath(QStringLiteral("Clip.mp4"));
  writeFile(source, "video");
  const qint64 id = addDownload(folder_, QStringLiteral("Clip.mp4"));
  // The source grows when its object is already sealed and checked. A commit now would delete a
  // file whose last bytes are in no object, so the move has to look at the source once more.
  onStep_ = [&](const QString& step) {
    if (step != QLatin1String("objectsVerified")) return;
    QFile file(source);
    if (file.open(QIODevice::Append)) file.write(" and more");
  };
  EXPECT_EQ(vaultMoveOutcomeCode(move(id)), QStringLiteral("move_source_unavailable"));
  EXPECT_EQ(bytesOf(source), QByteArray("video and more"));
  EXPECT_EQ(filesIn(paths_.objectsDir()), 0);
  EXPECT_EQ(count(QStringLiteral("vault_items")), 0);
  EXPECT_EQ(count(QStringLiteral("vault_capacity_reservations")), 0);
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("failedBeforeCommit"));
  EXPECT_EQ(text(QStringLiteral("SELECT is_vaulted FROM downloads")), QStringLiteral("0"));
}

TEST_F(VaultMoveServiceTest, ACompanionThatCannotBeDeletedLeavesTheItemFlaggedAndTheInboxFolder) {
  // The reservation needs the download id, and the inbox path is made from the reservation id. So
  // the row starts with an empty path and gets the real one below.
  const qint64 id = addDownload(QString(), QStringLiteral("Clip.mp4"));
  const QString reservation = addDirectReservation(id);
  const QString inbox = paths_.reservationInboxDir(reservation).dataOrThrow();
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET save_path = ? WHERE id = ?"),
                                             {database::SqlValue(inbox), database::SqlValue(id)}))
                  .isSuccess());
  writeFile(inbox + QStringLiteral("/Clip.mp4"), "video");
  writeFile(inbox + QStringLiteral("/Clip.description"), "about");
  onStep_ = [&](const QString& step) {
    if (step != QLatin1String("committed")) return;
    // A folder where the companion was: its unlink fails.
    QFile::remove(inbox + QStringLiteral("/Clip.description"));
    QDir().mkpath(inbox + QStringLiteral("/Clip.description/kept"));
  };
  // The move still counts as done, with an empty code: after the commit a failed deletion does not
  // undo it but is noted on the item and on the operation.
  EXPECT_EQ(vaultMoveOutcomeCode(move(id)), QString());
  EXPECT_EQ(text(QStringLiteral("SELECT status FROM vault_items")), QStringLiteral("publicCopyDeleteFailed"));
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_operations")), QStringLiteral("needsAttention"));
  // The inbox stays because something is left in it, though the primary is deleted and the
  // reservation is released.
  EXPECT_TRUE(QFileInfo::exists(inbox));
  EXPECT_FALSE(QFileInfo::exists(inbox + QStringLiteral("/Clip.mp4")));
  EXPECT_EQ(count(QStringLiteral("vault_capacity_reservations")), 0);
}

TEST_F(VaultMoveServiceTest, ErrorsLeaveAsCodes) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<core::Result<VaultEncryptResult>>(QString, QString, MasterKey, QString)> encrypt;
    QString code;
  };
  // The exception of the first case carries a message and a path, and the code that comes out has
  // neither: only the kind of error and its number, as in io_error_28.
  const std::vector<Case> cases{
      {"disk full",
       [](QString, QString, MasterKey, QString) -> QCoro::Task<core::Result<VaultEncryptResult>> {
         co_return core::Result<VaultEncryptResult>::failure(
             core::FileSystemException(QStringLiteral("Write failed"), QStringLiteral("/x"), core::OsError::fromErrno(28)));
       },
       QStringLiteral("io_error_28")},
      {"source vanished",
       [](QString source, QString destination, MasterKey key, QString objectId) -> QCoro::Task<core::Result<VaultEncryptResult>> {
         QFile::remove(source);
         co_return co_await encryptFileInWorker(source, destination, key, objectId);
       },
       QStringLiteral("not_found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own row and a newly written source, and a failed move must leave no item
    // or reservation behind for the next.
    writeFile(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), "video");
    const qint64 id = addDownload(folder_, QStringLiteral("Clip.mp4"));
    encrypt_ = c.encrypt;
    EXPECT_EQ(vaultMoveOutcomeCode(move(id)), c.code);
    EXPECT_EQ(count(QStringLiteral("vault_capacity_reservations")), 0);
    EXPECT_EQ(count(QStringLiteral("vault_items")), 0);
  }
}

TEST_F(VaultMoveServiceTest, TwoCallsForOneDownloadShareOneMoveAndAResetWaitsForIt) {
  writeFile(QDir(folder_).filePath(QStringLiteral("Clip.mp4")), "video");
  writeFile(QDir(folder_).filePath(QStringLiteral("Next.mp4")), "next");
  const qint64 id = addDownload(folder_, QStringLiteral("Clip.mp4"));
  const qint64 next = addDownload(folder_, QStringLiteral("Next.mp4"));
  // A QCoro task starts when it is called and not when it is awaited, so both calls are under way
  // before the lines below run. The second finds the move of the first still running and joins it.
  auto first = service_->moveToVault(id, key_);
  auto second = service_->moveToVault(id, key_);
  // From this call on new moves are refused, even while the first one is still running.
  auto quiesced = service_->quiesceForReset();
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(service_->moveToVault(next, key_))), QStringLiteral("vault_reset_in_progress"));
  // Only the quiesce task is awaited here. An item in the table right after it shows that it
  // waited for the running move, as neither of the two move tasks has been awaited yet.
  awaitTask(std::move(quiesced));
  EXPECT_EQ(count(QStringLiteral("vault_items")), 1);
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(std::move(first))), QString());
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(std::move(second))), QString());
  EXPECT_EQ(encryptions_, 1);
  // The wait is over, but the refusal lasts until resumeAfterReset, so no move can begin while a
  // reset is at work.
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(service_->moveToVault(next, key_))), QStringLiteral("vault_reset_in_progress"));
  service_->resumeAfterReset();
  EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(service_->moveToVault(next, key_))), QString());
  EXPECT_EQ(count(QStringLiteral("vault_items")), 2);
}

}  // namespace
}  // namespace app::vault
