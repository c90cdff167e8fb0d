/*
 * Exercises FileDigest, which gives a file's SHA-256 and an identity string. sha256Of asks the
 * native bridge first and, when that fails, counts the failure and uses fallbackSha256 instead;
 * identityOf has no such second way and gives nullopt. The bridge, the failure count and the
 * switch that turns native hashing off are shared by the whole process, so the fixture resets them
 * around each test. Expected digests come from the sha256sum tool or from fixed values.
 */
#include "core/files/file_digest.h"

#include "bridge/native_bridge.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_log_output.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QProcess>

namespace app::core {
namespace {

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Keeps the text before the first space, since the tool prints the digest and then the file name.
// If the tool cannot start, takes over a minute or exits with an error, the returned text can
// match no digest, so the comparison fails and shows why.
QString sha256sum(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("sha256sum"), {path});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return QStringLiteral("<sha256sum failed>");
  return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Moves on by one byte after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int occurrences(const QByteArray& text, const QByteArray& needle) {
  int count = 0;
  for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) ++count;
  return count;
}

// Waits for the log's set-up before asking for its file. Without a log file the text is empty and
// occurrences gives 0.
QByteArray logText() {
  AppLogOutput& output = AppLogOutput::instance();
  output.waitForInitialisation();
  const std::optional<QString> file = output.currentLogFile();
  return file ? testing::readBytes(*file) : QByteArray();
}

class FileDigestTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The tests compare nativeFailureCount with exact numbers, so failures counted by an earlier
    // test must be cleared first.
    FileDigest::resetForTesting();
    FileDigest::setNativeHashingDisabled(false);
  }
  void TearDown() override {
    FileDigest::setNativeHashingDisabled(false);
    // The bridge does not stay up between tests; those that need it call initialize themselves.
    bridge::NativeBridge::shutdown();
    // A warning may have started the log output's set-up thread; let it finish before exit.
    AppLogOutput::instance().waitForInitialisation();
  }

  // Bytes that are not the same in every chunk, spanning several chunk boundaries.
  QString writePatternFile(const QString& name, qint64 size) const {
    QByteArray bytes(size, Qt::Uninitialized);
    // The product alone repeats every 256 bytes. Adding i / 4099 shifts the pattern by one every
    // 4099 bytes: byte 4099 is 138 instead of 137. Chunks read twice or in the wrong order
    // therefore change the digest.
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return tempDir().writeFile(name, bytes);
  }
};

TEST_F(FileDigestTest, NativeFallbackAndSha256sumAgree) {
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  // Three sizes for three ways a read loop can end: a short last chunk of 17 bytes, an end exactly
  // on a chunk boundary, and no bytes at all.
  const QString big = writePatternFile(QStringLiteral("big.bin"), 3 * FileDigest::kChunkBytes + 17);
  const QString exact = writePatternFile(QStringLiteral("exact.bin"), FileDigest::kChunkBytes);
  const QString empty = tempDir().writeFile(QStringLiteral("empty.bin"), QByteArray());

  for (const QString& file : {big, exact, empty}) {
    const QString reference = sha256sum(file);
    const Result<QString> native = testing::awaitTask(FileDigest::sha256Of(file));
    ASSERT_TRUE(native.isSuccess()) << native.toString().toStdString();
    EXPECT_EQ(*native.dataOrNull(), reference) << file.toStdString();
    EXPECT_EQ(FileDigest::fallbackSha256(file).dataOrNull(), reference) << file.toStdString();
  }
  EXPECT_EQ(FileDigest::fallbackSha256(empty).dataOrNull(), QLatin1String(kEmptySha256));
  // sha256Of would also return the right digest through the fallback. Only a count of 0 shows that
  // the native side produced it.
  EXPECT_EQ(FileDigest::nativeFailureCount(), 0);
}

