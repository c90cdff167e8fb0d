// An HLS variant that carries its sound in the video's MPEG-TS, read while yt-dlp still appends to
// it: the head holds the video, the remux adds the sound from the finished file, and the output is
// the one the remux writes without a head; the description is the one read from the whole file.

#include "features/media_output/public/run/mpegts_remux.h"

#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/run/mpegts_follow_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

using MpegTsMuxedFollowTest = MpegTsFollowTest;

TEST_F(MpegTsMuxedFollowTest, AHeadWrittenAsAVariantWithItsSoundGrowsMakesTheRemuxWrittenWithoutOne) {
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-f", "lavfi", "-i", "sine=d=3"} + x264 +
         QStringList{"-c:a", "aac", "-f", "mpegts", path("short.ts")});
  // Over several of the follow's windows, the sound starting a little after the video.
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=8", "-f", "lavfi", "-i",
                     "anoisesrc=d=8:c=pink:a=0.3,adelay=300:all=1"} +
         x264 + QStringList{"-c:a", "aac", "-ac", "1", "-f", "mpegts", path("long.ts")});
  int n = 0;
  for (const char* clip : {"short.ts", "long.ts"}) {
    SCOPED_TRACE(clip);
    ++n;
    const QString variant = path(QStringLiteral("followed-%1.ts").arg(n));
    MpegTsVideoFollow follow(variant);
    ASSERT_NO_FATAL_FAILURE(grow(path(clip), variant, follow, /*withSound=*/true));
    std::optional<MediaOutputSource> described;
    std::shared_ptr<MpegTsVideoHead> head = follow.finish(described);
    ASSERT_TRUE(head);
    // Shorter than a probe's analysis: the sound's bit rate has one reading.
    if (n == 1) ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described, mpegTsVideoAndSoundSourceFromPackets(variant));
    if (described) EXPECT_EQ(*described, probe(variant));

    const QList<MpegTsTrackSource> tracks{{variant, 0}, {variant, 1}};
    const QString followed = path(QStringLiteral("followed-%1.mp4").arg(n));
    const Mp4MergeResult result = remuxMpegTsToMp4(tracks, followed, {}, std::move(head));
    ASSERT_EQ(result.kind, Kind::merged) << result.reason.toStdString();
    const QString whole = path(QStringLiteral("whole-%1.mp4").arg(n));
    ASSERT_EQ(remuxMpegTsToMp4(tracks, whole, {}).kind, Kind::merged);
    // Only the layout differs (the head was taken): the video's media in one stretch before the
    // sound's.
    EXPECT_NE(bytesOf(followed), bytesOf(whole));
    EXPECT_EQ(framesOf(followed), framesOf(whole));
    EXPECT_EQ(streamsOf(followed), streamsOf(whole));
    EXPECT_TRUE(streamsOf(followed).contains(QStringLiteral("codec_type=audio")));
    EXPECT_TRUE(heads().isEmpty());
  }

  // The sound listed first, or a second sound: the video is no head's first track, and the
  // follow refuses the file at its program table, leaving nothing behind.
  ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-map", "0:a", "-map", "1:v",
          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts", path("sound-first.ts")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-f", "lavfi", "-i", "sine=d=3", "-map", "0:v", "-map", "1:a",
          "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts", path("two-sounds.ts")});
  for (const char* clip : {"sound-first.ts", "two-sounds.ts"}) {
    SCOPED_TRACE(clip);
    MpegTsVideoFollow follow(path(clip));
    EXPECT_EQ(follow.holdsVideo(), std::optional<bool>(false));
    EXPECT_FALSE(follow.step());
    std::optional<MediaOutputSource> described;
    EXPECT_FALSE(follow.finish(described));
    EXPECT_FALSE(described.has_value());
  }
  // The reader of a video alone still refuses a variant with its sound.
  MpegTsVideoFollow alone(path("short.ts"));
  EXPECT_EQ(alone.holdsOneVideoStream(), std::optional<bool>(false));
  EXPECT_TRUE(heads().isEmpty());
}

}  // namespace
}  // namespace app::media_output
