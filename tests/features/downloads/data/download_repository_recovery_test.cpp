// Start-up recovery over a real database file: rows as a crashed run leaves them, folders on disk.
#include "features/downloads/data/download_repository_impl.h"
#include "core/backend/engine_kill_switches.h"

#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;

// Stored browser requests; reading the ids in `broken` fails, as a corrupt entry would.
class BrokenRequestVault final : public ports::BrowserDirectRequestVault {
public:
  // The body contains co_return, so it is a coroutine: the throw below is kept in the returned
  // task and reaches the repository when it awaits the read. An id in neither set gives an empty
  // optional, which recovery sees as a lost request.
  QCoro::Task<std::optional<ports::DirectRequestContext>> read(qint64 id, QString) override {
    if (broken.contains(id)) throw std::runtime_error("unreadable request entry");
    co_return stored.contains(id) ? std::optional(stored.value(id)) : std::nullopt;
  }
  // Records the id even when nothing was stored under it, so a test can tell that recovery asked
  // for the removal of a request that was already gone.
  QCoro::Task<> remove(qint64 id) override {
    removed.insert(id);
    stored.remove(id);
    co_return;
  }
  QHash<qint64, ports::DirectRequestContext> stored;
  QSet<qint64> broken;
  QSet<qint64> removed;
};

// Builds a real repository over the database source of the base fixture, with the outside world
// replaced by stubs. A test prepares rows and folders first, calls recover() once, then reads the
// columns back.
class DownloadRecoveryTest : public testing::DownloadDataTest {
protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    engines::YtDlpDataSource::Options options;
    // Engine folders and the save folder are siblings under the temporary directory, so a test can
    // place a path inside or outside the engine root on purpose.
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    QDir().mkpath(ytDlp_->workspace().rootPath());
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);

    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.directRequestVault = requests_;
    // The set is looked up at call time, so a test can add folders after SetUp. The folder is
    // taken by value, so it lives in the coroutine frame.
    deps.mediaCheckpointHasState = [this](QString folder) -> QCoro::Task<bool> {
      co_return checkpointFolders_.contains(folder);
    };
    // Returns at once, so a retry inside the repository costs the test no waiting time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    // The repository goes first: it shares the data sources and holds a callback that points back
    // at this fixture, so it must not outlive either.
    repository_.reset();
    ytDlp_.reset();
    DownloadDataTest::TearDown();
  }

  // Inserts a row with its own URL, as the static counter keeps rising over all tests of the
  // process. `adjust` runs last, so it can override the method and the save folder set before it.
  qint64 row(DownloadStatus status, const QString& method, std::function<void(NewDownloadRow&)> adjust = {}) {
    static int n = 0;
    return insertRow(status, QStringLiteral("https://example.test/r%1").arg(++n), [&](NewDownloadRow& r) {
      r.downloadMethod = method;
      r.savePath = saveFolder_;
      if (adjust) adjust(r);
    });
  }

  // Writes columns directly, to leave a row in the state a crash would. The id is put in front of
  // the arguments and becomes ?1, so a caller's own values start at ?2; the assignment text goes
  // into the statement as it stands.
  void set(qint64 id, const QString& assignment, database::SqlValues args = {}) {
    args.insert(args.begin(), database::SqlValue(id));
    exec(QStringLiteral("UPDATE downloads SET %1 WHERE id = ?1").arg(assignment), std::move(args));
  }

  // Runs recovery to its end and returns the count it reports. A failure is recorded here and
  // gives -1, which no expected count equals; the helper returns a value, so it cannot use the
  // ASSERT macros.
  qint64 recover() {
    const core::Result<qint64> recovered = awaitTask(repository_->recoverDownloadsOnStartup());
    EXPECT_TRUE(recovered.isSuccess()) << failureOf(recovered);
    return recovered.isSuccess() ? recovered.dataOrThrow() : -1;
  }

  QString status(qint64 id) { return column(id, QStringLiteral("status")); }

  // Shared with the repository, so the paths a test computes through it come from the same
  // workspace object that recovery uses.
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<BrokenRequestVault> requests_ = std::make_shared<BrokenRequestVault>();
  // Folders that the checkpoint callback reports as holding state. The match is by exact path
  // text, so entries must be written the way the repository asks for them.
  QSet<QString> checkpointFolders_;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
  QString saveFolder_;
};

