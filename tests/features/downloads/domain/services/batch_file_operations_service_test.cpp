/*
 * Checks moving and renaming batches of downloads, where a file on disk and its database row have
 * to change together or not at all. The plain tests at the top cover the naming rules; the fixture
 * tests run the service against a temporary folder and a test database. A typical test creates
 * rows and files, sets hooks in options_, runs one batch, then compares the counts, the messages,
 * the stored location and the bytes on disk. The hooks let a test fail the store or disturb the
 * target folder at the moment when a half-done operation could lose or replace a file.
 */
#include "features/downloads/public/domain/services/batch_file_operations_service.h"

#include "../../data/download_data_test_support.h"
#include "core/database/queries/media_queries.h"
#include "core/files/file_utils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// Hooks must be in options_ before move or rename is called, because both build a new service from
// it for that one batch.
class BatchFileOperationsTest : public testing::DownloadDataTest {
protected:
  QString folder(const QString& name) {
    const QString path = tempDir().filePath(name);
    QDir().mkpath(path);
    return path;
  }
  // ASSERT_TRUE needs a function returning void. A failure here leaves this helper but not the
  // calling test, which runs on without the file.
  static void writeFile(const QString& path, const QByteArray& bytes = QByteArrayLiteral("media")) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // A file that can't be opened reads as empty bytes. The tests compare with non-empty contents,
  // so a missing file still fails the comparison.
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The file's content is its first name, so a later read tells which download's file ended up
  // under a given name, whatever it is called by then. Rows with another status get no file, which
  // is how the tests stand for downloads that have nothing on disk yet.
  qint64 completedRow(const QString& dir, const QString& name, std::optional<QString> title = std::nullopt,
                      DownloadStatus status = DownloadStatus::completed) {
    if (status == DownloadStatus::completed) writeFile(QDir(dir).filePath(name), name.toUtf8());
    return insertRow(status, QStringLiteral("https://example.test/v"), [&](NewDownloadRow& row) {
      row.filename = name;
      row.savePath = dir;
      row.title = title;
    });
  }
  QString filenameOf(qint64 id) { return column(id, QStringLiteral("filename")); }
  QString savePathOf(qint64 id) { return column(id, QStringLiteral("save_path")); }

  // The temporary service lives to the end of the full expression, so it still exists while
  // awaitTask waits for the result.
  BatchResult move(QList<qint64> ids, const QString& target) {
    return awaitTask(BatchFileOperationsService(*db_, options_).moveFiles(std::move(ids), target));
  }
  BatchResult rename(QList<qint64> ids, const QString& pattern) {
    return awaitTask(BatchFileOperationsService(*db_, options_).renameFiles(std::move(ids), pattern));
  }

  // Several hooks capture locals of a test by reference, so they may run only while that test's
  // body does. GoogleTest makes a new fixture for each test, so no hook carries over.
  BatchFileOperationsService::Options options_;
};

TEST(BatchFileOperationsNames, PatternTokensAndNameParts) {
  struct Case {
    QString pattern;
    QString fileName;
    std::optional<QString> title;
    std::optional<QString> date;
    std::optional<QString> uploader;
    QString expected;
  };
  // All cases run with index 3. Without a title the file's stem stands in, cut at the last dot, so
  // "a.b.mp4" gives "a.b"; an empty title counts as none. A missing uploader becomes "unknown". A
  // date needs its eight digits: "20240131" becomes "2024-01-31", while the seven of "2024013"
  // leave the token empty.
  const QList<Case> cases{
      {QStringLiteral("{index}"), QStringLiteral("x.mp4"), std::nullopt, std::nullopt, std::nullopt,
       QStringLiteral("3")},
      {QStringLiteral("{uploader} - {title}"), QStringLiteral("a.b.mp4"), std::nullopt, std::nullopt, std::nullopt,
       QStringLiteral("unknown - a.b")},
      {QStringLiteral("{title}"), QStringLiteral("x.mp4"), QString(), std::nullopt, QString(), QStringLiteral("x")},
      {QStringLiteral("{date} {title}"), QStringLiteral("x.mp4"), QStringLiteral("T"), QStringLiteral("20240131"),
       std::nullopt, QStringLiteral("2024-01-31 T")},
      {QStringLiteral("{date}{title}"), QStringLiteral("x.mp4"), QStringLiteral("T"), QStringLiteral("2024013"),
       std::nullopt, QStringLiteral("T")},
      // A value put in by an earlier token meets the later ones.
      {QStringLiteral("{title}"), QStringLiteral("x.mp4"), QStringLiteral("{index}"), std::nullopt, std::nullopt,
       QStringLiteral("3")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchFileOperationsService::applyPattern(c.pattern, c.fileName, 3, c.title, c.date, c.uploader),
              c.expected)
        << c.pattern.toStdString();
  }
  // A name that is nothing but a suffix has an empty stem, and the extension keeps its dot, so
  // stem plus extension gives the whole name again.
  EXPECT_EQ(BatchFileOperationsService::stemOf(QStringLiteral(".mp4")), QString());
  EXPECT_EQ(BatchFileOperationsService::extensionOf(QStringLiteral(".mp4")), QStringLiteral(".mp4"));
  EXPECT_EQ(BatchFileOperationsService::extensionOf(QStringLiteral("noext")), QString());
}

