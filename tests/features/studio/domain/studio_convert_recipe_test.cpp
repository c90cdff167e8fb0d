/*
 * Pins down how a StudioState becomes work: the convert targets an input offers, the config built
 * for a target, the limits on the animation window, and the warning that stops a tool before it is
 * queued. A state comes from convertInput or is default-made, gets a few fields changed and goes
 * to the function under test. Builders return a config and studioProcessCheck an optional outcome,
 * while the window setters edit the state in place and signal a moved start through a seek token.
 * Cases sit mainly in tables, where a row's expected values follow from its inputs alone, and the
 * temp directory serves only the checks on a cover file.
 */
#include "features/studio/domain/studio_convert_recipe.h"

#include "features/studio/domain/studio_frames_recipe.h"
#include "features/studio/domain/studio_process_driver.h"

#include "support/temp_dir.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::AudioCodecOption;
using conversion::OutputFormat;
using conversion::VideoCodecOption;
using F = OutputFormat;

// none and neither are different inputs. With none the state holds no media info at all, as before
// a probe has finished; with neither the info is there and says that no stream was found. The
// rules treat the first leniently and the second strictly, so the two must not be merged.
enum class Probe { none, videoWithSound, silentVideo, soundOnly, neither };

// Builds the state from a path and a probe result. Probe::none returns before any info is made, so
// durationMs has no effect there. A duration of 0 leaves info.duration unset, which is how the
// tables below ask for a clip of unknown length.
StudioState convertInput(const char* path, Probe probe, qint64 durationMs = 12000) {
  StudioState state;
  state.toolId = QStringLiteral("convert");
  state.filePath = QString::fromUtf8(path);
  if (probe == Probe::none) return state;
  conversion::MediaInfo info;
  info.videoPresent = probe == Probe::videoWithSound || probe == Probe::silentVideo;
  info.audioPresent = probe == Probe::videoWithSound || probe == Probe::soundOnly;
  if (durationMs > 0) info.duration = std::chrono::milliseconds(durationMs);
  state.info = info;
  return state;
}

TEST(StudioConvertRecipeTest, TheTargetsLeaveOutTheInputsOwnFormatAndWhatItCannotGive) {
  // The full offer in its expected order. QList equality compares positions too, so a reordering
  // of the targets fails this test just as a missing format does.
  const QList<F> all{F::mp4, F::mkv, F::mov, F::webm, F::avi, F::gif, F::webp,
                     F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus};
  // Copies the full list and takes formats out of the copy, so the remaining ones keep their order
  // and a row needs to name only what is gone.
  const auto without = [&all](QList<F> gone) {
    QList<F> left = all;
    for (const F f : gone) left.removeAll(f);
    return left;
  };
  // An unprobed file is offered the same as one with video and sound, and a probe that found
  // neither stream leaves the audio formats. The input's format is read from the extension in any
  // case, so CLIP.MKV loses mkv; a name without an extension loses nothing. With no format chosen,
  // the one in force is the first target left: mkv for an mp4 file, mp4 for an mkv file.
  const struct {
    const char* path;
    Probe probe;
    QList<F> targets;
    F inForce;
  } cases[] = {
      {"/m/clip.mp4", Probe::videoWithSound, without({F::mp4}), F::mkv},
      {"/m/CLIP.MKV", Probe::videoWithSound, without({F::mkv}), F::mp4},
      {"/m/silent.mp4", Probe::silentVideo, {F::mkv, F::mov, F::webm, F::avi, F::gif, F::webp}, F::mkv},
      {"/m/unread.mp4", Probe::none, without({F::mp4}), F::mkv},
      {"/m/anim.gif", Probe::silentVideo, {F::mp4, F::webm, F::webp}, F::mp4},
      {"/m/song.mp3", Probe::soundOnly, {F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus}, F::m4a},
      {"/m/take.wav", Probe::soundOnly, {F::mp3, F::m4a, F::aac, F::flac, F::ogg, F::opus}, F::mp3},
      {"/m/\u00e9t\u00e9: 100%", Probe::soundOnly, {F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus}, F::mp3},
      {"/m/nothing.mp4", Probe::neither, {F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus}, F::mp3},
  };
  for (const auto& c : cases) {
    const StudioState state = convertInput(c.path, c.probe);
    EXPECT_EQ(convertTargets(state), c.targets) << c.path;
    EXPECT_EQ(effectiveConvertFormat(state), c.inForce) << c.path;
  }
  // A chosen webm holds wherever it is offered, and gives way on a WebM file.
  StudioState chosen = convertInput("/m/clip.mp4", Probe::videoWithSound);
  // The choice stays stored when the path changes below; only the effective format falls back, to
  // mp4 as the first target a WebM file has.
  chosen.convertFormat = F::webm;
  EXPECT_EQ(effectiveConvertFormat(chosen), F::webm);
  chosen.filePath = QStringLiteral("/m/clip.webm");
  EXPECT_EQ(effectiveConvertFormat(chosen), F::mp4);
}

