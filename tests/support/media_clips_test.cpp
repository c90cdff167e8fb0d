/*
 * Checks the generated media clips by running the real ffprobe on them: the single files, the HLS
 * ladder read from disk, and the same ladder served over loopback HTTP. The small readers at the
 * top turn ffprobe's JSON into sorted lists, so comparisons do not depend on stream order. One
 * fixture borrows the clip set shared by the process, while the other makes sets in a temp folder
 * of its own, to try concurrent and failing makers without touching the shared one.
 */
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace app::testing {
namespace {

using Json = nlohmann::ordered_json;

// ffprobe's view of `input`: streams and format as JSON; null when it failed.
Json probe(const QString& input) {
  QProcess process;
  process.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"), QStringLiteral("json"),
                 QStringLiteral("-show_streams"), QStringLiteral("-show_format"), input});
  // A tool that could not be started also makes waitForFinished return false, so it ends here like
  // a timeout or a non-zero exit.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ADD_FAILURE() << "ffprobe failed on " << input.toStdString() << ": "
                  << process.readAllStandardError().toStdString();
    return nullptr;
  }
  // With exceptions off, malformed output becomes a discarded value. That is not an object, so the
  // readers below answer empty lists and the caller's expectations fail.
  return Json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
}

// "codec_type:codec_name" of every stream, sorted.
std::vector<std::string> streamsOf(const Json& info) {
  std::vector<std::string> streams;
  if (!info.is_object() || !info.contains("streams")) return streams;
  for (const Json& stream : info["streams"]) {
    streams.push_back(stream.value("codec_type", "") + ":" + stream.value("codec_name", ""));
  }
  std::sort(streams.begin(), streams.end());
  return streams;
}

// Sorted heights of the video streams; one without a height counts as 0, so it still shows up in a
// comparison.
std::vector<int> videoHeightsOf(const Json& info) {
  std::vector<int> heights;
  if (!info.is_object() || !info.contains("streams")) return heights;
  for (const Json& stream : info["streams"]) {
    if (stream.value("codec_type", "") == "video") heights.push_back(stream.value("height", 0));
  }
  std::sort(heights.begin(), heights.end());
  return heights;
}

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MediaClipsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use the paths without
  // checking ok() again.
  void SetUp() override { ASSERT_TRUE(clips.ok()) << clips.error; }

  const MediaClips& clips = MediaClips::shared();
};

TEST_F(MediaClipsTest, FilesHaveTheExpectedStreams) {
  struct Case {
    QString file;
    std::vector<std::string> streams;
    std::vector<int> heights;
  };
  const Case cases[] = {
      {clips.mp4, {"audio:aac", "video:h264"}, {144}},
      {clips.webm, {"audio:opus", "video:vp9"}, {144}},
      {clips.mp3, {"audio:mp3"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Json info = probe(c.file);
    EXPECT_EQ(streamsOf(info), c.streams);
    EXPECT_EQ(videoHeightsOf(info), c.heights);
    // Indexing a const JSON value needs the key to exist, so a failed probe has to stop here.
    ASSERT_TRUE(info.contains("format"));
    const double duration = std::stod(info["format"].value("duration", "0"));
    EXPECT_NEAR(duration, clips.durationSeconds, 0.5);
  }
}

TEST_F(MediaClipsTest, HlsLadderHasAMasterAndOneMediaPlaylistPerHeight) {
  EXPECT_EQ(clips.hlsHeights, (QList<int>{144, 240, 360}));
  const QString master = QString::fromUtf8(contentOf(clips.hlsMaster));
  // Captures are 1 bandwidth, 2 width, 3 height, 4 codecs and 5 the playlist's path on the line
  // after the tag.
  static const QRegularExpression entry(
      QStringLiteral(R"re(#EXT-X-STREAM-INF:BANDWIDTH=(\d+),RESOLUTION=(\d+)x(\d+),CODECS="(avc1\.[0-9a-f]+,mp4a\.40\.2)"\s*\n([^\n]+))re"));
  QList<int> heights;
  for (auto it = entry.globalMatch(master); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const int height = match.captured(3).toInt();
    heights.append(height);
    EXPECT_GT(match.captured(1).toInt(), 0);
    EXPECT_EQ(QFileInfo(clips.hlsMaster).dir().filePath(match.captured(5).trimmed()), clips.hlsPlaylist(height));
  }
  // The loop passes over an entry the pattern does not match, so this comparison is what reveals
  // it. It also fixes the order of the entries: 144, then 240, then 360.
  EXPECT_EQ(heights, clips.hlsHeights) << master.toStdString();

  for (const int height : clips.hlsHeights) {
    SCOPED_TRACE(height);
    const QString playlist = QString::fromUtf8(contentOf(clips.hlsPlaylist(height)));
    EXPECT_TRUE(playlist.contains(QStringLiteral("#EXT-X-ENDLIST")));
    // The anchors keep only whole lines such as seg_000.ts; tags and blank lines drop out.
    const QStringList segments =
        playlist.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral(R"(^seg_\d+\.ts$)")));
    EXPECT_GE(segments.size(), 2);
    for (const QString& segment : segments) {
      // Segment names are relative to their playlist's folder; a missing file has size 0 and fails
      // too.
      EXPECT_TRUE(QFileInfo(QFileInfo(clips.hlsPlaylist(height)).dir().filePath(segment)).size() > 0);
    }
    EXPECT_EQ(videoHeightsOf(probe(clips.hlsPlaylist(height))), std::vector<int>{height});
  }
}

