// The player's ffmpeg runs against clips ffmpeg made: preview frames and their cache, screenshots,
// fast and precise trims, cancelling, taken names and refusals, all through the contained runner.

#include "core/process/contained_process_runner.h"
#include "core/utils/detached_task.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/data/thumbnail_preview_service.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/player_test_clips.h"
#include "support/await_task.h"
#include "support/build_paths.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <memory>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// A path source that counts the jobs asking for ffmpeg.
struct Tool {
  // Copies of the counter share one int, so a test can read how often a source was asked after the
  // source has moved into a datasource.
  std::shared_ptr<int> asked = std::make_shared<int>(0);
  bool present = true;
  // The source captures present by value, so the flag must be set before this call; changing it
  // later does not reach a source already handed out. The body awaits nothing, so its captures are
  // read before the call returns.
  FFmpegDatasource::PathSource source() const {
    return [asked = asked, present = present]() -> QCoro::Task<std::optional<QString>> {
      ++*asked;
      if (!present) co_return std::nullopt;
      co_return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    };
  }
};

// Each call builds a separate datasource, so a test must ask runningProcesses() or trimRunning()
// of the very one it gave the work to.
std::shared_ptr<FFmpegDatasource> runner(const Tool& tool) {
  core::ContainedProcessSettings settings;
  settings.launcherPath = testing::hostExecutable();
  return std::make_shared<FFmpegDatasource>(tool.source(), settings);
}

double probeDuration(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  probe.waitForFinished(20000);
  // Output that is not a number, such as none at all when ffprobe fails, gives 0.0, which then
  // misses the ten seconds the trims expect.
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
}

struct Collected {
  QList<TrimProgress> items;
  bool ended = false;
  // An empty list also reads as starting, so callers that must know whether an item really arrived
  // look at items itself.
  TrimStatus last() const { return items.isEmpty() ? TrimStatus::starting : items.back().status; }
};

std::shared_ptr<Collected> startTrim(TrimVideoUseCase& trim, const downloads::DownloadEntity& download, qint64 fromMs,
                                     qint64 toMs, TrimMode mode) {
  auto collected = std::make_shared<Collected>();
  // The lambda captures nothing and takes everything as parameters, because a coroutine keeps
  // copies of its parameters while captures would go with the temporary lambda. Only the use case
  // is passed as a pointer, so it must outlive the run.
  core::runDetached([](TrimVideoUseCase* useCase, downloads::DownloadEntity d, qint64 from, qint64 to, TrimMode m,
     std::shared_ptr<Collected> out) -> QCoro::Task<void> {
    co_await useCase->call(d, std::chrono::milliseconds(from), std::chrono::milliseconds(to), m,
                           [out](const TrimProgress& item) { out->items.push_back(item); });
    // Set after call() has finished, so once a test sees ended, the list of items is complete.
    out->ended = true;
  }(&trim, download, fromMs, toMs, mode, collected), QStringLiteral("[Test]"));
  // The trim may still be running here, so callers wait on ended before they judge the result.
  return collected;
}

class FFmpegDatasourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
    // A fatal failure in SetUp keeps the test body from running, so no test works with missing
    // clips.
    ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
    ASSERT_TRUE(dir_.isValid());
  }

  downloads::DownloadEntity copyOf(const QString& clip, const QString& name) {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns one. QFile::copy does not overwrite, so each name can be used once per
    // test.
    EXPECT_TRUE(QFile::copy(clip, dir_.filePath(name)));
    downloads::DownloadEntity download;
    download.id = 1;
    download.savePath = dir_.path();
    download.filename = name;
    return download;
  }

  QStringList leftovers() const {
    // Hidden files are listed too, so a work file with a leading dot would show up in the
    // comparisons.
    return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty folder that
  // is removed afterwards.
  QTemporaryDir dir_;
};

