/*
 * Checks the planning rules on hand-built stream descriptions instead of real media files. Small
 * builders make streams and sources, MediaOutputPlan::build turns them into a plan or a failed
 * result, and planOutcome flattens either one into a string that a table can state. Later tests go
 * on from a built plan to packaging inputs and size estimates, or fall back to a plan without the
 * playback profile. One test changes a shared switch and has to put it back, because the rule
 * table depends on its default.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::media_output {
namespace {

// The defaults describe a stream that the playback profile takes as it is: h264 with yuv420p at 30
// fps is copied into mp4. A case changes just the one property it is about, such as yuv420p10le,
// which turns the copy into an encode.
MediaOutputStream planVideo(int index, const QString& codec, int width = 1920, int height = 1080) {
  MediaOutputStream stream;
  stream.index = index;
  stream.codecType = QStringLiteral("video");
  stream.codecName = codec;
  stream.width = width;
  stream.height = height;
  stream.pixFmt = QStringLiteral("yuv420p");
  stream.avgFrameRate = 30;
  return stream;
}

// For audio, subtitle, data and attachment streams. Everything but index, type and codec stays
// unset, so a test that needs a bit rate has to add it.
MediaOutputStream planStream(int index, const QString& type, const QString& codec) {
  MediaOutputStream stream;
  stream.index = index;
  stream.codecType = type;
  stream.codecName = codec;
  return stream;
}

// A cover is a video stream by type; only the attachedPic flag sets it apart from a real video
// track.
MediaOutputStream planPicture(int index, const QString& codec = QStringLiteral("mjpeg")) {
  MediaOutputStream stream = planVideo(index, codec, 300, 300);
  stream.attachedPic = true;
  return stream;
}

// The 60 seconds are a plain default that the size tests replace. The format name and the path are
// given separately because the planner looks at both.
MediaOutputSource planSource(const QString& path, const QString& formatName, QList<MediaOutputStream> streams) {
  MediaOutputSource source;
  source.path = path;
  source.formatName = formatName;
  source.streams = std::move(streams);
  source.duration = 60;
  return source;
}

// ffprobe reports one shared name list for the whole MP4 and QuickTime family, and one for
// Matroska and WebM. The format name alone therefore cannot tell mp4 from mov or mkv from webm;
// the cases add a major brand or a file extension.
const QString kMp4Format = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
const QString kMkvFormat = QStringLiteral("matroska,webm");

MediaOutputSource planMp4(QList<MediaOutputStream> streams, const QString& path = QStringLiteral("/w/a.mp4")) {
  MediaOutputSource source = planSource(path, kMp4Format, std::move(streams));
  // This brand makes the source an MP4 file. A QuickTime source has to be built with planSource
  // and its own brand instead.
  source.majorBrand = QStringLiteral("isom");
  return source;
}

// Writes each mapping as input:stream=codec, so "1:0=libopus" is stream 0 of the second source,
// encoded to Opus.
QStringList planCodecs(const MediaOutputPlan& plan) {
  QStringList codecs;
  for (const MediaOutputMapping& mapping : plan.mappings) {
    // The stream index is the one in the source, not the position in the output. Dropped streams
    // therefore leave gaps, as in "0:0=copy 0:1=copy 0:3=mov_text".
    codecs << QString::number(mapping.inputIndex) + QLatin1Char(':') + QString::number(mapping.stream.index) +
                  QLatin1Char('=') + mapping.codec;
  }
  return codecs;
}

// "<type>: <message> [<reason>]" of a failed build, or the mappings of a plan.
std::string planOutcome(const core::Result<MediaOutputPlan>& result) {
  if (result.isSuccess()) return planCodecs(*result.dataOrNull()).join(' ').toStdString();
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (const auto* unfulfillable = dynamic_cast<const UnfulfillableMediaOutputException*>(error.get())) {
    // The type name comes first so that an UnknownMediaCodecException and a plain
    // UnfulfillableMediaOutputException stay distinct in the expected text.
    return (unfulfillable->typeName() + QStringLiteral(": ") + unfulfillable->message() + QStringLiteral(" [") +
            toName(unfulfillable->reason()) + QLatin1Char(']'))
        .toStdString();
  }
  return error->toString().toStdString();
}

// One row of the rule table: the arguments of build and the text that planOutcome must give for
// them.
struct PlanCase {
  const char* name;
  QList<MediaOutputSource> sources;
  QString container;
  MediaOutputBuildOptions options;
  std::string expected;
  // Last and with a default, so that rows can leave it out; only the "audio not required" row sets
  // it to false.
  bool requiresAudio = true;
};

TEST(MediaOutputPlanTest, ContainerRulesDecideWhatIsCopiedEncodedOrDropped) {
  // Shared building blocks. Video has index 0 and audio index 1, so extra streams in the rows
  // start at 2.
  const MediaOutputStream h264 = planVideo(0, "h264");
  const MediaOutputStream vp9 = planVideo(0, "vp9");
  const MediaOutputStream aac = planStream(1, "audio", "aac");
  const MediaOutputStream opus = planStream(1, "audio", "opus");
  MediaOutputStream rotated = planVideo(0, "h264");
  rotated.rotation = 90;
  // Most containers are tested without the profile, leaving only the container's own rules. The
  // first two rows show the difference on one source: with the profile vp9 and opus are encoded,
  // without it both are copied.
  const MediaOutputBuildOptions plain{.playbackProfile = false};
  // The profile is off unless a row asks for it. The request text is passed on untouched, which
  // lets the " H265 " row show that blanks and case do not matter and that the name means hevc.
  const auto withVideoRequest = [](const char* codec, bool profile = false) {
    return MediaOutputBuildOptions{.playbackProfile = profile, .requestedVideoCodec = QString::fromLatin1(codec)};
  };
  const auto withAudioRequest = [](const char* codec) {
    return MediaOutputBuildOptions{.playbackProfile = false, .requestedAudioCodec = QString::fromLatin1(codec)};
  };
  // A requested codec applies to each track by itself. In "opus request in mp4" the first source
  // already has opus, so 0:1 is copied, while the aac track of the second source becomes
  // 1:0=libopus. A request also changes the default choice: hevc in mov is encoded with libx264
  // unless H265 is asked for, and then with libx265. Unusable extra streams such as timecode data
  // are left out, but an unknown stream type fails the whole build.
  const std::vector<PlanCase> cases{
      {"profile mp4 encodes vp9", {planMp4({vp9, opus})}, "mp4", {}, "0:0=libx264 0:1=aac"},
      {"plain mp4 keeps vp9 and opus", {planMp4({vp9, opus})}, "mp4", plain, "0:0=copy 0:1=copy"},
      {"profile needs yuv420p", {planMp4({[] { auto s = planVideo(0, "h264"); s.pixFmt = "yuv420p10le"; return s; }(), aac})},
       "mp4", {}, "0:0=libx264 0:1=copy"},
      {"mov with profile", {planMp4({h264, aac})}, "mov", {}, "Bad state: Unsupported output contract"},
      {"unknown container", {planMp4({h264, aac})}, "ts", plain, "Bad state: Unsupported output contract"},
      {"no source", {}, "mp4", plain, "Bad state: Missing or invalid media sources"},
      {"webm encodes h264 and aac", {planMp4({h264, aac})}, "webm", plain, "0:0=libvpx-vp9 0:1=libopus"},
      {"avi", {planMp4({planVideo(0, "hevc"), aac})}, "avi", plain, "0:0=mpeg4 0:1=libmp3lame"},
      {"flv keeps h264 and aac", {planMp4({h264, aac})}, "flv", plain, "0:0=copy 0:1=copy"},
      {"flv with two audio tracks", {planMp4({h264, aac, planStream(2, "audio", "aac")})}, "flv", plain,
       "UnfulfillableMediaOutputException: FLV cannot retain all selected tracks [noCompatibleOutput]"},
      {"opus request in mp4", {planMp4({h264, opus}), planMp4({planStream(0, "audio", "aac")})}, "mp4",
       withAudioRequest("opus"), "0:0=copy 0:1=copy 1:0=libopus"},
      {"vorbis request in mp4 is ignored", {planMp4({h264, aac})}, "mp4", withAudioRequest("vorbis"), "0:0=copy 0:1=copy"},
      {"H265 request in mov", {planMp4({planVideo(0, "hevc"), aac})}, "mov", withVideoRequest(" H265 "), "0:0=libx265 0:1=copy"},
      {"hevc default in mov", {planMp4({planVideo(0, "hevc"), aac})}, "mov", plain, "0:0=libx264 0:1=copy"},
      {"vp9 request on vp9 in webm", {planSource("/w/a.webm", kMkvFormat, {vp9, opus})}, "webm", withVideoRequest("vp9"),
       "0:0=copy 0:1=copy"},
      {"hevc request with profile", {planMp4({h264, aac})}, "mp4", withVideoRequest("hevc", true),
       "UnfulfillableMediaOutputException: Requested codec is unavailable in mp4 [noCompatibleOutput]"},
      {"unknown video codec", {planMp4({planVideo(0, "unknown"), aac})}, "mp4", plain,
       "UnknownMediaCodecException: Unknown stream codec [unknownCodec]"},
      {"no dimensions", {planMp4({planVideo(0, "h264", 0, 0), aac})}, "mp4", plain, "Bad state: Unknown video dimensions"},
      {"audio required and absent", {planMp4({h264})}, "mp4", plain, "Bad state: Required video/audio stream is missing"},
      {"audio not required", {planMp4({h264})}, "mp4", plain, "0:0=copy", false},
      {"no video", {planMp4({aac})}, "mkv", plain, "Bad state: Required video/audio stream is missing"},
      {"timecode data dropped, ass converted, dvd subtitle dropped",
       {planMp4({h264, aac, planStream(2, "data", "tmcd"), planStream(3, "subtitle", "ass"),
                 planStream(4, "subtitle", "dvd_subtitle")})},
       "mp4", plain, "0:0=copy 0:1=copy 0:3=mov_text"},
      {"mkv keeps every subtitle", {planMp4({h264, aac, planStream(2, "subtitle", "ass"), planStream(3, "subtitle", "dvd_subtitle"),
                                             planStream(4, "subtitle", "mov_text")})},
       "mkv", plain, "0:0=copy 0:1=copy 0:2=copy 0:3=copy 0:4=srt"},
      {"webm subtitles become webvtt", {planMp4({h264, aac, planStream(2, "subtitle", "subrip")})}, "webm", plain,
       "0:0=libvpx-vp9 0:1=libopus 0:2=webvtt"},
      {"cover kept in mp4", {planMp4({h264, aac, planPicture(2)})}, "mp4", plain, "0:0=copy 0:1=copy 0:2=copy"},
      {"cover dropped in webm", {planMp4({vp9, opus, planPicture(2)})}, "webm", plain, "0:0=copy 0:1=copy"},
      {"attachment only in mkv", {planSource("/w/a.mkv", kMkvFormat, {h264, aac, planStream(2, "attachment", "ttf")})}, "mkv",
       plain, "0:0=copy 0:1=copy 0:2=copy"},
      {"unknown subtitle dropped", {planMp4({h264, aac, planStream(2, "subtitle", "")})}, "mkv", plain, "0:0=copy 0:1=copy"},
      {"unknown stream type", {planMp4({h264, aac, planStream(2, "lidar", "x")})}, "mkv", plain,
       "UnfulfillableMediaOutputException: Cannot preserve lidar/x in mkv [unsupportedStreams]"},
      // A stream copy into Matroska loses the rotation, so a rotated stream is encoded upright.
      {"rotated stream in mkv", {planMp4({rotated, aac})}, "mkv", plain, "0:0=libx264 0:1=copy"},
      {"rotated stream in mp4", {planMp4({rotated, aac})}, "mp4", plain, "0:0=copy 0:1=copy"},
      {"odd width encoded to 4:2:0", {planMp4({planVideo(0, "vp9", 161, 90), aac})}, "mp4", {},
       "UnfulfillableMediaOutputException: Odd video dimensions cannot be encoded with libx264 [noCompatibleOutput]"},
      {"odd height copied", {planMp4({planVideo(0, "h264", 160, 91), aac})}, "mkv", plain, "0:0=copy 0:1=copy"},
      {"odd height to webm", {planMp4({planVideo(0, "h264", 160, 91), aac})}, "webm", plain, "0:0=libvpx-vp9 0:1=libopus"},
      {"unknown automatic container", {planSource("/w/a.ts", "mpegts", {h264, aac})}, "auto", plain,
       "UnfulfillableMediaOutputException: Unknown automatic container [noCompatibleOutput]"},
  };
  for (const PlanCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the row name is the only hint to
    // which one failed.
    EXPECT_EQ(planOutcome(MediaOutputPlan::build(c.sources, c.container, c.requiresAudio, c.options)), c.expected) << c.name;
  }
}

// Uses the same source and vorbis request as the table row in which the request is ignored. With
// the switch on, the codec that mp4 cannot take is an error instead.
TEST(MediaOutputPlanTest, TheContainerFirstSwitchTurnsAnIgnoredRequestIntoAFailure) {
  const QList<MediaOutputSource> sources{planMp4({planVideo(0, "h264"), planStream(1, "audio", "aac")})};
  const MediaOutputBuildOptions options{.playbackProfile = false, .requestedAudioCodec = QStringLiteral("vorbis")};
  // The switches live in one shared instance, so the value outlasts this test. It is set back
  // right after the build, because the "vorbis request in mp4 is ignored" row expects it to be
  // false.
  MediaOutputSwitches::instance().codecRequestContainerFirstOff = true;
  const std::string outcome = planOutcome(MediaOutputPlan::build(sources, "mp4", true, options));
  MediaOutputSwitches::instance().codecRequestContainerFirstOff = false;
  EXPECT_EQ(outcome, "UnfulfillableMediaOutputException: Requested codec is unavailable in mp4 [noCompatibleOutput]");
}

// A source is final when it can be kept as the output without writing a new file. That takes more
// than copyable codecs: the file must already be in the requested container.
TEST(MediaOutputPlanTest, AutomaticContainerAndFinalSourceFollowTheFile) {
  const QList<MediaOutputStream> vp9Opus{planVideo(0, "vp9"), planStream(1, "audio", "opus")};
  struct Case {
    MediaOutputSource source;
    QString container;
    QString expectedContainer;
    // The word final is special to C++ only in certain places, so it is a valid member name.
    bool final;
  };
  MediaOutputSource quickTime = planSource("/w/a.mov", kMp4Format, {planVideo(0, "h264"), planStream(1, "audio", "aac")});
  // A major brand has four characters, so the two trailing blanks belong to it.
  quickTime.majorBrand = QStringLiteral("qt  ");
  // The same vp9 and opus streams give webm or mkv depending on the extension, whose case is
  // ignored. The .m4v row has MP4 content and an MP4 brand, yet it is not final for mp4, because
  // the file name does not fit.
  const std::vector<Case> cases{
      {planSource("/w/a.webm", kMkvFormat, vp9Opus), "auto", "webm", true},
      {planSource("/w/a.mkv", kMkvFormat, vp9Opus), "auto", "mkv", true},
      {planSource("/w/A.WEBM", kMkvFormat, vp9Opus), "best", "webm", true},
      {planMp4({planVideo(0, "h264"), planStream(1, "audio", "aac")}, "/w/a.MP4"), "mp4", "mp4", true},
      {planMp4({planVideo(0, "h264"), planStream(1, "audio", "aac")}, "/w/a.m4v"), "mp4", "mp4", false},
      {quickTime, "auto", "mov", true},
      {planSource("/w/a.flv", "flv", {planVideo(0, "h264"), planStream(1, "audio", "aac")}), "auto", "flv", true},
  };
  for (const Case& c : cases) {
    const MediaOutputPlan plan =
        MediaOutputPlan::build({c.source}, c.container, true, {.playbackProfile = false}).dataOrThrow();
    EXPECT_EQ(plan.container, c.expectedContainer) << c.source.path.toStdString();
    EXPECT_EQ(plan.sourceIsFinal, c.final) << c.source.path.toStdString();
    // Checked for each row, so it covers plans that were final and plans that were not.
    EXPECT_FALSE(plan.withRemuxRequired().sourceIsFinal);
  }
  const MediaOutputSource webm = planSource("/w/a.webm", kMkvFormat, vp9Opus);
  // One WebM source gives webm under "auto", but two of them combined give mkv, even with the same
  // streams.
  EXPECT_EQ(MediaOutputPlan::build({webm, webm}, "auto", true, {.playbackProfile = false}).dataOrThrow().container, "mkv");
  EXPECT_TRUE(MediaOutputPlan::isInRequestedContainer(webm, "webm"));
  EXPECT_FALSE(MediaOutputPlan::isInRequestedContainer(webm, "mkv"));
  // "best" names no particular container, so any source counts as being in it.
  EXPECT_TRUE(MediaOutputPlan::isInRequestedContainer(webm, "best"));
  EXPECT_TRUE(MediaOutputPlan::carriesSubtitles("MKV"));
  EXPECT_FALSE(MediaOutputPlan::carriesSubtitles("avi"));
}

// Packaging extends a finished plan: it adds mappings for further input files and merges tags and
// chapters, while the media mappings stay as they were.
TEST(MediaOutputPlanTest, PackagingInputsAddCoversSubtitlesTagsAndChapters) {
  MediaOutputSource main = planMp4({planVideo(0, "h264"), planStream(1, "audio", "aac")});
  MediaOutputPlan plan = MediaOutputPlan::build({main}, "mp4", true).dataOrThrow();
  // Set by hand so that the merge has one tag to replace and one to keep.
  plan.tags = {{"title", "Old"}, {"artist", "Someone"}};
  const MediaOutputSource cover = planSource("/w/cover.jpg", "image2", {planPicture(0)});
  const MediaOutputSource subtitles = planSource("/w/a.en.srt", "srt", {planStream(0, "subtitle", "subrip")});
  // Holds nothing that can be packaged. It is passed between the cover and the subtitles to show
  // what its removal does to the input numbers.
  const MediaOutputSource stray = planSource("/w/notes.txt", "tty", {planStream(0, "data", "bin_data")});
  const QList<MediaOutputChapter> chapters{{0, 10, QStringLiteral("Intro")}, {10, 60, std::nullopt}};
  const MediaOutputPlan packaged =
      plan.withPackagingInputs({cover, stray, subtitles}, {{"title", "New"}, {"date", "2026"}}, chapters).dataOrThrow();
  // The stray file gets no input number. The subtitles were passed as the third extra file but
  // become input 2, right after the cover, so mappings and sources stay in step.
  EXPECT_EQ(planCodecs(packaged), (QStringList{"0:0=copy", "0:1=copy", "1:0=copy", "2:0=mov_text"}));
  EXPECT_EQ(packaged.sources.size(), 3);
  EXPECT_EQ(packaged.sources[2].path, "/w/a.en.srt");
  // New tags win over old ones with the same key, and tags that are not mentioned survive: title
  // changes, artist stays, date is added.
  EXPECT_EQ(packaged.tags, (MediaTags{{"title", "New"}, {"artist", "Someone"}, {"date", "2026"}}));
  EXPECT_EQ(packaged.chapters, chapters);
  // Packaging leaves sourceIsFinal as it was, even though there is now more to write.
  // hasOptionalContent is what tells the packaged plan from the bare one.
  EXPECT_TRUE(packaged.sourceIsFinal);
  EXPECT_TRUE(packaged.hasOptionalContent());
  EXPECT_FALSE(MediaOutputPlan::build({main}, "mp4", true).dataOrThrow().hasOptionalContent());

  // Gives a fixed text when the error is of another type, so a wrong kind of failure shows up as a
  // readable mismatch instead of a null access.
  const auto argumentError = [](const core::Result<MediaOutputPlan>& result) {
    const auto* error = dynamic_cast<const database::ArgumentError*>(result.exceptionOrNull().get());
    return error ? error->message().toStdString() : std::string("no argument error");
  };
  EXPECT_EQ(argumentError(plan.withPackagingInputs({cover}, {{"encoder", "x"}}, {})), "Unsupported media tag");
  // The chapter starts at 20 and ends at 10, so the whole call fails rather than leaving the
  // chapter out.
  EXPECT_EQ(argumentError(plan.withPackagingInputs({cover}, {}, {{20, 10, std::nullopt}})), "Invalid chapter");

  // Audio-only plans take covers but no subtitles; webm takes neither covers nor bitmap subtitles.
  MediaOutputSource song = planSource("/w/a.mp3", "mp3", {planStream(0, "audio", "mp3")});
  const MediaOutputPlan audio = MediaOutputPlan::build({song}, "mp3", true, {.audioOnly = true}).dataOrThrow();
  EXPECT_EQ(planCodecs(audio.withPackagingInputs({cover, subtitles}, {}, {}).dataOrThrow()),
            (QStringList{"0:0=copy", "1:0=copy"}));
  const MediaOutputPlan webm =
      MediaOutputPlan::build({planSource("/w/a.webm", kMkvFormat, {planVideo(0, "vp9"), planStream(1, "audio", "opus")})},
                             "webm", true, {.playbackProfile = false})
          .dataOrThrow();
  // The cover is dropped and takes no input number, so the subtitles become input 1 here, where
  // the mp4 plan above had them at 2.
  EXPECT_EQ(planCodecs(webm.withPackagingInputs({cover, subtitles}, {}, {}).dataOrThrow()),
            (QStringList{"0:0=copy", "0:1=copy", "1:0=webvtt"}));
}

// The estimate has three regimes: a plan that only copies returns the source size, an encode is
// worked out from rates and duration, and that figure is held between a floor of 64 MiB and a
// ceiling of eight times the source size.
TEST(MediaOutputPlanTest, SizeEstimates) {
  MediaOutputStream video = planVideo(0, "vp9");
  MediaOutputStream audio = planStream(1, "audio", "aac");
  audio.bitRate = 128000;
  MediaOutputSource source = planMp4({video, audio});
  source.duration = 600;
  const MediaOutputPlan copyOnly = MediaOutputPlan::build({source}, "mp4", true, {.playbackProfile = false}).dataOrThrow();
  EXPECT_EQ(copyOnly.estimateOutputBytes(50000000), 50000000);
  // Same source with the profile on, so vp9 has to be encoded and the estimate no longer equals
  // the source size.
  const MediaOutputPlan encoding = MediaOutputPlan::build({source}, "mp4", true).dataOrThrow();
  ASSERT_TRUE(encoding.encodesVideo());
  // The ceiling is 8 x 50,000,000 = 400,000,000.
  EXPECT_EQ(encoding.estimateOutputBytes(50000000), 400000000);  // about 1.19e9 before the ceiling
  // Small: the floor of 64 MiB; no duration: the ceiling.
  MediaOutputSource shortSource = source;
  shortSource.duration = 1;
  // Eight times 1000 bytes is only 8000, far below the floor. The floor wins where the two limits
  // cross, so the result is 64 x 1024 x 1024 = 67,108,864.
  EXPECT_EQ(MediaOutputPlan::build({shortSource}, "mp4", true).dataOrThrow().estimateOutputBytes(1000), 67108864);
  MediaOutputSource timeless = source;
  timeless.duration.reset();
  // Without a duration there is nothing to multiply a rate by, so the ceiling is used directly: 8
  // x 10,000,000.
  EXPECT_EQ(MediaOutputPlan::build({timeless}, "mp4", true).dataOrThrow().estimateOutputBytes(10000000), 80000000);
  // Audio encoded at the plan's rate: 320 kbit/s for 600 s is 24 MB, plus 2 % and 1 MiB, over the floor.
  MediaOutputSource song = planSource("/w/a.flac", "flac", {planStream(0, "audio", "flac")});
  // An hour is long enough to lift the result over the floor; a ten-minute track would come to
  // about 25.5 MB and be raised to 64 MiB.
  song.duration = 3600;
  const MediaOutputPlan mp3 = MediaOutputPlan::build({song}, "mp3", true, {.audioOnly = true}).dataOrThrow();
  // 320,000 bit/s is 40,000 bytes/s, so 3600 s give 144,000,000 bytes. Two percent more is
  // 146,880,000, and 1 MiB is added on top. The ceiling of 800,000,000 is not reached.
  EXPECT_EQ(mp3.estimateOutputBytes(100000000), 146880000 + 1048576);
}

// Starts from a failure that a build with the profile has already given and asks for a plan
// without it. The failure is passed in because its message may have to be reported.
TEST(MediaOutputPlanTest, FallbackWithoutThePlaybackProfile) {
  const QList<MediaOutputSource> sources{planMp4({planVideo(0, "vp9"), planStream(1, "audio", "opus")})};
  const UnfulfillableMediaOutputException failure(QStringLiteral("No playback output satisfies the request without changing quality"),
                                                  MediaSourceFallbackReason::noCompatibleOutput);
  // The plain mp4 rules take vp9 and opus, so both are copied.
  EXPECT_EQ(planOutcome(planWithoutPlaybackProfile(sources, failure, "mp4", true, std::nullopt, std::nullopt, true)),
            "0:0=copy 0:1=copy");
  // Only the fourth argument differs from the call above. The same source is now refused, and the
  // message of the failure passed in is wrapped in an error that names the container in capitals.
  EXPECT_EQ(planOutcome(planWithoutPlaybackProfile(sources, failure, "mp4", false, std::nullopt, std::nullopt, true)),
            "Bad state: The chosen MP4 output cannot be produced from this source: No playback output satisfies the "
            "request without changing quality");
  const QList<MediaOutputSource> twoTracks{
      planSource("/w/a.flv", "flv", {planVideo(0, "h264"), planStream(1, "audio", "aac"), planStream(2, "audio", "aac")})};
  // Here the plan without the profile fails as well, since FLV holds one audio track. The newer
  // reason is reported instead of the one passed in, so the text names the obstacle that remains.
  EXPECT_EQ(planOutcome(planWithoutPlaybackProfile(twoTracks, failure, "flv", true, std::nullopt, std::nullopt, true)),
            "Bad state: The chosen FLV output cannot be produced from this source: FLV cannot retain all selected tracks");
}

}  // namespace
}  // namespace app::media_output
