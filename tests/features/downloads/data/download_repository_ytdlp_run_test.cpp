/*
 * Drives retries of stored downloads through the real yt-dlp engine and checks what each leaves
 * behind in the database row, the save folder and the requests a loopback server recorded. The
 * first tests need no engine: they check time budgets, timeout texts and error codes on plain
 * values. In the others a row already marked as downloading is inserted, a run input is built for
 * it, and the repository's engine runs carry it to its end, while some tests stop, pause or close
 * things under it. The row is the verdict, since a run that ends in a failed download still
 * returns success. The fixture shares one database source, engine and server between the parts,
 * and takes the repository down before the engine and the server.
 */
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/run/ytdlp_retry_runs.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/downloads/records/download_failure_text.h"

#include "bridge/native_bridge.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "core/database/sqlite_connection.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "features/settings/public/data/proxy_credentials.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;

// The texts of the statements compiled while a test listens (on the database's threads).
std::mutex compiledDuringRunLock;
// Read and changed only with compiledDuringRunLock held, because statements may be compiled on a
// database thread while the test's own thread reads the list.
QStringList compiledDuringRun;

// A plain function rather than a capturing lambda, handed to the connection as a pointer, which is
// why the list it fills lives at namespace scope.
void noteCompiledDuringRun(const QString& sql) {
  const std::lock_guard<std::mutex> held(compiledDuringRunLock);
  compiledDuringRun.append(sql);
}

// The writes among `statements` on the tables a download writes: its row, its library identity and
// file, and the vault's capacity lock.
QStringList downloadsWritesAmong(const QStringList& statements) {
  // Anchored at the start, so a text that only mentions one of these tables further in, such as a
  // SELECT or a CREATE TRIGGER, is not counted. "UPDATE downloads SET ..." and "INSERT OR IGNORE
  // INTO "media_items" (...)" both match. The whitespace required after the name keeps a longer
  // table name that begins the same way from matching.
  static const QRegularExpression write(
      QStringLiteral(R"re(^\s*(INSERT( OR \w+)? INTO|UPDATE) "?(downloads|media_items|physical_assets|vault_capacity_locks)"?\s)re"),
      QRegularExpression::CaseInsensitiveOption);
  QStringList writes;
  for (const QString& sql : statements) {
    if (write.match(sql).hasMatch()) writes.append(sql);
  }
  return writes;
}

// A file that is missing or cannot be opened reads as empty bytes, so comparing it with a clip
// that has content fails the expectation instead of ending the test.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Without a target container the size decides, with a floor and a ceiling: 0 bytes gives 300
// seconds, 1024 MiB gives 1024 (a second for each MiB) and 10240 MiB stops at 2700. Audio
// extraction of unknown size gets 900.
TEST(YtdlpRetryBudgetTest, MergesAreBudgetedByBytesAndConversionsByHeightAndDuration) {
  struct Case {
    bool extractAudio;
    qint64 bytes;
    std::optional<QString> target;
    std::optional<qint64> height;
    std::optional<qint64> duration;
    qint64 expected;
  };
  const qint64 mib = 1048576;
  // The second row carries a height and a duration but no target, and still gets its budget from
  // the bytes. With a target, 600 seconds at 1080 expects 2400, four times the length, while 100
  // seconds at 2160 expects 2700, so a short clip is not held to a multiple of its length. A
  // missing duration still yields a budget, 1800 at height 1440.
  const Case cases[] = {
      {false, 0, std::nullopt, std::nullopt, std::nullopt, 300},
      {false, 1024 * mib, std::nullopt, 2160, 7200, 1024},
      {false, 10240 * mib, std::nullopt, std::nullopt, std::nullopt, 2700},
      {true, 0, std::nullopt, std::nullopt, std::nullopt, 900},
      {false, 0, QStringLiteral("mp4"), 1080, 600, 2400},
      {false, 0, QStringLiteral("output"), 1440, std::nullopt, 1800},
      {false, 0, QStringLiteral("mp4"), 2160, 100, 2700},
      {false, 0, QStringLiteral("mp4"), 4320, 3600, 14400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YtDlpRetryRuns::postProcessingBudgetSeconds(c.extractAudio, c.bytes, c.target, c.height, c.duration),
              c.expected)
        << c.bytes << " bytes, height " << c.height.value_or(0);
  }
}

TEST(YtdlpRetryBudgetTest, TheTimeoutMessageNamesTheBudgetAndTheTarget) {
  // Builds only the facts the timeout text depends on and settles them on the retry path, which is
  // where the "(retry)" at the end of each message comes from.
  const auto timeoutText = [](qint64 seconds, std::optional<QString> recode, std::optional<QString> container) {
    YtDlpRunEndFacts facts;
    facts.budget = std::chrono::seconds(seconds);
    facts.recodeVideo = std::move(recode);
    facts.videoFormat = std::move(container);
    return YtDlpRunSettlements::of(YtDlpRunEnd::postProcessingTimedOut, YtDlpRunPath::retry, facts).message;
  };
  // The recode target wins over the container when both are given: MP4 is named here, not MKV.
  EXPECT_EQ(timeoutText(1800, QStringLiteral("mp4"), QStringLiteral("mkv")),
            QStringLiteral("FFmpeg post-processing exceeded 30 minutes while converting to MP4 (retry)."));
  // Below a minute the budget is given in seconds, and with no recode the container is the name
  // used.
  EXPECT_EQ(timeoutText(45, std::nullopt, QStringLiteral("webm")),
            QStringLiteral("FFmpeg post-processing exceeded 45s while converting to WEBM (retry)."));
  EXPECT_EQ(timeoutText(60, std::nullopt, std::nullopt),
            QStringLiteral("FFmpeg post-processing exceeded 1 minute while converting to VIDEO (retry)."));
  // Whole minutes are rounded down, so 119 seconds reads as 1 minute, just like 60. With neither a
  // recode nor a container the message falls back to VIDEO.
  EXPECT_EQ(timeoutText(119, std::nullopt, std::nullopt),
            QStringLiteral("FFmpeg post-processing exceeded 1 minute while converting to VIDEO (retry)."));
}

