/*
 * Follows yt-dlp downloads from the decided start to the final row, mostly with the real tool
 * against a loopback server that can stall, refuse or drop connections. Each run is started
 * through the fixture's branches and then observed from outside: the database row, the files on
 * disk, the requests the server saw and the processes left behind. The naming tests at the top
 * need none of that and call the static helpers directly. The last fixture swaps in its own
 * engine, whose ffmpeg hangs, to let the real post-processing watchdog fire.
 */
#include "features/downloads/domain/usecases/ytdlp_download_run.h"

#include "core/l10n/localization_layer.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/downloads/domain/usecases/start_run_test_support.h"
#include "features/downloads/records/download_failure_text.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::downloads {
namespace {

TEST(YtDlpDownloadRunNamesTest, HostileTitlesAndLabelsGiveNamesWithinTheLimits) {
  const QString folder = QStringLiteral("/tmp/save");
  struct Case {
    QString title;
    std::optional<QString> label;
    QString extension;
    std::optional<QString> expected;  // none: only the limits are checked
  };
  // What the named cases pin down: an extension already in the title is not doubled, an empty
  // label adds no brackets, separators become underscores, a title of dots falls back to
  // "download", and a control character is dropped or becomes a space. Template text such as
  // %(id)s stays as it is, because this is a file name and not yet a template. The last two cases
  // are too long in title, label or both.
  const QList<Case> cases{
      {QStringLiteral("My Clip"), QStringLiteral("1080p"), QStringLiteral("mp4"), QStringLiteral("My Clip [1080p].mp4")},
      {QStringLiteral("clip.mp4"), QStringLiteral("720p"), QStringLiteral("mp4"), QStringLiteral("clip [720p].mp4")},
      {QStringLiteral("song"), QString(), QStringLiteral("mp3"), QStringLiteral("song.mp3")},
      {QStringLiteral("a/b\\c:d"), QStringLiteral("HD/60"), QStringLiteral("mp4"), QStringLiteral("a_b_c_d [HD_60].mp4")},
      {QStringLiteral("%(id)s %(title)s"), std::nullopt, QStringLiteral("mp4"), QStringLiteral("%(id)s %(title)s.mp4")},
      {QStringLiteral("...."), std::nullopt, QStringLiteral("mp4"), QStringLiteral("download.mp4")},
      {QStringLiteral("nul\u0000in\u0007side"), std::nullopt, QStringLiteral("mp4"), QStringLiteral("nulin side.mp4")},
      {QString(300, QChar(u'\u00e9')), QString(300, QLatin1Char('L')), QStringLiteral("mp4"), std::nullopt},
      {QString(400, QLatin1Char('x')), QStringLiteral("1080p"), QStringLiteral("webm"), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QString> name = YtDlpDownloadRun::boundedFileName(c.title, c.label, c.extension, folder);
    ASSERT_TRUE(name.has_value()) << c.title.left(20).toStdString();
    if (c.expected) EXPECT_EQ(*name, *c.expected);
    // The limit counts UTF-8 bytes, not characters: 300 times é is already 600 bytes. Eight bytes
    // stay free so that a number can be added for a taken name without cutting again.
    EXPECT_LE(name->toUtf8().size() + 8, 255) << "room for \" (n)\": " << name->toStdString();
    EXPECT_TRUE(name->endsWith(QLatin1Char('.') + c.extension));
    if (c.label && !c.label->isEmpty()) EXPECT_TRUE(name->contains(QStringLiteral(" ["))) << "the label is kept";
  }
  // A folder so deep that no name fits fails instead of producing a path the system refuses.
  EXPECT_EQ(YtDlpDownloadRun::boundedFileName(QStringLiteral("x"), std::nullopt, QStringLiteral("mp4"),
                                              QLatin1Char('/') + QString(4090, QLatin1Char('d'))),
            std::nullopt);
  // The whole path has a limit as well. The folder takes 3951 bytes, the separator 1 and the
  // reserve 8, which leaves 136 of 4096 for the name. The 200 letters must therefore shrink to 132
  // at most before ".mp4", although the name alone would fit in 255.
  const std::optional<QString> deep = YtDlpDownloadRun::boundedFileName(
      QString(200, QLatin1Char('t')), std::nullopt, QStringLiteral("mp4"), QLatin1Char('/') + QString(3950, QLatin1Char('d')));
  ASSERT_TRUE(deep.has_value());
  EXPECT_LE(3951 + 1 + deep->toUtf8().size() + 8, 4096);
}

TEST(YtDlpDownloadRunNamesTest, RedditVideosPreferNativeHls) {
  // With nothing asked for, the rule supplies both a format and a sort order. yt-dlp tries the
  // alternatives between slashes from left to right, so HLS comes first and ordinary formats
  // remain as the fallback.
  RetryDownloadPlan plan;
  YtDlpDownloadRun::applyRedditRule(plan);
  EXPECT_EQ(plan.format, QStringLiteral("bestvideo[format_id^=hls]+bestaudio[format_id^=hls]/bestvideo+bestaudio/best"));
  EXPECT_EQ(plan.sortOptions, QStringLiteral("proto:m3u8_native,res,ext:mp4:m4a"));

  RetryDownloadPlan asked;
  asked.format = QStringLiteral("bv*+ba/b");
  asked.sortOptions = QStringLiteral("res:720");
  // The height limit has to be repeated inside the HLS choice. Otherwise the preferred alternative
  // could win with a taller video than the user asked for, before their own format is even
  // considered.
  asked.maxVideoHeight = 720;
  YtDlpDownloadRun::applyRedditRule(asked);
  EXPECT_TRUE(asked.format->endsWith(QStringLiteral("/bv*+ba/b"))) << asked.format->toStdString();
  EXPECT_TRUE(asked.format->startsWith(QStringLiteral("bestvideo[format_id^=hls][height<=720]+bestaudio[format_id^=hls]")))
      << asked.format->toStdString();
  // The protocol preference goes in front, and the caller's order replaces the default one instead
  // of being added to it.
  EXPECT_EQ(asked.sortOptions, QStringLiteral("proto:m3u8_native,res:720"));
}

// ---- with Debian's yt-dlp against loopback ----

class YtDlpDownloadRunTest : public testing::StartRunTest {
 protected:
  // The server serves the shared clips folder, so paths such as /clip.mp4 exist without being
  // added. The engine is initialised before the branches are built, so a start always finds the
  // tool paths known.
  void SetUp() override {
    StartRunTest::SetUp();
    if (IsSkipped()) return;
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());
    testing::awaitDone(ytDlp_->initialize());
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    useBranches(services(true));
  }
  // The server is null when SetUp() skipped or stopped early, yet the base teardown still has to
  // run.
  void TearDown() override {
    if (server_) server_->stop();
    StartRunTest::TearDown();
  }

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

TEST_F(YtDlpDownloadRunTest, ALoopbackPageRunsToCompletionWithItsRecordThereAtOnce) {
  QFile clip(clips_->mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  const QByteArray media = clip.readAll();
  server_->addBody(QStringLiteral("/v/clip.mp4"), media, "video/mp4");
  server_->addBody(QStringLiteral("/page.html"),
                   "<html><head><title>Loopback Page</title></head><body><video src=\"/v/clip.mp4\"></video></body></html>",
                   "text/html");
  exec(QStringLiteral("CREATE TABLE progress_writes (at INTEGER)"));
  // SQLite fires this trigger for each update that names the column, even if the value stays the
  // same. It therefore counts progress writes, which a look at the final row could not show.
  exec(QStringLiteral("CREATE TRIGGER count_progress_writes AFTER UPDATE OF downloaded_bytes ON downloads "
                      "BEGIN INSERT INTO progress_writes VALUES (1); END"));
  const DownloadEntity created =
      startOk(ytdlpStart(server_->url(QStringLiteral("/page.html")), QStringLiteral("Loopback Page"), QStringLiteral("144p")));
  ASSERT_GT(created.id, 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE id = %1").arg(created.id)), 1)
      << "the record exists when the start returns";
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(created.id, "error_message").toStdString();
  const QString name = column(created.id, QStringLiteral("filename"));
  EXPECT_EQ(name, QStringLiteral("Loopback Page [144p].mp4"));
  // The stored size must be that of the published file, not an estimate from the transfer.
  EXPECT_EQ(column(created.id, QStringLiteral("total_bytes")).toLongLong(), QFileInfo(QDir(saveFolder_).filePath(name)).size());
  // The workspace is deleted off the event loop after the completion; the row lets go of it then.
  EXPECT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("temp_dir_path")) == QLatin1String("null"); }))
      << column(created.id, "temp_dir_path").toStdString();
  // Searches by a part of the name and includes hidden entries, so a workspace that was renamed
  // before its removal is found too.
  EXPECT_EQ(QDir(tempDir().filePath(QStringLiteral("engine"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral("_work")),
            QStringList())
      << "nothing of the workspace is left under any name";
  EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM progress_writes")), 1);
  // The engine folder lies in this test's own temporary folder, which keeps other yt-dlp processes
  // on the machine out of the search.
  const QByteArray engineRoot = tempDir().filePath(QStringLiteral("engine")).toUtf8();
  EXPECT_TRUE(pumpUntilTrue([&] { return testing::processesWith(engineRoot).isEmpty(); })) << "nothing left running";
}

TEST_F(YtDlpDownloadRunTest, AMissingFileFailsWithItsCodeAndTheReportCarriesNoToken) {
  // The server has no such path and answers 404. The token in the query is there to be looked for
  // in the report.
  const DownloadEntity created = startOk(ytdlpStart(server_->url(QStringLiteral("/gone.mp4?token=SECRET42"))));
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(created.id, QStringLiteral("error_message"));
  EXPECT_TRUE(stored.contains(QStringLiteral("404"))) << stored.toStdString();
  ASSERT_EQ(reports_.size(), 1);
  // Message, download address and metadata are joined so that one search covers each place where
  // the address could slip through.
  const QString reported = reports_.first().message + reports_.first().download.url +
                           reports_.first().metadata.value(QStringLiteral("url")).toString();
  EXPECT_FALSE(reported.contains(QStringLiteral("SECRET42"))) << reported.toStdString();
  // A path below the home folder would give away the user's name, so the report must not contain
  // one either.
  EXPECT_FALSE(reported.contains(QDir::homePath() + QLatin1Char('/'))) << reported.toStdString();
}

TEST_F(YtDlpDownloadRunTest, ACancelEndsCancelledWithTheWorkspaceGoneAndAStopForRestartWritesNothing) {
  // The transfer stops after 20000 bytes for a minute, which leaves a run that is reliably in the
  // middle of its work when it is interrupted.
  server_->setStall(QStringLiteral("/clip.mp4"), 20000, std::chrono::seconds(60));
  for (const bool pause : {false, true}) {
    const QString title = pause ? QStringLiteral("paused") : QStringLiteral("cancelled");
    const DownloadEntity created = startOk(ytdlpStart(server_->url(QStringLiteral("/clip.mp4")), title));
    // Two waits are needed: the engine must have reached a point where it can be stopped, and the
    // row must have learnt the workspace path, which is written separately and read just below.
    ASSERT_TRUE(pumpUntilTrue([&] { return ytDlp_->canStopForRestart(created.id); }, std::chrono::seconds(60))) << title.toStdString();
    ASSERT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("temp_dir_path")) != QLatin1String("null"); },
                              std::chrono::seconds(30)));
    const QString workspace = column(created.id, QStringLiteral("temp_dir_path"));
    if (pause) {
      ASSERT_TRUE(testing::awaitResult(ytDlp_->stopForRestartByDownloadId(created.id)));
      // There is no event to wait for when nothing should happen, so a wrong status or error gets
      // half a second to show up. The row must still say "downloading", so that the download can
      // be picked up after the restart.
      testing::runFor(std::chrono::milliseconds(500));
      EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("downloading"));
      EXPECT_EQ(column(created.id, QStringLiteral("error_message")), QStringLiteral("null"));
    } else {
      // The continuation throws away the result, since the row is what gets checked.
      testing::awaitDone(repository_->lifecycle()->cancelDownload(created.id).then([](auto) {}));
      ASSERT_TRUE(settled(created.id));
      EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("cancelled"));
      EXPECT_TRUE(pumpUntilTrue([&] { return !QFileInfo::exists(workspace); })) << workspace.toStdString();
    }
    // Holds for both endings: the engine must let go of the download whether it was cancelled or
    // only stopped.
    EXPECT_FALSE(ytDlp_->ownsDownloadWork(created.id));
  }
}

