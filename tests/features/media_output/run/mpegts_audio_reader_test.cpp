// The audio of an HLS download, an MPEG-TS file of AAC, described from its own packets instead of
// probing it: the description is what ffprobe says of the file, and anything the packets cannot
// vouch for falls back to the probe.

#include "features/media_output/public/run/mpegts_audio_reader.h"

#include "features/engines/ytdlp/ytdlp_early_probes.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/run/media_copy_fixture.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

class MpegTsAudioReaderTest : public MediaCopyTest {
 protected:
  // Pink noise, so that the frames differ in size and the bit rate's average means something.
  QStringList noise(int rate, int channels, double seconds) const {
    return {"-f",  "lavfi", "-i", QStringLiteral("anoisesrc=d=%1:c=pink:r=%2:a=0.3").arg(seconds).arg(rate), "-ac",
            QString::number(channels)};
  }

  // An audio-only HLS stream made by ffmpeg, served over loopback and fetched by yt-dlp as a
  // download fetches it: its segments joined, no fix-up.
  QString downloadedHlsAudio(const QString& name, int rate, int channels, const QString& bitRate, double seconds) {
    const QString folder = tempDir().filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    ffmpeg(noise(rate, channels, seconds) +
           QStringList{"-c:a", "aac", "-b:a", bitRate, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                       "-hls_segment_filename", QDir(folder).filePath(QStringLiteral("seg_%03d.ts")),
                       QDir(folder).filePath(QStringLiteral("index.m3u8"))});
    testing::LoopbackHttpServer server(folder);
    EXPECT_TRUE(server.isRunning());
    const QString output = tempDir().filePath(name + QStringLiteral(".fa.mp4"));
    run(QStringLiteral("yt-dlp"), {"--no-config", "--ignore-config", "--no-part", "--fixup", "never", "--no-progress",
                                   "-q", "-o", output, server.url(QStringLiteral("/index.m3u8"))});
    server.stop();
    return output;
  }
};

TEST_F(MpegTsAudioReaderTest, AnHlsDownloadsAudioReadFromItsPacketsIsWhatItsProbeSays) {
  const struct {
    const char* name;
    int rate;
    int channels;
    const char* bitRate;
    double seconds;
  } cases[] = {
      // Shorter than ffprobe's analysis: every frame counts.
      {"short-stereo", 44100, 2, "128k", 3},
      {"short-mono", 48000, 1, "64k", 4.5},
      // Longer: the first five seconds or so.
      {"stereo", 44100, 2, "128k", 12},
      {"mono", 48000, 1, "96k", 20},
      {"low-rate", 22050, 1, "48k", 10},
      {"thirty-two", 32000, 2, "96k", 9},
  };
  bool longRead = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = downloadedHlsAudio(QString::fromLatin1(c.name), c.rate, c.channels,
                                            QString::fromLatin1(c.bitRate), c.seconds);
    if (HasFatalFailure()) return;
    const MediaOutputSource probed = probe(path);
    ASSERT_EQ(probed.formatName, QStringLiteral("mpegts"));
    const std::optional<MediaOutputSource> fromPackets = mpegTsAudioSourceFromPackets(path);
    // Where two readings of ffprobe's analysis window disagree, the packets answer nothing; a
    // stream shorter than the window has only one.
    if (!fromPackets) {
      EXPECT_GT(c.seconds, 5) << "a short stream was left to the probe";
      continue;
    }
    longRead = longRead || c.seconds > 5;
    EXPECT_EQ(*fromPackets, probed);
    ASSERT_EQ(fromPackets->streams.size(), 1);
    EXPECT_EQ(fromPackets->streams.first().bitRate, probed.streams.first().bitRate);
    EXPECT_EQ(fromPackets->duration, probed.duration);
  }
  EXPECT_TRUE(longRead) << "every stream longer than ffprobe's analysis was left to the probe";
}

