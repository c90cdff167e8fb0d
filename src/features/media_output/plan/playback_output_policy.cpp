/*
 * Picks the container and codecs in which a set of sources can play on one platform, and decides
 * for each media stream whether it is copied or encoded. A fixed table lists the combinations;
 * build checks the sources, tries the rows that fit the request, and ranks the resulting plans so
 * that the least re-encoding wins. The tuple methods hold the limits behind those decisions, and
 * they also give the encoder its level and check a finished output. Helpers signal failure by
 * raising, which the public build turns into a failed result. Sources with missing probe data are
 * refused before any row is tried.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "core/media/device_playback_support.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

namespace app::media_output {
namespace {

using settings::PlaybackPlatformTarget;

// Largest frame rate that still counts as the limit: probes report 30000/1001 and friends, and
// rounding must not push a 30 fps stream out.
constexpr double kPlaybackPolicyFrameRateSlack = 0.05;
// Windows' decoder budget in macroblocks per second (H.264 level 5.1).
constexpr qint64 kPlaybackPolicyWindowsMacroblockRate = 983040;
// Applies to both sides, and only where the shape limit asks for the Windows decoder checks.
constexpr int kPlaybackPolicyWindowsMinimumSide = 48;
// Beyond this, a stream is too large for any H.264 tuple and may only be kept in its own codec.
constexpr int kPlaybackPolicyKeepLongestSide = 4096;
// Together with the longest side this is the exact complement of the Windows shape limit:
// 4096x2304 still counts as a normal shape, 4096x2306 does not. A Windows stream therefore never
// passes both size tests.
constexpr int kPlaybackPolicyKeepShortestSide = 2304;

// longestSide bounds both sides, shortestSide only the smaller one, so orientation does not
// matter. windowsDecoder adds the macroblock budget and the minimum side.
struct PlaybackPolicyShapeLimit {
  int longestSide;
  int shortestSide;
  double frameRate;
  bool windowsDecoder;
};

// ITU-T H.264 Annex A, table A-1: MaxFS in macroblocks, MaxMBPS in macroblocks per second.
struct PlaybackPolicyH264Level {
  // Ten times the level number, as probes report H.264: 31 is level 3.1.
  int level;
  qint64 maxFrameSize;
  qint64 maxMacroblockRate;
};
// Must stay in ascending order: encodingLevel takes the first entry that fits and falls back to
// the last. It starts at 31 because no target has a lower minimum.
constexpr std::array<PlaybackPolicyH264Level, 11> kPlaybackPolicyH264Levels{{
    {31, 3600, 108000},
    {32, 5120, 216000},
    {40, 8192, 245760},
    {41, 8192, 245760},
    {42, 8704, 522240},
    {50, 22080, 589824},
    {51, 36864, 983040},
    {52, 36864, 2073600},
    {60, 139264, 4177920},
    {61, 139264, 8355840},
    {62, 139264, 16711680},
}};

// ITU-T H.265 Annex A, tables A.8 and A.9 (general tier): MaxLumaPs in samples, MaxLumaSr in
// samples per second. Levels in the probe's unit (level × 30).
struct PlaybackPolicyHevcLevel {
  int level;
  qint64 maxLumaPictureSize;
  qint64 maxLumaSampleRate;
};
// Ascending for the same reason as the H.264 table. The first entry, 93 (3.1 × 30), is both the
// minimum for encoding and the limit for copying HEVC.
constexpr std::array<PlaybackPolicyHevcLevel, 9> kPlaybackPolicyHevcLevels{{
    {93, 983040, 33177600},
    {120, 2228224, 66846720},
    {123, 2228224, 133693440},
    {150, 8912896, 267386880},
    {153, 8912896, 534773760},
    {156, 8912896, 1069547520},
    {180, 35651584, 1069547520},
    {183, 35651584, 2139095040},
    {186, 35651584, 4278190080},
}};

bool playbackPolicyIs(const QString& text, const char* value) { return text == QLatin1String(value); }

// Cover art is stored as a video stream too. Leaving it out here keeps it from being measured,
// encoded or counted as the video of a source.
bool playbackPolicyIsPrimaryVideo(const MediaOutputStream& stream) {
  return playbackPolicyIs(stream.codecType, "video") && !stream.attachedPic;
}

bool playbackPolicyIsAudio(const MediaOutputStream& stream) { return playbackPolicyIs(stream.codecType, "audio"); }

bool playbackPolicyHasText(const std::optional<QString>& text, std::initializer_list<const char*> values) {
  // An unreported value matches nothing, so a stream with a missing profile or pixel format is not
  // accepted for copying.
  if (!text) return false;
  for (const char* value : values) {
    if (*text == QLatin1String(value)) return true;
  }
  return false;
}

bool playbackPolicyWithinRate(double rate, double limit) {
  return rate > 0 && rate <= limit + kPlaybackPolicyFrameRateSlack;  // false for NaN too
}

// Partial blocks count as whole ones: 1920x1080 is 120 × 68 = 8160. Widening before the addition
// keeps the sum and the product out of int range problems.
qint64 playbackPolicyMacroblocks(int width, int height) {
  return ((static_cast<qint64>(width) + 15) / 16) * ((static_cast<qint64>(height) + 15) / 16);
}

PlaybackPolicyShapeLimit playbackPolicyShapeLimit(const PlaybackOutputTuple& tuple) {
  // Tested before the target, so macOS and iOS share one HEVC limit, smaller than the one they
  // have for H.264.
  if (playbackPolicyIs(tuple.videoCodec, "hevc")) return {1280, 720, 30, false};
  switch (tuple.target) {
    case PlaybackPlatformTarget::android:
      if (playbackPolicyIs(tuple.videoCodec, "vp9")) return {1920, 1080, 30, false};
      return {1280, 720, 30, false};
    case PlaybackPlatformTarget::windows: return {4096, 2304, 60, true};
    case PlaybackPlatformTarget::macos: return {3840, 2160, 60, false};
    case PlaybackPlatformTarget::ios: return {1920, 1080, 30, false};
  }
  return {1280, 720, 30, false};
}

// The lowest level an encode is given, even when the picture would need less: 1280x720 at 30 fps
// fits level 31 but is written as 41 on iOS. It is separate from maxLevel, which bounds what may
// be copied.
int playbackPolicyMinimumLevel(const PlaybackOutputTuple& tuple) {
  if (playbackPolicyIs(tuple.videoCodec, "hevc")) return 93;
  switch (tuple.target) {
    case PlaybackPlatformTarget::android: return 31;
    case PlaybackPlatformTarget::ios: return 41;
    case PlaybackPlatformTarget::macos:
    case PlaybackPlatformTarget::windows: return 51;
  }
  return 51;
}

// This platform's ffmpeg drops the display rotation when it copies a video stream into Matroska or
// WebM, and a later packaging pass would copy it again: a turned stream is encoded upright instead.
bool playbackPolicyCopyLosesRotation(const PlaybackOutputTuple& tuple, const MediaOutputStream& stream) {
  return stream.rotation != 0 &&
         (playbackPolicyIs(tuple.container, "mkv") || playbackPolicyIs(tuple.container, "webm"));
}

// Used both for choosing the codec and for deciding whether the source is already the output, so
// that the two cannot disagree about a turned stream.
bool playbackPolicyCopiesVideo(const PlaybackOutputTuple& tuple, const MediaOutputStream& stream) {
  return tuple.acceptsVideo(stream) && !playbackPolicyCopyLosesRotation(tuple, stream);
}

// An unmatched codec falls through to H.264. The table's AV1 rows are keep-only, and those are
// given up before an encoder is asked for.
QString playbackPolicyVideoEncoder(const PlaybackOutputTuple& tuple) {
  if (playbackPolicyIs(tuple.videoCodec, "hevc")) return QStringLiteral("libx265");
  if (playbackPolicyIs(tuple.videoCodec, "vp9")) return QStringLiteral("libvpx-vp9");
  if (playbackPolicyIs(tuple.videoCodec, "av1")) return QStringLiteral("libaom-av1");
  return QStringLiteral("libx264");
}

QString playbackPolicyAudioEncoder(const PlaybackOutputTuple& tuple) {
  if (playbackPolicyIs(tuple.audioCodec, "opus")) return QStringLiteral("libopus");
  if (playbackPolicyIs(tuple.audioCodec, "vorbis")) return QStringLiteral("libvorbis");
  return QStringLiteral("aac");
}

// Builds one table row. The id joins target, container and both codecs with hyphens, for instance
// the target's name followed by "-mp4-h264-aac".
PlaybackOutputTuple playbackPolicyRow(PlaybackPlatformTarget target, const char* container, const char* videoCodec,
                                      const char* audioCodec, bool keepOnly = false) {
  const QString containerText = QString::fromLatin1(container);
  const QString videoText = QString::fromLatin1(videoCodec);
  const QString audioText = QString::fromLatin1(audioCodec);
  return PlaybackOutputTuple{
      .target = target,
      .id = settings::name(target) + QLatin1Char('-') + containerText + QLatin1Char('-') + videoText +
            QLatin1Char('-') + audioText,
      .container = containerText,
      .videoCodec = videoText,
      .audioCodec = audioText,
      .keepOnly = keepOnly,
  };
}

// Never returns, so callers may rely on the checked condition in the statements that follow. The
// same holds for the helper below.
[[noreturn]] void playbackPolicyStateError(const char* message) {
  core::raise(std::make_shared<const database::StateError>(QString::fromLatin1(message)));
}

[[noreturn]] void playbackPolicyUnfulfillable(const char* message, MediaSourceFallbackReason reason) {
  core::raise(std::make_shared<const UnfulfillableMediaOutputException>(QString::fromLatin1(message), reason));
}

// The plain plan's mappings with each media codec decided for `tuple`; nothing when the tuple
// would have to change the quality of a stream (or cannot encode it at all).
std::optional<QList<MediaOutputMapping>> playbackPolicyDecide(const PlaybackOutputTuple& tuple,
                                                              const QList<MediaOutputMapping>& plain) {
  // Works on copies and leaves the plain plan untouched. Mappings that are neither primary video
  // nor audio keep the codec the plain plan gave them.
  QList<MediaOutputMapping> decided;
  decided.reserve(plain.size());
  for (const MediaOutputMapping& mapping : plain) {
    MediaOutputMapping next = mapping;
    const MediaOutputStream& stream = mapping.stream;
    if (playbackPolicyIsPrimaryVideo(stream)) {
      // Copying is tried before keepOnly is looked at, so a keep-only row survives only when each
      // primary video stream can be copied.
      if (playbackPolicyCopiesVideo(tuple, stream)) {
        next.codec = QStringLiteral("copy");
      } else {
        // 4:2:0 encoders need even sides; scaling by a pixel would change the picture.
        const bool oddSide = stream.width.value_or(0) % 2 != 0 || stream.height.value_or(0) % 2 != 0;
        // A missing size counts as 0, which is even; build has already refused such streams. A
        // 1279x720 stream that cannot be copied rules out the row.
        if (tuple.keepOnly || oddSide) return std::nullopt;
        next.codec = playbackPolicyVideoEncoder(tuple);
      }
    } else if (playbackPolicyIsAudio(stream)) {
      if (tuple.acceptsAudio(stream)) {
        next.codec = QStringLiteral("copy");
      } else {
        // Only the codec may change: a layout or rate the tuple cannot carry would be remixed.
        if (!tuple.audioShape(stream)) return std::nullopt;
        // Reached when the shape fits but the codec, profile, bit rate or Opus sample rate does
        // not: 44100 Hz stereo MP3 becomes AAC in an AAC row.
        next.codec = playbackPolicyAudioEncoder(tuple);
      }
    }
    decided.append(std::move(next));
  }
  return decided;
}

// A plan with the figures used to rank it. mediaEncodes includes the video encodes, and order is
// the row's index in the whole table, not among the rows of one target.
struct PlaybackPolicyCandidate {
  MediaOutputPlan plan;
  int videoEncodes = 0;
  int mediaEncodes = 0;
  int order = 0;
};

// Raises on failure instead of returning an error. The order of the checks decides which error is
// reported: structure first, then unknown codecs, then missing probe data, and last the lack of a
// fitting row.
MediaOutputPlan playbackPolicyBuild(const QList<MediaOutputSource>& sources,
                                    const std::optional<QString>& requestedAudioCodec,
                                    const std::optional<QString>& requestedVideoCodec, bool requiresAudio,
                                    PlaybackPlatformTarget target) {
  if (sources.isEmpty()) playbackPolicyStateError("Missing or invalid sources");

  bool hasVideo = false;
  bool videoSized = true;
  bool hasAudio = false;
  bool unknownCodec = false;
  for (const MediaOutputSource& source : sources) {
    for (const MediaOutputStream& stream : source.streams) {
      if (playbackPolicyIsPrimaryVideo(stream)) {
        hasVideo = true;
        // One primary video stream without a usable size is enough to fail the whole set of
        // sources.
        if (stream.width.value_or(0) < 1 || stream.height.value_or(0) < 1) videoSized = false;
      } else if (playbackPolicyIsAudio(stream)) {
        hasAudio = true;
      }
      // An unknown codec in optional content does not stop the build.
      if (!stream.isOptionalContent() && stream.hasUnknownCodec()) unknownCodec = true;
    }
  }
  if (!hasVideo || !videoSized || (requiresAudio && !hasAudio)) {
    playbackPolicyStateError("Required video/audio structure is missing");
  }
  if (unknownCodec) {
    core::raise(std::make_shared<const UnknownMediaCodecException>(QStringLiteral("Unknown stream codec")));
  }
  for (const MediaOutputSource& source : sources) {
    // Without this check a missing value would look like an unsuitable stream and lead to an
    // unneeded encode or a wrong refusal.
    if (PlaybackOutputPolicy::needsProbe(source, target)) {
      playbackPolicyUnfulfillable("Unknown playback compatibility evidence",
                                  MediaSourceFallbackReason::unknownCompatibility);
    }
  }

  // A request that normalizes to nothing leaves that codec open to each row of the target.
  const std::optional<QString> videoRequest = normalizedCodecRequest(requestedVideoCodec);
  const std::optional<QString> audioRequest = normalizedCodecRequest(requestedAudioCodec);
  const QList<PlaybackOutputTuple>& table = PlaybackOutputPolicy::tuples();
  // These two flags only choose the reason given when no candidate is left.
  bool plainPlanFailed = false;
  bool pastPlainPlan = false;
  std::vector<PlaybackPolicyCandidate> candidates;
  for (int order = 0; order < table.size(); ++order) {
    const PlaybackOutputTuple& tuple = table.at(order);
    if (tuple.target != target) continue;
    if (videoRequest && *videoRequest != tuple.videoCodec) continue;
    // An audio request means nothing for a silent source.
    if (audioRequest && *audioRequest != tuple.audioCodec && hasAudio) continue;

    // Built anew for each row because the container differs, and with it the plan that can be
    // made.
    const core::Result<MediaOutputPlan> plain =
        MediaOutputPlan::build(sources, tuple.container, requiresAudio, {.playbackProfile = false});
    if (plain.isFailure()) {
      const core::ExceptionPtr failure = plain.exceptionOrNull();
      // Only this exception means that the container does not suit the streams, so the search goes
      // on. Another error would not be cured by trying the next row and is passed on unchanged.
      if (!dynamic_cast<const UnfulfillableMediaOutputException*>(failure.get())) core::raise(failure);
      plainPlanFailed = true;
      continue;
    }
    pastPlainPlan = true;
    std::optional<QList<MediaOutputMapping>> mappings = playbackPolicyDecide(tuple, plain.dataOrThrow().mappings);
    // pastPlainPlan is already set here: the container could hold the streams, but this row would
    // have changed their quality.
    if (!mappings) continue;

    PlaybackPolicyCandidate candidate;
    candidate.order = order;
    bool mediaCopied = true;
    for (const MediaOutputMapping& mapping : *mappings) {
      // Only primary media counts towards the ranking, so converting another kind of stream, such
      // as subtitles, does not make a plan look more expensive.
      if (!mapping.stream.isPrimaryMedia() || mapping.copies()) continue;
      mediaCopied = false;
      ++candidate.mediaEncodes;
      if (playbackPolicyIsPrimaryVideo(mapping.stream)) ++candidate.videoEncodes;
    }
    // Means that nothing has to be written: one source, all primary media copied, the whole file
    // accepted by the tuple, and a matching extension, where ".MP4" also counts as mp4.
    const bool sourceIsFinal =
        sources.size() == 1 && mediaCopied &&
        tuple.accepts(sources.first(),
                      [&tuple](const MediaOutputStream& stream) { return playbackPolicyCopiesVideo(tuple, stream); }) &&
        sources.first().path.endsWith(QLatin1Char('.') + tuple.container, Qt::CaseInsensitive);

    MediaOutputPlan& plan = candidate.plan;
    // The mappings are moved out only now because the counting above still reads them. The tuple
    // is stored with the plan so that its limits stay at hand for the chosen output.
    plan.sources = sources;
    plan.mappings = std::move(*mappings);
    plan.sourceIsFinal = sourceIsFinal;
    plan.requiresAudio = requiresAudio;
    plan.container = tuple.container;
    plan.playbackProfile = false;
    plan.playbackTuple = tuple;
    plan.audioOnly = false;
    candidates.push_back(std::move(candidate));
  }

  // unsupportedStreams needs at least one row whose plain plan failed and none that got past it.
  // When the request matches no row at all, both flags are false and the reason is
  // noCompatibleOutput.
  if (candidates.empty()) {
    playbackPolicyUnfulfillable("No playback output satisfies the request without changing quality",
                                plainPlanFailed && !pastPlainPlan ? MediaSourceFallbackReason::unsupportedStreams
                                                                  : MediaSourceFallbackReason::noCompatibleOutput);
  }
  // A file that already is the output wins; then the plan that re-encodes least; then the table.
  const auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [](const PlaybackPolicyCandidate& a, const PlaybackPolicyCandidate& b) {
                                       // Video encodes are compared before the total, so a plan
                                       // with two audio encodes beats one with a single video
                                       // encode. Row indexes are unique, so no two candidates tie
                                       // and the result does not vary.
                                       if (a.plan.sourceIsFinal != b.plan.sourceIsFinal) return a.plan.sourceIsFinal;
                                       if (a.videoEncodes != b.videoEncodes) return a.videoEncodes < b.videoEncodes;
                                       if (a.mediaEncodes != b.mediaEncodes) return a.mediaEncodes < b.mediaEncodes;
                                       return a.order < b.order;
                                     });
  return std::move(best->plan);
}

// Lists the choices for one codec, given the codec requested for the other one. With video at vp9
// on Android, the audio list is "auto", "opus": the Vorbis rows match but are left out.
QStringList playbackPolicyManualCodecs(const std::optional<QString>& other, PlaybackPlatformTarget target, bool video) {
  const std::optional<QString> filter = normalizedCodecRequest(other);
  QStringList codecs{QStringLiteral("auto")};
  for (const PlaybackOutputTuple& tuple : PlaybackOutputPolicy::tuples()) {
    // Keep-only rows are not offered, since they cannot encode what a user picks.
    if (tuple.target != target || tuple.keepOnly) continue;
    // The filter is compared with the opposite column from the one being listed.
    if (filter && *filter != (video ? tuple.audioCodec : tuple.videoCodec)) continue;
    QString codec = video ? tuple.videoCodec : tuple.audioCodec;
    if (video && codec == QLatin1String("hevc")) codec = QStringLiteral("h265");
    // The dialogs offer no Vorbis: Opus serves the same tuples better.
    if (!video && codec != QLatin1String("aac") && codec != QLatin1String("opus") && codec != QLatin1String("mp3")) {
      continue;
    }
    // Several containers repeat the same codec; the first occurrence sets its place in the list.
    if (!codecs.contains(codec)) codecs.append(codec);
  }
  return codecs;
}

}  // namespace

// The sample entry tag for the MP4 family of containers. Matroska and WebM get none, nor does any
// Android tuple.
std::optional<QString> PlaybackOutputTuple::videoTag() const {
  if (target == PlaybackPlatformTarget::android) return std::nullopt;
  if (!playbackPolicyIs(container, "mp4") && !playbackPolicyIs(container, "mov") &&
      !playbackPolicyIs(container, "m4v")) {
    return std::nullopt;
  }
  if (playbackPolicyIs(videoCodec, "hevc")) return QStringLiteral("hvc1");
  if (playbackPolicyIs(videoCodec, "vp9")) return QStringLiteral("vp09");
  if (playbackPolicyIs(videoCodec, "av1")) return QStringLiteral("av01");
  return QStringLiteral("avc1");
}

int PlaybackOutputTuple::maxLevel() const {
  if (playbackPolicyIs(videoCodec, "hevc")) return 93;
  switch (target) {
    case PlaybackPlatformTarget::android: return 31;
    case PlaybackPlatformTarget::ios: return 41;
    case PlaybackPlatformTarget::macos: return 52;
    case PlaybackPlatformTarget::windows: return 51;
  }
  return 31;
}

bool PlaybackOutputTuple::videoShape(const MediaOutputStream& stream) const {
  const PlaybackPolicyShapeLimit limit = playbackPolicyShapeLimit(*this);
  if (!stream.width || !stream.height) return false;
  const int width = *stream.width;
  const int height = *stream.height;
  if (width < 1 || height < 1 || width > limit.longestSide || height > limit.longestSide) return false;
  // Portrait passes: only one side has to fit the shorter limit.
  if (width > limit.shortestSide && height > limit.shortestSide) return false;
  // An average rate is required, while the base rate further down is tested only when it was
  // reported.
  if (!stream.avgFrameRate || !playbackPolicyWithinRate(*stream.avgFrameRate, limit.frameRate)) return false;
  if (limit.windowsDecoder) {
    // The side and rate limits alone would let too much through: 3840x2160 is 32400 macroblocks,
    // so 30 fps needs 972000 and passes, but 60 fps needs 1944000 and is refused.
    if (static_cast<double>(playbackPolicyMacroblocks(width, height)) * *stream.avgFrameRate >
        static_cast<double>(kPlaybackPolicyWindowsMacroblockRate)) {
      return false;
    }
    if (width < kPlaybackPolicyWindowsMinimumSide || height < kPlaybackPolicyWindowsMinimumSide) return false;
  }
  if (stream.rFrameRate && !playbackPolicyWithinRate(*stream.rFrameRate, limit.frameRate)) return false;
  return true;
}

// For streams too large to encode on a keep-only row. The device switch is asked first and, when
// set, turns off keeping altogether.
bool PlaybackOutputTuple::keepsAsIs(const MediaOutputStream& stream) const {
  if (core::DevicePlayback::instance().keepDeviceCodecOff()) return false;
  if (!stream.width || !stream.height || *stream.width < 1 || *stream.height < 1) return false;
  // Sorting the sides makes portrait and landscape equal. Exceeding either limit is enough, so
  // 7680x1080 qualifies by its longer side alone.
  const int longer = std::max(*stream.width, *stream.height);
  const int shorter = std::min(*stream.width, *stream.height);
  return longer > kPlaybackPolicyKeepLongestSide || shorter > kPlaybackPolicyKeepShortestSide;
}

// The level limit is a parameter because a copy is held to maxLevel, while a finished encode may
// be held to a higher one.
bool PlaybackOutputTuple::videoFormat(const MediaOutputStream& stream, qint64 levelLimit) const {
  if (stream.codecName != videoCodec) return false;
  // AV1 and VP9 return without looking at the level. AV1 is also the only codec here for which
  // 10-bit video is accepted.
  if (playbackPolicyIs(videoCodec, "av1")) {
    return playbackPolicyHasText(stream.pixFmt, {"yuv420p", "yuv420p10le"}) &&
           playbackPolicyHasText(stream.profile, {"Main"});
  }
  if (!playbackPolicyHasText(stream.pixFmt, {"yuv420p"})) return false;
  if (playbackPolicyIs(videoCodec, "vp9")) return playbackPolicyHasText(stream.profile, {"Profile 0"});
  if (playbackPolicyIs(videoCodec, "hevc")) {
    if (!playbackPolicyHasText(stream.profile, {"Main"})) return false;
  } else if (playbackPolicyIs(videoCodec, "h264")) {
    if (!acceptsH264Profile(stream)) return false;
  }
  // Reached by H.264 and HEVC. A missing or negative level counts as unknown and is refused.
  return stream.level && *stream.level >= 0 && *stream.level <= levelLimit;
}

bool PlaybackOutputTuple::acceptsVideo(const MediaOutputStream& stream) const {
  // keepOnly swaps the size test, not the format test: an oversized stream must still have the
  // right codec, pixel format and profile.
  return (keepOnly ? keepsAsIs(stream) : videoShape(stream)) && videoFormat(stream, maxLevel());
}

bool PlaybackOutputTuple::acceptsH264Profile(const MediaOutputStream& stream) const {
  if (playbackPolicyHasText(stream.profile, {"Constrained Baseline", "Baseline", "Main"})) return true;
  // High profile is refused for copying on Android, which forces an encode there even if size and
  // level fit.
  return playbackPolicyHasText(stream.profile, {"High"}) && target != PlaybackPlatformTarget::android;
}

// Tells whether the tuple can carry the rate and channels at all, whatever codec the stream has
// now. playbackPolicyDecide uses it to separate a plain codec change from a remix: 96000 Hz audio
// fails and rules out the row.
bool PlaybackOutputTuple::audioShape(const MediaOutputStream& stream) const {
  static constexpr std::array<qint64, 9> kRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if (!stream.sampleRate || std::find(kRates.begin(), kRates.end(), *stream.sampleRate) == kRates.end()) return false;
  if (!stream.channelLayout || !stream.channels) return false;
  const QString& layout = *stream.channelLayout;
  // Zero stands for a layout the tuple cannot carry. The reported channel count must agree with
  // the layout name, so "stereo" with 6 channels is refused.
  int expected = 0;
  if (layout == QLatin1String("mono")) {
    expected = 1;
  } else if (layout == QLatin1String("stereo")) {
    expected = 2;
  } else if (playbackPolicyIs(audioCodec, "aac") &&
             (target == PlaybackPlatformTarget::android || target == PlaybackPlatformTarget::windows)) {
    // Names are matched exactly, so "5.1(side)" is not taken for "5.1".
    if (layout == QLatin1String("5.0")) expected = 5;
    if (layout == QLatin1String("5.1")) expected = 6;
  }
  return expected != 0 && *stream.channels == expected;
}

// Stricter than audioShape, as it decides on copying. A stream that fails only here, such as 44100
// Hz Opus or 192000 bit/s AAC on iOS, is encoded instead of ruling out the row.
bool PlaybackOutputTuple::acceptsAudio(const MediaOutputStream& stream) const {
  if (stream.codecName != audioCodec || !audioShape(stream)) return false;
  if (playbackPolicyIs(audioCodec, "aac") && !playbackPolicyHasText(stream.profile, {"LC"})) return false;
  if (target == PlaybackPlatformTarget::ios && (!stream.bitRate || *stream.bitRate > 160000)) return false;
  if (playbackPolicyIs(audioCodec, "opus") && *stream.sampleRate != 48000) return false;
  return true;
}

bool PlaybackOutputTuple::acceptsOutput(const MediaOutputSource& output,
                                        const QList<MediaOutputMapping>& mappings) const {
  // An encode may need a higher level than a copy is allowed; the encoder wrote the one it was given.
  qint64 limit = maxLevel();
  for (const MediaOutputMapping& mapping : mappings) {
    // Only an encoded video raises the limit. A 3840x2160 encode at 60 fps on Windows needs level
    // 52, so the output may carry 52 where a copy stops at 51.
    if (playbackPolicyIsPrimaryVideo(mapping.stream) && !mapping.copies()) {
      limit = std::max<qint64>(limit, encodingLevel(mapping.stream));
    }
  }
  // Checks the video's format but not its shape again.
  return accepts(output, [this, limit](const MediaOutputStream& stream) { return videoFormat(stream, limit); });
}

int PlaybackOutputTuple::encodingLevel(const MediaOutputStream& stream) const {
  const int minimum = playbackPolicyMinimumLevel(*this);
  // An average of 24 with a base rate of 30 is planned for 30; a base rate of 90 is above twice
  // the average and is ignored. The higher rate leaves room for peaks.
  double rate = stream.avgFrameRate.value_or(0);
  // A variable-rate stream can peak at its real base rate; a base rate far above the average is noise.
  if (stream.rFrameRate && *stream.rFrameRate > rate && *stream.rFrameRate <= 2 * rate) rate = *stream.rFrameRate;
  const int width = stream.width.value_or(0);
  const int height = stream.height.value_or(0);
  // The tables cover only H.264 and HEVC, and an unknown size or rate gives nothing to calculate
  // with.
  if (playbackPolicyIs(videoCodec, "vp9") || playbackPolicyIs(videoCodec, "av1") || width <= 0 || height <= 0 ||
      !(rate > 0)) {
    return minimum;
  }
  if (playbackPolicyIs(videoCodec, "hevc")) {
    // Widened before multiplying, since large sides could overflow int. 1920x1080 at 30 fps is
    // 2073600 samples and 62208000 per second, which gives 120.
    const double pictureSize = static_cast<double>(width) * height;
    for (const PlaybackPolicyHevcLevel& level : kPlaybackPolicyHevcLevels) {
      if (level.level >= minimum && static_cast<double>(level.maxLumaPictureSize) >= pictureSize &&
          static_cast<double>(level.maxLumaSampleRate) >= pictureSize * rate) {
        return level.level;
      }
    }
    return kPlaybackPolicyHevcLevels.back().level;
  }
  const double macroblocks = static_cast<double>(playbackPolicyMacroblocks(width, height));
  for (const PlaybackPolicyH264Level& level : kPlaybackPolicyH264Levels) {
    // Both limits must hold. 1920x1080 at 60 fps on iOS has 8160 macroblocks and 489600 per
    // second: level 41 has the size but not the rate, so 42 is returned.
    if (level.level >= minimum && static_cast<double>(level.maxFrameSize) >= macroblocks &&
        static_cast<double>(level.maxMacroblockRate) >= macroblocks * rate) {
      return level.level;
    }
  }
  // Nothing in the table holds the stream, so the highest level is used instead of failing.
  return kPlaybackPolicyH264Levels.back().level;
}

// Built once on the first call and shared by reference afterwards; build uses a row's index as its
// rank.
const QList<PlaybackOutputTuple>& PlaybackOutputPolicy::tuples() {
  // The order is part of the behaviour: the last tie-break of build and the order of the manual lists.
  static const QList<PlaybackOutputTuple> table{
      playbackPolicyRow(PlaybackPlatformTarget::android, "mp4", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::android, "mkv", "vp9", "opus"),
      playbackPolicyRow(PlaybackPlatformTarget::android, "mkv", "vp9", "vorbis"),
      playbackPolicyRow(PlaybackPlatformTarget::android, "webm", "vp9", "opus"),
      playbackPolicyRow(PlaybackPlatformTarget::android, "webm", "vp9", "vorbis"),
      playbackPolicyRow(PlaybackPlatformTarget::windows, "mp4", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::windows, "mov", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::windows, "m4v", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::windows, "mp4", "vp9", "aac", true),
      playbackPolicyRow(PlaybackPlatformTarget::windows, "mp4", "av1", "aac", true),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "mp4", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "mov", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "m4v", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "mp4", "hevc", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "mov", "hevc", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::macos, "m4v", "hevc", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "mp4", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "mov", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "m4v", "h264", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "mp4", "hevc", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "mov", "hevc", "aac"),
      playbackPolicyRow(PlaybackPlatformTarget::ios, "m4v", "hevc", "aac"),
  };
  return table;
}

core::Result<MediaOutputPlan> PlaybackOutputPolicy::build(const QList<MediaOutputSource>& sources,
                                                          const std::optional<QString>& requestedAudioCodec,
                                                          const std::optional<QString>& requestedVideoCodec,
                                                          bool requiresAudio, settings::PlaybackPlatformTarget target) {
  // Each error raised inside, including those passed on from the plain planner, comes back as a
  // failed result.
  return core::runCatchingSync(
      [&] { return playbackPolicyBuild(sources, requestedAudioCodec, requestedVideoCodec, requiresAudio, target); });
}

// Asks only for values that the copy tests read. Width and height are left out because build
// reports them as a structure error, and the base rate because videoShape does without it.
bool PlaybackOutputPolicy::needsProbe(const MediaOutputSource& source, settings::PlaybackPlatformTarget target) {
  for (const MediaOutputStream& stream : source.streams) {
    const QString& codec = stream.codecName;
    if (playbackPolicyIsPrimaryVideo(stream)) {
      if (!stream.avgFrameRate || !stream.pixFmt) return true;
      // Only these two codecs have their level compared in videoFormat, so VP9 needs a profile but
      // no level.
      const bool leveled = codec == QLatin1String("h264") || codec == QLatin1String("hevc");
      if ((leveled || codec == QLatin1String("vp9")) && !stream.profile) return true;
      if (leveled && !stream.level) return true;
    } else if (playbackPolicyIsAudio(stream)) {
      if (!stream.sampleRate || !stream.channels || !stream.channelLayout) return true;
      if (codec == QLatin1String("aac") && !stream.profile) return true;
      // Only iOS has a bit rate limit, so elsewhere a missing bit rate does not call for another
      // probe.
      if (target == PlaybackPlatformTarget::ios && !stream.bitRate) return true;
    }
  }
  return false;
}

QStringList PlaybackOutputPolicy::manualVideoCodecs(const std::optional<QString>& audioCodec,
                                                    settings::PlaybackPlatformTarget target) {
  // The chosen audio codec acts as the filter, so the list holds only video codecs that share a
  // row with it. manualAudioCodecs is the mirror image.
  return playbackPolicyManualCodecs(audioCodec, target, true);
}

QStringList PlaybackOutputPolicy::manualAudioCodecs(const std::optional<QString>& videoCodec,
                                                    settings::PlaybackPlatformTarget target) {
  return playbackPolicyManualCodecs(videoCodec, target, false);
}

}  // namespace app::media_output
