/*
 * Runs the media output service from input files to a finished, checked file, with real ffmpeg and
 * ffprobe on small synthetic clips or with shell scripts in ffmpeg's place. A test makes its clips
 * in a temporary folder, fills MediaOutputRunInputs, awaits process() and probes the file whose
 * path comes back. Scripts count or log their runs, which is how a test tells an in-process copy
 * from an ffmpeg pass, or a single try from a retry. A recording checkpoint keeps what the service
 * reports to its journal, and its download id leads to the step statistics of the run. The later
 * tests cut, split and move content before the output run.
 */
#include "features/media_output/public/run/media_output_service.h"

#include "core/database/database_errors.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/plan/media_index_reserve.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/plan/hardware_video_encoders.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace app::media_output {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A checkpoint that only records what the run tells it.
class RecordingCheckpoint final : public MediaOutputCheckpointPort {
 public:
  RecordingCheckpoint(qint64 id, QString workspace) : id_(id), workspace_(std::move(workspace)) {}
  // The service files its step statistics under this id, so a test reads them back with
  // EngineStepStats::take() and the same number.
  std::optional<qint64> downloadId() const override { return id_; }
  QString workspacePath() const override { return workspace_; }
  // The argument is taken by value, so it lives in the coroutine's own frame and cannot dangle if
  // the body runs after the caller's expression has ended.
  QCoro::Task<core::Result<void>> registerScratch(QString directory) override {
    scratch.append(directory);
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> confirmWritersStopped() override {
    ++writersStopped;
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> recordEditedBundle(MediaSourceBundle bundle) override {
    edited = bundle;
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> beginProcessing() override {
    ++processingBegun;
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> recordVerifiedBase(QStringList names, MediaCheckpointOutcome outcome) override {
    verifiedNames = names;
    verifiedOutcome = outcome;
    co_return core::Result<void>::success();
  }

  // Left public for the tests to read after a run. The optional ones stay empty when their call
  // never came, which is not the same as a call with an empty value.
  QStringList scratch;
  int writersStopped = 0;
  std::optional<MediaSourceBundle> edited;
  int processingBegun = 0;
  QStringList verifiedNames;
  std::optional<MediaCheckpointOutcome> verifiedOutcome;

 private:
  qint64 id_;
  QString workspace_;
};

class MediaOutputServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    testing::TempDirTest::SetUp();
    EngineStepStats::resetForTesting();
    // The process-wide encoder keeps its switch in a store of this test, not in the user's.
    const QString preferences = tempDir().filePath("preferences.json");
    // The process-wide encoder keeps this function after the test has ended, so the path is
    // captured by value and not through the fixture.
    H264HardwareEncoder::instance().setStoreOpener([preferences] { return preferences::PreferenceStore::open({preferences}); });
  }

  void TearDown() override {
    // A test may have installed a device check of its own in the process-wide encoder; an empty
    // function takes it out again before the next test.
    H264HardwareEncoder::instance().setDeviceCheck({});
  }

  // The assertions leave only this helper, not the test that called it, so a test goes on after a
  // failed ffmpeg and fails again where the file is missing.
  void ffmpeg(QStringList arguments) {
    arguments = QStringList{"-y", "-nostdin", "-v", "error"} + arguments;
    const auto run = testing::awaitTask(core::ProcessHelper::runDirect(QStringLiteral("ffmpeg"), arguments));
    ASSERT_TRUE(run.isSuccess()) << run.toString().toStdString();
    ASSERT_EQ(run.dataOrThrow().exitCode, 0) << run.dataOrThrow().standardError.toStdString();
  }

  // `name` in the test's folder, made by ffmpeg from `arguments` (the output path goes last). The
  // synthetic sources make the same file every time, so each recipe runs once for all the test
  // processes and every test gets a copy of its own to change.
  QString madeOnce(const QString& name, const QStringList& arguments) {
    const QString copy = tempDir().filePath(name);
    const QString made = testing::sharedMediaFile(arguments, QLatin1Char('.') + QFileInfo(name).suffix());
    // On failure the path is returned all the same, though no file is there. The failure is
    // recorded, and the caller needs no branch of its own.
    if (made.isEmpty()) {
      ADD_FAILURE() << "ffmpeg could not make " << name.toStdString();
      return copy;
    }
    // QFile::copy() refuses to overwrite, so a file of that name from an earlier call has to go
    // first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(made, copy)) << copy.toStdString();
    return copy;
  }

  // VP9 and Opus, 320x180, 30 fps.
  QString webmClip(const QString& name, int seconds = 2) {
    return madeOnce(name, {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=320x180:r=30:d=%1").arg(seconds), "-f", "lavfi",
                           "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libvpx-vp9", "-deadline", "realtime",
                           "-c:a", "libopus", "-ac", "2"});
  }

  QString mp4Clip(const QString& name, int seconds = 2) {
    return madeOnce(name, {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=320x180:r=30:d=%1").arg(seconds), "-f", "lavfi",
                           "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
  }

  static MediaOutputSource probeOf(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    // The probe is expected to succeed: on a failure dataOrThrow() throws and ends the test with
    // the error.
    return testing::awaitTask(prober.probe(path)).dataOrThrow();
  }

  // The names come in stream order, so a test can compare the whole list. A cover is a video
  // stream too, and the suffix keeps it from being taken for the picture track.
  static QStringList codecsOf(const MediaOutputSource& source) {
    QStringList codecs;
    for (const MediaOutputStream& stream : source.streams) {
      codecs << stream.codecName + (stream.attachedPic ? QStringLiteral("(cover)") : QString());
    }
    return codecs;
  }

  static QString messageOf(const core::ExceptionPtr& error) {
    // A state error gives its bare message, without what toString() may add. No error gives an
    // empty string, so a run that succeeded against expectation never equals the message a test
    // waits for.
    if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
    return error ? error->toString() : QString();
  }

  // Debian's ffmpeg behind a script: `hardware` answers the hardware probe and then hangs on every
  // hardware encode; `diskFull` fails every run as a full disk would. Each run adds a line to
  // `runs`.
  QString standInFfmpeg(bool hardware, bool diskFull) {
    // The path is quoted for the shell because it becomes part of the script's text. The case
    // statement that follows it recognises the hardware probe by its null output and answers it
    // before anything is counted.
    const QByteArray runs = testing::shellQuote(tempDir().filePath("runs").toUtf8());
    // The hardware encoder's probe is not counted as a run.
    QByteArray script = "#!/bin/bash\ncase \" $* \" in *\" -f null \"*) exit " + QByteArray(hardware ? "0" : "1") +
                        " ;; esac\necho run >> " + runs + "\n";
    if (hardware) {
      // The shell writes its own process id and then becomes sleep through exec, which keeps the
      // id. The file therefore names the very process that hangs, and a test can ask later whether
      // it is gone.
      script += "for a in \"$@\"; do if [ \"$a\" = h264_nvenc ]; then echo $$ > " +
                testing::shellQuote(tempDir().filePath("hung.pid").toUtf8()) + "; exec sleep 600; fi; done\n";
    }
    if (diskFull) {
      // The words imitate ffmpeg's own report of a full disk on standard error, followed by a
      // failing exit code. Nothing is written as output.
      script += "echo '[out#0/mp4 @ 0x5] Error muxing a packet: No space left on device' >&2\nexit 1\n";
    }
    script += "exec /usr/bin/ffmpeg \"$@\"\n";
    // The name depends on `hardware` alone: with both arguments false the script is still called
    // ffmpeg-full, though it only counts its runs and passes them on.
    const QString path = tempDir().writeFile(hardware ? "ffmpeg-hw" : "ffmpeg-full", script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  int runsCounted() const {
    QFile file(tempDir().filePath("runs"));
    // The file appears with the first counted run, so a missing one means zero runs and not an
    // error.
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count('\n'));
  }
};

TEST_F(MediaOutputServiceTest, AVideoWithCoverCaptionsChaptersAndTagsBecomesOneVerifiedMp4) {
  const QString video = webmClip("clip.webm");
  const QString cover = tempDir().filePath("cover.png");
  // The cover is made as a PNG on purpose: it has to be converted to JPEG for the MP4, which takes
  // the service through its staging folder.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=200x200", "-frames:v", "1", cover});
  const QString captions = tempDir().writeFile("clip.en.srt", "1\n00:00:00,200 --> 00:00:01,000\nHello\n");
  auto checkpoint = std::make_shared<RecordingCheckpoint>(42, tempDir().path());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});

  std::optional<MediaOutputPlan> announced;
  int notices = 0;
  QStringList verified;
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {video};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.playbackProfile = true;
  inputs.format.requiresAudio = true;
  inputs.packaging.packagingAssets = {{cover, MediaAssetRole::cover}, {captions, MediaAssetRole::subtitle}};
  // The semicolon, the equals sign and the hash used in these texts have a meaning in ffmpeg's
  // metadata files. They arrive unchanged only if they are escaped on the way.
  inputs.packaging.outputTags = {{"title", "A title; with = signs"}, {"artist", "Someone"}};
  inputs.packaging.outputChapters = {{0, 1, QStringLiteral("Intro = one; #1")}, {1, 2, QStringLiteral("Rest")}};
  inputs.events.onPlan = [&](const MediaOutputPlan& plan) { announced = plan; };
  inputs.events.onVerify = [&] { ++notices; };
  // The callback is a coroutine the run waits for. It captures locals by reference, which holds
  // because the test waits for process() to end before they go out of scope.
  inputs.events.onVerifiedOutput = [&](QString path, MediaOutputPlan) -> QCoro::Task<core::Result<void>> {
    verified << path;
    co_return core::Result<void>::success();
  };
  const core::Result<QString> result = testing::awaitTask(service.process(inputs));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  const QString output = result.dataOrThrow();
  EXPECT_TRUE(output.contains("/.media-output-")) << output.toStdString();
  EXPECT_TRUE(output.contains("/.media-output-optional/clip.mp4")) << output.toStdString();

  const MediaOutputSource produced = probeOf(output);
  // The MP4 muxer adds a text track of its own for the chapters.
  for (const QString& codec : {"h264", "aac", "mjpeg(cover)", "mov_text"}) {
    EXPECT_TRUE(codecsOf(produced).contains(codec)) << codecsOf(produced).join(' ').toStdString();
  }
  EXPECT_EQ(produced.chapterCount, 2);
  // The size is asserted before the entries are read, since an index past the end would crash the
  // test instead of failing it.
  ASSERT_EQ(produced.chapters.size(), 2);
  EXPECT_EQ(produced.chapters[0].title, QStringLiteral("Intro = one; #1"));
  const auto tag = [&](const QString& key) {
    for (const auto& [name, value] : produced.tags) {
      if (name == key) return value;
    }
    return QString();
  };
  EXPECT_EQ(tag("title"), "A title; with = signs");
  EXPECT_EQ(tag("artist"), "Someone");

  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->container, "mp4");
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(verified.size(), 2);  // the plain output, then the embedded one
  EXPECT_EQ(verified.last(), output);
  EXPECT_EQ(checkpoint->scratch.size(), 2);  // the staging folder (cover converted to JPEG) and the output folder
  EXPECT_GE(checkpoint->writersStopped, 1);
  EXPECT_FALSE(QDir(checkpoint->scratch.first()).exists());  // staging removed at the finish

  // Same id as the checkpoint's. Taking the record also empties it, so it is read once and
  // searched from the local copy.
  const EngineStepStatsRecord stats = EngineStepStats::take(42);
  const auto fact = [&](const QString& key) {
    for (const auto& [name, value] : stats.output) {
      if (name == key) return value;
    }
    return QVariant();
  };
  EXPECT_EQ(fact("encoder_used").toString(), "libx264");
  EXPECT_EQ(fact("encoder_fallback").toBool(), false);
  EXPECT_EQ(fact("source_vcodec").toString(), "vp9");
  EXPECT_TRUE(fact("encode_seconds").isValid());
  EXPECT_GT(fact("output_bytes").toLongLong(), 0);
}

// Separate video and audio merged by stream copy take their title, chapters and captions along
// in the same ffmpeg run, whatever the container.
TEST_F(MediaOutputServiceTest, AStreamCopyMergeWritesItsOptionalContentInTheSameRun) {
  const QString both = mp4Clip("both.mp4");
  const QString video = tempDir().filePath("video.mp4");
  const QString audio = tempDir().filePath("audio.m4a");
  // Both files come from one clip, so picture and sound have the same length and the merge can
  // copy them as they are.
  ffmpeg({"-i", both, "-map", "0:v", "-c", "copy", video});
  ffmpeg({"-i", both, "-map", "0:a", "-c", "copy", audio});
  const QString captions = tempDir().writeFile("clip.en.srt", "1\n00:00:00,200 --> 00:00:01,000\nHello\n");
  struct Case {
    const char* container;
    QString caption;  // the codec the captions are stored in
  };
  for (const Case& c : {Case{"mp4", "mov_text"}, Case{"mkv", "subrip"}}) {
    SCOPED_TRACE(c.container);
    // The count file is shared by the cases; without this the second container would start at one
    // run.
    QFile::remove(tempDir().filePath("runs"));
    auto checkpoint = std::make_shared<RecordingCheckpoint>(43, tempDir().path());
    MediaOutputService service(standInFfmpeg(false, false), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {video, audio};
    inputs.format.container = QString::fromLatin1(c.container);
    inputs.format.requiresAudio = true;
    inputs.packaging.packagingAssets = {{captions, MediaAssetRole::subtitle}};
    inputs.packaging.outputTags = {{"title", "Merged in one run"}};
    inputs.packaging.outputChapters = {{0, 1, QStringLiteral("One")}, {1, 2, QStringLiteral("Two")}};
    QStringList verified;
    inputs.events.onVerifiedOutput = [&](QString path, MediaOutputPlan) -> QCoro::Task<core::Result<void>> {
      verified << path;
      co_return core::Result<void>::success();
    };
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    EXPECT_EQ(runsCounted(), 1) << "the merge and its optional content in one ffmpeg run";
    // A single path shows that there was no plain output first and an embedded one after it, as
    // happens when the video has to be encoded.
    EXPECT_EQ(verified, QStringList{result.dataOrThrow()});
    const MediaOutputSource produced = probeOf(result.dataOrThrow());
    for (const QString& codec : {QStringLiteral("h264"), QStringLiteral("aac"), c.caption}) {
      EXPECT_TRUE(codecsOf(produced).contains(codec)) << codecsOf(produced).join(' ').toStdString();
    }
    EXPECT_EQ(produced.chapterCount, 2);
    // The key is compared without regard to case, because a container may give tag names back in
    // capitals, as Matroska does.
    const bool titled = std::any_of(produced.tags.begin(), produced.tags.end(), [](const auto& tag) {
      return tag.first.compare(QStringLiteral("title"), Qt::CaseInsensitive) == 0 && tag.second == QStringLiteral("Merged in one run");
    });
    EXPECT_TRUE(titled);
    // The chapters reach ffmpeg through a file beside the output. Listing the folder shows that
    // only the finished media file stays behind.
    EXPECT_EQ(QDir(QFileInfo(result.dataOrThrow()).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(result.dataOrThrow()).fileName()})
        << "the chapter file is gone";
  }
}

// Separate video and sound MP4s with nothing but tags to add are merged without an ffmpeg run;
// sources the merge cannot vouch for (here a fragment missing from the video) go to ffmpeg as before.
TEST_F(MediaOutputServiceTest, SeparateMp4StreamsAreMergedInProcessUnlessTheReaderRefusesThem) {
  const QString dash = tempDir().filePath("dash");
  ASSERT_TRUE(QDir().mkpath(dash));
  // With 25 frames a second and a keyframe every 25 frames, the video can be cut into one second
  // segments. The B-frames make decoding order differ from display order, which the merge has to
  // carry over. The adaptation sets put the picture into stream 0 and the sound into stream 1.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264", "-bf", "3",
          "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "dash", "-seg_duration", "1", "-adaptation_sets",
          "id=0,streams=v id=1,streams=a", dash + "/manifest.mpd"});
  // Each stream's segments joined in order, as a transfer leaves them; `skip` leaves one out.
  const auto joined = [&](int stream, int skip, const QString& name) {
    QFile out(tempDir().filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // The init segment goes first, since it holds the track descriptions that the fragments after
    // it rely on.
    QStringList parts{QStringLiteral("init-stream%1.m4s").arg(stream)};
    // The segment numbers in the names are padded with zeros, so sorting by name gives the order
    // in time.
    const QStringList chunks = QDir(dash).entryList({QStringLiteral("chunk-stream%1-*.m4s").arg(stream)}, QDir::Files, QDir::Name);
    for (int i = 0; i < chunks.size(); ++i) {
      // `skip` counts from one: 2 leaves out the second segment, and 0 matches none and keeps them
      // all.
      if (i + 1 != skip) parts.append(chunks[i]);
    }
    for (const QString& part : parts) {
      QFile in(QDir(dash).filePath(part));
      EXPECT_TRUE(in.open(QIODevice::ReadOnly));
      out.write(in.readAll());
    }
    return out.fileName();
  };
  const QString audio = joined(1, 0, "clip.fa.m4a");
  struct Case {
    const char* name;
    QString video;
    MediaTags tags;
    int ffmpegRuns;
  };
  // The last column is the proof of the path taken: 0 runs means the merge was done in the
  // process, 1 means it was handed to ffmpeg.
  const QList<Case> cases{
      {"whole", joined(0, 0, "whole.fv.mp4"), {}, 0},
      {"whole, with tags", joined(0, 0, "tagged.fv.mp4"), {{"title", "Merged here"}}, 0},
      {"a fragment missing", joined(0, 2, "gap.fv.mp4"), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(tempDir().filePath("runs"));
    auto checkpoint = std::make_shared<RecordingCheckpoint>(44, tempDir().path());
    MediaOutputService service(standInFfmpeg(false, false), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {c.video, audio};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.requiresAudio = true;
    inputs.packaging.outputTags = c.tags;
    QStringList verified;
    inputs.events.onVerifiedOutput = [&](QString path, MediaOutputPlan) -> QCoro::Task<core::Result<void>> {
      verified << path;
      co_return core::Result<void>::success();
    };
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    // The file with the gap has to succeed as well: a refusal by the in-process merge is a change
    // of method and not a failure of the run.
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    EXPECT_EQ(runsCounted(), c.ffmpegRuns);
    EXPECT_EQ(verified, QStringList{result.dataOrThrow()});
    const MediaOutputSource produced = probeOf(result.dataOrThrow());
    // An exact list rather than a search: picture first, sound second, and no further track in any
    // of the cases.
    EXPECT_EQ(codecsOf(produced), (QStringList{"h264", "aac"}));
    for (const std::pair<QString, QString>& wanted : c.tags) {
      const bool tagged = std::any_of(produced.tags.begin(), produced.tags.end(),
                                      [&](const auto& tag) { return tag.first == wanted.first && tag.second == wanted.second; });
      EXPECT_TRUE(tagged) << wanted.first.toStdString();
    }
  }
}

// An HLS download's MPEG-TS (video and sound apart, under the names a transfer gives them, or in
// one file) with nothing but tags to add becomes the MP4 without an ffmpeg run; a stream the
// remux cannot vouch for (here a packet lost from the video) goes to ffmpeg as before.
TEST_F(MediaOutputServiceTest, MpegTsStreamsAreCopiedIntoMp4InProcessUnlessTheReaderRefusesThem) {
  const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  // The names end in .mp4 while the content is written as MPEG-TS, so the service has to go by the
  // content of a file and not by its extension.
  const QString video = tempDir().filePath("clip.f720p.mp4");
  const QString audio = tempDir().filePath("clip.faudio.mp4");
  const QString both = tempDir().filePath("clip.fboth.mp4");
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3"} + x264 + QStringList{"-f", "mpegts", video});
  ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", "-f", "mpegts", audio});
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-f", "lavfi", "-i", "sine=d=3"} + x264 +
         QStringList{"-c:a", "aac", "-f", "mpegts", both});
  const QString lost = tempDir().filePath("clip.flost.mp4");
  {
    QFile in(video);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // A transport stream is a row of 188 byte packets. Taking out exactly one, the 41st at byte
    // 7520, keeps the packets after it aligned, so the loss shows only as a break in what the
    // stream carries.
    bytes.remove(188 * 40, 188);
    QFile out(lost);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  struct Case {
    const char* name;
    QStringList inputs;
    MediaTags tags;
    int ffmpegRuns;
  };
  const QList<Case> cases{
      {"video and sound apart", {video, audio}, {}, 0},
      {"in one file, with tags", {both}, {{"title", "Remuxed here"}}, 0},
      {"a packet lost", {lost, audio}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(tempDir().filePath("runs"));
    auto checkpoint = std::make_shared<RecordingCheckpoint>(45, tempDir().path());
    MediaOutputService service(standInFfmpeg(false, false), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = c.inputs;
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.requiresAudio = true;
    inputs.packaging.outputTags = c.tags;
    QStringList verified;
    inputs.events.onVerifiedOutput = [&](QString path, MediaOutputPlan) -> QCoro::Task<core::Result<void>> {
      verified << path;
      co_return core::Result<void>::success();
    };
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    EXPECT_EQ(runsCounted(), c.ffmpegRuns);
    EXPECT_EQ(verified, QStringList{result.dataOrThrow()});
    const MediaOutputSource produced = probeOf(result.dataOrThrow());
    // ffprobe gives a list of names for this container, with mov at the head. Checking it shows
    // that the result really is an MP4 and not a transport stream under that name.
    EXPECT_EQ(produced.formatName.section(',', 0, 0), QStringLiteral("mov"));
    EXPECT_EQ(codecsOf(produced), (QStringList{"h264", "aac"}));
    for (const std::pair<QString, QString>& wanted : c.tags) {
      const bool tagged = std::any_of(produced.tags.begin(), produced.tags.end(),
                                      [&](const auto& tag) { return tag.first == wanted.first && tag.second == wanted.second; });
      EXPECT_TRUE(tagged) << wanted.first.toStdString();
    }
  }
}

TEST_F(MediaOutputServiceTest, ABundleInItsCheckpointBecomesOneOutputThatTheJournalRecords) {
  // Separate video and audio downloads, a PNG cover, captions, chapters and tags.
  const QString workspace = tempDir().filePath("work");
  QDir().mkpath(workspace);
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-c:v", "libvpx-vp9", "-deadline", "realtime",
          workspace + "/video.webm"});
  ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", "-ac", "2", workspace + "/audio.m4a"});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=200x200", "-frames:v", "1", workspace + "/cover.png"});
  tempDir().writeFile("work/video.en.srt", "1\n00:00:00,200 --> 00:00:01,000\nHello\n");
  const auto asset = [&](const QString& name, MediaAssetRole role) {
    // The asset carries the size of its file, so it can only be created once the file has been
    // written in full.
    return MediaSourceAsset::create(name, role, QFileInfo(workspace + "/" + name).size()).dataOrThrow();
  };
  MediaSourceBundleFields fields;
  fields.layout = MediaSourceLayout::separate;
  fields.assets = {asset("video.webm", MediaAssetRole::media), asset("audio.m4a", MediaAssetRole::media),
                   asset("cover.png", MediaAssetRole::cover), asset("video.en.srt", MediaAssetRole::subtitle)};
  // A track points to its file by name and to the stream by its index in that file. Both are
  // stream 0 here because picture and sound are separate downloads.
  fields.tracks = {{"video.webm", 0, MediaTrackType::video, "v", std::nullopt}, {"audio.m4a", 0, MediaTrackType::audio, "a", "en"}};
  fields.request.container = QStringLiteral("mp4");
  fields.request.playbackProfile = true;
  fields.request.cover = true;
  fields.request.chapters = true;
  fields.tags = {{"title", "Bundle"}};
  fields.chapters = {{0, 1.5, QStringLiteral("One")}, {1.5, 3, QStringLiteral("Two")}};
  const MediaSourceBundle bundle = MediaSourceBundle::build(fields).dataOrThrow();

  QList<MediaOutputUpdate> updates;
  // The lease covers the whole coroutine. The order inside matters: the bundle is created, the one
  // to process is asked for, processing is marked as begun, and only then does the service run. A
  // failing step ends the coroutine with its error, so no later step works on a journal in the
  // wrong state.
  const core::Result<void> run = testing::awaitTask(MediaOutputCheckpoint::withLease(
      workspace, 31, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        core::Result<void> created = co_await checkpoint.create(bundle);
        if (created.isFailure()) co_return created;
        core::Result<MediaSourceBundle> processing = co_await checkpoint.processingBundle();
        if (processing.isFailure()) co_return core::Result<void>::failure(processing.exceptionOrNull());
        core::Result<void> begun = co_await checkpoint.beginProcessing();
        if (begun.isFailure()) co_return begun;
        // The port lets the service write to the real journal, in place of the recording
        // checkpoint other tests use.
        MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                   {.checkpoint = mediaOutputCheckpointPort(checkpoint)});
        core::Result<void> processed = co_await service.processBundleWithProgress(
            processing.dataOrThrow(), workspace, [&](const MediaOutputUpdate& update) { updates.append(update); });
        if (processed.isFailure()) co_return processed;
        // This is read back from the journal and not from the service, so it shows what a later
        // run of the program would find.
        core::Result<std::optional<MediaCheckpointOutcome>> outcome = co_await checkpoint.outcome();
        if (outcome.isFailure()) co_return core::Result<void>::failure(outcome.exceptionOrNull());
        EXPECT_EQ(outcome.dataOrThrow()->container, "mp4");
        EXPECT_TRUE(outcome.dataOrThrow()->primaryOutput.endsWith("/.media-output-optional/video.mp4"));
        co_return core::Result<void>::success();
      }));
  ASSERT_TRUE(run.isSuccess()) << run.toString().toStdString();
  ASSERT_EQ(updates.size(), 3);  // plan, notice, result
  EXPECT_TRUE(updates[0].plan);
  EXPECT_TRUE(updates[1].postProcessingNotice);
  ASSERT_TRUE(updates[2].outputPath);
  EXPECT_EQ(updates[2].container, "mp4");
  const MediaOutputSource produced = probeOf(*updates[2].outputPath);
  for (const QString& codec : {"h264", "aac", "mjpeg(cover)", "mov_text"}) {
    EXPECT_TRUE(codecsOf(produced).contains(codec)) << codecsOf(produced).join(' ').toStdString();
  }
  EXPECT_EQ(produced.chapterCount, 2);
  // The whole list is compared: the title asked for is there, and no tag from the source files or
  // the muxer has been added to it.
  EXPECT_EQ(produced.tags, (MediaTags{{"title", "Bundle"}}));
}