// The code a failed run's row keeps, the same for a new download and a retry.
TEST(YtdlpRunSettlementTest, AnExpiredYouTubeSessionAsksForALoginWhateverElseTheFailureMatched) {
  const QString expired = QStringLiteral("[youtube] abc: The provided YouTube account cookies are no longer valid. "
                                         "They have likely been rotated in the browser as a security measure");
  struct Case {
    engines::YtDlpErrorType type;
    QString message;
    DownloadErrorCode expected;
  };
  // The first and fourth rows share the type and the 403 text and differ only in the session
  // message, which alone turns accessDenied into loginRequired. The third has the type unknown and
  // is recognised by its marker text. The last two show that a failure without a session message
  // keeps the code of its own type.
  const Case cases[] = {
      {engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden. ") + expired,
       DownloadErrorCode::loginRequired},
      {engines::YtDlpErrorType::networkError, expired, DownloadErrorCode::loginRequired},
      {engines::YtDlpErrorType::unknown, QStringLiteral("youtube_session_expired: sign in again"),
       DownloadErrorCode::loginRequired},
      {engines::YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden"), DownloadErrorCode::accessDenied},
      {engines::YtDlpErrorType::formatNotAvailable, QStringLiteral("Requested format is not available"),
       DownloadErrorCode::formatUnavailable},
  };
  for (const Case& c : cases) {
    const engines::YtDlpException failure{c.type, c.message, {}};
    EXPECT_EQ(YtDlpRunDriver::settledFailureCode(failure), c.expected) << c.message.toStdString();
  }
}

// Real rows, the real engine and Debian's yt-dlp against loopback servers.
class YtdlpRetryRunTest : public testing::EngineDataTest {
protected:
  // Order matters here: the engine needs the tools and the temporary folder of the base fixture,
  // and the repository needs an engine that has finished initializing.
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // again here before anything is built on it.
    if (IsSkipped()) return;
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());

    // The workspace and the recovery folder both lie under the test's temporary folder, so one
    // test's partial files are not found by another. The recovery delay is zero to keep a second
    // YouTube attempt from waiting in real time.
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    // Links under this path run as YouTube links; yt-dlp itself reads them generically.
    options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
    options.youtubeRecoveryDirectory = [this] { return tempDir().filePath(QStringLiteral("recovery")); };
    options.youtubeRecoveryDelay = [] { return std::chrono::milliseconds(0); };
    // The engine is held by a shared pointer of the fixture as well as by the repository, so a
    // test can destroy the repository and still stop the engine's processes afterwards.
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    testing::awaitDone(ytDlp_->initialize());
    // Checked after initialize has finished, as the tool's path is looked up on the initialized
    // engine. Stopping here gives one clear message instead of a failure in each run.
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";

    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    // The wait before a transient retry finishes at once, so a test that meets such a failure does
    // not sit through the real pause.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  // The repository goes first, so that the processes ended by interruptAll have no repository to
  // report to. The server stops last because a running yt-dlp may still be connected to it. The
  // null checks cover a SetUp that was skipped or gave up halfway.
  void TearDown() override {
    repository_.reset();
    if (ytDlp_) testing::awaitDone(ytDlp_->interruptAll());
    ytDlp_.reset();
    if (server_) server_->stop();
    DownloadDataTest::TearDown();
  }

  // Stores the row in the state a retry run expects to find, already downloading. Its file name
  // and folder are the same as those input() puts in the run, so row and run speak of the same
  // file.
  qint64 downloadingRow(const QString& url) {
    return insertRow(DownloadStatus::downloading, url, [this](NewDownloadRow& row) {
      row.filename = QStringLiteral("clip.mp4");
      row.savePath = saveFolder_;
    });
  }

  // One short socket timeout and no retries by yt-dlp itself, so a test that expects a failure
  // reaches it quickly and the requests it counts are not multiplied.
  static RetryDownloadPlan quickPlan() {
    RetryDownloadPlan plan;
    plan.socketTimeout = 5;
    plan.maxRetries = 0;
    return plan;
  }

  // The file name is clip.mp4 whatever the URL ends in, which is why tests that fetch other paths
  // still look for clip.mp4 in the save folder. The plan is taken by value, so a caller can alter
  // its own copy for each run.
  YtdlpRetryRunInput input(qint64 id, const QString& url, std::optional<RetryDownloadPlan> plan = quickPlan()) {
    YtdlpRetryRunInput in;
    in.downloadId = id;
    in.fileName = QStringLiteral("clip.mp4");
    in.savePath = saveFolder_;
    in.url = url;
    in.plan = std::move(plan);
    return in;
  }

  // Blocks until the run has ended, so tests that must act in the middle of a run start the task
  // themselves. Success only means that the run settled its row: a download that got a 404 returns
  // success too, and its row says "failed". That is why the status is checked separately after
  // each run.
  core::Result<void> run(YtdlpRetryRunInput in) { return testing::awaitResult(repository_->engineRuns().runYtdlpRetry(std::move(in))); }


  // Borrowed from the shared set of clips and not released here. The same folder is what the
  // loopback server serves, so a saved file can be compared byte for byte with its source.
  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
  QString saveFolder_;
};

TEST_F(YtdlpRetryRunTest, AStoredPlanRunsToCompletionAndTheRowKeepsItsFile) {
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  const core::Result<void> done = run(input(id, url));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);

  // The clip is one plain file, so the bytes downloaded and the total must both equal its size on
  // disk.
  const qint64 size = QFileInfo(clips_->mp4).size();
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, "error_message").toStdString();
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")).toLongLong(), size);
  EXPECT_EQ(column(id, QStringLiteral("total_bytes")).toLongLong(), size);
  // The column helper gives a database NULL as the text "null", so this checks that the path was
  // cleared, not that it holds a word.
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null")) << "the workspace outlived the commit";
  const QString saved = QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"));
  EXPECT_EQ(fileBytes(saved), fileBytes(clips_->mp4));
  // Exactly one file: neither a partial nor a side file may stay next to the saved clip.
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files).size(), 1);
}

