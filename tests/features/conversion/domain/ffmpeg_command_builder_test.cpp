/*
 * Pins the exact ffmpeg argument lists and filter strings that the builder produces, so a changed,
 * moved or reformatted argument shows up as a test failure. Most cases start from one baseline MP4
 * configuration, change a few fields, build the list through a helper that also expects success,
 * and compare the whole list or the value of one option. No process is started and no media is
 * read, so the input and output names are plain text. Order is part of the contract: input
 * options, inputs, trim length, filters, codecs and trailing options are compared in sequence.
 * Lists that come from methods other than the one-pass build are checked by calling the builder
 * directly.
 */
#include "features/conversion/public/domain/ffmpeg_command_builder.h"

#include "core/database/database_errors.h"

#include <gtest/gtest.h>

#include <chrono>

namespace app::conversion {
namespace {

using std::chrono::milliseconds;

// Neither name contains a space, so both can stand inside the expected lines that words() splits.
const QString kIn = QStringLiteral("in.mkv");
const QString kOut = QStringLiteral("out.mp4");

// Splits at each single space and keeps empty parts, so a double space in an expected line would
// add an empty argument. A list with a space inside one argument, such as an escaped path with ",
// " in it, has to be written as a QStringList instead.
QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' ')); }

// Uses EXPECT and not ASSERT because a gtest ASSERT can only be used in a function that returns
// void. After a failed build the caller goes on with an empty list, so its own comparison normally
// fails as well, next to the printed error.
QStringList single(const ConversionConfig& config, std::optional<milliseconds> duration = std::nullopt,
                   const QString& output = kOut) {
  const core::Result<QStringList> args = FFmpegCommandBuilder().buildArgs(config, duration, kIn, output);
  // The exception is read only on the failure branch; a successful result contributes an empty
  // message.
  EXPECT_TRUE(args.isSuccess()) << (args.isFailure() ? args.exceptionOrNull()->toString().toStdString() : "");
  return args.dataOrNull().value_or(QStringList());
}