// A live capture reports nothing until it is stopped; its row must know the working folder at once
// or a crash loses the recording. A server that holds its answer stands in for such a stream.
TEST_F(YtDlpDownloadRunTest, TheWorkingFolderReachesTheRowBeforeTheEngineReportsAnything) {
  server_->setDelay(QStringLiteral("/held.mp4"), std::chrono::seconds(90));
  downloads::DecidedDownloadStart start = ytdlpStart(server_->url(QStringLiteral("/held.mp4")), QStringLiteral("held"));
  // Longer than the server's 90 s delay. With the usual 5 s the tool would give up by itself and
  // the silence this test depends on would end.
  start.plan->socketTimeout = 120;
  const DownloadEntity created = startOk(std::move(start));
  ASSERT_GT(created.id, 0);
  // The limit of 45 s is half the server's delay, so the path cannot have come with the first
  // answer.
  ASSERT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("temp_dir_path")) != QLatin1String("null"); },
                            std::chrono::seconds(45)))
      << "the row learnt nothing of the folder while the engine was silent";
  const QString workspace = column(created.id, QStringLiteral("temp_dir_path"));
  EXPECT_TRUE(QFileInfo(workspace).isDir()) << workspace.toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("downloading"));
  // Zero bytes prove that the folder was written on its own and not along with a progress update.
  EXPECT_EQ(column(created.id, QStringLiteral("downloaded_bytes")).toLongLong(), 0) << "no progress was reported yet";
  testing::awaitDone(repository_->lifecycle()->cancelDownload(created.id).then([](auto) {}));
  ASSERT_TRUE(settled(created.id));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("cancelled"));
}

