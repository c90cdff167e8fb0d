/*
 * Checks how a chain of download attempts is kept in one JSON file per folder, and how interrupted
 * writes to that file are recovered. The free helpers build valid attempts and receipts, run the
 * asynchronous read and append to completion, and inspect the folder from outside. The fixture
 * tests either append through the real path or plant a main file and staging files by hand, then
 * look at the answer, the bytes on disk and the list of entries. A staging file is named by a
 * prefix plus the index of its last attempt, and both read and append settle such files before
 * they answer. The remaining tests work in memory on the JSON rules of attempts and checkpoint
 * entries and on the counters derived from a chain.
 */
#include "features/engines/public/youtube/youtube_recovery_receipt.h"

#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

// Also serves as the valid starting point for the chain id rules: the same text with a space
// inside or in front is refused when read from a file.
const QString kChain = QStringLiteral("chain-0001");
const QString kAnonymous = QStringLiteral("anonymous");
const QString kAuthenticated = QStringLiteral("authenticated");

// The result of create is dereferenced unchecked, so the values here must stay acceptable to it;
// otherwise the tests would fail in this helper rather than at the rule they check.
YouTubeDownloadIdentity identity(const QString& videoId = QStringLiteral("vid123")) {
  YouTubeSelectedFormatIdentity video;
  video.formatId = QStringLiteral("137");
  video.protocolFamily = QStringLiteral("direct_http");
  video.extension = QStringLiteral("mp4");
  video.videoCodec = QStringLiteral("avc1");
  video.audioCodec = QStringLiteral("none");
  video.height = 1080;
  video.exactBytes = 1000;
  return *YouTubeDownloadIdentity::create(videoId, {video});
}

// Two calls with the same arguments give equal attempts, which the retry tests depend on. Leaving
// out eligible is not the same as passing false: the JSON then has no locatorRefreshEligible key
// at all, and the comparison treats the two as different.
YouTubeRecoveryAttemptReceipt attempt(qint64 index, const QString& authMode = kAnonymous,
                                      const QString& transport = QStringLiteral("direct"),
                                      std::optional<bool> eligible = std::nullopt,
                                      const QString& executionKey = QStringLiteral("key")) {
  // One entry is enough for most tests. Its checkpoint path must be the working path plus the
  // checkpoint suffix, or the attempt would be refused as invalid.
  QList<YouTubeRecoveryCheckpointEntry> checkpoints{
      YouTubeRecoveryCheckpointEntry(QStringLiteral("a.mp4.part"), QStringLiteral("a.mp4.part.tarnu-checkpoint"), 10)};
  return YouTubeRecoveryAttemptReceipt(index, authMode, 3, executionKey, QStringLiteral("engine-1"), 10, identity(),
                                       checkpoints, eligible, transport);
}

// waitFor runs an event loop until the task ends, so the tests can be written as plain sequential
// code.
std::optional<YouTubeRecoveryReceipt> readReceipt(const QString& directory) {
  return QCoro::waitFor(YouTubeRecoveryReceipt::read(directory));
}

// The default operation id and chain id make successive calls extend the same chain. A test passes
// others only to act as a different owner.
std::optional<YouTubeRecoveryReceipt> append(const QString& directory, const YouTubeRecoveryAttemptReceipt& a,
                                             qint64 operationId = 7, const QString& chain = kChain) {
  return QCoro::waitFor(YouTubeRecoveryReceipt::appendAttemptAtomic(directory, operationId, chain, a));
}

// Without an indent argument dump writes no extra whitespace, which is the form the receipt file
// uses, so results can be compared byte for byte with the file.
QByteArray compact(const Json& value) { return QByteArray::fromStdString(value.dump()); }

