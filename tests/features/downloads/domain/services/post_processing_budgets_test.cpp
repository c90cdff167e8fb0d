/*
 * Checks how long a post-processing step may take before it counts as stuck.
 * resolvePostProcessingTimeout turns byte counts, video height and duration into seconds,
 * attemptBudget picks its inputs from what a running attempt has shown so far, and
 * mergeBudgetBytes measures the workspace on disk to supply the byte count. The cases pin the
 * floors, caps and fallbacks, so changing a constant in the service means changing a row here.
 */
#include "features/downloads/domain/services/post_processing_budgets.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

constexpr qint64 kMiB = 1048576;

// A merge gets one second per MiB, held between 300 and 2700: 2048 MiB gives 2048 s, while 4096
// MiB stops at 2700. Audio extraction takes four times the duration (600 s gives 2400) or 900
// without one. At height 2160 a conversion takes eight times the duration, so 600 s gives 4800,
// but 100 s would give only 800 and is raised to 2700. The largest result is 14400, and the last
// row expects it even for a duration whose plain product would overflow qint64.
TEST(PostProcessingBudgetsTest, MergesByBytesAndConversionsByHeightAndDuration) {
  struct Case {
    bool extractAudio;
    qint64 bytes;
    std::optional<QString> target;
    std::optional<qint64> height;
    std::optional<qint64> duration;
    qint64 expected;
  };
  const Case cases[] = {
      {false, 100 * kMiB, std::nullopt, std::nullopt, std::nullopt, 300},  // raised to the minimum
      {false, 2048 * kMiB, std::nullopt, std::nullopt, std::nullopt, 2048},
      {false, 4096 * kMiB, std::nullopt, std::nullopt, std::nullopt, 2700},
      {false, 0, std::nullopt, 2160, 7200, 300},                           // a merge ignores the height
      {true, 0, std::nullopt, std::nullopt, std::nullopt, 900},
      {true, 0, std::nullopt, std::nullopt, 600, 2400},
      {false, 0, QStringLiteral("mp4"), 2160, 600, 4800},
      {false, 0, QStringLiteral("mp4"), 2160, 100, 2700},
      {false, 0, QStringLiteral("mp4"), 1440, std::nullopt, 1800},
      {false, 0, QStringLiteral("mp4"), 4320, 2400, 14400},
      {false, 0, QStringLiteral("mp4"), 4320, std::numeric_limits<qint64>::max() / 2, 14400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PostProcessingBudgets::resolvePostProcessingTimeout(c.extractAudio, c.bytes, c.target, c.height, c.duration)
                  .count(),
              c.expected)
        << c.bytes << " bytes, height " << c.height.value_or(0) << ", duration " << c.duration.value_or(0);
  }
}

TEST(PostProcessingBudgetsTest, AnAttemptBudgetsAConversionOnceItIsSeenAndReadsTheHeightFromTheLabel) {
  // A plain merge until the conversion shows up; then the 2160p tier.
  EXPECT_EQ(PostProcessingBudgets::attemptBudget(false, 0, false, std::nullopt, QStringLiteral("2160p60"), std::nullopt, 600),
            std::chrono::seconds(300));
  // Only the third argument differs from the call before. Now the 2160 read from "2160p60" counts,
  // and 8 x 600 gives 4800.
  EXPECT_EQ(PostProcessingBudgets::attemptBudget(false, 0, true, std::nullopt, QStringLiteral("2160p60"), std::nullopt, 600),
            std::chrono::seconds(4800));
  // Without a readable label the height cap decides.
  EXPECT_EQ(PostProcessingBudgets::attemptBudget(false, 0, false, QStringLiteral("mp4"), QStringLiteral("Best"), 1440,
                                                 std::nullopt),
            std::chrono::seconds(1800));
}

TEST(PostProcessingBudgetsTest, DurationsAreWrittenShortForLogsAndMessages) {
  EXPECT_EQ(PostProcessingBudgets::formatDurationForLog(std::chrono::seconds(45)), QStringLiteral("45s"));
  EXPECT_EQ(PostProcessingBudgets::formatDurationForLog(std::chrono::seconds(300)), QStringLiteral("5m"));
  EXPECT_EQ(PostProcessingBudgets::formatDurationForLog(std::chrono::seconds(7200)), QStringLiteral("2h"));
  EXPECT_EQ(PostProcessingBudgets::formatDurationForLog(std::chrono::seconds(5400)), QStringLiteral("1h 30m"));
  EXPECT_EQ(PostProcessingBudgets::formatDurationForLog(std::chrono::seconds(10)), QStringLiteral("10s"));
}

TEST(PostProcessingBudgetsTest, TheMergeBytesCountPlainFilesBelowTheWorkspaceButNotLinks) {
  // The helper deletes the folder when it goes out of scope, so the tasks must be awaited inside
  // this test.
  testing::TempDir dir;
  const QString workspace = dir.filePath(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(workspace + QStringLiteral("/nested")));
  // ASSERT_TRUE needs a function returning void, and on failure it leaves just this lambda. The
  // QFile closes on return, so the full size is on disk before anything is measured.
  auto write = [](const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
  };
  write(workspace + QStringLiteral("/a.part"), 3000);
  write(workspace + QStringLiteral("/nested/b.f137.mp4"), 2000);
  const QString outside = dir.filePath(QStringLiteral("big.bin"));
  write(outside, 50000);
  ASSERT_TRUE(QFile::link(outside, workspace + QStringLiteral("/link.bin")));

  // The answer is the larger of the given count and the sum found: 3000 + 2000 beats 100 but loses
  // to 9000. Following the link would add 50000. A missing folder or no workspace leaves the given
  // count as it is.
  EXPECT_EQ(testing::awaitTask(PostProcessingBudgets::mergeBudgetBytes(100, workspace)), 5000);
  EXPECT_EQ(testing::awaitTask(PostProcessingBudgets::mergeBudgetBytes(9000, workspace)), 9000);
  EXPECT_EQ(testing::awaitTask(PostProcessingBudgets::mergeBudgetBytes(7, dir.filePath(QStringLiteral("gone")))), 7);
  EXPECT_EQ(testing::awaitTask(PostProcessingBudgets::mergeBudgetBytes(7, std::nullopt)), 7);
  // A link to a folder is not followed either.
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("linked-work"))));
  // The link leads to a folder holding well over 50000 bytes, so an answer of 1 shows that nothing
  // behind it was counted.
  EXPECT_EQ(testing::awaitTask(PostProcessingBudgets::mergeBudgetBytes(1, dir.filePath(QStringLiteral("linked-work")))), 1);
}

}  // namespace
}  // namespace app::downloads
