/*
 * Checks how a start result is reduced to one outcome. Started is decided before the other flags,
 * and a failure counts as failed only if it carries a message with visible text; otherwise it
 * reads as cancelled.
 */
#include "features/download_views/public/options/download_start_result.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using StartOutcome = DownloadStartResult::Outcome;

TEST(DownloadStartResultTest, ResultsReadAsStartedThenCancelledThenFailedWithAMessage) {
  // One row is filled by hand with contradicting fields, as the factory functions would not build
  // such a mix.
  const struct {
    const char* label;
    DownloadStartResult result;
    StartOutcome expected;
  } cases[] = {
      {"started with a warning", DownloadStartResult::startedWith(7, QStringLiteral("Container changed")),
       StartOutcome::started},
      {"started wins over a stray flag", {true, std::nullopt, true, QStringLiteral("x"), 3}, StartOutcome::started},
      {"cancelled", DownloadStartResult::cancelledResult(), StartOutcome::cancelled},
      {"failed without a message", DownloadStartResult::failedWith(std::nullopt), StartOutcome::cancelled},
      {"failed with a blank message", DownloadStartResult::failedWith(QStringLiteral("  ")), StartOutcome::cancelled},
      {"failed", DownloadStartResult::failedWith(QStringLiteral("Disk full")), StartOutcome::failed},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.outcome(), c.expected) << c.label;
  EXPECT_EQ(DownloadStartResult::startedWith(7).downloadId, 7);
  // Equal addresses show that one shared object is returned by reference.
  EXPECT_EQ(&DownloadStartResult::cancelledResult(), &DownloadStartResult::cancelledResult());
  EXPECT_FALSE(DownloadStartResult::startedPlain().downloadId);
}

}  // namespace
}  // namespace app::download_views