TEST_F(MediaOutputServiceTest, A1080pWebmForWindowsIsEncodedAtItsTuplesLevelWithEveryFrame) {
  const QString video = tempDir().filePath("hd.webm");
  // The clip is full HD because the level depends on the size. The fastest encoder settings keep
  // the VP9 source cheap to make.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libvpx-vp9",
          "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", "-ac", "2", video});
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  std::optional<MediaOutputPlan> planned;
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {video};
  inputs.format.playbackTarget = settings::PlaybackPlatformTarget::windows;
  inputs.format.requiresAudio = true;
  inputs.events.onPlan = [&](const MediaOutputPlan& plan) { planned = plan; };
  const core::Result<QString> result = testing::awaitTask(service.process(inputs));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  // The tuple is read in the next line, so both the plan and its tuple have to exist before the
  // test goes on.
  ASSERT_TRUE(planned && planned->playbackTuple);
  EXPECT_EQ(planned->playbackTuple->id, "windows-mp4-h264-aac");
  const MediaOutputSource produced = probeOf(result.dataOrThrow());
  // Asserted and not just expected, because the lines below read the first stream by index.
  ASSERT_EQ(codecsOf(produced), (QStringList{"h264", "aac"}));
  EXPECT_EQ(produced.streams[0].level, 51);
  EXPECT_EQ(produced.streams[0].profile, QStringLiteral("High"));
  EXPECT_EQ(produced.streams[0].codecTag, QStringLiteral("avc1"));
  // The frames are counted by decoding, so one dropped or doubled by the encode would show even if
  // the durations agreed.
  const auto frames = [&](const QString& path) { return testing::awaitTask(service.decodedFrameCount(path, 0)).dataOrThrow(); };
  EXPECT_EQ(frames(result.dataOrThrow()), frames(video));
  // Two seconds at 30 frames a second. This fixes the number itself, so two wrong but equal counts
  // cannot pass.
  EXPECT_EQ(frames(video), 60);
}

