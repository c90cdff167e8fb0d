/*
 * Checks how audio-only requests become an output plan, and the bitrate arithmetic used to
 * compare, cap and label audio rates. The planning tests describe sources in memory, hand them to
 * the planner and flatten the plan or the refusal into one line of text, so that a table row can
 * state either result. The remaining tests call the bitrate, label and file name functions with
 * literal values. The tests create no media files and share no state, so they can run in any
 * order.
 */
#include "features/downloads/records/video_info.h"
#include "features/media_output/public/plan/audio_bitrate_rules.h"
#include "features/media_output/public/plan/media_output_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::media_output {
namespace {

// Stream bit rates are in bits per second while requests are in kbit/s, so 130000 here is compared
// with a request such as 128. A missing bit rate stands for a stream whose rate is unknown. The
// 44100 default matters: a case asking for 48000 relies on it to force an encode.
MediaOutputStream audioPlanStream(int index, const QString& codec, std::optional<qint64> bitRate = std::nullopt,
                                  std::optional<qint64> sampleRate = 44100) {
  MediaOutputStream stream;
  stream.index = index;
  stream.codecType = QStringLiteral("audio");
  stream.codecName = codec;
  stream.bitRate = bitRate;
  stream.sampleRate = sampleRate;
  stream.channels = 2;
  stream.channelLayout = QStringLiteral("stereo");
  return stream;
}

MediaOutputSource audioPlanSource(const QString& path, const QString& formatName, QList<MediaOutputStream> streams) {
  MediaOutputSource source;
  source.path = path;
  source.formatName = formatName;
  source.streams = std::move(streams);
  source.duration = 200;
  return source;
}

// Success reads as the container, then one input:stream=codec item per mapping, then an optional
// "final". For example, "m4a 0:0=aac 0:1=copy" encodes stream 0 of input 0 and copies stream 1.
// The order of mappings is part of the comparison.
std::string audioPlanOutcome(const core::Result<MediaOutputPlan>& result) {
  if (const std::optional<MediaOutputPlan> plan = result.dataOrNull()) {
    QStringList parts{plan->container};
    for (const MediaOutputMapping& mapping : plan->mappings) {
      parts << QString::number(mapping.inputIndex) + QLatin1Char(':') + QString::number(mapping.stream.index) +
                   QLatin1Char('=') + mapping.codec;
    }
    if (plan->sourceIsFinal) parts << QStringLiteral("final");
    return parts.join(' ').toStdString();
  }
  // Reached only when there is no plan, so the code relies on a failed result carrying an
  // exception. Refusals with a machine-readable reason also print it in brackets, which lets a row
  // pin the reason as well as the wording; other errors fall back to their own text.
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(error.get())) {
    return (unfulfillable->typeName() + QStringLiteral(": ") + unfulfillable->message() + QStringLiteral(" [") +
            toName(unfulfillable->reason()) + QLatin1Char(']'))
        .toStdString();
  }
  return error->toString().toStdString();
}

