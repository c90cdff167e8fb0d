/*
 * Keeps one YouTube read and one link read, then checks that neither is handed out while the kill
 * switch is on and that the YouTube one comes back once it is reset.
 */
#include "features/engines/ytdlp/ytdlp_kept_reads.h"

#include "core/backend/engine_kill_switches.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

// The backend's kill switch keeps downloads from starting from a kept analysis while it is on;
// the analysis itself stays for when it goes off again.
TEST(YtDlpKeptReadsTest, TheKeptAnalysisSwitchMakesDownloadsReadTheLinkAfresh) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const YtDlpWorkspace workspace(root.path());
  YtDlpKeptReads reads({}, workspace);
  YtDlpAnalysisRequest request;
  request.url = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  request.extractorClient = QStringLiteral("web");
  const QString info = QStringLiteral(R"({"id": "abcdefghijk", "formats": [{"format_id": "18"}], "live_status": "not_live"})");
  reads.keepYouTubeRead(request, info);
  reads.keepLinkRead(YtDlpAnalysisRequest{QStringLiteral("https://example.org/clip")}, info);

  // The switch is set after reads was built and filled, so it has to be looked up when a read is
  // taken, not when it is kept.
  backend::EngineKillSwitches::apply({{QStringLiteral("engine_kept_info_json_off"), true}}, nullptr);
  EXPECT_FALSE(app::testing::awaitTask(reads.takeKeptYouTubeRead(request.url, QStringLiteral("web"), std::nullopt)));
  EXPECT_FALSE(app::testing::awaitTask(reads.takeKeptLinkRead(QStringLiteral("https://example.org/clip"), std::nullopt, 7, false)));
  backend::EngineKillSwitches::resetForTesting();
  // Getting the same text back shows that the refused take above did not use up the entry.
  EXPECT_EQ(app::testing::awaitTask(reads.takeKeptYouTubeRead(request.url, QStringLiteral("web"), std::nullopt)), info);
}

}  // namespace
}  // namespace app::engines
