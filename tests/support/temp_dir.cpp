/*
 * Wraps a QTemporaryDir so that a problem with files shows up as a failure of the running test,
 * not as a puzzling result later on.
 */
#include "temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::testing {

// Qt replaces the XXXXXX with random letters, so test processes running side by side get different
// folders.
TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/app-test-XXXXXX")) {}

bool TempDir::isValid() const { return dir_.isValid(); }

QString TempDir::path() const { return dir_.path(); }

QString TempDir::filePath(const QString& name) const { return dir_.filePath(name); }

QString TempDir::writeFile(const QString& name, const QByteArray& bytes) const {
  const QString target = filePath(name);
  if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
    ADD_FAILURE() << "cannot create the folder for " << target.toStdString();
    return {};
  }
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    ADD_FAILURE() << "cannot write " << target.toStdString() << ": " << file.errorString().toStdString();
    return {};
  }
  // The file closes as the function returns, so its buffer is flushed before the caller opens the
  // path.
  return target;
}

void TempDirTest::SetUp() {
  // A fatal failure in SetUp keeps the test's body from running without a folder.
  ASSERT_TRUE(tempDir_.isValid()) << "no temporary folder under " << QDir::tempPath().toStdString();
}

}  // namespace app::testing
