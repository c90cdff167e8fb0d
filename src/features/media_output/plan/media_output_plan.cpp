/*
 * Decides for the streams of the chosen media sources whether an output file takes them by stream
 * copy, by encoding or not at all, and returns the result as a plan of mappings.
 * MediaOutputPlan::build routes a request to the audio, playback-target or video path; the
 * planners below refuse by raising, and build hands that back as a failed Result. A container
 * table gives a stream's default codec first, and a caller's codec request is then weighed against
 * it. withPackagingInputs adds pictures, subtitles, tags and chapters to a copy of a finished
 * plan. The last two functions build again with fewer demands after a first attempt.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "features/media_output/public/plan/audio_bitrate_rules.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace app::media_output {

namespace {

// Raises a plain StateError, for requests that are invalid in themselves.
// planWithoutPlaybackProfile tells these apart from planUnfulfillable's by type and passes them on
// unchanged, so choosing between the two helpers changes what a caller sees.
[[noreturn]] void planRefuse(const QString& message) {
  core::raise(std::make_shared<const database::StateError>(message));
}

// For a valid request that this container or codec choice cannot meet. The reason travels with the
// message so that a caller can choose another source or output.
[[noreturn]] void planUnfulfillable(const QString& message, MediaSourceFallbackReason reason) {
  core::raise(std::make_shared<const UnfulfillableMediaOutputException>(message, reason));
}

[[noreturn]] void planUnknownCodec() {
  core::raise(std::make_shared<const UnknownMediaCodecException>(QStringLiteral("Unknown stream codec")));
}

bool planIsOneOf(const QString& value, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == QLatin1String(name); });
}

bool planIsPrimaryVideo(const MediaOutputStream& stream) {
  return stream.codecType == QLatin1String("video") && !stream.attachedPic;
}

bool planIsAudio(const MediaOutputStream& stream) { return stream.codecType == QLatin1String("audio"); }

// Other attached pictures, for example a gif cover, do not count as pictures here and are left out
// of the plan.
bool planIsPicture(const MediaOutputStream& stream) {
  return stream.attachedPic && planIsOneOf(stream.codecName, {"mjpeg", "png"});
}

// Only the path is lowered, so the container has to arrive in lower case. The dot is part of the
// match: "Clip.MP4" fits mp4, "clipmp4" does not.
bool planPathHasSuffix(const QString& path, const QString& container) {
  return path.toLower().endsWith(QLatin1Char('.') + container);
}

QString planAutomaticContainer(const QList<MediaOutputSource>& sources, const QString& container) {
  // Two or more inputs go to Matroska whatever their own formats are.
  if (sources.size() >= 2) return QStringLiteral("mkv");
  // With no source there is nothing to derive from, so "auto" or "best" comes back unresolved and
  // planVideoOutput refuses it as an unsupported container.
  if (sources.isEmpty()) return container;
  const MediaOutputSource& source = sources.first();
  // This test has to precede the mov test: FFmpeg reports one shared format list for MP4 and
  // QuickTime files, and it contains mov. In the other order MP4 sources would be given a mov
  // output.
  if (source.isMp4()) return QStringLiteral("mp4");
  if (mediaFormatListHas(source.formatName, QStringLiteral("mov"))) return QStringLiteral("mov");
  // FFmpeg also uses a single demuxer name list, "matroska,webm", for both formats, so the file
  // suffix has to decide between them.
  if (mediaFormatListHas(source.formatName, QStringLiteral("matroska"))) {
    return source.path.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive) ? QStringLiteral("webm")
                                                                             : QStringLiteral("mkv");
  }
  for (const char* name : {"webm", "avi", "flv"}) {
    if (mediaFormatListHas(source.formatName, QLatin1String(name))) return QLatin1String(name);
  }
  planUnfulfillable(QStringLiteral("Unknown automatic container"), MediaSourceFallbackReason::noCompatibleOutput);
}

// What a container keeps of a primary video stream as it is; what it encodes the rest with.
QString planDefaultVideoCodec(const MediaOutputStream& stream, const QString& container, bool playbackProfile) {
  const QString& codec = stream.codecName;
  const auto copyOr = [&](bool copies, const char* encoder) {
    return copies ? QStringLiteral("copy") : QString::fromLatin1(encoder);
  };
  // A stream copy into Matroska loses the display rotation, so a rotated stream is turned upright
  // by an encode instead.
  const bool rotated = stream.rotation % 360 != 0;
  // A rotation of 360 or 0 counts as upright, while 90 or -90 leaves a non-zero remainder.
  // Rotation is looked at for mkv and webm alone; the containers below decide by codec.
  if (container == QLatin1String("mkv")) return copyOr(!rotated, "libx264");
  if (container == QLatin1String("webm")) return copyOr(!rotated && planIsOneOf(codec, {"vp8", "vp9", "av1"}), "libvpx-vp9");
  // The playback profile, mov and m4v share the strictest rule: codec and pixel format must both
  // match. An h264 stream in yuv420p10le is therefore encoded, though plain mp4 would copy it.
  if ((container == QLatin1String("mp4") && playbackProfile) || planIsOneOf(container, {"mov", "m4v"})) {
    return copyOr(codec == QLatin1String("h264") && stream.pixFmt == QStringLiteral("yuv420p"), "libx264");
  }
  if (container == QLatin1String("mp4")) {
    return copyOr(planIsOneOf(codec, {"h264", "hevc", "av1", "vp9", "mpeg4", "mjpeg"}), "libx264");
  }
  if (container == QLatin1String("avi")) return copyOr(planIsOneOf(codec, {"mpeg4", "h264", "mjpeg"}), "mpeg4");
  // Reached for whatever no test above caught, which is flv because planVideoOutput has already
  // checked the container. A newly supported container needs its own branch, or it silently gets
  // these rules.
  return copyOr(planIsOneOf(codec, {"h264", "flv1", "vp6f"}), "libx264");  // flv
}

QString planDefaultAudioCodec(const MediaOutputStream& stream, const QString& container, bool playbackProfile) {
  const QString& codec = stream.codecName;
  const auto copyOr = [&](bool copies, const char* encoder) {
    return copies ? QStringLiteral("copy") : QString::fromLatin1(encoder);
  };
  // Matroska takes the audio as it is, so without a codec request an mkv output does not encode
  // audio.
  if (container == QLatin1String("mkv")) return QStringLiteral("copy");
  if (container == QLatin1String("webm")) return copyOr(planIsOneOf(codec, {"opus", "vorbis"}), "libopus");
  if ((container == QLatin1String("mp4") && playbackProfile) || planIsOneOf(container, {"mov", "m4v"})) {
    return copyOr(codec == QLatin1String("aac"), "aac");
  }
  if (container == QLatin1String("mp4")) return copyOr(planIsOneOf(codec, {"aac", "mp3", "alac", "ac3", "eac3", "opus"}), "aac");
  if (container == QLatin1String("avi")) return copyOr(planIsOneOf(codec, {"mp3", "pcm_s16le", "ac3"}), "libmp3lame");
  return copyOr(planIsOneOf(codec, {"aac", "mp3", "speex"}), "aac");  // flv
}

// The codecs a caller may ask for in a container.
QStringList planRequestableCodecs(bool video, const QString& container, bool playbackProfile) {
  // The profile narrows mp4 to one codec per kind. Its test must stay ahead of the general mp4
  // list at the end, which would otherwise allow hevc or opus under the profile.
  if (container == QLatin1String("mp4") && playbackProfile) return {video ? QStringLiteral("h264") : QStringLiteral("aac")};
  if (planIsOneOf(container, {"mov", "m4v"})) return video ? QStringList{"h264", "hevc"} : QStringList{"aac"};
  if (container == QLatin1String("webm")) return video ? QStringList{"vp8", "vp9", "av1"} : QStringList{"opus", "vorbis"};
  if (container == QLatin1String("avi")) return video ? QStringList{"mpeg4", "h264", "mjpeg"} : QStringList{"mp3", "pcm_s16le", "ac3"};
  if (container == QLatin1String("flv")) return video ? QStringList{"h264", "flv1", "vp6f"} : QStringList{"aac", "mp3", "speex"};
  if (container == QLatin1String("mkv")) {
    return video ? QStringList{"h264", "hevc", "vp8", "vp9", "av1", "mpeg4", "mjpeg"}
                 : QStringList{"aac", "mp3", "opus", "vorbis", "flac", "alac", "ac3", "eac3", "pcm_s16le"};
  }
  return video ? QStringList{"h264", "hevc", "av1", "vp9", "mpeg4", "mjpeg"}
               : QStringList{"aac", "mp3", "alac", "ac3", "eac3", "opus"};  // mp4 without the profile
}

// The encoder that produces a codec; nothing for codecs only an existing stream can satisfy.
std::optional<QString> planEncoderOf(const QString& codec) {
  static const QList<std::pair<QString, QString>> encoders{
      {"h264", "libx264"},     {"hevc", "libx265"},   {"vp8", "libvpx"},  {"vp9", "libvpx-vp9"},
      {"av1", "libaom-av1"},   {"opus", "libopus"},   {"vorbis", "libvorbis"}, {"mp3", "libmp3lame"}};
  // The table lists codecs whose encoder has a different name. A name missing from it is returned
  // as its own encoder, which is how aac stays aac and flac stays flac.
  for (const auto& [name, encoder] : encoders) {
    if (codec == name) return encoder;
  }
  if (codec == QLatin1String("vp6f") || codec == QLatin1String("speex")) return std::nullopt;
  return codec;
}

// Weighs a request against the container's default and yields "copy", an encoder name or a
// refusal. For example, an h264 stream going to plain mp4 has the default "copy"; a request for
// hevc turns that into libx265, and a request for h264 keeps the copy.
QString planRequestedEncoder(const MediaOutputStream& stream, const std::optional<QString>& requested,
                             const QString& defaultCodec, const QString& container, bool playbackProfile) {
  const std::optional<QString> request = normalizedCodecRequest(requested);
  if (!request) return defaultCodec;
  const bool video = stream.codecType == QLatin1String("video");
  const std::optional<QString> encoder = planEncoderOf(*request);
  const bool hasCodec = stream.codecName == *request;
  // A codec without an encoder counts as available only if the stream already has it: vp6f asked
  // for in flv works for a vp6f stream but not for an h264 one.
  if (planRequestableCodecs(video, container, playbackProfile).contains(*request) && (encoder || hasCodec)) {
    // Having the codec is not enough, the default must agree to copy. A rotated hevc stream bound
    // for mkv has the default libx264, so a request for hevc ends in an encode with libx265 and
    // not in a copy that would lose the rotation.
    if (hasCodec && defaultCodec == QLatin1String("copy")) return defaultCodec;
    return encoder.value_or(QStringLiteral("copy"));
  }
  // Without the profile the container wins over the codec request, unless the switch turns that
  // off. Under the profile an unavailable codec is always refused.
  if (!playbackProfile && !MediaOutputSwitches::instance().codecRequestContainerFirstOff) return defaultCodec;
  planUnfulfillable(QStringLiteral("Requested codec is unavailable in ") + container,
                    MediaSourceFallbackReason::noCompatibleOutput);
}

// How a text subtitle is carried by a container; nothing when it is not.
std::optional<QString> planSubtitleCodec(const MediaOutputStream& stream, const QString& container) {
  const QString& codec = stream.codecName;
  if (planIsOneOf(container, {"avi", "flv"})) return std::nullopt;
  // Matroska copies any subtitle, bitmap formats included, except mov_text, the MP4 text format,
  // which is converted to srt.
  if (container == QLatin1String("mkv")) {
    return codec == QLatin1String("mov_text") ? QStringLiteral("srt") : QStringLiteral("copy");
  }
  // The remaining containers take text only. A bitmap subtitle such as dvd_subtitle gets no codec
  // here, and the callers then leave it out without an error.
  if (!planIsOneOf(codec, {"mov_text", "subrip", "ass", "ssa", "webvtt", "text"})) return std::nullopt;
  if (container == QLatin1String("webm")) {
    return codec == QLatin1String("webvtt") ? QStringLiteral("copy") : QStringLiteral("webvtt");
  }
  return codec == QLatin1String("mov_text") ? QStringLiteral("copy") : QStringLiteral("mov_text");
}

// Resolves the container, maps the streams in input order and finally checks that the required
// kinds were found. Optional content that does not fit is dropped quietly; a primary stream that
// does not fit makes the whole plan fail.
MediaOutputPlan planVideoOutput(const QList<MediaOutputSource>& sources, QString container, bool requiresAudio,
                                const MediaOutputBuildOptions& options) {
  if (container == QLatin1String("auto") || container == QLatin1String("best")) {
    container = planAutomaticContainer(sources, container);
  }
  // The profile is defined for mp4 alone. The test runs after "auto" is resolved, so a single mkv
  // source with the profile and "auto" is refused here.
  if (!planIsOneOf(container, {"mp4", "mkv", "webm", "mov", "m4v", "avi", "flv"}) ||
      (options.playbackProfile && container != QLatin1String("mp4"))) {
    planRefuse(QStringLiteral("Unsupported output contract"));
  }
  if (sources.isEmpty()) planRefuse(QStringLiteral("Missing or invalid media sources"));

  MediaOutputPlan plan;
  plan.sources = sources;
  plan.requiresAudio = requiresAudio;
  plan.container = container;
  plan.playbackProfile = options.playbackProfile;
  int videoMappings = 0;
  int audioMappings = 0;
  for (int input = 0; input < sources.size(); ++input) {
    for (const MediaOutputStream& stream : sources[input].streams) {
      const auto keep = [&](QString codec) { plan.mappings.append({input, stream, std::move(codec)}); };
      const QString& type = stream.codecType;
      // Must come before the unknown-codec refusal below, or one unreadable subtitle would fail
      // the whole output. Attachments are let through because the next branch does not look at
      // their codec.
      if (stream.isOptionalContent() && stream.hasUnknownCodec() && type != QLatin1String("attachment")) continue;
      if (type == QLatin1String("attachment")) {
        // Attachments are kept by mkv and dropped for the other containers.
        if (container == QLatin1String("mkv")) keep(QStringLiteral("copy"));
        continue;
      }
      if (stream.hasUnknownCodec()) planUnknownCodec();
      if (planIsPrimaryVideo(stream)) {
        // A missing size counts as 0 and is refused. This also guarantees that width and height
        // hold values when they are dereferenced for the odd-size test.
        if (stream.width.value_or(0) < 1 || stream.height.value_or(0) < 1) {
          planRefuse(QStringLiteral("Unknown video dimensions"));
        }
        const QString codec = planRequestedEncoder(stream, options.requestedVideoCodec,
                                                   planDefaultVideoCodec(stream, container, options.playbackProfile),
                                                   container, options.playbackProfile);
        // These encoders write 4:2:0 only, and scaling to it crops an odd side: the output could
        // never show the source's size.
        if (planIsOneOf(codec, {"libx264", "mpeg4"}) && (*stream.width % 2 != 0 || *stream.height % 2 != 0)) {
          // A copied stream does not end here, since its codec is "copy": a 1279x720 h264 stream
          // passes into plain mp4 unchanged but is refused once libx264 would have to encode it.
          planUnfulfillable(QStringLiteral("Odd video dimensions cannot be encoded with ") + codec,
                            MediaSourceFallbackReason::noCompatibleOutput);
        }
        keep(codec);
        ++videoMappings;
      } else if (planIsAudio(stream)) {
        keep(planRequestedEncoder(stream, options.requestedAudioCodec,
                                  planDefaultAudioCodec(stream, container, options.playbackProfile), container,
                                  options.playbackProfile));
        ++audioMappings;
      } else if (stream.attachedPic) {
        // An attached picture that does not fit is dropped, unlike a primary video stream. It does
        // not count as video either, so a file with nothing but a cover still fails the check
        // below.
        if (planIsOneOf(container, {"mp4", "mov", "m4v", "mkv"}) && planIsPicture(stream)) keep(QStringLiteral("copy"));
      } else if (type == QLatin1String("subtitle")) {
        // No codec means the container cannot carry this subtitle; the stream is skipped and the
        // plan goes on.
        if (const std::optional<QString> codec = planSubtitleCodec(stream, container)) keep(*codec);
      } else if (type != QLatin1String("data")) {
        planUnfulfillable(QStringLiteral("Cannot preserve ") + type + QLatin1Char('/') + stream.codecName +
                              QStringLiteral(" in ") + container,
                          MediaSourceFallbackReason::unsupportedStreams);
      }
    }
  }
  if (videoMappings == 0 || (requiresAudio && audioMappings == 0)) {
    planRefuse(QStringLiteral("Required video/audio stream is missing"));
  }
  // FLV holds one video and one audio track, so a second track of either kind would be lost.
  if (container == QLatin1String("flv") && (videoMappings > 1 || audioMappings > 1)) {
    planUnfulfillable(QStringLiteral("FLV cannot retain all selected tracks"), MediaSourceFallbackReason::noCompatibleOutput);
  }
  // mediaMappings builds a new list on each call, so it is stored once; begin and end taken from
  // two calls would belong to different lists.
  const QList<MediaOutputMapping> media = plan.mediaMappings();
  // The source can serve as the output if it is the single input, its format and its suffix both
  // fit, and its primary streams are all copied. Subtitle conversions and dropped streams do not
  // enter into this.
  plan.sourceIsFinal = sources.size() == 1 && MediaOutputPlan::matchesContainer(sources.first(), container) &&
                       planPathHasSuffix(sources.first().path, container) &&
                       std::all_of(media.begin(), media.end(), [](const MediaOutputMapping& m) { return m.copies(); });
  return plan;
}

// Audio containers: the codecs each may hold (copied or asked for) and its encoder.
struct PlanAudioContainer {
  const char* name;
  // The list does not own its elements. They stay alive because initialising the static table in
  // place extends them to the table's lifetime; an entry filled from a temporary list would be
  // left dangling.
  std::initializer_list<const char*> codecs;
  const char* encoder;
};

// The result points into a static table, so it stays valid and must not be freed. An unknown name
// gives null, which also covers an "auto" that was not resolved beforehand.
const PlanAudioContainer* planAudioContainer(const QString& container) {
  static const PlanAudioContainer containers[] = {
      {"mp3", {"mp3"}, "libmp3lame"},
      {"m4a", {"aac", "alac"}, "aac"},
      {"aac", {"aac"}, "aac"},
      {"opus", {"opus"}, "libopus"},
      {"ogg", {"vorbis"}, "libvorbis"},
      {"vorbis", {"vorbis"}, "libvorbis"},
      {"flac", {"flac"}, "flac"},
      {"wav", {"pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"}, "pcm_s16le"},
  };
  for (const PlanAudioContainer& entry : containers) {
    if (container == QLatin1String(entry.name)) return &entry;
  }
  return nullptr;
}

// Picks the container from the request if there is one, otherwise from the first audio stream in
// input order. A request for alac gives m4a even when the source holds mp3.
QString planAutomaticAudioContainer(const QList<MediaOutputSource>& sources, const std::optional<QString>& request) {
  std::optional<QString> codec = request;
  for (const MediaOutputSource& source : sources) {
    for (const MediaOutputStream& stream : source.streams) {
      if (!codec && planIsAudio(stream)) codec = stream.codecName;
    }
  }
  // Reached without a codec only if there was no request and no source has an audio stream.
  if (!codec) planRefuse(QStringLiteral("Required audio stream is missing"));
  const QString name = codec->trimmed();
  if (name.isEmpty() || name.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0) planUnknownCodec();
  if (name == QLatin1String("mp3")) return name;
  if (name == QLatin1String("aac") || name == QLatin1String("alac")) return QStringLiteral("m4a");
  if (name == QLatin1String("opus")) return name;
  if (name == QLatin1String("vorbis")) return QStringLiteral("ogg");
  if (name == QLatin1String("flac")) return name;
  if (planIsOneOf(name, {"pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"})) return QStringLiteral("wav");
  // Codecs that suit no container of the table end here, for instance ac3 when nothing else was
  // asked for.
  planUnfulfillable(QStringLiteral("No standalone audio container"), MediaSourceFallbackReason::noCompatibleOutput);
}

// Maps the audio streams, checks the track count, decides whether the source can serve as it is
// and appends cover pictures last. That order matters, as the later steps rely on the mappings
// holding audio alone.
MediaOutputPlan planAudioOutput(const QList<MediaOutputSource>& sources, std::optional<int> bitrateKbps, QString container,
                                const std::optional<QString>& requestedCodec, std::optional<int> sampleRate) {
  const std::optional<QString> request = normalizedCodecRequest(requestedCodec);
  if (container == QLatin1String("auto") || container == QLatin1String("best")) {
    container = planAutomaticAudioContainer(sources, request);
  }
  const PlanAudioContainer* rules = planAudioContainer(container);
  if (!rules) planRefuse(QStringLiteral("Unsupported audio output contract: ") + container);
  // Bit rate and sample rate are optional: a missing value is replaced by 1 and passes, while an
  // explicit 0 or negative value is refused.
  if (sources.isEmpty() || bitrateKbps.value_or(1) < 1 || sampleRate.value_or(1) < 1) {
    planRefuse(QStringLiteral("Invalid audio sources or quality"));
  }
  const auto allowed = [rules](const QString& codec) {
    return std::any_of(rules->codecs.begin(), rules->codecs.end(), [&](const char* name) { return codec == QLatin1String(name); });
  };
  if (request && !allowed(*request)) {
    planUnfulfillable(QStringLiteral("Requested audio codec is incompatible with ") + container,
                      MediaSourceFallbackReason::noCompatibleOutput);
  }
  // Lossless and constant-rate containers are never re-encoded just to lower the bit rate.
  const bool bitrateMatters = !planIsOneOf(container, {"mp3", "wav", "flac"});

  MediaOutputPlan plan;
  plan.sources = sources;
  plan.requiresAudio = true;
  plan.container = container;
  plan.playbackProfile = false;
  plan.audioOnly = true;
  plan.audioBitrateKbps = bitrateKbps;
  plan.audioSampleRate = sampleRate;
  bool holdsVideo = false;
  for (int input = 0; input < sources.size(); ++input) {
    const MediaOutputSource& source = sources[input];
    for (const MediaOutputStream& stream : source.streams) {
      // Primary video is not mapped but remembered, because a source that still contains it cannot
      // serve as an audio-only result.
      holdsVideo = holdsVideo || planIsPrimaryVideo(stream);
      if (!planIsAudio(stream)) continue;
      if (stream.hasUnknownCodec()) planUnknownCodec();
      // The container must allow the codec, and a request must name that same codec. An aac stream
      // may be copied to m4a, but not when alac was asked for.
      const bool mayCopy = allowed(stream.codecName) && (!request || stream.codecName == *request);
      std::optional<qint64> streamBitRate = stream.bitRate;
      // Streams often carry no bit rate of their own; the source's value then stands in, converted
      // from kilobits to bits per second.
      if (!streamBitRate) {
        if (const std::optional<qint64> kbps = source.audioBitrateKbps()) streamBitRate = *kbps * 1000;
      }
      bool changeBitrate = false;
      // alac is lossless and is therefore not encoded again for its bit rate, even though m4a as a
      // container is subject to the limit. An unknown bit rate does not force an encode either.
      if (bitrateMatters && stream.codecName != QLatin1String("alac") && bitrateKbps && streamBitRate) {
        // The limit works downwards only: a stream above the requested rate plus tolerance is
        // encoded, a lower one is not raised. Widening to 64 bits before the multiplication keeps
        // a large request from overflowing int.
        changeBitrate = *streamBitRate > (static_cast<qint64>(*bitrateKbps) + audioBitrateToleranceKbps(*bitrateKbps)) * 1000;
      }
      // A requested sample rate has to match exactly, so 44100 against 48000 forces an encode.
      // Unlike the bit rate, this also applies to mp3, wav and flac.
      const bool changeSampleRate = sampleRate && stream.sampleRate != std::optional<qint64>(*sampleRate);
      QString codec;
      if (mayCopy && !changeBitrate && !changeSampleRate) {
        codec = QStringLiteral("copy");
      } else {
        // m4a is the one container here with a second encoder: aac unless alac was requested. An
        // empty request compares unequal to "alac", so the dereference is reached only with a
        // value.
        codec = request == QStringLiteral("alac") ? *request : QString::fromLatin1(rules->encoder);
      }
      plan.mappings.append({input, stream, codec});
    }
  }
  if (plan.mappings.isEmpty()) planRefuse(QStringLiteral("Required audio stream is missing"));
  // Has to run before the pictures are appended below. An mp3 with one audio track and a cover
  // would otherwise count as two mappings and be refused.
  if (plan.mappings.size() > 1 && !planIsOneOf(container, {"m4a", "ogg", "opus", "vorbis"})) {
    planUnfulfillable(QStringLiteral("Audio container cannot retain all selected tracks"),
                      MediaSourceFallbackReason::noCompatibleOutput);
  }
  plan.sourceIsFinal = sources.size() == 1 && MediaOutputPlan::matchesContainer(sources.first(), container) &&
                       planPathHasSuffix(sources.first().path, container) && !holdsVideo &&
                       std::all_of(plan.mappings.begin(), plan.mappings.end(),
                                   [](const MediaOutputMapping& m) { return m.copies(); });
  // Covers are taken from all inputs, including those that contribute no audio.
  if (planIsOneOf(container, {"mp3", "m4a", "flac"})) {
    for (int input = 0; input < sources.size(); ++input) {
      for (const MediaOutputStream& stream : sources[input].streams) {
        if (planIsPicture(stream)) plan.mappings.append({input, stream, QStringLiteral("copy")});
      }
    }
  }
  return plan;
}

}  // namespace

UnfulfillableMediaOutputException::UnfulfillableMediaOutputException(QString message, MediaSourceFallbackReason reason)
    : message_(std::move(message)), reason_(reason) {
  // Runs after the members are set, since toString reads message_. The qualified call states which
  // version runs; a derived override cannot be reached from a base constructor.
  setWhat(UnfulfillableMediaOutputException::toString());
}

QString UnfulfillableMediaOutputException::typeName() const { return QStringLiteral("UnfulfillableMediaOutputException"); }

QString UnfulfillableMediaOutputException::toString() const { return QLatin1String("Bad state: ") + message_; }

bool UnfulfillableMediaOutputException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const UnfulfillableMediaOutputException*>(&other);
  // The cast also accepts derived classes, so the type names are compared as well. Without that,
  // an UnknownMediaCodecException could equal a base object with the same message and reason.
  return that != nullptr && typeName() == that->typeName() && message_ == that->message_ && reason_ == that->reason_;
}

// Leaves the type name out, so a base and a derived object can share a hash though equals
// separates them. Equal objects still hash alike, which is what hashing needs.
std::size_t UnfulfillableMediaOutputException::hash() const {
  return core::hashCombine(core::hashOf(message_), static_cast<std::size_t>(reason_));
}

core::ExceptionPtr UnfulfillableMediaOutputException::clone() const {
  return std::make_shared<UnfulfillableMediaOutputException>(*this);
}

UnknownMediaCodecException::UnknownMediaCodecException(QString message)
    : UnfulfillableMediaOutputException(std::move(message), MediaSourceFallbackReason::unknownCodec) {}

QString UnknownMediaCodecException::typeName() const { return QStringLiteral("UnknownMediaCodecException"); }

// Overridden because the inherited clone would copy just the base part, and the copy would report
// the wrong type name.
core::ExceptionPtr UnknownMediaCodecException::clone() const { return std::make_shared<UnknownMediaCodecException>(*this); }

MediaOutputFrameLossSuspected::MediaOutputFrameLossSuspected(QString sourcePath, int sourceStreamIndex, QString outputPath,
                                                             int outputStreamIndex)
    : sourcePath_(std::move(sourcePath)),
      sourceStreamIndex_(sourceStreamIndex),
      outputPath_(std::move(outputPath)),
      outputStreamIndex_(outputStreamIndex) {
  setWhat(MediaOutputFrameLossSuspected::toString());
}

QString MediaOutputFrameLossSuspected::typeName() const { return QStringLiteral("MediaOutputFrameLossSuspected"); }

QString MediaOutputFrameLossSuspected::toString() const { return QLatin1String("Bad state: ") + messageText(); }

bool MediaOutputFrameLossSuspected::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const MediaOutputFrameLossSuspected*>(&other);
  return that != nullptr && sourcePath_ == that->sourcePath_ && sourceStreamIndex_ == that->sourceStreamIndex_ &&
         outputPath_ == that->outputPath_ && outputStreamIndex_ == that->outputStreamIndex_;
}

// Uses the output side alone. Objects that differ only in their source collide, but equal ones
// still get the same hash.
std::size_t MediaOutputFrameLossSuspected::hash() const {
  return core::hashCombine(core::hashOf(outputPath_), static_cast<std::size_t>(outputStreamIndex_));
}

core::ExceptionPtr MediaOutputFrameLossSuspected::clone() const {
  return std::make_shared<MediaOutputFrameLossSuspected>(*this);
}

// One shared object, created on first use. It is returned by reference, so a changed switch
// affects the plans built afterwards.
MediaOutputSwitches& MediaOutputSwitches::instance() {
  static MediaOutputSwitches switches;
  return switches;
}

// Brings a request to the spelling the tables compare with: " H265 " becomes "hevc". Blank text
// and "auto" mean no request, so callers can test the result alone.
std::optional<QString> normalizedCodecRequest(const std::optional<QString>& codec) {
  if (!codec) return std::nullopt;
  const QString value = codec->trimmed().toLower();
  if (value.isEmpty() || value == QLatin1String("auto")) return std::nullopt;
  if (value == QLatin1String("h265")) return QStringLiteral("hevc");
  return value;
}

core::Result<MediaOutputPlan> MediaOutputPlan::build(const QList<MediaOutputSource>& sources, const QString& container,
                                                     bool requiresAudio, const MediaOutputBuildOptions& options) {
  // Checked first, since audio plans follow their own rules. This path does not read requiresAudio
  // or the requested video codec: planAudioOutput always demands audio.
  if (options.audioOnly) {
    if (options.playbackTarget) {
      return core::Result<MediaOutputPlan>::failure(database::StateError(QStringLiteral("Audio has no playback target")));
    }
    return core::runCatchingSync([&] {
      return planAudioOutput(sources, options.audioBitrateKbps, container, options.requestedAudioCodec,
                             options.audioSampleRate);
    });
  }
  // The target decides the output here; the container argument is not passed on.
  if (options.playbackTarget) {
    return PlaybackOutputPolicy::build(sources, options.requestedAudioCodec, options.requestedVideoCodec, requiresAudio,
                                       *options.playbackTarget);
  }
  return core::runCatchingSync([&] { return planVideoOutput(sources, container, requiresAudio, options); });
}

// Returns a copy with the same mappings that no longer offers the source as the finished file, so
// an output has to be written even if every stream is copied.
MediaOutputPlan MediaOutputPlan::withRemuxRequired() const {
  MediaOutputPlan plan = *this;
  plan.sourceIsFinal = false;
  return plan;
}

// Chapters and tags are checked before anything is built, and the work is done on a copy, so a
// failure leaves this plan as it was. Given tags are merged by key, while the chapters are
// replaced as a whole.
core::Result<MediaOutputPlan> MediaOutputPlan::withPackagingInputs(const QList<MediaOutputSource>& extraSources,
                                                                   const MediaTags& givenTags,
                                                                   const QList<MediaOutputChapter>& givenChapters) const {
  for (const MediaOutputChapter& chapter : givenChapters) {
    if (!chapter.valid()) {
      return core::Result<MediaOutputPlan>::failure(database::ArgumentError(QStringLiteral("chapters"), QStringLiteral("Invalid chapter")));
    }
  }
  for (const auto& [key, value] : givenTags) {
    if (!mediaTagKeys().contains(key)) {
      return core::Result<MediaOutputPlan>::failure(
          database::ArgumentError(QStringLiteral("tags"), QStringLiteral("Unsupported media tag"), key));
    }
  }
  MediaOutputPlan plan = *this;
  const QString lowerContainer = container.toLower();
  const bool carriesPictures = planIsOneOf(container, {"mp3", "mp4", "m4a", "m4v", "mov", "mkv", "flac"});
  for (const MediaOutputSource& source : extraSources) {
    // Taken before the source is appended, so it is the index the source will have in the list.
    const int input = static_cast<int>(plan.sources.size());
    QList<MediaOutputMapping> taken;
    for (const MediaOutputStream& stream : source.streams) {
      if (planIsPicture(stream)) {
        if (carriesPictures) taken.append({input, stream, QStringLiteral("copy")});
      } else if (!audioOnly && stream.codecType == QLatin1String("subtitle") && carriesSubtitles(lowerContainer) &&
                 planIsOneOf(stream.codecName, {"mov_text", "subrip", "ass", "ssa", "webvtt", "text"})) {
        if (const std::optional<QString> codec = planSubtitleCodec(stream, lowerContainer)) taken.append({input, stream, *codec});
      }
    }
    // A source that adds nothing is not appended, which keeps indexes and mappings in step. With
    // one source in the plan and a useless first extra, the second extra becomes input 1.
    if (taken.isEmpty()) continue;
    plan.sources.append(source);
    plan.mappings.append(taken);
  }
  for (const auto& given : givenTags) {
    const auto existing =
        std::find_if(plan.tags.begin(), plan.tags.end(), [&](const auto& tag) { return tag.first == given.first; });
    // A given tag overwrites the value under the same key in place; new keys go to the end.
    if (existing != plan.tags.end()) {
      existing->second = given.second;
    } else {
      plan.tags.push_back(given);
    }
  }
  // An empty list also replaces, and so removes chapters set earlier.
  plan.chapters = givenChapters;
  return core::Result<MediaOutputPlan>::success(std::move(plan));
}

// "auto" and "best" accept any source. Otherwise content and file name must both agree: an MP4
// file named "clip.mkv" fits neither mp4 nor mkv.
bool MediaOutputPlan::isInRequestedContainer(const MediaOutputSource& source, const QString& container) {
  if (container == QLatin1String("auto") || container == QLatin1String("best")) return true;
  return matchesContainer(source, container) && planPathHasSuffix(source.path, container);
}

bool MediaOutputPlan::matchesContainer(const MediaOutputSource& source, const QString& container) {
  // The content does not tell these three apart, which is why callers also compare the suffix.
  if (planIsOneOf(container, {"mp4", "m4v", "m4a"})) return source.isMp4();
  // A QuickTime file says so in its major brand; an MP4 file does not become one by its name.
  if (container == QLatin1String("mov")) {
    // Brands are four characters long and QuickTime's is padded with spaces, hence the trim. A
    // missing brand means no match.
    return mediaFormatListHas(source.formatName, container) && source.majorBrand &&
           source.majorBrand->trimmed() == QLatin1String("qt");
  }
  // From here the container name is translated into the demuxer name FFmpeg reports. Names such as
  // avi, flv or wav are the same on both sides and pass unchanged.
  QString demuxer = container;
  if (container == QLatin1String("mkv")) {
    demuxer = QStringLiteral("matroska");
  } else if (container == QLatin1String("opus") || container == QLatin1String("vorbis")) {
    demuxer = QStringLiteral("ogg");
  }
  return mediaFormatListHas(source.formatName, demuxer);
}

bool MediaOutputPlan::carriesSubtitles(const QString& container) {
  return planIsOneOf(container.toLower(), {"mp4", "m4v", "mov", "mkv", "webm"});
}

QList<MediaOutputMapping> MediaOutputPlan::mediaMappings() const {
  QList<MediaOutputMapping> media;
  for (const MediaOutputMapping& mapping : mappings) {
    if (mapping.stream.isPrimaryMedia()) media.append(mapping);
  }
  return media;
}

// Counts primary media only, so a plan that merely converts a subtitle to mov_text does not encode
// in this sense.
bool MediaOutputPlan::encodes() const {
  return std::any_of(mappings.begin(), mappings.end(),
                     [](const MediaOutputMapping& m) { return m.stream.isPrimaryMedia() && !m.copies(); });
}

bool MediaOutputPlan::encodesVideo() const {
  return std::any_of(mappings.begin(), mappings.end(), [](const MediaOutputMapping& m) {
    return m.stream.isPrimaryMedia() && !m.copies() && m.stream.codecType == QLatin1String("video");
  });
}

// Looks for the encoder name, so an h264 stream that is copied does not count.
bool MediaOutputPlan::encodesH264() const {
  return std::any_of(mappings.begin(), mappings.end(), [](const MediaOutputMapping& m) {
    return m.stream.isPrimaryMedia() && m.codec == QLatin1String("libx264");
  });
}

QList<MediaOutputMapping> MediaOutputPlan::matroskaPictures() const {
  QList<MediaOutputMapping> pictures;
  if (container != QLatin1String("mkv")) return pictures;
  for (const MediaOutputMapping& mapping : mappings) {
    if (mapping.stream.attachedPic) pictures.append(mapping);
  }
  return pictures;
}

// Looks beyond the mappings to the sources themselves: a chapter, a tag or a single stream
// language is enough, even if no optional stream was mapped.
bool MediaOutputPlan::hasOptionalContent() const {
  if (!tags.empty() || !chapters.isEmpty()) return true;
  if (std::any_of(mappings.begin(), mappings.end(), [](const MediaOutputMapping& m) { return m.stream.isOptionalContent(); })) {
    return true;
  }
  return std::any_of(sources.begin(), sources.end(), [](const MediaOutputSource& source) {
    return source.chapterCount >= 1 || !source.tags.empty() ||
           std::any_of(source.streams.begin(), source.streams.end(),
                       [](const MediaOutputStream& s) { return s.title.has_value() || s.language.has_value(); });
  });
}

// Inputs are taken to run side by side, so the longest known duration counts and not the sum.
// Without any known duration the result is empty.
std::optional<double> MediaOutputPlan::durationSeconds() const {
  std::optional<double> longest;
  for (const MediaOutputSource& source : sources) {
    if (source.duration && (!longest || *source.duration > *longest)) longest = source.duration;
  }
  return longest;
}

// Estimates the output from bit rates, picture size and duration, then limits it. One minute of
// 1920x1080 at 30 fps gives 933120000 bits at 0.25 bit per pixel, about 120 MB with the extras;
// for a 20 MB source that lies between the 64 MiB floor and the 160 MB ceiling.
qint64 MediaOutputPlan::estimateOutputBytes(qint64 sourceBytes) const {
  if (!encodes()) return sourceBytes;
  constexpr qint64 kFloor = 67108864;
  // Dividing the maximum by 8 tests for overflow without causing it. The outer max keeps the
  // ceiling from falling below the floor, which std::clamp requires.
  const qint64 ceiling = std::max(sourceBytes > std::numeric_limits<qint64>::max() / 8 ? std::numeric_limits<qint64>::max()
                                                                                       : 8 * sourceBytes,
                                  kFloor);
  double seconds = 0;
  for (const MediaOutputSource& source : sources) {
    const std::optional<double> duration = source.presentationDuration() ? source.presentationDuration() : source.duration;
    if (duration && std::isfinite(*duration) && *duration > 0) seconds = std::max(seconds, *duration);
  }
  // Without a usable duration nothing can be computed, so the highest value is given.
  if (seconds <= 0) return ceiling;
  double bits = 0;
  bool unknownCopy = false;
  bool videoEncoded = false;
  for (const MediaOutputMapping& mapping : mediaMappings()) {
    const MediaOutputStream& stream = mapping.stream;
    if (mapping.copies()) {
      if (stream.bitRate && *stream.bitRate > 0) {
        bits += static_cast<double>(*stream.bitRate) * seconds;
      } else {
        // Copied streams of unknown rate are covered by adding the source size once below, however
        // many there are.
        unknownCopy = true;
      }
    } else if (stream.codecType != QLatin1String("video")) {
      bits += static_cast<double>(audioBitrateKbps.value_or(320)) * 1000.0 * seconds;
    } else {
      if (stream.width.value_or(0) < 1 || stream.height.value_or(0) < 1) return ceiling;
      // A known average wins even if it is 0, which the lower bound then raises to 1. The second
      // rate and 30 are used only when values are missing.
      const double fps = std::max(1.0, stream.avgFrameRate.value_or(stream.rFrameRate.value_or(30.0)));
      bits += static_cast<double>(*stream.width) * static_cast<double>(*stream.height) * fps * seconds * 0.25;
      videoEncoded = true;
    }
  }
  double estimate = std::ceil(bits / 8.0 * 1.02) + 1048576.0;
  if (unknownCopy) estimate += static_cast<double>(sourceBytes);
  // An encode can outgrow a tightly compressed source, so encoded video counts as at least 2.5
  // times the source size before the limits apply.
  if (videoEncoded) estimate = std::max(estimate, std::ceil(2.5 * static_cast<double>(sourceBytes)));
  estimate = std::clamp(estimate, static_cast<double>(kFloor), static_cast<double>(ceiling));
  return static_cast<qint64>(estimate);
}

// Turns a failed profile plan into either a plan without the profile or one readable error.
// Without retry the first failure's message is used; with it, the second attempt's message
// replaces it.
core::Result<MediaOutputPlan> planWithoutPlaybackProfile(const QList<MediaOutputSource>& sources,
                                                         const UnfulfillableMediaOutputException& failure,
                                                         const QString& container, bool retry,
                                                         const std::optional<QString>& requestedAudioCodec,
                                                         const std::optional<QString>& requestedVideoCodec,
                                                         bool requiresAudio) {
  QString reason = failure.message();
  if (retry) {
    core::Result<MediaOutputPlan> plan =
        MediaOutputPlan::build(sources, container, requiresAudio,
                               {.playbackProfile = false,
                                .requestedAudioCodec = requestedAudioCodec,
                                .requestedVideoCodec = requestedVideoCodec});
    if (plan.isSuccess()) return plan;
    const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(plan.exceptionOrNull().get());
    // Errors of another kind, such as missing sources, are not about the chosen output and are
    // returned without the new wording.
    if (!unfulfillable) return plan;
    reason = unfulfillable->message();
  }
  return core::Result<MediaOutputPlan>::failure(database::StateError(
      QStringLiteral("The chosen ") + container.toUpper() + QStringLiteral(" output cannot be produced from this source: ") + reason));
}

// Tries the audio plan again with the codec request left out. The result is empty in two cases:
// there was no request to drop, so a second attempt would be the same, or the new attempt failed
// too and its error is discarded.
std::optional<MediaOutputPlan> planAudioWithoutCodecRequest(const QList<MediaOutputSource>& sources,
                                                            std::optional<int> audioBitrateKbps,
                                                            std::optional<int> audioSampleRate, const QString& container,
                                                            const std::optional<QString>& requestedAudioCodec,
                                                            bool requiresAudio) {
  if (!normalizedCodecRequest(requestedAudioCodec)) return std::nullopt;
  return MediaOutputPlan::build(sources, container, requiresAudio,
                                {.audioBitrateKbps = audioBitrateKbps, .audioOnly = true, .audioSampleRate = audioSampleRate})
      .dataOrNull();
}

}  // namespace app::media_output