TEST_F(MediaClipsTest, FfprobeReadsTheLadderOverLoopbackHttp) {
  LoopbackHttpServer server(clips.folder);
  ASSERT_TRUE(server.isRunning());
  const Json info = probe(server.url(QLatin1Char('/') + clips.relativePath(clips.hlsMaster)));
  EXPECT_EQ(videoHeightsOf(info), (std::vector<int>{144, 240, 360}));
  // The first count shows that the master came through the server, the second that ffprobe went on
  // to open a segment of the 360 rung.
  EXPECT_GE(server.requestCount(QStringLiteral("/hls/master.m3u8")), 1);
  EXPECT_GE(server.requestCount(QStringLiteral("/hls/360p/seg_000.ts")), 1);
}

TEST_F(MediaClipsTest, AreMadeOnceAndSharedUnderTheTestFolder) {
  EXPECT_EQ(&MediaClips::shared(), &clips);
  // The added slash keeps a sibling folder whose name merely begins the same from matching.
  EXPECT_TRUE(clips.folder.startsWith(QCoreApplication::applicationDirPath() + QLatin1Char('/')));
  for (const QString& file : {clips.mp4, clips.webm, clips.mp3, clips.hlsMaster}) {
    EXPECT_TRUE(file.startsWith(clips.folder)) << file.toStdString();
    EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
  }
  // Asking again for the same folder finds the finished set rather than making a new one.
  const MediaClips again = MediaClips::makeIn(QFileInfo(clips.folder).absolutePath());
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.folder, clips.folder);
}

TEST(SharedMediaFileTest, ARecipeIsMadeOnceForEveryCallerAndAFailedOneLeavesNothing) {
  const QStringList recipe{"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p"};
  const QString mp4 = sharedMediaFile(recipe, QStringLiteral(".mp4"));
  ASSERT_FALSE(mp4.isEmpty());
  EXPECT_TRUE(mp4.startsWith(QCoreApplication::applicationDirPath() + QLatin1Char('/'))) << mp4.toStdString();
  // The first entry of the layout names the container, so mid(1) leaves just the codecs.
  EXPECT_EQ(probedLayout(mp4).mid(1), QStringList{QStringLiteral("h264")});
  const QDateTime madeAt = QFileInfo(mp4).lastModified();
  EXPECT_EQ(sharedMediaFile(recipe, QStringLiteral(".mp4")), mp4);
  EXPECT_EQ(QFileInfo(mp4).lastModified(), madeAt) << "made a second time";

  // The suffix picks the container, so it is part of the recipe.
  const QString mkv = sharedMediaFile(recipe, QStringLiteral(".mkv"));
  ASSERT_FALSE(mkv.isEmpty());
  EXPECT_NE(mkv, mp4);
  EXPECT_EQ(probedLayout(mkv), (QStringList{QStringLiteral("matroska,webm"), QStringLiteral("h264")}));

  EXPECT_TRUE(sharedMediaFile({"-f", "lavfi", "-i", "no-such-source"}, QStringLiteral(".mp4")).isEmpty());
  // The process id limits the check to this process's own leftovers, since another test process
  // may be making files in the same folder at that moment.
  const QString privateName = QStringLiteral(".making-%1-").arg(QCoreApplication::applicationPid());
  for (const QString& name : QDir(QFileInfo(mp4).absolutePath()).entryList(QDir::Files | QDir::Hidden)) {
    EXPECT_FALSE(name.startsWith(privateName)) << name.toStdString();
  }
}

class MediaClipsMakingTest : public TempDirTest {};

TEST_F(MediaClipsMakingTest, ConcurrentMakersAgreeOnOneFolder) {
  const QString root = tempDir().filePath(QStringLiteral("cache"));
  MediaClips first;
  MediaClips second;
  // The thread writes second while this one writes first; neither is read until join() has
  // returned.
  std::thread other([&] { second = MediaClips::makeIn(root); });
  first = MediaClips::makeIn(root);
  other.join();
  ASSERT_TRUE(first.ok()) << first.error;
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(first.folder, second.folder);
  EXPECT_TRUE(QFileInfo(first.mp4).isFile());
  // Only the finished set is left: the loser's private folder is gone.
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(first.folder).fileName()});
}

TEST_F(MediaClipsMakingTest, MissingFfmpegIsReportedClearly) {
  const MediaClips clips = MediaClips::makeIn(tempDir().path(), QStringLiteral("no-such-ffmpeg-here"));
  EXPECT_FALSE(clips.ok());
  EXPECT_NE(clips.error.find("ffmpeg"), std::string::npos) << clips.error;
  EXPECT_NE(clips.error.find("not found"), std::string::npos) << clips.error;
}

TEST_F(MediaClipsMakingTest, FailingFfmpegIsReportedWithItsMessage) {
  // The scripted tool prints one error line and exits with 1; both the text and the code must
  // reach clips.error.
  FakeTool broken;
  broken.err("Unknown encoder 'libx264'");
  broken.exitCode = 1;
  const QString ffmpeg = writeScriptTool(tempDir().path(), QStringLiteral("ffmpeg"), broken);
  ASSERT_FALSE(ffmpeg.isEmpty());
  const QString root = tempDir().filePath(QStringLiteral("cache"));

  const MediaClips clips = MediaClips::makeIn(root, ffmpeg);
  EXPECT_FALSE(clips.ok());
  EXPECT_NE(clips.error.find("Unknown encoder 'libx264'"), std::string::npos) << clips.error;
  EXPECT_NE(clips.error.find("exit code 1"), std::string::npos) << clips.error;
  // A root that was never created lists as empty as well, so this holds however far the maker got.
  EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace app::testing