TEST_F(MediaOutputServiceTest, UnusableOptionalContentIsDroppedAndABrokenChapterRefused) {
  const QString clip = mp4Clip("plain.mp4");
  const QString page = tempDir().writeFile("cover.jpg", "<!doctype html><html><body>Not an image</body></html>");
  // The length is given because the text holds a NUL byte; without it QByteArray would stop after
  // the first two bytes.
  const QString captions = tempDir().writeFile("plain.en.srt", QByteArray("\xff\xfe\x00garbage\n-->\n", 14));
  {
    MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {clip};
    inputs.format.container = QStringLiteral("mkv");
    inputs.format.requiresAudio = true;
    inputs.packaging.packagingAssets = {{page, MediaAssetRole::cover}, {captions, MediaAssetRole::subtitle}};
    inputs.packaging.outputTags = {{"title", "Still delivered"}};
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    // Neither a cover nor a caption track: what cannot be used is left out, and the media is still
    // delivered.
    EXPECT_EQ(codecsOf(probeOf(result.dataOrThrow())), (QStringList{"h264", "aac"}));
  }
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {clip};
  inputs.format.container = QStringLiteral("mkv");
  inputs.format.requiresAudio = true;
  // A chapter that starts before zero is an error in the request, so the run is refused, while a
  // bad cover or caption file above was just dropped.
  inputs.packaging.outputChapters = {{-0.1, 1, QStringLiteral("Before the start")}};
  const core::Result<QString> refused = testing::awaitTask(service.process(inputs));
  const auto* argument = dynamic_cast<const database::ArgumentError*>(refused.exceptionOrNull().get());
  ASSERT_NE(argument, nullptr) << refused.toString().toStdString();
  EXPECT_EQ(argument->message(), "Invalid chapter");
}

