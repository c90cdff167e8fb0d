/*
 * Builds an update state that is ready to install, backed by a real file on disk. Checksum and
 * signature are both computed from the image bytes in memory, the same bytes that are written to
 * the file.
 */
#include "support/ready_update.h"

#include "support/minisign_key.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::testing {

QString readyUpdateSha256(const QByteArray& image) {
  return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

core::UpdateState writeReadyUpdate(const QString& folder, const QString& version, const QByteArray& image,
                                   const MinisignKey* key) {
  core::UpdateState ready;
  ready.status = core::UpdateStatus::readyToInstall;
  ready.version = version;
  ready.checksum = readyUpdateSha256(image);
  ready.filePath = QDir(folder).filePath(QStringLiteral("tarnu_update_%1.tar.zst").arg(version));
  QDir().mkpath(folder);
  QFile file(ready.filePath);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << ready.filePath.toStdString();
  EXPECT_EQ(file.write(image), image.size());
  file.close();
  // Without a key the signature keeps its default value, which gives tests an unsigned update.
  if (key) ready.signature = key->sign(image, QStringLiteral("release"));
  return ready;
}

}  // namespace app::testing
