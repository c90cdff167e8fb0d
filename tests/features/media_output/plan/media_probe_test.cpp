/*
 * Checks how ffprobe's JSON answer becomes a description of a media file, and how the probe runs
 * the tool. The model tests feed hand-written answers to the decoder and cover field rules,
 * derived values, refused input and the texts for messages and failures. The fixture tests go
 * through the whole probe, some with the real ffprobe on generated clips and others with a script
 * that prints a fixed answer and can record its arguments. Those show what reaches the tool, what
 * is logged and when nothing may run at all.
 */
#include "features/media_output/public/plan/media_probe.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace app::media_output {
namespace {

using ProbeAnswer = nlohmann::ordered_json;

// Tests that need text the JSON library would not write, such as NaN or a cut-off answer, use raw
// strings instead.
QString textOf(const ProbeAnswer& answer) { return QString::fromStdString(answer.dump()); }

// Builds the smallest answer the decoder accepts: one stream and a named format. The index is set
// here because an answer without one is refused.
ProbeAnswer answerWith(ProbeAnswer stream, ProbeAnswer format = {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}}) {
  stream["index"] = 0;
  // The explicit array keeps a single stream in a list, where plain braces could be taken for the
  // object itself.
  return {{"streams", ProbeAnswer::array({stream})}, {"format", format}};
}

// A refused answer throws here and fails the test, so callers can go straight to the fields.
MediaOutputStream streamOf(const ProbeAnswer& stream) {
  return decodeMediaProbe(QStringLiteral("/w/a.mp4"), textOf(answerWith(stream))).dataOrThrow().streams.first();
}

// Tells the one refusal that means no media from the others, which share the failure but not the
// message. A null error gives false.
bool isEmptyMedia(const core::ExceptionPtr& error) {
  const auto* state = dynamic_cast<const database::StateError*>(error.get());
  return state && state->message() == QLatin1String("Media is empty");
}

