/*
 * Checks how the studio's sound tools turn a screen state into a conversion config, without
 * running ffmpeg. A state is built from a path and optional probe facts, a recipe function turns
 * it into a config, and the format, codecs and extra arguments are compared with a table. The
 * parsers for loudness and silence reports are fed log text, and their results lead on to the
 * loudness route and to the ranges that are kept. The last test covers the checks that refuse a
 * job before any recipe is used.
 */
#include "features/studio/domain/studio_audio_recipes.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include "features/studio/domain/studio_process_driver.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::OutputFormat;
using conversion::VideoCodecOption;
using namespace std::chrono_literals;

// Leaving video empty gives a state without probe facts, as before a probe has finished, and
// durationMs is then ignored. A probed state has sound unless the test takes it away.
StudioState stateFor(const char* path, std::optional<bool> video, std::optional<qint64> durationMs = std::nullopt) {
  StudioState state;
  state.filePath = QString::fromUtf8(path);
  if (video) {
    conversion::MediaInfo info;
    info.videoPresent = *video;
    info.audioPresent = true;
    if (durationMs) info.duration = std::chrono::milliseconds(*durationMs);
    state.info = info;
  }
  return state;
}

// What a config must hold. An empty optional demands that the field is unset; it does not mean
// that the field goes unchecked.
struct Shape {
  OutputFormat format;
  std::optional<VideoCodecOption> video;
  std::optional<int> crf;
  std::optional<QString> preset;
  std::optional<AudioCodecOption> audio;
  std::optional<qint64> bitrate;
  // Defaults to false so that rows for video inputs can leave it out; sound-only rows end with
  // true.
  bool removeVideo = false;
};

void expectShape(const ConversionConfig& c, const Shape& s, const std::string& where) {
  EXPECT_EQ(c.outputFormat, s.format) << where;
  EXPECT_EQ(c.videoCodec, s.video) << where;
  EXPECT_EQ(c.crf, s.crf) << where;
  EXPECT_EQ(c.encoderPreset, s.preset) << where;
  EXPECT_EQ(c.audioCodec, s.audio) << where;
  EXPECT_EQ(c.audioBitrate, s.bitrate) << where;
  EXPECT_EQ(c.removeVideo, s.removeVideo) << where;
  // No recipe checked here sets these. A job that does remove the sound has to clear its flag
  // before it is passed in.
  EXPECT_FALSE(c.removeAudio || c.hwAccel || c.twoPass || c.normalize) << where;
}