TEST(AudioOutputPlanTest, ContainerCodecBitrateAndSampleRateDecideCopyOrEncode) {
  MediaOutputStream cover;
  cover.index = 1;
  cover.codecType = QStringLiteral("video");
  cover.codecName = QStringLiteral("mjpeg");
  // This flag sets the cover apart from a real video track. With it the m4a source can still be
  // final; the h264 stream further down has no such flag, and its source is never expected to be
  // final.
  cover.attachedPic = true;
  const MediaOutputSource m4a = audioPlanSource("/w/a.m4a", "mov,mp4,m4a,3gp,3g2,mj2", {audioPlanStream(0, "aac", 130000), cover});
  const MediaOutputSource opus = audioPlanSource("/w/a.webm", "matroska,webm", {audioPlanStream(0, "opus", std::nullopt, 48000)});
  const MediaOutputSource ogg = audioPlanSource("/w/a.opus", "ogg", {audioPlanStream(0, "opus", 160000, 48000)});
  // Has the same format name as the m4a source but a true video stream at index 0, so its audio
  // sits at index 1 and the expected mapping is 0:1.
  const MediaOutputSource video =
      audioPlanSource("/w/v.mp4", "mov,mp4,m4a,3gp,3g2,mj2",
                      {[] {
                         MediaOutputStream s;
                         s.codecType = "video";
                         s.codecName = "h264";
                         s.width = 64;
                         s.height = 64;
                         return s;
                       }(),
                       audioPlanStream(1, "aac", 128000)});
  // Tests track retention from both sides: m4a can hold the two aac tracks, while mp3 has to
  // refuse instead of silently dropping one.
  const MediaOutputSource twoTracks =
      audioPlanSource("/w/a.mkv", "matroska,webm", {audioPlanStream(0, "aac", 128000), audioPlanStream(1, "aac", 128000)});
  struct Case {
    const char* name;
    QList<MediaOutputSource> sources;
    QString container;
    MediaOutputBuildOptions options;
    std::string expected;
  };
  const auto audio = [](std::optional<int> kbps = std::nullopt, std::optional<QString> codec = std::nullopt,
                        std::optional<int> sampleRate = std::nullopt) {
    // Designated initializers must follow the member order of MediaOutputBuildOptions, which is
    // why the sample rate comes before the codec here although the lambda takes them the other way
    // round. Reordering the members of that struct breaks this line.
    return MediaOutputBuildOptions{.audioBitrateKbps = kbps, .audioOnly = true, .audioSampleRate = sampleRate,
                                   .requestedAudioCodec = codec};
  };
  // A plan is "final" when the source file can serve as the output unchanged. Copying alone is not
  // enough: opus taken from webm is a plain copy because the container changes, while opus already
  // in ogg is final. The m4a source carries 130 kbit/s, so a request for 96 encodes to aac, as
  // does a change from 44100 to 48000. The mp3 row stays a copy even at 320 against a request for
  // 128. The cover is mapped for m4a and mp3, but the wav plan maps the audio alone.
  const std::vector<Case> cases{
      {"aac auto is m4a with its cover", {m4a}, "auto", audio(), "m4a 0:0=copy 0:1=copy final"},
      // 130 kbit/s is within 128 + 10 of tolerance; 150 kbit/s asks for a re-encode.
      {"within tolerance", {m4a}, "m4a", audio(128), "m4a 0:0=copy 0:1=copy final"},
      {"over tolerance", {m4a}, "m4a", audio(96), "m4a 0:0=aac 0:1=copy"},
      {"sample rate change", {m4a}, "m4a", audio(std::nullopt, std::nullopt, 48000), "m4a 0:0=aac 0:1=copy"},
      {"alac request", {m4a}, "m4a", audio(std::nullopt, QStringLiteral("alac")), "m4a 0:0=alac 0:1=copy"},
      {"mp3 ignores the bitrate of a copy", {audioPlanSource("/w/a.mp3", "mp3", {audioPlanStream(0, "mp3", 320000)})}, "mp3",
       audio(128), "mp3 0:0=copy final"},
      {"mp3 from aac", {m4a}, "mp3", audio(192), "mp3 0:0=libmp3lame 0:1=copy"},
      {"opus from webm", {opus}, "auto", audio(), "opus 0:0=copy"},
      {"ogg file is final as opus", {ogg}, "opus", audio(), "opus 0:0=copy final"},
      {"vorbis to ogg", {audioPlanSource("/w/a.ogg", "ogg", {audioPlanStream(0, "vorbis")})}, "auto", audio(),
       "ogg 0:0=copy final"},
      {"wav drops no cover", {m4a}, "wav", audio(), "wav 0:0=pcm_s16le"},
      {"video source never final", {video}, "m4a", audio(), "m4a 0:1=copy"},
      {"two tracks in m4a", {twoTracks}, "m4a", audio(), "m4a 0:0=copy 0:1=copy"},
      {"two tracks in mp3", {twoTracks}, "mp3", audio(),
       "UnfulfillableMediaOutputException: Audio container cannot retain all selected tracks [noCompatibleOutput]"},
      {"incompatible request", {m4a}, "mp3", audio(std::nullopt, QStringLiteral("opus")),
       "UnfulfillableMediaOutputException: Requested audio codec is incompatible with mp3 [noCompatibleOutput]"},
      {"no standalone container", {audioPlanSource("/w/a.mkv", "matroska", {audioPlanStream(0, "ac3")})}, "auto", audio(),
       "UnfulfillableMediaOutputException: No standalone audio container [noCompatibleOutput]"},
      {"unknown codec", {audioPlanSource("/w/a.mkv", "matroska", {audioPlanStream(0, "unknown")})}, "auto", audio(),
       "UnknownMediaCodecException: Unknown stream codec [unknownCodec]"},
      {"no audio", {audioPlanSource("/w/a.mkv", "matroska", {})}, "auto", audio(), "Bad state: Required audio stream is missing"},
      {"unknown container", {m4a}, "wma", audio(), "Bad state: Unsupported audio output contract: wma"},
      {"zero bitrate", {m4a}, "m4a", audio(0), "Bad state: Invalid audio sources or quality"},
      {"no sources", {}, "m4a", audio(), "Bad state: Invalid audio sources or quality"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audioPlanOutcome(MediaOutputPlan::build(c.sources, c.container, true, c.options)), c.expected) << c.name;
  }
  MediaOutputBuildOptions withTarget = audio();
  // The value-initialized target is enough to trigger the refusal: the same source, container and
  // options without a target produce a plan in the table above.
  withTarget.playbackTarget = settings::PlaybackPlatformTarget{};
  EXPECT_EQ(audioPlanOutcome(MediaOutputPlan::build({m4a}, "m4a", true, withTarget)), "Bad state: Audio has no playback target");
}

