/*
 * Pins how a StudioState becomes ffmpeg settings for trimming, cutting, changing speed, looping,
 * reversing, cropping, turning and resizing. Each test builds a state with input() or framed(),
 * edits its fields or runs the trim setters, then compares one of three results: the error key of
 * studioProcessCheck, a filter string, or the fields of a built config. The paths under /m matter
 * for their extension, which picks the container and with it the codecs. Filter strings are
 * compared whole, so a change in spacing, order or number format shows up here.
 */
#include "features/conversion/public/domain/ffmpeg_command_builder.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace app::studio {
namespace {

using conversion::AudioCodecOption;
using conversion::OutputFormat;
using conversion::VideoCodecOption;

// Builds a probed state whose trim selection spans the whole file, so a test changes just the
// fields it is about. Width and height stay empty unless passed, which is how the tests get a file
// of unknown size.
StudioState input(const char* tool, const char* path, std::optional<qint64> durationMs, bool video = true, bool audio = true,
                  std::optional<qint64> width = {}, std::optional<qint64> height = {}) {
  StudioState state;
  state.toolId = QString::fromLatin1(tool);
  state.filePath = QString::fromLatin1(path);
  conversion::MediaInfo info;
  // An absent length leaves the probe's duration empty instead of zero, while the end handle below
  // falls back to 0. The tests of files with unknown length depend on both.
  if (durationMs) info.duration = std::chrono::milliseconds(*durationMs);
  info.videoPresent = video;
  info.audioPresent = audio;
  info.width = width;
  info.height = height;
  state.info = info;
  state.trimEndMs = durationMs.value_or(0);
  return state;
}

// Reduces the check to its message key. An empty result means that the tool accepts the state,
// which is what the std::nullopt rows of the check test expect.
std::optional<QString> checkKey(const StudioState& state) {
  const std::optional<StudioProcessOutcome> outcome = studioProcessCheck(state);
  return outcome ? std::optional<QString>(outcome->key) : std::nullopt;
}

// A moved handle is clamped to the file, and the other one gives way to keep 200 ms between them.
// With 5000 to 9000 selected, an end of 5100 would leave 100 ms, so the start drops to 4900. At
// the file's edges the clamp wins over the minimum: a start of 9900 in a 10000 ms file stays there
// with 100 ms left.
TEST(StudioTrimOperationsTest, TheHandlesKeepTheMinimumInsideTheDuration) {
  struct Case {
    const char* name;
    qint64 start, end;
    bool setStart;
    qint64 value;
    qint64 wantStart, wantEnd;
  };
  const Case cases[] = {
      {"start near the end leaves what fits", 0, 10'000, true, 9'900, 9'900, 10'000},
      {"end near the start stays at zero", 0, 10'000, false, 100, 0, 100},
      {"start past the end is clamped", 0, 10'000, true, 50'000, 10'000, 10'000},
      {"negative end", 3'000, 10'000, false, -5, 0, 0},
      {"a long selection is left alone", 1'000, 9'000, true, 2'000, 2'000, 9'000},
      {"end pushes the start back", 5'000, 9'000, false, 5'100, 4'900, 5'100},
  };
  for (const Case& c : cases) {
    StudioState state = input("trim", "/m/clip.mp4", 10'000);
    state.trimStartMs = c.start;
    state.trimEndMs = c.end;
    // One setter runs per case, so a change in the other handle is the setter's own push and not a
    // second call.
    if (c.setStart) setTrimStart(state, c.value); else setTrimEnd(state, c.value);
    EXPECT_EQ(state.trimStartMs, c.wantStart) << c.name;
    EXPECT_EQ(state.trimEndMs, c.wantEnd) << c.name;
  }
  // A file of unknown length holds every handle at zero, and nothing can be trimmed from it.
  StudioState unknown = input("trim", "/m/clip.mp4", std::nullopt);
  // With no length the upper bound is zero, so 4000 and 1000 both land on 0. The empty selection
  // is then shorter than the 200 ms minimum, and the check asks for a range.
  setTrimEnd(unknown, 4'000);
  setTrimStart(unknown, 1'000);
  EXPECT_EQ(unknown.trimStartMs, 0);
  EXPECT_EQ(unknown.trimEndMs, 0);
  EXPECT_EQ(checkKey(unknown), QStringLiteral("studio.error.needRange"));
}

// setTrimRange compares the new range with the stored one, puts the handle that moved into
// trimSeekMs and raises trimSeekToken by one for a change.
TEST(StudioTrimOperationsTest, TheRangeSeeksToTheHandleThatMoved) {
  StudioState state = input("trim", "/m/clip.mp4", 10'000);
  // The state starts at 0 to 10000, so the end is the handle that differs and the seek goes to
  // 7000.
  setTrimRange(state, 0, 7'000);
  EXPECT_EQ(state.trimSeekMs, 7'000);
  EXPECT_EQ(state.trimSeekToken, 1);
  // Both handles differ from 0 to 7000 here, and the start takes precedence.
  setTrimRange(state, 2'000, 8'000);
  EXPECT_EQ(state.trimSeekMs, 2'000);
  EXPECT_EQ(state.trimSeekToken, 2);
  // The same range again moves nothing, so the token stays at 2 and no new seek is asked for.
  setTrimRange(state, 2'000, 8'000);
  EXPECT_EQ(state.trimSeekToken, 2);
}

// addTrimCut turns the current selection into a cut and keeps the list sorted, with overlapping or
// touching cuts joined. Cuts 1000 to 3000 and 2500 to 4000 become 1000 to 4000, and keptIntervals
// then leaves 0 to 1000 and 4000 to 5000 of a 5000 ms file.
TEST(StudioTrimOperationsTest, CutsAreSortedJoinedAndKeptAsTheirComplement) {
  struct Case {
    const char* name;
    QList<MsRange> added;
    QList<MsRange> stored;
    qint64 duration;
    QList<MsRange> kept;
  };
  const Case cases[] = {
      {"overlapping", {{1000, 3000}, {2500, 4000}}, {{1000, 4000}}, 5000, {{0, 1000}, {4000, 5000}}},
      {"touching", {{1000, 2000}, {2000, 2500}}, {{1000, 2500}}, 5000, {{0, 1000}, {2500, 5000}}},
      {"out of order", {{3000, 4000}, {1000, 2000}}, {{1000, 2000}, {3000, 4000}}, 5000,
       {{0, 1000}, {2000, 3000}, {4000, 5000}}},
      {"the whole file", {{0, 5000}}, {{0, 5000}}, 5000, {}},
      {"a cut from zero and one to the end", {{0, 1000}, {4000, 5000}}, {{0, 1000}, {4000, 5000}}, 5000, {{1000, 4000}}},
      {"a cut past the end is clamped when kept", {{4000, 9000}}, {{4000, 9000}}, 5000, {{0, 4000}}},
      {"a cut inside another", {{1000, 4000}, {2000, 3000}}, {{1000, 4000}}, 5000, {{0, 1000}, {4000, 5000}}},
  };
  for (const Case& c : cases) {
    StudioState state = input("trim", "/m/clip.mp4", c.duration);
    for (const MsRange& cut : c.added) {
      // The handles are written directly, past the clamping setters, so a cut can reach beyond the
      // file. The one from 4000 to 9000 is stored unchanged.
      state.trimStartMs = cut.first;
      state.trimEndMs = cut.second;
      addTrimCut(state);
    }
    EXPECT_EQ(state.cuts, c.stored) << c.name;
    // The duration is applied at this point: 9000 is clamped to 5000, which leaves 0 to 4000. Cuts
    // that cover the file give an empty list, not an interval of zero length.
    EXPECT_EQ(keptIntervals(state.cuts, c.duration), c.kept) << c.name;
  }
  StudioState state = input("trim", "/m/clip.mp4", 5000);
  state.trimStartMs = 1000;
  // 199 ms is one short of the minimum, so the cut is ignored without touching the list; 200 ms,
  // set a few lines down, is the shortest that is stored.
  state.trimEndMs = 1199;
  addTrimCut(state);
  EXPECT_TRUE(state.cuts.isEmpty());
  state.trimEndMs = 1200;
  addTrimCut(state);
  EXPECT_EQ(state.cuts, (QList<MsRange>{{1000, 1200}}));
  // The list holds one cut, so 1 and -1 are both out of range and must leave it as it is.
  removeTrimCut(state, 1);
  removeTrimCut(state, -1);
  EXPECT_EQ(state.cuts.size(), 1);
  removeTrimCut(state, 0);
  EXPECT_TRUE(state.cuts.isEmpty());
}

// Each kept interval becomes a trimmed video branch and, with sound, a trimmed audio branch. The
// timestamps of every branch restart at zero, because concat expects its segments to begin there.
// Its inputs must come segment by segment, picture before sound, hence [v0][a0][v1][a1]. Times are
// milliseconds written as seconds with three decimals.
TEST(StudioTrimOperationsTest, TheCutGraphConcatenatesWhatIsKept) {
  EXPECT_EQ(cutRangesFilter({{0, 1500}, {2000, 3000}}, true, true),
            QStringLiteral("[0:v]trim=start=0.000:end=1.500,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.000:end=1.500,"
                           "asetpts=PTS-STARTPTS[a0];[0:v]trim=start=2.000:end=3.000,setpts=PTS-STARTPTS[v1];[0:a]atrim="
                           "start=2.000:end=3.000,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]"));
  // The first flag stands for sound and the second for picture: without sound there is no atrim
  // branch, a=0, and no [outa] label that a later map could name.
  EXPECT_EQ(cutRangesFilter({{250, 1001}}, false, true),
            QStringLiteral("[0:v]trim=start=0.250:end=1.001,setpts=PTS-STARTPTS[v0];[v0]concat=n=1:v=1:a=0[outv]"));
  // A video without sound maps only its picture.
  StudioState silent = input("trim", "/m/clip.mp4", 5000, true, false);
  silent.trimMode = TrimMode::cut;
  silent.cuts = {{1000, 2000}};
  const auto config = buildTrimConfig(silent);
  ASSERT_TRUE(config.extraArgs.has_value());
  // Entry 1 of the arguments is the graph, so the maps start at entry 2. Mapping [outa] here would
  // name a label that the graph does not produce.
  EXPECT_EQ(config.extraArgs->mid(2), (QStringList{"-map", "[outv]"}));
  EXPECT_FALSE(config.extraArgs->at(1).contains(QStringLiteral("[0:a]")));
}

TEST(StudioReshapeCheckTest, EachToolRefusesWhatItCannotMake) {
  struct Case {
    const char* name;
    StudioState state;
    std::optional<QString> key;
  };
  // Takes the state by value, so each row edits its own copy and the shared clip and song stay
  // unchanged for the rows after it.
  const auto with = [](StudioState state, const std::function<void(StudioState&)>& change) {
    change(state);
    return state;
  };
  const StudioState clip = input("trim", "/m/clip.mp4", 10'000);
  const StudioState song = input("transform", "/m/song.mp3", 10'000, false);
  // Some rows hold a less obvious rule. Cuts 0 to 4000 and 3000 to 10000 are set raw and overlap,
  // yet together they leave nothing of 10000 ms. With the probed length gone, trimEndMs serves as
  // the length, so a cut of 0 to 4000 covers all of a 4000 ms selection. A crop within 0.004 of
  // the full frame counts as no crop, while one 0.994 wide counts. Transform refuses a probe that
  // found no video, but accepts a state with no probe.
  const Case cases[] = {
      {"keep 199 ms", with(clip, [](StudioState& s) { s.trimStartMs = 1000; s.trimEndMs = 1199; }), QStringLiteral("studio.error.needRange")},
      {"keep 200 ms", with(clip, [](StudioState& s) { s.trimStartMs = 1000; s.trimEndMs = 1200; }), std::nullopt},
      {"cut without cuts", with(clip, [](StudioState& s) { s.trimMode = TrimMode::cut; }), QStringLiteral("studio.error.needCut")},
      {"cuts over everything", with(clip, [](StudioState& s) { s.trimMode = TrimMode::cut; s.cuts = {{0, 4000}, {3000, 10'000}}; }),
       QStringLiteral("studio.error.cutsCoverAll")},
      {"without a probed length the selection's end is the length",
       with(clip, [](StudioState& s) { s.info->duration.reset(); s.trimEndMs = 4000; s.trimMode = TrimMode::cut; s.cuts = {{0, 4000}}; }),
       QStringLiteral("studio.error.cutsCoverAll")},
      {"batch mode does not reach trim", with(clip, [](StudioState& s) { s.batchMode = true; s.trimStartMs = 0; s.trimEndMs = 100; }),
       QStringLiteral("studio.error.needRange")},
      {"speed 1", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("speed"); s.speed = 1.0; }), QStringLiteral("studio.error.needSpeedChange")},
      {"speed 0.25", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("speed"); s.speed = 0.25; }), std::nullopt},
      {"speed 4", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("speed"); s.speed = 4.0; }), std::nullopt},
      {"loop", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("loop"); }), std::nullopt},
      {"transform of sound", song, QStringLiteral("studio.error.transformVideoOnly")},
      {"resize of sound", with(song, [](StudioState& s) { s.toolId = QStringLiteral("resize"); }), QStringLiteral("studio.error.resizeVideoOnly")},
      {"nothing to transform", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("transform"); s.cropRect = QRectF(0.004, 0.004, 0.996, 0.996); }),
       QStringLiteral("studio.error.needTransform")},
      {"a crop 0.994 wide", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("transform"); s.cropRect = QRectF(0.003, 0, 0.994, 1); }),
       std::nullopt},
      {"a flip", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("transform"); s.flipV = true; }), std::nullopt},
      {"transform without a probe", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("transform"); s.info.reset(); s.quarterTurns = 1; }),
       std::nullopt},
      {"resize", with(clip, [](StudioState& s) { s.toolId = QStringLiteral("resize"); }), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(checkKey(c.state), c.key) << c.name;
}

// Trim and loop share one choice of container and codecs. An mkv is copied as it is, while an mpg
// moves to mp4 and has to be re-encoded. The extension is matched without regard to case, and
// sound with no extension goes into m4a.
TEST(StudioReshapeRecipeTest, KeepCopiesWhereTheContainerHoldsVideoAndLoopRepeatsTheRest) {
  struct Case {
    const char* path;
    bool video;
    OutputFormat format;
    std::optional<VideoCodecOption> video_codec;
    AudioCodecOption audio;
    bool removeVideo;
  };
  const Case cases[] = {
      {"/m/a.mkv", true, OutputFormat::mkv, VideoCodecOption::copy, AudioCodecOption::copy, false},
      {"/m/a.mpg", true, OutputFormat::mp4, VideoCodecOption::h264, AudioCodecOption::aac, false},
      {"/m/a.FLAC", false, OutputFormat::flac, std::nullopt, AudioCodecOption::copy, true},
      {"/m/noext", false, OutputFormat::m4a, std::nullopt, AudioCodecOption::copy, true},
  };
  for (const Case& c : cases) {
    StudioState state = input("trim", c.path, 10'000, c.video);
    state.trimStartMs = 1000;
    state.trimEndMs = 4000;
    state.loopCount = 10;
    // One state feeds both builders: trim reads the handles and loop reads loopCount, so neither
    // setting disturbs the other.
    for (const auto& config : {buildTrimConfig(state), buildLoopReverseConfig(state)}) {
      EXPECT_EQ(config.outputFormat, c.format) << c.path;
      EXPECT_EQ(config.videoCodec, c.video_codec) << c.path;
      EXPECT_EQ(config.audioCodec, c.audio) << c.path;
      EXPECT_EQ(config.removeVideo, c.removeVideo) << c.path;
      EXPECT_FALSE(config.hwAccel || config.twoPass || config.normalize || config.removeAudio) << c.path;
    }
    // The second number is the end position, not the length, which would be 3000 here.
    EXPECT_EQ(buildTrimConfig(state).trim, (conversion::TrimRange{1000, 4000})) << c.path;
    // The config counts the repeats after the first play, so ten plays become 9.
    EXPECT_EQ(buildLoopReverseConfig(state).loopCount, 9) << c.path;
  }
  StudioState twice = input("loop", "/m/a.mp4", 10'000);
  EXPECT_EQ(buildLoopReverseConfig(twice).loopCount, 1);
}

// Speed and reverse change the frames themselves, so the picture cannot be copied and takes the
// codec of its container. The audio columns part ways for a silent mp4: speed still names aac,
// while reverse leaves copy. PCM in a wav has no bitrate to set.
TEST(StudioReshapeRecipeTest, SpeedAndReverseReencodeWithTheirContainersCodec) {
  struct Case {
    const char* path;
    bool video, audio;
    OutputFormat format;
    std::optional<VideoCodecOption> video_codec;
    AudioCodecOption speedAudio, reverseAudio;
    std::optional<qint64> bitrate;
  };
  const Case cases[] = {
      {"/m/a.webm", true, true, OutputFormat::webm, VideoCodecOption::vp9, AudioCodecOption::opus, AudioCodecOption::opus, 192},
      {"/m/a.mov", true, true, OutputFormat::mov, VideoCodecOption::h264, AudioCodecOption::aac, AudioCodecOption::aac, 192},
      {"/m/a.mp4", true, false, OutputFormat::mp4, VideoCodecOption::h264, AudioCodecOption::aac, AudioCodecOption::copy, 192},
      {"/m/a.wav", false, true, OutputFormat::wav, std::nullopt, AudioCodecOption::pcm, AudioCodecOption::pcm, std::nullopt},
      {"/m/a.ogg", false, true, OutputFormat::ogg, std::nullopt, AudioCodecOption::vorbis, AudioCodecOption::vorbis, 192},
  };
  for (const Case& c : cases) {
    StudioState state = input("speed", c.path, 10'000, c.video, c.audio);
    // Speed and reverse mode are set together on purpose of the comparison: each builder picks up
    // its own field from the same state.
    state.speed = 3.0;
    state.loopMode = LoopReverseMode::reverse;
    const auto speed = buildSpeedConfig(state);
    const auto reverse = buildLoopReverseConfig(state);
    EXPECT_EQ(speed.speed, 3.0);
    EXPECT_TRUE(reverse.reverse);
    for (const auto* config : {&speed, &reverse}) {
      EXPECT_EQ(config->outputFormat, c.format) << c.path;
      EXPECT_EQ(config->videoCodec, c.video_codec) << c.path;
      EXPECT_EQ(config->audioBitrate, c.bitrate) << c.path;
      EXPECT_EQ(config->encoderPreset, c.video ? std::optional<QString>(QStringLiteral("medium")) : std::nullopt) << c.path;
    }
    EXPECT_EQ(speed.audioCodec, c.speedAudio) << c.path;
    EXPECT_EQ(reverse.audioCodec, c.reverseAudio) << c.path;
  }
}

// Width and height are the stored size before any turn, while the crop is given in fractions of
// the frame after the quarter turns. A size of 0 by 0 behaves like an unknown one.
StudioState framed(qint64 width, qint64 height, int turns, QRectF crop, bool flipH = false, bool flipV = false) {
  StudioState state = input("transform", "/m/a.mp4", 10'000, true, true, width, height);
  state.quarterTurns = turns;
  state.cropRect = crop;
  state.flipH = flipH;
  state.flipV = flipV;
  return state;
}

// Sets the rotation that the file itself carries, apart from the user's quarter turns. The state
// must have its info, which input() fills in.
StudioState rotated(StudioState state, int degrees) {
  state.info->rotation = degrees;
  return state;
}

// The chain runs flips, then turns, then crop, so the box is measured in the turned frame.
// 1920x1080 turned once is 1080x1920, and a box from 0.25 to 0.75 by 0.1 to 0.9 gives 540x1536 at
// 270,192. Sizes end up even: half of 854 is 427 and becomes 426. A box that sticks out is moved
// in: 1152 wide at 640 in a 1280 frame starts at 128 instead.
TEST(StudioReshapeRecipeTest, TheCropIsMeasuredInTheTurnedFrameMadeEvenAndKeptInside) {
  struct Case {
    const char* name;
    StudioState state;
    QString chain;
  };
  // In the rotated rows the file's own rotation swaps the sides but adds no transpose, since
  // ffmpeg by default turns such a picture upright before the filters. 1280x720 stored at -90
  // counts as 720x1280, so a box from 0.25 to 1 is 540 wide at 180. Three turns are written as one
  // counter-clockwise transpose.
  const Case cases[] = {
      {"two turns", framed(1920, 1080, 2, {0, 0, 1, 1}), "transpose=1,transpose=1"},
      {"three turns", framed(1920, 1080, 3, {0, 0, 1, 1}), "transpose=2"},
      {"turned once", framed(1920, 1080, 1, QRectF(QPointF(0.25, 0.1), QPointF(0.75, 0.9))), "transpose=1,crop=540:1536:270:192"},
      {"odd width made even", framed(854, 480, 0, {0, 0, 0.5, 1}), "crop=426:480:0:0"},
      {"pulled back to the edge", framed(1300, 720, 0, QRectF(QPointF(0.125, 0), QPointF(1, 1))), "crop=1138:720:162:0"},
      {"everything", framed(1920, 1080, 3, {0, 0, 0.5, 0.5}, true, true), "hflip,vflip,transpose=2,crop=540:960:0:0"},
      {"a box past the frame", framed(1280, 720, 0, {0.5, 0.5, 0.9, 0.9}), "crop=1152:648:128:72"},
      {"a box wider than the frame", framed(1280, 720, 0, {-0.2, 0.1, 1.4, 0.8}), "crop=1280:576:0:72"},
      {"2x2 rounds to nothing", framed(2, 2, 0, {0, 0, 0.5, 0.5}), ""},
      {"8192 square", framed(8192, 8192, 0, {0.25, 0.25, 0.5, 0.5}), "crop=4096:4096:2048:2048"},
      {"no size: turns only", framed(0, 0, 1, {0, 0, 0.5, 1}), "transpose=1"},
      {"a phone video stored on its side", rotated(framed(1280, 720, 0, {0.25, 0, 0.75, 1}), -90), "crop=540:1280:180:0"},
      {"turned back to its stored shape", rotated(framed(1280, 720, 1, {0, 0, 0.5, 1}), 90), "transpose=1,crop=640:720:0:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(cropRotateFilters(c.state).join(QLatin1Char(',')), c.chain) << c.name;
  // A box over the full frame adds no crop filter, so the turn stands alone. Sound is untouched by
  // it and can be copied.
  const auto config = buildCropRotateConfig(framed(1280, 720, 1, {0, 0, 1, 1}));
  EXPECT_EQ(config.extraArgs, (QStringList{"-vf", "transpose=1"}));
  EXPECT_EQ(config.audioCodec, AudioCodecOption::copy);
  EXPECT_EQ(config.encoderPreset, QStringLiteral("medium"));
  EXPECT_FALSE(config.crop.has_value());
  // A crop alone on a file of unknown size asks for no filter at all.
  EXPECT_EQ(buildCropRotateConfig(framed(0, 0, 0, {0, 0, 0.5, 1})).extraArgs, QStringList{});
}

TEST(StudioReshapeRecipeTest, CentredCropsFollowTheTurnedFrame) {
  // Compares the four edges with a tolerance, because the fractions come out of floating-point
  // division.
  const auto near = [](const QRectF& a, const QRectF& b) {
    return std::abs(a.left() - b.left()) < 1e-9 && std::abs(a.top() - b.top()) < 1e-9 &&
           std::abs(a.right() - b.right()) < 1e-9 && std::abs(a.bottom() - b.bottom()) < 1e-9;
  };
  // A square in 1920x1080 is 1080 wide, 0.5625 of the width, which leaves 0.21875 on each side. In
  // the next check the frame is turned to 1080x1920, and a 16:9 box is 607.5 high, 0.31640625 of
  // the height.
  EXPECT_TRUE(near(centeredCropRect(framed(1920, 1080, 0, {}), 1.0), QRectF(QPointF(0.21875, 0), QPointF(0.78125, 1))));
  EXPECT_TRUE(near(centeredCropRect(framed(1920, 1080, 1, {}), 16.0 / 9.0),
                   QRectF(QPointF(0, 0.341796875), QPointF(1, 0.658203125))));
  EXPECT_TRUE(near(centeredCropRect(framed(1920, 1080, 0, {}), std::nullopt), QRectF(0, 0, 1, 1)));
  // Without a size the frame counts as 16:9.
  EXPECT_TRUE(near(centeredCropRect(framed(0, 0, 0, {}), 16.0 / 9.0), QRectF(0, 0, 1, 1)));
}

TEST(StudioReshapeRecipeTest, ResizeFillsTheTargetFrame) {
  StudioState state = input("resize", "/m/a.webm", 10'000, true, true, 1920, 1080);
  state.resizeFill = ResizeFill::crop;
  auto config = buildResizeConfig(state);
  // Scaling with increase makes the picture cover the target, and the crop then takes off what
  // sticks out. The other order could cut before the picture is large enough.
  EXPECT_EQ(config.extraArgs, (QStringList{"-vf", "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,setsar=1"}));
  EXPECT_EQ(config.outputFormat, OutputFormat::webm);
  EXPECT_EQ(config.videoCodec, VideoCodecOption::vp9);
  EXPECT_EQ(config.crf, 31);
  state.socialTarget = SocialTarget::square;
  state.resizeFill = ResizeFill::bars;
  // With decrease the picture fits inside the target, and pad centres it between black bars.
  EXPECT_EQ(buildResizeConfig(state).extraArgs,
            (QStringList{"-vf", "scale=1080:1080:force_original_aspect_ratio=decrease,pad=1080:1080:(ow-iw)/2:(oh-ih)/2:black,setsar=1"}));
  state.socialTarget = SocialTarget::portrait;
  state.resizeFill = ResizeFill::blur;
  // Blur needs the picture twice, one copy filling the frame behind the other, so it takes a
  // -filter_complex graph with explicit maps. The question mark in 0:a? makes the sound optional;
  // without it ffmpeg stops on a silent file.
  EXPECT_EQ(buildResizeConfig(state).extraArgs,
            (QStringList{"-filter_complex",
                         "[0:v]split[bg][fg];[bg]scale=1080:1350:force_original_aspect_ratio=increase,crop=1080:1350,"
                         "boxblur=luma_radius=40:luma_power=2[b];[fg]scale=1080:1350:force_original_aspect_ratio=decrease[f];"
                         "[b][f]overlay=(W-w)/2:(H-h)/2,setsar=1[v]",
                         "-map", "[v]", "-map", "0:a?"}));
  EXPECT_EQ(resizeDims(SocialTarget::wide), QSize(1920, 1080));
  EXPECT_EQ(socialTargetLabel(SocialTarget::portrait), QStringLiteral("4:5"));
}

}  // namespace
}  // namespace app::studio