TEST(StudioConvertRecipeTest, EachKindOfTargetGetsItsCodecsAndQuality) {
  StudioState state = convertInput("/m/clip.mp4", Probe::videoWithSound);
  const conversion::ConversionConfig mp3 = buildConvertConfig(state, F::mp3);
  EXPECT_EQ(mp3.audioCodec, AudioCodecOption::mp3);
  EXPECT_EQ(mp3.audioBitrate, 192);
  EXPECT_EQ(mp3.channelLayout, QStringLiteral("stereo"));
  EXPECT_TRUE(mp3.removeVideo);
  EXPECT_FALSE(mp3.videoCodec.has_value());
  // FLAC is lossless, so neither a bitrate nor a channel layout may be set for it, unlike the mp3
  // config above.
  const conversion::ConversionConfig flac = buildConvertConfig(state, F::flac);
  EXPECT_EQ(flac.audioCodec, AudioCodecOption::flac);
  EXPECT_FALSE(flac.audioBitrate.has_value());
  EXPECT_FALSE(flac.channelLayout.has_value());
  // The chosen rate replaces the default of 192 for audio targets. It stays in the state for the
  // video rows further down, which must not pick it up.
  state.audioKbps = 96;
  EXPECT_EQ(buildConvertConfig(state, F::opus).audioBitrate, 96);
  EXPECT_EQ(buildConvertConfig(state, F::ogg).audioCodec, AudioCodecOption::vorbis);

  // The same quality maps to a different CRF for each codec, as the scales of VP9 and H.264 are
  // not comparable: small is 38 for vp9 but 28 for h264. The container decides the codec pair,
  // with webm taking vp9 and opus and the other three h264 and aac.
  const struct {
    F format;
    Quality quality;
    VideoCodecOption video;
    AudioCodecOption audio;
    qint64 crf;
  } videos[] = {
      {F::webm, Quality::small, VideoCodecOption::vp9, AudioCodecOption::opus, 38},
      {F::webm, Quality::high, VideoCodecOption::vp9, AudioCodecOption::opus, 28},
      {F::mov, Quality::high, VideoCodecOption::h264, AudioCodecOption::aac, 18},
      {F::mkv, Quality::balanced, VideoCodecOption::h264, AudioCodecOption::aac, 23},
      {F::avi, Quality::small, VideoCodecOption::h264, AudioCodecOption::aac, 28},
  };
  for (const auto& c : videos) {
    state.convertQuality = c.quality;
    const conversion::ConversionConfig config = buildConvertConfig(state, c.format);
    EXPECT_EQ(config.videoCodec, c.video) << conversion::name(c.format).toStdString();
    EXPECT_EQ(config.audioCodec, c.audio);
    EXPECT_EQ(config.crf, c.crf);
    // state.audioKbps is still 96 here, so this shows that the sound of a video target keeps its
    // own fixed rate.
    EXPECT_EQ(config.audioBitrate, 192);
    EXPECT_EQ(config.encoderPreset, QStringLiteral("medium"));
    EXPECT_FALSE(config.resolution.has_value());
    EXPECT_FALSE(config.removeAudio || config.removeVideo || config.twoPass || config.hwAccel);
  }
}