TEST_F(MediaOutputServiceTest, ASourceThatFitsIsDeliveredAsItIsAndATagMakesANewFile) {
  const QString clip = mp4Clip("fits.mp4");
  {
    MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {clip};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.playbackProfile = true;
    inputs.format.requiresAudio = true;
    // The source already meets the request, so its own path comes back and nothing is written.
    EXPECT_EQ(testing::awaitTask(service.process(inputs)).dataOrNull(), clip);
    // Hidden entries are listed too, because the service's work folders start with a dot and would
    // be missed otherwise.
    EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"fits.mp4"});
    // One operation per service.
    const core::Result<QString> again = testing::awaitTask(service.process(inputs));
    EXPECT_EQ(messageOf(again.exceptionOrNull()), "Operation already started");
  }
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {clip};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.requiresAudio = true;
  inputs.packaging.outputTags = {{"title", "Tagged"}};
  const core::Result<QString> tagged = testing::awaitTask(service.process(inputs));
  ASSERT_TRUE(tagged.isSuccess()) << tagged.toString().toStdString();
  // Tags have to be written into a file, and the source is not touched for that: the result must
  // be another path.
  EXPECT_NE(tagged.dataOrThrow(), clip);
  EXPECT_EQ(probeOf(tagged.dataOrThrow()).tags, (MediaTags{{"title", "Tagged"}}));
}

// The top-level boxes of an MP4 file, in order ("ftyp moov free mdat").
static QString mp4BoxOrder(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList types;
  qint64 offset = 0;
  // Each box starts with at least eight bytes, four of size and four of type. The limit of 64
  // types keeps a file that is not an MP4 from making a long list.
  while (offset + 8 <= file.size() && types.size() < 64) {
    file.seek(offset);
    // Sixteen bytes cover both forms of the header, the short one and the one with a 64-bit size
    // after the type.
    const QByteArray header = file.read(16);
    // The size is stored with its highest byte first: the bytes 00 00 00 20 in hex give 32. The
    // casts to unsigned keep a byte above 127 from turning negative before the shift.
    quint64 size = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16) | (quint64(quint8(header[2])) << 8) |
                   quint64(quint8(header[3]));
    // A size of 1 means that the real size stands in the eight bytes after the type, as is needed
    // for a box too large for 32 bits.
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | quint8(header[i]);
    }
    types << QString::fromLatin1(header.mid(4, 4));
    // A size of 0 means the box reaches to the end of the file, and other values below 8 cannot be
    // valid. The loop has to end here, as it would stand still or creep otherwise. The type has
    // already been added.
    if (size < 8) break;
    offset += qint64(size);
  }
  return types.join(' ');
}

