/*
 * Runs the trim, cut, speed, loop, transform and resize tools as real ffmpeg jobs and judges them
 * by the files they write. A test fills a StudioState from a private copy of a clip, sets the
 * tool's fields and queues it through the process helper, which waits for the job and hands back
 * the output path. The free helpers then measure that path with separate ffprobe and ffmpeg runs,
 * so the checks do not lean on what the queue reports. A failure in a helper travels on as an
 * empty value, which the tests' assertions catch.
 */
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Blocks for at most two minutes. A tool that does not start, runs too long or exits with an error
// yields an empty array, the same as one that printed nothing, so callers treat empty as failure.
QByteArray runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(120000) || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

// One ffprobe entry of the first stream of a kind ("v:0", "a:0") or of the container ("format").
QString probed(const QString& file, const QString& stream, const QString& entry) {
  QStringList args{"-v", "error"};
  if (stream == QLatin1String("format")) {
    args << "-show_entries" << ("format=" + entry);
  } else {
    args << "-select_streams" << stream << "-show_entries" << ("stream=" + entry);
  }
  // Prints bare values, one to a line and without their keys. When `entry` names several fields
  // the lines come in ffprobe's own order, so the answers for two files can be compared as whole
  // strings.
  args << "-of" << "default=noprint_wrappers=1:nokey=1" << file;
  return QString::fromUtf8(runTool(QStringLiteral("ffprobe"), args)).trimmed();
}
double probedSeconds(const QString& file, const QString& stream = QStringLiteral("format")) {
  // A failed probe gives empty text and so 0 seconds, which falls outside the lengths the tests
  // expect.
  return probed(file, stream, QStringLiteral("duration")).toDouble();
}
QSize probedSize(const QString& file) {
  // These are the stored dimensions, before any display matrix is applied. A failed probe gives 0
  // x 0, which Frame::ok() refuses.
  return {probed(file, "v:0", "width").toInt(), probed(file, "v:0", "height").toInt()};
}

// One decoded picture, three bytes a pixel and no padding between rows: in a 320 wide frame the
// pixel at (40, 40) starts at byte (40 * 320 + 40) * 3 = 38520. Check ok() before reading pixels,
// since neither reader tests its bounds.
struct Frame {
  QSize size;
  QByteArray rgb;
  bool ok() const { return !size.isEmpty() && rgb.size() == size.width() * size.height() * 3; }
  // The mean of the three channels over a pixel box.
  double mean(int x, int y, int w, int h) const {
    double sum = 0;
    // The box has to lie inside the picture and must not be empty, as its area is the divisor. The
    // cast to unsigned char matters where char is signed: a channel of 200 would otherwise count
    // as -56.
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col)
        for (int c = 0; c < 3; ++c) sum += static_cast<unsigned char>(rgb[(row * size.width() + col) * 3 + c]);
    return sum / (w * h * 3.0);
  }
  QColor at(int x, int y) const {
    const int i = (y * size.width() + x) * 3;
    return QColor(static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]), static_cast<unsigned char>(rgb[i + 2]));
  }
};

// The frame shown at `seconds` (a negative value counts from the end), as RGB.
Frame frameAt(const QString& file, double seconds) {
  // The size comes first and the pixels stay empty until a whole frame has been decoded, so ok()
  // is false after any failure. Use it on files without a display matrix: ffmpeg turns such a
  // picture while decoding, and the stored width would then split its rows wrongly.
  Frame frame{probedSize(file), {}};
  QStringList args{"-v", "error"};
  // Placed before -i, the seek applies to the input: ffmpeg decodes from an earlier keyframe and
  // drops what lies before the asked time, so the time need not fall on a keyframe.
  if (seconds >= 0) args << "-ss" << QString::number(seconds, 'f', 3); else args << "-sseof" << QString::number(seconds, 'f', 3);
  args << "-i" << file << "-frames:v" << "1" << "-f" << "rawvideo" << "-pix_fmt" << "rgb24" << "-";
  if (seconds < 0) {
    // From the end: every frame of the last stretch, keep the last one.
    args = QStringList{"-v", "error", "-sseof", QString::number(seconds, 'f', 3), "-i", file, "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"};
  }
  QByteArray all = runTool(QStringLiteral("ffmpeg"), args);
  const qsizetype one = qsizetype(frame.size.width()) * frame.size.height() * 3;
  // For a time from the end the last `one` bytes are the last frame; otherwise right() keeps
  // everything and left() takes the first frame. At 640x360 a frame is 691200 bytes, and -0.5 s at
  // 30 fps decodes about 15 of them to keep one.
  if (one > 0 && all.size() >= one) frame.rgb = all.right(seconds < 0 ? one : all.size()).left(one);
  return frame;
}

