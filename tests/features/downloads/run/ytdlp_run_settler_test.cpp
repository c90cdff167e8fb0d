/*
 * Puts a settler through a table of run endings and compares what each leaves behind: the stored
 * status and message, the working folder in the row and on disk, and the number of reports. The
 * helper settle() builds a row with a folder for the case, hands the settler callbacks that write
 * to the same database, awaits the settle method the case names, then reads the row back through
 * column queries. It takes its snapshot first and cleans up after, so the cases can share one
 * database and one save folder. The table carries separate expectations for a first start and for
 * a run from the stored plan.
 */
#include "features/downloads/run/ytdlp_run_settler.h"

#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_field_writes.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/downloads/run/ytdlp_run_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// The settler over a real database file: each case starts from a running row with a working
// folder on disk and ends the run one way, on a first start and on a run from the stored plan.
class YtDlpRunSettlerTest : public testing::DownloadDataTest {
 protected:
  enum class End { completion, cancellation, failure, deferredLiveStart };

  // The defaults describe a failed run with its row still downloading, the network up and no
  // vault, so a case sets only what differs. The table fills the first two fields by position, so
  // their order matters.
  struct Given {
    End end = End::failure;
    // Written to the row before the settler is called, as when a pause is stored first and the run
    // ends because of it.
    DownloadStatus statusAtEnd = DownloadStatus::downloading;
    // The completion's file and its bytes (none: it never arrived).
    QString outputName = QStringLiteral("clip.mp4");
    std::optional<qint64> outputBytes;
    engines::YtDlpException failure{engines::YtDlpErrorType::unknown, QString(), {}};
    // The failure from before a restart; only the failure ending passes it on.
    std::optional<engines::YtDlpException> firstFailure;
    bool networkDown = false;
    // A pause lands while the network is probed.
    bool pauseDuringProbe = false;
    bool liveWatchTakesItBack = false;
    bool vault = false;
  };

  // What is left once the settler is done. The code is parsed back out of the stored message, so
  // it also checks that the text written to the row still carries it.
  struct Ended {
    QString status;
    std::optional<DownloadErrorCode> code;
    QString error;
    bool folderInRow = false;
    bool folderOnDisk = false;
    int reports = 0;
  };