// Produces file content without going through append, so tests can plant states that a normal
// append would not leave behind. The directory is written into the tempDirectory field and may
// differ on purpose from the folder the file is put in.
QByteArray receiptText(const QString& directory, const QList<YouTubeRecoveryAttemptReceipt>& attempts,
                       qint64 operationId = 7, const QString& chain = kChain) {
  return compact(YouTubeRecoveryReceipt(operationId, chain, directory, attempts).toJson());
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// alike here. Tests that plant empty content also check the entry list to tell the two apart, or
// read a file they have just written.
QByteArray receiptFileContent(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Hidden and system entries are included so that a leftover staging file or a dangling link cannot
// go unnoticed. Sorting by name makes the result comparable with a fixed list.
QStringList entryNames(const QString& directory) {
  return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
}

// A write that renames a new file over the receipt changes the inode even when the bytes are the
// same, so equal inodes show that no replacement took place. lstat looks at a link itself, not its
// target. On failure the result is 0, so the file must exist when the first value is taken.
ino_t inodeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_ino;
}

// The tests count on the folder being empty at the start, since many compare its complete entry
// list with what they expect to be left.
class YouTubeRecoveryReceiptTest : public testing::TempDirTest {
 protected:
  QString dir() const { return tempDir().path(); }
  QString mainFile() const { return tempDir().filePath(YouTubeRecoveryReceipt::fileName()); }
  // Takes the suffix as text rather than a number, so that names with a malformed suffix can be
  // formed too.
  QString staging(const QString& suffix) const {
    return tempDir().filePath(YouTubeRecoveryReceipt::stagingFilePrefix() + suffix);
  }
};

TEST_F(YouTubeRecoveryReceiptTest, FirstAppendWritesCompactReceiptInKeyOrderAndLeavesNoStaging) {
  // The flag is set so that the optional last key appears in the output as well.
  const auto receipt = append(dir(), attempt(0, kAnonymous, QStringLiteral("direct"), true));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});

  // Spelled out as text to pin the key order and the absence of whitespace, which comparing parsed
  // JSON would not notice. The folder path is inserted without JSON escaping, so it must hold no
  // quotes, backslashes or control characters. The identity part comes from its own toJson, so its
  // inner layout is not pinned here.
  const QByteArray expected =
      "{\"schemaVersion\":1,\"operationId\":7,\"recoveryChainId\":\"chain-0001\",\"tempDirectory\":\"" +
      QFile::encodeName(dir()) +
      "\",\"attempts\":[{\"processAttemptIndex\":0,\"authMode\":\"anonymous\",\"policyRevision\":3,"
      "\"executionKey\":\"key\",\"engineRevision\":\"engine-1\",\"partialBytes\":10,\"identity\":" +
      compact(identity().toJson()) +
      ",\"transport\":\"direct\",\"checkpoints\":[{\"workingRelativePath\":\"a.mp4.part\","
      "\"checkpointRelativePath\":\"a.mp4.part.tarnu-checkpoint\",\"checkpointBytes\":10}],"
      "\"locatorRefreshEligible\":true}]}";
  EXPECT_EQ(receiptFileContent(mainFile()), expected);
  EXPECT_EQ(readReceipt(dir()), receipt);
}

// The flushed write runs on a worker: the caller gets the task back before the receipt is written
// and the event loop keeps turning; the answer comes once the receipt is on disk.
TEST_F(YouTubeRecoveryReceiptTest, AppendWritesOffTheCallingThread) {
  QCoro::Task<std::optional<YouTubeRecoveryReceipt>> appending =
      YouTubeRecoveryReceipt::appendAttemptAtomic(dir(), 7, kChain, attempt(0));
  EXPECT_FALSE(appending.isReady());
  const std::optional<YouTubeRecoveryReceipt> receipt = QCoro::waitFor(std::move(appending));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(readReceipt(dir()), receipt);
  // Appends awaited one after the other keep their order.
  ASSERT_TRUE(append(dir(), attempt(1)));
  ASSERT_TRUE(append(dir(), attempt(2)));
  EXPECT_EQ(readReceipt(dir())->attempts().size(), 3);
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
}

TEST_F(YouTubeRecoveryReceiptTest, AppendsGrowTheChainAndRefuseEverythingOutOfOrder) {
  ASSERT_TRUE(append(dir(), attempt(0)).has_value());
  // Indexes may skip values; each new one only has to be greater than the last. The chain now
  // holds 0 and 2.
  ASSERT_TRUE(append(dir(), attempt(2)).has_value());

  // The same attempt again is accepted without a write; a different one with that index is not.
  const ino_t before = inodeOf(mainFile());
  const auto again = append(dir(), attempt(2));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->attempts().size(), 2);
  EXPECT_EQ(inodeOf(mainFile()), before);
  EXPECT_FALSE(append(dir(), attempt(2, kAuthenticated)).has_value());

  // Index 1 was never recorded, yet it is refused because the chain already ends at 2. Attempts
  // can be added at the end only, not filled in later.
  EXPECT_FALSE(append(dir(), attempt(1)).has_value()) << "index below the last one";
  // Index 3 would be acceptable by its order, so in this call and the next the refusal comes from
  // the owner alone: first the operation id, then the chain id.
  EXPECT_FALSE(append(dir(), attempt(3), 8).has_value()) << "another download";
  EXPECT_FALSE(append(dir(), attempt(3), 7, QStringLiteral("other-chain")).has_value());
  EXPECT_EQ(inodeOf(mainFile()), before);

  // The chain holds two attempts, and indexes 3 to 8 add six more, which makes exactly eight.
  // Attempt 9 below is then in order but over the limit.
  for (qint64 index = 3; index <= 8; ++index) ASSERT_TRUE(append(dir(), attempt(index)).has_value()) << index;
  const auto full = readReceipt(dir());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->attempts().size(), YouTubeRecoveryReceipt::kMaxAttempts);
  EXPECT_FALSE(append(dir(), attempt(9)).has_value()) << "a ninth attempt";
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
}

