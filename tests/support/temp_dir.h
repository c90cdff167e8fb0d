#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace app::testing {

// A folder that exists for the lifetime of the object and is removed with everything in it.
class TempDir final {
 public:
  TempDir();
  Q_DISABLE_COPY_MOVE(TempDir)

  bool isValid() const;
  QString path() const;
  // Absolute path of `name` inside the folder; `name` may contain sub-folders.
  QString filePath(const QString& name) const;
  // Writes `bytes` to `name` (creating sub-folders) and answers the absolute path. On failure the
  // current test fails and the answer is empty.
  QString writeFile(const QString& name, const QByteArray& bytes) const;

 private:
  QTemporaryDir dir_;
};

// Base for tests that need a folder of their own: each test gets a fresh one.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const TempDir& tempDir() const { return tempDir_; }

 private:
  TempDir tempDir_;
};

}  // namespace app::testing
