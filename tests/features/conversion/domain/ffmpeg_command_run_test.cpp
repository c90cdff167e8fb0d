// The builder's lists run by the real ffmpeg on clips made in the test; ffprobe checks each output.

#include "features/conversion/public/domain/ffmpeg_command_builder.h"

#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtGui/QImage>

#include <chrono>

namespace app::conversion {
namespace {

using std::chrono::milliseconds;

// Fields keep their defaults when the output has no stream of that kind, so an empty codec name or
// a zero size is how a test states that a stream is absent: the mp3 case expects "" and 0 by 0.
struct Probe {
  QString videoCodec;
  QString audioCodec;
  QString subtitleCodec;
  int width = 0;
  int height = 0;
  double fps = 0;
  double duration = 0;
  QString pixelFormat;
};

// Reads one output back through ffprobe's JSON. The function returns a value, so it can only use
// EXPECT. Output that does not parse gives an empty object, which leaves the Probe at its defaults
// with a duration of 0.
Probe probe(const QString& file) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                            QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                            file});
  EXPECT_TRUE(ffprobe.waitForFinished(60000));
  const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  Probe p;
  p.duration = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
  for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject s = value.toObject();
    const QString type = s.value(QStringLiteral("codec_type")).toString();
    // The isEmpty checks let the first stream of each kind win, so a second video or audio stream
    // does not overwrite what was read.
    if (type == QStringLiteral("video") && p.videoCodec.isEmpty()) {
      p.videoCodec = s.value(QStringLiteral("codec_name")).toString();
      p.width = s.value(QStringLiteral("width")).toInt();
      p.height = s.value(QStringLiteral("height")).toInt();
      p.pixelFormat = s.value(QStringLiteral("pix_fmt")).toString();
      // The rate is a fraction in text: "30/1" gives 30 and "30000/1001" gives about 29.97.
      // ffprobe writes "0/0" for an unknown rate, and the check on the divisor then leaves fps at
      // 0.
      const QStringList rate = s.value(QStringLiteral("avg_frame_rate")).toString().split(QLatin1Char('/'));
      if (rate.size() == 2 && rate[1].toDouble() > 0) p.fps = rate[0].toDouble() / rate[1].toDouble();
    } else if (type == QStringLiteral("audio") && p.audioCodec.isEmpty()) {
      p.audioCodec = s.value(QStringLiteral("codec_name")).toString();
    } else if (type == QStringLiteral("subtitle") && p.subtitleCodec.isEmpty()) {
      p.subtitleCodec = s.value(QStringLiteral("codec_name")).toString();
    }
  }
  return p;
}

class FFmpegCommandRunTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A fatal failure in SetUp keeps googletest from running the test body, so missing clips show
    // up as this one message and not as a row of ffmpeg errors.
    ASSERT_TRUE(clips().ok()) << "ffmpeg could not make the conversion clips";
  }

  // The expected numbers in the tests follow from these clips: hd is 1280x720 at 30 fps for 10 s
  // with h264 and aac, mkvSrt lasts 4 s, shaky is 320 wide at 25 fps for 4 s, hevc10 is 320 wide
  // for 3 s, and wav lasts 5 s. Changing a clip means changing the sums below.
  static const testing::ConversionClips& clips() { return testing::ConversionClips::shared(); }

  // Runs ffmpeg with the list as it stands; the list holds no executable and starts with -y.
  void run(const QStringList& args) {
    // A failed ASSERT returns from run only; the calling test carries on with its probes. An empty
    // list, which single returns for a refused config, stops here.
    ASSERT_FALSE(args.isEmpty());
    ASSERT_EQ(args.first(), QStringLiteral("-y"));
    QProcess ffmpeg;
    // ffmpeg logs to stderr; merging the channels lets one readAll collect the whole log for the
    // failure message.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // -nostdin keeps ffmpeg from reading the terminal or waiting on a question, and -hide_banner
    // leaves more of the log tail for the actual error.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner")} + args);
    ASSERT_TRUE(ffmpeg.waitForStarted());
    ASSERT_TRUE(ffmpeg.waitForFinished(300000));
    const QByteArray log = ffmpeg.readAll();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    ASSERT_EQ(ffmpeg.exitStatus(), QProcess::NormalExit);
    // ffmpeg reports the reason for a failure near the end of its log, so the last 3000 bytes are
    // enough beside the full argument list.
    ASSERT_EQ(ffmpeg.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << "\n" << log.right(3000).toStdString();
  }

  // Builds the list for one pass. A failed result is recorded with EXPECT, since the function must
  // return something, and becomes an empty list that run rejects.
  QStringList single(const ConversionConfig& config, const QString& input, const QString& output,
                     std::optional<milliseconds> duration = std::nullopt) {
    const core::Result<QStringList> args = FFmpegCommandBuilder().buildArgs(config, duration, input, output);
    EXPECT_TRUE(args.isSuccess());
    return args.dataOrNull().value_or(QStringList());
  }

  // Only forms a path; a test that needs a folder there makes it with mkpath before ffmpeg writes
  // into it.
  QString out(const QString& name) { return tempDir().filePath(name); }

  // A still image of the given size, for covers and logos.
  QString image(const QString& name, const QString& size) {
    const QString path = out(name);
    // The picture comes from ffmpeg's own test source, so no image has to be stored with the
    // tests. One frame is enough, and it lets the plain file name stand without a number pattern.
    run({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=s=%1:d=1").arg(size), QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    return path;
  }
};

// Fast software encodes: the lists are what is checked, not the encoders' speed settings.
ConversionConfig h264(OutputFormat format = OutputFormat::mp4) {
  ConversionConfig c(format);
  c.videoCodec = VideoCodecOption::h264;
  c.crf = 28;
  c.encoderPreset = QStringLiteral("ultrafast");
  c.audioCodec = AudioCodecOption::aac;
  c.audioBitrate = 128;
  return c;
}

// Every row converts the same 10 s hd clip, so each expected size, rate and length can be worked
// out from that clip and the row's settings.
TEST_F(FFmpegCommandRunTest, SinglePassConversionsGiveWhatTheirListsAskFor) {
  // An empty codec means the output must lack that stream, and an fps of 0 means the rate is not
  // compared.
  struct Case {
    const char* name;
    ConversionConfig config;
    const char* file;
    const char* videoCodec;
    const char* audioCodec;
    int width;
    int height;
    double fps;
    double duration;
  };
  // Takes the config by value and returns the changed copy, so each row can be written as one
  // expression and no row affects another.
  const auto with = [](ConversionConfig c, auto change) {
    change(c);
    return c;
  };
  // How the less plain numbers arise: 480p gives 480 * 16 / 9 = 853.3, taken to the even 854 that
  // 4:2:0 video needs. The trim keeps 7500 - 2000 = 5500 ms, and speed 2 halves 10 s to 5 s. For
  // the gif, 360 is the width and not the height: 360 * 9 / 16 = 202.5, which becomes 203, an odd
  // height that a gif may have.
  const Case cases[] = {
      {"plain", h264(), "plain.mp4", "h264", "aac", 1280, 720, 30, 10},
      {"hardware request", with(h264(), [](auto& c) { c.hwAccel = true; }), "hw.mp4", "h264", "aac", 1280, 720, 30, 10},
      {"480p at 25 fps", with(h264(), [](auto& c) { c.resolution = ResolutionOption::p480; c.fps = 25; }), "p480.mp4", "h264",
       "aac", 854, 480, 25, 10},
      {"trim", with(h264(), [](auto& c) { c.trim = TrimRange{2000, 7500}; }), "trim.mp4", "h264", "aac", 1280, 720, 30, 5.5},
      {"speed 2", with(h264(), [](auto& c) { c.speed = 2.0; c.resolution = ResolutionOption::p360; }), "speed.mp4", "h264", "aac",
       640, 360, 30, 5},
      {"filters", with(h264(), [](auto& c) {
         c.trim = TrimRange{0, 3000};
         // The size is traced through the filters in order: the crop leaves 640x480 and the
         // quarter turn makes that 480x640.
         c.crop = CropConfig{0, 0, 640, 480};
         c.rotate = RotateOption::cw90;
         c.deinterlace = c.sharpen = c.negate = c.vignette = c.filmGrain = c.fadeIn = c.fadeOut = true;
         c.brightness = 0.05;
         c.contrast = 1.1;
         // At 3:5 a width of 480 needs a height of 480 * 5 / 3 = 800, so the 640 high picture is
         // padded. Padding before the turn would give another size, which is why 480x800 also
         // checks the order of the filters.
         c.letterbox = QStringLiteral("3:5");
         // Quote, percent, colon, backslash, comma, brackets and semicolon mean something to
         // drawtext or to the filter graph. This row shows that the graph still parses; the drawn
         // pixels are compared in AnEscapedCaptionDrawsItsTextLiterally.
         c.textOverlay = QStringLiteral("it's 100% a:b\\c, [x]; y");
         c.normalize = c.audioCompressor = true;
         c.volumeDb = -3;
         c.audioEqPreset = QStringLiteral("podcast");
       }), "filters.mp4", "h264", "aac", 480, 800, 30, 3},
      {"vp9 webm", with(ConversionConfig(OutputFormat::webm), [](auto& c) {
         c.videoCodec = VideoCodecOption::vp9;
         c.crf = 40;
         c.audioCodec = AudioCodecOption::opus;
         c.resolution = ResolutionOption::p360;
         c.trim = TrimRange{0, 2000};
         // These are libvpx's fast settings. They keep the vp9 encode short and also take
         // extraArgs through a real run.
         c.extraArgs = QStringList{QStringLiteral("-deadline"), QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8")};
       }), "vp9.webm", "vp9", "opus", 640, 360, 30, 2},
      {"mp3", with(ConversionConfig(OutputFormat::mp3), [](auto& c) { c.audioCodec = AudioCodecOption::mp3; c.audioBitrate = 128; }),
       "a.mp3", "", "mp3", 0, 0, 0, 10},
      {"gif", with(ConversionConfig(OutputFormat::gif), [](auto& c) { c.trim = TrimRange{0, 2000}; c.fps = 10; c.resolution = ResolutionOption::p360; }),
       "a.gif", "gif", "", 360, 203, 10, 2},
      {"copy", with(ConversionConfig(OutputFormat::mkv), [](auto& c) { c.videoCodec = VideoCodecOption::copy; c.audioCodec = AudioCodecOption::copy; }),
       "copy.mkv", "h264", "aac", 1280, 720, 30, 10},
      {"blur", with(h264(), [](auto& c) { c.blurRegion = BlurRegion{100, 100, 200, 120, QStringLiteral("pixelate"), 9}; c.trim = TrimRange{0, 2000}; }),
       "blur.mp4", "h264", "aac", 1280, 720, 30, 2},
      {"remove audio", with(h264(), [](auto& c) { c.removeAudio = true; c.resolution = ResolutionOption::p360; }), "silent.mp4",
       "h264", "", 640, 360, 30, 10},
  };
  for (const Case& c : cases) {
    // Puts the row's name on each failure inside the loop, including those raised in run and
    // probe.
    SCOPED_TRACE(c.name);
    const QString output = out(QString::fromUtf8(c.file));
    // The duration passed is the source's full 10 s even for rows that trim or change speed; the
    // output's length has to come from the config.
    run(single(c.config, clips().hd, output, milliseconds(10'000)));
    const Probe p = probe(output);
    EXPECT_EQ(p.videoCodec, QString::fromUtf8(c.videoCodec));
    EXPECT_EQ(p.audioCodec, QString::fromUtf8(c.audioCodec));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    if (c.fps > 0) EXPECT_NEAR(p.fps, c.fps, 0.01);
    // Audio codecs work in whole frames, about 21 ms for aac at 48 kHz, so lengths match only
    // roughly. A tenth of a second is three video frames at 30 fps.
    EXPECT_NEAR(p.duration, c.duration, 0.1);
  }
}

TEST_F(FFmpegCommandRunTest, ATenBitSourceIsToneMappedAndACopyTrimKeepsItsStream) {
  ConversionConfig sdr = h264();
  sdr.hdrToSdr = true;
  sdr.audioCodec.reset();
  run(single(sdr, clips().hevc10, out(QStringLiteral("sdr.mp4"))));
  const Probe p = probe(out(QStringLiteral("sdr.mp4")));
  EXPECT_EQ(p.videoCodec, QStringLiteral("h264"));
  // yuv420p has 8 bits a sample. Had the ten-bit depth passed through, the name would be
  // yuv420p10le.
  EXPECT_EQ(p.pixelFormat, QStringLiteral("yuv420p"));
  EXPECT_EQ(p.width, 320);
  EXPECT_NEAR(p.duration, 3, 0.1);

  ConversionConfig copy(OutputFormat::mkv);
  copy.videoCodec = VideoCodecOption::copy;
  copy.trim = TrimRange{1000, 2000};
  const core::Result<QStringList> args =
      FFmpegCommandBuilder().buildArgs(copy, std::nullopt, clips().hevc10, out(QStringLiteral("cut.mkv")), true, false);
  ASSERT_TRUE(args.isSuccess());
  // The list itself is checked as well as the output: the trim must not turn the copy into an
  // encode. Were -c:v absent, indexOf would give -1 and the lookup would land on the leading -y,
  // which fails the comparison.
  EXPECT_EQ(args.dataOrNull()->at(args.dataOrNull()->indexOf(QStringLiteral("-c:v")) + 1), QStringLiteral("copy"));
  run(*args.dataOrNull());
  EXPECT_EQ(probe(out(QStringLiteral("cut.mkv"))).videoCodec, QStringLiteral("hevc"));
}

TEST_F(FFmpegCommandRunTest, ModesWithASecondInput) {
  const QString logo = image(QStringLiteral("logo.png"), QStringLiteral("120x60"));
  ConversionConfig mark = h264();
  mark.trim = TrimRange{0, 2000};
  mark.watermarkPath = logo;
  mark.watermarkPosition = WatermarkPosition::bottomLeft;
  mark.watermarkScale = 0.2;
  // The resize is asked for together with the overlay, so a height of 360 shows that both fit in
  // one graph.
  mark.resolution = ResolutionOption::p360;
  run(single(mark, clips().hd, out(QStringLiteral("mark.mp4"))));
  Probe p = probe(out(QStringLiteral("mark.mp4")));
  EXPECT_EQ(p.height, 360);
  EXPECT_EQ(p.audioCodec, QStringLiteral("aac"));
  EXPECT_NEAR(p.duration, 2, 0.1);

  ConversionConfig pip = h264();
  pip.trim = TrimRange{0, 2000};
  pip.pipConfig = PipConfig{clips().shaky, QStringLiteral("topLeft"), 0.5};
  run(single(pip, clips().hd, out(QStringLiteral("pip.mp4"))));
  // The width stays that of the main clip, not of the 320 wide inset.
  EXPECT_EQ(probe(out(QStringLiteral("pip.mp4"))).width, 1280);

  const QString cover = image(QStringLiteral("cover.png"), QStringLiteral("640x480"));
  // The config sets neither size nor rate, so 1920x1080 at 10 fps are the builder's own values for
  // a still picture under sound; the 4:3 cover does not decide the frame. A still has no length of
  // its own, so the result must last as long as the 5 s of audio.
  ConversionConfig still(OutputFormat::mp4);
  still.coverImagePath = cover;
  run(single(still, clips().wav, out(QStringLiteral("cover.mp4")), milliseconds(5000)));
  p = probe(out(QStringLiteral("cover.mp4")));
  EXPECT_EQ(p.videoCodec, QStringLiteral("h264"));
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_NEAR(p.fps, 10, 0.01);
  EXPECT_NEAR(p.duration, 5, 0.1);

  ConversionConfig music = h264();
  music.musicPath = clips().wav;
  music.fadeSeconds = 1;
  music.fadeVideo = true;
  // The music lasts 5 s and the trimmed video 8 s. The expected 8 s shows that the shorter music
  // does not end the output early.
  music.trim = TrimRange{0, 8000};
  run(single(music, clips().hd, out(QStringLiteral("music.mp4")), milliseconds(8000)));
  p = probe(out(QStringLiteral("music.mp4")));
  EXPECT_EQ(p.videoCodec, QStringLiteral("h264"));
  EXPECT_EQ(p.audioCodec, QStringLiteral("aac"));
  EXPECT_NEAR(p.duration, 8, 0.1);
}

TEST_F(FFmpegCommandRunTest, TwoPassAndStabilization) {
  ConversionConfig c = h264();
  c.twoPass = true;
  c.videoBitrate = 400;
  c.resolution = ResolutionOption::p360;
  c.trim = TrimRange{0, 3000};
  // The pass log is placed in the test's folder as well, so the encoder's statistics do not land
  // in the working directory.
  const auto passes =
      FFmpegCommandBuilder().buildTwoPassArgs(c, clips().hd, out(QStringLiteral("two.mp4")), out(QStringLiteral("passlog")));
  ASSERT_TRUE(passes.isSuccess());
  // The order matters: the first pass writes the statistics that the second one reads to spread
  // its bits.
  run(passes.dataOrNull()->at(0));
  run(passes.dataOrNull()->at(1));
  Probe p = probe(out(QStringLiteral("two.mp4")));
  EXPECT_EQ(p.height, 360);
  EXPECT_NEAR(p.duration, 3, 0.1);

  // The transforms file lives in a folder whose name the filter graph would otherwise misread.
  const QString folder = out(QStringLiteral("a'b: c, [d]"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ConversionConfig stable(OutputFormat::mp4);
  // Stabilizing alters the pictures, so the stream cannot be copied. The config asks for copy all
  // the same, and the output is expected to be h264.
  stable.videoCodec = VideoCodecOption::copy;
  const auto stab = FFmpegCommandBuilder().buildStabilizationArgs(stable, clips().shaky, folder + QStringLiteral("/out.mp4"),
                                                                  folder + QStringLiteral("/t.trf"));
  ASSERT_TRUE(stab.isSuccess());
  run(stab.dataOrNull()->at(0));
  // Checked between the runs, because the second run reads this file: an empty one points at the
  // motion detection and not at the transform.
  EXPECT_GT(QFileInfo(folder + QStringLiteral("/t.trf")).size(), 0);
  run(stab.dataOrNull()->at(1));
  p = probe(folder + QStringLiteral("/out.mp4"));
  EXPECT_EQ(p.videoCodec, QStringLiteral("h264"));
  EXPECT_EQ(p.width, 320);
  EXPECT_NEAR(p.fps, 25, 0.01);
  EXPECT_NEAR(p.duration, 4, 0.1);
}

TEST_F(FFmpegCommandRunTest, JoinsSplitsFramesSubtitlesAndThumbnails) {
  const FFmpegCommandBuilder b;
  ConversionConfig join = h264();
  // The clips are brought to one frame size, as the concat filter needs equal sizes on its inputs.
  // The 4 s and 10 s clips then add up to 14 s.
  join.customWidth = 640;
  join.customHeight = 360;
  run(b.buildConcatFilterArgs(join, {clips().mkvSrt, clips().hd}, out(QStringLiteral("join.mp4"))));
  Probe p = probe(out(QStringLiteral("join.mp4")));
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 360);
  EXPECT_NEAR(p.fps, 30, 0.01);
  EXPECT_EQ(p.audioCodec, QStringLiteral("aac"));
  EXPECT_NEAR(p.duration, 14, 0.1);
  // The shaky clip has no sound: a join without audio takes it.
  ConversionConfig silent = join;
  silent.removeAudio = true;
  run(b.buildConcatFilterArgs(silent, {clips().hd, clips().shaky}, out(QStringLiteral("join-silent.mp4"))));
  p = probe(out(QStringLiteral("join-silent.mp4")));
  EXPECT_EQ(p.audioCodec, QString());
  EXPECT_NEAR(p.duration, 14, 0.1);

  ConversionConfig audio(OutputFormat::mp3);
  audio.audioCodec = AudioCodecOption::mp3;
  run(b.buildConcatFilterArgs(audio, {clips().wav, clips().wav}, out(QStringLiteral("join.mp3"))));
  EXPECT_NEAR(probe(out(QStringLiteral("join.mp3"))).duration, 10, 0.1);

  // The concat demuxer reads one file line per entry. A single arg call fills both %1 places, so
  // the 10 s clip is listed twice and the join lasts 20 s.
  const QString list = tempDir().writeFile(QStringLiteral("list.txt"),
                                           QStringLiteral("file '%1'\nfile '%1'\n").arg(clips().hd).toUtf8());
  run(b.buildConcatDemuxerArgs(list, out(QStringLiteral("twice.mp4"))));
  EXPECT_NEAR(probe(out(QStringLiteral("twice.mp4"))).duration, 20, 0.1);

  ConversionConfig fade = h264();
  // The lengths stand in the same order as the clips. A transition of 1 s overlaps the end of one
  // with the start of the next, so the result is 10 + 4 - 1 = 13 s.
  run(b.buildConcatWithTransitionArgs({10, 4}, fade, {clips().hd, clips().mkvSrt}, out(QStringLiteral("fade.mp4")), 1));
  p = probe(out(QStringLiteral("fade.mp4")));
  EXPECT_EQ(p.width, 1280);
  EXPECT_NEAR(p.duration, 13, 0.1);

  const QString segments = out(QStringLiteral("segments"));
  ASSERT_TRUE(QDir().mkpath(segments));
  // Parts of 4 s from a 10 s clip run 0 to 4, 4 to 8 and 8 to 10, which makes three files.
  run(b.buildSplitArgs(clips().hd, 4, segments + QStringLiteral("/part_%03d.mp4")));
  EXPECT_EQ(QDir(segments).entryList(QDir::Files).size(), 3);

  const QString frames = out(QStringLiteral("frames"));
  ASSERT_TRUE(QDir().mkpath(frames));
  run(b.buildFramesArgs(clips().hd, 2, true, frames + QStringLiteral("/f_%04d.jpg")));
  // One frame every 2 s of a 10 s clip gives five pictures; rounding at the end of the clip may
  // add a sixth, so both counts pass.
  EXPECT_GE(QDir(frames).entryList(QDir::Files).size(), 5);
  EXPECT_LE(QDir(frames).entryList(QDir::Files).size(), 6);

  run(b.buildSubtitleExtractArgs(clips().mkvSrt, out(QStringLiteral("s.srt")), 0));
  QFile srt(out(QStringLiteral("s.srt")));
  ASSERT_TRUE(srt.open(QIODevice::ReadOnly));
  const QByteArray cues = srt.readAll();
  // The muxer shifted the stream by the audio encoder's delay; the cues and their lengths remain.
  EXPECT_TRUE(cues.contains("First cue")) << cues.toStdString();
  EXPECT_TRUE(cues.contains("Second cue"));
  // Each cue has one arrow in its timing line, so two arrows mean that no cue was lost or doubled.
  EXPECT_EQ(cues.count("-->"), 2);

  run(b.buildThumbnailArgs(clips().hd, out(QStringLiteral("t.jpg")), 2.5));
  // QImage is null with a size of 0 by 0 when the file cannot be read, so the size check also
  // covers a missing or broken thumbnail.
  EXPECT_EQ(QImage(out(QStringLiteral("t.jpg"))).size(), QSize(1280, 720));
}

// What drawtext shows for an escaped caption is exactly the caption: the frames equal those drawn
// from a text file holding it.
TEST_F(FFmpegCommandRunTest, AnEscapedCaptionDrawsItsTextLiterally) {
  const QString caption = QStringLiteral("it's 100% a:b\\c");
  ConversionConfig c(OutputFormat::mkv);
  c.videoCodec = VideoCodecOption::h264;
  c.textOverlay = caption;
  // 400 ms at 30 fps is 12 frames, enough to compare while the uncompressed files stay at about 33
  // MB each.
  c.trim = TrimRange{0, 400};
  c.removeAudio = true;
  c.extraArgs = QStringList{QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24")};
  QStringList args = single(c, clips().hd, out(QStringLiteral("escaped.rgb")));
  // Raw frames compare pixel for pixel: no encoder between the filter and the file.
  const qsizetype codec = args.indexOf(QStringLiteral("-c:v"));
  ASSERT_GE(codec, 0);
  args[codec + 1] = QStringLiteral("rawvideo");
  // The profile option and its value belong to the h264 encoder, so both go once the codec is
  // rawvideo.
  args.removeAll(QStringLiteral("-profile:v"));
  args.removeAll(QStringLiteral("high"));
  const qsizetype pix = args.indexOf(QStringLiteral("yuv420p"));
  ASSERT_GE(pix, 1);
  // The value is removed before its option: taking out the earlier element first would shift the
  // later one. Only the rgb24 from extraArgs then sets the pixel format.
  args.removeAt(pix);
  args.removeAt(pix - 1);
  run(args);

  const QString textFile = tempDir().writeFile(QStringLiteral("caption.txt"), caption.toUtf8());
  // With expansion=none drawtext takes the percent sign as it stands, and the text file needs no
  // escaping of its content. Font size, colour, place and border must equal those the builder
  // writes; a change of style there has to be repeated here.
  QString reference = QStringLiteral("drawtext=textfile='%1':expansion=none:fontsize=24:fontcolor=white:x=(w-text_w)/2:"
                                     "y=h-th-20:borderw=2:bordercolor=black")
                          .arg(FFmpegCommandBuilder::escapeFilterPath(textFile));
  run({QStringLiteral("-y"), QStringLiteral("-ss"), QStringLiteral("00:00:00.000"), QStringLiteral("-i"), clips().hd,
       QStringLiteral("-t"), QStringLiteral("00:00:00.400"), QStringLiteral("-an"), QStringLiteral("-vf"), reference,
       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
       out(QStringLiteral("reference.rgb"))});
  QFile escaped(out(QStringLiteral("escaped.rgb")));
  QFile drawn(out(QStringLiteral("reference.rgb")));
  ASSERT_TRUE(escaped.open(QIODevice::ReadOnly));
  ASSERT_TRUE(drawn.open(QIODevice::ReadOnly));
  const QByteArray a = escaped.readAll();
  const QByteArray b = drawn.readAll();
  // One frame takes 1280 * 720 * 3 = 2764800 bytes. Asking for more than that keeps two empty
  // files from counting as equal.
  ASSERT_GT(a.size(), 1280 * 720 * 3);
  // Compared inside EXPECT_TRUE so that a difference does not print megabytes of pixels.
  EXPECT_TRUE(a == b) << "the escaped caption drew other pixels than the text file";
  // And the caption drew something: the frames differ from the picture without it.
  run({QStringLiteral("-y"), QStringLiteral("-i"), clips().hd, QStringLiteral("-t"), QStringLiteral("00:00:00.400"),
       QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
       out(QStringLiteral("plain.rgb"))});
  QFile plain(out(QStringLiteral("plain.rgb")));
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  // Without this, two runs that both drew nothing would also pass the comparison.
  EXPECT_FALSE(plain.readAll() == a);
}

// A folder whose name holds every character a filter graph reads specially, for each filter that
// names a file.
TEST_F(FFmpegCommandRunTest, FilterFilesInAFolderWithQuotesColonsCommasAndBrackets) {
  const QString folder = out(QStringLiteral("a'b: c, [d]; 50% \\e"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString srt = folder + QStringLiteral("/cues.srt");
  ASSERT_FALSE(tempDir().writeFile(QStringLiteral("a'b: c, [d]; 50% \\e/cues.srt"),
                                   "1\n00:00:00,000 --> 00:00:01,500\nHello\n").isEmpty());
  QByteArray cube = "LUT_3D_SIZE 2\n";
  // A cube file lists its entries with red changing fastest, then green, then blue, hence the
  // nesting. Each entry is one minus its input: black at 0 0 0 becomes "1 1 1", so the table
  // inverts the picture.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += QByteArray::number(1 - r) + ' ' + QByteArray::number(1 - g) + ' ' + QByteArray::number(1 - b) + '\n';
  ASSERT_FALSE(tempDir().writeFile(QStringLiteral("a'b: c, [d]; 50% \\e/invert.cube"), cube).isEmpty());

  ConversionConfig subtitles = h264();
  subtitles.trim = TrimRange{0, 2000};
  subtitles.resolution = ResolutionOption::p360;
  subtitles.subtitlePath = srt;
  // A filter that cannot open its file makes ffmpeg exit with an error, so the check on the path
  // is the one inside run; the duration confirms that a whole output was written.
  run(single(subtitles, clips().hd, folder + QStringLiteral("/subtitled.mp4")));
  EXPECT_NEAR(probe(folder + QStringLiteral("/subtitled.mp4")).duration, 2, 0.1);

  ConversionConfig lut = subtitles;
  // The subtitle is dropped so that the table is the one file the graph names, and a failure
  // points to it.
  lut.subtitlePath.reset();
  lut.lutPath = folder + QStringLiteral("/invert.cube");
  run(single(lut, clips().hd, folder + QStringLiteral("/graded.mp4")));
  EXPECT_NEAR(probe(folder + QStringLiteral("/graded.mp4")).duration, 2, 0.1);

  // Two-pass places the subtitle path the same way.
  ConversionConfig twoPass = subtitles;
  twoPass.twoPass = true;
  twoPass.videoBitrate = 300;
  const auto passes = FFmpegCommandBuilder().buildTwoPassArgs(twoPass, clips().hd, folder + QStringLiteral("/two.mp4"),
                                                              folder + QStringLiteral("/log"));
  ASSERT_TRUE(passes.isSuccess());
  run(passes.dataOrNull()->at(0));
  run(passes.dataOrNull()->at(1));
  EXPECT_NEAR(probe(folder + QStringLiteral("/two.mp4")).duration, 2, 0.1);

  ConversionConfig stable(OutputFormat::mp4);
  stable.videoCodec = VideoCodecOption::h264;
  stable.crf = 30;
  stable.encoderPreset = QStringLiteral("ultrafast");
  // The motion file is named in both graphs, written by the first run and read by the second, so
  // its path has to survive two different filters.
  const auto stab = FFmpegCommandBuilder().buildStabilizationArgs(stable, clips().shaky, folder + QStringLiteral("/stable.mp4"),
                                                                  folder + QStringLiteral("/motion.trf"));
  ASSERT_TRUE(stab.isSuccess());
  run(stab.dataOrNull()->at(0));
  ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/motion.trf")));
  run(stab.dataOrNull()->at(1));
  EXPECT_NEAR(probe(folder + QStringLiteral("/stable.mp4")).duration, 4, 0.1);
}

}  // namespace
}  // namespace app::conversion
