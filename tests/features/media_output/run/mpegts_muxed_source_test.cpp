// An HLS variant that carries its video and its sound in the same MPEG-TS segments, described from
// its own packets instead of probing it: the description is what ffprobe says of the file, and
// anything the packets cannot vouch for is left to the probe.

#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/mpegts_remux.h"
#include "features/media_output/run/media_copy_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

class MpegTsMuxedSourceTest : public MediaCopyTest {
 protected:
  // The variant ffmpeg's HLS muxer makes of `arguments` (inputs and codecs), its segments joined
  // as a download joins them.
  QString joinedVariant(const QString& name, const QStringList& arguments) {
    const QString folder = tempDir().filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);
    ffmpeg(arguments + QStringList{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                   dir.filePath(QStringLiteral("seg%03d.ts")), dir.filePath(QStringLiteral("index.m3u8"))});
    const QString joinedPath = tempDir().filePath(name + QStringLiteral(".ts"));
    QFile joined(joinedPath);
    EXPECT_TRUE(joined.open(QIODevice::WriteOnly));
    for (int i = 0;; ++i) {
      QFile segment(dir.filePath(QStringLiteral("seg%1.ts").arg(i, 3, 10, QLatin1Char('0'))));
      if (!segment.open(QIODevice::ReadOnly)) break;
      joined.write(segment.readAll());
    }
    return joinedPath;
  }

  static QStringList picture(const char* size, int rate, double seconds) {
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=%2:d=%3").arg(QLatin1String(size)).arg(rate).arg(seconds)};
  }
  // Pink noise, so that the frames differ in size and the sound's bit rate means something.
  static QStringList noise(int rate, double seconds, const QString& filter = {}) {
    return {"-f", "lavfi", "-i",
            QStringLiteral("anoisesrc=d=%1:c=pink:r=%2:a=0.3%3").arg(seconds).arg(rate).arg(filter)};
  }
  static QStringList h264(int gop) {
    return {"-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop), "-pix_fmt", "yuv420p"};
  }
  static QStringList aac(int channels, const char* bitRate) {
    return {"-c:a", "aac", "-ac", QString::number(channels), "-b:a", QLatin1String(bitRate)};
  }
};

TEST_F(MpegTsMuxedSourceTest, AVariantOfVideoAndSoundReadFromItsPacketsIsWhatItsProbeSays) {
  const struct {
    const char* name;
    QStringList arguments;
    double seconds;
  } cases[] = {
      // Shorter than ffprobe's analysis: every frame of the sound counts.
      {"short-stereo", picture("320x180", 25, 3) + noise(44100, 3) + h264(25) + aac(2, "128k"), 3},
      {"short-mono", picture("256x144", 30, 4) + noise(48000, 4) + h264(60) + aac(1, "64k"), 4},
      // Longer: the analysis ends at whichever stream reaches its seconds first.
      {"stereo-44k", picture("320x180", 25, 9) + noise(44100, 9) + h264(25) + aac(2, "128k"), 9},
      {"mono-48k", picture("320x180", 30, 10) + noise(48000, 10) + h264(60) + aac(1, "96k"), 10},
      {"long-gop", picture("640x360", 24, 8) + noise(44100, 8) + h264(240) + aac(2, "160k"), 8},
      {"fifty-fps", picture("320x180", 50, 7) + noise(48000, 7) + h264(100) + aac(2, "96k"), 7},
      // Pictures in another order than they are shown.
      {"b-frames", picture("320x180", 25, 9) + noise(44100, 9) +
                       QStringList{"-c:v", "libx264", "-bf", "3", "-g", "50", "-pix_fmt", "yuv420p"} + aac(2, "128k"),
       9},
      // The sound starting after the video, and before it.
      {"sound-late", picture("320x180", 25, 8) + noise(44100, 8, QStringLiteral(",adelay=700:all=1")) + h264(25) +
                         aac(2, "128k"),
       8},
      {"sound-early", QStringList{"-itsoffset", "0.8"} + picture("320x180", 25, 8) + noise(44100, 9) + h264(25) +
                          aac(2, "128k"),
       8},
  };
  int described = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = joinedVariant(QString::fromLatin1(c.name), c.arguments);
    if (HasFatalFailure()) return;
    const MediaOutputSource probed = probe(path);
    ASSERT_EQ(probed.streams.size(), 2);
    const std::optional<MediaOutputSource> fromPackets = mpegTsVideoAndSoundSourceFromPackets(path);
    // Where two readings of the analysis disagree on the sound's bit rate the packets answer
    // nothing; a file shorter than the analysis has only one.
    if (!fromPackets) {
      EXPECT_GT(c.seconds, 5) << "a short file was left to the probe";
      continue;
    }
    ++described;
    EXPECT_EQ(*fromPackets, probed);
    ASSERT_EQ(fromPackets->streams.size(), 2);
    EXPECT_EQ(fromPackets->streams[1].bitRate, probed.streams[1].bitRate);
    EXPECT_EQ(fromPackets->startTime, probed.startTime);
    EXPECT_EQ(fromPackets->duration, probed.duration);
    // The reader of a video alone still refuses the file.
    EXPECT_FALSE(mpegTsVideoSourceFromPackets(path));
  }
  EXPECT_GE(described, 6) << "most variants were left to the probe";
}

TEST_F(MpegTsMuxedSourceTest, WhatThePacketsCannotVouchForIsLeftToTheProbe) {
  const QString plain =
      joinedVariant(QStringLiteral("plain"), picture("320x180", 25, 3) + noise(44100, 3) + h264(25) + aac(2, "128k"));
  ASSERT_TRUE(mpegTsVideoAndSoundSourceFromPackets(plain)) << "the plain variant is read";
  QByteArray lost;
  {
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    lost = file.readAll();
  }
  lost.remove((lost.size() / 188 / 2) * 188, 188);
  const QString lostPath = tempDir().writeFile(QStringLiteral("lost.ts"), lost);
  const struct {
    const char* name;
    QString path;
  } cases[] = {
      {"a packet lost", lostPath},
      {"two sound streams", joinedVariant(QStringLiteral("two-sounds"),
                                          picture("320x180", 25, 3) + noise(44100, 3) + noise(48000, 3) + h264(25) +
                                              QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a"} +
                                              aac(2, "128k"))},
      {"MP3 beside the video", joinedVariant(QStringLiteral("mp3"), picture("320x180", 25, 3) + noise(44100, 3) +
                                                                        h264(25) + QStringList{"-c:a", "libmp3lame"})},
      {"the sound alone", joinedVariant(QStringLiteral("sound"), noise(44100, 3) + aac(2, "128k"))},
      {"the video alone", joinedVariant(QStringLiteral("video"), picture("320x180", 25, 3) + h264(25))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(probe(c.path).streams.isEmpty());
    EXPECT_FALSE(mpegTsVideoAndSoundSourceFromPackets(c.path));
  }
}

}  // namespace
}  // namespace app::media_output
