// The download inbox's files on a real folder: ids, claims, strict reads, acknowledgements and the
// start-up sweep, with links, FIFOs and folders where files are expected.

#include "features/browser/inbox/download_inbox_claim_store.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::browser {
namespace {

using app::testing::TempDirTest;

// A valid id of twelve characters; the shortest allowed has eight. Tests append .json, .claimed or
// .ack.json to it to get the names the store works with.
constexpr char kId[] = "Handoff_0001";

// Turns a Qt path into the bytes the file system uses, for the POSIX calls below. The returned
// string lives until the end of the full expression, so calling c_str() on it inside a call's
// arguments is fine.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Uses lstat so that a link counts as present even when its target is gone. A check that followed
// links would report a dangling one as absent and hide a leftover.
bool present(const QString& path) {
  struct stat info {};
  return ::lstat(local(path).c_str(), &info) == 0;
}

// A file that is missing or cannot be opened gives the same empty result as an empty file, so
// tests compare with non-empty text or check presence separately.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the access and modification times back by the given number of seconds. AT_SYMLINK_NOFOLLOW
// ages a link itself; without it the time of the file it points to would change and the sweep
// test's link would stay fresh. A failed assertion here leaves only this helper, not the calling
// test.
void makeOld(const QString& path, std::time_t secondsAgo) {
  const std::time_t when = std::time(nullptr) - secondsAgo;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, local(path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// Each call of store() builds a new object on the same folder. Whatever one step leaves for the
// next is therefore carried by the files alone, which is how a later run of the app would find it.
class DownloadInboxTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    inbox = tempDir().filePath(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
  }
  QString at(const QString& name) const { return inbox + QLatin1Char('/') + name; }
  QString write(const QString& name, const QByteArray& bytes) const {
    return tempDir().writeFile(QStringLiteral("inbox/") + name, bytes);
  }
  DownloadInboxClaimStore store() const { return DownloadInboxClaimStore(inbox); }
  // The code of the read's failure, or "" when it read.
  std::string readFailure(const QString& claimFile) const {
    // The claim is built straight from a path, so reading is tested without claiming first. Only
    // the format error is turned into its code; any other exception escapes and fails the test.
    try {
      static_cast<void>(store().readNow(DownloadInboxClaim{claimFile}));
      return {};
    } catch (const database::FormatException& error) {
      return error.message().toStdString();
    }
  }

  QString inbox;
};

TEST(DownloadInboxIds, HandOffIdsAcknowledgementStatusesAndCodes) {
  struct Case {
    const char* text;
    bool valid;
  };
  // One letter plus 127 makes 128 characters, the longest id accepted; one more is refused.
  const QString longest = QStringLiteral("a") + QString(127, u'b');
  EXPECT_TRUE(DownloadInboxClaimStore::isValidHandoffId(longest));
  EXPECT_FALSE(DownloadInboxClaimStore::isValidHandoffId(longest + u'c'));
  // Seven characters are too few and eight are enough. The first must be a letter or digit, while
  // a hyphen or underscore may follow later. The row with \xc3\xa9 decodes to eight characters, so
  // it is refused for the accented letter and not for its length.
  for (const Case& c : {Case{"abcdefgh", true}, Case{"abcdefg", false}, Case{"0bc-ef_h", true}, Case{"_bcdefgh", false},
                        Case{"-bcdefgh", false}, Case{"abc.defgh", false}, Case{"abc/defgh", false},
                        Case{"abcdefg\xc3\xa9", false}, Case{"abcd efgh", false}, Case{"", false}}) {
    EXPECT_EQ(DownloadInboxClaimStore::isValidHandoffId(QString::fromUtf8(c.text)), c.valid) << c.text;
  }
  // Statuses are compared with their case, so "Accepted" is refused although "accepted" is valid.
  for (const Case& c : {Case{"accepted", true}, Case{"processing", true}, Case{"rejected", true}, Case{"Accepted", false},
                        Case{"done", false}, Case{"", false}}) {
    EXPECT_EQ(DownloadInboxClaimStore::isValidAcknowledgementStatus(QString::fromUtf8(c.text)), c.valid) << c.text;
  }
  for (const Case& c : {Case{"queue_created", true}, Case{"a1_", true}, Case{"Queue_created", false},
                        Case{"queue-created", false}, Case{"", false}}) {
    EXPECT_EQ(DownloadInboxClaimStore::isValidAcknowledgementCode(QString::fromUtf8(c.text)), c.valid) << c.text;
  }
  // Codes may be up to 80 characters long, shorter than the limit for ids.
  EXPECT_TRUE(DownloadInboxClaimStore::isValidAcknowledgementCode(QString(80, u'a')));
  EXPECT_FALSE(DownloadInboxClaimStore::isValidAcknowledgementCode(QString(81, u'a')));
  EXPECT_EQ(DownloadInboxClaimStore::candidateDirectories(QStringLiteral("/data/app")),
            QStringList{QStringLiteral("/data/app/inbox")});
}

TEST_F(DownloadInboxTest, AClaimTakesTheRequestOnceAndResumesOneAnEarlierRunLeft) {
  const QString id = QString::fromLatin1(kId);
  write(id + QStringLiteral(".json"), R"({"v":2})");
  const std::optional<DownloadInboxClaim> first = store().claimNow(id);
  ASSERT_TRUE(first);
  // Claiming moves the request from its .json name to .claimed, so a second claimer no longer
  // finds the request.
  EXPECT_EQ(first->file, at(id + QStringLiteral(".claimed")));
  EXPECT_FALSE(present(at(id + QStringLiteral(".json"))));
  // The claim stays until it is completed: a later run takes it up again.
  const std::optional<DownloadInboxClaim> resumed = store().claimNow(id);
  // There is no .json file any more, yet the claim succeeds, because a .claimed file alone counts
  // as work left unfinished. Its bytes are still those of the original request.
  ASSERT_TRUE(resumed);
  EXPECT_EQ(contents(resumed->file), QByteArray(R"({"v":2})"));
  store().completeNow(*resumed);
  EXPECT_FALSE(present(resumed->file));
  // With both names gone there is nothing to take up, so a completed request cannot be handled a
  // second time.
  EXPECT_FALSE(store().claimNow(id));
  store().completeNow(*resumed);  // completing twice is harmless

  // A request whose claim exists as well is busy: both stay.
  write(id + QStringLiteral(".json"), "{}");
  write(id + QStringLiteral(".claimed"), R"({"older":true})");
  // Taking the new request would overwrite the older claim and lose it. The store gives nothing
  // instead and leaves both files as they were.
  EXPECT_FALSE(store().claimNow(id));
  EXPECT_TRUE(present(at(id + QStringLiteral(".json"))));
  EXPECT_EQ(contents(at(id + QStringLiteral(".claimed"))), QByteArray(R"({"older":true})"));
}

TEST_F(DownloadInboxTest, ClaimsNeverFollowLinksNorTakeFoldersFifosOrBadIds) {
  const QString target = tempDir().writeFile(QStringLiteral("outside.json"), R"({"secret":1})");
  struct Case {
    const char* what;
    const char* id;
    std::function<void(const QString& requestPath)> make;
  };
  // Each row puts something other than a regular file where the request should be. The FIFO
  // matters for timing as well: opening one for reading normally blocks until a writer comes, so
  // code that simply opened it would hang the test.
  const std::vector<Case> cases = {
      {"link to a file", "LinkedRequest1", [&](const QString& p) { ASSERT_EQ(::symlink(local(target).c_str(), local(p).c_str()), 0); }},
      {"dangling link", "LinkedRequest2", [](const QString& p) { ASSERT_EQ(::symlink("/nowhere", local(p).c_str()), 0); }},
      {"folder", "FolderRequest1", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
      {"fifo", "FifoRequest0001", [](const QString& p) { ASSERT_EQ(::mkfifo(local(p).c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString id = QString::fromLatin1(c.id);
    c.make(at(id + QStringLiteral(".json")));
    // The refusal also clears the name: neither the .json entry nor a .claimed one is left, even
    // for the folder. Otherwise the same bad entry would be met again on the next attempt.
    EXPECT_FALSE(store().claimNow(id));
    EXPECT_FALSE(present(at(id + QStringLiteral(".json"))));
    EXPECT_FALSE(present(at(id + QStringLiteral(".claimed"))));
  }
  // Only the link was removed. The file it pointed to, outside the inbox, keeps its content.
  EXPECT_EQ(contents(target), QByteArray(R"({"secret":1})"));

  // A claim left behind that is a link is not taken up either.
  ASSERT_EQ(::symlink(local(target).c_str(), local(at(QStringLiteral("LinkedClaim01.claimed"))).c_str()), 0);
  // Resuming has to check the file type again, because this path finds a .claimed entry directly
  // and never went through the check made on a .json request.
  EXPECT_FALSE(store().claimNow(QStringLiteral("LinkedClaim01")));

  // An id that fails the pattern builds no path.
  write(QStringLiteral("short.json"), "{}");
  // The id has five characters and is refused before the folder is touched. That is why its file
  // stays, unlike the links and FIFOs above, which were removed.
  EXPECT_FALSE(store().claimNow(QStringLiteral("short")));
  EXPECT_TRUE(present(at(QStringLiteral("short.json"))));
  EXPECT_FALSE(store().claimNow(QStringLiteral("../inbox/") + QString::fromLatin1(kId)));

  // An inbox folder that is a link is refused as a whole.
  const QString linked = tempDir().filePath(QStringLiteral("linked-inbox"));
  // The request can be reached through this link, and its id and file are both valid. The claim
  // fails solely because the folder itself is a link, and the request is left in place.
  ASSERT_EQ(::symlink(local(inbox).c_str(), local(linked).c_str()), 0);
  write(QString::fromLatin1(kId) + QStringLiteral(".json"), "{}");
  EXPECT_FALSE(DownloadInboxClaimStore(linked).claimNow(QString::fromLatin1(kId)));
  EXPECT_TRUE(present(at(QString::fromLatin1(kId) + QStringLiteral(".json"))));
}

TEST_F(DownloadInboxTest, ReadsAcceptOnlyOneObjectOfStrictUtf8WithinTheSizeLimit) {
  // The opening is 8 bytes and the closing 2, so the padding is the limit minus 10 and the total
  // is exactly the limit. Inserting one x at index 8 lands inside the string value, so the larger
  // text is still valid JSON and can fail only on its size.
  QByteArray largest = R"({"pad":")";
  largest.append(QByteArray(kMaxInboxRequestBytes - largest.size() - 2, 'x'));
  largest.append("\"}");
  ASSERT_EQ(largest.size(), kMaxInboxRequestBytes);
  QByteArray tooLarge = largest;
  tooLarge.insert(8, 'x');
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* code;  // "" when it reads
  };
  // The codes show which check refused the bytes. The overlong row spells "/" in two bytes, which
  // a lenient decoder might accept. The 200000 nested brackets are well-formed and would count as
  // a list, but they report "not JSON" because the reader stops at a depth bound before it could
  // exhaust the stack.
  const std::vector<Case> cases = {
      {"object", R"({"url":"https://example.com/a","n":1,"z":null})", ""},
      {"4 MiB exactly", largest, ""},
      {"empty", "", inbox_codes::kPayloadSizeInvalid},
      {"4 MiB + 1", tooLarge, inbox_codes::kPayloadSizeInvalid},
      {"list", R"([{"url":"x"}])", inbox_codes::kPayloadShapeInvalid},
      {"text", R"("just text")", inbox_codes::kPayloadShapeInvalid},
      {"invalid UTF-8", "{\"a\":\"\xff\xfe\"}", inbox_codes::kPayloadNotUtf8},
      {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", inbox_codes::kPayloadNotUtf8},
      {"not JSON", "{url:1}", inbox_codes::kPayloadNotJson},
      {"two values", "{} {}", inbox_codes::kPayloadNotJson},
      {"nesting past the reader's bound", QByteArray(200000, '[') + QByteArray(200000, ']'), inbox_codes::kPayloadNotJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = write(QStringLiteral("Reading000001.claimed"), c.bytes);
    EXPECT_EQ(readFailure(file), c.code);
  }
  const DownloadInboxPayload payload =
      store().readNow(DownloadInboxClaim{write(QStringLiteral("Reading000002.claimed"), R"({"b":1,"a":1.0})")});
  ASSERT_TRUE(payload.json);
  // The keys were written as b, then a. A sorted map would put a first, so this shows that the
  // payload keeps the order of the file. The next two lines show that 1 stays an integer and 1.0
  // stays a float.
  EXPECT_EQ(payload.json->begin().key(), "b");  // the file's order
  EXPECT_TRUE((*payload.json)["b"].is_number_integer());
  EXPECT_TRUE((*payload.json)["a"].is_number_float());

  const QString outside = tempDir().writeFile(QStringLiteral("outside.json"), "{}");
  ASSERT_EQ(::symlink(local(outside).c_str(), local(at(QStringLiteral("Linked0000001.claimed"))).c_str()), 0);
  // A link, a FIFO and a missing file all give the same code, so a caller cannot tell them apart
  // by it. The FIFO must be refused without waiting for a writer.
  EXPECT_EQ(readFailure(at(QStringLiteral("Linked0000001.claimed"))), inbox_codes::kPayloadTypeInvalid);
  ASSERT_EQ(::mkfifo(local(at(QStringLiteral("Fifo000000001.claimed"))).c_str(), 0600), 0);
  EXPECT_EQ(readFailure(at(QStringLiteral("Fifo000000001.claimed"))), inbox_codes::kPayloadTypeInvalid);
  EXPECT_EQ(readFailure(at(QStringLiteral("Missing000001.claimed"))), inbox_codes::kPayloadTypeInvalid);
}

TEST_F(DownloadInboxTest, AcknowledgementsReplaceEachOtherAndLeaveNoTemporaryFile) {
  const QString id = QString::fromLatin1(kId);
  const QString target = at(id + QStringLiteral(".ack.json"));
  // The folder is made when it is missing, private.
  ASSERT_TRUE(QDir(inbox).removeRecursively());
  // The folder was just deleted, so this call has to create it, and without read access for
  // others.
  store().acknowledgeNow(id, QStringLiteral("processing"), QStringLiteral("extraction_started"));
  EXPECT_EQ(QFileInfo(inbox).permissions() & QFileDevice::ReadOther, 0);
  EXPECT_EQ(contents(target), QByteArray(R"({"v":1,"id":"Handoff_0001","status":"processing","code":"extraction_started"})"));
  // The second status replaces the whole file. A reader finds "accepted" and no trace of
  // "processing", because the content is not appended.
  store().acknowledgeNow(id, QStringLiteral("accepted"), QStringLiteral("queue_created"));
  EXPECT_EQ(contents(target), QByteArray(R"({"v":1,"id":"Handoff_0001","status":"accepted","code":"queue_created"})"));
  struct stat info {};
  ASSERT_EQ(::stat(local(target).c_str(), &info), 0);
  // Only the owner may read or write the acknowledgement. The listing after it includes hidden
  // files, so a temporary file left by either write would show up.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{id + QStringLiteral(".ack.json")});

  // Invalid parts write nothing.
  struct Case {
    QString id, status, code;
  };
  // Each row has one bad part beside valid ones: the status, the code twice, then the id. All give
  // the same error code, and the file written before must remain unchanged.
  for (const Case& c : {Case{id, QStringLiteral("done"), QStringLiteral("queue_created")},
                        Case{id, QStringLiteral("accepted"), QStringLiteral("Queue_created")},
                        Case{id, QStringLiteral("accepted"), QStringLiteral("queue-created")},
                        Case{QStringLiteral("bad/id00"), QStringLiteral("accepted"), QStringLiteral("queue_created")}}) {
    try {
      store().acknowledgeNow(c.id, c.status, c.code);
      ADD_FAILURE() << "accepted " << c.status.toStdString() << " " << c.code.toStdString();
    } catch (const database::FormatException& error) {
      EXPECT_EQ(error.message(), QString::fromLatin1(inbox_codes::kAcknowledgementInvalid));
    }
  }
  EXPECT_EQ(contents(target), QByteArray(R"({"v":1,"id":"Handoff_0001","status":"accepted","code":"queue_created"})"));

  // A target the rename cannot replace: the error reaches the caller and the temporary file goes.
  const QString other = QStringLiteral("Blocked000001");
  // A folder with something in it cannot be replaced by renaming a file over it, so the write
  // fails at its last step, when the temporary file already exists.
  ASSERT_TRUE(QDir().mkpath(at(other + QStringLiteral(".ack.json/inside"))));
  EXPECT_THROW(store().acknowledgeNow(other, QStringLiteral("rejected"), QStringLiteral("payload_read_failed")),
               core::StorageException);
  // Temporary files start with a dot and end in .tmp, so the filter needs QDir::Hidden to see them
  // at all.
  const QStringList left = QDir(inbox).entryList(QStringList{QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();

  // An inbox that is a link gets no acknowledgement.
  const QString linked = tempDir().filePath(QStringLiteral("linked-inbox"));
  ASSERT_EQ(::symlink(local(inbox).c_str(), local(linked).c_str()), 0);
  // The same refusal as for claims, but here it is an exception: the caller must learn that its
  // acknowledgement was not written.
  EXPECT_THROW(DownloadInboxClaimStore(linked).acknowledgeNow(QStringLiteral("ViaLink00001"), QStringLiteral("accepted"),
                                                              QStringLiteral("queue_created")),
               core::StorageException);
  EXPECT_FALSE(present(at(QStringLiteral("ViaLink00001.ack.json"))));
}

// Takes one request through claim, read, acknowledge and complete in that order. The claim is
// completed last, so a run that stops earlier leaves it to be resumed. At the end only the
// acknowledgement remains.
TEST_F(DownloadInboxTest, TheAsyncStepsRunTheSameProtocol) {
  const QString id = QString::fromLatin1(kId);
  write(id + QStringLiteral(".json"), R"({"url":"https://example.com/v"})");
  DownloadInboxClaimStore inboxStore = store();
  const std::optional<DownloadInboxClaim> claim = app::testing::awaitTask(inboxStore.claim(id));
  ASSERT_TRUE(claim);
  const DownloadInboxPayload payload = app::testing::awaitTask(inboxStore.read(*claim));
  EXPECT_EQ((*payload.json)["url"], "https://example.com/v");
  app::testing::awaitTask(inboxStore.acknowledge(id, QStringLiteral("accepted"), QStringLiteral("queue_created")));
  app::testing::awaitTask(inboxStore.complete(*claim));
  EXPECT_EQ(QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{id + QStringLiteral(".ack.json")});
}

TEST_F(DownloadInboxTest, TheSweepRemovesOnlyOldInboxFiles) {
  // One name for each pattern the sweep knows. All are aged alike, so every one of them has to go.
  const QStringList swept = {QStringLiteral("Old000000001.json"), QStringLiteral("Old000000002.claimed"),
                             QStringLiteral("Old000000003.ack.json"), QStringLiteral("ck_Old000000004.txt"),
                             QStringLiteral("Old000000005.json.tmp")};
  // The first two have names that match but are too young. The other three are old, but their
  // names do not match, among them the hidden temporary name and a .json.bak.
  const QStringList kept = {QStringLiteral("Fresh0000001.json"), QStringLiteral("Fresh0000002.ack.json"),
                            QStringLiteral(".Old000000006.ack.123.tmp"), QStringLiteral("notes.txt"),
                            QStringLiteral("Old000000007.json.bak")};
  for (const QString& name : swept + kept) write(name, "{}");
  // 901 seconds is old enough and the 899 set further down is not, so the limit lies at about
  // fifteen minutes.
  for (const QString& name : swept) makeOld(at(name), 901);
  // Skips the two fresh files at the front of the list. The rest are made very old, so only their
  // names can be what saves them.
  for (const QString& name : kept.mid(2)) makeOld(at(name), 5000);
  makeOld(at(QStringLiteral("Fresh0000001.json")), 899);
  // Old links and folders with swept names stay.
  const QString outside = tempDir().writeFile(QStringLiteral("outside.json"), "{}");
  ASSERT_EQ(::symlink(local(outside).c_str(), local(at(QStringLiteral("Link00000001.json"))).c_str()), 0);
  makeOld(at(QStringLiteral("Link00000001.json")), 5000);
  ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Folder000001.json"))));
  makeOld(at(QStringLiteral("Folder000001.json")), 5000);
  // Enough entries that the sweep runs in several batches.
  for (int i = 0; i < 100; ++i) {
    // The number is padded to seven digits, from Batch0000000.json to Batch0000099.json, which
    // keeps each name as long as a real id.
    const QString name = QStringLiteral("Batch%1.json").arg(i, 7, 10, QLatin1Char('0'));
    write(name, "{}");
    makeOld(at(name), 1000);
  }

  // The sweep returns how many files it removed: 5 named ones and 100 from the batches, 105 in
  // all. Files it skipped are not counted.
  EXPECT_EQ(app::testing::awaitTask(cleanupStaleInbox(inbox)), swept.size() + 100);
  QStringList left = QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  left.sort();
  // Seven entries must survive: the five kept files, the link and the folder. Both lists are
  // sorted because only the set of names matters, not the order in which the folder is listed.
  QStringList expected = kept + QStringList{QStringLiteral("Link00000001.json"), QStringLiteral("Folder000001.json")};
  expected.sort();
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(present(outside));

  // A missing inbox is nothing to sweep.
  EXPECT_EQ(app::testing::awaitTask(cleanupStaleInbox(tempDir().filePath(QStringLiteral("none")))), 0);
}

}  // namespace
}  // namespace app::browser