TEST_F(DownloadRecoveryTest, EveryRowLeftActiveGetsAStateTheQueueCanActOn) {
  struct Expect {
    const char* label;
    qint64 id;
    QString status;
    QString error;  // "null" for none
    // The count after recovery, not before it: a row that is run again may have used up one more
    // retry.
    qint64 retryCount;
  };
  // All cases are recovered in a single pass and compared afterwards, so the test also shows that
  // the outcome of one row does not disturb another.
  std::vector<Expect> expected;
  auto expect = [&](const char* label, qint64 id, const QString& s, const QString& error, qint64 retries) {
    expected.push_back({label, id, s, error, retries});
  };
  const QString none = QStringLiteral("null");

  const qint64 daemon = row(DownloadStatus::downloading, QStringLiteral("native"));
  // The ownership link is what sets this row apart from an interrupted native one: it stays
  // downloading and is not put in the queue again.
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-r"), daemon)).isSuccess());
  expect("daemon-owned", daemon, QStringLiteral("downloading"), none, 0);

  // Pending is enough to fail here. The request may already have reached the server, and sending
  // it again could repeat its effect.
  const qint64 ytPost = row(DownloadStatus::pending, QStringLiteral("ytdlp_post_once"));
  expect("yt-dlp POST", ytPost, QStringLiteral("failed"),
         QStringLiteral("unknown:The app was interrupted after the browser POST request started; replay is disabled."),
         0);
  const qint64 postKept = row(DownloadStatus::queued, QStringLiteral("native_post_once"));
  // With its request still readable, the row can be sent for the first time, so it stays queued
  // and no retry is charged.
  requests_->stored.insert(postKept, {QStringLiteral("POST"), QStringLiteral("Ym9keQ==")});
  expect("POST still stored", postKept, QStringLiteral("queued"), none, 0);
  // Same status and method as the row above, but nothing is stored for it, so there is nothing
  // left to send.
  const qint64 postGone = row(DownloadStatus::queued, QStringLiteral("native_post_once"));
  expect("POST gone", postGone, QStringLiteral("failed"),
         QStringLiteral("unknown:The browser POST request is no longer available; replay is disabled."), 0);

  // Being paused does not save this row, unlike the paused yt-dlp row further down: without a
  // plan, a later resume would have nothing to run.
  const qint64 galleryPaused = row(DownloadStatus::paused, QStringLiteral("gallerydl"));
  expect("gallery without plan", galleryPaused, QStringLiteral("failed"),
         QStringLiteral("unknown:This older gallery download has no saved retry data. Start it again from the source."),
         0);
  const qint64 galleryRunning = row(DownloadStatus::downloading, QStringLiteral("gallerydl"), [](NewDownloadRow& r) {
    // A readable plan is what lets this row go back to the queue; its earlier error text and its
    // retry count of 0 both survive.
    r.executionPlanJson = QStringLiteral(R"({"kind":"gallerydl","version":2,"outputFilename":"p","expectedItemCount":1})");
    r.errorMessage = QStringLiteral("networkTimeout:first");
  });
  expect("gallery keeps its error", galleryRunning, QStringLiteral("queued"), QStringLiteral("networkTimeout:first"), 0);
  // A stored text of the wrong kind is no plan either.
  const qint64 galleryWrongPlan = row(DownloadStatus::downloading, QStringLiteral("gallerydl"), [](NewDownloadRow& r) {
    // This is valid JSON, but its kind is not "gallerydl" and the other plan fields are absent.
    // The row ends with the same message as one that has no plan.
    r.executionPlanJson = QStringLiteral("{\"kind\":\"gallery\"}");
  });
  expect("gallery with an unreadable plan", galleryWrongPlan, QStringLiteral("failed"),
         QStringLiteral("unknown:This older gallery download has no saved retry data. Start it again from the source."),
         0);

  // Visibility decides between this row and the next: with the same status and method, the hidden
  // one is cancelled while the visible one goes on waiting and keeps its error.
  const qint64 hiddenWaiting = row(DownloadStatus::waitingForNetwork, QStringLiteral("ytdlp"));
  set(hiddenWaiting, QStringLiteral("history_visible = 0"));
  expect("hidden waiting", hiddenWaiting, QStringLiteral("cancelled"), none, 0);
  const qint64 visibleWaiting = row(DownloadStatus::waitingForNetwork, QStringLiteral("ytdlp"),
                                    [](NewDownloadRow& r) { r.errorMessage = QStringLiteral("networkOffline:x"); });
  expect("visible waiting", visibleWaiting, QStringLiteral("waitingForNetwork"), QStringLiteral("networkOffline:x"), 0);

  const qint64 paused = row(DownloadStatus::paused, QStringLiteral("ytdlp"));
  expect("paused", paused, QStringLiteral("paused"), none, 0);
  // Not interrupted: it waits for its time, which the scheduler keeps.
  const qint64 scheduled = row(DownloadStatus::pending, QStringLiteral("native"));
  // A full day ahead, so the time cannot arrive while the test runs.
  ASSERT_TRUE(awaitTask(source_->fields().updateScheduledAt(scheduled, QDateTime::currentDateTime().addDays(1))).isSuccess());
  expect("scheduled for later", scheduled, QStringLiteral("pending"), none, 0);

  const qint64 converting = row(DownloadStatus::converting, QStringLiteral("ytdlp"));
  set(converting, QStringLiteral("retry_count = 2"));
  // The row itself stores no temp path, so the checkpoint is offered under the durable folder
  // derived from its id. The requeue charges one retry: 2 becomes 3.
  checkpointFolders_.insert(ytDlp_->workspace().durableWorkspaceFor(converting));
  expect("conversion with checkpoint", converting, QStringLiteral("queued"), none, 3);
  // Merging is handled as a conversion too. With the count already at 3 the row fails, and the
  // count is not raised further.
  const qint64 convertingSpent = row(DownloadStatus::merging, QStringLiteral("ytdlp"));
  set(convertingSpent, QStringLiteral("retry_count = 3"));
  expect("conversion, budget spent", convertingSpent, QStringLiteral("failed"),
         QStringLiteral("unknown:App was interrupted during conversion"), 3);

  // No error is stored, so the run was cut off rather than failed by itself. Such a row gets one
  // run beyond the budget: 3 becomes 4, and the next case with 4 is refused.
  const qint64 lastRun = row(DownloadStatus::downloading, QStringLiteral("ytdlp"));
  set(lastRun, QStringLiteral("retry_count = 3"));
  expect("one last run", lastRun, QStringLiteral("queued"), none, 4);
  // The same count of 3, but a stored error shows that the last attempt had really failed. There
  // is no extra run, and the specific error stays instead of the general interruption text.
  const qint64 withError = row(DownloadStatus::downloading, QStringLiteral("ytdlp"),
                               [](NewDownloadRow& r) { r.errorMessage = QStringLiteral("networkTimeout:slow"); });
  set(withError, QStringLiteral("retry_count = 3"));
  expect("spent with its error", withError, QStringLiteral("failed"), QStringLiteral("networkTimeout:slow"), 3);
  // Count 4 means the extra run has been used as well, so even without a stored error the row ends
  // here.
  const qint64 fourth = row(DownloadStatus::downloading, QStringLiteral("ytdlp"));
  set(fourth, QStringLiteral("retry_count = 4"));
  expect("spent after the last run", fourth, QStringLiteral("failed"),
         QStringLiteral("unknown:App was interrupted during download"), 4);

  // A bad row is skipped; the rows after it are still recovered.
  const qint64 broken = row(DownloadStatus::queued, QStringLiteral("native_post_once"));
  // Reading this id throws. The row must keep its status and be left out of the count, without
  // ending the whole pass.
  requests_->broken.insert(broken);
  expect("unreadable request entry", broken, QStringLiteral("queued"), none, 0);
  // The row claims 77 bytes in a folder that was never created. Keeping either value would let a
  // resume start from data that does not exist, so both are cleared while the row stays queued.
  const qint64 plain = row(DownloadStatus::queued, QStringLiteral("native"), [](NewDownloadRow& r) {
    r.filename = QStringLiteral("plain.bin");
  });
  set(plain, QStringLiteral("downloaded_bytes = 77, temp_dir_path = ?2"),
      sqlArgs(tempDir().filePath(QStringLiteral("nowhere"))));
  expect("no partial data", plain, QStringLiteral("queued"), none, 0);

  // The five are the stored POST, the gallery with a plan, the conversion with a checkpoint, the
  // last run and the plain row. The unreadable entry is queued too but was skipped, and rows left
  // waiting, paused, scheduled or owned by the daemon do not count.
  EXPECT_EQ(recover(), 5);
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(status(e.id), e.status);
    // column() gives SQL NULL back as the text "null", so a missing error can be compared like any
    // other value.
    EXPECT_EQ(column(e.id, QStringLiteral("error_message")), e.error);
    EXPECT_EQ(column(e.id, QStringLiteral("retry_count")).toLongLong(), e.retryCount);
  }
  // A failed POST also has its vault entry discarded, while one that can still run must keep it.
  EXPECT_TRUE(requests_->removed.contains(postGone));
  EXPECT_FALSE(requests_->removed.contains(postKept));
  EXPECT_EQ(column(plain, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  EXPECT_EQ(column(plain, QStringLiteral("downloaded_bytes")), QStringLiteral("0"));
}

TEST_F(DownloadRecoveryTest, TheRequeueKillSwitchEndsInterruptedDownloadsInsteadOfRunningThemAgain) {
  // The switches are process-wide, so they are reset right after recovery and before the checks;
  // otherwise later tests would run with requeueing off.
  backend::EngineKillSwitches::apply({{QStringLiteral("engine_startup_interruption_requeue_off"), true}}, nullptr);
  // The same state that earns one last run in the test above. With the switch on it fails instead,
  // and the count stays at 3 because no new run was charged.
  const qint64 lastRun = row(DownloadStatus::downloading, QStringLiteral("ytdlp"));
  set(lastRun, QStringLiteral("retry_count = 3"));
  // No retry has been used here, so a spent budget cannot be the reason for the failure.
  const qint64 converting = row(DownloadStatus::converting, QStringLiteral("ytdlp"));
  recover();
  backend::EngineKillSwitches::resetForTesting();
  EXPECT_EQ(status(lastRun), QStringLiteral("failed"));
  EXPECT_EQ(column(lastRun, QStringLiteral("retry_count")).toLongLong(), 3);
  EXPECT_EQ(status(converting), QStringLiteral("failed"));
  EXPECT_EQ(column(converting, QStringLiteral("error_message")), QStringLiteral("unknown:App was interrupted during conversion"));
}

TEST_F(DownloadRecoveryTest, ANativeTransferResumesFromItsPartialBytes) {
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("native"),
                        [](NewDownloadRow& r) { r.filename = QStringLiteral("big.bin"); });
  // The workspace is opened by the engine itself with the row's id, file name and save folder, so
  // its layout is the one recovery has to recognise.
  const auto opened =
      awaitTask(engines::DirectDownloadWorkspace::open(false, id, QStringLiteral("big.bin"), std::nullopt, saveFolder_));
  ASSERT_TRUE(opened.isSuccess()) << failureOf(opened);
  const engines::DirectDownloadWorkspace workspace = opened.dataOrThrow();
  QFile partial(workspace.transferFile);
  ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
  // Sets the length without writing content: 12 * 1024 * 1024 = 12582912 bytes. The test writes no
  // byte count to the row, so the expected progress has to come from the size of this file.
  ASSERT_TRUE(partial.resize(12 * 1024 * 1024));
  partial.close();
  set(id, QStringLiteral("temp_dir_path = ?2, speed = 500"), sqlArgs(workspace.directory));

  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(status(id), QStringLiteral("queued"));
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")).toLongLong(), 12 * 1024 * 1024);
  // The stored 500 belonged to a transfer that no longer runs, so a queued row must not go on
  // showing it.
  EXPECT_EQ(column(id, QStringLiteral("speed")), QStringLiteral("0"));
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), workspace.directory);
}

