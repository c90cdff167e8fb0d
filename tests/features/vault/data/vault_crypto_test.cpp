/*
 * Exercises the vault's sealing code on real files: plaintext goes through encryptFile into an
 * object, verifyObject names the object's state, and decryptObject writes the plaintext back.
 * Tests in the fixture share its temp folder and one key per test, and compare stable error codes,
 * not exception types. Key wrapping and metadata seals are checked in memory. The worker variants
 * are awaited, with the shared key zeroed around them to show which key bytes they use. The
 * full-disk test stands apart: it starts this same binary again in a child process that may mount
 * a tiny filesystem.
 */
#include "features/vault/data/vault_crypto.h"

#include "features/vault/public/domain/vault_error.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {
namespace {

// Plaintext goes into an object in messages of at most this size, so the sizes tested sit on or
// around multiples of it.
constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kStreamHeader = 24;
// Bytes that a message adds to its plaintext, whatever the length of that plaintext.
constexpr qint64 kTag = 17;

// Prefers the code carried by a VaultCryptoException and lets scrubVaultError map any other error
// to one, so system errors and vault errors can be compared as plain strings.
QString cryptoCodeOf(const core::ExceptionPtr& error) {
  if (const auto* crypto = dynamic_cast<const VaultCryptoException*>(error.get())) return crypto->code();
  return scrubVaultError(error).code();
}

// A file that cannot be opened reads as empty, the same as a file without bytes, so a test that
// must tell them apart checks existence as well.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT macros need that. A failed assertion leaves only this helper, and
// the calling test goes on. Truncate matters, as the damage cases write shorter and longer bytes
// to one path in turn.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A real clip cut to an exact size: media bytes, not a pattern the cipher could flatter.
QByteArray clipOfSize(qint64 size) {
  // No clip can have zero bytes, so the empty plaintext is made without asking the generator.
  if (size == 0) return {};
  QByteArray clip = testing::noisyMp4Bytes(size);
  EXPECT_GE(clip.size(), size) << "ffmpeg made no clip";
  return clip.left(size);
}

// Recomputes the object size apart from the code under test: 72 bytes of headers, then each piece
// plus 17. For 1 MiB + 1 that is 72 + (1048576 + 17) + (1 + 17) = 1048683.
qint64 objectSizeFor(qint64 plain) {
  qint64 size = 48 + kStreamHeader;
  qint64 left = plain;
  // The body runs at least once, so an empty plaintext still counts one message and gives 72 + 17
  // = 89 bytes. An exact multiple of 1 MiB gets no empty message after it.
  do {
    const qint64 piece = std::min(left, kMiB);
    size += piece + kTag;
    left -= piece;
  } while (left > 0);
  return size;
}

// GoogleTest builds a new fixture for every test, so each test has its own key and its own folder,
// and file names need to be unique only within one test.
class VaultCryptoTest : public testing::TempDirTest {
 protected:
  MasterKey key = generateMasterKey();

