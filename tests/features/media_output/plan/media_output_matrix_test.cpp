// Plans for clips that ffmpeg makes here, for every playback target and container, carried out by
// Debian's ffmpeg and checked against the plan that made them.

#include "core/process/process_helper.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace app::downloads {
namespace {

using settings::PlaybackPlatformTarget;

// One way of asking for a plan. The name is the key into MatrixClip::expected, so a renamed config
// needs its entry renamed in each clip's table, or the test reports a missing outcome.
struct MatrixConfig {
  const char* name;
  QString container;
  media_output::MediaOutputBuildOptions options;
};

const std::vector<MatrixConfig>& matrixConfigs() {
  // Built once and shared by all clips. Empty options leave the playback profile on, so "mp4" and
  // "mp4 plain" differ by that profile alone. The platform rows ask for "auto", so the container
  // comes from the playback tuple that is chosen, and a successful outcome starts with the tuple
  // id, as in "android-webm-vp9-opus".
  static const std::vector<MatrixConfig> configs{
      {"mp4", "mp4", {}},
      {"mp4 plain", "mp4", {.playbackProfile = false}},
      {"mkv", "mkv", {.playbackProfile = false}},
      {"webm", "webm", {.playbackProfile = false}},
      {"mov", "mov", {.playbackProfile = false}},
      {"android", "auto", {.playbackTarget = PlaybackPlatformTarget::android}},
      {"windows", "auto", {.playbackTarget = PlaybackPlatformTarget::windows}},
      {"macos", "auto", {.playbackTarget = PlaybackPlatformTarget::macos}},
      {"ios", "auto", {.playbackTarget = PlaybackPlatformTarget::ios}},
  };
  return configs;
}

// The name does two jobs: it picks the branch in makeClip and it becomes the suffix of the test
// name. makeClip treats the subtitles clip as the case left over, so a new clip needs a branch of
// its own there.
struct MatrixClip {
  const char* name;
  // config name -> "<tuple or container>: <codec per mapping>", or the failure.
  std::map<std::string, std::string> expected;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// MatrixClip. Without it a clip would be printed as raw bytes.
void PrintTo(const MatrixClip& clip, std::ostream* out) { *out << clip.name; }

// TempDirTest is already the fixture base, so the parameter comes in through WithParamInterface
// rather than TestWithParam. The leading :: matters: plain testing names the project's helper
// namespace here, not GoogleTest's.
class MediaOutputMatrixTest : public testing::TempDirTest, public ::testing::WithParamInterface<MatrixClip> {
 protected:
  // Returns void because the ASSERT macros need it. They leave only this helper, not its caller,
  // so whoever calls it has to check HasFatalFailure before using the file.
  void ffmpeg(QStringList arguments) {
    // Each prepend goes in front of the one before, so the command reads -y -nostdin -v error and
    // then the caller's arguments. -y overwrites without asking and -nostdin keeps ffmpeg from
    // waiting for input.
    arguments.prepend(QStringLiteral("error"));
    arguments.prepend(QStringLiteral("-v"));
    arguments.prepend(QStringLiteral("-nostdin"));
    arguments.prepend(QStringLiteral("-y"));
    const auto run = testing::awaitTask(core::ProcessHelper::runDirect(QStringLiteral("ffmpeg"), arguments));
    ASSERT_TRUE(run.isSuccess()) << run.toString().toStdString();
    // A successful result only says that the process ran; ffmpeg reports its own failures through
    // the exit code, so both are checked.
    ASSERT_EQ(run.dataOrThrow().exitCode, 0) << run.dataOrThrow().standardError.toStdString();
  }

  QString file(const QString& name) { return tempDir().filePath(name); }

  // A 160x90, 30 fps, one-second test pattern with a stereo tone.
  void plainClip(const QString& path, const QStringList& video = {"-c:v", "libx264", "-pix_fmt", "yuv420p"},
                 const QStringList& audio = {"-c:a", "aac", "-ac", "2"},
                 const QString& pattern = QStringLiteral("testsrc2=s=160x90")) {
    // The rate and length are appended to the pattern, giving "testsrc2=s=160x90:r=30:d=1", so a
    // pattern must already carry at least one option after its name. The codec options follow both
    // inputs and precede the path, which makes them output options. The sine source is mono; -ac
    // sets the channel count that the clip needs.
    ffmpeg(QStringList{"-f", "lavfi", "-i", pattern + ":r=30:d=1", "-f", "lavfi", "-i", "sine=d=1:f=440"} + video + audio +
           QStringList{path});
  }

