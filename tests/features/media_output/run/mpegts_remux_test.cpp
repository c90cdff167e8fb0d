// MPEG-TS inputs (as an HLS download leaves them) copied into one MP4 in process: the result plays
// as ffmpeg's stream copy of the same inputs does (the same streams, durations, packet counts and
// packet hashes), and an input the reader cannot vouch for is left to ffmpeg with nothing written.

#include "features/media_output/public/run/mpegts_remux.h"

#include "features/media_output/run/media_copy_fixture.h"

#include "core/process/process_helper.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

class MpegTsRemuxTest : public MediaCopyTest {
 protected:
  // The stream copy of every stream of `inputs` into MP4 as the pipeline plans it.
  static MediaOutputPlan planOf(const QStringList& inputs, const MediaTags& tags = {}) {
    MediaOutputPlan plan;
    plan.container = QStringLiteral("mp4");
    plan.requiresAudio = true;
    plan.tags = tags;
    for (const QString& input : inputs) {
      plan.sources.append(probe(input));
      for (const MediaOutputStream& stream : plan.sources.last().streams) {
        plan.mappings.append({int(plan.sources.size() - 1), stream, QStringLiteral("copy")});
      }
    }
    return plan;
  }

  static QList<MpegTsTrackSource> tracksOf(const MediaOutputPlan& plan) {
    QList<MpegTsTrackSource> tracks;
    for (const MediaOutputMapping& mapping : plan.mappings) {
      tracks.append({plan.sources.at(mapping.inputIndex).path, mapping.stream.index});
    }
    return tracks;
  }

  // Every packet's stream, times, size, key flag and hash (the flags stream by stream: the two
  // files lay their streams out in runs of different lengths).
  static QString packetsOf(const QString& path) {
    QStringList flags = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,flags",
                                                        "-of", "csv", path})
                            .standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::stable_sort(flags.begin(), flags.end(),
                     [](const QString& a, const QString& b) { return a.section(',', 1, 1) < b.section(',', 1, 1); });
    return framesOf(path) + flags.join(QLatin1Char('\n'));
  }

  QString path(const QString& name) const { return tempDir().filePath(name); }
};

TEST_F(MpegTsRemuxTest, TheRemuxedFilePlaysAsFfmpegsCopyOfTheSameInputs) {
  const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3"};
  const QStringList sound{"-f", "lavfi", "-i", "sine=d=3:sample_rate=44100"};
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  const QStringList bframes{"-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"};
  // Both in one file, as a site's single-variant HLS gives them.
  ffmpeg(video + sound + x264 + QStringList{"-c:a", "aac", "-f", "mpegts", path("both.ts")});
  // A ladder's video and its sound group apart.
  ffmpeg(video + x264 + QStringList{"-f", "mpegts", path("video.ts")});
  ffmpeg(sound + QStringList{"-c:a", "aac", "-f", "mpegts", path("sound.ts")});
  ffmpeg(video + bframes + QStringList{"-f", "mpegts", path("bframes.ts")});
  ffmpeg(video + sound + bframes + QStringList{"-c:a", "aac", "-f", "mpegts", path("both-bframes.ts")});
  // Odd sizes cropped in the SPS, 48 kHz stereo sound, and time stamps far from zero.
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=322x182:r=25:d=3", "-f", "lavfi", "-i",
                     "sine=d=3:sample_rate=48000", "-ac", "2"} +
         x264 + QStringList{"-c:a", "aac", "-output_ts_offset", "4000", "-f", "mpegts", path("late.ts")});
  // The sound starting a little after the video.
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-itsoffset", "0.3", "-f", "lavfi", "-i",
                     "sine=d=2.5"} +
         x264 + QStringList{"-c:a", "aac", "-f", "mpegts", path("sound-late.ts")});

  struct Case {
    const char* name;
    QStringList inputs;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"video and sound in one file", {path("both.ts")}, {}},
      {"video and sound apart", {path("video.ts"), path("sound.ts")}, {}},
      {"B-frames and sound apart", {path("bframes.ts"), path("sound.ts")}, {}},
      {"B-frames and sound in one file", {path("both-bframes.ts")}, {}},
      {"a start far from zero", {path("late.ts")}, {}},
      {"sound that starts late, tags", {path("sound-late.ts")}, {{"title", "A title"}, {"artist", "Someone"}}},
      {"sound alone", {path("sound.ts")}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const MediaOutputPlan plan = planOf(c.inputs, c.tags);
    const QString reference = path(QStringLiteral("ffmpeg-%1.mp4").arg(n));
    const QString remuxed = path(QStringLiteral("remuxed-%1.mp4").arg(n));
    ffmpegCopy(plan, reference);
    const Mp4MergeResult result = remuxMpegTsToMp4(tracksOf(plan), remuxed, c.tags);
    ASSERT_EQ(result.kind, Kind::merged) << result.reason.toStdString();
    EXPECT_EQ(streamsOf(remuxed).toStdString(), streamsOf(reference).toStdString());
    const QString packets = packetsOf(remuxed);
    EXPECT_GT(packets.count(QLatin1Char('\n')), 100);
    EXPECT_EQ(packets.toStdString(), packetsOf(reference).toStdString());
    const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan, remuxed);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(plan.verify(*read).isSuccess()) << plan.verify(*read).toString().toStdString();
    QFile file(remuxed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(64);
    EXPECT_EQ(head.mid(4, 4), "ftyp");
    EXPECT_EQ(head.mid(int(quint8(head[3])) + 4, 4), "moov");
  }
}