// The writes of a download and the history triggers they fire are compiled when the first download
// is stored, not at the open (a run may store none): none of them compiles inside that download.
TEST_F(YtdlpRetryRunTest, TheFirstDownloadAfterTheStoreOpenedCompilesNoWriteOnItsRows) {
  {
    // Emptied before the observer is set, so that texts left by an earlier run of this test cannot
    // pass for compiles of this one.
    const std::lock_guard<std::mutex> held(compiledDuringRunLock);
    compiledDuringRun.clear();
  }
  // Must come before ensureOpen, or the statements compiled by the open would go unheard and the
  // check that follows would prove nothing.
  database::SqliteConnection::setCompileObserver(&noteCompiledDuringRun);
  ASSERT_TRUE(awaitTask(db_->ensureOpen()).isSuccess());
  // A statement on the writer after the open: whatever the open queued there has run.
  exec(QStringLiteral("PRAGMA user_version"));
  // Everything that has to be compiled by the time the first row is stored, the capacity lock
  // included. The check right after the open builds its own shorter list, because the lock is used
  // by the open itself.
  const QStringList named = database::DownloadQueries::firstDownloadWriteStatements() +
                            database::MediaQueries::downloadIdentityWriteStatements() +
                            database::vaultCapacityLockStatements();
  {
    const std::lock_guard<std::mutex> held(compiledDuringRunLock);
    // (The open itself runs the vault's capacity lock; the writes of a download it does not.)
    QStringList atOpen;
    for (const QString& sql : database::DownloadQueries::firstDownloadWriteStatements() +
                                  database::MediaQueries::downloadIdentityWriteStatements()) {
      if (compiledDuringRun.contains(sql)) atOpen.append(sql);
    }
    EXPECT_TRUE(atOpen.isEmpty()) << atOpen.join(QLatin1Char('\n')).toStdString();
  }
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  // Storing this row is what should trigger the compiles. The check below therefore has to stand
  // between this insert and the run.
  const qint64 id = downloadingRow(url);
  {
    const std::lock_guard<std::mutex> held(compiledDuringRunLock);
    // Each write named compiled by the time the row was stored (a text that no longer compiles
    // would be left out silently and compile inside the download instead). This also shows the
    // listener hears the compiles: the run after it may well compile nothing at all.
    QStringList notCompiled;
    for (const QString& sql : named) {
      if (!compiledDuringRun.contains(sql)) notCompiled.append(sql);
    }
    EXPECT_TRUE(notCompiled.isEmpty()) << notCompiled.join(QLatin1Char('\n')).toStdString();
    // Cleared under the same hold of the lock as the check above, so from here on the list
    // contains only what is compiled after the row was stored.
    compiledDuringRun.clear();
  }
  const core::Result<void> done = run(input(id, url));
  // Taken off before the next ASSERT, which leaves the test at once when it fails and would
  // otherwise keep the observer set for the tests that follow.
  database::SqliteConnection::setCompileObserver(nullptr);
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"));

  const std::lock_guard<std::mutex> held(compiledDuringRunLock);
  // Only writes count. A run may still compile reads, and those are filtered out here instead of
  // failing the test.
  const QStringList writes = downloadsWritesAmong(compiledDuringRun);
  EXPECT_TRUE(writes.isEmpty()) << writes.join(QLatin1Char('\n')).toStdString();
}

// A whole file from a direct link keeps what it holds: a second audio track (another language)
// and its chapters reach the saved file, so the player can offer them.
TEST_F(YtdlpRetryRunTest, AWholeFileKeepsEveryAudioTrackAndItsChapters) {
  const QString chaptersFile = tempDir().filePath(QStringLiteral("chapters.txt"));
  {
    QFile file(chaptersFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The time base is a thousandth of a second, so the chapters cover 0 to 1 second and 1 to 2
    // seconds, together the whole length of the two-second clip.
    file.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Ending\n");
  }
  const QString made = tempDir().filePath(QStringLiteral("two-languages.mp4"));
  // Inputs 0 to 2 are the picture and two tones, and input 3 is the chapter file. Each stream is
  // mapped by hand because ffmpeg would otherwise pick a single audio stream. The two audio tracks
  // are then tagged eng and deu, which are the values the probe looks for.
  ASSERT_TRUE(testing::makeMediaFile(
      made, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=128x72:rate=10:duration=2"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=880:duration=2"),
             QStringLiteral("-i"), chaptersFile, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
             QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"), QStringLiteral("-map_chapters"), QStringLiteral("3"),
             QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=eng"), QStringLiteral("-metadata:s:a:1"),
             QStringLiteral("language=deu"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"),
             QStringLiteral("aac")}));
  server_->addBody(QStringLiteral("/two-languages.mp4"), fileBytes(made), "video/mp4");
  const QString url = server_->url(QStringLiteral("/two-languages.mp4"));

  // Chapters and tags asked for (as by default), one of them or neither: the file's own stay.
  for (const auto& [chapters, tags] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
    SCOPED_TRACE(QStringLiteral("chapters %1, tags %2").arg(chapters).arg(tags).toStdString());
    // The passes all save under the same name. Without removing the folder a later pass could find
    // the file of the one before it and pass on that.
    QDir(saveFolder_).removeRecursively();
    const qint64 id = downloadingRow(url);
    // A fresh plan for each pass, so only the two flags under test differ between the four runs.
    RetryDownloadPlan plan = quickPlan();
    plan.extras.embedChapters = chapters;
    plan.extras.embedMetadata = tags;
    const core::Result<void> done = run(input(id, url, plan));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, "error_message").toStdString();

    const QString saved = QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"));
    QProcess probe;
    // With p=0 ffprobe leaves out the section names, so an audio stream prints as "audio,eng" and
    // a chapter as just "Opening". The checks below compare whole lines, not parts of them.
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_type:stream_tags=language:chapter_tags=title"),
                                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), saved});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::string seen = lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("audio,eng"))) << seen;
    EXPECT_TRUE(lines.contains(QStringLiteral("audio,deu"))) << seen;
    EXPECT_TRUE(lines.contains(QStringLiteral("Opening"))) << seen;
    EXPECT_TRUE(lines.contains(QStringLiteral("Ending"))) << seen;
  }
}

// A server that answers with nothing is named as such, not as a missing folder.
TEST_F(YtdlpRetryRunTest, AnEmptyAnswerFailsAsAnEmptyFileFromTheServer) {
  server_->addBody(QStringLiteral("/empty.mp4"), QByteArray(), "video/mp4");
  const QString url = server_->url(QStringLiteral("/empty.mp4"));
  const qint64 id = downloadingRow(url);
  // The result is dropped on purpose: the test is about how the failure is stored in the row and
  // worded from it.
  static_cast<void>(run(input(id, url)));
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  // The text shown is derived from the stored message alone, so the row has to hold enough to tell
  // an empty answer from a folder problem.
  const DownloadFailureText text = DownloadFailureText::of(stored);
  EXPECT_EQ(text.title, QStringLiteral("The server sent an empty file")) << stored.toStdString();
  EXPECT_NE(text.code, DownloadErrorCode::pathNotFound) << stored.toStdString();
}