  // Writes the named clip into the temporary directory and returns its path. The path is returned
  // even when an ffmpeg run failed, because the failure is only recorded in the test.
  QString makeClip(const QString& name) {
    // Only the path so far. The file is written by the h264-aac branch, or further down for the
    // clips that are derived from it.
    const QString h264 = file("h264-aac.mp4");
    if (name == QLatin1String("h264-aac")) {
      plainClip(h264);
      return h264;
    }
    // The realtime deadline trades compression for speed, which is enough for a clip whose codecs
    // matter and not its quality.
    if (name == QLatin1String("vp9-opus")) {
      plainClip(file("vp9-opus.webm"), {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, {"-c:a", "libopus", "-ac", "2"});
      return file("vp9-opus.webm");
    }
    if (name == QLatin1String("hevc-aac")) {
      // x265 has a log of its own beside ffmpeg's, so its level is set separately through
      // -x265-params.
      plainClip(file("hevc-aac.mkv"), {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"});
      return file("hevc-aac.mkv");
    }
    // Six channels let the table tell targets that take surround sound from those limited to
    // stereo.
    if (name == QLatin1String("surround")) {
      plainClip(file("surround.mp4"), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, {"-c:a", "aac", "-ac", "6", "-ar", "48000"});
      return file("surround.mp4");
    }
    if (name == QLatin1String("odd")) {
      // 4:4:4 keeps the odd sides; this pattern is not cropped to even ones on its way to the encoder.
      plainClip(file("odd.mp4"), {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, {"-c:a", "aac", "-ac", "2"},
                "testsrc=s=161x91");
      return file("odd.mp4");
    }
    // The remaining clips are all remuxes of this base file, so it has to exist before any of the
    // branches below runs.
    plainClip(h264);
    if (name == QLatin1String("rotated")) {
      // The rotation tag is only written by a stream copy.
      ffmpeg({"-i", h264, "-c", "copy", "-metadata:s:v:0", "rotate=90", file("rotated.mp4")});
      return file("rotated.mp4");
    }
    if (name == QLatin1String("cover")) {
      // The pattern has no length here and would run on without end; -frames:v 1 stops it after a
      // single picture.
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64", "-frames:v", "1", file("cover.jpg")});
      // Without the explicit maps ffmpeg would pick just one video stream and lose either the
      // picture or the cover. v:1 counts video streams of the output, so it means the JPEG, and
      // attached_pic marks it as a cover instead of a second video track.
      ffmpeg({"-i", h264, "-i", file("cover.jpg"), "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:1", "attached_pic",
              file("cover.mp4")});
      return file("cover.mp4");
    }
    // Subtitles: an SRT track and an ASS track beside the media.
    const QString srt = tempDir().writeFile(
        QStringLiteral("captions.srt"), QByteArray("1\n00:00:00,100 --> 00:00:00,500\nHello\n\n2\n00:00:00,600 --> 00:00:00,900\nThere\n"));
    ffmpeg({"-i", srt, file("captions.ass")});
    // The maps fix the stream order as video, audio, SRT, ASS. The expected outcomes list codecs
    // in that order, as in "copy copy mov_text mov_text".
    ffmpeg({"-i", h264, "-i", srt, "-i", file("captions.ass"), "-map", "0", "-map", "1", "-map", "2", "-c", "copy",
            file("subtitles.mkv")});
    return file("subtitles.mkv");
  }

  static core::Result<media_output::MediaOutputSource> probe(const QString& path) {
    media_output::MediaProbe prober(QStringLiteral("ffprobe"));
    return testing::awaitTask(prober.probe(path));
  }

  // Flattens a result to the text used in the tables. A plan gives its label, one codec per
  // mapping and "(final)" if the source can be kept, for example "mp4: copy copy (final)". The
  // tuple id takes the place of the container when a tuple was chosen.
  static std::string outcomeOf(const core::Result<media_output::MediaOutputPlan>& result) {
    if (const std::optional<media_output::MediaOutputPlan> plan = result.dataOrNull()) {
      QStringList codecs;
      for (const media_output::MediaOutputMapping& mapping : plan->mappings) codecs << mapping.codec;
      const QString label = plan->playbackTuple ? plan->playbackTuple->id : plan->container;
      return (label + QStringLiteral(": ") + codecs.join(' ') + (plan->sourceIsFinal ? QStringLiteral(" (final)") : QString()))
          .toStdString();
    }
    const core::ExceptionPtr error = result.exceptionOrNull();
    // The cast gives null for other error types, which then fall back to their general text
    // without a reason in brackets.
    if (const auto* unfulfillable = dynamic_cast<const media_output::UnfulfillableMediaOutputException*>(error.get())) {
      return (unfulfillable->message() + QStringLiteral(" [") + toName(unfulfillable->reason()) + QLatin1Char(']')).toStdString();
    }
    return error->toString().toStdString();
  }
};

// Runs once per clip and goes through all configs, so a clip is made and probed only once. Each
// config is planned, compared with the table, carried out by ffmpeg, probed again and verified.
TEST_P(MediaOutputMatrixTest, PlansAreCarriedOutAndVerified) {
  const MatrixClip& clip = GetParam();
  const QString path = makeClip(QString::fromLatin1(clip.name));
  // An ASSERT inside makeClip has only left the helper, so the test must stop itself before
  // probing a file that may not exist.
  ASSERT_FALSE(HasFatalFailure());
  const media_output::MediaOutputSource source = probe(path).dataOrThrow();
  int output = 0;
  for (const MatrixConfig& config : matrixConfigs()) {
    SCOPED_TRACE(config.name);
    const core::Result<media_output::MediaOutputPlan> built = media_output::MediaOutputPlan::build({source}, config.container, true, config.options);
    const auto expected = clip.expected.find(config.name);
    if (expected == clip.expected.end()) {
      // The message prints the actual outcome as a table entry, ready to be copied into the clip's
      // map after checking it.
      ADD_FAILURE() << "no expected outcome; got {\"" << config.name << "\", \"" << outcomeOf(built) << "\"}";
    } else {
      // Not fatal on purpose of coverage: a plan that differs from the table is still carried out
      // and verified below.
      EXPECT_EQ(outcomeOf(built), expected->second);
    }
    const std::optional<media_output::MediaOutputPlan> plan = built.dataOrNull();
    // A refused build has nothing to run; its error text was already compared above.
    if (!plan) continue;
    if (plan->sourceIsFinal) {
      // Kept as it is: the source itself must pass the plan's checks.
      const core::Result<void> verified = plan->verify(source);
      EXPECT_TRUE(verified.isSuccess()) << verified.toString().toStdString();
      continue;
    }
    // The counter keeps outputs with the same container apart. For h264-aac the first two configs
    // are final and write nothing, so mkv becomes out1.mkv and webm out2.webm.
    const QString target = file(QStringLiteral("out%1.%2").arg(++output).arg(plan->container));
    const QStringList arguments = plan->arguments(target).dataOrThrow();
    const auto run = testing::awaitTask(core::ProcessHelper::runDirect(QStringLiteral("ffmpeg"), arguments));
    ASSERT_TRUE(run.isSuccess()) << run.toString().toStdString();
    ASSERT_EQ(run.dataOrThrow().exitCode, 0) << arguments.join(' ').toStdString() << "\n"
                                              << run.dataOrThrow().standardError.toStdString();
    // The written file is probed afresh, so verify judges what ffmpeg really produced and not what
    // the plan intended.
    const core::Result<media_output::MediaOutputSource> produced = probe(target);
    ASSERT_TRUE(produced.isSuccess()) << produced.toString().toStdString();
    const core::Result<void> verified = plan->verify(produced.dataOrThrow());
    EXPECT_TRUE(verified.isSuccess()) << verified.toString().toStdString() << "\n" << arguments.join(' ').toStdString();
  }
}

// Expected outcomes per clip; the comments say why where the table alone does not.
const MatrixClip kMatrixClips[] = {
    {"h264-aac",
     {{"mp4", "mp4: copy copy (final)"},
      {"mp4 plain", "mp4: copy copy (final)"},
      {"mkv", "mkv: copy copy"},
      {"webm", "webm: libvpx-vp9 libopus"},
      // An MP4 file is no QuickTime file, so a copy is still written.
      {"mov", "mov: copy copy"},
      // libx264 writes the High profile by default, which this target does not take.
      {"android", "android-mp4-h264-aac: libx264 copy"},
      {"windows", "windows-mp4-h264-aac: copy copy (final)"},
      {"macos", "macos-mp4-h264-aac: copy copy (final)"},
      {"ios", "ios-mp4-h264-aac: copy copy (final)"}}},
    {"vp9-opus",
     {{"mp4", "mp4: libx264 aac"},
      {"mp4 plain", "mp4: copy copy"},
      {"mkv", "mkv: copy copy"},
      {"webm", "webm: copy copy (final)"},
      {"mov", "mov: libx264 aac"},
      // A final candidate wins over the earlier Matroska tuple.
      {"android", "android-webm-vp9-opus: copy copy (final)"},
      {"windows", "windows-mp4-h264-aac: libx264 aac"},
      {"macos", "macos-mp4-h264-aac: libx264 aac"},
      // WebM states no audio bit rate, which every iOS tuple must know.
      {"ios", "Unknown playback compatibility evidence [unknownCompatibility]"}}},
    {"hevc-aac",
     {{"mp4", "mp4: libx264 copy"},
      {"mp4 plain", "mp4: copy copy"},
      {"mkv", "mkv: copy copy (final)"},
      {"webm", "webm: libvpx-vp9 libopus"},
      {"mov", "mov: libx264 copy"},
      {"android", "android-mp4-h264-aac: libx264 copy"},
      {"windows", "windows-mp4-h264-aac: libx264 copy"},
      {"macos", "macos-mp4-hevc-aac: copy copy"},
      {"ios", "Unknown playback compatibility evidence [unknownCompatibility]"}}},
    {"surround",
     {{"mp4", "mp4: copy copy (final)"},
      {"mp4 plain", "mp4: copy copy (final)"},
      {"mkv", "mkv: copy copy"},
      {"webm", "webm: libvpx-vp9 libopus"},
      {"mov", "mov: copy copy"},
      {"android", "android-mp4-h264-aac: libx264 copy"},
      {"windows", "windows-mp4-h264-aac: copy copy (final)"},
      // Only stereo or mono plays there, and audio is never downmixed to reach a tuple.
      {"macos", "No playback output satisfies the request without changing quality [noCompatibleOutput]"},
      {"ios", "No playback output satisfies the request without changing quality [noCompatibleOutput]"}}},
    {"rotated",
     {{"mp4", "mp4: copy copy (final)"},
      {"mp4 plain", "mp4: copy copy (final)"},
      // A copy into Matroska would lose the rotation; the encode turns the picture upright.
      {"mkv", "mkv: libx264 copy"},
      {"webm", "webm: libvpx-vp9 libopus"},
      {"mov", "mov: copy copy"},
      {"android", "android-mp4-h264-aac: libx264 copy"},
      {"windows", "windows-mp4-h264-aac: copy copy (final)"},
      {"macos", "macos-mp4-h264-aac: copy copy (final)"},
      {"ios", "ios-mp4-h264-aac: copy copy (final)"}}},
    {"odd",
     {{"mp4", "Odd video dimensions cannot be encoded with libx264 [noCompatibleOutput]"},
      {"mp4 plain", "mp4: copy copy (final)"},
      {"mkv", "mkv: copy copy"},
      {"webm", "webm: libvpx-vp9 libopus"},
      {"mov", "Odd video dimensions cannot be encoded with libx264 [noCompatibleOutput]"},
      {"android", "No playback output satisfies the request without changing quality [noCompatibleOutput]"},
      {"windows", "No playback output satisfies the request without changing quality [noCompatibleOutput]"},
      {"macos", "No playback output satisfies the request without changing quality [noCompatibleOutput]"},
      {"ios", "No playback output satisfies the request without changing quality [noCompatibleOutput]"}}},
    {"cover",
     {{"mp4", "mp4: copy copy copy (final)"},
      {"mp4 plain", "mp4: copy copy copy (final)"},
      // Matroska carries a cover only as an attachment, which needs its own image file.
      {"mkv", "mkv: copy copy copy"},
      {"webm", "webm: libvpx-vp9 libopus"},
      {"mov", "mov: copy copy copy"},
      {"android", "android-mp4-h264-aac: libx264 copy copy"},
      {"windows", "windows-mp4-h264-aac: copy copy copy (final)"},
      {"macos", "macos-mp4-h264-aac: copy copy copy (final)"},
      {"ios", "ios-mp4-h264-aac: copy copy copy (final)"}}},
    {"subtitles",
     {{"mp4", "mp4: copy copy mov_text mov_text"},
      {"mp4 plain", "mp4: copy copy mov_text mov_text"},
      {"mkv", "mkv: copy copy copy copy (final)"},
      {"webm", "webm: libvpx-vp9 libopus webvtt webvtt"},
      {"mov", "mov: copy copy mov_text mov_text"},
      {"android", "android-mp4-h264-aac: libx264 copy mov_text mov_text"},
      {"windows", "windows-mp4-h264-aac: copy copy mov_text mov_text"},
      {"macos", "macos-mp4-h264-aac: copy copy mov_text mov_text"},
      {"ios", "Unknown playback compatibility evidence [unknownCompatibility]"}}},
};

INSTANTIATE_TEST_SUITE_P(Clips, MediaOutputMatrixTest, ::testing::ValuesIn(kMatrixClips),
                         [](const ::testing::TestParamInfo<MatrixClip>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "h264-aac" becomes "h264_aac". Names must also stay unique
                           // after the replacement.
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace app::downloads
