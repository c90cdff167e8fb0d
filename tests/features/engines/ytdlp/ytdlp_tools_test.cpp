// The engine's tool lookup over a real tool registry: its answer is kept between runs and read
// again once the registry says its tools changed, as an update of yt-dlp does.

#include "features/engines/ytdlp/ytdlp_tools.h"

#include "core/tools/binary_manager.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

class YtDlpToolsLookupTest : public app::testing::TempDirTest {
 protected:
  QString toolFolder() const { return tempDir().filePath(QStringLiteral("system")); }

  // A yt-dlp that answers `version` to every question, in place of the one before.
  void placeEngine(const QByteArray& version) {
    ASSERT_TRUE(QDir().mkpath(toolFolder()));
    QFile::remove(QDir(toolFolder()).filePath(QStringLiteral("yt-dlp")));
    app::testing::FakeTool tool;
    tool.out(version);
    ASSERT_FALSE(app::testing::writeScriptTool(toolFolder(), QStringLiteral("yt-dlp"), tool).isEmpty());
  }

  std::unique_ptr<core::BinaryManager> makeRegistry() {
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    options.systemTools = core::SystemToolSearch{{toolFolder()}, false};
    options.pythonCandidates = {};
    return std::make_unique<core::BinaryManager>(std::move(options));
  }
};

TEST_F(YtDlpToolsLookupTest, AReplacedEngineIsFoundByTheNextLookupOnceTheRegistrySaysSo) {
  placeEngine("2024.01.01");
  std::unique_ptr<core::BinaryManager> registry = makeRegistry();
  YtDlpTools tools(registry.get());
  app::testing::awaitTask(tools.resolve());
  ASSERT_TRUE(tools.isResolved());
  EXPECT_EQ(tools.ytDlpPath(), std::optional(QDir(toolFolder()).filePath(QStringLiteral("yt-dlp"))));
  EXPECT_EQ(tools.ytDlpVersion(), std::optional(QStringLiteral("2024.01.01")));

  // Replaced behind the registry's back: the kept answer stands.
  placeEngine("2025.12.31.123456");
  app::testing::awaitTask(tools.resolve());
  EXPECT_EQ(tools.ytDlpVersion(), std::optional(QStringLiteral("2024.01.01")));

  // The registry tells of the change: the next lookup reads the new engine.
  core::refreshBinaryAvailability(*registry);
  EXPECT_FALSE(tools.isResolved());
  app::testing::awaitTask(tools.resolve());
  EXPECT_TRUE(tools.isResolved());
  EXPECT_EQ(tools.ytDlpVersion(), std::optional(QStringLiteral("2025.12.31.123456")));
}

}  // namespace
}  // namespace app::engines
