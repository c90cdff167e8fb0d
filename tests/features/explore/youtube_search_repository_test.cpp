// The search page reader: what a listed line's numbers read as, how its cost grows with a line's
// size, and a page read from a stand-in yt-dlp.

#include "features/explore/youtube_search_repository.h"

#include "core/errors/result.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/growth_check.h"
#include "support/outside_number_cases.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

TEST(YouTubeSearchOutputTest, NumbersThatNoWholeNumberHoldsReadAsUnknown) {
  for (const testing::OutsideNumberCase& c : testing::outsideNumberCases()) {
    SCOPED_TRACE(c.literal);
    const QString line = QStringLiteral(R"({"id":"a","title":"T","duration":%1,"release_timestamp":%1})")
                             .arg(QString::fromLatin1(c.literal));
    const QList<YouTubeSearchResult> results = YouTubeSearchRepository::parseSearchOutput(line, 5);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].title, QStringLiteral("T"));
    EXPECT_EQ(results[0].durationSeconds, c.whole);
    const std::optional<QDateTime> released =
        c.epochSeconds ? std::optional(QDateTime::fromSecsSinceEpoch(*c.epochSeconds, Qt::UTC)) : std::nullopt;
    EXPECT_EQ(results[0].releaseTimestamp, released);
  }
}

TEST(YouTubeSearchOutputTest, ALineOfManyKeysParsesInLinearTime) {
  const testing::GrowthTimes times = testing::timeGrowth(1000, [](int size) {
    QString line = QStringLiteral(R"({"id":"a")");
    for (int i = 0; i < size; ++i) line += QStringLiteral(R"(,"k%1":%1)").arg(i);
    line += QLatin1Char('}');
    return [line] { EXPECT_EQ(YouTubeSearchRepository::parseSearchOutput(line, 1).size(), 1); };
  });
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

TEST(YouTubeSearchPageTest, APageIsReadFromTheToolsLines) {
  const testing::TempDir folder;
  testing::FakeTool tool;
  tool.out("[youtube:search] noise")
      .out(R"({"id":"a","title":"One","duration":61.5,"url":"https://www.youtube.com/watch?v=a"})")
      .out("{broken")
      .out(R"({"id":"b","title":"Two","duration":1e999,"release_timestamp":1700000000})");
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = testing::writeScriptTool(folder.path(), QStringLiteral("yt-dlp"), tool);
  const YouTubeSearchRepository repository(config);
  const core::Result<QList<YouTubeSearchResult>> page =
      testing::awaitTask(repository.searchPage(QStringLiteral("ytsearch2:x"), 1, 2));
  ASSERT_TRUE(page.isSuccess());
  const QList<YouTubeSearchResult>& results = page.dataOrThrow();
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].durationSeconds, 61);
  EXPECT_EQ(results[0].url, QStringLiteral("https://www.youtube.com/watch?v=a"));
  EXPECT_EQ(results[1].title, QStringLiteral("Two"));
  EXPECT_EQ(results[1].durationSeconds, std::nullopt);
  EXPECT_EQ(results[1].releaseTimestamp, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

}  // namespace
}  // namespace app::explore
