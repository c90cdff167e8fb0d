#pragma once

// What one ffmpeg output must be, decided before anything runs: which probed inputs feed it, which
// of their streams go in and in which order, and for each whether it is copied or encoded. Three
// builders fill the same record: the container rules (video without a playback target), the
// playback tuples (video for a device family) and the audio rules (audio-only). The same plan then
// gives ffmpeg's argument lists, checks the produced file and estimates its size.

#include "core/errors/result.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace app::media_output {

// This output cannot be made from this source as asked; the run may fall back. Reads as a state
// error ("Bad state: <message>") to handlers that only know those.
class UnfulfillableMediaOutputException : public core::Exception {
 public:
  UnfulfillableMediaOutputException(QString message, MediaSourceFallbackReason reason);

  const QString& message() const { return message_; }
  MediaSourceFallbackReason reason() const { return reason_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
  MediaSourceFallbackReason reason_;
};

// A stream whose codec nobody could name; always the reason `unknownCodec`.
class UnknownMediaCodecException final : public UnfulfillableMediaOutputException {
 public:
  explicit UnknownMediaCodecException(QString message);

  QString typeName() const override;
  core::ExceptionPtr clone() const override;
};

// The output holds fewer frames of a video stream than its source; the run counts decoded frames
// before it believes that.
class MediaOutputFrameLossSuspected final : public core::Exception {
 public:
  MediaOutputFrameLossSuspected(QString sourcePath, int sourceStreamIndex, QString outputPath, int outputStreamIndex);

  static QString messageText() { return QStringLiteral("Output video lost frames"); }
  QString message() const { return messageText(); }
  const QString& sourcePath() const { return sourcePath_; }
  int sourceStreamIndex() const { return sourceStreamIndex_; }
  const QString& outputPath() const { return outputPath_; }
  int outputStreamIndex() const { return outputStreamIndex_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString sourcePath_;
  int sourceStreamIndex_;
  QString outputPath_;
  int outputStreamIndex_;
};

// The two remote switches that the plan reads, off until the backend's flags set them.
struct MediaOutputSwitches {
  // A requested codec that the container cannot hold fails instead of being ignored.
  bool codecRequestContainerFirstOff = false;
  // No bit rate cap on hardware encodes.
  bool gpuBitrateCapOff = false;

  static constexpr const char* kCodecRequestContainerFirstOffKey = "engine_codec_request_container_first_off";
  static constexpr const char* kGpuBitrateCapOffKey = "engine_gpu_bitrate_cap_off";

  // The process-wide holder.
  static MediaOutputSwitches& instance();
};

struct MediaOutputMapping {
  int inputIndex = 0;  // the ffmpeg input number
  MediaOutputStream stream;
  QString codec;  // "copy" or an encoder name

  bool operator==(const MediaOutputMapping&) const = default;
  bool copies() const { return codec == QLatin1String("copy"); }
};

// One row of the fixed playback table: a container and codec pair that plays unchanged on a device
// family, with the tests that decide whether a stream may be kept as it is.
struct PlaybackOutputTuple {
  settings::PlaybackPlatformTarget target;
  QString id;
  QString container;
  QString videoCodec;
  QString audioCodec;
  bool keepOnly = false;

  bool operator==(const PlaybackOutputTuple&) const = default;

  std::optional<QString> videoTag() const;
  int maxLevel() const;
  bool videoShape(const MediaOutputStream& stream) const;
  bool keepsAsIs(const MediaOutputStream& stream) const;
  bool videoFormat(const MediaOutputStream& stream, qint64 levelLimit) const;
  bool acceptsVideo(const MediaOutputStream& stream) const;
  bool acceptsH264Profile(const MediaOutputStream& stream) const;
  bool audioShape(const MediaOutputStream& stream) const;
  bool acceptsAudio(const MediaOutputStream& stream) const;
  template <typename VideoTest>
  bool accepts(const MediaOutputSource& source, VideoTest&& videoTest) const;
  bool acceptsOutput(const MediaOutputSource& output, const QList<MediaOutputMapping>& mappings) const;
  int encodingLevel(const MediaOutputStream& stream) const;
};

// Pictures to carry as Matroska attachments: (input index, probe stream index) to an image file.
using MediaPictureFiles = QMap<std::pair<int, int>, QString>;

struct MediaOutputBuildOptions {
  std::optional<int> audioBitrateKbps;
  bool audioOnly = false;
  std::optional<int> audioSampleRate;
  bool playbackProfile = true;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  std::optional<QString> requestedAudioCodec;
  std::optional<QString> requestedVideoCodec;
};

struct MediaOutputPlan {
  QList<MediaOutputSource> sources;
  QList<MediaOutputMapping> mappings;  // in output stream order
  bool sourceIsFinal = false;
  bool requiresAudio = false;
  QString container;
  bool playbackProfile = false;
  std::optional<PlaybackOutputTuple> playbackTuple;
  bool audioOnly = false;
  std::optional<int> audioBitrateKbps;
  std::optional<int> audioSampleRate;
  MediaTags tags;
  QList<MediaOutputChapter> chapters;
  // Encoded audio keeps the sources' timeline: a hole in their timestamps (a live capture that
  // missed a segment) becomes silence instead of shortening the output.
  bool fillsTimelineGaps = false;

  bool operator==(const MediaOutputPlan&) const = default;

  // Fails with UnfulfillableMediaOutputException (or UnknownMediaCodecException) when this output
  // cannot be made from these sources as asked, with a StateError when the request is broken.
  static core::Result<MediaOutputPlan> build(const QList<MediaOutputSource>& sources, const QString& container,
                                             bool requiresAudio, const MediaOutputBuildOptions& options = {});