TEST_F(FFmpegDatasourceTest, PreviewFramesAreSmallJpegsCachedPerSecond) {
  Tool tool;
  std::shared_ptr<FFmpegDatasource> ffmpeg = runner(tool);
  const QString clip = fixtures::PlayerClips::shared().longMp4;
  const std::optional<QByteArray> frame = awaitTask(ffmpeg->extractFrameAt(clip, 12900ms));
  ASSERT_TRUE(frame);
  // FF D8 are the two bytes that open every JPEG.
  EXPECT_TRUE(frame->startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(*frame, "JPEG").width(), 160);

  ThumbnailPreviewService previews(ffmpeg);
  // The direct extraction above has already raised the counter, so the cache is measured from
  // here.
  const int before = *tool.asked;
  ASSERT_TRUE(awaitTask(previews.getFrameAt(clip, 12900ms)));
  // 12900 ms and 12100 ms both fall in second 12, so one entry and one request for ffmpeg serve
  // the two calls.
  ASSERT_TRUE(awaitTask(previews.getFrameAt(clip, 12100ms)));  // the same second: from the cache
  EXPECT_EQ(*tool.asked, before + 1);
  EXPECT_EQ(previews.cache().size(), 1);
  previews.dispose();
  // Second 20 was never cached, so a frame here would need a new run; after dispose() there is
  // neither a frame nor a request.
  EXPECT_FALSE(awaitTask(previews.getFrameAt(clip, 20000ms)));
  EXPECT_EQ(*tool.asked, before + 1);

  // No frame from what is not a video, nor without ffmpeg.
  EXPECT_FALSE(awaitTask(ffmpeg->extractFrameAt(fixtures::PlayerClips::shared().text, 1s)));
  Tool missing;
  missing.present = false;
  EXPECT_FALSE(awaitTask(runner(missing)->extractFrameAt(clip, 1s)));
  EXPECT_EQ(ffmpeg->runningProcesses(), 0);
}

TEST_F(FFmpegDatasourceTest, ScreenshotsAreFullSizeAndTheSameSecondReplacesTheFirst) {
  Tool tool;
  std::shared_ptr<FFmpegDatasource> ffmpeg = runner(tool);
  const QString out = dir_.filePath(QStringLiteral("pattern_1s.jpg"));
  ASSERT_EQ(awaitTask(ffmpeg->captureScreenshot(fixtures::PlayerClips::shared().mp4, 1000ms, out)), out);
  // The screenshot keeps the clip's 320 by 240, unlike the preview, which is scaled to a width of
  // 160.
  EXPECT_EQ(QImage(out).size(), QSize(320, 240));
  // The test passes the same path again, so success here means that an existing file is replaced
  // and not refused or numbered, as a taken trim name would be.
  ASSERT_EQ(awaitTask(ffmpeg->captureScreenshot(fixtures::PlayerClips::shared().mp4, 1400ms, out)), out);
  EXPECT_EQ(leftovers(), QStringList{QStringLiteral("pattern_1s.jpg")});
  // A source that is not a video leaves nothing.
  const QString bad = dir_.filePath(QStringLiteral("words_1s.jpg"));
  EXPECT_FALSE(awaitTask(ffmpeg->captureScreenshot(fixtures::PlayerClips::shared().text, 1000ms, bad)));
  EXPECT_EQ(leftovers(), QStringList{QStringLiteral("pattern_1s.jpg")});
}

TEST_F(FFmpegDatasourceTest, FastAndPreciseTrimsMatchTheMarksUnderUniqueNames) {
  Tool tool;
  std::shared_ptr<FFmpegDatasource> ffmpeg = runner(tool);
  TrimVideoUseCase trim(ffmpeg, tool.source());
  // A key frame every second, so that a stream copy can start at the mark.
  QProcess make;
  // At 10 frames a second, "-g 10" puts at most ten frames between key frames, which is one
  // second. The sine input adds an audio track, so the trims handle both kinds of stream.
  make.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=40",
                                        "-f", "lavfi", "-i", "sine=duration=40", "-c:v", "libx264", "-preset", "ultrafast",
                                        "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", dir_.filePath(QStringLiteral("talk.mp4"))});
  ASSERT_TRUE(make.waitForFinished(120000));
  ASSERT_EQ(make.exitCode(), 0);
  downloads::DownloadEntity download;
  download.savePath = dir_.path();
  download.filename = QStringLiteral("talk.mp4");

  // The marks are ten seconds apart, and the 0.1 s allowed below is the length of one frame at
  // this rate.
  auto precise = startTrim(trim, download, 5000, 15000, TrimMode::precise);
  ASSERT_TRUE(runUntil([&] { return precise->ended; }, 60s));
  ASSERT_EQ(precise->last(), TrimStatus::completed) << precise->items.back().errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(precise->items.front().status, TrimStatus::starting);
  const QString first = dir_.filePath(QStringLiteral("talk (trimmed).mp4"));
  EXPECT_EQ(precise->items.back().outputPath, first);
  EXPECT_NEAR(probeDuration(first), 10.0, 0.1);

  // The name is taken now: the next one counts.
  auto fast = startTrim(trim, download, 10000, 20000, TrimMode::fast);
  // The first trim has ended by now; a datasource still busy with one would refuse this one.
  ASSERT_TRUE(runUntil([&] { return fast->ended; }, 60s));
  ASSERT_EQ(fast->last(), TrimStatus::completed) << fast->items.back().errorMessage.value_or(QString()).toStdString();
  const QString second = dir_.filePath(QStringLiteral("talk (trimmed) (1).mp4"));
  EXPECT_EQ(fast->items.back().outputPath, second);
  // Stream copy cuts at key frames: near the marks, not exact.
  EXPECT_NEAR(probeDuration(second), 10.0, 0.5);
  // The three are the source and the two trims; a forgotten work file would make a fourth.
  EXPECT_EQ(leftovers().size(), 3);  // no work files left
}

