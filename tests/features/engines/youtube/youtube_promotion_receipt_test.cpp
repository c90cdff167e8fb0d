/*
 * Tests a journal, a JSON file in a work folder, that records which finished files are to be moved
 * to an output folder, so that an interrupted move can be completed at the next start. The first
 * fixture builds a work and an output folder in a temporary directory and wraps the asynchronous
 * calls in blocking helpers; its tests cover writing, validation, reading, redirecting and the
 * staging file beside the journal. The derived fixture adds helpers that leave the two folders as
 * an interrupted run would, and its tests check that reconcile() finishes from there without
 * overwriting or losing files. The usual order is sources first, then write(), then the
 * interruption, then reconcile(), because the journal has to exist before files move.
 */
#include "features/engines/public/youtube/youtube_promotion_receipt.h"

#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

// The text is 36 bytes long, so 40 repeats give 1440 bytes. The journal entries take their sizes
// from these constants, so the files that putSources() creates match the journal by construction.
const QByteArray kVideo = QByteArray("video bytes of the finished download").repeated(40);
const QByteArray kSubtitle = QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");

// The wrappers pass work() and out() to the static functions under test, so a test names only what
// it varies. Tests that need another folder call YouTubePromotionReceipt directly.
class YouTubePromotionReceiptTest : public testing::TempDirTest {
 protected:
  // The base set-up runs first because both paths are built from tempDir(). Sharing one temporary
  // directory also lets the tests rename and hard-link files between the two folders.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(work()));
    ASSERT_TRUE(QDir().mkpath(out()));
  }

  QString work() const { return tempDir().filePath(QStringLiteral("7_work")); }
  QString out() const { return tempDir().filePath(QStringLiteral("Videos")); }
  QString inWork(const QString& name) const { return QDir(work()).filePath(name); }
  QString inOut(const QString& name) const { return QDir(out()).filePath(name); }
  QString receiptPath() const { return inWork(QStringLiteral(".youtube-promotion-receipt.json")); }
  // The staging name next to the receipt, which a write fills before the rename. Tests create it
  // by hand to imitate a stop between those two steps.
  QString stagingPath() const { return inWork(QStringLiteral(".youtube-promotion-receipt.json.write")); }

  // ASSERT macros need a function returning void, and a failure here leaves only put(), not the
  // test that called it. Truncate lets a loop reuse one path without bytes of the previous case
  // remaining.
  static void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // A file that cannot be opened yields the marker text instead of an empty array, so a missing
  // file and an empty one compare differently, and tables can list "<absent>" as an expected
  // content.
  static QByteArray get(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<absent>");
    return file.readAll();
  }
  // lstat looks at the name itself, so a symbolic link counts as present even when its target is
  // missing.
  static bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
  }
  // Returns 0 when the name cannot be examined, so a test should first make sure that the file
  // exists.
  static ino_t inode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
  }

  // The order matters: tests address the video as entry 0 and the subtitle as entry 1, and the
  // staging names of interrupted copies use the same positions. Exactly one entry is main, as a
  // valid receipt requires.
  static QList<YouTubePromotionEntry> standardEntries() {
    return {
        {QStringLiteral("Clip [abc].mp4"), QStringLiteral("Clip [abc].mp4"), kVideo.size(), true},
        {QStringLiteral("Clip [abc].en.vtt"), QStringLiteral("Clip [abc].en.vtt"), kSubtitle.size(), false},
    };
  }

  // The finished files in the work folder, as the engine leaves them before promoting.
  void putSources() const {
    put(inWork(QStringLiteral("Clip [abc].mp4")), kVideo);
    put(inWork(QStringLiteral("Clip [abc].en.vtt")), kSubtitle);
  }

  // The defaults describe a plain download with id 7, the same id that reconcile() and
  // receiptText() use, so a default write can be reconciled without arguments.
  bool write(const QList<YouTubePromotionEntry>& entries, bool hlsVideoFallback = false, qint64 operationId = 7,
             bool usedHlsFallback = false) const {
    // waitFor runs an event loop until the task has finished, which turns the coroutine into an
    // ordinary call that returns its result.
    return QCoro::waitFor(
        YouTubePromotionReceipt::writeAtomic(work(), entries, hlsVideoFallback, operationId, out(), usedHlsFallback));
  }
  std::optional<YouTubePromotionReceipt> read() const { return QCoro::waitFor(YouTubePromotionReceipt::read(work())); }
  bool hasReceipt() const { return QCoro::waitFor(YouTubePromotionReceipt::hasReceipt(work())); }
  std::optional<YouTubePromotionResult> reconcile(qint64 operationId = 7) const {
    return QCoro::waitFor(YouTubePromotionReceipt::reconcile(work(), operationId, out()));
  }

  // A receipt text as the engine writes it, with `change` applied.
  QByteArray receiptText(const std::function<void(Json&)>& change = {}) const {
    // The change is made to the JSON and not to the struct, so a test can produce what the struct
    // cannot hold, such as a missing key, a flag stored as text or a real number as id. Called
    // without a change, it gives a valid receipt for this work folder.
    YouTubePromotionReceipt receipt;
    receipt.operationId = 7;
    receipt.tempDirectory = work();
    receipt.outputDirectory = out();
    receipt.entries = standardEntries();
    Json json = receipt.toJson();
    if (change) change(json);
    return QByteArray::fromStdString(json.dump());
  }
};

