// The application's sweeper over real download rows: idle rows' workspaces are cleaned, active
// ones are left alone.

#include "features/downloads/data/workspace_retention.h"

#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/checkpoint/checkpoint_test_support.h"

namespace app::downloads::checkpoint_testing {

using namespace media_output::checkpoint_testing;

namespace {

// Builds rows whose workspaces look as they do after a real delivery, so the tests can start the
// sweeper and watch which folders it takes.
class MediaOutputRetentionProviderTest : public app::testing::DownloadDataTest {
 protected:
  // The native bridge is started once for the suite, before any test takes a lease or writes a
  // journal.
  static void SetUpTestSuite() { ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess()); }

  // A row whose temp folder holds a delivered journal of its own id; the folder is `name` in the
  // test's folder, or the row's own workspace under `root`.
  QString deliveredRow(DownloadStatus status, QString name, const QString& root = {}) {
    const qint64 id = insertRow(status, QStringLiteral("https://example.test/") + name);
    // With a root the folder has to be the one derived from the row's id, so the row is inserted
    // first and the given name is replaced. The path is made relative because `writeFile` is used
    // with names inside the test's folder.
    if (!root.isEmpty()) name = QDir(tempDir().path()).relativeFilePath(engines::YtDlpWorkspace(root).durableWorkspaceFor(id));
    const QString ws = tempDir().filePath(name);
    tempDir().writeFile(name + QStringLiteral("/clip.mp4"), QByteArray(700, 'c'));
    tempDir().writeFile(name + QStringLiteral("/out.mp4"), QByteArray(300, 'o'));
    // The library lies directly in the test's folder, next to the workspace or outside its root,
    // so removing a workspace cannot take the delivered file along. For "completed" it is
    // "completed-library".
    const QString library = tempDir().filePath(QFileInfo(name).fileName() + QStringLiteral("-library"));
    QDir().mkpath(library);
    {
      // The journal goes through its steps in order: create, process, verify, begin delivery,
      // confirm. The file is copied between the last two, since confirming needs the output to be
      // in the library. The lease ends with this block, so the sweep later finds the workspace
      // unheld.
      HeldLease lease(ws, id);
      EXPECT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
      EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
      EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))), "accepted");
      EXPECT_EQ(refusalOf(await(lease->beginDelivery(library, {QStringLiteral("Final.mp4")}))), "accepted");
      EXPECT_TRUE(QFile::copy(ws + QStringLiteral("/out.mp4"), library + QStringLiteral("/Final.mp4")));
      EXPECT_EQ(refusalOf(await(lease->confirmDelivered(library))), "accepted");
    }
    // Links the row to the folder after the journal is complete and the lease is gone.
    EXPECT_TRUE(app::testing::awaitTask(source_->fields().updateTempDirPath(id, ws)).isSuccess());
    return ws;
  }
};