// Each call breaks one rule: a negative operation id, a five-character chain id, an unknown auth
// mode, a transport in capitals and a folder that does not exist. The final check on the parent
// folder also shows that the missing folder was not created.
TEST_F(YouTubeRecoveryReceiptTest, RefusesBadArgumentsWithoutWriting) {
  EXPECT_FALSE(append(dir(), attempt(0), -1).has_value());
  EXPECT_FALSE(append(dir(), attempt(0), 7, QStringLiteral("short")).has_value());
  EXPECT_FALSE(append(dir(), attempt(0, QStringLiteral("guest"))).has_value());
  EXPECT_FALSE(append(dir(), attempt(0, kAnonymous, QStringLiteral("HLS"))).has_value());
  EXPECT_FALSE(append(tempDir().filePath(QStringLiteral("missing")), attempt(0)).has_value());
  EXPECT_TRUE(entryNames(dir()).isEmpty());
}

TEST_F(YouTubeRecoveryReceiptTest, RefusesAReceiptOverTheSizeLimitAndWritesNothing) {
  // Entry paths have no length limit of their own; 64 long ones overflow the file limit.
  QList<YouTubeRecoveryCheckpointEntry> checkpoints;
  // The padding alone comes to 64 × 2 × 4200 = 537,600 characters, as each entry stores the
  // working path and again its checkpoint form. The number i keeps the paths distinct, because a
  // repeated working path would make the attempt invalid for another reason. 64 is also the
  // highest entry count that is accepted.
  for (int i = 0; i < 64; ++i) {
    const QString working = QString(4200, QLatin1Char('w')) + QString::number(i) + QStringLiteral(".part");
    checkpoints.append(YouTubeRecoveryCheckpointEntry(working, working + QStringLiteral(".tarnu-checkpoint"), 5));
  }
  const YouTubeRecoveryAttemptReceipt big(0, kAnonymous, 1, QStringLiteral("key"), QStringLiteral("engine"), 5,
                                          identity(), checkpoints, std::nullopt);
  // Shows that the attempt is valid taken alone, so the refusal that follows can only come from
  // the size of the whole receipt.
  ASSERT_TRUE(YouTubeRecoveryAttemptReceipt::tryFromJson(big.toJson()).has_value());
  EXPECT_FALSE(append(dir(), big).has_value());
  EXPECT_TRUE(entryNames(dir()).isEmpty());
}

TEST_F(YouTubeRecoveryReceiptTest, DamagedMainFileIsNeverOverwritten) {
  ASSERT_TRUE(append(dir(), attempt(0)).has_value());
  const QByteArray whole = receiptFileContent(mainFile());
  // Covers JSON cut in half, an empty file, valid JSON of the wrong type and an object that lacks
  // its required fields.
  const QList<QByteArray> damaged{whole.left(whole.size() / 2), QByteArray(), QByteArray("[]"),
                                  QByteArray("{\"schemaVersion\":1}")};
  for (const QByteArray& content : damaged) {
    tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), content);
    EXPECT_FALSE(readReceipt(dir()).has_value()) << content.toStdString();
    // Attempt 1 would fit after attempt 0 if the file were readable. Append has to refuse instead
    // of treating the damaged file as absent and starting a new chain, which would destroy the
    // recorded history.
    EXPECT_FALSE(append(dir(), attempt(1)).has_value()) << content.toStdString();
    EXPECT_EQ(receiptFileContent(mainFile()), content);
    EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
  }
}