// A corrupt row's section bounds beyond what the engine's time spans can hold read as no section:
// the whole clip is downloaded rather than a bound that overflows.
TEST_F(YtdlpRetryRunTest, SectionBoundsBeyondRangeReadAsNoSection) {
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  YtdlpRetryRunInput in = input(id, url);
  // The largest start and the smallest end are both out of range, and they are in the wrong order
  // as well, so neither bound may reach the engine.
  in.sectionStartMs = std::numeric_limits<qint64>::max();
  in.sectionEndMs = std::numeric_limits<qint64>::min();
  const core::Result<void> done = run(std::move(in));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, "error_message").toStdString();
  // Equal bytes show that nothing was cut. The status alone would also be "completed" for a clip
  // that was shortened.
  EXPECT_EQ(fileBytes(QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"))), fileBytes(clips_->mp4));
}

TEST_F(YtdlpRetryRunTest, AMissingFileEndsFailedWithItsCodeAndTheFailureLine) {
  const QString url = server_->url(QStringLiteral("/gone.mp4"));
  const qint64 id = downloadingRow(url);
  const core::Result<void> done = run(input(id, url));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  const std::optional<DownloadErrorCode> code = DownloadErrorCodeX::fromStoredMessage(stored);
  // Stops the test when the stored message has no code, because the next line dereferences it.
  ASSERT_TRUE(code.has_value()) << stored.toStdString();
  EXPECT_NE(*code, DownloadErrorCode::unknown) << stored.toStdString();
  // A message without a detail becomes an empty string, which fails the search for 404 below with
  // the stored text printed.
  const QString detail = DownloadErrorCodeX::detailFromStoredMessage(stored).value_or(QString());
  EXPECT_TRUE(detail.contains(QStringLiteral("404"))) << stored.toStdString();
  EXPECT_FALSE(detail.contains(QLatin1Char('\n'))) << "only the failure line is kept";
  // A failed transfer keeps its working folder for the next retry to resume from.
  EXPECT_TRUE(ytDlp_->workspace().belongsToDownload(id, column(id, QStringLiteral("temp_dir_path"))))
      << column(id, "temp_dir_path").toStdString();
}

// A stream that has not begun yet: the run hands the download to the live watch of its source
// execution, and fails it when the watch does not take it back.
TEST_F(YtdlpRetryRunTest, ALiveStreamThatHasNotBegunGoesBackToItsWatchOrFails) {
  // Holds a complete set of tools for a second engine: the real ffmpeg and ffprobe by link, and a
  // script in place of yt-dlp. The fixture's own engine is left as it is.
  const QString folder = tempDir().filePath(QStringLiteral("stand-in"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(tool), folder + QLatin1Char('/') + QLatin1String(tool)));
  }
  const QString script = folder + QStringLiteral("/yt-dlp");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Questions about the version and the options go on to the real yt-dlp, so the engine accepts
  // the script as a working tool. Any other call prints the "will begin" error and exits with 1,
  // without touching the network.
  file.write("#!/bin/bash\n"
             "case \"$1\" in\n"
             "  --version) exec /usr/bin/yt-dlp --version ;;\n"
             "  --help|-h) exec /usr/bin/yt-dlp --help ;;\n"
             "esac\n"
             "echo 'ERROR: [youtube] live1: This live event will begin in 5 minutes.' >&2\n"
             "exit 1\n");
  // Closed before it is first run: the text must be on disk, and Linux refuses to execute a file
  // that is still open for writing.
  file.close();
  ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = tempDir().filePath(QStringLiteral("stand-in-appdata"));
  toolOptions.systemTools = core::SystemToolSearch{{folder}, false};
  core::BinaryManager tools(std::move(toolOptions));
  engines::YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = tempDir().filePath(QStringLiteral("stand-in-engine"));
  auto engine = std::make_shared<engines::YtDlpDataSource>(std::move(options));
  testing::awaitDone(engine->initialize());
  // Makes sure the script was picked and not the installed yt-dlp, which would fetch the URL and
  // never report a stream that has yet to begin.
  ASSERT_EQ(engine->tools().ytDlpPath(), std::optional<QString>(script));

  // This list and the flag below are captured by reference in the callback, so they are declared
  // before the repository and outlive it.
  QList<qint64> asked;
  bool takenBack = false;
  DownloadRepositoryDependencies deps;
  deps.localDataSource = source_;
  deps.ytDlpDataSource = engine;
  deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
  deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
  deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  // Stands for the live watch. It notes which download it was asked about and answers with the
  // value the flag has at that moment, so the loop can change the answer without building a new
  // repository.
  deps.onLiveStartupDeferred = [&asked, &takenBack](qint64 id) -> QCoro::Task<bool> {
    asked << id;
    co_return takenBack;
  };
  DownloadRepositoryImpl repository(std::move(deps));
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "taken back" : "not taken back");
    takenBack = back;
    const QString url = server_->url(QStringLiteral("/live.mp4"));
    const qint64 id = downloadingRow(url);
    const core::Result<void> done = testing::awaitResult(repository.engineRuns().runYtdlpRetry(input(id, url)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), id);
    // Asked in SQL whether the path is NULL. Both outcomes drop the working folder, since a stream
    // that has not begun has nothing to resume.
    EXPECT_EQ(single(QStringLiteral("SELECT temp_dir_path IS NULL FROM downloads WHERE id = ?1"), sqlArgs(id)).toInteger(),
              std::optional<qint64>(1));
    if (back) {
      // The watch owns the row now (it pauses it); the run leaves it alone.
      EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));
    } else {
      EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
      EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(QLatin1String("Live stream did not begin")))
          << column(id, "error_message").toStdString();
    }
  }
  // One question for each of the two runs: the watch is asked once per run, whichever answer it
  // gives.
  EXPECT_EQ(asked.size(), 2);
  testing::awaitDone(engine->interruptAll());
}