// A copy of a whole MP4 keeps room for its index at the front, so ffmpeg writes the file once
// instead of moving every byte again afterwards; an index that outgrows the room (thousands of
// captions) is moved to the front as before. Either way the index comes first.
TEST_F(MediaOutputServiceTest, ACopiedMp4IsWrittenOnceWithItsIndexInFront) {
  const QString logged = tempDir().filePath("ffmpeg-arguments");
  // Each run writes its arguments as one line, so the log can be read later as a list of passes in
  // the order they ran.
  const QString script = tempDir().writeFile(
      "ffmpeg-logged", "#!/bin/bash\necho \"$*\" >> " + testing::shellQuote(logged.toUtf8()) + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QByteArray manyCues;
  // The number of cues and not their length makes the index large, as each adds entries to the
  // caption track. One starts every 2 ms, so the last begins at 47.998 s and still fits into the
  // 50 s clip.
  for (int i = 0; i < 24000; ++i) {
    const int ms = i * 2;
    // For i = 700 the time is 1400 ms, which gives cue 701 from 00:00:01,400 to 00:00:01,401.
    // Seconds are padded to two digits and milliseconds to three, as the SRT format needs.
    manyCues += QStringLiteral("%1\n00:00:%2,%3 --> 00:00:%4,%5\nc%1\n\n")
                    .arg(i + 1)
                    .arg(ms / 1000, 2, 10, QLatin1Char('0'))
                    .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                    .arg((ms + 1) / 1000, 2, 10, QLatin1Char('0'))
                    .arg((ms + 1) % 1000, 3, 10, QLatin1Char('0'))
                    .toUtf8();
  }
  struct Case {
    const char* name;
    QByteArray captions;
    QStringList passes;  // the index option of each ffmpeg run that wrote the output
  };
  // The second case needs two passes: the caption index does not fit the reserved room, so the
  // file is written again with the option that moves the index to the front.
  const Case cases[] = {
      {"tagged", {}, {"-moov_size"}},
      {"captioned", manyCues, {"-moov_size", "+faststart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(logged);
    const QString clip = mp4Clip(QStringLiteral("%1.mp4").arg(c.name), 50);
    // The source must not have its index in front already, or the order checked in the output
    // could simply have been inherited.
    ASSERT_EQ(mp4BoxOrder(clip).split(' ').indexOf("moov") > mp4BoxOrder(clip).split(' ').indexOf("mdat"), true)
        << "the source has its index at the end: " << mp4BoxOrder(clip).toStdString();
    ASSERT_TRUE(mp4IndexSize(clip).has_value());
    MediaOutputService service(script, QStringLiteral("ffprobe"));
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {clip};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.requiresAudio = true;
    inputs.packaging.outputTags = {{"title", "Tagged"}};
    if (!c.captions.isEmpty()) {
      inputs.packaging.packagingAssets = {
          {tempDir().writeFile(QStringLiteral("%1.en.srt").arg(c.name), c.captions), MediaAssetRole::subtitle}};
    }
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    const QString output = result.dataOrThrow();
    ASSERT_NE(output, clip);
    const MediaOutputSource produced = probeOf(output);
    EXPECT_EQ(produced.tags, (MediaTags{{"title", "Tagged"}}));
    if (!c.captions.isEmpty()) EXPECT_TRUE(codecsOf(produced).contains("mov_text")) << codecsOf(produced).join(' ').toStdString();
    const QStringList order = mp4BoxOrder(output).split(' ');
    EXPECT_LT(order.indexOf("moov"), order.indexOf("mdat")) << order.join(' ').toStdString();

    QFile log(logged);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList passes;
    // Runs that carry neither option, such as probes, leave no entry, so the list holds just the
    // passes that placed an index.
    for (const QByteArray& line : log.readAll().split('\n')) {
      if (line.contains("-moov_size")) passes << "-moov_size";
      if (line.contains("+faststart")) passes << "+faststart";
    }
    EXPECT_EQ(passes, c.passes);
  }

  // What the room is sized from: the index of a plain MP4 only.
  const QString plain = mp4Clip("plain.mp4");
  const QString fronted = tempDir().filePath("fronted.mp4");
  ffmpeg({"-i", plain, "-c", "copy", "-movflags", "+faststart", fronted});
  const QString fragmented = tempDir().filePath("fragmented.mp4");
  // In a fragmented file the index at the front is nearly empty and the rest is spread over the
  // fragments, so its size says nothing about the room a plain copy needs.
  ffmpeg({"-i", plain, "-c", "copy", "-movflags", "frag_keyframe+empty_moov", fragmented});
  const QString stream = tempDir().filePath("stream.ts");
  ffmpeg({"-i", plain, "-c", "copy", stream});
  QFile whole(plain);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  // The index lies at the end of this clip, so taking off the last 100 bytes cuts into it. A size
  // read from its header would then reach past the end of the file.
  const QString cut = tempDir().writeFile("cut.mp4", whole.read(whole.size() - 100));
  struct SizeCase {
    const char* name;
    QString path;
    bool sized;
  };
  const SizeCase sizes[] = {
      {"index at the end", plain, true},     {"index in front", fronted, true}, {"fragmented", fragmented, false},
      {"transport stream", stream, false},   {"cut short", cut, false},         {"missing", tempDir().filePath("none.mp4"), false},
  };
  for (const SizeCase& c : sizes) {
    EXPECT_EQ(mp4IndexSize(c.path).has_value(), c.sized) << c.name;
    // The lower limit shows that the real index was measured and not just the header of a box.
    if (c.sized) EXPECT_GT(*mp4IndexSize(c.path), 1000) << c.name;
  }
}

TEST_F(MediaOutputServiceTest, FallbacksKeepTheSourceOrDropTheProfile) {
  // An odd-sized 4:4:4 stream cannot become 4:2:0 H.264: an mp4 source is kept as it is.
  const QString odd = tempDir().filePath("odd.mp4");
  // Both 161 and 91 are odd. The full colour of 4:4:4 allows that, whereas 4:2:0 halves the colour
  // planes in both directions and needs even sides.
  ffmpeg({"-f", "lavfi", "-i", "testsrc=s=161x91:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-pix_fmt",
          "yuv444p", "-c:a", "aac", odd});
  std::optional<MediaSourceFallbackReason> reason;
  {
    MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {odd};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.playbackProfile = true;
    inputs.format.requiresAudio = true;
    inputs.format.allowSourceFallback = true;
    inputs.events.onSourcePreserved = [&](MediaSourceFallbackReason why) { reason = why; };
    // The source's own path comes back and no error, and the event gives the reason, so a caller
    // can say why the file was not converted.
    EXPECT_EQ(testing::awaitTask(service.process(inputs)).dataOrNull(), odd);
    EXPECT_EQ(reason, MediaSourceFallbackReason::noCompatibleOutput);
  }
  // For a macos target in mov the source is in another container: it is planned again without the
  // profile, which cannot encode it either, and the failure names the container.
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  // The same source, but asked for in mov, so handing over the mp4 as it is would not give the
  // container that was chosen.
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {odd};
  inputs.format.container = QStringLiteral("mov");
  inputs.format.playbackTarget = settings::PlaybackPlatformTarget::macos;
  inputs.format.requiresAudio = true;
  inputs.format.allowSourceFallback = true;
  const core::Result<QString> refused = testing::awaitTask(service.process(inputs));
  EXPECT_EQ(messageOf(refused.exceptionOrNull()),
            "The chosen MOV output cannot be produced from this source: Odd video dimensions cannot be encoded with libx264");
}

// A live capture that fell behind its playlist misses segments: a hole in its timestamps. Saved
// as MP3 its sound keeps the capture's timeline (silence in the hole) when asked, and so passes the
// duration check that a shortened output fails.
TEST_F(MediaOutputServiceTest, AnEncodedCaptureWithAHoleKeepsItsTimelineWhenAsked) {
  const QString before = tempDir().filePath("before.ts");
  const QString after = tempDir().filePath("after.ts");
  // Two parts of 2 s each, the second shifted to start at 4 s: the timestamps run to about 6 s
  // with nothing between 2 and 4.
  for (const auto& [path, offset] : {std::pair{before, "0"}, std::pair{after, "4"}}) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2", "-f", "lavfi", "-i", "sine=frequency=440:d=2", "-c:v",
            "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-output_ts_offset", offset, "-f", "mpegts", path});
  }
  const QString capture = tempDir().filePath("capture.ts");
  {
    QFile joined(capture);
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    // Transport streams may be joined byte after byte. The timestamps inside stay as they are, and
    // so the hole is kept.
    for (const QString& part : {before, after}) {
      QFile file(part);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      joined.write(file.readAll());
    }
  }
  const std::optional<double> timeline = probeOf(capture).presentationDuration();
  // A value near 4 would mean that the probe had added up the content and missed the hole, which
  // would make both cases below meaningless.
  ASSERT_TRUE(timeline && *timeline > 5.5) << "the capture spans the hole";

  for (const bool fills : {false, true}) {
    SCOPED_TRACE(fills ? "filled" : "as recorded");
    MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {capture};
    inputs.format.container = QStringLiteral("mp3");
    inputs.format.audioOnly = true;
    inputs.format.requiresAudio = true;
    inputs.format.audioBitrateKbps = 192;
    inputs.format.fillsTimelineGaps = fills;
    const core::Result<QString> saved = testing::awaitTask(service.process(inputs));
    if (!fills) {
      // Without filling, the sound shrinks to about 4 s against a source of about 6 s, and the
      // check on the duration refuses the file.
      EXPECT_EQ(messageOf(saved.exceptionOrNull()), "Output duration changed or is unknown");
      continue;
    }
    ASSERT_TRUE(saved.isSuccess()) << messageOf(saved.exceptionOrNull()).toStdString();
    const MediaOutputSource output = probeOf(saved.dataOrThrow());
    EXPECT_EQ(codecsOf(output), QStringList{QStringLiteral("mp3")});
    ASSERT_TRUE(output.presentationDuration());
    // The tolerance allows for the padding and frame size of MP3, but is far smaller than the 2 s
    // of the hole.
    EXPECT_NEAR(*output.presentationDuration(), *timeline, 0.3);
  }
}