// Start and length are bound to each other. A start is held between 0 and the duration less 500
// ms, then the length shrinks to what is left: 9500 in a 12000 ms clip leaves 2500. A length is
// held between 500 and 15000 ms, then the start moves back if needed: 6000 from 8000 would end at
// 14000, so the start becomes 6000. The floor and the cap apply to the length even when the clip
// is shorter, so a 300 ms clip still gets 500.
TEST(StudioConvertRecipeTest, TheWindowSettersKeepTheWindowInsideAKnownClip) {
  const struct {
    const char* what;
    qint64 duration;
    qint64 start, length;  // before
    bool setStart;
    qint64 value;
    qint64 wantStart, wantLength;
    bool seeks;
  } cases[] = {
      {"start shortens the length", 12000, 0, 5000, true, 9500, 9500, 2500, true},
      {"start near the end keeps half a second", 12000, 0, 5000, true, 11800, 11500, 500, true},
      {"start past the end", 12000, 0, 5000, true, 90000, 11500, 500, true},
      {"negative start", 12000, 3000, 5000, true, -400, 0, 5000, true},
      {"unknown duration takes any start", 0, 0, 5000, true, 400000, 400000, 5000, true},
      {"unknown duration, negative start", 0, 100, 5000, true, -1, 0, 5000, true},
      {"a clip shorter than half a second", 300, 0, 5000, true, 100, 0, 500, true},
      {"length above the cap moves the start", 12000, 9000, 2000, false, 20000, 0, 15000, true},
      {"length below the floor", 12000, 1000, 5000, false, 10, 1000, 500, false},
      {"length that fits leaves the start", 12000, 2000, 5000, false, 8000, 2000, 8000, false},
      {"length over the end moves the start", 12000, 8000, 2000, false, 6000, 6000, 6000, true},
  };
  for (const auto& c : cases) {
    StudioState state = convertInput("/m/clip.mp4", Probe::videoWithSound, c.duration);
    state.gifStartMs = c.start;
    state.gifDurationMs = c.length;
    // Only the step from the earlier token counts, not its value. A call adds one at most, even
    // where it changes both start and length.
    const int token = state.gifSeekToken;
    if (c.setStart) {
      setGifStart(state, c.value);
    } else {
      setGifLength(state, c.value);
    }
    EXPECT_EQ(state.gifStartMs, c.wantStart) << c.what;
    EXPECT_EQ(state.gifDurationMs, c.wantLength) << c.what;
    // Setting a start asks for a seek in each row that does so, while setting a length asks for
    // one only if the start had to move. Without that difference the preview position would jump
    // on a change that leaves the start alone.
    EXPECT_EQ(state.gifSeekToken, token + (c.seeks ? 1 : 0)) << c.what;
    // The seek goes to the start after clamping, not to the requested value: a request for 90000
    // seeks to 11500.
    if (c.seeks) EXPECT_EQ(state.gifSeekMs, state.gifStartMs) << c.what;
  }
}

