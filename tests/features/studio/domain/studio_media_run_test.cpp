/*
 * Runs convert, frames and tovideo jobs end to end with a real ffmpeg and measures the files that
 * come out. The fixture copies a source clip into a temporary folder, probes it into a
 * StudioState, sends that state through processStudioInput and waits until the queue reports the
 * job completed or failed. The output is then read back without the studio's own probe, by running
 * ffprobe or by walking the chunks of a WebP. Both ffmpeg and ffprobe must be on the PATH, and the
 * queue has to be gone before the database is closed.
 */
#include "features/studio/domain/studio_convert_recipe.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_frames_recipe.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using conversion::OutputFormat;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Facts read back from one output file. The defaults stand for nothing found, so a failed probe
// shows up as zeros and empty text in the caller's expectations.
struct Probed {
  QString container;
  QStringList codecs;  // in stream order
  int width = 0;
  int height = 0;
  int frames = 0;  // of the first video stream, counted
  double duration = 0;
  bool video = false;
};

// Picks the container, the codecs and the first video stream out of ffprobe's JSON. With
// -count_frames the streams are decoded, so the frame count comes from the frames themselves and
// not from a header.
Probed ffprobe(const QString& file) {
  QProcess run;
  run.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-show_format"),
                                        QStringLiteral("-show_streams"), file});
  Probed probed;
  // A run that cannot start or takes longer than a minute ends here with the empty facts.
  if (!run.waitForFinished(60000)) return probed;
  const QJsonObject root = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
  const QJsonObject format = root.value(QStringLiteral("format")).toObject();
  probed.container = format.value(QStringLiteral("format_name")).toString();
  probed.duration = format.value(QStringLiteral("duration")).toString().toDouble();
  for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject stream = value.toObject();
    probed.codecs << stream.value(QStringLiteral("codec_name")).toString();
    // A second video stream adds its codec to the list but must not overwrite the size and frame
    // count of the first.
    if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video") && !probed.video) {
      probed.video = true;
      probed.width = stream.value(QStringLiteral("width")).toInt();
      probed.height = stream.value(QStringLiteral("height")).toInt();
      probed.frames = stream.value(QStringLiteral("nb_read_frames")).toString().toInt();
    }
  }
  return probed;
}

// ffprobe cannot decode an animated WebP: its canvas and frames are read from the RIFF chunks
// (VP8X holds the canvas, one ANMF per frame).
Probed webpProbe(const QString& file) {
  Probed probed;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return probed;
  const QByteArray data = in.readAll();
  // The RIFF header takes 12 bytes: the tag, a four-byte size and the form type at offset 8. The
  // chunks begin right behind it, at offset 12.
  if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WEBP") return probed;
  probed.container = QStringLiteral("webp");
  // Reads a little-endian number of up to four bytes without a bounds check, so callers test the
  // range first. The bytes DF 01 00 give 223 + 1 * 256 = 479.
  const auto le = [&data](qsizetype at, int bytes) {
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i) value |= quint32(quint8(data[at + i])) << (8 * i);
    return value;
  };
  // Each chunk starts with a four-byte tag and a four-byte size. The condition keeps those 8 bytes
  // inside the data before they are read.
  for (qsizetype at = 12; at + 8 <= data.size();) {
    const QByteArray fourcc = data.mid(at, 4);
    const quint32 size = le(at + 4, 4);
    if (fourcc == "VP8X" && at + 18 <= data.size()) {
      probed.video = true;
      // After the 8 header bytes come 4 bytes of flags and reserved space, then width and height
      // in three bytes each, stored minus one. That puts the width at 12 and the height at 15, and
      // a stored 479 means 480 pixels.
      probed.width = static_cast<int>(le(at + 12, 3) + 1);
      probed.height = static_cast<int>(le(at + 15, 3) + 1);
    }
    if (fourcc == "ANMF") ++probed.frames;
    // RIFF pads odd payloads to an even length without counting the pad byte in the size: a
    // payload of 5 advances by 8 + 5 + 1 = 14. Without the pad the next tag would be read one byte
    // early.
    at += 8 + size + (size & 1);
  }
  return probed;
}