TEST_F(YouTubePromotionReceiptTest, WritesTheJournalInItsFixedForm) {
  ASSERT_FALSE(hasReceipt());
  ASSERT_TRUE(write(standardEntries(), true, 7, true));

  // The comparison is byte for byte, so key order, spacing and number format are all fixed. The
  // keys stay in the order they were inserted because the JSON type is an ordered one; with a
  // sorting type this text would not match.
  const QByteArray expected =
      QByteArray(R"({"schemaVersion":1,"operationId":7,"tempDirectory":")") + work().toUtf8() +
      R"(","outputDirectory":")" + out().toUtf8() +
      R"(","entries":[{"sourceRelativePath":"Clip [abc].mp4","destinationRelativePath":"Clip [abc].mp4","bytes":)" +
      QByteArray::number(kVideo.size()) +
      R"(,"isMain":true},{"sourceRelativePath":"Clip [abc].en.vtt","destinationRelativePath":"Clip [abc].en.vtt","bytes":)" +
      QByteArray::number(kSubtitle.size()) + R"(,"isMain":false}],"usedHlsFallback":true,"hlsVideoFallback":true})";
  EXPECT_EQ(get(receiptPath()), expected);
  // The staging name must be gone after a successful write, since a leftover there takes part in
  // later reads.
  EXPECT_FALSE(exists(stagingPath()));
  EXPECT_TRUE(hasReceipt());

  const std::optional<YouTubePromotionReceipt> stored = read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->operationId, 7);
  EXPECT_EQ(stored->entries, standardEntries());
  EXPECT_TRUE(stored->usedHlsFallback);
  EXPECT_TRUE(stored->hlsVideoFallback);
}

// The flushed writes run on a worker: the caller gets the task back before the receipt is written.
TEST_F(YouTubePromotionReceiptTest, WritesOffTheCallingThread) {
  QCoro::Task<bool> writing = YouTubePromotionReceipt::writeAtomic(work(), standardEntries(), false, 7, out(), false);
  // A QCoro task starts running at the call and returns at its first suspension. Had the work been
  // done on the calling thread without suspending, the task would already be ready here.
  EXPECT_FALSE(writing.isReady());
  ASSERT_TRUE(QCoro::waitFor(std::move(writing)));
  // The redirect needs a stored receipt, so it can start only once the first write has been
  // awaited.
  QCoro::Task<bool> redirecting = YouTubePromotionReceipt::redirectAtomic(
      work(), QStringLiteral("Clip [abc].mp4"), QStringLiteral("Clip [abc] (1).mp4"));
  EXPECT_FALSE(redirecting.isReady());
  ASSERT_TRUE(QCoro::waitFor(std::move(redirecting)));
  ASSERT_TRUE(read());
  EXPECT_EQ(read()->entries.constFirst().destinationRelativePath, QStringLiteral("Clip [abc] (1).mp4"));
}

TEST_F(YouTubePromotionReceiptTest, SecondWriteWithTheSameArgumentsWritesNothing) {
  ASSERT_TRUE(write(standardEntries()));
  // A write that goes through the staging file and a rename puts a new inode under the receipt
  // name. The same inode after the second write shows that the file was not replaced, which equal
  // content alone would not prove.
  const ino_t first = inode(receiptPath());
  EXPECT_TRUE(write(standardEntries()));
  EXPECT_EQ(inode(receiptPath()), first);

  // A stored journal is not replaced by a different one: changed entries and a changed operation
  // id are both refused, and the bytes on disk stay as they were.
  QList<YouTubePromotionEntry> other = standardEntries();
  other[1].destinationRelativePath = QStringLiteral("Other.en.vtt");
  const QByteArray before = get(receiptPath());
  EXPECT_FALSE(write(other));
  EXPECT_FALSE(write(standardEntries(), false, 8));
  EXPECT_EQ(get(receiptPath()), before);
}