TEST_F(YtDlpDownloadRunTest, AHostileTitleGivesANameThatExistsAfterCompletion) {
  // The title joins template text, a separator, a parent-folder step and 280 times ü, which makes
  // 560 bytes. The name has to survive cleaning, shortening and the tool's own template expansion,
  // and the row must still match the file.
  const QString title = QStringLiteral("%(id)s/..\\:") + QString(280, QChar(u'\u00fc'));
  const DownloadEntity created = startOk(ytdlpStart(server_->url(QStringLiteral("/clip.mp4")), title, QStringLiteral("HD/720p")));
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(created.id, "error_message").toStdString();
  const QString name = column(created.id, QStringLiteral("filename"));
  EXPECT_LE(name.toUtf8().size(), 255);
  EXPECT_TRUE(QFileInfo::exists(QDir(saveFolder_).filePath(name))) << name.toStdString();
  // When the name is shortened the title gives way, not the label.
  EXPECT_TRUE(name.contains(QStringLiteral("[HD_720p]"))) << name.toStdString();
  // The run lets go of its workspace after the completion; the database must outlast that write.
  EXPECT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("temp_dir_path")) == QLatin1String("null"); }));
}

TEST_F(YtDlpDownloadRunTest, ThePageAMediaLinkWasFoundOnTravelsAsRefererWithEveryRequestOfTheRun) {
  const QString page = server_->url(QStringLiteral("/watch.html"));
  DecidedDownloadStart start = ytdlpStart(server_->url(QStringLiteral("/clip.mp4")), QStringLiteral("sniffed"));
  // The address of the page goes in as the record's source; the run turns it into the Referer
  // header.
  start.record.sourceUrl = page;
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(created.id, "error_message").toStdString();
  const QList<testing::RecordedRequest> requests = server_->requestsFor(QStringLiteral("/clip.mp4"));
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(requests.isEmpty());
  for (const testing::RecordedRequest& request : requests) EXPECT_EQ(request.header("Referer"), page.toUtf8());
  // The referer is kept per address while the run needs it. A leftover entry would be sent with a
  // later, unrelated download of the same link.
  EXPECT_EQ(referers_->lookup(server_->url(QStringLiteral("/clip.mp4"))), std::nullopt) << "forgotten once completed";
}

