/*
 * Checks which container and codecs a source gets for playback on a target platform, and when its
 * streams are copied or encoded. The fixtures build probe results by hand, so no media file is
 * read. The first tests put single tuples through their shape, format, audio, level and output
 * checks. The later ones run the whole policy and compare its plan or failure, flattened to one
 * line of text, with an expected string. Case tables mostly start from a stream that fits and
 * change one field, so a failing row points at one rule. The device codec switch is state shared
 * by the process, and a scoped guard changes it.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "core/media/device_playback_support.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace app::media_output {
namespace {

using settings::PlaybackPlatformTarget;
using Text = std::optional<QString>;

constexpr auto kAndroid = PlaybackPlatformTarget::android;
constexpr auto kWindows = PlaybackPlatformTarget::windows;
constexpr auto kMacos = PlaybackPlatformTarget::macos;
constexpr auto kIos = PlaybackPlatformTarget::ios;

// Finds a tuple by its exact id. The returned reference points into the list that tuples() hands
// out, so that list has to outlive the call.
const PlaybackOutputTuple& policyTuple(const char* id) {
  const QList<PlaybackOutputTuple>& table = PlaybackOutputPolicy::tuples();
  const auto found = std::find_if(table.begin(), table.end(),
                                  [id](const PlaybackOutputTuple& tuple) { return tuple.id == QLatin1String(id); });
  // A mistyped id in a case table throws here and fails the test with the id as its message,
  // instead of dereferencing the end iterator below.
  if (found == table.end()) throw std::invalid_argument(id);
  return *found;
}

// Takes the stream by value and returns the changed copy, so one base stream can serve many rows
// without a change leaking from one to the next. Change can be any callable that accepts a
// MediaOutputStream reference.
template <typename Change>
MediaOutputStream policyChanged(MediaOutputStream stream, Change change) {
  change(stream);
  return stream;
}

// Builds a video stream with the fields the tuple checks read: 8-bit 4:2:0 pixels, the given size,
// and one rate used both as average and as real frame rate. The codec tag stays unset, so a caller
// that needs a final candidate in a tagged container has to add it.
MediaOutputStream policyVideo(const char* codec, const char* profile, std::optional<qint64> level, int width,
                              int height, double fps = 30) {
  MediaOutputStream stream;
  stream.index = 0;
  stream.codecType = QStringLiteral("video");
  stream.codecName = QString::fromLatin1(codec);
  stream.profile = QString::fromLatin1(profile);
  stream.level = level;
  stream.avgFrameRate = fps;
  stream.rFrameRate = fps;
  stream.pixFmt = QStringLiteral("yuv420p");
  stream.width = width;
  stream.height = height;
  return stream;
}

// Adds the avc1 tag that the Windows, macOS and iOS H.264 tuples ask for. Without it a stream that
// fits can still be copied, but its file is not final there.
MediaOutputStream policyH264(const char* profile, qint64 level, int width, int height, double fps = 30) {
  MediaOutputStream stream = policyVideo("h264", profile, level, width, height, fps);
  stream.codecTag = QStringLiteral("avc1");
  return stream;
}

// The level uses the HEVC scale of thirty times the level number: 93 is level 3.1 and 120 is level
// 4. H.264 levels use ten times the number, so 31 there is also level 3.1, and the two must not be
// compared.
MediaOutputStream policyHevc(qint64 level, int width, int height, double fps = 30) {
  MediaOutputStream stream = policyVideo("hevc", "Main", level, width, height, fps);
  stream.codecTag = QStringLiteral("hvc1");
  return stream;
}

// VP9 streams carry no level in a probe.
MediaOutputStream policyVp9(int width, int height, double fps = 30) {
  return policyVideo("vp9", "Profile 0", std::nullopt, width, height, fps);
}

// Builds audio at index 1, behind the video at index 0. The bit rate of 128000 is below what the
// iOS tuples accept, so a row about bit rates has to override it.
MediaOutputStream policyAudio(const char* codec, qint64 sampleRate = 44100, const char* layout = "stereo",
                              int channels = 2) {
  MediaOutputStream stream;
  stream.index = 1;
  stream.codecType = QStringLiteral("audio");
  stream.codecName = QString::fromLatin1(codec);
  stream.sampleRate = sampleRate;
  stream.channelLayout = QString::fromLatin1(layout);
  stream.channels = channels;
  stream.bitRate = 128000;
  // Only AAC gets a profile and a tag. The AAC tuples test both, while Opus and Vorbis streams are
  // accepted without either.
  if (stream.codecName == QLatin1String("aac")) {
    stream.profile = QStringLiteral("LC");
    stream.codecTag = QStringLiteral("mp4a");
  }
  return stream;
}

MediaOutputStream policyAac() { return policyAudio("aac"); }
// Opus is given 48000 Hz because the Opus tuples refuse a stream marked 44100, which is the
// default of policyAudio.
MediaOutputStream policyOpus() { return policyAudio("opus", 48000); }

// The index of each stream is left as the caller set it. Plans refer to streams by that index and
// not by their place in the list.
MediaOutputSource policyMp4(const char* path, QList<MediaOutputStream> streams) {
  MediaOutputSource source;
  source.path = QString::fromLatin1(path);
  // FFmpeg reports this one format name for both MP4 and QuickTime files, so the major brand has
  // to tell them apart. With isom the source counts as MP4.
  source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  source.majorBrand = QStringLiteral("isom");
  source.streams = std::move(streams);
  return source;
}

MediaOutputSource policyMatroska(const char* path, QList<MediaOutputStream> streams) {
  MediaOutputSource source;
  source.path = QString::fromLatin1(path);
  // Matroska and WebM share this format name and no major brand is set. The rows that expect a
  // WebM tuple therefore rely on the .webm ending of the path.
  source.formatName = QStringLiteral("matroska,webm");
  source.streams = std::move(streams);
  return source;
}

// Turns an error into the reason and message the expected strings use. A type that is none of the
// three below falls through to its own toString(), so a surprising error still shows up readably
// in the mismatch. It is called only for failed results, and the pointer is dereferenced without a
// check.
QString policyFailure(const core::ExceptionPtr& error) {
  if (const auto* unknown = dynamic_cast<const UnknownMediaCodecException*>(error.get())) {
    return QStringLiteral("unknown codec (") + toName(unknown->reason()) + QStringLiteral("): ") + unknown->message();
  }
  if (const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(error.get())) {
    return toName(unfulfillable->reason()) + QStringLiteral(": ") + unfulfillable->message();
  }
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) {
    return QStringLiteral("state: ") + state->message();
  }
  return error->toString();
}

// "<tuple>[ final] | <input>:<stream> <codec>, ..." or the failure.
QString policyOutcome(const core::Result<MediaOutputPlan>& result) {
  // A failed result holds no plan, so this has to return before dataOrThrow() is reached.
  if (result.isFailure()) return policyFailure(result.exceptionOrNull());
  const MediaOutputPlan& plan = result.dataOrThrow();
  QStringList mappings;
  for (const MediaOutputMapping& mapping : plan.mappings) {
    // The input index is the position in the source list and the second number is the index of the
    // stream inside that file. Video and audio from two files therefore read "0:0 copy, 1:0 copy".
    mappings << QStringLiteral("%1:%2 %3").arg(mapping.inputIndex).arg(mapping.stream.index).arg(mapping.codec);
  }
  // A plan without a tuple gets a text of its own, so it shows as a mismatch and not as a null
  // access.
  const QString tuple = plan.playbackTuple ? plan.playbackTuple->id : QStringLiteral("no tuple");
  return tuple + (plan.sourceIsFinal ? QStringLiteral(" final") : QString()) + QStringLiteral(" | ") +
         mappings.join(QStringLiteral(", "));
}

// Has the "reason: message" form that policyFailure() builds, so both the reason name and the
// wording are under test.
const QString kPolicyNoOutput =
    QStringLiteral("noCompatibleOutput: No playback output satisfies the request without changing quality");

// The remote switch that forbids keeping oversized streams in a device codec, on for one test.
class PolicyKeepDeviceCodecOff {
 public:
  // True forbids keeping oversized streams. The switch sits on a singleton, so it affects each
  // policy call in the process for as long as the guard lives.
  PolicyKeepDeviceCodecOff() { core::DevicePlayback::instance().applySwitch(true); }
  // Runs at the end of the scope, also when a test returns early or throws, so later tests see the
  // switch off. It sets false and does not restore an earlier value, so two guards must not
  // overlap.
  ~PolicyKeepDeviceCodecOff() { core::DevicePlayback::instance().applySwitch(false); }
  // A copy would run the destructor twice and lift the ban while the other guard is still alive.
  PolicyKeepDeviceCodecOff(const PolicyKeepDeviceCodecOff&) = delete;
  PolicyKeepDeviceCodecOff& operator=(const PolicyKeepDeviceCodecOff&) = delete;
};

// The order is part of the contract, because the policy falls back on it when two candidates are
// equally good. Moving a row can change which container users get, even though each tuple stays
// the same.
TEST(PlaybackOutputTupleTest, TheTableKeepsItsOrderAndNamesEachTupleByItsParts) {
  const QStringList expected{
      "android-mp4-h264-aac",    "android-mkv-vp9-opus", "android-mkv-vp9-vorbis", "android-webm-vp9-opus",
      "android-webm-vp9-vorbis", "windows-mp4-h264-aac", "windows-mov-h264-aac",   "windows-m4v-h264-aac",
      "windows-mp4-vp9-aac",     "windows-mp4-av1-aac",  "macos-mp4-h264-aac",     "macos-mov-h264-aac",
      "macos-m4v-h264-aac",      "macos-mp4-hevc-aac",   "macos-mov-hevc-aac",     "macos-m4v-hevc-aac",
      "ios-mp4-h264-aac",        "ios-mov-h264-aac",     "ios-m4v-h264-aac",       "ios-mp4-hevc-aac",
      "ios-mov-hevc-aac",        "ios-m4v-hevc-aac"};
  QStringList ids;
  QStringList keepOnly;
  for (const PlaybackOutputTuple& tuple : PlaybackOutputPolicy::tuples()) {
    ids << tuple.id;
    if (tuple.keepOnly) keepOnly << tuple.id;
    // Rebuilds the id from its parts, for example windows, mp4, vp9 and aac to
    // "windows-mp4-vp9-aac". An id that disagrees with the fields of its tuple is caught here,
    // which the plain list comparison below would miss.
    EXPECT_EQ(tuple.id, QStringList({settings::name(tuple.target), tuple.container, tuple.videoCodec, tuple.audioCodec})
                            .join(QLatin1Char('-')));
  }
  EXPECT_EQ(ids, expected);
  // These two tuples can hold a stream that is already in their codec but are never a target for
  // encoding. The build and manual list tests further down depend on that.
  EXPECT_EQ(keepOnly, QStringList({"windows-mp4-vp9-aac", "windows-mp4-av1-aac"}));
}

// Separates the highest level a tuple accepts in a copied stream from the lowest level it gives an
// encode. The two are mostly equal, but the macOS H.264 tuple accepts up to 52 and starts its
// encodes at 51.
TEST(PlaybackOutputTupleTest, TagsAndLevelLimitsFollowTargetContainerAndCodec) {
  struct Case {
    const char* id;
    Text tag;
    int maxLevel;
    int minimumEncodingLevel;  // of a stream with no known frame rate
  };
  // No tag means the tuple does not ask for one, as for android. The HEVC rows hold 93 and the
  // H.264 rows 31 to 52 because the codecs number their levels differently.
  const std::vector<Case> cases{
      {"android-mp4-h264-aac", std::nullopt, 31, 31},           {"android-mkv-vp9-opus", std::nullopt, 31, 31},
      {"windows-mp4-h264-aac", QStringLiteral("avc1"), 51, 51}, {"windows-mp4-vp9-aac", QStringLiteral("vp09"), 51, 51},
      {"windows-mp4-av1-aac", QStringLiteral("av01"), 51, 51},  {"macos-mov-h264-aac", QStringLiteral("avc1"), 52, 51},
      {"macos-m4v-hevc-aac", QStringLiteral("hvc1"), 93, 93},   {"ios-m4v-h264-aac", QStringLiteral("avc1"), 41, 41},
      {"ios-mov-hevc-aac", QStringLiteral("hvc1"), 93, 93},
  };
  // With both rates gone the load per second cannot be worked out, so encodingLevel() has to
  // answer with the minimum of the tuple. The same H.264 stream serves the tuples of the other
  // codecs too.
  const MediaOutputStream noRate = policyChanged(policyH264("Main", 31, 1280, 720), [](MediaOutputStream& s) {
    s.avgFrameRate.reset();
    s.rFrameRate.reset();
  });
  for (const Case& c : cases) {
    const PlaybackOutputTuple& tuple = policyTuple(c.id);
    EXPECT_EQ(tuple.videoTag(), c.tag) << c.id;
    EXPECT_EQ(tuple.maxLevel(), c.maxLevel) << c.id;
    EXPECT_EQ(tuple.encodingLevel(noRate), c.minimumEncodingLevel) << c.id;
  }
}

// Covers size and frame rate alone. A stream that passes can still be refused by videoFormat():
// the android row below accepts a 720p High stream here, though android refuses the High profile.
TEST(PlaybackOutputTupleTest, VideoShapeHoldsEachTargetsSizeRateAndDecoderLimits) {
  struct Case {
    const char* id;
    MediaOutputStream stream;
    bool expected;
    const char* why;
  };
  const auto h264 = [](int width, int height, double fps = 30) { return policyH264("High", 40, width, height, fps); };
  // Sets the two rates apart. A missing real rate is tolerated, while a missing or zero average
  // rate is refused even when the real rate is fine.
  const auto withRates = [](MediaOutputStream stream, std::optional<double> avg, std::optional<double> real) {
    stream.avgFrameRate = avg;
    stream.rFrameRate = real;
    return stream;
  };
  // Sides are compared as longer and shorter, so 1080x1920 passes where 1920x1080 does, and
  // 1920x1200 fails on its shorter side. The rate has a small tolerance: 30.04 passes a limit of
  // 30 and 30.06 does not. Windows also limits macroblocks per second. 3840x2160 is 240 x 135 =
  // 32400 macroblocks, or 972000 per second at 30 fps, which passes. 4096x2304 has 36864, or
  // 1105920 per second, which fails although both sides are allowed.
  const std::vector<Case> cases{
      {"ios-mp4-h264-aac", h264(1920, 1080), true, "at the limit"},
      {"ios-mp4-h264-aac", h264(1080, 1920), true, "portrait"},
      {"ios-mp4-h264-aac", h264(1920, 1200), false, "both sides above the shorter limit"},
      {"ios-mp4-h264-aac", h264(2560, 1080), false, "longer than the longest side"},
      {"ios-mp4-h264-aac", h264(1920, 1080, 30.04), true, "rounding of the frame rate"},
      {"ios-mp4-h264-aac", h264(1920, 1080, 30.06), false, "above the frame rate"},
      {"ios-mp4-h264-aac", withRates(h264(1920, 1080), 30, 60), false, "real frame rate above the limit"},
      {"ios-mp4-h264-aac", withRates(h264(1920, 1080), 30, std::nullopt), true, "no real frame rate"},
      {"ios-mp4-h264-aac", withRates(h264(1920, 1080), std::nullopt, 30), false, "no average frame rate"},
      {"ios-mp4-h264-aac", withRates(h264(1920, 1080), 0, 30), false, "zero frame rate"},
      {"ios-mp4-h264-aac", policyChanged(h264(1920, 1080), [](MediaOutputStream& s) { s.height.reset(); }), false,
       "no height"},
      {"ios-mp4-h264-aac", h264(0, 1080), false, "no width"},
      {"android-mp4-h264-aac", h264(1280, 720), true, "android H.264 limit"},
      {"android-mp4-h264-aac", h264(1920, 1080), false, "above android H.264"},
      {"android-mkv-vp9-opus", policyVp9(1920, 1080), true, "android VP9 limit"},
      {"android-webm-vp9-opus", policyVp9(1920, 1080, 60), false, "android VP9 frame rate"},
      {"macos-mp4-h264-aac", h264(3840, 2160, 60), true, "macOS 4K60"},
      {"macos-mp4-hevc-aac", policyHevc(120, 1920, 1080), false, "HEVC tuples stop at 720p"},
      {"ios-mov-hevc-aac", policyHevc(93, 720, 1280), true, "HEVC portrait 720p"},
      {"windows-mp4-h264-aac", h264(3840, 2160, 30), true, "within the macroblock rate"},
      {"windows-mp4-h264-aac", h264(3840, 2160, 60), false, "above the macroblock rate"},
      {"windows-mp4-h264-aac", h264(4096, 2304, 30), false, "within the sides, above the macroblock rate"},
      {"windows-mp4-h264-aac", h264(64, 48), true, "smallest"},
      {"windows-mp4-h264-aac", h264(64, 40), false, "below the smallest side"},
  };
  for (const Case& c : cases) EXPECT_EQ(policyTuple(c.id).videoShape(c.stream), c.expected) << c.id << ": " << c.why;
}

// The level limit is an argument and not read from the tuple, because an encoded output is checked
// against a different limit than a copied source. The first two rows show it: the same level 52
// stream passes with 52 and fails with 51.
TEST(PlaybackOutputTupleTest, VideoFormatChecksCodecPixelsProfileAndLevel) {
  struct Case {
    const char* id;
    MediaOutputStream stream;
    qint64 limit;
    bool expected;
    const char* why;
  };
  const auto pixels = [](MediaOutputStream stream, const char* format) {
    stream.pixFmt = QString::fromLatin1(format);
    return stream;
  };
  const auto profile = [](MediaOutputStream stream, const char* name) {
    stream.profile = QString::fromLatin1(name);
    return stream;
  };
  // The level of 8 lies above the limit of 0 in the 10-bit row, and that row still passes. AV1 is
  // therefore not held to the level limit.
  const auto av1 = policyVideo("av1", "Main", 8, 7680, 4320);
  // A level of -99 is how FFmpeg marks an unknown one. It is numerically below any limit, so it
  // has to be refused explicitly, just like a missing level. VP9 passes with no level at all,
  // since its probes carry none. Ten-bit pixels are refused for H.264 but accepted for AV1 in its
  // Main profile.
  const std::vector<Case> cases{
      {"macos-mp4-h264-aac", policyH264("High", 52, 1920, 1080), 52, true, "High at the limit"},
      {"macos-mp4-h264-aac", policyH264("High", 52, 1920, 1080), 51, false, "level above the limit"},
      {"macos-mp4-h264-aac", policyH264("High", -99, 1920, 1080), 52, false, "negative level"},
      {"macos-mp4-h264-aac",
       policyChanged(policyH264("High", 40, 1920, 1080), [](MediaOutputStream& s) { s.level.reset(); }), 52, false,
       "no level"},
      {"android-mp4-h264-aac", policyH264("High", 31, 1280, 720), 31, false, "android refuses High"},
      {"android-mp4-h264-aac", policyH264("Constrained Baseline", 31, 1280, 720), 31, true, "baseline"},
      {"macos-mp4-h264-aac", policyH264("High 10", 40, 1920, 1080), 52, false, "High 10"},
      {"macos-mp4-h264-aac", pixels(policyH264("High", 40, 1920, 1080), "yuv420p10le"), 52, false, "10-bit H.264"},
      {"macos-mp4-h264-aac", policyHevc(93, 1280, 720), 52, false, "other codec"},
      {"macos-mp4-hevc-aac", policyHevc(93, 1280, 720), 93, true, "HEVC Main"},
      {"macos-mp4-hevc-aac", profile(policyHevc(93, 1280, 720), "Main 10"), 93, false, "HEVC Main 10"},
      {"android-mkv-vp9-opus", policyVp9(1920, 1080), 0, true, "no level check for VP9"},
      {"android-mkv-vp9-opus", profile(policyVp9(1920, 1080), "Profile 2"), 31, false, "VP9 profile 2"},
      {"windows-mp4-av1-aac", pixels(av1, "yuv420p10le"), 0, true, "10-bit AV1"},
      {"windows-mp4-av1-aac", pixels(av1, "yuv444p"), 51, false, "AV1 4:4:4"},
      {"windows-mp4-av1-aac", profile(av1, "High"), 51, false, "AV1 High"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policyTuple(c.id).videoFormat(c.stream, c.limit), c.expected) << c.id << ": " << c.why;
  }
}

// Keep-only tuples exist for pictures that do not fit H.264 on Windows. Anything smaller has to be
// refused by them, so that it goes to the H.264 tuple instead.
TEST(PlaybackOutputTupleTest, KeepOnlyTuplesTakeOnlyStreamsTooLargeForH264UntilTheSwitchForbidsIt) {
  const PlaybackOutputTuple& vp9 = policyTuple("windows-mp4-vp9-aac");
  struct Case {
    int width;
    int height;
    bool expected;
  };
  // The border is 4096 for the longer side and 2304 for the shorter one, and exceeding either is
  // enough. 5120x2160 is too long, 3840x2400 is too tall, and 4096x2304 still fits exactly.
  // Swapped sides give the same answer.
  const std::vector<Case> cases{
      {7680, 4320, true},  {5120, 2160, true},  {2160, 5120, true},  {3840, 2400, true},
      {4096, 2304, false}, {2304, 4096, false}, {1920, 1080, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vp9.keepsAsIs(policyVp9(c.width, c.height)), c.expected) << c.width << "x" << c.height;
    // acceptsVideo() has to agree with keepsAsIs() here. If it accepted a 1080p VP9 stream, that
    // stream would be kept instead of being encoded to H.264.
    EXPECT_EQ(vp9.acceptsVideo(policyVp9(c.width, c.height)), c.expected) << c.width << "x" << c.height;
  }
  // An unknown size does not count as too large, even when the remaining side of 4320 alone is
  // above the border.
  EXPECT_FALSE(vp9.keepsAsIs(policyChanged(policyVp9(7680, 4320), [](MediaOutputStream& s) { s.width.reset(); })));
  {
    // The braces end the guard before the last check, which then shows that the answer follows the
    // switch at the time of the call and is not remembered from an earlier one.
    PolicyKeepDeviceCodecOff off;
    EXPECT_FALSE(vp9.keepsAsIs(policyVp9(7680, 4320)));
  }
  EXPECT_TRUE(vp9.keepsAsIs(policyVp9(7680, 4320)));
}

// The two expected columns differ on purpose. The shape covers sample rate, layout and channel
// count whatever the codec is, so Opus has a good shape for an AAC tuple. Acceptance adds codec,
// profile and, on iOS, bit rate.
TEST(PlaybackOutputTupleTest, AudioNeedsTheTuplesCodecAndAShapeItCarries) {
  struct Case {
    const char* id;
    MediaOutputStream stream;
    bool shape;
    bool accepted;
  };
  const auto surround = policyAudio("aac", 48000, "5.1", 6);
  // Layout and channel count must match: "stereo" with one channel and "5.1" with five are both
  // refused. Android and Windows take 5.1 AAC, macOS and iOS do not, and "5.1(side)" is refused on
  // Windows although it also has six channels. On iOS 160000 bits per second passes, 192000 fails,
  // and an unknown bit rate fails as well. On macOS an unknown bit rate does no harm.
  const std::vector<Case> cases{
      {"macos-mp4-h264-aac", policyAac(), true, true},
      {"macos-mp4-h264-aac", policyAudio("aac", 22050, "mono", 1), true, true},
      {"macos-mp4-h264-aac", policyAudio("aac", 96000), false, false},
      {"macos-mp4-h264-aac", policyAudio("aac", 44100, "stereo", 1), false, false},
      {"macos-mp4-h264-aac", policyChanged(policyAac(), [](MediaOutputStream& s) { s.channelLayout.reset(); }), false,
       false},
      {"macos-mp4-h264-aac",
       policyChanged(policyAac(), [](MediaOutputStream& s) { s.profile = QStringLiteral("HE-AAC"); }), true, false},
      {"macos-mp4-h264-aac", policyOpus(), true, false},
      {"android-mp4-h264-aac", surround, true, true},
      {"windows-mov-h264-aac", policyAudio("aac", 48000, "5.0", 5), true, true},
      {"windows-mov-h264-aac", policyAudio("aac", 48000, "5.1(side)", 6), false, false},
      {"android-mp4-h264-aac", policyAudio("aac", 48000, "5.1", 5), false, false},
      {"macos-mp4-h264-aac", surround, false, false},
      {"ios-mp4-h264-aac", surround, false, false},
      {"android-mkv-vp9-opus", policyAudio("opus", 48000, "5.1", 6), false, false},
      {"ios-mp4-h264-aac", policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate = 160000; }), true, true},
      {"ios-mp4-h264-aac", policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate = 192000; }), true, false},
      {"ios-mp4-h264-aac", policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate.reset(); }), true, false},
      {"macos-mp4-h264-aac", policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate.reset(); }), true, true},
      {"android-mkv-vp9-opus", policyOpus(), true, true},
      {"android-webm-vp9-opus", policyAudio("opus", 44100), true, false},
      {"android-webm-vp9-vorbis", policyAudio("vorbis", 44100), true, true},
  };
  for (const Case& c : cases) {
    const PlaybackOutputTuple& tuple = policyTuple(c.id);
    const QString stream = c.stream.codecName + QLatin1Char(' ') + c.stream.channelLayout.value_or(QStringLiteral("-"));
    EXPECT_EQ(tuple.audioShape(c.stream), c.shape) << c.id << " " << qPrintable(stream);
    EXPECT_EQ(tuple.acceptsAudio(c.stream), c.accepted) << c.id << " " << qPrintable(stream);
  }
}

// The answer is the lowest level that holds both the picture size and the load per second, raised
// to the minimum of the tuple. It describes what an encode needs and may exceed maxLevel(), as
// 1080p on android does with 40 against 31.
TEST(PlaybackOutputTupleTest, EncodingLevelIsTheFirstLevelWhoseLimitsHoldTheStream) {
  struct Case {
    const char* id;
    MediaOutputStream stream;
    int expected;
  };
  // Sides are rounded up to whole 16-pixel macroblocks. 1920x1080 counts as 120 x 68 = 8160, or
  // 244800 per second at 30 fps, which fits level 4 with its limits of 8192 and 245760. 2048x1040
  // gives 128 x 65 = 8320, too many for levels 4 and 4.1, so the result is 42.
  const auto h264 = [](int width, int height, double fps) { return policyH264("High", 40, width, height, fps); };
  // HEVC counts luma samples instead of macroblocks. 1280x768 is 983040 samples, exactly the
  // picture limit of level 3.1, so it stays at 93. 1920x1080 needs level 4, or 120, and at 60 fps
  // its 124416000 samples per second raise that to 123.
  const auto hevc = [](int width, int height, double fps) { return policyHevc(93, width, height, fps); };
  // The real rate counts when it is at most twice the average. 720p at 25 and 50 is rated at 50:
  // 3600 x 50 = 180000 macroblocks per second, above the 108000 of level 3.1, so the result is 32.
  // At 25 and 60 the real rate is ignored and 31 is enough.
  const auto rates = [](MediaOutputStream stream, double avg, double real) {
    stream.avgFrameRate = avg;
    stream.rFrameRate = real;
    return stream;
  };
  // A picture that no level can hold, such as 16384x16384 for H.264 or 8192x8192 for HEVC, gets
  // the highest level, 62 or 186. VP9 and AV1 keep the fixed value of their tuple whatever the
  // size.
  const std::vector<Case> cases{
      // 3600 macroblocks at 30 fps is exactly the level 3.1 limit.
      {"android-mp4-h264-aac", h264(1280, 720, 30), 31},
      {"android-mp4-h264-aac", h264(1920, 1080, 30), 40},
      // 8192 macroblocks at 30 fps: exactly both level 4 limits.
      {"android-mp4-h264-aac", h264(2048, 1024, 30), 40},
      {"android-mp4-h264-aac", h264(2048, 1040, 30), 42},
      {"android-mp4-h264-aac", rates(h264(1280, 720, 25), 25, 50), 32},
      {"android-mp4-h264-aac", rates(h264(1280, 720, 25), 25, 60), 31},
      {"android-mp4-h264-aac", rates(h264(1280, 720, 30), 30, 25), 31},
      {"ios-mp4-h264-aac", h264(1920, 1080, 30), 41},
      {"ios-mp4-h264-aac", h264(1920, 1080, 60), 42},
      {"ios-mp4-h264-aac", h264(1280, 720, 30), 41},
      {"macos-mp4-h264-aac", h264(1920, 1080, 30), 51},
      {"windows-mp4-h264-aac", h264(3840, 2160, 30), 51},
      {"windows-mp4-h264-aac", h264(3840, 2160, 60), 52},
      {"macos-mov-h264-aac", h264(7680, 4320, 30), 60},
      {"macos-mov-h264-aac", h264(7680, 4320, 60), 61},
      {"macos-mov-h264-aac", h264(7680, 4320, 120), 62},
      {"macos-mov-h264-aac", h264(16384, 16384, 30), 62},
      {"macos-mp4-hevc-aac", hevc(1280, 720, 30), 93},
      {"macos-mp4-hevc-aac", hevc(1280, 768, 30), 93},
      {"macos-mp4-hevc-aac", hevc(1920, 1080, 30), 120},
      {"macos-mp4-hevc-aac", hevc(1920, 1080, 60), 123},
      {"ios-mp4-hevc-aac", hevc(3840, 2160, 30), 150},
      {"ios-mp4-hevc-aac", hevc(3840, 2160, 60), 153},
      {"ios-mp4-hevc-aac", hevc(3840, 2160, 120), 156},
      {"ios-mp4-hevc-aac", hevc(7680, 4320, 30), 180},
      {"ios-mp4-hevc-aac", hevc(7680, 4320, 60), 183},
      {"ios-mp4-hevc-aac", hevc(7680, 4320, 120), 186},
      {"ios-mp4-hevc-aac", hevc(8192, 8192, 30), 186},
      {"android-mkv-vp9-opus", policyVp9(3840, 2160, 60), 31},
      {"windows-mp4-av1-aac", policyVideo("av1", "Main", 8, 7680, 4320, 60), 51},
  };
  for (const Case& c : cases) {
    // The message dereferences width, height and average rate, so a row added here has to set all
    // three.
    EXPECT_EQ(policyTuple(c.id).encodingLevel(c.stream), c.expected)
        << c.id << " " << *c.stream.width << "x" << *c.stream.height << "@" << *c.stream.avgFrameRate;
  }
}

// A finished file is judged by how it was made. A copied stream must stay within maxLevel() of the
// tuple, while an encoded one is measured against the level that encodingLevel() yields for its
// source.
TEST(PlaybackOutputTupleTest, AnOutputIsCheckedAtTheLevelItsEncodesWereGiven) {
  const PlaybackOutputTuple& android = policyTuple("android-mp4-h264-aac");
  // The mappings hold the source stream and not the result. This one decides the allowed level:
  // 1080p at 30 fps gives 40 for H.264 and 120 for HEVC.
  const MediaOutputStream planned = policyH264("High", 40, 1920, 1080);
  const QList<MediaOutputMapping> encoded{{0, planned, QStringLiteral("libx264")},
                                          {0, policyAac(), QStringLiteral("copy")}};
  // Differs from the list above only in the video codec, so the opposite results below come from
  // copying against encoding alone.
  const QList<MediaOutputMapping> copied{{0, planned, QStringLiteral("copy")},
                                         {0, policyAac(), QStringLiteral("copy")}};
  // Shapes are not tested again: the encode kept the 1080p picture.
  const MediaOutputSource output = policyMp4("/o/out.mp4", {policyH264("Main", 40, 1920, 1080), policyAac()});
  EXPECT_TRUE(android.acceptsOutput(output, encoded));
  // As a copy the video is held to the android limit of 31, and its level of 40 is too high.
  EXPECT_FALSE(android.acceptsOutput(output, copied));
  // Level and size are those of the accepted output. Only the High profile differs, which android
  // refuses in an encode too.
  EXPECT_FALSE(
      android.acceptsOutput(policyMp4("/o/out.mp4", {policyH264("High", 40, 1920, 1080), policyAac()}), encoded));
  // The path still ends in .mp4, but the probed format is Matroska. The format of the file
  // decides, not its name.
  EXPECT_FALSE(android.acceptsOutput(policyMatroska("/o/out.mp4", output.streams), encoded));

  const PlaybackOutputTuple& hevc = policyTuple("macos-mp4-hevc-aac");
  // Level 120 is above the 93 this codec's tuples accept in a copy, but it is what an encode of
  // the 1080p30 source is given. Level 123 is one step more than that and has to fail.
  const QList<MediaOutputMapping> hevcEncoded{{0, planned, QStringLiteral("libx265")}};
  EXPECT_TRUE(hevc.acceptsOutput(policyMp4("/o/out.mp4", {policyHevc(120, 1920, 1080), policyAac()}), hevcEncoded));
  EXPECT_FALSE(hevc.acceptsOutput(policyMp4("/o/out.mp4", {policyHevc(123, 1920, 1080), policyAac()}), hevcEncoded));
  // Tagged containers need the tags their devices look for.
  const MediaOutputStream hev1 =
      policyChanged(policyHevc(120, 1920, 1080), [](MediaOutputStream& s) { s.codecTag = QStringLiteral("hev1"); });
  EXPECT_FALSE(hevc.acceptsOutput(policyMp4("/o/out.mp4", {hev1, policyAac()}), hevcEncoded));
  const MediaOutputStream untaggedAudio = policyChanged(policyAac(), [](MediaOutputStream& s) { s.codecTag.reset(); });
  EXPECT_FALSE(hevc.acceptsOutput(policyMp4("/o/out.mp4", {policyHevc(120, 1920, 1080), untaggedAudio}), hevcEncoded));

  // A QuickTime tuple needs a QuickTime file, not an MP4 one.
  const PlaybackOutputTuple& mov = policyTuple("macos-mov-h264-aac");
  const QList<MediaOutputMapping> movCopied{{0, planned, QStringLiteral("copy")}};
  MediaOutputSource quickTime = policyMp4("/o/out.mov", {planned, policyAac()});
  EXPECT_FALSE(mov.acceptsOutput(quickTime, movCopied));
  // Major brands are four characters long, so the two trailing spaces belong to the value. Nothing
  // but the brand changes between the two checks.
  quickTime.majorBrand = QStringLiteral("qt  ");
  EXPECT_TRUE(mov.acceptsOutput(quickTime, movCopied));
}

// A probe is asked for only when the missing field could change the verdict of a tuple for that
// target. Asking more often would probe files again for nothing, and asking too rarely would leave
// the policy without evidence.
TEST(PlaybackOutputPolicyTest, AProbeIsNeededWhenAStreamLacksEvidenceTheTuplesTest) {
  struct Case {
    const char* why;
    MediaOutputStream stream;
    PlaybackPlatformTarget target;
    bool expected;
  };
  const MediaOutputStream h264 = policyH264("High", 40, 1920, 1080);
  // Takes a pointer to member, with auto because the optional fields have different types. The
  // chosen field must accept std::nullopt.
  const auto without = [](MediaOutputStream stream, auto field) {
    stream.*field = std::nullopt;
    return stream;
  };
  MediaOutputStream subtitle;
  subtitle.index = 2;
  subtitle.codecType = QStringLiteral("subtitle");
  subtitle.codecName = QStringLiteral("subrip");
  // Like the subtitle, the cover has no size, rate or pixel format. Neither may trigger a probe,
  // since they are not the streams being played.
  MediaOutputStream cover;
  cover.index = 3;
  cover.codecType = QStringLiteral("video");
  cover.codecName = QStringLiteral("mjpeg");
  cover.attachedPic = true;
  // The rows mirror the tuple checks. The real frame rate may be absent because videoShape()
  // tolerates that. The level counts for H.264 and HEVC but not for VP9, and the bit rate counts
  // for iOS alone.
  const std::vector<Case> cases{
      {"complete H.264", h264, kMacos, false},
      {"H.264 without frame rate", without(h264, &MediaOutputStream::avgFrameRate), kMacos, true},
      {"H.264 without real frame rate", without(h264, &MediaOutputStream::rFrameRate), kMacos, false},
      {"H.264 without pixel format", without(h264, &MediaOutputStream::pixFmt), kMacos, true},
      {"H.264 without profile", without(h264, &MediaOutputStream::profile), kMacos, true},
      {"H.264 without level", without(h264, &MediaOutputStream::level), kMacos, true},
      {"HEVC without level", without(policyHevc(93, 1280, 720), &MediaOutputStream::level), kIos, true},
      {"VP9 without level", policyVp9(1920, 1080), kAndroid, false},
      {"VP9 without profile", without(policyVp9(1920, 1080), &MediaOutputStream::profile), kAndroid, true},
      {"AV1 without profile", without(policyVideo("av1", "Main", 8, 7680, 4320), &MediaOutputStream::profile), kWindows,
       false},
      {"cover picture", cover, kMacos, false},
      {"subtitle", subtitle, kMacos, false},
      {"complete AAC", policyAac(), kIos, false},
      {"AAC without profile", without(policyAac(), &MediaOutputStream::profile), kMacos, true},
      {"audio without sample rate", without(policyAac(), &MediaOutputStream::sampleRate), kMacos, true},
      {"audio without channels", without(policyAac(), &MediaOutputStream::channels), kMacos, true},
      {"audio without layout", without(policyOpus(), &MediaOutputStream::channelLayout), kAndroid, true},
      {"Opus without profile", policyOpus(), kAndroid, false},
      {"audio without bit rate for iOS", without(policyAac(), &MediaOutputStream::bitRate), kIos, true},
      {"audio without bit rate for macOS", without(policyAac(), &MediaOutputStream::bitRate), kMacos, false},
  };
  for (const Case& c : cases) {
    // Each source holds a single stream, so the answer can only come from the stream of that row.
    // Missing video or audio is not a reason to probe.
    EXPECT_EQ(PlaybackOutputPolicy::needsProbe(policyMp4("/d/a.mp4", {c.stream}), c.target), c.expected) << c.why;
  }
}

// One row for expectPolicyBuilds(). The members with defaults come last so that most rows can stop
// after the expected text. The audio request precedes the video request, so a row that asks only
// for a video codec has to pass std::nullopt first.
struct PolicyBuildCase {
  const char* why;
  PlaybackPlatformTarget target;
  QList<MediaOutputSource> sources;
  QString expected;
  Text audioRequest = std::nullopt;
  Text videoRequest = std::nullopt;
  bool requiresAudio = true;
};

// Compares the outcome as text and then checks the parts of a successful plan that the text does
// not show.
void expectPolicyBuilds(const std::vector<PolicyBuildCase>& cases) {
  for (const PolicyBuildCase& c : cases) {
    const core::Result<MediaOutputPlan> result =
        PlaybackOutputPolicy::build(c.sources, c.audioRequest, c.videoRequest, c.requiresAudio, c.target);
    EXPECT_EQ(policyOutcome(result), c.expected) << c.why;
    // A failure has been fully compared as text by now, and it has no plan to inspect.
    if (result.isFailure()) continue;
    const MediaOutputPlan& plan = result.dataOrThrow();
    EXPECT_EQ(plan.sources, c.sources) << c.why;
    // Reads through the tuple without a check, so it relies on build() setting one in each
    // successful plan.
    EXPECT_EQ(plan.container, plan.playbackTuple->container) << c.why;
    EXPECT_EQ(plan.requiresAudio, c.requiresAudio) << c.why;
    // The policy settles only streams, container and tuple. Profile, audio-only mode, audio bit
    // rate, tags and chapters have to come out empty.
    EXPECT_FALSE(plan.playbackProfile) << c.why;
    EXPECT_FALSE(plan.audioOnly) << c.why;
    EXPECT_FALSE(plan.audioBitrateKbps) << c.why;
    EXPECT_TRUE(plan.tags.empty() && plan.chapters.isEmpty()) << c.why;
  }
}

// A final source, one that can be used as it is, wins over table order. Next comes copying the
// video, then copying the audio, and among equals the first tuple of the table. VP9 with AAC on
// android shows the middle step: the MP4 tuple could copy the audio but would encode the video, so
// the Matroska tuple with Opus wins.
TEST(PlaybackOutputPolicyTest, BuildPicksTheCandidateThatReEncodesLeast) {
  const MediaOutputStream fullHd = policyH264("High", 40, 1920, 1080);
  const MediaOutputStream androidHd = policyH264("Main", 31, 1280, 720);
  // Matroska and WebM do not take a turned stream as a copy, while MP4 does. The same rotation
  // therefore forces an encode in one row and changes nothing in another.
  const auto rotated = [](MediaOutputStream stream) {
    stream.rotation = 90;
    return stream;
  };
  const auto webmVp9 = [](MediaOutputStream stream) {
    stream.codecTag.reset();
    return stream;
  };
  MediaOutputStream subtitle;
  subtitle.index = 2;
  subtitle.codecType = QStringLiteral("subtitle");
  subtitle.codecName = QStringLiteral("subrip");
  MediaOutputStream cover;
  cover.index = 3;
  cover.codecType = QStringLiteral("video");
  cover.codecName = QStringLiteral("mjpeg");
  cover.attachedPic = true;
  // It is the only stream of its own file and so has index 0 there, which the plan shows as 1:0.
  MediaOutputStream separateAudio = policyAac();
  separateAudio.index = 0;
  // The Windows VP9 tuple asks for the vp09 tag, so this stream needs it for its MP4 to count as
  // final.
  const MediaOutputStream vp9Uhd8k =
      policyChanged(policyVp9(7680, 4320), [](MediaOutputStream& s) { s.codecTag = QStringLiteral("vp09"); });
  const MediaOutputStream vp9FullHd =
      policyChanged(policyVp9(1920, 1080), [](MediaOutputStream& s) { s.codecTag = QStringLiteral("vp09"); });

  // Clip.M4V fits the streams of the mp4, mov and m4v tuples alike, but only m4v matches its name,
  // whatever the case, and is final. Encoding needs even sides, so 1919x1080 has no output on
  // android, while 1279x720 is fine because it is copied. Surround sound that a target cannot play
  // fails the build and is never reduced to stereo. A requested codec narrows the table first, so
  // asking for Opus on android gives up the H.264 tuple that would have copied both streams.
  expectPolicyBuilds({
      {"a fitting MP4 is kept as it is",
       kMacos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAac()})},
       "macos-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"a final candidate wins the table order",
       kMacos,
       {policyMp4("/d/Clip.M4V", {fullHd, policyAac()})},
       "macos-m4v-h264-aac final | 0:0 copy, 0:1 copy"},
      {"a file named otherwise is copied into the first tuple",
       kMacos,
       {policyMp4("/d/clip.bin", {fullHd, policyAac()})},
       "macos-mp4-h264-aac | 0:0 copy, 0:1 copy"},
      {"untagged H.264 is not final in a tagged container",
       kMacos,
       {policyMp4("/d/clip.mp4",
                  {policyChanged(fullHd, [](MediaOutputStream& s) { s.codecTag.reset(); }), policyAac()})},
       "macos-mp4-h264-aac | 0:0 copy, 0:1 copy"},
      {"HEVC above 720p is encoded to H.264",
       kMacos,
       {policyMp4("/d/clip.mp4", {policyHevc(120, 1920, 1080), policyAac()})},
       "macos-mp4-h264-aac | 0:0 libx264, 0:1 copy"},
      {"8K VP9 stays VP9 on Windows",
       kWindows,
       {policyMp4("/d/clip.mp4", {vp9Uhd8k, policyAac()})},
       "windows-mp4-vp9-aac final | 0:0 copy, 0:1 copy"},
      {"1080p VP9 is encoded to H.264 on Windows",
       kWindows,
       {policyMp4("/d/clip.mp4", {vp9FullHd, policyAac()})},
       "windows-mp4-h264-aac | 0:0 libx264, 0:1 copy"},
      {"a keep-only tuple never encodes",
       kWindows,
       {policyMp4("/d/clip.mp4", {vp9FullHd, policyAac()})},
       kPolicyNoOutput,
       std::nullopt,
       QStringLiteral("vp9")},
      {"an odd width cannot be encoded",
       kAndroid,
       {policyMp4("/d/clip.mp4", {policyH264("High", 40, 1919, 1080), policyAac()})},
       kPolicyNoOutput},
      {"an odd height leaves Windows nothing",
       kWindows,
       {policyMp4("/d/clip.mp4",
                  {policyChanged(vp9FullHd, [](MediaOutputStream& s) { s.height = 1081; }), policyAac()})},
       kPolicyNoOutput},
      {"an odd width is fine when the stream is copied",
       kAndroid,
       {policyMp4("/d/clip.mp4", {policyH264("Main", 31, 1279, 720), policyAac()})},
       "android-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"5.1 AAC is copied for android",
       kAndroid,
       {policyMp4("/d/clip.mp4", {androidHd, policyAudio("aac", 48000, "5.1", 6)})},
       "android-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"5.1 AAC is copied for Windows",
       kWindows,
       {policyMp4("/d/clip.mp4", {fullHd, policyAudio("aac", 48000, "5.1", 6)})},
       "windows-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"5.1 is never downmixed for macOS",
       kMacos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAudio("aac", 48000, "5.1", 6)})},
       kPolicyNoOutput},
      {"5.1 is never downmixed for iOS",
       kIos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAudio("aac", 48000, "5.1", 6)})},
       kPolicyNoOutput},
      {"loud iOS audio is encoded again",
       kIos,
       {policyMp4("/d/clip.mp4",
                  {fullHd, policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate = 320000; })})},
       "ios-mp4-h264-aac | 0:0 copy, 0:1 aac"},
      {"a requested H.265 selects the HEVC tuples",
       kMacos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAac()})},
       "macos-mp4-hevc-aac | 0:0 libx265, 0:1 copy",
       std::nullopt,
       QStringLiteral(" H265 ")},
      {"a requested Opus leaves only the Opus tuples",
       kAndroid,
       {policyMp4("/d/clip.mp4", {androidHd, policyAac()})},
       "android-mkv-vp9-opus | 0:0 libvpx-vp9, 0:1 libopus",
       QStringLiteral("OPUS")},
      {"an audio request means nothing without audio",
       kAndroid,
       {policyMp4("/d/clip.mp4", {androidHd})},
       "android-mp4-h264-aac final | 0:0 copy",
       QStringLiteral("opus"),
       std::nullopt,
       false},
      {"\"auto\" requests nothing",
       kAndroid,
       {policyMp4("/d/clip.mp4", {androidHd, policyAac()})},
       "android-mp4-h264-aac final | 0:0 copy, 0:1 copy",
       QStringLiteral("Auto"),
       QStringLiteral(" ")},
      {"a codec no tuple offers",
       kMacos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAac()})},
       kPolicyNoOutput,
       QStringLiteral("mp3")},
      {"keeping the video beats keeping the audio",
       kAndroid,
       {policyMatroska("/d/clip.mkv", {webmVp9(policyVp9(1920, 1080)), policyAac()})},
       "android-mkv-vp9-opus | 0:0 copy, 0:1 libopus"},
      {"WebM VP9 with Opus is final in WebM",
       kAndroid,
       {policyMatroska("/d/clip.webm", {webmVp9(policyVp9(1920, 1080)), policyOpus()})},
       "android-webm-vp9-opus final | 0:0 copy, 0:1 copy"},
      {"a turned stream is not copied into Matroska",
       kAndroid,
       {policyMatroska("/d/clip.webm", {rotated(webmVp9(policyVp9(1920, 1080))), policyOpus()})},
       "android-mkv-vp9-opus | 0:0 libvpx-vp9, 0:1 copy"},
      {"a turned stream with an odd side has no output",
       kAndroid,
       {policyMatroska("/d/clip.webm", {rotated(webmVp9(policyVp9(1920, 1079))), policyOpus()})},
       kPolicyNoOutput},
      {"MP4 keeps a turned stream",
       kMacos,
       {policyMp4("/d/clip.mp4", {rotated(fullHd), policyAac()})},
       "macos-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"separate video and audio files are never final",
       kMacos,
       {policyMp4("/d/v.mp4", {fullHd}), policyMp4("/d/a.m4a", {separateAudio})},
       "macos-mp4-h264-aac | 0:0 copy, 1:0 copy"},
      {"subtitles and covers follow the container rules",
       kMacos,
       {policyMp4("/d/clip.mp4", {fullHd, policyAac(), subtitle, cover})},
       "macos-mp4-h264-aac final | 0:0 copy, 0:1 copy, 0:2 mov_text, 0:3 copy"},
  });
}

TEST(PlaybackOutputPolicyTest, ForbiddingDeviceCodecsLeavesOnlyH264ForLargeStreams) {
  const MediaOutputStream vp9Uhd8k =
      policyChanged(policyVp9(7680, 4320), [](MediaOutputStream& s) { s.codecTag = QStringLiteral("vp09"); });
  // Has to exist before the build below runs, and it stays in force to the end of the test. The
  // keep-only VP9 tuple then refuses the 8K stream, which leaves an H.264 encode at full size as
  // the outcome.
  PolicyKeepDeviceCodecOff off;
  expectPolicyBuilds({{"8K VP9 with the switch on",
                       kWindows,
                       {policyMp4("/d/clip.mp4", {vp9Uhd8k, policyAac()})},
                       "windows-mp4-h264-aac | 0:0 libx264, 0:1 copy"}});
}

// Tells the failure reasons apart. A broken structure, an unknown codec, missing evidence and a
// stream that fits nowhere each have their own text, and callers would lose that distinction if
// all ended as noCompatibleOutput.
TEST(PlaybackOutputPolicyTest, BuildRefusesBrokenOrUnknownInputsBeforeTryingTuples) {
  const MediaOutputStream fullHd = policyH264("High", 40, 1920, 1080);
  // Its type is not video, audio or subtitle, so no container can take it. The reason becomes
  // unsupportedStreams, although the message is the same as in kPolicyNoOutput.
  MediaOutputStream foreign;
  foreign.index = 2;
  foreign.codecType = QStringLiteral("unknown");
  foreign.codecName = QStringLiteral("bin_data");
  // An unknown codec is fatal for audio but not for a subtitle: this stream is left out of the
  // plan, and the file still counts as final.
  MediaOutputStream unnamedSubtitle;
  unnamedSubtitle.index = 2;
  unnamedSubtitle.codecType = QStringLiteral("subtitle");
  unnamedSubtitle.codecName = QStringLiteral("unknown");
  const QString missing = QStringLiteral("state: Required video/audio structure is missing");
  // Used when a fitting stream lacks a field its target tests. The policy reports that instead of
  // encoding the stream on a guess.
  const QString evidence = QStringLiteral("unknownCompatibility: Unknown playback compatibility evidence");

  // A cover picture does not count as video, and a video without a height does not either, so both
  // end as missing structure. The audio codec " Unknown" has a space and a capital to show that
  // the name is trimmed and lower-cased before it is recognised. The missing bit rate is an error
  // only because the target is iOS.
  expectPolicyBuilds({
      {"no source", kMacos, {}, QStringLiteral("state: Missing or invalid sources")},
      {"no video", kMacos, {policyMp4("/d/a.m4a", {policyAac()})}, missing},
      {"only a cover picture",
       kMacos,
       {policyMp4("/d/a.m4a", {policyChanged(policyVideo("mjpeg", "Baseline", std::nullopt, 600, 600),
                                             [](MediaOutputStream& s) { s.attachedPic = true; }),
                               policyAac()})},
       missing},
      {"a video without a height",
       kMacos,
       {policyMp4("/d/v.mp4", {policyChanged(fullHd, [](MediaOutputStream& s) { s.height.reset(); }), policyAac()})},
       missing},
      {"required audio is absent", kMacos, {policyMp4("/d/v.mp4", {fullHd})}, missing},
      {"absent audio that is not required",
       kMacos,
       {policyMp4("/d/v.mp4", {fullHd})},
       "macos-mp4-h264-aac final | 0:0 copy",
       std::nullopt,
       std::nullopt,
       false},
      {"an unknown audio codec",
       kMacos,
       {policyMp4("/d/v.mp4",
                  {fullHd, policyChanged(policyAac(), [](MediaOutputStream& s) { s.codecName = " Unknown"; })})},
       QStringLiteral("unknown codec (unknownCodec): Unknown stream codec")},
      {"an unknown subtitle codec is dropped",
       kMacos,
       {policyMp4("/d/v.mp4", {fullHd, policyAac(), unnamedSubtitle})},
       "macos-mp4-h264-aac final | 0:0 copy, 0:1 copy"},
      {"missing level",
       kMacos,
       {policyMp4("/d/v.mp4", {policyChanged(fullHd, [](MediaOutputStream& s) { s.level.reset(); }), policyAac()})},
       evidence},
      {"missing bit rate for iOS",
       kIos,
       {policyMp4("/d/v.mp4", {fullHd, policyChanged(policyAac(), [](MediaOutputStream& s) { s.bitRate.reset(); })})},
       evidence},
      {"a stream no container can hold",
       kMacos,
       {policyMp4("/d/v.mp4", {fullHd, policyAac(), foreign})},
       QStringLiteral("unsupportedStreams: No playback output satisfies the request without changing quality")},
  });
}

// A list holds "auto" and the codecs that still have a tuple together with the codec already
// chosen on the other side. Windows offers neither VP9 nor AV1, because its tuples for them cannot
// encode.
TEST(PlaybackOutputPolicyTest, ManualCodecListsFollowTheTargetsTuples) {
  struct Case {
    PlaybackPlatformTarget target;
    Text other;
    QStringList video;
    QStringList audio;
  };
  // HEVC is listed as "h265", although the tuples call it hevc. Vorbis is not offered for android
  // even though two tuples carry it. A choice of "auto" on the other side narrows nothing, just
  // like no choice.
  const std::vector<Case> cases{
      {kAndroid, std::nullopt, {"auto", "h264", "vp9"}, {"auto", "aac", "opus"}},
      {kAndroid, QStringLiteral("auto"), {"auto", "h264", "vp9"}, {"auto", "aac", "opus"}},
      {kWindows, std::nullopt, {"auto", "h264"}, {"auto", "aac"}},
      {kMacos, std::nullopt, {"auto", "h264", "h265"}, {"auto", "aac"}},
      {kIos, std::nullopt, {"auto", "h264", "h265"}, {"auto", "aac"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaybackOutputPolicy::manualVideoCodecs(c.other, c.target), c.video)
        << settings::name(c.target).toStdString();
    EXPECT_EQ(PlaybackOutputPolicy::manualAudioCodecs(c.other, c.target), c.audio)
        << settings::name(c.target).toStdString();
  }
  // VP9 rules out the android MP4 tuple and with it AAC, so Opus is all that remains next to
  // "auto".
  EXPECT_EQ(PlaybackOutputPolicy::manualAudioCodecs(QStringLiteral("vp9"), kAndroid), QStringList({"auto", "opus"}));
  EXPECT_EQ(PlaybackOutputPolicy::manualAudioCodecs(QStringLiteral("H265"), kIos), QStringList({"auto", "aac"}));
  // The only Windows tuple with VP9 is keep-only, so no audio codec can be offered with it.
  EXPECT_EQ(PlaybackOutputPolicy::manualAudioCodecs(QStringLiteral("vp9"), kWindows), QStringList({"auto"}));
  EXPECT_EQ(PlaybackOutputPolicy::manualVideoCodecs(QStringLiteral(" Opus"), kAndroid), QStringList({"auto", "vp9"}));
  // Vorbis cannot be picked from a list, but as the other choice it still narrows the video codecs
  // to VP9.
  EXPECT_EQ(PlaybackOutputPolicy::manualVideoCodecs(QStringLiteral("vorbis"), kAndroid), QStringList({"auto", "vp9"}));
  EXPECT_EQ(PlaybackOutputPolicy::manualVideoCodecs(QStringLiteral("aac"), kMacos),
            QStringList({"auto", "h264", "h265"}));
}

// The result is the codec name the tuples use, or nothing when the request is blank or "auto".
// Only "h265" is translated to "hevc". A spelling such as "h.265" passes through unchanged and so
// matches no tuple.
TEST(PlaybackOutputPolicyTest, CodecRequestsAreReadTrimmedAndLowerCased) {
  const std::vector<std::pair<Text, Text>> cases{
      {std::nullopt, std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("  "), std::nullopt},
      {QStringLiteral(" AUTO "), std::nullopt},
      {QStringLiteral("H265"), QStringLiteral("hevc")},
      {QStringLiteral(" hevc"), QStringLiteral("hevc")},
      {QStringLiteral("VP9 "), QStringLiteral("vp9")},
      {QStringLiteral("h.265"), QStringLiteral("h.265")},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(normalizedCodecRequest(request), expected) << request.value_or(QStringLiteral("<none>")).toStdString();
  }
}

}  // namespace
}  // namespace app::media_output