  Ended settle(YtDlpRunPath path, const Given& given) {
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
    const qint64 id = insertRow(DownloadStatus::downloading, QStringLiteral("https://media.test/clip"),
                                [this](NewDownloadRow& row) { row.savePath = saveFolder_; });
    // The folder's name contains the row's id, so the row has to be inserted first: id 7 gives
    // work/7_run.
    const QString folder = tempDir().filePath(QStringLiteral("work/%1_run").arg(id));
    QDir().mkpath(folder);
    writeBytes(QDir(folder).filePath(QStringLiteral("clip.mp4.part")), 10);
    EXPECT_TRUE(awaitTask(source_->fields().updateTempDirPath(id, folder)).isSuccess());
    if (given.outputBytes) writeBytes(QDir(saveFolder_).filePath(given.outputName), *given.outputBytes);
    // The row was inserted as downloading, so only another status needs a write.
    if (given.statusAtEnd != DownloadStatus::downloading) {
      EXPECT_TRUE(awaitTask(source_->updateDownloadStatus(id, given.statusAtEnd)).isSuccess());
    }

    const std::shared_ptr<DownloadLocalDataSource> rows = source_;
    YtDlpRunDriver::Row driverRow;
    // Reads the database at the time of the call, so a status written after the driver was built
    // is still seen. A row that no longer exists gives no status.
    driverRow.readStatus = [rows, id]() -> QCoro::Task<std::optional<DownloadStatus>> {
      const auto stored = (co_await rows->getDownloadById(id)).dataOrThrow();
      if (!stored) co_return std::nullopt;
      co_return DownloadMapper::toDomain(*stored).status;
    };
    // Engine and watch stay empty because nothing is downloaded here: the endings are handed to
    // the settler directly.
    auto driver = std::make_shared<YtDlpRunDriver>(id, given.vault, YtDlpRunDriver::Engine{}, std::move(driverRow),
                                                   YtDlpRunDriver::Watch{});

    YtDlpRunPlan plan;
    plan.downloadId = id;
    plan.url = QStringLiteral("https://media.test/clip");
    plan.savePath = saveFolder_;
    plan.fileName = QStringLiteral("clip.mp4");
    // The container the plan promises. The case that delivers clip.webm is measured against this
    // mp4.
    plan.plan.videoFormat = QStringLiteral("mp4");
    plan.isVault = given.vault;

    YtDlpRunSettler::Run run;
    run.path = path;
    run.downloadId = id;
    run.vault = given.vault;
    run.driver = driver;
    run.plan = [plan] { return plan; };
    run.workingFolder = [folder] { return std::optional<QString>(folder); };

    int reports = 0;
    YtDlpRunSettler::Row row;
    // Clears the path in the row only and leaves the disk alone, which is how a case can end with
    // no folder in the row but the folder still on disk.
    row.clearWorkingFolder = [rows, id]() -> QCoro::Task<> {
      (co_await rows->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
    };
    // A status passed in wins over the settlement's own. The message goes through storedText with
    // the vault flag, and the check for "403" at the end of the test looks at that text.
    row.fail = [rows, id, vault = given.vault](YtDlpRunSettlement settled,
                                               std::optional<DownloadStatus> status) -> QCoro::Task<> {
      (co_await rows->updateDownloadStatus(id, status.value_or(settled.status), settled.storedText(vault))).dataOrThrow();
    };
    row.cancel = [rows, id]() -> QCoro::Task<bool> {
      co_return (co_await rows->updateDownloadStatus(id, DownloadStatus::cancelled)).isSuccess();
    };
    row.complete = [rows, id](qint64 bytes, QString fileName) -> QCoro::Task<bool> {
      co_return (co_await rows->completeDownloadIfActive(id, bytes, bytes, fileName)).dataOrThrow();
    };
    // A failed label write is ignored, whereas the folder, failure and completion writes throw.
    row.writeLabel = [rows, id](QString label) -> QCoro::Task<> {
      static_cast<void>(
          co_await rows->fields().updateDownloadMetadata(id, std::nullopt, std::nullopt, std::nullopt, label));
    };
    row.discardWorkingFolder = [](QString path) -> QCoro::Task<bool> { co_return QDir(path).removeRecursively(); };
    // Only answers and never touches the row, so a start that is taken back is expected to remain
    // downloading.
    row.requeueDeferredLiveStart = [back = given.liveWatchTakesItBack]() -> QCoro::Task<bool> { co_return back; };
    row.nameAsFailedRead = []() -> QCoro::Task<> { co_return; };
    // Counts the calls through a reference to a local, which is valid because settle() awaits the
    // settler before it returns.
    row.report = [&reports](DownloadErrorCode, const QString&, const QVariantMap&) { ++reports; };
    row.waitsForNetwork = [down = given.networkDown](DownloadErrorCode) -> QCoro::Task<bool> { co_return down; };
    // The pause is stored before true is returned, so by the time the settler hears that the row
    // is settled, the database already says paused.
    row.settledDuringProbe = [rows, id, pause = given.pauseDuringProbe](DownloadErrorCode) -> QCoro::Task<bool> {
      if (!pause) co_return false;
      (co_await rows->updateDownloadStatus(id, DownloadStatus::paused)).dataOrThrow();
      co_return true;
    };
    YtDlpRunSettler settler(std::move(run), std::move(row));

    switch (given.end) {
      case End::completion: {
        engines::YtDlpDownloadComplete complete;
        complete.outputPath = QDir(saveFolder_).filePath(given.outputName);
        awaitTask(settler.settleCompletion(complete, plan.url));
        break;
      }
      case End::cancellation: awaitTask(settler.settleCancellation()); break;
      case End::failure: awaitTask(settler.settleFailure(given.failure, given.firstFailure)); break;
      case End::deferredLiveStart: awaitTask(settler.settleDeferredLiveStart()); break;
    }

    Ended ended;
    ended.status = column(id, QStringLiteral("status"));
    ended.error = column(id, QStringLiteral("error_message"));
    ended.code = DownloadErrorCodeX::fromStoredMessage(ended.error);
    ended.folderInRow = column(id, QStringLiteral("temp_dir_path")) == folder;
    ended.folderOnDisk = QFileInfo::exists(folder);
    ended.reports = reports;
    // Later calls use the same link and save folder. A 1000-byte clip.mp4 left here would still be
    // lying there for a case that is meant to have no file.
    exec(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(id));
    QDir(tempDir().filePath(QStringLiteral("work"))).removeRecursively();
    QDir(saveFolder_).removeRecursively();
    return ended;
  }

  // Returns void because ASSERT_TRUE needs that. A file that cannot be opened marks the test as
  // failed but only leaves this helper, so settle() carries on. Zero bytes still creates the file,
  // empty.
  static void writeBytes(const QString& path, qint64 bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'm'));
  }

  QString saveFolder_;
};