// yt-dlp skips a fragment it cannot fetch by default; a stream the browser captured must fail
// instead of completing as a short file.
TEST_F(YtDlpDownloadRunTest, ACapturedStreamThatLosesASegmentMidStreamFailsAndIsNotCompleted) {
  // The segment is removed from each rendition, because the test does not control which one yt-dlp
  // picks. Cutting the last part of the playlist path gives its folder.
  for (const int height : clips_->hlsHeights) {
    const QString playlist = clips_->relativePath(clips_->hlsPlaylist(height));
    server_->setStatus(QStringLiteral("/") + playlist.section(u'/', 0, -2) + QStringLiteral("/seg_001.ts"), 404);
  }
  DecidedDownloadStart start =
      ytdlpStart(server_->url(QStringLiteral("/") + clips_->relativePath(clips_->hlsMaster)), QStringLiteral("captured"));
  start.record.sourceUrl = server_->url(QStringLiteral("/watch.html"));
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed'")), 0);
  // An empty save folder matters as much as the status: a truncated video lying there would look
  // finished to the user.
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList()) << "no short file was published";
  bool lostAsked = false;
  // Only the chosen rendition is asked for its segment, so one hit among all heights is enough. It
  // shows that the run failed at the lost segment and not at some earlier step.
  for (const int height : clips_->hlsHeights) {
    const QString playlist = clips_->relativePath(clips_->hlsPlaylist(height));
    lostAsked |= !server_->requestsFor(QStringLiteral("/") + playlist.section(u'/', 0, -2) + QStringLiteral("/seg_001.ts")).isEmpty();
  }
  EXPECT_TRUE(lostAsked);
}