TEST_F(MediaOutputRetentionProviderTest, IdleRowsAreSweptAtOnceAndActiveOnesLeftAlone) {
  const QString completed = deliveredRow(DownloadStatus::completed, QStringLiteral("completed"));
  const QString running = deliveredRow(DownloadStatus::downloading, QStringLiteral("running"));
  // No sweep is called for by hand: creating the object starts it, and the event loop run below
  // carries it on. The rows must therefore exist first, and the object has to live until the
  // checks are done.
  const std::unique_ptr<media_output::MediaOutputRetention> retention = mediaOutputRetentionProvider(source_);
  // Waits for the two media files and not for the folder, which this test makes no claim about.
  EXPECT_TRUE(app::testing::runUntil(
      [&] {
        return !QFile::exists(completed + QStringLiteral("/clip.mp4")) && !QFile::exists(completed + QStringLiteral("/out.mp4"));
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(QFile::exists(tempDir().filePath(QStringLiteral("completed-library/Final.mp4"))));
  // Runs the loop a little longer, so that a late and wrong removal of the active row's files
  // would still be seen by the checks below.
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(QFile::exists(running + QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QFile::exists(running + QStringLiteral("/out.mp4")));
}

// What a kill right after a download's delivery leaves (the row completed, its workspace still
// there, the journal perhaps already deleted), and what a removal cut short leaves (a discard
// name): the sweep takes them, and every workspace a row may still resume stays.
TEST_F(MediaOutputRetentionProviderTest, LeftoverWorkspacesOfFinishedDownloadsGoAndResumableOnesStay) {
  const QString root = tempDir().filePath(QStringLiteral("tarnu_downloads"));
  const engines::YtDlpWorkspace workspace(root);
  ASSERT_TRUE(workspace.ensureRoot().isSuccess());
  // A journal-less workspace with media in it, named for the row.
  const auto journalLess = [&](qint64 id) {
    // The folder follows from the id alone, which lets the sweep match a folder to its row even
    // when no journal is left to name it.
    const QString folder = workspace.durableWorkspaceFor(id);
    const QString name = QDir(tempDir().path()).relativeFilePath(folder);
    tempDir().writeFile(name + QStringLiteral("/clip.mp4"), QByteArray(4096, 'm'));
    // An unfinished part file, the kind of data a resume would need, so losing it from a kept row
    // would cost a new download.
    tempDir().writeFile(name + QStringLiteral("/clip.f137.mp4.part"), QByteArray(512, 'p'));
    EXPECT_TRUE(app::testing::awaitTask(source_->fields().updateTempDirPath(id, folder)).isSuccess());
    return folder;
  };
  // `kept` is the expected outcome. `folder` and `id` are filled in once the row exists.
  struct Case {
    const char* name;
    std::optional<DownloadStatus> status;  // none: the row was deleted
    bool kept;
    QString folder = {};
    qint64 id = 0;
  };
  // Just the completed and the deleted row lose their workspace. Failed and cancelled ones count
  // as resumable, although nothing is running for them.
  std::vector<Case> cases{
      {"completed", DownloadStatus::completed, false},
      {"deleted", std::nullopt, false},
      {"queued", DownloadStatus::queued, true},
      {"pending", DownloadStatus::pending, true},
      {"downloading", DownloadStatus::downloading, true},
      {"post-processing", DownloadStatus::postProcessing, true},
      {"paused", DownloadStatus::paused, true},
      {"failed", DownloadStatus::failed, true},
      {"cancelled", DownloadStatus::cancelled, true},
      {"waiting for the network", DownloadStatus::waitingForNetwork, true},
  };
  for (Case& c : cases) {
    // The deleted case also needs a row at first, to get a real id and a folder named for it.
    c.id = insertRow(c.status.value_or(DownloadStatus::completed), QStringLiteral("https://example.test/") + c.name);
    c.folder = journalLess(c.id);
    // Comes after `journalLess`, which stores the folder in the row and so needs the row to be
    // there.
    if (!c.status) exec(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(c.id));
  }
  // The name can stay empty because the root makes `deliveredRow` use the row's own workspace.
  const QString delivered = deliveredRow(DownloadStatus::completed, QString(), root);
  // The file sits one folder deeper, so the removal has to go down the tree and not just delete an
  // empty folder.
  const QString discarded = root + QStringLiteral("/.discard-3_work-9f2c");
  tempDir().writeFile(QDir(tempDir().path()).relativeFilePath(discarded) + QStringLiteral("/deep/clip.mp4"), QByteArray(2048, 'd'));
  const QString stranger = root + QStringLiteral("/notes");
  ASSERT_TRUE(QDir().mkpath(stranger));

  // The root is passed this time, because a discarded folder and a deleted row's workspace are
  // named by no row and can be found just by looking there.
  const std::unique_ptr<media_output::MediaOutputRetention> retention = mediaOutputRetentionProvider(source_, root);
  EXPECT_TRUE(app::testing::runUntil(
      [&] {
        bool gone = !QFileInfo::exists(discarded) && !QFileInfo::exists(delivered);
        // A kept case counts as done at once, so the wait ends when the folders meant to go are
        // gone. Whether the others stayed is checked afterwards.
        for (const Case& c : cases) gone = gone && (c.kept || !QFileInfo::exists(c.folder));
        return gone;
      },
      std::chrono::seconds(30)))
      << "leftovers stayed: " << QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
  app::testing::runFor(std::chrono::milliseconds(200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QFileInfo::exists(c.folder + QStringLiteral("/clip.mp4")), c.kept);
    // The deleted case has no row left to read back.
    if (!c.status) continue;
    const auto row = app::testing::awaitTask(source_->getDownloadById(c.id));
    const std::optional<database::Download> stored = row.dataOrNull();
    ASSERT_TRUE(stored);
    // A row keeps pointing at its workspace exactly while the workspace is there.
    EXPECT_EQ(stored->tempDirPath.has_value(), c.kept);
  }
  // The library is named after the workspace's last path segment, so its path can still be worked
  // out once the workspace is gone.
  EXPECT_TRUE(QFileInfo::exists(tempDir().filePath(QFileInfo(delivered).fileName() + QStringLiteral("-library/Final.mp4"))))
      << "the delivered file is never touched";
  EXPECT_TRUE(QFileInfo(stranger).isDir()) << "a folder named for no download is not the sweep's";
}

}  // namespace
}  // namespace app::downloads::checkpoint_testing