TEST(BatchFileOperationsNames, StemsAreBareNames) {
  // Separators and reserved characters become underscores, runs of whitespace shrink to one space,
  // outer spaces go, and NUL and the direction override U+202E are dropped. A leading dot or dash
  // then gets an underscore in front: "../../etc" turns into ".._.._etc" and then "_.._.._etc".
  // That way a title can't name a parent folder or look like a command-line option. Blank input
  // gives an empty stem, which the caller has to handle.
  const QList<std::pair<QString, QString>> cases{
      {QStringLiteral("a/b: .."), QStringLiteral("a_b_ ..")},
      {QStringLiteral("../../etc"), QStringLiteral("_.._.._etc")},
      {QStringLiteral(".."), QStringLiteral("_..")},
      {QStringLiteral("-rf"), QStringLiteral("_-rf")},
      {QStringLiteral("a\tb\n\nc"), QStringLiteral("a b c")},
      {QStringLiteral("x") + QChar(0) + QStringLiteral("y") + QChar(0x202E) + QStringLiteral("z"), QStringLiteral("xyz")},
      {QStringLiteral("  <>\\|?*  "), QStringLiteral("______")},
      {QStringLiteral(" \t "), QString()},
  };
  for (const auto& [raw, bare] : cases) EXPECT_EQ(BatchFileOperationsService::bareStem(raw), bare) << raw.toStdString();

  const QString longStem(300, QChar(0x00E9));  // two UTF-8 bytes each
  // The limit counts bytes, not characters: this stem is 300 characters but 600 bytes. The cut
  // must come out of the stem, since losing the counter could bring back a taken name and losing
  // the extension would change the file type.
  const QString name = BatchFileOperationsService::candidateName(longStem, QStringLiteral(".mp4"), 12);
  EXPECT_LE(name.toUtf8().size(), core::FileUtils::kFileNameByteLimit);
  EXPECT_TRUE(name.endsWith(QStringLiteral(" (12).mp4")));
}

TEST(BatchFileOperationsNames, ResultsCompareByCountsOnly) {
  // Messages take no part in equality, so the hash must ignore them too, or equal results could
  // hash apart. It also means that comparing a result with an empty message list says nothing
  // about its messages; tests that care check those separately.
  const BatchResult a{2, 1, {QStringLiteral("one")}};
  const BatchResult b{2, 1, {QStringLiteral("other")}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, (BatchResult{1, 2, {}}));
  EXPECT_EQ(a.toString(), QStringLiteral("BatchResult(succeeded: 2, failed: 1)"));
}

// Counting starts at 2 for the first clash. "clip.mp4" and "clip (2).mp4" are both taken in the
// target, so the file lands as "clip (3).mp4", and the row has to store that name along with the
// new folder.
TEST_F(BatchFileOperationsTest, MoveTakesTheNextFreeCounterAndStoresIt) {
  const QString from = folder(QStringLiteral("from"));
  const QString to = folder(QStringLiteral("to"));
  const qint64 id = completedRow(from, QStringLiteral("clip.mp4"));
  writeFile(QDir(to).filePath(QStringLiteral("clip.mp4")), "theirs");
  writeFile(QDir(to).filePath(QStringLiteral("clip (2).mp4")), "theirs 2");

  const BatchResult result = move({id}, to);

  EXPECT_EQ(result, (BatchResult{1, 0, {}})) << result.messages.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(filenameOf(id), QStringLiteral("clip (3).mp4"));
  EXPECT_EQ(savePathOf(id), to);
  EXPECT_EQ(readFile(QDir(to).filePath(QStringLiteral("clip (3).mp4"))), QByteArrayLiteral("clip.mp4"));
  EXPECT_EQ(readFile(QDir(to).filePath(QStringLiteral("clip.mp4"))), QByteArrayLiteral("theirs"));
  EXPECT_FALSE(QFile::exists(QDir(from).filePath(QStringLiteral("clip.mp4"))));
}