TEST_F(YtDlpRunSettlerTest, EachEndSettlesTheRowAndItsFolderOnBothPaths) {
  const auto failed = [](engines::YtDlpErrorType type, QString message) {
    return engines::YtDlpException{type, std::move(message), {}};
  };
  struct Expect {
    const char* status;
    // Left empty, the code is not compared at all; it does not claim that the row has none.
    std::optional<DownloadErrorCode> code;
    bool folderInRow;
    bool folderOnDisk;
    int reports = 0;
  };
  struct Case {
    const char* name;
    Given given;
    Expect firstStart;
    Expect storedPlanRun;
  };
  Given completion{End::completion};
  completion.outputBytes = 1000;
  Given emptyFile{End::completion};
  emptyFile.outputBytes = 0;
  Given otherContainer{End::completion};
  otherContainer.outputName = QStringLiteral("clip.webm");
  otherContainer.outputBytes = 1000;
  Given cancelled{End::cancellation};
  Given pausedFirst{End::cancellation, DownloadStatus::paused};
  Given refused{End::failure};
  refused.failure = failed(engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden"));
  Given offline{End::failure};
  offline.failure = failed(engines::YtDlpErrorType::networkError, QStringLiteral("Connection refused"));
  offline.networkDown = true;
  // Copied after networkDown is set, so the network is down here too. The expected paused status
  // shows that the pause outranks waiting for the network.
  Given pausedDuringProbe = offline;
  pausedDuringProbe.pauseDuringProbe = true;
  // The last failure is formatNotAvailable and the first accessDenied; the row is expected to show
  // accessDenied.
  Given escalated{End::failure};
  escalated.failure = failed(engines::YtDlpErrorType::formatNotAvailable, QStringLiteral("Requested format is not available"));
  escalated.firstFailure = failed(engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden"));
  // Keeps accessDenied as its first failure, yet loginRequired is expected, so here the last
  // failure decides. Its type is unknown, which leaves the message text to tell that the session
  // expired.
  Given expiredAfterSwitch = escalated;
  expiredAfterSwitch.failure =
      failed(engines::YtDlpErrorType::unknown, QStringLiteral("youtube_session_expired: sign in again"));
  // Differs from the plain refusal only in the vault flag, so the drop from one report to none
  // comes from that flag.
  Given vaultRefused = refused;
  vaultRefused.vault = true;
  Given liveTakenBack{End::deferredLiveStart};
  liveTakenBack.liveWatchTakesItBack = true;
  Given liveNeverBegan{End::deferredLiveStart};

  using C = DownloadErrorCode;
  const char* const f = "failed";
  // Each expectation reads status, code, folder in row, folder on disk, reports, with no reports
  // when the last is omitted. The empty file is the one case where the paths differ: a first start
  // leaves the path in the row, a stored plan run clears it, and the folder stays on disk in both.
  const Case cases[] = {
      {"a delivered file completes and its folder goes", completion, {"completed", {}, false, false},
       {"completed", {}, false, false}},
      // A first start keeps the folder of a file that never arrived whole for its next run.
      {"an empty file fails", emptyFile, {f, C::ffmpegError, true, true}, {f, C::ffmpegError, false, true}},
      {"another container than promised fails", otherContainer, {f, {}, false, true}, {f, {}, false, true}},
      {"a cancel cancels", cancelled, {"cancelled", {}, false, true}, {"cancelled", {}, false, true}},
      {"a pause that caused the cancel keeps the row", pausedFirst, {"paused", {}, true, true},
       {"paused", {}, true, true}},
      {"a refusal fails with its code and is reported", refused, {f, C::accessDenied, true, true, 1},
       {f, C::accessDenied, true, true, 1}},
      {"a refused connection while offline waits for the network", offline,
       {"waitingForNetwork", {}, true, true, 1}, {"waitingForNetwork", {}, true, true, 1}},
      {"a pause during the network probe wins", pausedDuringProbe, {"paused", {}, true, true, 1},
       {"paused", {}, true, true, 1}},
      {"a restart's last failure shows the first one", escalated, {f, C::accessDenied, true, true, 1},
       {f, C::accessDenied, true, true, 1}},
      {"an expired session after a restart asks for a login", expiredAfterSwitch, {f, C::loginRequired, true, true, 1},
       {f, C::loginRequired, true, true, 1}},
      {"a vault refusal keeps its code and sends nothing", vaultRefused, {f, C::accessDenied, true, true, 0},
       {f, C::accessDenied, true, true, 0}},
      {"a live start the watch takes back stays its", liveTakenBack, {"downloading", {}, false, true},
       {"downloading", {}, false, true}},
      {"a live start nobody takes back fails", liveNeverBegan, {f, {}, false, true}, {f, {}, false, true}},
  };
  for (const Case& c : cases) {
    for (const YtDlpRunPath path : {YtDlpRunPath::newDownload, YtDlpRunPath::retry}) {
      const Expect& expected = path == YtDlpRunPath::newDownload ? c.firstStart : c.storedPlanRun;
      // Both paths start from a fresh row and folder. The checks below do not abort, so one
      // mismatch still lets the remaining cases run, and the label says which case and path it
      // was.
      const Ended ended = settle(path, c.given);
      const std::string where =
          std::string(c.name) + (path == YtDlpRunPath::newDownload ? " (first start)" : " (stored plan)");
      EXPECT_EQ(ended.status.toStdString(), expected.status) << where << ": " << ended.error.toStdString();
      if (expected.code) EXPECT_EQ(ended.code, expected.code) << where << ": " << ended.error.toStdString();
      EXPECT_EQ(ended.folderInRow, expected.folderInRow) << where;
      EXPECT_EQ(ended.folderOnDisk, expected.folderOnDisk) << where;
      EXPECT_EQ(ended.reports, expected.reports) << where;
      // The refusal's own message contains 403. A vault row may keep the accessDenied code but not
      // that detail.
      if (c.given.vault) EXPECT_FALSE(ended.error.contains(QLatin1String("403"))) << where;
    }
  }
}

}  // namespace
}  // namespace app::downloads