// Values that ffprobe prints as placeholders must read as unknown, not as real data. Otherwise a
// level of -99 or a rate of 0/0 would take part in later comparisons.
TEST(MediaProbeModelTest, StreamFieldsFollowTheReadingRules) {
  const MediaOutputStream video = streamOf({{"codec_type", "video"},
                                            {"codec_name", "h264"},
                                            {"profile", "unknown"},
                                            {"codec_tag_string", "[0][0][0][0]"},
                                            {"level", -99},
                                            {"avg_frame_rate", "30000/1001"},
                                            {"r_frame_rate", "0/0"},
                                            {"nb_frames", "1200"},
                                            {"width", 256},
                                            {"height", 144},
                                            {"bit_rate", "0"},
                                            {"tags", {{"BPS", "64000"}, {"handler_name", "Director's cut"}}},
                                            {"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}}},
                                            {"disposition", {{"default", 1}, {"attached_pic", 0}, {"forced", 0}}}});
  EXPECT_EQ(video.profile, std::nullopt);
  EXPECT_EQ(video.codecTag, std::nullopt);
  EXPECT_EQ(video.level, std::nullopt);
  ASSERT_TRUE(video.avgFrameRate);
  EXPECT_DOUBLE_EQ(*video.avgFrameRate, 30000.0 / 1001.0);
  EXPECT_EQ(video.rFrameRate, std::nullopt);
  EXPECT_EQ(video.frameCount, 1200);
  // The stream's own rate is 0, which counts as unknown, so the value comes from the BPS tag.
  EXPECT_EQ(video.bitRate, 64000);
  // The handler name serves as title when it says something. The generic SoundHandler further down
  // gives no title.
  EXPECT_EQ(video.title, QStringLiteral("Director's cut"));
  // Rotation is brought into the range from 0 up to 360: -90 becomes 270 here, and 450 becomes 90
  // in the audio stream below.
  EXPECT_EQ(video.rotation, 270);
  // Flags with the value 0 are left out, so the set names just what is switched on.
  EXPECT_EQ(video.dispositions, (QSet<QString>{QStringLiteral("default")}));
  EXPECT_FALSE(video.attachedPic);
  EXPECT_TRUE(video.isPrimaryMedia());

  const MediaOutputStream audio = streamOf({{"codec_type", "audio"},
                                            {"sample_rate", "44100"},
                                            {"r_frame_rate", "25"},
                                            {"tags", {{"handler_name", "SoundHandler"}, {"language", "eng"}}},
                                            {"side_data_list", {{{"rotation", 450}}}}});
  EXPECT_EQ(audio.title, std::nullopt);
  EXPECT_EQ(audio.language, QStringLiteral("eng"));
  EXPECT_EQ(audio.sampleRate, 44100);
  // A rate without a slash is not read as a fraction, so 25 alone stays unknown.
  EXPECT_EQ(audio.rFrameRate, std::nullopt);
  EXPECT_EQ(audio.rotation, 90);
  // No disposition object at all is unknown, which differs from an object whose flags are all 0.
  EXPECT_EQ(audio.dispositions, std::nullopt);
  // The answer above has no codec name, and the stream is kept and marked instead of being
  // refused.
  EXPECT_TRUE(audio.hasUnknownCodec());

  // Muxers write "und" for no language; it is no language to carry over.
  EXPECT_EQ(streamOf({{"codec_type", "audio"}, {"tags", {{"language", "UND"}}}}).language, std::nullopt);

  // The attached_pic flag outweighs the video type: the picture is optional content and not part
  // of the primary media.
  const MediaOutputStream cover = streamOf({{"codec_type", "video"}, {"codec_name", "mjpeg"}, {"disposition", {{"attached_pic", 1}}}});
  EXPECT_TRUE(cover.attachedPic);
  EXPECT_FALSE(cover.isPrimaryMedia());
  EXPECT_TRUE(cover.isOptionalContent());
}

// Mixes text and plain numbers for the times, because the decoder takes both.
TEST(MediaProbeModelTest, FormatTagsAndChapters) {
  const ProbeAnswer answer = {
      {"streams", {{{"index", 0}, {"codec_type", "audio"}}}},
      {"format",
       {{"format_name", "matroska,webm"},
        {"duration", "10.5"},
        {"start_time", 0.5},
        {"bit_rate", "128000"},
        {"tags", {{"TITLE", "First"}, {"encoder", "x"}, {"title", "Second"}, {"Artist", "Someone"}}}}},
      {"chapters", {{{"start_time", "0.000000"}, {"end_time", "5.000000"}, {"tags", {{"title", "Intro"}}}}}}};
  const MediaOutputSource source =
      decodeMediaProbe(QStringLiteral("/w/a.webm"), textOf(answer), QStringLiteral("  one\n\n two \n")).dataOrThrow();
  // Tag names are lowered, so TITLE and title become one key and the later value wins. The encoder
  // tag describes the writing program and is dropped.
  EXPECT_EQ(source.tags, (MediaTags{{QStringLiteral("title"), QStringLiteral("Second")}, {QStringLiteral("artist"), QStringLiteral("Someone")}}));
  EXPECT_EQ(source.chapterCount, 1);
  EXPECT_EQ(source.chapters.first(), (MediaOutputChapter{0, 5, QStringLiteral("Intro")}));
  // The error text is split into lines, trimmed, and freed of blank ones.
  EXPECT_EQ(source.probeWarnings, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
  // In this format the duration counts from zero, so the start is taken off: 10.5 - 0.5 = 10.
  EXPECT_EQ(source.presentationDuration(), 10.0);
  // One stream without a bit rate of its own: the format's rate is the audio's.
  EXPECT_EQ(source.audioBitrateKbps(), 128);
  // The rate is known through the format, so no stream is left whose packets would have to be
  // measured.
  EXPECT_EQ(source.audioMeasurableByPackets(), std::nullopt);
}

// A finite number can still be refused: 1e308 is a valid double but no believable time or rate. A
// start may be slightly negative, as -0.021 shows, while a duration has to be above zero.
TEST(MediaProbeModelTest, FormatTimesAndRatesOutOfRangeReadAsUnknown) {
  // Text as ffprobe prints it, or a number; the expected value, nothing for unknown.
  const struct {
    const char* field;
    // Kept as JSON so that one table can hold both text and numbers.
    ProbeAnswer value;
    std::optional<double> expected;
  } cases[] = {
      {"duration", "10.5", 10.5},
      {"duration", 7200, 7200},
      {"duration", "nan", std::nullopt},
      {"duration", "inf", std::nullopt},
      {"duration", "-inf", std::nullopt},
      {"duration", "-1", std::nullopt},
      {"duration", "0", std::nullopt},
      {"duration", "1e308", std::nullopt},
      {"duration", 1e308, std::nullopt},
      {"duration", "N/A", std::nullopt},
      {"start_time", "0.5", 0.5},
      {"start_time", "-0.021", -0.021},
      {"start_time", "nan", std::nullopt},
      {"start_time", "inf", std::nullopt},
      {"start_time", "1e308", std::nullopt},
      {"start_time", "-1e308", std::nullopt},
      {"bit_rate", "128000", 128000},
      {"bit_rate", "0", std::nullopt},
      {"bit_rate", "-5", std::nullopt},
      {"bit_rate", "nan", std::nullopt},
      {"bit_rate", "1e308", std::nullopt},
      {"bit_rate", "9223372036854775807", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value.dump());
    const ProbeAnswer answer =
        answerWith({{"codec_type", "audio"}}, {{"format_name", "matroska,webm"}, {c.field, c.value}});
    const MediaOutputSource source = decodeMediaProbe(QStringLiteral("/w/a.mkv"), textOf(answer)).dataOrThrow();
    // Compared as a string object, since comparing the character pointers would not compare the
    // text.
    const std::string field = c.field;
    if (field == "duration") {
      EXPECT_EQ(source.duration, c.expected);
      EXPECT_EQ(source.presentationDuration(), c.expected);
    } else if (field == "start_time") {
      EXPECT_EQ(source.startTime, c.expected);
    } else {
      // The table stores doubles, so an expected rate is cast to the integer type of the field,
      // and an unknown one stays empty.
      EXPECT_EQ(source.bitRate, c.expected ? std::optional<qint64>(static_cast<qint64>(*c.expected)) : std::nullopt);
    }
  }
}

// Sets the fields directly, without JSON, because these answers are worked out from a source that
// is already decoded.
TEST(MediaProbeModelTest, DerivedAnswers) {
  const auto source = [](QString format, std::optional<double> duration, std::optional<double> start,
                         std::optional<QString> brand) {
    MediaOutputSource s;
    s.formatName = std::move(format);
    s.duration = duration;
    s.startTime = start;
    s.majorBrand = std::move(brand);
    return s;
  };
  const QString mp4 = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  const QString mkv = QStringLiteral("matroska,webm");
  // The brand decides first: qt with its padding is not mp4. With no brand the format list is
  // enough.
  EXPECT_FALSE(source(mp4, 1, 0, QStringLiteral("qt  ")).isMp4());
  EXPECT_TRUE(source(mp4, 1, 0, std::nullopt).isMp4());
  EXPECT_TRUE(source(mp4, 1, 0, QStringLiteral("isom")).isMp4());
  EXPECT_FALSE(source(mkv, 1, 0, std::nullopt).isMp4());

  // The start is subtracted for matroska and ignored for mp4: with 10.5 and 11 the first has
  // nothing left and is unknown, while the second stays 10.5. A negative start is not added on,
  // and a NaN start makes the matroska result unknown.
  const struct {
    QString format;
    std::optional<double> duration;
    std::optional<double> start;
    std::optional<double> expected;
  } durations[] = {
      {mkv, 10.5, 0.5, 10.0},          {mkv, 10.5, 11, std::nullopt}, {mp4, 10.5, 11, 10.5},
      {mkv, 10.5, -1, 10.5},           {mkv, 10.5, NAN, std::nullopt}, {mp4, 0, std::nullopt, std::nullopt},
      {mp4, INFINITY, 0, std::nullopt}, {mkv, 10.5, std::nullopt, 10.5},
  };
  for (const auto& d : durations) {
    EXPECT_EQ(source(d.format, d.duration, d.start, std::nullopt).presentationDuration(), d.expected);
  }

  // Left without a bit rate at first, which is the state in which packets have to be measured.
  MediaOutputStream audio;
  audio.codecType = QStringLiteral("audio");
  MediaOutputStream picture;
  picture.codecType = QStringLiteral("video");
  picture.attachedPic = true;
  MediaOutputSource withCover = source(mp4, 1, 0, std::nullopt);
  withCover.streams = {audio, picture};
  withCover.bitRate = 900000;
  // The audio has no rate of its own and the format's rate cannot stand in for it, so this is the
  // stream to measure.
  EXPECT_EQ(withCover.audioMeasurableByPackets(), audio);
  EXPECT_EQ(withCover.audioBitrateKbps(), std::nullopt);  // the overall rate includes the picture
  // 127500 bit/s is 127.5 kbit/s and is rounded to 128, not cut to 127.
  audio.bitRate = 127500;
  // The list holds copies, so the changed stream has to be put in again.
  withCover.streams = {audio, picture};
  EXPECT_EQ(withCover.audioMeasurableByPackets(), std::nullopt);
  EXPECT_EQ(withCover.audioBitrateKbps(), 128);
}

// A present field of the wrong type or range fails the whole answer. This differs from the
// placeholders above, which just leave one field unknown.
TEST(MediaProbeModelTest, HostileAnswersAreRefusedNeverGuessed) {
  // Starts with one stream, and the loop adds kMaxProbedStreams more, so the total is one above
  // the limit.
  ProbeAnswer manyStreams = answerWith({{"codec_type", "audio"}});
  for (int i = 1; i <= kMaxProbedStreams; ++i) manyStreams["streams"].push_back({{"index", i}, {"codec_type", "audio"}});
  const auto withStream = [](ProbeAnswer field) {
    ProbeAnswer stream = {{"index", 0}, {"codec_type", "video"}};
    // Replaces a field of the same name, which is how the index cases get rid of the valid 0.
    stream.update(field);
    return textOf({{"streams", {stream}}, {"format", {{"format_name", "mp4"}}}});
  };
  const struct {
    const char* what;
    // Raw text is used where the library's writer could not produce the input, such as 1e400,
    // which is beyond a double, or an answer that breaks off midway.
    QString answer;
    // True for just the last case: its answer is well formed but lists no streams. The others are
    // broken answers and must not be reported as empty media.
    bool emptyMedia;
  } cases[] = {
      {"nothing", QString(), false},
      {"not JSON", QStringLiteral("Input #0, mov"), false},
      {"truncated", QStringLiteral(R"({"streams":[{"index":0,"codec_type":"vid)"), false},
      {"NaN", QStringLiteral(R"({"streams":[{"index":NaN}],"format":{"format_name":"mp4"}})"), false},
      {"an array", QStringLiteral("[]"), false},
      {"no format", textOf({{"streams", {{{"index", 0}}}}}), false},
      {"format name as number", textOf({{"streams", {{{"index", 0}}}}, {"format", {{"format_name", 4}}}}), false},
      {"streams as object", textOf({{"streams", {{"index", 0}}}, {"format", {{"format_name", "mp4"}}}}), false},
      {"stream as text", textOf({{"streams", {"video"}}, {"format", {{"format_name", "mp4"}}}}), false},
      {"no index", textOf({{"streams", {{{"codec_type", "video"}}}}, {"format", {{"format_name", "mp4"}}}}), false},
      {"index as text", withStream({{"index", "0"}}), false},
      {"index as real", withStream({{"index", 0.5}}), false},
      {"negative index", withStream({{"index", -1}}), false},
      {"width as text", withStream({{"width", "256"}}), false},
      {"negative height", withStream({{"height", -144}}), false},
      {"huge width", QStringLiteral(R"({"streams":[{"index":0,"width":18446744073709551615}],"format":{"format_name":"mp4"}})"), false},
      {"width beyond any integer", QStringLiteral(R"({"streams":[{"index":0,"width":1e400}],"format":{"format_name":"mp4"}})"), false},
      {"channels as real", withStream({{"channels", 2.0}}), false},
      {"codec name as number", withStream({{"codec_name", 264}}), false},
      {"tags as text", withStream({{"tags", "eng"}}), false},
      {"endless rotation", QStringLiteral(R"({"streams":[{"index":0,"side_data_list":[{"rotation":1e400}]}],"format":{"format_name":"mp4"}})"), false},
      {"chapters as object", textOf({{"streams", {{{"index", 0}}}}, {"format", {{"format_name", "mp4"}}}, {"chapters", {{"a", 1}}}}), false},
      {"thousands of streams", textOf(manyStreams), false},
      {"no streams", textOf({{"streams", ProbeAnswer::array()}, {"format", {{"format_name", "mp4"}}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const core::Result<MediaOutputSource> decoded = decodeMediaProbe(QStringLiteral("/w/a.mp4"), c.answer);
    // Stops here on success, because the next line needs an error to look at.
    ASSERT_TRUE(decoded.isFailure()) << decoded.toString().toStdString();
    EXPECT_EQ(isEmptyMedia(decoded.exceptionOrNull()), c.emptyMedia) << decoded.toString().toStdString();
  }
}

// Six lines count as four messages, since the two repeat notices are not messages themselves.
// Three are quoted, the fourth becomes the count at the end, and the 250-character line is cut to
// 200 plus an ellipsis. The full path and the bare file name are both replaced, so the summary
// gives away just the extension.
TEST(MediaProbeModelTest, DecoderMessagesAreSummarisedOnce) {
  const QString path = QStringLiteral("/work/space/clip.webm");
  const QStringList lines{QStringLiteral("[vp9 @ 0x1] corrupt frame in /work/space/clip.webm"),
                          QStringLiteral("Last message repeated 3 times"),
                          QStringLiteral("clip.webm: invalid packet"),
                          QStringLiteral("Last message repeated 1 times"),
                          QString(250, QLatin1Char('x')),
                          QStringLiteral("fourth")};
  EXPECT_EQ(decoderMessageSummary(path, lines),
            QStringLiteral("FFprobe printed 4 decoder message(s) reading a .webm file: [vp9 @ 0x1] corrupt frame in "
                           "<file> | <file>: invalid packet | ") +
                QString(200, QLatin1Char('x')) + QChar(0x2026) + QStringLiteral(" (+1 more)"));
  // With the notices removed nothing remains, and then there is no summary instead of one that
  // reports zero messages.
  EXPECT_EQ(decoderMessageSummary(path, {QStringLiteral("Last message repeated 2 times")}), std::nullopt);
}

TEST(MediaProbeModelTest, FfprobeLivesBesideFfmpeg) {
  EXPECT_EQ(MediaProbe::ffprobeBesideFfmpeg(QStringLiteral("/tools/ffmpeg/ffmpeg")), QStringLiteral("/tools/ffmpeg/ffprobe"));
  // The extension is carried over with the name, and forward slashes stay as they are.
  EXPECT_EQ(MediaProbe::ffprobeBesideFfmpeg(QStringLiteral("C:/t/ffmpeg.exe")), QStringLiteral("C:/t/ffprobe.exe"));
}

// The tail holds the last two lines that are not blank, whichever line ending separates them, so
// first is dropped in the second case. A long tail keeps its end: 300 characters become an
// ellipsis and the last 239, 240 in all. A full disk replaces the whole message, including the
// exit code.
TEST(MediaToolFailureTest, CarriesTheExitCodeAndTheErrorTail) {
  const QString longLine(300, QLatin1Char('e'));
  const struct {
    QString standardError;
    QString message;
  } cases[] = {
      {QString(), QStringLiteral("Could not probe media (exit 1)")},
      {QStringLiteral("first\r\n\r\nsecond\rthird\n"), QStringLiteral("Could not probe media (exit 1): second | third")},
      {longLine, QStringLiteral("Could not probe media (exit 1): ") + QChar(0x2026) + QString(239, QLatin1Char('e'))},
      {QStringLiteral("[out] av_interleaved_write_frame(): No space left on device"), QString::fromLatin1(kMediaDiskFullMessage)},
  };
  for (const auto& c : cases) {
    // The second number is the exit code that the messages repeat.
    const core::ExceptionPtr failure =
        mediaToolFailure(QStringLiteral("Could not probe media"), core::ProcessResult{0, 1, QString(), c.standardError});
    const auto* state = dynamic_cast<const database::StateError*>(failure.get());
    // The message is read through this pointer, so another error type has to stop the test here.
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->message(), c.message);
  }
}

class MediaProbeTest : public testing::TempDirTest {
 protected:
  // The tool is named without a folder, so tests that use this helper need an ffprobe that can be
  // found on the machine.
  static core::Result<MediaOutputSource> probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    // Waits for the result inside the helper, so the prober outlives the task it started.
    return testing::awaitTask(prober.probe(path));
  }
};

// Runs the real tool on real files, which ties the hand-written answers above to what ffprobe
// prints.
TEST_F(MediaProbeTest, ReadsClipsMadeByFfmpeg) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  // Without the clips the paths below mean nothing, so the test stops and shows why they could not
  // be made.
  ASSERT_TRUE(clips.ok()) << clips.error;
  const struct {
    QString path;
    bool mp4;
    // Left out for the audio-only clip.
    QString video;
    QString audio;
  } cases[] = {
      {clips.mp4, true, QStringLiteral("h264"), QStringLiteral("aac")},
      {clips.webm, false, QStringLiteral("vp9"), QStringLiteral("opus")},
      {clips.mp3, false, QString(), QStringLiteral("mp3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const core::Result<MediaOutputSource> probed = probe(c.path);
    ASSERT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    const MediaOutputSource& source = probed.dataOrThrow();
    EXPECT_EQ(source.path, c.path);
    EXPECT_EQ(source.isMp4(), c.mp4);
    // Collected in stream order, so the comparison also requires the video to come before the
    // audio.
    QStringList codecs;
    for (const MediaOutputStream& stream : source.streams) {
      codecs.append(stream.codecName);
      if (stream.codecType == QLatin1String("video")) {
        EXPECT_EQ(stream.width, 256);
        EXPECT_EQ(stream.height, 144);
        EXPECT_TRUE(stream.avgFrameRate.has_value());
      }
      if (stream.codecType == QLatin1String("audio")) EXPECT_TRUE(stream.sampleRate.has_value());
    }
    QStringList expected{c.video, c.audio};
    // Takes out the entry for the absent video, so the mp3 case expects a single codec.
    expected.removeAll(QString());
    EXPECT_EQ(codecs, expected);
    ASSERT_TRUE(source.presentationDuration().has_value());
    // Containers and encoders round or pad the length, so half a second of difference is allowed.
    EXPECT_NEAR(*source.presentationDuration(), clips.durationSeconds, 0.5);
  }
}

TEST_F(MediaProbeTest, EmptyOrMissingFilesAreNotMedia) {
  // The first file is created with no bytes. For the second just the path is built, so nothing
  // exists there.
  for (const QString& path : {tempDir().writeFile(QStringLiteral("empty.mp4"), QByteArray()), tempDir().filePath(QStringLiteral("gone.mp4"))}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_TRUE(probe(path).isFailure());
  }
}

TEST_F(MediaProbeTest, AnEmptyFileIsNotMediaWhateverFfprobeSays) {
  testing::FakeTool tool;
  tool.argumentsFile = tempDir().filePath(QStringLiteral("arguments"));
  // A believable answer with one video stream. Decoding alone would accept it, so the refusal has
  // to come from the file being empty.
  tool.out(R"({"streams":[{"index":0,"codec_type":"video"}],"format":{"format_name":"mp4"}})");
  // The tool is handed over after its output and arguments file are set, because the script is
  // written from them.
  const QString ffprobe = testing::writeScriptTool(tempDir().path(), QStringLiteral("ffprobe"), tool);
  const QString empty = tempDir().writeFile(QStringLiteral("empty.mp4"), QByteArray());

  MediaProbe prober(ffprobe);
  const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(empty));
  EXPECT_TRUE(isEmptyMedia(probed.exceptionOrNull())) << probed.toString().toStdString();
  // Only local files may be opened, and the path comes last so that no option follows it.
  const QStringList arguments = testing::readRecordedArguments(tool.argumentsFile);
  // Taking the last element needs a list that is not empty. It also proves that the tool was
  // started, even for an empty file.
  ASSERT_FALSE(arguments.isEmpty());
  EXPECT_EQ(arguments.last(), empty);
  // Takes two neighbouring arguments, so the value has to follow its option directly.
  EXPECT_EQ(arguments.mid(arguments.indexOf(QStringLiteral("-protocol_whitelist")), 2),
            (QStringList{QStringLiteral("-protocol_whitelist"), QStringLiteral("file")}));
}

// The same file may be probed repeatedly, and a damaged one would otherwise add the same message
// to the log each time.
TEST_F(MediaProbeTest, DecoderMessagesAreLoggedOncePerPath) {
  testing::FakeTool tool;
  tool.out(R"({"streams":[{"index":0,"codec_type":"audio"}],"format":{"format_name":"ogg"}})");
  // Error output alone does not make the probe fail; the answer is still decoded and the message
  // goes to the log.
  tool.err("[opus @ 0x2] Error parsing Opus packet header.");
  const QString ffprobe = testing::writeScriptTool(tempDir().path(), QStringLiteral("ffprobe"), tool);
  const QString clip = tempDir().writeFile(QStringLiteral("logged-once.opus"), QByteArray("OggS"));

  MediaProbe prober(ffprobe);
  ASSERT_TRUE(testing::awaitTask(prober.probe(clip)).isSuccess());
  // A snapshot taken after the first probe, for comparison with the log after the second.
  const QString afterFirst = testing::awaitTask(core::appLogger.getRecentLogs(400));
  EXPECT_TRUE(afterFirst.contains(QStringLiteral(
      "FFprobe printed 1 decoder message(s) reading a .opus file: [opus @ 0x2] Error parsing Opus packet header.")))
      << afterFirst.toStdString();
  ASSERT_TRUE(testing::awaitTask(prober.probe(clip)).isSuccess());
  // Compares the whole recent log, not just the message, so a second probe of this path may not
  // log anything new.
  EXPECT_EQ(testing::awaitTask(core::appLogger.getRecentLogs(400)), afterFirst);
}

TEST_F(MediaProbeTest, ACancelledProbeRunsNothing) {
  testing::FakeTool tool;
  tool.argumentsFile = tempDir().filePath(QStringLiteral("arguments"));
  const QString ffprobe = testing::writeScriptTool(tempDir().path(), QStringLiteral("ffprobe"), tool);
  core::CancellationSignal cancellation;
  // The signal fails before the probe is created, so there is no race between the start of the
  // tool and the cancellation.
  cancellation.fail(std::make_shared<const core::PlainException>(QStringLiteral("stopped")));
  MediaProbe prober(ffprobe, cancellation);
  const core::Result<MediaOutputSource> probed =
      testing::awaitTask(prober.probe(tempDir().writeFile(QStringLiteral("a.mp4"), QByteArray("x"))));
  ASSERT_TRUE(probed.isFailure());
  // The reason given to the signal comes back as it was, not wrapped in a probe failure.
  EXPECT_EQ(probed.exceptionOrNull()->toString(), QStringLiteral("Exception: stopped"));
  // The script would have recorded its arguments had it run, so an empty list shows that it was
  // never started.
  EXPECT_TRUE(testing::readRecordedArguments(tool.argumentsFile).isEmpty());
}

// ffprobe can recognise a playlist by its content despite the mp4 name and would then open the
// addresses in it. The file-only protocol list has to stop that.
TEST_F(MediaProbeTest, APlaylistInDisguiseFetchesNothing) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  // Points at a segment from the generated clips on a local server, so a fetch would reach
  // something and be recorded.
  const QString segment = server.url(QStringLiteral("/hls/%1p/seg_000.ts").arg(clips.hlsHeights.first()));
  const QString playlist = tempDir().writeFile(
      QStringLiteral("download.mp4"),
      QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n%1\n#EXT-X-ENDLIST\n").arg(segment).toUtf8());
  EXPECT_TRUE(probe(playlist).isFailure());
  // This is the real check: a probe could also fail after it had contacted the server.
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace app::media_output