TEST_F(BatchFileOperationsTest, MoveHandlesEachDownloadOnItsOwn) {
  const QString from = folder(QStringLiteral("from"));
  const QString to = folder(QStringLiteral("to"));
  // Already in the target folder, so its own file must not count as a clash; it succeeds and keeps
  // its name.
  const qint64 inPlace = completedRow(to, QStringLiteral("here.mp4"));
  // Has no file yet, so the move changes just the stored folder, and no file may appear in the
  // target.
  const qint64 queued = completedRow(from, QStringLiteral("later.mp4"), std::nullopt, DownloadStatus::queued);
  const qint64 gone = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/g"),
                                [&](NewDownloadRow& row) { row.savePath = from; row.filename = QStringLiteral("gone.mp4"); });
  const qint64 linked = completedRow(from, QStringLiteral("linked.mp4"));
  const QString outside = tempDir().filePath(QStringLiteral("outside.mp4"));
  writeFile(outside, "outside");
  // Swaps the file for a symbolic link to one outside the folder. The link is refused rather than
  // followed, so the outside file keeps its place and content.
  QFile::remove(QDir(from).filePath(QStringLiteral("linked.mp4")));
  ASSERT_TRUE(QFile::link(outside, QDir(from).filePath(QStringLiteral("linked.mp4"))));
  const QString inbox = folder(QStringLiteral("vault/inbox/x"));
  const qint64 vaulted = completedRow(inbox, QStringLiteral("secret.mp4"));
  // The test decides by path what counts as the vault's inbox. The same check covers the source
  // here and the target in the second move below.
  options_.looksLikeVaultInbox = [](const QString& path) { return path.contains(QStringLiteral("/vault/inbox")); };

  // One bad entry doesn't stop the batch: inPlace and queued make the 2 successes, the other four
  // the failures. Messages come in the order of the ids, and an id without a row gets its own
  // wording.
  const BatchResult result = move({inPlace, queued, gone, linked, vaulted, 9999}, to);

  EXPECT_EQ(result.succeeded, 2);
  EXPECT_EQ(result.failed, 4);
  EXPECT_EQ(result.messages,
            (QStringList{QStringLiteral("Move #%1: source file not found").arg(gone),
                         QStringLiteral("Move #%1: source is not a regular file").arg(linked),
                         QStringLiteral("Move #%1: vault_bound_operation_unsupported").arg(vaulted),
                         QStringLiteral("Download #9999 not found")}));
  EXPECT_TRUE(QFile::exists(QDir(to).filePath(QStringLiteral("here.mp4"))));
  EXPECT_EQ(savePathOf(queued), to);
  EXPECT_FALSE(QFile::exists(QDir(to).filePath(QStringLiteral("later.mp4"))));
  EXPECT_EQ(savePathOf(linked), from);
  EXPECT_EQ(readFile(outside), QByteArrayLiteral("outside"));
  EXPECT_TRUE(QFile::exists(QDir(inbox).filePath(QStringLiteral("secret.mp4"))));

  // Nor does anything move into the vault's inbox.
  const qint64 plain = completedRow(from, QStringLiteral("plain.mp4"));
  EXPECT_EQ(move({plain}, inbox).messages,
            QStringList{QStringLiteral("Move #%1: vault_bound_operation_unsupported").arg(plain)});
  EXPECT_TRUE(QFile::exists(QDir(from).filePath(QStringLiteral("plain.mp4"))));
}