// A finished HLS audio file in a download's workspace is described while the transfer goes on,
// with no ffprobe to ask.
TEST_F(MpegTsAudioReaderTest, AFinishedHlsAudioFileIsDescribedEarlyWithoutAProbe) {
  const QString path = downloadedHlsAudio(QStringLiteral("early"), 44100, 2, QStringLiteral("128k"), 4);
  if (HasFatalFailure()) return;
  const MediaOutputSource probed = probe(path);
  engines::YtDlpEarlyProbes early(tempDir().filePath(QStringLiteral("no-ffprobe-here")));
  early.probeFinishedFiles(tempDir().path());
  const std::optional<MediaOutputSource> described = testing::awaitTask(early.take(path));
  ASSERT_TRUE(described) << "the file was left to a probe that cannot run";
  EXPECT_EQ(*described, probed);
  EXPECT_EQ(testing::awaitTask(engines::ytdlpSourceFromIndex(path, mediaSourceMark(path))), std::optional(probed));
}

TEST_F(MpegTsAudioReaderTest, WhatThePacketsCannotVouchForIsLeftToTheProbe) {
  const QString whole = tempDir().filePath(QStringLiteral("whole.ts"));
  ffmpeg(noise(44100, 2, 3) + QStringList{"-c:a", "aac", "-b:a", "128k", "-f", "mpegts", whole});
  ASSERT_TRUE(mpegTsAudioSourceFromPackets(whole)) << "the plain stream is read";
  QFile file(whole);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  file.close();
  constexpr int kPacket = 188;
  const auto write = [&](const QString& name, const QByteArray& content) {
    const QString path = tempDir().filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    return path;
  };
  // The middle packet of the file dropped: a gap in the stream's counter.
  QByteArray gap = bytes;
  gap.remove((bytes.size() / kPacket / 2) * kPacket, kPacket);
  // A byte of a frame's header changed in the middle of the file: no ADTS frame starts there.
  QByteArray garbled = bytes;
  const qsizetype frame = garbled.indexOf(QByteArray("\xff\xf1", 2), bytes.size() / 2);
  ASSERT_GT(frame, 0);
  garbled[frame] = 0x00;
  const struct {
    const char* name;
    QString path;
  } cases[] = {
      {"cut inside a packet", write(QStringLiteral("cut.ts"), bytes.left(bytes.size() - 100))},
      {"cut at a packet inside a PES", write(QStringLiteral("cut-pes.ts"), bytes.left(bytes.size() - kPacket))},
      {"a packet missing", write(QStringLiteral("gap.ts"), gap)},
      {"a broken frame header", write(QStringLiteral("garbled.ts"), garbled)},
      {"not a transport stream", write(QStringLiteral("noise.ts"), QByteArray(kPacket * 20, 'x'))},
      {"an empty file", write(QStringLiteral("empty.ts"), QByteArray())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mpegTsAudioSourceFromPackets(c.path));
  }

  // A stream that names its language is read with it, "und" as none.
  for (const char* language : {"deu", "und"}) {
    SCOPED_TRACE(language);
    const QString path = tempDir().filePath(QStringLiteral("language-%1.ts").arg(QLatin1String(language)));
    ffmpeg(noise(44100, 2, 3) + QStringList{"-c:a", "aac", "-metadata:s:a:0",
                                            QStringLiteral("language=%1").arg(QLatin1String(language)), "-f", "mpegts",
                                            path});
    const std::optional<MediaOutputSource> read = mpegTsAudioSourceFromPackets(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, probe(path));
  }

  // Streams ffprobe would describe otherwise: with video beside the audio, with a language of
  // another audio type, in MP3, at HE-AAC's profile... the first three are made here.
  const struct {
    const char* name;
    QStringList arguments;
  } made[] = {
      {"video and audio",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2"} + noise(44100, 2, 2) +
           QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts"}},
      {"a language for the hearing impaired",
       noise(44100, 2, 2) + QStringList{"-c:a", "aac", "-metadata:s:a:0", "language=deu", "-disposition:a:0",
                                        "hearing_impaired", "-f", "mpegts"}},
      {"MP3", noise(44100, 2, 2) + QStringList{"-c:a", "libmp3lame", "-f", "mpegts"}},
  };
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    const QString path = tempDir().filePath(QString::fromLatin1(m.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                            QStringLiteral(".ts"));
    ffmpeg(m.arguments + QStringList{path});
    EXPECT_FALSE(probe(path).streams.isEmpty());
    EXPECT_FALSE(mpegTsAudioSourceFromPackets(path));
  }
}

// A transport stream written packet by packet: one program whose one stream (PID 0x100) is ADTS
// AAC, and one PES of `frames` with no length of its own, as a muxer may write it.
QByteArray handMadeAudioStream(const QByteArray& frames) {
  QByteArray out;
  const auto packet = [&out](int pid, bool start, int counter, QByteArray data) {
    QByteArray p;
    p.append(char(0x47));
    p.append(char((start ? 0x40 : 0) | (pid >> 8)));
    p.append(char(pid & 0xff));
    if (data.size() >= 184) {
      p.append(char(0x10 | (counter & 0x0f)));
    } else {
      // The rest of the packet is stuffing in an adaptation field.
      p.append(char(0x30 | (counter & 0x0f)));
      const int stuffing = 183 - int(data.size());
      p.append(char(stuffing));
      if (stuffing > 0) p.append(char(0x00));
      if (stuffing > 1) p.append(QByteArray(stuffing - 1, char(0xff)));
    }
    p.append(data.left(184));
    out.append(p);
  };
  const QByteArray crc(4, char(0));
  packet(0x0000, true, 0, QByteArray("\x00\x00\xb0\x0d\x00\x01\xc1\x00\x00\x00\x01\xf0\x00", 13) + crc);
  packet(0x1000, true, 0,
         QByteArray("\x00\x02\xb0\x12\x00\x01\xc1\x00\x00\xe1\x00\xf0\x00\x0f\xe1\x00\xf0\x00", 18) + crc);
  constexpr qint64 pts = 126000;
  QByteArray pes("\x00\x00\x01\xc0\x00\x00\x80\x80\x05", 9);
  pes.append(char(0x21 | ((pts >> 29) & 0x0e)));
  pes.append(char((pts >> 22) & 0xff));
  pes.append(char(((pts >> 14) & 0xfe) | 1));
  pes.append(char((pts >> 7) & 0xff));
  pes.append(char(((pts << 1) & 0xfe) | 1));
  pes.append(frames);
  int counter = 0;
  for (qsizetype at = 0; at < pes.size(); at += 184) packet(0x100, at == 0, counter++, pes.mid(at, 184));
  return out;
}

// A PES without a length is gathered as it goes: one that runs on for megabytes (no muxer writes
// audio so) is refused instead of read whole into memory and described as one frame's worth.
TEST_F(MpegTsAudioReaderTest, AnAudioPesThatNeverEndsIsLeftToTheProbe) {
  const QString adts = tempDir().filePath(QStringLiteral("frames.aac"));
  ffmpeg(noise(44100, 2, 1) + QStringList{"-c:a", "aac", "-f", "adts", adts});
  QFile file(adts);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray frames = file.readAll();
  ASSERT_GT(frames.size(), 1000);
  const auto written = [&](const QString& name, const QByteArray& bytes) {
    const QString path = tempDir().filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    EXPECT_EQ(out.write(bytes), bytes.size());
    return path;
  };
  // The fixture itself is a stream the packets describe.
  const std::optional<MediaOutputSource> small =
      mpegTsAudioSourceFromPackets(written(QStringLiteral("small.ts"), handMadeAudioStream(frames)));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->streams.first().codecName, QStringLiteral("aac"));

  QByteArray many;
  while (many.size() < 3 * 1024 * 1024) many.append(frames);
  EXPECT_FALSE(mpegTsAudioSourceFromPackets(written(QStringLiteral("endless.ts"), handMadeAudioStream(many))));
}

}  // namespace
}  // namespace app::media_output