  // Seals the plaintext under the given id and leaves both files behind, as id.src and id.vlt, so
  // a test can seal the source again. On failure the path still comes back and the result stays
  // untouched. Using an id twice in one test would meet the object already there, which
  // encryptFile refuses.
  QString encrypted(const QByteArray& plain, const QString& id, VaultEncryptResult* result = nullptr) {
    const QString source = tempDir().writeFile(id + QStringLiteral(".src"), plain);
    const QString object = tempDir().filePath(id + QStringLiteral(".vlt"));
    const auto made = encryptFile(source, object, *key, id);
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    if (result && made.isSuccess()) *result = made.dataOrThrow();
    return object;
  }
};

TEST_F(VaultCryptoTest, ClipsComeBackByteForByte) {
  // The sizes cover no data, exactly one full message, one byte spilling into a second message,
  // and two full messages followed by a half one.
  for (const qint64 size : {qint64(0), kMiB, kMiB + 1, kMiB * 5 / 2}) {
    SCOPED_TRACE(size);
    const QByteArray plain = clipOfSize(size);
    const QString id = QStringLiteral("clip-%1").arg(size);
    VaultEncryptResult made;
    const QString object = encrypted(plain, id, &made);
    EXPECT_EQ(made.plainSizeBytes, size);
    EXPECT_EQ(made.sha256, sha256Hex(plain));
    EXPECT_EQ(made.encryptedSizeBytes, objectSizeFor(size));
    // The reported size is held against both the formula and the file on disk, so neither a wrong
    // report nor stray bytes in the object can pass.
    EXPECT_EQ(QFileInfo(object).size(), made.encryptedSizeBytes);

    const auto verdict = verifyObject(object, *key, id, made.sha256);
    ASSERT_TRUE(verdict.isSuccess());
    EXPECT_EQ(verdict.dataOrThrow().damage, VaultObjectDamage::none);
    // Verification has to rebuild the same sizes and digest from the object that encryption
    // reported from the source.
    EXPECT_EQ(verdict.dataOrThrow().content, made);

    const QString back = tempDir().filePath(id + QStringLiteral(".back"));
    const auto decrypted = decryptObject(object, *key, id, back, made.sha256);
    ASSERT_TRUE(decrypted.isSuccess()) << decrypted.toString().toStdString();
    EXPECT_EQ(readAll(back), plain);
  }
}

// Seals one source twice under the same key and id. The format bytes and the id hash must repeat,
// while the salt and everything from byte 72 on must differ, so equal plaintexts do not give equal
// objects.
TEST_F(VaultCryptoTest, HeaderNamesTheFormatAndTheObject) {
  VaultEncryptResult first;
  const QByteArray a = readAll(encrypted("same", QStringLiteral("one"), &first));
  const QString source = tempDir().filePath(QStringLiteral("one.src"));
  const QString again = tempDir().filePath(QStringLiteral("again.vlt"));
  ASSERT_TRUE(encryptFile(source, again, *key, QStringLiteral("one")).isSuccess());
  const QByteArray b = readAll(again);
  // The explicit length of 12 is needed because the expected bytes contain zeros, at which a plain
  // C string would end.
  EXPECT_EQ(a.left(12), QByteArray("KVLT\x02\x01\x00\x00\x00\x00\x10\x00", 12));
  EXPECT_EQ(a.mid(44, 4), QByteArray(4, '\0'));
  // Bytes 28 to 43 hold the first half of the SHA-256 of the id. This ties an object to its id
  // without storing the id itself.
  EXPECT_EQ(a.mid(28, 16), QCryptographicHash::hash("one", QCryptographicHash::Sha256).left(16));
  EXPECT_EQ(a.mid(28, 16), b.mid(28, 16));
  EXPECT_NE(a.mid(12, 16), b.mid(12, 16));
  EXPECT_NE(a.mid(72), b.mid(72));
}

TEST_F(VaultCryptoTest, EveryDamageIsNamed) {
  const QByteArray plain = clipOfSize(kMiB * 5 / 2);
  VaultEncryptResult made;
  const QString object = encrypted(plain, QStringLiteral("victim"), &made);
  const QByteArray good = readAll(object);
  // A plaintext of exactly 1 MiB ends in a full-sized final message, which the extension case
  // further down needs; the 2.5 MiB object ends in a short one.
  const QByteArray fullFinal = readAll(encrypted(clipOfSize(kMiB), QStringLiteral("whole")));
  const qint64 full = kMiB + kTag;
  // Messages start after the 48-byte header and the 24-byte stream header. With 1048593 bytes to a
  // full message, the second starts at 72 + 1048593 = 1048665.
  const qint64 first = 72;
  // Flips the lowest bit of one byte in a new copy, so no case inherits the damage of another.
  const auto flipped = [&](qint64 at) {
    QByteArray bytes = good;
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
  };
  // Both messages are full-sized, so every boundary stays where it was and each message is intact
  // in itself; only the order is wrong. The pieces are taken from the untouched object, since the
  // first replace has already overwritten one of them in the copy.
  QByteArray swapped = good;
  swapped.replace(first, full, good.mid(first + full, full));
  swapped.replace(first + full, full, good.mid(first, full));

  // A byte added after a short final message is read as part of that message and breaks it, hence
  // altered. After a full final message the byte lies beyond it, hence extended. Cutting at a
  // message boundary leaves only whole messages, yet still counts as truncated because the final
  // one is gone. A flipped id hash is altered, while an intact object under another id is foreign.
  const struct {
    const char* name;
    QByteArray bytes;
    QString asId;
    VaultObjectDamage damage;
  } cases[] = {
      {"flipped message byte", flipped(first + full + 1000), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped last byte", flipped(good.size() - 1), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped salt", flipped(14), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped id hash", flipped(30), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped reserved", flipped(46), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped version", flipped(4), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"flipped stream header", flipped(60), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"swapped messages", swapped, QStringLiteral("victim"), VaultObjectDamage::altered},
      {"final message dropped", good.left(first + 2 * full), QStringLiteral("victim"), VaultObjectDamage::truncated},
      {"cut inside a message", good.left(first + full + 10), QStringLiteral("victim"), VaultObjectDamage::truncated},
      {"cut inside the header", good.left(30), QStringLiteral("victim"), VaultObjectDamage::truncated},
      {"empty file", QByteArray(), QStringLiteral("victim"), VaultObjectDamage::truncated},
      {"extended after a short final message", good + QByteArray("x"), QStringLiteral("victim"), VaultObjectDamage::altered},
      {"extended after a full final message", fullFinal + QByteArray("x"), QStringLiteral("whole"), VaultObjectDamage::extended},
      {"renamed to another id", good, QStringLiteral("other"), VaultObjectDamage::foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = tempDir().filePath(QStringLiteral("damaged.vlt"));
    writeAll(path, c.bytes);
    // The digest is that of the victim clip even for the object named whole, so that case also
    // shows that damage to the object is reported ahead of a digest mismatch.
    const auto verdict = verifyObject(path, *key, c.asId, made.sha256);
    ASSERT_TRUE(verdict.isSuccess()) << verdict.toString().toStdString();
    EXPECT_EQ(verdict.dataOrThrow().damage, c.damage) << vaultObjectDamageName(verdict.dataOrThrow().damage).toStdString();
    const QString back = tempDir().filePath(QStringLiteral("back"));
    // Decryption gets no digest here, so the refusal has to come from the object itself. The
    // destination must not exist afterwards, even where the first messages were intact and could
    // be decrypted.
    const auto decrypted = decryptObject(path, *key, c.asId, back);
    EXPECT_EQ(cryptoCodeOf(decrypted.exceptionOrNull()), QStringLiteral("object_") + vaultObjectDamageName(c.damage));
    EXPECT_FALSE(QFileInfo::exists(back));
  }
  // Authentic, but not the plaintext the manifest names; and another vault's key.
  EXPECT_EQ(verifyObject(object, *key, QStringLiteral("victim"), sha256Hex("else")).dataOrThrow().damage,
            VaultObjectDamage::digestMismatch);
  EXPECT_EQ(verifyObject(object, *generateMasterKey(), QStringLiteral("victim")).dataOrThrow().damage,
            VaultObjectDamage::altered);
  // A missing object is a failed result and not a verdict: damage is reported only for a file that
  // could be read.
  EXPECT_EQ(cryptoCodeOf(verifyObject(tempDir().filePath(QStringLiteral("gone.vlt")), *key, QStringLiteral("victim"))
                       .exceptionOrNull()),
            QStringLiteral("not_found"));
}

TEST_F(VaultCryptoTest, SourcesThatAreNoFileAndTakenDestinationsAreRefused) {
  const QString fifo = tempDir().filePath(QStringLiteral("fifo"));
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString out = tempDir().filePath(QStringLiteral("out.vlt"));
  // /dev/zero would deliver bytes without end and a directory has no byte content. All three must
  // be refused before an output file is left behind.
  for (const QString& source : {fifo, QStringLiteral("/dev/zero"), tempDir().path()}) {
    SCOPED_TRACE(source.toStdString());
    const auto made = encryptFile(source, out, *key, QStringLiteral("id"));
    EXPECT_NE(cryptoCodeOf(made.exceptionOrNull()), QString());
    EXPECT_TRUE(made.isFailure());
    EXPECT_FALSE(QFileInfo::exists(out));
  }
  EXPECT_EQ(cryptoCodeOf(encryptFile(fifo, out, *key, QStringLiteral("id")).exceptionOrNull()),
            QStringLiteral("move_source_unavailable"));

  const QString source = tempDir().writeFile(QStringLiteral("src"), "plain");
  const QString taken = tempDir().writeFile(QStringLiteral("taken"), "keep");
  // 17 is EEXIST on Linux. An existing destination must be neither overwritten nor removed in the
  // clean-up after the failure, which is why its content is read back, for encryption and
  // decryption alike.
  EXPECT_EQ(cryptoCodeOf(encryptFile(source, taken, *key, QStringLiteral("id")).exceptionOrNull()), QStringLiteral("io_error_17"));
  EXPECT_EQ(readAll(taken), QByteArray("keep"));
  const QString object = encrypted("plain", QStringLiteral("id2"));
  EXPECT_EQ(cryptoCodeOf(decryptObject(object, *key, QStringLiteral("id2"), taken).exceptionOrNull()), QStringLiteral("io_error_17"));
  EXPECT_EQ(readAll(taken), QByteArray("keep"));
}

TEST_F(VaultCryptoTest, TheWorkerUsesItsOwnCopyOfTheKey) {
  const QString source = tempDir().writeFile(QStringLiteral("src"), clipOfSize(kMiB + 1));
  // The shared copy can be zeroed while the fixture's key stays whole for the check at the end.
  MasterKey shared = key->copy();
  auto task = encryptFileInWorker(source, tempDir().filePath(QStringLiteral("w.vlt")), shared, QStringLiteral("w"));
  // Zeroed after the task was made but before it is awaited. If the worker read the shared key
  // later on, the object would not verify under the original key.
  shared->zero();
  const auto made = testing::awaitTask(std::move(task));
  ASSERT_TRUE(made.isSuccess());
  EXPECT_EQ(verifyObject(tempDir().filePath(QStringLiteral("w.vlt")), *key, QStringLiteral("w"), made.dataOrThrow().sha256)
                .dataOrThrow()
                .damage,
            VaultObjectDamage::none);
}

// What was read must be what the file holds at the end: a file still being written, cut short
// or rewritten while it is read is refused, and nothing of the object stays.
TEST_F(VaultCryptoTest, ASourceThatChangesWhileReadIsRefused) {
  // Each change is a plain function pointer, so the lambdas capture nothing and get the path as an
  // argument. They return void, as the ASSERT macros inside them require.
  struct Case {
    const char* name;
    void (*change)(const QString& source);
  };
  const Case cases[] = {
      {"grows", [](const QString& source) {
         QFile file(source);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write(QByteArray(4096, 'x'));
       }},
      {"shrinks", [](const QString& source) { ASSERT_TRUE(QFile::resize(source, kMiB * 3 / 2)); }},
      {"is rewritten in place", [](const QString& source) {
         QFile file(source);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // The seven bytes land at 3 MiB in a file of 3.5 MiB, so the size stays the same and only
         // the content and the modification time show the change.
         file.seek(3 * kMiB);
         file.write("changed");
         file.close();
         // A later write than the one that made the file: its time moves on.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
         // The access time is left alone and the modification time is set five seconds ahead, so
         // it differs from the first one even where file times are coarse.
         ASSERT_EQ(::utimensat(AT_FDCWD, source.toLocal8Bit().constData(), times, 0), 0);
       }},
  };
  const QByteArray plain = clipOfSize(kMiB * 7 / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = tempDir().writeFile(QStringLiteral("changing.src"), plain);
    const QString object = tempDir().filePath(QStringLiteral("changing.vlt"));
    bool changed = false;
    const auto made = encryptFile(source, object, *key, QStringLiteral("changing"), [&](std::int64_t) {
      // The progress callback is the hook for acting in the middle of a read. The exchange lets
      // only the first call through, when 1 MiB of 3.5 MiB is done, so the source changes once and
      // with data still to come.
      if (!std::exchange(changed, true)) c.change(source);
    });
    EXPECT_TRUE(changed);
    EXPECT_EQ(cryptoCodeOf(made.exceptionOrNull()), QStringLiteral("move_source_unavailable"));
    EXPECT_FALSE(QFileInfo::exists(object));
  }
  // Unchanged, the same file goes in.
  const QString source = tempDir().writeFile(QStringLiteral("steady.src"), plain);
  std::vector<std::int64_t> heard;
  const auto made = encryptFile(source, tempDir().filePath(QStringLiteral("steady.vlt")), *key, QStringLiteral("steady"),
                                [&](std::int64_t done) { heard.push_back(done); });
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  // Progress is the running total after each message, not the size of the message. The last step
  // adds only half a MiB and ends on the full size, 3670016.
  EXPECT_EQ(heard, (std::vector<std::int64_t>{kMiB, 2 * kMiB, 3 * kMiB, kMiB * 7 / 2}));
}

TEST_F(VaultCryptoTest, TheReadersRunOnAWorkerAndAZeroedKeyOpensNothing) {
  VaultEncryptResult made;
  const QByteArray plain = clipOfSize(kMiB + 1);
  const QString object = encrypted(plain, QStringLiteral("r"), &made);
  MasterKey shared = key->copy();
  const auto verdict = testing::awaitTask(verifyObjectInWorker(object, shared, QStringLiteral("r"), made.sha256));
  ASSERT_TRUE(verdict.isSuccess());
  EXPECT_EQ(verdict.dataOrThrow().damage, VaultObjectDamage::none);
  const QString back = tempDir().filePath(QStringLiteral("r.back"));
  ASSERT_TRUE(testing::awaitTask(decryptObjectInWorker(object, shared, QStringLiteral("r"), back, made.sha256)).isSuccess());
  EXPECT_EQ(readAll(back), plain);

  // After a lock has zeroed the shared key, a worker gets no key at all, never one of zeros.
  shared->zero();
  const QString source = tempDir().writeFile(QStringLiteral("late.src"), plain);
  const QString late = tempDir().filePath(QStringLiteral("late.vlt"));
  // Here the key is already zeroed when the task is made, unlike in the test where it is zeroed
  // afterwards. The four worker calls must all answer vault_locked, and encryption must not leave
  // an object sealed under zeros.
  EXPECT_EQ(cryptoCodeOf(testing::awaitTask(encryptFileInWorker(source, late, shared, QStringLiteral("late"))).exceptionOrNull()),
            QStringLiteral("vault_locked"));
  EXPECT_FALSE(QFileInfo::exists(late));
  EXPECT_EQ(cryptoCodeOf(testing::awaitTask(verifyObjectInWorker(object, shared, QStringLiteral("r"))).exceptionOrNull()),
            QStringLiteral("vault_locked"));
  EXPECT_EQ(cryptoCodeOf(testing::awaitTask(decryptObjectInWorker(object, shared, QStringLiteral("r"),
                                                                   tempDir().filePath(QStringLiteral("r2.back"))))
                             .exceptionOrNull()),
            QStringLiteral("vault_locked"));
  EXPECT_EQ(cryptoCodeOf(testing::awaitTask(wrapMasterKeyInWorker(shared, VaultKdfParams{8, 1, 1}, "secret")).exceptionOrNull()),
            QStringLiteral("vault_locked"));
}

TEST_F(VaultCryptoTest, MetadataSealsOpenOnlyWithTheirKey) {
  const QByteArray plain = R"({"displayName":"a.mp4"})";
  const QByteArray a = encryptMetadata(*key, plain).dataOrThrow();
  const QByteArray b = encryptMetadata(*key, plain).dataOrThrow();
  // A seal adds 4 + 1 + 16 + 24 + 16 = 61 bytes, so these 23 bytes of JSON become 84. Only the
  // first five are the same in two seals of the same text.
  EXPECT_EQ(a.size(), plain.size() + 4 + 1 + 16 + 24 + 16);
  EXPECT_EQ(a.left(5), QByteArray("KVMD\x02"));
  EXPECT_NE(a.mid(5), b.mid(5));
  EXPECT_EQ(openMetadata(*key, a).dataOrThrow(), plain);
  QByteArray tampered = a;
  // Flips one bit at offset 64 of 84, behind the fixed prefix. The shape stays valid, so the
  // answer is wrong_key, the same as for a foreign key.
  tampered[a.size() - 20] = char(tampered[a.size() - 20] ^ 4);
  EXPECT_EQ(cryptoCodeOf(openMetadata(*key, tampered).exceptionOrNull()), QStringLiteral("wrong_key"));
  EXPECT_EQ(cryptoCodeOf(openMetadata(*generateMasterKey(), a).exceptionOrNull()), QStringLiteral("wrong_key"));
  // 40 bytes are fewer than the 61 that even an empty text would need, so this fails on its form
  // before any key matters. Another fifth byte is refused in the same way.
  EXPECT_EQ(cryptoCodeOf(openMetadata(*key, a.left(40)).exceptionOrNull()), QStringLiteral("bad_format"));
  EXPECT_EQ(cryptoCodeOf(openMetadata(*key, QByteArray("KVMD\x01") + a.mid(5)).exceptionOrNull()), QStringLiteral("bad_format"));
}

// Very low costs, which appear in the document as m 8, t 1 and p 1, keep the many derivations in
// these tests quick.
constexpr VaultKdfParams kFast{8, 1, 1};

TEST_F(VaultCryptoTest, WrappedKeysOpenWithTheirSecretOnly) {
  // The secret is raw bytes and not text: the third one is not valid UTF-8 and holds a zero byte,
  // so its length is given explicitly.
  const QByteArray secrets[] = {QByteArray("correct horse"), QByteArray(10000, 'x'), QByteArray("\xff\xfe\x00pin", 6),
                                QByteArray()};
  for (const QByteArray& secret : secrets) {
    const QByteArray document = wrapMasterKey(*key, kFast, secret).dataOrThrow();
    const auto opened = unwrapMasterKey(secret, document);
    ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(opened.dataOrThrow()->data()), 32),
              QByteArray(reinterpret_cast<const char*>(key->data()), 32));
    // One byte more must fail for every secret. With the 10000-byte one this shows that the end of
    // a long secret counts too and is not cut off.
    EXPECT_EQ(cryptoCodeOf(unwrapMasterKey(secret + "!", document).exceptionOrNull()), QStringLiteral("wrong_key"));
  }
  const QByteArray document = wrapMasterKey(*key, VaultKdfParams{}, "secret").dataOrThrow();
  // Pins the default costs and also the order and spacing of the fields, up to the start of the
  // salt.
  EXPECT_TRUE(document.startsWith(R"({"v":2,"kdf":"argon2id","m":19456,"t":2,"p":1,"salt":")")) << document.toStdString();
  EXPECT_TRUE(testing::awaitTask(unwrapMasterKeyInWorker("secret", document)).isSuccess());
}

TEST_F(VaultCryptoTest, MalformedWrappedKeysAreBadFormat) {
  const QByteArray good = wrapMasterKey(*key, kFast, "s").dataOrThrow();
  // Edits a copy of the good document as text. A pattern that is not found changes nothing, so the
  // patterns must match the JSON exactly as wrapMasterKey writes it, without spaces.
  const auto with = [&](const char* from, const char* to) {
    QByteArray bytes = good;
    return bytes.replace(from, to);
  };
  // Each entry breaks one rule and leaves the rest usable. For memory, 1048576 KiB is 1 GiB, so
  // 1048577 is the first value above the limit. The wrapped case moves the old text to another
  // field to keep the JSON valid, and trailing spaces are valid JSON too, so the last entry fails
  // on size alone.
  const struct {
    const char* name;
    QByteArray document;
  } cases[] = {
      {"not JSON", "not json"},
      {"not an object", "[1,2]"},
      {"truncated", good.left(good.size() / 2)},
      {"non-UTF-8", with("argon2id", "argon2\xff\xfe")},
      {"first version", with(R"("v":2)", R"("v":1)")},
      {"other kdf", with("argon2id", "scrypt")},
      {"m as text", with(R"("m":8)", R"("m":"8")")},
      {"m fractional", with(R"("m":8)", R"("m":8.5)")},
      {"m over 1 GiB", with(R"("m":8)", R"("m":1048577)")},
      {"m planted huge", with(R"("m":8)", R"("m":99999999999999)")},
      {"t over 16", with(R"("t":1)", R"("t":17)")},
      {"t zero", with(R"("t":1)", R"("t":0)")},
      {"p of 2", with(R"("p":1)", R"("p":2)")},
      {"salt not base64", with(R"("salt":")", R"("salt":"*")")},
      {"nonce missing", with(R"("nonce")", R"("nance")")},
      {"wrapped a number", with(R"("wrapped":")", R"("wrapped":1,"x":")")},
      {"oversized", good + QByteArray(70000, ' ')},
  };
  // The secret is the right one, so a refusal can only come from the document and must not be
  // reported as wrong_key.
  for (const auto& c : cases) {
    EXPECT_EQ(cryptoCodeOf(unwrapMasterKey("s", c.document).exceptionOrNull()), QStringLiteral("bad_format")) << c.name;
  }
}

constexpr char kFullDiskVariable[] = "VAULT_FULL_DISK_FOLDER";

// Run in a child inside its own user and mount namespace, where it may mount a 2 MiB tmpfs: a
// 3 MiB object written there fails with the disk's own error, and what was begun is removed.
TEST(VaultFullDisk, AFullDiskFailsWithItsErrorAndLeavesNothing) {
  // The variable is set only for the child, so one test body serves as both parent and child. The
  // child leaves through _Exit, which skips the rest of the test run and the parent's checks
  // below.
  if (qEnvironmentVariableIsSet(kFullDiskVariable)) {
    const QString folder = qEnvironmentVariable(kFullDiskVariable);
    const QString small = folder + QStringLiteral("/small");
    if (::mount("tmpfs", small.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
      testing::sayToParent("skip: no tmpfs mount");
      std::_Exit(0);
    }
    MasterKey key = generateMasterKey();
    const QByteArray plain = clipOfSize(3 * kMiB);
    // The source lies in the outer folder, since 3 MiB would not fit on the 2 MiB mount. Exit
    // codes 4 and 5 mark a failed preparation, apart from the results that are reported as text.
    QFile source(folder + QStringLiteral("/clip.src"));
    if (!source.open(QIODevice::WriteOnly) || source.write(plain) != plain.size()) std::_Exit(4);
    source.close();
    const auto sealed = encryptFile(source.fileName(), small + QStringLiteral("/clip.vlt.tmp"), *key, QStringLiteral("clip"));
    testing::sayToParent("encrypt: " + cryptoCodeOf(sealed.exceptionOrNull()).toUtf8());
    const QString object = folder + QStringLiteral("/clip.vlt");
    // Decryption needs an intact object, so this one is sealed outside the small disk; only its 3
    // MiB of plaintext goes there.
    const auto made = encryptFile(source.fileName(), object, *key, QStringLiteral("clip"));
    if (made.isFailure()) std::_Exit(5);
    const auto opened = decryptObject(object, *key, QStringLiteral("clip"), small + QStringLiteral("/clip.mp4"));
    testing::sayToParent("decrypt: " + cryptoCodeOf(opened.exceptionOrNull()).toUtf8());
    testing::sayToParent("left: " + QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u',').toUtf8());
    ::umount(small.toLocal8Bit().constData());
    std::_Exit(0);
  }
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty()) GTEST_SKIP() << "no unshare";
  testing::TempDir dir;
  // The mount point has to exist before the child starts, as mount does not create it.
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("small"))));
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kFullDiskVariable), dir.path());
  child.setProcessEnvironment(environment);
  // Being mapped to root in its own user namespace lets the child mount without real privileges,
  // and the separate mount namespace keeps the tmpfs out of the parent's view. The filter limits
  // the child to this one test.
  child.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                        QCoreApplication::applicationFilePath(),
                        QStringLiteral("--gtest_filter=VaultFullDisk.AFullDiskFailsWithItsErrorAndLeavesNothing")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString said = QString::fromUtf8(child.readAllStandardOutput());
  // A failing exit without any output is taken to mean that the system forbids such namespaces, so
  // the test is skipped. A child that did print something goes on to the checks.
  if (child.exitCode() != 0 && said.isEmpty()) GTEST_SKIP() << "no namespaces here: " << child.readAllStandardError().toStdString();
  if (said.contains(QLatin1String("skip: "))) GTEST_SKIP() << said.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  // 28 is ENOSPC on Linux: the cause must come through as it is and not as a general failure.
  EXPECT_TRUE(said.contains(QLatin1String("encrypt: io_error_28\n"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QLatin1String("decrypt: io_error_28\n"))) << said.toStdString();
  // The line break directly after the label matches only an empty listing; a leftover file name
  // would stand between them.
  EXPECT_TRUE(said.contains(QLatin1String("left: \n"))) << said.toStdString();
}

}  // namespace
}  // namespace app::vault
