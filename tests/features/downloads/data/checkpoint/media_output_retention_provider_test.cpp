// The application's sweeper over real download rows: idle rows' workspaces are cleaned, active
// ones are left alone.

#include "features/downloads/data/checkpoint/media_output_retention.h"

#include "features/downloads/data/checkpoint/checkpoint_test_support.h"
#include "features/downloads/data/download_data_test_support.h"

namespace app::downloads::checkpoint_testing {
namespace {

// Checks that a retention object built over real download rows deletes the working files of a
// completed download and spares those of one still downloading. The fixture helper gives each row
// a workspace and walks its journal from creation to confirmed delivery, so the two rows differ in
// status and name alone. The test then builds the retention object, which sweeps without any
// further call, and runs the event loop until the completed row's files are gone.
class MediaOutputRetentionProviderTest : public app::testing::DownloadDataTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess()); }

  // A row whose temp folder holds a delivered journal of its own id.
  QString deliveredRow(DownloadStatus status, const QString& name) {
    const qint64 id = insertRow(status, QStringLiteral("https://example.test/") + name);
    const QString ws = tempDir().filePath(name);
    tempDir().writeFile(name + QStringLiteral("/clip.mp4"), QByteArray(700, 'c'));
    tempDir().writeFile(name + QStringLiteral("/out.mp4"), QByteArray(300, 'o'));
    const QString library = tempDir().filePath(name + QStringLiteral("-library"));
    QDir().mkpath(library);
    {
      HeldLease lease(ws, id);
      EXPECT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
      EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
      EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))), "accepted");
      EXPECT_EQ(refusalOf(await(lease->beginDelivery(library, {QStringLiteral("Final.mp4")}))), "accepted");
      // QFile::copy fails when its target exists, so this also proves that beginDelivery did not
      // write Final.mp4 itself. The copy comes before confirmDelivered, which is told only the
      // library folder.
      EXPECT_TRUE(QFile::copy(ws + QStringLiteral("/out.mp4"), library + QStringLiteral("/Final.mp4")));
      EXPECT_EQ(refusalOf(await(lease->confirmDelivered(library))), "accepted");
    }
    EXPECT_TRUE(app::testing::awaitTask(source_->updateTempDirPath(id, ws)).isSuccess());
    return ws;
  }
};

TEST_F(MediaOutputRetentionProviderTest, IdleRowsAreSweptAtOnceAndActiveOnesLeftAlone) {
  const QString completed = deliveredRow(DownloadStatus::completed, QStringLiteral("completed"));
  const QString running = deliveredRow(DownloadStatus::downloading, QStringLiteral("running"));
  // Held in a local so that the sweeper lives until the last check on the running row.
  const std::unique_ptr<MediaOutputRetention> retention = mediaOutputRetentionProvider(source_);
  EXPECT_TRUE(app::testing::runUntil(
      [&] {
        return !QFile::exists(completed + QStringLiteral("/clip.mp4")) && !QFile::exists(completed + QStringLiteral("/out.mp4"));
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(QFile::exists(tempDir().filePath(QStringLiteral("completed-library/Final.mp4"))));
  // A deletion that must not happen cannot be waited for, so the loop runs a little longer to let
  // a wrong sweep show itself.
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(QFile::exists(running + QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QFile::exists(running + QStringLiteral("/out.mp4")));
}

}  // namespace
}  // namespace app::downloads::checkpoint_testing
