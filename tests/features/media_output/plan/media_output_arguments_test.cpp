/*
 * Checks the ffmpeg argument lists that MediaOutputPlan builds, first as text and then by running
 * them. Small builder functions assemble streams, sources and plans in memory, so the list tests
 * work with paths such as /tmp/s.webm that need not exist. The packaging tests cover a second
 * pass, in which an already produced file becomes input 0 and the planned inputs move up by one.
 * The MediaOutputRunTest fixture closes the circle with real clips: probe, plan, run ffmpeg, probe
 * the output and verify it. The GPU cap switch is shared by the whole process, so the test that
 * changes it puts it back through ArgsGpuCapSwitch.
 */
#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QProcess>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

using settings::PlaybackPlatformTarget;

// Lists whose items hold no space, written as one line.
QStringList argsWords(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Bit rate and dispositions stay unset, so a plan over this stream gets no -disposition option
// unless a test fills them in. Both frame rates get the same value, so an expected level cannot
// depend on which of the two is read.
MediaOutputStream argsVideo(int index, const char* codec, int width = 1920, int height = 1080, double fps = 30) {
  // Designated initializers must follow the order in which MediaOutputStream declares its fields;
  // a new field has to be slotted in at its declared place or the code does not compile.
  return {.index = index,
          .codecType = "video",
          .codecName = codec,
          .avgFrameRate = fps,
          .rFrameRate = fps,
          .pixFmt = "yuv420p",
          .width = width,
          .height = height};
}

MediaOutputStream argsAudio(int index, const char* codec, qint64 sampleRate = 48000) {
  return {.index = index,
          .codecType = "audio",
          .codecName = codec,
          .channels = 2,
          .sampleRate = sampleRate,
          .channelLayout = "stereo"};
}

MediaOutputStream argsSubtitle(int index, const char* codec) {
  return {.index = index, .codecType = "subtitle", .codecName = codec};
}

// A cover has codecType "video" like a film stream; attachedPic is what sets it apart. Tests rely
// on this when a cover must not count as a second video or must become an attachment.
MediaOutputStream argsCover(int index, const char* codec) {
  return {.index = index, .codecType = "video", .codecName = codec, .attachedPic = true, .width = 600, .height = 600};
}

// Works on its own copy and replaces the whole set, so dispositions given earlier are lost. An
// unset set and an empty one differ: unset yields no option, empty yields "-disposition:N 0".
MediaOutputStream argsDefault(MediaOutputStream stream) {
  stream.dispositions = QSet<QString>{QStringLiteral("default")};
  return stream;
}

MediaOutputSource argsSource(const char* path, QList<MediaOutputStream> streams) {
  MediaOutputSource source;
  source.path = QString::fromUtf8(path);
  source.formatName = QStringLiteral("matroska,webm");
  source.streams = std::move(streams);
  return source;
}

PlaybackOutputTuple argsTuple(PlaybackPlatformTarget target, const char* id, const char* container, const char* video,
                              const char* audio) {
  return {target, id, container, video, audio, false};
}

// A plan of one source whose streams map in order with the given codecs.
MediaOutputPlan argsPlan(const char* container, MediaOutputSource source, const QStringList& codecs) {
  // The mappings copy their streams out of the source, so the loop has to run before the source is
  // moved into the plan. There must be at least as many streams as codecs; surplus streams are
  // simply left unmapped.
  MediaOutputPlan plan;
  plan.container = QString::fromUtf8(container);
  for (int s = 0; s < codecs.size(); ++s) plan.mappings.append({0, source.streams[s], codecs[s]});
  plan.sources.append(std::move(source));
  return plan;
}

// A failed result is recorded as a test failure and answered with an empty list, so the calling
// test runs on and its comparison fails too, instead of an exception ending it.
QStringList argsOf(const MediaOutputPlan& plan, const std::optional<QString>& encoder = std::nullopt,
                   bool includeOptional = false, const MediaPictureFiles& pictures = {}) {
  const core::Result<QStringList> list = plan.arguments(QStringLiteral("/tmp/o.out"), encoder, includeOptional, pictures);
  EXPECT_TRUE(list.isSuccess()) << list.toString().toStdString();
  return list.isSuccess() ? list.dataOrThrow() : QStringList();
}

// The per-stream options of a list made without optional content: after "-map_metadata:s -1", up
// to the container flags.
QStringList argsStreamOptions(const QStringList& list) {
  // The +2 steps over the option and its value "-1". If the option were absent, indexOf would give
  // -1 and the slice would wrongly start at 1, so this works only on lists made without optional
  // content.
  const qsizetype start = list.indexOf(QStringLiteral("-map_metadata:s")) + 2;
  qsizetype end = list.indexOf(QStringLiteral("-movflags"));
  // Containers without -movflags end in three fixed items, for example "-f matroska /tmp/o.out",
  // so the stream options stop three before the end.
  if (end < 0) end = list.size() - 3;
  return list.mid(start, end - start);
}

// Sets the process-wide GPU cap switch for the length of a scope and restores the earlier value on
// leaving, even when a failed ASSERT returns early. Without that, one case would change the
// expected lists of the tests after it.
class ArgsGpuCapSwitch {
 public:
  // The old value is read in the initializer list, which runs before the body overwrites it.
  explicit ArgsGpuCapSwitch(bool off) : saved_(MediaOutputSwitches::instance().gpuBitrateCapOff) {
    MediaOutputSwitches::instance().gpuBitrateCapOff = off;
  }
  ~ArgsGpuCapSwitch() { MediaOutputSwitches::instance().gpuBitrateCapOff = saved_; }
  // A copy would restore the saved value a second time, at a moment when the switch may have been
  // set to something else.
  Q_DISABLE_COPY_MOVE(ArgsGpuCapSwitch)

 private:
  bool saved_;
};

// Spells out the complete list once, so that later tests can compare just a slice of it. The order
// matters to ffmpeg: the general "-c copy" comes first and "-c:1 aac" after it, because the last
// option that matches a stream wins. The H.264 stream is copied and so needs no codec option of
// its own.
TEST(MediaOutputArgumentsTest, PlaybackProfileListWithoutOptionalContent) {
  MediaOutputPlan plan = argsPlan(
      "mp4", argsSource("/tmp/s.webm", {argsDefault(argsVideo(0, "h264")), argsDefault(argsAudio(1, "opus"))}),
      {QStringLiteral("copy"), QStringLiteral("aac")});
  plan.playbackProfile = true;
  plan.requiresAudio = true;
  const core::Result<QStringList> list = plan.arguments(QStringLiteral("/tmp/o.mp4"), std::nullopt, false);
  ASSERT_TRUE(list.isSuccess()) << list.toString().toStdString();
  EXPECT_EQ(list.dataOrThrow(),
            argsWords("-nostdin -n -hide_banner -loglevel error -protocol_whitelist file -i /tmp/s.webm -map 0:0 "
                      "-map 0:1 -map_metadata -1 -map_chapters -1 -c copy -map_metadata:s -1 -disposition:0 default "
                      "-c:1 aac -disposition:1 default -movflags +faststart -f mp4 /tmp/o.mp4"));
}

// The cap is two and a half times the source rate with a floor of 1000000, and the buffer is twice
// the cap. 6000000 gives 15000000 and 30000000; 300000 would give 750000 and is raised to 1000000,
// with a buffer of 2000000. Turning the cap off removes both options but leaves the quality
// settings alone.
TEST(MediaOutputArgumentsTest, HardwareEncodeIsCappedNearTheSourceRate) {
  const struct {
    const char* encoder;
    qint64 bitRate;
    bool capOff;
    const char* settings;
    const char* cap;
  } cases[] = {
      {"h264_nvenc", 6000000, false, "-pix_fmt:0 yuv420p -b:0 0 -cq:0 19", "-maxrate:0 15000000 -bufsize:0 30000000"},
      {"h264_nvenc", 300000, false, "-pix_fmt:0 yuv420p -b:0 0 -cq:0 19", "-maxrate:0 1000000 -bufsize:0 2000000"},
      {"h264_nvenc", 6000000, true, "-pix_fmt:0 yuv420p -b:0 0 -cq:0 19", ""},
      // Quick Sync's and VA-API's constant-quality modes take no peak rate.
      {"h264_qsv", 6000000, false, "-pix_fmt:0 nv12 -global_quality:0 19", ""},
      {"h264_vaapi", 6000000, false, "-vaapi_device /dev/dri/renderD128 -filter:0 format=nv12,hwupload -qp:0 19", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.bitRate));
    // The object needs a name: an unnamed temporary would put the switch back at the end of this
    // statement, before the list is built.
    const ArgsGpuCapSwitch capSwitch(c.capOff);
    MediaOutputStream vp9 = argsDefault(argsVideo(0, "vp9"));
    vp9.bitRate = c.bitRate;
    // The plan names libx264, and the hardware encoder handed to arguments() takes its place. That
    // is why "-c:0" is expected to carry the hardware name although the mapping does not.
    MediaOutputPlan plan = argsPlan("mp4", argsSource("/tmp/v.webm", {vp9}), {QStringLiteral("libx264")});
    plan.playbackTuple = argsTuple(PlaybackPlatformTarget::macos, "macos-mp4-h264-aac", "mp4", "h264", "aac");
    // Quick Sync gets the level as the integer 51, the other encoders get it as 5.1.
    const QString level = QString(c.encoder) == "h264_qsv" ? "51" : "5.1";
    // An empty cap string splits into no words at all, so the cases without a peak rate compare
    // against a list with nothing between the quality settings and the profile.
    const QStringList expected =
        QStringList{"-c:0", c.encoder} + argsWords(c.settings) + argsWords(c.cap) +
        QStringList{"-profile:0", "high", "-level:0", level} + argsWords("-tag:0 avc1 -disposition:0 default");
    EXPECT_EQ(argsStreamOptions(argsOf(plan, QString::fromLatin1(c.encoder))), expected);
  }
}