// A run that cannot reach its server asks whether the network is down before it writes the
// failure: down, the row waits for the network with the failure's text; up, it fails; and a pause
// that lands while the network is checked keeps the row paused with no failure behind it.
TEST_F(YtdlpRetryRunTest, ARefusedConnectionWaitsForTheNetworkOnlyWhenItIsDownAndAPauseDuringTheCheckWins) {
  // A network check whose answer is set by the test. The optional hook is awaited before the
  // answer is given, which opens a moment where the row can change while the run is waiting.
  class Reachability final : public ports::NetworkReachabilityService {
   public:
    QCoro::Task<bool> isInternetReachable() override {
      ++asked;
      if (duringCheck) co_await duringCheck();
      co_return reachable;
    }
    bool reachable = false;
    std::function<QCoro::Task<>()> duringCheck;
    int asked = 0;
  };
  // Listening and closing again yields a port that was free a moment ago and has no listener now,
  // so connecting to it is refused at once instead of timing out.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString url = QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(closed.serverPort());
  closed.close();

  struct Case {
    const char* what;
    bool reachable;
    bool pauseDuringCheck;
    const char* status;
    bool failureStored;
  };
  // The third case also says the network is down. Without the pause it would end like the first
  // one, waiting for the network with a failure stored, so the difference comes from the pause
  // alone.
  const QList<Case> cases{
      {"network down", false, false, "waitingForNetwork", true},
      {"network up", true, false, "failed", true},
      {"paused while the network is checked", false, true, "paused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own check and its own repository, so the count of questions starts at
    // zero and no hook is carried over from the case before.
    auto reachability = std::make_shared<Reachability>();
    reachability->reachable = c.reachable;
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    deps.networkReachability = reachability;
    DownloadRepositoryImpl repository(std::move(deps));
    const qint64 id = downloadingRow(url);
    if (c.pauseDuringCheck) {
      // The hook is stored in the service, which keeps these captures alive while the coroutine is
      // suspended. It writes through the data source directly, the way a pause from elsewhere
      // would reach the row.
      reachability->duringCheck = [this, id]() -> QCoro::Task<> {
        (void)co_await source_->updateDownloadStatus(id, DownloadStatus::paused);
      };
    }
    const core::Result<void> done = testing::awaitResult(repository.engineRuns().runYtdlpRetry(input(id, url)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    EXPECT_GE(reachability->asked, 1) << "the network was never checked";
    EXPECT_EQ(column(id, QStringLiteral("status")), QString::fromLatin1(c.status))
        << column(id, "error_message").toStdString();
    const QString stored = column(id, QStringLiteral("error_message"));
    if (c.failureStored) {
      // The waiting row keeps the same code as the failed one, so the reason is still known while
      // the download waits.
      EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), std::optional(DownloadErrorCode::connectionRefused))
          << stored.toStdString();
    } else {
      // With the pause in place the column stays NULL: the run must look at the row again after
      // the check and not write over it.
      EXPECT_EQ(stored, QStringLiteral("null"));
    }
  }
}

TEST_F(YtdlpRetryRunTest, AnOutputInAnotherContainerThanPromisedFailsTheRetry) {
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  // Asks for webm while the server has only an mp4. The audio format is set too, but with
  // extraction off the promise to be kept is the video container.
  RetryDownloadPlan plan = quickPlan();
  plan.audioFormat = QStringLiteral("opus");
  plan.extractAudio = false;
  plan.videoFormat = QStringLiteral("webm");
  const core::Result<void> done = run(input(id, url, plan));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);

  // Whether the engine can produce the webm depends on the installed tools. When it does there is
  // no mismatch to examine, so the test is skipped, not failed.
  if (column(id, QStringLiteral("status")) == QLatin1String("completed")) {
    GTEST_SKIP() << "the engine delivered the promised container itself";
  }
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(QStringLiteral("Container mismatch on retry — expected .webm")))
      << column(id, "error_message").toStdString();
  // Unlike a broken transfer, a finished file in the wrong container leaves nothing to resume, so
  // the working folder is let go.
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
}

TEST_F(YtdlpRetryRunTest, ACancelledRunEndsCancelledAndAStopForRestartOrAPauseLeavesTheRowToItsOwner) {
  // The stall keeps the transfer unfinished, which gives the test time to stop it while it is
  // under way.
  server_->setStall(QStringLiteral("/clip.mp4"), 20000, std::chrono::seconds(60));
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  enum class Stop { cancel, forRestart, pauseThenCancel };
  struct Case {
    Stop stop;
    const char* expectedStatus;
  };
  // A pause writes its row and then cancels the process: the cancellation it causes is not the user's.
  for (const Case c : {Case{Stop::cancel, "cancelled"}, Case{Stop::forRestart, "downloading"},
                       Case{Stop::pauseThenCancel, "paused"}}) {
    const qint64 id = downloadingRow(url);
    std::optional<core::Result<void>> result;
    // Starts the run without waiting for it. The lambda captures nothing and takes the task and
    // the target as parameters, because a coroutine keeps its parameters in its own frame, while
    // captures would go with the temporary lambda. The optional is filled when the run ends and
    // must stay alive until then.
    [](QCoro::Task<core::Result<void>> task, std::optional<core::Result<void>>& out) -> QCoro::Task<> {
      out.emplace(co_await task);
    }(repository_->engineRuns().runYtdlpRetry(input(id, url)), result);
    // Waits until the engine can stop this download. An early end is part of the condition, so a
    // run that failed at once is reported by the next line and not after a minute of waiting.
    ASSERT_TRUE(testing::runUntil([&] { return ytDlp_->canStopForRestart(id) || result.has_value(); },
                                      std::chrono::seconds(60)));
    ASSERT_FALSE(result.has_value()) << "the run ended before it could be stopped: " << column(id, "error_message").toStdString();
    // The transfer so far and the working folder reach the row while the run is still going.
    EXPECT_TRUE(testing::runUntil(
        [&] {
          return column(id, QStringLiteral("downloaded_bytes")).toLongLong() > 0 &&
                 ytDlp_->workspace().belongsToDownload(id, column(id, QStringLiteral("temp_dir_path")));
        },
        std::chrono::seconds(30)))
        << column(id, "downloaded_bytes").toStdString() << " " << column(id, "temp_dir_path").toStdString();
    // A stop for a restart reports whether it took hold, and the row must then stay "downloading"
    // for whoever starts it again.
    if (c.stop == Stop::forRestart) {
      EXPECT_TRUE(testing::awaitResult(ytDlp_->stopForRestartByDownloadId(id)));
    } else {
      if (c.stop == Stop::pauseThenCancel) {
        // The status has to be written before the process is cancelled. In the other order the run
        // could see a cancellation on a row that is still downloading and settle it as
        // "cancelled".
        ASSERT_TRUE(awaitTask(source_->updateDownloadStatus(id, DownloadStatus::paused)).isSuccess());
      }
      testing::awaitDone(ytDlp_->cancelByDownloadId(id));
    }
    ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(result->isSuccess()) << failureOf(*result);
    EXPECT_EQ(column(id, QStringLiteral("status")), QString::fromLatin1(c.expectedStatus));
    // A cancelled download gives up its working folder, a paused one keeps it. For a restart only
    // the status is checked.
    if (c.stop == Stop::cancel) {
      EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
    } else if (c.stop == Stop::pauseThenCancel) {
      EXPECT_TRUE(ytDlp_->workspace().belongsToDownload(id, column(id, QStringLiteral("temp_dir_path"))))
          << "the paused row keeps the workspace it resumes from: " << column(id, "temp_dir_path").toStdString();
    }
  }
}