TEST_F(BatchFileOperationsTest, MoveRefusesARelativeFolderAndStillCreatesAnAbsoluteOne) {
  const QString from = folder(QStringLiteral("from"));
  const qint64 id = completedRow(from, QStringLiteral("clip.mp4"));
  // A relative path would resolve against the working directory of the process, so it is refused
  // before any folder is made or any row changed.
  const BatchResult relative = move({id}, QStringLiteral("relative/target"));
  EXPECT_EQ(relative.failed, 1);
  EXPECT_EQ(savePathOf(id), from);
  EXPECT_FALSE(QDir(QStringLiteral("relative")).exists());

  const QString fresh = tempDir().filePath(QStringLiteral("new/deep"));
  // The target folder is created, parents included, even when there is nothing to move.
  EXPECT_EQ(move({}, fresh), (BatchResult{0, 0, {}}));
  EXPECT_TRUE(QDir(fresh).exists());
}

TEST_F(BatchFileOperationsTest, AFailedStoreAfterAMovePutsTheFileBack) {
  const QString from = folder(QStringLiteral("from"));
  const QString to = folder(QStringLiteral("to"));
  const qint64 id = completedRow(from, QStringLiteral("clip.mp4"));
  // Stands in for the database write, which comes after the file has been placed. Its failure must
  // therefore undo a move that has already happened on disk.
  options_.storeLocation = [](qint64, QString, QString) -> QCoro::Task<core::Result<void>> {
    co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("download_location_update_failed")));
  };

  const BatchResult result = move({id}, to);

  EXPECT_EQ(result.failed, 1);
  ASSERT_EQ(result.messages.size(), 1);
  EXPECT_TRUE(result.messages.first().startsWith(QStringLiteral("Move #%1: ").arg(id)));
  EXPECT_EQ(readFile(QDir(from).filePath(QStringLiteral("clip.mp4"))), QByteArrayLiteral("clip.mp4"));
  // Hidden files are listed as well, so a leftover under a dot name would show up too.
  EXPECT_TRUE(QDir(to).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(savePathOf(id), from);
}

TEST_F(BatchFileOperationsTest, AFolderThatVanishesMidBatchLosesNothing) {
  const QString from = folder(QStringLiteral("from"));
  const QString to = folder(QStringLiteral("to"));
  const qint64 a = completedRow(from, QStringLiteral("a.mp4"));
  const qint64 b = completedRow(from, QStringLiteral("b.mp4"));
  // The hook runs once a target name has been chosen, just before the file is placed. The folder
  // thus exists when the batch starts and is gone when it is needed; both files must stay at their
  // source.
  options_.beforePlacing = [&to](const QString&) { QDir(to).removeRecursively(); };

  const BatchResult result = move({a, b}, to);

  // Equal despite the two messages, as results compare by counts; the messages are checked next.
  EXPECT_EQ(result, (BatchResult{0, 2, {}}));
  ASSERT_EQ(result.messages.size(), 2);
  EXPECT_TRUE(result.messages[0].startsWith(QStringLiteral("Move #%1: ").arg(a)));
  EXPECT_EQ(readFile(QDir(from).filePath(QStringLiteral("a.mp4"))), QByteArrayLiteral("a.mp4"));
  EXPECT_EQ(readFile(QDir(from).filePath(QStringLiteral("b.mp4"))), QByteArrayLiteral("b.mp4"));
  EXPECT_EQ(savePathOf(a), from);
  EXPECT_EQ(savePathOf(b), from);
}

