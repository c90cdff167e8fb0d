/*
 * Checks, without running ffmpeg, that the blur, caption, logo and merge recipes turn a
 * StudioState into the expected conversion config. Positions and sizes in the state are fractions
 * of the frame, and the recipes turn them into pixels or into filter expressions, so most
 * expectations are exact filter text. The editing functions that keep points, areas and captions
 * in order are tested on the same state. For merges, the probed facts of all parts decide between
 * copying streams and encoding them again.
 */
#include "features/studio/domain/studio_merge_recipe.h"
#include "features/studio/domain/studio_picture_recipes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace app::studio::studio_picture_recipes_test {
namespace {

using conversion::AudioCodecOption;
using conversion::MediaInfo;
using conversion::OutputFormat;
using conversion::VideoCodecOption;

// A state as after probing a ten-second 1920x1080 file with sound. The pixel numbers expected in
// the tests below are fractions of this size.
StudioState hdInput(const QString& path = QStringLiteral("/m/clip.mp4")) {
  StudioState state;
  state.filePath = path;
  MediaInfo info;
  info.width = 1920;
  info.height = 1080;
  info.videoPresent = true;
  info.audioPresent = true;
  info.duration = std::chrono::milliseconds(10000);
  state.info = info;
  return state;
}

// The filter graph is the second extra argument, behind its option. Missing arguments give an
// empty text, so a wrong config fails an expectation instead of reading out of range.
QString graphOf(const conversion::ConversionConfig& config) {
  return config.extraArgs && config.extraArgs->size() > 1 ? config.extraArgs->at(1) : QString();
}

TEST(StudioBlurRecipeTest, EachFormBuildsTheGraphOfItsAreas) {
  StudioState tracked = hdInput();
  tracked.blurTracking = true;
  tracked.blurRects = {QRectF(0.4, 0.4, 0.2, 0.2)};
  tracked.blurKeys = {{500, 0.25, 0.5}, {2000, 0.75, 0.5}};
  const QString graph = graphOf(buildBlurConfig(tracked));
  // The crop is 0.2 of each side: 0.2 * 1920 = 384 and 0.2 * 1080 = 216.
  EXPECT_TRUE(graph.startsWith(QStringLiteral("[0:v]split[base][t];[t]crop=384:216:x='"))) << graph.toStdString();
  EXPECT_TRUE(graph.contains(QStringLiteral(",boxblur=12[b];[base][b]overlay=x='"))) << graph.toStdString();
  // Points are centres, while the filter wants the left edge: 0.25 * 1920 - 384 / 2 = 288 and 0.75
  // * 1920 - 192 = 1248. The limit 1536 is 1920 - 384, the last position where the area still
  // fits.
  const QString x = blurInterpExpr({0.5, 2.0}, {288, 1248}, 1536);
  // Between the points the edge moves in a straight line: at 1.25 s it is 288 + 960 * 0.75 / 1.5 =
  // 768.
  EXPECT_EQ(x, QStringLiteral("min(1536.0,max(0,if(lt(t,2.000),if(lt(t,0.500),288.0,288.0+(960.0)*(t-0.500)/1.500),1248.0)))"));
  EXPECT_TRUE(graph.contains(QStringLiteral("x='") + x + QStringLiteral("'"))) << graph.toStdString();
  // The filtered picture must be mapped by name. The question mark makes the sound optional, so a
  // file without audio does not fail.
  EXPECT_EQ(buildBlurConfig(tracked).extraArgs->mid(2), (QStringList{"-map", "[out]", "-map", "0:a?"}));

  StudioState fixed = hdInput();
  // Two areas are chained: the second splits the output b0 of the first, and the last overlay is
  // named out. Their corners are 0.1 * 1920 = 192 by 108, and 960 by 540.
  fixed.blurRects = {QRectF(0.1, 0.1, 0.2, 0.2), QRectF(0.5, 0.5, 0.4, 0.45)};
  EXPECT_EQ(graphOf(buildBlurConfig(fixed)),
            QStringLiteral("[0:v]split[base0][c0];[c0]crop=384:216:192:108,boxblur=12[bl0];[base0][bl0]overlay=192:108[b0];"
                           "[b0]split[base1][c1];[c1]crop=768:486:960:540,boxblur=12[bl1];[base1][bl1]overlay=960:540[out]"));
  fixed.blurType = BlurType::pixelate;
  fixed.blurRects = {QRectF(0, 0, 200 / 1920.0, 100 / 1080.0), QRectF(0.5, 0.5, 0.1, 0.1)};
  // Pixelation shrinks the area to 16x8 and enlarges it again with nearest neighbour, which leaves
  // hard blocks instead of a smooth blur.
  EXPECT_TRUE(graphOf(buildBlurConfig(fixed)).contains(QStringLiteral("crop=200:100:0:0,scale=16:8,scale=200:100:flags=neighbor")));

  // One area, or tracking without points: the engine's own single area, held inside the frame.
  StudioState one = hdInput();
  one.blurRects = {QRectF(0.9, 0.95, 0.2, 0.1)};
  const auto config = buildBlurConfig(one);
  EXPECT_FALSE(config.extraArgs.has_value());
  ASSERT_TRUE(config.blurRegion.has_value());
  EXPECT_EQ(config.blurRegion->width, 384);
  EXPECT_EQ(config.blurRegion->height, 108);
  // The left edge asked for is 0.9 * 1920 = 1728, and 1728 + 384 would pass the frame. The area
  // keeps its size and is moved back to 1536; the top edge goes from 1026 to 972 in the same way.
  EXPECT_EQ(config.blurRegion->x, 1920 - 384);
  EXPECT_EQ(config.blurRegion->y, 1080 - 108);
  EXPECT_EQ(config.blurRegion->strength, 12);
  EXPECT_EQ(config.audioCodec, AudioCodecOption::copy);
  EXPECT_EQ(config.videoCodec, VideoCodecOption::h264);
  // Without a probed size: the smallest area at the corner.
  StudioState unknown = one;
  unknown.info.reset();
  const auto corner = buildBlurConfig(unknown).blurRegion;
  ASSERT_TRUE(corner.has_value());
  // Fractions cannot become pixels without a frame size, so the area falls back to 2x2 at the
  // origin.
  EXPECT_EQ((std::array{corner->x, corner->y, corner->width, corner->height}), (std::array<qint64, 4>{0, 0, 2, 2}));
}

// Two points at the same time would divide by zero when interpolated, so the expression jumps from
// 50 to 70 instead. Values outside the frame are left in the formula and held by the outer min and
// max: -10.5 is drawn at 0.
TEST(StudioBlurRecipeTest, TheExpressionHoldsBeforeAndAfterAndSkipsEqualTimes) {
  const struct {
    QList<double> times;
    QList<double> values;
    QString expected;
  } cases[] = {
      {{1.0}, {50}, QStringLiteral("min(100.0,max(0,50.0))")},
      {{1.0, 1.0}, {50, 70}, QStringLiteral("min(100.0,max(0,if(lt(t,1.000),if(lt(t,1.000),50.0,70.0),70.0)))")},
      {{}, {}, QStringLiteral("min(100.0,max(0,0))")},
      {{0, 1}, {-10.5, 20}, QStringLiteral("min(100.0,max(0,if(lt(t,1.000),if(lt(t,0.000),-10.5,-10.5+(30.5)*(t-0.000)/1.000),20.0)))")},
  };
  for (const auto& c : cases) EXPECT_EQ(blurInterpExpr(c.times, c.values, 100), c.expected);
  // Hundreds of points nest only as deep as a balanced choice needs.
  QList<double> times, values;
  for (int i = 0; i < 500; ++i) {
    times << i * 0.01;
    values << i;
  }
  // Choosing one by one would nest about 500 levels deep. Halving the list needs about 9, since
  // 2^9 = 512, and each level adds a few brackets, which stays under 40.
  const QString big = blurInterpExpr(times, values, 1000);
  int depth = 0, deepest = 0;
  for (QChar c : big) {
    if (c == QLatin1Char('(')) deepest = std::max(deepest, ++depth);
    if (c == QLatin1Char(')')) --depth;
  }
  // Ending at zero shows that every bracket opened was closed.
  EXPECT_EQ(depth, 0);
  EXPECT_LT(deepest, 40);
}

TEST(StudioBlurRecipeTest, PointsAndAreasKeepThePanelsRules) {
  StudioState state = hdInput();
  state.blurKeys = {{1150, 0.1, 0.1}};
  state.blurPos = std::chrono::milliseconds(1000);
  // The existing point is 150 ms away from the current position, near enough to be replaced and
  // moved to 1000. The y of 1.7 is held at 1.0.
  upsertBlurKey(state, QPointF(0.6, 1.7));
  ASSERT_EQ(state.blurKeys.size(), 1);
  EXPECT_EQ(state.blurKeys.first(), (BlurKey{1000, 0.6, 1.0}));
  state.blurKeys = {{1201, 0.1, 0.1}};
  // At 201 ms away the old point is left alone and a second one is added, sorted in front of it by
  // time.
  upsertBlurKey(state, QPointF(0.6, 0.6));
  ASSERT_EQ(state.blurKeys.size(), 2);
  EXPECT_EQ(state.blurKeys.first().ms, 1000);
  // Index 5 does not exist and is ignored, so only the second call removes a point.
  removeBlurKey(state, 5);
  removeBlurKey(state, 0);
  EXPECT_EQ(state.blurKeys, (QList<BlurKey>{{1201, 0.1, 0.1}}));

  // The moving area: held before and after, straight between, always inside the frame.
  state.blurRects = {QRectF(0, 0, 0.2, 0.2)};
  state.blurKeys = {{0, 0.0, 0.5}, {4000, 1.0, 0.5}, {4000, 0.5, 0.5}};
  EXPECT_EQ(blurCenterAt(state, -5), QPointF(0.0, 0.5));
  // A quarter of the way from 0 to 4000 ms gives x = 0.25. Of the two points at 4000 the later one
  // holds afterwards, which is why 9000 gives 0.5.
  EXPECT_EQ(blurCenterAt(state, 1000), QPointF(0.25, 0.5));
  EXPECT_EQ(blurCenterAt(state, 9000), QPointF(0.5, 0.5));
  // A centre at x = 0 would put the left edge at -0.1, so it is held at 0. The top edge is 0.5 -
  // 0.1 = 0.4.
  EXPECT_EQ(blurRectAt(state, 0), QRectF(0, 0.4, 0.2, 0.2));
  state.blurKeys.clear();
  // Without points the area stays where it was drawn, and its centre is 0.1, 0.1.
  EXPECT_EQ(blurCenterAt(state, 100), QPointF(0.1, 0.1));

  state.blurRects = {QRectF(0, 0, 0.1, 0.1)};
  removeBlurRegion(state, 0);
  // The last remaining area cannot be removed.
  EXPECT_EQ(state.blurRects.size(), 1);
  addBlurRegion(state);
  addBlurRegion(state);
  // A new area is selected as soon as it is added. With three areas that is index 2, and removing
  // one leaves 1 as the last valid index.
  EXPECT_EQ(state.selBlurIndex, 2);
  EXPECT_EQ(state.blurRects.last(), QRectF(0.35, 0.35, 0.3, 0.3));
  removeBlurRegion(state, 0);
  EXPECT_EQ(state.selBlurIndex, 1);
  EXPECT_EQ(blurPrimary(state), QRectF(0.35, 0.35, 0.3, 0.3));
  // Dragged off the stage or shrunk to nothing.
  EXPECT_EQ(clampBlurRect(QRectF(0.95, -0.2, 0.3, 0.0)), QRectF(0.7, 0.0, 0.3, kBlurMinSide));
}

TEST(StudioOverlayRecipeTest, CaptionsBecomeOneDrawtextChainOfTheTextAsTyped) {
  // The text sits inside single quotes in the filter, so a straight apostrophe would end it and is
  // replaced by a typographic one. Colons and backslashes are escaped with a backslash.
  EXPECT_EQ(escapeDrawtext(QStringLiteral("It's 5:00\\now")), QString::fromUtf8("It\u2019s 5\\:00\\\\now"));
  Caption hi;
  hi.text = QStringLiteral("Hi: 50%");
  hi.startMs = 1500;
  hi.endMs = 4500;
  // The position is the centre of the text, so half its drawn size is subtracted. Milliseconds
  // become seconds with two decimals: 1500 gives 1.50.
  EXPECT_EQ(captionFilter(hi), QStringLiteral("drawtext=text='Hi\\: 50\\%':expansion=none:fontsize=40:fontcolor=white:"
                                              "x=(w*0.5000-text_w/2):y=(h*0.8500-text_h/2):borderw=2:bordercolor=black:"
                                              "enable='between(t,1.50,4.50)'"));
  // The untimed form without an outline: the enable and border parts disappear, a box is added,
  // the line break becomes a space and 0.123456 is rounded to 0.1235.
  Caption plain;
  plain.text = QStringLiteral("a\nb");
  plain.x = 0.123456;
  plain.timed = false;
  plain.outline = false;
  plain.bgBar = true;
  plain.colour = QStringLiteral("yellow");
  plain.size = 56;
  EXPECT_EQ(captionFilter(plain), QStringLiteral("drawtext=text='a b':expansion=none:fontsize=56:fontcolor=yellow:"
                                                 "x=(w*0.1235-text_w/2):y=(h*0.8500-text_h/2):box=1:boxcolor=black@0.5:boxborderw=14"));

  // Controls removed, long text cut, never half a character.
  EXPECT_EQ(captionDrawnText(QString::fromUtf8("\u202bab\u2067c\u0007d\td")), QStringLiteral("abcd d"));
  EXPECT_EQ(captionDrawnText(QString(10000, QLatin1Char('x'))).size(), kCaptionMaxChars);
  // The emoji takes two UTF-16 units, so this text is one unit over the limit. Cutting exactly at
  // the limit would keep half a surrogate pair, so the whole character goes.
  const QString faces = QString(kCaptionMaxChars - 1, QLatin1Char('x')) + QString::fromUtf8("\U0001F600");
  EXPECT_EQ(captionDrawnText(faces), QString(kCaptionMaxChars - 1, QLatin1Char('x')));

  StudioState state = hdInput();
  // An empty caption and one of spaces come before the real one and must add no filter, which is
  // why the count below is 1.
  state.captions = {{}, {QStringLiteral("  ")}, {QStringLiteral("Go")}};
  const auto config = buildOverlayConfig(state);
  ASSERT_TRUE(config.extraArgs.has_value());
  ASSERT_EQ(config.extraArgs->size(), 2);
  EXPECT_EQ(config.extraArgs->first(), QStringLiteral("-vf"));
  EXPECT_EQ(config.extraArgs->at(1).count(QStringLiteral("drawtext=")), 1);
  EXPECT_TRUE(config.extraArgs->at(1).contains(QStringLiteral("text='Go'")));
  EXPECT_EQ(config.audioCodec, AudioCodecOption::copy);

  // The captions are still in the state, but in logo mode they add no arguments and the watermark
  // fields carry the work.
  state.overlayMode = OverlayMode::logo;
  state.logoPath = QStringLiteral("/m/logo.png");
  const auto logo = buildOverlayConfig(state);
  EXPECT_FALSE(logo.extraArgs.has_value());
  EXPECT_EQ(logo.watermarkPath, state.logoPath);
  EXPECT_EQ(logo.watermarkX, 0.92);
  EXPECT_EQ(logo.watermarkY, 0.9);
  EXPECT_EQ(logo.watermarkScale, 0.2);
  EXPECT_EQ(logo.watermarkPosition, conversion::WatermarkPosition::bottomRight);
}

TEST(StudioOverlayRecipeTest, AddingSelectingAndRemovingCaptionsKeepTheEditorOnTheSelection) {
  StudioState state = hdInput();
  state.captionPos = std::chrono::milliseconds(9000);
  addCaption(state);
  EXPECT_EQ(state.captions.last().startMs, 9000);
  // The caption starts at 9 s and is cut at the end of the ten-second file.
  EXPECT_EQ(state.captions.last().endMs, 10000);
  EXPECT_TRUE(state.captions.last().timed);
  StudioState unknown;
  // Without a probed duration there is no end to fit into, so the caption is untimed and its end
  // is 3000.
  addCaption(unknown);
  EXPECT_FALSE(unknown.captions.last().timed);
  EXPECT_EQ(unknown.captions.last().endMs, 3000);

  state.captions = {{QStringLiteral("A")}, {QStringLiteral("B")}, {QStringLiteral("C")}};
  selectCaption(state, 1);
  EXPECT_EQ(state.captionText, QStringLiteral("B"));
  // Indexes out of range, above or below, change neither the list nor the selection.
  selectCaption(state, 7);
  removeCaption(state, -1);
  EXPECT_EQ(state.selCaptionIndex, 1);
  removeCaption(state, 0);
  // B was selected and is now at index 0, but the selection keeps its number, so the editor text
  // has to follow to C.
  EXPECT_EQ(state.selCaptionIndex, 1);
  EXPECT_EQ(state.captionText, QStringLiteral("C"));
  state.captions = {{QStringLiteral("only")}};
  state.selCaptionIndex = 0;
  removeCaption(state, 0);
  // With no captions left the selection is -1 and the editor is emptied, so no stale text remains.
  EXPECT_EQ(state.selCaptionIndex, -1);
  EXPECT_TRUE(state.captionText.isEmpty());
}

// Builds the probed facts of one part. A null codec means that stream is absent, so its rate is
// left unset too, and a size of 0 leaves the size unknown.
MediaInfo part(qint64 w, qint64 h, const char* video, const char* audio, const char* rate = "30/1", qint64 hz = 48000) {
  MediaInfo info;
  if (video) info.frameRate = QString::fromLatin1(rate);
  if (audio) info.sampleRate = hz;
  if (w > 0) info.width = w;
  if (h > 0) info.height = h;
  info.videoPresent = video != nullptr;
  info.audioPresent = audio != nullptr;
  if (video) info.videoCodec = QString::fromLatin1(video);
  if (audio) info.audioCodec = QString::fromLatin1(audio);
  return info;
}

TEST(StudioMergeRecipeTest, PartsThatMatchAreCopiedAndOthersReencoded) {
  // The extension is compared without regard to case, and each path has to be a known sound type.
  // An empty list is not sound.
  EXPECT_TRUE(mergeIsAudio({"/a.MP3", "/b.m4a"}));
  EXPECT_FALSE(mergeIsAudio({"/a.mp3", "/b.aiff"}));
  EXPECT_FALSE(mergeIsAudio({"/a.mp3", "/b"}));
  EXPECT_FALSE(mergeIsAudio({}));

  const auto hd = part(1920, 1080, "h264", "aac");
  // Parts are copied only when codecs, size, frame rate and sample rate agree and no cross-fade
  // applies. Encoded video takes the first part's size rounded up to even numbers, so 1919x1079
  // becomes 1920x1080, or 1280x720 when no size is known.
  const struct {
    const char* name;
    QStringList paths;
    QList<std::optional<MediaInfo>> infos;
    bool crossfade;
    OutputFormat format;
    std::optional<VideoCodecOption> video;  // none: no picture
    AudioCodecOption audio;
    std::optional<qint64> width, height;
    // One silent part is enough to drop the sound from the whole result.
    bool removeAudio;
  } cases[] = {
      {"two matching mp3", {"/a.mp3", "/b.mp3"}, {part(0, 0, nullptr, "mp3"), part(0, 0, nullptr, "mp3")}, false, OutputFormat::mp3,
       VideoCodecOption::copy, AudioCodecOption::copy, {}, {}, false},
      {"mp3 then m4a", {"/a.mp3", "/b.m4a"}, {part(0, 0, nullptr, "mp3"), part(0, 0, nullptr, "aac")}, true, OutputFormat::mp3,
       std::nullopt, AudioCodecOption::mp3, {}, {}, false},
      {"m4a then mp3", {"/b.m4a", "/a.mp3"}, {part(0, 0, nullptr, "aac"), part(0, 0, nullptr, "mp3")}, false, OutputFormat::m4a,
       std::nullopt, AudioCodecOption::aac, {}, {}, false},
      {"two matching hd", {"/a.mp4", "/b.mp4"}, {hd, hd}, false, OutputFormat::mp4, VideoCodecOption::copy, AudioCodecOption::copy, {}, {},
       false},
      {"a smaller third", {"/a.mp4", "/b.mp4", "/c.mp4"}, {hd, hd, part(1280, 720, "h264", "aac")}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1920, 1080, false},
      {"odd sizes", {"/a.mp4", "/b.mp4"}, {part(1919, 1079, "h264", "aac"), part(640, 360, "h264", "aac")}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1920, 1080, false},
      {"no sizes", {"/a.mp4", "/b.mp4"}, {part(0, 0, "h264", "aac"), part(0, 0, "vp9", "aac")}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1280, 720, false},
      {"one part silent", {"/a.mp4", "/b.mp4", "/c.mp4"}, {hd, part(1920, 1080, "h264", nullptr), hd}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1920, 1080, true},
      {"another frame rate", {"/a.mp4", "/b.mp4"}, {hd, part(1920, 1080, "h264", "aac", "25/1")}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1920, 1080, false},
      {"another sample rate", {"/a.mp4", "/b.mp4"}, {hd, part(1920, 1080, "h264", "aac", "30/1", 44100)}, false, OutputFormat::mp4,
       VideoCodecOption::h264, AudioCodecOption::aac, 1920, 1080, false},
      {"mp3 of two sample rates", {"/a.mp3", "/b.mp3"}, {part(0, 0, nullptr, "mp3"), part(0, 0, nullptr, "mp3", "", 44100)}, false,
       OutputFormat::mp3, std::nullopt, AudioCodecOption::mp3, {}, {}, false},
      {"matching mkv", {"/a.mkv", "/b.mkv"}, {hd, hd}, false, OutputFormat::mkv, VideoCodecOption::copy, AudioCodecOption::copy, {}, {},
       false},
      {"matching mkv with cross-fades", {"/a.mkv", "/b.mkv"}, {hd, hd}, true, OutputFormat::mp4, VideoCodecOption::h264,
       AudioCodecOption::aac, 1920, 1080, false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to each failure below, since the expectations are shared.
    SCOPED_TRACE(c.name);
    StudioState state;
    state.mergePaths = c.paths;
    state.mergeCrossfade = c.crossfade;
    state.mergeTransitionSec = 1.2;
    const auto config = buildMergeConfig(state, c.infos);
    EXPECT_EQ(config.outputFormat, c.format);
    EXPECT_EQ(config.videoCodec, c.video);
    EXPECT_EQ(config.audioCodec, c.audio);
    EXPECT_EQ(config.customWidth, c.width);
    EXPECT_EQ(config.customHeight, c.height);
    EXPECT_EQ(config.removeAudio, c.removeAudio);
    EXPECT_EQ(config.removeVideo, !c.video);
    // The first path is the main input, so only the rest are listed for joining.
    EXPECT_EQ(config.concatFiles, c.paths.mid(1));
    // Cross-fades need a picture: the mp3 then m4a case asks for them and still gets neither the
    // flag nor a duration.
    const bool fades = c.crossfade && !mergeIsAudio(c.paths);
    EXPECT_EQ(config.concatWithTransition, fades);
    EXPECT_EQ(config.transitionDuration, fades ? std::optional<double>(1.2) : std::nullopt);
  }
}

}  // namespace
}  // namespace app::studio::studio_picture_recipes_test
