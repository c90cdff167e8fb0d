// The video of an HLS ladder written into its MP4 while the sound is still on its way: once the
// sound is added the file holds what the remux made after the transfer holds (the same streams,
// packets and decoded pictures); a head stopped or dropped leaves no file, and a video file that
// changed after its head was written is remuxed anew from what it holds now.

#include "features/media_output/public/run/mpegts_remux.h"

#include "features/media_output/run/media_copy_fixture.h"

#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/ytdlp/ytdlp_early_probes.h"

#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "support/await_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

class MpegTsVideoHeadTest : public MediaCopyTest {
 protected:
  QString path(const QString& name) const { return tempDir().filePath(name); }

  static QByteArray bytesOf(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  // Every packet of every stream (its times, size, key flag and hash), stream by stream: the two
  // layouts lay the streams out in runs of different lengths.
  static QString packetsOf(const QString& file) {
    QStringList lines = framesOf(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList flags = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,flags", "-of", "csv", file})
                            .standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::stable_sort(flags.begin(), flags.end(),
                     [](const QString& a, const QString& b) { return a.section(',', 1, 1) < b.section(',', 1, 1); });
    return lines.join(QLatin1Char('\n')) + flags.join(QLatin1Char('\n'));
  }

  // The decoded pictures and sound, frame by frame.
  static QString decodedOf(const QString& file) {
    return run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", file, "-map", "0", "-f", "framemd5", "-"}).standardOutput;
  }

  // The hidden files a head leaves in the folder.
  QStringList heads() const { return QDir(tempDir().path()).entryList({".head-*"}, QDir::Files | QDir::Hidden); }

  void makeClips() {
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3"};
    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
    ffmpeg(video + x264 + QStringList{"-f", "mpegts", path("video.ts")});
    ffmpeg(video + QStringList{"-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mpegts", path("bframes.ts")});
    ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=322x182:r=25:d=4"} + x264 +
           QStringList{"-output_ts_offset", "4000", "-f", "mpegts", path("late.ts")});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=3:sample_rate=44100", "-c:a", "aac", "-f", "mpegts", path("sound.ts")});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=4:sample_rate=48000", "-ac", "2", "-c:a", "aac", "-f", "mpegts", path("stereo.ts")});
    ffmpeg(video + QStringList{"-f", "lavfi", "-i", "sine=d=3"} + x264 + QStringList{"-c:a", "aac", "-f", "mpegts", path("both.ts")});
  }
};

TEST_F(MpegTsVideoHeadTest, TheFileFinishedFromAHeadHoldsWhatTheRemuxAfterTheTransferWrites) {
  makeClips();
  struct Case {
    const char* name;
    QString video;
    QStringList sounds;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"video and sound", path("video.ts"), {path("sound.ts")}, {}},
      {"B-frames, tags", path("bframes.ts"), {path("sound.ts")}, {{"title", "A title"}, {"artist", "Someone"}}},
      {"a start far from zero, stereo at 48 kHz", path("late.ts"), {path("stereo.ts")}, {}},
      {"video alone", path("video.ts"), {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    QList<MpegTsTrackSource> tracks{{c.video, 0}};
    for (const QString& sound : c.sounds) tracks.append({sound, 0});
    const QString reference = path(QStringLiteral("after-%1.mp4").arg(n));
    ASSERT_EQ(remuxMpegTsToMp4(tracks, reference, c.tags).kind, Kind::merged);

    const QString headPath = path(QStringLiteral(".head-%1.mp4").arg(n));
    std::shared_ptr<MpegTsVideoHead> head = writeMpegTsVideoHead(c.video, headPath);
    ASSERT_TRUE(head);
    EXPECT_TRUE(QFile::exists(headPath));
    const QString output = path(QStringLiteral("early-%1.mp4").arg(n));
    const Mp4MergeResult result = remuxMpegTsToMp4(tracks, output, c.tags, std::move(head));
    ASSERT_EQ(result.kind, Kind::merged) << result.reason.toStdString();
    EXPECT_FALSE(QFile::exists(headPath));
    EXPECT_EQ(streamsOf(output).toStdString(), streamsOf(reference).toStdString());
    const QString packets = packetsOf(output);
    EXPECT_GT(packets.count(QLatin1Char('\n')), 80);
    EXPECT_EQ(packets.toStdString(), packetsOf(reference).toStdString());
    EXPECT_EQ(decodedOf(output).toStdString(), decodedOf(reference).toStdString());
    // The same media and index, and the free box the media box may grow into.
    EXPECT_EQ(QFileInfo(output).size(), QFileInfo(reference).size() + 8);

    MediaOutputPlan plan;
    plan.container = QStringLiteral("mp4");
    for (const MpegTsTrackSource& track : tracks) {
      plan.sources.append(probe(track.path));
      plan.mappings.append({int(plan.sources.size() - 1), plan.sources.last().streams.value(0), QStringLiteral("copy")});
    }
    const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan, output);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(plan.verify(*read).isSuccess()) << plan.verify(*read).toString().toStdString();
  }
  EXPECT_TRUE(heads().isEmpty());
}