double meanDifference(const Frame& a, const Frame& b) {
  // A missing or differently sized frame gets a huge difference, so a check for "close to" fails
  // instead of reading past the shorter array.
  if (!a.ok() || a.rgb.size() != b.rgb.size()) return 1e9;
  double sum = 0;
  for (qsizetype i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a.rgb[i]) - static_cast<unsigned char>(b.rgb[i]));
  // The mean is per channel byte, on the scale of 0 to 255: a limit of 1.0 means less than one
  // step of brightness on average.
  return sum / static_cast<double>(a.rgb.size());
}

// Mono samples at 48 kHz of one second from `fromSeconds`.
std::vector<double> samples(const QString& file, double fromSeconds) {
  const QByteArray raw = runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(fromSeconds), "-t", "1", "-i",
                                                            file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  // Two bytes make one sample, so a full second is 96000 bytes and 48000 values, scaled to between
  // -1 and 1. A failed run gives an empty vector.
  std::vector<double> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = reinterpret_cast<const qint16*>(raw.constData())[i] / 32768.0;
  return out;
}

// The strongest frequency between 100 and 2000 Hz, by the power of each 1 Hz bin of the transform.
double dominantHz(const std::vector<double>& x) {
  // Starting below zero lets the first bin win even when there is no power at all, so silence or
  // an empty vector answers 100 Hz, well away from the 440 Hz tone.
  double best = 0, bestPower = -1;
  for (int hz = 100; hz <= 2000; ++hz) {
    // The phase step per sample: 440 Hz gives about 0.0576 radians. Over one full second each
    // whole frequency completes whole periods, so a pure tone does not leak into the neighbouring
    // bins.
    const double w = 2 * std::numbers::pi * hz / 48000.0;
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
      re += x[n] * std::cos(w * double(n));
      im -= x[n] * std::sin(w * double(n));
    }
    if (re * re + im * im > bestPower) {
      bestPower = re * re + im * im;
      best = hz;
    }
  }
  return best;
}