// What the run leaves beside its output goes; a user's file of the same pattern that was there
// before stays.
TEST_F(YtdlpRetryRunTest, ACompletedRunRemovesTheAdaptiveStreamFilesItLeftAndNoOtherFile) {
  ASSERT_TRUE(QDir().mkpath(saveFolder_));
  // Has the same shape as the files yt-dlp writes for separate streams, the name followed by .f
  // and a format number, so the name alone cannot tell it from a leftover of the run.
  const QString users = QDir(saveFolder_).filePath(QStringLiteral("clip.f140.m4a"));
  {
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
  }
  // Held long enough to put the leftover down while the run is going.
  server_->setDelay(QStringLiteral("/clip.mp4"), std::chrono::milliseconds(1500));
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  std::optional<core::Result<void>> result;
  [](QCoro::Task<core::Result<void>> task, std::optional<core::Result<void>>& out) -> QCoro::Task<> {
    out.emplace(co_await task);
  }(repository_->engineRuns().runYtdlpRetry(input(id, url)), result);
  // The path in the row is the sign that the run is under way. The leftover is written only after
  // that, while the user's file was there before the run began, and this difference in time is
  // what the test rests on.
  ASSERT_TRUE(testing::runUntil(
      [&] { return result.has_value() || column(id, QStringLiteral("temp_dir_path")) != QLatin1String("null"); },
      std::chrono::seconds(45)));
  ASSERT_FALSE(result.has_value()) << column(id, "error_message").toStdString();
  // Lies in the save folder and not in the workspace, so removing the working folder would not
  // take it along.
  const QString leftover = QDir(saveFolder_).filePath(QStringLiteral("clip.f137.mp4"));
  {
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, 'v'));
  }
  ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(result->isSuccess()) << failureOf(*result);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, "error_message").toStdString();
  EXPECT_FALSE(QFileInfo::exists(leftover)) << "the run's adaptive-stream file outlived the completion";
  // The content is compared as well, so a file that was deleted and written anew would not pass.
  EXPECT_EQ(fileBytes(users), QByteArray("mine"));
  EXPECT_EQ(fileBytes(QDir(saveFolder_).filePath(QStringLiteral("clip.mp4"))), fileBytes(clips_->mp4));
}

// A live capture reports nothing until it is stopped; a server that holds its answer stands in.
TEST_F(YtdlpRetryRunTest, TheWorkingFolderReachesTheRowBeforeTheEngineReportsAnything) {
  // The answer is held for 90 seconds, twice as long as the 45 seconds the test waits for the
  // path, so the path cannot come from a progress report.
  server_->setDelay(QStringLiteral("/held.mp4"), std::chrono::seconds(90));
  const QString url = server_->url(QStringLiteral("/held.mp4"));
  const qint64 id = downloadingRow(url);
  RetryDownloadPlan plan = quickPlan();
  // Longer than the held answer. With the short timeout of the quick plan yt-dlp would give up
  // during the wait and the run would end before it could be examined.
  plan.socketTimeout = 120;
  std::optional<core::Result<void>> result;
  [](QCoro::Task<core::Result<void>> task, std::optional<core::Result<void>>& out) -> QCoro::Task<> {
    out.emplace(co_await task);
  }(repository_->engineRuns().runYtdlpRetry(input(id, url, plan)), result);
  ASSERT_TRUE(testing::runUntil(
      [&] { return result.has_value() || column(id, QStringLiteral("temp_dir_path")) != QLatin1String("null"); },
      std::chrono::seconds(45)));
  ASSERT_FALSE(result.has_value()) << column(id, "error_message").toStdString();
  EXPECT_TRUE(ytDlp_->workspace().belongsToDownload(id, column(id, QStringLiteral("temp_dir_path"))));
  // A number is read here even if the column is still NULL, because the text "null" converts to 0.
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")).toLongLong(), 0) << "no progress was reported yet";
  testing::awaitDone(ytDlp_->cancelByDownloadId(id));
  ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(result->isSuccess()) << failureOf(*result);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("cancelled"));
}

// The application quitting closes the repository first and stops the processes after it: the
// run's last event then finds no repository to report to.
TEST_F(YtdlpRetryRunTest, ARunWhoseRepositoryClosedEndsWithoutTouchingIt) {
  server_->setStall(QStringLiteral("/clip.mp4"), 20000, std::chrono::seconds(60));
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  std::optional<core::Result<void>> result;
  [](QCoro::Task<core::Result<void>> task, std::optional<core::Result<void>>& out) -> QCoro::Task<> {
    out.emplace(co_await task);
  }(repository_->engineRuns().runYtdlpRetry(input(id, url)), result);
  ASSERT_TRUE(testing::runUntil([&] { return ytDlp_->canStopForRestart(id) || result.has_value(); },
                                std::chrono::seconds(60)));
  ASSERT_FALSE(result.has_value()) << column(id, "error_message").toStdString();

  // This order is the subject of the test: the repository is destroyed with its run still
  // suspended, and only then are the processes ended. The engine survives because the fixture
  // holds a share of it.
  repository_.reset();
  testing::awaitDone(ytDlp_->interruptAll());
  ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(result->isSuccess()) << failureOf(*result);
  // Read through the fixture's own database, which is still open. The status is unchanged, so
  // neither a failure nor a cancellation was written for the interrupted process.
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading")) << "the row is left to the next start";
}

