/*
 * Turns a media output plan into ffmpeg argument lists, and reads ffmpeg's error text to tell
 * whether only the optional content failed. One builder produces the inputs, stream maps, codec
 * options and muxer as separate parts; the plain, embedding and packaged-copy lists are all joined
 * from those parts. Options address streams by output position, so the order of the maps fixes the
 * meaning of every per-stream option after it. Errors raised while building are caught at the
 * public methods and returned as a Result.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "features/media_output/public/plan/hardware_video_encoders.h"
#include "features/media_output/plan/media_index_reserve.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

namespace app::media_output {
namespace {

// The number is the position in the output, not the stream's index in its source: "-c:" and 1 give
// "-c:1".
QString outArgsStream(const char* option, int outputStream) {
  return QLatin1String(option) + QString::number(outputStream);
}

bool outArgsIn(const QString& value, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&value](const char* name) { return value == QLatin1String(name); });
}

bool outArgsIsPrimaryVideo(const MediaOutputStream& stream) {
  return stream.codecType == QLatin1String("video") && !stream.attachedPic;
}

// A probe level in tenths ("4.1") or thirtieths (HEVC) as ffmpeg's options write it.
QString outArgsLevel(int level, int divisor) {
  return QString::number(static_cast<double>(level) / divisor, 'f', 1);
}

// Translates the plan's container name to ffmpeg's muxer name; names not listed here are passed on
// unchanged, so they must already be muxer names.
QString outArgsMuxer(const QString& container) {
  if (container == QLatin1String("mkv")) return QStringLiteral("matroska");
  if (container == QLatin1String("m4v") || container == QLatin1String("m4a")) return QStringLiteral("mp4");
  if (container == QLatin1String("vorbis") || container == QLatin1String("opus")) return QStringLiteral("ogg");
  if (container == QLatin1String("aac")) return QStringLiteral("adts");
  return container;
}

bool outArgsNamesHandler(const QString& container) { return outArgsIn(container, {"mp4", "mov", "m4v"}); }

// Adds title and language for one output stream. In mp4, mov and m4v the title is also written as
// the handler name, the field in which those formats commonly show a track's name.
void outArgsStreamMetadata(QStringList& list, int outputStream, const MediaOutputStream& stream,
                           const QString& container) {
  if (stream.title) {
    list << outArgsStream("-metadata:s:", outputStream) << QStringLiteral("title=") + *stream.title;
    if (outArgsNamesHandler(container)) {
      list << outArgsStream("-metadata:s:", outputStream) << QStringLiteral("handler_name=") + *stream.title;
    }
  }
  if (stream.language) {
    list << outArgsStream("-metadata:s:", outputStream) << QStringLiteral("language=") + *stream.language;
  }
}

// The list in its parts, so that the packaging list can put its chapter input after the others and
// its metadata before the output path without searching the texts.
struct OutArgsParts {
  // Kept in the same order as the plan's sources, since "-map" refers to inputs by number.
  QStringList inputs;
  QStringList outputOptions;  // from the first "-map" up to the muxer name
  // Both positions point at the value after the flag, so a caller can replace it in place.
  // Inserting anything ahead of them in outputOptions would make them point at the wrong text.
  int mapMetadataValue = -1;  // positions in outputOptions
  int mapChaptersValue = -1;
  QStringList muxer;  // "-f" and the muxer name
  QString outputPath;

  // Extra inputs go after the regular ones so that the input numbers already used in the maps stay
  // valid. The metadata goes right before the output path, after the options built earlier, so it
  // wins where both set the same key. "-n" makes ffmpeg refuse to overwrite an existing file.
  QStringList join(const QStringList& extraInputs = {}, const QStringList& beforeOutput = {}) const {
    QStringList list{QStringLiteral("-nostdin"), QStringLiteral("-n"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"), QStringLiteral("error")};
    list << inputs << extraInputs << outputOptions << muxer << beforeOutput << outputPath;
    return list;
  }
};

// Every input is read from a local file only: a playlist or a link in disguise fetches nothing.
// Room for the index of a stream copy, so that it is written at the front in one go. A whole
// MP4 source tells its own index size; other copies (a merge of separate streams) are sized by
// their sample count at a generous 40 bytes a sample. Nothing for an encode or a stream whose
// samples cannot be counted.
std::optional<qint64> outArgsIndexReserve(const MediaOutputPlan& plan, const QList<MediaOutputMapping>& mapped) {
  // Two estimates are possible: the first source's measured index when the output takes all of its
  // primary media and no other input's, otherwise a sum over the sample counts.
  if (plan.sources.isEmpty()) return std::nullopt;
  int fromFirst = 0;
  bool onlyFirst = true;
  qint64 samples = 0;
  for (const MediaOutputMapping& mapping : mapped) {
    // Covers, subtitles and similar optional streams neither block the estimate nor add to the
    // count; the fixed allowance in the result has to hold them.
    if (mapping.codec != QLatin1String("copy") && !mapping.stream.isOptionalContent()) return std::nullopt;
    if (mapping.stream.isOptionalContent()) continue;
    if (mapping.inputIndex != 0) onlyFirst = false;
    ++fromFirst;
    if (mapping.inputIndex < 0 || mapping.inputIndex >= plan.sources.size()) return std::nullopt;
    const MediaOutputStream& stream = mapping.stream;
    const std::optional<double> duration = plan.sources.at(mapping.inputIndex).duration;
    double count = 0;
    if (stream.frameCount && *stream.frameCount > 0) {
      count = double(*stream.frameCount);
    } else if (duration && stream.codecType == QLatin1String("video") && stream.avgFrameRate && *stream.avgFrameRate > 0) {
      count = *duration * *stream.avgFrameRate;
    } else if (duration && stream.codecType == QLatin1String("audio") && stream.sampleRate && *stream.sampleRate > 0) {
      // A smaller frame means more samples and thus a larger, safer estimate: 100 s at 48000 Hz
      // counts as 5000 frames.
      count = *duration * double(*stream.sampleRate) / 960;  // the shortest common audio frame
    } else {
      return std::nullopt;
    }
    // Written as a negated comparison so that NaN is refused too. The upper limit keeps the
    // conversion to an integer and the later multiplication well within range.
    if (!(count >= 0) || count > 1e9) return std::nullopt;
    samples += qint64(count) + 1;
  }
  if (fromFirst == 0) return std::nullopt;
  const int inFirst = int(std::count_if(plan.sources.first().streams.begin(), plan.sources.first().streams.end(),
                                        [](const MediaOutputStream& stream) { return stream.isPrimaryMedia(); }));
  // Comparing the counts makes sure no primary stream of the source was left out; otherwise its
  // index would describe more than the copy holds.
  if (onlyFirst && fromFirst == inFirst) {
    if (const std::optional<qint64> measured = mp4IndexReserve(plan.sources.first().path)) return measured;
  }
  // For the 5000 audio frames above, plus the one added for rounding, this is 5001 * 40 + 65536 =
  // 265576 bytes.
  return samples * 40 + 64 * 1024;
}

// The whitelist is an input option and applies to the next "-i" only, so it has to be repeated in
// front of each input.
QStringList outArgsInput(const QString& path) {
  return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"), path};
}

// Builds the parts for one output. Without optional content it maps only the primary media and
// strips metadata and chapters; with it, everything in the plan is mapped. The steps must keep
// their order: maps first, then attachments, then the options that count on those positions.
OutArgsParts outArgsBuild(const MediaOutputPlan& plan, const QString& outputPath, const std::optional<QString>& h264Encoder,
                          bool includeOptional, const MediaPictureFiles& pictureFiles) {
  // An mkv output never maps a cover as a stream: it carries it as an attachment or not at all.
  const QList<MediaOutputMapping> matroskaPictures = plan.matroskaPictures();
  QList<MediaOutputMapping> attachments;
  if (includeOptional) {
    // A cover for Matroska is attached only if a picture file was supplied for its input and
    // stream index. Without one it is left out entirely, as the loop below skips these mappings in
    // either case.
    for (const MediaOutputMapping& picture : matroskaPictures) {
      if (pictureFiles.contains({picture.inputIndex, picture.stream.index})) attachments.append(picture);
    }
  }
  QList<MediaOutputMapping> mapped;
  for (const MediaOutputMapping& mapping : includeOptional ? plan.mappings : plan.mediaMappings()) {
    if (!matroskaPictures.contains(mapping)) mapped.append(mapping);
  }

  OutArgsParts parts;
  parts.outputPath = outputPath;
  for (const MediaOutputSource& source : plan.sources) parts.inputs << outArgsInput(source.path);

  QStringList& list = parts.outputOptions;
  // The order of this loop defines the output stream numbers; the option loop further down walks
  // the same list with the same index.
  for (const MediaOutputMapping& mapping : mapped) {
    list << QStringLiteral("-map") << QStringLiteral("%1:%2").arg(mapping.inputIndex).arg(mapping.stream.index);
  }
  for (const MediaOutputMapping& picture : attachments) {
    list << QStringLiteral("-attach") << pictureFiles.value({picture.inputIndex, picture.stream.index});
  }

  // Chapters are taken over only when exactly one source has some. With two or more there is no
  // telling which set fits the output, so -1 tells ffmpeg to write none.
  int chapterSource = -1;
  if (includeOptional) {
    int withChapters = 0;
    for (int s = 0; s < plan.sources.size(); ++s) {
      if (plan.sources[s].chapterCount > 0) {
        ++withChapters;
        chapterSource = s;
      }
    }
    if (withChapters != 1) chapterSource = -1;
  }
  list << QStringLiteral("-map_metadata");
  parts.mapMetadataValue = static_cast<int>(list.size());
  // "0" copies the container tags of the first input, "-1" drops them.
  list << (includeOptional ? QStringLiteral("0") : QStringLiteral("-1"));
  list << QStringLiteral("-map_chapters");
  parts.mapChaptersValue = static_cast<int>(list.size());
  // Copying is the default for all streams; a "-c:" option with a stream number, added later in
  // the list, overrides it for that one.
  list << QString::number(chapterSource) << QStringLiteral("-c") << QStringLiteral("copy");
  // The container-level "-1" does not cover the tags held by single streams, so these are dropped
  // separately.
  if (!includeOptional) list << QStringLiteral("-map_metadata:s") << QStringLiteral("-1");

  const std::optional<PlaybackOutputTuple>& tuple = plan.playbackTuple;
  const bool android = tuple && tuple->target == settings::PlaybackPlatformTarget::android;
  const std::optional<QString> videoTag = tuple ? tuple->videoTag() : std::nullopt;
  for (int i = 0; i < mapped.size(); ++i) {
    const MediaOutputMapping& mapping = mapped[i];
    const MediaOutputStream& stream = mapping.stream;
    const QString& codec = mapping.codec;
    // The hardware encoder only ever stands in for libx264; other codecs in the plan keep their
    // own encoder even when one is given.
    const bool hardware = codec == QLatin1String("libx264") && h264Encoder.has_value();
    if (!mapping.copies()) list << outArgsStream("-c:", i) << (hardware ? *h264Encoder : codec);
    if (plan.container == QLatin1String("avi") && mapping.copies() && stream.codecName == QLatin1String("h264")) {
      // AVI holds H.264 only as a raw byte stream, not in MP4's length-prefixed form.
      list << outArgsStream("-bsf:", i) << QStringLiteral("h264_mp4toannexb");
    }
    // Opus encodes at 48 kHz internally and libopus accepts few other rates, which is also why the
    // plan's sample rate is not applied to it below.
    if (codec == QLatin1String("libopus")) list << outArgsStream("-ar:", i) << QStringLiteral("48000");
    // The filter fills holes in the timestamps with silence so that audio stays in step with the
    // picture. Filters need decoded audio, so a copied stream cannot have one.
    if (plan.fillsTimelineGaps && stream.codecType == QLatin1String("audio") && !mapping.copies()) {
      list << outArgsStream("-filter:", i) << QStringLiteral("aresample=async=1");
    }
    if (plan.audioOnly && stream.codecType == QLatin1String("audio") && !mapping.copies()) {
      if (plan.audioSampleRate && codec != QLatin1String("libopus")) {
        list << outArgsStream("-ar:", i) << QString::number(*plan.audioSampleRate);
      }
      // Lossless codecs have no target bit rate, so neither a rate nor a quality is set for them.
      if (!outArgsIn(codec, {"flac", "pcm_s16le", "alac"})) {
        if (plan.audioBitrateKbps) {
          list << outArgsStream("-b:", i) << QString::number(*plan.audioBitrateKbps) + QLatin1Char('k');
        } else if (codec == QLatin1String("libmp3lame")) {
          // With no bit rate requested, the two encoders get a variable-rate quality instead.
          // Their scales run in opposite directions: 0 is the best for MP3, while a higher number
          // is better for Vorbis.
          list << outArgsStream("-q:", i) << QStringLiteral("0");
        } else if (codec == QLatin1String("libvorbis")) {
          list << outArgsStream("-q:", i) << QStringLiteral("5");
        }
      }
    }
    const QString h264Profile = android ? QStringLiteral("main") : QStringLiteral("high");
    if (hardware) {
      std::optional<QString> level;
      // Without a playback target no level is set and the encoder picks one itself. A level of 41
      // is written as "4.1".
      if (tuple) level = outArgsLevel(tuple->encodingLevel(stream), 10);
      list << MediaOutputPlan::hardwareH264Arguments(*h264Encoder, i, level, plan.gpuMaxBitrate(mapping), h264Profile)
                  .dataOrThrow();
    } else if (codec == QLatin1String("libx264")) {
      // yuv420p turns 10-bit or 4:4:4 sources into the 8-bit 4:2:0 form that the main and high
      // profiles require.
      list << outArgsStream("-pix_fmt:", i) << QStringLiteral("yuv420p") << outArgsStream("-preset:", i)
           << QStringLiteral("faster") << outArgsStream("-crf:", i) << QStringLiteral("19");
      if (tuple) {
        list << outArgsStream("-profile:", i) << h264Profile << outArgsStream("-level:", i)
             << outArgsLevel(tuple->encodingLevel(stream), 10);
      }
    }
    if (tuple && codec == QLatin1String("libvpx-vp9")) {
      // VP9 treats the CRF as true constant quality only when the bit rate is set to 0; otherwise
      // the rate acts as an upper limit. Profile 0 is the 8-bit 4:2:0 one.
      list << outArgsStream("-pix_fmt:", i) << QStringLiteral("yuv420p") << outArgsStream("-profile:", i)
           << QStringLiteral("0") << outArgsStream("-b:", i) << QStringLiteral("0") << outArgsStream("-crf:", i)
           << QStringLiteral("30");
    }
    if (tuple && codec == QLatin1String("libx265")) {
      // HEVC levels are counted in thirtieths, so 123 becomes "4.1" here, unlike the tenths used
      // for H.264. The level and tier can only be passed through x265's own parameter string.
      list << outArgsStream("-pix_fmt:", i) << QStringLiteral("yuv420p") << outArgsStream("-profile:", i)
           << QStringLiteral("main") << outArgsStream("-crf:", i) << QStringLiteral("18")
           << outArgsStream("-x265-params:", i)
           << QStringLiteral("level-idc=") + outArgsLevel(tuple->encodingLevel(stream), 30) +
                  QStringLiteral(":high-tier=0");
    }
    if (tuple && tuple->target == settings::PlaybackPlatformTarget::ios && codec == QLatin1String("aac")) {
      list << outArgsStream("-b:", i) << QStringLiteral("128k");
    }
    // The tag is set for copied video as well as encoded, because players may go by the tag alone
    // when they decide whether they can play a track. Covers are excluded.
    if (videoTag && outArgsIsPrimaryVideo(stream)) list << outArgsStream("-tag:", i) << *videoTag;
    if (stream.attachedPic) {
      list << outArgsStream("-disposition:", i) << QStringLiteral("attached_pic");
    } else if (stream.dispositions) {
      QStringList names(stream.dispositions->begin(), stream.dispositions->end());
      // Sorting makes the same set of flags give the same argument each time, for instance
      // "default+forced". An empty set is written as "0" to clear the flags ffmpeg would otherwise
      // carry over from the input; an unknown set adds no option.
      names.sort();
      list << outArgsStream("-disposition:", i) << (names.isEmpty() ? QStringLiteral("0") : names.join(QLatin1Char('+')));
    }
    if (includeOptional) outArgsStreamMetadata(list, i, stream, plan.container);
  }

  for (int k = 0; k < attachments.size(); ++k) {
    // ffmpeg numbers attachments after all mapped streams: with three mapped streams the first
    // attachment is stream 3. The options here are off by that amount if a map is added after the
    // loop above.
    const int j = k + static_cast<int>(mapped.size());
    const bool png = attachments[k].stream.codecName == QLatin1String("png");
    list << outArgsStream("-metadata:s:", j)
         << (png ? QStringLiteral("mimetype=image/png") : QStringLiteral("mimetype=image/jpeg"));
    // A single picture is called plain "cover"; several get their stream number so that the names
    // differ, such as cover3.jpg and cover4.png.
    const QString number = attachments.size() == 1 ? QString() : QString::number(j);
    list << outArgsStream("-metadata:s:", j)
         << QStringLiteral("filename=cover") + number + (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
  }

  // The index at the front lets players start before the whole file has arrived. A copy of
  // a whole MP4 source keeps room for it and writes the file once.
  if (outArgsIn(plan.container, {"mp4", "mov", "m4v", "m4a"})) {
    // The two options are alternatives: room kept in advance makes the second pass of faststart
    // unnecessary, and without an estimate the second pass is the way to get the index to the
    // front.
    if (const std::optional<qint64> reserve = outArgsIndexReserve(plan, mapped)) {
      list << QStringLiteral("-moov_size") << QString::number(*reserve);
    } else {
      list << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    }
  }
  parts.muxer = {QStringLiteral("-f"), outArgsMuxer(plan.container)};
  return parts;
}

// Matches one or more bracketed prefixes in a row, such as "[mp4 @ 0x5581] ", which ffmpeg puts
// before a message to name its source. The patterns below are anchored at the start and match only
// once these are removed.
const QRegularExpression& outArgsPrefixPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(?:\[[^\]\r\n]*\]\s*)+)"));
  return pattern;
}

// Captures the codec name and the output stream number, both of which are checked against the
// plan.
const QRegularExpression& outArgsMissingTagPattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^Could not find tag for codec (\w+) in stream #(\d+), codec not currently supported in container$)"));
  return pattern;
}

const QRegularExpression& outArgsSubtitleCodecPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^Subtitle codec (\w+) is not supported$)"));
  return pattern;
}

const QRegularExpression& outArgsUnknownEncoderPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^Unknown encoder '(\w+)'$)"));
  return pattern;
}

const QRegularExpression& outArgsHeaderPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^Could not write header[^\r\n]*: Invalid argument$)"));
  return pattern;
}

}  // namespace

// The building runs inside runCatchingSync because an unsupported hardware encoder is raised from
// within it by dataOrThrow.
core::Result<QStringList> MediaOutputPlan::arguments(const QString& outputPath, const std::optional<QString>& h264Encoder,
                                                     bool includeOptional, const MediaPictureFiles& pictureFiles) const {
  return core::runCatchingSync(
      [&] { return outArgsBuild(*this, outputPath, h264Encoder, includeOptional, pictureFiles).join(); });
}

// Adds the plan's optional content to an already produced file by copying its media. Putting the
// produced file first shifts every input of the plan by one, so the plan's input 0 becomes input 1
// in the maps, picture keys, chapters and metadata here.
core::Result<QStringList> MediaOutputPlan::embeddingArguments(const MediaOutputSource& producedSource,
                                                              const QString& outputPath,
                                                              const std::optional<QString>& chapterMetadataPath,
                                                              const MediaPictureFiles& pictureFiles) const {
  return core::runCatchingSync([&] {
    // The produced file comes first and gives the media; the plan's inputs follow and give only
    // what was left out of it.
    MediaOutputPlan derived;
    derived.sources.append(producedSource);
    derived.sources.append(sources);
    QList<MediaOutputMapping> base;
    for (const MediaOutputStream& stream : producedSource.streams) {
      if (stream.isPrimaryMedia()) base.append({0, stream, QStringLiteral("copy")});
    }
    // The media mappings come first, so the position in base is also the output stream number used
    // for the titles and languages below.
    derived.mappings = base;
    MediaPictureFiles derivedPictures;
    for (const MediaOutputMapping& mapping : mappings) {
      if (!mapping.stream.isOptionalContent()) continue;
      derived.mappings.append({mapping.inputIndex + 1, mapping.stream, mapping.codec});
      // The picture files are keyed by input and stream, so their keys must shift together with
      // the mapping or the cover would not be found.
      const auto picture = pictureFiles.constFind({mapping.inputIndex, mapping.stream.index});
      if (picture != pictureFiles.constEnd()) derivedPictures.insert({mapping.inputIndex + 1, mapping.stream.index}, *picture);
    }
    // The container selects the muxer and how covers are stored, and the tuple supplies the video
    // tag again. No hardware encoder is passed below, as all primary media is copied.
    derived.requiresAudio = requiresAudio;
    derived.container = container;
    derived.playbackTuple = playbackTuple;

    OutArgsParts parts = outArgsBuild(derived, outputPath, std::nullopt, true, derivedPictures);
    QStringList chapterInput;
    if (chapterMetadataPath) {
      chapterInput << QStringLiteral("-f") << QStringLiteral("ffmetadata") << outArgsInput(*chapterMetadataPath);
      // The chapter file is joined after all other inputs, so its number equals the count of
      // those: with the produced file and two sources it is input 3.
      parts.outputOptions[parts.mapChaptersValue] = QString::number(derived.sources.size());
    } else {
      // The produced file is either stripped or, when the source already was the planned file,
      // that very file: counted beside its own source, its chapters would look ambiguous and be
      // dropped. They come from the plan's inputs alone.
      int chapterSource = -1;
      int withChapters = 0;
      for (int s = 0; s < sources.size(); ++s) {
        if (sources[s].chapterCount > 0) {
          ++withChapters;
          chapterSource = s + 1;
        }
      }
      // Replaces the value chosen by the builder, which also counted the produced file. The same
      // rule holds: exactly one source with chapters, or none are written.
      parts.outputOptions[parts.mapChaptersValue] = QString::number(withChapters == 1 ? chapterSource : -1);
    }
    // Container metadata comes from the plan's first input, not from the stripped file.
    parts.outputOptions[parts.mapMetadataValue] = QStringLiteral("1");

    // The stripped file lost its stream titles and languages; they come back from the planned
    // streams of the same kind, in order.
    QStringList metadata;
    const QList<MediaOutputMapping> media = mediaMappings();
    // Each planned stream is used once, so two audio tracks in the produced file receive the first
    // and the second planned audio title, not the first one twice.
    QList<bool> matched(media.size(), false);
    for (int i = 0; i < base.size(); ++i) {
      int found = -1;
      for (int m = 0; m < media.size() && found < 0; ++m) {
        if (!matched[m] && media[m].stream.codecType == base[i].stream.codecType) found = m;
      }
      // A produced stream with no planned counterpart of its kind means the file does not belong
      // to this plan, so the whole list fails rather than labelling tracks wrongly.
      if (found < 0) core::raise(std::make_shared<const database::StateError>(QStringLiteral("Base media mapping changed")));
      matched[found] = true;
      outArgsStreamMetadata(metadata, i, media[found].stream, container);
    }
    // Coming last, these override tags of the same name that were copied from the input.
    for (const auto& [key, value] : tags) metadata << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
    return parts.join(chapterInput, metadata);
  });
}

// Does download-to-final packaging in a single copy, with optional content, tags and chapters in
// one list. No picture files are passed, so covers for Matroska are left out here.
core::Result<QStringList> MediaOutputPlan::packagedCopyArguments(const QString& outputPath,
                                                                 const std::optional<QString>& chapterMetadataPath) const {
  return core::runCatchingSync([&] {
    // An encoding plan is refused up front; the failure reaches the caller as the Result's error.
    if (encodes()) {
      core::raise(std::make_shared<const database::StateError>(QStringLiteral("A packaged copy cannot encode")));
    }
    OutArgsParts parts = outArgsBuild(*this, outputPath, std::nullopt, true, {});
    QStringList chapterInput;
    if (chapterMetadataPath) {
      chapterInput << QStringLiteral("-f") << QStringLiteral("ffmetadata") << outArgsInput(*chapterMetadataPath);
      // As the last input, the chapter file has the number of plan sources as its index. Without a
      // file the builder's own chapter choice stands.
      parts.outputOptions[parts.mapChaptersValue] = QString::number(sources.size());
    }
    QStringList metadata;
    for (const auto& [key, value] : tags) metadata << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
    return parts.join(chapterInput, metadata);
  });
}

// Builds the options that put one output stream into the encoder's constant-quality mode. An
// encoder that is not a known substitute for libx264 is a failure, so the final branch below can
// count on a known family.
core::Result<QStringList> MediaOutputPlan::hardwareH264Arguments(const QString& encoder, int outputStream,
                                                                 const std::optional<QString>& level,
                                                                 std::optional<qint64> maxBitrate, const QString& profile) {
  const bool known = hardware_video_encoders::candidatesFor(QStringLiteral("libx264")).contains(encoder);
  if (!known) {
    return core::Result<QStringList>::failure(
        std::make_shared<const database::ArgumentError>(QStringLiteral("encoder"), QStringLiteral("unsupported hardware encoder"), encoder));
  }
  const QString family = hardware_video_encoders::familyOf(encoder);
  // Each encoder's constant-quality mode at the strength of libx264's CRF 19.
  QStringList list;
  // Only NVENC sets this; for the other families a given maximum bit rate is ignored.
  bool capped = false;
  if (family == QLatin1String("nvenc")) {
    // Without "-b 0" NVENC keeps its 2 Mb/s default as the average and ignores the quality.
    list << outArgsStream("-pix_fmt:", outputStream) << QStringLiteral("yuv420p") << outArgsStream("-b:", outputStream)
         << QStringLiteral("0") << outArgsStream("-cq:", outputStream) << QStringLiteral("19");
    capped = true;
  } else if (family == QLatin1String("qsv")) {
    // A peak rate would turn Quick Sync's constant quality into a bit rate mode.
    list << outArgsStream("-pix_fmt:", outputStream) << QStringLiteral("nv12") << outArgsStream("-global_quality:", outputStream)
         << QStringLiteral("19");
  } else {
    // The frames go up to the device at the end of the stream's chain; a constant QP has no peak rate.
    list << QStringLiteral("-vaapi_device") << QString::fromLatin1(hardware_video_encoders::kRenderNode)
         << outArgsStream("-filter:", outputStream) << QStringLiteral("format=nv12,hwupload")
         << outArgsStream("-qp:", outputStream) << QStringLiteral("19");
  }
  // The buffer is twice the peak rate, which allows about two seconds at that rate: a cap of
  // 10000000 gives a buffer of 20000000. The cap can be turned off by a process-wide switch.
  if (capped && maxBitrate && *maxBitrate >= 1 && !MediaOutputSwitches::instance().gpuBitrateCapOff) {
    list << outArgsStream("-maxrate:", outputStream) << QString::number(*maxBitrate)
         << outArgsStream("-bufsize:", outputStream) << QString::number(2 * *maxBitrate);
  }
  list << outArgsStream("-profile:", outputStream) << profile;
  // Rounding matters here because "4.1" times ten need not be exactly 41 as a double, and
  // truncation could then yield 40.
  if (level) {
    // Quick Sync takes the level as the standard's number (41), the others by name ("4.1").
    const QString value = family == QLatin1String("qsv") ? QString::number(std::lround(level->toDouble() * 10)) : *level;
    list << outArgsStream("-level:", outputStream) << value;
  }
  return core::Result<QStringList>::success(list);
}

// Derives the peak rate for a hardware encode as 2.5 times the source's video rate, but at least 1
// Mb/s: 4000000 gives 10000000, while 300000 gives 750000 and is raised to 1000000. Nothing is
// returned when no usable rate is known, and the encode then runs uncapped.
std::optional<qint64> MediaOutputPlan::gpuMaxBitrate(const MediaOutputMapping& mapping) const {
  if (mapping.inputIndex < 0 || mapping.inputIndex >= sources.size()) return std::nullopt;
  const MediaOutputSource& source = sources[mapping.inputIndex];
  std::optional<qint64> value = mapping.stream.bitRate;
  if (!value) {
    // A lone video stream is the whole file, so the file's rate is the stream's.
    const auto videos = std::count_if(source.streams.begin(), source.streams.end(), outArgsIsPrimaryVideo);
    const bool audio = std::any_of(source.streams.begin(), source.streams.end(), [](const MediaOutputStream& stream) {
      return stream.codecType == QLatin1String("audio");
    });
    // With an audio track or a second video in the file, the overall rate would overstate this
    // stream, so it is not used. Covers do not count as video here.
    if (videos == 1 && !audio) value = source.bitRate;
  }
  if (!value || *value <= 0) return std::nullopt;
  // Hardware encoders overshoot a quality target on busy scenes; the cap keeps the file near the
  // source's size with room for the weaker codec.
  return std::max<qint64>(1000000, std::llround(static_cast<double>(*value) * 2.5));
}

// True only if every line of the error text is explained by optional content and at least one line
// names such content. A single unknown line makes it false, so a real media failure is not
// mistaken for a problem with a cover or subtitle.
bool MediaOutputPlan::isEmbeddingOnlyFailure(const QString& errorText) const {
  QList<MediaOutputMapping> optional;
  for (const MediaOutputMapping& mapping : mappings) {
    if (mapping.stream.isOptionalContent()) optional.append(mapping);
  }
  const qint64 mediaCount = mediaMappings().size();
  bool counted = false;
  for (const QString& rawLine : errorText.split(QLatin1Char('\n'))) {
    QString line = rawLine.trimmed();
    line.remove(outArgsPrefixPattern());
    if (line.isEmpty()) continue;

    if (const QRegularExpressionMatch match = outArgsMissingTagPattern().match(line); match.hasMatch()) {
      bool ok = false;
      const qint64 stream = match.captured(2).toLongLong(&ok);
      // Turns the output stream number into a position among the optional streams, which relies on
      // the media being mapped first. With two media streams, stream #2 is the first optional one;
      // a number below 2 is media and rejects the text. The codec name must agree as well.
      const qint64 n = stream - mediaCount;
      if (!ok || n < 0 || n >= optional.size() || optional[n].stream.codecName != match.captured(1)) return false;
      counted = true;
      continue;
    }
    if (const QRegularExpressionMatch match = outArgsSubtitleCodecPattern().match(line); match.hasMatch()) {
      const QString codec = match.captured(1);
      // This message carries no stream number, so any optional subtitle of that codec is enough.
      if (std::none_of(optional.begin(), optional.end(), [&codec](const MediaOutputMapping& mapping) {
            return mapping.stream.codecType == QLatin1String("subtitle") && mapping.stream.codecName == codec;
          })) {
        return false;
      }
      counted = true;
      continue;
    }
    if (const QRegularExpressionMatch match = outArgsUnknownEncoderPattern().match(line); match.hasMatch()) {
      const QString encoder = match.captured(1);
      // Copied streams use no encoder, so only optional streams that are converted can explain
      // this message.
      if (std::none_of(optional.begin(), optional.end(), [&encoder](const MediaOutputMapping& mapping) {
            return !mapping.copies() && mapping.codec == encoder;
          })) {
        return false;
      }
      counted = true;
      continue;
    }
    // General closing lines say nothing about the cause: they neither reject the text nor count as
    // evidence.
    if (line == QLatin1String("Conversion failed!") || outArgsHeaderPattern().match(line).hasMatch()) continue;
    return false;
  }
  // Stays false for an empty text or one holding only general lines, since nothing there points to
  // optional content.
  return counted;
}

}  // namespace app::media_output