// The studio's tools through the process button's driver, the real queue and Debian's ffmpeg, on
// clips made for the test; every output is probed and decoded.
class StudioReshapeRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // A fatal failure here skips the test body but not TearDown, which is why that checks db_
    // before closing it.
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue's options the same on every machine.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // The stored queue has to be loaded before a test adds its job.
    awaitTask(queue_->waitUntilLoaded());
  }
  void TearDown() override {
    // The queue goes first because it was built over the database and the repository; the database
    // is closed after that, and the close itself must succeed.
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A copy of the clip in the test's folder, read as the studio reads a chosen file.
  StudioState chosen(const QString& clip, const char* tool, const QString& name = QStringLiteral("clip.mp4")) {
    StudioState state;
    const QString path = tempDir().filePath(name);
    // QFile::copy refuses to overwrite, and a test may call this several times with one name. The
    // new copy replaces the old one, so process an earlier state, and compare with its file,
    // before choosing again under the same name.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(clip, path)) << clip.toStdString();
    state.toolId = QString::fromLatin1(tool);
    state.filePath = path;
    state.fileBytes = QFileInfo(path).size();
    const auto info = awaitTask(probe_.probe()(path));
    EXPECT_TRUE(info.isSuccess());
    if (info.isSuccess()) state.info = info.dataOrThrow();
    // Asked once the probe's answer is in the state. The range then ends at the clip's end, and a
    // test that is not about trimming can leave it alone.
    state.trimEndMs = trimDurationMs(state);
    return state;
  }

  // The output of the job the process button queues; empty when it was not queued or failed.
  QString process(const StudioState& state) {
    // Outputs go to a folder of their own, apart from the copied source.
    const StudioProcessTarget target{tempDir().filePath(QStringLiteral("out")), {}};
    QDir().mkpath(*target.outputDir);
    const StudioProcessOutcome outcome = awaitTask(processStudioInput(state, *queue_, target));
    EXPECT_EQ(outcome.key, QStringLiteral("studio.queued"));
    if (!outcome.jobId) return {};
    EXPECT_TRUE(runUntil(
        [&] {
          // A failed job ends the wait as well, so a broken recipe shows at once instead of after
          // the full 240 s. A job still running by then is caught by the status check below.
          const auto job = queue_->job(*outcome.jobId);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        240s));
    const ConversionJob job = queue_->job(*outcome.jobId).value_or(ConversionJob{});
    EXPECT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    return job.status == ConversionStatus::completed ? job.outputPath : QString();
  }

  // The static inside makes the clip at the first call and keeps its path for later ones. The
  // tests assert that the path is not empty before using it.
  static const QString& smallClip() {
    // 4 s of 640x360 at 30 fps with a 440 Hz tone, a keyframe every second.
    static const QString clip = testing::sharedMediaFile(
        {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=4", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest"},
        QStringLiteral(".mp4"));
    return clip;
  }
  // Four flat colours tell every flip and turn apart. Two 160x90 tiles side by side and two rows
  // of them make 320x180.
  static const QString& quarters() {
    // Red, green / blue, yellow quarters, 320x180, 1 s.
    static const QString clip = testing::sharedMediaFile(
        {"-f", "lavfi", "-i", "color=c=red:s=160x90:d=1", "-f", "lavfi", "-i", "color=c=0x00ff00:s=160x90:d=1", "-f", "lavfi",
         "-i", "color=c=blue:s=160x90:d=1", "-f", "lavfi", "-i", "color=c=yellow:s=160x90:d=1", "-filter_complex",
         "[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack,format=yuv420p[v]", "-map", "[v]", "-c:v", "libx264",
         "-preset", "ultrafast"},
        QStringLiteral(".mp4"));
    return clip;
  }

  StudioRealProbe probe_;
  // Declared ahead of the objects built over it: members are destroyed in reverse order, so the
  // gate outlives the queue and the repository.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

// One frame at 30 fps, about 33 ms, used both as a tolerance and as a step past a cut.
constexpr double kFrame = 1.0 / 30.0;

TEST_F(StudioReshapeRunTest, KeepingAClipStartsOnItsFrameAndACopyOnAKeyframeStaysACopy) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  StudioState state = chosen(hd, "trim");
  state.trimStartMs = 2000;
  state.trimEndMs = 5500;
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QStringLiteral("clip_trimmed"))) << out.toStdString();
  EXPECT_NEAR(probedSeconds(out, "v:0"), 3.5, kFrame);
  const Frame first = frameAt(out, 0);
  ASSERT_TRUE(first.ok());
  // Output time 0 has to be source time 2.0. The frame must match that one almost exactly, and
  // match it better than the frame 0.1 s earlier, which a start that came too soon would show.
  const double atStart = meanDifference(first, frameAt(*state.filePath, 2.0));
  EXPECT_LT(atStart, 1.0);
  EXPECT_LT(atStart, meanDifference(first, frameAt(*state.filePath, 1.9)));
  // The picture was copied, not encoded again.
  const QString entries = QStringLiteral("codec_name,profile,level,width,height,pix_fmt,has_b_frames");
  EXPECT_EQ(probed(out, "v:0", entries), probed(*state.filePath, "v:0", entries));
}

TEST_F(StudioReshapeRunTest, CuttingTwoRangesLeavesTheRestWithSoundInStep) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  StudioState state = chosen(hd, "trim");
  state.trimMode = TrimMode::cut;
  // The trim range holds the cut being drawn, and addTrimCut adds it to the state's cuts, so each
  // range is set and added in turn.
  for (const MsRange& cut : {MsRange{1000, 2500}, MsRange{6000, 8000}}) {
    state.trimStartMs = cut.first;
    state.trimEndMs = cut.second;
    addTrimCut(state);
  }
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QStringLiteral("clip_cut"))) << out.toStdString();
  // The cuts take 1.5 s and 2 s out of 10 s. Output from 1 s on shows the source from 2.5 s, and
  // from 4.5 s on the source from 8 s. Sound is measured apart from the picture, since a cut made
  // in one stream alone would leave their lengths 3.5 s apart.
  EXPECT_NEAR(probedSeconds(out, "v:0"), 6.5, 0.1);
  EXPECT_NEAR(probedSeconds(out, "a:0"), 6.5, 0.1);
  // The frame just after the first cut is the source's frame at 2.5 s.
  EXPECT_LT(meanDifference(frameAt(out, 1.0 + kFrame), frameAt(*state.filePath, 2.5 + kFrame)),
            meanDifference(frameAt(out, 1.0 + kFrame), frameAt(*state.filePath, 1.0 + kFrame)));
}