TEST(StudioNoiseRecipeTest, EachMethodAndInputKindGivesItsJob) {
  // One input and the settings chosen for it, then the config they must lead to. An empty model
  // stands for a model that could not be supplied.
  struct Case {
    const char* path;
    std::optional<bool> video;
    std::optional<qint64> durationMs;
    NoiseMethod method;
    NoiseStrength strength;
    std::optional<QString> model;
    Shape shape;
    QStringList extra;
  };
  const QString model = QStringLiteral("/data/models/rnnoise.rnnn");
  // Strength sets the reduction nr to 6, 12 or 24, and the noise floor stays at -25. Where the
  // file's extension names an output format the picture is copied; the sound is encoded anew
  // because filtered audio cannot be copied. Voice adds a second of padding in front of its
  // filters, and "-t" cuts the result back to the input's length, 83456 ms becoming 83.456.
  const Case cases[] = {
      {"/m/clip.mkv", true, 10000, NoiseMethod::balanced, NoiseStrength::medium, std::nullopt,
       {OutputFormat::mkv, VideoCodecOption::copy, std::nullopt, std::nullopt, AudioCodecOption::aac, 192},
       {"-af", "afftdn=nr=12:nf=-25"}},
      {"/m/song.flac", false, 10000, NoiseMethod::balanced, NoiseStrength::light, std::nullopt,
       {OutputFormat::flac, std::nullopt, std::nullopt, std::nullopt, AudioCodecOption::flac, std::nullopt, true},
       {"-af", "afftdn=nr=6:nf=-25"}},
      {"/m/talk.m4a", false, 83456, NoiseMethod::voice, NoiseStrength::strong, model,
       {OutputFormat::m4a, std::nullopt, std::nullopt, std::nullopt, AudioCodecOption::aac, 192, true},
       {"-af", "apad=pad_dur=1,highpass=f=80,arnndn=m='/data/models/rnnoise.rnnn':mix=1.0", "-t", "83.456"}},
      // Without a duration the padding is cut by the shortest stream.
      {"/m/clip.webm", std::nullopt, std::nullopt, NoiseMethod::voice, NoiseStrength::medium, model,
       {OutputFormat::webm, VideoCodecOption::copy, std::nullopt, std::nullopt, AudioCodecOption::opus, 192},
       {"-af", "apad=pad_dur=1,highpass=f=80,arnndn=m='/data/models/rnnoise.rnnn':mix=0.85", "-shortest"}},
      // No model: Voice is Balanced of the same strength, not padded.
      {"/m/clip.mp4", true, 5000, NoiseMethod::voice, NoiseStrength::strong, std::nullopt,
       {OutputFormat::mp4, VideoCodecOption::copy, std::nullopt, std::nullopt, AudioCodecOption::aac, 192},
       {"-af", "afftdn=nr=24:nf=-25"}},
      // No output format of that name; an mp3 without a probe counts as video.
      {"/m/old.mpg", true, 5000, NoiseMethod::balanced, NoiseStrength::medium, std::nullopt,
       {OutputFormat::mp4, VideoCodecOption::h264, 20, QStringLiteral("medium"), AudioCodecOption::aac, 192},
       {"-af", "afftdn=nr=12:nf=-25"}},
      {"/m/song.mp3", std::nullopt, std::nullopt, NoiseMethod::balanced, NoiseStrength::medium, std::nullopt,
       {OutputFormat::mp4, VideoCodecOption::h264, 20, QStringLiteral("medium"), AudioCodecOption::aac, 192},
       {"-af", "afftdn=nr=12:nf=-25"}},
  };
  // The path is the label of a failing row, so it has to differ between rows for a message to be
  // of use.
  for (const Case& c : cases) {
    StudioState state = stateFor(c.path, c.video, c.durationMs);
    state.noiseMethod = c.method;
    state.noiseStrength = c.strength;
    const ConversionConfig config = buildNoiseConfig(state, c.model);
    expectShape(config, c.shape, c.path);
    // The whole list is compared, so order matters too, as each option must stand right before its
    // value.
    EXPECT_EQ(config.extraArgs, c.extra) << c.path;
    // Only the engine route may set this path; a row for Balanced or Voice that did would run a
    // different job.
    EXPECT_FALSE(config.deepFilterPath.has_value()) << c.path;
  }
}

TEST(StudioNoiseRecipeTest, TheEngineRouteKeepsAVideoContainerButWebmAndMakesSoundM4a) {
  struct Case {
    const char* path;
    std::optional<bool> video;
    NoiseStrength strength;
    OutputFormat format;
    double mix;
  };
  // Strength becomes the engine's mix: 0.6, 0.85 or 1.0. The .mpg row has no probe facts and is
  // still treated as video, so it gets mp4 and not m4a.
  const Case cases[] = {{"/m/a.webm", true, NoiseStrength::medium, OutputFormat::mp4, 0.85},
                        {"/m/a.mkv", true, NoiseStrength::light, OutputFormat::mkv, 0.6},
                        {"/m/a.wav", false, NoiseStrength::strong, OutputFormat::m4a, 1.0},
                        {"/m/a.mpg", std::nullopt, NoiseStrength::medium, OutputFormat::mp4, 0.85}};
  for (const Case& c : cases) {
    StudioState state = stateFor(c.path, c.video);
    state.noiseMethod = NoiseMethod::max;
    state.noiseStrength = c.strength;
    state.dfPath = QStringLiteral("/tools/deep-filter");
    // A model path is passed on purpose: this method must not let it reach the config.
    const ConversionConfig config = buildNoiseConfig(state, QStringLiteral("/ignored.rnnn"));
    EXPECT_EQ(config.outputFormat, c.format) << c.path;
    EXPECT_EQ(config.deepFilterPath, state.dfPath) << c.path;
    // A missing mix reads as -1, which matches no row, so it fails the comparison instead of
    // throwing.
    EXPECT_DOUBLE_EQ(config.deepFilterMix.value_or(-1), c.mix) << c.path;
    // Codecs, bitrate and filters all stay unset here, so the config carries the engine's path and
    // mix but no ffmpeg filter.
    EXPECT_FALSE(config.videoCodec || config.audioCodec || config.audioBitrate || config.extraArgs) << c.path;
  }
}

