/*
 * Runs real conversions of generated clips through the queue and measures what comes out with
 * ffprobe and decoded frames. A test builds a StudioState, with chosen for one input or inside
 * merge for several, and the outcome of processing it goes to finished, which waits for the job
 * and returns the output's path, or an empty string if there is none. The picture tests then
 * compare a frame of the output with one of the source: meanDiff tells how strongly a region
 * changed, changedBox where. Tests that need the job itself read lastJob_, which finished fills.
 */
#include "features/studio/domain/studio_merge_recipe.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_process_driver.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/one_shot.h"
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
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace app::studio::studio_picture_run_test {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Blocks for up to 180 s. A tool that cannot start, runs out of time or exits with an error gives
// the same empty result as one that prints nothing.
QByteArray runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(180000) || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

// "format" asks about the container; anything else is an ffprobe stream specifier such as "v:0" or
// "a:0". A stream that does not exist yields an empty string, which is how the tests recognise a
// file without sound or picture.
QString probed(const QString& file, const QString& stream, const QString& entry) {
  QStringList args{"-v", "error"};
  if (stream == QLatin1String("format")) {
    args << "-show_entries" << ("format=" + entry);
  } else {
    args << "-select_streams" << stream << "-show_entries" << ("stream=" + entry);
  }
  // Strips section wrappers and key names, so that the bare value can be converted directly.
  // Several entries come back one per line.
  args << "-of" << "default=noprint_wrappers=1:nokey=1" << file;
  return QString::fromUtf8(runTool(QStringLiteral("ffprobe"), args)).trimmed();
}
double probedSeconds(const QString& file) { return probed(file, "format", "duration").toDouble(); }
// A file without a picture gives 0 x 0, because an empty string converts to 0; frameAt turns that
// away.
QSize probedSize(const QString& file) { return {probed(file, "v:0", "width").toInt(), probed(file, "v:0", "height").toInt()}; }

// One decoded frame as grey levels (the mean of R, G and B) and as colours.
struct Frame {
  QImage image;
  bool ok() const { return !image.isNull(); }
  // The coordinates have to lie within the image.
  double grey(int x, int y) const {
    const QRgb p = image.pixel(x, y);
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
  }
};

Frame frameAt(const QString& file, double seconds) {
  const QSize size = probedSize(file);
  const QByteArray raw = runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", file,
                                                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // Packed RGB takes three bytes a pixel, so 640x360 needs 691200 bytes. Fewer mean that no frame
  // was decoded at that time, and the result is a frame that is not ok().
  if (size.isEmpty() || raw.size() < size.width() * size.height() * 3) return {};
  // The row length is passed because the rows are packed, whereas QImage would otherwise expect
  // each to start on a 4-byte boundary. The image only wraps the bytes of raw, so the copy below
  // is needed to outlive this function.
  QImage image(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(), size.width() * 3, QImage::Format_RGB888);
  return {image.copy()};
}

// The mean absolute grey difference of two frames over a box, or over everything outside it.
double meanDiff(const Frame& a, const Frame& b, const QRect& box, bool inside) {
  // A missing frame or one of another size counts as hugely different, so a check for a small
  // difference cannot pass on it.
  if (!a.ok() || a.image.size() != b.image.size()) return 1e9;
  double sum = 0;
  qint64 count = 0;
  for (int y = 0; y < a.image.height(); ++y)
    for (int x = 0; x < a.image.width(); ++x) {
      // An empty box contains no pixel: with inside false the whole frame is then compared.
      if (box.contains(x, y) != inside) continue;
      sum += std::abs(a.grey(x, y) - b.grey(x, y));
      ++count;
    }
  return count ? sum / count : 0;
}

// The box of the pixels that differ strongly.
QRect changedBox(const Frame& a, const Frame& b, double threshold) {
  // Starts as a null rectangle and grows by each pixel over the threshold, so it stays empty when
  // nothing changed. Separate changes end up in one box that also spans the gap between them. Both
  // frames must have the same size.
  QRect box;
  for (int y = 0; y < a.image.height(); ++y)
    for (int x = 0; x < a.image.width(); ++x)
      if (std::abs(a.grey(x, y) - b.grey(x, y)) > threshold) box |= QRect(x, y, 1, 1);
  return box;
}

// Turns pixels into the fractions of the frame that the studio's areas are given in: x 100 and
// width 200 of 640 become 0.15625 and 0.3125.
QRectF pixels(double x, double y, double w, double h, QSize frame) {
  return QRectF(x / frame.width(), y / frame.height(), w / frame.width(), h / frame.height());
}

// The blur and overlay tools through the process button's driver and the merge panel's press,
// the real queue and Debian's ffmpeg, on clips made for the test; every output is probed and
// decoded.
class StudioPictureRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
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
    // Fixed, so that the queue does not behave differently with the machine's processor count.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());
  }
  void TearDown() override {
    // Destroyed before the database it refers to is closed, with a moment of event loop between
    // for what is still pending. The database is null when SetUp stopped early.
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Gives the state a user has after picking a tool and a file, probe result included. The input
  // is always clip.mp4 in the test's folder, so a second call in one test replaces the file behind
  // an earlier state.
  StudioState chosen(const QString& clip, const char* tool) {
    StudioState state;
    const QString path = tempDir().filePath(QStringLiteral("clip.mp4"));
    // QFile::copy does not overwrite, so the clip of an earlier round has to go first.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(clip, path)) << clip.toStdString();
    state.toolId = QString::fromLatin1(tool);
    state.filePath = path;
    state.fileBytes = QFileInfo(path).size();
    const auto info = awaitTask(probe_.probe()(path));
    EXPECT_TRUE(info.isSuccess());
    if (info.isSuccess()) state.info = info.dataOrThrow();
    return state;
  }

  // Anything but a queued job is reported and gives an empty path, and so does a job that fails.
  // Callers therefore assert that the path is not empty before they measure it.
  QString finished(const StudioProcessOutcome& outcome) {
    EXPECT_EQ(outcome.key, QStringLiteral("studio.queued"));
    if (!outcome.jobId) return {};
    EXPECT_TRUE(runUntil(
        [&] {
          const auto job = queue_->job(*outcome.jobId);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        240s));
    const ConversionJob job = queue_->job(*outcome.jobId).value_or(ConversionJob{});
    EXPECT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    // Kept even when the job failed, so lastJob_ is the last job waited for, not the last success.
    lastJob_ = job;
    return job.status == ConversionStatus::completed ? job.outputPath : QString();
  }

  StudioProcessTarget target() {
    const StudioProcessTarget out{tempDir().filePath(QStringLiteral("out")), {}};
    QDir().mkpath(*out.outputDir);
    return out;
  }

  QString process(const StudioState& state) { return finished(awaitTask(processStudioInput(state, *queue_, target()))); }

  // The optional callback answers for the part list as it stands when the driver asks again. By
  // default it equals the pressed list; another answer plays a user who edits the list in the
  // meantime.
  StudioProcessOutcome merge(const QStringList& paths, bool crossfade = false, std::function<QStringList()> current = {}) {
    StudioState state;
    state.toolId = QStringLiteral("merge");
    state.mergePaths = paths;
    state.mergeCrossfade = crossfade;
    StudioMergePorts ports;
    ports.probe = probe_.probe();
    ports.currentPaths = current ? current : [paths] { return paths; };
    return awaitTask(processStudioMerge(state, *queue_, target(), ports));
  }

  // 4 s of 640x360 at 30 fps: black and white squares of 4 px that any blur turns grey, a tone.
  static const QString& checkers() {
    // Luma is 16 where the two square indices add up to an even number and 235 where they are odd:
    // x 0, y 0 is black and x 4, y 0 white. The static keeps the path, so the clip is requested
    // once per process.
    static const QString clip = testing::sharedMediaFile(
        {"-f", "lavfi", "-i", "nullsrc=s=640x360:r=30:d=4,geq=lum='if(mod(floor(X/4)+floor(Y/4),2),235,16)':cb=128:cr=128", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p", "-c:a", "aac", "-shortest"},
        QStringLiteral(".mp4"));
    return clip;
  }
  // 4 s of flat blue at 640x360, for what is drawn on it.
  static const QString& plain() {
    static const QString clip = testing::sharedMediaFile(
        {"-f", "lavfi", "-i", "color=c=0x204080:s=640x360:r=30:d=4", "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
        QStringLiteral(".mp4"));
    return clip;
  }
  // A moving test pattern with an optional tone. Without sound the file has no audio stream at
  // all, which differs from a silent one.
  static QString clip(const QString& size, int rate, double seconds, bool sound, int sampleRate = 48000,
                      const QString& suffix = QStringLiteral(".mp4")) {
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=%2:d=%3").arg(size).arg(rate).arg(seconds)};
    if (sound) args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=330:sample_rate=%1:duration=%2").arg(sampleRate).arg(seconds);
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    if (sound) args << "-c:a" << "aac" << "-shortest";
    return testing::sharedMediaFile(args, suffix);
  }
  // No codec is named, so ffmpeg picks it from the suffix.
  static QString tone(const QString& suffix, double seconds) {
    return testing::sharedMediaFile({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=550:duration=%1").arg(seconds)}, suffix);
  }

  StudioRealProbe probe_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  // The job that finished last waited for, for checks of its configuration and duration.
  ConversionJob lastJob_;
};

// The checkers make a change easy to measure: a square turned mid grey is about 127 levels away
// from both black and white, far above the limit of 40 used here.
TEST_F(StudioPictureRunTest, FixedAreasChangeThePictureInsideThemAndNothingOutside) {
  const QSize frame(640, 360);
  const QRect area(100, 80, 200, 120);
  const QRect other(400, 200, 100, 100);
  const struct {
    const char* name;
    BlurType type;
    QList<QRectF> rects;
  } cases[] = {
      {"one blurred area", BlurType::blur, {pixels(100, 80, 200, 120, frame)}},
      {"one pixelated area", BlurType::pixelate, {pixels(100, 80, 200, 120, frame)}},
      {"two blurred areas", BlurType::blur, {pixels(100, 80, 200, 120, frame), pixels(400, 200, 100, 100, frame)}},
      {"two pixelated areas", BlurType::pixelate, {pixels(100, 80, 200, 120, frame), pixels(400, 200, 100, 100, frame)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StudioState state = chosen(checkers(), "blur");
    state.blurType = c.type;
    state.blurStrength = 10;
    state.blurRects = c.rects;
    const QString out = process(state);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(probedSize(out), frame);
    EXPECT_NEAR(probedSeconds(out), 4.0, 0.1);
    EXPECT_FALSE(probed(out, "a:0", "codec_name").isEmpty());
    const Frame source = frameAt(*state.filePath, 1.0);
    const Frame made = frameAt(out, 1.0);
    ASSERT_TRUE(made.ok());
    // With two areas this is the box around both, 400x220 from (100, 80), to match the single box
    // that changedBox returns.
    QRect hidden = area;
    if (c.rects.size() > 1) hidden |= other;
    // The checkers inside are gone; 2 px beyond the areas the picture is the source's.
    EXPECT_GT(meanDiff(made, source, area.adjusted(2, 2, -2, -2), true), 40);
    if (c.rects.size() > 1) EXPECT_GT(meanDiff(made, source, other.adjusted(2, 2, -2, -2), true), 40);
    const QRect grown = changedBox(made, source, 40);
    EXPECT_TRUE(hidden.adjusted(-2, -2, 2, 2).contains(grown)) << grown.x() << "," << grown.y() << " " << grown.width() << "x"
                                                              << grown.height();
    // The second area, where there is one, counts as outside here. Its 10000 pixels changed by
    // about 127 levels, spread over the 205104 pixels outside, add about 6.2 to the mean, still
    // below the limit of 8.
    QRect outside = area.adjusted(-2, -2, 2, 2);
    EXPECT_LT(meanDiff(made, source, outside, false) - (c.rects.size() > 1 ? 0 : 0), 8) << "outside the first area";
  }
}

TEST_F(StudioPictureRunTest, AnAreaShrunkToItsSmallestStillBlursBesideAnother) {
  StudioState state = chosen(checkers(), "blur");
  state.blurStrength = 30;
  const QSize frame(640, 360);
  // An area without any size goes through clampBlurRect, which has to give it enough pixels to be
  // blurred. The second area checks that the small one also works as one of several.
  state.blurRects = {clampBlurRect(QRectF(0.5, 0.5, 0, 0)), pixels(100, 80, 200, 120, frame)};
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  const Frame made = frameAt(out, 1.0);
  // Half of 640 and of 360 is (320, 180), where the small area starts. Trimming its edges below
  // leaves 8x4 px, the size of two checker squares.
  const QRect small(320, 180, 12, 6);
  EXPECT_GT(meanDiff(made, frameAt(*state.filePath, 1.0), small.adjusted(2, 1, -2, -1), true), 20);
}

TEST_F(StudioPictureRunTest, PixelationGivesFlatBlocksOfTheStrengthsSize) {
  // The test pattern has different colours across the area, which the last check needs to tell the
  // blocks apart.
  StudioState state = chosen(clip("640x360", 30, 2, true), "blur");
  state.blurType = BlurType::pixelate;
  state.blurStrength = 10;
  const QSize frame(640, 360);
  state.blurRects = {pixels(100, 80, 200, 120, frame), pixels(400, 200, 100, 100, frame)};
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  const Frame made = frameAt(out, 1.0);
  ASSERT_TRUE(made.ok());
  // Within each 10 px block the grey is nearly one value; across blocks it varies.
  double worstSpread = 0;
  QList<double> means;
  // The grid starts at the area's own corner, so the blocks are expected to line up with it: 20
  // across and 12 down.
  for (int by = 80; by < 200; by += 10)
    for (int bx = 100; bx < 300; bx += 10) {
      double lo = 1e9, hi = -1e9, sum = 0;
      // Leaves out a rim of 2 px, where compression mixes neighbouring blocks. The 6x6 pixels that
      // remain are the 36 the mean is divided by.
      for (int y = by + 2; y < by + 8; ++y)
        for (int x = bx + 2; x < bx + 8; ++x) {
          lo = std::min(lo, made.grey(x, y));
          hi = std::max(hi, made.grey(x, y));
          sum += made.grey(x, y);
        }
      worstSpread = std::max(worstSpread, hi - lo);
      means << sum / 36;
    }
  EXPECT_LT(worstSpread, 12);
  // One flat colour over the whole area would pass the spread check above; the distance between
  // darkest and brightest block rules that out.
  const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
  EXPECT_GT(*hi - *lo, 20);
}

TEST_F(StudioPictureRunTest, ATrackedAreaIsWhereItsPathSaysAtTheMiddleTimeWithTwoOrFiveHundredPoints) {
  const QSize frame(640, 360);
  // A straight path from (100, 100) at 0 ms to (600, 300) at 4000 ms, with the points evenly
  // spaced and stored as fractions of the frame.
  const auto line = [](int count) {
    QList<BlurKey> keys;
    for (int i = 0; i < count; ++i) {
      // A single point would divide by zero, so it stands at the start.
      const double f = count == 1 ? 0 : double(i) / (count - 1);
      keys << BlurKey{qint64(std::llround(4000 * f)), (100 + 500 * f) / 640.0, (100 + 200 * f) / 360.0};
    }
    return keys;
  };
  // With two points the place at 2 s can only come from interpolation between the ends; with 500
  // it lies between close neighbours. Both have to give the same answer.
  for (int count : {2, 500}) {
    SCOPED_TRACE(count);
    StudioState state = chosen(checkers(), "blur");
    state.blurTracking = true;
    state.blurStrength = 8;
    // Only the size counts here, 80x60: the checks below expect the centre to follow the keys and
    // not this corner.
    state.blurRects = {pixels(0, 0, 80, 60, frame)};
    state.blurKeys = line(count);
    const QString out = process(state);
    ASSERT_FALSE(out.isEmpty());
    // The expected centres are the path at those times: 2 s is half way, so 100 + 250 = 350 and
    // 100 + 100 = 200; 3 s is three quarters, so 475 and 250.
    for (const auto& [seconds, x, y] : {std::tuple{2.0, 350.0, 200.0}, std::tuple{0.0, 100.0, 100.0}, std::tuple{3.0, 475.0, 250.0}}) {
      const Frame made = frameAt(out, seconds);
      const QRect box = changedBox(made, frameAt(*state.filePath, seconds), 40);
      ASSERT_FALSE(box.isEmpty()) << seconds;
      // QRect::center() rounds down to a whole pixel: columns 310 to 389 give 349, while their
      // true middle is 350. The half pixel reduces that bias.
      EXPECT_NEAR(box.center().x() + 0.5, x, 4) << seconds;
      EXPECT_NEAR(box.center().y() + 0.5, y, 4) << seconds;
    }
  }
}

TEST_F(StudioPictureRunTest, ACaptionIsDrawnAsTypedOnlyInItsWindowAndOnlyWhereItStands) {
  const QString reference = tempDir().filePath(QStringLiteral("drawn.txt"));
  // Each text holds characters that drawtext or its filter syntax would treat specially. Straight
  // apostrophes are drawn as typographic ones, direction marks disappear and a line break becomes
  // a space; percent signs, braces and backslashes must survive unchanged.
  const struct {
    QString typed;
    QString drawn;  // what drawtext must show, letter for letter
  } cases[] = {
      {QStringLiteral("It's 100% done: ok"), QString::fromUtf8("It\u2019s 100% done: ok")},
      {QStringLiteral("%{pts}"), QStringLiteral("%{pts}")},
      {QStringLiteral("a\\b [x];y,z='q':w \\\\"), QString::fromUtf8("a\\b [x];y,z=\u2019q\u2019:w \\\\")},
      {QString::fromUtf8("\u202eab\u200fcd\nef"), QStringLiteral("abcd ef")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    StudioState state = chosen(plain(), "overlay");
    Caption caption;
    caption.text = c.typed;
    // The window runs from 1 to 3 s, so the frame at 0.5 s lies before it and the one at 2 s in
    // its middle.
    caption.startMs = 1000;
    caption.endMs = 3000;
    state.captions = {caption};
    const QString out = process(state);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_NEAR(probedSeconds(out), 4.0, 0.1);
    EXPECT_EQ(probed(out, "a:0", "codec_name"), QStringLiteral("aac"));
    const Frame source = frameAt(*state.filePath, 2.0);
    const Frame early = frameAt(out, 0.5);
    const Frame during = frameAt(out, 2.0);
    ASSERT_TRUE(during.ok());
    // The empty box with inside false compares the entire frame. The source frame is from another
    // moment, which does not matter because the clip is a still, flat colour.
    EXPECT_LT(meanDiff(early, source, QRect(), false), 1.0);
    // The text's band around 85 % of the height, and nothing else.
    const QRect band(0, 306 - 30, 640, 60);
    EXPECT_GT(meanDiff(during, source, band, true), 2.0);
    EXPECT_LT(meanDiff(during, source, band, false), 0.5);

    // The same text drawn by ffmpeg from a file with expansion off, as the reference.
    QFile file(reference);
    // Passing the text as a file keeps it out of the filter string, so the reference needs no
    // escaping that could go wrong in the same way as the text under test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.drawn.toUtf8());
    file.close();
    const QString drawnOut = tempDir().filePath(QStringLiteral("reference.mp4"));
    runTool(QStringLiteral("ffmpeg"),
            {"-y", "-v", "error", "-i", *state.filePath, "-vf",
             "drawtext=textfile=" + reference +
                 ":expansion=none:fontsize=40:fontcolor=white:x=(w*0.5000-text_w/2):y=(h*0.8500-text_h/2):borderw=2:bordercolor=black",
             "-c:v", "libx264", "-crf", "20", "-preset", "medium", drawnOut});
    const Frame expected = frameAt(drawnOut, 2.0);
    ASSERT_TRUE(expected.ok());
    // Some text in the right band is not enough: wrong letters or a shifted line would differ from
    // the reference much as they differ from the bare picture.
    EXPECT_LT(meanDiff(during, expected, band, true), 0.6 * meanDiff(during, source, band, true));
    EXPECT_LT(meanDiff(during, expected, band, true), 1.0);
  }
}

TEST_F(StudioPictureRunTest, ALogoAtTheBottomRightPutsItsColourThereAndNowhereElse) {
  const QString logo = tempDir().filePath(QStringLiteral("logo.png"));
  QImage red(100, 50, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  ASSERT_TRUE(red.save(logo));
  // Size and position of the logo stay at the state's defaults, and the box expected below is
  // worked out from them.
  StudioState state = chosen(plain(), "overlay");
  state.overlayMode = OverlayMode::logo;
  state.logoPath = logo;
  const QString out = process(state);
  ASSERT_FALSE(out.isEmpty());
  EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QStringLiteral("clip_watermarked"))) << out.toStdString();
  const Frame made = frameAt(out, 2.0);
  const Frame source = frameAt(*state.filePath, 2.0);
  ASSERT_TRUE(made.ok());
  // 0.2 of 640 is 128 x 64, centred at (588.8, 324): it reaches past the right edge.
  const QRect logoBox(525, 292, 115, 64);
  // Points near the top left corner, at the centre and near the bottom right corner of the visible
  // part, which is 115 px wide because 525 + 128 passes the frame's 640.
  for (const QPoint p : {QPoint(540, 300), QPoint(600, 324), QPoint(630, 350)}) {
    const QColor c = made.image.pixelColor(p);
    EXPECT_GT(c.red(), 200) << p.x() << "," << p.y();
    EXPECT_LT(c.green(), 60) << p.x() << "," << p.y();
  }
  EXPECT_LT(meanDiff(made, source, logoBox.adjusted(-3, -3, 3, 3), false), 0.5);
}

TEST_F(StudioPictureRunTest, MatchingPartsAreJoinedByCopyAndOthersAreReencodedToTheLargestSize) {
  const QString a = clip("640x360", 30, 3, true);
  const QString big = clip("1280x720", 30, 2, true);
  // Differs from the first clip in frame rate and sample rate but not in size, so equal dimensions
  // alone must not lead to a copy.
  const QString rate25 = clip("640x360", 25, 2, true, 44100);
  const QString silent = clip("320x240", 30, 2, false);
  // The lengths are the sums of the parts, such as 3 + 2 + 3 = 8 s. One part without sound leaves
  // the whole result without it.
  const struct {
    const char* name;
    QStringList paths;
    double seconds;
    QSize size;
    bool copy;
    bool sound;
  } cases[] = {
      {"the same clip twice", {a, a}, 6.0, {640, 360}, true, true},
      {"two sizes", {a, big}, 5.0, {1280, 720}, false, true},
      {"other frame and sample rates", {a, rate25}, 5.0, {640, 360}, false, true},
      {"a part without sound", {a, silent, a}, 8.0, {640, 360}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = finished(merge(c.paths));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(QFileInfo(out).fileName().contains(QStringLiteral("merged"))) << out.toStdString();
    EXPECT_NEAR(probedSeconds(out), c.seconds, 0.1);
    EXPECT_EQ(probedSize(out), c.size);
    EXPECT_EQ(lastJob_.config.videoCodec == conversion::VideoCodecOption::copy, c.copy);
    // The job knows the joined length from the parts' probes.
    ASSERT_TRUE(lastJob_.duration.has_value());
    EXPECT_NEAR(static_cast<double>(lastJob_.duration->count()) / 1000.0, c.seconds, 0.1);
    EXPECT_EQ(!probed(out, "a:0", "codec_name").isEmpty(), c.sound);
    if (c.copy) {
      // The answer has one line per entry, so a single comparison covers codec, profile, size and
      // pixel format. A stream copy must leave them all as they were in the part.
      const QString entries = QStringLiteral("codec_name,profile,width,height,pix_fmt");
      EXPECT_EQ(probed(out, "v:0", entries), probed(a, "v:0", entries));
    }
  }
}

TEST_F(StudioPictureRunTest, ACrossFadeOverlapsThePartsByItsLength) {
  // 10 s and 8 s make 18 s, and the expected 17.3 s leaves 0.7 s for the overlap. The frame takes
  // the larger of the two sizes.
  const QString out = finished(merge({clip("1280x720", 30, 10, true), clip("640x360", 30, 8, true)}, true));
  ASSERT_FALSE(out.isEmpty());
  EXPECT_NEAR(probedSeconds(out), 17.3, 0.1);
  EXPECT_EQ(probedSize(out), QSize(1280, 720));
}

TEST_F(StudioPictureRunTest, SoundFilesAreJoinedAndMixedKindsVanishedFilesAndChangedListsAreRefused) {
  const QString mp3 = tone(".mp3", 2);
  const QString wav = tone(".wav", 3);
  // The parts have different formats, and the result is expected in that of the first.
  const QString out = finished(merge({mp3, wav}));
  ASSERT_FALSE(out.isEmpty());
  EXPECT_TRUE(out.endsWith(QStringLiteral(".mp3"))) << out.toStdString();
  EXPECT_EQ(probed(out, "a:0", "codec_name"), QStringLiteral("mp3"));
  EXPECT_TRUE(probed(out, "v:0", "codec_name").isEmpty());
  // The limit is wider than for video, since mp3 stores sound in whole frames and can add padding.
  EXPECT_NEAR(probedSeconds(out), 5.0, 0.15);

  const QString video = clip("640x360", 30, 3, true);
  const QString gone = tempDir().filePath(QStringLiteral("gone.mp4"));
  // Taken after the successful merge, so that the final comparison shows that none of the presses
  // below queued a job.
  const qsizetype before = queue_->jobs().size();
  EXPECT_EQ(merge({video, mp3}).key, QStringLiteral("studio.merge.mixedTypes"));
  // A file that does not exist cannot be probed and gets the same answer as a part of another
  // kind.
  EXPECT_EQ(merge({video, gone}).key, QStringLiteral("studio.merge.mixedTypes"));
  EXPECT_EQ(merge({video}).key, QStringLiteral("studio.merge.needTwo"));
  // Two parts were pressed but only one is left when the list is read again: the press is dropped
  // without a message.
  const StudioProcessOutcome changed = merge({video, video}, false, [video] { return QStringList{video}; });
  EXPECT_EQ(changed.kind, StudioProcessOutcome::Kind::silent);
  EXPECT_EQ(queue_->jobs().size(), before);
}

TEST_F(StudioPictureRunTest, PartsProbedTogetherKeepTheListsOrderAndSumTheirLengths) {
  const QString three = clip("640x360", 30, 3, true);
  const QString one = clip("640x360", 30, 1, true);
  const QString two = clip("640x360", 30, 2, true);
  // One clip stands in the list twice, so repeats have to be kept. The lengths 3, 1, 2 and 1 s add
  // up to 7 s.
  const QStringList paths{three, one, two, one};
  // The first part answers only after every other has: the parts are probed side by side, and
  // their answers come back out of the list's order.
  struct Round {
    // The counters follow one press: running is the number of probes under way, most its highest
    // value, and answered the number of finished probes other than the first part's.
    int running = 0;
    int most = 0;
    int answered = 0;
    bool waitedInVain = false;
    core::OneShot<bool> othersAnswered;
  };
  auto round = std::make_shared<Round>();
  const StudioProbe real = probe_.probe();
  const auto probeOf = [real, round, paths](std::optional<qsizetype> failing) -> StudioProbe {
    return [real, round, paths, failing](QString path) -> QCoro::Task<core::Result<conversion::MediaInfo>> {
      round->most = std::max(round->most, ++round->running);
      // Were the parts probed one after another, the others would never start while the first one
      // waits. The wait would then end after 60 s with false, and waitedInVain records that.
      if (path == paths.first() && !round->othersAnswered.isCompleted()) {
        round->waitedInVain = !(co_await round->othersAnswered.waitFor(60s));
      }
      core::Result<conversion::MediaInfo> answer = co_await real(path);
      // The failure replaces the answer only after the real probe has run, so a failing part takes
      // its usual time. Parts are matched by path: index 1 would fail index 3 as well, because
      // both name the same clip.
      if (failing && path == paths[*failing]) answer = core::Result<conversion::MediaInfo>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("probe failed")));
      --round->running;
      // With four parts the third answer releases the first one. The repeated clip has to be
      // probed for each place it holds, or the count never gets there.
      if (path != paths.first() && ++round->answered == paths.size() - 1) round->othersAnswered.complete(true);
      co_return answer;
    };
  };
  // Starts each press with a fresh Round, as the one-shot inside it stays completed once used.
  const auto press = [&](std::optional<qsizetype> failing, QList<bool>* probing) {
    *round = Round{};
    StudioState state;
    state.toolId = QStringLiteral("merge");
    state.mergePaths = paths;
    StudioMergePorts ports;
    ports.probe = probeOf(failing);
    ports.currentPaths = [paths] { return paths; };
    ports.probing = [probing](bool on) { probing->append(on); };
    return awaitTask(processStudioMerge(state, *queue_, target(), ports));
  };
  // The skip comes before any press, since the first part would otherwise wait its full 60 s in
  // vain.
  if (QThread::idealThreadCount() < 2) GTEST_SKIP() << "one processor: the parts are probed one after another";

  QList<bool> probing;
  const QString out = finished(press(std::nullopt, &probing));
  EXPECT_FALSE(round->waitedInVain);
  // Two is the least that shows overlap, the first part and one other; four is all parts at once.
  EXPECT_GE(round->most, 2);
  EXPECT_LE(round->most, 4);
  EXPECT_EQ(probing, (QList<bool>{true, false}));
  ASSERT_FALSE(out.isEmpty());
  // The first part becomes the job's input and the rest go into concatFiles, in the list's order
  // and with the repeat.
  EXPECT_EQ(lastJob_.inputPath, three);
  EXPECT_EQ(lastJob_.config.concatFiles.value_or(QStringList()), (QStringList{one, two, one}));
  ASSERT_TRUE(lastJob_.duration.has_value());
  EXPECT_NEAR(static_cast<double>(lastJob_.duration->count()) / 1000.0, 7.0, 0.1);
  EXPECT_NEAR(probedSeconds(out), 7.0, 0.1);

  // A part whose probe fails refuses the press as a part of another kind would, and queues nothing.
  for (const qsizetype failing : {qsizetype(0), qsizetype(2)}) {
    // Index 0 is the part that answers last, index 2 one that answers while the first is still
    // waiting.
    SCOPED_TRACE(failing);
    const qsizetype before = queue_->jobs().size();
    // The list is shared by the presses, so the marks of the previous one have to go.
    probing.clear();
    const StudioProcessOutcome refused = press(failing, &probing);
    EXPECT_EQ(refused.key, QStringLiteral("studio.merge.mixedTypes"));
    EXPECT_FALSE(refused.jobId.has_value());
    EXPECT_FALSE(round->waitedInVain);
    // A refusal must still wait for every probe it started; none may be left running once the
    // outcome is there.
    EXPECT_EQ(round->running, 0);
    // The busy mark has to be taken back on a refusal just as after a success.
    EXPECT_EQ(probing, (QList<bool>{true, false}));
    EXPECT_EQ(queue_->jobs().size(), before);
  }
}

}  // namespace
}  // namespace app::studio::studio_picture_run_test