TEST_F(YouTubeRecoveryReceiptTest, ReceiptFileRulesRejectForeignOrMalformedContent) {
  // Two attempts are needed so that the cases can swap them or repeat an index.
  const QByteArray good = receiptText(dir(), {attempt(0), attempt(1)});
  const Json parsed = Json::parse(good.toStdString());
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool valid;
  };
  const QString other = tempDir().filePath(QStringLiteral("elsewhere"));
  // The folder is compared after normalising: the added \"/./sub/..//\" leads back to the same
  // place, although no folder named sub exists. Whole numbers must be JSON integers, so 1.0 and
  // 7.0 fail even though their values equal the accepted 1 and 7. The chain id is not trimmed
  // before it is checked.
  const std::vector<Case> cases{
      {"unchanged", [](Json&) {}, true},
      {"same folder spelled differently",
       [&](Json& v) { v["tempDirectory"] = (dir() + QStringLiteral("/./sub/..//")).toStdString(); }, true},
      {"another folder", [&](Json& v) { v["tempDirectory"] = other.toStdString(); }, false},
      {"attempts out of order", [](Json& v) { std::swap(v["attempts"][0], v["attempts"][1]); }, false},
      {"repeated index", [](Json& v) { v["attempts"][1]["processAttemptIndex"] = 0; }, false},
      {"no attempts", [](Json& v) { v["attempts"] = Json::array(); }, false},
      {"schema 2", [](Json& v) { v["schemaVersion"] = 2; }, false},
      {"schema 1.0", [](Json& v) { v["schemaVersion"] = 1.0; }, false},
      {"operation id as real", [](Json& v) { v["operationId"] = 7.0; }, false},
      {"negative operation id", [](Json& v) { v["operationId"] = -1; }, false},
      {"chain id with a space", [](Json& v) { v["recoveryChainId"] = "chain 0001"; }, false},
      {"chain id padded", [](Json& v) { v["recoveryChainId"] = " chain-0001"; }, false},
  };
  for (const Case& c : cases) {
    // The change is applied to a fresh copy, so one case cannot affect the next.
    Json value = parsed;
    c.change(value);
    tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), compact(value));
    EXPECT_EQ(readReceipt(dir()).has_value(), c.valid) << c.name;
  }
}

TEST_F(YouTubeRecoveryReceiptTest, MainFileThatIsALinkIsNotFollowed) {
  // The target holds a receipt that is valid for this very folder, so only the fact that the main
  // file is a link can cause the refusal.
  const QString real = tempDir().writeFile(QStringLiteral("real/receipt.json"), receiptText(dir(), {attempt(0)}));
  ASSERT_TRUE(QFile::link(real, mainFile()));
  EXPECT_FALSE(readReceipt(dir()).has_value());
  EXPECT_FALSE(append(dir(), attempt(1)).has_value());
  // A rename over the path would have replaced the link with a regular file, so this shows that
  // the refused append left it in place.
  EXPECT_TRUE(QFileInfo(mainFile()).isSymLink());
}

// A complete staging file that extends the main one stands for an append that stopped before its
// rename. Read finishes that append instead of dropping it, so reading can change the folder.
TEST_F(YouTubeRecoveryReceiptTest, ReadRollsAnInterruptedAppendForward) {
  tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), receiptText(dir(), {attempt(0), attempt(1)}));
  const QByteArray longer = receiptText(dir(), {attempt(0), attempt(1), attempt(3)});
  // The suffix is 3 because the last attempt has index 3, although it is the third entry at
  // position 2. The name follows the index, not the position or the count.
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("3"), longer);
  // An older staging copy left from the append before.
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("1"),
                      receiptText(dir(), {attempt(0), attempt(1)}));

  const auto receipt = readReceipt(dir());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->attempts().size(), 3);
  EXPECT_EQ(receipt->attempts().constLast().processAttemptIndex(), 3);
  // The main file takes over the staged bytes as they were, and the older staging copy is removed
  // along with the promoted one.
  EXPECT_EQ(receiptFileContent(mainFile()), longer);
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});

  // The chain goes on from the promoted receipt.
  const auto next = append(dir(), attempt(4));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->attempts().size(), 4);
}