// The config builder limits the window again by itself, because the state may hold values that
// never went through the setters. The end is start plus length, with the length capped at 15000
// and the end cut at a known duration: 8000 + 5000 gives 10000 in a 10 s clip. A start at the
// clip's very end would leave an empty range, so the end is then put one second after it, at 4000
// for 3000.
TEST(StudioConvertRecipeTest, TheAnimationTakesItsWindowWidthAndRate) {
  const struct {
    const char* what;
    qint64 duration;
    qint64 start, length;
    qint64 trimStart, trimEnd;
  } cases[] = {
      {"a 3 s clip after its probe", 3000, 0, 3000, 0, 3000},
      {"unknown duration", 0, 4000, 500, 4000, 4500},
      {"start at the clip's end", 3000, 3000, 2000, 3000, 4000},
      {"a window past the end is cut at the end", 10000, 8000, 5000, 8000, 10000},
      {"more than 15 s from an old preset", 0, 0, 40000, 0, 15000},
      {"20 hours in", 72000000, 71990000, 5000, 71990000, 71995000},
  };
  for (const auto& c : cases) {
    StudioState state = convertInput("/m/clip.mp4", Probe::videoWithSound, c.duration);
    state.gifStartMs = c.start;
    state.gifDurationMs = c.length;
    state.gifWidth = 320;
    state.gifFps = 20;
    for (const F format : {F::gif, F::webp}) {
      const conversion::ConversionConfig config = buildConvertConfig(state, format);
      ASSERT_TRUE(config.trim.has_value()) << c.what;
      EXPECT_EQ(config.trim->startMs, c.trimStart) << c.what;
      EXPECT_EQ(config.trim->endMs, c.trimEnd) << c.what;
      // Only the width is fixed. The height must stay unset, or the picture's proportions would
      // depend on a second number that the state does not supply.
      EXPECT_EQ(config.resolution, conversion::ResolutionOption::custom);
      EXPECT_EQ(config.customWidth, 320);
      EXPECT_FALSE(config.customHeight.has_value());
      EXPECT_EQ(config.fps, 20);
      EXPECT_TRUE(config.removeAudio);
      EXPECT_FALSE(config.videoCodec.has_value() || config.audioCodec.has_value());
    }
  }
  // 5 s at 12 frames a second is 60 frames, and 1244160 / 60 gives 20736 bytes for a frame 480
  // wide.
  EXPECT_EQ(gifEstimateBytes(5000, 12, 480), 1244160);
  // Clamped to 0.1 .. 60 s.
  EXPECT_EQ(gifEstimateBytes(0, 12, 480), gifEstimateBytes(100, 12, 480));
  EXPECT_EQ(gifEstimateBytes(3600000, 8, 640), gifEstimateBytes(60000, 8, 640));
}

TEST(StudioFramesRecipeTest, StillsSeriesAndTheSoundsVideoTakeTheirSettings) {
  StudioState state;
  // The position is held in milliseconds but the config takes seconds, so 12700 becomes 12.7. The
  // fallback of -1 in the check makes a missing timestamp fail instead of reading an empty
  // optional.
  state.framePos = Duration(12700);
  const conversion::ConversionConfig still = buildFramesConfig(state);
  EXPECT_TRUE(still.extractThumbnail);
  EXPECT_DOUBLE_EQ(still.thumbnailTimestamp.value_or(-1), 12.7);
  EXPECT_FALSE(still.splitAsFrames);
  EXPECT_EQ(still.framesImageExt, QStringLiteral("jpg"));
  // Switching to a series must also turn the single still off, since the two are exclusive outputs
  // of one builder.
  state.framesEvery = true;
  state.framesInterval = 30;
  state.framesExt = QStringLiteral("png");
  const conversion::ConversionConfig series = buildFramesConfig(state);
  EXPECT_FALSE(series.extractThumbnail);
  EXPECT_TRUE(series.splitAsFrames);
  EXPECT_EQ(series.splitInterval, 30);
  EXPECT_EQ(series.framesImageExt, QStringLiteral("png"));

  // The colour goes into a filter argument: only the swatches' names get there.
  const struct {
    const char* stored;
    const char* drawn;
  } colours[] = {{"red", "red"}, {"yellow", "yellow"}, {"red:s=10x10,scale=1", "cyan"}, {"", "cyan"}, {"Red", "cyan"}};
  for (const auto& c : colours) {
    state.waveColor = QString::fromLatin1(c.stored);
    const conversion::ConversionConfig wave = buildAudioVidConfig(state);
    ASSERT_TRUE(wave.extraArgs.has_value());
    EXPECT_EQ(*wave.extraArgs, (QStringList{"-filter_complex",
                                            QStringLiteral("[0:a]showwaves=s=1280x720:mode=cline:colors=%1,format=yuv420p[v]")
                                                .arg(QString::fromLatin1(c.drawn)),
                                            "-map", "[v]", "-map", "0:a"}))
        << c.stored;
    EXPECT_EQ(wave.videoCodec, VideoCodecOption::h264);
    EXPECT_EQ(wave.audioBitrate, 192);
  }
  // The state still carries a wave colour from the loop, yet cover mode must not emit the filter
  // arguments.
  state.audioVidMode = AudioVidMode::cover;
  state.coverPath = QStringLiteral("/p/cover.png");
  const conversion::ConversionConfig cover = buildAudioVidConfig(state);
  EXPECT_EQ(cover.coverImagePath, QStringLiteral("/p/cover.png"));
  EXPECT_EQ(cover.crf, 20);
  EXPECT_FALSE(cover.extraArgs.has_value() || cover.videoCodec.has_value());
}