TEST(AudioOutputPlanTest, RetryWithoutTheCodecRequest) {
  const MediaOutputSource m4a = audioPlanSource("/w/a.m4a", "mov,mp4,m4a,3gp,3g2,mj2", {audioPlanStream(0, "aac", 128000)});
  // Drops the alac request but keeps the rest, so the plan has to encode: 128 kbit/s is over the
  // requested 96 and 44100 differs from 48000. The mapping therefore says aac and not copy.
  const std::optional<MediaOutputPlan> plan = planAudioWithoutCodecRequest({m4a}, 96, 48000, "m4a", QStringLiteral("alac"), true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->mappings.first().codec, "aac");
  EXPECT_EQ(plan->audioBitrateKbps, 96);
  EXPECT_EQ(plan->audioSampleRate, 48000);
  // With no codec request to drop there is nothing to retry, and the result is empty. "Auto"
  // counts as no request, whatever its case and surrounding spaces.
  EXPECT_FALSE(planAudioWithoutCodecRequest({m4a}, 96, std::nullopt, "m4a", QStringLiteral(" Auto "), true));
  EXPECT_FALSE(planAudioWithoutCodecRequest({m4a}, 96, std::nullopt, "m4a", std::nullopt, true));
  // A retry that cannot be planned also gives an empty optional, where a direct build with this
  // container reports an error.
  EXPECT_FALSE(planAudioWithoutCodecRequest({m4a}, 96, std::nullopt, "wma", QStringLiteral("aac"), true));
}

TEST(AudioBitrateRulesTest, ToleranceReachableRatesAndCaps) {
  // The tolerance is not a fixed percentage: 6 of 64 is about 9%, 10 of 128 about 8%, and 100000
  // of 2000000 exactly 5%.
  EXPECT_EQ(audioBitrateToleranceKbps(64), 6);
  EXPECT_EQ(audioBitrateToleranceKbps(128), 10);
  EXPECT_EQ(audioBitrateToleranceKbps(320), 26);
  EXPECT_EQ(audioBitrateToleranceKbps(2000000), 100000);
  struct Case {
    QList<int> offered;
    double source;
    QList<int> expected;
  };
  // Offered rates above the source are dropped unless they lie within tolerance, and the order
  // stays descending. At 160, both 192 and 128 are 32 away, so 160 itself is put in front of 128.
  // At 129.6, 128 is close enough to stand for the source, and no extra entry appears.
  const std::vector<Case> cases{
      {{320, 256, 192, 128}, 129.6, {128}},           // 130 is within 128's tolerance
      {{320, 256, 192, 128}, 160, {160, 128}},        // nothing close: the source's own rate leads
      {{320, 256, 192, 128}, 250.5, {256, 192, 128}},  // 256 - 251 is within tolerance
      {{320}, 48, {48}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reachableAudioBitrates(c.offered, c.source), c.expected) << c.source;
  }
  // A request above the reachable rates drops to the highest of them, and one that is reachable
  // stays as it is. An empty list means no cap, so 320 passes through.
  EXPECT_EQ(capAudioBitrate(320, {160, 128}), 160);
  EXPECT_EQ(capAudioBitrate(128, {160, 128}), 128);
  EXPECT_EQ(capAudioBitrate(320, {}), 320);
}