TEST_F(YouTubeRecoveryReceiptTest, RetriedAppendAfterACrashBeforeTheRenameIsAccepted) {
  ASSERT_TRUE(append(dir(), attempt(0)).has_value());
  // The staging file was flushed, then the process died before renaming it.
  const QByteArray staged = receiptText(dir(), {attempt(0), attempt(1)});
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("1"), staged);

  // The staged receipt is promoted first, so attempt 1 is already the last entry when the append
  // looks at the chain. Being identical it counts as done and is not added twice: the size is 2,
  // not 3. A caller can therefore repeat an append whose outcome it does not know.
  const auto retried = append(dir(), attempt(1));
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->attempts().size(), 2);
  EXPECT_EQ(receiptFileContent(mainFile()), staged);
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
  // The tolerance covers only an identical attempt. The same index with another auth mode is still
  // a conflict after the promotion.
  EXPECT_FALSE(append(dir(), attempt(1, kAuthenticated)).has_value());
}

// This is the state left when the very first append stops before its rename: there is no main file
// to compare with, and the staged receipt is accepted by its own validity and name.
TEST_F(YouTubeRecoveryReceiptTest, StagingFileWithoutMainFileBecomesTheReceipt) {
  const QByteArray staged = receiptText(dir(), {attempt(0)});
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("0"), staged);
  const auto receipt = readReceipt(dir());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receiptFileContent(mainFile()), staged);
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
}

// Staging file 1 is a shorter beginning of the main receipt and staging file 2 equals it. Neither
// holds anything new, so both can be deleted without loss and the main file keeps its bytes.
TEST_F(YouTubeRecoveryReceiptTest, StaleStagingPrefixIsDeletedAndMainReturned) {
  const QByteArray main = receiptText(dir(), {attempt(0), attempt(1), attempt(2)});
  tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), main);
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("1"),
                      receiptText(dir(), {attempt(0), attempt(1)}));
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("2"), main);
  const auto receipt = readReceipt(dir());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->attempts().size(), 3);
  EXPECT_EQ(receiptFileContent(mainFile()), main);
  EXPECT_EQ(entryNames(dir()), QStringList{YouTubeRecoveryReceipt::fileName()});
}

// One doubtful staging file blocks both read and append, even though the main file is valid. The
// files stay untouched, so no evidence of either history is lost.
TEST_F(YouTubeRecoveryReceiptTest, UntrustworthyStagingFilesMakeReadGiveNoneAndTouchNothing) {
  const QByteArray main = receiptText(dir(), {attempt(0), attempt(1)});
  const QByteArray extends = receiptText(dir(), {attempt(0), attempt(1), attempt(3)});
  struct Case {
    const char* name;
    QString suffix;
    QByteArray content;
  };
  // The first five cases use content that would be promoted under the suffix 3, so only the name
  // is wrong there. Suffixes must be plain digits without a sign or leading zero and must match
  // the last index. The others have the right name, but content that is incomplete, contradicts
  // the main receipt or belongs to another operation or folder.
  const std::vector<Case> cases{
      {"leading zero", QStringLiteral("03"), extends},
      {"letter", QStringLiteral("3a"), extends},
      {"sign", QStringLiteral("+3"), extends},
      {"no number", QString(), extends},
      {"name differs from last index", QStringLiteral("4"), extends},
      {"truncated by a crash", QStringLiteral("3"), extends.left(extends.size() - 5)},
      {"empty", QStringLiteral("3"), QByteArray()},
      {"conflicting history",
       QStringLiteral("3"), receiptText(dir(), {attempt(0), attempt(1, kAuthenticated), attempt(3)})},
      {"another owner", QStringLiteral("3"), receiptText(dir(), {attempt(0), attempt(1), attempt(3)}, 8)},
      {"another folder", QStringLiteral("3"),
       receiptText(tempDir().filePath(QStringLiteral("x")), {attempt(0), attempt(1), attempt(3)})},
  };
  for (const Case& c : cases) {
    tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), main);
    const QString name = YouTubeRecoveryReceipt::stagingFilePrefix() + c.suffix;
    tempDir().writeFile(name, c.content);
    EXPECT_FALSE(readReceipt(dir()).has_value()) << c.name;
    // Attempt 5 is higher than any index in these files, so its order cannot be the reason for the
    // refusal.
    EXPECT_FALSE(append(dir(), attempt(5)).has_value()) << c.name;
    EXPECT_EQ(receiptFileContent(mainFile()), main) << c.name;
    EXPECT_EQ(receiptFileContent(tempDir().filePath(name)), c.content) << c.name;
    // Leaves the next case with just its own staging file; otherwise an earlier one could cause
    // the failure that is being checked.
    QFile::remove(tempDir().filePath(name));
  }
}