TEST_F(StudioReshapeRunTest, SpeedChangesTheLengthAndKeepsThePitch) {
  ASSERT_FALSE(smallClip().isEmpty());
  struct Case {
    double factor;
    double seconds;
  };
  // The clip lasts 4 s: at double speed 4 / 2 = 2 s, at half speed 4 / 0.5 = 8 s.
  for (const Case c : {Case{2.0, 2.0}, Case{0.5, 8.0}}) {
    StudioState state = chosen(smallClip(), "speed");
    state.speed = c.factor;
    const QString out = process(state);
    ASSERT_FALSE(out.isEmpty()) << c.factor;
    EXPECT_NEAR(probedSeconds(out, "v:0"), c.seconds, 0.1) << c.factor;
    EXPECT_NEAR(probedSeconds(out, "a:0"), c.seconds, 0.1) << c.factor;
    // The second of sound starts a quarter of the way in, at 0.5 s or 2 s, so it ends before the
    // output does. Sound merely played faster or slower would read 880 or 220 Hz, far outside the
    // 2% allowed.
    EXPECT_NEAR(dominantHz(samples(out, c.seconds / 4)), 440, 440 * 0.02) << c.factor;
  }
}

TEST_F(StudioReshapeRunTest, LoopingRepeatsAndReversingStartsOnTheLastFrame) {
  ASSERT_FALSE(smallClip().isEmpty());
  StudioState looped = chosen(smallClip(), "loop");
  // The count is the total number of plays, not the extra ones: 3 * 4 s = 12 s.
  looped.loopCount = 3;
  const QString three = process(looped);
  ASSERT_FALSE(three.isEmpty());
  EXPECT_TRUE(QFileInfo(three).fileName().startsWith(QStringLiteral("clip_looped"))) << three.toStdString();
  EXPECT_NEAR(probedSeconds(three, "v:0"), 12.0, 0.1);

  StudioState reversed = chosen(smallClip(), "loop");
  reversed.loopMode = LoopReverseMode::reverse;
  const QString back = process(reversed);
  ASSERT_FALSE(back.isEmpty());
  EXPECT_NEAR(probedSeconds(back, "v:0"), 4.0, 0.1);
  const Frame first = frameAt(back, 0);
  const Frame last = frameAt(*reversed.filePath, -0.5);
  ASSERT_TRUE(last.ok());
  // The limit is looser than for a copied picture because reversing has to encode again. The next
  // check guards against a clip whose first and last frames are alike.
  EXPECT_LT(meanDifference(first, last), 3.0);
  EXPECT_LT(meanDifference(first, last), meanDifference(first, frameAt(*reversed.filePath, 0)));
}

TEST_F(StudioReshapeRunTest, TurningFlippingAndCroppingShapeThePicture) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  ASSERT_FALSE(quarters().isEmpty());
  StudioState turned = chosen(hd, "transform");
  turned.quarterTurns = 1;
  const QString upright = process(turned);
  ASSERT_FALSE(upright.isEmpty());
  EXPECT_TRUE(QFileInfo(upright).fileName().startsWith(QStringLiteral("clip_edited"))) << upright.toStdString();
  // The probe reads stored dimensions, so 720x1280 shows that the pixels themselves were turned,
  // not just marked for turning at playback.
  EXPECT_EQ(probedSize(upright), QSize(720, 1280));

  StudioState cropped = chosen(hd, "transform");
  // The rectangle is in fractions of the picture: half of 1280x720 is 640x360, taken from (320,
  // 180).
  cropped.cropRect = QRectF(0.25, 0.25, 0.5, 0.5);
  EXPECT_EQ(probedSize(process(cropped)), QSize(640, 360));

  StudioState mirrored = chosen(quarters(), "transform");
  mirrored.flipH = true;
  const Frame frame = frameAt(process(mirrored), 0);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame.size, QSize(320, 180));
  // Forty steps a channel leave room for the colour conversion and lossy encoding, yet keep the
  // four pure colours well apart.
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
  };
  // The source has red and green above blue and yellow; a left-right flip swaps the columns and
  // keeps the rows. The sampled points stay clear of the seams at x = 160 and y = 90, where
  // encoding mixes the colours.
  EXPECT_TRUE(near(frame.at(40, 40), QColor(0, 255, 0))) << frame.at(40, 40).name().toStdString();
  EXPECT_TRUE(near(frame.at(280, 40), QColor(255, 0, 0))) << frame.at(280, 40).name().toStdString();
  EXPECT_TRUE(near(frame.at(40, 140), QColor(255, 255, 0))) << frame.at(40, 140).name().toStdString();
  EXPECT_TRUE(near(frame.at(280, 140), QColor(0, 0, 255))) << frame.at(280, 140).name().toStdString();
}