TEST_F(FFmpegDatasourceTest, CancellingHalfwayLeavesNoFileAndASecondTrimIsRefused) {
  // Long and large enough that re-encoding it takes a while.
  const QString source = dir_.filePath(QStringLiteral("long.mp4"));
  QProcess make;
  // 30 seconds at 25 frames make 750 frames of 1280 by 720 for the precise trim to encode again.
  make.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=30",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source});
  ASSERT_TRUE(make.waitForFinished(120000));
  ASSERT_EQ(make.exitCode(), 0);
  downloads::DownloadEntity download;
  download.savePath = dir_.path();
  download.filename = QStringLiteral("long.mp4");
  Tool tool;
  std::shared_ptr<FFmpegDatasource> ffmpeg = runner(tool);
  TrimVideoUseCase trim(ffmpeg, tool.source());
  auto running = startTrim(trim, download, 0, 30000, TrimMode::precise);
  // Waiting for either state stops the wait at once when the trim fails early, and the next check
  // then reports that.
  ASSERT_TRUE(runUntil([&] { return running->last() == TrimStatus::processing || running->ended; }, 30s));
  ASSERT_FALSE(running->ended) << "the trim ended before it could be cancelled";
  EXPECT_TRUE(ffmpeg->trimRunning());

  // The marks are valid and the source exists, so the running trim is the reason for this error.
  auto second = startTrim(trim, download, 0, 5000, TrimMode::fast);
  ASSERT_TRUE(runUntil([&] { return second->ended; }, 10s));
  EXPECT_EQ(second->last(), TrimStatus::error);

  trim.cancel();
  ASSERT_TRUE(runUntil([&] { return running->ended; }, 20s));
  // The first trim ends as cancelled and not as an error, which also shows that the refused second
  // one did not end it.
  EXPECT_EQ(running->last(), TrimStatus::cancelled);
  EXPECT_FALSE(ffmpeg->trimRunning());
  EXPECT_EQ(leftovers(), QStringList{QStringLiteral("long.mp4")});
  trim.cancel();  // nothing running: nothing happens
}

TEST_F(FFmpegDatasourceTest, RefusedTrimsEndInOneErrorItem) {
  Tool tool;
  Tool missing;
  missing.present = false;
  const downloads::DownloadEntity download = copyOf(fixtures::PlayerClips::shared().longMp4, QStringLiteral("talk.mp4"));
  // Only the file name differs, so the folder exists and the missing file alone causes the
  // refusal.
  downloads::DownloadEntity gone = download;
  gone.filename = QStringLiteral("gone.mp4");
  struct Case {
    const Tool* tool;
    downloads::DownloadEntity download;
    qint64 from;
    qint64 to;
    QString message;
  } cases[] = {
      {&missing, download, 0, 5000, "FFmpeg is not installed. Go to Settings \u2192 Binaries to download it."},
      {&tool, gone, 0, 5000, "Source file not found: gone.mp4"},
      {&tool, download, -1, 5000, "Start time cannot be negative"},
      {&tool, download, 5000, 5000, "End time must be after start time"},
      {&tool, download, 5000, 5999, "Trim duration must be at least 1 second"},
  };
  // Each case breaks one condition: equal marks fail as an end not after the start, while 5000 to
  // 5999 is in order but 999 ms long, one short of a second.
  for (const Case& c : cases) {
    TrimVideoUseCase trim(runner(*c.tool), c.tool->source());
    auto collected = startTrim(trim, c.download, c.from, c.to, TrimMode::fast);
    ASSERT_TRUE(runUntil([&] { return collected->ended; }, 10s)) << c.message.toStdString();
    // One item means that a refused trim reports no starting before its error.
    ASSERT_EQ(collected->items.size(), 1) << c.message.toStdString();
    EXPECT_EQ(collected->items.front(), TrimProgress::error(c.message));
  }
  EXPECT_EQ(leftovers(), QStringList{QStringLiteral("talk.mp4")});
}

}  // namespace
}  // namespace app::player