TEST_F(MpegTsRemuxTest, AnInputTheReaderCannotVouchForIsLeftToFfmpegWithNothingWritten) {
  const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3"};
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  ffmpeg(video + QStringList{"-f", "lavfi", "-i", "sine=d=3"} + x264 + QStringList{"-c:a", "aac", "-f", "mpegts", path("both.ts")});
  ffmpeg(video + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-f", "mpegts", path("hevc.ts")});
  ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "mp2", "-f", "mpegts", path("mp2.ts")});
  const QByteArray both = [&] {
    QFile file(path("both.ts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  ASSERT_GT(both.size(), 188 * 100);
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path(name);
  };
  // A packet of the middle lost, as a transfer that skipped one leaves it.
  QByteArray lost = both;
  lost.remove(188 * 60, 188);
  // A packet's sync byte damaged.
  QByteArray damaged = both;
  damaged[188 * 70] = 0x00;
  // The file cut inside a packet.
  const QByteArray cut = both.left(both.size() - 100);
  // A packet marked scrambled.
  QByteArray scrambled = both;
  for (qsizetype at = 188 * 50; at < scrambled.size(); at += 188) {
    const int pid = ((quint8(scrambled[at + 1]) & 0x1f) << 8) | quint8(scrambled[at + 2]);
    if (pid == 0x100) {
      scrambled[at + 3] = char(quint8(scrambled[at + 3]) | 0x80);
      break;
    }
  }
  // The time stamps of the second half set back by ten minutes, as a splice leaves them.
  ffmpeg(video + x264 + QStringList{"-f", "mpegts", path("first.ts")});
  ffmpeg(video + x264 + QStringList{"-output_ts_offset", "600", "-f", "mpegts", path("second.ts")});
  QByteArray spliced;
  for (const char* name : {"second.ts", "first.ts"}) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    spliced.append(file.readAll());
  }

  struct Case {
    const char* name;
    QList<MpegTsTrackSource> tracks;
  };
  const QList<Case> cases{
      {"a lost packet", {{write("lost.ts", lost), 0}, {path("lost.ts"), 1}}},
      {"a damaged packet", {{write("damaged.ts", damaged), 0}}},
      {"a file cut inside a packet", {{write("cut.ts", cut), 0}}},
      {"scrambled packets", {{write("scrambled.ts", scrambled), 0}}},
      {"time stamps that go back", {{write("spliced.ts", spliced), 0}}},
      {"HEVC video", {{path("hevc.ts"), 0}}},
      {"MPEG audio", {{path("mp2.ts"), 0}}},
      {"not a transport stream", {{write("text.ts", QByteArray(188 * 4, 'x')), 0}}},
      {"a stream the file does not hold", {{path("both.ts"), 2}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString output = path(QStringLiteral("out-%1.mp4").arg(++n));
    const Mp4MergeResult result = remuxMpegTsToMp4(c.tracks, output, {});
    EXPECT_EQ(result.kind, Kind::unsupported) << result.reason.toStdString();
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_FALSE(QFile::exists(output));
  }

  // An output that is already there is never written over.
  const QString taken = write("taken.mp4", "kept");
  const Mp4MergeResult result = remuxMpegTsToMp4({{path("both.ts"), 0}, {path("both.ts"), 1}}, taken, {});
  EXPECT_EQ(result.kind, Kind::failed);
  EXPECT_EQ(result.error, EEXIST);
  QFile file(taken);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("kept"));
}

// The video of an HLS ladder, its segments joined, described from its packets as ffprobe
// describes it (the whole answer: codec, profile, level, size, rates, start, duration, bit
// rates), so the road after the transfer needs no probe of it; what the packets cannot vouch for
// is left to ffprobe.
TEST_F(MpegTsRemuxTest, AnHlsVideoIsDescribedFromItsPacketsAsItsProbeDescribesIt) {
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  const QStringList bframes{"-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"};
  const auto source = [](const char* size, const char* rate) {
    return QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=%2:d=3").arg(size, rate)};
  };
  ffmpeg(source("320x180", "30") + x264 + QStringList{"-f", "mpegts", path("video.ts")});
  ffmpeg(source("320x180", "30") + bframes + QStringList{"-f", "mpegts", path("bframes.ts")});
  ffmpeg(source("322x182", "25") + x264 + QStringList{"-output_ts_offset", "4000", "-f", "mpegts", path("late.ts")});
  ffmpeg(source("640x360", "30000/1001") + bframes + QStringList{"-profile:v", "main", "-f", "mpegts", path("ntsc.ts")});
  // As the road's media server keeps it: constant bit rate with filler, segments joined.
  ffmpeg(source("320x180", "30") + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-b:v", "2M",
                                               "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params",
                                               "nal-hrd=cbr:filler=1", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1",
                                               "-hls_playlist_type", "vod", "-hls_segment_filename",
                                               path("seg%03d.ts"), path("index.m3u8")});
  {
    QFile joined(path("joined.ts"));
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    for (int i = 0; QFile::exists(path(QStringLiteral("seg%1.ts").arg(i, 3, 10, QLatin1Char('0')))); ++i) {
      QFile segment(path(QStringLiteral("seg%1.ts").arg(i, 3, 10, QLatin1Char('0'))));
      ASSERT_TRUE(segment.open(QIODevice::ReadOnly));
      joined.write(segment.readAll());
    }
  }
  // A clip played twice over into a ladder with its sound apart, as the road's media server keeps
  // it: the second time starts a little late (the clip's sound is longer than its video), after
  // the seconds a probe analyses.
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "9"} +
         x264 + QStringList{"-c:a", "aac", path("clip.mp4")});
  ffmpeg({"-stream_loop", "1", "-i", path("clip.mp4"), "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "hls", "-hls_time",
          "4", "-hls_playlist_type", "vod", "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud", "-master_pl_name",
          "ladder.m3u8", "-hls_segment_filename", path("ladder%v-%03d.ts"), path("ladder%v.m3u8")});
  {
    QFile joined(path("looped.ts"));
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    for (int i = 0; QFile::exists(path(QStringLiteral("ladder0-%1.ts").arg(i, 3, 10, QLatin1Char('0')))); ++i) {
      QFile segment(path(QStringLiteral("ladder0-%1.ts").arg(i, 3, 10, QLatin1Char('0'))));
      ASSERT_TRUE(segment.open(QIODevice::ReadOnly));
      joined.write(segment.readAll());
    }
    ASSERT_GT(joined.size(), 188 * 100);
  }
  for (const char* name : {"video.ts", "bframes.ts", "late.ts", "ntsc.ts", "joined.ts", "looped.ts"}) {
    SCOPED_TRACE(name);
    const std::optional<MediaOutputSource> read = mpegTsVideoSourceFromPackets(path(name));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, probe(path(name)));
    EXPECT_EQ(read->streams.value(0).profile.value_or(QString()).isEmpty(), false);
  }

  // Sound beside the video, sound alone, full-range pictures, 4:4:4, a rate that is no common one,
  // and a lost packet: ffprobe's to tell.
  ffmpeg(source("320x180", "30") + QStringList{"-f", "lavfi", "-i", "sine=d=3"} + x264 +
         QStringList{"-c:a", "aac", "-f", "mpegts", path("both.ts")});
  ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", "-f", "mpegts", path("sound.ts")});
  ffmpeg(source("320x180", "30") + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuvj420p", "-f", "mpegts", path("full.ts")});
  ffmpeg(source("320x180", "30") + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-f", "mpegts", path("444.ts")});
  ffmpeg(source("320x180", "17") + x264 + QStringList{"-f", "mpegts", path("odd-rate.ts")});
  QByteArray lost;
  {
    QFile file(path("video.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    lost = file.readAll();
    lost.remove(188 * 60, 188);
    QFile out(path("lost.ts"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lost);
  }
  for (const char* name : {"both.ts", "sound.ts", "full.ts", "444.ts", "odd-rate.ts", "lost.ts"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(mpegTsVideoSourceFromPackets(path(name)).has_value());
  }
}

}  // namespace
}  // namespace app::media_output