// The clip's track header given a quarter-turn display matrix, as a phone stores an upright video.
QString turnedOnItsSide(const QString& clip, const QString& path) {
  QFile in(clip);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = in.readAll();
  // The first track header in the file is the one changed, so the clip's video track has to come
  // first. The four bytes before the type hold the box's size, and the byte after it is the
  // version; another version lays its fields out differently and is refused.
  const qsizetype tkhd = bytes.indexOf("tkhd");
  if (tkhd < 4 || bytes.at(tkhd + 4) != 0) return {};
  // Version 0: the matrix follows 40 bytes of fields; a = 0, b = 1, c = -1, d = 0 in 16.16.
  const qsizetype matrix = tkhd - 4 + 48;
  const quint32 values[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
  // MP4 stores numbers with the high byte first: 0x00010000 is written as 00 01 00 00. The bytes
  // are overwritten in place, so the file keeps its length and the offsets stored in it still
  // hold.
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b) bytes[matrix + i * 4 + b] = static_cast<char>((values[i] >> (24 - 8 * b)) & 0xFF);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return {};
  return path;
}

TEST_F(StudioReshapeRunTest, ACropOfAVideoStoredOnItsSideIsMeasuredInTheUprightPicture) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  const QString upright = turnedOnItsSide(hd, tempDir().filePath(QStringLiteral("phone.mp4")));
  ASSERT_FALSE(upright.isEmpty());
  // The name differs from phone.mp4 on purpose: chosen() removes its target before copying, and
  // would delete its own source under the same name.
  StudioState state = chosen(upright, "transform", QStringLiteral("phone clip.mp4"));
  ASSERT_TRUE(state.info.has_value());
  // Either direction of a quarter turn passes, 90, -90 or 270; without one the test would prove
  // nothing.
  ASSERT_NE(state.info->rotation % 180, 0);
  // Three quarters of the upright 720 x 1280 picture's width: wider than it would be on its side.
  state.cropRect = QRectF(0.25, 0, 0.75, 1);
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  // 0.75 * 720 = 540 wide at the full 1280 height. Measured in the stored 1280x720 picture, the
  // same fractions would give 960x720.
  EXPECT_EQ(probedSize(out), QSize(540, 1280));
}

TEST_F(StudioReshapeRunTest, ResizeGivesEachTargetsFrameWithBarsOnlyWhereAsked) {
  ASSERT_FALSE(smallClip().isEmpty());
  for (const SocialTarget target : {SocialTarget::vertical, SocialTarget::square, SocialTarget::portrait, SocialTarget::wide}) {
    for (const ResizeFill fill : {ResizeFill::blur, ResizeFill::bars, ResizeFill::crop}) {
      // Names the combination in each message, as one test runs all twelve.
      const std::string what = socialTargetLabel(target).toStdString() + " fill " + std::to_string(static_cast<int>(fill));
      StudioState state = chosen(smallClip(), "resize");
      state.socialTarget = target;
      state.resizeFill = fill;
      const QString out = process(state);
      ASSERT_FALSE(out.isEmpty()) << what;
      const QSize dims = resizeDims(target);
      EXPECT_EQ(probedSize(out), dims) << what;
      EXPECT_FALSE(probed(out, "a:0", "codec_name").isEmpty()) << what;
      const Frame frame = frameAt(out, 1.0);
      ASSERT_TRUE(frame.ok()) << what;
      // The source is 16:9: every target but the wide one leaves room above and below it.
      const double top = frame.mean(0, 0, dims.width(), 4);
      // Four rows at each edge are enough: in the square target a 16:9 picture fills 9/16 of the
      // height and leaves 7/32 of it above and below.
      const double bottom = frame.mean(0, dims.height() - 4, dims.width(), 4);
      // Bars are near black, while blur and crop must put picture there. The wide target takes the
      // other branch even with bars, because a 16:9 source fills it to the edges.
      if (fill == ResizeFill::bars && target != SocialTarget::wide) {
        EXPECT_LT(top, 4) << what;
        EXPECT_LT(bottom, 4) << what;
      } else {
        EXPECT_GT(top, 12) << what;
        EXPECT_GT(bottom, 12) << what;
      }
    }
  }
}

}  // namespace
}  // namespace app::studio
