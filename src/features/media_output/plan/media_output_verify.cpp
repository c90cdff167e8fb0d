/*
 * Compares a finished output with the plan that made it and reports the first mismatch. verify()
 * starts with the playback tuple and container, goes on to the number of primary streams and each
 * stream against its mapping, and ends with the overall length. matchesDescriptor() derives what a
 * mapping should have produced from the probed input. Mismatches are raised inside verify() and
 * come back as a failed result; a suspected frame loss has its own error type, so a caller can
 * tell it apart.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"

#include <QtCore/QHash>

#include <cmath>

namespace app::media_output {
namespace {

// The probe codec name an encoder writes.
QString outVerifyExpectedCodec(const MediaOutputMapping& mapping) {
  // An encoder missing from this table is expected in the output under its own name, so equal
  // names need no entry.
  static const QHash<QString, QString> written = {
      {QStringLiteral("libx264"), QStringLiteral("h264")},   {QStringLiteral("libx265"), QStringLiteral("hevc")},
      {QStringLiteral("libvpx-vp9"), QStringLiteral("vp9")}, {QStringLiteral("libvpx"), QStringLiteral("vp8")},
      {QStringLiteral("libaom-av1"), QStringLiteral("av1")}, {QStringLiteral("libopus"), QStringLiteral("opus")},
      {QStringLiteral("libvorbis"), QStringLiteral("vorbis")}, {QStringLiteral("libmp3lame"), QStringLiteral("mp3")},
      {QStringLiteral("srt"), QStringLiteral("subrip")},
  };
  if (mapping.copies()) return mapping.stream.codecName;
  return written.value(mapping.codec, mapping.codec);
}

bool outVerifyIsPrimaryVideo(const MediaOutputStream& stream) {
  return stream.codecType == QLatin1String("video") && !stream.attachedPic;
}

// Width and height as a player shows them: a quarter turn swaps them.
std::pair<std::optional<int>, std::optional<int>> outVerifyDisplayedSize(const MediaOutputStream& stream) {
  // Both 90 and 270 leave 90 here, so 1920x1080 with a turn of 270 becomes 1080x1920; 0 and 180
  // keep the order.
  if (stream.rotation % 180 == 90) return {stream.height, stream.width};
  return {stream.width, stream.height};
}

[[noreturn]] void outVerifyFail(const QString& message) {
  core::raise(std::make_shared<const database::StateError>(message));
}

}  // namespace

// Works out the expected rate, channels and layout from the input, then compares. A value the
// input does not know is not checked, but a known one must be reported by the output too, because
// an empty optional differs from a filled one.
bool MediaOutputPlan::matchesDescriptor(const MediaOutputMapping& mapping, const MediaOutputStream& output) const {
  const MediaOutputStream& input = mapping.stream;
  std::optional<qint64> sampleRate = input.sampleRate;
  if (mapping.codec == QLatin1String("libopus")) {
    // Opus is expected at 48000 Hz whatever went in, so a 44100 Hz source or a requested
    // audioSampleRate does not count here.
    sampleRate = 48000;
  } else if (audioOnly && !mapping.copies() && audioSampleRate) {
    sampleRate = *audioSampleRate;
  }
  std::optional<int> channels = input.channels;
  std::optional<QString> layout = input.channelLayout;
  if (mapping.codec == QLatin1String("libmp3lame") && input.channels && *input.channels > 2) {
    // MP3 holds at most two channels; the encoder downmixes.
    channels = 2;
    layout = QStringLiteral("stereo");
  }

  if (output.codecType != input.codecType || output.codecName != outVerifyExpectedCodec(mapping) ||
      output.attachedPic != input.attachedPic) {
    return false;
  }
  if (channels && output.channels != channels) return false;
  if (sampleRate && output.sampleRate != sampleRate) return false;
  if (layout && output.channelLayout != layout) {
    // Some audio muxers do not store a layout; a plain mono or stereo count says the same.
    const bool plainCount = (output.channels == 1 && *layout == QLatin1String("mono")) ||
                            (output.channels == 2 && *layout == QLatin1String("stereo"));
    if (!(audioOnly && !output.channelLayout && plainCount)) return false;
  }
  if (outVerifyIsPrimaryVideo(input) && outVerifyDisplayedSize(output) != outVerifyDisplayedSize(input)) return false;
  return true;
}

// frameCountCleared holds stream indexes of the output, not of the sources or positions in the
// plan. A listed stream skips the lower-count suspicion but not the zero-frame check.
core::Result<void> MediaOutputPlan::verify(const MediaOutputSource& output, const QSet<int>& frameCountCleared) const {
  return core::runCatchingSync([&] {
    const QList<MediaOutputMapping> media = mediaMappings();
    if (playbackTuple && !playbackTuple->acceptsOutput(output, media)) {
      outVerifyFail(QStringLiteral("Output does not satisfy the playback tuple"));
    }
    if (!matchesContainer(output, container)) outVerifyFail(QStringLiteral("Output container differs from plan"));

    // Only primary streams count: a subtitle or cover the muxer dropped does not fail the output.
    QList<MediaOutputStream> outputMedia;
    for (const MediaOutputStream& stream : output.streams) {
      if (stream.isPrimaryMedia()) outputMedia.append(stream);
    }
    if (outputMedia.size() != media.size()) outVerifyFail(QStringLiteral("Output lost or added streams"));

    QList<bool> matched(outputMedia.size(), false);
    for (int n = 0; n < media.size(); ++n) {
      const MediaOutputMapping& mapping = media[n];
      const MediaOutputStream& input = mapping.stream;
      int found = -1;
      // Takes the first free stream of the same type and looks no further if its details differ.
      // Streams of one type must therefore keep the plan's order: audio planned as AAC then Opus
      // fails when the output holds them swapped.
      for (int o = 0; o < outputMedia.size() && found < 0; ++o) {
        if (!matched[o] && outputMedia[o].codecType == input.codecType) found = o;
      }
      if (found < 0 || !matchesDescriptor(mapping, outputMedia[found])) {
        outVerifyFail(QStringLiteral("Output stream %1 is missing, changed or ambiguous").arg(n));
      }
      matched[found] = true;
      const MediaOutputStream& produced = outputMedia[found];
      if (!outVerifyIsPrimaryVideo(input)) continue;

      // A playback profile demands yuv420p even of a copied stream, and libx264 demands it without
      // a profile; otherwise the pixel format is free.
      const bool pixelFormatKept = !(playbackProfile || mapping.codec == QLatin1String("libx264")) ||
                                   produced.pixFmt == QStringLiteral("yuv420p");
      // An encoder turns the picture upright; a copy keeps the turn as a display instruction.
      const bool rotationKept = mapping.copies() ? produced.rotation == input.rotation : produced.rotation == 0;
      if (!pixelFormatKept || outVerifyDisplayedSize(produced) != outVerifyDisplayedSize(input) || !rotationKept) {
        outVerifyFail(QStringLiteral("Output video profile or resolution changed"));
      }
      // An unknown count is an empty optional, which does not equal 0, so it passes here.
      if (produced.frameCount == 0) outVerifyFail(MediaOutputFrameLossSuspected::messageText());
      // Container frame counts can be off for a correct file, so a lower one is only a suspicion
      // until the run has counted decoded frames.
      if (input.frameCount && produced.frameCount && *produced.frameCount < *input.frameCount &&
          !frameCountCleared.contains(produced.index)) {
        const QString sourcePath =
            mapping.inputIndex >= 0 && mapping.inputIndex < sources.size() ? sources[mapping.inputIndex].path : QString();
        core::raise(std::make_shared<const MediaOutputFrameLossSuspected>(sourcePath, input.index, output.path,
                                                                          produced.index));
      }
    }

    std::optional<double> expected;
    for (const MediaOutputSource& source : sources) {
      const std::optional<double> duration = source.presentationDuration();
      if (duration && (!expected || *duration > *expected)) expected = duration;
    }
    // With no known source length there is nothing to compare, and the output passes.
    if (!expected || !(*expected > 0)) return;
    const std::optional<double> produced = output.presentationDuration();
    // The allowance is one percent plus one second: a 600 s source may differ by 7 s, a 10 s one
    // by 1.1 s.
    if (!produced || std::abs(*produced - *expected) > *expected * 0.01 + 1.0) {
      outVerifyFail(QStringLiteral("Output duration changed or is unknown"));
    }
  });
}

}  // namespace app::media_output