TEST_F(FileDigestTest, BridgeFailuresFallBackCountAndWarnOnce) {
  bridge::NativeBridge::shutdown();
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  // The log may already hold such lines from earlier tests, so the checks below compare with the
  // counts taken here.
  const int warningsBefore = occurrences(logText(), "FileDigest: native hash failed (NativeBridgeException)");
  const int identityWarningsBefore = occurrences(logText(), "FileDigest: native identity failed");

  for (int i = 0; i < 3; ++i) {
    const Result<QString> digest = testing::awaitTask(FileDigest::sha256Of(file));
    ASSERT_TRUE(digest.isSuccess()) << digest.toString().toStdString();
    EXPECT_EQ(*digest.dataOrNull(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  }
  EXPECT_EQ(QCoro::waitFor(FileDigest::identityOf(file)), std::nullopt);
  // Three failed hashes and one failed identity make 4.
  EXPECT_EQ(FileDigest::nativeFailureCount(), 4);
  // Three hash failures add one line between them, and the identity failure that follows adds none
  // of its own.
  EXPECT_EQ(occurrences(logText(), "FileDigest: native hash failed (NativeBridgeException)"), warningsBefore + 1);
  EXPECT_EQ(occurrences(logText(), "FileDigest: native identity failed"), identityWarningsBefore);

  // Taking the count returns it and sets it back to 0, as the next line shows.
  EXPECT_EQ(FileDigest::takeNativeFailureCount(), 4);
  EXPECT_EQ(FileDigest::nativeFailureCount(), 0);
}

TEST_F(FileDigestTest, KillSwitchMakesNoNativeCall) {
  bridge::NativeBridge::shutdown();
  FileDigest::setNativeHashingDisabled(true);
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), QByteArray());
  EXPECT_EQ(testing::awaitTask(FileDigest::sha256Of(file)).dataOrNull(), QLatin1String(kEmptySha256));
  EXPECT_EQ(QCoro::waitFor(FileDigest::identityOf(file)), std::nullopt);
  // Nothing failed, because nothing native was asked.
  EXPECT_EQ(FileDigest::nativeFailureCount(), 0);
}

TEST_F(FileDigestTest, UnreadableFilesReachTheCallerFromTheFallback) {
  // With native hashing off, the errors checked next can only come from the fallback.
  FileDigest::setNativeHashingDisabled(true);
  const Result<QString> missing = testing::awaitTask(FileDigest::sha256Of(tempDir().filePath(QStringLiteral("missing"))));
  ASSERT_TRUE(missing.isFailure());
  const auto* error = dynamic_cast<const FileSystemException*>(missing.exceptionOrNull().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorCode(), ENOENT);

  const Result<QString> folder = FileDigest::fallbackSha256(tempDir().path());
  ASSERT_TRUE(folder.isFailure());
  const auto* folderError = dynamic_cast<const FileSystemException*>(folder.exceptionOrNull().get());
  ASSERT_NE(folderError, nullptr);
  // On Linux a folder can be opened for reading, but reading from it gives EISDIR, so an error
  // while reading must be reported as well as one while opening.
  EXPECT_EQ(folderError->errorCode(), EISDIR);

  // With the native core on, its failure is noted and the fallback's own error still reaches us.
  FileDigest::setNativeHashingDisabled(false);
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  const Result<QString> viaNative = testing::awaitTask(FileDigest::sha256Of(tempDir().filePath(QStringLiteral("missing"))));
  ASSERT_TRUE(viaNative.isFailure());
  EXPECT_NE(dynamic_cast<const FileSystemException*>(viaNative.exceptionOrNull().get()), nullptr);
  // The failed native attempt is counted even though the caller sees only the fallback's error.
  EXPECT_EQ(FileDigest::nativeFailureCount(), 1);
}

TEST_F(FileDigestTest, IdentityChangesWhenTheFileIsChangedOrReplaced) {
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  const QString file = tempDir().writeFile(QStringLiteral("media.mp4"), "version one");
  const std::optional<QString> first = QCoro::waitFor(FileDigest::identityOf(file));
  ASSERT_TRUE(first.has_value());
  // An untouched file must keep its identity, or the differences checked below would prove
  // nothing.
  EXPECT_EQ(QCoro::waitFor(FileDigest::identityOf(file)), first);

  // Same size, new bytes: the change time moves even when the clock is coarse.
  testing::writeBytes(file, "version two");
  const std::optional<QString> changed = QCoro::waitFor(FileDigest::identityOf(file));
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed, first);

  // The replacement holds the same bytes as the file it replaces, so content cannot explain a new
  // identity. Both files exist at the same time, so they cannot share an inode number either.
  const QString replacement = tempDir().writeFile(QStringLiteral("other.mp4"), "version two");
  ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(file).constData()), 0);
  const std::optional<QString> replaced = QCoro::waitFor(FileDigest::identityOf(file));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced, changed);

  EXPECT_EQ(QCoro::waitFor(FileDigest::identityOf(tempDir().filePath(QStringLiteral("missing")))), std::nullopt);
  // The one failure is the missing file; the lookups before it added none.
  EXPECT_EQ(FileDigest::nativeFailureCount(), 1);
}

}  // namespace
}  // namespace app::core