  MediaOutputPlan withRemuxRequired() const;
  // Covers and subtitle files appended, tags merged, chapters set. ArgumentError for a broken
  // chapter or an unsupported tag key.
  core::Result<MediaOutputPlan> withPackagingInputs(const QList<MediaOutputSource>& extraSources, const MediaTags& tags,
                                                    const QList<MediaOutputChapter>& chapters) const;

  static bool isInRequestedContainer(const MediaOutputSource& source, const QString& container);
  static bool carriesSubtitles(const QString& container);
  static bool matchesContainer(const MediaOutputSource& source, const QString& container);

  QList<MediaOutputMapping> mediaMappings() const;
  bool encodes() const;
  bool encodesVideo() const;
  bool encodesH264() const;
  QList<MediaOutputMapping> matroskaPictures() const;
  bool hasOptionalContent() const;
  std::optional<double> durationSeconds() const;
  qint64 estimateOutputBytes(qint64 sourceBytes) const;

  // The main output list. ArgumentError for a hardware encoder this system does not use.
  core::Result<QStringList> arguments(const QString& outputPath, const std::optional<QString>& h264Encoder = std::nullopt,
                                      bool includeOptional = true, const MediaPictureFiles& pictureFiles = {}) const;
  // The packaging list that adds the optional content to `producedSource`. StateError "Base media
  // mapping changed" when the produced file holds a stream the plan does not account for.
  core::Result<QStringList> embeddingArguments(const MediaOutputSource& producedSource, const QString& outputPath,
                                               const std::optional<QString>& chapterMetadataPath = std::nullopt,
                                               const MediaPictureFiles& pictureFiles = {}) const;
  // One stream-copy list that writes the media of the plan's inputs together with its optional
  // content (covers, captions, tags and the chapter file) in a single ffmpeg run.
  core::Result<QStringList> packagedCopyArguments(const QString& outputPath,
                                                  const std::optional<QString>& chapterMetadataPath = std::nullopt) const;
  static core::Result<QStringList> hardwareH264Arguments(const QString& encoder, int outputStream,
                                                         const std::optional<QString>& level,
                                                         std::optional<qint64> maxBitrate,
                                                         const QString& profile = QStringLiteral("high"));
  std::optional<qint64> gpuMaxBitrate(const MediaOutputMapping& mapping) const;
  bool isEmbeddingOnlyFailure(const QString& errorText) const;

  // Fails with a StateError, or MediaOutputFrameLossSuspected for a lower frame count not yet
  // cleared by a decode count.
  core::Result<void> verify(const MediaOutputSource& output, const QSet<int>& frameCountCleared = {}) const;
  bool matchesDescriptor(const MediaOutputMapping& mapping, const MediaOutputStream& output) const;
};

// The codec-request text as the plan reads it: trimmed, lower case, "h265" as "hevc"; nothing for
// empty or "auto".
std::optional<QString> normalizedCodecRequest(const std::optional<QString>& codec);

// The output after a playback-profile plan failed: the plan without the profile when `retry`
// allows it, else the StateError "The chosen <CONTAINER> output cannot be produced from this
// source: <reason>".
core::Result<MediaOutputPlan> planWithoutPlaybackProfile(const QList<MediaOutputSource>& sources,
                                                         const UnfulfillableMediaOutputException& failure,
                                                         const QString& container, bool retry,
                                                         const std::optional<QString>& requestedAudioCodec,
                                                         const std::optional<QString>& requestedVideoCodec,
                                                         bool requiresAudio);

// The audio plan again without the codec request, when one other than "auto" was made; nothing
// otherwise or when that fails too.
std::optional<MediaOutputPlan> planAudioWithoutCodecRequest(const QList<MediaOutputSource>& sources,
                                                            std::optional<int> audioBitrateKbps,
                                                            std::optional<int> audioSampleRate, const QString& container,
                                                            const std::optional<QString>& requestedAudioCodec,
                                                            bool requiresAudio);

// The fixed table of playback tuples and the decisions made with it. Pure, except that keeping an
// oversized stream as it is reads the device-codec switch.
class PlaybackOutputPolicy final {
 public:
  static const QList<PlaybackOutputTuple>& tuples();
  static core::Result<MediaOutputPlan> build(const QList<MediaOutputSource>& sources,
                                             const std::optional<QString>& requestedAudioCodec,
                                             const std::optional<QString>& requestedVideoCodec, bool requiresAudio,
                                             settings::PlaybackPlatformTarget target);
  static bool needsProbe(const MediaOutputSource& source, settings::PlaybackPlatformTarget target);
  static QStringList manualVideoCodecs(const std::optional<QString>& audioCodec, settings::PlaybackPlatformTarget target);
  static QStringList manualAudioCodecs(const std::optional<QString>& videoCodec, settings::PlaybackPlatformTarget target);
};

template <typename VideoTest>
bool PlaybackOutputTuple::accepts(const MediaOutputSource& source, VideoTest&& videoTest) const {
  if (!MediaOutputPlan::matchesContainer(source, container)) return false;
  const std::optional<QString> tag = videoTag();
  for (const MediaOutputStream& stream : source.streams) {
    if (stream.codecType == QLatin1String("video") && !stream.attachedPic) {
      if (!videoTest(stream)) return false;
      if (tag && stream.codecTag != tag) return false;
    } else if (stream.codecType == QLatin1String("audio")) {
      if (!acceptsAudio(stream)) return false;
      if (tag && stream.codecTag != QStringLiteral("mp4a")) return false;
    }
  }
  return true;
}

}  // namespace app::media_output