// The value after the first occurrence of `option`; empty when the option is not there.
QString valueOf(const QStringList& args, const QString& option) {
  // The second bound covers an option that is the last argument and so has no value. An absent
  // option and an empty value look the same to the caller, which lets the tables below use "" for
  // "no such option".
  const qsizetype at = args.indexOf(option);
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

// The expected list for this configuration is spelled out in WorkedExamples. Tests that alter a
// copy of it rely on it setting no filter, trim or extra input, so a -vf value they read comes
// from their own change alone.
ConversionConfig plainMp4() {
  ConversionConfig c(OutputFormat::mp4);
  c.videoCodec = VideoCodecOption::h264;
  c.crf = 23;
  c.encoderPreset = QStringLiteral("medium");
  c.audioCodec = AudioCodecOption::aac;
  c.audioBitrate = 192;
  return c;
}

TEST(FFmpegCommandBuilderTest, WorkedExamples) {
  EXPECT_EQ(single(plainMp4()), words("-y -i in.mkv -c:v libx264 -crf 23 -preset medium -profile:v high -pix_fmt yuv420p "
                                      "-c:a aac -b:a 192k -movflags +faststart out.mp4"));
  // No VideoToolbox here: a hardware request builds the software list, which the encoder probe
  // rewrites when a hardware encoder works.
  ConversionConfig hw = plainMp4();
  hw.hwAccel = true;
  EXPECT_EQ(single(hw), single(plainMp4()));
  EXPECT_FALSE(single(hw).join(' ').contains(QStringLiteral("videotoolbox")));
  // An audio format drops the picture with -vn and gets no -movflags, which belongs to the MP4
  // family of containers.
  ConversionConfig mp3(OutputFormat::mp3);
  mp3.audioCodec = AudioCodecOption::mp3;
  mp3.audioBitrate = 192;
  EXPECT_EQ(single(mp3, std::nullopt, QStringLiteral("out.mp3")), words("-y -i in.mkv -vn -c:a libmp3lame -b:a 192k out.mp3"));
  ConversionConfig trimmed = plainMp4();
  // The range is start and end in milliseconds, while ffmpeg receives start and length: 12500 -
  // 5000 = 7500, hence -t 00:00:07.500. The seek stands before -i, so it applies to reading the
  // input.
  trimmed.trim = TrimRange{5000, 12500};
  EXPECT_EQ(single(trimmed), words("-y -ss 00:00:05.000 -i in.mkv -t 00:00:07.500 -c:v libx264 -crf 23 -preset medium "
                                   "-profile:v high -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart out.mp4"));
}

TEST(FFmpegCommandBuilderTest, TimesAreHoursMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(FFmpegCommandBuilder::formatMs(0), QStringLiteral("00:00:00.000"));
  // 3,723,004 ms is 3,600,000 + 120,000 + 3,000 + 4, which touches each field once and shows the
  // zero padding.
  EXPECT_EQ(FFmpegCommandBuilder::formatMs(3'723'004), QStringLiteral("01:02:03.004"));
  // Hours neither wrap at 24 nor stay at two digits: 360,000,000 / 3,600,000 = 100.
  EXPECT_EQ(FFmpegCommandBuilder::formatMs(360'000'000), QStringLiteral("100:00:00.000"));
  // One millisecond below a minute must not be rounded up into the minutes field.
  EXPECT_EQ(FFmpegCommandBuilder::formatMs(59'999), QStringLiteral("00:00:59.999"));
}

TEST(FFmpegCommandBuilderTest, TrimFromTheStartStaysACopyAndAMidKeyframeCutIsReencoded) {
  ConversionConfig copy(OutputFormat::mp4);
  copy.videoCodec = VideoCodecOption::copy;
  copy.audioCodec = AudioCodecOption::copy;
  // A stream copy can only begin at a keyframe. A start of 0 needs no cut inside the stream, so
  // the copy can stay whatever the source looks like.
  copy.trim = TrimRange{0, 4000};
  EXPECT_FALSE(FFmpegCommandBuilder::trimDependsOnSource(copy));
  EXPECT_EQ(single(copy), words("-y -ss 00:00:00.000 -i in.mkv -t 00:00:04.000 -c:v copy -c:a copy -movflags +faststart out.mp4"));

  // One millisecond past the start is enough to make the result depend on where the source has its
  // keyframes. The hardware flag is set here so that the check below can see it cleared by the
  // re-encode.
  copy.trim = TrimRange{1, 4000};
  copy.hwAccel = true;
  EXPECT_TRUE(FFmpegCommandBuilder::trimDependsOnSource(copy));
  // With both optional answers unknown, exactTrim chooses the re-encode. Further down, a true in
  // either position leaves the configuration untouched, while false in both leads to the re-encode
  // again.
  const ConversionConfig exact = FFmpegCommandBuilder::exactTrim(copy, std::nullopt, std::nullopt);
  EXPECT_EQ(exact.videoCodec, VideoCodecOption::h264);
  EXPECT_EQ(exact.crf, 18);
  EXPECT_FALSE(exact.hwAccel);
  // The quality of 18 is only a default for a configuration without a CRF; a value that is already
  // set, here 30, is kept.
  ConversionConfig withCrf = copy;
  withCrf.crf = 30;
  EXPECT_EQ(FFmpegCommandBuilder::exactTrim(withCrf, false, false).crf, 30);
  // The replacement codec follows the container: WebM does not take H.264, so the copy becomes VP9
  // there.
  ConversionConfig webm = copy;
  webm.outputFormat = OutputFormat::webm;
  EXPECT_EQ(FFmpegCommandBuilder::exactTrim(webm, false, false).videoCodec, VideoCodecOption::vp9);
  EXPECT_EQ(FFmpegCommandBuilder::exactTrim(copy, std::nullopt, true), copy);
  EXPECT_EQ(FFmpegCommandBuilder::exactTrim(copy, true, false), copy);
  // buildArgs makes the same replacement by itself: the configuration still says copy, yet the
  // list names libx264. A caller that wants to keep the copy therefore can't rely on the
  // videoCodec field alone.
  EXPECT_EQ(valueOf(single(copy), QStringLiteral("-c:v")), QStringLiteral("libx264"));
  ConversionConfig audioOnly = copy;
  // Without a picture there is no keyframe to hit, so the same trim start no longer matters.
  audioOnly.removeVideo = true;
  EXPECT_FALSE(FFmpegCommandBuilder::trimDependsOnSource(audioOnly));
}

TEST(FFmpegCommandBuilderTest, SpeedChains) {
  struct Case {
    double speed;
    const char* video;  // the -vf value, or "" for none
    const char* audio;  // the -af value, or "" for none
  };
  // The picture factor is 1 / speed, so 3.0 gives 0.333333. The sound is split into steps of 2.0
  // until the rest is at most 2: 3.0 becomes 2.0 * 1.5, and 4.0 keeps 2.000000 as its rest. The
  // sound factor is also held between 0.5 and 100 while setpts follows the speed as given: 0.25
  // gives atempo 0.5, and 200 gives 100 = 2^6 * 1.5625. Speed 1.0 adds no filter at all.
  const Case cases[] = {
      {1.0, "", ""},
      {2.0, "setpts=0.500000*PTS", "atempo=2.000000"},
      {3.0, "setpts=0.333333*PTS", "atempo=2.0,atempo=1.500000"},
      {4.0, "setpts=0.250000*PTS", "atempo=2.0,atempo=2.000000"},
      {0.25, "setpts=4.000000*PTS", "atempo=0.500000"},
      {200.0, "setpts=0.005000*PTS", "atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=1.562500"},
      {0.5, "setpts=2.000000*PTS", "atempo=0.500000"},
  };
  for (const Case& c : cases) {
    ConversionConfig config = plainMp4();
    config.speed = c.speed;
    const QStringList args = single(config);
    EXPECT_EQ(valueOf(args, QStringLiteral("-vf")), QString::fromUtf8(c.video)) << c.speed;
    EXPECT_EQ(valueOf(args, QStringLiteral("-af")), QString::fromUtf8(c.audio)) << c.speed;
  }
  // Filters need decoded frames, so a copied picture gets no setpts. The sound is still encoded to
  // AAC here and keeps its tempo filter.
  ConversionConfig copy = plainMp4();
  copy.videoCodec = VideoCodecOption::copy;
  copy.speed = 2.0;
  EXPECT_FALSE(single(copy).contains(QStringLiteral("-vf")));
  EXPECT_EQ(valueOf(single(copy), QStringLiteral("-af")), QStringLiteral("atempo=2.000000"));
}

// Sets nearly every filter field at once, because the order within the chain changes the result:
// cropping, for example, uses source coordinates and so has to come before rotation and scaling. A
// new filter must be given a place in these strings.
TEST(FFmpegCommandBuilderTest, EveryPictureAndSoundFilterInItsPlace) {
  ConversionConfig c = plainMp4();
  c.crop = CropConfig{10, 20, 640, 360};
  // A half turn is written as two quarter turns, which is why transpose=1 appears twice.
  c.rotate = RotateOption::rotate180;
  c.resolution = ResolutionOption::p720;
  c.deinterlace = c.denoise = c.sharpen = c.hdrToSdr = c.negate = c.interpolate = c.vignette = c.filmGrain = true;
  c.denoiseStrength = QStringLiteral("medium");
  // Numbers are rounded to two decimals. 0.125 is exact in binary and goes up to 0.13, whereas
  // 1.005 is stored slightly below its decimal value and becomes 1.00.
  c.brightness = 0.125;
  c.gamma = 1.005;
  c.targetFps = 60;
  c.colorEffect = QStringLiteral("hue=s=0");
  // Grain strength has an upper limit: 100 is written as c0s=80. The lower limit, 2 raised to 5,
  // is in the table of the next test.
  c.grainIntensity = 100;
  // For a ratio a:b the padded height is iw*b/a. The second part is not a number here and is
  // replaced by 9, giving iw*9/4; a text without exactly one colon is handled differently, as the
  // next test shows.
  c.letterbox = QStringLiteral("4:x");
  c.fadeIn = c.fadeOut = true;
  c.fadeDuration = 1.5;
  c.textOverlay = QStringLiteral("Hi");
  c.subtitlePath = QStringLiteral("/s.srt");
  c.reverse = c.normalize = c.audioCompressor = true;
  c.volumeDb = -6.5;
  c.audioEqPreset = QStringLiteral("music");
  // The fade-out starts at duration minus fade length: 10.001 - 1.5 = 8.501. The odd millisecond
  // shows that the start time is not cut to whole seconds or tenths.
  const QStringList args = single(c, milliseconds(10'001));
  EXPECT_EQ(valueOf(args, QStringLiteral("-vf")),
            QStringLiteral("crop=640:360:10:20,transpose=1,transpose=1,scale=-2:720,yadif=0:-1:0,nlmeans=s=6:p=7:r=15,"
                           "unsharp=5:5:1.00,zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
                           "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,eq=brightness=0.13:gamma=1.00,negate,"
                           "minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,hue=s=0,vignette=angle=0.6283,"
                           "noise=c0s=80:c0f=t+u,pad=iw:iw*9/4:(ow-iw)/2:(oh-ih)/2:color=black,fade=t=in:st=0:d=1.5,"
                           "fade=t=out:st=8.501:d=1.5,drawtext=text='Hi':fontsize=24:fontcolor=white:x=(w-text_w)/2:"
                           "y=h-th-20:borderw=2:bordercolor=black,subtitles='/s.srt',reverse"));
  EXPECT_EQ(valueOf(args, QStringLiteral("-af")),
            QStringLiteral("areverse,loudnorm=I=-16:TP=-1.5:LRA=11,volume=-6.5dB,bass=g=3:f=100,treble=g=2:f=6000,"
                           "compand=attacks=0:points=-80/-900|-45/-15|-27/-9|0/-7|20/-7:gain=5,afade=t=in:st=0:d=1.5,"
                           "afade=t=out:st=8.501:d=1.5"));
}

TEST(FFmpegCommandBuilderTest, SingleFilterRules) {
  struct Case {
    const char* name;
    ConversionConfig config;
    const char* filters;
  };
  // Each row changes its own fresh copy of the baseline, so rows can't influence one another. The
  // auto parameter lets each lambda, which has its own type, pass through one helper.
  const auto with = [](auto change) {
    ConversionConfig c = plainMp4();
    change(c);
    return c;
  };
  // The third column is the entire -vf value, so a row also proves that no other filter was added.
  // "null" is ffmpeg's pass-through filter and is not the same as "", which means no -vf option. A
  // custom size with one side given uses -2 for the other, which keeps the proportions and makes
  // the computed side even.
  const Case cases[] = {
      {"letterbox without one colon", with([](auto& c) { c.letterbox = QStringLiteral("16:9:1"); }), "null"},
      {"letterbox 16:9", with([](auto& c) { c.letterbox = QStringLiteral("16:9"); }), "pad=iw:iw*9/16:(ow-iw)/2:(oh-ih)/2:color=black"},
      {"grain 2", with([](auto& c) { c.filmGrain = true; c.grainIntensity = 2; }), "noise=c0s=5:c0f=t+u"},
      {"grain 30.5 rounds up", with([](auto& c) { c.filmGrain = true; c.grainIntensity = 30.5; }), "noise=c0s=31:c0f=t+u"},
      {"strong denoise", with([](auto& c) { c.denoise = true; c.denoiseStrength = QStringLiteral("strong"); }), "nlmeans=s=10:p=7:r=15"},
      {"light denoise", with([](auto& c) { c.denoise = true; c.denoiseStrength = QStringLiteral("x"); }), "nlmeans=s=3:p=7:r=15"},
      {"custom width", with([](auto& c) { c.resolution = ResolutionOption::custom; c.customWidth = 640; }), "scale=640:-2"},
      {"custom height", with([](auto& c) { c.resolution = ResolutionOption::custom; c.customHeight = 360; }), "scale=-2:360"},
      {"custom size", with([](auto& c) { c.resolution = ResolutionOption::custom; c.customWidth = 64; c.customHeight = 48; }), "scale=64:48"},
      {"custom nothing", with([](auto& c) { c.resolution = ResolutionOption::custom; }), ""},
      {"original", with([](auto& c) { c.resolution = ResolutionOption::original; }), ""},
      {"fade out without duration", with([](auto& c) { c.fadeOut = true; }), ""},
      {"lut wins over effect", with([](auto& c) { c.lutPath = QStringLiteral("/l.cube"); c.colorEffect = QStringLiteral("hue=s=0"); }), "lut3d='/l.cube'"},
      {"sharpen", with([](auto& c) { c.sharpen = true; c.sharpenStrength = 0.125; }), "unsharp=5:5:0.13"},
      {"vignette", with([](auto& c) { c.vignette = true; c.vignetteAngle = 1; }), "vignette=angle=1.0"},
      {"interpolate without target", with([](auto& c) { c.interpolate = true; }), ""},
      {"empty text", with([](auto& c) { c.textOverlay = QString(); }), ""},
      {"text on top without border", with([](auto& c) {
         c.textOverlay = QStringLiteral("T");
         // Without a border colour no border options are written, even though the width is 5.
         c.textOverlayConfig = TextOverlayConfig{QStringLiteral("top"), 30, QStringLiteral("red"), std::nullopt, 5};
       }), "drawtext=text='T':fontsize=30:fontcolor=red:x=(w-text_w)/2:y=20"},
      {"text centred, border 0", with([](auto& c) {
         c.textOverlay = QStringLiteral("T");
         // A width of 0 drops the border too, even though a colour is given. Both a colour and a
         // positive width are needed.
         c.textOverlayConfig = TextOverlayConfig{QStringLiteral("center"), 30, QStringLiteral("red"), QStringLiteral("blue"), 0};
       }), "drawtext=text='T':fontsize=30:fontcolor=red:x=(w-text_w)/2:y=(h-text_h)/2"},
  };
  // The rows are built without a duration, which is why the fade-out row expects nothing: its
  // start could not be worked out. The row name is printed on failure because the loop would
  // otherwise not tell which case broke.
  for (const Case& c : cases) EXPECT_EQ(valueOf(single(c.config), QStringLiteral("-vf")), QString::fromUtf8(c.filters)) << c.name;
  // Fade-out only when the fade is shorter than the duration.
  ConversionConfig fade = plainMp4();
  fade.fadeOut = true;
  fade.fadeDuration = 2.0;
  // With 2000 ms and a 2 s fade the start would be 0, and the filter is left out; one millisecond
  // more leaves 2.001 - 2.0 = 0.001. The comparison is strict.
  EXPECT_FALSE(single(fade, milliseconds(2000)).contains(QStringLiteral("-vf")));
  EXPECT_EQ(valueOf(single(fade, milliseconds(2001)), QStringLiteral("-vf")), QStringLiteral("fade=t=out:st=0.001:d=2.0"));
}

TEST(FFmpegCommandBuilderTest, TextsAndPathsAreEscapedForBothLevelsOfTheGraph) {
  // drawtext reads backslashes and "%" once more: "%%" would fail the filter, "\\" would vanish.
  EXPECT_EQ(FFmpegCommandBuilder::escapeDrawtext(QStringLiteral("It's 50%: done")), QStringLiteral("It\\'\\''s 50\\\\%\\: done"));
  // One backslash becomes four characters. The option level turns four into two, and drawtext's
  // own text expansion turns two into the one that is drawn.
  EXPECT_EQ(FFmpegCommandBuilder::escapeDrawtext(QStringLiteral("a\\b")), QStringLiteral("a\\\\\\\\b"));
  // These characters separate filters and labels in a graph, but the text is placed between single
  // quotes there, so escaping them would be superfluous.
  EXPECT_EQ(FFmpegCommandBuilder::escapeDrawtext(QStringLiteral("[x],y;")), QStringLiteral("[x],y;"));
  // The option level reads \, ' and : itself; the graph level sees the rest between quotes, where
  // "[", ",", ";" and "%" are plain.
  EXPECT_EQ(FFmpegCommandBuilder::escapeFilterPath(QStringLiteral("/x/a'b: c, [d];%/s.srt")),
            QStringLiteral("/x/a\\'\\''b\\: c, [d];%/s.srt"));
  // A path is not expanded a second time, so its backslash is only doubled, not written four
  // times. The quote becomes \'\'' : a backslash kept for the option level, the end of the quoted
  // part, an escaped quote, and the start of a new quoted part.
  EXPECT_EQ(FFmpegCommandBuilder::escapeFilterPath(QStringLiteral("C:\\clips\\it's.cube")),
            QStringLiteral("C\\:\\\\clips\\\\it\\'\\''s.cube"));
}

TEST(FFmpegCommandBuilderTest, PathsWithALineBreakAreRefused) {
  // Line feed and carriage return are both tried, since either one counts as a line break. The
  // paths checked here are the ones written into a filter string: subtitles, LUT and the
  // stabilization data file.
  for (const QString& path : {QStringLiteral("/tmp/a\nb.srt"), QStringLiteral("/tmp/a\rb.srt")}) {
    ConversionConfig subtitles = plainMp4();
    subtitles.subtitlePath = path;
    const core::Result<QStringList> refused = FFmpegCommandBuilder().buildArgs(subtitles, std::nullopt, kIn, kOut);
    ASSERT_TRUE(refused.isFailure());
    // The cast checks the concrete error type, and the name then tells the caller which setting to
    // correct. The ASSERT lines stop the test before a null pointer could be dereferenced.
    const auto* error = dynamic_cast<const database::ArgumentError*>(refused.exceptionOrNull().get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->name(), QStringLiteral("subtitlePath"));
    ConversionConfig lut = plainMp4();
    lut.lutPath = path;
    EXPECT_TRUE(FFmpegCommandBuilder().buildArgs(lut, std::nullopt, kIn, kOut).isFailure());
    EXPECT_TRUE(FFmpegCommandBuilder().buildStabilizationArgs(plainMp4(), kIn, kOut, path).isFailure());
    // The two-pass build must refuse the same subtitle path, since it writes the subtitles filter
    // as well.
    EXPECT_TRUE(FFmpegCommandBuilder().buildTwoPassArgs(subtitles, kIn, kOut, QStringLiteral("/tmp/p")).isFailure());
  }
  // Inputs are plain arguments, so a line break there is the file's own name.
  ConversionConfig watermark = plainMp4();
  watermark.watermarkPath = QStringLiteral("/tmp/a\nb.png");
  watermark.watermarkPosition = WatermarkPosition::center;
  EXPECT_TRUE(FFmpegCommandBuilder().buildArgs(watermark, std::nullopt, QStringLiteral("/in\n.mp4"), kOut).isSuccess());
}

TEST(FFmpegCommandBuilderTest, FilterGraphs) {
  const auto graphOf = [](const ConversionConfig& c) { return valueOf(single(c), QStringLiteral("-filter_complex")); };
  ConversionConfig blur = plainMp4();
  blur.resolution = ResolutionOption::p480;
  // The fields are x, y, width, height, kind and strength, while crop wants width and height
  // first, hence 30:40:1:2. The resize runs before the split, so the region is measured in the
  // resized picture. Strength 0 is raised to a blur radius of 1.
  blur.blurRegion = BlurRegion{1, 2, 30, 40, QStringLiteral("blur"), 0};
  EXPECT_EQ(graphOf(blur), QStringLiteral("[0:v]scale=-2:480,split[main][blur];[blur]crop=30:40:1:2,boxblur=1[blurred];"
                                          "[main][blurred]overlay=1:2[vout]"));
  // Pixelating shrinks the region and enlarges it again with nearest-neighbour scaling, which
  // leaves visible blocks. Strength 0 becomes a divisor of 2, since dividing by 0 is impossible
  // and 1 would change nothing; 25 is limited to 20 below.
  blur.blurRegion->type = QStringLiteral("pixelate");
  blur.resolution.reset();
  EXPECT_EQ(graphOf(blur), QStringLiteral("[0:v]split[main][blur];[blur]crop=30:40:1:2,scale=iw/2:ih/2,scale=30:40:flags=neighbor"
                                          "[blurred];[main][blurred]overlay=1:2[vout]"));
  blur.blurRegion->strength = 25;
  EXPECT_TRUE(graphOf(blur).contains(QStringLiteral("scale=iw/20:ih/20")));
  const QStringList blurArgs = single(blur);
  EXPECT_EQ(valueOf(blurArgs, QStringLiteral("-map")), QStringLiteral("[vout]"));
  // Once a graph output is mapped by hand, ffmpeg no longer picks the other streams itself, so the
  // sound needs its own -map. The question mark makes it optional, so a source without sound still
  // converts.
  EXPECT_TRUE(blurArgs.join(' ').contains(QStringLiteral("-map [vout] -map 0:a?")));

  ConversionConfig pip = plainMp4();
  pip.pipConfig = PipConfig{QStringLiteral("/p.mp4"), QStringLiteral("topRight"), 0.25};
  EXPECT_EQ(graphOf(pip), QStringLiteral("[0:v]null[main];[1:v]scale=iw*0.25:-2[pip];[main][pip]overlay=W-w-10:10[vout]"));
  // The labels [0:v] and [1:v] in the graph count the -i options, so the overlay file has to be
  // the second input.
  EXPECT_EQ(single(pip).mid(0, 5), words("-y -i in.mkv -i /p.mp4"));

  ConversionConfig split = plainMp4();
  // The number of stacked inputs follows the number of paths. A grid needs exactly four pictures
  // for its 2 x 2 layout; with three, the same setting produces a row through hstack.
  split.splitScreen = SplitScreenConfig{QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}, QStringLiteral("vertical")};
  EXPECT_EQ(graphOf(split), QStringLiteral("[0:v][1:v][2:v]vstack=inputs=3[vout]"));
  split.splitScreen->layout = QStringLiteral("grid");
  EXPECT_EQ(graphOf(split), QStringLiteral("[0:v][1:v][2:v]hstack=inputs=3[vout]"));
  split.splitScreen->filePaths << QStringLiteral("/d");
  EXPECT_EQ(graphOf(split), QStringLiteral("[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[vout]"));

  ConversionConfig mark = plainMp4();
  mark.watermarkPath = QStringLiteral("/logo.png");
  mark.watermarkX = 0.5;
  mark.watermarkY = 0.25;
  // The position field switches the watermark on. With only a path and coordinates, the picture is
  // neither opened as an input nor put into a graph.
  EXPECT_FALSE(single(mark).contains(QStringLiteral("/logo.png")));
  EXPECT_FALSE(single(mark).contains(QStringLiteral("-filter_complex")));
  // When both coordinates are set they win over the corner. They are fractions of the picture and
  // mark the centre of the watermark, hence W*0.5000-w/2. The overlay comes before the resize, so
  // the mark is scaled together with the picture.
  mark.watermarkPosition = WatermarkPosition::topLeft;
  mark.watermarkScale = 0.2;
  mark.resolution = ResolutionOption::p720;
  EXPECT_EQ(graphOf(mark), QStringLiteral("[1:v][0:v]scale2ref=w=iw*0.2000:h=ow/mdar[wm][base];[base][wm]"
                                          "overlay=x=(W*0.5000-w/2):y=(H*0.2500-h/2),scale=-2:720[vout]"));
  mark.watermarkX = 1.5;
  // With one coordinate missing, the corner is used again with its margin of 10. Scale 0 leaves
  // the watermark at its own size, so scale2ref disappears.
  mark.watermarkY.reset();
  mark.watermarkScale = 0;
  mark.resolution.reset();
  EXPECT_EQ(graphOf(mark), QStringLiteral("[0:v][1:v]overlay=10:10[vout]"));
  // Removing the picture removes the graph, but the watermark file stays in the input list.
  mark.removeVideo = true;
  const QStringList noVideo = single(mark);
  EXPECT_FALSE(noVideo.contains(QStringLiteral("-filter_complex")));
  EXPECT_EQ(noVideo.mid(0, 5), words("-y -i in.mkv -i /logo.png"));
}

// "-t" limits the output only after the last input; before a later "-i" it would limit that input.
TEST(FFmpegCommandBuilderTest, ATrimLengthFollowsTheLastInput) {
  ConversionConfig mark = plainMp4();
  mark.trim = TrimRange{1000, 3000};
  mark.watermarkPath = QStringLiteral("/logo.png");
  mark.watermarkPosition = WatermarkPosition::center;
  // The prefix is 9 arguments long and ends with the -t value: 3000 - 1000 = 2000 ms. A longer or
  // shorter prefix would miss the point where the inputs end.
  EXPECT_EQ(single(mark).mid(0, 9), words("-y -ss 00:00:01.000 -i in.mkv -i /logo.png -t 00:00:02.000"));
  ConversionConfig pip = plainMp4();
  pip.trim = TrimRange{0, 500};
  pip.pipConfig = PipConfig{QStringLiteral("/p.mp4"), QStringLiteral("topLeft"), 0.5};
  EXPECT_EQ(single(pip).mid(0, 9), words("-y -ss 00:00:00.000 -i in.mkv -i /p.mp4 -t 00:00:00.500"));
  ConversionConfig music = plainMp4();
  music.trim = TrimRange{0, 500};
  music.musicPath = QStringLiteral("/m.mp3");
  // The music is repeated without end by -stream_loop -1, which must stand directly before the
  // input it applies to. The length after it then limits the output.
  EXPECT_EQ(single(music).mid(0, 11), words("-y -ss 00:00:00.000 -i in.mkv -stream_loop -1 -i /m.mp3 -t 00:00:00.500"));
  ConversionConfig cover = plainMp4();
  cover.trim = TrimRange{0, 500};
  cover.coverImagePath = QStringLiteral("/c.png");
  EXPECT_EQ(single(cover).mid(0, 11), words("-y -ss 00:00:00.000 -i in.mkv -loop 1 -i /c.png -t 00:00:00.500"));
}

TEST(FFmpegCommandBuilderTest, AnimatedImageCoverAndMusicModes) {
  // The frames are split because one branch builds the palette and the other is drawn with it. No
  // frame rate is set, so 15 is used, and p720 is taken as a width of 720 here, not as a height.
  // The graph is a single argument passed without -map.
  ConversionConfig gif(OutputFormat::gif);
  gif.resolution = ResolutionOption::p720;
  gif.trim = TrimRange{1000, 3000};
  EXPECT_EQ(single(gif, std::nullopt, QStringLiteral("o.gif")),
            QStringList({"-y", "-ss", "00:00:01.000", "-i", "in.mkv", "-t", "00:00:02.000", "-filter_complex",
                         "fps=15,scale=720:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "-loop", "0",
                         "o.gif"}));
  ConversionConfig webp(OutputFormat::webp);
  webp.fps = 10;
  // A custom resolution without a width falls back to 480 pixels wide, with the height following
  // the proportions.
  webp.resolution = ResolutionOption::custom;
  EXPECT_EQ(single(webp, std::nullopt, QStringLiteral("o.webp")),
            words("-y -i in.mkv -vf fps=10,scale=480:-1 -c:v libwebp -lossless 0 -quality 75 -loop 0 o.webp"));
  ConversionConfig cover(OutputFormat::mp4);
  cover.coverImagePath = QStringLiteral("/c.png");
  // A known length ends the endless picture with the sound.
  EXPECT_EQ(single(cover, milliseconds(5'000)).mid(0, 9), words("-y -i in.mkv -loop 1 -i /c.png -t 00:00:05.000"));
  // The picture comes from the looped image and the sound from the source. Without a known length
  // there is no -t, and only -shortest ends the endless picture. No codec is set in this
  // configuration; H.264 with still-image tuning and AAC come from the mode itself.
  EXPECT_EQ(single(cover),
            QStringList({"-y", "-i", "in.mkv", "-loop", "1", "-i", "/c.png", "-filter_complex",
                         "[1:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                         "fps=10,format=yuv420p[v]",
                         "-map", "[v]", "-map", "0:a", "-c:v", "libx264", "-preset", "medium", "-crf", "20", "-tune",
                         "stillimage", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "out.mp4"}));
  ConversionConfig music(OutputFormat::mp4);
  music.musicPath = QStringLiteral("/m.mp3");
  // The volume factor is limited, so 5 is written as 4.000. The fade-out starts at 10 - 2 = 8 s
  // for both music and picture.
  music.musicVolume = 5;
  music.fadeSeconds = 2;
  music.fadeVideo = true;
  // Fading the picture needs decoded frames, so it is encoded with the chosen codec. In the mix,
  // duration=first ends the sound with the source's own track rather than with the looped music.
  music.videoCodec = VideoCodecOption::h264;
  EXPECT_EQ(single(music, milliseconds(10'000)),
            QStringList({"-y", "-i", "in.mkv", "-stream_loop", "-1", "-i", "/m.mp3", "-filter_complex",
                         "[1:a]volume=4.000,afade=t=in:st=0:d=2.00,afade=t=out:st=8.00:d=2.00[m];[0:a][m]amix=inputs=2:"
                         "duration=first:normalize=0[a];[0:v]fade=t=in:st=0:d=2.00,fade=t=out:st=8.00:d=2.00[v]",
                         "-map", "[v]", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-map", "[a]", "-c:a",
                         "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "out.mp4"}));
  // In replace mode the source sound does not enter the graph, so there is no amix. Without a
  // picture fade the video is copied, although the configuration still names H.264. At 3 s a fade
  // of 2 s at each end would overlap, and only the fade-in is written.
  music.musicReplace = true;
  music.fadeVideo = false;
  EXPECT_EQ(single(music, milliseconds(3'000)),
            QStringList({"-y", "-i", "in.mkv", "-stream_loop", "-1", "-i", "/m.mp3", "-filter_complex",
                         "[1:a]volume=4.000,afade=t=in:st=0:d=2.00[a]", "-map", "0:v?", "-c:v", "copy", "-map", "[a]", "-c:a",
                         "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "out.mp4"}));
}

TEST(FFmpegCommandBuilderTest, CodecAndTailRules) {
  ConversionConfig vp9(OutputFormat::webm);
  // libvpx-vp9 treats -crf as pure constant quality only when the bitrate is 0, hence -b:v 0. The
  // x264-style preset name has no place in this list and is left out.
  vp9.videoCodec = VideoCodecOption::vp9;
  vp9.crf = 31;
  vp9.encoderPreset = QStringLiteral("slow");
  vp9.fps = 24;
  vp9.audioCodec = AudioCodecOption::opus;
  EXPECT_EQ(single(vp9, std::nullopt, QStringLiteral("o.webm")), words("-y -i in.mkv -c:v libvpx-vp9 -crf 31 -b:v 0 -r 24 -c:a libopus o.webm"));
  ConversionConfig av1(OutputFormat::mkv);
  av1.videoCodec = VideoCodecOption::av1;
  // A bitrate takes precedence over the CRF, so the 30 does not appear. For AV1 the preset name is
  // translated into a -cpu-used number, here 1.
  av1.videoBitrate = 900;
  av1.crf = 30;
  av1.encoderPreset = QStringLiteral("veryslow");
  av1.audioCodec = AudioCodecOption::none;
  EXPECT_EQ(single(av1, std::nullopt, QStringLiteral("o.mkv")), words("-y -i in.mkv -c:v libaom-av1 -b:v 900k -cpu-used 1 -an o.mkv"));
  ConversionConfig mono = plainMp4();
  // Both channel settings are written: -ac 2 with the audio options and -ac 1 for the mono layout
  // near the end. ffmpeg uses the last value given for an option, so the layout decides.
  mono.audioChannels = 2;
  mono.audioSampleRate = 44100;
  mono.channelLayout = QStringLiteral("mono");
  mono.extraArgs = QStringList();
  // Entries keep the order in which they were added, title before artist, although sorting would
  // swap them. A value may itself contain "=", as only the first one separates key from value.
  mono.metadata = TextMap{{QStringLiteral("title"), QStringLiteral("T=1")}, {QStringLiteral("artist"), QStringLiteral("A")}};
  EXPECT_EQ(single(mono), words("-y -i in.mkv -c:v libx264 -crf 23 -preset medium -profile:v high -pix_fmt yuv420p -c:a aac "
                                "-b:a 192k -ar 44100 -ac 2 -movflags +faststart -metadata title=T=1 -metadata artist=A -ac 1 out.mp4"));
  ConversionConfig extra = plainMp4();
  // Removing the sound also suppresses -ac for the layout. The extra arguments go directly before
  // the output name, so they can override earlier options, and the loop count stands before -i
  // because it is an input option.
  extra.removeAudio = true;
  extra.channelLayout = QStringLiteral("stereo");
  extra.extraArgs = QStringList{QStringLiteral("-tune"), QStringLiteral("film")};
  extra.loopCount = 2;
  EXPECT_EQ(single(extra), words("-y -stream_loop 2 -i in.mkv -an -c:v libx264 -crf 23 -preset medium -profile:v high "
                                 "-pix_fmt yuv420p -movflags +faststart -tune film out.mp4"));
}

TEST(FFmpegCommandBuilderTest, TwoPassLists) {
  // Combines fields that belong to one pass, to both or to neither. The bitrate replaces the CRF
  // of 23, and neither list contains drawtext or -stream_loop.
  ConversionConfig c = plainMp4();
  c.twoPass = true;
  c.videoBitrate = 1200;
  c.normalize = true;
  c.speed = 2.0;
  c.textOverlay = QStringLiteral("not in two-pass");
  c.subtitlePath = QStringLiteral("/s.srt");
  c.trim = TrimRange{1000, 5000};
  c.loopCount = 3;
  const core::Result<QStringList> refused = FFmpegCommandBuilder().buildArgs(c, std::nullopt, kIn, kOut);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(QStringLiteral("Use buildTwoPassArgs")));
  // A log prefix made only of spaces counts as missing and is refused, because both passes have to
  // find the same statistics file.
  EXPECT_TRUE(FFmpegCommandBuilder().buildTwoPassArgs(c, kIn, kOut, QStringLiteral("  ")).isFailure());
  const auto passes = *FFmpegCommandBuilder().buildTwoPassArgs(c, kIn, kOut, QStringLiteral("/tmp/p")).dataOrNull();
  // The first pass only gathers statistics: no sound, the null muxer and /dev/null as target. Its
  // picture filters, bitrate and codec options must equal those of the second pass, or the
  // statistics would describe other frames.
  EXPECT_EQ(passes[0], QStringList({"-y", "-ss", "00:00:01.000", "-i", "in.mkv", "-t", "00:00:04.000", "-vf",
                                    "setpts=0.500000*PTS,subtitles='/s.srt'", "-c:v", "libx264", "-b:v", "1200k", "-preset",
                                    "medium", "-profile:v", "high", "-pix_fmt", "yuv420p", "-passlogfile", "/tmp/p", "-pass",
                                    "1", "-an", "-f", "null", "/dev/null"}));
  // The tempo change comes before loudnorm, so loudness is evaluated on the sound as it will be
  // heard.
  EXPECT_EQ(passes[1], QStringList({"-y", "-ss", "00:00:01.000", "-i", "in.mkv", "-t", "00:00:04.000", "-vf",
                                    "setpts=0.500000*PTS,subtitles='/s.srt'", "-c:v", "libx264", "-b:v", "1200k", "-preset",
                                    "medium", "-profile:v", "high", "-pix_fmt", "yuv420p", "-passlogfile", "/tmp/p", "-pass",
                                    "2", "-af", "atempo=2.000000,loudnorm=I=-16:TP=-1.5:LRA=11", "-c:a", "aac", "-b:a", "192k",
                                    "-movflags", "+faststart", "out.mp4"}));
  // Stream copy with copied audio is one pass; copy with encoded audio gets no picture filters.
  ConversionConfig copy = c;
  copy.videoCodec = VideoCodecOption::copy;
  copy.audioCodec = AudioCodecOption::copy;
  EXPECT_TRUE(FFmpegCommandBuilder().buildArgs(copy, std::nullopt, kIn, kOut).isSuccess());
  copy.audioCodec = AudioCodecOption::aac;
  const auto copyPasses = *FFmpegCommandBuilder().buildTwoPassArgs(copy, kIn, kOut, QStringLiteral("/tmp/p")).dataOrNull();
  for (const QStringList& pass : copyPasses) {
    EXPECT_FALSE(pass.contains(QStringLiteral("-vf")));
    EXPECT_EQ(valueOf(pass, QStringLiteral("-c:v")), QStringLiteral("copy"));
  }
  // An audio-only two-pass configuration is one pass.
  ConversionConfig audio(OutputFormat::m4a);
  audio.twoPass = true;
  EXPECT_TRUE(FFmpegCommandBuilder().buildArgs(audio, std::nullopt, kIn, QStringLiteral("o.m4a")).isSuccess());
}

TEST(FFmpegCommandBuilderTest, StabilizationLists) {
  ConversionConfig c(OutputFormat::mp4);
  // Moving frames means encoding them, so the copy becomes libx264, and the second list has CRF 18
  // instead of the stored 30.
  c.videoCodec = VideoCodecOption::copy;
  c.crf = 30;
  c.resolution = ResolutionOption::p480;
  c.sharpen = true;
  c.textOverlay = QStringLiteral("T");
  const auto passes = *FFmpegCommandBuilder()
                           .buildStabilizationArgs(c, kIn, kOut, QStringLiteral("/out/a'b: c, [d]/t.trf"))
                           .dataOrNull();
  // The analysis looks at the untouched source: sharpening, text and scaling are left to the
  // second list. The data file path sits inside a filter option and needs the same escaping in
  // both passes to name the same file.
  EXPECT_EQ(passes[0], QStringList({"-y", "-i", "in.mkv", "-vf",
                                    "vidstabdetect=shakiness=5:accuracy=15:result='/out/a\\'\\''b\\: c, [d]/t.trf'", "-f",
                                    "null", "/dev/null"}));
  // The transform comes first because the measured movements refer to frames of source size. Text
  // is drawn after it, so it doesn't move with the correction, and the resize is last.
  EXPECT_EQ(passes[1],
            QStringList({"-y", "-i", "in.mkv", "-vf",
                         "vidstabtransform=smoothing=10:input='/out/a\\'\\''b\\: c, [d]/t.trf',unsharp=5:5:1.00,drawtext=text='T':"
                         "fontsize=24:fontcolor=white:x=(w-text_w)/2:y=h-th-20:borderw=2:bordercolor=black,scale=-2:480",
                         "-c:v", "libx264", "-crf", "18", "-profile:v", "high", "-pix_fmt", "yuv420p", "-c:a", "copy",
                         "-movflags", "+faststart", "out.mp4"}));
}

TEST(FFmpegCommandBuilderTest, JoinSplitFramesSubtitlesAndThumbnail) {
  const FFmpegCommandBuilder b;
  ConversionConfig c = plainMp4();
  // The concat filter needs segments with equal picture size and sound format, so each input is
  // fitted into 640 x 360, padded, set to square pixels and 30 fps, and its sound is brought to 48
  // kHz stereo.
  c.customWidth = 640;
  c.customHeight = 360;
  EXPECT_EQ(b.buildConcatFilterArgs(c, {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, kOut),
            QStringList({"-y", "-i", "a.mp4", "-i", "b.mp4", "-filter_complex",
                         "[0:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30[v0];"
                         "[0:a]aformat=sample_rates=48000:channel_layouts=stereo[a0];"
                         "[1:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30[v1];"
                         "[1:a]aformat=sample_rates=48000:channel_layouts=stereo[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]",
                         "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-crf", "23", "-preset", "medium", "-profile:v",
                         "high", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "out.mp4"}));
  // With neither a target size nor sound there is nothing to equalize, so the input labels go
  // straight into concat with a=0. No codec is set either, and no -c:v is written.
  ConversionConfig silent(OutputFormat::mkv);
  silent.removeAudio = true;
  EXPECT_EQ(b.buildConcatFilterArgs(silent, {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, QStringLiteral("o.mkv")),
            words("-y -i a.mp4 -i b.mp4 -filter_complex [0:v][1:v]concat=n=2:v=1:a=0[v] -map [v] o.mkv"));
  ConversionConfig audio(OutputFormat::mp3);
  audio.audioCodec = AudioCodecOption::mp3;
  EXPECT_EQ(b.buildConcatFilterArgs(audio, {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, QStringLiteral("o.mp3")),
            QStringList({"-y", "-i", "a.wav", "-i", "b.wav", "-filter_complex",
                         "[0:a]aformat=sample_rates=48000:channel_layouts=stereo[a0];[1:a]aformat=sample_rates=48000:"
                         "channel_layouts=stereo[a1];[a0][a1]concat=n=2:v=0:a=1[a]",
                         "-map", "[a]", "-c:a", "libmp3lame", "o.mp3"}));
  // By default the concat demuxer rejects absolute paths and unusual names in its list; -safe 0
  // lets it accept them.
  EXPECT_EQ(b.buildConcatDemuxerArgs(QStringLiteral("l.txt"), kOut), words("-y -f concat -safe 0 -i l.txt -c copy out.mp4"));
  // A single clip has no neighbour to fade into, so it is copied although the configuration names
  // encoders.
  EXPECT_EQ(b.buildConcatWithTransitionArgs({10}, plainMp4(), {QStringLiteral("a.mp4")}, kOut, 1),
            words("-y -i a.mp4 -c copy out.mp4"));
  // Each offset is the length joined so far minus the fade: 10 - 1 = 9, then 19 - 1 = 18, because
  // the first fade has already shortened the result to 19 s. Without a custom size the clips are
  // fitted into 1280 x 720.
  const QStringList three = b.buildConcatWithTransitionArgs({10, 10, 10}, plainMp4(),
                                                            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, kOut, 1);
  const QString graph = valueOf(three, QStringLiteral("-filter_complex"));
  EXPECT_TRUE(graph.startsWith(QStringLiteral("[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:"
                                              "(oh-ih)/2,setsar=1,fps=30,format=yuv420p[v0];")));
  EXPECT_TRUE(graph.endsWith(QStringLiteral("[v0][v1]xfade=transition=fade:duration=1.000:offset=9.000[vx1];[vx1][v2]xfade="
                                            "transition=fade:duration=1.000:offset=18.000[vout];[0:a][1:a]acrossfade=d=1.000[ax1];"
                                            "[ax1][2:a]acrossfade=d=1.000[aout]")));
  EXPECT_TRUE(three.join(' ').contains(QStringLiteral("-map [vout] -map [aout] -c:v libx264")));
  const auto fadeOf = [&](QList<double> durations, double seconds) {
    const QString g = valueOf(b.buildConcatWithTransitionArgs(durations, plainMp4(), {QStringLiteral("a"), QStringLiteral("b")},
                                                              kOut, seconds),
                              QStringLiteral("-filter_complex"));
    // Cuts away the per-clip preparation, so the checks can begin at the first transition.
    return g.mid(g.indexOf(QStringLiteral("xfade")));
  };
  // The fade is limited to half of the shortest clip, 4 / 2 = 2, and starts at 4 - 2 = 2. On the
  // other side it is raised to at least 0.1 s, which gives 4 - 0.1 = 3.9.
  EXPECT_TRUE(fadeOf({4, 6}, 5).startsWith(QStringLiteral("xfade=transition=fade:duration=2.000:offset=2.000[vout]")));
  EXPECT_TRUE(fadeOf({4, 6}, 0.05).startsWith(QStringLiteral("xfade=transition=fade:duration=0.100:offset=3.900[vout]")));
  // The offset counts from the first clip, 10 - 1 = 9, even when a later one is shorter.
  EXPECT_TRUE(fadeOf({10, 8}, 1).startsWith(QStringLiteral("xfade=transition=fade:duration=1.000:offset=9.000[vout]")));
  ConversionConfig noAudio = plainMp4();
  noAudio.removeAudio = true;
  const QStringList silentFade =
      b.buildConcatWithTransitionArgs({5, 5}, noAudio, {QStringLiteral("a"), QStringLiteral("b")}, kOut, 1);
  EXPECT_FALSE(silentFade.join(' ').contains(QStringLiteral("acrossfade")));
  EXPECT_FALSE(silentFade.contains(QStringLiteral("[aout]")));

  // -map 0 takes all streams of the input instead of ffmpeg's default choice, and each piece
  // starts again at time zero.
  EXPECT_EQ(b.buildSplitArgs(kIn, 10, QStringLiteral("o_%03d.mkv")),
            words("-y -i in.mkv -c copy -map 0 -f segment -segment_time 10 -reset_timestamps 1 o_%03d.mkv"));
  // An interval of 0 is raised to 1 second, which avoids a division by zero in the fps expression.
  // The flag adds the JPEG quality option, which the PNG case goes without.
  EXPECT_EQ(b.buildFramesArgs(kIn, 0, false, QStringLiteral("f_%04d.png")), words("-y -i in.mkv -vf fps=1/1 f_%04d.png"));
  EXPECT_EQ(b.buildFramesArgs(kIn, 5, true, QStringLiteral("f_%04d.jpg")), words("-y -i in.mkv -vf fps=1/5 -q:v 2 f_%04d.jpg"));
  // The subtitle index counts subtitle streams from 0, so 1 selects the second one.
  EXPECT_EQ(b.buildSubtitleExtractArgs(kIn, QStringLiteral("s.srt"), 1), words("-y -i in.mkv -map 0:s:1 -c:s srt s.srt"));
  // The time is given in seconds with three decimals rather than in the form of formatMs. Standing
  // before -i, it seeks in the input, so the frames before it need not all be decoded into the
  // output.
  EXPECT_EQ(b.buildThumbnailArgs(kIn, QStringLiteral("t.jpg"), 12.25), words("-y -ss 12.250 -i in.mkv -frames:v 1 -q:v 2 t.jpg"));
}

}  // namespace
}  // namespace app::conversion