// The database may go while the repository still lives (the container torn down in another order,
// the application quitting): the run's later events and its end then write nothing through it.
TEST_F(YtdlpRetryRunTest, ARunWhoseDatabaseClosedWritesNothingMore) {
  // Slows the transfer instead of stalling it: 16384 bytes every 40 milliseconds is about 400 KB a
  // second. The run has to reach its natural end after the database is closed, so it must not stop
  // for good.
  testing::HttpBehavior slow;
  slow.throttleBytes = 16384;
  slow.throttlePause = std::chrono::milliseconds(40);
  server_->setBehavior(QStringLiteral("/clip.mp4"), slow);
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  std::optional<core::Result<void>> result;
  [](QCoro::Task<core::Result<void>> task, std::optional<core::Result<void>>& out) -> QCoro::Task<> {
    out.emplace(co_await task);
  }(repository_->engineRuns().runYtdlpRetry(input(id, url)), result);
  ASSERT_TRUE(testing::runUntil([&] { return ytDlp_->canStopForRestart(id) || result.has_value(); },
                                std::chrono::seconds(60)));
  ASSERT_FALSE(result.has_value()) << column(id, "error_message").toStdString();

  // Closes the database under the running transfer while repository and engine stay in place.
  close();
  // The transfer goes on to its end; its progress and completion find no database.
  ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
  testing::awaitDone(ytDlp_->interruptAll());
  // Opened again only after the run has ended, so that the row can be read and no late event finds
  // a database to write to.
  open();
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading")) << "the row is left to the next start";
}

TEST_F(YtdlpRetryRunTest, ASaveFolderThatCannotExistFailsBeforeAnythingRuns) {
  // An ordinary file in the place of a folder. No directory can be created below it, whatever the
  // permissions are, so the failure does not depend on the user running the test.
  const QString blocker = tempDir().filePath(QStringLiteral("blocker"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const qint64 id = downloadingRow(url);
  YtdlpRetryRunInput in = input(id, url);
  in.savePath = blocker + QStringLiteral("/below");

  const core::Result<void> done = run(in);
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")),
            QStringLiteral("pathNotFound:Cannot save the download — the destination folder is missing and could not be "
                           "recreated. Choose a new download folder and try again."));
  // No request at all shows that the folder was checked before yt-dlp was started, not after a
  // download that had nowhere to go.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/clip.mp4")), 0);
}

TEST_F(YtdlpRetryRunTest, TheStoredContextReachesItsServerAndSensitiveHeadersStayWithTheirOrigin) {
  testing::LoopbackHttpServer other(clips_->folder);
  ASSERT_TRUE(other.isRunning());
  // Another host as well as another port: cookies are kept by host.
  server_->setRedirect(QStringLiteral("/start.mp4"),
                       QStringLiteral("http://localhost:%1/clip.mp4").arg(other.port()));
  const QString url = server_->url(QStringLiteral("/start.mp4"));
  const QString page = server_->url(QStringLiteral("/page.html"));
  const qint64 id = downloadingRow(url);

  RetryRequestContext context;
  context.requestUrl = url;
  context.referer = page;
  // These headers belong to no origin. The harmless one is expected at the first server, while
  // Authorization must be dropped because nothing says whom it is meant for.
  context.headers = {{QStringLiteral("X-Retry-Check"), QStringLiteral("kept")},
                     {QStringLiteral("Authorization"), QStringLiteral("Bearer s3cret")}};
  // The cookie is filed under the origin of the start URL, so it may go to the first server and
  // must not follow the redirect to the second.
  context.requestHeadersByOrigin.insert(requestOriginOf(url), {{QStringLiteral("Cookie"), QStringLiteral("sid=abc")}});
  YtdlpRetryRunInput in = input(id, url);
  in.requestContext = context;

  const core::Result<void> done = run(in);
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, "error_message").toStdString();

  const QList<testing::RecordedRequest> first = server_->requestsFor(QStringLiteral("/start.mp4"));
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(first.front().header("Referer"), page.toUtf8());
  EXPECT_EQ(first.front().header("X-Retry-Check"), QByteArray("kept"));
  EXPECT_TRUE(first.front().header("Cookie").contains("sid=abc"));

  const QList<testing::RecordedRequest> redirected = other.requestsFor(QStringLiteral("/clip.mp4"));
  ASSERT_FALSE(redirected.isEmpty());
  // Each request is checked, not just the first, since yt-dlp may ask for the same file more than
  // once.
  for (const testing::RecordedRequest& request : redirected) {
    EXPECT_FALSE(request.header("Cookie").contains("sid=abc"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
  }
  for (const testing::RecordedRequest& request : server_->requests()) {
    EXPECT_FALSE(request.hasHeader("Authorization")) << "an unscoped authorization header never travels";
  }
  other.stop();
}

TEST_F(YtdlpRetryRunTest, AStoredProxyGetsItsPasswordBackFromTheCredentialStore) {
  // A proxy that answers nothing lets the run fail fast; what matters is the address it was given.
  auto store = std::make_shared<core::InMemorySecureStorage>();
  // The address names the user but not the password, which is the form in which a proxy is stored
  // with the plan.
  const QString address = QStringLiteral("http://user@127.0.0.1:%1").arg(server_->port());
  // The key is made from the setting's name and the address, so the run has to look the password
  // up with the very address its plan holds.
  ASSERT_TRUE(awaitTask(store->write(settings::proxyPasswordKey(QStringLiteral("settings_proxy_url"), address),
                                     QStringLiteral("pw")))
                  .isSuccess());
  auto lookup = proxyPasswordLookupFrom(store);
  EXPECT_EQ(testing::awaitResult(lookup(address)), std::optional<QString>(QStringLiteral("pw")));
  EXPECT_EQ(testing::awaitResult(lookup(QStringLiteral("http://nobody@127.0.0.1:1"))), std::nullopt);

  // The loopback server stands in for the proxy: what it receives shows the credentials yt-dlp used.
  repository_->engineRuns().setProxyPasswordLookup(lookup);
  // Names under .invalid never resolve, so the request can only arrive at the server by way of the
  // proxy. Plain http also lets the proxy see the request and its headers directly.
  const QString url = QStringLiteral("http://media.invalid/clip.mp4");
  const qint64 id = downloadingRow(url);
  RetryDownloadPlan plan = quickPlan();
  plan.proxyUrl = address;
  const core::Result<void> done = run(input(id, url, plan));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  bool authenticated = false;
  for (const testing::RecordedRequest& request : server_->requests()) {
    // Basic credentials are the base64 of "user:pw". A match needs both the name from the address
    // and the password from the store.
    if (request.header("Proxy-Authorization") == QByteArray("Basic ") + QByteArray("user:pw").toBase64()) {
      authenticated = true;
    }
  }
  EXPECT_TRUE(authenticated) << server_->requests().size() << " requests reached the proxy";
  // The run ends with an error text that may quote the proxy, and the password must not be written
  // to the row with it.
  EXPECT_FALSE(column(id, QStringLiteral("error_message")).contains(QStringLiteral("pw")));
}


TEST_F(YtdlpRetryRunTest, AnAuthenticatedYouTubeAttemptRefusedBeforeTransferRunsOnceMoreWithoutCookies) {
  const QString path = QStringLiteral("/www.youtube.com/members.mp4");
  server_->addBody(path, QByteArray(200000, 'v'), "video/mp4");
  const QString url = server_->url(path);
  const QString cookies = tempDir().filePath(QStringLiteral("cookies.txt"));
  {
    QFile file(cookies);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The tab-separated fields are host, subdomains, path, secure, expiry, name and value. The
    // host is that of the loopback server, so yt-dlp sends "sid=secret" to it over plain http.
    file.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsecret\n");
  }
  RetryDownloadPlan plan = quickPlan();
  plan.cookiesFile = cookies;
  // The video needs a login, so the first attempt is the authenticated one; no such format exists.
  plan.youtubeAvailability = QStringLiteral("needs_auth");
  plan.format = QStringLiteral("999");
  const qint64 id = downloadingRow(url);

  const core::Result<void> done = run(input(id, url, plan));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), DownloadErrorCode::formatUnavailable) << stored.toStdString();
  // The first run sent the login; the anonymous one that followed sent nothing.
  const QList<testing::RecordedRequest> requests = server_->requestsFor(path);
  // At least two, since otherwise the first and the last request would be the same one and the two
  // checks below would contradict each other.
  ASSERT_GE(requests.size(), 2);
  EXPECT_TRUE(requests.first().header("Cookie").contains("sid=secret"));
  EXPECT_FALSE(requests.last().hasHeader("Cookie"));
}