// The whole file's rate stands in for a missing stream rate only when the video is the sole media
// stream, since otherwise part of that rate belongs to the audio. Times 2.5, 2000000 gives
// 5000000, and 1000001 gives 2500002.5, which rounds up to 2500003. A stream rate of zero counts
// as known but useless: it yields no cap and does not fall back to the file rate.
TEST(MediaOutputArgumentsTest, GpuCapFallsBackToTheFileRateOfALoneVideo) {
  const auto source = [](std::optional<qint64> streamRate, QList<MediaOutputStream> others, std::optional<qint64> fileRate) {
    MediaOutputStream video = argsVideo(0, "vp9");
    video.bitRate = streamRate;
    MediaOutputSource s = argsSource("/tmp/v.webm", QList<MediaOutputStream>{video} + others);
    s.bitRate = fileRate;
    return s;
  };
  const struct {
    const char* name;
    MediaOutputSource source;
    int inputIndex;
    std::optional<qint64> cap;
  } cases[] = {
      {"halves round away from zero", source(1000001, {}, std::nullopt), 0, 2500003},
      {"file rate of a lone video", source(std::nullopt, {}, 2000000), 0, 5000000},
      {"a cover does not count", source(std::nullopt, {argsCover(1, "mjpeg")}, 2000000), 0, 5000000},
      {"audio shares the file rate", source(std::nullopt, {argsAudio(1, "opus")}, 2000000), 0, std::nullopt},
      {"no rate at all", source(std::nullopt, {}, std::nullopt), 0, std::nullopt},
      {"zero rate", source(0, {}, 2000000), 0, std::nullopt},
      {"input outside the plan", source(6000000, {}, std::nullopt), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaOutputPlan plan = argsPlan("mp4", c.source, {QStringLiteral("libx264")});
    // The mapping is a copy, so changing its input index leaves the plan as it was. With index 1
    // and a single source there is no input to look up, and the answer is no cap even though the
    // mapped stream itself carries 6000000.
    MediaOutputMapping mapping = plan.mappings.first();
    mapping.inputIndex = c.inputIndex;
    EXPECT_EQ(plan.gpuMaxBitrate(mapping), c.cap);
  }
}

TEST(MediaOutputArgumentsTest, OnlyTheKnownHardwareEncodersAreAccepted) {
  // Stream number 2 shows that the number reaches every option as its suffix. With no level and no
  // maximum rate given, -level, -maxrate and -bufsize are left out, while the profile is still
  // written.
  const core::Result<QStringList> plain =
      MediaOutputPlan::hardwareH264Arguments(QStringLiteral("h264_nvenc"), 2, std::nullopt, std::nullopt,
                                             QStringLiteral("main"));
  EXPECT_EQ(plain.dataOrThrow(), argsWords("-pix_fmt:2 yuv420p -b:2 0 -cq:2 19 -profile:2 main"));

  // Another platform's encoder, and the H.265 ones the pipeline never asks for.
  for (const char* unknown : {"h264_videotoolbox", "hevc_nvenc", "h264_amf"}) {
    SCOPED_TRACE(unknown);
    const core::Result<QStringList> refused =
        MediaOutputPlan::hardwareH264Arguments(QString::fromLatin1(unknown), 0, QStringLiteral("4.1"), 5000000);
    // dynamic_cast turns null into null, so a list that was accepted and an error of another type
    // both stop at the ASSERT below, before the pointer is used.
    const auto* argument = dynamic_cast<const database::ArgumentError*>(refused.exceptionOrNull().get());
    ASSERT_NE(argument, nullptr) << refused.toString().toStdString();
    EXPECT_EQ(argument->name(), QStringLiteral("encoder"));
  }

  // The same refusal through the main list, but only where the encoder would replace libx264.
  const MediaOutputPlan encodes = argsPlan("mp4", argsSource("/tmp/v.webm", {argsVideo(0, "vp9")}), {QStringLiteral("libx264")});
  const core::Result<QStringList> viaPlan = encodes.arguments(QStringLiteral("/tmp/o.mp4"), QStringLiteral("h264_videotoolbox"));
  EXPECT_NE(dynamic_cast<const database::ArgumentError*>(viaPlan.exceptionOrNull().get()), nullptr);
  const MediaOutputPlan copies = argsPlan("mp4", argsSource("/tmp/v.mp4", {argsVideo(0, "h264")}), {QStringLiteral("copy")});
  EXPECT_TRUE(copies.arguments(QStringLiteral("/tmp/o.mp4"), QStringLiteral("h264_videotoolbox")).isSuccess());
}

// A tuple fixes what the target device can play, and profile, level and tag follow from it;
// without one, those options are missing. The cases cover one stream each, so the options carry
// the suffix ":0" throughout.
TEST(MediaOutputArgumentsTest, SoftwareEncodersFollowTheTuple) {
  const std::optional<PlaybackOutputTuple> none;
  const PlaybackOutputTuple android = argsTuple(PlaybackPlatformTarget::android, "android-mp4-h264-aac", "mp4", "h264", "aac");
  const PlaybackOutputTuple androidVp9 =
      argsTuple(PlaybackPlatformTarget::android, "android-webm-vp9-opus", "webm", "vp9", "opus");
  const PlaybackOutputTuple macosHevc = argsTuple(PlaybackPlatformTarget::macos, "macos-mp4-hevc-aac", "mp4", "hevc", "aac");
  const PlaybackOutputTuple ios = argsTuple(PlaybackPlatformTarget::ios, "ios-mp4-h264-aac", "mp4", "h264", "aac");
  // The HEVC case is 1920x1080 at 60 fps, about 124 million luma samples a second: too many for
  // level 4, within level 4.1. Without a tuple libx264 keeps its quality settings, while
  // libvpx-vp9 gets nothing but its name. Opus is resampled from 44100 to 48000 because libopus
  // does not take 44100. A copied stream has no "-c:0", since the general "-c copy" covers it, but
  // its tag is still set.
  const struct {
    const char* name;
    std::optional<PlaybackOutputTuple> tuple;
    MediaOutputStream stream;
    const char* codec;
    const char* options;
  } cases[] = {
      // 3600 macroblocks at 30 fps is exactly the level 3.1 limit.
      {"android h264", android, argsVideo(0, "vp9", 1280, 720), "libx264",
       "-c:0 libx264 -pix_fmt:0 yuv420p -preset:0 faster -crf:0 19 -profile:0 main -level:0 3.1"},
      {"macos h264 tag", argsTuple(PlaybackPlatformTarget::macos, "macos-mp4-h264-aac", "mp4", "h264", "aac"),
       argsVideo(0, "vp9"), "libx264",
       "-c:0 libx264 -pix_fmt:0 yuv420p -preset:0 faster -crf:0 19 -profile:0 high -level:0 5.1 -tag:0 avc1"},
      {"h264 without tuple", none, argsVideo(0, "vp9"), "libx264", "-c:0 libx264 -pix_fmt:0 yuv420p -preset:0 faster -crf:0 19"},
      {"hevc level in thirtieths", macosHevc, argsVideo(0, "h264", 1920, 1080, 60), "libx265",
       "-c:0 libx265 -pix_fmt:0 yuv420p -profile:0 main -crf:0 18 -x265-params:0 level-idc=4.1:high-tier=0 -tag:0 hvc1"},
      {"vp9 for a device", androidVp9, argsVideo(0, "h264"), "libvpx-vp9",
       "-c:0 libvpx-vp9 -pix_fmt:0 yuv420p -profile:0 0 -b:0 0 -crf:0 30"},
      {"vp9 without tuple", none, argsVideo(0, "h264"), "libvpx-vp9", "-c:0 libvpx-vp9"},
      {"ios aac rate", ios, argsAudio(0, "opus"), "aac", "-c:0 aac -b:0 128k"},
      {"android aac", android, argsAudio(0, "opus"), "aac", "-c:0 aac"},
      {"opus rate", none, argsAudio(0, "aac", 44100), "libopus", "-c:0 libopus -ar:0 48000"},
      {"copy keeps the tag of the tuple", ios, argsVideo(0, "h264"), "copy", "-tag:0 avc1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The UTF-8 bytes are a temporary that lives until the end of this full statement, which is
    // long enough because argsPlan() turns the text into a QString before it returns. Cases
    // without a tuple use mkv, whose list has no -movflags.
    MediaOutputPlan plan = argsPlan(c.tuple ? c.tuple->container.toUtf8().constData() : "mkv",
                                    argsSource("/tmp/v.webm", {c.stream}), {QString::fromUtf8(c.codec)});
    plan.playbackTuple = c.tuple;
    EXPECT_EQ(argsStreamOptions(argsOf(plan)), argsWords(c.options));
  }
}

// A chosen bit rate or sample rate is honoured only where the encoder can use it. FLAC and PCM
// drop the bit rate, Opus turns 44100 into 48000, and a copy drops both. With no bit rate, mp3 and
// vorbis switch to a quality setting, while aac gets neither. The muxer is not the container's
// name in several cases: m4a uses mp4, vorbis and opus use ogg, and aac uses adts.
TEST(MediaOutputArgumentsTest, AudioOnlyRatesAndMuxers) {
  const struct {
    const char* container;
    const char* codec;
    std::optional<int> kbps;
    std::optional<int> sampleRate;
    const char* tail;
  } cases[] = {
      {"mp3", "libmp3lame", 192, std::nullopt, "-c:0 libmp3lame -b:0 192k -f mp3"},
      {"mp3", "libmp3lame", std::nullopt, std::nullopt, "-c:0 libmp3lame -q:0 0 -f mp3"},
      {"vorbis", "libvorbis", std::nullopt, std::nullopt, "-c:0 libvorbis -q:0 5 -f ogg"},
      {"flac", "flac", 192, 44100, "-c:0 flac -ar:0 44100 -f flac"},
      {"opus", "libopus", 160, 44100, "-c:0 libopus -ar:0 48000 -b:0 160k -f ogg"},
      {"m4a", "aac", std::nullopt, 44100, "-c:0 aac -ar:0 44100 -movflags +faststart -f mp4"},
      {"aac", "aac", 128, std::nullopt, "-c:0 aac -b:0 128k -f adts"},
      {"wav", "pcm_s16le", 128, std::nullopt, "-c:0 pcm_s16le -f wav"},
      {"m4a", "copy", 128, 44100, "-movflags +faststart -f mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.codec);
    MediaOutputPlan plan = argsPlan(c.container, argsSource("/tmp/a.webm", {argsAudio(0, "opus")}), {QString::fromUtf8(c.codec)});
    plan.audioOnly = true;
    plan.audioBitrateKbps = c.kbps;
    plan.audioSampleRate = c.sampleRate;
    const QStringList list = argsOf(plan);
    // Unlike argsStreamOptions(), this slice runs to the end of the list, because the container
    // flags, the muxer and the output path are part of what is checked.
    const qsizetype start = list.indexOf(QStringLiteral("-map_metadata:s")) + 2;
    EXPECT_EQ(list.mid(start), argsWords(c.tail) + QStringList{QStringLiteral("/tmp/o.out")});
  }
}

// The source is H.264 in all cases, so the bitstream filter for AVI is expected with a copy but
// not with an mpeg4 encode, whose output is no longer H.264. The mp4 family, here m4v and mov,
// also gets +faststart, which moves the index to the front of the file.
TEST(MediaOutputArgumentsTest, VideoContainersPickTheirMuxer) {
  const struct {
    const char* container;
    const char* videoCodec;
    const char* tail;
  } cases[] = {
      // AVI holds H.264 only as a raw byte stream.
      {"avi", "copy", "-bsf:0 h264_mp4toannexb -f avi"},
      {"avi", "mpeg4", "-c:0 mpeg4 -f avi"},
      {"mkv", "copy", "-f matroska"},
      {"webm", "libvpx-vp9", "-c:0 libvpx-vp9 -f webm"},
      {"m4v", "copy", "-movflags +faststart -f mp4"},
      {"mov", "copy", "-movflags +faststart -f mov"},
      {"flv", "copy", "-f flv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.videoCodec);
    const MediaOutputPlan plan = argsPlan(c.container, argsSource("/tmp/v.mp4", {argsVideo(0, "h264")}), {QString::fromUtf8(c.videoCodec)});
    const QStringList list = argsOf(plan);
    const qsizetype start = list.indexOf(QStringLiteral("-map_metadata:s")) + 2;
    EXPECT_EQ(list.mid(start), argsWords(c.tail) + QStringList{QStringLiteral("/tmp/o.out")});
  }
}

// One plan is turned into a list with and without optional content. With it, the subtitle and the
// cover are mapped and titles, languages and chapters are carried over; without it, streams 2 and
// 3 disappear and the metadata is cleared for the file as well as for the streams.
TEST(MediaOutputArgumentsTest, OptionalContentBringsMetadataChaptersAndPictures) {
  MediaOutputStream video = argsVideo(0, "h264");
  video.title = QStringLiteral("Main feature");
  video.language = QStringLiteral("eng");
  // A QSet has no fixed order, yet the list must read "default+forced". The names therefore have
  // to be put into a settled order when the option is written, or this comparison would fail from
  // run to run.
  video.dispositions = QSet<QString>{QStringLiteral("forced"), QStringLiteral("default")};
  MediaOutputStream audio = argsAudio(1, "aac");
  audio.language = QStringLiteral("jpn");
  // An empty set is a statement that nothing applies, so "-disposition:1 0" is expected. The
  // subtitle below leaves its set unset and gets no such option.
  audio.dispositions = QSet<QString>{};
  MediaOutputSource source = argsSource("/tmp/s.mp4", {video, audio, argsSubtitle(2, "mov_text"), argsCover(3, "mjpeg")});
  source.chapterCount = 2;
  const MediaOutputPlan plan = argsPlan("mp4", source, {QStringLiteral("copy"), QStringLiteral("copy"),
                                                       QStringLiteral("copy"), QStringLiteral("copy")});

  // In mp4 the cover is an ordinary stream marked as the attached picture.
  EXPECT_EQ(argsOf(plan, std::nullopt, true),
            QStringList({"-nostdin", "-n", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file", "-i",
                         "/tmp/s.mp4", "-map", "0:0", "-map", "0:1", "-map", "0:2", "-map", "0:3", "-map_metadata", "0",
                         "-map_chapters", "0", "-c", "copy", "-disposition:0", "default+forced", "-metadata:s:0",
                         "title=Main feature", "-metadata:s:0", "handler_name=Main feature", "-metadata:s:0",
                         "language=eng", "-disposition:1", "0", "-metadata:s:1", "language=jpn", "-disposition:3",
                         "attached_pic", "-movflags", "+faststart", "-f", "mp4", "/tmp/o.out"}));

  // Without optional content only the media streams go in, stripped of their titles.
  EXPECT_EQ(argsOf(plan, std::nullopt, false),
            argsWords("-nostdin -n -hide_banner -loglevel error -protocol_whitelist file -i /tmp/s.mp4 -map 0:0 -map 0:1 "
                      "-map_metadata -1 -map_chapters -1 -c copy -map_metadata:s -1 -disposition:0 default+forced "
                      "-disposition:1 0 -movflags +faststart -f mp4 /tmp/o.out"));

  // Chapters come from the one input that has them, or from none when two have.
  MediaOutputPlan twoInputs = plan;
  // The chapters move from input 0 to input 1, so the list has to name the input by its position
  // and not fall back on the first one.
  twoInputs.sources[0].chapterCount = 0;
  twoInputs.sources.append(argsSource("/tmp/t.mkv", {argsSubtitle(0, "subrip")}));
  twoInputs.sources[1].chapterCount = 4;
  twoInputs.mappings.append({1, twoInputs.sources[1].streams[0], QStringLiteral("mov_text")});
  const QStringList withSecond = argsOf(twoInputs, std::nullopt, true);
  EXPECT_EQ(withSecond.mid(withSecond.indexOf(QStringLiteral("-map_chapters")), 2), argsWords("-map_chapters 1"));
  // Whitelist options apply to the input that follows them, so the second input needs its own. The
  // first input's whitelist option sits at index 5 and its path at index 8; searching from 9
  // therefore finds the second one.
  EXPECT_EQ(withSecond.mid(withSecond.indexOf(QStringLiteral("-protocol_whitelist"), 9), 4),
            argsWords("-protocol_whitelist file -i /tmp/t.mkv"));
  twoInputs.sources[0].chapterCount = 1;
  const QStringList withBoth = argsOf(twoInputs, std::nullopt, true);
  EXPECT_EQ(withBoth.mid(withBoth.indexOf(QStringLiteral("-map_chapters")), 2), argsWords("-map_chapters -1"));
}

// Attachments are numbered after the mapped streams. Streams 0 to 2 are mapped, so the two
// pictures become output streams 3 and 4, and their metadata options must use those numbers. The
// MIME type is what tells a player that the attachment is a picture.
TEST(MediaOutputArgumentsTest, MatroskaCarriesCoversAsAttachments) {
  const MediaOutputSource source = argsSource(
      "/tmp/s.mkv", {argsVideo(0, "vp9"), argsAudio(1, "opus"), argsSubtitle(2, "ass"), argsCover(3, "mjpeg"), argsCover(4, "png")});
  const QStringList copies(5, QStringLiteral("copy"));
  const MediaOutputPlan plan = argsPlan("mkv", source, copies);
  // The key is the pair of input number and stream index, so {0, 3} is the JPEG at stream 3 of the
  // first source.
  const MediaPictureFiles both = {{{0, 3}, QStringLiteral("/tmp/c.jpg")}, {{0, 4}, QStringLiteral("/tmp/c.png")}};
  EXPECT_EQ(argsOf(plan, std::nullopt, true, both),
            argsWords("-nostdin -n -hide_banner -loglevel error -protocol_whitelist file -i /tmp/s.mkv -map 0:0 -map 0:1 "
                      "-map 0:2 -attach /tmp/c.jpg -attach /tmp/c.png -map_metadata 0 -map_chapters -1 -c copy "
                      "-metadata:s:3 mimetype=image/jpeg -metadata:s:3 filename=cover3.jpg -metadata:s:4 "
                      "mimetype=image/png -metadata:s:4 filename=cover4.png -f matroska /tmp/o.out"));

  // A cover without a file is neither attached nor mapped; a single one is plainly "cover".
  const QStringList oneCover = argsOf(plan, std::nullopt, true, {{{0, 3}, QStringLiteral("/tmp/c.jpg")}});
  // Stream 4 has no picture file and stream 3 is attached from a file, so neither may show up as a
  // -map value; a mapped cover would be carried twice or as a video stream.
  EXPECT_FALSE(oneCover.contains(QStringLiteral("0:4")));
  EXPECT_FALSE(oneCover.contains(QStringLiteral("0:3")));
  EXPECT_EQ(oneCover.mid(oneCover.indexOf(QStringLiteral("-attach"))), argsWords(
      "-attach /tmp/c.jpg -map_metadata 0 -map_chapters -1 -c copy -metadata:s:3 mimetype=image/jpeg "
      "-metadata:s:3 filename=cover.jpg -f matroska /tmp/o.out"));

  // Picture files are ignored when optional content is off, even if they are passed in.
  EXPECT_FALSE(argsOf(plan, std::nullopt, false, both).contains(QStringLiteral("-attach")));
}

// A plan with two media streams and two subtitle files: an "ass" one copied and a "subrip" one
// converted.
MediaOutputPlan argsPackagingPlan(const char* container) {
  // The four mappings become output streams 0 to 3 in this order: video, audio, the copied "ass",
  // the converted "subrip". Later tests depend on the subtitles being streams 2 and 3 and on the
  // sources being inputs 0 to 2.
  MediaOutputStream video = argsVideo(0, "h264");
  video.title = QStringLiteral("Main");
  video.language = QStringLiteral("eng");
  MediaOutputStream audio = argsAudio(1, "aac");
  audio.language = QStringLiteral("jpn");
  MediaOutputPlan plan = argsPlan(container, argsSource("/w/media.mp4", {video, audio}), {QStringLiteral("copy"), QStringLiteral("copy")});
  MediaOutputStream ass = argsSubtitle(0, "ass");
  ass.title = QStringLiteral("Signs");
  plan.sources.append(argsSource("/w/signs.ass", {ass}));
  plan.mappings.append({1, ass, QStringLiteral("copy")});
  plan.sources.append(argsSource("/w/full.srt", {argsSubtitle(0, "subrip")}));
  plan.mappings.append({2, plan.sources[2].streams[0], QStringLiteral("mov_text")});
  return plan;
}

// Stands for the result of the first pass: the same two media streams in the same order as the
// packaging plan, but without titles or languages. The default dispositions appear only here, not
// in the plan, so a test can tell which side they were taken from.
MediaOutputSource argsProduced() {
  MediaOutputSource produced = argsSource("/w/stripped.mp4", {argsDefault(argsVideo(0, "h264")), argsDefault(argsAudio(1, "aac"))});
  produced.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  return produced;
}

// The produced file is input 0, so the planned inputs 0, 1 and 2 become 1, 2 and 3, and the
// chapter file comes last as input 4. Media streams are mapped from the produced file, subtitles
// from "2:0" and "3:0". File metadata comes from input 1, the original, because the produced file
// was stripped of it.
TEST(MediaOutputArgumentsTest, PackagingAddsOptionalContentToTheProducedFile) {
  MediaOutputPlan plan = argsPackagingPlan("mp4");
  plan.tags = {{QStringLiteral("title"), QStringLiteral("A song")}, {QStringLiteral("artist"), QStringLiteral("Someone")}};
  const core::Result<QStringList> list =
      plan.embeddingArguments(argsProduced(), QStringLiteral("/w/out.mp4"), QStringLiteral("/w/chapters.txt"));
  ASSERT_TRUE(list.isSuccess()) << list.toString().toStdString();
  // The titles and languages of the media streams come from the plan and are written after the
  // muxer options; the file's tags follow them, overriding what -map_metadata copies. The output
  // path must stay last, since ffmpeg applies output options to the file named after them.
  EXPECT_EQ(list.dataOrThrow(),
            QStringList({"-nostdin", "-n", "-hide_banner", "-loglevel", "error",
                         "-protocol_whitelist", "file", "-i", "/w/stripped.mp4",
                         "-protocol_whitelist", "file", "-i", "/w/media.mp4",
                         "-protocol_whitelist", "file", "-i", "/w/signs.ass",
                         "-protocol_whitelist", "file", "-i", "/w/full.srt",
                         "-f", "ffmetadata", "-protocol_whitelist", "file", "-i", "/w/chapters.txt",
                         "-map", "0:0", "-map", "0:1", "-map", "2:0", "-map", "3:0",
                         "-map_metadata", "1", "-map_chapters", "4", "-c", "copy",
                         "-disposition:0", "default", "-disposition:1", "default",
                         "-metadata:s:2", "title=Signs", "-metadata:s:2", "handler_name=Signs",
                         "-c:3", "mov_text",
                         "-movflags", "+faststart", "-f", "mp4",
                         "-metadata:s:0", "title=Main", "-metadata:s:0", "handler_name=Main",
                         "-metadata:s:0", "language=eng", "-metadata:s:1", "language=jpn",
                         "-metadata", "title=A song", "-metadata", "artist=Someone",
                         "/w/out.mp4"}));
}

TEST(MediaOutputArgumentsTest, PackagingWithoutAChapterFileAndWithCovers) {
  // Chapters of a planned input keep coming from it, one input further on.
  MediaOutputPlan withChapters = argsPackagingPlan("mkv");
  // Planned input 0 becomes input 1 here, so both the metadata and the three chapters are expected
  // from 1.
  withChapters.sources[0].chapterCount = 3;
  const QStringList list = withChapters.embeddingArguments(argsProduced(), QStringLiteral("/w/out.mkv")).dataOrThrow();
  EXPECT_FALSE(list.contains(QStringLiteral("ffmetadata")));
  EXPECT_EQ(list.mid(list.indexOf(QStringLiteral("-map_metadata")), 4), argsWords("-map_metadata 1 -map_chapters 1"));
  // When the source already is the planned file, it is also the produced one: its chapters stay.
  MediaOutputSource itself = withChapters.sources[0];
  const QStringList again = withChapters.embeddingArguments(itself, QStringLiteral("/w/out.mkv")).dataOrThrow();
  EXPECT_EQ(again.mid(again.indexOf(QStringLiteral("-map_chapters")), 2), argsWords("-map_chapters 1"));

  // A cover picture file follows its mapping to the shifted input number.
  MediaOutputPlan covered = argsPackagingPlan("mkv");
  // The picture is planned input 3 and thus input 4 of the list. It goes in through -attach, so
  // "4:0" must not be mapped. Two media streams and two subtitles take the numbers 0 to 3, which
  // leaves output stream 4 for the attachment.
  covered.sources.append(argsSource("/w/cover.png", {argsCover(0, "png")}));
  covered.mappings.append({3, covered.sources[3].streams[0], QStringLiteral("copy")});
  const QStringList attached =
      covered.embeddingArguments(argsProduced(), QStringLiteral("/w/out.mkv"), std::nullopt, {{{3, 0}, QStringLiteral("/w/c.png")}})
          .dataOrThrow();
  EXPECT_EQ(attached.mid(attached.indexOf(QStringLiteral("-attach")), 2), argsWords("-attach /w/c.png"));
  EXPECT_FALSE(attached.contains(QStringLiteral("4:0")));
  const qsizetype named = attached.indexOf(QStringLiteral("filename=cover.png"));
  // indexOf gives -1 when the name is missing; stopping here keeps named - 1 below from reaching
  // outside the list.
  ASSERT_GT(named, 0);
  EXPECT_EQ(attached[named - 1], QStringLiteral("-metadata:s:4"));
}

// The plan has two media mappings and the produced file now has three streams. Since media is
// mapped by position, a different set of streams would shift the numbers that the subtitles and
// their metadata rely on, so the call is refused with a StateError.
TEST(MediaOutputArgumentsTest, PackagingRefusesAProducedFileWithOtherStreams) {
  MediaOutputSource produced = argsProduced();
  produced.streams.append(argsAudio(2, "aac"));
  const core::Result<QStringList> list = argsPackagingPlan("mp4").embeddingArguments(produced, QStringLiteral("/w/out.mp4"));
  const auto* state = dynamic_cast<const database::StateError*>(list.exceptionOrNull().get());
  ASSERT_NE(state, nullptr) << list.toString().toStdString();
  EXPECT_EQ(state->message(), QStringLiteral("Base media mapping changed"));
}

// Decides from ffmpeg's error text whether leaving out the optional content could help. At least
// one line must blame a subtitle of the plan, and no line may report anything else. Streams 2
// ("ass") and 3 ("subrip") are the optional ones, so "ass" at 2 counts, while "ass" at 3, stream 0
// and stream 4 do not. The header line and "Conversion failed!" are follow-up messages that count
// neither way, so on their own they give false.
TEST(MediaOutputArgumentsTest, EmbeddingOnlyFailuresNameOnlyOptionalContent) {
  const MediaOutputPlan plan = argsPackagingPlan("mp4");
  // The two placeholders are the codec and the output stream number. For a subtitle the codec is
  // that of the source, as the "subrip" case at stream 3 shows, although the plan converts it to
  // mov_text; an unknown encoder is matched by the target codec instead.
  const QString missingTag =
      QStringLiteral("[mp4 @ 0x55d0] Could not find tag for codec %1 in stream #%2, codec not currently supported in container\n");
  const QString header = QStringLiteral("[out#0/mp4 @ 0x55d1] Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument\n");
  const QString failed = QStringLiteral("Conversion failed!\n");
  const struct {
    const char* name;
    QString text;
    bool embeddingOnly;
  } cases[] = {
      {"optional stream refused", missingTag.arg(QStringLiteral("ass")).arg(2) + header + failed, true},
      {"with blank lines and CRLF", QStringLiteral("\r\n  ") + missingTag.arg(QStringLiteral("ass")).arg(2).replace('\n', QStringLiteral("\r\n")) +
                                        QStringLiteral("\r\n") + failed, true},
      {"several prefixes", QStringLiteral("[a @ 1] [b]  Could not find tag for codec subrip in stream #3, codec not currently supported in container"), true},
      {"and a decoding error", missingTag.arg(QStringLiteral("ass")).arg(2) + QStringLiteral("[h264 @ 0x1] error while decoding MB 3 4\n") + failed, false},
      {"a media stream", missingTag.arg(QStringLiteral("h264")).arg(0) + failed, false},
      {"beyond the optional streams", missingTag.arg(QStringLiteral("ass")).arg(4) + failed, false},
      {"other codec at that number", missingTag.arg(QStringLiteral("ass")).arg(3) + failed, false},
      {"subtitle codec of the plan", QStringLiteral("Subtitle codec subrip is not supported\n") + failed, true},
      {"subtitle codec not planned", QStringLiteral("Subtitle codec dvd_subtitle is not supported\n") + failed, false},
      {"optional encoder", QStringLiteral("Unknown encoder 'mov_text'\n") + failed, true},
      {"media encoder", QStringLiteral("Unknown encoder 'libx264'\n") + failed, false},
      {"nothing counted", header + failed, false},
      {"empty", QString(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan.isEmbeddingOnlyFailure(c.text), c.embeddingOnly);
  }
}

// Runs real argument lists, so ffmpeg and ffprobe must be found on the PATH. Output goes to the
// test's own temporary folder.
class MediaOutputRunTest : public testing::TempDirTest {
 protected:
  struct Run {
    // Stays -1 when the program did not start, did not finish in time or crashed, so such a run
    // cannot be mistaken for exit code 0.
    int exitCode = -1;
    QString standardError;
  };

  static Run runFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral("ffmpeg"));
    process.setArguments(arguments);
    // An empty standard input keeps ffmpeg from waiting for keys, also in a command that a test
    // writes by hand.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // Waits at most 120 seconds. On a failed start or a timeout the process is killed and waited
    // for, because a QProcess must not be destroyed while its program is still running.
    if (!process.waitForStarted() || !process.waitForFinished(120'000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "ffmpeg did not run: " << process.errorString().toStdString();
      return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
  }

  // A failed probe is reported and gives a source without streams. Callers therefore check the
  // number of streams with an ASSERT before they index into them.
  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  // Runs the plan's main list into `name` in the test folder and answers the probe of the output.
  MediaOutputSource produce(const MediaOutputPlan& plan, const QString& name) {
    // The lists contain -n, which makes ffmpeg refuse to replace a file, so a name may be used
    // once per test.
    const QString output = tempDir().filePath(name);
    const Run run = runFfmpeg(plan.arguments(output).dataOrThrow());
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return probe(output);
  }

  // Maps the first streams of a probed source one to one, as argsPlan() does, and additionally
  // sets requiresAudio. The source needs at least as many streams as there are codecs.
  static MediaOutputPlan planOf(const char* container, const MediaOutputSource& source, const QStringList& codecs) {
    MediaOutputPlan plan;
    plan.sources = {source};
    plan.container = QString::fromUtf8(container);
    plan.requiresAudio = true;
    for (int s = 0; s < codecs.size(); ++s) plan.mappings.append({0, source.streams[s], codecs[s]});
    return plan;
  }
};

// Both streams are encoded anew, so the codecs of the output come from the plan and not from the
// clip. verify() gets a fresh probe of the file on disk and not the plan's own expectations.
TEST_F(MediaOutputRunTest, AWebmBecomesAPlaybackMp4ThatVerifies) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  const MediaOutputSource webm = probe(clips.webm);
  ASSERT_EQ(webm.streams.size(), 2);
  MediaOutputPlan plan = planOf("mp4", webm, {QStringLiteral("libx264"), QStringLiteral("aac")});
  plan.playbackProfile = true;

  const MediaOutputSource output = produce(plan, QStringLiteral("out.mp4"));
  const core::Result<void> verified = plan.verify(output);
  EXPECT_TRUE(verified.isSuccess()) << verified.toString().toStdString();
  ASSERT_EQ(output.streams.size(), 2);
  EXPECT_EQ(output.streams[0].codecName, QStringLiteral("h264"));
  EXPECT_EQ(output.streams[1].codecName, QStringLiteral("aac"));
}

TEST_F(MediaOutputRunTest, ACopyKeepsTheTurnAndAnEncodeAppliesIt) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  // A phone-style clip: stored landscape with an instruction to show it turned.
  const QString turned = tempDir().filePath(QStringLiteral("turned.mp4"));
  const Run made = runFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-i", clips.mp4, "-c", "copy",
                              "-metadata:s:v:0", "rotate=90", turned});
  ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
  const MediaOutputSource source = probe(turned);
  ASSERT_EQ(source.streams.size(), 2);
  // Accepts 90 and 270, since either direction swaps width and height. The value must not be
  // negative: in C++ -90 % 180 is -90 and would fail here.
  ASSERT_EQ(source.streams[0].rotation % 180, 90);

  // A copy does not touch the pixels: the picture stays 256 wide as stored and the rotation has to
  // survive as an instruction to the player.
  const MediaOutputPlan copy = planOf("mp4", source, {QStringLiteral("copy"), QStringLiteral("copy")});
  const MediaOutputSource copied = produce(copy, QStringLiteral("copied.mp4"));
  EXPECT_TRUE(copy.verify(copied).isSuccess()) << copy.verify(copied).toString().toStdString();
  ASSERT_FALSE(copied.streams.isEmpty());
  EXPECT_EQ(copied.streams[0].rotation, source.streams[0].rotation);
  EXPECT_EQ(copied.streams[0].width, 256);

  // ffmpeg turns the picture while decoding, so the encode comes out upright at 144x256 and its
  // rotation must be 0. A rotation left in place would make a player turn it a second time.
  const MediaOutputPlan encode = planOf("mp4", source, {QStringLiteral("libx264"), QStringLiteral("copy")});
  const MediaOutputSource encoded = produce(encode, QStringLiteral("encoded.mp4"));
  EXPECT_TRUE(encode.verify(encoded).isSuccess()) << encode.verify(encoded).toString().toStdString();
  ASSERT_FALSE(encoded.streams.isEmpty());
  EXPECT_EQ(encoded.streams[0].rotation, 0);
  EXPECT_EQ(encoded.streams[0].width, 144);
  EXPECT_EQ(encoded.streams[0].height, 256);

  // The upright encode is not what a copy promised.
  const core::Result<void> mixedUp = copy.verify(encoded);
  const auto* state = dynamic_cast<const database::StateError*>(mixedUp.exceptionOrNull().get());
  ASSERT_NE(state, nullptr) << mixedUp.toString().toStdString();
  EXPECT_EQ(state->message(), QStringLiteral("Output video profile or resolution changed"));
}

// The playlist is a local file, but its one segment is an http address on a server in this
// process. The input's "-protocol_whitelist file" also governs what the playlist opens, so ffmpeg
// must stop before it connects.
TEST_F(MediaOutputRunTest, ALocalPlaylistNamingALinkFetchesNothing) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  // Has to live until the last line, so that a request would really be answered and recorded, and
  // an empty list of requests means something.
  testing::LoopbackHttpServer server(clips.folder);
  const QString segment = server.url(QStringLiteral("/hls/%1p/seg_000.ts").arg(clips.hlsHeights.first()));
  const QString playlist = tempDir().writeFile(
      QStringLiteral("download.m3u8"),
      QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n%1\n#EXT-X-ENDLIST\n").arg(segment).toUtf8());
  // The source is described by hand and not probed, so a request seen by the server could come
  // only from the run below.
  MediaOutputSource source = argsSource(playlist.toUtf8().constData(), {argsVideo(0, "h264", 256, 144), argsAudio(1, "aac")});
  source.formatName = QStringLiteral("hls");
  const MediaOutputPlan plan = planOf("mp4", source, {QStringLiteral("copy"), QStringLiteral("copy")});

  const Run run = runFfmpeg(plan.arguments(tempDir().filePath(QStringLiteral("out.mp4"))).dataOrThrow());
  // The three checks need one another: a non-zero exit could have some other cause, the message
  // ties it to the whitelist, and the empty request list shows that no request reached the server.
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(run.standardError.contains(QStringLiteral("not on whitelist 'file'"))) << run.standardError.toStdString();
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace app::media_output