TEST_F(YouTubePromotionReceiptTest, InvalidReceiptsAreNotWritten) {
  const auto entry = [](const char* source, const char* destination, qint64 bytes, bool isMain) {
    return YouTubePromotionEntry{QString::fromUtf8(source), QString::fromUtf8(destination), bytes, isMain};
  };
  // One entry more than the limit of 256. Only f0 is main and the names are distinct, so the count
  // is the only thing wrong with this list.
  QList<YouTubePromotionEntry> tooMany;
  for (int i = 0; i < 257; ++i) {
    tooMany.append({QStringLiteral("f%1").arg(i), QStringLiteral("f%1").arg(i), 1, i == 0});
  }
  // The defaults are valid values, so a row spells out only the field it breaks.
  struct Case {
    const char* name;
    QList<YouTubePromotionEntry> entries;
    bool hlsVideoFallback = false;
    qint64 operationId = 7;
    bool usedHlsFallback = false;
  };
  // Paths are judged after normalising: "d/a" and "d//a" are the same source, "x.mp4" and
  // "./x.mp4" the same destination, and "sub/../../a" becomes "../a", which leaves the folder. The
  // flag case shows that hlsVideoFallback requires usedHlsFallback.
  const Case cases[] = {
      {"no entries", {}},
      {"no main", {entry("a", "a", 1, false), entry("b", "b", 1, false)}},
      {"two mains", {entry("a", "a", 1, true), entry("b", "b", 1, true)}},
      {"257 entries", tooMany},
      {"destinations equal after ./", {entry("a", "x.mp4", 1, true), entry("b", "./x.mp4", 1, false)}},
      {"sources equal after normalising", {entry("d/a", "a", 1, true), entry("d//a", "b", 1, false)}},
      {"destination climbs out", {entry("a", "../a", 1, true)}},
      {"destination climbs out later", {entry("a", "sub/../../a", 1, true)}},
      {"destination absolute", {entry("a", "/tmp/a", 1, true)}},
      {"source is the parent", {entry("..", "a", 1, true)}},
      {"destination is the folder", {entry("a", "./", 1, true)}},
      {"empty source", {entry("", "a", 1, true)}},
      {"NUL in a path", {YouTubePromotionEntry{QStringLiteral("a"), QString(QStringLiteral("a") + QChar(u'\0')), 1,
                                               true}}},
      {"zero bytes", {entry("a", "a", 0, true)}},
      {"HLS video without HLS", {entry("a", "a", 1, true)}, true, 7, false},
      {"negative id", {entry("a", "a", 1, true)}, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(write(c.entries, c.hlsVideoFallback, c.operationId, c.usedHlsFallback));
    // A refused write must leave neither a receipt nor a staging file. Otherwise the next case
    // could be refused because of that leftover and not because of its own fault.
    EXPECT_FALSE(hasReceipt());
  }
  EXPECT_FALSE(QCoro::waitFor(
      YouTubePromotionReceipt::writeAtomic(work(), standardEntries(), false, 7, QString(), false)));
  EXPECT_FALSE(hasReceipt());

  // The upper bound itself is accepted: 256 entries, with f0 still the single main one. The write
  // also shows that the refusals above left nothing that blocks a valid journal.
  QList<YouTubePromotionEntry> most = tooMany.mid(0, 256);
  EXPECT_TRUE(write(most));
}

TEST_F(YouTubePromotionReceiptTest, UnsafeRelativePaths) {
  struct Case {
    QString path;
    bool safe;
  };
  // What counts is where the path ends up. "a/../b" is just "b", while "a/../../x" is "../x" and
  // climbs out, and "a/.." is the folder itself and so names no file. "..Clip.mp4" is an ordinary
  // name, so testing for two leading dots would be too strict.
  const Case cases[] = {
      {QStringLiteral("Clip.mp4"), true},       {QStringLiteral("sub/Clip.mp4"), true},
      {QStringLiteral("./Clip.mp4"), true},     {QStringLiteral("..Clip.mp4"), true},
      {QStringLiteral("a/../b"), true},         {QString(), false},
      {QStringLiteral(".."), false},            {QStringLiteral("../x"), false},
      {QStringLiteral("a/../../x"), false},     {QStringLiteral("/abs"), false},
      {QStringLiteral("."), false},             {QStringLiteral("a/.."), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(YouTubePromotionReceipt::_isSafeRelativePath(c.path), c.safe);
  }
}

TEST_F(YouTubePromotionReceiptTest, EntryFromJson) {
  const Json good{{"sourceRelativePath", "a.mp4"}, {"destinationRelativePath", "b.mp4"}, {"bytes", 5}, {"isMain", true}};
  EXPECT_EQ(YouTubePromotionEntry::tryFromJson(good),
            (YouTubePromotionEntry{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), 5, true}));
  // The round trip is compared as text, which also fixes the key order of a written entry.
  EXPECT_EQ(YouTubePromotionEntry::tryFromJson(good)->toJson().dump(), good.dump());

  // Types are checked strictly: 5.0 equals 5 but is stored as a real number and is refused, and 1
  // does not pass for true. The size must also be above zero, and both paths must stay inside
  // their folder.
  const std::function<void(Json&)> breaks[] = {
      [](Json& j) { j["bytes"] = 5.0; },
      [](Json& j) { j["bytes"] = 0; },
      [](Json& j) { j["bytes"] = "5"; },
      [](Json& j) { j["isMain"] = 1; },
      [](Json& j) { j.erase("isMain"); },
      [](Json& j) { j["sourceRelativePath"] = 3; },
      [](Json& j) { j["destinationRelativePath"] = "../b.mp4"; },
      [](Json& j) { j["sourceRelativePath"] = "/a.mp4"; },
      [](Json& j) { j = Json::array({1}); },
  };
  for (std::size_t i = 0; i < std::size(breaks); ++i) {
    SCOPED_TRACE(i);
    // Each change works on a fresh copy, so faults do not add up from one round to the next.
    Json broken = good;
    breaks[i](broken);
    EXPECT_EQ(YouTubePromotionEntry::tryFromJson(broken), std::nullopt);
  }
}

TEST_F(YouTubePromotionReceiptTest, ReadRejectsFilesThatAreNotValidReceipts) {
  struct Case {
    const char* name;
    QByteArray text;
  };
  // Apart from the first three, each text is a valid receipt with one change, so the refusal can
  // be traced to that change.
  const Case cases[] = {
      {"empty file", QByteArray()},
      {"not JSON", QByteArray("{\"schemaVersion\":1,")},
      {"array", QByteArray("[]")},
      {"other schema", receiptText([](Json& j) { j["schemaVersion"] = 2; })},
      {"id as a real", receiptText([](Json& j) { j["operationId"] = 7.0; })},
      {"negative id", receiptText([](Json& j) { j["operationId"] = -7; })},
      {"other temporary directory", receiptText([](Json& j) { j["tempDirectory"] = "/tmp/elsewhere"; })},
      {"empty output folder", receiptText([](Json& j) { j["outputDirectory"] = ""; })},
      {"flag missing", receiptText([](Json& j) { j.erase("usedHlsFallback"); })},
      {"flag as text", receiptText([](Json& j) { j["hlsVideoFallback"] = "false"; })},
      {"two mains", receiptText([](Json& j) { j["entries"][1]["isMain"] = true; })},
      {"no main", receiptText([](Json& j) { j["entries"][0]["isMain"] = false; })},
      {"no entries", receiptText([](Json& j) { j["entries"] = Json::array(); })},
      {"unsafe destination", receiptText([](Json& j) { j["entries"][1]["destinationRelativePath"] = "../x.vtt"; })},
      {"duplicate destination", receiptText([](Json& j) {
         // Equals the destination of entry 0 once "./" is removed, so duplicates must be found on
         // normalised paths.
         j["entries"][1]["destinationRelativePath"] = "./Clip [abc].mp4";
       })},
      {"257 entries", receiptText([](Json& j) {
         Json list = Json::array();
         // Names are distinct and only the first entry is main, which leaves the count of 257 as
         // the reason for refusal.
         for (int i = 0; i < 257; ++i) {
           list.push_back(Json{{"sourceRelativePath", "f" + std::to_string(i)},
                               {"destinationRelativePath", "f" + std::to_string(i)},
                               {"bytes", 1},
                               {"isMain", i == 0}});
         }
         j["entries"] = list;
       })},
      {"HLS video without HLS", receiptText([](Json& j) { j["hlsVideoFallback"] = true; })},
      {"too large", receiptText([](Json& j) { j["padding"] = std::string(70'000, 'x'); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(receiptPath(), c.text);
    EXPECT_EQ(read(), std::nullopt);
    // Present but unusable: a new journal cannot be written over it.
    EXPECT_TRUE(hasReceipt());
    // These arguments would succeed in an empty folder. They fail here because an unreadable
    // journal may still describe files that were already moved, and the text on disk is kept as it
    // is.
    EXPECT_FALSE(write(standardEntries()));
    EXPECT_EQ(get(receiptPath()), c.text);
  }
  // The counterpart to the table: the same text without a change is accepted, so the refusals
  // above come from the changes and not from receiptText().
  put(receiptPath(), receiptText());
  EXPECT_TRUE(read());
}

TEST_F(YouTubePromotionReceiptTest, ReadAcceptsTheSameFolderSpelledDifferently) {
  // The stored folder must be the one being read, but the two are compared as paths and not as
  // text, so a trailing "/./" makes no difference.
  put(receiptPath(), receiptText([this](Json& j) { j["tempDirectory"] = (work() + QStringLiteral("/./")).toStdString(); }));
  EXPECT_TRUE(read());
}

TEST_F(YouTubePromotionReceiptTest, StagingFileWithoutReceiptBecomesTheReceipt) {
  // The application stopped between the flush and the rename.
  put(stagingPath(), receiptText());
  // hasReceipt() counts a staging file on its own as a receipt. It is asked before read(), because
  // read() moves the file to its final name.
  EXPECT_TRUE(hasReceipt());
  const std::optional<YouTubePromotionReceipt> stored = read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entries, standardEntries());
  EXPECT_EQ(get(receiptPath()), receiptText());
  EXPECT_FALSE(exists(stagingPath()));
  // Succeeds because the adopted receipt holds the same arguments, so this counts as a repeated
  // write.
  EXPECT_TRUE(write(standardEntries()));
}

TEST_F(YouTubePromotionReceiptTest, StagingFileNextToTheReceipt) {
  struct Case {
    const char* name;
    QByteArray receipt;
    QByteArray staging;
    bool readable;
    bool stagingRemains;
  };
  const QByteArray good = receiptText();
  // Still a valid receipt, but with 3 bytes for the subtitle instead of 38. Two valid files that
  // disagree give no way to tell which one is right.
  const QByteArray other = receiptText([](Json& j) { j["entries"][1]["bytes"] = 3; });
  // Only identical content is resolved, by removing the staging file. In the other cases read()
  // returns nothing and leaves both files alone, even when one of them is valid on its own.
  const Case cases[] = {
      {"same content: leftover removed", good, good, true, false},
      {"different content", good, other, false, true},
      {"damaged receipt, valid staging", QByteArray("{\"schema"), good, false, true},
      {"valid receipt, damaged staging", good, QByteArray("{"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(receiptPath(), c.receipt);
    put(stagingPath(), c.staging);
    EXPECT_EQ(read().has_value(), c.readable);
    EXPECT_EQ(exists(stagingPath()), c.stagingRemains);
    EXPECT_EQ(get(receiptPath()), c.receipt);
    QFile::remove(stagingPath());
  }
}

TEST_F(YouTubePromotionReceiptTest, DamagedStagingFileAloneBlocksWriting) {
  put(stagingPath(), QByteArray("{\"schemaVersion\":1"));
  // A staging file is adopted only if it is a valid receipt. This one is cut off, so it stays
  // under its name, counts as present and keeps write() from starting a new journal over it.
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(hasReceipt());
  EXPECT_FALSE(write(standardEntries()));
  EXPECT_FALSE(exists(receiptPath()));
  EXPECT_EQ(get(stagingPath()), QByteArray("{\"schemaVersion\":1"));
}

TEST_F(YouTubePromotionReceiptTest, ReceiptAsALinkIsNotFollowed) {
  // The link leads to a fully valid receipt, so read() can only be refusing the link itself.
  // hasReceipt() still reports it, since the name is taken.
  const QString elsewhere = tempDir().writeFile(QStringLiteral("elsewhere.json"), receiptText());
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(receiptPath()).constData()), 0);
  EXPECT_TRUE(hasReceipt());
  EXPECT_EQ(read(), std::nullopt);
}

// A journalled name taken before its file moved: the entry gets a new destination, and only that.
TEST_F(YouTubePromotionReceiptTest, RedirectChangesOneDestinationOfTheStoredReceipt) {
  ASSERT_TRUE(write(standardEntries(), true, 7, true));
  const QString video = QStringLiteral("Clip [abc].mp4");
  const auto redirect = [this](const QString& source, const QString& destination) {
    return QCoro::waitFor(YouTubePromotionReceipt::redirectAtomic(work(), source, destination));
  };

  // The source is given as "./Clip [abc].mp4" while the journal holds it without the prefix, so
  // entries are found by normalised path.
  EXPECT_TRUE(redirect(QStringLiteral("./") + video, QStringLiteral("Clip [abc] (1).mp4")));
  QList<YouTubePromotionEntry> expected = standardEntries();
  expected[0].destinationRelativePath = QStringLiteral("Clip [abc] (1).mp4");
  // Reading the file back shows that the flags and the id survived the rewrite along with the
  // untouched entry.
  std::optional<YouTubePromotionReceipt> stored = read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entries, expected);
  EXPECT_TRUE(stored->hlsVideoFallback);
  EXPECT_EQ(stored->operationId, 7);

  // Refused, the receipt unchanged: a file the journal does not name, a destination another entry
  // has, an unsafe destination.
  EXPECT_FALSE(redirect(QStringLiteral("Other.mp4"), QStringLiteral("Other (1).mp4")));
  EXPECT_FALSE(redirect(video, QStringLiteral("Clip [abc].en.vtt")));
  EXPECT_FALSE(redirect(video, QStringLiteral("../Clip.mp4")));
  stored = read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entries, expected);
  // A rewrite leaves no second receipt file that a later read would have to judge.
  EXPECT_FALSE(exists(stagingPath()));

  // Nothing to redirect without a journal.
  QDir(work()).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(work()));
  EXPECT_FALSE(redirect(video, QStringLiteral("Clip [abc] (2).mp4")));
  EXPECT_FALSE(hasReceipt());
}

// Adds the states that a stopped run can leave: a file moved, copied with its source still there,
// or hard-linked under both names. The helpers act on files in the work folder, so putSources() or
// startOver() has to run before them.
class YouTubePromotionReceiptReconcileTest : public YouTubePromotionReceiptTest {
 public:
  void moveToOut(const QString& name) const {
    ASSERT_EQ(::rename(QFile::encodeName(inWork(name)).constData(), QFile::encodeName(inOut(name)).constData()), 0);
  }
  void copyToOut(const QString& name) const { ASSERT_TRUE(QFile::copy(inWork(name), inOut(name))); }
  // Both names then refer to the same inode, unlike copyToOut(), which leaves two separate files
  // with equal content.
  void linkToOut(const QString& name) const {
    ASSERT_EQ(::link(QFile::encodeName(inWork(name)).constData(), QFile::encodeName(inOut(name)).constData()), 0);
  }
  // Each case starts from empty folders with only the sources in place.
  void startOver() const {
    // The journal lies in the work folder and is removed with it, so write() has to follow
    // startOver() in each round.
    QDir(work()).removeRecursively();
    QDir(out()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(work()));
    ASSERT_TRUE(QDir().mkpath(out()));
    putSources();
  }
};

TEST_F(YouTubePromotionReceiptReconcileTest, FinishesThePromotionFromEveryPoint) {
  const QString video = QStringLiteral("Clip [abc].mp4");
  const QString subtitle = QStringLiteral("Clip [abc].en.vtt");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"before the first move", [] {}},
      {"after the first move", [&] { moveToOut(video); }},
      {"after every move", [&] { moveToOut(video); moveToOut(subtitle); }},
      {"copied, source not yet removed", [&] { copyToOut(video); }},
      {"linked, source name not yet removed", [&] { moveToOut(video); linkToOut(subtitle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT in startOver() returns only from that helper. This wrapper stops the test as
    // well, so no case runs on half-prepared folders.
    ASSERT_NO_FATAL_FAILURE(startOver());
    // The journal is written while both sources are still in place, and the interruption is
    // arranged afterwards, in the order of a real run.
    ASSERT_TRUE(write(standardEntries(), true, 7, true));
    c.arrange();

    // The receipt must still be readable after a successful reconcile(), because the second call
    // below has to return the same result from it.
    const std::optional<YouTubePromotionResult> result = reconcile();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (YouTubePromotionResult{inOut(video), kVideo.size(), true}));
    EXPECT_EQ(get(inOut(video)), kVideo);
    EXPECT_EQ(get(inOut(subtitle)), kSubtitle);
    // For the copied and linked cases this is the real work left: the file is already delivered,
    // and only its old name has to go.
    EXPECT_FALSE(exists(inWork(video)));
    EXPECT_FALSE(exists(inWork(subtitle)));
    // A second start finds everything in place.
    EXPECT_EQ(reconcile(), result);
  }
}

TEST_F(YouTubePromotionReceiptReconcileTest, NeverOverwritesOrLosesFiles) {
  const QString video = QStringLiteral("Clip [abc].mp4");
  const QString subtitle = QStringLiteral("Clip [abc].en.vtt");
  QByteArray sameSizeOtherContent = kVideo;
  // Index 10 is the "s" of "bytes". The size stays 1440, so comparing sizes alone would take this
  // file for the delivered video and give up the source.
  sameSizeOtherContent[10] = 'X';
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QByteArray outVideo;     // expected afterwards
    QByteArray workVideo;    // expected afterwards
  };
  // In each case the video, entry 0, cannot be completed: its destination is taken by other
  // content, its source has 1444 bytes where the journal says 1440, or it exists nowhere. The
  // foreign file and the source must both come through unchanged.
  const Case cases[] = {
      {"another file of another size in the way", [&] { put(inOut(video), QByteArray("someone else's")); },
       QByteArray("someone else's"), kVideo},
      {"another file of the same size in the way", [&] { put(inOut(video), sameSizeOtherContent); },
       sameSizeOtherContent, kVideo},
      {"source of another size", [&] { put(inWork(video), kVideo + "more"); }, QByteArray("<absent>"),
       kVideo + "more"},
      {"source gone and nothing delivered", [&] { QFile::remove(inWork(video)); }, QByteArray("<absent>"),
       QByteArray("<absent>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startOver());
    ASSERT_TRUE(write(standardEntries()));
    c.arrange();

    EXPECT_EQ(reconcile(), std::nullopt);
    EXPECT_EQ(get(inOut(video)), c.outVideo);
    EXPECT_EQ(get(inWork(video)), c.workVideo);
    // The subtitle comes after the failing video in the journal and stays where it was.
    EXPECT_EQ(get(inWork(subtitle)), kSubtitle);
    // Entries are handled in journal order and the first failure ends the run, so nothing after it
    // is moved.
    EXPECT_FALSE(exists(inOut(subtitle)));
  }
}

// A run killed mid-copy leaves its copy under a staging name of the output folder, never a short
// file under the final name; the next start removes that leftover and completes the download.
TEST_F(YouTubePromotionReceiptReconcileTest, CopyLeftByAKilledRunIsRemovedAndThePromotionCompletes) {
  const QString video = QStringLiteral("Clip [abc].mp4");
  const QString subtitle = QStringLiteral("Clip [abc].en.vtt");
  // Names that look alike but belong to others: another download's copy, a transfer's staging
  // file, a partial of yt-dlp.
  const QStringList others = {QStringLiteral(".youtube-promotion-8-0.part"),
                              QStringLiteral(".pelmor-transfer-1-2-3.part"), QStringLiteral("Clip [abc].mp4.part")};
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // In these names the first number is the operation id and the second the position of the entry:
  // 7-0 is the video and 7-1 the subtitle. The look-alike with 8-0 differs only in the id, so
  // cleaning up must match the id and not just the prefix.
  const Case cases[] = {
      {"killed while copying the first file",
       [&] { put(inOut(QStringLiteral(".youtube-promotion-7-0.part")), kVideo.left(100)); }},
      {"killed after the first file, while copying the second",
       [&] {
         moveToOut(video);
         put(inOut(QStringLiteral(".youtube-promotion-7-1.part")), kSubtitle.left(5));
       }},
      {"killed after a full copy, before it was published",
       [&] { put(inOut(QStringLiteral(".youtube-promotion-7-0.part")), kVideo); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startOver());
    ASSERT_TRUE(write(standardEntries()));
    // The foreign files are created before reconcile() runs, so the check afterwards covers both
    // their names and their content.
    for (const QString& other : others) put(inOut(other), QByteArray("not ours"));
    c.arrange();

    const std::optional<YouTubePromotionResult> result = reconcile();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mainOutputPath, inOut(video));
    EXPECT_EQ(get(inOut(video)), kVideo);
    EXPECT_EQ(get(inOut(subtitle)), kSubtitle);
    QStringList expected = others;
    expected << video << subtitle;
    expected.sort();
    // The staging names begin with a dot and would be left out without the Hidden filter, so a
    // leftover would go unnoticed. Both lists are sorted again in the same way, because the order
    // of entryList may differ from that of a plain sort.
    QStringList left = QDir(out()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
    left.sort();
    EXPECT_EQ(left, expected);
    for (const QString& other : others) EXPECT_EQ(get(inOut(other)), QByteArray("not ours"));
  }
}

// The final name appears only complete: the copy is written elsewhere and put in place whole, so
// a crash at any point cannot leave a short file under the name the download completes with.
TEST_F(YouTubePromotionReceiptReconcileTest, FinalNameIsNeverWrittenInPlace) {
  putSources();
  ASSERT_TRUE(write(standardEntries()));
  // The descriptor does not block, so the read loop below ends once the queue is empty instead of
  // waiting for further events.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch has to be in place before reconcile(), since inotify reports only what happens after
  // it was added. Watching the folder and not a file also covers names that do not exist yet.
  ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(out()).constData(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
            0);

  ASSERT_TRUE(reconcile());

  QStringList writtenInPlace;
  QStringList movedIn;
  // The buffer is read as inotify_event records, so it needs their alignment.
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(watch, buffer, sizeof buffer);
    if (count <= 0) break;
    // One read can return several records of different length. Each is a fixed header followed by
    // len bytes of name, so the next one starts at the size of the header plus len.
    for (ssize_t offset = 0; offset < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      // The name is padded with zero bytes and the conversion stops at the first of them. A len of
      // 0 means that the event carries no name.
      const QString name = event->len > 0 ? QString::fromUtf8(event->name) : QString();
      if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) writtenInPlace << name;
      if (event->mask & IN_MOVED_TO) movedIn << name;
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_FALSE(writtenInPlace.contains(QStringLiteral("Clip [abc].mp4"))) << writtenInPlace.join(u',').toStdString();
  EXPECT_FALSE(writtenInPlace.contains(QStringLiteral("Clip [abc].en.vtt")));
  // Shows that the watch did record the delivery. Without it, the two checks above would also pass
  // if no events had arrived at all.
  EXPECT_TRUE(movedIn.contains(QStringLiteral("Clip [abc].mp4"))) << movedIn.join(u',').toStdString();
}

TEST_F(YouTubePromotionReceiptReconcileTest, DestinationLinkIsInTheWay) {
  const QString video = QStringLiteral("Clip [abc].mp4");
  putSources();
  ASSERT_TRUE(write(standardEntries()));
  const QString target = tempDir().writeFile(QStringLiteral("target.mp4"), QByteArray("x"));
  // The destination name is a link to a file elsewhere. Writing through it would change that file,
  // so the link counts as an obstacle: the target keeps its single byte and the video stays in the
  // work folder.
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(inOut(video)).constData()), 0);
  EXPECT_EQ(reconcile(), std::nullopt);
  EXPECT_EQ(get(target), QByteArray("x"));
  EXPECT_EQ(get(inWork(video)), kVideo);
}

TEST_F(YouTubePromotionReceiptReconcileTest, ReceiptOfAnotherDownloadIsIgnored) {
  putSources();
  ASSERT_TRUE(write(standardEntries()));
  // A journal is used only if both the operation id and the output folder match the request. Here
  // the id differs, then the folder, and in the third call the work folder does not exist.
  EXPECT_EQ(reconcile(8), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(YouTubePromotionReceipt::reconcile(work(), 7, tempDir().filePath(QStringLiteral("Other")))),
            std::nullopt);
  EXPECT_EQ(QCoro::waitFor(YouTubePromotionReceipt::reconcile(tempDir().filePath(QStringLiteral("none")), 7, out())),
            std::nullopt);
  // Hidden entries are listed too, so a staging file left by one of the three refused calls would
  // show up here.
  EXPECT_EQ(QDir(out()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
  EXPECT_EQ(get(inWork(QStringLiteral("Clip [abc].mp4"))), kVideo);
  // The same download through a differently spelled output folder is still reconciled.
  EXPECT_TRUE(QCoro::waitFor(YouTubePromotionReceipt::reconcile(work(), 7, out() + QStringLiteral("/"))));
}

}  // namespace
}  // namespace app::engines
