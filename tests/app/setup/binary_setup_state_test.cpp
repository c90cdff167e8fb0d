/*
 * Checks the rules that turn plain setup values into what the screen displays: the progress
 * fraction, the visual state, the moving bar, the buttons and the apt command line. States are
 * filled in by hand and read back directly, with no controller, widget or event loop involved.
 */
#include "app/setup/binary_setup_state.h"

#include <gtest/gtest.h>

namespace app::setup {
namespace {

using core::BinaryDownloadStatus;
using core::BinaryType;

TEST(BinarySetupProgressTest, CombinesTheFinishedToolsWithTheCurrentOne) {
  struct Case {
    int done;
    int total;
    double fraction;
    bool complete;
    double expected;
  };
  // The result is (done + fraction) / total, kept between 0 and 1: (2 + 0.5) / 4 gives 0.625, 5 of
  // 4 gives 1 and -3 of 4 gives 0. A total of zero or less gives 0, unless complete is set, which
  // gives 1.
  const Case cases[] = {
      {2, 4, 0.0, false, 0.5}, {2, 4, 0.5, false, 0.625}, {0, 0, 0.7, false, 0.0}, {0, -1, 0.0, false, 0.0},
      {0, 0, 0.0, true, 1.0},  {5, 4, 0.9, false, 1.0},   {-3, 4, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(binarySetupProgress(c.done, c.total, c.fraction, c.complete), c.expected)
        << c.done << "/" << c.total << " + " << c.fraction;
  }
}

TEST(BinarySetupStateTest, DerivesTheVisualStateBarAndButtons) {
  BinarySetupState preparing;
  EXPECT_EQ(preparing.visualState(), BinarySetupVisualState::preparing);
  EXPECT_TRUE(preparing.indeterminate()) << "nothing shown yet";

  BinarySetupState failed;
  // All three flags are set together to test precedence, not a state expected in practice.
  failed.error = QStringLiteral("x");
  failed.limited = true;
  failed.complete = true;
  EXPECT_EQ(failed.visualState(), BinarySetupVisualState::failed) << "a failure outranks everything";
  EXPECT_EQ(toString(failed.visualState()), QStringLiteral("BinarySetupVisualState.failed"));

  struct Case {
    std::optional<BinaryDownloadStatus> status;
    qint64 totalBytes;
    double floor;
    bool expected;
  };
  // Starting and extracting have no measurable progress, and a download has none while its total
  // size is 0. Without a status the floor decides: 0.25 gives a fixed bar, 0.0 a moving one.
  const Case cases[] = {
      {BinaryDownloadStatus::starting, 100, 0.5, true},     {BinaryDownloadStatus::extracting, 100, 0.5, true},
      {BinaryDownloadStatus::downloading, 0, 0.5, true},    {BinaryDownloadStatus::downloading, 100, 0.0, false},
      {BinaryDownloadStatus::completed, 0, 0.5, false},     {std::nullopt, 0, 0.25, false},
      {std::nullopt, 0, 0.0, true},
  };
  for (const Case& c : cases) {
    BinarySetupState state;
    state.totalCount = 4;
    state.currentStatus = c.status;
    state.currentTotalBytes = c.totalBytes;
    state.progressFloor = c.floor;
    EXPECT_EQ(state.indeterminate(), c.expected) << (c.status ? binaryDownloadStatusName(*c.status).toStdString() : "none")
                                                 << " bytes " << c.totalBytes << " floor " << c.floor;
  }

  BinarySetupState running;
  running.running = true;
  EXPECT_FALSE(running.canRetry());
  EXPECT_FALSE(running.continueEnabled());
  BinarySetupState downloading;
  // Downloading on its own blocks a retry but leaves Continue usable, whereas running blocks both.
  downloading.downloading = true;
  EXPECT_FALSE(downloading.canRetry());
  EXPECT_TRUE(downloading.continueEnabled());
}

TEST(BinarySetupStateTest, TheInstallCommandNamesEachPackageOnceInToolOrder) {
  // The order comes from the tools and not from the argument: deno is passed first and twice, yet
  // nodejs appears once and last. An empty list gives an empty string instead of a command without
  // packages.
  EXPECT_EQ(aptInstallCommand({BinaryType::deno, BinaryType::ytDlp, BinaryType::deno, BinaryType::galleryDl, BinaryType::ffmpeg}),
            QStringLiteral("sudo apt install yt-dlp ffmpeg gallery-dl nodejs"));
  EXPECT_EQ(aptInstallCommand({}), QString());
}

}  // namespace
}  // namespace app::setup
