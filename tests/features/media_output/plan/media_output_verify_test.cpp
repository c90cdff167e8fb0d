/*
 * Checks the rules by which a finished conversion is compared with the plan that produced it.
 * Small builders make probed streams and sources, and one faithful pair of plan and output serves
 * as the baseline. Most tests change a detail of that pair and compare the outcome, as plain text,
 * with the message that detail must cause. The container and the per-stream rules are also tested
 * directly, without a full verification. No media tool runs here: the streams are filled in by
 * hand, so a new field that verification reads has to be set in the builders too.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <gtest/gtest.h>

#include <functional>

namespace app::media_output {
namespace {

// verifySource compares its format argument with this list by text, so a case that wants the
// default brand has to pass exactly this string.
const char* const kVerifyMp4Formats = "mov,mp4,m4a,3gp,3g2,mj2";

// The fixed values are the same for input and output, so two calls differ just where the arguments
// do. The 300 frames at 30 fps would last 10 s, while verifySource assumes 600 s; the baseline
// still passes, so a case can change frames or duration without adjusting the other.
MediaOutputStream verifyVideo(int index, const char* codec, int width, int height, int rotation = 0) {
  return {.index = index,
          .codecType = "video",
          .codecName = codec,
          .avgFrameRate = 30,
          .frameCount = 300,
          .pixFmt = "yuv420p",
          .width = width,
          .height = height,
          .rotation = rotation};
}

// The defaults describe 48 kHz stereo, which is also what the Opus cases expect to come out.
MediaOutputStream verifyAudio(int index, const char* codec, int channels = 2, const char* layout = "stereo",
                              qint64 sampleRate = 48000) {
  MediaOutputStream stream{.index = index, .codecType = "audio", .codecName = codec, .channels = channels, .sampleRate = sampleRate};
  // A null layout leaves the field as the stream was created, which stands for a probe that
  // reported no layout.
  if (layout) stream.channelLayout = QString::fromUtf8(layout);
  return stream;
}

// The 600 s default applies to inputs and outputs alike, so durations agree unless a case changes
// one of them.
MediaOutputSource verifySource(const char* path, const char* formats, QList<MediaOutputStream> streams,
                               std::optional<double> duration = 600) {
  MediaOutputSource source;
  source.path = QString::fromUtf8(path);
  source.formatName = QString::fromUtf8(formats);
  // The mov family of formats gets the isom brand, since its format list alone cannot tell mp4
  // from mov. Other formats get no brand.
  source.majorBrand = QString::fromUtf8(formats) == QLatin1String(kVerifyMp4Formats) ? std::optional<QString>(QStringLiteral("isom"))
                                                                                     : std::nullopt;
  source.streams = std::move(streams);
  source.duration = duration;
  return source;
}

// A VP9 and Opus webm that the plan turns into an H.264 and AAC mp4.
MediaOutputPlan verifyPlaybackPlan() {
  MediaOutputPlan plan;
  // The sources have to be filled before the mappings, which read their streams from this list.
  plan.sources = {verifySource("/w/in.webm", "matroska,webm", {verifyVideo(0, "vp9", 1920, 1080), verifyAudio(1, "opus")})};
  // The leading 0 is the position of the source in the list, not a stream index. The last value
  // names the encoder, so libx264 here must show up as h264 in the output.
  plan.mappings = {{0, plan.sources[0].streams[0], QStringLiteral("libx264")},
                   {0, plan.sources[0].streams[1], QStringLiteral("aac")}};
  plan.container = QStringLiteral("mp4");
  plan.playbackProfile = true;
  plan.requiresAudio = true;
  return plan;
}

// Matches verifyPlaybackPlan in stream order, picture size, frame count and duration. Change the
// two together, or cases further down will fail for a reason other than the one they name.
MediaOutputSource verifyGoodOutput() {
  return verifySource("/w/out.mp4", kVerifyMp4Formats, {verifyVideo(0, "h264", 1920, 1080), verifyAudio(1, "aac")});
}

// The message of a state error, or a note of what came instead.
std::string verifyFailure(const core::Result<void>& result) {
  // Success becomes a word of its own, so a table can list passing and failing cases in one
  // outcome column.
  if (result.isSuccess()) return "passed";
  // The cast gives null for an error of another type. Its full text is returned then, and the
  // failed comparison shows what really came back.
  const auto* state = dynamic_cast<const database::StateError*>(result.exceptionOrNull().get());
  return state ? state->message().toStdString() : result.toString().toStdString();
}

// The format name is a comma-separated list from the demuxer, while the container is the plan's
// own short name. Some pairs therefore differ in spelling: mkv is found as matroska, and both opus
// and vorbis as ogg.
TEST(MediaOutputVerifyTest, ContainerRule) {
  const struct {
    const char* formats;
    // Brands are four characters long, so the shorter ones keep their trailing spaces. Null means
    // that the file reports no brand.
    const char* brand;
    const char* container;
    bool matches;
  } cases[] = {
      {kVerifyMp4Formats, "isom", "mp4", true},
      {kVerifyMp4Formats, "isom", "m4v", true},
      {kVerifyMp4Formats, "M4A ", "m4a", true},
      // The mov demuxer reads both; only the QuickTime brand makes a QuickTime file.
      {kVerifyMp4Formats, "isom", "mov", false},
      {kVerifyMp4Formats, nullptr, "mov", false},
      {kVerifyMp4Formats, "qt  ", "mov", true},
      {kVerifyMp4Formats, "qt  ", "mp4", false},
      {"matroska,webm", nullptr, "mkv", true},
      {"matroska,webm", nullptr, "webm", true},
      {"matroska,webm", nullptr, "mp4", false},
      {"ogg", nullptr, "opus", true},
      {"ogg", nullptr, "vorbis", true},
      {"aac", nullptr, "aac", true},
      {"mp3", nullptr, "mp3", true},
      {"avi", nullptr, "avi", true},
      {"avi", nullptr, "mkv", false},
      {"flv", nullptr, "flv", true},
      // Whole names only.
      {"matroska", nullptr, "mat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.formats) + " as " + c.container);
    // The stream list stays empty because the container rule looks at the format and the brand.
    MediaOutputSource source = verifySource("/w/x", c.formats, {});
    // Replaces the brand that verifySource picked. Without this line the mov case with a null
    // brand would be tested as isom.
    source.majorBrand = c.brand ? std::optional<QString>(QString::fromUtf8(c.brand)) : std::nullopt;
    EXPECT_EQ(MediaOutputPlan::matchesContainer(source, QString::fromUtf8(c.container)), c.matches);
  }
}

// Each row gives an input stream, the codec asked for and a probed output. The expected output
// follows from the first two: 5.1 input sent to libmp3lame must come out as stereo, so 2 channels
// match and 6 do not.
TEST(MediaOutputVerifyTest, DescriptorExpectsWhatTheCodecWrites) {
  const MediaOutputStream stereo48k = verifyAudio(0, "aac");
  const MediaOutputStream surround = verifyAudio(0, "aac", 6, "5.1");
  // Input and output use this for a missing layout. As input it sets no expectation, so a stereo
  // output matches; as output it is accepted for stereo in an audio-only plan but not in a video
  // plan.
  const MediaOutputStream stereoNoLayout = verifyAudio(0, "aac", 2, nullptr);
  const struct {
    const char* name;
    MediaOutputStream input;
    // This is the name given to the encoder option, or copy. The output carries the codec's name
    // instead, such as hevc for libx265.
    const char* codec;
    MediaOutputStream output;
    bool matches;
    // Rows that leave out the last two fields describe a plan with video and without a chosen
    // sample rate.
    bool audioOnly = false;
    // Applies to encoded audio of an audio-only plan. With 48000 Hz input and 44100 asked for, an
    // aac output must have 44100, while a copy keeps 48000.
    std::optional<int> audioSampleRate = std::nullopt;
  } cases[] = {
      {"copy keeps the codec", verifyVideo(0, "vp9", 640, 360), "copy", verifyVideo(0, "vp9", 640, 360), true},
      {"copy that changed codec", verifyVideo(0, "vp9", 640, 360), "copy", verifyVideo(0, "h264", 640, 360), false},
      {"x264", verifyVideo(0, "vp9", 640, 360), "libx264", verifyVideo(0, "h264", 640, 360), true},
      {"x265", verifyVideo(0, "vp9", 640, 360), "libx265", verifyVideo(0, "hevc", 640, 360), true},
      {"vpx vp9", verifyVideo(0, "h264", 640, 360), "libvpx-vp9", verifyVideo(0, "vp9", 640, 360), true},
      {"vpx vp8", verifyVideo(0, "h264", 640, 360), "libvpx", verifyVideo(0, "vp8", 640, 360), true},
      {"aom", verifyVideo(0, "h264", 640, 360), "libaom-av1", verifyVideo(0, "av1", 640, 360), true},
      {"mpeg4 names itself", verifyVideo(0, "h264", 640, 360), "mpeg4", verifyVideo(0, "mpeg4", 640, 360), true},
      {"video resized", verifyVideo(0, "vp9", 640, 360), "libx264", verifyVideo(0, "h264", 640, 362), false},
      {"cover flag lost", verifyVideo(0, "mjpeg", 600, 600), "copy",
       [] { MediaOutputStream s = verifyVideo(0, "mjpeg", 600, 600); s.attachedPic = true; return s; }(), false},
      {"subrip from srt", MediaOutputStream{.codecType = "subtitle", .codecName = "ass"}, "srt",
       MediaOutputStream{.codecType = "subtitle", .codecName = "subrip"}, true},
      {"opus always 48 kHz", verifyAudio(0, "aac", 2, "stereo", 44100), "libopus", verifyAudio(0, "opus"), true},
      {"opus at 44.1 kHz", verifyAudio(0, "aac", 2, "stereo", 44100), "libopus", verifyAudio(0, "opus", 2, "stereo", 44100), false},
      {"vorbis", stereo48k, "libvorbis", verifyAudio(0, "vorbis"), true},
      {"mp3 downmixes 5.1", surround, "libmp3lame", verifyAudio(0, "mp3"), true},
      {"mp3 kept 6 channels", surround, "libmp3lame", verifyAudio(0, "mp3", 6, "5.1"), false},
      {"aac kept 5.1", surround, "aac", verifyAudio(0, "aac", 6, "5.1"), true},
      {"layout changed", surround, "aac", verifyAudio(0, "aac", 6, "5.1(side)"), false},
      {"channels changed", stereo48k, "aac", verifyAudio(0, "aac", 1, "mono"), false},
      {"audio-only rate", stereo48k, "aac", verifyAudio(0, "aac", 2, "stereo", 44100), true, true, 44100},
      {"audio-only rate missed", stereo48k, "aac", stereo48k, false, true, 44100},
      {"audio-only copy keeps its rate", stereo48k, "copy", stereo48k, true, true, 44100},
      {"rate changed outside audio-only", stereo48k, "aac", verifyAudio(0, "aac", 2, "stereo", 44100), false},
      {"audio-only stereo without layout", stereo48k, "aac", stereoNoLayout, true, true},
      {"audio-only mono without layout", verifyAudio(0, "opus", 1, "mono"), "aac", verifyAudio(0, "aac", 1, nullptr), true, true},
      {"stereo without layout in a video plan", stereo48k, "aac", stereoNoLayout, false},
      {"5.1 without layout", surround, "aac", verifyAudio(0, "aac", 6, nullptr), false, true},
      {"no layout expected", stereoNoLayout, "aac", stereo48k, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan has no sources or container, since the descriptor check works from the mapping, the
    // output stream and the two audio settings below.
    MediaOutputPlan plan;
    plan.audioOnly = c.audioOnly;
    plan.audioSampleRate = c.audioSampleRate;
    EXPECT_EQ(plan.matchesDescriptor({0, c.input, QString::fromUtf8(c.codec)}, c.output), c.matches);
  }
}

// Proves the baseline. If this fails, the outcomes in the next test say little, because they all
// start from the same pair.
TEST(MediaOutputVerifyTest, AFaithfulOutputPasses) {
  EXPECT_EQ(verifyFailure(verifyPlaybackPlan().verify(verifyGoodOutput())), "passed");
}

// The order of the checks is part of what is tested, because verification reports a single
// message: container, then stream count, then each stream, and the closer video checks on a stream
// that has matched.
TEST(MediaOutputVerifyTest, EachBrokenPromiseHasItsMessage) {
  using Change = std::function<void(MediaOutputPlan&, MediaOutputSource&)>;
  const struct {
    const char* name;
    // Gets a plan and an output made for this case alone, so it may alter both freely.
    Change change;
    const char* outcome;
  } cases[] = {
      {"matroska output", [](MediaOutputPlan&, MediaOutputSource& o) { o.formatName = QStringLiteral("matroska,webm"); },
       "Output container differs from plan"},
      {"mp4 for a mov plan",
       [](MediaOutputPlan& p, MediaOutputSource&) {
         // The output still has the isom brand. Its format list does contain mov, yet that is not
         // enough for a mov plan.
         p.container = QStringLiteral("mov");
         p.playbackProfile = false;
       },
       "Output container differs from plan"},
      {"the container is checked first",
       [](MediaOutputPlan&, MediaOutputSource& o) {
         o.formatName = QStringLiteral("avi");
         // Losing the audio would give the message about lost streams. That the container message
         // comes back shows which check ran first.
         o.streams.removeLast();
       },
       "Output container differs from plan"},
      {"audio lost", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams.removeLast(); }, "Output lost or added streams"},
      {"audio added", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams.append(verifyAudio(2, "aac")); },
       "Output lost or added streams"},
      {"subtitle and cover beside the media",
       [](MediaOutputPlan&, MediaOutputSource& o) {
         // Neither addition was planned, and both are allowed. Compare the case above, where one
         // more audio stream is refused.
         o.streams.append(MediaOutputStream{.index = 2, .codecType = "subtitle", .codecName = "mov_text"});
         MediaOutputStream cover = verifyVideo(3, "mjpeg", 600, 600);
         // The flag separates a cover from a second real video stream, although both have the
         // video codec type.
         cover.attachedPic = true;
         o.streams.append(cover);
       },
       "passed"},
      {"a planned subtitle the muxer dropped",
       [](MediaOutputPlan& p, MediaOutputSource&) {
         // The plan now has three mappings and the output two streams. A missing subtitle does not
         // fail the conversion, unlike missing audio.
         const MediaOutputStream subtitle{.index = 2, .codecType = "subtitle", .codecName = "ass"};
         p.sources[0].streams.append(subtitle);
         p.mappings.append({0, subtitle, QStringLiteral("mov_text")});
       },
       "passed"},
      {"streams in another order", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams.swapItemsAt(0, 1); }, "passed"},
      {"video codec changed", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].codecName = QStringLiteral("hevc"); },
       "Output stream 0 is missing, changed or ambiguous"},
      {"video resized", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].width = 1280; },
       "Output stream 0 is missing, changed or ambiguous"},
      {"audio resampled", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[1].sampleRate = 44100; },
       "Output stream 1 is missing, changed or ambiguous"},
      {"audio where video was planned",
       [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0] = verifyAudio(0, "aac"); },
       "Output stream 0 is missing, changed or ambiguous"},
      {"pixel format", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].pixFmt = QStringLiteral("yuv444p"); },
       "Output video profile or resolution changed"},
      {"pixel format of a plain copy",
       [](MediaOutputPlan& p, MediaOutputSource& o) {
         p.container = QStringLiteral("mkv");
         p.playbackProfile = false;
         // A copy must keep the input's codec. Were the input still vp9, the h264 output would
         // fail as a changed stream before the pixel format mattered.
         p.mappings[0].stream.codecName = QStringLiteral("h264");
         p.mappings[0].codec = QStringLiteral("copy");
         // The output container has to follow the plan's mkv, or the container check would end the
         // case early.
         o.formatName = QStringLiteral("matroska,webm");
         // The input has yuv420p, so the format differs here too. Without the playback profile
         // that difference is accepted.
         o.streams[0].pixFmt = QStringLiteral("yuv444p");
       },
       "passed"},
      {"encode left a turn",
       [](MediaOutputPlan&, MediaOutputSource& o) {
         // A picture of 1080x1920 turned by 270 degrees is displayed as 1920x1080, the planned
         // size. The stream is therefore recognised, and the rotation left in an encoded video is
         // what fails.
         o.streams[0].width = 1080;
         o.streams[0].height = 1920;
         o.streams[0].rotation = 270;
       },
       "Output video profile or resolution changed"},
      {"no frames", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].frameCount = 0; }, "Output video lost frames"},
      {"no frames, input count unknown",
       [](MediaOutputPlan& p, MediaOutputSource& o) {
         // With no input count there is nothing to compare, but zero output frames still count as
         // a loss.
         p.mappings[0].stream.frameCount = std::nullopt;
         o.streams[0].frameCount = 0;
       },
       "Output video lost frames"},
      {"more frames", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].frameCount = 301; }, "passed"},
      {"output count unknown", [](MediaOutputPlan&, MediaOutputSource& o) { o.streams[0].frameCount = std::nullopt; }, "passed"},
      // 600 s give a tolerance of 7 s.
      {"5 s longer", [](MediaOutputPlan&, MediaOutputSource& o) { o.duration = 605; }, "passed"},
      {"6 s shorter", [](MediaOutputPlan&, MediaOutputSource& o) { o.duration = 594; }, "passed"},
      {"8 s longer", [](MediaOutputPlan&, MediaOutputSource& o) { o.duration = 608; }, "Output duration changed or is unknown"},
      {"duration unknown", [](MediaOutputPlan&, MediaOutputSource& o) { o.duration = std::nullopt; },
       "Output duration changed or is unknown"},
      {"longest source counts",
       [](MediaOutputPlan& p, MediaOutputSource& o) {
         // The extra source has no streams and only adds a longer duration. Against 600 s an
         // output of 700 s would be far outside the tolerance, so this passes only if 700 is used.
         p.sources.append(verifySource("/w/long.srt", "srt", {}, 700));
         o.duration = 700;
       },
       "passed"},
      {"sources without duration",
       [](MediaOutputPlan& p, MediaOutputSource& o) {
         // With no source duration there is nothing to hold the output to, so even 1 s is
         // accepted.
         p.sources[0].duration = std::nullopt;
         o.duration = 1;
       },
       "passed"},
      {"sources without duration, output without one",
       [](MediaOutputPlan& p, MediaOutputSource& o) {
         p.sources[0].duration = std::nullopt;
         // An unknown output duration fails only when a source duration is known, as the case of
         // that name above shows.
         o.duration = std::nullopt;
       },
       "passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are built anew for each case, so a change cannot leak into the next one.
    MediaOutputPlan plan = verifyPlaybackPlan();
    MediaOutputSource output = verifyGoodOutput();
    c.change(plan, output);
    EXPECT_EQ(verifyFailure(plan.verify(output)), c.outcome);
  }
}

// The phone stores 1920x1080 with a turn of 90 degrees, shown as 1080x1920. A copy must keep the
// size and the turn; an encode must store the turned picture with rotation 0. A wrong displayed
// size means the stream is not recognised, while a right size with a wrong turn fails the later
// video check.
TEST(MediaOutputVerifyTest, ATurnedPhoneVideo) {
  const MediaOutputStream phone = verifyVideo(0, "h264", 1920, 1080, 90);
  const struct {
    const char* codec;
    MediaOutputStream output;
    const char* outcome;
  } cases[] = {
      {"copy", verifyVideo(0, "h264", 1920, 1080, 90), "passed"},
      {"copy", verifyVideo(0, "h264", 1920, 1080, 270), "Output video profile or resolution changed"},
      {"copy", verifyVideo(0, "h264", 1080, 1920, 0), "Output video profile or resolution changed"},
      {"copy", verifyVideo(0, "h264", 1920, 1080, 0), "Output stream 0 is missing, changed or ambiguous"},
      {"libx264", verifyVideo(0, "h264", 1080, 1920, 0), "passed"},
      {"libx264", verifyVideo(0, "h264", 1920, 1080, 90), "Output video profile or resolution changed"},
      {"libx264", verifyVideo(0, "h264", 1920, 1080, 0), "Output stream 0 is missing, changed or ambiguous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " to rotation " + std::to_string(c.output.rotation));
    MediaOutputPlan plan;
    plan.sources = {verifySource("/w/phone.mp4", kVerifyMp4Formats, {phone})};
    plan.mappings = {{0, phone, QString::fromUtf8(c.codec)}};
    plan.container = QStringLiteral("mp4");
    EXPECT_EQ(verifyFailure(plan.verify(verifySource("/w/out.mp4", kVerifyMp4Formats, {c.output}))), c.outcome);
  }
}

// A smaller frame count does not end in a plain state error but in a typed one that names both
// streams, so that a caller can look closer and then verify again with the output stream cleared.
TEST(MediaOutputVerifyTest, FewerFramesAreASuspicionUntilCleared) {
  const MediaOutputPlan plan = verifyPlaybackPlan();
  MediaOutputSource output = verifyGoodOutput();
  // The swap puts the video at index 0 in the source and 1 in the output. With equal indexes a
  // mix-up of the two would go unnoticed.
  output.streams.swapItemsAt(0, 1);
  // Swapping moves the streams but not the index stored in them, so both are renumbered to fit
  // their new positions.
  output.streams[0].index = 0;
  output.streams[1].index = 1;
  // Ten frames fewer than the 300 of the input, but not zero, which would be a definite loss.
  output.streams[1].frameCount = 290;

  // Held in a variable because loss below points into the exception it owns.
  const core::Result<void> suspected = plan.verify(output);
  const auto* loss = dynamic_cast<const MediaOutputFrameLossSuspected*>(suspected.exceptionOrNull().get());
  ASSERT_NE(loss, nullptr) << suspected.toString().toStdString();
  EXPECT_EQ(loss->sourcePath(), QStringLiteral("/w/in.webm"));
  EXPECT_EQ(loss->sourceStreamIndex(), 0);
  EXPECT_EQ(loss->outputPath(), QStringLiteral("/w/out.mp4"));
  EXPECT_EQ(loss->outputStreamIndex(), 1);

  // The set holds output stream indexes. Index 1 clears the video; index 0 is the video's index in
  // the source and the audio's in the output, so it clears nothing here.
  EXPECT_EQ(verifyFailure(plan.verify(output, {1})), "passed");
  EXPECT_FALSE(plan.verify(output, {0}).isSuccess());
}

TEST(MediaOutputVerifyTest, PlaybackTupleJudgesTheOutputWithTheEncodedLevel) {
  using settings::PlaybackPlatformTarget;
  // A 1080p encode for android needs level 4.0, above what the tuple would copy.
  MediaOutputPlan plan = verifyPlaybackPlan();
  // The general playback profile is switched off, so the tuple is what judges profile and level.
  plan.playbackProfile = false;
  plan.playbackTuple = PlaybackOutputTuple{PlaybackPlatformTarget::android, QStringLiteral("android-mp4-h264-aac"),
                                           QStringLiteral("mp4"), QStringLiteral("h264"), QStringLiteral("aac"), false};
  MediaOutputSource output = verifyGoodOutput();
  // The builders leave profile and level unset, so the values the tuple is judged by are filled in
  // here.
  output.streams[0].profile = QStringLiteral("Main");
  output.streams[0].level = 40;
  output.streams[1].profile = QStringLiteral("LC");
  EXPECT_EQ(verifyFailure(plan.verify(output)), "passed");

  // One step above level 4.0, written as 41, goes past what even an encode may have.
  output.streams[0].level = 41;
  EXPECT_EQ(verifyFailure(plan.verify(output)), "Output does not satisfy the playback tuple");

  // The same stream copied may only be at the tuple's own limit.
  output.streams[0].level = 40;
  plan.mappings[0].codec = QStringLiteral("copy");
  // The input codec changes along with the mapping. Otherwise a copy from vp9 to h264 would fail
  // as a changed stream and never reach the tuple.
  plan.mappings[0].stream.codecName = QStringLiteral("h264");
  EXPECT_EQ(verifyFailure(plan.verify(output)), "Output does not satisfy the playback tuple");
}

}  // namespace
}  // namespace app::media_output