// Both rows are hidden and both are cancelled; the difference is whether the folder named in the
// row was really opened as that row's workspace.
TEST_F(DownloadRecoveryTest, AHiddenRowLosesItsOwnWorkspaceButNothingElse) {
  const qint64 own = row(DownloadStatus::downloading, QStringLiteral("native"),
                         [](NewDownloadRow& r) { r.filename = QStringLiteral("own.bin"); });
  const auto opened =
      awaitTask(engines::DirectDownloadWorkspace::open(false, own, QStringLiteral("own.bin"), std::nullopt, saveFolder_));
  ASSERT_TRUE(opened.isSuccess()) << failureOf(opened);
  const QString folder = opened.dataOrThrow().directory;
  set(own, QStringLiteral("history_visible = 0, temp_dir_path = ?2"), sqlArgs(folder));

  // An existing folder that was never opened for the row below. A path in the database alone must
  // not be enough to delete it, so the folder and the stored path both stay.
  const QString foreign = tempDir().filePath(QStringLiteral("someone_else"));
  QDir().mkpath(foreign);
  const qint64 other = row(DownloadStatus::queued, QStringLiteral("native"));
  set(other, QStringLiteral("history_visible = 0, temp_dir_path = ?2"), sqlArgs(foreign));

  // Cancelled rows are not part of the count.
  EXPECT_EQ(recover(), 0);
  EXPECT_EQ(status(own), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(column(own, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  EXPECT_EQ(status(other), QStringLiteral("cancelled"));
  EXPECT_TRUE(QFileInfo::exists(foreign));
  EXPECT_EQ(column(other, QStringLiteral("temp_dir_path")), foreign);
}

TEST_F(DownloadRecoveryTest, DanglingTempPathsOfFinishedRowsUnderTheEngineRootAreForgotten) {
  // Only the path is built; the folder is never created. The same holds for the one outside the
  // root.
  const QString gone = QDir(ytDlp_->workspace().rootPath()).filePath(QStringLiteral("gone_work"));
  const QString outside = tempDir().filePath(QStringLiteral("outside_work"));
  const QString present = QDir(ytDlp_->workspace().rootPath()).filePath(QStringLiteral("present_work"));
  QDir().mkpath(present);
  struct Case {
    const char* label;
    QString folder;
    bool vaulted;
    bool cleared;
  };
  // A path is forgotten when its folder is missing, lies under the engine root and the row is not
  // in the vault. The first case meets all three conditions, and each other case breaks exactly
  // one of them.
  const std::vector<Case> cases{
      {"missing under the root", gone, false, true},
      {"in the vault", gone, true, false},
      {"outside the root", outside, false, false},
      {"still there", present, false, false},
  };
  // Ids in the order of the cases, so the same index finds a row and its expectation after
  // recovery.
  std::vector<qint64> ids;
  for (const Case& c : cases) {
    const qint64 id = row(DownloadStatus::completed, QStringLiteral("ytdlp"));
    set(id, QStringLiteral("temp_dir_path = ?2, is_vaulted = ?3"), sqlArgs(c.folder, c.vaulted ? 1 : 0));
    ids.push_back(id);
  }
  EXPECT_EQ(recover(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(column(ids[i], QStringLiteral("temp_dir_path")), cases[i].cleared ? QStringLiteral("null") : cases[i].folder);
  }
}


// A yt-dlp row that completed before its delivery's journal record reached the disk (the app
// killed or the power cut right after the file was published) goes back to the queue with its
// workspace, whose resume reads the delivered file back; rows whose delivery is recorded, or
// that have no journal, stay completed.
TEST_F(DownloadRecoveryTest, ACompletedRowWhoseDeliveryIsNotRecordedAsDurableIsCheckedAgain) {
  struct Case {
    const char* label;
    QStringList stages;  // the journal's revisions, oldest first
    const char* status;
  };
  // The last revision decides: "deliveryPending" only announces the delivery and still sends the
  // row back, while "delivered" leaves it completed.
  const std::vector<Case> cases{
      {"published, not recorded", {"sourceReady", "outputVerified"}, "queued"},
      {"announced, not confirmed", {"sourceReady", "outputVerified", "deliveryPending"}, "queued"},
      {"recorded as delivered", {"sourceReady", "outputVerified", "delivered"}, "completed"},
      {"no journal", {}, "completed"},
  };
  std::vector<std::pair<qint64, QString>> rows;
  for (const Case& c : cases) {
    const qint64 id = row(DownloadStatus::completed, QStringLiteral("ytdlp"));
    const QString folder = QDir(ytDlp_->workspace().rootPath()).filePath(QStringLiteral("%1_work").arg(id));
    const QDir state(QDir(folder).filePath(QString::fromLatin1(media_output::MediaOutputCheckpoint::kStateDirectoryName)));
    // The state folder is created for the last case as well, so "no journal" here means an empty
    // folder without any revision file.
    QDir().mkpath(state.path());
    for (int revision = 0; revision < c.stages.size(); ++revision) {
      // The revision is padded to four digits, so 0 becomes 0000.json and 2 becomes 0002.json. The
      // file object goes out of scope in each round, which closes it and puts its content on disk
      // before recovery reads it.
      QFile file(state.filePath(QStringLiteral("%1.json").arg(revision, 4, 10, QLatin1Char('0'))));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QStringLiteral("{\"version\":2,\"revision\":%1,\"stage\":\"%2\"}").arg(revision).arg(c.stages[revision]).toUtf8());
    }
    set(id, QStringLiteral("temp_dir_path = ?2"), sqlArgs(folder));
    rows.emplace_back(id, folder);
  }
  // Just the two rows without a recorded delivery go back to the queue; the completed ones are not
  // counted.
  EXPECT_EQ(recover(), 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(status(rows[i].first), QString::fromLatin1(cases[i].status));
    if (QLatin1String(cases[i].status) == QLatin1String("queued")) {
      EXPECT_EQ(column(rows[i].first, QStringLiteral("temp_dir_path")), rows[i].second);
      EXPECT_TRUE(QFileInfo::exists(rows[i].second)) << "the workspace is kept for the resume";
    }
  }
}


// --- YouTube rows: promotion receipts and recovery checkpoints ---------------------------------

class YouTubeRecoveryAtStartupTest : public DownloadRecoveryTest {
protected:
  // These rows use the same method as the other yt-dlp rows; the address is what differs. They all
  // share the file name clip.mp4, while the counter keeps the URLs apart.
  qint64 youtubeRow(DownloadStatus status) {
    static int n = 0;
    return insertRow(status, QStringLiteral("https://www.youtube.com/watch?v=clip%1").arg(++n), [&](NewDownloadRow& r) {
      r.downloadMethod = QStringLiteral("ytdlp");
      r.savePath = saveFolder_;
      r.filename = QStringLiteral("clip.mp4");
    });
  }

  // Does more than look up the path: it creates the durable folder of the row and stores it as the
  // row's temp path, so it has to run before files are written there.
  QString workspaceOf(qint64 id) {
    const QString folder = ytDlp_->workspace().durableWorkspaceFor(id);
    QDir().mkpath(folder);
    set(id, QStringLiteral("temp_dir_path = ?2"), sqlArgs(folder));
    return folder;
  }

  // Opening for writing empties an existing file, so a second, shorter write leaves a shorter
  // file. A failed ASSERT here leaves only this helper; the calling test goes on.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // A file that cannot be opened gives empty bytes, so a comparison with real content fails
  // instead of crashing.
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // A failed attempt's receipt entry protecting the folder's working partials.
  static bool recordCheckpointedAttempt(qint64 operationId, const QString& folder, const QString& saveFolder) {
    // Copies the partials as they are at this moment, so the caller must have written them first.
    // The attempt below then lists these copies, which ties the receipt to them.
    const engines::YouTubeRecoveryCheckpointResult copies = awaitTask(engines::YouTubeRecoveryCheckpoint::create(saveFolder, folder));
    if (!copies.isSuccess()) return false;
    const std::optional<engines::YouTubeDownloadIdentity> identity = engines::YouTubeDownloadIdentity::tryParseRecord(QStringLiteral(
        R"({"selected":{"id":"clip","format_id":"137","protocol":"https","ext":"mp4","vcodec":"avc1","acodec":"none"},"requested":[]})"));
    if (!identity) return false;
    // The 3000 equals the length of the partial that the calling test writes, and the entries come
    // from the copies just made rather than from invented values.
    const engines::YouTubeRecoveryAttemptReceipt attempt(0, QStringLiteral("anonymous"), 1, QString(64, QLatin1Char('a')),
                                                QStringLiteral("yt-dlp:test:no-pot"), 3000, *identity,
                                                *copies.entries(), true);
    return awaitTask(engines::YouTubeRecoveryReceipt::appendAttemptAtomic(folder, operationId, QStringLiteral("chain-test-0001"),
                                                                 attempt))
        .has_value();
  }
};

TEST_F(YouTubeRecoveryAtStartupTest, AnInterruptedPromotionIsFinishedFromItsReceipt) {
  const QByteArray media(40000, 'm');
  const qint64 id = youtubeRow(DownloadStatus::postProcessing);
  const QString folder = workspaceOf(id);
  writeFile(QDir(folder).filePath(QStringLiteral("clip.mp4")), media);
  // The crash is placed between writing the receipt and moving the file: the media exists only in
  // the workspace, and the receipt names this row and its save folder.
  ASSERT_TRUE(awaitTask(engines::YouTubePromotionReceipt::writeAtomic(
      folder, {engines::YouTubePromotionEntry{QStringLiteral("clip.mp4"), QStringLiteral("clip.mp4"), media.size(), true}}, true,
      id, saveFolder_, true)));

  // A receipt written for another download is not this row's promotion.
  const qint64 stranger = youtubeRow(DownloadStatus::downloading);
  const QString strangerFolder = workspaceOf(stranger);
  writeFile(QDir(strangerFolder).filePath(QStringLiteral("other.mp4")), media);
  // The receipt carries id + 1000, which is neither of the two rows, although it lies in the
  // stranger's own folder.
  ASSERT_TRUE(awaitTask(engines::YouTubePromotionReceipt::writeAtomic(
      strangerFolder, {engines::YouTubePromotionEntry{QStringLiteral("other.mp4"), QStringLiteral("other.mp4"), media.size(), true}},
      false, id + 1000, saveFolder_, false)));

  // The finished promotion is the one counted row, so the count covers more than rows put back in
  // the queue.
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(status(id), QStringLiteral("completed")) << column(id, "error_message").toStdString();
  EXPECT_EQ(readFile(QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"))), media);
  EXPECT_EQ(column(id, QStringLiteral("quality_label")), QStringLiteral("HLS fallback"));
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  // Once the file has arrived in the save folder, the workspace has nothing left to keep, so it
  // goes together with the stored path.
  EXPECT_FALSE(QFileInfo::exists(folder));

  EXPECT_EQ(status(stranger), QStringLiteral("failed"));
  EXPECT_TRUE(column(stranger, QStringLiteral("error_message")).contains(QStringLiteral("could not be reconciled")));
  // Nothing was published for the stranger, and its media is still in the workspace: a failed
  // match must not cost the user the downloaded data.
  EXPECT_FALSE(QFileInfo::exists(QDir(saveFolder_).filePath(QStringLiteral("other.mp4"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(strangerFolder).filePath(QStringLiteral("other.mp4"))));
}

TEST_F(YouTubeRecoveryAtStartupTest, ACheckpointedPartialComesBackFromItsCopiesAndAnUnreadableOneFails) {
  const qint64 id = youtubeRow(DownloadStatus::downloading);
  const QString folder = workspaceOf(id);
  // The f137 in the name agrees with format_id 137 in the identity that the receipt records.
  const QString partial = QDir(folder).filePath(QStringLiteral("clip.f137.mp4.part"));
  writeFile(partial, QByteArray(3000, 'p'));
  // Must run while the partial still has its 3000 bytes; after the cut below, the copies would
  // hold the damaged version.
  ASSERT_TRUE(recordCheckpointedAttempt(id, folder, saveFolder_));
  // A later process cut the working file short before the app went down.
  writeFile(partial, QByteArray(1000, 'x'));

  // Checkpoint copies without a receipt cannot be trusted.
  const qint64 orphan = youtubeRow(DownloadStatus::downloading);
  const QString orphanFolder = workspaceOf(orphan);
  writeFile(QDir(orphanFolder).filePath(QStringLiteral("clip.f137.mp4.part")), QByteArray(2000, 'p'));
  // Only the copies are made; no attempt is appended to a receipt, so nothing says which download
  // state they belong to.
  ASSERT_TRUE(awaitTask(engines::YouTubeRecoveryCheckpoint::create(saveFolder_, orphanFolder)).isSuccess());

  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(status(id), QStringLiteral("queued"));
  // Length and content both matter: 3000 bytes of 'p' can only come from the copies, because the
  // working file held 1000 bytes of 'x' when recovery began.
  EXPECT_EQ(readFile(partial), QByteArray(3000, 'p'));
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")).toLongLong(), 3000);
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), folder);

  EXPECT_EQ(status(orphan), QStringLiteral("failed"));
  EXPECT_EQ(column(orphan, QStringLiteral("error_message")),
            QStringLiteral("unknown:The saved YouTube recovery checkpoint could not be reconciled. The partial data was "
                           "preserved."));
  // The error text promises that the partial data was preserved, so the folder must still be there
  // after the failure.
  EXPECT_TRUE(QFileInfo::exists(orphanFolder));
}

}  // namespace
}  // namespace app::downloads