// A server that drops connections in the middle of a segment. With the engine's own retries the
// run asks for the segment again and the stream completes whole; without them the row fails with
// a transient code, which the automatic retry repeats, and says that the connection dropped.
TEST_F(YtDlpDownloadRunTest, AStreamWhoseServerDropsConnectionsMidSegment) {
  testing::HttpBehavior dropped;
  // No waiting time after the stall: the server cuts the answer short at once instead of keeping
  // the tool waiting.
  dropped.stall = testing::HttpStall{570, std::chrono::milliseconds(0)};
  for (const qint64 retries : {qint64{5}, qint64{0}}) {
    SCOPED_TRACE(retries);
    // The assertions below count requests per segment, so those of the previous round must not be
    // included.
    server_->clearRequests();
    QStringList segments;
    for (const int height : clips_->hlsHeights) {
      const QString folder = QStringLiteral("/") + clips_->relativePath(clips_->hlsPlaylist(height)).section(u'/', 0, -2);
      const QStringList names = QDir(clips_->folder + folder).entryList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name);
      // Every other segment loses its first connection partway.
      for (qsizetype i = 0; i < names.size(); i += 2) {
        segments << folder + QLatin1Char('/') + names.at(i);
        // A queued behaviour is used up by a single request, so the second request for the same
        // segment gets the whole file. With retries the stream can therefore be completed, and
        // without them it cannot.
        server_->queueBehavior(segments.back(), dropped);
      }
    }
    ASSERT_FALSE(segments.isEmpty());
    // The retry count is part of the title, so the two rounds do not compete for one file name.
    DecidedDownloadStart start = ytdlpStart(server_->url(QStringLiteral("/") + clips_->relativePath(clips_->hlsMaster)),
                                            QStringLiteral("dropped %1").arg(retries));
    start.plan->maxRetries = retries;
    const DownloadEntity created = startOk(std::move(start));
    ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
    const QString stored = column(created.id, QStringLiteral("error_message"));
    if (retries > 0) {
      EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed")) << stored.toStdString();
      qsizetype askedAgain = 0;
      // Counts segments with at least two requests. The renditions that were not picked have none,
      // so the test asks for at least one such segment and not for all of them.
      for (const QString& segment : std::as_const(segments)) askedAgain += server_->requestCount(segment) >= 2 ? 1 : 0;
      EXPECT_GE(askedAgain, 1) << "a dropped segment was asked for again";
      for (const QString& segment : std::as_const(segments)) {
        // Zero is fine, as it means the rendition was not chosen. Exactly one means the segment
        // was cut off and then left out, which would be a damaged file reported as complete.
        EXPECT_NE(server_->requestCount(segment), 1) << segment.toStdString() << " was dropped and never asked again";
      }
      const QString name = column(created.id, QStringLiteral("filename"));
      // Looks into the file itself: a height above 0 means that it really contains a readable
      // video.
      EXPECT_GT(testing::probedVideoHeight(QDir(saveFolder_).filePath(name)), 0) << name.toStdString();
    } else {
      EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
      const std::optional<DownloadErrorCode> code = DownloadErrorCodeX::fromStoredMessage(stored);
      ASSERT_TRUE(code.has_value()) << stored.toStdString();
      // Compares the names of the codes rather than their values, so a failure shows readable
      // text.
      EXPECT_EQ(name(*code), name(DownloadErrorCode::networkTimeout)) << stored.toStdString();
      EXPECT_TRUE(DownloadErrorCodeX::isRetryable(*code));
      const DownloadFailureText text = DownloadFailureText::of(stored);
      EXPECT_EQ(text.title, l10n::translate(QStringLiteral("downloads.droppedTitle"))) << stored.toStdString();
    }
  }
}