// The recipes' jobs through the real queue, database and Debian's ffmpeg; every output is probed.
class StudioMediaRunTest : public testing::TempDirTest {
 protected:
  // Builds the chain from the bottom up: database, repository, then the queue that is given
  // references to both.
  void SetUp() override {
    TempDirTest::SetUp();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // Stops SetUp when ffmpeg is not installed. TearDown still runs then, with the database and
    // queue pointers empty.
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // Repair answers false, so the jobs depend on the ffmpeg found above and nothing tries to
    // supply another.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed processor count keeps the queue's settings the same on every machine.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // Loading is awaited here so that no test presses the button while the queue is still reading
    // its state.
    awaitTask(queue_->waitUntilLoaded());
    out_ = tempDir().filePath(QStringLiteral("out"));
    QDir().mkpath(out_);
  }
  void TearDown() override {
    // The queue goes first because it was built on references to the database and the repository.
    // The short run after it leaves time for work already under way to finish before the database
    // closes.
    queue_.reset();
    testing::runFor(50ms);
    // The pointer is empty if SetUp stopped at the missing ffmpeg, so it is tested before closing.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Copies the source under the given name and fills the state from the studio's own probe. The
  // name matters, since output names are derived from it, and the copy keeps the shared clip
  // untouched.
  StudioState stateFor(const QString& source, const QString& name, const char* tool) {
    const QString input = tempDir().filePath(name);
    EXPECT_TRUE(QFile::copy(source, input));
    StudioState state;
    state.toolId = QString::fromLatin1(tool);
    state.filePath = input;
    state.fileBytes = QFileInfo(input).size();
    const auto probed = awaitTask(probe_.probe()(input));
    EXPECT_TRUE(probed.isSuccess());
    // A failed probe has already been reported by the expectation, so info simply stays unset and
    // the helper can still return a state.
    if (probed.isSuccess()) state.info = probed.dataOrThrow();
    return state;
  }

  // Through the process button's own path: checks, recipe, queue.
  ConversionJob press(const StudioState& state) {
    const StudioProcessOutcome outcome = awaitTask(processStudioInput(state, *queue_, {out_, {}}));
    EXPECT_EQ(outcome.key, QStringLiteral("studio.queued"));
    // Without an id there is nothing to wait for, and dereferencing the empty optional would be
    // undefined.
    if (!outcome.jobId) return {};
    return settle(*outcome.jobId);
  }

  // Waits up to 240 s for an end state. Failure counts as one, so a broken recipe is reported at
  // once with its error message instead of running into the limit.
  ConversionJob settle(const QString& id) {
    EXPECT_TRUE(runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue_->job(id);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        240s));
    // The job is fetched again because the one seen inside the lambda is gone, and an unknown id
    // gives a default job.
    return queue_->job(id).value_or(ConversionJob{});
  }

