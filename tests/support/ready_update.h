#pragma once

// A downloaded update as the download leaves it: the image written to a folder, its SHA-256 and,
// with a key, its detached signature, so that an install checks a real file again right before it
// runs the installer.
//
//   const core::UpdateState ready = testing::writeReadyUpdate(dir.path(), QStringLiteral("2.0"));
//   offers.setAnswer(core::UpdateCheckResponse{true, false, ready.version, ready.checksum});
//   updates.setState(ready);

#include "core/update/auto_update_notifier.h"
#include "support/minisign_key.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::testing {

inline QString readyUpdateSha256(const QByteArray& image) {
  return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

// The ready state of `version` whose image (`image`) lies in `folder`, signed by `key` when given.
inline core::UpdateState writeReadyUpdate(const QString& folder, const QString& version,
                                          const QByteArray& image = QByteArrayLiteral("the offered image"),
                                          const MinisignKey* key = nullptr) {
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
  if (key) ready.signature = key->sign(image, QStringLiteral("release"));
  return ready;
}

}  // namespace app::testing