// A save folder on a small real file system that the transfer fills: the failure names that
// volume, not just "no space".
TEST_F(YtDlpDownloadRunTest, AFullDiskNamesTheVolumeOfTheSaveFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const QString volume = tempDir().filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(volume));
  QProcess mount;
  // The volume holds 64 KiB and the file served below has 512 KiB, eight times as much, so the
  // space runs out whatever else is stored there.
  mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                        QStringLiteral("size=64k"), QStringLiteral("tmpfs"), volume});
  if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << mount.readAllStandardError().toStdString();
  }
  // Set up only after the mount has worked, and run on every way out, including a failed ASSERT,
  // which returns early. The lazy unmount succeeds even if a process still has a file open there,
  // so the temporary folder can be removed afterwards.
  const auto unmount = qScopeGuard([volume] {
    QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), volume});
  });
  // The save folder is one level below the mount point. The failure can therefore name the volume
  // only by looking it up, not by repeating the save path.
  const QString folder = volume + QStringLiteral("/Videos");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray media = testing::noisyMp4Bytes(512 * 1024);
  ASSERT_FALSE(media.isEmpty());
  server_->addBody(QStringLiteral("/big.mp4"), media, "video/mp4");
  DecidedDownloadStart start = ytdlpStart(server_->url(QStringLiteral("/big.mp4")), QStringLiteral("big"));
  start.record.savePath = folder;
  const DownloadEntity created = startOk(std::move(start));
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(created.id, QStringLiteral("error_message"));
  // The code comes first in the stored text, followed by a colon; the volume is read back out of
  // the same text.
  EXPECT_TRUE(stored.startsWith(QStringLiteral("diskFull:"))) << stored.toStdString();
  EXPECT_EQ(diskFullVolumeOf(stored), volume) << stored.toStdString();
  EXPECT_TRUE(diskFullHintFor(stored).contains(volume)) << diskFullHintFor(stored).toStdString();
}

TEST_F(YtDlpDownloadRunTest, YouTubeFailuresRestartOnlyWhereTheEngineLeftThemToTheRun) {
  const QString cookies = tempDir().filePath(QStringLiteral("cookies.txt"));
  {
    QFile file(cookies);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsecret\n");
  }
  // A 403 before any byte that the engine's own HTTP recovery has already dealt with: one process.
  const QString refused = QStringLiteral("/www.youtube.com/refused.mp4");
  server_->addBody(refused, QByteArray(200000, 'v'), "video/mp4");
  server_->setStatus(refused, 403);
  DecidedDownloadStart first = ytdlpStart(server_->url(refused), QStringLiteral("refused"));
  first.cookiesFile = cookies;
  const DownloadEntity handled = startOk(first);
  ASSERT_TRUE(settled(handled.id, std::chrono::minutes(3)));
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(column(handled.id, QStringLiteral("error_message"))),
            DownloadErrorCode::accessDenied);
  // One request means one attempt. A second would show that the run restarted a failure the engine
  // had already dealt with.
  EXPECT_EQ(server_->requestsFor(refused).size(), 1);

  // A members-only video: the authenticated first attempt finds no such format, the switch runs
  // once more anonymously, and the user sees the first attempt's failure.
  const QString members = QStringLiteral("/www.youtube.com/members.mp4");
  server_->addBody(members, QByteArray(200000, 'v'), "video/mp4");
  DecidedDownloadStart second = ytdlpStart(server_->url(members), QStringLiteral("members"));
  second.cookiesFile = cookies;
  second.plan->youtubeAvailability = QStringLiteral("needs_auth");
  // A direct file offers no format with this id, so the attempt fails on the format although the
  // server would deliver the video.
  second.plan->format = QStringLiteral("999");
  const DownloadEntity switched = startOk(second);
  ASSERT_TRUE(settled(switched.id, std::chrono::minutes(3)));
  const QString stored = column(switched.id, QStringLiteral("error_message"));
  // The stored code is that of the first, authenticated attempt, although another one ran after
  // it.
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), DownloadErrorCode::formatUnavailable) << stored.toStdString();
  const QList<testing::RecordedRequest> requests = server_->requestsFor(members);
  ASSERT_GE(requests.size(), 2);
  // The first and last requests belong to the first and last attempts, so their headers show the
  // change from logged in to anonymous.
  EXPECT_TRUE(requests.first().header("Cookie").contains("sid=secret"));
  EXPECT_FALSE(requests.last().hasHeader("Cookie")) << "the anonymous attempt sends no login";
  EXPECT_TRUE(QFileInfo::exists(cookies)) << "the caller's cookies file stays";
}