TEST(StudioNoiseRecipeTest, AModelPathWithAColonBackslashOrQuoteStaysInsideItsQuotes) {
  StudioState state = stateFor("/m/a.m4a", false, 1000);
  state.noiseMethod = NoiseMethod::voice;
  // The string holds single backslashes once the compiler has read it. They have to become
  // slashes, and the drive's colon needs an escape because a colon separates options inside an
  // ffmpeg filter.
  const ConversionConfig config = buildNoiseConfig(state, QStringLiteral("C:\\models\\rnnoise.rnnn"));
  ASSERT_TRUE(config.extraArgs);
  // Index 1 is the value that follows "-af".
  EXPECT_TRUE(config.extraArgs->at(1).contains(QStringLiteral("m='C\\:/models/rnnoise.rnnn'")))
      << config.extraArgs->at(1).toStdString();
}

TEST(StudioLoudnessRecipeTest, TheReportIsReadOnlyWithEveryValueFinite) {
  // A report as loudnorm prints it, with a log prefix before the brace and the numbers written as
  // JSON strings. The parser must get through both.
  const QString good = QStringLiteral(
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-23.47\",\n\t\"input_tp\" : \"-14.02\",\n\t\"input_lra\" : \"7.40\",\n"
      "\t\"input_thresh\" : \"-33.81\",\n\t\"output_i\" : \"-16.02\",\n\t\"target_offset\" : \"0.02\"\n}\n");
  const std::optional<LoudnessValues> values = parseLoudnormReport(good);
  ASSERT_TRUE(values);
  EXPECT_DOUBLE_EQ(values->inputI, -23.47);
  EXPECT_DOUBLE_EQ(values->inputTp, -14.02);
  EXPECT_DOUBLE_EQ(values->inputLra, 7.40);
  EXPECT_DOUBLE_EQ(values->inputThresh, -33.81);
  EXPECT_DOUBLE_EQ(values->targetOffset, 0.02);
  // replace changes the string it is called on, so a copy is made each time and good stays intact.
  // Silence gives "-inf" as its loudness, which no gain can be worked out from.
  const QString silent = QString(good).replace(QStringLiteral("\"-23.47\""), QStringLiteral("\"-inf\""));
  const QString missing = QString(good).replace(QStringLiteral("\"input_i\""), QStringLiteral("\"input_x\""));
  const QString notNumber = QString(good).replace(QStringLiteral("\"7.40\""), QStringLiteral("\"7..4\""));
  // A file name quoting a report earlier in the log is not the report.
  const QString quoted = QStringLiteral("Input #0, from '{\"input_i\" : \"-5.00\"}.wav'\n") + missing;
  // Any value that is absent, infinite or malformed voids the whole report, as do an empty log and
  // an unclosed brace. No half-filled set of values comes back.
  for (const QString& text : {silent, missing, notNumber, quoted, QString(), QStringLiteral("{")})
    EXPECT_FALSE(parseLoudnormReport(text)) << text.toStdString();
}