// Being longer does not make a staging receipt win. The main file has two attempts against three,
// but its second was made in another auth mode, so the staged chain does not continue it and
// neither file is chosen.
TEST_F(YouTubeRecoveryReceiptTest, ShorterMainThatIsNoPrefixOfTheStagingReceiptGivesNone) {
  const QByteArray main = receiptText(dir(), {attempt(0), attempt(1, kAuthenticated)});
  tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), main);
  tempDir().writeFile(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("3"),
                      receiptText(dir(), {attempt(0), attempt(1), attempt(3)}));
  EXPECT_FALSE(readReceipt(dir()).has_value());
  EXPECT_EQ(receiptFileContent(mainFile()), main);
  EXPECT_EQ(entryNames(dir()).size(), 2);
}

// Both entries would block the read if they were taken for staging files: the suffix x is not a
// number, and the link leads to text that is not JSON. Getting the main receipt back shows that
// the entry type is checked first, without following links.
TEST_F(YouTubeRecoveryReceiptTest, StagingNamedEntriesThatAreNotRegularFilesAreIgnored) {
  const QByteArray main = receiptText(dir(), {attempt(0)});
  tempDir().writeFile(YouTubeRecoveryReceipt::fileName(), main);
  ASSERT_TRUE(QDir(dir()).mkdir(YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("x")));
  const QString target = tempDir().writeFile(QStringLiteral("sub/target"), "junk");
  ASSERT_TRUE(QFile::link(target, staging(QStringLiteral("1"))));
  const auto receipt = readReceipt(dir());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->attempts().size(), 1);
  EXPECT_EQ(receiptFileContent(target), QByteArray("junk"));
}

TEST_F(YouTubeRecoveryReceiptTest, MissingDirectoryOrReceiptReadsAsNone) {
  EXPECT_FALSE(readReceipt(tempDir().filePath(QStringLiteral("missing"))).has_value());
  EXPECT_FALSE(readReceipt(dir()).has_value());
}

// ---------------------------------------------------------------------------------------------

