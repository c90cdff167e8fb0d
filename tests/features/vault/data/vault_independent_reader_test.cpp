/*
 * Encrypts clips under the master key of a fresh passphrase vault, has a Python script decrypt
 * each one, and compares SHA-256 digests. The script gets the passphrase and the file paths but
 * not the key, so a pass means that both the key store and the objects can be read from outside
 * the C++ code.
 */
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_key_service.h"

#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

// A reader written apart from this code (PyNaCl) opens what the vault wrote: the key store with
// the passphrase, then each object with the key it derives itself.
TEST(VaultIndependentReader, OpensTheKeystoreAndEveryObject) {
  QProcess probe;
  probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import nacl.bindings")});
  // waitForFinished also returns false when python3 cannot be started, so a machine without it
  // skips the test instead of failing it.
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0) GTEST_SKIP() << "python3-nacl is missing";

  testing::TempDir dir;
  VaultPathResolver paths(dir.filePath(QStringLiteral("Vault")));
  VaultKeyServiceImpl keys(paths, nullptr);
  ASSERT_TRUE(testing::awaitTask(keys.setup(VaultUnlockMode::passphrase, QStringLiteral("pässphrase 1"))).isSuccess());
  const MasterKey key = keys.currentMasterKey();

  // An empty clip, exactly 1 MiB, one byte more, and 5 * 524288 bytes = 2.5 MiB: no content, a
  // round size, a one-byte tail and a half-MiB tail.
  for (const qint64 size : {qint64(0), qint64(1) << 20, (qint64(1) << 20) + 1, qint64(5) << 19}) {
    SCOPED_TRACE(size);
    // left() trims whatever the generator gives beyond the size asked for; the assertion below
    // catches a clip that is too short.
    const QByteArray clip = size == 0 ? QByteArray() : testing::noisyMp4Bytes(size).left(size);
    ASSERT_EQ(clip.size(), size);
    const QString id = QStringLiteral("clip-%1").arg(size);
    const QString source = dir.writeFile(id + QStringLiteral(".mp4"), clip);
    const QString object = paths.objectFile(id).dataOrThrow();
    ASSERT_TRUE(encryptFile(source, object, *key, id).isSuccess());
    const QString out = dir.filePath(id + QStringLiteral(".py.out"));
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {testing::sourcePath(QStringLiteral("tests/features/vault/data/vault_reader.py")), paths.keystoreFile(),
                  QStringLiteral("pässphrase 1"), object, id, out});
    ASSERT_TRUE(reader.waitForFinished(120000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QFile decrypted(out);
    ASSERT_TRUE(decrypted.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(decrypted.readAll(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(clip, QCryptographicHash::Sha256));
  }
}

}  // namespace
}  // namespace app::vault
