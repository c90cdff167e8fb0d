/*
 * Checks that DownloadsState::copyWith carries over what the caller leaves unset, except the
 * error, which has to be passed again to survive, and that a failed row waiting for a slot stays
 * out of the clearable count.
 */
#include "features/downloads/public/queue/downloads_state.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(DownloadsStateTest, ACopyKeepsEverythingButTheErrorItIsNotGiven) {
  DownloadEntity failed;
  failed.id = 1;
  failed.status = DownloadStatus::failed;
  DownloadEntity waiting = failed;
  waiting.id = 2;
  DownloadsState state;
  state.downloads = {failed, waiting};
  state.error = QStringLiteral("Something went wrong");
  state.fileMissingIds = {7};
  state.activePlaylist = PlaylistSession{QStringLiteral("p"), QStringLiteral("Mix"), QStringLiteral("batch_p"), 3};
  state.waitingForSlotIds = {2};

  const DownloadsState cleared = state.copyWith({});
  EXPECT_FALSE(cleared.error) << "a copy without an error clears it";
  EXPECT_EQ(cleared.downloads, state.downloads);
  EXPECT_EQ(cleared.fileMissingIds, state.fileMissingIds);
  EXPECT_EQ(cleared.activePlaylist, state.activePlaylist) << "a session cannot be copied away";
  EXPECT_EQ(cleared.waitingForSlotIds, state.waitingForSlotIds);

  DownloadsState::Changes keep;
  keep.error = state.error;
  // A set that is given but empty replaces the stored {7}, whereas the copy above, given no set,
  // kept it.
  keep.fileMissingIds = QSet<qint64>{};
  const DownloadsState kept = state.copyWith(keep);
  EXPECT_EQ(kept.error, state.error);
  EXPECT_TRUE(kept.fileMissingIds.isEmpty());

  // Rows 1 and 2 have both failed, but 2 is in waitingForSlotIds, which leaves row 1.
  EXPECT_EQ(state.clearableFailedCount(), 1) << "a failure waiting for a slot is not cleared";
  EXPECT_TRUE(state.isFileMissing(7));
}

}  // namespace
}  // namespace app::downloads
