/*
 * Checks that rnnoiseModelPath copies the shipped model to models/rnnoise.rnnn under the support
 * folder, replaces whatever occupies that place, and answers a failure when there is no shipped
 * file. Both the source and the target live in the fixture's temporary folder.
 */
#include "features/studio/domain/studio_rnnoise_model.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <vector>

namespace app::studio {
namespace {

// A file that cannot be opened reads as empty, which cannot equal the non-empty model, so the
// comparison fails instead of passing.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RnnoiseModelTest : public testing::TempDirTest {};

TEST_F(RnnoiseModelTest, TheModelIsCopiedOutOverWhateverSitsInItsPlace) {
  const QByteArray model = "rnnoise-nu model file version 1\n" + QByteArray(4096, '1');
  const QString resource = tempDir().filePath(QStringLiteral("shipped.rnnn"));
  {
    // The inner scope closes the file, so its buffered bytes are on disk before the copy starts.
    QFile file(resource);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model);
  }
  struct Case {
    const char* name;
    std::function<void(const QString& target)> before;
  };
  const std::vector<Case> cases{
      {"nothing yet", [](const QString&) {}},
      {"a corrupt model", [](const QString& t) {
         QFile file(t);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // Same header and same length as the real model, so a check of either alone would wrongly
         // keep it.
         file.write("rnnoise-nu model file version 1\n" + QByteArray(4096, '0'));
       }},
      {"a FIFO", [](const QString& t) { ASSERT_EQ(::mkfifo(QFile::encodeName(t).constData(), 0600), 0); }},
      {"a folder", [](const QString& t) { ASSERT_TRUE(QDir().mkpath(t + QStringLiteral("/inside"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own support folder; otherwise the model placed by one would already be
    // there for the next.
    const QString support = tempDir().filePath(QStringLiteral("support-") + QString::fromLatin1(c.name).replace(u' ', u'-'));
    const QString target = support + QStringLiteral("/models/rnnoise.rnnn");
    ASSERT_TRUE(QDir().mkpath(support + QStringLiteral("/models")));
    c.before(target);
    const core::Result<QString> placed = testing::awaitTask(rnnoiseModelPath(support, resource));
    ASSERT_TRUE(placed.isSuccess());
    EXPECT_EQ(placed.dataOrThrow(), target);
    EXPECT_TRUE(QFileInfo(target).isFile());
    EXPECT_EQ(fileBytes(target), model);
    // No partial copy may stay behind beside the target.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
  }
}

TEST_F(RnnoiseModelTest, ABuildWithoutTheModelAnswersAFailure) {
  const QString missing = tempDir().filePath(QStringLiteral("no-such.rnnn"));
  EXPECT_FALSE(rnnoiseModelShipped(missing));
  const core::Result<QString> placed = testing::awaitTask(rnnoiseModelPath(tempDir().filePath(QStringLiteral("support")), missing));
  EXPECT_TRUE(placed.isFailure());
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("support/models/rnnoise.rnnn"))));
}

}  // namespace
}  // namespace app::studio
