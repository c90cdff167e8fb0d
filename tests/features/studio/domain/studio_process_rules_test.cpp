/*
 * Runs fixed inputs through the functions that decide how a studio job's output is named and
 * encoded, which message key a refused job gets, and how a path is written into a filter. Most
 * checks compare return values from tables, and a failing row prints its own label. The last test
 * goes further and hands the escaped path to a real ffmpeg process, so it needs that program on
 * the search path and the shared sample clips. The tests share no state of their own and can run
 * in any order.
 */
#include "features/studio/domain/studio_process_rules.h"

#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::AudioCodecOption;
using conversion::OutputFormat;
using conversion::VideoCodecOption;

TEST(StudioProcessRulesTest, EachToolsSuffixFollowsItsOwnSettings) {
  // The trim rows show that the suffix cut needs both conditions. Cut mode without ranges gives
  // trimmed, ranges without cut mode give trimmed, and only the two together give cut.
  const struct {
    const char* tool;
    // Left empty for a tool's default settings. Calling an empty std::function throws, so the loop
    // tests it first.
    std::function<void(StudioState&)> set;
    // Without a value the tool has no suffix of its own, which is also the answer for an unknown
    // tool id.
    std::optional<QString> suffix;
  } cases[] = {
      {"compress", {}, QStringLiteral("compressed")},
      {"denoise", {}, QStringLiteral("denoised")},
      {"trim", {}, QStringLiteral("trimmed")},
      {"trim", [](StudioState& s) { s.trimMode = TrimMode::cut; }, QStringLiteral("trimmed")},
      {"trim", [](StudioState& s) { s.trimMode = TrimMode::cut; s.cuts = {MsRange(100, 200)}; }, QStringLiteral("cut")},
      {"trim", [](StudioState& s) { s.cuts = {MsRange(100, 200)}; }, QStringLiteral("trimmed")},
      {"speed", {}, QStringLiteral("speed")},
      {"volume", {}, QStringLiteral("normalized")},
      {"volume", [](StudioState& s) { s.volumeMode = VolumeMode::adjust; }, QStringLiteral("volume")},
      {"volume", [](StudioState& s) { s.volumeMode = VolumeMode::mute; }, QStringLiteral("muted")},
      {"desilence", {}, QStringLiteral("nosilence")},
      {"vocals", {}, QStringLiteral("instrumental")},
      {"transform", {}, QStringLiteral("edited")},
      {"resize", {}, QStringLiteral("9x16")},
      {"resize", [](StudioState& s) { s.socialTarget = SocialTarget::square; }, QStringLiteral("1x1")},
      {"resize", [](StudioState& s) { s.socialTarget = SocialTarget::portrait; }, QStringLiteral("4x5")},
      {"resize", [](StudioState& s) { s.socialTarget = SocialTarget::wide; }, QStringLiteral("16x9")},
      {"music", {}, QStringLiteral("music")},
      {"loop", {}, QStringLiteral("looped")},
      {"loop", [](StudioState& s) { s.loopMode = LoopReverseMode::reverse; }, QStringLiteral("reversed")},
      {"overlay", {}, QStringLiteral("captioned")},
      {"overlay", [](StudioState& s) { s.overlayMode = OverlayMode::logo; }, QStringLiteral("watermarked")},
      {"blur", {}, QStringLiteral("blurred")},
      {"tovideo", {}, QStringLiteral("waveform")},
      {"tovideo", [](StudioState& s) { s.audioVidMode = AudioVidMode::cover; }, QStringLiteral("cover")},
      {"convert", {}, std::nullopt},
      {"frames", {}, std::nullopt},
      {"merge", {}, std::nullopt},
      {"subtitles", {}, std::nullopt},
      {"no such tool", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each row, so that a mode or a range set by one row does not carry over to
    // the next.
    StudioState state;
    state.toolId = QString::fromLatin1(c.tool);
    if (c.set) c.set(state);
    EXPECT_EQ(suffixForTool(state), c.suffix) << c.tool;
  }
}

// Only the path's extension matters, in either letter case: .WEBM keeps webm, and mkv and mov are
// kept too. All other rows fall back to mp4, among them a name without a dot, one that ends in a
// dot, and .mpg, although that is video.
TEST(StudioProcessRulesTest, VideoOutKeepsAVideoContainerAndElseWritesMp4) {
  const struct {
    const char* path;
    // The codec and the number go together: 31 with vp9, 20 with h264.
    StudioVideoOut out;
  } cases[] = {
      {"/m/clip.WEBM", {OutputFormat::webm, VideoCodecOption::vp9, 31}},
      {"/m/clip.mkv", {OutputFormat::mkv, VideoCodecOption::h264, 20}},
      {"/m/clip.mov", {OutputFormat::mov, VideoCodecOption::h264, 20}},
      {"/m/song.mp3", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
      {"/m/anim.gif", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
      {"/m/still.webp", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
      {"/m/no_extension", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
      {"/m/odd.name.", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
      {"/m/clip.mpg", {OutputFormat::mp4, VideoCodecOption::h264, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(videoOutFor(QString::fromUtf8(c.path)), c.out) << c.path;
}

// The last rows cover the fallback: wma, mp4 and even gif, which holds no sound, all get aac, so a
// caller has a codec for each of these formats.
TEST(StudioProcessRulesTest, AudioCodecsSuitTheirContainers) {
  const struct {
    OutputFormat format;
    AudioCodecOption codec;
  } cases[] = {{OutputFormat::mp3, AudioCodecOption::mp3},   {OutputFormat::aac, AudioCodecOption::aac},
               {OutputFormat::m4a, AudioCodecOption::aac},   {OutputFormat::wav, AudioCodecOption::pcm},
               {OutputFormat::flac, AudioCodecOption::flac}, {OutputFormat::ogg, AudioCodecOption::vorbis},
               {OutputFormat::opus, AudioCodecOption::opus}, {OutputFormat::wma, AudioCodecOption::aac},
               {OutputFormat::mp4, AudioCodecOption::aac},   {OutputFormat::gif, AudioCodecOption::aac}};
  for (const auto& c : cases) EXPECT_EQ(audioCodecFor(c.format), c.codec) << conversion::name(c.format).toStdString();
}

TEST(StudioProcessRulesTest, QueueRefusalsNameTheirReason) {
  using conversion::ConversionAdmissionException;
  using conversion::ConversionAdmissionReason;
  // Returns the general exception pointer, so queueFailureKey() has to find out the concrete type
  // at run time before it can read the reason.
  const auto refusal = [](ConversionAdmissionReason reason) -> core::ExceptionPtr {
    return std::make_shared<ConversionAdmissionException>(reason, QStringLiteral("refused"));
  };
  EXPECT_EQ(queueFailureKey(refusal(ConversionAdmissionReason::inputMissing)), "converter.errors.batchInputMissing");
  EXPECT_EQ(queueFailureKey(refusal(ConversionAdmissionReason::videoRequired)), "converter.errors.videoRequired");
  EXPECT_EQ(queueFailureKey(refusal(ConversionAdmissionReason::outputUnavailable)), "converter.errors.outputUnavailable");
  // An exception of another type and a null pointer both end at the general message, so a caller
  // may pass on whatever it holds.
  EXPECT_EQ(queueFailureKey(std::make_shared<core::PlainException>(QStringLiteral("disk"))), "errors.unexpectedError");
  EXPECT_EQ(queueFailureKey(nullptr), "errors.unexpectedError");
}

// A path escaped for a filter is read back by ffmpeg as the same file, quotes and colons included.
TEST(StudioProcessRulesTest, AnEscapedPathOpensInARealFilterWhateverItHolds) {
  // Backslashes become forward slashes, and the colon gets a backslash because a bare one
  // separates options in a filter: C:\models\rn.rnnn turns into C\:/models/rn.rnnn. A path with
  // neither comes back unchanged.
  EXPECT_EQ(escapeForFilter(QStringLiteral("C:\\models\\rn.rnnn")), QStringLiteral("C\\:/models/rn.rnnn"));
  EXPECT_EQ(escapeForFilter(QStringLiteral("/plain/path.rnnn")), QStringLiteral("/plain/path.rnnn"));
  const QString wav = testing::ConversionClips::shared().wav;
  ASSERT_FALSE(wav.isEmpty());
  testing::TempDir dir;
  // The names hold characters that mean something in a filter description, plus letters outside
  // ASCII. The plain name shows that the command works when there is nothing to escape.
  for (const char* name : {"it's here.wav", "a: b.wav", "quote ' and : and % and ünï.wav", "plain.wav"}) {
    const QString copy = dir.filePath(QString::fromUtf8(name));
    ASSERT_TRUE(QFile::copy(wav, copy)) << name;
    QProcess ffmpeg;
    // The arguments go to the process as a list, with no shell in between, so the filter's own
    // quoting is the only one under test. ffmpeg decodes a fifth of a second and discards it,
    // which is enough to prove that the file opened.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                            QStringLiteral("amovie='%1'").arg(escapeForFilter(copy)), "-t", "0.2",
                                            "-f", "null", "-"});
    // Also false when ffmpeg could not be started, so the exit code below is read only after a
    // real run.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000)) << name;
    EXPECT_EQ(ffmpeg.exitCode(), 0) << name << ": " << ffmpeg.readAllStandardError().toStdString();
  }
}

}  // namespace
}  // namespace app::studio