TEST_F(YtDlpDownloadRunTest, AQueueOnlyStartParksTheRecordAndStartsNothing) {
  DecidedDownloadStart start = ytdlpStart(server_->url(QStringLiteral("/clip.mp4")), QStringLiteral("parked"));
  // The record is created as usual, but the run stops before the engine.
  start.queueOnly = true;
  const DownloadEntity created = startOk(start);
  // Gives a wrongly started process time to reach the server before the request count is read.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("queued"));
  EXPECT_EQ(server_->requestCount(QStringLiteral("/clip.mp4")), 0);
  // The plan is stored with the row, so a later start has the chosen settings without the original
  // request.
  ASSERT_TRUE(column(created.id, QStringLiteral("execution_plan_json")).contains(QStringLiteral("\"videoFormat\"")));
}

}  // namespace
}  // namespace app::downloads

namespace app::downloads {
namespace {

using YtDlpDownloadRunPreflightTest = testing::StartRunTest;

TEST_F(YtDlpDownloadRunPreflightTest, APathBeyondTheSystemLimitFailsBeforeAnyRecordExists) {
  useBranches(services());
  DecidedDownloadStart start = ytdlpStart(QStringLiteral("https://media.test/x.mp4"));
  // The folder alone takes 4091 bytes, so a separator, a name and the reserve no longer fit into
  // 4096. Making the name shorter cannot help, hence a refusal.
  start.record.savePath = QLatin1Char('/') + QString(4090, QLatin1Char('d'));
  const core::Result<DownloadEntity> refused = testing::awaitResult(branches_->start(std::move(start)));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(testing::messageOf(refused), l10n::translate(QStringLiteral("downloads.outputPathTooLong")));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
  // Uses the scripted engine because its request list shows that the refusal came before any
  // attempt.
  EXPECT_TRUE(scripted_->requests.isEmpty());
}

}  // namespace
}  // namespace app::downloads

namespace app::downloads {
namespace {

// A merge by an ffmpeg that hangs: Debian's yt-dlp finds a stand-in ffmpeg first, which stalls
// whenever it is given an input (a merge or fix-up) and is the real one for everything else.
class YtDlpDownloadRunStallTest : public testing::StartRunTest {
 protected:
  void SetUp() override {
    StartRunTest::SetUp();
    if (IsSkipped()) return;
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    media_ = tempDir().filePath(QStringLiteral("av"));
    // Splits the clip into a video-only and an audio-only stream. A download that wants both must
    // then fetch two files and merge them, and the merge is the step that has to hang.
    for (const char* part : {"video", "audio"}) {
      ASSERT_TRUE(QDir().mkpath(media_ + QLatin1Char('/') + QLatin1String(part)));
      QProcess ffmpeg;
      ffmpeg.start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), clips.mp4,
                    QStringLiteral("-map"), QStringLiteral("0:") + QLatin1Char(part[0]), QStringLiteral("-c"),
                    QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                    QStringLiteral("1"), QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                    QStringLiteral("-hls_segment_filename"),
                    media_ + QLatin1Char('/') + QLatin1String(part) + QStringLiteral("/seg_%03d.ts"),
                    media_ + QLatin1Char('/') + QLatin1String(part) + QStringLiteral("/index.m3u8")});
      ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    }
    QFile master(media_ + QStringLiteral("/master.m3u8"));
    ASSERT_TRUE(master.open(QIODevice::WriteOnly));
    // Ties the two playlists together: the video entry names the audio group, and the group points
    // to the separate audio playlist.
    master.write("#EXTM3U\n#EXT-X-VERSION:3\n"
                 "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
                 "URI=\"audio/index.m3u8\"\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=256x144,CODECS=\"avc1.42c00c\",AUDIO=\"aud\"\n"
                 "video/index.m3u8\n");
    master.close();