class StudioProcessChecksTest : public testing::TempDirTest {};

TEST_F(StudioProcessChecksTest, EachToolsFirstFailedCheckWarnsInTheRowsOrder) {
  const QString cover = tempDir().filePath(QStringLiteral("cover.png"));
  {
    // The inner scope closes the file, which flushes its bytes to disk before a check looks at it.
    QFile file(cover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
  }
  const QString soon = QStringLiteral("studio.toolComingSoon");
  // Rows mark where one check outranks another or where a limit lies. A sound-only input to music
  // also lacks a track, yet the video-only warning wins; unprobed, the same state reports the
  // missing track. Trimming needs 200 ms, so 199 fails. Four quarter turns and a speed of 1.0
  // change nothing and are refused, and a caption made only of spaces or direction marks counts as
  // empty.
  const struct {
    const char* tool;
    Probe probe;
    // An empty function leaves the state as convertInput made it. Setters that write through
    // s.info need a row with a probe, since with Probe::none there is no info to dereference.
    std::function<void(StudioState&)> set;
    QString key;  // empty: queued
  } cases[] = {
      {"convert", Probe::neither, {}, QStringLiteral("studio.error.noAudioToExtract")},
      {"convert", Probe::silentVideo, {}, {}},
      {"convert", Probe::none, [](StudioState& s) { s.convertFormat = F::mp3; }, {}},
      {"frames", Probe::soundOnly, {}, QStringLiteral("studio.error.framesVideoOnly")},
      {"frames", Probe::none, {}, {}},
      {"tovideo", Probe::none, {}, QStringLiteral("studio.error.toVideoAudioOnly")},
      {"tovideo", Probe::videoWithSound, {}, QStringLiteral("studio.error.toVideoAudioOnly")},
      {"tovideo", Probe::soundOnly, {}, {}},
      {"tovideo", Probe::soundOnly, [](StudioState& s) { s.audioVidMode = AudioVidMode::cover; },
       QStringLiteral("studio.error.needCover")},
      {"tovideo", Probe::soundOnly,
       [&](StudioState& s) {
         s.audioVidMode = AudioVidMode::cover;
         // A path that is set but leads to no file must be refused like an unset one.
         s.coverPath = cover + QStringLiteral(".gone");
       },
       QStringLiteral("studio.error.needCover")},
      {"tovideo", Probe::soundOnly,
       [&](StudioState& s) {
         s.audioVidMode = AudioVidMode::cover;
         // A folder exists on disk, so this row fails a check that tests for mere existence.
         s.coverPath = tempDir().path();
       },
       QStringLiteral("studio.error.needCover")},
      {"tovideo", Probe::soundOnly,
       [&](StudioState& s) {
         s.audioVidMode = AudioVidMode::cover;
         s.coverPath = cover;
       },
       {}},
      {"denoise", Probe::silentVideo, {}, QStringLiteral("studio.error.noAudioToClean")},
      {"denoise", Probe::soundOnly, [](StudioState& s) { s.noiseMethod = NoiseMethod::max; },
       QStringLiteral("studio.error.needMaxEngine")},
      {"volume", Probe::soundOnly, [](StudioState& s) { s.volumeMode = VolumeMode::mute; },
       QStringLiteral("studio.error.muteVideoOnly")},
      {"volume", Probe::silentVideo, {}, QStringLiteral("studio.error.noAudioToAdjust")},
      {"volume", Probe::silentVideo, [](StudioState& s) { s.volumeMode = VolumeMode::mute; }, QString()},
      {"desilence", Probe::silentVideo, {}, QStringLiteral("studio.error.noAudioForSilence")},
      {"vocals", Probe::silentVideo, {}, QStringLiteral("studio.error.noAudioToProcess")},
      {"vocals", Probe::soundOnly, [](StudioState& s) { s.info->channels = 1; }, QStringLiteral("studio.error.needStereo")},
      {"vocals", Probe::soundOnly, [](StudioState& s) { s.info->channels = 8; }, QString()},
      {"vocals", Probe::soundOnly, {}, QString()},
      {"trim", Probe::videoWithSound, [](StudioState& s) { s.trimEndMs = 199; }, QStringLiteral("studio.error.needRange")},
      {"trim", Probe::videoWithSound, [](StudioState& s) { s.trimEndMs = 200; }, QString()},
      {"trim", Probe::videoWithSound, [](StudioState& s) { s.trimMode = TrimMode::cut; }, QStringLiteral("studio.error.needCut")},
      {"speed", Probe::videoWithSound, [](StudioState& s) { s.speed = 1.0; }, QStringLiteral("studio.error.needSpeedChange")},
      {"speed", Probe::videoWithSound, [](StudioState& s) { s.speed = 0.25; }, QString()},
      {"transform", Probe::soundOnly, {}, QStringLiteral("studio.error.transformVideoOnly")},
      {"transform", Probe::videoWithSound, [](StudioState& s) { s.quarterTurns = 4; }, QStringLiteral("studio.error.needTransform")},
      {"transform", Probe::videoWithSound, [](StudioState& s) { s.flipV = true; }, QString()},
      {"resize", Probe::soundOnly, {}, QStringLiteral("studio.error.resizeVideoOnly")},
      {"music", Probe::soundOnly, {}, QStringLiteral("studio.error.musicVideoOnly")},
      {"music", Probe::none, {}, QStringLiteral("studio.error.needMusic")},
      {"overlay", Probe::soundOnly, {}, QStringLiteral("studio.error.overlayVideoOnly")},
      {"overlay", Probe::videoWithSound, [](StudioState& s) { s.captions = {{QStringLiteral(" \t "), 0, 1000}}; },
       QStringLiteral("studio.error.needCaption")},
      {"overlay", Probe::videoWithSound,
       [](StudioState& s) { s.captions = {{QString::fromUtf8("\u202e\u200f \u2066"), 0, 1000}}; },
       QStringLiteral("studio.error.needCaption")},
      {"overlay", Probe::videoWithSound, [](StudioState& s) { s.captions = {{QStringLiteral("Go"), 0, 1000}}; }, QString()},
      {"overlay", Probe::videoWithSound, [](StudioState& s) { s.overlayMode = OverlayMode::logo; },
       QStringLiteral("studio.error.needLogo")},
      {"blur", Probe::soundOnly, {}, QStringLiteral("studio.error.blurVideoOnly")},
      {"blur", Probe::videoWithSound, [](StudioState& s) { s.blurTracking = true; },
       QStringLiteral("studio.error.needTrackingPoint")},
      {"blur", Probe::videoWithSound, {}, QString()},
      {"loop", Probe::soundOnly, {}, QString()},
  };
  for (const auto& c : cases) {
    StudioState state = convertInput("/m/clip.mp4", c.probe);
    state.toolId = QString::fromLatin1(c.tool);
    // Calling an empty std::function throws std::bad_function_call, hence the guard.
    if (c.set) c.set(state);
    const std::optional<StudioProcessOutcome> outcome = studioProcessCheck(state);
    const std::string what = std::string(c.tool) + " -> " + c.key.toStdString();
    if (c.key.isEmpty()) {
      EXPECT_EQ(outcome, std::nullopt) << what << " got " << (outcome ? outcome->key.toStdString() : "");
      continue;
    }
    // The assertion leaves the whole test on failure, which keeps the next lines from reading an
    // empty optional; rows after it then do not run.
    ASSERT_TRUE(outcome.has_value()) << what;
    EXPECT_EQ(outcome->key, c.key) << what;
    EXPECT_EQ(outcome->kind, c.key == soon ? StudioProcessOutcome::Kind::info : StudioProcessOutcome::Kind::warning) << what;
  }
}

}  // namespace
}  // namespace app::studio