TEST_F(MediaOutputServiceTest, CancellingMidEncodeStopsFfmpegAndRemovesTheOutputFolder) {
  // The clip is 20 s long and is to become HEVC, so the encode takes long enough to be cancelled
  // halfway.
  const QString video = mp4Clip("long.mp4", 20);
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {video};
  inputs.format.container = QStringLiteral("mkv");
  inputs.format.requestedVideoCodec = QStringLiteral("hevc");
  inputs.format.requiresAudio = true;
  bool planned = false;
  inputs.events.onPlan = [&](const MediaOutputPlan&) { planned = true; };
  QCoro::Task<core::Result<QString>> running = service.process(inputs);
  // Both conditions are needed: the plan is known and a process that names this folder is running.
  // Cancelling before that would only test a run that had not started its encode.
  ASSERT_TRUE(testing::runUntil([&] { return planned && !testing::processesWith(tempDir().path().toUtf8()).isEmpty(); }, seconds(60)));
  // The cancellation is awaited first, then the run itself, which has to end with the cancelled
  // error and not with a success or a general failure.
  testing::awaitTask(service.cancel());
  const core::Result<QString> result = testing::awaitTask(std::move(running));
  EXPECT_TRUE(dynamic_cast<const core::ProcessCancelledException*>(result.exceptionOrNull().get()))
      << result.toString().toStdString();
  EXPECT_TRUE(testing::processesWith(tempDir().path().toUtf8()).isEmpty());
  EXPECT_EQ(QDir(tempDir().path()).entryList({".media-output-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST_F(MediaOutputServiceTest, AStalledHardwareEncodeIsRetiredAndLibx264Verifies) {
  const QString video = webmClip("stall.webm", 1);
  auto checkpoint = std::make_shared<RecordingCheckpoint>(77, tempDir().path());
  // A machine with an NVIDIA device: the first candidate is the one that hangs.
  H264HardwareEncoder::instance().setDeviceCheck(
      [](const QString& path) { return path == QLatin1String(hardware_video_encoders::kNvidiaDevice); });
  // The limits are cut to 600 ms, looked at every 200 ms, so the hang is noticed within a moment
  // instead of after the normal wait.
  MediaOutputService service(standInFfmpeg(true, false), QStringLiteral("ffprobe"),
                             {.checkpoint = checkpoint, .stallLimit = milliseconds(600), .stallTick = milliseconds(200)});
  int notices = 0;
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {video};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.playbackProfile = true;
  inputs.format.requiresAudio = true;
  inputs.events.onVerify = [&] { ++notices; };
  const core::Result<QString> result = testing::awaitTask(service.process(inputs));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(codecsOf(probeOf(result.dataOrThrow())), (QStringList{"h264", "aac"}));
  // The failed hardware attempt must not announce the check as well, so the notice comes once
  // although two encodes were started.
  EXPECT_EQ(notices, 1);
  // The hung encode (exec'd into sleep) is gone, and so is every process that names this test's folder.
  QFile hungPid(tempDir().filePath("hung.pid"));
  ASSERT_TRUE(hungPid.open(QIODevice::ReadOnly));
  EXPECT_FALSE(testing::isProcessAlive(hungPid.readAll().trimmed().toLongLong()));
  for (const qint64 pid : testing::processesWith(tempDir().path().toUtf8())) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    cmdline.open(QIODevice::ReadOnly);
    // The arguments in this file are separated by NUL bytes, which become spaces so that the whole
    // command shows in the message.
    ADD_FAILURE() << "left running: " << pid << " " << cmdline.readAll().replace('\0', ' ').toStdString() << " state "
                  << testing::procStatField(pid, 3).toStdString();
  }
  // The facts name the encoder that made the delivered file and mark it as a fallback, so the
  // retired one does not appear as the one used.
  const EngineStepStatsRecord stats = EngineStepStats::take(77);
  EXPECT_TRUE(std::find(stats.output.begin(), stats.output.end(), std::pair<QString, QVariant>("encoder_fallback", true)) !=
              stats.output.end());
  EXPECT_TRUE(std::find(stats.output.begin(), stats.output.end(),
                        std::pair<QString, QVariant>("encoder_used", QStringLiteral("libx264"))) != stats.output.end());
  // Retired for the rest of the run: the next resolve answers libx264 without a probe.
  EXPECT_EQ(testing::awaitTask(H264HardwareEncoder::instance().resolve(tempDir().filePath("ffmpeg-hw"))), std::nullopt);
}

TEST_F(MediaOutputServiceTest, AFullDiskFailsWithItsAdviceAndIsNotRetried) {
  const QString video = webmClip("full.webm", 1);
  // The space reserved for the planned output is given back however the run ends.
  std::vector<qint64> reserved;
  int released = 0;
  // The reserver gets the plan and answers with the function that gives the space back. It notes
  // the estimate, so the test sees both what was asked for and whether it was returned.
  const MediaOutputSpaceReserver reserve = [&](MediaOutputPlan plan) -> QCoro::Task<std::function<void()>> {
    reserved.push_back(plan.estimateOutputBytes(QFileInfo(video).size()));
    co_return [&released] { ++released; };
  };
  MediaOutputService service(standInFfmpeg(false, true), QStringLiteral("ffprobe"), {.reserveOutputSpace = reserve});
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {video};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.playbackProfile = true;
  inputs.format.requiresAudio = true;
  const core::Result<QString> result = testing::awaitTask(service.process(inputs));
  EXPECT_EQ(messageOf(result.exceptionOrNull()), QString::fromLatin1(kMediaDiskFullMessage));
  // One run and no more: a full disk would fail another encode in the same way, unlike a failure
  // of the encoder itself.
  EXPECT_EQ(runsCounted(), 1);
  EXPECT_EQ(QDir(tempDir().path()).entryList({".media-output-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
  ASSERT_EQ(reserved.size(), 1u);
  // This is 64 MiB, far above what a clip of one second needs, so the lowest reservation applies.
  EXPECT_EQ(reserved[0], 67108864);  // a short encode reserves the floor
  EXPECT_EQ(released, 1);
}

// A disk that fills during the pass: the run fails with the disk's advice, the source stays and
// the folder the journal keeps holds no half-written output, whichever pass was cut.
TEST_F(MediaOutputServiceTest, AFullDiskDuringThePassLeavesTheSourceAndNoHalfOutput) {
  // The empty loop leaves the last argument in `last`, which is the output path. The script writes
  // 50000 zero bytes there before it fails, so there is a half-written file for the service to
  // remove. The hardware probe is refused first, without writing anything.
  const QString script = tempDir().writeFile(
      "ffmpeg-fills", "#!/bin/bash\ncase \" $* \" in *\" -f null \"*) exit 1 ;; esac\nfor last; do :; done\n"
                      "head -c 50000 /dev/zero > \"$last\"\n"
                      "echo '[out#0/mp4 @ 0x5] Error muxing a packet: No space left on device' >&2\nexit 1\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  struct Case {
    const char* what;
    QString input;
    MediaTags tags;
  };
  // The title makes the first case a stream copy with optional content, and the VP9 source makes
  // the second an encode, so two kinds of pass are cut short.
  const std::vector<Case> cases{
      {"a copy with its title", mp4Clip("copy.mp4"), {{"title", "Full"}}},
      {"a plain pass", webmClip("plain.webm", 1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is noted before the run and compared afterwards, to show that cleaning up did not
    // touch the source.
    const qint64 sourceBytes = QFileInfo(c.input).size();
    auto checkpoint = std::make_shared<RecordingCheckpoint>(44, tempDir().path());
    MediaOutputService service(script, QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {c.input};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.requiresAudio = true;
    inputs.packaging.outputTags = c.tags;
    inputs.events.onVerifiedOutput = [](QString, MediaOutputPlan) -> QCoro::Task<core::Result<void>> {
      co_return core::Result<void>::success();
    };
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    EXPECT_TRUE(isMediaOutputDiskFull(result.exceptionOrNull())) << result.toString().toStdString();
    EXPECT_EQ(QFileInfo(c.input).size(), sourceBytes);
    // Without a registered folder the loop below would check nothing and pass.
    ASSERT_FALSE(checkpoint->scratch.isEmpty());
    for (const QString& folder : checkpoint->scratch) {
      QStringList left;
      // The folders themselves may stay, since the journal knows them; what counts is that no file
      // is left in them at any depth.
      for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) left << it.next();
      EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
  }
}

TEST_F(MediaOutputServiceTest, AnFfmpegThatFailsHangsOrFloodsEndsTheRunAndLeavesNothing) {
  const QString video = webmClip("bad.webm", 1);
  struct Case {
    const char* why;
    QByteArray body;  // what the stand-in does for an output pass
    std::function<bool(const core::ExceptionPtr&)> expected;
  };
  const std::vector<Case> cases{
      {"exit 3", "echo 'first line' >&2\necho '' >&2\necho 'Conversion failed!' >&2\nexit 3\n",
       [](const core::ExceptionPtr& e) {
         // The message is made from the lines on standard error: the empty one is dropped and the
         // other two are joined with a bar, after the exit code.
         return messageOf(e) == "Media output processing failed (exit 3): first line | Conversion failed!";
       }},
      {"hangs", "exec sleep 600\n",
       [](const core::ExceptionPtr& e) { return dynamic_cast<const core::TimeoutException*>(e.get()) != nullptr; }},
      {"floods", "exec yes 'frame= 1 error error error' >&2\n",
       [](const core::ExceptionPtr& e) { return dynamic_cast<const core::ProcessOutputLimitException*>(e.get()) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Probes and the hardware probe reach the real tools; output passes get the stand-in.
    const QString ffmpeg = tempDir().writeFile(QStringLiteral("ffmpeg-%1").arg(c.why).replace(' ', '-'),
                                               "#!/bin/bash\ncase \" $* \" in *\" -f null \"*) exec /usr/bin/ffmpeg \"$@\" ;; esac\n" +
                                                   c.body);
    QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The hanging case ends through this limit, so it is set to 2 s. The flood has to be stopped
    // by the limit on output instead, which the different exception type shows.
    MediaOutputService service(ffmpeg, QStringLiteral("ffprobe"), {.processTimeout = seconds(2)});
    MediaOutputRunInputs inputs;
    inputs.sources.inputPaths = {video};
    inputs.format.container = QStringLiteral("mp4");
    inputs.format.playbackProfile = true;
    inputs.format.requiresAudio = true;
    const core::Result<QString> result = testing::awaitTask(service.process(inputs));
    EXPECT_TRUE(c.expected(result.exceptionOrNull())) << result.toString().toStdString();
    EXPECT_TRUE(testing::processesWith(ffmpeg.toUtf8()).isEmpty());
    // No output folder may stay behind, whether the process ended by itself or was stopped.
    EXPECT_EQ(QDir(tempDir().path()).entryList({".media-output-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
  }
}

TEST_F(MediaOutputServiceTest, APlaylistInDisguiseIsNotMediaAndFetchesNothing) {
  testing::LoopbackHttpServer server;
  // The text is an HLS playlist under an .mp4 name, and its only segment is on the test's own
  // server, so following it would leave a request there.
  const QString playlist = tempDir().writeFile(
      "video.mp4", ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + server.url("/segment.ts") + "\n#EXT-X-ENDLIST\n").toUtf8());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {playlist};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.requiresAudio = true;
  const core::Result<QString> result = testing::awaitTask(service.process(inputs));
  EXPECT_TRUE(result.isFailure());
  // The failure alone would not be enough: a tool could have fetched the segment first and then
  // failed on it.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(MediaOutputServiceTest, FramesAreCountedByDecodingAndPacketsGiveTheAudioRate) {
  const QString clip = mp4Clip("count.mp4");
  auto checkpoint = std::make_shared<RecordingCheckpoint>(9, tempDir().path());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
  EXPECT_EQ(testing::awaitTask(service.decodedFrameCount(clip, 0)).dataOrThrow(), 60);
  // The count is noted under the checkpoint's id, so one decoded clip gives one frame decode for
  // download 9.
  EXPECT_EQ(EngineStepStats::take(9).frameGuardDecodes, 1);

  // An m4a at 128 kbit/s with a cover: the container's rate counts the picture, the packets do not.
  const QString song = tempDir().filePath("song.m4a");
  // The sound is made alone at 128 kbit/s and the picture is added by a stream copy, so the audio
  // packets are the same with the cover as without it.
  ffmpeg({"-f", "lavfi", "-i", "sine=d=4", "-c:a", "aac", "-b:a", "128k", tempDir().filePath("plain.m4a")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=600x600", "-frames:v", "1", tempDir().filePath("art.jpg")});
  ffmpeg({"-i", tempDir().filePath("plain.m4a"), "-i", tempDir().filePath("art.jpg"), "-map", "0", "-map", "1", "-c", "copy",
          "-disposition:v:0", "attached_pic", song});
  const std::optional<qint64> kbps = testing::awaitTask(service.audioBitrateKbps(song)).dataOrThrow();
  ASSERT_TRUE(kbps);
  // An encoder meets its target only roughly, so 108 to 148 is accepted.
  EXPECT_NEAR(static_cast<double>(*kbps), 128, 20);
}

// A 6 s clip with a keyframe on every second, captions and three chapters, edited in its workspace.
class MediaContentEditTest : public MediaOutputServiceTest {
 protected:
  void SetUp() override {
    MediaOutputServiceTest::SetUp();
    // At 30 frames a second, the largest and the smallest keyframe distance are both 30 and scene
    // detection is off. Keyframes therefore fall exactly on whole seconds, which the expected cuts
    // below depend on.
    madeOnce("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=6", "-f", "lavfi", "-i", "sine=d=6", "-c:v",
                          "libx264", "-preset", "ultrafast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-ac", "2"});
    // The second cue, from 2.6 s to 3.2 s, lies wholly in the span that the tests cut out; the
    // first lies before it and the third after it.
    tempDir().writeFile("clip.en.srt",
                        "1\n00:00:00,500 --> 00:00:01,500\none\n\n2\n00:00:02,600 --> 00:00:03,200\ntwo\n\n"
                        "3\n00:00:04,500 --> 00:00:05,500\nthree\n");
  }

  MediaSourceBundle bundle(std::optional<MediaContentRange> selection, QList<MediaContentRange> excluded,
                           MediaSubtitleDelivery delivery, bool split = false) {
    MediaSourceBundleFields fields;
    fields.assets = {
        MediaSourceAsset::create("clip.mp4", MediaAssetRole::media, QFileInfo(tempDir().filePath("clip.mp4")).size()).dataOrThrow(),
        MediaSourceAsset::create("clip.en.srt", MediaAssetRole::subtitle, QFileInfo(tempDir().filePath("clip.en.srt")).size())
            .dataOrThrow()};
    // Picture and sound are in one file here, so both tracks name the same asset and differ in the
    // stream index.
    fields.tracks = {{"clip.mp4", 0, MediaTrackType::video, "v", std::nullopt}, {"clip.mp4", 1, MediaTrackType::audio, "a", "en"}};
    fields.request.container = QStringLiteral("mp4");
    fields.request.chapters = true;
    fields.request.subtitleDelivery = delivery;
    fields.chapters = {{0, 2, QStringLiteral("A")}, {2, 4, QStringLiteral("B")}, {4, 6, QStringLiteral("C")}};
    fields.contentRange = selection;
    fields.excludedRanges = excluded;
    fields.splitChaptersAfterEdit = split;
    return MediaSourceBundle::build(fields).dataOrThrow();
  }

  static MediaContentRange range(double start, double end) {
    // Ranges are held in whole microseconds: 2.5 becomes 2500000. Rounding, rather than cutting
    // off, keeps a value like 0.1875 from ending one too low through the binary fraction.
    return MediaContentRange::create(std::llround(start * 1e6), std::llround(end * 1e6)).dataOrThrow();
  }

  // "start-end text" of each cue, in milliseconds, as ffprobe reads the caption file.
  QStringList cuesOf(const QString& path) {
    const auto run = testing::awaitTask(core::ProcessHelper::runDirect(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_packets", "-show_entries", "packet=pts_time,duration_time", "-of",
                                    "csv=p=0", path}));
    QStringList cues;
    for (const QString& line : run.dataOrThrow().standardOutput.split('\n', Qt::SkipEmptyParts)) {
      const QStringList fields = line.split(',');
      // A line without both a start and a duration cannot give a cue and is passed over.
      if (fields.size() < 2) continue;
      const double start = fields[0].toDouble();
      // A packet at 0.5 with a duration of 1.0 becomes "500-1500". The end is worked out in
      // seconds and rounded once, so two roundings cannot add up.
      cues << QStringLiteral("%1-%2").arg(std::llround(start * 1000)).arg(std::llround((start + fields[1].toDouble()) * 1000));
    }
    return cues;
  }
};

TEST_F(MediaContentEditTest, CutsOutSpansOnKeyframesAndMovesCaptionsAndChapters) {
  auto checkpoint = std::make_shared<RecordingCheckpoint>(5, tempDir().path());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
  // 2.5 s to 3.5 s lies between keyframes: the cut grows to 2 s and 4 s.
  const core::Result<MediaSourceBundle> edited = testing::awaitTask(
      service.editContent(bundle(std::nullopt, {range(2.5, 3.5)}, MediaSubtitleDelivery::sidecar), tempDir().path()));
  ASSERT_TRUE(edited.isSuccess()) << edited.toString().toStdString();
  const MediaSourceBundle& result = edited.dataOrThrow();
  ASSERT_EQ(result.assets().size(), 2);
  const MediaSourceAsset& media = result.assets()[0];
  EXPECT_TRUE(media.name.startsWith(".media-output-edit-")) << media.name.toStdString();
  EXPECT_TRUE(media.name.endsWith("/clip.mp4"));
  ASSERT_TRUE(media.durationSeconds);
  // The cut takes 2 s out of 6 s. Had it stayed at the 1 s asked for, 5 s would be left.
  EXPECT_NEAR(*media.durationSeconds, 4.0, 0.1);
  // The returned bundle describes the cut file, so the edit must no longer be in it, or it would
  // be applied a second time.
  EXPECT_FALSE(result.hasContentEdit());
  EXPECT_EQ(result.tracks().size(), 2);

  ASSERT_EQ(result.chapters().size(), 2);  // "B" lay wholly in the cut
  EXPECT_EQ(result.chapters()[0].title, QStringLiteral("A"));
  EXPECT_NEAR(result.chapters()[0].start, 0, 0.05);
  EXPECT_NEAR(result.chapters()[0].end, 2, 0.05);
  EXPECT_EQ(result.chapters()[1].title, QStringLiteral("C"));
  // "C" ran from 4 s to 6 s, and with the 2 s before it gone it now runs from 2 s to 4 s.
  EXPECT_NEAR(result.chapters()[1].start, 2, 0.05);
  EXPECT_NEAR(result.chapters()[1].end, 4, 0.05);

  const MediaSourceAsset& caption = result.assets()[1];
  EXPECT_EQ(caption.role, MediaAssetRole::subtitle);
  // The second kept span starts where the first part really ends (its audio runs a frame past 2 s).
  const QStringList cues = cuesOf(tempDir().filePath(caption.name));
  ASSERT_EQ(cues.size(), 2) << cues.join(' ').toStdString();
  EXPECT_EQ(cues[0], "500-1500");
  const QStringList moved = cues[1].split('-');
  // The third cue started at 4.5 s and moves forward by the 2 s that were cut. The tolerance of 50
  // ms covers the audio frame that makes the first part a little longer.
  EXPECT_NEAR(moved[0].toInt(), 2500, 50);
  EXPECT_EQ(moved[1].toInt() - moved[0].toInt(), 1000);

  // The journal has been given exactly the bundle that was returned, so a run resumed from it goes
  // on with the same files.
  EXPECT_EQ(checkpoint->edited, result);
  EXPECT_EQ(checkpoint->processingBegun, 1);
  // The edit gives the service back for the output run that follows.
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {tempDir().filePath(media.name)};
  inputs.format.container = QStringLiteral("mp4");
  inputs.format.requiresAudio = true;
  // The edited file already fits the request, so the output run gives its path back without making
  // another.
  EXPECT_EQ(testing::awaitTask(service.process(inputs)).dataOrNull(), inputs.sources.inputPaths.first());
}

TEST_F(MediaContentEditTest, ASelectionIsCutAtItsOwnTimesAndTheCaptionsKeepTheirWindow) {
  auto checkpoint = std::make_shared<RecordingCheckpoint>(6, tempDir().path());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint});
  const core::Result<MediaSourceBundle> edited = testing::awaitTask(
      service.editContent(bundle(range(1, 3), {}, MediaSubtitleDelivery::embedded), tempDir().path()));
  ASSERT_TRUE(edited.isSuccess()) << edited.toString().toStdString();
  const MediaSourceBundle& result = edited.dataOrThrow();
  // Embedded captions stay as they are, with the window the output run clips them to.
  ASSERT_EQ(result.assets().size(), 2);
  EXPECT_EQ(result.assets()[1].name, "clip.en.srt");
  ASSERT_EQ(result.subtitleWindows().size(), 1u);
  EXPECT_EQ(result.subtitleWindows()[0].first, result.assets()[0].name);
  // The window is kept in the times of the uncut source, in microseconds, because the caption file
  // itself has not been moved: the selection ends at 3 s.
  EXPECT_EQ(result.subtitleWindows()[0].second.endUs(), 3000000);
  ASSERT_TRUE(result.assets()[0].durationSeconds);
  // The margin is a little over a second, the distance between two keyframes in this clip.
  EXPECT_NEAR(*result.assets()[0].durationSeconds, 2.0, 1.05);
  ASSERT_FALSE(result.chapters().isEmpty());
  // The selection starts at 1 s, inside the first chapter, so what is left of "A" comes first.
  EXPECT_EQ(result.chapters().first().title, QStringLiteral("A"));
}

TEST_F(MediaContentEditTest, ASplitGivesOneVerifiedFilePerChapterBesideTheWhole) {
  auto checkpoint = std::make_shared<RecordingCheckpoint>(8, tempDir().path());
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                             {.checkpoint = checkpoint, .ytdlp = QStringLiteral("/usr/bin/yt-dlp")});
  const MediaSourceBundle asked = bundle(std::nullopt, {range(2.5, 3.5)}, MediaSubtitleDelivery::embedded, true);
  // The request without a split is refused before any work is done, so the same service can still
  // be used for the real one below.
  EXPECT_EQ(messageOf(testing::awaitTask(service.prepareEditedCollection(bundle(range(1, 3), {}, MediaSubtitleDelivery::embedded),
                                                                         tempDir().path()))
                          .exceptionOrNull()),
            "No post-edit chapter split was requested");
  const core::Result<MediaSourceBundle> split = testing::awaitTask(service.prepareEditedCollection(asked, tempDir().path()));
  ASSERT_TRUE(split.isSuccess()) << split.toString().toStdString();
  const MediaSourceBundle& collection = split.dataOrThrow();
  EXPECT_EQ(collection.layout(), MediaSourceLayout::independent);
  QStringList media;
  for (const MediaSourceAsset& asset : collection.assets()) {
    if (asset.role == MediaAssetRole::media) media << QFileInfo(asset.name).fileName();
  }
  // The whole, then chapters "A" and "C" ("B" lay in the cut).
  EXPECT_EQ(media, (QStringList{"clip.mp4", "chapter-001 - A.mp4", "chapter-002 - C.mp4"}));
  // Three media files, the whole and two chapters, with a picture and a sound track each.
  EXPECT_EQ(collection.tracks().size(), 6);
  // The first asset is the whole, so the two after it are the chapter files.
  for (const MediaSourceAsset& asset : collection.assets().mid(1, 2)) {
    const MediaOutputSource part = probeOf(tempDir().filePath(asset.name));
    EXPECT_EQ(codecsOf(part), (QStringList{"h264", "aac"}));
    // The cuts keep the edited file's timestamps: a chapter file starts where its chapter does.
    ASSERT_TRUE(part.duration && part.startTime);
    // The end minus the start gives the real length, about 2 s for each chapter; the duration by
    // itself would be larger for the one that starts later.
    EXPECT_NEAR(*part.duration - *part.startTime, 2.0, 0.2);
  }
  EXPECT_EQ(checkpoint->edited, collection);

  // A stray file beside the chapter files makes the next split refuse its result.
  const QString yt = tempDir().writeFile("yt-dlp", "#!/bin/bash\n/usr/bin/yt-dlp \"$@\" || exit $?\n"
                                                   "for a in \"$@\"; do case \"$a\" in chapter:*) d=\"${a#chapter:}\"; d=\"${d%/*}\";; esac; done\n"
                                                   "touch \"$d/stray.txt\"\n");
  QFile::setPermissions(yt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  MediaOutputService stray(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint, .ytdlp = yt});
  EXPECT_EQ(messageOf(testing::awaitTask(stray.prepareEditedCollection(asked, tempDir().path())).exceptionOrNull()),
            "Local chapter files differ from the manifest");
}

TEST_F(MediaContentEditTest, ThirtyTwoChaptersAreTooManyToSplitAndNothingRuns) {
  auto checkpoint = std::make_shared<RecordingCheckpoint>(10, tempDir().path());
  // The script marks its own start with a file beside it, so the test can tell whether it was run
  // at all.
  const QString yt = tempDir().writeFile("yt-dlp", "#!/bin/bash\ntouch \"$0.ran\"\nexit 1\n");
  QFile::setPermissions(yt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), {.checkpoint = checkpoint, .ytdlp = yt});
  // The selection spans the whole 6 s clip, so no chapter is lost to the edit and the count stays
  // at 32.
  MediaSourceBundleFields fields = bundle(range(0, 6), {}, MediaSubtitleDelivery::embedded, true).fields();
  fields.chapters.clear();
  // Each chapter lasts 0.1875 s, and 32 of them fill the 6 s exactly.
  for (int i = 0; i < 32; ++i) fields.chapters.append({i * 0.1875, (i + 1) * 0.1875, QStringLiteral("Part %1").arg(i)});
  const core::Result<MediaSourceBundle> split =
      testing::awaitTask(service.prepareEditedCollection(MediaSourceBundle::build(fields).dataOrThrow(), tempDir().path()));
  // The whole file counts as well: 32 chapters and the whole make 33, one more than allowed.
  EXPECT_EQ(messageOf(split.exceptionOrNull()), "Chapter handoff exceeds 32 media files");
  EXPECT_FALSE(QFile::exists(yt + ".ran"));
}

TEST_F(MediaContentEditTest, EditingNeedsACheckpoint) {
  // No options are passed, so the service has no checkpoint to record the edited bundle in, and
  // the edit is refused.
  MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
  const core::Result<MediaSourceBundle> edited = testing::awaitTask(
      service.editContent(bundle(range(1, 3), {}, MediaSubtitleDelivery::embedded), tempDir().path()));
  EXPECT_EQ(messageOf(edited.exceptionOrNull()), "Content editing requires an active checkpoint");
}

TEST(MediaOutputUnsettledWriterTest, AKeptOutputIsReleasedOnceItsWriterHasExited) {
  core::ProcessWorkAdmissionGate gate;
  core::Result<core::ProcessAdmissionLeasePtr> lease = gate.acquireLightOutput();
  ASSERT_TRUE(lease.isSuccess());
  bool spaceGiven = false;
  QProcess writer;
  writer.start(QStringLiteral("sleep"), {QStringLiteral("0.5")});
  ASSERT_TRUE(writer.waitForStarted());
  // The gate now holds the lease under this name, along with the function that gives the space
  // back. Both must stay until the writer has exited, as it could still be writing.
  ASSERT_TRUE(gate.retainUnsettledOutput("writer", lease.dataOrThrow(), [&] { spaceGiven = true; }).isSuccess());
  // Assigning a failure drops the test's own hold on the lease, so the count below is kept up by
  // the gate alone.
  lease = core::Result<core::ProcessAdmissionLeasePtr>::failure(core::ExceptionPtr());
  EXPECT_EQ(gate.runningWorkCount(), 1);
  releaseSettledOutputWhenExited(&gate, "writer", writer.processId(), milliseconds(50));
  // The call only starts the watch and returns: the writer still sleeps, so the work still counts.
  EXPECT_EQ(gate.runningWorkCount(), 1);
  EXPECT_TRUE(testing::runUntil([&] { return gate.runningWorkCount() == 0; }, seconds(10)));
  // The release has to do both things, end the counted work and call the function that returns the
  // reserved space.
  EXPECT_TRUE(spaceGiven);
  EXPECT_EQ(writer.state(), QProcess::NotRunning);
}

TEST(MediaOutputPreservedSourceTest, OnlyAFileWhoseNameAndContainerAgreeMayStandIn) {
  testing::TempDir folder;
  // A few bytes are enough. The check is handed a description made by the test, so the file only
  // has to exist and not be empty.
  const QString file = folder.writeFile("a.bin", "data");
  MediaOutputStream video;
  video.codecType = QStringLiteral("video");
  video.codecName = QStringLiteral("h264");
  video.width = 640;
  video.height = 360;
  MediaOutputStream audio;
  audio.codecType = QStringLiteral("audio");
  audio.codecName = QStringLiteral("opus");
  const auto source = [&](const QString& name, const QString& formats, QList<MediaOutputStream> streams,
                          std::optional<QString> brand = std::nullopt) {
    // Each name gets a real copy on disk, so a refusal is due to the name, the container or the
    // streams and not to a missing file.
    QFile::copy(file, folder.filePath(name));
    MediaOutputSource s;
    s.path = folder.filePath(name);
    s.formatName = formats;
    s.streams = std::move(streams);
    s.majorBrand = brand;
    return s;
  };
  MediaOutputStream noWidth = video;
  noWidth.width = 0;
  struct Case {
    const char* why;
    MediaOutputSource source;
    bool audioOnly;
    bool accepted;
  };
  // The same container names cover MP4 and QuickTime, so the brand decides: "qt  ", padded to four
  // characters, fits a .mov but not an .m4a. An .opus file may stand in for an audio request and
  // not for a video one.
  const std::vector<Case> cases{
      {"mp4", source("a.mp4", "mov,mp4,m4a,3gp,3g2,mj2", {video, audio}, QStringLiteral("isom")), false, true},
      {"m4a that is QuickTime", source("a.m4a", "mov,mp4,m4a,3gp,3g2,mj2", {audio}, QStringLiteral("qt  ")), true, false},
      {"mov that is QuickTime", source("a.mov", "mov,mp4,m4a,3gp,3g2,mj2", {video, audio}, QStringLiteral("qt  ")), false, true},
      {"opus for audio", source("a.opus", "ogg", {audio}), true, true},
      {"opus for video", source("b.opus", "ogg", {audio}), false, false},
      {"no width", source("c.mkv", "matroska,webm", {noWidth, audio}), false, false},
      {"unknown extension", source("a.xyz", "matroska,webm", {video, audio}), false, false},
      {"empty file", [&] {
         MediaOutputSource s = source("d.mkv", "matroska,webm", {video, audio});
         // The file is emptied after the description was made, so name, container and streams all
         // agree and only the size can be the reason for the refusal.
         QFile(s.path).resize(0);
         return s;
       }(),
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaOutputService::validatePreservedSource(c.source, c.audioOnly, true).isSuccess(), c.accepted) << c.why;
  }
}

}  // namespace
}  // namespace app::media_output