TEST(YouTubeRecoveryAttemptReceiptTest, ReadsTheAttemptFormByItsRules) {
  const Json base = attempt(2).toJson();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Holds the transport expected after reading, so one field gives both whether the attempt is
    // valid and which value it was read as.
    std::optional<QString> transport;  // nothing = invalid
  };
  // Transport is lenient when it carries no usable text: absent, null, a number or blanks all
  // become direct. Other text is trimmed and must then match exactly, so \" hls \" is read as hls
  // while \"HLS\" and \"dash\" are refused. The checkpoints key is required, but its list may be
  // empty. A null eligibility flag is accepted, whereas text in its place is not.
  const std::vector<Case> cases{
      {"as written", [](Json&) {}, QStringLiteral("direct")},
      {"no transport", [](Json& v) { v.erase("transport"); }, QStringLiteral("direct")},
      {"null transport", [](Json& v) { v["transport"] = nullptr; }, QStringLiteral("direct")},
      {"numeric transport", [](Json& v) { v["transport"] = 5; }, QStringLiteral("direct")},
      {"blank transport", [](Json& v) { v["transport"] = "  "; }, QStringLiteral("direct")},
      {"padded hls", [](Json& v) { v["transport"] = " hls "; }, QStringLiteral("hls")},
      {"hls in capitals", [](Json& v) { v["transport"] = "HLS"; }, std::nullopt},
      {"unknown transport", [](Json& v) { v["transport"] = "dash"; }, std::nullopt},
      {"no checkpoints", [](Json& v) { v.erase("checkpoints"); }, std::nullopt},
      {"empty checkpoints", [](Json& v) { v["checkpoints"] = Json::array(); }, QStringLiteral("direct")},
      {"zero partial bytes", [](Json& v) { v["partialBytes"] = 0; }, std::nullopt},
      {"partial bytes as real", [](Json& v) { v["partialBytes"] = 10.0; }, std::nullopt},
      {"negative index", [](Json& v) { v["processAttemptIndex"] = -1; }, std::nullopt},
      {"policy revision 0", [](Json& v) { v["policyRevision"] = 0; }, std::nullopt},
      {"unknown auth mode", [](Json& v) { v["authMode"] = "guest"; }, std::nullopt},
      {"padded auth mode", [](Json& v) { v["authMode"] = " authenticated "; }, QStringLiteral("direct")},
      {"blank execution key", [](Json& v) { v["executionKey"] = " "; }, std::nullopt},
      {"engine revision of 257", [](Json& v) { v["engineRevision"] = std::string(257, 'e'); }, std::nullopt},
      {"no identity", [](Json& v) { v.erase("identity"); }, std::nullopt},
      {"null eligibility", [](Json& v) { v["locatorRefreshEligible"] = nullptr; }, QStringLiteral("direct")},
      {"text eligibility", [](Json& v) { v["locatorRefreshEligible"] = "yes"; }, std::nullopt},
      {"duplicate working path",
       [](Json& v) { v["checkpoints"].push_back(v["checkpoints"][0]); }, std::nullopt},
      {"invalid entry", [](Json& v) { v["checkpoints"][0]["checkpointBytes"] = 0; }, std::nullopt},
      {"not an object", [](Json& v) { v = Json::array(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    Json value = base;
    c.change(value);
    const auto read = YouTubeRecoveryAttemptReceipt::tryFromJson(value);
    // This has to stop the test on a mismatch, because the block below dereferences the expected
    // transport whenever an attempt was read.
    ASSERT_EQ(read.has_value(), c.transport.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(read->transport(), *c.transport) << c.name;
    }
  }

  // Checks both sides of the entry limit: 65 entries are refused, and the same list without its
  // last one, at position 64, is accepted.
  Json many = base;
  many["checkpoints"] = Json::array();
  for (int i = 0; i < 65; ++i) {
    const std::string working = "f" + std::to_string(i) + ".part";
    // Each inner pair begins with a text, so the JSON library turns the braces into one object
    // with three keys rather than into nested arrays.
    many["checkpoints"].push_back(
        {{"workingRelativePath", working}, {"checkpointRelativePath", working + ".tarnu-checkpoint"}, {"checkpointBytes", 1}});
  }
  EXPECT_FALSE(YouTubeRecoveryAttemptReceipt::tryFromJson(many).has_value());
  many["checkpoints"].erase(64);
  EXPECT_TRUE(YouTubeRecoveryAttemptReceipt::tryFromJson(many).has_value());
}

TEST(YouTubeRecoveryAttemptReceiptTest, RoundTripsAndComparesByEveryField) {
  // The flag is set to false rather than left out, to show that an explicit false survives writing
  // and reading and is not dropped as if it were unset.
  const YouTubeRecoveryAttemptReceipt a = attempt(1, kAuthenticated, QStringLiteral("hls"), false);
  const auto read = YouTubeRecoveryAttemptReceipt::tryFromJson(a.toJson());
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->isSameAttempt(a));
  EXPECT_EQ(read->locatorRefreshEligible(), std::optional<bool>(false));
  EXPECT_FALSE(a.isSameAttempt(attempt(1, kAuthenticated, QStringLiteral("hls"))));  // flag presence counts
  EXPECT_FALSE(a.isSameAttempt(attempt(1, kAuthenticated, QStringLiteral("hls"), false, QStringLiteral("k2"))));
  EXPECT_FALSE(attempt(1).toJson().contains("locatorRefreshEligible"));
}

TEST(YouTubeRecoveryCheckpointEntryTest, ValidityFollowsThePathRules) {
  struct Case {
    QString working;
    QString checkpoint;
    qint64 bytes;
    bool valid;
  };
  const QString suffix = QStringLiteral(".tarnu-checkpoint");
  // The checkpoint path must be the working path plus the suffix, optionally followed by a dot and
  // digits only. Paths are relative and may contain \"..\" as long as they stay inside the folder:
  // \"sub/../a.part\" goes down one level and back up, while \"x/../../a.part\" ends one level
  // above the start. The last case passes explicit lengths, 8 and 25, because otherwise the text
  // would end at the embedded zero character.
  const std::vector<Case> cases{
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint"), 1, true},
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.12"), 1, true},
      {QStringLiteral("sub/a.part"), QStringLiteral("sub/a.part.tarnu-checkpoint.0"), 9, true},
      {QStringLiteral("sub/../a.part"), QStringLiteral("sub/../a.part.tarnu-checkpoint"), 9, true},
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint."), 1, false},
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.1x"), 1, false},
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.-1"), 1, false},
      {QStringLiteral("a.part"), QStringLiteral("b.part.tarnu-checkpoint"), 1, false},
      {QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint"), 0, false},
      {QStringLiteral("/tmp/a.part"), QStringLiteral("/tmp/a.part.tarnu-checkpoint"), 1, false},
      {QStringLiteral("../a.part"), QStringLiteral("../a.part.tarnu-checkpoint"), 1, false},
      {QStringLiteral("x/../../a.part"), QStringLiteral("x/../../a.part.tarnu-checkpoint"), 1, false},
      {QStringLiteral("./a.part"), QStringLiteral("./a.part") + suffix, 1, true},
      {QStringLiteral(".."), QStringLiteral("..") + suffix, 1, false},
      {QString(), suffix, 1, false},
      {QString::fromUtf8("a\0b.part", 8), QString::fromUtf8("a\0b.part.tarnu-checkpoint", 25), 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YouTubeRecoveryCheckpointEntry(c.working, c.checkpoint, c.bytes).isValid(), c.valid)
        << c.working.toStdString() << " -> " << c.checkpoint.toStdString();
  }
}

TEST(YouTubeRecoveryCheckpointEntryTest, ReadsOnlyIntegerSizesAndUntrimmedTexts) {
  const Json good = {{"workingRelativePath", "a.part"},
                     {"checkpointRelativePath", "a.part.tarnu-checkpoint"},
                     {"checkpointBytes", 4}};
  const auto entry = YouTubeRecoveryCheckpointEntry::tryFromJson(good);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(compact(entry->toJson()), compact(good));

  Json real = good;
  // The value is the same as the accepted 4, but it is stored as a real number, and the reader
  // goes by the JSON type.
  real["checkpointBytes"] = 4.0;
  EXPECT_FALSE(YouTubeRecoveryCheckpointEntry::tryFromJson(real).has_value());
  Json padded = good;
  padded["workingRelativePath"] = " a.part";  // taken as written: no longer the checkpoint's owner
  EXPECT_FALSE(YouTubeRecoveryCheckpointEntry::tryFromJson(padded).has_value());
  Json missing = good;
  missing.erase("checkpointRelativePath");
  EXPECT_FALSE(YouTubeRecoveryCheckpointEntry::tryFromJson(missing).has_value());
}

TEST(YouTubeRecoveryReceiptCountersTest, CountDirectAttemptsPerAuthMode) {
  const QString direct = QStringLiteral("direct");
  const QString hls = QStringLiteral("hls");
  struct Case {
    const char* name;
    QList<YouTubeRecoveryAttemptReceipt> attempts;
    int failed;
    int refreshesUsed;
    bool canRefresh;
    bool hlsFailed;
  };
  // Failed counts the direct attempts of the mode, and refreshes used is one less, but not below
  // 0. An unflagged last attempt allows a refresh only while none is used: one attempt gives true,
  // two give false. A flag of true allows it with 2 used and no longer with 3, and a flag of false
  // forbids it at once. An hls attempt is noticed even when it is not the last in the chain.
  const std::vector<Case> cases{
      {"one direct attempt", {attempt(0)}, 1, 0, true, false},
      {"two, no flag on the last", {attempt(0), attempt(1)}, 2, 1, false, false},
      {"three, last flagged eligible",
       {attempt(0), attempt(1), attempt(2, kAnonymous, direct, true)}, 3, 2, true, false},
      {"four, last flagged eligible",
       {attempt(0), attempt(1), attempt(2), attempt(3, kAnonymous, direct, true)}, 4, 3, false, false},
      {"one, flagged not eligible", {attempt(0, kAnonymous, direct, false)}, 1, 0, false, false},
      {"other mode and hls do not count",
       {attempt(0, kAuthenticated), attempt(1, kAnonymous, hls), attempt(2, kAuthenticated)}, 0, 0, false, true},
      {"only the last attempt of the mode decides",
       {attempt(0, kAnonymous, direct, true), attempt(1, kAuthenticated, direct, false)}, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    // The receipt is built in memory and no receipt is read or appended, so the folder name here
    // serves only as a value.
    const YouTubeRecoveryReceipt receipt(1, kChain, QStringLiteral("/tmp/x"), c.attempts);
    EXPECT_EQ(receipt.failedAttemptsForAuthMode(kAnonymous), c.failed) << c.name;
    EXPECT_EQ(receipt.locatorRefreshesUsedForAuthMode(kAnonymous), c.refreshesUsed) << c.name;
    EXPECT_EQ(receipt.canRefreshLocatorForAuthMode(kAnonymous), c.canRefresh) << c.name;
    EXPECT_EQ(receipt.hasFailedHlsFallback(), c.hlsFailed) << c.name;
  }
}

}  // namespace
}  // namespace app::engines
