#pragma once

// A passwordless minisign key pair made in the test by the real tool, and files signed with it,
// so that release signatures are checked in their real format.
//
//   const MinisignKey key(dir.path(), QStringLiteral("current"));
//   host.addBody(path + ".minisig", key.sign(manifest, QStringLiteral("release")));

#include "core/update/release_signature.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::testing {

class MinisignKey {
 public:
  explicit MinisignKey(const QString& dir, const QString& name)
      : publicPath_(dir + QLatin1Char('/') + name + QStringLiteral(".pub")),
        secretPath_(dir + QLatin1Char('/') + name + QStringLiteral(".key")),
        dir_(dir) {
    run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("-p"), publicPath_,
         QStringLiteral("-s"), secretPath_});
    QFile file(publicPath_);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    publicText_ = QString::fromLatin1(file.readAll());
  }

  core::MinisignPublicKey publicKey() const { return core::MinisignPublicKey::parse(publicText_).dataOrThrow(); }

  // The signature file of data, with that trusted comment.
  QByteArray sign(const QByteArray& data, const QString& trustedComment) const {
    const QString path = dir_ + QStringLiteral("/signed");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    run({QStringLiteral("-S"), QStringLiteral("-s"), secretPath_, QStringLiteral("-m"), path, QStringLiteral("-t"),
         trustedComment, QStringLiteral("-x"), path + QStringLiteral(".minisig")});
    QFile signature(path + QStringLiteral(".minisig"));
    EXPECT_TRUE(signature.open(QIODevice::ReadOnly));
    return signature.readAll();
  }

 private:
  static void run(const QStringList& arguments) {
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStandardPaths::findExecutable(QStringLiteral("minisign")), arguments);
    ASSERT_TRUE(tool.waitForFinished(-1));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }

  QString publicPath_;
  QString secretPath_;
  QString dir_;
  QString publicText_;
};

}  // namespace app::testing
