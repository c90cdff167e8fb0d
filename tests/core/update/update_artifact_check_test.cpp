/*
 * Exercises verifyUpdateArtifact with a file on disk, an offered SHA-256 and a minisign signature.
 * The fixture makes one artifact with its matching key, signature and checksum; the test lets that
 * set pass and then spoils it case by case. A refusal has to carry the error text of its cause and
 * delete the file, while an accepted file stays and yields the signature's trusted comment.
 */
#include "core/update/update_artifact_check.h"

#include "support/await_task.h"
#include "support/minisign_key.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace app::core {
namespace {

using testing::awaitTask;
using testing::MinisignKey;

class UpdateArtifactCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Three bytes past 5 MiB, so a reader that works in larger power-of-two blocks ends on a short
    // one. The fill below starts 0, 76, 152, 228, 51 and repeats only after 253 bytes, which keeps
    // neighbouring blocks from being equal.
    artifact_ = QByteArray(5 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < artifact_.size(); ++i) artifact_[i] = static_cast<char>((i * 7919) % 253);
    key_ = std::make_unique<MinisignKey>(dir_.path(), QStringLiteral("current"));
    signature_ = key_->sign(artifact_, QStringLiteral("tarnu 2.0.0"));
    sha256_ = QString::fromLatin1(QCryptographicHash::hash(artifact_, QCryptographicHash::Sha256).toHex());
  }
  QString write(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("tarnu_update_2.0.0.tar.zst"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The destructor of the local QFile closes and flushes it on return, so the check finds the
    // whole content on disk.
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
  QByteArray artifact_;
  std::unique_ptr<MinisignKey> key_;
  QByteArray signature_;
  QString sha256_;
};

TEST_F(UpdateArtifactCheckTest, OnlyTheOfferedFileWithAVerifyingSignatureIsKept) {
  const QString path = write(artifact_);
  // Upper case and outer spaces in the offered checksum must not matter.
  const auto kept = awaitTask(verifyUpdateArtifact(path, QStringLiteral(" ") + sha256_.toUpper() + QStringLiteral(" "),
                                                   signature_, {key_->publicKey()}));
  ASSERT_TRUE(kept.isSuccess()) << kept.toString().toStdString();
  EXPECT_EQ(kept.dataOrThrow().trustedComment, QStringLiteral("tarnu 2.0.0"));
  EXPECT_TRUE(QFile::exists(path));

  const MinisignKey stranger(dir_.path(), QStringLiteral("stranger"));
  QByteArray flippedFile = artifact_;
  flippedFile[flippedFile.size() - 1] = static_cast<char>(flippedFile[flippedFile.size() - 1] ^ 0x01);
  QList<QByteArray> lines = signature_.split('\n');
  QByteArray raw = QByteArray::fromBase64(lines[1]);
  // The second line of a minisign signature holds 2 algorithm bytes, 8 key id bytes and 64
  // signature bytes, so offset 40 lies in the signature proper. The key id stays intact, and the
  // case ends in "bad signature" rather than "unknown key".
  raw[40] = static_cast<char>(raw[40] ^ 0x01);
  lines[1] = raw.toBase64();
  const QByteArray flippedSignature = lines.join('\n');
  // With the checksum recomputed for the altered file, the checksum step passes and only the
  // signature can refuse it.
  const QString flippedSha = QString::fromLatin1(QCryptographicHash::hash(flippedFile, QCryptographicHash::Sha256).toHex());
  const struct {
    const char* name;
    QByteArray file;
    QString sha256;
    QByteArray signature;
    QList<MinisignPublicKey> trusted;
    const char* error;
  } cases[] = {
      {"one flipped byte in the file", flippedFile, sha256_, signature_, {key_->publicKey()}, "Checksum mismatch"},
      {"a flipped file its offer matches", flippedFile, flippedSha, signature_, {key_->publicKey()}, "bad signature"},
      {"one flipped byte in the signature", artifact_, sha256_, flippedSignature, {key_->publicKey()}, "bad signature"},
      {"no signature", artifact_, sha256_, QByteArray(), {key_->publicKey()}, "malformed"},
      {"signed by another key", artifact_, sha256_, stranger.sign(artifact_, QStringLiteral("x")), {key_->publicKey()},
       "unknown key"},
      {"no trusted key", artifact_, sha256_, signature_, {}, "unknown key"},
      {"63 digits", artifact_, sha256_.left(63), signature_, {key_->publicKey()}, "Checksum mismatch"},
      {"an algorithm prefix", artifact_, QStringLiteral("sha256:") + sha256_, signature_, {key_->publicKey()},
       "Checksum mismatch"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, since the refusal before it has deleted the file.
    const QString written = write(c.file);
    const auto refused = awaitTask(verifyUpdateArtifact(written, c.sha256, c.signature, c.trusted));
    ASSERT_TRUE(refused.isFailure()) << c.name;
    EXPECT_TRUE(refused.toString().contains(QLatin1String(c.error))) << c.name << ": " << refused.toString().toStdString();
    EXPECT_FALSE(QFile::exists(written)) << c.name << ": an unverified file stayed";
  }
  EXPECT_TRUE(awaitTask(verifyUpdateArtifact(dir_.filePath(QStringLiteral("missing")), sha256_, signature_,
                                             {key_->publicKey()}))
                  .isFailure());
}

}  // namespace
}  // namespace app::core