  StudioRealProbe probe_;
  QString out_;
  // Members are destroyed in reverse order, so the gate and the database outlive the repository
  // and the queue that were built with them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

TEST_F(StudioMediaRunTest, AnMp4BecomesEachOfferedTargetWithTheRecipesCodecs) {
  // The colon, spaces, accents and quotes in the name must survive the recipe, the queue and the
  // ffmpeg arguments.
  const StudioState base = stateFor(testing::MediaClips::shared().mp4, QStringLiteral("clip: \u00e9t\u00e9 'x'.mp4"), "convert");
  const struct {
    OutputFormat format;
    QString container;
    QStringList codecs;
  } cases[] = {
      {OutputFormat::mkv, QStringLiteral("matroska,webm"), {"h264", "aac"}},
      {OutputFormat::webm, QStringLiteral("matroska,webm"), {"vp9", "opus"}},
      {OutputFormat::mov, QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"), {"h264", "aac"}},
      {OutputFormat::avi, QStringLiteral("avi"), {"h264", "aac"}},
      {OutputFormat::mp3, QStringLiteral("mp3"), {"mp3"}},
      {OutputFormat::m4a, QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"), {"aac"}},
      {OutputFormat::wav, QStringLiteral("wav"), {"pcm_s16le"}},
      {OutputFormat::flac, QStringLiteral("flac"), {"flac"}},
      {OutputFormat::ogg, QStringLiteral("ogg"), {"vorbis"}},
      {OutputFormat::opus, QStringLiteral("ogg"), {"opus"}},
  };
  for (const auto& c : cases) {
    const std::string what = conversion::name(c.format).toStdString();
    // Starting from a copy of the base keeps one case's choice out of the next.
    StudioState state = base;
    state.convertFormat = c.format;
    // Confirms that the chosen target is accepted for this input; a fallback to another format
    // would make the probes below check the wrong thing.
    ASSERT_EQ(effectiveConvertFormat(state), c.format) << what;
    const ConversionJob job = press(state);
    ASSERT_EQ(job.status, ConversionStatus::completed) << what << ": " << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(job.presetName, QStringLiteral("convert"));
    const Probed probed = ffprobe(job.outputPath);
    EXPECT_EQ(probed.container, c.container) << what;
    EXPECT_EQ(probed.codecs, c.codecs) << what;
    // Audio targets must have dropped the picture, and video targets must have kept it.
    EXPECT_EQ(probed.video, conversion::category(c.format) == conversion::OutputFormatCategory::video) << what;
  }
}

TEST_F(StudioMediaRunTest, AThreeSecondWindowBecomesAGifAndAWebpOfItsFramesAndWidth) {
  StudioState state = stateFor(testing::ConversionClips::shared().hd, QStringLiteral("hd.mp4"), "convert");
  // The window runs from 2 s to 5 s of the clip.
  setGifStart(state, 2000);
  setGifLength(state, 3000);
  for (const OutputFormat format : {OutputFormat::gif, OutputFormat::webp}) {
    const std::string what = conversion::name(format).toStdString();
    state.convertFormat = format;
    const ConversionJob job = press(state);
    ASSERT_EQ(job.status, ConversionStatus::completed) << what << ": " << job.errorMessage.value_or(QString()).toStdString();
    // The WebP goes to the chunk reader, the GIF to ffprobe; both fill the same facts, so the
    // expectations are shared.
    const Probed probed = format == OutputFormat::webp ? webpProbe(job.outputPath) : ffprobe(job.outputPath);
    EXPECT_EQ(probed.width, 480) << what;
    EXPECT_EQ(probed.height, 270) << what;
    // 36 frames over 3 s are 12 per second. The tolerance of 2 allows for rounding at the edges of
    // the window.
    EXPECT_NEAR(probed.frames, 36, 2) << what;
  }
  // A window past the end of the clip is cut at its end.
  StudioState late = state;
  // Set directly instead of through the setters used above, so the window asked for is 9 s to 14
  // s.
  late.gifStartMs = 9000;
  late.gifDurationMs = 5000;
  late.convertFormat = OutputFormat::gif;
  const ConversionJob tail = press(late);
  ASSERT_EQ(tail.status, ConversionStatus::completed) << tail.errorMessage.value_or(QString()).toStdString();
  // Only the second from 9 s to 10 s is left of the clip, which at 12 frames per second gives 12
  // frames.
  EXPECT_NEAR(ffprobe(tail.outputPath).frames, 12, 2);
}

TEST_F(StudioMediaRunTest, OneStillAtThePreviewPositionAndASeriesEveryTwoSeconds) {
  StudioState state = stateFor(testing::ConversionClips::shared().hd, QStringLiteral("ten seconds.mp4"), "frames");
  state.framePos = Duration(4700);
  const ConversionJob still = press(state);
  ASSERT_EQ(still.status, ConversionStatus::completed) << still.errorMessage.value_or(QString()).toStdString();
  // The name carries whole seconds, cut and not rounded: 4700 ms becomes 4s.
  EXPECT_TRUE(QFileInfo(still.outputPath).fileName().endsWith(QStringLiteral("_thumb_4s.jpg"))) << still.outputPath.toStdString();
  const QImage picture(still.outputPath);
  EXPECT_EQ(picture.size(), QSize(1280, 720));

  state.framesEvery = true;
  state.framesInterval = 2;
  state.framesExt = QStringLiteral("png");
  const ConversionJob series = press(state);
  ASSERT_EQ(series.status, ConversionStatus::completed) << series.errorMessage.value_or(QString()).toStdString();
  const QStringList files = QDir(series.outputPath).entryList(QDir::Files, QDir::Name);
  // For a series the output path is a folder. Ten seconds with a picture every 2 s give 10 / 2 = 5
  // files.
  EXPECT_EQ(files.size(), 5) << files.join(", ").toStdString();
  for (const QString& file : files) {
    EXPECT_TRUE(file.startsWith(QStringLiteral("ten seconds_frame_")) && file.endsWith(QStringLiteral(".png"))) << file.toStdString();
    EXPECT_EQ(QImage(QDir(series.outputPath).filePath(file)).size(), QSize(1280, 720));
  }
}

TEST_F(StudioMediaRunTest, ASoundBecomesAWaveformVideoAndACoverVideo) {
  StudioState state = stateFor(testing::ConversionClips::shared().wav, QStringLiteral("song \u0437\u0438\u043c\u0430.wav"), "tovideo");
  // The recipe under test is the one for sound alone, so the probe must have found no picture.
  ASSERT_TRUE(state.info && !state.info->videoPresent);
  state.waveColor = QStringLiteral("red");
  const ConversionJob wave = press(state);
  ASSERT_EQ(wave.status, ConversionStatus::completed) << wave.errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(QFileInfo(wave.outputPath).completeBaseName().endsWith(QStringLiteral("_waveform")));
  const Probed waveform = ffprobe(wave.outputPath);
  EXPECT_EQ(waveform.codecs, (QStringList{"h264", "aac"}));
  EXPECT_EQ(waveform.width, 1280);
  EXPECT_NEAR(waveform.duration, 5.0, 0.1);

  // A cover of one colour: the frames show it.
  const QString cover = tempDir().filePath(QStringLiteral("cover.png"));
  // One flat colour makes the result easy to recognise after scaling and encoding.
  QImage green(640, 480, QImage::Format_RGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(cover));
  state.audioVidMode = AudioVidMode::cover;
  state.coverPath = cover;
  const ConversionJob covered = press(state);
  ASSERT_EQ(covered.status, ConversionStatus::completed) << covered.errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(QFileInfo(covered.outputPath).completeBaseName().endsWith(QStringLiteral("_cover")));
  const Probed probed = ffprobe(covered.outputPath);
  EXPECT_EQ(probed.codecs.value(0), QStringLiteral("h264"));
  EXPECT_NEAR(probed.duration, 5.0, 0.2);
  const QString frame = tempDir().filePath(QStringLiteral("frame.png"));
  // Takes a single frame 2 s into the five-second video, well away from both ends.
  ASSERT_TRUE(testing::makeMediaFile(frame, {QStringLiteral("-ss"), QStringLiteral("2"), QStringLiteral("-i"), covered.outputPath,
                                             QStringLiteral("-frames:v"), QStringLiteral("1")}));
  const QColor centre = QImage(frame).pixelColor(QImage(frame).rect().center());
  // Lossy encoding and the conversion to YUV and back shift colours a little, so the green of 0,
  // 200, 0 is checked with a margin of 40 for each channel.
  EXPECT_LT(centre.red(), 40);
  EXPECT_GT(centre.green(), 160);
  EXPECT_LT(centre.blue(), 40);
}

}  // namespace
}  // namespace app::studio