TEST(AudioBitrateRulesTest, NativeRateOfRawAudioChoices) {
  const auto quality = [](const char* key, const char* codec, std::optional<double> tbr, bool audioOnly = true) {
    downloads::Quality q;
    q.encryptedUrl = QString::fromLatin1(key);
    q.acodec = QString::fromLatin1(codec);
    q.tbr = tbr;
    q.isAudioOnly = audioOnly;
    return q;
  };
  const QList<downloads::Quality> qualities{quality("ytdlp:raw:140", "mp4a.40.2", 129.5), quality("ytdlp:raw:139", "mp4a.40.5", 48.8),
                                 quality("ytdlp:raw:251", "opus", 135), quality("ytdlp:audio:m4a", "aac", 999),
                                 quality("ytdlp:raw:18", "mp4a.40.2", 500, false)};
  // The m4a rate comes from the raw audio-only entries with an mp4a codec, and the higher of 129.5
  // and 48.8 wins. The 999 entry is not raw and the 500 entry is not audio-only, so neither may
  // raise the result.
  EXPECT_EQ(nativeAudioKbpsFor("m4a", qualities), 129.5);
  EXPECT_EQ(nativeAudioKbpsFor("opus", qualities), 135);
  EXPECT_EQ(nativeAudioKbpsFor("mp3", qualities), std::nullopt);
  QList<downloads::Quality> unknownRate = qualities;
  // One matching entry without a rate makes the answer unknown, even though another opus entry
  // still says 135: the best rate can no longer be told.
  unknownRate << quality("ytdlp:raw:600", "opus", std::nullopt);
  EXPECT_EQ(nativeAudioKbpsFor("opus", unknownRate), std::nullopt);
}

TEST(AudioBitrateRulesTest, DeliveredLabelsAndFileNames) {
  // A label is rewritten when the measured rate falls clearly short of the promised one. An empty
  // result means the label stays, as it does for a rate above the label, a zero rate or a label
  // without a bitrate.
  EXPECT_EQ(deliveredAudioLabel(130, "M4A · 256kbps"), QStringLiteral("M4A · 130kbps"));
  EXPECT_EQ(deliveredAudioLabel(250, " M4A · 256kbps "), std::nullopt);  // within 20 of tolerance
  EXPECT_EQ(deliveredAudioLabel(900, "FLAC · 256kbps"), std::nullopt);
  EXPECT_EQ(deliveredAudioLabel(0, "MP3 · 320kbps"), std::nullopt);
  EXPECT_EQ(deliveredAudioLabel(128, "Best audio"), std::nullopt);

  EXPECT_EQ(deliveredNameKbps("Song [MP3 · 320kbps].mp3"), 320);
  // A numbered copy suffix may follow the bracketed tag, but other trailing text means the tag is
  // not read as a delivered rate.
  EXPECT_EQ(deliveredNameKbps("Song [MP3 · 320kbps] (2).mp3"), 320);
  EXPECT_EQ(deliveredNameKbps("Song [MP3 · 320kbps] extra.mp3"), std::nullopt);

  const std::optional<DeliveredAudioStem> stem = DeliveredAudioStem::of("Song [M4A · 256kbps].m4a", 129);
  ASSERT_TRUE(stem);
  EXPECT_EQ(stem->producedStem, "Song [M4A · 256kbps]");
  EXPECT_EQ(stem->deliveredStem, "Song [M4A · 129kbps]");
  EXPECT_EQ(stem->apply("Song [M4A · 256kbps].m4a"), "Song [M4A · 129kbps].m4a");
  // Whatever follows the stem is kept, so side files such as subtitles are renamed along with the
  // audio. The next name has " (2)" before the dot, does not belong to this stem and comes back
  // unchanged.
  EXPECT_EQ(stem->apply("Song [M4A · 256kbps].en.srt"), "Song [M4A · 129kbps].en.srt");
  EXPECT_EQ(stem->apply("Song [M4A · 256kbps] (2).m4a"), "Song [M4A · 256kbps] (2).m4a");
  // No stem is made when 250 is within tolerance of 256, when the name's only dot is its first
  // character, or when there is no extension at all.
  EXPECT_EQ(DeliveredAudioStem::of("Song [M4A · 256kbps].m4a", 250), std::nullopt);
  EXPECT_EQ(DeliveredAudioStem::of(".hidden [M4A · 256kbps]", 100), std::nullopt);
  EXPECT_EQ(DeliveredAudioStem::of("Song [M4A · 256kbps]", 100), std::nullopt);
}

}  // namespace
}  // namespace app::media_output