TEST_F(MpegTsVideoHeadTest, AHeadStoppedDroppedOrRefusedLeavesNoFileBehind) {
  makeClips();
  // Stopped after its second run of samples, while it writes.
  int asked = 0;
  EXPECT_FALSE(writeMpegTsVideoHead(path("video.ts"), path(".head-stopped.mp4"), [&] { return ++asked > 2; }));
  EXPECT_EQ(asked, 3);
  // Written, then dropped unused: the run that wrote it was cancelled or paused.
  std::shared_ptr<MpegTsVideoHead> dropped = writeMpegTsVideoHead(path("video.ts"), path(".head-dropped.mp4"));
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(QFile::exists(path(".head-dropped.mp4")));
  dropped.reset();
  // Files that are no video alone.
  for (const char* name : {"both.ts", "sound.ts"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(writeMpegTsVideoHead(path(name), path(QStringLiteral(".head-%1").arg(name))));
  }
  EXPECT_TRUE(heads().isEmpty());

  // An output already there is never written over, and the head goes.
  {
    QFile taken(path("taken.mp4"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("kept");
  }
  const Mp4MergeResult result = remuxMpegTsToMp4({{path("video.ts"), 0}, {path("sound.ts"), 0}}, path("taken.mp4"), {},
                                                 writeMpegTsVideoHead(path("video.ts"), path(".head-taken.mp4")));
  EXPECT_EQ(result.kind, Kind::failed);
  EXPECT_EQ(result.error, EEXIST);
  EXPECT_EQ(bytesOf(path("taken.mp4")), QByteArray("kept"));
  EXPECT_TRUE(heads().isEmpty());
}

TEST_F(MpegTsVideoHeadTest, AVideoFileChangedAfterItsHeadWasWrittenIsRemuxedFromWhatItHoldsNow) {
  makeClips();
  // Written again under its name (a new file), or rewritten in place (the same file).
  struct Case {
    const char* name;
    bool inPlace;
  };
  int n = 0;
  for (const Case c : {Case{"replaced", false}, Case{"rewritten in place", true}}) {
    SCOPED_TRACE(c.name);
    ++n;
    const QString video = path(QStringLiteral("changing-%1.ts").arg(n));
    ASSERT_TRUE(QFile::copy(path("video.ts"), video));
    std::shared_ptr<MpegTsVideoHead> head = writeMpegTsVideoHead(video, path(QStringLiteral(".head-%1.mp4").arg(n)));
    ASSERT_TRUE(head);
    const QByteArray other = bytesOf(path("bframes.ts"));
    if (c.inPlace) {
      QFile file(video);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
      file.write(other);
    } else {
      QFile file(video + QStringLiteral(".new"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(other);
      file.close();
      ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(video).constData()), 0);
    }
    const QList<MpegTsTrackSource> tracks{{video, 0}, {path("sound.ts"), 0}};
    const QString output = path(QStringLiteral("from-head-%1.mp4").arg(n));
    ASSERT_EQ(remuxMpegTsToMp4(tracks, output, {}, std::move(head)).kind, Kind::merged);
    const QString reference = path(QStringLiteral("after-%1.mp4").arg(n));
    ASSERT_EQ(remuxMpegTsToMp4(tracks, reference, {}).kind, Kind::merged);
    EXPECT_EQ(bytesOf(output), bytesOf(reference));
    EXPECT_TRUE(heads().isEmpty());
  }
}

// The head is written while the sound is fetched only for a run whose options leave the output to
// the remux that takes it; where ffmpeg makes the output, the video is not copied into one. A cover
// or chapters asked for rule the remux out only where the media has them, which its info document
// tells: the one the request carries, or the run's own description, which may come after the
// video finished (the head waits for it).
TEST_F(MpegTsVideoHeadTest, ARunWritesAVideoHeadOnlyWhereItsOutputMayBeTheRemux) {
  makeClips();
  using Request = engines::YtDlpDownloadRequest;
  // What tells the media: nothing, the document the request carries, or the run's description,
  // told once the video is probed.
  enum class Told { nothing, carried, described, describedUnreadable };
  struct Case {
    const char* name;
    std::function<void(Request&)> set;
    bool head;
    Told told = Told::nothing;
    const char* info = R"({"id":"a","title":"t"})";
  };
  // The settings' defaults: captions are embedded where they are fetched, which they are not.
  const auto defaults = [](Request& r) {
    r.extras.embedSubtitles = true;
    r.extras.embedThumbnail = true;
    r.extras.embedChapters = true;
    r.extras.embedMetadata = true;
  };
  const char* withThumbnail = R"({"id":"a","thumbnail":"http://127.0.0.1:9/t.jpg"})";
  const char* withThumbnails = R"({"id":"a","thumbnails":[{"id":"0"},{"url":"http://127.0.0.1:9/t.jpg"}]})";
  const char* withChapters = R"({"id":"a","chapters":[{"start_time":0,"end_time":1,"title":"c"}]})";
  const Case cases[] = {
      {"mp4", {}, true},
      {"mp4 with metadata and captions beside it", [](Request& r) { r.extras.embedMetadata = true; r.extras.subtitlesEnabled = true; }, true},
      {"recoded to mp4", [](Request& r) { r.videoFormat.reset(); r.recodeVideo = "MP4"; }, true},
      {"automatic container", [](Request& r) { r.videoFormat.reset(); }, false},
      {"mkv", [](Request& r) { r.videoFormat = "mkv"; }, false},
      {"remuxed to webm", [](Request& r) { r.remuxVideo = "webm"; }, false},
      {"embedded captions", [](Request& r) { r.extras.subtitlesEnabled = true; r.extras.embedSubtitles = true; }, false},
      {"captions embedded where fetched, none fetched", [](Request& r) { r.extras.embedSubtitles = true; }, true},
      {"embedded cover", [](Request& r) { r.extras.embedThumbnail = true; }, false},
      {"chapters", [](Request& r) { r.extras.embedChapters = true; }, false},
      {"video codec", [](Request& r) { r.outputVideoCodec = "hevc"; }, false},
      {"audio codec", [](Request& r) { r.outputAudioCodec = "opus"; }, false},
      {"playback profile", [](Request& r) { r.enforceUniversalPlaybackProfile = true; }, false},
      {"section", [](Request& r) { r.sectionStartTime = downloads::Duration(5); }, false},
      {"sponsor segments", [](Request& r) { r.extras.sponsorBlockEnabled = true; }, false},
      {"sound only", [](Request& r) { r.extractAudio = true; r.audioFormat = "m4a"; }, false},
      // The media tells.
      {"cover and chapters, carried info of a media with neither", defaults, true, Told::carried},
      {"cover, carried info naming a thumbnail", defaults, false, Told::carried, withThumbnail},
      {"cover, carried info listing a thumbnail", defaults, false, Told::carried, withThumbnails},
      {"cover, carried info listing thumbnails without an address", defaults, true, Told::carried,
       R"({"id":"a","thumbnails":[{"id":"0"}],"chapters":[]})"},
      {"chapters, carried info with chapters", defaults, false, Told::carried, withChapters},
      {"cover beside a sidecar, carried info naming a thumbnail", [](Request& r) { r.extras.writeThumbnail = true; }, true,
       Told::carried, withThumbnail},
      {"chapters only, carried info naming a thumbnail", [](Request& r) { r.extras.embedChapters = true; }, true,
       Told::carried, withThumbnail},
      {"cover and chapters, carried info unreadable", defaults, false, Told::carried, R"({"id":"a","thumbnail":"http://127.0.0.1:9/t.jp)"},
      {"cover and chapters, described by the run: neither", defaults, true, Told::described},
      {"cover and chapters, described by the run: a thumbnail", defaults, false, Told::described, withThumbnail},
      {"cover and chapters, described by the run: chapters", defaults, false, Told::described, withChapters},
      {"cover and chapters, the run's description unreadable", defaults, false, Told::describedUnreadable},
      {"fetched captions embedded, carried info of a media with neither cover nor chapters",
       [&](Request& r) { defaults(r); r.extras.subtitlesEnabled = true; }, false, Told::carried},
      {"mkv, carried info of a media with neither", [](Request& r) { r.videoFormat = "mkv"; r.extras.embedThumbnail = true; },
       false, Told::carried},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QDir workspace(path(QStringLiteral("run-%1").arg(++n)));
    ASSERT_TRUE(workspace.mkpath(QStringLiteral(".")));
    const QString video = workspace.filePath(QStringLiteral("clip.ts"));
    ASSERT_TRUE(QFile::copy(path("video.ts"), video));
    Request request;
    request.videoFormat = QStringLiteral("mp4");
    if (c.set) c.set(request);
    if (c.told == Told::carried) request.resolvedMediaInfoJson = QString::fromUtf8(c.info);
    const auto written = [&] {
      return workspace.entryList({QStringLiteral(".media-head-*")}, QDir::Files | QDir::Hidden);
    };
    {
      const bool described = c.told == Told::described || c.told == Told::describedUnreadable;
      engines::YtDlpEarlyProbes early(QStringLiteral("ffprobe"), request, described);
      early.probeFinishedFiles(workspace.path());
      ASSERT_TRUE(testing::awaitTask(early.take(video))) << "the video is described either way";
      if (described) {
        EXPECT_TRUE(written().isEmpty()) << "no head before the media is described";
        early.mediaDescribed(c.told == Told::described ? engines::ytdlpMediaExtrasOf(QByteArray(c.info)) : std::nullopt);
      }
      std::shared_ptr<MpegTsVideoHead> head = testing::awaitTask(early.takeVideoHead(video));
      EXPECT_EQ(head != nullptr, c.head);
      EXPECT_EQ(written().size(), c.head ? 1 : 0);
    }
    EXPECT_TRUE(written().isEmpty());
  }
}

}  // namespace
}  // namespace app::media_output