// The pause lands while the refused attempt's partials are cleared for the next one: the row stays
// paused and no second process runs behind it.
TEST_F(YtdlpRetryRunTest, AYouTubeRestartLeavesARowThatWasPausedFirstAndRunsNothingMore) {
  const QString path = QStringLiteral("/www.youtube.com/members.mp4");
  server_->addBody(path, QByteArray(200000, 'v'), "video/mp4");
  const QString url = server_->url(path);
  const QString cookies = tempDir().filePath(QStringLiteral("cookies.txt"));
  {
    QFile file(cookies);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsecret\n");
  }
  RetryDownloadPlan plan = quickPlan();
  plan.cookiesFile = cookies;
  plan.youtubeAvailability = QStringLiteral("needs_auth");
  plan.format = QStringLiteral("999");
  const qint64 id = downloadingRow(url);
  // Clearing the path is the step between the two attempts, so the trigger sets the pause at
  // exactly that point, within the same statement. Storing the row does not fire it, as it listens
  // to updates only.
  exec(QStringLiteral("CREATE TRIGGER pause_lands AFTER UPDATE OF temp_dir_path ON downloads "
                      "WHEN NEW.temp_dir_path IS NULL BEGIN UPDATE downloads SET status = 'paused' WHERE id = NEW.id; END"));

  const core::Result<void> done = run(input(id, url, plan));
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused")) << column(id, "error_message").toStdString();
  // Only the authenticated attempt sends the cookie, so a request without it would mean that the
  // second attempt was started after all.
  for (const testing::RecordedRequest& request : server_->requestsFor(path)) {
    EXPECT_TRUE(request.header("Cookie").contains("sid=secret")) << "an anonymous attempt ran after the pause";
  }
}

TEST_F(YtdlpRetryRunTest, ProgressReachesTheRowAboutOnceASecondWhileEveryUpdateArrives) {
  server_->addBody(QStringLiteral("/slow.mp4"), testing::noisyMp4Bytes(900000), "video/mp4");
  const QString url = server_->url(QStringLiteral("/slow.mp4"));
  const qint64 id = downloadingRow(url);
  exec(QStringLiteral("CREATE TABLE progress_writes (at INTEGER)"));
  // Fires for each update that sets the column, even to the value it already had, so it counts
  // writes and not changes of the number.
  exec(QStringLiteral("CREATE TRIGGER count_progress_writes AFTER UPDATE OF downloaded_bytes ON downloads "
                      "BEGIN INSERT INTO progress_writes VALUES (1); END"));
  RetryDownloadPlan plan = quickPlan();
  // 900000 bytes at 200000 a second take about four and a half seconds, long enough for several
  // updates and above the three seconds required below.
  plan.speedLimitBytes = 200000;

  QElapsedTimer clock;
  clock.start();
  const core::Result<void> done = run(input(id, url, plan));
  // Whole seconds, rounded down: a run of 4.5 seconds counts as 4.
  const qint64 seconds = clock.elapsed() / 1000;
  ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"));
  // yt-dlp reports several times a second; the row hears about it once a second, plus the
  // first update, the one at the end of the transfer and the completion.
  const qint64 writes = count(QStringLiteral("SELECT COUNT(*) FROM progress_writes"));
  ASSERT_GE(seconds, 3) << "the transfer was not slow enough to show the throttle";
  EXPECT_GE(writes, 2);
  // For a run of 4 seconds at most 8 writes may be seen: one a second, the three extra ones named
  // above, and one more for the part of a second lost in rounding.
  EXPECT_LE(writes, seconds + 4) << "over " << seconds << " s";
}

}  // namespace
}  // namespace app::downloads