TEST(StudioLoudnessRecipeTest, LinearOnlyWhereLoudnormWouldStayLinear) {
  struct Case {
    LoudnessValues values;
    int target;
    LoudnessRoute route;
  };
  // Fills the four measured values and leaves the target offset at its default, since these cases
  // do not depend on it.
  const auto v = [](double i, double tp, double lra, double thresh) {
    LoudnessValues values;
    values.inputI = i;
    values.inputTp = tp;
    values.inputLra = lra;
    values.inputThresh = thresh;
    return values;
  };
  // The gain is the target less the measured loudness, here -16 + 30 = 14 dB for the first five
  // rows. Linear needs the peak plus that gain to be at most -1.5: -15.5 + 14 is just allowed,
  // -15.49 + 14 is not. It also needs a range of no more than 11. A range of 0 or a threshold of
  // -70 counts as not measured for loudnorm, which would then turn dynamic.
  const Case cases[] = {
      {v(-30, -20, 6, -40), -16, LoudnessRoute::linear},       // peak after the gain -6
      {v(-30, -15.5, 6, -40), -16, LoudnessRoute::linear},     // exactly -1.5
      {v(-30, -15.49, 6, -40), -16, LoudnessRoute::gainLimiter},
      {v(-30, -14, 7.4, -40), -16, LoudnessRoute::gainLimiter},  // peaks would reach 0 dBTP
      {v(-30, -20, 11.5, -40), -16, LoudnessRoute::gainLimiter}, // range too wide to keep linear
      {v(-20, -30, 0.0, -30), -16, LoudnessRoute::gainLimiter},  // a steady tone: loudnorm goes dynamic
      {v(-20, -30, 3, -70), -16, LoudnessRoute::gainLimiter},
      {v(-120, -130, 3, -130), -16, LoudnessRoute::gainLimiter}, // outside what loudnorm takes
  };
  for (const Case& c : cases) {
    const LoudnessPlan plan = planLoudness(c.values, c.target);
    EXPECT_EQ(plan.route, c.route) << c.values.inputTp << " " << c.values.inputLra;
    // The gain is worked out on both routes, even where loudnorm applies it by itself.
    EXPECT_DOUBLE_EQ(plan.gainDb, c.target - c.values.inputI);
    // The expected text can name -16 outright because every row has that target.
    if (plan.route == LoudnessRoute::linear) {
      EXPECT_TRUE(plan.filter.startsWith(QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=")));
      EXPECT_TRUE(plan.filter.contains(QStringLiteral(":linear=true")));
    } else {
      EXPECT_TRUE(plan.filter.startsWith(QStringLiteral("volume="))) << plan.filter.toStdString();
      // 0.841395 is -1.5 dB as a plain factor, 10 to the power of -1.5 / 20. Without level=false
      // the limiter would raise the result again and miss the target.
      EXPECT_TRUE(plan.filter.contains(QStringLiteral("alimiter=limit=0.841395:level=false")));
      EXPECT_FALSE(plan.filter.contains(QStringLiteral("loudnorm")));
    }
  }
}

TEST(StudioLoudnessRecipeTest, EachModeGivesItsJob) {
  // An empty extra means that the config must have no extra arguments at all, which differs from
  // an empty list.
  struct Case {
    const char* path;
    std::optional<bool> video;
    VolumeMode mode;
    double gain;
    Shape shape;
    std::optional<QStringList> extra;
    bool removeAudio;
  };
  // The filter follows the mode, and muting needs none. A container that can be kept has its
  // picture copied even when the sound goes; .mpg has to be encoded as H.264, with the faster
  // preset here than in the noise jobs.
  const Case cases[] = {
      {"/m/a.mkv", true, VolumeMode::normalize, 0, {OutputFormat::mkv, VideoCodecOption::copy, std::nullopt, std::nullopt,
                                                    AudioCodecOption::aac, 192}, QStringList{"-af", "loudnorm=I=-23:TP=-1.5:LRA=11"}, false},
      {"/m/a.m4a", false, VolumeMode::adjust, -3.5, {OutputFormat::m4a, std::nullopt, std::nullopt, std::nullopt,
                                                     AudioCodecOption::aac, 192, true}, QStringList{"-af", "volume=-3.5dB"}, false},
      {"/m/a.wav", false, VolumeMode::adjust, 6.0, {OutputFormat::wav, std::nullopt, std::nullopt, std::nullopt,
                                                    AudioCodecOption::pcm, std::nullopt, true}, QStringList{"-af", "volume=6.0dB"}, false},
      {"/m/a.webm", true, VolumeMode::mute, 0, {OutputFormat::webm, VideoCodecOption::copy, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt}, std::nullopt, true},
      {"/m/a.mpg", true, VolumeMode::mute, 0, {OutputFormat::mp4, VideoCodecOption::h264, 20, QStringLiteral("veryfast"),
                                               std::nullopt, std::nullopt}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    StudioState state = stateFor(c.path, c.video);
    state.volumeMode = c.mode;
    state.volumeDb = c.gain;
    // Set for every row but seen in the filter of the normalising row alone, as I=-23.
    state.normTarget = -23;
    // Without a plan from a measurement, normalising uses the plain loudnorm filter with no
    // measured values in it.
    ConversionConfig config = buildVolumeConfig(state, std::nullopt);
    EXPECT_EQ(config.removeAudio, c.removeAudio) << c.path;
    // Checked just above and now cleared, because expectShape insists that the sound is kept.
    config.removeAudio = false;
    expectShape(config, c.shape, c.path);
    EXPECT_EQ(config.extraArgs, c.extra) << c.path;
    // The gain sits in the filter alone. Setting it here as well would state the same change
    // twice.
    EXPECT_FALSE(config.volumeDb) << c.path;
  }
}

TEST(StudioVocalMusicRecipeTest, VocalsMapTheirGraphAndMusicTravelsInItsFields) {
  // Nothing is said about the bass here, so the graph expected below also shows that keeping it is
  // the default.
  StudioState song = stateFor("/m/song.mp3", false);
  const ConversionConfig vocals = buildVocalConfig(song);
  expectShape(vocals, {OutputFormat::mp3, std::nullopt, std::nullopt, std::nullopt, AudioCodecOption::mp3, 192, true}, "mp3");
  // The graph has a named output, and the map picks it; with a map given, ffmpeg no longer chooses
  // streams by itself.
  EXPECT_EQ(vocals.extraArgs, (QStringList{"-filter_complex", vocalGraph(true), "-map", "[out]"}));
  EXPECT_TRUE(vocalGraph(true).contains(QStringLiteral("asplit")));
  StudioState film = stateFor("/m/old.mpg", true);
  // Without the bass branch the graph is one subtraction of the two channels, so whatever is equal
  // on both sides cancels out.
  film.keepBass = false;
  const ConversionConfig video = buildVocalConfig(film);
  expectShape(video, {OutputFormat::mp4, VideoCodecOption::h264, 20, QStringLiteral("veryfast"), AudioCodecOption::aac, 192}, "mpg");
  // The picture needs a map of its own here. Mapping only "[out]" would leave a file without
  // video.
  EXPECT_EQ(video.extraArgs, (QStringList{"-filter_complex", "[0:a]pan=stereo|c0=c0-c1|c1=c1-c0[out]", "-map", "0:v", "-map", "[out]"}));

  struct Case {
    std::optional<bool> audioPresent;
    bool replace;
    bool expected;
  };
  // An input known to have no sound forces replacing, since there is nothing to mix the music
  // with. Where the probe facts are missing, the user's choice stands, as the last two cases show.
  for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{std::nullopt, true, true}, Case{std::nullopt, false, false}}) {
    StudioState state = stateFor("/m/clip.webm", std::nullopt);
    if (c.audioPresent) {
      // The state starts without probe facts, so the optional has to be filled before its members
      // can be set.
      state.info = conversion::MediaInfo{};
      state.info->videoPresent = true;
      state.info->audioPresent = *c.audioPresent;
    }
    state.musicPath = QStringLiteral("/m/tune.ogg");
    state.musicReplace = c.replace;
    const ConversionConfig music = buildMusicConfig(state);
    // The choice can be overruled, so the config is compared with the expected value and not with
    // the state's own flag.
    EXPECT_EQ(music.musicReplace, c.expected);
    EXPECT_EQ(music.outputFormat, OutputFormat::webm);
    EXPECT_EQ(music.videoCodec, VideoCodecOption::vp9);
    EXPECT_EQ(music.crf, 31);
    EXPECT_EQ(music.musicPath, state.musicPath);
    EXPECT_EQ(music.audioBitrate, 192);
    // The music job is described by its own fields, and no filter or audio codec may be set beside
    // them.
    EXPECT_FALSE(music.audioCodec || music.extraArgs);
  }
}

TEST(StudioSilenceRecipeTest, TheLogReadsIntoSilencesClampedToTheInput) {
  struct Case {
    const char* log;
    qint64 durationMs;
    QList<MsRange> expected;
  };
  // In order: a start before zero is moved to 0; a second start replaces an open one; a silence
  // still open at the end runs to the input's end; one that begins at the end is dropped; a stray
  // end and an empty silence are ignored; CR line ends are accepted and 2000.5 ms rounds up to
  // 2001; and without a known length nothing is returned.
  const Case cases[] = {
      {"[silencedetect @ 0x1] silence_start: -0.02\n[silencedetect @ 0x1] silence_end: 1.25 | silence_duration: 1.27\n", 10000, {{0, 1250}}},
      {"silence_start: 1\nsilence_start: 2.5\nsilence_end: 3 | silence_duration: 0.5\n", 10000, {{2500, 3000}}},
      {"silence_start: 8.5\n", 10000, {{8500, 10000}}},
      {"silence_start: 10\n", 10000, {}},
      {"silence_end: 3\nsilence_start: 4\nsilence_end: 4\n", 10000, {}},
      {"silence_start: 1\r\nsilence_end: 2.0005\r\n", 10000, {{1000, 2001}}},
      {"silence_start: 1\nsilence_end: 2\n", 0, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parseSilenceLog(QString::fromUtf8(c.log), c.durationMs);
    // Finding no silence is a success with an empty list. Only text that cannot be read is a
    // failure.
    ASSERT_TRUE(parsed.isSuccess()) << c.log;
    EXPECT_EQ(parsed.dataOrThrow(), c.expected) << c.log;
  }
  // A malformed time fails the whole parse, so a damaged log cannot pass for an input without
  // pauses.
  for (const char* bad : {"silence_start: 1.2.3\n", "silence_start: 1\nsilence_end: .\n"})
    EXPECT_TRUE(parseSilenceLog(QString::fromUtf8(bad), 10000).isFailure()) << bad;
}

TEST(StudioSilenceRecipeTest, KeptRangesWidenBySixtyMillisecondsAndJoin) {
  struct Case {
    QList<MsRange> silences;
    qint64 durationMs;
    QList<MsRange> kept;
  };
  // The silences are joined first, then what lies between them is widened by 60 ms on each inner
  // side. From 1000 to 3000 silent in 5000 leaves 0 to 1060 and 2940 to 5000. A silence of 100 ms
  // disappears, because the widened ends 1060 and 1040 overlap. The input need not be sorted, and
  // empty silences do not count.
  const Case cases[] = {
      {{{1000, 2000}, {1500, 3000}}, 5000, {{0, 1060}, {2940, 5000}}},
      {{{1000, 1100}}, 5000, {{0, 5000}}},
      {{{0, 5000}}, 5000, {}},
      {{{3000, 4000}, {0, 500}, {4500, 4500}}, 5000, {{440, 3060}, {3940, 5000}}},
      {{{1000, 1500}, {1500, 2000}}, 3000, {{0, 1060}, {1940, 3000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(keptFromSilences(c.silences, c.durationMs), c.kept);
  // Ranges that merely touch are joined, 1 to 5 and 5 to 9 giving 1 to 9; the empty 7 to 7 leaves
  // no trace and the result comes out sorted.
  EXPECT_EQ(mergeRanges({{5, 9}, {1, 5}, {7, 7}, {20, 30}}), (QList<MsRange>{{1, 9}, {20, 30}}));
}

TEST(StudioSilenceRecipeTest, TheCutGraphAndTheJobOfEachKind) {
  // The first flag asks for sound and the second for picture. Every part has its timestamps reset
  // to zero because concat expects its pieces to start there. The pads are listed part by part,
  // picture before sound, in the order concat reads them.
  EXPECT_EQ(cutRangesFilter({{0, 1500}, {2000, 3000}}, true, true),
            QStringLiteral("[0:v]trim=start=0.000:end=1.500,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.000:end=1.500,"
                           "asetpts=PTS-STARTPTS[a0];[0:v]trim=start=2.000:end=3.000,setpts=PTS-STARTPTS[v1];[0:a]atrim="
                           "start=2.000:end=3.000,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]"));
  // The same kept ranges serve three kinds of input, so the configs differ only through the file's
  // kind.
  const QList<MsRange> kept{{0, 1060}, {2940, 5000}};
  const ConversionConfig wav = buildDesilenceConfig(stateFor("/m/a.wav", false, 5000), kept);
  expectShape(wav, {OutputFormat::wav, std::nullopt, std::nullopt, std::nullopt, AudioCodecOption::pcm, std::nullopt, true}, "wav");
  // A sound file gets a graph without picture branches, and so only one map.
  EXPECT_EQ(wav.extraArgs, (QStringList{"-filter_complex", cutRangesFilter(kept, true, false), "-map", "[outa]"}));
  const ConversionConfig mpg = buildDesilenceConfig(stateFor("/m/a.mpg", true, 5000), kept);
  expectShape(mpg, {OutputFormat::mp4, VideoCodecOption::h264, 20, QStringLiteral("veryfast"), AudioCodecOption::aac, 192}, "mpg");
  EXPECT_EQ(mpg.extraArgs, (QStringList{"-filter_complex", cutRangesFilter(kept, true, true), "-map", "[outv]", "-map", "[outa]"}));
  // No probe facts: the file counts as video and its picture is encoded anew, since cutting at
  // arbitrary times goes through a filter.
  const ConversionConfig webm = buildDesilenceConfig(stateFor("/m/a.webm", std::nullopt), kept);
  expectShape(webm, {OutputFormat::webm, VideoCodecOption::vp9, 31, QStringLiteral("veryfast"), AudioCodecOption::opus, 192}, "webm");
}

TEST(StudioSoundChecksTest, EachToolRefusesWhatItCannotDo) {
  // Starts from a state that would pass, applies one change, and names the message key that has to
  // come back. An empty key means that the tool may run.
  struct Case {
    const char* tool;
    std::function<void(StudioState&)> set;
    std::optional<QString> key;
  };
  // These helpers reach into the probe facts directly, so they need a state that was built with
  // them.
  const auto noAudio = [](StudioState& s) { s.info->audioPresent = false; };
  const auto sound = [](StudioState& s) { s.info->videoPresent = false; };
  // Muting is refused for a sound file but allowed for a video that has no sound. For the silence
  // tool, an empty list and an unknown length both read as no silence found, while a silence over
  // all 9000 ms is reported as everything being silent. Vocals need more than one channel, and
  // eight are accepted.
  const Case cases[] = {
      {"denoise", noAudio, QStringLiteral("studio.error.noAudioToClean")},
      {"denoise", [](StudioState& s) { s.noiseMethod = NoiseMethod::max; }, QStringLiteral("studio.error.needMaxEngine")},
      {"denoise", [](StudioState& s) { s.noiseMethod = NoiseMethod::max; s.dfPath = QStringLiteral("/e"); }, std::nullopt},
      {"volume", [sound](StudioState& s) { sound(s); s.volumeMode = VolumeMode::mute; }, QStringLiteral("studio.error.muteVideoOnly")},
      {"volume", noAudio, QStringLiteral("studio.error.noAudioToAdjust")},
      {"volume", [noAudio](StudioState& s) { noAudio(s); s.volumeMode = VolumeMode::mute; }, std::nullopt},
      {"desilence", noAudio, QStringLiteral("studio.error.noAudioForSilence")},
      {"desilence", [](StudioState& s) { s.silences = QList<MsRange>{}; }, QStringLiteral("studio.error.noSilenceFound")},
      {"desilence", [](StudioState& s) { s.silences = QList<MsRange>{{0, 9000}}; s.info->duration = std::nullopt; },
       QStringLiteral("studio.error.noSilenceFound")},
      {"desilence", [](StudioState& s) { s.silences = QList<MsRange>{{0, 9000}}; }, QStringLiteral("studio.error.allSilent")},
      {"desilence", [](StudioState& s) { s.silences = QList<MsRange>{{1000, 2000}}; }, std::nullopt},
      {"vocals", noAudio, QStringLiteral("studio.error.noAudioToProcess")},
      {"vocals", [](StudioState& s) { s.info->channels = 1; }, QStringLiteral("studio.error.needStereo")},
      {"vocals", [](StudioState& s) { s.info->channels = 8; }, std::nullopt},
      {"music", sound, QStringLiteral("studio.error.musicVideoOnly")},
      {"music", [](StudioState&) {}, QStringLiteral("studio.error.needMusic")},
      {"music", [](StudioState& s) { s.musicPath = QStringLiteral("/m/t.mp3"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // The length of 9000 ms matters: it makes the silence from 0 to 9000 in the table cover the
    // whole input.
    StudioState state = stateFor("/m/clip.mp4", true, 9000);
    state.toolId = QString::fromLatin1(c.tool);
    c.set(state);
    const std::optional<StudioProcessOutcome> outcome = studioProcessCheck(state);
    EXPECT_EQ(outcome ? std::optional<QString>(outcome->key) : std::nullopt, c.key) << c.tool;
    // A refusal is a warning to the user and not an error of the program.
    if (outcome) EXPECT_EQ(outcome->kind, StudioProcessOutcome::Kind::warning) << c.tool;
  }
}

}  // namespace
}  // namespace app::studio