    standIns_ = tempDir().filePath(QStringLiteral("stand-in tools"));
    ASSERT_TRUE(QDir().mkpath(standIns_));
    QFile script(standIns_ + QStringLiteral("/ffmpeg"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Calls without -i, such as a version query, pass to the real ffmpeg, so the tool checks
    // succeed. Anything with an input sleeps for 300 s, far beyond the budget set below.
    script.write("#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = \"-i\" ]; then sleep 300; exit 1; fi\ndone\n"
                 "exec /usr/bin/ffmpeg \"$@\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // A link to the real ffprobe in the same folder, so probing keeps working when the tools are
    // taken from there.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffprobe"), standIns_ + QStringLiteral("/ffprobe")));

    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = tempDir().filePath(QStringLiteral("stall-appdata"));
    toolOptions.systemTools = core::SystemToolSearch{{standIns_, QStringLiteral("/usr/bin")}, false};
    standInTools_ = std::make_unique<core::BinaryManager>(std::move(toolOptions));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = standInTools_.get();
    options.workspaceRoot = tempDir().filePath(QStringLiteral("stall-engine"));
    stallEngine_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    testing::awaitDone(stallEngine_->initialize());
    ASSERT_TRUE(stallEngine_->tools().ytDlpPath().has_value());
    // If the real ffmpeg were chosen the merge would simply succeed, so the setup checks the path
    // before any test relies on the hang.
    ASSERT_TRUE(stallEngine_->tools().ffmpegPath().has_value() && stallEngine_->tools().ffmpegPath()->startsWith(standIns_))
        << stallEngine_->tools().ffmpegPath().value_or(QStringLiteral("none")).toStdString();

    StartRunServices s = services(true);
    s.engine = YtDlpRunEngine::over(stallEngine_);
    // No factory of the test's own: the watchdog has to run by itself here, as nobody ticks it by
    // hand.
    s.seams.makeWatchdog = {};
    // Whatever budget the run works out becomes 10 s, which keeps the test short and gives the
    // error text a fixed number.
    s.seams.adjustBudget = [](std::chrono::seconds) { return std::chrono::seconds(10); };
    useBranches(std::move(s));
  }
  void TearDown() override {
    if (stallEngine_) testing::awaitDone(stallEngine_->interruptAll());
    stallEngine_.reset();
    StartRunTest::TearDown();
    // Released last. The engine has only a plain pointer to these tools, and the branches can keep
    // that engine alive until the base teardown drops them.
    standInTools_.reset();
  }

  QString media_;
  QString standIns_;
  std::unique_ptr<core::BinaryManager> standInTools_;
  std::shared_ptr<engines::YtDlpDataSource> stallEngine_;
};

TEST_F(YtDlpDownloadRunStallTest, AMergeThatHangsFailsWithItsBudgetAndLeavesNothingRunning) {
  testing::LoopbackHttpServer server(media_);
  ASSERT_TRUE(server.isRunning());
  DecidedDownloadStart start = ytdlpStart(server.url(QStringLiteral("/master.m3u8")), QStringLiteral("stalled"));
  // Asks for the best video plus the best audio, which forces the merge.
  start.plan->format = QStringLiteral("bv+ba");
  const DownloadEntity created = startOk(start);
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(2)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
  // The 10s in the text is the budget from adjustBudget, which shows that the watchdog and not a
  // failing ffmpeg ended the run.
  EXPECT_EQ(column(created.id, QStringLiteral("error_message")), QStringLiteral("ffmpegError:FFmpeg merge exceeded 10s"));
  EXPECT_TRUE(pumpUntilTrue([&] { return testing::processesWith(standIns_.toUtf8()).isEmpty(); }, std::chrono::seconds(10)))
      << "the hanging ffmpeg outlived its download";
  // The engine has to give up its claim as well, or the download would still count as being worked
  // on.
  EXPECT_FALSE(stallEngine_->ownsDownloadWork(created.id));
  server.stop();
}

}  // namespace
}  // namespace app::downloads