TEST_F(BatchFileOperationsTest, AMoveToAnotherVolumeCopiesWithoutLeavingPartsOrReplacing) {
  // /dev/shm is a memory file system on Linux, normally separate from the one holding the
  // temporary folder. A rename can't cross file systems, so the move has to copy the file and then
  // delete the source.
  QTemporaryDir shm(QStringLiteral("/dev/shm/batch-move-XXXXXX"));
  if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm";
  const QString from = folder(QStringLiteral("from"));
  const qint64 id = completedRow(from, QStringLiteral("clip.mp4"));
  writeFile(QDir(shm.path()).filePath(QStringLiteral("clip.mp4")), "theirs");

  const BatchResult result = move({id}, shm.path());

  EXPECT_EQ(result, (BatchResult{1, 0, {}})) << result.messages.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(filenameOf(id), QStringLiteral("clip (2).mp4"));
  EXPECT_EQ(readFile(QDir(shm.path()).filePath(QStringLiteral("clip (2).mp4"))), QByteArrayLiteral("clip.mp4"));
  EXPECT_EQ(readFile(QDir(shm.path()).filePath(QStringLiteral("clip.mp4"))), QByteArrayLiteral("theirs"));
  EXPECT_FALSE(QFile::exists(QDir(from).filePath(QStringLiteral("clip.mp4"))));
  // The file that was there and the one moved in make 2. A partial copy left behind, hidden or
  // not, would make it 3.
  EXPECT_EQ(QDir(shm.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(BatchFileOperationsTest, ACopyIntoAReadOnlyFolderOfAnotherVolumeLeavesNothing) {
  // Permission bits don't hold root back, so the copy would succeed and the test would fail for no
  // good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  QTemporaryDir shm(QStringLiteral("/dev/shm/batch-move-XXXXXX"));
  if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm";
  const QString from = folder(QStringLiteral("from"));
  const qint64 id = completedRow(from, QStringLiteral("clip.mp4"));
  // Without write permission on the folder no file can be created in it, while listing and
  // entering it still work.
  QFile::setPermissions(shm.path(), QFile::ReadOwner | QFile::ExeOwner);

  const BatchResult result = move({id}, shm.path());

  // Write permission returns before the checks, so QTemporaryDir finds an ordinary folder when it
  // removes it at the end.
  QFile::setPermissions(shm.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(QDir(shm.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(QFile::exists(QDir(from).filePath(QStringLiteral("clip.mp4"))));
  EXPECT_EQ(savePathOf(id), from);
}

TEST_F(BatchFileOperationsTest, RenameByIndexKeepsEveryNameInItsFolder) {
  const QString dir = folder(QStringLiteral("media"));
  const qint64 a = completedRow(dir, QStringLiteral("first.mp4"), QStringLiteral("a/b: .."));
  const qint64 b = completedRow(dir, QStringLiteral("second.webm"), QStringLiteral("../../etc"));
  const qint64 c = completedRow(dir, QStringLiteral("third.m4a"));

  // The index is the position in the id list, starting at 1, and each file keeps its own
  // extension.
  EXPECT_EQ(rename({a, b, c}, QStringLiteral("{index}")), (BatchResult{3, 0, {}}));
  EXPECT_EQ(filenameOf(a), QStringLiteral("1.mp4"));
  EXPECT_EQ(filenameOf(b), QStringLiteral("2.webm"));
  EXPECT_EQ(filenameOf(c), QStringLiteral("3.m4a"));

  // The titles hold slashes and "..", which must not lead out of the folder. "a/b: .." becomes the
  // stem "a_b_ ..", and with ".mp4" added the name ends in three dots.
  EXPECT_EQ(rename({a, b}, QStringLiteral("{title}")), (BatchResult{2, 0, {}}));
  EXPECT_EQ(filenameOf(a), QStringLiteral("a_b_ ...mp4"));
  EXPECT_EQ(filenameOf(b), QStringLiteral("_.._.._etc.webm"));
  // The full listing shows that all three files are still in the folder and no old name was left
  // behind. The third download wasn't in this batch, so it keeps "3.m4a".
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), (QStringList{QStringLiteral("3.m4a"), QStringLiteral("_.._.._etc.webm"),
                                                           QStringLiteral("a_b_ ...mp4")}));
  EXPECT_EQ(savePathOf(a), dir);
}

TEST_F(BatchFileOperationsTest, RenameNeverReplacesAFileThatAppearsMidway) {
  const QString dir = folder(QStringLiteral("media"));
  const qint64 a = completedRow(dir, QStringLiteral("a.mp4"));
  const qint64 b = completedRow(dir, QStringLiteral("b.mp4"));
  // Someone else takes the first two chosen names between the free-name test and the placing.
  QStringList intruded;
  options_.beforePlacing = [&intruded](const QString& target) {
    // Two intrusions are enough. Without this stop each new attempt would find its name taken
    // again.
    if (intruded.size() == 2) return;
    intruded.append(target);
    writeFile(target, "intruder");
  };

  // The first download loses "same.mp4" and then "same (2).mp4" to the hook, so it needs a third
  // attempt. Placing must fail on an existing file and move on to the next counter, as a plain
  // rename on Linux would silently replace the intruder.
  const BatchResult result = rename({a, b}, QStringLiteral("same"));

  EXPECT_EQ(result, (BatchResult{2, 0, {}})) << result.messages.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(readFile(QDir(dir).filePath(QStringLiteral("same.mp4"))), QByteArrayLiteral("intruder"));
  EXPECT_EQ(readFile(QDir(dir).filePath(QStringLiteral("same (2).mp4"))), QByteArrayLiteral("intruder"));
  EXPECT_EQ(filenameOf(a), QStringLiteral("same (3).mp4"));
  EXPECT_EQ(readFile(QDir(dir).filePath(filenameOf(a))), QByteArrayLiteral("a.mp4"));
  // The name is read back from the row instead of being spelled out, so this checks that row and
  // file agree whichever counter was chosen.
  EXPECT_EQ(readFile(QDir(dir).filePath(filenameOf(b))), QByteArrayLiteral("b.mp4"));
}

TEST_F(BatchFileOperationsTest, RenameCountersAndRefusals) {
  const QString dir = folder(QStringLiteral("media"));
  const qint64 queuedA = completedRow(dir, QStringLiteral("qa.mp4"), std::nullopt, DownloadStatus::queued);
  const qint64 queuedB = completedRow(dir, QStringLiteral("qb.mp4"), std::nullopt, DownloadStatus::queued);
  const qint64 same = completedRow(dir, QStringLiteral("keep.mp4"), QStringLiteral("keep"));
  const qint64 blank = completedRow(dir, QStringLiteral("blank.mp4"), QStringLiteral(" "));

  // Neither download has a file, yet the second gets a counter. A look at the disk alone would
  // find "next.mp4" free both times and give two rows the same name.
  EXPECT_EQ(rename({queuedA, queuedB}, QStringLiteral("next")), (BatchResult{2, 0, {}}));
  EXPECT_EQ(filenameOf(queuedA), QStringLiteral("next.mp4"));
  EXPECT_EQ(filenameOf(queuedB), QStringLiteral("next (2).mp4"));

  // The first download already has the name its title asks for; its own file is no clash, so it
  // doesn't become "keep (2).mp4". The second has a title of one space, which isn't empty and so
  // doesn't fall back to the stem, but cleaning it leaves nothing. It is refused and its file
  // stays.
  const BatchResult result = rename({same, blank}, QStringLiteral("{title}"));
  EXPECT_EQ(result.succeeded, 1);
  EXPECT_EQ(result.messages, QStringList{QStringLiteral("Rename #%1: pattern produced empty filename").arg(blank)});
  EXPECT_EQ(filenameOf(same), QStringLiteral("keep.mp4"));
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QStringLiteral("blank.mp4"))));
}

TEST_F(BatchFileOperationsTest, ARenameWhoseStoreFailsPutsTheFileBackAndFreesTheName) {
  const QString dir = folder(QStringLiteral("media"));
  const qint64 a = completedRow(dir, QStringLiteral("a.mp4"));
  const qint64 b = completedRow(dir, QStringLiteral("b.mp4"));
  bool failOnce = true;
  database::AppDatabase& db = *db_;
  // Fails the first store and passes later ones to the real query, so the second rename does reach
  // the database. The parameters are taken by value because a coroutine may suspend: its frame
  // then owns the strings and doesn't depend on the caller's.
  options_.storeLocation = [&db, &failOnce](qint64 id, QString name, QString folder) -> QCoro::Task<core::Result<void>> {
    if (failOnce) {
      failOnce = false;
      co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("download_not_found")));
    }
    co_return co_await database::MediaQueries(db).updateDownloadAndMediaAssetLocation(id, std::move(name),
                                                                                      std::move(folder));
  };

  const BatchResult result = rename({a, b}, QStringLiteral("same"));

  EXPECT_EQ(result.succeeded, 1);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(readFile(QDir(dir).filePath(QStringLiteral("a.mp4"))), QByteArrayLiteral("a.mp4"));
  EXPECT_EQ(filenameOf(a), QStringLiteral("a.mp4"));
  // The name the failed rename had claimed is free again.
  EXPECT_EQ(filenameOf(b), QStringLiteral("same.mp4"));
  // The content proves that this is the second download's file and not the first one's left under
  // the claimed name.
  EXPECT_EQ(readFile(QDir(dir).filePath(QStringLiteral("same.mp4"))), QByteArrayLiteral("b.mp4"));
}

}  // namespace
}  // namespace app::downloads
