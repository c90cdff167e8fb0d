/*
 * Reads additional trusted keys from a file named by an environment variable, but only when
 * APP_TEST_RELEASE_KEYS is defined at compile time; otherwise the reading code is not compiled in
 * and the list is empty.
 */
#include "core/update/test_release_keys.h"

#include "core/logging/app_logger.h"
#include "core/update/release_signature.h"

#include <QtCore/QFile>
#include <QtCore/QtGlobal>

namespace app::core {

bool testReleaseKeysBuiltIn() {
#ifdef APP_TEST_RELEASE_KEYS
  return true;
#else
  return false;
#endif
}

QList<MinisignPublicKey> testReleaseKeysFromEnvironment() {
  QList<MinisignPublicKey> keys;
#ifdef APP_TEST_RELEASE_KEYS
  const QString path = qEnvironmentVariable(kTestReleaseKeysVariable);
  if (path.isEmpty()) return keys;
  QFile file(path);
  // A public key file is two short lines; anything far larger is not one.
  if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) return keys;
  // Comment lines are skipped one by one, so several public key files can be joined into one.
  // Lines that do not parse are dropped silently.
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromLatin1(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1String("untrusted comment:"))) continue;
    auto key = MinisignPublicKey::parse(line);
    if (key.isSuccess()) keys.push_back(key.dataOrThrow());
  }
  // Logged even when the count is 0, which shows that the file was read but held no usable key.
  appLogger.warning(QStringLiteral("[Updates] this test build trusts %1 test release key(s)").arg(keys.size()));
#endif
  return keys;
}

}  // namespace app::core
